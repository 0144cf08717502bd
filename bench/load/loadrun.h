// LoadRun: concurrent sessions on the vzetlina-server daemon, their batch, and the checks after it.
#pragma once

#include "bench/load/latency.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

namespace load {

struct Options {
    QString clusterUri;     // a fresh database is made on this cluster (default CZ_TEST_PG_URI)
    bool sqlite = false;    // or in a fresh SQLite file
    QString database;       // or an existing demo database (with --server: the daemon's)
    QString server;         // host:port of a running daemon; empty: the run starts its own
    qint64 daemonPid = 0;   // of a given daemon, for the memory samples
    QString daemonBin;      // the daemon program the run starts
    QStringList daemonArgs; // more arguments for each started daemon (--workers 8)
    int daemons = 1;        // daemons the run starts on the one database; sessions go round robin
    int coresPerDaemon = 0; // > 0: each daemon pinned (taskset -c) to this many cores of its own
    int firstCore = 0;      // the first of the pinned cores
    // This program's cores; empty: with pinned daemons, every core that is not theirs. The database's
    // back ends of a PostgreSQL run are kept off the daemons' cores as well.
    std::vector<int> generatorCores;
    int sessions = 50;
    int contracts = 200;  // per session
    bool ownUsers = true; // one user per session; false: every session logs in as "demo"
    int soakSeconds = 0;  // > 0: repeat batches this long and sample the daemon's memory
    int sampleSeconds = 10;
    int maxSeconds = 1800; // hard bound of the whole run
    bool keepDatabase = false;
    // The session's own writes per contract (its GN_RGPRO progress, a GN_DLOGE row for a contract
    // without bases) on its direct connection; false leaves them out, and the checks that read them.
    bool directWrites = true;
    // After the expected counts are read, one of them (the vacations of company 1's first contract)
    // is made one too many: a run that does not then fail checks nothing.
    bool plantWrongCount = false;
};

// What one session did and saw.
struct SessionOutcome {
    int index = 0;
    int sessionId = 0;
    QString user;
    int company = 0;
    int processed = 0;
    QStringList contracts;    // "COD_EMPL/NRO_CONT" in the order processed
    QSet<QString> errorTexts; // the GN_DLOGE texts it wrote
    QStringList failures;     // failed requests and failed checks
    Latencies latencies;
    Latencies direct; // the session's own statements on its direct connection in the batch
};

struct MemorySample {
    double seconds = 0;
    qint64 rssKiB = 0;
};

struct Report {
    std::vector<SessionOutcome> sessions;
    QStringList failures; // every session's failures and the final checks'
    Latencies latencies;
    Latencies direct; // the sessions' own statements on their direct connections (no requests)
    // The measured part of the rounds: from the moment every session has logged in to the end of
    // the last batch; `requests` are those of that part (the logins apart).
    double measuredSeconds = 0;
    std::size_t requests = 0;
    // The part of each round in which all sessions are in their batches (the last login to the end of
    // the first batch): the capacity at that many sessions, without the tail.
    double allAtOnceSeconds = 0;
    std::size_t allAtOnceRequests = 0;
    double roundSeconds = 0; // the whole rounds, logins included
    std::size_t logins = 0;
    // CPU seconds in the measured part: each started daemon's, the database's back ends (PostgreSQL
    // only; -1 otherwise) and this program's.
    std::vector<double> daemonCpu;
    double databaseCpu = -1;
    double generatorCpu = 0;
    int rounds = 0;
    std::vector<MemorySample> memory;
    int daemons = 1;
    QStringList cores;      // the cores of each started daemon, when pinned
    QString generatorCores; // this program's and the database back ends', when the daemons are pinned
    bool backendsPinned = false;
    QString pinningProblem; // why the back ends could not be moved, if they could not
    double requestsPerSecond() const {
        return measuredSeconds > 0 ? static_cast<double>(requests) / measuredSeconds : 0;
    }
    QString text() const;
};

// Runs the whole thing; raises rtl::Exception when the set-up fails (no database, no daemon).
Report run(const Options& options);

} // namespace load
