// The records a parsed SQL statement hangs on its queries: select-list
// items, INSERT/UPDATE columns and values, column and index definitions,
// ORDER BY and GROUP BY items, JOIN conditions and the planner's joins.
//
// Each record borrows the query that owns it and owns its expression trees;
// the query holds the records in lists of std::unique_ptr. A record is used
// by the thread that owns its statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/expr/exp_token.h"

namespace vt::sql {

using vt::tables::TExpTree;

class TDataQuery;
class TSourceTable;

// Aggregate of a select-list item.
enum class TAggregate : uint8_t { None = 0, Sum = 1, RunSum = 2, Min = 3, Max = 4, Avg = 5, Count = 6 };

// One select-list item.
struct TResultField {
  explicit TResultField(TDataQuery* query) : Query(query) {}
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  // Stores a changed name; an item without an alias yet takes the name as
  // its alias unless it is "*".
  void SetColumnName(std::string_view name);

  TDataQuery* Query;                    // borrowed owner
  TSourceTable* SourceTable = nullptr;  // borrowed, bound by the checks
  std::string ColumnName;
  int16_t FieldNumber = 0;
  std::string TableName;  // correlation name qualifying the column
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  std::string Alias;
  bool AliasDerived = true;
  int16_t ResultFieldNumber = 0;
  uint8_t ResultDataType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ResultSize = 0;
  uint8_t ResultScale = 0;
  bool IsExpression = false;
  TAggregate Aggregate = TAggregate::None;
  std::string ExpressionText;
  TExpTree Expression;
  // The field number of an AVG column's hidden count column.
  int16_t AverageCountField = 0;
};

// An INSERT column or an UPDATE SET column; "*" stands for every column.
struct TUpdateField {
  explicit TUpdateField(TDataQuery* query) : Query(query) {}
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* Query;
  TSourceTable* SourceTable = nullptr;
  std::string ColumnName;
  int16_t FieldNumber = 0;
  std::string TableName;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  std::string ColumnText;
  TExpTree Column;
};

// An INSERT VALUES entry or an UPDATE SET value.
struct TUpdateValue {
  explicit TUpdateValue(TDataQuery* query) : Query(query) {}
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* Query;
  std::string ValueText;
  TExpTree Value;
};

// A column definition of CREATE TABLE or a column action of ALTER TABLE.
struct TCreateField {
  explicit TCreateField(TDataQuery* query) : Query(query) {}
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  // Copies name, type and size from `Column` and numbers the field. A
  // REDEFINE of two names (the old one as `Column`'s left operand) keeps
  // the old name in `Name` and the new one in `NewName`.
  void FillFromToken(uint16_t fieldNumber);

  TDataQuery* Query;
  std::string Name;
  std::string NewName;
  uint16_t FieldNumber = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  std::string Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  uint8_t CharCase = 0;  // 0 NOCHANGE, 1 LOWER, 2 UPPER
  bool CharCaseGiven = false;
  std::string MinValue;
  bool MinGiven = false;
  std::string MaxValue;
  bool MaxGiven = false;
  std::string DefaultValue;
  bool DefaultGiven = false;
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  int16_t Position = 0;
  std::string DefinitionText;
  TExpTree Column;
};

// An index definition: CREATE INDEX, a primary key or an ALTER TABLE key
// action, and the TEXT INDEX column list.
struct TCreateIndex {
  explicit TCreateIndex(TDataQuery* query) : Query(query) {}
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  // Rebuilds `ColumnNames` from the chain in `Columns`; a quoted string
  // names its column by its text.
  void BuildColumnNames();

  TDataQuery* Query;
  std::string Name;
  std::vector<std::string> ColumnNames;
  bool Descending = false;
  bool Unique = false;
  bool NoCase = false;
  uint8_t Compression = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  std::string ColumnText;
  // Column-name nodes; each next node hangs as the left operand of the
  // previous one.
  TExpTree Columns;
};

// An ORDER BY or GROUP BY item: a name, or a 1-based column number.
struct TOrderByField {
  explicit TOrderByField(TDataQuery* query) : Query(query) {}
  TOrderByField(const TOrderByField&) = delete;
  TOrderByField& operator=(const TOrderByField&) = delete;

  TDataQuery* Query;
  std::string ColumnName;
  std::string TableName;
  // Kept whole (not cut to 16 bits) so that a number past the select list
  // is reported as such instead of wrapping onto another column.
  int64_t ColumnNumber = 0;
  bool Descending = false;
};

struct TGroupByField : TOrderByField {
  using TOrderByField::TOrderByField;
};

// A JOIN ... ON condition.
struct TJoinExpression {
  explicit TJoinExpression(TDataQuery* query) : Query(query) {}
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* Query;
  uint8_t Kind = 0;               // 1 [INNER] JOIN, 2 LEFT [OUTER], 3 RIGHT [OUTER]
  TSourceTable* Table = nullptr;  // borrowed, the joined table
  // Owned until the planner takes it over (release()), so that a statement
  // that fails before planning frees it.
  TExpTree Condition;
};

// A planned join from a driving table. In every comparison of its
// condition that links two tables, the left operand refers to the driving
// table and the right one to the joined table.
struct TJoin {
  TJoin() = default;
  TJoin(TSourceTable* table, uint8_t kind, TSourceTable* joinedTable, TExpTree condition)
      : Table(table), Kind(kind), JoinedTable(joinedTable), Condition(std::move(condition)) {}
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  // Nothing for no condition; a join without a kind takes both; otherwise
  // the conditions are joined by `connective`, the AND or OR that linked
  // the new one where it came from (AND when it had none).
  void AddCondition(uint8_t kind, TExpTree condition, uint8_t connective = 0);
  // Every comparison's operands swapped and its operator mirrored.
  void ReverseCondition();
  // The filter for the joined table under the driving table's current row.
  TExpTree BuildFilterExpression(vt::tables::TExpToken& node);
  void ApplyFilter();
  void DropFilter();
  // Positions the joined table on its first row for the driving row; a
  // left outer join without one still gives true (the null row).
  bool First();

  TSourceTable* Table = nullptr;  // borrowed, the driving table
  uint8_t Kind = 0;               // 0 not yet set, 1 inner, 2 left outer, 3 right outer
  TSourceTable* JoinedTable = nullptr;
  TExpTree Condition;
  void* Filter = nullptr;  // handle of the filter on the joined table's cursor
};

}  // namespace vt::sql
