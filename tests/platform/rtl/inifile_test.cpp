// Settings files: sections and keys ignoring case, trimming, comments, encodings, odd and random input.
#include "platform/rtl/inifile.h"
#include "platform/rtl/strings.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace {

// Feeds rtl::TIniFile from two sides and checks its answers. File tests write raw bytes into a
// scratch folder through writeBytes and open them by path, which brings in path mapping and
// decoding; the others hand text to TIniFile::fromText and so reach the parser alone. Lookups
// deliberately use another letter case than the stored names. A failed open in writeBytes ends
// only that helper, because ASSERT returns from the function it stands in, so the calling test
// carries on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// The file is created as Velora/Version/Textos.ini but opened in lower case through drive C, so
// the lookup has to map the drive to the scratch folder and ignore case in folder and file names.
// FileName still returns the Windows path as given.
TEST(IniFile, ReadsTheSettingsFileThroughItsWindowsPath) {
    cztest::ScratchDir scratch;
    const QByteArray old = qgetenv("VELORA_DRIVE_C");
    qputenv("VELORA_DRIVE_C", scratch.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(scratch.file(QStringLiteral("Velora/Version"))));
    // The UTF-8 mark sits directly before the comment sign, so the first line counts as a comment
    // only once the mark is removed. "[ VERSION ]" and "  MSSQL = 80  " carry blanks that must
    // vanish from section, key and value.
    writeBytes(scratch.file(QStringLiteral("Velora/Version/Textos.ini")),
               "\xEF\xBB\xBF; ajustes\r\n[ VERSION ]\r\n  MSSQL = 80  \r\n\r\n"
               "#otro comentario\r\n[FormatoFechaServidor]\r\nFormato=dd/mm/yyyy hh:nn\r\n");
    const rtl::TIniFile ini(QStringLiteral("c:\\velora\\version\\textos.ini"));
    // The variable is put back before the checks, so the reads below work without the drive
    // mapping. A null result from qgetenv means the variable was not set, which differs from set
    // but empty, hence the choice between unsetting and restoring.
    if (old.isNull()) {
        qunsetenv("VELORA_DRIVE_C");
    } else {
        qputenv("VELORA_DRIVE_C", old);
    }
    EXPECT_EQ(ini.FileName(), QStringLiteral("c:\\velora\\version\\textos.ini"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65), 80);
    EXPECT_EQ(ini.ReadString(QStringLiteral("formatofechaservidor"), QStringLiteral("FORMATO"), QString()),
              QStringLiteral("dd/mm/yyyy hh:nn"));
    EXPECT_EQ(ini.ReadSections(),
              (QStringList{QStringLiteral("VERSION"), QStringLiteral("FormatoFechaServidor")}));
}

TEST(IniFile, MissingFileOrFolderBehavesAsEmpty) {
    cztest::ScratchDir scratch;
    // Three ways of having nothing to read: a name that does not exist, a folder in place of a
    // file, and an empty name. Construction must not throw, and lookups return the caller's
    // default, 65 or "def".
    for (const QString& path : {scratch.file(QStringLiteral("none.ini")), scratch.path(), QString()}) {
        const rtl::TIniFile ini(path);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65), 65);
        EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("def")),
                  QStringLiteral("def"));
        EXPECT_TRUE(ini.ReadSections().isEmpty());
        EXPECT_FALSE(ini.SectionExists(QStringLiteral("a")));
    }
}

// The first "k" wins: "primero" survives both "K = segundo" and the "k=tercero" in the reopened
// [a], whose new key "nueva" joins the first [A]. A line is cut at its first equals sign, so z
// holds "a=b". The unclosed "[roto" ends section A without opening a listed one, which is why
// "perdida" is not found in A. "[]" opens a section with an empty name, yet "huerfana", standing
// before the first header, does not belong to it.
TEST(IniFile, OddLinesRepeatsAndValues) {
    const auto ini = rtl::TIniFile::fromText(QStringLiteral("huerfana=1\n"
                                                            "[A]\n"
                                                            "k=primero\r"
                                                            "K = segundo\n"
                                                            "\tz\t=\t a=b \n"
                                                            "vacia=\n"
                                                            "=sin nombre\n"
                                                            "sin igual\n"
                                                            "  ; k2=comentario\n"
                                                            "[roto\n"
                                                            "perdida=x\n"
                                                            "[B] basura\n"
                                                            "x=1\n"
                                                            "[a]\n"
                                                            "k=tercero\n"
                                                            "nueva=2\n"
                                                            "[]\n"
                                                            "anon=3"));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QString()}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("k"), QString()), QStringLiteral("primero"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("z"), QString()), QStringLiteral("a=b"));
    // A key with nothing after the equals sign exists and yields empty text; the default is for
    // absent keys only.
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("vacia"), QStringLiteral("def")), QString());
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("A"), QStringLiteral("VACIA")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("A"), QStringLiteral("k2")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("A"), QStringLiteral("perdida")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("A"), QStringLiteral("sin igual")));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("A")),
              (QStringList{QStringLiteral("k"), QStringLiteral("z"), QStringLiteral("vacia"),
                           QStringLiteral("nueva")}));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("b"), QStringLiteral("x"), 0), 1);
    EXPECT_EQ(ini.ReadInteger(QString(), QStringLiteral("anon"), 0), 3);
    EXPECT_FALSE(ini.ValueExists(QString(), QStringLiteral("huerfana")));
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("nada")).isEmpty());
}

