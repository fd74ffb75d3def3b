#include "tables/storage/data_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/errors/engine_error.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/files/file_list.h"
#include "tables/files/write_capture.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::tables {
namespace {

using testing::Field;
using testing::FileBytes;
using testing::FiveFields;
using testing::LayOut;
using testing::TCursorDouble;
using testing::TOwnerDouble;

using testing::CodeOf;

void FlushAll(TDataFile& file) {
  file.FlushRecords();
  file.WriteHeader(false);
  file.WriteFieldDefinitions();
}

// Appends a record whose NAME holds `text`, through the cache.
int32_t Append(TDataFile& file, const std::string& text) {
  TRecord* record = nullptr;
  EXPECT_TRUE(file.GetRecord(nullptr, file.GetSlotCount() + 1, TReadDirection::kForward, false, record));
  record->Clear(true);
  record->Image[9] = 1;
  std::copy(text.begin(), text.end(), record->Image.begin() + 10);
  record->MarkChanged();
  file.ReleaseRecord(record);
  return record->RecordNumber;
}

class DataFileTest : public vt::testing::TempFolderTest {
 protected:
  // A data file of the five fields, in memory or on disk.
  std::unique_ptr<TDataFile> NewFile(bool inMemory, const std::string& name = "T.DAT") {
    auto file = std::make_unique<TDataFile>(&owner, &list);
    file->inMemory = inMemory;
    file->fileName = inMemory ? name : Path(name);
    TDataFileLayout layout;
    layout.fields = FiveFields();
    file->CreateFile(layout);
    return file;
  }

  std::unique_ptr<TDataFile> Reopen(std::unique_ptr<TDataFile> file) {
    std::string name = file->fileName;
    bool inMemory = file->inMemory;
    file.reset();
    auto again = std::make_unique<TDataFile>(&owner, &list);
    again->inMemory = inMemory;
    again->fileName = name;
    again->OpenFile();
    return again;
  }

