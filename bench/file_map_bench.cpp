// The main window's work per saved file on its file map, beside SQLite
// running the same statements, in one run.
//
// Both sides hold a file map of VT_BENCH_ROWS rows (default 100,000) with
// the same columns, an index on PathField (SQLite: and on URLField, as
// ours has ByURL). Per saved file the window runs, each statement from its
// text on a new query (SQLite: prepared from the same text, stepped,
// finalized, autocommit with its rollback journal and no flushes, as ours
// journals each change and does not flush):
//   - the store: the select of the path's rows, then the insert with its
//     thumbnail (a 150 x 112 bitmap file image, about 50 KB);
//   - the path lookups of the preview and status line: has-path, size,
//     MIME type, dimensions, and the URL of an older file;
//   - the thumbnail read back.
// Rounds alternate between the two sides; each reports its median time
// per file, and the program prints ours over SQLite's (goal: 2 or less).
// It stops with an error when the two sides end with different rows.
//
// BM_PathCache: a project of VT_BENCH_CACHE_FILES files (default 5,000) in
// folders of 100 opened into the results tree through the path cache, as
// the tree adds them: per file the folder's node is looked up, and the file
// (and, the first time, its folder) is added. SQLite does the same work
// from statement texts on a table of the same columns and index: the
// lookup selects the folder's distinct handles, the add inserts a row
// unless the folder has one with that handle (as ours keeps one row per
// folder and handle).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/stream.h"
#include "tests/support/temp_folder.h"
#include "ui/main/store/file_map_statements.h"
#include "ui/main/store/results_tables.h"

namespace {

using vt::bench::Elapsed;
using vt::ui::TFileMapStatements;

constexpr char kTable[] = "Bench Project";
constexpr int kFilesPerRound = 400;
constexpr int kRounds = 5;

int Rows() {
  return vt::bench::RowsOr(100000);
}

std::string PathOf(int i) {
  return "/home/me/Pictures/Vistrel/www.example.com/gallery/album-" + std::to_string(i % 997) + "/picture-" +
         std::to_string(i) + ".jpg";
}
std::string UrlOf(int i) {
  return "http://www.example.com/gallery/album-" + std::to_string(i % 997) + "/picture-" + std::to_string(i) + ".jpg";
}

// A 150 x 112 24-bit bitmap file image, as the thumbnail cache stores one.
std::string Thumbnail(int i) {
  std::string bytes(54 + 112 * 452, '\0');
  bytes[0] = 'B';
  bytes[1] = 'M';
  for (size_t b = 54; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 31 + static_cast<size_t>(i)) & 0xFF);
  return bytes;
}

class TThumb : public vt::platform::TStreamPersist {
 public:
  explicit TThumb(const std::string& bytes) : bytes_(bytes) {}
  void SaveToStream(vt::platform::TStream& stream) const override {
    stream.Write(bytes_.data(), static_cast<int64_t>(bytes_.size()));
  }

 private:
  const std::string& bytes_;
};

// What one saved file's work read, so both sides can be compared.
struct TFileResult {
  bool has = false;
  int64_t size = 0;
  std::string mime;
  int32_t width = 0, height = 0;
  std::string oldUrl;
  size_t thumbBytes = 0;
  bool operator==(const TFileResult&) const = default;
};

class TSqliteFileMap {
 public:
  explicit TSqliteFileMap(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    // Matching durability: our tables write each change through a journal
    // file beside the table, without flushing to the disk.
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA journal_mode=DELETE");
  }
  ~TSqliteFileMap() { sqlite3_close(db_); }
  TSqliteFileMap(const TSqliteFileMap&) = delete;
  TSqliteFileMap& operator=(const TSqliteFileMap&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite: %s\n", error);
      sqlite3_free(error);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(db_));
    return statement;
  }
  // Rows of a select; `read` sees the last one.
  template <typename TRead>
  int Select(const std::string& sql, TRead read) {
    sqlite3_stmt* statement = Prepare(sql);
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      read(statement);
    }
    sqlite3_finalize(statement);
    return rows;
  }
  sqlite3* Get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

