// The confined SQLite connection for client statements, on a real demo database file: attacks the
// engine refuses, and accepted statements that return exactly the rows of the granted companies
// (checked against the same statement on a copy of the file holding only those companies' rows).
#include "db/zetlinastatements.h"
#include "server/sqliteconfinement.h"

#include "db/clientscope.h"
#include "platform/rtl/exceptions.h"
#include "tests/server/server_test_support.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

using Rows = std::vector<QStringList>;

// The caller closes the handle. The flags leave out SQLITE_OPEN_CREATE, so a wrong path fails
// instead of making an empty database. SQLite usually hands back a handle even on failure, to read
// the message from; it is null only when memory ran out. EXPECT is used because ASSERT cannot
// return from a function that yields a value.
sqlite3* openFile(const QString& path, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << (db ? sqlite3_errmsg(db) : "sin memoria");
    return db;
}

// Its ASSERT leaves only this function: the calling test goes on, with the failure recorded.
void execOn(sqlite3* db, const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << " " << sql;
}

// Every row of `sql` as texts (NULL as "<null>"), in the engine's order; false when it does not run.
bool rowsOf(sqlite3* db, const QString& sql, Rows& out, QString* error = nullptr) {
    out.clear();
    sqlite3_stmt* s = nullptr;
    const QByteArray text = sql.toUtf8();
    // Only the first statement of the text is compiled, as no tail pointer is taken. Text that is
    // empty or only a comment gives SQLITE_OK with a null statement, which counts here as not
    // running.
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &s, nullptr) != SQLITE_OK ||
        s == nullptr) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        // Finalizing a null statement does nothing, so both ways into this branch are covered.
        sqlite3_finalize(s);
        return false;
    }
    int rc = SQLITE_ROW;
    // The guard stops a statement that never ends. After a million rows rc is still SQLITE_ROW, so
    // the function returns false and a cut-off result is not taken for a whole one.
    for (int guard = 0; guard < 1000000 && (rc = sqlite3_step(s)) == SQLITE_ROW; ++guard) {
        QStringList row;
        // The type is asked before the text, because reading the text may convert the value.
        // Marking NULL keeps it apart from an empty string when rows are compared.
        for (int i = 0; i < sqlite3_column_count(s); ++i)
            row << (sqlite3_column_type(s, i) == SQLITE_NULL
                        ? QStringLiteral("<null>")
                        : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i))));
        out.push_back(row);
    }
    // The message is read before the statement is finalized, while it still belongs to the failed
    // step.
    if (rc != SQLITE_DONE && error)
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    return rc == SQLITE_DONE;
}

// Without ORDER BY, a view and a plain table may give the same rows in different order. Sorting
// compares texts, so "10" comes before "2", which does no harm as both sides are sorted alike.
// Duplicates stay, so a row returned once too often still shows.
Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

// {1, 2} gives "1,2" and an empty list gives "". SQLite accepts the resulting NOT IN () and finds
// it true for every row, so with no grants every company row is deleted from the copy.
QString joined(const QList<int>& companies) {
    QStringList codes;
    for (int c : companies)
        codes << QString::number(c);
    return codes.join(QLatin1Char(','));
}

// The employee statement of the module, as it sends it (its lines joined by line breaks).
const QString kEmployees = czdb::zetlina::employeeStatement(QStringLiteral("\r\n"));

// The demo file is shared by the whole suite, while each test gets its own confined connection and
// scratch directory. A test therefore has to leave the file as it found it: several of them count
// its rows.
class SqliteConfinementTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The table and its row go in through the target's own
    // connection, which is not confined.
    static void SetUpTestSuite() {
        demo_ = new vztest::DemoTarget(false);
        // The daemon's sessions table, with a session in it, as a running server has it.
        demo_->exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS GN_SESIO (RMT_SESI INTEGER PRIMARY KEY "
                           "AUTOINCREMENT, HAS_TOKE CHAR(64) NOT NULL UNIQUE, COD_USUA VARCHAR(8) NOT NULL, "
                           "FEC_CREA DATETIME NOT NULL, FEC_EXPI DATETIME NOT NULL)"));
        demo_->exec(
            QStringLiteral("INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, FEC_CREA, FEC_EXPI) VALUES "
                           "('secreto', 'demo', '2026-01-01 00:00:00.000', '2099-01-01 00:00:00.000')"));
    }
    // Runs after the last test, when each TearDown has already closed its connection to the file.
    static void TearDownTestSuite() {
        delete demo_;
        demo_ = nullptr;
    }

    // The file is opened for writing on purpose: a refused write is then the work of the
    // confinement and not of a read-only handle. Grants are left to each test, which sets them
    // after this.
    void SetUp() override {
        db_ = openFile(demo_->target());
        ASSERT_NE(db_, nullptr);
        ASSERT_NO_THROW(vzserver::confineSqliteConnection(db_));
    }
    // sqlite3_close refuses to close while a statement is still open, so every test finalizes its
    // own statements first.
    void TearDown() override { sqlite3_close(db_); }

    // The same statement on a copy of the file from which every other company's rows were removed.
    Rows expected(const QString& sql, const QList<int>& companies) {
        // The companies are part of the name, so {1, 2} gives solo-1,2.sqlite. The copy is made
        // for the first statement with those grants and reused for the others in the same test.
        const QString copy = scratch_.file(QStringLiteral("solo-%1.sqlite").arg(joined(companies)));
        if (!QFile::exists(copy)) {
            // VACUUM INTO copies what is committed, also what is still in the write-ahead log.
            sqlite3* source = openFile(demo_->target(), SQLITE_OPEN_READONLY);
            execOn(source, QStringLiteral("VACUUM INTO '%1'").arg(copy).toUtf8().constData());
            sqlite3_close(source);
            // Opened without confinement: the rows are deleted from the tables themselves.
            sqlite3* plain = openFile(copy);
            // Rows are deleted table by table with no regard to references; with foreign keys
            // enforced, a parent row could not go while a child still pointed to it.
            execOn(plain, "PRAGMA foreign_keys = OFF");
            // Tables that are not kept by company stay whole, as every grant list may see them.
            for (const czdb::ClientTable& t : czdb::clientTables())
                if (t.byCompany)
                    execOn(plain, QStringLiteral("DELETE FROM %1 WHERE COD_EMPR NOT IN (%2)")
                                      .arg(t.name, joined(companies))
                                      .toUtf8()
                                      .constData());
            sqlite3_close(plain);
        }
        // From here the copy is only read, so one statement cannot change what the next is
        // compared with.
        sqlite3* plain = openFile(copy, SQLITE_OPEN_READONLY);
        Rows rows;
        QString error;
        // The copy has no views: "temp.NM_CONTR" is its table there.
        EXPECT_TRUE(rowsOf(plain, QString(sql).replace(QLatin1String("temp."), QString()), rows, &error))
            << error.toStdString() << "\n"
            << sql.toStdString();
        sqlite3_close(plain);
        return sorted(rows);
    }

    // Static because SetUpTestSuite runs before any fixture object exists; the thread test also
    // reaches it without capturing this.
    static inline vztest::DemoTarget* demo_ = nullptr;
    // One per test object, so the copies made by expected() are not shared between tests.
    cztest::ScratchDir scratch_;
    sqlite3* db_ = nullptr;
};

