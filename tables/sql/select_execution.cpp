// SELECT execution: the choice between a live result (the single source
// table's own cursor seen through filters) and a canned one (a result
// table filled row by row), the row loop over the joined rows, grouping
// and aggregates through the physical sort's group callbacks, DISTINCT,
// ORDER BY, TOP, UNION and the sub-select filter.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "tables/base/value_text.h"
#include "tables/cursor/blob_buffer.h"
#include "tables/expr/binary_operators.h"
#include "tables/expr/filter_preparation.h"
#include "tables/expr/tree_operations.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/rows_in_memory.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

// COUNT(*) has no argument to evaluate: FillResultRow uses this test to store a plain 1 before it
// looks at the expression.
bool IsCountAll(const TResultField& field) {
  return field.Aggregate == TAggregate::Count && field.ColumnName == "*";
}

// An empty token of the field's type, used as the target of conversions and loads. SetDataSize
// gets at least 8, then DataSize is put back to the field's own size: a PhysicalSize of 2 asks for
// 8 and ends with DataSize 2. The two steps must stay in this order.
TExpTree TypedToken(const TFieldDefinition& field) {
  TExpTree token = NewExpTree();
  token->Kind = kKindConstant;
  token->DataType = field.DataType;
  token->SubType = field.SubType;
  token->SetDataSize(std::max<int32_t>(field.PhysicalSize, 8));
  token->DataSize = field.PhysicalSize;
  token->Scale = field.PhysicalDecimals;
  return token;
}

// A steady clock, so a change of the system time cannot distort a measured span. Just the
// difference of two calls has a meaning.
double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Releases the statement read locks taken over the source tables.
class TReadLocks {
 public:
  TReadLocks() = default;
  // A copy would unlock the same tables a second time.
  TReadLocks(const TReadLocks&) = delete;
  TReadLocks& operator=(const TReadLocks&) = delete;
  ~TReadLocks() {
    // Runs on each way out of the owning scope, also when an exception from the row loop passes
    // through.
    for (TDataCursor* cursor : locked_) cursor->ReadUnlockTable();
  }
  void Lock(TDataCursor& cursor) {
    // The lock comes first: when ReadLockTable throws, the cursor is not in the list and the
    // destructor does not unlock it.
    cursor.ReadLockTable();
    locked_.push_back(&cursor);
  }

 private:
  std::vector<TDataCursor*> locked_;
};

// Rows of a canned result are filled through its cursor's own field list,
// which is its table's list already decoded; the table-list accessors
// decode a definition at every call.

// Stores `value` into result field `field` of `record`: a BLOB through the
// cursor's BLOB operations (a memo without its terminating zero), anything
// else converted to the field's type. A failing BLOB operation raises its
// code with the table as context.
void WriteResultValue(TDataCursor& cursor, const TFieldDefinition& definition, uint16_t field, uint8_t* record,
                      const TExpToken& value) {
  if (definition.DataType != kFieldTypeBlob) {
    // The conversion goes through a token of the column's own type, so the bytes handed to the
    // cursor have the stored form of the field and not that of the expression.
    TExpTree stored = TypedToken(definition);
    AssignConvertedValue(*stored, value);
    // A null value is stored by giving none.
    cursor.SetFieldValue(field, record, stored->IsNull != 0, false, stored->IsNull != 0 ? nullptr : stored->Value);
    return;
  }
  if (value.IsNull != 0) {
    cursor.SetTableFieldValue(field, record, true, nullptr);
    return;
  }
  const bool memo =
      value.DataType == kFieldTypeString || value.SubType == kSubTypeMemo || value.SubType == kSubTypeFormattedMemo;
  // A string is measured by its text. A memo's DataSize includes the terminating zero, so 6 stores
  // 5 bytes; max keeps a DataSize of 0 from becoming -1.
  int32_t length = value.DataType == kFieldTypeString ? static_cast<int32_t>(value.ValueText().size())
                                                      : std::max<int32_t>(value.DataSize - (memo ? 1 : 0), 0);
  int32_t size = 0;
  cursor.CheckResult(cursor.OpenBlob(field, record, true, size, true, kBlobOpenReadWrite), definition.FieldName);
  // The BLOB is cut to length 0 before the write, so nothing longer can remain behind the new
  // bytes. A value of length 0 stops here, with nothing put.
  cursor.CheckResult(cursor.TruncateBlob(field, record, true, 0), definition.FieldName);
  if (length > 0 && value.Value != nullptr) {
    cursor.CheckResult(cursor.PutBlob(field, record, true, 0, length, value.Value), definition.FieldName);
  }
}

}  // namespace

TPreparedQuery::~TPreparedQuery() {
  // Joins borrow cursors of other tables: they go before any table does.
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) table->FreeJoins();
  // ownedResult_ is set for canned results alone. A live result borrows the source table's cursor,
  // which must not be closed here.
  if (ownedResult_ != nullptr) {
    try {
      ownedResult_->Close(true);
    } catch (...) {
      // A failing close must not stop the statement's teardown.
    }
    ownedResult_.reset();
  }
  // The directory goes last, because the result cursor was built on it and had to be closed and
  // destroyed first.
  if (resultDirectory_ != nullptr) Statement.Directory.Session().CloseDataDirectory(*resultDirectory_);
}

// A live result shows the source cursor itself, so whatever needs rows to be computed, merged, cut
// or stored elsewhere rules it out: a target table, a join, grouping, DISTINCT, TOP or a
// calculated BLOB.
bool TPreparedQuery::CanBeLive() const {
  if (!RequestLive || !TableName.empty() || InMemory || Distinct || SourceTables.size() != 1) return false;
  if (HasGroupBy || AggregateOnly || HavingExpression != nullptr) return false;
  // Depends on MatchOrderByIndex having run: without a matching index the live cursor has no way
  // to deliver the order.
  if (HasOrderBy && OrderByIndex == kNoOrderIndex) return false;
  if (HasCalculatedBlob || TopCount >= 0) return false;
  const bool first = this == Statement.MasterQuery;
  // The master query must be the statement's single query. Any other query, such as a sub-select,
  // just has to be free of UNION.
  if (first ? Statement.Queries.size() != 1 : HasUnion) return false;
  // A live cursor's computed fields can name only the fields of its own
  // list, so expression columns are served canned.
  return !HasExpressionColumns;
}

