// Prepared statements of one connection, kept between requests so that a statement run for every
// request is parsed and planned once.
#pragma once

#include "platform/rtl/export.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace vzserver {

// A statement taken from a cache; reset when this ends, so that it holds no cursor or lock between
// uses. Bind every placeholder again before each exec().
class CZ_EXPORT CachedQuery {
public:
    explicit CachedQuery(QSqlQuery& query) : query_(&query) {}
    CachedQuery(CachedQuery&& other) noexcept : query_(std::exchange(other.query_, nullptr)) {}
    CachedQuery(const CachedQuery&) = delete;
    CachedQuery& operator=(const CachedQuery&) = delete;
    CachedQuery& operator=(CachedQuery&&) = delete;
    ~CachedQuery() {
        if (query_)
            query_->finish();
    }
    QSqlQuery& operator*() const { return *query_; }
    QSqlQuery* operator->() const { return query_; }

private:
    QSqlQuery* query_;
};

// The most recently used statements by text, at most `capacity` of them. Clear it before its
// connection closes: a statement must not outlive its connection.
class CZ_EXPORT StatementCache {
public:
    explicit StatementCache(int capacity = 64) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The forward-only statement for `sql` on `db`, prepared on first use; nullopt with the
    // driver's error when the text does not prepare (it is not kept). The capacity must stay well
    // above the number of statements in use at once, which are the most recently taken.
    std::optional<CachedQuery> take(const QSqlDatabase& db, const QString& sql, QSqlError& error);
    void clear();
    int size() const { return static_cast<int>(lru_.size()); }

private:
    using Entry = std::pair<QString, std::unique_ptr<QSqlQuery>>;
    int capacity_;
    std::list<Entry> lru_; // most recent first
    QHash<QString, std::list<Entry>::iterator> index_;
};

} // namespace vzserver
