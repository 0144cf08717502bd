// The form's PDF run on the demo database through the server in process: files per contract, the
// progress tab, the outcome messages, errors, cancellation, unusable folders and file names.
#include "framework/process/uTcvProcesoLocal.h"
#include "library/UGnLibre.h"
#include "platform/report/pdfexport.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/files.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/UZetlina.h"
#include "tests/report/report_fixture.h"
#include "tests/support/demo_server.h"
#include "util/DLLUFORM.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Drives the form the way a user would: it picks a company, fills the query dialog, presses the
// run button and reads what the dialogs said. Tests that print first shrink the selection by
// deleting pre-liquidations, then run the query, then run the PDF batch, and that order matters
// because the query has to see the reduced table. The scripted dialogs answer the questions and
// log each one, and the log is cleared before each run so that its positions are predictable.
// Results are judged by the folder's files, the PDF text, the dialog log and the state of the
// form's controls. The last two tests check the naming functions and the progress tab without a
// run.
struct Clave {
    int empresa;
    double empleado;
    QString contrato;
    QString nombre;
};

class LotePdfTest : public ::testing::Test {
protected:
    // Fills the connection globals first, then creates the data module and then the form; TearDown
    // deletes them in the opposite order.
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        gStProtocolo = rig_->protocol();
        gStParSrv = rig_->server();
        gStParUsu = "demo";
        gStParPas = "demo";
        gStParEmp = "1";
        DtmZetlina = ui::Application().CreateForm<TDtmZetlina>();
        FrmZetlina = ui::Application().CreateForm<TFrmZetlina>();
        f_ = FrmZetlina;
        salida_ = home_.file("pdf");
        // The form's run does not create its target folder: a missing one ends in the error
        // outcome. It therefore has to exist beforehand.
        QDir().mkpath(salida_);
    }
    // The fixed clock is released first because it is global and would carry over into later
    // tests. The form is deleted before the data module. Captura and DtmZetlina are set to null
    // since those globals outlive the fixture, and deleting a null pointer does nothing.
    void TearDown() override {
        rtl::SetFixedNowForTests(0);
        delete FrmZetlina;
        delete Captura;
        Captura = nullptr;
        delete DtmZetlina;
        DtmZetlina = nullptr;
    }

    // The contracts with a pre-liquidation, by company and employee code.
    std::vector<Clave> contratos(const QString& where = QString()) {
        // The extra condition is appended after the joins, so it has to begin with AND and may use
        // the aliases P and E. The ordering keeps the contracts of one employee next to each
        // other.
        QSqlQuery q(rig_->target().open());
        EXPECT_TRUE(
            q.exec("SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, E.NOM_EMPL, E.APE_EMPL FROM NM_PRDEF P, "
                   "BI_EMPLE E WHERE P.COD_EMPR = E.COD_EMPR AND P.COD_EMPL = E.COD_EMPL " +
                   where + " ORDER BY P.COD_EMPR, P.COD_EMPL, P.NRO_CONT"));
        std::vector<Clave> out;
        while (q.next())
            out.push_back({q.value(0).toInt(), q.value(1).toDouble(), q.value(2).toString(),
                           q.value(3).toString().trimmed() + " " + q.value(4).toString().trimmed()});
        return out;
    }
    // Keeps only these pre-liquidations: the selection of the next query by example.
    void conservar(const std::vector<Clave>& keep) {
        // The list is read completely before the first deletion, so no open cursor walks the table
        // while rows are removed.
        for (const Clave& c : contratos()) {
            const bool kept = std::any_of(keep.begin(), keep.end(), [&](const Clave& k) {
                // Comparing the codes as doubles is exact here, since both sides were read from
                // the same column.
                return k.empresa == c.empresa && k.empleado == c.empleado && k.contrato == c.contrato;
            });
            if (!kept) {
                QSqlQuery d(rig_->target().open());
                d.prepare("DELETE FROM NM_PRDEF WHERE COD_EMPR = ? AND COD_EMPL = ? AND NRO_CONT = ?");
                d.addBindValue(c.empresa);
                d.addBindValue(c.empleado);
                d.addBindValue(c.contrato);
                EXPECT_TRUE(d.exec());
            }
        }
    }
    // The first three contracts of company 1 whose employee has only one.
    std::vector<Clave> tresDeEmpresa1() {
        std::vector<Clave> out;
        // Single-contract employees are wanted because their files are named by the employee code
        // alone, which the tests rely on.
        for (const Clave& c : contratos("AND P.COD_EMPR = 1 AND (SELECT COUNT(*) FROM NM_PRDEF X WHERE "
                                        "X.COD_EMPR = P.COD_EMPR AND X.COD_EMPL = P.COD_EMPL) = 1"))
            if (out.size() < 3)
                out.push_back(c);
        EXPECT_EQ(out.size(), 3u);
        return out;
    }
    void seleccionar(int empresa) {
        // The company is chosen in the selector, as a user does: the report prints only its employees.
        f_->cmbEmpresa->SeleccionarUsuario(f_->cmbEmpresa->IndexOfCodigo(QString::number(empresa)));
        // The prototype is set before the query button is pressed, because the query asks for one.
        f_->Dtm()->CdsParametros->FieldByName("COD_PBDE")->SetAsInteger(1);
        // The hook is installed before the click, since Click does not return until the dialog has
        // closed. The zero timer postpones the filling until the dialog processes events, when its
        // rows can be set and accepted.
        f_->VSDBQbe1->OnDialogo = [empresa](TVQbeDialogo& d) {
            QTimer::singleShot(0, [&d, empresa] {
                d.SetValor(d.RowOf("COD_EMPR"), QString::number(empresa));
                d.Aceptar();
            });
        };
        f_->VSDBQbe1->Click();
        // A fatal failure here leaves just this helper, not the calling test; several callers
        // check the record count afterwards.
        ASSERT_TRUE(f_->Dtm()->QryZetlina->Active());
    }
    // The run button with "PDF" into `carpeta`; the confirmation is answered Yes.
    void ejecutar(const QString& carpeta) {
        f_->rgpTipRepo->SetItemIndex(1);
        f_->edtRuta->SetText(carpeta);
        // Empties the log so that entry 0 is this run's confirmation, entry 1 its outcome and
        // entry 2, if present, the notice about the files.
        dialogs_.Clear();
        f_->BitBtnAceptaClick(f_->BitBtnAcepta);
    }
    QStringList archivos(const QString& carpeta) const {
        // Hidden and system files are listed too, so a leftover temporary or partial file would
        // show up in the comparison.
        return QDir(carpeta).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    static QString nombre(double empleado) { return TFrmZetlina::TextoCodigoEmpleado(empleado); }
    static QString texto(const QString& pdf) { return rpttest::Ejecutar("pdftotext", {pdf, "-"}); }
    // Texts of the message boxes and plain messages in order of appearance. The confirmation is of
    // another kind and is skipped, so element 0 is the run's outcome.
    std::vector<QString> cajas() const {
        std::vector<QString> out;
        for (const auto& c : dialogs_.Calls())
            if (c.kind == ui::ScriptedDialogs::kMessageBox || c.kind == ui::ScriptedDialogs::kShowMessage)
                out.push_back(c.text);
        return out;
    }
    // After any run: the employee tab again, the errors button off, the whole selection unfiltered.
    void vueltaAlInicio(int seleccion) {
        EXPECT_EQ(f_->PgeProceso->ActivePage(), f_->TbsRegistros);
        EXPECT_FALSE(f_->TbsProgreso->TabVisible());
        EXPECT_FALSE(f_->BitBtnErrores->Enabled());
        EXPECT_TRUE(f_->BitBtnAcepta->Enabled());
        // A filter left behind would still narrow the selection to part of its rows, so the flag,
        // the filter text and the record count are each checked.
        EXPECT_FALSE(f_->Dtm()->QryZetlina->Filtered());
        EXPECT_EQ(f_->Dtm()->QryZetlina->Filter(), "");
        EXPECT_EQ(f_->Dtm()->QryZetlina->RecordCount(), seleccion);
    }

    cztest::ScratchDir home_;
    // Has to be declared after home_, because its initializer calls home_.path().
    cztest::EnvGuard drive_{"VELORA_DRIVE_C", home_.path()};
    ui::ScriptedDialogs dialogs_;
    // Holds on to dialogs_, so it is declared after it and destroyed before it.
    ui::ScopedDialogs scoped_{dialogs_};
    std::unique_ptr<vztest::ServerRig> rig_;
    TFrmZetlina* f_ = nullptr;
    QString salida_;
};

