// Running INSERT, UPDATE and DELETE: storing values into the target's
// record, the row loops and the commit rule of statement-owned
// transactions.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/expr/expression_evaluation.h"
#include "tables/expr/filter_preparation.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

constexpr uint8_t kSubTypeMemo = 22;
constexpr uint8_t kSubTypeFormattedMemo = 23;

}  // namespace

// The commit rule of one data-change statement: a transaction the
// statement started commits every `CommitInterval` rows and at the end, or
// rolls back what followed the last commit on failure; inside an outer
// transaction only COMMIT INTERVAL commits, and the outer one stays open.
class TPreparedQuery::TCommitRule {
 public:
  explicit TCommitRule(TPreparedQuery& query) : query_(query), target_(*query.SourceTables.front()->Cursor) {}
  TCommitRule(const TCommitRule&) = delete;
  TCommitRule& operator=(const TCommitRule&) = delete;
  ~TCommitRule() {
    if (!owned_ || finished_) return;
    try {
      target_.Directory().Rollback();
    } catch (...) {
      // The failure that brought us here is the one to report.
    }
  }

  void Start() {
    TDataDirectory& database = target_.Directory();
    if (database.InTransaction()) return;
    if (!query_.CommitIntervalGiven) {
      const std::array<int32_t, 5>& sizes = database.Session().BufferSizes();
      const int32_t recordSize = std::max<int32_t>(1, target_.GetRecordSize());
      // Records over half the buffer would give 0 rows: at least one.
      query_.CommitInterval = std::max<int32_t>(1, std::min<int32_t>(2 * sizes[0] / recordSize, sizes[1]));
    }
    database.StartTransaction();
    owned_ = true;
  }

  void RowDone(int32_t count) {
    const bool interval = query_.CommitInterval > 0 && count % query_.CommitInterval == 0;
    if (owned_) {
      if (interval) {
        target_.Directory().Commit(false, query_.CommitFlush);
        target_.Refresh();
        query_.RowsAffected = count;
      }
      return;
    }
    query_.RowsAffected = count;
    if (query_.CommitIntervalGiven && interval) {
      TDataDirectory& database = target_.Directory();
      database.Commit(false, query_.CommitFlush);
      // An intermediate commit clears the database's transaction mark while
      // its tables stay in the transaction: the outer transaction goes on,
      // so the mark comes back, or its ROLLBACK and COMMIT would be refused
      // and the rows after the last step would stay pending.
      database.StartTransaction();
      target_.Refresh();
    }
  }

  void Finish(int32_t count) {
    if (!owned_) return;
    finished_ = true;
    target_.Directory().Commit(true, query_.CommitFlush);
    query_.RowsAffected = count;
  }

 private:
  TPreparedQuery& query_;
  TDataCursor& target_;
  bool owned_ = false;
  bool finished_ = false;
};

void TPreparedQuery::StoreValue(TDataCursor& cursor, const TUpdateField& column, std::string_view valueText,
                                const TExpToken& value, uint8_t* record) {
  const uint16_t field = static_cast<uint16_t>(column.FieldNumber);
  if (value.IsNull != 0) {
    cursor.SetTableFieldValue(field, record, true, nullptr);
    return;
  }
  const std::string& tableName = SourceTables.front()->TableName;
  if (column.DataType == kFieldTypeBlob) {
    const bool text =
        value.DataType == kFieldTypeString || value.SubType == kSubTypeMemo || value.SubType == kSubTypeFormattedMemo;
    // Strings and memos go without their terminating zero.
    const int32_t length =
        value.DataType == kFieldTypeString
            ? static_cast<int32_t>(value.ValueText().size())
            : std::max<int32_t>(value.DataSize - (text && value.DataType == kFieldTypeBlob ? 1 : 0), 0);
    int32_t size = 0;
    cursor.CheckResult(cursor.OpenBlob(field, record, true, size, true, kBlobOpenReadWrite), tableName);
    if (Kind == kKindUpdate) cursor.CheckResult(cursor.TruncateBlob(field, record, true, 0), tableName);
    if (length > 0 && value.Value != nullptr) {
      cursor.CheckResult(cursor.PutBlob(field, record, true, 0, length, value.Value), tableName);
    }
    return;
  }
  TExpTree stored = NewExpTree();
  stored->DataType = column.DataType;
  stored->SubType = column.SubType;
  stored->SetDataSize(cursor.GetTableFieldDefinition(field).definition.PhysicalSize);
  stored->Scale = column.Scale;
  AssignConvertedValue(*stored, value);
  if (stored->IsNull != 0) {
    Fail("Type mismatch between column " + column.ColumnName + " and constant value " + std::string(valueText) +
         " in " + std::string(GetKindName(Kind)) + " statement");
  }
  cursor.SetTableFieldValue(field, record, false, stored->Value);
}

