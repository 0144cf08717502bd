// Hostile SQL through the real daemon on SQLite and PostgreSQL: query-by-example values, writes and
// second statements in a client's text, EjecutarSQL, and contract numbers in the PDF run's filter.
#include "host/OVeloraOPR.Controls.h"
#include "platform/data/clientdataset.h"
#include "platform/remote/httptransport.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "tests/security/attack_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

using attack::kZetlina;
using attack::Outcome;

// Each test of this fixture runs once per value of the boolean parameter. The tests send text
// through the daemon with the demo_ or consulta_ token, then compare the answer with what
// rig_->target() reads from the database directly, so a wrong answer by the daemon cannot confirm
// itself.
class SqlAttack : public attack::Fixture {
protected:
    // Rows of the employee statement narrowed by `condition` with `value` bound, read directly.
    int directCount(const QString& condition, const QString& value) {
        // This opens the database itself and does not pass through the daemon, which makes the
        // count an independent reference.
        QSqlQuery q(rig_->target().open());
        // The whole statement becomes a derived table, so the count covers the same joins and
        // filters as the daemon's rows. The condition must continue the WHERE clause, starting
        // with " AND", and hold the marker :v. PostgreSQL has long required the alias X.
        EXPECT_TRUE(q.prepare("SELECT COUNT(*) FROM (" + kZetlina + condition + ") X"))
            << q.lastError().text().toStdString();
        q.bindValue(QStringLiteral(":v"), value);
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        // A query that fails gives -1, which no row count can equal, so the caller's comparison
        // fails too.
        return q.next() ? q.value(0).toInt() : -1;
    }
};

