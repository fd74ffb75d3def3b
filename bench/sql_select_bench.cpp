// SELECT statements of the SQL layer beside SQLite on the same data, in one
// run. Both sides hold the file-map table (URLField, PathField, MIMEField,
// SizeField, HeightField, WidthField, ThumbField left empty, Scale,
// RotateAngle) with VT_BENCH_ROWS rows (default 100,000) and a second
// table of pages that names every hundredth picture by URL. Both index
// URLField of the file map and nothing else; both statements are prepared
// once and run again and again:
//  - indexed string equality (one parameter, many values);
//  - a filtered scan over unindexed columns, every result row read;
//  - COUNT(*) with a filter;
//  - GROUP BY with SUM and AVG;
//  - a join on the indexed key;
//  - ORDER BY with TOP (SQLite: LIMIT).
// Each benchmark reports both times, ours over SQLite's (time_ratio) and
// SQLite's over ours (speed; 1 or more meets the goal), prints the ratio,
// and stops with an error when the two sides read different results.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tables/components/vtdb_query.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/dataset/params.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/query_statement.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vt::tables;
using vt::bench::Elapsed;
namespace platform = vt::platform;

// Read again at each use, by the fills and by the lookups, so the value has to stay the same for
// the whole process: the tables are built once for it, and lookups pick rows from 1 to Rows().
int Rows() {
  return vt::bench::RowsOr(100000);
}

// Both fills index this with the literal i % 8, so a change in the number of entries has to be
// made there too. Row 9 gets entry 1, image/png.
constexpr const char* kMimes[] = {"image/jpeg", "image/png", "image/gif", "image/webp",
                                  "video/mp4",  "text/html", "image/bmp", "audio/mpeg"};

std::string UrlOf(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "http://pictures.example/gallery/%07d/picture.jpg", i);
  return text;
}
std::string PathOf(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "/home/user/pictures/%03d/%07d.jpg", i % 997, i);
  return text;
}
// The product is taken in 64 bits because i * 7919 passes the int32_t range from i = 271,182 on.
// 7919 shares no factor with 5,000,000, so sizes do not repeat within the first 5,000,000 rows,
// and ORDER BY SizeField has no ties to settle there.
int32_t SizeOf(int i) {
  return static_cast<int32_t>((int64_t{i} * 7919) % 5000000);
}
int32_t HeightOf(int i) {
  return 100 + (i * 31) % 2000;
}
int32_t WidthOf(int i) {
  return 100 + (i * 17) % 3000;
}
// Yields 0.25 to 2.0 in quarter steps. These are exact in binary, so adding them in a different
// order on the two sides gives the same sum.
double ScaleOf(int i) {
  return 0.25 * (1 + i % 8);
}

// Field numbers start at 1 and follow the order of the list in FileMapDefinition; inserting or
// moving a field there means changing this list too. kThumb keeps place 7, so that kScale is 8.
enum : uint16_t { kUrl = 1, kPath, kMime, kSize, kHeight, kWidth, kThumb, kScale, kRotate };

TTableDefinition FileMapDefinition() {
  using vt::tables::testing::Field;
  using vt::tables::testing::LayOut;
  TTableDefinition definition;
  definition.fields = LayOut({Field("URLField", kFieldTypeString, 250), Field("PathField", kFieldTypeString, 250),
                              Field("MIMEField", kFieldTypeString, 20), Field("SizeField", kFieldTypeInteger),
                              Field("HeightField", kFieldTypeInteger), Field("WidthField", kFieldTypeInteger),
                              Field("ThumbField", kFieldTypeBlob, 0, kSubTypeBinary), Field("Scale", kFieldTypeFloat),
                              Field("RotateAngle", kFieldTypeFloat)});
  TIndexDefinition byUrl;
  byUrl.IndexName = "ByURL";
  byUrl.KeyFields[0] = kUrl;
  definition.indexes.secondaries = {byUrl};
  return definition;
}

// FillEngine addresses these fields by the literal numbers 1 and 2, so their order matters.
TTableDefinition PagesDefinition() {
  using vt::tables::testing::Field;
  using vt::tables::testing::LayOut;
  TTableDefinition definition;
  definition.fields = LayOut({Field("PageURL", kFieldTypeString, 250), Field("URLField", kFieldTypeString, 250)});
  return definition;
}

// Every hundredth picture is named by a page.
int PageCount(int rows) {
  // 250 rows give 2 pages. Below 100 rows there is still one page, which names picture 63; with
  // fewer than 63 rows the join finds nothing on either side.
  return std::max(1, rows / 100);
}

