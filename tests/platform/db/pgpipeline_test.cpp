// Pipelined statements on a real PostgreSQL database: the same values and types as Qt's driver
// reads one statement at a time, failures confined to their statement, the connection left idle.
#include "platform/db/pgpipeline.h"
#include "tests/support/pg_database.h"

#include <QDateTime>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>
#include <memory>

namespace {

using db::PgCommand;
using db::PgOutcome;

TEST(PgPipelineText, NamedMarkersBecomePositional) {
    struct Case {
        const char* sql;
        const char* positional;
        QStringList names;
    };
    const Case cases[] = {
        {"SELECT * FROM T WHERE A = :PA OR B = :PA AND C = :PB",
         "SELECT * FROM T WHERE A = $1 OR B = $1 AND C = $2",
         {"PA", "PB"}},
        {"SELECT ':X', 'it''s :Y', \":Z\" FROM T WHERE A = :W",
         "SELECT ':X', 'it''s :Y', \":Z\" FROM T WHERE A = $1",
         {"W"}},
        {"SELECT :P::int, a::text FROM T", "SELECT $1::int, a::text FROM T", {"P"}},
        {"SELECT 1 -- :NOT\n, :YES /* :NO */", "SELECT 1 -- :NOT\n, $1 /* :NO */", {"YES"}},
        {"SELECT a : b, 'ñ' || :_x1", "SELECT a : b, 'ñ' || $1", {"_x1"}},
        {"SELECT 'unterminated :X", "SELECT 'unterminated :X", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        QStringList names;
        EXPECT_EQ(db::PositionalSql(QString::fromUtf8(c.sql), names), QByteArray(c.positional));
        EXPECT_EQ(names, c.names);
    }
}

class PgPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pg_ = std::make_unique<cztest::PgDatabase>();
        if (!pg_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
        db_ = pg_->open(QStringLiteral("pipeline"));
        ASSERT_TRUE(db_.isOpen());
        QSqlQuery q(db_);
        ASSERT_TRUE(q.exec(QStringLiteral(
            "CREATE TABLE T (I SMALLINT, J INTEGER, K BIGINT, F DOUBLE PRECISION, N NUMERIC(12,2), "
            "B BOOLEAN, D DATE, TS TIMESTAMP, TM TIME, C CHAR(4), V VARCHAR(20), X TEXT, BY BYTEA)")));
        ASSERT_TRUE(q.exec(QStringLiteral(
            "INSERT INTO T VALUES (1, 2, 9007199254740993, 0.1, 12345.67, true, '2024-02-29', "
            "'2024-02-29 23:59:58.125', '12:34:56', 'ab', 'ñandú ''x''', 'línea\ndos', '\\x00ff41'), "
            "(-3, NULL, -4, 'NaN', NULL, false, NULL, '1899-12-30 00:00:00', NULL, NULL, '', NULL, NULL), "
            "(NULL, NULL, NULL, '-Infinity', -0.5, NULL, '0001-01-01', NULL, '00:00:00', '    ', NULL, '', "
            "'')")));
        ASSERT_TRUE(q.exec(QStringLiteral("GRANT SELECT ON T TO PUBLIC")));
        watch_ = pg_->open(QStringLiteral("watch"));
        ASSERT_TRUE(watch_.isOpen());
    }
    void TearDown() override {
        db_ = QSqlDatabase();
        watch_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("pipeline"));
        QSqlDatabase::removeDatabase(QStringLiteral("watch"));
    }

    // The rows and column types as the driver reads them one statement at a time.
    PgOutcome alone(const QString& sql, const QVariantList& params) {
        PgOutcome o;
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        EXPECT_TRUE(q.prepare(sql));
        for (int i = 0; i < params.size(); ++i)
            q.bindValue(i, params[i]);
        o.ran = true;
        if (!q.exec()) {
            o.error = q.lastError();
            return o;
        }
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) {
            o.names << rec.fieldName(i);
            o.types.push_back(rec.field(i).metaType().id());
        }
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < rec.count(); ++i)
                row << q.value(i);
            o.rows.push_back(row);
        }
        return o;
    }

    // Seen from another connection.
    int idleInTransaction() {
        QSqlQuery q(watch_);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                          "current_database() AND state LIKE 'idle in transaction%'")));
        return q.next() ? q.value(0).toInt() : -1;
    }

    std::unique_ptr<cztest::PgDatabase> pg_;
    QSqlDatabase db_;
    QSqlDatabase watch_;
};

// NaN is not equal to itself: compared as text, with the type.
std::string shown(const QVariant& v) {
    if (v.isNull())
        return std::string("NULL:") + v.metaType().name();
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(Qt::ISODateWithMs).toStdString() + ":" +
               std::to_string(int(v.toDateTime().timeSpec()));
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray().toHex().toStdString() + ":bytes";
    return v.toString().toStdString() + ":" + v.metaType().name();
}

