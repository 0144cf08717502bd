// Throw-away PostgreSQL databases for tests that run in parallel on one cluster.
#include "tests/support/pg_database.h"

#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>

namespace cztest {

namespace {

// Gives each PgDatabase object its own database on the cluster that postgresUri() names. The
// constructor connects to the URI's own database, creates the new one from there and then sets
// name_ and uri_, which open() uses to connect. The admin connection stays registered until the
// destructor has dropped the database through it. gCounter is atomic, so objects made in different
// threads get different numbers.
std::atomic<int> gCounter{0};

void configure(QSqlDatabase& db, const QUrl& url, const QString& database) {
    db.setHostName(url.host());
    db.setPort(url.port(5432));
    db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setPassword(url.password(QUrl::FullyDecoded));
    db.setDatabaseName(database);
}

} // namespace

PgDatabase::PgDatabase() {
    const QString base = postgresUri();
    if (base.isEmpty())
        return;
    const QUrl url(base);
    // Unique across processes (pid, random) and within one (counter).
    const QString name = QString("czt_%1_%2_%3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(gCounter.fetch_add(1))
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    adminConnection_ = "cztest-pg-admin-" + name;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", adminConnection_);
        // mid(1) drops the leading slash of the path: "/postgres" becomes "postgres".
        configure(admin, url, url.path().mid(1));
        if (!admin.open()) {
            ADD_FAILURE() << "No se pudo conectar al servidor de pruebas: "
                          << admin.lastError().text().toStdString();
            return;
        }
        QSqlQuery q(admin);
        // The name can go unquoted because it holds only lower-case letters, digits and
        // underscores, as in czt_4120_0_00ab12cd.
        if (!q.exec("CREATE DATABASE " + name)) {
            ADD_FAILURE() << "No se pudo crear la base de pruebas: " << q.lastError().text().toStdString();
            return;
        }
    }
    // Set only after CREATE succeeds: on a failure available() stays false and the destructor
    // skips the DROP but still removes the admin connection.
    name_ = name;
    QUrl mine(url);
    mine.setPath('/' + name);
    uri_ = mine.toString();
}

PgDatabase::~PgDatabase() {
    if (!adminConnection_.isEmpty()) {
        if (!name_.isEmpty()) {
            // Both admin and q end with this block, since removeDatabase() must not run while a
            // handle or query still uses the connection.
            QSqlDatabase admin = QSqlDatabase::database(adminConnection_);
            QSqlQuery q(admin);
            // FORCE ends connections a test left open.
            if (!q.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"))
                ADD_FAILURE() << "No se pudo eliminar la base de pruebas: "
                              << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(adminConnection_);
    }
}

QSqlDatabase PgDatabase::open(const QString& connectionName) const {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", connectionName);
    configure(db, QUrl(uri_), name_);
    if (!db.open())
        ADD_FAILURE() << "No se pudo abrir la base de pruebas: " << db.lastError().text().toStdString();
    return db;
}

} // namespace cztest
