// The dialogs service: message dialogs, message boxes, the folder chooser and the error display go
// through one process-wide implementation, so that tests and the command line can answer them.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <optional>

namespace ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 1,
    mbNo = 2,
    mbOK = 4,
    mbCancel = 8,
    mbAbort = 16,
    mbRetry = 32,
    mbIgnore = 64,
};
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// Modal results (also of forms shown modally).
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// Message-box flags: the buttons in the low four bits, the icon in the next four.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x02;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_RETRYCANCEL = 0x05;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// Message-box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class CZ_EXPORT Dialogs {
public:
    virtual ~Dialogs();
    // Answers one of the mr... values of the offered buttons.
    virtual int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
    // Answers one of the ID... values of the buttons in the flags.
    virtual int MessageBox(const QString& text, const QString& caption, unsigned flags) = 0;
    // The chosen folder, or none when the user cancelled.
    virtual std::optional<QString> PickFolder(const QString& title, const QString& startFolder) = 0;
    // The plain message dialog with an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // The standard display of an error.
    virtual void ShowError(const QString& message) = 0;
};

// The installed service (QtDialogs unless another one was installed).
CZ_EXPORT Dialogs& CurrentDialogs();
// Installs a service (not owned; nullptr restores the default) and answers the previous one.
CZ_EXPORT Dialogs* SetDialogs(Dialogs* dialogs);

// Installs a service for the lifetime of the guard and restores the previous one.
class CZ_EXPORT ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& dialogs) : previous_(SetDialogs(&dialogs)) {}
    ~ScopedDialogs() { SetDialogs(previous_); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

// Shortcuts through the installed service.
CZ_EXPORT int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);
CZ_EXPORT int MessageBox(const QString& text, const QString& caption, unsigned flags);
CZ_EXPORT void ShowMessage(const QString& text);

// The mr... value of the affirmative button of a set: Yes, else OK, else the first one offered.
CZ_EXPORT int AffirmativeResult(TMsgDlgButtons buttons);
// The ID... value of the first button a message box's flags offer (OK, Yes, Abort or Retry).
CZ_EXPORT int AffirmativeBoxResult(unsigned flags);

} // namespace ui