struct TData {
  vt::testing::TTempFolder folder;
  bool ready = false;
  std::string SqlitePath() const { return folder.Path("filemap.sqlite"); }
};

// Built on the first call and kept until the process ends, so the benchmarks share one folder and
// one fill.
TData& Data() {
  static TData data;
  return data;
}

// One engine session on one folder. The session is declared before the directory because members
// are built in that order and the directory reference comes from the session. Cursors refer to the
// directory, so they have to be gone before the engine is; callers declare the engine first.
struct TEngine {
  explicit TEngine(const std::string& folder) : directory(session.OpenDataDirectory("", folder)) {
    // Does nothing when the folder is already there, as when RunPair opens the filled folder
    // again.
    std::filesystem::create_directories(folder + "/private");
    session.SetPrivateDir(folder + "/private");
  }
  std::unique_ptr<TDataCursor> Cursor(const std::string& table, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName(table);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  TDataSession session;
  TDataDirectory& directory;
};

// Creates both tables, then appends the rows through exclusive cursors. The values have to come
// from the same formulas as in FillSqlite, or the digests differ.
void FillEngine(const std::string& folder, int rows) {
  TEngine engine(folder);
  // The temporary cursor is destroyed at the end of the statement, so this exclusive use is over
  // before the table is opened exclusively again below.
  engine.Cursor("FileMap", true)->CreateTable(FileMapDefinition(), nullptr, {}, {}, false);
  engine.Cursor("Pages", true)->CreateTable(PagesDefinition(), nullptr, {}, {}, false);
  {
    auto cursor = engine.Cursor("FileMap", true);
    cursor->Open();
    std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
    for (int i = 1; i <= rows; ++i) {
      // The buffer is reused for all rows, so it is set back first; otherwise a field that is not
      // set below would carry over whatever the buffer held.
      cursor->InitRecordBuffer(record.data());
      const std::string url = UrlOf(i), path = PathOf(i);
      const int32_t size = SizeOf(i), height = HeightOf(i), width = WidthOf(i);
      const double scale = ScaleOf(i), angle = 90.0 * (i % 4);
      // Strings are passed as character pointers and numbers by address, so the variable behind
      // the address must have the field's width: int32_t for an integer field, double for a float
      // field.
      cursor->SetTableFieldValue(kUrl, record.data(), false, url.c_str());
      cursor->SetTableFieldValue(kPath, record.data(), false, path.c_str());
      cursor->SetTableFieldValue(kMime, record.data(), false, kMimes[i % 8]);
      cursor->SetTableFieldValue(kSize, record.data(), false, &size);
      cursor->SetTableFieldValue(kHeight, record.data(), false, &height);
      cursor->SetTableFieldValue(kWidth, record.data(), false, &width);
      cursor->SetTableFieldValue(kScale, record.data(), false, &scale);
      cursor->SetTableFieldValue(kRotate, record.data(), false, &angle);
      cursor->AppendRecord(record.data(), false);
    }
  }
  auto cursor = engine.Cursor("Pages", true);
  cursor->Open();
  std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
  for (int p = 1; p <= PageCount(rows); ++p) {
    cursor->InitRecordBuffer(record.data());
    // Page 1 names picture 63 and page 2 picture 163. From 100 rows on, the last page's number
    // stays at least 37 below the row count, so the picture exists. FillSqlite repeats this
    // formula.
    const std::string page = "http://pages.example/" + std::to_string(p), url = UrlOf(p * 100 - 37);
    cursor->SetTableFieldValue(1, record.data(), false, page.c_str());
    cursor->SetTableFieldValue(2, record.data(), false, url.c_str());
    cursor->AppendRecord(record.data(), false);
  }
}

void FillSqlite(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The closing BEGIN leaves a transaction open over both insert loops; without it each insert
  // would be a transaction of its own.
  sqlite3_exec(db,
               "PRAGMA synchronous=OFF;"
               "CREATE TABLE FileMap(URLField TEXT, PathField TEXT, MIMEField TEXT, SizeField INTEGER,"
               " HeightField INTEGER, WidthField INTEGER, ThumbField BLOB, Scale REAL, RotateAngle REAL);"
               "CREATE TABLE Pages(PageURL TEXT, URLField TEXT);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // ThumbField is a literal NULL and takes no parameter, so parameter 7 is Scale, which is field
  // 8, and parameter 8 is RotateAngle.
  sqlite3_prepare_v2(db, "INSERT INTO FileMap VALUES(?, ?, ?, ?, ?, ?, NULL, ?, ?)", -1, &insert, nullptr);
  for (int i = 1; i <= rows; ++i) {
    const std::string url = UrlOf(i), file = PathOf(i);
    sqlite3_bind_text(insert, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, file.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_STATIC spares the copy because kMimes outlives the statement; the URL and the path
    // are locals, so SQLite copies them.
    sqlite3_bind_text(insert, 3, kMimes[i % 8], -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, SizeOf(i));
    sqlite3_bind_int(insert, 5, HeightOf(i));
    sqlite3_bind_int(insert, 6, WidthOf(i));
    sqlite3_bind_double(insert, 7, ScaleOf(i));
    sqlite3_bind_double(insert, 8, 90.0 * (i % 4));
    sqlite3_step(insert);
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_prepare_v2(db, "INSERT INTO Pages VALUES(?, ?)", -1, &insert, nullptr);
  for (int p = 1; p <= PageCount(rows); ++p) {
    const std::string page = "http://pages.example/" + std::to_string(p), url = UrlOf(p * 100 - 37);
    sqlite3_bind_text(insert, 1, page.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The index is built in one go after the rows are in, rather than kept up to date for each
  // insert. ANALYZE comes last so that the planner's statistics cover the full table and its
  // index.
  sqlite3_exec(db, "COMMIT; CREATE INDEX FileMap_URL ON FileMap(URLField); ANALYZE", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Runs before the timed parts. The flag is set after both fills, so later benchmarks return at
// once.
void EnsureData() {
  TData& data = Data();
  if (data.ready) return;
  FillEngine(data.folder.Root(), Rows());
  FillSqlite(data.SqlitePath(), Rows());
  data.ready = true;
}

// A result read whole: the rows and a checksum over the numbers and the
// string lengths of every column.
struct TDigest {
  int64_t rows = 0;
  double sum = 0;
  bool operator==(const TDigest& other) const {
    // The row count has to match exactly. The sum may differ by a millionth of its size, to allow
    // for floating-point rounding: a sum of 2,000,000 allows 2, and sums below 1 allow 0.000001.
    // Adding up makes the digest independent of row order, which matters for GROUP BY, where no
    // order is asked for.
    return rows == other.rows && std::fabs(sum - other.sum) <= 1e-6 * std::max(1.0, std::fabs(sum));
  }
};

// One statement of ours, prepared once.
class TOurStatement {
 public:
  // Creates one input parameter for each entry of `types`, in that order. Param counts them from
  // 0, while SQLite's bind calls count from 1.
  TOurStatement(TDataDirectory& directory, const std::string& text, std::vector<platform::TFieldType> types = {})
      : statement_(directory, vt::sql::MakePreparedQuery) {
    statement_.Prepare(text);
    for (size_t i = 0; i < types.size(); ++i)
      params_.CreateParam(types[i], "p" + std::to_string(i), platform::TParamType::ptInput);
  }
  platform::TParam& Param(int index) { return params_[index]; }
  TDigest Run() {
    TQueryParamValues values;
    // Built anew on each run, because the parameters may have been given new values since the last
    // one. Without parameters the buffer stays empty and a null pointer is passed.
    if (params_.Count() > 0) BuildQueryParamValues(params_, values);
    TEvaluationCursor* answer = statement_.Execute(
        params_.Count(), false, values.buffer.empty() ? nullptr : values.buffer.data(), values.definitions);
    auto* cursor = dynamic_cast<TDataCursor*>(answer);
    TDigest digest;
    // An answer that is not a data cursor counts as an empty result, which RunPair reports as a
    // mismatch as soon as SQLite reads a row.
    if (cursor == nullptr) return digest;
    const std::vector<TCursorField>& fields = cursor->Fields();
    std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
    // Room for the longest string field of these tables, 250 characters, and its terminator.
    std::vector<char> text(256, 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == VTDB_NONE) {
      ++digest.rows;
      for (size_t f = 0; f < fields.size(); ++f) {
        const TFieldDefinition& field = fields[f].definition;
        // Hidden fields are left out, so that the sum covers the visible columns, as SQLite's
        // does.
        if (field.Hidden != 0) continue;
        bool isNull = false;
        const uint16_t number = static_cast<uint16_t>(f + 1);
        // The sides may give one value different types, such as an integer here and a REAL there;
        // each is added as a number, so the sums still agree. Nulls and other types add nothing on
        // either side.
        switch (field.DataType) {
          case kFieldTypeString: {
            // Cleared each time, so strlen cannot run into the rest of a longer value read before.
            std::fill(text.begin(), text.end(), 0);
            cursor->GetTableFieldValue(number, record.data(), isNull, text.data());
            if (!isNull) digest.sum += static_cast<double>(std::strlen(text.data()));
            break;
          }
          case kFieldTypeInteger: {
            int32_t value = 0;
            cursor->GetTableFieldValue(number, record.data(), isNull, &value);
            if (!isNull) digest.sum += value;
            break;
          }
          case kFieldTypeSmallInt: {
            int16_t value = 0;
            cursor->GetTableFieldValue(number, record.data(), isNull, &value);
            if (!isNull) digest.sum += value;
            break;
          }
          case kFieldTypeLargeInt: {
            int64_t value = 0;
            cursor->GetTableFieldValue(number, record.data(), isNull, &value);
            if (!isNull) digest.sum += static_cast<double>(value);
            break;
          }
          case kFieldTypeFloat: {
            double value = 0;
            cursor->GetTableFieldValue(number, record.data(), isNull, &value);
            if (!isNull) digest.sum += value;
            break;
          }
          default:
            break;
        }
      }
    }
    return digest;
  }

 private:
  vt::sql::TQueryStatement statement_;
  platform::TParams params_;
};

// One statement of SQLite's, prepared once.
class TSqliteStatement {
 public:
  TSqliteStatement(sqlite3* db, const std::string& text) {
    // On failure the statement is null. Stepping it then yields no row, so Run answers an empty
    // digest instead of crashing.
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(db));
  }
  ~TSqliteStatement() { sqlite3_finalize(statement_); }
  sqlite3_stmt* Get() { return statement_; }
  TDigest Run() {
    TDigest digest;
    while (sqlite3_step(statement_) == SQLITE_ROW) {
      ++digest.rows;
      const int columns = sqlite3_column_count(statement_);
      for (int c = 0; c < columns; ++c) {
        // The type is asked for each value, since SQLite types values and not columns. For text
        // the byte count matches the strlen taken on our side.
        switch (sqlite3_column_type(statement_, c)) {
          case SQLITE_TEXT:
            digest.sum += sqlite3_column_bytes(statement_, c);
            break;
          case SQLITE_INTEGER:
            digest.sum += static_cast<double>(sqlite3_column_int64(statement_, c));
            break;
          case SQLITE_FLOAT:
            digest.sum += sqlite3_column_double(statement_, c);
            break;
          default:
            break;
        }
      }
    }
    // Rewinds the statement for the next run and lets new parameters be bound.
    sqlite3_reset(statement_);
    return digest;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Runs one statement pair `runs` times each; `bind` sets run r's
// parameters on both sides.
struct TPair {
  const char* name;
  std::string ours;
  std::string sqlite;
  int runs;
  // Used for our side; SQLite takes the type from the bind call.
  std::vector<platform::TFieldType> types;
  // Exactly one of the two pointers is set per call, and the function tells the side by which one
  // is null. Left empty for statements without parameters.
  std::function<void(int run, TOurStatement*, sqlite3_stmt*)> bind;
};

// Measures our side first, then SQLite, each with a newly opened database. Opening and preparing
// stay outside the clock; binding, executing and reading the rows of all runs are inside. The
// digests add up over the runs and are compared once at the end.
void RunPair(benchmark::State& state, const TPair& pair) {
  EnsureData();
  for (auto _ : state) {
    TDigest oursDigest, sqliteDigest;
    double ours = 0, sqlite = 0;
    {
      TEngine engine(Data().folder.Root());
      TOurStatement statement(engine.directory, pair.ours, pair.types);
      const auto start = std::chrono::steady_clock::now();
      for (int r = 0; r < pair.runs; ++r) {
        if (pair.bind) pair.bind(r, &statement, nullptr);
        const TDigest digest = statement.Run();
        oursDigest.rows += digest.rows;
        oursDigest.sum += digest.sum;
      }
      ours = Elapsed(start);
    }
    {
      sqlite3* db = nullptr;
      sqlite3_open(Data().SqlitePath().c_str(), &db);
      {
        TSqliteStatement statement(db, pair.sqlite);
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < pair.runs; ++r) {
          if (pair.bind) pair.bind(r, nullptr, statement.Get());
          const TDigest digest = statement.Run();
          sqliteDigest.rows += digest.rows;
          sqliteDigest.sum += digest.sum;
        }
        sqlite = Elapsed(start);
      }
      sqlite3_close(db);
    }
    if (!(oursDigest == sqliteDigest)) {
      std::printf("%s: ours %lld rows / %.3f, SQLite %lld rows / %.3f\n", pair.name,
                  static_cast<long long>(oursDigest.rows), oursDigest.sum, static_cast<long long>(sqliteDigest.rows),
                  sqliteDigest.sum);
      // Marks the benchmark as failed but does not leave the function, so the ratio below is still
      // reported.
      state.SkipWithError("the two sides read different results");
    }
    vt::bench::ReportAgainstSqlite(state, pair.name, ours, sqlite);
  }
}

void BM_IndexedStringEquality(benchmark::State& state) {
  const int lookups = 200;
  RunPair(state, {"indexed equality",
                  "SELECT URLField, SizeField FROM FileMap WHERE URLField = ?",
                  "SELECT URLField, SizeField FROM FileMap WHERE URLField = ?",
                  lookups,
                  {platform::TFieldType::ftString},
                  [](int run, TOurStatement* ours, sqlite3_stmt* sqlite) {
                    // Run 0 looks up row 1, run 1 row 7,920 and, with 100,000 rows, run 13 row
                    // 2,948. The step spreads the 200 lookups over the table, and the remainder
                    // keeps them within 1 to Rows(), so each finds one row.
                    const std::string url = UrlOf(1 + static_cast<int>((int64_t{run} * 7919) % Rows()));
                    if (sqlite == nullptr) {
                      ours->Param(0).SetAsString(url);
                    } else {
                      sqlite3_bind_text(sqlite, 1, url.c_str(), -1, SQLITE_TRANSIENT);
                    }
                  }});
}

// Over a full cycle of the formulas, 599 of 2,000 heights and 900 of 3,000 widths pass, about 30 %
// each.
void BM_FilteredScan(benchmark::State& state) {
  RunPair(state, {"filtered scan",
                  "SELECT PathField, SizeField FROM FileMap WHERE HeightField > 1500 AND WidthField < 1000",
                  "SELECT PathField, SizeField FROM FileMap WHERE HeightField > 1500 AND WidthField < 1000",
                  5,
                  {},
                  {}});
}

// About a fifth of the sizes and half of the scales (i % 8 from 4 to 7) pass, so roughly a tenth
// of the rows count. The result is one row, and its checksum is the count itself.
void BM_CountWithFilter(benchmark::State& state) {
  RunPair(state, {"COUNT(*) filtered",
                  "SELECT COUNT(*) FROM FileMap WHERE SizeField < 1000000 AND Scale > 1",
                  "SELECT COUNT(*) FROM FileMap WHERE SizeField < 1000000 AND Scale > 1",
                  5,
                  {},
                  {}});
}

// MIME type and scale both follow i % 8, so there are eight groups with one scale in each:
// image/webp (i % 8 = 3) averages exactly 1.0.
void BM_GroupBySumAvg(benchmark::State& state) {
  RunPair(state, {"GROUP BY SUM AVG",
                  "SELECT MIMEField, SUM(HeightField), AVG(Scale) FROM FileMap GROUP BY MIMEField",
                  "SELECT MIMEField, SUM(HeightField), AVG(Scale) FROM FileMap GROUP BY MIMEField",
                  5,
                  {},
                  {}});
}

// URLs are unique, so each page meets at most one picture: 1,000 rows per run and 5,000 in the
// digest at 100,000 rows.
void BM_JoinOnIndexedKey(benchmark::State& state) {
  RunPair(state, {"join on indexed key",
                  "SELECT P.PageURL, F.SizeField FROM Pages P INNER JOIN FileMap F ON F.URLField = P.URLField",
                  "SELECT P.PageURL, F.SizeField FROM Pages P INNER JOIN FileMap F ON F.URLField = P.URLField",
                  5,
                  {},
                  {}});
}

void BM_OrderByTop(benchmark::State& state) {
  RunPair(state, {"ORDER BY with TOP",
                  "SELECT URLField, SizeField FROM FileMap ORDER BY SizeField DESC TOP 10",
                  "SELECT URLField, SizeField FROM FileMap ORDER BY SizeField DESC LIMIT 10",
                  5,
                  {},
                  {}});
}

// One iteration is enough, since the repeats are in `runs` and the compared times come from
// RunPair's own clocks. The library's own time covers both sides, including opening them.
BENCHMARK(BM_IndexedStringEquality)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountWithFilter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBySumAvg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinOnIndexedKey)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderByTop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
