// Hostile requests to the real daemon on SQLite and PostgreSQL: tokens and grants, request limits,
// a slow client, and provider names with path characters.
#include "platform/remote/httptransport.h"
#include "platform/remote/remoteerror.h"
#include "tests/support/demo_server.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets its own fixture object, so SetUp starts a daemon through a new rig and the
// fixture drops it when the test ends. The bool parameter picks the database: true for PostgreSQL,
// false for SQLite. Tests reach the daemon through HttpTransport, through a plain httplib client,
// or through a raw socket when the bytes or their timing must break the normal flow.
class HttpAttack : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(GetParam(), true);
        // This has to come before the started() check, so that a machine without the PostgreSQL
        // setting skips the test instead of failing it. Both the skip and the assertion below
        // return from SetUp and keep the test body from running.
        if (!rig_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
        ASSERT_TRUE(rig_->started()) << rig_->log().toStdString();
        port_ = rig_->server().section(':', 1).toInt();
    }
    // Runs the request at once and hands back the error it throws, so the caller can check both
    // status and message. ASSERT macros cannot be used in a function that returns a value, so an
    // accepted request is recorded as a non-fatal failure and a placeholder Internal error is
    // returned. Exceptions of other types pass through to the test.
    remote::ERemoteError refusal(const std::function<void()>& request) {
        try {
            request();
        } catch (const remote::ERemoteError& e) {
            return e;
        }
        ADD_FAILURE() << "the request was accepted";
        return remote::ERemoteError(remote::Status::Internal, {});
    }
    // The contracts of company 1 the fixed provider returns for a token.
    remote::FetchRequest vacations() {
        // The company is given only as the PCOD_EMPR parameter, and the request's company field is
        // not set here. This makes the case below depend on the grant being checked against
        // parameters as well.
        remote::FetchRequest r{"DtsPNmPrvec", {}, 0, false, {}};
        r.params.CreateParam(data::ftSmallint, "PCOD_EMPR").SetValue(rtl::Variant::fromSmallInt(1));
        r.params.CreateParam(data::ftFloat, "PCOD_EMPL").SetValue(rtl::Variant(1.0));
        r.params.CreateParam(data::ftString, "PNRO_CONT").SetValue(rtl::Variant("C"));
        return r;
    }
    bool healthy() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(5, 0);
        // A result without a response converts to false, so it must be tested before the status is
        // read.
        auto r = c.Get("/health");
        return r && r->status == 200;
    }
    std::unique_ptr<vztest::ServerRig> rig_;
    int port_ = 0;
};

TEST_P(HttpAttack, TokensAndGrantsDecideWhatARequestMayDo) {
    remote::HttpTransport http(rig_->server(), false);
    const QString demo = http.login("demo", "demo").token;
    const QString consulta = http.login("consulta", "demo").token; // granted company 2 only
    const remote::FetchRequest companies{"DtsPGnEmpre", {}, 0, false, {}};

    struct Case {
        const char* what;
        QString token;
        remote::FetchRequest request;
        remote::Status status;
    };
    remote::FetchRequest company1 = companies;
    company1.company = 1;
    remote::FetchRequest notThere = companies;
    // The expected status is the same Forbidden as for a company that exists but is not granted,
    // so the status does not tell the two apart.
    notThere.company = 99;
    const std::vector<Case> cases{
        {"no token", QString(), companies, remote::Status::Unauthorized},
        {"malformed token", "'; DROP TABLE GN_SESIO; --", companies, remote::Status::Unauthorized},
        {"unknown token", QString(64, 'a'), companies, remote::Status::Unauthorized},
        {"token in upper case", demo.toUpper(), companies, remote::Status::Unauthorized},
        {"another user's company", consulta, company1, remote::Status::Forbidden},
        {"another user's company in the parameter", consulta, vacations(), remote::Status::Forbidden},
        {"company that does not exist", demo, notThere, remote::Status::Forbidden},
    };
    for (const Case& c : cases) {
        const remote::ERemoteError e = refusal([&] { http.fetch(c.token, c.request); });
        EXPECT_EQ(e.status(), c.status) << c.what << ": " << e.Message().toStdString();
    }
    // The employee list under consulta's token holds company 2 only, even asked with demo's text.
    const data::DataPacket list = http.fetch(consulta, {"DtsPZetlina", {}, 0, false, {}}).packet;
    // An empty list would let the loop below pass without checking a single row.
    ASSERT_FALSE(list.rows.empty());
    for (const auto& row : list.rows)
        EXPECT_EQ(row.values[list.fields.IndexOf("COD_EMPR")].toInt(), 2);
    // A method call with no token, and every request after logout.
    EXPECT_EQ(refusal([&] {
                  http.call({}, {"BuscarFechaServidor", {}});
              }).status(),
              remote::Status::Unauthorized);
    // Must stay after the last fetch that needs consulta's token, since the checks below rely on
    // that token being dead.
    http.logout(consulta);
    EXPECT_EQ(refusal([&] { http.fetch(consulta, companies); }).status(), remote::Status::Unauthorized);
    EXPECT_EQ(refusal([&] {
                  http.call(consulta, {"BuscarFechaServidor", {}});
              }).status(),
              remote::Status::Unauthorized);
    // Ending a session twice is refused like any other use of a dead token, not quietly accepted.
    EXPECT_EQ(refusal([&] { http.logout(consulta); }).status(), remote::Status::Unauthorized);
    // demo's session is untouched by all of it.
    EXPECT_EQ(http.fetch(demo, companies).packet.rows.size(), 3u);
}

