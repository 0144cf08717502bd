// TLabel on QLabel.
#include "platform/ui/label.h"

#include <QLabel>

namespace ui {

// Shows a caption in a QLabel and, while autoSize_ is set, fits the control to the label's size
// hint. Caption, font and AutoSize changes all end in Fit. Methods reached after construction
// check Label() for null before using it.
TLabel::TLabel(rtl::TComponent* owner) : TControl(owner, new QLabel()) {
    // Plain text shows tags in a caption literally instead of letting Qt interpret them as rich
    // text.
    Label()->setTextFormat(Qt::PlainText);
    Label()->setFocusPolicy(Qt::NoFocus);
    Fit();
}

QLabel* TLabel::Label() const {
    return static_cast<QLabel*>(Widget());
}

QString TLabel::Caption() const {
    return Label() ? Label()->text() : QString();
}

void TLabel::SetCaption(const QString& caption) {
    if (!Label())
        return;
    Label()->setText(caption);
    Fit();
}

void TLabel::SetAutoSize(bool value) {
    autoSize_ = value;
    Fit();
}

void TLabel::Fit() {
    if (autoSize_ && Label()) {
        const QSize s = Label()->sizeHint();
        // The top left corner stays put, whatever the alignment; only width and height follow the
        // text.
        PlaceWidget(QRect(Left(), Top(), s.width(), s.height()));
    }
}

void TLabel::ApplyFont() {
    // The font has to be set first, because the size hint is measured with it.
    TControl::ApplyFont();
    Fit();
}

void TLabel::SetFocusControl(TControl* control) {
    focusControl_ = control;
    // The buddy is what Qt focuses on the & shortcut; a null control removes it.
    if (Label())
        Label()->setBuddy(control ? control->Widget() : nullptr);
}

void TLabel::SetAlignment(TAlignment alignment) {
    if (!Label())
        return;
    const Qt::Alignment h = alignment == taCenter         ? Qt::AlignHCenter
                            : alignment == taRightJustify ? Qt::AlignRight
                                                          : Qt::AlignLeft;
    Label()->setAlignment(h | Qt::AlignTop);
}

void TLabel::SetWordWrap(bool value) {
    if (Label())
        Label()->setWordWrap(value);
}

void TLabel::SetTransparent(bool value) {
    if (Label())
        Label()->setAutoFillBackground(!value);
}

} // namespace ui
