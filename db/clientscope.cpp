// The tables, columns and functions a client statement may use.
#include "db/clientscope.h"

#include "db/schema.h"

#include <QSet>

namespace czdb {

namespace {

// The business tables the module and its lookups read. Everything else (users, grants, sessions,
// process logs, record-number sequences, flag files) is read by the server's own statements only.
const QStringList kClientTableNames{"gn_paise", "gn_divip", "GN_EMPRE", "GN_PROGR", "NM_TNOMI", "NM_GPROT",
                                    "NM_CONCE", "NM_PARCO", "NM_TPROT", "NM_PROTO", "BI_EMPLE", "NM_CONTR",
                                    "NM_PRDEF", "NM_PRVEC", "NM_PRPAN", "NM_BASES", "NM_PRENO"};

// Entries must be in lower case in these three sets, because clientFunction() lowers the name
// before it looks it up; an entry with a capital would never match.
const QSet<QString>& commonFunctions() {
    static const QSet<QString> names{"upper",   "lower",    "trim",   "ltrim", "rtrim", "substr", "substring",
                                     "length",  "coalesce", "nullif", "abs",   "round", "floor",  "ceil",
                                     "ceiling", "count",    "sum",    "avg",   "min",   "max"};
    return names;
}

const QSet<QString>& sqliteFunctions() {
    // like, glob: SQLite implements LIKE and GLOB as functions.
    static const QSet<QString> names{"like", "glob", "ifnull", "total",    "instr",
                                     "iif",  "date", "time",   "datetime", "julianday"};
    return names;
}

const QSet<QString>& postgresFunctions() {
    static const QSet<QString> names{"btrim",   "char_length", "character_length", "position",
                                     "strpos",  "date_trunc",  "date_part",        "extract",
                                     "to_char", "trunc",       "greatest",         "least"};
    return names;
}

} // namespace

// Built from the schema on the first call and kept until the program ends, so the pointers
// clientTable() returns stay valid. A listed name that the schema lacks simply yields no entry.
const std::vector<ClientTable>& clientTables() {
    static const std::vector<ClientTable> all = [] {
        std::vector<ClientTable> out;
        for (const czdb::Table& t : czdb::tables()) {
            // This comparison is case-sensitive, unlike the lookups below: a name in the list must
            // be spelled as in the schema (gn_paise, but GN_EMPRE), or the table is silently left
            // out.
            if (!kClientTableNames.contains(t.name))
                continue;
            ClientTable c{t.name, false, {}};
            for (const czdb::Column& col : t.columns) {
                c.columns << col.name;
                // Having the column is the whole test for byCompany, so a new table with COD_EMPR
                // is marked without further work.
                if (col.name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0)
                    c.byCompany = true;
            }
            out.push_back(std::move(c));
        }
        return out;
    }();
    return all;
}

// Gives nullptr also for tables that exist in the schema but are not on the list.
const ClientTable* clientTable(QStringView name) {
    for (const ClientTable& t : clientTables())
        if (name.compare(t.name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

bool clientColumn(const ClientTable& table, QStringView column) {
    for (const QString& c : table.columns)
        if (column.compare(c, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Tries the common names first, then those of the given dialect alone. IFNULL passes for SQLite
// and is refused for PostgreSQL; a name in neither set is refused.
bool clientFunction(ClientDialect dialect, QStringView name) {
    const QString lower = name.toString().toLower();
    if (commonFunctions().contains(lower))
        return true;
    return dialect == ClientDialect::Sqlite ? sqliteFunctions().contains(lower)
                                            : postgresFunctions().contains(lower);
}

} // namespace czdb
