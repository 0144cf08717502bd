// Database: per-thread connections; SELECT in a read-only transaction with a time limit, trusted or
// confined by the database to what a client may read.
#include "server/database.h"

#include "db/roles.h"
#include "db/schema.h"
#include "platform/db/values.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"
#include "server/pgstatement.h"
#include "server/serverlog.h"
#include "server/sqliteconfinement.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <exception>
#include <functional>
#include <sqlite3.h>

namespace vzserver {

namespace {

// Runs the registered clean-ups when the thread ends.
struct ThreadExit {
    std::vector<std::function<void()>> hooks;
    ~ThreadExit() {
        for (auto& h : hooks)
            h();
    }
};
thread_local ThreadExit gThreadExit;

thread_local qint64 gDeadlineMs = 0;
// ReadBatch::prefetch is noting this thread's reads: a refusal then is raised again when the read
// is made, and logged there.
thread_local bool gNoting = false;

// Statements of the server's own kept prepared on one connection, at most.
constexpr int kMaxPrepared = 128;

// A command of a pipeline, kept prepared on the connection when `keep` and there is room. No
// synchronisation point in between: after a failure the batch's reads that follow it run by
// themselves anyway.
db::PgCommand pgCommand(QHash<QByteArray, QByteArray>& prepared, int& names, const QByteArray& sql,
                        const QVariantList& params, bool keep) {
    db::PgCommand c{sql, params, {}, false, false};
    if (!keep)
        return c;
    if (const auto it = prepared.constFind(sql); it != prepared.constEnd()) {
        c.prepared = it.value();
    } else if (prepared.size() < kMaxPrepared) {
        c.prepared = "cz_read_" + QByteArray::number(++names);
        c.prepare = true;
        prepared.insert(sql, c.prepared);
    }
    return c;
}
thread_local QElapsedTimer gClock;

// SQLite calls this every few thousand virtual-machine steps; non-zero interrupts the statement.
int sqliteProgress(void*) {
    return gDeadlineMs > 0 && gClock.elapsed() > gDeadlineMs ? 1 : 0;
}

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    const QVariant v = db.driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(v.constData());
    return nullptr;
}

data::TFieldType fieldTypeOf(czdb::ColumnType t) {
    switch (t) {
    case czdb::ColumnType::SmallInt:
        return data::ftSmallint;
    case czdb::ColumnType::Integer:
    case czdb::ColumnType::Serial:
        return data::ftInteger;
    case czdb::ColumnType::Float:
        return data::ftFloat;
    case czdb::ColumnType::Char:
        return data::ftFixedChar;
    case czdb::ColumnType::VarChar:
        return data::ftString;
    case czdb::ColumnType::Memo:
        return data::ftMemo;
    case czdb::ColumnType::DateTime:
        return data::ftDateTime;
    case czdb::ColumnType::Blob:
        return data::ftBlob;
    }
    return data::ftUnknown;
}

// Table::column is not exported by czdb: the same lookup here.
const czdb::Column* columnOf(const czdb::Table& table, const QString& name) {
    for (const czdb::Column& c : table.columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

const czdb::Column* schemaColumn(const QString& name, const QStringList& tables, QString& spelled) {
    for (const QString& t : tables)
        for (const czdb::Table& table : czdb::tables())
            if (table.name.compare(t, Qt::CaseInsensitive) == 0)
                if (const czdb::Column* c = columnOf(table, name)) {
                    spelled = c->name;
                    return c;
                }
    for (const czdb::Table& table : czdb::tables())
        if (const czdb::Column* c = columnOf(table, name)) {
            spelled = c->name;
            return c;
        }
    return nullptr;
}

data::TFieldDef fallbackDef(const QString& name, int fieldType, const std::vector<QVariantList>& rows,
                            int column) {
    QMetaType::Type t = static_cast<QMetaType::Type>(fieldType);
    for (const QVariantList& r : rows)
        if (!r[column].isNull()) {
            t = static_cast<QMetaType::Type>(r[column].metaType().id());
            break;
        }
    switch (t) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return {name, data::ftInteger};
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return {name, data::ftLargeint};
    case QMetaType::Double:
    case QMetaType::Float:
        return {name, data::ftFloat};
    case QMetaType::Bool:
        return {name, data::ftBoolean};
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return {name, data::ftDateTime};
    case QMetaType::QByteArray:
        return {name, data::ftBlob};
    default: {
        int size = 1;
        for (const QVariantList& r : rows)
            size = std::max<int>(size, static_cast<int>(r[column].toString().size()));
        return {name, data::ftWideString, size};
    }
    }
}

// Memory a value takes in a result, roughly: what a cross join would fill the server with.
qint64 valueBytes(const QVariant& v) {
    constexpr qint64 overhead = 32;
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return overhead + 2 * qint64(v.toString().size());
    case QMetaType::QByteArray:
        return overhead + qint64(v.toByteArray().size());
    default:
        return overhead;
    }
}

QString companyList(const QList<int>& companies) {
    QStringList codes;
    for (int c : companies)
        codes << QString::number(c);
    return codes.join(QLatin1Char(','));
}

} // namespace

