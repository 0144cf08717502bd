// The providers of VZetlinaDmr: fixed statements with bound parameters, and client SELECTs confined
// by the database.
#include "db/clientscope.h"
#include "db/zetlinastatements.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"
#include "server/database.h"
#include "server/vzetlinadmr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace vzserver {

using data::TFieldDef;
using remote::ERemoteError;
using remote::Status;

namespace {

using ParamSpec = czdb::zetlina::Param;

// A fixed statement: its parameters (bound, never pasted) and the company parameter it is
// scoped by.
struct FixedProvider {
    QString sql;
    std::vector<ParamSpec> params;
    // Types of the result's columns, handed to selectConfined with the statement.
    std::vector<TFieldDef> fields;
    // Has to name one of `params`: fixed() makes its grant check when it meets this name among
    // them.
    const char* companyParam;
};

// Built on the first call and kept for the life of the process, keyed by provider name. A name
// listed twice in details() would keep its last entry.
const std::map<QString, FixedProvider>& fixedProviders() {
    static const std::map<QString, FixedProvider> all = [] {
        std::map<QString, FixedProvider> m;
        for (const czdb::zetlina::Detail& d : czdb::zetlina::details())
            m[QLatin1String(d.provider)] = {d.lines.join(QLatin1Char('\n')), d.params, d.fields,
                                            czdb::zetlina::kCompanyParam};
        return m;
    }();
    return all;
}

// Gives null when the request lacks the parameter. Callers test for that and for a null value
// apart, since a parameter can be present without a value.
const data::TParam* findParam(const remote::FetchRequest& r, const char* name) {
    return r.params.FindParam(QLatin1String(name));
}

// The value of a parameter the statement needs, checked against its type.
rtl::Variant required(const remote::FetchRequest& r, const ParamSpec& definicion) {
    const data::TParam* p = findParam(r, definicion.name);
    if (!p || p->IsNull())
        throw ERemoteError(Status::BadRequest,
                           QStringLiteral("Falta el parámetro %1").arg(QLatin1String(definicion.name)));
    // Conversion errors and the range error raised below leave as BadRequest with the parameter's
    // name, so that a wrong value is reported as the client's mistake and not as a server failure.
    try {
        switch (definicion.type) {
        case data::ftSmallint: {
            // Read as a full int first, so that the range can be tested before narrowing: 40000
            // cast straight to 16 bits would become -25536, another company's code.
            const int v = p->Value().toInt();
            if (v < INT16_MIN || v > INT16_MAX)
                throw rtl::EConvertError(QStringLiteral("fuera de rango"));
            return rtl::Variant::fromSmallInt(static_cast<std::int16_t>(v));
        }
        case data::ftInteger:
            return rtl::Variant(p->Value().toInt());
        case data::ftFloat:
            return rtl::Variant(p->Value().toDouble());
        case data::ftDateTime:
            return rtl::Variant::fromDate(p->Value().toDateTime());
        default:
            // Types without a case above are taken as text; a statement parameter of a new numeric
            // type needs its own case here.
            return rtl::Variant(p->Value().toString());
        }
    } catch (const rtl::Exception& e) {
        throw ERemoteError(Status::BadRequest, QStringLiteral("El parámetro %1 no es válido: %2")
                                                   .arg(QLatin1String(definicion.name), e.Message()));
    }
}

// Compares against the companies held by the session, not against anything in the request. It must
// run on the value that is really bound, before the query is made.
void checkGrant(const Session& s, int company) {
    if (!s.companies.contains(company))
        throw ERemoteError(Status::Forbidden,
                           QStringLiteral("El usuario no tiene acceso a la empresa %1").arg(company));
}

// Fills in the session's companies and whether the text comes from the client, and leaves the
// other members empty; employeeRows later sets those that narrow the employee rows.
ClientScope scopeOf(const Session& s, bool clientText) {
    return ClientScope{s.companies, clientText, {}, {}, {}, {}, {}};
}

// Where the base statement ends in `text`, or -1 when `text` does not begin with it. Runs of blanks
// and line breaks match any other run, so that the client's line breaks do not matter.
int matchBase(const QString& text, const QString& base) {
    // i walks the client's text and j the base; the two advance together except over blanks, where
    // each skips its own run. Blanks before the statement are dropped first.
    int i = 0;
    int j = 0;
    const int n = static_cast<int>(text.size());
    const int m = static_cast<int>(base.size());
    while (i < n && text[i].isSpace())
        ++i;
    while (j < m) {
        // A run of blanks in the base needs at least one blank in the text: base "A B" matches
        // "A", line break, "B", but not "AB".
        if (base[j].isSpace()) {
            if (i >= n || !text[i].isSpace())
                return -1;
            while (j < m && base[j].isSpace())
                ++j;
            while (i < n && text[i].isSpace())
                ++i;
            continue;
        }
        // Outside blanks the comparison is exact, letter case included.
        if (i >= n || text[i] != base[j])
            return -1;
        ++i;
        ++j;
    }
    // The base must end at a word boundary: "G.COD_GPROX" is another statement.
    if (i < n && (text[i].isLetterOrNumber() || text[i] == '_'))
        return -1;
    // Position in `text` just after the base, counted with the client's own blanks, so it can
    // differ from the base's length.
    return i;
}

// The contracts of the key list (kKeyList): [company, employee, contract] each, checked here and
// bound one by one, never pasted.
struct ContractKey {
    // Already checked to fit 16 bits by keyList, which the cast to int16_t in employeeRows relies
    // on.
    int company;
    double employee;
    QString contract;
};

// One wrong entry refuses the whole list instead of being skipped, which would silently lose
// contracts from the result. An empty JSON list is valid and gives an empty vector, which
// employeeRows turns into no rows.
std::vector<ContractKey> keyList(const data::TParam& p) {
    const auto invalid = [](const QString& why) {
        return ERemoteError(Status::BadRequest, QStringLiteral("El parámetro %1 no es válido: %2")
                                                    .arg(QLatin1String(czdb::zetlina::kKeyList), why));
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.AsString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw invalid(QStringLiteral("no es una lista JSON"));
    const QJsonArray list = doc.array();
    // On PostgreSQL each contract costs three bound values, so this limit also bounds the size of
    // the statement built from the list.
    if (list.size() > czdb::zetlina::kMaxKeys)
        throw invalid(QStringLiteral("más de %1 contratos").arg(czdb::zetlina::kMaxKeys));
    std::vector<ContractKey> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const auto& v : list) {
        // toArray() gives an empty array for an element that is not one, so the size test below
        // refuses it as well.
        const QJsonArray k = v.toArray();
        // The limit of 100 characters goes with the CAST to VARCHAR(100) in employeeRows: an
        // explicit cast cuts longer text without an error, and the cut code could then match
        // another contract.
        if (k.size() != 3 || !k[0].isDouble() || !k[1].isDouble() || !k[2].isString() ||
            k[2].toString().size() > 100)
            throw invalid(QStringLiteral("cada contrato es [empresa, empleado, contrato]"));
        const double company = k[0].toDouble();
        // JSON numbers arrive as doubles: 3.5 is refused by the floor test, 70000 by the range.
        // Both tests come before the cast to int, which is undefined for a double that does not
        // fit.
        if (company != std::floor(company) || company < INT16_MIN || company > INT16_MAX ||
            !std::isfinite(k[1].toDouble()))
            throw invalid(QStringLiteral("empresa o empleado fuera de rango"));
        out.push_back({static_cast<int>(company), k[1].toDouble(), k[2].toString()});
    }
    return out;
}

// The server's own filter of DtsPZetlina's rows, bound as values of its own (see
// ClientScope::rowFilter): the bounds of the employee code, the key list, and the keys-only result.
void employeeRows(const remote::FetchRequest& r, bool postgres, ClientScope& scope,
                  std::vector<Bind>& binds) {
    // `values` collects the columns V0, V1... of the one-row cz_valores, and `conditions` the
    // tests that read them. With a lower code of 10 and an upper of 20, V0 is 10, V1 is 20 and the
    // filter reads COD_EMPL >= V0 AND COD_EMPL <= V1. Each value is bound under its own name in
    // `binds`, so values, conditions and binds must grow together.
    QStringList values;
    QStringList conditions;
    for (const auto& [name, op] :
         {std::pair{czdb::zetlina::kEmployeeFrom, ">="}, std::pair{czdb::zetlina::kEmployeeTo, "<="}}) {
        const data::TParam* p = findParam(r, name);
        // A bound that is absent or null leaves that side of the range open.
        if (!p || p->IsNull())
            continue;
        rtl::Variant v = required(r, {name, data::ftFloat});
        // A double may convert without error and still be infinite or not a number, which makes no
        // usable bound.
        if (!std::isfinite(v.toDouble()))
            throw ERemoteError(Status::BadRequest,
                               QStringLiteral("El parámetro %1 no es válido").arg(QLatin1String(name)));
        // Named from the count before the column is added, so names have no gaps: if the upper
        // bound comes alone, it is V0.
        const QString column = QStringLiteral("V%1").arg(values.size());
        values << QStringLiteral("CAST(:%1 AS DOUBLE PRECISION) AS %2").arg(QLatin1String(name), column);
        conditions << QStringLiteral("cz_consulta.COD_EMPL %1 (SELECT %2 FROM cz_valores)")
                          .arg(QLatin1String(op), column);
        binds.push_back({QLatin1String(name), std::move(v), data::ftFloat});
    }
    // A null list means no filter by contract; an empty list, handled next, means no contract at
    // all. Mixing up the two would turn "none" into "all".
    if (const data::TParam* p = findParam(r, czdb::zetlina::kKeyList); p && !p->IsNull()) {
        const std::vector<ContractKey> keys = keyList(*p);
        if (keys.empty()) {
            conditions << QStringLiteral("1 = 0");
        } else {
            // The range of the list's codes lets the database reach the rows by the employee code;
            // the list itself then keeps exactly its contracts, whatever the selection's order.
            double low = keys.front().employee, high = low;
            // Codes 7, 3 and 12 give the range 3 to 12. Code 5 falls inside it without being in
            // the list, which is why the list is still checked afterwards.
            for (const ContractKey& k : keys) {
                low = std::min(low, k.employee);
                high = std::max(high, k.employee);
            }
            // These two names are the server's own and are not read from the request. They are
            // added to the bounds the client gave, so both ranges hold at once.
            for (const auto& [name, op, bound] :
                 {std::tuple{"PCLAVES_DESDE", ">=", low}, std::tuple{"PCLAVES_HASTA", "<=", high}}) {
                const QString column = QStringLiteral("V%1").arg(values.size());
                values
                    << QStringLiteral("CAST(:%1 AS DOUBLE PRECISION) AS %2").arg(QLatin1String(name), column);
                conditions << QStringLiteral("cz_consulta.COD_EMPL %1 (SELECT %2 FROM cz_valores)")
                                  .arg(QLatin1String(op), column);
                binds.push_back({QLatin1String(name), rtl::Variant(bound), data::ftFloat});
            }
            if (postgres) {
                // Each value bound on its own, in a list of the statement's.
                QStringList rows;
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    const ContractKey& k = keys[i];
                    // The position in the list makes the bind names unique: the first contract
                    // uses PCLAVE_E0, PCLAVE_L0 and PCLAVE_C0, the second PCLAVE_E1 and so on.
                    const QString n = QString::number(i);
                    rows << QStringLiteral(
                                "(CAST(:PCLAVE_E%1 AS SMALLINT), CAST(:PCLAVE_L%1 AS DOUBLE PRECISION), "
                                "CAST(:PCLAVE_C%1 AS VARCHAR(100)))")
                                .arg(n);
                    binds.push_back({QStringLiteral("PCLAVE_E") + n,
                                     rtl::Variant::fromSmallInt(static_cast<std::int16_t>(k.company)),
                                     data::ftSmallint});
                    binds.push_back(
                        {QStringLiteral("PCLAVE_L") + n, rtl::Variant(k.employee), data::ftFloat});
                    binds.push_back(
                        {QStringLiteral("PCLAVE_C") + n, rtl::Variant(k.contract), data::ftString});
                }
                scope.rowTables = QStringLiteral("cz_claves(E, L, C) AS (VALUES ") +
                                  rows.join(QStringLiteral(", ")) + QStringLiteral(")");
                // The three columns are compared as one tuple, so that a company from one contract
                // cannot pair with the employee of another. RTRIM on both sides makes a contract
                // padded with blanks equal to the same one without them.
                conditions << QStringLiteral(
                    "(cz_consulta.COD_EMPR, cz_consulta.COD_EMPL, "
                    "RTRIM(cz_consulta.NRO_CONT)) IN (SELECT E, L, RTRIM(C) FROM cz_claves)");
            } else {
                // SQLite takes few bound values in a client's statement: the rows of the range are
                // kept to the list's contracts as they are read (the statement's first three
                // columns are the base statement's keys).
                auto wanted = std::make_shared<QSet<QString>>();
                // Builds the same text for a listed contract and for a row read, so that both meet
                // in the set. Seventeen significant digits tell any two different doubles apart,
                // and the trailing blanks go, as RTRIM does on PostgreSQL. Company 1, employee 25
                // and contract "A1  " give "1|25|A1". The first two parts are numbers without "|",
                // so a contract containing one stays unambiguous.
                const auto key = [](int company, double employee, const QString& contract) {
                    QString out = QString::number(company) + QLatin1Char('|') +
                                  QString::number(employee, 'g', 17) + QLatin1Char('|') + contract;
                    while (out.endsWith(QLatin1Char(' ')))
                        out.chop(1);
                    return out;
                };
                for (const ContractKey& k : keys)
                    wanted->insert(key(k.company, k.employee, k.contract));
                // Called after this function has returned, so it holds the set through a shared
                // pointer; copies of the function share one set. It reads columns 0, 1 and 2 by
                // position, so the statement must keep the keys there, in that order.
                scope.keepRow = [wanted, key](const QSqlQuery& q) {
                    const QVariant company = q.value(0), employee = q.value(1);
                    // A null company or employee would convert to 0 and could match a listed key
                    // with a zero, so such rows are dropped first.
                    return !company.isNull() && !employee.isNull() &&
                           wanted->contains(key(company.toInt(), employee.toDouble(), q.value(2).toString()));
                };
            }
        }
    }
    // Independent of the filters, hence set before the early return below: a request may ask for
    // the keys of an unfiltered selection.
    if (const data::TParam* p = findParam(r, czdb::zetlina::kKeysOnly); p && !p->IsNull() && p->AsBoolean())
        scope.rowColumns = QStringLiteral("cz_consulta.COD_EMPR, cz_consulta.COD_EMPL, cz_consulta.NRO_CONT");
    if (conditions.isEmpty())
        return;
    // Conditions can exist without values: an empty key list alone gives "1 = 0" and binds
    // nothing, and a SELECT without columns must not be built for it.
    if (!values.isEmpty())
        scope.rowValues = QStringLiteral("SELECT ") + values.join(QStringLiteral(", "));
    scope.rowFilter = conditions.join(QStringLiteral(" AND "));
}

