// HttpTransport: the daemon over HTTP or HTTPS, with bounded connect and read times.
#pragma once

#include "platform/remote/transport.h"
#include "platform/rtl/export.h"

#include <memory>
#include <mutex>

namespace remote {

class CZ_EXPORT HttpTransport : public Transport {
public:
    // `server`: "host[:port]" (default port 8211); an "http://" or "https://" prefix is accepted.
    HttpTransport(const QString& server, bool tls, const TransportOptions& options = {});
    ~HttpTransport() override;

    LoginResult login(const QString& user, const QString& password) override;
    void logout(const QString& token) override;
    FetchResult fetch(const QString& token, const FetchRequest& request) override;
    std::vector<FetchOutcome> fetchMany(const QString& token,
                                        const std::vector<FetchRequest>& requests) override;
    CallResult call(const QString& token, const CallRequest& request) override;

    const QString& host() const { return host_; }
    int port() const { return port_; }

    // The waits in effect (milliseconds), and changing them for the next requests (0: the
    // environment variable or the default, as in TransportOptions).
    int connectTimeoutMs() const { return connectTimeoutMs_; }
    int requestTimeoutMs() const { return requestTimeoutMs_; }
    void setTimeouts(int connectTimeoutMs, int requestTimeoutMs);

private:
    struct Client;
    std::string post(const char* path, const std::string& body, const QString& token);

    QString host_;
    int port_ = 8211;
    bool tls_ = false;
    TransportOptions options_;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    int requestTimeoutMs_ = kDefaultRequestTimeoutMs;
    std::mutex mutex_; // one request at a time on the kept-alive connection
    std::unique_ptr<Client> client_;
};

} // namespace remote
