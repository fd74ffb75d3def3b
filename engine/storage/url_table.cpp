#include "engine/storage/url_table.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/admission/url_text.h"
#include "engine/model/engine_locks.h"
#include "foundation/files/data_folder.h"
#include "foundation/files/trace_log.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/field_defs.h"
#include "tables/dataset/index_defs.h"
#include "tables/errors/engine_error.h"
#include "tables/files/file_list.h"

namespace vt::engine {

namespace {

using platform::TFieldType;
using platform::TVariant;
using tables::EVTDBEngineError;
using tables::TVTDBTable;

constexpr char kBaseName[] = "URL2s";
constexpr char kOldBaseName[] = "URLs";
constexpr char kDataExt[] = ".dat";
constexpr char kIndexExt[] = ".idx";
constexpr char kBlobExt[] = ".blb";
// The backups an upgrade leaves beside the table.
constexpr const char* kUpgradeBackupExts[] = {".dup", ".bup", ".iup"};
constexpr const char* kTableExts[] = {kDataExt, kBlobExt, kIndexExt};
constexpr char kParserSessionPrefix[] = "TS_";
constexpr char kKeyField[] = "FN";
constexpr char kUrlField[] = "URL";
constexpr int kKeySize = 250;
constexpr uint16_t kLocale = 1033;
constexpr uint16_t kBlobBlockSize = 64;
constexpr uint8_t kFullKeyCompression = 3;
// Find searches at most this many tables: "URL2s" and "URL2s1" to "URL2s999".
constexpr int kSearchedTables = 1000;
// The cache is emptied whole when a pair comes while it holds more.
constexpr size_t kCacheLimit = 1000;
constexpr char kGiveUpLine[] = "URL table: %s keeps failing as damaged; working without it";

// The shared name cache of parser-thread handles, guarded by the URL-table
// lock. Keys compare byte for byte; the first URL given for a key stays.
std::map<std::string, std::string>& Cache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

// Set once an open of this process has reached its table.
std::atomic<bool> firstOpenDone{false};
std::atomic<bool> gaveUpLogged{false};

// Opens of one process run one at a time: a table being created, repaired
// or restructured by one handle must not be opened or changed by another
// half-way (a row appended in between would be lost by the restructure).
// Not an engine lock: it is held only around the open and takes none.
std::mutex& OpenMutex() {
  static std::mutex mutex;
  return mutex;
}

bool CacheFind(const std::string& key, std::string& url) {
  std::lock_guard<platform::TCriticalSection> guard(EngineLocks().UrlTable);
  const auto found = Cache().find(key);
  if (found == Cache().end()) return false;
  url = found->second;
  return true;
}

// Adds the pair unless the key is cached; answers whether it was cached.
bool CacheAdd(const std::string& key, const std::string& url) {
  std::lock_guard<platform::TCriticalSection> guard(EngineLocks().UrlTable);
  if (Cache().count(key) != 0) return true;
  if (Cache().size() > kCacheLimit) Cache().clear();
  Cache().emplace(key, url);
  return false;
}

bool IsDamagedTableError(tables::TErrorCode code) {
  return code == tables::VTDB_OLDVERSION || code == tables::VTDB_HEADERCORRUPT || code == tables::VTDB_OSENOENT;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder + platform::kPathDelim + name;
}

// The table files are made by several writers with their own letter case
// ("URL2s.dat" beside "URL2s.IDX"): every file step finds the name on disk
// whatever its case.
std::string OnDisk(const std::string& path) {
  std::string resolved;
  return tables::ResolveDiskName(path, resolved) < 0 ? path : resolved;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(OnDisk(path), error);
}

// -1 for a file that cannot be read: it counts as small.
int64_t FileSize(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(OnDisk(path), error);
  return error ? -1 : static_cast<int64_t>(size);
}

void DeleteFile(const std::string& path) {
  std::error_code error;
  if (FileExists(path)) std::filesystem::remove(OnDisk(path), error);
}

// Moves a file to a name no file has in any case; never replaces one.
void MoveFile(const std::string& from, const std::string& to) {
  if (!FileExists(from) || FileExists(to)) return;
  renameat2(AT_FDCWD, OnDisk(from).c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

void DeleteTableFiles(const std::string& folder, const std::string& baseName) {
  for (const char* ext : kTableExts) DeleteFile(JoinPath(folder, baseName + ext));
}

std::string BaseNameOf(const std::string& tableName) {
  const size_t dot = tableName.rfind('.');
  return dot == std::string::npos ? tableName : tableName.substr(0, dot);
}

std::string TableFileName(int number) {
  return number == 0 ? std::string(kBaseName) + kDataExt : kBaseName + std::to_string(number) + kDataExt;
}

bool SameTableName(const std::string& a, const std::string& b) {
  return LowerAscii(a) == LowerAscii(b);
}

void Log(const std::string& line) {
  const TUrlTableSettings& settings = UrlTableSettings();
  if (settings.Log) {
    settings.Log(line);
    return;
  }
  if (!foundation::LogSwitch()) return;
  try {
    foundation::AppendLogLine(foundation::TraceLogPath(), line);
  } catch (const std::exception&) {
    // A log that cannot be written changes nothing of the table's work.
  }
}

// A closed table component of the handle's session, not exclusive, not
// read-only.
std::unique_ptr<TVTDBTable> NewTable(const TDBURLs2& handle, const std::string& tableName) {
  auto table = std::make_unique<TVTDBTable>(nullptr);
  table->SetSessionName(handle.SessionName);
  table->SetDatabaseName(handle.DatabaseName);
  table->SetTableName(tableName);
  table->SetExclusive(false);
  table->SetReadOnly(false);
  return table;
}

// The definitions a new table is created with.
void DefineTable(TVTDBTable& table) {
  table.FieldDefs().Add(kKeyField, TFieldType::ftString, kKeySize);
  table.FieldDefs().Add(kUrlField, TFieldType::ftMemo);
  table.IndexDefs().Add("", kKeyField, platform::ixPrimary | platform::ixCaseInsensitive);
}

// Brings the table's definitions and its index to the URL table's: the
// restructure also sets the key compression and the locale, which creation
// alone does not.
void RestructureTable(TVTDBTable& table) {
  tables::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  fields.AddFieldDef(kKeyField, TFieldType::ftString, kKeySize, false, "", "", "", "", 0, 1);
  fields.AddFieldDef(kUrlField, TFieldType::ftMemo, 0, false, "", "", "", "", 0, 2);
  tables::TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  indexes.AddIndexDef("", kKeyField, platform::ixPrimary | platform::ixCaseInsensitive, kFullKeyCompression);
  table.AlterTable(kLocale, 0, 1, 0, false, "", "", kBlobBlockSize, -1, "", nullptr, "", "", false);
}

void OpenTable(TVTDBTable& table) {
  const TUrlTableSettings& settings = UrlTableSettings();
  if (settings.BeforeOpen) settings.BeforeOpen(JoinPath(table.DatabaseName(), table.TableName()));
  table.Open();
}

void CloseTable(std::unique_ptr<TVTDBTable>& table) {
  if (table == nullptr) return;
  try {
    table->Close();
  } catch (const std::exception&) {
    // Freed all the same.
  }
  table.reset();
}

// Appends a row; another session that appended the key first is as good.
// False when the row could not be written.
bool AppendRow(TVTDBTable& table, const std::string& key, const std::string& url) {
  try {
    table.AppendRecord({TVariant(key), TVariant(url)});
    return true;
  } catch (const EVTDBEngineError& error) {
    try {
      table.Cancel();
    } catch (const std::exception&) {
    }
    return error.ErrorCode() == tables::VTDB_KEYVIOL;
  } catch (const std::exception&) {
    try {
      table.Cancel();
    } catch (const std::exception&) {
    }
    return false;
  }
}

std::string MarkerDay() {
  return std::to_string(static_cast<int64_t>(std::nearbyint(platform::Now())));
}

void AddMarker(TVTDBTable& table) {
  table.SetIndexName("");
  if (!table.FindKey({TVariant(std::string(kUrlTableMarkerName))})) AppendRow(table, kUrlTableMarkerName, MarkerDay());
}

// Moves the table of the earlier format to the first table's names and
// upgrades it, once: only while no first table exists, so that old files
// never mix with the files of a table already in use.
void MigrateOldTable(const TDBURLs2& handle, const std::string& folder) {
  if (!FileExists(JoinPath(folder, std::string(kOldBaseName) + kDataExt))) return;
  if (FileExists(JoinPath(folder, kFirstUrlTableName))) return;
  for (const char* ext : kTableExts) {
    const std::string from = JoinPath(folder, kOldBaseName + std::string(ext));
    const std::string to = JoinPath(folder, kBaseName + std::string(ext));
    MoveFile(from, to);
  }
  {
    std::unique_ptr<TVTDBTable> table = NewTable(handle, kFirstUrlTableName);
    table->SetDatabaseName(folder);
    try {
      table->SetExclusive(true);
      table->SetReadOnly(false);
      table->UpgradeTable();
    } catch (const std::exception&) {
      CloseTable(table);
      DeleteTableFiles(folder, kBaseName);
    }
  }
  for (const char* ext : kUpgradeBackupExts) DeleteFile(JoinPath(folder, kBaseName + std::string(ext)));
}

bool TableIsFull(const std::string& folder, const std::string& baseName) {
  const int64_t limit = UrlTableSettings().RollOverSize;
  for (const char* ext : kTableExts)
    if (FileSize(JoinPath(folder, baseName + ext)) >= limit) return true;
  return false;
}

std::string ChooseCurrentTable(const std::string& folder) {
  std::string baseName = kBaseName;
  for (int counter = 1; TableIsFull(folder, baseName); ++counter) baseName = kBaseName + std::to_string(counter);
  return baseName + kDataExt;
}

enum class TOpenResult { kOpened, kFailed, kDamaged };

// One pass of the open after the table is chosen: creates a missing table,
// rebuilds a missing index, opens it and checks the marker.
TOpenResult OpenCurrentTable(TDBURLs2& handle) {
  handle.DatabaseName = foundation::DataFolder();
  std::unique_ptr<TVTDBTable> table = NewTable(handle, handle.TableName);
  DefineTable(*table);
  const std::string dataFile = JoinPath(handle.DatabaseName, handle.TableName);
  const bool firstOpen = !firstOpenDone.load();
  try {
    if (!FileExists(dataFile)) {
      platform::EnsureFolder(handle.DatabaseName);
      table->CreateTable();
      RestructureTable(*table);
      OpenTable(*table);
      if (firstOpen && SameTableName(handle.TableName, kFirstUrlTableName)) AddMarker(*table);
    } else {
      if (!FileExists(JoinPath(handle.DatabaseName, BaseNameOf(handle.TableName) + kIndexExt))) {
        // The repair brings every row back under the engine's own order;
        // the restructure after it restores the key on "FN", whose
        // definition lived only in the lost index file.
        try {
          table->RepairTable(false);
        } catch (const std::exception&) {
        }
        try {
          RestructureTable(*table);
        } catch (const std::exception&) {
        }
      }
      OpenTable(*table);
      if (firstOpen) AddMarker(*table);
    }
    table->SetIndexName("");
    firstOpenDone = true;
    handle.Table = std::move(table);
    return TOpenResult::kOpened;
  } catch (const EVTDBEngineError& error) {
    if (!IsDamagedTableError(error.ErrorCode())) {
      CloseTable(table);
      return TOpenResult::kFailed;
    }
    CloseTable(table);
    try {
      std::unique_ptr<TVTDBTable> doomed = NewTable(handle, handle.TableName);
      doomed->DeleteTable();
    } catch (const std::exception&) {
    }
    DeleteTableFiles(handle.DatabaseName, BaseNameOf(handle.TableName));
    return TOpenResult::kDamaged;
  } catch (const std::exception&) {
    CloseTable(table);
    return TOpenResult::kFailed;
  }
}

// A component on the handle's current table, opened on the primary index,
// unless Table already is one. An index that reads as corrupt is deleted and
// rebuilt by a new open; any other failure leaves Table null.
void EnsureTable(TDBURLs2& handle) {
  if (handle.Table != nullptr && SameTableName(handle.Table->TableName(), handle.TableName)) return;
  CloseTable(handle.Table);
  std::unique_ptr<TVTDBTable> table = NewTable(handle, handle.TableName);
  try {
    OpenTable(*table);
    table->SetIndexName("");
    handle.Table = std::move(table);
  } catch (const EVTDBEngineError& error) {
    CloseTable(table);
    if (error.ErrorCode() != tables::VTDB_INDEXCORRUPT) return;
    DeleteFile(JoinPath(handle.DatabaseName, BaseNameOf(handle.TableName) + kIndexExt));
    OpenUrlTable(&handle);
  } catch (const std::exception&) {
    CloseTable(table);
  }
}

// Looks the key up in the open table; the URL when found.
bool FindInTable(TVTDBTable& table, const std::string& key, std::string& url) {
  if (!table.FindKey({TVariant(key)})) return false;
  url = table.FieldByName(kUrlField)->AsString();
  return true;
}

// The key of a name longer than the field would be cut, and two names with
// one beginning would share a row: such names are not kept in the table.
bool FitsKey(const std::string& key) {
  return key.size() <= static_cast<size_t>(kKeySize);
}

}  // namespace

TDBURLs2::~TDBURLs2() {
  CloseUrlTable(this);
}

bool IsParserUrlTable(const TDBURLs2& handle) {
  return handle.SessionName.rfind(kParserSessionPrefix, 0) == 0;
}

void InitUrlTable(TDBURLs2* handle, const std::string& sessionName) {
  if (handle == nullptr) return;
  CloseUrlTable(handle);
  handle->DatabaseName.clear();
  handle->TableName.clear();
  handle->SessionName = sessionName;
  if (sessionName.empty()) return;
  std::lock_guard<platform::TCriticalSection> guard(EngineLocks().UrlTable);
  try {
    handle->Session = std::make_unique<tables::TVTDBSession>(nullptr);
    handle->Session->SetSessionName(sessionName);
    handle->Session->SetSessionType(tables::TSessionType::stLocal);
    handle->Session->SetProgressSteps(0);
    handle->Session->SetActive(true);
  } catch (const std::exception&) {
    // The handle goes on with the session as far as it got; its tables then
    // fail to open and it works without them.
  }
}

void OpenUrlTable(TDBURLs2* handle) {
  if (handle == nullptr) return;
  handle->Opened = true;
  CloseTable(handle->Table);
  const TUrlTableSettings& settings = UrlTableSettings();
  std::lock_guard<std::mutex> guard(OpenMutex());
  for (int round = 0;; ++round) {
    const std::string folder = foundation::DataFolder();
    MigrateOldTable(*handle, folder);
    handle->TableName = ChooseCurrentTable(folder);
    if (OpenCurrentTable(*handle) != TOpenResult::kDamaged) return;
    // A table made afresh that fails again will not mend by itself.
    if (round >= settings.MaxRecreateRounds) {
      if (!gaveUpLogged.exchange(true)) {
        const std::string table = JoinPath(handle->DatabaseName, handle->TableName);
        std::string line = kGiveUpLine;
        line.replace(line.find("%s"), 2, table);
        Log(line);
      }
      return;
    }
  }
}

bool StoreUrlRow(const std::string& fileName, const std::string& url, TDBURLs2* handle) {
  if (handle == nullptr) return true;
  const std::string key = LowerAscii(fileName);
  bool result = true;
  if (IsParserUrlTable(*handle)) {
    if (CacheAdd(key, url)) return false;
    result = false;
  }
  try {
    if (!handle->Opened) OpenUrlTable(handle);
    if (!FitsKey(key)) return result;
    EnsureTable(*handle);
    if (handle->Table == nullptr) return result;
    // Only whether the name is known matters here: its URL is not read.
    bool found = false;
    try {
      found = handle->Table->FindKey({TVariant(key)});
    } catch (const std::exception&) {
      CloseTable(handle->Table);
      DeleteFile(JoinPath(handle->DatabaseName, BaseNameOf(handle->TableName) + kIndexExt));
      OpenUrlTable(handle);
      if (handle->Table == nullptr) return result;
    }
    if (found || AppendRow(*handle->Table, key, url)) result = false;
  } catch (const std::exception&) {
    // The result reached so far stands.
  }
  return result;
}

bool FindUrlByFileName(std::string& name, TDBURLs2* handle) {
  if (handle == nullptr) return false;
  std::string key = LowerAscii(name);
  for (char& c : key)
    if (c == '\\') c = '/';
  const bool parser = IsParserUrlTable(*handle);
  std::string url;
  if (parser && CacheFind(key, url)) {
    name = url;
    return true;
  }
  try {
    if (!handle->Opened) OpenUrlTable(handle);
    if (!FitsKey(key)) return false;
    EnsureTable(*handle);
    bool found = handle->Table != nullptr && FindInTable(*handle->Table, key, url);
    if (!found && !SameTableName(handle->TableName, kFirstUrlTableName)) {
      // The older tables, oldest first, up to the current one.
      CloseTable(handle->Table);
      for (int number = 0; number < kSearchedTables; ++number) {
        const std::string tableName = TableFileName(number);
        if (SameTableName(tableName, handle->TableName)) break;
        std::unique_ptr<TVTDBTable> older = NewTable(*handle, tableName);
        try {
          OpenTable(*older);
          older->SetIndexName("");
        } catch (const std::exception&) {
          // A table that is gone or unreadable holds nothing to find.
          CloseTable(older);
          continue;
        }
        found = FindInTable(*older, key, url);
        if (found) {
          // Left open: the next store sees another name and reopens the
          // current table.
          handle->Table = std::move(older);
          break;
        }
        CloseTable(older);
      }
    }
    if (!found) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (parser) CacheAdd(key, url);
  name = url;
  return true;
}

TUrlTableHooks UrlTableHooksOf(TDBURLs2* handle) {
  TUrlTableHooks hooks;
  hooks.StoreUrlRow = [handle](const std::string& fileName, const std::string& url) {
    return StoreUrlRow(fileName, url, handle);
  };
  return hooks;
}

void CloseUrlTable(TDBURLs2* handle) {
  if (handle == nullptr) return;
  std::lock_guard<platform::TCriticalSection> guard(EngineLocks().UrlTable);
  handle->Opened = false;
  CloseTable(handle->Table);
  try {
    handle->Session.reset();
  } catch (const std::exception&) {
  }
}

TUrlTableSettings& UrlTableSettings() {
  static TUrlTableSettings settings;
  return settings;
}

size_t UrlTableCacheCount() {
  std::lock_guard<platform::TCriticalSection> guard(EngineLocks().UrlTable);
  return Cache().size();
}

void ResetUrlTableState() {
  {
    std::lock_guard<platform::TCriticalSection> guard(EngineLocks().UrlTable);
    Cache().clear();
  }
  firstOpenDone = false;
  gaveUpLogged = false;
}

}  // namespace vt::engine
