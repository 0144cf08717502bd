// Helpers of the db tests.
#include "tests/db/db_test_support.h"

#include "db/schema.h"
#include "db/target.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <gtest/gtest.h>

namespace dbtest {

// Gives the db tests a way to run the demo program, a throwaway database of either driver, and a
// dump of its rows that can be compared. A Target chooses the storage and a connection name; its
// target() text goes to runDemo as an argument, and open() then reads what the program wrote.
// dumpTables follows the schema's own table list and passes each value through text(), which evens
// out the differences between drivers. Queries and QSqlDatabase copies must be gone before close()
// runs.
RunResult runDemo(const QStringList& arguments) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/czetlina-demo-db", arguments);
    RunResult r;
    if (!p.waitForFinished(600000)) {
        ADD_FAILURE() << "czetlina-demo-db no terminó";
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crashed process has no usable exit code, so it becomes -1, which is also what the timeout
    // path returns; neither can pass for an expected 0, 1 or 2.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

namespace {

QString text(const QVariant& v) {
    if (v.isNull())
        return "<null>";
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        return czdb::dateTimeText(v.toDateTime());
    case QMetaType::QByteArray:
        return QString::fromLatin1(v.toByteArray().toHex());
    case QMetaType::Double:
        // 17 significant digits tell any two different doubles apart, so a tiny difference still
        // shows in the dump.
        return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QString: {
        QString s = v.toString();
        while (s.endsWith(' '))
            s.chop(1);
        return s;
    }
    default:
        return v.toString();
    }
}

} // namespace

QStringList dumpTables(QSqlDatabase& db) {
    QStringList out;
    for (const czdb::Table& t : czdb::tables()) {
        QStringList names;
        for (const czdb::Column& c : t.columns)
            if (!(t.name == "GN_USUAR" && c.name == "CLA_USUA"))
                names << c.name;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Sorting by the whole column list fixes the order without knowing the table's key; rows
        // that still tie are equal in every dumped column.
        if (!q.exec(QString("SELECT %1 FROM %2 ORDER BY %1").arg(names.join(", "), t.name))) {
            ADD_FAILURE() << q.lastError().text().toStdString();
            continue;
        }
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < names.size(); ++i)
                values << text(q.value(i));
            out << t.name + ": " + values.join(" | ");
        }
    }
    return out;
}

Target::Target(const QString& driver) : sqlite_(driver == "sqlite") {
    static std::atomic<int> counter{0};
    connection_ = QString("dbtest-target-%1").arg(counter.fetch_add(1));
    if (sqlite_) {
        dir_ = std::make_unique<cztest::ScratchDir>();
        target_ = dir_->file("demo.sqlite");
    } else {
        pg_ = std::make_unique<cztest::PgDatabase>();
        target_ = pg_->uri();
    }
}

Target::~Target() {
    // The name is registered only between open() and close(), so a target never opened, or already
    // closed, has nothing to remove.
    if (QSqlDatabase::contains(connection_))
        close();
}

QSqlDatabase Target::open() {
    return czdb::openTarget(target_, connection_);
}

void Target::close() {
    {
        // The inner block ends this handle before removeDatabase, because Qt warns about a
        // connection that is still in use. Passing false keeps database() from opening the
        // connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

} // namespace dbtest
