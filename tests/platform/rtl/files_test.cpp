// Path mapping and parts, folder and file operations, atomic text writes and BOM-aware reads.
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QStringConverter>

#include <gtest/gtest.h>

#include <optional>

namespace {

using cztest::EnvGuard;

// Reads through QFile directly, so the bytes on disk are checked without the functions under test.
// It needs a native path. EXPECT is used because ASSERT cannot return from a function with a
// result; a failed open yields empty bytes.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Takes a native path, since QFile does not map drive letters. Opening for writing truncates an
// existing file, and the destructor closes it, so the content is on disk on return. A failed
// ASSERT leaves only this helper, not the calling test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Drive C mapped to a scratch folder; D left to its default unless a test sets it.
class DriveTest : public ::testing::Test {
protected:
    // Must stay declared before driveC, whose initializer reads its path: members are built in
    // declaration order and destroyed in reverse, so the folder also outlives the mapping.
    cztest::ScratchDir scratch;
    EnvGuard driveC{"VELORA_DRIVE_C", scratch.path()};
    // With no value set, drive D falls back to a folder D below drive C, as the cases for D:\datos
    // show.
    EnvGuard driveD{"VELORA_DRIVE_D", QString()};
    // Turns a path below drive C into the real one by plain concatenation, so the argument must
    // begin with a slash.
    QString c(const QString& rest) const { return scratch.path() + rest; }
};

} // namespace

// A drive letter or a leading backslash marks a Windows path, which lands below drive C or its own
// drive. The drive letter ignores case, and C:x.txt is taken from the root of the drive because
// there is no current folder per drive.
TEST_F(DriveTest, NativePathMapsWindowsMixedAndNativePaths) {
    // Code appends Windows-style tails to this data folder, so a path below it has its backslashes
    // turned into slashes. The match must end at a folder boundary: /home/u/.local/shared\x begins
    // with nearly the same text but has to stay unchanged.
    EnvGuard xdg("XDG_DATA_HOME", QStringLiteral("/home/u/.local/share"));
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("C:\\Velora\\Version\\Textos.ini"), c(QStringLiteral("/Velora/Version/Textos.ini"))},
        {QStringLiteral("c:\\velora\\version\\textos.ini"), c(QStringLiteral("/velora/version/textos.ini"))},
        {QStringLiteral("C:/Velora/x.pdf"), c(QStringLiteral("/Velora/x.pdf"))},
        {QStringLiteral("C:"), scratch.path()},
        {QStringLiteral("C:\\"), c(QStringLiteral("/"))},
        {QStringLiteral("C:x.txt"), c(QStringLiteral("/x.txt"))},
        {QStringLiteral("\\x.txt"), c(QStringLiteral("/x.txt"))},
        {QStringLiteral("D:\\datos\\a.txt"), c(QStringLiteral("/D/datos/a.txt"))},
        {QStringLiteral("d:\\datos"), c(QStringLiteral("/D/datos"))},
        {QStringLiteral("/home/u/.local/share\\CorvaneSoft\\Velora\\Wrk\\x.log"),
         QStringLiteral("/home/u/.local/share/CorvaneSoft/Velora/Wrk/x.log")},
        {QStringLiteral("/tmp/a b/c.txt"), QStringLiteral("/tmp/a b/c.txt")},
        // A backslash outside a Windows-style path is part of a native name.
        {QStringLiteral("rel\\x.txt"), QStringLiteral("rel\\x.txt")},
        {QStringLiteral("/tmp/a\\b/c.pdf"), QStringLiteral("/tmp/a\\b/c.pdf")},
        {QStringLiteral("..\\..\\escaped/1.pdf"), QStringLiteral("..\\..\\escaped/1.pdf")},
        {QStringLiteral("/home/u/.local/shared\\x"), QStringLiteral("/home/u/.local/shared\\x")},
        {QStringLiteral("x.txt"), QStringLiteral("x.txt")},
        {QString(), QString()},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(rtl::NativePath(t.in), t.out) << t.in.toStdString();
    }
}