struct TData {
  vt::testing::TTempFolder folder;
  std::unique_ptr<vt::ui::TResultsTables> ours;
  std::unique_ptr<TSqliteFileMap> sqlite;
  int nextFile = 0;
  std::vector<TFileResult> ourResults, sqliteResults;
};

TData& Data() {
  static TData data;
  return data;
}

void Fill() {
  TData& data = Data();
  const int rows = Rows();
  std::filesystem::create_directories(data.folder.Path("temp"));
  data.ours = std::make_unique<vt::ui::TResultsTables>(data.folder.Path("temp"));
  data.ours->OpenPathCache();
  if (!data.ours->ActivateDB(data.folder.Root(), kTable, 1)) {
    std::fprintf(stderr, "%s\n", data.ours->LastError().c_str());
    std::exit(1);
  }
  vt::tables::TVTDBTable& table = data.ours->FileMap();
  using vt::platform::TVariant;
  for (int i = 0; i < rows; ++i)
    table.AppendRecord({TVariant(UrlOf(i)), TVariant(PathOf(i)), TVariant(std::string("image/jpeg")),
                        TVariant(int64_t{1000} + i), TVariant(int32_t{480}), TVariant(int32_t{640})});

  data.sqlite = std::make_unique<TSqliteFileMap>(data.folder.Path("sqlite.db"));
  TSqliteFileMap& sqlite = *data.sqlite;
  sqlite.Exec(std::string("CREATE TABLE [") + kTable +
              "] (URLField TEXT, PathField TEXT, MIMEField TEXT, SizeField INTEGER, HeightField INTEGER, "
              "WidthField INTEGER, ThumbField BLOB, Scale REAL, RotateAngle REAL, LongPathField TEXT, "
              "LongURLField TEXT)");
  sqlite.Exec(std::string("CREATE INDEX ByURL ON [") + kTable + "] (URLField)");
  sqlite.Exec(std::string("CREATE INDEX ByPath ON [") + kTable + "] (PathField)");
  sqlite.Exec("BEGIN");
  sqlite3_stmt* insert = sqlite.Prepare(std::string("INSERT INTO [") + kTable +
                                        "] (URLField, PathField, MIMEField, SizeField, HeightField, WidthField) "
                                        "VALUES (?, ?, 'image/jpeg', ?, 480, 640)");
  for (int i = 0; i < rows; ++i) {
    const std::string url = UrlOf(i), path = PathOf(i);
    sqlite3_bind_text(insert, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, 1000 + i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite.Exec("COMMIT");
  data.nextFile = rows;
}

TFileResult OurFile(vt::ui::TResultsTables& ours, int i, const std::string& thumb) {
  const std::string path = PathOf(i);
  const TThumb picture(thumb);
  ours.StoreFileMapEntry({UrlOf(i), path, "image/jpeg", int64_t{1} << 20, 640, 480, &picture, 1, 0});
  TFileResult result;
  result.has = ours.FileMapHasPath(path);
  result.size = ours.GetFileMapSize(path);
  result.mime = ours.GetFileMapMIME(path);
  ours.GetFileMapDimensions(path, result.width, result.height);
  result.oldUrl = ours.GetFileMapURL(PathOf(i % Rows()));
  result.thumbBytes = ours.LoadFileMapThumb(path).size();
  return result;
}

TFileResult SqliteFile(TSqliteFileMap& sqlite, int i, const std::string& thumb) {
  const TFileMapStatements statements(kTable);
  const std::string path = PathOf(i), url = UrlOf(i);
  if (sqlite.Select(statements.SelectEntry(path), [](sqlite3_stmt*) {}) == 0) {
    sqlite3_stmt* insert = sqlite.Prepare(statements.InsertEntry());
    sqlite3_bind_text(insert, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, "image/jpeg", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 4, int64_t{1} << 20);
    sqlite3_bind_int(insert, 5, 640);
    sqlite3_bind_int(insert, 6, 480);
    sqlite3_bind_double(insert, 7, 1);
    sqlite3_bind_double(insert, 8, 0);
    sqlite3_bind_blob(insert, 9, thumb.data(), static_cast<int>(thumb.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
  }
  TFileResult result;
  result.has = sqlite.Select(statements.SelectPath(path, false), [](sqlite3_stmt*) {}) == 1;
  sqlite.Select(statements.SelectSize(path, false), [&](sqlite3_stmt* s) { result.size = sqlite3_column_int64(s, 0); });
  sqlite.Select(statements.SelectMime(path, false),
                [&](sqlite3_stmt* s) { result.mime = reinterpret_cast<const char*>(sqlite3_column_text(s, 0)); });
  sqlite.Select(statements.SelectDimensions(path, false), [&](sqlite3_stmt* s) {
    result.width = sqlite3_column_int(s, 0);
    result.height = sqlite3_column_int(s, 1);
  });
  sqlite.Select(statements.SelectUrl(PathOf(i % Rows()), false), [&](sqlite3_stmt* s) {
    const unsigned char* longUrl = sqlite3_column_text(s, 1);
    result.oldUrl = reinterpret_cast<const char*>(longUrl != nullptr ? longUrl : sqlite3_column_text(s, 0));
  });
  sqlite.Select(statements.SelectThumb(path, false),
                [&](sqlite3_stmt* s) { result.thumbBytes = static_cast<size_t>(sqlite3_column_bytes(s, 0)); });
  return result;
}

void BM_SavedFiles(benchmark::State& state) {
  TData& data = Data();
  if (!data.ours) Fill();
  std::vector<double> ourTimes, sqliteTimes;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const int first = data.nextFile;
      data.nextFile += kFilesPerRound;
      std::vector<std::string> thumbs;
      for (int i = 0; i < kFilesPerRound; ++i) thumbs.push_back(Thumbnail(first + i));

      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kFilesPerRound; ++i) data.ourResults.push_back(OurFile(*data.ours, first + i, thumbs[i]));
      ourTimes.push_back(Elapsed(start) / kFilesPerRound);

      start = std::chrono::steady_clock::now();
      for (int i = 0; i < kFilesPerRound; ++i)
        data.sqliteResults.push_back(SqliteFile(*data.sqlite, first + i, thumbs[i]));
      sqliteTimes.push_back(Elapsed(start) / kFilesPerRound);
    }
  }
  if (data.ourResults != data.sqliteResults || data.ourResults.empty() || !data.ourResults.back().has ||
      data.ourResults.back().thumbBytes == 0) {
    state.SkipWithError("the two sides read different rows");
    return;
  }
  const double ours = vt::bench::Median(ourTimes), sqlite = vt::bench::Median(sqliteTimes);
  state.counters["ours_us_per_file"] = ours * 1e6;
  state.counters["sqlite_us_per_file"] = sqlite * 1e6;
  state.counters["time_ratio"] = ours / sqlite;
  std::printf("saved file over %d rows: ours %.1f us  SQLite %.1f us  time ratio (ours/SQLite) %.2f\n", Rows(),
              ours * 1e6, sqlite * 1e6, ours / sqlite);
}

// --- the path cache ------------------------------------------------------

constexpr int kFilesPerFolder = 100;

int CacheFiles() {
  const char* text = std::getenv("VT_BENCH_CACHE_FILES");
  const int files = text != nullptr ? std::atoi(text) : 0;
  return files > 0 ? files : 5000;
}

std::string FolderOf(int file) {
  return "/home/me/Pictures/Vistrel/www.example.com/gallery/album-" + std::to_string(file / kFilesPerFolder) + "/";
}

// Each side's answers to the lookups, so both can be compared.
using TCacheAnswers = std::vector<int64_t>;

TCacheAnswers OurCacheOpen(vt::ui::TResultsTables& ours, int files) {
  TCacheAnswers answers;
  for (int i = 0; i < files; ++i) {
    const std::string folder = FolderOf(i);
    int64_t parent = ours.GetPathCacheParent(folder);
    answers.push_back(parent);
    if (parent < 0) {
      parent = 1000 + i / kFilesPerFolder;
      ours.AddToPathCache("/home/me/Pictures/Vistrel/www.example.com/gallery/",
                          "album-" + std::to_string(i / kFilesPerFolder), 7);
    }
    ours.AddToPathCache(folder, "picture-" + std::to_string(i) + ".jpg", parent);
  }
  return answers;
}

std::string SqliteCacheAdd(const std::string& folder, const std::string& name, int64_t parent) {
  using vt::ui::SqlStringLiteral;
  return "insert into Cache (Path, Name, Parent) select " + SqlStringLiteral(folder) + ", " + SqlStringLiteral(name) +
         ", " + std::to_string(parent) +
         " where not exists (select 1 from Cache where Path = " + SqlStringLiteral(folder) +
         " and Parent = " + std::to_string(parent) + ")";
}

TCacheAnswers SqliteCacheOpen(TSqliteFileMap& sqlite, int files) {
  TCacheAnswers answers;
  for (int i = 0; i < files; ++i) {
    const std::string folder = FolderOf(i);
    int64_t parent = -1;
    if (sqlite.Select("select distinct Parent from Cache where Path = " + vt::ui::SqlStringLiteral(folder),
                      [&](sqlite3_stmt* s) { parent = sqlite3_column_int64(s, 0); }) != 1)
      parent = -1;
    answers.push_back(parent);
    if (parent < 0) {
      parent = 1000 + i / kFilesPerFolder;
      sqlite.Exec(SqliteCacheAdd("/home/me/Pictures/Vistrel/www.example.com/gallery/",
                                 "album-" + std::to_string(i / kFilesPerFolder), 7));
    }
    sqlite.Exec(SqliteCacheAdd(folder, "picture-" + std::to_string(i) + ".jpg", parent));
  }
  return answers;
}

void BM_PathCache(benchmark::State& state) {
  const int files = CacheFiles();
  vt::testing::TTempFolder folder;
  std::filesystem::create_directories(folder.Path("temp"));
  TCacheAnswers ourAnswers, sqliteAnswers;
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    vt::ui::TResultsTables tables(folder.Path("temp"));
    if (!tables.OpenPathCache()) {
      state.SkipWithError("the path cache does not open");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    ourAnswers = OurCacheOpen(tables, files);
    ours = Elapsed(start);

    TSqliteFileMap db(folder.Path("cache.db"));
    db.Exec("CREATE TABLE Cache (Path TEXT, Name TEXT, Parent INTEGER)");
    db.Exec("CREATE INDEX [Index] ON Cache (Path)");
    start = std::chrono::steady_clock::now();
    sqliteAnswers = SqliteCacheOpen(db, files);
    sqlite = Elapsed(start);
  }
  if (ourAnswers != sqliteAnswers) {
    state.SkipWithError("the two sides answered different parents");
    return;
  }
  state.counters["ours_s"] = ours;
  state.counters["sqlite_s"] = sqlite;
  state.counters["time_ratio"] = ours / sqlite;
  std::printf("path cache, %d files in folders of %d: ours %.3f s  SQLite %.3f s  time ratio (ours/SQLite) %.2f\n",
              files, kFilesPerFolder, ours, sqlite, ours / sqlite);
}

}  // namespace

BENCHMARK(BM_PathCache)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedFiles)->Iterations(1)->Unit(benchmark::kMillisecond);
