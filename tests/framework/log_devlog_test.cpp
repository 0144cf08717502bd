// The developer log: stamped lines, indentation, separators, attached blocks, value printers, the log
// file and its debug request, and opening the file.
#include "framework/log/uTcvDevLog.h"
#include "log_support.h"

#include "platform/data/params.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "util/uTcvHelpers.System.h"

#include <QFile>
#include <gtest/gtest.h>

using logtest::LogTest;
using rtl::Variant;

namespace {

// The list includes the header when the log has one, so tests interested only in the lines after
// it compare from mid(1).
QStringList Lineas(const TcvDevLog& log) {
    return log.Lineas().items();
}

// Gives an empty string for an empty log, because last() must not be called on an empty list. A
// test that expected a line then fails on the comparison instead of crashing.
QString Ultima(const TcvDevLog& log) {
    return log.Lineas().items().isEmpty() ? QString() : log.Lineas().items().last();
}

} // namespace

// The header carries the full date and each line only the time. Without a defined environment both
// lose the tag, and the text follows the bracket with no space: "[14:07:09]Hola".
TEST_F(LogTest, FirstLineWritesHeaderAndStampPerEnvironment) {
    struct Caso {
        TTipoEntorno entorno;
        const char* cabecera;
        const char* linea;
    } casos[] = {
        {teCliente, "[CLI] 2024-03-05 14:07:09", "[CLI 14:07:09] Hola"},
        {teServidor, "[SRV] 2024-03-05 14:07:09", "[SRV 14:07:09] Hola"},
        {teNoDefinido, "2024-03-05 14:07:09", "[14:07:09]Hola"},
    };
    // Each environment gets a new log, since the header is written together with the first line
    // and the environment must be set before that.
    for (const Caso& c : casos) {
        TcvDevLog l(nullptr);
        l.setEntorno(c.entorno);
        l.setDebugMode(true);
        l.Add(QStringLiteral("Hola"));
        EXPECT_EQ(Lineas(l), (QStringList{c.cabecera, c.linea})) << c.entorno;
        // After Clear the next line starts a fresh header.
        l.Clear(false).Add(QStringLiteral("Hola"));
        EXPECT_EQ(Lineas(l), (QStringList{c.cabecera, c.linea})) << c.entorno;
    }
    TcvDevLog l(nullptr);
    l.setEntorno(teCliente);
    l.setDebugMode(true);
    l.Entra(QStringLiteral("Procesar"));
    // The client stamp "[CLI 14:07:09] " is 15 characters long, counting the space after the
    // bracket, so the text of the line starts at position 15.
    EXPECT_EQ(Ultima(l).left(15), QStringLiteral("[CLI 14:07:09] "));
    EXPECT_EQ(Ultima(l).mid(15), QStringLiteral("Entra a: [Procesar]"));
    // GetLog ends every line with CR LF, the last one included.
    EXPECT_EQ(l.GetLog(),
              QStringLiteral("[CLI] 2024-03-05 14:07:09\r\n[CLI 14:07:09] Entra a: [Procesar]\r\n"));
}

TEST_F(LogTest, EveryStampReadsTheClock) {
    log.setDebugMode(true);
    log.Add(QStringLiteral("uno"));
    // The clock moves between two lines of the same log. A stamp remembered from the first line
    // would still show 14:07:09 on the second.
    rtl::SetFixedNowForTests(rtl::EncodeDateTime(2024, 3, 5, 23, 59, 58, 0));
    log.Add(QStringLiteral("dos"));
    EXPECT_EQ(Ultima(log), QStringLiteral("[23:59:58]dos"));
}

