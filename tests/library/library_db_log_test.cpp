// TDtmGnLibre error log: message cleaning, the in-memory list, the direct GN_DLOGE channel (one row per
// writer), the cached channel (batches of 50, pending rows written on release), the program code check,
// the statement texts per driver and the error text file.
#include "library/UGnLibre.h"
#include "tests/library/library_db_support.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using rtl::Variant;

namespace {

// Reads the TXT_ERRO column of the in-memory list from its first row, so the result follows the
// order of logging. It moves the cursor and leaves it at the end.
QStringList LineasCli(TDtmGnLibre& lib) {
    QStringList lineas;
    data::TClientDataSet& cds = *lib.CdsRptErrores;
    for (cds.First(); !cds.Eof(); cds.Next())
        lineas << cds.FieldByName(QStringLiteral("TXT_ERRO"))->AsString();
    return lineas;
}

} // namespace

// ---- In-memory channel ----

TEST(LogGnLibreCli, DatabaseWrappersAreRemovedInOrderIgnoringCase) {
    // One message as it is logged, and the text expected in the list once the wrappers are gone.
    struct Caso {
        const char* mensaje;
        const char* esperado;
    };
    // The removals run one after another over the whole text, so their order shows in the result.
    // The fourth case loses two wrappers in one message, and brackets that are not a known wrapper
    // stay, as in "[otro]".
    const Caso casos[] = {
        {"[Microsoft][SQL Server Native Client 11.0][SQL Server]Violación de clave", "Violación de clave"},
        {"La tabla DBO.GN_DLOGE no existe", "La tabla GN_DLOGE no existe"},
        {"  [phys][odbc][FIREDAC]  mensaje  ", "mensaje"},
        {"[SQL Server Native Client 10.0]a[SQL Server Native Client 12.0]b", "ab"},
        // [ODBC] goes before [Microsoft], so removing it completes a [Microsoft] to remove...
        {"[Mi[ODBC]crosoft]x", "x"},
        // ... while [Firedac] goes after "dbo.", so the "dbo." it completes stays.
        {"db[Firedac]o.x", "dbo.x"},
        {"texto [otro] sin cambio", "texto [otro] sin cambio"},
    };
    // Each case is logged as one row of the same list, so row i must answer casos[i].
    TDtmGnLibre lib(nullptr);
    lib.InicLog();
    for (const Caso& c : casos)
        lib.GrabarLogQ2Cli(QString::fromUtf8(c.mensaje));
    const QStringList lineas = LineasCli(lib);
    // A fatal check, because the loop below indexes lineas by the position of the case and would
    // run past a shorter list.
    ASSERT_EQ(lineas.size(), static_cast<int>(std::size(casos)));
    for (std::size_t i = 0; i < std::size(casos); ++i)
        EXPECT_EQ(lineas[static_cast<int>(i)], QString::fromUtf8(casos[i].esperado)) << casos[i].mensaje;
}

// The code goes between bold tags, followed by two spaces and the trimmed message. The cut at 1024
// counts the finished line, not the message alone.
TEST(LogGnLibreCli, LineFormatsCodeTextAndTheCutAt1024) {
    TDtmGnLibre lib(nullptr);
    lib.InicLog();
    EXPECT_FALSE(lib.gBoIndErro);
    lib.GrabarLogCli(Variant(15), QStringLiteral("   falta el contrato  "));
    EXPECT_TRUE(lib.gBoIndErro);
    // A numeric code is rounded to a whole number, so 2.6 is shown as 3. A text code, as in the
    // next call, is shown as it comes.
    lib.GrabarLogCli(Variant(2.6), QStringLiteral("redondeado"));
    lib.GrabarLogCli(Variant("E-01"), QStringLiteral("texto"));
    // A null code is no error: the tags are still written, with nothing between them.
    lib.GrabarLogCli(Variant::null(), QStringLiteral("nulo"));
    lib.GrabarLogQ2Cli(QString(1500, QLatin1Char('x')));
    // The prefix "<b>1</b>  " takes 10 characters, so 1014 of the 1500 letters survive the cut.
    lib.GrabarLogCli(Variant(1), QString(1500, QLatin1Char('y')));

    const QStringList lineas = LineasCli(lib);
    ASSERT_EQ(lineas.size(), 6);
    EXPECT_EQ(lineas[0], QStringLiteral("<b>15</b>  falta el contrato"));
    EXPECT_EQ(lineas[1], QStringLiteral("<b>3</b>  redondeado"));
    EXPECT_EQ(lineas[2], QStringLiteral("<b>E-01</b>  texto"));
    EXPECT_EQ(lineas[3], QStringLiteral("<b></b>  nulo"));
    EXPECT_EQ(lineas[4], QString(1024, QLatin1Char('x')));
    EXPECT_EQ(lineas[5], (QStringLiteral("<b>1</b>  ") + QString(1500, QLatin1Char('y'))).left(1024));

    // Starting again without arguments lowers the error flag and empties the list, so nothing of
    // the earlier run carries over.
    lib.InicLog();
    EXPECT_FALSE(lib.gBoIndErro);
    EXPECT_TRUE(lib.CdsRptErrores->IsEmpty());
}

