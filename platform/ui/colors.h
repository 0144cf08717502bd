// Colours: TColor values as 0x00BBGGRR, the named colours and the system colours of the palette.
#pragma once

#include "platform/rtl/export.h"

#include <QColor>
#include <cstdint>

namespace ui {

// A colour as 0x00BBGGRR, or a system colour (high bit set) resolved through the palette.
using TColor = std::uint32_t;

constexpr TColor Color(int r, int g, int b) {
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(TColor c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GetGValue(TColor c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int GetBValue(TColor c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

constexpr TColor clBlack = Color(0, 0, 0);
constexpr TColor clMaroon = Color(128, 0, 0);
constexpr TColor clGreen = Color(0, 128, 0);
constexpr TColor clOlive = Color(128, 128, 0);
constexpr TColor clNavy = Color(0, 0, 128);
constexpr TColor clPurple = Color(128, 0, 128);
constexpr TColor clTeal = Color(0, 128, 128);
constexpr TColor clGray = Color(128, 128, 128);
constexpr TColor clSilver = Color(192, 192, 192);
constexpr TColor clRed = Color(255, 0, 0);
constexpr TColor clLime = Color(0, 255, 0);
constexpr TColor clYellow = Color(255, 255, 0);
constexpr TColor clBlue = Color(0, 0, 255);
constexpr TColor clFuchsia = Color(255, 0, 255);
constexpr TColor clAqua = Color(0, 255, 255);
constexpr TColor clWhite = Color(255, 255, 255);

constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clDefault = 0x20000000u;
constexpr TColor clNone = 0x1FFFFFFFu;

// System colours read the application palette; clDefault and clNone give an invalid QColor.
CZ_EXPORT QColor ToQColor(TColor color);
CZ_EXPORT TColor FromQColor(const QColor& color);

} // namespace ui
