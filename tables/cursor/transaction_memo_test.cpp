// Memos committed before a transaction that is rolled back, or whose writer
// is killed before Commit: every committed row and memo reads back as it
// was, and verification finds nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/writer_workload_test_support.h"
#include "tables/storage/table_journal.h"
#include "tests/support/child_process.h"

namespace vt::tables {
namespace {

using namespace testing;

constexpr int kRows = 200;

// The first size goes into blobBlockSize of the table definition, and the flag decides how the
// parent and, in the kill test, the child open the table.
struct TCase {
  const char* name;
  uint16_t blockSize;
  bool exclusive;
};

const TCase kCases[] = {
    {"Small blocks, shared", 64, false},
    {"Small blocks, exclusive", 64, true},
    {"Default blocks, shared", 512, false},
};

class TransactionMemoTest : public CursorTest {
 protected:
  // Uses the table name_ holds at that moment, so each test must set name_ first. Only the BLOB
  // block size departs from the shared workload definition.
  void CreateTable(uint16_t blockSize) {
    TTableDefinition definition = WorkloadDefinition();
    definition.blobBlockSize = blockSize;
    TLanguageStringList stopWords;
    TCharSet space;
    TCharSet include;
    GetDefaultTextIndexParams(stopWords, space, include);
    Cursor(name_)->CreateTable(definition, &stopWords, space, include, false);
  }

  // Draws from random once per row, so a seed and the order of calls fix every memo length. A memo
  // is a short header plus 0 to 299 repeats of one letter, 'a' for generation 0 and 'b' for
  // generation 1.
  static TWorkRow Row(int32_t k, std::mt19937& random, int generation) {
    TWorkRow row;
    row.code = WorkCode(k);
    row.name = "name" + std::to_string(k % 7);
    // The ByNum index is unique, so rows of different generations must not collide while a table
    // is half modified. With generations below 10 they can't: row 3 goes from 30 to 31, and row 4
    // still holds 40.
    row.num = k * 10 + generation;
    // Memos of one to several blocks, so that chains are freed and re-used.
    row.body = "memo " + std::to_string(k) + " gen " + std::to_string(generation) + " " +
               std::string(random() % 300, static_cast<char>('a' + generation));
    return row;
  }

  // The committed rows.
  std::vector<TWorkRow> AppendRows(bool exclusive) {
    // Seed 5 here and seed 7 in the transactions give the same row different memo lengths, so a
    // modification can lengthen or shorten a memo.
    std::mt19937 random(5);
    std::vector<TWorkRow> rows;
    auto cursor = Open(name_, exclusive);
    TWorkWriter writer(*cursor);
    for (int32_t k = 1; k <= kRows; ++k) {
      rows.push_back(Row(k, random, 0));
      writer.Append(rows.back());
    }
    cursor->Close();
    return rows;
  }

  std::string name_;

  // Verification without repair reports nothing, and every row reads back
  // as committed.
  void ExpectCommitted(const std::vector<TWorkRow>& rows) {
    // Declared outside the block because the callback holds a reference to it, and it must outlive
    // the verifying cursor, which is gone before the table is opened again.
    std::vector<std::string> log;
    {
      auto cursor = Cursor(name_);
      cursor->SetRepairLogCallback([&log](std::string_view line) { log.emplace_back(line); });
      EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false));
    }
    for (const std::string& line : log) {
      // The heading is the one line a clean run may log; any other line becomes a failure that
      // shows its own text.
      if (line.rfind("Verification of table", 0) != 0) ADD_FAILURE() << line;
    }
    auto cursor = Open(name_, false);
    TWorkWriter writer(*cursor);
    // The loop below looks up only the expected codes, so a surviving row 201 would show up in
    // this count alone.
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(rows.size()));
    int changed = 0;
    for (const TWorkRow& row : rows) {
      ASSERT_TRUE(writer.Find(row.code)) << row.code;
      // Compares all four values, the whole memo included. Differences are summed so that a broken
      // table gives one failure with a number, not up to 200.
      changed += writer.Read(cursor->CurrentRecord()) == row ? 0 : 1;
    }
    EXPECT_EQ(changed, 0) << "committed rows read back changed";
    cursor->Close();
  }
};

TEST_F(TransactionMemoTest, RollbackLeavesCommittedMemosAsTheyWere) {
  for (const TCase& test : kCases) {
    SCOPED_TRACE(test.name);
    // Gives each case its own table within the fixture: M64s, M64x and M512s.
    name_ = std::string("M") + std::to_string(test.blockSize) + (test.exclusive ? "x" : "s");
    CreateTable(test.blockSize);
    const std::vector<TWorkRow> rows = AppendRows(test.exclusive);
    {
      auto cursor = Open(name_, test.exclusive);
      TWorkWriter writer(*cursor);
      std::mt19937 random(7);
      directory_->StartTransaction();
      // Every committed memo is replaced before the rollback, so no row can pass just because it
      // was never touched.
      for (int32_t k = 1; k <= kRows; ++k) ASSERT_TRUE(writer.Modify(Row(k, random, 1)));
      // A delete and an append in the same transaction go too.
      ASSERT_TRUE(writer.Delete(WorkCode(3)));
      // Code 201 is one past the committed rows, so it clashes with none of them, and its number
      // 2011 is new to ByNum as well.
      writer.Append(Row(kRows + 1, random, 1));
      directory_->Rollback();
      cursor->Close();
    }
    ExpectCommitted(rows);
  }
}

