// Fixtures of the report renderer tests: pictures made on the fly, poppler tools, PNG pixels.
#pragma once

#include "platform/report/pageitems.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cairo.h>

#include <ostream>

namespace rpt {
inline void PrintTo(const Color& c, std::ostream* os) {
    *os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
} // namespace rpt

namespace rpttest {

// Encoded pictures of a plain colour.
QByteArray pngBytes(int width, int height, rpt::Color color);
QByteArray jpegBytes(int width, int height, rpt::Color color);
QByteArray bmpBytes(int width, int height, rpt::Color color);

// Runs a program and returns its standard output; fails the test when it does not exit with 0.
QString run(const QString& program, const QStringList& args);

struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
    QString encoding; // "image", "jpeg", ...
    int object = 0;
};
// The rows of `pdfimages -list`.
QList<PdfImage> listImages(const QString& pdf);

// A decoded PNG file with pixel access.
class Png {
public:
    explicit Png(const QString& path);
    Png(const Png&) = delete;
    ~Png();
    int width() const;
    int height() const;
    rpt::Color pixel(int x, int y) const;
    // Pixels of the rectangle darker than the threshold (sum of the three channels).
    int darkPixels(int x, int y, int w, int h, int threshold = 384) const;

private:
    cairo_surface_t* surface_;
};

} // namespace rpttest
