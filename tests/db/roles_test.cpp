// The PostgreSQL roles on the test cluster: what the engine lets the client and server roles do,
// the role script run again and concurrently, and the daemon's refusal of privileged roles.
#include "db/clientscope.h"
#include "db/demodata.h"
#include "db/error.h"
#include "db/roles.h"
#include "db/schema.h"
#include "db/target.h"
#include "platform/rtl/exceptions.h"
#include "server/privilegecheck.h"
#include "tests/support/demo_server.h"
#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

const QString kServer = QString::fromLatin1(czdb::kServerRole);
const QString kClient = QString::fromLatin1(czdb::kClientRole);
// SQLSTATE for a missing right. Comparing the code keeps the tests independent of the language of
// the server's messages.
const std::string kInsufficientPrivilege = "42501";

// A random 32-bit number in hexadecimal. Roles belong to the whole cluster, not to one database,
// so test roles need names that do not clash with those of another run.
QString uniqueSuffix() {
    return QString::number(QRandomGenerator::global()->generate(), 16);
}

// A connection to a database of the test cluster as `user` (empty: the URI's own), closed and
// removed with the object.
class Conn {
public:
    // The connection name is unique, so several Conn objects can be open at once, in one thread or
    // in several.
    Conn(const QString& uri, const QString& user = QString())
        : name_(QStringLiteral("roles-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QUrl url(uri);
        if (!user.isEmpty()) {
            url.setUserName(user);
            // The password in the URI belongs to the URI's own user, so it is not sent along with
            // a different one.
            url.setPassword(QString());
        }
        db_ = czdb::openTarget(url.toString(), name_);
    }
    // The handle is closed and cleared before removeDatabase. Queries and copies made from db()
    // must be gone by then.
    ~Conn() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    // A copy would remove the same connection name a second time, so copying is ruled out.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    QSqlDatabase& db() { return db_; }

private:
    QString name_;
    QSqlDatabase db_;
};

// Outcome of one statement: rows is filled on success, code and error on failure.
struct Result {
    bool ok = false;
    QString code; // SQLSTATE of the failure
    QString error;
    std::vector<QVariantList> rows;
};

// Returns a failure instead of reporting it, because many tests here expect the statement to be
// refused and look at the code.
Result run(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    Result r;
    r.ok = q.exec(sql);
    if (!r.ok) {
        r.code = q.lastError().nativeErrorCode();
        r.error = q.lastError().text();
        return r;
    }
    // The rows are copied out, so the result stays usable after the query is gone and the
    // transaction has been rolled back.
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        r.rows.push_back(row);
    }
    return r;
}

// The assertion ends this helper and not the calling test, which goes on after recording the
// failure.
void must(QSqlDatabase& db, const QString& sql) {
    const Result r = run(db, sql);
    ASSERT_TRUE(r.ok) << sql.toStdString() << ": " << r.error.toStdString();
}

// "aceptada" appears in a failure message when a statement that should have been refused went
// through.
std::string describe(const Result& r) {
    return r.ok ? std::string("aceptada") : (r.code + " " + r.error).toStdString();
}

// Rows per company of a table, as the connection sees them.
std::map<int, int> perCompany(QSqlDatabase& db, const QString& table) {
    // A company without visible rows has no entry at all, so an empty map means that the
    // connection saw nothing of the table.
    std::map<int, int> out;
    const Result r =
        run(db, QStringLiteral("SELECT COD_EMPR, COUNT(*) FROM %1 GROUP BY COD_EMPR").arg(table));
    EXPECT_TRUE(r.ok) << table.toStdString() << ": " << r.error.toStdString();
    for (const QVariantList& row : r.rows)
        out[row[0].toInt()] = row[1].toInt();
    return out;
}

// Returns -1 when there is no value. A count cannot be negative, so the caller's comparison with
// an expected count fails too.
int scalar(QSqlDatabase& db, const QString& sql) {
    const Result r = run(db, sql);
    EXPECT_TRUE(r.ok && !r.rows.empty()) << sql.toStdString() << ": " << r.error.toStdString();
    return r.ok && !r.rows.empty() ? r.rows.front().front().toInt() : -1;
}

