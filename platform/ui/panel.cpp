// TPanel on QFrame.
#include "platform/ui/panel.h"

#include <QFrame>
#include <QLabel>

namespace ui {

// Shows a frame with a label spread over its whole area as the caption. Resized keeps the label as
// large as the frame, so the centred text stays centred at any size. Once the label is gone,
// Caption answers an empty string and SetCaption does nothing.
TPanel::TPanel(rtl::TComponent* owner) : TControl(owner, new QFrame()) {
    caption_ = new QLabel(Widget());
    caption_->setAlignment(Qt::AlignCenter);
    // Mouse events pass through the label to the panel beneath it, and lowering it keeps it behind
    // its sibling widgets.
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption_->lower();
    SetBevelOuter(bvRaised);
    SetColor(clBtnFace);
}

QString TPanel::Caption() const {
    return caption_ ? caption_->text() : QString();
}

void TPanel::SetCaption(const QString& caption) {
    if (caption_)
        caption_->setText(caption);
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
    bevel_ = bevel;
    auto* frame = static_cast<QFrame*>(Widget());
    if (!frame)
        return;
    switch (bevel) {
    // Both draw no frame; BevelOuter still tells them apart.
    case bvNone:
    case bvSpace:
        frame->setFrameStyle(QFrame::NoFrame);
        break;
    case bvLowered:
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case bvRaised:
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
}

void TPanel::Resized() {
    if (caption_ && Widget())
        caption_->setGeometry(QRect(QPoint(0, 0), Widget()->size()));
    TControl::Resized();
}

} // namespace ui
