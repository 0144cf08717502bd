// The real vzetlina-server daemon on loopback: HTTP interface, limits, TLS, a silent server,
// several daemons on one PostgreSQL database, and SIGTERM.
#include "platform/remote/connection.h"
#include "platform/remote/httptransport.h"
#include "platform/remote/remotedataset.h"
#include "platform/remote/remoteerror.h"
#include "tests/server/server_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns the connection still closed, so a test can change its options before calling Open, as
// the silent server test does with the timeout.
std::unique_ptr<remote::Connection> connect(const QString& protocol, const QString& server,
                                            const QString& ca = {}) {
    auto c = std::make_unique<remote::Connection>(nullptr);
    c->Protocol = protocol;
    c->Server = server;
    c->User = "demo";
    c->Password = "demo";
    c->Options.caFile = ca;
    // Ten seconds bound the wait for an answer, so a daemon that hangs fails the test instead of
    // blocking it.
    c->Options.readTimeoutMs = 10000;
    return c;
}

// Each test gets a new database and a new daemon, so one that stops the daemon or ends a session
// does not affect the next.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        target_ = std::make_unique<vztest::DemoTarget>(false);
        daemon_ = std::make_unique<vztest::Daemon>(target_->target());
        // A fatal failure in SetUp keeps the test body from running against a daemon that is not
        // there.
        ASSERT_TRUE(daemon_->started()) << daemon_->log().toStdString();
    }
    // Declared before the daemon because members are destroyed in reverse order: the daemon goes
    // first, while its database still exists.
    std::unique_ptr<vztest::DemoTarget> target_;
    std::unique_ptr<vztest::Daemon> daemon_;
};

TEST_F(DaemonTest, ServesTheInterfaceAndRefusesBadRequests) {
    httplib::Client http("127.0.0.1", daemon_->port());
    auto health = http.Get("/health");
    // The result is empty when no answer came, so it must be checked before its status is read.
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* error;
    };
    // The cases go from a missing session to broken JSON, valid JSON that is not an object, and
    // excess. The 20000 nested brackets are only 40000 bytes, well under the size limit, so the
    // parser itself must reject the depth. The 9 MiB of blanks, 9437184 bytes, must be stopped by
    // size, with 413 and not 400.
    const std::vector<Case> cases{
        {"/v1/fetch", R"({"provider":"DtsPGnEmpre"})", 401, "Sesión inválida o vencida"},
        {"/v1/login", R"({"user":"demo","password":"mala"})", 401, "Usuario o contraseña inválidos"},
        {"/v1/login", R"({"user":"demo",)", 400, "Solicitud inválida"},
        {"/v1/login", R"([1,2])", 400, "Solicitud inválida"},
        {"/v1/login", std::string(20000, '[') + std::string(20000, ']'), 400, "Solicitud inválida"},
        {"/v1/nada", "{}", 404, "Ruta desconocida"},
        {"/v1/login", std::string(std::size_t{9} * 1024 * 1024, ' '), 413,
         "La solicitud excede el tamaño máximo permitido"},
    };
    for (const Case& c : cases) {
        // One client sends the cases in sequence, so a refused request must not prevent the next
        // from being answered.
        auto res = http.Post(c.path, c.body, "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.body.substr(0, 40);
        EXPECT_NE(res->body.find(c.error), std::string::npos) << res->body;
    }
    // The daemon survived all of it.
    EXPECT_EQ(http.Get("/health")->status, 200);
}

