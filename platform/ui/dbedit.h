// TDBEdit: an edit bound to one field of a data source. It shows the field's text, follows scrolls
// and state changes, and writes the typed text back on exit or when the dataset asks its controls.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/edit.h"

#include <memory>

namespace data {
class TDataSource;
class TField;
} // namespace data

namespace ui {

class CZ_EXPORT TDBEdit : public TEdit {
public:
    explicit TDBEdit(rtl::TComponent* owner);
    ~TDBEdit() override;

    data::TDataSource* DataSource() const;
    void SetDataSource(data::TDataSource* source);
    QString DataField() const { return dataField_; }
    void SetDataField(const QString& name);
    data::TField* Field() const; // nullptr when not bound to an open dataset's field

    // Writes a pending change into the field (the dataset stays in edit mode).
    void UpdateRecord();

protected:
    void KeyPress(QChar& key) override;
    void UserEdited() override;
    void DoExit() override;
    void DoEnter() override;

private:
    class Link;
    friend class Link;
    void Reload(); // shows the field's value and forgets a pending change
    void WriteField();

    std::unique_ptr<Link> link_;
    QString dataField_;
    bool pending_ = false;
    bool loading_ = false;
    bool writing_ = false;
    bool starting_ = false;
};

} // namespace ui
