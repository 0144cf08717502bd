// TDtmGnLibre: the general library data module (error log, database services, flag files and record
// numbers, date and calendar arithmetic, number and text formatting).
#pragma once

#include "host/OVeloraOPR.Remote.h" // remote services (UGnLibre.Remoto.cpp)
#include "host/OVeloraOPR.h"
#include "platform/data/clientdataset.h"
#include "platform/report/report.h" // error report (UGnLibre.Reporte.cpp)
#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"
#include "platform/ui/dbgrid.h"

#include <QChar>
#include <QFile>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum TTipoRedondeo { trNormal, trPorArriba, trPorAbajo };

using TArrayPalabras = QStringList;
// Index 0 the left bound, index 1 the right bound of a range.
using TArrayVar = std::array<rtl::Variant, 2>;

class CZ_EXPORT TDtmGnLibre : public rtl::TComponent {
public:
    // Creates the components; DBGnLibre's definition comes from CZETLINA_LIBRE_DB when it is set.
    explicit TDtmGnLibre(rtl::TComponent* AOwner);
    // Writes the rows still pending in the cached log (a failure is reported on the developer output).
    ~TDtmGnLibre() override;

    // ---- Components ----
    SDatabase* DBGnLibre;
    SQuery* QryGnProgr;
    SQuery* QryGnDlogeCount;
    SQuery* QryGnDlogeIns;
    SQuery* QryUpdGnDloge;
    SQuery* QryInsGnDloge;
    db::Query* QryInsGnDlogeCache; // cached updates: write-behind buffer of GN_DLOGE rows
    data::TClientDataSet* CdsRptErrores;
    data::TClientDataSet* CdsRptErrorAux;

    // ---- State of the log and the flag log (the process runner sets the report fields) ----
    bool gBoCacheLogErrores = false;
    std::int16_t gSmCodigoEmpresa = 0;
    QString gStCodUsua;
    QString gStCodProg;
    rtl::TDateTime gDtFecProc = 0;
    std::int32_t gInRmtLogP = 0;
    std::int32_t gInRmtThrd = 0;
    bool gBoIndErro = false;
    QString gStTituloRpt;
    QString gStRptDefinicion;
    QFile gTxArcErro; // error text file of GrabarTitulo, opened by AbrirArchivoErrores
    QFile gTxArcBand; // flag file, opened by InicBanderas
    bool gBoBanderasAbierto = false;
    std::unique_ptr<SQuery> gQrTemporalB;
    rtl::Variant gDataIB;

    // Target of DBGnLibre: a SQLite file path or a PostgreSQL URI (closes the connection first).
    void ConfigurarDBGnLibre(const QString& pStDestino);

    // ---- Error log: in-memory channel ----
    void InicLog();
    void GrabarLogCli(const rtl::Variant& pVaCodigo, const QString& pStMenErro);
    void GrabarLogQ2Cli(const QString& pStMenErro);

    // ---- Error log: direct and cached database channels (GN_DLOGE) ----
    void InicLog(const QString& pStNomProg, std::int16_t pSmCodigoEmpresa, std::int32_t pInSessionID,
                 SDatabase* pDataBase, const QString& pStCodUsua, rtl::TDateTime pDtFecProc,
                 const QString& pStSqlQbe, std::int32_t pInThreadID);
    void InicLogCache(const QString& pStNomProg, std::int16_t pSmCodigoEmpresa, std::int32_t pInSessionID,
                      SDatabase* pDataBase, const QString& pStCodUsua, rtl::TDateTime pDtFecProc,
                      const QString& pStSqlQbe, std::int32_t pInThreadID);
    void GrabarLog(const rtl::Variant& pVaCodigo, const QString& pStMenErro);
    void GrabarLogQ2(const QString& pStMenErro);
    void AplicarLogCache();
    // Opens the error text file for appending (created with its folder when missing).
    void AbrirArchivoErrores(const QString& pStArchivo);
    void CerrarArchivoErrores();
    void GrabarTitulo(const QString& pStMenErro); // EInOutError while the error text file is not open
    void CerrarLog(rtl::TDateTime pDtHorInic, rtl::TDateTime& pDtHorFina);

    // Statement lines InicLog gives QryUpdGnDloge and QryGnDlogeIns for a driver name.
    static QStringList SentenciaUpdGnDloge(const QString& pStDriverName);
    static QStringList SentenciaInsGnDloge(const QString& pStDriverName);
    // Program code of an executable path: its file name with every ".exe" removed, in any case.
    static QString CodigoPrograma(const QString& pStRutaEjecutable);

