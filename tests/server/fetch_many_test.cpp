// Several provider calls in one request: in process and through the daemon over HTTP, on SQLite and
// PostgreSQL; each call answered as alone, refusals of the whole request, limits and transactions.
#include "db/roles.h"
#include "platform/remote/remoteerror.h"
#include "platform/remote/transport.h"
#include "platform/remote/wire.h"
#include "server/vzetlinadmr.h"
#include "tests/server/server_test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <httplib.h>
#include <set>

namespace {

using remote::ERemoteError;
using remote::FetchOutcome;
using remote::FetchRequest;
using remote::Status;

struct Mode {
    bool postgres;
    bool http;
};

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return std::string(info.param.postgres ? "PostgreSQL" : "SQLite") + (info.param.http ? "Http" : "Local");
}

data::TParams contractParams(const data::DataPacket& employees, std::size_t row) {
    const auto& v = employees.rows.at(row).values;
    data::TParams p;
    p.CreateParam(data::ftSmallint, "PCOD_EMPR").SetValue(v[0]);
    p.CreateParam(data::ftFloat, "PCOD_EMPL").SetValue(v[1]);
    p.CreateParam(data::ftString, "PNRO_CONT").SetValue(v[2]);
    return p;
}

FetchRequest call(const QString& provider, const data::TParams& params = {}, const QString& sql = {}) {
    FetchRequest r;
    r.providerName = provider;
    r.params = params;
    r.commandText = sql;
    return r;
}

// A packet's fields and its rows in a fixed order: the employee list has no order of its own, and
// two connections of PostgreSQL may return it in two.
std::string canonical(const data::DataPacket& p) {
    data::DataPacket fieldsOnly;
    fieldsOnly.fields = p.fields;
    std::vector<std::string> rows;
    for (const data::DataPacketRow& r : p.rows) {
        std::string row;
        for (const rtl::Variant& v : r.values)
            row += remote::wire::variantToJson(v) + ";";
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    std::string out = fieldsOnly.toXml().toStdString();
    for (const std::string& r : rows)
        out += "\n" + r;
    return out;
}

// What a single fetch answers, as an outcome.
FetchOutcome alone(remote::Transport& t, const QString& token, const FetchRequest& r) {
    FetchOutcome o;
    try {
        o.result = t.fetch(token, r);
        o.ok = true;
    } catch (const ERemoteError& e) {
        o.status = e.status();
        o.error = e.Message();
    }
    return o;
}

class FetchManyTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        target_ = std::make_unique<vztest::DemoTarget>(GetParam().postgres);
        if (!target_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
    }

    // The server with `rows` as the limit of a result and `timeoutMs` as that of a statement (0: the
    // defaults); logs in demo and consulta.
    void Start(int rows = 0, int timeoutMs = 0) {
        server_.reset();
        daemon_.reset();
        if (GetParam().http) {
            QStringList extra;
            if (rows > 0)
                extra << "--max-result-rows" << QString::number(rows);
            if (timeoutMs > 0)
                extra << "--statement-timeout" << QString::number(timeoutMs / 1000.0);
            daemon_ = std::make_unique<vztest::Daemon>(target_->target(), extra);
            ASSERT_TRUE(daemon_->started()) << daemon_->log().toStdString();
            server_ = remote::makeTransport("http", daemon_->address());
        } else {
            vzserver::ServerOptions options;
            if (rows > 0)
                options.maxResultRows = rows;
            if (timeoutMs > 0)
                options.statementTimeoutMs = timeoutMs;
            server_ =
                std::make_unique<vzserver::VZetlinaDmr>(vztest::serverRoleTarget(target_->target()), options);
        }
        demo_ = server_->login("demo", "demo").token;
        consulta_ = server_->login("consulta", "demo").token; // company 2 only
    }

    // Lines of the daemon's request log holding `what`, once no more arrive for a while.
    int logged(const QString& what, int atLeast) {
        int seen = -1;
        for (int i = 0; i < 100; ++i) {
            const int now = static_cast<int>(daemon_->log().count(what));
            if (now >= atLeast && now == seen)
                return now;
            seen = now;
            QThread::msleep(50);
            QCoreApplication::processEvents();
        }
        return seen;
    }

    std::unique_ptr<vztest::DemoTarget> target_;
    std::unique_ptr<vztest::Daemon> daemon_;
    std::unique_ptr<remote::Transport> server_;
    QString demo_;
    QString consulta_;
};

