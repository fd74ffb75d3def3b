// Test support: TTestDataSet, a dataset over a vector of rows in memory,
// written against the same virtuals the table engine's dataset overrides.
// Used only by the framework's tests.
//
// Record buffer: per field definition one has-value byte and its native
// slot (BLOB slots hold an index into the dataset's BLOB store), then the
// calculated-fields area, then the record number (int32) and the bookmark
// flag (uint8), then the bookmark: the row's id (int64), stable across
// inserts and deletes.
//
// Cursor: `cur_` indexes the rows (-1 before the first, Count after the
// last); after a delete it stands on the crack before the following row,
// so "current" fails and "next" gives that row, as the engine's cursor
// does. Rows failing the filter (Filtered with a "Field=Value" text and/or
// OnFilterRecord) or outside the master range are skipped.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tables/dataset/data_source.h"
#include "tables/dataset/database_error.h"
#include "tables/dataset/dataset.h"
#include "tables/dataset/native_data.h"
#include "tables/dataset/string_list.h"

namespace vt::platform::testing {

// One column of the store. Its place in columns_ is its field number less one, which is how
// DataOffset finds its slot.
struct TColumn {
  std::string name;
  TFieldType type;
  int size = 0;
  bool required = false;
};

// Reading copies a row into a record buffer through GetRecord and FillBuffer. Editing changes only
// the active buffer through SetFieldData, and InternalPost turns that buffer back into row values
// with ReadValues.
class TTestDataSet : public TDataSet {
 public:
  // Ids are handed out from 1 upwards by nextId_ and not reused, so a bookmark to a deleted row
  // finds nothing instead of another row.
  struct TRow {
    int64_t id;
    std::vector<TVariant> values;
  };

  TTestDataSet(std::vector<TColumn> columns, TComponent* owner = nullptr)
      : TDataSet(owner), columns_(std::move(columns)), master_(this) {
    master_.OnMasterChange = [this] { ApplyMasterRange(); };
    // Without a master the range is dropped and all rows pass it again. The rewind is limited to
    // an open dataset, as the link can also go while it is closed.
    master_.OnMasterDisable = [this] {
      rangeActive_ = false;
      if (Active()) First();
    };
  }
  // Closing must happen here, while virtual calls still reach this class; in the base destructor
  // the overrides such as InternalClose would no longer be called.
  ~TTestDataSet() override {
    BeginDestroy();
    Close();
  }

