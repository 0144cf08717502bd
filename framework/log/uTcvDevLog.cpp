// The developer trace log and its error and warning list.
#include "framework/log/uTcvDevLog.h"
#include "platform/ui/menu.h"

#include "platform/data/field.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/shell.h"
#include "platform/rtl/strings.h"
#include "util/uTcvHelpers.Data.h"
#include "util/uTcvHelpers.System.h"

#include <memory>

namespace {

// Collects trace lines in memory and errors and warnings as dataset rows, and writes either to a
// file on request. An error passes from TcvDevLog to the TcvLogErrores it owns, becomes a row, and
// comes back through Add() as a trace line, so the two objects point at each other. Add() drops
// text while FDebugMode is off, but rows are recorded regardless. Queries by type and ShowErrors()
// filter the one shared dataset and lift the filter on leaving. Saving a trace needs debug mode,
// at least one line, and either a file name set before or a program code passed to GuardarLog().
const QString kError = QStringLiteral("ERROR");
const QString kWarning = QStringLiteral("WARNING");
// "[CLI 14:07:09] ": the stamp of a client or server line, up to the text.
constexpr int kAnchoSello = 15;

// Both labels have three characters, and kAnchoSello counts on it: bracket 1, label 3, space 1,
// time 8, bracket and space 2, which makes 15. A label of another length would shift the bars
// drawn by AddBreak().
QString EtiquetaEntorno(TTipoEntorno pEntorno) {
    switch (pEntorno) {
    case teCliente:
        return QStringLiteral("CLI");
    case teServidor:
        return QStringLiteral("SRV");
    case teNoDefinido:
        break;
    }
    // Reached for teNoDefinido and for a value without a case; callers take the empty text to mean
    // that no tag is written.
    return QString();
}

// Switches a dataset's filter off when it goes out of scope.
class FiltroTemporal {
public:
    // Only remembers the dataset, which it does not own; the caller sets and switches on the
    // filter afterwards.
    explicit FiltroTemporal(data::TDataSet* ds) : ds_(ds) {}
    // Destructors are noexcept by default, so an exception leaving this one would end the program;
    // hence the catch of everything.
    ~FiltroTemporal() {
        try {
            if (ds_ != nullptr)
                ds_->SetFiltered(false);
        } catch (...) {
            // Switching a filter off re-reads the records; nothing to report from a destructor.
        }
    }
    // A copy going out of scope first would lift the filter while the original's scope still
    // relies on it.
    FiltroTemporal(const FiltroTemporal&) = delete;
    FiltroTemporal& operator=(const FiltroTemporal&) = delete;

private:
    data::TDataSet* ds_;
};

} // namespace

// ---- TcvLogErrores ----

TcvLogErrores::TcvLogErrores(rtl::TComponent* aOwner, TcvDevLog* pCvDevLog)
    : rtl::TComponent(aOwner), FcvDevLog(pCvDevLog) {
    // The table is open from construction on, and the other methods use FcdsErrores without
    // testing it for null.
    CrearTablaErrores();
}

TcvLogErrores::~TcvLogErrores() {
    // The dataset also has this object as its owner; it is deleted here, before the base
    // destructor runs.
    delete FcdsErrores;
}

// Any pointer taken earlier from CdsErrores() is dead after this call and must be fetched again.
void TcvLogErrores::CrearTablaErrores() {
    delete FcdsErrores;
    // Reset before the new table is built, so that an exception below does not leave the
    // destructor a pointer that was already deleted.
    FcdsErrores = nullptr;
    // Held by the unique_ptr until CreateDataSet() has succeeded; an exception before that frees
    // the half-built dataset.
    auto cds = std::make_unique<data::TClientDataSet>(this);
    cds->Name = QStringLiteral("cdsErrores");
    data::TFieldDefs& defs = cds->FieldDefs();
    defs.Add(QStringLiteral("Fecha"), data::ftDateTime);
    defs.Add(QStringLiteral("Tipo"), data::ftWideString, AnchoTipo);
    defs.Add(QStringLiteral("Clave"), data::ftWideString, AnchoClave);
    defs.Add(QStringLiteral("Mensaje"), data::ftWideString, AnchoMensaje);
    defs.Add(QStringLiteral("Parametros"), data::ftWideString, AnchoParametros);
    defs.Add(QStringLiteral("Entorno"), data::ftWideString, AnchoEntorno);
    defs.Add(QStringLiteral("Modulo"), data::ftWideString, AnchoModulo);
    cds->CreateDataSet();
    FcdsErrores = cds.release();
}