TEST_F(DaemonTest, ConnectionFetchesAndCallsOverHttpAndTheLogHoldsNoSecrets) {
    auto c = connect("http", daemon_->address());
    c->Open();
    EXPECT_GT(c->SessionID(), 0);
    remote::RemoteDataSet companies;
    companies.RemoteServer = c.get();
    companies.ProviderName = "DtsPGnEmpre";
    companies.Open();
    EXPECT_EQ(companies.RecordCount(), 3);
    // The small integer type must survive the trip through HTTP, not just the values.
    EXPECT_EQ(companies.FieldByName("COD_EMPR")->DataType(), data::ftSmallint);

    // The "?" entries and the empty last one are places the call fills in. The second argument
    // doubles as the text searched for in the log below.
    std::vector<rtl::Variant> args{rtl::Variant::arrayOf({rtl::Variant("\"VNmTprot\",\"VNmTprot\"")}),
                                   rtl::Variant("demo demo 1A"), rtl::Variant("?"), rtl::Variant("?"),
                                   rtl::Variant()};
    EXPECT_EQ(c->AppServer().call("BuscarPathProgramaArreglo", args).toInt(), 0);
    // The call writes its results back into args: the "?" sent in this position returns as "demo".
    EXPECT_EQ(args[3].toString(), "demo");
    EXPECT_TRUE(args[4].isArray());

    // Copied before Close, so the token of the ended session can be sent again.
    const QString token = c->Token();
    c->Close();
    // The raw transport sends whatever token it is given, without the login that Connection
    // performs on opening.
    remote::HttpTransport raw(daemon_->address(), false);
    try {
        raw.fetch(token, {"DtsPGnEmpre", {}, 0, false, {}});
        ADD_FAILURE() << "a logged-out token still works";
    } catch (const remote::ERemoteError& e) {
        // The status is checked as well, since a network failure would also throw and would prove
        // nothing about the session.
        EXPECT_EQ(e.status(), remote::Status::Unauthorized);
    }
    // The daemon is stopped before its log is read, so no line is still waiting to be written.
    EXPECT_EQ(daemon_->terminate(), 0);
    const QString log = daemon_->log();
    // These two lines show that the log does record the requests. Without them, the absence of the
    // token and of the call's argument below could just mean an empty log.
    EXPECT_TRUE(log.contains("POST /v1/fetch 200")) << log.toStdString();
    EXPECT_TRUE(log.contains("user=demo"));
    EXPECT_FALSE(log.contains(token));
    EXPECT_FALSE(log.contains("demo demo"));
}

TEST(DaemonTls, ServesHttpsWithTheGivenCertificate) {
    cztest::ScratchDir dir;
    QProcess openssl;
    // The certificate names the address as a subject alternative name because the client connects
    // by IP and checks the certificate against it. With -nodes the key has no passphrase, so the
    // daemon can load it unattended.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                              dir.file("key.pem"), "-out", dir.file("cert.pem")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    vztest::DemoTarget target(false);
    vztest::Daemon daemon(target.target(),
                          {"--tls-cert", dir.file("cert.pem"), "--tls-key", dir.file("key.pem")});
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();

    // A self-signed certificate is its own issuer, so the same file serves as the list of trusted
    // authorities.
    auto trusted = connect("https", daemon.address(), dir.file("cert.pem"));
    trusted->Open();
    EXPECT_GT(trusted->SessionID(), 0);

    // Without trusting the self-signed certificate the client refuses to talk.
    auto untrusted = connect("https", daemon.address(), dir.file("key.pem"));
    // The authority file given to this client is the private key, which contains no certificate,
    // so nothing in it can vouch for the daemon.
    try {
        untrusted->Open();
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const remote::ERemoteError& e) {
        EXPECT_TRUE(e.Message().contains("conexión segura")) << e.Message().toStdString();
    }
    // Plain HTTP to the HTTPS port gets no answer it can read.
    EXPECT_THROW(connect("http", daemon.address())->Open(), remote::ERemoteError);
    // The failed handshakes must not keep the daemon from stopping normally.
    EXPECT_EQ(daemon.terminate(), 0);
}

