/*
 * Checks how a cursor opens, reads, changes, posts and frees BLOB fields, mainly on a local table
 * and, in the last two tests, against a scripted server. In the record image a BLOB field holds a
 * flag byte, a 32-bit reference at offset 1 and a sequence number at offset 5. The reference is 0
 * for no value, positive for the first block of a stored chain, and minus the handle while a
 * buffer is open. Opening therefore rewrites the image, reads and writes go to the buffer, and
 * posting or the last free puts a stored reference back. One test has a second process rewrite a
 * BLOB, to show that the sequence number exposes an old image.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/cursor_test_support.h"
#include "tests/support/child_process.h"

namespace vt::tables {
namespace {

using namespace testing;

// Each test gets a table "B" with a cursor on it and an image of record 1. The tests append no
// record: the BLOB calls work on the image alone.
class CursorBlobTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    Create("B");
    cursor_ = OpenCursor("B", true);
    record_ = NewRecord(1);
    body_ = cursor_->GetFieldDefinition(kBody).definition;
  }
  // The zeroed image starts with reference 0, so its BLOB field has no value. The record number
  // goes at byte 1 and keeps the images of different records apart. The buffer size comes from
  // cursor_, which must be open.
  std::vector<uint8_t> NewRecord(int32_t number) const {
    std::vector<uint8_t> record(cursor_->RecordBufferSize(), 0);
    platform::WriteLittleEndian32(&record[1], static_cast<uint32_t>(number));
    return record;
  }
  // Skips the field's flag byte. The sign tells the state: 7 would be a chain starting at block 7,
  // -3 the open buffer with handle 3.
  int32_t Reference(const std::vector<uint8_t>& record) const {
    return static_cast<int32_t>(platform::ReadLittleEndian32(&record[body_.Offset + 1]));
  }
  // Success puts the negated handle into `record`, so later calls for this BLOB must pass the same
  // image or a copy made after the open.
  TErrorCode Open(std::vector<uint8_t>& record, uint8_t mode = kBlobOpenReadWrite, bool releaseAfterPost = false) {
    int32_t size = 0;
    return cursor_->OpenBlob(kBody, record.data(), false, size, releaseAfterPost, mode);
  }
  // ASSERT_EQ returns from this helper alone: a failed write is recorded, but the calling test
  // runs on.
  void Put(std::vector<uint8_t>& record, int32_t offset, const std::string& bytes) {
    ASSERT_EQ(cursor_->PutBlob(kBody, record.data(), false, offset, static_cast<int32_t>(bytes.size()),
                               reinterpret_cast<const uint8_t*>(bytes.data())),
              VTDB_NONE);
  }
  // Needs an open buffer. The result is sized from GetBlobSize first, and the code of GetBlob is
  // not checked, so bytes it did not deliver show up as zeros in the comparison.
  std::string Read(std::vector<uint8_t>& record) {
    int32_t size = 0;
    EXPECT_EQ(cursor_->GetBlobSize(kBody, record.data(), false, size), VTDB_NONE);
    std::string bytes(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    cursor_->GetBlob(kBody, record.data(), false, 0, size, reinterpret_cast<uint8_t*>(bytes.data()), read);
    return bytes;
  }
  // The record writer's BLOB steps.
  void Post(std::vector<uint8_t>& record) {
    // The order matters. The sequence number is assigned before the save, because the stored chain
    // carries it too. The first block has to be known before the record can name it in place of
    // the handle, and the buffers are freed last because the two steps before still work from
    // them.
    cursor_->AssignBlobSequences(record.data(), false);
    cursor_->SaveBlobs();
    cursor_->StoreBlobHandles(record.data(), false);
    cursor_->FreeAllBlobs(false);
  }
  // Writes `text` as the BLOB of `record` and posts it, which frees the
  // buffer.
  void Store(std::vector<uint8_t>& record, const std::string& text) {
    ASSERT_EQ(Open(record, kBlobOpenReadWrite, true), VTDB_NONE);
    // Drops the old value first. Without this, storing "new" over "stored" would leave "newred".
    ASSERT_EQ(cursor_->TruncateBlob(kBody, record.data(), false, 0), VTDB_NONE);
    Put(record, 0, text);
    Post(record);
    ASSERT_EQ(cursor_->OpenBlobCount(), 0u);
  }
  int FreeBlockCount() {
    TBlobFile& file = cursor_->Table()->BlobFile();
    int count = 0;
    // The free list is linked through Next and ends at 0. The bound stops a list that loops: the
    // count then ends at GetBlockCount() + 1, which no sound list can reach.
    for (int32_t number = file.GetFirstFree(); number != 0 && count <= file.GetBlockCount(); ++count) {
      TBlock* block = nullptr;
      file.GetBlock(nullptr, number, block, 1, false);
      // Next is read before the release, since the block must not be used once it is given back.
      number = block->Next;
      file.ReleaseBlock(block);
    }
    return count;
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
  TFieldDefinition body_;
};

TEST_F(CursorBlobTest, ResultCodes) {
  std::vector<uint8_t> stray = NewRecord(2);
  // A reference of -5 claims an open buffer with handle 5, but none is open. OpenBlob turns this
  // down as a bad offset, while the calls below, on a reference of 0, report a bad handle.
  platform::WriteLittleEndian32(&stray[body_.Offset + 1], static_cast<uint32_t>(-5));
  int32_t size = 0;
  int32_t read = 0;
  uint8_t bytes[200] = {};
  EXPECT_EQ(cursor_->OpenBlob(kName, record_.data(), false, size), VTDB_NOTABLOB);
  EXPECT_EQ(cursor_->GetBlobSize(kPrice, record_.data(), false, size), VTDB_NOTABLOB);
  EXPECT_EQ(cursor_->OpenBlob(kBody, stray.data(), false, size), VTDB_INVALIDBLOBOFFSET);
  EXPECT_EQ(cursor_->GetBlob(kBody, record_.data(), false, 0, 1, bytes, read), VTDB_INVALIDBLOBHANDLE);
  EXPECT_EQ(cursor_->PutBlob(kBody, record_.data(), false, 0, 1, bytes), VTDB_INVALIDBLOBHANDLE);
  EXPECT_EQ(cursor_->TruncateBlob(kBody, record_.data(), false, 0), VTDB_INVALIDBLOBHANDLE);
  EXPECT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_INVALIDBLOBHANDLE);

  ASSERT_EQ(Open(record_), VTDB_NONE);
  Put(record_, 0, std::string(100, 'x'));
  EXPECT_EQ(cursor_->PutBlob(kBody, record_.data(), false, -1, 1, bytes), VTDB_INVALIDBLOBOFFSET);
  // Reads of a 100-byte BLOB. At offset 95 a request for 10 gets the 5 bytes left and the end
  // code; at the end or past it the count is 0. A read that stops exactly at the end is no error.
  struct TRead {
    int32_t offset;
    int32_t count;
    TErrorCode code;
    int32_t read;
  } reads[] = {{0, 100, VTDB_NONE, 100},
               {95, 10, VTDB_ENDOFBLOB, 5},
               {100, 10, VTDB_ENDOFBLOB, 0},
               {150, 10, VTDB_ENDOFBLOB, 0}};
  for (const TRead& r : reads) {
    EXPECT_EQ(cursor_->GetBlob(kBody, record_.data(), false, r.offset, r.count, bytes, read), r.code) << r.offset;
    EXPECT_EQ(read, r.read) << r.offset;
  }

  // 128 buffers at most: the 129th open is refused and nothing changes.
  std::vector<std::vector<uint8_t>> records;
  // record_ is still open from above, so 127 more opens make 128.
  for (int i = 0; i < 127; ++i) {
    records.push_back(NewRecord(10 + i));
    ASSERT_EQ(Open(records.back()), VTDB_NONE) << i;
  }
  std::vector<uint8_t> last = NewRecord(500);
  EXPECT_EQ(Open(last), VTDB_OPENBLOBLIMIT);
  // The refused open left the image alone: it holds no handle that would need a free.
  EXPECT_EQ(Reference(last), 0);
  EXPECT_EQ(cursor_->OpenBlobCount(), 128u);
  cursor_->Close();
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
}

// The flag byte follows the buffer's size, not the file: it turns 1 with the first write and 0
// again when the buffer is emptied, with nothing posted in between.
TEST_F(CursorBlobTest, WritingPastTheEndGrowsWithZeros) {
  ASSERT_EQ(Open(record_), VTDB_NONE);
  EXPECT_EQ(record_[body_.Offset], 0);  // open but empty
  // A write at offset 100 into an empty buffer gives 110 bytes, the first 100 of them zero.
  Put(record_, 100, "0123456789");
  EXPECT_EQ(record_[body_.Offset], 1);
  EXPECT_EQ(Read(record_), std::string(100, '\0') + "0123456789");
  ASSERT_EQ(cursor_->TruncateBlob(kBody, record_.data(), false, 4), VTDB_NONE);
  // The size given is larger than the current one here, so TruncateBlob grows the value from 4 to
  // 8 bytes.
  ASSERT_EQ(cursor_->TruncateBlob(kBody, record_.data(), false, 8), VTDB_NONE);
  EXPECT_EQ(Read(record_), std::string(8, '\0'));
  ASSERT_EQ(cursor_->TruncateBlob(kBody, record_.data(), false, 0), VTDB_NONE);
  EXPECT_EQ(record_[body_.Offset], 0);
}

// A second open of the same BLOB shares the buffer and its handle. Each open has to be matched by
// a free, and the stored reference comes back with the last one.
TEST_F(CursorBlobTest, EveryOpenNeedsItsFree) {
  Store(record_, "stored");
  const int32_t first = Reference(record_);
  ASSERT_GT(first, 0);
  ASSERT_EQ(Open(record_, kBlobOpenRead), VTDB_NONE);
  const int32_t handle = -Reference(record_);
  EXPECT_TRUE(cursor_->IsOpenBlobHandle(handle));
  ASSERT_EQ(Open(record_, kBlobOpenRead), VTDB_NONE);
  // The buffer takes the write although both opens asked for reading. Without a post the change is
  // lost with the buffer, which the later read of "stored" proves.
  Put(record_, 0, "STORED");  // dropped: never posted
  ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);
  // One open is still outstanding, so the image keeps the handle.
  EXPECT_EQ(Reference(record_), -handle);
  EXPECT_EQ(record_[body_.Offset], 1);
  ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);
  EXPECT_EQ(Reference(record_), first);
  EXPECT_FALSE(cursor_->IsOpenBlobHandle(handle));
  ASSERT_EQ(Open(record_), VTDB_NONE);
  EXPECT_EQ(Read(record_), "stored");
  // Freeing a record's open BLOBs closes them and gives the chain back.
  cursor_->FreeOpenBlobs(record_.data());
  EXPECT_EQ(Reference(record_), first);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
}

// A freed buffer's memory serves the next open: nothing else of it may
// reach the next value (its bytes, its change, its block chain).
TEST_F(CursorBlobTest, AnOpenAfterAFreeStartsFromNothingOfTheFreedBuffer) {
  std::vector<uint8_t> longer = NewRecord(2);
  std::vector<uint8_t> empty = NewRecord(3);
  Store(record_, "short");
  Store(longer, std::string(300, 'L'));
  const int32_t first = Reference(record_);

  // An edit that is dropped, then a read of another value.
  ASSERT_EQ(Open(longer), VTDB_NONE);
  Put(longer, 0, "EDITED");
  ASSERT_EQ(cursor_->FreeBlob(kBody, longer.data(), false), VTDB_NONE);
  ASSERT_EQ(Open(record_, kBlobOpenRead), VTDB_NONE);
  EXPECT_EQ(Read(record_), "short");
  EXPECT_FALSE(cursor_->SaveBlobs());  // the dropped edit is not written with it
  ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);
  EXPECT_EQ(Reference(record_), first);

  // A long value, then an empty one and a short one.
  ASSERT_EQ(Open(longer, kBlobOpenRead), VTDB_NONE);
  EXPECT_EQ(Read(longer), std::string(300, 'L'));
  ASSERT_EQ(cursor_->FreeBlob(kBody, longer.data(), false), VTDB_NONE);
  ASSERT_EQ(Open(empty, kBlobOpenRead), VTDB_NONE);
  // The buffer freed just before held 300 bytes; a size or data left over from it would show here.
  EXPECT_EQ(Read(empty), "");
  EXPECT_EQ(empty[body_.Offset], 0);
  ASSERT_EQ(cursor_->FreeBlob(kBody, empty.data(), false), VTDB_NONE);
  EXPECT_EQ(Reference(empty), 0);
  ASSERT_EQ(Open(record_, kBlobOpenRead), VTDB_NONE);
  EXPECT_EQ(Read(record_), "short");
  ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);

  // Writing through a renewed buffer writes only the new value.
  Store(empty, "new");
  ASSERT_EQ(Open(empty, kBlobOpenRead), VTDB_NONE);
  EXPECT_EQ(Read(empty), "new");
  ASSERT_EQ(cursor_->FreeBlob(kBody, empty.data(), false), VTDB_NONE);
  ASSERT_EQ(Open(longer, kBlobOpenRead), VTDB_NONE);
  // Had the buffer for "new" kept the chain of an earlier value, the save would have written into
  // that chain's blocks. Reading the long value again shows that it is intact.
  EXPECT_EQ(Read(longer), std::string(300, 'L'));
  ASSERT_EQ(cursor_->FreeBlob(kBody, longer.data(), false), VTDB_NONE);
}

// ReadStoredBlob asks the callback for a destination of the right size and fills it without
// opening a buffer. It returns false, and does not call back, when the image names an open buffer
// or carries a sequence number other than the chain's.
TEST_F(CursorBlobTest, AWholeReadOfAStoredBlobLeavesNothingOpen) {
  Store(record_, std::string(700, 'm'));
  std::vector<uint8_t> empty = NewRecord(2);
  // Copied before the open, so record_ keeps its positive reference while `open` gets the handle.
  std::vector<uint8_t> open = record_;
  ASSERT_EQ(Open(open, kBlobOpenRead), VTDB_NONE);
  // An image older than its chain: the chain carries another sequence number.
  std::vector<uint8_t> stale = record_;
  platform::WriteLittleEndian32(&stale[body_.Offset + 5], 0x7FFFFFFF);
  struct TCase {
    const char* what;
    std::vector<uint8_t>* record;
    bool read;
    std::string expected;
  };
  const TCase cases[] = {
      {"a stored chain", &record_, true, std::string(700, 'm')},
      {"no BLOB", &empty, true, ""},
      {"an open buffer", &open, false, ""},
      {"a stale record image", &stale, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> before = *c.record;
    // The buffer behind `open` stays open throughout, so the count to preserve is 1, not 0.
    const size_t opened = cursor_->OpenBlobCount();
    std::string got;
    int asked = 0;
    const bool read = cursor_->ReadStoredBlob(kBody, c.record->data(), [&](size_t size) {
      ++asked;
      got.assign(size, '\0');
      return reinterpret_cast<uint8_t*>(got.data());
    });
    EXPECT_EQ(read, c.read);
    // A field with no value still counts as read: the callback runs once, with size 0.
    EXPECT_EQ(asked, c.read ? 1 : 0);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(*c.record, before) << "the record names what it named";
    EXPECT_EQ(cursor_->OpenBlobCount(), opened);
  }
  // What the whole read turned down, an open reports as ever.
  int32_t size = 0;
  EXPECT_EQ(cursor_->OpenBlob(kBody, stale.data(), false, size), VTDB_KEYORRECDELETED);
  EXPECT_EQ(Read(open), std::string(700, 'm'));
}

TEST_F(CursorBlobTest, AWholeReadOfAChainDamagedPastItsHeadFailsAsAnOpenDoes) {
  TBlobFile& file = cursor_->Table()->BlobFile();
  // Changes a block in the cache and releases it again. It also serves to look at a block without
  // changing it, as for the head below.
  auto patch = [&](int32_t number, const std::function<void(TBlock&)>& change) {
    TBlock* block = nullptr;
    file.GetBlock(nullptr, number, block, 1, false);
    change(*block);
    file.ReleaseBlock(block);
  };
  // The head block stays sound, so the damage shows only further along the chain. With 494 bytes
  // in the head, the second block should hold 206: 20 is too few. Linking it back to the head
  // makes the chain go on after all 700 bytes are read.
  struct TCase {
    const char* what;
    std::function<void(TBlock& second, int32_t head)> damage;
    TErrorCode code;
  };
  const TCase cases[] = {
      {"a block holding fewer bytes", [](TBlock& second, int32_t) { second.SetUsed(20); }, VTDB_ENDOFBLOB},
      {"a chain longer than its length", [](TBlock& second, int32_t head) { second.SetNext(head); }, VTDB_MEMOCORRUPT},
  };
  int32_t number = 2;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // 700 bytes: the head block and one more.
    std::vector<uint8_t> record = NewRecord(number++);
    Store(record, std::string(700, 'd'));
    const int32_t head = Reference(record);
    int32_t second = 0;
    patch(head, [&](TBlock& block) { second = block.Next; });
    ASSERT_NE(second, 0);
    patch(second, [&](TBlock& block) { c.damage(block, head); });
    // The damage is written out before the cache is dropped; the read below then has to fetch the
    // damaged blocks from the file.
    file.FlushBlocks();
    file.DropCache();
    const std::vector<uint8_t> before = record;
    std::string got;
    // The callback may already have supplied a destination when the damage is found, so `got` is
    // not checked: its contents mean nothing after a false result.
    const bool read = cursor_->ReadStoredBlob(kBody, record.data(), [&](size_t size) {
      got.assign(size, '\0');
      return reinterpret_cast<uint8_t*>(got.data());
    });
    EXPECT_FALSE(read);
    EXPECT_EQ(record, before) << "the record names what it named";
    EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
    int32_t size = 0;
    EXPECT_EQ(cursor_->OpenBlob(kBody, record.data(), false, size), c.code);
    EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
  }
}

TEST_F(CursorBlobTest, PostingWritesChangesAndReleasesEmptiedChains) {
  // 1200 bytes take three 494-byte blocks.
  Store(record_, std::string(1200, 'a'));
  EXPECT_EQ(cursor_->GetBlobBlockCount(), 3);
  EXPECT_EQ(FreeBlockCount(), 0);

  // A write that keeps the size still reaches the file.
  ASSERT_EQ(Open(record_, kBlobOpenReadWrite, true), VTDB_NONE);
  // Offset 1000 lies in the third block, which starts at 988. The size stays 1200, so the save
  // cannot go by a change of size.
  Put(record_, 1000, "bbbb");
  Post(record_);
  ASSERT_EQ(Open(record_), VTDB_NONE);
  EXPECT_EQ(Read(record_), std::string(1000, 'a') + "bbbb" + std::string(196, 'a'));
  ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);

  // Emptied and posted: the field has no value and the three blocks are free.
  ASSERT_EQ(Open(record_, kBlobOpenReadWrite, true), VTDB_NONE);
  ASSERT_EQ(cursor_->TruncateBlob(kBody, record_.data(), false, 0), VTDB_NONE);
  Post(record_);
  EXPECT_EQ(Reference(record_), 0);
  EXPECT_EQ(record_[body_.Offset], 0);
  EXPECT_EQ(FreeBlockCount(), 3);
}

// A BLOB listed in the text index keeps a second copy of its data as loaded, which later writes
// leave alone. In the second case the list is over before kBody, so the BLOB counts as not indexed
// and no copy is kept.
TEST_F(CursorBlobTest, FieldsOfTheTextIndexKeepTheTextAsLoaded) {
  Store(record_, "first words");
  struct TCase {
    std::array<uint16_t, 3> listed;
    std::string kept;
  } cases[] = {{{kNotes, kBody, 0}, "first words"}, {{kNotes, 0, kBody}, ""}};  // the list ends at its first 0
  for (const TCase& c : cases) {
    TIndexDefinition text = cursor_->GetIndexDefinition(kTextIndex);
    std::copy(c.listed.begin(), c.listed.end(), text.KeyFields.begin());
    // The definition has to be in place before the open, which loads the data.
    cursor_->Table()->IndexFile().SetIndexDefinition(kTextIndex, text);
    ASSERT_EQ(Open(record_), VTDB_NONE);
    Put(record_, 0, "FIRST");
    const TBlobBuffer* body = cursor_->GetBlobBuffer(-Reference(record_));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body->GetLoadedCopy().begin(), body->GetLoadedCopy().end()), c.kept);
    // The edit is dropped, so the next case starts from "first words" again.
    ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);
  }
}

TEST_F(CursorBlobTest, DeletingARecordReleasesEveryChain) {
  Store(record_, std::string(600, 'a'));
  // Leaves the emptied BLOBs for the post, which gives their blocks back: 600 bytes took two.
  cursor_->EmptyBlobsForDelete(record_.data());
  Post(record_);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
  EXPECT_EQ(Reference(record_), 0);
  EXPECT_EQ(FreeBlockCount(), 2);
}

// Whether or not the memo's words are indexed (which decides whether its
// data is read), a sound chain is released whole, and a chain whose second
// block belongs to another BLOB frees nothing.
TEST_F(CursorBlobTest, DeletingReleasesASoundChainAndNothingOfACrossLinkedOne) {
  struct TCase {
    uint16_t indexed;
    bool crossLinked;
  } cases[] = {{kBody, false}, {0, false}, {kBody, true}, {0, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "indexed " << (c.indexed != 0) << ", cross-linked " << c.crossLinked);
    TIndexDefinition text = cursor_->GetIndexDefinition(kTextIndex);
    text.KeyFields.fill(0);
    text.KeyFields[0] = kNotes;
    text.KeyFields[1] = c.indexed;
    cursor_->Table()->IndexFile().SetIndexDefinition(kTextIndex, text);
    std::vector<uint8_t> record = NewRecord(1);
    Store(record, std::string(600, 'a'));
    // Taken after the store, because earlier cases leave freed blocks behind that the store may
    // have used again.
    const int freeBefore = FreeBlockCount();
    if (c.crossLinked) {
      TBlobFile& file = cursor_->Table()->BlobFile();
      TBlock* head = nullptr;
      file.GetBlock(nullptr, Reference(record), head, 1, false);
      TBlock* second = nullptr;
      file.GetBlock(nullptr, head->Next, second, 1, false);
      // Any owner other than the head's makes the block look like part of another BLOB; adding one
      // is enough to differ.
      second->SetOwner(head->Owner + 1);
      file.ReleaseBlock(second);
      file.ReleaseBlock(head);
    }
    // Deleting and posting run under one CodeOf, because the test does not fix which of the two
    // steps finds the bad link.
    const TErrorCode code = CodeOf([&] {
      cursor_->EmptyBlobsForDelete(record.data());
      Post(record);
    });
    // After a failure the post may not have reached its own freeing step, so whatever is still
    // open is closed before the next case.
    cursor_->FreeAllBlobs(true);
    if (c.crossLinked) {
      EXPECT_NE(code, VTDB_NONE);
      // Not even the sound head block was freed: the chain is released whole or not at all.
      EXPECT_EQ(FreeBlockCount(), freeBefore);
    } else {
      EXPECT_EQ(code, VTDB_NONE);
      EXPECT_EQ(Reference(record), 0);
      EXPECT_EQ(FreeBlockCount(), freeBefore + 2);
    }
  }
}

// One save covers the BLOBs of a single record. With changed buffers of records 1 and 2 open it
// fails before writing, so the file has no blocks afterwards.
TEST_F(CursorBlobTest, BuffersOfDifferentRecordsAreNotSavedTogether) {
  std::vector<uint8_t> other = NewRecord(2);
  ASSERT_EQ(Open(record_), VTDB_NONE);
  ASSERT_EQ(Open(other), VTDB_NONE);
  Put(record_, 0, "a");
  Put(other, 0, "b");
  EXPECT_EQ(CodeOf([&] { cursor_->SaveBlobs(); }), VTDB_MEMOCORRUPT);
  EXPECT_EQ(cursor_->GetBlobBlockCount(), 0);
}

// Another process rewrites the BLOB (same first block, new sequence
// number); a record image read before that is stale and refused.
TEST_F(CursorBlobTest, AStaleRecordImageIsRefusedAfterAnotherProcessRewroteTheBlob) {
  cursor_.reset();
  auto cursor = OpenCursor("B");
  // NewRecord cannot be used here, since it asks cursor_, which was just reset. Setting the low
  // byte at 1 gives the same image for record 1.
  std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
  record[1] = 1;
  int32_t size = 0;
  cursor->WriteLockTable();
  ASSERT_EQ(cursor->OpenBlob(kBody, record.data(), false, size, true, kBlobOpenReadWrite), VTDB_NONE);
  ASSERT_EQ(cursor->PutBlob(kBody, record.data(), false, 0, 3, reinterpret_cast<const uint8_t*>("old")), VTDB_NONE);
  cursor->AssignBlobSequences(record.data(), false);
  cursor->SaveBlobs();
  cursor->StoreBlobHandles(record.data(), false);
  cursor->FreeAllBlobs(false);
  // Flushed while the write lock is held, so the other process finds the complete chain in the
  // file once it gets the lock.
  cursor->FlushBuffers(true, false, true, true, true);
  cursor->WriteUnlockTable();

  const std::string home = Home();
  const std::vector<uint8_t> image = record;
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
    // The child builds its own session and file list, so its writes can reach the parent's cursor
    // only through the files. The list is declared before the session and so outlives it.
    TFileList list;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("db", home);
    directory.SetFileList(&list);
    TDataCursor writer(directory);
    writer.SetTableName("B");
    writer.Open();
    // The child works on its own copy. The parent's `record` keeps the old sequence number, which
    // is what makes it stale.
    std::vector<uint8_t> current = image;
    int32_t n = 0;
    writer.WriteLockTable();
    // The return value is what Wait() reports: 1 for a failed open, 2 for a failed write, 0 when
    // everything went through.
    if (writer.OpenBlob(kBody, current.data(), false, n, false, kBlobOpenReadWrite) != VTDB_NONE) return 1;
    if (writer.PutBlob(kBody, current.data(), false, 0, 3, reinterpret_cast<const uint8_t*>("new")) != VTDB_NONE)
      return 2;
    writer.AssignBlobSequences(current.data(), false);
    writer.SaveBlobs();
    writer.StoreBlobHandles(current.data(), false);
    writer.FlushBuffers(true, false, true, true, true);
    writer.WriteUnlockTable();
    return 0;
  }));
  ASSERT_EQ(child.Wait(), 0);

  // Without a lock, a block missing from the cache is read only after the
  // headers were checked: the cursor takes in the other process's change.
  cursor->Table()->BlobFile().DropCache();
  EXPECT_EQ(cursor->OpenBlob(kBody, record.data(), false, size), VTDB_KEYORRECDELETED);
  const std::vector<uint8_t> data = FileBytes(Path("B.DAT"));
  // The first four bytes of the data file hold its change count. Equality shows that the cursor
  // took in the new header during the open that was refused.
  EXPECT_EQ(cursor->Table()->DataFile().GetChangeCount(), static_cast<int32_t>(platform::ReadLittleEndian32(&data[0])));
  EXPECT_FALSE(cursor->Table()->ChangeLocked());

  cursor->ReadLockTable();
  // The answer is the same under a read lock, so the refusal does not depend on how the change was
  // noticed.
  EXPECT_EQ(cursor->OpenBlob(kBody, record.data(), false, size), VTDB_KEYORRECDELETED);
  cursor->ReadUnlockTable();
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

using RemoteBlobTest = RemoteCursorTest;

TEST_F(RemoteBlobTest, NewerServersLeaveTheBufferToTheClient) {
  OpenRemote(31100);
  const std::string result(2, '\0');
  // The scripted answer to the open: a two-byte result of 0, the record with reference -44 and so
  // handle 44, the size and the whole value.
  exchange_.replies = {ReplyOf(0, {result, ServerRecord(-44), Int32(5), "hello"})};
  int32_t size = 0;
  ASSERT_EQ(cursor_->OpenBlob(kBody, record_.data(), false, size, false, kBlobOpenReadWrite), VTDB_NONE);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(exchange_.requests.size(), 1u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), REQUEST_OPENBLOB);
  EXPECT_EQ(Params(exchange_.requests[0]),
            (std::vector<std::string>{Int32(9), std::string("\x06\0", 2), ServerRecord(0), "\x02", std::string(1, '\0'),
                                      std::string(1, '\0')}));
  EXPECT_TRUE(cursor_->IsOpenBlobHandle(44));

  // Reads, writes and further opens stay on the client.
  uint8_t bytes[16] = {};
  int32_t read = 0;
  EXPECT_EQ(cursor_->GetBlob(kBody, record_.data(), false, 0, 16, bytes, read), VTDB_ENDOFBLOB);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "hello");
  ASSERT_EQ(cursor_->PutBlob(kBody, record_.data(), false, 0, 1, reinterpret_cast<const uint8_t*>("J")), VTDB_NONE);
  // This second open and the free after it only move the open count on the client, which still
  // holds the buffer from the first open.
  ASSERT_EQ(cursor_->OpenBlob(kBody, record_.data(), false, size), VTDB_NONE);
  ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);
  EXPECT_EQ(exchange_.requests.size(), 1u);

  // The record writer sends what changed.
  exchange_.replies = {ReplyOf(0, {})};
  session_.SetRequestCode(28).BeginRequest();
  cursor_->AddModifiedBlobsToRequest();
  session_.EndRequest();
  session_.SendAndReceive();
  // One BLOB, its handle, its size and its whole value: all five bytes are sent although only the
  // first one changed.
  EXPECT_EQ(Params(exchange_.requests[1]), (std::vector<std::string>{Int32(1), Int32(44), Int32(5), "Jello"}));

  // The last free reaches the server, whose answer the record takes.
  exchange_.replies = {ReplyOf(0, {result, ServerRecord(12)})};
  // The first open is still outstanding, so this free is the last and goes to the server. The
  // image takes reference 12 from the reply.
  ASSERT_EQ(cursor_->FreeBlob(kBody, record_.data(), false), VTDB_NONE);
  ASSERT_EQ(exchange_.requests.size(), 3u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[2]), REQUEST_FREEBLOB);
  EXPECT_EQ(static_cast<int32_t>(platform::ReadLittleEndian32(&record_[body_.Offset + 1])), 12);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
}

TEST_F(RemoteBlobTest, OlderServersAreAskedForEveryOperation) {
  OpenRemote(30800);
  // The result code takes two bytes in a reply, hence the cut of the four-byte integer.
  exchange_.replies = {ReplyOf(0, {Int32(static_cast<int32_t>(VTDB_ENDOFBLOB)).substr(0, 2), Int32(5), "abcde"})};
  uint8_t bytes[10] = {};
  int32_t read = 0;
  // No open came before: the request carries the whole image with offset and count, and the server
  // answers with the 5 bytes left and the end code.
  EXPECT_EQ(cursor_->GetBlob(kBody, record_.data(), false, 95, 10, bytes, read), VTDB_ENDOFBLOB);
  EXPECT_EQ(read, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "abcde");
  ASSERT_EQ(exchange_.requests.size(), 1u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), REQUEST_GETBLOB);
  EXPECT_EQ(Params(exchange_.requests[0]),
            (std::vector<std::string>{Int32(9), std::string("\x06\0", 2), std::string(record_.begin(), record_.end()),
                                      Int32(95), Int32(10), std::string(1, '\0')}));

  // A reply claiming more bytes than were asked for copies no more.
  exchange_.replies = {ReplyOf(0, {std::string(2, '\0'), Int32(10), std::string(10, 'x')})};
  EXPECT_EQ(cursor_->GetBlob(kBody, record_.data(), false, 0, 2, bytes, read), VTDB_NONE);
  EXPECT_EQ(read, 2);
  // The buffer still holds "abcde" from the first read. Two bytes were overwritten with 'x', and
  // 'c' at index 2 shows that the copy stopped there.
  EXPECT_EQ(bytes[2], 'c');
}

}  // namespace
}  // namespace vt::tables
