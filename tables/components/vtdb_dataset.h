// The dataset base of the table engine: TVTDBDataSet puts one engine cursor
// under the dataset framework, TVTDBDBDataSet adds the binding to a database
// of a session by name. Tables and queries derive from them.
//
// Record buffer (one framework buffer; sizes from the cursor when it opens):
//
//   offset                      size               contents
//   0                           RecordBufferSize   the cursor's record image
//   recordSize                  CalcFieldsSize     per calculated field: a
//                                                  has-value byte, the value
//   recordInfoOffset            8                  record number (int32, -1
//                                                  while inserted), bookmark
//                                                  flag (uint8), 3 spare
//   bookmarkOffset              bookmark size      the cursor's bookmark: 4
//                                                  bytes in physical order,
//                                                  else the active key
//
// The layout numbers are 16-bit: a layout whose total passes 65535 bytes is
// refused when the dataset opens ("Error creating table handle.").
//
// Field values travel in the framework's native forms (native_data.h); they
// equal the engine's stored forms except BCD (an int64 currency natively,
// 34 bytes stored) and variable bytes (natively a uint16 length, then the
// bytes; stored as the declared number of bytes, read back whole).
//
// Engine failures arrive as EVTDBEngineError, rule failures as
// EDatabaseError with the texts named below. A dataset is used by the thread
// of its session.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/components/vtdb_session.h"
#include "tables/dataset/dataset.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/field_definition.h"

namespace vt::tables {

class TDataCursor;
class TFilter;
class TVTDBDatabase;

// The framework type of an engine data type and sub-type; ftUnknown for the
// types no field serves (0, 14, 16, 17, above 23).
platform::TFieldType FrameworkFieldType(uint8_t dataType, uint8_t subType);

// The engine data type and sub-type of a framework type (table creation,
// restructuring, parameters, Locate); 0/0 for types without one.
struct TEngineFieldType {
  uint8_t dataType = 0;
  uint8_t subType = 0;
};
TEngineFieldType EngineFieldType(platform::TFieldType type);

// `name`, or when the list holds it already (letter case aside) the first
// free "<name>_1", "<name>_2", ...
std::string UniqueFieldDefName(const platform::TFieldDefs& defs, const std::string& name);

// Fills `defs` from the cursor's field definitions as a dataset shows them:
// hidden definitions and types without a framework type are skipped, a
// repeated name becomes "<name>_1", "<name>_2", ..., the size is the
// declared size of string and byte fields and the decimals of BCD fields
// (precision 32), the field number is the position in the cursor's list.
// `engineFields`, when given, receives every definition by position.
void FillFieldDefsFromCursor(platform::TFieldDefs& defs, const TDataCursor& cursor,
                             std::vector<TFieldDefinition>* engineFields = nullptr);

// Where the parts of a record buffer lie.
struct TRecordLayout {
  uint16_t recordSize = 0;
  uint16_t recordInfoOffset = 0;
  uint16_t bookmarkOffset = 0;
  uint16_t bufferSize = 0;
};
inline constexpr int kRecordInfoSize = 8;
// False (layout untouched) when the buffer would pass 65535 bytes.
bool ComputeRecordLayout(int recordSize, int calcFieldsSize, int bookmarkSize, TRecordLayout& layout);

// The active index as the dataset keeps it: empty without a cursor, for a
// SQL result, and in an order without key fields.
struct TIndexDescription {
  bool caseInsensitive = false;
  int keyFieldCount = 0;
  std::array<uint16_t, 16> keyFields{};
  uint16_t keySize = 0;
};

// One of the six key buffers: whether a key field was assigned, how many
// leading key fields it carries, and a record image.
struct TKeyBuffer {
  bool modified = false;
  int32_t fieldCount = 0;
  std::vector<uint8_t> record;
  bool operator==(const TKeyBuffer&) const = default;
};
inline constexpr int kKeyBufferCount = 6;
// The roles of the key buffers.
enum TKeyIndex : int {
  kLookupKey = 0,   // FindKey and GotoKey
  kRangeStart = 1,  // the range being edited
  kRangeEnd = 2,
  kAppliedRangeStart = 3,  // the range the cursor holds
  kAppliedRangeEnd = 4,
  kSavedKey = 5,  // restored when key editing is cancelled
};

class TVTDBDataSet : public platform::TDataSet {
 public:
  using TProgressEvent = std::function<void(TVTDBDataSet& sender, uint16_t percentDone)>;

