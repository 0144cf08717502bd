// TMainMenu and TMenuItem: a form's menu bar and its items with check marks. An item is owned by its
// owner component; its parent item only lists it (freeing a parent frees its sub-items too).
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <QPointer>
#include <QString>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

namespace ui {

class TForm;
class TMainMenu;

class CZ_EXPORT TMenuItem : public rtl::TComponent {
public:
    explicit TMenuItem(rtl::TComponent* owner);
    ~TMenuItem() override; // leaves its parent item and frees its sub-items

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    bool Checked() const { return checked_; }
    void SetChecked(bool value);
    // With AutoCheck a click inverts the check mark before OnClick runs.
    bool AutoCheck() const { return autoCheck_; }
    void SetAutoCheck(bool value) { autoCheck_ = value; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);

    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    void Remove(TMenuItem* item); // detaches without freeing
    void Delete(int index);       // detaches without freeing
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Items(int index) const; // EListError when out of range
    TMenuItem* operator[](int index) const { return Items(index); }
    int IndexOf(const TMenuItem* item) const;
    TMenuItem* Parent() const { return parent_; }

    // What a user's click does: the check mark (AutoCheck), then OnClick.
    void Click();

    TNotifyEvent OnClick;

    QAction* Action() const;

private:
    friend class TMainMenu;
    void Rebuild(); // puts the sub-items' actions in this item's submenu (or the menu bar)
    void Triggered();

    QPointer<QAction> action_;
    QPointer<QMenu> submenu_;
    QString caption_;
    bool checked_ = false;
    bool autoCheck_ = false;
    bool enabled_ = true;
    bool visible_ = true;
    TMenuItem* parent_ = nullptr;
    TMainMenu* menu_ = nullptr; // set on the root item of a main menu
    std::vector<TMenuItem*> items_;
};

class CZ_EXPORT TMainMenu : public rtl::TComponent {
public:
    // When the owner is a form without a menu, the menu becomes that form's menu.
    explicit TMainMenu(rtl::TComponent* owner);
    ~TMainMenu() override;

    TMenuItem* Items() const { return root_; } // the top level
    QMenuBar* Bar() const;
    TForm* Form() const { return form_; }

private:
    friend class TForm;
    friend class TMenuItem;
    TMenuItem* root_;
    QPointer<QMenuBar> bar_;
    TForm* form_ = nullptr;
};

} // namespace ui