TEST_F(TransactionMemoTest, AWriterKilledBeforeCommitLeavesCommittedMemosAsTheyWere) {
  for (const TCase& test : kCases) {
    SCOPED_TRACE(test.name);
    name_ = std::string("M") + std::to_string(test.blockSize) + (test.exclusive ? "x" : "s");
    CreateTable(test.blockSize);
    const std::vector<TWorkRow> rows = AppendRows(test.exclusive);
    const std::string home = Home();
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
      try {
        // The child builds its own file list, session and cursor and shares none of the parent's.
        // The list comes before the session so that it is destroyed after it.
        TFileList list;
        TDataSession session;
        TDataDirectory& directory = session.OpenDataDirectory("db", home);
        directory.SetFileList(&list);
        TDataCursor cursor(directory);
        cursor.SetTableName(name_);
        cursor.SetExclusive(test.exclusive);
        cursor.Open();
        TWorkWriter writer(cursor);
        std::mt19937 random(7);
        directory.StartTransaction();
        for (int32_t k = 1; k <= kRows; ++k) {
          if (!writer.Modify(Row(k, random, 1))) return 1;
        }
        writer.Delete(WorkCode(3));
        writer.Append(Row(kRows + 1, random, 1));
      } catch (const EVTDBEngineError& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        return 1;
      }
      // Reached only when no Modify returned false and no engine error was caught; both of those
      // end the child with 1 and send nothing.
      self.Send('e');
      self.Receive(600 * 1000);  // until the kill
      return 0;
    }));
    ASSERT_EQ(child.Receive(600 * 1000), 'e');
    child.Kill(SIGKILL);
    // Death by signal is reported as 128 plus its number, 137 for SIGKILL, so a child that ended
    // by itself with 0 or 1 fails here.
    ASSERT_EQ(child.Wait(), 128 + SIGKILL);
    ExpectCommitted(rows);
  }
}

// Writes left until the child kills itself. The child sets it just before its commit, and
// CountDownWrites lowers it on each observed write.
int writesBeforeKill = 0;
void CountDownWrites() {
  if (--writesBeforeKill == 0) raise(SIGKILL);
}

// A commit larger than a journal piece goes to its journal in pieces; a
// writer killed while the commit reaches the files leaves a complete
// journal, which the next open replays: every row reads back as committed.
TEST_F(TransactionMemoTest, ACommitJournalledInPiecesIsWholeAfterAKillInsideIt) {
  const TCase test = kCases[0];
  name_ = "P";
  CreateTable(test.blockSize);
  AppendRows(test.exclusive);
  const std::string home = Home();
  int generation = 0;
  // The rounds share one table, so each starts from the rows the round before left. Counts 1, 7
  // and 40 aim at different depths of the commit, while 100000 is meant to outlast it, leaving the
  // kill to the parent. The new rows are expected even for 1, which holds only if the journal is
  // complete before the first observed write.
  for (const int killAt : {1, 7, 40, 100000}) {
    SCOPED_TRACE("kill at write " + std::to_string(killAt));
    std::vector<TWorkRow> changed;
    std::mt19937 plan(static_cast<uint32_t>(killAt));
    ++generation;
    // Built before the child starts, so the rows it writes and the rows checked afterwards are the
    // same values.
    for (int32_t k = 1; k <= kRows; ++k) changed.push_back(Row(k, plan, generation));
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
      try {
        // Memos average about 160 bytes, so 200 of them come to some 32000 bytes, many times this
        // piece size.
        TTableJournal::SetPieceBytes(2048);
        TFileList list;
        TDataSession session;
        TDataDirectory& directory = session.OpenDataDirectory("db", home);
        directory.SetFileList(&list);
        TDataCursor cursor(directory);
        cursor.SetTableName(name_);
        cursor.Open();
        TWorkWriter writer(cursor);
        directory.StartTransaction();
        for (const TWorkRow& row : changed) {
          if (!writer.Modify(row)) return 1;
        }
        // Armed after the modifications, so only writes made inside Commit are counted. The
        // observer is removed right after it, so later writes can't trigger the kill.
        writesBeforeKill = killAt;
        TFileHandler::SetWriteObserver(&CountDownWrites);
        directory.Commit(true, false);
        TFileHandler::SetWriteObserver(nullptr);
      } catch (const EVTDBEngineError& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        return 1;
      }
      self.Send('c');
      self.Receive(600 * 1000);  // until the kill
      return 0;
    }));
    // The answer is left unchecked because both endings are valid: 'c' after a finished commit, or
    // nothing from a child that died inside it. Either way the status below must be 137.
    child.Receive(600 * 1000);
    child.Kill(SIGKILL);
    ASSERT_EQ(child.Wait(), 128 + SIGKILL) << "the child failed before the kill";
    ExpectCommitted(changed);
  }
}

}  // namespace
}  // namespace vt::tables