TEST(SilentServer, GivesTheNoAnswerErrorWithinTheTimeout) {
    // A socket that listens but never accepts: the kernel completes the connection, nobody answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed structure leaves the port at 0, which asks the kernel for any free one, so
    // parallel runs do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // getsockname needs the size of the buffer on entry; it then fills in the port that bind
    // chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    auto c = connect("http", QStringLiteral("127.0.0.1:%1").arg(port));
    // Replaces the ten seconds set by connect, so the timeout is reached quickly.
    c->Options.readTimeoutMs = 800;
    QElapsedTimer clock;
    clock.start();
    try {
        c->Open();
        ADD_FAILURE() << "a silent server answered";
    } catch (const remote::ERemoteError& e) {
        // The port changes from run to run, so only the message up to the address is compared.
        EXPECT_TRUE(e.Message().startsWith("El servidor de aplicaciones no responde (127.0.0.1:"))
            << e.Message().toStdString();
        EXPECT_EQ(e.status(), remote::Status::Unavailable);
    }
    // The limit leaves ample room above 800 ms for a slow machine, yet stays under the default of
    // ten seconds, so a client that ignored its option would fail.
    EXPECT_LT(clock.elapsed(), 5000);
    ::close(fd);
}

// A stop signal that arrives the moment the daemon says it listens, before its loop runs, still
// stops it (a service manager may send it at any time).
TEST(DaemonSignals, ASigtermRightAfterItListensStopsTheDaemon) {
    vztest::DemoTarget target(false);
    // The moment between listening and entering the loop is very short, so a single run could miss
    // it; thirty new daemons make a hit likely.
    for (int i = 0; i < 30; ++i) {
        vztest::Daemon daemon(target.target());
        ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
        QElapsedTimer clock;
        clock.start();
        // The assertion ends the loop at the first daemon that does not stop with 0, and the
        // message carries that attempt's log.
        ASSERT_EQ(daemon.terminate(), 0) << "intento " << i << ": " << daemon.log().toStdString();
        EXPECT_LT(clock.elapsed(), 5000) << "intento " << i;
    }
}

// The CPUs this thread may run on, in order.
std::vector<int> allowedCpus() {
    // Returns CPU numbers and not just a count, because the permitted ones need not be consecutive
    // or start at 0. If the mask cannot be read the list is empty, which the caller asserts
    // against.
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

// Runs `start` with this thread restricted to `cpus`: a process started meanwhile inherits the mask,
// as under taskset.
template <typename F>
void withCpus(const std::vector<int>& cpus, F&& start) {
    cpu_set_t set;
    cpu_set_t old;
    CPU_ZERO(&set);
    for (const int c : cpus)
        CPU_SET(c, &set);
    // The old mask is read before the new one is set, so it can be put back afterwards.
    ASSERT_EQ(::sched_getaffinity(0, sizeof old, &old), 0);
    // The value 0 means the calling thread, so start must create the process from this same thread
    // for it to inherit the mask.
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    start();
    // Without this, later cases would stay on the narrow mask, and asking for eight CPUs after one
    // would not describe the daemon's real conditions.
    ASSERT_EQ(::sched_setaffinity(0, sizeof old, &old), 0);
}

// Threads of a process by name, as /proc shows them.
std::map<std::string, int> threadNames(qint64 pid) {
    std::map<std::string, int> names;
    // Linux keeps one directory per thread here, and its comm file holds the name followed by a
    // line break, hence the trimming below.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        // A thread may end between the listing and this open; it is then left out of the count.
        if (comm.open(QIODevice::ReadOnly))
            ++names[comm.readAll().trimmed().toStdString()];
    }
    return names;
}

