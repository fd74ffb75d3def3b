#include "ui/main/store/results_tables.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tables/base/collation.h"
#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/database_error.h"
#include "tables/dataset/field.h"
#include "tables/dataset/stream.h"
#include "tables/sql/query_statement.h"
#include "ui/main/session_log.h"
#include "ui/main/store/file_map_layout.h"
#include "ui/main/store/file_map_statements.h"
#include "ui/main/store/project_archive.h"

namespace vt::ui {
namespace {

using tables::TVTDBQuery;

constexpr char kFileDBName[] = "FileDB";
constexpr char kCacheDBName[] = "CacheDB";
constexpr char kActivateFailed[] = "ActivateDB: activate DB failed";
// The writer's message: a group is committed.
constexpr uint32_t kGroupWritten = platform::WM_USER + 1;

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

// A kept thumbnail: the image it saves.
class TKeptImage : public platform::TStreamPersist {
 public:
  explicit TKeptImage(std::shared_ptr<const std::string> image) : image_(std::move(image)) {}
  void SaveToStream(platform::TStream& stream) const override {
    stream.Write(image_->data(), static_cast<int64_t>(image_->size()));
  }

 private:
  std::shared_ptr<const std::string> image_;
};

// The error an open fails with when a table's files are damaged or hold
// another table: it names the table's files.
class EFileMapRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// The writer thread: runs the jobs handed to it in their order. Its
// session and file map cursor are made, used and freed by its jobs alone.
class TResultsTables::TWriter {
 public:
  TWriter(std::string sessionName, std::string privateDir)
      : sessionName_(std::move(sessionName)), privateDir_(std::move(privateDir)), thread_([this] { Run(); }) {}
  // Runs the jobs handed over, frees its components on its thread, joins.
  ~TWriter() {
    Submit([this] { CloseRows(); });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  void Submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  // Returns once every job handed over before has run.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  }

  // Writer thread: the file map `tableName` in `folder` in ByPath order,
  // opened at the first use and again for another table.
  tables::TVTDBTable& Rows(const std::string& folder, const std::string& tableName) {
    if (rows_ != nullptr && rows_->Active() && folder == folder_ && tableName == tableName_) return *rows_;
    CloseRows();
    session_ = std::make_unique<tables::TVTDBSession>(nullptr);
    session_->SetSessionName(sessionName_);
    session_->SetPrivateDir(privateDir_);
    rows_ = std::make_unique<tables::TVTDBTable>(nullptr);
    rows_->SetExclusive(false);
    rows_->SetReadOnly(false);
    rows_->SetSessionName(sessionName_);
    rows_->SetDatabaseName(folder);
    rows_->SetTableName(tableName);
    rows_->SetIndexName("ByPath");
    rows_->Open();
    folder_ = folder;
    tableName_ = tableName;
    return *rows_;
  }
  // Writer thread: closes and frees the cursor and its session.
  void CloseRows() {
    if (rows_ != nullptr && rows_->Active()) {
      try {
        if (rows_->State() != platform::TDataSetState::dsBrowse) rows_->Cancel();
        rows_->Close();
      } catch (const std::exception&) {
        // Closing after a failure is best effort: nothing is left to write.
      }
    }
    rows_.reset();
    session_.reset();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  const std::string sessionName_;
  const std::string privateDir_;
  // The writer thread's own.
  std::unique_ptr<tables::TVTDBSession> session_;
  std::unique_ptr<tables::TVTDBTable> rows_;
  std::string folder_, tableName_;
  std::thread thread_;  // last: it runs once the rest is made
};

TResultsTables::TResultsTables(std::string tempFolder) : tempFolder_(WithTrailingSeparator(std::move(tempFolder))) {
  window_ = platform::CreateMessageWindow([this](platform::TMessage& message) {
    if (message.Msg == kGroupWritten) TellWritten();
  });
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

  pathRows_ = std::make_unique<tables::TVTDBTable>(nullptr);
  pathRows_->SetExclusive(false);
  pathRows_->SetReadOnly(false);
  pathRows_->SetSessionName(kFileSessionName);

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
}

TResultsTables::~TResultsTables() {
  Close();
  // Groups handed over are committed; their notes are not told.
  writer_.reset();
  platform::DestroyWindow(window_);
  // Datasets before their databases, databases before the session.
  cacheTable_.reset();
  cacheDB_.reset();
  pathRows_.reset();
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
        // The engine spells its extensions in capitals; either spelling goes.
        for (const char* extension : {".dat", ".idx", ".blb"}) {
          for (const std::string& part : ProjectPartPaths(tempFolder_ + kPathCacheTable + ".dat", extension)) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
          }
        }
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
  FlushFileMapEntries();
  if (writer_ != nullptr) {
    // The table may be emptied or altered: the writer opens it anew.
    writer_->Submit([writer = writer_.get()] { writer->CloseRows(); });
    writer_->Wait();
  }
  Trace("Entering to ActivateDB");
  known_.reset();
  std::optional<TParkedPaths> parked = std::exchange(parked_, std::nullopt);
  if (parked && (keep != 1 || parked->Folder != folder || parked->TableName != tableName ||
                 parked->Files != MapFileStamps(folder, tableName))) {
    parked.reset();
  }
  bool empty = false;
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
    ClosePathRows();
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
      empty = true;
    } else {
      CheckFileMapLayout(files);
      if (keep != 1) {
        Trace("ActivateDB:Clearing FileMap");
        fileMap_->EmptyTable();
        empty = true;
      }
    }
    Trace("ActivateDB:Setting FileMap.indexname to ByURL");
    fileMap_->SetIndexName("ByURL");
    Trace("ActivateDB:Opening FileMap");
    fileMap_->Open();
    OpenPathRows();
    // A map made or emptied here has no paths: the rows written from now
    // on are all it will hold.
    if (empty) {
      known_.emplace();
    } else if (parked) {
      known_ = std::move(parked->Paths);
    }
  } catch (const EFileMapRefused& e) {
    lastError_ = e.what();
  } catch (...) {
    lastError_ = "The file map " + files + " cannot be opened: " + ErrorText(std::current_exception());
  }
  if (!lastError_.empty()) {
    LogFailure(kActivateFailed);
    LogFailure("ActivateDB: " + lastError_);
    try {
      ClosePathRows();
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

void TResultsTables::OpenPathRows() {
  pathRows_->SetDatabaseName(fileMap_->DatabaseName());
  pathRows_->SetTableName(fileMap_->TableName());
  pathRows_->SetIndexName("ByPath");
  pathRows_->Open();
}

void TResultsTables::ClosePathRows() {
  if (!pathRows_->Active()) return;
  // An edit a failure left open is given up, never posted by the close.
  if (pathRows_->State() != platform::TDataSetState::dsBrowse) pathRows_->Cancel();
  pathRows_->Close();
}

void TResultsTables::DeactivateDB() {
  FlushFileMapEntries();
  if (writer_ != nullptr) {
    writer_->Submit([writer = writer_.get()] { writer->CloseRows(); });
    writer_->Wait();
  }
  Trace("Entering to DeactivateDB");
  std::optional<TKnownPaths> known = std::exchange(known_, std::nullopt);
  parked_.reset();
  try {
    ClosePathRows();
    if (fileMap_->Active()) fileMap_->Close();
    fileDB_->Close();
    if (known) parked_ = TParkedPaths{folder_, tableName_, MapFileStamps(folder_, tableName_), std::move(*known)};
  } catch (const std::exception& e) {
    LogFailure("DeactivateDB: deactivate DB failed");
    LogFailure(std::string("DeactivateDB: ") + e.what());
  }
  Trace("Exiting from DeactivateDB");
}

// --- statements -----------------------------------------------------------

std::unique_ptr<TVTDBQuery> TResultsTables::NewQuery(const std::string& sql, bool paramCheck,
                                                     const std::string& folder) const {
  auto query = std::make_unique<TVTDBQuery>(nullptr);
  query->SetSessionName(kFileSessionName);
  query->SetDatabaseName(folder.empty() ? fileDB_->Directory() : folder);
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

template <typename TVisit>
int TResultsTables::VisitPathRows(const std::string& path, TVisit visit) {
  return VisitPathRows(*pathRows_, path, visit);
}

template <typename TVisit>
int TResultsTables::VisitPathRows(tables::TVTDBTable& rows, const std::string& path, TVisit visit) {
  if (!rows.Active()) platform::DatabaseError("The file map is not open");
  const std::string key = StoredPathKey(path);
  const bool keyed = PathNeedsKey(path);
  if (!rows.FindKey({platform::TVariant(key)})) return 0;
  platform::TField* pathField = rows.FieldByName("PathField");
  platform::TField* longPathField = keyed ? rows.FieldByName("LongPathField") : nullptr;
  int count = 0;
  // The index orders bytes as unsigned values: the rows of the key stand
  // together from the one FindKey found.
  while (!rows.Eof() && pathField->AsString() == key) {
    if (!keyed || longPathField->AsString() == path) {
      ++count;
      if (!visit(rows, count)) break;
    }
    rows.Next();
  }
  return count;
}

void TResultsTables::ApplyEntry(TRowValues& values, std::string& thumb, bool& exists, const TKeptEntry& kept) {
  const TFileMapEntry& entry = kept.Entry;
  if (!exists) {
    values = {entry.URL, entry.MIME, entry.Size, entry.Width, entry.Height, entry.Scale, entry.RotateAngle};
    thumb = kept.Image != nullptr ? *kept.Image : std::string();
    exists = true;
    return;
  }
  if (kept.Image != nullptr) thumb = *kept.Image;
  if (!entry.URL.empty()) values.URL = entry.URL;
  if (!entry.MIME.empty()) values.MIME = entry.MIME;
  if (entry.Size > 0) values.Size = entry.Size;
  if (entry.Width > 0) values.Width = entry.Width;
  if (entry.Height > 0) values.Height = entry.Height;
  if (entry.Scale > 0) values.Scale = entry.Scale;
  values.RotateAngle = entry.RotateAngle;
}

template <typename TReadRow, typename TReadValues>
bool TResultsTables::ReadPathRow(const std::string& path, TReadRow readRow, TReadValues readValues, bool thumb) {
  const auto kept = keptRows_.find(path);
  if (kept == keptRows_.end()) {
    const int rows = VisitPathRows(path, [&](tables::TVTDBTable& row, int count) {
      if (count == 1) readRow(row);
      // A second row is enough to know the answer.
      return count < 2;
    });
    return rows == 1;
  }
  // The cursor shows the path as it was before the entries, or after some
  // of them when the writer has committed those: an entry stored again
  // over the row it left leaves the same row, and the writer never adds a
  // row to a path that has one.
  TRowValues values;
  std::string image;
  const int rows = VisitPathRows(path, [&](tables::TVTDBTable& row, int count) {
    if (count == 1) {
      values.URL = RowURL(row.FieldByName("URLField")->AsString(), row.FieldByName("LongURLField")->AsString());
      values.MIME = row.FieldByName("MIMEField")->AsString();
      values.Size = row.FieldByName("SizeField")->AsLargeInt();
      values.Width = row.FieldByName("WidthField")->AsInteger();
      values.Height = row.FieldByName("HeightField")->AsInteger();
      values.Scale = row.FieldByName("Scale")->AsFloat();
      values.RotateAngle = row.FieldByName("RotateAngle")->AsFloat();
      if (thumb) {
        const platform::TBytes blob = row.FieldByName("ThumbField")->AsBytes();
        image.assign(blob.begin(), blob.end());
      }
    }
    return count < 2;
  });
  if (rows > 1) return false;
  bool exists = rows == 1;
  for (const TKeptEntry& entry : kept->second) ApplyEntry(values, image, exists, entry);
  readValues(static_cast<const TRowValues&>(values), static_cast<const std::string&>(image));
  return true;
}

template <typename TSetFields>
void TResultsTables::EditPathRows(const std::string& path, TSetFields setFields) {
  VisitPathRows(path, [&](tables::TVTDBTable& row, int) {
    row.Edit();
    try {
      setFields(row);
      row.Post();
    } catch (...) {
      row.Cancel();
      throw;
    }
    return true;
  });
}

namespace {

// `field` takes the whole of `thumb`'s bitmap image.
void SetThumb(platform::TField& field, const platform::TStreamPersist& thumb) {
  platform::TMemoryStream image;
  thumb.SaveToStream(image);
  image.Seek(0, platform::TStreamOrigin::soBeginning);
  static_cast<platform::TBlobField&>(field).LoadFromStream(image);
}

// A memo field: the text, or null when `present` is false.
void SetMemoField(platform::TField& field, const std::string& text, bool present) {
  if (present)
    field.SetAsString(text);
  else
    field.Clear();
}

}  // namespace

void TResultsTables::StoreFileMapEntryLater(TFileMapEntry entry, TWrittenNote written) {
  Keep(std::move(entry), nullptr, std::move(written));
}

void TResultsTables::Keep(TFileMapEntry entry, std::shared_ptr<const std::string> image, TWrittenNote written) {
  entry.Thumb = nullptr;
  // The path's kept rows hold what ApplyEntry reads: the path is their key.
  TKeptEntry row{
      TFileMapEntry{
          entry.URL, {}, entry.MIME, entry.Size, entry.Width, entry.Height, nullptr, entry.Scale, entry.RotateAngle},
      image};
  keptRows_[entry.Path].push_back(std::move(row));
  kept_.push_back(std::move(entry));
  keptImages_.push_back(std::move(image));
  keptNotes_.push_back(std::move(written));
}

void TResultsTables::WriteFileMapEntries(const std::vector<TFileMapEntry>& entries, const TRotationOf& rotation) {
  if (entries.empty()) return;
  if (!pathRows_->Active()) platform::DatabaseError("The file map is not open");
  for (const TFileMapEntry& given : entries) {
    TFileMapEntry entry = given;
    std::shared_ptr<const std::string> image;
    if (given.Thumb != nullptr) {
      platform::TMemoryStream stream;
      given.Thumb->SaveToStream(stream);
      const std::vector<uint8_t>& bytes = stream.Memory();
      image = std::make_shared<const std::string>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(stream.Size()));
    }
    // The row as the entries kept before this one leave it.
    double stored = 0;
    if (rotation &&
        ReadPathRow(
            given.Path, [&](tables::TVTDBTable& row) { stored = row.FieldByName("RotateAngle")->AsFloat(); },
            [&](const TRowValues& values, const std::string&) { stored = values.RotateAngle; })) {
      entry.RotateAngle = rotation(given, stored);
    }
    Keep(std::move(entry), std::move(image), nullptr);
  }
  HandOver();
}

size_t TResultsTables::KeptFileMapEntries() const {
  size_t count = kept_.size();
  for (const auto& group : groups_) count += group->Entries.size();
  return count;
}

void TResultsTables::HandOver() {
  if (kept_.empty()) return;
  auto group = std::make_shared<TGroup>();
  group->Entries = std::exchange(kept_, {});
  group->Notes = std::exchange(keptNotes_, {});
  const std::vector<std::shared_ptr<const std::string>> images = std::exchange(keptImages_, {});
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i] == nullptr) continue;
    group->Images.push_back(std::make_unique<TKeptImage>(images[i]));
    group->Entries[i].Thumb = group->Images.back().get();
  }
  group->Rows.assign(group->Entries.size(), -1);
  groups_.push_back(group);
  unseen_ = true;
  if (writer_ == nullptr) {
    writer_ = std::make_unique<TWriter>(
        std::string(kFileSessionName) + "Writer" + std::to_string(reinterpret_cast<uintptr_t>(this)),
        WithoutTrailingSeparator(tempFolder_));
  }
  // The group's own copies of what it writes: the writer reads nothing of
  // the object but the group until it is done.
  writer_->Submit([writer = writer_.get(), group, folder = pathRows_->DatabaseName(),
                   tableName = pathRows_->TableName(), window = window_] {
    try {
      tables::TVTDBTable& rows = writer->Rows(folder, tableName);
      // The main thread's commits since the last group are another
      // session's: the cursor's caches see them at a refresh.
      rows.Refresh();
      StoreEntries(
          rows, group->Entries,
          [&group](const TFileMapEntry& entry, const std::string& reason) {
            group->Failures.push_back("StoreFileMapEntry: " + entry.Path + ": " + reason);
          },
          nullptr, &group->Rows);
    } catch (const std::exception& e) {
      group->Failures.push_back("StoreFileMapEntry: " + std::to_string(group->Entries.size()) +
                                " rows not stored: " + e.what());
      group->Rows.assign(group->Entries.size(), -1);
      writer->CloseRows();
    }
    group->Done.store(true, std::memory_order_release);
    platform::PostMessage(window, kGroupWritten);
  });
}

void TResultsTables::TellWritten() {
  std::vector<std::shared_ptr<TGroup>> done;
  while (!groups_.empty() && groups_.front()->Done.load(std::memory_order_acquire)) {
    done.push_back(std::move(groups_.front()));
    groups_.pop_front();
  }
  if (done.empty()) return;
  // The path cursor shows the groups' rows from its next refresh: their
  // entries are answered by it from then on.
  if (pathRows_->Active()) {
    try {
      pathRows_->Refresh();
    } catch (const std::exception& e) {
      LogFailure(std::string("StoreFileMapEntry: refreshing the file map failed: ") + e.what());
    }
  }
  for (const auto& group : done) {
    // A group that failed may have left any of its rows: the paths are read
    // again.
    if (!group->Failures.empty()) known_.reset();
    for (size_t i = 0; i < group->Entries.size(); ++i) {
      std::string& path = group->Entries[i].Path;
      if (const auto kept = keptRows_.find(path); kept != keptRows_.end()) {
        kept->second.erase(kept->second.begin());
        if (kept->second.empty()) keptRows_.erase(kept);
      }
      // Nothing of the group reads its paths after this: the known paths
      // take them over.
      NoteStored(std::move(path), group->Rows[i]);
    }
  }
  // Told after the group is written: a note may use the map again.
  for (const auto& group : done) {
    for (const std::string& failure : group->Failures) LogFailure(failure);
    for (size_t i = 0; i < group->Notes.size(); ++i) {
      if (group->Notes[i]) group->Notes[i](group->Rows[i] == 1);
    }
  }
}

void TResultsTables::WaitForWriter() {
  if (writer_ != nullptr) writer_->Wait();
  TellWritten();
}

void TResultsTables::WriteFileMapEntries() {
  if (!pathRows_->Active()) {
    FlushFileMapEntries();
    return;
  }
  HandOver();
}

void TResultsTables::FlushFileMapEntries() {
  if (kept_.empty() && groups_.empty() && !unseen_) return;
  if (pathRows_->Active()) {
    HandOver();
    WaitForWriter();
    // The components' caches are refreshed only at a refresh: the writer's
    // commits are another session's.
    unseen_ = false;
    pathRows_->Refresh();
    if (fileMap_->Active()) fileMap_->Refresh();
    return;
  }
  // No file map to write to: the entries fail as a store would.
  std::vector<TFileMapEntry> entries = std::exchange(kept_, {});
  std::vector<TWrittenNote> notes = std::exchange(keptNotes_, {});
  keptImages_.clear();
  WaitForWriter();
  unseen_ = false;
  keptRows_.clear();
  LogFailure("StoreFileMapEntry: " + std::to_string(entries.size()) + " rows not stored: The file map is not open");
  for (const TWrittenNote& note : notes) {
    if (note) note(false);
  }
}

void TResultsTables::StoreFileMapEntry(const TFileMapEntry& entry) {
  FlushFileMapEntries();
  int rowsBefore = -1;
  try {
    rowsBefore = StoreEntry(*pathRows_, entry, nullptr);
  } catch (...) {
    known_.reset();
    throw;
  }
  NoteStored(entry.Path, rowsBefore);
}

std::vector<std::pair<std::string, platform::TFileStamp>> TResultsTables::MapFileStamps(const std::string& folder,
                                                                                        const std::string& tableName) {
  std::vector<std::pair<std::string, platform::TFileStamp>> stamps;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    for (std::string& path : ProjectPartPaths(WithTrailingSeparator(folder) + tableName + ".dat", extension)) {
      platform::TFileStamp stamp;
      if (platform::StampOfPath(path, stamp)) stamps.emplace_back(std::move(path), stamp);
    }
  }
  return stamps;
}

