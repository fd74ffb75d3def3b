// Data changes of the SQL layer beside SQLite on the same data, in one run:
//  - INSERT ... SELECT of VT_BENCH_ROWS rows (default 100,000) into an
//    empty table, in one transaction;
//  - UPDATE of every one of those rows, in one transaction;
//  - 10,000 single-row INSERTs with parameters through the query component
//    (TVTDBQuery, prepared once), in one transaction (SQLite: one prepared
//    statement).
// Both sides hold the same tables: ID (unique: our primary key, SQLite's
// unique index), NAME (an index on both), SIZE and NOTE, about 100 bytes a
// row. Each workload runs twice, with matching durability: our COMMIT
// against SQLite's synchronous=OFF, and our COMMIT FLUSH against FULL.
// Each benchmark reports both times and SQLite's over ours (speed; 1 or
// more meets the goal), and stops with an error when the two sides end
// with different data.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/cursor/data_cursor.h"
#include "tables/sql/query_statement.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vt::tables;
using vt::bench::Elapsed;

constexpr int kParamInserts = 10000;

int Rows() {
  return vt::bench::RowsOr(100000);
}

std::string NameOf(int i) {
  char text[48];
  std::snprintf(text, sizeof text, "picture-%07d", static_cast<int>((int64_t{i} * 7919) % 1000003));
  return text;
}
int32_t SizeOf(int i) {
  return static_cast<int32_t>((int64_t{i} * 104729) % 5000000);
}
std::string NoteOf(int i) {
  return "gallery " + std::to_string(i % 1000);
}

// The IDs 1..rows in a scattered order, so keys reach the index unsorted.
std::vector<int> FillOrder(int rows) {
  std::vector<int> order(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}

// The same layout on both sides.
std::string OurTable(const std::string& name) {
  return "CREATE TABLE " + name + " (ID INTEGER, NAME CHAR(40), SIZE INTEGER, NOTE CHAR(40), PRIMARY KEY (ID))";
}
std::string OurIndex(const std::string& name) {
  return "CREATE INDEX ByName ON " + name + " (NAME)";
}
std::string SqliteTable(const std::string& name) {
  return "CREATE TABLE " + name + " (ID INTEGER NOT NULL, NAME TEXT, SIZE INTEGER, NOTE TEXT); CREATE UNIQUE INDEX " +
         name + "_ID ON " + name + " (ID); CREATE INDEX " + name + "_Name ON " + name + " (NAME)";
}

// The durability pairs: benchmark argument 0 and 1.
const char* OurCommit(int durability) {
  return durability == 0 ? "COMMIT" : "COMMIT FLUSH";
}
const char* SqliteSynchronous(int durability) {
  return durability == 0 ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL";
}

// Ours: the query component over a database held open for the whole run,
// so that a transaction outlives each statement.
class TOurDatabase {
 public:
  explicit TOurDatabase(const std::string& folder) : folder_(folder) {
    vt::sql::RegisterQueryStatements();
    database_ = &DefaultSession().OpenDatabase(folder);
  }
  ~TOurDatabase() {
    DefaultSession().CloseDatabase(*database_);
    DefaultSession().SetActive(false);
  }
  TOurDatabase(const TOurDatabase&) = delete;
  TOurDatabase& operator=(const TOurDatabase&) = delete;

  std::unique_ptr<TVTDBQuery> Query(const std::string& sql) {
    auto query = std::make_unique<TVTDBQuery>(nullptr);
    query->SetDatabaseName(folder_);
    query->SQL().Add(sql);
    return query;
  }
  void Exec(const std::string& sql) { Query(sql)->ExecSQL(); }
  // The columns of a one-row SELECT, as numbers.
  std::vector<double> Values(const std::string& sql) {
    std::unique_ptr<TVTDBQuery> query = Query(sql);
    query->Open();
    std::vector<double> values;
    for (int f = 0; f < query->Fields().Count(); ++f) values.push_back(query->Fields()[f]->AsFloat());
    query->Close();
    return values;
  }
  TDataDirectory& Directory() { return *database_->EngineDirectory(); }

 private:
  std::string folder_;
  TVTDBDatabase* database_ = nullptr;
};

class TSqlite {
 public:
  explicit TSqlite(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~TSqlite() { sqlite3_close(db_); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite: %s\n", error);
      sqlite3_free(error);
    }
  }
  std::vector<double> Values(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    std::vector<double> values;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) values.push_back(sqlite3_column_double(statement, c));
    }
    sqlite3_finalize(statement);
    return values;
  }
  sqlite3* Get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The source table Src, filled once on each side (not timed).
