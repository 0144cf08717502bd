// The daemon against the database's set-up: it refuses to serve a schema of another version, a right
// its role lacks or a missing table reaches the client as a Spanish error with its number, and the
// daemon loads neither Qt Gui nor the demo generator.
#include "db/migrations.h"
#include "db/roles.h"
#include "db/schema.h"
#include "db/target.h"
#include "platform/remote/httptransport.h"
#include "platform/remote/remoteerror.h"
#include "server/database.h"
#include "tests/server/server_test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// Runs `work` on a connection of its own to `target`.
template <typename Work>
void withDb(const QString& target, Work work) {
    // A fresh UUID gives each call its own connection name; Qt replaces a registered connection
    // when another is added under the same name.
    const QString name = QStringLiteral("start-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The inner block ends the handle's life before removeDatabase runs, since Qt warns and
        // leaves queries unusable if a connection is removed while in use. For the same reason
        // `work` must not keep a copy of `db` or a query on it.
        QSqlDatabase db = czdb::openTarget(target, name);
        work(db);
    }
    QSqlDatabase::removeDatabase(name);
}

// A failed ASSERT_TRUE leaves only this function: the test is marked as failed, but the caller
// goes on with its next statement. When several failures are listed, the first is the one to read.
void must(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

// The message the daemon left before it exited, which must be non-zero.
QString refusalOf(const QString& target) {
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. Only
    // exit code 1 passes, and the log is read after the exit so that the last message is in it.
    vztest::Daemon daemon(target);
    EXPECT_FALSE(daemon.started()) << daemon.log().toStdString();
    EXPECT_EQ(daemon.waitForExit(), 1) << daemon.log().toStdString();
    return daemon.log();
}

// Shared by the SQLite and PostgreSQL version-1 cases. It spells out both version numbers, so a
// rise of the schema version changes this text and the ones in the table below.
const QString kUpgradeMessage = QStringLiteral(
    "El esquema de la base de datos está en la versión 1 y este servidor necesita la 2: ejecute "
    "'czetlina-admin schema upgrade'");

TEST(SchemaAtStart, TheDaemonRefusesASqliteSchemaItCannotServe) {
    cztest::ScratchDir dir;
    // Each case has a file of its own, so no case sees another's tables. `make` brings the file to
    // the wanted state and `said` is a part of the log, not the whole of it.
    const struct {
        const char* file;
        std::function<void(QSqlDatabase&)> make;
        QString said;
    } cases[] = {
        {"v1.sqlite", [](QSqlDatabase& db) { czdb::upgradeSchema(db, 1); }, kUpgradeMessage},
        {"sin-version.sqlite",
         [](QSqlDatabase& db) {
             // Running the bare creation statements leaves version 1's tables without a recorded
             // version. The daemon must then tell this file from an empty one and name GN_SESIO,
             // which version 1 does not have.
             for (const QString& sql : czdb::createStatements(czdb::Dialect::Sqlite, 1))
                 must(db, sql);
         },
         QStringLiteral(
             "no tiene versión registrada (lo creó una versión anterior) y este servidor necesita la "
             "2: ejecute 'czetlina-admin schema upgrade'. Faltan las tablas: GN_SESIO")},
        {"vacia.sqlite", [](QSqlDatabase&) {},
         QStringLiteral("La base de datos no tiene el esquema: ejecute 'czetlina-admin schema create'")},
        {"incompleta.sqlite",
         [](QSqlDatabase& db) {
             // Without a number the upgrade goes up to the current version, 2. The dropped table
             // leaves that record as it was, so a right version number alone must not be enough
             // for the daemon to serve.
             czdb::upgradeSchema(db);
             must(db, QStringLiteral("DROP TABLE NM_PRENO"));
         },
         QStringLiteral(
             "(versión 2) está incompleto. Faltan las tablas: NM_PRENO: revíselo con 'czetlina-admin "
             "schema check'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = dir.file(QString::fromLatin1(c.file));
        // The connection that prepares the file is closed again before refusalOf starts the daemon
        // on it.
        withDb(file, c.make);
        const QString log = refusalOf(file);
        EXPECT_TRUE(log.contains(c.said)) << log.toStdString();
    }
    // Upgraded, the version-1 file is served.
    withDb(dir.file(QStringLiteral("v1.sqlite")), [](QSqlDatabase& db) { czdb::upgradeSchema(db); });
    // This is the file refused in the first case, so the upgrade that the message asks for is
    // shown to be enough.
    vztest::Daemon daemon(dir.file(QStringLiteral("v1.sqlite")));
    EXPECT_TRUE(daemon.started()) << daemon.log().toStdString();
}

TEST(SchemaAtStart, TheDaemonAsTheServerRoleRefusesAVersionOnePostgresDatabase) {
    cztest::PgDatabase pg;
    if (!pg.available())
        GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
    withDb(pg.uri(), [](QSqlDatabase& db) {
        // The cluster's roles may not exist yet on a fresh cluster; version 1 gives them no rights here.
        must(db, czdb::postgresClusterRoleStatement());
        czdb::upgradeSchema(db, 1);
    });
    // The wanted text is the version message and not a permission error, even though version 1
    // gives the role no rights.
    const QString log = refusalOf(pg.uri());
    EXPECT_TRUE(log.contains(kUpgradeMessage)) << log.toStdString();
    withDb(pg.uri(), [](QSqlDatabase& db) { czdb::upgradeSchema(db); });
    vztest::Daemon daemon(pg.uri());
    EXPECT_TRUE(daemon.started()) << daemon.log().toStdString();
}

// A request the database refuses for the daemon's role: status 503, the Spanish message and the
// number under which the log keeps the driver's text.
struct Answer {
    // Stays 0 when no HTTP response came. No HTTP status is 0, so a lost connection fails each
    // comparison with 200 or 503.
    int status = 0;
    // Holds the body of the response whatever the status, so after a 200 it is the ordinary result
    // and not an error.
    QString error;
};

// Posts by plain HTTP and not through the client class, so that the tests see the status and the
// body as sent. Without a token no Authorization header goes out, as for a login.
Answer post(int port, const std::string& path, const std::string& body, const QString& token = {}) {
    httplib::Client http("127.0.0.1", port);
    httplib::Headers headers;
    if (!token.isEmpty())
        headers.emplace("Authorization", "Bearer " + token.toStdString());
    // The result is false when the exchange itself failed; it then has no response to read.
    const auto res = http.Post(path, headers, body, "application/json");
    if (!res)
        return {};
    return {res->status, QString::fromStdString(res->body)};
}

// Checks the answer; its number and the driver's text the log must hold under it go to `logged`.
void expectSetupFault(const Answer& a, const QString& said, const QString& driverText,
                      std::vector<std::pair<QString, QString>>& logged) {
    EXPECT_EQ(a.status, 503) << a.error.toStdString();
    EXPECT_TRUE(a.error.contains(said)) << a.error.toStdString();
    // Takes the digits after "número": "(número 17" gives "17". Without a match the capture is
    // empty, which the next check reports.
    const QString number = QRegularExpression(QStringLiteral("número (\\d+)")).match(a.error).captured(1);
    EXPECT_FALSE(number.isEmpty()) << a.error.toStdString();
    logged.emplace_back(number, driverText);
}

// After the daemon stopped: each number's log line holds its driver text.
void expectLogged(vztest::Daemon& daemon, const std::vector<std::pair<QString, QString>>& logged) {
    // The daemon is stopped first so that its log is complete; it must also end with code 0. No
    // request can follow this call.
    EXPECT_EQ(daemon.terminate(), 0);
    const QString log = daemon.log();
    // Number 3 with "no such table: GN_EMPRE" gives the pattern "error 3: [^\n]*no such table:
    // GN_EMPRE"; the middle part keeps both on one line and the colon keeps 3 from matching 31.
    // The text goes in as a pattern, not escaped, so an entry may carry an expression of its own.
    for (const auto& [number, text] : logged)
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("error %1: [^\n]*%2").arg(number, text)).match(log).hasMatch())
            << number.toStdString() << " " << text.toStdString() << "\n"
            << log.toStdString();
}

TEST(SetupFaults, ARightRevokedFromTheServerRoleGivesTheClientASpanishError) {
    vztest::DemoTarget target(true);
    if (!target.available())
        GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
    vztest::Daemon daemon(target.target());
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    remote::HttpTransport http(daemon.address(), false);
    // The login has to come before the rights are revoked: it inserts into GN_SESIO, and without
    // that right there would be no token for the later calls.
    const QString token = http.login(QStringLiteral("demo"), QStringLiteral("demo")).token;
    // With only the documented rights the daemon serves.
    ASSERT_EQ(post(daemon.port(), "/v1/fetch", R"({"provider":"DtsPGnEmpre"})", token).status, 200);
    {
        QSqlDatabase db = target.open();
        // Every connection the daemon holds is the server role's.
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT DISTINCT usename::text FROM pg_stat_activity WHERE datname = "
                                  "current_database() AND pid <> pg_backend_pid() AND backend_type = "
                                  "'client backend'")));
        QStringList users;
        while (q.next())
            users << q.value(0).toString();
        // The list must hold exactly one name. It would be empty if the daemon held no connection
        // and longer if one belonged to another role.
        EXPECT_EQ(users, QStringList{QString::fromLatin1(czdb::kServerRole)});
        // One right for each path tried below: SELECT for a fetch, INSERT for a login, DELETE for
        // the clean-up. PostgreSQL checks rights as each statement runs, so the daemon's open
        // connections feel the change without a restart.
        must(db, QStringLiteral("REVOKE SELECT ON GN_EMPRE FROM czetlina_servidor"));
        must(db, QStringLiteral("REVOKE INSERT ON GN_SESIO FROM czetlina_servidor"));
        must(db, QStringLiteral("REVOKE DELETE ON GN_DLOGE FROM czetlina_servidor"));
    }
    const QString noRight = QStringLiteral("a su rol le falta un derecho; avise al administrador (número");
    std::vector<std::pair<QString, QString>> logged;
    // The same request gave 200 before the REVOKE, so the right is what makes the difference.
    // PostgreSQL folds unquoted names to lower case, hence gn_empre in the driver's text.
    expectSetupFault(post(daemon.port(), "/v1/fetch", R"({"provider":"DtsPGnEmpre"})", token), noRight,
                     QStringLiteral("permission denied for table gn_empre"), logged);
    expectSetupFault(post(daemon.port(), "/v1/login", R"({"user":"demo","password":"demo"})"), noRight,
                     QStringLiteral("permission denied for table gn_sesio"), logged);
    // The library's clean-up reports it in its result and third argument, as its other failures.
    const QString clean = QStringLiteral(
        " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
        "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
        "UPPER(RTRIM(:PST_COD_PROG))) ");
    // The values after the statement fill its parameters in order: company 1, log 77, user demo,
    // program VZETLINA. No such row has to exist, as PostgreSQL refuses the DELETE before it looks
    // at rows.
    const remote::CallResult deleted = http.call(
        token, {QStringLiteral("EjecutarSQL"),
                {rtl::Variant::arrayOf({rtl::Variant(clean), rtl::Variant::fromSmallInt(1), rtl::Variant(77),
                                        rtl::Variant("demo"), rtl::Variant("VZETLINA")}),
                 rtl::Variant(), rtl::Variant("")}});
    EXPECT_EQ(deleted.result.toInt(), 1);
    const QString said = deleted.args.at(2).toString();
    EXPECT_TRUE(said.contains(noRight)) << said.toStdString();
    // Here the message comes in an argument and not with a 503, so the number is taken without
    // expectSetupFault. The text is itself a pattern: the method's name must stand on the same log
    // line.
    logged.emplace_back(QRegularExpression(QStringLiteral("número (\\d+)")).match(said).captured(1),
                        QStringLiteral("EjecutarSQL: [^\n]*permission denied for table gn_dloge"));
    expectLogged(daemon, logged);
}

