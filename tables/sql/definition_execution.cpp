// Running the definition statements (CREATE and ALTER TABLE, CREATE INDEX,
// DROP TABLE and DROP INDEX) and the transaction statements. A definition
// builds the engine's field and index definitions from the parse records
// and hands them to the table cursor, which creates, changes or deletes the
// table files; the cursor's own failures pass through unchanged.
#include <algorithm>
#include <memory>

#include "tables/base/collation.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

// Names the primary index in DROP INDEX. It is compared without regard to case, so T.PRIMARY and
// T.primary both reach the primary key.
constexpr std::string_view kPrimaryWord = "PRIMARY";
// The number under which the cursor gives out the text index; 0 is the primary index and the
// secondaries count up from 1.
constexpr uint8_t kTextIndexSlot = 32;
// The same number the parser stores for COMPRESS FULL, so a text index ends up as if that clause
// had been written for it.
constexpr uint8_t kCompressFull = 3;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return CompareTexts(0, 0, a, true, 0, b) == 0;
}

// A closed cursor on the statement's target table: in the in-memory
// database for MEMORY, in the named folder for a name with a path, else in
// the statement's database. Set exclusive, in memory as written, not
// temporary and not an SQL result.
class TTargetTable {
 public:
  // Opens the directory but leaves the table closed, because the table may not exist yet (CREATE
  // TABLE) or may be about to go (DROP TABLE). Statements that need its present definition call
  // Open afterwards.
  TTargetTable(vt::tables::TDataQuery* query, TDataDirectory& statementDirectory, const std::string& name,
               bool inMemory)
      : naming_(query, statementDirectory), session_(statementDirectory.Session()) {
    naming_.InMemory = inMemory;
    naming_.SetTableName(name);
    std::string path;
    if (inMemory) {
      // The path is empty until the hook has been called with it, so the hook has to come before
      // the directory is opened.
      session_.CallMemoryDirHook(path);
      directory_ = &session_.OpenDataDirectory(kMemoryDirectoryName, path);
    } else if (session_.ServerSide()) {
      session_.CallDatabaseDirHook(naming_.DirectoryName, path);
      directory_ = &session_.OpenDataDirectory(naming_.DirectoryName, path);
    } else {
      // Without a server the directory name is itself the path and the database name stays empty;
      // on a server the name is the database and the path comes through the hook.
      directory_ = &session_.OpenDataDirectory("", naming_.DirectoryName);
    }
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    // Exists builds the file name in the same way. If the two differed, IF EXISTS would test
    // another table than the one the cursor works on.
    cursor_->SetTableName(naming_.TableName + std::string(kTableExtension));
    cursor_->SetExclusive(true);
    cursor_->SetInMemory(inMemory);
    cursor_->SetTemporary(false);
    cursor_->SetSqlResult(false);
  }
  // The cursor works on the directory, so it has to go before the directory is closed. The catch
  // is needed because an exception leaving a destructor ends the program, and this one may run
  // while another exception is already on its way.
  ~TTargetTable() {
    try {
      cursor_.reset();
    } catch (...) {
      // Closing after a failure: the first failure is the one reported.
    }
    session_.CloseDataDirectory(*directory_);
  }
  // A copy would close the same directory a second time.
  TTargetTable(const TTargetTable&) = delete;
  TTargetTable& operator=(const TTargetTable&) = delete;

  TDataCursor& Cursor() { return *cursor_; }
  // Asks the directory, so the table need not be open and a missing one is an answer, not an
  // error.
  bool Exists() { return directory_->TableExists(naming_.TableName + std::string(kTableExtension), naming_.InMemory); }
  // Opens the table with the statement's password callback; the cursor
  // closes again when it goes.
  void Open(TQueryStatement& statement) {
    // The callback holds a reference to the statement, so it is taken away again on both ways out
    // of Open, success and failure. Otherwise the cursor would go on pointing at the statement
    // after it is needed.
    cursor_->SetPasswordCallback([&statement] { return statement.CallPasswordCallback(); });
    try {
      cursor_->Open();
    } catch (...) {
      cursor_->SetPasswordCallback({});
      throw;
    }
    cursor_->SetPasswordCallback({});
  }
  // Closing here lets a failure reach the caller, while the destructor swallows it. That is why
  // the statements that change an open table call this as their last step. On a closed cursor it
  // does nothing.
  void Close() {
    if (cursor_->IsOpen()) cursor_->Close();
  }

