/*
 * Keeps a sliding window of record buffers over one cursor that a derived class moves and reads,
 * and runs opening, scrolling, editing and closing on top of it. Slots 0 to recordCount_ - 1 of
 * buffers_ hold records, activeRecord_ is the slot being worked on, currentRecord_ the slot the
 * cursor stands on (-1 when unknown), and slot recordCount_ is the spare that takes the next read.
 * Navigation first settles a pending edit through CheckBrowseMode. Post, Cancel and Delete call
 * their Internal method and rebuild the window with Resync. Data sources hear of it through
 * DataEvent.
 */
#include "tables/dataset/dataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tables/dataset/data_source.h"
#include "tables/dataset/database_error.h"
#include "tables/dataset/native_data.h"

namespace vt::platform {
namespace {

constexpr char kDataSetClosed[] = "Cannot perform this operation on a closed dataset";
constexpr char kDataSetOpen[] = "Cannot perform this operation on an open dataset";
constexpr char kDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
constexpr char kDataSetReadOnly[] = "Cannot modify a read-only dataset";
constexpr char kNotEditing[] = "Dataset not in edit or insert mode";
constexpr char kRecordNotFound[] = "Record not found";
constexpr char kFieldNotFound[] = "Field '%s' not found";
constexpr char kFieldRequired[] = "Field '%s' must have a value";
constexpr char kFieldTypeMismatch[] = "Type mismatch for field '%s', expecting: %s actual: %s";
constexpr char kBookmarkNotFound[] = "Bookmark not found for dataset";

// The local static is built on first use, so a handler can be set even while other units' globals
// are still being initialized.
std::function<void(std::exception_ptr)>& ExceptionHandler() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}

// Field types whose fields serve each other's definitions (a field of class
// A bound to a definition of type B).
bool CompatibleTypes(TFieldType field, TFieldType def) {
  if (field == def) return true;
  auto group = [](TFieldType t) {
    switch (t) {
      case TFieldType::ftString:
      case TFieldType::ftFixedChar:
      case TFieldType::ftWideString:
      case TFieldType::ftGuid:
        return 1;
      case TFieldType::ftSmallint:
      case TFieldType::ftInteger:
      case TFieldType::ftWord:
      case TFieldType::ftAutoInc:
        return 2;
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
        return 3;
      default:
        // All BLOB types share group 4. Any other unlisted type gets a number of its own, shifted
        // by 100 to stay clear of groups 1 to 4, and so matches only itself.
        return IsBlobType(t) ? 4 : 100 + static_cast<int>(t);
    }
  };
  return group(field) == group(def);
}

}  // namespace

void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  ExceptionHandler() = std::move(handler);
}

// Call it from inside a catch block: elsewhere std::current_exception is null. Without a handler
// the exception is dropped silently.
void HandleApplicationException() {
  if (ExceptionHandler()) ExceptionHandler()(std::current_exception());
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(*this), fieldDefs_(this) {}

TDataSet::~TDataSet() {
  BeginDestroy();
  // Derived parts are gone: only the buffers this base still holds can be
  // released, through nothing virtual.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
}

// --- life cycle -------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (state_ == TDataSetState::dsInactive) DatabaseError(kDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (state_ != TDataSetState::dsInactive) DatabaseError(kDataSetOpen);
}

// BeforeOpen runs outside the try, so a throw there leaves the dataset closed with nothing to
// undo. A failure while the cursor opens or the first records load closes the cursor again and
// passes the error on. A throw from AfterOpen leaves the dataset open.
void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
      SetState(TDataSetState::dsBrowse);
    } catch (...) {
      SetState(TDataSetState::dsInactive);
      CloseCursor();
      throw;
    }
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!Destroying()) DoBeforeClose();
    // The links hear of the close before CloseCursor frees the buffers they may still be reading
    // from.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    // An edit abandoned by the close leaves no BLOB marked as written.
    for (int i = 0; i < fields_.Count(); ++i)
      if (auto* blob = dynamic_cast<TBlobField*>(fields_[i])) blob->SetModified(false);
    if (!Destroying()) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Recorded before InternalOpen, because fields created during the open would make the count
  // nonzero.
  defaultFields_ = fields_.Count() == 0;
  InternalOpen();
  UpdateBufferCount();
  ClearBuffers();
  // The first records of the cursor fill the ring.
  GetNextRecords();
  SetBofEof(true, recordCount_ == 0);
}

