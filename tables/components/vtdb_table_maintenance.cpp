// TVTDBTable's maintenance: the engine definitions built from the
// framework's FieldDefs and IndexDefs (CreateTable) or from the restructure
// lists (AlterTable), and the temporary cursors that run each operation.
//
// An index list becomes engine slots as follows: when its first definition
// is marked ixPrimary it takes slot 0 and the others slots 1..n-1;
// otherwise slot 0 is the engine's own primary order (an empty definition)
// and every definition is a secondary index. The text index "Sys Text"
// (key compression 3) takes slot 32.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "tables/base/text_helpers.h"
#include "tables/base/text_index_words.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/database_error.h"
#include "tables/errors/engine_error.h"
#include "tables/storage/data_file.h"

namespace vt::tables {

using platform::TFieldType;
using platform::TIndexOptions;

namespace {

constexpr char kInvalidFieldSize[] = "Invalid field size";
constexpr int kFlagMaintenance = 3;
// Limit for the sizes that IsCharacterType covers. CreateDefinition checks it before narrowing the
// size to the engine's byte, so a string of 251 is refused although 251 would fit in that byte.
constexpr int kMaxCharacterSize = 250;
constexpr int kMaxByteValue = 255;
// Length limit for a field's description and its minimum, maximum and default texts;
// AlterDefinition shortens longer ones without raising an error.
constexpr size_t kMaxValueTextLength = 50;
constexpr size_t kShortStringMax = 255;
constexpr uint8_t kTextIndexCompression = 3;
constexpr uint16_t kCreateBlobBlockSize = 512;

// One index as a list gives it, before it becomes an engine definition.
struct TIndexSource {
  std::string name;
  std::string fields;
  TIndexOptions options = 0;
  uint8_t compression = 0;
};

// The engine number of the field named; raises for an unknown one.
using TFieldNumberOf = std::function<uint16_t(const std::string& name)>;

// Splits a list of names at its semicolons, trims each piece and drops empty ones, so "A; ;B"
// gives A and B. An empty string gives an empty list, which is how an index without key fields
// comes about.
std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> list;
  // The test is <= because a trailing semicolon leaves start equal to the size. For "A;" the
  // second pass takes the empty piece at position 2, which substr still accepts, and then start
  // becomes 3 and the loop ends.
  for (size_t start = 0; start <= names.size();) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const std::string_view name = TrimBlanks(std::string_view(names).substr(start, end - start));
    if (!name.empty()) list.emplace_back(name);
    start = end + 1;
  }
  return list;
}

// Tells the types whose declared size becomes the definition's Size. For ftBCD the declared size
// goes to Decimals instead, and for other types it is not passed on.
bool IsCharacterType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftBytes ||
         type == TFieldType::ftVarBytes;
}

// Turns one listed index into an engine definition, with numberOf translating names to field
// numbers. CreateTable and AlterTable number their fields differently, so the caller supplies that
// step. An error from numberOf passes straight out and no definition is returned.
TIndexDefinition MakeIndexDefinition(const TIndexSource& source, const TFieldNumberOf& numberOf) {
  TIndexDefinition d;
  d.IndexName = std::string(CutAtCharBoundary(source.name, kMaxFieldNameLength));
  const bool descending = (source.options & platform::ixDescending) != 0;
  d.Descending = descending ? 1 : 0;
  // The option applies to the index as a whole, so every key slot gets the same direction,
  // including slots beyond KeyFieldCount.
  d.KeyFieldDescending.fill(descending ? 1 : 0);
  d.CaseInsensitive = (source.options & platform::ixCaseInsensitive) != 0 ? 1 : 0;
  d.Unique = (source.options & platform::ixUnique) != 0 ? 1 : 0;
  d.Compression = source.compression;
  // At most 16 key fields; further names are ignored.
  for (const std::string& name : SplitFieldNames(source.fields)) {
    // This test comes before the lookup, so a name past the last slot is never looked up and
    // raises nothing even when no such field exists.
    if (d.KeyFieldCount == d.KeyFields.size()) break;
    // Keys keep the order of the names, not of the fields: with A as field 1 and B as field 2,
    // "B;A" stores 2, 1 and a count of 2.
    d.KeyFields[d.KeyFieldCount++] = numberOf(name);
  }
  return d;
}

