// frxReporte at the page's edges on the demo database: lists and a closing note longer than a page, an
// amount and a concept name too wide for their boxes, and the outline of an employee with two contracts;
// the PDFs are read back with pdftotext and their pages rendered with pdftoppm.
#include "platform/report/pageitems.h"
#include "platform/report/pdfexport.h"
#include "platform/report/textlayout.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/memo.h"
#include "tests/report/report_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QSqlQuery>
#include <gtest/gtest.h>

using rpttest::Contrato;
using rpttest::ZetlinaRig;

namespace {

// In units of 96 to the inch: 10 / 25.4 * 96 = 37.7953.
constexpr double kMargin = 37.7953; // 10 mm
// Slack for positions added up in floating point.
constexpr double kTol = 0.05;
// Values for ACT_USUA, ACT_HORA and ACT_ESTA, in that order and already quoted; the inserts below
// name these columns first.
const char* kAudit = "'CZTEST', '2024-06-28 08:00:00.000', 'A'";

// The condition that picks one contract's rows. The employee code is held as a double and is
// written with no decimals and no exponent; the default format would turn 1234567890 into
// 1.23457e+09.
QString clave(const Contrato& c) {
    return QStringLiteral("COD_EMPR = %1 AND COD_EMPL = %2 AND NRO_CONT = '%3'")
        .arg(c.empresa)
        .arg(QString::number(c.empleado, 'f', 0), c.contrato);
}

// The same three values as an insert list, so the statement must name company, employee and
// contract in this order.
QString valores(const Contrato& c) {
    return QStringLiteral("%1, %2, '%3'").arg(c.empresa).arg(QString::number(c.empleado, 'f', 0), c.contrato);
}

// Uses the format settings in force, which the fixture holds for the whole test, so the expected
// text and the report follow the same separators. There are no decimals.
QString importe(double valor) {
    return rtl::Format(QStringLiteral("%2.0n"), {rtl::Variant(valor)});
}

// The note's lines: short enough for one printed line each, so that every page break falls on a line
// break of the text.
QStringList LineasNota(int cuantas) {
    // Numbers are padded to three digits, as in 001 and 160, so no line's text occurs inside
    // another's.
    QStringList out;
    for (int i = 1; i <= cuantas; ++i)
        out << QStringLiteral("Línea %1 de la nota final, que ocupa más de una página.")
                   .arg(i, 3, 10, QChar('0'));
    return out;
}

// The tests share one rig, made once for the suite because it holds the server and the form. Each
// test begins with the contract a_ emptied of its rows and the default closing note, adds the rows
// for its case, has the rig prepare the report and then examines the page items and the exported
// PDF. Concepts added on the way stay in the database for the following tests.
class BordesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rig_ = new ZetlinaRig(); }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(rig_->ready());
        // The form is shared, so a note set by an earlier test would still be there.
        rig_->forma().MmTextoFinal()->SetLines(rpttest::TextoFinalPorDefecto());
        a_ = rig_->a();
        vaciar(a_);
    }
    static vztest::DemoTarget& db() { return rig_->server().target(); }

    static void vaciar(const Contrato& c) {
        // Removes the rows of this contract alone, in the four tables that feed its lists;
        // concepts are not touched.
        for (const char* tabla : {"NM_PRVEC", "NM_PRPAN", "NM_PRENO", "NM_BASES"})
            db().exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(tabla), clave(c)));
    }
    // A concept of company 1 of kind 'I' (earning) or 'E' (deduction), added when missing.
    static void concepto(int codigo, const QString& nombre, char tipo = 'I') {
        // Concepts outlast a test, so an insert without this check could repeat a row. A concept
        // already present keeps its own name and kind, whatever the arguments say.
        if (db().count(QStringLiteral("SELECT COUNT(*) FROM NM_CONCE WHERE COD_EMPR = 1 AND COD_CONC = %1")
                           .arg(codigo)) == 0)
            db().exec(
                QStringLiteral("INSERT INTO NM_CONCE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_CONC, "
                               "NOM_CONC, TIP_CONC) VALUES (%1, 1, %2, '%3', '%4')")
                    .arg(QLatin1String(kAudit))
                    .arg(codigo)
                    .arg(nombre, QChar(tipo)));
    }
    // Also used for deductions: the row has no mark for them and the amount stays positive, so the
    // side it is printed on comes from the concept. Two fixed decimals keep 1e12 from being
    // written with an exponent.
    static void ganancia(const Contrato& c, int codigo, double valor) {
        db().exec(QStringLiteral("INSERT INTO NM_PRENO (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, "
                                 "NRO_CONT, TIP_NOMI, COD_CONC, VAL_ACUM) VALUES (%1, %2, 'D', %3, %4)")
                      .arg(QLatin1String(kAudit), valores(c))
                      .arg(codigo)
                      .arg(valor, 0, 'f', 2));
    }
    // Period i covers the calendar year 1960 + i, so 60 periods run from 1961 to 2020. The year
    // marker occurs twice in the statement and one argument fills both.
    static void vacaciones(const Contrato& c, int periodos) {
        for (int i = 1; i <= periodos; ++i)
            db().exec(
                QStringLiteral("INSERT INTO NM_PRVEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, "
                               "NRO_CONT, SEC_EMPL, FEC_CAU1, FEC_CAU2, DIA_PAGD) VALUES (%1, %2, %3, "
                               "'%4-01-01 00:00:00.000', '%4-12-31 00:00:00.000', 15)")
                    .arg(QLatin1String(kAudit), valores(c))
                    .arg(i)
                    .arg(1960 + i));
    }
    // The company is fixed at 1 in the statement, so the contract passed in must belong to company
    // 1.
    static void base(const Contrato& c, int rmt, int codigo, double valor) {
        db().exec(QStringLiteral("INSERT INTO NM_BASES (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_BASE, "
                                 "COD_EMPL, NRO_CONT, FEC_LIQU, CON_LIQU, PRO_CESO, COD_CONC, FEC_BASE, "
                                 "VAL_BASE) VALUES (%1, 1, %2, %3, '%4', '2024-11-30 00:00:00.000', 90, 'C', "
                                 "%5, '2024-10-01 00:00:00.000', %6)")
                      .arg(QLatin1String(kAudit))
                      .arg(rmt)
                      .arg(QString::number(c.empleado, 'f', 0), c.contrato)
                      .arg(codigo)
                      .arg(valor, 0, 'f', 2));
    }

    // The report of these contracts as a PDF in the scratch folder.
    QString pdf(const rpt::PreparedReport& report, const QString& name) {
        // The exporter belongs to the shared module, so these settings stay in place after the
        // call.
        rpt::PdfExport& f = rig_->dm().frxPDFExport1;
        f.ShowDialog = false;
        f.ShowProgress = false;
        f.FileName = dir_.file(name);
        EXPECT_TRUE(f.Export(report));
        // With CZ_KEEP_PDF set, a copy goes to that folder for looking at by hand. QFile::copy
        // does not overwrite, so a file of that name from an earlier run stays.
        if (const QString keep = qEnvironmentVariable("CZ_KEEP_PDF"); !keep.isEmpty())
            QFile::copy(f.FileName, keep + QLatin1Char('/') + name);
        return f.FileName;
    }

    static ZetlinaRig* rig_;
    // Built before SetUp and released after the test, so preparation, export and expected amounts
    // share these settings.
    rtl::ScopedFormatSettings fs_{rtl::FormatSettings::colombia()};
    cztest::ScratchDir dir_;
    Contrato a_;
};
ZetlinaRig* BordesTest::rig_ = nullptr;

