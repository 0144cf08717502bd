// Several statements sent to PostgreSQL at once on a Qt connection's own client handle: one round
// trip for all of them, their rows read as the Qt driver reads them.
#pragma once

#include "platform/rtl/export.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <vector>

namespace db {

// One statement: a single SQL statement with $1..$n placeholders and their values (QVariant types
// as db::ToDb makes them: Int, LongLong, Double, Bool, QString, QByteArray; null for NULL).
struct CZ_EXPORT PgCommand {
    QByteArray sql;
    QVariantList params;
    // Kept prepared on the connection under this name ("": parsed and planned for this run only).
    QByteArray prepared;
    // Prepare it first in the same pipeline (the name is not known to the connection yet).
    bool prepare = false;
    // A synchronisation point after it: a failure before it makes the commands up to it not run,
    // and none after it. The last command always has one.
    bool sync = true;
    // With maxRows >= 0 the result is read row by row and kept only while it has at most maxRows
    // rows and its values take at most maxBytes (counted as 32 bytes a value plus two a byte of
    // text); the rest is read and dropped, and the outcome is marked truncated.
    qsizetype maxRows = -1;
    qint64 maxBytes = 0;
};

struct CZ_EXPORT PgOutcome {
    bool ran = false;       // false: not run, because an earlier statement of the pipeline failed
    QSqlError error;        // valid: it failed
    QStringList names;      // result columns
    std::vector<int> types; // the QMetaType id the driver reads each column as
    std::vector<QVariantList> rows;
    bool truncated = false; // rows were dropped (PgCommand::maxRows, maxBytes)
};

// `sql` with its :name placeholders as $1..$n (ParseStatement's rules), one number per distinct name;
// `names` receives the names in that order.
CZ_EXPORT QByteArray PositionalSql(const QString& sql, QStringList& names);

// Runs `commands` in order in one pipeline on the PostgreSQL connection of `db` (which must have
// no statement active); the statement time limit counts per statement. After a failure the
// commands up to the next synchronisation point, and those that follow it inside the same
// transaction, do not run (ran = false); a transaction the pipeline leaves failed is rolled back.
// A connection that breaks answers every statement not yet answered with its error. Returns one
// outcome per command; an empty list when `db` is no open PostgreSQL connection.
CZ_EXPORT std::vector<PgOutcome> RunPgPipeline(const QSqlDatabase& db,
                                               const std::vector<PgCommand>& commands);

} // namespace db
