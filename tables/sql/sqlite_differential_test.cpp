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
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tables/sql/sql_test_support.h"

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
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    TRows rows;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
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
    for (const TQuery& query : queries) {
      const TRows ours = CanonicalRows(Run(query.ours), query.ordered);
      const TRows oracle = CanonicalRows(Oracle(query.oracle.empty() ? query.ours : query.oracle), query.ordered);
      EXPECT_EQ(ours, oracle) << "seed " << seed << ": " << query.ours;
    }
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

}  // namespace
}  // namespace vt::sql::testing
