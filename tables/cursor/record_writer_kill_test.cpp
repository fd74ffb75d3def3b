// A writer killed at random moments: a child process appends, modifies and
// deletes rows through a shared cursor and reports each finished operation;
// the parent kills it after a random number of reports, then verifies the
// table (repairing it when needed) and finds every reported operation, and
// the one cut short either whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/writer_workload_test_support.h"
#include "tests/support/child_process.h"

namespace vt::tables::record_writer_kill {
namespace {

using namespace testing;

constexpr int kRounds = 16;
constexpr int kMostOpsBeforeKill = 150;
constexpr int kOpsPerRound = kMostOpsBeforeKill + 50;

struct TOp {
  enum TKind : uint8_t { kAppend, kModify, kDelete } kind;
  TWorkRow row;
};

struct TModel {
  std::map<std::string, TWorkRow> live;
  int32_t nextKey = 1;
  std::map<std::string, int> generation;

  void Apply(const TOp& op) {
    if (op.kind == TOp::kDelete) {
      live.erase(op.row.code);
    } else {
      live[op.row.code] = op.row;
    }
    if (op.kind == TOp::kAppend) ++nextKey;
    if (op.kind == TOp::kModify) ++generation[op.row.code];
  }
};

// The round's operations, worked out from the rows the table holds.
std::vector<TOp> PlanRound(TModel model, uint32_t seed, size_t count = kOpsPerRound) {
  std::mt19937 random(seed);
  std::vector<TOp> ops;
  auto values = [&](int32_t k, const std::string& code) {
    TWorkRow row;
    row.code = code;
    row.name = "name" + std::to_string(random() % 50);
    row.num = k * 1000 + model.generation[code] + 1;
    row.body = WorkMemo(random);
    return row;
  };
  while (ops.size() < count) {
    const unsigned choice = random() % 4;
    TOp op{TOp::kAppend, {}};
    if (model.live.size() < 20 || choice < 2) {
      op.row = values(model.nextKey, WorkCode(model.nextKey));
    } else {
      auto it = model.live.begin();
      std::advance(it, random() % model.live.size());
      op.kind = choice == 2 ? TOp::kModify : TOp::kDelete;
      op.row = op.kind == TOp::kDelete ? it->second : values(std::stoi(it->first.substr(1)), it->first);
    }
    model.Apply(op);
    ops.push_back(op);
  }
  return ops;
}

class RecordWriterKillTest : public CursorTest {
 protected:
  // Verification, then repair when it reports anything; the verification
  // after a repair must find the table sound. True when a repair ran.
  bool VerifyOrRepair() {
    std::vector<std::string> log;
    auto run = [&](bool verifyOnly) {
      auto cursor = Cursor("K");
      cursor->SetRepairLogCallback([&log](std::string_view line) { log.emplace_back(line); });
      return cursor->RepairTable(verifyOnly, false, false, false, false);
    };
    if (run(true)) return false;
    run(false);
    log.clear();
    EXPECT_TRUE(run(true)) << [&] {
      std::string text;
      for (const std::string& line : log) text += line + "\n";
      return text;
    }();
    return true;
  }