void refuseClientStatement(const QString& reason, const QString& text) {
    if (gNoting)
        throw remote::ERemoteError(remote::Status::Forbidden, QLatin1String(kOnlySelectMessage));
    const QString number = logIncident(
        QStringLiteral("sentencia del cliente rechazada: %1; texto: %2").arg(reason, text.left(2000)));
    throw remote::ERemoteError(
        remote::Status::Forbidden,
        QStringLiteral("%1 (número %2)").arg(QLatin1String(kOnlySelectMessage), number));
}

SetupFault setupFault(const QSqlError& error) {
    if (!error.isValid())
        return SetupFault::None;
    const QString code = error.nativeErrorCode();
    const QString text = error.databaseText();
    // PostgreSQL: insufficient_privilege; undefined table, column, function or schema.
    if (code == QLatin1String("42501"))
        return SetupFault::NoPrivilege;
    if (code == QLatin1String("42P01") || code == QLatin1String("42703") || code == QLatin1String("42883") ||
        code == QLatin1String("3F000"))
        return SetupFault::MissingObject;
    // SQLite: the primary result code (the driver reports it as a number) and its message.
    bool numeric = false;
    const int sqlite = code.toInt(&numeric) & 0xff;
    if (numeric && sqlite == SQLITE_READONLY)
        return SetupFault::ReadOnly;
    if (numeric && sqlite == SQLITE_PERM)
        return SetupFault::NoPrivilege;
    if (text.contains(QLatin1String("readonly database")))
        return SetupFault::ReadOnly;
    if (numeric && (text.startsWith(QLatin1String("no such table")) ||
                    text.startsWith(QLatin1String("no such column")) ||
                    text.startsWith(QLatin1String("no such function"))))
        return SetupFault::MissingObject;
    return SetupFault::None;
}

void raiseIfSetupFault(const QSqlError& error, const QString& context) {
    const SetupFault fault = setupFault(error);
    if (fault == SetupFault::None)
        return;
    const QString number = logIncident(context + QStringLiteral(": ") + db::ErrorText(error));
    QString message;
    switch (fault) {
    case SetupFault::NoPrivilege:
        message =
            QStringLiteral("La base de datos no le permite esta operación al servidor de aplicaciones: a su "
                           "rol le falta un derecho; avise al administrador");
        break;
    case SetupFault::ReadOnly:
        message =
            QStringLiteral("La base de datos es de solo lectura para el servidor de aplicaciones; avise al "
                           "administrador");
        break;
    default:
        message =
            QStringLiteral("Falta en la base de datos una tabla o columna que el servidor de aplicaciones "
                           "necesita; avise al administrador (czetlina-admin schema check)");
        break;
    }
    throw remote::ERemoteError(remote::Status::Unavailable,
                               message + QStringLiteral(" (número %1)").arg(number));
}

