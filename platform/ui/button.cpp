// Buttons on QPushButton and QToolButton.
#include "platform/ui/button.h"

#include "platform/ui/application.h"
#include "platform/ui/form.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace ui {

// The push button starts without a Qt parent: SetParent moves it into the parent control's widget
// later, and TControl's destructor deletes it.
TButton::TButton(rtl::TComponent* owner) : TControl(owner, new QPushButton()) {
    Init();
}

TButton::TButton(rtl::TComponent* owner, QPushButton* button) : TControl(owner, button) {
    Init();
}

void TButton::Init() {
    QPushButton* b = PushButton();
    b->resize(75, 25);
    // In a QDialog an auto-default button takes Enter while it has the focus, away from the button
    // chosen with SetDefault.
    b->setAutoDefault(false);
    // The clicked signal covers mouse, keyboard and accelerator alike, which is why
    // ClicksFromMouse answers false: TControl would otherwise run OnClick again on mouse release.
    // With Context() as receiver the connection ends in DetachEvents, before this object is gone.
    QObject::connect(b, &QPushButton::clicked, Context(), [this] { SafeCall([this] { Click(); }); });
}

// With a parent 300 wide, a button at x = 300 is out of sight, while one at x = 299 still shows
// one column and counts as in sight.
bool TButton::OutOfSight() const {
    const QWidget* w = Widget();
    const QWidget* parent = w ? w->parentWidget() : nullptr;
    if (!parent || w->isWindow())
        return false;
    return !QRect(QPoint(0, 0), parent->size()).intersects(w->geometry());
}

bool TButton::WidgetEvent(QObject* watched, QEvent* event) {
    if (watched == Widget() && OutOfSight()) {
        if (event->type() == QEvent::Shortcut)
            return true; // the accelerator of a button out of sight does nothing
        // Returning true keeps the event from TControl, so OnEnter does not run for a button that
        // merely passes the focus on.
        if (event->type() == QEvent::FocusIn) {
            // Passed on in the direction the focus travelled; never kept.
            const bool back = static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason;
            QWidget* w = Widget();
            QWidget* next = back ? w->previousInFocusChain() : w->nextInFocusChain();
            // The focus chain is a ring: the walk skips widgets that Tab cannot reach and ends at
            // w once it has gone all the way round.
            while (next && next != w &&
                   (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() || !next->isEnabled()))
                next = back ? next->previousInFocusChain() : next->nextInFocusChain();
            if (next && next != w)
                next->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            else
                w->clearFocus();
            return true;
        }
    }
    return TControl::WidgetEvent(watched, event);
}

QPushButton* TButton::PushButton() const {
    return static_cast<QPushButton*>(Widget());
}

QString TButton::Caption() const {
    return PushButton() ? PushButton()->text() : QString();
}

void TButton::SetCaption(const QString& caption) {
    if (PushButton())
        PushButton()->setText(caption);
}

// Qt acts on setDefault inside a QDialog; the czDefault property keeps the same flag readable on
// the widget itself in other windows.
void TButton::SetDefault(bool value) {
    default_ = value;
    if (PushButton()) {
        PushButton()->setDefault(value);
        PushButton()->setProperty("czDefault", value);
    }
}

// QPushButton has no notion of a cancel button, so the widget carries the flag as a property
// alone.
void TButton::SetCancel(bool value) {
    cancel_ = value;
    if (PushButton())
        PushButton()->setProperty("czCancel", value);
}

void TButton::Click() {
    if (!Enabled())
        return;
    // Zero leaves the form's result as it is. A non-zero result is in place when OnClick starts,
    // so the handler can still replace it.
    if (ModalResult != 0)
        if (TForm* form = ParentForm())
            form->SetModalResult(ModalResult);
    if (OnClick)
        OnClick(this);
}

TBitBtn::TBitBtn(rtl::TComponent* owner) : TButton(owner) {}

void TBitBtn::SetGlyph(const QIcon& glyph) {
    if (PushButton())
        PushButton()->setIcon(glyph);
}

// Picks caption, icon and modal result by kind: bkYes gets "&Sí", result 6 and the default flag,
// so a later Click hands 6 to the form. bkHelp and bkClose have result 0, and their clicks leave
// the form's result alone.
void TBitBtn::SetKind(TBitBtnKind kind) {
    kind_ = kind;
    struct Std {
        const char* caption;
        QStyle::StandardPixmap icon;
        int result;
    };
    Std s{"", QStyle::SP_CustomBase, 0};
    switch (kind) {
    case bkOK:
        s = {"Aceptar", QStyle::SP_DialogOkButton, 1};
        SetDefault(true);
        break;
    case bkCancel:
        s = {"Cancelar", QStyle::SP_DialogCancelButton, 2};
        SetCancel(true);
        break;
    case bkHelp:
        s = {"&Ayuda", QStyle::SP_DialogHelpButton, 0};
        break;
    case bkYes:
        s = {"&Sí", QStyle::SP_DialogYesButton, 6};
        SetDefault(true);
        break;
    case bkNo:
        s = {"&No", QStyle::SP_DialogNoButton, 7};
        SetCancel(true);
        break;
    case bkClose:
        s = {"&Cerrar", QStyle::SP_DialogCloseButton, 0};
        break;
    case bkAbort:
        s = {"Abortar", QStyle::SP_DialogAbortButton, 3};
        break;
    case bkRetry:
        s = {"&Reintentar", QStyle::SP_BrowserReload, 4};
        break;
    case bkIgnore:
        s = {"&Ignorar", QStyle::SP_DialogIgnoreButton, 5};
        break;
    case bkAll:
        s = {"&Todos", QStyle::SP_DialogYesToAllButton, 8};
        break;
    // Caption, glyph and modal result stay as the caller set them.
    case bkCustom:
        return;
    }
    SetCaption(QString::fromUtf8(s.caption));
    ModalResult = s.result;
    if (PushButton())
        PushButton()->setIcon(QApplication::style()->standardIcon(s.icon));
}

TSpeedButton::TSpeedButton(rtl::TComponent* owner) : TControl(owner, new QToolButton()) {
    QToolButton* b = ToolButton();
    b->resize(23, 22);
    b->setFocusPolicy(Qt::NoFocus); // speed buttons never take the focus
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QObject::connect(b, &QToolButton::clicked, Context(), [this] { SafeCall([this] { Click(); }); });
}

QToolButton* TSpeedButton::ToolButton() const {
    return static_cast<QToolButton*>(Widget());
}

QString TSpeedButton::Caption() const {
    return ToolButton() ? ToolButton()->text() : QString();
}

void TSpeedButton::SetCaption(const QString& caption) {
    if (ToolButton())
        ToolButton()->setText(caption);
}

// The style follows the caption found at this moment, so set the caption first if text and icon
// are to show together.
void TSpeedButton::SetGlyph(const QIcon& glyph) {
    if (ToolButton()) {
        ToolButton()->setIcon(glyph);
        ToolButton()->setToolButtonStyle(Caption().isEmpty() ? Qt::ToolButtonIconOnly
                                                             : Qt::ToolButtonTextBesideIcon);
    }
}

void TSpeedButton::SetFlat(bool value) {
    flat_ = value;
    if (ToolButton())
        ToolButton()->setAutoRaise(value);
}

void TSpeedButton::Click() {
    if (!Enabled())
        return;
    if (OnClick)
        OnClick(this);
}

} // namespace ui
