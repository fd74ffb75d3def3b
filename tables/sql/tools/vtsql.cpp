// vtsql parse "<text>": prepares the text and prints a summary of the parse
// tree of its first statement, or "SQL error - " and the message.
// vtsql run <folder> "<text>": runs the text over the tables of the folder
// and prints the result's column names and rows (tab-separated), or
// "SQL error - " and the message.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "tables/cursor/data_directory.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/query_statement.h"

namespace {

using namespace vt::sql;

// A condition in a compact form: columns, constants (strings quoted as
// read, so a doubled quote shows as one), comparisons, AND and OR; any
// other part as "...".
std::string ConditionText(const vt::tables::TExpToken* node) {
  using namespace vt::tables;
  if (node == nullptr) return "";
  // Table T1 and column A give "T1.A"; without a table name only "A" is written.
  if (node->Kind == kKindColumn) return (node->TableName.empty() ? "" : node->TableName + ".") + node->ColumnName;
  if (node->Kind == kKindConstant) {
    // Tested before the type, so a parameter shows as "?" whatever its type or value.
    if (node->IsParam) return "?";
    return node->DataType == kFieldTypeString ? "'" + node->ValueText() + "'" : node->Text;
  }
  // The order must follow the codes from kCodeEqual to kCodeLessEqual, because the code's distance
  // from kCodeEqual is the index: distance 0 gives "=" and distance 5 gives "<=".
  static const char* const kOperators[] = {"=", "<>", ">", "<", ">=", "<="};
  if ((node->Kind == kKindBinary || node->Kind == kKindStringCompare) && node->Code >= kCodeEqual &&
      node->Code <= kCodeLessEqual) {
    return ConditionText(node->Left) + " " + kOperators[node->Code - kCodeEqual] + " " + ConditionText(node->Right);
  }
  // Both sides are written without parentheses, so the tree for (A = 1 OR B = 2) AND C = 3 prints
  // as A = 1 OR B = 2 AND C = 3.
  if (node->Kind == kKindBinary && (node->Code == kCodeAnd || node->Code == kCodeOr)) {
    return ConditionText(node->Left) + (node->Code == kCodeAnd ? " AND " : " OR ") + ConditionText(node->Right);
  }
  return "...";
}

// Prints one header line for the query and an indented line for each part that is present, so an
// absent clause leaves no trace in the output.
void PrintQuery(const TDataQuery& query, int number) {
  std::cout << "query " << number << ": " << TDataQuery::GetKindName(query.Kind);
  if (query.IsSubSelect) std::cout << " sub-select";
  // Whether duplicates are kept is read from the query before this one in the union, not from this
  // one; with no previous query it prints "union all".
  if (query.IsUnionPart) std::cout << (query.UnionPrevious && !query.UnionPrevious->UnionAll ? " union" : " union all");
  if (query.Distinct) std::cout << " distinct";
  // A negative count means there is no TOP, so TOP 0 is still printed.
  if (query.TopCount >= 0) std::cout << " top " << query.TopCount;
  std::cout << "\n";
  for (const auto& field : query.ResultFields) {
    std::cout << "  column";
    if (!field->TableName.empty()) std::cout << " " << field->TableName << ".";
    // The space goes either before the table name or here, never both, giving "column T1.A" or
    // "column A".
    std::cout << (field->TableName.empty() ? " " : "")
              << (field->IsExpression ? field->ExpressionText : field->ColumnName);
    if (field->Aggregate != TAggregate::None) std::cout << " aggregate " << static_cast<int>(field->Aggregate);
    if (!field->Alias.empty()) std::cout << " as " << field->Alias;
    std::cout << "\n";
  }
  // Either condition is enough, so an in-memory target without a name still gets its line.
  if (!query.TableName.empty() || query.InMemory) {
    std::cout << "  into " << (query.InMemory ? "memory " : "") << query.TableName << "\n";
  }
  for (const auto& table : query.SourceTables) {
    std::cout << "  table " << table->Number << " " << table->DirectoryName << " " << table->TableName << " as "
              << table->CorrelationName << "\n";
  }
  for (const auto& join : query.JoinExpressions) {
    std::cout << "  join " << static_cast<int>(join->Kind) << " " << join->Table->CorrelationName << "\n";
  }
  if (query.HasWhere) std::cout << "  where " << ConditionText(query.WhereExpression.get()) << "\n";
  for (const auto& item : query.GroupByFields) {
    // A column number other than 0 means the item was given by position and is printed as that
    // number; 0 falls back to the name. ORDER BY items below work the same way.
    std::cout << "  group by " << (item->ColumnNumber ? std::to_string(item->ColumnNumber) : item->ColumnName) << "\n";
  }
  if (query.HasHaving) std::cout << "  having\n";
  for (const auto& item : query.OrderByFields) {
    std::cout << "  order by " << (item->ColumnNumber ? std::to_string(item->ColumnNumber) : item->ColumnName)
              << (item->Descending ? " desc" : "") << "\n";
  }
}

int Run(const std::string& folder, const std::string& text) {
  vt::tables::TDataSession session;
  vt::tables::TDataDirectory& directory = session.OpenDataDirectory("", folder);
  // The statement lives only inside this call, so it is gone before the directory is closed.
  const int code = RunStatementText(directory, text, std::cout);
  session.CloseDataDirectory(directory);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "run") return Run(argv[2], argv[3]);
  // Wrong arguments return 2, which keeps them apart from 1 for a text that failed.
  if (argc != 3 || std::string_view(argv[1]) != "parse") {
    std::cerr << "usage: vtsql parse \"<text>\" | vtsql run <folder> \"<text>\"\n";
    return 2;
  }
  vt::tables::TDataSession session;
  // Parsing needs no folder: the directory is built directly on the session, and the text is
  // prepared but not executed.
  vt::tables::TDataDirectory directory(session);
  TQueryStatement statement(directory);
  try {
    statement.Prepare(argv[2]);
  } catch (const vt::tables::EVTDBEngineError& error) {
    std::cout << "SQL error - " << error.ContextMessage() << "\n";
    return 1;
  }
  std::cout << "parameters: " << statement.ParamCount() << "\n";
  // Queries are numbered from 0, by their place in the statement's list.
  for (size_t i = 0; i < statement.Queries.size(); ++i) PrintQuery(*statement.Queries[i], static_cast<int>(i));
  return 0;
}