// Serves both as the caption of the message boxes and as the beginning of each PDF's document
// title.
const QString kTitulo = QStringLiteral("Reporte Proyeccion Liquidacion Definitiva");

TEST_F(LotePdfTest, ThreeContractsGiveThreeFilesAndASecondRunReplacesThem) {
    const std::vector<Clave> tres = tresDeEmpresa1();
    conservar(tres);
    seleccionar(1);
    ASSERT_EQ(f_->Dtm()->QryZetlina->RecordCount(), 3);

    // The progress tab while the run works, seen at each contract.
    std::vector<QString> vistos;
    // Fires when the tab and the labels already show the contract being started, so the caption
    // reads "1 de 3" at position 1. The controls that could change the selection are disabled by
    // then.
    f_->OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF&, int pos, int total) {
        EXPECT_EQ(f_->PgeProceso->ActivePage(), f_->TbsProgreso);
        EXPECT_TRUE(f_->BitBtnErrores->Enabled());
        EXPECT_FALSE(f_->BitBtnAcepta->Enabled());
        EXPECT_FALSE(f_->VSDBQbe1->Enabled());
        EXPECT_FALSE(f_->DBGFrm->Enabled());
        EXPECT_EQ(total, 3);
        vistos.push_back(f_->LblItemActual->Caption());
        EXPECT_EQ(f_->LblItemActual->Caption(), QString("%1 de 3").arg(pos));
    };
    ejecutar(salida_);
    EXPECT_EQ(vistos.size(), 3u);
    // The counter keeps its last value after the run instead of being reset.
    EXPECT_EQ(f_->LblItemActual->Caption(), "3 de 3");

    QStringList esperados;
    for (const Clave& c : tres)
        esperados << nombre(c.empleado) + ".pdf";
    esperados.sort();
    EXPECT_EQ(archivos(salida_), esperados);
    for (const Clave& c : tres)
        EXPECT_TRUE(texto(salida_ + "/" + nombre(c.empleado) + ".pdf").contains(c.nombre))
            << c.nombre.toStdString();
    EXPECT_EQ(f_->ArchivosGenerados(), 3);
    // Two message boxes, the outcome and the notice about the files. The confirmation is logged as
    // a kMessageDlg and so does not add to this count.
    ASSERT_EQ(dialogs_.Count(ui::ScriptedDialogs::kMessageBox), 2);
    EXPECT_TRUE(dialogs_.Calls()[1].text.startsWith("Proceso terminado Exitosamente\rTiempo de Ejecución: "));
    EXPECT_EQ(dialogs_.Calls()[1].caption, kTitulo);
    EXPECT_EQ(dialogs_.Calls()[1].buttons, ui::MB_OK | ui::MB_ICONINFORMATION);
    EXPECT_EQ(dialogs_.Calls()[2].text, "Se ha generado el archivo en la ruta indicada.");
    EXPECT_EQ(dialogs_.Calls()[2].caption, kTitulo);
    vueltaAlInicio(3);

    // The second run into the same folder replaces the files without asking.
    const QString primero = salida_ + "/" + esperados[0];
    {
        // Replaces a real PDF with five bytes. A size above 1000 after the second run proves that
        // the file was written again.
        QFile f(primero);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("viejo");
    }
    ejecutar(salida_);
    EXPECT_EQ(archivos(salida_), esperados);
    EXPECT_GT(QFileInfo(primero).size(), 1000);
    // The log was cleared at the start of this run, so a question about overwriting would make the
    // count 2.
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kMessageDlg), 1); // only the confirmation
    EXPECT_EQ(f_->LblItemActual->Caption(), "3 de 3");
}

