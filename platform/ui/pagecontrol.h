// TPageControl and TTabSheet: pages with tabs; a tab can be hidden while its page stays in the
// control, and any page can be made the active one.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <vector>

class QTabBar;

namespace ui {

class TPageControl;

class CZ_EXPORT TTabSheet : public TControl {
public:
    explicit TTabSheet(rtl::TComponent* owner);
    ~TTabSheet() override; // leaves its page control

    TPageControl* PageControl() const { return pageControl_; }
    void SetPageControl(TPageControl* pageControl);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    bool TabVisible() const { return tabVisible_; }
    void SetTabVisible(bool value);
    int PageIndex() const; // -1 outside a page control
    int TabIndex() const;  // position among the visible tabs, -1 when its tab is hidden

private:
    friend class TPageControl;
    TPageControl* pageControl_ = nullptr;
    QString caption_;
    bool tabVisible_ = true;
};

class CZ_EXPORT TPageControl : public TControl {
public:
    explicit TPageControl(rtl::TComponent* owner);
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet* Pages(int index) const; // EListError when out of range
    TTabSheet* ActivePage() const { return active_; }
    void SetActivePage(TTabSheet* page); // a page whose tab is hidden shows without a selected tab
    int ActivePageIndex() const;
    void SetActivePageIndex(int index);
    // The next page (or the previous one) whose tab is visible, from the given page.
    TTabSheet* FindNextPage(TTabSheet* from, bool goForward) const;

    QTabBar* TabBar() const { return tabBar_.data(); }
    QRect ClientRect() const override; // the page area below the tabs

    TNotifyEvent OnChange;

protected:
    bool ClicksFromMouse() const override { return false; }
    void Resized() override;

private:
    friend class TTabSheet;
    void AddPage(TTabSheet* page);
    void RemovePage(TTabSheet* page);
    void SyncTabs();
    void LayoutPages();

    QPointer<QTabBar> tabBar_;
    std::vector<TTabSheet*> pages_;
    TTabSheet* active_ = nullptr;
    bool syncing_ = false;
};

} // namespace ui