void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  // Buffers are released while the cursor is still open; InternalClose comes last.
  SetBufListSize(0);
  bufferCount_ = 0;
  ClearBuffers();
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    OpenCursor(true);
  }
}

void TDataSet::InternalHandleException() {
  HandleApplicationException();
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    if (fields_.FindField(def.Name()) == nullptr) def.CreateField(*this);
  }
}

void TDataSet::DestroyFields() {
  fields_.Clear();
}

// Ties each data field to its definition's number, or throws when the definition is missing or of
// another type group. Other kinds get number -1 and a place in the calculated area, one byte
// larger than their data: sizes 4 and 10 give offsets 0 and 5 and a total of 16. Unbinding resets
// only the numbers of data and internally calculated fields.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = *fields_[i];
    if (!binding) {
      if (field.FieldKind() == TFieldKind::fkData || field.FieldKind() == TFieldKind::fkInternalCalc)
        field.fieldNo_ = 0;
      continue;
    }
    switch (field.FieldKind()) {
      case TFieldKind::fkData:
      case TFieldKind::fkInternalCalc: {
        int index = fieldDefs_.IndexOf(field.FieldName());
        if (index < 0) DatabaseErrorFmt(kFieldNotFound, {field.DisplayName()});
        const TFieldDef& def = fieldDefs_[index];
        if (!CompatibleTypes(field.DataType(), def.DataType()))
          DatabaseErrorFmt(kFieldTypeMismatch,
                           {field.DisplayName(), FieldTypeName(field.DataType()), FieldTypeName(def.DataType())});
        field.fieldNo_ = def.FieldNo();
        if (field.FieldKind() == TFieldKind::fkInternalCalc) internalCalcFields_ = true;
        break;
      }
      default:
        field.fieldNo_ = -1;
        field.offset_ = calcFieldsSize_;
        calcFieldsSize_ += field.DataSize() + 1;
        break;
    }
  }
}

// --- buffers ----------------------------------------------------------------

void TDataSet::SetBufListSize(int count) {
  while (static_cast<int>(buffers_.size()) > count) {
    // The buffer leaves the list before it is freed, so a throwing FreeRecordBuffer leaves no
    // freed pointer in buffers_.
    TRecordBuffer buffer = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(buffer);
  }
  while (static_cast<int>(buffers_.size()) < count) buffers_.push_back(AllocRecordBuffer());
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Takes one buffer out and puts it back at another index, keeping the order of the rest: moving 3
// to 1 turns A B C D into A D B C. Only pointers move, never record contents.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  // Every step of a scan moves a buffer: the ones between shift by one in
  // place, without the list shrinking and growing again; neighbours (a
  // scan with a single buffer) change places.
  if (from - to == 1 || to - from == 1) {
    std::swap(buffers_[static_cast<size_t>(from)], buffers_[static_cast<size_t>(to)]);
    return;
  }
  const auto first = buffers_.begin();
  if (from < to)
    std::rotate(first + from, first + from + 1, first + to + 1);
  else
    std::rotate(first + to, first + from, first + from + 1);
}

void TDataSet::UpdateBufferCount() {
  int count = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->links_) count = std::max(count, link->BufferCount());
  SetBufferCount(count);
}

