// Text layout: tag conversion, font resolution, measuring and the layout cache.
#include "platform/report/fontsetup.h"
#include "platform/report/textlayout.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace rpt;

namespace {

struct MarkupCase {
    const char* input;
    const char* markup;
};

void PrintTo(const MarkupCase& c, std::ostream* os) {
    *os << c.input;
}

class MarkupConversion : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupConversion, MapsTagsAndEscapesEverythingElse) {
    const MarkupCase& c = GetParam();
    const QString markup = toPangoMarkup(QString::fromUtf8(c.input), true);
    EXPECT_EQ(markup.toStdString(), c.markup);
    // Whatever the input, the result is well-formed markup.
    QXmlStreamReader xml(QStringLiteral("<markup>") + markup + QStringLiteral("</markup>"));
    while (!xml.atEnd()) {
        xml.readNext();
    }
    EXPECT_FALSE(xml.hasError()) << c.input << ": " << xml.errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tags, MarkupConversion,
    ::testing::Values(MarkupCase{"<b>ARVENTA S. A.</b>", "<b>ARVENTA S. A.</b>"},
                      MarkupCase{"<B>x</B> <SuB>y</sUb> <sup>2</sup> <i>i</i> <u>u</u>",
                                 "<b>x</b> <sub>y</sub> <sup>2</sup> <i>i</i> <u>u</u>"},
                      MarkupCase{"a < b & c > d", "a &lt; b &amp; c &gt; d"},
                      // unopened closing tag, unknown tag, unterminated tag: all literal
                      MarkupCase{"x</b> <font>y</font> <b", "x&lt;/b&gt; &lt;font&gt;y&lt;/font&gt; &lt;b"},
                      MarkupCase{"<bold>z", "&lt;bold&gt;z"},
                      // unclosed tags close at the end; crossed tags are re-nested
                      MarkupCase{"<b>open <i>both", "<b>open <i>both</i></b>"},
                      MarkupCase{"<b>1<i>2</b>3</i>", "<b>1<i>2</i></b><i>3</i>"},
                      MarkupCase{"&amp; stays &amp;", "&amp;amp; stays &amp;amp;"},
                      MarkupCase{"l1\r\nl2\rl3\x01\x7f", "l1\nl2\nl3"},
                      MarkupCase{"Días <sub>Antigüedad ñ</sub>", "Días <sub>Antigüedad ñ</sub>"}));

TEST(MarkupConversionPlain, TagsArePlainTextWithoutFormatTags) {
    EXPECT_EQ(toPangoMarkup(QStringLiteral("<b>x</b>"), false), QStringLiteral("&lt;b&gt;x&lt;/b&gt;"));
}

