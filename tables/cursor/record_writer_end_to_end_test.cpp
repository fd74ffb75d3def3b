// A table on real files takes a hundred thousand appends with deletes and
// modifies among the last of them; a second process then opens it and finds
// every row through every index, every memo, and text searches that agree
// with counts made without the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/writer_workload_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using namespace testing;

constexpr int32_t kAppends = 100000;
constexpr int32_t kDeletes = 10000;
constexpr int32_t kModifies = 10000;
// Appends that run mixed with the deletes and modifies, so that deleted
// slots are taken again.
constexpr int32_t kMixedAppends = 10000;

const std::vector<std::string>& Searches() {
  static const std::vector<std::string> searches = {"cat*", "the fish", "w1* dog*"};
  return searches;
}

struct TOp {
  enum TKind : uint8_t { kAppend, kModify, kDelete } kind;
  TWorkRow row;
};

// The operations and the rows they leave, worked out without the engine.
struct TPlan {
  std::vector<TOp> ops;
  std::map<std::string, TWorkRow> live;
  std::set<int32_t> goneNums;  // NUM values no live row holds any more
};

TWorkRow NewRow(int32_t k, int generation, std::mt19937& random) {
  TWorkRow row;
  row.code = WorkCode(k);
  row.name = "name" + std::to_string(random() % 5000);
  row.num = k * 16 + generation;
  row.body = WorkMemo(random);
  return row;
}

TPlan MakePlan() {
  TPlan plan;
  std::mt19937 random(2025);
  std::vector<int32_t> liveKeys;
  std::map<int32_t, int> generation;
  auto append = [&](int32_t k) {
    TWorkRow row = NewRow(k, 0, random);
    plan.ops.push_back({TOp::kAppend, row});
    plan.live[row.code] = row;
    liveKeys.push_back(k);
  };
  for (int32_t k = 1; k <= kAppends - kMixedAppends; ++k) append(k);
  std::vector<TOp::TKind> mixed;
  mixed.insert(mixed.end(), kMixedAppends, TOp::kAppend);
  mixed.insert(mixed.end(), kDeletes, TOp::kDelete);
  mixed.insert(mixed.end(), kModifies, TOp::kModify);
  std::shuffle(mixed.begin(), mixed.end(), random);
  int32_t next = kAppends - kMixedAppends + 1;
  for (TOp::TKind kind : mixed) {
    if (kind == TOp::kAppend) {
      append(next++);
      continue;
    }
    const size_t at = random() % liveKeys.size();
    const int32_t k = liveKeys[at];
    TWorkRow& row = plan.live[WorkCode(k)];
    plan.goneNums.insert(row.num);
    if (kind == TOp::kDelete) {
      plan.ops.push_back({TOp::kDelete, row});
      plan.live.erase(row.code);
      liveKeys[at] = liveKeys.back();
      liveKeys.pop_back();
    } else {
      row = NewRow(k, ++generation[k], random);
      plan.ops.push_back({TOp::kModify, row});
    }
  }
  for (const auto& [code, row] : plan.live) plan.goneNums.erase(row.num);
  return plan;
}

