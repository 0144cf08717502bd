// LocalTransport: calls go straight to the shared in-process server object of the target.
#include "platform/remote/localtransport.h"

#include "platform/remote/remoteerror.h"

#include <map>
#include <mutex>

namespace remote {

namespace {

// Hands calls to a server object living in this process. Construction looks up the trimmed target
// in a process-wide registry under its mutex and asks the registered factory for an object when
// none is alive; the calls after that forward to it without taking the lock. The registry keeps
// weak pointers, so it does not prolong a server's life: the transports' shared pointers do. A
// factory must be registered before the first LocalTransport is constructed.
struct Registry {
    std::mutex mutex;
    InProcessFactory factory;
    std::map<QString, std::weak_ptr<Transport>> servers; // one object per target while in use
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

// A second registration replaces the factory, while objects already in use stay listed and shared.
void registerInProcessServer(InProcessFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.factory = std::move(factory);
}

LocalTransport::LocalTransport(const QString& target) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.factory)
        throw ERemoteError(
            Status::Unavailable,
            QStringLiteral("El servidor de aplicaciones local no está disponible en este programa"));
    const QString key = target.trimmed();
    if (key.isEmpty())
        throw ERemoteError(Status::BadRequest,
                           QStringLiteral("Falta la base de datos del servidor de aplicaciones local"));
    // A new key gets an empty entry here, so lock() gives null for it as for an expired one.
    server_ = r.servers[key].lock();
    if (!server_) {
        // Runs with the registry mutex held: the factory must not construct a LocalTransport or
        // register another factory, since the mutex is not recursive.
        server_ = r.factory(key);
        r.servers[key] = server_;
    }
}

LocalTransport::~LocalTransport() = default;

LoginResult LocalTransport::login(const QString& user, const QString& password) {
    return server_->login(user, password);
}

void LocalTransport::logout(const QString& token) {
    server_->logout(token);
}

FetchResult LocalTransport::fetch(const QString& token, const FetchRequest& request) {
    return server_->fetch(token, request);
}

std::vector<FetchOutcome> LocalTransport::fetchMany(const QString& token,
                                                    const std::vector<FetchRequest>& requests) {
    return server_->fetchMany(token, requests);
}

CallResult LocalTransport::call(const QString& token, const CallRequest& request) {
    return server_->call(token, request);
}

} // namespace remote