struct TData {
  vt::testing::TTempFolder folder;
  bool ready = false;
  std::string OurFolder() const { return folder.Path("ours"); }
  std::string SqlitePath() const { return folder.Path("sqlite.db"); }
};

TData& Data() {
  static TData data;
  return data;
}

void FillOurs(int rows) {
  std::filesystem::create_directories(Data().OurFolder());
  TOurDatabase ours(Data().OurFolder());
  ours.Exec(OurTable("Src"));
  ours.Exec(OurIndex("Src"));
  TDataCursor cursor(ours.Directory());
  cursor.SetTableName("Src");
  cursor.SetExclusive(true);
  cursor.Open();
  std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
  for (int i : FillOrder(rows)) {
    cursor.InitRecordBuffer(record.data());
    const int32_t id = i, size = SizeOf(i);
    const std::string name = NameOf(i), note = NoteOf(i);
    cursor.SetTableFieldValue(1, record.data(), false, &id);
    cursor.SetTableFieldValue(2, record.data(), false, name.c_str());
    cursor.SetTableFieldValue(3, record.data(), false, &size);
    cursor.SetTableFieldValue(4, record.data(), false, note.c_str());
    cursor.AppendRecord(record.data(), false);
  }
  cursor.Close();
}

void FillSqlite(int rows) {
  TSqlite sqlite(Data().SqlitePath());
  sqlite.Exec("PRAGMA synchronous=OFF; " + SqliteTable("Src") + "; BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(sqlite.Get(), "INSERT INTO Src VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  for (int i : FillOrder(rows)) {
    const std::string name = NameOf(i), note = NoteOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, SizeOf(i));
    sqlite3_bind_text(insert, 4, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite.Exec("COMMIT");
}

void EnsureData() {
  if (Data().ready) return;
  FillOurs(Rows());
  FillSqlite(Rows());
  Data().ready = true;
}

// What both sides must agree on after a workload.
void Compare(benchmark::State& state, const char* name, const std::vector<double>& ours,
             const std::vector<double>& sqlite) {
  if (ours == sqlite && !ours.empty()) return;
  std::printf("%s: the two sides differ:", name);
  for (double value : ours) std::printf(" %.0f", value);
  std::printf(" against");
  for (double value : sqlite) std::printf(" %.0f", value);
  std::printf("\n");
  state.SkipWithError("the two sides hold different data");
}

// One workload: `prepare` on both sides (not timed), then `run` inside one
// transaction on each, then `check`'s statement on both.
struct TWorkload {
  const char* name;
  std::function<void(TOurDatabase&, TSqlite&)> prepare;
  std::function<void(TOurDatabase&)> ours;
  std::function<void(TSqlite&)> sqlite;
  std::string check;
};

void RunWorkload(benchmark::State& state, const TWorkload& workload) {
  EnsureData();
  const int durability = static_cast<int>(state.range(0));
  const std::string name = std::string(workload.name) + (durability == 0 ? " COMMIT" : " COMMIT FLUSH");
  for (auto _ : state) {
    TOurDatabase ours(Data().OurFolder());
    TSqlite sqlite(Data().SqlitePath());
    sqlite.Exec(SqliteSynchronous(durability));
    if (workload.prepare) workload.prepare(ours, sqlite);

    auto start = std::chrono::steady_clock::now();
    ours.Exec("START TRANSACTION");
    workload.ours(ours);
    ours.Exec(OurCommit(durability));
    const double oursTime = Elapsed(start);

    start = std::chrono::steady_clock::now();
    sqlite.Exec("BEGIN");
    workload.sqlite(sqlite);
    sqlite.Exec("COMMIT");
    const double sqliteTime = Elapsed(start);

    Compare(state, name.c_str(), ours.Values(workload.check), sqlite.Values(workload.check));
    vt::bench::ReportAgainstSqlite(state, name.c_str(), oursTime, sqliteTime);
  }
}

// An empty Dst with Src's layout and indexes on both sides.
void FreshTarget(TOurDatabase& ours, TSqlite& sqlite) {
  ours.Exec("DROP TABLE IF EXISTS Dst");
  ours.Exec(OurTable("Dst"));
  ours.Exec(OurIndex("Dst"));
  sqlite.Exec("DROP TABLE IF EXISTS Dst; " + SqliteTable("Dst"));
}

void BM_InsertSelect(benchmark::State& state) {
  RunWorkload(state, {"INSERT ... SELECT", FreshTarget,
                      [](TOurDatabase& ours) { ours.Exec("INSERT INTO Dst SELECT * FROM Src"); },
                      [](TSqlite& sqlite) { sqlite.Exec("INSERT INTO Dst SELECT * FROM Src"); },
                      "SELECT COUNT(*), SUM(SIZE) FROM Dst"});
}

void BM_UpdateAllRows(benchmark::State& state) {
  RunWorkload(
      state, {"UPDATE", nullptr, [](TOurDatabase& ours) { ours.Exec("UPDATE Src SET SIZE = SIZE + 1, NOTE = 'seen'"); },
              [](TSqlite& sqlite) { sqlite.Exec("UPDATE Src SET SIZE = SIZE + 1, NOTE = 'seen'"); },
              "SELECT COUNT(*), SUM(SIZE) FROM Src WHERE NOTE = 'seen'"});
}

void BM_ParameterisedInserts(benchmark::State& state) {
  const char* insert = "INSERT INTO Dst (ID, NAME, SIZE, NOTE) VALUES (:id, :name, :size, :note)";
  RunWorkload(state, {"10,000 INSERTs with parameters", FreshTarget,
                      [insert](TOurDatabase& ours) {
                        std::unique_ptr<TVTDBQuery> query = ours.Query(insert);
                        query->Prepare();
                        vt::platform::TParam& id = query->ParamByName("id");
                        vt::platform::TParam& name = query->ParamByName("name");
                        vt::platform::TParam& size = query->ParamByName("size");
                        vt::platform::TParam& note = query->ParamByName("note");
                        for (int i : FillOrder(kParamInserts)) {
                          id.SetAsInteger(i);
                          name.SetAsString(NameOf(i));
                          size.SetAsInteger(SizeOf(i));
                          note.SetAsString(NoteOf(i));
                          query->ExecSQL();
                        }
                        query->UnPrepare();
                      },
                      [](TSqlite& sqlite) {
                        sqlite3_stmt* statement = nullptr;
                        sqlite3_prepare_v2(sqlite.Get(), "INSERT INTO Dst (ID, NAME, SIZE, NOTE) VALUES (?, ?, ?, ?)",
                                           -1, &statement, nullptr);
                        for (int i : FillOrder(kParamInserts)) {
                          const std::string name = NameOf(i), note = NoteOf(i);
                          sqlite3_bind_int(statement, 1, i);
                          sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                          sqlite3_bind_int(statement, 3, SizeOf(i));
                          sqlite3_bind_text(statement, 4, note.c_str(), -1, SQLITE_TRANSIENT);
                          sqlite3_step(statement);
                          sqlite3_reset(statement);
                        }
                        sqlite3_finalize(statement);
                      },
                      "SELECT COUNT(*), SUM(SIZE) FROM Dst"});
}

BENCHMARK(BM_InsertSelect)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateAllRows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParameterisedInserts)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
