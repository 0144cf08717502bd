// czetlina-admin run as a program on fresh SQLite and PostgreSQL databases, its effects checked through
// the application server object.
#include "db/target.h"
#include "platform/remote/remoteerror.h"
#include "server/vzetlinadmr.h"
#include "tests/support/pg_database.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// What one run of the program left behind. A default Result, which admin() returns after a
// timeout, has status -1 and empty texts, so it cannot pass for an exit code of 0, 1 or 2.
struct Result {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program with its standard input closed (not a terminal) and without CZETLINA_DB unless
// `dbVariable` is given.
Result admin(const QStringList& args, const QString& dbVariable = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the developer's shell is dropped, so a test that gives no database
    // really runs without one.
    env.remove(QStringLiteral("CZETLINA_DB"));
    if (!dbVariable.isEmpty())
        env.insert(QStringLiteral("CZETLINA_DB"), dbVariable);
    p.setProcessEnvironment(env);
    // Reading from the null device meets end of file at once, so a command that wants a password
    // cannot sit waiting for someone to type it.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral(CZ_ADMIN_BIN), args);
    // After a minute the process is killed, and the second wait lets it end before `p` is
    // destroyed. The caller then sees status -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    Result r;
    // exitCode() means something only after a normal exit. A crash becomes -1 and is not mistaken
    // for a refusal (1) or bad arguments (2).
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A fresh, empty database of either driver and a place for password files.
class AdminTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter chooses the driver: true for PostgreSQL, false for SQLite. The SQLite target
    // is just a path in the temporary folder; no file is made here, so "schema create" starts from
    // nothing.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        if (GetParam()) {
            // The fixture owns this object until the test ends, while target_ keeps only its URI.
            // Without a configured server the PostgreSQL variant is skipped, not failed.
            pg_ = std::make_unique<cztest::PgDatabase>();
            if (!pg_->available())
                GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
            target_ = pg_->uri();
        } else {
            target_ = dir_.filePath(QStringLiteral("admin.sqlite"));
        }
    }

    // Prepends in reverse order: first the target, then the option, which gives "--db <target>
    // schema create". `args` is a copy, so the caller's list stays as it was.
    Result run(QStringList args) const {
        args.prepend(target_);
        args.prepend(QStringLiteral("--db"));
        return admin(args);
    }

    // Each call numbers a new file (clave1.txt, clave2.txt), so a later password does not
    // overwrite an earlier one. `f` closes when the method returns, which puts the text on disk
    // before the program reads it.
    QString passwordFile(const QString& password) {
        QString path = dir_.filePath(QStringLiteral("clave%1.txt").arg(++files_));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The second line is a trap: logins with the bare password work only if the program stops
        // at the first line end.
        f.write(password.toUtf8() + "\nsegunda línea ignorada\n");
        return path;
    }

    // Runs `work` on a connection of its own to the target.
    template <typename Work>
    void withDb(Work work) const {
        // One fixed name is enough because the connection is gone when withDb returns. For the
        // same reason `work` must not call withDb or count() itself.
        const QString name = QStringLiteral("admin-test");
        {
            // The inner block destroys `db` before removeDatabase; Qt requires that no
            // QSqlDatabase or query still uses a connection being removed. Queries made in `work`
            // must therefore end inside it.
            QSqlDatabase db = czdb::openTarget(target_, name);
            work(db);
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Runs one query and takes its first column as a number. A failed query or an empty result
    // leaves -1, which no row count can equal.
    int count(const QString& sql) const {
        int n = -1;
        withDb([&](QSqlDatabase& db) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                n = q.value(0).toInt();
        });
        return n;
    }

    // Companies 1 and 2 (with their country), written the way an installation loads its masters.
    void addCompanies() const {
        // A failing ASSERT in this lambda returns from the lambda, not from the test: the failure
        // is recorded and the test goes on.
        withDb([](QSqlDatabase& db) {
            const QString when = QStringLiteral("2024-06-28 08:00:00.000");
            QSqlQuery q(db);
            // The country goes in first because both companies name it, with 57 in PAI_EMPR.
            ASSERT_TRUE(
                q.exec(QStringLiteral("INSERT INTO gn_paise (cod_pais, nom_pais, abr_pais, ind_pais, "
                                      "cod_mone, act_usua, act_hora, act_esta) VALUES (57, 'Colombia', "
                                      "'CO', 57, 1, 'T', '%1', 'A')")
                           .arg(when)));
            // The second arg() fills each %2, so company 2 becomes 'Empresa 2' with '9002' in
            // NIT_EMPR.
            for (int c : {1, 2})
                ASSERT_TRUE(
                    q.exec(QStringLiteral("INSERT INTO GN_EMPRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                                          "NOM_EMPR, NIT_EMPR, PAI_EMPR) VALUES ('T', '%1', 'A', %2, "
                                          "'Empresa %2', '900%2', 57)")
                               .arg(when)
                               .arg(c)));
        });
    }

    // The server object lives in the test process and works on the same database the program
    // changes from its own process. What it answers thus shows what the program really stored.
    std::unique_ptr<vzserver::VZetlinaDmr> server() const {
        vzserver::ServerOptions options;
        options.allowPrivilegedRole = true;
        return std::make_unique<vzserver::VZetlinaDmr>(target_, options);
    }

    // Turns a refused login into false. Other exceptions pass through and fail the test, so a
    // broken connection of another type is not read as a wrong password.
    static bool loginWorks(vzserver::VZetlinaDmr& s, const QString& user, const QString& password) {
        try {
            s.login(user, password);
            return true;
        } catch (const remote::ERemoteError&) {
            return false;
        }
    }

    QTemporaryDir dir_;
    // Null when the test runs on SQLite.
    std::unique_ptr<cztest::PgDatabase> pg_;
    QString target_;
    int files_ = 0;
};

