/*
 * Opens a table through its directory and keeps one cursor's view of it: options, position, field
 * list, computed expressions and the change counters last seen. Operations branch on Remote(): a
 * local cursor works on table_, a remote one builds a request in the session, sends it and reads
 * the reply values in the order the server wrote them. Options are fixed before Open, which
 * obtains table_; Close gives it back and resets the per-open state. Local reads compare the saved
 * counters with the table's to notice changes made elsewhere. Computed fields live behind the
 * stored record in the same buffer and are filled by expressions bound to this cursor.
 */
#include "tables/cursor/data_cursor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "tables/base/collation.h"
#include "tables/base/path_helpers.h"
#include "tables/base/text_helpers.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_slot_keys.h"
#include "tables/expr/expression_checker.h"
#include "tables/expr/expression_evaluation.h"
#include "tables/expr/expression_parser.h"
#include "tables/expr/field_conversion.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

// Used when the table is closed or its header gives no size. A block then carries 512 - 18 = 494
// bytes of data.
constexpr uint16_t kDefaultBlobBlockSize = 512;
constexpr uint16_t kBlobBlockHeader = 18;
constexpr TCurrency kSameModeServerVersion = 30600;
constexpr TCurrency kUseCountServerVersion = 30500;

}  // namespace

TDataCursor::TDataCursor(TDataDirectory& directory, bool noRemoteCreate) : directory_(directory) {
  // With noRemoteCreate the handle stays unset and the caller has to supply it, as Clone does from
  // its own reply.
  if (!Remote() || noRemoteCreate) return;
  Session().EnsureConnected();
  Session().SetRequestCode(REQUEST_CREATECURSOR).BeginRequest();
  // There is no cursor handle yet, so the request names the database's handle and cannot go
  // through BeginCursorRequest.
  Session().AddRequestValue<int32_t>(directory_.ServerHandle());
  FinishRequest();
  remoteHandle_ = Session().ReadReplyValue<int32_t>();
}

TDataCursor::~TDataCursor() {
  try {
    // The close request needs the server's cursor, so it goes out before that cursor is freed
    // below.
    Close(true);
  } catch (...) {
    // A destructor cannot report; the table is released in any case below.
  }
  if (Remote() && !sqlResult_) {
    // The server frees what a client left behind with the session anyway.
    try {
      BeginCursorRequest(REQUEST_FREECURSOR);
      FinishRequest();
    } catch (...) {
    }
  }
}

bool TDataCursor::Remote() const {
  return directory_.Session().Remote();
}

TDataSession& TDataCursor::Session() const {
  return directory_.Session();
}

std::string TDataCursor::GetDirectoryName() const {
  return directory_.GetDirectoryName();
}

void TDataCursor::Raise(TErrorCode code) const {
  RaiseEngineError(code, {}, {}, GetDirectoryName(), tableName_);
}

// Starts a request with this cursor's handle as first parameter. Further parameters are added in
// the order the server expects, then FinishRequest sends it.
void TDataCursor::BeginCursorRequest(uint16_t code) {
  Session().EnsureConnected();
  Session().SetRequestCode(code).BeginRequest();
  Session().AddRequestValue<int32_t>(remoteHandle_);
  NoteRequest(code);
}

// Sends the request and waits for the reply. An error in the reply is raised here, so callers read
// values only from a reply without one, and state they change afterwards stays as it was on
// failure.
void TDataCursor::FinishRequest() {
  Session().EndRequest();
  Session().SendAndReceive();
  ServeServerCallbacks();
  Session().CheckReplyError();
}

// Tells the server where this cursor stands: key, at-beginning flag, at-end flag, one byte per
// flag. It comes right after the handle in the requests that use it.
void TDataCursor::AddPositionParams() {
  Session().AddRequestParam(remotePositionKey_);
  Session().AddRequestValue<uint8_t>(atBeginning_);
  Session().AddRequestValue<uint8_t>(atEnd_);
}

// ---------------------------------------------------------------------------
// Options

void TDataCursor::CheckClosed() const {
  // Open hands the options and the name to the directory and the server, so a later change would
  // no longer match the table in use.
  if (isOpen_) Raise(VTDB_TABLEOPEN);
}

