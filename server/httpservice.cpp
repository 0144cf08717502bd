// HttpService: routes of the HTTP interface on cpp-httplib, JSON errors and one log line per request.
#include "server/httpservice.h"

#include "platform/remote/remoteerror.h"
#include "platform/remote/wire.h"
#include "platform/rtl/exceptions.h"
#include "server/guardedserver.h"
#include "server/vzetlinadmr.h"

#include <QDateTime>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace vzserver {

namespace {

thread_local std::chrono::steady_clock::time_point gStart;
thread_local bool gStarted = false;
thread_local QString gLogUser;
std::mutex gLogMutex;

void logRequest(const httplib::Request& req, const httplib::Response& res) {
    QString duration = QStringLiteral("-");
    if (gStarted) {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - gStart);
        duration = QString::number(static_cast<double>(us.count()) / 1000.0, 'f', 1) + QStringLiteral("ms");
    }
    // The path only: tokens travel in a header and passwords in the body, neither is written here.
    const QString line =
        QStringLiteral("%1 %2 %3 %4 %5 user=%6\n")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), QString::fromStdString(req.method),
                 QString::fromStdString(req.path).left(200))
            .arg(res.status)
            .arg(duration, gLogUser.isEmpty() ? QStringLiteral("-") : gLogUser);
    const QByteArray text = line.toUtf8();
    std::lock_guard lock(gLogMutex);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fflush(stderr);
    gStarted = false;
}

QString bearer(const httplib::Request& req) {
    const std::string h = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    if (h.size() > prefix.size() && h.compare(0, prefix.size(), prefix) == 0)
        return QString::fromStdString(h.substr(prefix.size())).trimmed();
    return {};
}

void sendError(httplib::Response& res, int status, const QString& message) {
    res.status = status;
    res.set_content(remote::wire::encodeError(message), "application/json");
}

QString defaultMessage(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Solicitud inválida");
    case 404:
        return QStringLiteral("Ruta desconocida");
    case 405:
        return QStringLiteral("Método HTTP no permitido");
    case 413:
        return QStringLiteral("La solicitud excede el tamaño máximo permitido");
    case 414:
        return QStringLiteral("La dirección de la solicitud es demasiado larga");
    default:
        return QStringLiteral("Error HTTP %1").arg(status);
    }
}

} // namespace

struct HttpService::Impl {
    std::unique_ptr<httplib::Server> http;
};

HttpService::HttpService(VZetlinaDmr& server, HttpOptions options)
    : impl_(std::make_unique<Impl>()), options_(std::move(options)) {
    const bool tls = !options_.certFile.isEmpty() || !options_.keyFile.isEmpty();
    if (tls) {
        if (options_.certFile.isEmpty() || options_.keyFile.isEmpty())
            throw rtl::Exception(QStringLiteral("Para HTTPS se necesitan --tls-cert y --tls-key"));
        auto ssl = std::make_unique<httplib::SSLServer>(options_.certFile.toStdString().c_str(),
                                                        options_.keyFile.toStdString().c_str());
        if (!ssl->is_valid())
            throw rtl::Exception(QStringLiteral("No se pudo cargar el certificado o la clave TLS (%1, %2)")
                                     .arg(options_.certFile, options_.keyFile));
        impl_->http = std::move(ssl);
    } else {
        impl_->http = std::make_unique<GuardedServer>();
    }
    httplib::Server& http = *impl_->http;
    // Workers, each with its own database connection: enough that a few slow clients (each held
    // at most the head and body limits of GuardedServer) do not stop the others.
    http.new_task_queue = [] {
        return new httplib::ThreadPool(std::max(32u, 2 * std::thread::hardware_concurrency()));
    };
    // Fewer reconnections under load; an idle connection still ends after the keep-alive timeout.
    http.set_keep_alive_max_count(1000);
    http.set_payload_max_length(remote::wire::kMaxBodyBytes);
    http.set_read_timeout(options_.readTimeoutSeconds, 0);
    http.set_write_timeout(options_.readTimeoutSeconds, 0);
    // Headers and body leave in separate writes: with Nagle every answer waited for a delayed ACK.
    http.set_tcp_nodelay(true);
    http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        gStart = std::chrono::steady_clock::now();
        gStarted = true;
        gLogUser.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_logger(logRequest);
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            sendError(res, res.status, defaultMessage(res.status));
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
            sendError(res, 500, QStringLiteral("Error interno del servidor de aplicaciones"));
        });
    http.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(R"({"status":"ok","server":")") + remote::kServerName + "\"}",
                        "application/json");
    });
    http.Post(R"(/v1/[a-z]+)", [&server](const httplib::Request& req, httplib::Response& res) {
        try {
            const remote::wire::Request r = remote::wire::decodeRequest(req.path, req.body);
            std::string body;
            switch (r.kind) {
            case remote::wire::RequestKind::Login:
                body = remote::wire::encodeLoginResult(server.login(r.user, r.password));
                break;
            case remote::wire::RequestKind::Logout:
                server.logout(bearer(req));
                body = R"({"ok":true})";
                break;
            case remote::wire::RequestKind::Fetch:
                body = remote::wire::encodeFetchResult(server.fetch(bearer(req), r.fetch));
                break;
            case remote::wire::RequestKind::Call:
                body = remote::wire::encodeCallResult(server.call(bearer(req), r.call));
                break;
            }
            gLogUser = VZetlinaDmr::lastUser();
            res.set_content(body, "application/json");
        } catch (const remote::ERemoteError& e) {
            gLogUser = VZetlinaDmr::lastUser();
            sendError(res, e.httpStatus(), e.Message());
        } catch (const rtl::Exception& e) {
            gLogUser = VZetlinaDmr::lastUser();
            sendError(res, 500, e.Message());
        } catch (const std::exception&) {
            sendError(res, 500, QStringLiteral("Error interno del servidor de aplicaciones"));
        }
    });
}

HttpService::~HttpService() = default;

int HttpService::bind() {
    const std::string host = options_.host.toStdString();
    if (options_.port == 0) {
        port_ = impl_->http->bind_to_any_port(host.c_str());
        if (port_ <= 0)
            throw rtl::Exception(QStringLiteral("No se pudo escuchar en %1").arg(options_.host));
    } else {
        if (!impl_->http->bind_to_port(host.c_str(), options_.port))
            throw rtl::Exception(QStringLiteral("No se pudo escuchar en %1:%2 (¿dirección en uso?)")
                                     .arg(options_.host)
                                     .arg(options_.port));
        port_ = options_.port;
    }
    if (auto* guarded = dynamic_cast<GuardedServer*>(impl_->http.get()))
        guarded->widenBacklog(1024);
    return port_;
}

void HttpService::run() {
    impl_->http->listen_after_bind();
}

void HttpService::stop() {
    impl_->http->stop();
}

bool HttpService::serving() const {
    return impl_->http->is_running();
}

} // namespace vzserver