void TResultsTables::NoteStored(const std::string& path, int rowsBefore) {
  if (!known_ || rowsBefore != 0) return;
  NoteStored(std::string(path), rowsBefore);
}

void TResultsTables::NoteStored(std::string&& path, int rowsBefore) {
  if (!known_ || rowsBefore != 0) return;
  std::string key = PathNeedsKey(path) ? StoredPathKey(path) : std::string();
  known_->Rows.push_back({std::move(key), std::move(path)});
}

bool TResultsTables::OrderKnownPaths() {
  if (!known_) return false;
  std::vector<TKnownPath>& rows = known_->Rows;
  if (known_->Ordered == rows.size()) return true;
  const tables::TDataCursor* cursor = pathRows_->Active() ? pathRows_->Cursor() : nullptr;
  if (cursor == nullptr) return false;
  // The index's order: its locale's comparison of the stored keys, rows of
  // equal keys in the order they were appended (a stable sort keeps the
  // rows read, in their order, before those appended since). Each key's
  // sort key is made once where the locale gives one; a row without one is
  // compared by its text.
  const tables::TLocaleTexts texts(cursor->GetLanguageId(), cursor->GetSortId());
  const size_t count = rows.size();
  std::vector<std::string> rooms(count);
  std::vector<std::string_view> sortKeys(count);
  std::vector<bool> keyed(count);
  const auto text = [&rows](size_t row) -> const std::string& {
    return rows[row].Key.empty() ? rows[row].Path : rows[row].Key;
  };
  for (size_t row = 0; row < count; ++row) keyed[row] = texts.SortKey(text(row), rooms[row], sortKeys[row]);
  bool usable = true;
  const auto before = [&](size_t a, size_t b) {
    if (keyed[a] && keyed[b]) return sortKeys[a] < sortKeys[b];
    const int compared = texts.Compare(text(a), 0, text(b));
    if (compared == -2) usable = false;
    return compared < 0;
  };
  std::vector<size_t> order(count);
  for (size_t row = 0; row < count; ++row) order[row] = row;
  // Rows read in order need only the rows appended since sorted and merged
  // in behind them: the same order as a stable sort of all.
  const auto appended = order.begin() + static_cast<std::ptrdiff_t>(std::min(known_->Ordered, count));
  if (std::is_sorted(order.begin(), appended, before)) {
    std::stable_sort(appended, order.end(), before);
    std::inplace_merge(order.begin(), appended, order.end(), before);
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  if (!usable) {
    known_.reset();
    return false;
  }
  std::vector<TKnownPath> sorted;
  sorted.reserve(count);
  for (size_t row : order) sorted.push_back(std::move(rows[row]));
  rows = std::move(sorted);
  known_->Ordered = rows.size();
  return true;
}

int TResultsTables::StoreEntry(tables::TVTDBTable& pathRows, const TFileMapEntry& entry, const TRotationOf& rotation) {
  const bool longPath = PathNeedsKey(entry.Path);
  const bool longURL = entry.URL.size() > kIndexedTextSize;
  // One walk finds whether the path has rows and updates them: a stored
  // long URL is replaced whenever a URL is given.
  const int rows = VisitPathRows(pathRows, entry.Path, [&](tables::TVTDBTable& row, int) {
    platform::TField* longURLField = row.FieldByName("LongURLField");
    const bool setURL = longURL || (!entry.URL.empty() && !longURLField->AsString().empty());
    row.Edit();
    try {
      if (!entry.URL.empty()) row.FieldByName("URLField")->SetAsString(CutToField(entry.URL));
      if (!entry.MIME.empty()) row.FieldByName("MIMEField")->SetAsString(entry.MIME);
      if (entry.Size > 0) row.FieldByName("SizeField")->SetAsLargeInt(entry.Size);
      if (entry.Width > 0) row.FieldByName("WidthField")->SetAsInteger(entry.Width);
      if (entry.Height > 0) row.FieldByName("HeightField")->SetAsInteger(entry.Height);
      if (entry.Scale > 0) row.FieldByName("Scale")->SetAsFloat(entry.Scale);
      platform::TField* angle = row.FieldByName("RotateAngle");
      angle->SetAsFloat(rotation ? rotation(entry, angle->AsFloat()) : entry.RotateAngle);
      if (entry.Thumb != nullptr) SetThumb(*row.FieldByName("ThumbField"), *entry.Thumb);
      if (setURL) SetMemoField(*longURLField, entry.URL, longURL);
      row.Post();
    } catch (...) {
      row.Cancel();
      throw;
    }
    return true;
  });
  if (rows > 0) return rows;
  // A new row, whole paths and URLs included, in one post.
  tables::TVTDBTable& row = pathRows;
  row.Append();
  try {
    row.FieldByName("URLField")->SetAsString(CutToField(entry.URL));
    row.FieldByName("PathField")->SetAsString(StoredPathKey(entry.Path));
    row.FieldByName("MIMEField")->SetAsString(entry.MIME);
    row.FieldByName("SizeField")->SetAsLargeInt(entry.Size);
    row.FieldByName("WidthField")->SetAsInteger(entry.Width);
    row.FieldByName("HeightField")->SetAsInteger(entry.Height);
    row.FieldByName("Scale")->SetAsFloat(entry.Scale);
    row.FieldByName("RotateAngle")->SetAsFloat(entry.RotateAngle);
    if (entry.Thumb != nullptr) SetThumb(*row.FieldByName("ThumbField"), *entry.Thumb);
    if (longPath) row.FieldByName("LongPathField")->SetAsString(entry.Path);
    if (longURL) row.FieldByName("LongURLField")->SetAsString(entry.URL);
    row.Post();
  } catch (...) {
    row.Cancel();
    throw;
  }
  return 0;
}

void TResultsTables::StoreFileMapEntries(
    const std::vector<TFileMapEntry>& entries,
    const std::function<void(const TFileMapEntry&, const std::string& reason)>& failed, const TRotationOf& rotation) {
  FlushFileMapEntries();
  std::vector<int> rowsBefore(entries.size(), -1);
  try {
    StoreEntries(*pathRows_, entries, failed, rotation, &rowsBefore);
  } catch (...) {
    known_.reset();
    throw;
  }
  for (size_t i = 0; i < entries.size(); ++i) NoteStored(entries[i].Path, rowsBefore[i]);
}

void TResultsTables::StoreEntries(tables::TVTDBTable& pathRows, const std::vector<TFileMapEntry>& entries,
                                  const std::function<void(const TFileMapEntry&, const std::string& reason)>& failed,
                                  const TRotationOf& rotation, std::vector<int>* rowsBefore) {
  if (entries.empty()) return;
  if (!pathRows.Active()) platform::DatabaseError("The file map is not open");
  tables::TVTDBDatabase* database = pathRows.Database();
  // Inside a transaction already begun, the entries join it.
  const bool own = database != nullptr && !database->InTransaction();
  if (own) database->StartTransaction();
  try {
    for (size_t i = 0; i < entries.size(); ++i) {
      const TFileMapEntry& entry = entries[i];
      try {
        const int rows = StoreEntry(pathRows, entry, rotation);
        if (rowsBefore != nullptr) (*rowsBefore)[i] = rows;
      } catch (const std::exception& e) {
        if (failed) failed(entry, e.what());
      }
    }
  } catch (...) {
    // `failed` raised: nothing of the group is kept.
    if (own) database->Rollback();
    throw;
  }
  if (own) database->Commit(false);
}

std::string TResultsTables::LoadFileMapThumb(const std::string& path) {
  std::string bytes;
  if (!ReadPathRow(
          path,
          [&](tables::TVTDBTable& row) {
            const platform::TBytes blob = row.FieldByName("ThumbField")->AsBytes();
            bytes.assign(blob.begin(), blob.end());
          },
          [&](const TRowValues&, const std::string& thumb) { bytes = thumb; }, true))
    bytes.clear();
  return bytes;
}

TStoredThumbnail TResultsTables::LoadFileMapThumbAndAngle(const std::string& path) {
  TStoredThumbnail stored;
  if (!ReadPathRow(
          path,
          [&](tables::TVTDBTable& row) {
            const platform::TBytes blob = row.FieldByName("ThumbField")->AsBytes();
            stored.Thumb.assign(blob.begin(), blob.end());
            stored.RotateAngle = row.FieldByName("RotateAngle")->AsFloat();
          },
          [&](const TRowValues& values, const std::string& thumb) {
            stored.Thumb = thumb;
            stored.RotateAngle = values.RotateAngle;
          },
          true))
    stored = {};
  return stored;
}

void TResultsTables::GetFileMapDimensions(const std::string& path, int32_t& width, int32_t& height) {
  if (!ReadPathRow(
          path,
          [&](tables::TVTDBTable& row) {
            width = row.FieldByName("WidthField")->AsInteger();
            height = row.FieldByName("HeightField")->AsInteger();
          },
          [&](const TRowValues& values, const std::string&) {
            width = values.Width;
            height = values.Height;
          })) {
    width = -1;
    height = -1;
  }
}

void TResultsTables::SetFileMapDimensions(const std::string& path, int32_t width, int32_t height) {
  FlushFileMapEntries();
  EditPathRows(path, [&](tables::TVTDBTable& row) {
    row.FieldByName("WidthField")->SetAsInteger(width);
    row.FieldByName("HeightField")->SetAsInteger(height);
  });
}

std::string TResultsTables::GetFileMapMIME(const std::string& path) {
  std::string mime;
  if (!ReadPathRow(
          path, [&](tables::TVTDBTable& row) { mime = row.FieldByName("MIMEField")->AsString(); },
          [&](const TRowValues& values, const std::string&) { mime = values.MIME; }))
    mime.clear();
  return mime;
}

int64_t TResultsTables::GetFileMapSize(const std::string& path) {
  int64_t size = 0;
  if (!ReadPathRow(
          path, [&](tables::TVTDBTable& row) { size = row.FieldByName("SizeField")->AsLargeInt(); },
          [&](const TRowValues& values, const std::string&) { size = values.Size; }))
    size = 0;
  return size;
}

std::string TResultsTables::GetFileMapURL(const std::string& path) {
  std::string url;
  if (!ReadPathRow(
          path,
          [&](tables::TVTDBTable& row) {
            url = RowURL(row.FieldByName("URLField")->AsString(), row.FieldByName("LongURLField")->AsString());
          },
          [&](const TRowValues& values, const std::string&) { url = values.URL; }))
    url.clear();
  return url;
}

void TResultsTables::SetFileMapURL(const std::string& path, const std::string& url) {
  FlushFileMapEntries();
  EditPathRows(path, [&](tables::TVTDBTable& row) {
    row.FieldByName("URLField")->SetAsString(CutToField(url));
    SetMemoField(*row.FieldByName("LongURLField"), url, url.size() > kIndexedTextSize);
  });
}

double TResultsTables::GetFileMapScale(const std::string& path) {
  double scale = 1.0;
  if (!ReadPathRow(
          path, [&](tables::TVTDBTable& row) { scale = row.FieldByName("Scale")->AsFloat(); },
          [&](const TRowValues& values, const std::string&) { scale = values.Scale; }))
    scale = 1.0;
  return scale;
}

void TResultsTables::SetFileMapScale(const std::string& path, double scale) {
  FlushFileMapEntries();
  EditPathRows(path, [&](tables::TVTDBTable& row) { row.FieldByName("Scale")->SetAsFloat(scale); });
}

double TResultsTables::GetFileMapRotateAngle(const std::string& path) {
  double angle = 0;
  if (!ReadPathRow(
          path, [&](tables::TVTDBTable& row) { angle = row.FieldByName("RotateAngle")->AsFloat(); },
          [&](const TRowValues& values, const std::string&) { angle = values.RotateAngle; }))
    angle = 0;
  return angle;
}

void TResultsTables::SetFileMapRotateAngle(const std::string& path, double angle) {
  FlushFileMapEntries();
  EditPathRows(path, [&](tables::TVTDBTable& row) { row.FieldByName("RotateAngle")->SetAsFloat(angle); });
}

void TResultsTables::SetFileMapPath(const std::string& oldPath, const std::string& newPath) {
  known_.reset();
  FlushFileMapEntries();
  Execute(TFileMapStatements(tableName_).UpdatePath(StoredPathKey(oldPath)), [&](TVTDBQuery& query) {
    query.ParamByName("P").SetAsString(StoredPathKey(newPath));
    SetMemoParam(query.ParamByName("LP"), newPath, PathNeedsKey(newPath));
  });
}

bool TResultsTables::DeleteFileMapEntry(const std::string& path) {
  FlushFileMapEntries();
  known_.reset();
  Execute(TFileMapStatements(tableName_).DeleteEntry(StoredPathKey(path)), nullptr);
  return true;
}

bool TResultsTables::FileMapHasPath(const std::string& path) {
  return ReadPathRow(
      path, [](tables::TVTDBTable&) {}, [](const TRowValues&, const std::string&) {});
}

std::vector<std::string> TResultsTables::FileMapPaths() {
  return FileMapPathsOf({}, tableName_);
}

std::vector<std::string> TResultsTables::FileMapPathsOf(const std::string& folder, const std::string& tableName) {
  FlushFileMapEntries();
  std::vector<std::string> paths;
  const bool openMap = folder.empty() && tableName == tableName_;
  if (openMap && OrderKnownPaths()) {
    paths.reserve(known_->Rows.size());
    for (const TKnownPath& row : known_->Rows) paths.push_back(row.Path);
    return paths;
  }
  std::unique_ptr<TVTDBQuery> query = NewQuery(TFileMapStatements(tableName).SelectAllByPath(), false, folder);
  query->Open();
  platform::TField* pathField = query->FieldByName("PathField");
  platform::TField* longPathField = query->FieldByName("LongPathField");
  TKnownPaths read;
  for (query->First(); !query->Eof(); query->Next()) {
    // Only a row stored under a key has its whole path in the memo.
    std::string stored = pathField->AsString();
    std::string path = PathNeedsKey(stored) ? RowPath(stored, longPathField->AsString()) : stored;
    if (openMap) read.Rows.push_back({path == stored ? std::string() : std::move(stored), path});
    paths.push_back(std::move(path));
  }
  if (openMap && FileMapActive()) {
    read.Ordered = read.Rows.size();
    known_ = std::move(read);
  }
  return paths;
}

void TResultsTables::RenameFileMapPaths(const std::string& oldPath, const std::string& newPath) {
  FlushFileMapEntries();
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
//
// The cache is served by its table component, open in Path order: a lookup
// is one index descent to the folder's rows, with no statement text, no
// result table and no cursor opened per call. A folder keeps one row per
// node handle: a file added under a folder whose handle is stored already
// adds nothing, so a folder's rows stay few however many files it holds
// (the answers depend only on the distinct handles of a folder).

template <typename TWork>
bool TResultsTables::WithPathCache(TWork work, const std::string& failure) {
  if (!PathCacheOpen()) return false;
  try {
    work(*cacheTable_);
    return true;
  } catch (const std::exception& e) {
    LogFailure(failure);
    LogFailure(std::string("PathCache: ") + e.what());
    try {
      if (cacheTable_->State() != platform::TDataSetState::dsBrowse) cacheTable_->Cancel();
    } catch (const std::exception&) {
      // Already logged; the next call finds the table in browse state.
    }
    return false;
  }
}

template <typename TVisit>
void TResultsTables::VisitCacheRows(tables::TVTDBTable& cache, const std::string& key, TVisit visit) {
  if (!cache.FindKey({platform::TVariant(key)})) return;
  platform::TField* path = cache.FieldByName("Path");
  // The index orders bytes as unsigned values: a folder's rows stand
  // together from the one FindKey found.
  while (!cache.Eof() && path->AsString() == key) {
    if (!visit(cache)) return;
    cache.Next();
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
  return WithPathCache(
      [&](tables::TVTDBTable& cache) {
        const std::string key = StoredPathKey(folder);
        bool known = false;
        VisitCacheRows(cache, key, [&](tables::TVTDBTable& row) {
          known = row.FieldByName("Parent")->AsLargeInt() == parent;
          return !known;
        });
        if (known) return;
        cache.Append();
        try {
          cache.FieldByName("Path")->SetAsString(key);
          cache.FieldByName("Name")->SetAsString(CutToField(name));
          cache.FieldByName("Parent")->SetAsLargeInt(parent);
          cache.Post();
        } catch (...) {
          cache.Cancel();
          throw;
        }
      },
      "AddToPathCache: add " + folder + ", " + name + " to cache failed");
}

int64_t TResultsTables::GetPathCacheParent(const std::string& folder) {
  int64_t parent = -1;
  WithPathCache(
      [&](tables::TVTDBTable& cache) {
        bool found = false;
        VisitCacheRows(cache, StoredPathKey(folder), [&](tables::TVTDBTable& row) {
          const int64_t handle = row.FieldByName("Parent")->AsLargeInt();
          if (found && handle != parent) {
            // Two distinct handles: the folder is not known for sure.
            parent = -1;
            return false;
          }
          found = true;
          parent = handle;
          return true;
        });
      },
      "AddToPathCache: add " + folder + " to cache failed");
  return parent;
}

bool TResultsTables::DeleteFromPathCache(const std::string& folder) {
  if (GetPathCacheParent(folder) < 0) return false;
  return WithPathCache(
      [&](tables::TVTDBTable& cache) {
        const std::string key = StoredPathKey(folder);
        // A delete leaves the cursor on the row after the deleted one.
        while (cache.FindKey({platform::TVariant(key)})) cache.Delete();
      },
      "DeleteFromPathCache: delete " + folder + " from cache failed");
}

bool TResultsTables::UpdatePathCache(const std::string& oldFolder, const std::string& newFolder, int64_t parent,
                                     const std::string& name) {
  if (GetPathCacheParent(oldFolder) < 0) return false;
  return WithPathCache(
      [&](tables::TVTDBTable& cache) {
        const std::string oldKey = StoredPathKey(oldFolder);
        const std::string newKey = StoredPathKey(newFolder);
        const auto setRow = [&](tables::TVTDBTable& row) {
          row.Edit();
          try {
            row.FieldByName("Path")->SetAsString(newKey);
            row.FieldByName("Name")->SetAsString(CutToField(name));
            row.FieldByName("Parent")->SetAsLargeInt(parent);
            row.Post();
          } catch (...) {
            row.Cancel();
            throw;
          }
        };
        if (newKey == oldKey) {
          VisitCacheRows(cache, oldKey, [&](tables::TVTDBTable& row) {
            setRow(row);
            return true;
          });
          return;
        }
        // Each post moves its row away from the old folder's rows.
        while (cache.FindKey({platform::TVariant(oldKey)})) setRow(cache);
      },
      "AddToPathCache: add " + newFolder + ", " + name + " to cache failed");
}

}  // namespace vt::ui
