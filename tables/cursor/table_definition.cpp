// The cursor operations that define tables and act on whole tables:
// checking definitions, creating, deleting, renaming, emptying and backing
// up a table, field origins, the comparisons of a restructure, renumbering
// fields and the physical sort of a result table.
#include "tables/cursor/table_definition.h"

#include <algorithm>
#include <exception>
#include <string>

#include "tables/base/collation.h"
#include "tables/base/text_helpers.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/expr/field_value_texts.h"
#include "tables/session/data_session.h"
#include "tables/storage/data_header.h"

namespace vt::tables {

namespace {

// Checks a table definition and normalizes it in place, creates the table's files from it, and
// runs the operations that act on a table as a whole. CreateTable shows the main path: validation
// settles sizes, offsets and key sizes, RenumberFields makes numbers match positions, the
// directory creates the files, and the closing of the cursor stores the text-index parameters.
// Fields are validated before indexes, whose key sizes are taken from the normalized fields.
// Checks raise engine errors, while the directory's calls return negative codes that the methods
// here turn into errors.
constexpr uint16_t kFirstFieldOffset = 9;
// Applies to each type that IsSizedType accepts, not to strings alone.
constexpr uint8_t kMaxStringSize = 250;
// The auto-increment field has a fixed place ahead of the other fields and takes nothing from the
// running offset in ValidateFields.
constexpr uint16_t kAutoIncOffset = 5;
// ValidateFields refuses type codes above this one, so a new type with a higher code needs this
// limit raised.
constexpr uint8_t kHighestFieldType = kFieldTypeLargeInt;
constexpr size_t kRecordNumberBytes = 4;
// Servers below this version are sent no text-index part by AddTableDefinitionParams.
constexpr TCurrency kTextIndexServerVersion = 30400;

bool IsSizedType(uint8_t type) {
  return type == kFieldTypeString || type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

bool IsTextIndexable(const TFieldDefinition& field) {
  return field.DataType == kFieldTypeString || (field.DataType == kFieldTypeBlob && field.SubType == kSubTypeMemo);
}

// Gives the first field with the number, or null. The pointer leads into the caller's vector and
// is good only until that vector changes.
const TFieldDefinition* FieldNumbered(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (const TFieldDefinition& field : fields)
    if (field.FieldNumber == number) return &field;
  return nullptr;
}

std::string NumberText(uint16_t number) {
  return std::to_string(number);
}

// Returns a copy, so a caller can assign the result to the very string that the view was taken
// from.
std::string CutText(std::string_view text, size_t maxBytes) {
  return std::string(CutAtCharBoundary(text, maxBytes));
}

// The block goes out at its full fixed size, zero bytes included, hence the string built with an
// explicit length.
std::string EncodedField(const TFieldDefinition& field) {
  TDefinitionBlock block{};
  EncodeFieldDefinition(field, block.data());
  return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

std::string EncodedIndex(const TIndexDefinition& index) {
  std::string bytes(kIndexDefinitionSize, '\0');
  index.Encode(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

}  // namespace

// The result is a view into the caller's text and can be shorter than maxBytes. With the bytes 61
// C3 9F ("aß") and a limit of 2, the byte at 2 is a continuation, so the end steps back to 1,
// where C3 starts a character, and "a" remains.
std::string_view CutAtCharBoundary(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// ---------------------------------------------------------------------------
// Checks

void TDataCursor::RaiseFieldError(TErrorCode code, std::string_view field, std::string_view index) const {
  // Callers rely on this to throw: the validation methods dereference a field pointer right after
  // raising for a null one.
  RaiseEngineError(code, {}, {}, GetDirectoryName(), tableName_, field, index);
}

// Changes the definition as well as checking it: names are trimmed and cut, and sizes, offsets and
// key sizes are filled in. The caller must go on with the changed definition, as CreateTable does.
void TDataCursor::ValidateTableDefinition(TTableDefinition& definition) {
  if (definition.encrypted) {
    const std::string_view password = TrimBlanks(definition.password);
    if (password.empty() || password.size() > kMaxPasswordLength) Raise(VTDB_INVALIDPASSWORD);
  }
  // Language 0 is accepted without asking whether its locale is installed.
  if (definition.languageId != 0 && !IsInstalledLocale(MakeLocaleId(definition.languageId, definition.sortId)))
    Raise(VTDB_CANNOTLOADLDDRV);
  if (definition.fields.size() > kMaxFieldCount) Raise(VTDB_FLDLIMIT);
  // The index file has 30 secondary slots.
  if (definition.indexes.secondaries.size() > static_cast<size_t>(kMaxSecondaryIndexes)) Raise(VTDB_INDEXLIMIT);
  if (definition.blobBlockSize < kMinBlobBlockSize) Raise(VTDB_BLOBLIMIT);
  // Computed fields are refused here, since each field of a definition is to be stored in the
  // record and gets an offset.
  ValidateFields(definition.languageId, definition.sortId, false, definition.fields, true);
  ValidateIndexes(definition.languageId, definition.sortId, definition.allowDefaultPrimary, definition.indexes,
                  definition.fields);
}

// Checks against the locale the cursor holds, whereas ValidateTableDefinition uses the one in the
// definition.
void TDataCursor::ValidateFieldDefinitions(bool allowComputed, std::vector<TFieldDefinition>& fields,
                                           bool assignOffsets) {
  ValidateFields(languageId_, sortId_, allowComputed, fields, assignOffsets);
}

void TDataCursor::ValidateFields(uint16_t languageId, uint16_t sortId, bool allowComputed,
                                 std::vector<TFieldDefinition>& fields, bool assignOffsets) const {
  // Each field takes its physical size plus one byte, which precedes the value and is 0 when there
  // is none. Physical sizes 4 and 8 thus give the offsets 9 and 14, and the next field would start
  // at 23.
  uint16_t offset = kFirstFieldOffset;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& field = fields[i];
    field.FieldName = CutText(TrimBlanks(field.FieldName), kMaxFieldNameLength);
    // The name is at most 30 bytes now; its upper-case form may be longer
    // in UTF-8 ("ß" gives "SS") without making the name any less valid.
    std::string upper = field.FieldName;
    UpperText(languageId, sortId, upper);
    if (upper.empty() || !IsNameStartChar(upper.front())) RaiseFieldError(VTDB_INVALIDFIELDNAME, field.FieldName);
    for (size_t j = 0; j < fields.size(); ++j) {
      if (j == i) continue;
      // Later names are not yet normalized, so they are trimmed for the comparison but not cut.
      // Two names that become equal only by cutting are caught at the later field's turn, when
      // both have been cut.
      const std::string_view other = TrimBlanks(fields[j].FieldName);
      if (CompareTexts(languageId, sortId, field.FieldName, true, 0, other) == 0)
        RaiseFieldError(VTDB_INVALIDFIELDNAME, field.FieldName);
    }
    // Indexes refer to fields by number, and FieldNumbered stops at the first match, so a
    // duplicate would leave the second field out of reach.
    for (size_t j = 0; j < fields.size(); ++j)
      if (j != i && fields[j].FieldNumber == field.FieldNumber) RaiseFieldError(VTDB_INVALIDFLDTYPE, field.FieldName);
    // An unknown type could be neither stored nor converted.
    if (field.DataType == 0 || field.DataType > kHighestFieldType)
      RaiseFieldError(VTDB_INVALIDFLDTYPE, field.FieldName);
    if (IsSizedType(field.DataType)) {
      if (field.Size < 1 || field.Size > kMaxStringSize) RaiseFieldError(VTDB_INVALIDFLDTYPE, field.FieldName);
    } else {
      // Types of fixed length carry no size of their own; a value left by the caller is dropped
      // rather than stored.
      field.Size = 0;
    }
    for (const std::string* text : {&field.DefaultValue, &field.MinValue, &field.MaxValue})
      if (!IsValidValueText(*text, field.DataType)) RaiseFieldError(VTDB_INVALIDVCHKSTRUCT, field.FieldName);
    if (field.Calculated != 0 && !allowComputed) RaiseFieldError(VTDB_INVALIDFLDTYPE, field.FieldName);
    if (field.DataType != kFieldTypeBcd) field.Decimals = 0;
    // Comes after Size and Decimals have their final values and before the offsets, which add up
    // the physical sizes.
    ComputeFieldStoredSize(field);
    CopyFieldScale(field);
    // A computed field has no place in the stored record; SetFieldOrigins gives it an offset
    // behind that record.
    if (!assignOffsets || field.Calculated != 0) continue;
    if (IsAutoIncField(field)) {
      field.Offset = kAutoIncOffset;
    } else {
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + field.PhysicalSize + 1);
    }
  }
}

void TDataCursor::ValidateIndexDefinitions(bool allowDefaultPrimary, TTableIndexes& indexes,
                                           const std::vector<TFieldDefinition>& fields) {
  ValidateIndexes(languageId_, sortId_, allowDefaultPrimary, indexes, fields);
}

void TDataCursor::ValidateIndexes(uint16_t languageId, uint16_t sortId, bool allowDefaultPrimary,
                                  TTableIndexes& indexes, const std::vector<TFieldDefinition>& fields) const {
  // Repeated from ValidateTableDefinition because ValidateIndexDefinitions gets here without
  // passing through it.
  if (indexes.secondaries.size() > static_cast<size_t>(kMaxSecondaryIndexes)) Raise(VTDB_INDEXLIMIT);
  // The primary index is nameless and unique whatever the caller set; kPrimaryIndexName serves for
  // its error messages only.
  indexes.primary.IndexName.clear();
  indexes.primary.Unique = 1;
  ValidateKeyFields(allowDefaultPrimary, indexes.primary, std::string(kPrimaryIndexName), true, fields);
  for (size_t i = 0; i < indexes.secondaries.size(); ++i) {
    TIndexDefinition& index = indexes.secondaries[i];
    index.IndexName = CutText(TrimBlanks(index.IndexName), kMaxFieldNameLength);
    std::string upper = index.IndexName;
    UpperText(languageId, sortId, upper);
    if (upper.empty() || !IsNameStartChar(upper.front())) RaiseFieldError(VTDB_INVALIDINDEXNAME, {}, index.IndexName);
    // Comparing with the earlier indexes is enough: their names are already in final form, and
    // each pair meets once.
    for (size_t j = 0; j < i; ++j) {
      if (CompareTexts(languageId, sortId, indexes.secondaries[j].IndexName, true, 0, index.IndexName) == 0)
        RaiseFieldError(VTDB_INDEXEXISTS, {}, index.IndexName);
    }
    ValidateKeyFields(false, index, index.IndexName, false, fields);
  }
  ValidateTextIndex(indexes.text, fields);
}

// Checks the key's fields and derives its count and size. Each field adds its key size plus one
// byte, so fields of 10 and 4 give 11 + 5 = 16, and a non-unique secondary index comes to 20 with
// the record's four bytes.
void TDataCursor::ValidateKeyFields(bool allowDefaultPrimary, TIndexDefinition& index, const std::string& indexName,
                                    bool primary, const std::vector<TFieldDefinition>& fields) const {
  int count = 0;
  size_t keySize = 0;
  bool ended = false;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    const uint16_t number = index.KeyFields[static_cast<size_t>(i)];
    if (number == 0) {
      ended = true;
      continue;
    }
    // Key fields must stand without a gap: the numbers 3, 0, 5 are refused at the 5.
    if (ended) RaiseFieldError(VTDB_INVALIDIDXDESC, NumberText(number), indexName);
    const TFieldDefinition* field = FieldNumbered(fields, number);
    if (field == nullptr) {
      // A primary index that may fall back to the default loses its tail instead of being refused:
      // if field 7 does not exist, the key 2, 7, 4 becomes 2 alone. A missing first field leaves
      // an empty key.
      if (primary && allowDefaultPrimary) {
        // The key fields end here; what follows is not part of the index.
        for (int j = i; j < kMaxKeyFields; ++j) index.KeyFields[static_cast<size_t>(j)] = 0;
        break;
      }
      RaiseFieldError(VTDB_INVALIDIDXDESC, NumberText(number), indexName);
    }
    if (field->DataType == kFieldTypeBlob) RaiseFieldError(VTDB_SEARCHCOLREQD, field->FieldName, indexName);
    ++count;
    keySize += size_t{GetFieldKeySize(*field)} + 1;
  }
  // The limit is held against the fields' part of the key; the four bytes added below do not count
  // towards it.
  if (keySize > static_cast<size_t>(kMaxKeyBytes)) RaiseFieldError(VTDB_INVALIDKEY, {}, indexName);
  // An empty key passes only for a primary index that may be the default one, and its KeySize is
  // then 0.
  if (count == 0 && !(primary && allowDefaultPrimary)) RaiseFieldError(VTDB_INVALIDKEY, {}, indexName);
  // Keys of a non-unique secondary index end in the record's auto-increment
  // value, which tells equal keys apart; a unique index's keys need none, as
  // the keys built for it and the index file's header check agree.
  if (!primary && index.Unique == 0) keySize += kRecordNumberBytes;
  index.KeyFieldCount = static_cast<uint8_t>(count);
  index.KeySize = static_cast<uint16_t>(count == 0 ? 0 : keySize);
  // A definition may have been read from an existing table, and that table's page numbers mean
  // nothing in a new index file.
  index.RootPage = index.FreePage = index.DataRootPage = 0;
}

// More lenient than ValidateKeyFields: numbers behind a gap are cleared instead of refused, and a
// text index without fields is valid. The key size is the same whichever fields are indexed.
void TDataCursor::ValidateTextIndex(TIndexDefinition& index, const std::vector<TFieldDefinition>& fields) const {
  const std::string name(kTextIndexName);
  int count = 0;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    const uint16_t number = index.KeyFields[static_cast<size_t>(i)];
    if (number == 0) break;
    const TFieldDefinition* field = FieldNumbered(fields, number);
    if (field == nullptr) RaiseFieldError(VTDB_INVALIDIDXDESC, NumberText(number), name);
    if (!IsTextIndexable(*field)) RaiseFieldError(VTDB_SEARCHCOLREQD, field->FieldName, name);
    ++count;
  }
  // Numbers after the first 0 are no key fields of the text index.
  for (int i = count; i < kMaxKeyFields; ++i) index.KeyFields[static_cast<size_t>(i)] = 0;
  index.KeyFieldCount = static_cast<uint8_t>(count);
  index.KeySize = kTextIndexKeySize;
  index.RootPage = index.FreePage = index.DataRootPage = 0;
}

// ---------------------------------------------------------------------------
// Creation

void TDataCursor::CreateTable(TTableDefinition definition, const TLanguageStringList* stopWords, const TCharSet& space,
                              const TCharSet& include, bool replaceExisting) {
  // The cursor must be closed because creation gives it a table of its own, which it opens and
  // closes again before returning.
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  ValidateTableDefinition(definition);
  // A stored field's number is its position (the open checks it); the
  // indexes follow their fields to the new numbers.
  RenumberFields(definition.fields, definition.indexes);
  if (directory_.TableExists(tableName_, inMemory_)) {
    if (!replaceExisting) Raise(VTDB_TABLEEXISTS);
    // Files of the old table that the new one lacks (a BLOB file) must not
    // stay behind.
    if (!Remote()) {
      // For a remote table nothing is deleted here; replaceExisting travels with the request and
      // leaves the replacing to the server.
      const int code = directory_.DeleteTable(tableName_, inMemory_);
      if (code < 0) Raise(static_cast<TErrorCode>(-code));
    }
  }
  TDataFileLayout layout;
  layout.languageId = definition.languageId;
  layout.sortId = definition.sortId;
  layout.fields = definition.fields;
  layout.blobBlockSize = definition.blobBlockSize;
  layout.description = definition.description;
  layout.encrypted = definition.encrypted;
  // Trimmed in the same way as for the length check, so the password that was measured is the one
  // that is used.
  layout.password = std::string(TrimBlanks(definition.password));
  layout.userMajorVersion = definition.userMajorVersion;
  layout.userMinorVersion = definition.userMinorVersion;
  const int code = directory_.CreateTable(tableName_, inMemory_, temporary_, layout, definition.indexes, table_);
  if (code < 0) {
    // A failed creation must not leave the cursor holding a table.
    table_ = nullptr;
    Raise(static_cast<TErrorCode>(-code));
  }
  // Set ahead of the steps that can fail, so that both the handler's Close and the regular one
  // find an open cursor.
  isOpen_ = true;
  try {
    if (Remote()) {
      CreateTableRemote(definition, stopWords, space, include, replaceExisting);
    } else {
      // The locale must be in place before the word list is built, as the list takes it in its
      // constructor.
      languageId_ = definition.languageId;
      sortId_ = definition.sortId;
      TLanguageStringList words(languageId_, sortId_);
      TCharSet defaultSpace;
      TCharSet defaultInclude;
      GetDefaultTextIndexParams(words, defaultSpace, defaultInclude);
      // Null stop words and character sets without a member stand for the defaults; each of the
      // three is chosen independently.
      SetTextIndexParams(stopWords != nullptr ? stopWords : &words, space.any() ? space : defaultSpace,
                         include.any() ? include : defaultInclude);
    }
  } catch (...) {
    try {
      Close(false);
    } catch (...) {
      // The first failure is the one to report.
    }
    // The inner handler has ended by now, so this passes on the error that stopped the creation
    // and not one from Close.
    throw;
  }
  // Closing writes the text-index parameters into the new index file.
  Close(false);
}

// The order of the values is the request's format: name and storage flags, then the shared
// definition part, then the two creation flags. A change here needs the same change in what reads
// the request.
void TDataCursor::CreateTableRemote(const TTableDefinition& definition, const TLanguageStringList* stopWords,
                                    const TCharSet& space, const TCharSet& include, bool replaceExisting) {
  TDataSession& session = Session();
  BeginCursorRequest(REQUEST_CREATETABLE);
  session.AddRequestParam(tableName_);
  session.AddRequestValue<uint8_t>(inMemory_);
  session.AddRequestValue<uint8_t>(temporary_);
  AddTableDefinitionParams(session, definition, stopWords, space, include);
  session.AddRequestValue<uint8_t>(definition.allowDefaultPrimary);
  session.AddRequestValue<uint8_t>(replaceExisting);
  FinishRequest();
}

// Writes the definition in a fixed order, with each count ahead of its list so that the reader
// knows where the list ends.
void AddTableDefinitionParams(TDataSession& session, const TTableDefinition& definition,
                              const TLanguageStringList* stopWords, const TCharSet& space, const TCharSet& include) {
  session.AddRequestValue<uint16_t>(definition.languageId);
  session.AddRequestValue<uint16_t>(definition.sortId);
  session.AddRequestValue<uint16_t>(definition.userMajorVersion);
  session.AddRequestValue<uint16_t>(definition.userMinorVersion);
  session.AddRequestValue<uint8_t>(definition.encrypted);
  session.AddRequestParam(definition.password);
  session.AddRequestParam(definition.description);
  session.AddRequestValue<uint16_t>(definition.blobBlockSize);
  session.AddRequestValue<uint16_t>(static_cast<uint16_t>(definition.fields.size()));
  for (const TFieldDefinition& field : definition.fields) session.AddRequestParam(EncodedField(field));
  // Counts the secondary indexes only; the primary follows unconditionally and comes before them.
  session.AddRequestValue<uint8_t>(static_cast<uint8_t>(definition.indexes.secondaries.size()));
  session.AddRequestParam(EncodedIndex(definition.indexes.primary));
  for (const TIndexDefinition& index : definition.indexes.secondaries) session.AddRequestParam(EncodedIndex(index));
  if (session.ServerVersion() >= kTextIndexServerVersion) {
    session.AddRequestParam(EncodedIndex(definition.indexes.text));
    // A count of -1 says that no list was given, which 0 could not tell from a list without words.
    session.AddRequestValue<int32_t>(stopWords != nullptr ? stopWords->Count() : -1);
    if (stopWords != nullptr)
      for (int i = 0; i < stopWords->Count(); ++i) session.AddRequestParam((*stopWords)[i].text);
    session.AddRequestParam(SetToChars(space));
    session.AddRequestParam(SetToChars(include));
  }
}

// ---------------------------------------------------------------------------
// Whole tables

// The table's data file must exist and carry this engine's version. The
// rest of the header is not checked: a table whose locale this platform
// lacks can still be deleted or renamed.
void TDataCursor::CheckTableFiles() {
  // A remote table has no files on this side to look at.
  if (Remote()) return;
  TDataFile file(nullptr, directory_.FileList());
  file.repairOpen = true;
  file.inMemory = inMemory_;
  // An in-memory table is known by its name and extension alone, without a directory.
  file.fileName = (inMemory_ ? std::string() : directory_.Path()) + tableName_ + std::string(kDataFileExtension);
  try {
    file.OpenFile();
  } catch (const EVTDBEngineError& error) {
    // Engine errors are raised anew through the cursor; exceptions of other types pass unchanged.
    Raise(error.ErrorCode());
  }
  file.CloseFile();
}

void TDataCursor::DeleteTable() {
  CheckClosed();
  // A table that another cursor of the session uses is refused below without
  // reading its files.
  CheckTableFiles();
  const int code = directory_.DeleteTable(tableName_, inMemory_);
  if (code < 0) Raise(static_cast<TErrorCode>(-code));
  // The request goes out only after the directory's call has succeeded, since a negative code
  // raises above. RenameTable keeps the same order.
  if (Remote()) {
    BeginCursorRequest(REQUEST_DELETETABLE);
    Session().AddRequestParam(tableName_);
    Session().AddRequestValue<uint8_t>(inMemory_);
    FinishRequest();
  }
}

void TDataCursor::RenameTable(const std::string& newName) {
  CheckClosed();
  CheckTableFiles();
  const int code = directory_.RenameTable(tableName_, newName, inMemory_, false);
  if (code < 0) Raise(static_cast<TErrorCode>(-code));
  if (Remote()) {
    BeginCursorRequest(REQUEST_RENAMETABLE);
    Session().AddRequestParam(tableName_);
    Session().AddRequestValue<uint8_t>(inMemory_);
    Session().AddRequestParam(newName);
    FinishRequest();
  }
}

// The last argument asks the directory for a backup, which is why the table's own name serves as
// the new one. No request is sent to a server.
void TDataCursor::RenameToBackup() {
  CheckClosed();
  const int code = directory_.RenameTable(tableName_, tableName_, inMemory_, true);
  if (code < 0) Raise(static_cast<TErrorCode>(-code));
}

void TDataCursor::EmptyTable() {
  CheckExclusive();
  CheckWritable();
  if (Remote()) {
    BeginCursorRequest(REQUEST_EMPTYTABLE);
    FinishRequest();
    ReadReplyState();
    return;
  }
  // The parameters live in index pages that emptying drops; they are
  // written back at close.
  LoadTextIndexParams();
  table_->EmptyFiles();
  // Marks the loaded parameters as changed, so that the close has something to write into the
  // emptied index file.
  textIndexParamsModified_ = true;
  SaveChangeCounters();
  // The record sets and the range bounds still describe the old records.
  ClearPosition();
  RecountAll();
  SetToBegin();
}

void TDataCursor::BackupIndexFile() {
  CheckExclusive();
  CheckWritable();
  table_->BackupIndexFile();
}

// Asks for exclusive use but, unlike the backup, not for a writable table.
void TDataCursor::RestoreIndexFile(bool skipCopy, bool deleteBackup) {
  CheckExclusive();
  table_->RestoreIndexFile(skipCopy, deleteBackup);
}

// ---------------------------------------------------------------------------
// Field lists and comparisons

void TDataCursor::SetFieldOrigins() {
  uint16_t bufferSize = table_ != nullptr ? table_->DataFile().GetRecordSize() : recordBufferSize_;
  bool computed = false;
  const std::string database = Session().ServerSide() ? directory_.DatabaseName() : directory_.Path();
  for (TCursorField& field : fields_) {
    TFieldDefinition& d = field.definition;
    if (d.Calculated != 0) {
      computed = true;
      d.Offset = bufferSize;
      bufferSize = static_cast<uint16_t>(bufferSize + d.PhysicalSize + 1);
    }
    field.origin = CutText(tableName_ + "." + d.FieldName, kOriginTextMax);
    field.sourceFieldNumber = d.FieldNumber;
    field.originDatabase = CutText(database, kOriginTextMax);
  }
  hasComputedFields_ = computed;
  recordBufferSize_ = bufferSize;
}

// Tells whether stored values or their rules differ. Name and offset are not compared, so a field
// that was only renamed or moved counts as unchanged.
bool TDataCursor::FieldDefinitionChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField) {
  auto sameText = [](const std::string& a, const std::string& b) { return CompareTexts(0, 0, a, true, 0, b) == 0; };
  return oldField.FieldNumber != newField.FieldNumber || oldField.DataType != newField.DataType ||
         oldField.SubType != newField.SubType || oldField.PhysicalSize != newField.PhysicalSize ||
         oldField.PhysicalDecimals != newField.PhysicalDecimals || oldField.Required != newField.Required ||
         oldField.CharCase != newField.CharCase || !sameText(oldField.DefaultValue, newField.DefaultValue) ||
         !sameText(oldField.MinValue, newField.MinValue) || !sameText(oldField.MaxValue, newField.MaxValue);
}

// Expects newIndex to be validated, as KeySize and KeyFieldCount are compared and validation
// computes them. The index name is not compared.
bool TDataCursor::IndexDefinitionChanged(const TIndexDefinition& oldIndex, const TIndexDefinition& newIndex,
                                         const std::vector<TFieldDefinition>& fields) {
  if (oldIndex.KeySize != newIndex.KeySize || oldIndex.KeyFieldCount != newIndex.KeyFieldCount ||
      oldIndex.Descending != newIndex.Descending || oldIndex.CaseInsensitive != newIndex.CaseInsensitive ||
      oldIndex.Unique != newIndex.Unique || oldIndex.Compression != newIndex.Compression)
    return true;
  const int count = std::min<int>(newIndex.KeyFieldCount, kMaxKeyFields);
  for (int i = 0; i < count; ++i) {
    const uint16_t number = newIndex.KeyFields[static_cast<size_t>(i)];
    const TFieldDefinition* field = FieldNumbered(fields, number);
    if (field == nullptr) RaiseFieldError(VTDB_OUTOFRANGE, NumberText(number));
    if (oldIndex.KeyFields[static_cast<size_t>(i)] != number) return true;
    TDefinitionBlock stored{};
    // Without an open table, or without the field in it, there is nothing to compare with, so the
    // index counts as changed.
    if (table_ == nullptr || !table_->DataFile().FindFieldByNumber(number, stored)) return true;
    // The same field number is not enough: keys built from a field of another type or size no
    // longer fit its values.
    if (FieldDefinitionChanged(DecodeFieldDefinition(stored.data()), *field)) return true;
  }
  return false;
}

// Gives each field its position as number and takes the indexes along. Fields numbered 5, 2, 9
// become 1, 2, 3, and a key over 9, 5 becomes 3, 1.
void TDataCursor::RenumberFields(std::vector<TFieldDefinition>& fields, TTableIndexes& indexes) {
  auto renumber = [&](TIndexDefinition& index, const std::string& name) {
    for (uint16_t& number : index.KeyFields) {
      if (number == 0) break;
      auto it = std::find_if(fields.begin(), fields.end(),
                             [&](const TFieldDefinition& field) { return field.FieldNumber == number; });
      // An index over a field that is gone would key on whatever field
      // takes its number.
      if (it == fields.end()) RaiseFieldError(VTDB_INVALIDIDXDESC, NumberText(number), name);
      number = static_cast<uint16_t>(it - fields.begin() + 1);
    }
  };
  renumber(indexes.primary, std::string(kPrimaryIndexName));
  for (TIndexDefinition& index : indexes.secondaries) renumber(index, index.IndexName);
  renumber(indexes.text, std::string(kTextIndexName));
  // Must come last, because the lookups above still find the fields by their old numbers.
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
}

void TDataCursor::SortTable(const TSortRequest& request) {
  CheckExclusive();
  TIndexFile& index = table_->IndexFile();
  // A table with a secondary index or a primary key is left unsorted, without an error.
  if (index.GetSecondaryIndexCount() > 0 || index.GetIndexDefinition(0).KeyFieldCount > 0) return;
  TSortRequest sort = request;
  // The index file is set in a copy, so the caller's request keeps its own value.
  sort.indexFile = &index;
  table_->DataFile().SortRecords(sort);
  // The sort rewrote the records in place and may have dropped some
  // (DISTINCT, grouping, a row limit): the visible set, the filter bitmaps
  // and the position were built over the old records. They are rebuilt
  // from what remains, and the cursor starts again before the first row.
  NoteTableChanged();
  filterBitmapsStale_ = true;
  SetToBegin();
}

}  // namespace vt::tables