TEST_P(FetchManyTest, EachCallIsAnsweredAsItWouldBeAlone) {
    Start();
    const data::DataPacket employees = server_->fetch(demo_, call("DtsPZetlina")).packet;
    std::size_t granted = employees.rows.size(), other = employees.rows.size();
    for (std::size_t i = 0; i < employees.rows.size(); ++i)
        (employees.rows[i].values[0].toInt() == 2 ? granted : other) = i;
    ASSERT_LT(granted, employees.rows.size());
    ASSERT_LT(other, employees.rows.size());
    data::TParams badType = contractParams(employees, granted);
    badType.ParamByName("PCOD_EMPR").SetValue(rtl::Variant(QStringLiteral("dos")));
    data::TParams bases = contractParams(employees, granted);
    bases.CreateParam(data::ftDateTime, "PFEC_DEJA").SetValue(employees.rows[granted].values[6]);
    bases.CreateParam(data::ftSmallint, "PCOD_BASA").SetValue(rtl::Variant(90));
    // Consulta sees company 2 only: calls that succeed, refusals and failures mixed, the companies
    // list (a read of the server's own) between reads confined to the client's rows.
    const std::vector<FetchRequest> calls{
        call("DtsPNmPrenoG", contractParams(employees, granted)),
        call("DtsPNmPrvec", contractParams(employees, other)), // not granted
        call("DtsPNmPrvec", {}),                               // missing parameters
        call("DtsPNmPrvec", badType),                          // a parameter that does not convert
        call("DtsPNoExiste"),                                  // unknown provider
        call("DtsPGnEmpre"),                                   // trusted read between confined ones
        call("DtsPTemporal", {}, "SELECT COD_CONC FROM NM_CONCE WHERE COD_EMPR = 1"), // no rows of 1
        call("DtsPTemporal", {}, "DELETE FROM NM_CONCE"),                             // refused statement
        call("DtsPNmBases", bases),
        call("DtsPZetlina"),
    };
    const std::vector<FetchOutcome> got = server_->fetchMany(consulta_, calls);
    ASSERT_EQ(got.size(), calls.size());
    const std::vector<Status> expected{
        Status::Internal, Status::Forbidden, Status::BadRequest, Status::BadRequest, Status::NotFound,
        Status::Internal, Status::Internal,  Status::Forbidden,  Status::Internal,   Status::Internal};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const FetchOutcome single = alone(*server_, consulta_, calls[i]);
        const bool shouldSucceed = expected[i] == Status::Internal;
        ASSERT_EQ(got[i].ok, shouldSucceed) << got[i].error.toStdString();
        EXPECT_EQ(single.ok, got[i].ok);
        if (got[i].ok) {
            EXPECT_EQ(canonical(got[i].result.packet), canonical(single.result.packet));
        } else {
            EXPECT_EQ(got[i].status, expected[i]);
            EXPECT_EQ(single.status, got[i].status);
            // Refused statements carry an incident number of their own.
            if (!got[i].error.contains(QStringLiteral("número"))) {
                EXPECT_EQ(got[i].error, single.error);
            }
        }
    }
    EXPECT_FALSE(got[0].result.packet.rows.empty());
    EXPECT_TRUE(got[6].result.packet.rows.empty()); // the database shows no row of company 1
    for (const auto& row : got[9].result.packet.rows)
        EXPECT_EQ(row.values[0].toInt(), 2);
    EXPECT_EQ(got[1].error, QStringLiteral("El usuario no tiene acceso a la empresa %1")
                                .arg(employees.rows[other].values[0].toInt()));
    // Unchanged by the batch: the session still reads, the next batch too.
    EXPECT_EQ(canonical(server_->fetchMany(consulta_, {calls[0]}).at(0).result.packet),
              canonical(got[0].result.packet));
}

