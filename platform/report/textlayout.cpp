// Text layout: tag conversion, the pango context of the process, the layout cache, measuring, drawing.
#include "platform/report/textlayout.h"

#include "platform/report/fontsetup.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <list>
#include <mutex>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unordered_map>
#include <vector>

namespace rpt {

namespace {

// Turns tagged text into pango markup, shapes it and gives the result to measuring and drawing.
// TextLayout::measure and draw both go through TextEngine::withShaped, which takes the lock, finds
// the layout by its LayoutKey or has shape() build it, and runs a callback on it. Colour, vertical
// placing and clipping are applied in the draw callback, so items that differ in these alone share
// one layout.
constexpr std::array<const char*, 5> kTags = {"b", "i", "u", "sub", "sup"};

// The position in kTags is the tag's number from here on: 0 is b and 4 is sup. Case is ignored in
// the source, but openTag and closeTag write the name from the table, so the markup is in lower
// case. An unknown or empty name gives -1.
int tagIndex(const QString& name) {
    for (std::size_t i = 0; i < kTags.size(); ++i) {
        if (name.compare(QLatin1String(kTags[i]), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void appendEscaped(QString& out, QChar c) {
    switch (c.unicode()) {
    case '&':
        out += QLatin1String("&amp;");
        break;
    case '<':
        out += QLatin1String("&lt;");
        break;
    case '>':
        out += QLatin1String("&gt;");
        break;
    case '\n':
    case '\t':
        out += c;
        break;
    default:
        // XML cannot carry other control characters, not even as references.
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) {
            out += c;
        }
    }
}

void openTag(QString& out, int tag) {
    out += QLatin1Char('<') + QLatin1String(kTags[tag]) + QLatin1Char('>');
}
void closeTag(QString& out, int tag) {
    out += QLatin1String("</") + QLatin1String(kTags[tag]) + QLatin1Char('>');
}

// One shaped text: the layout and its extent in report pixels.
struct Shaped {
    // An owned reference, released by the destructor. A copied Shaped would release it twice, so
    // entries are built in place and handed out by reference.
    PangoLayout* layout = nullptr;
    double x = 0, y = 0, width = 0, height = 0; // logical rectangle
    int lines = 0;
    bool brokenWord = false;
    ~Shaped() {
        if (layout) {
            g_object_unref(layout);
        }
    }
};

// Holds what shape() reads from an item. A new setting that changes the shaping must be added here
// and to the hash, or texts that differ in it would share a layout.
struct LayoutKey {
    QString text;
    bool tags;
    Font font;
    int width; // pango units; -1 without wrap
    HAlign align;
    bool operator==(const LayoutKey&) const = default;
};

// Reads nothing that operator== does not compare, so equal keys hash equally, as unordered_map
// requires.
struct LayoutKeyHash {
    std::size_t operator()(const LayoutKey& k) const {
        return qHashMulti(0, k.text, k.tags, k.font.family, k.font.size, k.font.bold, k.font.italic,
                          k.font.underline, k.width, static_cast<int>(k.align));
    }
};

// One engine serves the process. It is built on first use, and C++ makes that construction safe
// between threads; afterwards the mutex guards the pango objects, the cache and the counters.
class TextEngine {
public:
    static TextEngine& instance() {
        static TextEngine engine;
        return engine;
    }

    std::mutex mutex;

    // Runs fn with the shaped text; the lock is held throughout.
    template <typename Fn>
    void withShaped(const TextItem& item, double boxWidth, Fn&& fn) {
        // The mutex is not recursive: an fn that measured, drew or asked for the statistics would
        // deadlock. fn must not keep the Shaped either, because a later call may evict it.
        std::lock_guard lock(mutex);
        LayoutKey key{item.text, item.formatTags, item.font, layoutWidth(item, boxWidth), item.halign};
        // With the cache off the layout lives just for this call and neither counter moves.
        // Entries already stored stay, and serve again once the cache is back on.
        if (!cacheEnabled_) {
            Shaped shaped;
            shape(key, shaped);
            fn(shaped);
            return;
        }
        auto found = index_.find(key);
        if (found != index_.end()) {
            ++hits_;
            // splice moves the node to the front without invalidating iterators, so the one stored
            // in index_ still points to it.
            lru_.splice(lru_.begin(), lru_, found->second);
            fn(found->second->second);
            return;
        }
        ++misses_;
        // Piecewise construction makes an empty Shaped inside the list node, with no temporary to
        // copy; shape() then fills it there.
        lru_.emplace_front(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
        shape(key, lru_.front().second);
        index_.emplace(key, lru_.begin());
        // Checked after the insertion: the 1025th entry pushes out the one used longest ago. The
        // index entry goes first, since its key is read from the node that pop_back destroys.
        if (lru_.size() > kCapacity) {
            index_.erase(lru_.back().first);
            lru_.pop_back();
        }
        fn(lru_.front().second);
    }

    TextLayout::CacheStats stats() {
        std::lock_guard lock(mutex);
        return {hits_, misses_, lru_.size()};
    }
    void setEnabled(bool enabled) {
        std::lock_guard lock(mutex);
        cacheEnabled_ = enabled;
    }
    void clear() {
        std::lock_guard lock(mutex);
        index_.clear();
        lru_.clear();
        hits_ = misses_ = 0;
    }

private:
    // About 5 KiB per shaped text. Texts that repeat on every page stay at the front of the LRU list;
    // the values of one page are shaped once and drawn soon after, so a few pages' worth is enough and a
    // long batch does not grow the process by thousands of one-off layouts.
    static constexpr std::size_t kCapacity = 1024;

    TextEngine() {
        ensureReportFonts();
        fontMap_ = pango_cairo_font_map_new();
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), FcConfigGetCurrent());
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap_), kPixelsPerInch);
        context_ = pango_font_map_create_context(fontMap_);
        // Hinted metrics or rounded glyph positions would snap the advances to whole units, and
        // lines could then break differently from one scale to another. The context keeps its own
        // copy of the options, so they can be destroyed here.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context_, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context_, FALSE);
    }
    ~TextEngine() {
        // Releases the layouts before the context and font map they were made from. index_ is left
        // with stale iterators, which nothing reads any more.
        lru_.clear();
        g_object_unref(context_);
        g_object_unref(fontMap_);
    }

    static int layoutWidth(const TextItem& item, double boxWidth) {
        if (!item.wordWrap) {
            return -1;
        }
        // A box of 100 with paddingX 2 leaves 96, or 98304 pango units. The floor of 1 keeps a box
        // narrower than its padding from giving a negative width, which pango takes as no
        // wrapping.
        const double inner = std::max(1.0, boxWidth - 2 * item.paddingX);
        return static_cast<int>(inner * PANGO_SCALE);
    }

    // Builds the layout from the key alone, then records its extent, line count and whether a word
    // was split. The caller must hold the lock, since the shared context is used.
    void shape(const LayoutKey& key, Shaped& shaped) {
        PangoLayout* layout = pango_layout_new(context_);
        PangoFontDescription* desc = pango_font_description_new();
        // pango copies the family name, so the temporary UTF-8 buffer may end with this statement.
        pango_font_description_set_family(desc, key.font.family.toUtf8().constData());
        // The size is the character height in report pixels, which are the user-space units here.
        pango_font_description_set_absolute_size(desc, key.font.size * PANGO_SCALE);
        pango_font_description_set_weight(desc, key.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(desc, key.font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);

        QString markup = toPangoMarkup(key.text, key.tags);
        // Underline is not part of a pango font description, so it is added as markup around the
        // whole text. That nests correctly because toPangoMarkup closes every tag it opens.
        if (key.font.underline) {
            markup = QLatin1String("<u>") + markup + QLatin1String("</u>");
        }
        const QByteArray utf8 = markup.toUtf8();
        // A trial parse: pango_layout_set_markup reports bad markup just as a warning and returns
        // nothing to test.
        if (pango_parse_markup(utf8.constData(), static_cast<int>(utf8.size()), 0, nullptr, nullptr, nullptr,
                               nullptr)) {
            pango_layout_set_markup(layout, utf8.constData(), static_cast<int>(utf8.size()));
        } else {
            // Unreachable for markup built above; the text still prints rather than nothing.
            const QByteArray plain = key.text.toUtf8();
            pango_layout_set_text(layout, plain.constData(), static_cast<int>(plain.size()));
        }
        pango_layout_set_width(layout, key.width);
        // Breaks between words where possible and inside a word when it does not fit by itself.
        // Without effect when the width is -1.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        switch (key.align) {
        case HAlign::Left:
            pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
            break;
        case HAlign::Center:
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            break;
        case HAlign::Right:
            pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
            break;
        // Justifying stretches the wrapped lines; the last line of a paragraph is not stretched
        // and falls back to the left alignment.
        case HAlign::Justify:
            pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
            pango_layout_set_justify(layout, TRUE);
            break;
        }
        PangoRectangle logical;
        // The logical rectangle, not the ink, so height includes ascent, descent and spacing and
        // does not depend on which letters occur. Divided by PANGO_SCALE below: 15360 units are 15
        // pixels.
        pango_layout_get_extents(layout, nullptr, &logical);
        shaped.layout = layout;
        shaped.x = static_cast<double>(logical.x) / PANGO_SCALE;
        shaped.y = static_cast<double>(logical.y) / PANGO_SCALE;
        shaped.width = static_cast<double>(logical.width) / PANGO_SCALE;
        shaped.height = static_cast<double>(logical.height) / PANGO_SCALE;
        shaped.lines = pango_layout_get_line_count(layout);
        // A line that starts where the text offers no line break: pango broke a word that did not fit.
        const char* utf8Text = pango_layout_get_text(layout);
        int attrCount = 0;
        const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attrCount);
        GSList* lines = pango_layout_get_lines_readonly(layout);
        // Starts at the second line, since the first cannot begin inside a broken word.
        for (GSList* l = lines ? lines->next : nullptr; l; l = l->next) {
            const auto* line = static_cast<const PangoLayoutLine*>(l->data);
            // start_index counts bytes while attrs has one entry per character, so the two differ
            // after an accented letter. A line after a line feed starts at a mandatory break and
            // does not count as broken.
            const glong at = g_utf8_pointer_to_offset(utf8Text, utf8Text + line->start_index);
            if (at > 0 && at < attrCount && !attrs[at].is_line_break && !attrs[at].is_mandatory_break) {
                shaped.brokenWord = true;
            }
        }
    }

