// The same generated tables and queries over our engine and over SQLite:
// the row multisets must agree (sequences where the ORDER BY is total).
//
// Differences that remain by design, written around in the oracle's text:
// - AVG over no non-null value is 0 here, NULL in SQLite (SELECT
//   execution: AVG of an all-null group): the oracle uses COALESCE(AVG(x), 0).
// - NULL equals NULL and '' is stored as NULL: the generator writes no ''
//   and compares with IS where nulls meet.
// - LIKE is case-sensitive here: the oracle runs with case_sensitive_like.
// - Result column names differ: only values are compared.
// - TOP without a total order: only the count and membership would be
//   comparable, so TOP is used under a total ORDER BY only.
// - Sums that leave their result type wrap here: the generator's values
//   stay far from the limits.
//
// A query that disagrees is shrunk (clauses, columns and conditions dropped
// while it still disagrees) and shown; with VT_SQL_KEEP=<file> it is also
// appended there as a kept case. Kept cases in testdata/differential_kept.txt
// are replayed on every run (scripts/sql-differential.sh runs any seed and
// keeps what fails).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "tables/sql/query_shrinker.h"
#include "tables/sql/sql_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::sql::testing {
namespace {

using namespace vt::tables;

// A cell in a form both sides print alike: numbers to 12 significant digits.
std::string Canonical(const std::string& cell) {
  if (cell == "NULL" || cell.empty()) return cell;
  char* end = nullptr;
  const double number = std::strtod(cell.c_str(), &end);
  if (end == nullptr || *end != '\0') return cell;
  char text[64];
  std::snprintf(text, sizeof(text), "%.12g", number == 0 ? 0.0 : number);
  return text;
}

TRows CanonicalRows(TRows rows, bool ordered) {
  for (auto& row : rows) {
    for (auto& cell : row) cell = Canonical(cell);
  }
  if (!ordered) std::sort(rows.begin(), rows.end());
  return rows;
}

class SqliteDifferentialTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("PRAGMA case_sensitive_like=ON");
  }
  void TearDown() override {
    sqlite3_close(db_);
    SqlTest::TearDown();
  }
  void Exec(const std::string& text) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << text;
  }
  TRows Oracle(const std::string& text) {
    std::optional<TRows> rows = OracleRows(text);
    EXPECT_TRUE(rows.has_value()) << sqlite3_errmsg(db_) << ": " << text;
    return rows.value_or(TRows{});
  }
  // The oracle's rows, nothing when it cannot prepare the text.
  std::optional<TRows> OracleRows(const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr) {
      sqlite3_finalize(statement);
      return std::nullopt;
    }
    TRows rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL:
            row.emplace_back("NULL");
            break;
          case SQLITE_INTEGER:
            row.push_back(std::to_string(sqlite3_column_int64(statement, i)));
            break;
          case SQLITE_FLOAT: {
            char text[64];
            std::snprintf(text, sizeof(text), "%.17g", sqlite3_column_double(statement, i));
            row.emplace_back(text);
            break;
          }
          default:
            row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  // New, empty tables on both sides: a folder of its own here, a new
  // in-memory database there.
  void FreshTables(const std::string& name) {
    cursor_ = nullptr;
    statement_.reset();
    session_->CloseDataDirectory(*directory_);
    std::filesystem::create_directories(Home() + "/" + name);
    directory_ = &session_->OpenDataDirectory("", Home() + "/" + name);
    sqlite3_close(db_);
    db_ = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("PRAGMA case_sensitive_like=ON");
  }

  // Both sides' rows of `c` as compared: nothing when the oracle cannot run
  // the text (a shrinking step that broke the statement).
  struct TOutcome {
    TRows ours;
    TRows oracle;
    bool Agrees() const { return ours == oracle; }
    bool OursFailed() const { return ours.size() == 1 && ours[0].size() == 2 && ours[0][0] == "error"; }
  };
  std::optional<TOutcome> Outcome(const TShrinkCase& c) {
    std::optional<TRows> oracle = OracleRows(c.oracle.empty() ? c.ours : c.oracle);
    if (!oracle) return std::nullopt;
    TOutcome outcome;
    outcome.ours = CanonicalRows(Run(c.ours), c.ordered);
    outcome.oracle = CanonicalRows(*oracle, c.ordered);
    return outcome;
  }

  // Compares `c`; a disagreement is shrunk, reported and (with VT_SQL_KEEP)
  // kept.
  void Check(uint32_t seed, const TShrinkCase& c) {
    const std::optional<TOutcome> first = Outcome(c);
    ASSERT_TRUE(first.has_value()) << "the oracle cannot run: " << c.ours;
    if (first->Agrees()) return;
    // A smaller case fails the same way: our error stays the same error,
    // wrong rows stay wrong rows.
    const TShrinkCase shrunk = ShrinkCase(c, [&](const TShrinkCase& next) {
      const std::optional<TOutcome> outcome = Outcome(next);
      if (!outcome || outcome->Agrees()) return false;
      if (first->OursFailed()) return outcome->ours == first->ours;
      return !outcome->OursFailed();
    });
    const TOutcome last = Outcome(shrunk).value_or(*first);
    ADD_FAILURE() << "seed " << seed << ": " << c.ours << "\n  shrunk to: " << shrunk.ours
                  << (shrunk.oracle.empty() ? "" : "\n  oracle: " + shrunk.oracle)
                  << "\n  ours:   " << ::testing::PrintToString(last.ours)
                  << "\n  oracle: " << ::testing::PrintToString(last.oracle);
    if (const char* keep = std::getenv("VT_SQL_KEEP")) {
      std::ofstream out(keep, std::ios::app);
      out << "\nseed " << seed << "\nordered " << (shrunk.ordered ? 1 : 0) << "\nours " << shrunk.ours << "\n";
      if (!shrunk.oracle.empty()) out << "oracle " << shrunk.oracle << "\n";
    }
  }

  // Two tables: A (I, S, L, F, BO, T) and B (I, T, L). I is never null;
  // the other columns are null about one time in seven.
  void Generate(uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto maybeNull = [&](const std::string& value) { return pick(0, 6) == 0 ? std::string("NULL") : value; };
    static const char* const kWords[] = {"ab", "abc", "b", "ba", "cd", "x"};
    auto word = [&] { return std::string(kWords[pick(0, 5)]); };
    TRows a;
    TRows b;
    for (int i = 0; i < 24; ++i) {
      a.push_back({std::to_string(pick(0, 9)), maybeNull(std::to_string(pick(-5, 5))),
                   maybeNull(std::to_string(1000000000000LL + pick(0, 9))),
                   maybeNull(std::to_string(pick(-8, 8) / 4.0)), maybeNull(pick(0, 1) ? "True" : "False"),
                   maybeNull(word())});
    }
    for (int i = 0; i < 18; ++i) {
      b.push_back(
          {std::to_string(pick(0, 12)), maybeNull(word()), maybeNull(std::to_string(1000000000000LL + pick(0, 9)))});
    }
    MakeTable("A",
              {Field("I", kFieldTypeInteger), Field("S", kFieldTypeSmallInt), Field("L", kFieldTypeLargeInt),
               Field("F", kFieldTypeFloat), Field("BO", kFieldTypeBoolean), Field("T", kFieldTypeString, 6)},
              a);
    MakeTable("B", {Field("I", kFieldTypeInteger), Field("T", kFieldTypeString, 6), Field("L", kFieldTypeLargeInt)}, b);
    // Indexes let conditions become index-served cursor filters and change
    // which table drives a join.
    AddIndex("A", "AI", 1);
    AddIndex("B", "BT", 2);
    Exec("CREATE TABLE A (I INTEGER, S INTEGER, L INTEGER, F REAL, BO INTEGER, T TEXT)");
    Exec("CREATE TABLE B (I INTEGER, T TEXT, L INTEGER)");
    auto sqlValue = [](const std::string& value, bool text) {
      if (value == "NULL") return value;
      if (value == "True") return std::string("1");
      if (value == "False") return std::string("0");
      return text ? "'" + value + "'" : value;
    };
    for (const auto& row : a) {
      Exec("INSERT INTO A VALUES (" + sqlValue(row[0], false) + "," + sqlValue(row[1], false) + "," +
           sqlValue(row[2], false) + "," + sqlValue(row[3], false) + "," + sqlValue(row[4], false) + "," +
           sqlValue(row[5], true) + ")");
    }
    for (const auto& row : b) {
      Exec("INSERT INTO B VALUES (" + sqlValue(row[0], false) + "," + sqlValue(row[1], true) + "," +
           sqlValue(row[2], false) + ")");
    }
  }

  // Runs every query of the shared subset with constants from `seed`.
  void Compare(uint32_t seed) {
    Generate(seed);
    std::mt19937 random(seed * 7919u + 1);
    auto pick = [&](int low, int high) {
      return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
    };
    struct TQuery {
      std::string ours;
      std::string oracle;
      bool ordered = false;
    };
    const std::string k = pick(0, 9), s = pick(-5, 2), s2 = pick(2, 5), n = pick(1, 8);
    const std::string letter = std::string(1, "abcx"[std::stoi(pick(0, 3))]);
    const std::vector<TQuery> queries = {
        {"SELECT I, S FROM A WHERE I > " + k, ""},
        {"SELECT A.I, B.T FROM A, B WHERE A.I = B.I", ""},
        {"SELECT A.I, B.T FROM A JOIN B ON A.I = B.I WHERE A.S > " + s, ""},
        {"SELECT A.I, B.L FROM A LEFT OUTER JOIN B ON A.I = B.I", ""},
        {"SELECT A.T, B.I FROM A RIGHT OUTER JOIN B ON A.I = B.I", ""},
        {"SELECT A.I, B.I FROM A, B WHERE A.I = B.I AND A.T = B.T",
         "SELECT A.I, B.I FROM A, B WHERE A.I = B.I AND (A.T = B.T OR (A.T IS NULL AND B.T IS NULL))"},
        {"SELECT A.I, B.I FROM A, B WHERE A.S = " + s + " OR B.I = " + k, ""},
        {"SELECT I FROM A WHERE I IN (" + k + ", " + pick(0, 9) + ", " + pick(0, 9) + ")", ""},
        {"SELECT I, T FROM A WHERE I IN (SELECT I FROM B)", ""},
        {"SELECT I FROM A WHERE S BETWEEN " + s + " AND " + s2, ""},
        {"SELECT T FROM A WHERE T LIKE '" + letter + "%'", ""},
        {"SELECT I FROM A WHERE L IS NULL", ""},
        {"SELECT I, S FROM A WHERE BO = TRUE", "SELECT I, S FROM A WHERE BO = 1"},
        {"SELECT T, COUNT(*), SUM(S), MIN(I), MAX(L), COUNT(F) FROM A GROUP BY T", ""},
        {"SELECT T, SUM(I) FROM A GROUP BY T HAVING SUM(I) > " + k, ""},
        {"SELECT COUNT(*), SUM(I), AVG(F), MIN(F), MAX(S) FROM A WHERE S > " + s,
         "SELECT COUNT(*), SUM(I), COALESCE(AVG(F), 0), MIN(F), MAX(S) FROM A WHERE S > " + s},
        {"SELECT DISTINCT T FROM A", ""},
        {"SELECT DISTINCT I, T FROM B", ""},
        {"SELECT I FROM A UNION SELECT I FROM B", ""},
        {"SELECT I, T FROM A UNION ALL SELECT I, T FROM B", ""},
        {"SELECT I, T, S FROM A ORDER BY I DESC, T, S", "", true},
        {"SELECT I FROM A ORDER BY I TOP " + n, "SELECT I FROM A ORDER BY I LIMIT " + n, true},
    };
    for (const TQuery& query : queries) Check(seed, {query.ours, query.oracle, query.ordered});
  }

  sqlite3* db_ = nullptr;
};