// The pools are sized by the CPUs the daemon may run on (taskset, a cpuset), not by the machine's:
// pinned to one core it runs one I/O thread, on eight it runs two; set sizes win over both.
TEST(DaemonThreads, PoolsFollowTheCpusTheDaemonMayRunOn) {
    const std::vector<int> cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    struct Case {
        std::size_t cpus;
        QStringList options;
        int workers;
        int ioThreads;
    };
    // On one CPU the defaults are 32 workers and one I/O thread. The second case keeps the same
    // CPU but sets 5 and 3, which must win.
    std::vector<Case> cases{{1, {}, 32, 1}, {1, {"--workers", "5", "--io-threads", "3"}, 5, 3}};
    // The larger case needs eight permitted CPUs. On a smaller machine it is left out and the
    // other two still run.
    if (cpus.size() >= 8)
        cases.push_back({8, {}, 32, 2});
    vztest::DemoTarget target(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpus << " CPU " << c.options.join(' ').toStdString());
        // Held by pointer so the daemon can be created under the narrow mask and used after the
        // mask is restored.
        std::unique_ptr<vztest::Daemon> daemon;
        withCpus({cpus.begin(), cpus.begin() + static_cast<std::ptrdiff_t>(c.cpus)},
                 [&] { daemon = std::make_unique<vztest::Daemon>(target.target(), c.options); });
        // The assertions in withCpus return only from that function, so if the mask could not be
        // set the pointer is still null here.
        ASSERT_TRUE(daemon && daemon->started()) << (daemon ? daemon->log().toStdString() : "");
        // Answered: run() has started every pool.
        httplib::Client http("127.0.0.1", daemon->port());
        const auto health = http.Get("/health");
        ASSERT_TRUE(health);
        ASSERT_EQ(health->status, 200);
        const std::map<std::string, int> names = threadNames(daemon->pid());
        // A name that does not appear counts as 0. That is the expected result for "vz-io" with
        // one I/O thread, while a setting of 3 shows two of them.
        const auto count = [&](const char* name) {
            const auto it = names.find(name);
            return it == names.end() ? 0 : it->second;
        };
        EXPECT_EQ(count("vz-worker"), c.workers);
        // The thread that calls run() is the first I/O thread; it keeps the program's name.
        EXPECT_EQ(count("vz-io"), c.ioThreads - 1);
        EXPECT_EQ(count("vz-log"), 1);
        // The daemon must also report the sizes it used; the second case, for example, expects 5
        // workers, 3 for the network and 1 available core.
        EXPECT_NE(
            daemon->log().indexOf(QStringLiteral("(%1 hilos de trabajo, %2 de red, %3 núcleos disponibles)")
                                      .arg(c.workers)
                                      .arg(c.ioThreads)
                                      .arg(c.cpus)),
            -1)
            << daemon->log().toStdString();
        EXPECT_EQ(daemon->terminate(), 0);
    }
}

TEST(DaemonPostgres, TwoDaemonsOnOneDatabaseGiveDistinctSessions) {
    vztest::DemoTarget target(true);
    // Two processes sharing a database need a PostgreSQL server, so the test is skipped when none
    // is configured.
    if (!target.available())
        GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
    vztest::Daemon a(target.target());
    vztest::Daemon b(target.target());
    ASSERT_TRUE(a.started() && b.started()) << a.log().toStdString() << b.log().toStdString();
    std::set<int> ids;
    std::vector<std::unique_ptr<remote::Connection>> connections;
    // The daemons take turns for three rounds, which gives six sessions. If each daemon numbered
    // its own, the values would repeat and the set would hold fewer than six.
    for (int i = 0; i < 3; ++i)
        for (const vztest::Daemon* d : {&a, &b}) {
            connections.push_back(connect("http", d->address()));
            connections.back()->Open();
            ids.insert(connections.back()->SessionID());
        }
    EXPECT_EQ(ids.size(), 6u);
    // A session opened on one daemon is known to the other.
    remote::HttpTransport other(b.address(), false);
    // The first connection was opened on daemon a, and its token is used here on b. The three
    // companies can come back only if b accepts a session it did not create.
    EXPECT_EQ(other.fetch(connections.front()->Token(), {"DtsPGnEmpre", {}, 0, false, {}}).packet.rows.size(),
              3u);
    EXPECT_EQ(a.terminate(), 0);
    EXPECT_EQ(b.terminate(), 0);
}

} // namespace
