// The PostgreSQL role script of an installation: the two roles, their grants and the row policies.
#include "db/roles.h"

#include "db/clientscope.h"
#include "db/error.h"
#include "db/schema.h"

#include <QSqlError>
#include <QSqlQuery>

namespace czdb {

namespace {

// The only tables the server's own statements change, and how.
const QStringList kServerDeletes{"GN_DLOGE", "GN_LOGPR", "GN_RGPRO"};
const char* const kSessionTable = "GN_SESIO";

// Row policies made by the script; dropped and made again on every run.
const char* const kClientPolicy = "czetlina_consulta_empresas";
const char* const kServerReadPolicy = "czetlina_servidor_lee";
const char* const kServerDeletePolicy = "czetlina_servidor_borra";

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

bool byCompany(const Table& t) {
    return t.column("COD_EMPR") != nullptr;
}

void exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DbError(
            QString("Error al crear los roles de PostgreSQL: %1\n%2").arg(q.lastError().text(), sql));
}

} // namespace

QStringList postgresRoleStatements() {
    const QString server = kServerRole;
    const QString client = kClientRole;
    const QString both = server + ", " + client;
    QStringList all;
    for (const Table& t : tables())
        all << t.name;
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
    out << QString("REVOKE ALL ON TABLE %1 FROM PUBLIC, %2").arg(all.join(", "), both);
    out << QString("GRANT SELECT ON TABLE %1 TO %2").arg(all.join(", "), server);
    out << QString("GRANT INSERT, DELETE ON TABLE %1 TO %2").arg(kSessionTable, server);
    out << QString("GRANT DELETE ON TABLE %1 TO %2").arg(kServerDeletes.join(", "), server);
    out << QString("GRANT SELECT ON TABLE %1 TO %2").arg(clients.join(", "), client);

    // The granted companies of the running statement; no setting or an empty one grants none.
    out << QString("CREATE OR REPLACE FUNCTION %1() RETURNS smallint[] LANGUAGE sql STABLE PARALLEL SAFE AS "
                   "$body$ SELECT COALESCE(pg_catalog.string_to_array(NULLIF(pg_catalog.btrim("
                   "pg_catalog.current_setting('%2', true)), ''), ',')::pg_catalog.int2[], "
                   "'{}'::pg_catalog.int2[]) $body$")
               .arg(kGrantsFunction, kGrantsSetting);
    out << QString("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(kGrantsFunction);
    out << QString("GRANT EXECUTE ON FUNCTION %1() TO %2").arg(kGrantsFunction, both);
    // The setting would mean nothing if a client statement could change it: only the server's
    // own statements may call set_config (SET is not a SELECT, so a client cannot send it).
    out << "REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM PUBLIC";
    out << QString("GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO %1").arg(server);

    for (const Table& t : tables()) {
        if (!byCompany(t))
            continue;
        out << QString("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(t.name);
        for (const char* policy : {kClientPolicy, kServerReadPolicy, kServerDeletePolicy})
            out << QString("DROP POLICY IF EXISTS %1 ON %2").arg(policy, t.name);
        out << QString("CREATE POLICY %1 ON %2 FOR SELECT TO %3 USING (COD_EMPR = ANY (%4()))")
                   .arg(kClientPolicy, t.name, client, kGrantsFunction);
        out << QString("CREATE POLICY %1 ON %2 FOR SELECT TO %3 USING (true)")
                   .arg(kServerReadPolicy, t.name, server);
        if (kServerDeletes.contains(t.name))
            out << QString("CREATE POLICY %1 ON %2 FOR DELETE TO %3 USING (true)")
                       .arg(kServerDeletePolicy, t.name, server);
    }
    return out;
}

void createPostgresRoles(QSqlDatabase& db) {
    if (dialectOf(db) != Dialect::Postgres)
        throw DbError("Los roles de la instalación solo existen en PostgreSQL.");
    const QStringList statements = postgresRoleStatements();
    // The cluster-wide part commits on its own, so that the role rows are held only for a moment.
    exec(db, statements.first());
    if (!db.transaction())
        throw DbError("No se pudo iniciar la transacción: " + db.lastError().text());
    try {
        for (qsizetype i = 1; i < statements.size(); ++i)
            exec(db, statements[i]);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw DbError("No se pudo confirmar la transacción: " + db.lastError().text());
}

} // namespace czdb
