// What a client's statement may read: the business tables with their columns, and the functions it
// may call, for both databases. Both confinements (the SQLite authorizer and views, PostgreSQL's
// statement check, role grants and row policies) take their lists from here.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace czdb {

struct CZ_EXPORT ClientTable {
    QString name;        // as the schema spells it
    bool byCompany;      // has COD_EMPR: rows only of the companies granted to the session
    QStringList columns; // as the schema spells them
};

// Every table a client statement may read, in schema order. Credential, session and process-log
// tables are not among them.
CZ_EXPORT const std::vector<ClientTable>& clientTables();
// The client table of that name (case-insensitive), or nullptr.
CZ_EXPORT const ClientTable* clientTable(QStringView name);
// True when `column` (case-insensitive) is one of the table's columns.
CZ_EXPORT bool clientColumn(const ClientTable& table, QStringView column);

enum class ClientDialect { Sqlite, Postgres };

// True when a client statement may call the function `name` (case-insensitive, without schema):
// text, number, date and aggregate functions that read nothing outside their arguments and whose
// result is no larger than their input. Nothing that changes a setting or the role, reads a file,
// another session or the catalogs, sleeps, or builds a value of arbitrary size.
CZ_EXPORT bool clientFunction(ClientDialect dialect, QStringView name);

} // namespace czdb
