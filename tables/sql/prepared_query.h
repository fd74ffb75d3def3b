// A query that is checked, planned and run: the statement's queries made by
// MakePreparedQuery. The parse side is TDataQuery's; this class adds the
// semantic checks and column binding, the join plan and the SELECT
// execution with its result table.
//
// A query is used by the thread that owns its statement. Every check fails
// with EVTDBEngineError VTDB_SQLPARSE and the check's message; engine errors
// of cursors, sorting and table creation pass through unchanged.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/filter.h"
#include "tables/expr/expression_evaluation.h"
#include "tables/sql/data_query.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {

// The name of the hidden count column of an AVG column, followed by its
// own field number.
inline constexpr std::string_view kAverageCountPrefix = "Sys__Avg__Count";
// Result column names are cut to this many characters.
inline constexpr size_t kResultNameMax = 30;
// Result columns, ORDER BY, GROUP BY and DISTINCT items.
inline constexpr size_t kMaxColumns = 1024;
// No index delivers the ORDER BY.
inline constexpr uint8_t kNoOrderIndex = 255;

// Moves the column tokens linked to `from` over to `to`. With `fixParams`
// a parameter becomes a plain constant: the copy it sits in is made anew
// for every execution, so its value cannot change under the cursor.
void RelinkColumns(vt::tables::TExpToken* node, const vt::tables::TCursorLink* from, vt::tables::TCursorLink* to,
                   bool fixParams);

class TPreparedQuery : public TDataQuery {
 public:
  explicit TPreparedQuery(TQueryStatement& statement);
  ~TPreparedQuery() override;
  TPreparedQuery(const TPreparedQuery&) = delete;
  TPreparedQuery& operator=(const TPreparedQuery&) = delete;

  // Checks the parsed query, opens its tables, plans its joins and (for a
  // SELECT) sets up its live or canned result.
  void Prepare() override;
  // Runs a prepared SELECT and returns the result's row count; the other
  // kinds run elsewhere and return 0 here.
  int32_t Execute(bool intoCallerCursor) override;
  void MergeUnion() override;
  void SortByOrderBy() override;
  vt::tables::TEvaluationCursor* ResultCursor() override { return resultCursor_; }
  vt::tables::TDataCursor* ResultDataCursor() const { return resultCursor_; }

  // Binding callbacks of the expression checker.
  bool BindSourceColumn(vt::tables::TExpToken& token) override;
  bool BindResultColumn(vt::tables::TExpToken& token) override;
  bool BindSubSelectColumn(vt::tables::TExpToken& token) override;
  void SetResultFilter(const vt::tables::TExpToken& comparison) override;

  // Name resolution: the table of a column (the first table of FROM that
  // has it when no correlation name is written), a table by correlation
  // name (the first for an empty name), a result column by name.
  TSourceTable* FindColumnTable(std::string_view correlation, std::string_view column, uint16_t& fieldNumber) const;
  TSourceTable* FindSourceTable(std::string_view correlation) const;
  TResultField* FindResultColumn(bool includeAggregates, std::string_view column, std::string_view correlation,
                                 int16_t& resultNumber) const;
  // The value callbacks of the evaluator: a bound column's value in its
  // table's current record buffer (null for a table standing on its null
  // row, or an unbound token); a result column's value in a result record.
  static void GetSourceColumnValue(void* owner, const uint8_t* record, vt::tables::TExpToken& result);
  static void GetResultColumnValue(void* owner, const uint8_t* record, vt::tables::TExpToken& result);

  // The name of a result column as the naming rule gives it.
  static std::string MakeResultColumnName(const TResultField& field);
  // `base` with "_" and `n`, cut in front so that the whole fits 30.
  static std::string AppendNameNumber(const std::string& base, int n);

  // Join planning.
  void ChainSourceTables();
  void LinkJoinClauses();
  void ReverseRightJoins();
  void ExtractWhereJoins();
  void SortSourceTables();
  void PruneChainLinks();
  void DropSourceFilters();
  // Pass 1 before the join order is chosen, pass 2 after it.
  void DistributeWhere(int pass);
  bool ShouldReorderJoins() const;
  void ReorderJoins();
  void RerootJoinTree(uint8_t kind, TSourceTable& table);
  bool FirstJoinedRow();
  bool NextJoinedRow();
  bool NextJoinedRowAfterDelete();
  bool EvaluateWhereResidue();
  bool EvaluateJoinFilter();

  // Execution state.
  bool AggregateOnly = false;
  bool SingleTableCount = false;
  bool HasBlobColumns = false;
  bool HasCalculatedBlob = false;
  bool OrderByFromGrouping = false;
  uint8_t OrderByIndex = kNoOrderIndex;
  bool OrderByOnExpression = false;
  vt::tables::TExpTree WhereResidue;
  vt::tables::TExpTree JoinFilter;
  bool FirstRowPending = false;
  uint16_t HiddenCountColumns = 0;
  int32_t RowLimit = -1;
  // Counted for tests and tools: rows the row loop read from the walk.
  int64_t JoinedRowsRead = 0;
  // Groups a GROUP BY keeps in memory; the rows of further groups go to
  // the result table and its sort groups them.
  size_t GroupsInMemoryLimit = 65536;

 private:
  // Preparation (query_checks.cpp).
  void PrepareSelect();
  void PrepareDataChange();
  void OpenSourceTables();
  void OpenFunctionTables();
  void ExpandAllColumns();
  void CheckResultTypes();
  void BindResultFields();
  void CheckAggregateMix() const;
  void CheckUnion() const;
  void CheckHaving();
  void CheckOrderBy();
  void CheckGroupBy();
  void CheckDistinct() const;
  void BindTargetColumns(bool allowAll);
  void CheckTargetValues();
  void CheckCondition(vt::tables::TExpToken& tree);
  bool Grouped() const { return HasGroupBy || AggregateOnly; }
  [[noreturn]] void Fail(std::string_view message) const;

