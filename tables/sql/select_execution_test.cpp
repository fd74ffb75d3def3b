/*
 * Runs SELECT statements against small tables and checks the rows, in order and as text, along
 * with error messages, locks, progress reports and result files. Most tests hand a statement to
 * Run, or to Prepare and then Execute, and afterwards look at Master(), the prepared query, to see
 * how the rows were obtained: live or canned, which table drove the join, how many joined rows
 * were read. The statement and its result cursor are shared through statement_ and cursor_, so
 * what Master() reports belongs to the latest statement. Tests that need a row limit or a progress
 * callback build the statement themselves and configure it before preparing it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "tables/sql/sql_test_support.h"
#include "tests/support/child_process.h"

namespace vt::sql::testing {
namespace {

using namespace vt::tables;

// The three tables are deliberately uneven, and many expected rows depend on it. T1 and T2 share
// keys 1 and 3, while 2 exists only in T1 and 4 only in T2, so both outer join directions yield a
// NULL row. T3 holds key 1 twice, so a join to it multiplies rows. Changing a row here changes
// expectations throughout the fixture's tests.
class SelectTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // The NULL in C of row 3 separates COUNT(C) from COUNT(*), and B repeats "x" so that grouping
    // and DISTINCT have something to merge.
    MakeTable("T1", {Field("A", kFieldTypeInteger), Field("B", kFieldTypeString, 10), Field("C", kFieldTypeSmallInt)},
              {{"1", "x", "10"}, {"2", "y", "20"}, {"3", "x", "NULL"}});
    MakeTable("T2", {Field("A", kFieldTypeInteger), Field("D", kFieldTypeString, 10)},
              {{"1", "one"}, {"3", "three"}, {"4", "four"}});
    MakeTable("T3", {Field("X", kFieldTypeInteger), Field("E", kFieldTypeString, 10)}, {{"1", "ONE"}, {"1", "uno"}});
  }
};

// Rows are compared as ordered lists, so a statement without ORDER BY also fixes the order of the
// join: the first table varies slowest. The plain product of T1 and T2 therefore gives 3 x 3 = 9
// rows, starting with the three for T1.A = 1.
TEST_F(SelectTest, JoinsAndWhere) {
  struct TCase {
    const char* statement;
    TRows rows;
  };
  const TCase cases[] = {
      {"SELECT T1.A, T2.A FROM T1, T2",
       {{"1", "1"}, {"1", "3"}, {"1", "4"}, {"2", "1"}, {"2", "3"}, {"2", "4"}, {"3", "1"}, {"3", "3"}, {"3", "4"}}},
      {"SELECT T1.A, D FROM T1, T2 WHERE T1.A = T2.A", {{"1", "one"}, {"3", "three"}}},
      {"SELECT T1.A, D FROM T1 JOIN T2 ON T1.A = T2.A", {{"1", "one"}, {"3", "three"}}},
      {"SELECT T1.A, D FROM T1 LEFT OUTER JOIN T2 ON T1.A = T2.A", {{"1", "one"}, {"2", "NULL"}, {"3", "three"}}},
      // A WHERE comparison between the two filters the joined rows.
      {"SELECT T1.A, D FROM T1 LEFT OUTER JOIN T2 ON T1.A = T2.A WHERE T1.A = T2.A", {{"1", "one"}, {"3", "three"}}},
      {"SELECT D, B FROM T1 RIGHT OUTER JOIN T2 ON T1.A = T2.A ORDER BY D",
       {{"four", "NULL"}, {"one", "x"}, {"three", "x"}}},
      {"SELECT D, B FROM T2 LEFT OUTER JOIN T1 ON T2.A = T1.A ORDER BY D",
       {{"four", "NULL"}, {"one", "x"}, {"three", "x"}}},
      {"SELECT T1.A, T2.A FROM T1, T2 WHERE T1.A = 1 OR T2.A = 4 ORDER BY 1, 2",
       {{"1", "1"}, {"1", "3"}, {"1", "4"}, {"2", "4"}, {"3", "4"}}},
      {"SELECT T1.A, T2.A FROM T1, T2 WHERE T1.A = 1 AND T2.A = 4", {{"1", "4"}}},
      {"SELECT T1.A, T2.A FROM T1, T2 WHERE NOT (T1.A = T2.A) AND T1.A = 1", {{"1", "3"}, {"1", "4"}}},
      // Two joins from one table: the last varies fastest.
      {"SELECT T1.A, D, E FROM T1 JOIN T2 ON T1.A = T2.A JOIN T3 ON T1.A = T3.X NOJOINOPTIMIZE",
       {{"1", "one", "ONE"}, {"1", "one", "uno"}}},
      // Two columns of the joined table, two of the driving table.
      {"SELECT T1.A, D FROM T1 JOIN T2 ON T1.A = T2.A AND T2.A = T2.A", {{"1", "one"}, {"3", "three"}}},
      {"SELECT T1.A, D FROM T1 JOIN T2 ON T1.A = T2.A AND T1.A = T1.A", {{"1", "one"}, {"3", "three"}}},
      {"SELECT D, E FROM T2 JOIN T3 ON UPPER(T2.D) = UPPER(T3.E)", {{"one", "ONE"}}},
      {"SELECT A FROM T1 WHERE A IN (SELECT A FROM T2)", {{"1"}, {"3"}}},
      {"SELECT A FROM T1 WHERE A NOT IN (SELECT A FROM T2)", {{"2"}}},
      {"SELECT A FROM T1 WHERE A IN (SELECT DISTINCT A FROM T2 WHERE D <> 'one')", {{"3"}}},
      {"SELECT A FROM T1 WHERE A IN (SELECT MAX(A) FROM T2 WHERE A < 4)", {{"3"}}},
      // A lone boolean constant goes to the first table.
      {"SELECT A FROM T1 WHERE A > 1 AND TRUE", {{"2"}, {"3"}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Run(c.statement), c.rows) << c.statement;
}

// Each statement must fail with exactly this text, so rewording a message in the engine breaks the
// case. The conditions fail for different reasons: no column of one of the two sides, a table used
// in ON before its own JOIN, two tables mixed inside one operand, or a correlation name that FROM
// doesn't define.
TEST_F(SelectTest, JoinPlanningMessages) {
  struct TCase {
    const char* statement;
    const char* message;
  };
  const TCase cases[] = {
      {"SELECT * FROM T1 JOIN T2 ON 1 = 1", "Internal join error - JOIN clause expression for table \"T2\" is invalid"},
      {"SELECT * FROM T1 JOIN T2 ON T2.A = T2.A",
       "Internal join error - JOIN clause expression for table \"T2\" is invalid"},
      {"SELECT * FROM T1 JOIN T2 ON T3.X = T2.A JOIN T3 ON T1.A = T3.X",
       "Internal join error - table correlation name \"T3\" in JOIN clause expression is invalid"},
      {"SELECT * FROM T1, T2 WHERE T1.A + T2.A = T1.C",
       "The join condition cannot contain multiple table correlation names in either the left or right operand in "
       "WHERE or JOIN clause"},
      {"SELECT * FROM T1, T2 WHERE T1.A = Z.A",
       "Internal join error attempting to validate table correlation names involved in join"},
      {"SELECT A FROM T1 WHERE Z.A = 1",
       "Table correlation name 'Z' referenced in WHERE clause is not defined in the FROM clause"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.statement), c.message) << c.statement;
}

TEST_F(SelectTest, GroupingAggregatesAndOrder) {
  struct TCase {
    const char* statement;
    TRows rows;
  };
  // Aggregates skip nulls: group "x" has C values 10 and NULL, giving SUM 10, COUNT(C) 1 and
  // COUNT(*) 2. RUNSUM carries on from group to group, so "x" gives 1 + 3 = 4 and "y" gives 4 + 2
  // = 6. With no values at all SUM is NULL but AVG is 0, and an aggregate without GROUP BY still
  // returns one row when no row matches.
  const TCase cases[] = {
      {"SELECT B, SUM(C), COUNT(C), COUNT(*), MIN(A), MAX(A) FROM T1 GROUP BY B",
       {{"x", "10", "1", "2", "1", "3"}, {"y", "20", "1", "1", "2", "2"}}},
      {"SELECT B, RUNSUM(A) FROM T1 GROUP BY B", {{"x", "4"}, {"y", "6"}}},
      {"SELECT B, AVG(C), COUNT(C) FROM T1 WHERE A = 3 GROUP BY B", {{"x", "0", "0"}}},
      {"SELECT AVG(A), SUM(C) FROM T1", {{"2", "30"}}},
      {"SELECT SUM(C), AVG(C), COUNT(*) FROM T1 WHERE A > 100", {{"NULL", "0", "0"}}},
      {"SELECT COUNT(*) FROM T1 WHERE A > 100", {{"0"}}},
      {"SELECT DISTINCT B FROM T1", {{"x"}, {"y"}}},
      {"SELECT DISTINCT B FROM T1 TOP 1", {{"x"}}},
      {"SELECT A FROM T1 ORDER BY A DESC TOP 2", {{"3"}, {"2"}}},
      {"SELECT A FROM T1 TOP 2", {{"1"}, {"2"}}},
      {"SELECT B, A FROM T1 ORDER BY B, A DESC", {{"x", "3"}, {"x", "1"}, {"y", "2"}}},
      {"SELECT A FROM T1 WHERE A = 1 UNION SELECT A FROM T1 WHERE A = 1", {{"1"}}},
      {"SELECT A FROM T1 WHERE A = 1 UNION ALL SELECT A FROM T1 WHERE A = 1", {{"1"}, {"1"}}},
      {"SELECT A FROM T1 UNION SELECT A FROM T2 ORDER BY 1 DESC", {{"4"}, {"3"}, {"2"}, {"1"}}},
      {"SELECT B, SUM(A) FROM T1 GROUP BY B HAVING SUM(A) > 3 ORDER BY B", {{"x", "4"}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Run(c.statement), c.rows) << c.statement;
}

// A live result hands out the source table's cursor itself rather than a copy of the rows, so an
// edit made through the result is an edit of T1. The second argument of Run asks for a live
// result; whether the query can give one is read from LiveResult afterwards.
TEST_F(SelectTest, LiveResultIsTheTablesOwnCursor) {
  EXPECT_EQ(Run("SELECT * FROM T1", true).size(), 3u);
  ASSERT_TRUE(Master().LiveResult);
  ASSERT_TRUE(statement_->ResultLive);
  // Comparing the pointers proves that no separate result table stands between the caller and T1.
  EXPECT_EQ(cursor_, Master().SourceTables.front()->Cursor.get());
  // The buffer takes its size from the cursor and is initialized by it before field 1, column A,
  // is set to 9; the other columns keep their initial state.
  std::vector<uint8_t> record(cursor_->RecordBufferSize(), 0);
  cursor_->InitRecordBuffer(record.data());
  const int32_t a = 9;
  cursor_->SetFieldValue(1, record.data(), false, true, &a);
  cursor_->AppendRecord(record.data(), false);
  // The change reached the table: a new statement sees it.
  EXPECT_EQ(Run("SELECT A FROM T1 WHERE A = 9"), (TRows{{"9"}}));
  // A WHERE on a live result filters the table's cursor; an ORDER BY that
  // no index serves, a join or DISTINCT make the result canned.
  EXPECT_EQ(Run("SELECT A FROM T1 WHERE A > 2", true), (TRows{{"3"}, {"9"}}));
  EXPECT_TRUE(Master().LiveResult);
  // Each of these asks for a live result and must still fall back to a canned one without failing.
  // T1 has no index on B in this test, which is why the ORDER BY can't be served live.
  for (const char* canned : {"SELECT A FROM T1 ORDER BY B", "SELECT DISTINCT A FROM T1", "SELECT * FROM T1, T2"}) {
    Run(canned, true);
    EXPECT_FALSE(Master().LiveResult) << canned;
  }
}

// COUNT(*) over one table is answered without fetching records, even with a WHERE. JoinedRowsRead
// staying at 0 is the evidence, since the count of 2 alone would be the same either way.
TEST_F(SelectTest, CountWithWhereReadsNoRow) {
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T1 WHERE A > 1"), (TRows{{"2"}}));
  EXPECT_TRUE(Master().SingleTableCount);
  EXPECT_EQ(Master().JoinedRowsRead, 0);
  // Any other aggregate reads the rows; without an index on A the
  // condition is tested on each of them.
  EXPECT_EQ(Run("SELECT COUNT(A) FROM T1 WHERE A > 1"), (TRows{{"2"}}));
  // All three rows of T1 are read although only two satisfy the condition.
  EXPECT_EQ(Master().JoinedRowsRead, 3);
}

// The planner puts the table with fewer rows first, and the order of the result shows it. With
// SMALL driving, rows follow its stored order, 7 then 3; with NOJOINOPTIMIZE the order of the FROM
// clause stands, BIG drives and the rows come out as 3 then 7.
TEST_F(SelectTest, SmallerInnerTableDrivesUnlessNoJoinOptimize) {
  TRows big;
  for (int i = 1; i <= 12; ++i) big.push_back({std::to_string(i), "b"});
  MakeTable("BIG", {Field("A", kFieldTypeInteger), Field("N", kFieldTypeString, 4)}, big);
  MakeTable("SMALL", {Field("A", kFieldTypeInteger)}, {{"7"}, {"3"}});
  EXPECT_EQ(Run("SELECT BIG.A FROM BIG, SMALL WHERE BIG.A = SMALL.A"), (TRows{{"7"}, {"3"}}));
  EXPECT_EQ(Master().SourceTables.front()->CorrelationName, "SMALL");
  EXPECT_EQ(Run("SELECT BIG.A FROM BIG, SMALL WHERE BIG.A = SMALL.A NOJOINOPTIMIZE"), (TRows{{"3"}, {"7"}}));
  EXPECT_EQ(Master().SourceTables.front()->CorrelationName, "BIG");
}

// Both ways of stopping early, a row limit and an abort from the callback, keep what was read so
// far and still sort it.
TEST_F(SelectTest, MaxRowCountAndAbortKeepTheRowsRead) {
  TRows rows;
  for (int i = 1; i <= 40; ++i) rows.push_back({std::to_string(i)});
  MakeTable("N", {Field("A", kFieldTypeInteger)}, rows);
  statement_ = std::make_unique<TQueryStatement>(*directory_, MakePreparedQuery);
  // The limit counts rows as they are read, not as they are sorted. The table holds 1 to 40, so
  // reading stops after 1 to 10 and the descending sort puts 10 first; sorting before limiting
  // would have put 40 there.
  statement_->SetMaxRowCount(10);
  statement_->Prepare("SELECT A FROM N ORDER BY A DESC");
  TRows limited = Execute();
  ASSERT_EQ(limited.size(), 10u);
  EXPECT_EQ(limited.front(), std::vector<std::string>{"10"});  // limited before the sort

  statement_ = std::make_unique<TQueryStatement>(*directory_, MakePreparedQuery);
  std::vector<int> reported;
  statement_->SetProgressCallback([&](TQueryStatement&, int percent, bool& abort) {
    reported.push_back(percent);
    // Abort is raised from 50 percent on, so part of the 40 rows is read and the rest isn't.
    abort = percent >= 50;
  });
  statement_->Prepare("SELECT A FROM N ORDER BY A DESC");
  TRows aborted = Execute();
  ASSERT_FALSE(aborted.empty());
  EXPECT_LT(aborted.size(), 40u);
  // Value 1 was read first, so finding it last shows that the descending sort ran over the partial
  // rows.
  EXPECT_EQ(aborted.back(), std::vector<std::string>{"1"});  // still ordered
  for (int percent : reported) EXPECT_LE(percent, 100);
  // The final report is 100 even for an aborted query, so a caller can rely on it to close a
  // progress display.
  EXPECT_EQ(reported.back(), 100);
}

// A canned result is stored as files in the private folder, and their lifetime is that of the
// statement. The folder must hold something while the result is open and nothing once the
// statement has been destroyed.
TEST_F(SelectTest, ResultTablesLiveInThePrivateFolderUntilTheQueryGoes) {
  Run("SELECT B FROM T1");
  ASSERT_NE(cursor_, nullptr);
  const std::string folder = Home() + "/private";
  auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{});
  };
  EXPECT_GT(count(), 0);
  // The cursor pointer is dropped first because the statement's end takes the result with it and
  // would leave the pointer dangling.
  cursor_ = nullptr;
  statement_.reset();
  EXPECT_EQ(count(), 0);
}

// Memo values must reach the result complete, whatever their length, and a null memo must stay
// null. The 3000 character text would expose a copy that stops early, and the UNION ALL checks
// that two selects writing into one result each bring their own memo.
TEST_F(SelectTest, BlobColumnsAreCopiedWhole) {
  const std::string long_text(3000, 'm');
  MakeTable("TB", {Field("K", kFieldTypeInteger), Field("M", kFieldTypeBlob, 0, kSubTypeMemo)},
            {{"1", "short memo"}, {"2", long_text}, {"3", "NULL"}});
  EXPECT_EQ(Run("SELECT K, M FROM TB WHERE K > 1"), (TRows{{"2", long_text}, {"3", "NULL"}}));
  EXPECT_EQ(Run("SELECT M FROM TB WHERE K = 1 UNION ALL SELECT M FROM TB WHERE K = 1"),
            (TRows{{"short memo"}, {"short memo"}}));
}

// Success returns 0 and writes a header line followed by one line per row, with tabs between the
// columns. Failure returns 1 and writes the message to the same stream; here ORDER BY 5 points
// past the single selected column.
TEST_F(SelectTest, RunStatementTextPrintsColumnsAndRowsOrTheError) {
  std::ostringstream out;
  EXPECT_EQ(RunStatementText(*directory_, "SELECT A, B FROM T1 WHERE A < 3", out), 0);
  EXPECT_EQ(out.str(), "A\tB\n1\tx\n2\ty\n");
  std::ostringstream error;
  EXPECT_EQ(RunStatementText(*directory_, "SELECT A FROM T1 ORDER BY 5", error), 1);
  EXPECT_EQ(error.str(), "SQL error - Invalid column number '5' specified in ORDER BY clause\n");
}

// A statement that throws halfway must not leave its read locks behind. A second process tests
// this by taking a write lock on T1, which a leftover read lock would refuse.
TEST_F(SelectTest, FailingStatementWithLocksReleasesItsReadLocks) {
  vt::testing::TChildProcess child;
  const std::string home = Home();
  // The child's exit code tells the outcomes apart: 0 when the lock was granted, 1 when the engine
  // refused it, 2 when the start signal was wrong. It opens its own session on the same folder and
  // shares no objects with the parent.
  ASSERT_TRUE(child.Start([home](vt::testing::TChildProcess& self) {
    // Waiting here keeps the child away from the table until the parent's statement has failed;
    // otherwise it could lock T1 before the query had even started.
    if (self.Receive() != 'g') return 2;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("", home);
    TDataCursor cursor(directory);
    cursor.SetTableName("T1");
    cursor.Open();
    try {
      cursor.WriteLockTable();
      cursor.WriteUnlockTable();
    } catch (const EVTDBEngineError&) {
      return 1;
    }
    return 0;
  }));
  statement_ = std::make_unique<TQueryStatement>(*directory_, MakePreparedQuery);
  // Throwing from the progress callback makes the failure happen during execution, after
  // preparation has succeeded.
  statement_->SetProgressCallback([](TQueryStatement&, int, bool&) { throw EVTDBEngineError(VTDB_SQLPARSE); });
  statement_->Prepare("SELECT A FROM T1 WITH LOCKS");
  EXPECT_THROW(statement_->Execute(0, false, nullptr, {}), EVTDBEngineError);
  // The signal goes out while statement_ still exists, so the locks must have been released by the
  // failure itself and not by the statement's destruction.
  ASSERT_TRUE(child.Send('g'));
  EXPECT_EQ(child.Wait(), 0);
}

// Sums of 64-bit integers wrap around instead of failing or turning into floating point:
// 9223372036854775807 + 1 gives -9223372036854775808. Both rows have G = 1, so the same addition
// is checked for a plain SUM, a grouped SUM and RUNSUM.
TEST_F(SelectTest, SumsWrapAsTheEvaluatorsArithmetic) {
  MakeTable("W", {Field("L", kFieldTypeLargeInt), Field("G", kFieldTypeInteger)},
            {{"9223372036854775807", "1"}, {"1", "1"}});
  EXPECT_EQ(Run("SELECT SUM(L) FROM W"), (TRows{{"-9223372036854775808"}}));
  EXPECT_EQ(Run("SELECT G, SUM(L), RUNSUM(L) FROM W GROUP BY G"),
            (TRows{{"1", "-9223372036854775808", "-9223372036854775808"}}));
}

// The table grows from 10 to 30 rows while it is being read. A percentage taken from the starting
// count alone would climb to 300, so the reported value has to be capped.
TEST_F(SelectTest, ProgressNeverPassesOneHundredWhenTheDrivingTableGrows) {
  TRows rows;
  for (int i = 1; i <= 10; ++i) rows.push_back({std::to_string(i)});
  MakeTable("G", {Field("A", kFieldTypeInteger)}, rows);
  statement_ = std::make_unique<TQueryStatement>(*directory_, MakePreparedQuery);
  std::vector<int> reported;
  bool grown = false;
  statement_->SetProgressCallback([&](TQueryStatement&, int percent, bool&) {
    reported.push_back(percent);
    // The callback runs more than once, and the flag makes sure that only its first call appends
    // rows.
    if (!grown) {
      grown = true;
      TRows more;
      for (int i = 11; i <= 30; ++i) more.push_back({std::to_string(i)});
      AppendRows("G", more);
    }
  });
  statement_->Prepare("SELECT A FROM G");
  Execute();
  ASSERT_FALSE(reported.empty());
  for (int percent : reported) EXPECT_LE(percent, 100);
}

// INTO writes a named table, so the result is canned even when a live one is requested. Using the
// same name again replaces the table completely: the last SELECT * shows one column and one row,
// with nothing left of the earlier A and B.
TEST_F(SelectTest, IntoNamesAResultTableThatStays) {
  EXPECT_EQ(Run("SELECT A, B INTO R1 FROM T1 WHERE A > 1", true), (TRows{{"2", "y"}, {"3", "x"}}));
  EXPECT_FALSE(Master().LiveResult);
  EXPECT_EQ(Run("SELECT B INTO R1 FROM T1 WHERE A = 1"), (TRows{{"x"}}));  // overwritten
  EXPECT_EQ(Run("SELECT * FROM R1"), (TRows{{"x"}}));
}

TEST_F(SelectTest, IndexesServeFiltersAndLiveOrder) {
  // The last argument is the 1-based column number, so these indexes cover T1.B and T2.A.
  AddIndex("T1", "ByB", 2);
  AddIndex("T2", "ByA", 1);
  // ORDER BY on an indexed column keeps a live result, in the index's order.
  EXPECT_EQ(Run("SELECT A, B FROM T1 ORDER BY B", true), (TRows{{"1", "x"}, {"3", "x"}, {"2", "y"}}));
  EXPECT_TRUE(Master().LiveResult);
  EXPECT_NE(Master().OrderByIndex, kNoOrderIndex);
  // The ascending index doesn't serve a descending order, so the result is sorted into a canned
  // table, where the two "x" rows keep the order in which they were read, 1 before 3.
  EXPECT_EQ(Run("SELECT A, B FROM T1 ORDER BY B DESC", true), (TRows{{"2", "y"}, {"1", "x"}, {"3", "x"}}));
  EXPECT_FALSE(Master().LiveResult);
  // Rated conditions become cursor filters in the first pass, on either side
  // of a join and of a left outer join.
  EXPECT_EQ(Run("SELECT T1.A, D FROM T1, T2 WHERE T1.A = T2.A AND T1.B = 'x' AND T2.A > 1"), (TRows{{"3", "three"}}));
  // Restricting T2 alone isn't enough here: T1 rows 1 and 2 would then find no partner and appear
  // with NULL. The condition must also remove those rows after the join.
  EXPECT_EQ(Run("SELECT T1.A, D FROM T1 LEFT OUTER JOIN T2 ON T1.A = T2.A WHERE T2.A = 3"), (TRows{{"3", "three"}}));
  // This condition can only be judged after the join. No row of T2 has a null A, so filtering T2
  // by it beforehand would leave T2 empty and return all three rows of T1 instead of just row 2.
  EXPECT_EQ(Run("SELECT T1.A, D FROM T1 LEFT OUTER JOIN T2 ON T1.A = T2.A WHERE T2.A IS NULL"), (TRows{{"2", "NULL"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T1 WHERE B = 'x'"), (TRows{{"2"}}));
}

// GROUP BY and ORDER BY ... TOP hold their groups and first rows in memory:
// the rows must be those of the result table's sort over every row read,
// ties in the order read, nulls, descending columns and NOCASE included.
TEST_F(SelectTest, GroupsAndTopRowsHeldInMemoryAreThoseOfTheSort) {
  // The keys differ in case so that NOCASE creates ties that an ordinary sort doesn't. Over 90
  // rows each of the six keys occurs 15 times, V is null at every eleventh row and otherwise
  // repeats 0 to 6, and F is unique, which reveals the order among tied rows.
  const char* keys[] = {"b", "A", "a", "NULL", "c", "B"};
  TRows rows;
  for (int i = 1; i <= 90; ++i) {
    rows.push_back({keys[i % 6], i % 11 == 0 ? "NULL" : std::to_string(i % 7), std::to_string(i) + ".125"});
  }
  MakeTable("G", {Field("K", kFieldTypeString, 4), Field("V", kFieldTypeInteger), Field("F", kFieldTypeFloat)}, rows);
  for (const char* order : {"K, V DESC", "V DESC, K", "K NOCASE", "F DESC", "V"}) {
    // The full sort without TOP serves as the reference, and each TOP result must be its exact
    // beginning.
    const TRows all = Run(std::string("SELECT K, V, F FROM G ORDER BY ") + order);
    ASSERT_EQ(all.size(), 90u) << order;
    for (int top : {0, 1, 7, 40, 90, 200}) {
      const std::string statement =
          std::string("SELECT K, V, F FROM G ORDER BY ") + order + " TOP " + std::to_string(top);
      // TOP 0 counts as TOP 1, and a TOP beyond the 90 rows returns all of them, so 0 expects 1
      // row and 200 expects 90.
      const size_t expected = std::min<size_t>(std::max(top, 1), all.size());
      EXPECT_EQ(Run(statement), TRows(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(expected))) << statement;
    }
  }
  // Beyond the limit of groups held, further groups go through the sort.
  for (const char* statement : {"SELECT K, SUM(V), AVG(F), COUNT(*), COUNT(V), MIN(V), MAX(F) FROM G GROUP BY K",
                                "SELECT V, SUM(F), AVG(V) FROM G GROUP BY V HAVING SUM(F) > 500",
                                "SELECT K, V, COUNT(*) FROM G GROUP BY K, V ORDER BY 3 DESC, 1, 2",
                                "SELECT V, K, MIN(F) FROM G WHERE V > 2 GROUP BY V, K ORDER BY 1, 2"}) {
    Prepare(statement);
    const TRows held = Execute();
    ASSERT_FALSE(held.empty()) << statement;
    // Every statement forms more than three groups, so each of these limits forces some of them
    // out of memory; with 0 none is held at all. The rows must equal those obtained under the
    // default limit.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{3}}) {
      Prepare(statement);
      // The limit belongs to the prepared query, so it has to be set between Prepare and Execute.
      Master().GroupsInMemoryLimit = limit;
      EXPECT_EQ(Execute(), held) << statement << " holding " << limit;
    }
  }
  // Without an ORDER BY the groups come out in key order: null first, then capitals before small
  // letters.
  EXPECT_EQ(Run("SELECT K, COUNT(*) FROM G GROUP BY K"),
            (TRows{{"NULL", "15"}, {"A", "15"}, {"B", "15"}, {"a", "15"}, {"b", "15"}, {"c", "15"}}));
}

// Executing one prepared statement again must start afresh. A filter or position left on a source
// cursor by the first run would lose rows in the second.
TEST_F(SelectTest, RunningTwiceGivesTheSameRows) {
  Prepare("SELECT T1.A, D FROM T1, T2 WHERE T1.A = T2.A AND T1.B = 'x'");
  const TRows first = Execute();
  EXPECT_EQ(first, (TRows{{"1", "one"}, {"3", "three"}}));
  EXPECT_EQ(Execute(), first);
}

}  // namespace
}  // namespace vt::sql::testing

namespace vt::sql::testing {
namespace {

// A canned result reads through an index the rows an indexed condition
// names, for a constant and for a parameter alike (the parameter's value is
// fixed for the execution); a condition without an index reads every row.
TEST_F(SqlTest, IndexedConditionsOfCannedResultsReadOnlyTheirRows) {
  using namespace vt::tables;
  TRows rows;
  // U is unique while each N occurs three times: N = 5 belongs to u5, u45 and u85. That makes the
  // expected number of reads easy to derive.
  for (int i = 0; i < 120; ++i) rows.push_back({"u" + std::to_string(i), std::to_string(i % 40)});
  MakeTable("T", {Field("U", kFieldTypeString, 250), Field("N", kFieldTypeInteger)}, rows);
  AddIndex("T", "TU", 1);
  AddIndex("T", "TN", 2);
  struct TCase {
    const char* sql;
    TRows expected;
    int64_t read;
  };
  // The last number is how many joined rows may be read. U > 'u5' compares text, so of u5, u45 and
  // u85 only u85 passes and one row is read. For the OR, u1 itself has N = 1, so the count is 3
  // and not 4. The concatenation can't use the index on U, hence all 120 rows.
  const TCase cases[] = {
      {"SELECT U, N FROM T WHERE U = 'u77'", {{"u77", "37"}}, 1},
      {"SELECT U FROM T WHERE N = 5 ORDER BY U", {{"u45"}, {"u5"}, {"u85"}}, 3},
      {"SELECT U FROM T WHERE N = 5 AND U > 'u5' ORDER BY U", {{"u85"}}, 1},
      {"SELECT COUNT(*) FROM T WHERE U = 'u1' OR N = 1", {{"3"}}, 0},
      {"SELECT U FROM T WHERE U || 'x' = 'u7x'", {{"u7"}}, 120},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Prepare(c.sql);
    EXPECT_EQ(Execute(), c.expected);
    EXPECT_EQ(Master().JoinedRowsRead, c.read);
  }
  // A parameter: two executions of one prepared statement.
  Prepare("SELECT N FROM T WHERE U = ?");
  // One string parameter is described by hand. Its field begins at offset 0 with a leading byte,
  // set to 1 below, and the text follows from byte 1, which is why the record has 1 + 11 = 12
  // bytes. The zero fill ends the text.
  std::vector<TFieldDefinition> definitions(1);
  definitions[0].DataType = kFieldTypeString;
  definitions[0].PhysicalSize = 11;
  definitions[0].Offset = 0;
  for (const char* value : {"u12", "u99"}) {
    std::vector<uint8_t> record(12, 0);
    record[0] = 1;
    std::memcpy(record.data() + 1, value, std::strlen(value));
    // Taking the difference keeps the check right even if the counter runs on from one execution
    // to the next.
    const int64_t before = Master().JoinedRowsRead;
    cursor_ = dynamic_cast<TDataCursor*>(statement_->Execute(1, false, record.data(), definitions));
    ASSERT_NE(cursor_, nullptr);
    // The expected N is derived from the digits of the value: u12 gives 12, and u99 gives 99 % 40
    // = 19.
    EXPECT_EQ(ReadResultRows(*cursor_), (TRows{{std::to_string(std::atoi(value + 1) % 40)}})) << value;
    EXPECT_LE(Master().JoinedRowsRead - before, 1) << value;
  }
}

}  // namespace
}  // namespace vt::sql::testing

namespace vt::sql::testing {
namespace {

// A join restricts its inner table through the inner table's index: the
// filter built for each driving row names the inner cursor's own column,
// so the cursor answers it from its keys.
TEST_F(SqlTest, JoinReadsTheInnerTableThroughItsIndex) {
  using namespace vt::tables;
  TRows inner;
  for (int i = 0; i < 120; ++i) inner.push_back({"u" + std::to_string(i), std::to_string(i)});
  MakeTable("T", {Field("U", kFieldTypeString, 250), Field("N", kFieldTypeInteger)}, inner);
  AddIndex("T", "TU", 1);
  // "none" has no partner in T, so the inner join must drop row 3.
  MakeTable("D", {Field("K", kFieldTypeInteger), Field("U", kFieldTypeString, 250)},
            {{"1", "u7"}, {"2", "u99"}, {"3", "none"}});
  // The two statements write the operands in opposite order, and D drives in both: by its smaller
  // size in the first, by its place in FROM in the second.
  for (const char* sql : {"SELECT D.K, T.N FROM D INNER JOIN T ON T.U = D.U",
                          "SELECT D.K, T.N FROM D INNER JOIN T ON D.U = T.U NOJOINOPTIMIZE"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Run(sql), (TRows{{"1", "7"}, {"2", "99"}}));
    TSourceTable* joined = nullptr;
    // The table is looked up by name because the planner may reorder SourceTables.
    for (const std::unique_ptr<TSourceTable>& table : Master().SourceTables)
      if (table->CorrelationName == "T") joined = table.get();
    ASSERT_NE(joined, nullptr);
    // Three driving rows were processed, yet one filter remains: each row's filter must replace
    // the previous one, as accumulated filters would demand several values of U at once.
    ASSERT_EQ(joined->Cursor->Filters().size(), 1u);
    EXPECT_EQ(joined->Cursor->Filters().front()->OptimizeLevel, kOptimizeFully);
  }
}

}  // namespace
}  // namespace vt::sql::testing
