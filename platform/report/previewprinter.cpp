// Printing: each page is rendered in horizontal strips at the printer's resolution, so a sheet at
// 1200 dpi never needs one huge image.
#include "platform/report/previewprinter.h"

#include "platform/report/pagerenderer.h"
#include "platform/rtl/exceptions.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace rpt {

namespace {

// Prints the chosen pages of a source on a QPrinter. print() turns the printer's range into page
// indexes, sets the first layout before the painter begins, and for each later sheet sets the
// layout, if pages are followed, before newPage(). printPage() renders a page through cairo into
// one reused strip image and draws each strip at its offset. A bad range, a failed start and lack
// of memory for the strip are thrown as rtl::EInOutError.
constexpr qsizetype kStripBytes = qsizetype(8) << 20;

bool allWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The top byte of an RGB32 pixel carries no colour, so the comparison masks it out.
            if ((line[x] & 0xFFFFFFu) != 0xFFFFFFu) {
                return false;
            }
        }
    }
    return true;
}

void printPage(QPainter& painter, const PreparedPage& page, double scale) {
    const int width = static_cast<int>(std::ceil(page.width() * scale - 1e-6));
    const int height = static_cast<int>(std::ceil(page.height() * scale - 1e-6));
    if (width < 1 || height < 1) {
        return;
    }
    // At 4 bytes a pixel, a sheet 10200 pixels wide takes 40800 bytes a row, so a strip holds 205
    // rows. The clamp gives at least one row and no more than the page has.
    const int rows = static_cast<int>(std::clamp<qsizetype>(kStripBytes / (qsizetype(width) * 4), 1, height));
    QImage strip(width, rows, QImage::Format_RGB32);
    if (strip.isNull()) {
        throw rtl::EInOutError(QStringLiteral("No hay memoria para imprimir la página."));
    }
    for (int top = 0; top < height; top += rows) {
        // The strip is reused, so what the previous one drew must be wiped first.
        strip.fill(Qt::white);
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(strip.bits(), CAIRO_FORMAT_RGB24, strip.width(),
                                                strip.height(), static_cast<int>(strip.bytesPerLine()));
        cairo_t* cr = cairo_create(surface);
        // Moves the page up so that row top falls on the strip's first row; the whole page is
        // rendered each time and the surface cuts off the rest.
        cairo_translate(cr, 0, -top);
        PageRenderer::render(cr, page, scale);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        // Blank strips are left out: the paper is white already and the print job stays small.
        if (!allWhite(strip)) {
            // The last strip may be partly used: height 1000 with 300 rows ends with 100 rows at
            // 900.
            painter.drawImage(QPoint(0, top), strip, QRect(0, 0, width, std::min(rows, height - top)));
        }
    }
}

} // namespace

QPageLayout PreviewPrinter::pageLayout(const PreparedPage& page) {
    const bool landscape = page.width() > page.height();
    // The paper size is given upright and the turn goes into the orientation: a page of 1100 x 850
    // becomes 850 x 1100, landscape.
    const double shortSide = std::min(page.width(), page.height()) * kPointsPerPixel;
    const double longSide = std::max(page.width(), page.height()) * kPointsPerPixel;
    const QPageSize size(QSizeF(shortSide, longSide), QPageSize::Point, QString(), QPageSize::FuzzyMatch);
    const Margins& m = page.margins();
    QMarginsF margins(m.left, m.top, m.right, m.bottom);
    margins *= kPointsPerPixel;
    QPageLayout layout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(),
                       QPageLayout::Point);
    layout.setMode(QPageLayout::FullPageMode);
    // Margins the paper cannot take are left at zero rather than refused.
    if (!layout.setMargins(margins)) {
        layout.setMargins(QMarginsF());
    }
    return layout;
}

void PreviewPrinter::print(const PreparedReport& report, QPrinter& printer, int currentPage,
                           bool followPages) {
    print(ReportPages(report), printer, currentPage, followPages);
}

void PreviewPrinter::print(const PageSource& report, QPrinter& printer, int currentPage, bool followPages) {
    int first = 0;
    int last = report.pageCount() - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        // The printer counts from 1, the source from 0: pages 2 to 4 of a 3-page report give
        // indexes 1 to 2. Without an end, just the start page prints.
        first = printer.fromPage() - 1;
        last = std::min(last, (printer.toPage() > 0 ? printer.toPage() : printer.fromPage()) - 1);
    } else if (printer.printRange() == QPrinter::CurrentPage) {
        first = last = std::clamp(currentPage, 0, last);
    }
    // Also catches an empty source, where last is -1.
    if (first > last) {
        throw rtl::EInOutError(QStringLiteral("No hay páginas que imprimir en el rango elegido."));
    }
    printer.setFullPage(true);
    // Must come before begin(), which starts the first sheet.
    if (followPages) {
        printer.setPageLayout(pageLayout(*report.page(first)));
    }
    // A printer that makes the copies itself gets the pages once; otherwise the whole range
    // repeats, as 1 2 3 1 2 3.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    QPainter painter;
    if (!painter.begin(&printer)) {
        throw rtl::EInOutError(
            QStringLiteral("No se pudo iniciar la impresión en \"%1\".").arg(printer.printerName()));
    }
    const double scale = printer.resolution() / kPixelsPerInch;
    bool firstSheet = true;
    for (int copy = 0; copy < copies; ++copy) {
        for (int i = first; i <= last; ++i) {
            const std::shared_ptr<const PreparedPage> page = report.page(i);
            if (!firstSheet) {
                if (followPages) {
                    // A layout takes effect with the next page, so it is set before newPage().
                    printer.setPageLayout(pageLayout(*page));
                }
                printer.newPage();
            }
            firstSheet = false;
            printPage(painter, *page, scale);
        }
    }
    painter.end();
}

} // namespace rpt
