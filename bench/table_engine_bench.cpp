// The table engine beside SQLite on the same work, in one run:
//  - appends of 1,000,000 rows into a table with a primary key and two
//    secondary indexes, once through an exclusive cursor (SQLite: one
//    transaction), once through an exclusive cursor inside one transaction
//    too, and once through a shared cursor that writes every change
//    through (SQLite: one autocommit per row); neither side ever syncs to
//    disk (SQLite: synchronous=OFF);
//  - point lookups of random rows by primary key (FindKey against SELECT by
//    the key);
//  - range scans of 100 consecutive keys read row by row (SetRange and
//    GetNextRecord against SELECT ... BETWEEN);
//  - the crawl engine's URL table: FindKey-or-append through the table
//    component (and the bare cursor) against SELECT then INSERT.
// Both sides have the same buffer memory (kCacheKib). Each benchmark
// reports both times, ours over SQLite's (time_ratio; below
// 1 we are faster) and SQLite's over ours (speed; 1 or more meets the
// goal), and each side's peak resident memory.
//
// VT_BENCH_ROWS sets a smaller row count for a quick check (default
// 1,000,000); lookups are as many as the rows, scans a hundredth of them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/storage/url_table.h"
#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/blob_buffer.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_keys.h"
#include "tables/errors/engine_error.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vt::tables;
using vt::bench::Elapsed;

constexpr int kScanLength = 100;

int Rows() {
  const char* text = std::getenv("VT_BENCH_ROWS");
  const int rows = text != nullptr ? std::atoi(text) : 0;
  return rows > 0 ? rows : 1000000;
}

// Starts a new peak of resident memory, and reads it (kB). Heap the
// previous side freed is given back first, so it does not count for the next.
void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMemoryKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

// Row i: CODE "C%09d" (i in a scattered order, so keys arrive unsorted),
// NAME one of 1,000 names, NUM unique.
std::string CodeOf(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "C%09d", i);
  return text;
}
std::string NameOf(int i) {
  return "name" + std::to_string(i % 1000);
}
int32_t NumOf(int i) {
  return i * 7;
}
// A permutation of 1..rows for the order of the appends.
std::vector<int> AppendOrder(int rows) {
  std::vector<int> order(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}

enum : uint16_t { kId = 1, kCode, kName, kNum };

TTableDefinition EngineDefinition() {
  using vt::tables::testing::Field;
  using vt::tables::testing::LayOut;
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
                              Field("NAME", kFieldTypeString, 20), Field("NUM", kFieldTypeInteger)});
  definition.indexes.primary.KeyFields[0] = kCode;
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFields[0] = kName;
  TIndexDefinition byNum;
  byNum.IndexName = "ByNum";
  byNum.Unique = 1;
  byNum.KeyFields[0] = kNum;
  definition.indexes.secondaries = {byName, byNum};
  return definition;
}

// Both sides get the same memory for their buffers: the session's record
// buffers and one page cache per index (primary, two secondary, deleted
// records) against SQLite's page cache.
constexpr int32_t kDataBufferBytes = 64 * 1024;
constexpr int32_t kIndexPagesPerIndex = 128;  // 4 KB pages
constexpr int kCacheKib = kDataBufferBytes / 1024 + 4 * kIndexPagesPerIndex * 4;

// One engine database in a folder.
struct TEngine {
  explicit TEngine(const std::string& folder) : directory(session.OpenDataDirectory("db", folder)) {
    directory.SetFileList(&list);
    std::array<int32_t, 5> sizes = kDefaultBufferSizes;
    sizes[0] = kDataBufferBytes;
    sizes[1] = kDataBufferBytes / 16;
    sizes[2] = kIndexPagesPerIndex * 8192;  // the index caches hold this div 8192 pages each
    session.SetBufferSizes(sizes);
  }
  std::unique_ptr<TDataCursor> Cursor(const std::string& table, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName(table);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  TFileList list;
  TDataSession session;
  TDataDirectory& directory;
};

// With `oneTransaction` the appends go into one transaction, committed
// before the cursor closes.
void EngineAppend(TEngine& engine, const std::string& table, bool exclusive, int rows, bool oneTransaction = false) {
  engine.Cursor(table, true)->CreateTable(EngineDefinition(), nullptr, {}, {}, false);
  auto cursor = engine.Cursor(table, exclusive);
  cursor->Open();
  if (oneTransaction) engine.directory.StartTransaction();
  std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
  for (int i : AppendOrder(rows)) {
    cursor->InitRecordBuffer(record.data());
    const std::string code = CodeOf(i);
    const std::string name = NameOf(i);
    const int32_t num = NumOf(i);
    cursor->SetTableFieldValue(kCode, record.data(), false, code.c_str());
    cursor->SetTableFieldValue(kName, record.data(), false, name.c_str());
    cursor->SetTableFieldValue(kNum, record.data(), false, &num);
    cursor->AppendRecord(record.data(), false);
  }
  if (oneTransaction) engine.directory.Commit(true, false);
  cursor->Close();
}

sqlite3* SqliteOpen(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheKib)).c_str(), nullptr, nullptr, nullptr);
  return db;
}

void SqliteAppend(const std::string& path, bool oneTransaction, int rows) {
  sqlite3* db = SqliteOpen(path);
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER PRIMARY KEY, code TEXT NOT NULL, name TEXT, num INTEGER);"
               "CREATE UNIQUE INDEX t_code ON t(code); CREATE INDEX t_name ON t(name);"
               "CREATE UNIQUE INDEX t_num ON t(num);",
               nullptr, nullptr, nullptr);
  if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(code, name, num) VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (int i : AppendOrder(rows)) {
    const std::string code = CodeOf(i);
    const std::string name = NameOf(i);
    sqlite3_bind_text(insert, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, NumOf(i));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The tables the lookups and scans read, written once by the exclusive
// append benchmark (or on first use).
struct TFilled {
  vt::testing::TTempFolder folder;
  bool engineReady = false;
  bool sqliteReady = false;
  std::string SqlitePath() const { return folder.Path("t.sqlite"); }
};
TFilled& Filled() {
  static TFilled filled;
  return filled;
}

// Wall and process CPU time since construction. On a loaded machine the CPU
// times (user and system, this process only) vary less than the wall times.
struct TTimer {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = CpuNow();
  static double CpuNow() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
  double Wall() const { return Elapsed(wall); }
  double Cpu() const { return CpuNow() - cpu; }
};

// Read and write system calls of the process so far (the reads of this
// count's own file included, one each time).
int64_t IoCalls() {
  std::ifstream io("/proc/self/io");
  int64_t calls = 0;
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("syscr:", 0) == 0 || line.rfind("syscw:", 0) == 0) calls += std::stoll(line.substr(6));
  }
  return calls;
}

