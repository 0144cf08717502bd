// Runs bin/czetlina-batch for the tests of the batch command line.
#include "tests/client/batch_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace batchtest {

// Starts the batch program as a child process with a prepared environment and collects its
// standard error and exit status. The executable is looked for beside the test binary, so both
// must be in one folder.
QString Programa() {
    return QCoreApplication::applicationDirPath() + "/czetlina-batch";
}

QProcessEnvironment Entorno(const cztest::ScratchDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("HOME", home.path());
    env.insert("VELORA_DRIVE_C", home.path());
    env.insert("XDG_DATA_HOME", home.file("datos"));
    env.insert("CZETLINA_PASSWORD", "demo");
    return env;
}

Corrida Correr(const QStringList& args, const QProcessEnvironment& env, const QString& cwd,
               const std::function<bool(QProcess&, const QString&)>& durante) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(Programa(), args);
    EXPECT_TRUE(p.waitForStarted());
    Corrida c;
    QElapsedTimer reloj;
    reloj.start();
    bool hecho = false;
    while (p.state() != QProcess::NotRunning && reloj.elapsed() < 180000) {
        // The bounded wait lets durante be called again about every 20 ms even if nothing is
        // printed.
        p.waitForReadyRead(20);
        c.err += QString::fromUtf8(p.readAllStandardError());
        if (durante && !hecho && p.state() == QProcess::Running)
            hecho = durante(p, c.err);
    }
    p.waitForFinished(10000);
    c.err += QString::fromUtf8(p.readAllStandardError());
    // A killed program ends with QProcess::Crashed, which is 1, and gives -1 - 100 = -101, so no
    // abnormal end can be taken for an exit status.
    c.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -p.error() - 100;
    return c;
}

} // namespace batchtest