  TOwnerDouble owner;
  TFileList list;
};

TEST_F(DataFileTest, NewFileMatchesTheHandDrawnBytes) {
  auto file = NewFile(false);
  FlushAll(*file);
  std::vector<uint8_t> expected =
      testing::ReadHexDump(vt::testing::SourcePath("testdata/tables/storage/five_fields.DAT.hex"));
  ASSERT_EQ(expected.size(), 127u + 5 * 768);
  EXPECT_EQ(FileBytes(file->fileName), expected);

  // The codec reads back what it wrote.
  file = Reopen(std::move(file));
  EXPECT_EQ(file->GetRecordSize(), 58);
  EXPECT_EQ(file->GetBlobFieldCount(), 1);
  EXPECT_EQ(file->GetFieldDefinition(4).FieldName, "BODY");
  EXPECT_EQ(file->GetFieldDefinition(1).Offset, 5);
  EXPECT_EQ(file->GetRecordsPerBuffer(), 8192 / 58);
  file->CheckHeader();
}

TEST_F(DataFileTest, LimitsAndTheFreeChain) {
  struct TCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  auto codeText = [](const std::function<void()>& body) { return std::to_string(CodeOf(body)); };
  auto sizedFields = [](uint8_t lastSize) {
    std::vector<TFieldDefinition> fields;
    for (int i = 0; i < 259; ++i) fields.push_back(Field("S" + std::to_string(i), kFieldTypeString, 250));
    fields.push_back(Field("B1", kFieldTypeBytes, 250));
    fields.push_back(Field("B2", kFieldTypeBytes, lastSize));
    return LayOut(fields);
  };
  auto create = [&](std::vector<TFieldDefinition> fields) {
    return codeText([&] {
      TDataFile file(&owner, &list);
      file.inMemory = true;
      file.fileName = "LIMIT.DAT";
      TDataFileLayout layout;
      layout.fields = std::move(fields);
      file.CreateFile(layout);
    });
  };
  auto blobs = [](int count) {
    std::vector<TFieldDefinition> fields;
    for (int i = 0; i < count; ++i) fields.push_back(Field("B" + std::to_string(i), kFieldTypeBlob));
    return LayOut(fields);
  };
  // Frees 5 and 9 of ten records, then allocates three times.
  auto allocations = [&](bool internalPrimary) {
    owner.internalPrimary = internalPrimary;
    auto file = NewFile(true, internalPrimary ? "P.DAT" : "F.DAT");
    for (int i = 0; i < 10; ++i) Append(*file, "r");
    for (int32_t n : {5, 9}) {
      TRecord* record = nullptr;
      file->GetRecord(nullptr, n, TReadDirection::kForward, false, record);
      file->FreeRecord(record);
      file->ReleaseRecord(record);
    }
    std::string got;
    for (int i = 0; i < 3; ++i) {
      TRecord* record = file->AllocateRecord(nullptr);
      got += (got.empty() ? "" : " ") + std::to_string(record->RecordNumber);
      file->ReleaseRecord(record);
    }
    owner.internalPrimary = false;
    return got;
  };

  const TCase cases[] = {
      {"record 0",
       [&] {
         return codeText([&] {
           TRecord* record = nullptr;
           NewFile(true)->GetRecord(nullptr, 0, TReadDirection::kForward, false, record);
         });
       },
       "8962"},
      {"slot 200,000,001 of a sparse file",
       [&] {
         // 200,000,000 slots of 9 bytes, no fields: a sparse file.
         TDataFile file(&owner, &list);
         file.fileName = Path("SPARSE.DAT");
         file.CreateFile(TDataFileLayout{});
         FlushAll(file);
         file.CloseFile();
         std::vector<uint8_t> header = FileBytes(Path("SPARSE.DAT"));
         platform::WriteLittleEndian32(&header[13], 200000001);
         FILE* out = fopen(Path("SPARSE.DAT").c_str(), "r+b");
         fwrite(header.data(), 1, header.size(), out);
         fclose(out);
         EXPECT_EQ(truncate(Path("SPARSE.DAT").c_str(), 127 + 9LL * 200000000), 0);
         file.OpenFile();
         file.CheckHeader();
         return codeText([&] {
           TRecord* record = nullptr;
           file.GetRecord(nullptr, 200000001, TReadDirection::kForward, false, record);
         });
       },
       "9479"},
      {"free 5 then 9", [&] { return allocations(false); }, "9 5 11"},
      {"internal primary", [&] { return allocations(true); }, "11 12 13"},
      {"LastAutoInc 2147483647",
       [&] {
         auto file = NewFile(true);
         file->SetLastAutoInc(2147483647);
         return std::to_string(file->NextAutoInc());
       },
       "1"},
      {"1025 definitions",
       [&] {
         auto file = NewFile(false, "WIDE.DAT");
         FlushAll(*file);
         file->CloseFile();
         std::vector<uint8_t> bytes = FileBytes(file->fileName);
         platform::WriteLittleEndian16(&bytes[23], 1025);
         bytes.resize(127 + 1025 * 768);
         FILE* out = fopen(file->fileName.c_str(), "wb");
         fwrite(bytes.data(), 1, bytes.size(), out);
         fclose(out);
         return codeText([&] { file->OpenFile(); });
       },
       "8961"},
      {"128 BLOB fields, then 129", [&] { return create(blobs(128)) + " " + create(blobs(129)); }, "0 9498"},
      {"record size 65535, then 65536", [&] { return create(sizedFields(6)) + " " + create(sizedFields(7)); },
       "0 9477"},
      {"1,000 bytes at B = 512",
       [&] {
         TBlobFile blobs(&owner, &list);
         blobs.inMemory = true;
         blobs.fileName = "B.BLB";
         blobs.CreateFile();
         std::string used;
         for (int n : testing::ChainUse(blobs, testing::StoreBlob(blobs, std::string(1000, 'b'), 1))) {
           used += (used.empty() ? "" : " ") + std::to_string(n);
         }
         return used;
       },
       "494 494 12"},
      {"block 0",
       [&] {
         TBlobFile blobs(&owner, &list);
         blobs.inMemory = true;
         blobs.fileName = "Z.BLB";
         blobs.CreateFile();
         return codeText([&] {
           TBlock* block = nullptr;
           blobs.GetBlock(nullptr, 0, block, 1, false);
         });
       },
       "8963"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST_F(DataFileTest, UntrustedHeadersFailAtOpen) {
  struct TCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const TCase cases[] = {
      {"record size below 9", [](auto& b) { platform::WriteLittleEndian16(&b[21], 4); }},
      {"record size unlike the definitions", [](auto& b) { platform::WriteLittleEndian16(&b[21], 57); }},
      {"a field past the record's end", [](auto& b) { platform::WriteLittleEndian16(&b[3199 + 90], 58); }},
      {"BLOB block size 63", [](auto& b) { platform::WriteLittleEndian32(&b[4], 63); }},
      {"BLOB block size 1", [](auto& b) { platform::WriteLittleEndian32(&b[4], 1); }},
      {"definitions past the end", [](auto& b) { b.resize(127 + 4 * 768 + 100); }},
  };
  auto file = NewFile(false);
  FlushAll(*file);
  file->CloseFile();
  const std::vector<uint8_t> sound = FileBytes(file->fileName);
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes = sound;
    c.damage(bytes);
    FILE* out = fopen(file->fileName.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
    EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), VTDB_HEADERCORRUPT) << c.name;
    EXPECT_FALSE(file->open) << c.name;
  }
}

TEST_F(DataFileTest, ALiveRecordAtTheFreeHeadIsNotHandedOut) {
  auto file = NewFile(true);
  for (int i = 0; i < 4; ++i) Append(*file, "keep" + std::to_string(i));
  file->SetFirstFree(2);  // slot 2 is live: a damaged chain
  EXPECT_EQ(CodeOf([&] { file->AllocateRecord(nullptr); }), VTDB_FILECORRUPT);
  file->SetFirstFree(7);  // beyond the slots
  EXPECT_EQ(CodeOf([&] { file->AllocateRecord(nullptr); }), VTDB_FILECORRUPT);
  EXPECT_EQ(file->GetSlotCount(), 4);
  TRecord* record = nullptr;
  file->GetRecord(nullptr, 2, TReadDirection::kForward, false, record);
  EXPECT_EQ(record->IsDeleted(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record->Image[10])), "keep1");
  EXPECT_EQ(record->PinCount, 1);  // only this read's pin
  file->ReleaseRecord(record);
}

TEST_F(DataFileTest, StrayBytesAreReportedAndCut) {
  auto file = NewFile(false);
  for (int i = 0; i < 3; ++i) Append(*file, "x");
  FlushAll(*file);
  file->CloseFile();
  {
    FILE* out = fopen(file->fileName.c_str(), "ab");
    fwrite("abc", 1, 3, out);
    fclose(out);
  }
  EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), VTDB_HEADERCORRUPT);
  EXPECT_FALSE(file->open);
  file->repairOpen = true;
  file->OpenFile();

  TCursorDouble verify;
  EXPECT_FALSE(file->VerifyHeader(&verify, true));
  EXPECT_EQ(verify.log, std::vector<std::string>{"Physical records not aligned on even record size boundaries"});
  const int64_t dataEnd = 127 + 5 * 768 + 3 * 58;
  EXPECT_EQ(file->GetFileSize(), dataEnd + 3);  // verifying changes nothing

  TCursorDouble repair;
  EXPECT_FALSE(file->VerifyHeader(&repair, false));
  EXPECT_EQ(repair.log,
            std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"});
  EXPECT_EQ(file->GetFileSize(), dataEnd);
  FlushAll(*file);
  file->CheckHeader();
  TCursorDouble again;
  EXPECT_TRUE(file->VerifyHeader(&again, true));
}

