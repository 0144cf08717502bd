// The demo database on SQLite and PostgreSQL: counts, consistency, the report's queries, users.
#include "db/zetlinastatements.h"
#include "tests/db/db_test_support.h"

#include "db/schema.h"
#include "db/users.h"

#include <QImage>
#include <QSet>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>

namespace {

// Builds a fresh demo database with the real program for each test and driver, then checks what
// was stored. SetUp uses a fixed seed, 40 contracts and a known password, and leaves an open
// connection in db_ that the tests read through scalar() or queries of their own. For the report's
// queries, expectRow compares each fetched row with a list of expected fields and hands the values
// to expectKind. The suite runs once for SQLite and once for PostgreSQL, where it skips without a
// test server.
constexpr int kContracts = 40;

class DemoDatabaseTest : public ::testing::TestWithParam<const char*> {
protected:
    // After a skip or a failed ASSERT here GoogleTest leaves out the test body but still calls
    // TearDown, so db_ may be an unopened, invalid handle there.
    void SetUp() override {
        target_ = std::make_unique<dbtest::Target>(GetParam());
        if (!target_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
        const auto r = dbtest::runDemo({"--employees", QString::number(kContracts), "--seed", "11",
                                        "--password", "s3creta", target_->target()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        db_ = target_->open();
    }
    void TearDown() override {
        // The handle must go first, because the Target destructor removes the named connection.
        // Queries local to the test body are already gone by now.
        db_ = QSqlDatabase();
        target_.reset();
    }

    // A failed statement is recorded but does not stop the test. It yields an invalid QVariant,
    // which toInt() reads as 0, so in checks that expect 0 it is the EXPECT below that tells an
    // error from a true zero.
    QVariant scalar(const QString& sql) {
        QSqlQuery q(db_);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << "\n" << sql.toStdString();
        return q.next() ? q.value(0) : QVariant();
    }

    std::unique_ptr<dbtest::Target> target_;
    QSqlDatabase db_;
};

TEST_P(DemoDatabaseTest, HoldsTheRequestedContractsAndTheVariedCases) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM NM_CONTR").toInt(), kContracts);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM NM_PRDEF").toInt(), kContracts);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_EMPRE").toInt(), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_EMPRE WHERE COD_EMPR = 1").toInt(), 1);
    // The inner query gives one row per employee with exactly two contracts. If there are 3 of
    // them, the 40 contracts belong to 37 people, and BI_EMPLE must hold 37 rows. An employee with
    // three contracts would break that sum, so the later check rules this out too.
    const int twoContracts = scalar("SELECT COUNT(*) FROM (SELECT COD_EMPR, COD_EMPL FROM NM_CONTR "
                                    "GROUP BY COD_EMPR, COD_EMPL HAVING COUNT(*) = 2) X")
                                 .toInt();
    EXPECT_GE(twoContracts, 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM BI_EMPLE").toInt(), kContracts - twoContracts);
    for (const char* detail : {"NM_PRVEC", "NM_BASES", "NM_PRPAN"}) {
        // Counts the contracts with no row at all in the detail table. The result must lie
        // strictly between 0 and 40, so that both filled and empty lists occur.
        const QString sql = QString("SELECT COUNT(*) FROM NM_CONTR C WHERE NOT EXISTS (SELECT 1 FROM %1 D "
                                    "WHERE D.COD_EMPR = C.COD_EMPR AND D.COD_EMPL = C.COD_EMPL "
                                    "AND D.NRO_CONT = C.NRO_CONT)")
                                .arg(detail);
        const int without = scalar(sql).toInt();
        EXPECT_GT(without, 0) << detail;
        EXPECT_LT(without, kContracts) << detail;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_PROGR WHERE COD_PROG IN ('VZetlina', 'VNmTprot')").toInt(), 2);
    // Names carry their accents through both drivers.
    EXPECT_GT(
        scalar("SELECT COUNT(*) FROM NM_CONCE WHERE NOM_CONC LIKE 'CESANT%AS' OR NOM_CONC LIKE 'CESANTÍAS%'")
            .toInt(),
        0);
    // Equality has no wildcard to hide a damaged letter: the accented Í must be stored and sent as
    // the same character. The lower-case names work because neither database regards case in
    // unquoted names.
    EXPECT_GT(scalar("SELECT COUNT(*) FROM gn_divip WHERE nom_mpio = 'MEDELLÍN'").toInt(), 0);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM gn_paise WHERE cod_pais > 0").toInt(), 2);
}

TEST_P(DemoDatabaseTest, PostgresPlansWithStatisticsOfTheLoadedRows) {
    if (std::string(GetParam()) != "postgres")
        GTEST_SKIP() << "SQLite planifica sin estadísticas";
    // Creating the indexes counts the rows, but the columns' statistics come only from ANALYZE.
    for (const char* table : {"nm_contr", "nm_bases", "nm_prvec", "nm_prpan", "bi_emple"}) {
        // pg_stats has one row per analysed column and none for a table without statistics. The
        // table name is compared as text here, so it must be in lower case, the form in which
        // PostgreSQL stores unquoted names.
        const QVariant columns =
            scalar(QString("SELECT COUNT(*) FROM pg_stats WHERE tablename = '%1'").arg(table));
        EXPECT_GT(columns.toInt(), 0) << table;
    }
}

TEST_P(DemoDatabaseTest, EveryRowHasItsParents) {
    // All three key columns are compared. With COD_EMPL and NRO_CONT alone, a row of one company
    // could pass on the contract of another.
    const QString orphanContracts =
        "SELECT COUNT(*) FROM %1 D WHERE NOT EXISTS (SELECT 1 FROM NM_CONTR C WHERE C.COD_EMPR = D.COD_EMPR "
        "AND C.COD_EMPL = D.COD_EMPL AND C.NRO_CONT = D.NRO_CONT)";
    for (const char* t : {"NM_PRDEF", "NM_PRVEC", "NM_PRPAN", "NM_BASES", "NM_PRENO"})
        EXPECT_EQ(scalar(orphanContracts.arg(t)).toInt(), 0) << t;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM NM_PRDEF P WHERE NOT EXISTS (SELECT 1 FROM BI_EMPLE E "
                     "WHERE E.COD_EMPR = P.COD_EMPR AND E.COD_EMPL = P.COD_EMPL)")
                  .toInt(),
              0);
    // The OR counts a contract that lacks either parent, and counts it once if it lacks both.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM NM_CONTR C WHERE NOT EXISTS (SELECT 1 FROM NM_TNOMI T "
                     "WHERE T.COD_EMPR = C.COD_EMPR AND T.COD_TNOM = C.COD_TNOM) OR NOT EXISTS "
                     "(SELECT 1 FROM NM_GPROT G WHERE G.COD_EMPR = C.COD_EMPR AND G.COD_GPRO = C.COD_GPRO)")
                  .toInt(),
              0);
    // Each company's default base concept is one of its concepts, and bases use it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM NM_PARCO P, NM_CONCE C WHERE C.COD_EMPR = P.COD_EMPR "
                     "AND C.COD_CONC = P.COD_CESD")
                  .toInt(),
              3);
    // The report finds bases by FEC_LIQU = FEC_DEJA of the contract, so a base with another date
    // would exist in the table but never be listed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM NM_BASES B, NM_PRDEF P WHERE B.COD_EMPR = P.COD_EMPR "
                     "AND B.COD_EMPL = P.COD_EMPL AND B.NRO_CONT = P.NRO_CONT AND B.FEC_LIQU <> P.FEC_DEJA")
                  .toInt(),
              0);
    // The record-number counter is not below the numbers in the table.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_CORMT K WHERE K.NOM_TABL = 'NM_BASES' AND K.RMT_MAXI < "
                     "(SELECT MAX(RMT_BASE) FROM NM_BASES B WHERE B.COD_EMPR = K.COD_EMPR)")
                  .toInt(),
              0);
    // The check above would also pass on an empty GN_CORMT, so its rows are counted separately.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_CORMT").toInt(), 3);
}