TEST_P(HttpAttack, OversizedBodiesAndHeadersAreRefusedAndTheDaemonServesOn) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    // The body is 9 MiB of opening braces, which is not valid JSON either. Expecting 413 therefore
    // also shows that size is judged before content.
    auto big = c.Post("/v1/login", std::string(std::size_t{9} * 1024 * 1024, '{'), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_NE(big->body.find("excede el tamaño"), std::string::npos);

    auto longLine = c.Get("/health", {{"X-Relleno", std::string(20000, 'a')}});
    ASSERT_TRUE(longLine);
    EXPECT_EQ(longLine->status, 400);

    // Many header lines, each under the line limit: the head as a whole is limited too (without
    // it the daemon kept every line in memory).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // There is no closing blank line here, so the head stays open while the loop adds lines to it.
    std::string head = "GET /health HTTP/1.1\r\nHost: x\r\n";
    // Each line is 11 + 4000 + 2 = 4013 bytes, so 2000 of them come to about 8 MB.
    const std::string line = "X-Relleno: " + std::string(4000, 'b') + "\r\n";
    std::size_t sent = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string chunk = i == 0 ? head + line : line;
        // MSG_NOSIGNAL makes a send to a closed connection return an error. Without it, SIGPIPE
        // would end the whole test process.
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
            break;
        sent += chunk.size();
    }
    ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
    // Zero-filled and read with one byte to spare, so it is a terminated string even when recv
    // returns nothing.
    char answer[64] = {};
    pollfd p{fd, POLLIN, 0};
    // poll also returns a positive count for a hang-up or a reset, so a closed connection gets
    // past this line and shows up as n <= 0.
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    const ssize_t n = ::recv(fd, answer, sizeof answer - 1, 0);
    ::close(fd);
    // Either the refusal arrived or the daemon closed the connection before the 8 MB were sent.
    EXPECT_TRUE(n <= 0 || std::string(answer).rfind("HTTP/1.1 400", 0) == 0) << answer;
    EXPECT_FALSE(std::string(answer).rfind("HTTP/1.1 200", 0) == 0)
        << "a head of " << sent << " bytes was served";
    EXPECT_TRUE(healthy());
}

