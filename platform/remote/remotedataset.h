// RemoteDataSet: a client dataset filled through a named provider of the application server.
#pragma once

#include "platform/data/clientdataset.h"
#include "platform/remote/connection.h"
#include "platform/rtl/export.h"

#include <optional>
#include <string>
#include <vector>

namespace remote {

class CZ_EXPORT RemoteDataSet : public data::TClientDataSet {
public:
    explicit RemoteDataSet(rtl::TComponent* owner = nullptr);
    ~RemoteDataSet() override;

    Connection* RemoteServer = nullptr;
    QString ProviderName;
    QString CommandText; // sent as the provider's statement when not empty
    int Company = 0;
    bool SAuditFields = false;
    // The parameters travel by name with their data types: Params() of the dataset.

    // The request Open sends.
    FetchRequest MakeRequest() const;

    // Opens on the current request. A dataset still open on the rows of an identical fetch (the
    // same connection and session, and a request that reads the same on the wire) keeps them
    // unchanged and goes to its first record instead. Unposted edits and a change log count as
    // changes. Answers whether it fetched.
    bool OpenIfChanged();
    // OpenIfChanged for each dataset, in order, with the fetches of those that must fetch sent in one
    // request per connection (kMaxFetchCalls at most each). A dataset whose call failed stays closed;
    // the others open all the same, and then the first failure is raised. Answers how many fetched.
    // `ahead`: calls a later OpenGroup will make (the next rows' details), sent along when a request
    // goes to the first dataset's connection and held there until used (Connection::FetchMany).
    static int OpenGroup(const std::vector<RemoteDataSet*>& datasets,
                         const std::vector<FetchRequest>& ahead = {});
    // The rows in hand no longer stand for the server's: the next OpenIfChanged fetches.
    void ForgetFetch() { fetched_.reset(); }
    // Whether OpenIfChanged would keep the rows in hand.
    bool FetchCurrent() const;

protected:
    // With a provider and a connection, Open fetches and loads the packet; otherwise the dataset
    // opens as an in-memory client dataset.
    void InternalOpen() override;
    void InternalClose() override;
    // Brings the request's own properties up to date just before it is made for sending (Open and
    // OpenGroup call it); a derived dataset that keeps its statement elsewhere copies it here.
    virtual void SyncRequest() {}

private:
    // What the rows in hand were fetched with; empty when closed or forgotten.
    struct Fetched {
        const Connection* server = nullptr;
        int session = 0;
        std::string request;
    };
    std::optional<Fetched> fetched_;
    // OpenGroup's answer for this dataset, taken by the next InternalOpen.
    struct Pending {
        FetchOutcome outcome;
        std::string request;
    };
    std::optional<Pending> pending_;
};

} // namespace remote
