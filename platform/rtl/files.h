// Files and folders. Paths may be written the Windows way ("C:\Velora\x.txt", backslashes): they are
// mapped to native paths where they are used. Drive C: is the folder in VELORA_DRIVE_C (default: the
// user's home); other drive letters map to VELORA_DRIVE_<LETTER> when set, else under drive C.
#pragma once

#include "platform/rtl/export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace rtl {

// The native path of a path the module builds: written the Windows way (a drive, "C:\x", or rooted,
// "\x") it is mapped and its backslashes become '/'; so is the Windows-style tail of a product folder
// under the application-data folder. Any other text is native and stays as it is.
CZ_EXPORT QString NativePath(const QString& path);
// A path the user gives: with a drive ("C:\x", "c:/x") it is mapped like NativePath; any other text is
// a native path used as it stands (a backslash is an ordinary character of a Linux file name).
CZ_EXPORT QString UserPath(const QString& path);
// True for a path that begins with a drive letter and a colon.
CZ_EXPORT bool HasDrive(const QString& path);
// A native folder and a name joined by the native separator.
CZ_EXPORT QString JoinNative(const QString& folder, const QString& name);
// One name inside a folder: not empty, not "." or "..", without '/' or NUL.
CZ_EXPORT bool IsPlainFileName(const QString& name);
// The local application-data folder: $XDG_DATA_HOME, default ~/.local/share (native, no trailing '/').
CZ_EXPORT QString LocalAppDataFolder();

// Path parts; '\', '/' and a drive colon all count as delimiters (the platform's ExtractFilePath rules).
CZ_EXPORT QString ExtractFilePath(const QString& path); // up to and including the last delimiter
CZ_EXPORT QString ExtractFileDir(const QString& path);  // the same without a trailing separator
CZ_EXPORT QString ExtractFileName(const QString& path);
CZ_EXPORT QString ExtractFileExt(const QString& path); // ".txt", or empty
CZ_EXPORT QString ChangeFileExt(const QString& path, const QString& ext);
CZ_EXPORT QString IncludeTrailingPathDelimiter(const QString& path); // adds '\' unless it ends in '\' or '/'
CZ_EXPORT QString ExcludeTrailingPathDelimiter(const QString& path);

CZ_EXPORT bool FileExists(const QString& path);
CZ_EXPORT bool DirectoryExists(const QString& path);
CZ_EXPORT bool DeleteFile(const QString& path);
CZ_EXPORT bool RenameFile(const QString& from, const QString& to); // replaces an existing target
// Creates the folder with every missing parent; true when it exists afterwards.
CZ_EXPORT bool ForceDirectories(const QString& path);

enum class TextEncoding { Utf8WithBom, Utf8, SystemCodePage };
// Replaces the file with the lines, each ended by CR LF; raises EInOutError (Spanish message naming the
// file) when it cannot be written. The write goes to a temporary file renamed into place.
CZ_EXPORT void WriteTextFile(const QString& path, const QStringList& lines, TextEncoding encoding);
// Reads a whole text file (byte-order mark honoured, else UTF-8); EInOutError when unreadable.
CZ_EXPORT QString ReadTextFile(const QString& path);
// Splits a text into lines at CR LF, CR or LF (a final line break adds no line).
CZ_EXPORT QStringList SplitLines(const QString& text);
// Writes bytes atomically (temporary name in the same folder, then rename); EInOutError on failure.
CZ_EXPORT void WriteFileAtomic(const QString& path, const QByteArray& bytes);
// Why a file operation failed, in words for the user, from the system's error number.
CZ_EXPORT QString FileErrorReason(int error);

} // namespace rtl
