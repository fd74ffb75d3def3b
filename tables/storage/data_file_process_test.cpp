// Data and BLOB files shared with a second process, and a writer killed in
// the middle of its work.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "tables/files/file_list.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/data_file.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using testing::FileBytes;
using testing::FiveFields;
using testing::TCursorDouble;
using testing::TOwnerDouble;

// Runs the data file, and in one test the BLOB file, across two processes. Record contents follow
// from the record number alone: Fill writes them and Matches computes them again, so the processes
// need to share no more than the paths and one-letter messages. In the first test the child waits
// until the parent has written everything, then reads it all back. In the second the child reports
// each flushed batch until it is killed, and the parent repairs the file and looks for the
// reported records.
constexpr size_t kName = 9;
// Each offset is that of a has-value byte, with the value right behind it. FILESIZE takes 1 + 8
// bytes, which puts the next field at 40; NAME has 21 bytes, enough for "record 100000" and its
// terminator.
constexpr size_t kFileSize = 31;
constexpr size_t kBody = 40;

// Record i's NAME and FILESIZE, and whether it carries a BLOB.
std::string NameOf(int32_t i) {
  return "record " + std::to_string(i);
}
int64_t SizeOf(int32_t i) {
  return int64_t{i} * 7919;
}
bool HasBlob(int32_t i) {
  return i % 1000 == 0;
}
// The letter changes with each BLOB and repeats after 26: record 1000 gets 'b', record 26000 gets
// 'a' again.
std::string BlobOf(int32_t i) {
  return std::string(1000, static_cast<char>('a' + i / 1000 % 26));
}

void Fill(TRecord& record, int32_t i) {
  record.Clear(true);
  std::string name = NameOf(i);
  record.Image[kName] = 1;
  std::memcpy(&record.Image[kName + 1], name.c_str(), name.size() + 1);
  record.Image[kFileSize] = 1;
  platform::WriteLittleEndian64(&record.Image[kFileSize + 1], static_cast<uint64_t>(SizeOf(i)));
  // The image was written directly, and FlushRecords passes over records not marked as changed.
  record.MarkChanged();
}

// Whether record i reads back as written (its BLOB too, when given a file).
bool Matches(TRecord& record, int32_t i, TBlobFile* blobs) {
  const uint8_t* image = record.Image.data();
  if (image[0] != 0 || record.GetAutoIncValue() != i) return false;
  if (std::string(reinterpret_cast<const char*>(image + kName + 1)) != NameOf(i)) return false;
  if (static_cast<int64_t>(platform::ReadLittleEndian64(image + kFileSize + 1)) != SizeOf(i)) return false;
  if (blobs == nullptr || !HasBlob(i)) return true;
  // The reference holds the first block's number and then the sequence number the BLOB was stored
  // under, which each block of the chain must carry as its owner.
  int32_t first = static_cast<int32_t>(platform::ReadLittleEndian32(image + kBody + 1));
  int32_t owner = static_cast<int32_t>(platform::ReadLittleEndian32(image + kBody + 5));
  std::string content;
  for (int32_t number = first; number != 0;) {
    TBlock* block = nullptr;
    blobs->GetBlock(nullptr, number, block, 3, true);
    if (block->Owner != owner) return false;
    content.append(reinterpret_cast<const char*>(block->Data.data()), block->Used);
    // Read while the block is still held; a Next of 0 ends the chain.
    number = block->Next;
    blobs->ReleaseBlock(block);
  }
  return content == BlobOf(i);
}

class DataFileProcessTest : public vt::testing::TempFolderTest {};

