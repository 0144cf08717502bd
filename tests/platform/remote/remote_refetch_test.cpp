// RemoteDataSet::OpenIfChanged on the real server library in process: which changes fetch again.
#include "db/demodata.h"
#include "db/target.h"
#include "platform/remote/connection.h"
#include "platform/remote/remotedataset.h"
#include "server/vzetlinadmr.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The in-process server, counting the fetches that reach it.
class CountingServer : public remote::Transport {
public:
    explicit CountingServer(std::shared_ptr<remote::Transport> inner) : inner_(std::move(inner)) {}
    remote::LoginResult login(const QString& u, const QString& p) override { return inner_->login(u, p); }
    void logout(const QString& t) override { inner_->logout(t); }
    // Counts before forwarding, so a fetch that the server refuses with an exception is counted
    // too. The stale cases below depend on that.
    remote::FetchResult fetch(const QString& t, const remote::FetchRequest& r) override {
        ++fetches;
        return inner_->fetch(t, r);
    }
    remote::CallResult call(const QString& t, const remote::CallRequest& r) override {
        return inner_->call(t, r);
    }
    // Static because the server object is created inside the registered factory, where a test has
    // no handle on it. The count runs on from test to test, so only differences between two
    // readings mean something.
    static inline std::atomic<int> fetches{0};

private:
    std::shared_ptr<remote::Transport> inner_;
};

// Keeps two datasets on one connection: employees_ supplies the contract keys, and periods_ is the
// one whose refetching is tested. SetUp leaves periods_ closed, with its three parameters created
// but not yet given values.
class RemoteRefetchTest : public ::testing::Test {
public:
    void SetUp() override {
        // Must be registered before the first Open below, which is when the connection gets its
        // transport; otherwise the fetches would bypass the counter.
        remote::registerInProcessServer([](const QString& target) -> std::shared_ptr<remote::Transport> {
            vzserver::ServerOptions options;
            options.allowPrivilegedRole = true;
            return std::make_shared<CountingServer>(std::make_shared<vzserver::VZetlinaDmr>(target, options));
        });
        file_ = dir_.file("demo.sqlite");
        {
            QSqlDatabase db = czdb::openTarget(file_, "remote-refetch-test");
            czdb::DemoOptions options;
            options.contracts = 6;
            czdb::createDemoDatabase(db, options);
        }
        QSqlDatabase::removeDatabase("remote-refetch-test");
        connection_.Protocol = "local";
        connection_.Server = file_;
        connection_.User = "demo";
        connection_.Password = "demo";

        employees_.RemoteServer = &connection_;
        employees_.ProviderName = "DtsPZetlina";
        employees_.Open();
        // The "another contract" case steps from the first row to the second, so one contract
        // would not be enough.
        ASSERT_GE(employees_.RecordCount(), 2);
        periods_.RemoteServer = &connection_;
        periods_.ProviderName = "DtsPNmPrvec";
        periods_.Params().CreateParam(data::ftSmallint, "PCOD_EMPR");
        periods_.Params().CreateParam(data::ftFloat, "PCOD_EMPL");
        periods_.Params().CreateParam(data::ftString, "PNRO_CONT");
    }
    // Closes the datasets before the connection they use, then registers the plain server again so
    // that later tests in the same process do not get the counting one.
    void TearDown() override {
        periods_.Close();
        employees_.Close();
        connection_.Close();
        vzserver::registerInProcess();
    }
    // Copies the keys of the current employee row. The parameters do not follow employees_ by
    // themselves, so this has to run again after each move to another row.
    void SetContract() {
        periods_.Params().ParamByName("PCOD_EMPR").SetValue(employees_.FieldByName("COD_EMPR")->Value());
        periods_.Params().ParamByName("PCOD_EMPL").SetValue(employees_.FieldByName("COD_EMPL")->Value());
        periods_.Params().ParamByName("PNRO_CONT").SetValue(employees_.FieldByName("NRO_CONT")->Value());
    }
    // Fetches counted by the server during f.
    template <typename F>
    int Fetches(F f) {
        const int before = CountingServer::fetches;
        f();
        return CountingServer::fetches - before;
    }

    // Declared first and therefore destroyed last, after the datasets and the connection that work
    // on the file inside it.
    cztest::ScratchDir dir_;
    QString file_;
    remote::Connection connection_{nullptr};
    remote::RemoteDataSet employees_;
    remote::RemoteDataSet periods_;
};

