// TcvProcesoLocal: the run, progress reports, cancellation, error recording and clean-ups.
#include "framework/process/uTcvProcesoLocal.h"

#include "framework/log/uTcvDevLog.h"
#include "framework/process/UEstProc.h"
#include "framework/process/batchtiming.h"
#include "host/OVGnProceOP.h"
#include "host/OVeloraOPR.Remote.h"
#include "library/UGnLibre.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "util/uTcvHelpers.System.h"

#include <vector>

namespace {

// The runner's own work in the batch timing summary: its application-server calls (clean-ups, log
// start, error rows) and its progress reports with their pumps.
const proc::BatchTiming::StageId kEtapaServidor = proc::BatchTiming::Register("server");
// SetProgreso opens this stage and then calls Bombear, which opens it again, so scopes of the same
// stage nest. Interface events handled during the pump also fall inside it.
const proc::BatchTiming::StageId kEtapaProgreso = proc::BatchTiming::Register("progress");

// Limit passed to TruncarTexto for the text sent to the library module; cvLog receives the same
// message whole.
constexpr int kLongitudMensajeLibreria = 4000;

// Reads the Tag anew on each call, whereas FInCodiEmpr is a copy taken when the runner was built;
// a company change in between makes the two differ. The code has to fit in 16 bits, so 32767 is
// the highest usable one.
std::int16_t EmpresaDeSesion() {
    return static_cast<std::int16_t>(ui::Application().Tag);
}

} // namespace

// Copies the session globals once. The form's FormCreate sets the user and session id at login, so
// a runner built before that needs them through its setters.
TcvProcesoLocal::TcvProcesoLocal(rtl::TComponent* AOwner) : TcvProceso(AOwner) {
    // Any owner that is not a process form gives nullptr here. The runner still works then, but
    // without a connection, so the server clean-ups are skipped.
    FormaBase = dynamic_cast<TFrmFormaProcesos*>(AOwner);
    cvLog = new TcvDevLog(this);
    cvLog->setEntorno(teCliente);

    FInCodiEmpr = static_cast<std::int32_t>(ui::Application().Tag);
    FRegistrosAvance = 0;
    FTotalRegistros = 0;
    FStNombProg = gStNombProg;
    FStCodiUsua = gStCodiUsua;
    FInSessionID = gInSessionID;
    FStDriver = gStDriver;
    FDebugMode = false;
    FStConsulta.clear();
    FManejaTrx = false;
    FManejaLogCache = false;
    FProgressBuffer = 0;
    // Comes after FormaBase is set, since without it the call does nothing.
    ConfigurarReporteador();
}

TcvProcesoLocal::~TcvProcesoLocal() = default;

SDCOMConnection* TcvProcesoLocal::Conexion() const {
    return FormaBase != nullptr ? FormaBase->DCOMCnction : nullptr;
}

// Runs pending interface events inside the current call, because the work occupies the
// user-interface thread. A cancel button gets its chance to call SolicitarCancelacion here, and
// other handlers can equally run in the middle of a process.
void TcvProcesoLocal::Bombear() {
    proc::BatchTiming::Scope tiempo(kEtapaProgreso);
    ui::Application().ProcessMessages();
}

void TcvProcesoLocal::ActualizarDebugMode() {
    cvLog->setDebugMode(FDebugMode);
}

// Registers the library module so that its reports preview in the owner form. The form replaces
// its whole list on each call, so modules assigned earlier lose their entry.
void TcvProcesoLocal::ConfigurarReporteador() {
    if (FormaBase != nullptr)
        FormaBase->CvAsignarRptPreview({FDtmLibre});
}

// An empty text clears the message but leaves FResultado alone; Init and Procesar zero the result
// themselves.
void TcvProcesoLocal::setStError(const QString& pValor) {
    FStError = pValor;
    if (!pValor.isEmpty())
        FResultado = 1;
}

