/*
 * Keeps one shared table object per name and storage kind, and lets callers open, create, delete
 * or rename it according to its use count and exclusive mode. A table stays listed while it has
 * users or a transaction holds it, and is freed after that. Transactions run over all listed
 * tables, and a table opened meanwhile joins. In a remote session the server is asked first and
 * the local tables follow, unless the caller wants local work alone.
 */
#include "tables/cursor/data_directory.h"

#include <algorithm>
#include <thread>

#include "tables/base/path_helpers.h"
#include "tables/base/text_helpers.h"
#include "tables/cursor/data_table.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/sql_services.h"
#include "tables/files/file_handler.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

// Number of leading digits taken from the hashed thread id for temporary names.
constexpr size_t kTempPrefixLength = 5;

// A table's identity within a directory: the trimmed name without ".DAT",
// compared ignoring case.
std::string IdentityOf(std::string_view name) {
  // " URL2s.DAT " and "url2s" both give "url2s". Letters outside A to Z are compared as they are.
  std::string key = RemoveFileExt(TrimBlanks(name), kDataFileExtension);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& session, TFileList* list) : session_(session), list_(list) {}

TDataDirectory::~TDataDirectory() {
  // An exception leaving a destructor would end the program, so a failed rollback is swallowed
  // here.
  try {
    if (!Remote()) Rollback(true);
  } catch (...) {
    // Rolling back only drops buffers; the tables close below in any case.
  }
  FreeServerStatements();
  openTables_.clear();
}

void TDataDirectory::FreeServerStatements() {
  // A statement a client left behind goes before the tables it may use.
  while (!serverStatements_.empty()) {
    // The vector is read afresh on each pass, since a statement's destructor calls back into
    // RemoveStatement and may change it.
    TQueryStatement* statement = serverStatements_.back();
    serverStatements_.pop_back();
    delete statement;  // its RemoveStatement finds nothing left
  }
}

void TDataDirectory::AddStatement(TQueryStatement& statement) {
  if (!session_.ServerSide()) return;
  // A statement is listed once even if it registers twice; a second entry would lead to a second
  // delete.
  if (std::find(serverStatements_.begin(), serverStatements_.end(), &statement) == serverStatements_.end()) {
    serverStatements_.push_back(&statement);
  }
}

void TDataDirectory::RemoveStatement(TQueryStatement& statement) {
  // Takes the pointer off the list without deleting it. An unregistered statement is ignored.
  auto found = std::find(serverStatements_.begin(), serverStatements_.end(), &statement);
  if (found != serverStatements_.end()) serverStatements_.erase(found);
}

bool TDataDirectory::Remote() const {
  return session_.Remote();
}

void TDataDirectory::ReadServerHandle() {
  serverHandle_ = session_.ReadReplyValue<int32_t>();
}

std::string TDataDirectory::GetDirectoryName() const {
  return Remote() || session_.ServerSide() ? databaseName_ : path_;
}

// An in-memory table and one on disk may share a name; the storage kind keeps them apart.
TDataTable* TDataDirectory::FindTable(std::string_view name, bool inMemory) const {
  std::string key = IdentityOf(name);
  for (const auto& table : openTables_)
    if (table->InMemory() == inMemory && IdentityOf(table->Name()) == key) return table.get();
  return nullptr;
}

std::unique_ptr<TDataTable> TDataDirectory::NewTable(std::string_view name, bool exclusive, bool inMemory,
                                                     bool temporary) {
  // The table is neither open nor listed yet. The caller owns it and either moves it into
  // openTables_ or lets it go after one use.
  auto table = std::make_unique<TDataTable>(*this, list_);
  table->SetName(std::string(TrimBlanks(name)));
  table->SetExclusive(exclusive);
  table->SetInMemory(inMemory);
  table->SetTemporary(temporary);
  return table;
}

void TDataDirectory::DropUnusedTable(TDataTable* table) {
  // Past this check the object is freed, so callers must not use the pointer afterwards.
  if (table->UseCount() > 0 || table->InTransaction()) return;
  std::erase_if(openTables_, [&](const std::unique_ptr<TDataTable>& listed) { return listed.get() == table; });
}