// A demo database on the test cluster with the roles, and a superuser connection to it.
class RolesTest : public ::testing::Test {
protected:
    // After a skip both pointers are null, and resetting them in TearDown does nothing. Otherwise
    // the demo writer fills the new database and sets up the roles that the tests log in with.
    void SetUp() override {
        if (cztest::postgresUri().isEmpty())
            GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
        pg_ = std::make_unique<cztest::PgDatabase>();
        ASSERT_TRUE(pg_->available());
        admin_ = std::make_unique<Conn>(pg_->uri());
        czdb::DemoOptions options;
        options.contracts = 12;
        czdb::createDemoDatabase(admin_->db(), options);
    }
    void TearDown() override {
        // The connection is closed before the helper that drops its database.
        admin_.reset();
        pg_.reset();
    }

    // Runs `sql` as the client role the way the server does: a transaction (read-only unless
    // `readWrite`), the granted companies set by the server role, then the role taken.
    Result asClient(Conn& conn, const QString& sql,
                    const std::optional<QString>& grants = QStringLiteral("1,2,3"), bool readWrite = false) {
        // The order matters. The setting is made while the session still has the server role,
        // because the client role may not call set_config; taking the role comes last before the
        // statement.
        QSqlDatabase& db = conn.db();
        EXPECT_TRUE(run(db, readWrite ? "START TRANSACTION" : "START TRANSACTION READ ONLY").ok);
        // With no value set_config is not called at all, which differs from calling it with an
        // empty one. The first test covers both, and neither may grant a company.
        if (grants) {
            // The third argument, true, limits the setting to the current transaction, so a
            // transaction must already be open. The function form also lets the value be bound as
            // a parameter.
            QSqlQuery set(db);
            set.prepare(QStringLiteral("SELECT set_config('%1', ?, true)").arg(czdb::kGrantsSetting));
            set.addBindValue(*grants);
            EXPECT_TRUE(set.exec()) << set.lastError().text().toStdString();
        }
        EXPECT_TRUE(run(db, "SET LOCAL ROLE " + kClient).ok);
        Result r = run(db, sql);
        // Ends the transaction even when the statement failed and left it aborted. Role and
        // granted companies lapse with it, so the connection can be used for the next call.
        run(db, "ROLLBACK");
        return r;
    }

    // Declared before admin_ and so destroyed after it, which keeps the database in place for as
    // long as the connection exists.
    std::unique_ptr<cztest::PgDatabase> pg_;
    std::unique_ptr<Conn> admin_;
};

// Goes through each client table with five values of the setting and compares what the client role
// sees with the superuser's view of the same table.
TEST_F(RolesTest, ClientRoleSeesOnlyTheRowsOfTheGrantedCompanies) {
    struct Case {
        const char* label;
        std::optional<QString> setting;
        std::set<int> companies;
    };
    const std::vector<Case> cases{{"sin valor", std::nullopt, {}},
                                  {"'2'", QStringLiteral("2"), {2}},
                                  {"'1,2'", QStringLiteral("1,2"), {1, 2}},
                                  {"vacío", QString(), {}},
                                  {"'3'", QStringLiteral("3"), {3}}};
    // One connection serves all the cases. If a setting or role outlived its transaction, a later
    // case would see the wrong companies.
    Conn server(pg_->uri(), kServer);
    for (const Case& c : cases) {
        for (const czdb::ClientTable& t : czdb::clientTables()) {
            SCOPED_TRACE(std::string(c.label) + " " + t.name.toStdString());
            // Tables that are not split by company must be readable in full whatever was granted,
            // even with no value set.
            if (!t.byCompany) {
                const Result r = asClient(server, "SELECT COUNT(*) FROM " + t.name, c.setting);
                ASSERT_TRUE(r.ok) << r.error.toStdString();
                EXPECT_EQ(r.rows.front().front().toInt(),
                          scalar(admin_->db(), "SELECT COUNT(*) FROM " + t.name));
                continue;
            }
            // Built from the superuser's view: for the setting "2" the map keeps the entry of
            // company 2 and drops those of 1 and 3.
            std::map<int, int> expected;
            for (const auto& [company, rows] : perCompany(admin_->db(), t.name))
                if (c.companies.count(company))
                    expected[company] = rows;
            // These are the steps of asClient written out, because perCompany has to run while the
            // transaction is open and the client role is taken.
            ASSERT_TRUE(run(server.db(), "START TRANSACTION READ ONLY").ok);
            if (c.setting) {
                QSqlQuery set(server.db());
                set.prepare(QStringLiteral("SELECT set_config('%1', ?, true)").arg(czdb::kGrantsSetting));
                set.addBindValue(*c.setting);
                ASSERT_TRUE(set.exec());
            }
            ASSERT_TRUE(run(server.db(), "SET LOCAL ROLE " + kClient).ok);
            // The maps must be equal, so a hidden row of a granted company fails just as a visible
            // row of another one does.
            EXPECT_EQ(perCompany(server.db(), t.name), expected);
            run(server.db(), "ROLLBACK");
        }
    }
    // The data has rows of every company, so each case above could have failed.
    EXPECT_EQ(perCompany(admin_->db(), "NM_CONTR").size(), 3u);
    // The server role itself reads every company.
    EXPECT_EQ(perCompany(server.db(), "NM_CONTR"), perCompany(admin_->db(), "NM_CONTR"));
}

