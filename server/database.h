// Database: the server's connections (a set per thread) and its read-only SELECT runners, trusted and
// confined.
#pragma once

#include "platform/data/datapacket.h"
#include "platform/data/fielddefs.h"
#include "platform/db/connection.h"
#include "platform/db/pgpipeline.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"
#include "server/statementcache.h"

#include <QHash>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vzserver {

// The answer to a client statement the database does not accept (followed by the log's number).
inline constexpr const char* kOnlySelectMessage = "Solo se permite una sentencia SELECT de consulta";

// Refuses a client's statement: logs the reason and the text under a new number and raises
// ERemoteError (Forbidden) with kOnlySelectMessage and that number.
[[noreturn]] CZ_EXPORT void refuseClientStatement(const QString& reason, const QString& text);

// A failure caused by how the database is set up for the server, not by the request: its role lacks
// a right (PostgreSQL 42501, SQLite SQLITE_PERM), the database is read-only (SQLite SQLITE_READONLY),
// or a table, column or function of the schema is missing.
enum class SetupFault { None, NoPrivilege, ReadOnly, MissingObject };
CZ_EXPORT SetupFault setupFault(const QSqlError& error);

// For a set-up fault: logs `context` with the driver's text under a new number and raises
// ERemoteError (Unavailable, 503) with a Spanish message for the client that carries the number.
// Returns for any other error.
CZ_EXPORT void raiseIfSetupFault(const QSqlError& error, const QString& context);

struct CZ_EXPORT Bind {
    QString name; // without the colon
    rtl::Variant value;
    data::TFieldType type = data::ftUnknown;
};

struct CZ_EXPORT DatabaseLimits {
    int statementTimeoutMs = 15000;     // each SELECT
    qsizetype maxRows = 250000;         // rows of one result
    qint64 maxBytes = qint64{96} << 20; // values of one result, roughly as held in memory
};

// Who may see what a confined SELECT reads: the companies granted to the request's session, and
// whether the text came from the client (then the database's own parser must accept it first).
struct CZ_EXPORT ClientScope {
    QList<int> companies;
    bool clientText = false;
    // The server's own filter of the statement's rows (empty: every row). `rowValues` is a one-row
    // SELECT of its bound values (the WITH query cz_valores, written before the statement, so that
    // no text of the client's comes before their placeholders); `rowFilter` a condition over
    // cz_consulta, the statement's result as a subquery (its order kept), and cz_valores. The
    // values are bound with the statement's binds.
    QString rowValues;
    QString rowFilter;
    // Further WITH queries of bound values after cz_valores (e.g. "cz_claves(A, B) AS (VALUES ...)"),
    // for rowFilter to read; their placeholders too come before any text of the client's.
    QString rowTables;
    // The columns of cz_consulta the result keeps (empty: all of them).
    QString rowColumns;
    // A further filter of the server's own, applied to each row as it is read (a row it refuses
    // counts towards no limit); empty: none.
    std::function<bool(const QSqlQuery&)> keepRow;
};

// Qt Sql connections must stay on the thread that made them: every thread that serves a request
// gets its own connections, made on first use.
class CZ_EXPORT Database {
public:
    Database(QString target, DatabaseLimits limits);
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
    // stopped or restarted) or could not be made. The connection is then opened anew by the
    // thread's next statement.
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

    // Runs one of the server's own SELECTs with its bound values in a read-only transaction
    // (PostgreSQL: READ ONLY with a statement timeout; SQLite: a query_only connection with a time
    // limit). A connection found lost is opened anew and the SELECT runs once more. Each result
    // column takes its definition from `fields` (by name), else from the schema's column of that
    // name (tables in `tables` first), else from the values. Raises EDatabaseError; a result over
    // the limits raises ERemoteError (TooLarge).
    data::DataPacket select(const QString& sql, const std::vector<Bind>& binds,
                            const std::vector<data::TFieldDef>& fields = {}, const QStringList& tables = {});

    // The same for a statement that reads business data for a client: it runs confined by the
    // database itself, reading only the client tables and only the rows of `scope.companies`
    // (PostgreSQL: under the client role with row-level security; SQLite: on a connection with an
    // authorizer and company views). A client text is first compiled by the database's own parser
    // and refused (ERemoteError Forbidden) unless it is exactly one read-only SELECT of what the
    // client may read.
    data::DataPacket selectConfined(const QString& sql, const std::vector<Bind>& binds,
                                    const ClientScope& scope, const std::vector<data::TFieldDef>& fields = {},
                                    const QStringList& tables = {});

    // The reads of one request that carries several provider calls, on this thread, while it lives.
    // On PostgreSQL they share one read-only transaction as long as they run under the same
    // settings (a read under others ends it and starts its own); it ends with the batch. The rows
    // and bytes of all of them count together against the limits of one result, besides each
    // read's own.
    class CZ_EXPORT ReadBatch {
    public:
        explicit ReadBatch(Database& db);
        ~ReadBatch();
        ReadBatch(const ReadBatch&) = delete;
        ReadBatch& operator=(const ReadBatch&) = delete;