// With a closed cursor only the number is stored. With an open one the list gets count + 1
// buffers, the extra one being the spare that reads need even when the window is full.
void TDataSet::SetBufferCount(int count) {
  if (count < 1) count = 1;
  if (!IsCursorOpen()) {
    bufferCount_ = count;
    return;
  }
  if (count == bufferCount_ && static_cast<int>(buffers_.size()) == count + 1) return;
  if (count < recordCount_) {
    // Keep the active record: drop records after it first, then before it.
    while (recordCount_ > count && recordCount_ - 1 > activeRecord_) --recordCount_;
    // With five records, slot 3 active and a new count of 2, the loop above drops the last record,
    // and this one drops two from the front, which leaves the active record in slot 1.
    while (recordCount_ > count) {
      MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
      --recordCount_;
      --activeRecord_;
    }
    CursorPosChanged();
  }
  SetBufListSize(count + 1);
  bufferCount_ = count;
  if (recordCount_ > 0 && state_ == TDataSetState::dsBrowse) {
    // A larger window is filled forwards first, then backwards when the data ends too soon.
    GetNextRecords();
    GetPriorRecords();
  }
}

// Brings the cursor to the record in the given slot, as the buffer's flag tells: a stored or
// inserted record by its own position, the end flags by going to that end of the data. Nothing
// moves when the cursor is already there, which keeps sequential reads cheap.
void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[index];
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted:
      InternalSetToRecord(buffer);
      break;
    case TBookmarkFlag::bfBOF:
      InternalFirst();
      break;
    case TBookmarkFlag::bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Reads the record after the last slot into the spare. While the window has room it just grows. A
// full window A B C with spare S reads D and becomes B C D with A as the new spare; activeRecord_
// keeps its index, so it now denotes the following record and the caller must allow for that.
bool TDataSet::GetNextRecord() {
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  bool ok = GetRecord(buffers_[recordCount_], TGetMode::gmNext, true) == TGetResult::grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
      ++recordCount_;
    } else {
      MoveBuffer(0, recordCount_);
    }
    currentRecord_ = recordCount_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Mirror of GetNextRecord: a full window A B C becomes Z A B with C as the spare. Here
// activeRecord_ moves up by one, so that it stays on the same record, except when that record sat
// in the last slot and was pushed out.
bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[recordCount_], TGetMode::gmPrior, true) == TGetResult::grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        ++recordCount_;
        ++activeRecord_;
      } else if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

