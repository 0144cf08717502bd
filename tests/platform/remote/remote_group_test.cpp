// RemoteDataSet::OpenGroup and Connection::FetchMany's read-ahead on the real server library in
// process: one request for the datasets that must fetch, the same rows as one by one, a failing call
// that does not stop the others, and the next contracts' details answered once from one request.
#include "db/demodata.h"
#include "db/target.h"
#include "platform/remote/connection.h"
#include "platform/remote/remotedataset.h"
#include "platform/remote/wire.h"
#include "server/vzetlinadmr.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

// The in-process server, counting the requests and the calls that reach it.
class CountingServer : public remote::Transport {
public:
    explicit CountingServer(std::shared_ptr<remote::Transport> inner) : inner_(std::move(inner)) {}
    remote::LoginResult login(const QString& u, const QString& p) override { return inner_->login(u, p); }
    void logout(const QString& t) override { inner_->logout(t); }
    remote::FetchResult fetch(const QString& t, const remote::FetchRequest& r) override {
        ++requests;
        ++calls;
        return inner_->fetch(t, r);
    }
    std::vector<remote::FetchOutcome> fetchMany(const QString& t,
                                                const std::vector<remote::FetchRequest>& r) override {
        ++requests;
        calls += static_cast<int>(r.size());
        return inner_->fetchMany(t, r);
    }
    remote::CallResult call(const QString& t, const remote::CallRequest& r) override {
        return inner_->call(t, r);
    }
    static inline std::atomic<int> requests{0};
    static inline std::atomic<int> calls{0};

private:
    std::shared_ptr<remote::Transport> inner_;
};

const char* const kDetails[] = {"DtsPNmPrvec", "DtsPNmPrpan", "DtsPNmPrenoG", "DtsPNmPrenoD"};

class RemoteGroupTest : public ::testing::Test {
public:
    void SetUp() override {
        remote::registerInProcessServer([](const QString& target) -> std::shared_ptr<remote::Transport> {
            vzserver::ServerOptions options;
            options.allowPrivilegedRole = true;
            return std::make_shared<CountingServer>(std::make_shared<vzserver::VZetlinaDmr>(target, options));
        });
        file_ = dir_.file("demo.sqlite");
        {
            QSqlDatabase db = czdb::openTarget(file_, "remote-group-test");
            czdb::DemoOptions options;
            options.contracts = 6;
            czdb::createDemoDatabase(db, options);
        }
        QSqlDatabase::removeDatabase("remote-group-test");
        connection_.Protocol = "local";
        connection_.Server = file_;
        connection_.User = "demo";
        connection_.Password = "demo";
        employees_.RemoteServer = &connection_;
        employees_.ProviderName = "DtsPZetlina";
        employees_.Open();
        ASSERT_GE(employees_.RecordCount(), 2);
        for (const char* provider : kDetails) {
            auto ds = std::make_unique<remote::RemoteDataSet>();
            ds->RemoteServer = &connection_;
            ds->ProviderName = provider;
            ds->Params().CreateParam(data::ftSmallint, "PCOD_EMPR");
            ds->Params().CreateParam(data::ftFloat, "PCOD_EMPL");
            ds->Params().CreateParam(data::ftString, "PNRO_CONT");
            if (QLatin1String(provider) == QLatin1String("DtsPNmPrenoD"))
                ds->Params().CreateParam(data::ftSmallint, "PCOD_PROT").SetValue(rtl::Variant(1));
            details_.push_back(std::move(ds));
        }
    }
    void TearDown() override {
        details_.clear();
        employees_.Close();
        connection_.Close();
        vzserver::registerInProcess();
    }
    void SetContract() {
        for (auto& ds : details_)
            for (const char* p : {"PCOD_EMPR", "PCOD_EMPL", "PNRO_CONT"})
                ds->Params().ParamByName(p).SetValue(employees_.FieldByName(QString(p).mid(1))->Value());
    }
    // The details' requests for the contract of the employee row `row` (0-based).
    std::vector<remote::FetchRequest> RequestsOf(int row) {
        const int at = employees_.RecNo();
        employees_.SetRecNo(row + 1);
        SetContract();
        std::vector<remote::FetchRequest> out;
        for (auto& ds : details_)
            out.push_back(ds->MakeRequest());
        employees_.SetRecNo(at);
        SetContract();
        return out;
    }
    std::vector<remote::RemoteDataSet*> group() {
        std::vector<remote::RemoteDataSet*> out;
        for (auto& ds : details_)
            out.push_back(ds.get());
        return out;
    }
    // Requests and calls counted by the server during f.
    template <typename F>
    std::pair<int, int> Count(F f) {
        const int requests = CountingServer::requests, calls = CountingServer::calls;
        f();
        return {CountingServer::requests - requests, CountingServer::calls - calls};
    }

