// HttpFront: the epoll loop, connections and their deadlines, TLS on OpenSSL, the worker pool with
// its fair queue per client address, and the request log.
#include "server/httpfront.h"

#include "platform/remote/wire.h"
#include "platform/rtl/exceptions.h"
#include "server/httpfrontparse.h"
#include "server/serverlog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace vzserver {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr Clock::time_point kNever = Clock::time_point::max();
constexpr std::uint64_t kListenId = 1;
constexpr std::uint64_t kWakeId = 2;
constexpr std::uint64_t kFirstConnectionId = 16;
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;
constexpr std::size_t kReadPerEvent = std::size_t{256} * 1024;     // then the next connection's turn
constexpr std::size_t kWritePerEvent = std::size_t{1024} * 1024;   // likewise
constexpr std::size_t kMaxDiscard = std::size_t{64} * 1024 * 1024; // body of a 413 read and dropped
constexpr milliseconds kLinger{
    2000}; // after a refusal: input read and dropped, so that no reset eats the answer
constexpr milliseconds kSweepEvery{100};
constexpr milliseconds kAcceptPause{100}; // after accept ran out of file descriptors
constexpr std::size_t kMaxLogLines = 100000;
constexpr milliseconds kLogEvery{20};
constexpr std::chrono::microseconds kSpin{50};

// ---- log ----------------------------------------------------------------------------------------

// Lines are written by a thread of their own: a log reader that stalls (a full pipe) must not stop
// the I/O thread. Past kMaxLogLines waiting, lines are counted and dropped. The thread looks for
// lines every kLogEvery rather than being woken for each (a wake-up per request cost the requests
// a share of the processor).
class LogQueue {
public:
    void start() {
        done_ = false;
        thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "vz-log");
            loop();
        });
    }
    void post(QString line) {
        const std::lock_guard lock(mutex_);
        if (lines_.size() >= kMaxLogLines) {
            ++dropped_;
            return;
        }
        lines_.push_back(std::move(line));
    }
    // Writes what is waiting and ends the thread.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void loop() {
        for (;;) {
            std::deque<QString> batch;
            std::size_t dropped = 0;
            {
                std::unique_lock lock(mutex_);
                cv_.wait_for(lock, kLogEvery, [this] { return done_; });
                if (lines_.empty() && done_)
                    return;
                if (lines_.empty() && dropped_ == 0)
                    continue;
                batch.swap(lines_);
                std::swap(dropped, dropped_);
            }
            if (dropped > 0)
                writeLogLine(QStringLiteral("log: %1 líneas no escritas (registro saturado)").arg(dropped));
            for (const QString& line : batch)
                writeLogLine(line);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<QString> lines_;
    std::size_t dropped_ = 0;
    bool done_ = false;
    std::thread thread_;
};

QString logText(std::string_view text, qsizetype maxChars = 200) {
    const std::string_view cut = text.substr(0, static_cast<std::size_t>(maxChars) * 4);
    return logField(QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size())).left(maxChars));
}

QString requestLogLine(std::string_view method, std::string_view path, int status, const QString& duration,
                       const QString& user, const std::string& peer) {
    // One arg() call: a second one would also replace "%N" in the text the first put in.
    return QStringLiteral("%1 %2 %3 %4 user=%5 from=%6")
        .arg(logText(method, 16), logText(path), QString::number(status), duration, logField(user),
             QString::fromStdString(peer));
}

// Events of connections that never made a request (refused, failed TLS, answers not taken) are
// logged at most ~20 a second; the rest are counted and the count logged.
class EventLogBudget {
public:
    bool take(Clock::time_point now) {
        refill(now);
        if (tokens_ >= 1) {
            tokens_ -= 1;
            return true;
        }
        ++suppressed_;
        return false;
    }
    std::size_t takeSuppressed(Clock::time_point now) {
        if (suppressed_ == 0 || now < nextReport_)
            return 0;
        nextReport_ = now + std::chrono::seconds(10);
        return std::exchange(suppressed_, 0);
    }

private:
    void refill(Clock::time_point now) {
        if (last_ != Clock::time_point{})
            tokens_ = std::min(200.0, tokens_ + 20.0 * std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }
    double tokens_ = 200;
    Clock::time_point last_{};
    std::size_t suppressed_ = 0;
    Clock::time_point nextReport_{};
};

// ---- HTTP answers -------------------------------------------------------------------------------

const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// RFC 9110 date, in English whatever the process locale is.
std::string httpDate() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local std::time_t last = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        std::tm g{};
        gmtime_r(&now, &g);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g.tm_wday % 7], g.tm_mday,
                      kMonths[g.tm_mon % 12], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
        text = buf;
        last = now;
    }
    return text;
}

bool safeHeaderText(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void appendAnswer(std::string& out, const FrontAnswer& a, bool close, bool headRequest, int idleSeconds,
                  int requestsLeft) {
    out += "HTTP/1.1 ";
    out += std::to_string(a.status);
    out += ' ';
    out += reasonPhrase(a.status);
    out += "\r\nDate: ";
    out += httpDate();
    out += "\r\n";
    if (!a.contentType.empty() && safeHeaderText(a.contentType)) {
        out += "Content-Type: ";
        out += a.contentType;
        out += "\r\n";
    }
    out += "Content-Length: ";
    out += std::to_string(a.body.size());
    out += "\r\n";
    for (const auto& [name, value] : a.headers) {
        if (!safeHeaderText(name) || !safeHeaderText(value) || name.find(':') != std::string::npos)
            continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (close) {
        out += "Connection: close\r\n\r\n";
    } else {
        out += "Connection: keep-alive\r\nKeep-Alive: timeout=";
        out += std::to_string(idleSeconds);
        out += ", max=";
        out += std::to_string(requestsLeft);
        out += "\r\n\r\n";
    }
    if (!headRequest)
        out += a.body;
}

// ---- addresses ----------------------------------------------------------------------------------

// The client's address as text, and the key its limits count by: an IPv4 address (also when it
// comes IPv4-mapped), or the /64 prefix of an IPv6 address (what one client usually holds).
void describePeer(const sockaddr_storage& sa, std::string& peer, std::string& key) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&sa);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        peer = key = text;
    } else if (sa.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&sa);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, &v6->sin6_addr.s6_addr[12], 4);
            inet_ntop(AF_INET, &v4, text, sizeof text);
            peer = key = text;
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            peer = text;
            in6_addr prefix = v6->sin6_addr;
            std::memset(&prefix.s6_addr[8], 0, 8);
            inet_ntop(AF_INET6, &prefix, text, sizeof text);
            key = std::string(text) + "/64";
        }
    } else {
        peer = key = "?";
    }
}

