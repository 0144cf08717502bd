// The scrolling column of pages in the preview window, painted from the page image cache.
#pragma once

#include "platform/report/previewpagecache.h"
#include "platform/rtl/export.h"

#include <QAbstractScrollArea>
#include <optional>
#include <vector>

namespace rpt {

class CZ_EXPORT PreviewPageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Grey border around and between the pages, in screen pixels.
    static constexpr int kGap = 12;

    explicit PreviewPageView(QWidget* parent = nullptr);

    void setReport(const PreparedReport& report);
    // Shows the source's pages from the first.
    void setSource(std::shared_ptr<const PageSource> source);
    // The source has more pages than shown: lays them out below, keeping the view where it is.
    void pagesAdded();
    // The pages changed in place (the page count arrived): renders them again.
    void reloadPages();
    // Screen pixels per report pixel (1.0 is 100 %).
    void setZoom(double zoom);
    double zoom() const { return zoom_; }
    // The zoom at which the page fills the viewport's width, or fits whole in it.
    double fitWidthZoom(int page) const;
    double wholePageZoom(int page) const;

    int currentPage() const { return current_; }
    // Scrolls so that the point y (report pixels) of the page is at the top of the view.
    void showPage(int page, double y = 0);
    // Pages with a part inside the viewport.
    std::vector<int> visiblePages() const;
    // The page's rectangle in viewport coordinates.
    QRect pageRect(int page) const;

    void setHighlight(int page, const rpt::Box& box);
    void clearHighlight();

    const PreviewPageCache& cache() const { return cache_; }

signals:
    void currentPageChanged(int page);
    void viewportResized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relayout(int from = 0);
    void setCurrent(int page);
    int pageFromScroll() const;

    std::shared_ptr<const PageSource> source_ = std::make_shared<ReportPages>();
    PreviewPageCache cache_;
    double zoom_ = 1.0;
    std::vector<int> tops_; // page tops in content coordinates
    std::vector<QSize> sizes_;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
    int current_ = 0;
    bool scrolling_ = false; // a scroll of our own: the current page is already known
    struct Highlight {
        int page;
        rpt::Box box;
    };
    std::optional<Highlight> highlight_;
};

} // namespace rpt
