// Checking of a parsed expression tree: binding its column references,
// typing every node and refusing operands an operator or function does not
// accept. Every finding raises the given engine error code with its message;
// nothing already done is undone. Runs on the caller's thread over a tree
// the caller owns.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "tables/errors/engine_error.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/sql_services.h"

namespace vt::tables {

// Binds a column reference of its owner: sets `FieldNo`, `TableName`,
// `Cursor`, `DataType`, `SubType`, `DataSize`, `Scale`; false when there is
// no such column.
using TBindColumn = std::function<bool(TExpToken& node)>;

// Checks `node` and everything below it in place. `bind` may be empty (no
// column binds). `query` is the SQL query that owns the tree, or null for a
// table cursor; LASTAUTOINC and IDENT_CURRENT open source tables on it.
void CheckExpression(TErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                     bool stringsAsColumns, bool completeBooleans, const TBindColumn& bind, TDataQuery* query,
                     TExpToken* parent, TExpToken* node, std::string_view context);

// Gives a node whose `DataType` and `SubType` name a data type (a CAST node
// or a column definition) its `DataSize` and `Scale` from the arguments in
// `Args` positions 1 and 2, checking them.
void CheckTypeSizeArguments(TErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                            TExpToken& node, std::string_view context);

// The result type of IF, IFNULL and COALESCE from the argument at `first`
// on; `name` is the function's keyword.
void ResolveChoiceType(std::string_view name, TErrorCode errorCode, std::string_view databaseName,
                       bool completeBooleans, TExpToken& node, size_t first, std::string_view context,
                       std::string_view tableName);

// Turns a boolean node in place into the comparison (copy of the node) = True.
void CompleteBooleanNode(TExpToken& node);

}  // namespace vt::tables
