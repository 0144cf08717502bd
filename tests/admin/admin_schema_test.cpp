// czetlina-admin's schema verbs on databases of earlier versions, and an installation end to end:
// an empty database set up with the program, served by the real daemon to the batch command line.
#include "db/demodata.h"
#include "db/migrations.h"
#include "db/schema.h"
#include "db/target.h"
#include "tests/support/demo_server.h"
#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// status keeps its initial -1 when no exit code was obtained, a value distinct from the 0, 1 and 2
// that the tests expect.
struct Ran {
    int status = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects its exit code and both output streams. Standard input is
// the null device, so a program that asks for input reads end of file instead of blocking the
// test.
Ran program(const QString& path, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(path, args);
    // The wait also returns false when the program could not be started. Either way the result is
    // a default Ran, with status -1 and empty texts. The second wait lets the killed process end
    // before the QProcess is destroyed.
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1
    // and cannot pass for a status of 0.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A fresh database of either engine that does not exist yet (SQLite) or is empty (PostgreSQL).
class AdminSchema : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the engine: true for PostgreSQL, false for SQLite. GTEST_SKIP leaves
    // SetUp at once with target_ still empty, and the test body is then not run.
    void SetUp() override {
        if (GetParam()) {
            pg_ = std::make_unique<cztest::PgDatabase>();
            if (!pg_->available())
                GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
            target_ = pg_->uri();
        } else {
            target_ = dir_.file(QStringLiteral("instalacion.sqlite"));
        }
    }

    // Puts --db and the target before the arguments, so {"schema", "check"} runs as "--db <target>
    // schema check". CZETLINA_DB is taken out of the environment so that an inherited value cannot
    // play a part in choosing the database.
    Ran admin(const QStringList& args) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CZETLINA_DB"));
        return program(QStringLiteral(CZ_ADMIN_BIN), QStringList{QStringLiteral("--db"), target_} + args,
                       env);
    }

    // Gives the work its own connection under a random name, so that calls do not clash in Qt's
    // global list of connections. The inner block destroys the handle before removeDatabase, which
    // requires that no handle or query on the connection is left. The work must therefore not keep
    // db or a QSqlQuery beyond its return.
    template <typename Work>
    void withDb(Work work) const {
        const QString name =
            QStringLiteral("admin-schema-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QSqlDatabase db = czdb::openTarget(target_, name);
            work(db);
        }
        QSqlDatabase::removeDatabase(name);
    }

    // ASSERT_TRUE returns only from this helper, which is why it must be void. After a failed
    // statement the test is marked as failed but the calling lambda goes on.
    static void must(QSqlDatabase& db, const QString& sql) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }

    // Each call writes a file of its own, named with a fresh UUID. The text is UTF-8 with a
    // newline at the end, and leaving the function closes the file, so its content is written out
    // before a program is given the path.
    QString passwordFile(const QString& password) const {
        QString path = dir_.file(QStringLiteral("clave-") + QUuid::createUuid().toString(QUuid::Id128));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(password.toUtf8() + '\n');
        return path;
    }

    cztest::ScratchDir dir_;
    // Stays null in the SQLite runs.
    std::unique_ptr<cztest::PgDatabase> pg_;
    QString target_;
};

