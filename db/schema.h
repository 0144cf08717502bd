// One description of the database tables, emitted as SQLite or PostgreSQL DDL, and its creation.
#pragma once

#include "platform/rtl/export.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QStringList>
#include <vector>

namespace czdb {

enum class Dialect { Sqlite, Postgres };

// Logical column types; each dialect maps them to a physical type (see docs/schema.md).
enum class ColumnType {
    SmallInt, // 16-bit integer
    Integer,  // 32-bit integer
    Float,    // double precision
    Char,     // fixed-length text of `size` characters
    VarChar,  // text of at most `size` characters
    Memo,     // long text
    DateTime, // date and time to the millisecond
    Blob,     // binary data (images)
    Serial    // 32-bit integer numbered by the database when an insert leaves it out
};

struct Column {
    QString name;
    ColumnType type;
    int size = 0;
    bool required = false;
};

struct ForeignKey {
    QStringList columns;
    QString table;
    QStringList references;
};

struct Index {
    QString name;
    QStringList columns;
};

struct Table {
    QString name;
    std::vector<Column> columns;
    QStringList primaryKey;
    std::vector<ForeignKey> foreignKeys;
    std::vector<Index> indexes;
    std::vector<QStringList> uniqueKeys{}; // UNIQUE constraints besides the primary key
    int since = 1;                         // the schema migration that creates the table (migrations.h)

    const Column* column(const QString& name) const;
};

// Every table, parents before children.
CZ_EXPORT const std::vector<Table>& tables();
CZ_EXPORT const Table& table(const QString& name);

// The dialect of an open connection (QSQLITE or QPSQL); throws DbError for any other driver.
CZ_EXPORT Dialect dialectOf(const QSqlDatabase& db);

// CREATE TABLE and CREATE INDEX statements of every table, in creation order.
CZ_EXPORT QStringList createStatements(Dialect dialect);
// The same for one table, with its foreign keys, and for the tables of migration `version`
// (Table::since).
CZ_EXPORT QStringList createStatements(const Table& table, Dialect dialect);
CZ_EXPORT QStringList createStatements(Dialect dialect, int version);
// The same schema split for a bulk load: tables to create before the rows are written, and the
// foreign keys and secondary indexes to add afterwards where the dialect can (PostgreSQL).
struct BulkLoadStatements {
    QStringList before;
    QStringList after;
};
CZ_EXPORT BulkLoadStatements bulkLoadStatements(Dialect dialect);
// DROP statements of every table of the schema that may exist and of the version table, children
// first.
CZ_EXPORT QStringList dropStatements(Dialect dialect);

// Drops the schema's tables if they exist (one transaction) and creates them afresh by applying
// every migration (migrations.h), which also completes the database (completeSchema).
CZ_EXPORT void createSchema(QSqlDatabase& db);
// What a database needs once its tables exist, outside any transaction: a SQLite file is put in
// WAL mode (kept in the file); PostgreSQL gets the installation's roles (createPostgresRoles).
CZ_EXPORT void completeSchema(QSqlDatabase& db);
// Puts a SQLite file in WAL mode (a database in memory keeps its own); throws DbError otherwise.
CZ_EXPORT void useWriteAheadLog(QSqlDatabase& db);
CZ_EXPORT void dropSchema(QSqlDatabase& db);

// SQLite keeps date-times as ISO text in this format, which sorts and compares as the time does.
inline constexpr const char* kSqliteDateTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";

// The value to bind for a date-time column: the SQLite text, or the same text for PostgreSQL
// (a zone-free timestamp literal, so that no client or server time zone shifts it).
CZ_EXPORT QString dateTimeText(const QDateTime& value);
// Reads back a date-time column of either driver; an invalid QDateTime when it is not one.
CZ_EXPORT QDateTime dateTimeFromDb(const QVariant& value);

} // namespace czdb
