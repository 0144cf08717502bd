// TcvProceso: the base component of the process objects (run identity, settings, parameters and
// the run's own library data module); TcvEstadoCiclo and TcvOnTerminate.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"

#include <QString>
#include <cstdint>
#include <functional>

// Holds what a process runner needs to know about its run: program, user, company, session,
// progress counts, and the library data module it logs through. A derived class fills the
// protected fields, as TcvProcesoLocal does from the session globals, and callers can then change
// them through the setters. Work in progress is answered with a TcvEstadoCiclo, and a run closes
// with TcvOnTerminate, whose two flags keep failure apart from cancellation.
class TcvParametros;
class TDtmGnLibre;

// Answer of a progress report.
enum TcvEstadoCiclo { ecNormal, ecCancelado, ecFinHilo, ecFinProceso };

// Closing event of a run.
using TcvOnTerminate = std::function<void(rtl::TComponent* Sender, bool pBoError, bool pBoCancelado)>;
// Notification events of a run (Sender: the runner).
using TcvNotifyEvent = std::function<void(rtl::TComponent* Sender)>;

// Abstract through ActualizarDebugMode, so a concrete runner decides what a change of debug mode
// reaches.
class CZ_EXPORT TcvProceso : public rtl::TComponent {
public:
    explicit TcvProceso(rtl::TComponent* AOwner);
    ~TcvProceso() override;

    // Properties.
    std::int32_t InCodiEmpr() { return ObtenerInCodiEmpr(); }
    // Writes the field directly, while InCodiEmpr() reads through the virtual ObtenerInCodiEmpr;
    // an override there can therefore answer something other than the value set here.
    void setInCodiEmpr(std::int32_t pValor) { FInCodiEmpr = pValor; }
    std::int32_t RegistrosAvance() const { return FRegistrosAvance; }
    void setRegistrosAvance(std::int32_t pValor) { FRegistrosAvance = pValor; }
    std::int32_t TotalRegistros() const { return FTotalRegistros; }
    void setTotalRegistros(std::int32_t pValor) { FTotalRegistros = pValor; }
    const QString& StNombProg() const { return FStNombProg; }
    void setStNombProg(const QString& pValor) { FStNombProg = pValor; }
    const QString& StCodiUsua() const { return FStCodiUsua; }
    void setStCodiUsua(const QString& pValor) { FStCodiUsua = pValor; }
    std::int32_t InSessionID() const { return FInSessionID; }
    void setInSessionID(std::int32_t pValor) { FInSessionID = pValor; }
    bool DebugMode() const { return FDebugMode; }
    void setDebugMode(bool pValor); // stores it, then ActualizarDebugMode
    const QString& StConsulta() const { return FStConsulta; }
    void setStConsulta(const QString& pValor) { FStConsulta = pValor; }
    const QString& StDriver() const { return FStDriver; }
    void setStDriver(const QString& pValor) { FStDriver = pValor; }
    bool ManejaTrx() const { return FManejaTrx; }
    void setManejaTrx(bool pValor) { FManejaTrx = pValor; }
    bool ManejaLogCache() const { return FManejaLogCache; }
    void setManejaLogCache(bool pValor) { FManejaLogCache = pValor; }
    std::int32_t ProgressBuffer() const { return FProgressBuffer; }
    void setProgressBuffer(std::int32_t pValor) { FProgressBuffer = pValor; }

    TcvParametros* cvParams = nullptr; // owned
    // The runner keeps ownership: a caller must not delete the module or hold the pointer longer
    // than the runner lives.
    TDtmGnLibre* gDtmLibre() const { return FDtmLibre; }

protected:
    virtual std::int32_t ObtenerInCodiEmpr();
    // Assigning FDebugMode directly bypasses this hook; only setDebugMode leads to it.
    virtual void ActualizarDebugMode() = 0;

    std::int32_t FInCodiEmpr = 0;
    std::int32_t FRegistrosAvance = 0;
    std::int32_t FTotalRegistros = 0;
    QString FStNombProg;
    QString FStCodiUsua;
    std::int32_t FInSessionID = 0;
    bool FDebugMode = false;
    QString FStConsulta;
    QString FStDriver;
    bool FManejaTrx = false;
    bool FManejaLogCache = false;
    // TcvProcesoLocal replaces this 1 with 0 in its constructor.
    std::int32_t FProgressBuffer = 1;
    TDtmGnLibre* FDtmLibre = nullptr; // owned
};
