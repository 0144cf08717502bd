// The projection report's statements and result fields, shared by the data module, the server's
// providers, the load benchmark and the tests.
#include "db/zetlinastatements.h"

namespace czdb::zetlina {

namespace {

// Builds the SQL text, bound parameters and result fields of the report from a few shared pieces.
// periods() and projection() return statements as lists of lines. details() joins those with extra
// conditions, parameters and field lists into one fixed table on its first call, and detail()
// looks a provider up in it. The employee statement stands apart, as lines that a caller joins and
// extends. Table and column names are pasted in as text, so they must come from literals in the
// code, while values travel as named parameters.
QStringList periods(const QString& dayColumn, const QString& table) {
    return {QStringLiteral("SELECT SEC_EMPL, FEC_CAU1, FEC_CAU2, ") + dayColumn,
            QStringLiteral("  FROM ") + table,
            QStringLiteral("  WHERE COD_EMPR = :PCOD_EMPR"),
            QStringLiteral("    AND COD_EMPL = :PCOD_EMPL"),
            QStringLiteral("    AND NRO_CONT = :PNRO_CONT"),
            QStringLiteral("  ORDER BY SEC_EMPL, FEC_CAU1")};
}

// Ends inside the WHERE clause on purpose: DtsPNmPrenoG and DtsPNmPrenoD append their own
// conditions, so each added line has to start with AND. An ORDER BY or GROUP BY placed here would
// break both statements.
QStringList projection() {
    return {QStringLiteral("SELECT P.COD_CONC, C.NOM_CONC, P.VAL_ACUM"),
            QStringLiteral("  FROM NM_PRENO P, NM_CONCE C"),
            QStringLiteral("  WHERE P.COD_EMPR = C.COD_EMPR"),
            QStringLiteral("    AND P.COD_CONC = C.COD_CONC"),
            QStringLiteral("    AND P.COD_EMPR = :PCOD_EMPR"),
            QStringLiteral("    AND P.COD_EMPL = :PCOD_EMPL"),
            QStringLiteral("    AND P.NRO_CONT = :PNRO_CONT")};
}

// These names must match the :P... markers in the statements letter for letter. details() copies
// this list when it first runs, so it has to be initialized by then.
const std::vector<Param> kContract{
    {"PCOD_EMPR", data::ftSmallint}, {"PCOD_EMPL", data::ftFloat}, {"PNRO_CONT", data::ftString}};

// Works on a copy, so kContract keeps its three entries for the other details. Adding PCOD_PROT,
// for example, gives a list of four with the contract's key first.
std::vector<Param> contractAnd(std::initializer_list<Param> more) {
    std::vector<Param> out = kContract;
    out.insert(out.end(), more);
    return out;
}

// Same order as the select list in projection(); a column added there needs its entry here, and
// then reaches both details that use it.
const std::vector<data::TFieldDef> kPrenoFields{{QStringLiteral("COD_CONC"), data::ftSmallint, 0, true},
                                                {QStringLiteral("NOM_CONC"), data::ftFixedChar, 40},
                                                {QStringLiteral("VAL_ACUM"), data::ftFloat, 0, true}};

} // namespace

// Comma joins are inner joins: an NM_PRDEF row without a match in any of the other four tables
// drops out, as does one whose contract has a null COD_TNOM or COD_GPRO. The text stops after a
// WHERE condition so that more can follow with AND; an ORDER BY at the end would prevent that.
const QStringList& employeeLines() {
    static const QStringList lines{
        QStringLiteral(
            "SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, E.NOM_EMPL, E.APE_EMPL, P.COD_MDEJ, P.FEC_DEJA, "
            "C.FEC_ANTI, C.FEC_INGR, C.SUE_BASI, T.NOM_TNOM, G.NOM_GPRO,"),
        QStringLiteral("       C.COD_CCOS, C.COD_CARG"),
        QStringLiteral("  FROM NM_PRDEF P, NM_CONTR C, BI_EMPLE E, NM_TNOMI T,  NM_GPROT G"),
        QStringLiteral("  WHERE P.COD_EMPR = C.COD_EMPR"),
        QStringLiteral("    AND P.COD_EMPL = C.COD_EMPL"),
        QStringLiteral("    AND P.NRO_CONT = C.NRO_CONT"),
        QStringLiteral("    AND P.COD_EMPR = E.COD_EMPR"),
        QStringLiteral("    AND P.COD_EMPL = E.COD_EMPL"),
        QStringLiteral("    AND C.COD_EMPR = T.COD_EMPR"),
        QStringLiteral("    AND C.COD_TNOM = T.COD_TNOM"),
        QStringLiteral("    AND C.COD_EMPR = G.COD_EMPR"),
        QStringLiteral("    AND C.COD_GPRO = G.COD_GPRO"),
    };
    return lines;
}

// The separator goes between lines only, not after the last, so whoever appends a condition has to
// bring a separator first.
QString employeeStatement(const QString& separator) {
    return employeeLines().join(separator);
}

// Fourteen entries for the fourteen selected columns; change the select list in employeeLines()
// and this list together.
const std::vector<data::TFieldDef>& employeeFields() {
    static const std::vector<data::TFieldDef> fields{
        {QStringLiteral("COD_EMPR"), data::ftSmallint, 0, true},
        {QStringLiteral("COD_EMPL"), data::ftFloat, 0, true},
        {QStringLiteral("NRO_CONT"), data::ftFixedChar, 12, true},
        {QStringLiteral("NOM_EMPL"), data::ftString, 40},
        {QStringLiteral("APE_EMPL"), data::ftString, 40},
        {QStringLiteral("COD_MDEJ"), data::ftFixedChar, 5, true},
        {QStringLiteral("FEC_DEJA"), data::ftDateTime},
        {QStringLiteral("FEC_ANTI"), data::ftDateTime},
        {QStringLiteral("FEC_INGR"), data::ftDateTime},
        {QStringLiteral("SUE_BASI"), data::ftFloat},
        {QStringLiteral("NOM_TNOM"), data::ftFixedChar, 40},
        {QStringLiteral("NOM_GPRO"), data::ftFixedChar, 40},
        {QStringLiteral("COD_CCOS"), data::ftSmallint},
        {QStringLiteral("COD_CARG"), data::ftFixedChar, 6}};
    return fields;
}

// The lambda runs once, on the first call, and the vector is const from then on. That keeps the
// pointers handed out by detail() valid for later calls.
const std::vector<Detail>& details() {
    static const std::vector<Detail> all = [] {
        std::vector<Detail> d;
        // The day column is named twice, in the SQL and in the field list, and the two must agree.
        d.push_back({"DtsPNmPrvec",
                     periods(QStringLiteral("DIA_PAGD"), QStringLiteral("NM_PRVEC")),
                     kContract,
                     {{QStringLiteral("SEC_EMPL"), data::ftSmallint, 0, true},
                      {QStringLiteral("FEC_CAU1"), data::ftDateTime, 0, true},
                      {QStringLiteral("FEC_CAU2"), data::ftDateTime, 0, true},
                      {QStringLiteral("DIA_PAGD"), data::ftFloat, 0, true}}});
        d.push_back({"DtsPNmPrpan",
                     periods(QStringLiteral("DIA_TOMD"), QStringLiteral("NM_PRPAN")),
                     kContract,
                     {{QStringLiteral("SEC_EMPL"), data::ftSmallint, 0, true},
                      {QStringLiteral("FEC_CAU1"), data::ftDateTime, 0, true},
                      {QStringLiteral("FEC_CAU2"), data::ftDateTime, 0, true},
                      {QStringLiteral("DIA_TOMD"), data::ftFloat}}});
        // Adds up the bases per concept: rows of 100 and 50 for the same COD_CONC come back as one
        // row of 150. NOM_CONC is grouped too because it is selected without an aggregate. The
        // alias VAL_BASE gives the sum the name that the field list expects.
        d.push_back(
            {"DtsPNmBases",
             {QStringLiteral("SELECT B.COD_CONC, C.NOM_CONC, SUM(B.VAL_BASE) VAL_BASE"),
              QStringLiteral("  FROM NM_BASES B, NM_CONCE C"),
              QStringLiteral("  WHERE B.COD_EMPR = C.COD_EMPR"),
              QStringLiteral("    AND B.COD_CONC = C.COD_CONC"),
              QStringLiteral("    AND B.COD_EMPR = :PCOD_EMPR"),
              QStringLiteral("    AND B.COD_EMPL = :PCOD_EMPL"),
              QStringLiteral("    AND B.NRO_CONT = :PNRO_CONT"),
              QStringLiteral("    AND B.FEC_LIQU = :PFEC_DEJA"),
              QStringLiteral("    AND B.CON_LIQU = :PCOD_BASA"), QStringLiteral("    AND B.PRO_CESO = 'C'"),
              QStringLiteral("  GROUP BY B.COD_CONC, C.NOM_CONC"), QStringLiteral("  ORDER BY B.COD_CONC")},
             contractAnd({{"PFEC_DEJA", data::ftDateTime}, {"PCOD_BASA", data::ftSmallint}}),
             {{QStringLiteral("COD_CONC"), data::ftSmallint, 0, true},
              {QStringLiteral("NOM_CONC"), data::ftFixedChar, 40},
              {QStringLiteral("VAL_BASE"), data::ftFloat, 0, true}}});
        d.push_back({"DtsPNmPrenoG",
                     projection() + QStringList{QStringLiteral("    AND C.TIP_CONC = 'I'"),
                                                QStringLiteral("    AND P.TIP_NOMI = 'D'")},
                     kContract, kPrenoFields});
        // The IN test keeps one row per NM_PRENO match even if NM_PROTO lists a concept twice,
        // where a join would repeat it. PCOD_EMPR appears twice in the text but once in the list,
        // since binding goes by name.
        d.push_back(
            {"DtsPNmPrenoD",
             projection() + QStringList{QStringLiteral("    AND P.COD_CONC IN (SELECT COD_CONC FROM NM_PROTO "
                                                       "WHERE COD_EMPR = :PCOD_EMPR AND COD_PROT = "
                                                       ":PCOD_PROT)"),
                                        QStringLiteral("    AND C.TIP_CONC = 'E'"),
                                        QStringLiteral("    AND P.TIP_NOMI = 'D'")},
             contractAnd({{"PCOD_PROT", data::ftSmallint}}), kPrenoFields});
        return d;
    }();
    return all;
}

// The comparison is case-sensitive, and the employee provider is not in the table, so it gives
// null as well. The result points into the static table: callers must not delete it.
const Detail* detail(const QString& provider) {
    for (const Detail& d : details())
        if (provider == QLatin1String(d.provider))
            return &d;
    return nullptr;
}

} // namespace czdb::zetlina
