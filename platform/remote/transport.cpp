// The transport factory and the registry of the in-process server.
#include "platform/remote/transport.h"

#include "platform/remote/httptransport.h"
#include "platform/remote/localtransport.h"
#include "platform/remote/remoteerror.h"

namespace remote {

// Chooses the transport for a protocol name, works out the HTTP waits and supplies the one-by-one
// form of a grouped fetch. In that form the refusal of a single call becomes a FetchOutcome, which
// take() later turns back into the exception. A wait comes from the options when positive, else
// from an environment variable, else from the default.
Transport::~Transport() = default;

// Moves the packet out, so a successful outcome can be taken only once.
FetchResult FetchOutcome::take() {
    if (!ok)
        throw ERemoteError(status, error);
    return std::move(result);
}

// The limit is checked before the first fetch, so a request that is too long runs none of its
// calls. Exceptions other than ERemoteError also end the whole request.
std::vector<FetchOutcome> Transport::fetchMany(const QString& token,
                                               const std::vector<FetchRequest>& requests) {
    if (requests.size() > std::size_t(kMaxFetchCalls))
        throw ERemoteError(
            Status::BadRequest,
            QStringLiteral("Solicitud inválida: más de %1 consultas en una solicitud").arg(kMaxFetchCalls));
    std::vector<FetchOutcome> out;
    out.reserve(requests.size());
    for (const FetchRequest& r : requests) {
        FetchOutcome o;
        try {
            o.result = fetch(token, r);
            o.ok = true;
        } catch (const ERemoteError& e) {
            // Without a session no call of the request can be answered.
            if (e.status() == Status::Unauthorized)
                throw;
            o.status = e.status();
            o.error = e.Message();
        }
        out.push_back(std::move(o));
    }
    return out;
}

namespace {

// Turns seconds into whole milliseconds: "2.5" gives 2500, and "0.0001" rounds to 0 and is raised
// to 1. A blank variable counts as unset.
int fromEnvironment(const char* variable, int fallbackMs) {
    const QString text = qEnvironmentVariable(variable).trimmed();
    if (text.isEmpty())
        return fallbackMs;
    bool ok = false;
    const double seconds = text.toDouble(&ok); // C locale: a point before the decimals
    constexpr double kMaxSeconds = 86400;
    // Written as !(seconds > 0) so that NaN is refused too. The upper limit keeps the product at
    // 86400000, within an int.
    if (!ok || !(seconds > 0) || seconds > kMaxSeconds)
        throw ERemoteError(
            Status::BadRequest,
            QStringLiteral("Valor inválido de %1: \"%2\" (se esperan segundos mayores que cero y "
                           "hasta %3, con punto decimal si hace falta, por ejemplo 2.5)")
                .arg(QLatin1String(variable), text)
                .arg(kMaxSeconds));
    return qMax(1, qRound(seconds * 1000));
}

} // namespace

int connectTimeoutMs(const TransportOptions& options) {
    return options.connectTimeoutMs > 0 ? options.connectTimeoutMs
                                        : fromEnvironment(kConnectTimeoutVariable, kDefaultConnectTimeoutMs);
}

int requestTimeoutMs(const TransportOptions& options) {
    return options.readTimeoutMs > 0 ? options.readTimeoutMs
                                     : fromEnvironment(kRequestTimeoutVariable, kDefaultRequestTimeoutMs);
}

std::unique_ptr<Transport> makeTransport(const QString& protocol, const QString& server,
                                         const TransportOptions& options) {
    // Spaces and case do not matter here: " HTTPS " selects HttpTransport with its second argument
    // true.
    const QString p = protocol.trimmed().toLower();
    if (p == QLatin1String("local"))
        return std::make_unique<LocalTransport>(server);
    if (p == QLatin1String("http") || p == QLatin1String("https"))
        return std::make_unique<HttpTransport>(server, p == QLatin1String("https"), options);
    throw ERemoteError(
        Status::BadRequest,
        QStringLiteral("Protocolo de conexión desconocido: %1 (use local, http o https)").arg(protocol));
}

} // namespace remote