// Rebuilds the window around the cursor's record after the data or the position changed. With
// rmExact that record must exist, or the call throws. Otherwise the next one, then the prior one,
// stands in for it, and when there is none the window becomes empty.
void TDataSet::Resync(uint8_t mode) {
  CheckActive();
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(buffers_[recordCount_], TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseError(kRecordNotFound);
  } else if (GetRecord(buffers_[recordCount_], TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(buffers_[recordCount_], TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(buffers_[recordCount_], TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    return;
  }
  // The number of records wanted above the current one. With five slots rmCenter gives 2; without
  // it an active slot of 3 asks for 3, so the record keeps its row on screen if enough records
  // precede it.
  int count = (mode & rmCenter) != 0 ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  while (count > 0 && GetPriorRecord()) --count;
  GetNextRecords();
  GetPriorRecords();
  DataEvent(TDataEvent::deDataSetChange, nullptr);
}

// --- navigation -------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalFirst();
  GetNextRecord();
  GetNextRecords();
  // Set only after the reads, because ActivateBuffers clears both flags when the first record
  // arrives.
  bof_ = true;
  eof_ = recordCount_ == 0;
  DataEvent(TDataEvent::deDataSetChange, nullptr);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  GetPriorRecord();
  GetPriorRecords();
  eof_ = true;
  bof_ = recordCount_ == 0;
  DataEvent(TDataEvent::deDataSetChange, nullptr);
  DoAfterScroll();
}

void TDataSet::Next() {
  if (blockReadSize_ > 0)
    BlockReadNext();
  else
    MoveBy(1);
}

void TDataSet::Prior() {
  MoveBy(-1);
}

// Returns the signed number of records really moved: asking for 5 with two records left gives 2
// and sets eof_. A flag is set only when a read past the edge fails, so standing on the last
// record is not yet Eof.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    // A window that grew needs a full change notice; one of unchanged size gets a scroll notice
    // with the shift in slots. In a full window of three with slot 1 active, MoveBy(2) steps once
    // inside it and reads once, so scrolled is -1.
    int oldRecordCount = recordCount_;
    int scrolled = 0;
    while (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else {
        // Taken before the read, which may itself fill the window.
        int shift = recordCount_ < bufferCount_ ? 0 : 1;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        scrolled -= shift;
        if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else {
        int shift = recordCount_ < bufferCount_ ? 0 : 1;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        scrolled += shift;
        if (activeRecord_ > 0) --activeRecord_;
      }
      ++distance;
      --moved;
    }
    if (recordCount_ != oldRecordCount)
      DataEvent(TDataEvent::deDataSetChange, nullptr);
    else
      DataEvent(TDataEvent::deDataSetScroll, &scrolled);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // Puts the cursor on the active record, so that Resync looks for that one after the refresh.
  UpdateCursorPos();
  InternalRefresh();
  Resync(rmNone);
}

// --- editing ----------------------------------------------------------------

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(kDataSetReadOnly);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Links write their pending values here, which can set modified_; testing the flag earlier
      // would cancel an edit that exists only in a link.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsSetKey)
    DatabaseError(kNotEditing);
  DataEvent(TDataEvent::deUpdateRecord, nullptr);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Raise(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing new-record handler undoes the insert: cursor back, BLOBs closed, browse state,
    // window reloaded. The order matters, since Resync reads from where the cursor stands.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(TDataSetState::dsBrowse);
    Resync(rmNone);
    throw;
  }
  // Values written by the new-record handler have set the flag. Clearing it means a record holding
  // only defaults is cancelled, not posted, when the user moves away.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, nullptr);
  Raise(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark current;
  bool hadRecord = recordCount_ > 0;
  // The bookmark must be read before the buffers move; it later gives the new record its place in
  // front of the old one.
  if (hadRecord) GetBookmarkData(ActiveBuffer(), current);
  // The spare buffer takes the active slot; the active record moves down
  // (out of a full ring at its end).
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = buffers_[activeRecord_];
  InitRecord(buffer);  // flag bfInserted
  if (!hadRecord)
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  else
    SetBookmarkData(buffer, current);  // it stands where that record stood
  if (recordCount_ < bufferCount_) ++recordCount_;
  if (currentRecord_ >= activeRecord_) CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

// Starts a fresh window with the new record alone, marked as standing at the end, then fills the
// slots above it with the records before it.
void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  // The cursor goes to the end when its place is next needed (a Cancel),
  // unless the post places it anyway.
  if (!InsertPlacesCursor()) InternalLast();
  currentRecord_ = -1;
  EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

// On an empty dataset this becomes an Insert. While already editing or inserting it does nothing,
// so repeated calls are harmless.
void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Raise(BeforeEdit);
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange, nullptr);
  Raise(AfterEdit);
}

void TDataSet::InternalPost() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = *fields_[i];
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == TFieldKind::fkData && field.IsNull())
      DatabaseErrorFmt(kFieldRequired, {field.DisplayName()});
  }
}

