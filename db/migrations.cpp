// The schema migrations: the version table, upgrading a database one transaction per migration, and
// reading what a database holds against what this build needs.
#include "db/migrations.h"

#include "db/error.h"
#include "db/roles.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <map>

namespace czdb {

namespace {

// Key of the transaction lock that serialises upgrades of one PostgreSQL database (advisory locks
// belong to the database they are taken in).
constexpr qint64 kUpgradeLock = 0x637a657371756d61; // "czesquma"

// IF NOT EXISTS lets this run on a database that already has the table. The primary key rejects a
// second row for the same version, so a migration can't be recorded twice.
QString versionTableStatement(Dialect d) {
    return QString("CREATE TABLE IF NOT EXISTS %1 (\n    VERSION INTEGER NOT NULL,\n"
                   "    DESCRIPCION VARCHAR(200) NOT NULL,\n    APLICADA %2 NOT NULL,\n"
                   "    CONSTRAINT PK_%1 PRIMARY KEY (VERSION)\n)")
        .arg(kVersionTable, d == Dialect::Postgres ? "TIMESTAMP(3)" : "DATETIME");
}

// Runs one statement and turns a failure into a DbError that carries the driver's text and the
// SQL. Without values the text goes to the driver directly; with values it is prepared and they
// are bound in list order, so they must follow the order of the ? marks.
QSqlQuery exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = false;
    if (values.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        // After a failed prepare the query is not run, so lastError still tells why the prepare
        // failed.
        ok = ok && q.exec();
    }
    if (!ok)
        throw DbError(QString("Error al actualizar el esquema de la base de datos: %1\n%2")
                          .arg(q.lastError().text(), sql));
    return q;
}

// Table name (lower case) -> its columns (lower case), for the tables of the current schema.
std::map<QString, QStringList> catalog(QSqlDatabase& db, Dialect d) {
    // The PostgreSQL names need no LOWER because unquoted identifiers are stored in lower case.
    // There, attnum > 0 leaves out the system columns, attisdropped the dropped ones, and relkind
    // 'r' and 'p' keep ordinary and partitioned tables.
    const QString sql =
        d == Dialect::Sqlite
            ? QString(
                  "SELECT LOWER(m.name), LOWER(p.name) FROM sqlite_master m JOIN pragma_table_info(m.name) p "
                  "WHERE m.type = 'table'")
            : QString("SELECT c.relname::text, a.attname::text FROM pg_catalog.pg_class c "
                      "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT "
                      "a.attisdropped WHERE c.relkind IN ('r', 'p') AND c.relnamespace = "
                      "pg_catalog.to_regnamespace(pg_catalog.current_schema())");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(sql))
        throw DbError(
            QString("No se pudieron leer las tablas de la base de datos: %1").arg(q.lastError().text()));
    std::map<QString, QStringList> out;
    while (q.next())
        out[q.value(0).toString()] << q.value(1).toString();
    return out;
}

// The keys of the catalog are lower case, so the name is lowered before the lookup.
bool hasTable(const std::map<QString, QStringList>& cat, const QString& name) {
    return cat.count(name.toLower()) > 0;
}

// The status of the tables up to `version` (presentTables lists every table of the schema found).
SchemaStatus tablesStatus(const std::map<QString, QStringList>& cat, int version) {
    SchemaStatus s;
    s.versionTable = hasTable(cat, kVersionTable);
    for (const Table& t : tables()) {
        const auto it = cat.find(t.name.toLower());
        // Recorded before the version test below, so a table with since 2 is listed as present
        // even when the check is for version 1; its absence or its missing columns are then not
        // reported.
        if (it != cat.end())
            s.presentTables << t.name;
        if (t.since > version)
            continue;
        // An absent table is reported once by its name, without listing its columns as missing
        // too.
        if (it == cat.end()) {
            s.missingTables << t.name;
            continue;
        }
        for (const Column& c : t.columns)
            if (!it->second.contains(c.name.toLower()))
                s.missingColumns << t.name + '.' + c.name;
    }
    return s;
}

