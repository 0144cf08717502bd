// The digest of a written PDF or PNG file, taken from the bytes as they went to the file: equal to
// the file's own SHA-256, given once, and never left behind by a failed write.
#include "platform/report/pdfwriter.h"
#include "platform/report/pngwriter.h"
#include "platform/report/preparedreport.h"
#include "platform/report/writtendigest.h"
#include "platform/rtl/exceptions.h"
#include "tests/platform/report/rpt_fixtures.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace rpt;

PreparedReport pages(int count, const QString& label) {
    ReportBuilder report;
    for (int p = 0; p < count; ++p) {
        PageBuilder page(PageSetup::letter());
        TextItem t;
        t.box = Box{40, 40, 500, 20};
        t.text = QStringLiteral("%1 — página %2").arg(label).arg(p + 1);
        page.add(t);
        page.add(RectItem{Box{40, 80, 300, 200}, SideAll, 1.0, Color::rgb(0, 0, 0), false,
                          Color::rgb(200, 220, 160)});
        report.addPage(page.build());
    }
    return report.build();
}

// sha256sum's answer for the file, and its size.
WrittenDigest onDisk(const QString& path) {
    const QString out = rpttest::run(QStringLiteral("sha256sum"), {path});
    return {out.section(QLatin1Char(' '), 0, 0), QFile(path).size()};
}

TEST(WrittenDigest, EqualsTheFilesOwnHashAndIsGivenOnce) {
    cztest::ScratchDir dir;
    const QString pdf = dir.file("uno.pdf"), png = dir.file("uno.png");
    // Large enough for several buffer flushes, small enough for one.
    for (const int count : {1, 40}) {
        SCOPED_TRACE(count);
        PdfWriter::write(pages(count, QStringLiteral("Primero")), pdf);
        const auto first = TakeWrittenDigest(pdf);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->sha256, onDisk(pdf).sha256);
        EXPECT_EQ(first->size, onDisk(pdf).size);
        EXPECT_FALSE(TakeWrittenDigest(pdf));
    }
    // Written again under the same name: the new file's digest.
    PdfWriter::write(pages(2, QStringLiteral("Segundo")), pdf);
    PdfWriter::write(pages(3, QStringLiteral("Tercero")), pdf);
    const auto last = TakeWrittenDigest(pdf);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sha256, onDisk(pdf).sha256);

    PngWriter::write(pages(1, QStringLiteral("Imagen")).page(0), png);
    const auto image = TakeWrittenDigest(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->sha256, onDisk(png).sha256);
    EXPECT_EQ(image->size, onDisk(png).size);
    // The same file named another way.
    PdfWriter::write(pages(1, QStringLiteral("Ruta")), pdf);
    EXPECT_TRUE(TakeWrittenDigest(dir.file("./uno.pdf")));
}

TEST(WrittenDigest, AFailedWriteRecordsNothing) {
    cztest::ScratchDir dir;
    const QString missing = dir.file("no-existe/archivo.pdf");
    EXPECT_THROW(PdfWriter::write(pages(1, QStringLiteral("X")), missing), rtl::EInOutError);
    EXPECT_FALSE(TakeWrittenDigest(missing));
    EXPECT_FALSE(TakeWrittenDigest(dir.file("nunca.pdf")));
}

} // namespace
