// Cached demo databases for the report benchmark.
#include "bench/report/benchdb.h"

#include "db/demodata.h"
#include "db/target.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <cstdio>
#include <stdexcept>

namespace bench {

QString demoDatabase(const QString& cacheDir, int contracts, std::uint64_t seed) {
    QDir().mkpath(cacheDir);
    QString path = QDir(cacheDir).filePath(QStringLiteral("demo-s%1-n%2.sqlite").arg(seed).arg(contracts));
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    std::fprintf(stderr, "bench-report: writing the demo database of %d contracts (seed %llu)\n", contracts,
                 static_cast<unsigned long long>(seed));
    const QString connection = QStringLiteral("bench-demo-db");
    {
        QSqlDatabase db = czdb::openTarget(partial, connection);
        czdb::DemoOptions options;
        options.contracts = contracts;
        options.seed = seed;
        czdb::createDemoDatabase(db, options);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    QFile::remove(path);
    if (!QFile::rename(partial, path))
        throw std::runtime_error("cannot rename " + partial.toStdString());
    return path;
}

} // namespace bench
