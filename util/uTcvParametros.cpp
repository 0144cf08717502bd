// TcvParametros: an ordered list of named variant values, with its variant-array transport form.
#include "util/uTcvParametros.h"

#include "platform/rtl/strings.h"

#include <QStringList>
#include <exception>

namespace {

// Reads a typed value; any conversion failure gives the neutral value.
template <typename T, typename F>
T leer(const rtl::Variant& valor, T neutro, F convertir) {
    // Null and unassigned values are settled here, so convertir only ever sees a value that holds
    // something.
    if (valor.isEmptyOrNull())
        return neutro;
    try {
        return convertir(valor);
    } catch (const std::exception&) {
        return neutro;
    }
}

// Buscar puts both sides through this key, so " Total " and "TOTAL" name the same parameter.
// Stored names keep their own spelling.
QString claveNombre(const QString& nombre) {
    return rtl::UpperCase(rtl::Trim(nombre));
}

// The element at index, or nullptr when the index is outside the array's bounds.
const rtl::Variant* elemento(const rtl::Variant& arreglo, int index) {
    if (index < arreglo.arrayLowBound() || index > arreglo.arrayHighBound())
        return nullptr;
    // The pointer refers into arreglo itself and is good only while that array lives unchanged.
    return &arreglo.at(index);
}

} // namespace

TcvParametro::TcvParametro(const QString& pNombre, const rtl::Variant& pValor)
    : FNombre(pNombre), FValor(pValor) {}

QString TcvParametro::AsString() const {
    return leer(FValor, QString(), [](const rtl::Variant& v) { return v.toString(); });
}
void TcvParametro::setAsString(const QString& pValor) {
    FValor = rtl::Variant(pValor);
}

std::int32_t TcvParametro::AsInteger() const {
    return leer(FValor, std::int32_t{0}, [](const rtl::Variant& v) { return v.toInt(); });
}
void TcvParametro::setAsInteger(std::int32_t pValor) {
    FValor = rtl::Variant(static_cast<int>(pValor));
}

double TcvParametro::AsFloat() const {
    return leer(FValor, 0.0, [](const rtl::Variant& v) { return v.toDouble(); });
}
void TcvParametro::setAsFloat(double pValor) {
    FValor = rtl::Variant(pValor);
}

// Texts and other values take separate paths: " TRUE " reads as true and the text "1" as false,
// while a number is left to the variant's own conversion.
bool TcvParametro::AsBoolean() const {
    // A text must name true or false; the runtime would also read numeric texts.
    if (FValor.isStr())
        return rtl::SameText(rtl::Trim(FValor.rawString()), QStringLiteral("true"));
    return leer(FValor, false, [](const rtl::Variant& v) { return v.toBool(); });
}
void TcvParametro::setAsBoolean(bool pValor) {
    FValor = rtl::Variant(pValor);
}

rtl::TDateTime TcvParametro::AsDate() const {
    return AsDateTime();
}
void TcvParametro::setAsDate(rtl::TDateTime pValor) {
    FValor = rtl::Variant(static_cast<double>(pValor));
}

rtl::TDateTime TcvParametro::AsDateTime() const {
    return leer(FValor, rtl::TDateTime{0}, [](const rtl::Variant& v) { return v.toDateTime(); });
}
void TcvParametro::setAsDateTime(rtl::TDateTime pValor) {
    FValor = rtl::Variant::fromDate(pValor);
}

