// frxReporte through the real engine on the demo database: band heights from the list sizes, totals and
// their reset, list titles, page groups with the closing note, the PDF read back and the page images.
#include "platform/report/pngexport.h"
#include "platform/report/reportobjects.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/memo.h"
#include "tests/report/report_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

using rpttest::Buscar;
using rpttest::Texto;
using rpttest::ZetlinaRig;

namespace {

// Text positions in prepared pages count from the sheet's edge, so expected left positions add
// this margin to the offset inside the band. In report pixels of 96 to the inch, 10 / 25.4 x 96 =
// 37.795.
constexpr double kMargin = 37.7953; // 10 mm
// Tolerance in report pixels for heights and tops. The expected figures are rounded to two
// decimals and some are differences of two positions, so exact equality would fail.
constexpr double kTol = 0.05;

// The tops of the bands of one employee's first page, read from the texts they print.
struct Bandas {
    // A field left at 0 means its title was not found among the texts.
    double detailData1 = 0, child2 = 0, child1 = 0, child3 = 0;
};

// Expects the texts of a single employee whose bands share a page: page numbers are ignored, and a
// repeated title would overwrite the first three tops. Titles that do not sit at the very top of
// their band have their 3.78 pixel (1 mm) offset taken off. "Subtotal" prints twice, for earnings
// and for deductions, so only the first one sets child3.
Bandas TopesDeBandas(const std::vector<Texto>& textos) {
    Bandas b;
    for (const Texto& t : textos) {
        if (t.text == QStringLiteral("PERIODOS Y BASES"))
            b.detailData1 = t.y;
        else if (t.text == QStringLiteral("PERIODOS DE ANTIGÜEDAD"))
            b.child2 = t.y - 3.78;
        else if (t.text == QStringLiteral("LIQUIDACIÓN DE SALARIOS Y PRESTACIONES"))
            b.child1 = t.y;
        else if (t.text == QStringLiteral("Subtotal") && b.child3 == 0)
            b.child3 = t.y - 3.78;
    }
    // The differences between consecutive tops give the band heights, which is how the caller uses
    // them.
    return b;
}

// The value printed at a left position (report pixels from the sheet's edge) on the line of the n-th label
// `label` of an employee's group.
QString TextoJunto(const std::vector<Texto>& textos, double left, const QString& label, int n = 0) {
    // Finds the n-th label first, then the text on the same page with the same top and the given
    // left edge. `n` counts from 0, so 1 asks for the second "Subtotal" of a group, the one on the
    // deductions side.
    for (const Texto& l : textos) {
        // The order of the two conditions matters: `n` goes down only when the text is the label.
        // With n = 1 the first match lowers it to 0 and is skipped, and the second match falls
        // through to the search.
        if (l.text != label || n-- > 0)
            continue;
        for (const Texto& t : textos)
            if (t.page == l.page && std::abs(t.x - left) < 0.01 && std::abs(t.y - l.y) < 0.01)
                return t.text;
        // Once the wanted label is found without a value beside it, later labels must not be
        // tried, or a value from another line could satisfy the test.
        break;
    }
    // A visible marker instead of an empty string, so a failed comparison shows that nothing was
    // printed at that position.
    return QStringLiteral("<nada>");
}

// The tests share one rig, so the query filter, the memo texts and the prepared pages left by one
// test are still there for the next. Each test opens or filters the query itself and must put back
// any report object it edits.
class FrxReporteTest : public ::testing::Test {
protected:
    // Built once for the whole suite; whether it came up is checked in SetUp, where a fatal
    // failure keeps the test body from running.
    static void SetUpTestSuite() { rig_ = new ZetlinaRig(); }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(rig_->ready());
        // The closing note is read from the form, which outlives a single test, so its text is set
        // again before each one.
        rig_->forma().MmTextoFinal()->SetLines(rpttest::TextoFinalPorDefecto());
    }
    static TDtmZetlina& dm() { return rig_->dm(); }
    static ZetlinaRig* rig_;
    // Expected texts such as "2.800.000,00" depend on these separators. The settings hold for the
    // life of one test object, and a test may nest its own over them.
    rtl::ScopedFormatSettings fs_{rtl::FormatSettings::colombia()};
};
ZetlinaRig* FrxReporteTest::rig_ = nullptr;