void TDataCursor::CheckExclusive() const {
  if (!exclusive_) Raise(VTDB_NEEDEXCLACCESS);
}

void TDataCursor::CheckWritable() const {
  if (readOnly_) Raise(VTDB_OSEACCES);
}

void TDataCursor::SetOption(bool& field, bool value) {
  CheckClosed();
  field = value;
}

void TDataCursor::SetExclusive(bool value) {
  SetOption(exclusive_, value);
}
void TDataCursor::SetSharedExclusive(bool value) {
  SetOption(sharedExclusive_, value);
}
void TDataCursor::SetReadOnly(bool value) {
  SetOption(readOnly_, value);
}
void TDataCursor::SetInMemory(bool value) {
  SetOption(inMemory_, value);
}
void TDataCursor::SetSqlSource(bool value) {
  SetOption(sqlSource_, value);
}
void TDataCursor::SetTemporary(bool value) {
  SetOption(temporary_, value);
}

void TDataCursor::SetTableName(std::string_view name) {
  CheckClosed();
  std::string_view bare = TrimBlanks(name);
  // The argument is a set of characters, so the last delimiter of whichever kind decides. A name
  // given with a path loses its folder; the directory object determines that.
  size_t cut = bare.find_last_of(std::string{kPathDelimiter, kAltPathDelimiter, kDriveDelimiter});
  if (cut != std::string_view::npos) bare.remove_prefix(cut + 1);
  tableName_ = RemoveFileExt(bare, kDataFileExtension);
}

void TDataCursor::SetSuppressAutoInc(bool value) {
  // On a closed cursor this does nothing either, since closing clears hasAutoIncField_.
  if (!hasAutoIncField_ || suppressAutoInc_ == value) return;
  if (Remote()) {
    BeginCursorRequest(REQUEST_SUPPRESSAUTOINC);
    Session().AddRequestValue<uint8_t>(value);
    FinishRequest();
  }
  // Set after the server has accepted the request; a raised error leaves the old value, in step
  // with the server.
  suppressAutoInc_ = value;
}

// ---------------------------------------------------------------------------
// Lifecycle

void TDataCursor::Open(bool noRemoteOpen) {
  if (isOpen_) return;
  fields_.clear();
  int code = directory_.OpenTable(tableName_, table_, exclusive_, sharedExclusive_, inMemory_, temporary_, sqlResult_,
                                  sqlSource_);
  // OpenTable reports an engine error as its negative.
  if (code < 0) Raise(static_cast<TErrorCode>(-code));
  // Set before the rest of the open because Close returns at once on a cursor that is not open.
  // Without it a failure below would leave the table unreleased.
  isOpen_ = true;
  try {
    if (Remote())
      OpenRemote(noRemoteOpen);
    else
      OpenLocal();
  } catch (...) {
    Close(true);
    throw;
  }
}

void TDataCursor::OpenRemote(bool noRemoteOpen) {
  // A clone skips the request and goes on reading the reply of the clone request, which continues
  // as an open reply does.
  if (!noRemoteOpen) {
    BeginCursorRequest(REQUEST_OPENCURSOR);
    Session().AddRequestParam(tableName_);
    Session().AddRequestValue<uint8_t>(exclusive_);
    Session().AddRequestValue<uint8_t>(readOnly_);
    Session().AddRequestValue<uint8_t>(inMemory_);
    FinishRequest();
  }
  // The table's state, if sent, comes ahead of the cursor's. A wrong answer from TableStateInReply
  // would shift every value read after it.
  if (TableStateInReply()) table_->ReceiveState();
  if (table_->ReadOnly()) readOnly_ = true;
  // A table with the read-only attribute is read without change locks; the lock methods below
  // return early on unlocked_.
  unlocked_ = table_->ReadOnlyAttribute();
  if (unlocked_) readOnly_ = true;
  ReadReplyState();
  indexNumber_ = Session().ReadReplyValue<uint8_t>();
  TDataFile& data = table_->DataFile();
  languageId_ = data.GetLanguageId();
  sortId_ = data.GetSortId();
  recordBufferSize_ = data.GetRecordSize();
  BuildFieldList();
  LoadKeyDescription();
}

