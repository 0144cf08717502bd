// TScrollBox: a container whose children may extend beyond its area; scroll bars show when they do.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

class QScrollArea;

namespace ui {

class CZ_EXPORT TScrollBox : public TControl {
public:
    explicit TScrollBox(rtl::TComponent* owner);

    QWidget* ClientWidget() const override;
    // The visible area (without the frame); the inner area grows to hold every child.
    QRect ClientRect() const override;

protected:
    void Resized() override;
    void ChildBoundsChanged() override;

private:
    void FitInner();
    QPointer<QWidget> inner_;
    bool fitting_ = false;
};

} // namespace ui
