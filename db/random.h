// A small deterministic random generator (splitmix64) with its own portable distributions.
#pragma once

#include "platform/rtl/export.h"

#include <cstdint>
#include <vector>

namespace czdb {

class CZ_EXPORT Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next();
    // Uniform in [0, 1).
    double unit();
    // Uniform whole number in [lo, hi]; hi >= lo.
    std::int64_t between(std::int64_t lo, std::int64_t hi);
    bool chance(double p) { return unit() < p; }
    // Uniform real in [lo, hi).
    double real(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // A random choice of k distinct indexes out of [0, n), as a flag per index.
    std::vector<bool> pick(int n, int k);

private:
    std::uint64_t state_;
};

} // namespace czdb
