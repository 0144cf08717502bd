// The developer trace log (TcvDevLog) and the error and warning list it owns (TcvLogErrores).
#pragma once

#include "platform/data/clientdataset.h"
#include "platform/data/params.h"
#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/variant.h"

#include <QChar>
#include <QString>

// Environment of the code that writes to a log: tags its lines and the Entorno of error entries.
enum TTipoEntorno { teNoDefinido, teCliente, teServidor };

namespace ui {
class TMainMenu;
}

class TcvDevLog;

// The errors and warnings reported by framework code, as rows of an in-memory client dataset
// (Fecha, Tipo, Clave, Mensaje, Parametros, Entorno, Modulo), in the order recorded or received.
class CZ_EXPORT TcvLogErrores : public rtl::TComponent {
public:
    // Field widths in characters; longer values are cut.
    static constexpr int AnchoTipo = 25;
    static constexpr int AnchoClave = 250;
    static constexpr int AnchoMensaje = 4000;
    static constexpr int AnchoParametros = 4000;
    static constexpr int AnchoEntorno = 5;
    static constexpr int AnchoModulo = 4000;

    TcvLogErrores(rtl::TComponent* aOwner, TcvDevLog* pCvDevLog);
    ~TcvLogErrores() override;

    // Recording never raises: on failure the pending row is cancelled and the log gets a plain line.
    TcvLogErrores& AddError(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                            const QString& pModulo);
    TcvLogErrores& AddWarning(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                              const QString& pModulo);

    bool HayErrorOAviso() const;
    // Answer through a transient filter; every entry is visible again afterwards.
    bool HayErrores();
    bool HayWarnings();

    // The entries as an XML data packet; empty when the list is closed or empty.
    QString GetXMLErrors() const;
    // Takes the rows of a packet. On an empty list the packet replaces the table ("NULL", any case,
    // means no rows; a bad packet leaves the list open and empty). On a list with rows the packet's
    // rows are appended; "NULL" adds nothing and a bad packet raises EDatabaseError, rows unchanged.
    TcvLogErrores& AppendErrors(const QString& pXML);
    // Writes the entries (only those of type pTipo when given) to a file and opens it in the text
    // editor; nothing when no entry matches.
    TcvLogErrores& ShowErrors(const QString& pNombreArchivo, const QString& pTipo);

    // Replaces the dataset with a new, open and empty one of the seven fields.
    void CrearTablaErrores();
    // One-line text of the current row; empty when there is none.
    QString TextoEntrada(bool pConFecha) const;

    data::TClientDataSet* CdsErrores() const { return FcdsErrores; }

private:
    void InsertarEntrada(const QString& pTipo, const QString& pMensaje, const QString& pClave,
                         const QString& pParametros, const QString& pModulo);
    bool HayTipo(const QString& pTipo);
    QString ArchivoErrores(const QString& pNombreArchivo) const;

    TcvDevLog* FcvDevLog; // not owned
    data::TClientDataSet* FcdsErrores = nullptr;
};

// Time-stamped trace lines collected in memory while DebugMode is on, written to a log file in the
// product's work folder; forwards the error operations to its TcvLogErrores.
class CZ_EXPORT TcvDevLog : public rtl::TComponent {
public:
    explicit TcvDevLog(rtl::TComponent* aOwner);
    ~TcvDevLog() override;

    // Properties.
    TTipoEntorno Entorno() const { return FEntorno; }
    void setEntorno(TTipoEntorno pValor) { FEntorno = pValor; }
    bool DebugMode() const { return FDebugMode; }
    void setDebugMode(bool pValor) { FDebugMode = pValor; }
    const QString& Archivo() const { return FArchivo; }
    void setArchivo(const QString& pValor) { FArchivo = pValor; }
    int Nivel() const { return FNivel; }
    const QString& CodPrograma() const { return FCodPrograma; }
    void setCodPrograma(const QString& pValor) { FCodPrograma = pValor; }
    int Profundidad() const { return FProfundidad; }
    QChar CaracterProfundidad() const { return FCaracterProfundidad; }
    TcvLogErrores* LogErrores() const { return FcvLogErrores; }