// In dsSetKey only the pending values are written. If BeforePost or InternalPost throws, the state
// is still dsEdit or dsInsert, so the values can be corrected or cancelled.
void TDataSet::Post() {
  UpdateRecord();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  Raise(BeforePost);
  // An insert whose post finds its own place skips the positioning.
  if (state_ != TDataSetState::dsInsert || !InsertPlacesCursor()) UpdateCursorPos();
  InternalPost();
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync(rmNone);
  Raise(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  Raise(BeforeCancel);
  // Read now, because SetState below ends the insert state.
  bool inserting = state_ == TDataSetState::dsInsert;
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  if (inserting) CursorPosChanged();
  Resync(rmNone);
  Raise(AfterCancel);
}

// In an insert, deleting just means giving up the new record. Afterwards Resync lands on the
// record that followed the deleted one, or on the one before it when the last was deleted.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(kDataSetEmpty);
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  Raise(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync(rmNone);
  Raise(AfterDelete);
  DoAfterScroll();
}

void TDataSet::FreeFieldBuffers() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = *fields_[i];
    // Only BLOBs written during this edit are closed; unmodified ones are left as they are.
    if (auto* blob = dynamic_cast<TBlobField*>(&field); blob != nullptr && blob->Modified()) {
      CloseBlob(field);
      blob->SetModified(false);
    }
  }
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsSetKey)
    DatabaseError(kNotEditing);
  // Values go to fields by position. Surplus values are ignored, and fields beyond the list are
  // not touched.
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < fields_.Count(); ++i)
    fields_[static_cast<int>(i)]->AssignValue(values[i]);
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  try {
    SetFields(values);
    Post();
  } catch (...) {
    // If the error came from AfterPost, the record is already stored and the state is dsBrowse, so
    // this Cancel does nothing.
    Cancel();
    throw;
  }
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  try {
    SetFields(values);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

// --- bookmarks --------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  return Active() && recordCount_ > 0 && state_ != TDataSetState::dsInsert &&
         GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  // Without a current stored record the bookmark stays empty, and GotoBookmark ignores an empty
  // one, so saving and restoring a place also works on an empty dataset.
  if (BookmarkAvailable()) GetBookmarkData(ActiveBuffer(), bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // Asked after CheckBrowseMode, since the post it may cause can change which records exist. The
  // base BookmarkValid refuses every bookmark, so a dataset with bookmarks must override it.
  if (!BookmarkValid(bookmark)) DatabaseError(kBookmarkNotFound);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks sort first: two empties give 0, an empty a gives -1, an empty b gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return a < b ? -1 : (a == b ? 0 : 1);
}

// --- fields -----------------------------------------------------------------

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* field = fields_.FindField(name);
  if (field == nullptr) {
    std::string message = FormatText(kFieldNotFound, {name});
    // In a dataset named Orders the text reads "Orders: Field 'X' not found".
    DatabaseError(Name().empty() ? message : Name() + ": " + message);
  }
  return field;
}

// Appends to the list without clearing it. Blanks around names and empty parts are skipped, so
// "Id; Name;" gives two fields; an unknown name throws after the earlier ones were added.
void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& names) const {
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    size_t b = name.find_first_not_of(' ');
    name = b == std::string::npos ? "" : name.substr(b, name.find_last_not_of(' ') - b + 1);
    if (!name.empty()) list.push_back(FieldByName(name));
    start = end + 1;
  }
}

