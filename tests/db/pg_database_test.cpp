// The throw-away PostgreSQL databases of the test helper.
#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <QSqlQuery>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Asks through the URI's own database, not the one looked for, so the question can still be put
// after that database is dropped. The name is bound and compared exactly.
bool exists(const QString& name) {
    QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", "pg-helper-admin");
    const QUrl url(cztest::postgresUri());
    admin.setHostName(url.host());
    admin.setPort(url.port(5432));
    admin.setUserName(url.userName());
    // A URL path begins with a slash: "/postgres" becomes "postgres".
    admin.setDatabaseName(url.path().mid(1));
    bool found = false;
    if (admin.open()) {
        QSqlQuery q(admin);
        q.prepare("SELECT COUNT(*) FROM pg_database WHERE datname = ?");
        q.addBindValue(name);
        found = q.exec() && q.next() && q.value(0).toInt() == 1;
    } else {
        ADD_FAILURE() << "sin conexión al servidor de pruebas";
    }
    // The query's scope has already ended; the handle is cleared next, so the connection name is
    // free for the following call.
    admin = QSqlDatabase();
    QSqlDatabase::removeDatabase("pg-helper-admin");
    return found;
}

TEST(PgDatabaseTest, CreatesUniqueDatabasesAndDropsThemEvenWhenStillConnected) {
    if (cztest::postgresUri().isEmpty())
        GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
    QString first;
    {
        cztest::PgDatabase a, b;
        ASSERT_TRUE(a.available() && b.available());
        EXPECT_NE(a.name(), b.name());
        EXPECT_TRUE(a.uri().endsWith('/' + a.name())) << a.uri().toStdString();
        first = a.name();
        EXPECT_TRUE(exists(first));
        // Qt keeps a named connection open after its handle goes out of scope. The helper is thus
        // destroyed with a session still on the database, a state in which a plain DROP DATABASE
        // is refused.
        QSqlDatabase db = a.open("pg-helper-open");
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE t (x INTEGER)"));
        // The connection stays open while the helper goes away.
    }
    EXPECT_FALSE(exists(first));
    QSqlDatabase::removeDatabase("pg-helper-open");
}

} // namespace