// What a value must be to read back as the field type of its column.
enum class Kind { SmallInt, Float, Text, DateTime };

// Looks first at the type the driver gave the value and then, where the kind has one, at its range
// or precision. The field name serves only to label failures.
void expectKind(const QVariant& v, Kind kind, const QString& field) {
    const int id = v.metaType().id();
    switch (kind) {
    case Kind::SmallInt: {
        // Qt returns SQLite integers as 64-bit values and PostgreSQL's int2 and int4 as int, so
        // both types pass and the 16-bit range is checked on the value itself.
        EXPECT_TRUE(id == QMetaType::Int || id == QMetaType::LongLong)
            << field.toStdString() << " " << v.typeName();
        EXPECT_TRUE(v.toLongLong() >= -32768 && v.toLongLong() <= 32767) << field.toStdString();
        break;
    }
    case Kind::Float:
        // Even a whole amount such as 1500 must arrive as a double. Scaled by 100 it has to be
        // within 0.000001 of a whole number, because doubles seldom hold decimals exactly: 1234.56
        // passes, while 1234.567 becomes 123456.7, is off by 0.3 and fails.
        EXPECT_EQ(id, QMetaType::Double) << field.toStdString() << " " << v.typeName();
        // Amounts carry at most two decimals.
        EXPECT_NEAR(v.toDouble() * 100, std::round(v.toDouble() * 100), 1e-6) << field.toStdString();
        break;
    case Kind::Text:
        EXPECT_EQ(id, QMetaType::QString) << field.toStdString() << " " << v.typeName();
        break;
    case Kind::DateTime:
        // SQLite has no date type of its own, so the variant's type is not compared; the value
        // only has to convert to a valid date-time.
        EXPECT_TRUE(czdb::dateTimeFromDb(v).isValid())
            << field.toStdString() << " " << v.toString().toStdString();
        break;
    }
}

