// Data sources and data links: how other objects follow a dataset.
//
// A TDataSource connects one dataset to any number of data links; the
// dataset passes every data event (TDataSet::DataEvent) to its sources,
// which pass it to their links while the source is Enabled. A link asks
// for BufferCount record buffers (the dataset keeps the largest request),
// hears state, scroll, record and layout changes, and writes pending
// values on deUpdateRecord. TMasterDataLink is the master side of a
// master/detail pair: it resolves MasterFields on the master dataset and
// calls OnMasterChange when the master's current record or those fields
// change, OnMasterDisable when the master closes. A source freed before its
// dataset, or a dataset freed before its source, unhooks itself. Not
// thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tables/dataset/component.h"
#include "tables/dataset/dataset.h"

namespace vt::platform {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // "Circular data links are not allowed" when `dataSet` follows this
  // source through its master sources (IsLinkedTo).
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // The dataset's state while enabled; dsInactive otherwise.
  TDataSetState State() const { return state_; }
  // Puts the dataset into dsEdit when AutoEdit is set and it browses.
  void Edit();
  // True when `dataSet`, or a master it follows, follows this source.
  bool IsLinkedTo(const TDataSet* dataSet) const;

  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, const void* info);
  void NotifyLinks(TDataEvent event, const void* info);
  void SyncState();

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return dataSource_ == nullptr ? nullptr : dataSource_->DataSet(); }
  // Source enabled and its dataset open.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int count);
  int ActiveRecord() const;
  int RecordCount() const;
  // The source's Edit; answers whether the dataset is now editing.
  bool Edit();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, const void* info);
  void UpdateState();

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  int bufferCount_ = 1;
};

// A link whose dataset is a detail of its source's dataset.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  const std::string& FieldNames() const { return fieldNames_; }
  // ";"-separated master field names; re-resolved at once when active.
  void SetFieldNames(const std::string& names);
  // The master fields, resolved while the link is active.
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* GetDetailDataSet() override { return detail_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  void ResolveFields();

  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace vt::platform