TEST_F(DataFileTest, FieldFindingsNameTheFieldAndTheirFix) {
  auto file = NewFile(false);
  FlushAll(*file);
  file->CloseFile();
  std::vector<uint8_t> bytes = FileBytes(file->fileName);
  bytes[895 + 86] = 0;        // NAME: string of length 0
  bytes[1663 + 87] = 2;       // FILESIZE: decimals on a large integer
  bytes[2431 + 0] = 9;        // BODY: wrong field number
  bytes[3199 + 2 + 1] = '1';  // "1DDED": bad first character
  FILE* out = fopen(file->fileName.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
  file->repairOpen = true;
  file->OpenFile();
  TCursorDouble repair;
  EXPECT_FALSE(file->VerifyHeader(&repair, false));
  const std::vector<std::string> expected = {
      "Invalid field length for field NAME in table header (0), error cannot be fixed",
      "Invalid field decimals for field FILESIZE in table header, error fixed",
      "Invalid field offset for field FILESIZE in table header, error fixed",
      "Invalid field offset for field BODY in table header, error fixed",
      "Invalid field number for field BODY in table header, error fixed",
      "Invalid field name (first character) for field 1DDED in table header, error fixed",
      "Invalid field offset for field 1DDED in table header, error fixed",
      "Invalid physical record length in table header, error fixed",
  };
  EXPECT_EQ(repair.log, expected);
  EXPECT_EQ(file->GetFieldDefinition(5).FieldName, "_1DDED");
  EXPECT_EQ(file->GetFieldDefinition(4).FieldNumber, 4);
}

// Counts the transfers a data file makes.
class TCountingDataFile : public TDataFile {
 public:
  using TDataFile::TDataFile;
  int64_t ReadBuffer(void* buffer, int64_t count, bool allowShort) override {
    ++reads;
    return TDataFile::ReadBuffer(buffer, count, allowShort);
  }
  // A batch counts each of its pieces as a read, and once as a batch.
  void ReadPieces(std::span<TReadPiece> pieces) override {
    reads += static_cast<int>(pieces.size());
    ++batches;
    TDataFile::ReadPieces(pieces);
  }
  int batches = 0;
  void WriteBuffer(const void* buffer, int64_t count) override {
    ++writes;
    TDataFile::WriteBuffer(buffer, count);
  }
  int reads = 0;
  int writes = 0;
};

TEST_F(DataFileTest, SequentialReadsComeInBlocksAndARunIsOneWrite) {
  const int n = 1000;
  {
    auto file = NewFile(false);
    for (int i = 0; i < n; ++i) Append(*file, std::to_string(i));
    FlushAll(*file);
  }
  TCountingDataFile file(&owner, &list);
  file.fileName = Path("T.DAT");
  file.OpenFile();
  const int perBuffer = file.GetRecordsPerBuffer();
  ASSERT_EQ(perBuffer, 8192 / 58);
  file.reads = 0;
  TCursorDouble cursor;
  for (int32_t i = 1; i <= n; ++i) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(&cursor, i, TReadDirection::kForward, true, record));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(&record->Image[10])), std::to_string(i - 1));
    file.ReleaseRecord(record);
  }
  EXPECT_EQ(file.reads, (n + perBuffer - 1) / perBuffer);
  EXPECT_EQ(cursor.changeChecks, file.reads);  // one change check per miss

  // Ten changed neighbours go out in one write.
  for (int32_t i = 990; i < 1000; ++i) {
    TRecord* record = nullptr;
    file.GetRecord(&cursor, i, TReadDirection::kForward, true, record);
    record->Image[10] = 'z';
    record->MarkChanged();
    file.ReleaseRecord(record);
  }
  file.writes = 0;
  EXPECT_TRUE(file.FlushRecords());
  EXPECT_EQ(file.writes, 1);
  EXPECT_FALSE(file.FlushRecords());
}

// A flush into a journal's capture leaves the records it captured clean
// once the journal reached the file, and a record it could not take (pinned)
// changed, for the next flush to write.
TEST_F(DataFileTest, AJournalledFlushCleansWhatItCapturedAndNothingElse) {
  auto file = NewFile(false);
  for (int i = 0; i < 20; ++i) Append(*file, std::to_string(i));
  FlushAll(*file);
  TCursorDouble cursor;
  auto change = [&](int32_t number) {
    TRecord* record = nullptr;
    file->GetRecord(&cursor, number, TReadDirection::kForward, true, record);
    record->Image[10] = 'z';
    record->MarkChanged();
    return record;
  };
  for (int32_t number : {3, 4, 5, 12}) file->ReleaseRecord(change(number));
  TRecord* pinned = change(8);
  TWriteCapture capture;
  file->capture = &capture;
  EXPECT_TRUE(file->FlushRecords());
  file->capture = nullptr;
  EXPECT_EQ(capture.Writes().size(), 2u) << "records 3 to 5, and 12";
  file->MarkFlushed();
  EXPECT_TRUE(pinned->IsChanged());
  EXPECT_FALSE(file->FlushRecords()) << "the captured records are clean";
  file->ReleaseRecord(pinned);
  EXPECT_TRUE(file->FlushRecords()) << "the pinned record";
  EXPECT_FALSE(file->FlushRecords()) << "every record clean";
}