TEST_F(FrxReporteTest, BandsAndTheirFrameLinesTakeTheHeightOfTheTallerList) {
    struct Case {
        const char* who;
        double detailData1, child2, child1;
    } cases[] = {
        // Three periods and five bases: (5 x 0.40 + 0.30) cm + 17.76 + 15.12; two earnings, one deduction.
        {"A", 119.81, 39.31, 92.22},
        // No rows anywhere.
        {"B", 44.22, 39.31, 61.98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const rpttest::Contrato& who = QLatin1String(c.who) == QLatin1String("A") ? rig_->a() : rig_->b();
        const rpt::PreparedReport report = rig_->Preparar({who});
        ASSERT_GE(report.pageCount(), 1);
        const Bandas b = TopesDeBandas(rpttest::Textos(report));
        EXPECT_NEAR(b.child2 - b.detailData1, c.detailData1, kTol);
        EXPECT_NEAR(b.child1 - b.child2, c.child2, kTol);
        EXPECT_NEAR(b.child3 - b.child1, c.child1, kTol);

        // The frame lines on both sides run from each band's top to its bottom.
        for (double x : {kMargin, kMargin + 740.41}) {
            // One line per band is expected at each side, in order from top to bottom; the count
            // must be fatal because the loop below indexes four entries.
            const auto lines = rpttest::LineasVerticales(report, 0, x);
            ASSERT_EQ(lines.size(), 4u) << x;
            const double tops[4] = {b.detailData1, b.child2, b.child1, b.child3};
            // The last band holds no list, so its 49.13 is the same for both employees.
            const double heights[4] = {c.detailData1, c.child2, c.child1, 49.13};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(lines[i].first, tops[i], kTol) << x << " line " << i;
                EXPECT_NEAR(lines[i].second, heights[i], kTol) << x << " line " << i;
            }
        }
    }
}