// Whether the open reply carries the table's state: only when the table is
// new to this session, as each server generation counts that.
bool TDataCursor::TableStateInReply() const {
  const TCurrency version = Session().ServerVersion();
  // SameModeCount includes this cursor, so 1 means it is the first and the state is sent, while a
  // second one opened the same way gets none. The state also comes whenever sqlResult_ and
  // sqlSource_ differ.
  if (version >= kSameModeServerVersion) return sqlResult_ != sqlSource_ || table_->SameModeCount() == 1;
  if (version >= kUseCountServerVersion) return table_->UseCount() == 1;
  return true;
}

void TDataCursor::OpenLocal() {
  if (table_->ReadOnly()) readOnly_ = true;
  unlocked_ = table_->ReadOnlyAttribute();
  if (unlocked_) readOnly_ = true;
  // The first user of the table checks the headers, under the change lock so that no other process
  // is halfway through writing them. Later cursors rely on that check, and a table already written
  // in a transaction is left alone.
  if (!repairing_ && !ownFieldList_ && table_->UseCount() == 1 && (!table_->InTransaction() || !table_->Written())) {
    table_->ChangeLock();
    try {
      table_->CheckHeaders();
    } catch (...) {
      // The check can raise, and the lock must not outlive it.
      table_->ChangeUnlock();
      throw;
    }
    table_->ChangeUnlock();
  }
  // Asked before fields or records are read from an encrypted table.
  CheckPassword();
  TDataFile& data = table_->DataFile();
  languageId_ = data.GetLanguageId();
  sortId_ = data.GetSortId();
  recordBufferSize_ = data.GetRecordSize();
  // An index file created anew at open holds no keys yet: the first cursor
  // builds them from the records.
  if (!repairing_ && table_->IndexFileRecreated()) {
    RebuildDeletedIndex();
    table_->IndexFileRebuilt();
  }
  // Saved after a possible index rebuild, so its own changes are not taken for foreign ones, and
  // before any record is read, so a change made during the reading shows up.
  SaveChangeCounters();
  BuildFieldList();
  indexNumber_ = sqlSource_ ? kPhysicalOrderIndex : 0;
  rangeActive_ = false;
  // The widest bounds: the start key has the lowest byte value throughout, the end key the
  // highest.
  std::fill(rangeStartKey_.begin(), rangeStartKey_.end(), 0x00);
  std::fill(rangeEndKey_.begin(), rangeEndKey_.end(), 0xFF);
  // A repair open takes the files as they stand: no index is chosen and no
  // record read before the repair has checked the headers.
  if (repairing_) return ClearPosition();
  LoadKeyDescription();
  ClearPosition();
  // Counted inside the guarded walk of SetToBegin: another process may
  // change the table while the pages are read.
  recordSetsStale_ = true;
  SetToBegin();
}

void TDataCursor::CheckPassword() {
  TDataFile& data = table_->DataFile();
  if (!data.IsEncrypted()) return;
  // Ends when the session holds the table's password or the callback is missing or declines. A
  // callback that returns true without adding the right password is simply asked again.
  for (;;) {
    if (Session().HasPassword(data.GetPassword())) return;
    if (!passwordCallback_ || !passwordCallback_()) Raise(VTDB_NOTSUFFTABLERIGHTS);
  }
}

void TDataCursor::BuildFieldList() {
  TDataFile& data = table_->DataFile();
  hasAutoIncField_ = hasValidityChecks_ = hasDefaults_ = hasComputedFields_ = false;
  // Field numbers start at 1, while fields_ is indexed from 0.
  for (int i = 1; i <= data.GetFieldCount(); ++i) {
    TCursorField field;
    field.definition = data.GetFieldDefinition(i);
    const TFieldDefinition& d = field.definition;
    hasAutoIncField_ = hasAutoIncField_ || (d.DataType == kFieldTypeInteger && d.SubType == kSubTypeAutoInc);
    hasValidityChecks_ = hasValidityChecks_ || d.Required != 0 || !d.MinValue.empty() || !d.MaxValue.empty();
    hasDefaults_ = hasDefaults_ || !d.DefaultValue.empty();
    hasComputedFields_ = hasComputedFields_ || d.Calculated != 0;
    field.sourceFieldNumber = d.FieldNumber;
    // Results of a query get no origin. Other fields are marked "table.field", cut to the maximum
    // length.
    if (!sqlResult_) {
      field.origin = (tableName_ + "." + d.FieldName).substr(0, kOriginTextMax);
      field.originDatabase =
          (Session().ServerSide() ? directory_.DatabaseName() : directory_.Path()).substr(0, kOriginTextMax);
    }
    // Appends without clearing, so the list has to be empty on entry; Open sees to that.
    fields_.push_back(std::move(field));
  }
}

