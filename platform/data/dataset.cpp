// TDataSet: record store, cursor, edit states, filters, Locate, bookmarks and notifications.
#include "platform/data/dataset.h"

#include "platform/data/datasource.h"
#include "platform/data/equalityindex.h"
#include "platform/data/filter.h"
#include "platform/rtl/exceptions.h"

#include <QStringList>
#include <algorithm>

namespace data {

namespace {

[[noreturn]] void Raise(const QString& message) {
    throw rtl::EDatabaseError(message);
}

// Which variant type a field type stores: columns of the same storage need no conversion.
int StorageOf(TFieldType type) {
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
        return 1;
    case ftInteger:
    case ftAutoInc:
        return 2;
    case ftFloat:
    case ftCurrency:
        return 3;
    default:
        // Gives each type without a case of its own a separate number, so two different types from
        // this branch never count as the same storage and BindFields converts between them.
        return 100 + static_cast<int>(type);
    }
}

// With loPartialKey the key has to be a prefix of the value: "Mad" finds "Madrid", but "rid" does
// not.
bool TextMatch(const QString& value, const QString& key, TLocateOptions options) {
    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (options & loPartialKey)
        return value.startsWith(key, cs);
    return value.compare(key, cs) == 0;
}

} // namespace

TDataSet::TDataSet(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TDataSet::~TDataSet() {
    // No Close(): the subclass part is already gone, so no hook or event may run.
    for (auto& rec : records_)
        rec->live = false;
    // Goes first because it deletes the default fields and takes them out of fields_. The loop
    // below then meets only persistent fields, which are detached but not deleted here.
    UnbindFields();
    for (TField* f : fields_.items_) {
        f->dataSet_ = nullptr;
        f->column_ = -1;
    }
    fields_.items_.clear();
    // Data sources hold a plain pointer back to the dataset, which would dangle after this
    // destructor.
    for (TDataSource* ds : dataSources_)
        ds->dataSet_ = nullptr;
}

// ---- opening and closing ----

void TDataSet::SetActive(bool value) {
    if (value)
        Open();
    else
        Close();
}

// Builds the whole dataset before the data sources hear of it: records, fields, bindings, filter
// and cursor come first, then one state notification. A failure on the way undoes these steps and
// leaves the dataset closed.
void TDataSet::Open() {
    if (Active())
        return;
    Run(BeforeOpen);
    try {
        ClearRecords();
        InternalOpen();
        // Has to follow InternalOpen, which may be what fills fieldDefs_. A single persistent
        // field is enough to suppress default fields altogether.
        if (fields_.items_.empty()) {
            for (int i = 0; i < fieldDefs_.Count(); ++i) {
                const TFieldDef& def = fieldDefs_[i];
                TField* f = CreateField(this, def.DataType);
                f->FieldName = def.Name;
                // The component name joins both names: dataset "Q" and column "Tipo" give "QTipo".
                f->Name = Name + def.Name;
                f->Size = def.Size;
                f->Required = def.Required;
                f->ReadOnly = def.ReadOnly;
                // Marks the field as owned by this opening, so that UnbindFields deletes it and
                // leaves persistent fields alone.
                defaultFields_.push_back(f);
                AddField(f);
            }
        }
        BindFields();
        state_ = dsBrowse; // the filter and the fields read records from here on
        if (filtered_)
            ApplyFilter();
    } catch (...) {
        state_ = dsInactive;
        // An error from InternalClose is swallowed so that the caller receives the one that made
        // the opening fail.
        try {
            InternalClose();
        } catch (...) {
        }
        ClearRecords();
        UnbindFields();
        filter_.reset();
        viewActive_ = false;
        throw;
    }
    cur_ = VisibleCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = cur_ < 0;
    // SetState does nothing when the state is unchanged. Going back to dsInactive, after the
    // direct assignment above, is what makes the next line send deUpdateState.
    state_ = dsInactive;
    SetState(dsBrowse);
    Run(AfterOpen);
    if (!IsEmpty())
        Run(AfterScroll);
}

void TDataSet::Close() {
    if (!Active())
        return;
    Run(BeforeClose);
    // An edit still pending after BeforeClose is dropped here; Close itself calls neither Post nor
    // Cancel.
    buffer_.clear();
    modified_ = false;
    InternalClose();
    ClearRecords();
    UnbindFields();
    filter_.reset();
    viewActive_ = false;
    // Sent once the store is empty and the fields are unbound, so a data source reacting to it
    // finds the dataset already closed.
    SetState(dsInactive);
    Run(AfterClose);
}

void TDataSet::BindFields() {
    for (TField* f : fields_.items_) {
        const int column = fieldDefs_.IndexOf(f->FieldName);
        // Raising here is enough to abandon the opening: Open catches it, unbinds the fields bound
        // so far and clears the records.
        if (column < 0)
            Raise(QStringLiteral("Campo '%1' no encontrado").arg(f->FieldName));
        f->column_ = column;
        TFieldDef& def = fieldDefs_[column];
        if (def.DataType == f->DataType())
            continue;
        // A persistent field fixes its column's type: convert what InternalOpen stored.
        if (StorageOf(def.DataType) != StorageOf(f->DataType())) {
            // Example: a ftWideString field over a ftInteger column has storage 1 against 2, so
            // each stored value is converted. A ftWideMemo field over a ftString column has 1 on
            // both sides and skips this. The indexes go first because they were built from the old
            // values.
            try {
                StoreChanged();
                for (auto& rec : records_)
                    rec->values[static_cast<std::size_t>(column)] =
                        TField::Convert(f->DataType(), rec->values[static_cast<std::size_t>(column)]);
            } catch (const rtl::Exception& e) {
                Raise(
                    QStringLiteral("Tipo no coincide para el campo '%1': %2").arg(f->FieldName, e.Message()));
            }
        }
        // From now on the def carries the field's type, so AddRecord converts later records to it
        // and ApplyFilter hands the same type to the filter expression.
        def.DataType = f->DataType();
    }
}

void TDataSet::UnbindFields() {
    for (TField* f : fields_.items_)
        f->column_ = -1;
    // The list is swapped into a local, so defaultFields_ is already empty while the fields are
    // deleted and nothing a destructor does to it can disturb this loop.
    std::vector<TField*> defaults;
    defaults.swap(defaultFields_);
    auto& items = fields_.items_;
    for (TField* f : defaults) {
        items.erase(std::remove(items.begin(), items.end(), f), items.end());
        // Cleared before the delete, so the field no longer points at this dataset when its
        // destructor runs.
        f->dataSet_ = nullptr;
        delete f;
    }
}

void TDataSet::AddField(TField* field) {
    fields_.items_.push_back(field);
    field->dataSet_ = this;
}

// Detaches the field without deleting it. It also has to leave defaultFields_, or UnbindFields
// would later delete a field that is no longer the dataset's.
void TDataSet::RemoveField(TField* field) {
    auto& items = fields_.items_;
    items.erase(std::remove(items.begin(), items.end(), field), items.end());
    defaultFields_.erase(std::remove(defaultFields_.begin(), defaultFields_.end(), field),
                         defaultFields_.end());
    field->dataSet_ = nullptr;
    field->column_ = -1;
    if (Active())
        DataEvent(deLayoutChange);
}

// ---- record store ----

void TDataSet::AddRecord(std::vector<rtl::Variant> values, TUpdateStatus status,
                         std::vector<rtl::Variant> original) {
    const std::size_t n = static_cast<std::size_t>(fieldDefs_.Count());
    // Fits the row to the defs: with three defs, two values gain a null third and a fourth value
    // is dropped. Code that indexes values by column relies on this length.
    values.resize(n, rtl::Variant::null());
    for (std::size_t i = 0; i < n; ++i)
        values[i] = TField::Convert(fieldDefs_[static_cast<int>(i)].DataType, values[i]);
    auto rec = std::make_shared<TRecordData>();
    rec->values = std::move(values);
    rec->status = status;
    if (!original.empty()) {
        original.resize(n, rtl::Variant::null());
        for (std::size_t i = 0; i < n; ++i)
            original[i] = TField::Convert(fieldDefs_[static_cast<int>(i)].DataType, original[i]);
        rec->original = std::move(original);
    }
    rec->indexHint = static_cast<int>(records_.size());
    StoreChanged();
    records_.push_back(rec);
    // During Open the view is not active yet, so records go to the store alone and ApplyFilter
    // tests them afterwards in one pass.
    if (viewActive_ && Passes(rec))
        view_.push_back(rec);
}

// The record goes straight to the change log and never enters records_, so it has no position and
// cannot be visited. Unlike AddRecord, this pads the values but does not convert them.
void TDataSet::AddDeletedRecord(std::vector<rtl::Variant> original) {
    const std::size_t n = static_cast<std::size_t>(fieldDefs_.Count());
    original.resize(n, rtl::Variant::null());
    auto rec = std::make_shared<TRecordData>();
    rec->original = std::move(original);
    rec->values = rec->original;
    rec->status = usDeleted;
    rec->live = false;
    deleted_.push_back(rec);
}

void TDataSet::ClearRecords() {
    StoreChanged();
    // A record can outlive the store while someone else holds its shared pointer; the flag lets
    // VisibleIndexOf reject it all the same.
    for (auto& rec : records_)
        rec->live = false;
    records_.clear();
    deleted_.clear();
    view_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
}

// Sends deDataSetChange but runs neither BeforeScroll nor AfterScroll, and leaves state_ as it is.
void TDataSet::Resync() {
    if (viewActive_)
        RebuildView();
    cur_ = VisibleCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = cur_ < 0;
    DataEvent(deDataSetChange);
}

const TRecordData& TDataSet::StoredRecord(int index) const {
    if (index < 0 || index >= StoredRecordCount())
        throw rtl::EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return *records_[static_cast<std::size_t>(index)];
}

int TDataSet::VisibleCount() const {
    return static_cast<int>(viewActive_ ? view_.size() : records_.size());
}

// Does no range check: index must lie between 0 and VisibleCount() - 1, so callers rule out a
// cursor of -1 first.
const TDataSet::RecordPtr& TDataSet::Visible(int index) const {
    return viewActive_ ? view_[static_cast<std::size_t>(index)] : records_[static_cast<std::size_t>(index)];
}

// The hint is believed only if that very record is still there. Inserts and deletes do not update
// the hints of the records behind them: after deleting position 2, the record hinted at 5 sits at
// 4, so the search finds it and renews the hint.
int TDataSet::StoreIndexOf(const RecordPtr& record) const {
    const int hint = record->indexHint;
    if (hint >= 0 && hint < StoredRecordCount() && records_[static_cast<std::size_t>(hint)] == record)
        return hint;
    const auto it = std::find(records_.begin(), records_.end(), record);
    if (it == records_.end())
        return -1;
    record->indexHint = static_cast<int>(it - records_.begin());
    return record->indexHint;
}

int TDataSet::VisibleIndexOf(const RecordPtr& record) const {
    if (!record || !record->live)
        return -1;
    if (!viewActive_)
        return StoreIndexOf(record);
    const auto it = std::find(view_.begin(), view_.end(), record);
    return it == view_.end() ? -1 : static_cast<int>(it - view_.begin());
}

// ---- field access ----

const rtl::Variant* TDataSet::CurrentValue(int column) const {
    const auto c = static_cast<std::size_t>(column);
    // The order of these sources matters. A record under test by OnFilterRecord hides both the
    // edit buffer and the cursor, so the handler reads the candidate through the ordinary fields.
    // The pointer returned leads into live storage and must not be kept across a change.
    if (candidate_)
        return c < candidate_->values.size() ? &candidate_->values[c] : nullptr;
    if (state_ == dsEdit || state_ == dsInsert)
        return c < buffer_.size() ? &buffer_[c] : nullptr;
    if (state_ == dsBrowse && cur_ >= 0) {
        const auto& values = Visible(cur_)->values;
        return c < values.size() ? &values[c] : nullptr;
    }
    return nullptr;
}

// Answers the value from before the change log, not from before the last Post: a record loaded
// with 10 and posted as 12 still gives 10. During an edit it reads the stored record, never the
// buffer.
rtl::Variant TDataSet::FieldOldValue(int column) const {
    if (state_ == dsInactive || state_ == dsInsert || cur_ < 0)
        return rtl::Variant::null();
    const auto& rec = Visible(cur_);
    const auto& values = rec->original.empty() ? rec->values : rec->original;
    const auto c = static_cast<std::size_t>(column);
    return c < values.size() && !values[c].isEmpty() ? values[c] : rtl::Variant::null();
}

void TDataSet::SetFieldValue(TField& field, const rtl::Variant& value) {
    CheckEditing();
    if (field.ReadOnly)
        Raise(QStringLiteral("El campo '%1' no se puede modificar").arg(field.DisplayLabel()));
    const auto c = static_cast<std::size_t>(field.column_);
    if (field.column_ < 0 || c >= buffer_.size())
        Raise(QStringLiteral("Campo '%1' no encontrado").arg(field.FieldName));
    rtl::Variant converted =
        TField::Convert(field.DataType(), value, IsStringType(field.DataType()) ? field.Size : 0);
    // The new value is put into the buffer before OnValidate runs, so the handler sees it by
    // reading the field. An exception from the handler restores the previous value.
    if (field.OnValidate) {
        rtl::Variant previous = buffer_[c];
        buffer_[c] = std::move(converted);
        try {
            field.OnValidate(field);
        } catch (...) {
            buffer_[c] = std::move(previous);
            throw;
        }
    } else {
        buffer_[c] = std::move(converted);
    }
    // Set only after validation, so a rejected value alone does not make CheckBrowseMode post the
    // record.
    modified_ = true;
    if (field.OnChange)
        field.OnChange(field);
    DataEvent(deFieldChange, &field);
}

// ---- state ----

void TDataSet::CheckActive() const {
    if (!Active())
        Raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado"));
}

void TDataSet::CheckEditing() const {
    if (state_ != dsEdit && state_ != dsInsert)
        Raise(QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
}

void TDataSet::SetState(TDataSetState state) {
    if (state_ == state)
        return;
    state_ = state;
    DataEvent(deUpdateState);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    // modified_ is tested only after both notifications, because controls may write their pending
    // values in response, and SetFieldValue then sets the flag. Testing earlier could cancel an
    // edit that exists only in a control.
    DataEvent(deCheckBrowseMode);
    UpdateRecord();
    if (modified_)
        Post();
    else
        Cancel();
}

void TDataSet::UpdateRecord() {
    if (state_ == dsEdit || state_ == dsInsert)
        DataEvent(deUpdateRecord);
}

TUpdateStatus TDataSet::UpdateStatus() const {
    if (state_ == dsInsert)
        return usInserted;
    if (state_ == dsInactive || cur_ < 0)
        return usUnmodified;
    return Visible(cur_)->status;
}

// ---- navigation ----

void TDataSet::EndScroll() {
    DataEvent(deDataSetScroll);
    Run(AfterScroll);
}

// The scroll events and the notification are sent even if the cursor was already on the first
// record.
void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    Run(BeforeScroll);
    cur_ = VisibleCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = cur_ < 0;
    EndScroll();
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    Run(BeforeScroll);
    cur_ = VisibleCount() - 1;
    eof_ = true;
    // On an empty dataset the cursor becomes -1 and both flags are true.
    bof_ = cur_ < 0;
    EndScroll();
}

void TDataSet::Next() {
    MoveBy(1);
}

void TDataSet::Prior() {
    MoveBy(-1);
}

// Eof is set by trying to pass the last record, not by reaching it. With five records and the
// cursor at 3, MoveBy(1) goes to 4 with Eof still false; another MoveBy(1) stays at 4, answers 0
// and sets Eof. A loop that runs until Eof therefore visits the last record too.
int TDataSet::MoveBy(int distance) {
    CheckActive();
    CheckBrowseMode();
    int moved = 0;
    Run(BeforeScroll);
    // Counted after CheckBrowseMode and BeforeScroll, since a posted record may have left the view
    // or a handler may have changed the store.
    const int n = VisibleCount();
    if (n > 0 && distance != 0) {
        // Computed in 64 bits because the cursor plus a very large distance could overflow an int.
        const long long target = static_cast<long long>(cur_) + distance;
        if (distance > 0) {
            bof_ = false;
            eof_ = target > n - 1;
            const int to = static_cast<int>(std::min<long long>(target, n - 1));
            moved = to - cur_;
            cur_ = to;
        } else {
            eof_ = false;
            bof_ = target < 0;
            const int to = static_cast<int>(std::max<long long>(target, 0));
            moved = to - cur_;
            cur_ = to;
        }
    }
    EndScroll();
    return moved;
}

int TDataSet::RecordCount() const {
    return Active() ? VisibleCount() : 0;
}

int TDataSet::RecNo() const {
    if (state_ == dsInsert)
        return -1;
    if (!Active() || cur_ < 0)
        return 0;
    return cur_ + 1;
}

void TDataSet::SetRecNo(int value) {
    CheckActive();
    CheckBrowseMode();
    const int n = VisibleCount();
    if (n == 0)
        return;
    // Out-of-range numbers go to the nearest end: with 10 records, 0 becomes 1 and 25 becomes 10.
    // If that is the current record, no scroll event runs.
    const int target = std::clamp(value, 1, n) - 1;
    if (target == cur_)
        return;
    Run(BeforeScroll);
    cur_ = target;
    bof_ = eof_ = false;
    EndScroll();
}

bool TDataSet::IsEmpty() const {
    if (!Active())
        return true;
    if (state_ == dsInsert)
        return false;
    return VisibleCount() == 0;
}

// ---- editing ----

void TDataSet::Append() {
    BeginInsertAppend(true);
}

void TDataSet::Insert() {
    BeginInsertAppend(false);
}

void TDataSet::BeginInsertAppend(bool append) {
    CheckActive();
    CheckBrowseMode();
    Run(BeforeInsert);
    Run(BeforeScroll);
    buffer_.assign(static_cast<std::size_t>(fieldDefs_.Count()), rtl::Variant::null());
    // insertReturn_ is a position among the visible records, while insertAt_ is one in the store.
    // With a filter on, the third visible record may be store position 7: Insert then keeps 2 and
    // 7. Append stores -1 as insertAt_, and Insert without a current record stores 0.
    insertReturn_ = cur_;
    insertAt_ = (append || cur_ < 0) ? (append ? -1 : 0) : StoreIndexOf(Visible(cur_));
    modified_ = false;
    bof_ = eof_ = false;
    // The state changes before OnNewRecord because SetFieldValue refuses to write outside edit and
    // insert mode, and the handler is where default values are set.
    SetState(dsInsert);
    try {
        Run(OnNewRecord);
    } catch (...) {
        Cancel();
        throw;
    }
    DataEvent(deDataSetChange);
    Run(AfterInsert);
    Run(AfterScroll);
}

void TDataSet::Edit() {
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    if (IsEmpty()) {
        Append();
        return;
    }
    Run(BeforeEdit);
    // Editing works on a copy, so the stored record keeps its values until Post and Cancel only
    // has to discard the buffer.
    buffer_ = Visible(cur_)->values;
    modified_ = false;
    SetState(dsEdit);
    DataEvent(deRecordChange);
    Run(AfterEdit);
}

void TDataSet::Post() {
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    // Controls write first, then BeforePost can inspect or complete the record, and only then are
    // required fields checked. An exception in any of these steps leaves the buffer and the edit
    // state in place.
    UpdateRecord();
    Run(BeforePost);
    for (TField* f : fields_.items_)
        if (f->Required && f->IsNull())
            Raise(QStringLiteral("El campo '%1' debe tener un valor").arg(f->DisplayLabel()));

    StoreChanged();
    if (state_ == dsInsert) {
        auto rec = std::make_shared<TRecordData>();
        rec->values = buffer_;
        rec->status = usInserted;
        const int at = insertAt_ < 0 ? StoredRecordCount() : std::min(insertAt_, StoredRecordCount());
        rec->indexHint = at;
        // Stored before InternalPost because the hook receives the index of a record that must
        // already exist. Each failure path below takes it out again.
        records_.insert(records_.begin() + at, rec);
        int viewAt = -1;
        if (viewActive_) {
            bool passes = false;
            try {
                passes = Passes(rec);
            } catch (...) {
                records_.erase(records_.begin() + at);
                throw;
            }
            if (passes) {
                // Append goes to the end of the view, Insert without a current record to the
                // front, and any other Insert to the old cursor position. With four visible
                // records and the cursor at 2, Append gives 4 and Insert gives 2.
                viewAt = insertAt_ < 0 || insertReturn_ < 0
                             ? (insertAt_ < 0 ? static_cast<int>(view_.size()) : 0)
                             : insertReturn_;
                view_.insert(view_.begin() + viewAt, rec);
            }
        }
        try {
            InternalPost(at, true);
        } catch (...) {
            // The state is still dsInsert and the buffer is intact, so the caller can correct the
            // values and post again, or cancel.
            records_.erase(records_.begin() + at);
            if (viewAt >= 0)
                view_.erase(view_.begin() + viewAt);
            throw;
        }
        // The cursor moves to the new record. If the filter hides it, the cursor returns to its
        // old position, limited to the last visible record; with nothing visible this gives min(0,
        // -1), that is -1.
        if (!viewActive_)
            cur_ = at;
        else if (viewAt >= 0)
            cur_ = viewAt;
        else
            cur_ = std::min(std::max(insertReturn_, 0), VisibleCount() - 1);
    } else {
        const RecordPtr rec = Visible(cur_);
        const std::vector<rtl::Variant> previous = rec->values;
        const TUpdateStatus previousStatus = rec->status;
        // The original values are taken at the first change only, so later posts keep the oldest
        // ones. An inserted record stays usInserted and gets no originals.
        if (rec->status == usUnmodified) {
            rec->original = rec->values;
            rec->status = usModified;
        }
        rec->values = buffer_;
        try {
            InternalPost(StoreIndexOf(rec), false);
        } catch (...) {
            rec->values = previous;
            rec->status = previousStatus;
            if (previousStatus == usUnmodified)
                rec->original.clear();
            throw;
        }
        // The edited record may no longer match the filter. Once it leaves the view, the following
        // record takes its index; if it was the last of five, the cursor drops from 4 to 3.
        if (viewActive_ && !Passes(rec)) {
            view_.erase(view_.begin() + cur_);
            cur_ = std::min(cur_, VisibleCount() - 1);
        }
    }
    buffer_.clear();
    modified_ = false;
    // Assigns both flags the same answer: true only when no record is left to stand on.
    bof_ = eof_ = cur_ < 0;
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    Run(AfterPost);
}

void TDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    Run(BeforeCancel);
    const bool wasInsert = state_ == dsInsert;
    buffer_.clear();
    modified_ = false;
    // Only an insert has to restore the cursor; an edit never left its record.
    if (wasInsert) {
        cur_ = std::min(insertReturn_, VisibleCount() - 1);
        bof_ = eof_ = cur_ < 0;
    }
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    Run(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (VisibleCount() == 0)
        Raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"));
    // Linked controls are notified, but a pending edit is not posted: its buffer is discarded
    // below together with the record.
    DataEvent(deCheckBrowseMode);
    Run(BeforeDelete);
    Run(BeforeScroll);
    const RecordPtr rec = Visible(cur_);
    const int at = StoreIndexOf(rec);
    // Called while the record is still stored, so the index is valid for the hook and an exception
    // leaves the store unchanged.
    InternalDelete(at);
    buffer_.clear();
    modified_ = false;
    StoreChanged();
    records_.erase(records_.begin() + at);
    if (viewActive_)
        view_.erase(view_.begin() + cur_);
    rec->live = false;
    // A record inserted since the last merge disappears without a trace, as the log has nothing to
    // undo for it. Others are logged with the values from before their first change.
    if (rec->status != usInserted) {
        if (rec->original.empty())
            rec->original = rec->values;
        rec->status = usDeleted;
        deleted_.push_back(rec);
    }
    // Keeping the index makes the next record current. Deleting the last of three moves the cursor
    // from 2 to 1, and deleting the only record gives -1.
    cur_ = std::min(cur_, VisibleCount() - 1);
    bof_ = eof_ = cur_ < 0;
    SetState(dsBrowse); // from dsEdit without a Cancel
    DataEvent(deDataSetChange);
    Run(AfterDelete);
    Run(AfterScroll);
}

void TDataSet::AppendRecord(const std::vector<rtl::Variant>& values) {
    Append();
    try {
        // Values follow the order of the fields, not of the defs. Surplus values are ignored, and
        // fields without one keep what the new record gave them.
        for (std::size_t i = 0; i < values.size() && static_cast<int>(i) < FieldCount(); ++i)
            fields_[static_cast<int>(i)]->SetValue(values[i]);
        Post();
    } catch (...) {
        // If the exception came from AfterPost, the record is already stored and the state is
        // dsBrowse, so Cancel returns at once and the record stays.
        Cancel();
        throw;
    }
}

// ---- change log ----

int TDataSet::ChangeCount() const {
    // Deleted records are kept outside records_, so they are counted separately. A record modified
    // several times counts once.
    int n = static_cast<int>(deleted_.size());
    for (const auto& rec : records_)
        if (rec->status != usUnmodified)
            ++n;
    return n;
}

// The current values become the new baseline that FieldOldValue answers. No value changes, so the
// indexes can stay.
void TDataSet::MergeChangeLog() {
    for (auto& rec : records_) {
        rec->status = usUnmodified;
        rec->original.clear();
    }
    deleted_.clear();
}

// ---- Locate ----

bool TDataSet::Locate(const QString& keyFields, const rtl::Variant& keyValues, TLocateOptions options) {
    CheckActive();
    CheckBrowseMode();
    std::vector<TField*> fields;
    for (const QString& part : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            fields.push_back(FieldByName(name));
    }
    if (fields.empty())
        Raise(QStringLiteral("Campo '%1' no encontrado").arg(keyFields));

    std::vector<rtl::Variant> keys;
    // A single field accepts a plain value or a one-element array; several fields need an array of
    // exactly their number.
    if (fields.size() == 1 && !(keyValues.isArray() && keyValues.arrayCount() == 1)) {
        keys.push_back(keyValues);
    } else {
        if (!keyValues.isArray() || keyValues.arrayCount() != static_cast<int>(fields.size()))
            Raise(QStringLiteral("La cantidad de valores no coincide con la cantidad de campos"));
        // Goes by the array's own bounds, because a variant array need not start at 0.
        for (int i = keyValues.arrayLowBound(); i <= keyValues.arrayHighBound(); ++i)
            keys.push_back(keyValues.at(i));
    }
    // A key that cannot take the field's type matches no record.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        try {
            keys[i] = TField::Convert(fields[i]->DataType(), keys[i]);
        } catch (const rtl::Exception&) {
            return false;
        }
    }

    // The search starts at the first visible record, not at the cursor, so repeating a call finds
    // the same record again.
    const int n = VisibleCount();
    for (int r = 0; r < n; ++r) {
        const auto& values = Visible(r)->values;
        bool all = true;
        for (std::size_t i = 0; i < fields.size() && all; ++i) {
            const rtl::Variant& v = values[static_cast<std::size_t>(fields[i]->column_)];
            const rtl::Variant& k = keys[i];
            // A null key matches only a value that is empty or null; a null on just one side is a
            // mismatch and never reaches the comparisons below.
            if (k.isNull() || v.isEmptyOrNull())
                all = k.isNull() && v.isEmptyOrNull();
            else if (IsStringType(fields[i]->DataType()) || fields[i]->DataType() == ftMemo ||
                     fields[i]->DataType() == ftWideMemo)
                all = TextMatch(v.rawString(), k.rawString(), options);
            else
                all = v.compare(k) == 0;
        }
        if (all) {
            // Scroll events run only for a match. A failed search leaves the cursor alone,
            // although CheckBrowseMode has already ended any pending edit.
            Run(BeforeScroll);
            cur_ = r;
            bof_ = eof_ = false;
            EndScroll();
            return true;
        }
    }
    return false;
}

