// HttpService: routes of the HTTP interface, JSON errors, the login throttle and the login log.
#include "server/httpservice.h"

#include "platform/remote/remoteerror.h"
#include "platform/remote/wire.h"
#include "platform/rtl/exceptions.h"
#include "server/serverlog.h"
#include "server/vzetlinadmr.h"

#include <algorithm>
#include <string>

namespace vzserver {

namespace {

using remote::ERemoteError;

// Turns HTTP requests into calls on a VZetlinaDmr and their results or exceptions into answers.
// HttpFront passes a request to Impl::handle, which answers the health path itself, decodes POST
// requests under /v1/, dispatches on their kind and encodes the result as JSON. Logins take a
// separate path through the throttle, which is shared by all requests of the service. The public
// methods mostly forward to the front end; the port is known only once bind() has returned.
FrontAnswer json(std::string body) {
    FrontAnswer a;
    a.body = std::move(body);
    return a;
}

QString bearer(const FrontRequest& req) {
    // The scheme is matched exactly, including its capital letter and the single space. A missing
    // or different header gives an empty string, which is passed on to the server object as the
    // token.
    const std::string_view h = req.header("authorization");
    static constexpr std::string_view prefix = "Bearer ";
    if (h.size() > prefix.size() && h.substr(0, prefix.size()) == prefix) {
        const std::string_view t = h.substr(prefix.size());
        return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())).trimmed();
    }
    return {};
}

// /v1/ and a lower-case word: the paths the request decoder knows or refuses with 404 itself.
bool apiPath(std::string_view path) {
    static constexpr std::string_view prefix = "/v1/";
    // The size test refuses a bare `/v1/`, for which all_of would be true on an empty word.
    // `/v1/login` passes; `/v1/Login` and `/v1/a/b` do not.
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view word = path.substr(prefix.size());
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

QString peerText(const FrontRequest& req) {
    return QString::fromStdString(req.peer);
}

} // namespace

struct HttpService::Impl {
    explicit Impl(VZetlinaDmr& s, const LoginThrottlePolicy& policy) : server(s), throttle(policy) {}

    // Held by reference, so the server object must outlive the service.
    VZetlinaDmr& server;
    LoginThrottle throttle;
    // Declared last and so destroyed first: the front end, whose handler uses server and throttle,
    // goes before them.
    std::unique_ptr<HttpFront> front;

    FrontAnswer handle(const FrontRequest& req);
    FrontAnswer login(const FrontRequest& req, const remote::wire::Request& r);
};

