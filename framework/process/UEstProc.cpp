// The progress display of a process run: preparing, refreshing and stopping it, and the local
// status record.
#include "framework/process/UEstProc.h"

#include "host/OVeloraOPR.Remote.h"
#include "library/UGnLibre.h"
#include "platform/data/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"
#include "platform/ui/application.h"
#include "platform/ui/colors.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <vector>

// Keeps one shared status object that shows a run's progress in labels and in a gauge shifting
// from green towards red. IniciarBarraProceso creates it and has to come first: until then
// ActualizarEstadoProceso and RegistrarAvanceLocal return at once. A local run writes its position
// into a one-row in-memory dataset, while a server run reads its row through a remote provider and
// lets a timer repeat the look. Both paths meet in ActEstado, which paints from that row.
// LiberarEstadoProceso, or the end of the Qt application, frees the object.
TEstTimer* gEstTimer = nullptr;

namespace {

// Shared by the writer and the reader of the status row; a row whose value here is 0 is not shown.
const QString kCodEmpl = QStringLiteral("COD_EMPL");

// The status timer: owned by the application object, which may free it first (when it frees its
// components at exit); then the status object forgets it instead of freeing it twice.
class TimerEstado : public ui::TTimer {
public:
    explicit TimerEstado(TEstTimer* pEstado) : ui::TTimer(&ui::Application()), FEstado(pEstado) {}
    // Covers the application freeing the timer first: FTimer becomes null, so the status object's
    // destructor finds nothing left to delete.
    ~TimerEstado() override {
        if (FEstado != nullptr)
            FEstado->FTimer = nullptr;
    }
    // Set to null by the status object while it is being destroyed, so the timer does not write
    // back into it.
    TEstTimer* FEstado;
};

// Qt runs this when the application object ends, before the application frees its components.
void LiberarAlSalir() {
    // Deleting the object also deletes its timer. The pointer is then cleared, so a later
    // LiberarEstadoProceso returns at once instead of freeing it again.
    delete gEstTimer;
    gEstTimer = nullptr;
}

// A null label is allowed, so a caller can leave out the parts of the display it does not have.
void Mostrar(ui::TLabel* pLabel, const QString& pTexto) {
    if (pLabel != nullptr)
        pLabel->SetCaption(pTexto);
}

} // namespace

// ---- TEstTimer ----

TEstTimer::TEstTimer() {
    // The application object owns the timer, so FTimer is a plain pointer that can become null
    // before this object ends.
    auto* timer = new TimerEstado(this);
    FTimer = timer;
    // Disabled before the handler is set: a TTimer starts as soon as it has one.
    FTimer->SetEnabled(false);
    FTimer->SetInterval(IntervaloTimer);
    // The handler captures this object, which is why the destructor has to delete the timer too: a
    // later tick would call into a freed object.
    FTimer->SetOnTimer([this](rtl::TComponent* Sender) { TimerActualizar(Sender); });
}

TEstTimer::~TEstTimer() {
    // The cast holds because the constructor stores a TimerEstado here. It yields null when the
    // application has already freed the timer.
    if (auto* timer = static_cast<TimerEstado*>(FTimer)) {
        timer->FEstado = nullptr;
        FTimer = nullptr;
        delete timer;
    }
}

// A tick brings no data of its own; it repeats the refresh with the connection, run and controls
// stored by the last ActualizarEstadoProceso.
void TEstTimer::TimerActualizar(rtl::TComponent* /*Sender*/) {
    ActEstado();
}

// A progress report refreshes the display once per record: asking the server every time cost a
// round trip per record for a label that shows whole seconds.
rtl::TDateTime TEstTimer::MomentoServidor() {
    if (FDComCnction == nullptr || !FDComCnction->Connected())
        return rtl::Now();
    // The stored difference counts only for the connection it was read from and for less than a
    // second. Example: the server said 10:00:05 when the local clock said 10:00:00, so the
    // difference is 5 s; 400 ms later the answer is 10:00:00.4 + 5 s = 10:00:05.4, with no call.
    // The validity test comes before elapsed(), which has no meaning on an invalidated timer.
    if (FRelojDe == FDComCnction && FRelojLeido.isValid() && FRelojLeido.elapsed() < kLecturaRelojMs)
        return rtl::Now() + FDiferenciaReloj;
    std::vector<rtl::Variant> argumentos;
    const rtl::TDateTime servidor =
        FDComCnction->AppServer().call(QStringLiteral("BuscarFechaServidor"), argumentos).toDateTime();
    FDiferenciaReloj = servidor - rtl::Now();
    FRelojDe = FDComCnction;
    FRelojLeido.start();
    return servidor;
}