// The first definition after the first that has ixPrimary moves to the
// front, the others keep their order (the same rule as
// TRestructureIndexDefs::MovePrimaryFirst); true when the list changed.
bool MovePrimaryToFront(std::vector<TIndexSource>& list) {
  if (list.size() < 2) return false;
  // The search skips the front entry, so a later primary wins over one already in front: P1, A, P2
  // becomes P2, P1, A. P1 keeps its option bit but is then built as a secondary index, because
  // MakeIndexes tests the front entry alone.
  auto primary = std::find_if(list.begin() + 1, list.end(),
                              [](const TIndexSource& s) { return (s.options & platform::ixPrimary) != 0; });
  if (primary == list.end()) return false;
  std::rotate(list.begin(), primary, primary + 1);
  return true;
}

// Looks at the front entry alone, so it gives the right answer once MovePrimaryToFront has run.
// CheckLimits and MakeIndexes both rely on it and therefore agree on which entry is the primary.
bool PrimaryFirst(const std::vector<TIndexSource>& list) {
  return !list.empty() && (list.front().options & platform::ixPrimary) != 0;
}

// The engine's own limits, checked before a definition is built.
void CheckLimits(size_t fieldCount, const std::vector<TIndexSource>& list, std::string_view database,
                 std::string_view table) {
  if (fieldCount > kMaxFieldCount) RaiseEngineError(VTDB_FLDLIMIT, {}, {}, database, table);
  // A primary in front does not count against the secondary limit: 31 entries led by a primary are
  // 30 secondaries, while 31 without one are 31.
  const size_t secondaries = PrimaryFirst(list) ? list.size() - 1 : list.size();
  if (secondaries > static_cast<size_t>(kMaxSecondaryIndexes))
    RaiseEngineError(VTDB_INDEXLIMIT, {}, {}, database, table);
}

// Sorts the ordered list into primary, secondary and text definitions. Without a leading primary,
// indexes.primary keeps its default value, which stands for the engine's own record order. The
// text definition is filled in either way; with no text fields given it has a name and compression
// but no key fields.
TTableIndexes MakeIndexes(const std::vector<TIndexSource>& list, const std::string& textIndexFields,
                          const TFieldNumberOf& numberOf) {
  TTableIndexes indexes;
  size_t first = 0;
  if (PrimaryFirst(list)) {
    indexes.primary = MakeIndexDefinition(list.front(), numberOf);
    first = 1;
  }
  for (size_t i = first; i < list.size(); ++i) indexes.secondaries.push_back(MakeIndexDefinition(list[i], numberOf));
  indexes.text =
      MakeIndexDefinition({std::string(kTextIndexName), textIndexFields, 0, kTextIndexCompression}, numberOf);
  return indexes;
}

std::string CutText(const std::string& text, size_t length) {
  return std::string(CutAtCharBoundary(text, length));
}

// Holds the database through in-use flag 3 for one operation.
class TMaintenanceUse {
 public:
  explicit TMaintenanceUse(TVTDBDBDataSet& dataSet) : dataSet_(dataSet) { dataSet_.SetDBFlag(kFlagMaintenance, true); }
  ~TMaintenanceUse() {
    // A destructor is noexcept by default, so an exception leaving it would end the program. A
    // failure to clear the flag is therefore handed to the application's handler.
    try {
      dataSet_.SetDBFlag(kFlagMaintenance, false);
    } catch (...) {
      platform::HandleApplicationException();
    }
  }
  TMaintenanceUse(const TMaintenanceUse&) = delete;
  TMaintenanceUse& operator=(const TMaintenanceUse&) = delete;

