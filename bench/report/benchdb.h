// The benchmark's demo databases: SQLite files written with czdb, kept between runs by seed and size.
#pragma once

#include <QString>
#include <cstdint>

namespace bench {

// The path of the demo database of this seed and size in the cache folder, written first when it is
// missing (to a temporary name, renamed when complete). Throws czdb::DbError when writing fails.
QString demoDatabase(const QString& cacheDir, int contracts, std::uint64_t seed);

} // namespace bench
