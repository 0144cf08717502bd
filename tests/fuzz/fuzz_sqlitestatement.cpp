// Fuzz target: the SQLite statement gate, checked against SQLite itself on an unconfined connection
// to the same file whenever it accepts a text: one statement, read-only, nothing but blanks and
// comments after it.
#include "db/schema.h"
#include "server/sqliteconfinement.h"
#include "tests/fuzz/fuzz_input.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

namespace {

[[noreturn]] void disagree() {
    __builtin_trap();
}

struct Connections {
    sqlite3* confined = nullptr;
    sqlite3* plain = nullptr;
};

// A file with the schema's tables, opened twice: once confined as the server's client connection,
// once as it is.
Connections open() {
    Connections c;
    const QByteArray path =
        QDir::temp().filePath(QStringLiteral("cz-fuzz-sqlite-%1.sqlite").arg(::getpid())).toUtf8();
    std::remove(path.constData());
    if (sqlite3_open(path.constData(), &c.plain) != SQLITE_OK)
        std::abort();
    for (const QString& ddl : czdb::createStatements(czdb::Dialect::Sqlite))
        if (sqlite3_exec(c.plain, ddl.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
    if (sqlite3_open(path.constData(), &c.confined) != SQLITE_OK)
        std::abort();
    vzserver::confineSqliteConnection(c.confined);
    vzserver::setSqliteGrants(c.confined, {2});
    return c;
}

// True when `text` holds nothing SQLite would run: blanks, comments and semicolons only.
bool nothingToRun(sqlite3* db, const char* text, const char* end) {
    while (text < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* after = nullptr;
        const int rc = sqlite3_prepare_v2(db, text, static_cast<int>(end - text), &stmt, &after);
        const bool empty = rc == SQLITE_OK && stmt == nullptr;
        sqlite3_finalize(stmt);
        if (!empty)
            return false;
        if (after == nullptr || after <= text)
            return true;
        text = after;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Connections c = open();
    fuzz::FuzzInput in(data, size);
    const QString sql = in.restText();
    QString reason;
    QString statement;
    if (!vzserver::acceptSqliteSelect(c.confined, sql, reason, &statement))
        return 0;
    // What the gate took, SQLite without any confinement reads as one read-only statement.
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(c.plain, utf8.constData(), static_cast<int>(utf8.size()), &stmt, &tail) !=
            SQLITE_OK ||
        stmt == nullptr)
        disagree();
    const bool readOnly = sqlite3_stmt_readonly(stmt) != 0;
    sqlite3_finalize(stmt);
    if (!readOnly || !nothingToRun(c.plain, tail, utf8.constData() + utf8.size()))
        disagree();
    // The delimited statement is the text up to where SQLite's parser ended it.
    if (!sql.startsWith(statement) || statement.isEmpty())
        disagree();
    return 0;
}