TEST_F(LogTest, IndentationDepthAndCharacter) {
    log.setEntorno(teCliente);
    log.setDebugMode(true);
    // Each level indents by two characters: depth 2 gives four spaces after the one that closes
    // the client stamp, five in total.
    log.SubirProfundidad(2).Add(QStringLiteral("Hola"));
    EXPECT_EQ(Ultima(log), QStringLiteral("[CLI 14:07:09]     Hola"));
    EXPECT_EQ(log.getCarcaterProfundidad(), QStringLiteral("    "));
    // Changing the character keeps the depth, so the same four positions are now filled with dots.
    // The getter checked above returns the whole indentation, not a single character.
    log.SetCaracterProfundidad(QLatin1Char('.')).Add(QStringLiteral("Hola"));
    EXPECT_EQ(Ultima(log), QStringLiteral("[CLI 14:07:09] ....Hola"));

    // Depth stops at zero whichever way it is lowered: 2 - 5 here, a direct -3, and 1 + (-4)
    // through SubirProfundidad below. Unbalanced calls therefore cannot leave a negative depth
    // behind.
    log.BajarProfundidad(5);
    EXPECT_EQ(log.Profundidad(), 0);
    EXPECT_EQ(log.getCarcaterProfundidad(), QString());
    log.SetProfundidad(-3);
    EXPECT_EQ(log.Profundidad(), 0);
    log.SetProfundidad(1).SubirProfundidad(-4);
    EXPECT_EQ(log.Profundidad(), 0);
}

TEST_F(LogTest, EntraAndSaleTexts) {
    log.setDebugMode(true);
    // The two calls treat an empty name differently: Entra prints empty brackets, while Sale puts
    // a placeholder text in them.
    log.Entra(QString());
    EXPECT_EQ(Ultima(log), QStringLiteral("[14:07:09]Entra a: []"));
    log.Sale(QString());
    EXPECT_EQ(Ultima(log), QStringLiteral("[14:07:09]Sale de: [<Módulo no Especificado>]"));
    log.Sale(QStringLiteral("Calcular"));
    EXPECT_EQ(Ultima(log), QStringLiteral("[14:07:09]Sale de: [Calcular]"));
}

TEST_F(LogTest, ValueForms) {
    log.setDebugMode(true);
    // A double is grouped in thousands and keeps at most two decimals, without trailing zeros.
    // 0.125 is exact in binary and must give 0.13, so a half rounds away from zero; rounding to
    // even would give 0.12. Integers are not grouped: 1234 stays 1234.
    struct Caso {
        Variant valor;
        const char* texto;
    } casos[] = {
        {Variant(1234.5), "Total = 1,234.5"},
        {Variant(1234567.0), "Total = 1,234,567"},
        {Variant(0.125), "Total = 0.13"},
        {Variant(-0.5), "Total = -0.5"},
        {Variant(1234), "Total = 1234"},
        {Variant(std::int64_t{9876543210}), "Total = 9876543210"},
        {Variant::null(), "Total = "},
        {Variant(QStringLiteral("abc")), "Total = abc"},
        // Only a double takes the pattern; other float types convert in general form.
        {Variant::fromSingle(1234.5f), "Total = 1234.5"},
    };
    // One log serves all the cases, so only the first Add also writes a header; the last line is
    // the one that holds the value just added.
    for (const Caso& c : casos) {
        log.Add(QStringLiteral("Total"), c.valor);
        EXPECT_EQ(Ultima(log), QStringLiteral("[14:07:09]") + QString::fromUtf8(c.texto));
    }
    {
        // The separators are read when the value is formatted. This scope swaps them for the block
        // only, and the line written here must keep "1.234,5" after it ends.
        rtl::ScopedFormatSettings colombia(rtl::FormatSettings::colombia());
        log.Add(QStringLiteral("Total"), Variant(1234.5));
        EXPECT_EQ(Ultima(log), QStringLiteral("[14:07:09]Total = 1.234,5"));
        EXPECT_EQ(TcvDevLog::FmtValor(1234.5), QStringLiteral("1.234,5"));
    }
    // The near form appends the value as plain text.
    log.AddNear(QStringLiteral(" y"), Variant(2.5));
    // The older part of the line keeps its Colombian separators, while the value appended after
    // the scope uses a decimal point again.
    EXPECT_EQ(Ultima(log), QStringLiteral("[14:07:09]Total = 1.234,5 y = 2.5"));
    // A value with no text form reaches the caller.
    EXPECT_THROW(log.Add(QStringLiteral("x"), Variant::arrayOf({1, 2})), rtl::EVariantError);
}