// The flush writes the records noted as changed instead of looking at every
// cached one: a record changed in any way reaches the file, also among many
// clean cached records, when changed while pinned or captured, when changed
// again after a journalled flush cleaned it, and when it is new.
TEST_F(DataFileTest, EveryWayOfChangingARecordReachesTheFile) {
  constexpr int kRows = 300;
  {
    auto file = NewFile(false);
    for (int i = 0; i < kRows; ++i) Append(*file, "r" + std::to_string(i));
    FlushAll(*file);
  }
  auto file = std::make_unique<TDataFile>(&owner, &list);
  file->fileName = Path("T.DAT");
  file->OpenFile();
  TCursorDouble cursor;
  auto get = [&](int32_t number) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file->GetRecord(&cursor, number, TReadDirection::kForward, true, record));
    return record;
  };
  // Every record cached and clean.
  for (int32_t number = 1; number <= kRows; ++number) file->ReleaseRecord(get(number));
  auto name = [](TRecord& record, char letter) { record.Image[10] = static_cast<uint8_t>(letter); };
  struct TCase {
    const char* how;
    int32_t number;
    std::function<void(TRecord&)> change;
  };
  TRecord other(file.get());
  other.RecordNumber = 250;
  other.Image[9] = 1;
  other.Image[10] = 'A';
  const std::vector<TCase> cases = {
      {"image edited and marked", 11,
       [&](TRecord& r) {
         name(r, 'm');
         r.MarkChanged();
       }},
      {"deleted", 12, [](TRecord& r) { r.SetDeleted(1); }},
      {"next free of a deleted slot", 13,
       [](TRecord& r) {
         r.Image[0] = 1;
         r.SetNextFree(0x01020304);
       }},
      {"auto-increment", 14, [](TRecord& r) { r.SetAutoIncValue(777); }},
      {"fields of another", 15, [&](TRecord& r) { r.SetFieldData(other); }},
      {"assigned a changed image", 250,
       [&](TRecord& r) {
         other.MarkChanged();
         r.Assign(other);
       }},
  };
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> expected;
  // A live slot reads back with its number as its next free slot.
  auto keep = [&](TRecord& record) {
    std::vector<uint8_t> image(record.Image.begin(), record.Image.begin() + record.ImageSize);
    if (image[0] == 0) platform::WriteLittleEndian32(&image[1], static_cast<uint32_t>(record.RecordNumber));
    expected.emplace_back(record.RecordNumber, image);
  };
  for (const TCase& c : cases) {
    TRecord* record = get(c.number);
    c.change(*record);
    ASSERT_TRUE(record->IsChanged()) << c.how;
    keep(*record);
    file->ReleaseRecord(record);
  }
  // Changed while pinned: the first flush passes it over.
  TRecord* pinned = get(20);
  name(*pinned, 'p');
  pinned->MarkChanged();
  keep(*pinned);
  // Cleaned by a journalled flush, then changed again.
  TRecord* again = get(30);
  name(*again, 'a');
  again->MarkChanged();
  file->ReleaseRecord(again);
  TWriteCapture capture;
  file->capture = &capture;
  file->FlushRecords();
  file->capture = nullptr;
  for (const TCapturedWrite& write : capture.Writes()) {
    file->Seek(0, write.offset);
    file->WriteBuffer(write.bytes.data(), static_cast<int64_t>(write.bytes.size()));
  }
  file->MarkFlushed();
  again = get(30);
  EXPECT_FALSE(again->IsChanged());
  name(*again, 'b');
  again->MarkChanged();
  keep(*again);
  file->ReleaseRecord(again);
  // A new record.
  TRecord* added = get(Append(*file, "new"));
  keep(*added);
  file->ReleaseRecord(added);
  ASSERT_GT(file->CachedCount(), 4 * expected.size()) << "most cached records clean";
  FlushAll(*file);
  file->ReleaseRecord(pinned);
  FlushAll(*file);
  EXPECT_FALSE(file->FlushRecords()) << "every record clean";
  file.reset();

  TDataFile fresh(&owner, &list);
  fresh.fileName = Path("T.DAT");
  fresh.OpenFile();
  for (const auto& [number, image] : expected) {
    TRecord* record = nullptr;
    ASSERT_TRUE(fresh.GetRecord(&cursor, number, TReadDirection::kForward, false, record));
    EXPECT_EQ(std::vector<uint8_t>(record->Image.begin(), record->Image.begin() + record->ImageSize), image)
        << "record " << number;
    fresh.ReleaseRecord(record);
  }
}