// Looks for an index of the single source table that already yields the ORDER BY, so that a live
// cursor can follow it without a sort. OrderByIndex keeps kNoOrderIndex when the query's shape
// forbids it or no index fits.
void TPreparedQuery::MatchOrderByIndex() {
  OrderByIndex = kNoOrderIndex;
  if (!HasOrderBy || Distinct || SourceTables.size() != 1 || HasGroupBy || HavingExpression != nullptr ||
      !TableName.empty()) {
    return;
  }
  TDataCursor& cursor = *SourceTables.front()->Cursor;
  std::vector<uint16_t> fields;
  std::vector<uint8_t> descending;
  bool allDescending = true;
  bool anyString = false;
  for (const std::unique_ptr<TOrderByField>& item : OrderByFields) {
    const TResultField* field = nullptr;
    // An item is given either by its position in the select list, counted from 1, or by name. A
    // position outside the list fails the statement instead of reading past ResultFields.
    if (item->ColumnName.empty()) {
      if (item->ColumnNumber < 1 || item->ColumnNumber > static_cast<int64_t>(ResultFields.size())) {
        Fail("Invalid column number '" + std::to_string(item->ColumnNumber) + "' specified in ORDER BY clause");
      }
      field = ResultFields[static_cast<size_t>(item->ColumnNumber - 1)].get();
    } else {
      int16_t number = 0;
      field = FindResultColumn(false, item->ColumnName, item->TableName, number);
      if (field == nullptr) {
        Fail("Invalid column name '" + item->ColumnName + "' or table correlation name '" + item->TableName +
             "' specified in ORDER BY clause");
      }
    }
    // An index holds table fields, so one computed or aggregated item ends the search for the
    // whole ORDER BY.
    if (field->IsExpression || field->Aggregate != TAggregate::None || field->FieldNumber <= 0) {
      OrderByOnExpression = true;
      return;
    }
    fields.push_back(static_cast<uint16_t>(field->FieldNumber));
    descending.push_back(item->Descending ? 1 : 0);
    // Stays true only while each item is descending; it is compared with the index's overall
    // Descending flag below.
    allDescending = allDescending && item->Descending;
    anyString = anyString || field->ResultDataType == kFieldTypeString;
  }
  const int count = cursor.GetSecondaryIndexCount();
  // Slot 0 is the primary index and 1 to count are the secondary ones, so the loop includes count.
  // The first match wins.
  for (int slot = 0; slot <= count; ++slot) {
    if (slot == 0 && cursor.IsPrimaryIndexDefault()) continue;
    const TIndexDefinition index = cursor.GetIndexDefinition(static_cast<uint8_t>(slot));
    // The ORDER BY may cover just the leading fields of an index: one on (A, B) serves ORDER BY A,
    // but one on A cannot serve ORDER BY A, B.
    if (index.KeyFieldCount < fields.size()) continue;
    // Both the overall flag and the field flags must agree. For A DESC, B the overall flag is
    // false, so the index needs Descending 0 with field flags 1 and 0.
    bool match = (index.Descending != 0) == allDescending;
    for (size_t i = 0; match && i < fields.size(); ++i) {
      match = index.KeyFields[i] == fields[i] && (index.KeyFieldDescending[i] != 0) == (descending[i] != 0);
    }
    // Case matters only when a string is among the columns; for numbers alone the index's case
    // flag is ignored.
    if (match && anyString) match = (index.CaseInsensitive != 0) == OrderByNoCase;
    if (match) {
      OrderByIndex = static_cast<uint8_t>(slot);
      return;
    }
  }
}

// Turns the source table's cursor into the result: its field list is replaced by the select list
// and the matching index is chosen. CanBeLive must hold, since each result column is taken to be a
// plain field of this one table.
void TPreparedQuery::SetUpLiveResult() {
  TSourceTable& source = *SourceTables.front();
  TDataCursor& cursor = *source.Cursor;
  if (!IsSubSelect && !IsUnionPart) cursor.SetSqlResult(true);
  const std::string database =
      Statement.Directory.Session().ServerSide() ? source.DirectoryName : Statement.Directory.Path();
  std::vector<TCursorField> fields;
  for (const std::unique_ptr<TResultField>& result : ResultFields) {
    TCursorField field;
    field.definition = cursor.GetTableFieldDefinition(static_cast<uint16_t>(result->FieldNumber)).definition;
    // The column is shown under its alias, cut to the name limit, while type and size stay those
    // of the table field.
    field.definition.FieldName = result->Alias.substr(0, kResultNameMax);
    field.origin = (source.CorrelationName + "." + result->ColumnName).substr(0, kOriginTextMax);
    // The position in the result may differ from the number in the table: SELECT of field 5 alone
    // gives result column 1 with source number 5. ReadResultRows needs this number to load BLOBs.
    field.sourceFieldNumber = static_cast<uint16_t>(result->FieldNumber);
    field.originDatabase = database.substr(0, kOriginTextMax);
    fields.push_back(std::move(field));
  }
  cursor.SetFieldDefinitions(fields);
  cursor.SetIndexNumber(OrderByIndex);
  // Borrowed, not owned: ownedResult_ stays empty, so the destructor leaves this cursor to its
  // source table.
  resultCursor_ = &cursor;
}

