// Page edges: a band with lists taller than the page continues under its titles, notes split between
// whole lines, and texts too big for their boxes shrink or end with an ellipsis.
#include "platform/data/clientdataset.h"
#include "platform/report/report.h"
#include "platform/report/textlayout.h"
#include "platform/rtl/formatsettings.h"
#include "tests/platform/report/engine_fixtures.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

using namespace rpt;
using enginetest::pageTexts;

// No page in these tests sets its margins, so this value stands for the default margin and must
// change along with it.
constexpr double kMargin = 10 * kPixelsPerMm;
// Allows for rounding when millimetres are turned into pixels and heights are added up.
constexpr double kTol = 0.01;

// A local twin of enginetest::numbers. Only pageTexts is imported from that namespace, so the
// unqualified calls below resolve to this one.
std::unique_ptr<data::TClientDataSet> numbers(int count) {
    auto ds = std::make_unique<data::TClientDataSet>(nullptr);
    ds->FieldDefs().Add(QStringLiteral("N"), data::ftInteger);
    ds->CreateDataSet();
    for (int i = 1; i <= count; ++i) {
        ds->AppendRecord({i});
    }
    ds->MergeChangeLog();
    return ds;
}

// The lowest and highest points of a page's items.
std::pair<double, double> extent(const PreparedPage& page) {
    // The start values are deliberately inverted so that the first item replaces both. A page
    // without items returns them unchanged, and then passes any check against the margins.
    double top = 1e9, bottom = -1e9;
    for (const PageItem& item : page.items()) {
        std::visit(
            [&](const auto& it) {
                using T = std::decay_t<decltype(it)>;
                // A line has two end points and no box, and either end may be the upper one, so
                // both are compared. Every other item type must have a box member, or the visitor
                // does not compile.
                if constexpr (std::is_same_v<T, LineItem>) {
                    top = std::min({top, it.y1, it.y2});
                    bottom = std::max({bottom, it.y1, it.y2});
                } else {
                    top = std::min(top, it.box.y);
                    bottom = std::max(bottom, it.box.y + it.box.h);
                }
            },
            item);
    }
    return {top, bottom};
}

// A place where a text was printed: the zero-based page index and the top of its box.
struct Found {
    int page;
    double y;
};

// Compares the whole text, so searching for "Fila 1" does not also return "Fila 10". Results come
// in page order, and within a page in item order.
std::vector<Found> find(const PreparedReport& report, const QString& text) {
    std::vector<Found> out;
    for (int p = 0; p < report.pageCount(); ++p) {
        for (const PageItem& item : report.page(p).items()) {
            if (const auto* t = std::get_if<TextItem>(&item); t && t->text == text) {
                out.push_back({p, t->box.y});
            }
        }
    }
    return out;
}