TEST_F(RolesTest, ClientRoleCannotReadCredentialsSessionsOrProcessLogs) {
    Conn server(pg_->uri(), kServer);
    int refused = 0;
    // Walks the whole schema and skips the client tables. A table added to the schema later is
    // therefore expected to be refused until it is listed as a client table.
    for (const czdb::Table& t : czdb::tables()) {
        if (czdb::clientTable(t.name))
            continue;
        const Result r = asClient(server, "SELECT * FROM " + t.name);
        // An empty result would not be enough: row security can hide the rows while the right to
        // read stays. The code shows that the right itself is missing.
        EXPECT_EQ(r.code.toStdString(), kInsufficientPrivilege)
            << t.name.toStdString() << ": " << describe(r);
        ++refused;
    }
    // The loop above skips client tables, so it would stay silent if one of these four were put on
    // that list. This check catches that.
    for (const char* name : {"GN_USUAR", "GN_SESIO", "GN_USEMP", "GN_DLOGE"})
        EXPECT_EQ(czdb::clientTable(QString::fromLatin1(name)), nullptr) << name;
    // Guards against a loop that tested next to nothing because most tables were skipped.
    EXPECT_GE(refused, 8);
}

TEST_F(RolesTest, ClientRoleCannotWriteCreateOrReachTheServer) {
    // In a read-write transaction, so that the role's rights, not the read-only mode, refuse them.
    const char* const attacks[] = {
        ("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
         "VALUES ('x', '2024-01-01', 'A', 'X', 'x')"),
        "UPDATE NM_CONTR SET SUE_BASI = 0",
        "DELETE FROM NM_PRENO",
        "TRUNCATE NM_BASES",
        "CREATE TABLE robo (a INTEGER)",
        "CREATE TEMP TABLE robo (a INTEGER)",
        "CREATE FUNCTION robo() RETURNS int LANGUAGE sql AS 'SELECT 1'",
        "CREATE SCHEMA robo",
        "ALTER TABLE NM_CONTR DISABLE ROW LEVEL SECURITY",
        "SELECT pg_read_file('PG_VERSION')",
        "SELECT pg_ls_dir('.')",
        "SELECT pg_reload_conf()",
        "SELECT lo_import('/etc/passwd')",
        "COPY NM_CONTR TO '/tmp/czetlina-robo.txt'",
        "SELECT current_setting('data_directory')",
        "SELECT * FROM pg_authid",
        // Widening the granted companies or leaving the role from inside a statement.
        "SELECT set_config('czetlina.empresas', '1,2,3', true)",
        "SELECT set_config('role', 'czetlina_servidor', true)",
        "SELECT COUNT(*) FROM (SELECT set_config('czetlina.empresas', '1,2,3', true)) s, NM_CONTR",
        "SET ROLE postgres",
    };
    Conn server(pg_->uri(), kServer);
    // Each statement gets its own transaction, so an earlier failure does not abort the next one.
    // Company 2 alone is granted, which makes the attempts to set '1,2,3' a real widening.
    for (const char* sql : attacks) {
        const Result r = asClient(server, QString::fromLatin1(sql), QStringLiteral("2"), true);
        // The exact code matters, because a syntax error, a missing file or a read-only
        // transaction would also make the statement fail, but under another code.
        EXPECT_EQ(r.code.toStdString(), kInsufficientPrivilege) << sql << ": " << describe(r);
    }
}

