// INSERT, UPDATE and DELETE over real tables: values stored, rows counted,
// and the commit rule as a second session sees it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tables/sql/sql_test_support.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using testing::Field;
using testing::SqlTest;
using testing::TRows;

class ChangeExecutionTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    MakeTable("Files",
              {Field("NAME", kFieldTypeString, 20), Field("SIZE", kFieldTypeInteger),
               Field("NOTE", kFieldTypeBlob, 0, kSubTypeMemo)},
              {{"a.png", "10", "first"}, {"b.jpg", "30", "NULL"}, {"c.txt", "20", "NULL"}});
  }

  int32_t RunChange(const std::string& text) {
    Prepare(text);
    Execute();
    return statement_->RowsAffected;
  }

  // A second session on the same folder: what others see of the table.
  std::string SeenByOther(const std::string& text) {
    TDataSession other;
    std::filesystem::create_directories(Home() + "/private2");
    other.SetPrivateDir(Home() + "/private2");
    TDataDirectory& directory = other.OpenDataDirectory("", Home());
    std::string seen;
    {
      TQueryStatement statement(directory, MakePreparedQuery);
      statement.Prepare(text);
      auto* cursor = dynamic_cast<TDataCursor*>(statement.Execute(0, false, nullptr, {}));
      TRows rows = cursor == nullptr ? TRows{} : ReadResultRows(*cursor);
      seen = rows.empty() || rows[0].empty() ? "" : rows[0][0];
    }
    other.CloseDataDirectory(directory);
    return seen;
  }

  // `count` rows of 100 bytes: ID, a unique U (2 x ID) and V.
  void MakeBigTable(int32_t count = 10000) {
    MakeTable("Big",
              {Field("ID", kFieldTypeInteger), Field("U", kFieldTypeInteger), Field("V", kFieldTypeInteger),
               Field("PAD", kFieldTypeString, 74)},
              {});
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Big");
    cursor.Open();
    ASSERT_EQ(cursor.GetRecordSize(), 100);
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    for (int32_t id = 1; id <= count; ++id) {
      cursor.InitRecordBuffer(record.data());
      const int32_t u = 2 * id;
      const int32_t v = 0;
      cursor.SetFieldValue(1, record.data(), false, true, &id);
      cursor.SetFieldValue(2, record.data(), false, true, &u);
      cursor.SetFieldValue(3, record.data(), false, true, &v);
      cursor.AppendRecord(record.data(), false);
    }
  }
  void AddUniqueIndex() {
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Big");
    cursor.SetExclusive(true);
    cursor.Open();
    TIndexDefinition definition;
    definition.IndexName = "ByU";
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = 2;
    definition.Unique = 1;
    cursor.AddSecondaryIndex(definition);
  }
};

TEST_F(ChangeExecutionTest, InsertValues) {
  EXPECT_EQ(RunChange("INSERT INTO Files VALUES ('d.gif', 40, 'a note')"), 1);
  EXPECT_EQ(RunChange("INSERT INTO Files (SIZE, NAME) VALUES (50, 'e.bmp')"), 1);
  EXPECT_EQ(Run("SELECT NAME, SIZE, NOTE FROM Files WHERE SIZE >= 40 ORDER BY SIZE"),
            (TRows{{"d.gif", "40", "a note"}, {"e.bmp", "50", "NULL"}}));
  // A value that does not convert: the statement's own message, no record.
  EXPECT_EQ(ErrorOf("INSERT INTO Files (NAME, SIZE) VALUES ('f', 'abc')"),
            "Type mismatch between column 'SIZE' and constant 'abc' in update values");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Files"), (TRows{{"5"}}));
}

