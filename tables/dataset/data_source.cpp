/*
 * Connects a dataset to the links that follow it. Dataset events enter through
 * TDataSource::DataEvent and fan out to each TDataLink, which turns them into calls such as
 * RecordChanged or LayoutChanged. State travels separately: SyncState derives the source's state
 * from the dataset and the enabled flag, and each link's UpdateState reduces it to active and
 * editing flags. TMasterDataLink builds on this to tell a detail dataset when the master fields it
 * depends on change.
 */
#include "tables/dataset/data_source.h"

#include <algorithm>

#include "tables/dataset/database_error.h"

namespace vt::platform {
namespace {

constexpr char kCircularDataLink[] = "Circular data links are not allowed";

}  // namespace

// --- TDataSource ------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  BeginDestroy();
  // Works on a copy because SetDataSource erases the link from links_.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Checked before anything is changed, so a refused dataset leaves the present connection as it
  // was.
  if (IsLinkedTo(dataSet)) DatabaseError(kCircularDataLink);
  if (dataSet_ != nullptr) {
    auto& sources = dataSet_->dataSources_;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    RemoveFreeNotification(dataSet_);
  }
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    dataSet_->dataSources_.push_back(this);
    FreeNotification(dataSet_);
    if (dataSet_->Active()) dataSet_->UpdateBufferCount();
  }
  // Comes last, so links and handlers that react to the new state find both sides already
  // connected.
  SyncState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  SyncState();
}

void TDataSource::Edit() {
  // Browse state implies a dataset, since SyncState yields dsInactive without one; no null check
  // is needed.
  if (autoEdit_ && state_ == TDataSetState::dsBrowse) dataSet_->Edit();
}

// Climbs from the dataset to its own source, then to that source's dataset, and so on. If detail D
// takes its master from this source, D is refused as this source's dataset at the first step. A
// null dataset is never linked.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  while (dataSet != nullptr) {
    TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == dataSet_) {
    // The dataset is being freed: its list is going away with it.
    dataSet_ = nullptr;
    SyncState();
  }
}

void TDataSource::SyncState() {
  // A disabled source looks inactive to its links even while its dataset is open.
  TDataSetState state = dataSet_ != nullptr && enabled_ ? dataSet_->State() : TDataSetState::dsInactive;
  if (state == state_) return;
  bool wasActive = state_ != TDataSetState::dsInactive;
  // Stored before the links are told, because UpdateState reads it back through State().
  state_ = state;
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
  (void)wasActive;
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, const void* info) {
  // Handled ahead of the inactive test below, since this event is what can bring an inactive
  // source to life.
  if (event == TDataEvent::deUpdateState) {
    SyncState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  NotifyLinks(event, info);
  if (event == TDataEvent::deFieldChange || event == TDataEvent::deRecordChange ||
      event == TDataEvent::deDataSetChange || event == TDataEvent::deDataSetScroll ||
      event == TDataEvent::deLayoutChange) {
    // What info points to depends on the event: a field here, but an int for a scroll. Other
    // events therefore give the handler a null field.
    TField* field = event == TDataEvent::deFieldChange ? static_cast<TField*>(const_cast<void*>(info)) : nullptr;
    if (OnDataChange) OnDataChange(*this, field);
  } else if (event == TDataEvent::deUpdateRecord && OnUpdateData) {
    OnUpdateData(*this);
  }
}

void TDataSource::NotifyLinks(TDataEvent event, const void* info) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event, info);
}

// --- TDataLink --------------------------------------------------------------

TDataLink::~TDataLink() {
  // Derived parts are already gone, so the changes this sets off no longer reach their overrides.
  SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) {
    auto& links = dataSource_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  dataSource_ = source;
  if (dataSource_ != nullptr) {
    dataSource_->links_.push_back(this);
    if (dataSource_->dataSet_ != nullptr && dataSource_->dataSet_->Active()) dataSource_->dataSet_->UpdateBufferCount();
  }
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  // Zero or a negative count becomes 1.
  if (count < 1) count = 1;
  bufferCount_ = count;
  TDataSet* dataSet = DataSet();
  if (dataSet != nullptr && dataSet->Active()) dataSet->UpdateBufferCount();
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  return active_ && dataSet != nullptr ? dataSet->ActiveRecord() : 0;
}

int TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  return active_ && dataSet != nullptr ? dataSet->BufferedRecordCount() : 0;
}

bool TDataLink::Edit() {
  if (dataSource_ != nullptr && !editing_) dataSource_->Edit();
  // UpdateState sets editing_ when the new state comes back, so the result tells whether editing
  // really began; with autoEdit_ off it stays false.
  return editing_;
}

void TDataLink::UpdateState() {
  TDataSetState state = dataSource_ == nullptr ? TDataSetState::dsInactive : dataSource_->State();
  bool active = state != TDataSetState::dsInactive;
  // Activity is settled before editing, and each flag is stored before its hook runs. Going from
  // dsEdit to dsInactive, ActiveChanged runs while editing_ is still true, then EditingChanged
  // follows.
  if (active != active_) {
    active_ = active;
    ActiveChanged();
  }
  bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, const void* info) {
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      RecordChanged(static_cast<TField*>(const_cast<void*>(info)));
      break;
    case TDataEvent::deDataSetChange:
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      // The scroll distance arrives as a pointer to int; null counts as 0.
      DataSetScrolled(info == nullptr ? 0 : *static_cast<const int*>(info));
      break;
    case TDataEvent::deLayoutChange:
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      UpdateData();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

// --- TMasterDataLink --------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == fieldNames_) return;
  fieldNames_ = names;
  ActiveChanged();
}

void TMasterDataLink::ResolveFields() {
  fields_.clear();
  if (Active() && DataSet() != nullptr) DataSet()->GetFieldList(fields_, fieldNames_);
}

// Looks the master fields up again, then tells an active detail. Without usable fields, because
// the link is inactive or no names resolve, the detail gets OnMasterDisable instead of
// OnMasterChange.
void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      ResolveFields();
    } catch (...) {
      // A failed lookup may leave part of the list behind; an empty one keeps RecordChanged quiet.
      // The detail isn't told, as the exception leaves first.
      fields_.clear();
      throw;
    }
  }
  if (detail_ == nullptr || !detail_->Active()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() {
  // Replaces the field pointers held from the old layout.
  ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (!Active() || DataSource()->State() == TDataSetState::dsSetKey || fields_.empty()) return;
  // A null field stands for the whole record and passes. With only field A linked, a change to
  // field B stops here and the detail isn't disturbed.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (detail_ != nullptr && detail_->Active() && OnMasterChange) OnMasterChange();
}

}  // namespace vt::platform
