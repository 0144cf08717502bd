// TMemo on QPlainTextEdit.
#include "platform/ui/memo.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRegularExpression>

namespace ui {

// Wraps a QPlainTextEdit and exposes its text as a list of lines or as one string. The editor's
// text uses LF between lines: Lines splits on it and SetLines joins with it, and Text, SetText and
// AddLine build on those two. Changes by the user and by code both reach OnChange through the
// editor's textChanged signal.
TMemo::TMemo(rtl::TComponent* owner) : TControl(owner, new QPlainTextEdit()) {
    Editor()->resize(185, 89);
    Editor()->setTabChangesFocus(true);
    QObject::connect(Editor(), &QPlainTextEdit::textChanged, Context(), [this] {
        Fire([this] {
            if (OnChange)
                OnChange(this);
        });
    });
}

QPlainTextEdit* TMemo::Editor() const {
    return static_cast<QPlainTextEdit*>(Widget());
}

rtl::TStringList TMemo::Lines() const {
    if (!Editor())
        return rtl::TStringList();
    const QString plain = Editor()->toPlainText();
    // Splitting an empty string would give one empty line, so an empty editor is answered
    // separately with zero lines.
    if (plain.isEmpty())
        return rtl::TStringList();
    return rtl::TStringList(plain.split(QLatin1Char('\n')));
}

void TMemo::SetLines(const rtl::TStringList& lines) {
    SetLines(lines.items());
}

void TMemo::SetLines(const QStringList& lines) {
    if (Editor())
        Editor()->setPlainText(lines.join(QLatin1Char('\n')));
}

void TMemo::AddLine(const QString& line) {
    // Reads all lines and writes them back, so the cost grows with the text, and setPlainText
    // resets the undo history.
    rtl::TStringList lines = Lines();
    lines.Add(line);
    SetLines(lines);
}

QString TMemo::Text() const {
    return Lines().items().join(QStringLiteral("\r\n"));
}

void TMemo::SetText(const QString& text) {
    // CR LF comes first in the pattern so that it counts as one break; otherwise a CR LF pair
    // would yield an extra empty line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    SetLines(text.split(breaks));
}

void TMemo::Clear() {
    if (Editor())
        Editor()->clear();
}

void TMemo::SetReadOnly(bool value) {
    readOnly_ = value;
    if (Editor())
        Editor()->setReadOnly(value);
}

void TMemo::SetWantTabs(bool value) {
    wantTabs_ = value;
    if (Editor())
        Editor()->setTabChangesFocus(!value);
}

bool TMemo::WidgetEvent(QObject* watched, QEvent* event) {
    // With wantTabs_ off the editor gives Tab to focus movement, so Ctrl+Tab is inserted by hand.
    // The readOnly_ test is needed because insertPlainText also changes a read-only editor. Other
    // modifier combinations, such as Ctrl+Shift+Tab, go on to the base class.
    if (event->type() == QEvent::KeyPress && watched == Editor() && !wantTabs_ && !readOnly_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            Editor()->insertPlainText(QStringLiteral("\t"));
            // True ends the handling here, so the key does not also move the focus.
            return true;
        }
    }
    return TControl::WidgetEvent(watched, event);
}

void TMemo::SetWordWrap(bool value) {
    if (Editor())
        Editor()->setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

} // namespace ui