TEST(LogGnLibreCli, ProgramCodeOfAnExecutableDropsEveryExeInAnyCase) {
    // Backslash and slash both end the folder part, whatever the platform. The case of the name
    // itself is kept.
    EXPECT_EQ(TDtmGnLibre::CodigoPrograma(QStringLiteral("C:\\Velora\\Bin\\PROCESO.EXE")),
              QStringLiteral("PROCESO"));
    // Two endings in a row are both removed, so "proceso.exe.Exe" gives "proceso" and not
    // "proceso.exe".
    EXPECT_EQ(TDtmGnLibre::CodigoPrograma(QStringLiteral("/opt/velora/proceso.exe.Exe")),
              QStringLiteral("proceso"));
    EXPECT_EQ(TDtmGnLibre::CodigoPrograma(QStringLiteral("/usr/bin/vnmtprot")), QStringLiteral("vnmtprot"));
}

// ---- Statement texts per driver ----

TEST(LogGnLibreSentencias, AppendStatementPerDriverNameAsReported) {
    // SQL Server joins text with + and gets a cast of the column first; the other drivers get ||
    // and CHR. Both put a carriage return and line feed between the old text and the new.
    const QString mssql =
        QStringLiteral(" TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO ");
    const QString otros = QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO ");
    const QStringList upd = TDtmGnLibre::SentenciaUpdGnDloge(QStringLiteral("MSSQL"));
    // The statement comes as a list of lines. The size is checked first because the lines are then
    // read by position: 1 is the append and 6 the last condition, which ties the update to one
    // thread.
    ASSERT_EQ(upd.size(), 7);
    EXPECT_EQ(upd[0], QStringLiteral(" UPDATE GN_DLOGE SET "));
    EXPECT_EQ(upd[1], mssql);
    EXPECT_EQ(upd[6], QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD "));
    EXPECT_EQ(TDtmGnLibre::SentenciaUpdGnDloge(QStringLiteral("ORA"))[1], otros);
    EXPECT_EQ(TDtmGnLibre::SentenciaUpdGnDloge(QStringLiteral("PG"))[1], otros);
    // InicLog compares the name exactly as the connection reports it.
    EXPECT_EQ(TDtmGnLibre::SentenciaUpdGnDloge(QStringLiteral("mssql"))[1], otros);
}

TEST(LogGnLibreSentencias, InsertNamesRmtErroOnlyOnOracle) {
    // Oracle gets 12 lines where the others get 10: one more for the RMT_ERRO column at position 4
    // and one more for its parameter at position 10.
    const QStringList ora = TDtmGnLibre::SentenciaInsGnDloge(QStringLiteral("ORA"));
    ASSERT_EQ(ora.size(), 12);
    EXPECT_EQ(ora[4], QStringLiteral(", RMT_ERRO "));
    EXPECT_EQ(ora[5], QStringLiteral(") "));
    EXPECT_EQ(ora[6], QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, "));
    EXPECT_EQ(ora[10], QStringLiteral(", :PIN_RMT_ERRO "));
    EXPECT_EQ(ora[11], QStringLiteral(") "));
    // Lower-case "ora" belongs here on purpose: the driver name is matched with its case, so it
    // gets the general form without RMT_ERRO.
    for (const char* driver : {"MSSQL", "SQLITE", "PG", "ora"}) {
        const QStringList otro = TDtmGnLibre::SentenciaInsGnDloge(QString::fromLatin1(driver));
        ASSERT_EQ(otro.size(), 10) << driver;
        EXPECT_FALSE(otro.join(QString()).contains(QLatin1String("RMT_ERRO"))) << driver;
        EXPECT_EQ(otro[3], QStringLiteral("                       RMT_THRD, TXT_ERRO  ")) << driver;
    }
}

// ---- Direct and cached channels on a real database ----

class LogGnLibreBD : public ::testing::TestWithParam<QString> {
protected:
    // Runs before each test of the suite. The skip leaves SetUp at once and the test body does not
    // run, so the tests can rely on an available database that has the program registered.
    void SetUp() override {
        base = std::make_unique<libdb::BaseDePrueba>(GetParam());
        if (!base->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
        base->AgregarPrograma(QStringLiteral("VZetlina"));
    }

    // Starts the log with a fixed identity in which the thread number varies. The program is
    // passed as "vzetlina" while the master holds "VZetlina", so each start also exercises the
    // lookup that ignores case.
    void Iniciar(TDtmGnLibre& lib, std::int32_t hilo, bool cache = false) {
        const rtl::TDateTime fecha = rtl::EncodeDateTime(2024, 3, 5, 10, 30, 0, 0);
        if (cache)
            lib.InicLogCache(QStringLiteral("vzetlina"), 2, 500, &base->conexion(), QStringLiteral("admin"),
                             fecha, QString(), hilo);
        else
            lib.InicLog(QStringLiteral("vzetlina"), 2, 500, &base->conexion(), QStringLiteral("admin"), fecha,
                        QString(), hilo);
    }

    // Counts what has reached the table. Rows still in the cache are not included, which is how
    // the tests tell when a batch was written.
    int Filas() { return base->Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")).toInt(); }

    // Lives in the fixture, so it outlasts the TDtmGnLibre objects local to a test. Their release
    // can still write pending rows over this connection.
    std::unique_ptr<libdb::BaseDePrueba> base;
};

TEST_P(LogGnLibreBD, OneRowPerWriterWithEveryFurtherMessageAppended) {
    // One object serves as two writers: the second start changes the thread from 7 to 8, and the
    // next message opens a new row instead of being appended to the first.
    TDtmGnLibre lib(nullptr);
    Iniciar(lib, 7);
    EXPECT_EQ(lib.gStCodProg, QStringLiteral("VZetlina")); // the form stored in the master
    lib.GrabarLog(Variant(15), QStringLiteral("[SQL Server]primero"));
    lib.GrabarLogQ2(QStringLiteral("segundo"));
    EXPECT_TRUE(lib.gBoIndErro);
    Iniciar(lib, 8);
    EXPECT_FALSE(lib.gBoIndErro);
    lib.GrabarLogQ2(QStringLiteral("otro hilo"));

    // Sorted by thread, so filas[0] is the row of thread 7 and filas[1] that of thread 8.
    const auto filas = base->Filas(QStringLiteral(
        "SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, TXT_ERRO, ACT_ESTA, ACT_USUA, FEC_PROC "
        "FROM GN_DLOGE ORDER BY RMT_THRD"));
    ASSERT_EQ(filas.size(), 2u);
    EXPECT_EQ(filas[0][0].toInt(), 2);
    EXPECT_EQ(filas[0][1].toInt(), 500);
    EXPECT_EQ(filas[0][2].toString().trimmed(), QStringLiteral("admin"));
    EXPECT_EQ(filas[0][3].toString().trimmed(), QStringLiteral("VZetlina"));
    EXPECT_EQ(filas[0][4].toInt(), 7);
    // The first message loses its wrapper and gains the code prefix when the row is inserted; the
    // second is appended after a line break and has no prefix, as GrabarLogQ2 takes no code.
    EXPECT_EQ(filas[0][5].toString(), QStringLiteral("<b>15</b>  primero\r\nsegundo"));
    EXPECT_EQ(filas[0][6].toString(), QStringLiteral("A"));
    EXPECT_EQ(filas[0][7].toString(), QStringLiteral("admin"));
    EXPECT_TRUE(filas[0][8].toString().startsWith(QLatin1String("2024-03-05")))
        << filas[0][8].toString().toStdString();
    EXPECT_EQ(filas[1][4].toInt(), 8);
    EXPECT_EQ(filas[1][5].toString(), QStringLiteral("otro hilo"));
}

TEST_P(LogGnLibreBD, NewRowsAreCutAt1024AndAppendedTextIsNot) {
    TDtmGnLibre lib(nullptr);
    Iniciar(lib, 1);
    lib.GrabarLog(Variant("C"), QString(2000, QLatin1Char('a')));
    lib.GrabarLog(Variant("D"), QString(1500, QLatin1Char('b')));
    const QString texto = base->Valor(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE")).toString();
    // The first line keeps 10 characters of prefix and 1014 letters. The second adds a line break,
    // its own 10 and all 1500 letters, so the stored text reaches 1024 + 1512 = 2536 characters.
    const QString primera = (QStringLiteral("<b>C</b>  ") + QString(2000, QLatin1Char('a'))).left(1024);
    EXPECT_EQ(texto, primera + QStringLiteral("\r\n<b>D</b>  ") + QString(1500, QLatin1Char('b')));
}

TEST_P(LogGnLibreBD, UnknownProgramCodeIsRefusedAfterTheListIsEmptied) {
    TDtmGnLibre lib(nullptr);
    lib.InicLog();
    // Leaves a row in the list, so that finding it empty after the failed start proves the start
    // had cleared it before refusing the program.
    lib.GrabarLogQ2Cli(QStringLiteral("anterior"));
    try {
        lib.InicLog(QStringLiteral("NOEXISTE"), 2, 500, &base->conexion(), QStringLiteral("admin"), 0,
                    QString(), 1);
        FAIL() << "InicLog aceptó un programa desconocido";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Error al iniciar Log de Errores: El código de programa no ha sido "
                                 "encontrado en el maestro de programas."));
    }
    // State after the refusal: the list is empty and the lookup query is closed, but that query
    // already points at the caller's connection.
    EXPECT_TRUE(lib.CdsRptErrores->IsEmpty());
    EXPECT_FALSE(lib.QryGnProgr->Active());
    EXPECT_EQ(lib.QryGnProgr->Connection(), &base->conexion());
}

TEST_P(LogGnLibreBD, CacheWritesAllRowsOnTheFiftiethAndPendingRowsOnRelease) {
    {
        // The inner block matters: the destructor of lib is what writes the rows that are still
        // pending.
        TDtmGnLibre lib(nullptr);
        Iniciar(lib, 3, true);
        for (int i = 1; i <= 49; ++i)
            lib.GrabarLog(Variant(i), QStringLiteral("mensaje %1").arg(i));
        EXPECT_EQ(Filas(), 0);
        lib.GrabarLog(Variant(50), QStringLiteral("mensaje 50"));
        EXPECT_EQ(Filas(), 50);
        // After the batch of 50 the cache counts from zero again, so these two rows wait. The
        // count stays at 50 here and becomes 52 once lib is released.
        lib.GrabarLogQ2(QStringLiteral("pendiente 1"));
        lib.GrabarLogQ2(QString(1500, QLatin1Char('z'))); // a cached row is never cut by GrabarLogQ2
        EXPECT_EQ(Filas(), 50);
    }
    EXPECT_EQ(Filas(), 52);
    {
        // A new start writes what the previous one left in the cache.
        TDtmGnLibre lib(nullptr);
        Iniciar(lib, 4, true);
        lib.GrabarLogQ2(QStringLiteral("antes de reiniciar"));
        // The second start finds one pending row and writes it, 52 + 1 = 53, and leaves the cache
        // with no changes.
        Iniciar(lib, 4, true);
        EXPECT_EQ(Filas(), 53);
        EXPECT_EQ(lib.QryInsGnDlogeCache->ChangeCount(), 0);
        lib.GrabarLogQ2(QStringLiteral("después"));
    }
    EXPECT_EQ(Filas(), 54);
    // Removes the two rows of thread 4, so the checks below deal with the 52 rows of thread 3
    // alone.
    base->Ejecutar(QStringLiteral("DELETE FROM GN_DLOGE WHERE RMT_THRD = 4"));
    // Every message is a row of its own, numbered by the database.
    EXPECT_EQ(base->Valor(QStringLiteral("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE")).toInt(), 52);
    EXPECT_EQ(
        base->Valor(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE TXT_ERRO LIKE '%>17<%'")).toString(),
        QStringLiteral("<b>17</b>  mensaje 17"));
    EXPECT_EQ(
        base->Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_THRD = 3 AND RMT_LOGP = 500 "
                                   "AND COD_EMPR = 2"))
            .toInt(),
        52);
    EXPECT_EQ(base->Valor(QStringLiteral("SELECT MAX(LENGTH(TXT_ERRO)) FROM GN_DLOGE")).toInt(), 1500);
}

TEST_P(LogGnLibreBD, CachedRowsThatFailStayPendingWithoutAnError) {
    TDtmGnLibre lib(nullptr);
    Iniciar(lib, 3, true);
    lib.GrabarLogQ2(QStringLiteral("uno"));
    // Spoils the row that is waiting in the cache: with ACT_USUA null the database will not accept
    // the insert.
    lib.QryInsGnDlogeCache->Edit();
    lib.QryInsGnDlogeCache->FieldByName(QStringLiteral("ACT_USUA"))->Clear(); // required: refused
    lib.QryInsGnDlogeCache->Post();
    // The failure is not raised to the caller. It shows in the unchanged table and in the row that
    // still counts as a change.
    EXPECT_NO_THROW(lib.AplicarLogCache());
    EXPECT_EQ(Filas(), 0);
    EXPECT_EQ(lib.QryInsGnDlogeCache->ChangeCount(), 1);
    // A pending row can still be edited, so mending it and applying again is enough to store it,
    // and it is stored once.
    lib.QryInsGnDlogeCache->Edit();
    lib.QryInsGnDlogeCache->FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(QStringLiteral("admin"));
    lib.QryInsGnDlogeCache->Post();
    lib.AplicarLogCache();
    EXPECT_EQ(Filas(), 1);
}

// Runs each test of the suite once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Bases, LogGnLibreBD,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("pg")),
                         libdb::NombreBase());

TEST(LogGnLibreBDSqlite, EmptyProgramNameLooksUpTheExecutablesName) {
    libdb::BaseDePrueba base(QStringLiteral("sqlite"));
    TDtmGnLibre lib(nullptr);
    // The program master has no entry for this test yet, so the start must fail. The same
    // connection is used again below once the name is registered.
    EXPECT_THROW(
        lib.InicLog(QStringLiteral("  "), 1, 9, &base.conexion(), QStringLiteral("u"), 0, QString(), 1),
        rtl::Exception);
    const QString ejecutable = TDtmGnLibre::CodigoPrograma(QCoreApplication::applicationFilePath());
    // Registered in upper case, so gStCodProg shows that the stored form is taken and not the name
    // of the file.
    base.AgregarPrograma(ejecutable.toUpper());
    lib.InicLog(QString(), 1, 9, &base.conexion(), QStringLiteral("u"), 0, QString(), 1);
    EXPECT_EQ(lib.gStCodProg, ejecutable.toUpper());
    // The statements follow the connection's driver.
    EXPECT_EQ(lib.QryUpdGnDloge->SQL.items(), TDtmGnLibre::SentenciaUpdGnDloge(QStringLiteral("SQLITE")));
    EXPECT_EQ(lib.QryGnDlogeIns->SQL.items(), TDtmGnLibre::SentenciaInsGnDloge(QStringLiteral("SQLITE")));
}

TEST(LogGnLibreBDSqlite, DatabaseErrorsOfTheDirectChannelArePrefixed) {
    libdb::BaseDePrueba base(QStringLiteral("sqlite"));
    base.AgregarPrograma(QStringLiteral("VZetlina"));
    TDtmGnLibre lib(nullptr);
    lib.InicLog(QStringLiteral("VZetlina"), 1, 9, &base.conexion(), QStringLiteral("u"), 0, QString(), 1);
    // Dropped after the start, so InicLog succeeds and the failure comes from the write itself.
    base.Ejecutar(QStringLiteral("DROP TABLE GN_DLOGE"));
    try {
        lib.GrabarLog(Variant(1), QStringLiteral("x"));
        FAIL() << "GrabarLog no falló sin la tabla";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QLatin1String("Error GrabarLog: "))) << e.what();
    }
    // The flag goes up even though no row could be stored, so a caller still learns that there was
    // an error to log.
    EXPECT_TRUE(lib.gBoIndErro);
}