    // Tracing.
    TcvDevLog& Add(const QString& pTexto);
    TcvDevLog& Add(const QString& pTexto, const rtl::Variant& pValor);
    TcvDevLog& SetLog(const QString& pTexto) { return Add(pTexto); }
    TcvDevLog& AddNear(const QString& pTexto);
    TcvDevLog& AddNear(const QString& pTexto, const rtl::Variant& pValor);
    TcvDevLog& AddLvl(const QString& pTexto, int pNivel);
    TcvDevLog& AddLvl(const QString& pTexto, int pNivel, const rtl::Variant& pValor);
    TcvDevLog& AddNearLvl(const QString& pTexto, int pNivel);
    TcvDevLog& AddNearLvl(const QString& pTexto, int pNivel, const rtl::Variant& pValor);
    TcvDevLog& AddBreak(int pCuantos);
    TcvDevLog& AddBreak(const QString& pSeparador, int pVeces, bool pTop);
    TcvDevLog& AttachLog(const QString& pTexto);
    TcvDevLog& AttachOleArrayToLog(const QString& pNombre, const rtl::Variant& pVariant);
    TcvDevLog& PrintOleVariant(const rtl::Variant& pParams, const QString& pTitulo);
    TcvDevLog& PrintParams(const data::TParams* pParams);
    TcvDevLog& Entra(const QString& pModulo);
    TcvDevLog& Sale(const QString& pModulo);

    TcvDevLog& SetProfundidad(int pValor);
    TcvDevLog& SubirProfundidad(int pValor);
    TcvDevLog& BajarProfundidad(int pValor);
    TcvDevLog& SetCaracterProfundidad(QChar pValor);
    TcvDevLog& SetNivel(int Value);
    QString getCarcaterProfundidad() const;

    // Every line followed by CR LF.
    QString GetLog() const { return FlstLOG.Text(); }
    QString Text() const { return GetLog(); }
    bool HayLog() const { return FlstLOG.Count() > 0; }
    const rtl::TStringList& Lineas() const { return FlstLOG; }
    TcvDevLog& Clear(bool pBoclearErrors);
    TcvDevLog& ClearLog() { return Clear(true); }
    TcvDevLog& ClearErrors();

    // "#,##0.##" with the user's separators.
    static QString FmtValor(double pValor);

    // The log file P.log in the product's work folder, and the one-shot request file P.bgr beside it.
    TcvDevLog& setRutaArchivo(const QString& pStCodProg);
    TcvDevLog& CheckDebugRequest();
    TcvDevLog& GuardarLog(const QString& pStCodProg);
    TcvDevLog& ShowLog();

    // Logic of the developer menu's items: "Debug" inverts its mark and DebugMode follows it;
    // "Log File" opens the log file, or raises when there is none.
    TcvDevLog& MnuDebugClick(bool& pBoMarcado);
    TcvDevLog& MnuLogFileClick();
    // Adds "Opciones" with "Debug" and "Log File" at the end of the menu's top level (items owned by
    // the log); the items' clicks run the two operations above.
    void ConfigurarMenuDebug(ui::TMainMenu& pMainMenu);
    void MnuDebugClick(rtl::TComponent* Sender);
    void MnuLogFileClick(rtl::TComponent* Sender);

    // Error operations, passed to the error list.
    TcvDevLog& AddError(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                        const QString& pModulo);
    TcvDevLog& AddWarning(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                          const QString& pModulo);
    TcvDevLog& AppendErrors(const QString& pXML);
    bool HayErrorOAviso() const;
    bool HayErrores();
    bool HayWarnings();
    QString GetXMLErrors() const;
    TcvDevLog& ShowErrors(const QString& pNombreArchivo, const QString& pTipo);

private:
    QString ValorComoTexto(const rtl::Variant& pValor) const;
    QString RutaTrabajo(const QString& pStCodProg) const;

    TcvLogErrores* FcvLogErrores = nullptr;
    rtl::TStringList FlstLOG;
    TTipoEntorno FEntorno = teNoDefinido;
    bool FDebugMode = false;
    QString FArchivo;
    int FNivel = 0;
    QString FCodPrograma;
    int FProfundidad = 0;
    QChar FCaracterProfundidad = QLatin1Char(' ');
};