  // Rows added straight to the store (no events), e.g. before opening.
  void AddRow(std::vector<TVariant> values) { rows_.push_back({nextId_++, std::move(values)}); }
  const std::vector<TRow>& Rows() const { return rows_; }
  std::vector<TRow>& MutableRows() { return rows_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  int GetRecordCalls() const { return getRecordCalls_; }

  // Master/detail: this dataset shows the rows whose `detailField` equals
  // the master's field(s) named in `masterFields`.
  void SetMaster(TDataSource* source, const std::string& masterFields, const std::string& detailField) {
    // The detail field is set before the source is connected, because a master change runs
    // ApplyMasterRange, whose row test needs this name.
    detailField_ = detailField;
    master_.SetFieldNames(masterFields);
    master_.SetDataSource(source);
  }
  TDataSource* GetDataSource() const override { return master_.DataSource(); }

  // Ring inspection for tests.
  using TDataSet::ActiveBuffer;
  using TDataSet::Buffer;
  using TDataSet::GetNextRecords;
  using TDataSet::GetPriorRecords;
  using TDataSet::SetBufferCount;
  // The row id in buffer `index` of the ring.
  int64_t BufferRowId(int index) const { return Load<int64_t>(Buffer(index) + BookmarkOffset()); }
  int64_t CursorRowId() const { return cur_ >= 0 && cur_ < Count() && !onCrack_ ? rows_[cur_].id : -1; }

  std::unique_ptr<TStream> CreateBlobStream(TBlobField& field, TBlobStreamMode mode) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override {
    // Only a buffer flagged bfCurrent stands for a stored row; for others there is no current
    // record to read.
    if (ActiveBuffer() == nullptr || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
    UpdateCursorPos();
    return GetRecord(buffer, TGetMode::gmCurrent, false) == TGetResult::grOK;
  }
  // Only the row's existence counts: a bookmark to a row hidden by the filter or the master range
  // is still valid.
  bool BookmarkValid(const TBookmark& bookmark) override { return RowIndex(BookmarkId(bookmark)) >= 0; }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    // Order is the rows' place in the store, not their ids: a row with id 9 inserted at the front
    // sorts before id 1. A bookmark whose row is gone has index -1 and sorts first.
    int ia = RowIndex(BookmarkId(a)), ib = RowIndex(BookmarkId(b));
    return ia < ib ? -1 : (ia == ib ? 0 : 1);
  }

  bool GetFieldData(const TField& field, void* buffer) override {
    TRecordBuffer record = StateBuffer();
    if (record == nullptr) return false;
    const uint8_t* slot =
        field.FieldNo() > 0 ? record + DataOffset(field.FieldNo()) : record + recordSize_ + field.Offset();
    // The first byte of a slot tells whether there is a value, and the value starts at slot + 1. A
    // null `buffer` asks only whether the field has a value.
    if (slot[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }

  void SetFieldData(TField& field, const void* buffer) override {
    TDataSetState s = State();
    if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert && s != TDataSetState::dsSetKey &&
        s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue &&
        s != TDataSetState::dsInternalCalc)
      DatabaseError("Dataset not in edit or insert mode");
    TRecordBuffer record = StateBuffer();
    uint8_t* slot = nullptr;
    // Fields without a positive field number live in the calculated area behind the record, at
    // their own offset. They skip the read-only check and Validate.
    if (field.FieldNo() < 1) {
      slot = record + recordSize_ + field.Offset();
    } else {
      // While calculated fields are being computed, the data fields of the record must not change.
      if (s == TDataSetState::dsCalcFields) DatabaseError("Dataset not in edit or insert mode");
      if (field.ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", {field.DisplayName()});
      // Validation comes before the slot is touched, so a rejected value leaves the old one in
      // place.
      field.Validate(buffer);
      slot = record + DataOffset(field.FieldNo());
    }
    // A null `buffer` clears the field by its flag alone; the old bytes stay but are not read
    // while the flag is 0.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
    if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue)
      DataEvent(TDataEvent::deFieldChange, &field);
  }

 protected:
  // --- buffers ---
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(BufferSize())](); }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  int GetRecordSize() override { return recordSize_; }
  void InternalInitRecord(TRecordBuffer buffer) override {
    // Zeroing clears each has-value byte, so the new record starts with all fields null. The
    // record number is then set to -1, since 0 would look like a count.
    std::memset(buffer, 0, static_cast<size_t>(BufferSize()));
    Store<int32_t>(buffer + recordSize_ + CalcFieldsSize(), -1);
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) override {
    data.assign(buffer + BookmarkOffset(), buffer + BookmarkOffset() + 8);
  }
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) override {
    // Copies exactly 8 bytes, so `data` must hold a full row id.
    std::memcpy(buffer + BookmarkOffset(), data.data(), 8);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[BookmarkOffset() - 1]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[BookmarkOffset() - 1] = static_cast<uint8_t>(flag);
  }