// Each file's document title names the report and its employee, the way a mail or archive lists it.
TEST_F(LotePdfTest, EachFileIsTitledWithTheReportAndItsEmployee) {
    const std::vector<Clave> tres = tresDeEmpresa1();
    conservar(tres);
    seleccionar(1);
    ejecutar(salida_);
    ASSERT_EQ(f_->ArchivosGenerados(), 3);
    for (const Clave& c : tres) {
        // pdfinfo prints the document properties, among them the title the export stored.
        const QString info = rpttest::Ejecutar("pdfinfo", {salida_ + "/" + nombre(c.empleado) + ".pdf"});
        const QString titulo = kTitulo + " - " + nombre(c.empleado) + " " + c.nombre;
        // The title is escaped because it may hold characters with a meaning in a pattern. \s+
        // takes up the padding after the label, and the closing newline ensures that nothing
        // follows the name.
        EXPECT_TRUE(
            info.contains(QRegularExpression("Title:\\s+" + QRegularExpression::escape(titulo) + "\n")))
            << info.toStdString();
    }
}

TEST_F(LotePdfTest, AnErrorAtTheThirdContractKeepsTheFirstTwoAndNoPartialFile) {
    const std::vector<Clave> tres = tresDeEmpresa1();
    conservar(tres);
    seleccionar(1);
    // The third employee's details cannot be reloaded.
    rpttest::DetallesIlegibles ilegibles(*f_, [&](double empleado, const QString& contrato) {
        return empleado == tres[2].empleado && contrato == tres[2].contrato;
    });
    QString fallido;
    f_->OnContratoFallido = [&](const TFrmZetlina::TContratoPDF& c, const QString&) { fallido = c.NroCont; };
    ejecutar(salida_);

    EXPECT_EQ(fallido, tres[2].contrato);
    // Exactly two files are expected, and since the listing includes hidden ones, a partial third
    // file would break the equality.
    QStringList esperados{nombre(tres[0].empleado) + ".pdf", nombre(tres[1].empleado) + ".pdf"};
    esperados.sort();
    EXPECT_EQ(archivos(salida_), esperados);
    EXPECT_TRUE(f_->gcvProcesoLocal->HayError());
    // The process object's own text differs from the one in the message box, so both are checked.
    EXPECT_EQ(f_->gcvProcesoLocal->StError(), "Proceso terminado con errores. Verifique el Log");
    const std::vector<QString> mensajes = cajas();
    ASSERT_EQ(mensajes.size(), 2u);
    EXPECT_TRUE(mensajes[0].startsWith("Proceso terminado con errores.\rTiempo de Ejecución: "));
    EXPECT_EQ(dialogs_.Calls()[1].buttons, ui::MB_OK | ui::MB_ICONERROR);
    // This notice depends on whether any file was written, not on success: two files exist here,
    // so it appears despite the error.
    EXPECT_EQ(mensajes[1], "Se ha generado el archivo en la ruta indicada.");
    vueltaAlInicio(3);

    // The errors button prints the run's error report with the recorded message.
    f_->DbEdtCOD_PBDE->LineEdit()->setText("1");
    f_->BitBtnErroresClick(f_->BitBtnErrores);
    rpt::PdfExport exportar;
    exportar.FileName = home_.file("errores.pdf");
    // Exports the pages the errors button has already prepared, so the report can be read as text
    // without a preview window.
    ASSERT_TRUE(exportar.Export(f_->gcvProcesoLocal->gDtmLibre()->RptErrores->Prepared()));
    const QString reporte = texto(home_.file("errores.pdf"));
    EXPECT_TRUE(reporte.contains("Error al ejecutar el proceso")) << reporte.toStdString();
    EXPECT_TRUE(reporte.contains("Reporte de Errores")) << reporte.toStdString();
}