        // Runs `plan`, which makes the batch's reads, with those reads only noted (each answers an
        // empty packet and touches no database), then sends the noted reads to PostgreSQL together
        // in one round trip. The same reads made next, in the same order and with the same values,
        // take their answers from it; a read that differs, and every read after one that failed,
        // runs by itself as before. Nothing happens on SQLite.
        void prefetch(const std::function<void()>& plan);
        // Whether the next read of the batch has its answer from prefetch already.
        bool nextReadAnswered() const;

    private:
        Database& db_;
    };

    // A statement of the server's own (a single SELECT with $1..$n placeholders) that goes to
    // PostgreSQL at the front of this thread's next read, in the same round trip, while the object
    // lives: a request's session check travels with the request's reads and is answered with them,
    // in one packet. Its failure is that read's failure too (the read does not run then); a read
    // that runs again (a connection found lost) takes it along again until it has been answered.
    // Nothing happens on SQLite.
    class CZ_EXPORT LeadingRead {
    public:
        LeadingRead(Database& db, QByteArray sql, QVariantList params);
        ~LeadingRead();
        LeadingRead(const LeadingRead&) = delete;
        LeadingRead& operator=(const LeadingRead&) = delete;

        // Its answer; nullptr while no read has carried it, or when the last one that did failed
        // before it was answered (the caller then runs it by itself).
        const db::PgOutcome* outcome() const;

    private:
        Database& db_;
    };

private:
    struct Batch {
        bool active = false;
        bool noting = false; // prefetch: reads are noted, not run
        bool open = false;   // a transaction of the batch is open on the writer
        QStringList setup;   // the settings it was started with
        qsizetype rows = 0;  // read so far by the batch
        qint64 bytes = 0;
    };
    // A read noted by ReadBatch::prefetch and, once the pipeline ran, its answer.
    struct Planned {
        QByteArray sql;
        QVariantList params;
        QStringList setup;
        bool clientText = false;
        db::PgOutcome outcome;
    };
    // LeadingRead's statement and, once a pipeline answered it, its outcome.
    struct Leading {
        bool active = false;
        bool answered = false;
        QByteArray sql;
        QVariantList params;
        db::PgOutcome outcome;
    };
    struct PerThread {
        std::unique_ptr<db::Connection> writer;
        std::unique_ptr<db::Connection> reader; // SQLite only: the server's own reads
        std::unique_ptr<db::Connection> client; // SQLite only: confined client reads
        bool lost = false;                      // the writer is dropped before its next use
        Batch batch;
        Leading leading;
        std::vector<Planned> planned;
        std::size_t nextPlanned = 0;
        // The server's own statements kept prepared on the writer, by their text.
        QHash<QByteArray, QByteArray> prepared;
        int preparedNames = 0; // names given on this connection
        // Statement texts as PostgreSQL takes them, with their placeholders' names, by text.
        QHash<QString, std::pair<QByteArray, QStringList>> positional;
        // The settings of the last read, for the same scope (companies; confined or not).
        QString setupKey;
        QStringList setup;
        // After the connections, so that they go first.
        StatementCache writerStatements;
        StatementCache readerStatements;
        StatementCache clientStatements;
    };
    struct Shared {
        std::mutex mutex;
        std::map<std::thread::id, std::unique_ptr<PerThread>> threads;
    };
    PerThread& mine();
    db::Connection& writerOf(PerThread& p);
    data::DataPacket selectOnce(const QString& sql, const std::vector<Bind>& binds, const ClientScope* scope,
                                const std::vector<data::TFieldDef>& fields, const QStringList& tables);
    QStringList pgSetup(const ClientScope* scope) const;
    // The commands that run `sql` in a transaction under `setup` (ending or keeping the batch's).
    // Returns the index of the statement's own command.
    std::size_t addPgRead(PerThread& p, std::vector<db::PgCommand>& commands, const QStringList& setup,
                          const QByteArray& sql, const QVariantList& params, bool clientText);
    // Puts the pending LeadingRead at the front of `commands` (empty so far); its index, or npos.
    static std::size_t addLeading(PerThread& p, std::vector<db::PgCommand>& commands);
    // After the pipeline: keeps its answer when it ran.
    static void takeLeading(PerThread& p, std::size_t at, std::vector<db::PgOutcome>& outcomes);
    // After a pipeline: statements whose preparation may have failed are prepared anew next time.
    static void forgetFailed(PerThread& p, const std::vector<db::PgCommand>& commands,
                             const std::vector<db::PgOutcome>& outcomes);
    enum class Use { Writer, Reader, Client };
    std::unique_ptr<db::Connection> connect(Use use);

    QString target_;
    bool postgres_ = false;
    DatabaseLimits limits_;
    // A thread that ends closes its own connections (Qt Sql wants that); the rest close with this.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace vzserver
