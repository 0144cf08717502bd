// Prepared pages into plain pages: font families resolved, markup built, pictures decoded.
#include "bench/bare/fromprepared.h"

#include "platform/report/fontsetup.h"
#include "platform/report/imageref.h"
#include "platform/report/textlayout.h"

#include <QMap>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace bare {

namespace {

// Turns a prepared report into the plain Document the bare drawer reads, so that font resolving,
// markup building and picture decoding are over before any drawing starts. fromPrepared walks the
// pages in order and sends each item through std::visit to the branch for its type, which keeps
// the drawing order. One Pictures object serves the whole conversion and appends to the same
// Document, so pages name their pictures by index, with -1 for none. Colour channels go from 0-255
// to doubles in 0-1: 51 becomes 0.2.
Rgba rgba(const rpt::Color& c) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}
Rect rect(const rpt::Box& b) {
    return {b.x, b.y, b.w, b.h};
}

class Pictures {
public:
    explicit Pictures(Document& doc) : doc_(doc) {}
    // Gives the picture's place in doc_.images, or -1 without a reference or a surface. A failed
    // decode is not remembered, so the next item with that reference tries again.
    int index(const std::shared_ptr<const rpt::ImageRef>& ref) {
        if (!ref)
            return -1;
        // The key is the address of the ImageRef: two items share one image when they share the
        // object, not when their bytes are equal.
        if (const auto found = known_.constFind(ref.get()); found != known_.constEnd())
            return *found;
        cairo_surface_t* s = ref->surface();
        if (!s)
            return -1;
        Image image;
        image.width = cairo_image_surface_get_width(s);
        image.height = cairo_image_surface_get_height(s);
        image.alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
        image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
        // Cairo may still hold drawing back; the flush brings it into memory before the bytes are
        // read directly.
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        // Copied row by row because cairo's stride can be larger than width * 4, while the target
        // has no padding.
        for (int y = 0; y < image.height; ++y)
            std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width,
                        data + static_cast<std::ptrdiff_t>(y) * stride,
                        static_cast<std::size_t>(image.width) * 4);
        if (ref->format() == rpt::ImageFormat::Jpeg)
            image.jpeg.assign(ref->bytes().begin(), ref->bytes().end());
        image.id = ref->id();
        doc_.images.push_back(std::move(image));
        const int at = static_cast<int>(doc_.images.size()) - 1;
        known_.insert(ref.get(), at);
        return at;
    }

private:
    Document& doc_;
    QMap<const rpt::ImageRef*, int> known_;
};

Text text(const rpt::TextItem& t) {
    Text out;
    out.box = rect(t.box);
    QString markup = rpt::toPangoMarkup(t.text, t.formatTags);
    // Wrapped after the conversion, so these tags are not escaped; an empty text stays empty.
    if (t.font.underline && !markup.isEmpty())
        markup = QStringLiteral("<u>") + markup + QStringLiteral("</u>");
    out.markup = markup.toStdString();
    out.family = rpt::resolvedFontFamily(t.font.family, t.font.bold).toStdString();
    out.size = t.font.size;
    out.bold = t.font.bold;
    out.italic = t.font.italic;
    out.color = rgba(t.color);
    // The two casts need equal numbering in both enums, which fromPrepared asserts for the last
    // values.
    out.align = static_cast<Align>(t.halign);
    out.valign = static_cast<VAlign>(t.valign);
    out.wrap = t.wordWrap;
    out.clip = t.clip;
    out.padX = t.paddingX;
    out.padY = t.paddingY;
    return out;
}

} // namespace

Document fromPrepared(const rpt::PreparedReport& report) {
    static_assert(static_cast<int>(rpt::HAlign::Justify) == static_cast<int>(Align::Justify));
    static_assert(static_cast<int>(rpt::VAlign::Bottom) == static_cast<int>(VAlign::Bottom));
    Document doc;
    Pictures pictures(doc);
    QMap<int, QString> names;
    // The first outline entry of a page names it; later entries for the same page are ignored.
    for (const rpt::OutlineEntry& entry : report.outline())
        if (!names.contains(entry.pageIndex))
            names.insert(entry.pageIndex, entry.title);
    for (int i = 0; i < report.pageCount(); ++i) {
        const rpt::PreparedPage& source = report.page(i);
        Page page;
        page.width = source.width();
        page.height = source.height();
        page.background = pictures.index(source.background());
        // Without an entry, index 0 becomes page-00001.pdf.
        page.name =
            names.value(i, QStringLiteral("page-%1.pdf").arg(i + 1, 5, 10, QLatin1Char('0'))).toStdString();
        for (const rpt::PageItem& item : source.items()) {
            std::visit(
                [&](const auto& it) {
                    using T = std::decay_t<decltype(it)>;
                    if constexpr (std::is_same_v<T, rpt::TextItem>) {
                        page.items.emplace_back(text(it));
                    } else if constexpr (std::is_same_v<T, rpt::LineItem>) {
                        page.items.emplace_back(Line{it.x1, it.y1, it.x2, it.y2, it.width, rgba(it.color),
                                                     it.style == rpt::LineStyle::Double});
                    } else if constexpr (std::is_same_v<T, rpt::RectItem>) {
                        Frame f{
                            rect(it.box),        it.sides, it.frameWidth, rgba(it.frameColor), it.doubleFrame,
                            it.fill.has_value(), {}};
                        if (it.fill)
                            f.fill = rgba(*it.fill);
                        page.items.emplace_back(f);
                    } else {
                        // The item is kept even when the index is -1, so a reader of the document
                        // has to test it.
                        page.items.emplace_back(Picture{rect(it.box), pictures.index(it.image), it.center,
                                                        it.keepAspect, it.stretch});
                    }
                },
                item);
        }
        doc.pages.push_back(std::move(page));
    }
    return doc;
}

} // namespace bare