// Runs the base statement, or the client's extension of it when there is command text. Either way
// the session's companies and the filters of employeeRows travel in the scope, apart from the
// text, so the client's condition is not edited to add them.
remote::FetchResult zetlina(Database& db, const Session& s, const remote::FetchRequest& r) {
    const QString base = czdb::zetlina::employeeStatement();
    const bool clientText = !r.commandText.trimmed().isEmpty();
    // The query by example appends its condition to the base statement; any other text is not this
    // provider's. What the whole text may read is the database's decision (selectConfined).
    if (clientText && matchBase(r.commandText, base) < 0)
        refuseClientStatement(QStringLiteral("no empieza con la sentencia de empleados"), r.commandText);
    ClientScope scope = scopeOf(s, clientText);
    std::vector<Bind> binds;
    employeeRows(r, db.postgres(), scope, binds);
    return {
        db.selectConfined(clientText ? r.commandText : base, binds, scope, czdb::zetlina::employeeFields())};
}

// Binds the declared parameters in order and runs the provider's own text. A missing or invalid
// parameter raises in required(), before the database is reached.
remote::FetchResult fixed(Database& db, const Session& s, const remote::FetchRequest& r,
                          const FixedProvider& p) {
    // The provider runs its own statement: a command text the client sends along is not used.
    std::vector<Bind> binds;
    for (const ParamSpec& definicion : p.params) {
        rtl::Variant v = required(r, definicion);
        // Compares the characters, since the two pointers may come from different literals. The
        // company checked is the one bound to the statement, which need not equal r.company,
        // checked apart in runProvider.
        if (qstrcmp(definicion.name, p.companyParam) == 0)
            checkGrant(s, v.toInt());
        binds.push_back({QLatin1String(definicion.name), std::move(v), definicion.type});
    }
    // The scope is marked as not client text, but still carries the session's companies.
    return {db.selectConfined(p.sql, binds, scopeOf(s, false), p.fields)};
}

