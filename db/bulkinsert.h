// Buffered inserts: many rows per prepared multi-row INSERT, for writing large tables fast.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>
#include <memory>

namespace czdb {

class BulkInsert {
public:
    BulkInsert(QSqlDatabase& db, const QString& table, const QStringList& columns);
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    // Appends one row (one value per column, in order); throws DbError when a write fails.
    void add(const QVariantList& row);
    // Writes the rows still buffered. Must be called before the transaction commits.
    void flush();
    qint64 rows() const { return rows_; }

private:
    QString statement(int rowCount) const;
    void write(QSqlQuery& query, int rowCount);

    QSqlDatabase db_;
    QString table_;
    QStringList columns_;
    int batch_;
    QVariantList buffer_;
    std::unique_ptr<QSqlQuery> full_;
    qint64 rows_ = 0;
};

} // namespace czdb
