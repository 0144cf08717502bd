// Determinism of the demo data and replacement of an existing target.
#include "tests/db/db_test_support.h"

#include "db/random.h"

#include <QFile>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Checks that equal seeds and contract counts give equal data, whichever driver is used and
// whatever the target held before, and that czdb::Random keeps its sequence and ranges. generate()
// runs the program on a target, dumps all tables as text and closes the connection, so that runs
// compare as plain string lists. It drops its own handle before close(), and leaves no connection
// open that could hinder a later run from replacing the same target. The other tests run the
// program directly or draw from a Random of their own.
QStringList generate(dbtest::Target& target, const QString& seed, int contracts = 60) {
    const auto r =
        dbtest::runDemo({"--employees", QString::number(contracts), "--seed", seed, target.target()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QSqlDatabase db = target.open();
    QStringList dump = dbtest::dumpTables(db);
    db = QSqlDatabase();
    target.close();
    return dump;
}

TEST(DemoGeneratorTest, SameSeedSameSqliteDataAndOtherSeedOtherData) {
    dbtest::Target a("sqlite"), b("sqlite"), c("sqlite");
    const QStringList first = generate(a, "42");
    const QStringList second = generate(b, "42");
    const QStringList other = generate(c, "43");
    // Two empty dumps would be equal as well, so the size is checked first.
    ASSERT_GT(first.size(), 500);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
}

TEST(DemoGeneratorTest, PostgresRerunReplacesTheTablesWithTheSameDataAsSqlite) {
    dbtest::Target pg("postgres");
    if (!pg.available())
        GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
    dbtest::Target lite("sqlite");
    // Both the seed and the number of contracts differ from the next run, so any row left behind
    // would show up in the comparison with SQLite.
    const QStringList other = generate(pg, "5", 30);
    // The second run drops what the first wrote: the same seed as SQLite gives the same rows.
    const QStringList onPostgres = generate(pg, "42");
    const QStringList onSqlite = generate(lite, "42");
    ASSERT_GT(onPostgres.size(), 500);
    EXPECT_EQ(onPostgres, onSqlite);
    EXPECT_NE(onPostgres, other);
}

TEST(DemoGeneratorTest, AnExistingSqliteFileIsReplaced) {
    cztest::ScratchDir dir;
    const QString path = dir.file("demo.sqlite");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // An SQLite file must begin with a fixed header. This text cannot be opened as a database
        // and updated, so the run succeeds only if the file is replaced.
        f.write("esto no es una base de datos");
    }
    const auto r = dbtest::runDemo({"--employees", "5", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("5 contratos")) << r.out.toStdString();
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "replaced");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM NM_PRDEF") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 5);
    // A query keeps its connection in use. It is cleared before the close, and the handle after
    // it, because removeDatabase expects no user of the name to be left.
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("replaced");
    // No temporary file is left next to it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"demo.sqlite"});
}

TEST(DemoGeneratorTest, SingleContractAndLargestSeedWork) {
    dbtest::Target t("sqlite");
    // This seed is 2^64 - 1, the largest unsigned 64-bit value.
    const auto r = dbtest::runDemo({"--employees", "1", "--seed", "18446744073709551615", t.target()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // db and q are declared after t, so they are destroyed before its destructor removes the
    // connection.
    QSqlDatabase db = t.open();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT COUNT(*), MIN(COD_EMPR) FROM NM_PRDEF") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toInt(), 1);
}

TEST(RandomTest, FollowsTheSplitmix64ReferenceSequence) {
    // First outputs of splitmix64 from seed 0, as published with the algorithm.
    czdb::Random r(0);
    EXPECT_EQ(r.next(), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(r.next(), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(r.next(), 0x06c45d188009454fULL);
}

TEST(RandomTest, DistributionsStayInRangeAndPickExactly) {
    czdb::Random r(7);
    bool sawLo = false, sawHi = false;
    // Both ends belong to the range, so seven values are possible and 2000 draws are ample to meet
    // -3 and 3. unit() may return 0 but must stay below 1. The fixed seed makes the result
    // repeatable.
    for (int i = 0; i < 2000; ++i) {
        const auto v = r.between(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        sawLo |= v == -3;
        sawHi |= v == 3;
        const double u = r.unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    EXPECT_TRUE(sawLo && sawHi);
    // The whole int64 range: its span of 2^64 must not wrap to 0, which would pin every draw to lo.
    const auto lowest = std::numeric_limits<std::int64_t>::min();
    const auto highest = std::numeric_limits<std::int64_t>::max();
    bool sawNegative = false, sawPositive = false;
    for (int i = 0; i < 64; ++i) {
        const auto v = r.between(lowest, highest);
        // The lowest value is itself negative, so draws stuck there would look like a success if
        // they were counted.
        sawNegative |= v < 0 && v != lowest;
        sawPositive |= v > 0;
    }
    EXPECT_TRUE(sawNegative && sawPositive);
    for (int k : {0, 1, 7, 20}) {
        // pick gives flags, of which exactly k must be true; 0 and 20 are the ends, where none or
        // all are chosen.
        const auto chosen = r.pick(20, k);
        EXPECT_EQ(std::count(chosen.begin(), chosen.end(), true), k);
    }
}

} // namespace