TEST_P(FetchManyTest, AFailingStatementLeavesTheNextCallsOfTheRequestWorking) {
    Start();
    // The division fails while the statement runs (PostgreSQL aborts the transaction there).
    const QString failing = QStringLiteral("SELECT COD_CONC / (COD_CONC - COD_CONC) AS X FROM NM_CONCE");
    const std::vector<FetchRequest> calls{call("DtsPZetlina"), call("DtsPTemporal", {}, failing),
                                          call("DtsPZetlina"), call("DtsPGnEmpre")};
    const std::vector<FetchOutcome> got = server_->fetchMany(demo_, calls);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].ok);
    if (GetParam().postgres) {
        EXPECT_FALSE(got[1].ok);
        EXPECT_EQ(got[1].status, Status::BadRequest);
    }
    ASSERT_TRUE(got[2].ok) << got[2].error.toStdString();
    ASSERT_TRUE(got[3].ok) << got[3].error.toStdString();
    EXPECT_EQ(canonical(got[2].result.packet), canonical(got[0].result.packet));
    EXPECT_FALSE(got[3].result.packet.rows.empty());
    if (GetParam().postgres) {
        // No connection of the server is left inside a transaction after the request.
        EXPECT_EQ(target_->count("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                                 "AND pid <> pg_backend_pid() AND state LIKE 'idle in transaction%'"),
                  0);
    }
    // A write of the same session after the batch: the logout deletes its session row.
    server_->logout(demo_);
    EXPECT_THROW(server_->fetchMany(demo_, {call("DtsPGnEmpre")}), ERemoteError);
}

TEST_P(FetchManyTest, BatchesOfTwoSessionsOnOneConnectionEachSeeOnlyTheirCompanies) {
    Start();
    const data::DataPacket employees = server_->fetch(demo_, call("DtsPZetlina")).packet;
    std::size_t other = employees.rows.size();
    for (std::size_t i = 0; i < employees.rows.size() && other == employees.rows.size(); ++i)
        if (employees.rows[i].values[0].toInt() != 2)
            other = i;
    ASSERT_LT(other, employees.rows.size());
    const int otherCompany = employees.rows[other].values[0].toInt();
    const std::vector<FetchRequest> calls{
        call("DtsPZetlina"),
        call("DtsPTemporal", {}, "SELECT COD_EMPR, COD_CONC FROM NM_CONCE ORDER BY 1, 2"),
        call("DtsPGnEmpre"), call("DtsPNmPrenoG", contractParams(employees, other))};
    const auto companiesOf = [](const data::DataPacket& p) {
        std::set<int> out;
        for (const data::DataPacketRow& r : p.rows)
            out.insert(r.values[0].toInt());
        return out;
    };
    // Alternately, so that each session's batch runs the statements the other one's left prepared.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<FetchOutcome> all = server_->fetchMany(demo_, calls);
        const std::vector<FetchOutcome> mine = server_->fetchMany(consulta_, calls);
        ASSERT_EQ(all.size(), calls.size());
        ASSERT_EQ(mine.size(), calls.size());
        for (std::size_t i : {0u, 1u, 2u}) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(all[i].ok) << all[i].error.toStdString();
            ASSERT_TRUE(mine[i].ok) << mine[i].error.toStdString();
            EXPECT_EQ(canonical(all[i].result.packet),
                      canonical(alone(*server_, demo_, calls[i]).result.packet));
            EXPECT_EQ(canonical(mine[i].result.packet),
                      canonical(alone(*server_, consulta_, calls[i]).result.packet));
        }
        EXPECT_TRUE(companiesOf(all[0].result.packet).count(otherCompany));
        EXPECT_TRUE(companiesOf(all[1].result.packet).count(otherCompany));
        EXPECT_EQ(companiesOf(mine[0].result.packet), std::set<int>{2});
        EXPECT_EQ(companiesOf(mine[1].result.packet), std::set<int>{2});
        EXPECT_TRUE(all[3].ok) << all[3].error.toStdString();
        EXPECT_FALSE(mine[3].ok);
        EXPECT_EQ(mine[3].status, Status::Forbidden);
    }
}