// Empty parts are left out together with their brackets. With module Ventas, key 42, message "No
// existe" and parameters 7, an error reads "ERROR: [Ventas] (42) No existe PARAMS = 7".
QString TcvLogErrores::TextoEntrada(bool pConFecha) const {
    if (!FcdsErrores->Active() || FcdsErrores->IsEmpty())
        return QString();
    const data::TClientDataSet& ds = *FcdsErrores;
    QString texto;
    // The date and the environment go together: the short form is meant for Add(), which puts its
    // own time and tag in front.
    if (pConFecha) {
        const rtl::FormatSettings& fs = rtl::formatSettings();
        texto += QStringLiteral("[") +
                 rtl::FormatDateTime(fs.ShortDateFormat + QStringLiteral(" ") + fs.LongTimeFormat,
                                     ds.FieldByName(QStringLiteral("Fecha"))->AsDateTime()) +
                 QStringLiteral("] ");
        const QString entorno = ds.FieldByName(QStringLiteral("Entorno"))->AsString();
        if (!entorno.isEmpty())
            texto += QStringLiteral("[") + entorno + QStringLiteral("] ");
    }
    texto += ds.FieldByName(QStringLiteral("Tipo"))->AsString() + QStringLiteral(": ");
    const QString modulo = ds.FieldByName(QStringLiteral("Modulo"))->AsString();
    if (!modulo.isEmpty())
        texto += QStringLiteral("[") + modulo + QStringLiteral("] ");
    const QString clave = ds.FieldByName(QStringLiteral("Clave"))->AsString();
    if (!clave.isEmpty())
        texto += QStringLiteral("(") + clave + QStringLiteral(") ");
    texto += ds.FieldByName(QStringLiteral("Mensaje"))->AsString();
    const QString parametros = ds.FieldByName(QStringLiteral("Parametros"))->AsString();
    if (!parametros.isEmpty())
        texto += QStringLiteral(" PARAMS = ") + parametros;
    return texto;
}

// Writes the row first and then repeats it in the trace. The two outcomes are separate: with debug
// mode off the row is still posted and only the trace line is dropped.
void TcvLogErrores::InsertarEntrada(const QString& pTipo, const QString& pMensaje, const QString& pClave,
                                    const QString& pParametros, const QString& pModulo) {
    try {
        data::TClientDataSet& ds = *FcdsErrores;
        ds.Append();
        ds.FieldByName(QStringLiteral("Fecha"))->SetAsDateTime(rtl::Now());
        // Stored trimmed and in upper case because HayTipo() and ShowErrors() look for an exact
        // value.
        ds.FieldByName(QStringLiteral("Tipo"))->SetAsString(rtl::UpperCase(rtl::Trim(pTipo)));
        ds.FieldByName(QStringLiteral("Clave"))->SetAsString(pClave);
        ds.FieldByName(QStringLiteral("Parametros"))->SetAsString(pParametros);
        ds.FieldByName(QStringLiteral("Mensaje"))->SetAsString(pMensaje);
        // The tag is fixed when the entry is made; a later setEntorno() does not alter rows
        // already posted.
        ds.FieldByName(QStringLiteral("Entorno"))
            ->SetAsString(FcvDevLog != nullptr ? EtiquetaEntorno(FcvDevLog->Entorno()) : QString());
        ds.FieldByName(QStringLiteral("Modulo"))->SetAsString(pModulo);
        ds.Post();
        // Comes after Post() because TextoEntrada() reads the current row, which is then the one
        // just added.
        if (FcvDevLog != nullptr)
            FcvDevLog->Add(TextoEntrada(false));
    } catch (const std::exception&) {
        // The entry is lost, not left half-written for the next Post; the log keeps its text.
        try {
            // The failure may also have come from the trace line, after Post(), when there is no
            // pending row to cancel.
            if (FcdsErrores->State() == data::dsInsert || FcdsErrores->State() == data::dsEdit)
                FcdsErrores->Cancel();
        } catch (const std::exception&) {
        }
        // Built from the arguments, since the row they were meant for may be gone.
        QString linea = pTipo + QStringLiteral(": ");
        if (!pClave.isEmpty())
            linea += QStringLiteral("(") + pClave + QStringLiteral(") ");
        linea += pMensaje;
        if (!pParametros.isEmpty())
            linea += QStringLiteral(" PARAMS = ") + pParametros;
        // This second attempt can fail just as the first did, and it must not raise into code that
        // was only reporting a problem.
        try {
            if (FcvDevLog != nullptr)
                FcvDevLog->Add(linea);
        } catch (const std::exception&) {
        }
    }
}