void Report(benchmark::State& state, double ours, double sqlite, double oursKb, double sqliteKb, double oursCpu = 0,
            double sqliteCpu = 0) {
  if (oursCpu > 0) {
    state.counters["ours_cpu_s"] = oursCpu;
    state.counters["sqlite_cpu_s"] = sqliteCpu;
    state.counters["cpu_speed"] = sqliteCpu / oursCpu;
  }
  state.counters["ours_s"] = ours;
  state.counters["sqlite_s"] = sqlite;
  state.counters["time_ratio"] = ours / sqlite;
  state.counters["speed"] = sqlite / ours;
  state.counters["ours_peak_kb"] = oursKb;
  state.counters["sqlite_peak_kb"] = sqliteKb;
}

// Appends `Rows()` rows on both sides, timed apart: ours into table
// `table` of `root` (exclusive or shared, in one transaction or not),
// SQLite's into `sqlitePath` (in one transaction or autocommit).
void AppendSideBySide(benchmark::State& state, const std::string& root, const std::string& table, bool exclusive,
                      bool oursInTransaction, const std::string& sqlitePath, bool sqliteInTransaction) {
  const int rows = Rows();
  ResetPeakMemory();
  TTimer start;
  {
    TEngine engine(root);
    EngineAppend(engine, table, exclusive, rows, oursInTransaction);
  }
  const double ours = start.Wall();
  const double oursCpu = start.Cpu();
  const double oursKb = PeakMemoryKb();
  ResetPeakMemory();
  start = TTimer();
  SqliteAppend(sqlitePath, sqliteInTransaction, rows);
  const double sqlite = start.Wall();
  const double sqliteCpu = start.Cpu();
  Report(state, ours, sqlite, oursKb, PeakMemoryKb(), oursCpu, sqliteCpu);
}

// Also fills the tables the lookups and scans read.
void BM_AppendExclusiveVsTransaction(benchmark::State& state) {
  for (auto _ : state) {
    TFilled& filled = Filled();
    AppendSideBySide(state, filled.folder.Root(), "E", true, false, filled.SqlitePath(), true);
    filled.engineReady = true;
    filled.sqliteReady = true;
  }
}

// The fair pair of the one above: both sides append inside one transaction.
void BM_AppendExclusiveInTransaction(benchmark::State& state) {
  for (auto _ : state) {
    vt::testing::TTempFolder folder;
    AppendSideBySide(state, folder.Root(), "X", true, true, folder.Path("x.sqlite"), true);
  }
}

void BM_AppendSharedVsAutocommit(benchmark::State& state) {
  for (auto _ : state) {
    vt::testing::TTempFolder folder;
    AppendSideBySide(state, folder.Root(), "S", false, false, folder.Path("s.sqlite"), false);
  }
}

void EnsureFilled() {
  TFilled& filled = Filled();
  if (!filled.engineReady) {
    TEngine engine(filled.folder.Root());
    EngineAppend(engine, "E", true, Rows());
    filled.engineReady = true;
  }
  if (!filled.sqliteReady) {
    SqliteAppend(filled.SqlitePath(), true, Rows());
    filled.sqliteReady = true;
  }
}

void BM_PointLookups(benchmark::State& state) {
  EnsureFilled();
  const int rows = Rows();
  std::vector<int> keys(static_cast<size_t>(rows));
  std::mt19937 random(11);
  for (int& key : keys) key = 1 + static_cast<int>(random() % static_cast<unsigned>(rows));
  for (auto _ : state) {
    int64_t oursSum = 0;
    int64_t sqliteSum = 0;
    ResetPeakMemory();
    TTimer start;
    {
      TEngine engine(Filled().folder.Root());
      auto cursor = engine.Cursor("E", false);
      cursor->Open();
      cursor->SetIndexName("");
      std::vector<uint8_t> search(cursor->RecordBufferSize(), 0);
      std::vector<uint8_t> found(cursor->RecordBufferSize(), 0);
      for (int key : keys) {
        const std::string code = CodeOf(key);
        cursor->SetTableFieldValue(kCode, search.data(), false, code.c_str());
        if (!cursor->FindKey(false, search.data(), found.data(), 0, false, 0)) continue;
        int32_t num = 0;
        bool isNull = false;
        cursor->GetTableFieldValue(kNum, found.data(), isNull, &num);
        oursSum += num;
      }
    }
    const double ours = start.Wall();
    const double oursCpu = start.Cpu();
    const double oursKb = PeakMemoryKb();
    ResetPeakMemory();
    start = TTimer();
    {
      sqlite3* db = SqliteOpen(Filled().SqlitePath());
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "SELECT num FROM t WHERE code = ?", -1, &select, nullptr);
      for (int key : keys) {
        const std::string code = CodeOf(key);
        sqlite3_bind_text(select, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) == SQLITE_ROW) sqliteSum += sqlite3_column_int(select, 0);
        sqlite3_reset(select);
      }
      sqlite3_finalize(select);
      sqlite3_close(db);
    }
    const double sqlite = start.Wall();
    const double sqliteCpu = start.Cpu();
    if (oursSum != sqliteSum) state.SkipWithError("the two sides found different rows");
    Report(state, ours, sqlite, oursKb, PeakMemoryKb(), oursCpu, sqliteCpu);
  }
}

