/*
 * Builds a small table, spoils its records, BLOB chains or index file, runs RepairTable over it
 * and checks the result, the log, the progress steps and the files. Each TableRepairTest starts
 * with an empty table R; WriteSlots or Build fills it, ChangeSlot or a direct edit damages it,
 * Repair runs the operation and ExpectEveryKeyFound compares records with indexes. The helpers
 * each work through a cursor of their own, so state passes between the steps through the table's
 * files. The remote test at the end uses no table and checks the request bytes against canned
 * replies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/index_keys.h"
#include "tables/storage/blob_block.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"

namespace vt::tables::table_repair {
namespace {

using namespace testing;

// ID auto-increment, CODE string 10 (primary key), NAME
// string 20 (non-unique index, text index) and BODY memo (text index).
enum : uint16_t { kIdField = 1, kCodeField, kNameField, kBodyField };

// The fraction .5 is 12:00:00 and 3723 seconds are 1 hour, 2 minutes and 3 seconds, which gives
// 13:02:03.
constexpr double kFixedNow = 46369.5 + 3723.0 / 86400;  // 2026-12-13 13:02:03
const std::string kFixedText = "2026-12-13 13:02:03";

// KeyFields holds field numbers counted from 1, as in the enum, while the fields vector counts
// from 0. That is why the tests reach BODY through kBodyField - 1.
TTableDefinition RepairDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
                              Field("NAME", kFieldTypeString, 20), Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo)});
  definition.indexes.primary.KeyFields[0] = kCodeField;
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFields[0] = kNameField;
  definition.indexes.secondaries = {byName};
  definition.indexes.text.KeyFields[0] = kNameField;
  definition.indexes.text.KeyFields[1] = kBodyField;
  return definition;
}

// The least a storage call needs as its cursor argument: it reports no change to the table and
// drops repair log lines, so the helpers can reach slots directly.
class TNoChange : public TStorageCursor {
 public:
  bool TableChanged() override { return false; }
  void ReportRepairLog(std::string_view) override {}
};

struct TRow {
  std::string code;
  std::string name;
  std::string body;
};

// Joins the hash with the byte count. The value is only good for comparison within one run, and a
// file that cannot be opened gives the same text as an empty one.
std::string FileHash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::to_string(std::hash<std::string>{}(bytes.str())) + ":" + std::to_string(bytes.str().size());
}

class TableRepairTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    Cursor("R")->CreateTable(RepairDefinition(), nullptr, {}, {}, false);
  }

  // Writes the rows straight into record slots (with their BLOBs), leaving
  // every index empty.
  void WriteSlots(const std::vector<TRow>& rows) {
    auto cursor = Open("R");
    TDataFile& data = cursor->Table()->DataFile();
    TNoChange storage;
    for (const TRow& row : rows) {
      TRecord* record = data.AllocateRecord(&storage);
      record->Clear(true);
      std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
      // The cursor's buffer and the stored image have separate sizes, so only GetRecordSize bytes
      // are copied here and on the way back.
      std::copy(record->Image.begin(), record->Image.begin() + data.GetRecordSize(), buffer.begin());
      cursor->SetTableFieldValue(kCodeField, buffer.data(), false, row.code.c_str());
      cursor->SetTableFieldValue(kNameField, buffer.data(), false, row.name.c_str());
      int32_t size = 0;
      ASSERT_EQ(cursor->OpenBlob(kBodyField, buffer.data(), true, size, true, kBlobOpenReadWrite), VTDB_NONE);
      ASSERT_EQ(cursor->PutBlob(kBodyField, buffer.data(), true, 0, static_cast<int32_t>(row.body.size()),
                                reinterpret_cast<const uint8_t*>(row.body.data())),
                VTDB_NONE);
      // The BLOBs are saved before their handles are stored in the buffer, and the buffer is
      // copied into the slot only after that. Copied earlier, the record would miss the reference
      // to its body.
      cursor->AssignBlobSequences(buffer.data(), true);
      cursor->SaveBlobs();
      cursor->StoreBlobHandles(buffer.data(), true);
      cursor->FreeAllBlobs(false);
      std::copy(buffer.begin(), buffer.begin() + data.GetRecordSize(), record->Image.begin());
      record->MarkChanged();
      data.ReleaseRecord(record);
    }
    cursor->Close();
  }

  // Changes slot n of the closed table in place.
  void ChangeSlot(int32_t n, const std::function<void(TRecord&)>& change) {
    auto cursor = Open("R");
    TDataFile& data = cursor->Table()->DataFile();
    TNoChange storage;
    TRecord* record = nullptr;
    data.GetRecord(&storage, n, TReadDirection::kForward, false, record);
    // The change goes straight into the record image and no index is told, so keys built from the
    // old content stay behind for the repair to find.
    change(*record);
    record->MarkChanged();
    data.ReleaseRecord(record);
    cursor->Close();
  }

  // Skips the field's first byte and reads the 32-bit little-endian number after it, which is the
  // number of the first BLOB block of the body.
  int32_t BodyReference(TRecord& record) {
    const TFieldDefinition body = RepairDefinition().fields[kBodyField - 1];
    return static_cast<int32_t>(platform::ReadLittleEndian32(record.GetImage() + body.Offset + 1));
  }

  // The log keeps the lines in the order they arrived; steps keeps the progress step names with
  // consecutive repeats folded into one.
  struct TRun {
    bool result = false;
    std::vector<std::string> log;
    std::vector<std::string> steps;
  };
  // The fixed clock makes the start and completion lines predictable, so a test can compare the
  // whole log. A false result means that damage was found, whether or not this run mended it.
  TRun Repair(bool verifyOnly, bool force = false) {
    TRun run;
    auto cursor = Cursor("R");
    cursor->SetRepairClock([] { return kFixedNow; });
    cursor->SetRepairLogCallback([&run](std::string_view line) { run.log.emplace_back(line); });
    cursor->SetRepairProgressCallback([&run](std::string_view step, int percent) {
      // A step reports many percentages under one name. Reports of A, A, B are kept as A, B, while
      // A, B, A would keep all three and show a step that ran twice.
      if (run.steps.empty() || run.steps.back() != step) run.steps.emplace_back(step);
      EXPECT_GE(percent, 0);
      EXPECT_LE(percent, 100);
    });
    run.result = cursor->RepairTable(verifyOnly, false, false, false, force);
    EXPECT_FALSE(cursor->IsOpen());
    return run;
  }
  // Compares whole lines, so a message ending in ", error fixed" does not count as the same
  // message without that ending.
  static bool Logged(const TRun& run, const std::string& line) {
    return std::find(run.log.begin(), run.log.end(), line) != run.log.end();
  }

  // The indexes the index file defines, the deleted-record index last.
  static std::vector<int> DefinedSlots(TIndexFile& index) {
    std::vector<int> slots;
    // Slot 0 is the primary index and counts only when it has key fields; an index file re-created
    // by the repair has none. The text index is not in the list, so its words are not checked
    // here.
    if (index.GetIndexDefinition(0).KeyFieldCount > 0) slots.push_back(0);
    for (int slot = 1; slot <= index.GetSecondaryIndexCount(); ++slot) slots.push_back(slot);
    slots.push_back(kDeletedIndex);
    return slots;
  }
  // Every active slot's key is in every index with its record number;
  // deleted slots are counted.
  void ExpectEveryKeyFound(int32_t expectedActive) {
    auto cursor = Open("R");
    TDataFile& data = cursor->Table()->DataFile();
    TIndexFile& index = cursor->Table()->IndexFile();
    std::vector<TFieldDefinition> fields;
    for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
    TNoChange storage;
    int32_t active = 0;
    for (int32_t n = 1; n <= data.GetSlotCount(); ++n) {
      TRecord* record = nullptr;
      data.GetRecord(&storage, n, TReadDirection::kForward, false, record);
      const bool deleted = record->IsDeleted() != 0;
      if (!deleted) ++active;
      for (int slot : DefinedSlots(index)) {
        // A deleted record belongs in the deleted-record index alone.
        if (deleted && slot != kDeletedIndex) continue;
        TIndexKeys keys(data.GetLanguageId(), data.GetSortId());
        keys.Load(slot, index.GetIndexDefinition(slot), fields, "R");
        TIndexTreeCursor tree(index, slot);
        // The comparison is a plain function without captures, so it gets the key builder through
        // the context pointer. The keys object has to outlive the tree cursor, which its earlier
        // declaration ensures.
        tree.SetCompare([](void* context, const uint8_t* a, const uint8_t* b,
                           size_t size) { return static_cast<TIndexKeys*>(context)->CompareKeys(a, b, size); },
                        &keys);
        std::vector<uint8_t> key(kMaxKeyBytes, 0);
        keys.BuildKey(record->GetImage(), key.data());
        // The search asks for the key together with the record number. With equal names, as in
        // rows 1 and 4, finding the key alone would not prove that this record is indexed.
        EXPECT_TRUE(TIndexKeyTree(tree).KeyExistsForRecord(key.data(), n)) << "slot " << n << " index " << slot;
      }
      data.ReleaseRecord(record);
    }
    EXPECT_EQ(active, expectedActive);
    // The index file keeps a record count of its own, which has to agree with the slots counted
    // above.
    EXPECT_EQ(index.GetRecordCount(), expectedActive);
  }

  // Codes are unique, but names repeat every three rows, which gives the non-unique index
  // duplicates. Bodies grow by 37 characters a row: row 1 has 737 x characters and then " word1",
  // 743 in all.
  std::vector<TRow> Rows(int count) {
    std::vector<TRow> rows;
    for (int i = 1; i <= count; ++i)
      rows.push_back({"C" + std::to_string(i), "name" + std::to_string(i % 3),
                      std::string(700 + 37 * i, 'x') + " word" + std::to_string(i)});
    return rows;
  }
  // Rows written and indexed by a forced rebuild.
  void Build(int count) {
    // WriteSlots leaves the indexes empty, so the forced rebuild is what makes the table sound
    // before a test damages it.
    WriteSlots(Rows(count));
    Repair(false, true);
  }
};

// Day 0 is 1899-12-30 and the fraction always counts forward from midnight. So -1.25 is day -2
// plus 0.75, 18:00 on 28 December, and not 06:00 on the 29th as in the OLE date convention.
TEST(RepairDateTime, FixedFormatFromTheDayCount) {
  struct TCase {
    double days;
    const char* text;
  };
  for (const TCase& c : {TCase{0, "1899-12-30 00:00:00"}, TCase{1.75, "1899-12-31 18:00:00"},
                         TCase{kFixedNow, "2026-12-13 13:02:03"}, TCase{-1.25, "1899-12-28 18:00:00"}})
    EXPECT_EQ(TDataCursor::FormatRepairDateTime(c.days), c.text) << c.days;
}

// The indexes are empty before the rebuild, yet a forced run must not report them as a mismatch:
// it was asked to rebuild them anyway.
TEST_F(TableRepairTest, ForcedRebuildLogsNoMismatchAndASoundTableVerifies) {
  WriteSlots(Rows(12));
  const TRun rebuild = Repair(false, true);
  EXPECT_FALSE(Logged(rebuild, "Indexes do not match record data and are invalid, starting to fix indexes"));
  EXPECT_FALSE(Logged(rebuild, "Invalid indexes fixed"));
  EXPECT_NE(std::find(rebuild.steps.begin(), rebuild.steps.end(), "Rebuilding indexes"), rebuild.steps.end());
  ExpectEveryKeyFound(12);

  const TRun verify = Repair(true);
  EXPECT_TRUE(verify.result);
  // Comparing the whole log makes any additional report fail the test, not just the ones thought
  // of here.
  EXPECT_EQ(verify.log, (std::vector<std::string>{"Verification of table R started at " + kFixedText,
                                                  "Verification of table R completed at " + kFixedText}));
  EXPECT_EQ(verify.steps, (std::vector<std::string>{"Verifying headers", "Verifying record and BLOB data"}));

  const TRun repair = Repair(false);
  EXPECT_TRUE(repair.result);
  EXPECT_EQ(repair.log, (std::vector<std::string>{"Repair of table R started at " + kFixedText,
                                                  "Repair of table R completed at " + kFixedText}));
}

TEST_F(TableRepairTest, DeletedIndexFileIsRebuiltFromTheRecords) {
  Build(20);
  ASSERT_TRUE(std::filesystem::remove(PathOf("R.IDX")));
  const TRun first = Repair(false);
  EXPECT_FALSE(first.result);
  EXPECT_TRUE(Logged(first, "Indexes do not match record data and are invalid, starting to fix indexes"));
  EXPECT_TRUE(Logged(first, "Invalid indexes fixed"));
  EXPECT_NE(std::find(first.steps.begin(), first.steps.end(), "Repairing indexes"), first.steps.end());
  // The first run returned false because it found damage; the second finds nothing left to mend.
  EXPECT_TRUE(Repair(false).result);
  // The re-created file knows only the deleted-record and text indexes.
  ExpectEveryKeyFound(20);
}

TEST_F(TableRepairTest, UniqueCollisionDeletesTheLaterRecord) {
  std::vector<TRow> rows = Rows(5);
  // The indexes are filled in slot order, so slot 2 takes the key C2 first and slot 4 collides
  // with it. Slot 4 is deleted and four live records remain.
  rows[3].code = rows[1].code;  // slot 4 repeats slot 2's CODE
  WriteSlots(rows);
  const TRun run = Repair(false);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(
      Logged(run, "Error rebuilding index keys for physical record # 4, error fixed but physical record deleted"));
  EXPECT_FALSE(
      Logged(run, "Error rebuilding index keys for physical record # 2, error fixed but physical record deleted"));
  EXPECT_TRUE(Repair(true).result);
  ExpectEveryKeyFound(4);
}

TEST_F(TableRepairTest, ZeroAutoIncrementGetsTheNextHeaderValue) {
  Build(4);
  ChangeSlot(3, [](TRecord& record) { record.SetAutoIncValue(0); });
  const TRun run = Repair(false);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(Logged(run, "Logical record ID for physical record # 3 is invalid, error fixed"));
  // ChangeSlot serves as a reader here. Four records were numbered before, so the repaired one
  // gets 5 and not its old value 3.
  ChangeSlot(3, [](TRecord& record) { EXPECT_EQ(record.GetAutoIncValue(), 5); });
  EXPECT_TRUE(Repair(true).result);
  ExpectEveryKeyFound(4);
}

TEST_F(TableRepairTest, VerifyOnlyLeavesDamagedFilesByteIdentical) {
  Build(6);
  ChangeSlot(2, [](TRecord& record) { record.SetAutoIncValue(0); });
  ChangeSlot(5, [this](TRecord& record) {
    const TFieldDefinition body = RepairDefinition().fields[kBodyField - 1];
    // Six short bodies make a small BLOB file, so block 99999 lies beyond its end.
    platform::WriteLittleEndian32(record.GetImage() + body.Offset + 1, 99999);
    (void)BodyReference(record);
  });
  const std::vector<std::string> files = {PathOf("R.DAT"), PathOf("R.IDX"), PathOf("R.BLB")};
  std::vector<std::string> before;
  // The hashes are taken after the damage is written and closed, so they record the damaged state
  // that a verification has to leave alone.
  for (const std::string& file : files) before.push_back(FileHash(file));
  const TRun run = Repair(true);
  EXPECT_FALSE(run.result);
  // The expected lines lack ", error fixed", since a verification names the damage without mending
  // it.
  EXPECT_TRUE(Logged(run, "Logical record ID for physical record # 2 is invalid"));
  EXPECT_TRUE(Logged(run, "Invalid BLOB offset into BLOB file for physical record # 5"));
  EXPECT_TRUE(Logged(run, "Indexes do not match record data and are invalid"));
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(FileHash(files[i]), before[i]) << files[i];
}

TEST_F(TableRepairTest, DamagedBlobChainsAreReportedAndFixed) {
  Build(3);
  // Slot 1: a reference past the BLOB file; slot 2: its first block's next
  // link points back at itself.
  ChangeSlot(1, [](TRecord& record) {
    const TFieldDefinition body = RepairDefinition().fields[kBodyField - 1];
    platform::WriteLittleEndian32(record.GetImage() + body.Offset + 1, 99999);
  });
  int32_t first = 0;
  // Only reads the reference; the block itself is changed below through the BLOB file.
  ChangeSlot(2, [&](TRecord& record) { first = BodyReference(record); });
  {
    auto cursor = Open("R");
    TNoChange storage;
    TBlock* block = nullptr;
    ASSERT_TRUE(cursor->Table()->BlobFile().GetBlock(&storage, first, block, 1, false));
    // The chain now loops on its first block, so a repair that followed the links without a check
    // would never reach the end.
    block->SetNext(first);
    cursor->Table()->BlobFile().ReleaseBlock(block);
    cursor->Close();
  }
  const TRun run = Repair(false);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(Logged(run, "Invalid BLOB offset into BLOB file for physical record # 1, error fixed"));
  // The wording for a looping chain is left open and any line naming record 2 will do. With three
  // records the search cannot match a longer number such as 20.
  bool slot2Reported = false;
  for (const std::string& line : run.log)
    slot2Reported = slot2Reported || line.find("physical record # 2") != std::string::npos;
  EXPECT_TRUE(slot2Reported);
  EXPECT_TRUE(Repair(true).result);
}

TEST_F(TableRepairTest, UnreadableTextIndexParametersAreReplacedAndTheIndexesRebuilt) {
  Build(5);
  {
    // The parameter chain now starts at a leaf of the primary index.
    auto cursor = Open("R");
    TIndexFile& index = cursor->Table()->IndexFile();
    // The primary index needs a root page, since its page number is what gets planted as the start
    // of the parameter chain.
    ASSERT_NE(index.GetRootPageNumber(0), 0);
    index.SetDataRootPageNumber(kTextIndex, index.GetRootPageNumber(0));
    // Without the mark the altered page number might stay in memory and never reach the file.
    index.MarkHeaderChanged();
    cursor->Close();
  }
  // Verifying first shows that the damage is reported and also still there for the repair that
  // follows.
  const TRun verify = Repair(true);
  EXPECT_FALSE(verify.result);
  EXPECT_TRUE(Logged(verify, "Invalid or corrupt text indexing parameters in index"));
  const TRun repair = Repair(false);
  EXPECT_FALSE(repair.result);
  EXPECT_TRUE(Logged(repair, "Invalid or corrupt text indexing parameters in index, error fixed"));
  EXPECT_TRUE(Logged(repair, "Invalid indexes fixed"));
  EXPECT_TRUE(Repair(true).result);
  ExpectEveryKeyFound(5);
}

// Both calls ask for verification only, so even a run that changes nothing needs exclusive access
// and a closed cursor. The shared cursor is never opened and so does not stand in the way of the
// second one.
TEST_F(TableRepairTest, PreconditionsRaiseBeforeAnythingOpens) {
  auto shared = Cursor("R", false);
  EXPECT_EQ(CodeOf([&] { shared->RepairTable(true, false, false, false, false); }), VTDB_NEEDEXCLACCESS);
  auto open = Open("R");
  EXPECT_EQ(CodeOf([&] { open->RepairTable(true, false, false, false, false); }), VTDB_TABLEOPEN);
}

}  // namespace
}  // namespace vt::tables::table_repair

namespace vt::tables::table_repair {
namespace {

using namespace testing;

// A closed cursor of a remote session sends the repair as one request; the
// force flag travels only to servers that know it.
class RemoteRepairTest : public RemoteCursorTest {};

TEST_F(RemoteRepairTest, RequestCarriesTheFlagsAndTheResult) {
  struct TCase {
    TCurrency version;
    bool force;
    uint8_t reply;
    std::vector<std::string> flags;  // in-memory, verify, adopt, progress, log[, force]
  };
  const std::string on(1, '\1');
  // Built with an explicit length, because a string made from the literal "\0" would be empty and
  // not one zero byte.
  const std::string off(1, '\0');
  // Version 30700 gets five flags although force is set; from 30800 on the sixth is sent, and
  // 31100 shows that it is sent when off as well.
  for (const TCase& c :
       {TCase{30700, true, 1, {off, on, off, on, off}}, TCase{30800, true, 0, {off, on, off, on, off, on}},
        TCase{31100, false, 1, {off, on, off, on, off, off}}}) {
    TDataSession session;
    TCannedExchange exchange;
    session.SetExchange(&exchange);
    session.SetRemote(true);
    session.SetServerVersion(c.version);
    // The first two replies are used up before the repair request. The 9 from the second comes
    // back as that request's first parameter, and the last reply carries the repair result.
    exchange.replies = {ReplyOf(0, {Int32(3)}), ReplyOf(0, {Int32(9)}),
                        ReplyOf(0, {std::string(1, static_cast<char>(c.reply))})};
    TDataCursor cursor(session.OpenDataDirectory("Pics", ""));
    cursor.SetTableName("B");
    cursor.SetExclusive(true);
    EXPECT_EQ(cursor.RepairTable(true, false, true, false, c.force), c.reply != 0) << c.version;
    ASSERT_FALSE(exchange.requests.empty());
    const std::vector<uint8_t>& request = exchange.requests.back();
    EXPECT_EQ(CodeOfRequest(request), REQUEST_REPAIRTABLE);
    std::vector<std::string> params = Params(request);
    // Two parameters precede the flags, so version 30700 sends seven in all and the other two send
    // eight.
    ASSERT_EQ(params.size(), 2 + c.flags.size()) << c.version;
    EXPECT_EQ(params[0], Int32(9));
    EXPECT_EQ(params[1], "B");
    EXPECT_EQ(std::vector<std::string>(params.begin() + 2, params.end()), c.flags) << c.version;
  }
}

}  // namespace
}  // namespace vt::tables::table_repair
