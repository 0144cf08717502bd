// TDataSet: the in-memory record store, cursor, edit states, filters, Locate and bookmarks that
// every dataset kind shares; subclasses fill it in InternalOpen.
#pragma once

#include "platform/data/field.h"
#include "platform/data/fielddefs.h"
#include "platform/data/params.h"
#include "platform/data/types.h"
#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace data {

class TDataSource;
class FilterExpression;
class EqualityIndex;

// One stored record: its current values, its change-log status and, for modified and deleted
// records, the values it had before the change log began.
struct CZ_EXPORT TRecordData {
    std::vector<rtl::Variant> values;
    std::vector<rtl::Variant> original; // empty for unmodified and inserted records
    TUpdateStatus status = usUnmodified;
    int indexHint = 0; // last known position in the store (speeds up bookmark lookups)
    bool live = true;  // false once deleted or the dataset closed
};

// A bookmark names one record of one dataset; it stays valid while that record exists and passes
// the dataset's filter.
class CZ_EXPORT TBookmark {
public:
    TBookmark() = default;
    bool IsNull() const { return record_.expired(); }

private:
    friend class TDataSet;
    std::weak_ptr<TRecordData> record_;
    const void* owner_ = nullptr;
};

class CZ_EXPORT TDataSet : public rtl::TComponent {
public:
    using Event = std::function<void(TDataSet&)>;

    explicit TDataSet(rtl::TComponent* owner);
    ~TDataSet() override; // detaches persistent fields and data sources

    // Opening and closing. Open creates default fields from FieldDefs when no persistent field
    // exists; persistent fields bind to the defs of their FieldName (EDatabaseError when missing).
    void Open();
    void Close();
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value);
    TDataSetState State() const { return state_; }

    // Navigation over the visible records (those that pass the filter when Filtered). Leaving edit
    // or insert mode first posts a modified record and cancels an unmodified one.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance); // the distance actually moved
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    int RecordCount() const; // visible records; 0 when closed
    int RecNo() const;       // 1-based; 0 when closed or empty, -1 while inserting
    void SetRecNo(int value);
    bool IsEmpty() const;

    // Editing.
    void Append();
    void Insert(); // before the current record
    void Edit();   // on an empty dataset: Append
    void Post();   // required fields must have a value
    void Cancel();
    void Delete();
    void AppendRecord(const std::vector<rtl::Variant>& values); // Append, values by position, Post
    bool Modified() const { return modified_; }
    TUpdateStatus UpdateStatus() const; // of the current record; usInserted while inserting
    void CheckBrowseMode();             // posts or cancels a pending edit
    void UpdateRecord();                // asks the linked controls to write their values

    // Fields and their definitions.
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FieldByName(const QString& name) const { return fields_.FieldByName(name); }
    TField* FindField(const QString& name) const { return fields_.FindField(name); }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    TParams& Params() { return params_; }
    const TParams& Params() const { return params_; }

    // Moves to the first visible record whose fields ("a;b;c", any case) match the values (one
    // variant, or a variant array with one element per field). Values are converted to each
    // field's type; loPartialKey makes texts match by prefix, loCaseInsensitive ignores case.
    // Not found: stays where it was and answers false.
    bool Locate(const QString& keyFields, const rtl::Variant& keyValues, TLocateOptions options = 0);

    // Filtering. A bad filter text raises EDatabaseError when it is applied (Filtered on and the
    // dataset open); the dataset then stays unfiltered.
    const QString& Filter() const { return filterText_; }
    void SetFilter(const QString& text);
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool value);
    TFilterOptions FilterOptions() const { return filterOptions_; }
    void SetFilterOptions(TFilterOptions options);

    // Bookmarks.
    TBookmark GetBookmark() const;                // null bookmark when there is no current record
    void GotoBookmark(const TBookmark& bookmark); // EDatabaseError "Registro no encontrado"
    bool BookmarkValid(const TBookmark& bookmark) const;
    void FreeBookmark(TBookmark& bookmark) { bookmark = TBookmark(); }

    // Suspends notifications to data sources; the calls nest. The last EnableControls sends one
    // data-change notification (and a state change when the state differs from the one at the
    // first DisableControls).
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Change log: every stored record keeps its status until the log is merged.
    int ChangeCount() const;
    void MergeChangeLog();

    // Events.
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    Event BeforeScroll, AfterScroll;
    Event BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    Event BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete;
    Event OnNewRecord;
    // Set accept to false to hide the current candidate record (read it through the fields).
    std::function<void(TDataSet&, bool& accept)> OnFilterRecord;

    // Record store, read-only, for providers and change logs: every live record in order.
    int StoredRecordCount() const { return static_cast<int>(records_.size()); }
    const TRecordData& StoredRecord(int index) const; // EListError when out of range
    // Deleted records kept for the change log (status usDeleted, original values).
    const std::vector<std::shared_ptr<TRecordData>>& DeletedRecords() const { return deleted_; }

