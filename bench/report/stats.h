// Sample statistics and process memory figures of the report benchmark.
#pragma once

#include <vector>

namespace bench {

// The q-quantile (0..1) of the samples, nearest rank; 0 for no samples.
double quantile(std::vector<double> samples, double q);
double mean(const std::vector<double>& samples);

// Resident-set figures of this process in KiB, from /proc/self/status; 0 when unreadable.
long peakRssKiB();    // VmHWM, the high-water mark
long currentRssKiB(); // VmRSS

} // namespace bench