// A 100 x 100 mm sheet (80 mm between the margins) with a page header of 20 px; one band holds two lists
// side by side, each under its title, the left one with column titles, and a frame line; a child band
// follows it.
class LongLists : public ::testing::TestWithParam<int> {
protected:
    // Bands and sub-report pages are linked by name, and several names are used before their
    // target is added. Renaming a band or page therefore means changing the string that refers to
    // it as well.
    LongLists() {
        rows = numbers(GetParam());
        others = numbers(2);
        report.AddDataSet(QStringLiteral("Filas"), rows.get());
        report.AddDataSet(QStringLiteral("Otras"), others.get());
        ReportPage& page = report.AddPage(QStringLiteral("P"));
        page.Paper = PaperSize::Custom;
        page.PaperWidth = 100;
        page.PaperHeight = 100;
        Band& header = page.AddBand(BandKind::PageHeader, QStringLiteral("PH"));
        header.Height = 20;
        memo(header, QStringLiteral("Encabezado"), 0, 0, 300, 15);
        Band& lists = page.AddBand(BandKind::MasterData, QStringLiteral("Listas"));
        lists.Child = QStringLiteral("Fin");
        // The band declares room for the whole left list: 20 + 12 + 75 + 5 = 112 px for 5 rows,
        // but 20 + 12 + 900 + 5 = 937 px for 60, far more than the sheet holds. The engine must
        // divide the band instead of moving it to a fresh page.
        lists.Height = 20 + 12 + 15.0 * GetParam() + 5; // as a script sizes it from the row count
        memo(lists, QStringLiteral("CONCEPTOS"), 0, 0, 150, 15);
        memo(lists, QStringLiteral("OTRAS"), 150, 0, 150, 15);
        // Both lists start 20 px down, below their titles, at left 0 and left 150. The declared
        // height of 15 is that of a single row; the rows printed depend on the dataset.
        auto& left = lists.AddObject<SubReportObject>(QStringLiteral("SubFilas"));
        left.Left = 0;
        left.Top = 20;
        left.Width = 150;
        left.Height = 15;
        left.Page = QStringLiteral("PgFilas");
        auto& right = lists.AddObject<SubReportObject>(QStringLiteral("SubOtras"));
        right.Left = 150;
        right.Top = 20;
        right.Width = 150;
        right.Height = 15;
        right.Page = QStringLiteral("PgOtras");
        auto& line = lists.AddObject<LineObject>(QStringLiteral("Marco"));
        // As tall as the band, so the line has to be divided wherever the band is. Its Left is not
        // set, and the test looks for it at the left margin.
        line.Height = lists.Height;
        Band& end = page.AddBand(BandKind::Child, QStringLiteral("Fin"));
        end.Height = 20;
        memo(end, QStringLiteral("Fin de la lista"), 0, 0, 300, 15);

        ReportPage& pgRows = report.AddPage(QStringLiteral("PgFilas"));
        // The page is meant to print through its sub-report object alone. If it also printed by
        // itself, each row would be found twice and the count of one would fail.
        pgRows.SubReportOnly = true;
        Band& titles = pgRows.AddBand(BandKind::Header, QStringLiteral("HFilas"));
        titles.Height = 12;
        memo(titles, QStringLiteral("Concepto"), 0, 0, 150, 12);
        Band& row = pgRows.AddBand(BandKind::MasterData, QStringLiteral("DFilas"));
        row.DataSet = QStringLiteral("Filas");
        // Ties the column titles to the rows, which is what lets them appear again above the rows
        // that continue on a later page.
        row.Header = QStringLiteral("HFilas");
        row.Height = 15;
        memo(row, QStringLiteral("Fila [Filas.\"N\"]"), 0, 0, 150, 15);

        ReportPage& pgOthers = report.AddPage(QStringLiteral("PgOtras"));
        pgOthers.SubReportOnly = true;
        Band& other = pgOthers.AddBand(BandKind::MasterData, QStringLiteral("DOtras"));
        other.DataSet = QStringLiteral("Otras");
        other.Height = 15;
        memo(other, QStringLiteral("Otra [Otras.\"N\"]"), 0, 0, 150, 15);
    }
    static void memo(Band& band, const QString& text, double left, double top, double width, double height) {
        // The name joins a running number and the band's name, as in M1Listas and M2Listas, so
        // that names differ across the report. The size is read before the object is added, hence
        // the + 1.
        auto& m =
            band.AddObject<MemoObject>(QStringLiteral("M%1").arg(band.Objects().size() + 1) + band.Name);
        m.Text = text;
        m.Left = left;
        m.Top = top;
        m.Width = width;
        m.Height = height;
    }

    rtl::ScopedFormatSettings settings_{rtl::FormatSettings::english()};
    // Declared before the report so that they are destroyed after it: the report holds raw
    // pointers to both datasets.
    std::unique_ptr<data::TClientDataSet> rows, others;
    Report report;
};

