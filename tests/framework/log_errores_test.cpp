// The error and warning list: entries and their summaries, type queries, the XML packet between two
// lists, and the listing file opened in the text editor.
#include "framework/log/uTcvDevLog.h"
#include "log_support.h"

#include "platform/data/clientdataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

using logtest::LogTest;

namespace {

// Beyond Latin-1: a Greek letter, a CJK ideograph, the euro sign, a character outside the BMP.
const QString kTextoRaro = QString::fromUtf8("Año acción Ω 日本 € \xF0\x9F\x98\x80");

// Fixture for tests on the log's own list. The summaries of entries recorded through log carry the
// CLI tag because the constructor sets the client environment; the separate TcvDevLog objects
// built inside tests start without it.
class ErroresTest : public LogTest {
protected:
    ErroresTest() { log.setEntorno(teCliente); }
    TcvLogErrores& lista() { return *log.LogErrores(); }
    data::TClientDataSet& cds() { return *log.LogErrores()->CdsErrores(); }
    // Walks the dataset from First to Eof and so leaves the cursor at the end: anything that
    // depends on the current record has to be checked before this call. Rows come back in list
    // order.
    QStringList Columna(const char* campo) {
        QStringList valores;
        for (cds().First(); !cds().Eof(); cds().Next())
            valores << cds().FieldByName(QString::fromLatin1(campo))->AsString();
        return valores;
    }
};

} // namespace

TEST_F(ErroresTest, EntrySummariesWithAndWithoutDate) {
    // Each case pairs the arguments with both summaries. An empty key, module or parameter text
    // drops out together with its brackets or its PARAMS label, and teNoDefinido leaves no
    // environment tag. The fixed time 14:07:09 reads 2:07:09 PM because the fixture sets English
    // formats.
    struct Caso {
        TTipoEntorno entorno;
        bool aviso;
        QString mensaje, clave, parametros, modulo;
        const char* sinFecha;
        const char* conFecha;
    } casos[] = {
        {teCliente, false, "Falta el salario", "1020", "COD_BASA=12", "Calcular",
         "ERROR: [Calcular] (1020) Falta el salario PARAMS = COD_BASA=12",
         "[3/5/2024 2:07:09 PM] [CLI] ERROR: [Calcular] (1020) Falta el salario PARAMS = COD_BASA=12"},
        {teServidor, true, "Sin datos", "", "", "", "WARNING: Sin datos",
         "[3/5/2024 2:07:09 PM] [SRV] WARNING: Sin datos"},
        {teNoDefinido, false, "m", "k", "", "", "ERROR: (k) m", "[3/5/2024 2:07:09 PM] ERROR: (k) m"},
    };
    for (const Caso& c : casos) {
        // A new log for each case, so the current entry and the last line can only come from this
        // case.
        TcvDevLog l(nullptr);
        l.setEntorno(c.entorno);
        // Must be on before the entry is added: with tracing off Lineas stays empty, and last()
        // below would have no element to return.
        l.setDebugMode(true);
        if (c.aviso)
            l.AddWarning(c.mensaje, c.clave, c.parametros, c.modulo);
        else
            l.AddError(c.mensaje, c.clave, c.parametros, c.modulo);
        EXPECT_EQ(l.LogErrores()->TextoEntrada(false), QString::fromUtf8(c.sinFecha));
        EXPECT_EQ(l.LogErrores()->TextoEntrada(true), QString::fromUtf8(c.conFecha));
        // The summary without date goes into the log.
        EXPECT_TRUE(l.Lineas().items().last().endsWith(QString::fromUtf8(c.sinFecha)));
    }
    // No entry to describe: the result is empty text, without even a date or a type label.
    EXPECT_EQ(lista().TextoEntrada(true), QString());
    // With tracing off the entry is kept, the log stays empty.
    log.AddError(QStringLiteral("m"), QString(), QString(), QString());
    EXPECT_TRUE(log.HayErrores());
    EXPECT_FALSE(log.HayLog());
}