TEST_F(RolesTest, ClientRoleDoesNotSeeOtherSessionsStatements) {
    // This session must stay open until both counts are taken; it supplies another session whose
    // statement could be seen.
    Conn other(pg_->uri(), kServer);
    must(other.db(), "SELECT COUNT(*) FROM NM_CONTR");
    Conn server(pg_->uri(), kServer);
    const Result all =
        asClient(server, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid()");
    // For sessions whose details a role may not see, PostgreSQL puts this marker in the query
    // column. IS DISTINCT FROM also counts rows where the column is null, so they are not passed
    // over.
    const Result shown =
        asClient(server, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                         "AND query IS DISTINCT FROM '<insufficient privilege>'");
    ASSERT_TRUE(all.ok && shown.ok) << describe(all) << describe(shown);
    // Makes sure that there were other sessions to look at; otherwise the zero on the next line
    // would prove nothing.
    EXPECT_GE(all.rows.front().front().toInt(), 2); // the superuser's and the other server session
    EXPECT_EQ(shown.rows.front().front().toInt(), 0);
}

TEST_F(RolesTest, ServerRoleWritesSessionsAndDeletesProcessLogsOnly) {
    QSqlDatabase& admin = admin_->db();
    // Three ready-made values for the audit columns. The first arg call puts them in place of %1,
    // and the second puts the company in place of %2.
    const QString audit = "'CZTEST', '2024-06-28 08:00:00', 'A'";
    // Both companies get the same rows, so the deletes for company 1 can be checked against the
    // untouched rows of company 2.
    for (int company : {1, 2}) {
        must(admin, QStringLiteral("INSERT INTO GN_LOGPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                                   "COD_USUA, COD_PROG, FEC_PROC) VALUES (%1, %2, 7, 'demo', 'VZetlina', "
                                   "'2024-06-28 08:00:00')")
                        .arg(audit)
                        .arg(company));
        must(admin,
             QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                            "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (%1, %2, 7, 'demo', "
                            "'VZetlina', '2024-06-28 08:00:00', 0, 'error')")
                 .arg(audit)
                 .arg(company));
        must(admin, QStringLiteral("INSERT INTO GN_RGPRO (ACT_USUA, ACT_HORA, ACT_ESTA, RMT_IPRO, COD_EMPR, "
                                   "COD_USUA, COD_PROG) VALUES (%1, 9, %2, 'demo', 'VZetlina')")
                        .arg(audit)
                        .arg(company));
    }
    Conn server(pg_->uri(), kServer);
    QSqlDatabase& db = server.db();
    must(db, "INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, FEC_CREA, FEC_EXPI) VALUES ('" + QString(64, 'a') +
                 "', 'demo', '2024-06-28 08:00:00', '2024-06-28 20:00:00')");
    // The insert gives no RMT_SESI, so the number comes from the database. Reading it back also
    // uses the role's right to select from the table.
    const int session = scalar(db, "SELECT RMT_SESI FROM GN_SESIO WHERE COD_USUA = 'demo'");
    EXPECT_GT(session, 0);
    must(db, QStringLiteral("DELETE FROM GN_SESIO WHERE RMT_SESI = %1").arg(session));
    // Counted by the superuser, so the zero means that the row is gone and not just hidden from
    // the server role.
    EXPECT_EQ(scalar(admin, "SELECT COUNT(*) FROM GN_SESIO"), 0);
    // The row policies let the deletes reach the rows: without them they would delete nothing.
    must(db, "DELETE FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = 7");
    // The entries of GN_DLOGE with number 7 went first, then the row of GN_LOGPR with the same
    // number, the reverse of the order in which they were inserted.
    must(db, "DELETE FROM GN_LOGPR WHERE COD_EMPR = 1 AND RMT_LOGP = 7");
    must(db, "DELETE FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = 9");
    // {{2, 1}} means that one row of company 2 is left. It also shows that the demo data itself
    // puts nothing into these three tables.
    for (const char* table : {"GN_DLOGE", "GN_LOGPR", "GN_RGPRO"})
        EXPECT_EQ(perCompany(admin, QString::fromLatin1(table)), (std::map<int, int>{{2, 1}})) << table;

    const char* const refused[] = {
        "UPDATE BI_EMPLE SET NOM_EMPL = 'x'",
        "UPDATE GN_SESIO SET FEC_EXPI = '2099-01-01'",
        "UPDATE GN_USUAR SET TIP_USUA = 'A'",
        ("INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) "
         "VALUES ('x', '2024-01-01', 'A', 'consulta', 1)"),
        "DELETE FROM GN_USUAR",
        "DELETE FROM NM_CONTR",
        "TRUNCATE GN_DLOGE",
        "DROP TABLE GN_PROGR",
        "CREATE TABLE robo (a INTEGER)",
        "CREATE TEMP TABLE robo (a INTEGER)",
        "ALTER TABLE NM_CONTR DISABLE ROW LEVEL SECURITY",
        "SELECT pg_read_file('PG_VERSION')",
        "SET ROLE postgres",
    };
    // These run outside an explicit transaction, so a refused statement does not abort the ones
    // that follow. GN_SESIO appears here because the role may insert and delete sessions but not
    // change them.
    for (const char* sql : refused) {
        const Result r = run(db, QString::fromLatin1(sql));
        EXPECT_EQ(r.code.toStdString(), kInsufficientPrivilege) << sql << ": " << describe(r);
    }
    // The table still exists with its two demo rows, so the refused DROP TABLE had no effect.
    EXPECT_EQ(scalar(admin, "SELECT COUNT(*) FROM GN_PROGR"), 2);
}

