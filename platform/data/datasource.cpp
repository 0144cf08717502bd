// TDataSource and TDataLink.
#include "platform/data/datasource.h"

#include "platform/data/dataset.h"

#include <algorithm>

namespace data {

// Passes dataset events on to the links attached to a data source and to the source's own
// handlers. DataEvent is the entry point: it forwards an event to TDataLink::Notify, which turns
// it into the virtual calls that link subclasses override. Source and link hold plain pointers to
// each other, so each destructor must undo the connection. A link's active_ and editing_ are
// cached and are refreshed by deUpdateState, so a change of dataset, enabled flag or link must be
// followed by that event.
TDataSource::TDataSource(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TDataSource::~TDataSource() {
    // Detaching comes first so that links still attached get their ActiveChanged and
    // EditingChanged calls while this source is intact.
    SetDataSet(nullptr);
    for (TDataLink* link : links_) {
        // A link that outlives the source would otherwise call RemoveLink on it from its own
        // destructor.
        link->dataSource_ = nullptr;
        link->active_ = link->editing_ = false;
    }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    if (dataSet_) {
        auto& list = dataSet_->dataSources_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->dataSources_.push_back(this);
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links)
        link->Notify(deUpdateState, nullptr);
    if (enabled_ && OnStateChange)
        OnStateChange(*this);
}

void TDataSource::SetEnabled(bool value) {
    if (value == enabled_)
        return;
    enabled_ = value;
    // Links are notified directly because DataEvent returns at once while enabled_ is false, and
    // they would not learn that they became inactive.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links)
        link->Notify(deUpdateState, nullptr);
}

TDataSetState TDataSource::State() const {
    return dataSet_ && enabled_ ? dataSet_->State() : dsInactive;
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
    if (!enabled_)
        return;
    // A state change reaches the handler before the links; the data and update events below reach
    // the links first.
    if (event == deUpdateState && OnStateChange)
        OnStateChange(*this);
    // A notification may detach or destroy links. The copy keeps the iteration valid, and the
    // search in links_ skips a link that has gone meanwhile.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            link->Notify(event, field);
    switch (event) {
    case deFieldChange:
        if (OnDataChange)
            OnDataChange(*this, field);
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(*this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(*this);
        break;
    default:
        break;
    }
}

void TDataSource::AddLink(TDataLink* link) {
    links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

TDataLink::~TDataLink() {
    if (dataSource_)
        dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_)
        return;
    if (dataSource_)
        dataSource_->RemoveLink(this);
    dataSource_ = dataSource;
    if (dataSource_)
        dataSource_->AddLink(this);
    Notify(deUpdateState, nullptr);
}

TDataSet* TDataLink::DataSet() const {
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    return active_;
}

bool TDataLink::Editing() const {
    return editing_;
}

bool TDataLink::Edit() {
    // editing_ is refreshed only by a deUpdateState event, so the result is true only if that
    // event arrives during this call.
    if (active_ && !editing_)
        DataSet()->Edit();
    return editing_;
}

void TDataLink::Notify(TDataEvent event, TField* field) {
    switch (event) {
    case deUpdateState: {
        const bool active = dataSource_ && dataSource_->Enabled() && DataSet() && DataSet()->Active();
        if (active != active_) {
            active_ = active;
            ActiveChanged();
        }
        // Computed after active_, so when a dataset closes during an edit ActiveChanged runs first
        // and EditingChanged second. An inactive link stops at the first operand and leaves
        // State() uncalled.
        const bool editing = active_ && (DataSet()->State() == dsEdit || DataSet()->State() == dsInsert);
        if (editing != editing_) {
            editing_ = editing;
            EditingChanged();
        }
        break;
    }
    case deFieldChange:
    case deRecordChange:
        if (active_)
            RecordChanged(field);
        break;
    case deDataSetChange:
        if (active_)
            DataSetChanged();
        break;
    case deDataSetScroll:
        if (active_)
            DataSetScrolled();
        break;
    case deLayoutChange:
        if (active_)
            LayoutChanged();
        break;
    case deUpdateRecord:
        if (active_)
            UpdateData();
        break;
    default:
        break;
    }
}

} // namespace data