TEST_F(LotePdfTest, AMissingOrUnwritableFolderEndsWithTheErrorOutcomeAndNoFile) {
    conservar(tresDeEmpresa1());
    seleccionar(1);
    QFile regular(home_.file("archivo"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    // Two kinds of unusable path: a folder that is simply absent, and one that cannot exist
    // because its parent is a regular file.
    for (const QString& carpeta : {home_.file("no-existe"), home_.file("archivo/sub")}) {
        SCOPED_TRACE(carpeta.toStdString());
        ejecutar(carpeta);
        const std::vector<QString> mensajes = cajas();
        ASSERT_EQ(mensajes.size(), 1u); // nothing was written, so nothing is said to be
        EXPECT_TRUE(mensajes[0].startsWith("Proceso terminado con errores.\rTiempo de Ejecución: "));
        EXPECT_EQ(f_->ArchivosGenerados(), 0);
        // The run must not have created the folder on its own.
        EXPECT_FALSE(QFileInfo::exists(carpeta));
        vueltaAlInicio(3);
    }
    // The listing covers files and not directories, so the empty output folder from SetUp does not
    // appear, while a stray PDF would.
    EXPECT_EQ(archivos(home_.path()), QStringList{"archivo"});
}

TEST_F(LotePdfTest, CancellingDuringTheRunStopsBeforeTheNextFile) {
    conservar(tresDeEmpresa1());
    seleccionar(1);
    // The cancel button clicked while the second file is on its way: seen in a pump of the runner.
    f_->OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF&, int pos, int) {
        if (pos == 2)
            QTimer::singleShot(0, [this] { f_->BitBtn1Click(f_->BitBtn1); });
    };
    ejecutar(salida_);
    EXPECT_EQ(archivos(salida_).size(), 2);
    EXPECT_TRUE(f_->gcvProcesoLocal->ProcesoCancelado());
    const std::vector<QString> mensajes = cajas();
    ASSERT_EQ(mensajes.size(), 1u);
    EXPECT_EQ(mensajes[0], "Proceso Cancelado.");
    // The cancellation notice is a plain message, unlike the outcome boxes, which are counted as
    // kMessageBox.
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowMessage), 1);
    vueltaAlInicio(3);

    // Init clears the request: the next run writes every file.
    f_->OnContratoIniciado = nullptr;
    ejecutar(salida_);
    EXPECT_EQ(archivos(salida_).size(), 3);
    EXPECT_FALSE(f_->gcvProcesoLocal->ProcesoCancelado());
}

