// db::Connection: a database connection on Qt Sql, defined by name=value parameters or a target.
#pragma once

#include "platform/data/params.h"
#include "platform/db/target.h"
#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/variant.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace db {

class Query;

// The database kinds a driver name stands for. Only SQLite and PostgreSQL connect here; the other
// two are known so that code choosing statements by driver name can be configured for them.
enum class DriverKind { Unknown, SQLite, PostgreSQL, MSSQL, Oracle };

// Reads a DriverID ("SQLite", "SQLITE", "PG", "PostgreSQL", "MSSQL", "ORA"; any case).
CZ_EXPORT DriverKind DriverKindOf(const QString& driverId);

// Params entries: DriverID, DATABASE (the SQLite file or the PostgreSQL database), SERVER
// (host[:port]), USER_NAME, PASSWORD; PostgreSQL entries left empty are left to the client library
// (PGHOST, PGUSER, PGPASSWORD, its password file, ...). Used from one thread.
class CZ_EXPORT Connection : public rtl::TComponent {
public:
    explicit Connection(rtl::TComponent* owner);
    ~Connection() override; // closes; its queries lose their connection

    rtl::TStringList Params;
    bool LoginPrompt = false; // accepted and ignored: there is never a login dialog
    // Runs after every successful connect; an error raised there closes the connection again.
    std::function<void(Connection&)> AfterConnect;
    std::function<void(Connection&)> BeforeConnect;
    // Listeners run before the connection closes (Close, or its destruction: `destroying`), while its
    // queries can still write what they hold. An error raised by one stops Close, which leaves the
    // connection open; on destruction the error is written to the developer output.
    int AddBeforeClose(std::function<void(Connection&, bool destroying)> listener);
    void RemoveBeforeClose(int id);

    // Fills Params from a target as the project's tools take it (db::Target: a SQLite file path, a
    // PostgreSQL URI or key=value connection string). A PostgreSQL target connects with all of its
    // options as long as Params keep the entries it set; once an entry is changed, the entries
    // define the connection. Raises rtl::EDatabaseError for a text the client library refuses.
    void SetTarget(const QString& target);
    // The connection for messages: the target with its password masked, else DATABASE.
    QString DisplayName() const;

    DriverKind Kind() const { return DriverKindOf(Params.Values(QStringLiteral("DriverID"))); }
    // "SQLITE" or "PG" for the drivers of this system, else the configured DriverID as it stands.
    QString DriverName() const;

    void Open();
    void Close();
    bool Connected() const { return connected_; }
    void SetConnected(bool value);

    // Runs one statement with its ":NAME" parameters given in order of first use; returns the
    // number of rows it changed. Connects first when needed.
    int ExecSQL(const QString& sql, const std::vector<rtl::Variant>& values = {});
    int ExecSQL(const QString& sql, const data::TParams& params);

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    // The Qt connection (connects first when needed), and its unique connection name.
    QSqlDatabase Database();
    const QString& ConnectionName() const { return connectionName_; }

    // Replaces every occurrence of the password in a message: no text shows it.
    QString Censor(const QString& message) const;

private:
    friend class Query;
    void AttachQuery(Query* query);
    void DetachQuery(Query* query);
    void OpenSqlite();
    void OpenPostgres();

    Target PostgresTarget() const;

    QString connectionName_;
    std::optional<Target> target_; // the last SetTarget, valid while Params read paramsAtTarget_
    QString paramsAtTarget_;
    bool connected_ = false;
    bool inTransaction_ = false;
    std::vector<Query*> queries_;
    void RunBeforeClose(bool destroying);
    std::vector<std::pair<int, std::function<void(Connection&, bool)>>> beforeClose_;
    int nextListener_ = 0;
};

// Runs a statement with positional values: prepared when there are values, directly otherwise.
CZ_EXPORT bool Execute(QSqlQuery& query, const QString& text, const std::vector<QVariant>& binds);

// The database's own text of an error (the driver's text when the database gave none).
CZ_EXPORT QString ErrorText(const QSqlError& error);

// True when the connection's server is gone (PostgreSQL: the client library has marked the
// connection bad, as it does once the socket closed). Such a connection never works again: it has to
// be opened anew. SQLite connections are never lost.
CZ_EXPORT bool ConnectionLost(const QSqlDatabase& db);

} // namespace db