QString sslErrorText() {
    QString text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buf);
    }
    return text.isEmpty() ? QStringLiteral("sin detalle") : text;
}

int noPassphrase(char*, int, int, void*) {
    return 0; // a key under a passphrase is refused rather than asked for on the terminal
}

enum class Io { Ok, WouldBlock, Retry, Eof, Error };

enum class State {
    Handshake, // TLS handshake
    Idle,      // waiting for a request's first byte
    Head,      // reading a head
    Body,      // reading a body
    Working,   // complete: waiting for a worker or in one
    Writing,   // the answer going out
    Draining,  // refused: input read and dropped until the client closes or kLinger passes
};

bool reading(State s) {
    return s == State::Idle || s == State::Head || s == State::Body || s == State::Draining;
}

struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    std::string peer;
    std::string client;
    State state = State::Idle;
    bool dead = false;
    Clock::time_point deadline = kNever;
    std::string in;       // bytes of the current request (and maybe the start of the next)
    std::size_t held = 0; // bytes counted in the buffer budgets (`in`, and a request until answered)
    front::HeadScanner scanner;
    front::RequestHead head;
    bool haveHead = false; // `head` holds at least the request line (for the log)
    std::size_t headLength = 0;
    std::string out;
    std::size_t outPos = 0;
    bool closeAfterWrite = false;
    bool headRequest = false;
    std::size_t discard = 0; // body bytes of a refused request still to be read and dropped
    Clock::time_point drainEnd{};
    int served = 0;
    // Edge-triggered: an edge says input came; it is read when the state allows, and this stays set
    // until a read finds nothing more.
    bool inputPending = true;
    bool again = false;                           // in the list of connections served again without an event
    std::shared_ptr<struct AddressState> address; // what its client address holds, all shards together
    std::shared_ptr<std::atomic<bool>> cancelled; // of the request in the scheduler, set when closed
};

} // namespace

QString logField(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("-");
    QString out = escapeForLog(text);
    out.replace(QLatin1Char(' '), QLatin1String("\\x20"));
    return out;
}

std::string_view FrontRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name)
            return v;
    return {};
}

FrontAnswer errorAnswer(int status, const QString& message) {
    FrontAnswer a;
    a.status = status;
    a.body = remote::wire::encodeError(message);
    return a;
}

FrontAnswer internalErrorAnswer(const QString& detail) {
    const QString number = logIncident(detail);
    return errorAnswer(500,
                       QStringLiteral("Error interno del servidor de aplicaciones (número %1)").arg(number));
}