Database::Database(QString target, DatabaseLimits limits) : target_(std::move(target)), limits_(limits) {
    db::Connection probe(nullptr);
    probe.SetTarget(target_);
    postgres_ = probe.Kind() == db::DriverKind::PostgreSQL;
    // SQLite would create an empty file: a server on a missing database is a mistake.
    if (!postgres_ && !QFileInfo::exists(probe.Params.Values(QStringLiteral("DATABASE"))))
        throw rtl::EDatabaseError(QStringLiteral("La base de datos %1 no existe").arg(target_));
}

Database::~Database() = default;

Database::ReadBatch::ReadBatch(Database& db) : db_(db) {
    Batch& b = db_.mine().batch;
    b = Batch{};
    b.active = true;
}

Database::ReadBatch::~ReadBatch() {
    PerThread& p = db_.mine();
    if (p.batch.open && p.writer && !p.lost) {
        QSqlQuery end(p.writer->Database());
        end.exec(QStringLiteral("ROLLBACK"));
    }
    p.batch = Batch{};
    p.planned.clear();
    p.nextPlanned = 0;
}

void Database::ReadBatch::prefetch(const std::function<void()>& plan) {
    if (!db_.postgres_)
        return;
    PerThread& p = db_.mine();
    p.planned.clear();
    p.nextPlanned = 0;
    struct Noting {
        PerThread& p;
        explicit Noting(PerThread& mine) : p(mine) {
            p.batch.noting = true;
            gNoting = true;
        }
        ~Noting() {
            p.batch.noting = false;
            gNoting = false;
        }
    };
    {
        const Noting noting(p);
        plan();
    }
    if (p.planned.empty())
        return;
    db::Connection* conn = nullptr;
    try {
        conn = &db_.writerOf(p);
    } catch (const rtl::Exception&) {
        // Each read then meets the failure itself, and reports it as it does alone.
        p.planned.clear();
        return;
    }
    std::vector<db::PgCommand> commands;
    const std::size_t lead = addLeading(p, commands);
    std::vector<std::size_t> at;
    at.reserve(p.planned.size());
    for (const Planned& e : p.planned)
        at.push_back(db_.addPgRead(p, commands, e.setup, e.sql, e.params, e.clientText));
    commands.push_back(pgCommand(p.prepared, p.preparedNames, QByteArrayLiteral("ROLLBACK"), {}, true));
    std::vector<db::PgOutcome> outcomes = db::RunPgPipeline(conn->Database(), commands);
    p.batch.open = false;
    if (outcomes.size() != commands.size()) {
        p.planned.clear();
        return;
    }
    forgetFailed(p, commands, outcomes);
    takeLeading(p, lead, outcomes);
    for (std::size_t k = 0; k < p.planned.size(); ++k)
        p.planned[k].outcome = std::move(outcomes[at[k]]);
}

Database::LeadingRead::LeadingRead(Database& db, QByteArray sql, QVariantList params) : db_(db) {
    Leading& l = db_.mine().leading;
    l = Leading{};
    if (!db_.postgres_)
        return;
    l.active = true;
    l.sql = std::move(sql);
    l.params = std::move(params);
}

Database::LeadingRead::~LeadingRead() {
    db_.mine().leading = Leading{};
}

const db::PgOutcome* Database::LeadingRead::outcome() const {
    const Leading& l = db_.mine().leading;
    return l.answered ? &l.outcome : nullptr;
}

std::size_t Database::addLeading(PerThread& p, std::vector<db::PgCommand>& commands) {
    if (!p.leading.active || p.leading.answered)
        return std::string::npos;
    // No synchronisation point after it: PostgreSQL answers it together with the reads, in one
    // packet. It runs in the transaction the reads' START TRANSACTION then takes over.
    commands.push_back(pgCommand(p.prepared, p.preparedNames, p.leading.sql, p.leading.params, true));
    return commands.size() - 1;
}

void Database::takeLeading(PerThread& p, std::size_t at, std::vector<db::PgOutcome>& outcomes) {
    if (at >= outcomes.size() || !outcomes[at].ran || outcomes[at].error.isValid())
        return;
    p.leading.outcome = std::move(outcomes[at]);
    p.leading.answered = true;
}

