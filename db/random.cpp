// splitmix64 and the distributions built on it; same results on every compiler and library.
#include "db/random.h"

#include <numeric>

namespace czdb {

std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double Random::unit() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

std::int64_t Random::between(std::int64_t lo, std::int64_t hi) {
    // In unsigned arithmetic, widened before the + 1: the full int64 range has a span of 2^64.
    const std::uint64_t width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    const auto span = static_cast<unsigned __int128>(width) + 1;
    // Multiply-shift: the bias is below 2^-40 for the spans used here.
    const auto offset = static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * span) >> 64);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + offset);
}

std::vector<bool> Random::pick(int n, int k) {
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::vector<bool> chosen(static_cast<std::size_t>(n), false);
    for (int i = 0; i < k && i < n; ++i) {
        const auto j = static_cast<std::size_t>(between(i, n - 1));
        std::swap(order[static_cast<std::size_t>(i)], order[j]);
        chosen[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = true;
    }
    return chosen;
}

} // namespace czdb
