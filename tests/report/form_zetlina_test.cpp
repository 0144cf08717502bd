// The parameter form TFrmZetlina on the demo database through the server in process: company change,
// code edits and their checks, the folder chooser, the run button's checks in order, and the preview.
#include "platform/report/pagestore.h"
#include "platform/report/pdfexport.h"
#include "platform/report/pngwriter.h"
#include "platform/report/preparedio.h"
#include "platform/report/previewwindow.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/UZetlina.h"
#include "tests/report/report_fixture.h"
#include "tests/support/demo_server.h"
#include "util/DLLUFORM.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Drives the real form against a server started for the test in the same process. SetUp points the
// global connection parameters at that server and creates the data module and then the form. The
// tests set parameter fields, work the controls or call their handlers, and read back texts,
// fields and exception messages. Dialog answers are queued in dialogs_ before the action that asks
// for them, and the calls it recorded are checked afterwards.
class FormaZetlinaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server must be running and the globals filled before the two CreateForm calls,
        // because the tests expect the new form to be on company 1 already.
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        gStProtocolo = rig_->protocol();
        gStParSrv = rig_->server();
        gStParUsu = "demo";
        gStParPas = "demo";
        gStParEmp = "1";
        // The module is created before the form and deleted after it, so it exists for the form's
        // whole life.
        DtmZetlina = ui::Application().CreateForm<TDtmZetlina>();
        FrmZetlina = ui::Application().CreateForm<TFrmZetlina>();
        f_ = FrmZetlina;
    }
    void TearDown() override {
        delete FrmZetlina;
        // Deleting a null pointer does nothing, so tests that leave Captura unset pass here too.
        // It is reset because the global outlives the test and would otherwise point to a deleted
        // object.
        delete Captura;
        Captura = nullptr;
        delete DtmZetlina;
        DtmZetlina = nullptr;
    }
    // Setting a value through this field skips the keyboard, so the name shown beside a code stays
    // as it was; tests that want a new lookup clear the name themselves.
    data::TField* campo(const char* name) { return f_->Dtm()->CdsParametros->FieldByName(name); }
    // Turns the code into a combo index and selects it as a user would, so the form's change
    // handling runs. The assertion returns from this helper alone: a test goes on after a failure
    // here.
    void empresa(const QString& code) {
        f_->cmbEmpresa->SeleccionarUsuario(f_->cmbEmpresa->IndexOfCodigo(code));
        ASSERT_EQ(ui::Application().Tag, code.toInt());
    }
    // What a typed key does in a code edit.
    static void teclear(ui::TEdit* edit, const QString& text) {
        // Sends one key press per character, with no key code and the character as its text.
        // sendEvent delivers at once, so the edit has changed when this returns. Callers select
        // the old text first, so that the first character replaces it.
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit->LineEdit(), &press);
        }
    }
    // The query by example with the company as its only criterion.
    void seleccionarEmpleados(const QString& company) {
        // Without a prototype the query stops at an error dialog and OnDialogo is not reached.
        campo("COD_PBDE")->SetAsInteger(1);
        f_->VSDBQbe1->OnDialogo = [company](TVQbeDialogo& d) {
            // The zero timer fires once an event loop runs, after this handler has returned, so
            // the criterion is entered and accepted in the open dialog. The dialog is captured by
            // reference and must still exist then; the company is copied because the handler
            // outlives this call.
            QTimer::singleShot(0, [&d, company] {
                d.SetValor(d.RowOf("COD_EMPR"), company);
                d.Aceptar();
            });
        };
        f_->VSDBQbe1->Click();
    }
    // Calls the handler directly so that its exception arrives here and can be returned as text.
    // An empty result means nothing was raised, which includes a run declined at the confirmation.
    QString aceptar() {
        try {
            f_->BitBtnAceptaClick(f_->BitBtnAcepta);
        } catch (const rtl::Exception& e) {
            return e.Message();
        }
        return QString();
    }

    // Declaration order matters: drive_ takes its value from home_ and scoped_ refers to dialogs_,
    // so each must come after the member it uses. Destruction runs the other way round.
    cztest::ScratchDir home_;
    cztest::EnvGuard drive_{"VELORA_DRIVE_C", home_.path()};
    ui::ScriptedDialogs dialogs_;
    ui::ScopedDialogs scoped_{dialogs_};
    std::unique_ptr<vztest::ServerRig> rig_;
    // Not owned: the same object as FrmZetlina, which TearDown deletes.
    TFrmZetlina* f_ = nullptr;
};

