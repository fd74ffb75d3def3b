#include "tables/sql/source_table.h"

#include "tables/base/path_helpers.h"
#include "tables/session/data_session.h"

namespace vt::sql {

using namespace vt::tables;

TSourceTable::TSourceTable(vt::tables::TDataQuery* query, const TDataDirectory& statementDirectory)
    : Query(query), statementDirectory_(statementDirectory) {}

TSourceTable::~TSourceTable() {
  Joins.clear();
  Cursor.reset();
  if (directory_ != nullptr) statementDirectory_.Session().CloseDataDirectory(*directory_);
}

void TSourceTable::Open(const TPasswordCallback& password, bool writable) {
  TDataSession& session = statementDirectory_.Session();
  if (directory_ == nullptr) {
    std::string path;
    if (InMemory) {
      session.CallMemoryDirHook(path);
      directory_ = &session.OpenDataDirectory(kMemoryDirectoryName, path);
    } else if (session.ServerSide()) {
      session.CallDatabaseDirHook(DirectoryName, path);
      directory_ = &session.OpenDataDirectory(DirectoryName, path);
    } else {
      directory_ = &session.OpenDataDirectory("", DirectoryName);
    }
  }
  Cursor = std::make_unique<TDataCursor>(*directory_);
  Cursor->SetTableName(TableName + std::string(kTableExtension));
  Cursor->SetReadOnly(!writable);
  Cursor->SetExclusive(false);
  Cursor->SetInMemory(InMemory);
  Cursor->SetSqlSource(true);
  Cursor->SetPasswordCallback(password);
  try {
    Cursor->Open();
  } catch (...) {
    Cursor->SetPasswordCallback({});
    throw;
  }
  Cursor->SetPasswordCallback({});
  RecordBuffer.clear();
}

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