// The second process's checks; "" when everything holds, else the first
// finding.
std::string CheckInSecondProcess(const std::string& home, const TPlan& plan) {
  TFileList list;
  TDataSession session;
  TDataDirectory& directory = session.OpenDataDirectory("db", home);
  directory.SetFileList(&list);
  auto mismatch = [](const std::string& what, const auto& got, const auto& expected) {
    std::ostringstream text;
    text << what << ": got " << got << ", expected " << expected;
    return text.str();
  };
  {
    TDataCursor cursor(directory);
    cursor.SetTableName("E");
    cursor.Open();
    TWorkWriter rows(cursor);
    if (cursor.GetRecordCount() != static_cast<int32_t>(plan.live.size()))
      return mismatch("record count", cursor.GetRecordCount(), plan.live.size());

    // The primary index finds every row, with its values and its memo.
    std::map<std::pair<uint16_t, std::string>, int> expectedKeys;
    std::map<std::string, std::pair<int, int>> searchTotals;
    for (const auto& [code, row] : plan.live) {
      if (!rows.Find(code)) return "primary key missing: " + code;
      const TWorkRow stored = rows.Read(cursor.CurrentRecord());
      if (!(stored == row)) return mismatch("row " + code, stored, row);
      for (const auto& [word, count] : WorkWords(row.body))
        if (!WorkStopWords().count(word)) ++expectedKeys[{kWorkBody, word}];
      for (const std::string& search : Searches()) {
        const auto [match, occurs] = WorkSearch(search, row.body);
        if (cursor.TextSearchMatch(kWorkBody, search, stored.body) != match)
          return mismatch("TEXTSEARCH '" + search + "' of " + code, !match, match);
        if (cursor.TextOccurrenceCount(kWorkBody, search, stored.body) != occurs)
          return mismatch("TEXTOCCURS '" + search + "' of " + code,
                          cursor.TextOccurrenceCount(kWorkBody, search, stored.body), occurs);
        searchTotals[search].first += match ? 1 : 0;
        searchTotals[search].second += occurs;
      }
    }
    for (const auto& [search, totals] : searchTotals)
      std::fprintf(stderr, "'%s': %d records match, %d occurrences\n", search.c_str(), totals.first, totals.second);
    // One text-index key per distinct word and live record, nothing more.
    if (CountTextIndexKeys(cursor) != expectedKeys) return "the text index's keys differ from the live memos' words";

    // The unique secondary index finds every live NUM and none that went.
    std::vector<uint8_t> search(cursor.RecordBufferSize(), 0);
    std::vector<uint8_t> found(cursor.RecordBufferSize(), 0);
    cursor.SetIndexName("ByNum");
    for (const auto& [code, row] : plan.live) {
      cursor.SetTableFieldValue(kWorkNum, search.data(), false, &row.num);
      if (!cursor.FindKey(false, search.data(), found.data(), 0, false, 0))
        return "NUM missing: " + std::to_string(row.num);
      if (rows.Read(found).code != code) return mismatch("NUM " + std::to_string(row.num), rows.Read(found).code, code);
    }
    for (int32_t num : plan.goneNums) {
      cursor.SetTableFieldValue(kWorkNum, search.data(), false, &num);
      if (cursor.FindKey(false, search.data(), nullptr, 0, false, 0)) return "NUM left behind: " + std::to_string(num);
    }

    // The other secondary index: every name found, and a walk in its order
    // meets every live row once.
    cursor.SetIndexName("ByName");
    std::multiset<std::string> names;
    for (const auto& [code, row] : plan.live) names.insert(row.name);
    for (auto it = names.begin(); it != names.end(); it = names.upper_bound(*it)) {
      cursor.SetTableFieldValue(kWorkName, search.data(), false, it->c_str());
      if (!cursor.FindKey(false, search.data(), found.data(), 0, false, 0) || rows.Read(found).name != *it)
        return "NAME missing: " + *it;
    }
    std::set<std::string> walked;
    std::string lastName;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(found.data()) == VTDB_NONE) {
      char code[16] = {};
      char name[32] = {};
      bool isNull = false;
      cursor.GetTableFieldValue(kWorkCode, found.data(), isNull, code);
      cursor.GetTableFieldValue(kWorkName, found.data(), isNull, name);
      if (!walked.insert(code).second) return std::string("walked twice: ") + code;
      if (name < lastName) return mismatch("ByName order", name, "not below " + lastName);
      lastName = name;
    }
    if (walked.size() != plan.live.size()) return mismatch("rows walked in ByName", walked.size(), plan.live.size());
    cursor.Close();
  }

  // The verification finds nothing to report.
  TDataCursor verify(directory);
  verify.SetTableName("E");
  verify.SetExclusive(true);
  std::string log;
  verify.SetRepairLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
  if (!verify.RepairTable(true, false, false, false, false)) return "verification reported:\n" + log;
  return "";
}

class RecordWriterEndToEndTest : public vt::testing::TempFolderTest {};

TEST_F(RecordWriterEndToEndTest, ASecondProcessFindsEveryRowIndexMemoAndWord) {
  const TPlan plan = MakePlan();
  ASSERT_EQ(plan.ops.size(), static_cast<size_t>(kAppends + kDeletes + kModifies));
  ASSERT_EQ(plan.live.size(), static_cast<size_t>(kAppends - kDeletes));
  const std::string home = Home();
  {
    // The writer's session ends before the second process starts, so that
    // the child inherits no open table, lock or buffer of it.
    TFileList list;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("db", home);
    directory.SetFileList(&list);
    TDataCursor creator(directory);
    creator.SetTableName("E");
    creator.SetExclusive(true);
    CreateWorkloadTable(creator);
    TDataCursor cursor(directory);
    cursor.SetTableName("E");
    cursor.SetExclusive(true);
    cursor.Open();
    TWorkWriter rows(cursor);
    for (const TOp& op : plan.ops) {
      switch (op.kind) {
        case TOp::kAppend:
          rows.Append(op.row);
          break;
        case TOp::kModify:
          ASSERT_TRUE(rows.Modify(op.row)) << op.row.code;
          break;
        case TOp::kDelete:
          ASSERT_TRUE(rows.Delete(op.row.code)) << op.row.code;
          break;
      }
    }
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(plan.live.size()));
    EXPECT_LT(cursor.GetPhysicalRecordCount(), kAppends) << "deleted slots are taken again";
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
    cursor.Close();
  }

  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
    try {
      const std::string finding = CheckInSecondProcess(home, plan);
      if (finding.empty()) return 0;
      std::fprintf(stderr, "second process: %s\n", finding.c_str());
    } catch (const EVTDBEngineError& error) {
      std::fprintf(stderr, "second process: %s\n", error.what());
    }
    return 1;
  }));
  EXPECT_EQ(child.Wait(), 0) << "see the second process's finding above";
}

}  // namespace
}  // namespace vt::tables