namespace {

// What one client address holds, counted across the I/O threads.
struct AddressState {
    std::atomic<int> connections{0};
    std::atomic<std::size_t> buffered{0};
};

// The client addresses with open connections. Looked up when a connection opens or closes only;
// the counts in between are atomic.
class AddressBook {
public:
    // The address's state with one more connection, or null when it has `cap` already.
    std::shared_ptr<AddressState> enter(const std::string& key, int cap) {
        const std::lock_guard lock(mutex_);
        std::shared_ptr<AddressState>& a = addresses_[key];
        if (!a)
            a = std::make_shared<AddressState>();
        if (a->connections.load(std::memory_order_relaxed) >= cap) {
            if (a->connections.load(std::memory_order_relaxed) == 0)
                addresses_.erase(key);
            return nullptr;
        }
        a->connections.fetch_add(1, std::memory_order_relaxed);
        return a;
    }
    void leave(const std::string& key, const std::shared_ptr<AddressState>& a) {
        const std::lock_guard lock(mutex_);
        if (a->connections.fetch_sub(1, std::memory_order_relaxed) == 1) {
            const auto it = addresses_.find(key);
            if (it != addresses_.end() && it->second == a)
                addresses_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<AddressState>> addresses_;
};

struct Job {
    int shard = 0;
    std::uint64_t connection = 0;
    bool login = false;
    std::string client;
    FrontRequest request;
    Clock::time_point ready{};
    std::shared_ptr<std::atomic<bool>> cancelled;
};

struct Done {
    std::uint64_t connection = 0;
    FrontAnswer answer;
};

// The complete requests of every shard, one queue per client address, taken by the workers in
// turn, address after address, so that no address gets more than its share while others wait;
// of one address at most loginsPerAddress logins run at once. Workers take the next request
// themselves when they finish one; an idle worker (the one that went idle last first: its
// processor is the likeliest to be awake) is woken only when nobody is taking requests.
class Scheduler {
public:
    Scheduler(int workers, int loginsPerAddress) : loginsPerAddress_(loginsPerAddress) {
        for (int i = 0; i < workers; ++i)
            seats_.push_back(std::make_unique<Seat>());
    }

    void submit(Job job) {
        Seat* wake = nullptr;
        {
            const std::lock_guard lock(mutex_);
            Lane& lane = lanes_[job.client];
            const std::string key = job.client;
            lane.queue.push_back(std::move(job));
            markReady(key, lane);
            if (!idle_.empty()) {
                Job next;
                if (pick(next)) {
                    wake = seats_[static_cast<std::size_t>(idle_.back())].get();
                    idle_.pop_back();
                    wake->job = std::move(next);
                    wake->has = true;
                }
            }
        }
        if (wake)
            wake->ready.release();
    }

    // The worker's loop: takes requests until stop().
    template <typename Run>
    void work(int index, Run&& run) {
        Seat& seat = *seats_[static_cast<std::size_t>(index)];
        std::unique_lock lock(mutex_);
        for (;;) {
            if (quit_)
                return;
            Job job;
            if (!pick(job)) {
                idle_.push_back(index);
                lock.unlock();
                seat.ready.acquire();
                lock.lock();
                if (!seat.has)
                    continue; // woken to quit
                job = std::move(seat.job);
                seat.has = false;
            }
            lock.unlock();
            const bool login = job.login;
            const std::string client = job.client;
            if (!job.cancelled->load(std::memory_order_relaxed))
                run(job);
            job = Job(); // the request's memory goes now
            lock.lock();
            if (login) {
                const auto it = lanes_.find(client);
                if (it != lanes_.end()) {
                    --it->second.loginsRunning;
                    markReady(client, it->second);
                    forgetIfUnused(it);
                }
            }
        }
    }

    // Ends every worker: the idle ones at once, the busy ones after their request.
    void stop() {
        std::vector<Seat*> wake;
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
            for (const int i : idle_)
                wake.push_back(seats_[static_cast<std::size_t>(i)].get());
            idle_.clear();
            lanes_.clear();
            ready_.clear();
        }
        for (Seat* s : wake)
            s->ready.release();
    }

private:
    struct Seat {
        std::binary_semaphore ready{0};
        Job job;
        bool has = false;
    };
    struct Lane {
        std::deque<Job> queue;
        int loginsRunning = 0;
        bool ready = false; // in ready_
    };

    void markReady(const std::string& key, Lane& lane) {
        if (!lane.ready && !lane.queue.empty()) {
            lane.ready = true;
            ready_.push_back(key);
        }
    }
    void forgetIfUnused(std::unordered_map<std::string, Lane>::iterator it) {
        if (it->second.queue.empty() && it->second.loginsRunning == 0 && !it->second.ready)
            lanes_.erase(it);
    }
    // The next request to run, in turn by address (the lock held).
    bool pick(Job& out) {
        while (!ready_.empty()) {
            const std::string key = std::move(ready_.front());
            ready_.pop_front();
            const auto it = lanes_.find(key);
            if (it == lanes_.end())
                continue;
            Lane& lane = it->second;
            lane.ready = false;
            auto chosen = lane.queue.end();
            for (auto j = lane.queue.begin(); j != lane.queue.end();) {
                if (j->cancelled->load(std::memory_order_relaxed)) {
                    j = lane.queue.erase(j);
                    continue;
                }
                if (!j->login || lane.loginsRunning < loginsPerAddress_) {
                    chosen = j;
                    break;
                }
                ++j;
            }
            if (chosen == lane.queue.end()) {
                forgetIfUnused(it); // only logins wait: ready again when one of them ends
                continue;
            }
            out = std::move(*chosen);
            lane.queue.erase(chosen);
            if (out.login)
                ++lane.loginsRunning;
            markReady(key, lane);
            forgetIfUnused(lanes_.find(key));
            return true;
        }
        return false;
    }

    const int loginsPerAddress_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Seat>> seats_;
    std::vector<int> idle_; // the last to go idle on top
    std::unordered_map<std::string, Lane> lanes_;
    std::deque<std::string> ready_;
    bool quit_ = false;
};

// Names the calling thread as /proc and top show it (at most 15 characters).
void nameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        if (const int n = CPU_COUNT(&set); n > 0)
            return n;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ThreadCounts defaultThreadCounts(const FrontLimits& limits, int cores) {
    cores = std::max(cores, 1);
    ThreadCounts c;
    c.workers = limits.workers > 0 ? limits.workers : std::max(32, 2 * cores);
    c.ioThreads = limits.ioThreads > 0 ? limits.ioThreads : std::clamp(cores / 4, 1, 4);
    return c;
}

struct HttpFront::Impl {
    struct Shard;

    FrontOptions o;
    Handler handler;
    front::HeadLimits headLimits;
    SSL_CTX* tls = nullptr;
    int listenFd = -1;
    int port = 0;
    int workerCount = 0;
    int shardCount = 1;
    bool spin = false; // see Shard::loop
    std::size_t maxConnections = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> totalConnections{0};
    std::atomic<std::size_t> totalBuffered{0};
    AddressBook book;
    std::size_t nextShard = 0; // shard 0's: where the next connection goes
    std::vector<std::unique_ptr<Shard>> shards;
    std::unique_ptr<Scheduler> scheduler;
    std::vector<std::thread> workers;
    LogQueue log;

    ~Impl();
    void runWorker(int index);
    void wakeAll();
};

// One I/O thread with its epoll set and its connections. Shard 0 accepts, checks the caps and
// hands the connections to the shards in turn (those of one client address too: its sends are then
// spread over the threads).
struct HttpFront::Impl::Shard {
    struct Arrival {
        int fd = -1;
        std::string peer;
        std::string client;
        std::shared_ptr<AddressState> address;
    };

    Impl& front;
    const FrontOptions& o;
    const int index;
    int epollFd = -1;
    int wakeFd = -1;

    // Handed in by other threads.
    std::mutex inboxMutex;
    std::vector<Done> done;        // answers from the workers
    std::vector<Arrival> arrivals; // connections from shard 0
    std::atomic<int> handedIn{0};  // entries in both, read without the lock
    // The I/O thread is in (or about to enter) a blocking epoll_wait: only then does an answer
    // need the wake-up's write; otherwise the thread sees handedIn before it sleeps.
    std::atomic<bool> sleeping{false};

    // The I/O thread's own.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::vector<std::uint64_t> graveyard;
    std::vector<std::uint64_t> againList;
    int processing = 0; // requests of this shard's connections in the scheduler
    std::uint64_t nextId = kFirstConnectionId;
    bool acceptPaused = false;
    Clock::time_point acceptResume{};
    EventLogBudget eventBudget;
    Clock::time_point now{};

