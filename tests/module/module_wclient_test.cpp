// The W family from a plain C program without Qt (tests/module/czetlina_wclient.c): the module makes
// the Qt application it needs, or answers 0 with the reason; it never aborts the process.
#include "tests/support/demo_server.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The initial values describe a failed run, so a result that was never filled in cannot pass for a
// success.
struct ClientRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
    // The window id the load answered.
    qulonglong window() const {
        // Without a match the answer is 0, the same as for a load that failed. A test that expects
        // 0 therefore also looks for the text "ventana: 0" in the output, to tell a reported
        // failure from a client that printed nothing.
        const auto m = QRegularExpression(QStringLiteral("ventana: (\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toULongLong() : 0;
    }
};

ClientRun runClient(const QProcessEnvironment& env, const vztest::ServerRig& rig, const QString& password) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CZ_WCLIENT_PATH), {QStringLiteral(CZ_MODULE_PATH), rig.protocol(), rig.server(),
                                              QStringLiteral("demo"), password, QStringLiteral("1")});
    ClientRun r;
    // A client that hangs is killed after 120 seconds. The second wait lets the killed process end
    // before its status and remaining output are read below.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class WClientTest : public ::testing::Test {
protected:
    // Builds the client's environment from that of the test run, minus the three variables that
    // choose a display or a Qt platform, so the desktop of the host cannot change the outcome. An
    // empty argument leaves its variable absent, which is not the same as setting it to an empty
    // text.
    QProcessEnvironment env(const QString& platform, const QString& display) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(QStringLiteral("DISPLAY"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platform.isEmpty())
            e.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty())
            e.insert(QStringLiteral("DISPLAY"), display);
        e.insert(QStringLiteral("VELORA_DRIVE_C"), home_.path());
        return e;
    }
    // Declared before the rig, so it is created first and removed last. Each test gets a fixture
    // of its own and with it a fresh directory.
    cztest::ScratchDir home_;
    // The real daemon over HTTP: a C client cannot host the in-process server.
    vztest::ServerRig rig_{false, true};
};

TEST_F(WClientTest, LoadsResizesAndUnloadsWithoutQtOfItsOwn) {
    ASSERT_TRUE(rig_.started());
    const ClientRun r = runClient(env(QStringLiteral("offscreen"), QString()), rig_, QStringLiteral("demo"));
    // Checked before the exit code, because that code means nothing when the process crashed.
    ASSERT_EQ(r.status, QProcess::NormalExit) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("servidor: VZetlinaBD.VZetlina"))) << r.out.toStdString();
    // A resize before the load is an error kept for VOpLastErrorW, not a message box that aborts.
    EXPECT_TRUE(r.out.contains(QStringLiteral("no está cargado"))) << r.out.toStdString();
    EXPECT_NE(r.window(), 0u) << r.out.toStdString();
    // The two lines must be adjacent: the client reached its end right after the unload, with
    // nothing reported in between.
    EXPECT_TRUE(r.out.contains(QStringLiteral("descargado\nfin"))) << r.out.toStdString();
}

TEST_F(WClientTest, AnswersZeroWithTheReasonWhenItCannotOpenItsForm) {
    ASSERT_TRUE(rig_.started());
    // The first two cases fail on the display and keep the right password; the third has a working
    // platform and fails on the password alone. Each thus has one cause, and the reason must name
    // it.
    const struct {
        const char* name;
        QString platform;
        QString display;
        QString password;
        const char* reason;
    } cases[] = {
        {"no display at all", QString(), QString(), QStringLiteral("demo"), "DISPLAY no está definida"},
        {"a display nobody serves", QStringLiteral("xcb"), QStringLiteral(":987"), QStringLiteral("demo"),
         "no responde"},
        {"a wrong password", QStringLiteral("offscreen"), QString(), QStringLiteral("otra"), "error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientRun r = runClient(env(c.platform, c.display), rig_, c.password);
        ASSERT_EQ(r.status, QProcess::NormalExit) << r.err.toStdString();
        // A refused load is still an orderly run: the client exits with 0 and the failure shows
        // only in its output.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.window(), 0u);
        EXPECT_TRUE(r.out.contains(QStringLiteral("ventana: 0\nerror: ")));
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.reason))) << r.out.toStdString();
        EXPECT_TRUE(r.out.endsWith(QStringLiteral("fin\n"))) << r.out.toStdString();
    }
}

TEST_F(WClientTest, OpensItsFormOnARealXServer) {
    // Looked up before the rig is checked, so a machine without an X server skips the test and
    // does not fail it.
    const QString display = qEnvironmentVariable("CZ_TEST_X_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "CZ_TEST_X_DISPLAY no está definida (la orden de pruebas arranca Xvfb)";
    ASSERT_TRUE(rig_.started());
    const ClientRun r = runClient(env(QStringLiteral("xcb"), display), rig_, QStringLiteral("demo"));
    ASSERT_EQ(r.status, QProcess::NormalExit) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.window(), 0u) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("descargado\nfin"))) << r.out.toStdString();
}

} // namespace
