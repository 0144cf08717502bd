// Text layout with pango: measuring and drawing the text of a TextItem, with a shared layout cache.
#pragma once

#include "platform/report/pageitems.h"
#include "platform/rtl/export.h"

#include <QString>
#include <cairo.h>
#include <cstddef>
#include <cstdint>

namespace rpt {

struct CZ_EXPORT TextExtent {
    double width = 0;  // widest line plus the horizontal padding
    double height = 0; // all lines plus the vertical padding; 0 for an empty text
    int lineCount = 0;
    bool brokenWord = false; // a word too wide for the box was broken between two lines
};

// Layouts are shaped with unhinted metrics, so a text breaks and measures the same on screen, in PNG
// and in PDF, at any scale. Shaped layouts are kept in a process-wide cache keyed by text, font, width,
// wrap and alignment: titles and labels that repeat on every page are shaped once. pango's font map is
// not thread-safe, so one lock serialises all text work of the process.
class CZ_EXPORT TextLayout {
public:
    // The extent of the item's text laid out in its box's width.
    static TextExtent measure(const TextItem& item);
    // The extent of the item's text laid out in a box of this width (for growing to the content).
    static TextExtent measure(const TextItem& item, double width);
    // Draws the text in its box with the item's alignment, colour and clipping; cr's current
    // transformation maps report pixels to the device.
    static void draw(cairo_t* cr, const TextItem& item);

    struct CacheStats {
        std::uint64_t hits = 0;
        std::uint64_t misses = 0;
        std::size_t entries = 0;
    };
    static CacheStats cacheStats();
    // On by default; off, every text is shaped again wherever it is measured or drawn.
    static void setCacheEnabled(bool enabled);
    static void clearCache();
};

// The item's text as pango markup. With formatTags, <b> <i> <u> <sub> <sup> (any letter case) and their
// closing tags become markup, kept properly nested and closed at the end; everything else, a broken or
// unknown tag included, is escaped and prints as written. Control characters other than tab and line
// feed are dropped; CR LF and CR become line feeds.
CZ_EXPORT QString toPangoMarkup(const QString& text, bool formatTags);

} // namespace rpt
