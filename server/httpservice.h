// HttpService: the HTTP(S) interface of a VZetlinaDmr: its routes, JSON errors, the login throttle,
// on the event-driven front end of server/httpfront.h (limits, deadlines, TLS, request log).
#pragma once

#include "platform/rtl/export.h"
#include "server/httpfront.h"
#include "server/loginthrottle.h"

#include <QString>
#include <memory>

namespace vzserver {

class VZetlinaDmr;

struct CZ_EXPORT HttpOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8211;  // 0: any free port (see boundPort)
    QString certFile; // both set: HTTPS
    QString keyFile;
    FrontLimits limits;        // sizes, deadlines, connection caps, workers
    LoginThrottlePolicy login; // waits after failed logins
};

class CZ_EXPORT HttpService {
public:
    // Raises rtl::Exception when the certificate or key cannot be loaded.
    HttpService(VZetlinaDmr& server, HttpOptions options);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds the listening socket; raises rtl::Exception when the address is taken ("la dirección
    // HOST:PUERTO ya está en uso") or invalid.
    int bind();
    int boundPort() const { return port_; }
    ThreadCounts threads() const;
    // Serves until stop() (callable from any thread); requests run on the front end's workers.
    void run();
    // Ends run()'s loop; it has no effect before the loop has started (see serving()).
    void stop();
    // True from the moment run()'s loop has started until it ends.
    bool serving() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    HttpOptions options_;
    int port_ = 0;
};

} // namespace vzserver