TEST_F(FormaZetlinaTest, CreationLeavesTheEmployeeTabAndTheDefaultFolder) {
    EXPECT_EQ(f_->PgeProceso->ActivePage(), f_->TbsRegistros);
    EXPECT_FALSE(f_->TbsProgreso->TabVisible());
    EXPECT_FALSE(f_->BitBtnErrores->Enabled());
    // The test does not make this folder itself, so finding it under the scratch directory shows
    // that creating the module and form made it, and that the drive variable was followed.
    EXPECT_TRUE(QDir(home_.file("Velora/Tesk/nm/wrk/VZetlina")).exists());
    EXPECT_EQ(f_->MmTextoFinal->Lines().Count(), 11);
    EXPECT_EQ(f_->DtsFrm->DataSet(), f_->Dtm()->QryZetlina);

    // The running state: the progress page comes to the front and the controls that could change
    // the selection or start a second run are locked.
    f_->EnabledTabProgreso(true);
    EXPECT_EQ(f_->PgeProceso->ActivePage(), f_->TbsProgreso);
    EXPECT_TRUE(f_->BitBtnErrores->Enabled());
    EXPECT_FALSE(f_->BitBtnAcepta->Enabled());
    EXPECT_FALSE(f_->VSDBQbe1->Enabled());
    EXPECT_FALSE(f_->DBGFrm->Enabled());
    f_->EnabledTabProgreso(false);
    EXPECT_TRUE(f_->BitBtnAcepta->Enabled());
    EXPECT_FALSE(f_->TbsProgreso->TabVisible());
}

TEST_F(FormaZetlinaTest, CompanyChangeSetsTheDefaultBaseConceptAndItsName) {
    // The initial company (1) already ran the change.
    EXPECT_EQ(campo("COD_EMPR")->AsInteger(), 1);
    EXPECT_EQ(campo("COD_BASA")->AsInteger(), 90);
    EXPECT_EQ(f_->EdtNOM_BASA->Text().trimmed(), "BASE PROMEDIO PRESTACIONES");
    EXPECT_EQ(f_->rgpTipRepo->ItemIndex(), 0);
    EXPECT_FALSE(f_->btnRuta->Enabled());
    EXPECT_EQ(f_->edtRuta->Text(), rtl::NativePath(cStRutaDefecto));

    // Another concept shown, PDF chosen: the next company change replaces both.
    campo("COD_BASA")->SetAsInteger(1);
    // The name has to be emptied by hand, since leaving the code edit looks a name up only when
    // none is shown.
    f_->EdtNOM_BASA->Clear();
    f_->DbEdtCOD_BASAExit(f_->DbEdtCOD_BASA);
    EXPECT_EQ(f_->EdtNOM_BASA->Text().trimmed(), "SALARIO BÁSICO");
    f_->rgpTipRepo->SetItemIndex(1);
    EXPECT_TRUE(f_->btnRuta->Enabled());
    // Company 3 has another default concept, 91 instead of 90, and the report type falls back to
    // index 0, which also disables the folder button again.
    empresa("3");
    EXPECT_EQ(campo("COD_EMPR")->AsInteger(), 3);
    EXPECT_EQ(campo("COD_BASA")->AsInteger(), 91);
    EXPECT_EQ(f_->EdtNOM_BASA->Text().trimmed(), "BASE PROMEDIO LIQUIDACIÓN");
    EXPECT_EQ(f_->DbEdtCOD_BASA->Text(), "91");
    EXPECT_EQ(f_->rgpTipRepo->ItemIndex(), 0);
    EXPECT_FALSE(f_->btnRuta->Enabled());

    // A company without its NM_PARCO row keeps the concept and its name.
    rig_->target().exec("DELETE FROM NM_PARCO WHERE COD_EMPR = 2");
    empresa("2");
    EXPECT_EQ(campo("COD_EMPR")->AsInteger(), 2);
    EXPECT_EQ(campo("COD_BASA")->AsInteger(), 91);
    EXPECT_EQ(f_->EdtNOM_BASA->Text().trimmed(), "BASE PROMEDIO LIQUIDACIÓN");
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 0);

    // Both labels open the prototype program on the parameter record's values.
    campo("COD_PBDE")->SetAsInteger(2);
    const TVInfoAyuda::Apertura prot = f_->VInfoAyuda1->AperturaDe(f_->LblCOD_PBDE);
    EXPECT_EQ(prot.Programa, "VNmTprot");
    EXPECT_EQ(prot.Llaves, QStringList({"COD_EMPR", "COD_PROT"}));
    // Company first, then code: company 2 with prototype 2 here, and company 2 with concept 91 for
    // the other label. Both are read from the record at the time of the call.
    EXPECT_EQ(prot.Valores, QStringList({"2", "2"}));
    const TVInfoAyuda::Apertura conc = f_->VInfoAyuda1->AperturaDe(f_->LblCOD_BASA);
    EXPECT_EQ(conc.Programa, "VNmTprot");
    EXPECT_EQ(conc.Valores, QStringList({"2", "91"}));
}