// Goes through select, without a ClientScope, so the rows are limited by what is written here: the
// granted company, the run and the session's user.
remote::FetchResult registry(Database& db, const Session& s, const remote::FetchRequest& r) {
    const rtl::Variant company = required(r, {"PSM_COD_EMPR", data::ftSmallint});
    checkGrant(s, company.toInt());
    const rtl::Variant run = required(r, {"PIN_RMT_IPRO", data::ftInteger});
    QString sql = QStringLiteral(
        "SELECT RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, COD_PROG, RES_RGPR, DES_RGPR, "
        "FEC_RGPR, NUM_RGPR FROM GN_RGPRO WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_IPRO = :PIN_RMT_IPRO "
        "AND UPPER(COD_USUA) = UPPER(:PST_SESSION_USER)");
    // The user comes from the session; a parameter of the same name in the request is not looked
    // at.
    std::vector<Bind> binds{{"PSM_COD_EMPR", company, data::ftSmallint},
                            {"PIN_RMT_IPRO", run, data::ftInteger},
                            {"PST_SESSION_USER", rtl::Variant(s.user), data::ftString}};
    if (const data::TParam* prog = findParam(r, "PST_COD_PROG"); prog && !prog->IsNull()) {
        sql += QStringLiteral(" AND UPPER(COD_PROG) = UPPER(:PST_COD_PROG)");
        binds.push_back({"PST_COD_PROG", rtl::Variant(prog->AsString().trimmed()), data::ftString});
    }
    // Added last, since the optional condition on the program has to come before ORDER BY.
    sql += QStringLiteral(" ORDER BY FEC_RGPR DESC");
    return {db.select(sql, binds,
                      {{"RMT_IPRO", data::ftInteger},
                       {"COD_EMPR", data::ftSmallint},
                       {"COD_EMPL", data::ftFloat},
                       {"NOM_EMPL", data::ftString, 128},
                       {"NRO_REGI", data::ftInteger},
                       {"COD_USUA", data::ftString, 8},
                       {"COD_PROG", data::ftString, 8},
                       {"RES_RGPR", data::ftString, 1},
                       {"DES_RGPR", data::ftString, 255},
                       {"FEC_RGPR", data::ftDateTime},
                       {"NUM_RGPR", data::ftFloat}})};
}

