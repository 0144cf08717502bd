// The preview fed while the report is prepared, on the offscreen platform: page 1 before the end, the
// count growing, find and outline over pages that come later, closing and cancelling, commands that
// wait for the last page, errors of the walk.
#include "platform/data/clientdataset.h"
#include "platform/report/pagestore.h"
#include "platform/report/preparedio.h"
#include "platform/report/previewfeed.h"
#include "platform/report/previewpageview.h"
#include "platform/report/previewwindow.h"
#include "platform/report/scriptcontext.h"
#include "platform/rtl/exceptions.h"
#include "tests/platform/report_preview/preview_fixtures.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPrinter>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace rpt;
using previewtest::ScriptedDialogs;

namespace {

// "Fila <n>" rows of 300 px, three to a page, an outline entry each, a page header with the count.
class Rows {
public:
    explicit Rows(int count) : data_(std::make_unique<data::TClientDataSet>(nullptr)) {
        data_->FieldDefs().Add(QStringLiteral("N"), data::ftInteger);
        data_->CreateDataSet();
        for (int i = 1; i <= count; ++i) {
            data_->AppendRecord({i});
        }
        data_->MergeChangeLog();
        report.AddDataSet(QStringLiteral("Filas"), data_.get());
        report.RegisterScript(QStringLiteral("Contar"), [this](ScriptContext&) {
            ++printed;
            if (onRow) {
                onRow(printed);
            }
        });
        ReportPage& page = report.AddPage(QStringLiteral("P"));
        Band& header = page.AddBand(BandKind::PageHeader, QStringLiteral("Cab"));
        header.Height = 30;
        auto& total = header.AddObject<MemoObject>(QStringLiteral("MCab"));
        total.Text = QStringLiteral("Página [PAGE#] de [TOTALPAGES#]");
        total.Width = 400;
        total.Height = 20;
        Band& band = page.AddBand(BandKind::MasterData, QStringLiteral("Fila"));
        band.DataSet = QStringLiteral("Filas");
        band.Height = 300;
        band.OutlineText = QStringLiteral("Fila [Filas.\"N\"]");
        band.OnBeforePrint = QStringLiteral("Contar");
        auto& memo = band.AddObject<MemoObject>(QStringLiteral("MFila"));
        memo.Text = QStringLiteral("Fila [Filas.\"N\"]");
        memo.Width = 300;
        memo.Height = 20;
    }

    Report report;
    int printed = 0; // rows laid out
    std::function<void(int)> onRow;

private:
    std::unique_ptr<data::TClientDataSet> data_;
};

class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        window->setDialogs(script.dialogs());
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    }
    void TearDown() override { delete window.data(); }

    QString pageTotal() const {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral(" de "))) {
                return label->text();
            }
        }
        return QString();
    }
    const PageStore* store() const { return dynamic_cast<const PageStore*>(window->source().get()); }

    ScriptedDialogs script;
    QPointer<PreviewWindow> window = new PreviewWindow;
    cztest::ScratchDir dir;
};

TEST_F(Feed, PageOneShowsBeforeTheRestIsPreparedAndTheCountGrows) {
    Rows rows(300);
    struct Seen {
        int count;
        int printed;
        bool complete;
        QString total;
        std::vector<int> visible;
    };
    std::vector<Seen> seen;
    QObject::connect(window.data(), &PreviewWindow::pageCountChanged, window.data(), [&](int count) {
        seen.push_back(Seen{count, rows.printed, window->source()->complete(), pageTotal(),
                            window->pageView()->visiblePages()});
    });
    PreviewFeed::Options options;
    options.sliceMs = 0; // a round after every page: the most the GUI can see
    ASSERT_EQ(PreviewFeed::run(rows.report, *window, options), PreviewFeed::Result::Complete);

    ASSERT_GE(seen.size(), 3u);
    // Page 1 is in the window, in view, while the fourth of 300 rows is being laid out.
    EXPECT_EQ(seen.front().count, 1);
    EXPECT_EQ(seen.front().printed, 4);
    EXPECT_FALSE(seen.front().complete);
    EXPECT_EQ(seen.front().total, QStringLiteral(" de 1… "));
    EXPECT_EQ(seen.front().visible, std::vector<int>({0}));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].count, seen[i - 1].count);
    }
    EXPECT_TRUE(seen.back().complete);
    EXPECT_EQ(window->pageCount(), 100);
    EXPECT_FALSE(window->preparing());
    EXPECT_EQ(pageTotal(), QStringLiteral(" de 100 "));
    // The count arrived: page 1 now says so.
    const auto first = window->source()->page(0);
    const auto* header = std::get_if<TextItem>(&first->items().front());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text, QStringLiteral("Página 1 de 100"));
    // The pages on screen are the final ones, not the ones painted with "…".
    EXPECT_EQ(previewtest::renderPage(*first), previewtest::renderPage(*window->source()->page(0)));
}