TEST_F(ErroresTest, StoredFieldsAreWideAndCutToTheirWidth) {
    // Each long text goes over its limit: the message is cut from over 5000 to 4000, the key from
    // 300 to 250, the module from 4001 to 4000. The cut removes the unusual characters at the end
    // of the message, so the short parameter text is the one that shows they are stored intact.
    log.AddError(QString(5000, QLatin1Char('m')) + kTextoRaro, QString(300, QLatin1Char('k')), kTextoRaro,
                 QString(4001, QLatin1Char('d')));
    EXPECT_EQ(cds().FieldByName(QStringLiteral("Mensaje"))->AsString().size(), 4000);
    EXPECT_EQ(cds().FieldByName(QStringLiteral("Clave"))->AsString().size(), 250);
    EXPECT_EQ(cds().FieldByName(QStringLiteral("Modulo"))->AsString().size(), 4000);
    EXPECT_EQ(cds().FieldByName(QStringLiteral("Parametros"))->AsString(), kTextoRaro);
    EXPECT_EQ(cds().FieldByName(QStringLiteral("Entorno"))->AsString(), QStringLiteral("CLI"));
    EXPECT_DOUBLE_EQ(cds().FieldByName(QStringLiteral("Fecha"))->AsDateTime(), logtest::Momento());
    const QStringList nombres{"Fecha", "Tipo", "Clave", "Mensaje", "Parametros", "Entorno", "Modulo"};
    // Has to stop the test on a mismatch, since the loop below indexes nombres by field number and
    // an extra field would read past its end.
    ASSERT_EQ(cds().FieldCount(), nombres.size());
    for (int i = 0; i < cds().FieldCount(); ++i)
        EXPECT_EQ(cds().Fields()[i]->FieldName, nombres[i]);
    // Field 1 is Tipo, counting from 0 in the order listed above.
    EXPECT_EQ(cds().Fields()[1]->DataType(), data::ftWideString);
    EXPECT_EQ(cds().Fields()[1]->Size, 25);
}

TEST_F(ErroresTest, TypeQueriesLeaveEveryEntryVisible) {
    EXPECT_FALSE(log.HayErrorOAviso());
    EXPECT_FALSE(log.HayErrores());
    EXPECT_FALSE(log.HayWarnings());
    log.AddWarning(QStringLiteral("a"), QString(), QString(), QString());
    log.AddWarning(QStringLiteral("b"), QString(), QString(), QString());
    EXPECT_TRUE(log.HayErrorOAviso());
    EXPECT_TRUE(log.HayWarnings());
    // With two warnings and no error this query finds nothing; a filter left on by it would hide
    // both rows, which the next two checks would notice.
    EXPECT_FALSE(log.HayErrores());
    EXPECT_FALSE(cds().Filtered());
    EXPECT_EQ(cds().RecordCount(), 2);
    log.AddError(QStringLiteral("c"), QString(), QString(), QString());
    EXPECT_TRUE(log.HayErrores());
    EXPECT_EQ(cds().RecordCount(), 3);
    EXPECT_EQ(Columna("Tipo"), (QStringList{"WARNING", "WARNING", "ERROR"}));
}

