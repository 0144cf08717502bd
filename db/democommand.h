// The czetlina-demo-db command line: arguments, target replacement and the summary it prints.
#pragma once

#include "platform/rtl/export.h"

#include <QStringList>
#include <QTextStream>

namespace czdb {

// Exit statuses of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // the database could not be opened or written
inline constexpr int kExitUsage = 2;   // bad arguments; nothing was written

// Runs the command with its arguments (without the program name).
CZ_EXPORT int runDemoCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace czdb
