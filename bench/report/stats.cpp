// Quantiles, means and the resident-set figures of /proc/self/status.
#include "bench/report/stats.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <string>

namespace bench {

double quantile(std::vector<double> samples, double q) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(q * static_cast<double>(samples.size()));
    const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(samples.size())));
    return samples[index - 1];
}

double mean(const std::vector<double>& samples) {
    if (samples.empty())
        return 0;
    return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

namespace {

// The colon makes the match exact. stol skips the blanks and stops at the unit; a missing field
// gives 0.
long statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    return 0;
}

} // namespace

long peakRssKiB() {
    return statusField("VmHWM");
}

long currentRssKiB() {
    return statusField("VmRSS");
}

} // namespace bench
