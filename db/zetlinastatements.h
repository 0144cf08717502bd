// The projection report's statements: the employee statement the query by example extends, the five
// detail statements with their bound parameters, and the fields of each result.
#pragma once

#include "platform/data/fielddefs.h"
#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace czdb::zetlina {

// The provider of the employee query.
inline constexpr const char* kEmployeeProvider = "DtsPZetlina";

// The optional bounds of the employee code the server applies around the employee statement
// (inclusive, either may be left out); the server binds them, the client's text never holds them.
inline constexpr const char* kEmployeeFrom = "PCOD_EMPL_DESDE";
inline constexpr const char* kEmployeeTo = "PCOD_EMPL_HASTA";
// A true value asks for the keys of the selection only (COD_EMPR, COD_EMPL, NRO_CONT, in the
// statement's order), without the rest of its records.
inline constexpr const char* kKeysOnly = "PSOLO_CLAVES";
// The contracts the rows are kept to, as a JSON array of [company, employee, contract] (at most
// kMaxKeys of them); the server binds every value. Null: no such filter; "[]": no row.
inline constexpr const char* kKeyList = "PCLAVES";
inline constexpr int kMaxKeys = 2000;

struct CZ_EXPORT Param {
    const char* name;
    data::TFieldType type;
};

struct CZ_EXPORT Detail {
    const char* provider;
    QStringList lines;
    std::vector<Param> params; // all required, bound by name
    std::vector<data::TFieldDef> fields;
};

// The employee statement, line by line; the query by example appends its condition to it.
CZ_EXPORT const QStringList& employeeLines();
// The same lines joined by `separator` (the module sends them joined by CR LF).
CZ_EXPORT QString employeeStatement(const QString& separator = QStringLiteral("\n"));
// The employee result's fields, in the statement's order.
CZ_EXPORT const std::vector<data::TFieldDef>& employeeFields();

// The five detail statements, in the order the report reads them (DtsPNmPrvec, DtsPNmPrpan,
// DtsPNmBases, DtsPNmPrenoG, DtsPNmPrenoD).
CZ_EXPORT const std::vector<Detail>& details();
// The detail of `provider`, or null.
CZ_EXPORT const Detail* detail(const QString& provider);

// The company parameter every detail is scoped by.
inline constexpr const char* kCompanyParam = "PCOD_EMPR";

} // namespace czdb::zetlina
