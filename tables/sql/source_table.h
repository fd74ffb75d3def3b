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
  // `writable`. In a server-side session the database-flag hook's answer
  // is stored with the directory. `password` is asked only during the
  // open. Raises the cursor's engine error; the cursor then stays, closed.
  void Open(const vt::tables::TPasswordCallback& password, bool writable);

  bool IsOpen() const { return Cursor != nullptr && Cursor->IsOpen(); }

  // The current record of this table during execution: a zero-filled block
  // of the cursor's record-buffer size (none without a cursor). Allocating
  // again drops the old block.
  void AllocRecordBuffer();
  void FreeRecordBuffer();
  uint8_t* GetRecordBuffer() { return RecordBuffer.empty() ? nullptr : RecordBuffer.data(); }
  uint16_t RecordBufferSize() const { return static_cast<uint16_t>(RecordBuffer.size()); }
  void FreeJoins() { Joins.clear(); }

  // The join walk: joins hang on their driving table, each placing its
  // condition, with the driving row's values, as a filter on the joined
  // table's cursor. Cursor errors pass out unchanged.
  void AddJoin(uint8_t kind, TExpTree condition, TSourceTable& joinedTable, uint8_t connective = 0);
  bool HasJoin(uint8_t kind, const TSourceTable& joinedTable) const { return FindJoin(kind, joinedTable) != nullptr; }
  TJoin* FindJoin(uint8_t kind, const TSourceTable& joinedTable) const;
  void SetJoinLevels();
  void SeekFirst();
  void ReadNext();
  // The first row of the subtree rooted here; `kind` 2 starts the joins
  // below even without a row so that they get their filters.
  bool First(uint8_t kind);
  bool Next();
  // As First, reading on from the cursor's current position.
  bool FirstFromCurrent();

  // The 1-based position of the field `name` (compared ignoring case) in
  // the open table's own field list; 0 when the table has none of that
  // name or is not open.
  uint16_t GetFieldNumber(std::string_view name) const;
  // The number and name of the open table's first field; false when there
  // is none.
  bool GetFirstFieldDefinition(uint16_t& fieldNumber, std::string& name) const;

  // Orderings of the executor: the order the tables were named in (the
  // order "*" expands them in) and the depth in the join tree.
  static bool CompareByNumber(const TSourceTable& a, const TSourceTable& b) { return a.Number < b.Number; }
  static bool CompareByJoinLevel(const TSourceTable& a, const TSourceTable& b) { return a.JoinLevel < b.JoinLevel; }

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
  bool StartJoins();
  bool AdvanceJoins(int index);

  const vt::tables::TDataDirectory& statementDirectory_;
  vt::tables::TDataDirectory* directory_ = nullptr;  // a session reference, released by the destructor
};

}  // namespace vt::sql