// One expected column of a query. The name is written in upper case to match what expectRow
// compares, and a size of 0 means that no length is checked.
struct FieldSpec {
    const char* name;
    Kind kind;
    int size; // of fixed texts, checked where the driver reports it
};

// Checks the row on which q stands, so next() must have succeeded before the call. Fields are
// matched by position, which makes the order of the list part of the check.
void expectRow(const QSqlQuery& q, const std::vector<FieldSpec>& fields, bool postgres) {
    const QSqlRecord rec = q.record();
    // With a different number of columns the loop could read past the record, so the check stops
    // here. ASSERT leaves only this function; the caller goes on with its next row.
    ASSERT_EQ(rec.count(), static_cast<int>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int idx = static_cast<int>(i);
        // PostgreSQL reports unquoted names in lower case, such as cod_empr, so the name is raised
        // before the comparison.
        EXPECT_EQ(rec.fieldName(idx).toUpper(), QString(fields[i].name));
        expectKind(q.value(idx), fields[i].kind, fields[i].name);
        // The field metadata tells the type too, which generic dataset code relies on.
        const int meta = rec.field(idx).metaType().id();
        // Only Int passes for the metadata, although expectKind also accepts a LongLong for the
        // value itself.
        if (fields[i].kind == Kind::SmallInt) {
            EXPECT_EQ(meta, QMetaType::Int) << fields[i].name;
        } else if (fields[i].kind == Kind::Float) {
            EXPECT_EQ(meta, QMetaType::Double) << fields[i].name;
        } else if (fields[i].kind == Kind::DateTime && postgres) {
            EXPECT_EQ(meta, QMetaType::QDateTime) << fields[i].name;
        }
        if (postgres && fields[i].size > 0) {
            EXPECT_EQ(rec.field(idx).length(), fields[i].size) << fields[i].name;
        }
    }
}

// A failed prepare is recorded and the query is returned all the same, so its later exec fails as
// well. CR LF counts as white space in SQL, and the named placeholders let one prepared query
// serve every contract.
QSqlQuery prepare(QSqlDatabase& db, const QStringList& lines) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.prepare(lines.join("\r\n"))) << q.lastError().text().toStdString();
    return q;
}

