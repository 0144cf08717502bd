// TButton and TBitBtn (push buttons with default, cancel and modal result) and TSpeedButton (a
// tool button, flat or raised, with caption or glyph).
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <QIcon>

class QPushButton;
class QToolButton;

namespace ui {

class CZ_EXPORT TButton : public TControl {
public:
    explicit TButton(rtl::TComponent* owner);

    QString Caption() const; // & marks the accelerator
    void SetCaption(const QString& caption);
    // Enter in the form presses the default button, Esc the cancel button.
    bool Default() const { return default_; }
    void SetDefault(bool value);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool value);
    // A click sets the form's modal result to this value (before OnClick runs).
    int ModalResult = 0;

    // What a click does. Errors of OnClick reach the caller; a user's click shows them instead.
    virtual void Click();

    QPushButton* PushButton() const;

    // Whether the button lies wholly outside its parent's area (placed beyond an edge to keep it out
    // of sight): such a button takes no focus and its accelerator does nothing, as when hidden.
    bool OutOfSight() const;

protected:
    TButton(rtl::TComponent* owner, QPushButton* button);
    bool ClicksFromMouse() const override { return false; }
    bool WidgetEvent(QObject* watched, QEvent* event) override;

private:
    void Init();
    bool default_ = false;
    bool cancel_ = false;
};

enum TBitBtnKind {
    bkCustom,
    bkOK,
    bkCancel,
    bkHelp,
    bkYes,
    bkNo,
    bkClose,
    bkAbort,
    bkRetry,
    bkIgnore,
    bkAll
};

class CZ_EXPORT TBitBtn : public TButton {
public:
    explicit TBitBtn(rtl::TComponent* owner);

    void SetGlyph(const QIcon& glyph);
    // A kind sets the standard caption, glyph and modal result of that kind of button.
    void SetKind(TBitBtnKind kind);
    TBitBtnKind Kind() const { return kind_; }

private:
    TBitBtnKind kind_ = bkCustom;
};

class CZ_EXPORT TSpeedButton : public TControl {
public:
    explicit TSpeedButton(rtl::TComponent* owner);

    QString Caption() const;
    void SetCaption(const QString& caption);
    void SetGlyph(const QIcon& glyph);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    void Click();

    QToolButton* ToolButton() const;

protected:
    bool ClicksFromMouse() const override { return false; }

private:
    bool flat_ = false;
};

} // namespace ui