TEST_F(ChangeExecutionTest, UpdateAndDeleteWithWhere) {
  EXPECT_EQ(RunChange("UPDATE Files SET SIZE = SIZE + 1, NOTE = 'changed' WHERE SIZE > 15"), 2);
  EXPECT_EQ(Run("SELECT NAME, SIZE, NOTE FROM Files ORDER BY NAME"),
            (TRows{{"a.png", "10", "first"}, {"b.jpg", "31", "changed"}, {"c.txt", "21", "changed"}}));
  EXPECT_EQ(RunChange("DELETE FROM Files WHERE SIZE = 99"), 0);
  EXPECT_EQ(RunChange("DELETE FROM Files WHERE SIZE < 30"), 2);
  EXPECT_EQ(Run("SELECT NAME FROM Files"), (TRows{{"b.jpg"}}));
}

TEST_F(ChangeExecutionTest, InsertSelect) {
  MakeTable("Copy", {Field("N", kFieldTypeString, 20), Field("S", kFieldTypeInteger)}, {});
  EXPECT_EQ(RunChange("INSERT INTO Copy (N, S) SELECT NAME, SIZE * 2 FROM Files WHERE SIZE > 10"), 2);
  EXPECT_EQ(Run("SELECT N, S FROM Copy ORDER BY S"), (TRows{{"c.txt", "40"}, {"b.jpg", "60"}}));
  // A table copied into itself gains its rows once.
  EXPECT_EQ(RunChange("INSERT INTO Copy SELECT * FROM Copy"), 2);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Copy"), (TRows{{"4"}}));
}

TEST_F(ChangeExecutionTest, JoinedTargetRowIsChangedPerRowAndCountedOnce) {
  MakeTable("Tags", {Field("NAME", kFieldTypeString, 20), Field("TAG", kFieldTypeString, 10)},
            {{"a.png", "x"}, {"a.png", "y"}, {"a.png", "z"}});
  EXPECT_EQ(RunChange("UPDATE Files SET SIZE = SIZE + 1 FROM Files, Tags WHERE Files.NAME = Tags.NAME"), 1);
  EXPECT_EQ(Run("SELECT SIZE FROM Files WHERE NAME = 'a.png'"), (TRows{{"13"}}));
}

TEST_F(ChangeExecutionTest, KeyViolationInsertsNothing) {
  MakeTable("Keys", {Field("K", kFieldTypeInteger)}, {});
  {
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Keys");
    cursor.SetExclusive(true);
    cursor.Open();
    TIndexDefinition definition;
    definition.IndexName = "ByK";
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = 1;
    definition.Unique = 1;
    cursor.AddSecondaryIndex(definition);
  }
  EXPECT_EQ(RunChange("INSERT INTO Keys VALUES (1)"), 1);
  Prepare("INSERT INTO Keys VALUES (1)");
  EXPECT_THROW(Execute(), EVTDBEngineError);
  EXPECT_EQ(Master().RowsAffected, 0);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Keys"), (TRows{{"1"}}));
}