TEST_F(ErroresTest, PacketRoundTripBetweenTwoLists) {
    // An empty list gives an empty string instead of a packet without rows, and AppendErrors takes
    // that same string as nothing to add.
    EXPECT_EQ(log.GetXMLErrors(), QString());
    log.AppendErrors(QString());
    EXPECT_FALSE(log.HayErrorOAviso());

    TcvDevLog servidor(nullptr);
    servidor.setEntorno(teServidor);
    servidor.AddError(kTextoRaro, QStringLiteral("1"), QStringLiteral("P=1"), QStringLiteral("Mód"));
    servidor.AddWarning(QStringLiteral("segundo"), QString(), QString(), QString());
    // The line break inside the message must survive the XML, where a careless reader could turn
    // CR LF into a single LF.
    servidor.AddError(QStringLiteral("tercero\r\nlínea 2"), QString(), QString(), QString());
    const QString paquete = servidor.GetXMLErrors();
    EXPECT_TRUE(paquete.contains(QStringLiteral("string.uni")));

    // Into an empty list: exactly the packet's rows.
    TcvDevLog vacio(nullptr);
    vacio.AppendErrors(paquete);
    ASSERT_EQ(vacio.LogErrores()->CdsErrores()->RecordCount(), 3);
    // TextoEntrada describes the current record, so the cursor is put on the first row explicitly.
    vacio.LogErrores()->CdsErrores()->First();
    // The receiving log has no environment of its own, yet the text says SRV: the tag travels in
    // the row, as do the date and the module.
    EXPECT_EQ(vacio.LogErrores()->TextoEntrada(true),
              QStringLiteral("[3/5/2024 2:07:09 PM] [SRV] ERROR: [Mód] (1) ") + kTextoRaro +
                  QStringLiteral(" PARAMS = P=1"));

    // Into a list holding two: five, the local ones first, every character intact.
    log.AddError(QStringLiteral("local 1"), QString(), QString(), QString());
    log.AddWarning(QStringLiteral("local 2"), QString(), QString(), QString());
    log.AppendErrors(paquete);
    // Appending leaves the cursor on the first row. This is checked before Columna, which moves
    // it.
    EXPECT_EQ(cds().RecNo(), 1);
    EXPECT_EQ(Columna("Mensaje"),
              (QStringList{"local 1", "local 2", kTextoRaro, "segundo", "tercero\r\nlínea 2"}));
    EXPECT_EQ(Columna("Entorno"), (QStringList{"CLI", "CLI", "SRV", "SRV", "SRV"}));
    // Index 2 is the first row from the packet, after the two local ones.
    EXPECT_EQ(Columna("Modulo")[2], QStringLiteral("Mód"));
    EXPECT_TRUE(log.HayWarnings());

    // And back again: the grown list travels whole.
    TcvDevLog tercero(nullptr);
    // The packet is taken from the merged list, so it must hold the 2 local rows as well as the 3
    // received: 5 in all.
    tercero.AppendErrors(log.GetXMLErrors());
    EXPECT_EQ(tercero.LogErrores()->CdsErrores()->RecordCount(), 5);
}

TEST_F(ErroresTest, NullAndUnreadablePackets) {
    // The word null stands for a packet without rows, whatever its letter case; this test tries
    // null, NuLL and NULL.
    log.AppendErrors(QStringLiteral("null"));
    EXPECT_TRUE(cds().Active());
    EXPECT_FALSE(log.HayErrorOAviso());

    // On an empty list an unreadable packet raises nothing and leaves an open, empty table. The
    // entry added next proves that it can still record.
    log.AppendErrors(QStringLiteral("<DATAPACKET roto"));
    EXPECT_TRUE(cds().Active());
    EXPECT_FALSE(log.HayErrorOAviso());
    log.AddError(QStringLiteral("sigue"), QString(), QString(), QString());
    EXPECT_EQ(cds().RecordCount(), 1);

    // A list with rows: NULL adds nothing; a bad packet is reported and the rows stay.
    log.AppendErrors(QStringLiteral("NuLL"));
    EXPECT_EQ(cds().RecordCount(), 1);
    EXPECT_THROW(log.AppendErrors(QStringLiteral("<DATAPACKET roto")), rtl::EDatabaseError);
    EXPECT_EQ(Columna("Mensaje"), QStringList{"sigue"});

    // A closed table is re-created by NULL and by ClearErrors.
    cds().Close();
    log.AppendErrors(QStringLiteral("NULL"));
    EXPECT_TRUE(log.LogErrores()->CdsErrores()->Active());
    log.AddError(QStringLiteral("x"), QString(), QString(), QString());
    log.LogErrores()->CdsErrores()->Close();
    log.ClearErrors();
    EXPECT_TRUE(log.LogErrores()->CdsErrores()->Active());
    EXPECT_FALSE(log.HayErrorOAviso());
}

