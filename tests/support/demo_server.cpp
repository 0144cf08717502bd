// Demo databases and the daemon process shared by the tests that need the application server.
#include "tests/support/demo_server.h"

#include "db/demodata.h"
#include "db/roles.h"
#include "db/target.h"
#include "server/vzetlinadmr.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>

namespace vztest {

// Builds a demo database and can run the server binary on it as a child process. DemoTarget picks
// a SQLite file or a PostgreSQL URI, fills it through one named connection and uses that same name
// for open(), count() and exec(). Daemon starts the process and gathers its stderr in log_ until
// the listening line gives the port; port_ stays 0 if that line never comes. ServerRig needs an
// available target first, then starts a Daemon on it or registers the server in this process.
DemoTarget::DemoTarget(bool postgres)
    : connection_(QStringLiteral("vztest-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    if (postgres) {
        pg_ = std::make_unique<cztest::PgDatabase>();
        if (!pg_->available())
            return;
        target_ = pg_->uri();
    } else {
        dir_ = std::make_unique<cztest::ScratchDir>();
        target_ = dir_->file(QStringLiteral("demo.sqlite"));
    }
    {
        QSqlDatabase db = czdb::openTarget(target_, connection_);
        czdb::DemoOptions options;
        options.contracts = 12;
        czdb::createDemoDatabase(db, options);
    }
    available_ = true;
}

DemoTarget::~DemoTarget() {
    if (QSqlDatabase::contains(connection_)) {
        // The false argument keeps database() from reopening a closed connection just to close it
        // again.
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

QSqlDatabase DemoTarget::open() {
    if (QSqlDatabase::contains(connection_)) {
        // database() tries to reopen a closed connection, so isOpen() is false here only when that
        // attempt failed.
        QSqlDatabase db = QSqlDatabase::database(connection_);
        if (db.isOpen())
            return db;
    }
    return czdb::openTarget(target_, connection_);
}

int DemoTarget::count(const QString& sql) {
    QSqlQuery q(open());
    EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " " << sql.toStdString();
    // -1 marks a query that failed or gave no row, which keeps it apart from a real count of 0.
    return q.next() ? q.value(0).toInt() : -1;
}

void DemoTarget::exec(const QString& sql) {
    QSqlQuery q(open());
    ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " " << sql.toStdString();
}

QString serverRoleTarget(const QString& target) {
    if (!target.startsWith(QLatin1String("postgres"), Qt::CaseInsensitive))
        return target;
    QUrl url(target);
    url.setUserName(QString::fromLatin1(czdb::kServerRole));
    // A null password takes the password part out of the URI, whereas the host, port and database
    // name stay as given.
    url.setPassword(QString());
    return url.toString();
}

Daemon::Daemon(const QString& target, const QStringList& extra, PgLogin login) {
    process_.setProgram(QStringLiteral(VZ_SERVER_BIN));
    const QString db = login == PgLogin::ServerRole ? serverRoleTarget(target) : target;
    // Port 0 lets the system pick a free port, so daemons of parallel tests do not collide. The
    // number is then known only from the log.
    process_.setArguments(QStringList{"--db", db, "--listen", "127.0.0.1:0"} + extra);
    process_.start();
    if (!process_.waitForStarted(5000))
        return;
    static const QRegularExpression listening(
        QStringLiteral("escuchando en https?://127\\.0\\.0\\.1:(\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(200);
        log_ += QString::fromUtf8(process_.readAllStandardError());
        const auto m = listening.match(log_);
        if (m.hasMatch()) {
            port_ = m.captured(1).toInt();
            return;
        }
    }
    log_ += QString::fromUtf8(process_.readAllStandardError());
}

Daemon::~Daemon() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

int Daemon::terminate() {
    process_.terminate();
    if (!process_.waitForFinished(10000))
        return -1;
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

int Daemon::waitForExit(int timeoutMs) {
    // The state is checked first because waitForFinished() also returns false for a process that
    // has already ended, which would pass for a timeout.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs))
        return -1;
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString Daemon::log() {
    // The pipe is read into QProcess's buffer only by the event loop or a wait: a caller polling
    // the log without an event loop would see nothing new.
    if (process_.state() == QProcess::Running)
        process_.waitForReadyRead(0);
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
}

} // namespace vztest

namespace vztest {

ServerRig::ServerRig(bool postgres, bool http) : target_(postgres), http_(http) {
    if (!target_.available())
        return;
    // daemon_ is declared after target_, so it is destroyed first and the process ends before its
    // database goes away.
    if (http_)
        daemon_ = std::make_unique<Daemon>(target_.target());
    else
        vzserver::registerInProcess();
}

} // namespace vztest
