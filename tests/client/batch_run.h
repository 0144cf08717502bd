// Runs bin/czetlina-batch as a scheduled job would: its environment and the run with its error output.
#pragma once

#include "tests/support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace batchtest {

struct Corrida {
    int codigo = -1; // the exit status; negative when the program did not end normally
    QString err;
};

QString Programa();

// No display and no platform chosen (the program picks the offscreen one itself), the home, drive C
// and data folders in `home`, and the demo password.
QProcessEnvironment Entorno(const cztest::ScratchDir& home);

// Runs the program with `args` in `cwd` (the current folder if empty). `durante` sees the error output
// as it comes and may signal the process; it answers true once it acted and is not called again.
Corrida Correr(const QStringList& args, const QProcessEnvironment& env, const QString& cwd = QString(),
               const std::function<bool(QProcess&, const QString&)>& durante = nullptr);

} // namespace batchtest
