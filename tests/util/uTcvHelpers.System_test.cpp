// The utility routines: stamps, elapsed time, variant and text helpers, product folders, path
// clean-up, and writing and opening real files.
#include "util/uTcvHelpers.System.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <array>
#include <gtest/gtest.h>
#include <optional>

using rtl::Variant;

namespace {

using EnvVar = cztest::EnvGuard;

// Opened without the text flag, so the byte order mark and the CR LF pairs arrive unchanged. If
// the file cannot be opened the test is marked as failed and an empty array is returned.
QByteArray leerBytes(const QString& ruta) {
    QFile f(ruta);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ruta.toStdString();
    return f.readAll();
}

} // namespace

// Separators appear only between parts that were asked for: with the date off, the time has no
// leading blank, and with both parts off the text is empty. In the year 987 case the 999
// milliseconds are dropped, not rounded up to second 6.
TEST(TextoFechaHora, OptionTable) {
    const rtl::TDateTime momento = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    struct Caso {
        bool separadores, fecha, hora;
        const char* esperado;
    } casos[] = {
        {true, true, true, "2024-03-05 14:07:09"},
        {true, false, true, "14:07:09"},
        {false, true, true, "20240305140709"},
        {true, true, false, "2024-03-05"},
        {false, false, true, "140709"},
        {true, false, false, ""},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(TextoFechaHora(momento, c.separadores, c.fecha, c.hora), c.esperado)
            << c.separadores << c.fecha << c.hora;
    // The year has no leading zeros; the other parts always two digits.
    EXPECT_EQ(TextoFechaHora(rtl::EncodeDateTime(987, 1, 2, 3, 4, 5, 999), true, true, true),
              "987-01-02 03:04:05");
}

TEST(TiempoTranscurrido, TextTable) {
    const rtl::TDateTime inicio = rtl::EncodeDateTime(2024, 3, 5, 8, 30, 0, 0);
    // A TDateTime counts days, so the offset is added up in milliseconds and divided by those in a
    // day: 2 hours are 7200000 / 86400000, about 0.0833. Negative arguments give an end before the
    // start.
    auto despues = [&](int h, int m, int s, int ms) {
        return inicio + (h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms) / rtl::MSecsPerDay;
    };
    // Hours are not padded, minutes and seconds take two digits, and milliseconds take at least
    // two: 5 reads "05" and 125 reads "125". Equal instants give an empty text instead of
    // "0:00:00", with or without milliseconds.
    struct Caso {
        rtl::TDateTime fin;
        bool conMs;
        const char* esperado;
    } casos[] = {
        {inicio, false, ""},
        {inicio, true, ""},
        {despues(1, 2, 3, 0), false, "1:02:03"},
        {despues(0, 0, 45, 0), false, "0:00:45"},
        {despues(25, 0, 0, 0), false, "1:00:00"}, // whole days are dropped
        {despues(10, 0, 0, 0), false, "10:00:00"},
        {despues(2, 0, 0, 0), false, "2:00:00"},
        {despues(0, 0, 3, 500), false, "0:00:03"},
        {despues(0, 0, 3, 500), true, "0:00:03:500"},
        {despues(0, 0, 0, 5), true, "0:00:00:05"},
        {despues(0, 0, 0, 125), true, "0:00:00:125"},
        {despues(-1, 0, -30, 0), false, "1:00:30"}, // an end before the start reads the same distance
    };
    for (const Caso& c : casos)
        EXPECT_EQ(TiempoTranscurrido(inicio, c.fin, c.conMs), c.esperado) << c.esperado;
}

TEST(TiempoTranscurrido, PartsMatchTheText) {
    const rtl::TDateTime inicio = 45356.0;
    // One whole day plus 2:03:04 and 5 milliseconds; the day must vanish from the text and from
    // the parts alike.
    const rtl::TDateTime fin = inicio + 1 + (2 * 3600000.0 + 3 * 60000.0 + 4 * 1000.0 + 5) / rtl::MSecsPerDay;
    // Start at 9, a value no expected result contains, so a part the function failed to write
    // would show.
    std::uint16_t h = 9, m = 9, s = 9, ms = 9;
    EXPECT_EQ(TiempoTranscurridoPartes(inicio, fin, true, h, m, s, ms), "2:03:04:05");
    EXPECT_EQ((std::array<int, 4>{h, m, s, ms}), (std::array<int, 4>{2, 3, 4, 5}));
    // With no time elapsed the text is empty, but the four parts must still be reset to zero
    // instead of keeping the 2, 3, 4, 5 of the previous call.
    EXPECT_EQ(TiempoTranscurridoPartes(inicio, inicio, true, h, m, s, ms), "");
    EXPECT_EQ((std::array<int, 4>{h, m, s, ms}), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(TextosDeRelleno, RellenarCerosAjustarDerechaTable) {
    // Pads on the left up to the width and never cuts: "125" is already longer than 2 and stays
    // whole, and a negative width changes nothing.
    EXPECT_EQ(RellenarCeros("5", 2), "05");
    EXPECT_EQ(RellenarCeros("125", 2), "125");
    EXPECT_EQ(RellenarCeros("", 3), "000");
    EXPECT_EQ(RellenarCeros("7", -1), "7");

    // Unlike RellenarCeros, the result has exactly the width asked for: a longer text loses its
    // left end, so "12345" at width 3 gives "345", and width 0 gives an empty text.
    EXPECT_EQ(AjustarDerecha("7", 3, QLatin1Char('0')), "007");
    EXPECT_EQ(AjustarDerecha("12345", 3, QLatin1Char('0')), "345");
    EXPECT_EQ(AjustarDerecha(" ", 4, QLatin1Char(' ')), "    ");
    EXPECT_EQ(AjustarDerecha("ab", 0, QLatin1Char('x')), "");
}

// The dots count towards the maximum: 4001 characters cut to 4000 keep 3997 and add three dots. A
// text of exactly 4000 is left alone, and with a maximum of 3 there is room for the dots alone.
TEST(TruncarTexto, CutsToExactlyTheMaximumEndingInDots) {
    const QString largo(4001, QLatin1Char('a'));
    const QString cortado = TruncarTexto(largo, 4000);
    EXPECT_EQ(cortado.size(), 4000);
    EXPECT_EQ(cortado, QString(3997, QLatin1Char('a')) + "...");
    EXPECT_EQ(TruncarTexto(largo.left(4000), 4000), largo.left(4000));
    EXPECT_EQ(TruncarTexto("abcd", 3), "...");
    EXPECT_EQ(TruncarTexto("", 3), "");
}

TEST(TruncarTexto, MaximumBelowThreeIsRejected) {
    // 2 is the largest maximum that cannot hold the three dots.
    for (int maximo : {2, 0, -1}) {
        // Caught by hand instead of with EXPECT_THROW because the message is checked too.
        try {
            TruncarTexto("abcdef", maximo);
            ADD_FAILURE() << "sin error para " << maximo;
        } catch (const rtl::EArgumentException& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("máximo"))) << e.what();
        }
    }
}

TEST(PruebasDeVariantes, EmptyNullAndElementCounts) {
    // The element count behaves as the high bound plus one, never below zero: bounds 1 to 3 give
    // 4, and bounds -5 to -3 give 0. Values that are not arrays count 0, and a null inside an
    // array still counts as an element.
    struct Caso {
        const char* nombre;
        Variant valor;
        bool vacioONulo;
        int elementos;
    } casos[] = {
        {"vacio", Variant(), true, 0},
        {"nulo", Variant::null(), true, 0},
        {"cero", Variant(0), false, 0},
        {"texto vacio", Variant(""), false, 0},
        {"tres", Variant::arrayOf({1, "b", Variant::null()}), false, 3},
        {"sin elementos", Variant::createArray(0, -1), false, 0},
        {"desde 1", Variant::createArray(1, 3), false, 4}, // counted as if starting at 0
        {"bajo cero", Variant::createArray(-5, -3), false, 0},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(EsVacioONulo(c.valor), c.vacioONulo) << c.nombre;
        EXPECT_EQ(CantidadElementos(c.valor), c.elementos) << c.nombre;
        EXPECT_EQ(EsArregloConDatos(c.valor), c.elementos > 0) << c.nombre;
    }
}

// Both the text and the list entries are trimmed, tabs included, and must match whole, so
// "COD_EMP" is not found. "AñO" matches "año" because A and O fold, while "AÑO" does not, because
// Ñ is outside A to Z.
TEST(TextoEnLista, TrimsAndIgnoresTheCaseOfAToZOnly) {
    const QStringList lista{"NRO_CONT", "  cod_empl \t", QStringLiteral("año")};
    EXPECT_TRUE(TextoEnLista("COD_EMPL", lista));
    EXPECT_TRUE(TextoEnLista(" nro_cont ", lista));
    EXPECT_FALSE(TextoEnLista("COD_EMP", lista));
    EXPECT_FALSE(TextoEnLista(QStringLiteral("AÑO"), lista));
    EXPECT_TRUE(TextoEnLista(QStringLiteral("AñO"), lista));
    EXPECT_FALSE(TextoEnLista("COD_EMPL", {}));
}

// The path is handled as folder, separator and name, so a bare "x.txt" or an empty path gains a
// leading backslash. Two backslashes at the very start are kept for network shares; later pairs
// become one, so a run of three leaves two. Paths with forward slashes alone come back unchanged.
TEST(NormalizarRuta, Table) {
    struct Caso {
        const char* ruta;
        const char* esperado;
    } casos[] = {
        {R"(C:\a\\b\c.txt)", R"(C:\a\b\c.txt)"},
        {R"(C:\a\\\b\c.txt)", R"(C:\a\\b\c.txt)"}, // pairs collapse without overlap
        {R"(C:\a\\\\b\c.txt)", R"(C:\a\\b\c.txt)"},
        {R"(\\srv\share\x.txt)", R"(\\srv\share\x.txt)"},
        {R"(\\srv\\share\\x.txt)", R"(\\srv\share\x.txt)"},
        {R"(x.txt)", R"(\x.txt)"},
        {R"()", R"(\)"},
        {R"(C:x.txt)", R"(C:\x.txt)"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(  C:\a\ b.txt)", R"(C:\a\ b.txt)"}, // the folder part is trimmed, the name is not
        {R"(/home/u/.local/share\\CorvaneSoft\f.log)", R"(/home/u/.local/share\CorvaneSoft\f.log)"},
        {R"(/tmp/dir/f.txt)", R"(/tmp/dir/f.txt)"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(NormalizarRuta(c.ruta), c.esperado) << c.ruta;
}

class CarpetasProducto : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in order of declaration, and datos and
    // both variables are built from its path.
    cztest::ScratchDir scratch;
    // Just a path at this point; the folder does not exist until a call with creation enabled
    // makes it, which several tests check.
    QString datos = scratch.path() + "/datos";
    EnvVar xdg{"XDG_DATA_HOME", datos};
    EnvVar unidadC{"VELORA_DRIVE_C", scratch.path() + "/c"};
};

TEST_F(CarpetasProducto, SpecialFolderIsLocalAppDataAndUnknownOnesAreEmpty) {
    // 0x1C and 28 are the same folder number. The flag decides whether the folder is created, so
    // datos is missing after the first call and present after the second.
    EXPECT_EQ(CarpetaEspecial(0x1C, false), datos);
    EXPECT_FALSE(QFileInfo::exists(datos));
    EXPECT_EQ(CarpetaEspecial(28, true), datos);
    EXPECT_TRUE(QFileInfo(datos).isDir());

    // Asked for without creation, so "config" must not appear in the folder listing at the end of
    // the test.
    EnvVar config("XDG_CONFIG_HOME", scratch.file("config"));
    EXPECT_EQ(CarpetaEspecial(CSIDL_APPDATA, false), scratch.file("config"));
    EXPECT_EQ(CarpetaEspecial(CSIDL_PROFILE, false), QDir::homePath());

    EXPECT_EQ(CarpetaEspecial(9999, true), "");
    // The subfolder must not be returned alone when the base is unknown, or the caller would get a
    // path without its root.
    EXPECT_EQ(RutaCarpetaEspecial(9999, R"(\x\)", true), "");
    EXPECT_EQ(RutaCarpetaEspecial(0x1C, "", false), datos);
    // Nothing was created for the unknown folder, not even under drive C.
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"datos"});
}

TEST_F(CarpetasProducto, ProductFoldersUnderLocalAppData) {
    // The returned text joins the product part with backslashes, whereas the checks on disk spell
    // the same folder with forward slashes.
    EXPECT_EQ(RutaDatosProducto(R"(\Wrk\)", false), datos + R"(\CorvaneSoft\Velora\Wrk\)");
    EXPECT_FALSE(QFileInfo::exists(datos + "/CorvaneSoft"));

    EXPECT_EQ(RutaDatosProducto(R"(\Tmp\)", true), datos + R"(\CorvaneSoft\Velora\Tmp\)");
    EXPECT_TRUE(QFileInfo(datos + "/CorvaneSoft/Velora/Tmp").isDir());
    EXPECT_EQ(RutaDatosProducto("", true), datos + R"(\CorvaneSoft\Velora\)");

    // Only the folder part is created, not the file name.
    EXPECT_EQ(RutaDatosLocales(R"(\a\\b\f.txt)", true), datos + R"(\a\b\f.txt)");
    EXPECT_TRUE(QFileInfo(datos + "/a/b").isDir());
    EXPECT_FALSE(QFileInfo::exists(datos + "/a/b/f.txt"));
}

// With a file in the place of the base folder, creation cannot succeed. The path comes back as
// usual without an exception, so a returned path does not prove that the folder exists.
TEST_F(CarpetasProducto, FolderCreationFailureStillGivesThePath) {
    QFile bloqueo(datos);
    ASSERT_TRUE(bloqueo.open(QIODevice::WriteOnly)); // a file where the folder should be
    bloqueo.close();
    EXPECT_EQ(RutaDatosProducto(R"(\Wrk\)", true), datos + R"(\CorvaneSoft\Velora\Wrk\)");
    EXPECT_TRUE(QFileInfo(datos).isFile());
}

// A CR LF pair, a lone LF and a lone CR each end a line and are written as CR LF. The final break
// adds no empty line, and a text without one, such as "otro", still gets it. A bare file name goes
// to the Tmp folder of the product.
TEST_F(CarpetasProducto, GuardarTextoArchivoWritesUtf8BomAndCrLfLines) {
    const QString ruta =
        GuardarTextoArchivo(QStringLiteral("uno\r\ndos\ntres\rcañón\n"), "reporte.txt", false);
    EXPECT_EQ(ruta, datos + R"(\CorvaneSoft\Velora\Tmp\reporte.txt)");
    EXPECT_EQ(leerBytes(datos + "/CorvaneSoft/Velora/Tmp/reporte.txt"),
              QByteArray("\xEF\xBB\xBFuno\r\ndos\r\ntres\r\nca\xC3\xB1\xC3\xB3n\r\n"));

    // Writing again replaces the file.
    GuardarTextoArchivo("otro", "reporte.txt", false);
    EXPECT_EQ(leerBytes(datos + "/CorvaneSoft/Velora/Tmp/reporte.txt"), QByteArray("\xEF\xBB\xBFotro\r\n"));
}

// A name that begins with a backslash is placed under the product folder itself, here in Wrk, and
// not in Tmp.
TEST_F(CarpetasProducto, GuardarTextoArchivoPlacesNamesInTheProductFolder) {
    const QString ruta = GuardarTextoArchivo("linea", R"(\Wrk\PROG.log)", true);
    const QString nativo = datos + "/CorvaneSoft/Velora/Wrk/PROG.log";
    // Checked first because canonicalFilePath() is empty for a missing file, and two empty paths
    // would compare as equal.
    ASSERT_TRUE(QFileInfo::exists(nativo));
    EXPECT_EQ(QFileInfo(rtl::NativePath(ruta)).canonicalFilePath(), QFileInfo(nativo).canonicalFilePath());
    EXPECT_EQ(leerBytes(nativo), QByteArray("\xEF\xBB\xBFlinea\r\n"));
}

// The drive letter leads to the "c" folder of the scratch directory. The doubled backslash is
// collapsed in the returned path, and both missing folders are created before writing.
TEST_F(CarpetasProducto, GuardarTextoArchivoKeepsAFullPathAndCreatesItsFolders) {
    const QString ruta = GuardarTextoArchivo("x", R"(C:\salida\\sub\f.txt)", false);
    EXPECT_EQ(ruta, R"(C:\salida\sub\f.txt)");
    EXPECT_EQ(leerBytes(scratch.path() + "/c/salida/sub/f.txt"), QByteArray("\xEF\xBB\xBFx\r\n"));
    EXPECT_FALSE(QFileInfo::exists(datos)); // the product folder is not involved
}

// Unlike the path functions, writing must raise when the folder cannot be made. The first case has
// a file where a parent folder is needed; the second names an existing folder as the target.
TEST_F(CarpetasProducto, GuardarTextoArchivoReportsAFolderItCannotCreate) {
    QFile bloqueo(scratch.file("bloqueo"));
    ASSERT_TRUE(bloqueo.open(QIODevice::WriteOnly));
    bloqueo.close();
    EXPECT_THROW(GuardarTextoArchivo("x", scratch.file("bloqueo/sub/f.txt"), false), rtl::EInOutError);
    ASSERT_TRUE(QDir().mkpath(scratch.file("carpeta")));
    EXPECT_THROW(GuardarTextoArchivo("x", scratch.file("carpeta"), false), rtl::EInOutError)
        << "a folder as file";
}

namespace {

// Lines the recorder wrote so far, waiting up to two seconds for `esperadas` of them.
QStringList lineasGrabadas(const QString& registro, int esperadas) {
    QElapsedTimer reloj;
    reloj.start();
    QStringList lineas;
    // Polls because the script may write after AbrirArchivo has returned. The file is read at
    // least once, and on timeout the lines found so far are returned for the caller's assertion to
    // judge.
    do {
        QFile f(registro);
        // The log does not exist until the script first runs, so a failed open just means no lines
        // yet.
        if (f.open(QIODevice::ReadOnly))
            lineas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lineas.size() >= esperadas)
            break;
        QThread::msleep(20);
    } while (reloj.elapsed() < 2000);
    return lineas;
}

} // namespace

