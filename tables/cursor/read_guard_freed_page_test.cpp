// A reader beside a writer in another process that deletes and appends
// without pause: leaves empty out, merge into their neighbours, go to the
// free chain and come back as other leaves, also the very leaf the reader
// stands on. Every step still lands on a live record in index order or ends
// at the beginning or the end, never on 8965, and no record that existed
// throughout is passed over. A free leaf in a table nobody changed is
// still damage.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tests/support/child_process.h"

namespace vt::tables::testing {
namespace {

// N integer, KEY string 120 (primary key): wide keys put some thirty to a
// leaf, so a run of deletes empties whole leaves.
enum : uint16_t { kFreedN = 1, kFreedKey };

constexpr int32_t kValues = 3000;
// Every eighth value stays throughout; the writer deletes and appends the
// others.
constexpr int32_t kStableEvery = 8;
// Values the writer deletes in one run before it appends them again.
constexpr int32_t kChunk = 480;

bool Stable(int32_t n) {
  return n % kStableEvery == 0;
}

TTableDefinition FreedDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("N", kFieldTypeInteger), Field("KEY", kFieldTypeString, 120)});
  definition.indexes.primary.KeyFields[0] = kFreedKey;
  return definition;
}

std::string KeyOf(int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "k%06d", n);
  return text + std::string(100, 'p');
}

std::vector<uint8_t> RowOf(TDataCursor& cursor, int32_t n) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
  cursor.InitRecordBuffer(buffer.data());
  cursor.SetTableFieldValue(kFreedN, buffer.data(), false, &n);
  cursor.SetTableFieldValue(kFreedKey, buffer.data(), false, KeyOf(n).c_str());
  return buffer;
}

// N of a record read; -1 when its key does not belong to its N (a slot
// read after it was given to another record).
int32_t NOf(TDataCursor& cursor, const uint8_t* record) {
  int32_t n = -1;
  bool isNull = false;
  cursor.GetTableFieldValue(kFreedN, record, isNull, &n);
  std::string key(121, '\0');
  cursor.GetTableFieldValue(kFreedKey, record, isNull, key.data());
  return key.c_str() == KeyOf(n) ? n : -1;
}

// The writer: deletes the unstable values of a random run, then appends
// them again, until the parent says stop. 0, or the step that failed.
int DeletingWriter(vt::testing::TChildProcess& self, const std::string& home) {
  // A parent that dies without saying stop takes the writer with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  TFileList list;
  TDataSession session;
  TDataDirectory& directory = session.OpenDataDirectory("db", home);
  directory.SetFileList(&list);
  TDataCursor cursor(directory);
  cursor.SetTableName("F");
  cursor.Open();
  std::minstd_rand random(11);
  bool announced = false;
  while (self.Receive(0) == 0) {
    const int32_t start = static_cast<int32_t>(random() % (kValues - kChunk));
    for (int32_t n = start; n < start + kChunk; ++n) {
      if (Stable(n)) continue;
      std::vector<uint8_t> row = RowOf(cursor, n);
      if (!cursor.FindKey(false, row.data(), row.data(), 0, false, 0)) return 2;
      cursor.DeleteRecord(row.data(), false);
      if (!announced) self.Send('w'), announced = true;
    }
    for (int32_t n = start; n < start + kChunk; ++n) {
      if (Stable(n)) continue;
      std::vector<uint8_t> row = RowOf(cursor, n);
      cursor.AppendRecord(row.data(), false);
    }
  }
  return 0;
}

class ReadGuardFreedPageTest : public CursorTest {
 protected:
  // Checks one step from the record `from` (-1: from the beginning or the
  // end) that gave `code` and the record `n`: a live record past `from` in
  // the walk's direction with no stable value between, or the end with no
  // stable value left before the bound (`low`..`high` inclusive).
  void ExpectStep(int32_t from, TErrorCode code, int32_t n, bool forward, int32_t low, int32_t high,
                  const std::string& where) {
    ++steps_;
    const int32_t outer = forward ? high + 1 : low - 1;
    const int32_t to = code == VTDB_NONE ? n : outer;
    if (code != VTDB_NONE) {
      ASSERT_EQ(code, forward ? VTDB_EOF : VTDB_BOF) << where;
    } else {
      ASSERT_GE(n, low) << where;
      ASSERT_LE(n, high) << where;
    }
    int32_t begin = from < 0 ? (forward ? low - 1 : high + 1) : from;
    ASSERT_TRUE(forward ? to > begin : to < begin) << where << " from " << begin << " to " << to;
    for (int32_t s = std::min(begin, to) + 1; s < std::max(begin, to); ++s) {
      ASSERT_FALSE(Stable(s)) << where << " passed over " << s << " from " << begin << " to " << to;
    }
  }

