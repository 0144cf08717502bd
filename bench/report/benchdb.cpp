// Cached demo databases for the report benchmark.
#include "bench/report/benchdb.h"

#include "db/demodata.h"
#include "db/migrations.h"
#include "db/target.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <cstdio>
#include <stdexcept>

namespace bench {

// Answers the path of a demo database file, creating it only when no file of that schema version,
// seed and contract count exists. The data goes into a side file that gets its final name last, so
// an interrupted run leaves nothing that a later call would take for a finished database.
QString demoDatabase(const QString& cacheDir, int contracts, std::uint64_t seed) {
    QDir().mkpath(cacheDir);
    // The schema's version in the name: a file of an older schema is not served.
    QString path = QDir(cacheDir).filePath(QStringLiteral("demo-v%1-s%2-n%3.sqlite")
                                               .arg(czdb::requiredSchemaVersion())
                                               .arg(seed)
                                               .arg(contracts));
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".partial");
    // An earlier interrupted run may have left this file half written.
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
    // Qt wants every QSqlDatabase of a connection gone before its removal, hence the block above.
    QSqlDatabase::removeDatabase(connection);
    // QFile::rename does not overwrite an existing file.
    QFile::remove(path);
    if (!QFile::rename(partial, path))
        throw std::runtime_error("cannot rename " + partial.toStdString());
    return path;
}

} // namespace bench
