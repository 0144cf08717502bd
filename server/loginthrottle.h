// LoginThrottle: recent failed logins per client address and per user name, and how long the next
// attempt must wait. Nothing sleeps: a caller asks first and refuses the attempt (429) at once.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vzserver {

struct CZ_EXPORT LoginThrottlePolicy {
    int addressFreeFailures = 5; // failures of one address before its attempts wait
    // Failures on one user name before its attempts (from any address) wait. One address adds at
    // most one failure to a name every forgetOneEvery: its own count slows it down already, and it
    // alone must not make the real user wait.
    int userFreeFailures = 10;
    // The wait after the last failure: firstDelay once the free failures are used, doubling with
    // each further failure, never more than maxDelay.
    std::chrono::seconds firstDelay{1};
    std::chrono::seconds maxDelay{60};
    // Failures are forgotten one by one at this pace, so that every wait ends by itself.
    std::chrono::seconds forgetOneEvery{60};
    std::size_t maxEntries = 100000; // per table; the least recent entries go first
};

// All members may be called from several threads at once.
class CZ_EXPORT LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(LoginThrottlePolicy policy = {});

    // Whole seconds the attempt must still wait (0: it may run now). `address` is the client's
    // address key, `user` the name as sent.
    int wait(const std::string& address, const QString& user, Clock::time_point now);

    struct Failures {
        int address = 0; // recent failures of the address, this one included
        int user = 0;    // of the user name
    };
    // A login with a wrong user or password.
    Failures failed(const std::string& address, const QString& user, Clock::time_point now);
    // A login that succeeded: the address and the user name start afresh.
    void succeeded(const std::string& address, const QString& user);

    // The user name as the user master compares it (trimmed, without regard to case).
    static QString userKey(const QString& user);

private:
    struct Entry {
        double failures = 0;         // decays by one every forgetOneEvery
        Clock::time_point updated{}; // when `failures` was last brought up to date
        Clock::time_point until{};   // the wait set by the last failure ends here
        // A user name's: the addresses that added a failure lately, and when (at most kSources).
        std::vector<std::pair<std::string, Clock::time_point>> sources;
    };
    static constexpr std::size_t kSources = 64;
    using Table = std::unordered_map<std::string, Entry>;

    void decay(Entry& e, Clock::time_point now) const;
    static int waitOf(const Table& table, const std::string& key, Clock::time_point now);
    std::chrono::seconds delayAfter(double failures, int freeFailures) const;
    Entry& entry(Table& table, const std::string& key, Clock::time_point now);
    void prune(Table& table, Clock::time_point now);

    LoginThrottlePolicy policy_;
    std::mutex mutex_;
    Table addresses_;
    Table users_;
};

} // namespace vzserver