 private:
  TVTDBDBDataSet& dataSet_;
};

}  // namespace

// --- definitions ------------------------------------------------------------------

TTableDefinition TVTDBTable::CreateDefinition() {
  // This is a reference to the table's own list, so definitions added below stay in FieldDefs
  // after the call.
  platform::TFieldDefs& fieldDefs = FieldDefs();
  if (fieldDefs.Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      const platform::TField& field = *Fields()[i];
      // Fields of other kinds, such as calculated ones, are not stored and get no place in the
      // table.
      if (field.FieldKind() == platform::TFieldKind::fkData)
        fieldDefs.Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
  }
  std::vector<TIndexSource> list;
  for (int i = 0; i < indexDefs_.Count(); ++i)
    list.push_back({indexDefs_[i].Name(), indexDefs_[i].Fields(), indexDefs_[i].Options(), 0});
  const bool moved = MovePrimaryToFront(list);
  // The limits are checked while only the local copy has been reordered, so a refusal here leaves
  // indexDefs_ in its old order.
  CheckLimits(static_cast<size_t>(fieldDefs.Count()), list, DatabaseName(), tableName_);
  // The table's own list takes over the new order, so that its first entry matches engine slot 0.
  // The entries in list are copies, which is why clearing first loses nothing.
  if (moved) {
    indexDefs_.Clear();
    for (const TIndexSource& s : list) indexDefs_.Add(s.name, s.fields, s.options);
  }

  TTableDefinition definition;
  definition.userMajorVersion = 1;
  definition.blobBlockSize = kCreateBlobBlockSize;
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const platform::TFieldDef& def = fieldDefs[i];
    const TFieldType type = def.DataType();
    // A size the engine's byte cannot hold would reach it as its low 8
    // bits, another size than the one asked for.
    if ((IsCharacterType(type) && (def.Size() < 0 || def.Size() > kMaxCharacterSize)) ||
        (type == TFieldType::ftBCD && (def.Size() < 0 || def.Size() > kMaxByteValue)))
      platform::DatabaseError(kInvalidFieldSize);
    TFieldDefinition field;
    field.FieldName = CutText(def.Name(), kMaxFieldNameLength);
    const TEngineFieldType engine = EngineFieldType(type);
    field.DataType = engine.dataType;
    field.SubType = engine.subType;
    if (IsCharacterType(type)) field.Size = static_cast<uint8_t>(def.Size());
    if (type == TFieldType::ftBCD) field.Decimals = static_cast<uint8_t>(def.Size());
    // Field numbers start at 1. CheckLimits has already bounded the count, so the cast loses
    // nothing.
    field.FieldNumber = static_cast<uint16_t>(i + 1);
    field.Required = def.Required() ? 1 : 0;
    definition.fields.push_back(std::move(field));
  }
  // The engine numbers fields by position.
  const TFieldNumberOf numberOf = [&fieldDefs](const std::string& name) {
    // Find is called for the error it raises on an unknown name; its result is not needed. The
    // position from IndexOf starts at 0, hence the 1 added below.
    fieldDefs.Find(name);
    return static_cast<uint16_t>(fieldDefs.IndexOf(name) + 1);
  };
  definition.indexes = MakeIndexes(list, {}, numberOf);
  return definition;
}