TEST_F(DataFileTest, AChangedTableStopsTheReadAndBackwardReadAheadEndsAtTheRecord) {
  {
    auto file = NewFile(false);
    for (int i = 0; i < 300; ++i) Append(*file, std::to_string(i));
    FlushAll(*file);
  }
  TCountingDataFile file(&owner, &list);
  file.fileName = Path("T.DAT");
  file.OpenFile();
  TCursorDouble cursor;
  cursor.changed = true;
  TRecord* record = nullptr;
  EXPECT_FALSE(file.GetRecord(&cursor, 5, TReadDirection::kForward, true, record));
  EXPECT_EQ(record, nullptr);
  cursor.changed = false;
  file.reads = 0;
  ASSERT_TRUE(file.GetRecord(&cursor, 300, TReadDirection::kBackward, true, record));
  file.ReleaseRecord(record);
  for (int32_t i = 300; i > 300 - file.GetRecordsPerBuffer(); --i) {
    ASSERT_TRUE(file.GetRecord(&cursor, i, TReadDirection::kBackward, true, record));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record->Image[10])), std::to_string(i - 1));
    file.ReleaseRecord(record);
  }
  EXPECT_EQ(file.reads, 1);

  // A cache smaller than a block still returns the asked record.
  owner.settings.dataBufferCount = 4;
  file.CloseFile();
  file.OpenFile();
  ASSERT_EQ(file.CacheCapacity(), 4u);
  for (int32_t i : {1, 150, 151, 299}) {
    ASSERT_TRUE(file.GetRecord(&cursor, i, TReadDirection::kForward, true, record));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record->Image[10])), std::to_string(i - 1));
    file.ReleaseRecord(record);
    EXPECT_LE(file.CachedCount(), 4u);
  }
}

// A scan's copy of a block shows an unwritten change of a cached image and
// adds nothing to the cache; a run read takes only the slots asked for.
TEST_F(DataFileTest, CopiedBlocksShowCachedChangesAndRunsReadOnlyTheirSlots) {
  {
    auto file = NewFile(false);
    for (int i = 0; i < 300; ++i) Append(*file, std::to_string(i));
    FlushAll(*file);
  }
  TCountingDataFile file(&owner, &list);
  file.fileName = Path("T.DAT");
  file.OpenFile();
  TCursorDouble cursor;
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetRecordRun(&cursor, 20, TReadDirection::kForward, 1, record));
  record->Image[10] = 'z';
  record->MarkChanged();
  file.ReleaseRecord(record);
  const size_t cached = file.CachedCount();
  EXPECT_EQ(cached, 1u);

  std::vector<uint8_t> images;
  ASSERT_TRUE(file.CopyRecords(&cursor, 10, 50, images));
  const size_t size = file.GetRecordSize();
  for (int32_t n = 10; n < 60; ++n) {
    const char* text = reinterpret_cast<const char*>(&images[(n - 10) * size + 10]);
    EXPECT_EQ(std::string(text), n == 20 ? std::string("z") + std::to_string(n - 1).substr(1) : std::to_string(n - 1));
  }
  EXPECT_EQ(file.CachedCount(), cached);
  cursor.changed = true;
  EXPECT_FALSE(file.CopyRecords(&cursor, 100, 5, images));
  cursor.changed = false;

  // Three slots from 200 in one read; 203 is then still to be read.
  file.reads = 0;
  ASSERT_TRUE(file.GetRecordRun(&cursor, 200, TReadDirection::kForward, 3, record));
  file.ReleaseRecord(record);
  for (int32_t n : {201, 202}) {
    ASSERT_TRUE(file.GetRecordRun(&cursor, n, TReadDirection::kForward, 1, record));
    file.ReleaseRecord(record);
  }
  EXPECT_EQ(file.reads, 1);
  ASSERT_TRUE(file.GetRecordRun(&cursor, 203, TReadDirection::kForward, 1, record));
  file.ReleaseRecord(record);
  EXPECT_EQ(file.reads, 2);
}

// Scattered slots a cursor will visit come in under one change check:
// consecutive ones in one read, cached ones and slots outside the file left
// out, at most a quarter of the cache; a changed table stops it before any
// read.
TEST_F(DataFileTest, PrefetchReadsScatteredSlotsUnderOneChangeCheck) {
  {
    auto file = NewFile(false);
    for (int i = 0; i < 300; ++i) Append(*file, std::to_string(i));
    FlushAll(*file);
  }
  owner.settings.dataBufferCount = 20;
  TCountingDataFile file(&owner, &list);
  file.fileName = Path("T.DAT");
  file.OpenFile();
  TCursorDouble cursor;
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetRecordRun(&cursor, 100, TReadDirection::kForward, 1, record));
  file.ReleaseRecord(record);

  cursor.changed = true;
  EXPECT_FALSE(file.PrefetchRecords(&cursor, {7, 250}));
  EXPECT_FALSE(file.IsCached(7));
  cursor.changed = false;

  file.reads = 0;
  cursor.changeChecks = 0;
  ASSERT_TRUE(file.PrefetchRecords(&cursor, {250, 7, 100, 8, 0, 301, 9, 5000, 120, 30, 31, 32, 33, 34, 35}));
  EXPECT_EQ(cursor.changeChecks, 1);
  EXPECT_EQ(file.reads, 3);    // 250, 7-9, 120: a quarter of the cache is five slots
  EXPECT_EQ(file.batches, 1);  // the three runs go to the file together
  for (int32_t n : {250, 7, 8, 9, 120}) {
    EXPECT_TRUE(file.IsCached(n)) << n;
    ASSERT_TRUE(file.GetRecordRun(&cursor, n, TReadDirection::kForward, 1, record));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record->Image[10])), std::to_string(n - 1));
    file.ReleaseRecord(record);
  }
  EXPECT_FALSE(file.IsCached(30));
  EXPECT_EQ(file.reads, 3);

  // Nothing to read: no change check either.
  cursor.changeChecks = 0;
  ASSERT_TRUE(file.PrefetchRecords(&cursor, {7, 8, 100}));
  EXPECT_EQ(cursor.changeChecks, 0);
  EXPECT_EQ(file.reads, 3);
}

