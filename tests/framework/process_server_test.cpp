// The local process runner owned by a process form connected to the real application server in
// process: the server clean-ups around a run and the preview registration of its data module.
#include "framework/process/uTcvProcesoLocal.h"
#include "library/UGnLibre.h"
#include "platform/rtl/exceptions.h"
#include "tests/framework/process_support.h"
#include "tests/support/demo_server.h"

#include "platform/report/pdfexport.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <memory>

// Under the leak checker: fontconfig keeps caches that Qt's and the report engine's font set-ups
// both reach and never frees; they are not the process framework's.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its plain C name, which is why it has C linkage and
    // default visibility. The text holds one rule per line, matched against the frames of a leak's
    // stack.
    return "leak:libfontconfig.so\n";
}

namespace {

// Fixture for a runner owned by a connected form. It seeds registry and error-log rows for two
// sessions, the form's own and another, so that the tests can see which rows a run deletes and at
// what moment.
class RunnerServerTest : public proctest::ProcesoTest {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        ASSERT_TRUE(rig_->available());
        // The connection values must be in place before the form is created and FormCreate runs,
        // because the form is expected to be connected when that call returns.
        gStProtocolo = rig_->protocol();
        gStParSrv = rig_->server();
        gStParUsu = "demo";
        gStParPas = "demo";
        gStParEmp = "1";
        forma_ = std::make_unique<TFrmFormaProcesos>(nullptr);
        forma_->FormCreate(forma_.get());
        ASSERT_TRUE(forma_->DCOMCnction->Connected());
        ASSERT_EQ(ui::Application().Tag, 1);
        // The session number and the user are known only after the connection. The runner copies
        // them when it is built, and the seeded rows carry them, so both steps come later.
        sesion_ = gInSessionID;
        usuario_ = gStCodiUsua;
        proceso_ = new TcvProcesoLocal(forma_.get());
        Sembrar(sesion_);
        Sembrar(sesion_ + 1000); // another run of the same user: never touched
    }
    void TearDown() override {
        // The form goes first and takes the runner with it, while the server is still there. The
        // globals are cleared afterwards so that later tests do not start with these connection
        // values.
        forma_.reset();
        gStProtocolo.clear();
        gStParSrv.clear();
        gStParUsu.clear();
        gStParPas.clear();
        gStParEmp.clear();
    }
    // A registry row and an error log with one detail line for a run of this user and program.
    void Sembrar(int pSesion) {
        // The session number links the rows: it is RMT_IPRO in the registry and RMT_LOGP in the
        // log header and its detail. The program code is in capitals here, although the runner
        // carries it as "VZetlina".
        const QString s = QString::number(pSesion);
        const QString auditoria = "'demo', '2024-03-05 14:00:00.000', 'A'";
        rig_->target().exec(
            "INSERT INTO GN_RGPRO (ACT_USUA, ACT_HORA, ACT_ESTA, RMT_IPRO, COD_EMPR, COD_EMPL, "
            "NOM_EMPL, NRO_REGI, COD_USUA, COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) "
            "VALUES (" +
            auditoria + ", " + s + ", 1, 5123456, 'GOMEZ', 1, '" + usuario_ +
            "', 'VZETLINA', 'N', 'Generando PDF', '2024-03-05 14:00:00.000', 3)");
        rig_->target().exec(
            "INSERT INTO GN_LOGPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
            "COD_PROG, FEC_PROC) VALUES (" +
            auditoria + ", 1, " + s + ", '" + usuario_ + "', 'VZETLINA', '2024-03-05 14:00:00.000')");
        rig_->target().exec(
            "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
            "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (" +
            auditoria + ", 1, " + s + ", '" + usuario_ +
            "', 'VZETLINA', '2024-03-05 14:00:00.000', 0, 'error viejo')");
    }
    int Filas(const char* tabla, const char* columna, int pSesion) {
        // The first arg call fills the table and column names together and leaves %3 for the
        // session number.
        return rig_->target().count(
            QString("SELECT COUNT(*) FROM %1 WHERE %2 = %3").arg(tabla, columna).arg(pSesion));
    }
    int Registro(int pSesion) { return Filas("GN_RGPRO", "RMT_IPRO", pSesion); }
    int Detalle(int pSesion) { return Filas("GN_DLOGE", "RMT_LOGP", pSesion); }
    int Cabecera(int pSesion) { return Filas("GN_LOGPR", "RMT_LOGP", pSesion); }
    void ComprobarIntactaLaOtraCorrida() {
        // A clean-up that selected by user and program alone would delete these rows too.
        EXPECT_EQ(Registro(sesion_ + 1000), 1);
        EXPECT_EQ(Detalle(sesion_ + 1000), 1);
        EXPECT_EQ(Cabecera(sesion_ + 1000), 1);
    }