    cztest::ScratchDir dir_;
    QString file_;
    remote::Connection connection_{nullptr};
    remote::RemoteDataSet employees_;
    std::vector<std::unique_ptr<remote::RemoteDataSet>> details_;
};

TEST_F(RemoteGroupTest, FetchesWhatChangedInOneRequestWithTheRowsOfSingleFetches) {
    for (employees_.First(); !employees_.Eof(); employees_.Next()) {
        SCOPED_TRACE(employees_.RecNo());
        SetContract();
        int fetched = 0;
        EXPECT_EQ(Count([&] { fetched = remote::RemoteDataSet::OpenGroup(group()); }), std::make_pair(1, 4));
        EXPECT_EQ(fetched, 4);
        // The same rows as a fetch of each alone, and the request recorded as sent.
        for (auto& ds : details_) {
            ASSERT_TRUE(ds->Active());
            EXPECT_TRUE(ds->FetchCurrent());
            remote::FetchRequest r = ds->MakeRequest();
            EXPECT_EQ(ds->XMLData(), connection_.Fetch(r).packet.toXml()) << ds->ProviderName.toStdString();
        }
        // Unchanged: nothing is sent and each dataset is back at its first row.
        for (auto& ds : details_)
            ds->Last();
        EXPECT_EQ(Count([&] { fetched = remote::RemoteDataSet::OpenGroup(group()); }), std::make_pair(0, 0));
        EXPECT_EQ(fetched, 0);
        for (auto& ds : details_)
            EXPECT_TRUE(ds->Bof());
    }
    // One dataset changed: one request of one call.
    details_[3]->Params().ParamByName("PCOD_PROT").SetValue(rtl::Variant(2));
    EXPECT_EQ(Count([&] { remote::RemoteDataSet::OpenGroup(group()); }), std::make_pair(1, 1));
    // A new session fetches all of them again.
    connection_.Close();
    connection_.Open();
    EXPECT_EQ(Count([&] { remote::RemoteDataSet::OpenGroup(group()); }), std::make_pair(1, 4));
}

TEST_F(RemoteGroupTest, AFailingCallLeavesItsDatasetClosedAndTheOthersOpen) {
    employees_.First();
    SetContract();
    ASSERT_EQ(remote::RemoteDataSet::OpenGroup(group()), 4);
    // The next contract, with the second dataset's provider unknown to the server.
    employees_.Next();
    SetContract();
    details_[1]->ProviderName = "DtsPNoExiste";
    try {
        remote::RemoteDataSet::OpenGroup(group());
        ADD_FAILURE() << "no error";
    } catch (const remote::ERemoteError& e) {
        EXPECT_EQ(e.status(), remote::Status::NotFound);
    }
    EXPECT_FALSE(details_[1]->Active()); // not on the last contract's rows
    for (std::size_t i : {0u, 2u, 3u}) {
        ASSERT_TRUE(details_[i]->Active());
        EXPECT_EQ(details_[i]->XMLData(), connection_.Fetch(details_[i]->MakeRequest()).packet.toXml());
    }
    // A refusal of the whole request (the session ended on the server) leaves none on old rows.
    details_[1]->ProviderName = kDetails[1];
    employees_.Next();
    SetContract();
    // The session of connection_ is logged out behind its back.
    remote::makeTransport("local", file_)->logout(connection_.Token());
    EXPECT_THROW(remote::RemoteDataSet::OpenGroup(group()), remote::ERemoteError);
    for (auto& ds : details_)
        EXPECT_FALSE(ds->Active());
}

