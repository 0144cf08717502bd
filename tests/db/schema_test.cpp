// The schema on both drivers: re-creation, the library's own statements, keys and constraints.
#include "tests/db/db_test_support.h"

#include "db/error.h"
#include "db/schema.h"
#include "db/target.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

class SchemaTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        target_ = std::make_unique<dbtest::Target>(GetParam());
        if (!target_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
        db_ = target_->open();
        czdb::createSchema(db_);
    }
    void TearDown() override {
        db_ = QSqlDatabase();
        target_.reset();
    }

    bool exec(const QString& sql, const QVariantMap& values = {}) {
        QSqlQuery q(db_);
        q.prepare(sql);
        for (auto it = values.begin(); it != values.end(); ++it)
            q.bindValue(it.key(), it.value());
        const bool ok = q.exec();
        lastError_ = q.lastError().text();
        return ok;
    }
    QVariant scalar(const QString& sql) {
        QSqlQuery q(db_);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        return q.next() ? q.value(0) : QVariant();
    }
    QVariant now() const {
        const QDateTime t(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
        return czdb::dialectOf(db_) == czdb::Dialect::Sqlite ? QVariant(czdb::dateTimeText(t)) : QVariant(t);
    }

    std::unique_ptr<dbtest::Target> target_;
    QSqlDatabase db_;
    QString lastError_;
};

TEST_P(SchemaTest, CreatesEveryTableAndRecreatesThemEmpty) {
    for (const czdb::Table& t : czdb::tables())
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t.name).toInt(), 0) << t.name.toStdString();
    ASSERT_TRUE(exec("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                     "VALUES ('u', :T, 'A', 'VZetlina', 'x')",
                     {{":T", now()}}))
        << lastError_.toStdString();
    czdb::createSchema(db_);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_PROGR").toInt(), 0);
    czdb::dropSchema(db_);
    EXPECT_FALSE(exec("SELECT COUNT(*) FROM GN_PROGR"));
}

TEST_P(SchemaTest, ErrorLogRowsAreNumberedByTheDatabase) {
    // The library's insert on every driver but Oracle leaves RMT_ERRO to the database.
    const QString insert = " INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, \n"
                           "                       COD_EMPR, RMT_LOGP, COD_USUA, \n"
                           "                       COD_PROG, FEC_PROC, \n"
                           "                       RMT_THRD, TXT_ERRO  \n"
                           ") \n"
                           " VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, \n"
                           "         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, \n"
                           "         :PST_COD_PROG, :PDT_FEC_PROC, \n"
                           "         :PIN_RMT_THRD, :PST_TXT_ERRO  \n"
                           ") ";
    const QVariantMap row{{":PST_ACT_USUA", "demo"},     {":PDT_ACT_HORA", now()},
                          {":PST_ACT_ESTA", "A"},        {":PSM_COD_EMPR", 1},
                          {":PIN_RMT_LOGP", 77},         {":PST_COD_USUA", "demo"},
                          {":PST_COD_PROG", "VZetlina"}, {":PDT_FEC_PROC", now()},
                          {":PIN_RMT_THRD", 0},          {":PST_TXT_ERRO", "<b>1</b>  Error de prueba"}};
    ASSERT_TRUE(exec(insert, row)) << lastError_.toStdString();
    ASSERT_TRUE(exec(insert, row)) << lastError_.toStdString();
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE WHERE RMT_LOGP = 77").toInt(), 2);
    EXPECT_GT(scalar("SELECT MIN(RMT_ERRO) FROM GN_DLOGE").toInt(), 0);
    // The count statement of the direct channel finds the writer's rows through the fixed texts.
    QSqlQuery count(db_);
    ASSERT_TRUE(
        count.prepare("SELECT COUNT(COD_EMPR) AS CONTEO\nFROM GN_DLOGE\nWHERE COD_EMPR = :PSM_COD_EMPR\n"
                      "  AND RMT_LOGP = :PIN_RMT_LOGP\n  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)\n"
                      "  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)\n  AND RMT_THRD = :PIN_RMT_THRD"));
    count.bindValue(":PSM_COD_EMPR", 1);
    count.bindValue(":PIN_RMT_LOGP", 77);
    count.bindValue(":PST_COD_USUA", "DEMO");
    count.bindValue(":PST_COD_PROG", "VZETLINA");
    count.bindValue(":PIN_RMT_THRD", 0);
    ASSERT_TRUE(count.exec() && count.next()) << count.lastError().text().toStdString();
    EXPECT_EQ(count.value(0).toInt(), 2);
}

TEST_P(SchemaTest, CounterTableTakesTheLibrarysColumnlessInsert) {
    ASSERT_TRUE(exec(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) ",
                     {{":P_COD_EMPR", 1}, {":P_NOM_TABL", "gn_dlogf"}, {":P_RMT_MAXI", 1}}))
        << lastError_.toStdString();
    EXPECT_EQ(scalar("SELECT NOM_TABL FROM GN_CORMT").toString(), "GN_DLOGF");
    // One counter per company and table.
    EXPECT_FALSE(exec(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) ",
                      {{":P_COD_EMPR", 1}, {":P_NOM_TABL", "GN_DLOGF"}, {":P_RMT_MAXI", 2}}));
}

