// TDBEdit: the data link and the write-back of the typed text.
#include "platform/ui/dbedit.h"

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/ui/application.h"

#include <QApplication>
#include <QLineEdit>

namespace ui {

namespace {

// Sets a flag for the length of a scope.
struct FlagScope {
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    bool& flag_;
};

} // namespace

class TDBEdit::Link : public data::TDataLink {
public:
    explicit Link(TDBEdit* edit) : edit_(edit) {}

protected:
    void ActiveChanged() override { Changed(); }
    void EditingChanged() override {
        if (!Editing())
            Changed();
    }
    void DataSetChanged() override { Changed(); }
    void DataSetScrolled() override { Changed(); }
    void LayoutChanged() override { Changed(); }
    void RecordChanged(data::TField* field) override {
        if (field == nullptr || field == edit_->Field())
            Changed();
    }
    void UpdateData() override { edit_->WriteField(); }

private:
    // Notifications caused by the edit itself (entering edit mode, writing the field) keep the text.
    void Changed() {
        if (!edit_->starting_ && !edit_->writing_)
            edit_->Reload();
    }
    TDBEdit* edit_;
};

TDBEdit::TDBEdit(rtl::TComponent* owner) : TEdit(owner), link_(std::make_unique<Link>(this)) {
    Reload();
}

TDBEdit::~TDBEdit() {
    link_.reset();
}

data::TDataSource* TDBEdit::DataSource() const {
    return link_->DataSource();
}

void TDBEdit::SetDataSource(data::TDataSource* source) {
    link_->SetDataSource(source);
    Reload();
}

void TDBEdit::SetDataField(const QString& name) {
    dataField_ = name;
    Reload();
}

data::TField* TDBEdit::Field() const {
    if (!link_->Active() || dataField_.isEmpty())
        return nullptr;
    return link_->DataSet()->FindField(dataField_);
}

void TDBEdit::Reload() {
    pending_ = false;
    Modified = false;
    QLineEdit* e = LineEdit();
    if (!e)
        return;
    data::TField* f = Field();
    QString text;
    if (f)
        text = (Focused() || link_->Editing()) ? f->AsString() : f->DisplayText();
    loading_ = true;
    SetText(text);
    loading_ = false;
    e->setReadOnly(ReadOnly() || (f && f->ReadOnly));
    if (f && f->Size > 0 && data::IsStringType(f->DataType()) && MaxLength() == 0)
        e->setMaxLength(f->Size);
}

void TDBEdit::KeyPress(QChar& key) {
    TEdit::KeyPress(key);
    if (key.isNull() || !key.isPrint() || ReadOnly())
        return;
    data::TField* f = Field();
    if (!f)
        return;
    // Typing needs the dataset in edit mode; a field that cannot be edited drops the key.
    bool editing = false;
    {
        FlagScope scope(starting_);
        editing = !f->ReadOnly && link_->Edit();
    }
    if (!editing)
        key = QChar();
}

void TDBEdit::UserEdited() {
    if (loading_)
        return;
    data::TField* f = Field();
    if (!f)
        return;
    if (!link_->Editing()) {
        bool editing = false;
        {
            FlagScope scope(starting_);
            editing = link_->Edit();
        }
        if (!editing) {
            Reload();
            return;
        }
    }
    pending_ = true;
}

void TDBEdit::WriteField() {
    data::TField* f = Field();
    if (!pending_ || !f)
        return;
    {
        FlagScope scope(writing_);
        f->SetAsString(Text()); // a bad value raises; the text stays so the user can correct it
    }
    pending_ = false;
}

void TDBEdit::UpdateRecord() {
    if (pending_ && link_->Editing())
        WriteField();
}

void TDBEdit::DoEnter() {
    if (!pending_)
        Reload(); // the edit text of the field (no display format) while focused
    TEdit::DoEnter();
}

void TDBEdit::DoExit() {
    // The value goes into the field before the exit handler sees it; a bad value keeps the focus.
    try {
        UpdateRecord();
    } catch (...) {
        SetFocus();
        SelectAll();
        throw;
    }
    if (!pending_ && !link_->Editing())
        Reload();
    TEdit::DoExit();
}

} // namespace ui
