// A SQLite connection confined for client statements: company-filtered views, an authorizer with an
// allow list, engine limits, and the grant set the views read.
#pragma once

#include "platform/rtl/export.h"

#include <QList>
#include <QString>

struct sqlite3;

namespace vzserver {

// Makes `db` (a connection of its own, used for client statements only) a confined one: every client
// table that has COD_EMPR is replaced, for unqualified names, by a TEMP VIEW of the same name that
// shows only the rows of the companies granted to the connection (setSqliteGrants); the engine's
// limits are lowered; statements wait up to 5 s for the file's locks; and an authorizer allows only SELECT,
// reads of the client tables' columns (company tables only through their view), and the functions
// czdb::clientFunction allows. Everything else is refused by SQLite at prepare time. Call once, right after
// opening; the connection's grant set starts empty. Run on it only texts acceptSqliteSelect accepted (it
// refuses EXPLAIN, which would show the views' inner names). Raises rtl::EDatabaseError on failure; the
// connection then refuses every client statement and should be closed.
CZ_EXPORT void confineSqliteConnection(sqlite3* db);

// Whether statements compiled next on `db` may have their subqueries and views flattened into the
// query above (confineSqliteConnection turns it off). Flattening a statement that has no subquery
// of its own only merges the company views, and makes their joins use the tables' indexes; a
// client's nested subqueries or CTEs must be compiled without it (see confineSqliteConnection).
CZ_EXPORT void allowSqliteFlattening(sqlite3* db, bool allow);

// The companies the next statements on `db` may see; replaces the previous set (empty: none).
// Raises rtl::EDatabaseError when `db` was not confined.
CZ_EXPORT void setSqliteGrants(sqlite3* db, const QList<int>& companies);

// Compiles `sql` on the confined connection with SQLite's own parser: true only when it is exactly
// one statement (only blanks, comments and semicolons after it), read-only, not EXPLAIN, with result
// columns, and the authorizer allowed everything it does; else false with the reason in Spanish.
// The statement is finalized before returning. Never raises. When accepted, `statement` (if given)
// receives the statement as SQLite delimited it, without what follows it.
CZ_EXPORT bool acceptSqliteSelect(sqlite3* db, const QString& sql, QString& reason,
                                  QString* statement = nullptr);

} // namespace vzserver
