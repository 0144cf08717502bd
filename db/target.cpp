// Opening a SQLite file or a PostgreSQL URI as a Qt database connection.
#include "db/target.h"

#include "db/error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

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
    TargetSpec destino;
    if (target.trimmed().isEmpty())
        throw DbError("No se indicó el destino de la base de datos.");
    if (!target.startsWith("postgresql://", Qt::CaseInsensitive) &&
        !target.startsWith("postgres://", Qt::CaseInsensitive)) {
        destino.path = target;
        return destino;
    }
    const QString bad = QString("URI de PostgreSQL inválido: \"%1\" (se espera "
                                "postgresql://usuario[:clave]@servidor[:puerto]/base)")
                            .arg(target);
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        throw DbError(bad);
    QString db = url.path(QUrl::FullyDecoded);
    if (!db.startsWith('/') || db.size() < 2 || db.indexOf('/', 1) >= 0)
        throw DbError(bad);
    destino.postgres = true;
    destino.user = url.userName(QUrl::FullyDecoded);
    destino.password = url.password(QUrl::FullyDecoded);
    destino.host = url.host();
    destino.port = url.port(5432);
    destino.database = db.mid(1);
    if (destino.port <= 0 || destino.port > 65535)
        throw DbError(bad);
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
        db.setHostName(destino.host);
        db.setPort(destino.port);
        db.setUserName(destino.user);
        db.setPassword(destino.password);
        db.setDatabaseName(destino.database);
    } else {
        db.setDatabaseName(destino.path);
        // Another connection writing waits this long for this one, and this one for it.
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
    }
    if (!db.open()) {
        const QString err = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw DbError(QString("No se pudo abrir la base de datos %1: %2")
                          .arg(destino.postgres ? destino.host + "/" + destino.database : destino.path, err));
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