// The second "create" must be refused with the data intact. A user added between the two serves as
// the marker: had the tables been rebuilt, the final count would not be 1.
TEST_P(AdminTest, SchemaCreateOnEmptyDatabaseThenCheckIsCompleteAndSecondCreateChangesNothing) {
    const Result created = run({QStringLiteral("schema"), QStringLiteral("create")});
    ASSERT_EQ(created.status, 0) << created.err.toStdString();
    const Result check = run({QStringLiteral("schema"), QStringLiteral("check")});
    EXPECT_EQ(check.status, 0) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("completo"))) << check.out.toStdString();
    // SQLite records WAL mode in the database file itself, so a connection opened after the
    // program has ended can read it back.
    if (!GetParam()) {
        withDb([](QSqlDatabase& db) {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
            EXPECT_EQ(q.value(0).toString().toLower(), QStringLiteral("wal"));
        });
    }

    ASSERT_EQ(run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("ana"),
                   QStringLiteral("--name"), QStringLiteral("Ana Pérez"), QStringLiteral("--password-file"),
                   passwordFile(QStringLiteral("x1"))})
                  .status,
              0);
    const Result again = run({QStringLiteral("schema"), QStringLiteral("create")});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("ya tiene tablas"))) << again.err.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR")), 1);
}

// Dropping one table makes a schema that is neither empty nor complete. "create" must refuse it,
// and the last "check" still returning 1 shows that the refusal did not quietly put the table
// back.
TEST_P(AdminTest, CheckNamesTheMissingTableAndCreateRefusesAPartialSchema) {
    ASSERT_EQ(run({QStringLiteral("schema"), QStringLiteral("create")}).status, 0);
    withDb([](QSqlDatabase& db) { ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("DROP TABLE GN_PROGR"))); });
    const Result check = run({QStringLiteral("schema"), QStringLiteral("check")});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(check.out.contains(QStringLiteral("GN_PROGR"))) << check.out.toStdString();
    // The report names what is missing, so a table that is still there must not appear in it.
    EXPECT_FALSE(check.out.contains(QStringLiteral("GN_USUAR"))) << check.out.toStdString();
    EXPECT_EQ(run({QStringLiteral("schema"), QStringLiteral("create")}).status, 1);
    EXPECT_EQ(run({QStringLiteral("schema"), QStringLiteral("check")}).status, 1);
}

