// What the expression parser, checker and evaluator need of the SQL layer.
// The SQL layer implements these interfaces; the expression code only calls
// them. All of them run on the thread that owns the statement.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "tables/expr/evaluation_cursor.h"

namespace vt::tables {

class TExpToken;
class TExpressionParser;
class TDataQuery;

// A table named in an SQL statement. LASTAUTOINC and IDENT_CURRENT nodes
// and bound column nodes carry one in their `Cursor`.
class TSourceTable : public TCursorLink {
 public:
  ~TSourceTable() override = default;
  // The table cursor the source table opened; null before it has one.
  TEvaluationCursor* LinkedCursor() override { return nullptr; }
  bool IsSourceTable() const override { return true; }
  // Splits a table name, possibly with a path, into its directory
  // ("Memory" for in-memory tables) and the bare name without ".DAT"; the
  // extension is added where a cursor takes the name. Never raises.
  virtual void SetTableName(std::string_view name) = 0;
};

// One SQL statement with its text. It owns one TExpressionParser created
// with the statement as owner, whose `ErrorCode` is VTDB_SQLPARSE, and its
// list of parameters and of queries.
class TQueryStatement {
 public:
  virtual ~TQueryStatement() = default;
  // The statement's parser; sub-selects are parsed on the same text.
  virtual TExpressionParser& Parser() = 0;
  // Appends a "?" parameter node (borrowed: the tree that holds it owns it)
  // to the list of parameters, numbered in order of appearance.
  virtual void AddParam(TExpToken* param) = 0;
  virtual size_t ParamCount() const = 0;
  // Forgets the parameters from position `count` on; the parser calls it
  // when it releases a tree that a failed parse had left unfinished.
  virtual void TruncateParams(size_t count) = 0;
  // `TDataQuery.Create` (statement): a new query bound to this statement.
  virtual std::unique_ptr<TDataQuery> CreateDataQuery() = 0;
  // Takes ownership of the query and returns its index in the list.
  virtual int AddQuery(std::unique_ptr<TDataQuery> query) = 0;
};

// One query of a statement; a sub-select is one as well.
class TDataQuery {
 public:
  virtual ~TDataQuery() = default;
  virtual void SetSubSelect(bool subSelect) = 0;
  // Parses one statement from the statement's parser starting at the
  // current token, leaving the first token after it current. The expression
  // parser calls it for IN (SELECT ...) after SetSubSelect(true): it parses
  // a sub-select (not a UNION part, no previous query) with SELECT current.
  virtual void ParseStatement() = 0;
  // Column binding callbacks for CheckExpression: set `FieldNo`,
  // `TableName`, `Cursor`, `DataType`, `SubType`, `DataSize` and `Scale`;
  // false for an unknown column.
  virtual bool BindSourceColumn(TExpToken& token) = 0;
  virtual bool BindResultColumn(TExpToken& token) = 0;
  // Number of result columns of this (sub-select) query.
  virtual int ResultColumnCount() = 0;
  // Gives a sub-select node the name, table, type, subtype, size and scale
  // of the single result column; false when it cannot.
  virtual bool BindSubSelectColumn(TExpToken& token) = 0;
  // Applies a copy of `expression`, bound to the result fields, as the
  // filter of the result cursor, replacing the one set before.
  virtual void SetResultFilter(const TExpToken& expression) = 0;
  // The cursor over the query's result set; null while the query has none.
  virtual TEvaluationCursor* ResultCursor() { return nullptr; }
  // `TSourceTable.Create` (query): a new table with no correlated objects,
  // owned by this query. The checker asks for it for the table of
  // LASTAUTOINC and IDENT_CURRENT, so it goes to the query's function
  // tables, never to the source tables that give rows.
  virtual TSourceTable& CreateSourceTable() = 0;
};

}  // namespace vt::tables
