// Opening files for the user: with the program associated with them (xdg-open) or in the text editor
// ($VISUAL, $EDITOR, else xdg-open). VELORA_OPEN_COMMAND, when set, replaces both: it is run with the
// file as its one argument.
#pragma once

#include "platform/rtl/export.h"

#include <QString>

namespace rtl {

enum class ShowState { Normal, Maximized };
// Starts the program detached; false when it could not be started.
CZ_EXPORT bool ShellOpen(const QString& file, ShowState state = ShowState::Normal);
CZ_EXPORT bool OpenInTextEditor(const QString& file);

} // namespace rtl
