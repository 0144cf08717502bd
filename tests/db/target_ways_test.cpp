// czdb::openTarget on every way into the test cluster, and the demo writer creating a missing
// PostgreSQL database (or saying how when its role may not).
#include "db/error.h"
#include "db/target.h"
#include "tests/db/db_test_support.h"
#include "tests/platform/db/pg_ways.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <memory>

namespace {

class CzdbWays : public ::testing::Test {
protected:
    void SetUp() override {
        cluster_ = pgways::cluster();
        if (!cluster_.available())
            GTEST_SKIP() << "CZ_TEST_PG_DIR vacío: sin el clúster de pruebas";
        pgways::ensurePasswordRole(cluster_);
        files_ = pgways::writeFiles(cluster_, dir_.path());
    }

    // Runs a statement on the cluster's maintenance database as postgres; returns its first value.
    QString admin(const QString& sql, const QString& bound) {
        const QString name = QStringLiteral("czdb-ways-admin");
        QString value;
        {
            QSqlDatabase db = czdb::openTarget(
                QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(cluster_.port), name);
            QSqlQuery q(db);
            EXPECT_TRUE(q.prepare(sql));
            q.addBindValue(bound);
            EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
            if (q.next())
                value = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }

    QString uniqueName(const char* stem) const {
        return QStringLiteral("%1 \"%2\" %3")
            .arg(QLatin1String(stem))
            .arg(QCoreApplication::applicationPid())
            .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    }

    void dropDatabase(const QString& name) {
        const QString drop =
            admin(QStringLiteral("SELECT format('DROP DATABASE IF EXISTS %I WITH (FORCE)', ?::text)"), name);
        const QString conn = QStringLiteral("czdb-ways-drop");
        {
            QSqlDatabase db = czdb::openTarget(
                QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(cluster_.port), conn);
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(drop)) << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(conn);
    }

    pgways::Cluster cluster_;
    cztest::ScratchDir dir_;
    pgways::Files files_;
};

TEST_F(CzdbWays, EveryWayConnectsAsItsTargetSays) {
    for (const pgways::Way& w : pgways::ways(cluster_, files_)) {
        SCOPED_TRACE(w.name);
        std::vector<std::unique_ptr<cztest::EnvGuard>> env;
        for (const auto& [name, value] : w.env)
            env.push_back(std::make_unique<cztest::EnvGuard>(name, value));
        const QString conn = QStringLiteral("czdb-way");
        try {
            QSqlDatabase db = czdb::openTarget(w.target, conn);
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(w.check) && q.next()) << w.check.toStdString();
            EXPECT_EQ(q.value(0).toString(), w.expected);
        } catch (const czdb::DbError& e) {
            ADD_FAILURE() << e.what();
        }
        QSqlDatabase::removeDatabase(conn);
    }
}

TEST_F(CzdbWays, RefusalsAreSpanishAndKeepThePasswordOut) {
    for (const pgways::Refusal& r : pgways::refusals(cluster_, files_)) {
        SCOPED_TRACE(r.name);
        std::vector<std::unique_ptr<cztest::EnvGuard>> env;
        for (const auto& [name, value] : r.env)
            env.push_back(std::make_unique<cztest::EnvGuard>(name, value));
        try {
            czdb::openTarget(r.target, QStringLiteral("czdb-refused"));
            ADD_FAILURE() << "conectó";
        } catch (const czdb::DbError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se pudo abrir la base de datos")))
                << e.what();
            if (!r.secret.isEmpty()) {
                EXPECT_FALSE(e.message().contains(r.secret)) << e.what();
            }
        }
        EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("czdb-refused")));
    }
}

TEST_F(CzdbWays, DemoWriterCreatesAMissingDatabaseWithTheNameQuoted) {
    const QString name = uniqueName("czdemo nueva");
    const QString target =
        QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(cluster_.port, pgways::encoded(name));
    const auto r = dbtest::runDemo({QStringLiteral("--employees"), QStringLiteral("1"), target});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(admin(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = ?"), name),
              QStringLiteral("1"));
    // The demo went into the new database, not the maintenance one.
    {
        const QString conn = QStringLiteral("czdb-ways-demo");
        {
            QSqlDatabase db = czdb::openTarget(target, conn);
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM gn_usuar")) && q.next())
                << q.lastError().text().toStdString();
            EXPECT_GT(q.value(0).toInt(), 0);
        }
        QSqlDatabase::removeDatabase(conn);
    }
    // A second run finds it there.
    const auto again = dbtest::runDemo({QStringLiteral("--employees"), QStringLiteral("1"), target});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    dropDatabase(name);
}

TEST_F(CzdbWays, DemoWriterSaysHowWhenTheRoleMayNotCreateDatabases) {
    const QString name = uniqueName("czdemo sin permiso");
    const QString target = QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
                               .arg(QLatin1String(pgways::kRole), pgways::encoded(pgways::rolePassword()),
                                    cluster_.port, pgways::encoded(name));
    const auto r = dbtest::runDemo({QStringLiteral("--employees"), QStringLiteral("1"), target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("createdb -O %1 '%2'").arg(QLatin1String(pgways::kRole), name)))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(pgways::rolePassword())) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(pgways::encoded(pgways::rolePassword()))) << r.err.toStdString();
    EXPECT_EQ(admin(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = ?"), name),
              QStringLiteral("0"));
}

} // namespace
