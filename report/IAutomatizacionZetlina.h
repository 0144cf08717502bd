// IAutomatizacionZetlina: what a caller without a user drives of the projection report (company,
// concept, prototype, criteria, closing text, the PDF batch and the preview file).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// A contract of the selection, as texts: the company code, the employee code in its shortest decimal
// form and the contract number as stored.
struct TClaveZetlina {
    QString Empresa;
    QString Empleado;
    QString Contrato;
};

// One query-by-example condition: a field of the employee query, an operator as typed ("=", ">=",
// "<>", "LIKE", ...) and a value. A date is written yyyy-MM-dd or as the query button types dates.
// The same field given twice is a range.
struct TCriterioZetlina {
    QString Campo;
    QString Operador;
    QString Valor;
};

// The module's session with the server, as another process adopts it (never the password).
struct TSesionZetlina {
    QString Token;
    int SesionId = 0;
    QString CodigoUsuario;
};

// Hooks of a PDF batch run; every one may be left unset.
struct TEventosLoteZetlina {
    // The contracts this run writes (names are still decided on the whole selection).
    std::function<bool(const TClaveZetlina&)> Incluir;
    // After the progress report of a contract, before its file is made (position counts from 1).
    std::function<void(const TClaveZetlina&, int pInPosicion, int pInTotal)> Iniciado;
    std::function<void(const TClaveZetlina&, const QString& pStArchivo)> Generado;
    std::function<void(const TClaveZetlina&, const QString& pStMensaje)> Fallido;
    // Polled at every contract: true stops the run after the file being written.
    std::function<bool()> Cancelado;
    // A failing contract is logged and the run goes on with the next one.
    bool SeguirTrasError = false;
};

struct TResultadoLoteZetlina {
    bool Cancelado = false;
    bool Error = false;
    int Archivos = 0;
    // The outcome messages of the run, as the form shows them (lines separated by "\n").
    QStringList Mensajes;
    // Errors outside any contract (the runner's own, or one the form showed).
    QStringList Errores;
};

// Hooks of the preview of the selection.
struct TEventosPreliminarZetlina {
    // Every employee the report reaches, in order.
    std::function<void(const TClaveZetlina&)> Empleado;
    // Polled at every employee and before the file is kept: true stops the preview, no file is left.
    std::function<bool()> Cancelado;
};

struct TResultadoPreliminarZetlina {
    bool Cancelado = false;
    int Empleados = 0; // page groups (one bookmark each)
    int Paginas = 0;
};

// Every operation goes through the form's own handlers and checks; an error raises rtl::Exception
// with the message the form shows a user. Obtained from the loaded module (VOpAutomatizacion); valid
// until the module is unloaded. A text from the module may share storage with the module's code: copy
// what is kept after unloading it.
class IAutomatizacionZetlina {
public:
    virtual ~IAutomatizacionZetlina() = default;

    // The company by its code, as the company box picks it.
    virtual void Empresa(int pInCodigo) = 0;
    // The base concept and the prototype, typed and left as a user does (their names are looked up).
    virtual void Concepto(const QString& pStCodigo) = 0;
    virtual void Prototipo(const QString& pStCodigo) = 0;
    // The closing text of the report; an empty one is refused.
    virtual void TextoFinal(const QStringList& pLineas) = 0;
    // Bounds of the employee code (inclusive) the server applies to the employee query from the next
    // Criterios on: a worker reads only its slice of the selection.
    virtual void RangoEmpleados(double pDesde, double pHasta) = 0;
    // Runs the employee query with these conditions; an empty selection is refused.
    virtual void Criterios(const std::vector<TCriterioZetlina>& pCriterios) = 0;

    // The contracts of the selection, in its order.
    virtual std::vector<TClaveZetlina> Seleccion() const = 0;
    // The session of the module's connection.
    virtual TSesionZetlina Sesion() const = 0;

    // The PDF batch into a folder (created when missing). The form's checks raise before the run
    // starts; what happens in the run is in the result.
    virtual TResultadoLoteZetlina CorrerLote(const QString& pStCarpeta,
                                             const TEventosLoteZetlina& pEventos) = 0;
    // The runner's error report of the last run as a PDF file.
    virtual void ReporteErrores(const QString& pStArchivo) = 0;
    // The preview of the whole selection written to one PDF file (a bookmark per employee); the file
    // is written under a temporary name and appears only whole.
    virtual TResultadoPreliminarZetlina Preliminar(const QString& pStArchivo,
                                                   const TEventosPreliminarZetlina& pEventos) = 0;
    // Asks the run going (batch or preview) to stop at its next contract.
    virtual void SolicitarCancelacion() = 0;
};
