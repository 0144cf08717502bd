// Preparing reports: bands per record, child chains, sub-reports, scripts, page breaks and splits,
// outline, page numbers, display formats and nulls, on client datasets.
#include "platform/report/report.h"
#include "platform/report/scriptcontext.h"
#include "platform/rtl/formatsettings.h"
#include "tests/platform/report/engine_fixtures.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using namespace rpt;
using enginetest::findText;
using enginetest::pageTexts;
using rtl::Variant;

// Lays out a payroll template over client datasets and checks the result as printed texts,
// positions, outline entries and error messages. The fixture loads the template, binds the data
// and registers the scripts, so that a test changes only what it is about and then prepares the
// report. Scripts run during that preparation: they reset and add up a global total and size the
// detail band. Changes to the template or the notes must therefore come before PrepareReport.
// Expected positions are sums in pixels that start at the page margins, and the last test builds
// its own small report to look at page breaks alone.
constexpr double kTop = 10 * kPixelsPerMm; // top margin
constexpr double kLeft = 10 * kPixelsPerMm;

// Members are built in the order they are declared and destroyed in reverse: the English settings
// are in place before the template loads, and the report goes away before the datasets it is bound
// to. Keep that order when adding members.
class PayrollReport : public ::testing::Test {
protected:
    PayrollReport() : settings_(rtl::FormatSettings::english()) {
        report.LoadFromResource(QStringLiteral(":/engine-test/payroll.xml"));
        data.bind(report);
        // Answers the name Nota and leaves the value untouched for other names, so an unknown
        // variable can still end in an error. COD is read when the report asks, which makes the
        // text follow the employee being printed.
        report.OnGetValue = [this](const QString& name, Variant& value) {
            if (name == QLatin1String("Nota")) {
                const int cod = data.emp->FieldByName(QStringLiteral("COD"))->AsInteger();
                // An entry in the map wins over the default text. The map is read at the time of
                // the call, so a test may fill it after the fixture is built, as long as it does
                // so before preparing.
                value = Variant(notes.value(cod, QStringLiteral("Nota del empleado %1.").arg(cod)));
            }
        };
        // Runs for the master band MD and puts the total back to zero for each employee. Without
        // it employee 2 would print 1,400,000, the 1,250,000 of employee 1 plus 150,000.
        report.RegisterScript(QStringLiteral("IniciarTotales"),
                              [](ScriptContext& c) { c.SetGlobal(QStringLiteral("gTotal"), Variant(0.0)); });
        // The sum lives in the report's globals, so it lasts from one row to the next: read it,
        // add VALOR of the current Det row, store it again.
        report.RegisterScript(QStringLiteral("SumarDetalle"), [](ScriptContext& c) {
            c.SetGlobal(QStringLiteral("gTotal"),
                        Variant(c.Global(QStringLiteral("gTotal")).toDouble() +
                                c.Field(QStringLiteral("Det"), QStringLiteral("VALOR")).toDouble()));
        });
        // The band is as tall as its taller list: a header row and one row per record, plus 5.
        report.RegisterScript(QStringLiteral("AltoDetalle"), [](ScriptContext& c) {
            const int rows = std::max(c.DataSet(QStringLiteral("Det"))->RecordCount(),
                                      c.DataSet(QStringLiteral("Vac"))->RecordCount());
            // Employee 1 has three rows in the taller list: 15 + 45 + 5 = 65. Employee 2 has one:
            // 15 + 15 + 5 = 35. The test of the totals repeats this formula, so both must change
            // together.
            const double height = 15.0 + 15.0 * rows + 5.0;
            c.sender().Height = height;
            // The line gets the same height as the band that holds it, so that it runs down the
            // whole band.
            c.Object(QStringLiteral("LDet")).Height = height;
        });
    }