TEST_F(LotePdfTest, TwoContractsOfOneEmployeeGetOneFileEach) {
    // The inner count is per company and employee, so these rows come in pairs of one employee.
    const std::vector<Clave> dobles = contratos("AND (SELECT COUNT(*) FROM NM_PRDEF X WHERE X.COD_EMPR = "
                                                "P.COD_EMPR AND X.COD_EMPL = P.COD_EMPL) = 2");
    ASSERT_GE(dobles.size(), 2u);
    const Clave& a = dobles[0];
    const Clave& b = dobles[1];
    // Relies on the ordering by company and employee, which puts the two contracts of a pair at
    // positions 0 and 1.
    ASSERT_EQ(a.empleado, b.empleado);
    // The second contract number carries a quote and a slash, for the filter and the file name.
    QString raro = b.contrato;
    raro[3] = u'\'';
    raro[5] = u'/';
    {
        QSqlDatabase db = rig_->target().open();
        QSqlQuery(db).exec("PRAGMA foreign_keys = OFF"); // the key changes in every table at once
        QSqlQuery tablas(db);
        // Finds the tables to change from the schema itself: each one with a column called
        // NRO_CONT, whatever its letter case.
        ASSERT_TRUE(tablas.exec("SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) p "
                                "WHERE m.type = 'table' AND UPPER(p.name) = 'NRO_CONT'"));
        while (tablas.next()) {
            QSqlQuery u(db);
            // A table name cannot be a bound parameter, so it is concatenated; the two contract
            // numbers are bound, which lets the quote through unescaped.
            u.prepare("UPDATE " + tablas.value(0).toString() + " SET NRO_CONT = ? WHERE NRO_CONT = ?");
            u.addBindValue(raro);
            u.addBindValue(b.contrato);
            ASSERT_TRUE(u.exec()) << tablas.value(0).toString().toStdString() << " "
                                  << u.lastError().text().toStdString();
        }
    }
    Clave otro;
    // Keeps the last contract of another employee. As conservar leaves that employee with this
    // single contract, the file name expected below is the plain code.
    for (const Clave& c : contratos("AND P.COD_EMPR = " + QString::number(a.empresa)))
        if (c.empleado != a.empleado)
            otro = c;
    // b still carries the old number, so a copy with the new one is needed; conservar would
    // otherwise find no match and delete the renamed row.
    Clave b2 = b;
    b2.contrato = raro;
    conservar({a, b2, otro});
    seleccionar(a.empresa);
    ASSERT_EQ(f_->Dtm()->QryZetlina->RecordCount(), 3);
    ejecutar(salida_);

    const QString archivoA = nombre(a.empleado) + "_" + a.contrato.trimmed() + ".pdf";
    // The quote and the slash each become one underscore, so a trimmed number such as 123'4/5
    // gives 123_4_5 after the employee code.
    const QString archivoB =
        nombre(a.empleado) + "_" + raro.trimmed().replace('\'', '_').replace('/', '_') + ".pdf";
    QStringList esperados{archivoA, archivoB, nombre(otro.empleado) + ".pdf"};
    esperados.sort();
    EXPECT_EQ(archivos(salida_), esperados);
    const QString textoA = texto(salida_ + "/" + archivoA), textoB = texto(salida_ + "/" + archivoB);
    EXPECT_TRUE(textoA.contains(a.nombre));
    EXPECT_TRUE(textoB.contains(a.nombre)); // the quoted contract number found its row
    // The same employee appears in both files, so differing text shows that each was printed for
    // its own contract.
    EXPECT_NE(textoA, textoB);
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kMessageBox), 2);
}