TcvLogErrores& TcvLogErrores::AddError(const QString& pMensaje, const QString& pClave,
                                       const QString& pParametros, const QString& pModulo) {
    InsertarEntrada(kError, pMensaje, pClave, pParametros, pModulo);
    return *this;
}

TcvLogErrores& TcvLogErrores::AddWarning(const QString& pMensaje, const QString& pClave,
                                         const QString& pParametros, const QString& pModulo) {
    InsertarEntrada(kWarning, pMensaje, pClave, pParametros, pModulo);
    return *this;
}

// IsEmpty() takes an active filter into account, which is what HayTipo() relies on, so this
// answers for the whole list only while no filter is on.
bool TcvLogErrores::HayErrorOAviso() const {
    return FcdsErrores->Active() && !FcdsErrores->IsEmpty();
}

bool TcvLogErrores::HayTipo(const QString& pTipo) {
    if (!HayErrorOAviso())
        return false;
    // Any earlier filter is lifted before the text changes, so the new condition applies to the
    // full list.
    FcdsErrores->SetFiltered(false);
    // Created before the filter is switched on, so that an exception in the lines below still
    // leads to its removal.
    FiltroTemporal quitar(FcdsErrores);
    // Gives, for example, TIPO = 'ERROR'. The field is defined as Tipo, so this depends on names
    // being matched without regard to case.
    FcdsErrores->SetFilter(QStringLiteral("TIPO = ") + rtl::QuotedStr(pTipo));
    FcdsErrores->SetFiltered(true);
    // The result is computed before the local guard is destroyed, so it still sees the filtered
    // rows.
    return !FcdsErrores->IsEmpty();
}

bool TcvLogErrores::HayErrores() {
    return HayTipo(kError);
}

bool TcvLogErrores::HayWarnings() {
    return HayTipo(kWarning);
}

// An empty list gives an empty string, which AppendErrors() on the receiving side ignores.
QString TcvLogErrores::GetXMLErrors() const {
    if (!HayErrorOAviso())
        return QString();
    return FcdsErrores->XMLData();
}

// Received rows do not go through InsertarEntrada(), so they keep the date and environment they
// came with and add no trace lines.
TcvLogErrores& TcvLogErrores::AppendErrors(const QString& pXML) {
    if (pXML.isEmpty())
        return *this;
    const bool esNulo = rtl::SameText(pXML, QStringLiteral("NULL"));
    if (!HayErrorOAviso()) {
        if (!esNulo) {
            try {
                FcdsErrores->SetXMLData(pXML);
            } catch (const std::exception&) {
                // An unreadable packet means no entries.
            }
        }
        // A failed load can leave the dataset closed, and the rest of the class expects an open
        // one.
        if (!FcdsErrores->Active())
            CrearTablaErrores();
        return *this;
    }
    if (esNulo)
        return *this;
    // The packet is read in full before any row is added, so a bad one leaves the list as it was.
    data::TClientDataSet recibidos(nullptr);
    // Not caught here, unlike the load into an empty list: there are rows to protect, and the
    // caller learns that the packet was refused.
    recibidos.SetXMLData(pXML);
    AgregarRegistros(*FcdsErrores, recibidos);
    return *this;
}