// The first blocks a batch of records names: each live record's stored
// BLOBs in field order, none for a deleted slot, a field without a BLOB or
// a record that is not at hand. The fields are found by their stored type
// and offset, whatever lies between them.
TEST_F(DataFileTest, BlobHeadsComeFromTheCachedLiveRecordsInFieldOrder) {
  TDataFile file(&owner, &list);
  file.inMemory = true;
  file.fileName = "H.DAT";
  TDataFileLayout layout;
  layout.fields = LayOut({Field("NAME", kFieldTypeString, 20), Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo),
                          Field("SIZE", kFieldTypeLargeInt), Field("PIC", kFieldTypeBlob, 0, kSubTypeGraphic)});
  file.CreateFile(layout);
  const uint16_t body = layout.fields[1].Offset;
  const uint16_t pic = layout.fields[3].Offset;
  // Record r holds BODY head 10 r + 1 and PIC head 10 r + 2; record 2 has
  // no PIC, record 3 is deleted.
  for (int32_t r = 1; r <= 4; ++r) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, r, TReadDirection::kForward, false, record));
    record->Clear(true);
    record->Image[body] = 1;
    platform::WriteLittleEndian32(&record->Image[body + 1u], static_cast<uint32_t>(10 * r + 1));
    if (r != 2) {
      record->Image[pic] = 1;
      platform::WriteLittleEndian32(&record->Image[pic + 1u], static_cast<uint32_t>(10 * r + 2));
    }
    if (r == 3) record->SetDeleted(1);
    record->MarkChanged();
    file.ReleaseRecord(record);
  }
  std::vector<int32_t> heads;
  file.CachedBlobHeads({4, 2, 3, 1, 9}, heads);
  EXPECT_EQ(heads, (std::vector<int32_t>{41, 42, 21, 11, 12}));
  // Asked again, the same answer: nothing of one call stays for the next.
  file.CachedBlobHeads({1}, heads);
  EXPECT_EQ(heads, (std::vector<int32_t>{11, 12}));
}

// A run longer than a buffer is read ahead in one read under one change
// check, in either direction, beside a cache far smaller than the run; a
// slot written since (or with its change still in the cache) is never
// taken from the run's older copy.
TEST_F(DataFileTest, ALongRunIsReadOnceAndNeverOutlivesAWrite) {
  constexpr int32_t kSlots = 1000;
  {
    auto file = NewFile(false);
    for (int i = 0; i < kSlots; ++i) Append(*file, std::to_string(i));
    FlushAll(*file);
  }
  owner.settings.dataBufferCount = 20;
  struct TCase {
    const char* name;
    TReadDirection direction;
    int32_t from;
    int32_t to;
  };
  const TCase cases[] = {{"forward", TReadDirection::kForward, 1, kSlots},
                         {"backward", TReadDirection::kBackward, kSlots, 301},
                         {"forward from the middle", TReadDirection::kForward, 500, 899}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCountingDataFile file(&owner, &list);
    file.fileName = Path("T.DAT");
    file.OpenFile();
    ASSERT_GT(file.ReadAheadSlots(), kSlots);
    TCursorDouble cursor;
    file.reads = 0;
    const int32_t step = c.direction == TReadDirection::kForward ? 1 : -1;
    for (int32_t n = c.from; n != c.to + step; n += step) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecordRun(&cursor, n, c.direction, std::abs(c.to - n) + 1, record));
      ASSERT_EQ(std::string(reinterpret_cast<char*>(&record->Image[10])), std::to_string(n - 1));
      file.ReleaseRecord(record);
      ASSERT_LE(file.CachedCount(), 20u);
    }
    EXPECT_EQ(file.reads, 1);
    EXPECT_EQ(cursor.changeChecks, 1);
  }

  TCountingDataFile file(&owner, &list);
  file.fileName = Path("T.DAT");
  file.OpenFile();
  TCursorDouble cursor;
  TRecord* record = nullptr;
  ASSERT_TRUE(file.ReadAheadRun(&cursor, 1, TReadDirection::kForward, kSlots));
  EXPECT_TRUE(file.IsCached(kSlots));
  // Slot 5 changes in the cache: the cache's image wins over the run's.
  ASSERT_TRUE(file.GetRecordRun(&cursor, 5, TReadDirection::kForward, 1, record));
  record->Image[10] = 'z';
  record->MarkChanged();
  file.ReleaseRecord(record);
  ASSERT_TRUE(file.GetRecordRun(&cursor, 5, TReadDirection::kForward, 1, record));
  EXPECT_EQ(record->Image[10], 'z');
  file.ReleaseRecord(record);
  // Written, then pushed out of the cache by other slots: it is read again
  // from the file, not from the run read before the write.
  ASSERT_TRUE(file.FlushRecords());
  EXPECT_FALSE(file.IsCached(kSlots));
  for (int32_t n = 900; n < 940; ++n) {
    ASSERT_TRUE(file.GetRecordRun(&cursor, n, TReadDirection::kForward, 1, record));
    file.ReleaseRecord(record);
  }
  EXPECT_FALSE(file.IsCached(5));
  ASSERT_TRUE(file.GetRecordRun(&cursor, 5, TReadDirection::kForward, 1, record));
  EXPECT_EQ(record->Image[10], 'z');
  file.ReleaseRecord(record);
  // Dropping the cache (another process changed the table) drops the run.
  ASSERT_TRUE(file.ReadAheadRun(&cursor, 100, TReadDirection::kForward, 500));
  EXPECT_TRUE(file.IsCached(599));
  file.DropCache();
  EXPECT_FALSE(file.IsCached(599));
  // A changed table reads nothing; a short run stays with the cache.
  cursor.changed = true;
  file.reads = 0;
  EXPECT_FALSE(file.ReadAheadRun(&cursor, 100, TReadDirection::kForward, 500));
  cursor.changed = false;
  ASSERT_TRUE(file.ReadAheadRun(&cursor, 100, TReadDirection::kForward, file.GetRecordsPerBuffer()));
  EXPECT_FALSE(file.IsCached(100));
  EXPECT_EQ(file.reads, 0);
}