TEST_F(LotePdfTest, TheOutcomeShowsTheElapsedTimeOfTheRun) {
    conservar(tresDeEmpresa1());
    seleccionar(1);
    const rtl::TDateTime inicio = rtl::EncodeDateTime(2025, 3, 1, 10, 0, 0, 0);
    rtl::SetFixedNowForTests(inicio);
    f_->OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF&, int pos, int) {
        // Dates are counted in days, so 65 seconds are 65/86400. The clock stands still until the
        // third contract starts and then jumps, which gives exactly 0:01:05.
        if (pos == 3)
            rtl::SetFixedNowForTests(inicio + 65.0 / 86400.0);
    };
    ejecutar(salida_);
    const std::vector<QString> mensajes = cajas();
    ASSERT_EQ(mensajes.size(), 2u);
    EXPECT_EQ(mensajes[0], "Proceso terminado Exitosamente\rTiempo de Ejecución: 0:01:05");
}

// Needs neither server nor form, since both functions are static and work on a filled record.
TEST(LotePdfNombres, FilterAndFileNamesOfAContract) {
    TFrmZetlina::TContratoPDF c;
    c.CodEmpr = 2;
    c.CodEmpl = 5123456;
    // One value with the difficult characters together: outer spaces, a quote, a slash, two inner
    // dots and a single backslash, written doubled in the literal.
    c.NroCont = " O'B/1 ..\\x ";
    // The filter keeps the outer spaces, because it has to match the stored value exactly, and
    // doubles the quote so that it stays inside the literal.
    EXPECT_EQ(TFrmZetlina::FiltroContrato(c),
              "COD_EMPR = 2 AND COD_EMPL = 5123456 AND NRO_CONT = ' O''B/1 ..\\x '");
    EXPECT_EQ(TFrmZetlina::NombreArchivoContrato(c, false), "5123456");
    // For the name, the number is trimmed and the quote, slash, space and backslash each become an
    // underscore, while the inner dots stay: O'B/1 ..\x turns into O_B_1_.._x.
    EXPECT_EQ(TFrmZetlina::NombreArchivoContrato(c, true), "5123456_O_B_1_.._x");
    c.NroCont = "  ";
    // A blank number trims to nothing and is replaced by one underscore, which follows the
    // separator.
    EXPECT_EQ(TFrmZetlina::NombreArchivoContrato(c, true), "5123456__");
    c.NroCont = ".oculto";
    // A number starting with a dot gets an underscore in front of it, in addition to the
    // separator.
    EXPECT_EQ(TFrmZetlina::NombreArchivoContrato(c, true), "5123456__.oculto");
    c.CodEmpl = 12345678901.0; // beyond 32 bits: the full value
    EXPECT_EQ(TFrmZetlina::NombreArchivoContrato(c, false), "12345678901");
}