    PangoFontMap* fontMap_ = nullptr;
    PangoContext* context_ = nullptr;
    bool cacheEnabled_ = true;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    // Most recently used first. index_ holds an iterator to each node here, so the two must gain
    // and lose entries together.
    std::list<std::pair<LayoutKey, Shaped>> lru_;
    std::unordered_map<LayoutKey, std::list<std::pair<LayoutKey, Shaped>>::iterator, LayoutKeyHash> index_;
};

// Spaces alone are not blank: they are shaped and have a height.
bool isBlank(const QString& text) {
    return text.isEmpty();
}

} // namespace

// Scans once from left to right, keeping a stack of open tags. Whatever is not accepted as a tag
// goes out through appendEscaped one character at a time, so the result parses whatever the input.
QString toPangoMarkup(const QString& text, bool formatTags) {
    QString source = text;
    // CR LF goes first; replacing the single CR before it would turn one line end into two.
    source.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    source.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString out;
    out.reserve(source.size() + 16);
    // Numbers of the open tags, the innermost last.
    std::vector<int> open;
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n;) {
        if (formatTags && source[i] == QLatin1Char('<')) {
            qsizetype j = i + 1;
            const bool closing = j < n && source[j] == QLatin1Char('/');
            if (closing) {
                ++j;
            }
            qsizetype k = j;
            // Stops after four letters, one more than the longest tag name, so a stray bracket
            // costs little. A name of four letters fails in tagIndex, a longer one for want of the
            // closing bracket.
            while (k < n && source[k].isLetter() && k - j < 4) {
                ++k;
            }
            const int tag = (k < n && source[k] == QLatin1Char('>')) ? tagIndex(source.mid(j, k - j)) : -1;
            if (tag >= 0 && !closing) {
                openTag(out, tag);
                open.push_back(tag);
                i = k + 1;
                continue;
            }
            if (tag >= 0) {
                // Searches from the innermost tag outwards. A closing tag that matches nothing
                // open falls through and prints as written.
                auto it = std::find(open.rbegin(), open.rend(), tag);
                if (it != open.rend()) {
                    // Close down to the tag and open again what was inside it: markup must nest.
                    const auto pos = static_cast<std::size_t>(open.rend() - it - 1);
                    // With b and then i open, a closing b has pos 0: i and b are closed, b is
                    // erased, and i is opened again for the text that follows.
                    for (std::size_t m = open.size(); m-- > pos;) {
                        closeTag(out, open[m]);
                    }
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(pos));
                    for (std::size_t m = pos; m < open.size(); ++m) {
                        openTag(out, open[m]);
                    }
                    i = k + 1;
                    continue;
                }
            }
        }
        appendEscaped(out, source[i]);
        ++i;
    }
    for (std::size_t m = open.size(); m-- > 0;) {
        closeTag(out, open[m]);
    }
    return out;
}

