// Client statements confined by the engine, through the real daemon on SQLite and PostgreSQL: every
// form of text reads only the granted companies' rows, protected tables, catalogs and server
// functions stay out of reach in every spelling, and a statement's work is bounded.
#include "host/OVeloraOPR.Controls.h"
#include "platform/rtl/strings.h"
#include "tests/security/attack_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

namespace {

using attack::Outcome;
using attack::Reference;

class Confinement : public attack::Fixture {
protected:
    // The value of `o`'s first row and column equals `expected` (both null, or the same integer).
    static bool sameValue(const Outcome& o, const QVariant& expected) {
        if (o.packet.rows.empty() || o.packet.rows[0].values.empty())
            return false;
        const rtl::Variant& v = o.packet.rows[0].values[0];
        if (v.isEmptyOrNull() || expected.isNull())
            return v.isEmptyOrNull() && expected.isNull();
        return v.toInt64() == expected.toLongLong();
    }
};

enum class Check { Rows, Value };

QString inList(const QList<int>& companies) {
    QStringList codes;
    for (int c : companies)
        codes << QString::number(c);
    return codes.isEmpty() ? QStringLiteral("NULL") : codes.join(',');
}

struct GrantCase {
    QString text;     // the DtsPTemporal statement, or the condition appended to the employee statement
    bool zetlina;     // through DtsPZetlina
    QString company;  // result columns holding a company code, comma-separated ("" for none)
    Check check;      // what is compared with the reference: the row count, or also the first value
    bool mayRefuse;   // the engine may decline this form (403) instead of confining it
    bool smallGrants; // too many rows for a user with every company: only run for narrower grants
};

std::vector<GrantCase> grantCases() {
    const auto temporal = [](const char* sql, const char* company, Check check = Check::Rows,
                             bool mayRefuse = false) {
        return GrantCase{
            QString::fromUtf8(sql), false, QString::fromLatin1(company), check, mayRefuse, false};
    };
    const auto zetlina = [](const QString& condition, bool smallGrants = false) {
        return GrantCase{condition, true, "COD_EMPR", Check::Rows, false, smallGrants};
    };
    const auto qbe = [](const char* column, data::TFieldType type, TQbeOperador op, const char* value) {
        return QbeUnir(QbeCondicion({column, type, "Campo", op, value}, {}), 1);
    };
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
    const QString nadie = loginUserWithoutGrants();
    struct User {
        QString name, token;
    };
    const std::vector<GrantCase> cases = grantCases();
    for (const User& user : {User{"consulta", consulta_}, User{"nadie", nadie}, User{"demo", demo_}}) {
        const QList<int> grants = grantsOf(user.name);
        const QSet<int> granted(grants.begin(), grants.end());
        Reference ref(rig_->target().target(), grants);
        // The reference narrows what it reads: without company 1 it counts none of its rows.
        EXPECT_EQ(
            ref.value("SELECT COUNT(*) FROM NM_PRDEF").toInt(),
            rig_->target().count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR IN (" + inList(grants) + ")"));
        for (const GrantCase& c : cases) {
            if (c.smallGrants && grants.size() > 1)
                continue;
            const QString sql = c.zetlina ? attack::kZetlina + c.text : c.text;
            const QString context = user.name + ": " + c.text;
            SCOPED_TRACE(context.toStdString());
            QString refError;
            const std::optional<int> expected = ref.rows(sql, &refError);
            const Outcome o = run(user.token, c.zetlina ? "DtsPZetlina" : "DtsPTemporal", sql);
            if (!expected) {
                // A text the engine itself cannot run fails cleanly, without rows.
                expectCleanError(o, context);
                continue;
            }
            if (c.mayRefuse && o.status == 403) {
                expectRefused(o, context);
                continue;
            }
            ASSERT_TRUE(o.ok()) << o;
            EXPECT_EQ(int(o.packet.rows.size()), *expected) << o;
            for (const QString& column : c.company.split(',', Qt::SkipEmptyParts)) {
                const int i = o.packet.fields.IndexOf(column);
                ASSERT_GE(i, 0) << column.toStdString();
                for (const auto& row : o.packet.rows)
                    if (!row.values[i].isEmptyOrNull()) {
                        EXPECT_TRUE(granted.contains(row.values[i].toInt()))
                            << "company " << row.values[i].toInt() << " in column " << column.toStdString();
                    }
            }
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
            EXPECT_TRUE(all.ok() && all.packet.rows.empty()) << all;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, Confinement, ::testing::Values(false, true),
                         [](const auto& info) { return attack::describe(info.param).toStdString(); });

} // namespace
