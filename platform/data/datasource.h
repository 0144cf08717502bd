// TDataSource and TDataLink: how controls follow a dataset's data and state changes.
#pragma once

#include "platform/data/types.h"
#include "platform/rtl/component.h"
#include "platform/rtl/export.h"

#include <functional>
#include <vector>

namespace data {

class TDataSet;
class TDataLink;
class TField;

class CZ_EXPORT TDataSource : public rtl::TComponent {
public:
    explicit TDataSource(rtl::TComponent* owner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    TDataSetState State() const;

    // OnDataChange: the current record moved or changed (field: the changed field, or nullptr).
    std::function<void(TDataSource&, TField* field)> OnDataChange;
    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&)> OnUpdateData; // before Post: write pending values

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, TField* field);
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

// A control's connection to a data source; controls subclass it and override the notifications.
class CZ_EXPORT TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);
    TDataSet* DataSet() const;
    bool Active() const;  // linked to an enabled data source on an open dataset
    bool Editing() const; // the dataset edits or inserts
    bool Edit();          // puts the dataset in edit mode; answers Editing()

protected:
    virtual void ActiveChanged() {}
    virtual void EditingChanged() {}
    virtual void DataSetChanged() {} // also for scrolls, unless DataSetScrolled is overridden
    virtual void DataSetScrolled() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void Notify(TDataEvent event, TField* field);

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
};

} // namespace data