int32_t TPreparedQuery::ExecuteDataChange() {
  switch (Kind) {
    case kKindInsert:
      if (InsertSelect) {
        ExecuteInsertSelect();
      } else {
        ExecuteInsertValues();
      }
      break;
    case kKindUpdate:
      ExecuteUpdate();
      break;
    case kKindDelete:
      ExecuteDelete();
      break;
    default:
      break;
  }
  return RowsAffected;
}

void TPreparedQuery::ExecuteInsertValues() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoInc(NoAutoInc);
  RowsAffected = 0;
  target.AllocRecordBuffer();
  uint8_t* record = target.GetRecordBuffer();
  cursor.InitRecordBuffer(record);
  try {
    for (size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
      TExpTree value = EvaluateExpression(*UpdateValues[i]->Value, nullptr, this, {}, LanguageId, SortId);
      StoreValue(cursor, *UpdateFields[i], UpdateValues[i]->ValueText, *value, record);
    }
    cursor.AppendRecord(record, true);
  } catch (...) {
    cursor.FreeOpenBlobs(record);
    throw;
  }
  RowsAffected = 1;
}

void TPreparedQuery::ExecuteInsertSelect() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  auto* select = static_cast<TPreparedQuery*>(InsertQuery);
  TDataCursor& source = *select->ResultDataCursor();
  cursor.SetSuppressAutoInc(NoAutoInc);
  TCommitRule commit(*this);
  commit.Start();
  RowsAffected = 0;
  target.AllocRecordBuffer();
  uint8_t* record = target.GetRecordBuffer();
  std::vector<uint8_t> row(source.RecordBufferSize(), 0);
  const int32_t total = source.GetRecordCount();
  int32_t lastReported = 0;
  int32_t counter = 1;
  int32_t count = 0;
  bool abort = false;
  // A live SELECT over the target itself would meet the rows appended here
  // and copy without end: it copies the rows it counted at the start.
  const TSourceTable& from = *select->SourceTables.front();
  const bool sameTable = select->LiveResult && from.InMemory == target.InMemory &&
                         from.DirectoryName == target.DirectoryName && from.TableName == target.TableName;
  int32_t remaining = sameTable ? total : -1;
  source.SetToBegin();
  while (!abort && remaining != 0 && source.GetNextRecord(row.data()) == 0) {
    if (remaining > 0) --remaining;
    ReportRowProgress(lastReported, counter, total, abort);
    ++counter;
    cursor.InitRecordBuffer(record);
    try {
      for (size_t i = 0; i < UpdateFields.size() && i < select->ResultFields.size(); ++i) {
        const TResultField& column = *select->ResultFields[i];
        // A live result is the source table's own cursor: its columns are
        // the table's fields; a canned one has fields of its own.
        TExpTree value = NewExpTree();
        value->Kind = kKindColumn;
        value->DataType = select->LiveResult ? column.DataType : column.ResultDataType;
        value->SubType = select->LiveResult ? column.SubType : column.ResultSubType;
        value->SetDataSize(select->LiveResult ? column.Size : column.ResultSize);
        value->Scale = select->LiveResult ? column.Scale : column.ResultScale;
        value->FieldNo = static_cast<uint16_t>(select->LiveResult ? column.FieldNumber : column.ResultFieldNumber);
        source.LoadColumnValue(row.data(), *value);
        StoreValue(cursor, *UpdateFields[i], column.ExpressionText.empty() ? column.ColumnName : column.ExpressionText,
                   *value, record);
      }
      cursor.AppendRecord(record, true);
    } catch (...) {
      cursor.FreeOpenBlobs(record);
      throw;
    }
    ++count;
    commit.RowDone(count);
  }
  commit.Finish(count);
  if (lastReported != 100 && total > 0) ReportProgress(100, abort);
}

