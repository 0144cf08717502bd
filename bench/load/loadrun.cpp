// LoadRun: sets up a demo database and the daemon, drives the sessions on threads, checks the log
// tables afterwards and samples the daemon's memory.
#include "bench/load/loadrun.h"
#include "db/zetlinastatements.h"

#include "db/demodata.h"
#include "db/roles.h"
#include "db/schema.h"
#include "db/target.h"
#include "db/users.h"
#include "host/OVeloraOPR.Controls.h"
#include "platform/remote/httptransport.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace load {

namespace {

// Every request any session has had answered (or failed), for the window in which all sessions run.
std::atomic<std::size_t> gRequestsDone{0};

// Goes into COD_PROG of the rows a session writes. checkTables counts the rows of a run by it and
// run() deletes them by it between rounds, so it must differ from the program code of the
// bystander rows.
const QString kProgram = QStringLiteral("VZETLINA");
const QString kPassword = QStringLiteral("demo");

// The library's process-log clean-ups, as it sends them through EjecutarSQL.
const QString kDeleteLogDetail = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteLog = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteRegistry = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND       "
    " (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Base concept of the average salary per company (NM_PARCO of the demo data) and the prototype.
int baseConcept(int company) {
    // The bases query in readExpected repeats this choice as a CASE in SQL; both have to change
    // together, or the expected counts no longer fit what the sessions ask for.
    return company == 3 ? 91 : 90;
}
// Used for the expected deductions and for the PCOD_PROT parameter sent with DtsPNmPrenoD, so that
// both sides count the same concepts.
constexpr int kPrototype = 1;

QString now() {
    return czdb::dateTimeText(QDateTime::currentDateTime());
}

// Names a contract as employee/contract. The number is printed without decimals and the code is
// trimmed, because fixed-length columns come padded with blanks: 1020 and "1  " give 1020/1. Keys
// from the database and from the server are both built here, so they can be compared as text.
QString contractKey(double employee, const QString& contract) {
    return QString::number(employee, 'f', 0) + QLatin1Char('/') + contract.trimmed();
}

// Null and empty become an empty string and padding is trimmed, so that a column from the server
// compares equal to the plain text that was written.
QString text(const rtl::Variant& v) {
    return v.isEmptyOrNull() ? QString() : rtl::VarToStr(v).trimmed();
}

// Runs a statement with positional values on a direct connection; raises with the database's text.
QSqlQuery exec(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    if (values.isEmpty()) {
        // Statements without values (DDL among them) cannot be prepared on PostgreSQL.
        if (!q.exec(sql))
            throw rtl::Exception(QStringLiteral("%1: %2").arg(sql.left(60), q.lastError().text()));
        return q;
    }
    if (!q.prepare(sql))
        throw rtl::Exception(QStringLiteral("%1: %2").arg(sql.left(60), q.lastError().text()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw rtl::Exception(QStringLiteral("%1: %2").arg(sql.left(60), q.lastError().text()));
    return q;
}

// The first column of the first row, or -1 when there is no row; the checks below compare it with
// an exact count.
int scalar(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q = exec(db, sql, values);
    return q.next() ? q.value(0).toInt() : -1;
}

// A named connection that is removed with the object (Qt Sql wants that on the same thread).
class DirectDb {
public:
    DirectDb(const QString& target, const QString& name) : name_(name) {
        db_ = czdb::openTarget(target, name_);
    }
    ~DirectDb() {
        // The handle has to be let go first: Qt warns and the connection's queries stop working
        // when removeDatabase runs while a QSqlDatabase still refers to it.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase& get() { return db_; }

private:
    QString name_;
    QSqlDatabase db_;
};

// The counts a correct server gives for every contract, read directly from the database.
struct Expected {
    std::map<int, QStringList> contractsOf; // company -> keys, in COD_EMPL, NRO_CONT order
    std::map<QString, int> vacations;       // "company:key" -> NM_PRVEC rows
    std::map<QString, int> seniority;       // NM_PRPAN rows
    std::map<QString, int> earnings;        // DtsPNmPrenoG rows
    std::map<QString, int> deductions;      // DtsPNmPrenoD rows (prototype 1)
    std::map<QString, int> bases;           // DtsPNmBases rows (grouped by concept)
    // GROUP BY gives no row for a contract without details, so a key that is missing from the map
    // stands for a count of 0, not for an error.
    int count(const std::map<QString, int>& m, int company, const QString& key) const {
        auto it = m.find(QString::number(company) + QLatin1Char(':') + key);
        return it == m.end() ? 0 : it->second;
    }
};

// Called once, before the first session starts. The sessions only read the result, which is why
// the threads can share it without a lock.
Expected readExpected(QSqlDatabase db) {
    Expected e;
    QSqlQuery q = exec(db, QStringLiteral("SELECT COD_EMPR, COD_EMPL, NRO_CONT FROM NM_PRDEF "
                                          "ORDER BY COD_EMPR, COD_EMPL, NRO_CONT"));
    while (q.next())
        e.contractsOf[q.value(0).toInt()] << contractKey(q.value(1).toDouble(), q.value(2).toString());
    // The statement must give company, employee, contract and count in this order. The first three
    // become the key, such as 2:1020/1, the form that Expected::count looks up.
    auto fill = [&](std::map<QString, int>& m, const QString& sql) {
        QSqlQuery r = exec(db, sql);
        while (r.next())
            m[r.value(0).toString() + QLatin1Char(':') +
              contractKey(r.value(1).toDouble(), r.value(2).toString())] = r.value(3).toInt();
    };
    fill(e.vacations, QStringLiteral("SELECT COD_EMPR, COD_EMPL, NRO_CONT, COUNT(*) FROM NM_PRVEC "
                                     "GROUP BY COD_EMPR, COD_EMPL, NRO_CONT"));
    fill(e.seniority, QStringLiteral("SELECT COD_EMPR, COD_EMPL, NRO_CONT, COUNT(*) FROM NM_PRPAN "
                                     "GROUP BY COD_EMPR, COD_EMPL, NRO_CONT"));
    fill(e.earnings,
         QStringLiteral("SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, COUNT(*) FROM NM_PRENO P, NM_CONCE C "
                        "WHERE P.COD_EMPR = C.COD_EMPR AND P.COD_CONC = C.COD_CONC AND C.TIP_CONC = 'I' "
                        "AND P.TIP_NOMI = 'D' GROUP BY P.COD_EMPR, P.COD_EMPL, P.NRO_CONT"));
    // Deductions are the concepts of type E and, unlike the earnings above, count only when the
    // prototype lists them.
    fill(
        e.deductions,
        QStringLiteral("SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, COUNT(*) FROM NM_PRENO P, NM_CONCE C "
                       "WHERE P.COD_EMPR = C.COD_EMPR AND P.COD_CONC = C.COD_CONC AND C.TIP_CONC = 'E' "
                       "AND P.TIP_NOMI = 'D' AND P.COD_CONC IN (SELECT COD_CONC FROM NM_PROTO WHERE "
                       "COD_EMPR = P.COD_EMPR AND COD_PROT = %1) GROUP BY P.COD_EMPR, P.COD_EMPL, P.NRO_CONT")
            .arg(kPrototype));
    // DISTINCT because three rows of one concept have to count as one. The leaving date and the
    // base concept are conditions here just as body() sends them as PFEC_DEJA and PCOD_BASA.
    fill(e.bases,
         QStringLiteral("SELECT B.COD_EMPR, B.COD_EMPL, B.NRO_CONT, COUNT(DISTINCT B.COD_CONC) "
                        "FROM NM_BASES B, NM_PRDEF P WHERE B.COD_EMPR = P.COD_EMPR AND "
                        "B.COD_EMPL = P.COD_EMPL AND B.NRO_CONT = P.NRO_CONT AND B.FEC_LIQU = P.FEC_DEJA "
                        "AND B.CON_LIQU = CASE WHEN B.COD_EMPR = 3 THEN 91 ELSE 90 END AND "
                        "B.PRO_CESO = 'C' GROUP BY B.COD_EMPR, B.COD_EMPL, B.NRO_CONT"));
    return e;
}

// One session on its own thread: its own HTTP connection and its own direct database connection.
class Session {
public:
    // Runs nothing yet. The options and the expected counts are held by reference and have to
    // outlive the session.
    Session(const Options& o, const QString& address, const QString& target, const Expected& expected,
            int index, int round, std::chrono::steady_clock::time_point deadline)
        : o_(o), address_(address), target_(target), expected_(expected), deadline_(deadline) {
        out_.index = index;
        // Spreads the sessions over companies 1, 2 and 3: index 4 works on company 2.
        out_.company = index % 3 + 1;
        // Index 0 becomes load001; createUsers builds the same names, so the two formats have to
        // stay alike.
        out_.user = o.ownUsers ? QStringLiteral("load%1").arg(index + 1, 3, 10, QLatin1Char('0'))
                               : QStringLiteral("demo");
        // Qt keeps connections by name for the whole process, so the name carries the session and
        // the round; two sessions with the same name would take over each other's connection.
        connection_ = QStringLiteral("czload-%1-%2").arg(index).arg(round);
    }

    // The set-up before the measured part: the direct connection and the login. False when it failed
    // (the failure is in the outcome).
    bool start() {
        return guarded([&] {
            db_ = std::make_unique<DirectDb>(target_, connection_);
            http_ = std::make_unique<remote::HttpTransport>(address_, false);
            // The login goes through timed() under its own label, by which run() later takes it
            // out of the request count.
            const remote::LoginResult login =
                timed(QStringLiteral("login"), [&] { return http_->login(out_.user, kPassword); });
            token_ = login.token;
            out_.sessionId = login.sessionId;
        });
    }

    // The batch, after start().
    void runBatch() {
        // The token is set only after a successful login. When it is empty, start() has already
        // recorded the reason and the batch would only add errors that follow from it.
        if (!token_.isEmpty())
            guarded([&] { body(db_->get()); });
    }

    // Closes the direct connection on this (the session's) thread.
    SessionOutcome finish() {
        // The prepared queries have to go before the connection they belong to, and the connection
        // has to close on the thread that opened it. The outcome is moved out, so this is the last
        // call on a session.
        kept_.clear();
        db_.reset();
        return std::move(out_);
    }

private:
    template <typename F>
    auto timed(const QString& call, F&& f) -> decltype(f()) {
        // Checked before a request, so one that is under way is not cut short. The exception ends
        // the whole batch through guarded() and becomes a failure of the session.
        if (std::chrono::steady_clock::now() > deadline_)
            throw rtl::Exception(QStringLiteral("tiempo máximo de la corrida agotado"));
        const auto start = std::chrono::steady_clock::now();
        // f has to return a value. When it throws, the lines below are skipped, so a failed
        // request adds neither to the counter nor to the latencies.
        auto result = f();
        // Only the total matters and no other data is read on the strength of it, so relaxed
        // ordering is enough.
        gRequestsDone.fetch_add(1, std::memory_order_relaxed);
        out_.latencies.add(
            call,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return result;
    }

    // `label` names the call in the latency table; the provider is its first word.
    data::DataPacket fetch(const QString& label, const data::TParams& params, const QString& sql = {}) {
        remote::FetchRequest r;
        // The label "DtsPZetlina (lista)" asks the provider DtsPZetlina but gets its own row in
        // the latency table, apart from the query for one contract.
        r.providerName = label.section(QLatin1Char(' '), 0, 0);
        r.params = params;
        r.commandText = sql;
        return timed(label, [&] { return http_->fetch(token_, r).packet; });
    }

    remote::CallResult call(const QString& label, const QString& method, std::vector<rtl::Variant> args) {
        remote::CallRequest r{method, std::move(args)};
        return timed(label, [&] { return http_->call(token_, r); });
    }

    void ejecutarSQL(const QString& label, const QString& statement) {
        // After the statement come company, session number, user and program, in the order in
        // which the statements name their placeholders. A result other than 0 is a failure, and
        // its text is then read from the third argument.
        const remote::CallResult r =
            call(label, QStringLiteral("EjecutarSQL"),
                 {rtl::Variant::arrayOf({rtl::Variant(statement),
                                         rtl::Variant::fromSmallInt(static_cast<std::int16_t>(out_.company)),
                                         rtl::Variant(out_.sessionId), rtl::Variant(out_.user.toUpper()),
                                         rtl::Variant(kProgram)}),
                  rtl::Variant(), rtl::Variant(QString())});
        if (r.result.toInt() != 0)
            throw rtl::Exception(QStringLiteral("EjecutarSQL (%1): %2").arg(label, text(r.args[2])));
    }

    // The company is a criterion in each case. Employee and contract are added together, so an
    // empty employee selects the whole company and the contract is then ignored.
    static QString zetlinaFor(int company, const QString& employee, const QString& contract) {
        TQbeOpciones opciones;
        std::vector<TQbeCriterio> criterios{{QStringLiteral("P.COD_EMPR"), data::ftSmallint,
                                             QStringLiteral("Empresa"), qoIgual, QString::number(company)}};
        if (!employee.isEmpty()) {
            criterios.push_back(
                {QStringLiteral("P.COD_EMPL"), data::ftFloat, QStringLiteral("Empleado"), qoIgual, employee});
            criterios.push_back({QStringLiteral("P.NRO_CONT"), data::ftFixedChar, QStringLiteral("Contrato"),
                                 qoIgual, contract});
        }
        return czdb::zetlina::employeeStatement() + QbeUnir(QbeCondiciones(criterios, opciones), 1);
    }

    // A statement of the batch on the direct connection, prepared once and run again with new
    // values: one round trip a run, where preparing it each time costs three (PREPARE, EXECUTE and
    // DEALLOCATE). Timed apart from the requests.
    QSqlQuery& direct(const QString& label, const QString& sql, const QVariantList& values) {
        // The statement text is the key, so values have to be bound and not written into the text,
        // or each run would prepare a new statement.
        std::unique_ptr<QSqlQuery>& q = kept_[sql];
        const auto start = std::chrono::steady_clock::now();
        if (!q) {
            q = std::make_unique<QSqlQuery>(db_->get());
            if (!q->prepare(sql)) {
                // The error text is copied before reset() destroys the query that holds it. The
                // empty slot left in kept_ makes a later call prepare again.
                const QString error = q->lastError().text();
                q.reset();
                throw rtl::Exception(QStringLiteral("%1: %2").arg(sql.left(60), error));
            }
        }
        for (int i = 0; i < values.size(); ++i)
            q->bindValue(i, values[i]);
        if (!q->exec())
            throw rtl::Exception(QStringLiteral("%1: %2").arg(sql.left(60), q->lastError().text()));
        // The first run of a statement includes its preparation, so the largest time of a label
        // can be much higher than its median.
        out_.direct.add(
            label,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Refers to the query kept in kept_; the next call with the same statement runs it again
        // and replaces its result.
        return *q;
    }

    // The three parameters that the contract providers share. The caller adds its own to the
    // returned copy, such as PCOD_PROT for the deductions.
    data::TParams contractParams(const QString& employee, const QString& contract) const {
        data::TParams p;
        p.CreateParam(data::ftSmallint, QStringLiteral("PCOD_EMPR"))
            .SetValue(rtl::Variant::fromSmallInt(static_cast<std::int16_t>(out_.company)));
        p.CreateParam(data::ftFloat, QStringLiteral("PCOD_EMPL")).SetValue(rtl::Variant(employee.toDouble()));
        p.CreateParam(data::ftString, QStringLiteral("PNRO_CONT")).SetValue(rtl::Variant(contract));
        return p;
    }

    // Only the name of the run number differs between the two log providers: PIN_RMT_IPRO for the
    // registry and PIN_RMT_LOGP for the error entries.
    data::TParams logParams(const char* runParam) const {
        data::TParams p;
        p.CreateParam(data::ftSmallint, QStringLiteral("PSM_COD_EMPR"))
            .SetValue(rtl::Variant::fromSmallInt(static_cast<std::int16_t>(out_.company)));
        p.CreateParam(data::ftInteger, QLatin1String(runParam)).SetValue(rtl::Variant(out_.sessionId));
        p.CreateParam(data::ftString, QStringLiteral("PST_COD_PROG")).SetValue(rtl::Variant(kProgram));
        return p;
    }

    // Records the failure and goes on, so one run can list several mismatches; only an exception
    // ends the batch.
    void check(bool ok, const QString& what) {
        if (!ok)
            out_.failures << QStringLiteral("sesión %1 (%2, id %3): %4")
                                 .arg(out_.index)
                                 .arg(out_.user)
                                 .arg(out_.sessionId)
                                 .arg(what);
    }

    // An exception that left a thread's function would end the program through std::terminate.
    // Here it becomes a failure in the outcome, and the session can still go on to the next
    // meeting point of the round.
    template <typename F>
    bool guarded(F&& f) {
        try {
            f();
            return true;
        } catch (const rtl::Exception& e) {
            out_.failures << QStringLiteral("sesión %1: %2").arg(out_.index).arg(e.Message());
        } catch (const std::exception& e) {
            out_.failures << QStringLiteral("sesión %1: %2").arg(out_.index).arg(QString::fromUtf8(e.what()));
        }
        return false;
    }

    // The order is part of the test: plant old rows, let the server delete them, write the run's
    // own header and registry, work through the contracts, compare what the server shows, delete
    // the registry and log out. The rows in GN_LOGPR and GN_DLOGE stay for checkTables().
    void body(QSqlDatabase& db) {
        // GN_LOGPR and GN_DLOGE get the user in upper case, GN_RGPRO gets it as the session has
        // it. The later updates and comparisons follow the same split.
        const QString user = out_.user.toUpper();

        // Rows an earlier run with this number left behind: the clean-up before the run removes them.
        exec(db,
             QStringLiteral(
                 "INSERT INTO GN_LOGPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                 "COD_PROG, FEC_PROC) VALUES (?, ?, 'A', ?, ?, ?, ?, ?)"),
             {user, now(), out_.company, out_.sessionId, user, kProgram, now()});
        // checkTables() looks for the text 'stale' after the round; a row that still has it was
        // missed by the clean-up through the server.
        exec(db,
             QStringLiteral(
                 "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                 "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, 0, ?)"),
             {user, now(), out_.company, out_.sessionId, user, kProgram, now(), QStringLiteral("stale")});

        ejecutarSQL(QStringLiteral("EjecutarSQL GN_DLOGE"), kDeleteLogDetail);
        ejecutarSQL(QStringLiteral("EjecutarSQL GN_LOGPR"), kDeleteLog);
        ejecutarSQL(QStringLiteral("EjecutarSQL GN_RGPRO"), kDeleteRegistry);
        // The header that stays. It has the same key as the planted one, and checkTables() expects
        // exactly one, so the planted one must be gone by now.
        exec(db,
             QStringLiteral(
                 "INSERT INTO GN_LOGPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                 "COD_PROG, FEC_PROC) VALUES (?, ?, 'A', ?, ?, ?, ?, ?)"),
             {user, now(), out_.company, out_.sessionId, user, kProgram, now()});
        // NUM_RGPR starts at 0 and goes up with each contract. Without direct writes it stays 0,
        // which is then the value the check at the end expects.
        exec(db,
             QStringLiteral(
                 "INSERT INTO GN_RGPRO (ACT_USUA, ACT_HORA, ACT_ESTA, RMT_IPRO, COD_EMPR, COD_USUA, "
                 "COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES (?, ?, 'A', ?, ?, ?, ?, 'P', "
                 "'En proceso', ?, 0)"),
             {user, now(), out_.sessionId, out_.company, out_.user, kProgram, now()});

        // The employees the query by example selects: the company's contracts, the first ones.
        const data::DataPacket list =
            fetch(QStringLiteral("DtsPZetlina (lista)"), {}, zetlinaFor(out_.company, {}, {}));
        // These positions are used again for the single-contract packets below. That works because
        // zetlinaFor builds both queries from the same employee statement, so the columns are in
        // the same order.
        const int empl = list.fields.IndexOf(QStringLiteral("COD_EMPL"));
        const int cont = list.fields.IndexOf(QStringLiteral("NRO_CONT"));
        QStringList keys;
        for (const data::DataPacketRow& row : list.rows)
            keys << contractKey(row.values[empl].toDouble(), text(row.values[cont]));
        // Sorts by the employee as a number and then by the key's text: 9/1 comes before 10/1,
        // which a plain text sort would turn round. The expected list gets the same order, so the
        // comparison does not depend on the order of the server's rows.
        std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
            const double ea = a.section('/', 0, 0).toDouble();
            const double eb = b.section('/', 0, 0).toDouble();
            return ea != eb ? ea < eb : a < b;
        });
        // at() throws for a company that has no contracts, hence the test; the list is then empty
        // and the check below reports the difference.
        QStringList wanted = expected_.contractsOf.count(out_.company)
                                 ? expected_.contractsOf.at(out_.company)
                                 : QStringList();
        std::sort(wanted.begin(), wanted.end(), [](const QString& a, const QString& b) {
            const double ea = a.section('/', 0, 0).toDouble();
            const double eb = b.section('/', 0, 0).toDouble();
            return ea != eb ? ea < eb : a < b;
        });
        // Compares whole lists, so a missing, a foreign and a repeated contract each make it fail.
        check(keys == wanted,
              QStringLiteral("la lista de empleados no es la de la empresa %1 (%2 filas, %3 esperadas)")
                  .arg(out_.company)
                  .arg(keys.size())
                  .arg(wanted.size()));
        // mid() gives fewer keys when the company has fewer. The check below records that, and the
        // batch still runs with what there is.
        const QStringList batch = keys.mid(0, o_.contracts);
        check(batch.size() == o_.contracts,
              QStringLiteral("la empresa %1 tiene %2 contratos y se pidieron %3")
                  .arg(out_.company)
                  .arg(batch.size())
                  .arg(o_.contracts));

        int number = 0;
        for (const QString& key : batch) {
            const QString employee = key.section('/', 0, 0);
            const QString contract = key.section('/', 1);
            const data::DataPacket one =
                fetch(QStringLiteral("DtsPZetlina"), {}, zetlinaFor(out_.company, employee, contract));
            // The answer has to be this very contract; one row of another employee would pass a
            // test of the row count alone.
            check(one.rows.size() == 1 &&
                      contractKey(one.rows[0].values[empl].toDouble(), text(one.rows[0].values[cont])) == key,
                  QStringLiteral("DtsPZetlina de %1 no devolvió ese contrato").arg(key));
            // Stays 0 when the contract did not come back. The failure is recorded by then, and
            // the bases are still requested with that date.
            rtl::TDateTime leaving = 0;
            if (one.rows.size() == 1)
                leaving = one.rows[0].values[one.fields.IndexOf(QStringLiteral("FEC_DEJA"))].toDateTime();

            // Fetches one detail provider for the current contract and compares its row count with
            // the one read directly from the database. The count goes back to the caller, which
            // needs it to tell a contract without bases.
            auto details = [&](const char* provider, const std::map<QString, int>& counts,
                               const data::TParams& p) {
                const data::DataPacket d = fetch(QLatin1String(provider), p);
                const int want = expected_.count(counts, out_.company, key);
                check(static_cast<int>(d.rows.size()) == want,
                      QStringLiteral("%1 de %2: %3 filas, %4 esperadas")
                          .arg(QLatin1String(provider), key)
                          .arg(d.rows.size())
                          .arg(want));
                return static_cast<int>(d.rows.size());
            };
            data::TParams bases = contractParams(employee, contract);
            bases.CreateParam(data::ftDateTime, QStringLiteral("PFEC_DEJA"))
                .SetValue(rtl::Variant::fromDate(leaving));
            bases.CreateParam(data::ftSmallint, QStringLiteral("PCOD_BASA"))
                .SetValue(rtl::Variant::fromSmallInt(static_cast<std::int16_t>(baseConcept(out_.company))));
            const int baseRows = details("DtsPNmBases", expected_.bases, bases);
            details("DtsPNmPrvec", expected_.vacations, contractParams(employee, contract));
            details("DtsPNmPrpan", expected_.seniority, contractParams(employee, contract));
            details("DtsPNmPrenoG", expected_.earnings, contractParams(employee, contract));
            data::TParams deductions = contractParams(employee, contract);
            deductions.CreateParam(data::ftSmallint, QStringLiteral("PCOD_PROT"))
                .SetValue(rtl::Variant::fromSmallInt(kPrototype));
            details("DtsPNmPrenoD", expected_.deductions, deductions);

            const remote::CallResult date =
                call(QStringLiteral("BuscarFechaServidor"), QStringLiteral("BuscarFechaServidor"), {});
            // The server's time moves on, so only the type of the answer can be checked, not its
            // value.
            check(date.result.isDate(), QStringLiteral("BuscarFechaServidor no devolvió una fecha"));

            ++number;
            out_.contracts << key;
            out_.processed = number;
            // The contract already counts as processed here. Without direct writes there are no
            // error entries and no progress, and the checks at the end expect none.
            if (!o_.directWrites)
                continue;
            // The run's own error entries and progress, written as the process does on its connection.
            if (baseRows == 0) {
                // Session number, user and contract key make the text different for each contract,
                // so comparing texts also shows whose row is missing or foreign.
                const QString message = QStringLiteral("[%1/%2] Contrato %3 sin bases del salario promedio")
                                            .arg(out_.sessionId)
                                            .arg(user, key);
                direct(QStringLiteral("INSERT GN_DLOGE"),
                       QStringLiteral(
                           "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                           "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (?, ?, 'A', ?, ?, ?, "
                           "?, ?, ?, ?)"),
                       {user, now(), out_.company, out_.sessionId, user, kProgram, now(), number, message});
                // Reached only when the insert succeeded, since direct() throws otherwise. The set
                // therefore holds the texts that checkTables() has to find in the table.
                out_.errorTexts.insert(message);
            }
            const QSqlQuery& u =
                direct(QStringLiteral("UPDATE GN_RGPRO"),
                       QStringLiteral("UPDATE GN_RGPRO SET NUM_RGPR = ?, COD_EMPL = ?, NRO_REGI = ?, "
                                      "FEC_RGPR = ? WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ? "
                                      "AND COD_PROG = ?"),
                       {number, employee.toDouble(), number, now(), out_.company, out_.sessionId, out_.user,
                        kProgram});
            // 0 rows would mean that the registry row is gone, for example deleted by another
            // session's clean-up; more than one, that its key is not unique to this session.
            check(u.numRowsAffected() == 1, QStringLiteral("el registro del proceso no se actualizó"));
        }

        // What the server shows of this run: its registry row and exactly its error entries.
        const data::DataPacket registry = fetch(QStringLiteral("DtsPGnRgpro"), logParams("PIN_RMT_IPRO"));
        check(registry.rows.size() == 1, QStringLiteral("DtsPGnRgpro: %1 filas").arg(registry.rows.size()));
        if (registry.rows.size() == 1) {
            const auto& v = registry.rows[0].values;
            // After a batch of 5 contracts the server has to show 5, the last number written on
            // the direct connection, and the user exactly as it was inserted.
            check(v[registry.fields.IndexOf(QStringLiteral("NUM_RGPR"))].toInt() ==
                          (o_.directWrites ? number : 0) &&
                      text(v[registry.fields.IndexOf(QStringLiteral("COD_USUA"))]) == out_.user,
                  QStringLiteral("DtsPGnRgpro no muestra el avance de esta sesión"));
        }
        const data::DataPacket log = fetch(QStringLiteral("DtsPGnDloge"), logParams("PIN_RMT_LOGP"));
        QSet<QString> seen;
        const int txt = log.fields.IndexOf(QStringLiteral("TXT_ERRO"));
        for (const data::DataPacketRow& row : log.rows)
            seen.insert(text(row.values[txt]));
        // The set shows missing and foreign texts but hides repeated ones; the row count beside it
        // finds those.
        check(seen == out_.errorTexts && log.rows.size() == static_cast<std::size_t>(out_.errorTexts.size()),
              QStringLiteral("DtsPGnDloge: %1 filas, %2 esperadas")
                  .arg(log.rows.size())
                  .arg(out_.errorTexts.size()));

        // The registry row has to be gone in the very next request, which is checked at once. The
        // error entries are left for checkTables().
        ejecutarSQL(QStringLiteral("EjecutarSQL GN_RGPRO"), kDeleteRegistry);
        check(fetch(QStringLiteral("DtsPGnRgpro"), logParams("PIN_RMT_IPRO")).rows.empty(),
              QStringLiteral("el registro del proceso quedó después de borrarlo"));
        // timed() stores what its function returns, so the lambda needs a value; the 0 is not
        // used.
        timed(QStringLiteral("logout"), [&] {
            http_->logout(token_);
            return 0;
        });
    }

    const Options& o_;
    QString address_;
    QString target_;
    const Expected& expected_;
    std::chrono::steady_clock::time_point deadline_;
    QString connection_;
    // Declared before kept_, and members are destroyed in reverse, so the queries go before their
    // connection even when finish() was not called.
    std::unique_ptr<DirectDb> db_;
    std::unique_ptr<remote::HttpTransport> http_;
    QString token_;
    SessionOutcome out_;
    std::map<QString, std::unique_ptr<QSqlQuery>> kept_; // direct(): by statement text
};

// The daemon logs in as the installation's server role, not as the role that wrote the data.
QString serverRoleUri(const QString& target) {
    // A target that is not PostgreSQL has no roles and passes unchanged, as does one that already
    // names the server role.
    if (!czdb::TargetSpec::parse(target).postgres)
        return target;
    QUrl url(target);
    if (url.userName() == QLatin1String(czdb::kServerRole))
        return target;
    url.setUserName(QString::fromLatin1(czdb::kServerRole));
    // The password belongs to the role that has just been replaced, so it must not be sent with
    // the new one.
    url.setPassword(QString());
    return url.toString();
}

// The daemon as a child process, its log in a file (one line per request would fill a pipe).
class Daemon {
public:
    // cores: a taskset CPU list ("4-5") the daemon is pinned to, or empty. taskset executes the daemon in
    // its own process, so the pid stays the daemon's.
    Daemon(const QString& program, const QString& target, const QStringList& extra,
           const QString& cores = {}) {
        if (!dir_.isValid())
            throw rtl::Exception(QStringLiteral("No se pudo crear la carpeta temporal"));
        logFile_ = dir_.filePath(QStringLiteral("daemon.log"));
        // Port 0 lets the system choose a free port, so several daemons can run side by side; the
        // real port is read from the log below.
        QStringList args{QStringLiteral("--db"), target, QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1:0")};
        args += extra;
        if (cores.isEmpty()) {
            process_.setProgram(program);
        } else {
            process_.setProgram(QStringLiteral("taskset"));
            args = QStringList{QStringLiteral("-c"), cores, program} + args;
        }
        process_.setArguments(args);
        process_.setStandardErrorFile(logFile_);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start();
        if (!process_.waitForStarted(5000))
            throw rtl::Exception(QStringLiteral("No se pudo iniciar %1").arg(program));
        // Depends on the exact wording of the daemon's log line. If that changes, a working daemon
        // looks like one that never started to listen.
        static const QRegularExpression listening(
            QStringLiteral("escuchando en http://127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        // Polls the log every 50 ms for up to 20 s, but gives up at once when the process ends,
        // for instance over a bad option.
        while (clock.elapsed() < 20000 && process_.state() == QProcess::Running) {
            QFile f(logFile_);
            if (f.open(QIODevice::ReadOnly)) {
                // Only the first 4096 bytes are read, so the line with the port has to come early
                // in the log.
                const auto m = listening.match(QString::fromUtf8(f.read(4096)));
                if (m.hasMatch()) {
                    address_ = QStringLiteral("127.0.0.1:") + m.captured(1);
                    checkCores(cores);
                    return;
                }
            }
            QThread::msleep(50);
        }
        // The destructor of Daemon does not run when its constructor throws; the QProcess member
        // is still destroyed, which kills a process that is running. The end of the log goes into
        // the message because the log's folder is removed too.
        throw rtl::Exception(QStringLiteral("El servidor no empezó a escuchar: %1").arg(tail()));
    }
    ~Daemon() { stop(); }
    QString address() const { return address_; }
    qint64 pid() const { return process_.processId(); }
    QString tail() const {
        QFile f(logFile_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // At most the last 2000 bytes: enough for the final messages without copying a whole run's
        // requests into a failure text.
        if (f.size() > 2000)
            f.seek(f.size() - 2000);
        return QString::fromUtf8(f.readAll());
    }
    // SIGTERM, then SIGKILL when it does not stop in 10 s; the exit status, -1 when killed.
    int stop() {
        // Makes stop() repeatable: run() calls it for the status, and the destructor calls it
        // again, which then finds the process ended. A daemon that ended by itself during the run
        // gives its exit code here.
        if (process_.state() == QProcess::NotRunning)
            return process_.exitCode();
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    // The kernel's view of the pinning, so that a figure never comes from an unpinned daemon.
    void checkCores(const QString& cores) const {
        if (cores.isEmpty())
            return;
        QFile f(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        // Stays empty when the file cannot be read, which then counts as a mismatch.
        QString allowed;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.startsWith("Cpus_allowed_list:"))
                    allowed = QString::fromLatin1(line.mid(18).trimmed());
        // Compared as text, so the list has to be written as the kernel prints it: 4-5 and not
        // 4,5. run() builds it in that form.
        if (allowed != cores)
            throw rtl::Exception(
                QStringLiteral("El servidor corre en los núcleos '%1', no en '%2'").arg(allowed, cores));
    }

    // Declared before process_, so it is destroyed after it and the log's folder is still there
    // while the process ends.
    QTemporaryDir dir_;
    QString logFile_;
    QProcess process_;
    QString address_;
};

qint64 rssKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   12345 kB" loses its label and blanks, and the first word, 12345, is
    // the value. -1 stands for a process that is gone or has no such line.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A fresh database on the cluster, dropped with the object.
class FreshDatabase {
public:
    FreshDatabase(const QString& clusterUri, bool keep) : keep_(keep), cluster_(clusterUri) {
        // The process number and a random part keep runs on the same cluster apart. The name is
        // made of fixed letters and digits only, so it can go into CREATE DATABASE, which takes no
        // bound values.
        name_ = QStringLiteral("czload_%1_%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(QRandomGenerator::global()->generate() % 100000);
        DirectDb admin(cluster_, QStringLiteral("czload-admin"));
        exec(admin.get(), QStringLiteral("CREATE DATABASE ") + name_);
        QUrl url(cluster_);
        // Only the path changes; user, host, port and options of the cluster's address carry over
        // to the new database.
        url.setPath(QLatin1Char('/') + name_);
        uri_ = url.toString();
    }
    ~FreshDatabase() {
        if (keep_)
            return;
        // A destructor must not let an exception out, least of all while another one is already
        // leaving run().
        try {
            DirectDb admin(cluster_, QStringLiteral("czload-admin"));
            // FORCE ends connections that are still open to the database; without it a single one
            // would make the drop fail.
            exec(admin.get(), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_));
        } catch (const rtl::Exception&) {
            // A database left over is harmless; its name says what made it.
        }
    }
    QString uri() const { return uri_; }

private:
    bool keep_;
    QString cluster_;
    QString name_;
    QString uri_;
};

void createUsers(QSqlDatabase db, int sessions) {
    // Hashing is slow by design and the users share one password, so one hash is made and stored
    // for all of them.
    const QString hash = czdb::hashPassword(kPassword);
    // One transaction for the whole set: if an insert throws, commit() is not reached and closing
    // the connection discards the users written so far.
    db.transaction();
    for (int i = 1; i <= sessions; ++i) {
        const QString user = QStringLiteral("load%1").arg(i, 3, 10, QLatin1Char('0'));
        // A database given by the caller can already have these users from an earlier run; they
        // are left as they are.
        if (scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = ?"), {user}) > 0)
            continue;
        exec(db,
             QStringLiteral(
                 "INSERT INTO GN_USUAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, NOM_USUA, CLA_USUA, "
                 "TIP_USUA) VALUES ('CZLOAD', ?, 'A', ?, ?, ?, 'U')"),
             {now(), user, QStringLiteral("Usuario de carga %1").arg(i), hash});
        // A user gets all three companies, since the session's index decides which of them it
        // works on.
        for (int company = 1; company <= 3; ++company)
            exec(db,
                 QStringLiteral(
                     "INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) VALUES "
                     "('CZLOAD', ?, 'A', ?, ?)"),
                 {now(), user, company});
    }
    db.commit();
}

// Rows of another user and program that no clean-up of the run may touch.
constexpr int kBystanderRows = 3;
void writeBystanders(const QSqlDatabase& db) {
    // The log rows take the run numbers 1 to 3, which a session may also have, so a clean-up that
    // looked at the number alone would delete them and be noticed.
    for (int company = 1; company <= 3; ++company) {
        for (int i = 0; i < kBystanderRows; ++i)
            exec(db,
                 QStringLiteral(
                     "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                     "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('OTRO', ?, 'A', ?, ?, 'OTRO', "
                     "'OTRO', ?, 0, 'ajeno')"),
                 {now(), company, i + 1, now()});
        exec(db,
             QStringLiteral(
                 "INSERT INTO GN_RGPRO (ACT_USUA, ACT_HORA, ACT_ESTA, RMT_IPRO, COD_EMPR, COD_USUA, "
                 "COD_PROG, NUM_RGPR) VALUES ('OTRO', ?, 'A', 1, ?, 'OTRO', 'OTRO', 7)"),
             {now(), company});
    }
}

// After the run: every session's rows are there, exactly, under its own key; nothing else changed.
QStringList checkTables(const QSqlDatabase& db, const std::vector<SessionOutcome>& sessions,
                        const Expected& expected, bool directWrites) {
    QStringList failures;
    auto fail = [&](const QString& what) { failures << what; };
    int totalErrors = 0;
    for (const SessionOutcome& s : sessions) {
        // A session without a number did not get through its login. Its own outcome holds that
        // failure, and there are no rows to look for.
        if (s.sessionId <= 0)
            continue;
        const QString user = s.user.toUpper();
        const int headers =
            scalar(db,
                   QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE COD_EMPR = ? AND RMT_LOGP = ? "
                                  "AND RTRIM(COD_USUA) = ? AND RTRIM(COD_PROG) = ?"),
                   {s.company, s.sessionId, user, kProgram});
        if (headers != 1)
            fail(QStringLiteral("GN_LOGPR de la sesión %1: %2 filas").arg(s.sessionId).arg(headers));
        // Selected by run number and program alone. Company and user are left out of the condition
        // and compared below, so a row written under the wrong ones is found instead of being
        // missed.
        QSqlQuery q =
            exec(db,
                 QStringLiteral("SELECT COD_EMPR, RTRIM(COD_USUA), RTRIM(COD_PROG), TXT_ERRO FROM GN_DLOGE "
                                "WHERE RMT_LOGP = ? AND RTRIM(COD_PROG) = ?"),
                 {s.sessionId, kProgram});
        QSet<QString> texts;
        int rows = 0;
        while (q.next()) {
            ++rows;
            texts.insert(q.value(3).toString());
            if (q.value(0).toInt() != s.company || q.value(1).toString() != user)
                fail(QStringLiteral("GN_DLOGE de la sesión %1 con otra empresa o usuario").arg(s.sessionId));
        }
        if (texts != s.errorTexts || rows != s.errorTexts.size())
            fail(QStringLiteral("GN_DLOGE de la sesión %1: %2 filas, %3 esperadas")
                     .arg(s.sessionId)
                     .arg(rows)
                     .arg(s.errorTexts.size()));
        // Independently of what the server answered: the contracts of the batch without bases.
        int withoutBases = 0;
        for (const QString& key : s.contracts)
            withoutBases += directWrites && expected.count(expected.bases, s.company, key) == 0 ? 1 : 0;
        // Without direct writes withoutBases stays 0, and so does the number of error texts.
        if (withoutBases != s.errorTexts.size())
            fail(QStringLiteral("la sesión %1 registró %2 errores y hay %3 contratos sin bases")
                     .arg(s.sessionId)
                     .arg(s.errorTexts.size())
                     .arg(withoutBases));
        totalErrors += rows;
        // Each session has deleted its registry row through the server. Neither company nor user
        // is a condition, so a row left under a wrong one counts too.
        const int registry =
            scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = ? AND COD_PROG = ?"),
                   {s.sessionId, kProgram});
        if (registry != 0)
            fail(QStringLiteral("GN_RGPRO de la sesión %1 quedó (%2 filas)").arg(s.sessionId).arg(registry));
    }
    // The whole table against the sum over the sessions: a surplus row belongs to none of them,
    // for example one written with a wrong run number, which the queries by session cannot see.
    const int all =
        scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RTRIM(COD_PROG) = ?"), {kProgram});
    if (all != totalErrors)
        fail(QStringLiteral("GN_DLOGE tiene %1 filas de la corrida y las sesiones suman %2")
                 .arg(all)
                 .arg(totalErrors));
    const int stale = scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO = 'stale'"));
    if (stale != 0)
        fail(QStringLiteral("%1 filas viejas de GN_DLOGE no se borraron antes de la corrida").arg(stale));
    const int others = scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE COD_USUA = 'OTRO'"));
    const int otherRegistry =
        scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE COD_USUA = 'OTRO' AND NUM_RGPR = 7"));
    // Three companies with 3 log rows each make 9, and one registry row each makes 3. The value 7
    // is part of the count, so an update by a session shows as well as a deletion.
    if (others != 3 * kBystanderRows || otherRegistry != 3)
        fail(QStringLiteral("las filas ajenas cambiaron: GN_DLOGE %1 de %2, GN_RGPRO %3 de 3")
                 .arg(others)
                 .arg(3 * kBystanderRows)
                 .arg(otherRegistry));
    return failures;
}

// The measured part of a round runs between the two calls: `atStart` once every session has logged
// in, `atEnd` once every batch is done but before the sessions close their direct connections (so
// that their database back ends are still there to be read).
struct Phases {
    std::function<void()> atStart;
    std::function<void()> atEnd;
};

// The part of a round in which every session is in its batch: from the last login to the moment the
// first session is done (after it fewer sessions are left, and the tail says nothing of capacity).
struct AllAtOnce {
    // Both fields add up over the rounds, since run() passes the same object each time; their
    // quotient is the rate over the whole run.
    double seconds = 0;
    std::size_t requests = 0;
};

// Runs one thread for each session and leads them through two meeting points. They wait for go,
// log in and gather; this thread calls atStart and releases the batches; they gather again, atEnd
// is called, and they close their connections. The outcomes come back in the order of the session
// index.
std::vector<SessionOutcome> runRound(const Options& o, const QStringList& addresses, const QString& target,
                                     const Expected& expected, int round,
                                     std::chrono::steady_clock::time_point deadline, const Phases& phases,
                                     AllAtOnce& allAtOnce) {
    const auto n = static_cast<std::size_t>(o.sessions);
    // Has its full size before the threads start. Each thread writes its own element only, so no
    // lock is needed, and the join comes before the vector is read.
    std::vector<SessionOutcome> outcomes(n);
    std::vector<std::thread> threads;
    threads.reserve(n);
    // All sessions log in together, then start their batches together: the point is to have them
    // at the server at once, and the logins (Argon2id, a few at a time) are set-up, not load.
    std::mutex m;
    std::condition_variable cv;
    enum class Step { LogIn, Batch, Close } step = Step::LogIn;
    // Holds the threads back until the last one has been created, so that the first sessions do
    // not log in ahead of the others.
    bool go = false;
    std::size_t loggedIn = 0;
    std::size_t finished = 0;
    std::chrono::steady_clock::time_point allIn;
    std::size_t requestsAllIn = 0;
    // Counts the calling session in and blocks until the step is next. The notify is for
    // advance(), which waits on the same condition variable. The step cannot run past a waiting
    // thread: it becomes Close only when all n have finished, and none can finish before it has
    // seen Batch.
    auto arrive = [&](std::size_t& counter, Step next) {
        std::unique_lock lock(m);
        ++counter;
        cv.notify_all();
        cv.wait(lock, [&] { return step == next; });
    };
    for (std::size_t i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return go; });
            }
            // Sessions go to the daemons in turn: with two addresses, sessions 0, 2 and 4 use the
            // first and 1, 3 and 5 the second.
            Session s(o, addresses[static_cast<qsizetype>(i) % addresses.size()], target, expected,
                      static_cast<int>(i), round, deadline);
            // The result is not needed here. A session that failed to log in still has to arrive
            // at both meeting points, or advance() would wait for its count for ever.
            s.start();
            arrive(loggedIn, Step::Batch);
            s.runBatch();
            {
                const std::lock_guard lock(m);
                if (finished == 0) {
                    allAtOnce.seconds +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - allIn).count();
                    allAtOnce.requests += gRequestsDone.load() - requestsAllIn;
                }
            }
            arrive(finished, Step::Close);
            outcomes[i] = s.finish();
        });
    // Runs on the calling thread. It waits until n sessions have arrived and calls at without
    // holding the lock, while they are all blocked, so the meter's readings fall outside their
    // work.
    auto advance = [&](std::size_t& counter, Step next, const std::function<void()>& at) {
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return counter == n; });
        }
        if (at)
            at();
        {
            const std::lock_guard lock(m);
            step = next;
            // Taken after atStart and before the sessions are released, so the time the meter
            // needed for its readings does not count as load.
            if (next == Step::Batch) {
                allIn = std::chrono::steady_clock::now();
                requestsAllIn = gRequestsDone.load();
            }
        }
        cv.notify_all();
    };
    {
        const std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    advance(loggedIn, Step::Batch, phases.atStart);
    advance(finished, Step::Close, phases.atEnd);
    for (std::thread& t : threads)
        t.join();
    return outcomes;
}

// CPU seconds (user and system, all threads) a process has used; -1 when it cannot be read.
double cpuSeconds(qint64 pid) {
    // 0 stands for this program itself, read from /proc/self.
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/stat").arg(pid) : QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // The list starts with the process state, the third field of the stat line, so 11 and 12 are
    // the 14th and 15th: user and system time in clock ticks. With 100 ticks a second, 250 and 50
    // give 3 seconds.
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / tick;
}

// The CPU the daemons, the database's back ends and this program use between begin() and end().
class CpuMeter {
public:
    // The extra connection is opened for PostgreSQL only. An empty target leaves db_ null, and the
    // database's share is then not measured.
    CpuMeter(std::vector<qint64> daemonPids, const QString& postgresTarget)
        : daemons_(std::move(daemonPids)) {
        if (!postgresTarget.isEmpty())
            db_ = std::make_unique<DirectDb>(postgresTarget, QStringLiteral("czload-meter"));
    }
    void begin() {
        start_ = read();
        clock_ = std::chrono::steady_clock::now();
    }
    void end(Report& report) {
        const Sample last = read();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_).count();
        // begin() and end() run once a round, so the figures are added to the report and not
        // assigned.
        report.measuredSeconds += seconds;
        // Gives the list its zeros in the first round; later calls leave the sums as they are.
        report.daemonCpu.resize(daemons_.size(), 0.0);
        for (std::size_t k = 0; k < daemons_.size(); ++k)
            report.daemonCpu[k] += last.daemons[k] - start_.daemons[k];
        report.generatorCpu += last.generator - start_.generator;
        if (db_) {
            // Back ends that started during the run count from zero.
            double used = 0;
            // A back end that went from 2.0 to 3.5 s adds 1.5; one that was not there at the start
            // and shows 0.4 adds 0.4. One that has ended is not in the list and adds nothing,
            // which is why the sessions keep their connections open until end() has run.
            for (const auto& [pid, cpu] : last.backends) {
                const auto it = start_.backends.find(pid);
                used += cpu - (it == start_.backends.end() ? 0.0 : it->second);
            }
            // A negative value stands for "not measured" and makes text() print a dash; max()
            // lifts it to 0 before the first sum.
            report.databaseCpu = std::max(report.databaseCpu, 0.0) + used;
        }
    }

private:
    struct Sample {
        std::vector<double> daemons;
        double generator = 0;
        std::map<qint64, double> backends;
    };
    Sample read() {
        Sample s;
        for (const qint64 pid : daemons_)
            s.daemons.push_back(cpuSeconds(pid));
        s.generator = cpuSeconds(0);
        if (db_) {
            // Leaves out the meter's own back end, whose work is not part of the load.
            QSqlQuery q = exec(db_->get(), QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = "
                                                          "current_database() AND pid <> pg_backend_pid()"));
            // A back end whose stat file cannot be read, for instance because it ended just after
            // the query, gives -1 and is left out.
            while (q.next())
                if (const double cpu = cpuSeconds(q.value(0).toLongLong()); cpu >= 0)
                    s.backends[q.value(0).toLongLong()] = cpu;
        }
        return s;
    }

    std::vector<qint64> daemons_;
    std::unique_ptr<DirectDb> db_;
    Sample start_;
    std::chrono::steady_clock::time_point clock_;
};

// Pins a process (a thread, for pid 0: the calling one) to the cores; false when the kernel refuses.
bool pinTo(qint64 pid, const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cores)
        CPU_SET(c, &set);
    return ::sched_setaffinity(static_cast<pid_t>(pid), sizeof set, &set) == 0;
}

