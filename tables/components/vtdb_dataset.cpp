/*
 * Feeds the framework's dataset machinery with records, bookmarks, field values and BLOBs taken
 * from an engine cursor. Opening creates the cursor, reads its field and index definitions, binds
 * the fields, and only then lays out the record buffer and adds the filters. A buffer holds the
 * engine's record, the calculated fields, a small record info and the bookmark, at the offsets in
 * layout_. StateRecordBuffer chooses the buffer that suits the dataset's state, and engine field
 * values are read and written through it. The derived database dataset holds its database open
 * through flags, set before the cursor is made and cleared after it is gone.
 */
#include "tables/components/vtdb_dataset.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "tables/base/numbers.h"
#include "tables/base/path_helpers.h"
#include "tables/components/vtdb_blob_stream.h"
#include "tables/components/vtdb_database.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/dataset/database_error.h"
#include "tables/dataset/native_data.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"

namespace vt::tables {

using platform::TBookmark;
using platform::TBookmarkFlag;
using platform::TDataSetState;
using platform::TFieldKind;
using platform::TFieldType;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;

namespace {

constexpr char kCreateHandleError[] = "Error creating table handle.";
constexpr char kNotEditMode[] = "Table is not in edit or insert mode.";
constexpr char kNotIndexField[] = "Field %s is not in the current index.";
constexpr char kFieldReadOnly[] = "Field %s cannot be modified.";
constexpr char kDatabaseOpen[] = "Cannot perform this operation on an open database.";
constexpr char kDuplicateNamePattern[] = "%s_%d";
constexpr int kMaxLayoutBytes = 65535;
// dbFlags_ is handled as 16 bits, one for each flag, so a higher flag would have no bit.
constexpr int kDBFlagCount = 16;
// The block buffer of BlockReadSize at its largest.
constexpr int64_t kLargestBlockBytes = 65536;
// One precision byte, one sign byte and 32 bytes of digits, in the order StoredValue writes them.
constexpr size_t kBcdBytes = 34;
// Engine values are at most 251 bytes (strings), BCD 34.
constexpr size_t kValueWorkArea = 256;
constexpr uint8_t kBcdPrecision = 32;

// The sub type tells apart framework types that share an engine type: a memo and a graphic are
// both data type 3, with sub types 22 and 26.
struct TTypeRow {
  TFieldType type;
  uint8_t dataType;
  uint8_t subType;
};

// Framework type to engine type; the engine-to-framework direction is
// FrameworkFieldType below.
constexpr TTypeRow kEngineTypes[] = {
    {TFieldType::ftString, 1, 0},     {TFieldType::ftSmallint, 5, 0},   {TFieldType::ftInteger, 6, 0},
    {TFieldType::ftWord, 12, 0},      {TFieldType::ftBoolean, 4, 0},    {TFieldType::ftFloat, 7, 0},
    {TFieldType::ftCurrency, 7, 21},  {TFieldType::ftBCD, 8, 0},        {TFieldType::ftDate, 2, 0},
    {TFieldType::ftTime, 10, 0},      {TFieldType::ftDateTime, 11, 0},  {TFieldType::ftBytes, 9, 0},
    {TFieldType::ftVarBytes, 15, 0},  {TFieldType::ftAutoInc, 6, 29},   {TFieldType::ftBlob, 3, 0},
    {TFieldType::ftMemo, 3, 22},      {TFieldType::ftGraphic, 3, 26},   {TFieldType::ftFmtMemo, 3, 24},
    {TFieldType::ftParadoxOle, 3, 0}, {TFieldType::ftDBaseOle, 3, 0},   {TFieldType::ftTypedBinary, 3, 28},
    {TFieldType::ftCursor, 17, 0},    {TFieldType::ftFixedChar, 1, 31}, {TFieldType::ftWideString, 1, 32},
    {TFieldType::ftLargeint, 18, 0},  {TFieldType::ftADT, 20, 0},       {TFieldType::ftArray, 21, 0},
    {TFieldType::ftReference, 22, 0}, {TFieldType::ftDataSet, 23, 0},   {TFieldType::ftOraBlob, 3, 0},
    {TFieldType::ftOraClob, 3, 0},    {TFieldType::ftGuid, 1, 0},
};

bool IsOneOf(TDataSetState state, std::initializer_list<TDataSetState> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

std::string Formatted(const char* pattern, const std::string& name) {
  return platform::FormatText(pattern, {name});
}

}  // namespace

// Not an exact reverse of kEngineTypes. ftWideString is written as type 1, sub type 32, but comes
// back as ftString, and ftGuid does the same. Types 13 and 19 are understood here although no row
// produces them. An unlisted type gives ftUnknown, which FillFieldDefsFromCursor leaves out of the
// definitions.
TFieldType FrameworkFieldType(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case 1:
      return subType == 31 ? TFieldType::ftFixedChar : TFieldType::ftString;
    case 2:
      return TFieldType::ftDate;
    case 3:
      switch (subType) {
        case 22:
          return TFieldType::ftMemo;
        case 24:
          return TFieldType::ftFmtMemo;
        case 26:
          return TFieldType::ftGraphic;
        case 28:
          return TFieldType::ftTypedBinary;
        default:
          return TFieldType::ftBlob;
      }
    case 4:
      return TFieldType::ftBoolean;
    case 5:
      return TFieldType::ftSmallint;
    case 6:
      return subType == kSubTypeAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case 7:
      return subType == kSubTypeMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case 8:
      return TFieldType::ftBCD;
    case 9:
      return TFieldType::ftBytes;
    case 10:
      return TFieldType::ftTime;
    case 11:
      return TFieldType::ftDateTime;
    case 12:
      return TFieldType::ftWord;
    case 13:
      return TFieldType::ftInteger;
    case 15:
      return TFieldType::ftVarBytes;
    case 18:
    case 19:
      return TFieldType::ftLargeint;
    case 20:
      return TFieldType::ftADT;
    case 21:
      return TFieldType::ftArray;
    case 22:
      return TFieldType::ftReference;
    case 23:
      return TFieldType::ftDataSet;
    default:
      return TFieldType::ftUnknown;
  }
}

TEngineFieldType EngineFieldType(TFieldType type) {
  for (const TTypeRow& row : kEngineTypes)
    if (row.type == type) return {row.dataType, row.subType};
  // A type without a row gets a default-built result, not an error; the caller has to check for
  // it.
  return {};
}

// Counts up until the name is free: with "Name" and "Name_1" already defined, another "Name"
// becomes "Name_2". The suffix is added to the original name each time, so suffixes do not pile
// up.
std::string UniqueFieldDefName(const platform::TFieldDefs& defs, const std::string& name) {
  std::string unique = name;
  for (int n = 1; defs.IndexOf(unique) >= 0; ++n)
    unique = platform::FormatText(kDuplicateNamePattern, {name, std::to_string(n)});
  return unique;
}

// Places the parts one after another. With a record of 100 bytes, 20 of calculated fields and a
// bookmark of 12, the info starts at 120, the bookmark at 120 + kRecordInfoSize, and the buffer
// ends 12 bytes later. The sums are 64-bit, so large inputs cannot overflow before the check, and
// on false `layout` is untouched.
bool ComputeRecordLayout(int recordSize, int calcFieldsSize, int bookmarkSize, TRecordLayout& layout) {
  const int64_t infoOffset = int64_t{recordSize} + calcFieldsSize;
  const int64_t bookmarkOffset = infoOffset + kRecordInfoSize;
  const int64_t total = bookmarkOffset + bookmarkSize;
  // The numbers are 16-bit: past 65535 they would wrap and the parts would
  // overlap.
  if (recordSize < 0 || calcFieldsSize < 0 || bookmarkSize < 0 || total > kMaxLayoutBytes) return false;
  layout.recordSize = static_cast<uint16_t>(recordSize);
  layout.recordInfoOffset = static_cast<uint16_t>(infoOffset);
  layout.bookmarkOffset = static_cast<uint16_t>(bookmarkOffset);
  layout.bufferSize = static_cast<uint16_t>(total);
  return true;
}

// ---------------------------------------------------------------------------
// TVTDBDataSet

TVTDBDataSet::TVTDBDataSet(platform::TComponent* owner) : TDataSet(owner) {}

TVTDBDataSet::~TVTDBDataSet() {
  // The dataset is closed here because the overrides of this class, such as InternalClose and
  // CloseCursor, are no longer reached once its destructor has finished.
  BeginDestroy();
  Close();
}

void TVTDBDataSet::SetAutoDisplayLabels(bool value) {
  if (value == autoDisplayLabels_) return;
  autoDisplayLabels_ = value;
  // Has an effect only when switched on; labels given earlier stay when it is switched off.
  ApplyDisplayLabels();
}

// Field numbers start at 1, so field 1 is element 0. Number 0 wraps to a huge index, and at()
// raises std::out_of_range for it as for a number past the end.
const TFieldDefinition& TVTDBDataSet::EngineField(int fieldNo) const {
  return engineFields_.at(static_cast<size_t>(fieldNo - 1));
}

int32_t TVTDBDataSet::RecordNumberOf(TRecordBuffer buffer) const {
  int32_t number = 0;
  // Copied bytewise because the offset need not be a multiple of 4, for example after a record of
  // 101 bytes without calculated fields.
  std::memcpy(&number, buffer + layout_.recordInfoOffset, sizeof number);
  return number;
}

void TVTDBDataSet::SetRecordNumber(TRecordBuffer buffer, int32_t number) const {
  std::memcpy(buffer + layout_.recordInfoOffset, &number, sizeof number);
}

// --- buffers ----------------------------------------------------------------

TRecordBuffer TVTDBDataSet::AllocRecordBuffer() {
  // The empty parentheses zero the buffer. Its size comes from layout_, so ComputeLayout must have
  // run before a buffer is allocated, and a buffer must not outlive a change of the layout.
  return new uint8_t[layout_.bufferSize]();
}

void TVTDBDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TVTDBDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // A new record has no sequence number yet; GetRecNo hands this -1 on.
  SetRecordNumber(buffer, -1);
}