// UserPath is stricter than NativePath: only a drive letter triggers mapping. A leading backslash,
// as in \raiz.pdf, stays part of the name, while NativePath would place it at the root of drive C.
TEST_F(DriveTest, UserPathsMapOnlyADriveAndJoinNatively) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("C:\\Velora\\salida"), c(QStringLiteral("/Velora/salida"))},
        {QStringLiteral("c:/velora"), c(QStringLiteral("/velora"))},
        {QStringLiteral("x\\y"), QStringLiteral("x\\y")},
        {QStringLiteral("..\\..\\escaped"), QStringLiteral("..\\..\\escaped")},
        {QStringLiteral("\\raiz.pdf"), QStringLiteral("\\raiz.pdf")},
        {QStringLiteral("/srv/a\\b"), QStringLiteral("/srv/a\\b")},
        {QStringLiteral("informe.pdf"), QStringLiteral("informe.pdf")},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(rtl::UserPath(t.in), t.out) << t.in.toStdString();
        // What the user gave is not mapped again where the module uses it (a name that begins with a
        // backslash reaches it made absolute).
        if (!t.in.startsWith(QLatin1Char('\\'))) {
            EXPECT_EQ(rtl::NativePath(rtl::UserPath(t.in)), rtl::UserPath(t.in)) << t.in.toStdString();
        }
    }
    // The join uses a slash and leaves the backslash in x\y alone, since it belongs to the
    // folder's name. Joining to the root must not double the slash.
    EXPECT_EQ(rtl::JoinNative(QStringLiteral("x\\y"), QStringLiteral("1.pdf")), QStringLiteral("x\\y/1.pdf"));
    EXPECT_EQ(rtl::JoinNative(QStringLiteral("/"), QStringLiteral("1.pdf")), QStringLiteral("/1.pdf"));
    // A plain file name is one path component: an empty text, the two dot entries and whatever
    // contains a slash are refused, so joining it to a folder cannot lead out of that folder.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "x/.."})
        EXPECT_FALSE(rtl::IsPlainFileName(QString::fromLatin1(bad))) << bad;
    // Two dots are refused only as the whole name, so ..x passes, and a\b is a single component
    // because the backslash is an ordinary character here.
    for (const char* good : {"5123456.pdf", "a\\b", "..x", "5_O_B_1"})
        EXPECT_TRUE(rtl::IsPlainFileName(QString::fromLatin1(good))) << good;
}

TEST_F(DriveTest, OtherDrivesUseTheirOwnVariableAndDriveCDefaultsToHome) {
    {
        // The value ends in a slash, which must not be doubled in the result. The inner scope ends
        // this override before drive C is tested.
        EnvGuard d("VELORA_DRIVE_D", QStringLiteral("/mnt/disco_d/"));
        EXPECT_EQ(rtl::NativePath(QStringLiteral("D:\\datos\\a.txt")),
                  QStringLiteral("/mnt/disco_d/datos/a.txt"));
    }
    // Overrides the fixture's mapping for the rest of the test, which makes drive C fall back to
    // the home folder.
    EnvGuard unsetC("VELORA_DRIVE_C", QString());
    EXPECT_EQ(rtl::NativePath(QStringLiteral("C:\\Velora\\x")),
              QDir::homePath() + QStringLiteral("/Velora/x"));
}