// Needs the version table to exist, otherwise the query fails and this throws. MAX over an empty
// table still gives one row, holding NULL, which is read as version 0.
int readVersion(QSqlDatabase& db) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT MAX(VERSION) FROM %1").arg(kVersionTable)) || !q.next())
        throw DbError(QString("No se pudo leer la versión del esquema (tabla %1): %2")
                          .arg(kVersionTable, q.lastError().text()));
    return q.value(0).isNull() ? 0 : q.value(0).toInt();
}

QString now() {
    return dateTimeText(QDateTime::currentDateTime());
}

// One transaction that holds the upgrade lock: SQLite's BEGIN IMMEDIATE takes the file's write lock
// at once, PostgreSQL waits for the lock of this database's upgrades.
class UpgradeTransaction {
public:
    UpgradeTransaction(QSqlDatabase& db, Dialect d) : db_(db), dialect_(d) {
        if (d == Dialect::Sqlite) {
            // Sent as SQL because QSqlDatabase::transaction() issues a plain BEGIN on SQLite,
            // which takes no write lock until the first write. COMMIT and ROLLBACK are sent as SQL
            // to match.
            exec(db_, "BEGIN IMMEDIATE");
        } else {
            if (!db_.transaction())
                throw DbError("No se pudo iniciar la transacción: " + db_.lastError().text());
            open_ = true;
            // The lock belongs to the transaction, so the server frees it at commit or rollback
            // and no unlock call is needed.
            exec(db_, "SELECT pg_catalog.pg_advisory_xact_lock(?)", {kUpgradeLock});
        }
        open_ = true;
        // Looked up once the lock is held, so a table created by an upgrade that finished during
        // the wait is seen. The creation is part of this transaction and disappears with it on
        // rollback.
        if (!hasTable(catalog(db_, d), kVersionTable)) {
            exec(db_, versionTableStatement(d));
            // Until the roles' rights are set (migration 2), any role may read the version: a server
            // then tells an old schema from a right it lacks.
            if (d == Dialect::Postgres)
                exec(db_, QString("GRANT SELECT ON TABLE %1 TO PUBLIC").arg(kVersionTable));
        }
    }
    // Leaving the scope without commit, by an exception or by a continue in upgradeSchema, undoes
    // everything done since the constructor.
    ~UpgradeTransaction() {
        if (open_)
            rollback();
    }
    void commit() {
        // Cleared first so that the destructor does not roll back again. A COMMIT that fails can
        // leave the SQLite transaction open, hence the explicit rollback before throwing.
        open_ = false;
        const bool ok = dialect_ == Dialect::Sqlite ? QSqlQuery(db_).exec("COMMIT") : db_.commit();
        if (!ok) {
            const QString error = db_.lastError().text();
            rollback();
            throw DbError("No se pudo confirmar la transacción: " + error);
        }
    }
    void rollback() {
        open_ = false;
        if (dialect_ == Dialect::Sqlite)
            QSqlQuery(db_).exec("ROLLBACK");
        else
            db_.rollback();
    }

private:
    // Held by reference: the connection must outlive this object.
    QSqlDatabase& db_;
    Dialect dialect_;
    bool open_ = false;
};

// Opens no transaction of its own: the row becomes permanent together with whatever the caller's
// transaction holds.
void insertVersion(QSqlDatabase& db, const Migration& m, const QString& description) {
    exec(db, QString("INSERT INTO %1 (VERSION, DESCRIPCION, APLICADA) VALUES (?, ?, ?)").arg(kVersionTable),
         {m.version, description, now()});
}

// What a migration needs done outside its transaction; each of these may be run again.
void beforeMigration(QSqlDatabase& db, Dialect d, int version) {
    // Only migration 2 has such a step. It runs before the upgrade lock is taken and stays done if
    // the migration then fails. PostgreSQL roles belong to the whole server cluster, not to one
    // database.
    if (version != 2)
        return;
    if (d == Dialect::Sqlite)
        useWriteAheadLog(db); // SQLite cannot change its journal inside a transaction
    else
        exec(db, postgresClusterRoleStatement());
}