void TDataCursor::Close(bool destroying) {
  if (!isOpen_) return;
  // A failing close request is ignored, as the local table must be released even when the
  // connection is gone.
  if (Remote() && !sqlResult_) {
    try {
      BeginCursorRequest(REQUEST_CLOSECURSOR);
      FinishRequest();
    } catch (...) {
    }
  }
  FreeAllBlobs(true, true);
  filters_.clear();
  filterColumns_.clear();
  filterBitmapsReady_ = false;
  sequenceNumber_ = 0;
  atBeginning_ = atEnd_ = false;
  // Changed text-index parameters reach the index file before the table is
  // released; a failure still releases it and is reported afterwards.
  std::exception_ptr writeFailure;
  try {
    WriteTextIndexParams();
  } catch (...) {
    writeFailure = std::current_exception();
  }
  textIndexParamsLoaded_ = textIndexParamsModified_ = false;
  // Moved to a local so that the cursor holds no pointer to a table the directory may free in
  // ReleaseTable.
  TDataTable* table = table_;
  table_ = nullptr;
  DropHeldLeaf();
  keys_.reset();
  for (TKeptSlotKeys& kept : keptSlotKeys_) kept = {};
  currentRecord_.clear();
  languageId_ = sortId_ = 0;
  FreeFieldList();
  // Set before the release can raise, so the cursor counts as closed in either case and a second
  // Close returns at once.
  isOpen_ = false;
  if (table != nullptr) {
    int code = directory_.ReleaseTable(table, destroying, sqlResult_, sqlSource_);
    // A release error goes first; a kept write failure is then not reported.
    if (code < 0) Raise(static_cast<TErrorCode>(-code));
  }
  if (writeFailure) std::rethrow_exception(writeFailure);
}

void TDataCursor::FreeFieldList() {
  // Both lists go together because computedTrees_ is indexed by the same field position.
  fields_.clear();
  computedTrees_.clear();
  hasAutoIncField_ = hasValidityChecks_ = hasDefaults_ = hasComputedFields_ = false;
}

std::unique_ptr<TDataCursor> TDataCursor::Clone() {
  if (Remote()) {
    // The clone request creates the server's cursor, so the constructor must not create another.
    auto clone = std::make_unique<TDataCursor>(directory_, true);
    BeginCursorRequest(REQUEST_CLONECURSOR);
    AddPositionParams();
    FinishRequest();
    // The first value of the reply. Open(true) reads the rest of the same reply, so no other
    // request may be sent in between.
    clone->remoteHandle_ = Session().ReadReplyValue<int32_t>();
    clone->tableName_ = tableName_;
    clone->exclusive_ = exclusive_;
    // A clone of an exclusive cursor opens the table beside the original. Marked this way,
    // TableChanged goes on comparing counters for it, since the original can change the table too.
    clone->sharedExclusive_ = exclusive_;
    clone->readOnly_ = readOnly_;
    clone->inMemory_ = inMemory_;
    clone->sqlResult_ = sqlResult_;
    clone->sqlSource_ = sqlSource_;
    clone->Open(true);
    return clone;
  }
  CheckForChanges();
  auto clone = std::make_unique<TDataCursor>(directory_);
  clone->tableName_ = tableName_;
  clone->exclusive_ = exclusive_;
  clone->sharedExclusive_ = exclusive_;
  clone->readOnly_ = readOnly_;
  clone->inMemory_ = inMemory_;
  clone->sqlResult_ = sqlResult_;
  clone->sqlSource_ = sqlSource_;
  clone->passwordCallback_ = passwordCallback_;
  clone->Open();
  // Binds the expressions anew, because their column nodes point to the cursor they were bound
  // for.
  clone->SetFieldDefinitions(fields_);
  CopyFiltersTo(*clone);
  // Copied after Open, which chooses an index and moves to the beginning; set earlier, these
  // values would be overwritten.
  clone->indexNumber_ = indexNumber_;
  clone->sequenceNumber_ = sequenceNumber_;
  clone->physicalRecordNumber_ = physicalRecordNumber_;
  clone->atBeginning_ = atBeginning_;
  clone->atEnd_ = atEnd_;
  return clone;
}