TEST_F(CarpetasProducto, AbrirArchivoOpensExistingFilesOnly) {
    const QString registro = scratch.file("abiertos.log");
    const QString grabador = scratch.file("grabador.sh");
    {
        QFile f(grabador);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Stands in for the opening program: it appends its first argument to the log as one line,
        // so successive calls add up.
        f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + registro.toUtf8() + "'\n");
        f.close();
        // Without the execute permission the script could not be started as a command.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EnvVar abrir("VELORA_OPEN_COMMAND", grabador);
    ASSERT_TRUE(QDir().mkpath(scratch.path() + "/c/docs"));
    QFile doc(scratch.path() + "/c/docs/a.txt");
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();

    // Missing files must be ignored with either flag value; a line logged for one of them would
    // not resolve to the path of a.txt below.
    AbrirArchivo(R"(C:\docs\falta.txt)", false);
    AbrirArchivo(R"(C:\docs\falta.txt)", true);
    AbrirArchivo(R"(C:\docs\a.txt)", false);
    // Waits for the first line before opening again, so each of the two successful calls is seen
    // to add one.
    ASSERT_EQ(lineasGrabadas(registro, 1).size(), 1);
    AbrirArchivo(R"(C:\docs\a.txt)", true);
    const QStringList lineas = lineasGrabadas(registro, 2);
    ASSERT_EQ(lineas.size(), 2);
    for (const QString& l : lineas)
        EXPECT_EQ(QFileInfo(l).canonicalFilePath(), QFileInfo(doc).canonicalFilePath());
}
