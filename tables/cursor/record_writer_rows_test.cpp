// The record writer over a table with every kind of index: where the cursor
// stands after each write, and memos and their words kept in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tables/cursor/record_writer_test_support.h"
#include "tables/cursor/text_index.h"
#include "tables/errors/engine_error_test_support.h"
#include "tests/support/faulty_system_calls.h"

namespace vt::tables {
namespace {

using namespace testing;

class RecordWriterRowsTest : public RowsTest {};

// A row of the model: its values and its record slot.
struct TModelRow {
  std::string code;
  std::string name;
  int32_t slot = 0;
};

TEST_F(RecordWriterRowsTest, TheCursorFollowsEachWriteInItsOrder) {
  struct TOrder {
    const char* name;
    uint8_t index;  // 0 primary, 1 ByName, 255 physical order
  };
  for (const TOrder& order : std::vector<TOrder>{{"primary", 0}, {"ByName", 1}, {"physical", kPhysicalOrderIndex}}) {
    SCOPED_TRACE(order.name);
    const std::string table = "P" + std::to_string(order.index);
    Cursor(table)->CreateTable(RowsDefinition(), nullptr, {}, {}, false);
    auto cursor = Open(table, false);
    std::vector<TModelRow> model;
    // Codes and names sort in opposite directions.
    for (int i = 1; i <= 5; ++i) {
      const TModelRow row{"c" + std::to_string(i), std::string("n") + static_cast<char>('f' - i), i};
      AppendRow(*cursor, {row.code, row.name, i, ""});
      model.push_back(row);
    }
    cursor->SetIndexNumber(order.index);
    // The codes in the cursor's order.
    auto expected = [&] {
      std::vector<TModelRow> sorted = model;
      std::sort(sorted.begin(), sorted.end(), [&](const TModelRow& a, const TModelRow& b) {
        if (order.index == 0) return a.code < b.code;
        if (order.index == 1) return a.name < b.name;
        return a.slot < b.slot;
      });
      std::vector<std::string> codes;
      for (const TModelRow& row : sorted) codes.push_back(row.code);
      return codes;
    };
    // The cursor stands on `code`, at its place in the order, and the
    // visible set holds the model's rows.
    auto expectOn = [&](const std::string& code) {
      const std::vector<std::string> codes = expected();
      const auto at = std::find(codes.begin(), codes.end(), code);
      ASSERT_NE(at, codes.end());
      std::vector<uint8_t> record = cursor->CurrentRecord();
      EXPECT_EQ(RowOf(*cursor, record).code, code);
      EXPECT_FALSE(cursor->AtBeginning() || cursor->AtEnd());
      EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(codes.size()));
      EXPECT_EQ(cursor->GetSequenceNumber(), at - codes.begin() + 1);
      if (order.index != kPhysicalOrderIndex) {
        std::string key(cursor->ActiveKeys()->KeySize(), '\0');
        cursor->ActiveKeys()->BuildKey(record.data(), reinterpret_cast<uint8_t*>(key.data()));
        EXPECT_EQ(cursor->GetBookmark(), key) << "the current key is the record's";
      }
      // The next record in the order follows.
      std::vector<uint8_t> next(cursor->RecordBufferSize(), 0);
      if (at + 1 != codes.end()) {
        ASSERT_EQ(cursor->GetNextRecord(next.data()), VTDB_NONE);
        EXPECT_EQ(RowOf(*cursor, next).code, *(at + 1));
        ASSERT_EQ(cursor->GetPriorRecord(next.data()), VTDB_NONE);
      } else {
        EXPECT_EQ(cursor->GetNextRecord(next.data()), VTDB_EOF);
        ASSERT_EQ(cursor->GetPriorRecord(next.data()), VTDB_NONE);
      }
    };

    cursor->SetToBegin();
    AppendRow(*cursor, {"c3x", "nbx", 0, ""});
    model.push_back({"c3x", "nbx", 6});
    expectOn("c3x");

    std::vector<uint8_t> record = cursor->CurrentRecord();
    FillRecord(*cursor, record, {"c0", "nz", 0, ""}, false);
    cursor->ModifyRecord(record.data(), true, true);
    model.back() = {"c0", "nz", 6};
    expectOn("c0");

    // A record in the middle: its successor takes its place.
    ASSERT_TRUE(cursor->SetToSequenceNumber(3));
    std::vector<std::string> codes = expected();
    cursor->DeleteRecord(cursor->CurrentRecord().data(), true);
    std::erase_if(model, [&](const TModelRow& row) { return row.code == codes[2]; });
    expectOn(codes[3]);

    // The last record: the one before it.
    ASSERT_TRUE(cursor->SetToSequenceNumber(static_cast<int32_t>(model.size())));
    codes = expected();
    cursor->DeleteRecord(cursor->CurrentRecord().data(), true);
    std::erase_if(model, [&](const TModelRow& row) { return row.code == codes.back(); });
    expectOn(codes[codes.size() - 2]);

    // Without reposition the count still follows.
    std::vector<uint8_t> extra = NewRecord(*cursor, {"c9", "n9", 9, ""});
    cursor->AppendRecord(extra.data(), false);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(model.size()) + 1);
  }
}

