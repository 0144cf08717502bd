// The page column: layout at the zoom, scrolling, lazy painting of the visible pages.
#include "platform/report/previewpageview.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace rpt {

// Lays the pages out in one column at the zoom and paints those that meet the viewport from the
// image cache. relayout() computes page tops, sizes and scroll ranges; pageRect() turns them into
// viewport coordinates, and painting and the choice of the current page build on that. Scrolls
// made by this code set scrolling_, so scrollContentsBy() derives the current page just from other
// scrolling. A new source, zoom or viewport size goes through relayout() first and showPage()
// after it.
PreviewPageView::PreviewPageView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    // Always there, so fitting the width never makes the bar come and go and the width change again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(24);
    horizontalScrollBar()->setSingleStep(24);
}

void PreviewPageView::setReport(const PreparedReport& report) {
    setSource(std::make_shared<ReportPages>(report));
}

void PreviewPageView::pagesAdded() {
    if (static_cast<int>(tops_.size()) == source_->pageCount()) {
        return;
    }
    const int x = horizontalScrollBar()->value();
    const int y = verticalScrollBar()->value();
    // The number of pages laid out is also the first new index: with 5 shown and 8 in the source,
    // pages 5 to 7 are added.
    relayout(static_cast<int>(tops_.size()));
    scrolling_ = true;
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    scrolling_ = false;
    viewport()->update();
}

void PreviewPageView::reloadPages() {
    // Only the images go; the layout stays, so this fits changes that leave the page sizes alone.
    cache_.clear();
    viewport()->update();
}

void PreviewPageView::setSource(std::shared_ptr<const PageSource> source) {
    source_ = std::move(source);
    cache_.setSource(source_);
    highlight_.reset();
    // Set directly, so showPage(0) sees no change and currentPageChanged is not emitted; the owner
    // must refresh its own state.
    current_ = 0;
    relayout();
    showPage(0);
    viewport()->update();
}

void PreviewPageView::setZoom(double zoom) {
    if (zoom == zoom_) {
        return;
    }
    const int page = current_;
    zoom_ = zoom;
    relayout();
    // The view returns to the top of the page; the offset within it is not kept across a zoom.
    showPage(page);
    viewport()->update();
}

double PreviewPageView::fitWidthZoom(int page) const {
    if (page < 0 || page >= source_->pageCount()) {
        return 1.0;
    }
    // One gap on each side: a viewport 824 wide leaves 800, so a page 400 wide gets zoom 2.0.
    const double room = viewport()->width() - 2.0 * kGap;
    return std::max(room, 1.0) / source_->pageSize(page).width();
}

double PreviewPageView::wholePageZoom(int page) const {
    if (page < 0 || page >= source_->pageCount()) {
        return 1.0;
    }
    const double height = std::max(viewport()->height() - 2.0 * kGap, 1.0) / source_->pageSize(page).height();
    return std::min(fitWidthZoom(page), height);
}

void PreviewPageView::relayout(int from) {
    // Pages before from keep their places: pages that come later only add to the end.
    from = std::clamp(from, 0, static_cast<int>(tops_.size()));
    tops_.resize(static_cast<std::size_t>(from));
    sizes_.resize(static_cast<std::size_t>(from));
    // At zoom 1, pages 1000 high get the tops 12, 1024 and 2036.
    int y = from > 0 ? tops_.back() + sizes_.back().height() + kGap : kGap;
    // Takes back the two gaps that contentWidth_ includes, to recover the widest page so far.
    int widest = from > 0 ? contentWidth_ - 2 * kGap : 0;
    const int count = source_->pageCount();
    tops_.reserve(static_cast<std::size_t>(count));
    sizes_.reserve(static_cast<std::size_t>(count));
    for (int i = from; i < count; ++i) {
        const QSizeF page = source_->pageSize(i);
        const QSize size(std::max(1, static_cast<int>(std::lround(page.width() * zoom_))),
                         std::max(1, static_cast<int>(std::lround(page.height() * zoom_))));
        tops_.push_back(y);
        sizes_.push_back(size);
        y += size.height() + kGap;
        widest = std::max(widest, size.width());
    }
    contentWidth_ = widest + 2 * kGap;
    contentHeight_ = count > 0 ? y : 0;
    // The cache works in device pixels: zoom 1.5 on a screen with ratio 2 asks for scale 3.0.
    cache_.setScale(zoom_ * devicePixelRatioF());
    const QSize view = viewport()->size();
    // A smaller range can move the bar's value and so scroll; the flag keeps that from changing
    // the current page.
    scrolling_ = true;
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    scrolling_ = false;
}

