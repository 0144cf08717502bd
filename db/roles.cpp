// The PostgreSQL role script of an installation: the two roles, their grants and the row policies.
#include "db/roles.h"

#include "db/clientscope.h"
#include "db/error.h"
#include "db/migrations.h"
#include "db/schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <map>
#include <set>

namespace czdb {

namespace {

// The only tables the server's own statements change, and how.
const QStringList kServerDeletes{"GN_DLOGE", "GN_LOGPR", "GN_RGPRO"};
const char* const kSessionTable = "GN_SESIO";

// Row policies made by the script; dropped and made again on every run.
const char* const kClientPolicy = "czetlina_consulta_empresas";
// These names stay in lower case: the script writes them unquoted, so PostgreSQL stores them
// folded, and checkPostgresRoles compares them with the catalog's spelling exactly.
const char* const kServerReadPolicy = "czetlina_servidor_lee";
const char* const kServerDeletePolicy = "czetlina_servidor_borra";

// Used for CREATE ROLE, for ALTER ROLE and in the text of a reported problem. Each attribute is
// spelled out, even where it is PostgreSQL's default, because ALTER ROLE leaves an attribute it
// does not name as it was. The conditions in roleBlock and in checkPostgresRoles test the same
// attributes one by one, so a change here has to be made there too.
QString roleAttributes(bool login) {
    return QString("%1 NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS NOINHERIT")
        .arg(login ? "LOGIN" : "NOLOGIN");
}

// Roles belong to the cluster: another database may be creating them at this very moment. A
// concurrent CREATE ROLE or GRANT ends in duplicate_object (already committed) or unique_violation
// (committed while this one waited); either way the role is there. The shared rows are only
// changed when they are wrong, so that runs on a set-up cluster never contend for them.
QString roleBlock() {
    const QString server = kServerRole;
    const QString client = kClientRole;
    // %1 and %2 are the server and client roles, %3 and %4 their attributes. Each CREATE ROLE sits
    // in a BEGIN/EXCEPTION block of its own, so a caught error undoes that one statement and the
    // rest of the block still runs. The server becomes a member of the client role, which is what
    // lets its connection switch to it with SET ROLE; NOINHERIT keeps the membership from lending
    // it rights without that switch.
    return QString(R"(DO $roles$
BEGIN
    BEGIN
        CREATE ROLE %1 %3;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
    BEGIN
        CREATE ROLE %2 %4;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = '%1'
               AND (rolsuper OR rolcreatedb OR rolcreaterole OR rolreplication OR rolbypassrls
                    OR rolinherit OR NOT rolcanlogin)) THEN
        ALTER ROLE %1 %3;
    END IF;
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = '%2'
               AND (rolsuper OR rolcreatedb OR rolcreaterole OR rolreplication OR rolbypassrls
                    OR rolinherit OR rolcanlogin)) THEN
        ALTER ROLE %2 %4;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m
                   JOIN pg_catalog.pg_roles g ON g.oid = m.roleid
                   JOIN pg_catalog.pg_roles u ON u.oid = m.member
                   WHERE g.rolname = '%2' AND u.rolname = '%1') THEN
        BEGIN
            GRANT %2 TO %1;
        EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
        END;
    END IF;
END
$roles$)")
        .arg(server, client, roleAttributes(true), roleAttributes(false));
}

// Decides which tables get row policies. The script and the check both ask here, so they cannot
// disagree on the set of tables.
bool byCompany(const Table& t) {
    return t.column("COD_EMPR") != nullptr;
}

// Runs one statement without bound values. The exception carries the driver's text and the whole
// statement, which tells the failing step of the script apart from the others.
void exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DbError(
            QString("Error al crear los roles de PostgreSQL: %1\n%2").arg(q.lastError().text(), sql));
}

} // namespace

