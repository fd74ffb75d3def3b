// TVTDBTable: the dataset over one table of a database. It opens an engine
// cursor on TableName in the database named by DatabaseName, keeps the
// table's field and index definitions for the framework (also while
// closed), chooses the active index by IndexName or by IndexFieldNames,
// finds records by key (FindKey), follows a master dataset through a key
// range, serves Locate and Lookup with a second cursor on a suitable index,
// and maintains the table's files (CreateTable, DeleteTable, EmptyTable,
// RepairTable, UpgradeTable, AlterTable).
//
// Maintenance runs on a temporary cursor of its own while the in-use flag
// 3 holds the database; every operation but EmptyTable needs the table
// closed and refuses an open one before any file is touched. Engine
// failures arrive as EVTDBEngineError, rule failures as EDatabaseError
// (texts below). A table is used by the thread of its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/components/restructure_defs.h"
#include "tables/components/vtdb_dataset.h"
#include "tables/cursor/table_definition.h"
#include "tables/dataset/data_source.h"
#include "tables/dataset/index_defs.h"
#include "tables/dataset/string_list.h"

namespace vt::tables {

class TDataCursor;

class TVTDBTable : public TVTDBDBDataSet {
 public:
  using TSteppedProgressEvent = std::function<void(TVTDBTable& sender, const std::string& step, uint16_t percentDone)>;
  using TLogEvent = std::function<void(TVTDBTable& sender, const std::string& logMessage)>;
  using TDataLostEvent = std::function<void(TVTDBTable& sender, TDataLossCause cause, const std::string& contextInfo,
                                            bool& continueRestructure, bool& stopAsking)>;

  explicit TVTDBTable(platform::TComponent* owner);
  ~TVTDBTable() override;

  std::string EngineVersion() const { return "3.26"; }
  void SetEngineVersion(const std::string&) {}

  const std::string& TableName() const { return tableName_; }
  // Path separators become the native one. A name with a folder (and a
  // table not in memory) sets DatabaseName to the folder, with its trailing
  // separator, and keeps the file name; an extension stays. Only while
  // closed.
  void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  // Only while closed.
  void SetExclusive(bool value);
  // After an open: whether the cursor could only read the table.
  bool ReadOnly() const { return readOnly_; }
  // Only while closed.
  void SetReadOnly(bool value);
  // DatabaseName is "Memory" (letter case ignored).
  bool InMemory() const;

  // The active order: an index by name ("" the primary index) or the index
  // whose fields are the ";"-separated names. Each reads empty while the
  // other is in use. On an open table the dataset moves to the new order
  // and stays on its record (the master range, if any, applied again); a
  // name no index answers fails and leaves the order as it was.
  std::string IndexName() const { return indexByFields_ ? std::string() : indexText_; }
  void SetIndexName(const std::string& name);
  std::string IndexFieldNames() const { return indexByFields_ ? indexText_ : std::string(); }
  void SetIndexFieldNames(const std::string& names);

  // Makes the first record whose leading key fields equal `values` (one
  // value per key field, fewer for a partial key) current; false, the
  // dataset unmoved, when there is none.
  bool FindKey(const std::vector<platform::TVariant>& values);
  // Hands the edited range to the cursor and goes to its first record;
  // nothing when it equals the applied one.
  void ApplyRange();
  // Shows every record again, the current one kept.
  void CancelRange();

  // The master/detail link: this table shows the records whose leading key
  // fields of the active index equal the master's MasterFields, and a new
  // record takes those values. "Circular data links are not allowed." when
  // `source`'s dataset follows this table.
  platform::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(platform::TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }

  // The table's indexes; filled from the table when not up to date.
  platform::TIndexDefs& IndexDefs() { return indexDefs_; }
  void SetIndexDefs(const platform::TIndexDefs& defs) { indexDefs_.Assign(defs); }
  // Set whenever FieldDefs or IndexDefs are changed from outside.
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }

  TRestructureFieldDefs& RestructureFieldDefs() { return restructureFields_; }
  TRestructureIndexDefs& RestructureIndexDefs() { return restructureIndexes_; }

  // True when open; false without a TableName, without a database
  // directory or when the table's data file is missing. Holds the database
  // (flag 3) only for the question.
  bool Exists();

