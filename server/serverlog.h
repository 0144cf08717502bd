// The daemon's log: one line per event on standard error, every field with its control characters
// escaped, so that no text a client sends can forge or split a line.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <QStringView>

namespace vzserver {

// `text` with every control character (below U+0020, U+007F, the C1 range, U+2028 and U+2029)
// written as \n, \r, \t or \xHH / \u{HHHH}, and every backslash doubled.
CZ_EXPORT QString escapeForLog(QStringView text);

// Writes one line, prefixed with the local time in ISO 8601 with its offset. `line` is written as
// given: callers escape the fields that come from outside with escapeForLog.
CZ_EXPORT void writeLogLine(const QString& line);

// An internal failure: writes "error N: detail" (detail escaped) and answers N, a short number
// that the message to the client carries so that the log line can be found.
CZ_EXPORT QString logIncident(const QString& detail);

} // namespace vzserver
