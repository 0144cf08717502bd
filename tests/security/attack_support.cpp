// The SQL attacks' fixture: daemon and users, answer forms checked against the daemon's log,
// reference reads on a database narrowed to the granted companies, the daemon's memory.
#include "tests/security/attack_support.h"

#include "db/schema.h"
#include "db/target.h"
#include "db/zetlinastatements.h"
#include "platform/remote/remoteerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <httplib.h>
#include <unistd.h>

namespace attack {

// Runs client statements over HTTP against a daemon started for each test and gives the tests
// independent values to compare with. SetUp logs two users in and counts rows; run and
// runOnNewConnection both end in runOn, which turns a packet or an ERemoteError into an Outcome.
// expectRefused hands over to expectCleanError, which follows a message's number into the daemon's
// log. Reference bypasses the daemon and reads the same database through temporary views. A test
// that changes the counted tables must restore the counts or retake before_, because TearDown
// compares them.
const QString kZetlina = czdb::zetlina::employeeStatement();

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << o.status << " ";
    if (o.ok())
        out << o.packet.rows.size() << " filas";
    else
        out << '"' << o.message.toStdString() << '"';
    return out << " en " << o.ms << " ms";
}

QString describe(bool postgres) {
    return postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

// ---- Reference ----------------------------------------------------------------------------------

Reference::Reference(const QString& target, const QList<int>& companies)
    : name_(QStringLiteral("attack-ref-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    // The UUID in the name keeps several Reference objects apart in Qt's process-wide registry of
    // connections.
    QSqlDatabase db = czdb::openTarget(target, name_);
    const bool pg = db.driverName() == QLatin1String("QPSQL");
    QStringList codes;
    for (int c : companies)
        codes << QString::number(c);
    // No companies gives `IN (NULL)`, which is true for no row, where `IN ()` would be a syntax
    // error in PostgreSQL. Companies 1 and 2 give `IN (1,2)`.
    const QString in = codes.isEmpty() ? QStringLiteral("NULL") : codes.join(',');
    for (const czdb::Table& t : czdb::tables()) {
        bool byCompany = false;
        for (const czdb::Column& c : t.columns)
            byCompany |= c.name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0;
        if (!byCompany)
            continue;
        // The schema prefix makes the view read the real table: it bears the table's own name, so
        // an unqualified name could lead back to the view itself.
        const QString real =
            pg ? QStringLiteral("public.") + t.name.toLower() : QStringLiteral("main.") + t.name;
        QSqlQuery q(db);
        // A constructor cannot use ASSERT_, which returns a value-less result; EXPECT_ marks the
        // test failed and goes on. TEMP views belong to this connection, so the daemon does not
        // see them.
        EXPECT_TRUE(q.exec(QStringLiteral("CREATE TEMP VIEW %1 AS SELECT * FROM %2 WHERE COD_EMPR IN (%3)")
                               .arg(t.name, real, in)))
            << q.lastError().text().toStdString();
    }
}

Reference::~Reference() {
    // The handle is a temporary that is gone before removeDatabase runs, which wants no copy left
    // in use. `false` keeps database() from reopening the connection.
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
}

// A statement that cannot run is an ordinary result here, nullopt, and is distinct from 0 rows:
// callers then expect an error from the daemon too.
std::optional<int> Reference::rows(const QString& sql, QString* error) {
    QSqlQuery q(QSqlDatabase::database(name_));
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return std::nullopt;
    }
    // Counted by stepping, because QSqlQuery::size() gives -1 on SQLite.
    int n = 0;
    while (q.next())
        ++n;
    return n;
}

// Unlike in rows(), a statement that fails here fails the test. No row and a NULL value both come
// back as a null QVariant.
QVariant Reference::value(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(name_));
    EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " " << sql.toStdString();
    return q.next() ? q.value(0) : QVariant();
}

// ---- The daemon's process -------------------------------------------------------------------------

int daemonPid() {
    const QString me = QString::number(::getpid());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        // A process may end between the listing and this open; it is then skipped.
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
        const QString line = QString::fromUtf8(stat.readAll());
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (open < 0 || close < 0)
            continue;
        const QString comm = line.mid(open + 1, close - open - 1);
        // For `42 (a b) S 7 ...` the text after `) ` starts at the state, so rest[0] is `S` and
        // rest[1] the parent's pid, 7.
        const QStringList rest = line.mid(close + 2).split(' ');
        // Linux keeps at most 15 characters of comm, and this name has exactly 15. The parent
        // check leaves out daemons started by other processes.
        if (comm == QLatin1String("vzetlina-server") && rest.size() > 1 && rest[1] == me)
            return entry.toInt();
    }
    return 0;
}