TEST_P(AdminSchema, UpgradeBringsAVersionOneDatabaseUpToDateOnce) {
    withDb([](QSqlDatabase& db) {
        // Stops at version 1 while the program needs 2, which leaves exactly migration 2 pending.
        // The row inserted next is read back at the end to show that the upgrade keeps existing
        // data, accents included.
        czdb::upgradeSchema(db, 1);
        must(db,
             QStringLiteral("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) VALUES "
                            "('T', '2024-06-28 08:00:00.000', 'A', 'VZetlina', 'Proyección')"));
    });
    const Ran before = admin({QStringLiteral("schema"), QStringLiteral("check")});
    EXPECT_EQ(before.status, 1) << before.out.toStdString();
    EXPECT_TRUE(before.out.contains(QStringLiteral("está en la versión 1 y se necesita la 2: ejecute "
                                                   "'czetlina-admin schema upgrade'")))
        << before.out.toStdString();
    EXPECT_TRUE(before.out.contains(QStringLiteral("Faltan las tablas: GN_SESIO")))
        << before.out.toStdString();
    // A database with tables is not created over.
    EXPECT_EQ(admin({QStringLiteral("schema"), QStringLiteral("create")}).status, 1);

    const Ran upgraded = admin({QStringLiteral("schema"), QStringLiteral("upgrade")});
    ASSERT_EQ(upgraded.status, 0) << upgraded.err.toStdString();
    EXPECT_TRUE(upgraded.out.contains(QStringLiteral("Migración 2 aplicada: Tabla de sesiones GN_SESIO")))
        << upgraded.out.toStdString();
    // Version 1 was already recorded by the setup, so only the pending migration may be reported.
    EXPECT_FALSE(upgraded.out.contains(QStringLiteral("Migración 1"))) << upgraded.out.toStdString();
    EXPECT_TRUE(upgraded.out.contains(QStringLiteral("Esquema actualizado a la versión 2.")))
        << upgraded.out.toStdString();

    const Ran again = admin({QStringLiteral("schema"), QStringLiteral("upgrade")});
    EXPECT_EQ(again.status, 0);
    // Comparing the whole output, not a part of it, also rules out any extra line about a
    // migration being applied again.
    EXPECT_EQ(again.out,
              QStringLiteral("El esquema ya está en la versión 2: no hay migraciones pendientes.\n"));
    const Ran after = admin({QStringLiteral("schema"), QStringLiteral("check")});
    EXPECT_EQ(after.status, 0) << after.out.toStdString();
    EXPECT_EQ(after.out,
              QStringLiteral("El esquema de la base de datos está en la versión 2.\nEl esquema está "
                             "completo.\n"));
    withDb([](QSqlDatabase& db) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT NOM_PROG FROM GN_PROGR")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("Proyección"));
    });
}

TEST_P(AdminSchema, UpgradeRecordsAnUnversionedDatabaseAndCheckNamesAMissingRight) {
    withDb([](QSqlDatabase& db) {
        // Runs the bare version 1 statements instead of upgradeSchema, so the tables exist with no
        // version on record. The upgrade must then record version 1 without creating them again,
        // and go on to migration 2.
        for (const QString& sql : czdb::createStatements(czdb::dialectOf(db), 1))
            must(db, sql);
    });
    const Ran upgraded = admin({QStringLiteral("schema"), QStringLiteral("upgrade")});
    ASSERT_EQ(upgraded.status, 0) << upgraded.err.toStdString();
    EXPECT_TRUE(upgraded.out.startsWith(QStringLiteral("Versión 1 registrada (las tablas ya existían)")))
        << upgraded.out.toStdString();
    EXPECT_TRUE(upgraded.out.contains(QStringLiteral("Migración 2 aplicada"))) << upgraded.out.toStdString();
    EXPECT_EQ(admin({QStringLiteral("schema"), QStringLiteral("check")}).status, 0);
    // SQLite has no roles or REVOKE, so the rest applies to PostgreSQL alone.
    if (!GetParam())
        return;
    withDb([](QSqlDatabase& db) {
        must(db, QStringLiteral("REVOKE INSERT ON GN_SESIO FROM czetlina_servidor"));
    });
    const Ran check = admin({QStringLiteral("schema"), QStringLiteral("check")});
    // The same check returned 0 before the REVOKE, so this 1 comes from the missing right and not
    // from the tables.
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(
        check.out.contains(QStringLiteral("Al rol czetlina_servidor le faltan los derechos: INSERT sobre "
                                          "GN_SESIO")))
        << check.out.toStdString();
    // Upgrading does not repair what an administrator changed by hand: there is nothing pending.
    EXPECT_TRUE(admin({QStringLiteral("schema"), QStringLiteral("upgrade")})
                    .out.contains(QStringLiteral("no hay migraciones pendientes")));
}

