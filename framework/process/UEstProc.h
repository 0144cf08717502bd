// UEstProc: the progress display of a process run (TEstTimer, gEstTimer) and its unit procedures.
#pragma once

#include "platform/data/clientdataset.h"
#include "platform/remote/connection.h"
#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/ui/gauge.h"
#include "platform/ui/label.h"
#include "platform/ui/timer.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <memory>

class SClientDataSet;
class TDtmGnLibre;

// The status object: the display's controls, its colour state and the status record it reads
// (one in-memory row for a local run, the server's registry row for a server run).
class CZ_EXPORT TEstTimer {
public:
    static constexpr int IntervaloTimer = 19980;
    static constexpr int EsperaServidor = 666; // milliseconds, waited twice after a server refresh

    TEstTimer();
    ~TEstTimer();
    TEstTimer(const TEstTimer&) = delete;
    TEstTimer& operator=(const TEstTimer&) = delete;

    // Refreshes the display from the status record.
    void ActEstado();
    void TimerActualizar(rtl::TComponent* Sender);

    remote::Connection* FDComCnction = nullptr; // not owned; nullptr: the local clock is used
    ui::TTimer* FTimer = nullptr;               // owned by the application object
    std::int16_t FCodEmpr = 0;
    std::int32_t FCantRegis = 0;
    std::int32_t FInSessionID = 0;
    ui::TGauge* FBarra = nullptr;
    ui::TLabel* FLblDesProc = nullptr;
    ui::TLabel* FLblInfo = nullptr;
    ui::TLabel* FLblTiempo = nullptr;
    ui::TLabel* FLblItemActual = nullptr;
    std::unique_ptr<SClientDataSet> FCdsGnRgpro;
    std::unique_ptr<data::TClientDataSet> FVdsGnRgpro;
    rtl::TDateTime FDtHorInic = 0;
    double FColorRojo = 0;
    double FColorVerde = 255;
    double FPasosDeColor = 0;
    bool FBoLocal = true;

    // The next time label reads the server's clock again (a new run starts).
    void OlvidarRelojServidor() { FRelojLeido.invalidate(); }

private:
    // The server's current moment: read through the server at most once a second; in between,
    // the local clock plus the difference seen at the last reading.
    rtl::TDateTime MomentoServidor();
    static constexpr qint64 kLecturaRelojMs = 1000;
    const remote::Connection* FRelojDe = nullptr;
    QElapsedTimer FRelojLeido;
    rtl::TDateTime FDiferenciaReloj = 0;
    std::unique_ptr<TDtmGnLibre> FDtmLibre; // its TimeEllapsed writes the time label
};

// The status object, created by the first IniciarBarraProceso; nullptr before that and after
// LiberarEstadoProceso.
CZ_EXPORT extern TEstTimer* gEstTimer;

// Prepares the display for a run of pInCantReg records (0 records: no colour steps).
CZ_EXPORT void IniciarBarraProceso(ui::TGauge* pBarra, std::int32_t pInCantReg, ui::TLabel* pLblInfo,
                                   ui::TLabel* pLblTiempo, ui::TLabel* pLblItemActual,
                                   ui::TLabel* pLblDesProc, bool pBoLocal);
// Stores the connection, run and controls, then refreshes; the timer runs again only for a server run.
CZ_EXPORT void ActualizarEstadoProceso(remote::Connection* pDComCnction, std::int16_t pSmCodEmpr,
                                       std::int32_t pInSessionID, ui::TGauge* pBarra, ui::TLabel* pLblInfo,
                                       ui::TLabel* pLblTiempo, ui::TLabel* pLblItemActual,
                                       rtl::TDateTime pDtHorInic, ui::TLabel* pLblDesProc);
CZ_EXPORT void DetenerEstadoProceso();
// Writes the one-row status record of a local run and refreshes the display at once.
CZ_EXPORT void RegistrarAvanceLocal(const QString& pStCodUsua, const QString& pStCodProg,
                                    std::int32_t pInRmtIpro, std::int16_t pSmCodEmpr, double pDoCodEmpl,
                                    const QString& pStNomEmpl, std::int32_t pInNroRegi,
                                    const QString& pStResRgpr, const QString& pStDesRgpr,
                                    rtl::TDateTime pDtFecRgpr, std::int32_t pInNumRgpr);
// Releases the status object and its timer; the module calls it when it is unloaded (it also runs
// when the Qt application ends, whichever comes first).
CZ_EXPORT void LiberarEstadoProceso();
