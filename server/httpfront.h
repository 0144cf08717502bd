// HttpFront: the daemon's HTTP/1.1 and HTTPS front end. A few I/O threads own every socket (epoll,
// non-blocking accept, read and write, TLS through OpenSSL; each connection belongs to one of
// them); a request goes to the worker pool only once its head and body are complete, and its
// answer is written back by the connection's I/O thread. Slow, silent or greedy clients meet
// deadlines and caps there and never hold a worker.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vzserver {

struct CZ_EXPORT FrontLimits {
    std::size_t bodyBytes = std::size_t{8} * 1024 * 1024; // larger: 413
    std::size_t headerLineBytes = std::size_t{8} * 1024;  // request line (414) or a header line (400)
    std::size_t headBytes = std::size_t{64} * 1024;       // request line and header lines together (400)
    std::size_t headerCount = 100;                        // header lines of one request (400)
    std::chrono::milliseconds headTime{10000}; // from a request's first byte to the end of its head (408)
    std::chrono::milliseconds bodyTime{60000}; // from the end of the head to the end of the body (408)
    std::chrono::milliseconds handshakeTime{10000}; // TLS: from accept to the end of the handshake
    std::chrono::milliseconds idleTime{
        5000}; // without a request: after accept (or the handshake) or an answer
    // An answer must be taken by the client within writeTime plus one second per
    // minWriteBytesPerSecond of its size; else the connection is dropped.
    std::chrono::milliseconds writeTime{30000};
    std::size_t minWriteBytesPerSecond = std::size_t{64} * 1024;
    int connections = 4096;           // open connections in all (lowered to what the file limit allows)
    int connectionsPerAddress = 256;  // per client address (IPv6: per /64)
    int requestsPerConnection = 1000; // then the connection is closed after its answer
    // Requests on `FrontOptions::loginPath` of one address in the workers at once; the others wait
    // their turn in the queue (without a worker).
    int loginsPerAddress = 8;
    // Bytes of unfinished requests held in memory, in all and per address (over it: 503).
    std::size_t bufferedBytes = std::size_t{512} * 1024 * 1024;
    std::size_t bufferedBytesPerAddress = std::size_t{128} * 1024 * 1024;
    // 0: from the cores the process may run on (see defaultThreadCounts).
    int workers = 0;   // 0: max(32, 2 x cores)
    int ioThreads = 0; // 0: a quarter of the cores, 1 to 4 (connections are dealt to them in turn)
};

// The CPUs this process may run on (its affinity mask, as taskset or a cgroup's cpuset leave it),
// not the machine's: a daemon pinned to two cores sizes its pools for two.
CZ_EXPORT int usableCores();

struct ThreadCounts {
    int workers = 0;
    int ioThreads = 0;
};
// The pools' sizes for `cores` usable CPUs, where the limits leave them at 0.
CZ_EXPORT ThreadCounts defaultThreadCounts(const FrontLimits& limits, int cores);

struct CZ_EXPORT FrontRequest {
    std::string method;
    std::string target;                                       // as sent
    std::string path;                                         // without the query, percent escapes decoded
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string peer;   // the client's address (text)
    std::string client; // the key the limits count by: the address, an IPv6 address's /64 prefix

    // The first header of that (lower-case) name; empty when there is none.
    std::string_view header(std::string_view name) const;
};

struct CZ_EXPORT FrontAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers; // more header lines (Retry-After)
    QString logUser; // the user field of the request's log line (escaped there); empty: "-"
};

struct CZ_EXPORT FrontOptions {
    std::string host = "127.0.0.1"; // a numeric address or a name; IPv6 may come in brackets
    int port = 0;                   // 0: any free port
    std::string certFile;           // both set: HTTPS (PEM files)
    std::string keyFile;
    FrontLimits limits;
    std::string loginPath = "/v1/login"; // see FrontLimits::loginsPerAddress
};

// The answer to a request whose handler failed with something other than a refusal: status 500
// with "Error interno del servidor de aplicaciones (número N)", N the incident under which the
// log holds `detail`.
CZ_EXPORT FrontAnswer internalErrorAnswer(const QString& detail);

// An answer {"error": message} with that status.
CZ_EXPORT FrontAnswer errorAnswer(int status, const QString& message);

// A field of a log line from outside (a path, a user name): control characters escaped as
// escapeForLog does, blanks too (\x20), so that a field can neither split a line nor pose as
// another field; "-" when empty.
CZ_EXPORT QString logField(const QString& text);

class CZ_EXPORT HttpFront {
public:
    // Runs on a worker thread (always the same few threads, each with its own state). An exception
    // it lets out becomes internalErrorAnswer.
    using Handler = std::function<FrontAnswer(const FrontRequest&)>;

    // Loads the TLS certificate and key when given; raises rtl::Exception when they do not load.
    HttpFront(FrontOptions options, Handler handler);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Listens (backlog 1024, no SO_REUSEPORT); raises rtl::Exception, for a port in use with the
    // message "la dirección HOST:PUERTO ya está en uso". Returns the port.
    int bind();
    int boundPort() const;
    // The pools run() starts: worker threads, and I/O threads (the one calling run() among them).
    ThreadCounts threads() const;
    // Serves until stop() on the calling thread (the I/O thread) and the worker threads it starts.
    void run();
    // Ends run() (from any thread); no effect before run()'s loop has started (see serving()).
    void stop();
    bool serving() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vzserver