// The name given comes first, then the log's own file with another extension (NOM.log gives
// NOM.ERR), then a time-stamped name in the temporary folder. That last one already has its folder
// and returns at once.
QString TcvLogErrores::ArchivoErrores(const QString& pNombreArchivo) const {
    QString nombre;
    if (!pNombreArchivo.isEmpty())
        nombre = pNombreArchivo;
    else if (FcvDevLog != nullptr && !FcvDevLog->Archivo().isEmpty())
        nombre = rtl::ChangeFileExt(FcvDevLog->Archivo(), QStringLiteral(".ERR"));
    else
        return RutaDatosProducto(QStringLiteral("\\Tmp\\ERRORS_") +
                                     TextoFechaHora(rtl::Now(), false, true, true) + QStringLiteral(".ERR"),
                                 true);
    // A bare name would land in whatever folder the process runs in: use the temporary folder.
    if (rtl::ExtractFilePath(nombre).isEmpty())
        nombre = RutaDatosProducto(QStringLiteral("\\Tmp\\"), true) + nombre;
    return nombre;
}

// The file name is worked out only after the filter has found something, so a type without entries
// creates neither folder nor file.
TcvLogErrores& TcvLogErrores::ShowErrors(const QString& pNombreArchivo, const QString& pTipo) {
    if (!HayErrorOAviso())
        return *this;
    data::TClientDataSet& ds = *FcdsErrores;
    FiltroTemporal quitar(&ds);
    // Normalized in the same way as when the row was stored, so " error " finds the rows of type
    // ERROR.
    const QString tipo = rtl::UpperCase(rtl::Trim(pTipo));
    if (!tipo.isEmpty()) {
        ds.SetFiltered(false);
        ds.SetFilter(QStringLiteral("TIPO = ") + rtl::QuotedStr(tipo));
        ds.SetFiltered(true);
    }
    if (ds.IsEmpty())
        return *this;

    const QString archivo = ArchivoErrores(pNombreArchivo);
    const QString carpeta = rtl::ExtractFilePath(archivo);
    if (!carpeta.isEmpty() && !rtl::DirectoryExists(carpeta) && !rtl::ForceDirectories(carpeta))
        throw rtl::EInOutError(
            QStringLiteral("No se pudo crear la carpeta \"%1\"").arg(rtl::NativePath(carpeta)));
    QStringList lineas;
    // The cursor stays wherever the last operation left it, so the walk has to start from the top.
    // TextoEntrada() follows this same cursor.
    ds.First();
    while (!ds.Eof()) {
        lineas << TextoEntrada(true);
        ds.Next();
    }
    // Characters that the system code page does not have cannot be kept in this file.
    rtl::WriteTextFile(archivo, lineas, rtl::TextEncoding::SystemCodePage);
    rtl::OpenInTextEditor(archivo);
    return *this;
}

// ---- TcvDevLog ----

TcvDevLog::TcvDevLog(rtl::TComponent* aOwner) : rtl::TComponent(aOwner) {
    // Passed twice, as owner and as the log that the list writes back to.
    FcvLogErrores = new TcvLogErrores(this, this);
}

TcvDevLog::~TcvDevLog() {
    // Done in the destructor's body, while the trace lines and the other members that the list can
    // reach through its back pointer still exist.
    delete FcvLogErrores;
}

// Two characters per level: depth 3 with a dot gives six dots. AddBreak() computes its margin from
// the same factor, so both have to change together.
QString TcvDevLog::getCarcaterProfundidad() const {
    if (FProfundidad <= 0)
        return QString();
    return AjustarDerecha(QString(FCaracterProfundidad), 2 * FProfundidad, FCaracterProfundidad);
}

TcvDevLog& TcvDevLog::Add(const QString& pTexto) {
    if (!FDebugMode)
        return *this;
    const QString etiqueta = EtiquetaEntorno(FEntorno);
    // The first line of an empty log is preceded by a header, so that call adds two lines. After
    // Clear() the next Add() writes a header again.
    if (FlstLOG.Count() == 0) {
        const QString cabecera = TextoFechaHora(rtl::Now(), true, true, true);
        FlstLOG.Add(etiqueta.isEmpty() ? cabecera
                                       : QStringLiteral("[") + etiqueta + QStringLiteral("] ") + cabecera);
    }
    const QString hora = TextoFechaHora(rtl::Now(), true, false, true);
    const QString sello = etiqueta.isEmpty() ? QStringLiteral("[") + hora + QStringLiteral("]")
                                             : QStringLiteral("[") + etiqueta + QStringLiteral(" ") + hora +
                                                   QStringLiteral("] ");
    // Stamp, indentation, text. At depth 1 a client line reads "[CLI 14:07:09]   Total": the
    // stamp's closing space and two more for the level.
    FlstLOG.Add(sello + getCarcaterProfundidad() + pTexto);
    return *this;
}