    Shard(Impl& f, int i) : front(f), o(f.o), index(i) {
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epollFd < 0 || wakeFd < 0)
            throw rtl::Exception(QStringLiteral("No se pudo preparar el servidor HTTP: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = kWakeId;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &e);
    }
    ~Shard() {
        if (epollFd >= 0)
            ::close(epollFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;

    void wake() const {
        const std::uint64_t one = 1;
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // From a worker: the answer of one of this shard's connections.
    void deliver(Done d) {
        {
            const std::lock_guard lock(inboxMutex);
            done.push_back(std::move(d));
        }
        // Sequentially consistent with the loop's store to `sleeping` and load of handedIn: either
        // this sees the thread asleep and wakes it, or the thread sees this answer and stays up.
        handedIn.fetch_add(1, std::memory_order_seq_cst);
        if (sleeping.load(std::memory_order_seq_cst))
            wake();
    }

    // From shard 0: an accepted connection of one of this shard's addresses.
    void adopt(Arrival a) {
        {
            const std::lock_guard lock(inboxMutex);
            arrivals.push_back(std::move(a));
        }
        handedIn.fetch_add(1, std::memory_order_release);
        wake();
    }

    void logEvent(const QString& line) {
        if (eventBudget.take(now))
            front.log.post(line);
    }

    // ---- budgets ----

    void setHeld(Connection& c, std::size_t n) {
        if (n >= c.held) {
            front.totalBuffered.fetch_add(n - c.held, std::memory_order_relaxed);
            c.address->buffered.fetch_add(n - c.held, std::memory_order_relaxed);
        } else {
            front.totalBuffered.fetch_sub(c.held - n, std::memory_order_relaxed);
            c.address->buffered.fetch_sub(c.held - n, std::memory_order_relaxed);
        }
        c.held = n;
    }

    // Counts `n` more bytes of an unfinished request; false (and the request refused) over a budget.
    bool hold(Connection& c, std::size_t n) {
        if (front.totalBuffered.load(std::memory_order_relaxed) + n > o.limits.bufferedBytes ||
            c.address->buffered.load(std::memory_order_relaxed) + n > o.limits.bufferedBytesPerAddress) {
            refuse(c, 503, "El servidor de aplicaciones está ocupado; intente de nuevo en unos segundos");
            return false;
        }
        setHeld(c, c.held + n);
        return true;
    }

    // ---- connection I/O ----

    Io readSome(Connection& c, char* buf, std::size_t cap, std::size_t& n) {
        n = 0;
        if (c.ssl && c.state != State::Draining) {
            ERR_clear_error();
            const int r = SSL_read(c.ssl, buf, static_cast<int>(cap));
            if (r > 0) {
                n = static_cast<std::size_t>(r);
                return Io::Ok;
            }
            const int e = SSL_get_error(c.ssl, r);
            ERR_clear_error();
            if (e == SSL_ERROR_WANT_READ)
                return Io::WouldBlock;
            if (e == SSL_ERROR_WANT_WRITE)
                return Io::Retry; // OpenSSL must write first: tried again at the next edge
            return e == SSL_ERROR_ZERO_RETURN ? Io::Eof : Io::Error;
        }
        for (;;) {
            const ssize_t r = ::recv(c.fd, buf, cap, 0);
            if (r > 0) {
                n = static_cast<std::size_t>(r);
                return Io::Ok;
            }
            if (r == 0)
                return Io::Eof;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Io::WouldBlock : Io::Error;
        }
    }

    Io writeSome(Connection& c, const char* data, std::size_t len, std::size_t& n) {
        n = 0;
        if (c.ssl) {
            ERR_clear_error();
            const int r = SSL_write(c.ssl, data, static_cast<int>(len));
            if (r > 0) {
                n = static_cast<std::size_t>(r);
                return Io::Ok;
            }
            const int e = SSL_get_error(c.ssl, r);
            ERR_clear_error();
            if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
                return Io::WouldBlock; // tried again at the next edge, whichever
            return Io::Error;
        }
        for (;;) {
            const ssize_t r = ::send(c.fd, data, len, MSG_NOSIGNAL);
            if (r >= 0) {
                n = static_cast<std::size_t>(r);
                return Io::Ok;
            }
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Io::WouldBlock : Io::Error;
        }
    }

    // A connection whose turn ended with input or output left (the per-event budgets): edges will
    // not come again for it, so the loop serves it again by itself.
    void serveAgain(Connection& c) {
        if (!c.again && !c.dead) {
            c.again = true;
            againList.push_back(c.id);
        }
    }

    // Closes the socket now; the object goes at the end of the loop's turn (reap).
    void kill(Connection& c) {
        if (c.dead)
            return;
        c.dead = true;
        if (c.state == State::Working) {
            c.cancelled->store(true, std::memory_order_relaxed); // a worker need not run it
            --processing;                                        // its answer, if one comes, is dropped
        }
        setHeld(c, 0);
        front.book.leave(c.client, c.address);
        front.totalConnections.fetch_sub(1, std::memory_order_relaxed);
        if (c.ssl) {
            SSL_free(c.ssl);
            c.ssl = nullptr;
        }
        ::close(c.fd); // also leaves the epoll set
        c.fd = -1;
        graveyard.push_back(c.id);
    }

    void reap() {
        for (const std::uint64_t id : graveyard) {
            const auto it = connections.find(id);
            if (it == connections.end())
                continue;
            connections.erase(it);
        }
        graveyard.clear();
    }

    static void shrink(std::string& s) {
        if (s.capacity() > std::size_t{64} * 1024)
            std::string().swap(s);
        else
            s.clear();
    }

    void queueAnswer(Connection& c, const FrontAnswer& a) {
        const int idleSeconds =
            static_cast<int>(std::max<milliseconds::rep>(1, (o.limits.idleTime.count() + 999) / 1000));
        appendAnswer(c.out, a, c.closeAfterWrite, c.headRequest, idleSeconds,
                     std::max(1, o.limits.requestsPerConnection - c.served - 1));
        c.state = State::Writing;
        const std::size_t rate = std::max<std::size_t>(o.limits.minWriteBytesPerSecond, 1);
        c.deadline = now + o.limits.writeTime + std::chrono::seconds(c.out.size() / rate);
        flush(c);
    }

    // Refuses the request being read: the answer, then the connection is closed.
    void refuse(Connection& c, int status, const char* message) {
        const std::string_view method = c.haveHead ? std::string_view(c.head.method) : std::string_view("-");
        // The decoded path; the target as sent when the head was refused before it was decoded.
        const std::string path = !c.haveHead            ? std::string("-")
                                 : !c.head.path.empty() ? c.head.path
                                                        : c.head.target;
        front.log.post(requestLogLine(method, path, status, QStringLiteral("-"), {}, c.peer));
        shrink(c.in);
        setHeld(c, 0);
        c.closeAfterWrite = true;
        c.headRequest = false;
        queueAnswer(c, errorAnswer(status, QString::fromUtf8(message)));
    }

    void flush(Connection& c) {
        std::size_t written = 0;
        while (!c.dead && c.outPos < c.out.size() && written < kWritePerEvent) {
            const std::size_t chunk =
                std::min(c.out.size() - c.outPos, c.ssl ? std::size_t{16384} : kWritePerEvent);
            std::size_t n = 0;
            const Io r = writeSome(c, c.out.data() + c.outPos, chunk, n);
            if (r == Io::WouldBlock)
                return; // the next edge (writable, or readable for TLS) brings it back
            if (r != Io::Ok) {
                kill(c);
                return;
            }
            c.outPos += n;
            written += n;
        }
        if (c.dead)
            return;
        if (c.outPos < c.out.size()) {
            serveAgain(c);
            return;
        }
        shrink(c.out);
        c.outPos = 0;
        if (c.state == State::Writing)
            answerWritten(c);
    }

    void answerWritten(Connection& c) {
        if (c.closeAfterWrite || front.stopping) {
            startDrain(c);
            return;
        }
        ++c.served;
        c.scanner.reset();
        c.haveHead = false;
        c.headLength = 0;
        c.headRequest = false;
        setHeld(c, c.in.size()); // the answered request no longer counts
        if (!c.in.empty()) {
            c.state = State::Head; // the next request began already
            c.deadline = now + o.limits.headTime;
            process(c);
        } else {
            c.state = State::Idle;
            c.deadline = now + o.limits.idleTime;
        }
        // Input that came meanwhile, or bytes TLS decrypted already (epoll does not know of those).
        if (!c.dead && reading(c.state) && (c.inputPending || (c.ssl && SSL_has_pending(c.ssl) == 1)))
            readable(c);
    }

    void startDrain(Connection& c) {
        if (c.ssl) {
            ERR_clear_error();
            SSL_shutdown(c.ssl); // close_notify, once, without waiting for the client's
            ERR_clear_error();
        }
        ::shutdown(c.fd, SHUT_WR);
        shrink(c.in);
        setHeld(c, 0);
        c.state = State::Draining;
        c.deadline = c.discard > 0 ? c.drainEnd : now + kLinger;
        readable(c);
    }

    void readable(Connection& c) {
        char buf[kReadChunk];
        std::size_t total = 0;
        while (!c.dead && reading(c.state)) {
            if (total >= kReadPerEvent) {
                c.inputPending = true;
                serveAgain(c);
                return;
            }
            std::size_t n = 0;
            const Io r = readSome(c, buf, sizeof buf, n);
            if (r == Io::WouldBlock) {
                c.inputPending = false;
                return;
            }
            if (r == Io::Retry) {
                c.inputPending = true;
                return;
            }
            if (r != Io::Ok) {
                kill(c); // the client closed or reset: a request it left unfinished is dropped
                return;
            }
            total += n;
            // A plain read that did not fill the buffer emptied the socket: the next bytes bring a
            // new edge, no read is needed to find it empty.
            const bool drained = !c.ssl && n < sizeof buf;
            if (c.state == State::Draining) {
                if (c.discard > 0) {
                    c.discard -= std::min(c.discard, n);
                    if (c.discard == 0)
                        c.deadline = std::min(c.deadline, now + kLinger);
                }
            } else {
                if (c.state == State::Idle) {
                    c.state = State::Head;
                    c.deadline = now + o.limits.headTime;
                }
                if (!hold(c, n))
                    return;
                c.in.append(buf, n);
                process(c);
            }
            if (drained) {
                c.inputPending = false;
                return;
            }
        }
        if (!c.dead)
            c.inputPending = true; // the request is complete: what follows waits for its answer
    }

    void process(Connection& c) {
        if (c.dead)
            return;
        if (c.state == State::Head) {
            const auto s = c.scanner.scan(c.in, front.headLimits);
            if (s == front::HeadScanner::State::NeedMore)
                return;
            if (s == front::HeadScanner::State::Refused) {
                refuse(c, c.scanner.refusal().status, c.scanner.refusal().message);
                return;
            }
            c.headLength = c.scanner.headLength();
            front::Refusal why;
            const bool ok = front::parseHead(std::string_view(c.in).substr(0, c.headLength),
                                             o.limits.bodyBytes, c.head, why);
            c.haveHead = !c.head.method.empty();
            if (!ok) {
                if (why.status == 413) {
                    const std::size_t arrived = c.in.size() - c.headLength;
                    c.discard =
                        std::min(c.head.contentLength - std::min(c.head.contentLength, arrived), kMaxDiscard);
                    c.drainEnd = now + o.limits.bodyTime;
                }
                refuse(c, why.status, why.message);
                return;
            }
            c.state = State::Body;
            c.deadline = now + o.limits.bodyTime;
            if (c.head.expectContinue && c.head.minorVersion == 1 && c.head.contentLength > 0 &&
                c.in.size() == c.headLength) {
                c.out += "HTTP/1.1 100 Continue\r\n\r\n";
                flush(c);
                if (c.dead)
                    return;
            }
        }
        if (c.state != State::Body || c.in.size() - c.headLength < c.head.contentLength)
            return;

        Job job;
        job.shard = index;
        job.connection = c.id;
        job.client = c.client;
        job.ready = now;
        job.cancelled = std::make_shared<std::atomic<bool>>(false);
        FrontRequest& request = job.request;
        request.method = std::move(c.head.method);
        request.target = std::move(c.head.target);
        request.path = std::move(c.head.path);
        request.headers = std::move(c.head.headers);
        request.body = c.in.substr(c.headLength, c.head.contentLength);
        request.peer = c.peer;
        request.client = c.client;
        c.in.erase(0, c.headLength + c.head.contentLength);
        c.headRequest = request.method == "HEAD";
        c.closeAfterWrite =
            !c.head.keepAlive || c.served + 1 >= o.limits.requestsPerConnection || front.stopping;
        c.state = State::Working;
        c.deadline = kNever;
        c.cancelled = job.cancelled;
        job.login = request.method == "POST" && request.path == o.loginPath;
        ++processing;
        front.scheduler->submit(std::move(job));
    }

    void handshake(Connection& c) {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r == 1) {
            c.state = State::Idle;
            c.deadline = now + o.limits.idleTime;
            c.inputPending = true; // the first request may have come with the handshake's end
            readable(c);
            return;
        }
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error(); // the next edge, readable or writable, continues it
            return;
        }
        const QString reason = e == SSL_ERROR_SSL ? sslErrorText() : QStringLiteral("conexión cerrada");
        ERR_clear_error();
        logEvent(
            QStringLiteral("tls-failed from=%1: %2").arg(QString::fromStdString(c.peer), logField(reason)));
        kill(c);
    }

    void onEvent(Connection& c, std::uint32_t ev) {
        if ((ev & (EPOLLERR | EPOLLHUP)) != 0) {
            kill(c);
            return;
        }
        if ((ev & (EPOLLIN | EPOLLRDHUP)) != 0)
            c.inputPending = true;
        if ((ev & EPOLLRDHUP) != 0 && c.state == State::Working)
            c.closeAfterWrite = true; // the client shut its side: it may still read the answer
        serve(c);
    }

    // Does what the connection's state and buffers allow (after an edge, or again by itself).
    void serve(Connection& c) {
        if (c.state == State::Handshake) {
            handshake(c);
            return;
        }
        if (c.outPos < c.out.size())
            flush(c);
        if (!c.dead && reading(c.state) && c.inputPending)
            readable(c);
    }

    // Sends a short 503 to a connection over a cap (plain HTTP only) and closes it.
    void turnAway(int fd, const std::string& peer, const char* why) {
        if (!front.tls) {
            char sink[4096];
            for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
            }
            std::string answer;
            appendAnswer(answer, errorAnswer(503, QString::fromUtf8(why)), true, false, 1, 1);
            (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
        }
        ::close(fd);
        logEvent(QStringLiteral("connection-refused from=%1: %2")
                     .arg(QString::fromStdString(peer), QString::fromUtf8(why)));
    }

    // Shard 0: accepts, checks the total and hands each connection to the shard of its address.
    void onAccept() {
        for (int i = 0; i < 256; ++i) {
            sockaddr_storage sa{};
            socklen_t len = sizeof sa;
            const int fd = ::accept4(front.listenFd, reinterpret_cast<sockaddr*>(&sa), &len,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the pending connections wait in the backlog a moment.
                    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, front.listenFd, nullptr);
                    acceptPaused = true;
                    acceptResume = now + kAcceptPause;
                    logEvent(QStringLiteral("accept: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
                }
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Arrival a;
            a.fd = fd;
            describePeer(sa, a.peer, a.client);
            if (front.totalConnections.load(std::memory_order_relaxed) >= front.maxConnections) {
                turnAway(fd, a.peer,
                         "El servidor de aplicaciones tiene demasiadas conexiones; intente de nuevo en unos "
                         "segundos");
                continue;
            }
            a.address = front.book.enter(a.client, o.limits.connectionsPerAddress);
            if (!a.address) {
                turnAway(fd, a.peer, "Demasiadas conexiones abiertas desde esta dirección");
                continue;
            }
            front.totalConnections.fetch_add(1, std::memory_order_relaxed);
            const std::size_t to = front.nextShard++ % front.shards.size();
            if (to == static_cast<std::size_t>(index))
                settle(std::move(a));
            else
                front.shards[to]->adopt(std::move(a));
        }
    }

    // A connection counted already (its address and the total): TLS or HTTP from here.
    void settle(Arrival arrival) {
        const int fd = arrival.fd;
        const auto fail = [&] {
            front.book.leave(arrival.client, arrival.address);
            front.totalConnections.fetch_sub(1, std::memory_order_relaxed);
            ERR_clear_error();
            ::close(fd);
        };
        auto owned = std::make_unique<Connection>();
        Connection& c = *owned;
        c.id = nextId++;
        c.fd = fd;
        c.peer = std::move(arrival.peer);
        c.client = arrival.client;
        c.address = arrival.address;
        if (front.tls) {
            c.ssl = SSL_new(front.tls);
            if (!c.ssl || SSL_set_fd(c.ssl, fd) != 1) {
                if (c.ssl)
                    SSL_free(c.ssl);
                fail();
                return;
            }
            SSL_set_accept_state(c.ssl);
            c.state = State::Handshake;
            c.deadline = now + o.limits.handshakeTime;
        } else {
            c.state = State::Idle;
            c.deadline = now + o.limits.idleTime;
        }
        epoll_event e{};
        e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET; // registered once, never changed
        e.data.u64 = c.id;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) != 0) {
            if (c.ssl)
                SSL_free(c.ssl);
            fail();
            return;
        }
        connections.emplace(c.id, std::move(owned));
    }

    void handedInWork() {
        std::vector<Done> answers;
        std::vector<Arrival> newcomers;
        {
            const std::lock_guard lock(inboxMutex);
            answers.swap(done);
            newcomers.swap(arrivals);
            handedIn.store(0, std::memory_order_relaxed);
        }
        for (Arrival& a : newcomers) {
            if (front.stopping) {
                front.book.leave(a.client, a.address);
                front.totalConnections.fetch_sub(1, std::memory_order_relaxed);
                ::close(a.fd);
            } else {
                settle(std::move(a));
            }
        }
        for (Done& d : answers) {
            const auto it = connections.find(d.connection);
            if (it == connections.end() || it->second->dead || it->second->state != State::Working)
                continue;
            Connection& c = *it->second;
            --processing;
            c.cancelled.reset();
            if (front.stopping)
                c.closeAfterWrite = true;
            queueAnswer(c, d.answer);
        }
    }

    void sweep() {
        if (acceptPaused && now >= acceptResume) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = kListenId;
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, front.listenFd, &e) == 0)
                acceptPaused = false;
            else
                acceptResume = now + kAcceptPause;
        }
        std::vector<Connection*> due;
        for (auto& [id, c] : connections)
            if (!c->dead && c->deadline <= now)
                due.push_back(c.get());
        for (Connection* c : due) {
            if (c->dead)
                continue;
            switch (c->state) {
            case State::Handshake:
                logEvent(QStringLiteral("tls-timeout from=%1: sin negociación TLS en %2 ms")
                             .arg(QString::fromStdString(c->peer),
                                  QString::number(o.limits.handshakeTime.count())));
                kill(*c);
                break;
            case State::Head:
            case State::Body:
                refuse(*c, 408, "Tiempo de espera agotado: la solicitud no llegó completa a tiempo");
                break;
            case State::Writing:
                logEvent(
                    QStringLiteral("write-timeout from=%1: respuesta no recibida por el cliente a tiempo")
                        .arg(QString::fromStdString(c->peer)));
                kill(*c);
                break;
            default: // idle, draining
                kill(*c);
                break;
            }
        }
        if (const std::size_t n = eventBudget.takeSuppressed(now))
            front.log.post(QStringLiteral("log: %1 eventos de conexión no escritos").arg(n));
    }

