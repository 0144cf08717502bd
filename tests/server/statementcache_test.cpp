// The server's cache of prepared statements on a real SQLite file: one statement per text, the
// least recently used dropped first, nothing kept that does not prepare, and no lock held between
// uses.
#include "server/statementcache.h"
#include "tests/support/test_support.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

class StatementCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"cache-reader", "cache-writer"}) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(name));
            db.setDatabaseName(dir_.file("cache.sqlite"));
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        }
        QSqlQuery q(writer());
        ASSERT_TRUE(q.exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NOMBRE TEXT)"));
        ASSERT_TRUE(q.exec("INSERT INTO T (ID, NOMBRE) VALUES (1, 'uno'), (2, 'dos'), (3, 'tres')"));
    }
    void TearDown() override {
        for (const char* name : {"cache-reader", "cache-writer"}) {
            QSqlDatabase::database(QLatin1String(name), false).close();
            QSqlDatabase::removeDatabase(QLatin1String(name));
        }
    }
    static QSqlDatabase reader() { return QSqlDatabase::database(QStringLiteral("cache-reader")); }
    static QSqlDatabase writer() { return QSqlDatabase::database(QStringLiteral("cache-writer")); }

    cztest::ScratchDir dir_;
};

TEST_F(StatementCacheTest, OneStatementPerTextRunAgainWithNewValues) {
    QSqlError error;
    const QString byId = QStringLiteral("SELECT NOMBRE FROM T WHERE ID = ?");
    {
        vzserver::StatementCache cache(8);
        const QSqlQuery* first = nullptr;
        for (const auto& [id, nombre] :
             std::vector<std::pair<int, QString>>{{1, "uno"}, {3, "tres"}, {2, "dos"}}) {
            std::optional<vzserver::CachedQuery> q = cache.take(reader(), byId, error);
            ASSERT_TRUE(q);
            if (first == nullptr)
                first = &**q;
            EXPECT_EQ(&**q, first) << "prepared again";
            (*q)->bindValue(0, id);
            ASSERT_TRUE((*q)->exec());
            ASSERT_TRUE((*q)->next());
            EXPECT_EQ((*q)->value(0).toString(), nombre);
        }
        EXPECT_EQ(cache.size(), 1);

        // A text that does not prepare gives the driver's error and is not kept.
        EXPECT_FALSE(cache.take(reader(), QStringLiteral("SELECT NADA FROM NINGUNA"), error));
        EXPECT_TRUE(error.isValid());
        EXPECT_EQ(cache.size(), 1);
    }
}

TEST_F(StatementCacheTest, TheLeastRecentlyUsedGoesFirst) {
    vzserver::StatementCache cache(2);
    QSqlError error;
    const QString a = "SELECT 1", b = "SELECT 2", c = "SELECT 3";
    const auto address = [&](const QString& sql) {
        std::optional<vzserver::CachedQuery> q = cache.take(reader(), sql, error);
        EXPECT_TRUE(q);
        EXPECT_TRUE((*q)->exec() && (*q)->next());
        EXPECT_EQ((*q)->value(0).toString(), sql.mid(7));
        return &**q;
    };
    const QSqlQuery* keptA = address(a);
    address(b);
    EXPECT_EQ(address(a), keptA); // a is now the most recent
    address(c);                   // drops b
    EXPECT_EQ(cache.size(), 2);
    EXPECT_EQ(address(a), keptA);
    address(b); // prepared again, drops c
    EXPECT_EQ(cache.size(), 2);
    EXPECT_EQ(address(a), keptA);
}

TEST_F(StatementCacheTest, AStatementLeftUnreadHoldsNoLockOnceGivenBack) {
    vzserver::StatementCache cache;
    QSqlError error;
    {
        std::optional<vzserver::CachedQuery> q =
            cache.take(reader(), QStringLiteral("SELECT ID FROM T"), error);
        ASSERT_TRUE(q);
        ASSERT_TRUE((*q)->exec());
        ASSERT_TRUE((*q)->next()); // two rows left unread
    }
    // With the file in rollback-journal mode, a reader still inside its statement would keep the
    // writer from committing ("database is locked").
    QSqlQuery w(writer());
    EXPECT_TRUE(w.exec("UPDATE T SET NOMBRE = 'otro' WHERE ID = 1")) << w.lastError().text().toStdString();
    EXPECT_EQ(cache.size(), 1);
}

} // namespace