// Doubles get the grouped format of FmtValor(). For the rest, a value that VarToStr() refuses
// falls back to the variant's own text, so tracing it does not raise that error.
QString TcvDevLog::ValorComoTexto(const rtl::Variant& pValor) const {
    if (pValor.type() == rtl::VarType::Double)
        return FmtValor(pValor.toDouble());
    try {
        return rtl::VarToStr(pValor);
    } catch (const rtl::Exception&) {
        return pValor.toString();
    }
}

TcvDevLog& TcvDevLog::Add(const QString& pTexto, const rtl::Variant& pValor) {
    return Add(pTexto + QStringLiteral(" = ") + ValorComoTexto(pValor));
}

// Extends the last line in place, without a new stamp. An empty log has no line to extend, so
// Add() starts one.
TcvDevLog& TcvDevLog::AddNear(const QString& pTexto) {
    if (FlstLOG.Count() == 0)
        return Add(getCarcaterProfundidad() + pTexto);
    FlstLOG[FlstLOG.Count() - 1] += pTexto;
    return *this;
}

TcvDevLog& TcvDevLog::AddNear(const QString& pTexto, const rtl::Variant& pValor) {
    return AddNear(pTexto + QStringLiteral(" = ") + rtl::VarToStr(pValor));
}

// A line passes when its level is not above FNivel: with FNivel 2, levels 0 to 2 are kept and 3 is
// dropped. Debug mode still applies afterwards, inside Add().
TcvDevLog& TcvDevLog::AddLvl(const QString& pTexto, int pNivel) {
    return FNivel >= pNivel ? Add(pTexto) : *this;
}

TcvDevLog& TcvDevLog::AddLvl(const QString& pTexto, int pNivel, const rtl::Variant& pValor) {
    return FNivel >= pNivel ? Add(pTexto, pValor) : *this;
}

TcvDevLog& TcvDevLog::AddNearLvl(const QString& pTexto, int pNivel) {
    return FNivel >= pNivel ? AddNear(pTexto) : *this;
}

TcvDevLog& TcvDevLog::AddNearLvl(const QString& pTexto, int pNivel, const rtl::Variant& pValor) {
    return FNivel >= pNivel ? AddNear(pTexto, pValor) : *this;
}

// The blank lines carry no stamp; a count of zero or less adds nothing.
TcvDevLog& TcvDevLog::AddBreak(int pCuantos) {
    if (!FDebugMode)
        return *this;
    for (int i = 0; i < pCuantos; ++i)
        FlstLOG.Add(QString());
    return *this;
}

// With pVeces other than 0, the separator is repeated that many times from the first column. With
// 0, the bar is fitted to the last line, and only then does pTop count.
TcvDevLog& TcvDevLog::AddBreak(const QString& pSeparador, int pVeces, bool pTop) {
    if (!FDebugMode)
        return *this;
    if (pSeparador.isEmpty()) {
        FlstLOG.Add(QString());
        return *this;
    }
    int cuantas = pVeces;
    QString margen;
    if (pVeces == 0) {
        if (FlstLOG.Count() == 0) {
            cuantas = 1;
        } else {
            // A reference into the list, so it must not be used once Insert() or Add() has changed
            // the list below.
            const QString& ultima = FlstLOG[FlstLOG.Count() - 1];
            // A leading bracket is taken as the sign of a stamped line; other lines, such as
            // earlier bars, are measured whole.
            if (ultima.startsWith(QLatin1Char('['))) {
                // The bar runs under the text only, past the stamp and the indentation.
                cuantas = static_cast<int>(ultima.size()) - kAnchoSello - 2 * FProfundidad;
                // For "[CLI 14:07:09]   Total" at depth 1 the line has 22 characters: 22 - 15 - 2
                // leaves a bar of 5 under a margin of 17 spaces.
                margen = QString(kAnchoSello + 2 * FProfundidad, QLatin1Char(' '));
            } else {
                cuantas = static_cast<int>(ultima.size());
            }
        }
    }
    // The count can go negative if the depth was raised after the line was written: 17 characters
    // at depth 2 give 17 - 15 - 4 = -2, and no bar is drawn.
    const QString barra = cuantas > 0 ? pSeparador.repeated(cuantas) : QString();
    // Inserting at the last index puts this bar above the last line; the Add() below closes the
    // frame beneath it.
    if (pVeces == 0 && pTop && FlstLOG.Count() > 0)
        FlstLOG.Insert(FlstLOG.Count() - 1, margen + barra);
    FlstLOG.Add(margen + barra);
    return *this;
}