    // ---- Connection set-up and SQL utilities ----
    void DBGnLibreAfterConnect(rtl::TComponent* Sender);
    // Statements run after connecting, by driver name (compared in upper case).
    static QStringList SentenciasAlConectar(const QString& pStDriverName);
    std::int16_t VersionMSSQL();
    QString FechaServidor(rtl::TDateTime pDTFecha);
    QString SentenciaWhere(const QString& pStSentencia);
    QString SentenciaWhere(SQuery& pQry);
    void VerOrden(SQuery& pQuery, const QString& pStFiltro);
    void ReConsultar(data::TClientDataSet& pDataset, const std::vector<rtl::Variant>& pVaParametros);
    void ReConsultar(SQuery& pDataset, const std::vector<rtl::Variant>& pVaParametros);
    void ReConsultar(data::TClientDataSet& pDataset, const std::vector<rtl::Variant>& pVaParametros,
                     bool pBoForzar);
    void ReConsultar(SQuery& pDataset, const std::vector<rtl::Variant>& pVaParametros, bool pBoForzar);
    data::TDataSet* BuscarDataset(data::TDataSet* pDataset);
    // Position (from 0) of the first grid column whose field is named exactly NomCampo; -1 when none.
    std::int32_t NumeroColumna(const ui::TDBGrid& Grilla, const QString& NomCampo) const;

