// The bare drawer: pages straight onto cairo PDF surfaces, texts through pango.
#include "bench/bare/barepage.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <cmath>
#include <pango/pangocairo.h>
#include <stdexcept>

namespace bare {

namespace {

// Draws pages into PDF files, one file per call of write(). The Drawer turns the document's images
// into cairo surfaces once, when it is built, and pages refer to them by index. write() opens the
// PDF and scales the context, so that draw() and its helpers work in page pixels, 96 to the inch,
// while cairo counts 72 points: 96 pixels become 72 points. draw() paints the background and then
// the items in order, later ones over earlier ones. The helpers that change the clip or the scale
// save and restore the context, so nothing leaks into the next item.
constexpr double kPointsPerPixel = 72.0 / 96.0;

void setColor(cairo_t* cr, const Rgba& c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// A twin line is two parallel strokes, each moved by `width` to one side along the normal, which
// leaves a gap of the same width. From (0,10) to (100,10) with width 2, the normal offset is
// (0,2): the strokes run at y 12 and y 8, cover 11 to 13 and 7 to 9, and leave 9 to 11 open.
void stroke(cairo_t* cr, double x1, double y1, double x2, double y2, double width, bool twin) {
    if (twin) {
        const double length = std::hypot(x2 - x1, y2 - y1);
        // Without a length there is no direction, and the normal would divide by zero.
        if (length <= 0)
            return;
        const double nx = -(y2 - y1) / length * width;
        const double ny = (x2 - x1) / length * width;
        cairo_move_to(cr, x1 + nx, y1 + ny);
        cairo_line_to(cr, x2 + nx, y2 + ny);
        cairo_move_to(cr, x1 - nx, y1 - ny);
        cairo_line_to(cr, x2 - nx, y2 - ny);
    } else {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
    }
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void paint(cairo_t* cr, cairo_surface_t* surface, double x, double y, double w, double h) {
    const int sw = cairo_image_surface_get_width(surface);
    const int sh = cairo_image_surface_get_height(surface);
    // A zero scale would put the context into an error state that persists, and the rest of the
    // page would be lost.
    if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0)
        return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // Comes before the source is set, because cairo fixes a pattern to the transformation in force
    // at that moment. A picture of 200 by 100 for a box of 50 by 50 gets the factors 0.25 and 0.5.
    cairo_scale(cr, w / sw, h / sh);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_clip(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

void attach(cairo_surface_t* surface, const char* type, const std::string& bytes) {
    // cairo keeps the pointer without copying the bytes, so they need a copy that lives as long as
    // the surface; the callback frees it. When attaching fails the callback is not run, and the
    // copy is deleted here.
    auto* held = new std::string(bytes);
    if (cairo_surface_set_mime_data(
            surface, type, reinterpret_cast<const unsigned char*>(held->data()), held->size(),
            [](void* p) { delete static_cast<std::string*>(p); }, held) != CAIRO_STATUS_SUCCESS)
        delete held;
}

cairo_surface_t* toSurface(const Image& image) {
    cairo_surface_t* s = cairo_image_surface_create(image.alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                                    image.width, image.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        throw std::runtime_error("cairo: a picture cannot be made into a surface");
    // Writing to the pixels directly needs a flush before and mark_dirty after. Rows are copied
    // one by one, since the stride is cairo's choice. Nothing is converted: the pixels must
    // already be in cairo's 32-bit layout, with premultiplied alpha where there is any.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(reinterpret_cast<const unsigned char*>(image.pixels.data() +
                                                           static_cast<std::size_t>(y) * image.width),
                    static_cast<std::size_t>(image.width) * 4,
                    data + static_cast<std::ptrdiff_t>(y) * stride);
    cairo_surface_mark_dirty(s);
    // Lets the PDF carry the original JPEG bytes instead of the pixels compressed anew.
    if (!image.jpeg.empty())
        attach(s, CAIRO_MIME_TYPE_JPEG, std::string(image.jpeg.begin(), image.jpeg.end()));
    if (!image.id.empty())
        attach(s, CAIRO_MIME_TYPE_UNIQUE_ID, image.id);
    return s;
}

} // namespace

// One font map and context for the process's texts: 96 dpi, no hinting, unrounded glyph positions.
struct Drawer::Fonts {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = nullptr;
    Fonts() {
        // Affects sizes given in points inside the markup, where 12 pt becomes 16 pixels; drawText
        // sets its base size as absolute.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96.0);
        context = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
    }
    ~Fonts() {
        g_object_unref(context);
        g_object_unref(map);
    }
};

Drawer::Drawer(const Document& document) : document_(document), fonts_(std::make_unique<Fonts>()) {
    // Keeps the order of document.images, because Page::background and Picture::image are used as
    // indexes into surfaces_.
    for (const Image& image : document.images)
        surfaces_.push_back(toSurface(image));
}

Drawer::~Drawer() {
    for (cairo_surface_t* s : surfaces_)
        cairo_surface_destroy(s);
}

void Drawer::write(const Page& page, const std::string& path) {
    cairo_surface_t* surface =
        cairo_pdf_surface_create(path.c_str(), page.width * kPointsPerPixel, page.height * kPointsPerPixel);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, document_.author.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, document_.subject.c_str());
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kPointsPerPixel, kPointsPerPixel);
    draw(cr, page);
    cairo_show_page(cr);
    // cairo errors stick to the object, so one look at the end covers the drawing calls. The
    // context is asked before it is destroyed, and the surface after finish(), which writes out
    // the rest of the file and can fail by itself.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t finished = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (drawn != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cairo: ") +
                                 cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : finished));
}

