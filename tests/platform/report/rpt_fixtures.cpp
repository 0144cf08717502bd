// Fixtures of the report renderer tests.
#include "tests/platform/report/rpt_fixtures.h"

#include "tests/support/test_support.h"
#include <QBuffer>
#include <QImage>
#include <cstddef>
#include <gtest/gtest.h>

namespace rpttest {

namespace {

// The buffer writes straight into bytes, so the result is a complete encoded file. A failed save
// only marks the test as failed; the caller still receives whatever was written, possibly nothing.
QByteArray encode(int width, int height, rpt::Color color, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(color.r, color.g, color.b));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 90));
    return bytes;
}

} // namespace

QByteArray pngBytes(int width, int height, rpt::Color color) {
    return encode(width, height, color, "PNG");
}
QByteArray jpegBytes(int width, int height, rpt::Color color) {
    return encode(width, height, color, "JPEG");
}
QByteArray bmpBytes(int width, int height, rpt::Color color) {
    return encode(width, height, color, "BMP");
}

// The expectations do not stop the test, so callers get the output even after a failed start or
// exit code and must cope with an empty string.
QString run(const QString& program, const QStringList& args) {
    const cztest::ProgramRun r = cztest::RunProgram(program, args);
    EXPECT_TRUE(r.started) << program.toStdString();
    EXPECT_EQ(r.exitCode, 0) << program.toStdString() << ": " << r.err.toStdString();
    return QString::fromUtf8(r.out);
}

QList<PdfImage> listImages(const QString& pdf) {
    QList<PdfImage> images;
    const QStringList lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split('\n');
    // pdfimages prints a title row and a rule of dashes before the data; a shorter output leaves
    // no rows to visit.
    for (const QString& line : lines.mid(2)) {
        // Columns are padded with runs of blanks, so they are collapsed before the split. The size
        // check skips the empty last line and keeps the index 10 below in range.
        const QStringList f = line.simplified().split(' ');
        if (f.size() < 12) {
            continue;
        }
        images.append(PdfImage{f[0].toInt(), f[3].toInt(), f[4].toInt(), f[8], f[10].toInt()});
    }
    return images;
}

// On failure cairo returns an error surface, not null, so the status call here and the destroy
// call in the destructor work in that case too.
Png::Png(const QString& path) : surface_(cairo_image_surface_create_from_png(path.toUtf8().constData())) {
    EXPECT_EQ(cairo_surface_status(surface_), CAIRO_STATUS_SUCCESS) << path.toStdString();
}

Png::~Png() {
    cairo_surface_destroy(surface_);
}

int Png::width() const {
    return cairo_image_surface_get_width(surface_);
}
int Png::height() const {
    return cairo_image_surface_get_height(surface_);
}

rpt::Color Png::pixel(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    if (!data || x < 0 || y < 0 || x >= width() || y >= height()) {
        ADD_FAILURE() << "pixel outside the image: " << x << "," << y;
        return {};
    }
    // Rows are stride bytes apart, which may exceed width * 4. With a stride of 256, pixel (3, 2)
    // starts at 2 * 256 + 3 * 4 = 524.
    const auto offset = static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
    // Cairo stores a pixel as one native-endian word with red in bits 16 to 23, so reading it
    // whole works on either byte order. 0xFFC80A1E gives 200, 10, 30.
    const auto value = *reinterpret_cast<const quint32*>(data + offset);
    return rpt::Color::rgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                           static_cast<int>(value & 0xFF));
}

// The comparison is strict: with the default of 384, grey 127 (sum 381) counts and grey 128 (sum
// 384) does not. The rectangle must lie inside the image, since pixel() fails the test for each
// point outside.
int Png::darkPixels(int x, int y, int w, int h, int threshold) const {
    int count = 0;
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
            const rpt::Color c = pixel(i, j);
            if (c.r + c.g + c.b < threshold) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace rpttest

// fontconfig keeps 288 bytes of its initialisation until FcFini, which a library cannot call while other
// users of fontconfig may remain; LeakSanitizer sees only fontconfig's own frames for it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
