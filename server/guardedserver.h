// GuardedServer: the plain-HTTP server with limits per request on the head's size and on the time
// a client may take to send its head and its body (slow clients cannot hold a worker thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <httplib.h>

namespace vzserver {

struct ConnectionLimits {
    std::size_t headBytes = std::size_t{64} * 1024; // request line and all header lines together
    std::chrono::milliseconds headTime{10000};      // from the request's first byte to the end of its head
    std::chrono::milliseconds bodyTime{60000};      // from the end of the head to the end of the body
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {}) : limits_(limits) {}
    // The library listens with a backlog of 5: many clients connecting at once lost SYNs and
    // waited a second for the retry. Call after binding.
    void widenBacklog(int backlog);

private:
    // Replaces the library's keep-alive loop: the same rules, on a stream that enforces the limits.
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
};

} // namespace vzserver