// Puts a finished block of text into the log without stamps. The indentation goes before the block
// as a whole, so only its first line gets it.
TcvDevLog& TcvDevLog::AttachLog(const QString& pTexto) {
    if (!FDebugMode || pTexto.isEmpty())
        return *this;
    if (FlstLOG.Count() > 0)
        FlstLOG.SetText(FlstLOG.Text() + QStringLiteral("\r") + getCarcaterProfundidad() + pTexto);
    else
        FlstLOG.SetText(getCarcaterProfundidad() + pTexto);
    // An empty separator adds a single blank line, which sets the block apart from what follows.
    return AddBreak(QString(), 0, false);
}

TcvDevLog& TcvDevLog::AttachOleArrayToLog(const QString& pNombre, const rtl::Variant& pVariant) {
    if (!FDebugMode || EsVacioONulo(pVariant))
        return *this;
    if (EsArregloConDatos(pVariant)) {
        Add(pNombre);
        const int n = CantidadElementos(pVariant);
        // The elements are turned into text before they are logged, so doubles do not take the
        // FmtValor() format. The values 5 and A give "   0 = 5" and "   1 = A".
        for (int i = 0; i < n; ++i)
            Add(QStringLiteral("   ") + QString::number(i), rtl::Variant(rtl::VarToStr(pVariant.at(i))));
        return *this;
    }
    return Add(pNombre, rtl::Variant(rtl::VarToStr(pVariant)));
}

TcvDevLog& TcvDevLog::PrintOleVariant(const rtl::Variant& pParams, const QString& pTitulo) {
    try {
        // Written before the test for an empty value, so the trace shows that the call was made
        // even when there is nothing to print.
        Add(pTitulo);
        if (EsVacioONulo(pParams))
            return *this;
        if (EsArregloConDatos(pParams)) {
            const int n = CantidadElementos(pParams);
            // The indentation is added here and again by Add(): at depth 1 the title stands two
            // columns in and the elements four.
            for (int i = 0; i < n; ++i)
                Add(getCarcaterProfundidad() + QString::number(i) + QStringLiteral(" = ") +
                    rtl::VarToStr(pParams.at(i)));
        } else {
            // A single value is printed like an array with one element, under index 0.
            Add(getCarcaterProfundidad() + QStringLiteral("0 = ") + rtl::VarToStr(pParams));
        }
    } catch (const std::exception&) {
        // A debug printer never stops the caller; the lines already written stay.
    }
    return *this;
}

TcvDevLog& TcvDevLog::PrintParams(const data::TParams* pParams) {
    if (pParams == nullptr)
        return *this;
    Add(QStringLiteral("TParams:"));
    for (int i = 0; i < pParams->Count(); ++i) {
        const data::TParam& p = pParams->Items(i);
        Add(getCarcaterProfundidad() + p.Name + QStringLiteral(" ") + rtl::VarToStr(p.Value()));
    }
    return *this;
}

// Writes the line but leaves the depth alone; to indent what happens inside, the caller pairs this
// with SubirProfundidad() and Sale() with BajarProfundidad().
TcvDevLog& TcvDevLog::Entra(const QString& pModulo) {
    return Add(QStringLiteral("Entra a: [") + pModulo + QStringLiteral("]"));
}

