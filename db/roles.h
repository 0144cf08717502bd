// The PostgreSQL roles of an installation and their rights: the application server's login role and
// the role its client statements run under, with row-level security by granted company.
#pragma once

#include "platform/rtl/export.h"

#include <QSqlDatabase>
#include <QStringList>
#include <optional>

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
// The same in two parts, for a caller with a transaction of its own: the cluster-wide roles (run
// outside it, committed at once) and the rights and policies of this database (run inside it).
CZ_EXPORT QString postgresClusterRoleStatement();
CZ_EXPORT QStringList postgresDatabaseRightStatements();

// A right beyond what the server's roles may have, held by a role or by a role it is a member of.
struct CZ_EXPORT ExcessRight {
    enum Kind { Superuser = 1, BypassRls, TableOwner, SchemaOwner, DatabaseOwner, Administration };
    Kind kind;
    QString role;   // the role that holds it: the one checked, or one it is a member of
    QString object; // the table, schema or database owned
    QString login;  // the role checked
};
// The first excess right of `role` (empty: the connection's own session and current role): a
// superuser, BYPASSRLS, owner of a table of the schema, of its schema or of the database, CREATEROLE,
// REPLICATION or a member of the server-file roles. Throws DbError when the catalog cannot be read.
CZ_EXPORT std::optional<ExcessRight> excessRight(const QSqlDatabase& db, const QString& role = {});
// The excess right in Spanish: "que es superusuario", "propietario de la tabla X", ...
CZ_EXPORT QString excessRightText(const ExcessRight& excess);

// Compares the two roles on the current database with the documented ones (docs/schema.md): they
// exist with their attributes and membership, hold exactly their table rights (no more, no less),
// no excess right, no CREATE on the schema or the database, the row policies on every table with
// COD_EMPR, and the grants function with set_config kept from the client role. One Spanish line per
// difference; empty when everything is as documented.
CZ_EXPORT QStringList checkPostgresRoles(QSqlDatabase& db);

} // namespace czdb
