// One measured run of the report benchmark: the PDF batch over every contract of a demo database of N
// contracts, each file followed by the bare drawing of the same prepared pages.
#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdint>

namespace bench {

struct RunOptions {
    int contracts = 100;
    std::uint64_t seed = 1;
    QString cacheDir; // demo databases
    QString outDir;   // PDFs of this run (engine/ and bare/)
    bool keepFiles = false;
    QString preparedFile; // when set: every file's pages as the PDF filter draws them, in one prepared report
};

// Runs the batch and answers its figures (times in milliseconds per file, sizes in bytes, memory in
// KiB). Progress goes to stderr. Throws on any failure of the batch.
QJsonObject runReportBatch(const RunOptions& options);

} // namespace bench
