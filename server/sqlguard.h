// The read-only SELECT check applied to every statement text a client sends.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <vector>

namespace vzserver {

inline constexpr const char* kOnlySelectMessage = "Solo se permite una sentencia SELECT de consulta";

struct CZ_EXPORT SqlToken {
    enum Kind { Word, QuotedName, Number, String, Symbol };
    Kind kind = Symbol;
    QString text;      // words and quoted names in upper case; strings without their quotes
    qsizetype pos = 0; // offset of the token in the statement
};

struct CZ_EXPORT SelectCheck {
    bool ok = false;
    QString reason;               // why it was refused (for the log; the client gets kOnlySelectMessage)
    QString statement;            // the text without its trailing ";" and blanks
    std::vector<SqlToken> tokens; // comments removed
};

// Lexes the text (comments and string literals removed, quoted names kept as names) and accepts
// exactly one statement that begins with SELECT, with at most one trailing ";". Refused as well:
// words that write or change the session (INSERT, DELETE, INTO, SET, PRAGMA, ...), calls into the
// catalogs and functions that run or read outside the query (pg_*, sqlite_*, lo_*, dblink,
// query_to_xml, ...), the credential tables, and the characters "$", "[" and "`" outside strings
// (dollar quoting and bracket names that would hide text from the lexer). Never raises.
CZ_EXPORT SelectCheck checkReadOnlySelect(const QString& sql);

} // namespace vzserver