TEST_P(FetchManyTest, ARightTheClientRoleLacksFailsOnlyItsCall) {
    if (!GetParam().postgres)
        GTEST_SKIP() << "los derechos de los roles son de PostgreSQL";
    Start();
    const std::vector<FetchRequest> calls{call("DtsPZetlina"),
                                          call("DtsPTemporal", {}, "SELECT COD_CONC FROM NM_CONCE"),
                                          call("DtsPGnEmpre"), call("DtsPZetlina")};
    std::vector<FetchOutcome> before;
    before.reserve(calls.size());
    for (const FetchRequest& c : calls)
        before.push_back(alone(*server_, demo_, c));
    ASSERT_TRUE(before[1].ok);
    target_->exec(QStringLiteral("REVOKE SELECT ON NM_CONCE FROM %1").arg(QLatin1String(czdb::kClientRole)));
    const std::vector<FetchOutcome> got = server_->fetchMany(demo_, calls);
    target_->exec(QStringLiteral("GRANT SELECT ON NM_CONCE TO %1").arg(QLatin1String(czdb::kClientRole)));
    ASSERT_EQ(got.size(), calls.size());
    EXPECT_FALSE(got[1].ok);
    EXPECT_EQ(got[1].status, Status::Unavailable);
    EXPECT_TRUE(got[1].error.contains(QStringLiteral("derecho"))) << got[1].error.toStdString();
    for (std::size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i].ok) << got[i].error.toStdString();
        EXPECT_EQ(canonical(got[i].result.packet), canonical(before[i].result.packet));
    }
    EXPECT_EQ(target_->count("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                             "AND pid <> pg_backend_pid() AND state LIKE 'idle in transaction%'"),
              0);
    // Granted again, the same batch reads it all.
    const std::vector<FetchOutcome> again = server_->fetchMany(demo_, calls);
    ASSERT_TRUE(again[1].ok) << again[1].error.toStdString();
    EXPECT_EQ(canonical(again[1].result.packet), canonical(before[1].result.packet));
}

TEST_P(FetchManyTest, RefusalsOfTheWholeRequest) {
    Start();
    // No session: raised, not answered per call.
    for (const QString& token : {QString(), QString(64, 'a')}) {
        try {
            server_->fetchMany(token, {call("DtsPGnEmpre"), call("DtsPGnEmpre")});
            ADD_FAILURE() << "no refusal";
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.status(), Status::Unauthorized);
        }
    }
    const std::vector<FetchRequest> tooMany(remote::kMaxFetchCalls + 1, call("DtsPGnEmpre"));
    try {
        server_->fetchMany(demo_, tooMany);
        ADD_FAILURE() << "no refusal";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.status(), Status::BadRequest);
    }
    const std::vector<FetchRequest> most(remote::kMaxFetchCalls, call("DtsPGnEmpre"));
    EXPECT_EQ(server_->fetchMany(demo_, most).size(), most.size());
    EXPECT_TRUE(server_->fetchMany(demo_, {}).empty());
    if (!GetParam().http)
        return;
    // The daemon itself refuses a body of too many calls or of a call that is not an object.
    httplib::Client http("127.0.0.1", daemon_->port());
    const httplib::Headers auth{{"Authorization", "Bearer " + demo_.toStdString()}};
    const auto post = [&](const std::string& body) {
        httplib::Result r = http.Post("/v1/fetchmany", auth, body, "application/json");
        return r ? r->status : -1;
    };
    std::string calls;
    for (int i = 0; i <= remote::kMaxFetchCalls; ++i)
        calls += std::string(i ? "," : "") + R"({"provider":"DtsPGnEmpre"})";
    EXPECT_EQ(post(R"({"calls":[)" + calls + "]}"), 400);
    EXPECT_EQ(post(R"({"calls":[{"provider":"DtsPGnEmpre"},7]})"), 400);
    EXPECT_EQ(post(R"({"calls":{"provider":"DtsPGnEmpre"}})"), 400);
    EXPECT_EQ(post(R"({"calls":[{"provider":"DtsPGnEmpre"}]})"), 200);
}