// Fixed seeds run here; VT_SQL_SEED=<n> runs any other.
TEST_F(SqliteDifferentialTest, SharedSubsetAgrees) {
  if (const char* seed = std::getenv("VT_SQL_SEED")) {
    Compare(static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)));
    return;
  }
  Compare(1);
}

TEST_F(SqliteDifferentialTest, SecondSeed) {
  Compare(20261214);
}

// A kept case: "seed <n>", "ordered 0|1", "ours <text>" and optionally
// "oracle <text>", one a line; cases are parted by blank lines and "#"
// lines are comments.
std::vector<std::pair<uint32_t, TShrinkCase>> ReadKeptCases(const std::string& path) {
  std::vector<std::pair<uint32_t, TShrinkCase>> cases;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "seed") {
      cases.push_back({static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)), {}});
    } else if (cases.empty()) {
      ADD_FAILURE() << "a kept case starts with its seed: " << line;
    } else if (key == "ordered") {
      cases.back().second.ordered = value == "1";
    } else if (key == "ours") {
      cases.back().second.ours = value;
    } else if (key == "oracle") {
      cases.back().second.oracle = value;
    } else {
      ADD_FAILURE() << "unknown line in " << path << ": " << line;
    }
  }
  return cases;
}

TEST_F(SqliteDifferentialTest, KeptCasesStillAgree) {
  const auto cases = ReadKeptCases(vt::testing::SourcePath("tables/sql/testdata/differential_kept.txt"));
  EXPECT_FALSE(cases.empty());
  int number = 0;
  for (const auto& [seed, c] : cases) {
    SCOPED_TRACE(c.ours);
    FreshTables("kept" + std::to_string(++number));
    Generate(seed);
    Check(seed, c);
  }
}

}  // namespace
}  // namespace vt::sql::testing
