// The export filters: PDF files read back with poppler's tools, PNG pages checked by pixels, and the
// reuse of converted pictures and shaped texts across the files of a batch.
#include "platform/report/imageref.h"
#include "platform/report/pdfexport.h"
#include "platform/report/pdfwriter.h"
#include "platform/report/pngexport.h"
#include "platform/report/report.h"
#include "platform/report/scriptcontext.h"
#include "platform/report/textlayout.h"
#include "platform/rtl/files.h"
#include "platform/rtl/formatsettings.h"
#include "tests/platform/report/engine_fixtures.h"
#include "tests/platform/report/rpt_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using namespace rpt;
using rtl::Variant;

// Exports a prepared payroll report to PDF and PNG and judges the files from outside, by the
// output of command-line tools and by pixel colours. The fixture loads the template, binds the
// data and supplies the values and scripts the template asks for; each test then prepares the
// report and hands the result to an exporter. A prepared report can be exported repeatedly with
// other settings. Converted pictures and shaped texts outlive a single export, which two of the
// tests check by writing several files.
QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// A light 720 x 960 picture stored as a 32-bit uncompressed bitmap, like a template's background.
QByteArray backgroundBmp() {
    // The colours vary a little from pixel to pixel without leaving the byte range: red runs from
    // 245 to 251 and blue from 240 to 248.
    QImage image(720, 960, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = qRgba(245 + (x % 7), 248, 240 + (y % 9), 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "BMP"));
    return bytes;
}

// Gives each test a loaded report that is bound to its data but not yet prepared, so a test can
// still change the template, as the background test does.
class ExportTest : public ::testing::Test {
protected:
    ExportTest() : settings_(rtl::FormatSettings::english()), dir_(enginetest::tempDir()) {
        report.LoadFromResource(QStringLiteral(":/engine-test/payroll.xml"));
        data.bind(report);
        // Answers only for "Nota" and leaves other names untouched. The text depends on the
        // employee row current at the time of the question, and its bold tags let a test tell
        // formatted output from literal output.
        report.OnGetValue = [this](const QString& name, Variant& value) {
            if (name == QLatin1String("Nota")) {
                value = Variant(QStringLiteral("<b>Nota</b> del empleado %1.")
                                    .arg(data.emp->FieldByName(QStringLiteral("COD"))->AsInteger()));
            }
        };
        // This script and the next share the global gTotal: one sets it to zero, the other adds
        // the VALOR of the current Det row. A total is right only if the reset runs before the
        // rows it covers.
        report.RegisterScript(QStringLiteral("IniciarTotales"),
                              [](ScriptContext& c) { c.SetGlobal(QStringLiteral("gTotal"), Variant(0.0)); });
        report.RegisterScript(QStringLiteral("SumarDetalle"), [](ScriptContext& c) {
            c.SetGlobal(QStringLiteral("gTotal"),
                        Variant(c.Global(QStringLiteral("gTotal")).toDouble() +
                                c.Field(QStringLiteral("Det"), QStringLiteral("VALOR")).toDouble()));
        });
        report.RegisterScript(QStringLiteral("AltoDetalle"), [](ScriptContext& c) {
            // The longer of the two lists decides the height, so neither is cut off.
            const int rows = std::max(c.DataSet(QStringLiteral("Det"))->RecordCount(),
                                      c.DataSet(QStringLiteral("Vac"))->RecordCount());
            // Three rows give 15 + 45 + 5 = 65, the same 65 that the PNG test adds to reach the
            // total below the details.
            c.sender().Height = 15.0 + 15.0 * rows + 5.0;
        });
    }
    QString path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

    rtl::ScopedFormatSettings settings_;
    QString dir_;
    // Declared before report and so destroyed after it, which keeps the datasets alive as long as
    // the report bound to them.
    enginetest::Payroll data;
    Report report;
};