    // The page that starts the employee's group (the one holding "Código: n").
    int pageOf(int cod) const {
        // Searches the fixture's own result, so a test must have stored its preparation in
        // prepared first. The first match wins.
        for (int i = 0; i < prepared.pageCount(); ++i) {
            // The list is searched for a whole item, not for part of one, so "Código: 1" would not
            // match a code such as 10.
            if (pageTexts(prepared.page(i)).contains(QStringLiteral("Código: %1").arg(cod))) {
                return i;
            }
        }
        // No page index equals -1, so a test that compares the result with the expected page fails
        // when the employee did not print.
        return -1;
    }

    rtl::ScopedFormatSettings settings_;
    enginetest::Payroll data;
    Report report;
    QMap<int, QString> notes;
    PreparedReport prepared;
};

// MD starts a new page for each record, so three employees give three pages, and the first record
// leaves no blank page before it.
TEST_F(PayrollReport, OnePageGroupPerEmployeeWithPageHeaderAndOutline) {
    prepared = report.PrepareReport();
    ASSERT_EQ(prepared.pageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QStringList texts = pageTexts(prepared.page(i));
        EXPECT_EQ(texts.count(QStringLiteral("Nómina de prueba")), 1) << i;
        EXPECT_TRUE(texts.contains(QStringLiteral("Página %1 de 3").arg(i + 1)))
            << texts.join('|').toStdString();
        EXPECT_EQ(pageOf(i + 1), i);
        EXPECT_TRUE(texts.contains(QStringLiteral("Nota del empleado %1.").arg(i + 1)));
    }
    // Printing order within a group: master, its child chain, then the footer.
    const QStringList first = pageTexts(prepared.page(0));
    // indexOf gives -1 for a missing text. Each text after the first stands once on the right of a
    // comparison, where -1 makes it fail; the first one is already covered by the pageOf check
    // above.
    EXPECT_LT(first.indexOf(QStringLiteral("Código: 1")), first.indexOf(QStringLiteral("Concepto")));
    EXPECT_LT(first.indexOf(QStringLiteral("Concepto")), first.indexOf(QStringLiteral("Total: 1,250,000")));
    EXPECT_LT(first.indexOf(QStringLiteral("Total: 1,250,000")),
              first.indexOf(QStringLiteral("Nota del empleado 1.")));

    ASSERT_EQ(prepared.outline().size(), 3u);
    // Employee 2 has a null name, so the title keeps the code and the space and ends there.
    const QStringList titles{QStringLiteral("1 Ana"), QStringLiteral("2 "), QStringLiteral("3 Carlos")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(prepared.outline()[i].title, titles[i]);
        EXPECT_EQ(prepared.outline()[i].pageIndex, i);
        // The master band starts right under the page header, which is 30 px high, and the outline
        // entry points at that spot.
        EXPECT_NEAR(prepared.outline()[i].y, kTop + 30, 0.01);
    }
    const TextItem* code = findText(prepared.page(0), QStringLiteral("Código: 1"));
    ASSERT_NE(code, nullptr);
    EXPECT_NEAR(code->box.x, kLeft, 0.01);
    EXPECT_NEAR(code->box.y, kTop + 30, 0.01);
    EXPECT_FALSE(prepared.page(0).background()) << "the template has no background";
}

// Footer positions prove the script's height took effect: whatever follows the child band moves
// down with it.
TEST_F(PayrollReport, ScriptsSizeBandsAndAccumulateTotalsThatRestartPerRecord) {
    prepared = report.PrepareReport();
    struct Expect {
        int cod;
        const char* total;
        int rows; // taller list of the employee
    };
    for (const Expect& e :
         {Expect{1, "Total: 1,250,000", 3}, Expect{2, "Total: 150,000", 1}, Expect{3, "Total: 70,000", 1}}) {
        const PreparedPage& page = prepared.page(pageOf(e.cod));
        const TextItem* total = findText(page, QString::fromUtf8(e.total));
        ASSERT_NE(total, nullptr) << e.total << ": " << pageTexts(page).join('|').toStdString();
        const double childHeight = 15.0 + 15.0 * e.rows + 5.0;
        // Page header 30, master 60, then the child band. For employee 1 that is 37.80 + 30 + 60 +
        // 65 = 192.80 px.
        EXPECT_NEAR(total->box.y, kTop + 30 + 60 + childHeight, 0.01) << e.cod;
        // The frame line with StretchMode reaches the bottom of the band as the script sized it.
        bool stretched = false;
        for (const PageItem& item : page.items()) {
            if (const auto* line = std::get_if<LineItem>(&item)) {
                // The line is picked by its horizontal position, 740 px from the left margin, and
                // its length is then compared with the band. The flag starts as false, so a line
                // that is not there fails too.
                if (std::abs(line->x1 - (kLeft + 740)) < 0.01) {
                    stretched = std::abs((line->y2 - line->y1) - childHeight) < 0.01;
                }
            }
        }
        EXPECT_TRUE(stretched) << e.cod;
    }
}