// Needed before a runner is reused after a cancellation: Procesar does not clear
// FProcesoCancelado, so without Init the first progress report would already answer ecCancelado.
TcvProcesoLocal& TcvProcesoLocal::Init() {
    FHoraInicio = 0;
    FHoraFin = 0;
    FStError.clear();
    FResultado = 0;
    FRegistrosAvance = 0;
    FProcesoCancelado = false;
    cvLog->Clear(true);
    return *this;
}

// Only stores the pointers; IniciarBarra puts them to use. Call it before Procesar, and keep the
// controls alive while the run lasts.
TcvProcesoLocal& TcvProcesoLocal::setBarraProgreso(ui::TGauge* pBarra, std::int32_t pInCantReg,
                                                   ui::TLabel* pLblInformacion, ui::TLabel* pLblTiempo,
                                                   ui::TLabel* pLblItemActual, ui::TLabel* plblSubProceso) {
    FBarra = pBarra;
    FInCantReg = pInCantReg;
    FLblInformacion = pLblInformacion;
    fLblTiempo = pLblTiempo;
    FLblItemActual = pLblItemActual;
    FlblSubProceso = plblSubProceso;
    return *this;
}

// With false the earlier DtHorInic is kept, so the time display goes on counting from the previous
// start.
TcvProcesoLocal& TcvProcesoLocal::IniciarBarra(bool pIniciaTiempo) {
    if (pIniciaTiempo)
        DtHorInic = rtl::Now();
    IniciarBarraProceso(FBarra, FInCantReg, FLblInformacion, fLblTiempo, FLblItemActual, FlblSubProceso,
                        true);
    // gEstTimer is used without a null test, so IniciarBarraProceso has to come first and leave a
    // timer in place.
    gEstTimer->FDComCnction = Conexion();
    gEstTimer->FDtHorInic = DtHorInic;
    return *this;
}

// An rtl::Exception from OnProcesar becomes a logged error and the run still reaches OnTerminate.
// Other exception types, and whatever OnBeforeProceso throws, pass on to the caller without
// OnTerminate being called.
void TcvProcesoLocal::Procesar() {
    setStError(QString());
    {
        proc::BatchTiming::Scope tiempo(kEtapaServidor);
        // If this or InicLog throws, Procesar ends before any event has fired and before the
        // registry clean-up applies.
        LimpiarLogErrores();
        FDtmLibre->InicLog();
    }

    // From here on the run's registry row is deleted before Procesar returns, however it ends.
    auto limpiarRegistro = [this] {
        SDCOMConnection* conexion = Conexion();
        if (conexion == nullptr)
            return; // without a process form there is no server registry to clean
        proc::BatchTiming::Scope tiempo(kEtapaServidor);
        try {
            FDtmLibre->LimpiarRegistroProc(conexion, static_cast<std::int16_t>(InCodiEmpr()), FInSessionID,
                                           FStCodiUsua, FStNombProg);
        } catch (...) {
            // The registry row is advisory: a failed deletion must not change the run's outcome.
        }
    };

    try {
        // With no work assigned, OnTerminate receives false for both flags, whatever HayError or a
        // cancellation request says, and the bar is not started.
        if (!OnProcesar) {
            if (OnTerminate)
                OnTerminate(this, false, false);
        } else {
            // Runs before the bar and both start times are set, so it can still call
            // setBarraProgreso and its duration is not counted.
            if (OnBeforeProceso) {
                OnBeforeProceso(this);
                Bombear();
            }
            IniciarBarra(true);
            Bombear();

            try {
                // Reset after OnBeforeProceso, so a result set in that event does not survive.
                FResultado = 0;
                FHoraInicio = rtl::Now();
                try {
                    OnProcesar(this);
                } catch (...) {
                    // The end time is taken on failure too; otherwise TimeEllapsed would combine
                    // this start with an old or zero end.
                    FHoraFin = rtl::Now();
                    throw;
                }
                FHoraFin = rtl::Now();
                Bombear();
            } catch (const rtl::Exception& error) {
                // If recording the error fails as well, the display is stopped and the exception
                // that leaves is the one from GrabarError, not the original.
                try {
                    GrabarError(QStringLiteral("Error al ejecutar el proceso: ") + error.Message());
                } catch (...) {
                    DetenerEstadoProceso();
                    Bombear();
                    throw;
                }
            } catch (...) {
                DetenerEstadoProceso();
                Bombear();
                throw;
            }
            DetenerEstadoProceso();
            Bombear();

            // A message set by OnProcesar along with a nonzero result is kept; the general text is
            // only for errors that left FResultado at 0. It also turns the result into 1. In the
            // flag below only 1 counts as failure: a result of 2 without HayError reaches
            // OnTerminate as false.
            if (FResultado == 0 && HayError())
                setStError(QStringLiteral("Proceso terminado con errores. Verifique el Log"));
            if (OnTerminate)
                OnTerminate(this, HayError() || FResultado == 1, FProcesoCancelado);
        }
    } catch (...) {
        limpiarRegistro();
        throw;
    }
    // Comes after OnTerminate, so the registry row has not yet been deleted by this run while that
    // handler executes.
    limpiarRegistro();
}

