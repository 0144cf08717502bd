// remote::Connection: opens a transport from the protocol, keeps the session token.
#include "platform/remote/connection.h"

#include "platform/remote/remoteerror.h"

namespace remote {

rtl::Variant ServerObject::call(const QString& name, std::vector<rtl::Variant>& args) {
    CallResult r = connection_.Call(CallRequest{name, args});
    // By-reference arguments: every argument the server returned replaces the caller's.
    for (std::size_t i = 0; i < args.size() && i < r.args.size(); ++i)
        args[i] = std::move(r.args[i]);
    return r.result;
}

Connection::Connection(rtl::TComponent* owner) : rtl::TComponent(owner) {}

Connection::~Connection() {
    Close();
}

void Connection::Open() {
    if (Connected())
        return;
    std::unique_ptr<Transport> t = makeTransport(Protocol, Server, Options);
    LoginResult r = t->login(User, Password);
    transport_ = std::move(t);
    token_ = r.token;
    sessionId_ = r.sessionId;
    userCode_ = r.user;
}

void Connection::Close() {
    if (transport_ && !token_.isEmpty()) {
        try {
            transport_->logout(token_);
        } catch (const std::exception&) {
            // The session expires on the server by itself.
        }
    }
    transport_.reset();
    token_.clear();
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

CallResult Connection::Call(const CallRequest& request) {
    return CheckOpen().call(token_, request);
}

} // namespace remote
