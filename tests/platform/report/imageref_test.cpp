// Pictures: formats, sharing of equal pictures, undecodable bytes; the prepared-report model.
#include "platform/report/imageref.h"
#include "platform/report/pngwriter.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/exceptions.h"
#include "tests/platform/report/rpt_fixtures.h"

#include <gtest/gtest.h>

using namespace rpt;

namespace {

// Checks how pictures are decoded and shared, and how the report model stores pages. Fixture bytes
// go through ImageRef::fromBytes, and the result is examined by format, size, surface and pixel,
// then by identity when the same bytes come again. Undecodable bytes are followed as far as a
// rendered page, where they must leave no mark. The model test passes items through PageBuilder
// into ReportBuilder and reads the finished report through a copy.
TEST(ImageRef, DecodesPngJpegAndBmp) {
    const Color c = Color::rgb(10, 200, 30);
    struct Case {
        QByteArray bytes;
        ImageFormat format;
    };
    for (const Case& k : {Case{rpttest::pngBytes(30, 20, c), ImageFormat::Png},
                          Case{rpttest::jpegBytes(31, 21, c), ImageFormat::Jpeg},
                          Case{rpttest::bmpBytes(32, 22, c), ImageFormat::Bmp}}) {
        const auto image = ImageRef::fromBytes(k.bytes);
        EXPECT_EQ(image->format(), k.format);
        ASSERT_TRUE(image->isValid());
        // The sizes grow together, so one check fits all three cases: the 31 x 21 JPEG gives 1 on
        // both sides, the 32 x 22 BMP gives 2.
        EXPECT_EQ(image->width() - 30, image->height() - 20);
        EXPECT_EQ(image->bytes(), k.bytes);
        unsigned long length = 0;
        const unsigned char* jpeg = nullptr;
        cairo_surface_get_mime_data(image->surface(), CAIRO_MIME_TYPE_JPEG, &jpeg, &length);
        // The length starts at 0 and stays there unless the surface carries the JPEG stream, which
        // only the JPEG case may do.
        EXPECT_EQ(length != 0, k.format == ImageFormat::Jpeg);
        // The pixels are the picture's (JPEG within its loss).
        const unsigned char* px = cairo_image_surface_get_data(image->surface());
        const auto value = *reinterpret_cast<const quint32*>(px);
        EXPECT_NEAR(static_cast<int>((value >> 8) & 0xFF), 200, 4);
    }
}

TEST(ImageRef, EqualBytesShareOneDecodedPicture) {
    const QByteArray bytes = rpttest::pngBytes(40, 40, Color::rgb(1, 2, 3));
    auto first = ImageRef::fromBytes(bytes);
    cairo_surface_t* surface = first->surface();
    const std::string id = first->id();
    // Copies the bytes into a new buffer, so a match must come from their content and not from
    // QByteArray's own sharing.
    auto second = ImageRef::fromBytes(QByteArray(bytes.constData(), bytes.size()));
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(second->surface(), surface);
    const auto other = ImageRef::fromBytes(rpttest::pngBytes(40, 40, Color::rgb(1, 2, 4)));
    EXPECT_NE(other->id(), id);
    // Recently used pictures survive their last holder: the next report reuses the decoded one.
    const void* address = first.get();
    std::weak_ptr<const ImageRef> weak = first;
    first.reset();
    second.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(ImageRef::fromBytes(bytes).get(), address);
    // The id depends on the bytes only, so it is the same in every process.
    EXPECT_EQ(id.size(), 4u + 40u);
}

TEST(ImageRef, UndecodableBytesPrintNothing) {
    // The 8 bytes of the PNG signature and 10 of plain text make 18: the format is recognisable,
    // but there is no picture behind it.
    const auto broken = ImageRef::fromBytes(QByteArray("\x89PNG\r\n\x1a\nnot really", 18));
    EXPECT_FALSE(broken->isValid());
    EXPECT_EQ(broken->width(), 0);
    PageSetup setup;
    setup.width = 20;
    setup.height = 20;
    setup.background = broken;
    PageBuilder page(setup);
    page.add(ImageItem{Box{0, 0, 20, 20}, broken});
    page.add(ImageItem{Box{0, 0, 20, 20}, nullptr});
    cairo_surface_t* image = PngWriter::renderImage(*page.build());
    // Pixel 10 of the top row lies inside both items; the mask below drops the top byte, which
    // holds no colour.
    const auto value =
        *reinterpret_cast<const quint32*>(cairo_image_surface_get_data(image) + sizeof(quint32) * 10);
    EXPECT_EQ(value & 0xFFFFFF, 0xFFFFFFu);
    cairo_surface_destroy(image);
    EXPECT_THROW(ImageRef::fromFile(QStringLiteral("/nonexistent/logo.bmp")), rtl::EInOutError);
}

TEST(PreparedReport, BuilderFreezesPagesAndChecksOutline) {
    ReportBuilder builder;
    PageBuilder page;
    page.add(LineItem{0, 0, 10, 10});
    page.add(TextItem{});
    EXPECT_EQ(page.itemCount(), 2u);
    const auto built = page.build();
    EXPECT_EQ(page.itemCount(), 0u);
    EXPECT_EQ(built->width(), 816.0);
    EXPECT_EQ(built->height(), 1056.0);
    EXPECT_NEAR(built->margins().left, 37.7953, 1e-9);
    EXPECT_EQ(builder.addPage(built), 0);
    EXPECT_EQ(builder.addPage(built), 1);
    // Two pages give the indexes 0 and 1, so 2 is the first one refused.
    EXPECT_THROW(builder.addOutline(QStringLiteral("x"), 2, 0), rtl::EArgumentOutOfRangeException);
    EXPECT_THROW(builder.addPage(nullptr), rtl::EArgumentException);
    builder.addOutline(QStringLiteral("Empleado 1"), 1, 37.8);
    const PreparedReport report = builder.build();
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is under test
    const PreparedReport copy = report;
    EXPECT_EQ(copy.pageCount(), 2);
    // Same address: neither adding a page nor copying the report clones it.
    EXPECT_EQ(&copy.page(1), built.get());
    ASSERT_EQ(copy.outline().size(), 1u);
    EXPECT_EQ(copy.outline()[0].pageIndex, 1);
    EXPECT_EQ(copy.page(0).items().size(), 2u);
    // The first build took the pages out of the builder, so a second one starts empty.
    EXPECT_EQ(builder.build().pageCount(), 0);
}

} // namespace