// A slot of the read-ahead run is copied out as GetRecord would give it
// (a live record carrying its own slot number, a deleted one its link in
// the free chain) without taking a cache entry; a cached slot, whose image
// may be newer, and a slot outside the run are left to GetRecord.
TEST_F(DataFileTest, ARunsSlotsAreCopiedAsGetRecordGivesThemWithoutACacheEntry) {
  constexpr int32_t kSlots = 300;
  {
    auto file = NewFile(false);
    for (int i = 0; i < kSlots; ++i) Append(*file, "row" + std::to_string(i));
    for (int32_t n : {7, 30, 31}) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, TReadDirection::kForward, false, record));
      file->FreeRecord(record);
      file->ReleaseRecord(record);
    }
    FlushAll(*file);
    // A live slot whose stored number is not its own (as a copied file
    // may hold): the image read names the slot it was read from.
    const int64_t at = file->DataOffset() + int64_t{11} * file->GetRecordSize() + 1;
    std::fstream bytes(Path("T.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(at);
    bytes.write("\x63\0\0\0", 4);
  }
  TDataFile reference(&owner, &list);
  reference.fileName = Path("T.DAT");
  reference.OpenFile();
  TCountingDataFile file(&owner, &list);
  file.fileName = Path("T.DAT");
  file.OpenFile();
  TCursorDouble cursor;
  ASSERT_LT(file.GetRecordsPerBuffer(), kSlots - 5);
  ASSERT_TRUE(file.ReadAheadRun(&cursor, 1, TReadDirection::kForward, kSlots - 5));
  ASSERT_TRUE(file.IsCached(kSlots - 5));
  file.reads = 0;
  const size_t size = file.GetRecordSize();
  std::vector<uint8_t> out(size + 8, 0xEE);
  for (int32_t n = 1; n <= kSlots - 5; ++n) {
    SCOPED_TRACE(n);
    TRecord* record = nullptr;
    ASSERT_TRUE(reference.GetRecord(nullptr, n, TReadDirection::kForward, false, record));
    const std::vector<uint8_t> expected(record->Image.begin(),
                                        record->Image.begin() + static_cast<std::ptrdiff_t>(size));
    reference.ReleaseRecord(record);
    ASSERT_EQ(file.CopyReadAheadImage(n, out.data(), out.size()), size);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)), expected);
    EXPECT_EQ(out[size], 0xEE);  // nothing past the image
    // A shorter room takes the image's first bytes.
    std::vector<uint8_t> head(5, 0);
    ASSERT_EQ(file.CopyReadAheadImage(n, head.data(), head.size()), 5u);
    EXPECT_EQ(head, std::vector<uint8_t>(expected.begin(), expected.begin() + 5));
  }
  EXPECT_EQ(file.CachedCount(), 0u);
  EXPECT_EQ(file.reads, 0);
  // Outside the run, and a slot the cache holds changed: nothing copied.
  EXPECT_EQ(file.CopyReadAheadImage(kSlots - 4, out.data(), out.size()), 0u);
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetRecordRun(&cursor, 3, TReadDirection::kForward, 1, record));
  record->Image[10] = 'z';
  record->MarkChanged();
  file.ReleaseRecord(record);
  EXPECT_EQ(file.CopyReadAheadImage(3, out.data(), out.size()), 0u);
  EXPECT_EQ(file.CopyReadAheadImage(4, out.data(), out.size()), size);
  // The image at hand comes from the cache first (the changed image, as
  // GetRecord gives it), else from the run; neither holding the slot, or a
  // slot outside the file, copies nothing. None of them reads the file.
  const int reads = file.reads;
  std::fill(out.begin(), out.end(), 0xEE);
  ASSERT_EQ(file.CopyImageAtHand(3, out.data(), out.size()), size);
  EXPECT_EQ(out[10], 'z');
  EXPECT_EQ(out[size], 0xEE);
  const std::vector<uint8_t> cached(out.begin(), out.begin() + 5);
  std::vector<uint8_t> run(size, 0);
  ASSERT_EQ(file.CopyReadAheadImage(4, run.data(), run.size()), size);
  ASSERT_EQ(file.CopyImageAtHand(4, out.data(), out.size()), size);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)), run);
  std::vector<uint8_t> head(5, 0);
  ASSERT_EQ(file.CopyImageAtHand(3, head.data(), head.size()), 5u);
  EXPECT_EQ(head, cached);
  EXPECT_EQ(file.CopyImageAtHand(kSlots - 4, out.data(), out.size()), 0u);
  EXPECT_EQ(file.CopyImageAtHand(0, out.data(), out.size()), 0u);
  EXPECT_EQ(file.CopyImageAtHand(kSlots + 10, out.data(), out.size()), 0u);
  EXPECT_EQ(file.reads, reads);
  EXPECT_EQ(file.CachedCount(), 1u);
}