void BM_RangeScans(benchmark::State& state) {
  EnsureFilled();
  const int rows = Rows();
  const int scans = std::max(1, rows / 100);
  std::vector<int> starts(static_cast<size_t>(scans));
  std::mt19937 random(13);
  for (int& first : starts) first = 1 + static_cast<int>(random() % static_cast<unsigned>(rows));
  for (auto _ : state) {
    int64_t oursSum = 0;
    int64_t sqliteSum = 0;
    ResetPeakMemory();
    TTimer start;
    {
      TEngine engine(Filled().folder.Root());
      auto cursor = engine.Cursor("E", false);
      cursor->Open();
      cursor->SetIndexName("");
      std::vector<uint8_t> low(cursor->RecordBufferSize(), 0);
      std::vector<uint8_t> high(cursor->RecordBufferSize(), 0);
      std::vector<uint8_t> found(cursor->RecordBufferSize(), 0);
      for (int first : starts) {
        const std::string from = CodeOf(first);
        const std::string to = CodeOf(first + kScanLength - 1);
        cursor->SetTableFieldValue(kCode, low.data(), false, from.c_str());
        cursor->SetTableFieldValue(kCode, high.data(), false, to.c_str());
        cursor->SetRange(false, low.data(), 0, high.data(), 0);
        cursor->SetToBegin();
        while (cursor->GetNextRecord(found.data()) == VTDB_NONE) {
          int32_t num = 0;
          bool isNull = false;
          cursor->GetTableFieldValue(kNum, found.data(), isNull, &num);
          oursSum += num;
        }
      }
    }
    const double ours = start.Wall();
    const double oursCpu = start.Cpu();
    const double oursKb = PeakMemoryKb();
    ResetPeakMemory();
    start = TTimer();
    {
      sqlite3* db = SqliteOpen(Filled().SqlitePath());
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "SELECT num FROM t WHERE code BETWEEN ? AND ? ORDER BY code", -1, &select, nullptr);
      for (int first : starts) {
        const std::string from = CodeOf(first);
        const std::string to = CodeOf(first + kScanLength - 1);
        sqlite3_bind_text(select, 1, from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(select, 2, to.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(select) == SQLITE_ROW) sqliteSum += sqlite3_column_int(select, 0);
        sqlite3_reset(select);
      }
      sqlite3_finalize(select);
      sqlite3_close(db);
    }
    const double sqlite = start.Wall();
    const double sqliteCpu = start.Cpu();
    if (oursSum != sqliteSum) state.SkipWithError("the two sides read different rows");
    Report(state, ours, sqlite, oursKb, PeakMemoryKb(), oursCpu, sqliteCpu);
  }
}