// Builds the whole script as an ordered list, one statement per entry. It can be run again on a
// database already set up: rights are revoked before they are granted, the function is replaced
// and the policies are dropped before they are created. Every table of the schema and the version
// table must exist beforehand, because REVOKE and GRANT fail on an unknown table.
QStringList postgresRoleStatements() {
    const QString server = kServerRole;
    const QString client = kClientRole;
    const QString both = server + ", " + client;
    QStringList all;
    for (const Table& t : tables())
        all << t.name;
    // The server reads the schema's version at start.
    all << kVersionTable;
    QStringList clients;
    for (const ClientTable& t : clientTables())
        clients << t.name;

    QStringList out;
    out << roleBlock();
    // The schema and the database: nobody but their owner creates anything in them, not even
    // temporary tables.
    out << QString(R"(DO $grants$
BEGIN
    EXECUTE pg_catalog.format('REVOKE CREATE ON SCHEMA %I FROM PUBLIC, %1', pg_catalog.current_schema());
    EXECUTE pg_catalog.format('GRANT USAGE ON SCHEMA %I TO %1', pg_catalog.current_schema());
    EXECUTE pg_catalog.format('REVOKE CREATE, TEMPORARY ON DATABASE %I FROM PUBLIC, %1',
                              pg_catalog.current_database());
END
$grants$)")
               .arg(both);
    // Clearing first makes the outcome depend on this script alone. A right granted by an earlier
    // run and since dropped from the lists below would otherwise survive, and checkPostgresRoles
    // would report it as one too many.
    out << QString("REVOKE ALL ON TABLE %1 FROM PUBLIC, %2").arg(all.join(", "), both);
    out << QString("GRANT SELECT ON TABLE %1 TO %2").arg(all.join(", "), server);
    // UPDATE is left out on purpose of the rights on this table: documentedRights lists just these
    // two beside SELECT, so any further one shows up as a finding.
    out << QString("GRANT INSERT, DELETE ON TABLE %1 TO %2").arg(kSessionTable, server);
    out << QString("GRANT DELETE ON TABLE %1 TO %2").arg(kServerDeletes.join(", "), server);
    out << QString("GRANT SELECT ON TABLE %1 TO %2").arg(clients.join(", "), client);

    // The granted companies of the running statement; no setting or an empty one grants none.
    out << QString("CREATE OR REPLACE FUNCTION %1() RETURNS smallint[] LANGUAGE sql STABLE PARALLEL SAFE AS "
                   "$body$ SELECT COALESCE(pg_catalog.string_to_array(NULLIF(pg_catalog.btrim("
                   "pg_catalog.current_setting('%2', true)), ''), ',')::pg_catalog.int2[], "
                   "'{}'::pg_catalog.int2[]) $body$")
               .arg(kGrantsFunction, kGrantsSetting);
    // PostgreSQL lets PUBLIC execute a new function by default, so the right is taken away before
    // it is given to the two roles.
    out << QString("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(kGrantsFunction);
    // A policy's expression is evaluated with the rights of the role that runs the query. Without
    // EXECUTE, a client's SELECT on a table with COD_EMPR would end in a permission error instead
    // of returning the granted rows.
    out << QString("GRANT EXECUTE ON FUNCTION %1() TO %2").arg(kGrantsFunction, both);
    // The setting would mean nothing if a client statement could change it: only the server's
    // own statements may call set_config (SET is not a SELECT, so a client cannot send it).
    out << "REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM PUBLIC";
    // With PUBLIC's right gone, the server needs its own. The client does not gain it, since the
    // membership runs from the server to the client role and not back.
    out << QString("GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO %1").arg(server);

    // Tables without COD_EMPR are skipped, so on them the table grants alone decide what a role
    // reads.
    for (const Table& t : tables()) {
        if (!byCompany(t))
            continue;
        // Once enabled, a role that does not own the table sees no row unless a policy admits it.
        // That is why the server needs policies of its own below, although it already holds the
        // table grants.
        out << QString("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(t.name);
        // All three are dropped on each table, also the delete policy where it is not created
        // again, so a table taken out of kServerDeletes loses it on the next run.
        for (const char* policy : {kClientPolicy, kServerReadPolicy, kServerDeletePolicy})
            out << QString("DROP POLICY IF EXISTS %1 ON %2").arg(policy, t.name);
        // With the setting at '3,7' the function returns {3,7} and the client sees the rows whose
        // COD_EMPR is 3 or 7. An empty array matches nothing, and a row with a null COD_EMPR stays
        // hidden because the comparison is not true.
        out << QString("CREATE POLICY %1 ON %2 FOR SELECT TO %3 USING (COD_EMPR = ANY (%4()))")
                   .arg(kClientPolicy, t.name, client, kGrantsFunction);
        // Policies for the same command are combined with OR, but this one names only the server
        // role, so it does not widen what the client sees.
        out << QString("CREATE POLICY %1 ON %2 FOR SELECT TO %3 USING (true)")
                   .arg(kServerReadPolicy, t.name, server);
        // A DELETE without a matching policy does not fail: it removes no rows. The GRANT above
        // would therefore have no visible effect on these tables without this policy.
        if (kServerDeletes.contains(t.name))
            out << QString("CREATE POLICY %1 ON %2 FOR DELETE TO %3 USING (true)")
                       .arg(kServerDeletePolicy, t.name, server);
    }
    return out;
}

// The statement that touches rows shared by the whole cluster, for a caller that runs it apart
// from the rest.
QString postgresClusterRoleStatement() {
    return postgresRoleStatements().first();
}

// Everything after the role block. These statements name both roles, so the statement of
// postgresClusterRoleStatement has to have run first.
QStringList postgresDatabaseRightStatements() {
    return postgresRoleStatements().mid(1);
}

// Call it with no transaction open: the first statement has to commit by itself, and the rest gets
// a transaction of its own. If a later statement fails, the roles remain but the rights are as
// they were before, and the call can simply be repeated.
void createPostgresRoles(QSqlDatabase& db) {
    if (dialectOf(db) != Dialect::Postgres)
        throw DbError("Los roles de la instalación solo existen en PostgreSQL.");
    const QStringList statements = postgresRoleStatements();
    // The cluster-wide part commits on its own, so that the role rows are held only for a moment.
    exec(db, statements.first());
    if (!db.transaction())
        throw DbError("No se pudo iniciar la transacción: " + db.lastError().text());
    // One transaction for all rights and policies, so that other sessions do not see the state
    // between a REVOKE and its GRANT, or a table whose policies are dropped and not yet created.
    try {
        for (qsizetype i = 1; i < statements.size(); ++i)
            exec(db, statements[i]);
    } catch (...) {
        // The result of the rollback is not looked at, so that the caller receives the error that
        // stopped the script.
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw DbError("No se pudo confirmar la transacción: " + db.lastError().text());
}

namespace {

// Every role that is a superuser, bypasses the row policies, owns what the server must not be able
// to drop or alter, or may create roles, stream the cluster's data or reach the server's files, and
// that the role checked is or may become (membership counts whether inherited or not: SET ROLE
// reaches it). Without a role name, the connection's session and current roles are checked.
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
), quien AS (
    SELECT COALESCE(?, session_user::text) AS sesion, COALESCE(?, current_user::text) AS actual
)
SELECT e.clase, r.rolname::text, e.objeto, q.sesion
FROM exceso e JOIN pg_catalog.pg_roles r ON r.oid = e.rol CROSS JOIN quien q
WHERE pg_catalog.pg_has_role(q.sesion, e.rol, 'MEMBER')
   OR pg_catalog.pg_has_role(q.actual, e.rol, 'MEMBER')
ORDER BY e.clase, r.rolname = q.sesion DESC, r.rolname
LIMIT 1)";

// Binds the values to the ? marks in order; a value needed twice is passed twice. Callers get the
// query before its first row, so next() must come before value(), and being forward-only it can be
// read once.
QSqlQuery prepared(const QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    // After a failed prepare nothing is executed, which keeps the prepare error in lastError() for
    // the message.
    ok = ok && q.exec();
    if (!ok)
        throw DbError(
            QString("No se pudieron leer los roles y derechos de PostgreSQL: %1").arg(q.lastError().text()));
    return q;
}

// The documented table rights of a role, by table name in lower case.
std::map<QString, std::set<QString>> documentedRights(const QString& role) {
    // The keys are lower case because the tables' unquoted names are stored that way in pg_class,
    // and the rights are spelled as in the check's query. The contents mirror the GRANTs of
    // postgresRoleStatements: a grant changed there and not here is reported as missing or extra.
    std::map<QString, std::set<QString>> out;
    if (role == QLatin1String(kServerRole)) {
        for (const Table& t : tables())
            out[t.name.toLower()].insert("SELECT");
        out[QString(kVersionTable).toLower()].insert("SELECT");
        out[QString(kSessionTable).toLower()].insert({"INSERT", "DELETE"});
        for (const QString& t : kServerDeletes)
            out[t.toLower()].insert("DELETE");
    } else {
        // Every role other than the server is treated as the client.
        for (const ClientTable& t : clientTables())
            out[t.name.toLower()].insert("SELECT");
    }
    return out;
}

} // namespace

// Answers the single gravest finding, or nullopt when there is none. The query sorts by class and
// stops after one row, so a role that is both a superuser and a table owner is reported as
// superuser.
std::optional<ExcessRight> excessRight(const QSqlDatabase& db, const QString& role) {
    QStringList names;
    for (const Table& t : tables())
        names << t.name.toLower();
    names << QString(kVersionTable).toLower();
    // A null value of type QString reaches SQL as NULL, and COALESCE then falls back to
    // session_user and current_user. A role name fills both places, so that one role is checked
    // alone.
    const QVariant who = role.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(role);
    QSqlQuery q = prepared(db, kExcessQuery, {names.join(','), who, who});
    if (!q.next())
        return std::nullopt;
    // The class number of the query becomes the enum value directly, so the numbers 1 to 6 in
    // kExcessQuery and the values of ExcessRight::Kind must be changed together.
    return ExcessRight{static_cast<ExcessRight::Kind>(q.value(0).toInt()), q.value(1).toString(),
                       q.value(2).toString(), q.value(3).toString()};
}

// Returns a phrase to be set into a longer sentence, not a sentence. Only the three owner kinds
// name an object; the query leaves it empty for the others.
QString excessRightText(const ExcessRight& e) {
    switch (e.kind) {
    case ExcessRight::Superuser:
        return "que es superusuario";
    case ExcessRight::BypassRls:
        return "que omite la seguridad por filas (BYPASSRLS)";
    case ExcessRight::TableOwner:
        return QString("propietario de la tabla %1").arg(e.object);
    case ExcessRight::SchemaOwner:
        return QString("propietario del esquema %1").arg(e.object);
    case ExcessRight::DatabaseOwner:
        return QString("propietario de la base de datos %1").arg(e.object);
    // Leaves the switch for the last return, which also gives a value outside the enum a text.
    case ExcessRight::Administration:
        break;
    }
    return "que puede crear roles, replicar el clúster o leer y escribir archivos del servidor";
}

// Collects findings instead of stopping at the first, and only reads the catalog. An empty list
// means that nothing was found or that the database is not PostgreSQL; an exception means that the
// catalog could not be read.
QStringList checkPostgresRoles(QSqlDatabase& db) {
    if (dialectOf(db) != Dialect::Postgres)
        return {};
    QStringList problems;
    const QString server = kServerRole;
    const QString client = kClientRole;
    bool bothExist = true;
    for (const QString& role : {server, client}) {
        QSqlQuery q =
            prepared(db,
                     "SELECT rolcanlogin, rolsuper OR rolcreatedb OR rolcreaterole OR rolreplication "
                     "OR rolbypassrls OR rolinherit FROM pg_catalog.pg_roles WHERE rolname = ?",
                     {role});
        // The remaining checks of the loop pass the role's name to privilege functions, which
        // raise an error for an unknown role. The other role is still examined.
        if (!q.next()) {
            problems << QString("Falta el rol %1").arg(role);
            bothExist = false;
            continue;
        }
        const bool login = role == server;
        // The second column is true when at least one of the six unwanted attributes is set. A
        // client role with LOGIN is caught by the first half: true against an expected false.
        if (q.value(0).toBool() != login || q.value(1).toBool())
            problems << QString("El rol %1 no tiene los atributos documentados (%2)")
                            .arg(role, roleAttributes(login));
        // Membership counts here, so this can find something although the role's own attributes
        // are right.
        if (const std::optional<ExcessRight> e = excessRight(db, role)) {
            // Names the role through which the right is reached. If the server role is a member of
            // X and X owns a table, the text says it is so by being a member of X; a right held
            // directly needs no such remark.
            const QString via =
                e->role == role ? QString() : QString(", por ser miembro de %1,").arg(e->role);
            problems
                << QString("El rol %1%2 tiene privilegios de más: %3").arg(role, via, excessRightText(*e));
        }
        QSqlQuery usage = prepared(
            db, "SELECT pg_catalog.has_schema_privilege(?, pg_catalog.current_schema(), 'USAGE')", {role});
        if (!usage.next() || !usage.value(0).toBool())
            problems << QString("El rol %1 no puede usar el esquema de la base de datos").arg(role);
        QSqlQuery create = prepared(db,
                                    "SELECT pg_catalog.has_schema_privilege(?, pg_catalog.current_schema(), "
                                    "'CREATE'), pg_catalog.has_database_privilege(?, "
                                    "pg_catalog.current_database(), 'CREATE'), "
                                    "pg_catalog.has_database_privilege(?, pg_catalog.current_database(), "
                                    "'TEMPORARY')",
                                    {role, role, role});
        // These functions also count what a role holds through PUBLIC, which is why the script
        // revokes from PUBLIC as well as from the two roles.
        if (create.next() &&
            (create.value(0).toBool() || create.value(1).toBool() || create.value(2).toBool()))
            problems
                << QString("El rol %1 puede crear objetos en la base de datos o en su esquema").arg(role);

        // Exactly the documented rights on the tables that exist (missing tables are reported apart).
        const std::map<QString, std::set<QString>> documented = documentedRights(role);
        QStringList names;
        for (const Table& t : tables())
            names << t.name.toLower();
        names << QString(kVersionTable).toLower();
        // Yields seven rows per existing table, one for each right. The third column tests the
        // whole table, the fourth any column of it; DELETE, TRUNCATE and TRIGGER have no column
        // form, so for them both columns give the same answer.
        QSqlQuery rights =
            prepared(db,
                     "SELECT t.nombre, p.derecho, pg_catalog.has_table_privilege(?, c.oid, p.derecho), "
                     "CASE WHEN p.derecho IN ('SELECT', 'INSERT', 'UPDATE', 'REFERENCES') "
                     "THEN pg_catalog.has_any_column_privilege(?, c.oid, p.derecho) "
                     "ELSE pg_catalog.has_table_privilege(?, c.oid, p.derecho) END "
                     "FROM pg_catalog.unnest(pg_catalog.string_to_array(?, ',')) AS t(nombre) "
                     "JOIN pg_catalog.pg_class c ON c.relname = t.nombre AND c.relkind IN ('r', 'p') "
                     "AND c.relnamespace = pg_catalog.to_regnamespace(pg_catalog.current_schema()) "
                     "CROSS JOIN pg_catalog.unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', "
                     "'REFERENCES', 'TRIGGER']) AS p(derecho) ORDER BY 1, 2",
                     {role, role, role, names.join(',')});
        QStringList missing, extra;
        while (rights.next()) {
            const QString table = rights.value(0).toString();
            const QString right = rights.value(1).toString();
            const auto it = documented.find(table);
            // A table without an entry has no documented right, so whatever the role holds on it
            // counts as extra.
            const bool expected = it != documented.end() && it->second.count(right) > 0;
            // A right it needs on the whole table; one it must not have on any column either.
            const bool whole = rights.value(2).toBool();
            // Take SELECT granted on one column only: whole is false and any is true. Where SELECT
            // is documented the right is listed as missing, and where it is not it is listed as
            // extra.
            const bool any = rights.value(3).toBool();
            if (expected && !whole)
                missing << QString("%1 sobre %2").arg(right, table.toUpper());
            else if (!expected && any)
                extra << QString("%1 sobre %2").arg(right, table.toUpper());
        }
        if (!missing.isEmpty())
            problems << QString("Al rol %1 le faltan los derechos: %2").arg(role, missing.join(", "));
        if (!extra.isEmpty())
            problems
                << QString("El rol %1 tiene derechos que no le corresponden: %2").arg(role, extra.join(", "));
    }
    // The checks below pass both names to functions that fail on an unknown role. Returning here
    // keeps the findings gathered so far, which an exception would lose.
    if (!bothExist)
        return problems;

    // 'MEMBER' asks whether SET ROLE is possible. 'USAGE' would ask for inherited rights, which
    // the server lacks by design because of NOINHERIT.
    QSqlQuery member = prepared(db, "SELECT pg_catalog.pg_has_role(?, ?, 'MEMBER')", {server, client});
    if (!member.next() || !member.value(0).toBool())
        problems << QString("El rol %1 no es miembro de %2").arg(server, client);

    // to_regprocedure gives NULL for a function that does not exist, where a cast to regprocedure
    // would raise an error, so its absence becomes an ordinary finding.
    QSqlQuery functions = prepared(
        db,
        "SELECT pg_catalog.to_regprocedure(?) IS NOT NULL, "
        "pg_catalog.has_function_privilege(?, 'pg_catalog.set_config(text, text, boolean)', 'EXECUTE'), "
        "pg_catalog.has_function_privilege(?, 'pg_catalog.set_config(text, text, boolean)', 'EXECUTE')",
        {QString("%1()").arg(kGrantsFunction), server, client});
    if (functions.next()) {
        if (!functions.value(0).toBool())
            problems
                << QString("Falta la función %1 de las reglas de acceso por empresa").arg(kGrantsFunction);
        if (!functions.value(1).toBool())
            problems << QString("El rol %1 no puede ejecutar set_config").arg(server);
        // True as well when the right comes through PUBLIC, so this also notices a database where
        // the script's REVOKE has not been applied.
        if (functions.value(2).toBool())
            problems << QString("El rol %1 puede ejecutar set_config y cambiar sus empresas").arg(client);
    }

    // Row security and the three policies on every table with COD_EMPR.
    QSqlQuery policies = prepared(
        db,
        "SELECT c.relname::text, c.relrowsecurity, COALESCE(pg_catalog.string_agg(p.polname::text, ','), '') "
        "FROM pg_catalog.pg_class c LEFT JOIN pg_catalog.pg_policy p ON p.polrelid = c.oid "
        "WHERE c.relkind IN ('r', 'p') AND c.relnamespace = "
        "pg_catalog.to_regnamespace(pg_catalog.current_schema()) GROUP BY c.relname, c.relrowsecurity",
        {});
    // Maps each table to its row security flag and policy names. The LEFT JOIN keeps tables
    // without policies; their empty text is split into an empty list.
    std::map<QString, std::pair<bool, QStringList>> found;
    while (policies.next())
        found[policies.value(0).toString()] = {policies.value(1).toBool(),
                                               policies.value(2).toString().split(',', Qt::SkipEmptyParts)};
    QStringList noSecurity;
    for (const Table& t : tables()) {
        const auto it = found.find(t.name.toLower());
        if (!byCompany(t) || it == found.end())
            continue;
        // Must follow the policies that postgresRoleStatements creates. The comparison is by name,
        // and further policies on the table are not reported.
        QStringList wanted{kClientPolicy, kServerReadPolicy};
        if (kServerDeletes.contains(t.name))
            wanted << kServerDeletePolicy;
        // Row security has to be on and each wanted name present. A table with its policies but
        // with row security off is listed too, since PostgreSQL does not apply them then.
        bool ok = it->second.first;
        for (const QString& w : wanted)
            ok = ok && it->second.second.contains(w);
        if (!ok)
            noSecurity << t.name;
    }
    if (!noSecurity.isEmpty())
        problems << QString("Faltan la seguridad por filas o sus reglas en las tablas: %1")
                        .arg(noSecurity.join(", "));
    return problems;
}

} // namespace czdb