// Finds out whether the ORDER BY merely repeats the grouping, whose sort then gives the final
// order and lets SortByOrderBy do nothing. GROUP BY 1, 2 with ORDER BY 1, 2 qualifies; ORDER BY 2,
// 1 or any descending item does not.
void TPreparedQuery::ComputeOrderByFromGrouping() {
  OrderByFromGrouping = false;
  // The grouping sort respects case, so an ORDER BY that ignores it needs a sort of its own. In a
  // UNION the merge adds rows after the grouping and would break the order.
  if (HasUnion || !HasOrderBy || OrderByNoCase) return;
  std::vector<int64_t> grouping;
  if (HasGroupBy) {
    for (const std::unique_ptr<TGroupByField>& item : GroupByFields) grouping.push_back(item->ColumnNumber);
  } else if (Distinct) {
    // DISTINCT sorts by the whole select list, so the ORDER BY must name all its columns from
    // first to last.
    for (size_t i = 0; i < ResultFields.size(); ++i) grouping.push_back(static_cast<int64_t>(i + 1));
  } else {
    return;
  }
  if (grouping.size() != OrderByFields.size()) return;
  for (size_t i = 0; i < grouping.size(); ++i) {
    if (OrderByFields[i]->ColumnNumber != grouping[i] || OrderByFields[i]->Descending) return;
  }
  OrderByFromGrouping = true;
}

// Builds the table that a canned result is filled into: picks its directory and name, derives a
// field from each select item, adds hidden counts for averages, then creates and opens it
// exclusively. An unnamed result becomes a temporary table.
void TPreparedQuery::CreateResultTable() {
  ComputeOrderByFromGrouping();
  TDataSession& session = Statement.Directory.Session();
  bool inMemory = InMemory;
  bool temporary = TableName.empty();
  std::string name = TableName;
  if (inMemory) {
    resultDirectory_ = &session.OpenDataDirectory(kMemoryDirectoryName, "");
  } else if (temporary) {
    resultDirectory_ = &session.OpenDataDirectory("", session.GetPrivateDir());
  } else {
    std::string path = name;
    // Either slash may separate directories. A target of out\sales gives directory out/ and table
    // sales; a bare name goes to the statement's own directory.
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t cut = path.rfind('/');
    resultDirectory_ =
        &session.OpenDataDirectory("", cut == std::string::npos ? Statement.Directory.Path() : path.substr(0, cut + 1));
    if (cut != std::string::npos) name = path.substr(cut + 1);
  }
  // The directory issues the temporary name, so it has to be open by now.
  if (temporary) name = resultDirectory_->GetTempTableName(inMemory);
  TTableDefinition definition;
  definition.languageId = LanguageId;
  definition.sortId = SortId;
  definition.blobBlockSize = BlobBlockSize;
  definition.description = Description;
  definition.encrypted = Encrypted;
  definition.password = Password;
  definition.userMajorVersion = UserMajorVersion;
  definition.userMinorVersion = UserMinorVersion;
  for (const std::unique_ptr<TResultField>& result : ResultFields) {
    TFieldDefinition field;
    if (!result->IsExpression && result->Aggregate == TAggregate::None && result->SourceTable != nullptr) {
      field =
          result->SourceTable->Cursor->GetTableFieldDefinition(static_cast<uint16_t>(result->FieldNumber)).definition;
      // The column keeps the source's type but not its rules for input: the result must take the
      // values as they were read, nulls included.
      field.Required = 0;
      field.CharCase = 0;
      field.DefaultValue.clear();
      field.Calculated = 0;
      // As an auto-increment field the column could be numbered anew; with subtype 0 it holds the
      // copied number.
      if (field.SubType == kSubTypeAutoInc) field.SubType = 0;
    } else {
      field.DataType = result->ResultDataType;
      field.SubType = result->ResultSubType == kSubTypeAutoInc ? 0 : result->ResultSubType;
      if (field.DataType == kFieldTypeString) {
        // ResultSize is one more than the field's Size for strings: 21 gives Size 20. Raising it
        // to at least 2 first means Size never falls to 0 or wraps around.
        field.Size = static_cast<uint8_t>(std::max(result->ResultSize, uint8_t{2}) - 1);
      } else if (field.DataType == kFieldTypeBytes || field.DataType == kFieldTypeVarBytes) {
        field.Size = result->ResultSize;
      }
      field.Decimals = field.DataType == kFieldTypeBcd ? result->ResultScale : 0;
      ComputeFieldStoredSize(field);
      CopyFieldScale(field);
    }
    field.FieldNumber = static_cast<uint16_t>(result->ResultFieldNumber);
    field.FieldName = result->Alias.substr(0, kResultNameMax);
    field.Hidden = 0;
    definition.fields.push_back(field);
  }
  HiddenCountColumns = 0;
  // An average needs its number of values next to its sum. The hidden counts follow all select
  // items, so those keep their numbers: with three columns, one of them AVG, the count becomes
  // field 4, and AverageCountField records that.
  for (const std::unique_ptr<TResultField>& result : ResultFields) {
    if (result->Aggregate != TAggregate::Avg) continue;
    TFieldDefinition count;
    count.FieldNumber = static_cast<uint16_t>(definition.fields.size() + 1);
    count.FieldName = std::string(kAverageCountPrefix) + std::to_string(count.FieldNumber);
    count.DataType = kFieldTypeInteger;
    count.Hidden = 1;
    ComputeFieldStoredSize(count);
    result->AverageCountField = static_cast<int16_t>(count.FieldNumber);
    definition.fields.push_back(count);
    ++HiddenCountColumns;
  }
  ownedResult_ = std::make_unique<TDataCursor>(*resultDirectory_);
  TDataCursor& cursor = *ownedResult_;
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
  cursor.SetInMemory(inMemory);
  cursor.SetTemporary(temporary);
  cursor.SetSqlResult(true);
  // The password is lent to the session just for creating and opening the table, and only when the
  // session lacks it; both the normal and the failing path take it back, so a password the session
  // already had survives.
  const bool addPassword = Encrypted && !Password.empty() && !session.HasPassword(Password);
  if (addPassword) session.AddPassword(Password);
  try {
    cursor.CreateTable(definition, nullptr, {}, {}, true);
    cursor.Open();
  } catch (...) {
    if (addPassword) session.DeletePassword(Password);
    throw;
  }
  if (addPassword) session.DeletePassword(Password);
  // Set only after create and open have succeeded. On failure ownedResult_ already holds the
  // cursor, so the destructor still closes it.
  resultCursor_ = &cursor;
}