// A's figures follow from the fixture: 1,000,000 + 200,000 = 1,200,000 in earnings, less 150,000
// gives a net of 1,050,000. The five bases add up to exactly 2,800,000.00, their fractions
// cancelling out. A zero total prints as " 0", with a leading space, while the zero balance prints
// as "0,00" or "0.00".
TEST_F(FrxReporteTest, SubtotalsAndNetUseTheLocaleSeparatorsAndRestartPerEmployee) {
    struct Case {
        rtl::FormatSettings fs;
        const char *ganancias, *deducciones, *neto, *promedio, *cero, *ceroPromedio;
    } cases[] = {
        {rtl::FormatSettings::colombia(), "1.200.000", "150.000", "1.050.000", "2.800.000,00", " 0", "0,00"},
        {rtl::FormatSettings::english(), "1,200,000", "150,000", "1,050,000", "2,800,000.00", " 0", "0.00"},
    };
    for (const Case& c : cases) {
        rtl::ScopedFormatSettings scoped(c.fs);
        // A and then B in one run, and B prepared after A without clearing: B never inherits A's totals.
        const rpt::PreparedReport both = rig_->Preparar({rig_->a(), rig_->b()});
        // Filtering to B and preparing with `false` keeps the pages already there, so the report
        // holds A, B and B again. B fits on one page, hence exactly one page more than `both`.
        rig_->Filtrar({rig_->b()});
        const rpt::PreparedReport appended = dm().frxReporte->PrepareReport(false);
        ASSERT_EQ(appended.pageCount(), both.pageCount() + 1);
        for (const rpt::PreparedReport* report : {&both, &appended}) {
            const auto a = rpttest::TextosDeEmpleado(*report, rig_->a().empleado);
            EXPECT_EQ(TextoJunto(a, kMargin + 211.65, QStringLiteral("Subtotal")),
                      QLatin1String(c.ganancias));
            // The same label stands on the line twice; index 1 picks the deductions one, whose
            // value prints further to the right.
            EXPECT_EQ(TextoJunto(a, kMargin + 585.83, QStringLiteral("Subtotal"), 1),
                      QLatin1String(c.deducciones));
            EXPECT_EQ(TextoJunto(a, kMargin + 585.83, QStringLiteral("Neto Estimado")),
                      QLatin1String(c.neto));
            EXPECT_EQ(TextoJunto(a, kMargin + 634.74, QStringLiteral("SALDO PROMEDIO MENSUAL")),
                      QLatin1String(c.promedio));
        }
        const auto b = rpttest::TextosDeEmpleado(appended, rig_->b().empleado);
        ASSERT_FALSE(b.empty());
        // The last group of `appended` is B after A.
        std::vector<Texto> ultimo;
        for (const Texto& t : rpttest::Textos(appended))
            if (t.page == appended.pageCount() - 1)
                ultimo.push_back(t);
        // The cast only gives both pointers the same type: `ultimo` is not const, and a braced
        // list in a range-for needs a single element type.
        for (const std::vector<Texto>* grupo : {&b, const_cast<const std::vector<Texto>*>(&ultimo)}) {
            EXPECT_EQ(TextoJunto(*grupo, kMargin + 211.65, QStringLiteral("Subtotal")),
                      QLatin1String(c.cero));
            EXPECT_EQ(TextoJunto(*grupo, kMargin + 585.83, QStringLiteral("Subtotal"), 1),
                      QLatin1String(c.cero));
            EXPECT_EQ(TextoJunto(*grupo, kMargin + 585.83, QStringLiteral("Neto Estimado")),
                      QLatin1String(c.cero));
            EXPECT_EQ(TextoJunto(*grupo, kMargin + 634.74, QStringLiteral("SALDO PROMEDIO MENSUAL")),
                      QLatin1String(c.ceroPromedio));
        }
    }
}

// The vacation and seniority tables both have a "Fecha desde" column, and only the left position
// tells them apart: 111.40 against 109.61 inside the frame. A tolerance of 0.01 is well below that
// gap of 1.79.
TEST_F(FrxReporteTest, EmptyVacationListPrintsNoTitlesButSeniorityTitlesStay) {
    const double vacaciones = kMargin + 3.78 + 111.40;
    const double antiguedad = kMargin + 3.78 + 109.61;
    // Collects the left edges of the column title in page order, so for A the vacation table comes
    // first and the seniority table second.
    auto desde = [](const rpt::PreparedReport& r) {
        std::vector<double> xs;
        for (const Texto& t : Buscar(r, QStringLiteral("Fecha desde")))
            xs.push_back(t.x);
        return xs;
    };
    const rpt::PreparedReport a = rig_->Preparar({rig_->a()});
    const auto xa = desde(a);
    ASSERT_EQ(xa.size(), 2u);
    EXPECT_NEAR(xa[0], vacaciones, 0.01);
    EXPECT_NEAR(xa[1], antiguedad, 0.01); // no seniority periods, titles all the same
    EXPECT_EQ(Buscar(a, QStringLiteral("Período 3")).size(), 1u);
    EXPECT_EQ(Buscar(a, QStringLiteral("8,75")).size(), 1u);

    const rpt::PreparedReport b = rig_->Preparar({rig_->b()});
    const auto xb = desde(b);
    // With the vacation list empty a single title is left, and its position proves that it is the
    // seniority one.
    ASSERT_EQ(xb.size(), 1u);
    EXPECT_NEAR(xb[0], antiguedad, 0.01);
    EXPECT_TRUE(Buscar(b, QStringLiteral("Días derecho")).size() == 1u);
}