// Numbers the records itself: the first call after Init reports 1, the next 2. pQuery is not used.
// Nothing is interrupted here; the work must stop by itself on ecCancelado, and each further call
// adds the log line again.
TcvEstadoCiclo TcvProcesoLocal::SetProgreso(data::TDataSet* /*pQuery*/, std::int32_t pCodEmpl,
                                            const QString& pNombEmpl, const QString& pDescProceso,
                                            std::int32_t pTotalRegistros) {
    proc::BatchTiming::Scope tiempo(kEtapaProgreso);
    ++FRegistrosAvance;
    RegistrarAvanceLocal(gStCodiUsua, gStNombProg, gInSessionID, EmpresaDeSesion(), pCodEmpl, pNombEmpl,
                         FRegistrosAvance, QStringLiteral("N"), pDescProceso, rtl::Now(), pTotalRegistros);
    // Decided before the pump, so a cancellation clicked during this call is answered by the next
    // one: if record 10's pump handles the click, 10 still returns ecNormal and 11 returns
    // ecCancelado.
    const TcvEstadoCiclo respuesta = FProcesoCancelado ? ecCancelado : ecNormal;
    if (respuesta == ecCancelado)
        cvLog->Add(QStringLiteral("Proceso Cancelado"));
    Bombear();
    return respuesta;
}

// The caller supplies the record number, so FRegistrosAvance does not move, and a cancellation is
// answered without a log line.
TcvEstadoCiclo TcvProcesoLocal::SetProgreso(std::int32_t pIdRegistro, std::int32_t pCodEmpl,
                                            const QString& pNombEmpl, const QString& pDescProceso,
                                            std::int32_t pTotalRegistros) {
    proc::BatchTiming::Scope tiempo(kEtapaProgreso);
    RegistrarAvanceLocal(gStCodiUsua, gStNombProg, gInSessionID, EmpresaDeSesion(), pCodEmpl, pNombEmpl,
                         pIdRegistro, QStringLiteral("N"), pDescProceso, rtl::Now(), pTotalRegistros);
    const TcvEstadoCiclo respuesta = FProcesoCancelado ? ecCancelado : ecNormal;
    Bombear();
    return respuesta;
}

// pIdRegistro travels in the position where the other overloads pass pCodEmpl, with an empty name
// and a fixed record number of 1.
TcvEstadoCiclo TcvProcesoLocal::SetProgreso(std::int32_t pIdRegistro, const QString& pDescProceso,
                                            std::int32_t pTotalRegistros) {
    proc::BatchTiming::Scope tiempo(kEtapaProgreso);
    RegistrarAvanceLocal(gStCodiUsua, gStNombProg, gInSessionID, EmpresaDeSesion(), pIdRegistro, QString(), 1,
                         QStringLiteral("N"), pDescProceso, rtl::Now(), pTotalRegistros);
    const TcvEstadoCiclo respuesta = FProcesoCancelado ? ecCancelado : ecNormal;
    Bombear();
    return respuesta;
}

// Only raises a flag; the work learns of it from its next SetProgreso, and OnTerminate receives it
// as pBoCancelado.
TcvProcesoLocal& TcvProcesoLocal::SolicitarCancelacion() {
    FProcesoCancelado = true;
    return *this;
}