TEST_F(RecordWriterRowsTest, MemosGrowAndShrinkWithTheirWordsAndBlocks) {
  auto cursor = Open("R", false);
  TRows rows;
  for (int i = 1; i <= 4; ++i) {
    const TRow row{"c" + std::to_string(i), "name" + std::to_string(i), i, BodyText("a" + std::to_string(i), 10 * i)};
    AppendRow(*cursor, row);
    rows[row.code] = row;
  }
  ExpectIndexesMatch(*cursor, rows);
  // Sizes across block boundaries, up and down, to empty and back.
  const std::vector<std::pair<std::string, int>> steps = {{"c2", 200}, {"c2", 3}, {"c1", 0}, {"c3", 90},
                                                          {"c1", 60},  {"c4", 1}, {"c2", 0}};
  int round = 0;
  for (const auto& [code, words] : steps) {
    SCOPED_TRACE(code + " to " + std::to_string(words) + " words");
    const std::string tag = "r" + std::to_string(++round);
    const std::string before = rows[code].body;
    GoTo(*cursor, code);
    std::vector<uint8_t> record = cursor->CurrentRecord();
    PutBody(*cursor, record, BodyText(tag, words));
    cursor->ModifyRecord(record.data(), true, true);
    rows[code].body = BodyText(tag, words);
    ExpectIndexesMatch(*cursor, rows);

    // The text index finds the new words and no longer the old ones.
    const int32_t autoInc = LoadStoredValue<int32_t>(&cursor->CurrentRecord()[kRecordAutoIncOffset]);
    auto indexed = [&](const std::string& word) {
      TIndexTreeCursor tree(cursor->Table()->IndexFile(), kTextIndex);
      TTreeChecker checker(tree);
      checker.checkAllPages = false;
      std::vector<uint8_t> key(kMaxKeyBytes, 0);
      BuildTextIndexKey(kRowBody, TextIndexKeyWord(word, 0, 0), autoInc, key.data());
      key.resize(kTextIndexKeySize);
      for (const TKey& stored : checker.Check())
        if (stored == key) return true;
      return false;
    };
    if (words > 0) {
      EXPECT_TRUE(indexed(tag + "w0"));
      EXPECT_TRUE(cursor->TextSearchMatch(kRowBody, tag + "w0", rows[code].body));
    }
    if (!before.empty()) {
      const std::string old = before.substr(0, before.find(' '));
      EXPECT_FALSE(indexed(old)) << old;
      EXPECT_FALSE(cursor->TextSearchMatch(kRowBody, old, rows[code].body));
    }
  }
  GoTo(*cursor, "c3");
  cursor->DeleteRecord(cursor->CurrentRecord().data(), true);
  rows.erase("c3");
  ExpectIndexesMatch(*cursor, rows);
  EXPECT_EQ(ReadRows(*cursor), rows);
  cursor.reset();
  EXPECT_TRUE(VerifyTable());
  cursor = Open("R", false);
  EXPECT_EQ(ReadRows(*cursor), rows);
}

