// Opening a TARGET (a SQLite file path or a PostgreSQL connection) as a Qt database connection.
#pragma once

#include "platform/db/target.h"
#include "platform/rtl/export.h"

#include <QSqlDatabase>
#include <QString>

namespace czdb {

// A TARGET as db::Target reads it (a SQLite path, a PostgreSQL URI or key=value string).
struct CZ_EXPORT TargetSpec {
    bool postgres = false;
    QString path;      // SQLite: the file
    QString display;   // for messages and logs: the path, or the connection with its password masked
    db::Target target; // the whole connection

    // Throws DbError with a Spanish message for a text the PostgreSQL client library refuses or an
    // empty text.
    static TargetSpec parse(const QString& target);
};

// Opens the target under the given connection name (replacing a connection of that name).
// SQLite connections enforce foreign keys. Throws DbError when the connection fails.
CZ_EXPORT QSqlDatabase openTarget(const QString& target, const QString& connectionName);
CZ_EXPORT QSqlDatabase openTarget(const TargetSpec& destino, const QString& connectionName);

} // namespace czdb