// ---- filters ----

bool TDataSet::Passes(const RecordPtr& record) {
    // The filter text is tested first, so OnFilterRecord is asked only about records that the text
    // accepts.
    if (filter_ && !filter_->Matches(record->values))
        return false;
    if (!OnFilterRecord)
        return true;
    bool accept = true;
    // Redirects CurrentValue to this record for the duration of the handler. It is reset on both
    // exits, or fields would go on showing the candidate instead of the current record.
    candidate_ = record.get();
    try {
        OnFilterRecord(*this, accept);
    } catch (...) {
        candidate_ = nullptr;
        throw;
    }
    candidate_ = nullptr;
    return accept;
}

void TDataSet::RebuildView() {
    // Built aside and swapped in at the end, so an exception from the filter leaves the previous
    // view whole.
    std::vector<RecordPtr> view;
    if (const std::optional<std::vector<int>> candidates = IndexedCandidates()) {
        for (const int i : *candidates)
            if (Passes(records_[static_cast<std::size_t>(i)]))
                view.push_back(records_[static_cast<std::size_t>(i)]);
    } else {
        for (const auto& rec : records_)
            if (Passes(rec))
                view.push_back(rec);
    }
    view_.swap(view);
}

// Drops the indexes of all columns; IndexedCandidates builds again those that the next filter run
// needs.
void TDataSet::StoreChanged() {
    indexes_.clear();
}

