// A table named in an SQL statement: its name as written resolved to a
// directory and a bare table name, the correlation name the statement uses
// for it, and (once opened) its cursor.
//
// A source table belongs to one query and is used by the thread that owns
// the statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/expr/sql_services.h"
#include "tables/sql/query_records.h"

namespace vt::sql {

// The directory name of tables in the in-memory database.
inline constexpr std::string_view kMemoryDirectoryName = "Memory";
// The extension of a table's data file.
inline constexpr std::string_view kTableExtension = ".DAT";

class TSourceTable : public vt::tables::TSourceTable {
 public:
  // `query` owns the table; `statementDirectory` is the directory of the
  // statement, where a name without a path is looked for. Both borrowed.
  TSourceTable(vt::tables::TDataQuery* query, const vt::tables::TDataDirectory& statementDirectory);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  vt::tables::TEvaluationCursor* LinkedCursor() override { return Cursor.get(); }

  // Splits `name` into `DirectoryName` and the bare `TableName` (no folder,
  // no ".DAT"; "\" and "/" both separate folders). The ".DAT" is added
  // where a cursor takes the name. Nothing while the cursor is open or for
  // the stored name; never raises. An empty correlation name becomes the
  // bare table name.
  void SetTableName(std::string_view name) override;
  // Nothing while the cursor is open.
  void SetCorrelationName(std::string_view name);

  // Opens the table's directory (through the session, so it is shared and
  // reference-counted) and a cursor on the table, read-only unless
  // `writable`. `password` is asked only during the open. Raises the
  // cursor's engine error; the cursor then stays, closed.
  void Open(const vt::tables::TPasswordCallback& password, bool writable);

  bool IsOpen() const { return Cursor != nullptr && Cursor->IsOpen(); }

  vt::tables::TDataQuery* Query;
  std::unique_ptr<vt::tables::TDataCursor> Cursor;
  bool InMemory = false;
  uint16_t JoinLevel = 0;
  uint16_t Number = 0;
  std::string DirectoryName;
  std::string TableName;
  std::string CorrelationName;
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::unique_ptr<TJoin>> Joins;
  bool AtEnd = false;

 private:
  const vt::tables::TDataDirectory& statementDirectory_;
  vt::tables::TDataDirectory* directory_ = nullptr;  // a session reference, released by the destructor
};

}  // namespace vt::sql