TEST_F(LotePdfTest, TheProgressTabHasItsCaptionsAndPlaces) {
    // Called directly, without a run, so the captions below are the initial ones, such as "0 de
    // 0".
    f_->PrepararTabProgreso();
    struct Caso {
        ui::TControl* control;
        ui::TControl* padre;
        int left, top;
    } const casos[] = {
        {f_->lblSubProceso, f_->TbsProgreso, 16, 24}, {f_->GroupBox1, f_->TbsProgreso, 16, 40},
        {f_->Label1, f_->GroupBox1, 16, 24},          {f_->LblNomEmpl, f_->GroupBox1, 176, 24},
        {f_->Label2, f_->GroupBox1, 16, 48},          {f_->LblEllapsed, f_->GroupBox1, 176, 48},
        {f_->LblItemActual, f_->GroupBox1, 638, 24},  {f_->GgePorProc, f_->GroupBox1, 16, 72},
        {f_->BitBtn1, f_->TbsProgreso, 246, 180},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.control->Name.toStdString());
        // The parent is checked along with the position, because Left and Top are relative to it:
        // 16, 24 is one place in the tab and another in the group box.
        EXPECT_EQ(c.control->Parent(), c.padre);
        EXPECT_EQ(c.control->Left(), c.left);
        EXPECT_EQ(c.control->Top(), c.top);
    }
    EXPECT_EQ(f_->lblSubProceso->Caption(), "Procesando...");
    EXPECT_TRUE(f_->lblSubProceso->Font().Style & ui::fsBold);
    EXPECT_EQ(f_->Label1->Caption(), "Último Registro Procesado:");
    EXPECT_EQ(f_->Label2->Caption(), "Tiempo Transcurrido:");
    EXPECT_EQ(f_->LblNomEmpl->Caption(), "Último Empleado");
    EXPECT_EQ(f_->LblEllapsed->Caption(), "Lapso");
    EXPECT_EQ(f_->LblItemActual->Caption(), "0 de 0");
    EXPECT_EQ(f_->GroupBox1->Width(), 721);
    EXPECT_EQ(f_->GgePorProc->Width(), 689);
    EXPECT_EQ(f_->BitBtnActualizar->Caption(), "Actualizar");
    EXPECT_EQ(f_->BitBtn1->Caption(), "Cancelar");
    // Preparing the tab does not by itself show the cancel button.
    EXPECT_FALSE(f_->BitBtn1->Visible());
}

} // namespace