TcvDevLog& TcvDevLog::Sale(const QString& pModulo) {
    return Add(QStringLiteral("Sale de: [") +
               (pModulo.isEmpty() ? QStringLiteral("<Módulo no Especificado>") : pModulo) +
               QStringLiteral("]"));
}

TcvDevLog& TcvDevLog::SetProfundidad(int pValor) {
    // Kept at zero or above, since the indentation and the widths in AddBreak() are computed from
    // it.
    FProfundidad = pValor < 0 ? 0 : pValor;
    return *this;
}

TcvDevLog& TcvDevLog::SubirProfundidad(int pValor) {
    return SetProfundidad(FProfundidad + pValor);
}

// Lowering past zero stops at zero and the excess is forgotten: from depth 1, lowering by 3 and
// raising by 3 ends at 3, not 1. Callers should lower by what they raised.
TcvDevLog& TcvDevLog::BajarProfundidad(int pValor) {
    return SetProfundidad(FProfundidad - pValor);
}

TcvDevLog& TcvDevLog::SetCaracterProfundidad(QChar pValor) {
    FCaracterProfundidad = pValor;
    return *this;
}

TcvDevLog& TcvDevLog::SetNivel(int Value) {
    FNivel = Value;
    return *this;
}

// Only the lines go, and the errors if asked for; depth, level, debug mode and file name stay as
// they are.
TcvDevLog& TcvDevLog::Clear(bool pBoclearErrors) {
    FlstLOG.Clear();
    if (pBoclearErrors)
        ClearErrors();
    return *this;
}

TcvDevLog& TcvDevLog::ClearErrors() {
    data::TClientDataSet* cds = FcvLogErrores->CdsErrores();
    if (!cds->Active())
        FcvLogErrores->CrearTablaErrores();
    // The pointer is fetched again because CrearTablaErrores() deletes the old dataset, which
    // would leave cds dangling.
    FcvLogErrores->CdsErrores()->EmptyDataSet();
    return *this;
}

// With comma for thousands and point for decimals, 1234.5 gives "1,234.5" and 2 gives "2": at most
// two decimals, without trailing zeros.
QString TcvDevLog::FmtValor(double pValor) {
    return rtl::FormatFloat(QStringLiteral("#,##0.##"), pValor);
}

QString TcvDevLog::RutaTrabajo(const QString& pStCodProg) const {
    return RutaDatosProducto(QStringLiteral("\\Wrk\\"), true) + rtl::Trim(pStCodProg) +
           QStringLiteral(".log");
}

// Only sets the names; the log reaches the disk with GuardarLog(). Call this before
// CheckDebugRequest(), which derives the request file from FArchivo.
TcvDevLog& TcvDevLog::setRutaArchivo(const QString& pStCodProg) {
    FCodPrograma = pStCodProg;
    FArchivo = RutaTrabajo(pStCodProg);
    return *this;
}

TcvDevLog& TcvDevLog::CheckDebugRequest() {
    if (rtl::Trim(FArchivo).isEmpty())
        return *this;
    // NOM.log is asked for by NOM.bgr in the same folder.
    const QString solicitud = rtl::ChangeFileExt(FArchivo, QStringLiteral(".bgr"));
    if (rtl::FileExists(solicitud)) {
        // Removing the request makes it count for this run only. The method can switch debug mode
        // on but does not switch it off when no request is there.
        rtl::DeleteFile(solicitud);
        FDebugMode = true;
    }
    return *this;
}

TcvDevLog& TcvDevLog::GuardarLog(const QString& pStCodProg) {
    // Debug mode must still be on at this point; lines collected before it was switched off are
    // not saved by this call.
    if (!FDebugMode || !HayLog())
        return *this;
    // "Wrk\" without a leading delimiter: the product folder already ends in one, and the name
    // must come out exactly as setRutaArchivo gives it.
    if (!pStCodProg.isEmpty())
        FArchivo = GuardarTextoArchivo(
            GetLog(), QStringLiteral("Wrk\\") + rtl::Trim(pStCodProg) + QStringLiteral(".log"), true);
    else if (!FArchivo.isEmpty())
        GuardarTextoArchivo(GetLog(), FArchivo, false);
    return *this;
}