TEST_F(LogTest, AddNearExtendsTheLastLineOrStartsOne) {
    log.setEntorno(teCliente);
    log.SetProfundidad(1);
    // Nothing to extend and tracing off: nothing.
    log.AddNear(QStringLiteral("x"));
    EXPECT_FALSE(log.HayLog());
    log.setDebugMode(true);
    log.AddNear(QStringLiteral("x"));
    // The first line carries the indentation twice: once from AddNear, once from Add.
    EXPECT_EQ(Ultima(log), QStringLiteral("[CLI 14:07:09]     x"));
    // Turning tracing off stops new lines, but AddNear still extends an existing one. The addition
    // brings neither stamp nor indentation, and the log stays at two lines: the header and this
    // one.
    log.setDebugMode(false);
    log.AddNear(QStringLiteral("yz"));
    EXPECT_EQ(Ultima(log), QStringLiteral("[CLI 14:07:09]     xyz"));
    EXPECT_EQ(Lineas(log).size(), 2);
}

TEST_F(LogTest, LevelFilteredForms) {
    log.setDebugMode(true);
    // A message passes when its level is not above the one set here: 1 and 2 are kept, 3 and 9 are
    // dropped.
    log.SetNivel(2);
    log.AddLvl(QStringLiteral("n1"), 1).AddLvl(QStringLiteral("n2"), 2).AddLvl(QStringLiteral("n3"), 3);
    log.AddLvl(QStringLiteral("v2"), 2, Variant(5)).AddLvl(QStringLiteral("v3"), 3, Variant(6));
    // The dropped "v3" never became the last line, so the near forms extend "v2 = 5", giving "v2 =
    // 5+" and then "v2 = 5+ w = 7".
    log.AddNearLvl(QStringLiteral("+"), 2).AddNearLvl(QStringLiteral("-"), 3);
    log.AddNearLvl(QStringLiteral(" w"), 1, Variant(7)).AddNearLvl(QStringLiteral(" no"), 9, Variant(8));
    EXPECT_EQ(Lineas(log).mid(1), (QStringList{"[14:07:09]n1", "[14:07:09]n2", "[14:07:09]v2 = 5+ w = 7"}));
}

TEST_F(LogTest, DebugModeOffChangesNothing) {
    data::TParams params;
    // The list holds a parameter with a value, so PrintParams would have something to print if it
    // ignored the mode.
    params.CreateParam(data::ftInteger, QStringLiteral("A")).SetValue(1);
    log.Add(QStringLiteral("a"));
    log.Add(QStringLiteral("a"), Variant(1.5));
    log.Entra(QStringLiteral("m")).Sale(QStringLiteral("m"));
    log.AddBreak(2).AddBreak(QStringLiteral("-"), 0, true).AddBreak(QString(), 3, false);
    log.AttachLog(QStringLiteral("bloque"));
    log.AttachOleArrayToLog(QStringLiteral("arr"), Variant::arrayOf({1, 2}));
    log.PrintOleVariant(Variant::arrayOf({1}), QStringLiteral("t"));
    log.PrintParams(&params);
    // A file name is set even with tracing off, so the last check looks at a real path that
    // GuardarLog was asked to write.
    log.setRutaArchivo(QStringLiteral("P1"));
    log.GuardarLog(QStringLiteral("P1"));
    EXPECT_FALSE(log.HayLog());
    EXPECT_EQ(log.GetLog(), QString());
    EXPECT_FALSE(rtl::FileExists(log.Archivo()));
}

