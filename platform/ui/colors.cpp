// Colours: conversion between TColor and QColor.
#include "platform/ui/colors.h"

#include <QApplication>
#include <QPalette>

namespace ui {

QColor ToQColor(TColor color) {
    // These two lack the system bit, so they are sorted out first; read as a plain colour, clNone
    // (0x1FFFFFFF) would come out white.
    if (color == clDefault || color == clNone)
        return QColor();
    if ((color & clSystemColor) == 0)
        return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
    const QPalette pal = QApplication::palette();
    // The low byte picks the palette role: clBtnFace, 0x8000000F, gives 15 and so Button. An index
    // without a case, such as clScrollBar's 0, takes the window colour.
    switch (color & 0xFF) {
    case 5:
        return pal.color(QPalette::Base);
    case 8:
        return pal.color(QPalette::Text);
    case 13:
        return pal.color(QPalette::Highlight);
    case 14:
        return pal.color(QPalette::HighlightedText);
    case 15:
        return pal.color(QPalette::Button);
    case 16:
        return pal.color(QPalette::Dark);
    case 17:
        return pal.color(QPalette::Disabled, QPalette::Text);
    case 18:
        return pal.color(QPalette::ButtonText);
    case 23:
        return pal.color(QPalette::ToolTipText);
    case 24:
        return pal.color(QPalette::ToolTipBase);
    default:
        return pal.color(QPalette::Window);
    }
}

// Gives a plain 0x00BBGGRR value without alpha; a system colour resolved by ToQColor does not come
// back as a system colour.
TColor FromQColor(const QColor& color) {
    if (!color.isValid())
        return clNone;
    return Color(color.red(), color.green(), color.blue());
}

} // namespace ui