// Picks the row for the kind of run, then updates texts, gauge and colour from it. Colour and
// total are kept between calls, so each call moves the display on from the one before.
void TEstTimer::ActEstado() {
    data::TDataSet* registro = nullptr;
    if (FBoLocal) {
        // Before the first RegistrarAvanceLocal the dataset exists but is not active, so there is
        // nothing to show yet.
        registro = FVdsGnRgpro.get();
        if (registro == nullptr || !registro->Active() || registro->FindField(kCodEmpl) == nullptr)
            return;
    } else {
        if (!FCdsGnRgpro)
            FCdsGnRgpro = std::make_unique<SClientDataSet>();
        SClientDataSet& cds = *FCdsGnRgpro;
        // Closed first so that Open fetches the row again, with the parameter values set below.
        cds.Close();
        cds.SetRemoteServer(FDComCnction);
        cds.ProviderName = QStringLiteral("DtsPGnRgpro");
        // The parameters are created once per dataset; later refreshes only assign new values.
        if (cds.Params().Count() == 0) {
            cds.Params().CreateParam(data::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
            cds.Params().CreateParam(data::ftInteger, QStringLiteral("PIN_RMT_IPRO"));
            cds.Params().CreateParam(data::ftString, QStringLiteral("PST_COD_PROG"));
            cds.Params().CreateParam(data::ftString, QStringLiteral("PST_COD_USUA"));
        }
        cds.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetValue(rtl::Variant(static_cast<int>(FCodEmpr)));
        cds.ParamByName(QStringLiteral("PIN_RMT_IPRO")).SetValue(rtl::Variant(FInSessionID));
        cds.Open();
        registro = &cds;
    }

    data::TField* codEmpl = registro->FindField(kCodEmpl);
    // An empty row or a zero code leaves labels, gauge and colour as they were.
    if (!registro->IsEmpty() && codEmpl != nullptr && codEmpl->AsFloat() != 0) {
        // Created on the first row shown and kept for later refreshes.
        if (!FDtmLibre)
            FDtmLibre = std::make_unique<TDtmGnLibre>(nullptr);
        Mostrar(FLblInfo, codEmpl->AsString() + QLatin1Char(' ') +
                              registro->FieldByName(QStringLiteral("NOM_EMPL"))->AsString().trimmed());
        Mostrar(FLblTiempo, FDtmLibre->TimeEllapsed(FDtHorInic, MomentoServidor()));

        const std::int32_t total = registro->FieldByName(QStringLiteral("NUM_RGPR"))->AsInteger();
        // The row's total replaces the prepared one only when it is positive and different, so a
        // row with 0 keeps the known total and the gauge's range.
        if (total > 0 && total != FCantRegis) {
            FCantRegis = total;
            if (FBarra != nullptr)
                FBarra->SetMaxValue(total);
        }
        const QString paso = registro->FieldByName(QStringLiteral("DES_RGPR"))->AsString().trimmed();
        // An empty description leaves the previous text in place.
        if (FLblDesProc != nullptr && !paso.isEmpty())
            FLblDesProc->SetCaption(paso);

        const std::int32_t posicion = registro->FieldByName(QStringLiteral("NRO_REGI"))->AsInteger();
        if (FBarra != nullptr)
            FBarra->SetProgress(posicion);
        Mostrar(FLblItemActual,
                QString::number(posicion) + QStringLiteral(" de ") + QString::number(FCantRegis));

        // An empty range (a run of 0 records) counts as the first half: no step, no division by 0.
        double avance = 0;
        if (FBarra != nullptr) {
            if (FBarra->MaxValue() > 0)
                avance = static_cast<double>(FBarra->Progress()) / FBarra->MaxValue();
        } else if (FCantRegis > 0) {
            avance = static_cast<double>(posicion) / FCantRegis;
        }
        // The colour moves one step per refresh, not per position. With 200 records the step is
        // 255 / 100 = 2.55: if each record is reported once, red climbs to about 255 over records
        // 1 to 100 (100 / 200 is still not above 0.5), then green falls to about 0 over 101 to
        // 200. The limits keep both within 0 to 255 when there are more refreshes than records.
        if (avance > 0.5) {
            FColorVerde -= FPasosDeColor;
            if (FColorVerde < 0)
                FColorVerde = 0;
        } else {
            FColorRojo += FPasosDeColor;
            if (FColorRojo > 255)
                FColorRojo = 255;
        }
        if (FBarra != nullptr) {
            FBarra->SetForeColor(ui::Color(static_cast<int>(FColorRojo), static_cast<int>(FColorVerde), 0));
            if (QWidget* w = FBarra->Widget())
                w->update();
        }
        // Lets the queued repaint happen before the caller continues with its work. Other pending
        // handlers can run here as well.
        ui::Application().ProcessMessages();
    }

    if (!FBoLocal) {
        // The server writes its registry row at its own pace: give it time before the next look.
        QThread::msleep(EsperaServidor);
        QThread::msleep(EsperaServidor);
    }
}

// ---- Unit procedures ----

void IniciarBarraProceso(ui::TGauge* pBarra, std::int32_t pInCantReg, ui::TLabel* pLblInfo,
                         ui::TLabel* pLblTiempo, ui::TLabel* pLblItemActual, ui::TLabel* pLblDesProc,
                         bool pBoLocal) {
    // Later runs reuse the object, so the exit routine is registered once for each object created.
    if (gEstTimer == nullptr) {
        gEstTimer = new TEstTimer();
        qAddPostRoutine(LiberarAlSalir);
    }
    TEstTimer& e = *gEstTimer;
    e.FBoLocal = pBoLocal;
    // Without this, a run starting within a second of the last reading would reuse the earlier
    // clock difference.
    e.OlvidarRelojServidor();
    // A new dataset drops the previous run's row, so it cannot appear as progress of this run.
    if (pBoLocal)
        e.FVdsGnRgpro = std::make_unique<data::TClientDataSet>(nullptr);
    else
        e.FCdsGnRgpro = std::make_unique<SClientDataSet>();

    e.FCantRegis = pInCantReg;
    e.FBarra = pBarra;
    e.FLblInfo = pLblInfo;
    e.FLblTiempo = pLblTiempo;
    e.FLblItemActual = pLblItemActual;
    if (pLblDesProc != nullptr)
        e.FLblDesProc = pLblDesProc;

    Mostrar(pLblInfo, QString());
    Mostrar(pLblTiempo, QStringLiteral("0D:0H:0M:0S"));
    Mostrar(pLblItemActual, QStringLiteral("0 de ") + QString::number(pInCantReg));
    Mostrar(pLblDesProc, QStringLiteral("Procesando..."));

    e.FColorRojo = 0;
    e.FColorVerde = 255;
    if (pBarra != nullptr) {
        pBarra->SetMaxValue(pInCantReg);
        pBarra->SetProgress(0);
        pBarra->SetForeColor(ui::Color(0, 255, 0));
    }
    // 255 / (records / 2); a run without records has no steps.
    e.FPasosDeColor = pInCantReg > 0 ? 255.0 / (pInCantReg / 2.0) : 0.0;
}

void ActualizarEstadoProceso(remote::Connection* pDComCnction, std::int16_t pSmCodEmpr,
                             std::int32_t pInSessionID, ui::TGauge* pBarra, ui::TLabel* pLblInfo,
                             ui::TLabel* pLblTiempo, ui::TLabel* pLblItemActual, rtl::TDateTime pDtHorInic,
                             ui::TLabel* pLblDesProc) {
    if (gEstTimer == nullptr)
        return; // no display has been prepared: nothing to show
    TEstTimer& e = *gEstTimer;
    e.FDComCnction = pDComCnction;
    e.FCodEmpr = pSmCodEmpr;
    e.FInSessionID = pInSessionID;
    e.FBarra = pBarra;
    e.FLblInfo = pLblInfo;
    e.FLblTiempo = pLblTiempo;
    e.FLblItemActual = pLblItemActual;
    if (pLblDesProc != nullptr)
        e.FLblDesProc = pLblDesProc;
    e.FDtHorInic = pDtHorInic;

    // The refresh pumps messages, so a tick left enabled could start another refresh inside this
    // one.
    if (e.FTimer != nullptr)
        e.FTimer->SetEnabled(false);
    e.ActEstado();
    // gEstTimer may have been released by a handler that ran during the refresh's pump.
    if (gEstTimer != nullptr && !gEstTimer->FBoLocal && gEstTimer->FTimer != nullptr)
        gEstTimer->FTimer->SetEnabled(true);
}

// Only the ticks stop; the object and its values stay, and the next ActualizarEstadoProceso of a
// server run starts the timer again.
void DetenerEstadoProceso() {
    if (gEstTimer != nullptr && gEstTimer->FTimer != nullptr)
        gEstTimer->FTimer->SetEnabled(false);
}

void RegistrarAvanceLocal(const QString& pStCodUsua, const QString& pStCodProg, std::int32_t pInRmtIpro,
                          std::int16_t pSmCodEmpr, double pDoCodEmpl, const QString& pStNomEmpl,
                          std::int32_t pInNroRegi, const QString& pStResRgpr, const QString& pStDesRgpr,
                          rtl::TDateTime pDtFecRgpr, std::int32_t pInNumRgpr) {
    if (gEstTimer == nullptr || !gEstTimer->FBoLocal)
        return;
    TEstTimer& e = *gEstTimer;
    // 0 means that the caller gives no total, so the one known to the display is written.
    if (pInNumRgpr == 0)
        pInNumRgpr = e.FCantRegis;
    if (!e.FVdsGnRgpro)
        e.FVdsGnRgpro = std::make_unique<data::TClientDataSet>(nullptr);
    data::TClientDataSet& vds = *e.FVdsGnRgpro;
    try {
        // The structure is built on the first report of a run; later reports reuse the open
        // dataset.
        if (!vds.Active()) {
            data::TFieldDefs& defs = vds.FieldDefs();
            defs.Clear();
            defs.Add(QStringLiteral("RMT_IPRO"), data::ftInteger);
            defs.Add(QStringLiteral("COD_EMPR"), data::ftSmallint);
            defs.Add(kCodEmpl, data::ftFloat);
            defs.Add(QStringLiteral("NOM_EMPL"), data::ftString, 128);
            defs.Add(QStringLiteral("NRO_REGI"), data::ftInteger);
            defs.Add(QStringLiteral("COD_USUA"), data::ftString, 8);
            defs.Add(QStringLiteral("COD_PROG"), data::ftString, 8);
            defs.Add(QStringLiteral("RES_RGPR"), data::ftString, 1);
            defs.Add(QStringLiteral("DES_RGPR"), data::ftString, 255);
            defs.Add(QStringLiteral("FEC_RGPR"), data::ftDateTime);
            defs.Add(QStringLiteral("NUM_RGPR"), data::ftFloat);
            vds.CreateDataSet();
        }
        // Emptied before each append, so the row ActEstado reads is the latest report.
        vds.EmptyDataSet();
        vds.Append();
        vds.FieldByName(QStringLiteral("NRO_REGI"))->SetAsInteger(pInNroRegi);
        vds.FieldByName(kCodEmpl)->SetAsFloat(pDoCodEmpl);
        vds.FieldByName(QStringLiteral("NOM_EMPL"))->SetAsString(pStNomEmpl);
        vds.FieldByName(QStringLiteral("RES_RGPR"))->SetAsString(pStResRgpr);
        vds.FieldByName(QStringLiteral("DES_RGPR"))->SetAsString(pStDesRgpr);
        vds.FieldByName(QStringLiteral("FEC_RGPR"))->SetValue(rtl::Variant::fromDate(pDtFecRgpr));
        vds.FieldByName(QStringLiteral("NUM_RGPR"))->SetAsFloat(pInNumRgpr);
        vds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(pSmCodEmpr);
        vds.FieldByName(QStringLiteral("RMT_IPRO"))->SetAsInteger(pInRmtIpro);
        vds.FieldByName(QStringLiteral("COD_PROG"))->SetAsString(pStCodProg);
        vds.FieldByName(QStringLiteral("COD_USUA"))->SetAsString(pStCodUsua);
        vds.Post();
    } catch (const rtl::Exception& error) {
        // A row left half inserted would make every later report fail the same way.
        try {
            // Skipped when the failure came before the dataset was open. Errors from the cancel
            // itself are swallowed so that the original one reaches the caller.
            if (vds.Active())
                vds.Cancel();
        } catch (...) {
        }
        throw rtl::Exception(QStringLiteral("Iniciar Registro del Proceso: ") + error.Message());
    }
    // Hands the stored controls and start time back unchanged; only the company code and the run
    // number come from this report.
    ActualizarEstadoProceso(e.FDComCnction, pSmCodEmpr, pInRmtIpro, e.FBarra, e.FLblInfo, e.FLblTiempo,
                            e.FLblItemActual, e.FDtHorInic, e.FLblDesProc);
}

void LiberarEstadoProceso() {
    if (gEstTimer == nullptr)
        return;
    // Removed before the release, so Qt does not keep a pointer to a routine of a module that may
    // be about to unload.
    qRemovePostRoutine(LiberarAlSalir);
    LiberarAlSalir();
}