bool Database::ReadBatch::nextReadAnswered() const {
    const PerThread& p = db_.mine();
    return p.nextPlanned < p.planned.size() && p.planned[p.nextPlanned].outcome.ran;
}

QStringList Database::pgSetup(const ClientScope* scope) const {
    // The transaction, its time limit and, for client reads, the client role and the granted
    // companies its row policies read (all of them end with the transaction). set_config(..., true)
    // is SET LOCAL; one statement sets them all.
    QStringList settings{
        QStringLiteral("set_config('statement_timeout', '%1', true)").arg(limits_.statementTimeoutMs)};
    if (scope)
        // The server must read a client's text as libpg_query did (standard strings: a backslash
        // is an ordinary character) and find the tables where the parser assumed.
        settings << QStringLiteral("set_config('standard_conforming_strings', 'on', true)")
                 << QStringLiteral("set_config('search_path', 'public', true)")
                 << QStringLiteral("set_config('%1', '%2', true)")
                        .arg(QLatin1String(czdb::kGrantsSetting), companyList(scope->companies))
                 << QStringLiteral("set_config('role', '%1', true)").arg(QLatin1String(czdb::kClientRole));
    return {QStringLiteral("START TRANSACTION READ ONLY"),
            QStringLiteral("SELECT ") + settings.join(QStringLiteral(", "))};
}

std::size_t Database::addPgRead(PerThread& p, std::vector<db::PgCommand>& commands, const QStringList& setup,
                                const QByteArray& sql, const QVariantList& params, bool clientText) {
    Batch& b = p.batch;
    if (!b.open || b.setup != setup) {
        // A transaction under other settings ends first.
        if (b.open)
            commands.push_back(
                pgCommand(p.prepared, p.preparedNames, QByteArrayLiteral("ROLLBACK"), {}, true));
        for (const QString& command : setup)
            commands.push_back(pgCommand(p.prepared, p.preparedNames, command.toUtf8(), {}, true));
        b.open = true;
        b.setup = setup;
    }
    // A client's texts are many and each one is seldom run again: those are planned each time.
    commands.push_back(pgCommand(p.prepared, p.preparedNames, sql, params, !clientText));
    // A result over the limits is refused: a row past them is not kept.
    commands.back().maxRows = limits_.maxRows;
    commands.back().maxBytes = limits_.maxBytes;
    return commands.size() - 1;
}

void Database::forgetFailed(PerThread& p, const std::vector<db::PgCommand>& commands,
                            const std::vector<db::PgOutcome>& outcomes) {
    for (std::size_t i = 0; i < commands.size() && i < outcomes.size(); ++i)
        if (commands[i].prepare && (outcomes[i].error.isValid() || !outcomes[i].ran))
            p.prepared.remove(commands[i].sql);
}

std::unique_ptr<db::Connection> Database::connect(Use use) {
    auto c = std::make_unique<db::Connection>(nullptr);
    c->SetTarget(target_);
    if (use != Use::Writer) {
        c->AfterConnect = [use](db::Connection& conn) {
            sqlite3* h = sqliteHandle(conn.Database());
            if (!h)
                throw rtl::EDatabaseError(QStringLiteral("No se obtuvo el manejador de SQLite"));
            if (use == Use::Reader) {
                QSqlQuery q(conn.Database());
                if (!q.exec(QStringLiteral("PRAGMA query_only = ON")))
                    throw rtl::EDatabaseError(QStringLiteral("No se pudo abrir la conexión de solo lectura"));
            } else {
                // Its authorizer refuses every write, and every read outside the client tables.
                confineSqliteConnection(h);
            }
            sqlite3_progress_handler(h, 1000, sqliteProgress, nullptr);
        };
    }
    c->Open();
    return c;
}

