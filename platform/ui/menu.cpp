// TMainMenu and TMenuItem on QMenuBar, QMenu and QAction.
#include "platform/ui/menu.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

namespace ui {

// Keeps a tree of menu items and mirrors it in Qt's menu objects. Each item has a QAction, and one
// with sub-items also gets a QMenu, except the root of a TMainMenu, which fills the menu bar.
// Insert and Remove update items_ and parent_ first, then Rebuild lists the actions again in that
// order. A user's click travels from the action through Triggered to Click, which code can also
// call directly.
TMenuItem::TMenuItem(rtl::TComponent* owner) : rtl::TComponent(owner) {
    action_ = new QAction(nullptr);
    // Checkable so the mark shows; Qt's own toggling is undone in Triggered.
    action_->setCheckable(true);
    action_->setChecked(false);
    QObject::connect(action_.data(), &QAction::triggered, action_.data(),
                     [this] { SafeCall([this] { Triggered(); }); });
}

TMenuItem::~TMenuItem() {
    // Leave the parent while the action still exists, so its menu is rebuilt without this item.
    if (parent_)
        parent_->Remove(this);
    // Each child is unlinked before it is deleted; with parent_ still set, its destructor would
    // call Remove on this item in the middle of its own destruction.
    while (!items_.empty()) {
        TMenuItem* last = items_.back();
        items_.pop_back();
        last->parent_ = nullptr;
        delete last; // also leaves its owner
    }
    // QMenu is a widget and needs the application object, so these deletes run only while one
    // exists. The QPointers are null if Qt has already deleted the objects.
    if (QCoreApplication::instance()) {
        delete submenu_.data();
        delete action_.data();
    }
}

QAction* TMenuItem::Action() const {
    return action_.data();
}

void TMenuItem::SetCaption(const QString& caption) {
    caption_ = caption;
    // A caption of "-" makes a separator without text; any other caption turns it back into a
    // normal item.
    if (action_)
        action_->setText(caption == QLatin1String("-") ? QString() : caption);
    if (action_)
        action_->setSeparator(caption == QLatin1String("-"));
    if (submenu_)
        submenu_->setTitle(caption);
}

void TMenuItem::SetChecked(bool value) {
    checked_ = value;
    if (action_) {
        const QSignalBlocker block(action_.data());
        action_->setChecked(value);
    }
}

void TMenuItem::SetEnabled(bool value) {
    enabled_ = value;
    if (action_)
        action_->setEnabled(value);
}

void TMenuItem::SetVisible(bool value) {
    visible_ = value;
    if (action_)
        action_->setVisible(value);
}

// Example with AutoCheck and an unchecked item: Qt toggles the action to checked,
// SetChecked(false) restores it, then Click sets it to checked once. Without AutoCheck the mark
// ends as it began.
void TMenuItem::Triggered() {
    SetChecked(checked_); // Qt toggled the action already: show the item's own state again
    Click();
}

void TMenuItem::Click() {
    if (!enabled_)
        return;
    if (autoCheck_)
        SetChecked(!checked_);
    if (OnClick)
        OnClick(this);
}

void TMenuItem::Add(TMenuItem* item) {
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item) {
    if (!item)
        return;
    // Walks from this item up to the root. Adding an ancestor or the item itself would close a
    // loop, and freeing the tree would then come back to an item already being destroyed.
    for (const TMenuItem* p = this; p; p = p->parent_)
        if (p == item)
            throw rtl::EInvalidOperation(
                QStringLiteral("Un elemento de menú no puede contenerse a sí mismo"));
    if (item->parent_)
        item->parent_->Remove(item);
    // Clamp only after the removal, which may have shortened this same list: moving the first of
    // three items to index 3 leaves a count of 2, so it lands at 2, the end.
    index = std::clamp(index, 0, Count());
    items_.insert(items_.begin() + index, item);
    item->parent_ = this;
    Rebuild();
}

void TMenuItem::Remove(TMenuItem* item) {
    const auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end())
        return;
    items_.erase(it);
    item->parent_ = nullptr;
    Rebuild();
}

void TMenuItem::Delete(int index) {
    // Items throws for a bad index before anything is detached.
    Remove(Items(index));
}

TMenuItem* TMenuItem::Items(int index) const {
    if (index < 0 || index >= Count())
        throw rtl::EListError(QStringLiteral("Índice de menú fuera de límites (%1)").arg(index));
    return items_[static_cast<std::size_t>(index)];
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
    const auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TMenuItem::Rebuild() {
    QWidget* target = nullptr;
    if (menu_) {
        target = menu_->Bar();
    } else {
        // Without sub-items the item becomes a plain, checkable entry again. Deleting the menu
        // clears the QPointer, so a later Insert creates a new one.
        if (items_.empty()) {
            if (action_)
                action_->setMenu(nullptr);
            if (action_)
                action_->setCheckable(true);
            delete submenu_.data();
            return;
        }
        if (!submenu_) {
            submenu_ = new QMenu(caption_);
            if (action_) {
                action_->setCheckable(false);
                action_->setMenu(submenu_.data());
            }
        }
        target = submenu_.data();
    }
    if (!target)
        return;
    // Emptying and refilling the target gives it the order of items_. removeAction only detaches
    // an action, and actions() returns a copy, so removing during the loop is fine.
    for (QAction* a : target->actions())
        target->removeAction(a);
    for (TMenuItem* item : items_)
        if (item->action_)
            target->addAction(item->action_.data());
}

TMainMenu::TMainMenu(rtl::TComponent* owner) : rtl::TComponent(owner) {
    bar_ = new QMenuBar(nullptr);
    root_ = new TMenuItem(this);
    // Set before any sub-item is added, so that Rebuild targets the bar instead of creating a
    // submenu.
    root_->menu_ = this;
    if (auto* form = dynamic_cast<TForm*>(owner))
        if (form->Menu() == nullptr)
            form->SetMenu(this);
}

QMenuBar* TMainMenu::Bar() const {
    return bar_.data();
}

TMainMenu::~TMainMenu() {
    // Detach from the form first, while the root item and the bar still exist.
    if (form_)
        form_->SetMenu(nullptr);
    // root_ is owned (freed by the component base after this body), but its sub-items may have other
    // owners: free the tree now, while the bar still exists.
    delete root_;
    root_ = nullptr;
    // bar_ is null if a parent widget has already deleted the bar, which prevents a second delete.
    if (bar_ && QCoreApplication::instance())
        delete bar_.data();
}

} // namespace ui