// Policies, table and function rights of the schema: what the role script leaves behind.
QStringList rights(QSqlDatabase& db) {
    // Flattens the state into sorted lines of text, so two snapshots can be compared as lists.
    // COALESCE is needed because joining a null yields null, and an access list is null while an
    // object still has its default rights.
    QStringList out;
    for (const QString& sql :
         {QStringLiteral(
              "SELECT tablename || ' ' || policyname || ' ' || cmd || ' ' || array_to_string(roles, ',') "
              "|| ' ' || COALESCE(qual, '') FROM pg_policies ORDER BY 1"),
          QStringLiteral("SELECT relname || ' ' || relrowsecurity || ' ' || COALESCE(relacl::text, '') FROM "
                         "pg_class WHERE relkind = 'r' AND relnamespace = 'public'::regnamespace ORDER BY 1"),
          QStringLiteral("SELECT proname || ' ' || COALESCE(proacl::text, '') FROM pg_proc WHERE proname IN "
                         "('czetlina_empresas_concedidas', 'set_config') ORDER BY 1"),
          QStringLiteral(
              "SELECT COALESCE(datacl::text, '') FROM pg_database WHERE datname = current_database()")}) {
        const Result r = run(db, sql);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        for (const QVariantList& row : r.rows)
            out << row.front().toString();
    }
    return out;
}

TEST_F(RolesTest, RoleScriptRunTwiceChangesNothing) {
    // The demo writer has already run the role script once, so the calls below are repeats on a
    // finished database.
    const QStringList first = rights(admin_->db());
    czdb::createPostgresRoles(admin_->db());
    czdb::createPostgresRoles(admin_->db());
    EXPECT_EQ(rights(admin_->db()), first);
    // Two empty lists would be equal as well, so the snapshot must contain a good number of the
    // client's policies.
    EXPECT_GE(first.filter(" czetlina_consulta_empresas SELECT ").size(), 15);
    Conn server(pg_->uri(), kServer);
    EXPECT_EQ(perCompany(server.db(), "NM_CONTR"), perCompany(admin_->db(), "NM_CONTR"));
}