Database::PerThread& Database::mine() {
    std::lock_guard lock(shared_->mutex);
    auto& slot = shared_->threads[std::this_thread::get_id()];
    if (!slot) {
        slot = std::make_unique<PerThread>();
        std::weak_ptr<Shared> weak = shared_;
        gThreadExit.hooks.push_back([weak] {
            if (std::shared_ptr<Shared> s = weak.lock()) {
                std::unique_ptr<PerThread> mineOnExit;
                {
                    std::lock_guard lock(s->mutex);
                    auto it = s->threads.find(std::this_thread::get_id());
                    if (it != s->threads.end()) {
                        mineOnExit = std::move(it->second);
                        s->threads.erase(it);
                    }
                }
            }
        });
    }
    return *slot;
}

db::Connection& Database::writer() {
    return writerOf(mine());
}

db::Connection& Database::writerOf(PerThread& p) {
    if (p.lost) {
        p.writerStatements.clear();
        p.prepared.clear();
        p.preparedNames = 0;
        p.writer.reset();
        p.lost = false;
        p.batch.open = false;
    }
    if (!p.writer)
        p.writer = connect(Use::Writer);
    return *p.writer;
}

std::optional<CachedQuery> Database::writerStatement(const QString& sql, QSqlError& error) {
    PerThread& p = mine();
    return p.writerStatements.take(writerOf(p).Database(), sql, error);
}

void Database::noteFailure(const QSqlError& error) {
    if (!postgres_)
        return;
    const QString state = error.nativeErrorCode();
    if (state.startsWith(QLatin1String("57P0")) || state.startsWith(QLatin1String("08")))
        mine().lost = true;
}

bool Database::connectionLost() {
    PerThread& p = mine();
    if (!postgres_ || p.lost)
        return p.lost;
    // No connection after a failed request: connecting was what failed.
    if (!p.writer)
        return true;
    p.lost = db::ConnectionLost(p.writer->Database());
    return p.lost;
}

data::DataPacket Database::select(const QString& sql, const std::vector<Bind>& binds,
                                  const std::vector<data::TFieldDef>& fields, const QStringList& tables) {
    return readAgainIfLost([&] { return selectOnce(sql, binds, nullptr, fields, tables); });
}

