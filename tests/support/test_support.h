// Helpers shared by the test executables: scratch folders, the test database settings and running tools.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace cztest {

// A fresh folder removed when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Sets (or unsets, with a null value) an environment variable for a scope and restores it after.
class EnvGuard {
public:
    EnvGuard(const char* name, const QString& value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// Connection URI of the throw-away PostgreSQL cluster started by the test command
// (environment variable CZ_TEST_PG_URI), or an empty text when none is running.
QString postgresUri();

// Root of the source tree: CZ_SOURCE_DIR when set, else the tree the tests were built from.
QString sourceDir();

// A program run to its end: its exit code (-1 when it did not exit by itself) and what it wrote.
struct ProgramRun {
    bool started = false;
    int exitCode = -1;
    QByteArray out, err;
};
// Runs a program found on PATH and waits for it, killed after timeoutMs. Started with posix_spawn,
// not QProcess: Qt starts its children with clone(), which ThreadSanitizer's runtime cannot follow.
ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000);

} // namespace cztest
