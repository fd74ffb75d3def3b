/*
 * Drives a dataset over one engine table: it opens the cursor, picks the index, answers key
 * searches, follows a master and reads definitions while closed. NewTableCursor configures every
 * cursor made from scratch here, whether for CreateCursor or for a short read of field or index
 * definitions. The wanted order is kept as text plus a by-fields flag, and ResolveIndexName turns
 * it into an index name during an open or an order change. The index list is marked outdated on
 * each open and property change, and refilled by UpdateIndexDefs. Work on a closed table raises an
 * in-use flag first and drops it on success and failure alike.
 */
#include "tables/components/vtdb_table.h"

#include <strings.h>

#include <algorithm>

#include "tables/base/path_helpers.h"
#include "tables/components/vtdb_database.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/dataset/database_error.h"

namespace vt::tables {

using platform::TFieldType;

namespace {

constexpr char kMissingTableName[] = "Missing table name.";
constexpr char kCreateHandleError[] = "Error creating table handle.";
constexpr char kMemoryDatabase[] = "Memory";
constexpr char kCircularLink[] = "Circular data links are not allowed.";
constexpr size_t kShortStringMax = 255;

// Flags of the in-use set (see TVTDBDBDataSet).
constexpr int kFlagMaintenance = 3;
constexpr int kFlagFieldDefs = 4;
constexpr int kFlagIndexDefs = 5;

// Marks the definition lists as being filled by the table itself.
class TFillingDefs {
 public:
  explicit TFillingDefs(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  // Restoring the saved value instead of false lets guards nest: an inner one that ends first
  // leaves the flag true for the outer one.
  ~TFillingDefs() { flag_ = saved_; }
  TFillingDefs(const TFillingDefs&) = delete;
  TFillingDefs& operator=(const TFillingDefs&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

TVTDBTable::TVTDBTable(platform::TComponent* owner) : TVTDBDBDataSet(owner), indexDefs_(this) {
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

TVTDBTable::~TVTDBTable() {
  // Closing belongs here, not in the base destructor: by then virtual calls would no longer reach
  // this class's overrides, and the lookup cursor they reset would already be destroyed.
  BeginDestroy();
  Close();
}

// --- properties -----------------------------------------------------------------

bool TVTDBTable::InMemory() const {
  return SameName(DatabaseName(), kMemoryDatabase);
}

void TVTDBTable::SetTableName(const std::string& name) {
  const std::string native = NormalizePathDelimiters(name);
  if (native == tableName_) return;
  CheckInactive();
  if (ContainsPath(native) && !InMemory() && !native.empty()) {
    const size_t cut = native.find_last_of(std::string{kPathDelimiter, kDriveDelimiter});
    // With '/' as the native delimiter, "/data/orders.dat" is cut at position 5: the database name
    // becomes "/data/" and the table name "orders.dat". An in-memory table keeps its name whole.
    SetDatabaseName(native.substr(0, cut + 1));
    tableName_ = native.substr(cut + 1);
  } else {
    tableName_ = native;
  }
  DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

void TVTDBTable::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void TVTDBTable::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

void TVTDBTable::SetIndexName(const std::string& name) {
  ChangeIndex(name, false);
}

void TVTDBTable::SetIndexFieldNames(const std::string& names) {
  // An empty list is stored as an empty index name, so it selects the primary index instead of
  // searching for an index without fields.
  ChangeIndex(names, !names.empty());
}

// While closed, the text is only stored, and a wrong name shows up at the next open, when
// CreateCursor resolves it. While open, the name is resolved before the cursor is touched, so a
// failed resolve only has to put the two members back.
void TVTDBTable::ChangeIndex(const std::string& text, bool byFields) {
  if (byFields == indexByFields_ && text == indexText_) return;
  if (!Active()) {
    indexText_ = text;
    indexByFields_ = byFields;
    return;
  }
  CheckBrowseMode();
  const std::string oldText = indexText_;
  const bool oldByFields = indexByFields_;
  indexText_ = text;
  indexByFields_ = byFields;
  std::string index;
  try {
    index = ResolveIndexName();
  } catch (...) {
    // No index answers the new text: the table stays in its order.
    indexText_ = oldText;
    indexByFields_ = oldByFields;
    throw;
  }
  SwitchToIndex(index);
  // The master range is expressed in the key fields of the active index, so it has to be built
  // again after the switch and before the records are fetched anew.
  ApplyMasterRange();
  Resync(platform::rmNone);
}

void TVTDBTable::DefChanged(const void*) {
  // Only a change from outside is one to keep.
  if (!fillingDefs_) storeDefs_ = true;
}

void TVTDBTable::DataEvent(platform::TDataEvent event, const void* info) {
  // A new database, session or table name: the index list describes
  // another table now.
  if (event == platform::TDataEvent::dePropertyChange) indexDefs_.SetUpdated(false);
  TVTDBDBDataSet::DataEvent(event, info);
}

bool TVTDBTable::GetCanModify() {
  return TVTDBDBDataSet::GetCanModify() && !readOnly_;
}

// --- cursors ----------------------------------------------------------------------

void TVTDBTable::CheckTableName() const {
  if (tableName_.empty()) platform::DatabaseError(kMissingTableName);
}

TDataCursor* TVTDBTable::CurrentCursor() const {
  return Cursor() != nullptr ? Cursor() : openingCursor_;
}

std::unique_ptr<TDataCursor> TVTDBTable::NewTableCursor(bool open, bool exclusive) {
  CheckTableName();
  TVTDBDatabase* database = Database();
  // The in-use flag that the caller set connected the database.
  if (database == nullptr || database->EngineDirectory() == nullptr) platform::DatabaseError(kCreateHandleError);
  auto cursor = std::make_unique<TDataCursor>(*database->EngineDirectory());
  // The engine cursor gets at most 255 characters: a name of 300 is passed as its first 255, while
  // tableName_ keeps the full text.
  cursor->SetTableName(tableName_.substr(0, std::min(tableName_.size(), kShortStringMax)));
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly_);
  cursor->SetInMemory(InMemory());
  // The callback holds the session as a plain pointer, so the session must outlive any use the
  // cursor makes of it. It is set before Open, which may need the password.
  if (TVTDBSession* session = database->Session(); session != nullptr)
    cursor->SetPasswordCallback([session] { return session->PasswordCallback(); });
  if (open) cursor->Open();
  return cursor;
}

// Takes the owner's pointer by reference and leaves it null. A null pointer is accepted, so
// callers need not check whether they made a cursor.
void TVTDBTable::FreeTableCursor(std::unique_ptr<TDataCursor>& cursor) {
  if (cursor == nullptr) return;
  cursor->Close();
  cursor.reset();
}

std::unique_ptr<TDataCursor> TVTDBTable::OpenTableCursor() {
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(true, exclusive_);
  // Files that could only be opened for reading make the table read-only.
  readOnly_ = cursor->ReadOnly();
  return cursor;
}

std::string TVTDBTable::ResolveIndexName() {
  if (!indexByFields_) return indexText_;
  indexDefs_.Update();
  return indexDefs_.FindIndexForFields(indexText_).Name();
}

std::unique_ptr<TDataCursor> TVTDBTable::CreateCursor() {
  CheckTableName();
  // Forces the next Update to read the indexes of the table being opened, not a list left from an
  // earlier look at it.
  indexDefs_.SetUpdated(false);
  // An answer given while closed must not outlive the open.
  ResetLookupCursor();
  std::unique_ptr<TDataCursor> cursor = OpenTableCursor();
  // Resolving field names reads the index list through this cursor.
  openingCursor_ = cursor.get();
  // openingCursor_ does not own the cursor. It must be cleared on both ways out, because a failure
  // frees the cursor and would leave the pointer dangling.
  try {
    const std::string index = ResolveIndexName();
    if (!index.empty()) cursor->SetIndexName(index);
  } catch (...) {
    openingCursor_ = nullptr;
    throw;
  }
  openingCursor_ = nullptr;
  return cursor;
}

void TVTDBTable::DestroyCursor() {
  // The lookup cursor is a clone of the main one, so it is closed first.
  ResetLookupCursor();
  TVTDBDBDataSet::DestroyCursor();
}

void TVTDBTable::ResetLookupCursor() {
  FreeTableCursor(lookupCursor_);
  lookupFields_.clear();
  lookupCaseInsensitive_ = false;
  lookupAsked_ = false;
}

void TVTDBTable::InternalRefresh() {
  TVTDBDBDataSet::InternalRefresh();
  if (lookupCursor_ != nullptr) lookupCursor_->Refresh();
}

TDataCursor* TVTDBTable::GetLookupCursor(const std::string& fieldNames, bool caseInsensitive) {
  // lookupAsked_ tells "asked, and nothing fits" from "not asked yet". A null answer is thus
  // remembered too, and repeated lookups skip the index search.
  if (lookupAsked_ && fieldNames == lookupFields_ && caseInsensitive == lookupCaseInsensitive_)
    return lookupCursor_.get();
  ResetLookupCursor();
  // A clone knows nothing of the range: it would find records the table
  // does not show.
  if (RangeApplied()) {
    lookupFields_ = fieldNames;
    lookupCaseInsensitive_ = caseInsensitive;
    lookupAsked_ = true;
    return nullptr;
  }
  indexDefs_.Update();
  auto qualifies = [&](const platform::TIndexDef& def) {
    if (def.Has(platform::ixDescending) || def.Has(platform::ixExpression)) return false;
    // An index of the other case sensitivity still serves if none of its fields is a string: one
    // on a single integer field qualifies either way, one on "Id;Name" with a string Name does
    // not.
    if (def.Has(platform::ixCaseInsensitive) == caseInsensitive) return true;
    // Without a string field the letter case does not matter.
    const std::string& names = def.Fields();
    // For "Id;Name" the passes take positions 0 to 2 and 3 to 7; start then becomes 8, past the
    // size of 7, and the loop ends.
    for (size_t start = 0; start <= names.size();) {
      size_t end = names.find(';', start);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      if (!name.empty()) {
        const TFieldType type = FieldDefs().Find(name).DataType();
        if (type == TFieldType::ftString || type == TFieldType::ftFixedChar) return false;
      }
      start = end + 1;
    }
    return true;
  };
  const platform::TIndexDef* found = nullptr;
  // An index on exactly the asked fields wins; only when there is none does the second loop accept
  // one that merely begins with them.
  for (int i = 0; i < indexDefs_.Count() && found == nullptr; ++i)
    if (platform::SameText(indexDefs_[i].Fields(), fieldNames) && qualifies(indexDefs_[i])) found = &indexDefs_[i];
  for (int i = 0; i < indexDefs_.Count() && found == nullptr; ++i) {
    const std::string& own = indexDefs_[i].Fields();
    const size_t length = fieldNames.size();
    // The character after the match must be a separator: "Cust" accepts "Cust;Date" but not
    // "CustNo".
    if (own.size() >= length && strncasecmp(own.data(), fieldNames.data(), length) == 0 &&
        (own.size() == length || own[length] == ';') && qualifies(indexDefs_[i]))
      found = &indexDefs_[i];
  }
  if (found != nullptr && Cursor() != nullptr) {
    // Searching moves a cursor, so the clone does the moving and the dataset's own cursor keeps
    // its place.
    lookupCursor_ = Cursor()->Clone();
    lookupCursor_->SetIndexName(found->Name());
  }
  lookupFields_ = fieldNames;
  lookupCaseInsensitive_ = caseInsensitive;
  lookupAsked_ = true;
  return lookupCursor_.get();
}

// --- keys, ranges and the master link ----------------------------------------------

bool TVTDBTable::FindKey(const std::vector<platform::TVariant>& values) {
  CheckBrowseMode();
  SetKeyFields(kLookupKey, values);
  return GotoKey();
}

void TVTDBTable::ApplyRange() {
  CheckBrowseMode();
  // The move to the first record places the cursor, so it need not find
  // its record again first, unless a BeforeScroll handler may stop the move:
  // the cursor then stays on the record the dataset shows.
  if (TVTDBDBDataSet::ApplyRange(!BeforeScroll)) First();
}

void TVTDBTable::CancelRange() {
  CheckBrowseMode();
  // Puts the cursor on the record the dataset shows before the range goes, so that Resync finds
  // that record again among all the others.
  UpdateCursorPos();
  if (TVTDBDBDataSet::CancelRange()) Resync(platform::rmNone);
}

void TVTDBTable::SetMasterSource(platform::TDataSource* source) {
  // The check comes before the link is changed, so a refused source leaves the old one in place.
  // Null skips the check and unlinks the table.
  if (source != nullptr && IsLinkedTo(source)) platform::DatabaseError(kCircularLink);
  masterLink_.SetDataSource(source);
}

void TVTDBTable::ApplyMasterRange() {
  if (!masterLink_.Active() || masterLink_.Fields().empty()) return;
  SetLinkRanges(masterLink_.Fields());
  // Calls the base version on purpose: the one of this class would check for browse mode and move
  // to the first record, but here the table is still opening or ChangeIndex resyncs on the current
  // record itself.
  TVTDBDBDataSet::ApplyRange();
}

void TVTDBTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(masterLink_.Fields());
  // Unlike ApplyMasterRange, this goes through the class's own ApplyRange, so a changed master
  // puts the detail on the first record of its new range.
  ApplyRange();
}

void TVTDBTable::MasterDisabled() {
  CancelRange();
}

void TVTDBTable::CursorOpened() {
  ApplyMasterRange();
}

void TVTDBTable::DoOnNewRecord() {
  if (masterLink_.Active()) {
    const std::vector<platform::TField*>& master = masterLink_.Fields();
    // Fields pair by position: the first master field fills the first key field of the active
    // index, and so on. This happens before the base step, which therefore already finds the
    // values in place.
    for (size_t i = 0; i < master.size(); ++i) KeyFieldByIndex(static_cast<int>(i))->Assign(*master[i]);
  }
  TVTDBDBDataSet::DoOnNewRecord();
}

void TVTDBTable::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                     std::vector<platform::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  // Both lists are emptied first, so without a master dataset the caller gets two empty lists, not
  // old content.
  if (masterLink_.DataSet() == nullptr) return;
  masterLink_.DataSet()->GetFieldList(masterFields, masterLink_.FieldNames());
  indexDefs_.Update();
  const platform::TIndexDef* index = nullptr;
  if (!indexByFields_ && !indexText_.empty())
    index = &indexDefs_.Find(indexText_);
  else if (indexByFields_)
    index = &indexDefs_.FindIndexForFields(indexText_);
  for (int i = 0; i < indexDefs_.Count() && index == nullptr; ++i)
    if (indexDefs_[i].Has(platform::ixPrimary)) index = &indexDefs_[i];
  // With no index chosen and no primary one in the list, the detail list stays empty.
  if (index != nullptr) GetFieldList(detailFields, index->Fields());
}

// --- definitions of a closed table ---------------------------------------------------

void TVTDBTable::InitFieldDefs() {
  // Three sources in order: the open cursor through the base class, the cursor now being opened,
  // or a temporary shared one that lives only for this call.
  if (Cursor() != nullptr) {
    TVTDBDBDataSet::InitFieldDefs();
    return;
  }
  if (openingCursor_ != nullptr) {
    TFillingDefs filling(fillingDefs_);
    FillFieldDefsFromCursor(FieldDefs(), *openingCursor_);
    return;
  }
  // The flag must be up before NewTableCursor, which relies on it for a connected database, and
  // comes down only after the temporary cursor is gone. On a failure, unwinding frees that cursor
  // before the handler runs.
  SetDBFlag(kFlagFieldDefs, true);
  try {
    CheckTableName();
    std::unique_ptr<TDataCursor> cursor = NewTableCursor(true, false);
    TFillingDefs filling(fillingDefs_);
    FillFieldDefsFromCursor(FieldDefs(), *cursor);
    FreeTableCursor(cursor);
  } catch (...) {
    SetDBFlag(kFlagFieldDefs, false);
    throw;
  }
  SetDBFlag(kFlagFieldDefs, false);
}

void TVTDBTable::UpdateIndexDefs() {
  if (indexDefs_.Updated()) return;
  SetDBFlag(kFlagIndexDefs, true);
  try {
    TFillingDefs filling(fillingDefs_);
    // Index definitions name their key fields by number, so the field definitions must be current
    // before the numbers can be turned into names.
    FieldDefs().Update();
    std::unique_ptr<TDataCursor> temporary;
    // An open or opening cursor is borrowed; only without one is a temporary cursor made.
    // FreeTableCursor at the end receives just the temporary, so a borrowed cursor is never closed
    // here.
    TDataCursor* cursor = CurrentCursor();
    if (cursor == nullptr) {
      temporary = NewTableCursor(true, false);
      cursor = temporary.get();
    }
    const platform::TFieldDefs& fields = FieldDefs();
    auto fieldName = [&fields](uint16_t number) -> const std::string* {
      for (int i = 0; i < fields.Count(); ++i)
        if (fields[i].FieldNo() == number) return &fields[i].Name();
      return nullptr;
    };
    indexDefs_.Clear();
    const int count = cursor->GetSecondaryIndexCount();
    // Number 0 is the primary index and 1 to count are the secondary ones, hence the inclusive
    // bound: a count of 2 reads 0, 1 and 2.
    for (int number = 0; number <= count; ++number) {
      // The engine's default primary order is not listed, so the list may hold no entry marked
      // ixPrimary.
      if (number == 0 && cursor->IsPrimaryIndexDefault()) continue;
      const TIndexDefinition d = cursor->GetIndexDefinition(static_cast<uint8_t>(number));
      platform::TIndexOptions options = number == 0 ? platform::ixPrimary : 0;
      if (d.Descending != 0) options |= platform::ixDescending;
      if (d.CaseInsensitive != 0) options |= platform::ixCaseInsensitive;
      if (d.Unique != 0) options |= platform::ixUnique;
      std::string names;
      // The count from the definition is capped by the size of the key array, so a larger count
      // cannot read past its end.
      for (int k = 0; k < std::min<int>(d.KeyFieldCount, static_cast<int>(d.KeyFields.size())); ++k) {
        // A key field without a visible definition (hidden) is left out.
        const std::string* name = fieldName(d.KeyFields[static_cast<size_t>(k)]);
        if (name == nullptr) continue;
        if (!names.empty()) names += ';';
        names += *name;
      }
      indexDefs_.Add(d.IndexName, names, options);
    }
    // Set only once the list is complete: after a failure it still counts as outdated, and the
    // next call starts again from Clear.
    indexDefs_.SetUpdated(true);
    FreeTableCursor(temporary);
  } catch (...) {
    SetDBFlag(kFlagIndexDefs, false);
    throw;
  }
  SetDBFlag(kFlagIndexDefs, false);
}

bool TVTDBTable::Exists() {
  if (Active()) return true;
  if (tableName_.empty()) return false;
  // Raised only after the two quick answers, so an open or unnamed table never reaches for the
  // database. No cursor is opened; the engine directory answers the question.
  SetDBFlag(kFlagMaintenance, true);
  bool exists = false;
  try {
    TVTDBDatabase* database = Database();
    if (database != nullptr && database->EngineDirectory() != nullptr)
      exists = database->EngineDirectory()->TableExists(tableName_, InMemory());
  } catch (...) {
    SetDBFlag(kFlagMaintenance, false);
    throw;
  }
  SetDBFlag(kFlagMaintenance, false);
  return exists;
}

}  // namespace vt::tables
