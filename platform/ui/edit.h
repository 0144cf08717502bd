// TEdit: a one-line text edit with OnChange, OnExit and OnKeyPress (the key can be changed or dropped).
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

class QLineEdit;

namespace ui {

class CZ_EXPORT TEdit : public TControl {
public:
    explicit TEdit(rtl::TComponent* owner);

    QString Text() const;
    void SetText(const QString& text); // runs OnChange when the text differs
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    int MaxLength() const { return maxLength_; } // 0: no limit
    void SetMaxLength(int value);
    void SelectAll();
    void Clear() { SetText(QString()); }
    bool Modified = false; // set by the user's typing

    TNotifyEvent OnChange;

    QLineEdit* LineEdit() const;

protected:
    // After a change of the text, from the user or from code.
    virtual void Change();
    // After a change the user typed (not from code).
    virtual void UserEdited() {}

private:
    bool readOnly_ = false;
    int maxLength_ = 0;
};

} // namespace ui