TEST_F(RemoteRefetchTest, AnUnchangedRequestKeepsTheRowsAndGoesBackToTheFirst) {
    // A contract with several periods, so that the position shows.
    for (employees_.First(); !employees_.Eof(); employees_.Next()) {
        SetContract();
        // Each pass asks for a different contract, so each must report a change and cost exactly
        // one fetch. The first pass also opens the dataset.
        EXPECT_EQ(Fetches([&] { EXPECT_TRUE(periods_.OpenIfChanged()); }), 1);
        if (periods_.RecordCount() > 1)
            break;
    }
    // The loop can also end without finding such a contract, and then the check of the position
    // below would prove nothing.
    ASSERT_GT(periods_.RecordCount(), 1);
    const QString xml = periods_.XMLData();
    // Moves off the first row, so that Bof below can only be true if OpenIfChanged went back to
    // it.
    periods_.Last();
    EXPECT_EQ(Fetches([&] { EXPECT_FALSE(periods_.OpenIfChanged()); }), 0);
    EXPECT_TRUE(periods_.FetchCurrent());
    EXPECT_TRUE(periods_.Bof());
    EXPECT_EQ(periods_.XMLData(), xml);
    // Setting the same values again is no change either.
    SetContract();
    EXPECT_EQ(Fetches([&] { EXPECT_FALSE(periods_.OpenIfChanged()); }), 0);
}

TEST_F(RemoteRefetchTest, WhatMakesTheRowsStale) {
    struct Case {
        const char* what;
        // Runs on a dataset that has just been fetched. The fixture comes in as an argument
        // because the lambdas in the table capture nothing.
        std::function<void(RemoteRefetchTest&)> change;
    };
    const Case cases[] = {
        {"another contract",
         [](RemoteRefetchTest& t) {
             t.employees_.Next();
             t.SetContract();
         }},
        {"the same value in another type",
         [](RemoteRefetchTest& t) {
             // Writes back the number already there, so only the type in which the parameter holds
             // it differs. The comparison of requests has to include the type.
             t.periods_.Params()
                 .ParamByName("PCOD_EMPR")
                 .SetAsInteger(t.periods_.Params().ParamByName("PCOD_EMPR").AsInteger());
         }},
        {"another statement", [](RemoteRefetchTest& t) { t.periods_.CommandText = "SELECT 1 AS N"; }},
        {"another company", [](RemoteRefetchTest& t) { t.periods_.Company = 2; }},
        {"the audit fields", [](RemoteRefetchTest& t) { t.periods_.SAuditFields = true; }},
        {"closed", [](RemoteRefetchTest& t) { t.periods_.Close(); }},
        {"forgotten", [](RemoteRefetchTest& t) { t.periods_.ForgetFetch(); }},
        {"a new session",
         [](RemoteRefetchTest& t) {
             // The request stays the same to the last value here; only the session it was answered
             // in is another.
             t.connection_.Close();
             t.connection_.Open();
         }},
        {"an edit in the change log",
         [](RemoteRefetchTest& t) {
             // The request does not change in this case either. What makes the rows stale is the
             // posted row waiting in the change log.
             t.periods_.Append();
             t.periods_.FieldByName("SEC_EMPL")->SetAsInteger(99);
             t.periods_.FieldByName("FEC_CAU1")->SetAsDateTime(45000);
             t.periods_.FieldByName("FEC_CAU2")->SetAsDateTime(45300);
             t.periods_.FieldByName("DIA_PAGD")->SetAsFloat(15);
             t.periods_.Post();
         }},
        {"an unposted edit", [](RemoteRefetchTest& t) { t.periods_.Append(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what earlier cases left behind, such as Company 2 or the other statement, so that
        // each case has a single reason to be stale. The Close makes the next OpenIfChanged fetch
        // even when the parameters equal those of the last case.
        employees_.First();
        periods_.CommandText.clear();
        periods_.Company = 0;
        periods_.SAuditFields = false;
        periods_.Close();
        SetContract();
        ASSERT_TRUE(periods_.OpenIfChanged());
        c.change(*this);
        // Asked before the fetch, since FetchCurrent has to notice the change without help from
        // the server.
        EXPECT_FALSE(periods_.FetchCurrent());
        // Read outside the try block, so the difference is still checked when OpenIfChanged
        // throws.
        const int before = CountingServer::fetches;
        try {
            EXPECT_TRUE(periods_.OpenIfChanged());
        } catch (const std::exception&) {
            // A statement or company the server refuses: it still had to go to the server.
        }
        EXPECT_EQ(CountingServer::fetches - before, 1);
        // The unposted row and the change log are gone with the fetch.
        if (periods_.Active()) {
            EXPECT_EQ(periods_.ChangeCount(), 0);
        }
    }
}

} // namespace