void TVTDBDataSet::InternalInitRecord(TRecordBuffer buffer) {
  cursor_->InitRecordBuffer(buffer);
}

void TVTDBDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // The calculated fields lie between the engine's record and the record info, so exactly
  // CalcFieldsSize bytes may be cleared. One more would damage the record number.
  std::memset(buffer + layout_.recordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TVTDBDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& data) {
  data.assign(buffer + layout_.bookmarkOffset, buffer + layout_.bookmarkOffset + bookmarkSize_);
}

void TVTDBDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  StoreBookmark(buffer, data.data(), data.size());
}

void TVTDBDataSet::StoreBookmark(TRecordBuffer buffer, const void* bytes, size_t size) {
  // Zeroed first so that a short bookmark leaves no bytes of the previous one behind: 10 bytes
  // stored in a room of 16 end in 6 zeros. A longer one is cut to bookmarkSize_.
  std::memset(buffer + layout_.bookmarkOffset, 0, static_cast<size_t>(bookmarkSize_));
  std::memcpy(buffer + layout_.bookmarkOffset, bytes, std::min<size_t>(size, bookmarkSize_));
}

TBookmarkFlag TVTDBDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  // The flag is the byte right after the 4-byte record number, so kRecordInfoSize has to be at
  // least 5.
  return static_cast<TBookmarkFlag>(buffer[layout_.recordInfoOffset + 4]);
}

void TVTDBDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[layout_.recordInfoOffset + 4] = static_cast<uint8_t>(flag);
}

// --- reading and positioning ------------------------------------------------

template <typename TRead>
TErrorCode TVTDBDataSet::CursorRead(const TRead& read, std::exception_ptr& failure) {
  // Turns a raised exception into an error code, so a caller can treat both kinds of failure
  // alike. The exception itself is kept in `failure` for a caller that wants to raise it again.
  try {
    return read();
  } catch (const std::exception& error) {
    failure = std::current_exception();
    return GetExceptionErrorCode(error);
  }
}

// The start and the end of the data are ordinary results, reported even with doCheck. Other codes
// become an exception with doCheck and grError without it. Flag, record number, calculated fields
// and bookmark are filled in only after a successful read.
TGetResult TVTDBDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (cursor_ == nullptr) return TGetResult::grError;
  std::exception_ptr failure;
  const TErrorCode code = CursorRead(
      [&] {
        switch (mode) {
          case TGetMode::gmCurrent:
            return cursor_->GetCurrentRecord(buffer);
          case TGetMode::gmNext:
            return cursor_->GetNextRecord(buffer);
          case TGetMode::gmPrior:
            // Leaves the switch for the prior read below it, which gives the lambda a return on
            // each path.
            break;
        }
        return cursor_->GetPriorRecord(buffer);
      },
      failure);
  if (code == VTDB_BOF) return TGetResult::grBOF;
  if (code == VTDB_EOF) return TGetResult::grEOF;
  if (code != VTDB_NONE) {
    if (doCheck) {
      // The failure as it was raised, with its own context.
      if (failure) std::rethrow_exception(failure);
      cursor_->CheckResult(code);
    }
    return TGetResult::grError;
  }
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  // Number and bookmark are taken from the cursor's position, not from the buffer, so the cursor
  // must still stand on the record just read.
  SetRecordNumber(buffer, cursor_->GetSequenceNumber());
  GetCalcFields(buffer);
  cursor_->CopyBookmark(buffer + layout_.bookmarkOffset, static_cast<size_t>(bookmarkSize_));
  return TGetResult::grOK;
}