// The pointer leads into the report's own items, so the report must outlive the result.
struct Visto {
    int page;
    const rpt::TextItem* item;
};

// Results come by page and, within a page, in the order of its items; other kinds of item are
// skipped. The checks for order below rely on this.
std::vector<Visto> TextosQue(const rpt::PreparedReport& report,
                             const std::function<bool(const QString&)>& que) {
    std::vector<Visto> out;
    for (int p = 0; p < report.pageCount(); ++p)
        for (const rpt::PageItem& item : report.page(p).items())
            if (const auto* t = std::get_if<rpt::TextItem>(&item); t && que(t->text))
                out.push_back({p, t});
    return out;
}

int Cuenta(const QString& texto, const QString& que) {
    return static_cast<int>(texto.count(que));
}

TEST_F(BordesTest, LongListsAndNoteContinueOnTheNextPagesWithEveryRowOnceAndNothingInTheMargin) {
    // 70 earnings of 1,000, 2 deductions, 60 vacation periods and a note of 160 lines.
    for (int i = 1; i <= 70; ++i) {
        // Codes 101 to 170, all with three digits, so no concept name is the beginning of another
        // and plain counting in the PDF text is exact.
        concepto(100 + i, QStringLiteral("GANANCIA DE PRUEBA %1").arg(100 + i));
        ganancia(a_, 100 + i, 1000);
    }
    // Concepts 50 and 51 are not added here: the demo data must already have them as deductions.
    // Together they take 500 from the 70,000 earned.
    ganancia(a_, 50, 300);
    ganancia(a_, 51, 200);
    vacaciones(a_, 60);
    const QStringList nota = LineasNota(160);
    rig_->forma().MmTextoFinal()->SetLines(nota);
    const rpt::PreparedReport report = rig_->Preparar({a_});
    ASSERT_GE(report.pageCount(), 4);

    // Nothing of any page below its bottom margin or above its top margin.
    for (int p = 0; p < report.pageCount(); ++p) {
        const rpt::PreparedPage& page = report.page(p);
        for (const rpt::PageItem& item : page.items()) {
            double top = 0, bottom = 0;
            if (const auto* l = std::get_if<rpt::LineItem>(&item)) {
                // A line may be drawn in either direction, so its upper end has to be worked out.
                top = std::min(l->y1, l->y2);
                bottom = std::max(l->y1, l->y2);
            } else if (const auto* t = std::get_if<rpt::TextItem>(&item)) {
                top = t->box.y;
                bottom = t->box.y + t->box.h;
            } else if (const auto* r = std::get_if<rpt::RectItem>(&item)) {
                top = r->box.y;
                bottom = r->box.y + r->box.h;
            } else {
                continue; // the logo, inside the page header
            }
            EXPECT_GE(top, kMargin - kTol) << "page " << p;
            EXPECT_LE(bottom, page.height() - kMargin + kTol) << "page " << p;
        }
    }
    // Every earning and vacation period once, in order; the list titles on every page they continue on.
    int ultimaPagina = -1;
    double ultimaY = 0;
    for (int i = 1; i <= 70; ++i) {
        const auto filas = TextosQue(report, [&](const QString& t) {
            return t == QStringLiteral("GANANCIA DE PRUEBA %1").arg(100 + i);
        });
        ASSERT_EQ(filas.size(), 1u) << i;
        const Visto& f = filas[0];
        // Positions start again near the top of a new page, so a later page counts as following
        // even when the row stands higher than the one before.
        EXPECT_TRUE(f.page > ultimaPagina || f.item->box.y > ultimaY) << i;
        ultimaPagina = f.page;
        ultimaY = f.item->box.y;
        // Looks for a title on the row's own page and above it. A title on an earlier page does
        // not count, which is what proves that it is repeated.
        bool titulo = false;
        for (const Visto& g :
             TextosQue(report, [](const QString& t) { return t == QStringLiteral("GANANCIAS"); }))
            titulo = titulo || (g.page == f.page && g.item->box.y < f.item->box.y);
        EXPECT_TRUE(titulo) << "no title above earning " << i << " on page " << f.page;
    }
    for (int i = 1; i <= 60; ++i) {
        const auto filas =
            TextosQue(report, [&](const QString& t) { return t == QStringLiteral("Período %1").arg(i); });
        ASSERT_EQ(filas.size(), 1u) << i;
        // The same check for the vacation list, with a column heading standing for the title row.
        bool columnas = false;
        for (const Visto& g :
             TextosQue(report, [](const QString& t) { return t == QStringLiteral("Fecha desde"); }))
            columnas = columnas || (g.page == filas[0].page && g.item->box.y < filas[0].item->box.y);
        EXPECT_TRUE(columnas) << "no column titles above period " << i;
    }
    // The subtotals count the rows printed and follow the last one.
    const auto subtotal = TextosQue(report, [](const QString& t) { return t == QStringLiteral("Subtotal"); });
    ASSERT_EQ(subtotal.size(), 2u);
    // ultimaPagina and ultimaY still hold the last earning, as the vacation loop leaves them
    // alone, so this places the first subtotal after all 70 rows.
    EXPECT_TRUE(subtotal[0].page > ultimaPagina || subtotal[0].item->box.y > ultimaY);
    // 70 rows of 1,000 make 70,000, and less the deductions of 300 and 200 the net is 69,500. A
    // row lost or counted twice at a page break would change both.
    EXPECT_EQ(TextosQue(report, [](const QString& t) { return t == importe(70000); }).size(), 1u);
    EXPECT_EQ(TextosQue(report, [](const QString& t) { return t == importe(69500); }).size(), 1u);
    // The note's lines each once, in order, and whole: a page break never takes a word along.
    QStringList impresas;
    // The note is split over several text items where it crosses pages. Putting their lines back
    // together must give the original list, with nothing lost, repeated or joined.
    for (const Visto& v :
         TextosQue(report, [](const QString& t) { return t.contains(QStringLiteral("Línea ")); }))
        impresas << v.item->text.split(QRegularExpression(QStringLiteral("\r?\n")));
    EXPECT_EQ(impresas, nota);

    // The PDF read back: the same rows once each, the note's lines whole, the subtotal.
    const QString archivo = pdf(report, QStringLiteral("listas_largas.pdf"));
    const QString texto = rpttest::Ejecutar(QStringLiteral("pdftotext"), {archivo, QStringLiteral("-")});
    for (int i = 1; i <= 70; ++i)
        EXPECT_EQ(Cuenta(texto, QStringLiteral("GANANCIA DE PRUEBA %1").arg(100 + i)), 1) << i;
    // Needs the word boundary, because "Período 1" is also the start of "Período 10" to "Período
    // 19".
    for (int i = 1; i <= 60; ++i)
        EXPECT_EQ(texto.count(QRegularExpression(QStringLiteral("Período %1\\b").arg(i))), 1) << i;
    // The line break in the search makes sure that the line ends there and was not run together
    // with the next one.
    for (const QString& linea : nota)
        EXPECT_EQ(Cuenta(texto, linea + QLatin1Char('\n')), 1) << linea.toStdString();
    EXPECT_EQ(Cuenta(texto, importe(70000)), 1);

    // The page images: below the bottom margin only the light background, no text, line or fill.
    const QString prefijo = dir_.file(QStringLiteral("pagina"));
    rpttest::Ejecutar(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("48"), QStringLiteral("-png"), archivo, prefijo});
    const QStringList imagenes =
        QDir(dir_.path()).entryList({QStringLiteral("pagina-*.png")}, QDir::Files, QDir::Name);
    // One image per page, so the loop below cannot pass by having nothing to look at.
    ASSERT_EQ(imagenes.size(), report.pageCount());
    for (const QString& nombre : imagenes) {
        const QImage img = QImage(dir_.file(nombre)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(img.isNull());
        // 10 mm at 48 dpi is 18.9 pixels; one pixel of anti-aliasing at the margin's edge.
        const int desde = img.height() - 18;
        int tinta = 0;
        for (int y = desde; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                // Takes the darkest channel, so strong colours count as ink as well as black: pure
                // red is 255, 0, 0 and gives 0. A light background with all channels at 200 or
                // more does not count.
                if (std::min({qRed(c), qGreen(c), qBlue(c)}) < 200)
                    ++tinta;
            }
        EXPECT_EQ(tinta, 0) << nombre.toStdString();
    }
}

