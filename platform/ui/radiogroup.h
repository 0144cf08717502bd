// TRadioGroup: a captioned group of radio buttons laid out in columns; ItemIndex is the chosen one.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace ui {

class CZ_EXPORT TRadioGroup : public TControl {
public:
    explicit TRadioGroup(rtl::TComponent* owner);

    QString Caption() const;
    void SetCaption(const QString& caption);
    QStringList Items() const { return items_; }
    void SetItems(const QStringList& items); // the selection is cleared
    int Columns() const { return columns_; }
    void SetColumns(int value);
    // -1: none chosen. Choosing another item (also from code) runs OnClick.
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int value);

    QRadioButton* Button(int index) const; // nullptr when out of range

protected:
    bool ClicksFromMouse() const override { return false; }
    void Resized() override;

private:
    void Arrange();
    QButtonGroup* group_ = nullptr;
    std::vector<QRadioButton*> buttons_;
    QStringList items_;
    int columns_ = 1;
    int itemIndex_ = -1;
};

} // namespace ui