TEST_F(PayrollReport, SubReportsPrintTheirRowsAndNothingWhenEmpty) {
    prepared = report.PrepareReport();
    const QStringList first = pageTexts(prepared.page(0));
    for (const char* text :
         {"Concepto", "Salario", "Prima", "Bono", "Vacaciones", "Período 1", "Período 2"}) {
        EXPECT_TRUE(first.contains(QString::fromUtf8(text))) << text;
    }
    // The list header prints once although employee 1 has three rows under it.
    EXPECT_EQ(first.count(QStringLiteral("Concepto")), 1);
    // Employee 2 has no vacation rows: neither the rows nor the list's header print.
    const QStringList second = pageTexts(prepared.page(1));
    EXPECT_TRUE(second.contains(QStringLiteral("Concepto")));
    EXPECT_FALSE(second.contains(QStringLiteral("Vacaciones")));
    EXPECT_FALSE(second.join(' ').contains(QStringLiteral("Período")));

    // Sub-report rows sit inside their box: the vacation list starts at the box's left.
    const TextItem* vac = findText(prepared.page(0), QStringLiteral("Período 2"));
    ASSERT_NE(vac, nullptr);
    EXPECT_NEAR(vac->box.x, kLeft + 380, 0.01);
    // Below the page header and the master come the list header and the first vacation row, 15 px
    // each, so the second row starts at 37.80 + 120 = 157.80 px.
    EXPECT_NEAR(vac->box.y, kTop + 30 + 60 + 15 + 15, 0.01);

    // Odd rows of the detail get the highlight fill: rows 1 and 3 of employee 1.
    std::vector<double> highlighted;
    for (const PageItem& item : prepared.page(0).items()) {
        if (const auto* rect = std::get_if<RectItem>(&item)) {
            // The highlight is recognised by the fill colour that the template gives to MDetValor;
            // other rectangles are passed over.
            if (rect->fill == Color::rgb(233, 233, 233)) {
                highlighted.push_back(rect->box.y);
            }
        }
    }
    const double firstRow = kTop + 30 + 60 + 15;
    ASSERT_EQ(highlighted.size(), 2u);
    EXPECT_NEAR(highlighted[0], firstRow, 0.01);
    // Rows are 15 px high, so row 3 lies 30 px below row 1.
    EXPECT_NEAR(highlighted[1], firstRow + 30, 0.01);

    // With PrintIfDetailEmpty the empty list still prints its header.
    report.FindObjectAs<Band>(QStringLiteral("MDVac"))->PrintIfDetailEmpty = true;
    prepared = report.PrepareReport();
    EXPECT_TRUE(pageTexts(prepared.page(1)).contains(QStringLiteral("Vacaciones")));
}