// Below this many records a scan costs less than building an index.
constexpr std::size_t kIndexFrom = 512;

std::optional<std::vector<int>> TDataSet::IndexedCandidates() {
    // OnFilterRecord sees every record, as a scan would show it.
    if (!filter_ || OnFilterRecord || records_.size() < kIndexFrom)
        return std::nullopt;
    // No result means "scan everything", while an empty list means that no record can match. Of
    // several terms the shortest list wins: with 400 and 12 candidates, only the 12 are tested.
    // This relies on each term being necessary for a match, since RebuildView never looks at
    // records outside the list.
    std::optional<std::vector<int>> best;
    for (const FilterExpression::EqualityTerm& t : filter_->EqualityTerms()) {
        if (FilterExpression::ComparesAsText(t.type) && filter_->CaseInsensitive())
            continue;
        // Taken by reference, so a newly built index stays in the map and serves later filters on
        // that column until the store changes.
        std::unique_ptr<EqualityIndex>& index = indexes_[t.column];
        if (!index)
            index = std::make_unique<EqualityIndex>(records_, t.column, t.type);
        std::optional<std::vector<int>> candidates = index->Candidates(t.literal);
        if (candidates && (!best || candidates->size() < best->size()))
            best = std::move(candidates);
    }
    return best;
}