int32_t TPreparedQuery::ResultRecordCount() {
  return resultCursor_ == nullptr ? 0 : resultCursor_->GetRecordCount();
}

int32_t TPreparedQuery::Execute(bool intoCallerCursor) {
  (void)intoCallerCursor;
  // Relies on the order of the kind constants: everything from kKindCreateTable upwards is a
  // definition statement. These return at once, without setting RowsAffected, Executed or
  // ExecutionTime here.
  if (Kind >= kKindCreateTable) return ExecuteDefinition();
  const bool change = Kind == kKindInsert || Kind == kKindUpdate || Kind == kKindDelete;
  if (Kind != kKindSelect && !change) return 0;
  const double start = Seconds();
  RowsAffected = change ? ExecuteDataChange() : ExecuteSelect();
  // Reached only when the run did not throw, so a failing statement does not get marked as
  // executed by this call.
  Executed = true;
  const double elapsed = Seconds() - start;
  ExecutionTime = elapsed > 0 ? elapsed : 0;
  return RowsAffected;
}

// Runs a prepared SELECT, possibly again: the conditions are checked, old filters dropped and the
// tables refreshed before the WHERE is distributed anew. A live result ends there; a canned one is
// emptied and refilled. Both leave the cursor before the first row and return the row count.
int32_t TPreparedQuery::ExecuteSelect() {
  // A WHERE that names a table FROM does not define is reported as such.
  std::function<void(const TExpToken*)> checkNames = [&](const TExpToken* node) {
    // The lambda calls itself through the std::function it is stored in, which is why that is
    // captured by reference. Null nodes end the walk, so a missing WHERE or operand needs no test
    // at the call.
    if (node == nullptr) return;
    // A column without a table name passes here; only a stated name can be missing from FROM.
    if (node->Kind == kKindColumn && !node->TableName.empty() && FindSourceTable(node->TableName) == nullptr) {
      Fail("Table correlation name '" + node->TableName +
           "' referenced in WHERE clause is not defined in the FROM "
           "clause");
    }
    checkNames(node->Left);
    checkNames(node->Right);
    checkNames(node->Third);
    for (const TExpToken* argument : node->Args) checkNames(argument);
  };
  checkNames(WhereExpression.get());
  checkNames(WhereResidue.get());
  // Must come before DistributeWhere, or filters of an earlier run would go on narrowing the
  // tables beside the new ones.
  DropSourceFilters();
  if (WhereExpression != nullptr) CheckCondition(*WhereExpression);
  if (WhereResidue != nullptr) CheckCondition(*WhereResidue);
  if (SourceTables.size() > 1) {
    for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
      for (const std::unique_ptr<TJoin>& join : table->Joins) {
        if (join->Condition != nullptr) CheckCondition(*join->Condition);
      }
    }
  }
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) table->Cursor->Refresh();
  for (const std::unique_ptr<TSourceTable>& table : FunctionTables) {
    if (!table->IsOpen()) Fail("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->Cursor->Refresh();
  }
  if (LiveResult) {
    if (!resultCursor_->Filters().empty()) resultCursor_->DropFilter(nullptr);
    // The filter this pointed to is gone. Null makes the next SetResultFilter add a new one
    // instead of replacing the expression of a dropped one.
    resultFilter_ = nullptr;
    DistributeWhere(1);
    resultCursor_->SetToBegin();
    return ResultRecordCount();
  }
  // Declared at function level so that the locks last until the result is filled and counted. A
  // live result has returned by now and takes none.
  TReadLocks locks;
  if (WithLocks) {
    for (const std::unique_ptr<TSourceTable>& table : SourceTables) locks.Lock(*table->Cursor);
  }
  if (!resultCursor_->Filters().empty()) resultCursor_->DropFilter(nullptr);
  resultFilter_ = nullptr;
  // A repeated run starts from an empty table; otherwise its rows would follow those of the run
  // before.
  resultCursor_->EmptyTable();
  DistributeWhere(1);
  // Reordering stands between the two distribution passes, so the second one works with the final
  // join order.
  if (ShouldReorderJoins()) ReorderJoins();
  DistributeWhere(2);
  if (AggregateOnly) {
    ExecuteAggregateRow();
  } else {
    ExecuteSelectRows();
  }
  resultCursor_->Refresh();
  resultCursor_->SetToBegin();
  return ResultRecordCount();
}

// The field number counts from 1. The result is a reference into the cursor's own list, so it must
// not be kept across a change of the field definitions.
const TFieldDefinition& TPreparedQuery::ResultDefinition(uint16_t field) const {
  const std::vector<TCursorField>& fields = resultCursor_->Fields();
  if (field < 1 || field > fields.size()) resultCursor_->GetFieldDefinition(field);  // raises the miss
  return fields[field - 1u].definition;
}

// Evaluates the select list for the current joined row. An aggregate column receives this row's
// argument, not a total: SUM(Price) stores the Price, and AccumulateAggregates adds it up later.
// The caller must have initialised the record, since an item without an expression is skipped and
// the hidden average counts are not written here.
void TPreparedQuery::FillResultRow(uint8_t* record) {
  TDataCursor& result = *resultCursor_;
  for (const std::unique_ptr<TResultField>& field : ResultFields) {
    const uint16_t number = static_cast<uint16_t>(field->ResultFieldNumber);
    if (IsCountAll(*field)) {
      const int32_t one = 1;
      result.SetFieldValue(number, record, false, false, &one);
      continue;
    }
    // For an aggregate the expression node is the call itself, so its first argument is what gets
    // evaluated.
    const TExpToken* node =
        field->Aggregate != TAggregate::None ? field->Expression->GetArgument(0) : field->Expression.get();
    if (node == nullptr) continue;
    TExpTree value = EvaluateExpression(*node, nullptr, this, GetSourceColumnValue, LanguageId, SortId);
    if (field->Aggregate == TAggregate::Count) {
      // COUNT counts the rows whose argument is not null.
      const int32_t one = 1;
      result.SetFieldValue(number, record, value->IsNull != 0, false, value->IsNull != 0 ? nullptr : &one);
      continue;
    }
    WriteResultValue(result, ResultDefinition(number), number, record, *value);
  }
}