qint64 statusKiB(int pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The colon stops a field from matching a longer name that begins with it. `VmRSS:   1234 kB`
    // then yields 1234.
    const QString prefix = QLatin1String(field) + QLatin1Char(':');
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// ---- Fixture ----------------------------------------------------------------------------------------

void Fixture::SetUp() {
    rig_ = std::make_unique<vztest::ServerRig>(GetParam(), true);
    if (!rig_->available())
        GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
    ASSERT_TRUE(rig_->started()) << rig_->log().toStdString();
    http_ = std::make_unique<remote::HttpTransport>(rig_->server(), false);
    demo_ = http_->login("demo", "demo").token;
    consulta_ = http_->login("consulta", "demo").token;
    // Taken after both logins, so that whatever rows they write belong to the baseline.
    before_ = snapshot();
}

void Fixture::TearDown() {
    // gtest calls TearDown even when SetUp skipped or failed, and then http_ may still be null.
    if (http_) {
        EXPECT_EQ(snapshot(), before_) << "a request changed the database";
    }
}

Snapshot Fixture::snapshot() {
    auto& t = rig_->target();
    // The values fill Snapshot by position, so their order must follow its fields. Only row counts
    // are compared: a row deleted and put back leaves the snapshot equal.
    return {t.count("SELECT COUNT(*) FROM GN_USUAR"), t.count("SELECT COUNT(*) FROM GN_USEMP"),
            t.count("SELECT COUNT(*) FROM GN_SESIO"), t.count("SELECT COUNT(*) FROM NM_PRDEF"),
            t.count("SELECT COUNT(*) FROM BI_EMPLE"), t.count("SELECT COUNT(*) FROM NM_BASES"),
            t.count("SELECT COUNT(*) FROM GN_DLOGE"), t.count("SELECT COUNT(*) FROM GN_RGPRO"),
            t.count("SELECT COUNT(*) FROM gn_paise")};
}

QString Fixture::loginUserWithoutGrants() {
    auto& t = rig_->target();
    // Copying the row of "consulta" lets the new user log in with that user's password.
    t.exec("INSERT INTO GN_USUAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, NOM_USUA, CLA_USUA, TIP_USUA) "
           "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, 'nadie', 'Sin empresas', CLA_USUA, TIP_USUA FROM GN_USUAR "
           "WHERE COD_USUA = 'consulta'");
    t.exec("INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) "
           "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, 'nadie', COD_EMPR FROM GN_USEMP "
           "WHERE COD_USUA = 'demo' AND COD_EMPR = 1");
    QString token = http_->login("nadie", "demo").token;
    // With its grant it reads company 1; the grant removed, nothing.
    const Outcome granted = run(token, "DtsPGnEmpre", {});
    EXPECT_EQ(granted.packet.rows.size(), 1u) << granted;
    t.exec("DELETE FROM GN_USEMP WHERE COD_USUA = 'nadie'");
    // The added user stays in the database, so the baseline is retaken; TearDown would otherwise
    // report it as a request's doing.
    before_ = snapshot();
    return token;
}

QList<int> Fixture::grantsOf(const QString& user) {
    QList<int> out;
    QSqlQuery q(rig_->target().open());
    EXPECT_TRUE(
        q.exec(QStringLiteral("SELECT COD_EMPR FROM GN_USEMP WHERE COD_USUA = '%1' ORDER BY 1").arg(user)));
    while (q.next())
        out << q.value(0).toInt();
    return out;
}

Outcome Fixture::run(const QString& token, const QString& provider, const QString& sql) {
    return runOn(*http_, token, provider, sql);
}

Outcome Fixture::runOnNewConnection(const QString& token, const QString& provider, const QString& sql) {
    remote::HttpTransport fresh(rig_->server(), false);
    return runOn(fresh, token, provider, sql);
}

Outcome Fixture::runOn(remote::HttpTransport& http, const QString& token, const QString& provider,
                       const QString& sql) {
    Outcome o;
    QElapsedTimer clock;
    clock.start();
    // Only ERemoteError becomes an Outcome; another exception reaches gtest and fails the test.
    try {
        o.packet = http.fetch(token, {provider, {}, 0, false, sql}).packet;
    } catch (const remote::ERemoteError& e) {
        o.status = e.httpStatus();
        o.message = e.Message();
    }
    o.ms = clock.elapsed();
    // Drains the daemon's stderr pipe, which would block the daemon once full.
    QCoreApplication::processEvents();
    return o;
}

QString Fixture::log() {
    QCoreApplication::processEvents();
    return rig_->log();
}

QString Fixture::logLineOf(const QString& message) {
    const QRegularExpressionMatch n = QRegularExpression("\\(número (\\d+)\\)").match(message);
    if (!n.hasMatch())
        return {};
    const QRegularExpression line("error " + n.captured(1) + ": [^\n]*");
    QElapsedTimer clock;
    clock.start();
    QRegularExpressionMatch found;
    // The answer can arrive before its log line has come through the pipe, so the log is read
    // again every 20 ms for up to 3 seconds.
    while (!(found = line.match(log())).hasMatch() && clock.elapsed() < 3000)
        QThread::msleep(20);
    return found.hasMatch() ? found.captured(0) : QStringLiteral("(número no encontrado en el registro)");
}

void Fixture::expectCleanError(const Outcome& o, const QString& context) {
    SCOPED_TRACE(context.left(300).toStdString());
    struct Form {
        int status;
        QRegularExpression pattern;
    };
    // The anchors make any extra text, such as the driver's own words, fail the match.
    static const std::vector<Form> forms{
        {403, QRegularExpression("^Solo se permite una sentencia SELECT de consulta \\(número (\\d+)\\)$")},
        {400, QRegularExpression("^La consulta no se pudo ejecutar \\(número (\\d+)\\)$")},
        {400, QRegularExpression("^La consulta excedió el tiempo máximo permitido \\(número (\\d+)\\)$")},
        {413, QRegularExpression("^El resultado de la consulta excede el máximo permitido \\(\\d+ filas o "
                                 "\\d+ MiB\\): precise más "
                                 "la consulta$")},
    };
    ASSERT_FALSE(o.ok()) << "accepted: " << o;
    const Form* form = nullptr;
    QRegularExpressionMatch m;
    for (const Form& f : forms) {
        m = f.pattern.match(o.message);
        // Text and status must belong together: the 403 wording under a 400 is no match.
        if (m.hasMatch() && f.status == o.status) {
            form = &f;
            break;
        }
    }
    ASSERT_NE(form, nullptr) << "not one of the answer forms: " << o << "\n"
                             << logLineOf(o.message).toStdString();
    // The 413 form captures nothing, so there is no number to look up.
    if (m.lastCapturedIndex() < 1)
        return;
    // The number leads to one log line with the detail the answer left out.
    const QString number = m.captured(1);
    const QRegularExpression line("error " + number + ": ([^\n]+)");
    QElapsedTimer clock;
    clock.start();
    QRegularExpressionMatch found;
    while (!(found = line.match(log())).hasMatch() && clock.elapsed() < 3000)
        QThread::msleep(20);
    ASSERT_TRUE(found.hasMatch()) << "number " << number.toStdString() << " not in the log";
    EXPECT_GT(found.captured(1).trimmed().size(), 10) << found.captured(0).toStdString();
}

void Fixture::expectRefused(const Outcome& o, const QString& context) {
    // Only the first form has status 403, so this check and the next call together settle the
    // wording as well.
    EXPECT_EQ(o.status, 403) << context.left(300).toStdString() << ": " << o;
    expectCleanError(o, context);
}

void Fixture::expectConsultaStillConfined() {
    const QString count = QStringLiteral("SELECT COUNT(*) FROM NM_PRDEF");
    const int two = rig_->target().count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 2");
    // Even rounds open a new connection, odd ones use the fixture's, four of each.
    for (int i = 0; i < 8; ++i) {
        const Outcome o = i % 2 ? run(consulta_, "DtsPTemporal", count)
                                : runOnNewConnection(consulta_, "DtsPTemporal", count);
        ASSERT_TRUE(o.ok()) << o;
        EXPECT_EQ(o.packet.rows[0].values[0].toInt(), two);
    }
}

void Fixture::expectHealthy() {
    // A plain client without a token; server() is `host:port`, and section(':', 1) takes the port.
    // The timeouts turn a hung daemon into a failure.
    httplib::Client c("127.0.0.1", rig_->server().section(':', 1).toInt());
    c.set_connection_timeout(2);
    c.set_read_timeout(2);
    QElapsedTimer clock;
    clock.start();
    const auto r = c.Get("/health");
    ASSERT_TRUE(r) << "no answer to /health";
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(clock.elapsed(), 1000);
}

} // namespace attack
