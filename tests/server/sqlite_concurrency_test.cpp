// The real daemon on a SQLite file under 50 concurrent sessions over HTTP on loopback: logins,
// providers and logouts at once, and not one request fails (no "database is locked"); a file still
// in a rollback journal is switched to write-ahead logging by the daemon's connections.
#include "tests/server/server_test_support.h"

#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The key of one NM_PRDEF row, read before the threads start and only read by them afterwards, so
// it needs no lock.
struct Contract {
    int company;
    double employee;
    std::string number;
};

// Builds one parameter object. The value is pasted in as raw JSON, so the caller passes a complete
// value such as {"t":"i2","v":1}, not bare text.
std::string param(const char* name, const char* type, const std::string& value) {
    return std::string(R"({"name":")") + name + R"(","type":")" + type + R"(","value":)" + value + "}";
}

// Nothing is escaped here: provider and sql must hold no double quote or backslash, or the JSON
// breaks. With no params the list is "params":[], and an empty sql leaves its field out
// altogether.
std::string fetchBody(const char* provider, const std::vector<std::string>& params,
                      const std::string& sql = {}) {
    std::string body =
        std::string(R"({"provider":")") + provider + R"(","company":0,"auditFields":false,"params":[)";
    // The comma goes before every element except the first.
    for (std::size_t i = 0; i < params.size(); ++i)
        body += (i ? "," : "") + params[i];
    body += "]";
    if (!sql.empty())
        body += R"(,"sql":")" + sql + R"(")";
    return body + "}";
}

// std::to_string writes the double with six decimals, so employee 7 goes out as 7.000000, which is
// still a valid JSON number.
std::vector<std::string> contractParams(const Contract& c) {
    return {param("PCOD_EMPR", "smallint", R"({"t":"i2","v":)" + std::to_string(c.company) + "}"),
            param("PCOD_EMPL", "float", R"({"t":"r8","v":)" + std::to_string(c.employee) + "}"),
            param("PNRO_CONT", "string", R"({"t":"str","v":")" + c.number + R"("})")};
}

// The journal mode the file is in when the daemon starts: as the tools make it, or as an older file
// (or one copied by hand) may be.
class SqliteConcurrencyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SqliteConcurrencyTest, FiftySessionsAtOnceAndNoRequestFails) {
    vztest::DemoTarget target(false);
    {
        QSqlQuery q(target.open());
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode = %1").arg(QLatin1String(GetParam()))) &&
                    q.next());
        // SQLite answers with the old mode, not an error, when it cannot switch; without this
        // comparison the "delete" run could start on a file in another mode.
        ASSERT_EQ(q.value(0).toString().toStdString(), GetParam());
    }
    // Starts only after the file has its journal mode, so that the daemon meets it as the
    // parameter says.
    vztest::Daemon daemon(target.target());
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const int port = daemon.port();

    std::vector<Contract> contracts;
    {
        QSqlQuery q(target.open());
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT COD_EMPR, COD_EMPL, NRO_CONT FROM NM_PRDEF ORDER BY 1, 2, 3")))
            << q.lastError().text().toStdString();
        while (q.next() && contracts.size() < 100)
            contracts.push_back(
                {q.value(0).toInt(), q.value(1).toDouble(), q.value(2).toString().toStdString()});
    }
    // The sessions pick contracts modulo this size, so an empty list would divide by zero.
    ASSERT_GE(contracts.size(), 3u);

    // Each session sends 20 requests, so 50 sessions make 1000.
    constexpr int kSessions = 50;
    constexpr int kContractsPerSession = 5; // three providers each
    // Per session: login, companies, 15 contract fetches, the employee statement, a lookup, logout.
    constexpr int kPerSession = 1 + 1 + 3 * kContractsPerSession + 1 + 1 + 1;
    std::atomic<int> sent{0};
    std::atomic<int> failed{0};
    std::mutex samplesMutex;
    std::vector<std::string> samples;
    // Called from all the threads: the counter is atomic, the list needs the mutex. Every failure
    // is counted, but only the first ten are kept as text. A result without a response converts to
    // false and must not be dereferenced, hence the branch on res.
    const auto note = [&](const std::string& what, const httplib::Result& res) {
        ++failed;
        std::lock_guard lock(samplesMutex);
        if (samples.size() < 10)
            samples.push_back(what + ": " +
                              (res ? std::to_string(res->status) + " " + res->body.substr(0, 300)
                                   : std::string("sin respuesta (") + httplib::to_string(res.error()) + ")"));
    };

    std::vector<std::thread> threads;
    threads.reserve(kSessions);
    // k is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them, as they are joined below.
    for (int k = 0; k < kSessions; ++k)
        threads.emplace_back([&, k] {
            httplib::Client http("127.0.0.1", port);
            http.set_connection_timeout(10);
            http.set_read_timeout(60);
            // Counts before sending, so a request that gets no answer is counted too. An empty
            // token, as at login, sends no Authorization header.
            const auto post = [&](const std::string& path, const std::string& body,
                                  const std::string& token) {
                ++sent;
                httplib::Headers headers;
                if (!token.empty())
                    headers.emplace("Authorization", "Bearer " + token);
                return http.Post(path, headers, body, "application/json");
            };
            auto login = post("/v1/login", R"({"user":"demo","password":"demo"})", {});
            // A session that cannot log in gives up its other 19 requests, so the total sent falls
            // short as well.
            if (!login || login->status != 200) {
                note("login", login);
                return;
            }
            const std::string marker = R"("token":")";
            const std::size_t at = login->body.find(marker);
            if (at == std::string::npos) {
                note("login sin token", login);
                return;
            }
            // The marker is 9 characters long; the 64 after it are taken as the token.
            const std::string token = login->body.substr(at + marker.size(), 64);
            // A 200 is not enough: the body must also contain DATAPACKET, or the fetch counts as
            // failed.
            const auto fetch = [&](const std::string& body) {
                auto res = post("/v1/fetch", body, token);
                if (!res || res->status != 200 || res->body.find("DATAPACKET") == std::string::npos)
                    note(body.substr(0, 60), res);
            };
            fetch(fetchBody("DtsPGnEmpre", {}));
            for (int i = 0; i < kContractsPerSession; ++i) {
                // Session 49 ends at index 53, wrapped when there are fewer contracts.
                // Neighbouring sessions overlap in four of their five, so the same rows are asked
                // for at the same time.
                const Contract& c = contracts[static_cast<std::size_t>(k + i) % contracts.size()];
                for (const char* provider : {"DtsPNmPrvec", "DtsPNmPrpan", "DtsPNmPrenoG"})
                    fetch(fetchBody(provider, contractParams(c)));
            }
            fetch(fetchBody("DtsPZetlina", {}));
            fetch(
                fetchBody("DtsPTemporal", {}, "SELECT COD_CONC, NOM_CONC FROM NM_CONCE WHERE COD_EMPR = 1"));
            auto logout = post("/v1/logout", "{}", token);
            if (!logout || logout->status != 200)
                note("logout", logout);
        });
    // After the joins samples can be read without its mutex.
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(sent.load(), kSessions * kPerSession);
    EXPECT_EQ(failed.load(), 0) << [&] {
        std::string all;
        for (const std::string& s : samples)
            all += s + "\n";
        return all;
    }();
    // A lock error that the daemon logged without failing a request would show up only here.
    const QString log = daemon.log();
    EXPECT_FALSE(log.contains(QStringLiteral("locked"))) << log.right(3000).toStdString();
    // Every session ended: the sessions table holds none of them.
    EXPECT_EQ(target.count(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO")), 0);
    // Write-ahead mode is stored in the file, so a new connection sees what the daemon left. For
    // the "delete" run this shows the switch took place.
    QSqlQuery mode(target.open());
    ASSERT_TRUE(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
    EXPECT_EQ(mode.value(0).toString().toStdString(), "wal");
}

INSTANTIATE_TEST_SUITE_P(JournalModes, SqliteConcurrencyTest, ::testing::Values("wal", "delete"));

} // namespace
