// Opening a TARGET (a SQLite file path or a PostgreSQL URI) as a Qt database connection.
#pragma once

#include "platform/rtl/export.h"

#include <QSqlDatabase>
#include <QString>

namespace czdb {

// The parts of a TARGET; a SQLite target has only `path`.
struct CZ_EXPORT TargetSpec {
    bool postgres = false;
    QString path;
    QString user;
    QString password;
    QString host;
    int port = 5432;
    QString database;

    // Parses "postgresql://user[:password]@host[:port]/db" (or "postgres://") or takes the text as a
    // file path; throws DbError with a Spanish message for a malformed URI or an empty text.
    static TargetSpec parse(const QString& target);
};

// Opens the target under the given connection name (replacing a connection of that name).
// SQLite connections enforce foreign keys. Throws DbError when the connection fails.
CZ_EXPORT QSqlDatabase openTarget(const QString& target, const QString& connectionName);
CZ_EXPORT QSqlDatabase openTarget(const TargetSpec& destino, const QString& connectionName);

} // namespace czdb
