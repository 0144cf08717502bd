// Shared fixture of the SQL attacks over HTTP: the real daemon on a demo database, users with all,
// one and no companies, the forms of every error answer, the daemon's log and a reference reader.
#pragma once

#include "platform/data/datapacket.h"
#include "platform/remote/httptransport.h"
#include "tests/support/demo_server.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace attack {

// The employee statement of DtsPZetlina, as the query by example extends it.
extern const QString kZetlina;

// What the daemon answered: 200 with a packet, or the error's status and message.
struct Outcome {
    int status = 200;
    QString message;
    data::DataPacket packet;
    qint64 ms = 0;
    bool ok() const { return status == 200; }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o);

// What must not change whatever a request tries.
struct Snapshot {
    int users, grants, sessions, contracts, employees, bases, log, registry, countries;
    bool operator==(const Snapshot&) const = default;
};

// The rows a statement reads on a database where only the given companies' rows exist: a direct
// connection of the test's own whose TEMP views, named as every schema table with COD_EMPR, show
// only those rows (both engines look a name up among the TEMP objects first).
class Reference {
public:
    Reference(const QString& target, const QList<int>& companies);
    ~Reference();
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    // Rows of `sql`, or nullopt with the driver's text in `error`.
    std::optional<int> rows(const QString& sql, QString* error = nullptr);
    // The first value of the first row.
    QVariant value(const QString& sql);

private:
    QString name_;
};

// The pid of the daemon this test process started (a child process named vzetlina-server), or 0.
int daemonPid();
// A line of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
qint64 statusKiB(int pid, const char* field);

class Fixture : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override;
    void TearDown() override;
    bool postgres() const { return GetParam(); }

    Snapshot snapshot();
    // Adds user "nadie" (password "demo") with company 1, logs in, then deletes its grants: a user
    // whose grants were all removed, with a live session.
    QString loginUserWithoutGrants();
    Outcome run(const QString& token, const QString& provider, const QString& sql);
    // The same over a new HTTP connection, so that another worker thread (and its database
    // connections) may serve it.
    Outcome runOnNewConnection(const QString& token, const QString& provider, const QString& sql);
    Outcome temporal(const QString& sql) { return run(demo_, QStringLiteral("DtsPTemporal"), sql); }
    // Everything the daemon wrote on stderr so far (reads what its pipe holds first).
    QString log();
    // The log line of the incident number a message carries (empty when it carries none).
    QString logLineOf(const QString& message);
    // A failed answer has one of the documented Spanish forms; a numbered one is in the log under its
    // number with a detail. `context` names the case in failures.
    void expectCleanError(const Outcome& o, const QString& context);
    // 403 "Solo se permite..." with its number in the log.
    void expectRefused(const Outcome& o, const QString& context);
    // "consulta" still reads only company 2, on the connection the test used and on new ones: nothing
    // a previous request did widened or stuck to a connection's scope.
    void expectConsultaStillConfined();
    // GET /health answers 200 at once.
    void expectHealthy();
    QList<int> grantsOf(const QString& user);

    Outcome runOn(remote::HttpTransport& http, const QString& token, const QString& provider,
                  const QString& sql);

    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<remote::HttpTransport> http_;
    QString demo_;     // token of "demo": every company
    QString consulta_; // token of "consulta": company 2
    Snapshot before_{};
};

QString describe(bool postgres);

} // namespace attack