// The statements of a migration inside its transaction. Tables created by a migration that already
// exist (made by a build that did not record versions) are taken as they are.
void migrationBody(QSqlDatabase& db, Dialect d, int version, const std::map<QString, QStringList>& cat) {
    for (const Table& t : tables()) {
        if (t.since != version || hasTable(cat, t.name))
            continue;
        for (const QString& sql : createStatements(t, d))
            exec(db, sql);
    }
    // Comes after the loop so that the tables of this migration exist when the rights are set.
    if (version == 2 && d == Dialect::Postgres)
        for (const QString& sql : postgresDatabaseRightStatements())
            exec(db, sql);
}

// Version v sits at index v - 1, so version 1 is element 0. This holds only while versions start
// at 1 and have no gaps; a version outside the list makes at() throw std::out_of_range.
const Migration& migration(int version) {
    return migrations().at(static_cast<std::size_t>(version - 1));
}

} // namespace

// The order matters: new entries go at the end, each one version higher. migration() indexes by
// version, requiredSchemaVersion() takes the last entry, and upgradeSchema() stops at the first
// entry above its limit.
const std::vector<Migration>& migrations() {
    static const std::vector<Migration> all{
        {1, "Tablas de nómina, de la biblioteca y del maestro de usuarios"},
        {2, "Tabla de sesiones GN_SESIO; PostgreSQL: roles czetlina_servidor y czetlina_consulta, sus "
            "derechos y la seguridad por filas; SQLite: modo WAL"},
    };
    return all;
}

int requiredSchemaVersion() {
    return migrations().back().version;
}

// A test for equality, so a schema newer than this build is not current either.
bool SchemaStatus::current() const {
    return version == requiredSchemaVersion();
}

// rightsProblems is filled by checkSchema() only; for a status from inspectSchema() this result
// says nothing about rights.
bool SchemaStatus::complete() const {
    return current() && missingTables.isEmpty() && missingColumns.isEmpty() && rightsProblems.isEmpty();
}

// Gives 0 both when there is no version table and when the table has no rows. It takes no lock, so
// another upgrade may change the answer right after.
int schemaVersion(QSqlDatabase& db) {
    const Dialect d = dialectOf(db);
    if (!hasTable(catalog(db, d), kVersionTable))
        return 0;
    return readVersion(db);
}

SchemaStatus inspectSchema(QSqlDatabase& db) {
    const Dialect d = dialectOf(db);
    const std::map<QString, QStringList> cat = catalog(db, d);
    SchemaStatus s = tablesStatus(cat, requiredSchemaVersion());
    // Without the table the query in readVersion() would throw, so an unversioned database keeps
    // the default version.
    if (s.versionTable)
        s.version = readVersion(db);
    return s;
}

SchemaStatus checkSchema(QSqlDatabase& db) {
    SchemaStatus s = inspectSchema(db);
    if (dialectOf(db) == Dialect::Postgres)
        s.rightsProblems = checkPostgresRoles(db);
    return s;
}

QString describeSchema(const SchemaStatus& s) {
    const int required = requiredSchemaVersion();
    QStringList lines;
    // The order of the tests counts: the version is compared only once the version table is known
    // to exist. With version 1 and 2 required, the text asks for an upgrade and any missing tables
    // follow below.
    if (s.empty())
        lines << "La base de datos no tiene el esquema: ejecute 'czetlina-admin schema create'.";
    else if (!s.versionTable)
        lines << QString("El esquema de la base de datos no tiene versión registrada (es de una versión "
                         "anterior) y se necesita la %1: ejecute 'czetlina-admin schema upgrade'.")
                     .arg(required);
    else if (s.version < required)
        lines << QString("El esquema de la base de datos está en la versión %1 y se necesita la %2: ejecute "
                         "'czetlina-admin schema upgrade'.")
                     .arg(s.version)
                     .arg(required);
    else if (s.version > required)
        lines << QString("El esquema de la base de datos está en la versión %1, más nueva que la %2 de este "
                         "programa: actualice el programa.")
                     .arg(s.version)
                     .arg(required);
    else
        lines << QString("El esquema de la base de datos está en la versión %1.").arg(s.version);
    // For an empty database the first line says enough; the lists would name every table.
    if (!s.empty()) {
        if (!s.missingTables.isEmpty())
            lines << "Faltan las tablas: " + s.missingTables.join(", ");
        if (!s.missingColumns.isEmpty())
            lines << "Faltan las columnas: " + s.missingColumns.join(", ");
    }
    lines << s.rightsProblems;
    if (s.complete())
        lines << "El esquema está completo.";
    return lines.join('\n') + '\n';
}

