// The bare PDF writer of the report benchmark.
#include "bench/report/barepdf.h"

#include "platform/report/imageref.h"
#include "platform/report/pagerenderer.h"
#include "platform/report/pdfexport.h"
#include "platform/report/textlayout.h"

#include <cairo-pdf.h>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace bench {

namespace {

// Replays a prepared report onto a cairo PDF surface, page by page and item by item. writeBarePdf
// first sets the layout cache mode for its own scope, then creates the surface, draws each page's
// background and items through PageRenderer's painters, and closes the surface. Cairo keeps the
// first error of a context or surface, so the drawing calls go unchecked and check turns the two
// statuses gathered at the end into exceptions.
void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
}

// The background fills the sheet, as the page painter draws it.
void paintBackground(cairo_t* cr, cairo_surface_t* surface, double w, double h) {
    const int sw = cairo_image_surface_get_width(surface);
    const int sh = cairo_image_surface_get_height(surface);
    if (sw <= 0 || sh <= 0)
        return;
    // From here the drawing is in the picture's own pixels: a 100 pixel wide picture on an 800
    // unit wide page is scaled by 8. The save and restore keep that scale and the clip away from
    // the items drawn next.
    cairo_save(cr);
    cairo_scale(cr, w / sw, h / sh);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_clip(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Restores the layout cache however the drawing ends.
class LayoutCacheSwitch {
public:
    explicit LayoutCacheSwitch(bool enabled) {
        if (!enabled)
            rpt::TextLayout::setCacheEnabled(false);
        restore_ = !enabled;
    }
    // Switches the cache on rather than back to a remembered state, so a switch built with false
    // expects the cache to be on beforehand.
    ~LayoutCacheSwitch() {
        if (restore_)
            rpt::TextLayout::setCacheEnabled(true);
    }

private:
    bool restore_;
};

} // namespace

void writeBarePdf(const rpt::PreparedReport& report, const QString& path, const BareOptions& options) {
    // The surface is created with the size of page 0, so at least one page must exist.
    if (report.pageCount() == 0)
        throw std::runtime_error("the report has no pages");
    const LayoutCacheSwitch layouts(options.shareLayouts);
    const rpt::PreparedPage& first = report.page(0);
    cairo_surface_t* surface =
        cairo_pdf_surface_create(path.toLocal8Bit().constData(), first.width() * rpt::kPointsPerPixel,
                                 first.height() * rpt::kPointsPerPixel);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, options.author.toUtf8().constData());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, options.subject.toUtf8().constData());
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : report.pages()) {
        // Cairo accepts a new page size only before anything is drawn on the current page, so this
        // comes first in the loop.
        cairo_pdf_surface_set_size(surface, page->width() * rpt::kPointsPerPixel,
                                   page->height() * rpt::kPointsPerPixel);
        cairo_save(cr);
        cairo_scale(cr, rpt::kPointsPerPixel, rpt::kPointsPerPixel);
        if (page->background()) {
            if (cairo_surface_t* picture =
                    rpt::PdfExport::pdfImage(page->background(), options.quality)->surface())
                paintBackground(cr, picture, page->width(), page->height());
        }
        for (const rpt::PageItem& item : page->items()) {
            std::visit(
                [&](const auto& it) {
                    using T = std::decay_t<decltype(it)>;
                    if constexpr (std::is_same_v<T, rpt::TextItem>) {
                        rpt::PageRenderer::drawText(cr, it);
                    } else if constexpr (std::is_same_v<T, rpt::LineItem>) {
                        rpt::PageRenderer::drawLine(cr, it);
                    } else if constexpr (std::is_same_v<T, rpt::RectItem>) {
                        rpt::PageRenderer::drawRect(cr, it);
                    } else {
                        // Works on a copy, so the prepared report keeps its own picture. This
                        // branch takes whatever is not text, line or rectangle; another item type
                        // would need a branch of its own.
                        rpt::ImageItem picture = it;
                        if (picture.image)
                            picture.image = rpt::PdfExport::pdfImage(picture.image, options.quality);
                        rpt::PageRenderer::drawImage(cr, picture);
                    }
                },
                item);
        }
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    // Read before cairo_destroy, after which cr may no longer be used.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the file, so output errors can first show here. Both
    // objects are released before check may throw.
    cairo_surface_finish(surface);
    const cairo_status_t finished = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    check(drawn);
    check(finished);
}

} // namespace bench