// Builds the definition from the restructure lists. Unlike CreateDefinition, it takes each field's
// number from FieldNo and not from its position, because that number ties the new field to the
// existing one whose values it receives.
TTableDefinition TVTDBTable::AlterDefinition(const std::string& textIndexFields) {
  const TRestructureFieldDefs& fields = restructureFields_;
  std::vector<TIndexSource> list;
  for (int i = 0; i < restructureIndexes_.Count(); ++i) {
    const TRestructureIndexDef& def = restructureIndexes_.Items(i);
    list.push_back({def.Name, def.Fields, def.Options, def.Compression});
  }
  MovePrimaryToFront(list);
  CheckLimits(static_cast<size_t>(fields.Count()), list, DatabaseName(), tableName_);
  // Gives the member list the order just given to the local copy. It comes after CheckLimits so
  // that a refused request leaves the list untouched.
  restructureIndexes_.MovePrimaryFirst();

  TTableDefinition definition;
  for (int i = 0; i < fields.Count(); ++i) {
    const TRestructureFieldDef& def = fields.Items(i);
    TFieldDefinition field;
    field.FieldName = CutText(def.Name, kMaxFieldNameLength);
    const TEngineFieldType engine = EngineFieldType(def.DataType);
    field.DataType = engine.dataType;
    field.SubType = engine.subType;
    // AddFieldDef kept the size within the type's rule.
    if (IsCharacterType(def.DataType)) field.Size = static_cast<uint8_t>(def.Size);
    if (def.DataType == TFieldType::ftBCD) field.Decimals = static_cast<uint8_t>(def.Size);
    // A number cut to 16 bits could name another field and carry its values
    // into this one.
    if (def.FieldNo < 1 || def.FieldNo > UINT16_MAX)
      RaiseEngineError(VTDB_INVALIDFLDTYPE, {}, {}, DatabaseName(), tableName_, def.Name);
    field.FieldNumber = static_cast<uint16_t>(def.FieldNo);
    field.Required = def.Required ? 1 : 0;
    field.CharCase = def.CharCase;
    field.FieldDescription = CutText(def.Description, kMaxValueTextLength);
    field.MinValue = CutText(def.MinValue, kMaxValueTextLength);
    field.MaxValue = CutText(def.MaxValue, kMaxValueTextLength);
    field.DefaultValue = CutText(def.DefaultValue, kMaxValueTextLength);
    definition.fields.push_back(std::move(field));
  }
  // Runs after the loop above has checked every FieldNo, so the cast to 16 bits is exact.
  // FieldByName raises for an unknown name.
  const TFieldNumberOf numberOf = [&fields](const std::string& name) {
    return static_cast<uint16_t>(fields.FieldByName(name).FieldNo);
  };
  definition.indexes = MakeIndexes(list, textIndexFields, numberOf);
  return definition;
}

// --- operations -------------------------------------------------------------------

void TVTDBTable::CreateTable() {
  CheckInactive();
  // The definition is built before the database is taken into use, so a bad size, an exceeded
  // limit or an unknown index field raises with no database held and no file made.
  TTableDefinition definition = CreateDefinition();
  // Declared before the cursor, so it is destroyed after it: the database stays in use until the
  // cursor is gone, also when an exception skips FreeTableCursor.
  TMaintenanceUse use(*this);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(false, true);
  cursor->SetReadOnly(false);
  cursor->CreateTable(std::move(definition), nullptr, TCharSet(), TCharSet(), false);
  FreeTableCursor(cursor);
}

void TVTDBTable::DeleteTable() {
  CheckInactive();
  TMaintenanceUse use(*this);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(false, true);
  cursor->DeleteTable();
  FreeTableCursor(cursor);
}

void TVTDBTable::EmptyTable() {
  // There is no CheckInactive here, since emptying also works on an open table. That route uses
  // the table's own cursor; a closed table gets a temporary one.
  TMaintenanceUse use(*this);
  if (Cursor() != nullptr) {
    CheckBrowseMode();
    Cursor()->EmptyTable();
    // The buffers still hold records that no longer exist, so they are dropped before the event
    // tells listeners to read again.
    ClearBuffers();
    DataEvent(platform::TDataEvent::deDataSetChange, nullptr);
    return;
  }
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(true, true);
  cursor->EmptyTable();
  FreeTableCursor(cursor);
}

