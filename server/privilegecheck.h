// The daemon's refusal to run on a PostgreSQL role with more rights than the server needs.
#pragma once

#include "platform/rtl/export.h"

#include <QSqlDatabase>

namespace vzserver {

// Raises rtl::Exception with a Spanish message when the role `db` is connected as (its login role,
// or the role it is set to) is a superuser, bypasses row-level security, owns a table of the schema,
// its schema or the database, may create roles, replicate the cluster or touch the server's files, or is a
// member of a role that is or does any of that; also when the client role czetlina_consulta or the database's
// grant rules are missing, or the connected role cannot take the client role. SQLite: nothing to check.
CZ_EXPORT void refusePrivilegedRole(const QSqlDatabase& db);

} // namespace vzserver