// Also uses select without a ClientScope: checkGrant on the bound company comes first, and the log
// number then picks the run within that company. COD_USUA is returned but not filtered on.
remote::FetchResult errorLog(Database& db, const Session& s, const remote::FetchRequest& r) {
    const rtl::Variant company = required(r, {"PSM_COD_EMPR", data::ftSmallint});
    checkGrant(s, company.toInt());
    const rtl::Variant log = required(r, {"PIN_RMT_LOGP", data::ftInteger});
    QString sql =
        QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO "
                       "FROM GN_DLOGE WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_LOGP = :PIN_RMT_LOGP");
    std::vector<Bind> binds{{"PSM_COD_EMPR", company, data::ftSmallint},
                            {"PIN_RMT_LOGP", log, data::ftInteger}};
    // Without a program the report shows the log of every program of the run.
    if (const data::TParam* prog = findParam(r, "PST_COD_PROG");
        prog && !prog->AsString().trimmed().isEmpty()) {
        // The column is fixed-width, so "ABC" is stored with blanks up to 8 characters; RTRIM lets
        // it equal the trimmed parameter.
        sql += QStringLiteral(" AND UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))");
        binds.push_back({"PST_COD_PROG", rtl::Variant(prog->AsString().trimmed()), data::ftString});
    }
    sql += QStringLiteral(" ORDER BY RMT_THRD, RMT_ERRO");
    return {db.select(sql, binds,
                      {{"COD_EMPR", data::ftSmallint},
                       {"RMT_LOGP", data::ftInteger},
                       {"COD_USUA", data::ftFixedChar, 8},
                       {"COD_PROG", data::ftFixedChar, 8},
                       {"FEC_PROC", data::ftDateTime},
                       {"RMT_ERRO", data::ftInteger},
                       {"TXT_ERRO", data::ftMemo}})};
}

