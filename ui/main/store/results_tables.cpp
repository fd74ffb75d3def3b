#include "ui/main/store/results_tables.h"

#include <exception>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <vector>

#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/field.h"
#include "tables/sql/query_statement.h"
#include "ui/main/session_log.h"
#include "ui/main/store/file_map_layout.h"
#include "ui/main/store/file_map_statements.h"

namespace vt::ui {
namespace {

using tables::TVTDBQuery;

constexpr char kFileDBName[] = "FileDB";
constexpr char kCacheDBName[] = "CacheDB";
constexpr char kActivateFailed[] = "ActivateDB: activate DB failed";

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A memo parameter: the text, or null when `present` is false.
void SetMemoParam(platform::TParam& param, const std::string& text, bool present) {
  if (present) {
    param.SetAsMemo(text);
  } else {
    param.SetDataType(platform::TFieldType::ftMemo);
    param.Clear();
  }
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The error an open fails with when a table's files are damaged or hold
// another table: it names the table's files.
class EFileMapRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

TResultsTables::TResultsTables(std::string tempFolder) : tempFolder_(WithTrailingSeparator(std::move(tempFolder))) {
  sql::RegisterQueryStatements();
  fileSession_ = std::make_unique<tables::TVTDBSession>(nullptr);
  fileSession_->SetSessionName(kFileSessionName);
  fileSession_->SetPrivateDir(WithoutTrailingSeparator(tempFolder_));

  fileDB_ = std::make_unique<tables::TVTDBDatabase>(nullptr);
  fileDB_->SetSessionName(kFileSessionName);
  fileDB_->SetDatabaseName(kFileDBName);

  fileMap_ = std::make_unique<tables::TVTDBTable>(nullptr);
  fileMap_->SetExclusive(false);
  fileMap_->SetReadOnly(false);
  fileMap_->SetSessionName(kFileSessionName);
  DefineFileMap(*fileMap_);

  cacheDB_ = std::make_unique<tables::TVTDBDatabase>(nullptr);
  cacheDB_->SetSessionName(kFileSessionName);
  cacheDB_->SetDatabaseName(kCacheDBName);
  cacheDB_->SetDirectory(tempFolder_);

  cacheTable_ = std::make_unique<tables::TVTDBTable>(nullptr);
  cacheTable_->SetExclusive(false);
  cacheTable_->SetReadOnly(false);
  cacheTable_->SetTableName(kPathCacheTable);
  cacheTable_->SetDatabaseName(tempFolder_);
  cacheTable_->SetSessionName(kFileSessionName);
  DefinePathCache(*cacheTable_);

  cacheQuery_ = std::make_unique<TVTDBQuery>(nullptr);
  cacheQuery_->SetDatabaseName(tempFolder_);
  cacheQuery_->SetSessionName(kFileSessionName);
  cacheQuery_->SetParamCheck(false);
}

TResultsTables::~TResultsTables() {
  Close();
  // Datasets before their databases, databases before the session.
  cacheQuery_.reset();
  cacheTable_.reset();
  cacheDB_.reset();
  fileMap_.reset();
  fileDB_.reset();
  fileSession_.reset();
}

// --- start and end -------------------------------------------------------

bool TResultsTables::OpenPathCache() {
  try {
    cacheDB_->Open();
    // The cache lives only while the program runs: what an earlier run
    // left (emptied or not, of whatever layout) is replaced by a new table.
    if (cacheTable_->Exists()) {
      try {
        cacheTable_->DeleteTable();
      } catch (const std::exception&) {
        for (const char* extension : {".dat", ".idx", ".blb"})
          std::filesystem::remove(tempFolder_ + kPathCacheTable + extension);
      }
    }
    DefinePathCache(*cacheTable_);
    cacheTable_->CreateTable();
    cacheTable_->SetIndexName("Index");
    cacheTable_->Open();
    return true;
  } catch (const std::exception& e) {
    LogFailure(std::string("OpenPathCache: opening cache failed: ") + e.what());
    return false;
  }
}

void TResultsTables::Close() {
  DeactivateDB();
  try {
    cacheQuery_->Close();
    cacheTable_->Close();
    // The cache lives only while the program runs; the engine names its
    // files (their extensions in its own spelling).
    if (cacheDB_->Connected() && cacheTable_->Exists()) cacheTable_->DeleteTable();
    cacheDB_->Close();
  } catch (const std::exception& e) {
    LogFailure(std::string("ClosePathCache: closing cache failed: ") + e.what());
  }
}

// --- the project's file map ---------------------------------------------

bool TResultsTables::FileMapActive() const {
  return fileMap_->Active();
}

bool TResultsTables::PathCacheOpen() const {
  return cacheDB_->Connected() && cacheTable_->Active();
}

bool TResultsTables::ActivateDB(const std::string& folder, const std::string& tableName, int keep) {
  Trace("Entering to ActivateDB");
  lastError_.clear();
  folder_ = folder;
  tableName_ = tableName;
  const std::string files = WithTrailingSeparator(folder) + tableName;
  try {
    Trace("ActivateDB:Checking connected DB");
    if (fileDB_->Connected()) fileDB_->Close();
    Trace("ActivateDB:Setting DB.Directory to " + folder);
    fileDB_->SetDirectory(folder);
    Trace("ActivateDB:Opening DB");
    fileDB_->Open();
    Trace("ActivateDB:Checking table.active");
    if (fileMap_->Active()) fileMap_->Close();
    Trace("ActivateDB:Setting Table.DatabaseName to" + folder);
    fileMap_->SetDatabaseName(folder);
    Trace("ActivateDB:Setting Table.TableName to" + tableName);
    fileMap_->SetTableName(tableName);
    Trace("ActivateDB:Cheking existence of FileMap");
    DefineFileMap(*fileMap_);
    if (!fileMap_->Exists()) {
      Trace("ActivateDB:Creating Table");
      fileMap_->CreateTable();
    } else {
      CheckFileMapLayout(files);
      if (keep != 1) {
        Trace("ActivateDB:Clearing FileMap");
        fileMap_->EmptyTable();
      }
    }
    Trace("ActivateDB:Setting FileMap.indexname to ByURL");
    fileMap_->SetIndexName("ByURL");
    Trace("ActivateDB:Opening FileMap");
    fileMap_->Open();
  } catch (const EFileMapRefused& e) {
    lastError_ = e.what();
  } catch (...) {
    lastError_ = "The file map " + files + " cannot be opened: " + ErrorText(std::current_exception());
  }
  if (!lastError_.empty()) {
    LogFailure(kActivateFailed);
    LogFailure("ActivateDB: " + lastError_);
    try {
      fileMap_->Close();
      fileDB_->Close();
    } catch (const std::exception&) {
      // Closing what failed to open is best effort; the error is logged.
    }
  }
  Trace("ActivateDB:Exiting from ActivateDB");
  return lastError_.empty();
}

void TResultsTables::CheckFileMapLayout(const std::string& files) {
  // A table of its own reads the layout, read-only, so that a damaged or
  // foreign table is refused before any of its files is written.
  tables::TVTDBTable probe(nullptr);
  probe.SetSessionName(kFileSessionName);
  probe.SetDatabaseName(fileMap_->DatabaseName());
  probe.SetTableName(fileMap_->TableName());
  probe.SetReadOnly(true);
  bool older = false;
  try {
    probe.Open();
    if (!HasCurrentFileMapLayout(probe)) {
      older = HasOlderFileMapLayout(probe);
      if (!older) throw EFileMapRefused("The table " + files + " is not a file map");
    }
    probe.Close();
  } catch (const EFileMapRefused&) {
    throw;
  } catch (...) {
    throw EFileMapRefused("The file map " + files + " is damaged: " + ErrorText(std::current_exception()));
  }
  if (older) {
    Trace("ActivateDB:Altering FileMap");
    probe.SetReadOnly(false);
    AlterToCurrentFileMapLayout(probe);
  }
}

void TResultsTables::DeactivateDB() {
  Trace("Entering to DeactivateDB");
  try {
    if (fileMap_->Active()) fileMap_->Close();
    fileDB_->Close();
  } catch (const std::exception& e) {
    LogFailure("DeactivateDB: deactivate DB failed");
    LogFailure(std::string("DeactivateDB: ") + e.what());
  }
  Trace("Exiting from DeactivateDB");
}

// --- statements -----------------------------------------------------------

std::unique_ptr<TVTDBQuery> TResultsTables::NewQuery(const std::string& sql, bool paramCheck) const {
  auto query = std::make_unique<TVTDBQuery>(nullptr);
  query->SetSessionName(kFileSessionName);
  query->SetDatabaseName(fileDB_->Directory());
  query->SetParamCheck(paramCheck);
  // A select of one table is served through the table's own cursor and
  // index: no result table is written for the rows of one path.
  query->SetRequestLive(true);
  query->SQL().Add(sql);
  return query;
}

template <typename TSetParams>
void TResultsTables::Execute(const std::string& sql, TSetParams setParams) {
  constexpr bool kHasParams = !std::is_same_v<TSetParams, std::nullptr_t>;
  std::unique_ptr<TVTDBQuery> query = NewQuery(sql, kHasParams);
  if constexpr (kHasParams) setParams(*query);
  query->ExecSQL();
}

template <typename TReadRow>
bool TResultsTables::ReadPathRow(const std::string& sql, const std::string& path, TReadRow readRow) {
  std::unique_ptr<TVTDBQuery> query = NewQuery(sql, false);
  query->Open();
  if (!PathNeedsKey(path)) {
    if (query->RecordCount() != 1) return false;
    readRow(*query);
    return true;
  }
  // A keyed path: the rows whose whole path is this one.
  const auto isPath = [&] { return query->FieldByName("LongPathField")->AsString() == path; };
  int rows = 0;
  for (query->First(); !query->Eof(); query->Next()) rows += isPath() ? 1 : 0;
  if (rows != 1) return false;
  for (query->First(); !isPath(); query->Next()) {
  }
  readRow(*query);
  return true;
}

void TResultsTables::StoreFileMapEntry(const TFileMapEntry& entry) {
  const TFileMapStatements statements(tableName_);
  const std::string key = StoredPathKey(entry.Path);
  const bool longPath = PathNeedsKey(entry.Path);
  const bool longURL = entry.URL.size() > kIndexedTextSize;
  int rows = 0;
  bool storedLongURL = false;
  {
    std::unique_ptr<TVTDBQuery> query = NewQuery(statements.SelectEntry(key), false);
    query->Open();
    for (query->First(); !query->Eof(); query->Next()) {
      if (longPath && query->FieldByName("LongPathField")->AsString() != entry.Path) continue;
      ++rows;
      storedLongURL = storedLongURL || !query->FieldByName("LongURLField")->AsString().empty();
    }
  }
  if (rows == 0) {
    Execute(statements.InsertEntry(), [&](TVTDBQuery& query) {
      platform::TParams& params = query.Params();
      params[0].SetAsString(CutToField(entry.URL));
      params[1].SetAsString(key);
      params[2].SetAsString(entry.MIME);
      params[3].SetAsLargeInt(entry.Size);
      params[4].SetAsInteger(entry.Width);
      params[5].SetAsInteger(entry.Height);
      params[6].SetAsFloat(entry.Scale);
      params[7].SetAsFloat(entry.RotateAngle);
      if (entry.Thumb != nullptr) {
        params[8].Assign(*entry.Thumb);
      } else {
        params[8].SetDataType(platform::TFieldType::ftBlob);
        params[8].Clear();
      }
    });
  } else {
    TFileMapEntryPresence present;
    present.url = !entry.URL.empty();
    present.path = !entry.Path.empty();
    present.mime = !entry.MIME.empty();
    present.size = entry.Size > 0;
    present.width = entry.Width > 0;
    present.height = entry.Height > 0;
    present.scale = entry.Scale > 0;
    present.thumb = entry.Thumb != nullptr;
    Execute(statements.UpdateEntry(present, key), [&](TVTDBQuery& query) {
      if (present.url) query.ParamByName("URL").SetAsString(CutToField(entry.URL));
      if (present.path) query.ParamByName("Path").SetAsString(key);
      if (present.mime) query.ParamByName("M").SetAsString(entry.MIME);
      if (present.size) query.ParamByName("S").SetAsLargeInt(entry.Size);
      if (present.width) query.ParamByName("W").SetAsInteger(entry.Width);
      if (present.height) query.ParamByName("H").SetAsInteger(entry.Height);
      if (present.scale) query.ParamByName("Sc").SetAsFloat(entry.Scale);
      query.ParamByName("RA").SetAsFloat(entry.RotateAngle);
      if (present.thumb) query.ParamByName("Thumb").Assign(*entry.Thumb);
    });
  }
  // The whole path and URL where the indexed fields cannot hold them: a new
  // row's long path or URL, and a URL given for a row that kept a long one.
  const bool setPath = rows == 0 && longPath;
  const bool setURL = longURL || (storedLongURL && !entry.URL.empty());
  if (setPath || setURL) {
    Execute(statements.UpdateLongValues(key, setPath, setURL), [&](TVTDBQuery& query) {
      if (setPath) query.ParamByName("LP").SetAsMemo(entry.Path);
      if (setURL) SetMemoParam(query.ParamByName("LU"), entry.URL, longURL);
    });
  }
}

std::string TResultsTables::LoadFileMapThumb(const std::string& path) {
  std::string bytes;
  ReadPathRow(TFileMapStatements(tableName_).SelectThumb(StoredPathKey(path), PathNeedsKey(path)), path,
              [&](TVTDBQuery& query) {
                const platform::TBytes blob = query.FieldByName("ThumbField")->AsBytes();
                bytes.assign(blob.begin(), blob.end());
              });
  return bytes;
}

void TResultsTables::GetFileMapDimensions(const std::string& path, int32_t& width, int32_t& height) {
  width = -1;
  height = -1;
  ReadPathRow(TFileMapStatements(tableName_).SelectDimensions(StoredPathKey(path), PathNeedsKey(path)), path,
              [&](TVTDBQuery& query) {
                width = query.FieldByName("WidthField")->AsInteger();
                height = query.FieldByName("HeightField")->AsInteger();
              });
}

void TResultsTables::SetFileMapDimensions(const std::string& path, int32_t width, int32_t height) {
  Execute(TFileMapStatements(tableName_).UpdateDimensions(StoredPathKey(path), width, height), nullptr);
}

std::string TResultsTables::GetFileMapMIME(const std::string& path) {
  std::string mime;
  ReadPathRow(TFileMapStatements(tableName_).SelectMime(StoredPathKey(path), PathNeedsKey(path)), path,
              [&](TVTDBQuery& query) { mime = query.FieldByName("MIMEField")->AsString(); });
  return mime;
}

int64_t TResultsTables::GetFileMapSize(const std::string& path) {
  int64_t size = 0;
  ReadPathRow(TFileMapStatements(tableName_).SelectSize(StoredPathKey(path), PathNeedsKey(path)), path,
              [&](TVTDBQuery& query) { size = query.FieldByName("SizeField")->AsLargeInt(); });
  return size;
}

std::string TResultsTables::GetFileMapURL(const std::string& path) {
  std::string url;
  ReadPathRow(TFileMapStatements(tableName_).SelectUrl(StoredPathKey(path), PathNeedsKey(path)), path,
              [&](TVTDBQuery& query) {
                url = RowURL(query.FieldByName("URLField")->AsString(), query.FieldByName("LongURLField")->AsString());
              });
  return url;
}

void TResultsTables::SetFileMapURL(const std::string& path, const std::string& url) {
  Execute(TFileMapStatements(tableName_).UpdateUrl(StoredPathKey(path)), [&](TVTDBQuery& query) {
    query.ParamByName("U").SetAsString(CutToField(url));
    SetMemoParam(query.ParamByName("LU"), url, url.size() > kIndexedTextSize);
  });
}

double TResultsTables::GetFileMapScale(const std::string& path) {
  double scale = 1.0;
  ReadPathRow(TFileMapStatements(tableName_).SelectScale(StoredPathKey(path), PathNeedsKey(path)), path,
              [&](TVTDBQuery& query) { scale = query.FieldByName("Scale")->AsFloat(); });
  return scale;
}

void TResultsTables::SetFileMapScale(const std::string& path, double scale) {
  Execute(TFileMapStatements(tableName_).UpdateScale(StoredPathKey(path)),
          [&](TVTDBQuery& query) { query.Params()[0].SetAsFloat(scale); });
}

double TResultsTables::GetFileMapRotateAngle(const std::string& path) {
  double angle = 0;
  ReadPathRow(TFileMapStatements(tableName_).SelectRotateAngle(StoredPathKey(path), PathNeedsKey(path)), path,
              [&](TVTDBQuery& query) { angle = query.FieldByName("RotateAngle")->AsFloat(); });
  return angle;
}

void TResultsTables::SetFileMapRotateAngle(const std::string& path, double angle) {
  Execute(TFileMapStatements(tableName_).UpdateRotateAngle(StoredPathKey(path)),
          [&](TVTDBQuery& query) { query.Params()[0].SetAsFloat(angle); });
}

void TResultsTables::SetFileMapPath(const std::string& oldPath, const std::string& newPath) {
  Execute(TFileMapStatements(tableName_).UpdatePath(StoredPathKey(oldPath)), [&](TVTDBQuery& query) {
    query.ParamByName("P").SetAsString(StoredPathKey(newPath));
    SetMemoParam(query.ParamByName("LP"), newPath, PathNeedsKey(newPath));
  });
}

bool TResultsTables::DeleteFileMapEntry(const std::string& path) {
  Execute(TFileMapStatements(tableName_).DeleteEntry(StoredPathKey(path)), nullptr);
  return true;
}

bool TResultsTables::FileMapHasPath(const std::string& path) {
  return ReadPathRow(TFileMapStatements(tableName_).SelectPath(StoredPathKey(path), PathNeedsKey(path)), path,
                     [](TVTDBQuery&) {});
}

std::vector<std::string> TResultsTables::FileMapPaths() {
  std::vector<std::string> paths;
  std::unique_ptr<TVTDBQuery> query = NewQuery(TFileMapStatements(tableName_).SelectAllByPath(), false);
  query->Open();
  for (query->First(); !query->Eof(); query->Next()) {
    paths.push_back(
        RowPath(query->FieldByName("PathField")->AsString(), query->FieldByName("LongPathField")->AsString()));
  }
  return paths;
}

void TResultsTables::RenameFileMapPaths(const std::string& oldPath, const std::string& newPath) {
  // The paths to move are read whole first, so the walk never meets a row
  // it has moved.
  std::vector<std::string> moving;
  for (const std::string& path : FileMapPaths()) {
    if (path == oldPath || path.rfind(oldPath + "/", 0) == 0) moving.push_back(path);
  }
  for (const std::string& path : moving) {
    SetFileMapPath(path, newPath + path.substr(oldPath.size()));
    DeleteFromPathCache(path);
  }
}

// --- the path cache ------------------------------------------------------

template <typename TReadResult>
bool TResultsTables::RunCache(const std::string& sql, TReadResult readResult, const std::string& failure) {
  if (!PathCacheOpen()) return false;
  try {
    cacheQuery_->Close();
    cacheQuery_->SQL().Clear();
    cacheQuery_->SQL().Add(sql);
    if constexpr (!std::is_same_v<TReadResult, std::nullptr_t>) {
      cacheQuery_->Open();
      readResult(*cacheQuery_);
    } else {
      cacheQuery_->ExecSQL();
    }
    cacheQuery_->Close();
    return true;
  } catch (const std::exception& e) {
    LogFailure(failure);
    LogFailure(std::string("PathCache: ") + e.what());
    try {
      cacheQuery_->Close();
    } catch (const std::exception&) {
      // Already logged; the next statement closes it again.
    }
    return false;
  }
}

void TResultsTables::ClearPathCache() {
  if (!PathCacheOpen()) return;
  try {
    cacheTable_->Close();
    cacheTable_->SetExclusive(true);
    cacheTable_->Open();
    cacheTable_->EmptyTable();
    cacheTable_->Close();
    cacheTable_->SetExclusive(false);
    cacheTable_->Open();
  } catch (const std::exception& e) {
    LogFailure("ClearPathCache: clearing cache failed");
    LogFailure(std::string("ClearPathCache: ") + e.what());
  }
}

bool TResultsTables::AddToPathCache(const std::string& folder, const std::string& name, int64_t parent) {
  return RunCache(TPathCacheStatements::Insert(StoredPathKey(folder), CutToField(name), parent), nullptr,
                  "AddToPathCache: add " + folder + ", " + name + " to cache failed");
}

int64_t TResultsTables::GetPathCacheParent(const std::string& folder) {
  int64_t parent = -1;
  RunCache(
      TPathCacheStatements::SelectParent(StoredPathKey(folder)),
      [&](TVTDBQuery& query) {
        if (query.RecordCount() == 1) parent = query.FieldByName("Parent")->AsLargeInt();
      },
      "AddToPathCache: add " + folder + " to cache failed");
  return parent;
}

bool TResultsTables::DeleteFromPathCache(const std::string& folder) {
  if (GetPathCacheParent(folder) < 0) return false;
  return RunCache(TPathCacheStatements::Delete(StoredPathKey(folder)), nullptr,
                  "DeleteFromPathCache: delete " + folder + " from cache failed");
}

bool TResultsTables::UpdatePathCache(const std::string& oldFolder, const std::string& newFolder, int64_t parent,
                                     const std::string& name) {
  if (GetPathCacheParent(oldFolder) < 0) return false;
  return RunCache(
      TPathCacheStatements::Update(StoredPathKey(oldFolder), StoredPathKey(newFolder), parent, CutToField(name)),
      nullptr, "AddToPathCache: add " + newFolder + ", " + name + " to cache failed");
}

}  // namespace vt::ui
