// remote::Connection: the session with the application server (login, token, late-bound calls).
#pragma once

#include "platform/remote/transport.h"
#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace remote {

class Connection;

// The application-server object of a connection: methods called by name with variant arguments.
class CZ_EXPORT ServerObject {
public:
    explicit ServerObject(Connection& connection) : connection_(connection) {}
    // Calls the method; the arguments come back as the server left them (by-reference arguments).
    // Connects first when needed. Raises ERemoteError.
    rtl::Variant call(const QString& name, std::vector<rtl::Variant>& args);

private:
    Connection& connection_;
};

// A session another process of the same job logged in and handed over (never its password). Every
// connection of this process to that protocol, server and user then uses it instead of logging in,
// and leaves the logout to the process that owns it.
struct AdoptedSession {
    QString protocol;
    QString server;
    QString user;
    QString token;
    int sessionId = 0;
    QString userCode;
};

class CZ_EXPORT Connection : public rtl::TComponent {
public:
    // For the rest of the process; an empty token forgets the session.
    static void AdoptSession(const AdoptedSession& session);

    explicit Connection(rtl::TComponent* owner);
    ~Connection() override; // logs out when connected (errors ignored)

    QString Protocol; // "local", "http" or "https"
    QString Server;   // local: the database target; http(s): "host[:port]"
    QString User;
    QString Password; // kept only to log in; never logged or shown
    QString ServerGUID;
    QString ServerName = QString::fromLatin1(kServerName);
    TransportOptions Options;

    // Logs in (a new transport every time); raises ERemoteError. Open on an open connection does
    // nothing.
    void Open();
    // Logs out and drops the token; a failing logout is ignored.
    void Close();
    bool Connected() const { return !token_.isEmpty(); }
    void SetConnected(bool value) { value ? Open() : Close(); }

    int SessionID() const { return sessionId_; }          // 0 while closed
    const QString& UserCode() const { return userCode_; } // the user as the server spells it
    const QString& Token() const { return token_; }

    ServerObject& AppServer() { return appServer_; }
    FetchResult Fetch(const FetchRequest& request); // connects first when needed
    // Several fetches in one request (Transport::fetchMany); connects first when needed. A request
    // read ahead earlier (the same on the wire) is answered from that reading, once. When a request
    // goes to the server, the calls of `ahead` not held yet ride along (up to kMaxFetchCalls in all)
    // and their answers are held for a later FetchMany: at most kMaxReadAhead of them, the oldest
    // dropped first, and all of them by any other call, a login and a logout.
    std::vector<FetchOutcome> FetchMany(const std::vector<FetchRequest>& requests,
                                        const std::vector<FetchRequest>& ahead = {});
    static constexpr std::size_t kMaxReadAhead = 64;
    // The answers read ahead and not used yet; DropReadAhead forgets them.
    std::size_t ReadAheadHeld() const { return heldOrder_.size(); }
    void DropReadAhead();

private:
    friend class ServerObject;
    CallResult Call(const CallRequest& request);
    Transport& CheckOpen();

    std::unique_ptr<Transport> transport_;
    QString token_;
    int sessionId_ = 0;
    QString userCode_;
    bool adopted_ = false; // the session is another process's: no logout here
    ServerObject appServer_{*this};
    // Answers read ahead, by their encoded request, and the order they came in.
    std::unordered_map<std::string, FetchOutcome> held_;
    std::deque<std::string> heldOrder_;
};

} // namespace remote
