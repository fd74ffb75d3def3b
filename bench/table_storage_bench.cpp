// Sequential storage of a table: 1,000,000 records of 100 bytes appended
// through TDataFile's record cache and read back in order with read-ahead,
// beside SQLite storing the same rows in a rowid table (one transaction,
// synchronous=OFF) and reading them back by rowid. Reports each side's
// times, our time over SQLite's, and each side's peak resident memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tables/files/file_list.h"
#include "tables/storage/data_file.h"
#include "tests/support/temp_folder.h"

namespace {

// Times two ways of storing the same generated rows and checks that both give back the same bytes.
// The benchmark at the end runs the TDataFile side and then the SQLite side in one process, each
// on its own file in a temporary folder. Both fill rows from the same generator and add one byte
// of each row read to a sum, so unequal sums expose a mismatch. Each side restarts the memory peak
// before its work and reads it after its last timing.
constexpr int kRecords = 1000000;
constexpr int kPayload = 90;  // with its has-value byte and the 9-byte prefix: 100-byte records

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts a new peak of resident memory, and reads it (kB).
void ResetPeakMemory() {
  // Writing 5 resets the kernel's high-water mark to the current resident size, not to zero, so
  // memory already held still counts towards the next peak.
  std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMemoryKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label is 6 characters long; stod skips the blanks after it and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

void FillPayload(int i, uint8_t* payload) {
  // The cast keeps the low 8 bits: row 10, byte 5 gives 315, stored as 59.
  for (int j = 0; j < kPayload; ++j) payload[j] = static_cast<uint8_t>(i * 31 + j);
}

struct TTimes {
  double write = 0;
  double read = 0;
  double peakKb = 0;
  uint64_t sum = 0;
};

TTimes RunDataFile(const std::string& name) {
  using namespace vt::tables;
  TTimes times;
  TFileList list;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.FieldName = "V";
  field.DataType = kFieldTypeBytes;
  field.Size = kPayload;
  ComputeFieldStoredSize(field);
  // The field begins at byte 9 with its has-value byte, so the payload fills bytes 10 to 99 of the
  // record.
  field.Offset = 9;
  ResetPeakMemory();
  auto start = std::chrono::steady_clock::now();
  {
    TDataFile file(nullptr, &list);
    file.fileName = name;
    TDataFileLayout layout;
    layout.fields = {field};
    file.CreateFile(layout);
    for (int i = 1; i <= kRecords; ++i) {
      TRecord* record = nullptr;
      file.GetRecord(nullptr, i, TReadDirection::kForward, false, record);
      record->Clear(true);
      record->Image[9] = 1;
      FillPayload(i, &record->Image[10]);
      record->MarkChanged();
      file.ReleaseRecord(record);
    }
    // These writes and the file object's destruction at the closing brace come before the clock is
    // read, so their cost is part of the write time.
    file.FlushRecords();
    file.WriteHeader(false);
    file.WriteFieldDefinitions();
  }
  times.write = SecondsSince(start);
  start = std::chrono::steady_clock::now();
  {
    TDataFile file(nullptr, &list);
    file.fileName = name;
    file.OpenFile();
    for (int i = 1; i <= file.GetSlotCount(); ++i) {
      TRecord* record = nullptr;
      file.GetRecord(nullptr, i, TReadDirection::kForward, true, record);
      // The byte picked moves with the row: row 95 reads Image[15], payload byte 5, which holds
      // 134. RunSqlite must pick the same index for the sums to agree.
      times.sum += record->Image[10 + i % kPayload];
      file.ReleaseRecord(record);
    }
  }
  times.read = SecondsSince(start);
  times.peakKb = PeakMemoryKb();
  return times;
}

TTimes RunSqlite(const std::string& name) {
  TTimes times;
  ResetPeakMemory();
  sqlite3* db = nullptr;
  sqlite3_open(name.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE t(v BLOB);", nullptr, nullptr, nullptr);
  auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, v) VALUES(?, ?)", -1, &insert, nullptr);
  uint8_t payload[kPayload];
  for (int i = 1; i <= kRecords; ++i) {
    FillPayload(i, payload);
    sqlite3_bind_int(insert, 1, i);
    // SQLITE_STATIC makes SQLite use this buffer without copying it, so it may be refilled only
    // after the step has run.
    sqlite3_bind_blob(insert, 2, payload, kPayload, SQLITE_STATIC);
    sqlite3_step(insert);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  times.write = SecondsSince(start);
  start = std::chrono::steady_clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, v FROM t ORDER BY rowid", -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    int i = sqlite3_column_int(select, 0);
    // The blob pointer holds only until the next step, so its byte is added at once.
    const auto* v = static_cast<const uint8_t*>(sqlite3_column_blob(select, 1));
    times.sum += v[i % kPayload];
  }
  sqlite3_finalize(select);
  times.read = SecondsSince(start);
  sqlite3_close(db);
  times.peakKb = PeakMemoryKb();
  return times;
}

void BM_SequentialRecords(benchmark::State& state) {
  for (auto _ : state) {
    vt::testing::TTempFolder folder;
    TTimes ours = RunDataFile(folder.Path("T.DAT"));
    TTimes sqlite = RunSqlite(folder.Path("t.sqlite"));
    if (ours.sum != sqlite.sum) state.SkipWithError("the two stores read back different bytes");
    state.counters["ours_write_s"] = ours.write;
    state.counters["ours_read_s"] = ours.read;
    state.counters["sqlite_write_s"] = sqlite.write;
    state.counters["sqlite_read_s"] = sqlite.read;
    // Above 1 means our side was slower: 3 s against 2 s gives 1.5.
    state.counters["write_ratio"] = ours.write / sqlite.write;
    state.counters["read_ratio"] = ours.read / sqlite.read;
    state.counters["ours_peak_kb"] = ours.peakKb;
    state.counters["sqlite_peak_kb"] = sqlite.peakKb;
  }
}
// The counters are assigned, not accumulated, so they describe this single pass.
BENCHMARK(BM_SequentialRecords)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