 private:
  TSourceTable naming_;
  TDataSession& session_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

// Turns one parsed column into the engine's form. The caller chooses the number: the written
// position for CREATE TABLE, a number above all present ones for ALTER TABLE.
TFieldDefinition MakeFieldDefinition(const TCreateField& column, uint16_t number) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.FieldName = column.Name;
  field.FieldDescription = column.Description;
  field.DataType = column.DataType;
  field.SubType = column.SubType;
  field.Size = column.Size;
  field.Decimals = column.Scale;
  field.Required = column.Required ? 1 : 0;
  field.CharCase = column.CharCase;
  field.MinValue = column.MinValue;
  field.MaxValue = column.MaxValue;
  field.DefaultValue = column.DefaultValue;
  field.Calculated = 0;
  return field;
}

// The field number of `name` among `fields` (any case), 0 when none.
uint16_t FindFieldNumber(const std::vector<TFieldDefinition>& fields, const std::string& name) {
  // The first match wins. Zero can stand for "none" because the numbers given out in these
  // statements start at 1.
  for (const TFieldDefinition& field : fields) {
    if (SameIgnoringCase(field.FieldName, name)) return field.FieldNumber;
  }
  return 0;
}

}  // namespace

// Index definitions refer to columns by field number, so each written name is looked up in
// `fields`. That list must already have the shape the table is going to have: ALTER TABLE calls
// this after its column changes, so a key can name a column added or renamed in the same
// statement. `textIndex` only changes the wording of the error.
TIndexDefinition TPreparedQuery::MakeIndexDefinition(const TCreateIndex& index, const std::string& name,
                                                     const std::vector<TFieldDefinition>& fields,
                                                     bool textIndex) const {
  TIndexDefinition definition;
  definition.IndexName = name;
  definition.Descending = index.Descending ? 1 : 0;
  definition.CaseInsensitive = index.NoCase ? 1 : 0;
  definition.Unique = index.Unique ? 1 : 0;
  definition.Compression = index.Compression;
  // Guards the writes into the fixed array below as well as the narrowing of the count to one
  // byte.
  if (index.ColumnNames.size() > definition.KeyFields.size()) {
    RaiseEngineError(VTDB_INVALIDIDXDESC, {}, {}, {}, TableName, {}, name);
  }
  definition.KeyFieldCount = static_cast<uint8_t>(index.ColumnNames.size());
  for (size_t i = 0; i < index.ColumnNames.size(); ++i) {
    const std::string& column = index.ColumnNames[i];
    const uint16_t number = FindFieldNumber(fields, column);
    // Zero means the name is unknown; the statement fails here instead of storing a key field that
    // does not exist.
    if (number == 0) {
      Fail(textIndex ? "Invalid field name '" + column + "' specified for text index"
                     : "Invalid field name '" + column + "' specified for index '" + name + "'");
    }
    definition.KeyFields[i] = number;
    // The grammar has one direction for the whole index, so every key field gets the same one.
    definition.KeyFieldDescending[i] = definition.Descending;
  }
  return definition;
}

// Reuses the ordinary index builder for the column lookup, then sets the options a text index has
// whatever the record says. The key field directions are cleared too, since the builder copied
// Descending into each of them. TextIndex must not be null.
TIndexDefinition TPreparedQuery::MakeTextIndexDefinition(const std::vector<TFieldDefinition>& fields) const {
  TIndexDefinition text = MakeIndexDefinition(*TextIndex, std::string(kTextIndexName), fields, true);
  text.Unique = 0;
  text.Descending = 0;
  text.CaseInsensitive = 0;
  text.Compression = kCompressFull;
  text.KeyFieldDescending.fill(0);
  return text;
}