TEST_P(LongLists, EveryRowPrintsOnceInsideTheMarginsUnderRepeatedTitles) {
    const int count = GetParam();
    const PreparedReport prepared = report.PrepareReport();
    // One height serves for all pages because they come from the same custom sheet.
    const double pageHeight = prepared.page(0).height();
    for (int p = 0; p < prepared.pageCount(); ++p) {
        const auto [top, bottom] = extent(prepared.page(p));
        EXPECT_GE(top, kMargin - kTol) << "page " << p;
        EXPECT_LE(bottom, pageHeight - kMargin + kTol) << "page " << p;
    }
    // Every row once, in order; each page with rows has the list's titles above them.
    Found last{-1, 0};
    // The previous position starts on page -1, so the first row passes the order check wherever it
    // lies.
    for (int i = 1; i <= count; ++i) {
        const std::vector<Found> at = find(prepared, QStringLiteral("Fila %1").arg(i));
        // Fatal, because at[0] is read next. It also protects the second loop, which indexes the
        // same searches without checking.
        ASSERT_EQ(at.size(), 1u) << "Fila " << i;
        EXPECT_TRUE(at[0].page > last.page || (at[0].page == last.page && at[0].y > last.y)) << i;
        last = at[0];
    }
    std::set<int> pagesWithRows;
    for (int i = 1; i <= count; ++i) {
        pagesWithRows.insert(find(prepared, QStringLiteral("Fila %1").arg(i))[0].page);
    }
    for (int p : pagesWithRows) {
        // count() compares whole strings, so the band title "CONCEPTOS" and the column title
        // "Concepto" are counted apart.
        const QStringList texts = pageTexts(prepared.page(p));
        EXPECT_EQ(texts.count(QStringLiteral("CONCEPTOS")), 1) << "page " << p;
        EXPECT_EQ(texts.count(QStringLiteral("Concepto")), 1) << "page " << p;
        EXPECT_EQ(texts.count(QStringLiteral("Encabezado")), 1) << "page " << p;
    }
    // The short list and its title print once; the frame line runs on every page of the band.
    EXPECT_EQ(find(prepared, QStringLiteral("OTRAS")).size(), 1u);
    // The second row is the last of the short list. Finding it once shows that the list was
    // completed and did not start again when the band continued for the longer one.
    EXPECT_EQ(find(prepared, QStringLiteral("Otra 2")).size(), 1u);
    // Just the horizontal position of the line is checked, not its length; the extent check above
    // already keeps it within the margins.
    for (int p : pagesWithRows) {
        bool framed = false;
        for (const PageItem& item : prepared.page(p).items()) {
            if (const auto* l = std::get_if<LineItem>(&item); l && std::abs(l->x1 - kMargin) < kTol) {
                framed = true;
            }
        }
        EXPECT_TRUE(framed) << "page " << p;
    }
    // The next band follows the last row.
    const std::vector<Found> end = find(prepared, QStringLiteral("Fin de la lista"));
    ASSERT_EQ(end.size(), 1u);
    // The 15 is the height of a row, so on the same page the child band may start no higher than
    // the bottom edge of the last row. On a later page any height will do.
    EXPECT_TRUE(end[0].page > last.page || (end[0].page == last.page && end[0].y >= last.y + 15 - kTol));
    // Ten only separates the parameters: 5 rows must stay on one page, while 17, 18 and 60 must
    // need more.
    if (count <= 10) {
        EXPECT_EQ(prepared.pageCount(), 1);
    } else {
        EXPECT_GT(prepared.pageCount(), 1);
    }
}

// 5 rows fit; 17 fill the first page to its last row; 60 run over four pages.
INSTANTIATE_TEST_SUITE_P(Rows, LongLists, ::testing::Values(5, 17, 18, 60));

TEST(NoteSplit, APageBreakFallsBetweenWholeLines) {
    rtl::ScopedFormatSettings settings(rtl::FormatSettings::english());
    Report report;
    ReportPage& page = report.AddPage(QStringLiteral("P"));
    page.Paper = PaperSize::Custom;
    page.PaperWidth = 150;
    page.PaperHeight = 80;
    Band& note = page.AddBand(BandKind::MasterData, QStringLiteral("Nota"));
    note.Height = 30;
    // The band is declared 30 px high but holds 60 lines. It has to grow with its memo, and then
    // be allowed to split, for the text to reach further pages.
    note.Stretched = true;
    note.AllowSplit = true;
    auto& memo = note.AddObject<MemoObject>(QStringLiteral("MNota"));
    memo.Width = 480;
    memo.Height = 30;
    memo.Stretch = StretchMode::MaxHeight;
    // The text is printed as it stands, without a search for bracketed expressions.
    memo.AllowExpressions = false;
    QStringList lines;
    for (int i = 1; i <= 60; ++i) {
        // The number is padded to three digits, 001 to 060, so every line is distinct and has the
        // same number of characters. A lost, repeated or misplaced line then shows in the
        // comparison.
        lines << QStringLiteral("Línea %1 de la nota final, que ocupa más de una página.")
                     .arg(i, 3, 10, QChar('0'));
    }
    memo.Text = lines.join('\n');
    const PreparedReport prepared = report.PrepareReport();
    // Three pages guarantee one in the middle, which both continues a text and is continued
    // itself.
    ASSERT_GE(prepared.pageCount(), 3);
    QStringList printed;
    for (int p = 0; p < prepared.pageCount(); ++p) {
        for (const QString& text : pageTexts(prepared.page(p))) {
            // Each page's piece is split at its line breaks and added to one list. A line printed
            // on both sides of a break, or a stray empty line at the end of a piece, would make
            // the list differ from the source.
            printed << text.split('\n');
        }
        EXPECT_LE(extent(prepared.page(p)).second, prepared.page(p).height() - kMargin + kTol);
    }
    EXPECT_EQ(printed, lines);
}