TEST_P(FetchManyTest, ExpiryAndRevokedGrantsTakeEffectAtTheNextRequest) {
    Start();
    const data::DataPacket employees = server_->fetch(demo_, call("DtsPZetlina")).packet;
    std::size_t granted = employees.rows.size();
    for (std::size_t i = 0; i < employees.rows.size() && granted == employees.rows.size(); ++i)
        if (employees.rows[i].values[0].toInt() == 2)
            granted = i;
    ASSERT_LT(granted, employees.rows.size());
    const std::vector<FetchRequest> calls{call("DtsPNmPrenoG", contractParams(employees, granted)),
                                          call("DtsPGnEmpre")};
    // The grant of company 2 revoked: the next request's call of company 2 is refused.
    const remote::LoginResult a = server_->login("consulta", "demo");
    ASSERT_TRUE(server_->fetchMany(a.token, calls).at(0).ok);
    target_->exec("DELETE FROM GN_USEMP WHERE COD_USUA = 'consulta' AND COD_EMPR = 2");
    const std::vector<FetchOutcome> revoked = server_->fetchMany(a.token, calls);
    EXPECT_FALSE(revoked.at(0).ok);
    EXPECT_EQ(revoked.at(0).status, Status::Forbidden);
    EXPECT_TRUE(revoked.at(1).ok);
    EXPECT_TRUE(revoked.at(1).result.packet.rows.empty()); // no company left to list
    // The session expired: the next request is refused whole.
    const remote::LoginResult b = server_->login("demo", "demo");
    ASSERT_TRUE(server_->fetchMany(b.token, calls).at(1).ok);
    target_->exec(
        QStringLiteral("UPDATE GN_SESIO SET FEC_EXPI = '2020-01-01 00:00:00.000' WHERE RMT_SESI = %1")
            .arg(b.sessionId));
    try {
        server_->fetchMany(b.token, calls);
        ADD_FAILURE() << "no refusal";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.status(), Status::Unauthorized);
        EXPECT_EQ(e.Message(), QStringLiteral("Sesión inválida o vencida"));
    }
}

