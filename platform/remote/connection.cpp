// remote::Connection: opens a transport from the protocol, keeps the session token.
#include "platform/remote/connection.h"

#include "platform/remote/remoteerror.h"

#include <mutex>

namespace remote {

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
    std::unique_ptr<Transport> t = makeTransport(Protocol, Server, Options);
    {
        AdoptedStore& store = adoptedStore();
        std::lock_guard lock(store.mutex);
        const AdoptedSession& a = store.session;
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
    if (transport_ && !token_.isEmpty() && !adopted_) {
        try {
            transport_->logout(token_);
        } catch (const std::exception&) {
            // The session expires on the server by itself.
        }
    }
    transport_.reset();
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

std::vector<FetchOutcome> Connection::FetchMany(const std::vector<FetchRequest>& requests) {
    return CheckOpen().fetchMany(token_, requests);
}

CallResult Connection::Call(const CallRequest& request) {
    return CheckOpen().call(token_, request);
}

} // namespace remote