void TPreparedQuery::AppendResultRow(uint8_t* record) {
  resultCursor_->AppendRecord(record, false);
}

// Fills the result from the joined rows, then groups, removes duplicates and orders. Rows go
// either straight into the table, to be sorted there, or through KeepRowInMemory when
// StartRowsInMemory accepts the query, in which case FinishRowsInMemory appends what remains.
void TPreparedQuery::ExecuteSelectRows() {
  TSourceTable& driving = *SourceTables.front();
  const int32_t total = driving.Cursor->GetRecordCount();
  rowRecord_.assign(resultCursor_->RecordBufferSize(), 0);
  int32_t lastReported = 0;
  int32_t counter = 1;
  int32_t lastPhysical = -1;
  int32_t appended = 0;
  bool abort = false;
  // TOP may end the loop only if no later step reorders or merges rows; otherwise a row not yet
  // read could still belong to the first ones.
  const bool topInLoop = TopCount >= 0 && !HasOrderBy && !HasGroupBy && !Distinct;
  const bool inMemory = StartRowsInMemory();
  for (bool row = FirstJoinedRow(); row && !abort; row = NextJoinedRow()) {
    ++JoinedRowsRead;
    const int32_t physical = driving.Cursor->GetPhysicalRecordNumber();
    // Progress counts rows of the driving table, not joined rows: one that joins with three others
    // keeps its physical number and is counted once.
    if (physical != lastPhysical) {
      lastPhysical = physical;
      ReportRowProgress(lastReported, counter, total, abort);
      ++counter;
      if (abort) break;
    }
    if (!EvaluateWhereResidue() || !EvaluateJoinFilter()) continue;
    // The buffer is reused, so values of the previous row must be cleared before columns are
    // filled or skipped.
    resultCursor_->InitRecordBuffer(rowRecord_.data());
    FillResultRow(rowRecord_.data());
    // Tested before the append, so a limit of 0 stores nothing. With TOP 2 the loop ends when a
    // third qualifying row turns up.
    if (RowLimit >= 0 && RowLimit == appended) break;
    if (topInLoop && TopCount == appended) break;
    if (inMemory) {
      KeepRowInMemory(rowRecord_.data());
    } else {
      AppendResultRow(rowRecord_.data());
    }
    // Counts the rows passed on, including those that memory merges into a group or discards.
    ++appended;
  }
  // Must precede the sorts below, because until now the result table lacks the rows held in
  // memory.
  if (inMemory) FinishRowsInMemory();
  // TOP may cut in the DISTINCT or grouping sort only if that order is final. With ORDER BY on
  // something else the limit is -1 here, and SortByOrderBy applies TopCount after ordering.
  const int64_t limit = TopCount >= 0 && (!HasOrderBy || OrderByFromGrouping) ? TopCount : -1;
  if (Distinct) {
    std::vector<std::pair<uint16_t, bool>> fields;
    for (const std::unique_ptr<TResultField>& field : ResultFields) {
      fields.emplace_back(static_cast<uint16_t>(field->ResultFieldNumber), false);
    }
    SortResult(fields, limit, true, false, false);
  } else if (HasGroupBy && !inMemory) {
    // Tells AccumulateAggregates that the first group has no predecessor, so a running sum starts
    // from its own value.
    FirstRowPending = true;
    std::vector<std::pair<uint16_t, bool>> fields;
    for (const std::unique_ptr<TGroupByField>& item : GroupByFields) {
      fields.emplace_back(static_cast<uint16_t>(item->ColumnNumber), false);
    }
    SortResult(fields, limit, false, false, true);
  }
  // The rows of a UNION are incomplete until MergeUnion has run, so ordering or cutting them now
  // would be too early.
  if (!HasUnion && !IsUnionPart) SortByOrderBy();
  if (lastReported != 100) ReportProgress(100, abort);
}

// Aggregates without GROUP BY treat all qualifying rows as one group, folded into a single buffer
// as they are read. Exactly one row is appended, even when no row qualifies, and no sort is
// needed.
void TPreparedQuery::ExecuteAggregateRow() {
  TDataCursor& result = *resultCursor_;
  std::vector<uint8_t> group(result.RecordBufferSize(), 0);
  bool abort = false;
  if (SingleTableCount) {
    // Answered from the filtered count: no row is read.
    result.InitRecordBuffer(group.data());
    const int32_t count = SourceTables.front()->Cursor->GetRecordCount();
    result.SetTableFieldValue(1, group.data(), false, &count);
    AppendResultRow(group.data());
    ReportProgress(100, abort);
    return;
  }
  FirstRowPending = true;
  TSourceTable& driving = *SourceTables.front();
  const int32_t total = driving.Cursor->GetRecordCount();
  rowRecord_.assign(result.RecordBufferSize(), 0);
  int32_t lastReported = 0;
  int32_t counter = 1;
  int32_t lastPhysical = -1;
  bool any = false;
  for (bool row = FirstJoinedRow(); row && !abort; row = NextJoinedRow()) {
    ++JoinedRowsRead;
    const int32_t physical = driving.Cursor->GetPhysicalRecordNumber();
    if (physical != lastPhysical) {
      lastPhysical = physical;
      ReportRowProgress(lastReported, counter, total, abort);
      ++counter;
      if (abort) break;
    }
    if (!EvaluateWhereResidue() || !EvaluateJoinFilter()) continue;
    result.InitRecordBuffer(rowRecord_.data());
    FillResultRow(rowRecord_.data());
    if (!any) {
      // The first row is copied whole, so columns that are not aggregates keep its values while
      // later rows change just the aggregates.
      group = rowRecord_;
      AccumulateAggregates(true, group.data(), group.data());
      any = true;
    } else {
      AccumulateAggregates(false, rowRecord_.data(), group.data());
    }
  }
  if (!any) {
    // No row qualified: every aggregate is null except the counts, which
    // are 0 (AVG becomes 0 below).
    result.InitRecordBuffer(group.data());
    const int32_t zero = 0;
    for (const std::unique_ptr<TResultField>& field : ResultFields) {
      if (field->Aggregate == TAggregate::Count) {
        result.SetTableFieldValue(static_cast<uint16_t>(field->ResultFieldNumber), group.data(), false, &zero);
      }
    }
  }
  // Comes after the last row. With no rows at all, the null sum and null count of an AVG are
  // turned into 0 here.
  if (HasAverage) FinishAverages(group.data());
  AppendResultRow(group.data());
  if (lastReported != 100) ReportProgress(100, abort);
}

