// HttpFront in this process on loopback, with handlers of the test's own: the HTTP/1.1 subset
// (keep-alive, pipelining, close, HTTP/1.0, HEAD, Expect), refusals (411, 400, 413, 505), internal
// errors, deadlines, connection caps, buffer budgets, the login queue per address and the port check.
#include "platform/rtl/exceptions.h"
#include "server/httpfront.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

// A raw HTTP client socket on loopback, from a source address of its choosing.
class Raw {
public:
    explicit Raw(int port, const char* source = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        (void)::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view s) {
        while (!s.empty()) {
            const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // The next whole answer, or nullopt when none came within the time (or the connection closed).
    std::optional<Answer> answer(int timeoutMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const std::size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                Answer a;
                parseHead(buffer_.substr(0, end), a);
                const auto cl = a.headers.find("content-length");
                const std::size_t length = cl == a.headers.end() ? 0 : std::stoul(cl->second);
                const bool noBody = a.status == 100 || headRequest_;
                if (noBody || buffer_.size() >= end + 4 + length) {
                    if (!noBody)
                        a.body = buffer_.substr(end + 4, length);
                    buffer_.erase(0, end + 4 + (noBody ? 0 : length));
                    return a;
                }
            }
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0 || !fill(static_cast<int>(left)))
                return std::nullopt;
        }
    }
    // True when the server closes (or resets) the connection within the time; data is dropped.
    bool closedWithin(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeoutMs - clock.elapsed())) <= 0)
                continue;
            char b[65536];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0)
                return true;
            buffer_.append(b, static_cast<std::size_t>(n));
        }
        return false;
    }
    void expectHeadAnswer(bool on) { headRequest_ = on; }
    int fd() const { return fd_; }
    const std::string& buffered() const { return buffer_; }

private:
    bool fill(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char b[65536];
        const ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n <= 0)
            return false;
        buffer_.append(b, static_cast<std::size_t>(n));
        return true;
    }
    static void parseHead(const std::string& head, Answer& a) {
        std::size_t pos = head.find("\r\n");
        const std::string statusLine = head.substr(0, pos);
        if (statusLine.size() > 12)
            a.status = std::stoi(statusLine.substr(9, 3));
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const std::size_t next = head.find("\r\n", pos + 2);
            const std::string line =
                head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            }
            pos = next;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool headRequest_ = false;
    std::string buffer_;
};

std::string get(const std::string& path, const std::string& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

std::string post(const std::string& path, const std::string& body, const std::string& extra = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// A front end serving in a thread of its own; the handler is the test's.
class Front {
public:
    explicit Front(vzserver::HttpFront::Handler handler, vzserver::FrontLimits limits = {}) {
        vzserver::FrontOptions o;
        o.limits = limits;
        if (o.limits.workers == 0)
            o.limits.workers = 4;
        front_ = std::make_unique<vzserver::HttpFront>(o, std::move(handler));
        port_ = front_->bind();
        thread_ = std::thread([this] { front_->run(); });
        for (int i = 0; i < 500 && !front_->serving(); ++i)
            std::this_thread::sleep_for(2ms);
    }
    ~Front() {
        front_->stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    std::unique_ptr<vzserver::HttpFront> front_;
    std::thread thread_;
    int port_ = 0;
};

vzserver::FrontAnswer echo(const vzserver::FrontRequest& r) {
    vzserver::FrontAnswer a;
    a.contentType = "text/plain";
    a.body = r.method + " " + r.path + " " + std::to_string(r.body.size()) + " " + r.client;
    return a;
}

TEST(HttpFront, KeepsConnectionsAliveAnswersPipelinedRequestsInOrderAndHonoursClose) {
    Front f(echo);
    Raw c(f.port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(get("/uno")));
    auto a = c.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "GET /uno 0 127.0.0.1");
    EXPECT_EQ(a->headers["connection"], "keep-alive");
    // Three requests in one write, the last asks to close.
    ASSERT_TRUE(c.send(post("/dos", "abc") + get("/tres%20x?q=1") + get("/cuatro", "Connection: close\r\n")));
    for (const char* body : {"POST /dos 3 127.0.0.1", "GET /tres x 0 127.0.0.1", "GET /cuatro 0 127.0.0.1"}) {
        a = c.answer();
        ASSERT_TRUE(a) << body;
        EXPECT_EQ(a->body, body);
    }
    EXPECT_EQ(a->headers["connection"], "close");
    EXPECT_TRUE(c.closedWithin(3000));

    // HTTP/1.0 closes unless it asks for keep-alive.
    Raw old(f.port());
    ASSERT_TRUE(old.send("GET /viejo HTTP/1.0\r\n\r\n"));
    a = old.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->headers["connection"], "close");
    EXPECT_TRUE(old.closedWithin(3000));

    // HEAD: the length of the body, not the body.
    Raw head(f.port());
    head.expectHeadAnswer(true);
    ASSERT_TRUE(head.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n"));
    a = head.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->headers["content-length"], std::to_string(std::string("HEAD /h 0 127.0.0.1").size()));
    head.expectHeadAnswer(false);
    ASSERT_TRUE(head.send(get("/despues")));
    a = head.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "GET /despues 0 127.0.0.1");
}