namespace {
// `statement` as the subquery cz_consulta, with the server's filter of its rows; the line breaks
// end a trailing line comment of the statement.
QString withRowFilter(const QString& statement, const ClientScope& scope) {
    const QString columns = scope.rowColumns.isEmpty() ? QStringLiteral("*") : scope.rowColumns;
    QString out = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM (\n") + statement +
                  QStringLiteral("\n) AS cz_consulta");
    if (scope.rowFilter.isEmpty())
        return out;
    QStringList with;
    if (!scope.rowValues.isEmpty())
        with << QStringLiteral("cz_valores AS (") + scope.rowValues + QStringLiteral(")");
    if (!scope.rowTables.isEmpty())
        with << scope.rowTables;
    if (with.isEmpty())
        return out + QStringLiteral(" WHERE ") + scope.rowFilter;
    return QStringLiteral("WITH ") + with.join(QStringLiteral(", ")) + QStringLiteral("\n") + out +
           QStringLiteral(" WHERE ") + scope.rowFilter;
}

bool wrapped(const ClientScope& scope) {
    return !scope.rowFilter.isEmpty() || !scope.rowColumns.isEmpty();
}
} // namespace

data::DataPacket Database::selectConfined(const QString& sql, const std::vector<Bind>& binds,
                                          const ClientScope& scope,
                                          const std::vector<data::TFieldDef>& fields,
                                          const QStringList& tables) {
    if (scope.clientText && sql.size() > kMaxClientStatementChars)
        refuseClientStatement(QStringLiteral("%1 caracteres, más que el máximo de %2")
                                  .arg(sql.size())
                                  .arg(kMaxClientStatementChars),
                              sql);
    if (scope.clientText && postgres_) {
        // PostgreSQL's own parser, before the text reaches the server; SQLite compiles it below.
        const PgAcceptance accepted = acceptPgSelect(sql);
        if (!accepted.ok)
            refuseClientStatement(accepted.reason, sql);
        // The server stops at one row over the limit: the driver would otherwise take in the whole
        // result before the first row is counted. The parser delimited the statement (one SELECT,
        // without its ";"), and the line break ends a trailing line comment, so the subquery is
        // that statement and nothing else.
        // Joined, not by QString::arg: a "%1" in the client's text is no place marker.
        ClientScope inner = scope;
        inner.rowValues.clear();
        inner.rowFilter.clear();
        inner.rowTables.clear();
        inner.rowColumns.clear();
        const QString limited = withRowFilter(accepted.statement, scope) + QStringLiteral(" LIMIT ") +
                                QString::number(limits_.maxRows + 1);
        return readAgainIfLost([&] { return selectOnce(limited, binds, &inner, fields, tables); });
    }
    return readAgainIfLost([&] { return selectOnce(sql, binds, &scope, fields, tables); });
}

data::DataPacket Database::selectOnce(const QString& sql, const std::vector<Bind>& binds,
                                      const ClientScope* scope, const std::vector<data::TFieldDef>& fields,
                                      const QStringList& tables) {
    PerThread& p = mine();
    db::Connection* conn = nullptr;
    StatementCache* statements = nullptr;
    if (postgres_) {
        conn = &writerOf(p);
        statements = &p.writerStatements;
    } else if (scope) {
        if (!p.client)
            p.client = connect(Use::Client);
        conn = p.client.get();
        statements = &p.clientStatements;
    } else {
        if (!p.reader)
            p.reader = connect(Use::Reader);
        conn = p.reader.get();
        statements = &p.readerStatements;
    }
    QSqlDatabase qdb = conn->Database();
    QSqlQuery control(qdb);
    const bool clientText = scope && scope->clientText;
    // On SQLite, the client's statement as SQLite delimited it: Qt's driver refuses any text after it.
    QString delimited;
    // Raises the failure: a client's own text gets its status, the rest an EDatabaseError.
    auto fail = [&](const QSqlError& error) {
        noteFailure(error);
        const QString detail =
            QStringLiteral("Error al consultar la base de datos: %1").arg(db::ErrorText(error));
        // A client's own text may name a column that does not exist; a right or a read-only file
        // it cannot change.
        if (!clientText || setupFault(error) != SetupFault::MissingObject)
            raiseIfSetupFault(error,
                              clientText ? detail + QStringLiteral("; texto: ") + sql.left(2000) : detail);
        if (!clientText || connectionLost())
            throw rtl::EDatabaseError(detail);
        // A client's text the database could not run: the client learns that, the log the why.
        const QString number = logIncident(detail + QStringLiteral("; texto: ") + sql.left(2000));
        const bool timedOut = error.nativeErrorCode() == QLatin1String("57014") ||
                              error.databaseText().contains(QLatin1String("interrupt"));
        throw remote::ERemoteError(remote::Status::BadRequest,
                                   (timedOut
                                        ? QStringLiteral("La consulta excedió el tiempo máximo permitido")
                                        : QStringLiteral("La consulta no se pudo ejecutar")) +
                                       QStringLiteral(" (número %1)").arg(number));
    };
    Batch& batch = p.batch;
    // In a batch the transaction stays open for the next read unless this one failed; a failure
    // after the statement ran (the limits below) ends it here.
    struct Finish {
        QSqlQuery& control;
        bool pg;
        Batch& batch;
        int exceptions = std::uncaught_exceptions();
        ~Finish() {
            if (!pg) {
                gDeadlineMs = 0;
                return;
            }
            if (!batch.open || (batch.active && std::uncaught_exceptions() == exceptions))
                return;
            batch.open = false;
            control.exec(QStringLiteral("ROLLBACK"));
        }
    } finish{control, postgres_, batch};

    QStringList names;
    std::vector<int> types;
    std::vector<QVariantList> rows;
    qint64 bytes = 0;
    // Counts a row against the limits of one result and of the batch.
    const auto admit = [&](const QVariantList& row) {
        if (qsizetype(rows.size()) >= limits_.maxRows || bytes > limits_.maxBytes)
            throw remote::ERemoteError(
                remote::Status::TooLarge,
                QStringLiteral("El resultado de la consulta excede el máximo permitido (%1 filas o %2 MiB): "
                               "precise más la consulta")
                    .arg(limits_.maxRows)
                    .arg(limits_.maxBytes >> 20));
        if (batch.active && (batch.rows + qsizetype(rows.size()) >= limits_.maxRows ||
                             batch.bytes + bytes > limits_.maxBytes))
            throw remote::ERemoteError(
                remote::Status::TooLarge,
                QStringLiteral("Los resultados de las consultas de la solicitud exceden juntos el máximo "
                               "permitido (%1 filas o %2 MiB): pida menos consultas a la vez")
                    .arg(limits_.maxRows)
                    .arg(limits_.maxBytes >> 20));
        for (const QVariant& v : row)
            bytes += valueBytes(v);
    };
    if (postgres_) {
        QString text = sql;
        if (scope && wrapped(*scope))
            text = withRowFilter(text, *scope);
        // The server's statements come again and again: each one is converted once.
        auto known = p.positional.constFind(text);
        if (known == p.positional.constEnd()) {
            if (p.positional.size() >= 512)
                p.positional.clear();
            QStringList names;
            QByteArray converted = db::PositionalSql(text, names);
            known = p.positional.insert(text, {std::move(converted), std::move(names)});
        }
        const QByteArray& positional = known->first;
        const QStringList& placeholders = known->second;
        // Each placeholder takes its bound value (NULL when none is bound, as the driver does).
        QVariantList params;
        params.reserve(placeholders.size());
        for (const QString& name : placeholders) {
            QVariant v;
            for (const Bind& b : binds)
                if (b.name.compare(name, Qt::CaseInsensitive) == 0) {
                    v = db::ToDb(b.value, b.type, kind());
                    break;
                }
            params << v;
        }
        const QString setupKey =
            scope ? QLatin1Char('c') + companyList(scope->companies) : QStringLiteral("s");
        if (p.setupKey != setupKey || p.setup.isEmpty()) {
            p.setup = pgSetup(scope);
            p.setupKey = setupKey;
        }
        const QStringList setup = p.setup;
        if (batch.noting) {
            p.planned.push_back({positional, params, setup, clientText, {}});
            return {};
        }
        db::PgOutcome got;
        bool answered = false;
        if (p.nextPlanned < p.planned.size()) {
            Planned& e = p.planned[p.nextPlanned];
            if (e.sql == positional && e.params == params && e.setup == setup) {
                ++p.nextPlanned;
                if (e.outcome.ran) {
                    got = std::move(e.outcome);
                    answered = true;
                }
            } else {
                // Not the read that was planned: this and the rest run by themselves.
                p.nextPlanned = p.planned.size();
            }
        }
        if (!answered) {
            // One round trip: the transaction's setup, the statement and, alone, the end.
            std::vector<db::PgCommand> commands;
            const std::size_t lead = addLeading(p, commands);
            const std::size_t at = addPgRead(p, commands, setup, positional, params, clientText);
            if (!batch.active)
                commands.push_back(
                    pgCommand(p.prepared, p.preparedNames, QByteArrayLiteral("ROLLBACK"), {}, true));
            std::vector<db::PgOutcome> outcomes = db::RunPgPipeline(qdb, commands);
            if (outcomes.size() != commands.size()) {
                batch.open = false;
                p.prepared.clear();
                fail(QSqlError(QStringLiteral("QPSQL: Unable to send query"),
                               QStringLiteral("la conexión no está abierta"), QSqlError::ConnectionError));
            }
            forgetFailed(p, commands, outcomes);
            takeLeading(p, lead, outcomes);
            const QSqlError* first = nullptr;
            // A failure of the leading statement stopped the read as well.
            for (const db::PgOutcome& o : outcomes)
                if (o.error.isValid()) {
                    first = &o.error;
                    break;
                }
            if (first || !batch.active)
                batch.open = false; // rolled back
            if (first)
                fail(*first);
            got = std::move(outcomes[at]);
        }
        if (got.error.isValid())
            fail(got.error);
        names = std::move(got.names);
        types = std::move(got.types);
        rows.reserve(got.rows.size());
        for (QVariantList& row : got.rows) {
            admit(row);
            rows.push_back(std::move(row));
        }
        if (got.truncated)
            throw remote::ERemoteError(
                remote::Status::TooLarge,
                QStringLiteral("El resultado de la consulta excede el máximo permitido (%1 filas o %2 MiB): "
                               "precise más la consulta")
                    .arg(limits_.maxRows)
                    .arg(limits_.maxBytes >> 20));
    } else {
        if (scope) {
            setSqliteGrants(sqliteHandle(qdb), scope->companies);
            // A text with one SELECT has no subquery to blow up when flattened (counted in the whole
            // text: a "select" inside a literal only costs the faster plan).
            allowSqliteFlattening(sqliteHandle(qdb), !clientText || sql.count(QLatin1String("select"),
                                                                              Qt::CaseInsensitive) <= 1);
            QString reason;
            if (clientText && !acceptSqliteSelect(sqliteHandle(qdb), sql, reason, &delimited))
                refuseClientStatement(reason, sql);
        }
        gClock.start();
        gDeadlineMs = limits_.statementTimeoutMs;

        QSqlError notPrepared;
        QString text = delimited.isEmpty() ? sql : delimited;
        if (scope && wrapped(*scope))
            text = withRowFilter(text, *scope);
        std::optional<CachedQuery> statement = statements->take(qdb, text, notPrepared);
        if (!statement)
            fail(notPrepared);
        QSqlQuery& q = **statement;
        for (const Bind& b : binds)
            q.bindValue(QLatin1Char(':') + b.name, db::ToDb(b.value, b.type, kind()));
        if (!q.exec())
            fail(q.lastError());
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) {
            names << rec.fieldName(i);
            types.push_back(rec.field(i).metaType().id());
        }
        const int count = rec.count();
        while (q.next()) {
            if (scope && scope->keepRow && !scope->keepRow(q))
                continue;
            QVariantList row;
            row.reserve(count);
            for (int i = 0; i < count; ++i)
                row << q.value(i);
            admit(row);
            rows.push_back(std::move(row));
        }
        if (q.lastError().isValid())
            fail(q.lastError());
    }
    if (batch.active) {
        batch.rows += qsizetype(rows.size());
        batch.bytes += bytes;
    }
    const int columns = static_cast<int>(names.size());

