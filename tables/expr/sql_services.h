// What the expression parser, checker and evaluator need of the SQL layer.
// The SQL layer implements these interfaces; the expression code only calls
// them. All of them run on the thread that owns the statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tables/expr/evaluation_cursor.h"
#include "tables/expr/field_definition.h"

namespace vt::tables {

class TExpToken;
class TExpressionParser;
class TDataQuery;
class TDataCursor;
class TDataDirectory;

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

// Parameter values as the query component hands them to a statement.
//
// One definition per parameter, in "?" order (definition i binds marker i):
// `FieldNumber` the position + 1, `FieldName`, `DataType`, `SubType`,
// `Size` = `PhysicalSize`, `Decimals` = `PhysicalDecimals` and `Offset`.
// The value buffer holds, at each definition's `Offset`:
//
//   offset  size            contents
//   0       1               has-value byte: 0 null, 1 a value
//   1       Size            the value in the dataset framework's native form
//
// except for BLOB-typed parameters (type 3), whose Size is
// kBlobParamValueSize and whose value is a reference to bytes the caller
// keeps alive until Execute returns:
//
//   1       4               length in bytes (uint32, host order)
//   5       sizeof(void*)   address of the first byte (host order)
//
// A statement takes at most kMaxQueryParams parameters.
inline constexpr int kMaxQueryParams = 1024;
inline constexpr size_t kBlobParamValueSize = sizeof(uint32_t) + sizeof(const uint8_t*);

// The statement kind of a SELECT that yields rows; any other kind leaves no
// result cursor.
inline constexpr uint8_t kStatementKindSelect = 1;

inline void WriteBlobParamValue(uint8_t* value, uint32_t length, const uint8_t* bytes) {
  std::memcpy(value, &length, sizeof(length));
  std::memcpy(value + sizeof(length), &bytes, sizeof(bytes));
}

inline void ReadBlobParamValue(const uint8_t* value, uint32_t& length, const uint8_t*& bytes) {
  std::memcpy(&length, value, sizeof(length));
  std::memcpy(&bytes, value + sizeof(length), sizeof(bytes));
}

// One SQL statement with its text. It owns one TExpressionParser created
// with the statement as owner, whose `ErrorCode` is VTDB_SQLPARSE, and its
// list of parameters and of queries.
//
// The query component creates statements through CreateQueryStatement and
// runs them with the operations of the second group; a statement is used by
// the thread of its session.
class TQueryStatement {
 public:
  using TPasswordRequest = std::function<bool()>;
  // Percent done; setting `abort` asks the statement to stop.
  using TProgressReport = std::function<void(int percent, bool& abort)>;

  virtual ~TQueryStatement() = default;

  // --- preparing and running (the query component's side) ---
  // A statement that only serves the expression parser keeps the defaults:
  // Prepare and Execute raise VTDB_NOTINITIALIZED, the setters are ignored.

  // Whether a SELECT should give a live result (set before Prepare).
  virtual void SetRequestLive(bool live) { (void)live; }
  // Parses the text, whose parameters stand as "?" markers, and sets the
  // statement kind. A syntax error raises EVTDBEngineError VTDB_SQLPARSE
  // with the SQL layer's message; the statement stays usable.
  virtual void Prepare(std::string_view text);
  // Row limit of results; -1 for none. Reaches a prepared statement at once.
  virtual void SetMaxRowCount(int32_t count) { (void)count; }
  // Asked for the password of an encrypted table.
  virtual void SetPasswordCallback(TPasswordRequest callback) { (void)callback; }
  // Hears the progress of the execution.
  virtual void SetProgressCallback(TProgressReport callback) { (void)callback; }
  // Binds `paramCount` parameters from `definitions` and `values` (layout
  // above) and runs the statement. Answers the result cursor (a
  // TDataCursor), which belongs to the statement, or null unless the
  // statement yields rows; sets RowsAffected and ExecutionTime. Engine
  // failures raise EVTDBEngineError (SQL errors VTDB_SQLPARSE).
  virtual TEvaluationCursor* Execute(int paramCount, bool wantProgress, const uint8_t* values,
                                     const std::vector<TFieldDefinition>& definitions);
  // The kind of the prepared statement (kStatementKindSelect, ...).
  virtual uint8_t StatementKind() const { return 0; }
  // Rows changed or produced by the last execution, and its time.
  virtual int32_t GetRowsAffected() const { return 0; }
  virtual double GetExecutionTime() const { return 0; }

  // --- parsing (the expression parser's side) ---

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

// Makes the statements of the query component. The SQL layer registers it
// at start-up (the table engine cannot link the SQL layer). Thread-safe.
using TQueryStatementFactory = std::unique_ptr<TQueryStatement> (*)(TDataDirectory& directory);
void RegisterQueryStatementFactory(TQueryStatementFactory factory);
TQueryStatementFactory RegisteredQueryStatementFactory();
// A statement on `directory`; raises EVTDBEngineError VTDB_NOTINITIALIZED
// when no SQL layer registered its factory.
std::unique_ptr<TQueryStatement> CreateQueryStatement(TDataDirectory& directory);

}  // namespace vt::tables