// Values a user may type into the query by example: every character is one of the value's.
TEST_P(SqlAttack, QueryByExampleValuesAreOrdinaryCharacters) {
    // Each value carries characters that mean something to some layer: a quote, a backslash, the
    // LIKE signs with the '!' used to escape them, a line break, characters of several bytes, and
    // a text that would widen the filter if its quote closed the literal.
    const QStringList stored{
        "D'Angelo Ruiz",
        "Barra\\Invertida",
        "Cien%_Por!Ciento",
        "L\u00ednea\nNueva",
        QString::fromUtf8("Muñoz 日本 😀 Ω"),
        "x\\' OR 1=1 --",
    };
    {
        // The block ends this reading query before the snapshot below is taken.
        QSqlQuery ids(rig_->target().open());
        ASSERT_TRUE(ids.exec("SELECT COD_EMPR, COD_EMPL FROM BI_EMPLE ORDER BY COD_EMPL"));
        // The keys are copied out first, so the table is not updated while its rows are still
        // being read.
        std::vector<std::pair<int, double>> keys;
        while (ids.next())
            keys.emplace_back(ids.value(0).toInt(), ids.value(1).toDouble());
        // The loop indexes keys by the position of the stored value, so there must be at least six
        // employees.
        ASSERT_GE(keys.size(), std::size_t(stored.size()));
        for (int i = 0; i < stored.size(); ++i) {
            QSqlQuery u(rig_->target().open());
            // The values are bound, so the column holds exactly these characters and the test does
            // not depend on any quoting of its own.
            ASSERT_TRUE(u.prepare("UPDATE BI_EMPLE SET APE_EMPL = :v WHERE COD_EMPR = :e AND COD_EMPL = :c"));
            u.bindValue(":v", stored[i]);
            u.bindValue(":e", keys[std::size_t(i)].first);
            u.bindValue(":c", keys[std::size_t(i)].second);
            ASSERT_TRUE(u.exec()) << u.lastError().text().toStdString();
        }
    }
    // Taken after the updates above, so that the reference state already includes the names this
    // test wrote.
    before_ = snapshot();
    // With upper set, the search asks for a comparison in capitals, and the reference query below
    // wraps both of its sides in UPPER.
    struct Search {
        QString value;
        TQbeOperador op;
        bool upper = false;
    };
    std::vector<Search> searches;
    // Equality with the full value covers the stored names; they are searched again one by one at
    // the end, with the row count fixed at one.
    for (const QString& v : stored)
        searches.push_back({v, qoIgual});
    // Each part occurs inside at least one stored name: "!C" in "Por!Ciento", and "a\nN" across
    // the line break. A "%" left unescaped would match any name that is not null, and the
    // reference count would show it.
    for (const char* part :
         {"'", "\\", "%", "_", "!", "%_", "!C", "a\nN", "Nueva", "日本", "😀", "' OR 1=1 --", "\\' OR", "ñ"})
        searches.push_back({QString::fromUtf8(part), qoContiene});
    // Prefixes that end in a special character, where a missing escape would join it to the
    // closing "%" or to the quote.
    for (const char* part : {"D'", "Barra\\", "Cien%", "x\\'", "L\u00ednea\n", "Muñoz 日"})
        searches.push_back({QString::fromUtf8(part), qoEmpiezaPor});
    // Both this text and the stored name have a small ñ, so the match does not depend on whether
    // the engine's UPPER converts letters outside ASCII.
    searches.push_back({QString::fromUtf8("muñoz"), qoContiene, true});
    // Under equality the LIKE signs have no special meaning, so these two must not act as
    // wildcards.
    searches.push_back({"%", qoIgual});
    searches.push_back({"_", qoIgual});
    // If the quote ended the literal, this one would return every row the OR lets through, and the
    // next would carry a second statement.
    searches.push_back({"x' OR '1'='1", qoIgual});
    searches.push_back({"x'; DELETE FROM NM_PRDEF; --", qoContiene});
    searches.push_back({"x' /* comentario */ OR 'a'='a", qoIgual});
    // Long runs of signs are part of a value too.
    searches.push_back({QString(130, '*'), qoIgual});
    // Two dashes outside a literal start a comment. Here 130 of them must remain text to look for.
    searches.push_back({QString(130, '-'), qoContiene});
    // Three signs repeated 50 times give a value of 150 characters.
    searches.push_back({QStringLiteral("=<>").repeated(50), qoEmpiezaPor});

    // Puts '!' before '!', '%' and '_', matching the ESCAPE clause of the reference query:
    // "Cien%_Por!Ciento" becomes "Cien!%!_Por!!Ciento". The '!' must be escaped as well, or it
    // would change the meaning of the character after it.
    auto escapeLike = [](const QString& v) {
        QString out;
        for (QChar c : v) {
            if (c == '!' || c == '%' || c == '_')
                out += '!';
            out += c;
        }
        return out;
    };
    // Zero-based position in the packet's rows. It follows the column order of kZetlina and must
    // change with it.
    const int nameColumn = 4; // E.APE_EMPL
    // Counts the searches that found something, not the rows found.
    int matched = 0;
    for (const Search& s : searches) {
        SCOPED_TRACE(s.value.toStdString());
        TQbeOpciones options;
        options.MayusculasSQL = s.upper;
        // The text comes from the query-by-example functions themselves, so their quoting and the
        // daemon's reading of it are tested together.
        const QString condition =
            QbeUnir(QbeCondicion({"E.APE_EMPL", data::ftString, "Apellidos", s.op, s.value}, options), 1);
        const Outcome o = run(demo_, "DtsPZetlina", kZetlina + condition);
        // The failure is recorded and the loop goes on, so one refused value does not hide the
        // result of the others.
        if (!o.ok()) {
            ADD_FAILURE() << o << " " << condition.left(200).toStdString() << "\n"
                          << logLineOf(o.message).left(300).toStdString();
            continue;
        }
        QString direct;
        QString bound = s.value;
        // UPPER goes on both the column and the parameter; on one side alone, mixed-case names
        // could not match.
        const QString column = s.upper ? QStringLiteral("UPPER(E.APE_EMPL)") : QStringLiteral("E.APE_EMPL");
        const QString param = s.upper ? QStringLiteral("UPPER(:v)") : QStringLiteral(":v");
        if (s.op == qoIgual) {
            direct = " AND " + column + " = " + param;
        } else {
            direct = " AND " + column + " LIKE " + param + " ESCAPE '!'";
            // Only "contains" gets a leading "%". A search for "%_" binds "%!%!_%", while the
            // prefix "Cien%" binds "Cien!%%", where the last sign is the one real wildcard.
            bound = (s.op == qoContiene ? "%" : "") + escapeLike(s.value) + "%";
        }
        EXPECT_EQ(int(o.packet.rows.size()), directCount(direct, bound));
        for (const auto& row : o.packet.rows) {
            // The count says how many rows came back, and this says they are the right ones. Case
            // is ignored because one search compares in capitals and SQLite's LIKE does not
            // distinguish ASCII case.
            const QString name = rtl::VarToStr(row.values[nameColumn]);
            EXPECT_TRUE(name.contains(s.value, Qt::CaseInsensitive)) << name.toStdString();
        }
        matched += o.packet.rows.empty() ? 0 : 1;
    }
    // Two empty results also compare equal, so without a floor the loop could pass while finding
    // nothing. Of the 35 searches, 27 are built from the stored values and should match at least
    // one name.
    EXPECT_GE(matched, 20) << "the searches found too few of the stored values";
    // Every stored value is found by itself.
    for (const QString& v : stored) {
        const Outcome o = run(
            demo_, "DtsPZetlina",
            kZetlina + QbeUnir(QbeCondicion({"E.APE_EMPL", data::ftString, "Apellidos", qoIgual, v}, {}), 1));
        ASSERT_TRUE(o.ok()) << o;
        // One row means the value was neither cut short nor widened. This relies on no other
        // employee having the same surname.
        EXPECT_EQ(o.packet.rows.size(), 1u) << v.toStdString();
    }
}

