// TDtmZetlina: the projection report's data module (employee query, parameter record, key list, detail
// queries, the report frxReporte with its variables, and the PDF export filter).
#pragma once

#include "host/OVeloraOPR.Remote.h"
#include "platform/data/clientdataset.h"
#include "platform/data/datasource.h"
#include "platform/data/field.h"
#include "platform/report/pdfexport.h"
#include "platform/report/report.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"
#include "platform/ui/datamodule.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace ui {
class TEdit;
class TLabel;
class TMemo;
} // namespace ui

// What the data module reads from the parameter form (TFrmZetlina implements it).
class CZ_EXPORT IFormaZetlina {
public:
    virtual ~IFormaZetlina();
    virtual ui::TEdit* DbEdtCOD_BASA() const = 0;
    virtual ui::TEdit* DbEdtCOD_PBDE() const = 0;
    virtual ui::TMemo* MmTextoFinal() const = 0;
    virtual ui::TLabel* LblNroReg() const = 0;
    virtual QString getNomProg() const = 0;
    virtual QString CodiUsua() const = 0;
    // The form's remote connection (DCOMCnction) and the base form's company dataset (CdsGnEmpre).
    virtual SDCOMConnection* DCOMCnction() const = 0;
    virtual data::TDataSet* CdsGnEmpre() const = 0;
};

class CZ_EXPORT TDtmZetlina : public ui::TDataModule {
public:
    explicit TDtmZetlina(rtl::TComponent* AOwner);
    ~TDtmZetlina() override;

    // Binds the form: the remote server of every query and the company dataset of the report.
    void SetForma(IFormaZetlina* pForma);
    IFormaZetlina* Forma() const { return forma_; }

    // ---- Components ----
    SClientDataSet* QryZetlina;
    data::TSmallintField* QryZetlinaCOD_EMPR;
    data::TFloatField* QryZetlinaCOD_EMPL;
    data::TStringField* QryZetlinaNRO_CONT;
    data::TStringField* QryZetlinaNOM_EMPL;
    data::TStringField* QryZetlinaAPE_EMPL;
    data::TStringField* QryZetlinaCOD_MDEJ;
    data::TDateTimeField* QryZetlinaFEC_DEJA;
    data::TDateTimeField* QryZetlinaFEC_ANTI;
    data::TDateTimeField* QryZetlinaFEC_INGR;
    data::TFloatField* QryZetlinaSUE_BASI;
    data::TStringField* QryZetlinaNOM_TNOM;
    data::TStringField* QryZetlinaNOM_GPRO;
    data::TSmallintField* QryZetlinaCOD_CCOS;
    data::TStringField* QryZetlinaCOD_CARG;

    // The keys of the selection (COD_EMPR, COD_EMPL, NRO_CONT) in its order, without the rest of
    // its records: the query by example's statement, run by AbrirClaves, which keeps the keys in
    // compact form (Claves) and closes it again.
    SClientDataSet* QryClavesZetlina;

    data::TClientDataSet* CdsParametros;
    SDataSource* DtsParametros;
    data::TClientDataSet* CdsZetlina;

    SClientDataSet* QryNmPrvec;
    SClientDataSet* QryNmPrpan;
    SClientDataSet* QryNmBases;
    SClientDataSet* QryNmPrenoG;
    SClientDataSet* QryNmPrenoD;

    std::unique_ptr<rpt::Report> frxReporte;
    rpt::PdfExport frxPDFExport1;

    // ---- Event handlers ----
    void DataModuleCreate(rtl::TComponent* Sender);
    void DataModuleDestroy(rtl::TComponent* Sender);
    void QryZetlinaAfterOpen(data::TDataSet& DataSet);
    void QryZetlinaAfterScroll(data::TDataSet& DataSet);
    void frxReporteGetValue(const QString& VarName, rtl::Variant& Value);

    // The statement lines of each query, as they are joined into its command text.
    static QStringList SentenciaZetlina();
    static QStringList SentenciaNmPrvec();
    static QStringList SentenciaNmPrpan();
    static QStringList SentenciaNmBases();
    static QStringList SentenciaNmPrenoG();
    static QStringList SentenciaNmPrenoD();
    // The fields of QryZetlina the report may read (COD_EMPR to NOM_GPRO).
    static QStringList CamposReporteZetlina();

