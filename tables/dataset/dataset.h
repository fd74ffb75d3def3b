// TDataSet: the record-set machine every table and query component builds
// on. It keeps the state, a ring of record buffers around the current
// record, the fields and their definitions, and raises the events; a
// derived dataset supplies the records.
//
// What a derived dataset overrides (the table engine's dataset does all of
// these): buffer handling (AllocRecordBuffer, FreeRecordBuffer,
// GetRecordSize, InitRecord/InternalInitRecord, ClearCalcFields), the
// bookmark part of a buffer (Get/SetBookmarkData, Get/SetBookmarkFlag),
// reading (GetRecord with gmCurrent/gmNext/gmPrior answering grOK, grBOF,
// grEOF or grError), positioning (InternalFirst, InternalLast,
// InternalGotoBookmark, InternalSetToRecord), the life cycle (OpenCursor,
// InternalOpen, CloseCursor, InternalClose, IsCursorOpen,
// InternalInitFieldDefs), writing (InternalEdit, InternalPost,
// InternalCancel, InternalDelete, InternalAddRecord, InternalRefresh),
// field values (GetFieldData, SetFieldData, GetBlobFieldData,
// CreateBlobStream, GetStateFieldValue, SetStateFieldValue), and the
// optional answers (GetCanModify, GetRecordCount, GetRecNo, SetRecNo,
// IsSequenced, GetIsIndexField, BookmarkValid, CompareBookmarks,
// GetCurrentRecord, FindRecord, Locate, Lookup, the filter setters,
// SetBlockReadSize/BlockReadNext, Translate, InitFieldDefs, DataEvent).
//
// States. dsInactive while closed, dsBrowse while open, dsEdit / dsInsert
// from Edit / Insert or Append until Post or Cancel, dsSetKey while a key
// buffer is edited, dsBlockRead while BlockReadSize > 0. dsCalcFields,
// dsFilter, dsNewValue, dsOldValue, dsCurValue and dsInternalCalc are
// entered with SetTempState for the length of one call and left with
// RestoreState; they raise no events.
//
// Buffers. BufferCount buffers (at least 1, more when a data link asks) plus
// one spare at index BufferCount, the TempBuffer that reads land in before
// they join the ring. Buffers 0..RecordCount-1 hold consecutive records in
// cursor order; ActiveRecord indexes the current one. Reading the next
// record past the last buffer rotates the first buffer to the end; reading
// the prior record before the first rotates the last to the front. The
// cursor stands on one buffer's record (CurrentRecord) or nowhere known
// (-1 after CursorPosChanged); UpdateCursorPos moves it back to the active
// record through InternalSetToRecord (bfCurrent), InternalFirst (bfBOF) or
// InternalLast (bfEOF). Resync re-reads the ring around the cursor's
// current record: rmExact fails with "Record not found" when the record is
// gone, otherwise the next (then prior) record is taken; rmCenter puts the
// record in the middle of the ring, else it keeps its buffer index.
//
// Each record buffer carries its bookmark and its bookmark flag (bfCurrent,
// bfBOF, bfEOF, bfInserted); where they live is the derived dataset's
// layout.
//
// Events, in order. Open: BeforeOpen, AfterOpen, AfterScroll (when not
// empty). Close: BeforeClose, AfterClose. Scrolling (First, Last, Next,
// Prior, MoveBy, GotoBookmark, RecNo): BeforeScroll, AfterScroll. Insert and
// Append: BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll.
// Edit: BeforeEdit, AfterEdit. Post: BeforePost, AfterPost. Cancel:
// BeforeCancel, AfterCancel. Delete: BeforeDelete, BeforeScroll,
// AfterDelete, AfterScroll. A field write: the field's OnValidate, then its
// OnChange, then OnCalcFields when AutoCalcFields is set. OnCalcFields also
// runs for every record read. An exception from a Before… event abandons
// the operation with nothing changed.
//
// A dataset is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/base/byte_room.h"
#include "tables/dataset/component.h"
#include "tables/dataset/dataset_types.h"
#include "tables/dataset/field.h"
#include "tables/dataset/field_defs.h"
#include "tables/dataset/stream.h"
#include "tables/dataset/variant.h"

