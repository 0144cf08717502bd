// The dialogs service: the installed implementation and the shortcuts.
#include "platform/ui/dialogs.h"

#include "platform/ui/qtdialogs.h"

namespace ui {

namespace {

// Holds the replacement dialogs service, where null stands for the built-in Qt one. The shortcuts
// look the service up through CurrentDialogs on each call, so a swap by SetDialogs takes effect
// with the next dialog. The two Affirmative functions show nothing; they only map a set of buttons
// to a result.
Dialogs* installed = nullptr;

} // namespace

Dialogs::~Dialogs() = default;

Dialogs& CurrentDialogs() {
    if (installed)
        return *installed;
    // Built on the first call that finds nothing installed, and kept from then on.
    static QtDialogs standard;
    return standard;
}

Dialogs* SetDialogs(Dialogs* dialogs) {
    Dialogs* previous = installed;
    installed = dialogs;
    return previous;
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    return CurrentDialogs().MessageDlg(text, type, buttons);
}

int MessageBox(const QString& text, const QString& caption, unsigned flags) {
    return CurrentDialogs().MessageBox(text, caption, flags);
}

void ShowMessage(const QString& text) {
    CurrentDialogs().ShowMessage(text);
}

int AffirmativeResult(TMsgDlgButtons buttons) {
    if (buttons & mbYes)
        return mrYes;
    if (buttons & mbOK)
        return mrOk;
    if (buttons & mbRetry)
        return mrRetry;
    if (buttons & mbAbort)
        return mrAbort;
    if (buttons & mbIgnore)
        return mrIgnore;
    if (buttons & mbNo)
        return mrNo;
    if (buttons & mbCancel)
        return mrCancel;
    return mrOk;
}

int AffirmativeBoxResult(unsigned flags) {
    // The mask drops the icon bits: MB_YESNO with MB_ICONQUESTION is 0x24, which leaves 0x04 and
    // answers IDYES.
    switch (flags & 0x0F) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_RETRYCANCEL:
        return IDRETRY;
    default:
        return IDOK;
    }
}

} // namespace ui
