// Index inserts and look-ups: 1,000,000 random 20-byte keys inserted into a
// unique index of an index file (2 MB of cached pages, flushed at the end)
// and then each looked up by descending the tree, beside SQLite holding the
// same keys as the primary key of a WITHOUT ROWID table (one transaction,
// synchronous=OFF, its default 2 MB cache) and looking each up. Reports
// each side's times and our time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tables/files/file_list.h"
#include "tables/storage/index_file.h"
#include "tables/storage/index_tree_harness.h"
#include "tests/support/temp_folder.h"

namespace {

// Generates one set of keys, then runs it through the index file and through SQLite in the same
// temporary folder, so both sides insert and look up identical data in identical order. Each run
// returns its times and its number of hits in a TTimes, and BM_IndexKeys turns the pairs into
// ratios.
constexpr int kKeys = 1000000;
constexpr size_t kKeySize = 20;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::vector<uint8_t>> MakeKeys() {
  // The fixed seed gives the same keys on every run. Each byte takes the low 8 bits of its own
  // draw; with 160 random bits a key, a duplicate that would break uniqueness is not a practical
  // concern.
  std::mt19937_64 random(42);
  std::vector<std::vector<uint8_t>> keys(kKeys, std::vector<uint8_t>(kKeySize));
  for (auto& key : keys) {
    for (uint8_t& byte : key) byte = static_cast<uint8_t>(random());
  }
  return keys;
}

struct TTimes {
  double insert = 0;
  double lookup = 0;
  int found = 0;
};

class TBenchOwner : public vt::tables::TStandaloneOwner {
 public:
  // 2 << 20 is 2,097,152 bytes, set to match the cache size on the SQLite side.
  TBenchOwner() { settings_.indexBufferMemory = 2 << 20; }
  const vt::tables::TStorageSettings& Settings() const override { return settings_; }

 private:
  vt::tables::TStorageSettings settings_;
};

TTimes RunIndexFile(const std::string& name, const std::vector<std::vector<uint8_t>>& keys) {
  using namespace vt::tables;
  TTimes times;
  TFileList list;
  // The list and owner are declared before the file that holds pointers to them, so they are
  // destroyed after it.
  TBenchOwner owner;
  TIndexFile file(&owner, &list);
  file.fileName = name;
  file.CreateFile();
  TIndexDefinition definition;
  definition.KeySize = kKeySize;
  definition.Unique = 1;
  definition.KeyFieldCount = 1;
  definition.KeyFields[0] = 1;
  file.SetIndexDefinition(0, definition);
  TIndexTreeCursor tree(file, 0);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kKeys; ++i) vt::tables::testing::InsertTreeKey(tree, keys[static_cast<size_t>(i)], i + 1);
  // Flushing and writing the header fall inside the insert time, as COMMIT does for SQLite.
  file.FlushPages(false);
  file.WriteHeader(false);
  times.insert = SecondsSince(start);
  start = std::chrono::steady_clock::now();
  for (const auto& key : keys) times.found += vt::tables::testing::FindTreeKey(tree, key) ? 1 : 0;
  times.lookup = SecondsSince(start);
  return times;
}

// Return codes are not examined here; a failed open or insert shows as a lower found, which the
// caller compares with kKeys.
TTimes RunSqlite(const std::string& name, const std::vector<std::vector<uint8_t>>& keys) {
  TTimes times;
  sqlite3* db = nullptr;
  sqlite3_open(name.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE t(k BLOB PRIMARY KEY, r INTEGER) WITHOUT ROWID;", nullptr,
               nullptr, nullptr);
  auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(k, r) VALUES(?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kKeys; ++i) {
    // SQLITE_STATIC makes SQLite use the key bytes in place, without a copy, so the vector must
    // stay unchanged while they are bound.
    sqlite3_bind_blob(insert, 1, keys[static_cast<size_t>(i)].data(), kKeySize, SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, i + 1);
    sqlite3_step(insert);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  times.insert = SecondsSince(start);
  start = std::chrono::steady_clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ?", -1, &select, nullptr);
  for (const auto& key : keys) {
    sqlite3_bind_blob(select, 1, key.data(), kKeySize, SQLITE_STATIC);
    if (sqlite3_step(select) == SQLITE_ROW) ++times.found;
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  times.lookup = SecondsSince(start);
  return times;
}

void BM_IndexKeys(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> keys = MakeKeys();
  for (auto _ : state) {
    vt::testing::TTempFolder folder;
    TTimes ours = RunIndexFile(folder.Path("T.IDX"), keys);
    TTimes sqlite = RunSqlite(folder.Path("t.sqlite"), keys);
    if (ours.found != kKeys || sqlite.found != kKeys) state.SkipWithError("a key was not found");
    state.counters["ours_insert_s"] = ours.insert;
    state.counters["ours_lookup_s"] = ours.lookup;
    state.counters["sqlite_insert_s"] = sqlite.insert;
    state.counters["sqlite_lookup_s"] = sqlite.lookup;
    // Below 1 the index file is faster: 3 s against 2 s gives 1.5.
    state.counters["insert_ratio"] = ours.insert / sqlite.insert;
    state.counters["lookup_ratio"] = ours.lookup / sqlite.lookup;
  }
}
BENCHMARK(BM_IndexKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
