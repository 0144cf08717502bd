// TFrmZetlina: the parameter form of the projection report (concept, prototype, closing text,
// report type, output folder, employees) with its checks and the preview of the selected employees.
#pragma once

#include "host/OVGnProceOP.h"
#include "host/OVeloraOPR.Controls.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/ui/button.h"
#include "platform/ui/dbedit.h"
#include "platform/ui/edit.h"
#include "platform/ui/gauge.h"
#include "platform/ui/label.h"
#include "platform/ui/memo.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/radiogroup.h"
#include "report/DZetlina.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTabBar> // TPageControl::TabBar needs the complete class
#include <memory>

class TcvProcesoLocal;

namespace rpt {
class PreviewWindow;
class PreparedReport;
} // namespace rpt

class TFrmZetlina;

// The module's objects: the data module is created first, the form binds to it when it is built.
CZ_EXPORT extern TDtmZetlina* DtmZetlina;
CZ_EXPORT extern TFrmZetlina* FrmZetlina;

// The default folder of the PDF files, as the product writes it (mapped to a native path where used).
inline const QString cStRutaDefecto = QStringLiteral("C:\\Velora\\Tesk\\nm\\wrk\\VZetlina");

class CZ_EXPORT TFrmZetlina : public TFrmFormaProcesos {
public:
    // Binds to DtmZetlina (when it exists): its parameter record feeds the code edits, and it reads
    // this form back through Forma().
    explicit TFrmZetlina(rtl::TComponent* AOwner);
    ~TFrmZetlina() override;

    // The closing text offered when the form is created.
    static QStringList TextoFinalDefecto();

    // ---- Components ----
    ui::TLabel* LblCOD_BASA = nullptr;
    ui::TDBEdit* DbEdtCOD_BASA = nullptr;
    ui::TEdit* EdtNOM_BASA = nullptr;
    TVPField* VpfCOD_BASA = nullptr;
    ui::TLabel* LblCOD_PBDE = nullptr;
    ui::TDBEdit* DbEdtCOD_PBDE = nullptr;
    ui::TEdit* EdtNOM_PBDE = nullptr;
    TVPField* VpfCOD_PBDE = nullptr;
    ui::TRadioGroup* rgpTipRepo = nullptr;
    ui::TLabel* Label3 = nullptr;
    ui::TEdit* edtRuta = nullptr;
    ui::TSpeedButton* btnRuta = nullptr;
    ui::TLabel* LblTextoReporte = nullptr;
    ui::TMemo* MmTextoFinal = nullptr;
    ui::TPageControl* PgeProceso = nullptr;
    ui::TTabSheet* TbsRegistros = nullptr;
    ui::TLabel* LblNroReg = nullptr;
    TVeloraDBgrid* DBGFrm = nullptr;
    ui::TTabSheet* TbsProgreso = nullptr;
    ui::TLabel* lblSubProceso = nullptr;
    ui::TLabel* Label1 = nullptr;
    ui::TLabel* LblNomEmpl = nullptr;
    ui::TLabel* Label2 = nullptr;
    ui::TLabel* LblEllapsed = nullptr;
    ui::TLabel* LblItemActual = nullptr;
    ui::TGauge* GgePorProc = nullptr;
    ui::TBitBtn* BitBtnActualizar = nullptr;
    ui::TBitBtn* BitBtn1 = nullptr;
    ui::TBitBtn* BitBtnErrores = nullptr;
    TVInfoAyuda* VInfoAyuda1 = nullptr;

    // ---- Fields ----
    rtl::TDateTime gDtHoraInic = 0;
    TcvProcesoLocal* gcvProcesoLocal = nullptr; // owned by the form

    // ---- Event handlers ----
    void FormCreate(rtl::TComponent* Sender) override;
    void FormResize(rtl::TComponent* Sender) override;
    void cmbEmpresaChange(rtl::TComponent* Sender) override;
    void VpfCOD_BASAClick(rtl::TComponent* Sender);
    void VpfCOD_PBDEClick(rtl::TComponent* Sender);
    void VSDBQbe1Click(rtl::TComponent* Sender);
    void DbEdtCOD_BASAChange(rtl::TComponent* Sender);
    void DbEdtCOD_BASAExit(rtl::TComponent* Sender);
    void DbEdtCOD_BASAKeyPress(rtl::TComponent* Sender, QChar& Key);
    void DbEdtCOD_PBDEChange(rtl::TComponent* Sender);
    void DbEdtCOD_PBDEExit(rtl::TComponent* Sender);
    void DbEdtCOD_PBDEKeyPress(rtl::TComponent* Sender, QChar& Key);
    void rgpTipRepoClick(rtl::TComponent* Sender);
    void btnRutaClick(rtl::TComponent* Sender);
    void BitBtnAceptaClick(rtl::TComponent* Sender);
    // Pending: the errors button of the PDF run (the run's error report) comes with the PDF batch.
    virtual void BitBtnErroresClick(rtl::TComponent* Sender);

    // Runner callbacks of the PDF run; hooks until the PDF batch fills them in.
    virtual void OnBeforeProceso(rtl::TComponent* Sender);
    virtual void OnProcesarLocal(rtl::TComponent* Sender);
    virtual void OnTerminateProcesoLocal(rtl::TComponent* Sender, bool pBoError, bool pBoCancelado);