// Takes nothing from the request. The companies are read through GN_USEMP for the session's user
// at each call and not from s.companies; a user without any gets an empty result, not an error.
remote::FetchResult companies(Database& db, const Session& s, const remote::FetchRequest&) {
    return {db.select(QStringLiteral("SELECT E.COD_EMPR, E.NOM_EMPR, E.NIT_EMPR, E.PAI_EMPR, E.BMP_REPO "
                                     "FROM GN_EMPRE E, GN_USEMP U WHERE U.COD_EMPR = E.COD_EMPR "
                                     "AND UPPER(U.COD_USUA) = UPPER(:PST_SESSION_USER) ORDER BY E.COD_EMPR"),
                      {{"PST_SESSION_USER", rtl::Variant(s.user), data::ftString}},
                      {{"COD_EMPR", data::ftSmallint},
                       {"NOM_EMPR", data::ftString, 60},
                       {"NIT_EMPR", data::ftString, 20},
                       {"PAI_EMPR", data::ftSmallint},
                       {"BMP_REPO", data::ftBlob}})};
}

// The whole statement is the client's, so nothing is bound and no field types are declared. The
// scope marks it as client text, and selectConfined decides what it may read.
remote::FetchResult temporal(Database& db, const Session& s, const remote::FetchRequest& r) {
    if (r.commandText.trimmed().isEmpty())
        throw ERemoteError(Status::BadRequest, QStringLiteral("Falta la sentencia de la consulta (SQL)"));
    // Client tables the text names: the result's columns take those tables' types first.
    QStringList tables;
    // A plain search in the text, ignoring case: a name inside a longer word or a quoted text
    // counts too. The list is passed on next to the scope and does not widen it.
    for (const czdb::ClientTable& t : czdb::clientTables())
        if (r.commandText.contains(t.name, Qt::CaseInsensitive))
            tables << t.name;
    return {db.selectConfined(r.commandText, {}, scopeOf(s, true), {}, tables)};
}

} // namespace

