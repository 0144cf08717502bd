// TEdit on QLineEdit.
#include "platform/ui/edit.h"

#include <QLineEdit>

namespace ui {

// Wraps a line edit and turns its two signals into two hooks. A text change from any source runs
// Change and so OnChange; typing also sets Modified and runs UserEdited, which SetText doesn't
// trigger.
TEdit::TEdit(rtl::TComponent* owner) : TControl(owner, new QLineEdit()) {
    QLineEdit* e = LineEdit();
    e->resize(121, 21);
    QObject::connect(e, &QLineEdit::textChanged, Context(),
                     [this](const QString&) { Fire([this] { Change(); }); });
    QObject::connect(e, &QLineEdit::textEdited, Context(), [this](const QString&) {
        Modified = true;
        Fire([this] { UserEdited(); });
    });
}

QLineEdit* TEdit::LineEdit() const {
    return static_cast<QLineEdit*>(Widget());
}

QString TEdit::Text() const {
    return LineEdit() ? LineEdit()->text() : QString();
}

void TEdit::SetText(const QString& text) {
    // Setting the same text again leaves the cursor where it is. After a real change the cursor
    // goes to the start, so a long text shows its beginning.
    if (LineEdit() && LineEdit()->text() != text) {
        LineEdit()->setText(text);
        LineEdit()->setCursorPosition(0);
    }
}

void TEdit::SetReadOnly(bool value) {
    readOnly_ = value;
    if (LineEdit())
        LineEdit()->setReadOnly(value);
}

void TEdit::SetMaxLength(int value) {
    maxLength_ = value;
    // Zero or less means no limit and becomes QLineEdit's own default.
    if (LineEdit())
        LineEdit()->setMaxLength(value > 0 ? value : 32767);
}

void TEdit::SelectAll() {
    if (LineEdit())
        LineEdit()->selectAll();
}

void TEdit::Change() {
    if (OnChange)
        OnChange(this);
}

} // namespace ui