// A single call of a session the server has already seen: its check travels with the call's read,
// and the read's answer counts only for the session the check finds, as it is now.
TEST_P(FetchManyTest, ASessionInUseIsCheckedAgainByEverySingleCall) {
    Start();
    const data::DataPacket employees = server_->fetch(demo_, call("DtsPZetlina")).packet;
    std::size_t first = employees.rows.size();
    for (std::size_t i = 0; i < employees.rows.size() && first == employees.rows.size(); ++i)
        if (employees.rows[i].values[0].toInt() == 1)
            first = i;
    ASSERT_LT(first, employees.rows.size());
    const FetchRequest ofCompany1 = call("DtsPNmPrenoG", contractParams(employees, first));
    const FetchRequest list = call("DtsPZetlina");
    const auto companiesIn = [](const data::DataPacket& p) {
        std::set<int> out;
        for (const data::DataPacketRow& r : p.rows)
            out.insert(r.values[0].toInt());
        return out;
    };
    // 0 when answered, else the refusal's status.
    const auto refusedAs = [&](const QString& token, const FetchRequest& r) {
        try {
            server_->fetch(token, r);
        } catch (const ERemoteError& e) {
            return static_cast<int>(e.status());
        }
        return 0;
    };
    constexpr int ok = 0;
    constexpr int forbidden = static_cast<int>(Status::Forbidden);
    constexpr int unauthorized = static_cast<int>(Status::Unauthorized);

    // Grants changed between two calls: the second is answered for the grants as they are now.
    const QString consulta = server_->login("consulta", "demo").token; // company 2 only
    EXPECT_EQ(companiesIn(server_->fetch(consulta, list).packet), std::set<int>{2});
    EXPECT_EQ(refusedAs(consulta, ofCompany1), forbidden);
    target_->exec("INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) "
                  "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, 'consulta', COD_EMPR FROM GN_USEMP "
                  "WHERE COD_USUA = 'demo' AND COD_EMPR = 1");
    EXPECT_EQ(refusedAs(consulta, ofCompany1), ok);
    EXPECT_EQ(companiesIn(server_->fetch(consulta, list).packet), (std::set<int>{1, 2}));
    target_->exec("DELETE FROM GN_USEMP WHERE COD_USUA = 'consulta' AND COD_EMPR = 1");
    EXPECT_EQ(refusedAs(consulta, ofCompany1), forbidden);
    EXPECT_EQ(companiesIn(server_->fetch(consulta, list).packet), std::set<int>{2});

    // The session ended between two calls: removed, expired, logged out through another server.
    struct Case {
        const char* what;
        QString statement; // %1: the session's number
    };
    const std::vector<Case> cases{
        {"removed", "DELETE FROM GN_SESIO WHERE RMT_SESI = %1"},
        {"expired", "UPDATE GN_SESIO SET FEC_EXPI = '2020-01-01 00:00:00.000' WHERE RMT_SESI = %1"},
        {"expired a moment ago",
         QStringLiteral("UPDATE GN_SESIO SET FEC_EXPI = '%2' WHERE RMT_SESI = %1")
             .arg("%1", QDateTime::currentDateTime().addSecs(-2).toString("yyyy-MM-dd HH:mm:ss.zzz"))},
        {"another user's", "UPDATE GN_SESIO SET COD_USUA = 'consulta' WHERE RMT_SESI = %1"},
    };
    for (const Case& c : cases) {
        for (const FetchRequest& r : {ofCompany1, list}) {
            const remote::LoginResult s = server_->login("demo", "demo");
            ASSERT_EQ(refusedAs(s.token, r), ok) << c.what;
            ASSERT_EQ(refusedAs(s.token, r), ok) << c.what;
            target_->exec(c.statement.arg(s.sessionId));
            if (QLatin1String(c.what) == QLatin1String("another user's")) {
                // Now consulta's session: company 1 is not granted to it, and the list is its own.
                if (r.params.Count() > 0)
                    EXPECT_EQ(refusedAs(s.token, r), forbidden) << c.what;
                else
                    EXPECT_EQ(companiesIn(server_->fetch(s.token, r).packet), std::set<int>{2}) << c.what;
                continue;
            }
            EXPECT_EQ(refusedAs(s.token, r), unauthorized) << c.what;
            EXPECT_EQ(
                target_->count(
                    QStringLiteral("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = %1").arg(s.sessionId)),
                0)
                << c.what << ": an ended session is not kept";
            // And stays refused.
            EXPECT_EQ(refusedAs(s.token, r), unauthorized) << c.what;
        }
    }
}