// Matching goes folder by folder: a component that exists in another case takes the spelling on
// disk, and from the first missing one onward the given spelling stays. So
// VELORA\version\nuevo\x.txt becomes Velora/Version/nuevo/x.txt.
TEST_F(DriveTest, MappedPathsFindExistingEntriesIgnoringCase) {
    ASSERT_TRUE(QDir().mkpath(c(QStringLiteral("/Velora/Version"))));
    writeBytes(c(QStringLiteral("/Velora/Version/Textos.ini")), "[VERSION]\n");
    EXPECT_EQ(rtl::NativePath(QStringLiteral("c:\\velora\\version\\textos.ini")),
              c(QStringLiteral("/Velora/Version/Textos.ini")));
    EXPECT_EQ(rtl::NativePath(QStringLiteral("C:\\VELORA\\version\\nuevo\\x.txt")),
              c(QStringLiteral("/Velora/Version/nuevo/x.txt")));
    EXPECT_TRUE(rtl::FileExists(QStringLiteral("C:\\VELORA\\VERSION\\TEXTOS.INI")));
    // An exact spelling wins over another entry that differs only in case.
    ASSERT_TRUE(QDir().mkpath(c(QStringLiteral("/velora"))));
    // Both velora and Velora exist now, which needs a case-sensitive file system. The exact folder
    // is chosen although it is empty, and Version then has no match there and stays as typed.
    EXPECT_EQ(rtl::NativePath(QStringLiteral("C:\\velora\\Version")), c(QStringLiteral("/velora/Version")));
    // Native paths are never rewritten.
    EXPECT_EQ(rtl::NativePath(c(QStringLiteral("/VELORA/Version"))), c(QStringLiteral("/VELORA/Version")));
}

TEST(Files, LocalAppDataFolderFollowsXdgDataHome) {
    {
        // The trailing slash is removed, so callers can append their own delimiter without
        // doubling it.
        EnvGuard xdg("XDG_DATA_HOME", QStringLiteral("/srv/datos/"));
        EXPECT_EQ(rtl::LocalAppDataFolder(), QStringLiteral("/srv/datos"));
    }
    EnvGuard xdg("XDG_DATA_HOME", QString());
    EXPECT_EQ(rtl::LocalAppDataFolder(), QDir::homePath() + QStringLiteral("/.local/share"));
}

TEST(Files, PathPartsUseBackslashSlashAndDriveColon) {
    const struct {
        // The extension starts at the last dot of the name, so x.tar.gz gives .gz and .bashrc is
        // extension from its first character.
        QString path, filePath, fileDir, fileName, ext;
    } cases[] = {
        {QStringLiteral("C:\\a\\b.txt"), QStringLiteral("C:\\a\\"), QStringLiteral("C:\\a"),
         QStringLiteral("b.txt"), QStringLiteral(".txt")},
        {QStringLiteral("C:\\"), QStringLiteral("C:\\"), QStringLiteral("C:\\"), QString(), QString()},
        {QStringLiteral("C:x.txt"), QStringLiteral("C:"), QStringLiteral("C:"), QStringLiteral("x.txt"),
         QStringLiteral(".txt")},
        {QStringLiteral("/home/u/.local/share\\Wrk\\P.log"), QStringLiteral("/home/u/.local/share\\Wrk\\"),
         QStringLiteral("/home/u/.local/share\\Wrk"), QStringLiteral("P.log"), QStringLiteral(".log")},
        {QStringLiteral("/home/u/.local/share\\Wrk\\P"), QStringLiteral("/home/u/.local/share\\Wrk\\"),
         QStringLiteral("/home/u/.local/share\\Wrk"), QStringLiteral("P"), QString()},
        {QStringLiteral("/x"), QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("x"), QString()},
        {QStringLiteral("x.tar.gz"), QString(), QString(), QStringLiteral("x.tar.gz"), QStringLiteral(".gz")},
        {QStringLiteral("a\\.bashrc"), QStringLiteral("a\\"), QStringLiteral("a"), QStringLiteral(".bashrc"),
         QStringLiteral(".bashrc")},
        {QStringLiteral("\\\\srv\\share\\f.pdf"), QStringLiteral("\\\\srv\\share\\"),
         QStringLiteral("\\\\srv\\share"), QStringLiteral("f.pdf"), QStringLiteral(".pdf")},
    };
    for (const auto& t : cases) {
        // Names the failing path, as the four checks below share one loop.
        SCOPED_TRACE(t.path.toStdString());
        EXPECT_EQ(rtl::ExtractFilePath(t.path), t.filePath);
        EXPECT_EQ(rtl::ExtractFileDir(t.path), t.fileDir);
        EXPECT_EQ(rtl::ExtractFileName(t.path), t.fileName);
        EXPECT_EQ(rtl::ExtractFileExt(t.path), t.ext);
    }
}