// Walks the employee statement once and runs five prepared detail queries with the key of each
// contract. Every fetched row goes through expectRow, and one counter per query records how many
// contracts had rows in it.
TEST_P(DemoDatabaseTest, TheReportQueriesReturnTheDocumentedTypes) {
    const bool pg = czdb::dialectOf(db_) == czdb::Dialect::Postgres;
    QSqlQuery employees(db_);
    ASSERT_TRUE(employees.exec(czdb::zetlina::employeeStatement(QStringLiteral("\r\n"))))
        << employees.lastError().text().toStdString();
    const std::vector<FieldSpec> employeeFields{
        {"COD_EMPR", Kind::SmallInt, 0}, {"COD_EMPL", Kind::Float, 0},    {"NRO_CONT", Kind::Text, 12},
        {"NOM_EMPL", Kind::Text, 40},    {"APE_EMPL", Kind::Text, 40},    {"COD_MDEJ", Kind::Text, 5},
        {"FEC_DEJA", Kind::DateTime, 0}, {"FEC_ANTI", Kind::DateTime, 0}, {"FEC_INGR", Kind::DateTime, 0},
        {"SUE_BASI", Kind::Float, 0},    {"NOM_TNOM", Kind::Text, 40},    {"NOM_GPRO", Kind::Text, 40},
        {"COD_CCOS", Kind::SmallInt, 0}, {"COD_CARG", Kind::Text, 6}};

    // Both period queries share this key and differ only in the table and the last column,
    // DIA_PAGD or DIA_TOMD.
    const QStringList detailKey{"  WHERE COD_EMPR = :PCOD_EMPR", "    AND COD_EMPL = :PCOD_EMPL",
                                "    AND NRO_CONT = :PNRO_CONT"};
    QSqlQuery prvec =
        prepare(db_, QStringList{"SELECT SEC_EMPL, FEC_CAU1, FEC_CAU2, DIA_PAGD", "  FROM NM_PRVEC"} +
                         detailKey + QStringList{"  ORDER BY SEC_EMPL, FEC_CAU1"});
    QSqlQuery prpan =
        prepare(db_, QStringList{"SELECT SEC_EMPL, FEC_CAU1, FEC_CAU2, DIA_TOMD", "  FROM NM_PRPAN"} +
                         detailKey + QStringList{"  ORDER BY SEC_EMPL, FEC_CAU1"});
    // Several bases of one concept become one row: 100.00 and 50.00 give 150.00. The alias gives
    // the sum the name that expectRow looks for, and NOM_CONC is grouped too because PostgreSQL
    // rejects a selected column that is neither grouped nor aggregated.
    QSqlQuery bases = prepare(db_, {"SELECT B.COD_CONC, C.NOM_CONC, SUM(B.VAL_BASE) VAL_BASE",
                                    "  FROM NM_BASES B, NM_CONCE C", "  WHERE B.COD_EMPR = C.COD_EMPR",
                                    "    AND B.COD_CONC = C.COD_CONC", "    AND B.COD_EMPR = :PCOD_EMPR",
                                    "    AND B.COD_EMPL = :PCOD_EMPL", "    AND B.NRO_CONT = :PNRO_CONT",
                                    "    AND B.FEC_LIQU = :PFEC_DEJA", "    AND B.CON_LIQU = :PCOD_BASA",
                                    "    AND B.PRO_CESO = 'C'", "  GROUP BY B.COD_CONC, C.NOM_CONC",
                                    "  ORDER BY B.COD_CONC"});
    const QStringList prenoHead{"SELECT P.COD_CONC, C.NOM_CONC, P.VAL_ACUM",
                                "  FROM NM_PRENO P, NM_CONCE C",
                                "  WHERE P.COD_EMPR = C.COD_EMPR",
                                "    AND P.COD_CONC = C.COD_CONC",
                                "    AND P.COD_EMPR = :PCOD_EMPR",
                                "    AND P.COD_EMPL = :PCOD_EMPL",
                                "    AND P.NRO_CONT = :PNRO_CONT"};
    QSqlQuery earnings =
        prepare(db_, prenoHead + QStringList{"    AND C.TIP_CONC = 'I'", "    AND P.TIP_NOMI = 'D'"});
    // :PCOD_EMPR occurs twice in this statement; a single bindValue by name fills both places.
    QSqlQuery deductions = prepare(
        db_, prenoHead + QStringList{"    AND P.COD_CONC IN (SELECT COD_CONC FROM NM_PROTO WHERE COD_EMPR = "
                                     ":PCOD_EMPR AND COD_PROT = :PCOD_PROT)",
                                     "    AND C.TIP_CONC = 'E'", "    AND P.TIP_NOMI = 'D'"});

    const std::vector<FieldSpec> periodFields{{"SEC_EMPL", Kind::SmallInt, 0},
                                              {"FEC_CAU1", Kind::DateTime, 0},
                                              {"FEC_CAU2", Kind::DateTime, 0},
                                              {"DIA_PAGD", Kind::Float, 0}};
    std::vector<FieldSpec> seniorityFields = periodFields;
    // Position 3 is the last column; the copy keeps its Float kind and changes only the name.
    seniorityFields[3].name = "DIA_TOMD";
    const std::vector<FieldSpec> baseFields{
        {"COD_CONC", Kind::SmallInt, 0}, {"NOM_CONC", Kind::Text, 40}, {"VAL_BASE", Kind::Float, 0}};
    const std::vector<FieldSpec> amountFields{
        {"COD_CONC", Kind::SmallInt, 0}, {"NOM_CONC", Kind::Text, 40}, {"VAL_ACUM", Kind::Float, 0}};

    // Holds each company's COD_CESD for :PCOD_BASA below. It is read in full beforehand, and the
    // inner block ends that query before the main loop starts.
    std::map<int, int> baseConcept;
    {
        QSqlQuery q(db_);
        ASSERT_TRUE(q.exec("SELECT COD_EMPR, COD_CESD FROM NM_PARCO"));
        while (q.next())
            baseConcept[q.value(0).toInt()] = q.value(1).toInt();
    }
    int rows = 0;
    int withPeriods = 0, withSeniority = 0, withBases = 0, withEarnings = 0, withDeductions = 0;
    // The deductions query may return only these concept codes when :PCOD_PROT is 1.
    const QSet<int> legalDeductions{50, 51, 52, 53};
    while (employees.next()) {
        ++rows;
        expectRow(employees, employeeFields, pg);
        const QVariant company = employees.value(0), employee = employees.value(1),
                       contract = employees.value(2);
        // A prepared query keeps its bound values from one exec to the next, so the whole key is
        // replaced for each contract.
        auto bindKey = [&](QSqlQuery& q) {
            q.bindValue(":PCOD_EMPR", company);
            q.bindValue(":PCOD_EMPL", employee);
            q.bindValue(":PNRO_CONT", contract);
        };
        // Returns the number of rows, not of failures. Callers add the result of "> 0", so a
        // contract with four periods raises its counter by 1 and one with none by 0.
        auto run = [&](QSqlQuery& q, const std::vector<FieldSpec>& fields) {
            EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
            int n = 0;
            while (q.next()) {
                ++n;
                expectRow(q, fields, pg);
            }
            return n;
        };
        bindKey(prvec);
        withPeriods += run(prvec, periodFields) > 0;
        bindKey(prpan);
        withSeniority += run(prpan, seniorityFields) > 0;
        bindKey(bases);
        // Column 6 is FEC_DEJA. It is bound just as the driver returned it, with no conversion
        // that could change its form before it is compared with FEC_LIQU.
        bases.bindValue(":PFEC_DEJA", employees.value(6));
        bases.bindValue(":PCOD_BASA", baseConcept[company.toInt()]);
        withBases += run(bases, baseFields) > 0;
        bindKey(earnings);
        withEarnings += run(earnings, amountFields) > 0;
        bindKey(deductions);
        deductions.bindValue(":PCOD_PROT", 1);
        // This query has its own loop instead of run() because the concept code of each row is
        // checked as well.
        ASSERT_TRUE(deductions.exec()) << deductions.lastError().text().toStdString();
        bool any = false;
        while (deductions.next()) {
            any = true;
            expectRow(deductions, amountFields, pg);
            EXPECT_TRUE(legalDeductions.contains(deductions.value(0).toInt())) << deductions.value(0).toInt();
        }
        withDeductions += any;
    }
    EXPECT_EQ(rows, kContracts);
    // Every list has rows for most contracts, and some contracts lack periods or bases.
    EXPECT_EQ(withEarnings, kContracts);
    EXPECT_EQ(withDeductions, kContracts);
    // 40 / 2 is 20, so between 21 and 39 contracts must have periods; the same bounds hold for the
    // bases.
    EXPECT_GT(withPeriods, kContracts / 2);
    EXPECT_LT(withPeriods, kContracts);
    EXPECT_GT(withBases, kContracts / 2);
    EXPECT_LT(withBases, kContracts);
    EXPECT_GT(withSeniority, 0);
}