TEST_P(SchemaTest, ForeignKeysRefuseOrphans) {
    const QVariantMap row{{":T", now()}};
    EXPECT_FALSE(
        exec("INSERT INTO NM_PRDEF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NRO_CONT, COD_MDEJ, "
             "FEC_DEJA) VALUES ('u', :T, 'A', 1, 123, 'C2020-000001', 'RENUN', :T)",
             row));
    EXPECT_FALSE(
        exec("INSERT INTO BI_EMPLE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL) "
             "VALUES ('u', :T, 'A', 9, 123, 'José', 'Peña')",
             row));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM BI_EMPLE").toInt(), 0);
}

TEST_P(SchemaTest, DateTimesKeepTheirMilliseconds) {
    ASSERT_TRUE(exec("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                     "VALUES ('u', :T, 'A', 'VZetlina', 'x')",
                     {{":T", now()}}))
        << lastError_.toStdString();
    EXPECT_EQ(czdb::dateTimeFromDb(scalar("SELECT ACT_HORA FROM GN_PROGR")),
              QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10)));
    // Stored as comparable text on SQLite: ordering and equality follow the time.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_PROGR WHERE ACT_HORA > '2024-05-06 07:08:09.009'").toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SchemaTest, ::testing::Values("sqlite", "postgres"));

// Tables with their columns, and the names of keys, constraints and indexes, out of DDL text.
QStringList outline(const QStringList& statements) {
    QStringList out;
    const QRegularExpression name("\\b((?:PK|FK)_[A-Z_]+(?:_\\d+)?|[A-Z]+_[A-Z]+_[A-Z]+)\\b");
    for (const QString& sql : statements) {
        if (sql.startsWith("CREATE TABLE"))
            for (const QString& line : sql.split('\n').mid(1))
                if (!line.trimmed().startsWith("CONSTRAINT") && line.trimmed() != ")")
                    out << sql.section(' ', 2, 2) + "." + line.trimmed().section(' ', 0, 0);
        for (auto it = name.globalMatch(sql); it.hasNext();)
            out << it.next().captured(1);
    }
    out.sort();
    out.removeDuplicates();
    return out;
}

TEST(SchemaDdlTest, BothDialectsDescribeTheSameTablesColumnsAndConstraints) {
    const QStringList lite = czdb::createStatements(czdb::Dialect::Sqlite);
    const QStringList pg = czdb::createStatements(czdb::Dialect::Postgres);
    EXPECT_EQ(outline(lite), outline(pg));
    EXPECT_TRUE(outline(pg).contains("FK_NM_PRDEF_1"));
    EXPECT_TRUE(outline(pg).contains("NM_BASES_LIQU"));
    EXPECT_TRUE(outline(lite).contains("NM_PRDEF.FEC_DEJA"));
    EXPECT_TRUE(outline(lite).contains("GN_DLOGE.RMT_ERRO"));
    EXPECT_TRUE(outline(lite).contains("FK_GN_USEMP_2"));
    EXPECT_TRUE(pg.join('\n').contains("NRO_CONT CHAR(12) NOT NULL"));
    EXPECT_TRUE(pg.join('\n').contains("FEC_DEJA TIMESTAMP(3) NOT NULL"));
    EXPECT_TRUE(lite.join('\n').contains("BMP_REPO BLOB"));
}

TEST(TargetTest, ReadsTargetsWithTheClientLibrarysRules) {
    const auto destino = czdb::TargetSpec::parse("postgresql://ana:cl%40ve@db.example:6543/nomina");
    EXPECT_TRUE(destino.postgres);
    EXPECT_EQ(destino.target.Value("user"), "ana");
    EXPECT_EQ(destino.target.Value("password"), "cl@ve");
    EXPECT_EQ(destino.target.Value("host"), "db.example");
    EXPECT_EQ(destino.target.Value("port"), "6543");
    EXPECT_EQ(destino.target.Value("dbname"), "nomina");
    EXPECT_EQ(destino.display, "postgresql://ana:****@db.example:6543/nomina");
    EXPECT_FALSE(czdb::TargetSpec::parse("/tmp/x.sqlite").postgres);
    EXPECT_EQ(czdb::TargetSpec::parse("/tmp/x.sqlite").path, "/tmp/x.sqlite");
    // What the client library accepts is accepted: no user, no database, query options.
    for (const char* good : {"postgresql://h/d", "postgresql://u@h/d?sslmode=require", "postgres://u@h"})
        EXPECT_TRUE(czdb::TargetSpec::parse(good).postgres) << good;
    for (const char* bad : {"postgresql://u@h/d?sslmod=require", "postgresql://u@[::1/d", "host=h dbnme=d",
                            "postgresql://u:s3creto@h/d?x=%zz", ""}) {
        try {
            czdb::TargetSpec::parse(bad);
            ADD_FAILURE() << "aceptado: " << bad;
        } catch (const czdb::DbError& e) {
            EXPECT_FALSE(e.message().contains("s3creto")) << e.what();
        }
    }
}

TEST(TargetTest, UnreachableDatabaseRaisesASpanishError) {
    try {
        czdb::openTarget("postgresql://postgres@127.0.0.1:1/nada", "unreachable");
        FAIL() << "se abrió una base inexistente";
    } catch (const czdb::DbError& e) {
        EXPECT_TRUE(e.message().startsWith("No se pudo abrir la base de datos")) << e.what();
    }
    EXPECT_FALSE(QSqlDatabase::contains("unreachable"));
}

} // namespace
