// The walk of a DELETE meets every qualifying row once: after a delete it
// reads on from where the deleted record stood, whatever order the target
// is read in and however its condition is served.
#include <gtest/gtest.h>

#include <string>

#include "tables/sql/sql_test_support.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using testing::Field;
using testing::SqlTest;
using testing::TRows;

class ChangeWalkTest : public SqlTest {
 protected:
  // Runs `text` on a fresh copy of the rows: the rows affected and the
  // NAMEs left, in NAME order.
  std::pair<int32_t, TRows> DeleteFrom(const std::string& text, bool indexed) {
    Run("DROP TABLE IF EXISTS Cache");
    Run("DROP TABLE IF EXISTS Kinds");
    MakeTable(
        "Cache", {Field("PATH", kFieldTypeString, 20), Field("NAME", kFieldTypeString, 10)},
        {{"/a/b", "x"}, {"/a/b", "y"}, {"/a/b", "z"}, {"/a/c", "c"}, {"/a/b", "w"}, {"/a/a", "a"}, {"/a/b", "v"}});
    MakeTable("Kinds", {Field("PATH", kFieldTypeString, 20)}, {{"/a/b"}});
    if (indexed) AddIndex("Cache", "Index", 1);
    Prepare(text);
    Execute();
    const int32_t affected = statement_->RowsAffected;
    return {affected, Run("SELECT NAME FROM Cache ORDER BY NAME")};
  }
};

TEST_F(ChangeWalkTest, DeleteMeetsEveryQualifyingRowOnce) {
  struct TCase {
    const char* text;
    int32_t affected;
    TRows left;
  };
  const TCase cases[] = {
      // Consecutive rows, the last record among them.
      {"DELETE FROM Cache WHERE PATH = '/a/b'", 5, {{"a"}, {"c"}}},
      // A condition no index serves: evaluated row by row.
      {"DELETE FROM Cache WHERE UPPER(PATH) = '/A/B'", 5, {{"a"}, {"c"}}},
      {"DELETE FROM Cache WHERE NAME <> 'c'", 6, {{"c"}}},
      {"DELETE FROM Cache", 7, {}},
      // Joined to another table.
      {"DELETE FROM Cache, Kinds WHERE Cache.PATH = Kinds.PATH", 5, {{"a"}, {"c"}}},
  };
  for (const bool indexed : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (indexed ? " (indexed)" : ""));
      const auto [affected, left] = DeleteFrom(c.text, indexed);
      EXPECT_EQ(affected, c.affected);
      EXPECT_EQ(left, c.left);
    }
  }
}

}  // namespace
}  // namespace vt::sql
