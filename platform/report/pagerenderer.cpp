// The page painter: background, then every item in order.
#include "platform/report/pagerenderer.h"

#include "platform/report/imageref.h"
#include "platform/report/textlayout.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace rpt {

namespace {

// Paints a prepared page onto a cairo context in report pixels, which render() scales to the units
// of the target. The background goes first and the items follow in page order, so later ones cover
// earlier ones. Each item type has its own draw method; lines and partial or double frames share
// strokeSegment, while the background and picture items share paintSurface. Colour and line caps
// are set by the draw methods before they call strokeSegment, and cairo_save/cairo_restore pairs
// keep such settings from leaking into the next item.
void setColor(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void strokeSegment(cairo_t* cr, double x1, double y1, double x2, double y2, double width, bool twin) {
    if (!twin) {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
    } else {
        // Two strokes of the width, one width apart: offsets of one width either side of the centre.
        const double length = std::hypot(x2 - x1, y2 - y1);
        // A segment without length has no direction to offset from, and dividing by zero would
        // feed cairo invalid coordinates.
        if (length <= 0) {
            return;
        }
        // (nx, ny) is the segment's normal, scaled to the width. From (0,10) to (100,10) with
        // width 2 it is (0,2): the strokes run at y = 12 and y = 8, covering 11 to 13 and 7 to 9,
        // with a gap of 2 between them.
        const double nx = -(y2 - y1) / length * width;
        const double ny = (x2 - x1) / length * width;
        cairo_move_to(cr, x1 + nx, y1 + ny);
        cairo_line_to(cr, x2 + nx, y2 + ny);
        cairo_move_to(cr, x1 - nx, y1 - ny);
        cairo_line_to(cr, x2 - nx, y2 - ny);
    }
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// Paints the surface into the rectangle (x, y, w, h) of user space, scaled to fill it.
void paintSurface(cairo_t* cr, cairo_surface_t* surface, double x, double y, double w, double h) {
    const int sw = cairo_image_surface_get_width(surface);
    const int sh = cairo_image_surface_get_height(surface);
    // An empty side would make the scale below zero or undefined, and cairo then puts the whole
    // context into an error state that stops all later drawing.
    if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) {
        return;
    }
    cairo_save(cr);
    // Translate comes before scale so that x and y count in page units, not picture pixels. A 200
    // x 100 picture for a 100 x 50 rectangle gets a scale of 0.5 both ways.
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / sw, h / sh);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Filter and extend belong to the source pattern, so they can be set only after the surface
    // has become the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Raster targets: padding keeps the edges of a scaled picture from fading into the sheet. Vector
    // targets keep the plain pattern, which PDF embeds as one image object.
    if (cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE) {
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    }
    // The rectangle is in picture pixels now. The clip is needed because a padded pattern has no
    // end: cairo_paint would smear the edge pixels over everything around the picture.
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_clip(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace

// scale is target units per report pixel: with kPointsPerPixel (0.75) a width of 96 becomes 72
// points. The background is stretched to the full page without regard to its aspect.
void PageRenderer::render(cairo_t* cr, const PreparedPage& page, double scale, bool background) {
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    if (background && page.background()) {
        if (cairo_surface_t* surface = page.background()->surface()) {
            paintSurface(cr, surface, 0, 0, page.width(), page.height());
        }
    }
    for (const PageItem& item : page.items()) {
        std::visit(
            [cr](const auto& it) {
                using T = std::decay_t<decltype(it)>;
                if constexpr (std::is_same_v<T, TextItem>) {
                    drawText(cr, it);
                } else if constexpr (std::is_same_v<T, LineItem>) {
                    drawLine(cr, it);
                } else if constexpr (std::is_same_v<T, RectItem>) {
                    drawRect(cr, it);
                } else {
                    // The last branch takes what is left of PageItem, now ImageItem alone. A new
                    // alternative in the variant needs its own branch before this one.
                    drawImage(cr, it);
                }
            },
            item);
    }
    cairo_restore(cr);
}

void PageRenderer::drawText(cairo_t* cr, const TextItem& item) {
    TextLayout::draw(cr, item);
}

void PageRenderer::drawLine(cairo_t* cr, const LineItem& item) {
    if (item.width <= 0) {
        return;
    }
    cairo_save(cr);
    setColor(cr, item.color);
    // Butt caps end the stroke exactly at the given points, so the line is no longer than its
    // coordinates say.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    strokeSegment(cr, item.x1, item.y1, item.x2, item.y2, item.width, item.style == LineStyle::Double);
    cairo_restore(cr);
}

void PageRenderer::drawRect(cairo_t* cr, const RectItem& item) {
    const Box& b = item.box;
    cairo_save(cr);
    // The fill goes first because the frame is centred on the box edge: with a width of 2 and an
    // edge at x = 10 it covers 9 to 11, and a later fill would hide its inner half.
    if (item.fill) {
        setColor(cr, *item.fill);
        cairo_rectangle(cr, b.x, b.y, b.w, b.h);
        cairo_fill(cr);
    }
    if (item.sides != SideNone && item.frameWidth > 0) {
        setColor(cr, item.frameColor);
        const double w = item.frameWidth;
        // A full single frame is one closed path, so the mitred corners are square and a
        // translucent colour is not laid down twice where sides meet.
        if (item.sides == SideAll && !item.doubleFrame) {
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_rectangle(cr, b.x, b.y, b.w, b.h);
            cairo_set_line_width(cr, w);
            cairo_stroke(cr);
        } else {
            // Square caps close the corners where two sides meet.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            const bool twin = item.doubleFrame;
            if (item.sides & SideTop) {
                strokeSegment(cr, b.x, b.y, b.x + b.w, b.y, w, twin);
            }
            if (item.sides & SideBottom) {
                strokeSegment(cr, b.x, b.y + b.h, b.x + b.w, b.y + b.h, w, twin);
            }
            if (item.sides & SideLeft) {
                strokeSegment(cr, b.x, b.y, b.x, b.y + b.h, w, twin);
            }
            if (item.sides & SideRight) {
                strokeSegment(cr, b.x + b.w, b.y, b.x + b.w, b.y + b.h, w, twin);
            }
        }
    }
    cairo_restore(cr);
}

void PageRenderer::drawImage(cairo_t* cr, const ImageItem& item) {
    if (!item.image) {
        return;
    }
    cairo_surface_t* surface = item.image->surface();
    if (!surface) {
        return; // a picture that cannot be decoded prints as an empty box
    }
    const Box& b = item.box;
    double w = cairo_image_surface_get_width(surface);
    double h = cairo_image_surface_get_height(surface);
    if (item.stretch && w > 0 && h > 0) {
        if (item.keepAspect) {
            // The smaller ratio makes both sides fit. A 200 x 100 picture in a 100 x 100 box gets
            // min(0.5, 1) = 0.5 and prints 100 x 50; when centred it moves down by 25.
            const double factor = std::min(b.w / w, b.h / h);
            w *= factor;
            h *= factor;
        } else {
            w = b.w;
            h = b.h;
        }
    }
    double x = b.x;
    double y = b.y;
    // Unstretched, a picture can be larger than its box and the offset turns negative: 300 wide in
    // a box of 100 starts 100 to the left, and the clip below leaves the middle third.
    if (item.center) {
        x += (b.w - w) / 2;
        y += (b.h - h) / 2;
    }
    cairo_save(cr);
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_clip(cr);
    paintSurface(cr, surface, x, y, w, h);
    cairo_restore(cr);
}

} // namespace rpt