    // Narrows the employee query, from its next opening, to the employee codes from pDesde to pHasta
    // (both included; a null bound leaves that side open). The server applies the range to the
    // query's text, so that only those rows travel.
    void SetRangoEmpleados(const rtl::Variant& pDesde, const rtl::Variant& pHasta);

    // A contract of the selection, as the key list of the employee query carries it.
    struct TClave {
        std::int16_t CodEmpr = 0;
        double CodEmpl = 0;
        QString NroCont;
    };
    // Runs the employee query's current statement (the query by example's, with the range of
    // SetRangoEmpleados) for its keys only through QryClavesZetlina and keeps them (Claves); the
    // dataset's records are released. Answers the number of contracts.
    int AbrirClaves();
    // The keys AbrirClaves read, in the selection's order (none before it).
    const std::vector<TClave>& Claves() const { return claves_; }
    // AbrirClaves has read the keys (none may have been selected).
    bool HayClaves() const { return hayClaves_; }
    // Keeps the employee query, from its next opening, to exactly these contracts (none: no row);
    // SinFiltroClaves gives it the whole selection again.
    void FiltrarClaves(const std::vector<TClave>& pClaves);
    void SinFiltroClaves();
    bool FiltradoPorClaves() const;
    // The PDF run reads the selection from QryClavesZetlina and opens the employee query a part
    // at a time (TamanoParte contracts, from CZETLINA_PDF_PARTE if set) instead of whole.
    void SetSeleccionPorPartes(bool pBoPorPartes);
    bool SeleccionPorPartes() const { return porPartes_; }
    static int TamanoParte();
    // The contracts the run takes next, in the employee query as it is open: the next fetch of the
    // details carries their details too (held by the connection until their turn). Contracts read
    // ahead per request from CZETLINA_PDF_ANTICIPO (default 4, the current one included; 1: none).
    void SetLecturaAnticipada(std::vector<TClave> pSiguientes) { siguientes_ = std::move(pSiguientes); }
    static int ContratosPorPedido();

    // The report's name, the title of a PDF of the whole selection.
    static QString TituloReporte();
    // The title of the PDF of the current contract: the report, the employee code and name.
    QString TituloDocumento() const;
    // " (contrato N)" when the current employee has more than one contract in the selection, so that
    // the outline tells them apart; empty otherwise.
    QString ContratoEnIndice();

private:
    SClientDataSet* CrearConsulta(const QString& pStNombre, const QString& pStProveedor,
                                  const QStringList& pSlSql);
    void AbrirDetalle(SClientDataSet& pQry);
    // Sets a detail's contract and further parameters; a parameter that fails closes the detail.
    void PrepararDetalle(SClientDataSet& pQry, const std::function<void(SClientDataSet&)>& pParametros = {});
    // The record count of the employee query on the form's label.
    void MostrarNroRegistros();
    IFormaZetlina* forma_ = nullptr;
    // Contracts per employee ("company|employee") in the open selection; counted on first use.
    QHash<QString, int> contratosPorEmpleado_;
    bool contratosContados_ = false;
    // The selection's keys as AbrirClaves read them: one copy, where the dataset's records take
    // several hundred bytes a contract.
    std::vector<TClave> claves_;
    bool hayClaves_ = false;
    // The employees (company, code) with more than one contract among claves_, sorted: the whole
    // selection when it comes by parts.
    std::vector<std::pair<std::int16_t, double>> variosContratos_;
    bool porPartes_ = false;
    std::vector<TClave> siguientes_;
    // The detail requests of siguientes_, made from the requests of `pDetalles` as they are now.
    std::vector<remote::FetchRequest>
    PedidosAnticipados(const std::vector<remote::RemoteDataSet*>& pDetalles) const;
    // Marks the details stale when the employee query shows its records anew.
    data::TDataSource* DtsVigia_ = nullptr;
    std::unique_ptr<data::TDataLink> vigia_;
};
