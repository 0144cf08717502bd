// PNG output of one prepared page at a chosen resolution, on a white sheet.
#pragma once

#include "platform/report/preparedpage.h"
#include "platform/rtl/export.h"

#include <QString>
#include <cairo.h>

namespace rpt {

class CZ_EXPORT PngWriter {
public:
    // The page as an RGB image of ceil(width * dpi / 96) x ceil(height * dpi / 96) pixels; the caller
    // destroys it. rtl::EInOutError when it cannot be made (a size beyond cairo's limits).
    static cairo_surface_t* renderImage(const PreparedPage& page, double dpi = 96.0, bool background = true);
    // Writes the page to path (native or Windows-style), complete or not at all; rtl::EInOutError names
    // the file on failure.
    static void write(const PreparedPage& page, const QString& path, double dpi = 96.0,
                      bool background = true);
};

} // namespace rpt
