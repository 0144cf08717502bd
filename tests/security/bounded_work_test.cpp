// The work one client statement may cause on the real daemon, on SQLite and PostgreSQL: result size,
// text length and parse cost, statement time; the daemon keeps serving throughout.
#include "tests/security/attack_support.h"

#include "platform/remote/remoteerror.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <thread>

namespace {

using attack::Outcome;

class BoundedWork : public attack::Fixture {};

const QString kTooLarge = QStringLiteral("^El resultado de la consulta excede el máximo permitido \\(250000 "
                                         "filas o 96 MiB\\): precise más la consulta$");

TEST_P(BoundedWork, ACrossJoinOverTheLimitsAnswers413WithoutFillingTheDaemonsMemory) {
    const int pid = attack::daemonPid();
    const qint64 rssBefore = pid > 0 ? attack::statusKiB(pid, "VmRSS") : -1;
    // 91³ rows for every company; 20⁵ for company 2 alone, whatever the grants leave.
    const Outcome all = temporal("SELECT * FROM NM_BASES A, NM_BASES B, NM_BASES C");
    const Outcome narrowed = run(consulta_, "DtsPTemporal",
                                 "SELECT * FROM NM_BASES A, NM_BASES B, NM_BASES C, NM_BASES D, NM_BASES E");
    for (const Outcome* o : {&all, &narrowed}) {
        EXPECT_EQ(o->status, 413) << *o;
        EXPECT_TRUE(QRegularExpression(kTooLarge).match(o->message).hasMatch()) << *o;
        expectCleanError(*o, "cross join");
        // The answer comes within the statement time limit: the rest of the result is not read.
        EXPECT_LT(o->ms, 16000) << *o;
    }
    if (pid > 0) {
        const qint64 peak = attack::statusKiB(pid, "VmHWM");
        RecordProperty("rss_antes_kib", QString::number(rssBefore).toStdString());
        RecordProperty("rss_pico_kib", QString::number(peak).toStdString());
        std::cerr << "daemon " << pid << ": VmRSS before " << rssBefore / 1024 << " MiB, VmHWM after "
                  << peak / 1024 << " MiB (" << all.ms << " ms, " << narrowed.ms << " ms)\n";
        // Under AddressSanitizer every block carries red zones and freed ones wait in quarantine.
#if defined(__SANITIZE_ADDRESS__)
        constexpr qint64 kGrowthMiB = 1200;
#else
        constexpr qint64 kGrowthMiB = 400;
#endif
        EXPECT_LT(peak - rssBefore, kGrowthMiB * 1024)
            << "the daemon's memory grew by more than " << kGrowthMiB << " MiB";
    } else {
        std::cerr << "the daemon's pid was not found: its memory is not measured\n";
    }
    expectHealthy();
    expectConsultaStillConfined();
    const Outcome after = temporal("SELECT COUNT(*) FROM NM_BASES");
    ASSERT_TRUE(after.ok()) << after;
    EXPECT_EQ(after.packet.rows[0].values[0].toInt(), rig_->target().count("SELECT COUNT(*) FROM NM_BASES"));
}

TEST_P(BoundedWork, LongTextsAreRefusedAtOnceAndTheLimitIsExact) {
    const QString select = QStringLiteral("SELECT cod_pais FROM gn_paise");
    const QString comments = QStringLiteral("/**/").repeated(80000);
    QString lineComments;
    while (lineComments.size() < 990000)
        lineComments += QStringLiteral("-- comentario de relleno\n");
    const QString blockComment = "/*" + QString(990000, 'x') + "*/";
    for (const QString& sql : {comments + select, select + comments, lineComments + select,
                               select + blockComment, select + " " + QString(200000, ' ')}) {
        const Outcome o = temporal(sql);
        expectRefused(o, sql.left(40));
        EXPECT_LT(o.ms, 1000) << o;
    }
    // A megabyte does not even reach the statement: the request itself is refused.
    const Outcome mega = temporal(select + "/*" + QString(1 << 20, 'x') + "*/");
    EXPECT_EQ(mega.status, 400) << mega;
    EXPECT_EQ(mega.message, "Solicitud inválida: el campo \"sql\" es demasiado largo");
    EXPECT_LT(mega.ms, 1000) << mega;
    // 16 384 characters are taken, one more is not.
    const QString exact = select + QString(16384 - select.size(), ' ');
    const Outcome taken = temporal(exact);
    ASSERT_TRUE(taken.ok()) << taken;
    EXPECT_EQ(int(taken.packet.rows.size()), rig_->target().count("SELECT COUNT(*) FROM gn_paise"));
    expectRefused(temporal(exact + ' '), "16385");
    // Comments up to the limit cost the parser little.
    const QString padding = QStringLiteral(" /* relleno */");
    const Outcome commented = temporal(select + padding.repeated((16384 - select.size()) / padding.size()));
    ASSERT_TRUE(commented.ok()) << commented;
    EXPECT_LT(commented.ms, 1000);
    expectHealthy();
}

TEST_P(BoundedWork, DeepAndOperatorHeavyTextsEndQuicklyWithoutHarmingTheDaemon) {
    const int pid = attack::daemonPid();
    const QStringList texts{
        "SELECT " + QString(7000, '(') + "1" + QString(7000, ')') + " FROM gn_paise",
        "SELECT " + QStringLiteral("-(").repeated(5000) + "1" + QString(5000, ')') + " FROM gn_paise",
        "SELECT " + QStringLiteral("NOT ").repeated(3500) + "1 = 1 FROM gn_paise",
        "SELECT 1" + QStringLiteral("+1").repeated(7000) + " FROM gn_paise",
        "SELECT 1 " + QString(10000, '+') + " 1 FROM gn_paise",
        "SELECT 1 FROM gn_paise WHERE 1 " + QString(10000, '<') + " 2",
        "SELECT 1 FROM gn_paise WHERE cod_pais IN (" + QStringLiteral("1,").repeated(7000) + "1)",
        "SELECT COUNT(*) FROM gn_paise WHERE " +
            QStringLiteral("cod_pais IN (SELECT cod_pais FROM gn_paise WHERE ").repeated(300) + "1 = 1" +
            QString(300, ')'),
        "SELECT " + QStringLiteral("upper(").repeated(2500) + "'x'" + QString(2500, ')'),
        "SELECT 1 FROM gn_paise " + QStringLiteral("UNION ALL SELECT 1 FROM gn_paise ").repeated(480),
    };
    for (const QString& sql : texts) {
        const Outcome o = temporal(sql);
        SCOPED_TRACE(sql.left(60).toStdString());
        EXPECT_LT(o.ms, 3000) << o;
        if (!o.ok())
            expectCleanError(o, sql.left(60));
        expectHealthy();
    }
    EXPECT_EQ(attack::daemonPid(), pid) << "the daemon is not the same process";
    const Outcome after = temporal("SELECT COUNT(*) FROM gn_paise");
    ASSERT_TRUE(after.ok()) << after;
}

TEST_P(BoundedWork, AStatementPastTheTimeLimitIsCutWhileOthersAreServed) {
    // 91⁵ combinations: far more than fifteen seconds of counting on either engine.
    const QString heavy =
        QStringLiteral("SELECT COUNT(*) FROM NM_BASES A, NM_BASES B, NM_BASES C, NM_BASES D, NM_BASES E");
    Outcome slow;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        remote::HttpTransport own(rig_->server(), false);
        QElapsedTimer clock;
        clock.start();
        try {
            slow.packet = own.fetch(demo_, {"DtsPTemporal", {}, 0, false, heavy}).packet;
        } catch (const remote::ERemoteError& e) {
            slow.status = e.httpStatus();
            slow.message = e.Message();
        }
        slow.ms = clock.elapsed();
        done = true;
    });
    // Meanwhile the daemon answers other requests at once.
    QThread::msleep(500);
    expectHealthy();
    const Outcome other = run(consulta_, "DtsPTemporal", "SELECT COUNT(*) FROM NM_PRDEF");
    EXPECT_TRUE(other.ok()) << other;
    EXPECT_LT(other.ms, 1000);
    EXPECT_FALSE(done) << "the heavy statement ended too soon: " << slow;
    worker.join();
    // The limit is fifteen seconds (the daemon has no option to shorten it); a count that finished
    // within it must be right.
    std::cerr << "heavy statement: " << slow << "\n";
    EXPECT_LT(slow.ms, 25000) << slow;
    const qint64 bases = rig_->target().count("SELECT COUNT(*) FROM NM_BASES");
    if (slow.ok()) {
        ASSERT_EQ(slow.packet.rows.size(), 1u);
        EXPECT_EQ(slow.packet.rows[0].values[0].toInt64(), bases * bases * bases * bases * bases);
    } else {
        EXPECT_EQ(slow.status, 400) << slow;
        EXPECT_TRUE(slow.message.startsWith("La consulta excedió el tiempo máximo permitido (número "))
            << slow;
        expectCleanError(slow, heavy);
    }
    // The connection that was cut serves the next statements, each with its own scope.
    expectConsultaStillConfined();
    for (int i = 0; i < 4; ++i) {
        const Outcome next = temporal("SELECT COUNT(*) FROM NM_PRDEF");
        ASSERT_TRUE(next.ok()) << next;
        EXPECT_EQ(next.packet.rows[0].values[0].toInt(),
                  rig_->target().count("SELECT COUNT(*) FROM NM_PRDEF"));
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, BoundedWork, ::testing::Values(false, true),
                         [](const auto& info) { return attack::describe(info.param).toStdString(); });

} // namespace