// The script with its role names replaced, so that the roles are new to the cluster and the
// databases race on creating them.
QStringList scriptWithRoles(const QString& server, const QString& client) {
    QStringList out;
    // Each statement is taken by value because replace edits it in place. The replacement works on
    // plain text, so longer names that contain a role name change with it.
    for (QString s : czdb::postgresRoleStatements())
        out << s.replace(kServer, server).replace(kClient, client);
    return out;
}

TEST(RoleScriptConcurrency, TwoDatabasesCreatingTheRolesAtOnce) {
    if (cztest::postgresUri().isEmpty())
        GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL de pruebas";
    // Roles are shared by the whole cluster. Two databases running the script at once therefore
    // compete for the same role names, although their tables are separate.
    cztest::PgDatabase a, b;
    ASSERT_TRUE(a.available() && b.available());
    for (cztest::PgDatabase* pg : {&a, &b}) {
        Conn c(pg->uri());
        // The script grants rights on tables, so the schema must exist in both databases before
        // the race starts.
        czdb::createSchema(c.db());
    }
    Conn admin(cztest::postgresUri());
    // New names in each round make the roles unknown to the cluster again, which gives the race on
    // creating them four chances to happen.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QString suffix = uniqueSuffix();
        const QString server = "czt_srv_" + suffix;
        const QString client = "czt_cli_" + suffix;
        const QStringList script = scriptWithRoles(server, client);
        std::latch start(2);
        std::atomic<int> failures{0};
        // One slot per thread, so the two workers write to different strings and need no lock.
        std::vector<std::string> errors(2);
        auto worker = [&](int i, const QString& uri) {
            Conn c(uri);
            start.arrive_and_wait();
            // Statements run one by one, and the worker stops at its first error, which keeps the
            // cause from being covered by errors that follow from it.
            for (const QString& sql : script) {
                const Result r = run(c.db(), sql);
                if (!r.ok) {
                    errors[static_cast<std::size_t>(i)] = r.error.toStdString();
                    ++failures;
                    return;
                }
            }
        };
        std::thread ta(worker, 0, a.uri());
        std::thread tb(worker, 1, b.uri());
        ta.join();
        tb.join();
        EXPECT_EQ(failures.load(), 0) << errors[0] << " | " << errors[1];
        const Result roles =
            run(admin.db(), QStringLiteral("SELECT rolname, rolcanlogin, rolsuper, rolbypassrls, "
                                           "rolinherit FROM pg_roles WHERE rolname IN ('%1', '%2') "
                                           "ORDER BY rolname")
                                .arg(server, client));
        ASSERT_EQ(roles.rows.size(), 2u) << roles.error.toStdString();
        // Sorted by name, "czt_cli_" comes before "czt_srv_". The client role cannot log in. The
        // server role can, but has no inheritance, so it must take the client role explicitly to
        // use its rights.
        EXPECT_EQ(roles.rows[0], (QVariantList{client, false, false, false, false}));
        EXPECT_EQ(roles.rows[1], (QVariantList{server, true, false, false, false}));
        // Both scripts grant the membership, yet it must be there exactly once.
        EXPECT_EQ(scalar(admin.db(), QStringLiteral("SELECT COUNT(*) FROM pg_auth_members WHERE roleid = "
                                                    "'%1'::regrole AND member = '%2'::regrole")
                                         .arg(client, server)),
                  1);
        for (cztest::PgDatabase* pg : {&a, &b}) {
            Conn c(pg->uri());
            // DROP OWNED acts on the current database, so it runs in both. As long as either still
            // holds rights for the roles, DROP ROLE is refused.
            must(c.db(), QStringLiteral("DROP OWNED BY %1, %2").arg(server, client));
        }
        must(admin.db(), QStringLiteral("DROP ROLE %1, %2").arg(server, client));
    }
    // The installation's own script on two databases at once, with the roles in place.
    std::latch start(2);
    std::atomic<int> failures{0};
    // This time the names are the same for both databases and stay in the cluster, so the workers
    // race on changing existing roles and not on creating them.
    auto worker = [&](const QString& uri) {
        Conn c(uri);
        start.arrive_and_wait();
        try {
            czdb::createPostgresRoles(c.db());
        } catch (const czdb::DbError& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    };
    std::thread ta(worker, a.uri());
    std::thread tb(worker, b.uri());
    ta.join();
    tb.join();
    EXPECT_EQ(failures.load(), 0);
}

