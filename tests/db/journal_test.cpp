// SQLite files made by the schema, the generator and its command line are left in WAL mode.
#include "tests/db/db_test_support.h"

#include "db/demodata.h"
#include "db/schema.h"
#include "db/target.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

// The journal mode kept in the file, read by a connection of its own after the writer closed.
QString journalMode(const QString& file) {
    const QString name = QStringLiteral("journal-check");
    QString mode;
    {
        QSqlDatabase db = czdb::openTarget(file, name);
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("PRAGMA journal_mode")) << q.lastError().text().toStdString();
        if (q.next())
            mode = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(name);
    return mode;
}

TEST(SqliteJournal, EveryWayOfMakingAFileLeavesItInWalMode) {
    cztest::ScratchDir dir;
    const QString schemaFile = dir.file("esquema.sqlite");
    const QString demoFile = dir.file("demo.sqlite");
    const QString commandFile = dir.file("comando.sqlite");
    {
        QSqlDatabase db = czdb::openTarget(schemaFile, "journal-schema");
        czdb::createSchema(db);
        QSqlDatabase demo = czdb::openTarget(demoFile, "journal-demo");
        czdb::DemoOptions options;
        options.contracts = 3;
        czdb::createDemoDatabase(demo, options);
    }
    QSqlDatabase::removeDatabase("journal-schema");
    QSqlDatabase::removeDatabase("journal-demo");
    // The command writes without a journal for speed and renames the finished file.
    const dbtest::RunResult r = dbtest::runDemo({"--employees", "3", commandFile});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString& file : {schemaFile, demoFile, commandFile}) {
        EXPECT_EQ(journalMode(file), "wal") << file.toStdString();
        // Closing the last connection folds the log back into the file.
        EXPECT_FALSE(QFile::exists(file + "-wal")) << file.toStdString();
    }
}

} // namespace
