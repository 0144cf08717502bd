// Opening files for the user through a detached program: the override command, xdg-open or the editor.
#include "platform/rtl/shell.h"

#include "platform/rtl/files.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace rtl {

namespace {

bool startWith(const QString& program, QStringList arguments, const QString& file) {
    if (program.isEmpty()) {
        return false;
    }
    arguments.append(file);
    return QProcess::startDetached(program, arguments);
}

// The file as an absolute native path (the detached program has its own working folder), or empty.
QString existingFile(const QString& file) {
    if (file.isEmpty() || !FileExists(file)) {
        return QString();
    }
    return QFileInfo(NativePath(file)).absoluteFilePath();
}

// VELORA_OPEN_COMMAND names one program (spaces allowed in its path), run with the file only.
bool startOverride(const QString& file, bool& handled) {
    const QString command = qEnvironmentVariable("VELORA_OPEN_COMMAND");
    handled = !command.trimmed().isEmpty();
    return handled && startWith(command, {}, file);
}

} // namespace

bool ShellOpen(const QString& file, ShowState /*state*/) {
    const QString path = existingFile(file);
    if (path.isEmpty()) {
        return false;
    }
    bool handled = false;
    const bool started = startOverride(path, handled);
    if (handled) {
        return started;
    }
    return startWith(QStringLiteral("xdg-open"), {}, path);
}

bool OpenInTextEditor(const QString& file) {
    const QString path = existingFile(file);
    if (path.isEmpty()) {
        return false;
    }
    bool handled = false;
    const bool started = startOverride(path, handled);
    if (handled) {
        return started;
    }
    // $VISUAL and $EDITOR are command lines by convention ("code -w"), so they are split.
    for (const char* var : {"VISUAL", "EDITOR"}) {
        QStringList parts = QProcess::splitCommand(qEnvironmentVariable(var));
        if (!parts.isEmpty()) {
            const QString program = parts.takeFirst();
            return startWith(program, parts, path);
        }
    }
    return startWith(QStringLiteral("xdg-open"), {}, path);
}

} // namespace rtl
