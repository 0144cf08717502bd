// A report page as plain data and its drawer: cairo and pango called directly, nothing of the report
// engine, the lower bound of what drawing the page costs.
#pragma once

#include <cairo.h>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace bare {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

enum class Align { Left, Center, Right, Justify };
enum class VAlign { Top, Center, Bottom };

// Coordinates and sizes in page pixels (96 dpi); a font size is the character height in pixels.
struct Text {
    Rect box;
    std::string markup; // pango markup, UTF-8, already escaped
    std::string family; // the installed family ("Liberation Sans")
    double size = 12;
    bool bold = false;
    bool italic = false;
    Rgba color;
    Align align = Align::Left;
    VAlign valign = VAlign::Top;
    bool wrap = true;
    bool clip = true;
    double padX = 2, padY = 1;
};

struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 1;
    Rgba color;
    bool twin = false; // two strokes of the width, one width apart
};

struct Frame {
    Rect box;
    unsigned sides = 0; // 1 left, 2 top, 4 right, 8 bottom
    double width = 1;
    Rgba color;
    bool twin = false;
    bool filled = false;
    Rgba fill;
};

struct Picture {
    Rect box;
    int image = -1; // index into Document::images
    bool center = false;
    bool keepAspect = true;
    bool stretch = true;
};

using Item = std::variant<Frame, Line, Text, Picture>;

// Pixels in cairo's own layout (premultiplied ARGB32 or RGB24, rows of width * 4 bytes); a JPEG keeps
// its encoded bytes so that the PDF embeds them as they are.
struct Image {
    int width = 0, height = 0;
    bool alpha = false;
    std::vector<std::uint32_t> pixels;
    std::vector<unsigned char> jpeg;
    std::string id;
};

struct Page {
    double width = 816, height = 1056;
    int background = -1;
    std::string name; // the output file's name without folder
    std::vector<Item> items;
};

struct Document {
    std::vector<Image> images;
    std::vector<Page> pages;
    std::string author, subject;
};

// Draws pages of one document, one PDF file each. The pictures become cairo surfaces once; every text
// is shaped afresh, as a program without a layout cache does. Not thread-safe.
class Drawer {
public:
    explicit Drawer(const Document& document);
    ~Drawer();
    Drawer(const Drawer&) = delete;
    Drawer& operator=(const Drawer&) = delete;

    // Writes the page to path; throws std::runtime_error when cairo fails.
    void write(const Page& page, const std::string& path);

private:
    void draw(cairo_t* cr, const Page& page);
    void drawText(cairo_t* cr, const Text& text);
    void drawPicture(cairo_t* cr, const Picture& picture);

    const Document& document_;
    std::vector<cairo_surface_t*> surfaces_;
    struct Fonts;
    std::unique_ptr<Fonts> fonts_;
};

} // namespace bare
