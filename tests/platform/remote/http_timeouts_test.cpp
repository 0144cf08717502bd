// The HTTP transport's connect and request waits: from the options, the environment or the
// defaults, and what the user reads when one runs out (real sockets on loopback).
#include "platform/remote/httptransport.h"
#include "platform/remote/remoteerror.h"
#include "platform/remote/transport.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using remote::TransportOptions;

// A loopback socket that listens and never answers; `fillBacklog` also fills its queue of
// connections waiting to be accepted, so that the next connect is not completed at all.
class SilentListener {
public:
    explicit SilentListener(bool fillBacklog) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, fillBacklog ? 0 : 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (fillBacklog) {
            for (int i = 0; i < 4; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                // Non-blocking: the connect goes on in the background (EINPROGRESS).
                const int started = ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                EXPECT_TRUE(started == 0 || errno == EINPROGRESS);
                clients_.push_back(c);
            }
            ::usleep(100000);
        }
    }
    ~SilentListener() {
        for (int c : clients_)
            ::close(c);
        ::close(fd_);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

TEST(TransportTimeouts, ComeFromTheOptionsTheEnvironmentOrTheDefaults) {
    struct Case {
        const char* connectEnv; // nullptr: unset
        const char* requestEnv;
        int connectOption;
        int requestOption;
        int connectMs;
        int requestMs;
    };
    for (const Case& c : {Case{nullptr, nullptr, 0, 0, 10000, 60000}, Case{"2.5", " 0.3 ", 0, 0, 2500, 300},
                          Case{"120", "3600", 0, 0, 120000, 3600000}, Case{"", "", 0, 0, 10000, 60000},
                          Case{"5", "5", 700, 900, 700, 900}}) {
        SCOPED_TRACE(testing::Message() << (c.connectEnv ? c.connectEnv : "(sin)") << " / "
                                        << (c.requestEnv ? c.requestEnv : "(sin)"));
        cztest::EnvGuard connect("CZETLINA_CONNECT_TIMEOUT",
                                 c.connectEnv ? QString::fromLatin1(c.connectEnv) : QString());
        cztest::EnvGuard request("CZETLINA_REQUEST_TIMEOUT",
                                 c.requestEnv ? QString::fromLatin1(c.requestEnv) : QString());
        TransportOptions o;
        o.connectTimeoutMs = c.connectOption;
        o.readTimeoutMs = c.requestOption;
        EXPECT_EQ(remote::connectTimeoutMs(o), c.connectMs);
        EXPECT_EQ(remote::requestTimeoutMs(o), c.requestMs);
        remote::HttpTransport http(QStringLiteral("127.0.0.1:1"), false, o);
        EXPECT_EQ(http.connectTimeoutMs(), c.connectMs);
        EXPECT_EQ(http.requestTimeoutMs(), c.requestMs);
    }
}

TEST(TransportTimeouts, ABadEnvironmentValueIsAnErrorNamingIt) {
    for (const char* variable : {"CZETLINA_CONNECT_TIMEOUT", "CZETLINA_REQUEST_TIMEOUT"}) {
        for (const char* bad : {"abc", "0", "-1", "2,5", "10s", "nan", "inf", "1e9"}) {
            SCOPED_TRACE(testing::Message() << variable << "=" << bad);
            cztest::EnvGuard guard(variable, QString::fromLatin1(bad));
            try {
                remote::HttpTransport http(QStringLiteral("127.0.0.1:1"), false);
                ADD_FAILURE() << "aceptado";
            } catch (const remote::ERemoteError& e) {
                EXPECT_EQ(e.status(), remote::Status::BadRequest);
                EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Valor inválido de %1: \"%2\"")
                                                       .arg(QLatin1String(variable), QLatin1String(bad))))
                    << e.Message().toStdString();
            }
        }
    }
}

QString loginFailure(remote::HttpTransport& http) {
    try {
        http.login(QStringLiteral("demo"), QStringLiteral("demo"));
    } catch (const remote::ERemoteError& e) {
        EXPECT_EQ(e.status(), remote::Status::Unavailable);
        return e.Message();
    }
    ADD_FAILURE() << "un servidor mudo respondió";
    return {};
}

TEST(TransportTimeouts, ASilentServerEndsTheRequestWithTheServerAndTheWaitNamed) {
    SilentListener silent(false);
    cztest::EnvGuard request("CZETLINA_REQUEST_TIMEOUT", QStringLiteral("0.3"));
    remote::HttpTransport http(silent.address(), false);
    EXPECT_EQ(
        loginFailure(http),
        QStringLiteral("El servidor de aplicaciones no responde (%1: sin respuesta en 0.3 s; el plazo se "
                       "cambia con CZETLINA_REQUEST_TIMEOUT)")
            .arg(silent.address()));
    // The transport's own setting wins over the environment.
    http.setTimeouts(0, 450);
    EXPECT_TRUE(loginFailure(http).contains(QStringLiteral("sin respuesta en 0.45 s")));
}

TEST(TransportTimeouts, AConnectThatIsNeverCompletedEndsWithTheConnectWaitNamed) {
    SilentListener full(true);
    cztest::EnvGuard connect("CZETLINA_CONNECT_TIMEOUT", QStringLiteral("0.3"));
    remote::HttpTransport http(full.address(), false);
    EXPECT_EQ(
        loginFailure(http),
        QStringLiteral("El servidor de aplicaciones no responde (%1: no se pudo conectar en 0.3 s; el plazo "
                       "se cambia con CZETLINA_CONNECT_TIMEOUT)")
            .arg(full.address()));
}

TEST(TransportTimeouts, ARefusedConnectionIsNotCalledATimeout) {
    remote::HttpTransport http(QStringLiteral("127.0.0.1:1"), false);
    const QString message = loginFailure(http);
    EXPECT_TRUE(message.contains(QStringLiteral("no se pudo conectar)"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("CZETLINA_"))) << message.toStdString();
}

} // namespace
