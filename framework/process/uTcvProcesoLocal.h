// TcvProcesoLocal: the process runner that works inside the client, on the user-interface thread.
#pragma once

#include "framework/process/uTcvProceso.h"
#include "platform/data/dataset.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"
#include "platform/ui/gauge.h"
#include "platform/ui/label.h"

#include <QString>
#include <cstdint>

class TcvDevLog;
class TFrmFormaProcesos;
class SClientDataSet;
class SDCOMConnection;

class CZ_EXPORT TcvProcesoLocal : public TcvProceso {
public:
    // The owner is normally a process form; the runner then uses its remote connection.
    explicit TcvProcesoLocal(rtl::TComponent* AOwner);
    ~TcvProcesoLocal() override;

    TcvProcesoLocal& Init();
    TcvProcesoLocal& setBarraProgreso(ui::TGauge* pBarra, std::int32_t pInCantReg,
                                      ui::TLabel* pLblInformacion, ui::TLabel* pLblTiempo,
                                      ui::TLabel* pLblItemActual, ui::TLabel* plblSubProceso);
    // Runs the process synchronously: the events in their fixed order, the display, the outcome.
    void Procesar();
    TcvProcesoLocal& IniciarBarra(bool pIniciaTiempo);

    // Progress reports; each answers ecCancelado once cancellation has been requested.
    TcvEstadoCiclo SetProgreso(data::TDataSet* pQuery, std::int32_t pCodEmpl, const QString& pNombEmpl,
                               const QString& pDescProceso, std::int32_t pTotalRegistros);
    TcvEstadoCiclo SetProgreso(std::int32_t pIdRegistro, std::int32_t pCodEmpl, const QString& pNombEmpl,
                               const QString& pDescProceso, std::int32_t pTotalRegistros);
    TcvEstadoCiclo SetProgreso(std::int32_t pIdRegistro, const QString& pDescProceso,
                               std::int32_t pTotalRegistros);

    TcvProcesoLocal& SolicitarCancelacion();
    TcvProcesoLocal& ActualizarEstado();
    TcvProcesoLocal& GrabarError(const QString& pMensaje);
    TcvProcesoLocal& GrabarError(const rtl::Variant& pVaCodigo, const QString& pMensaje);
    // Shows the error report of the run (the in-memory list and the run's logged rows).
    void GenerarReporteErrores(SClientDataSet* pQryGnEmpre, const QString& pStTituloRpt,
                               const QString& pStDefinicRpt);
    TcvProcesoLocal& LimpiarLogErrores();
    TcvProcesoLocal& LimpiarProgreso();
    TcvProcesoLocal& CheckDebugRequest(bool pDefineRuta);
    TcvProcesoLocal& Finalizar();
    void ConfigurarReporteador();

    // Properties.
    bool ProcesoCancelado() const { return FProcesoCancelado; }
    const QString& StError() const { return FStError; }
    void setStError(const QString& pValor); // a non-empty text also sets Resultado to 1
    rtl::TDateTime HoraFin() const { return FHoraFin; }
    rtl::TDateTime HoraInicio() const { return FHoraInicio; }
    std::int32_t Resultado() const { return FResultado; }
    void setResultado(std::int32_t pValor) { FResultado = pValor; }
    // Elapsed time of the work as H:MM:SS; empty before a run and after Init.
    QString TimeEllapsed() const;
    // The error indicator of the runner's library data module.
    bool HayError() const;

    TcvOnTerminate OnTerminate;
    TcvNotifyEvent OnProcesar;
    TcvNotifyEvent OnBeforeProceso;

    TcvDevLog* cvLog = nullptr;             // owned; environment teCliente
    TFrmFormaProcesos* FormaBase = nullptr; // the owner when it is a process form

protected:
    void ActualizarDebugMode() override;

private:
    SDCOMConnection* Conexion() const; // FormaBase's DCOMCnction, or nullptr
    static void Bombear();

    ui::TGauge* FBarra = nullptr;
    std::int32_t FInCantReg = 0;
    ui::TLabel* FLblInformacion = nullptr;
    ui::TLabel* fLblTiempo = nullptr;
    ui::TLabel* FLblItemActual = nullptr;
    ui::TLabel* FlblSubProceso = nullptr;
    rtl::TDateTime DtHorInic = 0;
    bool FProcesoCancelado = false;
    QString FStError;
    rtl::TDateTime FHoraFin = 0;
    rtl::TDateTime FHoraInicio = 0;
    std::int32_t FResultado = 0;
};