namespace {

// Reads one field of a record into a token of its type. Kind and FieldNo must be set before
// LoadColumnValue, which finds the field through the token.
TExpTree LoadResultValue(TDataCursor& cursor, const TFieldDefinition& definition, uint16_t field,
                         const uint8_t* record) {
  TExpTree token = TypedToken(definition);
  token->Kind = kKindColumn;
  token->FieldNo = field;
  cursor.LoadColumnValue(record, *token);
  return token;
}

bool IsNullResultValue(const TDataCursor& cursor, uint16_t field, const uint8_t* record) {
  bool isNull = false;
  // No target buffer is given, as just the null flag is wanted.
  cursor.GetFieldValue(field, record, isNull, nullptr);
  return isNull;
}

// Adds one to an integer count column (null counting as 0).
void IncrementResultCount(TDataCursor& cursor, uint16_t field, uint8_t* record) {
  bool isNull = false;
  int32_t count = 0;
  cursor.GetFieldValue(field, record, isNull, &count);
  count = (isNull ? 0 : count) + 1;
  cursor.SetFieldValue(field, record, false, false, &count);
}

void StoreResultValue(TDataCursor& cursor, uint16_t field, uint8_t* record, const TExpToken& value) {
  // A null value is stored by giving none.
  cursor.SetFieldValue(field, record, value.IsNull != 0, false, value.IsNull != 0 ? nullptr : value.Value);
}

}  // namespace

// Keeps the running aggregates inside the group's own record. With `first` it turns that record, a
// copy of the group's first row, into starting values; otherwise it adds `row` to it. The row
// loop, KeepRowInMemory and the callback set by SortResult share it, so a change here affects all
// three ways of grouping.
void TPreparedQuery::AccumulateAggregates(bool first, const uint8_t* row, uint8_t* group) {
  TDataCursor& cursor = *resultCursor_;
  for (const std::unique_ptr<TResultField>& field : ResultFields) {
    if (field->Aggregate == TAggregate::None) continue;
    const uint16_t number = static_cast<uint16_t>(field->ResultFieldNumber);
    if (first) {
      // `row` is the previous group's record (the group itself for the
      // first group), `group` the new group's first row.
      TExpTree value = LoadResultValue(cursor, ResultDefinition(number), number, group);
      if (field->Aggregate == TAggregate::Count) {
        const int32_t count = value->IsNull != 0 ? 0 : 1;
        cursor.SetFieldValue(number, group, false, false, &count);
      } else if (field->Aggregate == TAggregate::RunSum && !FirstRowPending) {
        TExpTree previous = LoadResultValue(cursor, ResultDefinition(number), number, row);
        if (previous->IsNull == 0) {
          // Loaded to get a token of the column's type; its value is overwritten by the sum or by
          // the previous total.
          TExpTree sum = LoadResultValue(cursor, ResultDefinition(number), number, group);
          if (value->IsNull != 0) {
            sum = std::move(previous);
          } else {
            EvaluateBinaryOperator(kCodeAdd, *value, *previous, *sum, LanguageId, SortId);
          }
          StoreResultValue(cursor, number, group, *sum);
        }
      }
      if (field->Aggregate == TAggregate::Avg) {
        // The sum already holds the first value, so its count starts at 1, or at 0 for a null,
        // which must not weigh in the average.
        const int32_t count = value->IsNull != 0 ? 0 : 1;
        cursor.SetFieldValue(static_cast<uint16_t>(field->AverageCountField), group, false, false, &count);
      }
      continue;
    }
    if (field->Aggregate == TAggregate::Count) {
      // The row holds 1, or null where the argument was null.
      if (IsNullResultValue(cursor, number, row)) continue;
      IncrementResultCount(cursor, number, group);
      continue;
    }
    TExpTree value = LoadResultValue(cursor, ResultDefinition(number), number, row);
    // Nulls touch neither the aggregate nor the count of an average: 4, null and 6 sum to 10 with
    // a count of 2.
    if (value->IsNull != 0) continue;
    TExpTree current = LoadResultValue(cursor, ResultDefinition(number), number, group);
    TExpTree combined;
    switch (field->Aggregate) {
      case TAggregate::Sum:
      case TAggregate::RunSum:
      case TAggregate::Avg:
        // The group stays null until its first value that is not null, which is then taken over
        // unchanged.
        if (current->IsNull != 0) {
          combined = std::move(value);
        } else {
          // The sum takes the type of the result column. Integer sums wrap
          // as the evaluator's arithmetic does.
          combined = LoadResultValue(cursor, ResultDefinition(number), number, group);
          EvaluateBinaryOperator(kCodeAdd, *current, *value, *combined, LanguageId, SortId);
        }
        break;
      case TAggregate::Min:
      case TAggregate::Max: {
        if (current->IsNull == 0) {
          TExpTree better = NewExpTree();
          better->DataType = kFieldTypeBoolean;
          better->SetDataSize(2);
          // The comparison is strict, so an equal value leaves the current one in place. For MIN
          // with 4 stored, 3 replaces it and another 4 does not.
          EvaluateBinaryOperator(field->Aggregate == TAggregate::Min ? kCodeLess : kCodeGreater, *value, *current,
                                 *better, LanguageId, SortId);
          // This continue leaves the switch as well and goes on to the next result field, so
          // nothing is stored for this one.
          if (better->IsNull != 0 || better->Value[0] == 0) continue;
        }
        combined = std::move(value);
        break;
      }
      default:
        continue;
    }
    StoreResultValue(cursor, number, group, *combined);
    // Until FinishAverages runs, the AVG column holds a sum. Sum and hidden count must grow
    // together, or the quotient is wrong.
    if (field->Aggregate == TAggregate::Avg) {
      IncrementResultCount(cursor, static_cast<uint16_t>(field->AverageCountField), group);
    }
  }
  // From the next call on, a group has a predecessor whose running sum it can continue.
  FirstRowPending = false;
}