TVariant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) {
  // The state is switched without any event, so links do not notice; it must be restored on a
  // throw as well, or the dataset would stay in the borrowed state.
  TDataSetState saved = SetTempState(state);
  TVariant value;
  try {
    value = field.Value();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return value;
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
  TDataSetState saved = SetTempState(state);
  try {
    field.SetValue(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

bool TDataSet::GetIsIndexField(const TField&) {
  return false;
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
  // Names the record being calculated, which need not be the active one.
  calcBuffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    DoOnCalcFields();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// --- states and events ------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Each real change of state starts unmodified, and this happens before the links hear of it.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, nullptr);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState saved = state_;
  state_ = value;
  return saved;
}

void TDataSet::DataEvent(TDataEvent event, const void* info) {
  // Every step of a scan sends its events here: without a source, with the
  // controls enabled, only a field change has anything to do, and the
  // answer takes no frame of its own.
  if (dataSources_.empty() && disableCount_ == 0 && event != TDataEvent::deFieldChange) return;
  DeliverDataEvent(event, info);
}

[[gnu::noinline]] void TDataSet::DeliverDataEvent(TDataEvent event, const void* info) {
  if (event == TDataEvent::deFieldChange) {
    auto* field = static_cast<TField*>(const_cast<void*>(info));
    // Calculated and other fields do not count as a change of the record, so setting them alone
    // does not cause a post.
    if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc) modified_ = true;
    if (state_ != TDataSetState::dsSetKey) {
      field->Change();
      if (autoCalcFields_ && field->FieldKind() == TFieldKind::fkData &&
          (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert))
        GetCalcFields(ActiveBuffer());
    }
  }
  if (disableCount_ > 0) {
    // Links still write pending values and check their mode; everything
    // else becomes one change notice when the controls are enabled again.
    if (event != TDataEvent::deCheckBrowseMode && event != TDataEvent::deUpdateRecord) {
      eventWhileDisabled_ = true;
      return;
    }
  }
  if (dataSources_.empty()) return;
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  // Calls nest: only the outermost one notes the state and clears the mark, so after two calls the
  // links stay quiet until the second EnableControls.
  if (disableCount_++ == 0) {
    disableState_ = state_;
    eventWhileDisabled_ = false;
  }
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  // The count is already 0 here, so these events get through. A state that changed and came back
  // is not reported, and a dataset closed meanwhile sends no change notice.
  if (disableState_ != state_) DataEvent(TDataEvent::deUpdateState, nullptr);
  if (eventWhileDisabled_ && state_ != TDataSetState::dsInactive) DataEvent(TDataEvent::deDataSetChange, nullptr);
  eventWhileDisabled_ = false;
}

// Climbs from the source to its dataset, then to that dataset's own master source, until it meets
// this dataset or the chain ends. The loop ends because a circular link is refused when it is
// made.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  while (source != nullptr) {
    TDataSet* dataSet = source->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    source = dataSet->GetDataSource();
  }
  return false;
}

bool TDataSet::ReadFieldText(const TField&, std::string&, bool&) {
  return false;
}

bool TDataSet::ReadFieldInteger(const TField&, int64_t&, bool&) {
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>&, std::vector<TField*>&) {}

// --- optional answers -------------------------------------------------------

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) {
  return false;
}

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) {
  return TVariant::Null();
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

int TDataSet::GetBlobFieldData(int, TBytes& buffer) {
  // Cleared so that no bytes from an earlier read remain with the length of 0.
  buffer.clear();
  return 0;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TBlobField&, TBlobStreamMode) {
  return nullptr;
}

bool TDataSet::ReadWholeBlob(TBlobField&, vt::tables::TByteRoom) {
  return false;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

int TDataSet::Translate(const char* source, char* dest, bool) {
  size_t length = std::strlen(source);
  // The count includes the terminating zero, so dest needs one byte more than the returned length;
  // memmove allows the two to overlap.
  if (dest != source) std::memmove(dest, source, length + 1);
  return static_cast<int>(length);
}

// --- block reading ----------------------------------------------------------

void TDataSet::SetBlockReadSize(int value) {
  if (value < 0) value = 0;
  if (value == blockReadSize_) return;
  if (value > 0) {
    CheckActive();
    // Only the first entry settles a pending edit and places the cursor; changing one positive
    // size to another just stores it.
    if (blockReadSize_ == 0) {
      CheckBrowseMode();
      UpdateCursorPos();
    }
    blockReadSize_ = value;
    SetState(TDataSetState::dsBlockRead);
  } else {
    blockReadSize_ = 0;
    if (state_ == TDataSetState::dsBlockRead) {
      SetState(TDataSetState::dsBrowse);
      // The moves made meanwhile sent no scroll events, so the links catch up here.
      DataEvent(TDataEvent::deDataSetChange, nullptr);
    }
  }
}

void TDataSet::BlockReadNext() {
  // The ring moves on without scroll events; the records stay readable
  // through the fields in dsBlockRead.
  if (eof_) return;
  if (activeRecord_ < recordCount_ - 1) {
    ++activeRecord_;
  } else if (GetNextRecord()) {
    // The window may have grown or slid; either way the new record is in the last slot.
    activeRecord_ = recordCount_ - 1;
  } else {
    eof_ = true;
    return;
  }
  bof_ = false;
  DataEvent(TDataEvent::deRecordChange, nullptr);
}

}  // namespace vt::platform