// Applies the pending migrations up to upTo and returns only those this call recorded. A newer
// schema is refused before anything is written. Each migration commits by itself, so if the second
// fails the first stays applied and a later call resumes from there.
std::vector<AppliedMigration> upgradeSchema(QSqlDatabase& db, int upTo) {
    const Dialect d = dialectOf(db);
    std::vector<AppliedMigration> done;
    const int required = requiredSchemaVersion();
    if (const int version = schemaVersion(db); version > required)
        throw DbError(
            QString("El esquema de la base de datos está en la versión %1, más nueva que la %2 de este "
                    "programa: actualice el programa.")
                .arg(version)
                .arg(required));
    {
        // A database of a build that did not record versions: its tables tell which it is.
        const std::map<QString, QStringList> cat = catalog(db, d);
        const SchemaStatus found = tablesStatus(cat, 1);
        // Tables without a version table mean an unversioned database. One with no known tables
        // skips this block, and the loop below builds it from migration 1.
        if (!found.versionTable && !found.presentTables.isEmpty()) {
            if (!found.missingTables.isEmpty() || !found.missingColumns.isEmpty())
                throw DbError(
                    QString(
                        "La base de datos no tiene versión registrada y no tiene las tablas de la versión "
                        "1 (%1): no se puede actualizar.")
                        .arg((found.missingTables + found.missingColumns).join(", ")));
            // Tables of later migrations it already has must be whole too.
            const SchemaStatus later = tablesStatus(cat, required);
            // Only columns count here. A later table that is wholly absent is no obstacle, since
            // its migration will create it.
            QStringList partial;
            for (const QString& c : later.missingColumns)
                partial << c;
            if (!partial.isEmpty())
                throw DbError(
                    QString("La base de datos no tiene versión registrada y a sus tablas les faltan "
                            "columnas (%1): no se puede actualizar.")
                        .arg(partial.join(", ")));
            UpgradeTransaction tx(db, d);
            // Asked again under the lock, because another upgrade may have recorded a version
            // since the catalog was read. In that case nothing is inserted and the transaction is
            // rolled back at the end of the block.
            if (readVersion(db) == 0) {
                const Migration& first = migration(1);
                insertVersion(db, first, first.description + " (registrada sobre las tablas existentes)");
                tx.commit();
                // True marks a version recorded over existing tables; the loop below passes false
                // for migrations it actually ran.
                done.push_back({1, first.description, true});
            }
        }
    }
    for (const Migration& m : migrations()) {
        if (m.version > upTo)
            break;
        // Read anew on each pass, since the previous pass may have raised it. This is a quick skip
        // without the lock; the test inside the transaction decides.
        if (m.version <= schemaVersion(db))
            continue;
        beforeMigration(db, d, m.version);
        UpgradeTransaction tx(db, d);
        // Another upgrade may have applied it while this one waited for the lock.
        const int now = readVersion(db);
        if (now >= m.version)
            continue;
        // Migrations apply strictly one after another: number 2 needs the schema at exactly 1, and
        // finding 0 here throws.
        if (now != m.version - 1)
            throw DbError(QString("El esquema está en la versión %1 y no se puede aplicar la migración %2.")
                              .arg(now)
                              .arg(m.version));
        // The catalog is read inside the transaction, so tables that appeared before the lock was
        // obtained are not created twice. The version row is committed with the tables, so neither
        // exists without the other.
        migrationBody(db, d, m.version, catalog(db, d));
        insertVersion(db, m, m.description);
        tx.commit();
        done.push_back({m.version, m.description, false});
    }
    return done;
}

// Records the versions without running any migration, for a schema already created in its newest
// form. It opens no transaction, and the version table must not hold these versions yet, or the
// primary key makes the insert fail.
void recordAllMigrations(QSqlDatabase& db) {
    exec(db, versionTableStatement(dialectOf(db)));
    for (const Migration& m : migrations())
        insertVersion(db, m, m.description);
}

} // namespace czdb