TEST_F(Feed, NavigationFindAndOutlineWorkWhilePagesComeAndReachTheLaterOnes) {
    Rows rows(300);
    std::vector<int> matchPages;
    int outlineEarly = -1;
    bool early = false;
    rows.onRow = [&](int printed) {
        if (printed != 30 || early) {
            return;
        }
        early = true;
        // Nine pages there: find, navigation and outline run on what there is.
        EXPECT_EQ(window->pageCount(), 9);
        EXPECT_FALSE(window->find(QStringLiteral("Fila 250")));
        EXPECT_TRUE(script.messages.back().contains(QStringLiteral("hasta ahora")));
        EXPECT_TRUE(window->find(QStringLiteral("Fila 2")));
        EXPECT_EQ(window->currentMatch()->page, 0);
        window->lastPage();
        EXPECT_EQ(window->currentPage(), 8);
        window->setZoom(2.0);
        window->firstPage();
        // Every entry of the pages so far leads to its page; the outline's view gets them at most a
        // second late, and has the first from the first page on.
        EXPECT_EQ(window->source()->outline().size(), 27u);
        window->goToOutlineEntry(26);
        EXPECT_EQ(window->currentPage(), 8);
        outlineEarly = window->outlineView()->topLevelItemCount();
        window->firstPage();
    };
    PreviewFeed::Options options;
    options.sliceMs = 0;
    ASSERT_EQ(PreviewFeed::run(rows.report, *window, options), PreviewFeed::Result::Complete);
    ASSERT_TRUE(early);
    EXPECT_GE(outlineEarly, 3);
    EXPECT_LE(outlineEarly, 27);
    // The search started on nine pages goes on over the pages that came after: "Fila 2", "Fila 20" to
    // "Fila 29", "Fila 200" to "Fila 299".
    for (int i = 0; i < 112; ++i) {
        ASSERT_TRUE(window->findNext());
        matchPages.push_back(window->currentMatch()->page);
    }
    EXPECT_EQ(matchPages[9], 9);    // "Fila 29"
    EXPECT_EQ(matchPages[10], 66);  // "Fila 200", prepared long after the search began
    EXPECT_EQ(matchPages[109], 99); // "Fila 299"
    EXPECT_EQ(matchPages[110], 0);  // and round again
    // The zoom chosen early holds for the pages that came after it.
    EXPECT_DOUBLE_EQ(window->zoom(), 2.0);
    EXPECT_EQ(window->pageView()->pageRect(99).height(), 2112);
    EXPECT_EQ(window->pageView()->pageRect(99).top() - window->pageView()->pageRect(98).top(),
              2112 + PreviewPageView::kGap);
    // The outline holds every row and leads to the later pages.
    ASSERT_EQ(window->outlineView()->topLevelItemCount(), 300);
    window->goToOutlineEntry(249);
    EXPECT_EQ(window->currentPage(), 83);
    // A text only on later pages is found now.
    EXPECT_TRUE(window->find(QStringLiteral("Fila 250")));
    EXPECT_EQ(window->currentMatch()->page, 83);
}

TEST_F(Feed, ClosingOrDeletingTheWindowStopsTheWalkAndRemovesTheFile) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "deleted" : "closed");
        if (!window) {
            window = new PreviewWindow;
            window->show();
        }
        Rows rows(3000);
        QString file;
        rows.onRow = [&](int printed) {
            if (printed == 2) {
                file = store()->fileName();
                EXPECT_TRUE(QFileInfo::exists(file));
            }
            if (printed == 20) {
                if (destroy) {
                    delete window.data(); // its owner let it go in a round of events
                } else {
                    window->close();
                }
            }
        };
        PreviewFeed::Options options;
        options.sliceMs = 0;
        EXPECT_EQ(PreviewFeed::run(rows.report, *window, options), PreviewFeed::Result::Cancelled);
        // The walk stopped at the end of the page where the window went.
        EXPECT_LE(rows.printed, 22);
        EXPECT_FALSE(file.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file));
        if (destroy) {
            EXPECT_TRUE(window.isNull());
        } else {
            EXPECT_FALSE(window->preparing());
            EXPECT_EQ(window->pageCount(), 0);
        }
    }
}

