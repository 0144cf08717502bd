// The PDF writer.
#include "platform/report/pdfwriter.h"

#include "platform/report/atomicfile.h"
#include "platform/report/fontsetup.h"
#include "platform/report/pagerenderer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <cairo-pdf.h>
#include <memory>

namespace rpt {

namespace {

// Draws a range of pages onto one cairo PDF surface whose bytes stream into an AtomicFile, which
// replaces the target only at commit(). Metadata, pages and outline must all be in before the
// surface is finished, and beforeCommit is asked after that. Cairo records errors in the surface
// or context instead of throwing, so their status is checked after creation, after each page and
// after finishing, and a bad one goes to file.fail().
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void setMetadata(cairo_surface_t* surface, cairo_pdf_metadata_t key, const QString& value) {
    if (!value.isEmpty()) {
        cairo_pdf_surface_set_metadata(surface, key, value.toUtf8().constData());
    }
}

} // namespace

bool PdfWriter::write(const PreparedReport& report, const QString& path, const PdfOptions& options) {
    return write(ReportPages(report), path, options);
}

bool PdfWriter::write(const PageSource& report, const QString& path, const PdfOptions& options) {
    const int first = options.firstPage;
    // With 12 pages and lastPage -1, last is 11. An empty report gives last -1, below first, so it
    // is refused by the check that follows.
    const int last = options.lastPage < 0 ? report.pageCount() - 1 : options.lastPage;
    if (first < 0 || last >= report.pageCount() || first > last) {
        throw rtl::EArgumentOutOfRangeException(
            QStringLiteral("No se escribió el archivo PDF \"%1\": el informe no tiene las páginas %2 a %3.")
                .arg(path)
                .arg(first + 1)
                .arg(last + 1));
    }
    ensureReportFonts();
    const QString nativePath = rtl::NativePath(path);
    // Declared before the surface so that it is destroyed after it: the surface streams into this
    // object and may still write while being torn down.
    AtomicFile file(nativePath, QStringLiteral("PDF"));

    const QSizeF firstPage = report.pageSize(first);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_pdf_surface_create_for_stream(
        &AtomicFile::cairoWrite, &file, firstPage.width() * kPointsPerPixel,
        firstPage.height() * kPointsPerPixel));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        file.fail(cairo_surface_status(surface.get()));
    }
    setMetadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR, options.author);
    setMetadata(surface.get(), CAIRO_PDF_METADATA_SUBJECT, options.subject);
    setMetadata(surface.get(), CAIRO_PDF_METADATA_TITLE, options.title);
    setMetadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, options.creator);

    {
        // The inner scope releases the context before the surface is finished.
        std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        for (int index = first; index <= last; ++index) {
            // Holds the page while it is drawn, as a source with a small cache may let go of it.
            const std::shared_ptr<const PreparedPage> held = report.page(index);
            const PreparedPage& page = *held;
            // Cairo wants the size set before anything is drawn on the page; this lets pages
            // differ in size.
            cairo_pdf_surface_set_size(surface.get(), page.width() * kPointsPerPixel,
                                       page.height() * kPointsPerPixel);
            PageRenderer::render(cr.get(), page, kPointsPerPixel, options.background);
            cairo_show_page(cr.get());
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
                file.fail(cairo_status(cr.get()));
            }
        }
    }
    if (options.outline) {
        for (const OutlineEntry& entry : report.outline()) {
            // A bookmark outside the range would point to a page the file does not have. Those
            // kept are renumbered: with first 4, page index 6 becomes page=3.
            if (entry.pageIndex < first || entry.pageIndex > last) {
                continue;
            }
            // Destinations are in PDF points from the top of the page.
            const QString link = QStringLiteral("page=%1 pos=[0 %2]")
                                     .arg(entry.pageIndex - first + 1)
                                     .arg(entry.y * kPointsPerPixel, 0, 'f', 2);
            cairo_pdf_surface_add_outline(surface.get(), CAIRO_PDF_OUTLINE_ROOT,
                                          entry.title.toUtf8().constData(), link.toUtf8().constData(),
                                          static_cast<cairo_pdf_outline_flags_t>(0));
        }
    }
    // Writes out what cairo still holds, including the end of the PDF, so only the status read
    // after this covers the whole file.
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        file.fail(cairo_surface_status(surface.get()));
    }
    surface.reset();
    if (options.beforeCommit && !options.beforeCommit()) {
        return false; // the temporary goes with the file object
    }
    file.commit();
    return true;
}

} // namespace rpt
