// The local process runner without a process form: event order, pumps, cancellation, outcome,
// error recording and progress reports.
#include "framework/log/uTcvDevLog.h"
#include "framework/process/uTcvProcesoLocal.h"
#include "library/UGnLibre.h"
#include "platform/data/field.h"
#include "platform/rtl/exceptions.h"
#include "tests/framework/process_support.h"

#include <QStringList>
#include <stdexcept>

namespace {

// Fixture for a runner built with a null owner, so it has no process form. The constructor
// installs a default closing handler that copies the outcome into the three flags below. A test
// that assigns its own OnTerminate replaces that handler, and the flags then stay false.
class RunnerTest : public proctest::ProcesoTest {
protected:
    RunnerTest() {
        proceso.OnTerminate = [this](rtl::TComponent* Sender, bool pBoError, bool pBoCancelado) {
            EXPECT_EQ(Sender, &proceso);
            terminado = true;
            error = pBoError;
            cancelado = pBoCancelado;
        };
    }
    // Init comes first because it clears what an earlier run left (cancel request, times,
    // counter). Binding the controls does not start the display; that happens in IniciarBarra or
    // in a Procesar that has work. The runner is returned so that either call can be chained.
    TcvProcesoLocal& Preparar(int pRegistros = 10) {
        return proceso.Init().setBarraProgreso(&p.barra, pRegistros, &p.info, &p.tiempo, &p.item, &p.paso);
    }
    // The lines of the library's in-memory error list.
    QStringList ErroresLibreria() {
        QStringList lineas;
        data::TClientDataSet* cds = proceso.gDtmLibre()->CdsRptErrores;
        // A list that was not opened counts as empty. The walk below moves the data set's cursor
        // and leaves it at the end.
        if (!cds->Active())
            return lineas;
        for (cds->First(); !cds->Eof(); cds->Next())
            lineas << cds->FieldByName("TXT_ERRO")->AsString();
        return lineas;
    }
    // A run over pRegistros records; answers how many records were worked.
    int Recorrer(int pRegistros, const std::function<void(int)>& pAntesDelTrabajo = {}) {
        int trabajados = 0;
        // The handler holds references to this call's locals, so it serves only the Procesar
        // below. Another run needs its own OnProcesar, as a further call of this helper provides.
        proceso.OnProcesar = [&](rtl::TComponent*) {
            for (int i = 1; i <= pRegistros; ++i) {
                // The report comes before the work of its record, and a cancel answer leaves the
                // loop before the count goes up. The result is therefore the number of records
                // finished, not the number reported.
                if (proceso.SetProgreso(nullptr, 1000 + i, "EMPLEADO", "Generando PDF", pRegistros) ==
                    ecCancelado)
                    break;
                if (pAntesDelTrabajo)
                    pAntesDelTrabajo(i);
                ++trabajados;
                // One second per record gives the run a known length: 3 records make TimeEllapsed
                // "0:00:03".
                Avanzar(1);
            }
        };
        Preparar(pRegistros).Procesar();
        return trabajados;
    }