TEST(IniFile, ReadIntegerAndReadBoolFallBackOnNonNumbers) {
    // Decimal and hexadecimal forms share the int range: 0x80000000 is 2147483648, one too many,
    // and gives the default instead of wrapping to a negative number. A number followed by other
    // characters is refused whole, so "12abc" is not 12. The smallest int is written as a
    // subtraction because 2147483648 by itself does not fit an int.
    const struct {
        const char* value;
        int expected; // -999 is the default
    } cases[] = {
        {"12", 12},
        {" -7 ", -7},
        {"+3", 3},
        {"0x1F", 31},
        {"0XfF", 255},
        {"$10", 16},
        {"-0x10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", -999},
        {"0x80000000", -999},
        {"99999999999999999999", -999},
        {"abc", -999},
        {"", -999},
        {"12abc", -999},
        {"1.5", -999},
        {"0x", -999},
        {"-", -999},
        {"0x1G", -999},
        {"1 2", -999},
    };
    for (const auto& t : cases) {
        const auto ini = rtl::TIniFile::fromText(QStringLiteral("[s]\nv=") + QString::fromUtf8(t.value));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("v"), -999), t.expected) << t.value;
    }
    // ReadBool goes by number: 0 is false and another number such as 2 is true. "yes" is no
    // number, so it returns whichever default is passed, just as the missing key does.
    const auto ini = rtl::TIniFile::fromText(QStringLiteral("[s]\ncero=0\nuno=1\ndos=2\nsi=yes"));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("cero"), true));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("uno"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("dos"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("si"), true));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("si"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("falta"), true));
}

TEST(IniFile, DecodesUtf8Utf16AndLegacyBytes) {
    cztest::ScratchDir scratch;
    // The four rows spell the same "Señor". A lone F1 followed by "o" is not valid UTF-8, which is
    // what sends the third row to the 8-bit code page. The UTF-16 row needs its length, 2 bytes of
    // mark plus 11 characters of 2 bytes, since QByteArray would otherwise stop at the first zero
    // byte.
    const struct {
        QByteArray bytes;
    } cases[] = {
        {QByteArray("[S]\nn=Se\xC3\xB1or\n")},                             // UTF-8 without mark
        {QByteArray("\xEF\xBB\xBF[S]\nn=Se\xC3\xB1or\n")},                 // UTF-8 with mark
        {QByteArray("[S]\nn=Se\xF1or\n")},                                 // 8-bit code page
        {QByteArray("\xFF\xFE[\0S\0]\0\n\0n\0=\0S\0e\0\xF1\0o\0r\0", 24)}, // UTF-16 with mark
    };
    for (const auto& t : cases) {
        const QString path = scratch.file(QStringLiteral("t.ini"));
        writeBytes(path, t.bytes);
        const rtl::TIniFile ini(path);
        EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("N"), QString()),
                  QStringLiteral("Señor"))
            << t.bytes.toHex().toStdString();
    }
}

// Random bytes, weighted towards the characters the parser reacts to, must never crash and must give
// answers that agree with each other.
TEST(IniFile, SurvivesRandomBytes) {
    cztest::ScratchDir scratch;
    const QString path = scratch.file(QStringLiteral("fuzz.ini"));
    // A fixed seed repeats the same byte sequence on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20240305);
    const char special[] = "[]=;#\r\n \t\0\xEF\xBB\xBF\xFF\xFE\xC3";
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes;
        const int length = std::uniform_int_distribution<int>(0, 300)(rng);
        for (int i = 0; i < length; ++i) {
            const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
            if (pick < 5) {
                // The upper limit is sizeof - 2 because indexes start at 0 and the literal's
                // closing zero is left out: 17 bytes give indexes 0 to 15. The zero inside the
                // list is still drawn.
                bytes.append(special[std::uniform_int_distribution<int>(0, sizeof(special) - 2)(rng)]);
            } else if (pick < 8) {
                bytes.append(static_cast<char>(std::uniform_int_distribution<int>('0', 'z')(rng)));
            } else {
                bytes.append(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)));
            }
        }
        writeBytes(path, bytes);
        const rtl::TIniFile ini(path);
        for (const QString& section : ini.ReadSections()) {
            ASSERT_TRUE(ini.SectionExists(section));
            for (const QString& key : ini.ReadSection(section)) {
                ASSERT_FALSE(key.isEmpty());
                ASSERT_TRUE(ini.ValueExists(section, key));
                // The two defaults differ on purpose: if either lookup missed the key, equal
                // defaults would hide it.
                ASSERT_EQ(
                    ini.ReadString(section, key, QStringLiteral("\x01")),
                    ini.ReadString(rtl::LowerCase(section), rtl::UpperCase(key), QStringLiteral("\x02")));
                // The value is mostly not a number, so the result is ignored; the call only has to
                // return.
                ini.ReadInteger(section, key, 0);
            }
        }
    }
}