namespace vt::platform {

class TDataSource;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Resync modes, combined with |.
enum TResyncMode : uint8_t { rmNone = 0, rmExact = 1, rmCenter = 2 };

enum class TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
};

// Filter options, combined with |.
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;
// Locate options, combined with |.
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // --- life cycle ---
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return state_; }
  // "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // "Cannot perform this operation on an open dataset".
  void CheckInactive() const;

  // --- navigation ---
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by up to `distance` records; answers how far it moved.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return bof_ && eof_ && recordCount_ == 0; }
  virtual int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoValue(value); }
  void Refresh();
  // Re-reads the ring around the cursor's record (see the note at the top).
  virtual void Resync(uint8_t mode);
  // Puts the cursor on the active record's position.
  void UpdateCursorPos();
  // Marks the cursor position as unknown (it moved without the ring).
  void CursorPosChanged() { currentRecord_ = -1; }

  // --- editing ---
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Posts a modified record, cancels an unmodified one; ends key editing.
  void CheckBrowseMode();
  // Appends / inserts a record with the values in field order (fewer values
  // leave the remaining fields at their defaults; Null clears).
  void AppendRecord(const std::vector<TVariant>& values);
  void InsertRecord(const std::vector<TVariant>& values);
  void SetFields(const std::vector<TVariant>& values);
  // Lets the data links write pending control values (deUpdateRecord).
  void UpdateRecord();
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }

  // --- bookmarks ---
  // Empty when the active record has none (empty dataset, inserted record).
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // <0, 0, >0; an empty bookmark sorts before every other.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  bool BookmarkAvailable();

  // --- fields ---
  TFields& Fields() { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  // "Field '%s' not found" (prefixed with the dataset's name when it has one).
  TField* FieldByName(const std::string& name) const;
  TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
  // The fields of a ";"-separated name list, in order.
  void GetFieldList(std::vector<TField*>& list, const std::string& names) const;
  bool DefaultFields() const { return defaultFields_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  int CalcFieldsSize() const { return calcFieldsSize_; }

  // --- filters (stored here; the derived dataset applies them) ---
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  void SetFilteredValue(bool value) { SetFiltered(value); }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptionsValue(TFilterOptions options) { SetFilterOptions(options); }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecordValue(TFilterRecordEvent handler) { SetOnFilterRecord(std::move(handler)); }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields);

  // --- block reading ---
  int BlockReadSize() const { return blockReadSize_; }
  void SetBlockReadSizeValue(int value) { SetBlockReadSize(value); }

  // --- BLOBs and current record ---
  // A stream over the field's BLOB in the state's record; null when the
  // dataset cannot give one.
  virtual std::unique_ptr<TStream> CreateBlobStream(TBlobField& field, TBlobStreamMode mode);
  // The whole content of the field's BLOB in the state's record, as a read
  // stream gives it: `room` is asked for place for its size, and once more
  // with the bytes read when fewer arrived. False when the dataset reads
  // BLOBs through streams only.
  virtual bool ReadWholeBlob(TBlobField& field, vt::tables::TByteRoom room);
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  virtual int Translate(const char* source, char* dest, bool toOem);

  // --- controls and links ---
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // True when `source` leads, through master sources, back to this dataset.
  bool IsLinkedTo(const TDataSource* source) const;
  // The master source a detail dataset follows (tables and queries).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Master and detail fields of a master/detail link.
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  // Buffers of the ring (at least 1) and the active one's index, for links.
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  int BufferedRecordCount() const { return recordCount_; }

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;

  // --- what fields call ---
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  // A text or integer field's value read where the state's record holds it,
  // without a native slot: true with `text` or `number` set (or `isNull`),
  // false when the dataset has no such path for the field (the field then
  // reads its native slot through GetFieldData). What they answer is what
  // the slot gives.
  virtual bool ReadFieldText(const TField& field, std::string& text, bool& isNull);
  virtual bool ReadFieldInteger(const TField& field, int64_t& number, bool& isNull);
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  virtual TVariant GetStateFieldValue(TDataSetState state, const TField& field);
  virtual void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value);
  virtual bool GetIsIndexField(const TField& field);
  // Field definitions from the cursor: opened for the question when closed.
  virtual void InitFieldDefs();
  // Fills the index definitions a dataset keeps (tables); nothing here.
  virtual void UpdateIndexDefs() {}
  // A definition list of this dataset (`sender`: its TFieldDefs or a
  // TIndexDefs) was changed by someone else than the dataset's own filling.
  virtual void DefChanged(const void* sender) { (void)sender; }
  // Raises a data event: fields, calculated fields and every data source
  // hear it.
  virtual void DataEvent(TDataEvent event, const void* info);

 protected:
  // --- record buffers ---
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;

  // --- reading and positioning ---
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  // Fill the ring forwards / backwards; answer how many records were read.
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  bool GetNextRecord();
  bool GetPriorRecord();

  // --- life cycle ---
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException();

  // --- writing ---
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Checks required fields: "Field '%s' must have a value".
  virtual void InternalPost();
  // True when InternalPost of an inserted record puts the cursor on it
  // wherever the cursor stood: Append and Post then leave the cursor where
  // it is instead of moving it to the new record's place first.
  virtual bool InsertPlacesCursor() const { return false; }
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalRefresh() {}

  // --- optional answers ---
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNoValue(int) {}
  virtual bool IsSequenced() { return true; }
  virtual bool FindRecord(bool restart, bool goForward);
  virtual int GetBlobFieldData(int fieldNo, TBytes& buffer);
  virtual void CloseBlob(TField&) {}
  virtual void SetFilterText(const std::string& text) { filterText_ = text; }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }
  virtual void SetBlockReadSize(int value);
  virtual void BlockReadNext();

  // --- event hooks (each raises its event) ---
  virtual void DoBeforeOpen() { Raise(BeforeOpen); }
  virtual void DoAfterOpen() { Raise(AfterOpen); }
  virtual void DoBeforeClose() { Raise(BeforeClose); }
  virtual void DoAfterClose() { Raise(AfterClose); }
  virtual void DoBeforeScroll() { Raise(BeforeScroll); }
  virtual void DoAfterScroll() { Raise(AfterScroll); }
  virtual void DoOnNewRecord() { Raise(OnNewRecord); }
  virtual void DoOnCalcFields() { Raise(OnCalcFields); }

  // --- services for derived datasets ---
  void SetState(TDataSetState value);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value) { state_ = value; }
  void CreateFields();
  void DestroyFields();
  // Numbers data fields from FieldDefs (binding) and lays out the
  // calculated-fields area; unbinding forgets the numbers.
  void BindFields(bool binding);
  void GetCalcFields(TRecordBuffer buffer);
  void SetBufListSize(int count);
  void ClearBuffers();
  void SetBufferCount(int count);
  TRecordBuffer ActiveBuffer() const { return recordCount_ > 0 ? buffers_[activeRecord_] : nullptr; }
  TRecordBuffer Buffer(int index) const { return buffers_.at(static_cast<size_t>(index)); }
  TRecordBuffer TempBuffer() const { return buffers_.empty() ? nullptr : buffers_[recordCount_]; }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  int CurrentRecord() const { return currentRecord_; }
  int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  void SetModified(bool value) { modified_ = value; }
  void SetBofEof(bool bof, bool eof) {
    bof_ = bof;
    eof_ = eof;
  }
  void CheckCanModify();

 private:
  // The work of DataEvent past its quick answer (no source, controls
  // enabled, no field change).
  void DeliverDataEvent(TDataEvent event, const void* info);
  friend class TDataSource;
  friend class TDataLink;
  void SetCurrentRecord(int index);
  void MoveBuffer(int from, int to);
  void ActivateBuffers();
  void FreeFieldBuffers();
  void BeginInsertAppend();
  void EndInsertAppend();
  void DoInternalOpen();
  void UpdateBufferCount();
  void Raise(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }

  TDataSetState state_ = TDataSetState::dsInactive;
  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  bool internalCalcFields_ = false;
  int calcFieldsSize_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  int bookmarkSize_ = 0;
  int blockReadSize_ = 0;
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
  std::vector<TDataSource*> dataSources_;
  int disableCount_ = 0;
  bool eventWhileDisabled_ = false;
  TDataSetState disableState_ = TDataSetState::dsInactive;
};

// The process's handler of exceptions that must not leave an event (a
// filter callback, a BLOB stream's change notice). Without one they are
// dropped. Called inside a catch block.
void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler);
void HandleApplicationException();

}  // namespace vt::platform
