// HttpTransport: POSTs JSON to the daemon and turns every failure into a Spanish ERemoteError.
#include "platform/remote/httptransport.h"

#include "platform/remote/remoteerror.h"
#include "platform/remote/wire.h"

#include <QElapsedTimer>
#include <csignal>
#include <httplib.h>
#include <pthread.h>

namespace remote {

// Sends each remote operation as a JSON POST over one kept-alive HTTP client. The operations
// encode their request with the wire functions, pass it to post, and decode the body it returns;
// post is where transport errors and HTTP statuses become ERemoteError. The constructor parses the
// address and sets up the client, and setTimeouts can change the waits later. One mutex serialises
// requests and timeout changes, so a slow request holds up the others on the same transport.
struct HttpTransport::Client {
    std::unique_ptr<httplib::Client> http;
};

namespace {

// Used for answers other than 200. A status not listed, such as 500 or 302, becomes Internal.
Status statusOf(int http) {
    switch (http) {
    case 400:
        return Status::BadRequest;
    case 401:
        return Status::Unauthorized;
    case 403:
        return Status::Forbidden;
    case 404:
        return Status::NotFound;
    case 413:
        return Status::TooLarge;
    default:
        return Status::Internal;
    }
}

QString reasonOf(httplib::Error e) {
    switch (e) {
    case httplib::Error::Connection:
        return QStringLiteral("no se pudo conectar");
    case httplib::Error::ConnectionTimeout:
        return QStringLiteral("tiempo de conexión agotado");
    case httplib::Error::Read:
        return QStringLiteral("tiempo de espera de la respuesta agotado o conexión cerrada");
    case httplib::Error::Write:
        return QStringLiteral("no se pudo enviar la solicitud");
    case httplib::Error::SSLConnection:
        return QStringLiteral("falló la conexión segura");
    case httplib::Error::SSLServerVerification:
        return QStringLiteral("el certificado del servidor no es de confianza");
    case httplib::Error::SSLLoadingCerts:
        return QStringLiteral("no se pudieron cargar los certificados");
    default:
        return QString::fromStdString(httplib::to_string(e));
    }
}

// Milliseconds as seconds for a message: "10", "0.3".
QString seconds(int ms) {
    return QString::number(ms / 1000.0, 'g', 6);
}

// A peer that closes the connection while a request is written raises SIGPIPE, whose default
// ends the process: the signal is held back on this thread during a request and discarded.
class NoSigPipe {
public:
    NoSigPipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Remembers whether a SIGPIPE was already waiting, blocked by the caller, so that the
        // destructor leaves that one alone and discards just a signal raised during the request.
        hadPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoSigPipe() {
        if (!hadPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                // Takes the pending signal with a zero wait, so it returns at once. This has to
                // happen before the old mask is restored: unblocking with the signal still pending
                // would deliver it.
                sigtimedwait(&pipe_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigPipe(const NoSigPipe&) = delete;
    NoSigPipe& operator=(const NoSigPipe&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool hadPending_ = false;
};

} // namespace

HttpTransport::HttpTransport(const QString& server, bool tls, const TransportOptions& options)
    : tls_(tls), options_(options), client_(std::make_unique<Client>()) {
    QString s = server.trimmed();
    if (s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        s = s.mid(8);
        tls_ = true;
    } else if (s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        s = s.mid(7);
    }
    while (s.endsWith('/'))
        s.chop(1);
    // Searched after the scheme is removed, or the colon of "https:" would be taken for the port
    // separator. Without a colon, port_ keeps its initial 8211.
    const qsizetype colon = s.lastIndexOf(':');
    host_ = colon < 0 ? s : s.left(colon);
    if (colon >= 0) {
        bool ok = false;
        port_ = s.mid(colon + 1).toInt(&ok);
        // Refuses "srv:", "srv:abc", "srv:0" and "srv:70000" alike; the message quotes the address
        // as the caller gave it.
        if (!ok || port_ <= 0 || port_ > 65535)
            throw ERemoteError(
                Status::BadRequest,
                QStringLiteral("Dirección del servidor de aplicaciones inválida: %1").arg(server));
    }
    if (host_.isEmpty())
        throw ERemoteError(Status::BadRequest,
                           QStringLiteral("Falta la dirección del servidor de aplicaciones"));
    const std::string url =
        (tls_ ? "https://" : "http://") + host_.toStdString() + ":" + std::to_string(port_);
    client_->http = std::make_unique<httplib::Client>(url);
    httplib::Client& c = *client_->http;
    // Needs the client created just above, because it writes the limits into it.
    setTimeouts(options_.connectTimeoutMs, options_.readTimeoutMs);
    c.set_keep_alive(true);
    // The request's headers and body are separate writes: Nagle held the body for a delayed ACK
    // (about 40 ms per request on loopback).
    c.set_tcp_nodelay(true);
    if (tls_) {
        c.enable_server_certificate_verification(true);
        // The option wins over the environment variable. With both empty no path is set, and the
        // library's own default certificates apply.
        const QString ca =
            options_.caFile.isEmpty() ? qEnvironmentVariable("VZETLINA_CA_FILE") : options_.caFile;
        if (!ca.isEmpty())
            c.set_ca_cert_path(ca.toStdString().c_str());
    }
}

// Defined here, where Client is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
HttpTransport::~HttpTransport() = default;

void HttpTransport::setTimeouts(int connectMs, int requestMs) {
    // Works on a copy, so options_ keeps the values given at construction.
    TransportOptions o = options_;
    o.connectTimeoutMs = connectMs;
    o.readTimeoutMs = requestMs;
    // The remote:: prefix is needed: the member functions of the same name would otherwise hide
    // these free functions.
    const int connect = remote::connectTimeoutMs(o);
    const int request = remote::requestTimeoutMs(o);
    // Waits for a request in progress, so its limits do not change under it.
    std::lock_guard lock(mutex_);
    connectTimeoutMs_ = connect;
    requestTimeoutMs_ = request;
    httplib::Client& c = *client_->http;
    c.set_connection_timeout(std::chrono::milliseconds(connect));
    c.set_read_timeout(std::chrono::milliseconds(request));
    c.set_write_timeout(std::chrono::milliseconds(request));
}

std::string HttpTransport::post(const char* path, const std::string& body, const QString& token) {
    std::lock_guard lock(mutex_);
    NoSigPipe noSigPipe;
    httplib::Headers headers;
    if (!token.isEmpty())
        headers.emplace("Authorization", "Bearer " + token.toStdString());
    QElapsedTimer clock;
    // Started after the lock is taken, so time spent queueing behind another request does not
    // count as waiting for the server.
    clock.start();
    httplib::Result res = client_->http->Post(path, headers, body, "application/json");
    const QString where = host_ + ':' + QString::number(port_);
    if (!res) {
        const httplib::Error e = res.error();
        // The library tells a closed connection from a wait that ran out only by the time taken.
        const qint64 waited = clock.elapsed();
        // A plain Connection error counts as a timeout from 90% of the limit on. With a limit of
        // 10000 ms, a failure after 9200 ms names the limit and the variable that changes it,
        // while a refusal after 5 ms falls through to the general message at the end.
        if ((e == httplib::Error::Connection || e == httplib::Error::ConnectionTimeout) &&
            (e == httplib::Error::ConnectionTimeout || waited >= connectTimeoutMs_ * 9 / 10))
            throw ERemoteError(
                Status::Unavailable,
                QStringLiteral("El servidor de aplicaciones no responde (%1: no se pudo conectar en %2 s; "
                               "el plazo se cambia con %3)")
                    .arg(where, seconds(connectTimeoutMs_), QLatin1String(kConnectTimeoutVariable)));
        // The same 90% rule for reading and writing: a connection closed early is reported with
        // its reason, not as a wait that ran out.
        if ((e == httplib::Error::Read || e == httplib::Error::Write) && waited >= requestTimeoutMs_ * 9 / 10)
            throw ERemoteError(
                Status::Unavailable,
                QStringLiteral("El servidor de aplicaciones no responde (%1: sin respuesta en %2 s; el "
                               "plazo se cambia con %3)")
                    .arg(where, seconds(requestTimeoutMs_), QLatin1String(kRequestTimeoutVariable)));
        if (e == httplib::Error::SSLConnection || e == httplib::Error::SSLServerVerification ||
            e == httplib::Error::SSLLoadingCerts)
            throw ERemoteError(
                Status::Unavailable,
                QStringLiteral(
                    "No se pudo establecer la conexión segura con el servidor de aplicaciones (%1: %2)")
                    .arg(where, reasonOf(e)));
        throw ERemoteError(
            Status::Unavailable,
            QStringLiteral("El servidor de aplicaciones no responde (%1)").arg(where + ": " + reasonOf(e)));
    }
    if (res->status != 200) {
        // The server's own message is preferred; the HTTP status is named when the body yields
        // none, as a proxy's error page might.
        QString message = wire::decodeError(res->body);
        if (message.isEmpty())
            message = QStringLiteral("El servidor de aplicaciones respondió con el estado HTTP %1")
                          .arg(res->status);
        throw ERemoteError(statusOf(res->status), message);
    }
    return res->body;
}

LoginResult HttpTransport::login(const QString& user, const QString& password) {
    return wire::decodeLoginResult(post("/v1/login", wire::encodeLoginRequest(user, password), {}));
}

void HttpTransport::logout(const QString& token) {
    // The answer's body is ignored, but a failure still throws; Connection::Close is the caller
    // that swallows it.
    post("/v1/logout", "{}", token);
}

FetchResult HttpTransport::fetch(const QString& token, const FetchRequest& request) {
    return wire::decodeFetchResult(post("/v1/fetch", wire::encodeFetchRequest(request), token));
}

std::vector<FetchOutcome> HttpTransport::fetchMany(const QString& token,
                                                   const std::vector<FetchRequest>& requests) {
    // Nothing to ask, so no request is sent and the token is not checked.
    if (requests.empty())
        return {};
    if (requests.size() > std::size_t(kMaxFetchCalls))
        return Transport::fetchMany(token, requests); // raises the refusal the server would
    return wire::decodeFetchManyResult(post("/v1/fetchmany", wire::encodeFetchManyRequest(requests), token),
                                       requests.size());
}

CallResult HttpTransport::call(const QString& token, const CallRequest& request) {
    return wire::decodeCallResult(post("/v1/call", wire::encodeCallRequest(request), token));
}

} // namespace remote
