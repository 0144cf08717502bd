// Database: the server's connections (one pair per thread) and its read-only SELECT runner.
#pragma once

#include "platform/data/datapacket.h"
#include "platform/data/fielddefs.h"
#include "platform/db/connection.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"
#include "server/statementcache.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vzserver {

struct CZ_EXPORT Bind {
    QString name; // without the colon
    rtl::Variant value;
    data::TFieldType type = data::ftUnknown;
};

// Qt Sql connections must stay on the thread that made them: every thread that serves a request
// gets its own connections, made on first use.
class CZ_EXPORT Database {
public:
    Database(QString target, int statementTimeoutMs);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool postgres() const { return postgres_; }
    db::DriverKind kind() const { return postgres_ ? db::DriverKind::PostgreSQL : db::DriverKind::SQLite; }

    // This thread's connection for writes (sessions, the library's DELETE statements).
    db::Connection& writer();
    // This thread's prepared statement for `sql` on the writer connection, kept for the next
    // request; nullopt with the driver's error when the text does not prepare.
    std::optional<CachedQuery> writerStatement(const QString& sql, QSqlError& error);

    // A statement of this thread failed with `error`: an error by which PostgreSQL ends the session
    // (the server shutting down or the backend terminated, SQLSTATE 57P01-57P03, or a connection
    // exception, class 08) marks the connection lost even while its socket still looks open.
    void noteFailure(const QSqlError& error);

    // After a failed request: true when this thread's connection to PostgreSQL was lost (the server
    // stopped or restarted). The connection is then opened anew by the thread's next statement.
    bool connectionLost();

    // Runs a read; when it failed on a connection PostgreSQL dropped a moment ago (a restart), runs it
    // once more on a new connection. Only for reads, before a request writes anything.
    template <typename F>
    auto readAgainIfLost(F&& read) -> decltype(read()) {
        try {
            return read();
        } catch (const rtl::EDatabaseError&) {
            if (!connectionLost())
                throw;
        }
        return read();
    }

    // Runs one SELECT with its bound values in a read-only transaction (PostgreSQL: READ ONLY with
    // a statement timeout; SQLite: a query_only connection with a time limit). A connection found
    // lost is opened anew and the SELECT runs once more. Each result column
    // takes its definition from `fields` (by name), else from the schema's column of that name
    // (tables in `tables` first), else from the values. Raises EDatabaseError.
    data::DataPacket select(const QString& sql, const std::vector<Bind>& binds,
                            const std::vector<data::TFieldDef>& fields = {}, const QStringList& tables = {});

private:
    struct PerThread {
        std::unique_ptr<db::Connection> writer;
        std::unique_ptr<db::Connection> reader; // SQLite only
        bool lost = false;                      // the writer is dropped before its next use
        // After the connections, so that they go first.
        StatementCache writerStatements;
        StatementCache readerStatements;
    };
    struct Shared {
        std::mutex mutex;
        std::map<std::thread::id, std::unique_ptr<PerThread>> threads;
    };
    PerThread& mine();
    db::Connection& writerOf(PerThread& p);
    data::DataPacket selectOnce(const QString& sql, const std::vector<Bind>& binds,
                                const std::vector<data::TFieldDef>& fields, const QStringList& tables);
    std::unique_ptr<db::Connection> connect(bool readOnly);

    QString target_;
    bool postgres_ = false;
    int timeoutMs_;
    // A thread that ends closes its own connections (Qt Sql wants that); the rest close with this.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace vzserver