// The same date and amounts are printed under two regional settings. 3/5/2024 and 5/03/2024 are
// both the fifth of March; only the order and the padding differ.
TEST_F(PayrollReport, DisplayFormatsFollowTheRegionalSettings) {
    struct Case {
        rtl::FormatSettings settings;
        const char* format;
        const char* salary;
        const char* since;
        const char* total;
    };
    const Case cases[] = {
        {rtl::FormatSettings::english(), "%2.2n", "1,234,567.89", "Desde 3/5/2024", "Total: 1,250,000"},
        {rtl::FormatSettings::colombia(), "%2.2n", "1.234.567,89", "Desde 5/03/2024", "Total: 1.250.000"},
        {rtl::FormatSettings::english(), "%2.2m", "$1,234,567.89", "Desde 3/5/2024", "Total: 1,250,000"},
        {rtl::FormatSettings::colombia(), "%2.2m", "$ 1.234.567,89", "Desde 5/03/2024", "Total: 1.250.000"},
    };
    for (const Case& c : cases) {
        // Replaces the fixture's English settings for one pass of the loop, and must be in place
        // before the report is prepared, since the texts are formatted then.
        rtl::ScopedFormatSettings scoped(c.settings);
        // Only the salary memo changes its format. The total keeps its own, which is why it shows
        // no currency sign in the last two cases.
        report.FindObjectAs<MemoObject>(QStringLiteral("MSueldo"))->DisplayFormat =
            QString::fromUtf8(c.format);
        prepared = report.PrepareReport();
        const QStringList texts = pageTexts(prepared.page(0));
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.salary)))
            << c.format << ": " << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.since))) << c.since;
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.total))) << c.total;
    }
    // A date format on the date field.
    report.FindObjectAs<MemoObject>(QStringLiteral("MFecha"))->DisplayFormat = QStringLiteral("dd-mm-yyyy");
    prepared = report.PrepareReport();
    EXPECT_TRUE(pageTexts(prepared.page(0)).contains(QStringLiteral("Desde 05-03-2024")));
}

// A null in an expression makes the whole result null, so the name plus '|' prints as empty text.
// With ConvertNulls the name counts as an empty string and the '|' appears, while the null salary
// prints as 0.00.
TEST_F(PayrollReport, NullFieldsPrintEmptyUnlessConvertNulls) {
    report.FindObjectAs<MemoObject>(QStringLiteral("MNombre"))->Text =
        QStringLiteral("[<Emp.\"NOMBRE\"> + '|']");
    prepared = report.PrepareReport();
    const PreparedPage& second = prepared.page(1);
    // Makes sure this page belongs to employee 2 before its empty texts are counted.
    ASSERT_NE(findText(second, QStringLiteral("Código: 2")), nullptr);
    const QStringList texts = pageTexts(second);
    // The memo items of the null name and salary are there, with empty text.
    EXPECT_EQ(texts.count(QString()), 2) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("0.00")));

    report.ConvertNulls = true;
    prepared = report.PrepareReport();
    const QStringList converted = pageTexts(prepared.page(1));
    EXPECT_TRUE(converted.contains(QStringLiteral("0.00")));
    EXPECT_TRUE(converted.contains(QStringLiteral("|")));
}