    void loop() {
        epoll_event events[256];
        Clock::time_point nextSweep = Clock::now() + kSweepEvery;
        if (index == 0) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = kListenId;
            ::epoll_ctl(epollFd, EPOLL_CTL_ADD, front.listenFd, &e);
        }
        while (!front.stopping) {
            const auto wait = std::chrono::duration_cast<milliseconds>(nextSweep - Clock::now()).count();
            int n = 0;
            // With requests in the workers, look for their answers (and for socket events) a few
            // microseconds before sleeping: a wake-up of this thread costs more than a short
            // request takes. Only with cores to spare: on few cores the spin takes the workers' CPU.
            if (processing > 0 && front.spin) {
                const Clock::time_point spinEnd = Clock::now() + kSpin;
                while (n == 0 && handedIn.load(std::memory_order_acquire) == 0 && Clock::now() < spinEnd)
                    n = ::epoll_wait(epollFd, events, 256, 0);
            }
            if (n == 0 && handedIn.load(std::memory_order_acquire) == 0) {
                const int timeout =
                    againList.empty() ? static_cast<int>(std::clamp<milliseconds::rep>(wait, 0, 1000)) : 0;
                if (timeout == 0) {
                    n = ::epoll_wait(epollFd, events, 256, 0);
                } else {
                    sleeping.store(true, std::memory_order_seq_cst);
                    if (handedIn.load(std::memory_order_seq_cst) == 0)
                        n = ::epoll_wait(epollFd, events, 256, timeout);
                    sleeping.store(false, std::memory_order_relaxed);
                }
            }
            now = Clock::now();
            if (n < 0 && errno != EINTR) {
                logIncident(
                    QStringLiteral("epoll_wait: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
                break;
            }
            for (int i = 0; i < n; ++i) {
                const std::uint64_t id = events[i].data.u64;
                if (id == kListenId) {
                    onAccept();
                } else if (id == kWakeId) {
                    std::uint64_t count = 0;
                    while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
                    }
                } else {
                    const auto it = connections.find(id);
                    if (it == connections.end() || it->second->dead)
                        continue;
                    try {
                        onEvent(*it->second, events[i].events);
                    } catch (const std::exception& e) {
                        logIncident(QStringLiteral("conexión de %1: %2")
                                        .arg(QString::fromStdString(it->second->peer),
                                             QString::fromLocal8Bit(e.what())));
                        kill(*it->second);
                    }
                }
            }
            if (!againList.empty()) {
                std::vector<std::uint64_t> turn;
                turn.swap(againList);
                for (const std::uint64_t id : turn) {
                    const auto it = connections.find(id);
                    if (it == connections.end() || it->second->dead)
                        continue;
                    it->second->again = false;
                    serve(*it->second);
                }
            }
            if (handedIn.load(std::memory_order_acquire) != 0)
                handedInWork();
            if (now >= nextSweep) {
                sweep();
                nextSweep = now + kSweepEvery;
            }
            reap();
        }
        if (index == 0)
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, front.listenFd, nullptr);
    }

    // After the loop: every connection closed, connections handed in but not settled too.
    void closeAll() {
        for (auto& [id, c] : connections)
            kill(*c);
        reap();
        const std::lock_guard lock(inboxMutex);
        for (const Arrival& a : arrivals) {
            front.book.leave(a.client, a.address);
            front.totalConnections.fetch_sub(1, std::memory_order_relaxed);
            ::close(a.fd);
        }
        arrivals.clear();
        done.clear();
        handedIn = 0;
    }
};