  // Data changes (change_execution.cpp).
  class TCommitRule;
  int32_t ExecuteDataChange();
  void ExecuteInsertValues();
  void ExecuteInsertSelect();
  void ExecuteUpdate();
  void ExecuteDelete();
  void PrepareChangeWalk();
  void StoreValue(vt::tables::TDataCursor& cursor, const TUpdateField& column, std::string_view valueText,
                  const vt::tables::TExpToken& value, uint8_t* record);
  // Definitions and transactions (definition_execution.cpp).
  int32_t ExecuteDefinition();
  void ExecuteCreateTable();
  void ExecuteCreateIndex();
  void ExecuteAlterTable();
  void ExecuteDropTable();
  void ExecuteDropIndex();
  void ExecuteTransaction();
  // An index definition over `fields` from its record: the column names
  // become field numbers (11949 for a name not among them).
  vt::tables::TIndexDefinition MakeIndexDefinition(const TCreateIndex& index, const std::string& name,
                                                   const std::vector<vt::tables::TFieldDefinition>& fields,
                                                   bool textIndex) const;
  vt::tables::TIndexDefinition MakeTextIndexDefinition(const std::vector<vt::tables::TFieldDefinition>& fields) const;

  // Live and canned results (select_execution.cpp).
  bool CanBeLive() const;
  void MatchOrderByIndex();
  void SetUpLiveResult();
  void ComputeOrderByFromGrouping();
  void CreateResultTable();
  void CloseResult();
  int32_t ExecuteSelect();
  void ExecuteSelectRows();
  void ExecuteAggregateRow();
  // A canned result's field in its cursor's own list (9985 when none).
  const vt::tables::TFieldDefinition& ResultDefinition(uint16_t field) const;
  void FillResultRow(uint8_t* record);
  void AppendResultRow(uint8_t* record);
  void AccumulateAggregates(bool first, const uint8_t* row, uint8_t* group);
  void FinishAverages(uint8_t* group);
  bool TestHaving(const uint8_t* group);
  void SortResult(const std::vector<std::pair<uint16_t, bool>>& fields, int64_t limit, bool distinct,
                  bool caseInsensitive, bool grouping);
  // The progress report of every row loop, SELECT's and the data changes'
  // (join_walk.cpp).
  void ReportRowProgress(int32_t& lastReported, int32_t counter, int32_t total, bool& abort);
  int32_t ResultRecordCount();
  // GROUP BY and ORDER BY ... TOP served in memory (rows_in_memory.cpp):
  // whether this execution does so, each row that would be appended, and
  // the groups or first rows written to the result table at the end.
  struct TRowsInMemory;
  bool StartRowsInMemory();
  void KeepRowInMemory(const uint8_t* record);
  void FinishRowsInMemory();

  // Planning helpers (join_planning.cpp).
  TSourceTable* TableOfColumn(const vt::tables::TExpToken& column) const;
  void CollectTables(const vt::tables::TExpToken* tree, std::vector<TSourceTable*>& tables) const;
  vt::tables::TExpToken* ExtractNode(vt::tables::TExpToken* node, vt::tables::TExpToken* parent);
  bool ExtractComparison(vt::tables::TExpToken* node);
  void AddResidue(vt::tables::TExpTree& target, vt::tables::TExpToken* condition, uint8_t connective);
  void PlaceConditions(const vt::tables::TExpToken* node, const vt::tables::TExpToken* parent, int pass);
  void PlaceTableCondition(TSourceTable& table, const vt::tables::TExpToken& condition,
                           const vt::tables::TExpToken* parent, int pass);
  bool ReachesThroughLinks(TSourceTable& from, TSourceTable& to) const;
  TJoin* LinkInto(TSourceTable& table, TSourceTable** holder = nullptr) const;
  void Renumber();
  void TakeFilter(TSourceTable& table, vt::tables::TExpTree condition);
  bool EvaluateTree(const vt::tables::TExpToken& tree);

  vt::tables::TDataCursor* resultCursor_ = nullptr;        // borrowed from a source table when live
  std::unique_ptr<vt::tables::TDataCursor> ownedResult_;   // a canned result
  vt::tables::TDataDirectory* resultDirectory_ = nullptr;  // a session reference
  vt::tables::TFilter* resultFilter_ = nullptr;
  std::vector<uint8_t> rowRecord_;
  std::unique_ptr<TRowsInMemory> rowsInMemory_;
};

// The factory a statement is given so that its queries check, plan and run.
std::unique_ptr<TDataQuery> MakePreparedQuery(TQueryStatement& statement);

// A result as texts, through the cursor's own field list without its hidden
// fields, in the cursor's order from its first row: NULL values as "NULL",
// memos as their text, other BLOBs as "(BLOB)". The cursor ends after its
// last row.
std::vector<std::string> ResultColumnNames(const vt::tables::TDataCursor& cursor);
std::vector<std::vector<std::string>> ReadResultRows(vt::tables::TDataCursor& cursor);

// Prepares and runs `text` over `directory` and writes the result's column
// names and rows, tab-separated, one line each (or the rows affected), or
// "SQL error - " and the message for an SQL error and the engine's message
// for any other. Returns 0, or 1 after an error.
int RunStatementText(vt::tables::TDataDirectory& directory, std::string_view text, std::ostream& out);

}  // namespace vt::sql
