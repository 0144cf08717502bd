// A throw-away PostgreSQL database per test, created on the cluster of CZ_TEST_PG_URI.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace cztest {

// Creates a database with a unique name on the test cluster and drops it on destruction.
// Without CZ_TEST_PG_URI, available() is false and nothing is created: call GTEST_SKIP().
class PgDatabase {
public:
    PgDatabase();
    ~PgDatabase();
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    bool available() const { return !name_.isEmpty(); }
    // Name and URI ("postgresql://postgres@127.0.0.1:PORT/NAME") of the database.
    QString name() const { return name_; }
    QString uri() const { return uri_; }
    // A QPSQL connection to the database under the given connection name.
    QSqlDatabase open(const QString& connectionName) const;

private:
    QString name_;
    QString uri_;
    QString adminConnection_;
};

} // namespace cztest