TEST_F(BordesTest, AnAmountAndAConceptNameTooWideForTheirBoxesStayOnOneLine) {
    const QString largo = QStringLiteral("BONIFICACION EXTRALEGAL POR RETIRO ANTIC"); // 40, the column's size
    concepto(180, QStringLiteral("INDEMNIZACION"));
    concepto(181, largo);
    // With the 1,000 of the next row the earnings come to 1,000,000,001,000. There are no
    // deductions, so the net is the same figure.
    ganancia(a_, 180, 1e12);
    ganancia(a_, 10, 1000);
    base(a_, 910001, 181, 2500000);
    const rpt::PreparedReport report = rig_->Preparar({a_});
    ASSERT_EQ(report.pageCount(), 1);

    // Measures the item as it will be laid out: one line, no word broken, and no wider than its
    // box. The height may exceed the box by 2 units.
    auto enSuCaja = [](const rpt::TextItem& t) {
        const rpt::TextExtent e = rpt::TextLayout::measure(t);
        EXPECT_EQ(e.lineCount, 1) << t.text.toStdString();
        EXPECT_FALSE(e.brokenWord) << t.text.toStdString();
        EXPECT_LE(e.width, t.box.w + kTol) << t.text.toStdString();
        EXPECT_LE(e.height, t.box.h + 2 + kTol) << t.text.toStdString();
    };
    // The amount: whole, in the earnings row and in the subtotal, smaller but not below 6 pt.
    const auto montos =
        TextosQue(report, [](const QString& t) { return t == importe(1e12) || t == importe(1e12 + 1000); });
    // One text with 1e12 and two with the total; fewer would mean that an amount was cut or
    // changed to fit.
    ASSERT_EQ(montos.size(), 3u); // the row, the earnings subtotal and the net
    for (const Visto& v : montos) {
        enSuCaja(*v.item);
        // Sizes are in units of 96 to the inch: 6 pt * 96 / 72 = 8.
        EXPECT_GE(v.item->font.size, 8);
    }
    // An amount that fits keeps its designed size.
    const auto mil = TextosQue(report, [](const QString& t) { return t == importe(1000); });
    ASSERT_EQ(mil.size(), 1u);
    // Shrinking applies to the text that needs it, not to the whole column.
    EXPECT_EQ(mil[0].item->font.size, 9);
    // The name: on one line of its row, cut with an ellipsis where it no longer fits at 6 pt.
    const auto nombre =
        TextosQue(report, [](const QString& t) { return t.startsWith(QStringLiteral("BONIFICACION")); });
    ASSERT_EQ(nombre.size(), 1u);
    enSuCaja(*nombre[0].item);
    const QString visto = nombre[0].item->text;
    // Either the full name, or a true beginning of it followed by the ellipsis character, which
    // chopped(1) takes off before the comparison.
    EXPECT_TRUE(visto == largo || (visto.endsWith(QChar(0x2026)) && largo.startsWith(visto.chopped(1))))
        << visto.toStdString();

    const QString archivo = pdf(report, QStringLiteral("importe_grande.pdf"));
    const QString texto = rpttest::Ejecutar(QStringLiteral("pdftotext"), {archivo, QStringLiteral("-")});
    EXPECT_EQ(Cuenta(texto, importe(1e12) + QLatin1Char('\n')), 1) << texto.toStdString();
    // The total is expected twice, as subtotal and as net. The line break shows that the figure
    // ends there.
    EXPECT_EQ(Cuenta(texto, importe(1e12 + 1000) + QLatin1Char('\n')), 2) << texto.toStdString();
}