  // Rounds of a writer killed without repair afterwards (see below); with
  // rollbacks, about half its transactions end in Rollback.
  void KillRoundsWithoutRepair(bool withRollbacks);
};

TEST_F(RecordWriterKillTest, EveryReportedOperationSurvivesAKill) {
  CreateWorkloadTable(*Cursor("K"));
  TModel model;
  std::mt19937 random(9);
  const std::string home = Home();
  int repairs = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<TOp> ops = PlanRound(model, static_cast<uint32_t>(round));
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
      try {
        TFileList list;
        TDataSession session;
        TDataDirectory& directory = session.OpenDataDirectory("db", home);
        directory.SetFileList(&list);
        TDataCursor cursor(directory);
        cursor.SetTableName("K");
        cursor.Open();
        TWorkWriter rows(cursor);
        for (const TOp& op : ops) {
          const bool done = op.kind == TOp::kAppend   ? (rows.Append(op.row), true)
                            : op.kind == TOp::kModify ? rows.Modify(op.row)
                                                      : rows.Delete(op.row.code);
          if (!done) {
            std::fprintf(stderr, "child: %s is missing\n", op.row.code.c_str());
            return 1;
          }
          if (!self.Send('r')) return 1;
        }
      } catch (const EVTDBEngineError& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        return 1;
      }
      self.Send('d');
      self.Receive(600 * 1000);  // until the kill
      return 0;
    }));
    // The kill comes after a random number of finished operations, while
    // the next one is under way.
    const int killAfter = 1 + static_cast<int>(random() % kMostOpsBeforeKill);
    int reported = 0;
    while (reported < killAfter && child.Receive() == 'r') ++reported;
    child.Kill(SIGKILL);
    ASSERT_EQ(child.Wait(), 128 + SIGKILL) << "the child failed before the kill";
    while (child.Receive(100) == 'r') ++reported;  // reports already on the pipe
    ASSERT_GE(reported, killAfter);
    for (int i = 0; i < reported; ++i) model.Apply(ops[static_cast<size_t>(i)]);

    repairs += VerifyOrRepair() ? 1 : 0;

    auto cursor = Open("K", false);
    TWorkWriter rows(*cursor);
    // The operation the kill cut short is there whole or not at all.
    if (reported < static_cast<int>(ops.size())) {
      const TOp& cut = ops[static_cast<size_t>(reported)];
      const bool present = rows.Find(cut.row.code);
      const TWorkRow stored = present ? rows.Read(cursor->CurrentRecord()) : TWorkRow{};
      const auto before = model.live.find(cut.row.code);
      const bool asBefore = before == model.live.end() ? !present : present && stored == before->second;
      const bool asAfter = cut.kind == TOp::kDelete ? !present : present && stored == cut.row;
      EXPECT_TRUE(asBefore || asAfter) << "operation " << int{cut.kind} << " on " << cut.row.code
                                       << " half done: " << stored;
      if (asAfter && !asBefore) model.Apply(cut);
    }
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(model.live.size()));
    std::vector<uint8_t> search(cursor->RecordBufferSize(), 0);
    for (const auto& [code, row] : model.live) {
      ASSERT_TRUE(rows.Find(code)) << code;
      EXPECT_EQ(rows.Read(cursor->CurrentRecord()), row);
      cursor->SetIndexName("ByNum");
      cursor->SetTableFieldValue(kWorkNum, search.data(), false, &row.num);
      EXPECT_TRUE(cursor->FindKey(false, search.data(), nullptr, 0, false, 0)) << row.num;
    }
    cursor->Close();
  }
  std::fprintf(stderr, "%d of %d kills left the table needing repair; %zu rows at the end\n", repairs, kRounds,
               model.live.size());
}

// Transactions among the operations, and no repair: after every kill the
// table opens as it is, holds exactly what was reported (plus, at most, the
// one operation or the one transaction the kill cut short, whole), its
// indexes agree with its records, and verification finds nothing.
constexpr int kTransactionRounds = 50;
constexpr int kMostReportsBeforeKill = 60;

// The child of a round that kills itself at its n-th file write.
int writesBeforeKill = 0;
void CountDownWrites() {
  if (--writesBeforeKill == 0) raise(SIGKILL);
}

struct TGroupedOp {
  TOp op;
  int group = 0;            // ops of one transaction share a group above 0
  bool rolledBack = false;  // the transaction ends in Rollback
};

std::vector<TGroupedOp> PlanGroupedRound(const TModel& model, uint32_t seed) {
  const std::vector<TOp> ops = PlanRound(model, seed);
  std::mt19937 random(seed * 7919u);
  std::vector<TGroupedOp> grouped;
  int group = 0;
  for (size_t i = 0; i < ops.size() && grouped.size() < kMostReportsBeforeKill + 20;) {
    // About half the operations run in transactions of 1 to 12 operations.
    const bool inTransaction = random() % 2 == 0;
    const size_t count = inTransaction ? 1 + random() % 12 : 1 + random() % 6;
    if (inTransaction) ++group;
    for (size_t k = 0; k < count && i < ops.size(); ++k, ++i) grouped.push_back({ops[i], inTransaction ? group : 0});
  }
  return grouped;
}

// As above, but about half the transactions end in Rollback: each unit is
// planned from the rows the table holds once the units before it are done,
// so nothing later touches a row that only a rolled-back transaction made.
std::vector<TGroupedOp> PlanRoundWithRollbacks(TModel model, uint32_t seed) {
  std::mt19937 random(seed * 7919u);
  std::vector<TGroupedOp> grouped;
  int group = 0;
  uint32_t unitSeed = seed * 104729u;
  while (grouped.size() < kMostReportsBeforeKill + 20) {
    const bool inTransaction = random() % 2 == 0;
    const size_t count = inTransaction ? 1 + random() % 12 : 1 + random() % 6;
    const bool rolledBack = inTransaction && random() % 2 == 0;
    if (inTransaction) ++group;
    for (const TOp& op : PlanRound(model, ++unitSeed, count)) {
      grouped.push_back({op, inTransaction ? group : 0, rolledBack});
      if (!rolledBack) model.Apply(op);
    }
  }
  return grouped;
}

// The rows of the table as one scan sees them: the primary index, an index
// on another field, or (no index name) the order the cursor was opened in.
std::map<std::string, TWorkRow> ScanRows(TDataCursor& cursor, const char* indexName) {
  TWorkWriter rows(cursor);
  std::map<std::string, TWorkRow> found;
  if (indexName != nullptr) cursor.SetIndexName(indexName);
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
  while (cursor.GetNextRecord(record.data()) == 0) {
    TWorkRow row = rows.Read(record);
    EXPECT_TRUE(found.emplace(row.code, row).second) << "met twice: " << row.code;
  }
  return found;
}

