// Page images of the preview, drawn by the same painter as PDF and PNG output.
#include "platform/report/previewpagecache.h"

#include "platform/report/pagerenderer.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace rpt {

namespace {

// Keeps rendered page images in a list ordered by last use. image() moves a hit to the front, or
// draws the page with cairo and then drops images from the back while the total is over the
// budget. An image depends on both the source and the scale, so changing either empties the list,
// and used_ must stay equal to the bytes of the images held.
constexpr double kMaxSide = 16384;
constexpr double kMaxPixels = 48.0 * 1024 * 1024;

std::size_t bytesOf(const QImage& image) {
    return static_cast<std::size_t>(image.sizeInBytes());
}

} // namespace

PreviewPageCache::PreviewPageCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

void PreviewPageCache::setReport(const PreparedReport& report) {
    setSource(std::make_shared<ReportPages>(report));
}

void PreviewPageCache::setSource(std::shared_ptr<const PageSource> source) {
    source_ = std::move(source);
    clear();
}

void PreviewPageCache::setScale(double scale) {
    if (scale != scale_) {
        scale_ = scale;
        clear();
    }
}

const QImage& PreviewPageCache::image(int page) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [page](const Entry& e) { return e.page == page; });
    if (it != entries_.end()) {
        // splice relinks the node, so the image is not copied and iterators stay valid.
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().image;
    }
    entries_.push_front(Entry{page, render(*source_->page(page), scale_)});
    used_ += bytesOf(entries_.front().image);
    // The size test spares the image just added, even when it alone exceeds the budget. The
    // returned reference lasts until a later call evicts or clears it.
    while (used_ > budget_ && entries_.size() > 1) {
        used_ -= bytesOf(entries_.back().image);
        entries_.pop_back();
    }
    return entries_.front().image;
}

bool PreviewPageCache::contains(int page) const {
    return std::any_of(entries_.begin(), entries_.end(), [page](const Entry& e) { return e.page == page; });
}

QSize PreviewPageCache::imageSize(int page) const {
    for (const Entry& e : entries_) {
        if (e.page == page) {
            return e.image.size();
        }
    }
    return {};
}

std::vector<int> PreviewPageCache::pages() const {
    std::vector<int> result;
    for (const Entry& e : entries_) {
        result.push_back(e.page);
    }
    return result;
}

void PreviewPageCache::clear() {
    entries_.clear();
    used_ = 0;
}

QImage PreviewPageCache::render(const PreparedPage& page, double scale) {
    // The 1e-6 absorbs rounding noise: 100.0000001 gives 100 pixels, not 101.
    double w = std::max(1.0, std::ceil(page.width() * scale - 1e-6));
    double h = std::max(1.0, std::ceil(page.height() * scale - 1e-6));
    // The area limit takes a square root because both sides shrink: 10000 x 20000 gives about
    // 0.50.
    const double shrink = std::min({1.0, kMaxSide / w, kMaxSide / h, std::sqrt(kMaxPixels / (w * h))});
    if (shrink < 1.0) {
        scale *= shrink;
        // Rounding down here keeps the shrunk image within the limits.
        w = std::max(1.0, std::floor(page.width() * scale));
        h = std::max(1.0, std::floor(page.height() * scale));
    }
    // RGB32 has cairo's RGB24 memory layout, so cairo paints straight into the image.
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    if (image.isNull()) {
        return image;
    }
    image.fill(Qt::white);
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_RGB24, image.width(), image.height(),
                                            static_cast<int>(image.bytesPerLine()));
    cairo_t* cr = cairo_create(surface);
    PageRenderer::render(cr, page, scale);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // cairo only borrows the image's bits, so the surface goes before the image is returned.
    cairo_surface_destroy(surface);
    return image;
}

} // namespace rpt