TcvProcesoLocal& TcvProcesoLocal::ActualizarEstado() {
    if (gEstTimer == nullptr)
        return *this;
    ActualizarEstadoProceso(Conexion(), static_cast<std::int16_t>(InCodiEmpr()), FInSessionID,
                            gEstTimer->FBarra, gEstTimer->FLblInfo, gEstTimer->FLblTiempo,
                            gEstTimer->FLblItemActual, DtHorInic, nullptr);
    Bombear();
    return *this;
}

// Leaves StError and Resultado untouched; Procesar later derives the outcome from HayError.
TcvProcesoLocal& TcvProcesoLocal::GrabarError(const QString& pMensaje) {
    proc::BatchTiming::Scope tiempo(kEtapaServidor);
    cvLog->Add(pMensaje);
    FDtmLibre->GrabarLogQ2Cli(TruncarTexto(pMensaje, kLongitudMensajeLibreria));
    return *this;
}

TcvProcesoLocal& TcvProcesoLocal::GrabarError(const rtl::Variant& pVaCodigo, const QString& pMensaje) {
    proc::BatchTiming::Scope tiempo(kEtapaServidor);
    cvLog->Add(pMensaje);
    FDtmLibre->GrabarLogCli(pVaCodigo, TruncarTexto(pMensaje, kLongitudMensajeLibreria));
    return *this;
}

void TcvProcesoLocal::GenerarReporteErrores(SClientDataSet* pQryGnEmpre, const QString& pStTituloRpt,
                                            const QString& pStDefinicRpt) {
    // These fields carry the report's data, since GenerarRptError takes no company, user or
    // program; they must be filled before it is called. The company is the one selected now, not
    // the runner's copy.
    FDtmLibre->gSmCodigoEmpresa = EmpresaDeSesion();
    FDtmLibre->gStCodUsua = FStCodiUsua;
    FDtmLibre->gStCodProg = FStNombProg;
    FDtmLibre->gStTituloRpt = pStTituloRpt;
    FDtmLibre->gStRptDefinicion = pStDefinicRpt;
    FDtmLibre->GenerarRptError(FInSessionID, pQryGnEmpre, false);
}

TcvProcesoLocal& TcvProcesoLocal::LimpiarLogErrores() {
    SDCOMConnection* conexion = Conexion();
    if (conexion != nullptr)
        FDtmLibre->LimpiarLogErrores(conexion, static_cast<std::int16_t>(InCodiEmpr()), FInSessionID,
                                     FStCodiUsua, FStNombProg);
    return *this;
}

// Empties the progress rows if their data set is open, redraws the bar with the clock still
// running, and restarts the count, so the next self-numbered report is 1.
TcvProcesoLocal& TcvProcesoLocal::LimpiarProgreso() {
    if (gEstTimer != nullptr && gEstTimer->FVdsGnRgpro && gEstTimer->FVdsGnRgpro->Active())
        gEstTimer->FVdsGnRgpro->EmptyDataSet();
    IniciarBarra(false);
    FRegistrosAvance = 0;
    return *this;
}

// Debug mode can only be switched on here: once active, the method returns without asking the log
// again. The file path goes in before the request is checked.
TcvProcesoLocal& TcvProcesoLocal::CheckDebugRequest(bool pDefineRuta) {
    if (FDebugMode)
        return *this;
    if (pDefineRuta)
        cvLog->setRutaArchivo(FStNombProg);
    cvLog->CheckDebugRequest();
    if (cvLog->DebugMode())
        setDebugMode(true);
    return *this;
}

TcvProcesoLocal& TcvProcesoLocal::Finalizar() {
    DetenerEstadoProceso();
    return *this;
}

// Two zero times mean that no work has started since construction or the last Init.
QString TcvProcesoLocal::TimeEllapsed() const {
    if (FHoraInicio == 0 && FHoraFin == 0)
        return QString();
    return TiempoTranscurrido(FHoraInicio, FHoraFin, false);
}

bool TcvProcesoLocal::HayError() const {
    return FDtmLibre->gBoIndErro;
}
