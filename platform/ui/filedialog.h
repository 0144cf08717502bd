// TFileOpenDialog: the file-open dialog; in folder-picking mode Execute asks the dialogs service for
// a folder.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"

#include <QString>

namespace ui {

enum TFileDialogOption : unsigned { fdoPickFolders = 1, fdoForceFileSystem = 2, fdoPathMustExist = 4 };
using TFileDialogOptions = unsigned;

class CZ_EXPORT TFileOpenDialog : public rtl::TComponent {
public:
    explicit TFileOpenDialog(rtl::TComponent* owner);

    TFileDialogOptions Options = 0;
    QString Title;
    QString DefaultFolder;
    QString FileName; // the chosen folder after a successful Execute

    // True when the user chose; FileName is unchanged when cancelled. Only folder picking is
    // offered (EInvalidOperation otherwise).
    bool Execute();
};

} // namespace ui