TEST_F(ErroresTest, ClearEmptiesLinesAndOptionallyErrors) {
    log.setDebugMode(true);
    // This one entry serves both halves: Clear(false) must keep it, and ClearLog must then remove
    // it along with the lines.
    log.AddError(QStringLiteral("e"), QString(), QString(), QString());
    log.Clear(false);
    EXPECT_FALSE(log.HayLog());
    EXPECT_TRUE(log.HayErrores());
    log.Add(QStringLiteral("x")).ClearLog();
    EXPECT_FALSE(log.HayLog());
    EXPECT_FALSE(log.HayErrorOAviso());
    EXPECT_TRUE(cds().Active());
}

TEST_F(ErroresTest, FailedRecordingIsCancelledAndLoggedPlainly) {
    // A foreign packet on the empty list replaces its layout: entries can no longer be recorded.
    data::TClientDataSet ajeno(nullptr);
    // The foreign layout has a single integer field, so none of the fields an entry needs exists
    // once this packet is loaded.
    ajeno.FieldDefs().Add(QStringLiteral("OTRO"), data::ftInteger);
    ajeno.CreateDataSet();
    ajeno.AppendRecord({1});
    log.AppendErrors(ajeno.XMLData());
    ASSERT_EQ(cds().RecordCount(), 1);

    log.setDebugMode(true);
    EXPECT_NO_THROW(
        log.AddError(QStringLiteral("m"), QStringLiteral("k"), QStringLiteral("p"), QStringLiteral("mod")));
    EXPECT_NO_THROW(log.AddWarning(QStringLiteral("w"), QString(), QString(), QStringLiteral("mod")));
    // Browse state shows that no half-made insert is left pending; the count of 1 is the foreign
    // row alone.
    EXPECT_EQ(cds().State(), data::dsBrowse);
    EXPECT_EQ(cds().RecordCount(), 1);
    // The first line is skipped and the two fallback lines compared. They keep type, key, message
    // and parameters, but not the module "mod" that both calls passed.
    EXPECT_EQ(log.Lineas().items().mid(1),
              (QStringList{"[CLI 14:07:09] ERROR: (k) m PARAMS = p", "[CLI 14:07:09] WARNING: w"}));
}

class ShowErroresTest : public ErroresTest {
protected:
    // One error and two warnings, so a listing has 1, 2 or 3 lines depending on the type asked
    // for. The base constructor has already set the client environment, hence CLI in the files.
    ShowErroresTest() {
        log.AddError(QStringLiteral("uno"), QStringLiteral("1"), QString(), QString());
        log.AddWarning(QStringLiteral("dos"), QString(), QString(), QStringLiteral("M"));
        log.AddWarning(QStringLiteral("tres"), QString(), QStringLiteral("X=1"), QString());
    }
    // Listings are decoded with the system encoding, not as fixed UTF-8.
    QString LeerSistema(const QString& ruta) {
        QStringDecoder sistema(QStringConverter::System);
        return sistema.decode(Leer(ruta));
    }
};

