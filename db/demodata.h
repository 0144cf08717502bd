// The demo-data generator: companies, employees, contracts and their final-settlement projection.
#pragma once

#include "platform/rtl/export.h"

#include <QSqlDatabase>
#include <QString>
#include <cstdint>

namespace czdb {

inline constexpr int kMaxDemoContracts = 200000;

struct DemoOptions {
    int contracts = 40;        // employee contracts, 1 to kMaxDemoContracts
    std::uint64_t seed = 1;    // the same seed gives the same data
    QString password = "demo"; // password of the users "demo" and "consulta"
};

struct DemoSummary {
    int companies = 0;
    int employees = 0;
    int contracts = 0;
    int twoContractEmployees = 0;
    int contractsWithoutVacations = 0;
    int contractsWithoutBases = 0;
    qint64 rows = 0; // rows written over all tables
};

// Writes the demo data into a freshly created, empty schema (createSchema), in one transaction.
// Deterministic for a seed, except the password hashes (their salt is random).
// Throws DbError on invalid options or a failed write (the transaction is rolled back).
CZ_EXPORT DemoSummary writeDemoData(QSqlDatabase& db, const DemoOptions& options);
// Drops and creates the schema (recording every migration in the version table) and writes the demo
// data, all in one transaction, then completes the database (completeSchema: WAL mode on SQLite, the
// installation's roles on PostgreSQL).
CZ_EXPORT DemoSummary createDemoDatabase(QSqlDatabase& db, const DemoOptions& options);

} // namespace czdb