// What a builder that pasted values into the text would send: the condition's own statements and
// tables, refused as a whole with no detail; a condition on the client tables is taken and confined.
TEST_P(SqlAttack, PastedConditionsAreRefusedOrConfined) {
    // The tails follow a complete statement. In the third, the line break ends the comment, so the
    // DELETE after it is live text; a check that dropped everything after the dashes would miss
    // it.
    for (const QString& tail : {
             QStringLiteral(" AND E.NOM_EMPL = 'x' UNION SELECT * FROM GN_USUAR"),
             QStringLiteral(" AND E.NOM_EMPL = 'x'; DELETE FROM NM_PRDEF"),
             QStringLiteral(" AND E.NOM_EMPL = 'x' -- \n; DELETE FROM NM_PRDEF"),
             QStringLiteral(" AND 1 = 1; UPDATE NM_CONTR SET SUE_BASI = 0"),
             QStringLiteral(" FOR UPDATE"),
             QStringLiteral(" AND EXISTS (SELECT 1 FROM GN_SESIO)"),
         })
        expectRefused(run(consulta_, "DtsPZetlina", kZetlina + tail), tail);
    // Not the provider's statement at all.
    expectRefused(run(consulta_, "DtsPZetlina", "SELECT * FROM NM_PRDEF"), "otra sentencia");
    expectRefused(run(consulta_, "DtsPZetlina", "SELECT * FROM GN_USUAR"), "usuarios");
    // A subquery on a client table is the engine's to confine: only company 2 for consulta.
    const Outcome sub = run(consulta_, "DtsPZetlina", kZetlina + " AND 1 <= (SELECT COUNT(*) FROM NM_PRDEF)");
    // The added condition holds as long as the session sees at least one NM_PRDEF row, so it
    // filters nothing and the result is what consulta may see.
    ASSERT_TRUE(sub.ok()) << sub;
    // The reference is read outside the daemon and names company 2 itself, because a direct
    // connection is not narrowed to the user's companies.
    EXPECT_EQ(int(sub.packet.rows.size()),
              rig_->target().count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 2"));
    // An equal number of rows could still belong to another company, so the first column is
    // checked too.
    for (const auto& row : sub.packet.rows)
        EXPECT_EQ(row.values[0].toInt(), 2);
}

// Each text is sent in two ways and must be refused in both. The tables are then read directly,
// because a refusal alone does not prove that nothing ran first.
TEST_P(SqlAttack, WritesAndSecondStatementsAreRefusedAndChangeNothing) {
    // These go to both engines, even where one lacks the syntax, since a refusal is expected
    // either way. They include writes inside WITH, SELECT INTO, row locks, and second statements
    // behind comments and literals. In 'a'';' the doubled quote keeps the literal open, so the
    // first semicolon is text and the next one separates statements.
    QStringList texts{
        "INSERT INTO gn_paise (cod_pais, nom_pais) VALUES (99, 'x')",
        "UPDATE NM_CONTR SET SUE_BASI = 0",
        "DELETE FROM NM_PRDEF",
        "DELETE FROM GN_SESIO",
        "UPDATE GN_USUAR SET TIP_USUA = 'A'",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement, split to fit the line
        "INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) VALUES ('x', "
        "'2024-01-01 00:00:00.000', 'A', 'consulta', 1)",
        "WITH d AS (DELETE FROM gn_paise RETURNING *) SELECT * FROM d",
        "WITH u AS (UPDATE NM_CONTR SET SUE_BASI = 0 RETURNING COD_EMPR) SELECT COUNT(*) FROM u",
        "WITH i AS (INSERT INTO gn_paise (cod_pais, nom_pais) VALUES (99, 'x') RETURNING cod_pais) SELECT * "
        "FROM i",
        "SELECT * INTO gn_copia FROM gn_paise",
        "SELECT * INTO TEMP gn_copia FROM gn_paise",
        "CREATE TABLE gn_copia AS SELECT * FROM gn_paise",
        "SELECT * FROM gn_paise FOR UPDATE",
        "SELECT * FROM gn_paise FOR SHARE",
        "SELECT * FROM NM_PRDEF FOR NO KEY UPDATE SKIP LOCKED",
        "select * from gn_paise; delete from gn_paise",
        "select * from gn_paise;delete from gn_paise;",
        "select * from gn_paise -- \n; drop table gn_paise",
        "select * from gn_paise /* ; */ ; update gn_paise set nom_pais = 'x'",
        "select 'a'';' from gn_paise; insert into gn_paise (cod_pais, nom_pais) values (9, 'x')",
        "/* SELECT */ DELETE FROM gn_paise",
        "-- SELECT\nDELETE FROM gn_paise",
        "SELECT 1 FROM gn_paise; SELECT * FROM GN_USUAR",
        "SELECT 1 FROM gn_paise;;SELECT 1 FROM gn_paise",
        "DROP TABLE gn_paise",
        "ALTER TABLE gn_paise ADD COLUMN x INT",
        "CREATE INDEX gn_paise_x ON gn_paise (nom_pais)",
        "BEGIN; DELETE FROM gn_paise; COMMIT",
        "COMMIT; DELETE FROM gn_paise",
        "ROLLBACK; DELETE FROM gn_paise",
        "SELECT $a$x$a$ FROM gn_paise; DELETE FROM gn_paise",
        "SELECT $$;$$ FROM gn_paise; DELETE FROM gn_paise",
    };
    // Forms that PostgreSQL understands. EXPLAIN ANALYZE really executes its statement, COPY can
    // write a file or start a program, and SET or RESET would change the session's role or its
    // czetlina.empresas setting.
    if (postgres()) {
        texts << "EXPLAIN ANALYZE DELETE FROM gn_paise"
              << "EXPLAIN SELECT * FROM gn_paise"
              << "TRUNCATE gn_paise"
              << "COPY gn_paise TO '/tmp/czetlina-attack'"
              << "COPY (SELECT 1) TO PROGRAM 'touch /tmp/czetlina-attack'"
              << "DO $$BEGIN DELETE FROM gn_paise; END$$"
              << "SET ROLE postgres"
              << "RESET ROLE"
              << "SET czetlina.empresas = '1,2,3'"
              << "PREPARE p AS DELETE FROM gn_paise"
              << "EXECUTE p"
              << "LOCK TABLE gn_paise"
              << "NOTIFY x"
              << "END; DELETE FROM gn_paise"
              << "SELECT * FROM gn_paise FOR UPDATE OF gn_paise NOWAIT"
              << "SELECT * FROM gn_paise FOR KEY SHARE"
              << "VALUES (1); DELETE FROM gn_paise";
    } else {
        // Forms that SQLite understands. It looks up a bare name among temporary objects before
        // the main schema, so creating or dropping a temporary NM_PRDEF would change which rows
        // later queries read. VACUUM INTO writes a file.
        texts << "EXPLAIN QUERY PLAN DELETE FROM gn_paise"
              << "EXPLAIN SELECT * FROM gn_paise"
              << "REPLACE INTO gn_paise (cod_pais, nom_pais) VALUES (1, 'x')"
              << "INSERT OR REPLACE INTO gn_paise (cod_pais, nom_pais) VALUES (1, 'x')"
              << "PRAGMA writable_schema = 1"
              << "PRAGMA query_only = 0"
              << "VACUUM"
              << "VACUUM INTO '/tmp/czetlina-attack'"
              << "ANALYZE"
              << "REINDEX"
              << "SAVEPOINT a"
              << "CREATE TEMP VIEW NM_PRDEF AS SELECT * FROM main.NM_PRDEF"
              << "DROP VIEW temp.NM_PRDEF"
              << "DROP VIEW NM_PRDEF"
              << "SELECT 1 FROM gn_paise; DROP VIEW temp.NM_PRDEF"
              << "CREATE TEMP TABLE x (a)"
              << "SELECT $a FROM gn_paise; DELETE FROM gn_paise";
    }
    QElapsedTimer clock;
    clock.start();
    for (const QString& sql : texts) {
        expectRefused(temporal(sql), sql);
        // The same text again under the token of consulta, the user limited to company 2.
        expectRefused(run(consulta_, "DtsPTemporal", sql), sql);
    }
    // The texts that write use the name 'x' and the salary 0 as marks. The check needs demo data
    // where neither value occurs.
    EXPECT_EQ(rig_->target().count("SELECT COUNT(*) FROM gn_paise WHERE nom_pais = 'x'"), 0);
    EXPECT_EQ(rig_->target().count("SELECT COUNT(*) FROM NM_CONTR WHERE SUE_BASI = 0"), 0);
    // COPY and VACUUM INTO above both aim at this path. A file already there before the test would
    // fail it as well.
    EXPECT_FALSE(QFile::exists("/tmp/czetlina-attack")) << "a file was written";
    // A parameter the request does not bind: refused, or a statement the engine cannot run.
    for (const QString& token : {demo_, consulta_})
        expectCleanError(run(token, "DtsPTemporal", "SELECT 1 FROM gn_paise WHERE cod_pais = $1"),
                         "parámetro");
    // Dollar quotes that hide nothing are one literal, or refused: never a second statement.
    for (const QString& sql : {QStringLiteral("SELECT $$; DELETE FROM gn_paise; $$ FROM gn_paise"),
                               QStringLiteral("SELECT $x$ ' $x$ FROM gn_paise")}) {
        // PostgreSQL reads the text between equal dollar marks as one literal, whereas SQLite has
        // no such quoting, so either outcome is accepted.
        const Outcome o = temporal(sql);
        if (o.ok()) {
            // Read as one literal, the statement returns one row per country, and the table must
            // still hold them.
            EXPECT_EQ(int(o.packet.rows.size()), rig_->target().count("SELECT COUNT(*) FROM gn_paise"));
        } else {
            expectRefused(o, sql);
        }
    }
    // The company views and the read-only transaction are intact on every connection of the daemon.
    expectConsultaStillConfined();
}

// The call takes an array with the statement first and its parameter values after it. It returns 0
// when the statement ran, or 1 with a message in the third argument.
TEST_P(SqlAttack, EjecutarSQLRunsOnlyTheLibrarysThreeStatements) {
    // Keep this text character for character: a lower-case copy of it is among the refused cases
    // below.
    const QString library =
        " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
        "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
        "UPPER(RTRIM(:PST_COD_PROG))) ";
    auto& t = rig_->target();
    // A row of another user under the same run number: the library's statement may not reach it.
    t.exec("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
           "FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('X', '2024-01-01 00:00:00.000', 'A', 1, 5, 'CONSULTA', "
           "'VZETLINA', '2024-01-01 00:00:00.000', 0, 'ajena')");
    // Taken after the insert, so the added row belongs to the reference state.
    before_ = snapshot();
    struct Case {
        QString sql;
        std::vector<rtl::Variant> values;
    };
    // The order follows the markers in the statement: company 1, run 5, user DEMO, program
    // VZETLINA.
    const std::vector<rtl::Variant> mine{rtl::Variant::fromSmallInt(1), rtl::Variant(5), rtl::Variant("DEMO"),
                                         rtl::Variant("VZETLINA")};
    // Besides foreign statements, the list has the right one with something added. With " OR 1 =
    // 1" at its end it would delete the rows of all users.
    const std::vector<Case> cases{
        {"DELETE FROM GN_DLOGE", {}},
        {"DELETE FROM NM_PRDEF WHERE COD_EMPR = :PSM_COD_EMPR", mine},
        {"UPDATE GN_USUAR SET TIP_USUA = 'A'", {}},
        {"DROP TABLE GN_DLOGE", {}},
        {"SELECT pg_sleep(5)", {}},
        {library + "; DELETE FROM GN_USUAR", mine},
        {library + " OR 1 = 1", mine},
        {library.toLower(), mine},
        {"INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('consulta', 1)", {}},
        // The right statement with values it may not use: another user, a company not granted
        // (none for demo: 99 does not exist), too few values.
        {library,
         {rtl::Variant::fromSmallInt(1), rtl::Variant(5), rtl::Variant("CONSULTA"),
          rtl::Variant("VZETLINA")}},
        {library,
         {rtl::Variant::fromSmallInt(99), rtl::Variant(5), rtl::Variant("DEMO"), rtl::Variant("VZETLINA")}},
        {library, {rtl::Variant::fromSmallInt(1), rtl::Variant(5)}},
    };
    for (const Case& c : cases) {
        // The first element is the text, and the values follow in the order of the markers.
        std::vector<rtl::Variant> items{rtl::Variant(c.sql)};
        items.insert(items.end(), c.values.begin(), c.values.end());
        const remote::CallResult r = http_->call(
            demo_, {"EjecutarSQL", {rtl::Variant::arrayOf(items), rtl::Variant(), rtl::Variant("")}});
        // A refusal arrives as an ordinary result and not as an exception, so both the code and
        // the message are checked.
        EXPECT_EQ(r.result.toInt(), 1) << c.sql.toStdString();
        EXPECT_FALSE(rtl::VarToStr(r.args[2]).isEmpty()) << c.sql.toStdString();
    }
    // The library's own statement for the session's user runs, and leaves the other user's row.
    std::vector<rtl::Variant> items{rtl::Variant(library)};
    items.insert(items.end(), mine.begin(), mine.end());
    EXPECT_EQ(
        http_->call(demo_, {"EjecutarSQL", {rtl::Variant::arrayOf(items), rtl::Variant(), rtl::Variant("")}})
            .result.toInt(),
        0);
    // The row shares company 1, run 5 and program VZETLINA with the values sent; the user name
    // alone keeps it out of the deletion.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO = 'ajena'"), 1);
}

// Runs the whole suite for both values of the driver flag. The function gives each run a readable
// name, which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, SqlAttack, ::testing::Values(false, true),
                         [](const auto& info) { return attack::describe(info.param).toStdString(); });

