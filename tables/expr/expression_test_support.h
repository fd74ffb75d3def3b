// Test helpers for expression trees: a one-line description of a tree and
// an in-memory stand-in for the SQL layer's statement, query and source
// table. Used only by the tests of this folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tables/expr/exp_token.h"
#include "tables/expr/expression_parser.h"
#include "tables/expr/sql_services.h"

namespace vt::tables::testing {

// "(code left right)" for operators, "[column]" for columns, "table.[column]"
// with a correlation, constants by text ("NULL", "?" for parameters),
// "fn:code(arg, ...)" for functions and predicates, "SELECT" for sub-selects.
inline std::string Describe(const TExpToken* node) {
  if (node == nullptr) return "-";
  switch (node->Kind) {
    case kKindUnary:
      return "(" + std::to_string(node->Code) + " " + Describe(node->Left) + ")";
    case kKindBinary:
      return "(" + std::to_string(node->Code) + " " + Describe(node->Left) + " " + Describe(node->Right) + ")";
    case kKindColumn:
      return (node->TableName.empty() ? "" : node->TableName + ".") + "[" + node->ColumnName + "]";
    case kKindConstant:
      return node->IsParam ? "?" : node->IsNull ? "NULL" : "'" + node->Text + "':" + std::to_string(node->DataType);
    case kKindSubSelect:
      return "SELECT";
    default: {
      std::string text = "fn" + std::to_string(node->Code) + "(";
      for (size_t i = 0; i < node->Args.size(); ++i) text += (i ? ", " : "") + Describe(node->Args[i]);
      return text + ")";
    }
  }
}

class TTestSourceTable : public TSourceTable {
 public:
  void SetTableName(std::string_view name) override { Name = std::string(name); }
  std::string Name;
};

class TTestQueryStatement;

// A sub-select that reads "SELECT <name>" and stops at the next token.
class TTestDataQuery : public TDataQuery {
 public:
  explicit TTestDataQuery(TTestQueryStatement& statement) : statement_(statement) {}
  void SetSubSelect(bool subSelect) override { SubSelect = subSelect; }
  void ParseStatement() override;
  bool BindSourceColumn(TExpToken&) override { return false; }
  bool BindResultColumn(TExpToken&) override { return false; }
  int ResultColumnCount() override { return ColumnCount; }
  bool BindSubSelectColumn(TExpToken& token) override {
    if (ColumnType == 0) return false;
    token.ColumnName = Column;
    token.DataType = ColumnType;
    token.DataSize = 4;
    return true;
  }
  void SetResultFilter(const TExpToken&) override {}
  TSourceTable& CreateSourceTable() override {
    Sources.push_back(std::make_unique<TTestSourceTable>());
    return *Sources.back();
  }

  bool SubSelect = false;
  int ColumnCount = 1;
  uint8_t ColumnType = kFieldTypeInteger;
  std::string Column;
  std::vector<std::unique_ptr<TTestSourceTable>> Sources;

 private:
  TTestQueryStatement& statement_;
};

class TTestQueryStatement : public TQueryStatement {
 public:
  TTestQueryStatement() : parser_(this) {
    parser_.ErrorCode = static_cast<int16_t>(VTDB_SQLPARSE);
    parser_.ErrorContext = "SQL statement";
  }
  TExpressionParser& Parser() override { return parser_; }
  void AddParam(TExpToken* param) override { Params.push_back(param); }
  size_t ParamCount() const override { return Params.size(); }
  void TruncateParams(size_t count) override { Params.resize(std::min(count, Params.size())); }
  std::unique_ptr<TDataQuery> CreateDataQuery() override { return std::make_unique<TTestDataQuery>(*this); }
  int AddQuery(std::unique_ptr<TDataQuery> query) override {
    Queries.push_back(std::move(query));
    return static_cast<int>(Queries.size() - 1);
  }

  std::vector<TExpToken*> Params;
  std::vector<std::unique_ptr<TDataQuery>> Queries;

 private:
  TExpressionParser parser_;
};

inline void TTestDataQuery::ParseStatement() {
  TExpressionParser& parser = statement_.Parser();
  if (!parser.IsKeyword("SELECT")) parser.RaiseParseError("SELECT keyword expected, instead found '");
  parser.NextToken();
  Column = parser.GetTokenText();
  parser.NextToken();
}

}  // namespace vt::tables::testing