TextExtent TextLayout::measure(const TextItem& item) {
    return measure(item, item.box.w);
}

TextExtent TextLayout::measure(const TextItem& item, double width) {
    // An empty text gives zeros, without even its padding, and does not reach the engine.
    if (isBlank(item.text)) {
        return {};
    }
    TextExtent extent;
    TextEngine::instance().withShaped(item, width, [&](const Shaped& shaped) {
        extent.width = shaped.width + 2 * item.paddingX;
        extent.height = shaped.height + 2 * item.paddingY;
        extent.lineCount = shaped.lines;
        extent.brokenWord = shaped.brokenWord;
    });
    return extent;
}

void TextLayout::draw(cairo_t* cr, const TextItem& item) {
    if (isBlank(item.text)) {
        return;
    }
    const Box& box = item.box;
    TextEngine::instance().withShaped(item, box.w, [&](const Shaped& shaped) {
        double x = box.x + item.paddingX;
        if (!item.wordWrap) {
            // Without a layout width pango aligns lines only among themselves; place the block in the box.
            const double room = box.w - 2 * item.paddingX - shaped.width;
            if (item.halign == HAlign::Center) {
                x += room / 2;
            } else if (item.halign == HAlign::Right) {
                x += room;
            }
            // Takes off the block's own offset, so its left edge lands on x. A wrapped layout
            // keeps that offset, because there it is the alignment within the layout width.
            x -= shaped.x;
        }
        // Negative when the text is taller than the box: bottom alignment then overflows at the
        // top, centring at both ends.
        const double roomY = box.h - 2 * item.paddingY - shaped.height;
        double y = box.y + item.paddingY - shaped.y;
        if (item.valign == VAlign::Center) {
            y += roomY / 2;
        } else if (item.valign == VAlign::Bottom) {
            y += roomY;
        }
        // A cairo clip can only be narrowed, so restore is what frees the next item from this
        // one's clip and colour.
        cairo_save(cr);
        if (item.clip) {
            cairo_rectangle(cr, box.x, box.y, box.w, box.h);
            cairo_clip(cr);
        }
        cairo_set_source_rgba(cr, item.color.r / 255.0, item.color.g / 255.0, item.color.b / 255.0,
                              item.color.a / 255.0);
        cairo_move_to(cr, x, y);
        // Shown as shaped, with no pango_cairo_update_layout before it: that would fit the shared
        // context to this cr, and the cached layouts would no longer suit every target.
        pango_cairo_show_layout(cr, shaped.layout);
        cairo_restore(cr);
    });
}

TextLayout::CacheStats TextLayout::cacheStats() {
    return TextEngine::instance().stats();
}

void TextLayout::setCacheEnabled(bool enabled) {
    TextEngine::instance().setEnabled(enabled);
}

void TextLayout::clearCache() {
    TextEngine::instance().clear();
}

} // namespace rpt