// The note goes to the last employee, so the pages from the start of that group to the end of the
// report hold nothing else. The pieces are joined again to show that the split neither lost nor
// repeated a line.
TEST_F(PayrollReport, AGrowingNoteSplitsAcrossPagesUnderThePageHeader) {
    QStringList lines;
    for (int i = 1; i <= 90; ++i) {
        // Bold over whole lines that wrap: a split inside one must open the bold again on the next page.
        lines << QStringLiteral("<b>Línea %1 del texto final, que no cabe en una sola página.</b>")
                     .arg(i, 2, 10, QLatin1Char('0'));
    }
    // Read by the fixture's handler while the report is prepared, so it has to be set before that.
    notes[3] = lines.join('\n');
    prepared = report.PrepareReport();
    const int start = pageOf(3);
    ASSERT_EQ(start, 2);
    ASSERT_GE(prepared.pageCount(), 4);
    const int total = prepared.pageCount();
    QString joined;
    for (int i = start; i < total; ++i) {
        const PreparedPage& page = prepared.page(i);
        const QStringList texts = pageTexts(page);
        EXPECT_TRUE(texts.contains(QStringLiteral("Página %1 de %2").arg(i + 1).arg(total)));
        EXPECT_TRUE(texts.contains(QStringLiteral("Nómina de prueba")));
        for (const PageItem& item : page.items()) {
            const auto* text = std::get_if<TextItem>(&item);
            if (!text || !text->text.contains(QStringLiteral("Línea"))) {
                continue;
            }
            // A piece must end above the bottom margin of 10 mm; the 0.01 allows for rounding.
            EXPECT_LE(text->box.y + text->box.h, page.height() - 10 * kPixelsPerMm + 0.01) << i;
            if (i > start) {
                EXPECT_NEAR(text->box.y, kTop + 30, 0.01) << "continuation starts under the page header";
                // Each piece is a text item of its own, so its tags have to be complete without
                // the piece before it.
                EXPECT_TRUE(text->text.startsWith(QStringLiteral("<b>")))
                    << text->text.left(60).toStdString();
            }
            joined += text->text + '\n';
        }
    }
    // Every line of the note printed exactly once, in order.
    const auto matches = QRegularExpression(QStringLiteral("Línea (\\d\\d)")).globalMatch(joined);
    // Counts along with the matches: a lost or repeated line puts the numbers out of step. After
    // 90 matches it stands at 91, which also catches lines missing at the end.
    int expected = 1;
    for (auto it = matches; it.hasNext(); ++expected) {
        EXPECT_EQ(it.next().captured(1).toInt(), expected);
    }
    EXPECT_EQ(expected, 91);
}

TEST_F(PayrollReport, PreparingAgainReplacesOrAppendsThePages) {
    EXPECT_EQ(report.PrepareReport().pageCount(), 3);
    EXPECT_EQ(report.PrepareReport().pageCount(), 3);
    // Passing false adds a second run to the three pages already held, while the default replaces
    // them, as the two calls above show.
    const PreparedReport both = report.PrepareReport(false);
    EXPECT_EQ(both.pageCount(), 6);
    EXPECT_EQ(both.outline().size(), 6u);
    // The fourth entry is the first one of the second run, so its page index is counted from the
    // start of the joined report.
    EXPECT_EQ(both.outline()[3].pageIndex, 3);
    EXPECT_TRUE(pageTexts(both.page(5)).contains(QStringLiteral("Página 6 de 6")));
    EXPECT_EQ(report.Prepared().pageCount(), 6);
}

