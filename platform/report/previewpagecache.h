// The preview's page images: rendered on first use at the view's scale and kept within a memory budget.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QImage>
#include <cstddef>
#include <list>
#include <memory>
#include <vector>

namespace rpt {

class CZ_EXPORT PreviewPageCache {
public:
    explicit PreviewPageCache(std::size_t budgetBytes = std::size_t(256) << 20);

    void setReport(const PreparedReport& report);
    void setSource(std::shared_ptr<const PageSource> source);
    // Device pixels per report pixel; a new scale drops every image.
    void setScale(double scale);
    double scale() const { return scale_; }

    // The page's image, rendered now when it is not kept. The least recently used images go when the
    // budget is exceeded, never the one returned.
    const QImage& image(int page);
    bool contains(int page) const;
    // Size of the page's kept image; an empty size when it is not kept.
    QSize imageSize(int page) const;
    // Indexes of the pages kept, most recently used first.
    std::vector<int> pages() const;
    void clear();

    // The page on a white sheet at the scale. Pages that would exceed the largest image the preview
    // makes are rendered smaller; the caller paints the image into the page's rectangle.
    static QImage render(const PreparedPage& page, double scale);

private:
    struct Entry {
        int page;
        QImage image;
    };
    std::shared_ptr<const PageSource> source_ = std::make_shared<ReportPages>();
    double scale_ = 1.0;
    std::size_t budget_;
    std::size_t used_ = 0;
    std::list<Entry> entries_; // most recently used first
};

} // namespace rpt
