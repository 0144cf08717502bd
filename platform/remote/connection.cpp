// remote::Connection: opens a transport from the protocol, keeps the session token.
#include "platform/remote/connection.h"

#include "platform/remote/remoteerror.h"
#include "platform/remote/wire.h"

#include <algorithm>
#include <mutex>

namespace remote {

// Keeps one login session with the application server and sends fetches and late-bound calls
// through it. Requests pass CheckOpen, which opens the connection on first use, then go to the
// transport with the session token. FetchMany also keeps answers read ahead in held_, with their
// arrival order in heldOrder_; the two must change together. Call, an Open that really opens, and
// Close empty both.
rtl::Variant ServerObject::call(const QString& name, std::vector<rtl::Variant>& args) {
    CallResult r = connection_.Call(CallRequest{name, args});
    // By-reference arguments: every argument the server returned replaces the caller's.
    for (std::size_t i = 0; i < args.size() && i < r.args.size(); ++i)
        args[i] = std::move(r.args[i]);
    return r.result;
}

namespace {

struct AdoptedStore {
    std::mutex mutex;
    AdoptedSession session;
};
// Built on first use, which the language makes thread-safe, and shared by the connections of the
// process; hold its mutex while touching the session.
AdoptedStore& adoptedStore() {
    static AdoptedStore store;
    return store;
}

} // namespace

void Connection::AdoptSession(const AdoptedSession& session) {
    AdoptedStore& store = adoptedStore();
    std::lock_guard lock(store.mutex);
    store.session = session;
}

Connection::Connection(rtl::TComponent* owner) : rtl::TComponent(owner) {}

Connection::~Connection() {
    Close();
}

void Connection::Open() {
    if (Connected())
        return;
    DropReadAhead();
    // The transport stays in a local until login has returned: if login throws, transport_ and
    // token_ are untouched and the connection still counts as closed.
    std::unique_ptr<Transport> t = makeTransport(Protocol, Server, Options);
    {
        AdoptedStore& store = adoptedStore();
        std::lock_guard lock(store.mutex);
        const AdoptedSession& a = store.session;
        // Protocol, server and user must match exactly, while the password is not compared. On a
        // match no login request is sent.
        if (!a.token.isEmpty() && a.protocol == Protocol && a.server == Server && a.user == User) {
            transport_ = std::move(t);
            token_ = a.token;
            sessionId_ = a.sessionId;
            userCode_ = a.userCode;
            adopted_ = true;
            return;
        }
    }
    LoginResult r = t->login(User, Password);
    transport_ = std::move(t);
    token_ = r.token;
    sessionId_ = r.sessionId;
    userCode_ = r.user;
}

void Connection::Close() {
    DropReadAhead();
    if (transport_ && !token_.isEmpty() && !adopted_) {
        try {
            transport_->logout(token_);
        } catch (const std::exception&) {
            // The session expires on the server by itself.
        }
    }
    transport_.reset();
    // Connected() looks at the token alone, so clearing it is what lets the next Open log in
    // again.
    token_.clear();
    adopted_ = false;
    sessionId_ = 0;
    userCode_.clear();
}

Transport& Connection::CheckOpen() {
    Open();
    return *transport_;
}

FetchResult Connection::Fetch(const FetchRequest& request) {
    return CheckOpen().fetch(token_, request);
}

std::vector<FetchOutcome> Connection::FetchMany(const std::vector<FetchRequest>& requests,
                                                const std::vector<FetchRequest>& ahead) {
    // Must come before the lookup in held_: opening drops what was read ahead, so answers from
    // before a login are not served.
    Transport& t = CheckOpen();
    std::vector<FetchOutcome> out(requests.size());
    std::vector<FetchRequest> send;
    std::vector<std::size_t> own; // the index in `requests` of each of the first sent
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        std::string key = wire::encodeFetchRequest(requests[i]);
        if (auto it = held_.find(key); it != held_.end()) {
            out[i] = std::move(it->second);
            held_.erase(it);
            heldOrder_.erase(std::find(heldOrder_.begin(), heldOrder_.end(), key));
            continue;
        }
        send.push_back(requests[i]);
        own.push_back(i);
        keys.push_back(std::move(key));
    }
    if (send.empty())
        return out;
    // Marks where the caller's own requests end in `send`. With three requests and the second one
    // held, own is {0, 2} and first is 2: got[0] goes to out[0], got[1] to out[2], and got[2]
    // onward are read-ahead answers.
    const std::size_t first = send.size();
    for (const FetchRequest& a : ahead) {
        if (send.size() >= static_cast<std::size_t>(kMaxFetchCalls) || send.size() - first >= kMaxReadAhead)
            break;
        std::string key = wire::encodeFetchRequest(a);
        // Skipping keys already held or already being sent keeps one heldOrder_ entry per held_
        // entry, which the eviction below relies on.
        if (held_.count(key) != 0 || std::find(keys.begin(), keys.end(), key) != keys.end())
            continue;
        send.push_back(a);
        keys.push_back(std::move(key));
    }
    std::vector<FetchOutcome> got = t.fetchMany(token_, send);
    for (std::size_t i = 0; i < first; ++i)
        out[own[i]] = std::move(got[i]);
    for (std::size_t i = first; i < got.size(); ++i) {
        // A refusal is not kept: the call raises it again on its own.
        if (!got[i].ok)
            continue;
        // With 64 answers held, storing one more first drops the front, the oldest.
        while (heldOrder_.size() >= kMaxReadAhead) {
            held_.erase(heldOrder_.front());
            heldOrder_.pop_front();
        }
        held_.emplace(keys[i], std::move(got[i]));
        heldOrder_.push_back(std::move(keys[i]));
    }
    return out;
}

void Connection::DropReadAhead() {
    held_.clear();
    heldOrder_.clear();
}

CallResult Connection::Call(const CallRequest& request) {
    // A call may write: what was read ahead may no longer be what the server holds.
    DropReadAhead();
    return CheckOpen().call(token_, request);
}

} // namespace remote