TEST_F(FrxReporteTest, EveryEmployeeStartsAPageAndEndsWithTheNoteCarryingItsDate) {
    // The query must cover every contract here, so the report is prepared directly instead of
    // through `Preparar`, which takes a chosen set.
    rig_->AbrirEmpleados();
    // Contract by contract in the order the report walks them: employee code and termination date as
    // they print.
    std::vector<std::pair<QString, QString>> contratos;
    for (dm().QryZetlina->First(); !dm().QryZetlina->Eof(); dm().QryZetlina->Next())
        contratos.emplace_back(QString::number(dm().QryZetlinaCOD_EMPL->AsFloat(), 'f', 0),
                               rtl::DateTimeToStr(dm().QryZetlinaFEC_DEJA->AsDateTime()));
    // Fatal, because the loop below indexes `contratos` by page group and needs the same number of
    // both.
    ASSERT_EQ(contratos.size(), 12u);
    const rpt::PreparedReport report = dm().frxReporte->PrepareReport();

    // The rig already holds pages from earlier tests, so twelve groups also shows that preparing
    // without an argument starts from an empty report.
    const std::vector<int> inicios = rpttest::PaginasDeEmpleado(report);
    ASSERT_EQ(inicios.size(), 12u);
    EXPECT_EQ(report.outline().size(), 12u);
    const std::vector<Texto> textos = rpttest::Textos(report);
    bool conHora = false;
    for (std::size_t i = 0; i < inicios.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GT(inicios[i], inicios[i - 1]);
        }
        // One past the group's last page: the start of the next group or, for the last employee,
        // the page count.
        const int hasta = i + 1 < inicios.size() ? inicios[i + 1] : report.pageCount();
        std::vector<Texto> grupo;
        for (const Texto& t : textos)
            if (t.page >= inicios[i] && t.page < hasta)
                grupo.push_back(t);
        // Ties each group to its contract by position, so a change in the order of the report
        // fails here even when all twelve employees are present.
        EXPECT_EQ(TextoJunto(grupo, kMargin + 139.84, QStringLiteral("Registro:")), contratos[i].first);
        // The note is the group's last text, with the contract's date in place of the placeholder.
        const Texto& nota = grupo.back();
        // `back()` is valid because a group starts on a page where "Registro:" prints, so it has
        // at least that text.
        EXPECT_TRUE(nota.text.startsWith(QStringLiteral("Nota: esta tabla"))) << nota.text.toStdString();
        // The full stop after the date makes the match exact: a date printed without its time, or
        // with an extra one, would not be followed directly by it.
        EXPECT_TRUE(nota.text.contains(QStringLiteral("1.Cálculo estimado a ") + contratos[i].second +
                                       QStringLiteral(".")))
            << contratos[i].second.toStdString();
        EXPECT_FALSE(nota.text.contains(QStringLiteral("[FechaTerminacion]")));
        // A colon in the expected date means it carries a time. Without at least one such
        // contract, the test could not notice a note that drops the time.
        conHora = conHora || contratos[i].second.contains(QLatin1Char(':'));
    }
    EXPECT_TRUE(conHora); // B's termination at 14:30 prints with its time
}

TEST_F(FrxReporteTest, TheEmployeeDatasetHidesCostCentreAndPosition) {
    // The memo is borrowed to evaluate a field reference during a real run, which is where an
    // unknown field is reported.
    auto* memo = dm().frxReporte->FindObjectAs<rpt::MemoObject>(QStringLiteral("Memo24"));
    ASSERT_NE(memo, nullptr);
    const QString original = memo->Text;
    memo->Text = QStringLiteral("[QryZetlina.\"COD_CARG\"]");
    EXPECT_THROW(rig_->Preparar({rig_->a()}), rtl::Exception);
    // The counterpart of the check above: a reference of the same form to a field the dataset does
    // offer must work, which shows that the exception came from the field and not from editing the
    // memo.
    memo->Text = QStringLiteral("[QryZetlina.\"NOM_GPRO\"]");
    EXPECT_NO_THROW(rig_->Preparar({rig_->a()}));
    // The report object belongs to the shared rig, so the text has to go back. The checks above
    // are non-fatal and catch what is thrown, so this line is reached even when they fail.
    memo->Text = original;
}

