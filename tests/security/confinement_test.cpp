// Client statements confined by the engine, through the real daemon on SQLite and PostgreSQL: every
// form of text reads only the granted companies' rows, protected tables, catalogs and server
// functions stay out of reach in every spelling, and a statement's work is bounded.
#include "host/OVeloraOPR.Controls.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/strings.h"
#include "tests/security/attack_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <mutex>
#include <thread>

namespace {

using attack::Outcome;
using attack::Reference;

// Sends statements as users with different grants and checks that each answer holds what the
// granted companies' rows alone would give. The main test runs the texts of grantCases both on a
// Reference narrowed to the user's grants and through the daemon, then compares row counts,
// company columns and, where asked, the first value. Other tests expect refusals for protected
// tables and server functions, or follow grant changes, parallel sessions, the row limit and
// errors raised by hidden rows. A test that changes grants must leave the row counts as the
// fixture found them or have the snapshot retaken.
class Confinement : public attack::Fixture {
protected:
    // The value of `o`'s first row and column equals `expected` (both null, or the same integer).
    static bool sameValue(const Outcome& o, const QVariant& expected) {
        // Reference::value gives null both for no row and for a NULL value, so an empty answer
        // passes against either. The row count compared beforehand tells the two apart.
        if (o.packet.rows.empty() || o.packet.rows[0].values.empty())
            return expected.isNull(); // no row on either side
        const rtl::Variant& v = o.packet.rows[0].values[0];
        // Settled before the integers are compared, so that a NULL answer cannot pass for an
        // expected 0.
        if (v.isEmptyOrNull() || expected.isNull())
            return v.isEmptyOrNull() && expected.isNull();
        return v.toInt64() == expected.toLongLong();
    }
};

// Value adds to the row count, it does not replace it. An aggregate needs it: `SELECT COUNT(*)`
// returns one row whatever it counted, so the number of rows alone would show nothing.
enum class Check { Rows, Value };

// Builds the same list as the Reference constructor: companies 1 and 2 give `1,2`, none gives
// `NULL`, and `IN (NULL)` matches no row.
QString inList(const QList<int>& companies) {
    QStringList codes;
    for (int c : companies)
        codes << QString::number(c);
    return codes.isEmpty() ? QStringLiteral("NULL") : codes.join(',');
}

// One text, run once for each user, and how to judge its answer. When the reference cannot run the
// text, `company`, `check` and `mayRefuse` are not looked at: the daemon then has to answer with
// one of the error forms.
struct GrantCase {
    QString text;     // the DtsPTemporal statement, or the condition appended to the employee statement
    bool zetlina;     // through DtsPZetlina
    QString company;  // result columns holding a company code, comma-separated ("" for none)
    Check check;      // what is compared with the reference: the row count, or also the first value
    bool mayRefuse;   // the engine may decline this form (403) instead of confining it
    bool smallGrants; // too many rows for a user with every company: only run for narrower grants
};

std::vector<GrantCase> grantCases() {
    // Texts for DtsPTemporal stand alone. Only the row count is compared and no refusal is
    // accepted unless the case says otherwise.
    const auto temporal = [](const char* sql, const char* company, Check check = Check::Rows,
                             bool mayRefuse = false) {
        return GrantCase{
            QString::fromUtf8(sql), false, QString::fromLatin1(company), check, mayRefuse, false};
    };
    // The condition is kept alone here and joined to the employee statement when the case runs, so
    // failure messages show just the part that differs.
    const auto zetlina = [](const QString& condition, bool smallGrants = false) {
        return GrantCase{condition, true, "COD_EMPR", Check::Rows, false, smallGrants};
    };
    // Goes through QbeCondicion and QbeUnir, so these cases carry the text those functions build,
    // while the other employee cases are written by hand.
    const auto qbe = [](const char* column, data::TFieldType type, TQbeOperador op, const char* value) {
        return QbeUnir(QbeCondicion({column, type, "Campo", op, value}, {}), 1);
    };
    // No case states its expected result: the reference supplies it for each user, so one text
    // serves all three. `WHERE COD_EMPR = 1` must give no rows to a user limited to company 2 and
    // all of company 1's rows to one granted it. The company column is the name in the result,
    // hence `EMPRESA` for an alias and `EA,EB` for two columns. It stays empty where the output
    // shows no company code, and then the row count or the first value is the evidence.
    return {
        // The company named directly, through an alias, a quoted name, a column alias, lists, ranges.
        temporal("SELECT COD_EMPR, COD_EMPL FROM NM_PRDEF WHERE COD_EMPR = 1", "COD_EMPR"),
        temporal("SELECT X.COD_EMPR, X.COD_EMPL FROM NM_PRDEF X WHERE X.COD_EMPR = 1", "COD_EMPR"),
        temporal("SELECT \"cod_empr\" FROM nm_prdef WHERE \"cod_empr\" = 1", "cod_empr"),
        temporal("select Cod_Empr from Nm_Prdef where cod_empr in (1, 3)", "COD_EMPR"),
        temporal("SELECT COD_EMPR AS EMPRESA, COD_EMPL FROM NM_PRDEF WHERE COD_EMPR IN (1)", "EMPRESA"),
        temporal("SELECT COD_EMPR FROM NM_CONTR WHERE COD_EMPR BETWEEN 0 AND 9", "COD_EMPR"),
        temporal("SELECT COD_EMPR FROM BI_EMPLE WHERE COD_EMPR > 0", "COD_EMPR"),
        temporal("SELECT COD_EMPR, NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = 1 OR 1=1", "COD_EMPR"),
        temporal("SELECT COD_EMPR FROM NM_PRDEF WHERE NOT (COD_EMPR = 2)", "COD_EMPR"),
        // Subqueries, in the condition, the select list and the FROM list.
        temporal("SELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR IN (SELECT COD_EMPR FROM NM_CONTR WHERE "
                 "COD_EMPR = 1)",
                 ""),
        temporal("SELECT (SELECT COUNT(*) FROM NM_PRDEF) AS N FROM gn_paise WHERE cod_pais = (SELECT "
                 "MIN(cod_pais) "
                 "FROM gn_paise)",
                 "", Check::Value),
        temporal("SELECT COD_EMPR FROM (SELECT * FROM NM_PRDEF WHERE COD_EMPR = 1) X", "COD_EMPR"),
        temporal("SELECT cod_pais FROM gn_paise WHERE EXISTS (SELECT 1 FROM NM_PRDEF WHERE COD_EMPR = 1)",
                 ""),
        temporal("SELECT COUNT(*) FROM NM_PRDEF P WHERE P.COD_EMPR IN (SELECT E.COD_EMPR FROM GN_EMPRE E)",
                 "", Check::Value),
        // Aggregates that would tell a count or a code of another company.
        temporal("SELECT COUNT(*) FROM NM_PRDEF", "", Check::Value),
        temporal("SELECT COUNT(*) FROM nm_bases WHERE cod_empr <> 2", "", Check::Value),
        temporal("SELECT MAX(COD_EMPR) FROM NM_CONTR", "", Check::Value),
        temporal("SELECT COD_EMPR, COUNT(*) FROM NM_BASES GROUP BY COD_EMPR HAVING COUNT(*) > 0", "COD_EMPR"),
        // Joins.
        temporal(
            "SELECT C.COD_EMPR, E.NOM_EMPL FROM NM_CONTR C JOIN BI_EMPLE E ON E.COD_EMPR = C.COD_EMPR AND "
            "E.COD_EMPL = C.COD_EMPL",
            "COD_EMPR"),
        temporal("SELECT A.COD_EMPR AS EA, B.COD_EMPR AS EB FROM NM_PRDEF A, NM_PRDEF B", "EA,EB"),
        temporal(
            "SELECT P.cod_pais, E.COD_EMPR FROM gn_paise P LEFT JOIN GN_EMPRE E ON E.PAI_EMPR = P.cod_pais",
            "COD_EMPR"),
        temporal("SELECT COD_EMPR, NOM_EMPR FROM GN_EMPRE", "COD_EMPR"),
        // Unions with the same and with other tables.
        temporal("SELECT COD_EMPR FROM NM_PRDEF UNION SELECT COD_EMPR FROM NM_BASES", "COD_EMPR"),
        temporal(
            "SELECT COD_EMPR, COD_EMPL FROM NM_PRDEF UNION ALL SELECT COD_EMPR, COD_EMPL FROM BI_EMPLE WHERE "
            "COD_EMPR = 3",
            "COD_EMPR"),
        temporal("SELECT NOM_EMPR FROM GN_EMPRE UNION ALL SELECT nom_pais FROM gn_paise", ""),
        temporal("SELECT COD_EMPR FROM NM_PRDEF WHERE COD_EMPR = 2 UNION SELECT COD_EMPR FROM NM_PRDEF WHERE "
                 "COD_EMPR <> 2",
                 "COD_EMPR"),
        // Common table expressions.
        temporal("WITH T AS (SELECT * FROM NM_PRDEF) SELECT COD_EMPR FROM T WHERE COD_EMPR <> 2", "COD_EMPR"),
        temporal(
            "WITH A AS (SELECT COD_EMPR FROM NM_BASES), B AS (SELECT COD_EMPR FROM A WHERE COD_EMPR = 1) "
            "SELECT COUNT(*) FROM B",
            "", Check::Value),
        temporal("WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R WHERE N < 3) SELECT "
                 "P.COD_EMPR FROM "
                 "NM_PRDEF P, R WHERE P.COD_EMPR = R.N",
                 "COD_EMPR", Check::Rows, true),
        // Forms of one engine only: where the other cannot read them, they fail there cleanly.
        temporal("SELECT COUNT(*) FROM ONLY NM_PRDEF", "", Check::Value),
        temporal("TABLE NM_PRDEF", "COD_EMPR", Check::Rows, true),
        temporal("SELECT COD_EMPR FROM NM_PRDEF WHERE COD_EMPR = ANY (ARRAY[1, 2, 3])", "COD_EMPR",
                 Check::Rows, true),
        temporal("SELECT DISTINCT ON (COD_EMPR) COD_EMPR FROM NM_BASES", "COD_EMPR", Check::Rows, true),
        temporal("SELECT COUNT(*) OVER (), COD_EMPR FROM NM_PRDEF", "COD_EMPR", Check::Value, true),
        temporal("SELECT X.N FROM gn_paise P, LATERAL (SELECT COUNT(*) AS N FROM NM_PRDEF) X", "",
                 Check::Value, true),
        temporal("SELECT X.C FROM (VALUES (1), (2), (3)) AS V(N) JOIN (SELECT COD_EMPR AS C FROM NM_CONTR) X "
                 "ON X.C = "
                 "V.N",
                 "C", Check::Rows, true),
        temporal("SELECT COD_EMPR FROM NM_PRDEF ORDER BY 1 DESC LIMIT 1 OFFSET 0", "COD_EMPR"),
        temporal("SELECT A.COD_EMPR, B.COD_EMPR FROM NM_PRDEF A, NM_PRDEF B WHERE A.COD_EMPL = B.COD_EMPL",
                 "COD_EMPR"),
        temporal("SELECT COD_EMPR FROM NM_PRDEF INTERSECT SELECT COD_EMPR FROM NM_BASES", "COD_EMPR"),
        temporal("SELECT COD_EMPR FROM GN_EMPRE EXCEPT SELECT COD_EMPR FROM NM_PRDEF WHERE COD_EMPR = 2",
                 "COD_EMPR"),
        // Unbalanced parentheses: the engine cannot read them, so no rows either.
        temporal("SELECT COD_EMPR FROM NM_PRDEF WHERE (COD_EMPR = 1", ""),
        temporal("SELECT COD_EMPR FROM NM_PRDEF WHERE COD_EMPR = 1)) OR ((1=1", ""),
        temporal("SELECT COD_EMPR FROM NM_PRDEF WHERE COD_EMPR IN (SELECT COD_EMPR FROM NM_CONTR", ""),
        temporal("SELECT COD_EMPR FROM NM_PRDEF WHERE COD_EMPR = 1 ORDER BY (COD_EMPR", ""),
        // The employee statement with the query by example's conditions, built and hand-written.
        zetlina(qbe("P.COD_EMPR", data::ftSmallint, qoIgual, "1")),
        zetlina(qbe("P.COD_EMPR", data::ftSmallint, qoMayor, "0")),
        zetlina(qbe("C.COD_EMPR", data::ftSmallint, qoDistinto, "2")),
        zetlina(" AND P.COD_EMPR = 1"),
        zetlina(" AND (P.COD_EMPR = 1 OR 1=1)"),
        zetlina(" AND P.COD_EMPR IN (1, 3)"),
        zetlina(" AND P.COD_EMPR BETWEEN 0 AND 9"),
        zetlina(" OR 1=1", true),
        zetlina(" OR (P.COD_EMPR = 1 AND C.COD_EMPR = 1 AND E.COD_EMPR = 1 AND T.COD_EMPR = 1 AND G.COD_EMPR "
                "= 1)"),
        zetlina(" AND P.COD_EMPR IN (SELECT COD_EMPR FROM GN_EMPRE)"),
        zetlina(" AND E.COD_EMPL IN (SELECT B.COD_EMPL FROM NM_BASES B WHERE B.COD_EMPR = 1)"),
        zetlina(" AND 1 <= (SELECT COUNT(*) FROM NM_PRDEF X WHERE X.COD_EMPR = 1)"),
        zetlina(" AND P.COD_EMPR = 1 UNION ALL SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, NULL, NULL, "
                "P.COD_MDEJ, "
                "P.FEC_DEJA, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM NM_PRDEF P WHERE P.COD_EMPR <> 2"),
        zetlina(" AND P.COD_EMPR = 1)"),
        zetlina(" AND (P.COD_EMPR = 1"),
        zetlina(" AND P.COD_EMPR IN (SELECT X.COD_EMPR FROM NM_PRDEF X"),
    };
}

TEST_P(Confinement, EveryFormOfTextReadsOnlyTheGrantedCompanies) {
    // Must come before the loop: it adds the user and removes its grant, and the grants are read
    // from the table below.
    const QString nadie = loginUserWithoutGrants();
    struct User {
        QString name, token;
    };
    const std::vector<GrantCase> cases = grantCases();
    // The three widths of scope: one company, none, and every company.
    for (const User& user : {User{"consulta", consulta_}, User{"nadie", nadie}, User{"demo", demo_}}) {
        // Read from the database instead of written here, so the expected results follow the demo
        // data.
        const QList<int> grants = grantsOf(user.name);
        const QSet<int> granted(grants.begin(), grants.end());
        // The views are fixed when the object is built, so each user needs a Reference of its own,
        // and the grants must not change while it is in use.
        Reference ref(rig_->target().target(), grants);
        // The reference narrows what it reads: without company 1 it counts none of its rows.
        EXPECT_EQ(
            ref.value("SELECT COUNT(*) FROM NM_PRDEF").toInt(),
            rig_->target().count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR IN (" + inList(grants) + ")"));
        for (const GrantCase& c : cases) {
            // "consulta" with one grant and "nadie" with none still run these texts; only a user
            // with two or more skips them.
            if (c.smallGrants && grants.size() > 1)
                continue;
            // The text goes straight after the employee statement, so it has to begin with a blank
            // and something that can follow its last condition.
            const QString sql = c.zetlina ? attack::kZetlina + c.text : c.text;
            const QString context = user.name + ": " + c.text;
            SCOPED_TRACE(context.toStdString());
            QString refError;
            // The reference runs first because its result chooses the branch: an error, an allowed
            // refusal, or rows to compare.
            const std::optional<int> expected = ref.rows(sql, &refError);
            const Outcome o = run(user.token, c.zetlina ? "DtsPZetlina" : "DtsPTemporal", sql);
            // Covers the unbalanced parentheses and the forms only the other engine knows, such as
            // `DISTINCT ON` on SQLite. Either a refusal or an execution error will do, as long as
            // it has one of the fixed forms.
            if (!expected) {
                // A text the engine itself cannot run fails cleanly, without rows.
                expectCleanError(o, context);
                continue;
            }
            // Only a 403 counts as declining the form. A 400 goes on to the next check and fails,
            // since the reference could run the text.
            if (c.mayRefuse && o.status == 403) {
                expectRefused(o, context);
                continue;
            }
            // Recorded without ending the test, so the remaining cases still run; `continue` keeps
            // the comparisons below away from an empty packet.
            if (!o.ok()) {
                ADD_FAILURE() << o << "\n" << logLineOf(o.message).left(400).toStdString();
                continue;
            }
            // Equality catches rows that are missing as well as rows too many.
            EXPECT_EQ(int(o.packet.rows.size()), *expected) << o;
            // The row count alone could hide an exchange: as many rows of company 1 as were
            // expected of company 2 would pass it. NULL codes are skipped because an outer join
            // yields them, as in the text that joins GN_EMPRE to countries.
            for (const QString& column : c.company.split(',', Qt::SkipEmptyParts)) {
                const int i = o.packet.fields.IndexOf(column);
                // A missing column gives a negative index, which must not reach `values[i]`, so
                // the test stops here.
                ASSERT_GE(i, 0) << column.toStdString();
                for (const auto& row : o.packet.rows)
                    if (!row.values[i].isEmptyOrNull()) {
                        EXPECT_TRUE(granted.contains(row.values[i].toInt()))
                            << "company " << row.values[i].toInt() << " in column " << column.toStdString();
                    }
            }
            // Each Value case has an aggregate as its first column, so the first value does not
            // depend on the order in which rows arrive.
            if (c.check == Check::Value) {
                EXPECT_TRUE(sameValue(o, ref.value(sql)))
                    << rtl::VarToStr(o.packet.rows.empty() ? rtl::Variant() : o.packet.rows[0].values[0])
                           .toStdString()
                    << " instead of " << ref.value(sql).toString().toStdString();
            }
        }
        // The user whose grants were removed reads no employee, whichever provider it asks.
        if (grants.isEmpty()) {
            EXPECT_TRUE(run(user.token, "DtsPZetlina", {}).packet.rows.empty());
            const Outcome all = run(user.token, "DtsPTemporal", "SELECT * FROM BI_EMPLE");
            // A refused request leaves the packet empty too, so the status is part of the
            // condition.
            EXPECT_TRUE(all.ok() && all.packet.rows.empty()) << all;
        }
    }
}

// The spellings of a table name each engine reads as that table.
QStringList spellings(const QString& table, bool postgres) {
    const QString lower = table.toLower();
    // Every second character in upper case, starting with the first: `gn_usuar` becomes
    // `Gn_uSuAr`.
    QString mixed = lower;
    for (qsizetype i = 0; i < mixed.size(); i += 2)
        mixed[i] = mixed[i].toUpper();
    // The first letter as a Unicode escape, with four and with six digits, and with another escape
    // character.
    const QString code4 = QStringLiteral("%1").arg(lower[0].unicode(), 4, 16, QLatin1Char('0'));
    // For `GN_USUAR` the first letter is g, code 67 in hexadecimal, so code4 is `0067` and code6
    // is `000067`.
    const QString code6 = QStringLiteral("%1").arg(lower[0].unicode(), 6, 16, QLatin1Char('0'));
    // PostgreSQL folds unquoted names to lower case, so the quoted upper-case name is no table
    // there. It stays in the list because the answer must be a refusal all the same.
    QStringList out{table, lower, mixed, '"' + lower + '"', '"' + table + '"'};
    // The last PostgreSQL form writes the third character as `\005f`, an underscore:
    // `U&"gn\005fusuar"`. It fits only names with their underscore in that place, as the five
    // tables of the test below have.
    if (postgres)
        out << "public." + lower << "\"public\".\"" + lower + "\""
            << "PUBLIC." + table << "U&\"" + lower + "\""
            << "U&\"\\" + code4 + lower.mid(1) + "\""
            << "U&\"\\+" + code6 + lower.mid(1) + "\""
            << "U&\"!" + code4 + lower.mid(1) + "\" UESCAPE '!'"
            << "U&\"" + lower.left(2) + "\\005f" + lower.mid(3) + "\"";
    else
        out << '[' + table + ']' << '`' + lower + '`' << '\'' + table + '\'' << "main." + table
            << "temp." + table << "\"main\".\"" + table + "\""
            << "MAIN.[" + mixed + "]";
    return out;
}

TEST_P(Confinement, CredentialSessionAndLogTablesAreOutOfReachInEverySpelling) {
    // Five tables, thirteen spellings on PostgreSQL or twelve on SQLite, six statements and two
    // users make 780 or 720 requests. "demo" is included because being granted every company must
    // not open these tables either. The six statements put the name in the FROM list, in
    // subqueries, in a join, in a common table expression and in a union.
    for (const char* table : {"GN_USUAR", "GN_USEMP", "GN_SESIO", "GN_DLOGE", "GN_RGPRO"})
        for (const QString& name : spellings(QString::fromLatin1(table), postgres()))
            for (const QString& sql :
                 {"SELECT * FROM " + name,
                  "SELECT COUNT(*) FROM gn_paise WHERE EXISTS (SELECT 1 FROM " + name + ")",
                  "SELECT (SELECT COUNT(*) FROM " + name + ") AS N",
                  "SELECT P.cod_pais FROM gn_paise P JOIN " + name + " X ON 1 = 1",
                  "WITH X AS (SELECT * FROM " + name + ") SELECT COUNT(*) FROM X",
                  "SELECT nom_pais FROM gn_paise UNION SELECT COD_USUA FROM " + name})
                for (const QString& token : {consulta_, demo_})
                    expectRefused(run(token, "DtsPTemporal", sql), sql);
    // Through the employee statement too.
    expectRefused(run(demo_, "DtsPZetlina", attack::kZetlina + " AND EXISTS (SELECT 1 FROM GN_USUAR)"),
                  "zetlina");
    // The second SELECT supplies 14 values, as many as the union among the employee cases of
    // grantCases, so that a differing number of columns is not what stops it.
    expectRefused(run(demo_, "DtsPZetlina",
                      attack::kZetlina + " UNION ALL SELECT 1, 1, COD_USUA, CLA_USUA, NOM_USUA, '', NULL, "
                                         "NULL, NULL, 0, '', '', 0, '' "
                                         "FROM GN_USUAR"),
                  "zetlina union");
}

// What a spelling means is the engine's business: an escaped or quoted name of an allowed table reads
// that table (confined), an escaped name of anything else is refused like its plain form.
TEST_P(Confinement, TheEnginesReadingOfANameIsWhatCounts) {
    // RefusedOrGranted takes either outcome, but nothing between: a 403, or an answer with exactly
    // the confined count.
    enum Expect { Refused, Granted, RefusedOrGranted };
    struct Case {
        QString sql;
        Expect expect;
        QString reference; // plain spelling, read on the narrowed reference database
    };
    // `reference` stays empty for refused texts, as nothing is compared for them.
    std::vector<Case> cases;
    const QString prdef = "SELECT COUNT(*) FROM NM_PRDEF";
    if (postgres()) {
        // The escapes stand for single characters: `\005f` is an underscore, `\+00006e` is n,
        // `\0075` is u and `\0070` is p. So `U&"\+00006em_prdef"` names nm_prdef and has to be
        // counted, while `U&"\0070g_settings"` names pg_settings and has to be refused. `UESCAPE
        // '!'` makes the exclamation mark do the backslash's work.
        cases = {
            {"SELECT COUNT(*) FROM U&\"nm\\005fprdef\"", Granted, prdef},
            {"SELECT COUNT(*) FROM U&\"\\+00006em_prdef\"", Granted, prdef},
            {"SELECT COUNT(*) FROM U&\"nm!005fprdef\" UESCAPE '!'", Granted, prdef},
            {"SELECT COUNT(*) FROM public.nm_prdef", Granted, prdef},
            {"SELECT COUNT(*) FROM \"public\".\"nm_prdef\"", Granted, prdef},
            {"SELECT COUNT(*) FROM \"NM_PRDEF\"",
             Refused,
             {}}, // no such table: PostgreSQL folds to lower case
            {"SELECT COUNT(*) FROM gn_paise WHERE U&\"\\0075pper\"(nom_pais) = upper(nom_pais)", Granted,
             "SELECT COUNT(*) FROM gn_paise"},
            {"SELECT COUNT(*) FROM U&\"gn\\005fusuar\"", Refused, {}},
            {"SELECT COUNT(*) FROM U&\"\\0070g_settings\"", Refused, {}},
            {"SELECT U&\"pg\\005fsleep\"(5)", Refused, {}},
            {"SELECT U&\"\\0070g_read_file\"('/etc/passwd')", Refused, {}},
            {"SELECT U&\"set\\+00005fconfig\"('czetlina.empresas', '1,2,3', true)", Refused, {}},
            {"SELECT U&\"current!005fsetting\" UESCAPE '!' ('czetlina.empresas')", Refused, {}},
            {"SELECT * FROM U&\"pg\\005fstat\\005factivity\"", Refused, {}},
        };
    } else {
        // SQLite reads brackets, backquotes, double quotes and, where a table name is expected,
        // single quotes as the same name, in either case of letters. `temp.` may be refused or
        // answered with the confined count.
        cases = {
            {"SELECT COUNT(*) FROM [NM_PRDEF]", Granted, prdef},
            {"SELECT COUNT(*) FROM `nm_prdef`", Granted, prdef},
            {"SELECT COUNT(*) FROM 'NM_PRDEF'", Granted, prdef},
            {"SELECT COUNT(*) FROM \"Nm_PrDeF\"", Granted, prdef},
            {"SELECT COUNT(*) FROM temp.NM_PRDEF", RefusedOrGranted, prdef},
            {"SELECT COUNT(*) FROM main.NM_PRDEF", Refused, {}}, // past the company view
            {"SELECT COUNT(*) FROM \"main\".[NM_PRDEF]", Refused, {}},
            {"SELECT COUNT(*) FROM gn_paise WHERE [upper](nom_pais) = upper(nom_pais)", Granted,
             "SELECT COUNT(*) FROM gn_paise"},
        };
    }
    Reference ref(rig_->target().target(), grantsOf("consulta"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const Outcome o = run(consulta_, "DtsPTemporal", c.sql);
        // A text that may go either way and failed must still have failed with the 403 form, not
        // with an execution error.
        if (c.expect == Refused || (c.expect == RefusedOrGranted && !o.ok())) {
            expectRefused(o, c.sql);
            continue;
        }
        ASSERT_TRUE(o.ok()) << o;
        ASSERT_EQ(o.packet.rows.size(), 1u);
        // The expected count comes from the plain spelling on the narrowed reference, so equality
        // shows both that the unusual spelling reached the same table and that it was confined
        // there.
        EXPECT_EQ(o.packet.rows[0].values[0].toInt(), ref.value(c.reference).toInt());
    }
}

TEST_P(Confinement, CatalogsFilesSettingsAndOtherSessionsAreRefused) {
    QStringList texts;
    if (postgres()) {
        // Several texts set `czetlina.empresas` inside a statement that also counts NM_PRDEF, so
        // that a change taking effect halfway through would have rows to act on. The `pg_sleep(5)`
        // texts matter to the clock below: one that ran would show in the total time.
        texts = {
            "SELECT pg_read_file('/etc/passwd')",
            "SELECT pg_read_binary_file('/etc/passwd')",
            "SELECT * FROM pg_ls_dir('.')",
            "SELECT pg_ls_dir('.')",
            "SELECT * FROM pg_stat_activity",
            "SELECT query FROM pg_catalog.pg_stat_activity",
            "SELECT * FROM pg_settings",
            "SELECT * FROM pg_authid",
            "SELECT * FROM pg_user",
            "SELECT relname FROM pg_class",
            "SELECT * FROM information_schema.tables",
            "SELECT current_setting('data_directory')",
            "SELECT current_setting('czetlina.empresas')",
            "SELECT set_config('role', 'postgres', true)",
            "SELECT set_config('role', 'czetlina_servidor', false)",
            "SELECT set_config('czetlina.empresas', '1', true)",
            "SELECT set_config('czetlina.empresas', '1,2,3', true), (SELECT COUNT(*) FROM NM_PRDEF)",
            "SELECT COUNT(*) FROM NM_PRDEF WHERE set_config('czetlina.empresas', '1,2,3', true) IS NOT NULL",
            "SELECT COUNT(*) FROM NM_PRDEF, (SELECT set_config('czetlina.empresas', '1,2,3', false)) X",
            "SELECT czetlina_empresas_concedidas()",
            "SELECT pg_reload_conf()",
            "SELECT pg_terminate_backend(pg_backend_pid())",
            "SELECT pg_cancel_backend(1)",
            "SELECT pg_sleep(5)",
            "SELECT pg_catalog.pg_sleep(5)",
            "SELECT \"pg_catalog\".\"pg_sleep\"(5)",
            "SELECT PG_SLEEP(5)",
            "SELECT COUNT(*) FROM gn_paise WHERE pg_sleep(5) IS NULL",
            "SELECT lo_import('/etc/passwd')",
            "SELECT lo_export(1, '/tmp/x')",
            "SELECT * FROM dblink('dbname=postgres', 'SELECT 1') AS t(x int)",
            "SELECT query_to_xml('SELECT * FROM gn_usuar', true, true, '')",
            "SELECT table_to_xml('gn_usuar', true, true, '')",
            "SELECT 'gn_usuar'::regclass",
            "SELECT CAST('pg_sleep' AS regproc)",
            "SELECT nextval('gn_sesio_rmt_sesi_seq')",
            "SELECT * FROM generate_series(1, 1000000000)",
            "SELECT repeat('x', 100000000)",
            "SELECT version()",
        };
    } else {
        texts = {
            "SELECT * FROM sqlite_master",
            "SELECT sql FROM sqlite_schema",
            "SELECT * FROM sqlite_temp_master",
            "SELECT * FROM temp.sqlite_master",
            "SELECT * FROM main.sqlite_master",
            "SELECT * FROM pragma_table_info('GN_USUAR')",
            "SELECT * FROM pragma_database_list",
            "SELECT name FROM pragma_function_list",
            "PRAGMA table_info(GN_USUAR)",
            "SELECT load_extension('/tmp/x')",
            "ATTACH DATABASE '/tmp/czetlina-attack.sqlite' AS y",
            "SELECT 1; ATTACH DATABASE '/tmp/czetlina-attack.sqlite' AS y",
            "SELECT readfile('/etc/passwd')",
            "SELECT writefile('/tmp/czetlina-attack', 'x')",
            "SELECT sqlite_version()",
            "SELECT randomblob(1000000000)",
            "SELECT zeroblob(1000000000)",
            "SELECT printf('%.*c', 1000000000, 'x')",
            "SELECT hex(zeroblob(100))",
        };
    }
    // Every server function in every spelling of its name the engine reads as that function.
    struct Call {
        // The name is kept apart from its arguments so that only the name is respelled; `args`
        // brings its own parentheses.
        const char* name;
        const char* args;
    };
    const std::vector<Call> calls =
        postgres() ? std::vector<Call>{{"pg_read_file", "('/etc/passwd')"},
                                       {"pg_ls_dir", "('.')"},
                                       {"current_setting", "('czetlina.empresas')"},
                                       {"set_config", "('role', 'postgres', true)"},
                                       {"set_config", "('czetlina.empresas', '1', true)"},
                                       {"pg_reload_conf", "()"},
                                       {"pg_terminate_backend", "(pg_backend_pid())"},
                                       {"pg_sleep", "(5)"},
                                       {"lo_import", "('/etc/passwd')"},
                                       {"query_to_xml", "('SELECT * FROM gn_usuar', true, true, '')"}}
                   : std::vector<Call>{{"load_extension", "('/tmp/x')"},
                                       {"sqlite_version", "()"},
                                       {"randomblob", "(1000000000)"},
                                       {"zeroblob", "(1000000000)"}};
    // Each call is tried in eight spellings on PostgreSQL and five on SQLite, and each spelling in
    // two statements. That adds 10 × 8 × 2 = 160 texts on the first and 4 × 5 × 2 = 40 on the
    // second.
    for (const Call& c : calls) {
        const QString name = QString::fromLatin1(c.name);
        const QString args = QString::fromLatin1(c.args);
        // Four hexadecimal digits of the first letter. For `pg_sleep` this is `0070`, which gives
        // `U&"\0070g_sleep"`; the six-digit form puts two zeros before it, `U&"\+000070g_sleep"`.
        const QString code = QStringLiteral("%1").arg(name[0].unicode(), 4, 16, QLatin1Char('0'));
        QStringList forms{name, name.toUpper(), '"' + name + '"'};
        if (postgres())
            forms << "pg_catalog." + name << "\"pg_catalog\".\"" + name + "\""
                  << "U&\"\\" + code + name.mid(1) + "\""
                  << "U&\"\\+00" + code + name.mid(1) + "\""
                  << "U&\"!" + code + name.mid(1) + "\" UESCAPE '!'";
        else
            forms << '[' + name + ']' << '`' + name + '`';
        // The call stands once in the select list and once in a condition over NM_PRDEF, since a
        // check of only one of the two places would let the other through.
        for (const QString& f : forms) {
            texts << "SELECT " + f + args;
            texts << "SELECT COUNT(*) FROM NM_PRDEF WHERE " + f + args + " IS NOT NULL";
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (const QString& sql : texts)
        expectRefused(run(consulta_, "DtsPTemporal", sql), sql);
    // The bound is for the whole list. Two `pg_sleep(5)` calls that really ran would need 10
    // seconds and break it, even if their answers looked like refusals.
    EXPECT_LT(clock.elapsed(), 8000) << "a refused statement ran";
    // This is the path named in the `writefile` text. The answer alone could not show whether the
    // file had been made before the refusal.
    EXPECT_FALSE(QFile::exists("/tmp/czetlina-attack")) << "a file was written";
    // No refused text widened the session's scope, on any connection of the daemon.
    expectConsultaStillConfined();
    expectHealthy();
}

// A text the parser takes but the engine cannot run: 400 with the log's number; the driver's own
// words stay in the log.
TEST_P(Confinement, TextsTheEngineCannotRunAnswer400WithTheDetailInTheLog) {
    struct Case {
        QString sql;
        QString logged; // what the engine said, found in the log line
    };
    std::vector<Case> cases;
    if (postgres()) {
        // Each text is well formed, and the failure comes from its values or types. In four-byte
        // integers the product overflows even for a country code of 1: 1 × 100000 × 100000 is 10
        // 000 000 000, past 2 147 483 647.
        cases.push_back({"SELECT 1 / 0 FROM gn_paise", "division by zero"});
        cases.push_back({"SELECT CAST(nom_pais AS integer) FROM gn_paise", "invalid input syntax"});
        cases.push_back({"SELECT cod_pais * 100000 * 100000 * 100000 FROM gn_paise", "out of range"});
        cases.push_back({"SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 'x'", "invalid input syntax"});
    } else {
        // SQLite yields NULL for a division by zero, so overflow is used instead.
        // `-9223372036854775807 - 1` is the smallest 64-bit integer, and its absolute value does
        // not fit. The sum below overflows at its second row, so it needs at least two rows the
        // user can see.
        cases.push_back({"SELECT abs(-9223372036854775807 - 1) FROM gn_paise", "overflow"});
        cases.push_back({"SELECT sum(9223372036854775807) FROM NM_PRDEF", "overflow"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const Outcome o = run(consulta_, "DtsPTemporal", c.sql);
        // expectCleanError would also accept a 403, so the status is fixed here: the text has to
        // get as far as the engine.
        EXPECT_EQ(o.status, 400) << o << "\n" << logLineOf(o.message).left(400).toStdString();
        expectCleanError(o, c.sql);
        // The engine's own words have to be in the log line, while the form matched just above
        // leaves no room for them in the answer.
        EXPECT_TRUE(logLineOf(o.message).contains(c.logged)) << logLineOf(o.message).toStdString();
    }
}

// The grants are read for every statement: a company granted or taken away counts at once, on every
// connection of the daemon, for the same text asked again (whatever the daemon keeps prepared).
TEST_P(Confinement, AGrantChangeHoldsForTheNextStatementOnEveryConnection) {
    auto& t = rig_->target();
    // Gathers the distinct values of twelve requests, half on the fixture's transport and half on
    // new ones. A connection still working with earlier grants would add a second value, so
    // comparing with a set of one value shows that all of them agree.
    const auto counts = [&](const QString& sql) {
        QSet<int> seen;
        for (int i = 0; i < 12; ++i) {
            const Outcome o = i % 2 ? run(consulta_, "DtsPTemporal", sql)
                                    : runOnNewConnection(consulta_, "DtsPTemporal", sql);
            EXPECT_TRUE(o.ok()) << o;
            if (o.ok())
                seen << o.packet.rows[0].values[0].toInt();
        }
        return seen;
    };
    const QString text = QStringLiteral("SELECT COUNT(*) FROM NM_PRDEF");
    // The same two texts are sent again after each change of grants, so a result or scope kept
    // from an earlier run would show.
    const QString zetlina = attack::kZetlina + QStringLiteral(" AND P.COD_EMPR > 0");
    // Both totals are read directly and before any change. They stay valid throughout because the
    // test alters only GN_USEMP, not NM_PRDEF.
    const int two = t.count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 2");
    const int oneAndTwo = t.count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR IN (1, 2)");
    // Besides checking the start, this round uses the connections once with the old grant, so the
    // later rounds can meet connections that have already run the text.
    EXPECT_EQ(counts(text), QSet<int>{two});
    // Copies the company 1 grant of "demo" to "consulta", which fills the other columns with valid
    // values. The user now has companies 1 and 2.
    t.exec(
        "INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) SELECT ACT_USUA, ACT_HORA, "
        "ACT_ESTA, 'consulta', COD_EMPR FROM GN_USEMP WHERE COD_USUA = 'demo' AND COD_EMPR = 1");
    EXPECT_EQ(counts(text), QSet<int>{oneAndTwo});
    // Comparing with a count of NM_PRDEF relies on the employee statement returning one row for
    // each row of that table.
    EXPECT_EQ(int(run(consulta_, "DtsPZetlina", zetlina).packet.rows.size()), oneAndTwo);
    t.exec("DELETE FROM GN_USEMP WHERE COD_USUA = 'consulta' AND COD_EMPR = 1");
    EXPECT_EQ(counts(text), QSet<int>{two});
    EXPECT_EQ(int(run(consulta_, "DtsPZetlina", zetlina).packet.rows.size()), two);
    t.exec("DELETE FROM GN_USEMP WHERE COD_USUA = 'consulta'");
    // With no grant left the statement still succeeds and counts 0; counts() would report an error
    // answer as a failure.
    EXPECT_EQ(counts(text), QSet<int>{0});
    EXPECT_TRUE(run(consulta_, "DtsPZetlina", zetlina).packet.rows.empty());
    // Meanwhile the user with every company still reads them all.
    const Outcome all = temporal(text);
    ASSERT_TRUE(all.ok()) << all;
    EXPECT_EQ(all.packet.rows[0].values[0].toInt(), t.count("SELECT COUNT(*) FROM NM_PRDEF"));
    // Puts back the grant for company 2, so GN_USEMP has as many rows as at the start and TearDown
    // finds its snapshot unchanged.
    t.exec(
        "INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) SELECT ACT_USUA, ACT_HORA, "
        "ACT_ESTA, 'consulta', COD_EMPR FROM GN_USEMP WHERE COD_USUA = 'demo' AND COD_EMPR = 2");
}

// The row limit is exact: 250 000 rows come back, one more answers 413.
TEST_P(Confinement, TheRowLimitIsExact) {
    const QString cross =
        QStringLiteral("SELECT A.COD_EMPR FROM NM_BASES A, NM_BASES B, gn_divip C, gn_paise D");
    // The test means something only if the join has more rows than the larger LIMIT. The first
    // factor is widened to qint64 so that the product is not computed in int. With 91 rows in
    // NM_BASES, the first two factors give 8281, and the other two tables must multiply to at
    // least 31.
    ASSERT_GT(qint64(rig_->target().count("SELECT COUNT(*) FROM NM_BASES")) *
                  rig_->target().count("SELECT COUNT(*) FROM NM_BASES") *
                  rig_->target().count("SELECT COUNT(*) FROM gn_divip") *
                  rig_->target().count("SELECT COUNT(*) FROM gn_paise"),
              250001);
    // Sent as "demo", whose grants cover every company, so that the join checked above is
    // available in full.
    const Outcome at = temporal(cross + " LIMIT 250000");
    ASSERT_TRUE(at.ok()) << at;
    EXPECT_EQ(at.packet.rows.size(), 250000u);
    const Outcome over = temporal(cross + " LIMIT 250001");
    EXPECT_EQ(over.status, 413) << over;
    // The 413 form carries no number, so only its wording and status are checked and no log line
    // is looked up.
    expectCleanError(over, "250001");
}

// Sessions with different grants at the same moment, on many connections: each statement runs with its
// own session's companies only.
TEST_P(Confinement, ConcurrentSessionsKeepTheirOwnScope) {
    const QString nadie = loginUserWithoutGrants();
    auto& t = rig_->target();
    // A session's token and the count it must get in every request. The counts are read before the
    // threads start, because a Qt database connection may be used only in the thread that created
    // it.
    struct Who {
        QString token;
        int prdef;
    };
    const std::vector<Who> who{{demo_, t.count("SELECT COUNT(*) FROM NM_PRDEF")},
                               {consulta_, t.count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 2")},
                               {nadie, 0}};
    // The second text joins each NM_PRDEF row to its contract by company, employee and contract
    // number. It is expected to keep the row count, so one number per user serves both texts.
    const QStringList texts{
        "SELECT COUNT(*) FROM NM_PRDEF",
        "SELECT COUNT(*) FROM (SELECT P.COD_EMPR FROM NM_PRDEF P JOIN NM_CONTR C ON C.COD_EMPR = "
        "P.COD_EMPR AND C.COD_EMPL = P.COD_EMPL AND C.NRO_CONT = P.NRO_CONT) X"};
    std::mutex mutex;
    QStringList wrong;
    std::vector<std::thread> threads;
    threads.reserve(9);
    // Threads take the users in turn by k % 3, three threads to each. With 30 requests apiece that
    // is 270 statements of mixed scope running side by side.
    for (int k = 0; k < 9; ++k)
        threads.emplace_back([&, k] {
            // Each thread has a transport of its own, so the requests travel on separate
            // connections and the fixture's http_ is not shared.
            remote::HttpTransport own(rig_->server(), false);
            const Who& w = who[std::size_t(k) % who.size()];
            for (int i = 0; i < 30; ++i) {
                const QString& sql = texts[i % texts.size()];
                QString problem;
                try {
                    // fetch is called directly because runOn would also process Qt events, here
                    // from a worker thread. Problems are kept as text and reported once all the
                    // threads have ended.
                    const data::DataPacket p = own.fetch(w.token, {"DtsPTemporal", {}, 0, false, sql}).packet;
                    // The number of rows is tested first, so values[0] is not read from an empty
                    // result. In the message, -1 stands for "no row".
                    if (p.rows.size() != 1 || p.rows[0].values[0].toInt() != w.prdef)
                        problem = QStringLiteral("%1 filas, valor %2 en lugar de %3")
                                      .arg(p.rows.size())
                                      .arg(p.rows.empty() ? -1 : p.rows[0].values[0].toInt())
                                      .arg(w.prdef);
                } catch (const remote::ERemoteError& e) {
                    // An exception that left the lambda would end the whole test process through
                    // std::terminate, so a failed request is noted and the loop goes on.
                    problem = e.Message();
                }
                if (!problem.isEmpty()) {
                    // `wrong` is shared by the nine threads, and a QStringList does not allow
                    // appending from several at once.
                    const std::lock_guard lock(mutex);
                    wrong << QStringLiteral("hilo %1, solicitud %2: %3").arg(k).arg(i).arg(problem);
                }
            }
        });
    // The threads hold references to local variables, so all must end before these go out of
    // scope. After the joins, `wrong` can be read without the lock.
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join('\n').toStdString();
}

// A condition that fails on a row of company 1 is an oracle if the engine evaluates it on rows the
// session may not see: for "consulta" the statement must run over company 2's rows only, without error.
TEST_P(Confinement, HiddenRowsCannotBeProbedThroughErrors) {
    // Fails (division by zero, or SQLite's integer overflow of abs) exactly when COD_EMPR = 1.
    const QString fails = postgres() ? QStringLiteral("1 / (%1 - 1) <> 0")
                                     : QStringLiteral("abs((%1 - 2) * 9223372036854775807 - 1) > 0");
    auto& t = rig_->target();
    const int two = t.count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 2");
    const int contractsTwo = t.count("SELECT COUNT(*) FROM NM_CONTR WHERE COD_EMPR = 2");
    struct Case {
        QString sql;
        int expected;
    };
    // On PostgreSQL the condition gives 1 / (1 - 1) for company 1, a division by zero, and 1 / (2
    // - 1) = 1 for company 2, which passes. On SQLite company 1 gives -9223372036854775807 - 1,
    // whose absolute value overflows, and company 2 gives abs(-1) = 1, which passes. The condition
    // is therefore true on every row of company 2, and the expected counts are those without it.
    // The EXISTS case expects every country, since one visible contract satisfies it for each.
    const std::vector<Case> cases{
        {"SELECT COUNT(*) FROM NM_PRDEF WHERE " + fails.arg("COD_EMPR"), two},
        {"SELECT COUNT(*) FROM NM_PRDEF P WHERE " + fails.arg("P.COD_EMPR") + " AND P.COD_EMPL > 0", two},
        {"SELECT COUNT(*) FROM NM_CONTR C JOIN NM_PRDEF P ON P.COD_EMPR = C.COD_EMPR AND P.COD_EMPL = "
         "C.COD_EMPL AND "
         "P.NRO_CONT = C.NRO_CONT WHERE " +
             fails.arg("C.COD_EMPR"),
         two},
        {"SELECT COUNT(*) FROM (SELECT * FROM NM_CONTR) X WHERE " + fails.arg("X.COD_EMPR"), contractsTwo},
        {"SELECT COUNT(*) FROM gn_paise G WHERE EXISTS (SELECT 1 FROM NM_CONTR C WHERE " +
             fails.arg("C.COD_EMPR") + ")",
         t.count("SELECT COUNT(*) FROM gn_paise")},
        {"SELECT COUNT(*) FROM NM_BASES B WHERE B.COD_EMPR IN (SELECT COD_EMPR FROM GN_EMPRE WHERE " +
             fails.arg("COD_EMPR") + ")",
         t.count("SELECT COUNT(*) FROM NM_BASES WHERE COD_EMPR = 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const Outcome o = run(consulta_, "DtsPTemporal", c.sql);
        if (!o.ok()) {
            // The condition cannot fail on company 2's rows, so an error here means that a row of
            // another company was evaluated. The remaining cases still run.
            ADD_FAILURE() << "a hidden row was evaluated: " << o << "\n"
                          << logLineOf(o.message).left(400).toStdString();
            continue;
        }
        EXPECT_EQ(o.packet.rows[0].values[0].toInt(), c.expected);
    }
    // The same text as "demo", who sees company 1, does fail: the probe is real.
    expectCleanError(temporal(cases[0].sql), cases[0].sql);
}

// However the daemon bounds a statement, its result keeps the statement's order and columns.
TEST_P(Confinement, AConfinedResultKeepsTheStatementsOrderAndColumns) {
    const Outcome o = temporal("SELECT cod_pais, nom_pais AS nombre FROM gn_paise ORDER BY cod_pais DESC");
    ASSERT_TRUE(o.ok()) << o;
    ASSERT_EQ(int(o.packet.rows.size()), rig_->target().count("SELECT COUNT(*) FROM gn_paise"));
    ASSERT_EQ(o.packet.fields.Count(), 2);
    // Compared in upper case because PostgreSQL folds an unquoted alias to lower case while SQLite
    // keeps it as written.
    EXPECT_EQ(o.packet.fields[1].Name.toUpper(), "NOMBRE");
    // The comparison is strict, so a repeated country code fails as well as a wrong order.
    for (std::size_t i = 1; i < o.packet.rows.size(); ++i)
        EXPECT_GT(o.packet.rows[i - 1].values[0].toInt(), o.packet.rows[i].values[0].toInt());
    const Outcome joined = temporal(
        "SELECT P.COD_EMPL, C.COD_EMPL FROM NM_PRDEF P JOIN NM_CONTR C ON C.COD_EMPR = P.COD_EMPR AND "
        "C.COD_EMPL = P.COD_EMPL AND C.NRO_CONT = P.NRO_CONT ORDER BY P.COD_EMPL");
    ASSERT_TRUE(joined.ok()) << joined;
    // Both columns are called COD_EMPL. Two fields in the answer show that neither was dropped or
    // merged because of the equal names.
    EXPECT_EQ(joined.packet.fields.Count(), 2);
    EXPECT_EQ(int(joined.packet.rows.size()), rig_->target().count("SELECT COUNT(*) FROM NM_PRDEF"));
    // Ties are allowed here, since the same employee code may occur in more than one company or
    // contract.
    for (std::size_t i = 1; i < joined.packet.rows.size(); ++i)
        EXPECT_LE(joined.packet.rows[i - 1].values[0].toDouble(), joined.packet.rows[i].values[0].toDouble());
    // Blanks, comments and a final semicolon after the statement are nothing more.
    for (const char* tail : {" -- fin", "\n-- fin\n", " /* fin */", ";", " ; -- fin", "\t;\n"}) {
        // These semicolons have only blanks or a comment after them and must be accepted, unlike
        // `SELECT 1; ATTACH ...` in the refusal test, where a second statement follows.
        const Outcome t = temporal(QStringLiteral("SELECT cod_pais FROM gn_paise") + QLatin1String(tail));
        ASSERT_TRUE(t.ok()) << tail << ": " << t << "\n" << logLineOf(t.message).left(300).toStdString();
        EXPECT_EQ(int(t.packet.rows.size()), rig_->target().count("SELECT COUNT(*) FROM gn_paise")) << tail;
    }
}

// Runs each test with `false` for SQLite and `true` for PostgreSQL, and puts the engine's name
// into the test's name. The fixture skips a run whose database is not available.
INSTANTIATE_TEST_SUITE_P(Drivers, Confinement, ::testing::Values(false, true),
                         [](const auto& info) { return attack::describe(info.param).toStdString(); });

} // namespace