  // A walk in one direction to the end, from the beginning (or the end).
  void Walk(TDataCursor& reader, bool forward, int32_t low, int32_t high, const std::string& where) {
    std::vector<uint8_t> buffer(reader.RecordBufferSize(), 0);
    if (forward)
      reader.SetToBegin();
    else
      reader.SetToEnd();
    int32_t from = -1;
    for (;;) {
      const TErrorCode code = forward ? reader.GetNextRecord(buffer.data()) : reader.GetPriorRecord(buffer.data());
      const int32_t n = code == VTDB_NONE ? NOf(reader, buffer.data()) : 0;
      ExpectStep(from, code, n, forward, low, high, where);
      if (::testing::Test::HasFatalFailure() || code != VTDB_NONE) return;
      restarts_ += reader.LastRestarts();
      from = n;
    }
  }

  // FindKey on a stable value, then steps both ways from it.
  void FindAndStep(TDataCursor& reader, int32_t stable, std::minstd_rand& random) {
    std::vector<uint8_t> row = RowOf(reader, stable);
    std::vector<uint8_t> buffer(reader.RecordBufferSize(), 0);
    ASSERT_TRUE(reader.FindKey(false, row.data(), buffer.data(), 0, false, 0)) << stable;
    ASSERT_EQ(NOf(reader, buffer.data()), stable);
    int32_t from = stable;
    for (int i = 0; i < 40; ++i) {
      const bool forward = random() % 2 == 0;
      const TErrorCode code = forward ? reader.GetNextRecord(buffer.data()) : reader.GetPriorRecord(buffer.data());
      const int32_t n = code == VTDB_NONE ? NOf(reader, buffer.data()) : 0;
      ExpectStep(from, code, n, forward, 0, kValues - 1, "find " + std::to_string(stable));
      if (::testing::Test::HasFatalFailure()) return;
      // From the beginning or the end the next step starts afresh.
      from = code == VTDB_NONE ? n : -1;
      if (code != VTDB_NONE) {
        ASSERT_TRUE(reader.FindKey(false, row.data(), buffer.data(), 0, false, 0)) << stable;
        from = stable;
      }
    }
    // The nearest key at or after an unstable value is no further than the
    // next stable one.
    const int32_t probe = stable + 1 + static_cast<int32_t>(random() % (kStableEvery - 1));
    row = RowOf(reader, probe);
    reader.FindKey(false, row.data(), buffer.data(), 0, true, 0);
    if ((probe / kStableEvery + 1) * kStableEvery < kValues) {
      const int32_t n = NOf(reader, buffer.data());
      ASSERT_GE(n, probe);
      ASSERT_LE(n, (probe / kStableEvery + 1) * kStableEvery);
    }
  }

  int64_t steps_ = 0;
  int64_t restarts_ = 0;
};

TEST_F(ReadGuardFreedPageTest, WalksFindsAndRangesSurviveFreedAndReusedLeaves) {
  constexpr int kRounds = 12;
  Cursor("F")->CreateTable(FreedDefinition(), nullptr, {}, {}, false);
  {
    auto loader = Open("F");
    for (int32_t n = 0; n < kValues; ++n) {
      std::vector<uint8_t> row = RowOf(*loader, n);
      loader->AppendRecord(row.data(), false);
    }
  }
  const std::string home = Home();
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) { return DeletingWriter(self, home); }));
  ASSERT_EQ(child.Receive(), 'w');
  std::minstd_rand random(5);
  const TErrorCode code = CodeOf([&] {
    auto reader = OpenCursor("F");
    for (int round = 0; round < kRounds && !::testing::Test::HasFatalFailure(); ++round) {
      // The last rounds take the change lock at every step.
      const bool strict = round >= kRounds * 3 / 4;
      session_.SetStrictChangeDetection(strict);
      const std::string where = "round " + std::to_string(round) + (strict ? " strict" : "");
      Walk(*reader, round % 2 == 0, 0, kValues - 1, where);
      for (int i = 0; i < 20 && !::testing::Test::HasFatalFailure(); ++i) {
        FindAndStep(*reader, kStableEvery * static_cast<int32_t>(random() % (kValues / kStableEvery)), random);
      }
      // A range between two stable values, walked both ways.
      const int32_t low = kStableEvery * static_cast<int32_t>(random() % (kValues / kStableEvery / 2));
      const int32_t high = low + kStableEvery * (10 + static_cast<int32_t>(random() % 100));
      std::vector<uint8_t> start = RowOf(*reader, low);
      std::vector<uint8_t> end = RowOf(*reader, high);
      reader->SetRange(false, start.data(), 0, end.data(), 0);
      Walk(*reader, true, low, high, where + " range");
      Walk(*reader, false, low, high, where + " range");
      reader->ResetRange();
    }
  });
  ASSERT_TRUE(child.Send('x'));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(code, VTDB_NONE) << "after " << steps_ << " steps";
  // The writer's changes were met while reading.
  EXPECT_GT(restarts_, 0);
  EXPECT_GT(steps_, kRounds * kValues / kStableEvery);
}