// Replaces the sum in each AVG column by sum / count. It must run once per group, after its last
// row and before TestHaving looks at the averages; a second call would divide the quotient again.
void TPreparedQuery::FinishAverages(uint8_t* group) {
  TDataCursor& cursor = *resultCursor_;
  for (const std::unique_ptr<TResultField>& field : ResultFields) {
    if (field->Aggregate != TAggregate::Avg) continue;
    const uint16_t number = static_cast<uint16_t>(field->ResultFieldNumber);
    TExpTree value = LoadResultValue(cursor, ResultDefinition(number), number, group);
    TExpTree countToken = LoadResultValue(cursor, ResultDefinition(static_cast<uint16_t>(field->AverageCountField)),
                                          static_cast<uint16_t>(field->AverageCountField), group);
    const int32_t count = countToken->IsNull != 0 ? 0 : LoadStoredValue<int32_t>(countToken->Value);
    const long double sum = value->IsNull != 0 ? 0 : TokenNumber(*value);
    // A count of 0 gives 0 instead of a division by zero.
    const long double quotient = count == 0 ? 0 : sum / count;
    switch (value->DataType) {
      case kFieldTypeBcd:
        // Scaled by 10000 before the division and rounded once at the end: a sum of 10 over 4
        // values gives 25000, which stands for 2.5000.
        StoreCurrency(*value, count == 0 ? 0 : RoundToCurrency(sum * 10000 / count), value->Scale);
        break;
      case kFieldTypeDate:
      case kFieldTypeTime:
        // Dates and times are held as 32-bit integers, so the average is rounded to the nearest
        // one, halves away from zero.
        StoreStoredValue<int32_t>(value->Value, static_cast<int32_t>(std::llround(quotient)));
        break;
      default:
        // Any other type is written as a double, so the result column of such an AVG has to be
        // one.
        StoreStoredValue<double>(value->Value, static_cast<double>(quotient));
        break;
    }
    // A group without any value was null until now; its average is stored as 0.
    value->IsNull = 0;
    StoreResultValue(cursor, number, group, *value);
  }
}

// Evaluates HAVING against the group's record, so its aggregates must be complete and its averages
// finished. A null outcome counts as false and the group is dropped.
bool TPreparedQuery::TestHaving(const uint8_t* group) {
  if (HavingExpression == nullptr) return true;
  TExpTree value = EvaluateExpression(*HavingExpression, group, this, GetResultColumnValue, LanguageId, SortId);
  return value->IsNull == 0 && value->Value != nullptr && (value->Value[0] != 0 || value->Value[1] != 0);
}

// Sorts the result table physically for DISTINCT, GROUP BY and ORDER BY alike. A limit of -1 keeps
// all rows. With `grouping` the sort calls back into this query to fold the rows of equal keys
// into one.
void TPreparedQuery::SortResult(const std::vector<std::pair<uint16_t, bool>>& fields, int64_t limit, bool distinct,
                                bool caseInsensitive, bool grouping) {
  TSortRequest request;
  for (const auto& [number, descending] : fields) {
    TFieldDefinition field = resultCursor_->GetTableFieldDefinition(number).definition;
    // `field` is a copy, so marking it descending does not alter the cursor's own definition.
    field.Descending = descending ? 1 : 0;
    request.fields.push_back(field);
  }
  request.rowLimit = limit;
  request.distinct = distinct;
  request.caseInsensitive = caseInsensitive;
  if (grouping) {
    // A mark of 1 opens a new group; any other value adds a row to the open one. The callbacks
    // capture this query and are used with the local request, so they need not outlive the sort.
    request.group = [this](void*, int mark, uint8_t* a, uint8_t* b) { AccumulateAggregates(mark == 1, a, b); };
    request.groupGiven = true;
    // Finish and keep are set only when the query needs them, each together with its Given flag.
    if (HasAverage) {
      request.finish = [this](void*, int, uint8_t* a, uint8_t*) { FinishAverages(a); };
      request.finishGiven = true;
    }
    if (HavingExpression != nullptr) {
      request.keep = [this](void*, int, uint8_t* a, uint8_t*) { return TestHaving(a); };
      request.keepGiven = true;
    }
  }
  resultCursor_->SortTable(request);
  resultCursor_->Refresh();
}

// The last ordering step, skipped when the grouping sort already left the rows in order or when a
// live cursor follows an index. TOP cuts here, after the sort, so the rows kept are the first in
// the final order.
void TPreparedQuery::SortByOrderBy() {
  if (!HasOrderBy || OrderByFromGrouping || LiveResult || resultCursor_ == nullptr) return;
  std::vector<std::pair<uint16_t, bool>> fields;
  for (const std::unique_ptr<TOrderByField>& item : OrderByFields) {
    fields.emplace_back(static_cast<uint16_t>(item->ColumnNumber), item->Descending);
  }
  SortResult(fields, TopCount, false, OrderByNoCase, false);
  resultCursor_->SetToBegin();
}