// What a new installation does: an empty database, the schema, a user with one company, the daemon,
// a batch run by that user; then the company taken away.
TEST_P(AdminSchema, AnEmptyDatabaseSetUpWithTheProgramServesABatchUntilTheGrantIsRevoked) {
    const Ran created = admin({QStringLiteral("schema"), QStringLiteral("create")});
    ASSERT_EQ(created.status, 0) << created.err.toStdString();
    EXPECT_TRUE(created.out.contains(QStringLiteral("Esquema creado en la versión 2")))
        << created.out.toStdString();
    // The business data an installation loads from its payroll (the demo generator's rows here).
    int contracts = 0;
    withDb([&](QSqlDatabase& db) {
        czdb::DemoOptions options;
        options.contracts = 5;
        czdb::writeDemoData(db, options);
        QSqlQuery q(db);
        // Counts company 1 alone because the batch below runs with --company 1. The expected
        // number of PDFs is read from the table, not assumed to equal options.contracts.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 1")) && q.next());
        contracts = q.value(0).toInt();
    });
    // With zero contracts, the later comparison of PDFs would also hold for an empty folder.
    ASSERT_GT(contracts, 0);
    ASSERT_EQ(admin({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("ana"),
                     QStringLiteral("--name"), QStringLiteral("Ana Pérez"), QStringLiteral("--password-file"),
                     passwordFile(QStringLiteral("clave de Ana"))})
                  .status,
              0);
    ASSERT_EQ(admin({QStringLiteral("grant"), QStringLiteral("ana"), QStringLiteral("1")}).status, 0);
    // The daemon's role has exactly the documented rights, nothing more.
    const Ran check = admin({QStringLiteral("schema"), QStringLiteral("check")});
    ASSERT_EQ(check.status, 0) << check.out.toStdString();

    // Started only once the schema, the user and the grant are in place, and kept running across
    // both batch runs.
    vztest::Daemon daemon(target_);
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    // The batch must work without a display, so the platform and display settings are removed.
    // HOME and the data folders point into the scratch directory, which keeps the run apart from
    // the files of whoever runs the tests. The password has to match the one written for "user
    // add" above.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("VELORA_DRIVE_C"), dir_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.file(QStringLiteral("datos")));
    env.insert(QStringLiteral("CZETLINA_PASSWORD"), QStringLiteral("clave de Ana"));
    // Captures env and daemon by reference. Each call starts a new process, and only the output
    // folder differs between the two runs.
    const auto batch = [&](const QString& folder) {
        return program(QCoreApplication::applicationDirPath() + QStringLiteral("/czetlina-batch"),
                       {QStringLiteral("--protocol"), QStringLiteral("http"), QStringLiteral("--server"),
                        daemon.address(), QStringLiteral("--user"), QStringLiteral("ana"),
                        QStringLiteral("--company"), QStringLiteral("1"), QStringLiteral("--concept"),
                        QStringLiteral("90"), QStringLiteral("--prototype"), QStringLiteral("1"),
                        QStringLiteral("--pdf"), folder},
                       env);
    };
    const QString granted = dir_.file(QStringLiteral("concedida"));
    const Ran run = batch(granted);
    ASSERT_EQ(run.status, 0) << run.err.toStdString() << daemon.log().toStdString();
    EXPECT_EQ(QDir(granted).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), contracts);

    ASSERT_EQ(admin({QStringLiteral("revoke"), QStringLiteral("ana"), QStringLiteral("1")}).status, 0);
    const QString revoked = dir_.file(QStringLiteral("retirada"));
    const Ran refused = batch(revoked);
    // The daemon was not restarted after the revoke, so the refusal shows that it takes up the
    // change while running. The output folder must not even have been created.
    EXPECT_EQ(refused.status, 2) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(revoked));
    // Ends the daemon before its log is examined, and expects an orderly exit with code 0.
    EXPECT_EQ(daemon.terminate(), 0);
    // The runs went through the daemon as the new user.
    EXPECT_TRUE(daemon.log().contains(QStringLiteral("POST /v1/fetch 200"))) << daemon.log().toStdString();
    EXPECT_TRUE(daemon.log().contains(QStringLiteral("user=ana"))) << daemon.log().toStdString();
}

// Runs each test once per engine. The returned text becomes the last part of the test's name, as
// in "/SQLite", and googletest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Drivers, AdminSchema, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "PostgreSQL" : "SQLite";
                         });

} // namespace
