// The script of the projection report frxReporte: band heights from the list sizes, and the totals.
#include "report/DZetlinaScript.h"

#include "platform/report/report.h"
#include "platform/report/scriptcontext.h"

namespace {

// Sizes the list bands of the report and keeps its running totals through before-print routines
// that the report calls by name. These three globals are the only state the routines share:
// DetailData1OnBeforePrint sets them to zero, the two MasterData routines add to the first two,
// and Child3OnBeforePrint derives the net. The net is therefore right only once the earning and
// deduction rows have gone through.
const QString kGanancias = QStringLiteral("gDoGanancias");
const QString kDeducciones = QStringLiteral("gDoDeducciones");
const QString kNeto = QStringLiteral("gDoNeto");

// An empty or null value counts as 0, so a missing row count, amount or total does not disturb the
// arithmetic.
double numero(const rtl::Variant& pVaValor) {
    return pVaValor.isEmptyOrNull() ? 0.0 : pVaValor.toDouble();
}

// One list band: its two frame lines and the band itself take the height of the title memo's bottom
// plus the rows (pInFilas) and the band's own margin (pExMargen, in centimetres).
void AjustarBanda(rpt::ScriptContext& c, const QString& pStVariable, long double pExMargen,
                  const QString& pStTitulo, const QString& pStLinea1, const QString& pStLinea2,
                  const QString& pStBanda) {
    const long double filas = numero(c.Variable(pStVariable));
    const rpt::ReportComponent& titulo = c.Object(pStTitulo);
    // With 3 rows and a margin of 0.30, 3 * 0.40 + 0.30 = 1.5 cm gives about 56.7 pixels, to which
    // the title's bottom edge is added. With no rows the margin and title still remain.
    const double alto =
        static_cast<double>(mm_to_Pixel(filas * cRegHeigth + pExMargen)) + titulo.Top + titulo.Height;
    c.Object(pStLinea1).Height = alto;
    c.Object(pStLinea2).Height = alto;
    c.Object(pStBanda).Height = alto;
}

// Reads the dataset's current record, so each call adds one row; a second call on the same record
// would count it twice.
void Sumar(rpt::ScriptContext& c, const QString& pStGlobal, const QString& pStDataSet) {
    const double valor = numero(c.Field(pStDataSet, QStringLiteral("VAL_ACUM")));
    c.SetGlobal(pStGlobal, rtl::Variant(numero(c.Global(pStGlobal)) + valor));
}

} // namespace

long double mm_to_Pixel(long double pExValor) {
    return pExValor * fr1cm;
}

void DetailData1OnBeforePrint(rpt::ScriptContext& c) {
    AjustarBanda(c, QStringLiteral("CantidadNmPrvec"), 0.30L, QStringLiteral("Memo7"),
                 QStringLiteral("Line1"), QStringLiteral("Line2"), QStringLiteral("DetailData1"));
    AjustarBanda(c, QStringLiteral("CantidadNmPrpan"), 0.54L, QStringLiteral("Memo9"),
                 QStringLiteral("Line3"), QStringLiteral("Line4"), QStringLiteral("Child2"));
    AjustarBanda(c, QStringLiteral("CantidadNmPreno"), 0.74L, QStringLiteral("Memo10"),
                 QStringLiteral("Line7"), QStringLiteral("Line8"), QStringLiteral("Child1"));
    // Without this reset the amounts of the previous detail would carry over into the next one.
    c.SetGlobal(kGanancias, rtl::Variant(0.0));
    c.SetGlobal(kDeducciones, rtl::Variant(0.0));
    c.SetGlobal(kNeto, rtl::Variant(0.0));
}

void MasterData5OnBeforePrint(rpt::ScriptContext& c) {
    Sumar(c, kGanancias, QStringLiteral("QryNmPrenoG"));
}

void MasterData6OnBeforePrint(rpt::ScriptContext& c) {
    Sumar(c, kDeducciones, QStringLiteral("QryNmPrenoD"));
}

void Child3OnBeforePrint(rpt::ScriptContext& c) {
    // Computed afresh from both totals, not accumulated: 1000 less 1200 gives -200, and a negative
    // net is kept as it is.
    c.SetGlobal(kNeto, rtl::Variant(numero(c.Global(kGanancias)) - numero(c.Global(kDeducciones))));
}

void RegistrarScriptZetlina(rpt::Report& pReporte) {
    pReporte.RegisterScript(QStringLiteral("DetailData1OnBeforePrint"), DetailData1OnBeforePrint);
    pReporte.RegisterScript(QStringLiteral("MasterData5OnBeforePrint"), MasterData5OnBeforePrint);
    pReporte.RegisterScript(QStringLiteral("MasterData6OnBeforePrint"), MasterData6OnBeforePrint);
    pReporte.RegisterScript(QStringLiteral("Child3OnBeforePrint"), Child3OnBeforePrint);
    pReporte.SetGlobal(kGanancias, rtl::Variant(0.0));
    pReporte.SetGlobal(kDeducciones, rtl::Variant(0.0));
    pReporte.SetGlobal(kNeto, rtl::Variant(0.0));
}
