// The numbered schema migrations, the version table that records them, and the check of a database
// against the version this build needs.
#pragma once

#include "db/schema.h"
#include "platform/rtl/export.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <vector>

namespace czdb {

// One row per applied migration: VERSION (key), DESCRIPCION, APLICADA (when).
inline constexpr const char* kVersionTable = "CZ_VERSION_ESQUEMA";

struct CZ_EXPORT Migration {
    int version;
    QString description; // in Spanish, as recorded in the version table
};

// Every migration, in order: 1 is the schema of the first release (every table but the sessions);
// 2 adds the sessions table GN_SESIO and completes the database (SQLite: WAL; PostgreSQL: the
// installation's roles, grants and row policies).
CZ_EXPORT const std::vector<Migration>& migrations();
// The version this build needs: the last migration's.
CZ_EXPORT int requiredSchemaVersion();

// What a database holds of the schema.
struct CZ_EXPORT SchemaStatus {
    bool versionTable = false;  // the version table exists
    int version = 0;            // the highest version recorded; 0 without the table or rows
    QStringList presentTables;  // tables of this build's schema that exist, in schema order
    QStringList missingTables;  // tables this build needs that do not exist
    QStringList missingColumns; // "TABLE.COLUMN" of existing tables
    QStringList rightsProblems; // PostgreSQL roles and rights (filled by checkSchema only)

    bool empty() const { return !versionTable && presentTables.isEmpty(); }
    bool current() const;  // version == requiredSchemaVersion()
    bool complete() const; // current, and nothing is missing
};

// The recorded version: 0 when the version table does not exist. Throws DbError (with the driver's
// text) when the table exists but cannot be read.
CZ_EXPORT int schemaVersion(QSqlDatabase& db);
// Version, tables and columns, read from the catalog; no rights are checked.
CZ_EXPORT SchemaStatus inspectSchema(QSqlDatabase& db);
// inspectSchema and, on PostgreSQL, checkPostgresRoles (roles.h).
CZ_EXPORT SchemaStatus checkSchema(QSqlDatabase& db);
// The status in Spanish, one line per finding: version, missing tables, columns and rights.
CZ_EXPORT QString describeSchema(const SchemaStatus& status);

struct CZ_EXPORT AppliedMigration {
    int version;
    QString description;
    bool recordedOnly; // a database without the version table whose tables were those of this version
};

// Brings the database to requiredSchemaVersion(): each pending migration in a transaction of its
// own together with its row in the version table (PostgreSQL's cluster-wide roles are created just
// before, and creating them again is harmless). A database without the version table that has the
// tables of version 1 (with their columns) is recorded as version 1 first; one that has only some
// of them is refused. Safe against another upgrade of the same database at the same moment: each
// migration runs once. Answers what was done, in order (empty: nothing was pending). Throws DbError
// in Spanish; the migrations before the failing one stay applied. `upTo` stops at an earlier version.
CZ_EXPORT std::vector<AppliedMigration> upgradeSchema(QSqlDatabase& db, int upTo = requiredSchemaVersion());

// Creates the version table and records every migration as applied, inside the caller's
// transaction: for a writer that creates today's tables itself (the demo generator).
CZ_EXPORT void recordAllMigrations(QSqlDatabase& db);

} // namespace czdb