    // Declared before the form so that it is destroyed after it, also when SetUp ends early.
    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<TFrmFormaProcesos> forma_;
    TcvProcesoLocal* proceso_ = nullptr; // owned by the form
    int sesion_ = 0;
    QString usuario_;
};

TEST_F(RunnerServerTest, RunClearsTheErrorLogFirstAndTheRegistryRowLast) {
    EXPECT_EQ(proceso_->FormaBase, forma_.get());
    EXPECT_EQ(proceso_->InSessionID(), sesion_);
    // Building the runner with a form as owner also registers its library data module among the
    // form's preview modules.
    const auto& modulos = forma_->RptPreviewModulos();
    EXPECT_NE(std::find(modulos.begin(), modulos.end(), proceso_->gDtmLibre()), modulos.end());

    QStringList pasos;
    proceso_->OnBeforeProceso = [&](rtl::TComponent*) {
        pasos << "before";
        // The log is already empty when the first event comes, while the registry row is still
        // there.
        EXPECT_EQ(Detalle(sesion_), 0);
        EXPECT_EQ(Cabecera(sesion_), 0);
        EXPECT_EQ(Registro(sesion_), 1);
    };
    proceso_->OnProcesar = [&](rtl::TComponent*) {
        pasos << "procesar";
        for (int i = 1; i <= 3; ++i) {
            // Three steps of 10 seconds give the 30 seconds expected in the label after the loop.
            Avanzar(10);
            proceso_->SetProgreso(nullptr, 1000 + i, "EMPLEADO", "Generando PDF", 3);
        }
        // The time label reads the server's clock through the form's connection.
        EXPECT_EQ(p.tiempo.Caption(), "0D:0H:0M:30S.");
    };
    proceso_->OnTerminate = [&](rtl::TComponent*, bool pBoError, bool pBoCancelado) {
        pasos << "terminate";
        EXPECT_FALSE(pBoError);
        EXPECT_FALSE(pBoCancelado);
        // The row is still present in the closing event and gone once Procesar has returned, so
        // its deletion is the last step of the run.
        EXPECT_EQ(Registro(sesion_), 1);
    };
    proceso_->Init().setBarraProgreso(&p.barra, 3, &p.info, &p.tiempo, &p.item, &p.paso).Procesar();
    EXPECT_EQ(pasos, QStringList({"before", "procesar", "terminate"}));
    EXPECT_EQ(Registro(sesion_), 0);
    ComprobarIntactaLaOtraCorrida();
}

TEST_F(RunnerServerTest, RunWithoutWorkStillCleansTheServerRows) {
    bool terminado = false;
    proceso_->OnTerminate = [&](rtl::TComponent*, bool pBoError, bool pBoCancelado) {
        terminado = true;
        EXPECT_FALSE(pBoError);
        EXPECT_FALSE(pBoCancelado);
    };
    // Neither a work handler nor progress controls are set. The clean-ups and the closing event do
    // not depend on them.
    proceso_->Init().Procesar();
    EXPECT_TRUE(terminado);
    EXPECT_EQ(Detalle(sesion_), 0);
    EXPECT_EQ(Cabecera(sesion_), 0);
    EXPECT_EQ(Registro(sesion_), 0);
    ComprobarIntactaLaOtraCorrida();
}