TEST_F(FormaZetlinaTest, TypingClearsTheNameAndLeavingLooksItUpAgain) {
    campo("COD_PBDE")->SetAsInteger(1);
    f_->DbEdtCOD_PBDEExit(f_->DbEdtCOD_PBDE);
    EXPECT_EQ(f_->EdtNOM_PBDE->Text().trimmed(), "DEDUCCIONES DE LEY");

    f_->DbEdtCOD_PBDE->LineEdit()->selectAll();
    teclear(f_->DbEdtCOD_PBDE, "2");
    EXPECT_EQ(f_->DbEdtCOD_PBDE->Text(), "2");
    // The emptied name is what makes the following exit look the new code up.
    EXPECT_TRUE(f_->EdtNOM_PBDE->Text().isEmpty());
    f_->DbEdtCOD_PBDEExit(f_->DbEdtCOD_PBDE);
    EXPECT_EQ(campo("COD_PBDE")->AsInteger(), 2);
    EXPECT_EQ(f_->EdtNOM_PBDE->Text().trimmed(), "APORTES A SEGURIDAD SOCIAL");

    // A name already shown is not looked up again, even when it does not match the code.
    f_->EdtNOM_PBDE->SetText("NOMBRE ANTERIOR");
    campo("COD_PBDE")->SetAsInteger(9);
    EXPECT_NO_THROW(f_->DbEdtCOD_PBDEExit(f_->DbEdtCOD_PBDE));
    EXPECT_EQ(f_->EdtNOM_PBDE->Text(), "NOMBRE ANTERIOR");

    // A code that does not exist, and one that is not a number.
    struct Case {
        ui::TDBEdit* edit;
        ui::TEdit* name;
        const char* typed;
        const char* message;
    } const cases[] = {
        {f_->DbEdtCOD_BASA, f_->EdtNOM_BASA, "777", "Concepto base del salario promedio inválido."},
        {f_->DbEdtCOD_PBDE, f_->EdtNOM_PBDE, "9", "Prototipo base deducciones de ley inválido."},
        {f_->DbEdtCOD_PBDE, f_->EdtNOM_PBDE, "1 OR 1=1", "'1 OR 1=1' no es un valor entero válido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        c.edit->LineEdit()->selectAll();
        teclear(c.edit, c.typed);
        EXPECT_TRUE(c.name->Text().isEmpty());
        QString message;
        try {
            // Goes through the event the form has wired to the edit, so the wiring is tested
            // together with the handler.
            c.edit->OnExit(c.edit);
        } catch (const rtl::Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        // A failed lookup must leave the name empty; otherwise the next exit would take the code
        // as already checked.
        EXPECT_TRUE(c.name->Text().isEmpty());
    }
}

TEST(CodigoEnteroZetlina, OnlyDecimalIntegersBecomeStatementText) {
    // Surrounding blanks and a minus sign are accepted.
    EXPECT_EQ(CodigoEnteroZetlina(" 12 ", "x"), 12);
    EXPECT_EQ(CodigoEnteroZetlina("-3", "x"), -3);
    // Rejected are the empty text, trailing letters, both hexadecimal spellings, a sign without
    // digits, and 99999999999, which is beyond 2147483647, the largest 32-bit integer.
    for (const char* bad : {"", "1a", "$1F", "0x10", "1 OR 1=1", "+", "99999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CodigoEnteroZetlina(bad, "concepto"), rtl::EConvertError);
    }
}

TEST_F(FormaZetlinaTest, FolderChooserCancelledKeepsTheFolder) {
    f_->rgpTipRepo->SetItemIndex(1);
    ASSERT_TRUE(f_->btnRuta->Enabled());
    const QString before = f_->edtRuta->Text();
    dialogs_.AnswerFolderCancel();
    try {
        f_->btnRutaClick(f_->btnRuta);
        // Needed because a call that raises nothing would skip the catch block and let the test
        // pass.
        ADD_FAILURE() << "the cancelled chooser raised nothing";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "No ha seleccionado un directorio válido");
    }
    EXPECT_EQ(f_->edtRuta->Text(), before);
    const auto* call = dialogs_.Last(ui::ScriptedDialogs::kPickFolder);
    // Checked before the pointer is used: with no recorded call there is nothing to read.
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->text, "Seleccionar Directorio");
    EXPECT_EQ(call->caption, rtl::NativePath(cStRutaDefecto)); // it exists, so the chooser starts there

    // The test does not create this folder; the chosen path must be taken over as it was answered.
    dialogs_.AnswerFolder(home_.file("salida"));
    f_->btnRutaClick(f_->btnRuta);
    EXPECT_EQ(f_->edtRuta->Text(), home_.file("salida"));

    f_->rgpTipRepo->SetItemIndex(0);
    EXPECT_FALSE(f_->btnRuta->Enabled());
}

TEST_F(FormaZetlinaTest, QueryByExampleNeedsThePrototype) {
    bool opened = false;
    f_->VSDBQbe1->OnDialogo = [&](TVQbeDialogo&) { opened = true; };
    f_->VSDBQbe1->Click();
    EXPECT_FALSE(opened);
    // Started through Click, the failure ends up in the error dialog instead of reaching the test
    // as an exception, unlike the handler called by aceptar.
    ASSERT_NE(dialogs_.Last(ui::ScriptedDialogs::kShowError), nullptr);
    EXPECT_EQ(dialogs_.Last(ui::ScriptedDialogs::kShowError)->text,
              "El prototipo base deducciones de ley es un dato obligatorio.");
    EXPECT_FALSE(f_->Dtm()->QryZetlina->Active());
}

TEST_F(FormaZetlinaTest, RunButtonChecksInOrder) {
    const QStringList texto = TFrmZetlina::TextoFinalDefecto();
    // The rows run in order on one form, so each sets all the state it depends on: concept,
    // closing text, selection and report type, where -1 means that no type is chosen.
    struct Case {
        const char* name;
        const char* basa;
        QStringList texto;
        bool empleados;
        int tipo;
        int respuesta; // -1: no confirmation is asked
        const char* message;
    } const cases[] = {
        // Each case also carries every fault checked after its own.
        {"empty concept",
         "",
         {" ", ""},
         false,
         0,
         -1,
         "El concepto base del salario promedio es un dato obligatorio."},
        {"invalid concept", "777", {" ", ""}, false, 0, -1, "Concepto base del salario promedio inválido."},
        {"blank closing text",
         "90",
         {"  ", "", "\t"},
         false,
         0,
         -1,
         "No se ha definido el texto final del reporte."},
        {"no employees selected", "90", texto, false, 0, -1,
         "No se han seleccionado datos para generar el reporte."},
        {"No at the confirmation", "90", texto, true, 0, ui::mrNo, ""},
        {"no report type", "90", texto, true, -1, ui::mrYes, ""},
        {"PDF", "90", texto, true, 1, ui::mrYes, ""}, // the batch runs into the default folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        campo("COD_BASA")->SetAsString(c.basa);
        // No name from the previous case may stand beside the new code.
        f_->EdtNOM_BASA->Clear();
        f_->MmTextoFinal->SetLines(c.texto);
        // The selection is made once and stays open for the following cases; the cases without
        // employees close it.
        if (c.empleados && !f_->Dtm()->QryZetlina->Active())
            seleccionarEmpleados("1");
        if (!c.empleados)
            f_->Dtm()->QryZetlina->Close();
        f_->rgpTipRepo->SetItemIndex(c.tipo);
        // Forgets the calls of the previous case, so the count below covers this one. It comes
        // before the answer is queued.
        dialogs_.Clear();
        if (c.respuesta >= 0)
            dialogs_.AnswerDlg(c.respuesta);
        EXPECT_EQ(aceptar(), QString::fromUtf8(c.message));
        // A failed check must stop the run before the question is asked; once all checks pass it
        // is asked exactly once.
        ASSERT_EQ(dialogs_.Count(ui::ScriptedDialogs::kMessageDlg), c.respuesta >= 0 ? 1 : 0);
        if (c.respuesta >= 0) {
            const auto* ask = dialogs_.Last(ui::ScriptedDialogs::kMessageDlg);
            EXPECT_EQ(ask->text, "¿Generar Reporte de Proyección de liquidación?");
            EXPECT_EQ(ask->type, ui::mtConfirmation);
            EXPECT_EQ(ask->buttons, ui::mbYesNo);
        }
        // None of these cases opens a preview, neither the refused run, nor the one without a
        // type, nor the PDF, so the parameter panel stays visible.
        EXPECT_EQ(f_->Preview(), nullptr);
        EXPECT_TRUE(f_->ScBFrm->Visible());
    }
}

TEST_F(FormaZetlinaTest, PreliminarPreviewsEverySelectedEmployeeInTheForm) {
    seleccionarEmpleados("1");
    data::TDataSet& q = *f_->Dtm()->QryZetlina;
    ASSERT_TRUE(q.Active());
    const int count = q.RecordCount();
    // More than one employee is needed for the order and page checks below to mean anything.
    ASSERT_GT(count, 1);
    EXPECT_EQ(f_->LblNroReg->Caption(), QString("Nro. Registros ( %1)").arg(count));
    std::vector<QString> names;
    // Collects the names in query order, built as the report prints them: trimmed first name, a
    // blank, trimmed surname.
    for (q.First(); !q.Eof(); q.Next()) {
        EXPECT_EQ(q.FieldByName("COD_EMPR")->AsInteger(), 1);
        names.push_back((q.FieldByName("NOM_EMPL")->AsString().trimmed() + " " +
                         q.FieldByName("APE_EMPL")->AsString().trimmed()));
    }
    f_->Dtm()->frxPDFExport1.ShowDialog = false; // as a PDF run leaves it
    f_->Dtm()->frxPDFExport1.ShowProgress = false;

    dialogs_.AnswerDlg(ui::mrYes);
    EXPECT_EQ(aceptar(), "");
    // The flags switched off above must be on again, so that an export from the preview asks and
    // shows its progress.
    EXPECT_TRUE(f_->Dtm()->frxPDFExport1.ShowDialog);
    EXPECT_TRUE(f_->Dtm()->frxPDFExport1.ShowProgress);
    rpt::PreviewWindow* preview = f_->PreviewActual();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(f_->ScBFrm->Visible());
    // The preview is embedded in the form, taking the place of the hidden parameter panel, and is
    // not a window of its own.
    EXPECT_TRUE(f_->Widget()->isAncestorOf(preview));

    const rpt::PreparedReport& report = preview->report();
    ASSERT_EQ(static_cast<int>(report.outline().size()), count);
    const std::vector<int> groups = rpttest::PaginasDeEmpleado(report);
    ASSERT_EQ(static_cast<int>(groups.size()), count);
    const std::vector<rpttest::Texto> texts = rpttest::Textos(report);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        // The bookmark of employee i must point to the page where that employee's part starts, and
        // the name must be printed on that same page.
        EXPECT_EQ(report.outline()[i].pageIndex, groups[i]);
        const bool named = std::any_of(texts.begin(), texts.end(), [&](const rpttest::Texto& t) {
            return t.page == groups[i] && t.text.trimmed() == names[i];
        });
        EXPECT_TRUE(named);
    }
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 0);

    // A second run replaces the shown preview.
    dialogs_.AnswerDlg(ui::mrYes);
    EXPECT_EQ(aceptar(), "");
    EXPECT_NE(f_->PreviewActual(), nullptr);
    EXPECT_EQ(f_->PreviewActual()->report().pageCount(), report.pageCount());
}

