// Checks at start that the daemon's PostgreSQL role has no right beyond the server's own.
#include "server/privilegecheck.h"

#include "db/error.h"
#include "db/roles.h"
#include "db/schema.h"
#include "platform/rtl/exceptions.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace vzserver {

namespace {

// Answers one row of three columns, which refusePrivilegedRole reads by position: the login,
// whether the client role exists, whether the grants function exists. to_regprocedure gives NULL
// for an unknown function instead of raising, so its absence reaches the caller as false and gets
// its own message.
const char* const kClientRoleQuery = R"(
SELECT session_user::text,
       EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?),
       pg_catalog.to_regprocedure(?) IS NOT NULL)";

// Binds `values` by position, so their order must follow the "?" marks in `sql`. The query comes
// back executed but before its first row: the caller has to call next() before value().
QSqlQuery run(const QSqlDatabase& db, const char* sql, const QVariantList& values) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(QString::fromUtf8(sql));
    for (const QVariant& v : values)
        q.addBindValue(v);
    // A failed prepare skips exec, so lastError() below still tells why the prepare failed.
    ok = ok && q.exec();
    if (!ok || !q.isActive())
        throw rtl::Exception(
            QStringLiteral("No se pudieron comprobar los privilegios del rol de la base de datos: ") +
            q.lastError().text());
    return q;
}

// Picks between two wordings. A login that is itself a superuser gets the short one; otherwise the
// right is described, with the role it comes through. Login "app" holding a right through "dba"
// reads "el rol app, miembro de dba,".
QString excessMessage(const czdb::ExcessRight& e) {
    const QString advice = QStringLiteral(": use el rol %1").arg(czdb::kServerRole);
    const bool self = e.role == e.login;
    if (e.kind == czdb::ExcessRight::Superuser && self)
        return QStringLiteral("El servidor no puede conectarse como superusuario (%1)").arg(e.login) + advice;
    // "el rol X" or "el rol X, miembro de Y,": what the connected role is or may become.
    const QString who = self ? QStringLiteral("el rol %1").arg(e.login)
                             : QStringLiteral("el rol %1, miembro de %2,").arg(e.login, e.role);
    return QStringLiteral("El servidor no puede conectarse con %1 %2").arg(who, czdb::excessRightText(e)) +
           advice;
}

} // namespace

// Returns normally when the whole chain passes: no excess right, client role present, grants
// function present, membership in the client role. The first failure raises, so the message names
// one problem at a time.
void refusePrivilegedRole(const QSqlDatabase& db) {
    if (db.driverName() != QLatin1String("QPSQL"))
        return;
    // The refusal thrown inside this block is an rtl::Exception and passes the handler untouched;
    // a DbError, a check that could not be made, is turned into the same exception type with a
    // message saying so.
    try {
        // The same check as czetlina-admin schema check, on the connected role.
        if (const std::optional<czdb::ExcessRight> e = czdb::excessRight(db))
            throw rtl::Exception(excessMessage(*e));
    } catch (const czdb::DbError& e) {
        throw rtl::Exception(
            QStringLiteral("No se pudieron comprobar los privilegios del rol de la base de datos: ") +
            e.message());
    }
    const QString client = czdb::kClientRole;
    // to_regprocedure wants a signature, hence the "()" added to the function's name.
    QSqlQuery q = run(db, kClientRoleQuery, {client, QStringLiteral("%1()").arg(czdb::kGrantsFunction)});
    if (!q.next())
        throw rtl::Exception(
            QStringLiteral("No se pudieron comprobar los privilegios del rol de la base de datos"));
    const QString login = q.value(0).toString();
    if (!q.value(1).toBool())
        throw rtl::Exception(
            QStringLiteral("Falta el rol %1 en el servidor PostgreSQL: cree el esquema con la "
                           "herramienta de esquema, que crea los roles de la instalación")
                .arg(client));
    if (!q.value(2).toBool())
        throw rtl::Exception(
            QStringLiteral("La base de datos no tiene las reglas de acceso por empresa (función "
                           "%1): cree el esquema con la herramienta de esquema")
                .arg(czdb::kGrantsFunction));
    // Asked last because pg_has_role raises an error for a role that does not exist; by now the
    // client role is known to be there, so false here means a missing GRANT.
    QSqlQuery member = run(db, "SELECT pg_catalog.pg_has_role(session_user, ?, 'MEMBER')", {client});
    if (!member.next() || !member.value(0).toBool())
        throw rtl::Exception(
            QStringLiteral("El rol %1 no es miembro de %2: otórguelo con GRANT %2 TO %1").arg(login, client));
}

} // namespace vzserver