// The outcomes in the order the engine tries them: the full text at size 9, the full text at a
// size from 8 up to but not including 9, and a shortened text at size 8.
enum class Fit { Unchanged, Shrunk, Cut };

struct FitCase {
    const char* name;
    const char* text;
    double width, height;
    bool wordWrap;
    Fit expected;
};

class TextFit : public ::testing::TestWithParam<FitCase> {};

// Prints one memo and measures the resulting item afresh, with whatever text and font size it
// ended up with. The checks thus judge the printed result, not the engine's own decision.
TEST_P(TextFit, ATextTooBigForItsBoxShrinksThenEndsWithAnEllipsis) {
    const FitCase& c = GetParam();
    Report report;
    ReportPage& page = report.AddPage(QStringLiteral("P"));
    Band& band = page.AddBand(BandKind::MasterData, QStringLiteral("B"));
    band.Height = 40;
    auto& memo = band.AddObject<MemoObject>(QStringLiteral("M"));
    memo.Text = QString::fromUtf8(c.text);
    memo.AllowExpressions = false;
    memo.Width = c.width;
    memo.Height = c.height;
    memo.WordWrap = c.wordWrap;
    memo.TextFont.size = 9;
    memo.HorzAlign = HAlign::Right;
    const PreparedReport prepared = report.PrepareReport();
    // Every text starts with the empty prefix, so this returns the first text item, here the only
    // one.
    const TextItem* item = enginetest::findText(prepared.page(0), QString());
    ASSERT_NE(item, nullptr);
    const TextExtent e = TextLayout::measure(*item);
    EXPECT_FALSE(e.brokenWord);
    // Height is checked just for several lines. A single line is accepted even if its measured
    // height exceeds the box.
    if (e.lineCount > 1) {
        EXPECT_LE(e.height, c.height + kTol);
    }
    // An unchanged text with word wrap may take several lines, as in the tall box case, so it is
    // exempt. All others must end up as one line that fits the width.
    if (!c.wordWrap || c.expected != Fit::Unchanged) {
        EXPECT_EQ(e.lineCount, 1);
        EXPECT_LE(e.width, c.width + kTol);
    }
    switch (c.expected) {
    case Fit::Unchanged:
        EXPECT_EQ(item->text, memo.Text);
        EXPECT_EQ(item->font.size, 9);
        break;
    case Fit::Shrunk:
        EXPECT_EQ(item->text, memo.Text);
        EXPECT_LT(item->font.size, 9);
        EXPECT_GE(item->font.size, 8);
        break;
    case Fit::Cut:
        // The size must have reached its lower limit of 8: a text may be cut only once shrinking
        // has been used up.
        EXPECT_EQ(item->font.size, 8);
        ASSERT_TRUE(item->text.endsWith(QChar(0x2026))) << item->text.toStdString();
        // Without the ellipsis, the rest must be an unaltered beginning of the source text. The
        // next check asks for at least three of its characters, so an ellipsis on its own does not
        // pass.
        EXPECT_TRUE(memo.Text.startsWith(item->text.chopped(1))) << item->text.toStdString();
        EXPECT_GT(item->text.size(), 3);
        break;
    }
}

// The long name is cut with and without word wrap, because a second line would not fit a height of
// 15.12. The two-line text shows the same limit: unchanged at height 30, cut at 15.12. The name
// field becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Boxes, TextFit,
    ::testing::Values(
        FitCase{"AmountThatFits", "1,000,000", 75.59, 15.12, true, Fit::Unchanged},
        FitCase{"AmountSlightlyTooWide", "1,000,000,000,000", 75.59, 15.12, true, Fit::Shrunk},
        FitCase{"AmountFarTooWide", "1,000,000,000,000,000,000", 75.59, 15.12, true, Fit::Cut},
        FitCase{"LongNameWithoutWrap", "BONIFICACION EXTRALEGAL POR RETIRO ANTIC", 180, 15.12, false,
                Fit::Cut},
        FitCase{"LongNameThatWouldWrap", "BONIFICACION EXTRALEGAL POR RETIRO ANTIC", 180, 15.12, true,
                Fit::Cut},
        FitCase{"TwoLinesInATallBox", "Primera línea\nSegunda línea", 100, 30, true, Fit::Unchanged},
        FitCase{"TwoLinesInAOneLineBox", "Primera línea\nSegunda línea", 100, 15.12, true, Fit::Cut}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

} // namespace