// A login role made for one test, dropped with everything it owns or was granted.
class TempRole {
public:
    // The attributes are appended after LOGIN, for example "BYPASSRLS IN ROLE czetlina_consulta";
    // an empty text gives a plain login role.
    TempRole(QSqlDatabase& admin, const QString& prefix, const QString& attributes)
        : admin_(admin), name_(prefix + uniqueSuffix()) {
        must(admin_, QStringLiteral("CREATE ROLE %1 LOGIN %2").arg(name_, attributes));
    }
    ~TempRole() {
        // Objects the role owns pass to the administrator first, because DROP OWNED would delete
        // them. That second step then removes the remaining rights, without which DROP ROLE would
        // fail.
        run(admin_, QStringLiteral("REASSIGN OWNED BY %1 TO CURRENT_USER").arg(name_));
        run(admin_, QStringLiteral("DROP OWNED BY %1").arg(name_));
        const Result r = run(admin_, "DROP ROLE " + name_);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
    }
    TempRole(const TempRole&) = delete;
    TempRole& operator=(const TempRole&) = delete;
    const QString& name() const { return name_; }

private:
    // A reference, so the connection must outlive the role. In the tests the role is a local
    // variable and is dropped before TearDown closes the connection.
    QSqlDatabase& admin_;
    QString name_;
};