void RecordWriterKillTest::KillRoundsWithoutRepair(bool withRollbacks) {
  CreateWorkloadTable(*Cursor("K"));
  TModel model;
  std::mt19937 random(withRollbacks ? 13 : 11);
  const std::string home = Home();
  int cutInTransaction = 0;
  int cutInRollback = 0;
  for (int round = 1; round <= kTransactionRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<TGroupedOp> ops = withRollbacks
                                            ? PlanRoundWithRollbacks(model, static_cast<uint32_t>(300 + round))
                                            : PlanGroupedRound(model, static_cast<uint32_t>(100 + round));
    // Every other round the child kills itself just before one of its file
    // writes, so that kills fall inside the writes of a Post or a Commit too.
    const bool killAtWrite = round % 2 == 0;
    const int killWrite = 1 + static_cast<int>(random() % 400);
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
      try {
        TFileList list;
        TDataSession session;
        TDataDirectory& directory = session.OpenDataDirectory("db", home);
        directory.SetFileList(&list);
        TDataCursor cursor(directory);
        cursor.SetTableName("K");
        cursor.Open();
        TWorkWriter rows(cursor);
        if (killAtWrite) {
          writesBeforeKill = killWrite;
          TFileHandler::SetWriteObserver(&CountDownWrites);
        }
        for (size_t i = 0; i < ops.size(); ++i) {
          const TGroupedOp& step = ops[i];
          if (step.group != 0 && !directory.InTransaction()) directory.StartTransaction();
          const TOp& op = step.op;
          const bool done = op.kind == TOp::kAppend   ? (rows.Append(op.row), true)
                            : op.kind == TOp::kModify ? rows.Modify(op.row)
                                                      : rows.Delete(op.row.code);
          if (!done) {
            std::fprintf(stderr, "child: %s is missing\n", op.row.code.c_str());
            return 1;
          }
          const bool groupEnds = step.group != 0 && (i + 1 == ops.size() || ops[i + 1].group != step.group);
          if (groupEnds && step.rolledBack) {
            directory.Rollback();
          } else if (groupEnds) {
            directory.Commit(true, false);
          }
          if (!self.Send(step.group == 0 ? 'r' : groupEnds ? 'c' : 'o')) return 1;
        }
      } catch (const EVTDBEngineError& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        return 1;
      }
      self.Send('d');
      self.Receive(600 * 1000);  // until the kill
      return 0;
    }));
    const int killAfter = 1 + static_cast<int>(random() % kMostReportsBeforeKill);
    int reported = 0;
    if (killAtWrite) {
      for (char message = child.Receive(); message != 0; message = child.Receive()) {
        ++reported;
        if (message == 'd') break;  // the writes ran out before the kill
      }
    } else {
      while (reported < killAfter && child.Receive() != 0) ++reported;
    }
    child.Kill(SIGKILL);
    ASSERT_EQ(child.Wait(), 128 + SIGKILL) << "the child failed before the kill";
    while (child.Receive(100) != 0) ++reported;
    if (!killAtWrite) {
      ASSERT_GE(reported, killAfter);
    }
    ASSERT_LE(reported, static_cast<int>(ops.size()) + 1);
    // What returned: every operation outside a transaction, every committed
    // transaction; a rolled-back transaction leaves nothing.
    const int finished = std::min(reported, static_cast<int>(ops.size()));
    int durable = 0;
    for (int i = 0; i < finished; ++i) {
      if (ops[static_cast<size_t>(i)].group == 0 || i + 1 == static_cast<int>(ops.size()) ||
          ops[static_cast<size_t>(i) + 1].group != ops[static_cast<size_t>(i)].group) {
        durable = i + 1;
      }
    }
    for (int i = 0; i < durable; ++i) {
      if (!ops[static_cast<size_t>(i)].rolledBack) model.Apply(ops[static_cast<size_t>(i)].op);
    }
    // The unit the kill cut short: the next operation, or its whole
    // transaction (none of it when the transaction was to roll back).
    TModel after = model;
    size_t end = static_cast<size_t>(durable);
    if (end < ops.size()) {
      const int group = ops[end].group;
      const bool rolledBack = ops[end].rolledBack;
      do {
        if (!rolledBack) after.Apply(ops[end].op);
        ++end;
      } while (group != 0 && end < ops.size() && ops[end].group == group);
      if (group != 0) ++(rolledBack ? cutInRollback : cutInTransaction);
    }

    auto cursor = Open("K", false);
    const std::map<std::string, TWorkRow> byCode = ScanRows(*cursor, "");
    const bool asBefore = byCode == model.live;
    const bool asAfter = byCode == after.live;
    EXPECT_TRUE(asBefore || asAfter) << byCode.size() << " rows; " << model.live.size() << " reported, "
                                     << after.live.size() << " with the cut operation";
    if (asAfter && !asBefore) model = after;
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(byCode.size()));
    EXPECT_EQ(ScanRows(*cursor, "ByNum"), byCode);
    cursor->Close();
    auto physical = OpenCursor("K", false, true);
    EXPECT_EQ(ScanRows(*physical, nullptr), byCode);
    physical->Close();
    {
      std::vector<std::string> log;
      auto cursor = Cursor("K");
      cursor->SetRepairLogCallback([&log](std::string_view line) { log.emplace_back(line); });
      EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false));
      for (const std::string& line : log) {
        if (line.rfind("Verification of table", 0) != 0) ADD_FAILURE() << line;
      }
    }
    if (HasFailure()) break;
  }
  std::fprintf(stderr,
               "%d of %d kills fell inside a committed transaction, %d inside a rolled-back one; %zu rows at the end\n",
               cutInTransaction, kTransactionRounds, cutInRollback, model.live.size());
}

