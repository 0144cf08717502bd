// Files and folders: Windows-style path mapping, path parts, atomic text and byte writes.
#include "platform/rtl/files.h"

#include "platform/rtl/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringConverter>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace rtl {

namespace {

// Compares against the two ASCII ranges instead of asking Qt for letters, so an accented letter
// before a colon is not taken for a drive.
bool isDriveLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isPathDelimiter(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// The colon counts as a delimiter so that "C:x.txt", a drive without a slash, still splits into
// "C:" and "x.txt".
bool isPathOrDriveDelimiter(QChar c) {
    return isPathDelimiter(c) || c == QLatin1Char(':');
}

// An environment folder without trailing separators (but "/" stays "/").
QString envFolder(const char* name) {
    QString value = qEnvironmentVariable(name);
    while (value.size() > 1 && value.endsWith(QLatin1Char('/'))) {
        value.chop(1);
    }
    return value;
}

// The letter is folded to upper case first, so "c:" and "C:" give the same folder. A letter other
// than C looks for its own variable, then falls back to a subfolder of drive C: with nothing set
// and the home folder /home/u, 'd' gives /home/u/D.
QString driveFolder(QChar letter) {
    const QChar upper = letter.toUpper();
    QString driveC = envFolder("VELORA_DRIVE_C");
    if (driveC.isEmpty()) {
        driveC = QDir::homePath();
    }
    if (upper == QLatin1Char('C')) {
        return driveC;
    }
    const QByteArray var = QByteArrayLiteral("VELORA_DRIVE_") + QString(upper).toLatin1();
    QString own = envFolder(var.constData());
    if (!own.isEmpty()) {
        return own;
    }
    return driveC + QLatin1Char('/') + upper;
}

// Windows names ignore letter case, the native disk does not: each part of a mapped path that does not
// exist as written takes the spelling of an existing entry that differs only in case.
QString matchExistingCase(const QString& root, const QString& rest) {
    // The walk goes down from root one part at a time. Here `folder` holds the real path reached
    // so far, while `parts` holds the spelling to return.
    QStringList parts = rest.split(QLatin1Char('/'));
    QString folder = root;
    for (QString& part : parts) {
        // Empty parts come from leading, trailing or doubled slashes. They stay in the list so
        // that the final join puts those slashes back, but they do not move `folder`.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            if (!part.isEmpty()) {
                folder += QLatin1Char('/') + part;
            }
            continue;
        }
        const QString exact = folder + QLatin1Char('/') + part;
        // An exact match wins, so of two entries that differ only in case both stay reachable, and
        // a folder is listed only when the written spelling is absent.
        if (!QFileInfo::exists(exact)) {
            const QDir dir(folder);
            if (!dir.exists()) {
                break; // nothing below a missing folder can exist
            }
            // The list is sorted by name and the first match is taken, so the choice among several
            // candidates does not depend on the order of the disk.
            QStringList entries = dir.entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            const auto found = std::find_if(entries.cbegin(), entries.cend(), [&](const QString& e) {
                return e.compare(part, Qt::CaseInsensitive) == 0;
            });
            // Leaving the loop keeps this part and those after it as the caller wrote them, which
            // is what the name of a file still to be created needs.
            if (found == entries.cend()) {
                break;
            }
            // `part` is a reference into `parts`, so this assignment changes the text joined at
            // the end.
            part = *found;
        }
        folder += QLatin1Char('/') + part;
    }
    return parts.join(QLatin1Char('/'));
}

// Last index of a delimiter (with the extension dot when asked), or -1.
qsizetype lastDelimiter(const QString& path, bool withDot) {
    // The search runs backwards and stops at whichever delimiter comes first. With the dot
    // included, "C:\a.b\c" gives 6, the backslash, so a dot in a folder name is not mistaken for
    // an extension. The -1 for "none" suits the callers: left(i + 1) is then empty and mid(i + 1)
    // is the whole text.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (isPathOrDriveDelimiter(c) || (withDot && c == QLatin1Char('.'))) {
            return i;
        }
    }
    return -1;
}

// Both texts go into one arg call, so a "%2" inside a file name is not taken for the second
// placeholder.
[[noreturn]] void raiseWrite(const QString& path, const QString& reason) {
    throw EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(path, reason));
}

} // namespace

// The size test must come first, since at(0) and at(1) need two characters. "C:" alone passes.
bool HasDrive(const QString& path) {
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && isDriveLetter(path.at(0));
}

// Differs from NativePath for a text without a drive: "\x.txt" is rooted on drive C there, but
// stays a native name here.
QString UserPath(const QString& path) {
    return HasDrive(path) ? NativePath(path) : path;
}

