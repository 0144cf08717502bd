// Reading statement text: ":NAME" parameter markers and the table of a SELECT's FROM clause.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace db {

// A statement with its named markers replaced by positional "?" markers.
struct CZ_EXPORT ParsedStatement {
    QString text;             // the statement with "?" in place of every marker
    QStringList names;        // each parameter once, in order of first use
    std::vector<int> markers; // for every "?" in text, the index into names
};

// How a marker is written in ParsedStatement::text: "?" (Qt's positional binding) or "$1", "$2", ...
// numbered by the parameter's place in names (PostgreSQL's own protocol).
enum class MarkerStyle { Question, Numbered };

// Finds ":NAME" markers (NAME: letters, digits and underscores). Markers inside quoted literals,
// quoted identifiers and comments, and "::" casts, are left as they are.
CZ_EXPORT ParsedStatement ParseStatement(const QString& sql, MarkerStyle style = MarkerStyle::Question);

// The table named after the first FROM outside parentheses, quotes and comments; empty when none.
CZ_EXPORT QString FromTable(const QString& sql);

// Quotes an identifier for SQL text unless it is a plain one (letters, digits, underscores).
CZ_EXPORT QString QuoteIdentifier(const QString& name);

} // namespace db
