// Slow, silent and greedy clients against the real daemon on loopback: while heads arrive a byte at a
// time, bodies trickle, TLS sockets never shake hands and idle connections sit open, /health and a
// real login and fetch are answered at once; the hostile sockets are closed at their deadlines.
// Also: the connection caps, a second daemon on a port in use, the login throttle, and log lines
// that a path with line breaks or control bytes cannot split. Loopback addresses only (127.0.0.x);
// every loop is bounded in count and time.
#include "platform/remote/httptransport.h"
#include "platform/remote/remoteerror.h"
#include "tests/support/demo_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A blocking TCP socket to the daemon from a loopback source address; -1 when it does not connect.
int connectFrom(int port, const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Answer {
    int status = -1; // -1: no answer
    std::map<std::string, std::string> headers;
    std::string body;
    double ms = 0;
};

// One request on a fresh plain connection (the request should say Connection: close).
Answer roundTrip(int port, const std::string& request, const char* source = "127.0.0.1",
                 int timeoutMs = 10000) {
    Answer a;
    const Clock::time_point start = Clock::now();
    const int fd = connectFrom(port, source);
    if (fd < 0)
        return a;
    std::string in;
    if (sendAll(fd, request)) {
        while (msSince(start) < timeoutMs) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char b[16384];
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0)
                break;
            in.append(b, static_cast<std::size_t>(n));
            const std::size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            const std::size_t cl = in.find("Content-Length: ");
            const std::size_t length = cl < end ? std::stoul(in.substr(cl + 16)) : 0;
            if (in.size() >= end + 4 + length)
                break;
        }
    }
    ::close(fd);
    a.ms = msSince(start);
    const std::size_t end = in.find("\r\n\r\n");
    if (in.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return a;
    a.status = std::stoi(in.substr(9, 3));
    std::size_t pos = in.find("\r\n");
    while (pos < end) {
        const std::size_t next = in.find("\r\n", pos + 2);
        const std::string line = in.substr(pos + 2, next - pos - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            a.headers[line.substr(0, colon)] = line.substr(colon + 2);
        pos = next;
    }
    a.body = in.substr(end + 4);
    return a;
}

std::string loginRequest(const std::string& user, const std::string& password) {
    const std::string body = R"({"user":")" + user + R"(","password":")" + password + R"("})";
    return "POST /v1/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

struct Latencies {
    std::vector<double> ms;
    int failures = 0;
    double median() const {
        if (ms.empty())
            return 1e9;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double max() const { return ms.empty() ? 1e9 : *std::max_element(ms.begin(), ms.end()); }
};

std::ostream& operator<<(std::ostream& out, const Latencies& l) {
    out << "n=" << l.ms.size() << " median=" << l.median() << " ms max=" << l.max()
        << " ms failures=" << l.failures;
    return out;
}

// /health on fresh connections, `n` times, 50 ms apart.
Latencies healthLatencies(int port, int n, const std::string& caFile = {}) {
    Latencies l;
    for (int i = 0; i < n; ++i) {
        if (caFile.empty()) {
            const Answer a = roundTrip(port, kHealth, "127.0.0.1", 5000);
            if (a.status == 200)
                l.ms.push_back(a.ms);
            else
                ++l.failures;
        } else {
            const Clock::time_point start = Clock::now();
            httplib::SSLClient c("127.0.0.1", port);
            c.set_ca_cert_path(caFile.c_str());
            c.enable_server_certificate_verification(true);
            c.set_read_timeout(5, 0);
            c.set_connection_timeout(5, 0);
            auto r = c.Get("/health");
            if (r && r->status == 200)
                l.ms.push_back(msSince(start));
            else
                ++l.failures;
        }
        std::this_thread::sleep_for(50ms);
    }
    return l;
}

// A real user: a fresh connection, login as demo and the company list.
Latencies loginFetchLatencies(const QString& server, bool tls, const QString& caFile, int n) {
    Latencies l;
    remote::TransportOptions options;
    options.caFile = caFile;
    options.readTimeoutMs = 10000;
    for (int i = 0; i < n; ++i) {
        const Clock::time_point start = Clock::now();
        try {
            remote::HttpTransport http(server, tls, options);
            const QString token = http.login("demo", "demo").token;
            if (http.fetch(token, {"DtsPGnEmpre", {}, 0, false, {}}).packet.rows.size() == 3)
                l.ms.push_back(msSince(start));
            else
                ++l.failures;
        } catch (const remote::ERemoteError&) {
            ++l.failures;
        }
    }
    return l;
}

// The hostile sockets, driven by one thread: every 100 ms each sends its next byte (or nothing) and
// is checked for what the daemon answered and whether it closed the connection.
class Attack {
public:
    enum class Kind {
        SlowHead,     // a head a byte at a time, never ending (plain or, with tls, after a handshake)
        SlowBody,     // a whole head, then its body a byte at a time
        Idle,         // one request answered, then nothing: an idle keep-alive connection
        NoHandshake,  // TLS port: connects and sends nothing
        HalfHandshake // TLS port: the first bytes of a ClientHello, then nothing
    };
    struct Socket {
        Kind kind = Kind::Idle;
        int fd = -1;
        SSL* ssl = nullptr;
        Clock::time_point start{}; // from when the daemon's deadline runs
        std::optional<double> closedAfterMs;
        std::string received;
        std::size_t sent = 0;
    };

    Attack(int port, SSL_CTX* tls) : port_(port), tls_(tls) {}
    ~Attack() {
        stop();
        for (Socket& s : sockets_) {
            if (s.ssl)
                SSL_free(s.ssl);
            if (s.fd >= 0)
                ::close(s.fd);
        }
    }
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    // Opens `n` sockets of a kind; false when one did not connect or prepare.
    bool add(Kind kind, int n) {
        for (int i = 0; i < n; ++i) {
            Socket s;
            s.kind = kind;
            s.fd = connectFrom(port_);
            if (s.fd < 0)
                return false;
            s.start = Clock::now();
            const bool handshake =
                tls_ && (kind == Kind::SlowHead || kind == Kind::SlowBody || kind == Kind::Idle);
            if (handshake) {
                s.ssl = SSL_new(tls_);
                SSL_set_fd(s.ssl, s.fd);
                if (SSL_connect(s.ssl) != 1) {
                    ERR_clear_error();
                    return false;
                }
            }
            if (kind == Kind::SlowBody) {
                const std::string head =
                    "POST /v1/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: 100000\r\n\r\n";
                if (!write(s, head))
                    return false;
                s.start = Clock::now(); // the body deadline runs from the end of the head
            } else if (kind == Kind::Idle) {
                if (!write(s, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"))
                    return false;
                // Its answer, then the idle deadline runs.
                const Clock::time_point until = Clock::now() + 5s;
                while (s.received.find("\r\n\r\n") == std::string::npos && Clock::now() < until)
                    if (readable(s, 100) && receive(s) == Read::Closed)
                        return false;
                if (s.received.rfind("HTTP/1.1 200", 0) != 0)
                    return false;
                s.received.clear();
                s.start = Clock::now();
            } else if (kind == Kind::HalfHandshake) {
                if (!write(s, std::string("\x16\x03\x01\x02\x00\x01", 6)))
                    return false;
            } else if (kind == Kind::SlowHead) {
                trickle(s);
                s.start = Clock::now(); // the head deadline runs from the first byte
            }
            ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
            sockets_.push_back(s);
        }
        return true;
    }

    void start() {
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Waits until every socket is closed by the daemon or the time is up; true when all were.
    bool waitAllClosed(std::chrono::milliseconds limit) {
        const Clock::time_point until = Clock::now() + limit;
        while (Clock::now() < until && open_ > 0)
            std::this_thread::sleep_for(50ms);
        stop();
        return open_ == 0;
    }
    const std::vector<Socket>& sockets() const { return sockets_; }

private:
    bool write(Socket& s, std::string_view data) {
        if (s.ssl)
            return SSL_write(s.ssl, data.data(), static_cast<int>(data.size())) ==
                   static_cast<int>(data.size());
        return sendAll(s.fd, data);
    }
    static bool readable(const Socket& s, int timeoutMs) {
        if (s.ssl && SSL_pending(s.ssl) > 0)
            return true;
        pollfd p{s.fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }
    enum class Read { Data, Nothing, Closed };
    // Reads what is there (the socket does not block once prepared).
    static Read receive(Socket& s) {
        char b[4096];
        if (s.ssl) {
            const int n = SSL_read(s.ssl, b, sizeof b);
            if (n > 0) {
                s.received.append(b, static_cast<std::size_t>(n));
                return Read::Data;
            }
            const int e = SSL_get_error(s.ssl, n);
            ERR_clear_error();
            // A session ticket is no data: nothing to read yet.
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? Read::Nothing : Read::Closed;
        }
        const ssize_t n = ::recv(s.fd, b, sizeof b, MSG_DONTWAIT);
        if (n > 0) {
            s.received.append(b, static_cast<std::size_t>(n));
            return Read::Data;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Read::Nothing : Read::Closed;
    }
    void trickle(Socket& s) {
        static const std::string head =
            "POST /v1/login HTTP/1.1\r\nHost: x\r\nX-Relleno: " + std::string(60000, 'z');
        const bool more = (s.kind == Kind::SlowHead && s.sent < head.size()) || s.kind == Kind::SlowBody;
        const std::string_view next =
            s.kind == Kind::SlowHead ? std::string_view(head).substr(s.sent, 1) : " ";
        if (more && write(s, next))
            ++s.sent;
    }
    void loop() {
        open_ = static_cast<int>(sockets_.size());
        const Clock::time_point until = Clock::now() + 60s;
        while (!done_ && open_ > 0 && Clock::now() < until) {
            for (Socket& s : sockets_) {
                if (s.closedAfterMs)
                    continue;
                bool closed = false;
                for (int reads = 0; !closed && reads < 16 && readable(s, 0); ++reads) {
                    const Read r = receive(s);
                    closed = r == Read::Closed;
                    if (r == Read::Nothing)
                        break;
                }
                if (!closed && s.received.find("\r\n\r\n") == std::string::npos)
                    trickle(s);
                if (closed) {
                    s.closedAfterMs = msSince(s.start);
                    --open_;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    int port_;
    SSL_CTX* tls_;
    std::vector<Socket> sockets_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> open_{0};
};

// Every socket of a kind was closed by the daemon between lo and hi ms after its deadline began,
// having received `answer` first (empty: anything or nothing).
void expectClosed(const Attack& attack, Attack::Kind kind, double lo, double hi, const std::string& answer,
                  const char* what) {
    int n = 0;
    for (const Attack::Socket& s : attack.sockets()) {
        if (s.kind != kind)
            continue;
        ++n;
        ASSERT_TRUE(s.closedAfterMs) << what << ": a socket was never closed";
        EXPECT_GE(*s.closedAfterMs, lo) << what;
        EXPECT_LE(*s.closedAfterMs, hi) << what;
        if (!answer.empty()) {
            EXPECT_EQ(s.received.rfind(answer, 0), 0u) << what << ": " << s.received.substr(0, 80);
        }
    }
    EXPECT_GT(n, 0) << what;
}

// The daemon's whole log: it is stopped first (its standard error is read when it ends).
QString finalLog(vztest::Daemon& daemon) {
    EXPECT_EQ(daemon.terminate(), 0);
    return daemon.log();
}

struct Certificate {
    cztest::ScratchDir dir;
    bool made = false;
    QString cert() const { return dir.file("cert.pem"); }
    QString key() const { return dir.file("key.pem"); }
    Certificate() {
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key(),
                                  "-out", cert()});
        made = openssl.waitForFinished(60000) && openssl.exitCode() == 0;
    }
};

TEST(HostileClients, SlowHeadsTricklingBodiesAndIdleConnectionsHoldNoOneUp) {
    vztest::DemoTarget target(false);
    vztest::Daemon daemon(target.target(), {"--body-timeout", "8"});
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const int port = daemon.port();
    const Latencies quiet = loginFetchLatencies(daemon.address(), false, {}, 3);
    ASSERT_EQ(quiet.failures, 0);

    Attack attack(port, nullptr);
    ASSERT_TRUE(attack.add(Attack::Kind::SlowHead, 64));
    ASSERT_TRUE(attack.add(Attack::Kind::SlowBody, 40));
    ASSERT_TRUE(attack.add(Attack::Kind::Idle, 20));
    attack.start();
    std::this_thread::sleep_for(300ms);
    const Latencies health = healthLatencies(port, 20);
    const Latencies user = loginFetchLatencies(daemon.address(), false, {}, 5);
    std::cout << "health under attack: " << health << "\nlogin+fetch under attack: " << user
              << " (quiet median " << quiet.median() << " ms)" << std::endl;
    EXPECT_EQ(health.failures, 0);
    EXPECT_LT(health.median(), 100) << health;
    EXPECT_LT(health.max(), 1000) << health;
    EXPECT_EQ(user.failures, 0);
    EXPECT_LT(user.median(), quiet.median() + 100) << user;
    EXPECT_LT(user.max(), quiet.max() + 1000) << user;

    // Head 10 s from its first byte, body 8 s here (--body-timeout), idle 5 s after the answer.
    ASSERT_TRUE(attack.waitAllClosed(25s));
    expectClosed(attack, Attack::Kind::Idle, 4500, 8000, "", "idle");
    expectClosed(attack, Attack::Kind::SlowBody, 7500, 12000, "HTTP/1.1 408", "slow body");
    expectClosed(attack, Attack::Kind::SlowHead, 9500, 14000, "HTTP/1.1 408", "slow head");
    EXPECT_EQ(roundTrip(port, kHealth).status, 200);
    const QString log = finalLog(daemon);
    EXPECT_GE(log.count(QStringLiteral("POST /v1/login 408")), 40); // the bodies (their heads were read)
    EXPECT_GE(log.count(QStringLiteral("- - 408")), 64);            // the heads
}

TEST(HostileClients, TlsSocketsThatNeverShakeHandsOrTrickleHoldNoOneUp) {
    const Certificate certificate;
    ASSERT_TRUE(certificate.made);
    vztest::DemoTarget target(false);
    vztest::Daemon daemon(target.target(),
                          {"--tls-cert", certificate.cert(), "--tls-key", certificate.key()});
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const int port = daemon.port();
    const Latencies quiet = loginFetchLatencies(daemon.address(), true, certificate.cert(), 3);
    ASSERT_EQ(quiet.failures, 0);

    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(client, nullptr);
    {
        Attack attack(port, client);
        ASSERT_TRUE(attack.add(Attack::Kind::NoHandshake, 40));
        ASSERT_TRUE(attack.add(Attack::Kind::HalfHandshake, 10));
        ASSERT_TRUE(attack.add(Attack::Kind::SlowHead, 20));
        ASSERT_TRUE(attack.add(Attack::Kind::Idle, 10));
        attack.start();
        std::this_thread::sleep_for(300ms);
        const Latencies health = healthLatencies(port, 20, certificate.cert().toStdString());
        const Latencies user = loginFetchLatencies(daemon.address(), true, certificate.cert(), 5);
        std::cout << "https health under attack: " << health << "\nhttps login+fetch under attack: " << user
                  << " (quiet median " << quiet.median() << " ms)" << std::endl;
        EXPECT_EQ(health.failures, 0);
        EXPECT_LT(health.median(), 100) << health;
        EXPECT_LT(health.max(), 1000) << health;
        EXPECT_EQ(user.failures, 0);
        EXPECT_LT(user.median(), quiet.median() + 100) << user;
        EXPECT_LT(user.max(), quiet.max() + 1000) << user;

        // Handshake within 10 s of accept, head within 10 s of its first byte, idle 5 s: as over HTTP.
        ASSERT_TRUE(attack.waitAllClosed(25s));
        expectClosed(attack, Attack::Kind::Idle, 4500, 8000, "", "tls idle");
        expectClosed(attack, Attack::Kind::NoHandshake, 9500, 14000, "", "no handshake");
        expectClosed(attack, Attack::Kind::HalfHandshake, 9500, 14000, "", "half a handshake");
        expectClosed(attack, Attack::Kind::SlowHead, 9500, 14000, "HTTP/1.1 408", "tls slow head");
    }
    SSL_CTX_free(client);
    EXPECT_EQ(healthLatencies(port, 1, certificate.cert().toStdString()).failures, 0);
    const QString log = finalLog(daemon);
    EXPECT_TRUE(log.contains("tls-timeout from=127.0.0.1")) << log.right(2000).toStdString();
}

TEST(HostileClients, ConnectionsAreCappedPerAddressAndInAll) {
    vztest::DemoTarget target(false);
    vztest::Daemon daemon(target.target(), {"--max-connections-per-address", "20", "--max-connections", "30",
                                            "--idle-timeout", "30"});
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const int port = daemon.port();
    std::vector<int> held;
    const auto hold = [&](const char* source, int n) {
        for (int i = 0; i < n; ++i) {
            const int fd = connectFrom(port, source);
            if (fd >= 0)
                held.push_back(fd);
        }
        std::this_thread::sleep_for(300ms); // accepted and counted by the daemon
    };
    // The daemon counts opened and closed connections on its own threads, which a loaded machine may
    // hold back: a probe is repeated until it gets the expected kind of answer, for at most 5 s.
    const auto probe = [&](const char* source, bool refused) {
        Answer a;
        for (int i = 0; i < 50; ++i) {
            a = roundTrip(port, kHealth, source, 3000);
            if ((a.status == 503 || a.status == -1) == refused)
                break;
            std::this_thread::sleep_for(100ms);
        }
        return a;
    };
    hold("127.0.0.1", 20);
    ASSERT_EQ(held.size(), 20u);
    Answer over = probe("127.0.0.1", true);
    EXPECT_TRUE(over.status == 503 || over.status == -1) << over.status;
    if (over.status == 503) {
        EXPECT_NE(over.body.find("Demasiadas conexiones abiertas desde esta dirección"), std::string::npos);
    }
    // Another address is served; the total is reached with 30 open.
    EXPECT_EQ(probe("127.0.0.2", false).status, 200);
    hold("127.0.0.3", 10);
    // Under heavy load the daemon has been seen admitting the 31st connection for seconds while the
    // client had 30 open; the cap must still hold within a few connections more.
    int extra = 0;
    over = roundTrip(port, kHealth, "127.0.0.4", 3000);
    while (over.status == 200 && extra < 8) {
        const int fd = connectFrom(port, "127.0.0.3");
        if (fd >= 0)
            held.push_back(fd);
        ++extra;
        std::this_thread::sleep_for(300ms);
        over = roundTrip(port, kHealth, "127.0.0.4", 3000);
    }
    EXPECT_TRUE(over.status == 503 || over.status == -1) << over.status << " after " << extra << " more";
    // Room again once some close.
    for (int i = 0; i < extra; ++i) {
        ::close(held.back());
        held.pop_back();
    }
    for (int i = 0; i < 5; ++i) {
        ::close(held.back()); // 127.0.0.3
        held.pop_back();
    }
    ::close(held.front()); // 127.0.0.1
    held.erase(held.begin());
    EXPECT_EQ(probe("127.0.0.4", false).status, 200);
    EXPECT_EQ(probe("127.0.0.1", false).status, 200);
    for (const int fd : held)
        ::close(fd);
    EXPECT_TRUE(finalLog(daemon).contains("connection-refused from=127.0.0.1"));
}

TEST(HostileClients, ASecondDaemonOnAPortInUseEndsWithTheMessage) {
    vztest::DemoTarget target(false);
    vztest::Daemon first(target.target());
    ASSERT_TRUE(first.started()) << first.log().toStdString();
    const QString address = first.address();
    QProcess second;
    second.setProgram(QStringLiteral(VZ_SERVER_BIN));
    second.setArguments({"--db", target.target(), "--listen", address});
    second.start();
    ASSERT_TRUE(second.waitForFinished(15000)) << "the second daemon did not end";
    EXPECT_NE(second.exitCode(), 0);
    const QString message = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(message.contains(QStringLiteral("la dirección %1 ya está en uso").arg(address)))
        << message.toStdString();
    EXPECT_FALSE(message.contains("escuchando"));
    // The first one serves every request on the port.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(roundTrip(first.port(), kHealth).status, 200);
    EXPECT_EQ(first.terminate(), 0);
    EXPECT_EQ(first.log().count(QStringLiteral("GET /health 200")), 20);
}

TEST(HostileClients, BruteForceIsThrottledWhileARealUserOfAnotherAddressLogsIn) {
    vztest::DemoTarget target(false);
    vztest::Daemon daemon(target.target());
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const int port = daemon.port();
    const std::string wrong = "clave-incorrecta-123";

    // One address guessing demo's password: five checks, then refused at once with a wait.
    int refused = 0;
    Answer throttled;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 12 && msSince(start) < 20000; ++i) {
        const Answer a = roundTrip(port, loginRequest("demo", wrong), "127.0.0.1");
        if (a.status == 429) {
            throttled = a;
            break;
        }
        EXPECT_EQ(a.status, 401) << a.body;
        ++refused;
    }
    EXPECT_EQ(refused, 5);
    ASSERT_EQ(throttled.status, 429);
    EXPECT_LT(throttled.ms, 200); // no password check, no wait in the daemon
    ASSERT_TRUE(throttled.headers.count("Retry-After"));
    EXPECT_GE(std::stoi(throttled.headers["Retry-After"]), 1);
    EXPECT_NE(throttled.body.find("Demasiados intentos de ingreso fallidos; espere "), std::string::npos)
        << throttled.body;

    // The real user, from another address, logs in at once.
    const Answer real = roundTrip(port, loginRequest("demo", "demo"), "127.0.0.2");
    EXPECT_EQ(real.status, 200) << real.body;
    EXPECT_LT(real.ms, 1000);
    EXPECT_EQ(roundTrip(port, loginRequest("demo", wrong), "127.0.0.1").status, 429);

    // Ten addresses guessing one user: that user waits, from any address, even with the password;
    // the wait ends by itself.
    for (int i = 3; i <= 12; ++i) {
        const std::string source = "127.0.0." + std::to_string(i);
        EXPECT_EQ(roundTrip(port, loginRequest("consulta", wrong), source.c_str()).status, 401) << source;
    }
    Answer user = roundTrip(port, loginRequest("consulta", "demo"), "127.0.0.13");
    ASSERT_EQ(user.status, 429) << user.body;
    const int wait = std::stoi(user.headers["Retry-After"]);
    ASSERT_LE(wait, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait * 1000 + 200));
    user = roundTrip(port, loginRequest("consulta", "demo"), "127.0.0.13");
    EXPECT_EQ(user.status, 200) << user.body;

    // Every failure logged with the user (escaped) and the address, never the password.
    EXPECT_EQ(roundTrip(port, loginRequest("ev il\\nx", wrong), "127.0.0.14").status, 401);
    const QString log = finalLog(daemon);
    EXPECT_EQ(log.count(QStringLiteral("login-failed user=demo from=127.0.0.1 ")), 5);
    EXPECT_EQ(log.count(QStringLiteral("login-failed user=consulta from=127.0.0.")), 10);
    EXPECT_TRUE(log.contains(QStringLiteral("login-failed user=ev\\x20il\\nx from=127.0.0.14 failures")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("login-throttled user=demo from=127.0.0.1 wait=")));
    EXPECT_FALSE(log.contains(QString::fromStdString(wrong)));
    EXPECT_FALSE(log.contains(QStringLiteral("password")));
}

TEST(HostileClients, ControlCharactersInAPathGiveOneEscapedLogLine) {
    vztest::DemoTarget target(false);
    vztest::Daemon daemon(target.target());
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const int port = daemon.port();
    // Escaped in the target, decoded by the daemon: a line break, a carriage return, a forged line.
    const Answer a =
        roundTrip(port, "GET /v1/x%0a2026-01-01T00:00:00.000+00:00%20GET%20/forjada1%20200%0d%01%7f%1b[2J"
                        " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.status, 404);
    // Raw control bytes in the target: refused, still one line.
    const Answer b = roundTrip(
        port, std::string("GET /forjada2\x01\x7f\x1b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(b.status, 400);
    const QString log = finalLog(daemon);
    const QStringList lines = log.split('\n');
    const QStringList one = lines.filter("forjada1");
    ASSERT_EQ(one.size(), 1) << log.toStdString();
    EXPECT_TRUE(one[0].contains(QStringLiteral(
        "GET /v1/x\\n2026-01-01T00:00:00.000+00:00\\x20GET\\x20/forjada1\\x20200\\r\\x01\\x7f\\x1b[2J 404 ")))
        << one[0].toStdString();
    const QStringList two = lines.filter("forjada2");
    ASSERT_EQ(two.size(), 1) << log.toStdString();
    EXPECT_TRUE(two[0].contains(QStringLiteral("GET /forjada2\\x01\\x7f\\x1b 400 - user=- from=127.0.0.1")))
        << two[0].toStdString();
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith("2026-01-01T00:00:00")) << line.toStdString();
}

} // namespace