TEST(Files, ChangeExtAndTrailingDelimiters) {
    EXPECT_EQ(rtl::ChangeFileExt(QStringLiteral("C:\\w\\P.log"), QStringLiteral(".bgr")),
              QStringLiteral("C:\\w\\P.bgr"));
    // A dot in a folder name does not start an extension: P has none, so the new one is appended
    // and w.d stays whole.
    EXPECT_EQ(rtl::ChangeFileExt(QStringLiteral("C:\\w.d\\P"), QStringLiteral(".bgr")),
              QStringLiteral("C:\\w.d\\P.bgr"));
    // An empty extension removes the last one only.
    EXPECT_EQ(rtl::ChangeFileExt(QStringLiteral("x.tar.gz"), QString()), QStringLiteral("x.tar"));

    EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(QStringLiteral("C:\\a")), QStringLiteral("C:\\a\\"));
    // A slash counts as a trailing delimiter too, so nothing is added. When one is missing a
    // backslash is added, even to an empty path.
    EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(QStringLiteral("/a/")), QStringLiteral("/a/"));
    EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a\\"));
    EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(QString()), QStringLiteral("\\"));
    EXPECT_EQ(rtl::ExcludeTrailingPathDelimiter(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a"));
    EXPECT_EQ(rtl::ExcludeTrailingPathDelimiter(QStringLiteral("/a/")), QStringLiteral("/a"));
    EXPECT_EQ(rtl::ExcludeTrailingPathDelimiter(QStringLiteral("a")), QStringLiteral("a"));
}

TEST_F(DriveTest, FolderAndFileOperationsWorkOnWindowsPaths) {
    const QString folder = QStringLiteral("C:\\Velora\\Tesk\\nm\\wrk\\VZetlina");
    EXPECT_FALSE(rtl::DirectoryExists(folder));
    EXPECT_TRUE(rtl::ForceDirectories(folder));
    // Looks at the real folder through Qt, so a mapping error shared by ForceDirectories and
    // DirectoryExists could not hide.
    EXPECT_TRUE(QFileInfo(c(QStringLiteral("/Velora/Tesk/nm/wrk/VZetlina"))).isDir());
    EXPECT_TRUE(rtl::DirectoryExists(folder));
    EXPECT_TRUE(rtl::ForceDirectories(folder + QLatin1Char('\\'))); // already there
    EXPECT_FALSE(rtl::FileExists(folder));                          // a folder is no file

    const QString a = folder + QStringLiteral("\\a.txt");
    const QString b = folder + QStringLiteral("\\b.txt");
    rtl::WriteTextFile(a, {QStringLiteral("uno")}, rtl::TextEncoding::Utf8);
    rtl::WriteTextFile(b, {QStringLiteral("dos")}, rtl::TextEncoding::Utf8);
    EXPECT_TRUE(rtl::FileExists(a));
    EXPECT_FALSE(rtl::DirectoryExists(a));

    // The target exists already and must be replaced. Reading b afterwards gives uno, the content
    // of a, which proves that the file moved and the old target is gone.
    EXPECT_TRUE(rtl::RenameFile(a, b)); // replaces b
    EXPECT_FALSE(rtl::FileExists(a));
    EXPECT_EQ(rtl::ReadTextFile(b), QStringLiteral("uno\r\n"));

    EXPECT_TRUE(rtl::DeleteFile(b));
    EXPECT_FALSE(rtl::FileExists(b));
    // Deleting a file that is no longer there reports false rather than raising an error.
    EXPECT_FALSE(rtl::DeleteFile(b));
    EXPECT_FALSE(rtl::DeleteFile(folder)); // never removes a folder
    EXPECT_TRUE(rtl::DirectoryExists(folder));
    EXPECT_FALSE(rtl::RenameFile(a, b)); // source gone
    EXPECT_FALSE(rtl::FileExists(QString()));
    EXPECT_FALSE(rtl::DirectoryExists(QString()));
}

TEST_F(DriveTest, ForceDirectoriesFailsUnderARegularFile) {
    // A regular file stands where the first folder would have to be, so no level below it can be
    // created and the result is false.
    writeBytes(c(QStringLiteral("/plain")), "x");
    EXPECT_FALSE(rtl::ForceDirectories(QStringLiteral("C:\\plain\\sub\\deeper")));
    EXPECT_FALSE(rtl::ForceDirectories(QString()));
}

TEST_F(DriveTest, WriteTextFileEncodingsAndLineEnds) {
    // The last line is empty on purpose: every line gets its own CR LF, the last one included, so
    // the expected bytes end in two line breaks.
    const QStringList lines{QStringLiteral("a"), QStringLiteral("ñ"), QString()};
    rtl::WriteTextFile(QStringLiteral("C:\\bom.txt"), lines, rtl::TextEncoding::Utf8WithBom);
    // The literal is split after the mark because a hex escape takes as many hex digits as follow,
    // and the letter a would be read as part of \xBF.
    EXPECT_EQ(readBytes(c(QStringLiteral("/bom.txt"))), QByteArray("\xEF\xBB\xBF"
                                                                   "a\r\n\xC3\xB1\r\n\r\n"));

    rtl::WriteTextFile(QStringLiteral("C:\\plain.txt"), lines, rtl::TextEncoding::Utf8);
    EXPECT_EQ(readBytes(c(QStringLiteral("/plain.txt"))), QByteArray("a\r\n\xC3\xB1\r\n\r\n"));

    rtl::WriteTextFile(QStringLiteral("C:\\sys.txt"), {QStringLiteral("Año 2024"), QStringLiteral("x")},
                       rtl::TextEncoding::SystemCodePage);
    const QByteArray sys = readBytes(c(QStringLiteral("/sys.txt")));
    EXPECT_FALSE(sys.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(sys.endsWith("\r\nx\r\n"));
    // Decodes with the same system encoding as the writer, so the expected text does not depend on
    // which code page the machine uses.
    QStringDecoder localeDecoder(QStringConverter::System);
    EXPECT_EQ(QString(localeDecoder.decode(sys)), QStringLiteral("Año 2024\r\nx\r\n"));

    // With no lines there is no line break, yet the byte order mark is still written.
    rtl::WriteTextFile(QStringLiteral("C:\\empty.txt"), {}, rtl::TextEncoding::Utf8WithBom);
    EXPECT_EQ(readBytes(c(QStringLiteral("/empty.txt"))), QByteArray("\xEF\xBB\xBF"));
}

TEST_F(DriveTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
    ASSERT_TRUE(rtl::ForceDirectories(QStringLiteral("C:\\out")));
    const QString target = QStringLiteral("C:\\out\\r.txt");
    // A long file first, then five bytes: writing over the old content in place without truncating
    // it would leave 9,995 old bytes behind.
    rtl::WriteFileAtomic(target, QByteArray(10000, 'x'));
    rtl::WriteFileAtomic(target, QByteArray("corto"));
    EXPECT_EQ(readBytes(c(QStringLiteral("/out/r.txt"))), QByteArray("corto")); // no tail of the old content
    rtl::WriteTextFile(target, {QStringLiteral("final")}, rtl::TextEncoding::Utf8);
    EXPECT_EQ(readBytes(c(QStringLiteral("/out/r.txt"))), QByteArray("final\r\n"));
    // Hidden entries are listed as well, so a leftover temporary file with a leading dot would be
    // found.
    const QStringList entries =
        QDir(c(QStringLiteral("/out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(entries, QStringList{QStringLiteral("r.txt")});
}

TEST_F(DriveTest, FailedWritesRaiseInOutErrorAndKeepTheOldFile) {
    writeBytes(c(QStringLiteral("/file")), "old");
    // A folder that cannot exist: its parent is a regular file (permissions do not stop root).
    try {
        rtl::WriteTextFile(QStringLiteral("C:\\file\\x.txt"), {QStringLiteral("a")},
                           rtl::TextEncoding::Utf8WithBom);
        FAIL() << "no error raised";
    } catch (const rtl::EInOutError& e) {
        // The reason in Spanish, not Qt's English text.
        const QString expected = QStringLiteral("No se pudo escribir el archivo ") +
                                 c(QStringLiteral("/file/x.txt")) +
                                 QStringLiteral(": la ruta de la carpeta no es una carpeta");
        EXPECT_EQ(e.Message().toStdString(), expected.toStdString());
    }
    EXPECT_EQ(readBytes(c(QStringLiteral("/file"))), QByteArray("old"));

    ASSERT_TRUE(rtl::ForceDirectories(QStringLiteral("C:\\dir")));
    // The target is an existing folder, which must neither be replaced nor removed by the failed
    // write.
    EXPECT_THROW(rtl::WriteFileAtomic(QStringLiteral("C:\\dir"), "x"), rtl::EInOutError);
    EXPECT_TRUE(rtl::DirectoryExists(QStringLiteral("C:\\dir")));
    EXPECT_THROW(rtl::WriteFileAtomic(QString(), "x"), rtl::EInOutError);
    // Only the two entries made by this test may remain, so the failed writes left no temporary
    // file. The list is sorted by name, which fixes the order of the expected value.
    const QStringList entries =
        QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("dir"), QStringLiteral("file")}));
}

// The mark picks the encoding and is not part of the text: EF BB BF is UTF-8, FF FE little-endian
// UTF-16 and FE FF big-endian UTF-16. Without a mark the bytes are read as UTF-8. Line breaks come
// back unchanged.
TEST_F(DriveTest, ReadTextFileHonoursByteOrderMarks) {
    const struct {
        // The UTF-16 cases give their length of 6, since a QByteArray built from a literal alone
        // would stop at the first zero byte.
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF"
                    "a\xC3\xB1"),
         QStringLiteral("añ")},
        {QByteArray("a\xC3\xB1\r\n"), QStringLiteral("añ\r\n")},
        {QByteArray("\xFF\xFE"
                    "a\x00\xF1\x00",
                    6),
         QStringLiteral("añ")},
        {QByteArray("\xFE\xFF\x00"
                    "a\x00\xF1",
                    6),
         QStringLiteral("añ")},
        {QByteArray(), QString()},
    };
    for (const auto& t : cases) {
        writeBytes(c(QStringLiteral("/in.txt")), t.bytes);
        EXPECT_EQ(rtl::ReadTextFile(QStringLiteral("C:\\in.txt")), t.text) << t.bytes.toHex().toStdString();
    }
    // A missing file and a folder raise an error, so neither can be mistaken for an empty file,
    // which reads as empty text.
    EXPECT_THROW(rtl::ReadTextFile(QStringLiteral("C:\\missing.txt")), rtl::EInOutError);
    EXPECT_THROW(rtl::ReadTextFile(QStringLiteral("C:\\")), rtl::EInOutError);
}

TEST_F(DriveTest, WrittenLinesReadBack) {
    const QStringList lines{QStringLiteral("uno"), QString(), QStringLiteral("tres ñ €")};
    rtl::WriteTextFile(QStringLiteral("C:\\rt.txt"), lines, rtl::TextEncoding::Utf8WithBom);
    // The CR LF after the last line ends that line and does not open another, so three lines come
    // back as three, with the empty one in the middle.
    EXPECT_EQ(rtl::SplitLines(rtl::ReadTextFile(QStringLiteral("C:\\rt.txt"))), lines);
}

// CR LF is one break, while a lone CR or LF is one each. That is why \n\r holds two breaks with an
// empty line between. Empty text has no lines, but a single \n has one empty line.
TEST(Files, SplitLinesAtEveryLineBreakKind) {
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("a"), {QStringLiteral("a")}},
        {QStringLiteral("a\r\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\rb\nc"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {QStringLiteral("a\n"), {QStringLiteral("a")}},
        {QStringLiteral("a\r\n\r\n"), {QStringLiteral("a"), QString()}},
        {QStringLiteral("\n"), {QString()}},
        {QStringLiteral("a\n\rb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(rtl::SplitLines(t.text), t.lines) << t.text.toStdString();
    }
}