void TDataSet::ApplyFilter() {
    // The old filter is switched off first, so a failure further down leaves every stored record
    // visible. The cursor is not adjusted here, although its index may now mean another record:
    // Open and the filter setters reposition it afterwards.
    filter_.reset();
    viewActive_ = false;
    view_.clear();
    if (!filtered_ || (filterText_.trimmed().isEmpty() && !OnFilterRecord))
        return;
    if (!filterText_.trimmed().isEmpty()) {
        const auto resolve = [this](const QString& name) -> std::optional<FilterExpression::Column> {
            const int i = fieldDefs_.IndexOf(name);
            if (i < 0)
                return std::nullopt;
            return FilterExpression::Column{i, fieldDefs_[i].DataType};
        };
        filter_ = std::make_unique<FilterExpression>(filterText_, resolve,
                                                     (filterOptions_ & foCaseInsensitive) != 0);
    }
    try {
        RebuildView();
    } catch (...) {
        filter_.reset();
        view_.clear();
        throw;
    }
    viewActive_ = true;
}

void TDataSet::SetFilter(const QString& text) {
    if (text == filterText_)
        return;
    // A pending edit is settled while the old filter still applies, because Post uses it to decide
    // whether the record stays visible.
    if (Active() && filtered_)
        CheckBrowseMode();
    filterText_ = text;
    if (Active() && filtered_) {
        try {
            ApplyFilter();
        } catch (...) {
            // The new text is kept but filtering is turned off, and Resync puts the cursor on the
            // first of all records before the error goes on to the caller.
            filtered_ = false;
            Resync();
            throw;
        }
        Resync();
    }
}

