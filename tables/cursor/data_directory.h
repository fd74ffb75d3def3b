// A database of one engine session: a folder of tables, the in-memory
// database ("Memory"), or a database on a server addressed by name.
//
// It keeps the shared open tables so that every cursor of the session that
// opens a table shares one TDataTable, decides whether a table may be
// opened, created, deleted or renamed while others use it, answers whether a
// table exists, makes names for temporary tables and runs transactions over
// all its open tables. Used by its session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/cursor/table_definition.h"
#include "tables/storage/data_file.h"
#include "tables/storage/index_file.h"

namespace vt::tables {

class TDataSession;
class TDataTable;
class TFileList;
class TQueryStatement;

// Directory requests of remote sessions.
inline constexpr uint16_t REQUEST_STARTTXN = 11;
inline constexpr uint16_t REQUEST_COMMITTXN = 12;
inline constexpr uint16_t REQUEST_ROLLBACKTXN = 13;
inline constexpr uint16_t REQUEST_TABLEEXISTS = 46;

class TDataDirectory {
 public:
  // `list` is the open-file list of its tables (the process's by default).
  explicit TDataDirectory(TDataSession& session, TFileList* list = nullptr);
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  // The open-file list of tables opened from now on (null: the process's).
  void SetFileList(TFileList* list) { list_ = list; }
  TFileList* FileList() const { return list_; }
  const std::string& DatabaseName() const { return databaseName_; }
  // The folder with a trailing delimiter; empty for an in-memory database.
  const std::string& Path() const { return path_; }
  void SetNames(std::string databaseName, std::string path) {
    databaseName_ = std::move(databaseName);
    path_ = std::move(path);
  }
  // The database name for remote and server-side sessions, else the path.
  std::string GetDirectoryName() const;
  // The session's references (OpenDataDirectory / CloseDataDirectory).
  int32_t ReferenceCount() const { return referenceCount_; }
  void SetReferenceCount(int32_t count) { referenceCount_ = count; }
  // References of the directory's users; Release stops at 0.
  void AddRef() { ++useCount_; }
  void Release() {
    if (useCount_ > 0) --useCount_;
  }
  uint16_t UseCount() const { return useCount_; }
  // The handle a database server gave this directory (remote sessions).
  int32_t ServerHandle() const { return serverHandle_; }
  // Reads the server handle from the session's current reply.
  void ReadServerHandle();

  // The shared open table of `name`: 0, or -VTDB_OSEACCES when refused.
  // Failures of opening the files propagate.
  int OpenTable(std::string_view name, TDataTable*& table, bool exclusive, bool sharedExclusive, bool inMemory,
                bool temporary, bool sqlResult = false, bool sqlSource = false);
  // One user less; 0, or -VTDB_OSENOENT when the table is not listed.
  int ReleaseTable(TDataTable* table, bool destroying, bool sqlResult = false, bool sqlSource = false);
  // A new table, opened exclusively for its creator: 0 or -VTDB_OSEACCES.
  int CreateTable(std::string_view name, bool inMemory, bool temporary, const TDataFileLayout& layout,
                  const TTableIndexes& indexes, TDataTable*& table);
  int DeleteTable(std::string_view name, bool inMemory);
  int RenameTable(std::string_view name, const std::string& newName, bool inMemory, bool toBackup);
  bool TableExists(std::string_view name, bool inMemory);
  // The first free "<5 digits of the thread id><n>.DAT".
  std::string GetTempTableName(bool inMemory);
  const std::vector<std::unique_ptr<TDataTable>>& OpenTables() const { return openTables_; }

  // The SQL statements of a server-side session's database, so that the
  // server can free what a client left behind: a statement registers when
  // it is created and unregisters when it is destroyed. Other sessions keep
  // no list. A server-side directory that closes frees the statements still
  // registered.
  void AddStatement(TQueryStatement& statement);
  void RemoveStatement(TQueryStatement& statement);
  // Frees the statements clients left behind (server side); their tables
  // may sit in other directories of the session.
  void FreeServerStatements();
  const std::vector<TQueryStatement*>& ServerStatements() const { return serverStatements_; }

  // A per-database flag byte that a server-side session's database-flag
  // hook supplies when the SQL layer opens the database.
  uint8_t DatabaseFlag() const { return databaseFlag_; }
  void SetDatabaseFlag(uint8_t flag) { databaseFlag_ = flag; }

  bool InTransaction() const { return inTransaction_; }
  void StartTransaction(bool localOnly = false);
  void Commit(bool final, bool flush, bool localOnly = false);
  void Rollback(bool localOnly = false);

 private:
  TDataTable* FindTable(std::string_view name, bool inMemory) const;
  std::unique_ptr<TDataTable> NewTable(std::string_view name, bool exclusive, bool inMemory, bool temporary);
  void DropUnusedTable(TDataTable* table);
  bool Remote() const;
  void SendHandleRequest(uint16_t code, std::initializer_list<uint8_t> flags = {});

  TDataSession& session_;
  TFileList* list_;
  int32_t serverHandle_ = 0;
  std::string databaseName_;
  std::string path_;
  std::vector<std::unique_ptr<TDataTable>> openTables_;
  std::vector<TQueryStatement*> serverStatements_;  // owned while registered
  uint16_t useCount_ = 0;
  uint8_t databaseFlag_ = 0;
  bool inTransaction_ = false;
  int32_t referenceCount_ = 0;
};

}  // namespace vt::tables
