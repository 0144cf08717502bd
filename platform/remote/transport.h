// The transport of the remote data layer: login, logout, provider fetch and late-bound calls.
#pragma once

#include "platform/data/datapacket.h"
#include "platform/data/params.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace remote {

// The name clients use for the application server object.
inline constexpr const char* kServerName = "VZetlina.VZetlinaDmr";

struct CZ_EXPORT LoginResult {
    QString token;     // bearer token of the session (hex); only its hash is kept by the server
    int sessionId = 0; // unique per database, kept by the host as gInSessionID
    QString user;      // the user code as the user master spells it
};

// One fetch through a named provider.
struct CZ_EXPORT FetchRequest {
    QString providerName;
    data::TParams params;
    int company = 0;
    bool auditFields = false;
    QString commandText; // empty: the provider's own statement
};

struct CZ_EXPORT FetchResult {
    data::DataPacket packet;
};

// The answer to one call of a request that carries several: its packet, or the refusal it would
// have raised alone.
struct CZ_EXPORT FetchOutcome {
    bool ok = false;
    FetchResult result;               // when ok
    Status status = Status::Internal; // when not ok
    QString error;                    // when not ok: the message, as a single fetch raises it

    // The result, or the refusal raised as ERemoteError.
    FetchResult take();
};

// The most calls one request may carry.
inline constexpr int kMaxFetchCalls = 64;

// A late-bound method call: arguments are variants, all of them may come back changed.
struct CZ_EXPORT CallRequest {
    QString method;
    std::vector<rtl::Variant> args;
};

struct CZ_EXPORT CallResult {
    rtl::Variant result;
    std::vector<rtl::Variant> args; // the arguments as the method left them
};

// Errors are raised as ERemoteError (remoteerror.h). Implementations are used from one thread
// at a time unless they say otherwise.
class CZ_EXPORT Transport {
public:
    virtual ~Transport();
    virtual LoginResult login(const QString& user, const QString& password) = 0;
    virtual void logout(const QString& token) = 0;
    virtual FetchResult fetch(const QString& token, const FetchRequest& request) = 0;
    // Several fetches in one request, answered in order, each checked as a single fetch is. A
    // refusal of the whole request (no valid session, more than kMaxFetchCalls calls, the server out
    // of reach) is raised; a refusal of one call is its outcome. This one fetches one by one.
    virtual std::vector<FetchOutcome> fetchMany(const QString& token,
                                                const std::vector<FetchRequest>& requests);
    virtual CallResult call(const QString& token, const CallRequest& request) = 0;
};

// The waits of the HTTP transport. Connecting waits 10 s. A request waits 60 s for the server's
// answer (each wait for its next bytes): four times the server's 15 s limit of a statement, so that
// the server gives up on a request before the client does.
inline constexpr int kDefaultConnectTimeoutMs = 10000;
inline constexpr int kDefaultRequestTimeoutMs = 60000;
inline constexpr const char* kConnectTimeoutVariable = "CZETLINA_CONNECT_TIMEOUT";
inline constexpr const char* kRequestTimeoutVariable = "CZETLINA_REQUEST_TIMEOUT";

struct CZ_EXPORT TransportOptions {
    // Milliseconds; 0 takes the environment variable (seconds, decimals allowed) or the default.
    int connectTimeoutMs = 0;
    int readTimeoutMs = 0; // the request timeout
    QString caFile;        // https: certificate authorities to trust (PEM); empty: the system's
};

// The waits in effect for the options: the option, else its environment variable, else the default.
// Raises ERemoteError (in Spanish) for a variable that is not a number of seconds above zero.
CZ_EXPORT int connectTimeoutMs(const TransportOptions& options);
CZ_EXPORT int requestTimeoutMs(const TransportOptions& options);

// Makes the transport of a protocol: "local" (the server object in this process on the database
// `server` names), "http" or "https" (the daemon at `server`, "host[:port]").
// Raises ERemoteError for an unknown protocol.
CZ_EXPORT std::unique_ptr<Transport> makeTransport(const QString& protocol, const QString& server,
                                                   const TransportOptions& options = {});

// The in-process server: the server library registers how to make its object for a database
// target. The object is shared by every local connection to the same target.
using InProcessFactory = std::function<std::shared_ptr<Transport>(const QString& target)>;
CZ_EXPORT void registerInProcessServer(InProcessFactory factory);

} // namespace remote
