// Opening a SQLite file or a PostgreSQL URI as a Qt database connection.
#include "db/target.h"

#include "db/error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace czdb {

TargetSpec TargetSpec::parse(const QString& target) {
    TargetSpec spec;
    if (target.trimmed().isEmpty())
        throw DbError("No se indicó el destino de la base de datos.");
    if (!target.startsWith("postgresql://", Qt::CaseInsensitive) &&
        !target.startsWith("postgres://", Qt::CaseInsensitive)) {
        spec.path = target;
        return spec;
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
    spec.postgres = true;
    spec.user = url.userName(QUrl::FullyDecoded);
    spec.password = url.password(QUrl::FullyDecoded);
    spec.host = url.host();
    spec.port = url.port(5432);
    spec.database = db.mid(1);
    if (spec.port <= 0 || spec.port > 65535)
        throw DbError(bad);
    return spec;
}

QSqlDatabase openTarget(const QString& target, const QString& connectionName) {
    return openTarget(TargetSpec::parse(target), connectionName);
}

QSqlDatabase openTarget(const TargetSpec& spec, const QString& connectionName) {
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(spec.postgres ? "QPSQL" : "QSQLITE", connectionName);
    if (spec.postgres) {
        db.setHostName(spec.host);
        db.setPort(spec.port);
        db.setUserName(spec.user);
        db.setPassword(spec.password);
        db.setDatabaseName(spec.database);
    } else {
        db.setDatabaseName(spec.path);
    }
    if (!db.open()) {
        const QString err = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw DbError(QString("No se pudo abrir la base de datos %1: %2")
                          .arg(spec.postgres ? spec.host + "/" + spec.database : spec.path, err));
    }
    QSqlQuery q(db);
    if (spec.postgres) {
        // Keep the NOTICE of DROP ... IF EXISTS out of the output.
        q.exec("SET client_min_messages TO WARNING");
    } else {
        q.exec("PRAGMA foreign_keys = ON");
    }
    return db;
}

} // namespace czdb
