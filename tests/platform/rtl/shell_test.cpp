// Opening files for the user: the detached program gets the native path of the file as its argument.
#include "platform/rtl/shell.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

namespace {

using cztest::EnvGuard;

// A script that writes its arguments, one per line, to a file (renamed into place when complete).
class Recorder {
public:
    // The folder name contains a blank so that tests notice a command line split in the wrong
    // place. The script writes to "args.txt.part" and renames it, so args.txt never appears half
    // written. The file is closed before use because buffered text must reach the disk and Linux
    // refuses to execute a file that is open for writing. EXPECT is used since ASSERT cannot
    // return from a constructor.
    explicit Recorder(const cztest::ScratchDir& dir)
        : script_(dir.file(QStringLiteral("recorder dir/record.sh"))),
          output_(dir.file(QStringLiteral("args.txt"))) {
        QDir().mkpath(dir.file(QStringLiteral("recorder dir")));
        QFile f(script_);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + output_.toUtf8() +
                ".part'\nmv '" + output_.toUtf8() + ".part' '" + output_.toUtf8() + "'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString& script() const { return script_; }
    // The recorded arguments, or nullopt when nothing arrived within the time limit.
    std::optional<QStringList> wait(int ms = 10000) const {
        // Polls every 20 ms, because the started program is detached and cannot be waited for. The
        // file stays after reading, so a test that starts a second program must delete args.txt
        // first or it gets the old arguments again.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QFile f(output_);
            if (f.open(QIODevice::ReadOnly)) {
                // Skipping empty parts drops the piece after the last line break, but an empty
                // argument would disappear as well.
                return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            }
            QThread::msleep(20);
        }
        return std::nullopt;
    }

private:
    QString script_;
    QString output_;
};

// Members are initialised in the order they are declared and before the constructor body runs, so
// scratch must stay first: driveC and recorder take their paths from it. The target file has a
// blank in its name, which must arrive as one argument.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        QDir().mkpath(scratch.file(QStringLiteral("Velora/Wrk")));
        QFile f(scratch.file(QStringLiteral("Velora/Wrk/Errores 1.txt")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    }
    cztest::ScratchDir scratch;
    EnvGuard driveC{"VELORA_DRIVE_C", scratch.path()};
    Recorder recorder{scratch};
    const QString windowsName = QStringLiteral("C:\\Velora\\Wrk\\Errores 1.txt");
    QString nativeName() const { return scratch.file(QStringLiteral("Velora/Wrk/Errores 1.txt")); }
};

} // namespace

TEST_F(ShellTest, OverrideCommandGetsTheNativePathForBothKinds) {
    // The script path is given without quotes despite its blank, so the whole value is the
    // program. VISUAL names a program that cannot start, so the second half passes only if the
    // override also comes first for text editors.
    EnvGuard open("VELORA_OPEN_COMMAND", recorder.script());
    EnvGuard visual("VISUAL", QStringLiteral("/nonexistent/editor"));
    ASSERT_TRUE(rtl::ShellOpen(windowsName, rtl::ShowState::Maximized));
    EXPECT_EQ(recorder.wait(), QStringList{nativeName()});
    QFile::remove(scratch.file(QStringLiteral("args.txt")));
    ASSERT_TRUE(rtl::OpenInTextEditor(windowsName));
    EXPECT_EQ(recorder.wait(), QStringList{nativeName()});
}

TEST_F(ShellTest, TextEditorComesFromVisualThenEditor) {
    EnvGuard open("VELORA_OPEN_COMMAND", QString());
    {
        // Here the value is a command line: the quotes hold the path together and "--wait" becomes
        // an argument placed before the file. The unusable EDITOR shows that VISUAL is preferred.
        EnvGuard visual("VISUAL", QStringLiteral("\"") + recorder.script() + QStringLiteral("\" --wait"));
        EnvGuard editor("EDITOR", QStringLiteral("/nonexistent/editor"));
        ASSERT_TRUE(rtl::OpenInTextEditor(windowsName));
        EXPECT_EQ(recorder.wait(), (QStringList{QStringLiteral("--wait"), nativeName()}));
    }
    QFile::remove(scratch.file(QStringLiteral("args.txt")));
    EnvGuard visual("VISUAL", QString());
    EnvGuard editor("EDITOR", QStringLiteral("\"") + recorder.script() + QStringLiteral("\""));
    ASSERT_TRUE(rtl::OpenInTextEditor(windowsName));
    EXPECT_EQ(recorder.wait(), QStringList{nativeName()});
}

TEST_F(ShellTest, MissingFileStartsNothing) {
    EnvGuard open("VELORA_OPEN_COMMAND", recorder.script());
    EXPECT_FALSE(rtl::ShellOpen(QStringLiteral("C:\\Velora\\Wrk\\no existe.txt")));
    // The folder exists, but it is not a file an editor could open.
    EXPECT_FALSE(rtl::OpenInTextEditor(QStringLiteral("C:\\Velora\\Wrk")));
    EXPECT_FALSE(rtl::ShellOpen(QString()));
    // Nothing is expected, so the full limit is spent; 300 ms keeps that short.
    EXPECT_EQ(recorder.wait(300), std::nullopt);
}

TEST_F(ShellTest, UnstartableProgramReportsFalse) {
    // The document exists, so false can come only from the program failing to start.
    EnvGuard open("VELORA_OPEN_COMMAND", scratch.file(QStringLiteral("no-such-program")));
    EXPECT_FALSE(rtl::ShellOpen(windowsName));
    EXPECT_FALSE(rtl::OpenInTextEditor(windowsName));
}
