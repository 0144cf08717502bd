// Opening a SQLite file or a PostgreSQL connection as a Qt database connection.
#include "db/target.h"

#include "db/error.h"
#include "platform/rtl/exceptions.h"

#include <QSqlError>
#include <QSqlQuery>

namespace czdb {

namespace {

// A file in write-ahead logging lets readers and the writer work at once; only writers queue. The
// mode is kept in the file: once there, this only reads it. A file that cannot change right now
// (another connection in a transaction, a read-only file) keeps its mode, which is still correct.
void useWriteAheadLog(QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec("PRAGMA journal_mode") || !q.next())
        return;
    const QString mode = q.value(0).toString().toLower();
    q.finish();
    if (mode != "wal" && mode != "memory" && mode != "off")
        q.exec("PRAGMA journal_mode = WAL");
}

} // namespace

TargetSpec TargetSpec::parse(const QString& target) {
    if (target.trimmed().isEmpty())
        throw DbError("No se indicó el destino de la base de datos.");
    TargetSpec destino;
    try {
        destino.target = db::Target::Parse(target);
    } catch (const rtl::EDatabaseError& e) {
        throw DbError(e.Message());
    }
    destino.postgres = destino.target.IsPostgres();
    destino.path = destino.target.Path();
    destino.display = destino.target.Display();
    return destino;
}

QSqlDatabase openTarget(const QString& target, const QString& connectionName) {
    return openTarget(TargetSpec::parse(target), connectionName);
}

QSqlDatabase openTarget(const TargetSpec& destino, const QString& connectionName) {
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(destino.postgres ? "QPSQL" : "QSQLITE", connectionName);
    if (destino.postgres) {
        destino.target.Configure(db);
    } else {
        db.setDatabaseName(destino.path);
        // Another connection writing waits this long for this one, and this one for it.
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
    }
    if (!db.open()) {
        const QString err = destino.target.Censor(db.lastError().text().trimmed());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw DbError(QString("No se pudo abrir la base de datos %1: %2").arg(destino.display, err));
    }
    QSqlQuery q(db);
    if (destino.postgres) {
        // Keep the NOTICE of DROP ... IF EXISTS out of the output.
        q.exec("SET client_min_messages TO WARNING");
    } else {
        q.exec("PRAGMA foreign_keys = ON");
        q.exec("PRAGMA busy_timeout = 5000");
        useWriteAheadLog(db);
    }
    return db;
}

} // namespace czdb
