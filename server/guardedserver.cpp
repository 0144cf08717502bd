// GuardedServer: a socket stream that counts and times what the client sends, and the keep-alive
// loop over it.
#include "server/guardedserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vzserver {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a socket address into numeric text and sets `port` in host byte order. A family other than
// IPv4 or IPv6 gives an empty text and port 0.
std::string addressText(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

// True also when poll reports only an error or a hang-up, so the recv or send that follows is what
// finds out.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        // A negative timeout would make poll wait without end, so it is raised to 0, which only
        // checks the present state.
        const int r =
            ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)));
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Reads through a small buffer (the library reads the head a byte at a time). In the head phase
// it gives out at most `headBytes` and stops at the head deadline; in the body phase it stops at
// the body deadline. Once a limit is hit every further read fails and the connection is closed.
class LimitedStream : public httplib::Stream {
public:
    LimitedStream(int fd, const ConnectionLimits& limits, std::chrono::milliseconds readTimeout,
                  std::chrono::milliseconds writeTimeout)
        : fd_(fd), limits_(limits), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    // Called before each request's first read: until then `deadline_` holds the clock's epoch. It
    // does not clear `violated_`, so a connection that broke a limit stays refused.
    void beginRequest() {
        head_ = true;
        given_ = 0;
        deadline_ = Clock::now() + limits_.headTime;
    }
    void headDone() {
        head_ = false;
        deadline_ = Clock::now() + limits_.bodyTime;
    }
    bool violated() const { return violated_; }
    bool buffered() const { return begin_ < end_; }

    // Bytes already taken from the socket are invisible to poll, so the buffer is asked first.
    bool is_readable() const override { return buffered() || waitFor(fd_, POLLIN, readTimeout_); }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, writeTimeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (violated_)
            return -1;
        if (head_ && given_ >= limits_.headBytes)
            return fail();
        if (!buffered()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0)
                return fail();
            // Waits for the shorter of the two times. Running out of the phase's deadline marks
            // the stream violated; running out of the read timeout alone fails just this read.
            if (!waitFor(fd_, POLLIN, std::min(left, readTimeout_)))
                return Clock::now() >= deadline_ ? fail() : -1;
            ssize_t n;
            do
                n = ::recv(fd_, buf_, sizeof buf_, 0);
            while (n < 0 && errno == EINTR);
            // 0 (the client closed its side) and socket errors go to the caller as they are,
            // without counting as a violation.
            if (n <= 0)
                return n;
            // The buffer is refilled only when empty, so starting over at 0 loses no bytes.
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, end_ - begin_);
        // Keeps the head within its limit to the byte: with headBytes 100 and 98 already given, a
        // read of 10 gets 2, and the next one in the head phase fails.
        if (head_)
            n = std::min(n, limits_.headBytes - given_);
        std::copy(buf_ + begin_, buf_ + begin_ + n, ptr);
        begin_ += n;
        given_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!waitFor(fd_, POLLOUT, writeTimeout_))
            return -1;
        ssize_t n;
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which by default ends the process. The count returned may be less than `size`.
        do
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    // When the socket has no peer any more, `ip` keeps the caller's value and `port` is 0.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        port = 0;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            ip = addressText(a, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        port = 0;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            ip = addressText(a, port);
    }
    socket_t socket() const override { return fd_; }

private:
    ssize_t fail() {
        violated_ = true;
        return -1;
    }

    // Borrowed: process_and_close_socket closes it, not the stream.
    int fd_;
    ConnectionLimits limits_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    bool head_ = true;
    bool violated_ = false;
    std::size_t given_ = 0;
    Clock::time_point deadline_;
    char buf_[4096];
    // The unread bytes are buf_[begin_, end_). They can include the start of the next request, so
    // they outlive the current one.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace

void GuardedServer::widenBacklog(int backlog) {
    // Read once, so that the check and the call see the same socket. Calling listen again on a
    // listening socket changes its backlog.
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET)
        ::listen(sock, backlog);
}

// Serves one connection from its first request to its close, and closes `sock` on leaving the
// loop, whatever ended it.
bool GuardedServer::process_and_close_socket(socket_t sock) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Seconds and microseconds add up to whole milliseconds: 5 s and 300000 us give 5300 ms, and a
    // rest under 1 ms is dropped.
    const auto readTimeout =
        std::chrono::duration_cast<milliseconds>(seconds(read_timeout_sec_)) +
        std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(read_timeout_usec_));
    const auto writeTimeout =
        std::chrono::duration_cast<milliseconds>(seconds(write_timeout_sec_)) +
        std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(write_timeout_usec_));
    // One stream for the whole connection: a new one per request would lose what the last had
    // buffered ahead.
    LimitedStream stream(sock, limits_, readTimeout, writeTimeout);
    bool ok = true;
    for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
        // Wait for the next request in short steps, so that stop() is not held up by idle clients.
        bool ready = stream.buffered();
        const auto idleEnd = std::chrono::steady_clock::now() + seconds(keep_alive_timeout_sec_);
        while (!ready && is_running() && std::chrono::steady_clock::now() < idleEnd)
            ready = waitFor(sock, POLLIN, milliseconds(100));
        if (!ready || !is_running())
            break;
        // Started only once bytes are waiting, so the idle time between requests does not use up
        // the head's time.
        stream.beginRequest();
        bool closed = false;
        // The callback runs when the head has been parsed and switches the stream to the body's
        // deadline. With `count` at 1 the library is told that this is the connection's last
        // request.
        ok = process_request(stream, count == 1, closed, [&stream](httplib::Request&) { stream.headDone(); });
        if (!ok || closed || stream.violated())
            break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    // The last request's result, or true when the connection ended before sending one.
    return ok;
}

} // namespace vzserver