TEST_F(LogTest, AddBreakVariants) {
    // With veces at 0 the bar is as long as the last line's text, without stamp or indentation,
    // and starts under it: at depth 1 that is 15 + 2 spaces and four signs for "Hola". Any other
    // count repeats the separator that many times from the left margin, a negative one giving an
    // empty line. The "counted" case shows that arriba adds no upper bar when a count is given.
    struct Caso {
        const char* nombre;
        int profundidad;
        QString separador;
        int veces;
        bool arriba;
        QStringList esperado; // after the header
    } casos[] = {
        {"under", 0, "-", 0, false, {"[CLI 14:07:09] Hola", QString(15, ' ') + "----"}},
        {"around",
         0,
         "-",
         0,
         true,
         {QString(15, ' ') + "----", "[CLI 14:07:09] Hola", QString(15, ' ') + "----"}},
        {"indented", 1, "=", 0, false, {"[CLI 14:07:09]   Hola", QString(17, ' ') + "===="}},
        {"counted", 0, "-", 3, true, {"[CLI 14:07:09] Hola", "---"}},
        {"wide separator", 0, "<>", 2, false, {"[CLI 14:07:09] Hola", "<><>"}},
        {"empty separator", 0, "", 3, false, {"[CLI 14:07:09] Hola", ""}},
        {"negative count", 0, "-", -2, false, {"[CLI 14:07:09] Hola", ""}},
    };
    for (const Caso& c : casos) {
        TcvDevLog l(nullptr);
        l.setEntorno(teCliente);
        l.setDebugMode(true);
        l.SetProfundidad(c.profundidad).Add(QStringLiteral("Hola"));
        l.AddBreak(c.separador, c.veces, c.arriba);
        EXPECT_EQ(Lineas(l).mid(1), c.esperado) << c.nombre;
    }
    // On an empty log the bar is one separator, without header.
    log.setDebugMode(true);
    log.AddBreak(QStringLiteral("*"), 0, true);
    EXPECT_EQ(Lineas(log), QStringList{"*"});
    // A last line without a stamp gives a bar as long as the line.
    log.AddNear(QStringLiteral("abcde")).AddBreak(QStringLiteral("*"), 0, false);
    // The near text joined the bar itself, making "*abcde". With no stamp to leave out, its six
    // characters give six stars from the left margin.
    EXPECT_EQ(Lineas(log), (QStringList{"*abcde", "******"}));
    // The form that takes just a number adds that many empty lines.
    log.AddBreak(2);
    EXPECT_EQ(Lineas(log), (QStringList{"*abcde", "******", "", ""}));
}

TEST_F(LogTest, AttachLogAddsAnUnstampedBlock) {
    log.setEntorno(teCliente);
    log.setDebugMode(true);
    // An empty block adds nothing, not even the header.
    log.AttachLog(QString());
    EXPECT_FALSE(log.HayLog());
    // On an empty log the block comes without header. Only its first line is indented, and an
    // empty line closes it.
    log.SetProfundidad(1).AttachLog(QStringLiteral("a\nb"));
    EXPECT_EQ(Lineas(log), (QStringList{"  a", "b", ""}));

    // Clear keeps the depth, so "Hola" is still indented by one level. As the log now has lines,
    // the block is also preceded by an empty line.
    log.Clear(false).Add(QStringLiteral("Hola"));
    log.AttachLog(QStringLiteral("uno\r\ndos"));
    EXPECT_EQ(Lineas(log),
              (QStringList{"[CLI] 2024-03-05 14:07:09", "[CLI 14:07:09]   Hola", "", "  uno", "dos", ""}));
}

TEST_F(LogTest, ArrayAndVariantPrinters) {
    log.setDebugMode(true);
    log.SetProfundidad(1);
    // Elements sit three spaces further in than the title, not a full level of two, so five spaces
    // follow the stamp at depth 1. The double inside the array prints as 1234.5, without the
    // grouping that Add applies.
    log.AttachOleArrayToLog(QStringLiteral("Arr"), Variant::arrayOf({125, 1234.5, Variant::null()}));
    EXPECT_EQ(Lineas(log).mid(1), (QStringList{"[14:07:09]  Arr", "[14:07:09]     0 = 125",
                                               "[14:07:09]     1 = 1234.5", "[14:07:09]     2 = "}));
    log.Clear(false);
    log.AttachOleArrayToLog(QStringLiteral("Val"), Variant(1234.5));
    // A null or empty variant leaves no trace in this form, not even its name.
    log.AttachOleArrayToLog(QStringLiteral("Nada"), Variant::null());
    log.AttachOleArrayToLog(QStringLiteral("Nada"), Variant());
    EXPECT_EQ(Lineas(log).mid(1), QStringList{"[14:07:09]  Val = 1234.5"});

    log.Clear(false);
    log.PrintOleVariant(Variant::arrayOf({QStringLiteral("a"), 2}), QStringLiteral("Titulo"));
    // A single value is printed like an array of one element, under index 0. A null, next, prints
    // its title and nothing below it.
    log.PrintOleVariant(Variant(7), QStringLiteral("Uno"));
    log.PrintOleVariant(Variant::null(), QStringLiteral("Nulo"));
    EXPECT_EQ(Lineas(log).mid(1),
              (QStringList{"[14:07:09]  Titulo", "[14:07:09]    0 = a", "[14:07:09]    1 = 2",
                           "[14:07:09]  Uno", "[14:07:09]    0 = 7", "[14:07:09]  Nulo"}));

    // An array not starting at 0: the printer swallows the bad index and keeps its lines, the
    // attaching form lets it reach the caller.
    Variant desdeUno = Variant::createArray(1, 2);
    log.Clear(false);
    EXPECT_NO_THROW(log.PrintOleVariant(desdeUno, QStringLiteral("T")));
    // The title is written before the first element is read, so it survives the failed access to
    // index 0.
    EXPECT_EQ(Lineas(log).mid(1), QStringList{"[14:07:09]  T"});
    EXPECT_THROW(log.AttachOleArrayToLog(QStringLiteral("A"), desdeUno), rtl::EVariantError);
}