TEST_F(FrxReporteTest, PdfCarriesTheTextsFontsPicturesAndDocumentInformation) {
    cztest::ScratchDir dir;
    rpt::PdfExport& pdf = dm().frxPDFExport1;
    // Both switches go off so that the export runs unattended and writes straight to `FileName`.
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.FileName = dir.file(QStringLiteral("a.pdf"));
    const rpt::PreparedReport report = rig_->Preparar({rig_->a()});
    ASSERT_TRUE(pdf.Export(report));
    ASSERT_TRUE(pdf.Export(report)); // an existing file is replaced without a question
    // CZ_KEEP_PDF=folder keeps a copy for looking at it (pdftoppm -r 96).
    if (const QString keep = qEnvironmentVariable("CZ_KEEP_PDF"); !keep.isEmpty())
        QFile::copy(pdf.FileName, keep + QStringLiteral("/empleado_a.pdf"));

    // The "-" makes pdftotext write to standard output, which `Ejecutar` hands back. Finding the
    // words there proves that the PDF holds real text that maps back to characters, accents
    // included, and not just drawn shapes.
    const QString text = rpttest::Ejecutar(QStringLiteral("pdftotext"), {pdf.FileName, QStringLiteral("-")});
    for (const QString& expected :
         {QStringLiteral("ARVENTA S. A."),
          QStringLiteral("Preliquidación Final de Salarios y Prestaciones Sociales"),
          QStringLiteral("Registro:"), QString::number(rig_->a().empleado, 'f', 0), rig_->a().nombre,
          QStringLiteral("Fecha de contratro:"), QStringLiteral("PERIODOS DE VACACIONES"),
          QStringLiteral("Período 2"), QStringLiteral("SALDO PROMEDIO MENSUAL"),
          QStringLiteral("2.800.000,00"), QStringLiteral("GANANCIAS"), QStringLiteral("1.200.000"),
          QStringLiteral("Neto Estimado"), QStringLiteral("1.050.000"),
          QStringLiteral("1.Cálculo estimado a 30/11/2024.")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();

    const QString info = rpttest::Ejecutar(QStringLiteral("pdfinfo"), {pdf.FileName});
    // The line break at the end of the pattern pins the whole value, so "FastReport" followed by
    // anything else does not pass.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Author:\\s+FastReport\n"))))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Subject:\\s+FastReport PDF export\n"))));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\n"))));
    EXPECT_TRUE(info.contains(QStringLiteral("612 x 792 pts (letter)")));

    // `mid(2)` drops the two heading lines that pdffonts prints before its rows.
    const QStringList fonts =
        rpttest::Ejecutar(QStringLiteral("pdffonts"), {pdf.FileName}).split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fonts.isEmpty());
    for (const QString& row : fonts) {
        const QStringList cols = row.simplified().split(' ');
        ASSERT_GE(cols.size(), 5);
        // Columns are counted from the end because a font type such as "CID TrueType" contains
        // spaces. The last five words of a row are emb, sub, uni and the two numbers of the object
        // ID.
        EXPECT_EQ(cols[cols.size() - 5], QStringLiteral("yes")) << row.toStdString(); // emb
        EXPECT_EQ(cols[cols.size() - 4], QStringLiteral("yes")) << row.toStdString(); // sub
    }
    // The background picture and the company logo.
    const QString images =
        rpttest::Ejecutar(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf.FileName});
    // Width and height in pixels as pdfimages lists them; the surrounding blanks keep 720 from
    // matching inside a longer number.
    EXPECT_TRUE(images.contains(QRegularExpression(QStringLiteral("\\s720\\s+960\\s"))))
        << images.toStdString();
    EXPECT_TRUE(images.contains(QRegularExpression(QStringLiteral("\\s150\\s+54\\s"))))
        << images.toStdString();
}