// Index pages are written by the bytes that changed in them (a subtree
// count, a leaf's tail): a delete killed at any one of its writes leaves
// the row there or gone, every index agreeing, and a table that verifies
// without repair. The trees are deep enough that a delete changes the
// subtree counts of a node in each.
TEST_F(RecordWriterKillTest, ADeleteKilledAtAnyOfItsWritesLeavesEveryIndexWhole) {
  CreateWorkloadTable(*Cursor("K"));
  TModel model;
  {
    auto cursor = Open("K", false);
    TWorkWriter rows(*cursor);
    for (const TOp& op : PlanRound(model, 5, 1800)) {
      if (op.kind != TOp::kAppend) continue;
      rows.Append(op.row);
      model.Apply(op);
    }
    cursor->Close();
  }
  ASSERT_GT(model.live.size(), 600u);
  const std::string home = Home();
  int killAt = 1;
  for (bool finished = false; !finished; ++killAt) {
    SCOPED_TRACE("kill at write " + std::to_string(killAt));
    auto victim = model.live.begin();
    std::advance(victim, (killAt * 131) % static_cast<int>(model.live.size()));
    const std::string code = victim->first;
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
      try {
        TFileList list;
        TDataSession session;
        TDataDirectory& directory = session.OpenDataDirectory("db", home);
        directory.SetFileList(&list);
        TDataCursor cursor(directory);
        cursor.SetTableName("K");
        cursor.Open();
        TWorkWriter rows(cursor);
        writesBeforeKill = killAt;
        TFileHandler::SetWriteObserver(&CountDownWrites);
        if (!rows.Delete(code)) return 1;
        TFileHandler::SetWriteObserver(nullptr);
      } catch (const EVTDBEngineError& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        return 1;
      }
      self.Send('d');
      self.Receive(600 * 1000);  // until the kill
      return 0;
    }));
    finished = child.Receive(600 * 1000) == 'd';
    child.Kill(SIGKILL);
    ASSERT_EQ(child.Wait(), 128 + SIGKILL) << "the child failed before the kill";

    auto cursor = Open("K", false);
    TWorkWriter rows(*cursor);
    const bool present = rows.Find(code);
    EXPECT_FALSE(finished && present) << code << " is back after its delete returned";
    if (!present) model.live.erase(code);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(model.live.size()));
    EXPECT_EQ(ScanRows(*cursor, ""), model.live);
    EXPECT_EQ(ScanRows(*cursor, "ByNum"), model.live);
    EXPECT_EQ(ScanRows(*cursor, "ByName"), model.live);
    cursor->Close();
    {
      std::vector<std::string> log;
      auto verify = Cursor("K");
      verify->SetRepairLogCallback([&log](std::string_view line) { log.emplace_back(line); });
      EXPECT_TRUE(verify->RepairTable(true, false, false, false, false));
      for (const std::string& line : log) {
        if (line.rfind("Verification of table", 0) != 0) ADD_FAILURE() << line;
      }
    }
    if (HasFailure()) break;
  }
  // The delete took several writes, each one a kill point.
  EXPECT_GT(killAt, 4);
}

TEST_F(RecordWriterKillTest, TablesOpenWithoutRepairAfterKillsInAndOutsideTransactions) {
  KillRoundsWithoutRepair(false);
}

// Transactions that edit rows and memos and roll back, with kills before,
// inside and after the Rollback: committed rows and memos stay as they were.
TEST_F(RecordWriterKillTest, TablesOpenWithoutRepairAfterKillsAroundRollbacks) {
  KillRoundsWithoutRepair(true);
}

}  // namespace
}  // namespace vt::tables::record_writer_kill
