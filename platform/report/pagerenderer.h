// Drawing a prepared page onto any cairo context: the one painter behind PDF, PNG and the preview.
#pragma once

#include "platform/report/preparedpage.h"
#include "platform/rtl/export.h"

#include <cairo.h>

namespace rpt {

class CZ_EXPORT PageRenderer {
public:
    // Draws the page with its top-left corner at the context's current origin, one report pixel being
    // scale device units (1 for a 96 dpi image, 0.75 for PDF points). The context's state is kept.
    static void render(cairo_t* cr, const PreparedPage& page, double scale = 1.0, bool background = true);

    static void drawText(cairo_t* cr, const TextItem& item);
    static void drawLine(cairo_t* cr, const LineItem& item);
    static void drawRect(cairo_t* cr, const RectItem& item);
    static void drawImage(cairo_t* cr, const ImageItem& item);
};

} // namespace rpt
