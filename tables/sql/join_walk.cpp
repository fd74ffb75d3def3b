// The nested-loop walk over the source tables: each join installs its
// condition, with the driving table's current values filled in as
// constants, as a filter on the joined table's cursor, so that the joined
// table is positioned only on its matching rows. Also the progress report
// that every row loop of a statement (SELECT, INSERT ... SELECT, UPDATE,
// DELETE) makes as it walks.
#include <algorithm>
#include <string>

#include "tables/expr/filter_preparation.h"
#include "tables/expr/tree_operations.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/source_table.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

constexpr TErrorCode kEndOfTable = 8706;

bool IsComparison(const TExpToken& node) {
  return node.Kind == kKindBinary && node.Code >= kCodeEqual && node.Code <= kCodeLessEqual;
}

bool IsCaseFunction(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && (node->Code == kCodeUpper || node->Code == kCodeLower);
}

TDataQuery& QueryOf(const TSourceTable& table) {
  return *static_cast<TDataQuery*>(table.Query);
}

TSourceTable* TableOf(const TExpToken* column) {
  if (column == nullptr || column->Cursor == nullptr) return nullptr;
  TCursorLink* link = CursorLinkOf(column->Cursor);
  if (!link->IsSourceTable()) return nullptr;
  return static_cast<TSourceTable*>(static_cast<vt::tables::TSourceTable*>(link));
}

// A copy of the node's own fields with no operands of its own.
TExpTree CopyNode(const TExpToken& node) {
  TExpTree copy = NewExpTree();
  copy->Assign(node);
  copy->Left = nullptr;
  copy->Right = nullptr;
  copy->Third = nullptr;
  copy->Args.clear();
  copy->Parent = nullptr;
  return copy;
}

}  // namespace

void TJoin::AddCondition(uint8_t kind, TExpTree condition, uint8_t connective) {
  if (condition == nullptr) return;
  if (Kind == 0) {
    Kind = kind;
    if (Condition == nullptr) {
      Condition = std::move(condition);
      return;
    }
  }
  if (Condition == nullptr) {
    Condition = std::move(condition);
    return;
  }
  TExpTree node = NewExpTree();
  node->Kind = kKindBinary;
  node->Code = connective == kCodeOr ? kCodeOr : kCodeAnd;
  node->Text = node->Code == kCodeOr ? "OR" : "AND";
  node->DataType = kFieldTypeBoolean;
  node->DataSize = 2;
  node->Left = Condition.release();
  node->Right = condition.release();
  node->Left->Parent = node.get();
  node->Right->Parent = node.get();
  Condition = std::move(node);
}

namespace {

void ReverseTree(TExpToken* node) {
  if (node == nullptr) return;
  if (node->Kind == kKindUnary) {
    ReverseTree(node->Left);
  } else if (IsComparison(*node)) {
    SwapComparisonOperands(*node);
  } else if (node->Kind == kKindBinary) {
    ReverseTree(node->Left);
    ReverseTree(node->Right);
  }
}

}  // namespace

void TJoin::ReverseCondition() {
  ReverseTree(Condition.get());
}

TExpTree TJoin::BuildFilterExpression(TExpToken& node) {
  TDataQuery& query = QueryOf(*Table);
  const TColumnFetch fetch = TPreparedQuery::GetSourceColumnValue;
  auto prepare = [&](const TExpToken& n) {
    return PrepareFilterExpression(n, &query, fetch, false, false, query.LanguageId, query.SortId);
  };
  auto evaluateAs = [&](const TExpToken& value, const TExpToken& typeOf) {
    return ConvertConstantOperand(typeOf, value, &query, query.LanguageId, query.SortId, fetch);
  };
  // Both sides evaluated for the driving row: a constant comparison.
  auto constantComparison = [&](const TExpToken& n) {
    TExpTree copy = CopyNode(n);
    TExpTree left = evaluateAs(*n.Left, *n.Left);
    TExpTree right = evaluateAs(*n.Right, *n.Left);
    copy->Left = left.release();
    copy->Right = right.release();
    return copy;
  };
  if (node.Kind == kKindUnary) {
    TExpTree copy = CopyNode(node);
    if (node.Left != nullptr) copy->Left = BuildFilterExpression(*node.Left).release();
    return copy;
  }
  if (node.Left == nullptr || node.Right == nullptr) return prepare(node);
  if (!IsComparison(node)) {
    TExpTree copy = CopyNode(node);
    copy->Left = BuildFilterExpression(*node.Left).release();
    copy->Right = BuildFilterExpression(*node.Right).release();
    return copy;
  }
  TExpToken* leftColumn = FindColumnToken(node.Left);
  TExpToken* rightColumn = FindColumnToken(node.Right);
  if (leftColumn != nullptr && rightColumn != nullptr) {
    TSourceTable* leftTable = TableOf(leftColumn);
    TSourceTable* rightTable = TableOf(rightColumn);
    if (leftTable != rightTable) {
      TExpTree copy = CopyNode(node);
      if (IsCaseFunction(node.Left) && IsCaseFunction(node.Right) && node.Left->Code == node.Right->Code) {
        copy->NoCase = 1;
      }
      TExpTree left = BuildFilterExpression(*node.Right);
      TExpTree right = evaluateAs(*node.Left, *node.Right);
      copy->Left = left.release();
      copy->Right = right.release();
      MirrorComparisonOperator(*copy);
      return copy;
    }
    if (leftTable == JoinedTable) return prepare(node);
    return constantComparison(node);
  }
  if (leftColumn == nullptr && rightColumn != nullptr) {
    SwapComparisonOperands(node);
    leftColumn = rightColumn;
  }
  if (leftColumn != nullptr && TableOf(leftColumn) == JoinedTable) return prepare(node);
  return constantComparison(node);
}