  explicit TVTDBDataSet(platform::TComponent* owner);
  ~TVTDBDataSet() override;

  // The open cursor; null while closed.
  TDataCursor* Cursor() const { return cursor_.get(); }
  const TIndexDescription& IndexDescription() const { return index_; }
  const TRecordLayout& Layout() const { return layout_; }

  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  // While open every data field's DisplayLabel follows the engine
  // definition's description (when that is not empty).
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return copyOnAppend_; }
  // A new record starts as a copy of the current one (BLOBs included).
  void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }
  TProgressEvent OnImportProgress, OnExportProgress;

  // The record buffer the dataset's state reads and writes: the active
  // buffer (browse: none when empty; edit, insert, new value), the current
  // key buffer's record (set key), CalcBuffer (calculated fields), the
  // record being judged (filter), the old values, the block's current
  // record (block read); null in any other state.
  platform::TRecordBuffer StateRecordBuffer();
  // Opens the stored BLOB of engine field `field` in the state's record
  // for reading; `record` is the buffer it was opened in. A record image
  // that another session's commit made stale is refreshed and the BLOB
  // opened again; while browsing, both under one hold of the change lock,
  // so that no commit comes between the record and its BLOB.
  TErrorCode OpenBlobToRead(uint16_t field, platform::TRecordBuffer& record, int32_t& size);
  // The value of engine field `fieldNo` in the state's record, in native
  // form; false when null or when there is no record.
  bool GetFieldData(int fieldNo, void* buffer);

  // TDataSet
  bool GetFieldData(const platform::TField& field, void* buffer) override;
  // Text and integer fields of the table whose stored form is their
  // native one, read in place.
  bool ReadFieldText(const platform::TField& field, std::string& text, bool& isNull) override;
  bool ReadFieldInteger(const platform::TField& field, int64_t& number, bool& isNull) override;
  // "Table is not in edit or insert mode.", "Field %s is not in the current
  // index.", "Field %s cannot be modified."
  void SetFieldData(platform::TField& field, const void* buffer) override;
  void SetStateFieldValue(platform::TDataSetState state, platform::TField& field,
                          const platform::TVariant& value) override;
  bool GetIsIndexField(const platform::TField& field) override;
  bool BookmarkValid(const platform::TBookmark& bookmark) override;
  // Empty bookmarks: both 0, the first -1, the second 1; else the cursor's
  // -1, 0 or 1 in the active order.
  int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TBlobField& field,
                                                      platform::TBlobStreamMode mode) override;
  bool ReadWholeBlob(platform::TBlobField& field, TByteRoom room) override;
  bool GetCurrentRecord(platform::TRecordBuffer buffer) override;
  // Bytes pass unchanged (no code-page conversion); answers the length.
  int Translate(const char* source, char* dest, bool toOem) override;
  void Post() override;
  void Cancel() override;
  // A closed dataset opens its cursor for the question and closes it again.
  void InitFieldDefs() override;

  // Key editing on the lookup key (dsSetKey until Post or Cancel): SetKey
  // starts from an empty key, EditKey from the last one.
  void SetKey() { BeginKeyMode(kLookupKey, true); }
  void EditKey() { BeginKeyMode(kLookupKey, false); }
  // Goes to the first record whose leading key fields equal the lookup
  // key's; false (the dataset unmoved) when there is none.
  bool GotoKey();
  // The first record whose fields (";"-separated) hold the values (an
  // array for several fields); loCaseInsensitive, and loPartialKey for
  // string prefixes (a trailing "*" ends the prefix on a search by filter).
  // Null finds null fields. False leaves the dataset where it was.
  bool Locate(const std::string& keyFields, const platform::TVariant& keyValues,
              platform::TLocateOptions options) override;
  // The values of `resultFields` (an array for several) of the record
  // Locate would find, without moving; Null when there is none.
  platform::TVariant Lookup(const std::string& keyFields, const platform::TVariant& keyValues,
                            const std::string& resultFields) override;

 protected:
  // The cursor of the dataset, open; null fails the open with "Error
  // creating table handle.". The dataset frees it in DestroyCursor.
  virtual std::unique_ptr<TDataCursor> CreateCursor() { return nullptr; }
  // Closes and frees the cursor, except a SQL result cursor, which belongs
  // to its statement and is only let go.
  virtual void DestroyCursor();
  virtual void ResetLookupCursor() {}
  // A cursor on an index whose leading fields are `fieldNames`; null here.
  virtual TDataCursor* GetLookupCursor(const std::string& fieldNames, bool caseInsensitive) {
    (void)fieldNames;
    (void)caseInsensitive;
    return nullptr;
  }
  // After the cursor opened and stands at its beginning.
  virtual void CursorOpened() {}
  virtual void ApplyDisplayLabels();
  virtual void ApplyFieldOrigins();
  // Reads the active index's description from the cursor.
  virtual void ReadIndexDescription();
  // --- keys and ranges ---
  // While dsSetKey lasts, the current key buffer is the record its fields
  // read and write. Buffers past the end raise std::out_of_range.
  TKeyBuffer& KeyBuffer(int index) { return keyBuffers_.at(static_cast<size_t>(index)); }
  // The key buffer being edited in dsSetKey; null in any other state.
  TKeyBuffer* CurrentKeyBuffer();
  // Zero-fills the buffer (header and image) and clears its image through
  // the cursor.
  void ClearKeyBuffer(TKeyBuffer& key);
  // Enters dsSetKey on buffer `index` (after CheckBrowseMode); the buffer is
  // saved in kSavedKey first and cleared when `clear` is set.
  void BeginKeyMode(int index, bool clear);
  // Leaves dsSetKey: `keep` keeps the edited values (modified from the
  // framework's Modified), otherwise the saved buffer comes back.
  void EndKeyMode(bool keep);
  // Key field i of buffer `index` takes values[i]; the buffer carries that
  // many leading fields. "No fields defined for the current index." without
  // key fields; KeyFieldByIndex's errors.
  void SetKeyFields(int index, const std::vector<platform::TVariant>& values);
  // Range start and end both from the master's fields, in key order.
  void SetLinkRanges(const std::vector<platform::TField*>& fields);
  // The dataset's field of key field i: "Field index out of range.",
  // "Cannot access index field %s.".
  platform::TField* KeyFieldByIndex(int index);
  // Hands the edited range to the cursor; false (nothing done) when it
  // equals the applied one. An unassigned side leaves that end open. When
  // `firstFollows` the caller moves to the first record at once: the
  // cursor is left unpositioned instead of finding its record again.
  bool ApplyRange(bool firstFollows = false);
  // False when no range is applied.
  bool CancelRange();
  // Whether the cursor holds a range the dataset applied.
  bool RangeApplied() const;
  // Whether `fields` are the leading key fields of the active index, in
  // order (string keys only with the index's case sensitivity).
  bool MapsToIndex(const std::vector<platform::TField*>& fields, bool caseInsensitive) const;
  // Makes `indexName` the active index ("" the primary); the range is
  // cancelled and the buffers re-made for the new bookmark size. A failure
  // re-making them closes the dataset and propagates.
  void SwitchToIndex(const std::string& indexName);

  // --- filters ---
  // A new inactive expression filter of the cursor for the text: engine
  // errors for a text that does not parse or bind.
  TFilter* AddTextFilter(const std::string& text, platform::TFilterOptions options);
  // A new inactive callback filter running OnFilterRecord, kept behind the
  // expression filters.
  TFilter* AddCallbackFilter();
  // OnFilterRecord on a copy of `record` in dsFilter; an exception from the
  // handler goes to the application's handler and Accept stays as it was.
  bool FilterCallback(const uint8_t* record);
  void ActivateFilters();
  void DeactivateFilters();
  // Drops the filter in `slot` and puts `filter` (may be null) there,
  // active when the dataset is filtered.
  void ReplaceFilter(TFilter*& slot, TFilter* filter);
  // A new text filter when the text or options change (none for an empty
  // text); a text that fails to build changes nothing.
  void SetFilterData(const std::string& text, platform::TFilterOptions options);
  TFilter* TextFilter() const { return textFilter_; }
  TFilter* CallbackFilter() const { return callbackFilter_; }

  // --- searching ---
  // The search of Locate and Lookup: through the dataset's cursor when the
  // fields lead its index, else through GetLookupCursor's cursor, else by a
  // filter on the dataset's cursor. The record found lands in TempBuffer;
  // with `move` the dataset's cursor stands on it.
  bool LocateRecord(const std::string& keyFields, const platform::TVariant& keyValues, platform::TLocateOptions options,
                    bool move);
  // The equality filter of a locate by values, added (inactive) to the
  // cursor. "Field '%s' not found" for a field the cursor cannot read.
  TFilter* BuildLocateFilter(const std::vector<platform::TField*>& fields, const platform::TVariant& values,
                             platform::TLocateOptions options);
  // The record judged while the state is dsFilter.
  void SetFilterRecordBuffer(platform::TRecordBuffer buffer) { filterBuffer_ = buffer; }

  // Table component hooks.

  // TDataSet: buffers.
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  int GetRecordSize() override { return layout_.recordSize; }
  void InitRecord(platform::TRecordBuffer buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void ClearCalcFields(platform::TRecordBuffer buffer) override;
  void GetBookmarkData(platform::TRecordBuffer buffer, platform::TBookmark& data) override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const platform::TBookmark& data) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;

  // TDataSet: reading and positioning.
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const platform::TBookmark& bookmark) override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  int GetNextRecords() override;
  int GetPriorRecords() override;

  // TDataSet: life cycle.
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

  // Table component hooks.
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  void DoBeforeClose() override;
  void DoOnNewRecord() override;
  void DoBeforeScroll() override;

  // TDataSet: writing.
  void InternalEdit() override;
  void InternalPost() override;
  // The cursor's append puts the cursor on the new record.
  bool InsertPlacesCursor() const override { return true; }
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;

  // TDataSet: answers.
  bool GetCanModify() override { return canModify_; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoValue(int value) override;
  bool IsSequenced() override;
  int GetBlobFieldData(int fieldNo, platform::TBytes& buffer) override;
  void CloseBlob(platform::TField& field) override;
  void SetBlockReadSize(int value) override;
  void BlockReadNext() override;
  // FindFirst/FindNext/FindPrior/FindLast: an unfiltered dataset applies
  // its filters for the search only; every cursor answer but 0 is "not
  // found".
  bool FindRecord(bool restart, bool goForward) override;
  // The filter setters rebuild the cursor's filters while open, and move to
  // the first record while filtered.
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(platform::TFilterOptions options) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;

 private:
  const TFieldDefinition& EngineField(int fieldNo) const;
  // The bookmark size and buffer layout of the cursor's active order;
  // "Error creating table handle." when a buffer would pass 65535 bytes.
  void ComputeLayout();
  // The engine's stored form of a native value (they differ for BCD and
  // variable bytes), in `stored` (256 bytes) when it must be converted.
  static const void* StoredValue(const TFieldDefinition& d, const void* native, uint8_t* stored);
  // Runs `write` on buffer `index`, cleared, as the current key buffer of a
  // passing dsSetKey.
  void WriteKeyBuffer(int index, const std::function<void(TKeyBuffer&)>& write);
  // Writes a text value of a text key field straight into the key record
  // as the field would store it; false (nothing done) for any other value or
  // field, which the field writes itself.
  // Where the state's record holds a field of the table whose native slot
  // of framework type `type` is its stored bytes as they are; null when
  // there is no such place (GetFieldData decides), the record when the
  // field is null (`isNull` set).
  const uint8_t* StoredFieldAt(const platform::TField& field, platform::TFieldType type, bool& isNull);
  bool WriteKeyText(platform::TField& field, const platform::TVariant& value, TKeyBuffer& key);
  // The range key of a key buffer; an unassigned buffer gives the open end.
  void RangeKey(const TKeyBuffer& key, bool end, std::vector<uint8_t>& out) const;
  // The "=" comparison of BuildLocateFilter for one field.
  TExpTree LocateComparison(platform::TField& field, const platform::TVariant& value,
                            platform::TLocateOptions options) const;
  void FreeBlockBuffer();
  // Runs a cursor read; an exception becomes its code, kept for DoCheck.
  template <typename TRead>
  TErrorCode CursorRead(const TRead& read, std::exception_ptr& failure);
  // The bookmark area of a record buffer: `size` bytes of `bytes`, the rest zero.
  void StoreBookmark(platform::TRecordBuffer buffer, const void* bytes, size_t size);
  int32_t RecordNumberOf(platform::TRecordBuffer buffer) const;
  void SetRecordNumber(platform::TRecordBuffer buffer, int32_t number) const;

  std::unique_ptr<TDataCursor> cursor_;
  // The engine definitions of the cursor's fields, by position.
  std::vector<TFieldDefinition> engineFields_;
  // Their framework types (FrameworkFieldType), by position.
  std::vector<platform::TFieldType> engineFieldTypes_;
  TIndexDescription index_;
  TRecordLayout layout_;
  int bookmarkSize_ = 0;
  bool canModify_ = false;
  std::vector<uint8_t> oldValues_;
  std::array<TKeyBuffer, kKeyBufferCount> keyBuffers_;
  // The buffer dsSetKey edits; -1 outside key editing.
  int currentKey_ = -1;
  TFilter* textFilter_ = nullptr;
  TFilter* callbackFilter_ = nullptr;
  platform::TRecordBuffer filterBuffer_ = nullptr;
  // The record dsCalcFields reads while Lookup takes its result.
  platform::TRecordBuffer lookupRecord_ = nullptr;
  // Block reading.
  std::vector<uint8_t> blockBuffer_;
  int32_t blockCapacity_ = 0;
  int32_t blockFill_ = 0;
  int32_t blockIndex_ = 0;
  int64_t blockTotal_ = 0;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  // With CopyOnAppend: the bookmark of the record a new one copies.
  platform::TBookmark copySource_;
  bool infoQuery_ = false;
  int32_t readAhead_ = 1;
};