TEST_F(ExportTest, PdfHoldsTheTextsMetadataAndEmbeddedFonts) {
    const PreparedReport prepared = report.PrepareReport();
    PdfExport pdf;
    pdf.FileName = path(QStringLiteral("nomina.pdf"));
    pdf.Author = QStringLiteral("Nómina S. A.");
    pdf.Subject = QStringLiteral("Exportación de prueba");
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    ASSERT_TRUE(pdf.Export(prepared));

    const QString info = rpttest::run(QStringLiteral("pdfinfo"), {pdf.FileName});
    // The line break in the pattern ends the number, so 3 pages match but 30 or 31 would not.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Nómina S. A."))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Exportación de prueba")));

    // Each employee fills one page and the codes count from 1, so the page number is also the
    // expected code: page 2 must show "Código: 2", "Página 2 de 3" and the note of employee 2.
    for (int page = 1; page <= 3; ++page) {
        const QString text = rpttest::run(QStringLiteral("pdftotext"),
                                          {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                           QString::number(page), QStringLiteral("-layout"), pdf.FileName,
                                           QStringLiteral("-")});
        EXPECT_TRUE(text.contains(QStringLiteral("Código: %1").arg(page))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Página %1 de 3").arg(page)));
        EXPECT_TRUE(text.contains(QStringLiteral("Nota del empleado %1.").arg(page)));
        EXPECT_FALSE(text.contains(QStringLiteral("<b>")));
    }
    const QStringList fonts =
        rpttest::run(QStringLiteral("pdffonts"), {pdf.FileName}).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(fonts.size(), 3);
    // The first two lines that pdffonts prints are the column titles and a rule of dashes.
    for (const QString& row : fonts.mid(2)) {
        const QStringList cols = row.simplified().split(' ');
        // name type encoding emb sub uni object ID
        ASSERT_GE(cols.size(), 7);
        // Counted from the end because a font type can itself contain spaces. The object ID takes
        // two columns, so the last five are emb, sub, uni and the two numbers.
        EXPECT_EQ(cols[cols.size() - 5], QStringLiteral("yes")) << row.toStdString();
        EXPECT_EQ(cols[cols.size() - 4], QStringLiteral("yes")) << "subset: " << row.toStdString();
    }

    // Without formatting tags they print as written.
    pdf.AllowHTMLTags = false;
    pdf.FileName = path(QStringLiteral("sin-etiquetas.pdf"));
    ASSERT_TRUE(pdf.Export(prepared));
    EXPECT_TRUE(rpttest::run(QStringLiteral("pdftotext"), {pdf.FileName, QStringLiteral("-")})
                    .contains(QStringLiteral("<b>Nota</b> del empleado 1.")));
}

TEST_F(ExportTest, BitmapBackgroundBecomesOneJpegThatPassesThroughEveryFile) {
    // Has to be set before PrepareReport, because the export reads the background from the
    // prepared pages.
    report.FindPage(QStringLiteral("Page1"))->Background = ImageRef::fromBytes(backgroundBmp());
    const PreparedReport prepared = report.PrepareReport();
    // Preparing keeps the bitmap as it is; the change to JPEG belongs to the PDF export.
    ASSERT_EQ(prepared.page(0).background()->format(), ImageFormat::Bmp);

    PdfExport pdf;
    pdf.Quality = 95;
    QList<QByteArray> embedded;
    for (const QString& name : {QStringLiteral("fondo-1.pdf"), QStringLiteral("fondo-2.pdf")}) {
        pdf.FileName = path(name);
        ASSERT_TRUE(pdf.Export(prepared));
        const auto images = rpttest::listImages(pdf.FileName);
        ASSERT_EQ(images.size(), 3); // one per page, the same object
        for (const auto& image : images) {
            EXPECT_EQ(image.encoding, QStringLiteral("jpeg"));
            EXPECT_EQ(image.width, 720);
            EXPECT_EQ(image.height, 960);
            EXPECT_EQ(image.object, images[0].object);
        }
        const QString stem = path(name + QStringLiteral("-img"));
        // With -j pdfimages writes a JPEG stream out as it is stored, so the bytes can be compared
        // with those of the conversion. Only page 1 is extracted, and its first image gets the
        // suffix -000.
        rpttest::run(QStringLiteral("pdfimages"),
                     {QStringLiteral("-j"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                      QStringLiteral("1"), pdf.FileName, stem});
        embedded << readAll(stem + QStringLiteral("-000.jpg"));
    }
    // Both files carry the bytes of the one conversion, unchanged.
    const auto jpeg = PdfExport::pdfImage(prepared.page(0).background(), 95);
    // Compares the pointers, not the pixels: a second request for the same picture and quality
    // must return the object already made.
    EXPECT_EQ(jpeg, PdfExport::pdfImage(prepared.page(0).background(), 95));
    EXPECT_EQ(jpeg->format(), ImageFormat::Jpeg);
    EXPECT_EQ(embedded[0], jpeg->bytes());
    EXPECT_EQ(embedded[1], jpeg->bytes());
    // Quality is part of what identifies a conversion, so 50 must not be answered with the picture
    // made for 95.
    EXPECT_NE(PdfExport::pdfImage(prepared.page(0).background(), 50), jpeg);

    // PNG pictures keep their own encoding; without Background no picture is written.
    const auto png = ImageRef::fromBytes(rpttest::pngBytes(8, 8, Color::rgb(1, 2, 3)));
    EXPECT_EQ(PdfExport::pdfImage(png, 95), png);
    pdf.Background = false;
    pdf.FileName = path(QStringLiteral("sin-fondo.pdf"));
    ASSERT_TRUE(pdf.Export(prepared));
    EXPECT_TRUE(rpttest::listImages(pdf.FileName).isEmpty());
}

TEST_F(ExportTest, OverwriteDialogAndProgressSwitches) {
    const PreparedReport prepared = report.PrepareReport();
    PdfExport pdf;
    pdf.FileName = path(QStringLiteral("existente.pdf"));
    // Gives the file a known content, so that a declined export can be shown to have left it
    // alone.
    rtl::WriteFileAtomic(pdf.FileName, QByteArray("anterior"));

    int asked = 0;
    bool answer = false;
    // The handler reads answer by reference, so changing the variable between exports changes what
    // the user is taken to reply.
    pdf.OnConfirmOverwrite = [&](const QString& file) {
        ++asked;
        EXPECT_EQ(file, pdf.FileName);
        return answer;
    };
    pdf.OverwritePrompt = true;
    EXPECT_FALSE(pdf.Export(prepared));
    EXPECT_EQ(readAll(pdf.FileName), QByteArray("anterior"));
    answer = true;
    EXPECT_TRUE(pdf.Export(prepared));
    EXPECT_TRUE(readAll(pdf.FileName).startsWith("%PDF"));
    EXPECT_EQ(asked, 2);
    // Without the prompt an existing file is replaced without asking.
    pdf.OverwritePrompt = false;
    EXPECT_TRUE(pdf.Export(prepared));
    EXPECT_EQ(asked, 2);

    int dialogs = 0;
    std::vector<std::pair<int, int>> progress;
    // Declines the first dialog and accepts the next: the counter is 1 at the first call, and 1 >
    // 1 is false.
    pdf.OnShowDialog = [&](PdfExport&) { return ++dialogs > 1; };
    pdf.OnProgress = [&](int done, int total) { progress.emplace_back(done, total); };
    pdf.FileName = path(QStringLiteral("dialogo.pdf"));
    EXPECT_FALSE(pdf.Export(prepared)); // the dialog said no
    EXPECT_FALSE(QFile::exists(pdf.FileName));
    EXPECT_TRUE(pdf.Export(prepared));
    // Both pairs come from the accepted export. The declined one reports nothing, and the three
    // pages are announced only at the start and at the end.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {3, 3}}));
    // A batch switches both off: no dialog, no progress.
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    EXPECT_TRUE(pdf.Export(prepared));
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(progress.size(), 2u);

    // The folder does not exist, so writing fails, and the error has to name the file concerned.
    pdf.FileName = path(QStringLiteral("no-existe/x.pdf"));
    const QString message = enginetest::errorOf([&] { pdf.Export(prepared); });
    EXPECT_TRUE(message.contains(QStringLiteral("x.pdf"))) << message.toStdString();
}

TEST_F(ExportTest, PngPagesAtAChosenResolution) {
    const PreparedReport prepared = report.PrepareReport();
    PngExport png;
    png.FileName = path(QStringLiteral("pagina.png"));
    // Twice the 96 dots per inch of the report's own coordinates, so a page 816 units wide becomes
    // 1632 pixels.
    png.Resolution = 192;
    const QStringList files = png.Export(prepared);
    // With several pages the number goes before the extension and counts from 1.
    ASSERT_EQ(files, QStringList({path("pagina_1.png"), path("pagina_2.png"), path("pagina_3.png")}));
    rpttest::Png first(files[0]);
    EXPECT_EQ(first.width(), 1632);
    EXPECT_EQ(first.height(), 2112);
    const double margin = 10 * kPixelsPerMm;
    // The detail band starts at margin + 90 and its rows 15 units further down, each 15 high.
    // Adding 7 to a row therefore samples near its middle, away from the edges.
    const double row1 = margin + 30 + 60 + 15; // first detail row of employee 1
    // Takes report coordinates and doubles them to reach the pixel at this resolution.
    auto at = [&](double x, double y) { return first.pixel(int(x * 2), int(y * 2)); };
    // Odd detail rows are highlighted light grey, even ones are not; the total has its fill.
    EXPECT_EQ(at(margin + 205, row1 + 7), Color::rgb(233, 233, 233));
    EXPECT_EQ(at(margin + 205, row1 + 15 + 7), kWhite);
    EXPECT_EQ(at(margin + 205, row1 + 30 + 7), Color::rgb(233, 233, 233));
    const double total = margin + 30 + 60 + 65;
    EXPECT_EQ(at(margin + 350, total + 9), Color::rgb(216, 232, 162));
    EXPECT_GT(first.darkPixels(int(margin * 2), int((margin + 30) * 2), 200, 30), 50) << "the code prints";

    PngExport single;
    single.FileName = path(QStringLiteral("una.png"));
    ReportBuilder one;
    // A report of a single page keeps the file name as given, without a number, and at the default
    // resolution its width is 816, half of the width above.
    one.addPage(prepared.pages()[1]);
    EXPECT_EQ(single.Export(one.build()), QStringList{path("una.png")});
    EXPECT_EQ(rpttest::Png(path("una.png")).width(), 816);
}

TEST_F(ExportTest, TextsThatRepeatAreShapedOnceAcrossFiles) {
    PdfExport pdf;
    pdf.FileName = path(QStringLiteral("cache-1.pdf"));
    pdf.Export(report.PrepareReport());
    // The statistics belong to the process and include what earlier tests shaped, so only the
    // change between two readings is checked.
    const TextLayout::CacheStats before = TextLayout::cacheStats();
    pdf.FileName = path(QStringLiteral("cache-2.pdf"));
    // Prepares the report anew, so the texts are found again by their content and not because the
    // same prepared pages are reused.
    pdf.Export(report.PrepareReport());
    const TextLayout::CacheStats after = TextLayout::cacheStats();
    // Not one text of the second file may need shaping, and the check of the hits below shows that
    // the cache was really consulted.
    EXPECT_EQ(after.misses, before.misses);
    EXPECT_GT(after.hits - before.hits, 40u);
}

} // namespace
