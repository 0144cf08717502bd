// TFileOpenDialog through the dialogs service.
#include "platform/ui/filedialog.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"

namespace ui {

// Runs a folder choice through the current dialogs service and keeps the answer in FileName.
TFileOpenDialog::TFileOpenDialog(rtl::TComponent* owner) : rtl::TComponent(owner) {}

bool TFileOpenDialog::Execute() {
    if (!(Options & fdoPickFolders))
        throw rtl::EInvalidOperation(
            QStringLiteral("El diálogo de archivos sólo permite seleccionar carpetas"));
    // Without a DefaultFolder the search starts from FileName, so a second Execute opens at the
    // folder chosen before.
    const QString start = DefaultFolder.isEmpty() ? FileName : DefaultFolder;
    const auto chosen = CurrentDialogs().PickFolder(Title, start);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

} // namespace ui