// Appends the next query's rows to this result, converting each value to this query's column type.
// Both queries must have been executed before. A live result cannot take rows, so it is left
// alone.
void TPreparedQuery::MergeUnion() {
  if (!HasUnion || UnionNext == nullptr || resultCursor_ == nullptr || LiveResult) return;
  const double start = Seconds();
  auto* next = static_cast<TPreparedQuery*>(UnionNext);
  // The tail of the chain is merged first: for A, B and C, B takes in the rows of C before A takes
  // in those of B.
  if (next->HasUnion) next->MergeUnion();
  TDataCursor* from = next->ResultDataCursor();
  if (from != nullptr) {
    std::vector<uint8_t> source(from->RecordBufferSize(), 0);
    std::vector<uint8_t> target(resultCursor_->RecordBufferSize(), 0);
    from->SetToBegin();
    while (from->GetNextRecord(source.data()) == 0) {
      resultCursor_->InitRecordBuffer(target.data());
      // Columns pair up by position and the shorter list ends the loop. Using ResultFields rather
      // than the cursor's fields leaves out hidden average counts.
      for (size_t i = 0; i < ResultFields.size() && i < next->ResultFields.size(); ++i) {
        const uint16_t number = static_cast<uint16_t>(i + 1);
        // A live part is read by the field numbers of its source table, while a canned part
        // numbers its columns from 1 in select order.
        const uint16_t sourceNumber =
            next->LiveResult ? static_cast<uint16_t>(next->ResultFields[i]->FieldNumber) : number;
        TExpTree value =
            LoadResultValue(*from, from->GetTableFieldDefinition(sourceNumber).definition, sourceNumber, source.data());
        WriteResultValue(*resultCursor_, ResultDefinition(number), number, target.data(), *value);
      }
      resultCursor_->AppendRecord(target.data(), false);
    }
    from->SetToBegin();
  }
  // UNION without ALL removes duplicates over all columns, including those that were already
  // within this query's own rows.
  if (!UnionAll) {
    std::vector<std::pair<uint16_t, bool>> fields;
    for (size_t i = 0; i < ResultFields.size(); ++i) fields.emplace_back(static_cast<uint16_t>(i + 1), false);
    SortResult(fields, -1, true, false, false);
  }
  resultCursor_->Refresh();
  resultCursor_->SetToBegin();
  RowsAffected = ResultRecordCount();
  const double elapsed = Seconds() - start;
  // Added to the time of the query's own run, so ExecutionTime covers the merge too.
  if (elapsed > 0) ExecutionTime += elapsed;
}

// Narrows a sub-select's result to the rows that match the value being tested, so the same result
// can serve many tested values without running again.
void TPreparedQuery::SetResultFilter(const TExpToken& comparison) {
  if (resultCursor_ == nullptr || comparison.Left == nullptr || comparison.Right == nullptr) return;
  // The sub-select's column on the left, the tested value converted to
  // its type on the right.
  TExpTree column = CopyExpression(comparison.Right);
  column->Kind = kKindColumn;
  TExpTree value = ConvertConstantOperand(*column, *comparison.Left, this, LanguageId, SortId, GetSourceColumnValue);
  TExpTree copy = NewExpTree();
  copy->Assign(comparison);
  copy->Args.clear();
  copy->Parent = nullptr;
  // release hands both operands to the node. Their Parent links must be set again, as they still
  // reflect where the operands were built.
  copy->Left = column.release();
  copy->Right = value.release();
  copy->Left->Parent = copy.get();
  copy->Right->Parent = copy.get();
  // The first call adds the filter and activates it; later calls just exchange its expression,
  // until ExecuteSelect sets resultFilter_ back to null.
  if (resultFilter_ == nullptr) {
    resultFilter_ = resultCursor_->AddFilter(nullptr, {}, false, false, false, false, false, {}, true, copy.release());
    resultCursor_->ActivateFilter(resultFilter_);
  } else {
    resultCursor_->ReplaceFilterExpression(copy.release(), resultFilter_);
  }
}

// Skips hidden fields just as ReadResultRows does, so names and cells agree in number and order.
std::vector<std::string> ResultColumnNames(const TDataCursor& cursor) {
  std::vector<std::string> names;
  for (const TCursorField& field : cursor.Fields()) {
    if (field.definition.Hidden == 0) names.push_back(field.definition.FieldName);
  }
  return names;
}

// Reads the whole result as text, from the first row on, and leaves the cursor at the end. A null
// becomes the word NULL, which cannot be told from a string with that content.
std::vector<std::vector<std::string>> ReadResultRows(TDataCursor& cursor) {
  std::vector<std::vector<std::string>> rows;
  std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::vector<std::string> row;
    const std::vector<TCursorField>& fields = cursor.Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      const TFieldDefinition& definition = fields[i].definition;
      if (definition.Hidden != 0) continue;
      TExpTree value = TypedToken(definition);
      bool isNull = false;
      cursor.GetFieldValue(static_cast<uint16_t>(i + 1), record.data(), isNull, value->Value);
      if (isNull) {
        row.emplace_back("NULL");
        continue;
      }
      if (definition.DataType == kFieldTypeBlob) {
        value->Kind = kKindColumn;
        // BLOBs are loaded by table field number: the source number in a live result, or the
        // position when none is recorded.
        value->FieldNo = fields[i].sourceFieldNumber != 0 ? fields[i].sourceFieldNumber : static_cast<uint16_t>(i + 1);
        cursor.LoadColumnValue(record.data(), *value);
        const bool memo = definition.SubType == kSubTypeMemo || definition.SubType == kSubTypeFormattedMemo;
        // Memos are shown as text; any other BLOB appears as a fixed mark instead of its bytes.
        row.push_back(memo ? value->ValueText() : "(BLOB)");
        continue;
      }
      // GetFieldValue filled the buffer but not the token's null flag, so it is cleared by hand
      // before the conversion reads it.
      value->IsNull = 0;
      TExpTree text = NewExpTree();
      text->DataType = kFieldTypeString;
      text->SetDataSize(kValueStep);
      AssignConvertedValue(*text, *value);
      row.push_back(text->IsNull != 0 ? std::string("NULL") : text->ValueText());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vt::sql