void TJoin::ApplyFilter() {
  if (Condition == nullptr) return;
  TExpTree tree = BuildFilterExpression(*Condition);
  TDataCursor& cursor = *JoinedTable->Cursor;
  // The joined table's columns name its cursor, so that the cursor serves
  // the driving row's values from an index (it reads them from the record
  // under test either way); the tree is built anew for every driving row.
  RelinkColumns(tree.get(), static_cast<TCursorLink*>(static_cast<vt::tables::TSourceTable*>(JoinedTable)),
                static_cast<TCursorLink*>(&cursor), true);
  TFilter* filter = static_cast<TFilter*>(Filter);
  if (filter == nullptr) {
    filter = cursor.AddFilter(nullptr, {}, false, false, false, false, false, {}, true, tree.release());
    Filter = filter;
    cursor.ActivateFilter(filter);
  } else {
    cursor.ReplaceFilterExpression(tree.release(), filter);
  }
}

void TJoin::DropFilter() {
  if (Filter == nullptr) return;
  TFilter* filter = static_cast<TFilter*>(Filter);
  Filter = nullptr;
  if (JoinedTable != nullptr && JoinedTable->Cursor != nullptr && JoinedTable->Cursor->IsOpen()) {
    JoinedTable->Cursor->DropFilter(filter);
  }
}

bool TJoin::First() {
  if (Kind != 0) ApplyFilter();
  const bool found = JoinedTable->First(Kind);
  return found || Kind == 2;
}

void TSourceTable::AddJoin(uint8_t kind, TExpTree condition, TSourceTable& joinedTable, uint8_t connective) {
  for (const std::unique_ptr<TJoin>& join : Joins) {
    if (join->JoinedTable == &joinedTable && (join->Kind == kind || join->Kind == 0)) {
      join->AddCondition(kind, std::move(condition), connective);
      return;
    }
  }
  auto join = std::make_unique<TJoin>(this, 0, &joinedTable, nullptr);
  join->Kind = kind;
  join->Condition = std::move(condition);
  Joins.push_back(std::move(join));
}

TJoin* TSourceTable::FindJoin(uint8_t kind, const TSourceTable& joinedTable) const {
  for (const std::unique_ptr<TJoin>& join : Joins) {
    if (join->Kind == kind && join->JoinedTable == &joinedTable) return join.get();
  }
  return nullptr;
}

void TSourceTable::SetJoinLevels() {
  for (const std::unique_ptr<TJoin>& join : Joins) {
    if (join->Kind == 0) continue;
    join->JoinedTable->JoinLevel = static_cast<uint16_t>(JoinLevel + 1);
    join->JoinedTable->SetJoinLevels();
  }
}

void TSourceTable::SeekFirst() {
  Cursor->SetToBegin();
  ReadNext();
}

void TSourceTable::ReadNext() {
  const TErrorCode code = Cursor->GetNextRecord(RecordBuffer.data());
  if (code == kEndOfTable) {
    AtEnd = true;
  } else if (code == 0) {
    AtEnd = false;
  } else {
    Cursor->CheckResult(code, TableName);
  }
}

bool TSourceTable::StartJoins() {
  for (const std::unique_ptr<TJoin>& join : Joins) {
    if (!join->First()) return false;
  }
  return true;
}

bool TSourceTable::First(uint8_t kind) {
  SeekFirst();
  if (AtEnd) {
    if (kind == 2) {
      for (const std::unique_ptr<TJoin>& join : Joins) join->First();
    }
    return false;
  }
  if (Joins.empty()) return true;
  while (!AtEnd) {
    if (StartJoins()) return true;
    ReadNext();
  }
  return false;
}

bool TSourceTable::AdvanceJoins(int index) {
  if (index < 0) return false;
  TJoin& join = *Joins[static_cast<size_t>(index)];
  if (join.JoinedTable->Next()) return true;
  if (!AdvanceJoins(index - 1)) return false;
  // The join's condition may name tables that an earlier join of this row
  // has just moved on (a WHERE comparison combined into this join), so its
  // filter is built again for the restart.
  return join.First();
}

bool TSourceTable::Next() {
  if (Joins.empty()) {
    ReadNext();
    return !AtEnd;
  }
  if (AdvanceJoins(static_cast<int>(Joins.size()) - 1)) return true;
  for (;;) {
    ReadNext();
    if (AtEnd) return false;
    if (StartJoins()) return true;
  }
}

bool TSourceTable::FirstFromCurrent() {
  ReadNext();
  if (AtEnd) {
    for (const std::unique_ptr<TJoin>& join : Joins) join->First();
    return false;
  }
  if (Joins.empty()) return true;
  while (!AtEnd) {
    if (StartJoins()) return true;
    ReadNext();
  }
  return false;
}

void TPreparedQuery::ReportRowProgress(int32_t& lastReported, int32_t counter, int32_t total, bool& abort) {
  // The driving table may have grown since it was counted: no percent
  // without a count, and never past 100.
  if (total <= 0) return;
  const int64_t percent = std::min<int64_t>(100, (int64_t{counter} * 100 + total / 2) / total);
  if (percent >= lastReported + GetProgressPercent()) {
    ReportProgress(static_cast<int>(percent), abort);
    lastReported = static_cast<int32_t>(percent);
  }
}

}  // namespace vt::sql
