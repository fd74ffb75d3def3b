/*
 * Checks the shrinker in two stages: first that SplitSelect and JoinSelect cut a statement at its
 * top level and restore it, then that ShrinkCase reduces a failing pair of statements to what a
 * made-up fault needs. No database is involved, as the failure is a test on the text.
 */
#include "tables/sql/query_shrinker.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vt::sql::testing {
namespace {

TEST(QueryShrinkerTest, SplitsAtTheTopLevelOnlyAndJoinsBack) {
  const std::string text =
      "SELECT DISTINCT A.I, COUNT(*) FROM A JOIN B ON A.I = B.I WHERE A.S BETWEEN 1 AND 3 AND A.T IN (SELECT T FROM "
      "B WHERE I > 2 AND I < 5) OR A.T = 'x AND y' GROUP BY A.I HAVING COUNT(*) > 1 ORDER BY A.I DESC, 2 TOP 4";
  const std::vector<TShrinkClause> clauses = SplitSelect(text);
  ASSERT_EQ(clauses.size(), 7u);
  EXPECT_EQ(clauses[0].head, "SELECT DISTINCT");
  EXPECT_EQ(clauses[0].items, (std::vector<std::string>{"A.I", "COUNT(*)"}));
  EXPECT_EQ(clauses[1].items, (std::vector<std::string>{"A JOIN B ON A.I = B.I"}));
  EXPECT_EQ(clauses[2].items,
            (std::vector<std::string>{"A.S BETWEEN 1 AND 3", "A.T IN (SELECT T FROM B WHERE I > 2 AND I < 5)",
                                      "A.T = 'x AND y'"}));
  // Three conditions leave two separators; the AND inside BETWEEN 1 AND 3 is not one of them.
  EXPECT_EQ(clauses[2].separators, (std::vector<std::string>{" AND ", " OR "}));
  EXPECT_EQ(clauses[5].kind, "ORDER BY");
  EXPECT_EQ(clauses[6].kind, "LIMIT");
  // Equality holds because the text already uses the spacing JoinSelect writes: single blanks and
  // a comma with one blank.
  EXPECT_EQ(JoinSelect(clauses), text);
  // A UNION keeps the whole second part as one clause.
  const std::vector<TShrinkClause> both = SplitSelect("SELECT I FROM A WHERE I > 1 UNION SELECT I FROM B WHERE I < 2");
  ASSERT_EQ(both.size(), 4u);
  EXPECT_EQ(both[3].head, "UNION");
  EXPECT_EQ(both[3].items, (std::vector<std::string>{"SELECT I FROM B WHERE I < 2"}));
  EXPECT_TRUE(SplitSelect("DELETE FROM A").empty());
}

TEST(QueryShrinkerTest, DropsWhatTheFailureDoesNotNeedAndShrinksTheTwinInStep) {
  TShrinkCase failing{"SELECT I, S, T FROM A WHERE S > 1 AND T LIKE 'a%' AND BO = TRUE ORDER BY I, S",
                      "SELECT I, S, T FROM A WHERE S > 1 AND T LIKE 'a%' AND BO = 1 ORDER BY I, S", true};
  int trials = 0;
  // The fault needs the LIKE and the column T.
  const TShrinkCase shrunk = ShrinkCase(failing, [&](const TShrinkCase& c) {
    ++trials;
    // An empty oracle means our text serves both engines.
    EXPECT_EQ(SplitSelect(c.ours).size(), SplitSelect(c.oracle.empty() ? c.ours : c.oracle).size());
    // Index 0 is always there, since no step drops the SELECT clause.
    const std::vector<std::string> columns = SplitSelect(c.ours)[0].items;
    return c.ours.find("LIKE") != std::string::npos && std::find(columns.begin(), columns.end(), "T") != columns.end();
  });
  EXPECT_EQ(shrunk.ours, "SELECT T FROM A WHERE T LIKE 'a%'");
  // Dropping the BO condition removes the last difference, and a twin equal to our text is
  // cleared.
  EXPECT_EQ(shrunk.oracle, "");
  // The ORDER BY went as a whole clause, which ends the ordered comparison.
  EXPECT_FALSE(shrunk.ordered);
  EXPECT_GT(trials, 0);
  // A twin of another shape is left alone.
  const TShrinkCase other{"SELECT I FROM A ORDER BY I TOP 3", "SELECT I FROM A ORDER BY I", true};
  // Four clauses face three, so no step could be taken in both.
  EXPECT_TRUE(ShrinkSteps(other).empty());
}

}  // namespace
}  // namespace vt::sql::testing