void TDataSet::SetFiltered(bool value) {
    if (value == filtered_)
        return;
    if (Active())
        CheckBrowseMode();
    filtered_ = value;
    if (Active()) {
        try {
            // Also the way to turn filtering off: ApplyFilter discards the view and returns early
            // when filtered_ is false.
            ApplyFilter();
        } catch (...) {
            filtered_ = false;
            Resync();
            throw;
        }
        Resync();
    }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
    if (options == filterOptions_)
        return;
    filterOptions_ = options;
    if (Active() && filtered_) {
        CheckBrowseMode();
        try {
            ApplyFilter();
        } catch (...) {
            filtered_ = false;
            Resync();
            throw;
        }
        Resync();
    }
}

// ---- bookmarks ----

TBookmark TDataSet::GetBookmark() const {
    TBookmark bm;
    // A record being inserted is not stored until Post, so there is nothing to mark and the
    // bookmark stays null.
    if (Active() && state_ != dsInsert && cur_ >= 0) {
        bm.record_ = Visible(cur_);
        bm.owner_ = this;
    }
    return bm;
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const {
    if (!Active() || bookmark.owner_ != this)
        return false;
    // Existing is not enough: a record hidden by the filter makes the bookmark invalid until it is
    // visible again.
    return VisibleIndexOf(bookmark.record_.lock()) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    CheckActive();
    CheckBrowseMode();
    // Looked up after CheckBrowseMode, since posting can move or hide records. A failure raises
    // before any scroll event and leaves the cursor in place.
    const int index = bookmark.owner_ == this ? VisibleIndexOf(bookmark.record_.lock()) : -1;
    if (index < 0)
        Raise(QStringLiteral("Registro no encontrado"));
    Run(BeforeScroll);
    cur_ = index;
    bof_ = eof_ = false;
    EndScroll();
}

// ---- notifications ----

void TDataSet::DisableControls() {
    // Only the outermost call notes the state, so nested calls do not overwrite what
    // EnableControls compares with.
    if (disableCount_ == 0)
        disableState_ = state_;
    ++disableCount_;
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0)
        return;
    if (--disableCount_ > 0)
        return;
    // If browsing became editing in between, both events are sent. If the dataset was opened or
    // closed in between, one of the states is dsInactive and only the state event goes out.
    if (disableState_ != state_)
        DataEvent(deUpdateState);
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
    // Suspended events are lost, not queued. That includes deUpdateRecord, so controls are not
    // asked for their values while notifications are disabled.
    if (disableCount_ > 0)
        return;
    // A handler may detach a data source: walk a copy.
    const std::vector<TDataSource*> sources = dataSources_;
    // Each source is looked up again in the live list, because an earlier handler may have
    // detached it and the copied pointer may no longer be valid.
    for (TDataSource* ds : sources)
        if (std::find(dataSources_.begin(), dataSources_.end(), ds) != dataSources_.end())
            ds->DataEvent(event, field);
}

} // namespace data
