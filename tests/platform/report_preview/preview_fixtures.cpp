// Fixtures of the preview tests.
#include "tests/platform/report_preview/preview_fixtures.h"

#include "platform/report/imageref.h"
#include "platform/report/pngwriter.h"

#include <QBuffer>
#include <QPrinter>
#include <QProcess>
#include <gtest/gtest.h>

namespace previewtest {

namespace {

// The PNG is encoded in memory, so no picture file is needed. The stripe covers width / 4 columns:
// 30 of the logo's 120, 18 of the background's 72.
QByteArray png(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    // A darker stripe so a picture is not one flat colour.
    for (int x = 0; x < width / 4; ++x) {
        for (int y = 0; y < height; ++y) {
            // darker(150) divides the brightness by 1.5. The background's stripe comes to about
            // (167, 165, 157), a sum near 489, which darkPixels() still takes as light.
            image.setPixelColor(x, y, color.darker(150));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

rpt::TextItem text(double x, double y, double w, double h, const QString& s, bool bold = false) {
    rpt::TextItem item;
    item.box = rpt::Box{x, y, w, h};
    item.text = s;
    item.font.bold = bold;
    item.font.size = bold ? 20 : 14;
    return item;
}

} // namespace

// The page index counts from 0 here and in the outline, while the printed sheet number is i + 1:
// index 2 reads "Empleado 1002 hoja 3".
rpt::PreparedReport sampleReport() {
    const auto logo = rpt::ImageRef::fromBytes(png(120, 60, QColor(40, 90, 160)));
    const auto background = rpt::ImageRef::fromBytes(png(72, 96, QColor(250, 248, 235)));
    rpt::ReportBuilder report;
    const int codes[] = {1001, 1001, 1002, 1003, 1003};
    for (int i = 0; i < 5; ++i) {
        rpt::PageSetup setup = rpt::PageSetup::letter();
        setup.background = background;
        rpt::PageBuilder page(setup);
        page.add(rpt::ImageItem{rpt::Box{60, 50, 120, 60}, logo, false, true, true});
        // The fill adds up to 711, far above the limit of darkPixels(), so over the title's
        // rectangle the letters are what counts as dark.
        page.add(rpt::RectItem{rpt::Box{50, 130, 716, 50}, rpt::SideAll, 1.0, rpt::kBlack, false,
                               rpt::Color::rgb(230, 236, 245)});
        page.add(text(kTitleX, kTitleY, kTitleW, kTitleH,
                      QStringLiteral("Empleado %1 hoja %2").arg(codes[i]).arg(i + 1), true));
        page.add(rpt::LineItem{50, 200, 766, 200, 2.0, rpt::kBlack, rpt::LineStyle::Double});
        if (i == 2) {
            page.add(text(60, 700, 400, 24, QStringLiteral("Cesantías consolidadas")));
        }
        if (i == 3) {
            rpt::TextItem net = text(60, 400, 400, 24, QStringLiteral("<b>Neto</b> estimado"));
            // Makes <b> markup instead of text; the tests search for "Neto estimado" without tags.
            net.formatTags = true;
            page.add(net);
        }
        report.addPage(page.build());
    }
    // Each entry names the first page of its employee and a distance down it; the 300 of the last
    // one lets a test tell a jump into a page from a jump to its top.
    report.addOutline(QStringLiteral("1001 Ana Pérez"), 0, 0);
    report.addOutline(QStringLiteral("1002 Luis Gómez"), 2, 0);
    report.addOutline(QStringLiteral("1003 Marta Ríos"), 3, 300);
    return report.build();
}

QImage renderPage(const rpt::PreparedPage& page) {
    cairo_surface_t* surface = rpt::PngWriter::renderImage(page);
    // This QImage only borrows cairo's pixels, and takes the stride because cairo may pad its
    // rows.
    const QImage view(cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
                      cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface),
                      QImage::Format_RGB32);
    // The deep copy has to come before the surface is destroyed, or the returned image would point
    // to freed memory.
    QImage copy = view.copy();
    cairo_surface_destroy(surface);
    return copy;
}

int darkPixels(const QImage& image, const QRect& rect) {
    int count = 0;
    // Clipping keeps pixelColor() inside the image; a rectangle wholly outside gives 0.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // 384 is 3 * 128: grey 127 sums to 381 and counts, grey 128 does not.
            if (c.red() + c.green() + c.blue() < 384) {
                ++count;
            }
        }
    }
    return count;
}

// The lambdas hold this object's address and read its fields when called. A test can therefore
// change an answer after installing the dialogs, but the object must outlive them and stay in
// place.
rpt::PreviewDialogs ScriptedDialogs::dialogs() {
    rpt::PreviewDialogs d;
    d.openFileName = [this](QWidget*, const QString& caption, const QString&) {
        captions << caption;
        return fileName;
    };
    d.saveFileName = d.openFileName;
    d.message = [this](QWidget*, rpt::PreviewDialogs::MessageKind kind, const QString& text) {
        messages << text;
        kinds << kind;
    };
    d.choosePrinter = [this](QWidget*, QPrinter& printer, int) {
        // The set-up runs even when accept is false, so a cancelled dialog may still have changed
        // the printer.
        if (setUpPrinter) {
            setUpPrinter(printer);
        }
        return accept;
    };
    d.pageSetup = [this](QWidget*, QPrinter& printer) {
        if (setUpPrinter) {
            setUpPrinter(printer);
        }
        return accept;
    };
    d.pdfOptions = [this](QWidget*, rpt::PdfOptions& options, int, int) {
        if (setUpPdf) {
            setUpPdf(options);
        }
        return accept;
    };
    return d;
}

QString run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    // EXPECT lets the function go on after a failure, so callers may get partial or empty output.
    // A program that cannot start fails here too.
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace previewtest

// fontconfig keeps a little of its initialisation until FcFini, which a library cannot call while
// other users of fontconfig may remain.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name and drops leaks whose allocation stack matches
    // the pattern.
    return "leak:libfontconfig.so\n";
}