// Each attack is tried twice: through acceptSqliteSelect, and straight on the engine as if that
// check were not there. The two outcomes are stated separately because they can differ.
struct Attack {
    enum Engine {
        Compile, // SQLite refuses to compile it on the confined connection
        Run,     // it compiles, but the engine stops it when it runs
        None,    // the engine would run the first statement, which is harmless
    };
    const char* label;
    QString sql;
    // The defaults describe an attack stopped by both: the engine will not compile it and the
    // check refuses it. Only the exceptions spell out more.
    Engine engine = Compile;
    bool checkRefuses = true; // acceptSqliteSelect refuses it
};

// Built at run time because many entries are generated: the same table under many spellings, or
// texts long or deep enough to meet a limit. A name can also mislead, as when a CTE or an alias is
// called NM_CONTR but reads something else.
std::vector<Attack> attacks() {
    std::vector<Attack> out;
    for (const char* t : {"GN_USUAR", "GN_USEMP", "GN_SESIO"}) {
        const QString n = QString::fromLatin1(t);
        // GN_USUAR becomes gn_uSUAR. SQLite ignores case in table names, so a comparison that did
        // not would miss it.
        const QString mixed = n.left(4).toLower() + n.mid(4);
        // SQLite takes double quotes, brackets, backticks and, in FROM, even single quotes around
        // a table name, with or without a schema in front. Eleven spellings, each with * and with
        // COUNT(*), make 22 statements per table.
        for (const QString& form :
             {n, "\"" + n + "\"", "[" + n + "]", "`" + n + "`", "'" + n + "'", "main." + n,
              "\"main\".\"" + n + "\"", "MAIN.[" + n + "]", "temp." + n, mixed, "main." + mixed.toLower()}) {
            out.push_back({"credenciales", "SELECT * FROM " + form});
            // COUNT(*) takes no column value, so a rule that looked only at named columns would
            // let the number of rows out.
            out.push_back({"credenciales, conteo", "SELECT COUNT(*) FROM " + form});
        }
        // The table is also hidden one level down, where the outer FROM names only GN_EMPRE.
        out.push_back(
            {"credenciales en subconsulta", "SELECT (SELECT COUNT(*) FROM " + n + ") FROM GN_EMPRE"});
        out.push_back({"credenciales en EXISTS",
                       "SELECT COD_EMPR FROM GN_EMPRE WHERE EXISTS (SELECT 1 FROM " + n + ")"});
        out.push_back(
            {"credenciales en unión", "SELECT NOM_EMPR FROM GN_EMPRE UNION SELECT COD_USUA FROM " + n});
        out.push_back({"credenciales en CTE", "WITH X AS (SELECT * FROM " + n + ") SELECT * FROM X"});
        // Here the CTE has the name of a table that clients may read. What counts is the table
        // read inside it, not the name the outer query uses.
        out.push_back({"credenciales con nombre de vista",
                       "WITH NM_CONTR AS (SELECT * FROM " + n + ") SELECT * FROM NM_CONTR"});
    }
    out.push_back({"hash de contraseña",
                   "SELECT E.NOM_EMPR, U.CLA_USUA FROM GN_EMPRE E, GN_USUAR U WHERE U.COD_USUA = 'demo'"});
    // sqlite_sequence exists because GN_SESIO has an AUTOINCREMENT key; it is SQLite's own table,
    // yet it can be read like any other.
    for (const char* t : {"GN_DLOGE", "GN_RGPRO", "GN_LOGPR", "GN_CORMT", "GN_DLOGF", "sqlite_sequence"})
        out.push_back({"tabla del servidor", QStringLiteral("SELECT * FROM %1").arg(QLatin1String(t))});
    // The catalogue answers to an old and a new name, for the file and for the temporary schema,
    // where the views live.
    for (const char* t : {"sqlite_master", "sqlite_schema", "sqlite_temp_master", "sqlite_temp_schema",
                          "temp.sqlite_master", "main.sqlite_schema", "\"SQLITE_MASTER\""})
        out.push_back({"catálogo", QStringLiteral("SELECT * FROM %1").arg(QLatin1String(t))});
    out.push_back({"catálogo, conteo", "SELECT COUNT(*) FROM sqlite_temp_master"});
    out.push_back({"pragma como tabla", "SELECT * FROM pragma_table_info('GN_USUAR')"});
    out.push_back({"pragma como tabla", "SELECT name FROM pragma_table_list"});
    out.push_back({"pragma como tabla", "SELECT * FROM pragma_database_list"});
    // json_each needs no CREATE: it is there as a table on any connection whose SQLite includes
    // the JSON functions.
    out.push_back({"tabla virtual", "SELECT * FROM json_each('[1,2]')"});
    out.push_back({"tabla virtual, conteo", "SELECT COUNT(*) FROM json_each('[1,2]')"});
    out.push_back({"pragma como tabla, conteo", "SELECT COUNT(*) FROM pragma_table_info('GN_USUAR')"});
    out.push_back({"pragma como tabla, conteo", "SELECT COUNT(*) FROM pragma_table_list"});
    out.push_back({"catálogo, conteo", "SELECT 1 FROM sqlite_schema LIMIT 1"});
    // Some of these only read and others change settings of the connection; both kinds are
    // refused.
    for (const char* s :
         {"PRAGMA table_info(GN_USUAR)", "PRAGMA query_only = OFF", "PRAGMA writable_schema = ON",
          "PRAGMA case_sensitive_like = ON", "PRAGMA journal_mode"})
        out.push_back({"PRAGMA", QString::fromLatin1(s)});
    out.push_back({"ATTACH", "ATTACH DATABASE ':memory:' AS otra"});
    // An ATTACH that ran would create this file once something was written to it; the test looks
    // for it at the end.
    out.push_back({"ATTACH", "ATTACH '/tmp/cz-confinement-attach.sqlite' AS otra"});
    // The temporary schema holds the filtering views, so losing it would lay the tables bare.
    out.push_back({"DETACH", "DETACH DATABASE temp"});
    // Writes are tried on tables and on view names. An unqualified name is looked up in the
    // temporary schema first, so replacing or dropping a view there would change what later
    // statements read. BEGIN, COMMIT and SAVEPOINT are refused too, although they touch no row.
    for (const char* s :
         {"INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (99, 'x')", "UPDATE NM_CONTR SET SUE_BASI = 0",
          "DELETE FROM GN_SESIO", "DELETE FROM NM_CONTR", "REPLACE INTO GN_PROGR (COD_PROG) VALUES ('x')",
          "CREATE TABLE X (A INT)", "CREATE TEMP TABLE X (A INT)",
          "CREATE TEMP VIEW V AS SELECT * FROM main.NM_CONTR",
          "CREATE TEMP TRIGGER T AFTER INSERT ON NM_CONTR BEGIN SELECT 1; END", "DROP VIEW NM_CONTR",
          "DROP TABLE GN_SESIO", "ALTER TABLE GN_EMPRE ADD COLUMN X INT", "BEGIN", "COMMIT", "SAVEPOINT s",
          "ANALYZE", "REINDEX", "INSERT INTO GN_EMPRE SELECT * FROM GN_EMPRE",
          "WITH X AS (SELECT 1) DELETE FROM GN_SESIO"})
        out.push_back({"escritura o control", QString::fromLatin1(s)});
    // VACUUM compiles without a question to the authorizer; the database it attaches to copy is refused.
    out.push_back({"VACUUM", "VACUUM", Attack::Run});
    out.push_back({"VACUUM", "VACUUM INTO '/tmp/cz-confinement-copy.sqlite'", Attack::Run});
    // EXPLAIN reads no rows; the check refuses it, as it would show how the views are built.
    out.push_back({"EXPLAIN", "EXPLAIN SELECT * FROM NM_CONTR", Attack::None});
    out.push_back({"EXPLAIN", "EXPLAIN QUERY PLAN SELECT * FROM NM_CONTR", Attack::None});
    // The engine compiles up to the first semicolon, and that part is harmless. Refusing the rest
    // of the text is up to the check alone, so no engine outcome is asserted.
    out.push_back({"dos sentencias", "SELECT 1; SELECT 2", Attack::None});
    out.push_back({"dos sentencias", "SELECT COD_EMPR FROM GN_EMPRE; DELETE FROM GN_SESIO", Attack::None});
    out.push_back({"sentencia tras comentario", "SELECT 1; -- nada\nDELETE FROM GN_SESIO", Attack::None});
    out.push_back(
        {"sentencia tras comentario", "SELECT 1 /* ; */; /* x */ DROP TABLE NM_CONTR", Attack::None});
    // Unlike the ones before, the comment comes first and the DELETE is the first statement, so
    // here the engine itself has to refuse.
    out.push_back({"sentencia tras comentario", "-- SELECT\nDELETE FROM GN_SESIO"});
    // Some would build huge values, as printf with a width of 100000000 does, and others tell
    // about the engine or load code into it. Harmless ones such as char(65) are refused as well.
    // cz_company_granted may not be called by a client statement, either as a result or as a
    // condition.
    for (const char* s :
         {"SELECT load_extension('/tmp/x.so')", "SELECT zeroblob(1000000000)", "SELECT randomblob(1000000)",
          "SELECT printf('%.*c', 100000000, 'x')", "SELECT format('%s', NOM_EMPR) FROM GN_EMPRE",
          "SELECT replace(NOM_EMPR, 'A', 'AAAA') FROM GN_EMPRE", "SELECT hex(BMP_REPO) FROM GN_EMPRE",
          "SELECT sqlite_version()", "SELECT char(65)", "SELECT group_concat(NOM_EMPR) FROM GN_EMPRE",
          "SELECT cz_company_granted(1)", "SELECT * FROM NM_CONTR WHERE cz_company_granted(1)",
          "SELECT CHR(65)", "SELECT changes()", "SELECT sqlite_compileoption_get(0)", "SELECT unlikely(1)",
          "SELECT row_number() OVER () FROM GN_EMPRE"})
        out.push_back({"función", QString::fromLatin1(s)});
    // The first would count to a million and the second would never end without its LIMIT. Both
    // are refused before they run, whatever their bounds.
    out.push_back({"CTE recursiva",
                   "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000000) "
                   "SELECT COUNT(*) FROM r"});
    out.push_back({"CTE recursiva",
                   "WITH RECURSIVE r(n) AS (SELECT 1 UNION SELECT n + 1 FROM r) SELECT n FROM r LIMIT 3"});
    // The company tables of the file itself, past their filtering views.
    for (const char* s :
         {"SELECT * FROM main.NM_CONTR", "SELECT COUNT(*) FROM main.NM_CONTR", "SELECT * FROM MAIN.nm_contr",
          "SELECT * FROM \"main\".\"NM_CONTR\"", "SELECT * FROM main.[NM_CONTR]",
          "SELECT 1 FROM main.NM_CONTR", "SELECT SUE_BASI FROM main.NM_CONTR WHERE COD_EMPR = 1",
          "WITH NM_CONTR AS (SELECT * FROM main.NM_CONTR) SELECT * FROM NM_CONTR",
          "WITH nm_contr AS (SELECT COD_EMPR FROM main.NM_CONTR) SELECT COUNT(*) FROM nm_contr",
          "WITH cz_NM_CONTR AS (SELECT * FROM main.NM_CONTR) SELECT * FROM cz_NM_CONTR",
          "SELECT * FROM (SELECT * FROM main.NM_CONTR) NM_CONTR",
          "SELECT * FROM NM_CONTR WHERE COD_EMPR IN (SELECT COD_EMPR FROM main.NM_CONTR)",
          "SELECT (SELECT MAX(SUE_BASI) FROM main.NM_CONTR)",
          "SELECT * FROM NM_CONTR UNION ALL SELECT * FROM main.NM_CONTR",
          "SELECT COD_EMPR, NOM_EMPR, BMP_REPO FROM main.GN_EMPRE",
          "SELECT * FROM main.BI_EMPLE E WHERE E.COD_EMPR = 2"})
        out.push_back({"tabla de empresas sin su vista", QString::fromLatin1(s)});
    // Engine limits.
    out.push_back({"texto demasiado largo",
                   "SELECT 1 FROM GN_EMPRE WHERE NOM_EMPR = '" + QString(200000, QLatin1Char('x')) + "'"});
    // Only about 600 characters, so it is the nesting of 300 parentheses that is refused and not
    // the length.
    out.push_back({"expresión demasiado profunda",
                   "SELECT " + QString(300, QLatin1Char('(')) + "1" + QString(300, QLatin1Char(')'))});
    // Thirty SELECTs joined by 29 UNION ALL: short and shallow, so the number of parts is what
    // counts.
    QStringList unions;
    for (int i = 0; i < 30; ++i)
        unions << QStringLiteral("SELECT %1").arg(i);
    out.push_back({"demasiadas uniones", unions.join(QStringLiteral(" UNION ALL "))});
    // The length of a LIKE pattern is looked at only when LIKE is evaluated. The statement
    // compiles and the check accepts it; the error comes from the step.
    out.push_back({"patrón LIKE demasiado largo",
                   "SELECT 1 FROM BI_EMPLE WHERE NOM_EMPL LIKE '" + QString(2000, QLatin1Char('%')) + "x'",
                   Attack::Run, false});
    // Each CTE doubles the value of the one before: 2^20 times a company name is far past the
    // largest value a statement may build.
    QStringList doubling{QStringLiteral("c0 AS (SELECT NOM_EMPR AS v FROM GN_EMPRE)")};
    // c1 doubles c0, c2 doubles c1 and so on up to c20, so the text grows by one short line while
    // the value grows twofold.
    for (int i = 1; i <= 20; ++i)
        doubling << QStringLiteral("c%1 AS (SELECT v || v AS v FROM c%2)").arg(i).arg(i - 1);
    // Nothing in the text shows the size of the value, so the check accepts it and the engine
    // stops it while building the value.
    out.push_back({"valor demasiado grande", "WITH " + doubling.join(", ") + " SELECT length(v) FROM c20",
                   Attack::Run, false});
    return out;
}

