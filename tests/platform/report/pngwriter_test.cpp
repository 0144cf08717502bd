// PNG output decoded and checked pixel by pixel: lines, fills, frames, texts, pictures, resolution.
#include "platform/report/imageref.h"
#include "platform/report/pngwriter.h"
#include "platform/rtl/exceptions.h"
#include "tests/platform/report/rpt_fixtures.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace rpt;
using rpttest::Png;

namespace {

// Renders small pages to PNG and checks the pixels of the file read back through rpttest::Png.
// Tests set up a sheet with smallPage, add items to a PageBuilder, write the built page and open
// the result; at the default resolution one unit is one pixel. Colours are compared exactly where
// edges fall on whole pixels. The shape of text depends on the font, so inkOf reduces a region to
// the span of its dark pixels, and the expected edges mostly have a tolerance.
const Color kFill = Color::rgb(216, 232, 162);

// Positions on the page count from the corner of the sheet and not from the margins, which keep
// their defaults here.
PageSetup smallPage(double w = 200, double h = 100) {
    PageSetup setup;
    setup.width = w;
    setup.height = h;
    return setup;
}

TEST(PngWriter, LinesFillsAndWhiteElsewhere) {
    cztest::ScratchDir dir;
    PageBuilder page(smallPage());
    page.add(RectItem{Box{20, 20, 60, 40}, SideNone, 1, kBlack, false, kFill});
    page.add(LineItem{0, 80, 200, 80, 2.0, kBlack, LineStyle::Solid});
    page.add(RectItem{Box{120, 20, 60, 40}, SideTop | SideBottom, 1.0, kBlack, true, std::nullopt});
    const QString path = dir.file(QStringLiteral("p.png"));
    PngWriter::write(*page.build(), path);
    Png png(path);
    ASSERT_EQ(png.width(), 200);
    ASSERT_EQ(png.height(), 100);
    EXPECT_EQ(png.pixel(50, 40), kFill);
    EXPECT_EQ(png.pixel(21, 21), kFill);
    // The 2 px line at y 80 covers rows 79 and 80 and nothing else.
    for (int x : {0, 100, 199}) {
        EXPECT_EQ(png.pixel(x, 79), kBlack);
        EXPECT_EQ(png.pixel(x, 80), kBlack);
        EXPECT_EQ(png.pixel(x, 78), kWhite);
        EXPECT_EQ(png.pixel(x, 81), kWhite);
    }
    EXPECT_EQ(png.pixel(10, 10), kWhite);
    EXPECT_EQ(png.pixel(100, 50), kWhite);
    // Double top and bottom lines without sides or fill: two strokes around y 20, white between them
    // and inside the box.
    EXPECT_EQ(png.darkPixels(150, 18, 1, 1), 1);  // stroke at 19 +- 0.5
    EXPECT_EQ(png.darkPixels(150, 20, 1, 1), 1);  // stroke at 21 +- 0.5
    // Rows 22 to 57: the upper pair of strokes ends at 21.5 and the lower pair, around y 60,
    // begins at 58.5.
    EXPECT_EQ(png.darkPixels(150, 22, 1, 36), 0); // inside
    EXPECT_EQ(png.darkPixels(121, 30, 58, 20), 0);
    EXPECT_EQ(png.darkPixels(116, 58, 1, 4), 0); // no left side
    EXPECT_GT(png.darkPixels(150, 58, 1, 4), 0);
}

TEST(PngWriter, FrameSidesAndResolution) {
    cztest::ScratchDir dir;
    PageBuilder page(smallPage());
    // A 1 px stroke centred on 20.5 covers exactly row 20. On a whole number it would be spread
    // over two rows and neither would be pure black. The far sides follow: 20.5 + 50 is column 70
    // and 20.5 + 30 is row 50.
    page.add(RectItem{Box{20.5, 20.5, 50, 30}, SideAll, 1.0, kBlack, false, std::nullopt});
    page.add(RectItem{Box{100.5, 20.5, 50, 30}, SideLeft | SideBottom, 1.0, kBlack, false, std::nullopt});
    const auto prepared = page.build();
    const QString path = dir.file(QStringLiteral("p.png"));
    PngWriter::write(*prepared, path);
    {
        Png png(path);
        EXPECT_EQ(png.pixel(40, 20), kBlack); // top
        EXPECT_EQ(png.pixel(20, 35), kBlack); // left
        EXPECT_EQ(png.pixel(70, 35), kBlack); // right
        EXPECT_EQ(png.pixel(40, 50), kBlack); // bottom
        EXPECT_EQ(png.pixel(100, 35), kBlack);
        EXPECT_EQ(png.pixel(120, 50), kBlack);
        EXPECT_EQ(png.pixel(120, 20), kWhite); // no top
        EXPECT_EQ(png.pixel(150, 35), kWhite); // no right
    }
    // At 192 dpi everything doubles: the image and the positions.
    PngWriter::write(*prepared, path, 192);
    Png big(path);
    EXPECT_EQ(big.width(), 400);
    EXPECT_EQ(big.height(), 200);
    // The top stroke, from 20 to 21 before, now runs from 40 to 42: row 41 is black and row 39
    // still white.
    EXPECT_EQ(big.pixel(80, 41), kBlack);
    EXPECT_EQ(big.pixel(80, 39), kWhite);
    // The folder x was not made, so the file cannot be opened.
    EXPECT_THROW(PngWriter::write(*prepared, dir.file(QStringLiteral("x/p.png"))), rtl::EInOutError);
    EXPECT_THROW(PngWriter::renderImage(*prepared, 0), rtl::EInOutError);
}

// All labels start with the box from (10, 10) to (190, 70), from which the tests work out the
// edges they expect. Wrapping is off unless a test turns it on.
TextItem label(const QString& s, HAlign h, VAlign v) {
    TextItem t;
    t.box = Box{10, 10, 180, 60};
    t.text = s;
    t.font.size = 12;
    t.halign = h;
    t.valign = v;
    t.wordWrap = false;
    return t;
}

// Column and row span of the dark pixels of a region.
struct Ink {
    // Start values that the first dark pixel replaces on all sides. A region without ink keeps
    // right at -1, which is how a caller notices it.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

Ink inkOf(const Png& png, int x, int y, int w, int h) {
    Ink ink;
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
            const Color c = png.pixel(i, j);
            // 384 is 3 * 128, so a pixel counts when its channels average below mid grey. Faint
            // edges of letters are left out, while a red of 200, 0, 0 sums to 200 and counts.
            if (c.r + c.g + c.b < 384) {
                ink.left = std::min(ink.left, i);
                ink.right = std::max(ink.right, i);
                ink.top = std::min(ink.top, j);
                ink.bottom = std::max(ink.bottom, j);
            }
        }
    }
    return ink;
}

