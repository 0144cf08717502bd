// TRadioGroup on QGroupBox with a QButtonGroup.
#include "platform/ui/radiogroup.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>

namespace ui {

// Shows a list of texts as radio buttons in a group box and keeps the index of the chosen one.
// SetItems rebuilds the buttons and gives each its item position as its id in the button group. A
// click brings that id to SetItemIndex, the same way that code takes, so OnClick runs for both.
// Arrange places the buttons again whenever the items, the columns or the size change.
TRadioGroup::TRadioGroup(rtl::TComponent* owner) : TControl(owner, new QGroupBox()) {
    Widget()->resize(185, 105);
    group_ = new QButtonGroup(Widget());
    group_->setExclusive(true);
    QObject::connect(group_, &QButtonGroup::idClicked, Context(), [this](int id) { SetItemIndex(id); });
}

QString TRadioGroup::Caption() const {
    auto* box = static_cast<QGroupBox*>(Widget());
    return box ? box->title() : QString();
}

void TRadioGroup::SetCaption(const QString& caption) {
    if (auto* box = static_cast<QGroupBox*>(Widget()))
        box->setTitle(caption);
}

void TRadioGroup::SetItems(const QStringList& items) {
    if (!Widget())
        return;
    for (QRadioButton* b : buttons_) {
        group_->removeButton(b);
        delete b;
    }
    buttons_.clear();
    items_ = items;
    // Reset directly and not through SetItemIndex; the new buttons start unchecked, and OnClick
    // does not run.
    itemIndex_ = -1;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], Widget());
        group_->addButton(b, i);
        WatchObject(b);
        b->show();
        buttons_.push_back(b);
    }
    Arrange();
}

void TRadioGroup::SetColumns(int value) {
    columns_ = std::max(1, value);
    Arrange();
}

QRadioButton* TRadioGroup::Button(int index) const {
    if (!Widget() || index < 0 || index >= static_cast<int>(buttons_.size()))
        return nullptr;
    return buttons_[static_cast<std::size_t>(index)];
}

void TRadioGroup::SetItemIndex(int value) {
    // Any value out of range means none chosen. The vector keeps its size after the widget is
    // gone, so the check still holds then, while the pointers are left alone.
    if (value < -1 || value >= static_cast<int>(buttons_.size()))
        value = -1;
    const bool changed = value != itemIndex_;
    itemIndex_ = value;
    if (!Widget()) {
        // The buttons went with the widget.
    } else if (value < 0) {
        // An exclusive group cannot uncheck its last button.
        group_->setExclusive(false);
        for (QRadioButton* b : buttons_)
            b->setChecked(false);
        group_->setExclusive(true);
    } else {
        // Checking from code does not emit idClicked, so this does not lead back here.
        buttons_[static_cast<std::size_t>(value)]->setChecked(true);
    }
    // Clearing the choice or choosing the same item again does not run OnClick.
    if (changed && value >= 0)
        Fire([this] {
            if (OnClick)
                OnClick(this);
        });
}

void TRadioGroup::Arrange() {
    QWidget* w = Widget();
    if (!w || buttons_.empty())
        return;
    const int top = w->fontMetrics().height() + 2;
    // Rounds up: 5 buttons in 2 columns give (5 + 2 - 1) / 2 = 3 rows.
    const int rows = (static_cast<int>(buttons_.size()) + columns_ - 1) / columns_;
    // Keeps 8 pixels free on each side: a width of 185 with 2 columns gives (185 - 16) / 2 = 84.
    const int width = std::max(1, (w->width() - 16) / columns_);
    const int height = std::max(1, (w->height() - top - 4) / std::max(1, rows));
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // Fills column by column: with 3 rows, item 2 ends column 0 and item 3 starts column 1.
        const int col = static_cast<int>(i) / rows;
        const int row = static_cast<int>(i) % rows;
        buttons_[i]->setGeometry(8 + col * width, top + row * height, width, std::max(height, 17));
    }
}

void TRadioGroup::Resized() {
    Arrange();
    TControl::Resized();
}

} // namespace ui