// One server object lives through the whole test, so each change made by the program has to reach
// a server that is already running. The user is added as "Ana" and addressed as "ana" from then
// on, which also checks that letter case does not matter.
TEST_P(AdminTest, UsersLogInUntilDisabledAndListShowsNoHash) {
    ASSERT_EQ(run({QStringLiteral("schema"), QStringLiteral("create")}).status, 0);
    // The type is given as a small "a"; the listing further down expects it stored as "A".
    const Result added =
        run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("Ana"), QStringLiteral("--name"),
             QStringLiteral("Ana Pérez"), QStringLiteral("--type"), QStringLiteral("a"),
             QStringLiteral("--password-file"), passwordFile(QStringLiteral("clave-uno"))});
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    // A second user of the same code in other letters is refused.
    EXPECT_EQ(
        run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("ANA"), QStringLiteral("--name"),
             QStringLiteral("Otra"), QStringLiteral("--password-file"), passwordFile(QStringLiteral("y"))})
            .status,
        1);

    auto s = server();
    EXPECT_TRUE(loginWorks(*s, QStringLiteral("ana"), QStringLiteral("clave-uno")));
    EXPECT_FALSE(loginWorks(*s, QStringLiteral("ana"), QStringLiteral("clave-dos")));

    ASSERT_EQ(run({QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("ana"),
                   QStringLiteral("--password-file"), passwordFile(QStringLiteral("clave-dos"))})
                  .status,
              0);
    EXPECT_FALSE(loginWorks(*s, QStringLiteral("ana"), QStringLiteral("clave-uno")));
    // This session stays open on purpose: its token is tried again after the user is disabled.
    const remote::LoginResult open = s->login(QStringLiteral("ana"), QStringLiteral("clave-dos"));

    const Result listed = run({QStringLiteral("user"), QStringLiteral("list")});
    ASSERT_EQ(listed.status, 0);
    // The tab before the state matters: "deshabilitado" contains "habilitado", and the tab is what
    // tells the two apart.
    EXPECT_TRUE(listed.out.contains(QStringLiteral("Ana\tAna Pérez\tA\thabilitado\n")))
        << listed.out.toStdString();
    // Encoded Argon2 hashes carry the algorithm's name, so finding it would mean that the listing
    // prints password hashes.
    EXPECT_FALSE(listed.out.contains(QStringLiteral("argon2")));

    ASSERT_EQ(run({QStringLiteral("user"), QStringLiteral("disable"), QStringLiteral("ana")}).status, 0);
    // The password is still the right one, so the refusal comes from the disabling alone.
    EXPECT_FALSE(loginWorks(*s, QStringLiteral("ana"), QStringLiteral("clave-dos")));
    EXPECT_THROW(s->validate(open.token), remote::ERemoteError) << "the open session must end";
    const Result after = run({QStringLiteral("user"), QStringLiteral("list")});
    EXPECT_TRUE(after.out.contains(QStringLiteral("Ana\tAna Pérez\tA\tdeshabilitado\n")))
        << after.out.toStdString();
    // Disabling twice keeps the user disabled; a new password enables it again.
    EXPECT_EQ(run({QStringLiteral("user"), QStringLiteral("disable"), QStringLiteral("ana")}).status, 0);
    EXPECT_FALSE(loginWorks(*s, QStringLiteral("ana"), QStringLiteral("clave-dos")));
    ASSERT_EQ(run({QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("ana"),
                   QStringLiteral("--password-file"), passwordFile(QStringLiteral("clave-tres"))})
                  .status,
              0);
    EXPECT_TRUE(loginWorks(*s, QStringLiteral("ana"), QStringLiteral("clave-tres")));

    // An unknown user ends with 1, not 2: the arguments are well formed and it is the database
    // that has no such user.
    EXPECT_EQ(run({QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("nadie"),
                   QStringLiteral("--password-file"), passwordFile(QStringLiteral("z"))})
                  .status,
              1);
    EXPECT_EQ(run({QStringLiteral("user"), QStringLiteral("disable"), QStringLiteral("nadie")}).status, 1);
}

// A single token is used from start to end. Since validate() gives the new companies after each
// command, grants and revocations reach an open session without a new login.
TEST_P(AdminTest, GrantAndRevokeChangeTheSessionsCompanies) {
    ASSERT_EQ(run({QStringLiteral("schema"), QStringLiteral("create")}).status, 0);
    addCompanies();
    ASSERT_EQ(
        run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("luis"), QStringLiteral("--name"),
             QStringLiteral("Luis"), QStringLiteral("--password-file"), passwordFile(QStringLiteral("pw"))})
            .status,
        0);
    auto s = server();
    // A user without companies can still log in; the list is simply empty.
    const QString token = s->login(QStringLiteral("luis"), QStringLiteral("pw")).token;
    EXPECT_TRUE(s->validate(token).companies.isEmpty());

    ASSERT_EQ(run({QStringLiteral("grant"), QStringLiteral("LUIS"), QStringLiteral("1"), QStringLiteral("2")})
                  .status,
              0);
    // The comparison includes the order. The parentheses around the list are needed, or the macro
    // would split its arguments at the comma inside the braces.
    EXPECT_EQ(s->validate(token).companies, (QList<int>{1, 2}));
    // Granting again is harmless.
    EXPECT_EQ(run({QStringLiteral("grant"), QStringLiteral("luis"), QStringLiteral("2")}).status, 0);
    EXPECT_EQ(s->validate(token).companies, (QList<int>{1, 2}));

    ASSERT_EQ(run({QStringLiteral("revoke"), QStringLiteral("luis"), QStringLiteral("1")}).status, 0);
    EXPECT_EQ(s->validate(token).companies, (QList<int>{2}));

    // An unknown company refuses the whole command: company 1 is not granted either.
    const Result unknown =
        run({QStringLiteral("grant"), QStringLiteral("luis"), QStringLiteral("1"), QStringLiteral("9")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("No existe la empresa 9"))) << unknown.err.toStdString();
    // Revoking an unknown company is refused too, and the list checked next still holds company 2,
    // so neither failed command changed anything.
    EXPECT_EQ(run({QStringLiteral("revoke"), QStringLiteral("luis"), QStringLiteral("9")}).status, 1);
    EXPECT_EQ(s->validate(token).companies, (QList<int>{2}));

    const Result nobody = run({QStringLiteral("grant"), QStringLiteral("nadie"), QStringLiteral("1")});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_TRUE(nobody.err.contains(QStringLiteral("No existe el usuario nadie")))
        << nobody.err.toStdString();
}