// Shows what is on disk, so lines added since the last GuardarLog() are missing. Without a file it
// does nothing, whereas MnuLogFileClick() raises.
TcvDevLog& TcvDevLog::ShowLog() {
    if (FDebugMode && !FArchivo.isEmpty() && rtl::FileExists(FArchivo))
        rtl::ShellOpen(FArchivo, rtl::ShowState::Maximized);
    return *this;
}

TcvDevLog& TcvDevLog::MnuDebugClick(bool& pBoMarcado) {
    pBoMarcado = !pBoMarcado;
    FDebugMode = pBoMarcado;
    return *this;
}

// The click handlers capture this, which is why the log owns the items.
void TcvDevLog::ConfigurarMenuDebug(ui::TMainMenu& pMainMenu) {
    auto* opciones = new ui::TMenuItem(this);
    opciones->SetCaption(QStringLiteral("Opciones"));
    pMainMenu.Items()->Add(opciones);
    ui::TMenuItem* ultimo = pMainMenu.Items()->Items(pMainMenu.Items()->Count() - 1);

    auto* debug = new ui::TMenuItem(this);
    debug->SetCaption(QStringLiteral("Debug"));
    // MnuDebugClick() inverts the mark itself; with automatic checking it would be inverted twice
    // and seem not to change.
    debug->SetAutoCheck(false);
    debug->SetChecked(false);
    debug->OnClick = [this](rtl::TComponent* sender) { MnuDebugClick(sender); };
    ultimo->Add(debug);

    auto* archivo = new ui::TMenuItem(this);
    archivo->SetCaption(QStringLiteral("Log File"));
    archivo->OnClick = [this](rtl::TComponent* sender) { MnuLogFileClick(sender); };
    ultimo->Add(archivo);
}

void TcvDevLog::MnuDebugClick(rtl::TComponent* Sender) {
    auto* item = dynamic_cast<ui::TMenuItem*>(Sender);
    if (!item)
        return;
    // The mark goes through a local variable because the other overload takes a bool by reference;
    // the new value is then written back to the item.
    bool marcado = item->Checked();
    MnuDebugClick(marcado);
    item->SetChecked(marcado);
}

void TcvDevLog::MnuLogFileClick(rtl::TComponent* Sender) {
    if (dynamic_cast<ui::TMenuItem*>(Sender))
        MnuLogFileClick();
}

// Tries the current file first and then the one that the program code would give in the work
// folder, which covers a FArchivo that is unset or not yet written.
TcvDevLog& TcvDevLog::MnuLogFileClick() {
    if (!FArchivo.isEmpty() && rtl::FileExists(FArchivo)) {
        AbrirArchivo(FArchivo, false);
        return *this;
    }
    const QString archivo = RutaTrabajo(FCodPrograma);
    if (!rtl::FileExists(archivo))
        throw rtl::Exception(QStringLiteral(
            "No se ha definido nombre de archivo o no existe archivo en la ruta especificada"));
    AbrirArchivo(archivo, false);
    return *this;
}

// This and the forwarding methods below that allow chaining return the log, not the error list, so
// trace calls can follow in the same expression.
TcvDevLog& TcvDevLog::AddError(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                               const QString& pModulo) {
    FcvLogErrores->AddError(pMensaje, pClave, pParametros, pModulo);
    return *this;
}

TcvDevLog& TcvDevLog::AddWarning(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                                 const QString& pModulo) {
    FcvLogErrores->AddWarning(pMensaje, pClave, pParametros, pModulo);
    return *this;
}

TcvDevLog& TcvDevLog::AppendErrors(const QString& pXML) {
    FcvLogErrores->AppendErrors(pXML);
    return *this;
}

bool TcvDevLog::HayErrorOAviso() const {
    return FcvLogErrores->HayErrorOAviso();
}

bool TcvDevLog::HayErrores() {
    return FcvLogErrores->HayErrores();
}

bool TcvDevLog::HayWarnings() {
    return FcvLogErrores->HayWarnings();
}

QString TcvDevLog::GetXMLErrors() const {
    return FcvLogErrores->GetXMLErrors();
}

TcvDevLog& TcvDevLog::ShowErrors(const QString& pNombreArchivo, const QString& pTipo) {
    FcvLogErrores->ShowErrors(pNombreArchivo, pTipo);
    return *this;
}
