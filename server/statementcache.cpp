// StatementCache: least recently used statements are dropped first.
#include "server/statementcache.h"

namespace vzserver {

// Finds prepared statements by exact text through a hash of iterators into a recency-ordered list;
// a hit ignores `db`, so one cache serves one connection.
std::optional<CachedQuery> StatementCache::take(const QSqlDatabase& db, const QString& sql,
                                                QSqlError& error) {
    if (const auto it = index_.constFind(sql); it != index_.constEnd()) {
        // Splicing relinks the node without copying it, so the iterator in index_ stays valid.
        lru_.splice(lru_.begin(), lru_, it.value());
        return CachedQuery(*lru_.front().second);
    }
    auto query = std::make_unique<QSqlQuery>(db);
    query->setForwardOnly(true);
    if (!query->prepare(sql)) {
        error = query->lastError();
        return std::nullopt;
    }
    lru_.emplace_front(sql, std::move(query));
    index_.insert(sql, lru_.begin());
    while (static_cast<int>(lru_.size()) > capacity_) {
        // The key lives in the node, so the index entry goes first; popping destroys the query any
        // outstanding CachedQuery points to.
        index_.remove(lru_.back().first);
        lru_.pop_back();
    }
    return CachedQuery(*lru_.front().second);
}

void StatementCache::clear() {
    index_.clear();
    lru_.clear();
}

} // namespace vzserver