// Runs on a worker. A refusal of the server object keeps its status and message; any other failure
// answers 500 with an incident number, never the exception's text.
FrontAnswer HttpService::Impl::handle(const FrontRequest& req) {
    if (req.path == "/health" && (req.method == "GET" || req.method == "HEAD"))
        return json(std::string(R"({"status":"ok","server":")") + remote::kServerName + "\"}");
    // A known path with the wrong method also gets 404, for example GET on `/v1/login`.
    if (req.method != "POST" || !apiPath(req.path))
        return errorAnswer(404, QStringLiteral("Ruta desconocida"));
    bool called = false; // the server object ran: its user of this thread is this request's
    try {
        // May throw before any server call. called is still false then, so the answer does not
        // take a user name that an earlier request left on this thread.
        const remote::wire::Request r = remote::wire::decodeRequest(req.path, req.body);
        FrontAnswer a;
        switch (r.kind) {
        case remote::wire::RequestKind::Login:
            // Returns directly because login fills in logUser itself, from the request or the
            // login result.
            return login(req, r);
        case remote::wire::RequestKind::Logout:
            called = true;
            server.logout(bearer(req));
            a = json(R"({"ok":true})");
            break;
        case remote::wire::RequestKind::Fetch:
            called = true;
            a = json(remote::wire::encodeFetchResult(server.fetch(bearer(req), r.fetch)));
            break;
        case remote::wire::RequestKind::FetchMany: {
            called = true;
            // A refused call does not throw here but comes back as an outcome with ok false, so
            // the others still deliver their results. Outcome i belongs to r.fetches[i], which is
            // how its log line finds the provider name.
            const std::vector<remote::FetchOutcome> outcomes = server.fetchMany(bearer(req), r.fetches);
            // The request's line says 200: each refused call gets a line of its own, as it would alone.
            for (std::size_t i = 0; i < outcomes.size(); ++i)
                if (!outcomes[i].ok)
                    writeLogLine(QStringLiteral("fetchmany-call %1 provider=%2 status=%3 user=%4 from=%5")
                                     .arg(QString::number(i), logField(r.fetches[i].providerName),
                                          QString::number(static_cast<int>(outcomes[i].status)),
                                          logField(VZetlinaDmr::lastUser()), peerText(req)));
            a = json(remote::wire::encodeFetchManyResult(outcomes));
            break;
        }
        case remote::wire::RequestKind::Call:
            called = true;
            a = json(remote::wire::encodeCallResult(server.call(bearer(req), r.call)));
            break;
        }
        // Must run on the thread that made the server call, and before another request uses that
        // thread.
        a.logUser = VZetlinaDmr::lastUser();
        return a;
    } catch (const ERemoteError& e) {
        FrontAnswer a = errorAnswer(e.httpStatus(), e.Message());
        if (called)
            a.logUser = VZetlinaDmr::lastUser();
        return a;
    } catch (const rtl::Exception& e) {
        return internalErrorAnswer(e.Message());
    } catch (const std::exception& e) {
        return internalErrorAnswer(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Catches what is not derived from std::exception either, so that nothing thrown above
        // escapes from the handler into the front end.
        return internalErrorAnswer(QStringLiteral("excepción desconocida"));
    }
}

// The throttle answers before the password check runs; only wrong credentials count as failures.
FrontAnswer HttpService::Impl::login(const FrontRequest& req, const remote::wire::Request& r) {
    // The throttle is asked, told of failures and cleared with the same pair, req.client and
    // r.user. Keep the three calls alike, or a wait would be looked up under another key than the
    // one it was set for. The log lines show req.peer instead.
    if (const int wait = throttle.wait(req.client, r.user, LoginThrottle::Clock::now()); wait > 0) {
        writeLogLine(QStringLiteral("login-throttled user=%1 from=%2 wait=%3s")
                         .arg(logField(r.user), peerText(req), QString::number(wait)));
        FrontAnswer a =
            errorAnswer(429, QStringLiteral("Demasiados intentos de ingreso fallidos; espere %1 %2")
                                 .arg(QString::number(wait),
                                      wait == 1 ? QStringLiteral("segundo") : QStringLiteral("segundos")));
        // The same whole number of seconds as in the message; it is at least 1 here.
        a.headers.emplace_back("Retry-After", std::to_string(wait));
        a.logUser = r.user;
        return a;
    }
    // Only ERemoteError is handled here. Anything else passes through to the handlers in handle,
    // becomes a 500 and does not count as a failed login.
    try {
        const remote::LoginResult result = server.login(r.user, r.password);
        throttle.succeeded(req.client, r.user);
        FrontAnswer a = json(remote::wire::encodeLoginResult(result));
        // After a success the log gets the name the server object returned; on the other paths it
        // gets the name as it was sent.
        a.logUser = result.user;
        return a;
    } catch (const ERemoteError& e) {
        // Other refusals keep their status and message but leave the counts alone, so a fault on
        // the server side does not make a user wait.
        if (e.status() == remote::Status::Unauthorized) {
            const LoginThrottle::Failures f =
                throttle.failed(req.client, r.user, LoginThrottle::Clock::now());
            writeLogLine(QStringLiteral("login-failed user=%1 from=%2 failures-address=%3 failures-user=%4")
                             .arg(logField(r.user), peerText(req), QString::number(f.address),
                                  QString::number(f.user)));
        }
        FrontAnswer a = errorAnswer(e.httpStatus(), e.Message());
        a.logUser = r.user;
        return a;
    }
}

HttpService::HttpService(VZetlinaDmr& server, HttpOptions options)
    : impl_(std::make_unique<Impl>(server, options.login)), options_(std::move(options)) {
    FrontOptions front;
    front.host = options_.host.toStdString();
    front.port = options_.port;
    front.certFile = options_.certFile.toStdString();
    front.keyFile = options_.keyFile.toStdString();
    front.limits = options_.limits;
    front.loginPath = "/v1/login";
    // The handler captures the Impl and not this. The Impl stays at one heap address and owns the
    // front end that holds the handler.
    Impl* impl = impl_.get();
    impl_->front = std::make_unique<HttpFront>(std::move(front),
                                               [impl](const FrontRequest& req) { return impl->handle(req); });
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
HttpService::~HttpService() = default;

int HttpService::bind() {
    port_ = impl_->front->bind();
    return port_;
}

void HttpService::run() {
    impl_->front->run();
}

void HttpService::stop() {
    impl_->front->stop();
}

bool HttpService::serving() const {
    return impl_->front->serving();
}

ThreadCounts HttpService::threads() const {
    return impl_->front->threads();
}

} // namespace vzserver
