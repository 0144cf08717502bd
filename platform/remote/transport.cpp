// The transport factory and the registry of the in-process server.
#include "platform/remote/transport.h"

#include "platform/remote/httptransport.h"
#include "platform/remote/localtransport.h"
#include "platform/remote/remoteerror.h"

namespace remote {

Transport::~Transport() = default;

std::unique_ptr<Transport> makeTransport(const QString& protocol, const QString& server,
                                         const TransportOptions& options) {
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