TEST_F(LogTest, PrintParamsOneLinePerParameter) {
    log.setDebugMode(true);
    // A null list is accepted and adds nothing, not even the header.
    log.PrintParams(nullptr);
    EXPECT_FALSE(log.HayLog());
    data::TParams params;
    params.CreateParam(data::ftInteger, QStringLiteral("PCOD_EMPR")).SetValue(12);
    params.CreateParam(data::ftString, QStringLiteral("PNOMBRE")).SetValue(QStringLiteral("Año"));
    params.CreateParam(data::ftDate, QStringLiteral("PFECHA"));
    // Parameters go one level below the title, with a space between name and value instead of " =
    // ". PFECHA has no value, so its line ends right after that space.
    log.SetProfundidad(1).PrintParams(&params);
    EXPECT_EQ(Lineas(log).mid(1), (QStringList{"[14:07:09]  TParams:", "[14:07:09]    PCOD_EMPR 12",
                                               "[14:07:09]    PNOMBRE Año", "[14:07:09]    PFECHA "}));
}

TEST_F(LogTest, FileNameAndOneShotDebugRequest) {
    const QString trabajo = Datos(QStringLiteral("CorvaneSoft/Velora/Wrk/"));
    // The program code is kept with its blanks, but the file name is built from the trimmed text.
    log.setRutaArchivo(QStringLiteral(" P1 "));
    EXPECT_EQ(log.CodPrograma(), QStringLiteral(" P1 "));
    EXPECT_TRUE(log.Archivo().endsWith(QStringLiteral("P1.log")));
    EXPECT_EQ(rtl::NativePath(log.Archivo()), trabajo + QStringLiteral("P1.log"));
    // The request file is created in this folder further down, and opening a file does not create
    // missing folders.
    ASSERT_TRUE(rtl::DirectoryExists(trabajo));

    log.CheckDebugRequest();
    EXPECT_FALSE(log.DebugMode());

    // The request shares the log's folder and base name; only the extension differs.
    const QString solicitud = trabajo + QStringLiteral("P1.bgr");
    // The temporary object creates an empty file and closes it at once. The request has no
    // content: its existence is enough.
    QFile(solicitud).open(QIODevice::WriteOnly);
    // Without a file name the request is not looked for.
    TcvDevLog sinRuta(nullptr);
    sinRuta.CheckDebugRequest();
    EXPECT_FALSE(sinRuta.DebugMode());
    EXPECT_TRUE(QFile::exists(solicitud));

    log.CheckDebugRequest();
    EXPECT_TRUE(log.DebugMode());
    EXPECT_FALSE(QFile::exists(solicitud)); // consumed
    // Tracing is switched off by hand so that the next check can show that a consumed request does
    // not switch it on again.
    log.setDebugMode(false);
    log.CheckDebugRequest();
    EXPECT_FALSE(log.DebugMode());
}

