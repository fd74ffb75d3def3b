#include "engine/scheduler/swap_files.h"

#include <gtest/gtest.h>

#include "engine/scheduler/scheduler_test_support.h"
#include "platform/file_system.h"

namespace vt::engine::testing {
namespace {

using SwapFilesTest = SchedulerTest;

TEST_F(SwapFilesTest, WritesTheFrontOfTheListAndReadsItBackInOrder) {
  TRecordList list;
  for (int i = 0; i < 5; ++i) list.push_back(Rec(Project(0), "http://h/" + std::to_string(i)));
  list[1]->InProgress = true;
  const std::string file = Path("swap.tmp");
  EXPECT_EQ(WriteSwapRecords(file, list, 3, false), 3);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front()->URL, "http://h/3");
  EXPECT_EQ(WriteSwapRecords(file, list, 3, true), 2);  // appended
  EXPECT_TRUE(list.empty());

  TRecordList back;
  EXPECT_EQ(ReadSwapRecords(file, back, 0), 5);
  ASSERT_EQ(back.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back[static_cast<size_t>(i)]->URL, "http://h/" + std::to_string(i));
  EXPECT_FALSE(back[1]->InProgress);
  EXPECT_EQ(back[4]->Project, &Project(0));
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
  ASSERT_EQ(WriteSwapRecords(file, list, 10, false), 2);
  TRecordList back;
  EXPECT_EQ(ReadSwapRecords(file, back, 0), 1);
  EXPECT_EQ(ReadSwapRecords(Path("missing.tmp"), back, 0), 0);
  EXPECT_EQ(platform::GetFileAttributes(Path("missing.tmp")), platform::kInvalidFileAttributes);
}

TEST_F(SwapFilesTest, AnUnwritableFileKeepsTheRecords) {
  TRecordList list;
  list.push_back(Rec(Project(0), "http://h/1"));
  EXPECT_EQ(WriteSwapRecords(Path("missing/swap.tmp"), list, 10, false), -1);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace vt::engine::testing
