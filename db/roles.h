// The PostgreSQL roles of an installation and their rights: the application server's login role and
// the role its client statements run under, with row-level security by granted company.
#pragma once

#include "platform/rtl/export.h"

#include <QSqlDatabase>
#include <QStringList>

namespace czdb {

// The application server logs in with this role: it reads every table, writes only the sessions and
// deletes the process-log rows of a run; it owns nothing and creates nothing.
inline constexpr const char* kServerRole = "czetlina_servidor";
// Client statements run under this role (SET LOCAL ROLE inside a read-only transaction): SELECT on
// the tables of clientTables() only, rows of the companies in the setting kGrantsSetting only.
inline constexpr const char* kClientRole = "czetlina_consulta";
// Transaction-local setting with the session's granted companies, "1,2" (empty: none), read by the
// row policies through the function kGrantsFunction.
inline constexpr const char* kGrantsSetting = "czetlina.empresas";
inline constexpr const char* kGrantsFunction = "czetlina_empresas_concedidas";

// The statements that create the two roles when missing (roles belong to the cluster: safe to run
// from several databases at once) and give them their rights and row policies on the schema of
// the current database. Run by the schema's creator (a superuser or the tables' owner) after the
// tables exist; running them again is harmless.
CZ_EXPORT QStringList postgresRoleStatements();
// Runs postgresRoleStatements() on `db`; throws DbError with the failing statement's error.
CZ_EXPORT void createPostgresRoles(QSqlDatabase& db);

} // namespace czdb