// NUL is refused because a native name ends at it. A backslash is allowed, as an ordinary
// character of a name.
bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// An empty folder returns the bare name; adding the separator would turn it into a path from the
// root of the disk.
QString JoinNative(const QString& folder, const QString& name) {
    if (folder.isEmpty()) {
        return name;
    }
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Splits the path into a root folder and a rest, then joins them with one slash. With drive C at
// /home/u, "C:\Velora\x.txt" becomes /home/u/Velora/x.txt. The spelling search looks at the disk,
// so the same text can map differently once a file or folder appears.
QString NativePath(const QString& path) {
    QString rest;
    QString root;
    if (HasDrive(path)) {
        root = driveFolder(path.at(0));
        rest = path.mid(2);
    } else if (path.startsWith(QLatin1Char('\\')) && !path.startsWith(QLatin1String("\\\\"))) {
        // "\x.txt" is rooted on the current drive, which is always C here.
        root = driveFolder(QLatin1Char('C'));
        rest = path;
    } else {
        // The product folders are the application-data folder with a Windows-style tail
        // ("<data>\CorvaneSoft\Velora\Wrk\"): that tail is mapped. Any other text is a native path,
        // where a backslash is an ordinary character of a name.
        const QString datos = LocalAppDataFolder();
        // The size test makes at(datos.size()) valid, and the backslash must follow the folder
        // directly, so a sibling whose name merely starts the same does not match.
        if (path.size() > datos.size() && path.startsWith(datos) &&
            path.at(datos.size()) == QLatin1Char('\\')) {
            return datos + path.mid(datos.size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        }
        return path;
    }
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rest.isEmpty()) {
        return root;
    }
    rest = matchExistingCase(root, rest);
    // A root that ends in '/', such as "/" itself, already has the joining slash, so the one in
    // front of the rest is dropped.
    if (root.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/'))) {
        return root + rest.mid(1);
    }
    // Reached by a drive without a slash, such as "C:x.txt", whose rest is "x.txt".
    if (!root.endsWith(QLatin1Char('/')) && !rest.startsWith(QLatin1Char('/'))) {
        return root + QLatin1Char('/') + rest;
    }
    return root + rest;
}

QString LocalAppDataFolder() {
    QString folder = envFolder("XDG_DATA_HOME");
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return folder;
}

QString ExtractFilePath(const QString& path) {
    return path.left(lastDelimiter(path, false) + 1);
}

QString ExtractFileDir(const QString& path) {
    // "C:\a\x.txt" gives "C:\a", because the backslash at 4 follows a letter. "C:\x.txt" gives
    // "C:\", because the one at 2 follows the colon.
    qsizetype i = lastDelimiter(path, false);
    // A root such as "C:\" or "/" keeps its delimiter.
    if (i > 0 && isPathDelimiter(path.at(i)) && !isPathOrDriveDelimiter(path.at(i - 1))) {
        --i;
    }
    return path.left(i + 1);
}

QString ExtractFileName(const QString& path) {
    return path.mid(lastDelimiter(path, false) + 1);
}

QString ExtractFileExt(const QString& path) {
    // The dot has to stand after the last delimiter: "a.b/c" has no extension, while ".bashrc" is
    // one as a whole.
    const qsizetype i = lastDelimiter(path, true);
    if (i >= 0 && path.at(i) == QLatin1Char('.')) {
        return path.mid(i);
    }
    return QString();
}

QString ChangeFileExt(const QString& path, const QString& ext) {
    // `ext` brings its own dot, and an empty one removes the extension. When there is none, i
    // moves to the end, so "a.b/c" with ".bak" gives "a.b/c.bak".
    qsizetype i = lastDelimiter(path, true);
    if (i < 0 || path.at(i) != QLatin1Char('.')) {
        i = path.size();
    }
    return path.left(i) + ext;
}

QString IncludeTrailingPathDelimiter(const QString& path) {
    if (!path.isEmpty() && isPathDelimiter(path.back())) {
        return path;
    }
    return path + QLatin1Char('\\');
}

QString ExcludeTrailingPathDelimiter(const QString& path) {
    if (!path.isEmpty() && isPathDelimiter(path.back())) {
        return path.left(path.size() - 1);
    }
    return path;
}

bool FileExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(NativePath(path));
    return info.exists() && !info.isDir();
}

bool DirectoryExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    return QFileInfo(NativePath(path)).isDir();
}

bool DeleteFile(const QString& path) {
    if (!FileExists(path)) {
        return false;
    }
    return QFile::remove(NativePath(path));
}

