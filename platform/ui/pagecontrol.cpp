// TPageControl on a QTabBar over a page area; the pages are TTabSheet widgets placed by the control.
#include "platform/ui/pagecontrol.h"

#include "platform/rtl/exceptions.h"

#include <QFrame>
#include <QTabBar>
#include <algorithm>

namespace ui {

// Keeps a list of pages in step with a tab bar and shows one page at a time. A sheet joins or
// leaves through SetPageControl, which hands over to AddPage and RemovePage, where the page list
// and the sheet's back pointer change together. Changes of caption, tab visibility, page list or
// active page go through SyncTabs, which rewrites the bar from the list and then lays out the
// pages. A click on a tab comes back through currentChanged to SetActivePage, and syncing_ tells
// such clicks from the signals the rewrite itself causes.
TTabSheet::TTabSheet(rtl::TComponent* owner) : TControl(owner, new QWidget()) {
    SetVisible(false);
}

TTabSheet::~TTabSheet() {
    // Leaving first means that pages_ and active_ of the control keep no pointer to the destroyed
    // sheet.
    if (pageControl_)
        pageControl_->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* pageControl) {
    if (pageControl_ == pageControl)
        return;
    // RemovePage clears pageControl_, so a sheet is in one control's list at a time. Passing null
    // just takes it out.
    if (pageControl_)
        pageControl_->RemovePage(this);
    if (pageControl)
        pageControl->AddPage(this);
}

void TTabSheet::SetCaption(const QString& caption) {
    caption_ = caption;
    if (pageControl_)
        pageControl_->SyncTabs();
}

void TTabSheet::SetTabVisible(bool value) {
    tabVisible_ = value;
    if (pageControl_)
        pageControl_->SyncTabs();
}

int TTabSheet::PageIndex() const {
    if (!pageControl_)
        return -1;
    const auto& pages = pageControl_->pages_;
    return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

int TTabSheet::TabIndex() const {
    if (!pageControl_ || !tabVisible_)
        return -1;
    // Counts the visible tabs before this page: with pages A, B (tab hidden) and C, C has tab
    // index 1 but page index 2.
    int n = 0;
    for (const TTabSheet* p : pageControl_->pages_) {
        if (p == this)
            return n;
        if (p->tabVisible_)
            ++n;
    }
    return -1;
}

TPageControl::TPageControl(rtl::TComponent* owner) : TControl(owner, new QFrame()) {
    auto* frame = static_cast<QFrame*>(Widget());
    frame->resize(289, 193);
    tabBar_ = new QTabBar(frame);
    tabBar_->setDrawBase(true);
    tabBar_->setExpanding(false);
    tabBar_->show();
    WatchObject(tabBar_.data());
    QObject::connect(tabBar_.data(), &QTabBar::currentChanged, Context(), [this](int tab) {
        // The tab number serves as page index because SyncTabs keeps one tab per page. Qt sends -1
        // when the bar has no current tab.
        if (syncing_ || tab < 0 || tab >= PageCount())
            return;
        SetActivePage(pages_[static_cast<std::size_t>(tab)]);
    });
}

TPageControl::~TPageControl() {
    // Sheets may be destroyed after the control; without this their destructors would call
    // RemovePage on an object that is gone.
    for (TTabSheet* p : pages_)
        p->pageControl_ = nullptr;
    pages_.clear();
}

TTabSheet* TPageControl::Pages(int index) const {
    if (index < 0 || index >= PageCount())
        throw rtl::EListError(QStringLiteral("Índice de página fuera de límites (%1)").arg(index));
    return pages_[static_cast<std::size_t>(index)];
}

void TPageControl::AddPage(TTabSheet* page) {
    pages_.push_back(page);
    page->pageControl_ = this;
    page->SetParent(this);
    page->SetVisible(false);
    SyncTabs();
    LayoutPages();
    // With no active page, the added one takes over, but only if its tab is visible; otherwise the
    // caller must activate it.
    if (!active_ && page->tabVisible_)
        SetActivePage(page);
}

void TPageControl::RemovePage(TTabSheet* page) {
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
    page->pageControl_ = nullptr;
    if (active_ == page) {
        // Cleared here so that SetActivePage below does not touch the departing page, which may be
        // in its destructor.
        active_ = nullptr;
        // A null start going forward begins at page 0, so the first page with a visible tab takes
        // over, not the neighbour of the removed one. If there is none, active_ stays null and
        // OnChange does not run.
        TTabSheet* next = FindNextPage(nullptr, true);
        SyncTabs();
        if (next)
            SetActivePage(next);
    } else {
        SyncTabs();
    }
}

// One tab per page, in page order; the tabs of hidden pages are hidden (so tab and page indexes
// stay equal).
void TPageControl::SyncTabs() {
    if (!tabBar_)
        return;
    // Adding, removing or hiding tabs can move the bar's current tab, which signals at once;
    // without the flag SetActivePage would run in the middle of the rewrite.
    syncing_ = true;
    // Only the number of tabs matters here, whichever page left: every text and visibility is
    // rewritten below.
    while (tabBar_->count() > PageCount())
        tabBar_->removeTab(tabBar_->count() - 1);
    while (tabBar_->count() < PageCount())
        tabBar_->addTab(QString());
    for (int i = 0; i < PageCount(); ++i) {
        tabBar_->setTabText(i, pages_[static_cast<std::size_t>(i)]->caption_);
        tabBar_->setTabVisible(i, pages_[static_cast<std::size_t>(i)]->tabVisible_);
    }
    const int index = ActivePageIndex();
    if (index >= 0 && active_->tabVisible_)
        tabBar_->setCurrentIndex(index);
    syncing_ = false;
    LayoutPages();
}

void TPageControl::SetActivePage(TTabSheet* page) {
    // A page of another control is ignored; null is accepted and leaves no page shown.
    if (page && page->pageControl_ != this)
        return;
    const bool changed = page != active_;
    if (active_ && changed)
        active_->SetVisible(false);
    active_ = page;
    if (active_) {
        active_->SetVisible(true);
        active_->BringToFront();
    }
    SyncTabs();
    // Comes last, so that a handler finds the bar and the pages already updated. Choosing the
    // active page again does not run OnChange.
    if (changed)
        Fire([this] {
            if (OnChange)
                OnChange(this);
        });
}

int TPageControl::ActivePageIndex() const {
    return active_ ? active_->PageIndex() : -1;
}

void TPageControl::SetActivePageIndex(int index) {
    // An index out of range clears the active page, where Pages would raise.
    SetActivePage(index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr);
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* from, bool goForward) const {
    if (pages_.empty())
        return nullptr;
    const int n = PageCount();
    // Without a start page the search begins just outside the list: -1 going forward, so the first
    // step gives 0, and n going back, so it gives n - 1.
    int start = from ? from->PageIndex() : (goForward ? -1 : n);
    for (int step = 1; step <= n; ++step) {
        int i = goForward ? start + step : start - step;
        // Wraps at both ends. In C++ the remainder keeps the sign, so n is added: going back from
        // page 0 of 3, i is -1, -1 % 3 is -1, and (-1 + 3) % 3 is 2.
        i = ((i % n) + n) % n;
        TTabSheet* p = pages_[static_cast<std::size_t>(i)];
        if (p->tabVisible_ && p != from)
            return p;
    }
    return nullptr;
}

QRect TPageControl::ClientRect() const {
    const QWidget* w = Widget();
    if (!w)
        return QRect();
    const int tabs = tabBar_ ? tabBar_->sizeHint().height() : 0;
    // Leaves 2 pixels on each side: a 289 x 193 control with tabs 24 high gives a 285 x 165 area
    // at (2, 26).
    return QRect(2, tabs + 2, std::max(0, w->width() - 4), std::max(0, w->height() - tabs - 4));
}

void TPageControl::LayoutPages() {
    const QWidget* w = Widget();
    if (!w)
        return;
    if (tabBar_)
        tabBar_->setGeometry(0, 0, w->width(), tabBar_->sizeHint().height());
    const QRect area = ClientRect();
    // Hidden pages are placed too, so a page already has the right size when it is activated.
    for (TTabSheet* p : pages_)
        p->PlaceWidget(area);
}

void TPageControl::Resized() {
    LayoutPages();
    TControl::Resized();
}

} // namespace ui