// One reference image per page layout: an employee with every list filled and one with none. Set
// CZ_UPDATE_REFERENCES=1 to write them afresh into tests/report/reference (look at them before keeping).
TEST_F(FrxReporteTest, PagesMatchTheirReferenceImages) {
    const QString folder = cztest::sourceDir() + QStringLiteral("/tests/report/reference");
    // Only the value 1 switches to writing. An unset or non-numeric variable reads as 0 and
    // compares as usual.
    const bool update = qEnvironmentVariableIntValue("CZ_UPDATE_REFERENCES") == 1;
    cztest::ScratchDir dir;
    struct Case {
        const char* file;
        bool a;
    } cases[] = {{"empleado_con_listas.png", true}, {"empleado_sin_listas.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const rpt::PreparedReport report = rig_->Preparar({c.a ? rig_->a() : rig_->b()});
        ASSERT_EQ(report.pageCount(), 1);
        rpt::PngExport png;
        png.Resolution = 96;
        png.FileName =
            update ? folder + QLatin1Char('/') + QLatin1String(c.file) : dir.file(QLatin1String(c.file));
        const QStringList written = png.Export(report);
        ASSERT_EQ(written.size(), 1);
        // When updating, the export has just overwritten the reference itself, so comparing would
        // prove nothing.
        if (update)
            continue;
        const QImage actual(written[0]);
        const QImage reference(folder + QLatin1Char('/') + QLatin1String(c.file));
        ASSERT_FALSE(reference.isNull()) << "missing reference image";
        // Letter paper at 96 pixels per inch: 8.5 x 96 = 816 and 11 x 96 = 1056.
        EXPECT_EQ(actual.size(), QSize(816, 1056));
        // Anti-aliasing may move edges by a shade; a changed text, line or band moves far more pixels.
        EXPECT_LT(rpttest::Diferencia(actual, reference, 64), 0.002);
        // And the comparison does see a different page.
        const QImage other(folder + QLatin1Char('/') +
                           QLatin1String(c.a ? "empleado_sin_listas.png" : "empleado_con_listas.png"));
        // The limit is 0.2 % of 861,696 pixels, about 1,723. The other employee's page must exceed
        // the same limit, or the check above would be too loose to tell the two layouts apart.
        EXPECT_GT(rpttest::Diferencia(actual, other, 64), 0.002);
    }
}

// Once over HTTP: the daemon on a free loopback port serves the same report.
TEST(FrxReporteHttpTest, ThePdfOfAnEmployeeThroughTheDaemon) {
    // Needs a rig of its own, since the suite's shared one reaches the server in process.
    ZetlinaRig rig(true);
    ASSERT_TRUE(rig.ready()) << rig.server().log().toStdString();
    // This test does not use the fixture class, so it sets the Colombian separators that the
    // expected amounts need.
    rtl::ScopedFormatSettings fs(rtl::FormatSettings::colombia());
    rig.AbrirEmpleados();
    // Checks the unfiltered query over HTTP first; `Preparar` below narrows it to A.
    EXPECT_EQ(rig.dm().QryZetlina->RecordCount(), 12);
    cztest::ScratchDir dir;
    rpt::PdfExport& pdf = rig.dm().frxPDFExport1;
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.FileName = dir.file(QStringLiteral("a.pdf"));
    ASSERT_TRUE(pdf.Export(rig.Preparar({rig.a()})));
    const QString text = rpttest::Ejecutar(QStringLiteral("pdftotext"), {pdf.FileName, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(rig.a().nombre));
    // The same net and balance as in process, so the amounts survive the trip through the daemon
    // unchanged.
    EXPECT_TRUE(text.contains(QStringLiteral("1.050.000")));
    EXPECT_TRUE(text.contains(QStringLiteral("2.800.000,00")));
}

} // namespace
