// LoginThrottle: decaying failure counts per address and per user name, exponential waits.
#include "server/loginthrottle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vzserver {

// Slows down repeated failed logins by keeping a decaying failure count and an end of wait for
// each address and each user name. A caller asks wait() before checking the password and then
// reports the result with failed() or succeeded(). These three lock mutex_, which guards both
// tables; the private helpers that touch the tables rely on the lock being held. Time comes in as
// an argument, and counts are brought up to date only when an entry is used.
LoginThrottle::LoginThrottle(LoginThrottlePolicy policy) : policy_(policy) {
    // decay divides by this interval, so it must not be zero or negative.
    policy_.forgetOneEvery = std::max(policy_.forgetOneEvery, std::chrono::seconds(1));
    policy_.maxEntries = std::max<std::size_t>(policy_.maxEntries, 16);
}

QString LoginThrottle::userKey(const QString& user) {
    // `ana`, ` Ana ` and `ANA` share one entry, so changing case or adding blanks does not start a
    // new count.
    return user.trimmed().toUpper();
}

void LoginThrottle::decay(Entry& e, Clock::time_point now) const {
    // A time that is not later changes nothing; callers read the clock before taking the lock, so
    // times can arrive out of order.
    if (now <= e.updated)
        return;
    const double forgotten = std::chrono::duration<double>(now - e.updated).count() /
                             std::chrono::duration<double>(policy_.forgetOneEvery).count();
    // Forgetting is linear: with one forgotten every 600 s, 3 failures are 1.5 after 900 s. Moving
    // updated to now keeps the same span from being subtracted twice.
    e.failures = std::max(0.0, e.failures - forgotten);
    e.updated = now;
}

// The wait a failure sets: none while the failures (each counting until wholly forgotten) are
// within the free ones, then firstDelay doubling with each further one, at most maxDelay.
std::chrono::seconds LoginThrottle::delayAfter(double failures, int freeFailures) const {
    // Rounds up, so 2.5 counts as 3, while the small margin keeps a rounding error just above 2
    // from doing the same. With 3 free failures and a first delay of 2 s, n = 2 gives no wait, n =
    // 3 gives 2 s and n = 4 gives 4 s.
    const int n = static_cast<int>(std::ceil(failures - 1e-9));
    if (n < freeFailures)
        return std::chrono::seconds(0);
    // The cap bounds the factor at 2^30, so a long run of failures cannot shift out of range
    // before maxDelay is applied.
    const int doublings = std::min(n - freeFailures, 30);
    return std::min<std::chrono::seconds>(policy_.maxDelay,
                                          policy_.firstDelay * (std::int64_t{1} << doublings));
}

int LoginThrottle::waitOf(const Table& table, const std::string& key, Clock::time_point now) {
    const auto it = table.find(key);
    if (it == table.end() || now >= it->second.until)
        return 0;
    // Rounded up so that 0.2 s left is reported as 1; 0 is kept for no wait at all. The lookup
    // adds no entry.
    return static_cast<int>(std::ceil(std::chrono::duration<double>(it->second.until - now).count()));
}

int LoginThrottle::wait(const std::string& address, const QString& user, Clock::time_point now) {
    const std::string name = userKey(user).toStdString();
    const std::lock_guard lock(mutex_);
    return std::max(waitOf(addresses_, address, now), waitOf(users_, name, now));
}

void LoginThrottle::prune(Table& table, Clock::time_point now) {
    if (table.size() < policy_.maxEntries)
        return;
    // First what is wholly forgotten, then the least recently failed, a tenth of the table at once
    // so that a flood of new names does not sweep the table on every attempt.
    for (auto it = table.begin(); it != table.end();) {
        decay(it->second, now);
        // An entry whose wait is still running stays even when its failures have decayed to zero.
        it = it->second.failures <= 0 && it->second.until <= now ? table.erase(it) : std::next(it);
    }
    if (table.size() < policy_.maxEntries)
        return;
    std::vector<Clock::time_point> times;
    times.reserve(table.size());
    for (const auto& [key, e] : table)
        times.push_back(e.updated);
    const std::size_t drop = table.size() / 10 + 1;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(drop - 1), times.end());
    const Clock::time_point cut = times[drop - 1];
    for (auto it = table.begin(); it != table.end();)
        it = it->second.updated <= cut ? table.erase(it) : std::next(it);
}

LoginThrottle::Entry& LoginThrottle::entry(Table& table, const std::string& key, Clock::time_point now) {
    auto it = table.find(key);
    if (it == table.end()) {
        // Pruning comes before the insertion, so it cannot remove the new entry, and the iterator
        // is set anew afterwards.
        prune(table, now);
        it = table.emplace(key, Entry{0, now, now, {}}).first;
    }
    decay(it->second, now);
    return it->second;
}

LoginThrottle::Failures LoginThrottle::failed(const std::string& address, const QString& user,
                                              Clock::time_point now) {
    const std::string name = userKey(user).toStdString();
    const std::lock_guard lock(mutex_);
    Failures f;
    const auto count = [&](Entry& e, int freeFailures) {
        e.failures += 1;
        // The later end is kept, so a new failure never shortens a wait that is already running.
        e.until = std::max(e.until, now + delayAfter(e.failures, freeFailures));
    };
    const auto rounded = [](const Entry& e) { return static_cast<int>(std::ceil(e.failures - 1e-9)); };
    Entry& a = entry(addresses_, address, now);
    count(a, policy_.addressFreeFailures);
    f.address = rounded(a);
    Entry& u = entry(users_, name, now);
    auto& sources = u.sources;
    // An address counts against a user once per forgetOneEvery. Ten quick failures from one
    // address add ten to the address but only one to the user name.
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [&](const auto& s) { return now - s.second >= policy_.forgetOneEvery; }),
                  sources.end());
    const bool counted =
        std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.first == address; });
    if (!counted) {
        // New sources go to the back, so the front is the one added first.
        if (sources.size() >= kSources)
            sources.erase(sources.begin());
        sources.emplace_back(address, now);
        count(u, policy_.userFreeFailures);
    }
    f.user = rounded(u);
    return f;
}

void LoginThrottle::succeeded(const std::string& address, const QString& user) {
    const std::string name = userKey(user).toStdString();
    const std::lock_guard lock(mutex_);
    // Erasing removes the running wait along with the count, so the next failure starts from zero.
    addresses_.erase(address);
    users_.erase(name);
}

} // namespace vzserver