  // Maintenance. A table that must be closed and is open fails with the
  // framework's "Cannot perform this operation on an open dataset".
  // From FieldDefs (filled from the data fields when empty) and IndexDefs:
  // an index other than the first marked ixPrimary moves to the front of
  // IndexDefs; without a primary first the table gets the engine's own
  // primary order. 9492 for more than 1024 fields and 9487 for more than
  // 30 secondary indexes, before anything is built; "Invalid field size"
  // for a string or byte size outside 1..250; "Field '%s' not found" for
  // an index field FieldDefs lack; 13060 when the table exists.
  void CreateTable();
  void DeleteTable();
  // Open (exclusively) or closed.
  void EmptyTable();
  // Verifies and mends the table; true when it was found sound.
  bool RepairTable(bool forceIndexRebuild = false);
  void UpgradeTable();
  // Restructures the table to RestructureFieldDefs and
  // RestructureIndexDefs (reordered for good as CreateTable orders
  // IndexDefs). `textIndexFields` are ";"-separated names of the
  // restructure field list; null stop words keep the table's. -1 for the
  // last auto-increment value keeps the table's.
  void AlterTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                  bool encrypted, const std::string& password, const std::string& description, uint16_t blobBlockSize,
                  int32_t lastAutoIncValue, const std::string& textIndexFields, const platform::TStringList* stopWords,
                  const std::string& spaceChars, const std::string& includeChars, bool noBackup);

  // A new cursor on the table in the database's directory (held by a
  // flag) with ReadOnly, the in-memory mark and the session's password
  // question, opened only when asked; "Missing table name." without a name.
  std::unique_ptr<TDataCursor> NewTableCursor(bool open, bool exclusive);
  // Closes and frees a cursor of NewTableCursor.
  static void FreeTableCursor(std::unique_ptr<TDataCursor>& cursor);

  // TDataSet
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DefChanged(const void* sender) override;
  void DataEvent(platform::TDataEvent event, const void* info) override;
  platform::TDataSource* GetDataSource() const override { return MasterSource(); }
  // The master's MasterFields and the fields of this table's index named by
  // IndexName, else for IndexFieldNames, else the primary one.
  void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                           std::vector<platform::TField*>& detailFields) override;

  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  // Published; nothing of the program raises them.
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress;
  TProgressEvent OnRestructureProgress;
  TDataLostEvent OnDataLost;

 protected:
  // NewTableCursor with Exclusive, open; ReadOnly then follows the cursor.
  std::unique_ptr<TDataCursor> OpenTableCursor();

  // TVTDBDataSet
  // "Missing table name." without a name; the wanted index made active.
  std::unique_ptr<TDataCursor> CreateCursor() override;
  void DestroyCursor() override;
  void ResetLookupCursor() override;
  // A clone of the open cursor on the index whose fields are `fieldNames`
  // (exactly, else as leading fields), not descending, not an expression,
  // and of the asked case sensitivity when it has a string field; null when
  // none fits, the table is closed or a range is applied (the clone would
  // see records outside it). Kept until other names are asked.
  TDataCursor* GetLookupCursor(const std::string& fieldNames, bool caseInsensitive) override;
  void InternalRefresh() override;
  bool GetCanModify() override;
  // The master range.
  void CursorOpened() override;
  // With an active master link the key fields take the master's values.
  void DoOnNewRecord() override;

 private:
  // The open cursor, or the one being opened.
  TDataCursor* CurrentCursor() const;
  // The index name the wanted order stands for; "" is the primary index.
  std::string ResolveIndexName();
  void CheckTableName() const;
  // Stores the wanted order and, while open, moves the dataset to it.
  void ChangeIndex(const std::string& text, bool byFields);
  // The master range on the active index, when the link is active and has
  // fields.
  void ApplyMasterRange();
  void MasterChanged();
  void MasterDisabled();
  // Makes the engine table definition of CreateTable and AlterTable.
  TTableDefinition CreateDefinition();
  TTableDefinition AlterDefinition(const std::string& textIndexFields);

  std::string tableName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  std::string indexText_;
  bool indexByFields_ = false;
  platform::TIndexDefs indexDefs_;
  bool storeDefs_ = false;
  // The table fills FieldDefs or IndexDefs itself (no DefChanged).
  bool fillingDefs_ = false;
  TRestructureFieldDefs restructureFields_;
  TRestructureIndexDefs restructureIndexes_;
  TDataCursor* openingCursor_ = nullptr;
  std::unique_ptr<TDataCursor> lookupCursor_;
  std::string lookupFields_;
  bool lookupCaseInsensitive_ = false;
  bool lookupAsked_ = false;
  platform::TMasterDataLink masterLink_{this};
};

}  // namespace vt::tables
