// ScriptedDialogs: the dialogs service for tests and the command line. It answers from a queue (a
// default when the queue is empty) and records every call.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/dialogs.h"

#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace ui {

class CZ_EXPORT ScriptedDialogs : public Dialogs {
public:
    enum Kind { kMessageDlg, kMessageBox, kPickFolder, kShowMessage, kShowError };

    struct Call {
        Kind kind;
        QString text;         // message text, or the folder chooser's title
        QString caption;      // message-box caption, or the folder chooser's start folder
        int type = 0;         // TMsgDlgType of a message dialog
        unsigned buttons = 0; // TMsgDlgButtons of a message dialog, flags of a message box
        int result = 0;       // the answer given (mr... or ID...); for the folder chooser 1 or 0
        QString folder;       // the folder answered
    };

    // Queued answers, used in order. A call whose next answer is of another kind raises
    // rtl::EInvalidOperation: the script does not match what the code asked.
    void AnswerDlg(int modalResult) { queue_.push_back({kMessageDlg, modalResult, {}}); }
    void AnswerBox(int id) { queue_.push_back({kMessageBox, id, {}}); }
    void AnswerFolder(const QString& folder) { queue_.push_back({kPickFolder, 1, folder}); }
    void AnswerFolderCancel() { queue_.push_back({kPickFolder, 0, {}}); }
    int Pending() const { return static_cast<int>(queue_.size()); }

    // Answers when the queue holds none: 0 means the affirmative button of the offered set
    // (Yes, else OK); the folder chooser is cancelled unless a default folder is set.
    int DefaultDlgResult = 0;
    int DefaultBoxResult = 0;
    std::optional<QString> DefaultFolder;

    const std::vector<Call>& Calls() const { return calls_; }
    int Count(Kind kind) const;
    const Call* Last(Kind kind) const; // nullptr when there was no such call
    void Clear();

    int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
    int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
    std::optional<QString> PickFolder(const QString& title, const QString& startFolder) override;
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& message) override;

private:
    struct Answer {
        Kind kind;
        int result;
        QString folder;
    };
    std::optional<Answer> Take(Kind kind);

    std::deque<Answer> queue_;
    std::vector<Call> calls_;
};

} // namespace ui