// Joins neighbouring numbers: 0, 1, 2, 6, 8, 9 becomes 0-2,6,8-9. The list has to be ascending for
// that. An empty list gives an empty text, which the report takes as "not pinned".
QString coreText(const std::vector<int>& cores) {
    QStringList parts;
    for (std::size_t i = 0; i < cores.size();) {
        std::size_t j = i;
        while (j + 1 < cores.size() && cores[j + 1] == cores[j] + 1)
            ++j;
        parts << (i == j ? QString::number(cores[i]) : QStringLiteral("%1-%2").arg(cores[i]).arg(cores[j]));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

// Keeps the back ends of the run's database (the daemons' connections open while it runs) on the
// given cores, so that the daemons' cores stay theirs: every 100 ms it moves the new ones.
class BackendPinner {
public:
    BackendPinner(const QString& target, std::vector<int> cores) : target_(target), cores_(std::move(cores)) {
        // Started in the constructor's body and not in the initialiser list, so the mutex, the
        // flag and the other members exist before loop() uses them.
        thread_ = std::thread([this] { loop(); });
    }
    ~BackendPinner() {
        {
            // Setting the flag under the lock keeps the thread from missing the wake-up between
            // its test and its wait. The join that follows is needed because loop() uses the
            // members.
            const std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    QString problem() {
        const std::lock_guard lock(m_);
        return problem_;
    }

private:
    void loop() {
        try {
            // Opened inside the thread because a Qt Sql connection may only be used by the thread
            // that made it.
            DirectDb db(target_, QStringLiteral("czload-pinner"));
            // A process is tried once, also when the kernel refuses, so a failure is not repeated
            // every 100 ms.
            QSet<qint64> moved;
            std::unique_lock lock(m_);
            while (!stop_) {
                // Released during the query and the pinning, so that problem() and the destructor
                // do not wait for the database. It also has to be free for the failure branch
                // below, which locks the same mutex, and std::mutex cannot be locked twice by one
                // thread.
                lock.unlock();
                QSqlQuery q =
                    exec(db.get(), QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = "
                                                  "current_database()"));
                while (q.next()) {
                    const qint64 pid = q.value(0).toLongLong();
                    if (moved.contains(pid))
                        continue;
                    moved.insert(pid);
                    if (!pinTo(pid, cores_)) {
                        const std::lock_guard failed(m_);
                        // Keeps the first failure only; the later ones most likely have the same
                        // cause.
                        if (problem_.isEmpty())
                            problem_ = QStringLiteral("el proceso %1 de PostgreSQL no se pudo fijar: %2")
                                           .arg(pid)
                                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
                    }
                }
                lock.lock();
                cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_; });
            }
        } catch (const rtl::Exception& e) {
            // The lock taken inside the try block was released when the exception left it, so
            // locking again here cannot block on itself. The thread then ends, and run() finds the
            // text through problem().
            const std::lock_guard lock(m_);
            problem_ = e.Message();
        }
    }

    QString target_;
    std::vector<int> cores_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    QString problem_;
    std::thread thread_;
};

} // namespace