TEST(PngWriter, TextAlignsInItsBox) {
    cztest::ScratchDir dir;
    struct Case {
        HAlign h;
        VAlign v;
    };
    for (const Case c : {Case{HAlign::Left, VAlign::Top}, Case{HAlign::Center, VAlign::Center},
                         Case{HAlign::Right, VAlign::Bottom}}) {
        // A short text must land in the same place with and without wrapping.
        for (bool wrap : {false, true}) {
            PageBuilder page(smallPage(200, 80));
            TextItem item = label(QStringLiteral("1.200.000"), c.h, c.v);
            item.wordWrap = wrap;
            page.add(item);
            const QString path = dir.file(QStringLiteral("t.png"));
            PngWriter::write(*page.build(), path);
            Png png(path);
            const Ink ink = inkOf(png, 0, 0, 200, 80);
            // Stops here when nothing was drawn, before the start values of Ink enter the sums
            // below.
            ASSERT_GE(ink.right, 0) << "no text drawn";
            const double mid = (ink.left + ink.right) / 2.0;
            const double midY = (ink.top + ink.bottom) / 2.0;
            // Failures show the alignment's number times ten, plus 1 when wrapping was on.
            SCOPED_TRACE(static_cast<int>(c.h) * 10 + wrap);
            // The box runs from 10 to 190 and the text keeps about 2 px from its sides, which
            // gives 12 and 188. The middle is (10 + 190) / 2 = 100 across and (10 + 70) / 2 = 40
            // down.
            switch (c.h) {
            case HAlign::Left:
                EXPECT_NEAR(ink.left, 12, 2);
                break;
            case HAlign::Center:
                EXPECT_NEAR(mid, 100, 2);
                break;
            default:
                EXPECT_NEAR(ink.right, 188, 2);
                break;
            }
            switch (c.v) {
            case VAlign::Top:
                EXPECT_LT(ink.top, 16);
                break;
            case VAlign::Center:
                EXPECT_NEAR(midY, 40, 3);
                break;
            default:
                EXPECT_GT(ink.bottom, 62);
                break;
            }
        }
    }
}