// The default branch takes the three transaction kinds, which ExecuteTransaction tells apart
// itself. The result is 0 whichever kind ran.
int32_t TPreparedQuery::ExecuteDefinition() {
  switch (Kind) {
    case kKindCreateTable:
      ExecuteCreateTable();
      break;
    case kKindCreateIndex:
      ExecuteCreateIndex();
      break;
    case kKindAlterTable:
      ExecuteAlterTable();
      break;
    case kKindDropTable:
      ExecuteDropTable();
      break;
    case kKindDropIndex:
      ExecuteDropIndex();
      break;
    default:
      ExecuteTransaction();
      break;
  }
  // Reached only when nothing was thrown. A statement that IF EXISTS or IF NOT EXISTS turned into
  // a no-op counts as executed too.
  Executed = true;
  return 0;
}

// The field and index definitions are built before the target is opened. An unknown key column is
// therefore reported even when IF NOT EXISTS would have found the table and done nothing.
void TPreparedQuery::ExecuteCreateTable() {
  TTableDefinition definition;
  for (size_t i = 0; i < CreateFields.size(); ++i) {
    // Numbers follow the written order from 1, so the first column (i = 0) gets number 1.
    definition.fields.push_back(MakeFieldDefinition(*CreateFields[i], static_cast<uint16_t>(i + 1)));
  }
  // The parser reads at most one key clause in CREATE TABLE, so the first record is the whole
  // list. Without one the primary index stays as the empty definition.
  if (!CreateIndexes.empty()) {
    const TCreateIndex& key = *CreateIndexes.front();
    definition.indexes.primary = MakeIndexDefinition(key, key.Name, definition.fields, false);
  }
  if (TextIndex) definition.indexes.text = MakeTextIndexDefinition(definition.fields);
  TTargetTable target(this, Statement.Directory, TableName, InMemory);
  // The existing table is left as it is, even when its columns differ from the ones written.
  if (IfNotExists && target.Exists()) return;
  definition.languageId = LanguageId;
  definition.sortId = SortId;
  definition.blobBlockSize = BlobBlockSize;
  definition.description = Description;
  definition.password = Password;
  definition.encrypted = Encrypted;
  definition.userMajorVersion = UserMajorVersion;
  definition.userMinorVersion = UserMinorVersion;
  TLanguageStringList words(LanguageId, SortId);
  for (const std::string& word : StopWords) words.Add(word);
  // A null word list says that STOP WORDS was not written, which differs from a list written
  // empty. The list is a local, so it has to outlive this call.
  target.Cursor().CreateTable(definition, StopWordsGiven ? &words : nullptr, SpaceChars, IncludeChars, false);
}

// The table must be opened first: the column names are resolved against the fields it has now.
void TPreparedQuery::ExecuteCreateIndex() {
  TTargetTable target(this, Statement.Directory, TableName, InMemory);
  target.Open(Statement);
  TDataCursor& cursor = target.Cursor();
  std::vector<TFieldDefinition> fields;
  for (uint16_t position = 1; position <= cursor.GetFieldCount(); ++position) {
    fields.push_back(cursor.GetTableFieldDefinition(position).definition);
  }
  const TCreateIndex& index = *CreateIndexes.front();
  // Built before the IF NOT EXISTS test, so a wrong column name fails even when an index of that
  // name is already there.
  const TIndexDefinition definition = MakeIndexDefinition(index, index.Name, fields, false);
  if (IfNotExists) {
    // Looks at the secondary indexes alone, as the primary and text indexes have slots of their
    // own. On a match the early return leaves closing to the target's destructor.
    for (int slot = 1; slot <= cursor.GetSecondaryIndexCount(); ++slot) {
      if (SameIgnoringCase(cursor.GetIndexDefinition(static_cast<uint8_t>(slot)).IndexName, index.Name)) return;
    }
  }
  cursor.AddSecondaryIndex(definition);
  target.Close();
}