QString Report::text() const {
    QString out;
    out += QStringLiteral("sesiones: %1, vueltas: %2, solicitudes: %3, segundos: %4, solicitudes/s: %5\n")
               .arg(sessions.size())
               .arg(rounds)
               .arg(requests)
               .arg(measuredSeconds, 0, 'f', 1)
               .arg(requestsPerSecond(), 0, 'f', 1);
    out +=
        QStringLiteral("con las %1 sesiones a la vez (hasta que termina la primera): %2 solicitudes en %3 s, "
                       "a la vez solicitudes/s: %4\n")
            .arg(sessions.size())
            .arg(allAtOnceRequests)
            .arg(allAtOnceSeconds, 0, 'f', 1)
            .arg(allAtOnceSeconds > 0 ? static_cast<double>(allAtOnceRequests) / allAtOnceSeconds : 0, 0, 'f',
                 1);
    // requests leaves the logins out, so they are added back here to go with the rounds' full
    // time.
    out += QStringLiteral("con los %1 ingresos: %2 s, %3 solicitudes/s\n")
               .arg(logins)
               .arg(roundSeconds, 0, 'f', 1)
               .arg(roundSeconds > 0 ? static_cast<double>(requests + logins) / roundSeconds : 0, 0, 'f', 1);
    if (measuredSeconds > 0) {
        // CPU seconds over the wall time of the batches, as a share of one core: 30 s used in 20 s
        // print as 150, one and a half cores.
        auto percent = [&](double cpu) { return QString::number(100.0 * cpu / measuredSeconds, 'f', 0); };
        QStringList each;
        for (const double cpu : daemonCpu)
            each << percent(cpu);
        out += QStringLiteral("CPU en las vueltas (% de un núcleo): servidores %1, PostgreSQL %2, "
                              "generador %3\n")
                   .arg(each.isEmpty() ? QStringLiteral("-") : each.join(QStringLiteral(" / ")),
                        databaseCpu >= 0 ? percent(databaseCpu) : QStringLiteral("-"), percent(generatorCpu));
    }
    if (daemons > 1 || !cores.isEmpty())
        out += QStringLiteral("servidores: %1%2\n")
                   .arg(daemons)
                   .arg(cores.isEmpty() ? QString()
                                        : QStringLiteral(", núcleos ") + cores.join(QStringLiteral(" / ")));
    if (!generatorCores.isEmpty())
        out += QStringLiteral("generador%1 en los núcleos %2\n")
                   .arg(backendsPinned ? QStringLiteral(" y PostgreSQL") : QString(), generatorCores);
    if (!pinningProblem.isEmpty())
        out += QStringLiteral("PostgreSQL sin fijar: %1\n").arg(pinningProblem);
    out += latencies.table();
    // Kept out of the table above because these statements go straight to the database and say
    // nothing about the server's answers.
    if (direct.count() > 0)
        out += QStringLiteral("escrituras directas de las sesiones en sus lotes (no son solicitudes):\n") +
               direct.table();
    if (!memory.empty()) {
        out += QStringLiteral("memoria del servidor (VmRSS):\n");
        for (const MemorySample& m : memory)
            out += QStringLiteral("  %1 s  %2 KiB\n").arg(m.seconds, 7, 'f', 0).arg(m.rssKiB);
        // Growth from the end of the first quarter (warm-up: caches, pool threads) to the end.
        const MemorySample& first = memory[memory.size() / 4];
        // With 8 samples the growth counts from index 2, the third one; with fewer than 4 it
        // counts from the first. A first value of 0 or below prints 0 percent, which avoids the
        // division.
        const MemorySample& last = memory.back();
        out += QStringLiteral("crecimiento desde %1 s: %2 KiB (%3 %)\n")
                   .arg(first.seconds, 0, 'f', 0)
                   .arg(last.rssKiB - first.rssKiB)
                   .arg(first.rssKiB > 0 ? 100.0 * static_cast<double>(last.rssKiB - first.rssKiB) /
                                               static_cast<double>(first.rssKiB)
                                         : 0.0,
                        0, 'f', 1);
    }
    out += failures.isEmpty() ? QStringLiteral("resultado: ninguna falla\n")
                              : QStringLiteral("resultado: %1 fallas\n").arg(failures.size());
    // Prints 50 failures at most; the line above still gives the full number.
    for (const QString& f : failures.mid(0, 50))
        out += QStringLiteral("  ") + f + QLatin1Char('\n');
    return out;
}

