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

namespace vt::tables {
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
std::vector<TOp> PlanRound(TModel model, uint32_t seed) {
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
  while (ops.size() < kOpsPerRound) {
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

}  // namespace
}  // namespace vt::tables