TEST_F(RunnerServerTest, FailingRegistryCleanUpIsIgnoredButAFailingLogCleanUpStopsTheRun) {
    // An empty handler is enough for the run to count as having work.
    proceso_->OnProcesar = [](rtl::TComponent*) {};
    bool terminado = false;
    proceso_->OnTerminate = [&](rtl::TComponent*, bool, bool) {
        terminado = true;
        // Changed in the closing event, after the log clean-up has succeeded for company 1 and
        // before the registry row is deleted. Only that last deletion meets the refusal.
        proceso_->setInCodiEmpr(99); // not granted: the server refuses the deletion
    };
    EXPECT_NO_THROW(
        proceso_->Init().setBarraProgreso(&p.barra, 1, &p.info, &p.tiempo, &p.item, &p.paso).Procesar());
    EXPECT_TRUE(terminado);
    // The refused deletion leaves the row in place, and the caller notices nothing.
    EXPECT_EQ(Registro(sesion_), 1);

    // The error-log clean-up comes before anything of the run and its failure reaches the caller.
    terminado = false;
    try {
        // Init does not restore the company, so this run still uses 99 and now fails at its first
        // step. The closing handler is still set, hence the flag that was reset above.
        proceso_->Init().Procesar();
        FAIL() << "sin error";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Error al Borrar el Detalle del Log de Errores: "))
            << e.Message().toStdString();
    }
    EXPECT_FALSE(terminado);
}

TEST_F(RunnerServerTest, ErrorReportPrintsTheRunsErrorsUnderItsTitle) {
    // The thrown error is recorded by the run and supplies the one line the report has to print.
    proceso_->OnProcesar = [](rtl::TComponent*) { throw rtl::Exception("archivo bloqueado"); };
    proceso_->Init().setBarraProgreso(&p.barra, 1, &p.info, &p.tiempo, &p.item, &p.paso).Procesar();
    ASSERT_TRUE(proceso_->HayError());

    const QString pdf = scratch.file("errores.pdf");
    TDtmGnLibre& libre = *proceso_->gDtmLibre();
    // The handler receives the prepared report and writes it to a PDF file; with dialog and
    // progress switched off the export waits for nobody. A failed assertion here leaves only the
    // lambda, so the test goes on to the checks below.
    libre.OnMostrarRptErrores = [&](rpt::Report& reporte) {
        rpt::PdfExport filtro;
        filtro.FileName = pdf;
        filtro.ShowDialog = false;
        filtro.ShowProgress = false;
        ASSERT_TRUE(filtro.Export(reporte.Prepared()));
    };
    ui::Application().Tag = 1;
    proceso_->GenerarReporteErrores(forma_->CdsGnEmpre, "Errores de la corrida", "Generación de PDF");
    // The data module takes the company from the application's Tag, set just above, and the user
    // and program from the runner.
    EXPECT_EQ(libre.gSmCodigoEmpresa, 1);
    EXPECT_EQ(libre.gStCodUsua, usuario_);
    EXPECT_EQ(libre.gStCodProg, "VZetlina");
    EXPECT_EQ(libre.gStRptDefinicion, "Generación de PDF");

    QProcess texto;
    // The external pdftotext must be installed: if it cannot start, the wait below answers false
    // and the test fails. The final "-" sends the text to standard output, and the wait is limited
    // to 20 seconds.
    texto.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(texto.waitForFinished(20000));
    const QString contenido = QString::fromUtf8(texto.readAllStandardOutput());
    EXPECT_TRUE(contenido.contains("Error al ejecutar el proceso: archivo bloqueado"))
        << contenido.toStdString();
    EXPECT_TRUE(contenido.contains("Errores de la corrida")) << contenido.toStdString();
}

} // namespace