// The dataset bound to a database (DatabaseName: a database component's
// name, a folder, or "Memory") of a session (SessionName) while one of its
// 16 in-use flags is set: 0 the open cursor or a query's execution, 1 a
// prepared statement, 3 a maintenance operation or existence test, 4 and 5
// the field and index definitions of a closed table.
class TVTDBDBDataSet : public TVTDBDataSet, public TVTDBDataSetLink {
 public:
  explicit TVTDBDBDataSet(platform::TComponent* owner);
  ~TVTDBDBDataSet() override;

  const std::string& DatabaseName() const { return databaseName_; }
  // Path separators become the native one. Only while closed; "Cannot
  // perform this operation on an open database." while a database is held.
  virtual void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  // Only while closed.
  void SetSessionName(const std::string& name);
  // The database held while a flag is set; null otherwise.
  TVTDBDatabase* Database() const { return database_; }
  bool DBFlag(int flag) const { return flag >= 0 && flag < 16 && (dbFlags_ & (1u << flag)) != 0; }

  // Setting the first flag opens the database through the session ("Session
  // name %s is not valid." for an unknown one) and joins its datasets;
  // clearing the last one leaves and closes it. Setting a set flag or
  // clearing a clear one does nothing.
  virtual void SetDBFlag(int flag, bool value);
  // The framework's Close (a database calls it when it disconnects).
  void CloseDataSet() override { Close(); }

  // TVTDBDataSetLink
  const std::string& DataSetSessionName() const override { return sessionName_; }
  void StoreSessionName(const std::string& name) override { sessionName_ = name; }

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

 private:
  std::string databaseName_;
  std::string sessionName_;
  uint16_t dbFlags_ = 0;
  TVTDBDatabase* database_ = nullptr;
};

}  // namespace vt::tables