TEST_P(HttpAttack, ASlowClientIsCutOffWhileOthersAreServed) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The head is 40 + 4000 bytes with no blank line at the end. At 50 ms a byte it would take
    // about 202 seconds, far beyond the loop's 25-second bound, so the request never completes.
    const std::string head = "GET /health HTTP/1.1\r\nHost: x\r\nX-Lento: " + std::string(4000, 'z');
    QElapsedTimer clock;
    clock.start();
    // Both atomics are shared between the test thread and the one that keeps logging in.
    std::atomic<int> served{0};
    std::atomic<bool> done{false};
    std::thread others([&] {
        remote::HttpTransport http(rig_->server(), false);
        for (int i = 0; i < 100 && !done; ++i) {
            http.logout(http.login("demo", "demo").token);
            ++served;
        }
    });
    // One byte every 50 ms: each read returns something, so a per-read timeout never fires.
    bool cut = false;
    for (std::size_t i = 0; i < head.size() && clock.elapsed() < 25000; ++i) {
        if (::send(fd, &head[i], 1, MSG_NOSIGNAL) <= 0) {
            cut = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // The poll does two jobs: its 50 ms timeout paces the bytes, and a readable socket means
        // the daemon has answered or closed.
        if (::poll(&p, 1, 50) > 0) {
            char b[64] = {};
            ::recv(fd, b, sizeof b - 1, 0);
            cut = true;
            break;
        }
    }
    // Read before the join, so that waiting for the other thread does not count towards the
    // cut-off time.
    const qint64 elapsed = clock.elapsed();
    done = true;
    others.join();
    ::close(fd);
    EXPECT_TRUE(cut) << "the slow client was never cut off";
    // The lower bound shows that a time limit ended the connection, not an immediate refusal. The
    // upper bound shows that steady bytes do not keep extending that limit.
    EXPECT_GE(elapsed, 9000);
    EXPECT_LT(elapsed, 20000);
    EXPECT_GT(served.load(), 3) << "the daemon stopped serving others";
}

TEST_P(HttpAttack, ProviderAndMethodNamesWithPathCharactersAreUnknown) {
    remote::HttpTransport http(rig_->server(), false);
    const QString token = http.login("demo", "demo").token;
    // The embedded null matters because code that treated the name as a C string would stop there
    // and find the real provider DtsPZetlina. The %00 entry is literal text.
    const QStringList names{"../DtsPZetlina",
                            "..\\DtsPZetlina",
                            "DtsPZetlina/../DtsPGnEmpre",
                            QStringLiteral("DtsPZetlina") + QChar(0),
                            "/etc/passwd",
                            "DtsPTemporal%00",
                            QString(200, 'A')};
    for (const QString& name : names) {
        const remote::ERemoteError e = refusal([&] { http.fetch(token, {name, {}, 0, false, "select 1"}); });
        EXPECT_EQ(e.status(), remote::Status::NotFound) << name.left(40).toStdString();
        EXPECT_TRUE(e.Message().startsWith("Proveedor desconocido: ")) << e.Message().left(80).toStdString();
        // The prefix is 23 characters, so echoing the 200-character name whole would give 223 and
        // fail here.
        EXPECT_LE(e.Message().size(), 140); // the echoed name is cut
        const remote::ERemoteError m = refusal([&] { http.call(token, {name, {}}); });
        EXPECT_EQ(m.status(), remote::Status::NotFound);
    }
    // A name over the request decoder's limit is refused before any lookup.
    const remote::ERemoteError tooLong = refusal([&] {
        // The 200-character name above reached the lookup and got NotFound, while this one must
        // fail earlier with BadRequest.
        http.fetch(token, {QString(100000, 'A'), {}, 0, false, {}});
    });
    EXPECT_EQ(tooLong.status(), remote::Status::BadRequest);
    EXPECT_TRUE(tooLong.Message().startsWith("Solicitud inválida")) << tooLong.Message().toStdString();
    // Paths of the interface with the same tricks.
    httplib::Client c("127.0.0.1", port_);
    for (const char* path :
         {"/v1/../health", "/v1/fetch/../../etc/passwd", "/v1/%2e%2e/login", "/v1/FETCH"}) {
        auto r = c.Post(path, "{}", "application/json");
        ASSERT_TRUE(r) << path;
        EXPECT_TRUE(r->status == 404 || r->status == 400) << path << " " << r->status;
    }
    EXPECT_TRUE(healthy());
}

// The generator supplies the last part of each test name, such as
// Drivers/HttpAttack.ASlowClientIsCutOffWhileOthersAreServed/SQLite, which is what a test filter
// must match.
INSTANTIATE_TEST_SUITE_P(Drivers, HttpAttack, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

} // namespace