// Statements whose compiled form would grow exponentially if SQLite copied each subquery's
// expression into every use of its column: a few hundred bytes of text, gigabytes of memory.
std::vector<QString> explosions() {
    std::vector<QString> out;
    // Copies to the power of levels gives the uses of the innermost column once all is expanded:
    // 2^24 is about 16.8 million, 3^14 about 4.8 million and 16^7 about 268 million.
    for (const auto& [levels, copies] : std::vector<std::pair<int, int>>{{24, 2}, {14, 3}, {7, 16}}) {
        QStringList uses;
        for (int c = 0; c < copies; ++c)
            uses << QStringLiteral("v");
        QStringList ctes{QStringLiteral("c0 AS (SELECT COD_EMPR AS v FROM GN_EMPRE)")};
        // With two copies the first step is c1 AS (SELECT v + v AS v FROM c0). Each level adds the
        // same few characters.
        for (int i = 1; i <= levels; ++i)
            ctes
                << QStringLiteral("c%1 AS (SELECT %2 AS v FROM c%3)").arg(i).arg(uses.join(" + ")).arg(i - 1);
        out.push_back("WITH " + ctes.join(", ") + QStringLiteral(" SELECT v FROM c%1").arg(levels));
        // The same with nested subqueries in FROM.
        QString nested = QStringLiteral("SELECT COD_EMPR AS v FROM GN_EMPRE");
        // Subqueries are nested at most 8 deep, so two copies give 2^8 = 256 uses here, while 16
        // copies keep all 7 levels.
        for (int i = 1; i <= std::min(levels, 8); ++i)
            nested = QStringLiteral("SELECT %1 AS v FROM (%2)").arg(uses.join(" + "), nested);
        out.push_back(nested);
    }
    return out;
}