TEST(ReportFonts, WindowsFamiliesResolveToLiberation) {
    EXPECT_EQ(resolvedFontFamily(QStringLiteral("Arial")), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(resolvedFontFamily(QStringLiteral("Arial"), true), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(resolvedFontFamily(QStringLiteral("Arial Narrow")), QStringLiteral("Liberation Sans Narrow"));
    // The system's own aliases do not cover this one; the library's configuration does.
    EXPECT_EQ(resolvedFontFamily(QStringLiteral("MS Sans Serif")), QStringLiteral("Liberation Sans"));
}

TextItem note(double width) {
    TextItem item;
    item.box = Box{0, 0, width, 20};
    item.font.size = 11;
    item.text = QStringLiteral(
        "Se deja constancia de que la presente proyección es una estimación y que los valores definitivos se "
        "calcularán con la fecha de terminación del contrato.");
    return item;
}

TEST(TextMeasure, WrappedTextGrowsAsTheBoxNarrows) {
    const TextExtent wide = TextLayout::measure(note(700));
    const TextExtent medium = TextLayout::measure(note(300));
    const TextExtent narrow = TextLayout::measure(note(120));
    EXPECT_GE(wide.lineCount, 1);
    EXPECT_GT(medium.lineCount, wide.lineCount);
    EXPECT_GT(narrow.lineCount, medium.lineCount);
    EXPECT_GT(narrow.height, medium.height);
    EXPECT_GT(medium.height, wide.height);
    // Height is the lines plus the padding; a line of an 11 px font is between 11 and 16 px.
    const double perLine = (narrow.height - 2 * 1.0) / narrow.lineCount;
    EXPECT_GT(perLine, 11.0);
    EXPECT_LT(perLine, 16.0);
    // No line is wider than the box.
    EXPECT_LE(narrow.width, 120.0 + 0.01);
}

TEST(TextMeasure, NoWrapKeepsOneLineAndTagsChangeTheWidth) {
    TextItem item = note(50);
    item.wordWrap = false;
    const TextExtent line = TextLayout::measure(item);
    EXPECT_EQ(line.lineCount, 1);
    EXPECT_GT(line.width, 400.0);

    TextItem plain;
    plain.box = Box{0, 0, 300, 20};
    plain.text = QStringLiteral("<b>Neto Estimado</b>");
    TextItem tagged = plain;
    tagged.formatTags = true;
    TextItem bold = plain;
    bold.text = QStringLiteral("Neto Estimado");
    bold.font.bold = true;
    // Tags print literally without formatTags, so the plain one is the widest; with tags it is bold.
    EXPECT_GT(TextLayout::measure(plain).width, TextLayout::measure(tagged).width);
    EXPECT_DOUBLE_EQ(TextLayout::measure(tagged).width, TextLayout::measure(bold).width);
    // Explicit line breaks count as lines, and an empty text needs no room.
    bold.text = QStringLiteral("uno\r\ndos\ntres");
    EXPECT_EQ(TextLayout::measure(bold).lineCount, 3);
    bold.text.clear();
    EXPECT_EQ(TextLayout::measure(bold).height, 0.0);
}

TEST(TextMeasure, FontSizeIsTheCharacterHeightInPixels) {
    TextItem item;
    item.box = Box{0, 0, 1000, 100};
    item.text = QStringLiteral("MMMMMMMMMM");
    item.font.size = 10;
    const double w10 = TextLayout::measure(item).width - 4;
    item.font.size = 20;
    const double w20 = TextLayout::measure(item).width - 4;
    EXPECT_NEAR(w20 / w10, 2.0, 0.02);
    // Liberation Sans' M is 0.833 em wide, as Arial's.
    EXPECT_NEAR(w10, 10 * 8.33, 1.0);
    EXPECT_DOUBLE_EQ(pointsToPixels(9), 12.0);
}

TEST(TextLayoutCache, RepeatedTextsAreShapedOnce) {
    TextLayout::clearCache();
    TextItem title;
    title.box = Box{0, 0, 355.28, 15.12};
    title.text = QStringLiteral("PERIODOS DE VACACIONES");
    title.font.bold = true;
    const TextExtent first = TextLayout::measure(title);
    auto stats = TextLayout::cacheStats();
    EXPECT_EQ(stats.misses, 1u);
    EXPECT_EQ(stats.hits, 0u);
    const TextExtent again = TextLayout::measure(title);
    stats = TextLayout::cacheStats();
    EXPECT_EQ(stats.hits, 1u);
    EXPECT_EQ(again.width, first.width);
    // Position and height of the box do not matter; the width, the font and the alignment do.
    title.box.y = 500;
    title.box.h = 40;
    TextLayout::measure(title);
    EXPECT_EQ(TextLayout::cacheStats().hits, 2u);
    title.halign = HAlign::Center;
    TextLayout::measure(title);
    title.font.size = 13;
    TextLayout::measure(title);
    EXPECT_EQ(TextLayout::cacheStats().misses, 3u);
    EXPECT_EQ(TextLayout::cacheStats().entries, 3u);

    TextLayout::setCacheEnabled(false);
    TextLayout::measure(title);
    EXPECT_EQ(TextLayout::cacheStats().hits, 2u);
    TextLayout::setCacheEnabled(true);
}

} // namespace