// Sets things up in the order in which they need each other: database, expected counts, daemons,
// pinning, sampler and meter. Then it runs the rounds, with a check of the tables after each, and
// stops the sampler, the pinner and the daemons before it returns. Failures of the load go into
// the report, failures of the set-up are thrown.
Report run(const Options& o) {
    const auto begin = std::chrono::steady_clock::now();
    // Counted from the start of run(), so creating the demo data uses up part of maxSeconds.
    const auto deadline = begin + std::chrono::seconds(o.maxSeconds);
    // Declared before the daemons, the pinner and the meter, and so destroyed after them: the
    // database is dropped when their connections are gone. The same order serves the SQLite folder
    // below.
    std::unique_ptr<FreshDatabase> fresh;
    QString target = o.database;
    std::unique_ptr<QTemporaryDir> sqliteDir;
    // Three cases: a database named by the caller is used as it is, a SQLite file is made in a
    // temporary folder, and otherwise a new database is created on the cluster.
    if (target.isEmpty() && o.sqlite) {
        sqliteDir = std::make_unique<QTemporaryDir>();
        if (!sqliteDir->isValid())
            throw rtl::Exception(QStringLiteral("No se pudo crear la carpeta temporal de la base SQLite"));
        // keepDatabase works for both kinds: here the folder stays on disk, below FreshDatabase
        // skips the drop.
        sqliteDir->setAutoRemove(!o.keepDatabase);
        target = sqliteDir->filePath(QStringLiteral("carga.sqlite"));
    } else if (target.isEmpty()) {
        fresh = std::make_unique<FreshDatabase>(o.clusterUri, o.keepDatabase);
        target = fresh->uri();
    }
    // Demo data goes only into a database created here; one named by the caller has to hold its
    // data already.
    if (fresh || sqliteDir) {
        DirectDb db(target, QStringLiteral("czload-setup"));
        czdb::DemoOptions demo;
        // Contracts spread over three companies: enough for every company's batch.
        // (the generator gives the third company about a sixth).
        demo.contracts = o.contracts * 7 + 30;
        // For 10 contracts a session this asks for 10 * 7 + 30 = 100. A sixth of that, about 16
        // for the third company, is still more than the 10 needed.
        czdb::createDemoDatabase(db.get(), demo);
    }
    Expected expected;
    {
        DirectDb db(target, QStringLiteral("czload-setup"));
        if (o.ownUsers)
            createUsers(db.get(), o.sessions);
        writeBystanders(db.get());
        // The planner's statistics, as a database in use has them: without them PostgreSQL plans
        // the first reads of fresh tables blindly (a details read 11 ms instead of 0.1 ms) until
        // autovacuum gets to them in the middle of the run.
        exec(db.get(), QStringLiteral("ANALYZE"));
        expected = readExpected(db.get());
    }
    // Makes one expected count wrong on purpose, so that a run shows whether the checks can fail
    // at all. The contract is the first of company 1 in the order body() sorts by, so it lies in
    // the batch of session 0. One without vacations gets its entry here, going from 0 to 1.
    if (o.plantWrongCount && expected.contractsOf.count(1)) {
        QStringList first = expected.contractsOf.at(1);
        std::sort(first.begin(), first.end(), [](const QString& a, const QString& b) {
            const double ea = a.section('/', 0, 0).toDouble();
            const double eb = b.section('/', 0, 0).toDouble();
            return ea != eb ? ea < eb : a < b;
        });
        if (!first.isEmpty())
            expected.vacations[QStringLiteral("1:") + first.front()] += 1;
    }

    std::vector<std::unique_ptr<Daemon>> daemons;
    QStringList addresses;
    QStringList cores;
    // The process whose memory is sampled: the first daemon started below, or the one the caller
    // names together with its server.
    qint64 pid = o.daemonPid;
    if (o.server.isEmpty()) {
        for (int k = 0; k < o.daemons; ++k) {
            // With firstCore 4 and two cores each, daemon 0 gets 4-5 and daemon 1 gets 6-7. A
            // single core is written as 4, not 4-4, because checkCores compares with the kernel's
            // own text.
            const int first = o.firstCore + k * o.coresPerDaemon;
            if (o.coresPerDaemon > 0)
                cores << (o.coresPerDaemon == 1
                              ? QString::number(first)
                              : QStringLiteral("%1-%2").arg(first).arg(first + o.coresPerDaemon - 1));
            daemons.push_back(std::make_unique<Daemon>(o.daemonBin, serverRoleUri(target), o.daemonArgs,
                                                       o.coresPerDaemon > 0 ? cores.back() : QString()));
            addresses << daemons.back()->address();
        }
        pid = daemons.front()->pid();
    } else {
        addresses << o.server;
    }
    // The sessions and the database on cores of their own, apart from the daemons'.
    std::vector<int> generatorCores = o.generatorCores;
    // Only when the caller named no cores and the daemons are pinned: the rest of the machine.
    // With 8 CPUs, firstCore 4 and two daemons of one core, 4 and 5 are taken and 0 to 3, 6 and 7
    // remain. When nothing remains the list stays empty and the program is not pinned.
    if (generatorCores.empty() && o.coresPerDaemon > 0 && !daemons.empty()) {
        const int cpus = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
        const int taken = o.daemons * o.coresPerDaemon;
        for (int c = 0; c < cpus; ++c)
            if (c < o.firstCore || c >= o.firstCore + taken)
                generatorCores.push_back(c);
    }
    // A new thread or process inherits the mask of the thread that creates it. This therefore
    // comes before the sampler and the session threads, which it has to cover, and after the
    // daemons, which it must not confine.
    if (!generatorCores.empty() && !pinTo(0, generatorCores))
        throw rtl::Exception(
            QStringLiteral("No se pudo fijar el programa a los núcleos %1").arg(coreText(generatorCores)));
    std::unique_ptr<BackendPinner> pinner;
    // The back ends are processes of the PostgreSQL server and inherit nothing from this program,
    // so they have to be moved one by one. That is only done when the daemons have cores to
    // protect.
    if (!generatorCores.empty() && czdb::TargetSpec::parse(target).postgres && o.coresPerDaemon > 0)
        pinner = std::make_unique<BackendPinner>(target, generatorCores);

    Report report;
    report.daemons = static_cast<int>(addresses.size());
    report.cores = cores;
    report.generatorCores = coreText(generatorCores);
    // Memory is sampled in a soak only, and only when there is a process to read.
    std::atomic<bool> sampling{o.soakSeconds > 0 && pid > 0};
    std::mutex memoryMutex;
    std::thread sampler;
    if (sampling)
        sampler = std::thread([&] {
            // Bounded by the run's deadline as well as by the flag.
            while (sampling && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) {
                const double at =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                const qint64 rss = rssKiB(pid);
                {
                    // run() adds a last sample of its own while this thread may still be working,
                    // so both take the lock to append.
                    std::lock_guard lock(memoryMutex);
                    report.memory.push_back({at, rss});
                }
                // Waits in steps of a tenth of a second, so that clearing the flag ends the thread
                // soon instead of after a full sampling interval. With sampleSeconds 5 that makes
                // 50 steps.
                for (int i = 0; i < o.sampleSeconds * 10 && sampling; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

    std::vector<qint64> daemonPids;
    daemonPids.reserve(daemons.size() + 1);
    for (const auto& daemon : daemons)
        daemonPids.push_back(daemon->pid());
    // A daemon that was not started here can still be measured when the caller gives its process
    // number.
    if (daemons.empty() && o.daemonPid > 0)
        daemonPids.push_back(o.daemonPid);
    CpuMeter meter(daemonPids, czdb::TargetSpec::parse(target).postgres ? target : QString());
    const Phases phases{[&] { meter.begin(); }, [&] { meter.end(report); }};

    const auto soakEnd = begin + std::chrono::seconds(o.soakSeconds);
    double busy = 0;
    AllAtOnce allAtOnce;
    // The condition comes last, so at least one round runs; without soakSeconds it is exactly one.
    do {
        const auto roundStart = std::chrono::steady_clock::now();
        std::vector<SessionOutcome> round =
            runRound(o, addresses, target, expected, report.rounds, deadline, phases, allAtOnce);
        ++report.rounds;
        // Covers the whole round, logins and closing included, but not the table check that
        // follows.
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - roundStart).count();
        {
            DirectDb db(target, QStringLiteral("czload-check"));
            report.failures << checkTables(db.get(), round, expected, o.directWrites);
            // The next round starts from clean log tables.
            exec(db.get(), QStringLiteral("DELETE FROM GN_DLOGE WHERE RTRIM(COD_PROG) = ?"), {kProgram});
            // GN_RGPRO needs no such step, since each session deletes its own row there. The
            // bystander rows carry another program code and stay for the next check.
            exec(db.get(), QStringLiteral("DELETE FROM GN_LOGPR WHERE RTRIM(COD_PROG) = ?"), {kProgram});
        }
        for (SessionOutcome& s : round) {
            report.failures << s.failures;
            report.latencies.merge(s.latencies);
            report.direct.merge(s.direct);
        }
        // Only the last round's outcomes are kept; latencies, direct writes and failures have been
        // merged just above.
        report.sessions = std::move(round);
        // A soak ends with the first round that has a failure, which leaves that round's outcomes
        // in the report.
        if (!report.failures.isEmpty())
            break;
    } while (o.soakSeconds > 0 && std::chrono::steady_clock::now() < soakEnd &&
             std::chrono::steady_clock::now() < deadline);

    if (!daemons.empty() && !report.memory.empty()) {
        // A last sample once the sessions are gone.
        std::lock_guard lock(memoryMutex);
        report.memory.push_back(
            {std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), rssKiB(pid)});
    }
    // The sampler writes into report and reads this function's variables, so it has to be joined
    // before the report is returned. Joining it before the daemons stop also keeps it from reading
    // a process that is gone.
    sampling = false;
    if (sampler.joinable())
        sampler.join();
    // Requests per second over the rounds' batches only: the set-up (demo data, users) and the
    // logins are not load.
    report.roundSeconds = busy;
    report.allAtOnceSeconds = allAtOnce.seconds;
    report.allAtOnceRequests = allAtOnce.requests;
    report.logins = report.latencies.count(QStringLiteral("login"));
    // The requests answered in the batches. The direct statements were merged into report.direct
    // and are not in this count.
    report.requests = report.latencies.count() - report.logins;
    if (pinner) {
        // Read before reset(), which ends the thread, closes its connection and takes the text
        // with it.
        report.pinningProblem = pinner->problem();
        report.backendsPinned = report.pinningProblem.isEmpty();
        pinner.reset();
    }
    // Stopped here and not left to the destructor, which would lose the exit status. A daemon that
    // had to be killed gives -1, and like any other status except 0 it becomes a failure with the
    // end of its log.
    for (auto& daemon : daemons) {
        const int status = daemon->stop();
        if (status != 0)
            report.failures
                << QStringLiteral("el servidor terminó con estado %1: %2").arg(status).arg(daemon->tail());
    }
    return report;
}

} // namespace load