// Reads the table's whole present definition into the request, closes the table, and then edits
// the request: all column changes first, then the key clauses, then the text index. Nothing on
// disk is touched before RestructureTable at the end, so an unknown column or a refused key leaves
// the table as it was.
void TPreparedQuery::ExecuteAlterTable() {
  TTargetTable target(this, Statement.Directory, TableName, InMemory);
  TDataCursor& cursor = target.Cursor();
  target.Open(Statement);
  TRestructureRequest request;
  TTableDefinition& definition = request.definition;
  // Options not written stay as the table has them.
  definition.encrypted = EncryptionGiven ? Encrypted : cursor.IsEncrypted();
  // Goes with the encryption flag: both come from the statement or both from the table, so a kept
  // encryption keeps its password.
  definition.password = EncryptionGiven ? Password : cursor.GetTablePassword();
  definition.languageId = LanguageGiven ? LanguageId : cursor.GetLanguageId();
  // A written sort order wins. A new language without one takes the statement's SortId and not the
  // table's, which went with the old language. With neither written, the table's stays.
  definition.sortId = SortGiven ? SortId : (LanguageGiven ? SortId : cursor.GetSortId());
  definition.blobBlockSize = BlobBlockSizeGiven ? BlobBlockSize : cursor.GetBlobBlockSize();
  definition.description = DescriptionGiven ? Description : cursor.GetDescription();
  definition.userMajorVersion = UserMajorGiven ? UserMajorVersion : cursor.GetUserMajorVersion();
  definition.userMinorVersion = UserMinorGiven ? UserMinorVersion : cursor.GetUserMinorVersion();
  std::vector<TFieldDefinition>& fields = definition.fields;
  // The largest number in use, which is not the same as the count: with fields 1, 2 and 4 the next
  // new column gets 5. It does not go down when a column is dropped further on.
  uint16_t highest = 0;
  for (uint16_t position = 1; position <= cursor.GetFieldCount(); ++position) {
    fields.push_back(cursor.GetTableFieldDefinition(position).definition);
    highest = std::max(highest, fields.back().FieldNumber);
  }
  TTableIndexes& indexes = definition.indexes;
  indexes.primary = cursor.GetIndexDefinition(0);
  for (int slot = 1; slot <= cursor.GetSecondaryIndexCount(); ++slot) {
    // The secondaries are passed on as read. Their key fields are numbers, so renaming or moving a
    // column needs no change here.
    indexes.secondaries.push_back(cursor.GetIndexDefinition(static_cast<uint8_t>(slot)));
  }
  indexes.text = cursor.GetIndexDefinition(kTextIndexSlot);
  // Whether the table has a key that was defined for it. It has to be read while the cursor is
  // open, and the key clauses below keep it up to date.
  bool ownPrimary = !cursor.IsPrimaryIndexDefault();
  target.Close();

  // The iterator is good only until the next insert into or erase from `fields`.
  auto findColumn = [&](const std::string& name) {
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const TFieldDefinition& field) { return SameIgnoringCase(field.FieldName, name); });
    if (it == fields.end()) Fail("Column " + name + " not found");
    return it;
  };
  // A position from AT: 1-based; beyond the list it is the last place.
  auto placeAt = [&](int16_t position, TFieldDefinition field) {
    // AT 1 gives index 0, the front. AT 99 with three fields gives min(98, 3) = 3, the end, and so
    // does a column without AT, whose position is 0 or less.
    const size_t index = position <= 0 ? fields.size() : std::min<size_t>(position - 1, fields.size());
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(index), std::move(field));
  };
  // Changes are applied in the written order and each works on the result of the one before, so a
  // column renamed earlier in the statement is found by its new name alone.
  for (const std::unique_ptr<TCreateField>& column : CreateFields) {
    if (column->IsAdd) {
      // Numbers are never reused: the rows' values follow their numbers.
      placeAt(column->Position, MakeFieldDefinition(*column, ++highest));
    } else if (column->IsRedefine) {
      auto it = findColumn(column->Name);
      const auto place = it - fields.begin();
      // Copied before the erase, which makes the iterator invalid. The copy keeps its field
      // number, and with it the values in the rows.
      TFieldDefinition field = *it;
      fields.erase(it);
      // Zero means no type was written, as in REDEFINE B BB; the type, size and scale then stay.
      if (column->DataType != 0) {
        field.DataType = column->DataType;
        field.SubType = column->SubType;
        field.Size = column->Size;
        field.Decimals = column->Scale;
      }
      if (column->DescriptionGiven) field.FieldDescription = column->Description;
      if (column->RequiredGiven) field.Required = column->Required ? 1 : 0;
      if (column->CharCaseGiven) field.CharCase = column->CharCase;
      if (column->DefaultGiven) field.DefaultValue = column->DefaultValue;
      if (column->MinGiven) field.MinValue = column->MinValue;
      if (column->MaxGiven) field.MaxValue = column->MaxValue;
      if (!column->NewName.empty()) field.FieldName = column->NewName;
      field.Calculated = 0;
      const int16_t position = column->Position;
      // The column is already out of the list, so AT counts its final place: with A, B, C, moving
      // A to 3 gives min(2, 2) = 2, after C. Without AT it goes back where it was.
      if (position > 0) {
        placeAt(position, std::move(field));
      } else {
        fields.insert(fields.begin() + place, std::move(field));
      }
    } else if (column->IsDrop) {
      fields.erase(findColumn(column->Name));
    }
  }
  // Dropping clears ownPrimary, which is what lets DROP PRIMARY KEY, ADD PRIMARY KEY (BB) pass in
  // one statement.
  for (const std::unique_ptr<TCreateIndex>& key : CreateIndexes) {
    if (key->IsDrop) {
      indexes.primary = TIndexDefinition{};
      ownPrimary = false;
      continue;
    }
    // Only ADD is refused. REDEFINE sets the key whether or not the table had one of its own.
    if (key->IsAdd && ownPrimary) Fail("Cannot REDEFINE the primary key using the ADD keyword");
    indexes.primary = MakeIndexDefinition(*key, key->Name, fields, false);
    // Makes a second ADD PRIMARY KEY in the same statement fail as well.
    ownPrimary = true;
  }
  if (TextIndex) indexes.text = MakeTextIndexDefinition(fields);
  request.noBackup = NoBackup;
  request.lastAutoInc = LastAutoInc;
  // Declared outside the condition because the request keeps a pointer to it until
  // RestructureTable returns. It uses the merged language and sort order, not the ones written in
  // the statement.
  TLanguageStringList words(definition.languageId, definition.sortId);
  if (StopWordsGiven) {
    for (const std::string& word : StopWords) words.Add(word);
    request.stopWords = &words;
    request.spaceChars = SpaceChars;
    request.includeChars = IncludeChars;
  }
  cursor.RestructureTable(request);
}