void Drawer::draw(cairo_t* cr, const Page& page) {
    if (page.background >= 0)
        paint(cr, surfaces_.at(static_cast<std::size_t>(page.background)), 0, 0, page.width, page.height);
    for (const Item& item : page.items) {
        if (const auto* text = std::get_if<Text>(&item)) {
            drawText(cr, *text);
        } else if (const auto* line = std::get_if<Line>(&item)) {
            // A line without width is left out.
            if (line->width <= 0)
                continue;
            cairo_save(cr);
            setColor(cr, line->color);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            stroke(cr, line->x1, line->y1, line->x2, line->y2, line->width, line->twin);
            cairo_restore(cr);
        } else if (const auto* frame = std::get_if<Frame>(&item)) {
            const Rect& b = frame->box;
            cairo_save(cr);
            if (frame->filled) {
                setColor(cr, frame->fill);
                cairo_rectangle(cr, b.x, b.y, b.w, b.h);
                cairo_fill(cr);
            }
            if (frame->sides != 0 && frame->width > 0) {
                setColor(cr, frame->color);
                // The bits of sides are 1 left, 2 top, 4 right and 8 bottom, so 15 is the full
                // frame, drawn as one path with mitred corners. Other sets, and twin frames, go
                // side by side: 3 gives left and top.
                if (frame->sides == 15 && !frame->twin) {
                    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
                    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
                    cairo_set_line_width(cr, frame->width);
                    cairo_stroke(cr);
                } else {
                    // Square caps reach half a width past the ends, so two single sides that meet
                    // fill their corner.
                    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
                    if (frame->sides & 2)
                        stroke(cr, b.x, b.y, b.x + b.w, b.y, frame->width, frame->twin);
                    if (frame->sides & 8)
                        stroke(cr, b.x, b.y + b.h, b.x + b.w, b.y + b.h, frame->width, frame->twin);
                    if (frame->sides & 1)
                        stroke(cr, b.x, b.y, b.x, b.y + b.h, frame->width, frame->twin);
                    if (frame->sides & 4)
                        stroke(cr, b.x + b.w, b.y, b.x + b.w, b.y + b.h, frame->width, frame->twin);
                }
            }
            cairo_restore(cr);
        } else {
            drawPicture(cr, std::get<Picture>(item));
        }
    }
}

void Drawer::drawText(cairo_t* cr, const Text& text) {
    if (text.markup.empty())
        return;
    PangoLayout* layout = pango_layout_new(fonts_->context);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, text.family.c_str());
    pango_font_description_set_absolute_size(desc, text.size * PANGO_SCALE);
    pango_font_description_set_weight(desc, text.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, text.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_markup(layout, text.markup.data(), static_cast<int>(text.markup.size()));
    const Rect& box = text.box;
    // pango takes a negative width as no width at all, so a box narrower than its padding gets 1
    // pixel instead.
    pango_layout_set_width(
        layout, text.wrap ? static_cast<int>(std::max(1.0, box.w - 2 * text.padX) * PANGO_SCALE) : -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, text.align == Align::Center  ? PANGO_ALIGN_CENTER
                                       : text.align == Align::Right ? PANGO_ALIGN_RIGHT
                                                                    : PANGO_ALIGN_LEFT);
    pango_layout_set_justify(layout, text.align == Align::Justify);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double lx = static_cast<double>(logical.x) / PANGO_SCALE;
    const double ly = static_cast<double>(logical.y) / PANGO_SCALE;
    const double lw = static_cast<double>(logical.width) / PANGO_SCALE;
    const double lh = static_cast<double>(logical.height) / PANGO_SCALE;
    double x = box.x + text.padX;
    if (!text.wrap) {
        // Without a width pango aligns the lines among themselves only: place the block in the box.
        const double room = box.w - 2 * text.padX - lw;
        // With a box 100 wide, padding 5 and a text 40 wide, room is 50: centred text starts 30
        // from the box's left edge, right-aligned text at 55, ending at 95. Wrapped text skips
        // this, since pango has aligned it within the width.
        x += (text.align == Align::Center ? room / 2 : text.align == Align::Right ? room : 0) - lx;
    }
    // Negative when the text is taller than the box: centred text then overflows above and below
    // alike, bottom-aligned text at the top.
    const double roomY = box.h - 2 * text.padY - lh;
    const double y = box.y + text.padY - ly +
                     (text.valign == VAlign::Center   ? roomY / 2
                      : text.valign == VAlign::Bottom ? roomY
                                                      : 0);
    cairo_save(cr);
    if (text.clip) {
        cairo_rectangle(cr, box.x, box.y, box.w, box.h);
        cairo_clip(cr);
    }
    setColor(cr, text.color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void Drawer::drawPicture(cairo_t* cr, const Picture& picture) {
    if (picture.image < 0)
        return;
    cairo_surface_t* surface = surfaces_.at(static_cast<std::size_t>(picture.image));
    const Rect& b = picture.box;
    double w = cairo_image_surface_get_width(surface);
    double h = cairo_image_surface_get_height(surface);
    if (picture.stretch && w > 0 && h > 0) {
        if (picture.keepAspect) {
            // The smaller factor makes the picture fit both ways: 200 by 100 in a box of 100 by
            // 100 gives min(0.5, 1), so 100 by 50, and centring adds 25 above.
            const double f = std::min(b.w / w, b.h / h);
            w *= f;
            h *= f;
        } else {
            w = b.w;
            h = b.h;
        }
    }
    const double x = b.x + (picture.center ? (b.w - w) / 2 : 0);
    const double y = b.y + (picture.center ? (b.h - h) / 2 : 0);
    cairo_save(cr);
    // A picture drawn at its own size may exceed the box; the clip cuts off the excess, evenly on
    // both sides when centred.
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_clip(cr);
    paint(cr, surface, x, y, w, h);
    cairo_restore(cr);
}

} // namespace bare