    TcvProcesoLocal proceso{nullptr};
    bool terminado = false;
    bool error = false;
    bool cancelado = false;
};

TEST_F(RunnerTest, ConstructionTakesTheSessionValues) {
    // Both values are set before the construction because the runner copies them there. The
    // fixture's own runner already exists and would not show the change.
    gStNombProg = "OTRO";
    ui::Application().Tag = 3;
    TcvProcesoLocal otro(nullptr);
    EXPECT_EQ(otro.InCodiEmpr(), 3);
    EXPECT_EQ(otro.StNombProg(), "OTRO");
    EXPECT_EQ(otro.StCodiUsua(), "demo");
    EXPECT_EQ(otro.InSessionID(), 77);
    EXPECT_EQ(otro.StDriver(), "SQLITE");
    EXPECT_EQ(otro.ProgressBuffer(), 0);
    EXPECT_EQ(otro.FormaBase, nullptr);
    EXPECT_EQ(otro.cvLog->Entorno(), teCliente);
    // DebugMode goes on into the runner's developer log.
    otro.setDebugMode(true);
    EXPECT_TRUE(otro.cvLog->DebugMode());
}

// Each event appends its name to pasos, and queued callbacks append theirs when a pump handles
// them. The final comparison thus proves both the order of the events and the places of the pumps.
TEST_F(RunnerTest, RunCallsTheEventsInOrderAndPumpsBetweenThem) {
    QStringList pasos;
    proceso.OnBeforeProceso = [&](rtl::TComponent* Sender) {
        EXPECT_EQ(Sender, &proceso);
        pasos << "before";
        // The display has not started yet.
        EXPECT_EQ(p.item.Caption(), "");
        // Handled by the pump that follows this event, before the display starts.
        proctest::EnCola([&] { pasos << (p.item.Caption().isEmpty() ? "cola-before" : "cola-tarde"); });
    };
    proceso.OnProcesar = [&](rtl::TComponent*) {
        pasos << "procesar";
        EXPECT_EQ(p.item.Caption(), "0 de 3");
        EXPECT_EQ(p.paso.Caption(), "Procesando...");
        EXPECT_NE(proceso.HoraInicio(), 0);
        // The end time stays 0 while the work runs; TimeEllapsed can give a result in the closing
        // event because the end is noted between the two.
        EXPECT_EQ(proceso.HoraFin(), 0);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(proceso.SetProgreso(nullptr, 1000 + i, "EMPLEADO", "Generando PDF", 3), ecNormal);
        // A timer left running by the work is stopped before the closing event.
        gEstTimer->FTimer->SetEnabled(true);
        // The clock moves 65 seconds inside the work, which the closing event reads as "0:01:05".
        Avanzar(65);
        // Queued after the last SetProgreso, so no report can handle it. It gets its place before
        // "terminate" only through the pump that Procesar makes after the work.
        proctest::EnCola([&] { pasos << "cola-procesar"; });
    };
    proceso.OnTerminate = [&](rtl::TComponent*, bool pBoError, bool pBoCancelado) {
        pasos << "terminate";
        EXPECT_FALSE(pBoError);
        EXPECT_FALSE(pBoCancelado);
        EXPECT_FALSE(gEstTimer->FTimer->Enabled());
        EXPECT_EQ(proceso.TimeEllapsed(), "0:01:05");
    };
    Preparar(3).Procesar();
    EXPECT_EQ(pasos, QStringList({"before", "cola-before", "procesar", "cola-procesar", "terminate"}));
    EXPECT_EQ(p.item.Caption(), "3 de 3");
    EXPECT_EQ(proceso.Resultado(), 0);
    EXPECT_EQ(proceso.StError(), "");
}

// Without an OnProcesar handler the run skips the preparation event and the display, yet it still
// calls OnTerminate with both flags false. The error recorded beforehand must be gone from the
// library's list as well as from HayError.
TEST_F(RunnerTest, RunWithoutWorkOnlyClosesAndStartsTheErrorListAfresh) {
    bool antes = false;
    proceso.OnBeforeProceso = [&](rtl::TComponent*) { antes = true; };
    proceso.GrabarError("de una corrida anterior");
    ASSERT_TRUE(proceso.HayError());
    p.item.SetCaption("sin iniciar");

    Preparar().Procesar();
    EXPECT_TRUE(terminado);
    EXPECT_FALSE(error);
    EXPECT_FALSE(cancelado);
    EXPECT_FALSE(antes);
    EXPECT_EQ(gEstTimer, nullptr); // no display started
    EXPECT_EQ(p.item.Caption(), "sin iniciar");
    EXPECT_FALSE(proceso.HayError());
    EXPECT_TRUE(ErroresLibreria().isEmpty());
}

// Where the cancel comes from: the work itself, or a click handled in a pump.
class CancelTest : public RunnerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelTest, CancelDuringTheFourthRecordTakesEffectAtTheFifthReport) {
    proceso.setDebugMode(true);
    const bool desdeLaCola = GetParam();
    const int trabajados = Recorrer(10, [&](int i) {
        if (i != 4)
            return;
        // The queued request is not seen until a pump runs it, at the latest within the fifth
        // report. The direct call sets it at once. Both have to end with the same count.
        if (desdeLaCola)
            proctest::EnCola([&] { proceso.SolicitarCancelacion(); });
        else
            proceso.SolicitarCancelacion();
    });
    // Record 4 still finishes after the request: the count reaches 4, then report 5 answers
    // ecCancelado and the loop breaks before counting it.
    EXPECT_EQ(trabajados, 4);
    EXPECT_TRUE(terminado);
    EXPECT_TRUE(cancelado);
    EXPECT_FALSE(error);
    EXPECT_TRUE(proceso.ProcesoCancelado());
    EXPECT_EQ(p.item.Caption(), "5 de 10"); // the fifth report is shown, then answers
    EXPECT_NE(proceso.TimeEllapsed(), "");
    EXPECT_TRUE(proceso.cvLog->GetLog().contains("Proceso Cancelado"));

    // Init clears the request: the next run goes through all its records.
    terminado = cancelado = false;
    // Recorrer goes through Preparar and so through Init. The flags were reset above so that they
    // show this run and not the cancelled one.
    EXPECT_EQ(Recorrer(10), 10);
    EXPECT_TRUE(terminado);
    EXPECT_FALSE(cancelado);
    EXPECT_FALSE(proceso.ProcesoCancelado());
}

// The parameter tells whether the request is queued; the lambda turns it into the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Origen, CancelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EnCola" : "DesdeElTrabajo"; });