// The table is deleted through a cursor that was not opened. Without IF EXISTS a missing table is
// left for the cursor to report.
void TPreparedQuery::ExecuteDropTable() {
  TTargetTable target(this, Statement.Directory, TableName, InMemory);
  if (IfExists && !target.Exists()) return;
  target.Cursor().DeleteTable();
}

void TPreparedQuery::ExecuteDropIndex() {
  TTargetTable target(this, Statement.Directory, TableName, InMemory);
  target.Open(Statement);
  TDataCursor& cursor = target.Cursor();
  if (SameIgnoringCase(IndexName, kPrimaryWord)) {
    // The engine knows the primary index by the empty name.
    if (!IfExists || !cursor.IsPrimaryIndexDefault()) cursor.DeleteIndex("", true);
  } else {
    // Without IF EXISTS this starts true, the search is skipped and DeleteIndex itself reports an
    // unknown name. With it, the index is deleted only when the search finds it.
    bool exists = !IfExists;
    for (int slot = 1; !exists && slot <= cursor.GetSecondaryIndexCount(); ++slot) {
      exists = SameIgnoringCase(cursor.GetIndexDefinition(static_cast<uint8_t>(slot)).IndexName, IndexName);
    }
    if (exists) cursor.DeleteIndex(IndexName, true);
  }
  target.Close();
}

void TPreparedQuery::ExecuteTransaction() {
  TDataDirectory& directory = Statement.Directory;
  const std::string name = directory.GetDirectoryName();
  // The texts end after an opening quote; the database name and the closing quote are added here.
  auto fail = [&](std::string_view text) {
    RaiseEngineError(VTDB_SQLPARSE, {}, {}, name, {}, {}, {}, std::string(text) + name + "'");
  };
  if (Kind == kKindStartTransaction) {
    if (directory.InTransaction()) fail("Transaction already in progress for database '");
    directory.StartTransaction();
    return;
  }
  // Shared by ROLLBACK and COMMIT, the two kinds left at this point.
  if (!directory.InTransaction()) fail("Transaction not in progress for database '");
  if (Kind == kKindRollback) {
    directory.Rollback();
  } else {
    directory.Commit(true, CommitFlush);
  }
}

}  // namespace vt::sql