int TDataDirectory::OpenTable(std::string_view name, TDataTable*& table, bool exclusive, bool sharedExclusive,
                              bool inMemory, bool temporary, bool sqlResult, bool sqlSource) {
  table = FindTable(name, inMemory);
  if (table != nullptr) {
    // Nobody uses the listed table, so it takes on the new caller's mode. One that a transaction
    // still holds skips this branch and is reopened in its old mode.
    if (table->UseCount() == 0 && !table->InTransaction()) {
      table->SetExclusive(exclusive);
      table->SetInMemory(inMemory);
      table->SetTemporary(temporary);
      table->Open();
      if (inTransaction_) table->StartTransaction();
    } else if ((table->Exclusive() || exclusive) && table->UseCount() > 0 && !sharedExclusive) {
      table = nullptr;
      return -VTDB_OSEACCES;
    } else {
      table->Open();
    }
  } else {
    // Opened before it is listed, so a failed open leaves the list unchanged.
    std::unique_ptr<TDataTable> created = NewTable(name, exclusive, inMemory, temporary);
    created->Open();
    if (inTransaction_) created->StartTransaction();
    table = created.get();
    openTables_.push_back(std::move(created));
  }
  // Counts the users whose two SQL marks are equal; ReleaseTable takes the same count back.
  if (sqlResult == sqlSource) table->IncSameModeCount();
  return 0;
}

int TDataDirectory::ReleaseTable(TDataTable* table, bool destroying, bool sqlResult, bool sqlSource) {
  bool listed = false;
  // Compares addresses alone, so a pointer that is no longer listed is not followed.
  for (const auto& open : openTables_) listed = listed || open.get() == table;
  if (!listed) return -VTDB_OSENOENT;
  if (table->UseCount() > 0) table->Close(destroying);
  // With two users, the first release leaves the table listed with one, and the second drops it.
  // If a transaction holds it, it stays listed with no users until that ends.
  if (table->UseCount() == 0 && !table->InTransaction())
    DropUnusedTable(table);
  else if (sqlResult == sqlSource)
    table->DecSameModeCount();
  return 0;
}

int TDataDirectory::CreateTable(std::string_view name, bool inMemory, bool temporary, const TDataFileLayout& layout,
                                const TTableIndexes& indexes, TDataTable*& table) {
  table = FindTable(name, inMemory);
  if (table != nullptr) {
    // A table in use or held by a transaction cannot be replaced. The caller gets a null table
    // with the error.
    if (table->UseCount() > 0 || table->InTransaction()) {
      table = nullptr;
      return -VTDB_OSEACCES;
    }
    table->SetExclusive(true);
    table->SetInMemory(inMemory);
    table->SetTemporary(temporary);
    table->CreateFiles(layout, indexes);
    return 0;
  }
  std::unique_ptr<TDataTable> created = NewTable(name, true, inMemory, temporary);
  // The files are made before the table is listed, so a failure leaves no entry. On success the
  // creator has to release the table.
  created->CreateFiles(layout, indexes);
  table = created.get();
  openTables_.push_back(std::move(created));
  return 0;
}

int TDataDirectory::DeleteTable(std::string_view name, bool inMemory) {
  if (TDataTable* table = FindTable(name, inMemory)) {
    if (table->UseCount() > 0) return -VTDB_OSEACCES;
    // Kept only by a transaction: what it holds goes with the files.
    table->Rollback();
    table->Close(true);
    table->DeleteFiles();
    // Erased last, because the steps above still work on the object.
    std::erase_if(openTables_, [&](const std::unique_ptr<TDataTable>& listed) { return listed.get() == table; });
    return 0;
  }
  // An unlisted table gets a short-lived object just to remove its files.
  NewTable(name, false, inMemory, false)->DeleteFiles();
  return 0;
}

int TDataDirectory::RenameTable(std::string_view name, const std::string& newName, bool inMemory, bool toBackup) {
  if (TDataTable* table = FindTable(name, inMemory)) {
    if (table->UseCount() > 0) return -VTDB_OSEACCES;
    // The object stays in the list after its files are renamed.
    table->RenameFiles(newName, toBackup);
    return 0;
  }
  NewTable(name, false, inMemory, false)->RenameFiles(newName, toBackup);
  return 0;
}

