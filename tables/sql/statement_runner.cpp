// Running one SQL text and printing its result: the developer's tool and
// its tests share it.
#include <ostream>

#include "tables/errors/engine_error.h"
#include "tables/sql/prepared_query.h"

namespace vt::sql {

namespace {

// Runs one SQL text and writes its outcome as lines of text: a tab-separated header and rows when
// there is a result cursor, otherwise the count of affected rows. Engine errors are printed to the
// same stream and turned into return code 1, while success returns 0.
std::string Joined(const std::vector<std::string>& items) {
  std::string line;
  for (size_t i = 0; i < items.size(); ++i) line += (i == 0 ? "" : "\t") + items[i];
  return line;
}

}  // namespace

int RunStatementText(vt::tables::TDataDirectory& directory, std::string_view text, std::ostream& out) {
  TQueryStatement statement(directory, MakePreparedQuery);
  try {
    statement.Prepare(text);
    auto* cursor = dynamic_cast<vt::tables::TDataCursor*>(statement.Execute(0, false, nullptr, {}));
    if (cursor == nullptr) {
      out << "rows affected: " << statement.RowsAffected << "\n";
      return 0;
    }
    // Should reading the rows fail, this header is already written and the error line follows it.
    out << Joined(ResultColumnNames(*cursor)) << "\n";
    for (const std::vector<std::string>& row : ReadResultRows(*cursor)) out << Joined(row) << "\n";
  } catch (const vt::tables::EVTDBEngineError& error) {
    if (error.ErrorCode() == vt::tables::VTDB_SQLPARSE) {
      out << "SQL error - " << error.ContextMessage() << "\n";
    } else {
      out << error.what() << "\n";
    }
    return 1;
  }
  return 0;
}

}  // namespace vt::sql