    // ---- Record numbers, flag log and sequenced file names ----
    std::int32_t GenerarRMT(const rtl::Variant& pDataIn);
    void InicBanderas(const QString& pStArchivoBanderas, SDatabase* pDataBase, const QString& pStCodUsua,
                      rtl::TDateTime pDtFecProc);
    void GenerarBandera(const QString& pStMenBand);
    void CerrarBanderas(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina);
    QString GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist);
    void GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                 QString& pStArchivoError);
    bool ArchivoenUso(const QString& pStFileName);
    // Another process of those the user may look at has the file open (the system's table of open
    // files): what ArchivoenUso asks where a lease cannot be taken (a file of another owner).
    static bool AbiertoEnOtroProceso(const QString& pStFileName);

    // Dates and calendars. Calendar type: "A" actual, "C" commercial (30-day months); first character,
    // capitals only.
    std::int16_t DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                           const QString& pStTipoDeCalentario);
    std::int16_t DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                                 const QString& pStTipoDeCalentario);
    void ValidarLimFecCalCom(std::uint16_t& pWoYear, std::uint16_t& pWoMonth, std::uint16_t& pWoDay);
    void ValidarLimFecCalComInic(std::uint16_t& pWoYear, std::uint16_t& pWoMonth, std::uint16_t& pWoDay);
    bool EsBisiesto(std::uint16_t Year);
    // Month normalised into 1..12 (moving the year), day clamped to the month's end; EConvertError when
    // the date still does not exist.
    rtl::TDateTime EncodeDateC(std::int16_t pSmAno, std::int16_t pSmMes, std::int16_t pSmDia);
    // Units "D" days, "S" weeks, "M" months, "A"/"Y" years, in any case.
    rtl::TDateTime SumaAFecha(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                              bool pBoAjusteUnDia);
    // As SumaAFecha; with days in the commercial calendar ("C") every 31st in the span is skipped.
    rtl::TDateTime SumaAFechaComerc(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                                    bool pBoAjusteUnDia, QChar pChTipoCalen);
    // Units "H", "M", "S", "L" (milliseconds), in any case; the date part is dropped.
    rtl::TDateTime SumaATiempo(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo);
    std::uint16_t Year(rtl::TDateTime pTDFecha);
    std::uint16_t Month(rtl::TDateTime pTDFecha);
    std::uint16_t Day(rtl::TDateTime pTDFecha);
    rtl::TDateTime EneroPrimero(rtl::TDateTime pDTFecha);
    rtl::TDateTime DiciembreUltimo(rtl::TDateTime pDTFecha);
    rtl::TDateTime PrimerDiaDelMes(rtl::TDateTime pDTFecha);
    rtl::TDateTime UltimoDiaDelMes(rtl::TDateTime pDTFecha);

    // Stopwatches 1..10, shared by the whole process. Action "I" starts, "R" reads the elapsed days.
    rtl::TDateTime Cronometro(std::uint8_t pByCronometro, QChar pChAccion);
    void IniciarCronometro(std::uint8_t pByCronometro);
    rtl::TDateTime GetTiempoCronometro(std::uint8_t pByCronometro);
    // "0D:1H:2M:3S." style text of the span; negative numbers when the end is before the start.
    QString TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina);

    // Rounding.
    long double RedondearFloat(long double pExNumero, std::int16_t pSmPotenciaDiez);
    long double RedondearValor(long double pNumeroARedondear, std::int32_t pNumeroDeRedondeo,
                               TTipoRedondeo pTipoRedondeo);
    long double RedondearVenez(long double pExNumero);

    // Number and text formatting in the user's regional settings.
    long double FormatearFloat(const QString& pStFormato, long double pExNumero);
    QString FormatFloatDef(const QString& Format, const rtl::Variant& Value, long double Default);
    QString FStFormatearFlotante(long double PExValFlot);
    QString FormatearNumero(long double pExNumero, const QString& pStSeparador, std::int16_t pSmDecimales);
    // Truncation and justification letters "D" (right) and "I" (left), capitals only.
    QString CorregirLongitud(std::int16_t pSmLongitud, const QString& pStCadena, QChar pChTruncamiento,
                             QChar pChRelleno, QChar pChJustificacion);
    QString FormatearFecha(rtl::TDateTime pTDFecha, const QString& pStFormato);
    QString NombreMes(std::int16_t pSmMes, QChar pChTipo);
    TArrayPalabras SepararPalabras(const QString& pStFrase);

    // Tests that answer false instead of raising.
    bool EsNumero(const rtl::Variant& pVrNumero);
    bool EsFecha(const rtl::Variant& pVrFecha);

    // Both elements Null when the ranges do not meet.
    TArrayVar IntersecRangNum(const rtl::Variant& pVrRango1Izq, const rtl::Variant& pVrRango1Der,
                              const rtl::Variant& pVrRango2Izq, const rtl::Variant& pVrRango2Der);

    // ---- Remote services: process-log clean-up, error list copy, report values, political divisions
    // (UGnLibre.Remoto.cpp) ----
    // The run's GN_DLOGE rows for the error report: provider "DtsPGnDloge", parameters PSM_COD_EMPR,
    // PIN_RMT_LOGP and PST_COD_PROG.
    SClientDataSet* QryGnDloge = CrearQryGnDloge();
    // Political-division lookups on "DtsPTemporal", loaded once by LocalQuerys.
    SClientDataSet* QryPais = CrearQryDiviPol("QryPais", "select * from gn_paise", "cod_pais > 0");
    SClientDataSet* QryDpto = CrearQryDiviPol(
        "QryDpto", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0", "cod_dpto > 0");
    SClientDataSet* QryMpio = CrearQryDiviPol(
        "QryMpio",
        "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0",
        "cod_mpio > 0");
    SClientDataSet* QryLoca = CrearQryDiviPol(
        "QryLoca", "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
        "cod_loca > 0");

    void LimpiarLogErrores(remote::Connection* pDcomCnction, std::int16_t pSmCodEmpr,
                           std::int32_t pInSessionID, const QString& pStCodUsua, const QString& pStCodProg);
    void LimpiarRegistroProc(remote::Connection* pDcomCnction, std::int16_t pSmCodEmpr,
                             std::int32_t pInSessionID, const QString& pStCodUsua, const QString& pStCodProg);
    void CopiarErrores(const QString& pStErrores);
    void RptErroresGetValue(const QString& VarName, rtl::Variant& Value);
    void LocalQuerys(remote::Connection* DComConnection, const rtl::Variant& Pais, const rtl::Variant& Dpto,
                     const rtl::Variant& Mpio, const rtl::Variant& Loca, QString& NomPais, QString& NomDpto,
                     QString& NomMpio, QString& NomLoca);
    void DiviPol(remote::Connection* DComConnection, data::TDataSet& pDataset,
                 const std::vector<rtl::Variant>& pVaValores, const QStringList& pStCampos);

private:
    SClientDataSet* CrearQryGnDloge();
    SClientDataSet* CrearQryDiviPol(const char* pStNombre, const char* pStSentencia, const char* pStFiltro);
    void EjecutarSQLRemoto(remote::Connection* pDcomCnction, const std::vector<rtl::Variant>& pVaSentencia,
                           const QString& pStPrefijo);
    // ---- End of the remote services ----

    // ---- Error report RptErrores (UGnLibre.Reporte.cpp) ----
public:
    // The error report: CdsRptErrores and the run's GN_DLOGE rows under the company header.
    std::unique_ptr<rpt::Report> RptErrores = CrearRptErrores();
    // Shows the prepared report (the host's form sets it to its preview, CvAsignarRptPreview); unset, the
    // report is only prepared and kept in RptErrores->Prepared().
    std::function<void(rpt::Report&)> OnMostrarRptErrores;
    // Binds "QryGnEmpre" to the company dataset, reopens QryGnDloge on its remote server for
    // gSmCodigoEmpresa and pInSessionID, prepares the report afresh and shows it.
    void GenerarRptError(std::int32_t pInSessionID, SClientDataSet* pQryGnEmpre, bool pBoCliente);

private:
    std::unique_ptr<rpt::Report> CrearRptErrores();
    // ---- End of the error report ----

private:
    QString DepurarMensaje(const QString& pStMenErro) const;
    QString TextoCodigo(const rtl::Variant& pVaCodigo);
    void AgregarLineaCli(const QString& pStLinea);
    void GrabarLogBD(const QString& pStLineaNueva, const QString& pStLineaAgregada, SQuery* pQryNoCount);
    void GrabarEnCache(const QString& pStLinea);
    void GrabarDirecto(const QString& pStLineaNueva, const QString& pStLineaAgregada);
    void AsignarConsultas(db::Connection* pDataBase, bool pBoSoloSQuery);
    // The cached rows are written before the connection they use closes or is freed.
    void VigilarConexionCache(db::Connection* pConexion);
    db::Connection* gConexionCache = nullptr;
    int gInVigiaCache = 0;
};