// Each case breaks one thing in a working report and expects an error that names the object
// concerned.
TEST_F(PayrollReport, BindingAndExpressionFaultsNameTheObject) {
    struct Case {
        std::function<void(Report&)> change;
        const char* message;
    };
    const Case cases[] = {
        {[](Report& r) { r.FindObject(QStringLiteral("MD"))->OnBeforePrint = QStringLiteral("NoExiste"); },
         "La rutina \"NoExiste\" de \"MD\" no está registrada en el reporte."},
        {[](Report& r) { r.RemoveDataSet(QStringLiteral("Vac")); },
         "El conjunto de datos \"Vac\" de \"MDVac\" no está registrado en el reporte."},
        {[](Report& r) {
             r.FindObjectAs<MemoObject>(QStringLiteral("MCod"))->Text = QStringLiteral("[Emp.\"COD\" +]");
         },
         "Error en \"MCod\": Expresión inválida"},
        {[](Report& r) {
             // The handler does not answer this name, so it stays unknown.
             r.FindObjectAs<MemoObject>(QStringLiteral("MCod"))->Text = QStringLiteral("[Inexistente]");
         },
         "Error en \"MCod\": Variable desconocida: Inexistente."},
        {[](Report& r) {
             r.FindObjectAs<MemoObject>(QStringLiteral("MCod"))->Text = QStringLiteral("[Emp.\"NADA\"]");
         },
         "Error en \"MCod\": Campo desconocido: Emp.\"NADA\"."},
        {[](Report& r) {
             // The operator lacks its right side. The error speaks of the condition, not of the
             // memo's text.
             r.FindObjectAs<MemoObject>(QStringLiteral("MDetValor"))->HighlightCondition =
                 QStringLiteral("<LINE> MOD");
         },
         "Error en la condición de \"MDetValor\""},
        {[](Report& r) {
             r.RegisterScript(QStringLiteral("IniciarTotales"),
                              [](ScriptContext& c) { c.Object(QStringLiteral("Fantasma")).Height = 1; });
         },
         "Error en la rutina \"IniciarTotales\" de \"MD\": El reporte no tiene un objeto \"Fantasma\"."},
    };
    for (const Case& c : cases) {
        // A new report for each case keeps one fault from hiding the next.
        Report fresh;
        fresh.LoadFromResource(QStringLiteral(":/engine-test/payroll.xml"));
        data.bind(fresh);
        fresh.OnGetValue = report.OnGetValue;
        for (const char* name : {"IniciarTotales", "SumarDetalle", "AltoDetalle"}) {
            // Empty routines are enough here, but the names must exist, or the first missing one
            // would be reported instead of the case's own fault. They are registered before the
            // change so that a case can put its own routine in their place.
            fresh.RegisterScript(QString::fromUtf8(name), [](ScriptContext&) {});
        }
        c.change(fresh);
        const QString message = enginetest::errorOf([&] { fresh.PrepareReport(); });
        // Compares just the beginning, since some messages go on with details.
        EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message)))
            << c.message << "\n -> " << message.toStdString();
    }
    // Only the exposed fields of a dataset are readable.
    report.AddDataSet(QStringLiteral("Emp"), data.emp.get(),
                      {QStringLiteral("COD"), QStringLiteral("SUELDO")});
    EXPECT_TRUE(enginetest::errorOf([&] {
                    report.PrepareReport();
                }).contains(QStringLiteral("El campo Emp.\"NOMBRE\" no está disponible en el reporte.")));
}

TEST(EngineBands, DataBandWithoutDatasetPrintsOnceAndBandsBreakToNewPages) {
    rtl::ScopedFormatSettings settings(rtl::FormatSettings::english());
    Report report;
    ReportPage& page = report.AddPage(QStringLiteral("P"));
    page.Paper = PaperSize::Custom;
    page.PaperWidth = 100;
    // The margins take 75.59 px and leave 151.18: three rows need 120, a fourth would need 160.
    page.PaperHeight = 60; // 226.77 px: room for 3 rows of 40 after the margins
    Band& once = page.AddBand(BandKind::MasterData, QStringLiteral("Once"));
    once.Height = 40;
    // A band without a dataset still has a line number, and it is 1.
    once.AddObject<MemoObject>(QStringLiteral("MOnce")).Text = QStringLiteral("Una vez, línea [LINE]");
    enginetest::Payroll payroll;
    payroll.bind(report);
    Band& rows = page.AddBand(BandKind::MasterData, QStringLiteral("Rows"));
    rows.DataSet = QStringLiteral("Det");
    rows.Height = 40;
    auto& memo = rows.AddObject<MemoObject>(QStringLiteral("MRow"));
    memo.Text = QStringLiteral("[LINE]: [Det.\"CONCEPTO\"] [PAGE#]/[TOTALPAGES#]");
    memo.Width = 300;
    // With the filter off, the five rows of Det print one after the other, and [LINE] runs on
    // across the page break.
    payroll.det->SetFiltered(false);
    const PreparedReport prepared = report.PrepareReport();
    // 1 + 5 bands of 40 px, three per page.
    ASSERT_EQ(prepared.pageCount(), 2);
    EXPECT_EQ(pageTexts(prepared.page(0)),
              QStringList({"Una vez, línea 1", "1: Salario 1/2", "2: Prima 1/2"}));
    EXPECT_EQ(pageTexts(prepared.page(1)), QStringList({"3: Bono 2/2", "4: Salario 2/2", "5: Salario 2/2"}));
    EXPECT_NEAR(findText(prepared.page(1), QStringLiteral("3:"))->box.y, 10 * kPixelsPerMm, 0.01);
}

} // namespace
