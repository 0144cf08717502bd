// The PNG writer.
#include "platform/report/pngwriter.h"

#include "platform/report/atomicfile.h"
#include "platform/report/pagerenderer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <cmath>

namespace rpt {

// Renders a page onto a white cairo image at the asked resolution; write() then streams it as PNG
// into an AtomicFile, committed only if encoding succeeds. The returned surface belongs to the
// caller, who must destroy it.
cairo_surface_t* PngWriter::renderImage(const PreparedPage& page, double dpi, bool background) {
    const double scale = dpi / kPixelsPerInch;
    // Rounds up so a partial pixel at the edge is kept; the small subtraction stops a product such
    // as 800.0000001 from becoming 801.
    const double w = std::ceil(page.width() * scale - 1e-6);
    const double h = std::ceil(page.height() * scale - 1e-6);
    // Written as !(dpi > 0) so that NaN is refused too. The limits are tested on the doubles,
    // before the casts to int.
    if (!(dpi > 0) || w < 1 || h < 1 || w > 32767 || h > 32767) {
        throw rtl::EInOutError(QStringLiteral("No se puede generar una imagen de %1 x %2 píxeles (%3 ppp).")
                                   .arg(w)
                                   .arg(h)
                                   .arg(dpi));
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw rtl::EInOutError(
            QStringLiteral("No hay memoria para una imagen de %1 x %2 píxeles.").arg(w).arg(h));
    }
    cairo_t* cr = cairo_create(surface);
    // A new RGB24 surface starts black, so without this paint the bare parts of the page would be
    // black.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PageRenderer::render(cr, page, scale, background);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

void PngWriter::write(const PreparedPage& page, const QString& path, double dpi, bool background) {
    cairo_surface_t* surface = renderImage(page, dpi, background);
    try {
        AtomicFile file(rtl::NativePath(path), QStringLiteral("PNG"));
        const cairo_status_t status =
            cairo_surface_write_to_png_stream(surface, &AtomicFile::cairoWrite, &file);
        if (status != CAIRO_STATUS_SUCCESS) {
            file.fail(status);
        }
        file.commit();
    } catch (...) {
        // The surface is a plain pointer, so it is released here before the exception goes on.
        cairo_surface_destroy(surface);
        throw;
    }
    cairo_surface_destroy(surface);
}

} // namespace rpt