QRect PreviewPageView::pageRect(int page) const {
    if (page < 0 || page >= static_cast<int>(tops_.size())) {
        return {};
    }
    const QSize size = sizes_[static_cast<std::size_t>(page)];
    // Centres each page in the wider of content and viewport: a page 600 wide in a viewport of
    // 1000 starts at x 200.
    const int column = std::max(contentWidth_, viewport()->width());
    const int x = (column - size.width()) / 2 - horizontalScrollBar()->value();
    const int y = tops_[static_cast<std::size_t>(page)] - verticalScrollBar()->value();
    return QRect(QPoint(x, y), size);
}

std::vector<int> PreviewPageView::visiblePages() const {
    std::vector<int> pages;
    const QRect view = viewport()->rect();
    for (int i = 0; i < static_cast<int>(tops_.size()); ++i) {
        const QRect r = pageRect(i);
        // Tops grow with the index, so the pages after this one lie below the view too.
        if (r.top() > view.bottom()) {
            break;
        }
        if (r.intersects(view)) {
            pages.push_back(i);
        }
    }
    return pages;
}

void PreviewPageView::showPage(int page, double y) {
    if (tops_.empty()) {
        setCurrent(0);
        return;
    }
    page = std::clamp(page, 0, static_cast<int>(tops_.size()) - 1);
    // The gap above the page stays visible, and y is scaled: y 100 at zoom 2 lands 200 pixels
    // further down.
    const int target =
        tops_[static_cast<std::size_t>(page)] - kGap + static_cast<int>(std::lround(y * zoom_));
    scrolling_ = true;
    verticalScrollBar()->setValue(target);
    scrolling_ = false;
    // Set from the argument, not from the scroll position: the bar stops at its end, so a short
    // last page may not reach the top.
    setCurrent(page);
    viewport()->update();
}

void PreviewPageView::setCurrent(int page) {
    if (page != current_) {
        current_ = page;
        emit currentPageChanged(page);
    }
}

// The page that fills most of the view.
int PreviewPageView::pageFromScroll() const {
    int best = current_;
    // With a start of -1 and a strict comparison, the upper page wins a tie; with no page visible
    // the current one stays.
    int bestArea = -1;
    const QRect view = viewport()->rect();
    for (int page : visiblePages()) {
        const QRect part = pageRect(page).intersected(view);
        const int area = part.height();
        if (area > bestArea) {
            best = page;
            bestArea = area;
        }
    }
    return best;
}

void PreviewPageView::setHighlight(int page, const rpt::Box& box) {
    highlight_ = Highlight{page, box};
    viewport()->update();
}

void PreviewPageView::clearHighlight() {
    highlight_.reset();
    viewport()->update();
}

void PreviewPageView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(128, 128, 128));
    // The device pixel ratio can change without a relayout, as when the window moves to another
    // screen.
    if (std::abs(cache_.scale() - zoom_ * devicePixelRatioF()) > 1e-9) {
        cache_.setScale(zoom_ * devicePixelRatioF());
    }
    for (int page : visiblePages()) {
        const QRect r = pageRect(page);
        painter.fillRect(r.translated(3, 3), QColor(64, 64, 64));
        // The reference is used up within this round, because the next image() call may evict the
        // image.
        const QImage& image = cache_.image(page);
        // The whole image is stretched into the page's rectangle, since its pixel size differs on
        // dense screens or when the cache rendered it smaller.
        painter.drawImage(QRectF(r), image, QRectF(image.rect()));
        if (highlight_ && highlight_->page == page) {
            const rpt::Box& b = highlight_->box;
            const QRectF box(r.left() + b.x * zoom_, r.top() + b.y * zoom_, b.w * zoom_, b.h * zoom_);
            painter.fillRect(box, QColor(255, 200, 0, 90));
            painter.setPen(QPen(QColor(230, 120, 0), 2));
            painter.drawRect(box);
        }
    }
}

void PreviewPageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Remembered before the signal, whose handler may change the zoom and with it the layout.
    const int page = current_;
    relayout();
    emit viewportResized();
    // A fit zoom may have changed the layout again; keep the current page in view.
    showPage(page);
}

void PreviewPageView::scrollContentsBy(int, int) {
    if (!scrolling_) {
        setCurrent(pageFromScroll());
    }
    viewport()->update();
}

void PreviewPageView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Page navigation belongs to the window.
        event->ignore();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace rpt
