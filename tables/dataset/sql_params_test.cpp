/*
 * Runs ParseSqlParams over a table of statements and compares both the rewritten text and the
 * marker names in order. The cases cover literals, doubled quotes, unclosed text and colons that
 * start no name.
 */
#include "tables/dataset/sql_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::platform {
namespace {

TEST(SqlParamsTest, MarkersBecomeQuestionMarksOutsideLiterals) {
  struct TCase {
    const char* sql;
    const char* parsed;
    std::vector<std::string> names;
  };
  // In the quoted marker, each doubled quote gives one, so the name is my "id" with its quotes.
  // The name k_2 stops at the parenthesis, which stays in the text.
  const TCase cases[] = {
      {"SELECT * FROM [Cache] WHERE URL=:a", "SELECT * FROM [Cache] WHERE URL=?", {"a"}},
      {"UPDATE t SET x=:a, y=:b WHERE z=:a", "UPDATE t SET x=?, y=? WHERE z=?", {"a", "b", "a"}},
      {"SELECT '12::30', ':x', \"a:y\", [c:z] FROM t", "SELECT '12::30', ':x', \"a:y\", [c:z] FROM t", {}},
      {"WHERE T='12'::30", "WHERE T='12':30", {}},
      {"WHERE n=:\"my \"\"id\"\"\" AND k=:k_2)", "WHERE n=? AND k=?)", {"my \"id\"", "k_2"}},
      {"WHERE a = : b", "WHERE a = : b", {}},
      {"WHERE s='it''s :not' AND t=:t", "WHERE s='it''s :not' AND t=?", {"t"}},
      {"WHERE s='unclosed :x", "WHERE s='unclosed :x", {}},
      {":", ":", {}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(ParseSqlParams(c.sql, &names), c.parsed) << c.sql;
    EXPECT_EQ(names, c.names) << c.sql;
  }
  EXPECT_EQ(ParseSqlParams("x=:a", nullptr), "x=?");
}

}  // namespace
}  // namespace vt::platform
