/*
 * Ties one table of a statement to the directory it lives in and to the cursor that reads it.
 * SetTableName works out the bare table name and its directory, Open turns these into an open
 * directory and cursor, and the field lookups answer from that cursor. Names can change only while
 * the table isn't open. The record buffer is managed separately and has to be allocated after each
 * Open.
 */
#include "tables/sql/source_table.h"

#include <algorithm>

#include "tables/base/path_helpers.h"
#include "tables/cursor/data_table.h"
#include "tables/session/data_session.h"

namespace vt::sql {

using namespace vt::tables;

TSourceTable::TSourceTable(vt::tables::TDataQuery* query, const TDataDirectory& statementDirectory)
    : Query(query), statementDirectory_(statementDirectory) {}

// The order matters: the cursor was built on the directory, so it must be gone before the
// directory is closed.
TSourceTable::~TSourceTable() {
  Joins.clear();
  Cursor.reset();
  if (directory_ != nullptr) statementDirectory_.Session().CloseDataDirectory(*directory_);
}

void TSourceTable::Open(const TPasswordCallback& password, bool writable) {
  TDataSession& session = statementDirectory_.Session();
  // The directory is opened once and kept, so calling Open again replaces only the cursor.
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
    if (session.ServerSide()) {
      uint8_t flag = 0;
      session.CallDatabaseFlagHook(InMemory ? std::string(kMemoryDirectoryName) : DirectoryName, flag);
      directory_->SetDatabaseFlag(flag);
    }
  }
  Cursor = std::make_unique<TDataCursor>(*directory_);
  // SetTableName stripped the extension, so it is put back here.
  Cursor->SetTableName(TableName + std::string(kTableExtension));
  Cursor->SetReadOnly(!writable);
  Cursor->SetExclusive(false);
  Cursor->SetInMemory(InMemory);
  Cursor->SetSqlSource(true);
  Cursor->SetPasswordCallback(password);
  try {
    Cursor->Open();
  } catch (...) {
    // The callback is cleared on failure as well as on success, so the cursor never keeps it
    // beyond this call.
    Cursor->SetPasswordCallback({});
    throw;
  }
  Cursor->SetPasswordCallback({});
  // The new cursor may have a different record size, so a buffer from an earlier open can't be
  // reused.
  FreeRecordBuffer();
}

void TSourceTable::AllocRecordBuffer() {
  FreeRecordBuffer();
  if (Cursor != nullptr) RecordBuffer.assign(Cursor->RecordBufferSize(), 0);
}

void TSourceTable::FreeRecordBuffer() {
  RecordBuffer.clear();
  RecordBuffer.shrink_to_fit();
}

namespace {

// Only A to Z are folded; other bytes must match exactly. The size check comes first because
// std::equal would otherwise read past a shorter b.
bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The table's own definitions (not a list the cursor was given as an SQL
// result); a remote cursor knows only its list.
std::vector<TFieldDefinition> TableFields(const TDataCursor& cursor) {
  std::vector<TFieldDefinition> fields;
  if (cursor.Table() != nullptr) {
    TDataFile& data = cursor.Table()->DataFile();
    for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
  } else {
    for (const TCursorField& field : cursor.Fields()) fields.push_back(field.definition);
  }
  return fields;
}

}  // namespace

// Returns the 1-based position, so the third column gives 3, and 0 when the table isn't open or
// has no such column.
uint16_t TSourceTable::GetFieldNumber(std::string_view name) const {
  if (!IsOpen()) return 0;
  std::vector<TFieldDefinition> fields = TableFields(*Cursor);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (SameName(fields[i].FieldName, name)) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

// On false, both output arguments are left untouched.
bool TSourceTable::GetFirstFieldDefinition(uint16_t& fieldNumber, std::string& name) const {
  if (!IsOpen()) return false;
  std::vector<TFieldDefinition> fields = TableFields(*Cursor);
  if (fields.empty()) return false;
  fieldNumber = fields.front().FieldNumber;
  name = fields.front().FieldName;
  return true;
}

// InMemory must be set before this call, because it takes precedence over any path in the name. A
// name without a path falls back to the statement's own directory.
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
  // A correlation name that is already set survives; otherwise the table answers to its bare name.
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (IsOpen() || name == CorrelationName) return;
  CorrelationName = name;
}

}  // namespace vt::sql