// ---------------------------------------------------------------------------
// Change detection

void TDataCursor::SaveChangeCounters() {
  dataChangeCounter_ = table_->DataFile().GetChangeCount();
  indexChangeCounter_ = table_->IndexFile().GetChangeCount();
  // A table without BLOB fields counts as 0 here and in TableChanged, so the two compare equal.
  blobChangeCounter_ = table_->DataFile().GetBlobFieldCount() > 0 ? table_->BlobFile().GetChangeCounter() : 0;
}

bool TDataCursor::TableChanged() const {
  // With true exclusive use nobody else can change the table, and an unlocked one is read-only. A
  // shared exclusive cursor is still compared, as others in the session may write.
  if ((exclusive_ && !sharedExclusive_) || unlocked_ || table_ == nullptr) return false;
  int32_t blob = table_->DataFile().GetBlobFieldCount() > 0 ? table_->BlobFile().GetChangeCounter() : 0;
  return dataChangeCounter_ != table_->DataFile().GetChangeCount() ||
         indexChangeCounter_ != table_->IndexFile().GetChangeCount() || blobChangeCounter_ != blob;
}

// Takes the change lock and reports whether a change was noted. The lock stays held for either
// result; false can also mean that this cursor takes no lock.
bool TDataCursor::BeginReadLock() {
  if (exclusive_ || unlocked_) return false;
  bool changed = table_->ChangeLock();
  // The table may be up to date already while this cursor's counters are behind, so both are
  // asked.
  if (!changed && !TableChanged()) return false;
  NoteTableChanged();
  return true;
}

void TDataCursor::EndReadLock() {
  // The same test as in BeginReadLock, so that lock and unlock stay paired.
  if (exclusive_ || unlocked_) return;
  table_->ChangeUnlock();
}

void TDataCursor::BeginHeldRead() {
  if (exclusive_ || unlocked_ || Remote() || table_ == nullptr) return;
  // Holding the change lock comes first in the condition, so that the counters are compared while
  // it is held.
  if (table_->HoldChangeLock() || TableChanged()) NoteTableChanged();
}

void TDataCursor::EndHeldRead() {
  if (exclusive_ || unlocked_ || Remote() || table_ == nullptr) return;
  table_->ReleaseChangeHold();
}

void TDataCursor::CheckForChanges() {
  // Strict detection sees every commit before the operation reads. While
  // the stored change counters are the ones the caches were read under,
  // nothing was committed since and the caches serve; a page the operation
  // misses is read under the change lock, as every miss is.
  if (Session().StrictChangeDetection() && (table_ == nullptr || !table_->StoredCountsSame())) {
    BeginReadLock();
    return;
  }
  if (TableChanged()) NoteTableChanged();
}

void TDataCursor::Refresh() {
  if (Remote()) {
    BeginCursorRequest(REQUEST_REFRESH);
    AddPositionParams();
    FinishRequest();
    ReadReplyState();
    return;
  }
  try {
    BeginReadLock();
  } catch (...) {
    // NoteTableChanged runs with the lock held, and an error from it must not leave the lock
    // behind.
    EndReadLock();
    throw;
  }
  EndReadLock();
}

void TDataCursor::ReadReplyState() {
  // The whole state is read before any of it is applied, so a reply that fails to read leaves the
  // cursor's position as it was.
  ApplyRemoteState(ReadRemoteState());
}

// ---------------------------------------------------------------------------
// Computed fields

