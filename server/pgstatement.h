// The gate in front of PostgreSQL for a client's statement text: PostgreSQL's own parser reads it.
#pragma once

#include "platform/rtl/export.h"

#include <QString>

namespace vzserver {

struct CZ_EXPORT PgAcceptance {
    bool ok = false;
    QString reason;    // why it was refused, in Spanish, for the log
    QString statement; // accepted: the statement as the parser delimits it, without ";" and what follows
};

// Longest text taken to the parser, and longest run of operator characters (+-*/<>=~!@#%^&|`?) in it:
// PostgreSQL's lexer rescans such a run once per character, so a long run costs quadratic time, in
// our parse and in the server's alike.
inline constexpr qsizetype kMaxClientStatementChars = 16384;
inline constexpr qsizetype kMaxOperatorRun = 128;

// Accepts `sql` only when libpg_query (PostgreSQL's parser) reads it as exactly one SELECT (a
// UNION/INTERSECT/EXCEPT of them counts, VALUES too) without INTO, FOR UPDATE/SHARE or parameters,
// built only of plain query elements, reading only the tables of czdb::clientTables() (unqualified
// or in schema public, as PostgreSQL folds the names) or the statement's own non-recursive WITH
// queries where they are in scope, calling only the functions czdb::clientFunction allows
// (unqualified or in pg_catalog), with only comparison, arithmetic, concatenation and LIKE
// operators, and casting only to plain types (integer, smallint, bigint, numeric, real, double
// precision, text, varchar, char, date, timestamp, boolean). A qualified column (x.name) must name a
// column of a client table or one the statement defines: PostgreSQL reads x.f as the call f(x)
// when x has no column f. Texts over the two limits above, or holding a NUL character, are refused
// before parsing, trees nested more than 200 elements deep before they are walked. Thread-safe;
// never raises.
CZ_EXPORT PgAcceptance acceptPgSelect(const QString& sql);

} // namespace vzserver