BENCHMARK(BM_AppendExclusiveVsTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendExclusiveInTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendSharedVsAutocommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointLookups)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScans)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Filter scans of the table engine: 1,000,000 rows (N integer with an
// index, CODE string without one) filtered by an indexed "=", an indexed
// range and an unindexed comparison through a cursor filter, beside SQLite
// counting the same rows with WHERE over the same table and index. Each
// run prints both times and our time over SQLite's.
namespace filter_scans {

using namespace vt::tables;

// VT_BENCH_ROWS overrides the row count (then only SQLite's count checks
// ours).
const int kRows = std::getenv("VT_BENCH_ROWS") != nullptr ? std::atoi(std::getenv("VT_BENCH_ROWS")) : 1000000;

int32_t NOf(int i) {
  return static_cast<int32_t>((int64_t{i} * 7919) % 10000);
}
std::string CodeOf(int i) {
  std::string code = std::to_string(i % 13);
  code.insert(code.begin(), 'c');
  return code;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TCase {
  const char* filter;
  const char* where;
  int expected;
};

const TCase kCases[] = {
    {"N = 500", "N = 500", 100},
    {"N BETWEEN 1000 AND 1999", "N BETWEEN 1000 AND 1999", 100000},
    {"CODE = 'c3'", "CODE = 'c3'", 76923},
};

// One table per process, built on first use.
class TEngineTable {
 public:
  TEngineTable() {
    directory_ = &session_.OpenDataDirectory("db", folder_.Root());
    directory_->SetFileList(&list_);
    TTableDefinition definition;
    definition.fields = vt::tables::testing::LayOut(
        {vt::tables::testing::Field("N", kFieldTypeInteger), vt::tables::testing::Field("CODE", kFieldTypeString, 10)});
    TIndexDefinition byN;
    byN.IndexName = "ByN";
    byN.KeyFields[0] = 1;
    definition.indexes.secondaries = {byN};
    auto creator = NewCursor();
    creator->CreateTable(definition, nullptr, {}, {}, false);
    cursor_ = NewCursor();
    cursor_->Open();
    const auto start = std::chrono::steady_clock::now();
    Load();
    std::fprintf(stderr, "loaded %d rows in %.1f s\n", kRows, SecondsSince(start));
    cursor_->SetIndexNumber(kPhysicalOrderIndex);
  }
  // The visible count after the filter is added and activated.
  int Filter(const char* text) {
    TFilter* filter = cursor_->AddFilter(nullptr, text, false, false, true, false, false);
    cursor_->ActivateFilter(filter);
    return cursor_->GetRecordCount();
  }
  // Dropping the filter (not timed: without filters the physical order's
  // visible set is built by reading every record).
  void DropFilters() { cursor_->DropFilter(nullptr); }

 private:
  // The rows go straight into the data file and the index tree (the table
  // is exclusive), written out once at the end.
  void Load() {
    TDataFile& data = cursor_->Table()->DataFile();
    TIndexFile& index = cursor_->Table()->IndexFile();
    std::vector<TFieldDefinition> fields;
    for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
    TIndexKeys keys(0, 0);
    keys.Load(1, index.GetIndexDefinition(1), fields, "F");
    TIndexTreeCursor tree(index, 1);
    tree.SetCompare([](void* context, const uint8_t* a, const uint8_t* b,
                       size_t size) { return static_cast<TIndexKeys*>(context)->CompareKeys(a, b, size); },
                    &keys);
    std::vector<uint8_t> image(cursor_->RecordBufferSize(), 0);
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    for (int i = 0; i < kRows; ++i) {
      std::fill(image.begin(), image.end(), 0);
      StoreStoredValue<int32_t>(image.data() + kRecordAutoIncOffset, data.NextAutoInc());
      const int32_t n = NOf(i);
      const std::string code = CodeOf(i);
      cursor_->SetTableFieldValue(1, image.data(), false, &n);
      cursor_->SetTableFieldValue(2, image.data(), false, code.c_str());
      TRecord* record = data.AllocateRecord(nullptr);
      std::memcpy(record->Image.data(), image.data(), data.GetRecordSize());
      record->MarkChanged();
      const int32_t number = record->RecordNumber;
      data.ReleaseRecord(record);
      index.IncRecordCount();
      keys.BuildKey(image.data(), key.data());
      TIndexKeyTree(tree).InsertKey(key.data(), number);
    }
    cursor_->FlushBuffers(true, true, true, true, false);
  }
  std::unique_ptr<TDataCursor> NewCursor() {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName("F");
    cursor->SetExclusive(true);
    return cursor;
  }
  vt::testing::TTempFolder folder_;
  TFileList list_;
  TDataSession session_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

class TSqliteTable {
 public:
  TSqliteTable() {
    sqlite3_open(":memory:", &db_);
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE F (N INTEGER, CODE TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO F VALUES (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const std::string code = CodeOf(i);
      sqlite3_bind_int(insert, 1, NOf(i));
      sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE INDEX ByN ON F (N)");
  }
  ~TSqliteTable() { sqlite3_close(db_); }
  int Count(const char* where) {
    const std::string sql = std::string("SELECT count(*) FROM F WHERE ") + where;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    int count = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }

 private:
  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
};

TEngineTable& Engine() {
  static TEngineTable table;
  return table;
}
TSqliteTable& Sqlite() {
  static TSqliteTable table;
  return table;
}

void BM_FilterScan(benchmark::State& state) {
  const TCase& c = kCases[state.range(0)];
  TEngineTable& engine = Engine();
  TSqliteTable& sqlite = Sqlite();
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const int count = engine.Filter(c.filter);
    ours += SecondsSince(start);
    start = std::chrono::steady_clock::now();
    const int reference = sqlite.Count(c.where);
    theirs += SecondsSince(start);
    engine.DropFilters();
    if (count != reference || (kRows == 1000000 && count != c.expected)) {
      const std::string message = "counts differ: " + std::to_string(count) + " against " + std::to_string(reference);
      state.SkipWithError(message.c_str());
    }
  }
  state.SetLabel(c.filter);
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["sqlite_s"] = theirs / static_cast<double>(state.iterations());
  state.counters["ours_over_sqlite"] = theirs > 0 ? ours / theirs : 0;
}
// VT_BENCH_ITERATIONS repeats each filter more often (for a profile).
const int kIterations =
    std::getenv("VT_BENCH_ITERATIONS") != nullptr ? std::max(1, std::atoi(std::getenv("VT_BENCH_ITERATIONS"))) : 5;
BENCHMARK(BM_FilterScan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace filter_scans

// The crawl engine's URL table as a crawl uses it: StoreUrlRow for each
// local name the crawl meets (FindKey on "FN", string 250, the primary key
// ignoring letter case with full key compression, and, when missing, an
// append of FN and its URL as a memo in 64-byte BLOB blocks). The table is
// shared and no transaction is open, so every append is written through
// before the call returns, and is seen by other sessions and processes. One
// name in four was seen before, so a quarter of the steps find their row.
// Three sides on the same stream: the URL table's own code (the table
// component on the default session), the bare engine cursor on a table made
// the same way (the dataset's overhead), and SQLite doing a SELECT then an
// INSERT per name, each INSERT its own transaction (WAL, synchronous=OFF:
// written through, never synced, as ours). SQLite with all the appends in
// one transaction is reported beside it (sqlite_one_transaction_s).
namespace url_table {

using namespace vt::tables;
using vt::bench::Elapsed;

constexpr uint16_t kFn = 1;
constexpr uint16_t kUrl = 2;

std::string FnOf(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x_%d.jpg", static_cast<unsigned>(i) * 2654435761u, i % 7);
  return name;
}
std::string UrlOf(int i) {
  return "http://host" + std::to_string(i % 997) + ".example/gallery/" + std::to_string(i / 997) + "/" + FnOf(i);
}

// The URL numbers in crawl order: every fourth step repeats an earlier one.
std::vector<int> CrawlOrder(int steps) {
  std::vector<int> order;
  order.reserve(static_cast<size_t>(steps));
  std::mt19937 random(17);
  int next = 0;
  for (int step = 0; step < steps; ++step)
    order.push_back(step % 4 == 3 && next > 0 ? static_cast<int>(random() % static_cast<unsigned>(next)) : next++);
  return order;
}

// Points the engine's data folder (where the URL table lives) at `home`/data.
void UseHome(const std::string& home) {
  setenv("VISTREL_HOME", home.c_str(), 1);
}

// Creates the URL table in `home`'s data folder as the engine does and
// answers that folder.
std::string CreateUrlTable(const std::string& home) {
  UseHome(home);
  vt::engine::TDBURLs2 handle;
  vt::engine::InitUrlTable(&handle, "");
  vt::engine::OpenUrlTable(&handle);
  vt::engine::CloseUrlTable(&handle);
  return handle.DatabaseName;
}

// Answers false when a name could not be recorded.
bool ComponentRun(const std::string& home, const std::vector<int>& order) {
  UseHome(home);
  bool recorded = true;
  {
    vt::engine::TDBURLs2 handle;
    vt::engine::InitUrlTable(&handle, "");
    for (int i : order)
      if (vt::engine::StoreUrlRow(FnOf(i), UrlOf(i), &handle)) recorded = false;
  }
  vt::engine::ResetUrlTableState();
  return recorded;
}

// The rows of the URL table in `folder`, the marker row aside.
int UrlRows(const std::string& folder) {
  TVTDBTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(vt::engine::kFirstUrlTableName);
  table.Open();
  const int rows = table.RecordCount() - 1;
  table.Close();
  return rows;
}

int CursorRun(const std::string& folder, const std::vector<int>& order) {
  TVTDBDatabase& database = DefaultSession().OpenDatabase(folder);
  int appended = 0;
  {
    TDataCursor cursor(*database.EngineDirectory());
    cursor.SetTableName("URL2s");
    cursor.Open();
    std::vector<uint8_t> search(cursor.RecordBufferSize(), 0);
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    cursor.InitRecordBuffer(search.data());
    for (int i : order) {
      const std::string name = FnOf(i);
      cursor.SetTableFieldValue(kFn, search.data(), false, name.c_str());
      if (cursor.FindKey(false, search.data(), nullptr, 0, false, 1)) continue;
      cursor.InitRecordBuffer(record.data());
      cursor.SetTableFieldValue(kFn, record.data(), false, name.c_str());
      const std::string text = UrlOf(i);
      int32_t size = 0;
      cursor.CheckResult(cursor.OpenBlob(kUrl, record.data(), true, size, true, kBlobOpenReadWrite));
      cursor.CheckResult(cursor.PutBlob(kUrl, record.data(), true, 0, static_cast<int32_t>(text.size()),
                                        reinterpret_cast<const uint8_t*>(text.data())));
      cursor.AppendRecord(record.data(), true);
      ++appended;
    }
    cursor.Close();
  }
  DefaultSession().CloseDatabase(database);
  return appended;
}

int SqliteRun(const std::string& path, const std::vector<int>& order, bool oneTransaction) {
  sqlite3* db = SqliteOpen(path);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE u(fn TEXT PRIMARY KEY COLLATE NOCASE, url TEXT)", nullptr, nullptr, nullptr);
  if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM u WHERE fn = ?", -1, &select, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO u(fn, url) VALUES(?, ?)", -1, &insert, nullptr);
  int appended = 0;
  for (int i : order) {
    const std::string name = FnOf(i);
    sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(select) == SQLITE_ROW;
    sqlite3_reset(select);
    if (found) continue;
    const std::string url = UrlOf(i);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    ++appended;
  }
  sqlite3_finalize(select);
  sqlite3_finalize(insert);
  if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return appended;
}

void BM_UrlTableFindOrAppend(benchmark::State& state) {
  const std::vector<int> order = CrawlOrder(Rows());
  const char* home = std::getenv("VISTREL_HOME");
  const std::string oldHome = home != nullptr ? home : "";
  for (auto _ : state) {
    vt::testing::TTempFolder folder;
    const std::string ourHome = folder.Path("component");
    const std::string ourFolder = CreateUrlTable(ourHome);
    const std::string cursorFolder = CreateUrlTable(folder.Path("cursor"));

    ResetPeakMemory();
    auto start = std::chrono::steady_clock::now();
    const bool recorded = ComponentRun(ourHome, order);
    const double ours = Elapsed(start);
    const double oursKb = PeakMemoryKb();
    const int ourAppends = UrlRows(ourFolder);

    start = std::chrono::steady_clock::now();
    const int cursorAppends = CursorRun(cursorFolder, order);
    const double cursor = Elapsed(start);

    ResetPeakMemory();
    start = std::chrono::steady_clock::now();
    const int sqliteAppends = SqliteRun(folder.Path("u.sqlite"), order, false);
    const double sqlite = Elapsed(start);
    const double sqliteKb = PeakMemoryKb();
    start = std::chrono::steady_clock::now();
    SqliteRun(folder.Path("u1.sqlite"), order, true);
    const double sqliteOne = Elapsed(start);
    if (!recorded) state.SkipWithError("the URL table failed to record a name");
    if (ourAppends != sqliteAppends || cursorAppends != sqliteAppends)
      state.SkipWithError("the sides appended different numbers of rows");
    Report(state, ours, sqlite, oursKb, sqliteKb);
    state.counters["cursor_s"] = cursor;
    state.counters["dataset_over_cursor"] = ours / cursor;
    state.counters["sqlite_one_transaction_s"] = sqliteOne;
    state.counters["appends"] = ourAppends;
  }
  DefaultSession().SetActive(false);
  if (home != nullptr)
    setenv("VISTREL_HOME", oldHome.c_str(), 1);
  else
    unsetenv("VISTREL_HOME");
}
BENCHMARK(BM_UrlTableFindOrAppend)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace url_table

// The crawl's URL table phase by phase, as a program uses it through the
// table component on the default session: "URL" string 250 (the primary
// index, letter case ignored, full key compression), "MEMO" a memo (64-byte
// BLOB blocks), "ID" auto-increment with the unique index "ByID". SQLite
// does the same work on the same schema (WAL, synchronous=OFF, matching our
// writes that never flush to the disk).
//
// Each configuration runs every phase on both sides and prints one line
// per phase with both wall times and their ratio (ours over SQLite's), then
// both process CPU times (which vary less on a loaded machine) and their
// ratio, then each side's read and write system calls (locks, which
// /proc/self/io does not count, aside):
//   - shared or exclusive table (SQLite: locking_mode NORMAL or EXCLUSIVE);
//   - writes committed every 1,000 (SQLite: BEGIN ... COMMIT every 1,000)
//     or each on its own (SQLite: autocommit).
// Phases over VT_BENCH_ROWS crawl steps (default 1,000,000; 800,000
// distinct URLs with shared host and path prefixes, up to 250 bytes, a memo
// per row): find-or-append, lookups of present and of absent URLs,
// URL-prefix ranges and ID ranges of about 100 rows, updates of the memo of
// 10 % of the rows, deletes of 5 %, appends outside any transaction (10 %),
// full scans by URL and by ID. Ranges and scans read whole rows (ID, URL and
// memo) on both sides. Peak resident memory of each side is printed
// beside the whole run's times.
namespace crawl_phases {

using namespace vt::tables;
using vt::bench::Elapsed;
using vt::platform::TVariant;

constexpr int kCommitEvery = 1000;

int Steps() {
  return Rows();
}
int Distinct() {
  return std::max(1, Steps() * 4 / 5);
}
// Hosts so that one host and section hold about 100 URLs.
int Hosts() {
  return std::max(1, Distinct() / 2000);
}
constexpr int kSections = 20;

std::string HostPrefix(int host, int section) {
  return "http://www.host" + std::to_string(host) + ".example.com/catalog/section-" + std::to_string(section) + "/";
}
std::string UrlOf(int k) {
  const int host = k % Hosts();
  const int section = (k / Hosts()) % kSections;
  std::string url = HostPrefix(host, section) + "item-" + std::to_string(k) + "/page.html";
  if (k % 4 == 0) {
    url += "?session=";
    const size_t pad = 40 + static_cast<size_t>(k % 111);
    for (size_t i = 0; i < pad; ++i) url += static_cast<char>('a' + (k + i * 7) % 26);
  }
  return url.substr(0, 250);
}
std::string AbsentUrlOf(int k) {
  return "http://www.absent" + std::to_string(k % 97) + ".example.org/item-" + std::to_string(k) + "/page.html";
}
std::string MemoOf(int k, int version) {
  std::string memo = "fetched v" + std::to_string(version) + " from host " + std::to_string(k % Hosts()) + ":";
  const int words = 4 + (k * 13 + version) % 40;
  for (int i = 0; i < words; ++i) memo += " word" + std::to_string((k + i * 31) % 1000);
  return memo;
}

// The crawl's steps: every fifth repeats an earlier URL.
std::vector<int> CrawlSteps() {
  std::vector<int> steps;
  steps.reserve(static_cast<size_t>(Steps()));
  std::mt19937 random(23);
  int next = 0;
  for (int step = 0; step < Steps(); ++step)
    steps.push_back(step % 5 == 4 && next > 0 ? static_cast<int>(random() % static_cast<unsigned>(next)) : next++);
  return steps;
}
// `count` URL numbers below `below`, in a random order, each once.
std::vector<int> Sample(int count, int below, unsigned seed) {
  std::vector<int> all(static_cast<size_t>(below));
  for (int i = 0; i < below; ++i) all[static_cast<size_t>(i)] = i;
  std::shuffle(all.begin(), all.end(), std::mt19937(seed));
  all.resize(static_cast<size_t>(std::min(count, below)));
  return all;
}

// What a phase read, compared between the sides.
struct TTally {
  int64_t rows = 0;
  int64_t sum = 0;
  bool operator==(const TTally&) const = default;
};

// One side's work. Writes arrive between Begin and End when the
// configuration commits every 1,000 writes.
class TSide {
 public:
  virtual ~TSide() = default;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // True when the URL was new and appended.
  virtual bool FindOrAppend(const std::string& url, const std::string& memo) = 0;
  // The row's ID, 0 when missing.
  virtual int32_t Lookup(const std::string& url) = 0;
  virtual void UrlRange(const std::string& from, const std::string& to, TTally& tally) = 0;
  virtual void IdRange(int32_t from, int32_t to, TTally& tally) = 0;
  virtual bool Update(const std::string& url, const std::string& memo) = 0;
  virtual bool Delete(const std::string& url) = 0;
  virtual void Append(const std::string& url, const std::string& memo) = 0;
  virtual void ScanByUrl(TTally& tally) = 0;
  virtual void ScanById(TTally& tally) = 0;
};

// The table component with the range buffers a program fills through its
// key fields.
class TRangeTable : public TVTDBTable {
 public:
  TRangeTable() : TVTDBTable(nullptr) {}
  ~TRangeTable() override {
    BeginDestroy();
    Close();
  }
  void SetRange(const std::vector<TVariant>& from, const std::vector<TVariant>& to) {
    SetKeyFields(kRangeStart, from);
    SetKeyFields(kRangeEnd, to);
    TVTDBTable::ApplyRange();
  }
};

class TEngineSide : public TSide {
 public:
  TEngineSide(const std::string& folder, bool exclusive) {
    {
      TVTDBTable table(nullptr);
      table.SetDatabaseName(folder);
      table.SetTableName("URLs");
      table.FieldDefs().Add("URL", vt::platform::TFieldType::ftString, 250);
      table.FieldDefs().Add("MEMO", vt::platform::TFieldType::ftMemo);
      table.FieldDefs().Add("ID", vt::platform::TFieldType::ftAutoInc);
      table.IndexDefs().Add("", "URL", vt::platform::ixPrimary | vt::platform::ixCaseInsensitive);
      table.IndexDefs().Add("ByID", "ID", vt::platform::ixUnique);
      table.CreateTable();
      TRestructureFieldDefs& fields = table.RestructureFieldDefs();
      fields.Clear();
      fields.AddFieldDef("URL", vt::platform::TFieldType::ftString, 250, false, "", "", "", "", 0, 1);
      fields.AddFieldDef("MEMO", vt::platform::TFieldType::ftMemo, 0, false, "", "", "", "", 0, 2);
      fields.AddFieldDef("ID", vt::platform::TFieldType::ftAutoInc, 0, false, "", "", "", "", 0, 3);
      TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
      indexes.Clear();
      indexes.AddIndexDef("", "URL", vt::platform::ixPrimary | vt::platform::ixCaseInsensitive, 3);
      indexes.AddIndexDef("ByID", "ID", vt::platform::ixUnique, 0);
      table.AlterTable(1033, 0, 1, 0, false, "", "", 64, -1, "", nullptr, "", "", false);
    }
    table_.SetDatabaseName(folder);
    table_.SetTableName("URLs");
    table_.SetExclusive(exclusive);
    table_.Open();
    id_ = table_.FieldByName("ID");
    url_ = table_.FieldByName("URL");
    memo_ = table_.FieldByName("MEMO");
  }
  ~TEngineSide() override {
    table_.Close();
    DefaultSession().SetActive(false);
  }
  void Begin() override { table_.Database()->StartTransaction(); }
  void Commit() override { table_.Database()->Commit(false); }
  bool FindOrAppend(const std::string& url, const std::string& memo) override {
    if (Find(url)) return false;
    Append(url, memo);
    return true;
  }
  int32_t Lookup(const std::string& url) override { return Find(url) ? id_->AsInteger() : 0; }
  void UrlRange(const std::string& from, const std::string& to, TTally& tally) override {
    Order("");
    table_.SetRange({TVariant(from)}, {TVariant(to)});
    ranged_ = true;
    Read(tally);
  }
  void IdRange(int32_t from, int32_t to, TTally& tally) override {
    Order("ByID");
    table_.SetRange({TVariant(from)}, {TVariant(to)});
    ranged_ = true;
    Read(tally);
  }
  bool Update(const std::string& url, const std::string& memo) override {
    if (!Find(url)) return false;
    table_.Edit();
    memo_->SetAsString(memo);
    table_.Post();
    return true;
  }
  bool Delete(const std::string& url) override {
    if (!Find(url)) return false;
    table_.Delete();
    return true;
  }
  void Append(const std::string& url, const std::string& memo) override {
    table_.Append();
    url_->SetAsString(url);
    memo_->SetAsString(memo);
    table_.Post();
  }
  void ScanByUrl(TTally& tally) override {
    Order("");
    Unrange();
    Read(tally);
  }
  void ScanById(TTally& tally) override {
    Order("ByID");
    Unrange();
    Read(tally);
  }

 private:
  void Order(const char* index) {
    if (order_ == index) return;
    Unrange();
    table_.SetIndexName(index);
    order_ = index;
  }
  void Unrange() {
    if (ranged_) table_.CancelRange();
    ranged_ = false;
  }
  bool Find(const std::string& url) {
    Order("");
    Unrange();
    return table_.FindKey({TVariant(url)});
  }
  void Read(TTally& tally) {
    for (table_.First(); !table_.Eof(); table_.Next()) {
      ++tally.rows;
      tally.sum += id_->AsInteger() + static_cast<int64_t>(url_->AsString().size()) +
                   static_cast<int64_t>(memo_->AsString().size());
    }
  }
  TRangeTable table_;
  vt::platform::TField* id_ = nullptr;
  vt::platform::TField* url_ = nullptr;
  vt::platform::TField* memo_ = nullptr;
  std::string order_;
  bool ranged_ = false;
};

class TSqliteSide : public TSide {
 public:
  TSqliteSide(const std::string& path, bool exclusive) {
    sqlite3_open(path.c_str(), &db_);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("CREATE TABLE u(id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL COLLATE NOCASE UNIQUE, memo TEXT)");
    find_ = Prepare("SELECT id FROM u WHERE url = ?");
    insert_ = Prepare("INSERT INTO u(url, memo) VALUES(?, ?)");
    urlRange_ = Prepare("SELECT id, url, memo FROM u WHERE url BETWEEN ? AND ? ORDER BY url");
    idRange_ = Prepare("SELECT id, url, memo FROM u WHERE id BETWEEN ? AND ? ORDER BY id");
    update_ = Prepare("UPDATE u SET memo = ? WHERE url = ?");
    delete_ = Prepare("DELETE FROM u WHERE url = ?");
    byUrl_ = Prepare("SELECT id, url, memo FROM u ORDER BY url");
    byId_ = Prepare("SELECT id, url, memo FROM u ORDER BY id");
  }
  ~TSqliteSide() override {
    for (sqlite3_stmt* s : {find_, insert_, urlRange_, idRange_, update_, delete_, byUrl_, byId_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Begin() override { Exec("BEGIN"); }
  void Commit() override { Exec("COMMIT"); }
  bool FindOrAppend(const std::string& url, const std::string& memo) override {
    if (Lookup(url) != 0) return false;
    Append(url, memo);
    return true;
  }
  int32_t Lookup(const std::string& url) override {
    Bind(find_, 1, url);
    const int32_t id = sqlite3_step(find_) == SQLITE_ROW ? sqlite3_column_int(find_, 0) : 0;
    sqlite3_reset(find_);
    return id;
  }
  void UrlRange(const std::string& from, const std::string& to, TTally& tally) override {
    Bind(urlRange_, 1, from);
    Bind(urlRange_, 2, to);
    Read(urlRange_, tally);
  }
  void IdRange(int32_t from, int32_t to, TTally& tally) override {
    sqlite3_bind_int(idRange_, 1, from);
    sqlite3_bind_int(idRange_, 2, to);
    Read(idRange_, tally);
  }
  bool Update(const std::string& url, const std::string& memo) override {
    Bind(update_, 1, memo);
    Bind(update_, 2, url);
    sqlite3_step(update_);
    sqlite3_reset(update_);
    return sqlite3_changes(db_) > 0;
  }
  bool Delete(const std::string& url) override {
    Bind(delete_, 1, url);
    sqlite3_step(delete_);
    sqlite3_reset(delete_);
    return sqlite3_changes(db_) > 0;
  }
  void Append(const std::string& url, const std::string& memo) override {
    Bind(insert_, 1, url);
    Bind(insert_, 2, memo);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
  }
  void ScanByUrl(TTally& tally) override { Read(byUrl_, tally); }
  void ScanById(TTally& tally) override { Read(byId_, tally); }

 private:
  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(db_));
    return statement;
  }
  static void Bind(sqlite3_stmt* statement, int at, const std::string& text) {
    sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  static void Read(sqlite3_stmt* statement, TTally& tally) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++tally.rows;
      sqlite3_column_text(statement, 1);
      sqlite3_column_text(statement, 2);
      tally.sum +=
          sqlite3_column_int(statement, 0) + sqlite3_column_bytes(statement, 1) + sqlite3_column_bytes(statement, 2);
    }
    sqlite3_reset(statement);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *find_ = nullptr, *insert_ = nullptr, *urlRange_ = nullptr, *idRange_ = nullptr;
  sqlite3_stmt *update_ = nullptr, *delete_ = nullptr, *byUrl_ = nullptr, *byId_ = nullptr;
};

enum TPhase {
  kFindOrAppend,
  kLookupPresent,
  kLookupAbsent,
  kUrlRanges,
  kIdRanges,
  kUpdates,
  kDeletes,
  kAppends,
  kScanByUrl,
  kScanById,
  kPhaseCount
};
constexpr const char* kPhaseNames[kPhaseCount] = {
    "find-or-append", "lookups present", "lookups absent",  "URL-prefix ranges", "ID ranges",
    "updates 10 %",   "deletes 5 %",     "appends (no tx)", "scan by URL",       "scan by ID"};

struct TRun {
  double seconds[kPhaseCount] = {};
  double cpu[kPhaseCount] = {};
  int64_t io[kPhaseCount] = {};
  TTally tallies[kPhaseCount];
  double peakKb = 0;
};

// Runs every phase on one side; writes go in groups of kCommitEvery when
// `transactions`.
TRun RunPhases(TSide& side, bool transactions) {
  TRun run;
  const std::vector<int> steps = CrawlSteps();
  int written = 0;
  auto wrote = [&] {
    if (transactions && ++written % kCommitEvery == 0) {
      side.Commit();
      side.Begin();
    }
  };
  auto timed = [&](TPhase phase, bool writes, const auto& work) {
    const int64_t io = IoCalls();
    TTimer start;
    if (writes && transactions) side.Begin();
    work(run.tallies[phase]);
    if (writes && transactions) side.Commit();
    run.seconds[phase] = start.Wall();
    run.cpu[phase] = start.Cpu();
    run.io[phase] = IoCalls() - io;
  };
  timed(kFindOrAppend, true, [&](TTally& tally) {
    for (int k : steps) {
      if (side.FindOrAppend(UrlOf(k), MemoOf(k, 1))) ++tally.rows;
      wrote();
    }
  });
  const int distinct = static_cast<int>(run.tallies[kFindOrAppend].rows);
  const std::vector<int> present = Sample(Steps() / 2, distinct, 31);
  timed(kLookupPresent, false, [&](TTally& tally) {
    for (int k : present) tally.sum += side.Lookup(UrlOf(k));
  });
  timed(kLookupAbsent, false, [&](TTally& tally) {
    for (int k = 0; k < Steps() / 2; ++k) tally.sum += side.Lookup(AbsentUrlOf(k));
  });
  std::mt19937 random(37);
  const int ranges = std::max(1, Steps() / 100);
  timed(kUrlRanges, false, [&](TTally& tally) {
    for (int i = 0; i < ranges; ++i) {
      const std::string prefix = HostPrefix(static_cast<int>(random() % static_cast<unsigned>(Hosts())),
                                            static_cast<int>(random() % kSections));
      side.UrlRange(prefix, prefix + "zzzz", tally);
    }
  });
  timed(kIdRanges, false, [&](TTally& tally) {
    for (int i = 0; i < ranges; ++i) {
      const auto first = static_cast<int32_t>(1 + random() % static_cast<unsigned>(distinct));
      side.IdRange(first, first + 99, tally);
    }
  });
  timed(kUpdates, true, [&](TTally& tally) {
    for (int k : Sample(distinct / 10, distinct, 41)) {
      tally.rows += side.Update(UrlOf(k), MemoOf(k, 2)) ? 1 : 0;
      wrote();
    }
  });
  timed(kDeletes, true, [&](TTally& tally) {
    for (int k : Sample(distinct / 20, distinct, 43)) {
      tally.rows += side.Delete(UrlOf(k)) ? 1 : 0;
      wrote();
    }
  });
  timed(kAppends, false, [&](TTally& tally) {
    for (int k = distinct; k < distinct + distinct / 10; ++k) {
      side.Append(UrlOf(k), MemoOf(k, 1));
      ++tally.rows;
    }
  });
  timed(kScanByUrl, false, [&](TTally& tally) { side.ScanByUrl(tally); });
  timed(kScanById, false, [&](TTally& tally) { side.ScanById(tally); });
  return run;
}

void BM_CrawlPhases(benchmark::State& state) {
  const bool exclusive = state.range(0) != 0;
  const bool transactions = state.range(1) != 0;
  for (auto _ : state) {
    vt::testing::TTempFolder folder;
    ResetPeakMemory();
    TRun ours;
    {
      TEngineSide side(folder.Root(), exclusive);
      ours = RunPhases(side, transactions);
    }
    ours.peakKb = PeakMemoryKb();
    ResetPeakMemory();
    TRun sqlite;
    {
      TSqliteSide side(folder.Path("u.sqlite"), exclusive);
      sqlite = RunPhases(side, transactions);
    }
    sqlite.peakKb = PeakMemoryKb();

    std::printf("\n%s table, %s (SQLite: WAL, synchronous=OFF, locking_mode=%s, %s), %d steps\n",
                exclusive ? "exclusive" : "shared", transactions ? "a commit every 1,000 writes" : "no transactions",
                exclusive ? "EXCLUSIVE" : "NORMAL", transactions ? "BEGIN/COMMIT every 1,000 writes" : "autocommit",
                Steps());
    std::printf("%-20s %10s %10s %8s %10s %10s %8s %9s %9s\n", "phase", "ours s", "SQLite s", "ratio", "ours cpu",
                "SQLite cpu", "ratio", "ours io", "SQLite io");
    double ourTotal = 0, sqliteTotal = 0, ourCpu = 0, sqliteCpu = 0;
    for (int p = 0; p < kPhaseCount; ++p) {
      ourTotal += ours.seconds[p];
      sqliteTotal += sqlite.seconds[p];
      ourCpu += ours.cpu[p];
      sqliteCpu += sqlite.cpu[p];
      const bool same = ours.tallies[p] == sqlite.tallies[p];
      std::printf("%-20s %10.3f %10.3f %8.2f %10.3f %10.3f %8.2f %9lld %9lld%s\n", kPhaseNames[p], ours.seconds[p],
                  sqlite.seconds[p], ours.seconds[p] / sqlite.seconds[p], ours.cpu[p], sqlite.cpu[p],
                  ours.cpu[p] / sqlite.cpu[p], static_cast<long long>(ours.io[p]), static_cast<long long>(sqlite.io[p]),
                  same ? "" : "  (the sides read different rows)");
      if (!same) {
        std::printf("    ours %lld rows %lld, SQLite %lld rows %lld\n", static_cast<long long>(ours.tallies[p].rows),
                    static_cast<long long>(ours.tallies[p].sum), static_cast<long long>(sqlite.tallies[p].rows),
                    static_cast<long long>(sqlite.tallies[p].sum));
        state.SkipWithError("the sides read different rows");
      }
      state.counters[std::string("ratio ") + kPhaseNames[p]] = ours.seconds[p] / sqlite.seconds[p];
    }
    std::printf("%-20s %10.3f %10.3f %8.2f %10.3f %10.3f %8.2f\n", "total", ourTotal, sqliteTotal,
                ourTotal / sqliteTotal, ourCpu, sqliteCpu, ourCpu / sqliteCpu);
    std::printf("peak memory: ours %.0f kB, SQLite %.0f kB\n", ours.peakKb, sqlite.peakKb);
    std::fflush(stdout);
    Report(state, ourTotal, sqliteTotal, ours.peakKb, sqlite.peakKb, ourCpu, sqliteCpu);
  }
}
BENCHMARK(BM_CrawlPhases)
    ->ArgNames({"exclusive", "tx"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace crawl_phases