void TVTDBDataSet::InternalFirst() {
  cursor_->SetToBegin();
}

void TVTDBDataSet::InternalLast() {
  cursor_->SetToEnd();
}

void TVTDBDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  cursor_->SetToBookmark(std::string_view(reinterpret_cast<const char*>(bookmark.data()), bookmark.size()));
}

// Works from the bookmark stored in the buffer, so the buffer must have been filled by GetRecord
// or SetBookmarkData first.
void TVTDBDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  TBookmark bookmark;
  GetBookmarkData(buffer, bookmark);
  InternalGotoBookmark(bookmark);
}

int TVTDBDataSet::GetNextRecords() {
  if (cursor_ == nullptr) return TDataSet::GetNextRecords();
  const int32_t saved = cursor_->RemoteReadAhead();
  // The framework is about to ask for up to a ring of records one at a time, so the read-ahead
  // matches the ring for this call. The former value comes back on success and on failure alike.
  cursor_->SetRemoteReadAhead(BufferCount());
  int count = 0;
  try {
    count = TDataSet::GetNextRecords();
  } catch (...) {
    cursor_->SetRemoteReadAhead(saved);
    throw;
  }
  cursor_->SetRemoteReadAhead(saved);
  return count;
}

int TVTDBDataSet::GetPriorRecords() {
  if (cursor_ == nullptr) return TDataSet::GetPriorRecords();
  const int32_t saved = cursor_->RemoteReadAhead();
  // The same temporary read-ahead as in GetNextRecords, for reading backwards.
  cursor_->SetRemoteReadAhead(BufferCount());
  int count = 0;
  try {
    count = TDataSet::GetPriorRecords();
  } catch (...) {
    cursor_->SetRemoteReadAhead(saved);
    throw;
  }
  cursor_->SetRemoteReadAhead(saved);
  return count;
}

bool TVTDBDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (cursor_ == nullptr) return false;
  // The test really moves the cursor to the bookmark. The framework is told first that the cursor
  // no longer stands on its current record, so it positions it again before the next use.
  CursorPosChanged();
  return cursor_->SetToBookmark(std::string_view(reinterpret_cast<const char*>(bookmark.data()), bookmark.size()));
}

// An empty bookmark sorts before a filled one and two empty ones are equal; these cases are
// settled without a cursor.
int TVTDBDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  if (cursor_ == nullptr) return TDataSet::CompareBookmarks(a, b);
  return cursor_->CompareBookmarks(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()),
                                   std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

bool TVTDBDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (cursor_ == nullptr || IsEmpty() || ActiveBuffer() == nullptr ||
      GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent)
    return false;
  // Having filled the ring, the cursor may stand on another record than the active one, so it is
  // put back before the read.
  UpdateCursorPos();
  return cursor_->GetCurrentRecord(buffer) == VTDB_NONE;
}

int TVTDBDataSet::GetRecordCount() {
  CheckActive();
  return cursor_->GetRecordCount();
}

int TVTDBDataSet::GetRecNo() {
  CheckActive();
  // While fields are being calculated, the record in question is in the calculation buffer and not
  // in the active one.
  TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer == nullptr ? -1 : RecordNumberOf(buffer);
}

void TVTDBDataSet::SetRecNoValue(int value) {
  CheckBrowseMode();
  if (value == GetRecNo()) return;
  // Must come before the move: DoBeforeScroll notes the bookmark of the record being left, which
  // is still in the active buffer.
  DoBeforeScroll();
  cursor_->SetToSequenceNumber(value);
  Resync(platform::rmCenter);
  DoAfterScroll();
}

bool TVTDBDataSet::IsSequenced() {
  if (cursor_ == nullptr) return false;
  // Physical order walks the visible-record set, which acts as a filter:
  // record numbers there are not positions.
  if (cursor_->RecordNumberBookmarks() || cursor_->AnyFilterActive()) return false;
  return !(cursor_->SqlResult() && cursor_->SqlSource());
}

int TVTDBDataSet::Translate(const char* source, char* dest, bool) {
  const size_t length = std::strlen(source);
  // Copies the terminator too and allows overlapping buffers. No characters are converted, and the
  // result leaves the terminator out: "abc" moves 4 bytes and returns 3.
  if (dest != source) std::memmove(dest, source, length + 1);
  return static_cast<int>(length);
}

// --- life cycle ---------------------------------------------------------------

void TVTDBDataSet::OpenCursor(bool infoQuery) {
  cursor_ = CreateCursor();
  // Checked before the base call, which goes on to read definitions from the cursor.
  if (cursor_ == nullptr) platform::DatabaseError(kCreateHandleError);
  TDataSet::OpenCursor(infoQuery);
}

void TVTDBDataSet::CloseCursor() {
  // The base part closes the dataset while the cursor still exists; the cursor goes afterwards.
  TDataSet::CloseCursor();
  DestroyCursor();
  cursor_.reset();
}

void TVTDBDataSet::DestroyCursor() {
  if (cursor_ == nullptr) return;
  if (cursor_->SqlResult()) {
    // The statement owns it.
    static_cast<void>(cursor_.release());
    return;
  }
  cursor_->Close();
  cursor_.reset();
}

// A closed dataset opens a cursor just to read the definitions and closes it again. infoQuery_ is
// reset only after CloseCursor, because InternalClose looks at it, and this holds on the failing
// path as well.
void TVTDBDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  infoQuery_ = true;
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    infoQuery_ = false;
    throw;
  }
  CloseCursor();
  infoQuery_ = false;
}

