// Latencies: nearest-rank percentiles of the recorded call times.
#include "bench/load/latency.h"

#include <algorithm>
#include <cmath>

namespace load {

// Keeps the raw call times by name, so that merging loses nothing and a percentile is exact.
// percentile sorts a copy, which leaves the stored order alone, and table asks it three times for
// each call. There is no locking, so an object must not be used by one thread while another adds
// to it.
void Latencies::merge(const Latencies& other) {
    for (const auto& [call, v] : other.samples_) {
        auto& mine = samples_[call];
        mine.insert(mine.end(), v.begin(), v.end());
    }
}

std::size_t Latencies::count(const QString& call) const {
    const auto it = samples_.find(call);
    return it == samples_.end() ? 0 : it->second.size();
}

std::size_t Latencies::count() const {
    std::size_t n = 0;
    for (const auto& entry : samples_)
        n += entry.second.size();
    return n;
}

double Latencies::percentile(const QString& call, double p) const {
    auto it = samples_.find(call);
    if (it == samples_.end() || it->second.empty())
        return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    // With 10 samples p 50 gives rank 5 and p 99 gives ceil(9.9) = 10, the largest. p 0 gives rank
    // 0, which the clamp raises to 1.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

QString Latencies::table() const {
    QString out = QStringLiteral("%1 %2 %3 %4 %5\n")
                      .arg(QStringLiteral("llamada"), -22)
                      .arg(QStringLiteral("n"), 8)
                      .arg(QStringLiteral("p50 ms"), 9)
                      .arg(QStringLiteral("p99 ms"), 9)
                      .arg(QStringLiteral("máx ms"), 9);
    for (const auto& [call, v] : samples_) {
        out += QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(call, -22)
                   .arg(v.size(), 8)
                   .arg(percentile(call, 50), 9, 'f', 2)
                   .arg(percentile(call, 99), 9, 'f', 2)
                   .arg(percentile(call, 100), 9, 'f', 2);
    }
    return out;
}

} // namespace load