TEST_F(PgPipelineTest, ResultsEqualTheDriversOneStatementAtATime) {
    const QString all = QStringLiteral("SELECT * FROM T ORDER BY J NULLS LAST, I NULLS LAST");
    // Parameters of every kind the server binds, NULL among them, and expressions of other types.
    const QString bound = QStringLiteral(
        "SELECT CAST($1 AS INTEGER) + I AS A, $2 || V AS S, CAST($3 AS DOUBLE PRECISION) * 2 AS F2, "
        "CAST($4 AS TIMESTAMP) AS W, CAST($5 AS BOOLEAN) AS BB, CAST($6 AS BIGINT) AS L, "
        "LENGTH(CAST($7 AS BYTEA)) AS BL, COUNT(*) OVER () AS CNT, CAST($8 AS TEXT) IS NULL AS NUL "
        "FROM T ORDER BY I NULLS FIRST");
    const QVariantList params{QVariant(40),
                              QVariant(QStringLiteral("pre'fijo ")),
                              QVariant(0.1),
                              QVariant(QStringLiteral("2023-12-31 10:11:12.345")),
                              QVariant(true),
                              QVariant(qlonglong(-9007199254740993LL)),
                              QVariant(QByteArray("\0\x01\xff", 3)),
                              QVariant(QMetaType(QMetaType::QString))};
    const std::vector<PgOutcome> got =
        db::RunPgPipeline(db_, {{all.toUtf8(), {}, {}, false},
                                {bound.toUtf8(), params, "cz_test_bound", true},
                                {bound.toUtf8(), params, "cz_test_bound", false}});
    ASSERT_EQ(got.size(), 3u);
    QString boundQt = bound;
    for (int i = 8; i >= 1; --i)
        boundQt.replace(QStringLiteral("$%1").arg(i), QStringLiteral("?"));
    const PgOutcome expected[] = {alone(all, {}), alone(boundQt, params), alone(boundQt, params)};
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(got[k].ran);
        ASSERT_FALSE(got[k].error.isValid()) << got[k].error.databaseText().toStdString();
        EXPECT_EQ(got[k].names, expected[k].names);
        EXPECT_EQ(got[k].types, expected[k].types);
        ASSERT_EQ(got[k].rows.size(), 3u);
        ASSERT_EQ(got[k].rows.size(), expected[k].rows.size());
        for (std::size_t r = 0; r < got[k].rows.size(); ++r)
            for (int c = 0; c < got[k].rows[r].size(); ++c) {
                SCOPED_TRACE(got[k].names[c].toStdString());
                EXPECT_EQ(got[k].rows[r][c].metaType(), expected[k].rows[r][c].metaType());
                EXPECT_EQ(shown(got[k].rows[r][c]), shown(expected[k].rows[r][c]));
            }
    }
    // The driver goes on using the connection after the pipeline.
    EXPECT_EQ(alone(QStringLiteral("SELECT 7"), {}).rows.at(0).at(0).toInt(), 7);
}