TEST_F(LogTest, GuardarLogReplacesTheFileWithTheWholeLog) {
    log.setEntorno(teCliente);
    log.setDebugMode(true);
    log.GuardarLog(QStringLiteral("P1")); // empty log: nothing
    // Saving an empty log does not take over the file name either.
    EXPECT_TRUE(log.Archivo().isEmpty());

    log.Add(QStringLiteral("Año"));
    log.GuardarLog(QStringLiteral(" P1 "));
    const QString ruta = Datos(QStringLiteral("CorvaneSoft/Velora/Wrk/P1.log"));
    ASSERT_TRUE(QFile::exists(ruta));
    // This second log writes nothing; it only supplies the path that the untrimmed name must lead
    // to.
    TcvDevLog nombrado(nullptr);
    EXPECT_EQ(log.Archivo(), nombrado.setRutaArchivo(QStringLiteral("P1")).Archivo());
    // The file is UTF-8 with a byte order mark, so the ñ takes two bytes.
    EXPECT_EQ(Leer(ruta),
              QByteArray("\xEF\xBB\xBF") + "[CLI] 2024-03-05 14:07:09\r\n[CLI 14:07:09] A\xC3\xB1o\r\n");

    // The second save goes to Archivo and holds the complete log once.
    log.Add(QStringLiteral("dos"));
    log.GuardarLog(QString());
    EXPECT_EQ(Leer(ruta),
              QByteArray("\xEF\xBB\xBF") +
                  "[CLI] 2024-03-05 14:07:09\r\n[CLI 14:07:09] A\xC3\xB1o\r\n[CLI 14:07:09] dos\r\n");

    // A bare file name goes to the product's temporary folder.
    TcvDevLog otro(nullptr);
    otro.setDebugMode(true);
    // The name is given without a folder, and through setArchivo, which unlike setRutaArchivo does
    // not place it in the work folder.
    otro.Add(QStringLiteral("x")).setArchivo(QStringLiteral("suelto.log"));
    otro.GuardarLog(QString());
    EXPECT_TRUE(QFile::exists(Datos(QStringLiteral("CorvaneSoft/Velora/Tmp/suelto.log"))));
}

TEST_F(LogTest, ShowLogOpensAnExistingFileOnlyInDebugMode) {
    log.setDebugMode(true);
    log.ShowLog(); // no file name
    log.setRutaArchivo(QStringLiteral("P1"));
    log.ShowLog(); // no file yet
    log.setDebugMode(false);
    log.Add(QStringLiteral("x"));
    // Created directly, since with tracing off the log would not write it. From here the debug
    // mode is the only condition missing.
    QFile(rtl::NativePath(log.Archivo())).open(QIODevice::WriteOnly);
    log.ShowLog(); // tracing off
    // Covers the three calls above at once: half a second passes without any file being opened.
    EXPECT_EQ(recorder.wait(500), std::nullopt);

    log.setDebugMode(true);
    // The log still has no lines, as the Add above ran with tracing off, so opening depends on the
    // file and the mode, not on the content.
    log.ShowLog();
    EXPECT_EQ(recorder.wait(), QStringList{Datos(QStringLiteral("CorvaneSoft/Velora/Wrk/P1.log"))});
}

TEST_F(LogTest, DeveloperMenuLogic) {
    bool marcado = false;
    // The click flips the caller's menu mark together with the debug mode, so the two stay in
    // step.
    log.MnuDebugClick(marcado);
    EXPECT_TRUE(marcado);
    EXPECT_TRUE(log.DebugMode());
    log.MnuDebugClick(marcado);
    EXPECT_FALSE(marcado);
    EXPECT_FALSE(log.DebugMode());

    // No file anywhere: the user is told.
    try {
        log.MnuLogFileClick();
        ADD_FAILURE() << "sin excepción";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No se ha definido nombre de archivo o no existe archivo en la "
                                              "ruta especificada"));
    }
    // Archivo names no existing file, but the program's file exists in the work folder.
    log.setCodPrograma(QStringLiteral(" P2 "));
    log.setArchivo(scratch.file(QStringLiteral("no-existe.log")));
    const QString ruta = RutaDatosProducto(QStringLiteral("\\Wrk\\"), true) + QStringLiteral("P2.log");
    QFile(rtl::NativePath(ruta)).open(QIODevice::WriteOnly);
    // Unlike ShowLog, the menu opens the file with tracing off, the state the second click above
    // left.
    log.MnuLogFileClick();
    EXPECT_EQ(recorder.wait(), QStringList{Datos(QStringLiteral("CorvaneSoft/Velora/Wrk/P2.log"))});

    // Forgets the first opening, so that the wait below cannot be satisfied by P2.log.
    recorder.reset();
    const QString propio = scratch.file(QStringLiteral("propio.log"));
    QFile(propio).open(QIODevice::WriteOnly);
    // Both files exist now, and the one named by Archivo must win over the program's file in the
    // work folder.
    log.setArchivo(propio);
    log.MnuLogFileClick();
    EXPECT_EQ(recorder.wait(), QStringList{propio});
}
