/*
 * Exercises a record image and its spare stack against a data file held in memory. The fixture
 * creates a file of two fields before each test, so that records take their size and
 * auto-increment values from a real layout. The cases read the raw header bytes beside the
 * accessors, since GetNextFree answers 0 for a live slot and hides the number stored there.
 */
#include "tables/storage/record.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/byte_order.h"
#include "tables/files/file_list.h"
#include "tables/storage/data_file.h"
#include "tables/storage/storage_test_support.h"

namespace vt::tables {
namespace {

using testing::Field;
using testing::LayOut;

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.inMemory = true;
    file.fileName = "MEM\\R.DAT";
    TDataFileLayout layout;
    layout.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("N", kFieldTypeString, 20)});
    file.CreateFile(layout);
  }

  // Declared before the file, which is given its address: the list is then built first and
  // destroyed last.
  TFileList list;
  TDataFile file{nullptr, &list};
};

int32_t Bytes1To4(const TRecord& record) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(&record.Image[1]));
}

TEST_F(RecordTest, NextFreeFollowsTheSlotStateAndNumber) {
  TRecord record(&file);
  // The header takes 9 bytes and N takes 22; ID lies inside the header at offset 5 and adds
  // nothing.
  ASSERT_EQ(record.ImageSize, 9 + 22);
  EXPECT_EQ(record.Image.size() % 64, 0u);
  record.SetRecordNumber(7);
  EXPECT_EQ(Bytes1To4(record), 7);  // a live slot holds its own number
  EXPECT_EQ(record.GetNextFree(), 0);
  EXPECT_FALSE(record.IsChanged());

  record.SetDeleted(1);
  record.SetNextFree(3);
  record.SetRecordNumber(8);  // a free slot keeps its chain link
  EXPECT_EQ(record.GetNextFree(), 3);

  // Loading a live slot rewrites bytes 1-4 with the record's number.
  std::vector<uint8_t> slot(record.ImageSize, 0);
  // A stale link in a slot whose deleted byte is 0: Load must replace the 99 with 8.
  platform::WriteLittleEndian32(&slot[1], 99);
  record.MarkClean();
  record.Load(slot.data());
  EXPECT_EQ(Bytes1To4(record), 8);
  EXPECT_FALSE(record.IsChanged());

  record.Clear(true);
  EXPECT_EQ(record.GetAutoIncValue(), 1);
  EXPECT_EQ(Bytes1To4(record), 8);
  EXPECT_EQ(file.GetLastAutoInc(), 1);
}

TEST_F(RecordTest, PinsNeverGoBelowZeroAndTheStackKeepsABoundedAmount) {
  TRecord record(&file);
  record.Unpin();
  EXPECT_EQ(record.PinCount, 0);
  record.Pin();
  record.Pin();
  record.Unpin();
  EXPECT_EQ(record.PinCount, 1);

  // Small images: a commit's worth is kept, within a megabyte; large ones:
  // 64 still.
  struct Case {
    uint16_t imageSize;
    size_t fewest;
    size_t most;
  };
  // A 31-byte image has a 64-byte buffer, so 1 MiB / 64 = 16384 is a ceiling even before the
  // object's own size counts.
  for (const Case& c : {Case{31, 1000, (size_t{1} << 20) / 64}, Case{32000, 64, 64}}) {
    SCOPED_TRACE(c.imageSize);
    TRecordStack stack(&file);
    int pushed = 0;
    // Pushes until one leaves the count as it was, which shows the bound is reached; SIZE_MAX lets
    // the first round run.
    for (size_t last = SIZE_MAX; stack.Count() != last && pushed < 100000; ++pushed) {
      last = stack.Count();
      auto spare = std::make_unique<TRecord>(&file);
      spare->SetSize(c.imageSize);
      spare->RecordNumber = pushed;
      spare->Pin();
      stack.Push(spare);
      EXPECT_EQ(spare, nullptr);
    }
    EXPECT_GE(stack.Count(), c.fewest);
    EXPECT_LE(stack.Count(), c.most);
    std::unique_ptr<TRecord> popped = stack.Pop();
    // Numbers start at 0, so of n spares kept the last has number n - 1, which is the count left
    // after Pop.
    const auto lastKept = static_cast<int32_t>(stack.Count());
    EXPECT_EQ(popped->RecordNumber, lastKept);  // the last kept, cleared and unpinned
    EXPECT_EQ(popped->PinCount, 0);
    EXPECT_EQ(Bytes1To4(*popped), lastKept);
  }
}

TEST_F(RecordTest, AssignAndFieldDataCopyOnlyTheirParts) {
  TRecord a(&file);
  TRecord b(&file);
  a.SetRecordNumber(4);
  a.SetAutoIncValue(12);
  a.Image[9] = 1;
  a.Image[10] = 'x';
  // Only bytes from 9 on are copied, so the 12 at offset 5 stays behind.
  b.SetFieldData(a);
  EXPECT_TRUE(b.IsChanged());
  EXPECT_EQ(b.GetAutoIncValue(), 0);
  EXPECT_EQ(b.Image[10], 'x');
  // Assign brings the header bytes as well; without them SameAs would fail on the 12.
  b.Assign(a);
  EXPECT_EQ(b.RecordNumber, 4);
  EXPECT_TRUE(b.SameAs(a.Image.data()));
}

}  // namespace
}  // namespace vt::tables