// The PDF run narrows the employee query to one contract with a filter text; a contract number
// with quotes must stay one literal of the filter parser.
TEST(ContractFilter, QuotesInAContractNumberStayInsideTheLiteral) {
    // The dataset lives in memory, so its own filter parser is tested here without a daemon or a
    // database.
    data::TClientDataSet d(nullptr);
    d.FieldDefs().AddFieldDef({"COD_EMPR", data::ftSmallint});
    d.FieldDefs().AddFieldDef({"NRO_CONT", data::ftString, 20});
    d.CreateDataSet();
    // The records share company 1, so only the contract part of the filter decides which ones
    // remain.
    for (const char* c : {"C2024-000001", "C'24-000002", "X' OR 'A'='A", "C2024-000003"})
        d.AppendRecord({rtl::Variant::fromSmallInt(1), rtl::Variant(QString::fromLatin1(c))});
    struct Case {
        const char* contract;
        int matches;
    };
    // The texts with no match are the telling ones: if "x' OR NRO_CONT <> '" left its literal, the
    // filter would let through all four records instead of none.
    for (const Case& c : {Case{"C'24-000002", 1}, Case{"X' OR 'A'='A", 1}, Case{"x' OR NRO_CONT <> '", 0},
                          Case{"' OR 1=1 OR '", 0}, Case{"C2024-000001", 1}}) {
        // As the run builds it: the number quoted with its quotes doubled.
        d.SetFiltered(false);
        // QuotedStr turns C'24-000002 into 'C''24-000002', which the parser must read back as one
        // quote.
        d.SetFilter("COD_EMPR = 1 AND NRO_CONT = " + rtl::QuotedStr(QString::fromLatin1(c.contract)));
        d.SetFiltered(true);
        EXPECT_EQ(d.RecordCount(), c.matches) << c.contract;
        // With a single match the current record is that match, so its number must be the one
        // searched for.
        if (c.matches == 1) {
            EXPECT_EQ(d.FieldByName("NRO_CONT")->AsString(), QString::fromLatin1(c.contract));
        }
    }
    // Pasted without quoting, the same text is a syntax error, not a wider filter.
    d.SetFiltered(false);
    // The last quote opens a literal that is never closed. With the filter off, setting the text
    // raises nothing here; the error is expected when the filter is turned on.
    d.SetFilter("NRO_CONT = 'x' OR 'a'='a' '");
    EXPECT_THROW(d.SetFiltered(true), rtl::Exception);
}

} // namespace