// Returns the cursor's verdict: false when damage was found, even if this run mended it, so a
// second run on the mended table returns true.
bool TVTDBTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  TMaintenanceUse use(*this);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(false, true);
  // The callbacks capture this, which is sound because the cursor holding them does not outlive
  // the method. Each one tests its handler again, since a handler may be cleared while the
  // operation runs.
  cursor->SetRepairProgressCallback([this](std::string_view step, int percent) {
    if (OnRepairProgress) OnRepairProgress(*this, std::string(step), static_cast<uint16_t>(percent));
  });
  cursor->SetRepairLogCallback([this](std::string_view text) {
    if (OnRepairLog) OnRepairLog(*this, std::string(text));
  });
  const bool sound = cursor->RepairTable(false, false, static_cast<bool>(OnRepairProgress),
                                         static_cast<bool>(OnRepairLog), forceIndexRebuild);
  FreeTableCursor(cursor);
  return sound;
}

void TVTDBTable::UpgradeTable() {
  CheckInactive();
  TMaintenanceUse use(*this);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(false, true);
  cursor->SetUpgradeProgressCallback([this](std::string_view step, int percent) {
    if (OnUpgradeProgress) OnUpgradeProgress(*this, std::string(step), static_cast<uint16_t>(percent));
  });
  cursor->SetUpgradeLogCallback([this](std::string_view text) {
    if (OnUpgradeLog) OnUpgradeLog(*this, std::string(text));
  });
  cursor->UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  FreeTableCursor(cursor);
}

// Restructures the closed table to match the restructure lists. The lists give fields and indexes;
// the arguments give the settings of the table as a whole. Progress and data loss questions reach
// the table's events through the cursor's callbacks.
void TVTDBTable::AlterTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                            bool encrypted, const std::string& password, const std::string& description,
                            uint16_t blobBlockSize, int32_t lastAutoIncValue, const std::string& textIndexFields,
                            const platform::TStringList* stopWords, const std::string& spaceChars,
                            const std::string& includeChars, bool noBackup) {
  CheckInactive();
  TRestructureRequest request;
  // Done before the database is taken into use, so an error in the lists raises with nothing held
  // and no file touched.
  request.definition = AlterDefinition(textIndexFields);
  TMaintenanceUse use(*this);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(false, true);
  cursor->SetRestructureProgressCallback([this](int percent) {
    if (OnRestructureProgress) OnRestructureProgress(*this, static_cast<uint16_t>(percent));
  });
  cursor->SetDataLostCallback([this](int cause, std::string_view context, bool& continueRestructure, bool& stopAsking) {
    // The two bool references go on to the handler, so its answers return to the cursor. Without a
    // handler they keep the values the cursor gave them.
    if (OnDataLost)
      OnDataLost(*this, static_cast<TDataLossCause>(cause), std::string(context), continueRestructure, stopAsking);
  });
  TTableDefinition& definition = request.definition;
  definition.languageId = languageId;
  definition.sortId = sortId;
  definition.userMajorVersion = userMajorVersion;
  definition.userMinorVersion = userMinorVersion;
  definition.encrypted = encrypted;
  definition.password = CutText(password, kShortStringMax);
  definition.description = CutText(description, kShortStringMax);
  definition.blobBlockSize = blobBlockSize;
  // The request keeps a pointer to this list, so it is declared outside the if and lives until
  // RestructureTable has returned. A null stopWords leaves the request's pointer as it was, while
  // an empty list passes a pointer to an empty one.
  TLanguageStringList words(languageId, sortId);
  if (stopWords != nullptr) {
    for (int i = 0; i < stopWords->Count(); ++i) words.Add((*stopWords)[i]);
    request.stopWords = &words;
  }
  request.spaceChars = CharsToSet(spaceChars);
  request.includeChars = CharsToSet(includeChars);
  request.lastAutoInc = lastAutoIncValue;
  request.noBackup = noBackup;
  request.progressWanted = static_cast<bool>(OnRestructureProgress);
  request.dataLossQuestions = static_cast<bool>(OnDataLost);
  cursor->RestructureTable(request);
  FreeTableCursor(cursor);
}

}  // namespace vt::tables