TEST(HttpFront, AnswersExpectContinueBeforeTheBody) {
    Front f(echo);
    Raw c(f.port());
    ASSERT_TRUE(
        c.send("POST /subir HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    auto interim = c.answer();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.send("12345"));
    auto a = c.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "POST /subir 5 127.0.0.1");
}

TEST(HttpFront, RefusesWhatItDoesNotServeAndCloses) {
    vzserver::FrontLimits limits;
    limits.bodyBytes = 1000;
    Front f(echo, limits);
    struct Case {
        std::string request;
        int status;
    };
    const std::vector<Case> cases{
        {"POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411},
        {"POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 400},
        {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'a'), 413},
        {"BREW /x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /x HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"GET x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /x  HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost: x\r\n continued\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
        {"GET /x\x01y HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nX: a\x01b\r\n\r\n", 400},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET /x HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 400},
    };
    for (const Case& k : cases) {
        Raw c(f.port());
        ASSERT_TRUE(c.send(k.request));
        auto a = c.answer();
        ASSERT_TRUE(a) << k.request.substr(0, 60);
        EXPECT_EQ(a->status, k.status) << k.request.substr(0, 60);
        EXPECT_EQ(a->headers["connection"], "close");
        EXPECT_NE(a->body.find("\"error\""), std::string::npos);
        EXPECT_TRUE(c.closedWithin(4000)) << k.request.substr(0, 60);
    }
    // 101 header lines of a few bytes each are too many.
    std::string many = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i)
        many += "X-" + std::to_string(i) + ": y\r\n";
    Raw c(f.port());
    ASSERT_TRUE(c.send(many + "\r\n"));
    auto a = c.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
}

TEST(HttpFront, AFailingHandlerGivesAnIncidentNumberNeverItsText) {
    Front f([](const vzserver::FrontRequest& r) -> vzserver::FrontAnswer {
        if (r.path == "/std")
            throw std::runtime_error("detalle secreto de std");
        if (r.path == "/rtl")
            throw rtl::Exception(QStringLiteral("detalle secreto de rtl"));
        throw 42;
    });
    for (const char* path : {"/std", "/rtl", "/otro"}) {
        Raw c(f.port());
        ASSERT_TRUE(c.send(get(path)));
        auto a = c.answer();
        ASSERT_TRUE(a) << path;
        EXPECT_EQ(a->status, 500);
        EXPECT_NE(a->body.find("Error interno del servidor de aplicaciones (número "), std::string::npos)
            << a->body;
        EXPECT_EQ(a->body.find("secreto"), std::string::npos) << a->body;
        // The connection serves on.
        ASSERT_TRUE(c.send(get(path)));
        EXPECT_TRUE(c.answer());
    }
}

TEST(HttpFront, HeadBodyIdleAndWriteDeadlinesCloseTheConnection) {
    vzserver::FrontLimits limits;
    limits.headTime = 400ms;
    limits.bodyTime = 400ms;
    limits.idleTime = 400ms;
    limits.writeTime = 400ms;
    limits.minWriteBytesPerSecond = std::size_t{1} << 40;
    Front f(
        [](const vzserver::FrontRequest& r) {
            vzserver::FrontAnswer a;
            a.body = r.path == "/grande" ? std::string(std::size_t{64} << 20, 'x') : "ok";
            return a;
        },
        limits);
    QElapsedTimer clock;
    clock.start();
    Raw head(f.port());
    Raw body(f.port());
    Raw idle(f.port());
    ASSERT_TRUE(head.send("GET /lento HTTP/1.1\r\nHo"));
    ASSERT_TRUE(body.send("POST /lento HTTP/1.1\r\nContent-Length: 10\r\n\r\n12"));
    auto h = head.answer(3000);
    auto b = body.answer(3000);
    ASSERT_TRUE(h && b);
    EXPECT_EQ(h->status, 408);
    EXPECT_EQ(b->status, 408);
    EXPECT_TRUE(head.closedWithin(3000));
    EXPECT_TRUE(body.closedWithin(3000));
    EXPECT_TRUE(idle.closedWithin(3000));
    EXPECT_GE(clock.elapsed(), 350);

    // An answer the client does not read: dropped after the write deadline, the socket closed.
    Raw greedy(f.port());
    ASSERT_TRUE(greedy.send(get("/grande")));
    std::this_thread::sleep_for(1500ms);
    // Now read everything: far less than 64 MiB arrives before the close.
    EXPECT_TRUE(greedy.closedWithin(5000));
    EXPECT_LT(greedy.buffered().size(), std::size_t{32} << 20);
}

TEST(HttpFront, CapsConnectionsPerAddressAndInAll) {
    vzserver::FrontLimits limits;
    limits.connectionsPerAddress = 3;
    limits.connections = 5;
    Front f(echo, limits);
    std::vector<std::unique_ptr<Raw>> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(std::make_unique<Raw>(f.port()));
        ASSERT_TRUE(mine.back()->send(get("/x")));
        ASSERT_TRUE(mine.back()->answer()); // accepted and counted
    }
    Raw fourth(f.port());
    fourth.send(get("/x"));
    auto a = fourth.answer(3000);
    EXPECT_TRUE(!a || a->status == 503);
    if (a) {
        EXPECT_NE(a->body.find("Demasiadas conexiones abiertas desde esta dirección"), std::string::npos);
    }
    // Another address is served, until the total is reached.
    Raw other(f.port(), "127.0.0.2");
    ASSERT_TRUE(other.send(get("/x")));
    a = other.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "GET /x 0 127.0.0.2");
    Raw fifth(f.port(), "127.0.0.3");
    ASSERT_TRUE(fifth.send(get("/x")));
    ASSERT_TRUE(fifth.answer());
    Raw sixth(f.port(), "127.0.0.4");
    sixth.send(get("/x"));
    a = sixth.answer(3000);
    EXPECT_TRUE(!a || a->status == 503);
    // A closed connection makes room again.
    mine.pop_back();
    std::this_thread::sleep_for(300ms);
    Raw again(f.port());
    ASSERT_TRUE(again.send(get("/x")));
    a = again.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
}