// Hidden fields and fields of unknown type get no framework definition, but engineFields takes
// each field so that its index stays position - 1. With three fields, the second hidden, `defs`
// receives field numbers 1 and 3 while engineFields holds all three.
void FillFieldDefsFromCursor(platform::TFieldDefs& defs, const TDataCursor& cursor,
                             std::vector<TFieldDefinition>* engineFields) {
  defs.Clear();
  if (engineFields != nullptr) engineFields->clear();
  const auto count = static_cast<uint16_t>(cursor.Fields().size());
  for (uint16_t position = 1; position <= count; ++position) {
    const TFieldDefinition d = cursor.GetFieldDefinition(position).definition;
    if (engineFields != nullptr) engineFields->push_back(d);
    if (d.Hidden != 0) continue;
    const TFieldType type = FrameworkFieldType(d.DataType, d.SubType);
    if (type == TFieldType::ftUnknown) continue;
    const std::string name = UniqueFieldDefName(defs, d.FieldName);
    // Strings and byte fields carry their length, BCD fields their number of decimals, and the
    // remaining types 0.
    int size = 0;
    if (type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftBytes ||
        type == TFieldType::ftVarBytes)
      size = d.Size;
    else if (type == TFieldType::ftBCD)
      size = d.Decimals;
    // Values are read by position: the field number is the position.
    platform::TFieldDef& def = defs.Add(name, type, size, d.Required != 0, position);
    if (type == TFieldType::ftBCD) def.SetPrecision(kBcdPrecision);
    def.SetInternalCalcField(false);
  }
}

void TVTDBDataSet::InternalInitFieldDefs() {
  engineFieldTypes_.clear();
  FillFieldDefsFromCursor(FieldDefs(), *cursor_, &engineFields_);
  // One entry for each engine field, hidden ones included, so StoredFieldAt can index both lists
  // with the field number.
  for (const TFieldDefinition& d : engineFields_)
    engineFieldTypes_.push_back(FrameworkFieldType(d.DataType, d.SubType));
}

void TVTDBDataSet::ReadIndexDescription() {
  index_ = {};
  // Without an index description keyFieldCount stays 0, and SetFieldData then accepts any engine
  // field in key mode.
  if (cursor_ == nullptr || cursor_->SqlResult()) return;
  const TIndexDefinition definition = cursor_->GetIndexDefinition(cursor_->IndexNumber());
  index_.caseInsensitive = definition.CaseInsensitive != 0;
  // Limited to the room in keyFields, so the copy below cannot run past the array.
  index_.keyFieldCount = std::min<int>(definition.KeyFieldCount, static_cast<int>(index_.keyFields.size()));
  for (int i = 0; i < index_.keyFieldCount; ++i)
    index_.keyFields[static_cast<size_t>(i)] = definition.KeyFields[static_cast<size_t>(i)];
  index_.keySize = definition.KeySize;
}

// The order matters: definitions come before the fields made from them, fields are bound before
// CalcFieldsSize is used for the layout, and the layout is known before the old values and key
// buffers are sized by it.
void TVTDBDataSet::InternalOpen() {
  if (cursor_ == nullptr) return;
  canModify_ = !cursor_->ReadOnly();
  // Makes Update read the definitions again, since those of an earlier opening may belong to a
  // different structure.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  ReadIndexDescription();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ApplyDisplayLabels();
  ApplyFieldOrigins();
  ComputeLayout();
  oldValues_.assign(layout_.recordSize, 0);
  for (TKeyBuffer& key : keyBuffers_) {
    key.record.assign(layout_.recordSize, 0);
    ClearKeyBuffer(key);
  }
  cursor_->SetRemoteReadAhead(readAhead_);
  cursor_->SetToBegin();
  CursorOpened();
  // Filters are added to the open cursor first and switched on together at the end, if the dataset
  // is filtered at all.
  if (!Filter().empty()) textFilter_ = AddTextFilter(Filter(), FilterOptions());
  if (OnFilterRecord()) callbackFilter_ = AddCallbackFilter();
  if (Filtered()) ActivateFilters();
}

void TVTDBDataSet::ComputeLayout() {
  bookmarkSize_ = static_cast<int>(cursor_->GetPositionKeySize());
  SetBookmarkSize(bookmarkSize_);
  // A record of 65000 bytes with 600 bytes of calculated fields passes the 65535 limit, so the
  // opening fails here instead of working with overlapping parts.
  if (!ComputeRecordLayout(cursor_->RecordBufferSize(), CalcFieldsSize(), bookmarkSize_, layout_))
    platform::DatabaseError(kCreateHandleError);
}

void TVTDBDataSet::InternalClose() {
  FreeBlockBuffer();
  // A cursor opened only for its definitions has bound no fields and set up no key buffers, so
  // there is nothing more to undo.
  if (infoQuery_) return;
  // The cursor owns the filters and frees them with itself.
  textFilter_ = callbackFilter_ = nullptr;
  filterBuffer_ = nullptr;
  currentKey_ = -1;
  for (TKeyBuffer& key : keyBuffers_) key = TKeyBuffer{};
  oldValues_.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  index_ = {};
  canModify_ = false;
}

void TVTDBDataSet::DoBeforeClose() {
  // Settles a pending edit, insert or key entry while the dataset is still open and can write it.
  if (Active()) CheckBrowseMode();
  TDataSet::DoBeforeClose();
}

void TVTDBDataSet::ApplyDisplayLabels() {
  if (!autoDisplayLabels_ || cursor_ == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    platform::TField& field = *Fields()[i];
    if (field.FieldKind() != TFieldKind::fkData && field.FieldKind() != TFieldKind::fkInternalCalc &&
        field.FieldKind() != TFieldKind::fkAggregate)
      continue;
    // Keeps EngineField from raising an error for a field without an engine counterpart.
    if (field.FieldNo() < 1 || field.FieldNo() > static_cast<int>(engineFields_.size())) continue;
    const std::string& description = EngineField(field.FieldNo()).FieldDescription;
    // A field without a description keeps the label it has.
    if (!description.empty()) field.SetDisplayLabel(description);
  }
}

void TVTDBDataSet::ApplyFieldOrigins() {
  if (cursor_ == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    platform::TField& field = *Fields()[i];
    if (field.FieldKind() != TFieldKind::fkData && field.FieldKind() != TFieldKind::fkInternalCalc &&
        field.FieldKind() != TFieldKind::fkAggregate)
      continue;
    const auto position = static_cast<size_t>(field.FieldNo());
    // A negative field number has become a very large size_t above, so the upper bound turns it
    // away too.
    if (position >= 1 && position <= cursor_->Fields().size()) field.SetOrigin(cursor_->Fields()[position - 1].origin);
  }
}

// --- writing ------------------------------------------------------------------

