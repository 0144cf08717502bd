// db::Connection: opening SQLite and PostgreSQL connections, statements and transactions.
#include "platform/db/connection.h"

#include "platform/db/query.h"
#include "platform/db/sqltext.h"
#include "platform/db/values.h"
#include "platform/rtl/exceptions.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/socket.h>

namespace db {

namespace {

// Opens, uses and closes SQLite and PostgreSQL connections through Qt Sql, and tells whether a
// PostgreSQL server is gone. Params, or a target kept by SetTarget while Params stay unchanged,
// define what Open connects to; Qt knows the connection by connectionName_, whose uniqueness rests
// on this process-wide counter. ExecSQL and StartTransaction go through Database, which opens on
// demand, and ExecSQL turns named parameters into positional binds. Close runs the listeners,
// closes the attached queries, rolls back an open transaction and only then removes the Qt
// connection.
std::atomic<int> gConnectionCounter{0};

// CHR(n): the character of code point n (as PostgreSQL and Oracle have it); NULL gives NULL.
void SqliteChr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const sqlite3_int64 code = sqlite3_value_int64(argv[0]);
    // Zero, negative numbers, surrogates and anything past the last Unicode code point raise an
    // SQL error: CHR(65) gives A, while CHR(55296), which is 0xD800, fails.
    if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        sqlite3_result_error(ctx, "CHR: código de carácter fuera de rango", -1);
        return;
    }
    const QByteArray utf8 = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1).toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is destroyed on return.
    sqlite3_result_text(ctx, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

sqlite3* SqliteHandle(const QSqlDatabase& db) {
    const QVariant v = db.driver()->handle();
    // The variant holds the pointer itself, so its data is read as a pointer to sqlite3*; the type
    // name check keeps a handle of another driver from being misread.
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(v.constData());
    return nullptr;
}

// Switches the file of a writable connection to write-ahead logging when it is in another journal
// mode: readers and the writer then never wait for each other, only writers queue (busy timeout).
// The mode is kept in the file, so once it is there this only reads the header. A file that cannot
// change now (another connection in a transaction) keeps its mode, which is still correct.
void UseWriteAheadLog(sqlite3* handle) {
    if (handle == nullptr || sqlite3_db_readonly(handle, "main") != 0)
        return;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        const char* mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // In-memory databases report memory and cannot use a write-ahead log, and a journal that
        // is off stays off. This is worked out before sqlite3_finalize because mode points into
        // memory the statement owns.
        const bool keep = mode == nullptr || sqlite3_stricmp(mode, "wal") == 0 ||
                          sqlite3_stricmp(mode, "memory") == 0 || sqlite3_stricmp(mode, "off") == 0;
        sqlite3_finalize(s);
        s = nullptr;
        if (!keep)
            sqlite3_exec(handle, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(s);
}

} // namespace

DriverKind DriverKindOf(const QString& driverId) {
    const QString id = driverId.trimmed().toUpper();
    if (id == QLatin1String("SQLITE"))
        return DriverKind::SQLite;
    if (id == QLatin1String("PG") || id == QLatin1String("POSTGRESQL"))
        return DriverKind::PostgreSQL;
    if (id == QLatin1String("MSSQL"))
        return DriverKind::MSSQL;
    if (id == QLatin1String("ORA"))
        return DriverKind::Oracle;
    return DriverKind::Unknown;
}

Connection::Connection(rtl::TComponent* owner) : rtl::TComponent(owner) {
    // The counter keeps names distinct even when a new object reuses the address of a destroyed
    // one; the second argument is that address in hexadecimal.
    connectionName_ = QStringLiteral("czdb-%1-%2")
                          .arg(gConnectionCounter.fetch_add(1))
                          .arg(reinterpret_cast<quintptr>(this), 0, 16);
}

Connection::~Connection() {
    try {
        // Listeners get their destroying call here, even when not connected, and are cleared
        // afterwards so that Close does not call them a second time. Errors must not leave a
        // destructor, so this one is logged and those from Close are dropped.
        RunBeforeClose(true);
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
    beforeClose_.clear();
    try {
        Close();
    } catch (...) {
    }
    for (Query* q : queries_)
        q->connection_ = nullptr;
    queries_.clear();
}

void Connection::SetTarget(const QString& target) {
    // Parsed before anything is changed, so an error thrown here leaves Params and target_ as they
    // were.
    const Target t = Target::Parse(target);
    Params.Clear();
    target_.reset();
    if (!t.IsPostgres()) {
        Params.SetValue(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
        Params.SetValue(QStringLiteral("DATABASE"), t.Path());
        return;
    }
    Params.SetValue(QStringLiteral("DriverID"), QStringLiteral("PG"));
    const QString host = t.Value(QStringLiteral("host"));
    const QString port = t.Value(QStringLiteral("port"));
    // A single host takes its port along, so db and 5433 become db:5433. A comma marks a list of
    // hosts, which one port suffix cannot describe, so the list is stored as it is.
    Params.SetValue(QStringLiteral("SERVER"), port.isEmpty() || host.contains(QLatin1Char(','))
                                                  ? host
                                                  : host + QLatin1Char(':') + port);
    Params.SetValue(QStringLiteral("DATABASE"), t.Value(QStringLiteral("dbname")));
    Params.SetValue(QStringLiteral("USER_NAME"), t.Value(QStringLiteral("user")));
    Params.SetValue(QStringLiteral("PASSWORD"), t.Value(QStringLiteral("password")));
    target_ = t;
    // Taken after the last entry is set: a later change to Params makes the text differ, and
    // PostgresTarget and DisplayName then stop using target_.
    paramsAtTarget_ = Params.Text();
}

QString Connection::DisplayName() const {
    if (target_ && Params.Text() == paramsAtTarget_)
        return target_->Display();
    return Params.Values(QStringLiteral("DATABASE"));
}

Target Connection::PostgresTarget() const {
    if (target_ && Params.Text() == paramsAtTarget_)
        return *target_;
    const QString server = Params.Values(QStringLiteral("SERVER")).trimmed();
    QString host = server;
    QString port;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // Text after the last colon is a port, except in a bare bracketed address or a socket
    // directory starting with a slash: db:5433 splits into db and 5433, [::1]:5433 into ::1 and
    // 5433 once the brackets go, and [::1] has no port.
    if (colon > 0 && !host.endsWith(QLatin1Char(']')) && !host.startsWith(QLatin1Char('/'))) {
        bool ok = false;
        const int number = host.mid(colon + 1).toInt(&ok);
        if (!ok || number <= 0 || number > 65535)
            throw rtl::EDatabaseError(QStringLiteral("Puerto de servidor no válido: %1").arg(server));
        port = QString::number(number);
        host.truncate(colon);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return Target::FromOptions({{QStringLiteral("host"), host},
                                {QStringLiteral("port"), port},
                                {QStringLiteral("dbname"), Params.Values(QStringLiteral("DATABASE"))},
                                {QStringLiteral("user"), Params.Values(QStringLiteral("USER_NAME"))},
                                {QStringLiteral("password"), Params.Values(QStringLiteral("PASSWORD"))}});
}

QString Connection::DriverName() const {
    switch (Kind()) {
    case DriverKind::SQLite:
        return QStringLiteral("SQLITE");
    case DriverKind::PostgreSQL:
        return QStringLiteral("PG");
    default:
        return Params.Values(QStringLiteral("DriverID"));
    }
}

QString Connection::Censor(const QString& message) const {
    const QString password = Params.Values(QStringLiteral("PASSWORD"));
    // Replacing an empty string would insert the mask around every character of the message.
    if (password.isEmpty())
        return message;
    QString out = message;
    out.replace(password, QStringLiteral("****"));
    return out;
}

void Connection::SetConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

void Connection::Open() {
    if (connected_)
        return;
    if (BeforeConnect)
        BeforeConnect(*this);
    const QString driver = Params.Values(QStringLiteral("DriverID"));
    switch (Kind()) {
    case DriverKind::SQLite:
        OpenSqlite();
        break;
    case DriverKind::PostgreSQL:
        OpenPostgres();
        break;
    case DriverKind::MSSQL:
    case DriverKind::Oracle:
        throw rtl::EDatabaseError(
            QStringLiteral("Controlador de base de datos no disponible: %1").arg(driver));
    case DriverKind::Unknown:
        if (driver.trimmed().isEmpty())
            throw rtl::EDatabaseError(
                QStringLiteral("No se ha indicado el controlador de base de datos (DriverID)"));
        throw rtl::EDatabaseError(QStringLiteral("Controlador de base de datos desconocido: %1").arg(driver));
    }
    // Set before AfterConnect so that statements the handler runs find the connection open instead
    // of starting Open again.
    connected_ = true;
    inTransaction_ = false;
    if (AfterConnect) {
        try {
            AfterConnect(*this);
        } catch (...) {
            Close();
            throw;
        }
    }
}

void Connection::OpenSqlite() {
    const QString file = Params.Values(QStringLiteral("DATABASE"));
    if (file.trimmed().isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("No se ha indicado la base de datos (DATABASE)"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        QString failure;
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            sqlite3* handle = SqliteHandle(db);
            QSqlQuery q(db);
            // Each step runs only when those before it worked, and the first failure ends the
            // chain. The CHR function and the foreign key setting belong to the connection, not to
            // the file, so they are set at every open. Write-ahead logging comes last, and its
            // outcome is not reported as a failure.
            if (!handle)
                failure = QStringLiteral("no se obtuvo el manejador de SQLite");
            else if (sqlite3_create_function_v2(handle, "CHR", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                                SqliteChr, nullptr, nullptr, nullptr) != SQLITE_OK)
                failure = QString::fromUtf8(sqlite3_errmsg(handle));
            else if (!q.exec(QStringLiteral("PRAGMA foreign_keys = ON")) ||
                     !q.exec(QStringLiteral("PRAGMA busy_timeout = 5000")))
                failure = q.lastError().text();
            else
                UseWriteAheadLog(handle);
        }
        if (failure.isEmpty())
            return;
        db.close();
        // The handle must let go of the connection before removeDatabase, which otherwise warns
        // that it is still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        throw rtl::EDatabaseError(
            Censor(QStringLiteral("No se pudo conectar a la base de datos %1: %2").arg(file, failure)));
    }
}

void Connection::OpenPostgres() {
    const Target target = PostgresTarget();
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
        target.Configure(db);
        if (db.open()) {
            QSqlQuery q(db);
            // Date-times travel as zone-free text; a fixed style keeps them readable both ways.
            if (q.exec(QStringLiteral("SET DateStyle TO ISO, YMD")))
                return;
            failure = q.lastError().text();
        } else {
            failure = db.lastError().text();
        }
        db.close();
    }
    // Reached only on failure; db and its query are out of scope by now, as removeDatabase
    // requires.
    QSqlDatabase::removeDatabase(connectionName_);
    throw rtl::EDatabaseError(
        Censor(target.Censor(QStringLiteral("No se pudo conectar a la base de datos %1: %2")
                                 .arg(target.Display(), failure.trimmed()))));
}

int Connection::AddBeforeClose(std::function<void(Connection&, bool)> listener) {
    beforeClose_.emplace_back(++nextListener_, std::move(listener));
    return nextListener_;
}

void Connection::RemoveBeforeClose(int id) {
    beforeClose_.erase(std::remove_if(beforeClose_.begin(), beforeClose_.end(),
                                      [id](const auto& l) { return l.first == id; }),
                       beforeClose_.end());
}

void Connection::RunBeforeClose(bool destroying) {
    // A listener may remove itself while it runs.
    const auto listeners = beforeClose_;
    // An exception from one listener skips the rest and reaches the caller. A listener removed by
    // another during the run is still called, because the copy is used.
    for (const auto& l : listeners)
        l.second(*this, destroying);
}

void Connection::Close() {
    if (!connected_)
        return;
    // May throw, and comes first so that the queries and the transaction are still untouched then.
    RunBeforeClose(false);
    for (Query* q : std::vector<Query*>(queries_))
        q->Close();
    {
        // Passing false fetches the connection without opening it. The inner block drops this
        // handle before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (inTransaction_)
            db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
    connected_ = false;
    inTransaction_ = false;
}

QSqlDatabase Connection::Database() {
    Open();
    return QSqlDatabase::database(connectionName_, false);
}

int Connection::ExecSQL(const QString& sql, const std::vector<rtl::Variant>& values) {
    const ParsedStatement parsed = ParseStatement(sql);
    data::TParams params;
    for (int i = 0; i < parsed.names.size(); ++i) {
        // ftUnknown lets SetValue pick the type from the value. With names X and Y and one value,
        // X is set and Y stays empty; surplus values are ignored.
        data::TParam& p = params.CreateParam(data::ftUnknown, parsed.names[i]);
        if (i < static_cast<int>(values.size()))
            p.SetValue(values[static_cast<std::size_t>(i)]);
    }
    return ExecSQL(sql, params);
}

int Connection::ExecSQL(const QString& sql, const data::TParams& params) {
    const ParsedStatement parsed = ParseStatement(sql);
    QSqlDatabase db = Database();
    QSqlQuery q(db);
    std::vector<QVariant> binds;
    // Makes one bind for each marker, repeats included: if names are X and Y and markers are 0, 1,
    // 0, the binds are X, Y, X. A missing parameter throws before the statement runs.
    for (int index : parsed.markers) {
        const data::TParam* p = params.FindParam(parsed.names[index]);
        if (!p)
            throw rtl::EDatabaseError(
                QStringLiteral("Parámetro '%1' no encontrado").arg(parsed.names[index]));
        binds.push_back(ToDb(p->Value(), p->DataType, Kind()));
    }
    if (!Execute(q, parsed.text, binds))
        throw rtl::EDatabaseError(
            QStringLiteral("Error de base de datos: %1").arg(Censor(ErrorText(q.lastError()))));
    return q.numRowsAffected();
}

void Connection::StartTransaction() {
    // Connecting comes before the check because Open resets inTransaction_.
    QSqlDatabase db = Database();
    if (inTransaction_)
        throw rtl::EDatabaseError(QStringLiteral("Ya hay una transacción activa en la conexión"));
    if (!db.transaction())
        throw rtl::EDatabaseError(
            QStringLiteral("Error de base de datos: %1").arg(Censor(ErrorText(db.lastError()))));
    inTransaction_ = true;
}

void Connection::Commit() {
    if (!inTransaction_)
        throw rtl::EDatabaseError(QStringLiteral("No hay una transacción activa en la conexión"));
    QSqlDatabase db = Database();
    // A failed commit leaves inTransaction_ set, so the caller can still roll back.
    if (!db.commit())
        throw rtl::EDatabaseError(
            QStringLiteral("Error de base de datos: %1").arg(Censor(ErrorText(db.lastError()))));
    inTransaction_ = false;
}

void Connection::Rollback() {
    if (!inTransaction_)
        throw rtl::EDatabaseError(QStringLiteral("No hay una transacción activa en la conexión"));
    QSqlDatabase db = Database();
    // Cleared before the attempt, so the flag is false even when the rollback fails.
    inTransaction_ = false;
    if (!db.rollback())
        throw rtl::EDatabaseError(
            QStringLiteral("Error de base de datos: %1").arg(Censor(ErrorText(db.lastError()))));
}

void Connection::AttachQuery(Query* query) {
    if (std::find(queries_.begin(), queries_.end(), query) == queries_.end())
        queries_.push_back(query);
}

void Connection::DetachQuery(Query* query) {
    queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
}

bool Execute(QSqlQuery& query, const QString& text, const std::vector<QVariant>& binds) {
    // Statements without parameters run unprepared: PostgreSQL prepares no DDL.
    if (binds.empty())
        return query.exec(text);
    if (!query.prepare(text))
        return false;
    // Values are bound by position, so binds must follow the order of the placeholders in text.
    for (const QVariant& v : binds)
        query.addBindValue(v);
    return query.exec();
}

QString ErrorText(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return text;
}

bool ConnectionLost(const QSqlDatabase& db) {
    if (!db.isValid() || !db.driver())
        return false;
    const QVariant handle = db.driver()->handle();
    // The driver registers the handle under the structure's name.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return false;
    PGconn* conn = *static_cast<PGconn* const*>(handle.constData());
    if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD)
        return true;
    // The client library may have handed over the server's last error ("terminating connection")
    // without reading the end of the stream yet: a socket at its end is a lost connection too.
    const int fd = PQsocket(conn);
    if (fd < 0)
        return true;
    // Peeks at one byte without waiting or taking it from the client library: 0 means open and
    // quiet, 1 closed or broken, 2 data waiting.
    const auto atEnd = [fd] {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            return 1; // closed
        if (n > 0)
            return 2; // something unread
        // No data yet or an interrupted call says nothing against the connection; other errors,
        // such as a reset, count as lost.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : 1;
    }();
    if (atEnd != 2)
        return atEnd == 1;
    // Between statements the server only sends notices or, before it closes, its last error: read
    // them (no statement is waiting for a result), then look again.
    if (PQconsumeInput(conn) == 0 || PQstatus(conn) == CONNECTION_BAD)
        return true;
    char byte = 0;
    // A read of 0 bytes now means the end of the stream; a negative result, including no data yet,
    // counts as still connected.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace db