TEST(HttpFront, RequestsHeldInMemoryAreBoundedPerAddress) {
    vzserver::FrontLimits limits;
    limits.bufferedBytesPerAddress = std::size_t{200} * 1024;
    Front f(echo, limits);
    Raw a(f.port());
    Raw b(f.port());
    ASSERT_TRUE(a.send("POST /x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" +
                       std::string(std::size_t{150} * 1024, 'a')));
    std::this_thread::sleep_for(200ms);
    b.send("POST /x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(std::size_t{150} * 1024, 'b'));
    auto refused = b.answer(3000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // Another address is not held back by it.
    Raw c(f.port(), "127.0.0.2");
    ASSERT_TRUE(c.send(post("/y", std::string(std::size_t{150} * 1024, 'c'))));
    auto served = c.answer();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
}

// Logins of one address run loginsPerAddress at a time; its other requests and other addresses'
// logins do not wait behind them.
TEST(HttpFront, LoginsOfOneAddressQueueWithoutHoldingOthers) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    vzserver::FrontLimits limits;
    limits.loginsPerAddress = 1;
    limits.workers = 8;
    Front f(
        [&](const vzserver::FrontRequest& r) {
            if (r.path == "/v1/login") {
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(300ms);
                --running;
            }
            return echo(r);
        },
        limits);
    std::vector<std::unique_ptr<Raw>> logins;
    for (int i = 0; i < 4; ++i) {
        logins.push_back(std::make_unique<Raw>(f.port()));
        ASSERT_TRUE(logins.back()->send(post("/v1/login", "{}")));
    }
    std::this_thread::sleep_for(50ms);
    QElapsedTimer clock;
    clock.start();
    Raw health(f.port());
    ASSERT_TRUE(health.send(get("/health")));
    ASSERT_TRUE(health.answer());
    EXPECT_LT(clock.elapsed(), 250);
    Raw other(f.port(), "127.0.0.2");
    ASSERT_TRUE(other.send(post("/v1/login", "{}")));
    ASSERT_TRUE(other.answer());
    EXPECT_LT(clock.elapsed(), 600); // beside the first address's running login, not after all four
    for (auto& l : logins)
        ASSERT_TRUE(l->answer(5000));
    EXPECT_GE(clock.elapsed(), 800); // the four ran one after another
    EXPECT_EQ(most.load(), 2);       // one of each address at once
}

TEST(HttpFront, APortInUseIsRefusedWithTheAddress) {
    Front f(echo);
    vzserver::FrontOptions o;
    o.port = f.port();
    vzserver::HttpFront second(o, echo);
    try {
        second.bind();
        ADD_FAILURE() << "a second listener took the port";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("la dirección 127.0.0.1:%1 ya está en uso").arg(f.port()));
    }
}

} // namespace