void TVTDBDataSet::DoBeforeScroll() {
  // Insert and Append scroll away from the record a copy starts from.
  copySource_.clear();
  // A copy needs a stored record to start from; the buffer of a new record has no usable bookmark.
  if (copyOnAppend_ && State() == TDataSetState::dsBrowse && !IsEmpty() && ActiveBuffer() != nullptr &&
      GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
    GetBookmarkData(ActiveBuffer(), copySource_);
  TDataSet::DoBeforeScroll();
}

// With copyOnAppend_ the new record starts as a clone of the one noted in DoBeforeScroll,
// otherwise empty. oldValues_ receives the same starting values. The base call comes last, so an
// OnNewRecord handler sees the copied values and can change them.
void TVTDBDataSet::DoOnNewRecord() {
  bool copied = false;
  if (copyOnAppend_ && ActiveBuffer() != nullptr && cursor_ != nullptr && !copySource_.empty()) {
    // The ring may no longer hold that record (Append): the cursor goes to
    // it by its bookmark.
    CursorPosChanged();
    if (cursor_->SetToBookmark(
            std::string_view(reinterpret_cast<const char*>(copySource_.data()), copySource_.size())) &&
        cursor_->CloneCurrentRecord(ActiveBuffer()) == VTDB_NONE) {
      std::memcpy(oldValues_.data(), ActiveBuffer(), layout_.recordSize);
      copied = true;
    }
  }
  // Used once: left in place, it could make a later insert copy a record the user has moved away
  // from.
  copySource_.clear();
  if (!copied && cursor_ != nullptr) cursor_->ClearRecordBuffer(oldValues_.data());
  TDataSet::DoOnNewRecord();
}

void TVTDBDataSet::InternalEdit() {
  std::exception_ptr failure;
  // The record is read again from the cursor, so editing starts from its present state and not
  // from what the ring has held since it was filled.
  const TErrorCode code = CursorRead([&] { return cursor_->GetCurrentRecord(ActiveBuffer(), true); }, failure);
  // The exception goes first because it carries its own context, which the bare code has lost.
  if (failure) std::rethrow_exception(failure);
  cursor_->CheckResult(code);
  // Only after a successful read, and only the engine's part: calculated fields have no old
  // values.
  std::memcpy(oldValues_.data(), ActiveBuffer(), layout_.recordSize);
}

void TVTDBDataSet::InternalPost() {
  // Runs first so that a record the framework refuses does not reach the engine.
  TDataSet::InternalPost();
  if (State() == TDataSetState::dsEdit)
    cursor_->ModifyRecord(ActiveBuffer(), true, true);
  else
    cursor_->AppendRecord(ActiveBuffer(), true);
}

void TVTDBDataSet::InternalCancel() {
  if (State() == TDataSetState::dsEdit) cursor_->CancelRecord();
  // Only a server of 3.11 or later keeps the other records' BLOBs apart.
  if (cursor_->Directory().Session().Remote() && cursor_->GetServerVersion() >= 31100)
    cursor_->FreeOpenBlobs(ActiveBuffer());
  else
    cursor_->FreeAllBlobs(false, false);
}

void TVTDBDataSet::InternalDelete() {
  cursor_->DeleteRecord(ActiveBuffer(), true);
}

void TVTDBDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  cursor_->AppendRecord(buffer, true);
}

void TVTDBDataSet::InternalRefresh() {
  cursor_->Refresh();
}

void TVTDBDataSet::Post() {
  TDataSet::Post();
  // A state that is still dsSetKey after the base call means a key was being entered. EndKeyMode
  // gets true here and false from Cancel.
  if (State() == TDataSetState::dsSetKey) EndKeyMode(true);
}

void TVTDBDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == TDataSetState::dsSetKey) EndKeyMode(false);
}

// --- field values ---------------------------------------------------------------

TRecordBuffer TVTDBDataSet::StateRecordBuffer() {
  // Null means there is no record to work on: GetFieldData then reports a null value and
  // SetFieldData raises an error. The pointer is good only until the buffers are refilled or the
  // state changes.
  switch (State()) {
    case TDataSetState::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      return ActiveBuffer();
    case TDataSetState::dsSetKey: {
      TKeyBuffer* key = CurrentKeyBuffer();
      return key != nullptr && !key->record.empty() ? key->record.data() : nullptr;
    }
    case TDataSetState::dsCalcFields:
      // A record set for a lookup takes precedence over the framework's calculation buffer.
      return lookupRecord_ != nullptr ? lookupRecord_ : CalcBuffer();
    case TDataSetState::dsFilter:
      return filterBuffer_;
    case TDataSetState::dsOldValue:
      return oldValues_.empty() ? nullptr : oldValues_.data();
    case TDataSetState::dsBlockRead:
      if (blockIndex_ >= blockFill_) return nullptr;
      // Block rows are packed engine records without calculated fields, info or bookmark. With
      // records of 100 bytes, row 3 starts at byte 300.
      return blockBuffer_.data() + static_cast<size_t>(blockIndex_) * layout_.recordSize;
    default:
      return nullptr;
  }
}

bool TVTDBDataSet::GetFieldData(int fieldNo, void* buffer) {
  TRecordBuffer record = StateRecordBuffer();
  if (record == nullptr || cursor_ == nullptr) return false;
  uint8_t stored[kValueWorkArea] = {};
  bool isNull = true;
  cursor_->GetFieldValue(static_cast<uint16_t>(fieldNo), record, isNull, stored);
  if (isNull) return false;
  // Without a buffer the caller only asks whether the field has a value.
  if (buffer == nullptr) return true;
  const TFieldDefinition& d = EngineField(fieldNo);
  auto* out = static_cast<uint8_t*>(buffer);
  switch (d.DataType) {
    case kFieldTypeBcd: {
      TBcd bcd;
      bcd.precision = stored[0];
      bcd.signSpecialPlaces = stored[1];
      std::memcpy(bcd.fraction.data(), stored + 2, bcd.fraction.size());
      // The engine's BCD reaches the framework as an 8-byte currency number; StoredValue converts
      // the other way.
      const int64_t value = BcdToCurrency(bcd);
      std::memcpy(out, &value, sizeof value);
      break;
    }
    case kFieldTypeVarBytes: {
      // The engine keeps no length: the value is the declared bytes.
      const uint16_t length = d.Size;
      // The framework expects a 2-byte length before the data: a field of 10 bytes writes 12, so
      // the caller's buffer needs d.Size + 2 bytes.
      std::memcpy(out, &length, sizeof length);
      std::memcpy(out + sizeof length, stored, d.Size);
      break;
    }
    case kFieldTypeBlob:
      // Nothing is copied for a BLOB; the true below only says that it is not null, and its
      // content is read through the BLOB methods.
      break;
    default: {
      const TFieldType type = FrameworkFieldType(d.DataType, d.SubType);
      std::memcpy(out, stored, static_cast<size_t>(platform::NativeDataSize(type, d.Size)));
      break;
    }
  }
  return true;
}