// The preview fills while the query is walked, from a page store, and ends with the pages a whole
// preparation makes; its PDF (the batch's --preview writes it the same way) reads and looks the same.
TEST_F(FormaZetlinaTest, PreliminarShowsPagesDuringTheWalkAndEndsWithTheWholeReport) {
    seleccionarEmpleados("1");
    data::TDataSet& q = *f_->Dtm()->QryZetlina;
    const int count = q.RecordCount();
    ASSERT_GT(count, 2);
    // Seen from the walk: the pages the preview shows while it is still preparing.
    int shownWhilePreparing = 0;
    // The existing handler is kept and called first, so the module's own work on each scroll still
    // happens while the test watches.
    const data::TDataSet::Event before = q.AfterScroll;
    q.AfterScroll = [&](data::TDataSet& ds) {
        if (before)
            before(ds);
        // The first scroll events may come before the preview exists, hence the null check. The
        // highest page count seen while the source is incomplete is kept.
        rpt::PreviewWindow* p = f_->PreviewActual();
        if (p && p->preparing() && !p->source()->complete())
            shownWhilePreparing = std::max(shownWhilePreparing, p->pageCount());
    };
    dialogs_.AnswerDlg(ui::mrYes);
    EXPECT_EQ(aceptar(), "");
    // Put back before the query is walked again below, since the replacement refers to local
    // variables of this test.
    q.AfterScroll = before;
    EXPECT_GE(shownWhilePreparing, 1);

    rpt::PreviewWindow* preview = f_->PreviewActual();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->preparing());
    ASSERT_NE(dynamic_cast<const rpt::PageStore*>(preview->source().get()), nullptr);
    ASSERT_TRUE(preview->source()->complete());
    // Fewer pages than at the end, so the count was really taken midway and not after the last
    // page.
    EXPECT_LT(shownWhilePreparing, preview->pageCount());

    // The walk has moved the query, so it is rewound before the whole report is prepared for
    // comparison.
    q.First();
    const rpt::PreparedReport whole = f_->Dtm()->frxReporte->PrepareReport(true);
    const rpt::PreparedReport fed = preview->report();
    ASSERT_EQ(fed.pageCount(), whole.pageCount());
    EXPECT_EQ(rpt::PreparedIO::toBytes(fed), rpt::PreparedIO::toBytes(whole));

    // The PDF both ways, as the batch writes it.
    auto write = [&](const QString& name, auto&& pages) {
        rpt::PdfExport pdf;
        pdf.ShowDialog = false;
        pdf.ShowProgress = false;
        pdf.Outline = true;
        pdf.Title = TDtmZetlina::TituloReporte();
        pdf.FileName = home_.file(name);
        EXPECT_TRUE(pdf.Export(pages));
        return pdf.FileName;
    };
    const QString a = write(QStringLiteral("store.pdf"), *preview->source());
    const QString b = write(QStringLiteral("memory.pdf"), whole);
    EXPECT_EQ(rpttest::Ejecutar(QStringLiteral("pdftotext"), {a, QStringLiteral("-")}),
              rpttest::Ejecutar(QStringLiteral("pdftotext"), {b, QStringLiteral("-")}));
    const QString last = QString::number(whole.pageCount());
    // First, middle and last page: with 6 pages these are 1, 4 and 6. The middle number stays
    // within the report even when it has a single page.
    for (const QString& page : {QStringLiteral("1"), QString::number(whole.pageCount() / 2 + 1), last}) {
        SCOPED_TRACE(page.toStdString());
        for (const QString& file : {a, b})
            rpttest::Ejecutar(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-f"), page,
                               QStringLiteral("-l"), page, QStringLiteral("-singlefile"),
                               QStringLiteral("-png"), file, file + QStringLiteral("-") + page});
        const QImage fromStore(a + QStringLiteral("-") + page + QStringLiteral(".png"));
        const QImage fromMemory(b + QStringLiteral("-") + page + QStringLiteral(".png"));
        // Two null images compare equal, so a failed rendering of both files would otherwise pass.
        ASSERT_FALSE(fromStore.isNull());
        EXPECT_EQ(fromStore, fromMemory);
    }
}

} // namespace