TEST_F(BordesTest, TwoContractsOfOneEmployeeGetTwoBookmarksNamingTheContract) {
    std::vector<Contrato> dobles;
    Contrato solo;
    {
        QSqlQuery q(db().open());
        // Read straight from the database: one row per contract, with the number of contracts its
        // employee has, ordered so that contracts of one employee come together.
        ASSERT_TRUE(q.exec(QStringLiteral(
            "SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, E.NOM_EMPL, E.APE_EMPL, (SELECT COUNT(*) FROM "
            "NM_PRDEF X WHERE X.COD_EMPR = P.COD_EMPR AND X.COD_EMPL = P.COD_EMPL) FROM NM_PRDEF P, BI_EMPLE "
            "E "
            "WHERE E.COD_EMPR = P.COD_EMPR AND E.COD_EMPL = P.COD_EMPL ORDER BY P.COD_EMPR, P.COD_EMPL, "
            "P.NRO_CONT")));
        while (q.next()) {
            Contrato c;
            c.empresa = q.value(0).toInt();
            c.empleado = q.value(1).toDouble();
            c.contrato = q.value(2).toString().trimmed();
            c.nombre = q.value(3).toString().trimmed() + QLatin1Char(' ') + q.value(4).toString().trimmed();
            // Employees with two contracts go to dobles; of the remaining rows the first one
            // becomes solo. The texts are trimmed because the titles are compared exactly.
            if (q.value(5).toInt() == 2)
                dobles.push_back(c);
            else if (solo.contrato.isEmpty())
                solo = c;
        }
    }
    // Two rows mean exactly one such employee, so both entries carry the same code and differ in
    // the contract.
    ASSERT_EQ(dobles.size(), 2u);
    ASSERT_FALSE(solo.contrato.isEmpty());
    rig_->AbrirEmpleados();
    const rpt::PreparedReport report = rig_->Preparar({dobles[0], dobles[1], solo});
    // One bookmark per contract, not per employee: three for two people.
    ASSERT_EQ(report.outline().size(), 3u);
    QStringList titulos;
    for (const auto& e : report.outline())
        titulos << e.title;
    const QString codigo = QString::number(dobles[0].empleado, 'f', 0);
    // The list's contains compares whole titles, so extra or lacking text fails, while the order
    // of the bookmarks is left open.
    EXPECT_TRUE(titulos.contains(codigo + QLatin1Char(' ') + dobles[0].nombre +
                                 QStringLiteral(" (contrato ") + dobles[0].contrato + QLatin1Char(')')))
        << titulos.join(" | ").toStdString();
    EXPECT_TRUE(titulos.contains(codigo + QLatin1Char(' ') + dobles[1].nombre +
                                 QStringLiteral(" (contrato ") + dobles[1].contrato + QLatin1Char(')')))
        << titulos.join(" | ").toStdString();
    // An employee with one contract keeps the plain title.
    EXPECT_TRUE(titulos.contains(QString::number(solo.empleado, 'f', 0) + QLatin1Char(' ') + solo.nombre))
        << titulos.join(" | ").toStdString();
}

} // namespace