TEST_F(DataFileTest, UnlockAllRecordsReleasesEachHeldLock) {
  auto file = NewFile(true);
  for (int32_t n : {1, 7, 200000000}) EXPECT_TRUE(file->LockRecord(n));
  TDataFile other(&owner, &list);
  other.inMemory = true;
  other.fileName = "T.DAT";
  ASSERT_EQ(CodeOf([&] { other.OpenFile(); }), VTDB_OSEACCES);  // created exclusively
  FlushAll(*file);
  file->CloseFile();
  file->OpenFile();
  other.OpenFile();
  EXPECT_TRUE(file->LockRecord(7));
  EXPECT_FALSE(other.LockRecord(7));
  EXPECT_TRUE(file->LockRecord(8));
  EXPECT_TRUE(file->UnlockAllRecords());
  EXPECT_TRUE(other.LockRecord(7));
  EXPECT_TRUE(other.LockRecord(8));
  EXPECT_TRUE(other.UnlockAllRecords());
  owner.settings.fileLockRule = {2, 0};
  EXPECT_TRUE(file->WriteLock());
  EXPECT_FALSE(other.WriteLock());
  EXPECT_TRUE(file->WriteUnlock());
  EXPECT_TRUE(other.WriteLock());
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

class DataFileStateTest : public vt::testing::TempFolderTest {
 protected:
  TOwnerDouble owner;
  TFileList list;
};

TEST_F(DataFileStateTest, EncryptedImagesAreScrambledAndReadBack) {
  TDataFile file(&owner, &list);
  file.fileName = Path("E.DAT");
  TDataFileLayout layout;
  layout.fields = FiveFields();
  layout.encrypted = true;
  layout.password = "secret";
  layout.description = "pictures";
  file.CreateFile(layout);
  Append(file, "plain text");
  FlushAll(file);
  file.CloseFile();
  std::vector<uint8_t> bytes = FileBytes(Path("E.DAT"));
  std::string stored(bytes.begin(), bytes.end());
  for (const char* text : {"FILESIZE", "plain text", "secret", "pictures"}) {
    EXPECT_EQ(stored.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(bytes[86], 1);  // the header itself is plain
  EXPECT_EQ(bytes[23], 5);

  file.OpenFile();
  EXPECT_EQ(file.GetPassword(), "secret");
  EXPECT_EQ(file.GetDescription(), "pictures");
  EXPECT_EQ(file.GetFieldDefinition(3).FieldName, "FILESIZE");
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetRecord(nullptr, 1, TReadDirection::kForward, false, record));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record->Image[10])), "plain text");
  file.ReleaseRecord(record);
}

TEST_F(DataFileStateTest, AnotherHandlersHeaderWriteIsSeenAndEmptyStartsOver) {
  TDataFile writer(&owner, &list);
  writer.fileName = Path("S.DAT");
  TDataFileLayout layout;
  layout.fields = FiveFields();
  writer.CreateFile(layout);
  FlushAll(writer);
  writer.CloseFile();
  writer.OpenFile();
  TDataFile reader(&owner, &list);
  reader.fileName = Path("S.DAT");
  reader.OpenFile();
  EXPECT_FALSE(reader.HeaderChanged());
  Append(writer, "a");
  Append(writer, "b");
  FlushAll(writer);
  EXPECT_TRUE(reader.HeaderChanged());
  EXPECT_EQ(reader.GetSlotCount(), 2);
  EXPECT_EQ(reader.GetLastAutoInc(), 2);

  writer.Empty();
  FlushAll(writer);
  EXPECT_EQ(writer.GetFileSize(), writer.DataOffset());
  EXPECT_EQ(writer.CachedCount(), 0u);
  EXPECT_EQ(Append(writer, "c"), 1);
  TRecord* record = nullptr;
  writer.GetRecord(nullptr, 1, TReadDirection::kForward, false, record);
  EXPECT_EQ(record->GetAutoIncValue(), 1);
  writer.ReleaseRecord(record);
}

TEST_F(DataFileStateTest, TrimmingKeepsPinnedImagesAndWritesChangedOnes) {
  owner.settings.dataBufferMemory = 58 * 8;
  TDataFile file(&owner, &list);
  file.fileName = Path("M.DAT");
  TDataFileLayout layout;
  layout.fields = FiveFields();
  file.CreateFile(layout);
  EXPECT_EQ(file.CacheCapacity(), 8u);
  std::vector<TRecord*> pinned;
  for (int i = 0; i < 12; ++i) {
    TRecord* record = nullptr;
    file.GetRecord(nullptr, i + 1, TReadDirection::kForward, false, record);
    record->Clear(true);
    record->MarkChanged();
    pinned.push_back(record);
  }
  EXPECT_EQ(file.CachedCount(), 12u);  // every image pinned: the cache grew
  for (int i = 0; i < 6; ++i) file.ReleaseRecord(pinned[i]);
  file.TrimCache();
  EXPECT_EQ(file.CachedCount(), 8u);
  EXPECT_EQ(file.GetFileSize(), file.DataOffset() + 6 * 58);  // the six released went out
  for (int i = 6; i < 12; ++i) file.ReleaseRecord(pinned[i]);
}

}  // namespace
}  // namespace vt::tables