    data::DataPacket packet;
    for (int i = 0; i < columns; ++i) {
        const QString& name = names[i];
        data::TFieldDef def;
        bool found = false;
        for (const data::TFieldDef& f : fields)
            if (f.Name.compare(name, Qt::CaseInsensitive) == 0) {
                def = f;
                found = true;
                break;
            }
        QString spelled;
        if (!found) {
            if (const czdb::Column* c = schemaColumn(name, tables, spelled)) {
                def = data::TFieldDef(
                    spelled, fieldTypeOf(c->type),
                    (c->type == czdb::ColumnType::Char || c->type == czdb::ColumnType::VarChar) ? c->size
                                                                                                : 0);
                found = true;
            }
        }
        if (!found)
            def = fallbackDef(name, types[static_cast<std::size_t>(i)], rows, i);
        // Two result columns of one name (SELECT A.X, B.X) would clash in the packet.
        QString unique = def.Name;
        for (int k = 1; packet.fields.IndexOf(unique) >= 0; ++k)
            unique = def.Name + QLatin1Char('_') + QString::number(k);
        def.Name = unique;
        packet.fields.AddFieldDef(def);
    }
    packet.rows.reserve(rows.size());
    for (const QVariantList& row : rows) {
        data::DataPacketRow out;
        out.values.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i)
            out.values.push_back(db::FromDb(row[i], packet.fields.Items(i).DataType));
        packet.rows.push_back(std::move(out));
    }
    return packet;
}

} // namespace vzserver