bool TVTDBDataSet::GetFieldData(const platform::TField& field, void* buffer) {
  if (field.FieldNo() > 0) return GetFieldData(field.FieldNo(), buffer);
  const TDataSetState state = State();
  // Block rows have no room for calculated fields, so BlockReadNext calculates them in the
  // temporary buffer.
  TRecordBuffer record = state == TDataSetState::dsBlockRead ? TempBuffer() : StateRecordBuffer();
  if (!IsOneOf(state, {TDataSetState::dsBrowse, TDataSetState::dsEdit, TDataSetState::dsInsert,
                       TDataSetState::dsCalcFields, TDataSetState::dsBlockRead}))
    return true;
  if (record == nullptr) return false;
  const uint8_t* slot = record + layout_.recordSize + field.Offset();
  // A calculated value is stored as one byte that says whether it is set, followed by the value
  // itself.
  if (slot[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
  return true;
}

const uint8_t* TVTDBDataSet::StoredFieldAt(const platform::TField& field, TFieldType type, bool& isNull) {
  // Only where GetFieldData would copy the stored bytes as they are into a
  // slot of the field's own type and size.
  if (field.FieldNo() < 1 || cursor_ == nullptr || field.DataType() != type) return nullptr;
  const TFieldDefinition& d = EngineField(field.FieldNo());
  // Every read of a field value passes here: the framework types of the
  // definitions were worked out once, when they were read.
  const auto position = static_cast<size_t>(field.FieldNo() - 1);
  const TFieldType engineType = engineFieldTypes_.size() == engineFields_.size()
                                    ? engineFieldTypes_[position]
                                    : FrameworkFieldType(d.DataType, d.SubType);
  // A string field must have exactly the engine's size. One declared with 10 characters over a
  // stored 20 is refused here and has to be read through GetFieldData.
  if (engineType != type || field.Size() != (type == TFieldType::ftString ? d.Size : 0)) return nullptr;
  TRecordBuffer record = StateRecordBuffer();
  if (record == nullptr) return nullptr;
  const uint8_t* at = cursor_->FieldValueAt(static_cast<uint16_t>(field.FieldNo()), record);
  // Two different nulls: no pointer from the engine means the value is null, while a null result
  // of this method means it cannot serve the read. For a null value `record` is returned merely as
  // something that is not null.
  isNull = at == nullptr;
  return isNull ? record : at;
}

bool TVTDBDataSet::ReadFieldText(const platform::TField& field, std::string& text, bool& isNull) {
  const uint8_t* at = StoredFieldAt(field, TFieldType::ftString, isNull);
  // False tells the caller to read the value the general way; it says nothing about the value
  // being null.
  if (at == nullptr) return false;
  if (!isNull) {
    const char* chars = reinterpret_cast<const char*>(at);
    // A value that fills the whole field may have no terminator, so the search stops at the field
    // size.
    text.assign(chars, strnlen(chars, static_cast<size_t>(field.Size())));
  }
  return true;
}

bool TVTDBDataSet::ReadFieldInteger(const platform::TField& field, int64_t& number, bool& isNull) {
  // An auto-increment field has a framework type of its own but the same 32-bit storage, so it is
  // asked for under its own type.
  const uint8_t* at = StoredFieldAt(
      field, field.DataType() == TFieldType::ftAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger, isNull);
  if (at == nullptr) return false;
  if (!isNull) {
    int32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    number = value;
  }
  return true;
}

// Converts a framework value to the engine's form for BCD and VarBytes, using `stored`, which
// needs kBcdBytes or d.Size bytes. For other types the caller's pointer comes back as it is, so
// the result is good only as long as both buffers are.
const void* TVTDBDataSet::StoredValue(const TFieldDefinition& d, const void* native, uint8_t* stored) {
  if (d.DataType == kFieldTypeBcd) {
    int64_t currency = 0;
    std::memcpy(&currency, native, sizeof currency);
    TBcd bcd;
    CurrencyToBcd(d.Decimals, bcd, currency);
    stored[0] = bcd.precision;
    stored[1] = bcd.signSpecialPlaces;
    std::memcpy(stored + 2, bcd.fraction.data(), kBcdBytes - 2);
    return stored;
  }
  if (d.DataType == kFieldTypeVarBytes) {
    uint16_t length = 0;
    std::memcpy(&length, native, sizeof length);
    // The unused rest must be zero because the length is not stored. For a field of 10 bytes, a
    // value of 4 is followed by 6 zeros and a value of 12 loses its last 2.
    std::memset(stored, 0, d.Size);
    std::memcpy(stored, static_cast<const uint8_t*>(native) + sizeof length, std::min<size_t>(length, d.Size));
    return stored;
  }
  return native;
}

void TVTDBDataSet::SetFieldData(platform::TField& field, const void* buffer) {
  const TDataSetState state = State();
  if (!IsOneOf(state,
               {TDataSetState::dsEdit, TDataSetState::dsInsert, TDataSetState::dsSetKey, TDataSetState::dsCalcFields,
                TDataSetState::dsFilter, TDataSetState::dsNewValue, TDataSetState::dsInternalCalc}))
    platform::DatabaseError(kNotEditMode);
  if (state == TDataSetState::dsSetKey) {
    // In key mode only fields of the current index make sense. With no known key fields the check
    // is skipped.
    if (field.FieldNo() < 0 || (index_.keyFieldCount > 0 && !GetIsIndexField(field)))
      platform::DatabaseError(Formatted(kNotIndexField, field.DisplayName()));
  }
  TRecordBuffer record = StateRecordBuffer();
  if (record == nullptr) platform::DatabaseError(kNotEditMode);
  if (field.FieldNo() < 1) {
    uint8_t* slot = record + layout_.recordSize + field.Offset();
    // The first byte marks the calculated value as set or null; a null leaves the old bytes in
    // place, which GetFieldData then ignores.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
  } else {
    // While calculating, only calculated fields may be written; the engine's part of the record
    // must stay as it was read.
    if (state == TDataSetState::dsCalcFields) platform::DatabaseError(kNotEditMode);
    // A read-only field can still be given a search value, since a key buffer is not the stored
    // record.
    if (field.ReadOnly() && state != TDataSetState::dsSetKey && state != TDataSetState::dsFilter)
      platform::DatabaseError(Formatted(kFieldReadOnly, field.DisplayName()));
    // Before the write, so a value that validation refuses leaves the record unchanged.
    field.Validate(buffer);
    if (field.FieldKind() != TFieldKind::fkInternalCalc) {
      uint8_t stored[kValueWorkArea] = {};
      // A null buffer stands for a null value and must not reach StoredValue, which reads through
      // the pointer for BCD and VarBytes.
      const void* value = buffer == nullptr ? nullptr : StoredValue(EngineField(field.FieldNo()), buffer, stored);
      cursor_->SetFieldValue(static_cast<uint16_t>(field.FieldNo()), record, false, false, value);
    }
  }
  // Writes in these states are not edits of the active record, so no field change is announced for
  // them.
  if (!IsOneOf(state, {TDataSetState::dsCalcFields, TDataSetState::dsFilter, TDataSetState::dsNewValue}))
    DataEvent(platform::TDataEvent::deFieldChange, &field);
}

void TVTDBDataSet::SetStateFieldValue(TDataSetState state, platform::TField& field, const platform::TVariant& value) {
  // Old values are a copy taken when editing began; they can be read but not set.
  if (state == TDataSetState::dsOldValue) platform::DatabaseError(Formatted(kFieldReadOnly, field.DisplayName()));
  TDataSet::SetStateFieldValue(state, field, value);
}

bool TVTDBDataSet::GetIsIndexField(const platform::TField& field) {
  if (field.FieldNo() <= 0) return false;
  // Only the first keyFieldCount entries are valid, so the search ends there; with a count of 0 no
  // field matches.
  const uint16_t* first = index_.keyFields.data();
  const uint16_t* end = first + index_.keyFieldCount;
  return std::find(first, end, static_cast<uint16_t>(field.FieldNo())) != end;
}

// --- BLOBs ------------------------------------------------------------------------

std::unique_ptr<platform::TStream> TVTDBDataSet::CreateBlobStream(platform::TBlobField& field,
                                                                  platform::TBlobStreamMode mode) {
  // Every memo read makes a stream; only a field of another data set pays
  // for the cast.
  TVTDBDataSet& owner = field.DataSet() == this ? *this : dynamic_cast<TVTDBDataSet&>(*field.DataSet());
  return std::make_unique<TVTDBBlobStream>(owner, field, mode);
}

// Opens the BLOB, and when the record has changed underneath, refreshes and tries once more.
// `record` is passed by reference because the refresh may move it, and the caller must read and
// free the BLOB with the pointer it gets back.
TErrorCode TVTDBDataSet::OpenBlobToRead(uint16_t field, TRecordBuffer& record, int32_t& size) {
  TErrorCode code = cursor_->OpenBlob(field, record, false, size);
  if (code != VTDB_KEYORRECDELETED) return code;
  // Another session changed the record since it was read. Refreshed
  // without the hold, a writer that never pauses could commit again before
  // the second open, and again after every refresh.
  struct THold {
    // Null outside browse state, where the hold does nothing.
    TDataCursor* cursor;
    explicit THold(TDataCursor* held) : cursor(held) {
      if (cursor != nullptr) cursor->BeginHeldRead();
    }
    ~THold() {
      if (cursor != nullptr) cursor->EndHeldRead();
    }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
  } hold(State() == TDataSetState::dsBrowse ? cursor_.get() : nullptr);
  // The hold lasts until the second open has returned, because `hold` is destroyed only after the
  // return value is worked out, and also if the refresh raises an exception.
  Refresh();
  record = StateRecordBuffer();
  // The refresh may find no record at all, and then there is nothing to open.
  return record == nullptr ? VTDB_NOCURRREC : cursor_->OpenBlob(field, record, false, size);
}

bool TVTDBDataSet::ReadWholeBlob(platform::TBlobField& field, TByteRoom room) {
  // The read stream's rules, without a stream kept on the heap or its
  // size asked for again.
  TVTDBDataSet& owner = field.DataSet() == this ? *this : dynamic_cast<TVTDBDataSet&>(*field.DataSet());
  // The direct way is tried first; when it declines, a temporary read stream on the stack does the
  // work.
  if (TVTDBBlobStream::ReadStoredWhole(owner, field, room)) return true;
  TVTDBBlobStream(owner, field, platform::TBlobStreamMode::bmRead).ReadWhole(room);
  return true;
}

void TVTDBDataSet::CloseBlob(platform::TField& field) {
  // Posting may already have released the buffer; then nothing is open.
  if (cursor_ != nullptr && ActiveBuffer() != nullptr)
    cursor_->FreeBlob(static_cast<uint16_t>(field.FieldNo()), ActiveBuffer(), false);
}

int TVTDBDataSet::GetBlobFieldData(int fieldNo, platform::TBytes& buffer) {
  TRecordBuffer record = StateRecordBuffer();
  if (record == nullptr || cursor_ == nullptr) return 0;
  const auto field = static_cast<uint16_t>(fieldNo);
  const std::string& name = EngineField(fieldNo).FieldName;
  int32_t size = 0;
  const TErrorCode code = OpenBlobToRead(field, record, size);
  if (code != VTDB_NONE) {
    // During block reading a BLOB that cannot be opened counts as empty instead of raising an
    // error.
    if (BlockReadSize() > 0) return 0;
    cursor_->CheckResult(code, name);
  }
  if (size > 0) {
    // The buffer grows by a quarter more than needed, so 1000 bytes make it 1250, and repeated
    // reads seldom allocate. It is not shrunk, so the returned size, not buffer.size(), tells how
    // many bytes belong to the BLOB.
    if (static_cast<int32_t>(buffer.size()) < size) buffer.resize(static_cast<size_t>(size) + size / 4);
    int32_t got = 0;
    const TErrorCode read = cursor_->GetBlob(field, record, false, 0, size, buffer.data(), got);
    // Freed before the result is checked, so a failed read does not leave the BLOB open.
    cursor_->FreeBlob(field, record, false);
    if (read != VTDB_NONE && BlockReadSize() == 0) cursor_->CheckResult(read, name);
  } else {
    // An empty BLOB was opened too and has to be released just the same.
    cursor_->FreeBlob(field, record, false);
  }
  return size;
}

// --- block reading ------------------------------------------------------------------

void TVTDBDataSet::FreeBlockBuffer() {
  blockBuffer_.clear();
  // clear() alone would keep the memory allocated.
  blockBuffer_.shrink_to_fit();
  blockCapacity_ = blockFill_ = blockIndex_ = 0;
}

void TVTDBDataSet::SetBlockReadSize(int value) {
  if (value == BlockReadSize()) return;
  if (value < 1) {
    TDataSet::SetBlockReadSize(0);
    FreeBlockBuffer();
    return;
  }
  // The request is ignored without an error at the end of the data, or when more than one record
  // is buffered for display.
  if (Eof() || BufferCount() > 1) return;
  FreeBlockBuffer();
  // The framework's setting first: it puts the cursor on the active record,
  // from which the block starts.
  TDataSet::SetBlockReadSize(value);
  // Steps back one record, so that the first block begins with the active record and not with the
  // one after it. The null buffer means only the position is wanted.
  cursor_->GetPriorRecord(nullptr);
  // INT_MAX asks for the largest block: with records of 100 bytes, 65536 bytes give 655 records.
  // Other values are a number of records.
  const int64_t bytes = value == INT_MAX ? kLargestBlockBytes : int64_t{value} * layout_.recordSize;
  blockCapacity_ = static_cast<int32_t>(std::max<int64_t>(1, bytes / std::max<int>(layout_.recordSize, 1)));
  blockBuffer_.assign(static_cast<size_t>(blockCapacity_) * layout_.recordSize, 0);
  // Makes the block look full and used up, so the call below passes both of its first branches and
  // reads from the cursor.
  blockIndex_ = blockFill_ = blockCapacity_;
  blockTotal_ = 0;
  BlockReadNext();
}

void TVTDBDataSet::BlockReadNext() {
  // Moves within the block while rows remain. With a capacity of 50, a full block is followed by
  // another read after row 49, but a block filled with only 30 rows means the data ended, and row
  // 29 is the last.
  if (blockIndex_ + 1 < blockFill_) {
    ++blockIndex_;
  } else if (blockFill_ < blockCapacity_) {
    // The last block ended early: the end is reached.
    Last();
    return;
  } else {
    int32_t count = blockCapacity_;
    // `count` goes in as the number of rows wanted and comes back as the number read, so reaching
    // the end with a partly filled block is normal.
    const TErrorCode code = cursor_->ReadRecordBlock(count, blockBuffer_.data());
    if (code != VTDB_NONE && code != VTDB_EOF) cursor_->CheckResult(code);
    blockFill_ = count;
    if (count == 0) {
      Last();
      return;
    }
    blockTotal_ += count;
    blockIndex_ = 0;
  }
  // Calculated values go to the temporary buffer, where GetFieldData looks for them in this state.
  if (CalcFieldsSize() > 0) GetCalcFields(TempBuffer());
  DataEvent(platform::TDataEvent::deRecordChange, nullptr);
}

// ---------------------------------------------------------------------------
// TVTDBDBDataSet

TVTDBDBDataSet::TVTDBDBDataSet(platform::TComponent* owner) : TVTDBDataSet(owner) {}

TVTDBDBDataSet::~TVTDBDBDataSet() {
  BeginDestroy();
  Close();
  // A flag of a short operation left set must not leave the database held.
  for (int flag = 0; flag < kDBFlagCount; ++flag) {
    try {
      SetDBFlag(flag, false);
    } catch (...) {
      // Reported instead of passed on, since an exception leaving a destructor would end the
      // program. The remaining flags are still cleared.
      platform::HandleApplicationException();
    }
  }
}

void TVTDBDBDataSet::SetDatabaseName(const std::string& name) {
  const std::string native = NormalizePathDelimiters(name);
  if (native == databaseName_) return;
  CheckInactive();
  // A flag can hold the database open while the dataset itself is inactive, so CheckInactive is
  // not enough.
  if (database_ != nullptr) platform::DatabaseError(kDatabaseOpen);
  databaseName_ = native;
  DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

void TVTDBDBDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  sessionName_ = name;
  DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

// Counts the reasons for needing the database, one bit each. The first flag set opens the database
// and attaches this dataset; the last one cleared detaches and releases it. With flags 0 and 3
// set, clearing flag 0 leaves bit 3, and the database stays open.
void TVTDBDBDataSet::SetDBFlag(int flag, bool value) {
  if (flag < 0 || flag >= kDBFlagCount) return;
  const auto bit = static_cast<uint16_t>(1u << flag);
  // Setting a set flag or clearing a clear one does nothing, so calls need not be paired.
  if (((dbFlags_ & bit) != 0) == value) return;
  if (value) {
    if (dbFlags_ == 0) {
      if (!sessionName_.empty() && !databaseName_.empty()) {
        TVTDBSession* named = Sessions().FindSession(sessionName_);
        if (named != nullptr && named->FindDatabaseForOwner(databaseName_, Owner()) == nullptr) {
          // A database component of that name made in the default session
          // belongs to the named one.
          if (TVTDBDatabase* moved = DefaultSession().FindDatabaseForOwner(databaseName_, Owner()); moved != nullptr)
            moved->AttachToSession(true);
        }
      }
      TVTDBSession& session = Sessions().GetSession(sessionName_);
      database_ = &session.OpenDatabase(databaseName_, Owner());
      database_->AttachDataSet(*this);
    }
    // Set only once the database is open: if opening raises an exception, the flag stays clear.
    dbFlags_ = static_cast<uint16_t>(dbFlags_ | bit);
    return;
  }
  dbFlags_ = static_cast<uint16_t>(dbFlags_ & ~bit);
  if (dbFlags_ != 0 || database_ == nullptr) return;
  TVTDBDatabase* database = database_;
  // Forgotten and detached before the session is asked to close it; otherwise closing the database
  // would call back to close this dataset.
  database_ = nullptr;
  database->DetachDataSet(*this);
  // The session may already be gone, and then there is no one to hand the database back to.
  if (database->Session() != nullptr) database->Session()->CloseDatabase(*database);
}

void TVTDBDBDataSet::OpenCursor(bool infoQuery) {
  // The cursor is created inside the database's directory, so the database has to be open first.
  SetDBFlag(0, true);
  TVTDBDataSet::OpenCursor(infoQuery);
}

void TVTDBDBDataSet::CloseCursor() {
  TVTDBDataSet::CloseCursor();
  // After the cursor is gone: clearing the last flag may close the directory the cursor was
  // working in.
  SetDBFlag(0, false);
}

}  // namespace vt::tables