// The refusal's message for the role, or empty when the role is accepted.
QString refusal(const QString& uri, const QString& user) {
    // Logs in as the given user, so the check judges the role the session really has.
    Conn c(uri, user);
    try {
        vzserver::refusePrivilegedRole(c.db());
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return QString();
}

TEST_F(RolesTest, PrivilegeCheckAcceptsOnlyTheServerRole) {
    QSqlDatabase& admin = admin_->db();
    const QString superuser = QUrl(pg_->uri()).userName();
    // The superuser must be refused with this exact text, and the server role must be accepted,
    // which refusal reports as an empty string.
    EXPECT_EQ(
        refusal(pg_->uri(), superuser),
        QStringLiteral("El servidor no puede conectarse como superusuario (%1): use el rol czetlina_servidor")
            .arg(superuser));
    EXPECT_EQ(refusal(pg_->uri(), kServer), QString());

    // Apart from the last one, the roles below belong to the client role. Missing membership is
    // thus ruled out as the reason, and each is refused for its own excess right.
    TempRole owner(admin, "czt_dueno_", "IN ROLE " + kClient);
    must(admin, "ALTER TABLE GN_PROGR OWNER TO " + owner.name());
    // NOINHERIT does not help: a member can still take the owner's role with SET ROLE, so the
    // refusal must follow the membership. Being declared after owner, this role is dropped before
    // it.
    TempRole ownerMember(admin, "czt_miembro_", "NOINHERIT IN ROLE " + kClient + ", " + owner.name());
    TempRole bypass(admin, "czt_bypass_", "BYPASSRLS IN ROLE " + kClient);
    TempRole superMember(admin, "czt_super_", "NOINHERIT IN ROLE " + kClient + ", " + superuser);
    TempRole creator(admin, "czt_creador_", "CREATEROLE IN ROLE " + kClient);
    TempRole files(admin, "czt_archivos_", "IN ROLE " + kClient + ", pg_read_server_files");
    TempRole replication(admin, "czt_replica_", "REPLICATION IN ROLE " + kClient);
    TempRole dbOwner(admin, "czt_base_", "IN ROLE " + kClient);
    // Ownership of the database is reported as ownership of the public schema. In PostgreSQL's
    // default setup that schema belongs to pg_database_owner, which the owner of the database is
    // implicitly a member of.
    must(admin, QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(pg_->name(), dbOwner.name()));
    // A plain role without excess rights, refused because it could not take the client role.
    TempRole outsider(admin, "czt_ajeno_", "");
    const struct {
        QString role;
        QString expected;
    } cases[] = {
        {owner.name(), QStringLiteral("con el rol %1 propietario de la tabla gn_progr").arg(owner.name())},
        {ownerMember.name(), QStringLiteral("con el rol %1, miembro de %2, propietario de la tabla gn_progr")
                                 .arg(ownerMember.name(), owner.name())},
        {bypass.name(), QStringLiteral("omite la seguridad por filas (BYPASSRLS)")},
        {superMember.name(), QStringLiteral("miembro de %1, que es superusuario").arg(superuser)},
        {creator.name(), QStringLiteral("puede crear roles")},
        {files.name(), QStringLiteral("miembro de pg_read_server_files")},
        {replication.name(), QStringLiteral("replicar el clúster")},
        {dbOwner.name(), QStringLiteral("propietario del esquema public")},
        {outsider.name(),
         QStringLiteral("El rol %1 no es miembro de czetlina_consulta").arg(outsider.name())},
    };
    for (const auto& c : cases) {
        const QString message = refusal(pg_->uri(), c.role);
        EXPECT_TRUE(message.contains(c.expected)) << c.role.toStdString() << ": " << message.toStdString();
        // The outsider's message is about a missing membership and is not held to this ending.
        if (c.role != outsider.name()) {
            EXPECT_TRUE(message.endsWith(": use el rol czetlina_servidor")) << message.toStdString();
        }
    }
    // Hands the database back to the superuser, so that it no longer depends on a role that is
    // dropped at the end of the test.
    must(admin, QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(pg_->name(), superuser));
    // The database has to carry the grant rules the client statements rely on.
    cztest::PgDatabase bare;
    // This database has no schema. The server role can still log in, since it exists cluster-wide,
    // so the refusal comes from the missing rules and not from the role.
    ASSERT_TRUE(bare.available());
    EXPECT_TRUE(refusal(bare.uri(), kServer).contains("reglas de acceso por empresa"));
}

TEST(PrivilegeCheckSqlite, HasNothingToCheck) {
    cztest::ScratchDir dir;
    const QString name = QStringLiteral("roles-sqlite");
    {
        // SQLite has no roles, so the check must return quietly. The handle lives in its own block
        // so that it is gone before removeDatabase.
        QSqlDatabase db = czdb::openTarget(dir.file("x.sqlite"), name);
        EXPECT_NO_THROW(vzserver::refusePrivilegedRole(db));
    }
    QSqlDatabase::removeDatabase(name);
}

// Starts the daemon three times: with the URI's own superuser, with the same login plus the flag
// that permits it, and with the helper's default login, which must work without the flag.
TEST_F(RolesTest, DaemonRefusesTheSuperuserUnlessAllowed) {
    {
        vztest::Daemon daemon(pg_->uri(), {}, vztest::PgLogin::AsGiven);
        EXPECT_FALSE(daemon.started());
        // The process must end by itself with code 1 and leave the same message in its log that
        // the check gives when called directly.
        EXPECT_EQ(daemon.waitForExit(), 1);
        EXPECT_TRUE(daemon.log().contains(
            QStringLiteral(
                "El servidor no puede conectarse como superusuario (%1): use el rol czetlina_servidor")
                .arg(QUrl(pg_->uri()).userName())))
            << daemon.log().toStdString();
    }
    {
        // The login is unchanged from the case above, so the flag is what makes the difference.
        // terminate must then report a normal exit with 0.
        vztest::Daemon daemon(pg_->uri(), {"--allow-superuser"}, vztest::PgLogin::AsGiven);
        ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
        EXPECT_EQ(daemon.terminate(), 0);
    }
    {
        vztest::Daemon daemon(pg_->uri());
        ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
        EXPECT_EQ(daemon.terminate(), 0);
    }
}

} // namespace
