// TDBNavigator: buttons that move through and edit a data source's dataset; the visible set is chosen.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <array>
#include <memory>

class QToolButton;

namespace data {
class TDataSource;
}

namespace ui {

enum TNavigateBtn {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh
};
using TNavButtonSet = unsigned; // bit (1 << TNavigateBtn)

constexpr TNavButtonSet NavButton(TNavigateBtn b) {
    return 1u << static_cast<unsigned>(b);
}
constexpr TNavButtonSet nbAllButtons = (1u << 10) - 1;

class CZ_EXPORT TDBNavigator : public TControl {
public:
    explicit TDBNavigator(rtl::TComponent* owner);
    ~TDBNavigator() override;

    data::TDataSource* DataSource() const;
    void SetDataSource(data::TDataSource* source);
    TNavButtonSet VisibleButtons() const { return visible_; }
    void SetVisibleButtons(TNavButtonSet buttons);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    // Delete asks for confirmation through the dialogs service.
    bool ConfirmDelete = true;

    // What pressing the button does.
    void BtnClick(TNavigateBtn button);
    QToolButton* Button(TNavigateBtn button) const;
    bool ButtonEnabled(TNavigateBtn button) const;

    std::function<void(rtl::TComponent* sender, TNavigateBtn button)> OnClick;

protected:
    void Resized() override;
    bool ClicksFromMouse() const override { return false; }

private:
    class Link;
    friend class Link;
    void UpdateButtons();
    void Arrange();

    std::unique_ptr<Link> link_;
    std::array<QToolButton*, 10> buttons_{};
    TNavButtonSet visible_ = nbAllButtons;
    bool flat_ = false;
};

} // namespace ui