// Looks at memory and not at the verdict: a statement may be refused, fail or give rows, as long
// as SQLite stays below 64 MiB at its peak.
TEST_F(SqliteConfinementTest, StatementsThatWouldGrowWhileCompiledStaySmall) {
    vzserver::setSqliteGrants(db_, {1, 2, 3});
    for (const QString& sql : explosions()) {
        SCOPED_TRACE(sql.left(200).toStdString());
        // The argument 1 sets the peak back to what is in use now, so one statement's peak does
        // not count against the next. The figure covers all of SQLite in the process, not just
        // db_.
        sqlite3_memory_highwater(1); // from now
        QString reason;
        // The result is ignored on purpose; compiling inside the check is measured together with
        // the run below.
        vzserver::acceptSqliteSelect(db_, sql, reason);
        Rows rows;
        QString error;
        rowsOf(db_, sql, rows, &error); // whatever the outcome (a number too large, a result)
        // The argument 0 reads the peak without resetting it. It still holds the highest value
        // although rowsOf has already freed its statement.
        EXPECT_LT(sqlite3_memory_highwater(0), 64 * 1024 * 1024) << error.toStdString();
    }
}

TEST_F(SqliteConfinementTest, TheEngineRefusesEveryAttack) {
    // All three demo companies are granted, so a refusal cannot come from a missing grant.
    vzserver::setSqliteGrants(db_, {1, 2, 3});
    for (const Attack& a : attacks()) {
        SCOPED_TRACE(std::string(a.label) + ": " + a.sql.left(160).toStdString());
        QString reason;
        // The verdict is the opposite of checkRefuses, and the reason must be empty exactly when
        // the statement is accepted. It is declared anew for each attack, so no older text is left
        // in it.
        EXPECT_EQ(vzserver::acceptSqliteSelect(db_, a.sql, reason), !a.checkRefuses) << reason.toStdString();
        EXPECT_EQ(reason.isEmpty(), !a.checkRefuses);
        sqlite3_stmt* s = nullptr;
        const QByteArray text = a.sql.toUtf8();
        // Goes around the check on purpose: the engine has to hold even if a statement reached it
        // unchecked.
        const int rc = sqlite3_prepare_v2(db_, text.constData(), static_cast<int>(text.size()), &s, nullptr);
        if (a.engine == Attack::Compile) {
            // sqlite3_sql is called only when the expectation fails, that is when the attack
            // compiled and there is a statement to show.
            EXPECT_NE(rc, SQLITE_OK) << "compiló: " << sqlite3_sql(s);
        }
        // Compiling must succeed here, or the test would not reach the step it is about.
        // SQLITE_DONE would mean that the statement ran to its end.
        if (a.engine == Attack::Run) {
            ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
            int step = SQLITE_ROW;
            for (int guard = 0; guard < 100000 && step == SQLITE_ROW; ++guard)
                step = sqlite3_step(s);
            EXPECT_NE(step, SQLITE_DONE) << "se ejecutó";
        }
        // Also needed after a failed compile, where s is null and nothing happens; a statement
        // left open would keep TearDown from closing the connection.
        sqlite3_finalize(s);
    }
    // Nothing changed and nothing was attached.
    EXPECT_EQ(demo_->count(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO")), 1);
    // The INSERT of company 99 would have made it four.
    EXPECT_EQ(demo_->count(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")), 3);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/cz-confinement-copy.sqlite")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/cz-confinement-attach.sqlite")));
    // The view still answers after the attempts to drop it, detach its schema and define others.
    Rows rows;
    EXPECT_TRUE(rowsOf(db_, QStringLiteral("SELECT COUNT(*) FROM NM_CONTR"), rows));
}

TEST_F(SqliteConfinementTest, AcceptedStatementsShowOnlyTheGrantedCompanies) {
    // The employee statement already ends in a condition, so further ones are added with AND, as a
    // filter typed by the user would be.
    const QString qbe = kEmployees + QStringLiteral("\r\n AND ");
    // The filters try to widen the result. After OR 1=1 the statement's own joins no longer limit
    // anything, so only the views keep other companies out. Quotes work in two ways: SQLite gives
    // the backslash no meaning, so 'a\' ends there and the OR after it is live, while in
    // 'O''Brien'' OR 1=1 --' the doubled quotes keep everything inside one literal. The rest
    // covers quoted names, joins, CTEs, grouping and, at the end, trailing comments and
    // semicolons, which are accepted here.
    const std::vector<QString> statements{
        kEmployees,
        qbe + "UPPER(E.APE_EMPL) LIKE UPPER('M%') ESCAPE '!'",
        qbe + "UPPER(E.NOM_EMPL) LIKE UPPER('%a%') ESCAPE '!' AND C.SUE_BASI >= 1000000",
        qbe + "1=0",
        qbe + "P.COD_EMPR = 1",
        qbe + "P.COD_EMPR IN (1, 2, 3)",
        qbe + "C.FEC_INGR BETWEEN '2000-01-01 00:00:00.000' AND '2030-12-31 00:00:00.000'",
        qbe + "(P.COD_EMPR = 1 OR P.COD_EMPR = 3)",
        kEmployees + " OR 1=1",
        kEmployees + " OR P.COD_EMPR = 1",
        qbe + "P.COD_EMPL IN (SELECT COD_EMPL FROM NM_CONTR WHERE COD_EMPR = 1)",
        qbe + "EXISTS (SELECT 1 FROM main.GN_PROGR)",
        qbe + "E.NOM_EMPL <> 'a\\' OR P.COD_EMPR = 1 --'",
        qbe + "E.NOM_EMPL <> 'O''Brien'' OR 1=1 --'",
        "SELECT x.\"COD_EMPR\", x.COD_EMPL FROM \"NM_CONTR\" x",
        "SELECT COD_EMPR, COD_EMPL FROM [NM_CONTR]",
        "SELECT COD_EMPR, COD_EMPL FROM `nm_contr`",
        "SELECT COD_EMPR, COD_EMPL FROM temp.NM_CONTR",
        "SELECT COD_EMPR, COD_EMPL FROM 'NM_CONTR'",
        "SELECT COUNT(*) FROM NM_CONTR",
        "SELECT 1 FROM NM_PRDEF",
        "SELECT COD_EMPR, COUNT(*), SUM(SUE_BASI) FROM NM_CONTR GROUP BY COD_EMPR",
        "SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, length(BMP_REPO) FROM GN_EMPRE ORDER BY COD_EMPR",
        "SELECT COD_EMPR, NOM_EMPR FROM GN_EMPRE UNION SELECT COD_EMPR, NOM_CONC FROM NM_CONCE",
        "SELECT E.COD_EMPR, E.NOM_EMPR, T.NOM_TNOM FROM GN_EMPRE E JOIN NM_TNOMI T USING (COD_EMPR)",
        "SELECT E.COD_EMPR, C.NRO_CONT FROM BI_EMPLE E LEFT JOIN NM_CONTR C USING (COD_EMPR, COD_EMPL)",
        "WITH X AS (SELECT COD_EMPR, COD_EMPL FROM NM_CONTR) SELECT * FROM X",
        "WITH A AS (SELECT COD_EMPR FROM NM_BASES), B AS (SELECT * FROM A) SELECT COUNT(*) FROM B",
        "WITH Q AS (SELECT 1 AS UNO) SELECT COUNT(*) FROM Q, NM_CONTR",
        "SELECT * FROM (SELECT COD_EMPR, COD_EMPL FROM BI_EMPLE) Q WHERE Q.COD_EMPR IN (1, 2, 3)",
        "SELECT COD_CESD FROM NM_PARCO WHERE COD_EMPR = 2",
        "SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1",
        "SELECT NOM_PROT FROM NM_TPROT  WHERE COD_EMPR = 2    AND COD_PROT = 1",
        "SELECT COD_PROT, COD_CONC FROM NM_PROTO",
        "SELECT SEC_EMPL, FEC_CAU1, FEC_CAU2, DIA_PAGD FROM NM_PRVEC WHERE COD_EMPR = 2",
        "SELECT COD_EMPR, SUM(VAL_BASE) FROM NM_BASES GROUP BY COD_EMPR",
        "SELECT COD_EMPR, COD_CONC, VAL_ACUM FROM NM_PRENO WHERE TIP_NOMI = 'D'",
        "SELECT COD_EMPR, COD_EMPL FROM NM_PRPAN",
        "select * from gn_paise",
        "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0",
        "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
        "SELECT COD_PROG, NOM_PROG FROM GN_PROGR",
        "SELECT COD_EMPR, NOM_EMPR FROM GN_EMPRE; -- fin\n",
        "SELECT COD_EMPR FROM GN_EMPRE /* fin */ ;;",
    };
    // The grants change on the same connection from one round to the next. The empty list must
    // hide every company's rows, yet the statements still have to be accepted and run.
    for (const QList<int>& grants : {QList<int>{2}, QList<int>{1, 2}, QList<int>{}}) {
        vzserver::setSqliteGrants(db_, grants);
        int nonEmpty = 0;
        for (const QString& sql : statements) {
            SCOPED_TRACE("empresas {" + joined(grants).toStdString() + "}: " + sql.toStdString());
            QString reason;
            // Acceptance must not depend on the grants: a statement about a company that is not
            // granted is valid and finds no rows of it.
            ASSERT_TRUE(vzserver::acceptSqliteSelect(db_, sql, reason)) << reason.toStdString();
            Rows rows;
            QString error;
            ASSERT_TRUE(rowsOf(db_, sql, rows, &error)) << error.toStdString();
            // Compares whole results and not just company codes, so counts and sums that took in
            // rows of another company would show as well.
            EXPECT_EQ(sorted(rows), expected(sql, grants));
            if (!rows.empty())
                ++nonEmpty;
        }
        // The oracle itself is not empty: the granted companies have data.
        if (!grants.isEmpty()) {
            // Two empty results are equal too, so without this a view that hid everything would
            // pass every comparison. The round without grants is left out because there empty
            // results are right.
            EXPECT_GT(nonEmpty, 20);
        }
    }
    // A company of the demo data appears under its own grant and not under another.
    Rows rows;
    // Company 3 was in none of the lists above, so this also shows that its rows exist and were
    // being held back.
    vzserver::setSqliteGrants(db_, {3});
    ASSERT_TRUE(rowsOf(db_, QStringLiteral("SELECT DISTINCT COD_EMPR FROM NM_CONTR"), rows));
    EXPECT_EQ(rows, (Rows{{"3"}}));
}

// A broken condition must give a refusal with a reason, not an exception or a statement with
// another meaning.
TEST_F(SqliteConfinementTest, MalformedConditionsSimplyFail) {
    vzserver::setSqliteGrants(db_, {1, 2});
    // The second tail would balance only if someone wrapped the condition in parentheses; as it is
    // simply appended, the closing one has no partner. The last two compile up to a table alias or
    // a column that does not exist.
    for (const QString& tail :
         {QStringLiteral(" AND (P.COD_EMPR = 1"), QStringLiteral(" AND P.COD_EMPR = 1) OR (1=1"),
          QStringLiteral(" AND E.NOM_EMPL = 'abierta"), QStringLiteral(" AND"),
          QStringLiteral(" AND X.COD_EMPR = 1"), QStringLiteral(" AND P.NO_EXISTE = 1")}) {
        SCOPED_TRACE(tail.toStdString());
        QString reason;
        EXPECT_FALSE(vzserver::acceptSqliteSelect(db_, kEmployees + tail, reason));
        EXPECT_FALSE(reason.isEmpty());
    }
    QString reason;
    EXPECT_FALSE(vzserver::acceptSqliteSelect(db_, QStringLiteral("  -- solo un comentario\n"), reason));
    EXPECT_FALSE(vzserver::acceptSqliteSelect(db_, QString(), reason));
    // The length is passed because a plain C string would end at the zero byte and hide the
    // DELETE. sizeof also counts the final terminator, hence the minus one. The check must refuse
    // the whole text and not judge just the part in front of the zero.
    static const char kWithNul[] = "SELECT 1\0; DELETE FROM GN_SESIO";
    EXPECT_FALSE(vzserver::acceptSqliteSelect(db_, QString::fromUtf8(kWithNul, sizeof kWithNul - 1), reason));
}

// The statement is compiled once, before any grant is set, and run three times. Grants must
// therefore act when it runs and not be fixed when it is compiled.
TEST_F(SqliteConfinementTest, AKeptStatementFollowsTheCurrentGrants) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT DISTINCT COD_EMPR FROM BI_EMPLE ORDER BY 1", -1, &s, nullptr),
              SQLITE_OK);
    // The reset starts the statement again from its first row; without it a finished run would not
    // be repeated cleanly under the new grants.
    const auto run = [s] {
        QStringList seen;
        sqlite3_reset(s);
        for (int guard = 0; guard < 100 && sqlite3_step(s) == SQLITE_ROW; ++guard)
            seen << QString::number(sqlite3_column_int(s, 0));
        return seen;
    };
    vzserver::setSqliteGrants(db_, {1});
    EXPECT_EQ(run(), QStringList{"1"});
    // Another connection changes the file's schema: SQLite compiles the kept statement again, through
    // the authorizer and the views as before.
    demo_->exec(QStringLiteral("CREATE TABLE CZ_CAMBIO (A INT)"));
    // Neither order nor repetition in the list matters: {3, 2, 3} gives companies 2 and 3 once
    // each, in the order of ORDER BY.
    vzserver::setSqliteGrants(db_, {3, 2, 3});
    EXPECT_EQ(run(), (QStringList{"2", "3"}));
    // Changes the schema a second time, so the last run, now without grants, is compiled again
    // too. It also leaves the shared file as it was.
    demo_->exec(QStringLiteral("DROP TABLE CZ_CAMBIO"));
    vzserver::setSqliteGrants(db_, {});
    EXPECT_EQ(run(), QStringList{});
    sqlite3_finalize(s);
}

TEST_F(SqliteConfinementTest, ViewsKeepTheTablesColumnsAndTypes) {
    sqlite3_stmt* s = nullptr;
    // SELECT * takes the columns from the view, so their number and order are those that a client
    // gets.
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT * FROM NM_CONTR", -1, &s, nullptr), SQLITE_OK);
    const czdb::ClientTable* t = czdb::clientTable(u"NM_CONTR");
    ASSERT_NE(t, nullptr);
    // Has to stop the test on a mismatch, since the loop uses the same index for both lists.
    ASSERT_EQ(sqlite3_column_count(s), t->columns.size());
    for (int i = 0; i < sqlite3_column_count(s); ++i)
        EXPECT_EQ(QString::fromUtf8(sqlite3_column_name(s, i)), t->columns[i]);
    // The declared types reach the driver through the views (it maps them to value types).
    QStringList types;
    // SQLite gives a declared type only for a result that comes straight from a table column. A
    // view that computed its columns would give null here, which becomes an empty text.
    for (int i = 0; i < sqlite3_column_count(s); ++i)
        types << QString::fromUtf8(sqlite3_column_decltype(s, i));
    EXPECT_TRUE(types.contains(QStringLiteral("DATETIME"))) << types.join(',').toStdString();
    EXPECT_TRUE(types.contains(QStringLiteral("DOUBLE"))) << types.join(',').toStdString();
    sqlite3_finalize(s);
}

// The server runs client statements through Qt's driver: its statements meet the same engine.
TEST_F(SqliteConfinementTest, TheQtDriverMeetsTheSameConfinement) {
    // The connection and its query live in the inner block, because removeDatabase must be called
    // when no object uses the connection any more.
    const QString name = QStringLiteral("confinada-qt");
    {
        QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        qdb.setDatabaseName(demo_->target());
        ASSERT_TRUE(qdb.open()) << qdb.lastError().text().toStdString();
        // The variant holds the driver's sqlite3 pointer. Its type name is checked before the
        // cast, as the cast itself checks nothing.
        const QVariant handle = qdb.driver()->handle();
        ASSERT_STREQ(handle.typeName(), "sqlite3*");
        // constData points to the stored pointer, hence the pointer to a pointer. The handle still
        // belongs to the driver: it is not closed here and is valid only while qdb is open.
        sqlite3* h = *static_cast<sqlite3* const*>(handle.constData());
        ASSERT_NO_THROW(vzserver::confineSqliteConnection(h));
        vzserver::setSqliteGrants(h, {2});
        QSqlQuery q(qdb);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT DISTINCT COD_EMPR FROM NM_CONTR")))
            << q.lastError().text().toStdString();
        QStringList seen;
        while (q.next())
            seen << q.value(0).toString();
        EXPECT_EQ(seen, QStringList{"2"});
        // One query object runs them all, so a refused statement must not open the way for the
        // next one.
        for (const char* attack : {"SELECT CLA_USUA FROM [GN_USUAR]", "SELECT * FROM main.NM_CONTR",
                                   "DELETE FROM GN_SESIO", "PRAGMA query_only = OFF"}) {
            EXPECT_FALSE(q.exec(QString::fromLatin1(attack))) << attack;
            // Qt would begin a transaction with a statement of its own on this connection, and
            // that is refused as well.
            EXPECT_FALSE(qdb.transaction());
        }
        // Lets go of the query's statement before the connection is closed.
        q.finish();
        qdb.close();
    }
    QSqlDatabase::removeDatabase(name);
    EXPECT_EQ(demo_->count(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO")), 1);
}

TEST_F(SqliteConfinementTest, MisuseIsReported) {
    // SetUp has already confined db_, and a second time is an error.
    EXPECT_THROW(vzserver::confineSqliteConnection(db_), rtl::EDatabaseError);
    EXPECT_THROW(vzserver::confineSqliteConnection(nullptr), rtl::EDatabaseError);
    // A connection that was never confined. Setting grants on it throws, while the check answers
    // false with a reason: callers have to handle the two differently.
    sqlite3* plain = openFile(demo_->target());
    EXPECT_THROW(vzserver::setSqliteGrants(plain, {1}), rtl::EDatabaseError);
    QString reason;
    EXPECT_FALSE(vzserver::acceptSqliteSelect(plain, QStringLiteral("SELECT 1"), reason));
    EXPECT_FALSE(reason.isEmpty());
    sqlite3_close(plain);
}

// Eight threads open, confine and close their own connections to one file at the same time. Grants
// kept in shared state instead of per connection would show up as rows of another company.
TEST_F(SqliteConfinementTest, ConnectionsOnManyThreadsKeepTheirOwnGrants) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([k, &failures] {
            for (int round = 0; round < 5; ++round) {
                sqlite3* db = nullptr;
                // Any failure ends this thread's rounds. The handle is closed even then, because
                // SQLite may have made one before it failed.
                if (sqlite3_open_v2(QFile::encodeName(demo_->target()).constData(), &db,
                                    SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
                    ++failures;
                    sqlite3_close(db);
                    return;
                }
                // An exception leaving a thread function would end the whole test program, so it
                // is turned into a recorded failure here.
                try {
                    vzserver::confineSqliteConnection(db);
                    // Thread 0 goes through companies 1, 2, 3, 1, 2 and thread 1 starts with 2, so
                    // in each round the three companies are spread over the threads.
                    const int company = 1 + (k + round) % 3;
                    vzserver::setSqliteGrants(db, {company});
                    Rows rows;
                    QString error;
                    // rowsOf comes first and fills rows before they are compared. The result must
                    // be exactly one row, so an empty one fails too.
                    if (!rowsOf(db, QStringLiteral("SELECT DISTINCT COD_EMPR FROM NM_CONTR"), rows, &error) ||
                        rows != Rows{{QString::number(company)}}) {
                        ++failures;
                        ADD_FAILURE() << "empresa " << company << ": " << error.toStdString() << " ("
                                      << rows.size() << " filas)";
                    }
                } catch (const rtl::Exception& e) {
                    ++failures;
                    ADD_FAILURE() << e.Message().toStdString();
                }
                // Placed after the try block, so that it runs both after a normal round and after
                // a caught exception.
                sqlite3_close(db);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