TEST(SetupFaults, AMissingTableGivesTheClientASpanishError) {
    vztest::DemoTarget target(false);
    vztest::Daemon daemon(target.target());
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    remote::HttpTransport http(daemon.address(), false);
    const QString token = http.login(QStringLiteral("demo"), QStringLiteral("demo")).token;
    ASSERT_EQ(post(daemon.port(), "/v1/fetch", R"({"provider":"DtsPGnEmpre"})", token).status, 200);
    // Renamed while the daemon runs, after a fetch that worked, so the fault appears on a
    // connection already in use.
    target.exec(QStringLiteral("ALTER TABLE GN_EMPRE RENAME TO GN_EMPRE_ANTES"));
    std::vector<std::pair<QString, QString>> logged;
    // SQLite repeats the table's name as the statement wrote it, so the driver's text is in upper
    // case here.
    expectSetupFault(
        post(daemon.port(), "/v1/fetch", R"({"provider":"DtsPGnEmpre"})", token),
        QStringLiteral("Falta en la base de datos una tabla o columna que el servidor de aplicaciones "
                       "necesita"),
        QStringLiteral("no such table: GN_EMPRE"), logged);
    expectLogged(daemon, logged);
}

// Real errors of the engines, classified: set-up faults raise 503 with a Spanish message; the rest
// are left to the caller.
TEST(SetupFaults, RealDriverErrorsAreClassified) {
    vztest::DemoTarget target(false);
    const QString name = QStringLiteral("start-readonly");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(target.target());
        // Connection options count only if set before open. Read-only mode makes a valid DELETE
        // fail, which gives a real error of that kind.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        ASSERT_TRUE(db.open());
        // A null `said` marks an error that must not be raised. A missing column counts as a
        // missing object just as a missing table does, while a syntax error is no set-up fault.
        const struct {
            const char* sql;
            vzserver::SetupFault fault;
            const char* said;
        } cases[] = {
            {"DELETE FROM GN_SESIO", vzserver::SetupFault::ReadOnly, "solo lectura"},
            {"SELECT * FROM GN_NADA", vzserver::SetupFault::MissingObject, "Falta en la base de datos"},
            {"SELECT NOM_NADA FROM GN_EMPRE", vzserver::SetupFault::MissingObject,
             "Falta en la base de datos"},
            {"SELEC 1", vzserver::SetupFault::None, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.sql);
            QSqlQuery q(db);
            // The statement has to fail, or lastError would hold nothing to classify.
            ASSERT_FALSE(q.exec(QString::fromLatin1(c.sql)));
            EXPECT_EQ(vzserver::setupFault(q.lastError()), c.fault) << q.lastError().text().toStdString();
            // Both outcomes are checked: without an exception `said` must be null, and with one it
            // must not be, which is settled before it is turned into a string.
            try {
                vzserver::raiseIfSetupFault(q.lastError(), QStringLiteral("prueba"));
                EXPECT_EQ(c.said, nullptr) << "not raised";
            } catch (const remote::ERemoteError& e) {
                ASSERT_NE(c.said, nullptr) << e.Message().toStdString();
                EXPECT_EQ(e.status(), remote::Status::Unavailable);
                EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.said))) << e.Message().toStdString();
                EXPECT_TRUE(e.Message().contains(QStringLiteral("(número "))) << e.Message().toStdString();
                // SQLite's own text for the DELETE case contains "readonly"; the client must get
                // only the Spanish wording.
                EXPECT_FALSE(e.Message().contains(QStringLiteral("readonly")))
                    << "the driver's text stays in the log";
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// The daemon and its library link neither Qt Gui nor the demo generator.
TEST(ServerLinkage, NeitherQtGuiNorTheDemoLibraryIsLoaded) {
    const QString bin = QCoreApplication::applicationDirPath();
    for (const QString& file : {bin + QStringLiteral("/vzetlina-server"),
                                bin + QStringLiteral("/../lib/libczetlina-vzserver.so")}) {
        SCOPED_TRACE(file.toStdString());
        QProcess ldd;
        // ldd lists indirect dependencies too, so a library pulled in by another one is also
        // found.
        ldd.start(QStringLiteral("ldd"), {file});
        ASSERT_TRUE(ldd.waitForFinished(30000));
        // A failed ldd prints no list, and the checks for absent libraries would then pass on
        // empty text.
        ASSERT_EQ(ldd.exitCode(), 0) << ldd.readAllStandardError().toStdString();
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        // These two must be present, which shows that the output is a real list before the absence
        // of the others is judged.
        EXPECT_TRUE(libraries.contains(QStringLiteral("libczetlina-czdb.so"))) << libraries.toStdString();
        EXPECT_TRUE(libraries.contains(QStringLiteral("libQt6Sql"))) << libraries.toStdString();
        EXPECT_FALSE(libraries.contains(QStringLiteral("libQt6Gui"))) << libraries.toStdString();
        EXPECT_FALSE(libraries.contains(QStringLiteral("libczetlina-czdemo"))) << libraries.toStdString();
    }
}

} // namespace
