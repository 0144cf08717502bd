// Pages handed out as they are laid out: the same pages as a whole preparation, the page count put in
// afterwards, outline entries after their pages, and a sink that stops the walk where it is.
#include "platform/data/clientdataset.h"
#include "platform/report/preparedio.h"
#include "platform/report/report.h"
#include "platform/report/scriptcontext.h"
#include "platform/rtl/formatsettings.h"
#include "tests/platform/report/engine_fixtures.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace rpt;
using enginetest::pageTexts;

struct Collect final : PageSink {
    std::vector<std::shared_ptr<const PreparedPage>> pages;
    std::vector<OutlineEntry> outline;
    std::function<void()> onPage;

    void addPage(std::shared_ptr<const PreparedPage> page) override {
        pages.push_back(std::move(page));
        if (onPage) {
            onPage();
        }
    }
    void addOutline(const OutlineEntry& entry) override {
        EXPECT_LT(entry.pageIndex, static_cast<int>(pages.size())) << entry.title.toStdString();
        outline.push_back(entry);
    }
    PreparedReport build(int total) const {
        ReportBuilder builder;
        for (const auto& page : pages) {
            builder.addPage(ResolveTotalPages(page, total));
        }
        for (const OutlineEntry& e : outline) {
            builder.addOutline(e.title, e.pageIndex, e.y);
        }
        return builder.build();
    }
};

TEST(EngineStream, PagesEqualAWholePreparationOnceTheCountIsIn) {
    // The test template: page header with the page count, sub-reports, footers and the outline.
    rtl::ScopedFormatSettings settings(rtl::FormatSettings::english());
    Report payrollReport;
    payrollReport.LoadFromResource(QStringLiteral(":/engine-test/payroll.xml"));
    enginetest::Payroll payroll;
    payroll.bind(payrollReport);
    payrollReport.SetVariable(QStringLiteral("Nota"),
                              rtl::Variant(QStringLiteral("Nota larga del empleado.")));
    payrollReport.RegisterScript(QStringLiteral("IniciarTotales"), [](ScriptContext& c) {
        c.SetGlobal(QStringLiteral("gTotal"), rtl::Variant(0.0));
    });
    payrollReport.RegisterScript(QStringLiteral("SumarDetalle"), [](ScriptContext& c) {
        c.SetGlobal(QStringLiteral("gTotal"),
                    rtl::Variant(c.Global(QStringLiteral("gTotal")).toDouble() +
                                 c.Field(QStringLiteral("Det"), QStringLiteral("VALOR")).toDouble()));
    });
    payrollReport.RegisterScript(QStringLiteral("AltoDetalle"), [](ScriptContext& c) {
        const int rows = std::max(c.DataSet(QStringLiteral("Det"))->RecordCount(),
                                  c.DataSet(QStringLiteral("Vac"))->RecordCount());
        c.sender().Height = 15.0 + 15.0 * rows + 5.0;
        c.Object(QStringLiteral("LDet")).Height = c.sender().Height;
    });

    auto rows = enginetest::numbers(40);
    Report rowReport;
    enginetest::rowsReport(rowReport, rows.get());

    for (Report* report : {&payrollReport, &rowReport}) {
        const PreparedReport whole = report->PrepareReport(true);
        ASSERT_GT(whole.pageCount(), 2);
        Collect sink;
        const int total = report->PrepareReport(sink);
        EXPECT_EQ(total, whole.pageCount());
        EXPECT_EQ(report->Prepared().pageCount(), 0);
        ASSERT_EQ(static_cast<int>(sink.pages.size()), whole.pageCount());
        // Every page waits for its count: the header prints it on each.
        for (const auto& page : sink.pages) {
            EXPECT_TRUE(NeedsTotalPages(*page));
            EXPECT_FALSE(NeedsTotalPages(*ResolveTotalPages(page, total)));
        }
        EXPECT_EQ(PreparedIO::toBytes(sink.build(total)), PreparedIO::toBytes(whole));
    }
    // Three rows to a page, the outline naming each row's page.
    Collect sink;
    rowReport.PrepareReport(sink);
    ASSERT_EQ(sink.pages.size(), 14u);
    EXPECT_EQ(pageTexts(*ResolveTotalPages(sink.pages[13], 14)), QStringList({"Página 14 de 14", "Fila 40"}));
    EXPECT_EQ(pageTexts(*ResolveTotalPages(sink.pages[0], -1)).front(), QStringLiteral("Página 1 de …"));
    ASSERT_EQ(sink.outline.size(), 40u);
    EXPECT_EQ(sink.outline[39].title, QStringLiteral("Fila 40 en 14"));
    EXPECT_EQ(sink.outline[39].pageIndex, 13);
}

TEST(EngineStream, EachPageComesAsSoonAsItIsLaidOut) {
    auto rows = enginetest::numbers(300);
    int walked = 0;
    Report report;
    enginetest::rowsReport(report, rows.get(), &walked);
    Collect sink;
    std::vector<int> walkedAt; // rows walked when each page came
    sink.onPage = [&] { walkedAt.push_back(walked); };
    const int total = report.PrepareReport(sink);
    ASSERT_EQ(total, 100);
    ASSERT_EQ(walkedAt.size(), 100u);
    // Page 1 is out when the fourth row starts it over, long before the walk ends; then one page every
    // three rows, and no page is kept back for the end.
    EXPECT_EQ(walkedAt[0], 4);
    for (std::size_t i = 1; i + 1 < walkedAt.size(); ++i) {
        EXPECT_EQ(walkedAt[i] - walkedAt[i - 1], 3) << i;
    }
    // The outline entries of a page come with or after the page, never before.
    EXPECT_EQ(sink.outline.size(), 300u);
}

TEST(EngineStream, ASinkThatThrowsStopsTheWalkThere) {
    auto rows = enginetest::numbers(300);
    int walked = 0;
    Report report;
    enginetest::rowsReport(report, rows.get(), &walked);
    struct Stop {};
    Collect sink;
    sink.onPage = [&] {
        if (sink.pages.size() == 3) {
            throw Stop{};
        }
    };
    EXPECT_THROW(report.PrepareReport(sink), Stop);
    EXPECT_EQ(walked, 10); // the row that opened page 4
    // Nothing of the stopped walk stays behind for the next one.
    const PreparedReport whole = report.PrepareReport(true);
    EXPECT_EQ(whole.pageCount(), 100);
    EXPECT_EQ(pageTexts(whole.page(0)).front(), QStringLiteral("Página 1 de 100"));
    EXPECT_EQ(whole.outline().size(), 300u);
}

} // namespace