// Entry point: checks the request's company, then hands over to the provider of that exact name,
// letter case included. Company 0 means none was given and skips this first check; the providers
// that bind a company check it again on their own parameter.
remote::FetchResult runProvider(Database& db, const Session& s, const remote::FetchRequest& r) {
    if (r.company != 0)
        checkGrant(s, r.company);
    const QString& name = r.providerName;
    if (name == QLatin1String("DtsPZetlina"))
        return zetlina(db, s, r);
    // A name found in this map is served here, ahead of the comparisons below, so a provider added
    // to details() needs no new branch.
    if (auto it = fixedProviders().find(name); it != fixedProviders().end())
        return fixed(db, s, r, it->second);
    if (name == QLatin1String("DtsPGnRgpro"))
        return registry(db, s, r);
    if (name == QLatin1String("DtsPGnDloge"))
        return errorLog(db, s, r);
    if (name == QLatin1String("DtsPTemporal"))
        return temporal(db, s, r);
    if (name == QLatin1String("DtsPGnEmpre"))
        return companies(db, s, r);
    // The name comes from the client, so the message repeats at most 100 characters of it.
    throw ERemoteError(Status::NotFound, QStringLiteral("Proveedor desconocido: %1").arg(name.left(100)));
}

} // namespace vzserver