bool TDataDirectory::TableExists(std::string_view name, bool inMemory) {
  if (Remote()) {
    session_.EnsureConnected();
    session_.SetRequestCode(REQUEST_TABLEEXISTS).BeginRequest();
    session_.AddRequestValue<int32_t>(serverHandle_);
    session_.AddRequestParam(name);
    session_.AddRequestValue<uint8_t>(inMemory);
    session_.EndRequest();
    session_.SendAndReceive();
    session_.CheckReplyError();
    return session_.ReadReplyValue<uint8_t>() != 0;
  }
  TFileHandler probe(list_);
  // The extension is taken off and put back, so "T" and "T.DAT" look for the same file.
  probe.fileName = path_ + RemoveFileExt(name, kDataFileExtension) + std::string(kDataFileExtension);
  probe.inMemory = inMemory;
  return probe.FileExists();
}

std::string TDataDirectory::GetTempTableName(bool inMemory) {
  std::string id = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  std::string prefix = id.substr(0, kTempPrefixLength);
  // Tries up to 65536 numbers and returns an empty name if all are taken. The name is not
  // reserved: until its file exists, a second call can return it again.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    std::string name = prefix + std::to_string(n) + std::string(kDataFileExtension);
    if (!TableExists(name, inMemory)) return name;
  }
  return {};
}

void TDataDirectory::SendHandleRequest(uint16_t code, std::initializer_list<uint8_t> flags) {
  session_.EnsureConnected();
  session_.SetRequestCode(code).BeginRequest();
  session_.AddRequestValue<int32_t>(serverHandle_);
  for (uint8_t flag : flags) session_.AddRequestValue<uint8_t>(flag);
  session_.EndRequest();
  session_.SendAndReceive();
  session_.CheckReplyError();
}

void TDataDirectory::StartTransaction(bool localOnly) {
  // Transactions do not nest; a second start changes nothing.
  if (inTransaction_) return;
  if (Remote() && !localOnly) SendHandleRequest(REQUEST_STARTTXN);
  try {
    for (const auto& table : openTables_) table->StartTransaction();
  } catch (...) {
    // If one table cannot start, all are rolled back and the flag stays unset.
    for (const auto& table : openTables_) table->Rollback();
    throw;
  }
  inTransaction_ = true;
}

void TDataDirectory::Commit(bool final, bool flush, bool localOnly) {
  if (Remote() && !localOnly) SendHandleRequest(REQUEST_COMMITTXN, {final, flush});
  // Every table is locked before the first one writes. An exception here leaves the transaction
  // marked as running.
  for (auto it = openTables_.rbegin(); it != openTables_.rend(); ++it) (*it)->LockForCommit();
  auto endAll = [&] {
    // Dropping a table erases it from openTables_, which would break a loop over that vector, so
    // the loop runs over copied pointers.
    std::vector<TDataTable*> tables;
    for (auto it = openTables_.rbegin(); it != openTables_.rend(); ++it) tables.push_back(it->get());
    for (TDataTable* table : tables) {
      table->EndTransaction(final);
      DropUnusedTable(table);
    }
    inTransaction_ = false;
  };
  try {
    // A failed write still ends the transaction for all tables before the exception goes on to the
    // caller.
    for (auto it = openTables_.rbegin(); it != openTables_.rend(); ++it) (*it)->CommitBuffers(final, flush);
  } catch (...) {
    endAll();
    throw;
  }
  endAll();
}

// Runs whether or not a transaction is marked as running, which the destructor relies on.
void TDataDirectory::Rollback(bool localOnly) {
  if (Remote() && !localOnly) SendHandleRequest(REQUEST_ROLLBACKTXN);
  // Copied for the same reason as in Commit: the loop may erase from the list.
  std::vector<TDataTable*> tables;
  for (auto it = openTables_.rbegin(); it != openTables_.rend(); ++it) tables.push_back(it->get());
  for (TDataTable* table : tables) {
    table->Rollback();
    DropUnusedTable(table);
  }
  inTransaction_ = false;
}

}  // namespace vt::tables
