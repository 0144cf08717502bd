// Checks at start that the daemon's PostgreSQL role has no right beyond the server's own.
#include "server/privilegecheck.h"

#include "db/roles.h"
#include "db/schema.h"
#include "platform/rtl/exceptions.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace vzserver {

namespace {

// Kinds of excess right, in the order they are reported.
enum Excess { Superuser = 1, BypassRls, TableOwner, SchemaOwner, DatabaseOwner, Administration };

// Every role that is a superuser, bypasses the row policies, owns what the server must not be able
// to drop or alter, or may create roles, stream the cluster's data or reach the server's files, and
// that the connected role is or may become (membership counts whether inherited or not: SET ROLE reaches it).
const char* const kExcessQuery = R"(
WITH tabla AS (
    SELECT c.relname::text AS nombre, c.relowner AS dueno, c.relnamespace AS esquema
    FROM pg_catalog.pg_class c
    JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
    WHERE c.relkind IN ('r', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema')
      AND c.relname = ANY (pg_catalog.string_to_array(?, ','))
), exceso AS (
    SELECT 1 AS clase, r.oid AS rol, ''::text AS objeto FROM pg_catalog.pg_roles r WHERE r.rolsuper
    UNION ALL
    SELECT 2, r.oid, '' FROM pg_catalog.pg_roles r WHERE r.rolbypassrls
    UNION ALL
    SELECT 3, t.dueno, t.nombre FROM tabla t
    UNION ALL
    SELECT 4, n.nspowner, n.nspname::text FROM pg_catalog.pg_namespace n
    WHERE n.oid IN (SELECT esquema FROM tabla)
    UNION ALL
    SELECT 5, d.datdba, d.datname::text FROM pg_catalog.pg_database d
    WHERE d.datname = pg_catalog.current_database()
    UNION ALL
    SELECT 6, r.oid, '' FROM pg_catalog.pg_roles r
    WHERE r.rolcreaterole OR r.rolreplication OR r.rolname IN ('pg_read_server_files', 'pg_write_server_files',
                                           'pg_execute_server_program', 'pg_write_all_data')
)
SELECT e.clase, r.rolname::text, e.objeto, session_user::text
FROM exceso e JOIN pg_catalog.pg_roles r ON r.oid = e.rol
WHERE pg_catalog.pg_has_role(session_user, e.rol, 'MEMBER')
   OR pg_catalog.pg_has_role(current_user, e.rol, 'MEMBER')
ORDER BY e.clase, r.rolname = session_user DESC, r.rolname
LIMIT 1)";

const char* const kClientRoleQuery = R"(
SELECT session_user::text,
       EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?),
       pg_catalog.to_regprocedure(?) IS NOT NULL)";

QSqlQuery run(const QSqlDatabase& db, const char* sql, const QVariantList& values) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(QString::fromUtf8(sql));
    for (const QVariant& v : values)
        q.addBindValue(v);
    ok = ok && q.exec();
    if (!ok || !q.isActive())
        throw rtl::Exception(
            QStringLiteral("No se pudieron comprobar los privilegios del rol de la base de datos: ") +
            q.lastError().text());
    return q;
}

QString excessMessage(int kind, const QString& login, const QString& role, const QString& object) {
    const QString advice = QStringLiteral(": use el rol %1").arg(czdb::kServerRole);
    const bool self = role == login;
    if (kind == Superuser && self)
        return QStringLiteral("El servidor no puede conectarse como superusuario (%1)").arg(login) + advice;
    // "el rol X" or "el rol X, miembro de Y,": what the connected role is or may become.
    const QString who = self ? QStringLiteral("el rol %1").arg(login)
                             : QStringLiteral("el rol %1, miembro de %2,").arg(login, role);
    QString what;
    switch (kind) {
    case Superuser:
        what = QStringLiteral("que es superusuario");
        break;
    case BypassRls:
        what = QStringLiteral("que omite la seguridad por filas (BYPASSRLS)");
        break;
    case TableOwner:
        what = QStringLiteral("propietario de la tabla %1").arg(object);
        break;
    case SchemaOwner:
        what = QStringLiteral("propietario del esquema %1").arg(object);
        break;
    case DatabaseOwner:
        what = QStringLiteral("propietario de la base de datos %1").arg(object);
        break;
    default:
        what = QStringLiteral(
            "que puede crear roles, replicar el clúster o leer y escribir archivos del servidor");
        break;
    }
    return QStringLiteral("El servidor no puede conectarse con %1 %2").arg(who, what) + advice;
}

} // namespace

void refusePrivilegedRole(const QSqlDatabase& db) {
    if (db.driverName() != QLatin1String("QPSQL"))
        return;
    QStringList tables;
    for (const czdb::Table& t : czdb::tables())
        tables << t.name.toLower();
    {
        QSqlQuery q = run(db, kExcessQuery, {tables.join(',')});
        if (q.next())
            throw rtl::Exception(excessMessage(q.value(0).toInt(), q.value(3).toString(),
                                               q.value(1).toString(), q.value(2).toString()));
    }
    const QString client = czdb::kClientRole;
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
    QSqlQuery member = run(db, "SELECT pg_catalog.pg_has_role(session_user, ?, 'MEMBER')", {client});
    if (!member.next() || !member.value(0).toBool())
        throw rtl::Exception(
            QStringLiteral("El rol %1 no es miembro de %2: otórguelo con GRANT %2 TO %1").arg(login, client));
}

} // namespace vzserver
