/*
 * Checks that records written to a swap file come back whole, in order and attached to their
 * projects. The tests call WriteSwapRecords and ReadSwapRecords directly, without a queue or
 * manager, and compare the list before and after. They cover appended chunks, reads in parts,
 * records without a project, and files that are missing or cannot be written.
 */
#include "engine/scheduler/swap_files.h"

#include <gtest/gtest.h>

#include "engine/scheduler/scheduler_test_support.h"
#include "platform/file_system.h"
#include "tests/support/test_paths.h"

namespace vt::engine::testing {
namespace {

using SwapFilesTest = SchedulerTest;

TEST_F(SwapFilesTest, WritesTheFrontOfTheListAndReadsItBackInOrder) {
  TRecordList list;
  for (int i = 0; i < 5; ++i) list.push_back(Rec(Project(0), "http://h/" + std::to_string(i)));
  list[1]->InProgress = true;
  const std::string file = Path("swap.tmp");
  // Takes the first three and leaves /3 and /4. The second call also allows three but finds only
  // two, and its return value says so.
  EXPECT_EQ(WriteSwapRecords(file, list, 3, false), 3);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front()->URL, "http://h/3");
  EXPECT_EQ(WriteSwapRecords(file, list, 3, true), 2);  // appended
  EXPECT_TRUE(list.empty());

  TRecordList back;
  EXPECT_EQ(ReadSwapRecords(file, back, 0), 5);
  ASSERT_EQ(back.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back[static_cast<size_t>(i)]->URL, "http://h/" + std::to_string(i));
  // InProgress was set before writing, but a record just read back is not being worked on, so the
  // reader clears it.
  EXPECT_FALSE(back[1]->InProgress);
  EXPECT_EQ(back[4]->Project, &Project(0));
}

// Every field of a record survives the swap file, in the order written, across
// an appended chunk and a read in parts.
TEST_F(SwapFilesTest, EveryFieldComesBackInOrder) {
  // The record with every key set, attached to the second project.
  std::vector<std::string> golden;
  for (std::string& line : SplitLines(ReadFile(vt::testing::SourcePath("testdata/engine/record_all_keys.stream")))) {
    // Records find their project by IID. The number in the test data is replaced by that of the
    // second project, or the record would not attach to it.
    if (line == "IID=5") line = "IID=" + std::to_string(Project(1).IID);
    golden.push_back(std::move(line));
  }
  golden.erase(golden.begin(), golden.begin() + 2);  // the header
  TRecordList list;
  std::vector<std::vector<std::string>> expected;
  for (int i = 0; i < 7; ++i) {
    auto record = ReadAs<TGetRec>(golden);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->Project, &Project(1));
    record->URL += std::to_string(i);
    record->InProgress = true;
    // Seven records take the three forms in turn: 0, 3 and 6 keep all keys, 1 and 4 are not
    // restored, 2 and 5 hold the awkward values. Each chunk and each partial read thus meets a
    // mixture.
    switch (i % 3) {
      case 1:  // not restored: the keys after Restored are neither written nor read
        record->Restored = false;
        break;
      case 2:  // values that begin or end with blanks, hold "=" or are empty
        record->FName = "  x = y  ";
        record->LName.clear();
        record->Referer.clear();
        record->Header = "\r\nA: b\r\n\r\n";
        record->Lev = -3;
        record->PFT = &Project(1).Group(kAudio);
        break;
    }
    expected.push_back(WrittenLines(*record));
    list.push_back(std::move(record));
  }
  const std::string file = Path("swap.tmp");
  ASSERT_EQ(WriteSwapRecords(file, list, 3, false), 3);
  ASSERT_EQ(WriteSwapRecords(file, list, 10, true), 4);

  TRecordList back;
  // The first read takes records 0 and 1, the second the other five, though the file was written
  // as 3 + 4. Reading need not follow the chunks, and the second call appends to `back`.
  ASSERT_EQ(ReadSwapRecords(file, back, 2), 2);
  ASSERT_EQ(ReadSwapRecords(file, back, 0), 5);
  ASSERT_EQ(back.size(), expected.size());
  for (size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i]->Project, &Project(1));
    EXPECT_FALSE(back[i]->InProgress);
    EXPECT_EQ(WrittenLines(*back[i]), expected[i]);
  }
  EXPECT_EQ(back[2]->FName, "  x = y  ");
  EXPECT_EQ(back[2]->Header, "\r\nA: b\r\n\r\n");
  // OLen was set in memory but comes after Restored, so it returns as 0 here and as 12345 in
  // record 0.
  EXPECT_EQ(back[1]->OLen, 0);
  EXPECT_EQ(back[0]->OLen, 12345);
}

TEST_F(SwapFilesTest, PartialReadLeavesTheRestReadable) {
  TRecordList list;
  for (int i = 0; i < 250; ++i) list.push_back(Rec(Project(1), "http://h/" + std::to_string(i)));
  const std::string file = Path("swap.tmp");
  ASSERT_EQ(WriteSwapRecords(file, list, 1000, false), 250);
  TRecordList back;
  EXPECT_EQ(ReadSwapRecords(file, back, 100), 100);
  EXPECT_EQ(back.back()->URL, "http://h/99");
  back.clear();
  EXPECT_EQ(ReadSwapRecords(file, back, 0), 150);
  EXPECT_EQ(back.front()->URL, "http://h/100");
}

TEST_F(SwapFilesTest, RecordsWithoutProjectAreDroppedAndAMissingFileGivesNothing) {
  TRecordList list;
  list.push_back(Rec(Project(0), "http://h/kept"));
  list.push_back(std::make_unique<TGetRec>());
  list.back()->URL = "http://h/orphan";
  const std::string file = Path("swap.tmp");
  // The orphan is written and counted. It is dropped only on reading, where no project can be
  // attached.
  ASSERT_EQ(WriteSwapRecords(file, list, 10, false), 2);
  TRecordList back;
  EXPECT_EQ(ReadSwapRecords(file, back, 0), 1);
  EXPECT_EQ(ReadSwapRecords(Path("missing.tmp"), back, 0), 0);
  // Opening the stream would create the file, so reading a missing one must leave it missing.
  EXPECT_EQ(platform::GetFileAttributes(Path("missing.tmp")), platform::kInvalidFileAttributes);
}

TEST_F(SwapFilesTest, AnUnwritableFileKeepsTheRecords) {
  TRecordList list;
  list.push_back(Rec(Project(0), "http://h/1"));
  // The folder does not exist, so the file cannot be opened and the list keeps its record.
  EXPECT_EQ(WriteSwapRecords(Path("missing/swap.tmp"), list, 10, false), -1);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace vt::engine::testing