TEST_F(RemoteGroupTest, MoreDatasetsThanOneRequestCarriesGoInSeveral) {
    employees_.First();
    std::vector<std::unique_ptr<remote::RemoteDataSet>> many;
    std::vector<remote::RemoteDataSet*> all;
    for (int i = 0; i < remote::kMaxFetchCalls + 3; ++i) {
        auto ds = std::make_unique<remote::RemoteDataSet>();
        ds->RemoteServer = &connection_;
        ds->ProviderName = "DtsPZetlina";
        all.push_back(ds.get());
        many.push_back(std::move(ds));
    }
    EXPECT_EQ(Count([&] { remote::RemoteDataSet::OpenGroup(all); }),
              std::make_pair(2, remote::kMaxFetchCalls + 3));
    for (remote::RemoteDataSet* ds : all)
        EXPECT_EQ(ds->RecordCount(), employees_.RecordCount());
}

// Connection::FetchMany's read-ahead: the next contract's details ride along one request and are
// answered from it once, with the rows of a fetch of their own; a call, a new session and the bound
// drop what is held.
class ReadAheadTest : public RemoteGroupTest {};

TEST_F(ReadAheadTest, TheNextContractsDetailsComeInTheSameRequestAndAreUsedOnce) {
    ASSERT_GE(employees_.RecordCount(), 3);
    employees_.First();
    SetContract();
    const std::vector<remote::FetchRequest> second = RequestsOf(1), third = RequestsOf(2);
    std::vector<remote::FetchRequest> ahead = second;
    ahead.insert(ahead.end(), third.begin(), third.end());
    EXPECT_EQ(Count([&] { remote::RemoteDataSet::OpenGroup(group(), ahead); }), std::make_pair(1, 12));
    EXPECT_EQ(connection_.ReadAheadHeld(), 8u);
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        employees_.SetRecNo(row + 1);
        SetContract();
        // Answered from what was read ahead: nothing sent, the rows of a fetch of its own.
        EXPECT_EQ(Count([&] { remote::RemoteDataSet::OpenGroup(group()); }), std::make_pair(0, 0));
        for (auto& ds : details_)
            EXPECT_EQ(ds->XMLData(), connection_.Fetch(ds->MakeRequest()).packet.toXml())
                << ds->ProviderName.toStdString();
    }
    EXPECT_EQ(connection_.ReadAheadHeld(), 0u);
    // Used once: the same contract again, forgotten by its datasets, goes to the server.
    for (auto& ds : details_)
        ds->ForgetFetch();
    EXPECT_EQ(Count([&] { remote::RemoteDataSet::OpenGroup(group()); }), std::make_pair(1, 4));
}

TEST_F(ReadAheadTest, ACallANewSessionAndTheBoundDropWhatIsHeld) {
    ASSERT_GE(employees_.RecordCount(), 2);
    employees_.First();
    SetContract();
    const std::vector<remote::FetchRequest> second = RequestsOf(1);
    const auto readAhead = [&] {
        for (auto& ds : details_)
            ds->ForgetFetch();
        remote::RemoteDataSet::OpenGroup(group(), second);
        ASSERT_EQ(connection_.ReadAheadHeld(), 4u);
    };
    const std::function<void()> drops[] = {
        [&] {
            std::vector<rtl::Variant> args{rtl::Variant()};
            connection_.AppServer().call("BuscarFechaServidor", args);
        },
        [&] {
            connection_.Close();
            connection_.Open();
        },
    };
    for (const auto& drop : drops) {
        employees_.First();
        SetContract();
        readAhead();
        drop();
        EXPECT_EQ(connection_.ReadAheadHeld(), 0u);
        employees_.SetRecNo(2);
        SetContract();
        EXPECT_EQ(Count([&] { remote::RemoteDataSet::OpenGroup(group()); }), std::make_pair(1, 4));
    }
    // More than one request takes: what does not fit is not sent, and never more than the bound.
    std::vector<remote::FetchRequest> many;
    for (int i = 0; i < 20; ++i)
        for (const remote::FetchRequest& r : second) {
            many.push_back(r);
            many.back().params.ParamByName("PCOD_EMPL").SetAsFloat(1000.0 + i);
        }
    employees_.First();
    SetContract();
    for (auto& ds : details_)
        ds->ForgetFetch();
    remote::RemoteDataSet::OpenGroup(group(), many);
    EXPECT_LE(connection_.ReadAheadHeld(), remote::Connection::kMaxReadAhead);
    EXPECT_EQ(connection_.ReadAheadHeld(), std::min<std::size_t>(many.size(), remote::kMaxFetchCalls - 4));
}

} // namespace