  // --- reading ---
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    ++getRecordCalls_;
    // Tests may have edited the rows directly since the last call, so the cursor is matched to its
    // row again before cur_ is used as an index.
    FollowCurrentRow();
    int i = cur_;
    switch (mode) {
      case TGetMode::gmCurrent:
        if (i < 0 || i >= Count() || onCrack_ || !Visible(i)) return TGetResult::grError;
        break;
      case TGetMode::gmNext:
        // On the crack cur_ already indexes the following row. After deleting B from A, B, C it is
        // 1, which is now C, so next takes 1 itself and prior takes 0, which is A.
        i = onCrack_ ? i : i + 1;
        while (i < Count() && !Visible(i)) ++i;
        onCrack_ = false;
        if (i >= Count()) {
          // Parking at Count lets a following gmPrior start with the last row; the -1 set at the
          // other end does the same for gmNext and the first row.
          cur_ = Count();
          return TGetResult::grEOF;
        }
        break;
      case TGetMode::gmPrior:
        i = i - 1;
        while (i >= 0 && !Visible(i)) --i;
        onCrack_ = false;
        if (i < 0) {
          cur_ = -1;
          return TGetResult::grBOF;
        }
        break;
    }
    SetCursor(i);
    FillBuffer(buffer, i);
    return TGetResult::grOK;
  }
  void InternalFirst() override {
    cur_ = -1;
    onCrack_ = false;
  }
  void InternalLast() override {
    cur_ = Count();
    onCrack_ = false;
  }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    int index = RowIndex(BookmarkId(bookmark));
    // An explicit jump to a missing row is an error, whereas InternalSetToRecord accepts it and
    // leaves the cursor alone.
    if (index < 0) DatabaseError("Record not found");
    SetCursor(index);
  }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    int index = RowIndex(Load<int64_t>(buffer + BookmarkOffset()));
    // A vanished row leaves the cursor on the crack where it stood.
    if (index >= 0) SetCursor(index);
  }

  // --- life cycle ---
  void InternalOpen() override {
    open_ = true;
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Offsets are summed over has-value byte plus slot: an integer column followed by a float puts
    // the float at 1 + 4 = 5 and makes the record 5 + 1 + 8 = 14 bytes.
    dataOffsets_.clear();
    int offset = 0;
    for (const TColumn& c : columns_) {
      dataOffsets_.push_back(offset);
      offset += 1 + SlotSize(c);
    }
    recordSize_ = offset;
    SetBookmarkSize(8);
    // Sized only now because BufferSize depends on recordSize_ and the calculated area.
    oldValues_.assign(static_cast<size_t>(BufferSize()), 0);
    filterBuffer_ = nullptr;
    // A detail opened under an open master starts inside the master's range.
    rangeActive_ = master_.Active() && !master_.Fields().empty();
    if (rangeActive_) rangeValue_ = master_.Fields()[0]->Value();
    InternalFirst();
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TColumn& c : columns_) FieldDefs().Add(c.name, c.type, c.size, c.required);
  }

  // --- writing ---
  void InternalEdit() override {
    int index = RowIndex(Load<int64_t>(ActiveBuffer() + BookmarkOffset()));
    if (index < 0) DatabaseError("Record not found");
    // The row is read again before editing, so changes made to the store since the buffer was
    // filled are not overwritten by stale values.
    FillBuffer(ActiveBuffer(), index);
    // This snapshot is what dsOldValue reads. Only the data slots are copied, so calculated fields
    // have no old value.
    std::memcpy(oldValues_.data(), ActiveBuffer(), static_cast<size_t>(recordSize_));
  }
  void DoOnNewRecord() override {
    // A new record has no earlier values, so the snapshot of a previous edit must not show
    // through.
    std::fill(oldValues_.begin(), oldValues_.end(), 0);
    TDataSet::DoOnNewRecord();
  }
  void InternalPost() override {
    TDataSet::InternalPost();
    if (State() == TDataSetState::dsEdit) {
      int index = RowIndex(Load<int64_t>(ActiveBuffer() + BookmarkOffset()));
      if (index < 0) DatabaseError("Record not found");
      // The row is found by id, not by cursor, so the values reach the right row even if it moved
      // during the edit.
      rows_[static_cast<size_t>(index)].values = ReadValues(ActiveBuffer());
      SetCursor(index);
    } else {
      InternalAddRecord(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfEOF);
    }
  }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    std::vector<TVariant> values = ReadValues(buffer);
    // Any value the buffer holds for an auto-increment column is replaced by the next number.
    for (size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].type == TFieldType::ftAutoInc) values[i] = TVariant(nextAutoInc_++);
    // An insert goes before the cursor row. The clamp turns the position before the first row, -1,
    // into index 0.
    int at = append ? Count() : std::clamp(cur_, 0, Count());
    rows_.insert(rows_.begin() + at, TRow{nextId_++, std::move(values)});
    SetCursor(at);
  }
  void InternalDelete() override {
    int index = RowIndex(Load<int64_t>(ActiveBuffer() + BookmarkOffset()));
    if (index < 0) DatabaseError("Record not found");
    rows_.erase(rows_.begin() + index);
    // After the erase this index belongs to the following row, or equals Count when the last row
    // went; onCrack_ records that the cursor is not on that row yet.
    cur_ = index;
    onCrack_ = true;
  }

  // --- answers ---
  bool GetCanModify() override { return !readOnly_; }
  int GetRecordCount() override {
    CheckActive();
    int n = 0;
    for (int i = 0; i < Count(); ++i) n += Visible(i) ? 1 : 0;
    return n;
  }
  int GetRecNo() override {
    CheckActive();
    // The number is read from the buffer, not from the cursor, so it fits the record being shown;
    // during calculation that is the calculated buffer.
    TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer == nullptr ? -1 : Load<int32_t>(buffer + recordSize_ + CalcFieldsSize());
  }
  void SetRecNoValue(int value) override {
    CheckBrowseMode();
    if (value == RecNo()) return;
    DoBeforeScroll();
    // Numbers count visible rows from 1: if the second of four rows is hidden, value 2 selects the
    // third. A value that matches no row leaves the cursor where it was.
    int seen = 0;
    for (int i = 0; i < Count(); ++i)
      if (Visible(i) && ++seen == value) {
        SetCursor(i);
        break;
      }
    Resync(rmCenter);
    DoAfterScroll();
  }
  void SetFiltered(bool value) override {
    // A closed dataset has no buffers to refresh, so the flag is only stored. An open one goes to
    // the first row, as the rows in its buffers may no longer pass.
    if (!Active()) {
      TDataSet::SetFiltered(value);
      return;
    }
    CheckBrowseMode();
    TDataSet::SetFiltered(value);
    First();
  }
  void SetFilterText(const std::string& text) override {
    if (Active()) CheckBrowseMode();
    TDataSet::SetFilterText(text);
    // A new text changes which rows show only while filtering is on; otherwise the position is
    // kept.
    if (Active() && Filtered()) First();
  }

 private:
  // Values are copied with memcpy because the has-value bytes put slots at unaligned offsets,
  // where a typed pointer must not be used.
  template <typename T>
  static T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <typename T>
  static void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
  }
  void SetCursor(int index) {
    cur_ = index;
    // The id is remembered with the index so that FollowCurrentRow can tell when another row has
    // taken this place. `index` must name an existing row.
    curId_ = rows_[static_cast<size_t>(index)].id;
    onCrack_ = false;
  }
  // Rows changed behind the cursor's back (tests edit the store directly):
  // the cursor follows its row, or stands on the crack where it was.
  void FollowCurrentRow() {
    if (onCrack_ || cur_ < 0 || cur_ >= Count() || rows_[static_cast<size_t>(cur_)].id == curId_) return;
    // If a row was put in front of the current one, the same id is now one index higher and the
    // cursor moves with it.
    int index = RowIndex(curId_);
    if (index >= 0)
      cur_ = index;
    else
      onCrack_ = true;
  }
  // A BLOB slot is 4 bytes whatever the BLOB's length, because it holds an index into blobs_. The
  // has-value byte is not included.
  static int SlotSize(const TColumn& c) { return IsBlobType(c.type) ? 4 : NativeDataSize(c.type, c.size); }
  int Count() const { return static_cast<int>(rows_.size()); }
  int DataOffset(int fieldNo) const { return dataOffsets_[static_cast<size_t>(fieldNo - 1)]; }
  // The 5 bytes are the int32 record number and the flag byte. With a 14-byte record and no
  // calculated fields, the number is at 14, the flag at 18 and the id at 19, and the buffer is 27
  // bytes long.
  int BookmarkOffset() const { return recordSize_ + CalcFieldsSize() + 5; }
  int BufferSize() const { return BookmarkOffset() + 8; }
  // A bookmark of another length, such as an empty one, becomes -1, an id that AddRow and
  // InternalAddRecord do not hand out.
  static int64_t BookmarkId(const TBookmark& b) { return b.size() == 8 ? Load<int64_t>(b.data()) : -1; }
  int RowIndex(int64_t id) const {
    for (int i = 0; i < Count(); ++i)
      if (rows_[static_cast<size_t>(i)].id == id) return i;
    return -1;
  }

  // The dataset's state decides which record a field access means, so the same field object can
  // read old values, the row under filter or the active record. In an unlisted state the result is
  // null, which GetFieldData reports as no value.
  TRecordBuffer StateBuffer() {
    switch (State()) {
      case TDataSetState::dsCalcFields:
        return CalcBuffer();
      case TDataSetState::dsFilter:
        return filterBuffer_;
      case TDataSetState::dsOldValue:
        return oldValues_.data();
      case TDataSetState::dsBrowse:
      case TDataSetState::dsEdit:
      case TDataSetState::dsInsert:
      case TDataSetState::dsNewValue:
      case TDataSetState::dsBlockRead:
      case TDataSetState::dsInternalCalc:
        return ActiveBuffer();
      default:
        return nullptr;
    }
  }

  void FillBuffer(TRecordBuffer buffer, int index) {
    const TRow& row = rows_[static_cast<size_t>(index)];
    std::memset(buffer, 0, static_cast<size_t>(BufferSize()));
    for (size_t i = 0; i < columns_.size(); ++i) {
      uint8_t* slot = buffer + dataOffsets_[i];
      const TVariant& v = i < row.values.size() ? row.values[i] : TVariant();
      if (v.IsNull()) continue;
      slot[0] = 1;
      if (IsBlobType(columns_[i].type)) {
        // Each fill appends a copy, and entries are never removed, so indexes held by other
        // buffers stay valid.
        blobs_.push_back(v.AsBytes());
        Store<int32_t>(slot + 1, static_cast<int32_t>(blobs_.size() - 1));
      } else {
        WriteNative(columns_[i].type, columns_[i].size, v, slot + 1);
      }
    }
    // The record number is the count of visible rows up to this one. Each fill therefore tests all
    // rows before it, and OnFilterRecord may run many times for one read.
    int seen = 0;
    for (int i = 0; i <= index; ++i) seen += Visible(i) ? 1 : 0;
    Store<int32_t>(buffer + recordSize_ + CalcFieldsSize(), seen);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
    Store<int64_t>(buffer + BookmarkOffset(), row.id);
    // Calculated last, when the data slots, record number and bookmark are in place.
    GetCalcFields(buffer);
  }

  // The reverse of FillBuffer: a cleared has-value byte gives Null, a BLOB slot is followed into
  // blobs_, and the rest is converted from native form.
  std::vector<TVariant> ReadValues(TRecordBuffer buffer) const {
    std::vector<TVariant> values;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const uint8_t* slot = buffer + dataOffsets_[i];
      if (slot[0] == 0)
        values.push_back(TVariant::Null());
      else if (IsBlobType(columns_[i].type))
        values.push_back(blobs_[static_cast<size_t>(Load<int32_t>(slot + 1))]);
      else
        values.push_back(ReadNative(columns_[i].type, columns_[i].size, slot + 1));
    }
    return values;
  }

  // Whether row `index` passes the master range and, when filtered, the
  // filter text and OnFilterRecord (judged in dsFilter over a scratch buffer).
  bool Visible(int index) {
    const TRow& row = rows_[static_cast<size_t>(index)];
    if (rangeActive_) {
      // A detail field name that matches no column gives an index past the values, so no row
      // passes the range.
      size_t c = ColumnIndex(detailField_);
      if (c >= row.values.size() || !(row.values[c] == rangeValue_)) return false;
    }
    if (!Filtered()) return true;
    if (!Filter().empty() && !MatchesFilterText(row)) return false;
    if (!OnFilterRecord()) return true;
    // The buffer starts zeroed, so skipped columns read as null. BLOBs are skipped too, and a
    // filter handler sees them as null.
    std::vector<uint8_t> scratch(static_cast<size_t>(BufferSize()));
    for (size_t i = 0; i < columns_.size(); ++i) {
      uint8_t* slot = scratch.data() + dataOffsets_[i];
      if (row.values[i].IsNull() || IsBlobType(columns_[i].type)) continue;
      slot[0] = 1;
      WriteNative(columns_[i].type, columns_[i].size, row.values[i], slot + 1);
    }
    // In dsFilter the handler's field reads go to filterBuffer_, so the row is judged without
    // disturbing the active record. Both are put back afterwards, even when the handler throws.
    TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    filterBuffer_ = scratch.data();
    bool accept = true;
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      // An exception does not stop the scan: it is reported, and the row keeps whatever `accept`
      // held, which is true unless the handler had changed it.
      HandleApplicationException();
    }
    filterBuffer_ = nullptr;
    RestoreState(saved);
    return accept;
  }

  // "Field=Value": equal texts; a value ending in "*" matches a prefix
  // unless foNoPartialCompare; foCaseInsensitive ignores letter case.
  bool MatchesFilterText(const TRow& row) const {
    size_t eq = Filter().find('=');
    // A text without "=" restricts nothing, while an unknown field name below rejects each row.
    if (eq == std::string::npos) return true;
    size_t c = ColumnIndex(Filter().substr(0, eq));
    if (c >= row.values.size()) return false;
    std::string want = Filter().substr(eq + 1);
    std::string have = VarToStr(row.values[c]);
    bool prefix = (FilterOptions() & foNoPartialCompare) == 0 && !want.empty() && want.back() == '*';
    // For "Name=Ab*" the star is removed and "Abc" is cut to "Ab", so the two compare equal. A
    // value of "*" alone becomes empty and matches any text.
    if (prefix) {
      want.pop_back();
      have = have.substr(0, want.size());
    }
    return (FilterOptions() & foCaseInsensitive) != 0 ? SameText(have, want) : have == want;
  }

  size_t ColumnIndex(const std::string& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
      if (SameText(columns_[i].name, name)) return i;
    // The column count stands for "not found"; callers compare it with the row's value count.
    return columns_.size();
  }

  void ApplyMasterRange() {
    const std::vector<TField*>& fields = master_.Fields();
    rangeActive_ = true;
    // Only the first master field is used, since there is a single detail field to compare it
    // with.
    rangeValue_ = fields.empty() ? TVariant::Null() : fields[0]->Value();
    First();
  }

  std::vector<TColumn> columns_;
  std::vector<TRow> rows_;
  std::vector<int> dataOffsets_;
  std::vector<TBytes> blobs_;
  std::vector<uint8_t> oldValues_;
  // Borrowed from the scratch buffer in Visible and set only while the filter handler runs.
  TRecordBuffer filterBuffer_ = nullptr;
  int recordSize_ = 0;
  int64_t nextId_ = 1;
  int64_t nextAutoInc_ = 1;
  int cur_ = -1;
  // Id of the row SetCursor last chose. InternalFirst and InternalLast leave it alone, as cur_ is
  // then outside the rows and the id is not consulted.
  int64_t curId_ = -1;
  bool onCrack_ = false;
  bool open_ = false;
  bool readOnly_ = false;
  int getRecordCalls_ = 0;
  TMasterDataLink master_;
  std::string detailField_;
  bool rangeActive_ = false;
  TVariant rangeValue_;

  friend class TTestBlobStream;
  void StoreBlob(TBlobField& field, TBytes bytes) {
    blobs_.push_back(std::move(bytes));
    uint8_t* slot = StateBuffer() + DataOffset(field.FieldNo());
    // An empty BLOB is stored as null. The modified mark and the change notice are given here
    // because this path does not pass through SetFieldData.
    slot[0] = blobs_.back().empty() ? 0 : 1;
    Store<int32_t>(slot + 1, static_cast<int32_t>(blobs_.size() - 1));
    field.SetModified(true);
    DataEvent(TDataEvent::deFieldChange, &field);
  }
  TBytes ReadBlob(const TBlobField& field) {
    TRecordBuffer record = StateBuffer();
    if (record == nullptr) return {};
    const uint8_t* slot = record + DataOffset(field.FieldNo());
    return slot[0] == 0 ? TBytes() : blobs_[static_cast<size_t>(Load<int32_t>(slot + 1))];
  }
};

