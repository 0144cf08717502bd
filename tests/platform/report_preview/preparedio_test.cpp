// Prepared report files: the round trip keeps every pixel, damaged files give the error and nothing else.
#include "platform/report/imageref.h"
#include "platform/report/preparedio.h"
#include "platform/report/previewpagecache.h"
#include "platform/rtl/exceptions.h"
#include "tests/platform/report_preview/preview_fixtures.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>
#include <random>

using namespace rpt;

namespace {

// Layout the tests below depend on: 20 bytes of header, the payload, then a SHA-256 digest of the
// payload. The header begins with the magic, has the version at offset 8 and ends with the payload
// length, a little-endian 64-bit number at offsets 12 to 19.
constexpr int kHeader = 20;
constexpr int kDigest = 32;

// The ASSERT lines guard the indexing below them, but they only leave this function; the calling
// test goes on.
void expectSamePages(const PreparedReport& a, const PreparedReport& b) {
    ASSERT_EQ(a.pageCount(), b.pageCount());
    for (int i = 0; i < a.pageCount(); ++i) {
        EXPECT_EQ(previewtest::renderPage(a.page(i)), previewtest::renderPage(b.page(i))) << "page " << i + 1;
        // Equal pixels do not prove equal items, since an item may draw nothing; the count notices
        // a lost one.
        EXPECT_EQ(a.page(i).items().size(), b.page(i).items().size());
    }
    ASSERT_EQ(a.outline().size(), b.outline().size());
    for (std::size_t i = 0; i < a.outline().size(); ++i) {
        EXPECT_EQ(a.outline()[i].title, b.outline()[i].title);
        EXPECT_EQ(a.outline()[i].pageIndex, b.outline()[i].pageIndex);
        EXPECT_EQ(a.outline()[i].y, b.outline()[i].y);
    }
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The bytes again with a correct digest, so the damage reaches the parser behind the checksum.
QByteArray resealed(QByteArray bytes) {
    // Needs at least kHeader + kDigest bytes. The digest covers the payload alone, so a changed
    // length in the header has to be corrected by the caller.
    const QByteArray payload = bytes.mid(kHeader, bytes.size() - kHeader - kDigest);
    bytes.replace(bytes.size() - kDigest, kDigest,
                  QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    return bytes;
}

// Loads, expecting either a report or exactly the invalid-file error.
bool loadsOrRefuses(const QByteArray& bytes) {
    try {
        const PreparedReport report = PreparedIO::fromBytes(bytes, QStringLiteral("x.czrp"));
        for (int i = 0; i < report.pageCount(); ++i) {
            PreviewPageCache::render(report.page(i), 0.25); // what was accepted must also draw
        }
        return true;
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Archivo de reporte preparado inválido: x.czrp"));
        return false;
    }
}

TEST(PreparedIO, SaveThenLoadGivesTheSamePagesAndOutline) {
    cztest::ScratchDir dir;
    const PreparedReport report = previewtest::sampleReport();
    const QString path = dir.file(QStringLiteral("r.czrp"));
    PreparedIO::save(report, path);
    const PreparedReport loaded = PreparedIO::load(path);
    expectSamePages(report, loaded);
    // Texts, fonts and flags come back exactly, not just similar pixels.
    const auto& net = std::get<TextItem>(loaded.page(3).items().back());
    EXPECT_EQ(net.text, QStringLiteral("<b>Neto</b> estimado"));
    EXPECT_TRUE(net.formatTags);
    // The same picture on five pages is the same object after loading, and stored once in the file.
    const auto& logo0 = std::get<ImageItem>(loaded.page(0).items().front()).image;
    const auto& logo4 = std::get<ImageItem>(loaded.page(4).items().front()).image;
    // Compares the pointers, not the contents: two equal copies of the picture would fail here.
    EXPECT_EQ(logo0.get(), logo4.get());
    EXPECT_EQ(loaded.page(0).background().get(), loaded.page(4).background().get());
    // Searching for the encoded picture works because the file holds its bytes unchanged. A count
    // of 1 shows that the pages share one entry.
    EXPECT_EQ(fileBytes(path).count(logo0->bytes()), 1);
    // Writing the loaded report again gives the same bytes.
    EXPECT_EQ(PreparedIO::toBytes(loaded), fileBytes(path));
}

TEST(PreparedIO, EmptyReportAndUnusualItemsRoundTrip) {
    const PreparedReport empty =
        PreparedIO::fromBytes(PreparedIO::toBytes(PreparedReport()), QStringLiteral("e"));
    EXPECT_EQ(empty.pageCount(), 0);

    PageSetup setup;
    setup.width = 1056; // landscape
    setup.height = 816;
    setup.margins = Margins{1, 2, 3, 4};
    PageBuilder page(setup);
    TextItem text;
    // Covers a character outside the 16-bit range, which QString holds as two units, as well as
    // quotes, a line break and angle brackets.
    text.text = QStringLiteral("Ñandú \U0001F600 \"x\"\n<z>");
    text.font = Font{QStringLiteral("Arial Narrow"), 9.5, true, true, true};
    text.halign = HAlign::Justify;
    text.valign = VAlign::Bottom;
    text.color = Color{1, 2, 3, 128};
    page.add(text);
    // Negative coordinates, two sides combined as flags and an absent fill, which must come back
    // as absent and not as some colour.
    page.add(
        RectItem{Box{-5, -5, 10, 10}, SideLeft | SideBottom, 0.5, Color::rgb(9, 8, 7), true, std::nullopt});
    // An image item without a picture is valid and must load with a null pointer, not be refused.
    page.add(ImageItem{Box{0, 0, 10, 10}, nullptr, true, false, false});
    ReportBuilder builder;
    builder.addPage(page.build());
    const PreparedReport loaded =
        PreparedIO::fromBytes(PreparedIO::toBytes(builder.build()), QStringLiteral("u"));
    ASSERT_EQ(loaded.pageCount(), 1);
    EXPECT_EQ(loaded.page(0).width(), 1056);
    EXPECT_EQ(loaded.page(0).margins().bottom, 4);
    const auto& items = loaded.page(0).items();
    ASSERT_EQ(items.size(), 3u);
    // std::get throws if the item came back as another type, so these lines also check the kind
    // and order of the items.
    const auto& t = std::get<TextItem>(items[0]);
    EXPECT_EQ(t.text, text.text);
    EXPECT_EQ(t.font, text.font);
    EXPECT_EQ(t.halign, HAlign::Justify);
    EXPECT_EQ(t.valign, VAlign::Bottom);
    EXPECT_EQ(t.color, text.color);
    const auto& r = std::get<RectItem>(items[1]);
    EXPECT_EQ(r.sides, unsigned(SideLeft | SideBottom));
    EXPECT_TRUE(r.doubleFrame);
    EXPECT_FALSE(r.fill.has_value());
    const auto& img = std::get<ImageItem>(items[2]);
    EXPECT_EQ(img.image, nullptr);
    EXPECT_TRUE(img.center);
    EXPECT_FALSE(img.stretch);
}

// A box of 1e-200 pixels would stop every later item of the page from drawing; it loads as zero.
TEST(PreparedIO, NegligibleSizesLoadAsZeroAndThePageStillDraws) {
    PageSetup setup;
    setup.width = 100;
    setup.height = 100;
    PageBuilder page(setup);
    QImage tiny(4, 4, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    tiny.save(&buffer, "PNG");
    page.add(ImageItem{Box{10, 10, 1e-200, 10}, ImageRef::fromBytes(bytes), false, true, true});
    // Added after the tiny image and therefore drawn after it. It spans 50 to 70 both ways, so the
    // pixel at (60, 60) checked below is black only if drawing went on past the image.
    page.add(RectItem{Box{50, 50, 20, 20}, SideNone, 1, kBlack, false, kBlack});
    ReportBuilder builder;
    builder.addPage(page.build());
    const PreparedReport loaded =
        PreparedIO::fromBytes(PreparedIO::toBytes(builder.build()), QStringLiteral("t"));
    EXPECT_EQ(std::get<ImageItem>(loaded.page(0).items()[0]).box.w, 0.0);
    EXPECT_EQ(previewtest::renderPage(loaded.page(0)).pixelColor(60, 60), QColor(Qt::black));
}

TEST(PreparedIO, TruncatedFileRaisesTheError) {
    cztest::ScratchDir dir;
    const QString path = dir.file(QStringLiteral("r.czrp"));
    PreparedIO::save(previewtest::sampleReport(), path);
    // Kept in memory before the file is cut, because the loops below take their prefixes from the
    // intact bytes.
    const QByteArray whole = fileBytes(path);
    {
        QFile file(path);
        ASSERT_TRUE(file.resize(whole.size() / 2));
    }
    try {
        PreparedIO::load(path);
        FAIL() << "a truncated file loaded";
    } catch (const rtl::EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Archivo de reporte preparado inválido: %1").arg(path));
    }
    // Every shorter prefix, and every prefix resealed so the parser itself meets the end of the data.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        ASSERT_FALSE(loadsOrRefuses(whole.left(n))) << n;
    }
    // Here n counts the header plus the payload bytes kept, from an empty payload up to just short
    // of the full one. The step of 7 samples the cut points.
    for (qsizetype n = kHeader; n < whole.size() - kDigest; n += 7) {
        // The 32 bytes appended make room for the digest that resealed() writes. The length must
        // match the cut payload too, or the header check would refuse the file before the parser
        // ran: n = 27 keeps 7 payload bytes and stores 7 at offset 12.
        QByteArray cut = whole.left(n) + QByteArray(kDigest, '\0');
        qToLittleEndian<quint64>(static_cast<quint64>(n - kHeader), cut.data() + 12);
        ASSERT_FALSE(loadsOrRefuses(resealed(cut))) << n;
    }
}

TEST(PreparedIO, DamagedHeaderOrContentIsRefused) {
    const QByteArray good = PreparedIO::toBytes(previewtest::sampleReport());
    struct Case {
        const char* name;
        // Changes a copy of the good bytes in place, so the cases do not affect each other.
        std::function<void(QByteArray&)> damage;
    };
    // None of these cases is resealed, so the header, size and digest checks have to refuse them.
    // Adding 1 or flipping a bit with ^ changes the byte whatever its value was, so the damage is
    // real in each run.
    const Case cases[] = {
        {"magic", [](QByteArray& b) { b[0] = 'X'; }},
        {"version", [](QByteArray& b) { b[8] = 2; }},
        {"length", [](QByteArray& b) { b[12] = static_cast<char>(b[12] + 1); }},
        {"digest", [](QByteArray& b) { b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 1); }},
        {"payload without new digest",
         [](QByteArray& b) { b[kHeader + 40] = static_cast<char>(b[kHeader + 40] ^ 0x10); }},
        {"trailing byte", [](QByteArray& b) { b.append('\0'); }},
        {"not a report", [](QByteArray& b) { b = QByteArray("%PDF-1.5\n") + QByteArray(100, ' '); }},
    };
    for (const Case& c : cases) {
        QByteArray bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(loadsOrRefuses(bytes)) << c.name;
    }
    // Counts that claim more elements than there are bytes: the first image count, then a page count.
    QByteArray huge = good;
    // The payload starts with the image count as a little-endian 32-bit number. With the digest
    // renewed, the refusal has to come from the check of the count itself.
    qToLittleEndian<quint32>(0x7FFFFFFFu, huge.data() + kHeader);
    EXPECT_FALSE(loadsOrRefuses(resealed(huge)));
}

// Random damage behind a correct digest: the parser answers with a report or the error, never a crash
// (the sanitizer build watches memory).
TEST(PreparedIO, RandomDamageNeverCrashes) {
    const QByteArray good = PreparedIO::toBytes(previewtest::sampleReport());
    // The fixed seed repeats the same damage on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240517);
    // Both bounds are inclusive, hence the - 1: only payload bytes are hit, never the header or
    // the digest.
    std::uniform_int_distribution<qsizetype> at(kHeader, good.size() - kDigest - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = good;
        // One to four bytes are overwritten, in turn. A new value may equal the old one or only
        // alter a text or a colour, so a successful load is a valid answer too.
        const int flips = 1 + round % 4;
        for (int f = 0; f < flips; ++f) {
            bytes[at(random)] = static_cast<char>(byte(random));
        }
        refused += loadsOrRefuses(resealed(bytes)) ? 0 : 1;
    }
    // If nothing at all were refused, the damage would not be reaching the parser's checks.
    EXPECT_GT(refused, 0);
}

TEST(PreparedIO, FileErrorsNameTheFile) {
    cztest::ScratchDir dir;
    const QString missing = dir.file(QStringLiteral("no-existe.czrp"));
    try {
        PreparedIO::load(missing);
        FAIL() << "a missing file loaded";
    } catch (const rtl::EInOutError& e) {
        // A file that cannot be opened has its own message, different from the one for invalid
        // contents, and names the full path.
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("No se puede abrir el archivo de reporte preparado")));
        EXPECT_TRUE(e.Message().contains(missing));
    }
    const QString inMissingFolder = dir.file(QStringLiteral("sub/r.czrp"));
    // Saving does not create the missing folder: it raises the error and leaves no file under that
    // name.
    EXPECT_THROW(PreparedIO::save(previewtest::sampleReport(), inMissingFolder), rtl::EInOutError);
    EXPECT_FALSE(QFile::exists(inMissingFolder));
}

} // namespace