void TDataCursor::SetFieldDefinitions(const std::vector<TCursorField>& fields) {
  // Check, place and parse into a new list first: a failure leaves the old
  // one.
  std::vector<TCursorField> placed = fields;
  std::vector<TFieldDefinition> definitions;
  for (const TCursorField& field : placed) definitions.push_back(field.definition);
  ValidateFieldDefinitions(true, definitions, false);
  for (size_t i = 0; i < placed.size(); ++i) placed[i].definition = definitions[i];
  // Starts from the stored record size, not from recordBufferSize_, which may already include
  // computed fields from an earlier call.
  uint16_t bufferSize = table_ != nullptr ? table_->DataFile().GetRecordSize() : recordBufferSize_;
  bool computed = false;
  for (TCursorField& field : placed) {
    TFieldDefinition& d = field.definition;
    if (d.Calculated == 0) continue;
    computed = true;
    // Each computed field takes a has-value byte plus its value. With a record of 50 bytes, a
    // 4-byte field gets offset 50 with its value at 51 to 54, and the next one starts at 55.
    d.Offset = bufferSize;
    bufferSize = static_cast<uint16_t>(bufferSize + d.PhysicalSize + 1);
  }
  // Swapped in before binding because BindComputedExpression looks names up in fields_. If one
  // expression fails, the second swap restores the old list, and the old trees are still in place.
  std::swap(fields_, placed);
  std::vector<TExpTree> trees(fields_.size());
  try {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].definition.Calculated != 0) trees[i] = BindComputedExpression(fields_[i]);
  } catch (...) {
    std::swap(fields_, placed);
    throw;
  }
  computedTrees_ = std::move(trees);
  // Grows with the computed fields, so record buffers have to be sized anew after this call.
  recordBufferSize_ = bufferSize;
  hasComputedFields_ = computed;
}

TExpTree TDataCursor::BindComputedExpression(const TCursorField& field) {
  // A blank expression gives no tree, and ComputeFields then leaves the field as it finds it.
  if (TrimBlanks(field.expressionText).empty()) return nullptr;
  const std::string context = "computed field " + field.definition.FieldName;
  TExpressionParser parser;
  parser.ErrorCode = static_cast<int16_t>(VTDB_INVALIDVCHKSTRUCT);
  parser.ErrorDatabase = GetDirectoryName();
  parser.ErrorTable = tableName_;
  parser.ErrorContext = context;
  parser.SetText(field.expressionText);
  parser.NextToken();
  TExpTree tree = parser.ParseExpression(0);
  // Called for column names in the expression. A match fills the node with the field's number and
  // type; false means that the column cannot be used.
  TBindColumn bind = [this](TExpToken& node) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TFieldDefinition& d = fields_[i].definition;
      if (d.FieldName.size() != node.ColumnName.size() ||
          CompareTexts(languageId_, sortId_, d.FieldName, true, d.FieldName.size(), node.ColumnName) != 0)
        continue;
      // BLOB values need the cursor's BLOB buffers, which this layer lacks.
      if (d.DataType == kFieldTypeBlob) return false;
      // Counted from 1; FetchColumn takes the 1 off again.
      node.FieldNo = static_cast<uint16_t>(i + 1);
      node.TableName = tableName_;
      node.Cursor = static_cast<TCursorLink*>(this);
      node.DataType = d.DataType;
      node.SubType = d.SubType;
      node.DataSize = d.PhysicalSize;
      node.Scale = d.PhysicalDecimals;
      return true;
    }
    return false;
  };
  CheckExpression(VTDB_INVALIDVCHKSTRUCT, GetDirectoryName(), tableName_, false, true, bind, nullptr, nullptr,
                  tree.get(), context);
  return tree;
}

void TDataCursor::FetchColumn(const uint8_t* record, TExpToken& result) const {
  // The checked access raises an exception for a field number of 0 or beyond the list.
  const TFieldDefinition& d = fields_.at(result.FieldNo - 1).definition;
  // An auto-increment value has no has-value byte: its 4 bytes start at the field's offset and it
  // is not null. Other fields keep the flag at the offset and the value one byte later.
  const bool autoInc = d.DataType == kFieldTypeInteger && d.SubType == kSubTypeAutoInc;
  const size_t width = autoInc ? 4 : d.PhysicalSize;
  const int32_t size = result.DataSize;
  // Makes room for the value and a closing zero byte, then puts the node's own size back, as the
  // larger size was needed for the buffer only.
  result.SetDataSize(static_cast<int32_t>(width + 1));
  result.DataSize = size;
  std::memset(result.Value, 0, width + 1);
  result.IsNull = autoInc ? 0 : static_cast<uint8_t>(record[d.Offset] == 0);
  if (result.IsNull == 0) std::memcpy(result.Value, record + d.Offset + (autoInc ? 0 : 1), width);
}