// One process, no waiting: the leaf the reader stands on is emptied (by
// another cursor, or by the reader itself without repositioning) and its
// page reused by appends. The step from the vanished key reaches its
// neighbour on that side.
TEST_F(ReadGuardFreedPageTest, AStepFromAVanishedKeyReachesItsNeighbour) {
  struct TCase {
    const char* name;
    int32_t standOn;
    int32_t deleteFrom, deleteTo;  // inclusive, deleted in rising order
    bool byReader;
    bool forward;
    int32_t expected;  // -1: the beginning (8705)
  };
  const std::vector<TCase> cases = {
      {"middle, forward", 150, 100, 199, false, true, 200},
      {"middle, backward", 150, 100, 199, false, false, 99},
      {"own deletes, forward", 199, 100, 199, true, true, 200},
      {"own deletes, backward", 199, 100, 199, true, false, 99},
      {"last key, forward", 299, 250, 299, false, true, 1000},
      {"last key, backward", 299, 250, 299, false, false, 249},
      {"first key, forward", 0, 0, 49, false, true, 50},
      {"first key, backward", 0, 0, 49, false, false, -1},
  };
  int table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "V" + std::to_string(++table);
    Cursor(name)->CreateTable(FreedDefinition(), nullptr, {}, {}, false);
    auto reader = OpenCursor(name);
    for (int32_t n = 0; n < 300; ++n) {
      std::vector<uint8_t> row = RowOf(*reader, n);
      reader->AppendRecord(row.data(), false);
    }
    std::vector<uint8_t> buffer = RowOf(*reader, c.standOn);
    ASSERT_TRUE(reader->FindKey(false, buffer.data(), buffer.data(), 0, false, 0));
    auto other = OpenCursor(name);
    TDataCursor& writer = c.byReader ? *reader : *other;
    for (int32_t n = c.deleteFrom; n <= c.deleteTo; ++n) {
      std::vector<uint8_t> row = RowOf(writer, n);
      ASSERT_TRUE(writer.FindKey(false, row.data(), row.data(), 0, false, 0));
      writer.DeleteRecord(row.data(), false);
    }
    // New keys above every other take the freed pages.
    for (int32_t n = 1000; n < 1100; ++n) {
      std::vector<uint8_t> row = RowOf(*other, n);
      other->AppendRecord(row.data(), false);
    }
    const TErrorCode code = c.forward ? reader->GetNextRecord(buffer.data()) : reader->GetPriorRecord(buffer.data());
    if (c.expected < 0) {
      EXPECT_EQ(code, VTDB_BOF);
    } else {
      ASSERT_EQ(code, VTDB_NONE);
      EXPECT_EQ(NOf(*reader, buffer.data()), c.expected);
    }
  }
}

// Nobody changed the table: a free page in the middle of the leaf chain is
// damage, also for a cursor that watches for other writers.
TEST_F(ReadGuardFreedPageTest, AFreeLeafInTheChainOfAnUnchangedTableGives8965) {
  Cursor("D")->CreateTable(FreedDefinition(), nullptr, {}, {}, false);
  std::vector<int32_t> leaves;
  {
    auto loader = Open("D");
    for (int32_t n = 0; n < 300; ++n) {
      std::vector<uint8_t> row = RowOf(*loader, n);
      loader->AppendRecord(row.data(), false);
    }
    TIndexFile& index = loader->Table()->IndexFile();
    const auto link = [&](int32_t number, bool child) {
      TPage* page = nullptr;
      EXPECT_TRUE(index.GetPage(nullptr, 0, number, false, page));
      const int32_t next = child ? (page->IsLeaf() ? 0 : page->GetValue(1)) : page->NextPage;
      index.ReleasePage(page);
      return next;
    };
    int32_t number = index.GetRootPageNumber(0);
    for (int32_t child = link(number, true); child != 0; child = link(number, true)) number = child;
    for (; number != 0; number = link(number, false)) leaves.push_back(number);
  }
  ASSERT_GE(leaves.size(), 5u);
  {
    // The key count of the middle leaf becomes 0, as on a free page.
    std::fstream file(PathOf("D.IDX"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(leaves[leaves.size() / 2]) * 4096 + 1);
    file.write("\0\0", 2);
  }
  auto reader = OpenCursor("D");
  std::vector<uint8_t> buffer(reader->RecordBufferSize(), 0);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    EXPECT_EQ(CodeOf([&] {
                if (forward)
                  reader->SetToBegin();
                else
                  reader->SetToEnd();
                for (int step = 0; step < 1000; ++step) {
                  const TErrorCode code =
                      forward ? reader->GetNextRecord(buffer.data()) : reader->GetPriorRecord(buffer.data());
                  if (code != VTDB_NONE) return;
                }
              }),
              VTDB_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace vt::tables::testing