TEST_P(FetchManyTest, RowLimitHoldsPerCallAndForTheWholeAnswer) {
    Start();
    const int companies = static_cast<int>(server_->fetch(demo_, call("DtsPGnEmpre")).packet.rows.size());
    ASSERT_GE(companies, 2);
    Start(companies); // one companies list fits, two do not
    const std::vector<FetchOutcome> got =
        server_->fetchMany(demo_, {call("DtsPGnEmpre"), call("DtsPGnEmpre"), call("DtsPZetlina")});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(static_cast<int>(got[0].result.packet.rows.size()), companies);
    EXPECT_FALSE(got[1].ok);
    EXPECT_EQ(got[1].status, Status::TooLarge);
    EXPECT_TRUE(got[1].error.contains(QStringLiteral("juntos"))) << got[1].error.toStdString();
    EXPECT_FALSE(got[2].ok); // the budget of the answer is spent
    EXPECT_EQ(got[2].status, Status::TooLarge);
    // Each request has its budget: the next one reads the list again.
    EXPECT_TRUE(server_->fetchMany(demo_, {call("DtsPGnEmpre")}).at(0).ok);
    // Alone, a call over the limit is refused as a single fetch is.
    const FetchOutcome big = server_->fetchMany(demo_, {call("DtsPZetlina")}).at(0);
    EXPECT_EQ(big.ok, alone(*server_, demo_, call("DtsPZetlina")).ok);
}

TEST_P(FetchManyTest, NoCallStartsOnceTheRequestSpentTheTimeOfAStatement) {
    Start(0, 300);
    // Far more than 300 ms of counting on either engine: cut by the statement's own limit.
    const QString heavy =
        QStringLiteral("SELECT COUNT(*) FROM NM_BASES A, NM_BASES B, NM_BASES C, NM_BASES D, NM_BASES E");
    QElapsedTimer clock;
    clock.start();
    const std::vector<FetchOutcome> got =
        server_->fetchMany(demo_, {call("DtsPGnEmpre"), call("DtsPTemporal", {}, heavy),
                                   call("DtsPTemporal", {}, heavy), call("DtsPGnEmpre")});
    const qint64 ms = clock.elapsed();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].ok);
    EXPECT_FALSE(got[1].ok);
    EXPECT_EQ(got[1].status, Status::BadRequest);
    EXPECT_TRUE(got[1].error.startsWith(QStringLiteral("La consulta excedió el tiempo máximo permitido")))
        << got[1].error.toStdString();
    for (std::size_t i : {2u, 3u}) {
        EXPECT_FALSE(got[i].ok);
        EXPECT_EQ(got[i].status, Status::Unavailable);
        EXPECT_TRUE(got[i].error.contains(QStringLiteral("tiempo máximo"))) << got[i].error.toStdString();
    }
    // One statement's limit, not two (a loaded machine may add some).
    EXPECT_LT(ms, 3000);
    // The next request has its own time.
    EXPECT_TRUE(server_->fetchMany(demo_, {call("DtsPGnEmpre")}).at(0).ok);
}

TEST_P(FetchManyTest, TheDaemonLogsOneRequestForABatch) {
    if (!GetParam().http)
        GTEST_SKIP() << "solo por HTTP";
    Start();
    const int before = logged(QStringLiteral("POST /v1/fetchmany 200"), 0);
    const int singles = logged(QStringLiteral("POST /v1/fetch 200"), 0);
    std::vector<FetchRequest> calls(5, call("DtsPGnEmpre"));
    calls[3] = call("DtsPNoExiste");
    EXPECT_EQ(server_->fetchMany(demo_, calls).size(), 5u);
    EXPECT_EQ(logged(QStringLiteral("POST /v1/fetchmany 200"), before + 1), before + 1);
    EXPECT_EQ(logged(QStringLiteral("POST /v1/fetch 200"), singles), singles);
    // The refused call has a line of its own, as it had alone; the others none.
    EXPECT_EQ(logged(QStringLiteral("fetchmany-call 3 provider=DtsPNoExiste status=404 user=demo from="), 1),
              1);
    EXPECT_EQ(daemon_->log().count(QStringLiteral("fetchmany-call")), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, FetchManyTest,
                         ::testing::Values(Mode{false, false}, Mode{false, true}, Mode{true, false},
                                           Mode{true, true}),
                         modeName);

} // namespace