// The generator gives the variants readable endings, such as
// Drivers/AdminTest.GrantAndRevokeChangeTheSessionsCompanies/SQLite. GoogleTest wants these names
// unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Drivers, AdminTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "PostgreSQL" : "SQLite";
                         });

// Arguments must be judged before the database is opened: SQLite would create the file on opening,
// so its absence after each case shows that the program stopped earlier.
TEST(AdminArguments, BadArgumentsExitTwoAndTouchNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("nada.sqlite"));
    // A real, readable password file, so the cases that use it fail for their own fault (the user
    // code or the type) and not for a missing file.
    const QString pw = dir.filePath(QStringLiteral("clave.txt"));
    {
        // The block closes the file, so its text is written out before the program runs.
        QFile f(pw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("clave\n");
    }
    const QStringList cases[] = {
        {},
        {QStringLiteral("--db")},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("schema")},
        {QStringLiteral("schema"), QStringLiteral("drop")},
        {QStringLiteral("schema"), QStringLiteral("create"), QStringLiteral("--name"), QStringLiteral("x")},
        {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("ana")},
        {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("ana"), QStringLiteral("--name"),
         QStringLiteral("Ana"), QStringLiteral("--password"), QStringLiteral("secreta")},
        {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("nuevecaract"),
         QStringLiteral("--name"), QStringLiteral("Ana"), QStringLiteral("--password-file"), pw},
        {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("ana"), QStringLiteral("--name"),
         QStringLiteral("Ana"), QStringLiteral("--type"), QStringLiteral("Z"),
         QStringLiteral("--password-file"), pw},
        // No password file and standard input is not a terminal.
        {QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("ana")},
        {QStringLiteral("user"), QStringLiteral("rename"), QStringLiteral("ana")},
        {QStringLiteral("grant"), QStringLiteral("ana")},
        {QStringLiteral("grant"), QStringLiteral("ana"), QStringLiteral("uno")},
        {QStringLiteral("revoke"), QStringLiteral("ana"), QStringLiteral("-1")},
    };
    for (const QStringList& c : cases) {
        // The prefix names a usable database, so a case does not fail merely for lack of one.
        const QStringList args = QStringList{QStringLiteral("--db"), db} + c;
        // The case that starts with "--db" runs as it stands, to leave that option without its
        // value. value(0) of the empty list is an empty string, so the first case is safe here and
        // runs with nothing but the database.
        const Result r = admin(c.value(0) == QLatin1String("--db") ? c : args);
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(db)) << args.join(' ').toStdString();
    }
    // Without --db or CZETLINA_DB there is no database to work on.
    EXPECT_EQ(admin({QStringLiteral("schema"), QStringLiteral("check")}).status, 2);
}

TEST(AdminArguments, DatabaseFromTheEnvironmentHelpAndVersion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("env.sqlite"));
    // Checking a file that does not exist reports it and does not make one.
    const Result missing = admin({QStringLiteral("schema"), QStringLiteral("check")}, db);
    // The arguments are right and the database is what fails, hence 1 and not 2.
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(QFile::exists(db));
    ASSERT_EQ(admin({QStringLiteral("schema"), QStringLiteral("create")}, db).status, 0);
    EXPECT_EQ(admin({QStringLiteral("schema"), QStringLiteral("check")}, db).status, 0);

    // Help and version must work with no database named at all.
    const Result help = admin({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Uso: czetlina-admin"))) << help.out.toStdString();
    const Result version = admin({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    // The version macro must be a string literal: the compiler joins it to the text before it.
    // trimmed() drops the line end that the program prints.
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("czetlina-admin " CZ_VERSION));
}

} // namespace
