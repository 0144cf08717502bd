// Schema migrations on real SQLite files and PostgreSQL databases: upgrading a version-1 database and
// one without the version table, refusals, concurrent upgrades, and the check of tables and rights.
#include "tests/db/db_test_support.h"

#include "db/demodata.h"
#include "db/error.h"
#include "db/migrations.h"
#include "db/roles.h"
#include "db/schema.h"
#include "db/target.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace {

// One fixed time stands in for audit stamps, session dates and APLICADA, so the rows do not depend
// on the clock.
const QString kWhen = QStringLiteral("2024-06-28 08:00:00.000");

// The parameter is the driver name passed to dbtest::Target. Each test body runs once per driver,
// and postgres_ picks the expectations that differ between the two engines.
class MigrationTest : public ::testing::TestWithParam<const char*> {
protected:
    // GTEST_SKIP returns from here before db_ is opened. The test body is then not run, but
    // TearDown still is, so it has to cope with an empty name_ and an unopened db_.
    void SetUp() override {
        target_ = std::make_unique<dbtest::Target>(GetParam());
        if (!target_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
        postgres_ = QString(GetParam()) == QLatin1String("postgres");
        if (postgres_) {
            // This branch leaves name_ empty, which tells TearDown that there is no connection of
            // this fixture's own to remove.
            db_ = target_->open();
        } else {
            // A plain connection: openTarget would put the file in WAL mode, which migration 2 must do.
            name_ = QStringLiteral("migration-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            // The name carries a UUID because addDatabase replaces an existing connection that has
            // the same name.
            db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
            db_.setDatabaseName(target_->target());
            ASSERT_TRUE(db_.open());
            // SQLite keeps this setting per connection, not in the file, so it is set after each
            // open. On a default build foreign keys are otherwise not enforced.
            must("PRAGMA foreign_keys = ON");
        }
    }
    void TearDown() override {
        // The handle has to go before removeDatabase, since Qt expects no QSqlDatabase copy to be
        // left when a connection is removed. The target is released last, once this fixture holds
        // no handle on it.
        db_ = QSqlDatabase();
        if (!name_.isEmpty())
            QSqlDatabase::removeDatabase(name_);
        target_.reset();
    }

    // ASSERT_TRUE returns from this helper, not from the test that called it. A failed statement
    // marks the test as failed, yet the lines after the call still run.
    void must(const QString& sql) {
        QSqlQuery q(db_);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    // Gives the first column of the first row. With no row, or after a failed query, the result is
    // an invalid QVariant, which converts to 0, false or an empty string.
    QVariant scalar(const QString& sql) {
        QSqlQuery q(db_);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return q.next() ? q.value(0) : QVariant();
    }
    // Goes through the schema inspection instead of an engine catalog, so the same call serves
    // both drivers.
    bool tableExists(const QString& name) { return czdb::inspectSchema(db_).presentTables.contains(name); }
    // The rows an earlier release's installation would hold: a country, a company, a user and its grant.
    void addRows() {
        // The four rows refer to one another by value: the company's PAI_EMPR is country 170, and
        // the grant names user 'ana' and company 1. Referenced rows go in first, so the order also
        // holds with foreign keys enforced.
        must(QStringLiteral(
                 "INSERT INTO gn_paise (cod_pais, nom_pais, abr_pais, ind_pais, cod_mone, act_usua, "
                 "act_hora, act_esta) VALUES (170, 'Colombia', 'CO', 57, 1, 'T', '%1', 'A')")
                 .arg(kWhen));
        must(QStringLiteral(
                 "INSERT INTO GN_EMPRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, NOM_EMPR, NIT_EMPR, "
                 "PAI_EMPR) VALUES ('T', '%1', 'A', 1, 'Arventa', '900', 170)")
                 .arg(kWhen));
        must(QStringLiteral(
                 "INSERT INTO GN_USUAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, NOM_USUA, CLA_USUA, "
                 "TIP_USUA) VALUES ('T', '%1', 'A', 'ana', 'Ana', 'x', 'U')")
                 .arg(kWhen));
        must(QStringLiteral("INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) VALUES "
                            "('T', '%1', 'A', 'ana', 1)")
                 .arg(kWhen));
    }
    // The tables of version 1 made the way a release without the version table made them.
    void createUnversioned(int version) {
        const czdb::Dialect d = czdb::dialectOf(db_);
        // The statements run directly instead of through upgradeSchema, so no version gets
        // recorded. With version 2 the loop runs the statements of 1 and then those of 2 on top;
        // with version 1 it stops after the first set.
        for (int v = 1; v <= version; ++v)
            for (const QString& sql : czdb::createStatements(d, v))
                must(sql);
    }
    // What a finished upgrade must leave: the rows, the sessions table, the recorded versions and the
    // rest of migration 2 (WAL; PostgreSQL roles with their documented rights).
    void expectCurrent() {
        // Reads back what addRows inserted, so a caller must have run addRows on this database
        // first. A migration that rebuilt a table without copying its rows would fail here.
        EXPECT_EQ(scalar(QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1")).toString(),
                  QStringLiteral("Arventa"));
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_USEMP")).toInt(), 1);
        // The insert shows that GN_SESIO exists and accepts a row for 'ana'. The token hash is 64
        // times the letter a, and both dates are kWhen.
        must(QStringLiteral(
                 "INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, FEC_CREA, FEC_EXPI) VALUES ('%1', 'ana', "
                 "'%2', '%2')")
                 .arg(QString(64, QLatin1Char('a')), kWhen));
        EXPECT_EQ(czdb::schemaVersion(db_), 2);
        // Counts just the rows with a time and a non-empty description. A database that recorded
        // version 2 but skipped version 1 would pass the check above and give 1 here.
        EXPECT_EQ(
            scalar(QStringLiteral("SELECT COUNT(*) FROM CZ_VERSION_ESQUEMA WHERE APLICADA IS NOT NULL AND "
                                  "DESCRIPCION <> ''"))
                .toInt(),
            2);
        const czdb::SchemaStatus status = czdb::checkSchema(db_);
        EXPECT_TRUE(status.complete()) << czdb::describeSchema(status).toStdString();
        if (postgres_) {
            // The server role reads the rows through its policy and writes a session.
            dbtest::Target* t = target_.get();
            QUrl url(t->target());
            // The same database is opened again under another login; host, port and path stay
            // those of the target.
            url.setUserName(QString::fromLatin1(czdb::kServerRole));
            const QString name = QStringLiteral("migration-server");
            {
                // The inner block ends the life of the query and the handle before removeDatabase
                // is called with their connection name.
                QSqlDatabase server = czdb::openTarget(url.toString(), name);
                QSqlQuery q(server);
                // Row security without a matching policy hides rows instead of raising an error. A
                // successful query is therefore not enough, and the count of 1 is what shows that
                // the policy lets the role through.
                EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")) && q.next())
                    << q.lastError().text().toStdString();
                EXPECT_EQ(q.value(0).toInt(), 1);
                EXPECT_TRUE(q.exec(QStringLiteral("SELECT MAX(VERSION) FROM CZ_VERSION_ESQUEMA")) &&
                            q.next());
                EXPECT_EQ(q.value(0).toInt(), 2);
                // Here the statement itself must fail: the role must lack the DELETE right on
                // users, not just find no rows to delete.
                EXPECT_FALSE(q.exec(QStringLiteral("DELETE FROM GN_USUAR")))
                    << "the server role writes users";
            }
            QSqlDatabase::removeDatabase(name);
        } else {
            EXPECT_EQ(scalar(QStringLiteral("PRAGMA journal_mode")).toString().toLower(),
                      QStringLiteral("wal"));
        }
    }

    std::unique_ptr<dbtest::Target> target_;
    QSqlDatabase db_;
    // Qt connection name of the SQLite case; empty on PostgreSQL and after a skipped SetUp.
    QString name_;
    bool postgres_ = false;
};

// Builds a version 1 database, fills it, and upgrades it twice. The first upgrade must apply
// migration 2 alone, and the second must find nothing to do.
TEST_P(MigrationTest, AVersionOneDatabaseIsUpgradedOnceKeepingItsRows) {
    // Sets the rollback journal explicitly, so that reading "wal" after the upgrade shows a change
    // and not the mode the file started with.
    if (!postgres_)
        must(QStringLiteral("PRAGMA journal_mode = DELETE"));
    // The second argument is the version to stop at. With 1 the database ends up as an older
    // installation would have left it, with its version recorded.
    const std::vector<czdb::AppliedMigration> first = czdb::upgradeSchema(db_, 1);
    // ASSERT instead of EXPECT, because the next line reads element 0 and an empty vector would
    // make that undefined.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].version, 1);
    addRows();
    EXPECT_EQ(czdb::schemaVersion(db_), 1);
    EXPECT_FALSE(tableExists(QStringLiteral("GN_SESIO")));
    // PostgreSQL folds unquoted identifiers to lower case, so the catalog holds NM_CONTR as
    // nm_contr and the literal has to be written that way.
    if (postgres_) {
        // Version 1 had no row policies.
        EXPECT_FALSE(scalar(QStringLiteral("SELECT relrowsecurity FROM pg_class WHERE relname = 'nm_contr'"))
                         .toBool());
    } else {
        EXPECT_EQ(scalar(QStringLiteral("PRAGMA journal_mode")).toString().toLower(),
                  QStringLiteral("delete"));
    }
    // Measured against version 2, the old database lacks exactly one table. The description must
    // give both the version found and the one needed.
    const czdb::SchemaStatus old = czdb::checkSchema(db_);
    EXPECT_FALSE(old.complete());
    EXPECT_EQ(old.missingTables, QStringList{QStringLiteral("GN_SESIO")});
    EXPECT_TRUE(czdb::describeSchema(old).contains(QStringLiteral("versión 1 y se necesita la 2")))
        << czdb::describeSchema(old).toStdString();

    // Without a version argument the upgrade goes to the current one. From version 1 that leaves
    // one step, and recordedOnly is false because its statements really ran.
    const std::vector<czdb::AppliedMigration> applied = czdb::upgradeSchema(db_);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].version, 2);
    EXPECT_FALSE(applied[0].recordedOnly);
    expectCurrent();
    EXPECT_TRUE(czdb::upgradeSchema(db_).empty()) << "a second upgrade must do nothing";
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM CZ_VERSION_ESQUEMA")).toInt(), 2);
}

// Databases made before the version table existed: with the tables of version 1, or with today's
// tables (a build that already had the sessions table).
TEST_P(MigrationTest, ADatabaseWithoutTheVersionTableIsRecordedAsVersionOneThenUpgraded) {
    // With 1, GN_SESIO is still to be made. With 2 it already exists when migration 2 is applied,
    // so the migration has to accept a table that is already there. Both rounds must end in the
    // same state.
    for (int tablesOf : {1, 2}) {
        SCOPED_TRACE(tablesOf);
        // Clears the tables of the previous round, since createUnversioned and addRows would
        // collide with them. In the first round the database is still new.
        czdb::dropSchema(db_);
        createUnversioned(tablesOf);
        addRows();
        // Version 0 stands for "nothing recorded", even though tables and rows are present;
        // versionTable tells this apart from a recorded version.
        const czdb::SchemaStatus found = czdb::inspectSchema(db_);
        EXPECT_FALSE(found.versionTable);
        EXPECT_EQ(found.version, 0);
        EXPECT_TRUE(czdb::describeSchema(found).contains(QStringLiteral("no tiene versión registrada")));
        const std::vector<czdb::AppliedMigration> applied = czdb::upgradeSchema(db_);
        // Two entries come back: version 1 is just written down, because its tables are already
        // there, and version 2 is applied. That holds for both rounds, even when the tables of
        // version 2 exist.
        ASSERT_EQ(applied.size(), 2u);
        EXPECT_EQ(applied[0].version, 1);
        EXPECT_TRUE(applied[0].recordedOnly);
        EXPECT_EQ(applied[1].version, 2);
        EXPECT_FALSE(applied[1].recordedOnly);
        EXPECT_TRUE(scalar(QStringLiteral("SELECT DESCRIPCION FROM CZ_VERSION_ESQUEMA WHERE VERSION = 1"))
                        .toString()
                        .contains(QStringLiteral("tablas existentes")));
        expectCurrent();
    }
}

// An unversioned database may be taken for version 1 only if the tables and columns of that
// version are present. Otherwise the upgrade must throw and leave nothing behind.
TEST_P(MigrationTest, AnUnversionedDatabaseWithoutAllOfVersionOneIsRefusedUntouched) {
    struct Case {
        QString breakIt;
        // The table, or table and column, that the error message has to name.
        QString named;
    };
    // In the first case GN_PROGR is gone, so the table is named. In the second it exists without
    // NOM_PROG, so the message must go down to GN_PROGR.NOM_PROG.
    const std::vector<Case> cases{
        {QStringLiteral("DROP TABLE GN_PROGR"), QStringLiteral("GN_PROGR")},
        // A table of an unknown earlier shape: a column of today's missing.
        {QStringLiteral("DROP TABLE GN_PROGR; CREATE TABLE GN_PROGR (ACT_USUA VARCHAR(8), ACT_HORA "
                        "VARCHAR(30), ACT_ESTA CHAR(1), COD_PROG CHAR(8))"),
         QStringLiteral("GN_PROGR.NOM_PROG")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        czdb::dropSchema(db_);
        createUnversioned(1);
        // Qt's SQLite driver runs one statement per exec, so the text is cut at "; ". This works
        // as long as no statement contains that sequence itself.
        for (const QString& sql : c.breakIt.split(QStringLiteral("; ")))
            must(sql);
        try {
            czdb::upgradeSchema(db_);
            // Reached when upgradeSchema returns normally; without this line a missing refusal
            // would pass unnoticed.
            ADD_FAILURE() << "a partial schema was upgraded";
        } catch (const czdb::DbError& e) {
            EXPECT_TRUE(e.message().contains(c.named)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("no se puede actualizar")))
                << e.message().toStdString();
        }
        // Neither the version table nor the sessions table may exist after the refusal, which
        // shows that the check comes before any lasting change.
        EXPECT_FALSE(czdb::inspectSchema(db_).versionTable);
        EXPECT_FALSE(tableExists(QStringLiteral("GN_SESIO")));
    }
}

TEST_P(MigrationTest, ANewerSchemaIsNotTouched) {
    czdb::upgradeSchema(db_);
    // Imitates a database from a later release: version 3 is recorded, while the tables are those
    // of version 2.
    must(
        QStringLiteral("INSERT INTO CZ_VERSION_ESQUEMA (VERSION, DESCRIPCION, APLICADA) VALUES (3, 'futura', "
                       "'%1')")
            .arg(kWhen));
    EXPECT_THROW(czdb::upgradeSchema(db_), czdb::DbError);
    const czdb::SchemaStatus s = czdb::inspectSchema(db_);
    // The highest recorded version counts: rows 1, 2 and 3 give 3. The status is then incomplete
    // although no table is missing.
    EXPECT_EQ(s.version, 3);
    EXPECT_FALSE(s.complete());
    EXPECT_TRUE(czdb::describeSchema(s).contains(QStringLiteral("más nueva que la 2")));
}

// Two threads upgrade the same version 1 database. The one that comes second must see the other's
// work and apply nothing, without raising an error.
TEST_P(MigrationTest, TwoUpgradesAtOnceApplyEachMigrationOnce) {
    czdb::upgradeSchema(db_, 1);
    addRows();
    const QString target = target_->target();
    // Holds both threads until each has its connection open, so that the upgrades overlap instead
    // of running one after the other.
    std::latch start(2);
    std::atomic<int> applied{0};
    std::atomic<int> failures{0};
    auto upgrade = [&](int i) {
        // A Qt connection may be used only in the thread that created it, so each thread opens its
        // own under its own name and removes it itself.
        const QString name = QStringLiteral("migration-race-%1").arg(i);
        {
            QSqlDatabase db = czdb::openTarget(target, name);
            start.arrive_and_wait();
            try {
                // Adds the number of migrations this thread applied. One thread should add 1 and
                // the other 0; a total of 2 would mean that migration 2 ran twice.
                applied += static_cast<int>(czdb::upgradeSchema(db).size());
            } catch (const czdb::DbError& e) {
                // The error is caught inside the thread, because an exception that leaves a thread
                // function ends the whole process.
                ++failures;
                ADD_FAILURE() << e.what();
            }
        }
        QSqlDatabase::removeDatabase(name);
    };
    std::thread a(upgrade, 0);
    std::thread b(upgrade, 1);
    // The lambda holds references to the latch, the counters and the target, so both threads must
    // finish before these go out of scope and before the totals are read.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(applied.load(), 1);
    expectCurrent();
}

TEST_P(MigrationTest, CheckNamesMissingTablesAndColumns) {
    czdb::upgradeSchema(db_);
    // The starting point must be complete; otherwise the differences found below could not be put
    // down to the statements that follow.
    ASSERT_TRUE(czdb::checkSchema(db_).complete());
    must(QStringLiteral("DROP TABLE NM_PRENO"));
    must(QStringLiteral("DROP TABLE GN_PROGR"));
    // The table comes back with four columns, so it counts as present but lacks NOM_PROG.
    must(QStringLiteral("CREATE TABLE GN_PROGR (ACT_USUA VARCHAR(8), ACT_HORA VARCHAR(30), ACT_ESTA CHAR(1), "
                        "COD_PROG CHAR(8))"));
    const czdb::SchemaStatus s = czdb::checkSchema(db_);
    EXPECT_FALSE(s.complete());
    // Whole lists are compared, so an extra entry fails as well: GN_PROGR must show up under the
    // columns and not under the tables.
    EXPECT_EQ(s.missingTables, QStringList{QStringLiteral("NM_PRENO")});
    EXPECT_EQ(s.missingColumns, QStringList{QStringLiteral("GN_PROGR.NOM_PROG")});
    const QString text = czdb::describeSchema(s);
    EXPECT_TRUE(text.contains(QStringLiteral("Faltan las tablas: NM_PRENO"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Faltan las columnas: GN_PROGR.NOM_PROG")))
        << text.toStdString();
}

TEST_P(MigrationTest, TheDemoWriterRecordsEveryVersion) {
    czdb::DemoOptions options;
    options.contracts = 3;
    czdb::createDemoDatabase(db_, options);
    const czdb::SchemaStatus s = czdb::checkSchema(db_);
    // Compares with the required version instead of a literal 2, so the check still holds when a
    // migration is added.
    EXPECT_EQ(s.version, czdb::requiredSchemaVersion());
    EXPECT_TRUE(s.complete()) << czdb::describeSchema(s).toStdString();
    EXPECT_TRUE(czdb::upgradeSchema(db_).empty());
}

// The instances are named by position: Drivers/MigrationTest.<test>/0 is SQLite and /1 is
// PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Drivers, MigrationTest, ::testing::Values("sqlite", "postgres"));

// The documented rights of the two roles, and what the check says when one differs.
class RoleRightsCheck : public ::testing::Test {
protected:
    // Bringing the schema up to date also sets up the roles and their rights, which the test then
    // changes one at a time.
    void SetUp() override {
        target_ = std::make_unique<dbtest::Target>("postgres");
        if (!target_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
        db_ = target_->open();
        czdb::upgradeSchema(db_);
    }
    // Lets go of the handle first; the target follows when the fixture object is destroyed.
    void TearDown() override { db_ = QSqlDatabase(); }
    void must(const QString& sql) {
        QSqlQuery q(db_);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    std::unique_ptr<dbtest::Target> target_;
    QSqlDatabase db_;
};

TEST_F(RoleRightsCheck, EveryDifferenceFromTheDocumentedRightsIsReported) {
    // The check must start out empty, since each case below adds one difference and expects to get
    // back to this state.
    ASSERT_TRUE(czdb::checkPostgresRoles(db_).isEmpty())
        << czdb::checkPostgresRoles(db_).join('\n').toStdString();
    // Each case holds a change, the statement that reverses it, and a text the report must
    // contain. Some rights are reported where they take effect: a grant to PUBLIC shows up under
    // czetlina_consulta, and an UPDATE on one column is reported for the table.
    const struct {
        const char* change;
        const char* undo;
        const char* reported;
    } cases[] = {
        {"REVOKE DELETE ON GN_DLOGE FROM czetlina_servidor", "GRANT DELETE ON GN_DLOGE TO czetlina_servidor",
         "Al rol czetlina_servidor le faltan los derechos: DELETE sobre GN_DLOGE"},
        {"REVOKE SELECT ON CZ_VERSION_ESQUEMA FROM czetlina_servidor",
         "GRANT SELECT ON CZ_VERSION_ESQUEMA TO czetlina_servidor",
         "Al rol czetlina_servidor le faltan los derechos: SELECT sobre CZ_VERSION_ESQUEMA"},
        {"GRANT UPDATE ON GN_USUAR TO czetlina_servidor", "REVOKE UPDATE ON GN_USUAR FROM czetlina_servidor",
         "El rol czetlina_servidor tiene derechos que no le corresponden: UPDATE sobre GN_USUAR"},
        {"GRANT UPDATE (NOM_USUA) ON GN_USUAR TO czetlina_servidor",
         "REVOKE UPDATE (NOM_USUA) ON GN_USUAR FROM czetlina_servidor",
         "El rol czetlina_servidor tiene derechos que no le corresponden: UPDATE sobre GN_USUAR"},
        {"REVOKE USAGE ON SCHEMA public FROM czetlina_consulta, PUBLIC",
         "GRANT USAGE ON SCHEMA public TO czetlina_consulta, PUBLIC",
         "El rol czetlina_consulta no puede usar el esquema"},
        {"GRANT SELECT ON GN_USUAR TO PUBLIC", "REVOKE SELECT ON GN_USUAR FROM PUBLIC",
         "El rol czetlina_consulta tiene derechos que no le corresponden: SELECT sobre GN_USUAR"},
        // Ownership passes the owner's grants on: the server's SELECT goes with it and is given back.
        {"ALTER TABLE NM_CONTR OWNER TO czetlina_servidor",
         "ALTER TABLE NM_CONTR OWNER TO CURRENT_USER; GRANT SELECT ON NM_CONTR TO czetlina_servidor",
         "El rol czetlina_servidor tiene privilegios de más: propietario de la tabla nm_contr"},
        {"ALTER TABLE NM_CONTR DISABLE ROW LEVEL SECURITY", "ALTER TABLE NM_CONTR ENABLE ROW LEVEL SECURITY",
         "Faltan la seguridad por filas o sus reglas en las tablas: NM_CONTR"},
        {"DROP POLICY czetlina_consulta_empresas ON NM_BASES",
         "CREATE POLICY czetlina_consulta_empresas ON NM_BASES FOR SELECT TO czetlina_consulta USING "
         "(COD_EMPR = "
         "ANY (czetlina_empresas_concedidas()))",
         "Faltan la seguridad por filas o sus reglas en las tablas: NM_BASES"},
        {"GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO czetlina_consulta",
         "REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM czetlina_consulta",
         "El rol czetlina_consulta puede ejecutar set_config"},
        {"GRANT CREATE ON SCHEMA public TO czetlina_consulta",
         "REVOKE CREATE ON SCHEMA public FROM czetlina_consulta",
         "El rol czetlina_consulta puede crear objetos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        must(QString::fromUtf8(c.change));
        const QStringList problems = czdb::checkPostgresRoles(db_);
        // Looks for the text within the joined report, as one change may cause further messages.
        // Losing ownership of a table, for instance, touches the grants as well.
        EXPECT_TRUE(problems.join('\n').contains(QString::fromUtf8(c.reported)))
            << problems.join('\n').toStdString();
        // A difference in the roles alone, with tables and columns intact, must make the whole
        // schema check incomplete.
        EXPECT_FALSE(czdb::checkSchema(db_).complete());
        must(QString::fromUtf8(c.undo));
        // Confirms that the undo statement restored the documented state, so that a leftover does
        // not show up in the next case.
        EXPECT_TRUE(czdb::checkPostgresRoles(db_).isEmpty())
            << czdb::checkPostgresRoles(db_).join('\n').toStdString();
    }
}

} // namespace
