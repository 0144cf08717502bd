// Test helpers: demo databases on SQLite or PostgreSQL and the real vzetlina-server daemon.
#pragma once

#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QStringList>
#include <memory>

namespace vztest {

// A demo database (czdb demo data, users "demo" and "consulta" with password "demo"): a SQLite
// file in a scratch folder, or a fresh PostgreSQL database with the installation's roles
// (available() false without a cluster).
class DemoTarget {
public:
    explicit DemoTarget(bool postgres);
    ~DemoTarget();
    bool available() const { return available_; }
    const QString& target() const { return target_; }
    // A direct connection for checks and fixtures (this thread only).
    QSqlDatabase open();
    int count(const QString& sql);
    void exec(const QString& sql);

private:
    bool available_ = false;
    std::unique_ptr<cztest::ScratchDir> dir_;
    std::unique_ptr<cztest::PgDatabase> pg_;
    QString target_;
    QString connection_;
};

// A PostgreSQL URI with the installation's server role (czetlina_servidor, no password: the test
// cluster trusts loopback) as its user; any other target unchanged.
QString serverRoleTarget(const QString& target);

// How the daemon logs in to a PostgreSQL target: as the server role, as the daemon must run, or
// with the target's own user (to see a privileged role refused).
enum class PgLogin { ServerRole, AsGiven };

// The vzetlina-server binary started on a free loopback port; stopped with SIGTERM.
class Daemon {
public:
    explicit Daemon(const QString& target, const QStringList& extra = {},
                    PgLogin login = PgLogin::ServerRole);
    ~Daemon();
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    qint64 pid() const { return process_.processId(); }
    // Sends SIGTERM and waits; the exit status, or -1 when it did not stop in time.
    int terminate();
    // Waits for the daemon to end by itself; the exit status, or -1 when it did not end in time.
    int waitForExit(int timeoutMs = 15000);
    QString log(); // everything written on stderr so far

private:
    QProcess process_;
    QString log_;
    int port_ = 0;
};

} // namespace vztest

namespace vztest {

// A demo database and the application server on it: in this process (protocol "local", on the
// test's own URI) or the real daemon on a free loopback port (protocol "http", as the server role).
class ServerRig {
public:
    ServerRig(bool postgres, bool http);
    bool available() const { return target_.available(); } // false: PostgreSQL without a cluster
    bool started() const { return !http_ || (daemon_ && daemon_->started()); }
    QString log() const { return daemon_ ? daemon_->log() : QString(); }
    QString protocol() const { return http_ ? QStringLiteral("http") : QStringLiteral("local"); }
    QString server() const { return http_ ? daemon_->address() : target_.target(); }
    DemoTarget& target() { return target_; }

private:
    DemoTarget target_;
    bool http_;
    std::unique_ptr<Daemon> daemon_;
};

} // namespace vztest
