// Shared pieces of the log tests: a fixed clock and regional settings, a scratch local-data folder,
// and a recorder script standing in for the programs that open files.
#pragma once

#include "framework/log/uTcvDevLog.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/formatsettings.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

namespace logtest {

// 5 March 2024, 14:07:09.
inline rtl::TDateTime Momento() {
    return rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
}

// A script that writes its arguments, one per line, to a file (renamed into place when complete).
class Recorder {
public:
    explicit Recorder(const cztest::ScratchDir& dir)
        : script_(dir.file(QStringLiteral("bin/record.sh"))), output_(dir.file(QStringLiteral("args.txt"))) {
        QDir().mkpath(dir.file(QStringLiteral("bin")));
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
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QFile f(output_);
            if (f.open(QIODevice::ReadOnly))
                return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QThread::msleep(20);
        }
        return std::nullopt;
    }
    void reset() const { QFile::remove(output_); }

private:
    QString script_;
    QString output_;
};

// Fixed clock and English settings; local application data and the open command point into a
// scratch folder.
class LogTest : public ::testing::Test {
protected:
    LogTest() { rtl::SetFixedNowForTests(Momento()); }

public:
    ~LogTest() override { rtl::SetFixedNowForTests(0); }

protected:
    QString Datos(const QString& relativa) const { return scratch.file(QStringLiteral("data/") + relativa); }
    QByteArray Leer(const QString& ruta) const {
        QFile f(ruta);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ruta.toStdString();
        return f.readAll();
    }

    cztest::ScratchDir scratch;
    cztest::EnvGuard xdg{"XDG_DATA_HOME", scratch.file(QStringLiteral("data"))};
    Recorder recorder{scratch};
    cztest::EnvGuard abrir{"VELORA_OPEN_COMMAND", recorder.script()};
    rtl::ScopedFormatSettings ajustes{rtl::FormatSettings::english()};
    TcvDevLog log{nullptr};
};

} // namespace logtest