protected:
    // Fill FieldDefs (unless the caller defined them) and the records with AddRecord.
    virtual void InternalOpen() {}
    virtual void InternalClose() {}
    // Notifications after a record was stored by Post (index into the store) and before a
    // record is removed by Delete.
    virtual void InternalPost(int /*storeIndex*/, bool /*inserted*/) {}
    virtual void InternalDelete(int /*storeIndex*/) {}

    // Adds a record at the end of the store; values by field-def position, converted to the
    // defs' types. Only from InternalOpen or while browsing.
    void AddRecord(std::vector<rtl::Variant> values, TUpdateStatus status = usUnmodified,
                   std::vector<rtl::Variant> original = {});
    // Adds a deleted record to the change log (from a data packet).
    void AddDeletedRecord(std::vector<rtl::Variant> original);
    void ClearRecords(); // empties the store and the change log; the cursor has no record
    // Resets the cursor to the first record after the store changed; sends a data-change.
    void Resync();
    void DataEvent(TDataEvent event, TField* field = nullptr);

private:
    friend class TField;
    friend class TDataSource;
    using RecordPtr = std::shared_ptr<TRecordData>;

    // Field access for TField.
    const rtl::Variant* CurrentValue(int column) const;
    void SetFieldValue(TField& field, const rtl::Variant& value);
    rtl::Variant FieldOldValue(int column) const;

    void CheckActive() const;
    void CheckEditing() const;
    void SetState(TDataSetState state);
    void BindFields();
    void UnbindFields();
    void AddField(TField* field);
    void RemoveField(TField* field);
    void EndScroll(); // notifies the move and runs AfterScroll
    void BeginInsertAppend(bool append);
    int VisibleCount() const;
    const RecordPtr& Visible(int index) const;
    int StoreIndexOf(const RecordPtr& record) const;
    int VisibleIndexOf(const RecordPtr& record) const; // -1 when hidden or gone
    void RebuildView();
    std::optional<std::vector<int>> IndexedCandidates();
    void StoreChanged(); // after any change of the store or of a record's values
    bool Passes(const RecordPtr& record);
    void ApplyFilter();
    void Run(const Event& event) {
        if (event)
            event(*this);
    }

    TFields fields_;
    std::vector<TField*> defaultFields_; // created by Open, freed by Close
    TFieldDefs fieldDefs_;
    TParams params_;
    std::vector<TDataSource*> dataSources_;

    std::vector<RecordPtr> records_;
    std::vector<RecordPtr> deleted_;
    std::vector<RecordPtr> view_; // visible records while a filter is active
    bool viewActive_ = false;
    int cur_ = -1; // index into the visible records; -1 when there is none
    bool bof_ = true;
    bool eof_ = true;

    TDataSetState state_ = dsInactive;
    std::vector<rtl::Variant> buffer_; // edit or insert buffer
    int insertAt_ = -1;                // store index of a pending insert; -1 appends
    int insertReturn_ = -1;            // cursor to return to when an insert is cancelled
    bool modified_ = false;
    const TRecordData* candidate_ = nullptr; // record under test by OnFilterRecord

    QString filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_ = 0;
    std::unique_ptr<FilterExpression> filter_;
    std::map<int, std::unique_ptr<EqualityIndex>> indexes_; // by column, built on first use

    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
};

} // namespace data