// An rtl error thrown by the work does not leave Procesar. It becomes one line in the error list
// with a fixed prefix, and the closing event still comes, with pBoError true.
TEST_F(RunnerTest, ErrorOfTheWorkIsRecordedAndEndsTheRunWithError) {
    proceso.OnProcesar = [&](rtl::TComponent*) {
        proceso.SetProgreso(nullptr, 1001, "", "Generando PDF", 10);
        Avanzar(5);
        throw rtl::EConvertError("x");
    };
    Preparar().Procesar();
    EXPECT_TRUE(terminado);
    EXPECT_TRUE(error);
    EXPECT_FALSE(cancelado);
    EXPECT_EQ(ErroresLibreria(), QStringList{"Error al ejecutar el proceso: x"});
    EXPECT_TRUE(proceso.HayError());
    // The work set no error text of its own, so the runner supplies this general one.
    EXPECT_EQ(proceso.StError(), "Proceso terminado con errores. Verifique el Log");
    EXPECT_EQ(proceso.Resultado(), 1);
    EXPECT_EQ(proceso.TimeEllapsed(), "0:00:05"); // HoraFin is noted also when the work fails
}

// A text in StError is enough to end the run with error, even with an empty error list. The runner
// keeps the work's text and does not put its general message over it.
TEST_F(RunnerTest, WorkSettingItsOwnErrorTextEndsWithError) {
    proceso.OnProcesar = [&](rtl::TComponent*) { proceso.setStError("No hay empleados"); };
    Preparar().Procesar();
    EXPECT_TRUE(error);
    EXPECT_FALSE(proceso.HayError());
    EXPECT_EQ(proceso.Resultado(), 1);
    EXPECT_EQ(proceso.StError(), "No hay empleados");
}

// A standard exception is not recorded and passes through Procesar without a closing event. The
// timer is stopped and the end time noted all the same, so a caller that catches it finds no timer
// running.
TEST_F(RunnerTest, ErrorsOfOtherClassesPropagateAfterTheTimerStops) {
    proceso.OnProcesar = [&](rtl::TComponent*) {
        gEstTimer->FTimer->SetEnabled(true);
        throw std::runtime_error("fallo interno");
    };
    EXPECT_THROW(Preparar().Procesar(), std::runtime_error);
    EXPECT_FALSE(terminado);
    EXPECT_FALSE(gEstTimer->FTimer->Enabled());
    EXPECT_FALSE(proceso.HayError());
    EXPECT_NE(proceso.HoraFin(), 0);

    // An error of the preparation event reaches the caller as well, without a display or closing event.
    LiberarEstadoProceso();
    // This one is an rtl error, which would be recorded if the work threw it. Thrown by the
    // preparation event, it propagates instead.
    proceso.OnBeforeProceso = [](rtl::TComponent*) { throw rtl::Exception("sin carpeta"); };
    EXPECT_THROW(Preparar().Procesar(), rtl::Exception);
    EXPECT_FALSE(terminado);
    EXPECT_EQ(gEstTimer, nullptr);
}

TEST_F(RunnerTest, LongMessageIsCutForTheLibraryAndKeptWholeInTheDeveloperLog) {
    proceso.setDebugMode(true);
    // The library removes "[ODBC]" from what it receives, which lays the cut open: 3 997 characters
    // of the original (660 prefixes and 37 "A") followed by "...".
    const QString mensaje = QString("[ODBC]").repeated(660) + QString(37, 'A') + QString(1003, 'B');
    // 660 times 6 characters plus 37 plus 1003 make 5000. The first 3997 end exactly with the last
    // "A", and the three dots bring the cut text to 4000.
    ASSERT_EQ(mensaje.size(), 5000);
    const QString cortado = QString(37, 'A') + "...";
    // Both forms of GrabarError are tried. The item in bold is not counted in the cut, since the
    // message part is the same in both expected lines.
    struct Caso {
        std::function<void()> grabar;
        QString linea;
    } casos[] = {
        {[&] { proceso.GrabarError(mensaje); }, cortado},
        {[&] { proceso.GrabarError(rtl::Variant(15), mensaje); }, "<b>15</b>  " + cortado},
    };
    for (const Caso& caso : casos) {
        // Both logs are emptied before each case, so the single expected line and the last log
        // line can only come from this call.
        proceso.gDtmLibre()->InicLog();
        proceso.cvLog->Clear(true);
        caso.grabar();
        EXPECT_EQ(ErroresLibreria(), QStringList{caso.linea});
        EXPECT_TRUE(proceso.HayError());
        // The message has no line break, so it stays whole in one entry and can be compared with
        // the end of the last line.
        const QStringList log = proceso.cvLog->GetLog().split("\r\n", Qt::SkipEmptyParts);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().endsWith(mensaje));
    }
}