TEST_F(Feed, CancellingKeepsThePagesSoFarAndAnotherReportStopsTheFeed) {
    Rows rows(3000);
    rows.onRow = [&](int printed) {
        if (printed == 31) {
            window->cancelPreparation();
        }
    };
    PreviewFeed::Options options;
    options.sliceMs = 0;
    EXPECT_EQ(PreviewFeed::run(rows.report, *window, options), PreviewFeed::Result::Cancelled);
    EXPECT_EQ(rows.printed, 31);
    EXPECT_EQ(window->pageCount(), 10);
    EXPECT_FALSE(window->preparing());
    EXPECT_FALSE(window->source()->complete());

    // A report loaded in the window meanwhile takes its place.
    Rows again(3000);
    again.onRow = [&](int printed) {
        if (printed == 10) {
            window->setReport(previewtest::sampleReport());
        }
    };
    EXPECT_EQ(PreviewFeed::run(again.report, *window, options), PreviewFeed::Result::Cancelled);
    EXPECT_LE(again.printed, 11);
    EXPECT_EQ(window->pageCount(), 5);
}

TEST_F(Feed, PdfExportAndSaveAskedDuringPreparationWaitForTheLastPage) {
    Rows rows(60);
    const QString saved = dir.file(QStringLiteral("vista.czrp"));
    const QString pdfName = dir.file(QStringLiteral("vista.pdf"));
    bool asked = false;
    rows.onRow = [&](int printed) {
        if (printed == 8 && !asked) {
            asked = true;
            EXPECT_FALSE(window->saveReport());
            EXPECT_TRUE(window->waiting());
            EXPECT_FALSE(window->quickExportToPdf());
            EXPECT_FALSE(window->print());
            EXPECT_FALSE(QFileInfo::exists(saved));
            EXPECT_FALSE(QFileInfo::exists(pdfName));
        }
    };
    const QString printed = dir.file(QStringLiteral("impreso.pdf"));
    script.setUpPrinter = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        printer.setResolution(72);
    };
    // The file dialogs answer when the commands run, each with its own file.
    window->dialogs().saveFileName = [&](QWidget*, const QString&, const QString& filter) {
        return filter.contains(QStringLiteral("pdf")) ? pdfName : saved;
    };
    PreviewFeed::Options options;
    options.sliceMs = 0;
    ASSERT_EQ(PreviewFeed::run(rows.report, *window, options), PreviewFeed::Result::Complete);
    ASSERT_TRUE(asked);
    EXPECT_FALSE(window->waiting());
    const PreparedReport loaded = PreparedIO::load(saved);
    ASSERT_EQ(loaded.pageCount(), 20);
    EXPECT_EQ(loaded.outline().size(), 60u);
    const auto* count = std::get_if<TextItem>(&loaded.page(19).items().front());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text, QStringLiteral("Página 20 de 20"));
    EXPECT_EQ(PreparedIO::toBytes(loaded), PreparedIO::toBytes(window->report()));
    ASSERT_TRUE(QFileInfo::exists(pdfName));
    EXPECT_TRUE(previewtest::run(QStringLiteral("pdfinfo"), {printed})
                    .contains(QStringLiteral("Pages:           20")));
    script.fileName = pdfName;
    EXPECT_TRUE(previewtest::run(QStringLiteral("pdfinfo"), {script.fileName})
                    .contains(QStringLiteral("Pages:           20")));
    const QString last =
        previewtest::run(QStringLiteral("pdftotext"),
                         {QStringLiteral("-f"), QStringLiteral("20"), script.fileName, QStringLiteral("-")});
    EXPECT_TRUE(last.contains(QStringLiteral("Página 20 de 20"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("Fila 60")));
}

TEST_F(Feed, AnErrorOfTheWalkComesOutAndLeavesTheWindowUsable) {
    Rows rows(300);
    rows.onRow = [](int printed) {
        if (printed == 12) {
            throw rtl::Exception(QStringLiteral("Sin conexión"));
        }
    };
    try {
        PreviewFeed::run(rows.report, *window);
        ADD_FAILURE() << "no error";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Sin conexión"))) << e.Message().toStdString();
    }
    EXPECT_FALSE(window->preparing());
    EXPECT_EQ(window->pageCount(), 3);
    window->lastPage();
    EXPECT_EQ(window->currentPage(), 2);
}

} // namespace