TEST_F(DataFileProcessTest, ASecondProcessReadsEveryFlushedRecord) {
  constexpr int32_t kRecords = 100000;
  vt::testing::TChildProcess child;
  const std::string dataName = Path("T.DAT");
  const std::string blobName = Path("T.BLB");
  // The exit code tells which step failed: 2 for a missing start signal, 3 for a record not
  // delivered, 4 for wrong contents, 5 for a wrong slot count.
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    if (self.Receive() != 'g') return 2;
    TOwnerDouble owner;
    TFileList list;
    TDataFile data(&owner, &list);
    data.fileName = dataName;
    data.OpenFile();
    data.CheckHeader();
    TBlobFile blobs(&owner, &list);
    blobs.fileName = blobName;
    // The block size comes from the data file, so that file has to be opened first.
    blobs.blockSize = data.GetBlobBlockSize();
    blobs.OpenFile();
    blobs.CheckHeader();
    TCursorDouble cursor;
    for (int32_t i = 1; i <= data.GetSlotCount(); ++i) {
      TRecord* record = nullptr;
      if (!data.GetRecord(&cursor, i, TReadDirection::kForward, true, record)) return 3;
      if (!Matches(*record, i, &blobs)) return 4;
      data.ReleaseRecord(record);
    }
    return data.GetSlotCount() == kRecords ? 0 : 5;
  }));

  TOwnerDouble owner;
  TFileList list;
  int32_t blobCount = 0;
  {
    TDataFile data(&owner, &list);
    data.fileName = dataName;
    TDataFileLayout layout;
    layout.fields = FiveFields();
    data.CreateFile(layout);
    TBlobFile blobs(&owner, &list);
    blobs.fileName = blobName;
    blobs.blockSize = data.GetBlobBlockSize();
    blobs.CreateFile();
    for (int32_t i = 1; i <= kRecords; ++i) {
      TRecord* record = nullptr;
      // Number i is one past the last slot each time, which makes GetRecord append a slot; a
      // higher number would raise an error.
      ASSERT_TRUE(data.GetRecord(nullptr, i, TReadDirection::kForward, false, record));
      Fill(*record, i);
      if (HasBlob(i)) {
        int32_t sequence = data.NextBlobSequence();
        // Added after Fill marked the record as changed, which works because the record is still
        // pinned and FlushRecords leaves pinned records alone.
        record->Image[kBody] = 1;
        platform::WriteLittleEndian32(&record->Image[kBody + 1],
                                      static_cast<uint32_t>(testing::StoreBlob(blobs, BlobOf(i), sequence)));
        platform::WriteLittleEndian32(&record->Image[kBody + 5], static_cast<uint32_t>(sequence));
        ++blobCount;
      }
      data.ReleaseRecord(record);
      EXPECT_LE(data.CachedCount(), data.CacheCapacity());
    }
    // The cache never held more than its limit: every record went out in runs.
    EXPECT_EQ(data.CacheCapacity(), 16384u / 58);
    // The last records appended are still only in the cache and would be absent from the child's
    // view without this flush.
    data.FlushRecords();
    data.WriteHeader(false);
    data.WriteFieldDefinitions();
    blobs.FlushBlocks();
    blobs.WriteHeader(false);
  }
  // 127 + 3840 + 5800000 = 5803967 bytes: the header, five definitions and the records, with no
  // gap or partial slot.
  EXPECT_EQ(FileBytes(dataName).size(), 127u + 768 * 5 + size_t{kRecords} * 58);
  EXPECT_EQ(FileBytes(blobName).size(), 512u + size_t(blobCount) * 3 * 512);  // 494 + 494 + 12
  // Sent only after the block above has closed both file objects' scope, so the child does not
  // read a half-written table.
  ASSERT_TRUE(child.Send('g'));
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataFileProcessTest, AKilledWriterLosesNothingItFlushed) {
  constexpr int32_t kBatch = 50;
  const std::string dataName = Path("K.DAT");
  {
    TOwnerDouble owner;
    TFileList list;
    TDataFile data(&owner, &list);
    data.fileName = dataName;
    TDataFileLayout layout;
    layout.fields = FiveFields();
    data.CreateFile(layout);
    data.WriteHeader(false);
    data.WriteFieldDefinitions();
  }
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    TOwnerDouble owner;
    TFileList list;
    TDataFile data(&owner, &list);
    data.fileName = dataName;
    data.OpenFile();
    // 4000 batches are 200000 records, far more than the parent waits for, so the kill should land
    // amid the writing.
    for (int32_t batch = 0; batch < 4000; ++batch) {
      for (int32_t k = 0; k < kBatch; ++k) {
        TRecord* record = nullptr;
        data.GetRecord(nullptr, data.GetSlotCount() + 1, TReadDirection::kForward, false, record);
        Fill(*record, record->RecordNumber);
        data.ReleaseRecord(record);
      }
      data.FlushRecords();
      data.WriteHeader(false);
      data.FlushBuffers();
      // Reported only after the records, the header and the buffers went out, so each 'f' vouches
      // for 50 records. Sent any earlier, it could promise records the kill still prevents.
      if (!self.Send('f')) return 1;
    }
    return 0;
  }));
  int32_t flushed = 0;
  while (flushed < 20 * kBatch && child.Receive() == 'f') flushed += kBatch;
  child.Kill(SIGKILL);
  child.Wait();
  while (child.Receive(100) == 'f') flushed += kBatch;  // reports already on the pipe
  ASSERT_GE(flushed, 20 * kBatch);

  TOwnerDouble owner;
  TFileList list;
  TDataFile data(&owner, &list);
  data.fileName = dataName;
  data.repairOpen = true;
  data.OpenFile();
  // Taken before VerifyHeader, which may cut the file. The division below drops a partial slot
  // just as the repair does.
  const int64_t before = data.GetFileSize();
  TCursorDouble repair;
  data.VerifyHeader(&repair, false);
  const int64_t slots = (before - data.DataOffset()) / 58;
  EXPECT_EQ(data.GetFileSize(), data.DataOffset() + slots * 58);  // at most a partial slot went
  // A kill may leave a partial slot or a stale record count; a finding about fields or the free
  // chain would mean other damage.
  for (const std::string& line : repair.log) {
    EXPECT_TRUE(line == "Physical records not aligned on even record size boundaries, error fixed" ||
                line == "Physical record count not correct, error fixed")
        << line;
  }
  // The writer may have got further than its last report, so more slots than reported are fine,
  // but fewer are not.
  ASSERT_GE(data.GetSlotCount(), flushed);
  for (int32_t i = 1; i <= flushed; ++i) {
    TRecord* record = nullptr;
    ASSERT_TRUE(data.GetRecord(nullptr, i, TReadDirection::kForward, true, record));
    ASSERT_TRUE(Matches(*record, i, nullptr)) << i;
    data.ReleaseRecord(record);
  }
}

}  // namespace
}  // namespace vt::tables
