// Helpers of the db tests: running czetlina-demo-db, opening targets, dumping tables.
#pragma once

#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <QSqlDatabase>
#include <QStringList>
#include <memory>

namespace dbtest {

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real program from the test's bin folder.
RunResult runDemo(const QStringList& arguments);

// Every row of every table of the schema, one text per row, in a stable order. Date-times are
// written as "yyyy-MM-dd HH:mm:ss.zzz" and fixed texts without their trailing blanks, so the
// dumps of SQLite and PostgreSQL compare equal. The password hashes are left out (random salt).
QStringList dumpTables(QSqlDatabase& db);

// A demo database target of one driver: a SQLite file in a scratch folder or a fresh PostgreSQL
// database. available() is false for PostgreSQL without a test cluster.
class Target {
public:
    explicit Target(const QString& driver);
    ~Target();
    bool available() const { return sqlite_ || pg_->available(); }
    QString target() const { return target_; }
    // Connection to the target under a connection name unique to this object.
    QSqlDatabase open();
    void close();

private:
    bool sqlite_;
    std::unique_ptr<cztest::ScratchDir> dir_;
    std::unique_ptr<cztest::PgDatabase> pg_;
    QString target_;
    QString connection_;
};

} // namespace dbtest