// ---- Error text file and end time ----

TEST(LogGnLibreArchivo, TitleLinesNeedTheErrorFileOpen) {
    cztest::ScratchDir carpeta;
    // The folder "sub" is not created here; opening the error file has to do it.
    const QString archivo = carpeta.file(QStringLiteral("sub/errores.txt"));
    TDtmGnLibre lib(nullptr);
    EXPECT_THROW(lib.GrabarTitulo(QStringLiteral("antes")), rtl::EInOutError);
    lib.AbrirArchivoErrores(archivo);
    lib.GrabarTitulo(QStringLiteral("Titulo uno"));
    lib.GrabarTitulo(QStringLiteral("dos"));
    lib.CerrarArchivoErrores();
    EXPECT_THROW(lib.GrabarTitulo(QStringLiteral("después")), rtl::EInOutError);
    lib.AbrirArchivoErrores(archivo); // appends
    lib.GrabarTitulo(QStringLiteral("tres"));
    lib.CerrarArchivoErrores();
    // A title line ends with a space and a line break of two characters. The third line follows
    // the first two, so reopening kept them.
    EXPECT_EQ(rtl::ReadTextFile(archivo), QStringLiteral("Titulo uno \r\ndos \r\ntres \r\n"));

    // Starts at zero so that the comparison below fails unless CerrarLog stores a time in it.
    rtl::TDateTime fin = 0;
    const rtl::TDateTime antes = rtl::Now();
    lib.CerrarLog(0, fin);
    EXPECT_GE(fin, antes);
}
