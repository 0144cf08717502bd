// The page store: pages read back from its file render the same as the pages in memory, the page count
// arrives when the store is finished, pictures are kept once, and the file goes with the store.
#include "platform/report/pagestore.h"
#include "platform/report/pngwriter.h"
#include "platform/report/preparedio.h"
#include "tests/platform/report/engine_fixtures.h"
#include "tests/platform/report/rpt_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using namespace rpt;
using enginetest::pageTexts;

// The page's pixels at 96 dpi.
QByteArray pixels(const PreparedPage& page) {
    cairo_surface_t* s = PngWriter::renderImage(page);
    cairo_surface_flush(s);
    QByteArray out(reinterpret_cast<const char*>(cairo_image_surface_get_data(s)),
                   static_cast<qsizetype>(cairo_image_surface_get_stride(s)) *
                       cairo_image_surface_get_height(s));
    cairo_surface_destroy(s);
    return out;
}

struct Rows {
    std::unique_ptr<data::TClientDataSet> data = enginetest::numbers(30);
    Report report;
    Rows() {
        enginetest::rowsReport(report, data.get(), nullptr,
                               ImageRef::fromBytes(rpttest::pngBytes(40, 50, Color::rgb(230, 240, 250))));
    }
};

TEST(PageStore, PagesReadBackRenderLikeThePagesInMemory) {
    Rows rows;
    const PreparedReport whole = rows.report.PrepareReport(true);
    ASSERT_EQ(whole.pageCount(), 10);
    QString file;
    {
        PageStore store(2); // two decoded pages: most reads below go to the file
        const int total = rows.report.PrepareReport(store);
        store.finish(total);
        file = store.fileName();
        EXPECT_TRUE(QFileInfo::exists(file));
        ASSERT_EQ(store.pageCount(), whole.pageCount());
        EXPECT_TRUE(store.complete());
        // Forwards, backwards and by leaps, so pages come both from the file and from the kept ones.
        for (int i : {0, 1, 2, 9, 8, 0, 5, 5, 3, 7, 4, 6}) {
            const auto page = store.page(i);
            EXPECT_EQ(pixels(*page), pixels(whole.page(i))) << "page " << i + 1;
            EXPECT_EQ(pageTexts(*page), pageTexts(whole.page(i)));
            EXPECT_EQ(store.pageSize(i), QSizeF(whole.page(i).width(), whole.page(i).height()));
        }
        EXPECT_EQ(PreparedIO::toBytes(store.toReport()), PreparedIO::toBytes(whole));
        // Saved from the store a page at a time: the file a whole report saves.
        const QString saved = enginetest::tempDir() + QStringLiteral("/store.czrp");
        PreparedIO::save(store, saved);
        QFile in(saved);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), PreparedIO::toBytes(whole));
        EXPECT_EQ(PreparedIO::load(saved).pageCount(), 10);
        ASSERT_EQ(store.outline().size(), whole.outline().size());
        EXPECT_EQ(store.outline().back().title, whole.outline().back().title);
        EXPECT_EQ(store.outline().back().pageIndex, 9);
    }
    EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
}

TEST(PageStore, TheCountShowsAsAnEllipsisUntilTheStoreIsFinished) {
    Rows rows;
    PageStore store;
    const int total = rows.report.PrepareReport(store);
    EXPECT_FALSE(store.complete());
    // Read, and so kept, before the count is known: finishing must not leave it as it was.
    EXPECT_EQ(pageTexts(*store.page(0)).front(), QStringLiteral("Página 1 de …"));
    store.finish(total);
    EXPECT_EQ(pageTexts(*store.page(0)).front(), QStringLiteral("Página 1 de 10"));
    EXPECT_EQ(pageTexts(*store.page(9)).front(), QStringLiteral("Página 10 de 10"));
}

TEST(PageStore, APictureOnEveryPageIsKeptOnce) {
    // The background and the logo: two pictures for thirty rows on ten pages.
    Rows rows;
    PageStore store;
    rows.report.PrepareReport(store);
    PageCodec codec;
    for (int i = 0; i < store.pageCount(); ++i) {
        codec.encode(*store.page(i));
    }
    EXPECT_EQ(codec.imageCount(), 2u);
    // A record is small beside the pictures: the file holds each picture once, in memory.
    EXPECT_LT(QFileInfo(store.fileName()).size(), 10 * 4000);
}

TEST(PageStore, RefusesWhatDoesNotFit) {
    PageStore store;
    EXPECT_THROW(store.addOutline(OutlineEntry{QStringLiteral("x"), 0, 0}),
                 rtl::EArgumentOutOfRangeException);
    EXPECT_THROW(store.page(0), rtl::EArgumentOutOfRangeException);
    PageBuilder page;
    store.addPage(page.build());
    store.addOutline(OutlineEntry{QStringLiteral("x"), 0, 0});
    store.finish(1);
    EXPECT_THROW(store.addPage(PageBuilder().build()), rtl::EArgumentOutOfRangeException);
    // A damaged record is an error, not a page.
    PageCodec codec;
    QByteArray bytes = codec.encode(*store.page(0));
    bytes.chop(1);
    EXPECT_THROW(codec.decode(bytes), rtl::EInOutError);
}

} // namespace