HttpFront::Impl::~Impl() {
    if (listenFd >= 0)
        ::close(listenFd);
    if (tls)
        SSL_CTX_free(tls);
}

void HttpFront::Impl::wakeAll() {
    for (const auto& s : shards)
        s->wake();
}

void HttpFront::Impl::runWorker(int index) {
    scheduler->work(index, [this](Job& job) {
        FrontAnswer answer;
        try {
            answer = handler(job.request);
        } catch (const rtl::Exception& e) {
            answer = internalErrorAnswer(e.Message());
        } catch (const std::exception& e) {
            answer = internalErrorAnswer(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            answer = internalErrorAnswer(QStringLiteral("excepción desconocida"));
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - job.ready);
        const int status = answer.status;
        const QString user = std::move(answer.logUser);
        shards[static_cast<std::size_t>(job.shard)]->deliver(Done{job.connection, std::move(answer)});
        // After the hand-back: the line is not on the answer's way.
        log.post(requestLogLine(job.request.method, job.request.path, status,
                                QString::number(static_cast<double>(us.count()) / 1000.0, 'f', 1) +
                                    QStringLiteral("ms"),
                                user, job.request.peer));
    });
}

HttpFront::HttpFront(FrontOptions options, Handler handler) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.o = std::move(options);
    d.handler = std::move(handler);
    d.headLimits.lineBytes = d.o.limits.headerLineBytes;
    d.headLimits.headBytes = d.o.limits.headBytes;
    d.headLimits.headerCount = d.o.limits.headerCount;
    d.o.limits.connections = std::max(d.o.limits.connections, 1);
    d.o.limits.connectionsPerAddress = std::max(d.o.limits.connectionsPerAddress, 1);
    d.o.limits.requestsPerConnection = std::max(d.o.limits.requestsPerConnection, 1);
    d.o.limits.loginsPerAddress = std::max(d.o.limits.loginsPerAddress, 1);
    const int cores = usableCores();
    const ThreadCounts counts = defaultThreadCounts(d.o.limits, cores);
    d.workerCount = counts.workers;
    d.shardCount = counts.ioThreads;
    d.spin = cores > 2 * d.shardCount;

    const bool wantTls = !d.o.certFile.empty() || !d.o.keyFile.empty();
    if (wantTls) {
        if (d.o.certFile.empty() || d.o.keyFile.empty())
            throw rtl::Exception(QStringLiteral("Para HTTPS se necesitan --tls-cert y --tls-key"));
        ERR_clear_error();
        d.tls = SSL_CTX_new(TLS_server_method());
        const auto fail = [&] {
            const QString why = sslErrorText();
            return rtl::Exception(
                QStringLiteral("No se pudo cargar el certificado o la clave TLS (%1, %2): %3")
                    .arg(QString::fromStdString(d.o.certFile), QString::fromStdString(d.o.keyFile), why));
        };
        if (!d.tls)
            throw fail();
        SSL_CTX_set_min_proto_version(d.tls, TLS1_2_VERSION);
        SSL_CTX_set_options(d.tls, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                       SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_mode(d.tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                    SSL_MODE_RELEASE_BUFFERS);
        SSL_CTX_set_default_passwd_cb(d.tls, noPassphrase);
        if (SSL_CTX_use_certificate_chain_file(d.tls, d.o.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(d.tls, d.o.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(d.tls) != 1)
            throw fail();
    }
    for (int i = 0; i < d.shardCount; ++i)
        d.shards.push_back(std::make_unique<Impl::Shard>(d, i));
}

HttpFront::~HttpFront() = default;

int HttpFront::bind() {
    Impl& d = *impl_;
    std::string host = d.o.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const QString where = QStringLiteral("%1:%2").arg(QString::fromStdString(d.o.host)).arg(d.o.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(d.o.port);
    if (const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
        r != 0)
        throw rtl::Exception(QStringLiteral("No se pudo escuchar en %1: %2")
                                 .arg(where, QString::fromLocal8Bit(gai_strerror(r))));
    int error = 0;
    for (addrinfo* ai = found; ai && d.listenFd < 0; ai = ai->ai_next) {
        const int fd =
            ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // SO_REUSEADDR lets a restarted daemon take its port past TIME_WAIT; on Linux it does not let
        // two listeners share a port. No SO_REUSEPORT: a second daemon must fail, not split traffic.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            error = errno;
            ::close(fd);
            continue;
        }
        d.listenFd = fd;
    }
    ::freeaddrinfo(found);
    if (d.listenFd < 0) {
        if (error == EADDRINUSE)
            throw rtl::Exception(QStringLiteral("la dirección %1 ya está en uso").arg(where));
        throw rtl::Exception(QStringLiteral("No se pudo escuchar en %1: %2")
                                 .arg(where, QString::fromLocal8Bit(std::strerror(error))));
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    d.port = sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);

    // Every connection is a descriptor: take what the hard limit allows and keep the connection
    // cap below it, with room for the workers' database connections and files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t target =
            files.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : std::min(files.rlim_max, rlim_t{1} << 20);
        if (files.rlim_cur < target) {
            files.rlim_cur = target;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
    }
    const long reserve = 128 + 8L * d.workerCount;
    const long room = files.rlim_cur == RLIM_INFINITY ? d.o.limits.connections
                                                      : static_cast<long>(files.rlim_cur) - reserve;
    d.maxConnections = static_cast<std::size_t>(std::min<long>(d.o.limits.connections, std::max(16L, room)));
    return d.port;
}

int HttpFront::boundPort() const {
    return impl_->port;
}

ThreadCounts HttpFront::threads() const {
    return {impl_->workerCount, impl_->shardCount};
}

void HttpFront::run() {
    Impl& d = *impl_;
    if (d.listenFd < 0)
        throw rtl::Exception(QStringLiteral("El servidor HTTP no escucha (falta bind)"));
    // A client that goes away while its answer is written must not end the process (TLS writes
    // through write(2)); the signal is blocked on the I/O threads (this one, and the others it
    // starts inherit it).
    sigset_t pipe;
    sigset_t old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);

    d.stopping = false;
    d.log.start();
    d.scheduler = std::make_unique<Scheduler>(d.workerCount, d.o.limits.loginsPerAddress);
    for (int i = 0; i < d.workerCount; ++i)
        d.workers.emplace_back([&d, i] {
            nameThisThread("vz-worker");
            d.runWorker(i);
        });
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < d.shards.size(); ++i)
        others.emplace_back([&d, i] {
            nameThisThread("vz-io");
            d.shards[i]->loop();
        });
    d.running = true;
    d.shards[0]->loop(); // this thread is shard 0's
    d.stopping = true;   // also when the loop ended by itself
    d.wakeAll();
    for (std::thread& t : others)
        t.join();

    d.scheduler->stop();
    for (std::thread& t : d.workers)
        t.join();
    d.workers.clear();
    for (const auto& s : d.shards)
        s->closeAll();
    d.scheduler.reset();
    d.log.finish();
    d.running = false;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void HttpFront::stop() {
    if (!impl_->running)
        return;
    impl_->stopping = true;
    impl_->wakeAll();
}

bool HttpFront::serving() const {
    return impl_->running;
}

} // namespace vzserver