void TDataCursor::StoreComputedValue(const TFieldDefinition& field, const TExpToken& value, uint8_t* buffer) const {
  uint8_t* at = buffer + field.Offset;
  // Clears the has-value byte too, so each early return below leaves the field empty.
  std::memset(at, 0, field.PhysicalSize + 1u);
  if (value.IsNull != 0) return;
  std::array<uint8_t, kConvertBufferSize> work{};
  if (value.Value == nullptr) return;
  // A negative capacity is raised to 0 first, as it would turn into a huge size_t. One byte of
  // work stays zero to end a text.
  const size_t available = std::min<size_t>(std::max<int32_t>(value.ValueCapacity, 0), work.size() - 1);
  const size_t size = value.DataType == kFieldTypeString
                          ? strnlen(reinterpret_cast<const char*>(value.Value), available)
                          : std::min<size_t>(std::max<int32_t>(value.DataSize, 0), available);
  std::memcpy(work.data(), value.Value, size);
  if (value.DataType != field.DataType &&
      !ConvertFieldValue(value.DataType, static_cast<uint16_t>(size), value.Scale, field.DataType, field.PhysicalSize,
                         field.PhysicalDecimals, work))
    return;  // a value that does not fit the field's type leaves it empty
  if (field.DataType == kFieldTypeString) {
    // Leaves a byte for the closing zero: with PhysicalSize 11 at most 10 characters are kept, and
    // longer text is cut.
    const size_t length = std::min<size_t>(std::strlen(reinterpret_cast<const char*>(work.data())),
                                           field.PhysicalSize > 0 ? field.PhysicalSize - 1u : 0u);
    if (length == 0) return;  // an empty text is stored as empty
    std::memcpy(at + 1, work.data(), length);
  } else {
    std::memcpy(at + 1, work.data(), field.PhysicalSize);
  }
  // Set last, once the value is in place.
  at[0] = 1;
}

void TDataCursor::ComputeFields(uint8_t* buffer) {
  // Storing a computed value must not start another evaluation pass.
  if (!hasComputedFields_ || evaluatingComputedField_) return;
  evaluatingComputedField_ = true;
  // Resets the flag even when an expression raises; otherwise later calls would return at once and
  // compute nothing.
  struct TGuard {
    bool& flag;
    ~TGuard() { flag = false; }
  } guard{evaluatingComputedField_};
  // The evaluator passes back the owner it was given, which is this cursor.
  const TColumnFetch fetch = [](void* owner, const uint8_t* record, TExpToken& result) {
    static_cast<const TDataCursor*>(owner)->FetchColumn(record, result);
  };
  // Runs in field order and stores each value before the next is computed, so an expression can
  // use computed fields that stand before it. One that stands later still shows what the buffer
  // held before.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].definition.Calculated == 0 || !computedTrees_[i]) continue;
    TExpTree value = EvaluateExpression(*computedTrees_[i], buffer, this, fetch, languageId_, sortId_);
    StoreComputedValue(fields_[i].definition, *value, buffer);
  }
}

// ---------------------------------------------------------------------------
// Header values and evaluation

uint16_t TDataCursor::GetBlobBlockSize() const {
  uint16_t size = table_ != nullptr ? table_->DataFile().GetBlobBlockSize() : 0;
  return size == 0 ? kDefaultBlobBlockSize : size;
}

uint16_t TDataCursor::GetBlobDataSize() const {
  return GetBlobBlockSize() - kBlobBlockHeader;
}

uint16_t TDataCursor::GetUserMajorVersion() const {
  return table_ != nullptr ? table_->DataFile().GetUserMajorVersion() : 0;
}

uint16_t TDataCursor::GetUserMinorVersion() const {
  return table_ != nullptr ? table_->DataFile().GetUserMinorVersion() : 0;
}

int64_t TDataCursor::GetServerVersion() const {
  // Zero means a local session, which has no server.
  return Remote() ? Session().ServerVersion() : 0;
}

int TDataCursor::GetProgressPercent() const {
  return Session().GetProgressPercent();
}

int32_t TDataCursor::GetLastAutoIncValue() {
  return table_ != nullptr ? table_->DataFile().GetLastAutoInc() : 0;
}

}  // namespace vt::tables