TEST_F(RunnerTest, ProgressFormsReportTheirPositions) {
    // The display is started by hand, so the reports can be tested without a run around them.
    Preparar(10).IniciarBarra(true);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(proceso.SetProgreso(nullptr, 1000 + i, "EMPLEADO", "Paso", 10), ecNormal);
        EXPECT_EQ(p.item.Caption(), QString("%1 de 10").arg(i));
        EXPECT_EQ(p.barra.Progress(), i);
        EXPECT_EQ(proceso.RegistrosAvance(), i);
    }
    // The second form reports the given position and leaves the counter alone.
    proceso.SetProgreso(4, 2001, "OTRO", "Paso", 10);
    EXPECT_EQ(p.item.Caption(), "4 de 10");
    EXPECT_EQ(p.info.Caption(), "2001 OTRO");
    EXPECT_EQ(proceso.RegistrosAvance(), 10);
    // The third form reports its id as the item and always position 1.
    for (int id : {7, 8, 9}) {
        proceso.SetProgreso(id, "Paso", 10);
        EXPECT_EQ(p.item.Caption(), "1 de 10");
        // The id takes the place of the item code and the name is empty, which leaves the space
        // between them at the end.
        EXPECT_EQ(p.info.Caption(), QString("%1 ").arg(id));
    }
    EXPECT_EQ(proceso.RegistrosAvance(), 10);

    // The status record carries the session values at the time of the report.
    gStCodiUsua = "otro";
    proceso.SetProgreso(nullptr, 3001, "X", "Paso", 0);
    data::TClientDataSet& registro = *gEstTimer->FVdsGnRgpro;
    // Fifteen reports have been made by now, and the record set still holds one record: each
    // report overwrites it.
    EXPECT_EQ(registro.RecordCount(), 1);
    EXPECT_EQ(registro.FieldByName("COD_USUA")->AsString(), "otro");
    EXPECT_EQ(registro.FieldByName("COD_PROG")->AsString(), "VZetlina");
    EXPECT_EQ(registro.FieldByName("RMT_IPRO")->AsInteger(), 77);
    EXPECT_EQ(registro.FieldByName("COD_EMPR")->AsInteger(), 1);
    EXPECT_EQ(registro.FieldByName("RES_RGPR")->AsString(), "N");
    // The last report gave 0 records; what is stored is the total in use, 10.
    EXPECT_EQ(registro.FieldByName("NUM_RGPR")->AsInteger(), 10);
}

TEST_F(RunnerTest, ZeroTotalKeepsTheTotalInUse) {
    Preparar(10).IniciarBarra(true);
    // The report's 20 replaces the 10 of the preparation, and the 0 of the next report then keeps
    // 20.
    proceso.SetProgreso(nullptr, 1001, "", "Paso", 20);
    proceso.SetProgreso(nullptr, 1002, "", "Paso", 0);
    EXPECT_EQ(p.item.Caption(), "2 de 20");
    EXPECT_EQ(p.barra.MaxValue(), 20);
}

TEST_F(RunnerTest, TimeEllapsedIsEmptyBeforeARunAndAfterInit) {
    EXPECT_EQ(proceso.TimeEllapsed(), "");
    Recorrer(3);
    EXPECT_EQ(proceso.TimeEllapsed(), "0:00:03");
    proceso.Init();
    EXPECT_EQ(proceso.TimeEllapsed(), "");
    EXPECT_EQ(proceso.HoraInicio(), 0);
    EXPECT_EQ(proceso.RegistrosAvance(), 0);
}

TEST_F(RunnerTest, RefreshAndClearingProgressWorkOnTheCurrentDisplay) {
    // Without a display the refresh does nothing.
    proceso.ActualizarEstado();
    EXPECT_EQ(gEstTimer, nullptr);

    Preparar(10).IniciarBarra(true);
    proceso.SetProgreso(nullptr, 1001, "EMPLEADO", "Paso", 10);
    proceso.SetProgreso(nullptr, 1002, "EMPLEADO", "Paso", 10);
    // The clock moves with no report after it, so the 30 seconds can reach the label only through
    // ActualizarEstado. The position must stay at 2.
    Avanzar(30);
    proceso.ActualizarEstado();
    EXPECT_EQ(p.tiempo.Caption(), "0D:0H:0M:30S.");
    EXPECT_EQ(p.item.Caption(), "2 de 10");

    proceso.LimpiarProgreso();
    EXPECT_EQ(proceso.RegistrosAvance(), 0);
    EXPECT_EQ(p.item.Caption(), "0 de 10");
    EXPECT_EQ(p.barra.Progress(), 0);
    proceso.SetProgreso(nullptr, 1003, "EMPLEADO", "Paso", 10);
    EXPECT_EQ(p.item.Caption(), "1 de 10");
    EXPECT_EQ(p.tiempo.Caption(), "0D:0H:0M:30S."); // the start moment is kept
}

} // namespace
