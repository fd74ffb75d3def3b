#include "tables/sql/source_table.h"

#include "tables/base/path_helpers.h"
#include "tables/session/data_session.h"

namespace vt::sql {

using namespace vt::tables;

TSourceTable::TSourceTable(vt::tables::TDataQuery* query, const TDataDirectory& statementDirectory)
    : Query(query), statementDirectory_(statementDirectory) {}

TSourceTable::~TSourceTable() = default;

void TSourceTable::SetTableName(std::string_view name) {
  if (IsOpen()) return;
  std::string path = NormalizePathDelimiters(name);
  if (path == TableName) return;
  // The name after the last delimiter, so "Orders.dat" and "Orders.DAT" both
  // give "Orders" (the extension is compared ignoring case).
  TableName = ExtractBareFileName(path, kTableExtension);
  const bool serverSide = statementDirectory_.Session().ServerSide();
  if (InMemory) {
    DirectoryName = kMemoryDirectoryName;
  } else if (ContainsPath(path)) {
    size_t delimiter = path.rfind(kPathDelimiter);
    std::string directory = delimiter == std::string::npos ? std::string() : path.substr(0, delimiter);
    DirectoryName = serverSide ? TrimBackslashes(directory) : RemoveTrailingBackslashes(directory);
  } else {
    DirectoryName = serverSide ? statementDirectory_.DatabaseName() : statementDirectory_.Path();
  }
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (IsOpen() || name == CorrelationName) return;
  CorrelationName = name;
}

}  // namespace vt::sql
