// RemoteDataSet: fetches in InternalOpen and loads the answer's data packet.
#include "platform/remote/remotedataset.h"

#include "platform/remote/wire.h"
#include "platform/rtl/exceptions.h"

#include <algorithm>
#include <exception>

namespace remote {

// Fills a client dataset from a remote provider and remembers what its rows were fetched with. An
// open takes its packet either from an answer OpenGroup left in pending_ or from a fetch of its
// own, then records connection, session and encoded request in fetched_. FetchCurrent compares
// that record with the present state, which lets OpenIfChanged skip a fetch. OpenGroup first
// collects the answers in batches and then opens the datasets one by one through the same
// InternalOpen.
RemoteDataSet::RemoteDataSet(rtl::TComponent* owner) : data::TClientDataSet(owner) {}

RemoteDataSet::~RemoteDataSet() = default;

FetchRequest RemoteDataSet::MakeRequest() const {
    FetchRequest r;
    r.providerName = ProviderName;
    r.params = Params();
    r.company = Company;
    r.auditFields = SAuditFields;
    r.commandText = CommandText;
    return r;
}

void RemoteDataSet::InternalOpen() {
    // This path records no fetch, so OpenIfChanged on such a dataset closes and opens it again
    // each time.
    if (ProviderName.isEmpty()) {
        data::TClientDataSet::InternalOpen();
        return;
    }
    if (!RemoteServer)
        throw rtl::EDatabaseError(QStringLiteral("%1: falta la conexión remota (RemoteServer)").arg(Name));
    fetched_.reset();
    std::string encoded;
    data::DataPacket packet;
    if (pending_) {
        // Moved out and cleared before take(), which raises for a refused call: the answer is used
        // once, even when it is a refusal.
        Pending p = std::move(*pending_);
        pending_.reset();
        packet = p.outcome.take().packet;
        encoded = std::move(p.request);
    } else {
        // Must come before MakeRequest, which reads the properties this call may update.
        SyncRequest();
        const FetchRequest request = MakeRequest();
        packet = RemoteServer->Fetch(request).packet;
        encoded = wire::encodeFetchRequest(request);
    }
    FieldDefs() = packet.fields;
    PacketProperties() = std::move(packet.properties);
    for (auto& row : packet.rows)
        AddRecord(std::move(row.values), row.status, std::move(row.original));
    // Set last, so that a failure while fetching or loading leaves no record that would make the
    // rows look current.
    fetched_ = Fetched{RemoteServer, RemoteServer->SessionID(), std::move(encoded)};
}

void RemoteDataSet::InternalClose() {
    fetched_.reset();
    pending_.reset();
    data::TClientDataSet::InternalClose();
}

// Compares the encoded text of the request, so a change in a parameter's value, type or position
// counts, as does one in the statement or company.
bool RemoteDataSet::FetchCurrent() const {
    // The session counts: a connection logged in again may stand for another user or database.
    return fetched_ && Active() && State() == data::dsBrowse && ChangeCount() == 0 &&
           fetched_->server == RemoteServer && RemoteServer && RemoteServer->Connected() &&
           fetched_->session == RemoteServer->SessionID() &&
           fetched_->request == wire::encodeFetchRequest(MakeRequest());
}

bool RemoteDataSet::OpenIfChanged() {
    if (FetchCurrent()) {
        First();
        return false;
    }
    Close();
    Open();
    return true;
}

} // namespace remote

namespace remote {

int RemoteDataSet::OpenGroup(const std::vector<RemoteDataSet*>& datasets,
                             const std::vector<FetchRequest>& ahead) {
    // The datasets that must fetch, by connection, in order.
    struct Call {
        RemoteDataSet* dataset;
        FetchRequest request;
    };
    // A vector searched linearly keeps the connections in the order of their first dataset, which
    // decides where `ahead` goes.
    std::vector<std::pair<Connection*, std::vector<Call>>> byServer;
    for (RemoteDataSet* ds : datasets) {
        if (!ds || ds->FetchCurrent())
            continue;
        if (ds->ProviderName.isEmpty() || !ds->RemoteServer)
            continue; // opened alone below: Open says what it lacks
        auto it = std::find_if(byServer.begin(), byServer.end(),
                               [ds](const auto& e) { return e.first == ds->RemoteServer; });
        if (it == byServer.end())
            it = byServer.insert(byServer.end(), {ds->RemoteServer, {}});
        ds->SyncRequest();
        it->second.push_back({ds, ds->MakeRequest()});
    }
    try {
        for (auto& [server, calls] : byServer) {
            // Cuts a connection's calls into batches: with a limit of 64, 150 calls go as 0-63,
            // 64-127 and 128-149.
            for (std::size_t from = 0; from < calls.size(); from += kMaxFetchCalls) {
                const std::size_t to = std::min(calls.size(), from + std::size_t(kMaxFetchCalls));
                std::vector<FetchRequest> requests;
                requests.reserve(to - from);
                for (std::size_t i = from; i < to; ++i)
                    requests.push_back(calls[i].request);
                // True for one batch only, so the calls made ahead are sent once.
                const bool first = server == byServer.front().first && from == 0;
                std::vector<FetchOutcome> outcomes =
                    server->FetchMany(requests, first ? ahead : std::vector<FetchRequest>{});
                // Outcomes count from the start of the batch, hence i - from. The encoded request
                // is stored with each, to become the dataset's fetched_ record.
                for (std::size_t i = from; i < to; ++i)
                    calls[i].dataset->pending_ =
                        Pending{std::move(outcomes[i - from]), wire::encodeFetchRequest(calls[i].request)};
            }
        }
    } catch (...) {
        // As a failed Open leaves its dataset: none of them stays on rows of another request.
        for (auto& [server, calls] : byServer)
            for (Call& c : calls)
                c.dataset->Close();
        throw;
    }
    // Opened in the caller's order, so that their events run as OpenIfChanged one by one runs them.
    int fetched = 0;
    // Keeps the first failure while the rest still open; it is raised after the loop.
    std::exception_ptr first;
    for (RemoteDataSet* ds : datasets) {
        if (!ds)
            continue;
        try {
            // Covers datasets found current, those lacking a provider or connection, and a second
            // listing of the same dataset, whose answer the first one used up.
            if (!ds->pending_) {
                fetched += ds->OpenIfChanged() ? 1 : 0;
                continue;
            }
            // Held aside across Close, then put back for Open to find.
            Pending p = std::move(*ds->pending_);
            ds->Close(); // drops pending_
            ds->pending_ = std::move(p);
            ds->Open();
            ++fetched;
        } catch (...) {
            // An answer left here would be loaded by some later Open in place of a new fetch.
            ds->pending_.reset();
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    return fetched;
}

} // namespace remote