bool RenameFile(const QString& from, const QString& to) {
    if (from.isEmpty() || to.isEmpty()) {
        return false;
    }
    // rename(2) replaces an existing target atomically, which QFile::rename does not.
    const QByteArray src = QFile::encodeName(NativePath(from));
    // Both encoded names are kept in variables so that their bytes outlive the call. The rename
    // fails, and false is returned, when the two paths lie on different file systems.
    const QByteArray dst = QFile::encodeName(NativePath(to));
    return std::rename(src.constData(), dst.constData()) == 0;
}

bool ForceDirectories(const QString& path) {
    const QString native = NativePath(path);
    if (native.isEmpty()) {
        return false;
    }
    if (QFileInfo(native).isDir()) {
        return true;
    }
    // The second look at the disk makes true mean that a folder stands there.
    return QDir().mkpath(native) && QFileInfo(native).isDir();
}

// The texts complete the sentence built by raiseWrite and are worded for writing: when a file is
// being created, ENOENT points to a missing folder.
QString FileErrorReason(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("la carpeta no existe");
    case ENOTDIR:
        return QStringLiteral("la ruta de la carpeta no es una carpeta");
    case EACCES:
    case EPERM:
        return QStringLiteral("no hay permiso para escribir en la carpeta");
    case EROFS:
        return QStringLiteral("la carpeta está en un medio de solo lectura");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("no hay espacio suficiente en el disco");
    case EFBIG:
        return QStringLiteral("el archivo excede el tamaño permitido");
    case EISDIR:
        return QStringLiteral("ya existe una carpeta con ese nombre");
    case ENAMETOOLONG:
        return QStringLiteral("el nombre es demasiado largo");
    case EIO:
        return QStringLiteral("error de entrada/salida del dispositivo");
    default:
        return QStringLiteral("error del sistema %1").arg(error);
    }
}

// Nothing touches the target before commit. A QSaveFile destroyed without a commit discards its
// temporary file, so the exceptions raised here leave the old contents in place.
void WriteFileAtomic(const QString& path, const QByteArray& bytes) {
    const QString native = NativePath(path);
    if (native.isEmpty()) {
        raiseWrite(path, QStringLiteral("nombre de archivo vacío"));
    }
    if (QFileInfo(native).isDir()) {
        raiseWrite(native, QStringLiteral("es una carpeta"));
    }
    QSaveFile file(native);
    // With the fallback on, Qt would write straight into the target when it cannot create a
    // temporary file, and a failure halfway would leave a truncated file.
    file.setDirectWriteFallback(false);
    // Qt words its errors in English: the system's error number, right after the failed call, gives
    // the reason in the user's words.
    const auto reason = [&file] {
        const int error = errno;
        return error != 0 ? FileErrorReason(error) : file.errorString();
    };
    // Cleared before the call so that a number left by earlier work is not reported. If it is
    // still 0 after a failure, the lambda uses Qt's own text.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        raiseWrite(native, reason());
    }
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        // The reason is taken before cancelWriting, which may change errno.
        const QString why = reason();
        file.cancelWriting();
        raiseWrite(native, why);
    }
    errno = 0;
    // The buffered bytes are flushed here too, so a full disk may show up only at this point.
    if (!file.commit()) {
        raiseWrite(native, reason());
    }
}

void WriteTextFile(const QString& path, const QStringList& lines, TextEncoding encoding) {
    QString text;
    // The last line gets its CR LF as well. An empty list gives an empty file, or just the
    // byte-order mark with Utf8WithBom.
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    QByteArray bytes;
    switch (encoding) {
    case TextEncoding::Utf8WithBom:
        bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
        break;
    case TextEncoding::Utf8:
        bytes = text.toUtf8();
        break;
    case TextEncoding::SystemCodePage: {
        QStringEncoder encoder(QStringConverter::System);
        bytes = encoder.encode(text);
        break;
    }
    }
    WriteFileAtomic(path, bytes);
}

QString ReadTextFile(const QString& path) {
    const QString native = NativePath(path);
    QFile file(native);
    if (QFileInfo(native).isDir() || !file.open(QIODevice::ReadOnly)) {
        throw EInOutError(
            QStringLiteral("No se pudo leer el archivo %1: %2").arg(native, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // Detects the encoding from the mark at the start of the bytes, so a UTF-16 file that has one
    // is read as such.
    const auto bom = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(bom.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes); // the decoder drops the byte-order mark
}

// "a\n\nb" gives "a", an empty line and "b"; an empty text gives an empty list.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            // Skips the LF of a CR LF pair, which would otherwise count as a second break and add
            // an empty line.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < n) {
        lines.append(text.mid(start));
    }
    return lines;
}

} // namespace rtl