// A BLOB stream of the test dataset: a memory copy, written back on free.
class TTestBlobStream : public TMemoryStream {
 public:
  // bmWrite starts empty so that old contents cannot remain behind shorter new ones. Other modes
  // load a copy and rewind, as writing it left the position at the end.
  TTestBlobStream(TTestDataSet& dataSet, TBlobField& field, TBlobStreamMode mode)
      : dataSet_(dataSet), field_(field), mode_(mode) {
    if (mode != TBlobStreamMode::bmWrite) {
      TBytes bytes = dataSet.ReadBlob(field);
      if (!bytes.empty()) WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      SetPosition(0);
    }
  }
  // Freeing the stream is what saves the BLOB, so it must happen while the dataset and field exist
  // and the record is still being edited. Exceptions are caught because one leaving a destructor
  // would end the program.
  ~TTestBlobStream() override {
    if (mode_ == TBlobStreamMode::bmRead) return;
    try {
      dataSet_.StoreBlob(field_, Memory());
    } catch (...) {
      HandleApplicationException();
    }
  }

 private:
  TTestDataSet& dataSet_;
  TBlobField& field_;
  TBlobStreamMode mode_;
};

// Defined after TTestBlobStream because make_unique needs the complete class.
inline std::unique_ptr<TStream> TTestDataSet::CreateBlobStream(TBlobField& field, TBlobStreamMode mode) {
  if (mode != TBlobStreamMode::bmRead && State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    DatabaseError("Dataset not in edit or insert mode");
  return std::make_unique<TTestBlobStream>(*this, field, mode);
}

}  // namespace vt::platform::testing