// Records stored in the order of an index, with every third one deleted:
// a scan in that order reads the slots its keys fall in as a few long runs,
// gaps included, not as runs that end at each gap.
TEST_F(RecordWriterRowsTest, AScanInStoredOrderReadsAcrossDeletedSlots) {
  constexpr int32_t kCount = 3000;
  auto cursor = Open("R");
  char code[16];
  for (int32_t i = 0; i < kCount; ++i) {
    std::snprintf(code, sizeof code, "C%05d", i);
    AppendRow(*cursor, {code, "n", i, ""});
  }
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < kCount; ++i) {
    std::snprintf(code, sizeof code, "C%05d", i);
    if (i % 3 != 1) {
      kept.push_back(i);
      continue;
    }
    GoTo(*cursor, code);
    cursor->DeleteRecord(cursor->CurrentRecord().data(), true);
  }
  cursor->SetIndexName("ByKind");
  TDataFile& data = cursor->Table()->DataFile();
  ASSERT_LT(data.GetRecordsPerBuffer(), 200);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    cursor->DiscardBuffers();
    const int64_t before = data.RecordReads();
    std::vector<int32_t> seen;
    std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
    if (forward) {
      cursor->SetToBegin();
    } else {
      cursor->SetToEnd();
    }
    while ((forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data())) == VTDB_NONE) {
      int32_t kind = 0;
      bool isNull = false;
      cursor->GetTableFieldValue(kRowKind, record.data(), isNull, &kind);
      seen.push_back(kind);
    }
    if (!forward) std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, kept);
    // A few runs per leaf of keys at most; a run ending at each gap would
    // read about a thousand times.
    EXPECT_LE(data.RecordReads() - before, kCount / 100);
  }
}

// A memo written after a delete takes the deleted memo's blocks off the
// free chain, which holds them in the reverse order of their release: they
// come from the file in one read, not in a read each.
TEST_F(RecordWriterRowsTest, AMemoTakesTheBlocksOfADeletedOneInOneRead) {
  auto cursor = Open("R", false);
  const TRow gone{"c1", "n1", 1, BodyText("a", 800)};
  AppendRow(*cursor, gone);
  const TRow kept{"c2", "n2", 2, "b"};
  AppendRow(*cursor, kept);
  GoTo(*cursor, "c1");
  cursor->DeleteRecord(cursor->CurrentRecord().data(), true);
  const int32_t freed = FreeBlocks(*cursor);
  ASSERT_GT(freed, 40);
  cursor->DiscardBuffers();
  // As long as the deleted memo: it takes every freed block.
  const TRow taker{"c3", "n3", 3, BodyText("c", 800)};
  std::vector<uint8_t> record = NewRecord(*cursor, taker);
  int reads = 0;
  {
    vt::testing::TFaultySystemCalls calls;
    cursor->AppendRecord(record.data(), true);
    reads = calls.Calls(vt::testing::TFaultySystemCalls::TCall::kRead);
  }
  EXPECT_EQ(FreeBlocks(*cursor), 0);
  // The index pages and the record's slot take a few reads of their own.
  EXPECT_LT(reads, freed / 2);
  const TRows rows = {{kept.code, kept}, {taker.code, taker}};
  ExpectIndexesMatch(*cursor, rows);
  EXPECT_EQ(ReadRows(*cursor), rows);
}

// A memo opened to be written anew is not read: over a record image whose
// memo another writer has replaced since, the post is refused (8708) and
// the other writer's memo stays.
TEST_F(RecordWriterRowsTest, AMemoWrittenAnewOverAStaleImageIsRefusedAtThePost) {
  TTableDefinition definition = RowsDefinition();
  definition.indexes.text.KeyFields[1] = 0;
  Cursor("S")->CreateTable(definition, nullptr, {}, {}, false);
  const TRow replaced{"c1", "n1", 1, BodyText("new", 20)};
  auto stale = Open("S", false);
  AppendRow(*stale, {"c1", "n1", 1, BodyText("old", 20)});
  GoTo(*stale, "c1");
  std::vector<uint8_t> record = stale->CurrentRecord();
  {
    auto other = Open("S", false);
    GoTo(*other, "c1");
    std::vector<uint8_t> current = other->CurrentRecord();
    PutBody(*other, current, replaced.body);
    other->ModifyRecord(current.data(), true, true);
  }
  int32_t size = -1;
  ASSERT_EQ(stale->OpenBlobToReplace(kRowBody, record.data(), true, size, true), VTDB_NONE);
  EXPECT_EQ(size, 0);
  const std::string text = "mine";
  ASSERT_EQ(stale->PutBlob(kRowBody, record.data(), true, 0, static_cast<int32_t>(text.size()),
                           reinterpret_cast<const uint8_t*>(text.data())),
            VTDB_NONE);
  EXPECT_EQ(CodeOf([&] { stale->ModifyRecord(record.data(), true, true); }), VTDB_KEYORRECDELETED);
  stale.reset();
  auto check = Open("S", false);
  EXPECT_EQ(ReadRows(*check), (TRows{{replaced.code, replaced}}));
}

}  // namespace
}  // namespace vt::tables
