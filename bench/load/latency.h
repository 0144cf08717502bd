// Latency samples per call name, merged over sessions, with percentiles and a text table.
#pragma once

#include <QString>
#include <map>
#include <vector>

namespace load {

class Latencies {
public:
    void add(const QString& call, double ms) { samples_[call].push_back(ms); }
    void merge(const Latencies& other);
    std::size_t count() const;
    std::size_t count(const QString& call) const;
    // Nearest-rank percentile (p in 0..100) of one call; 0 when it has no samples.
    double percentile(const QString& call, double p) const;
    // One line per call: count, p50, p99, max (milliseconds).
    QString table() const;

private:
    std::map<QString, std::vector<double>> samples_;
};

} // namespace load