TEST_P(DemoDatabaseTest, PasswordsAreArgon2idHashesThatVerify) {
    QSqlQuery q(db_);
    ASSERT_TRUE(q.exec("SELECT COD_USUA, CLA_USUA FROM GN_USUAR ORDER BY COD_USUA"));
    QStringList users;
    while (q.next()) {
        users << q.value(0).toString();
        const QString hash = q.value(1).toString();
        EXPECT_TRUE(hash.startsWith("$argon2id$")) << hash.toStdString();
        EXPECT_FALSE(hash.contains("s3creta"));
    }
    EXPECT_EQ(users, (QStringList{"consulta", "demo"}));
    EXPECT_TRUE(czdb::verifyPassword(db_, "demo", "s3creta"));
    // User names are matched without regard to case but passwords are not: DEMO is accepted, while
    // S3CRETA is refused further down.
    EXPECT_TRUE(czdb::verifyPassword(db_, "DEMO", "s3creta"));
    EXPECT_TRUE(czdb::verifyPassword(db_, "consulta", "s3creta"));
    EXPECT_FALSE(czdb::verifyPassword(db_, "demo", "demo"));
    EXPECT_FALSE(czdb::verifyPassword(db_, "demo", "S3CRETA"));
    // An unknown user is an ordinary refusal and, at the end, an empty company list.
    EXPECT_FALSE(czdb::verifyPassword(db_, "nadie", "s3creta"));
    EXPECT_EQ(czdb::grantedCompanies(db_, "demo"), (QList<int>{1, 2, 3}));
    EXPECT_EQ(czdb::grantedCompanies(db_, "consulta"), (QList<int>{2}));
    EXPECT_FALSE(czdb::isGranted(db_, "consulta", 1));
    EXPECT_TRUE(czdb::grantedCompanies(db_, "nadie").isEmpty());
}