TcvParametros::TcvParametros(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TcvParametros::~TcvParametros() {
    Clear();
}

TcvParametro* TcvParametros::ByIndex(int Index) const {
    if (Index < 0 || Index >= Count())
        return nullptr;
    return FLista[static_cast<std::size_t>(Index)].get();
}

// The search is linear and the first match wins. Keys are worked out anew on each call, so a
// rename through setNombre takes effect without any index to update. The list keeps ownership of
// the returned parameter.
TcvParametro* TcvParametros::Buscar(const QString& pNombre) const {
    const QString clave = claveNombre(pNombre);
    for (const auto& p : FLista)
        if (claveNombre(p->Nombre()) == clave)
            return p.get();
    return nullptr;
}

TcvParametro* TcvParametros::GetParametro(const QString& pNombre) {
    if (TcvParametro* p = Buscar(pNombre))
        return p;
    // Each parameter is its own heap object, so pointers handed out earlier stay valid when the
    // vector grows; they end with DeleteParam, Clear or the list's destruction.
    FLista.push_back(std::make_unique<TcvParametro>(pNombre));
    return FLista.back().get();
}

// An existing parameter keeps its position and original spelling and changes only its value; a new
// one goes to the end. Returning the list allows chained calls.
TcvParametros& TcvParametros::SetParam(const QString& pNombre, const rtl::Variant& pValor) {
    if (TcvParametro* p = Buscar(pNombre))
        p->setValor(pValor);
    else
        FLista.push_back(std::make_unique<TcvParametro>(pNombre, pValor));
    return *this;
}

void TcvParametros::DeleteParam(const QString& pNombre) {
    TcvParametro* p = Buscar(pNombre);
    if (!p)
        return;
    // Comparing addresses instead of names removes exactly the parameter found, even if a rename
    // has left another with an equal name.
    std::erase_if(FLista, [p](const std::unique_ptr<TcvParametro>& q) { return q.get() == p; });
    FLista.shrink_to_fit();
}

TcvParametros& TcvParametros::Clear() {
    while (!FLista.empty())
        FLista.pop_back();
    return *this;
}

TcvParametros& TcvParametros::AssignToVarArray(rtl::Variant& pVarArray) {
    if (FLista.empty()) {
        // Reading this array back finds no marker element and so yields an empty list again.
        pVarArray = rtl::Variant::createArray(0, -1);
        return *this;
    }
    QStringList nombres;
    for (const auto& p : FLista)
        nombres << p->Nombre();
    // For A=1 and B="x" the bounds are 0..4: the marker, "A;B", 1, "x" and one element left
    // unassigned.
    rtl::Variant arreglo = rtl::Variant::createArray(0, Count() + 2);
    arreglo[0] = rtl::Variant(Marcador());
    // AssignFromVarArray splits on the same ";", so the names must not contain one if values are
    // to line up with them again.
    arreglo[1] = rtl::Variant(nombres.join(QLatin1Char(';')));
    for (int i = 0; i < Count(); ++i)
        arreglo[i + 2] = FLista[static_cast<std::size_t>(i)]->Valor();
    pVarArray = arreglo;
    return *this;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): by value, as Clear() may free what it refers to
TcvParametros& TcvParametros::AssignFromVarArray(rtl::Variant pVarArray) {
    // Clearing comes before the checks, so a rejected array also discards the previous contents.
    Clear();
    if (!pVarArray.isArray())
        return *this;
    const int cantidad = pVarArray.arrayHighBound() + 1;
    const rtl::Variant* marca = cantidad > 0 ? elemento(pVarArray, 0) : nullptr;
    // The order of the tests matters: the element must exist and be a text before its raw string
    // is compared.
    if (!marca || !marca->isStr() || marca->rawString() != Marcador())
        return *this;
    // A names element that is not a text is taken as carrying no names.
    const rtl::Variant* textoNombres = elemento(pVarArray, 1);
    if (!textoNombres || !textoNombres->isStr() || textoNombres->rawString().isEmpty())
        return *this;
    // Empty pieces are kept by split, which holds every later name at the position of its value.
    const QStringList nombres = textoNombres->rawString().split(QLatin1Char(';'));
    for (int i = 0; i < nombres.size(); ++i) {
        // Names without a matching element are dropped: with three elements and the names "A;B;C",
        // only A is loaded, from element 2.
        if (i + 2 >= cantidad)
            break;
        if (const rtl::Variant* valor = elemento(pVarArray, i + 2))
            GetParametro(nombres[i])->setValor(*valor);
    }
    return *this;
}

// Lines follow list order with names as stored, and an empty list gives an empty text.
QString TcvParametros::ToString() const {
    QString texto;
    for (const auto& p : FLista)
        texto += p->Nombre() + QStringLiteral(" = ") + rtl::VarToStr(p->Valor()) + QStringLiteral("\r\n");
    return texto;
}