TEST_F(ShowErroresTest, TypeFilterWritesTheFileAndStartsTheEditor) {
    // Neither folder exists yet, so ShowErrors has to create both. The space in the name also
    // checks that the path reaches the editor as one argument.
    const QString archivo = scratch.file(QStringLiteral("nueva carpeta/sub/errores.txt"));
    // The type is matched without its surrounding blanks and regardless of letter case.
    log.ShowErrors(archivo, QStringLiteral("  warning "));
    EXPECT_EQ(LeerSistema(archivo),
              QStringLiteral("[3/5/2024 2:07:09 PM] [CLI] WARNING: [M] dos\r\n"
                             "[3/5/2024 2:07:09 PM] [CLI] WARNING: tres PARAMS = X=1\r\n"));
    // The editor runs as a separate process, so its arguments are polled for instead of read at
    // once.
    EXPECT_EQ(recorder.wait(), QStringList{archivo});
    EXPECT_FALSE(cds().Filtered());
    EXPECT_EQ(cds().RecordCount(), 3);

    // Without a type every entry is listed.
    recorder.reset();
    // The same path is written again: three lines afterwards, not five, mean that the old listing
    // was replaced. The recorder was reset first, or wait would return the earlier arguments.
    log.ShowErrors(archivo, QString());
    EXPECT_EQ(rtl::SplitLines(LeerSistema(archivo)).size(), 3);
    EXPECT_EQ(recorder.wait(), QStringList{archivo});
}

TEST_F(ShowErroresTest, NoMatchingEntryWritesNothingAndStartsNothing) {
    TcvDevLog avisos(nullptr);
    avisos.AddWarning(QStringLiteral("solo aviso"), QString(), QString(), QString());
    const QString archivo = scratch.file(QStringLiteral("nada.txt"));
    // Both calls share one path, so a single existence check covers a type without matches and a
    // list without entries.
    avisos.ShowErrors(archivo, QStringLiteral("error"));
    TcvDevLog vacio(nullptr);
    vacio.ShowErrors(archivo, QString());
    EXPECT_FALSE(QFile::exists(archivo));
    // Proving that nothing starts costs the whole time limit, hence half a second instead of the
    // default ten.
    EXPECT_EQ(recorder.wait(500), std::nullopt);
    EXPECT_FALSE(avisos.LogErrores()->CdsErrores()->Filtered());
    EXPECT_EQ(avisos.LogErrores()->CdsErrores()->RecordCount(), 1);
}

TEST_F(ShowErroresTest, DefaultNamesBesideTheLogOrInTheTemporaryFolder) {
    // The listing takes its folder and base name from the log file: P gives P.ERR beside it.
    log.setRutaArchivo(QStringLiteral("P"));
    log.ShowErrors(QString(), QStringLiteral("ERROR"));
    const QString junto = Datos(QStringLiteral("CorvaneSoft/Velora/Wrk/P.ERR"));
    EXPECT_EQ(LeerSistema(junto), QStringLiteral("[3/5/2024 2:07:09 PM] [CLI] ERROR: (1) uno\r\n"));
    EXPECT_EQ(recorder.wait(), QStringList{junto});

    recorder.reset();
    // With no log file name to borrow, the listing goes to the Tmp folder under a name stamped
    // with the fixed clock: 5 March 2024, 14:07:09 gives 20240305140709.
    log.setArchivo(QString());
    log.ShowErrors(QString(), QString());
    const QString temporal = Datos(QStringLiteral("CorvaneSoft/Velora/Tmp/ERRORS_20240305140709.ERR"));
    EXPECT_EQ(rtl::SplitLines(LeerSistema(temporal)).size(), 3);
    EXPECT_EQ(recorder.wait(), QStringList{temporal});
}

TEST_F(ShowErroresTest, WriteFailureReachesTheCallerWithTheFilterOff) {
    // A plain file where the folder should be.
    const QString bloqueo = scratch.file(QStringLiteral("bloqueo"));
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(bloqueo).open(QIODevice::WriteOnly);
    // A type is given so that filtering is involved when the write fails; without one, the
    // Filtered check below would prove little.
    EXPECT_THROW(log.ShowErrors(bloqueo + QStringLiteral("/x.ERR"), QStringLiteral("WARNING")),
                 rtl::EInOutError);
    EXPECT_FALSE(cds().Filtered());
    EXPECT_EQ(cds().RecordCount(), 3);
    // The editor must not be started for a listing that was never written.
    EXPECT_EQ(recorder.wait(300), std::nullopt);
}