TEST_P(DemoDatabaseTest, EachCompanyHasItsOwnLogo) {
    QSqlQuery q(db_);
    ASSERT_TRUE(q.exec("SELECT COD_EMPR, NOM_EMPR, BMP_REPO FROM GN_EMPRE ORDER BY COD_EMPR"));
    QSet<QByteArray> logos;
    while (q.next()) {
        const QByteArray png = q.value(2).toByteArray();
        // P is not a hexadecimal digit, so the escape ends after 89 and the literal is the four
        // bytes with which every PNG file begins.
        EXPECT_TRUE(png.startsWith("\x89PNG")) << q.value(1).toString().toStdString();
        QImage image;
        ASSERT_TRUE(image.loadFromData(png, "PNG"));
        EXPECT_EQ(image.size(), QSize(150, 54));
        // The initials are drawn: the centre row has both background and letter colours.
        QSet<QRgb> colours;
        for (int x = 0; x < image.width(); ++x)
            colours << image.pixel(x, image.height() / 2);
        EXPECT_GE(colours.size(), 2);
        logos << png;
    }
    // Equal byte arrays collapse in a set, so three entries mean that no two companies share a
    // logo.
    EXPECT_EQ(logos.size(), 3);
}

// The text reaches SetUp through GetParam(). Target takes only "sqlite" as a file, and any other
// text as PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Drivers, DemoDatabaseTest, ::testing::Values("sqlite", "postgres"));

} // namespace
