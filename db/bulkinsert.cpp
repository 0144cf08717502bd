// Multi-row prepared INSERT statements with positional parameters.
#include "db/bulkinsert.h"

#include "db/error.h"

#include <QSqlError>

namespace czdb {

namespace {
// Values per statement: well under the parameter limits of SQLite and PostgreSQL.
constexpr int kValuesPerStatement = 2000;
} // namespace

// batch_ is the number of rows in a full statement: 8 columns give 2000 / 8 = 250 rows, 13 give
// 153, and a list wider than 2000 still gives one. The column list must not be empty, since its
// size is the divisor.
BulkInsert::BulkInsert(QSqlDatabase& db, const QString& table, const QStringList& columns)
    : db_(db), table_(table), columns_(columns),
      batch_(std::max(1, kValuesPerStatement / static_cast<int>(columns.size()))) {}

// Rows still buffered are dropped here, not written.
BulkInsert::~BulkInsert() = default;

// Two columns and three rows give VALUES (?,?),(?,?),(?,?). Table and column names enter the text
// as they are; only values are bound.
QString BulkInsert::statement(int rowCount) const {
    QString one = '(' + QStringList(columns_.size(), "?").join(',') + ')';
    QStringList rows(rowCount, one);
    return QString("INSERT INTO %1 (%2) VALUES %3").arg(table_, columns_.join(", "), rows.join(','));
}

// Binds the oldest values in row order, matching the placeholders. They leave the buffer only
// after exec() succeeds.
void BulkInsert::write(QSqlQuery& query, int rowCount) {
    const int n = rowCount * static_cast<int>(columns_.size());
    for (int i = 0; i < n; ++i)
        query.bindValue(i, buffer_.at(i));
    if (!query.exec())
        throw DbError(QString("Error al escribir en la tabla %1: %2").arg(table_, query.lastError().text()));
    buffer_.remove(0, n);
}

void BulkInsert::add(const QVariantList& row) {
    if (row.size() != columns_.size())
        throw DbError(QString("Fila de %1 con %2 valores; se esperaban %3")
                          .arg(table_)
                          .arg(row.size())
                          .arg(columns_.size()));
    buffer_ += row;
    ++rows_;
    if (buffer_.size() >= batch_ * columns_.size()) {
        // Prepared at the first full batch and reused for later ones.
        if (!full_) {
            full_ = std::make_unique<QSqlQuery>(db_);
            if (!full_->prepare(statement(batch_)))
                throw DbError(QString("Error al preparar la escritura de %1: %2")
                                  .arg(table_, full_->lastError().text()));
        }
        write(*full_, batch_);
    }
}

// The remainder needs a statement of its own length. An empty buffer returns at once, so a second
// call does nothing.
void BulkInsert::flush() {
    const int rest = static_cast<int>(buffer_.size() / columns_.size());
    if (rest == 0)
        return;
    QSqlQuery q(db_);
    if (!q.prepare(statement(rest)))
        throw DbError(QString("Error al preparar la escritura de %1: %2").arg(table_, q.lastError().text()));
    write(q, rest);
}

} // namespace czdb