TEST_F(ChangeExecutionTest, StatementTransactionCommitsEveryIntervalAndAtTheEnd) {
  MakeBigTable();
  session_->SetProgressSteps(100);
  std::vector<std::pair<int, std::string>> seen;
  Prepare("UPDATE Big SET V = 1");
  statement_->SetProgressCallback([&](TQueryStatement&, int percent, bool&) {
    if (percent % 10 == 0 && percent < 100)
      seen.emplace_back(percent, SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"));
  });
  Execute();
  EXPECT_EQ(Master().CommitInterval, 327);  // 2 x 16384 / 100
  EXPECT_EQ(statement_->RowsAffected, 10000);
  ASSERT_FALSE(seen.empty());
  for (const auto& [percent, count] : seen) {
    // Percent p is first reached at row 100 p - 50 (rounded), before it
    // is changed: the rows before it show only up to the last multiple of
    // 327.
    const int done = percent * 100 - 51;
    EXPECT_EQ(count, std::to_string(done / 327 * 327)) << percent;
  }
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"), "10000");
}

TEST_F(ChangeExecutionTest, FailureRollsBackOnlyWhatFollowedTheLastCommit) {
  MakeBigTable();
  AddUniqueIndex();
  // Row 5,000 gets a U one below row 6,000's: U + 1 collides there.
  EXPECT_EQ(RunChange("UPDATE Big SET U = 11999 WHERE ID = 5000"), 1);
  Prepare("UPDATE Big SET U = U + 1, V = 1");
  EXPECT_THROW(Execute(), EVTDBEngineError);
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"), std::to_string(4999 / 327 * 327));
}

TEST_F(ChangeExecutionTest, AbortKeepsAndCommitsTheRowsDone) {
  MakeBigTable();
  Prepare("UPDATE Big SET V = 1");
  statement_->SetProgressCallback([&](TQueryStatement&, int percent, bool& abort) { abort = percent >= 50; });
  Execute();
  const int32_t done = statement_->RowsAffected;
  EXPECT_GT(done, 4000);
  EXPECT_LT(done, 6000);
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"), std::to_string(done));
}

TEST_F(ChangeExecutionTest, CommitIntervalZeroCommitsOnlyAtTheEnd) {
  MakeBigTable(1000);
  std::vector<std::string> seen;
  Prepare("UPDATE Big SET V = 1 COMMIT INTERVAL 0");
  statement_->SetProgressCallback([&](TQueryStatement&, int percent, bool&) {
    if (percent == 50) seen.push_back(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"));
  });
  Execute();
  EXPECT_EQ(seen, std::vector<std::string>{"0"});
  EXPECT_EQ(statement_->RowsAffected, 1000);
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"), "1000");
}

TEST_F(ChangeExecutionTest, OuterTransactionCommitsOnlyWithCommitInterval) {
  MakeBigTable(1050);
  std::vector<std::string> seen;
  auto watch = [&](TQueryStatement&, int percent, bool&) {
    if (percent == 50) seen.push_back(SeenByOther("SELECT COUNT(*) FROM Big WHERE V > 0"));
  };
  directory_->StartTransaction();
  Prepare("UPDATE Big SET V = 1");
  statement_->SetProgressCallback(watch);
  Execute();
  EXPECT_EQ(statement_->RowsAffected, 1050);
  EXPECT_TRUE(directory_->InTransaction());
  Prepare("UPDATE Big SET V = 2 COMMIT INTERVAL 100");
  statement_->SetProgressCallback(watch);
  Execute();
  EXPECT_EQ(statement_->RowsAffected, 1050);
  // Nothing of the first UPDATE showed; the second commits every 100 rows
  // (and with them the first UPDATE's work).
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "0");
  EXPECT_EQ(seen[1], "1050");
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 2"), "1000");
  // The outer transaction was not ended: the 50 rows after the last
  // commit roll back.
  directory_->Rollback();
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Big WHERE V = 2"), (TRows{{"1000"}}));
}

TEST_F(ChangeExecutionTest, ComputedIntervalIsAtLeastOne) {
  // A data buffer smaller than half a record would give 0 rows between
  // commits and divide by zero.
  MakeBigTable(10);
  std::array<int32_t, 5> sizes = session_->BufferSizes();
  sizes[0] = 40;
  session_->SetBufferSizes(sizes);
  EXPECT_EQ(RunChange("UPDATE Big SET V = 1"), 10);
  EXPECT_EQ(Master().CommitInterval, 1);
}

TEST_F(ChangeExecutionTest, StartTransactionShowsNothingUntilCommitAndRollbackRestoresEveryRow) {
  MakeBigTable();
  std::vector<std::string> seen;
  auto watch = [&](TQueryStatement&, int percent, bool&) {
    if (percent == 50) seen.push_back(SeenByOther("SELECT COUNT(*) FROM Big WHERE V > 0"));
  };
  ASSERT_EQ(ErrorOf("START TRANSACTION"), "");
  Prepare("UPDATE Big SET V = ID, U = U + 1");
  statement_->SetProgressCallback(watch);
  Execute();
  EXPECT_EQ(statement_->RowsAffected, 10000);
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V > 0"), "0");
  ASSERT_EQ(ErrorOf("ROLLBACK"), "");
  // Every row has its old values again, in this session and in the other.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Big WHERE V = 0 AND U = 2 * ID"), (TRows{{"10000"}}));
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 0 AND U = 2 * ID"), "10000");

  EXPECT_EQ(seen, std::vector<std::string>{"0"});

  // Fewer rows suffice to see COMMIT publish them.
  ASSERT_EQ(ErrorOf("START TRANSACTION"), "");
  EXPECT_EQ(RunChange("UPDATE Big SET V = ID WHERE ID <= 1000"), 1000);
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V > 0"), "0");
  ASSERT_EQ(ErrorOf("COMMIT"), "");
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = ID"), "1000");
}

struct TIntervalCase {
  const char* option;
  const char* seenHalfway;     // by another session, before row 525 changes
  const char* keptByRollback;  // rows still changed after ROLLBACK
};

TEST_F(ChangeExecutionTest, CommitIntervalInsideStartTransaction) {
  const TIntervalCase cases[] = {
      {" COMMIT INTERVAL 100", "500", "1000"},
      // 0 means no intermediate commits: the outer transaction decides.
      {" COMMIT INTERVAL 0", "0", "0"},
      {"", "0", "0"},
  };
  MakeBigTable(1050);
  for (const TIntervalCase& c : cases) {
    ASSERT_EQ(RunChange("UPDATE Big SET V = 0"), 1050);
    std::vector<std::string> seen;
    ASSERT_EQ(ErrorOf("START TRANSACTION"), "") << c.option;
    Prepare(std::string("UPDATE Big SET V = 1") + c.option);
    statement_->SetProgressCallback([&](TQueryStatement&, int percent, bool&) {
      if (percent == 50) seen.push_back(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"));
    });
    Execute();
    // Inside a transaction the count follows every row.
    EXPECT_EQ(statement_->RowsAffected, 1050) << c.option;
    EXPECT_EQ(seen, std::vector<std::string>{c.seenHalfway}) << c.option;
    EXPECT_EQ(ErrorOf("ROLLBACK"), "") << c.option;
    EXPECT_FALSE(directory_->InTransaction()) << c.option;
    EXPECT_EQ(Run("SELECT COUNT(*) FROM Big WHERE V = 1"), (TRows{{c.keptByRollback}})) << c.option;
    EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big WHERE V = 1"), c.keptByRollback) << c.option;
  }
}

TEST_F(ChangeExecutionTest, ScriptReportsTheRowsOfTheStatementsThatStayed) {
  MakeBigTable(100);
  Prepare("START TRANSACTION; UPDATE Big SET V = 1; ROLLBACK; DELETE FROM Big WHERE ID <= 30");
  Execute();
  EXPECT_EQ(statement_->RowsAffected, 30);
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(V) FROM Big"), (TRows{{"70", "0"}}));
  EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big"), "70");
}

struct TDeleteCase {
  const char* statement;
  int32_t deleted;
  const char* left;  // COUNT(*) afterwards
};

TEST_F(ChangeExecutionTest, DeleteReachesEveryQualifyingRow) {
  // Rows side by side that all qualify: each delete must leave the walk
  // on the row after the deleted one, not one further. In physical order,
  // through an index filter, and as the target of a join.
  MakeBigTable(100);
  AddUniqueIndex();
  MakeTable("Pick", {Field("ID", kFieldTypeInteger)}, {{"51"}, {"52"}, {"53"}, {"60"}, {"61"}});
  const TDeleteCase cases[] = {
      {"DELETE FROM Big WHERE ID <= 30", 30, "70"},
      {"DELETE FROM Big WHERE U <= 100", 20, "50"},
      {"DELETE FROM Big WHERE U >= 180", 11, "39"},
      {"DELETE FROM Big, Pick WHERE Big.ID = Pick.ID", 5, "34"},
      {"DELETE FROM Big", 34, "0"},
  };
  for (const TDeleteCase& c : cases) {
    EXPECT_EQ(RunChange(c.statement), c.deleted) << c.statement;
    EXPECT_EQ(SeenByOther("SELECT COUNT(*) FROM Big"), c.left) << c.statement;
  }
}

}  // namespace
}  // namespace vt::sql