TEST(PngWriter, JustifiedLinesReachBothEdgesButTheLast) {
    cztest::ScratchDir dir;
    PageBuilder page(smallPage(200, 80));
    TextItem item = label(QStringLiteral("uno dos tres cuatro cinco seis siete ocho nueve diez once doce"),
                          HAlign::Justify, VAlign::Top);
    item.wordWrap = true;
    page.add(item);
    // The same text goes in a second time at the same width, so the two blocks differ in alignment
    // and height on the page only.
    item.halign = HAlign::Left;
    item.box.y = 45;
    page.add(item);
    const QString path = dir.file(QStringLiteral("j.png"));
    PngWriter::write(*page.build(), path);
    Png png(path);
    // First lines: justified ones end at the right padding, left-aligned ones short of it.
    const Ink justified = inkOf(png, 0, 10, 200, 14);
    const Ink left = inkOf(png, 0, 45, 200, 14);
    EXPECT_NEAR(justified.right, 188, 2);
    // The left-aligned line must end clearly short of the edge; otherwise the justified one would
    // prove nothing.
    EXPECT_LT(left.right, justified.right - 3);
    EXPECT_NEAR(justified.left, left.left, 1);
}

TEST(PngWriter, ClippedTextStaysInItsBoxAndColourApplies) {
    cztest::ScratchDir dir;
    PageBuilder page(smallPage(200, 80));
    TextItem item = label(QStringLiteral("GANANCIAS Y DEDUCCIONES DEL PERIODO"), HAlign::Left, VAlign::Top);
    // Only 60 wide and not wrapped, so the text runs well past the right edge at 70.
    item.box = Box{10, 10, 60, 20};
    item.color = Color::rgb(200, 0, 0);
    page.add(item);
    TextItem free = item;
    free.box.y = 40;
    free.clip = false;
    page.add(free);
    const QString path = dir.file(QStringLiteral("c.png"));
    PngWriter::write(*page.build(), path);
    Png png(path);
    const Ink clipped = inkOf(png, 0, 0, 200, 35);
    EXPECT_LE(clipped.right, 70);
    // The lower bound shows that the text is cut at the edge and not left out.
    EXPECT_GT(clipped.right, 55);
    EXPECT_GT(inkOf(png, 0, 36, 200, 44).right, 150);
    // Somewhere a fully red pixel.
    bool red = false;
    // Smoothed edges mix the colour with white, so the exact value appears only where a stroke
    // covers a whole pixel; one such pixel is enough.
    for (int x = 10; x < 70 && !red; ++x) {
        for (int y = 10; y < 30 && !red; ++y) {
            red = png.pixel(x, y) == Color::rgb(200, 0, 0);
        }
    }
    EXPECT_TRUE(red);
}

TEST(PngWriter, PicturesCentreStretchAndBackground) {
    cztest::ScratchDir dir;
    PageSetup setup = smallPage(200, 100);
    setup.background = ImageRef::fromBytes(rpttest::bmpBytes(20, 10, Color::rgb(230, 240, 250)));
    PageBuilder page(setup);
    const Color blue = Color::rgb(0, 0, 255);
    const auto square = ImageRef::fromBytes(rpttest::pngBytes(10, 10, blue));
    // centred without stretching: 10 x 10 in the middle of 60 x 40
    page.add(ImageItem{Box{0, 0, 60, 40}, square, true, true, false});
    // stretched keeping the aspect: 40 x 40 at the left of 80 x 40
    page.add(ImageItem{Box{100, 0, 80, 40}, square, false, true, true});
    // stretched to the box: 80 x 30
    page.add(ImageItem{Box{100, 60, 80, 30}, square, false, false, true});
    const QString path = dir.file(QStringLiteral("i.png"));
    PngWriter::write(*page.build(), path);
    Png png(path);
    const Color bg = Color::rgb(230, 240, 250);
    // The three channel differences together may reach 3, which leaves room for rounding when a
    // picture is scaled.
    auto near = [&](int x, int y, Color expected) {
        const Color c = png.pixel(x, y);
        EXPECT_LE(std::abs(c.r - expected.r) + std::abs(c.g - expected.g) + std::abs(c.b - expected.b), 3)
            << x << "," << y << ": " << ::testing::PrintToString(c);
    };
    // 10 x 10 at 25..34, 15..24
    near(25, 15, blue);
    near(34, 24, blue);
    near(24, 20, bg);
    near(35, 20, bg);
    near(30, 14, bg);
    near(30, 25, bg);
    // 40 x 40 at 100..139, full edges though scaled up
    near(100, 0, blue);
    near(139, 39, blue);
    near(140, 20, bg);
    near(101, 61, blue);
    near(179, 89, blue);
    near(190, 95, bg);
    near(0, 99, bg);
    // Without the background the sheet is white.
    PageBuilder bare(setup);
    // The setup still names the background; it is the last argument that keeps it off the sheet.
    PngWriter::write(*bare.build(), path, 96, false);
    Png white(path);
    EXPECT_EQ(white.pixel(100, 50), kWhite);
}

} // namespace