void TPreparedQuery::PrepareChangeWalk() {
  DropSourceFilters();
  if (WhereExpression != nullptr) CheckCondition(*WhereExpression);
  if (WhereResidue != nullptr) CheckCondition(*WhereResidue);
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
    for (const std::unique_ptr<TJoin>& join : table->Joins) {
      if (join->Condition != nullptr) CheckCondition(*join->Condition);
    }
    table->Cursor->Refresh();
  }
  for (const std::unique_ptr<TSourceTable>& table : FunctionTables) table->Cursor->Refresh();
  if (WhereExpression != nullptr || WhereResidue != nullptr) {
    DistributeWhere(1);
    if (!NoJoinOptimize && ShouldReorderJoins()) ReorderJoins();
    DistributeWhere(2);
  }
}

void TPreparedQuery::ExecuteUpdate() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoInc(NoAutoInc);
  PrepareChangeWalk();
  TCommitRule commit(*this);
  commit.Start();
  RowsAffected = 0;
  const int32_t total = cursor.GetRecordCount();
  int32_t lastReported = 0;
  int32_t counter = 1;
  int32_t lastMoved = -1;
  int32_t lastCounted = -1;
  int32_t count = 0;
  bool abort = false;
  for (bool row = FirstJoinedRow(); row && !abort; row = NextJoinedRow()) {
    const int32_t physical = cursor.GetPhysicalRecordNumber();
    if (physical != lastMoved) {
      lastMoved = physical;
      ReportRowProgress(lastReported, counter, total, abort);
      ++counter;
    }
    if (!EvaluateWhereResidue() || !EvaluateJoinFilter()) continue;
    uint8_t* record = target.GetRecordBuffer();
    try {
      cursor.CheckResult(cursor.GetCurrentRecord(record, true), target.TableName);
      for (size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
        TExpTree value =
            EvaluateExpression(*UpdateValues[i]->Value, nullptr, this, GetSourceColumnValue, LanguageId, SortId);
        StoreValue(cursor, *UpdateFields[i], UpdateValues[i]->ValueText, *value, record);
      }
      cursor.ModifyRecord(record, true, false);
    } catch (...) {
      cursor.FreeOpenBlobs(record);
      cursor.CancelRecord();
      throw;
    }
    cursor.CheckResult(cursor.GetCurrentRecord(record, false), target.TableName);
    if (physical != lastCounted) {
      lastCounted = physical;
      ++count;
      commit.RowDone(count);
    }
  }
  commit.Finish(count);
  if (lastReported != 100 && total > 0) ReportProgress(100, abort);
}

void TPreparedQuery::ExecuteDelete() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  PrepareChangeWalk();
  TCommitRule commit(*this);
  commit.Start();
  RowsAffected = 0;
  const int32_t total = cursor.GetRecordCount();
  int32_t lastReported = 0;
  int32_t counter = 1;
  int32_t count = 0;
  bool abort = false;
  bool row = FirstJoinedRow();
  while (row && !abort) {
    ReportRowProgress(lastReported, counter, total, abort);
    ++counter;
    if (!EvaluateWhereResidue() || !EvaluateJoinFilter()) {
      row = NextJoinedRow();
      continue;
    }
    // The cursor stays where the record was: the walk reads on from there to
    // the record that followed it. Repositioned, it would stand on that
    // record already and the next read would pass over it.
    cursor.DeleteRecord(target.GetRecordBuffer(), false);
    ++count;
    commit.RowDone(count);
    row = NextJoinedRowAfterDelete();
  }
  commit.Finish(count);
  if (lastReported != 100 && total > 0) ReportProgress(100, abort);
}

}  // namespace vt::sql
