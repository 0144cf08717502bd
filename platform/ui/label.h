// TLabel: a caption with an optional focus control (its & accelerator moves the focus there).
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

class QLabel;

namespace ui {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class CZ_EXPORT TLabel : public TControl {
public:
    explicit TLabel(rtl::TComponent* owner);

    QString Caption() const;
    void SetCaption(const QString& caption);
    // With AutoSize the label takes the size of its text whenever the caption or font changes.
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    TControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(TControl* control);
    void SetAlignment(TAlignment alignment);
    void SetWordWrap(bool value);
    void SetTransparent(bool value);

    QLabel* Label() const;

protected:
    void ApplyFont() override;

private:
    void Fit();
    bool autoSize_ = true;
    TControl* focusControl_ = nullptr;
};

} // namespace ui
