// Filter scans of the table engine: 1,000,000 rows (N integer with an
// index, CODE string without one) filtered by an indexed "=", an indexed
// range and an unindexed comparison through a cursor filter, beside SQLite
// counting the same rows with WHERE over the same table and index. Each
// run prints both times and our time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_keys.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vt::tables;

// VT_BENCH_ROWS overrides the row count (then only SQLite's count checks
// ours).
const int kRows = std::getenv("VT_BENCH_ROWS") != nullptr ? std::atoi(std::getenv("VT_BENCH_ROWS")) : 1000000;

int32_t NOf(int i) {
  return static_cast<int32_t>((int64_t{i} * 7919) % 10000);
}
std::string CodeOf(int i) {
  return "c" + std::to_string(i % 13);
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
      record->Changed = true;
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
BENCHMARK(BM_FilterScan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