    // ---- Public operations ----
    void EnabledTabProgreso(bool pEnabled);
    // The progress tab laid out for its current size: the frame and the gauge fill the width, the
    // refresh button is centred and no label overlaps the value beside it.
    void AjustarTabProgreso();
    // Whether a PDF run is going (its code is on the stack).
    bool ProcesoEnCurso() const { return FBoProcesoEnCurso; }
    // The client wants to close: a run going stops at its next contract.
    void SolicitarCierre();
    QString CodiUsua() const;
    QString getNomProg() const;

    // What the data module reads of this form.
    IFormaZetlina* Forma() const;
    TDtmZetlina* Dtm() const { return dtm_; }
    // The preview shown in the form by the last "Preliminar" (nullptr when none is shown).
    rpt::PreviewWindow* PreviewActual() const;

protected:
    // The "PDF" branch of the run button: the PDF batch (UZetlina.PDF.cpp).
    virtual void IniciarProcesoPDF();
    // "Preliminar": the report of every selected employee, one page group each, in the form.
    void MostrarPreliminar();
    // A prepared report in the form's preview, with the button that returns to the parameters.
    void MostrarReporte(const rpt::PreparedReport& reporte);

private:
    class Enlace;
    void ValidarCOD_BASA();
    void ValidarCOD_PBDE();
    void OrdenarTabulacion();
    // Companies of the selected employees other than the selected one, in order.
    QList<int> EmpresasAjenas() const;
    void SeguirProgreso();
    void CrearComponentes();
    void AsignarInformacion();
    int CodigoEmpresa() const;

    TDtmZetlina* dtm_ = nullptr;
    std::unique_ptr<Enlace> forma_;
    bool FBoProcesoEnCurso = false;

    // ==== PDF batch run (report/UZetlina.PDF.cpp) ==============================================
public:
    // Frame of the progress tab's labels and gauge.
    ui::TPanel* GroupBox1 = nullptr;

    // One contract of a PDF run: its keys and the file it is written to.
    struct TContratoPDF {
        std::int16_t CodEmpr = 0;
        double CodEmpl = 0;
        QString NroCont;
        QString Archivo; // edtRuta + "\" + name, as handed to the PDF export
    };

    void BitBtnActualizarClick(rtl::TComponent* Sender);
    void BitBtn1Click(rtl::TComponent* Sender);
    // Captions, positions and events of the progress tab's controls; safe to call again.
    void PrepararTabProgreso();

    // Hooks of the batch command line (unset for the desktop). OnIncluirContrato picks the contracts
    // of the selection this run writes (names are still decided on the whole selection);
    // OnContratoIniciado runs after the progress report of a contract, before its file is made. With
    // the file writer on (EscrituraParalela) a contract's details are read and its report prepared
    // while the file before it is written, so before the previous contract's outcome and its own
    // OnContratoIniciado: what a hook changes reaches the contract after the next one.
    std::function<bool(const TContratoPDF&)> OnIncluirContrato;
    std::function<void(const TContratoPDF&, int pInPosicion, int pInTotal)> OnContratoIniciado;
    std::function<void(const TContratoPDF&)> OnContratoGenerado;
    std::function<void(const TContratoPDF&, const QString& pStMensaje)> OnContratoFallido;
    // Set by the batch's --keep-going: a failing contract is logged and the run goes on with the next.
    bool SeguirTrasError = false;

    // Files written by the last run.
    int ArchivosGenerados() const { return FInArchivosGenerados; }
    // The filter of the employee query for one contract (NRO_CONT quoted, inner quotes doubled).
    static QString FiltroContrato(const TContratoPDF& pContrato);
    // The file name part of a contract: "<COD_EMPL>", or "<COD_EMPL>_<NRO_CONT made safe>" for an
    // employee with more than one contract in the selection.
    static QString NombreArchivoContrato(const TContratoPDF& pContrato, bool pBoVariosContratos);
    // The employee code in the platform's shortest general decimal form.
    static QString TextoCodigoEmpleado(double pDoCodEmpl);
    // Raises the form's error when `pAjenas` (companies other than the selected one, in order) is not
    // empty: each employee prints under the selected company's name and logo.
    static void RechazarEmpresasAjenas(const QList<int>& pAjenas);
    // Files the PDF run lets a thread of its own write while it goes on with the next contract:
    // CZETLINA_PDF_ESCRITURA_PARALELA, 1 by default (one file written at a time; the next one starts
    // while the run reports the last); 0 writes every file in the run's own thread; 2 to 4 also write
    // the next contracts' files ahead. A file written before the run reaches its contract is held under
    // its temporary name until then, and dropped if the run stops before.
    static int EscrituraParalela();

private:
    int FInArchivosGenerados = 0;
    // ==== end of the PDF batch run =============================================================
};

// The code typed into one of the form's code edits as an integer for a statement: blanks around it
// are ignored; anything else than a decimal integer raises EConvertError naming the field.
CZ_EXPORT int CodigoEnteroZetlina(const QString& pStTexto, const QString& pStCampo);
