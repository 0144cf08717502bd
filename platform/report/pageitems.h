// The items a prepared page holds: texts, lines, rectangles and pictures, in report pixels (96 dpi).
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace rpt {

class ImageRef;

// Report units are screen pixels at 96 dpi; PDF points are 1/72 inch.
inline constexpr double kPixelsPerInch = 96.0;
inline constexpr double kPointsPerPixel = 72.0 / 96.0;
// A font size given in points as a character height in report pixels (9 pt = 12 px).
CZ_EXPORT double pointsToPixels(double points);

struct CZ_EXPORT Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    static constexpr Color rgb(int red, int green, int blue) {
        return Color{static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                     static_cast<std::uint8_t>(blue), 255};
    }
    bool operator==(const Color&) const = default;
};

inline constexpr Color kBlack = Color::rgb(0, 0, 0);
inline constexpr Color kWhite = Color::rgb(255, 255, 255);

struct CZ_EXPORT Box {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

enum class HAlign { Left, Center, Right, Justify };
enum class VAlign { Top, Center, Bottom };

// size is the character (em) height in report pixels.
struct CZ_EXPORT Font {
    QString family = QStringLiteral("Arial");
    double size = 12.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const Font&) const = default;
};

struct CZ_EXPORT TextItem {
    Box box;
    QString text; // plain text, or text with <b> <i> <u> <sub> <sup> when formatTags is set
    bool formatTags = false;
    Font font;
    Color color = kBlack;
    HAlign halign = HAlign::Left;
    VAlign valign = VAlign::Top;
    bool wordWrap = true;
    bool clip = true;      // nothing of the text paints outside its box
    double paddingX = 2.0; // gap between the box and the text, left and right
    double paddingY = 1.0; // gap at the top and the bottom
};

enum class LineStyle { Solid, Double };

struct CZ_EXPORT LineItem {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double width = 1.0;
    Color color = kBlack;
    // Double: two strokes of the width, one width apart, centred on the line.
    LineStyle style = LineStyle::Solid;
};

// Frame sides as bit flags.
enum Side : unsigned { SideNone = 0, SideLeft = 1, SideTop = 2, SideRight = 4, SideBottom = 8, SideAll = 15 };

struct CZ_EXPORT RectItem {
    Box box;
    unsigned sides = SideNone;
    double frameWidth = 1.0;
    Color frameColor = kBlack;
    bool doubleFrame = false;
    std::optional<Color> fill; // none: transparent
};

// A picture in its box. stretch scales it to the box (keeping its aspect when keepAspect);
// otherwise it keeps its own size, one picture pixel per report pixel. center centres it in the box;
// the box always clips.
struct CZ_EXPORT ImageItem {
    Box box;
    std::shared_ptr<const ImageRef> image;
    bool center = false;
    bool keepAspect = true;
    bool stretch = true;
};

using PageItem = std::variant<RectItem, LineItem, TextItem, ImageItem>;

} // namespace rpt
