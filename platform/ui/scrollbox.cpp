// TScrollBox on QScrollArea with an inner widget sized to its children.
#include "platform/ui/scrollbox.h"

#include <QScrollArea>
#include <algorithm>

namespace ui {

// Puts the children in an inner widget that a scroll area moves about. FitInner makes that widget
// as large as the visible area or as the farthest child edge, whichever is greater, and runs again
// when the box or a child's bounds change.
TScrollBox::TScrollBox(rtl::TComponent* owner) : TControl(owner, new QScrollArea()) {
    auto* area = static_cast<QScrollArea*>(Widget());
    area->setWidgetResizable(false);
    inner_ = new QWidget();
    area->setWidget(inner_.data());
    WatchObject(inner_.data());
    FitInner();
}

QWidget* TScrollBox::ClientWidget() const {
    return inner_.data();
}

QRect TScrollBox::ClientRect() const {
    auto* area = static_cast<QScrollArea*>(Widget());
    if (!area)
        return QRect();
    const int frame = area->frameWidth();
    return QRect(0, 0, std::max(0, area->width() - 2 * frame), std::max(0, area->height() - 2 * frame));
}

void TScrollBox::FitInner() {
    if (!inner_ || fitting_)
        return;
    // Stops a nested call, should the resize below lead back here.
    fitting_ = true;
    QSize size = ClientRect().size();
    for (int i = 0; i < ControlCount(); ++i) {
        const TControl* c = Controls(i);
        if (!c->Visible() || c->Align() != alNone)
            continue;
        // Width and height grow separately: a child at left 300 and 100 wide makes a 200 wide area
        // 400 wide and leaves a sufficient height alone.
        size = size.expandedTo(QSize(c->Left() + c->Width(), c->Top() + c->Height()));
    }
    inner_->resize(size);
    fitting_ = false;
}

void TScrollBox::Resized() {
    FitInner();
    TControl::Resized();
}

void TScrollBox::ChildBoundsChanged() {
    FitInner();
}

} // namespace ui
