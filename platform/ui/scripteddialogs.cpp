// ScriptedDialogs: queued answers and the record of calls.
#include "platform/ui/scripteddialogs.h"

#include "platform/rtl/exceptions.h"

namespace ui {

namespace {

// Answers dialog calls from a prepared queue without showing anything, and records them. The
// methods that return a value ask Take for the next answer, fall back on a default when the queue
// is empty, and then add the call to calls_. One queue serves all kinds, so answers must be queued
// in the order in which the dialogs will come up.
const char* KindName(ScriptedDialogs::Kind kind) {
    switch (kind) {
    case ScriptedDialogs::kMessageDlg:
        return "MessageDlg";
    case ScriptedDialogs::kMessageBox:
        return "MessageBox";
    case ScriptedDialogs::kPickFolder:
        return "PickFolder";
    case ScriptedDialogs::kShowMessage:
        return "ShowMessage";
    case ScriptedDialogs::kShowError:
        return "ShowError";
    }
    return "?";
}

} // namespace

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::Take(Kind kind) {
    if (queue_.empty())
        return std::nullopt;
    // Raises before anything is removed or recorded: the answer stays in the queue and the refused
    // call is not in Calls().
    if (queue_.front().kind != kind)
        throw rtl::EInvalidOperation(
            QStringLiteral("Diálogo no esperado: se pidió %1 y la respuesta preparada es de %2")
                .arg(QLatin1String(KindName(kind)), QLatin1String(KindName(queue_.front().kind))));
    Answer a = queue_.front();
    queue_.pop_front();
    return a;
}

int ScriptedDialogs::MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    const auto answer = Take(kMessageDlg);
    int result = answer ? answer->result : DefaultDlgResult;
    // A queued 0 is treated like a default of 0: both pick the affirmative button of the offered
    // set.
    if (result == 0)
        result = AffirmativeResult(buttons);
    calls_.push_back({kMessageDlg, text, QString(), type, buttons, result, QString()});
    return result;
}

int ScriptedDialogs::MessageBox(const QString& text, const QString& caption, unsigned flags) {
    const auto answer = Take(kMessageBox);
    int result = answer ? answer->result : DefaultBoxResult;
    if (result == 0)
        result = AffirmativeBoxResult(flags);
    calls_.push_back({kMessageBox, text, caption, 0, flags, result, QString()});
    return result;
}

std::optional<QString> ScriptedDialogs::PickFolder(const QString& title, const QString& startFolder) {
    const auto answer = Take(kPickFolder);
    std::optional<QString> folder;
    // A queued cancel has result 0 and gives no folder even when DefaultFolder is set; the default
    // counts only with an empty queue.
    if (answer) {
        if (answer->result != 0)
            folder = answer->folder;
    } else {
        folder = DefaultFolder;
    }
    // The result tells an empty folder that was answered (1) from a cancel (0), as both record an
    // empty folder text.
    calls_.push_back({kPickFolder, title, startFolder, 0, 0, folder ? 1 : 0, folder.value_or(QString())});
    return folder;
}

void ScriptedDialogs::ShowMessage(const QString& text) {
    // Takes nothing from the queue, so a prepared answer stays for the next question.
    calls_.push_back({kShowMessage, text, QString(), 0, 0, mrOk, QString()});
}

void ScriptedDialogs::ShowError(const QString& message) {
    calls_.push_back({kShowError, message, QString(), 0, 0, mrOk, QString()});
}

int ScriptedDialogs::Count(Kind kind) const {
    int n = 0;
    for (const Call& c : calls_)
        if (c.kind == kind)
            ++n;
    return n;
}

const ScriptedDialogs::Call* ScriptedDialogs::Last(Kind kind) const {
    // Searches from the newest call back. The pointer leads into calls_, so a later call or Clear
    // can make it invalid.
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->kind == kind)
            return &*it;
    return nullptr;
}

void ScriptedDialogs::Clear() {
    // Unused answers go as well; the Default values stay as they were set.
    calls_.clear();
    queue_.clear();
}

} // namespace ui
