// QtDialogs: the dialogs service on real modal Qt dialogs (the default).
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/dialogs.h"

namespace ui {

class CZ_EXPORT QtDialogs : public Dialogs {
public:
    int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
    int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
    std::optional<QString> PickFolder(const QString& title, const QString& startFolder) override;
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& message) override;
};

} // namespace ui