TEST_F(PgPipelineTest, AFailureStopsOnlyTheRestOfItsTransaction) {
    const auto c = [](const char* sql, QVariantList params = {}) {
        return PgCommand{QByteArray(sql), std::move(params), {}, false};
    };
    struct Case {
        const char* name;
        PgCommand failing;
        const char* state;
    };
    const Case cases[] = {
        {"division", c("SELECT 1 / (J - J) FROM T"), "22012"},
        {"bad parameter", c("SELECT I FROM T WHERE J = $1", {QVariant(QStringLiteral("dos"))}), "22P02"},
        {"time limit", c("SELECT COUNT(*) FROM generate_series(1, 100000000)"), "57014"},
        {"missing table", c("SELECT * FROM NO_SUCH"), "42P01"},
        {"no right", c("SELECT * FROM pg_authid"), "42501"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<PgOutcome> got =
            db::RunPgPipeline(db_, {c("START TRANSACTION READ ONLY"), c("SET LOCAL statement_timeout = 200"),
                                    c("SET LOCAL ROLE pg_read_all_settings"), c("SELECT COUNT(*) FROM T"),
                                    k.failing, c("SELECT COUNT(*) FROM T"), c("ROLLBACK"), c("SELECT 5"),
                                    c("SELECT * FROM NO_SUCH"), c("SELECT 6")});
        ASSERT_EQ(got.size(), 10u);
        EXPECT_FALSE(got[2].error.isValid()) << got[2].error.databaseText().toStdString();
        EXPECT_TRUE(got[3].ran);
        ASSERT_EQ(got[3].rows.size(), 1u);
        EXPECT_EQ(got[3].rows[0][0].toLongLong(), 3);
        EXPECT_TRUE(got[4].ran);
        EXPECT_EQ(got[4].error.nativeErrorCode(), QLatin1String(k.state))
            << got[4].error.databaseText().toStdString();
        EXPECT_TRUE(got[4].error.databaseText().contains(QLatin1String(k.state)));
        // Inside the failed transaction nothing more ran but its end.
        EXPECT_FALSE(got[5].ran);
        EXPECT_TRUE(got[6].ran);
        EXPECT_FALSE(got[6].error.isValid());
        // Outside it every statement answers for itself.
        ASSERT_TRUE(got[7].ran);
        EXPECT_EQ(got[7].rows.at(0).at(0).toInt(), 5);
        EXPECT_TRUE(got[8].ran);
        EXPECT_TRUE(got[8].error.isValid());
        ASSERT_TRUE(got[9].ran);
        EXPECT_FALSE(got[9].error.isValid());
        EXPECT_EQ(got[9].rows.at(0).at(0).toInt(), 6);
        EXPECT_EQ(idleInTransaction(), 0);
        // Nor is this connection left in the transaction or its role.
        EXPECT_EQ(alone(QStringLiteral("SELECT current_user = session_user"), {}).rows.at(0).at(0).toBool(),
                  true);
    }
}

TEST_F(PgPipelineTest, WithoutSynchronisationPointsAFailureStopsEverythingAfterIt) {
    const auto c = [](const char* sql) { return PgCommand{QByteArray(sql), {}, {}, false, false}; };
    const std::vector<PgOutcome> got = db::RunPgPipeline(
        db_, {c("START TRANSACTION READ ONLY"), c("SELECT set_config('statement_timeout', '200', true)"),
              c("SELECT COUNT(*) FROM T"), c("SELECT COUNT(*) FROM generate_series(1, 100000000)"),
              c("SELECT 2"), c("ROLLBACK"), c("SELECT 3")});
    ASSERT_EQ(got.size(), 7u);
    ASSERT_TRUE(got[2].ran);
    EXPECT_EQ(got[2].rows.at(0).at(0).toLongLong(), 3);
    EXPECT_EQ(got[3].error.nativeErrorCode(), QLatin1String("57014"));
    for (std::size_t i : {4u, 5u, 6u}) {
        EXPECT_FALSE(got[i].ran) << i;
        EXPECT_FALSE(got[i].error.isValid()) << i;
    }
    EXPECT_EQ(idleInTransaction(), 0);
    // The time limit was the transaction's own.
    EXPECT_EQ(
        alone(QStringLiteral("SELECT current_setting('statement_timeout')"), {}).rows.at(0).at(0).toString(),
        QStringLiteral("0"));
}

TEST_F(PgPipelineTest, ResultsOverTheirLimitsAreCutAndTheNextStatementsStillAnswer) {
    struct Case {
        const char* name;
        qsizetype maxRows;
        qint64 maxBytes;
        bool truncated;
        std::size_t kept;
    };
    // Values count 32 + 2 × their length in bytes: a row of N < 10 takes 68, of N < 100 70. A row is
    // kept while those before it fit: 9 × 68 + 2 × 70 = 752 of 760, so the twelfth too.
    const Case cases[] = {
        {"no limit", -1, 0, false, 200000},
        {"rows", 5, qint64(1) << 30, true, 6},
        {"rows exactly", 200000, qint64(1) << 30, false, 200000},
        {"bytes", 1000000, 760, true, 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PgCommand big{"SELECT N, 'x' AS X FROM generate_series(1, 200000) AS N", {}, {}, false, false};
        big.maxRows = k.maxRows;
        big.maxBytes = k.maxBytes;
        const std::vector<PgOutcome> got = db::RunPgPipeline(db_, {big, {"SELECT 8", {}, {}, false, false}});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0].ran);
        EXPECT_FALSE(got[0].error.isValid());
        EXPECT_EQ(got[0].truncated, k.truncated);
        ASSERT_EQ(got[0].rows.size(), k.kept);
        EXPECT_EQ(got[0].rows.back().at(0).toInt(), int(k.kept));
        EXPECT_EQ(got[0].names, (QStringList{"n", "x"}));
        ASSERT_TRUE(got[1].ran);
        EXPECT_EQ(got[1].rows.at(0).at(0).toInt(), 8);
    }
}

TEST_F(PgPipelineTest, ATransactionLeftOpenStaysOpenAndAClosedConnectionAnswersNothing) {
    const std::vector<PgOutcome> open =
        db::RunPgPipeline(db_, {{"START TRANSACTION READ ONLY", {}, {}, false}, {"SELECT 1", {}, {}, false}});
    ASSERT_EQ(open.size(), 2u);
    EXPECT_TRUE(open[1].ran && !open[1].error.isValid());
    // The next pipeline runs in it: a write is refused there.
    const std::vector<PgOutcome> write =
        db::RunPgPipeline(db_, {{"CREATE TABLE U (A INTEGER)", {}, {}, false}, {"ROLLBACK", {}, {}, false}});
    ASSERT_EQ(write.size(), 2u);
    EXPECT_EQ(write[0].error.nativeErrorCode(), QLatin1String("25006"));
    EXPECT_EQ(idleInTransaction(), 0);
    db_.close();
    EXPECT_TRUE(db::RunPgPipeline(db_, {{"SELECT 1", {}, {}, false}}).empty());
}

} // namespace
