// The providers of VZetlinaDmr: fixed statements with bound parameters, and client SELECTs confined
// by the database.
#include "db/clientscope.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"
#include "server/database.h"
#include "server/vzetlinadmr.h"

#include <QStringList>
#include <functional>
#include <map>

namespace vzserver {

using data::TFieldDef;
using remote::ERemoteError;
using remote::Status;

namespace {

struct ParamSpec {
    const char* name;
    data::TFieldType type;
};

const std::vector<ParamSpec> kContractParams{
    {"PCOD_EMPR", data::ftSmallint}, {"PCOD_EMPL", data::ftFloat}, {"PNRO_CONT", data::ftString}};

QString joinLines(const QStringList& lines, const char* separator) {
    return lines.join(QLatin1String(separator));
}

const QStringList& zetlinaLines() {
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the statement's first line, split to fit here
    static const QStringList lines{"SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, E.NOM_EMPL, E.APE_EMPL, "
                                   "P.COD_MDEJ, P.FEC_DEJA, C.FEC_ANTI, "
                                   "C.FEC_INGR, C.SUE_BASI, T.NOM_TNOM, G.NOM_GPRO,",
                                   "       C.COD_CCOS, C.COD_CARG",
                                   "  FROM NM_PRDEF P, NM_CONTR C, BI_EMPLE E, NM_TNOMI T,  NM_GPROT G",
                                   "  WHERE P.COD_EMPR = C.COD_EMPR",
                                   "    AND P.COD_EMPL = C.COD_EMPL",
                                   "    AND P.NRO_CONT = C.NRO_CONT",
                                   "    AND P.COD_EMPR = E.COD_EMPR",
                                   "    AND P.COD_EMPL = E.COD_EMPL",
                                   "    AND C.COD_EMPR = T.COD_EMPR",
                                   "    AND C.COD_TNOM = T.COD_TNOM",
                                   "    AND C.COD_EMPR = G.COD_EMPR",
                                   "    AND C.COD_GPRO = G.COD_GPRO"};
    return lines;
}

const std::vector<TFieldDef> kZetlinaFields{{"COD_EMPR", data::ftSmallint, 0, true},
                                            {"COD_EMPL", data::ftFloat, 0, true},
                                            {"NRO_CONT", data::ftFixedChar, 12, true},
                                            {"NOM_EMPL", data::ftString, 40},
                                            {"APE_EMPL", data::ftString, 40},
                                            {"COD_MDEJ", data::ftFixedChar, 5, true},
                                            {"FEC_DEJA", data::ftDateTime},
                                            {"FEC_ANTI", data::ftDateTime},
                                            {"FEC_INGR", data::ftDateTime},
                                            {"SUE_BASI", data::ftFloat},
                                            {"NOM_TNOM", data::ftFixedChar, 40},
                                            {"NOM_GPRO", data::ftFixedChar, 40},
                                            {"COD_CCOS", data::ftSmallint},
                                            {"COD_CARG", data::ftFixedChar, 6}};

QString periodsStatement(const char* dayColumn, const char* table) {
    return joinLines({QStringLiteral("SELECT SEC_EMPL, FEC_CAU1, FEC_CAU2, %1").arg(QLatin1String(dayColumn)),
                      QStringLiteral("  FROM %1").arg(QLatin1String(table)), "  WHERE COD_EMPR = :PCOD_EMPR",
                      "    AND COD_EMPL = :PCOD_EMPL", "    AND NRO_CONT = :PNRO_CONT",
                      "  ORDER BY SEC_EMPL, FEC_CAU1"},
                     "\n");
}

const QStringList kPrenoHead{"SELECT P.COD_CONC, C.NOM_CONC, P.VAL_ACUM",
                             "  FROM NM_PRENO P, NM_CONCE C",
                             "  WHERE P.COD_EMPR = C.COD_EMPR",
                             "    AND P.COD_CONC = C.COD_CONC",
                             "    AND P.COD_EMPR = :PCOD_EMPR",
                             "    AND P.COD_EMPL = :PCOD_EMPL",
                             "    AND P.NRO_CONT = :PNRO_CONT"};

const std::vector<TFieldDef> kPrenoFields{{"COD_CONC", data::ftSmallint, 0, true},
                                          {"NOM_CONC", data::ftFixedChar, 40},
                                          {"VAL_ACUM", data::ftFloat, 0, true}};

// A fixed statement: its parameters (bound, never pasted) and the company parameter it is
// scoped by.
struct FixedProvider {
    QString sql;
    std::vector<ParamSpec> params;
    std::vector<TFieldDef> fields;
    const char* companyParam;
};

const std::map<QString, FixedProvider>& fixedProviders() {
    static const std::map<QString, FixedProvider> all = [] {
        std::map<QString, FixedProvider> m;
        m["DtsPNmPrvec"] = {periodsStatement("DIA_PAGD", "NM_PRVEC"),
                            kContractParams,
                            {{"SEC_EMPL", data::ftSmallint, 0, true},
                             {"FEC_CAU1", data::ftDateTime, 0, true},
                             {"FEC_CAU2", data::ftDateTime, 0, true},
                             {"DIA_PAGD", data::ftFloat, 0, true}},
                            "PCOD_EMPR"};
        m["DtsPNmPrpan"] = {periodsStatement("DIA_TOMD", "NM_PRPAN"),
                            kContractParams,
                            {{"SEC_EMPL", data::ftSmallint, 0, true},
                             {"FEC_CAU1", data::ftDateTime, 0, true},
                             {"FEC_CAU2", data::ftDateTime, 0, true},
                             {"DIA_TOMD", data::ftFloat}},
                            "PCOD_EMPR"};
        std::vector<ParamSpec> bases = kContractParams;
        bases.push_back({"PFEC_DEJA", data::ftDateTime});
        bases.push_back({"PCOD_BASA", data::ftSmallint});
        m["DtsPNmBases"] = {joinLines({"SELECT B.COD_CONC, C.NOM_CONC, SUM(B.VAL_BASE) VAL_BASE",
                                       "  FROM NM_BASES B, NM_CONCE C", "  WHERE B.COD_EMPR = C.COD_EMPR",
                                       "    AND B.COD_CONC = C.COD_CONC", "    AND B.COD_EMPR = :PCOD_EMPR",
                                       "    AND B.COD_EMPL = :PCOD_EMPL", "    AND B.NRO_CONT = :PNRO_CONT",
                                       "    AND B.FEC_LIQU = :PFEC_DEJA", "    AND B.CON_LIQU = :PCOD_BASA",
                                       "    AND B.PRO_CESO = 'C'", "  GROUP BY B.COD_CONC, C.NOM_CONC",
                                       "  ORDER BY B.COD_CONC"},
                                      "\n"),
                            bases,
                            {{"COD_CONC", data::ftSmallint, 0, true},
                             {"NOM_CONC", data::ftFixedChar, 40},
                             {"VAL_BASE", data::ftFloat, 0, true}},
                            "PCOD_EMPR"};
        m["DtsPNmPrenoG"] = {
            joinLines(kPrenoHead + QStringList{"    AND C.TIP_CONC = 'I'", "    AND P.TIP_NOMI = 'D'"}, "\n"),
            kContractParams, kPrenoFields, "PCOD_EMPR"};
        std::vector<ParamSpec> deductions = kContractParams;
        deductions.push_back({"PCOD_PROT", data::ftSmallint});
        m["DtsPNmPrenoD"] = {
            joinLines(kPrenoHead +
                          QStringList{"    AND P.COD_CONC IN (SELECT COD_CONC FROM NM_PROTO WHERE COD_EMPR = "
                                      ":PCOD_EMPR AND COD_PROT = :PCOD_PROT)",
                                      "    AND C.TIP_CONC = 'E'", "    AND P.TIP_NOMI = 'D'"},
                      "\n"),
            deductions, kPrenoFields, "PCOD_EMPR"};
        return m;
    }();
    return all;
}

const data::TParam* findParam(const remote::FetchRequest& r, const char* name) {
    return r.params.FindParam(QLatin1String(name));
}

// The value of a parameter the statement needs, checked against its type.
rtl::Variant required(const remote::FetchRequest& r, const ParamSpec& definicion) {
    const data::TParam* p = findParam(r, definicion.name);
    if (!p || p->IsNull())
        throw ERemoteError(Status::BadRequest,
                           QStringLiteral("Falta el parámetro %1").arg(QLatin1String(definicion.name)));
    try {
        switch (definicion.type) {
        case data::ftSmallint: {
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
            return rtl::Variant(p->Value().toString());
        }
    } catch (const rtl::Exception& e) {
        throw ERemoteError(Status::BadRequest, QStringLiteral("El parámetro %1 no es válido: %2")
                                                   .arg(QLatin1String(definicion.name), e.Message()));
    }
}

void checkGrant(const Session& s, int company) {
    if (!s.companies.contains(company))
        throw ERemoteError(Status::Forbidden,
                           QStringLiteral("El usuario no tiene acceso a la empresa %1").arg(company));
}

ClientScope scopeOf(const Session& s, bool clientText) {
    return ClientScope{s.companies, clientText};
}

// Where the base statement ends in `text`, or -1 when `text` does not begin with it. Runs of blanks
// and line breaks match any other run, so that the client's line breaks do not matter.
int matchBase(const QString& text, const QString& base) {
    int i = 0;
    int j = 0;
    const int n = static_cast<int>(text.size());
    const int m = static_cast<int>(base.size());
    while (i < n && text[i].isSpace())
        ++i;
    while (j < m) {
        if (base[j].isSpace()) {
            if (i >= n || !text[i].isSpace())
                return -1;
            while (j < m && base[j].isSpace())
                ++j;
            while (i < n && text[i].isSpace())
                ++i;
            continue;
        }
        if (i >= n || text[i] != base[j])
            return -1;
        ++i;
        ++j;
    }
    // The base must end at a word boundary: "G.COD_GPROX" is another statement.
    if (i < n && (text[i].isLetterOrNumber() || text[i] == '_'))
        return -1;
    return i;
}

remote::FetchResult zetlina(Database& db, const Session& s, const remote::FetchRequest& r) {
    const QString base = joinLines(zetlinaLines(), "\n");
    if (r.commandText.trimmed().isEmpty())
        return {db.selectConfined(base, {}, scopeOf(s, false), kZetlinaFields)};
    // The query by example appends its condition to the base statement; any other text is not this
    // provider's. What the whole text may read is the database's decision (selectConfined).
    if (matchBase(r.commandText, base) < 0)
        refuseClientStatement(QStringLiteral("no empieza con la sentencia de empleados"), r.commandText);
    return {db.selectConfined(r.commandText, {}, scopeOf(s, true), kZetlinaFields)};
}

remote::FetchResult fixed(Database& db, const Session& s, const remote::FetchRequest& r,
                          const FixedProvider& p) {
    // The provider runs its own statement: a command text the client sends along is not used.
    std::vector<Bind> binds;
    for (const ParamSpec& definicion : p.params) {
        rtl::Variant v = required(r, definicion);
        if (qstrcmp(definicion.name, p.companyParam) == 0)
            checkGrant(s, v.toInt());
        binds.push_back({QLatin1String(definicion.name), std::move(v), definicion.type});
    }
    return {db.selectConfined(p.sql, binds, scopeOf(s, false), p.fields)};
}

remote::FetchResult registry(Database& db, const Session& s, const remote::FetchRequest& r) {
    const rtl::Variant company = required(r, {"PSM_COD_EMPR", data::ftSmallint});
    checkGrant(s, company.toInt());
    const rtl::Variant run = required(r, {"PIN_RMT_IPRO", data::ftInteger});
    QString sql = QStringLiteral(
        "SELECT RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, COD_PROG, RES_RGPR, DES_RGPR, "
        "FEC_RGPR, NUM_RGPR FROM GN_RGPRO WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_IPRO = :PIN_RMT_IPRO "
        "AND UPPER(COD_USUA) = UPPER(:PST_SESSION_USER)");
    std::vector<Bind> binds{{"PSM_COD_EMPR", company, data::ftSmallint},
                            {"PIN_RMT_IPRO", run, data::ftInteger},
                            {"PST_SESSION_USER", rtl::Variant(s.user), data::ftString}};
    if (const data::TParam* prog = findParam(r, "PST_COD_PROG"); prog && !prog->IsNull()) {
        sql += QStringLiteral(" AND UPPER(COD_PROG) = UPPER(:PST_COD_PROG)");
        binds.push_back({"PST_COD_PROG", rtl::Variant(prog->AsString().trimmed()), data::ftString});
    }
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

remote::FetchResult temporal(Database& db, const Session& s, const remote::FetchRequest& r) {
    if (r.commandText.trimmed().isEmpty())
        throw ERemoteError(Status::BadRequest, QStringLiteral("Falta la sentencia de la consulta (SQL)"));
    // Client tables the text names: the result's columns take those tables' types first.
    QStringList tables;
    for (const czdb::ClientTable& t : czdb::clientTables())
        if (r.commandText.contains(t.name, Qt::CaseInsensitive))
            tables << t.name;
    return {db.selectConfined(r.commandText, {}, scopeOf(s, true), {}, tables)};
}

} // namespace

remote::FetchResult runProvider(Database& db, const Session& s, const remote::FetchRequest& r) {
    if (r.company != 0)
        checkGrant(s, r.company);
    const QString& name = r.providerName;
    if (name == QLatin1String("DtsPZetlina"))
        return zetlina(db, s, r);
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
    throw ERemoteError(Status::NotFound, QStringLiteral("Proveedor desconocido: %1").arg(name.left(100)));
}

} // namespace vzserver
