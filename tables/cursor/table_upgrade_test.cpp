/*
 * Builds tables in the old versions 1 to 4 from described layouts, runs UpgradeTable on them and
 * compares the resulting files, log lines, progress steps and field values with what the layout
 * predicts. Most data comes from ShopLayout, whose rows are computed from the row number, so
 * ExpectShopRows can recompute the wanted values after the upgrade. Upgrade runs one cursor with a
 * fixed clock and collects its callbacks, while FolderFiles takes snapshots that show whether a
 * refused or failed upgrade touched anything. Further cases damage headers and BLOB links, keep
 * the table in memory, encrypt it, or replay server replies for a remote cursor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tables/base/numbers.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/index_file.h"
#include "tests/support/old_table_writer.h"

namespace vt::tables::table_upgrade {
namespace {

using namespace testing;
using vt::testing::BuildOldTable;
using vt::testing::Int32Cell;
using vt::testing::OldFieldOffsets;
using vt::testing::OldRecordLength;
using vt::testing::PackedDecimalCell;
using vt::testing::TOldFieldLayout;
using vt::testing::TOldIndexLayout;
using vt::testing::TOldRow;
using vt::testing::TOldTableLayout;
using vt::testing::WriteOldTable;

// The fraction is the time of day: 0.5 is 12:00:00 and 3723 seconds add 1 h 2 min 3 s, giving
// 13:02:03. Changing it means changing the two texts below as well, since the log lines are
// compared whole.
constexpr double kFixedNow = 46369.5 + 3723.0 / 86400;  // 2026-12-13 13:02:03
const std::string kStarted = " to version 3.00 started at 2026-12-13 13:02:03";
const std::string kCompleted = " to version 3.00 completed at 2026-12-13 13:02:03";
// These three are endings of log lines; a test puts the subject and table name in front, as in "40
// records of OLD2" + kLatest.
const std::string kLatest = " upgraded to latest table version 3.00";

// Fields of the old tables: ID auto-increment, CODE string 10 (primary),
// NAME string 20 (index ByName), PRICE BCD with 2 decimals, ADDED timestamp
// defaulting to "NOW", BODY and NOTES memos.
enum : uint16_t { kIdField = 1, kCodeField, kNameField, kPriceField, kAddedField, kBodyField, kNotesField };

// The arguments are positional, so a field that needs a late one must fill those before it: PRICE
// passes 0 for size to reach its 2 decimals. The three texts come in the order minimum, maximum,
// default.
TOldFieldLayout OldField(std::string name, uint8_t type, uint8_t subType = 0, uint8_t size = 0, uint8_t decimals = 0,
                         std::string minValue = "", std::string maxValue = "", std::string defaultValue = "") {
  TOldFieldLayout field;
  field.name = std::move(name);
  field.type = type;
  field.subType = subType;
  field.size = size;
  field.decimals = decimals;
  field.minValue = std::move(minValue);
  field.maxValue = std::move(maxValue);
  field.defaultValue = std::move(defaultValue);
  return field;
}

// The length is k * 37 modulo 300 and the first letter moves with k, so neighbouring rows differ
// in both. Body(3) has 111 characters starting with "d", Body(8) has 296, more than two blocks of
// 128 bytes. The text is empty only when k is a multiple of 300, and callers then expect "<null>".
std::string Body(int k) {
  std::string text;
  for (int i = 0; i < (k * 37) % 300; ++i) text += static_cast<char>('a' + (i + k) % 26);
  return text;
}

// The zero padding makes text order equal number order up to 999, which the primary order check in
// ExpectShopRows relies on: C009 sorts before C010.
std::string Code(int k) {
  char text[8];
  std::snprintf(text, sizeof text, "C%03d", k);
  return text;
}

// Rows 1..rows, row 5 deleted, NOTES only on even rows, BODY empty on every
// rows multiple of 9. PRICE k + 1.23 as packed decimal (k x 100 + 123, two
// decimals).
TOldTableLayout ShopLayout(uint8_t version, int rows) {
  TOldTableLayout oldTable;
  oldTable.version = version;
  oldTable.blobBlockSize = 128;
  oldTable.description = "old shop";
  // The order must match the field enum above, whose numbers start at 1; a field's definition and
  // cell therefore stand at its number minus 1.
  oldTable.fields = {OldField("ID", 6, 29),
                     OldField("CODE", 1, 0, 10),
                     OldField("NAME", 1, 0, 20),
                     OldField("PRICE", 8, 0, 0, 2),
                     OldField("ADDED", 11, 0, 0, 0, "", "", "NOW"),
                     OldField("BODY", 3, 22),
                     OldField("NOTES", 3, 22)};
  // The primary index is the one without a name and comes first in the list; ByName is not unique,
  // because its names repeat every seven rows.
  TOldIndexLayout primary;
  primary.fields = {kCodeField};
  primary.unique = true;
  TOldIndexLayout byName;
  byName.name = "ByName";
  byName.fields = {kNameField};
  oldTable.indexes = {primary, byName};
  for (int k = 1; k <= rows; ++k) {
    TOldRow row;
    // The row number doubles as the auto-increment value. The ID cell itself stays unset, yet
    // ExpectShopRows wants ID to read back as k.
    row.autoInc = k;
    // The deleted row still takes a slot and gets its cells, so row 6 stays the sixth record. With
    // fewer than five rows nothing is deleted.
    row.deleted = k == 5;
    row.cells.resize(oldTable.fields.size());
    row.cells[kCodeField - 1] = Code(k);
    row.cells[kNameField - 1] = "Name " + std::to_string(k % 7);
    // For k = 3 the cell is built from 4232, and ExpectShopRows wants 42300 back, which is 4.23 in
    // ten-thousandths.
    row.cells[kPriceField - 1] = PackedDecimalCell(int64_t{k} * 1000 + 1232);
    row.cells[kBodyField - 1] = Body(k);
    if (k % 2 == 0) row.cells[kNotesField - 1] = "notes of " + std::to_string(k);
    oldTable.rows.push_back(row);
  }
  return oldTable;
}

// Fixture for the upgrade tests on local tables: it adds the upgrade run, folder snapshots and
// content checks to the folder, session and cursor helpers of CursorTest.
class TableUpgradeTest : public CursorTest {
 protected:
  struct TRun {
    std::vector<std::string> log;
    std::vector<std::pair<std::string, int>> progress;
  };
  // Runs one upgrade with both flags set and returns what the callbacks reported. If the upgrade
  // throws, the exception passes through to the test and the collected run is lost, so failure
  // tests check the folder instead of the log.
  TRun Upgrade(const std::string& name, std::function<void(int)> fault = {}) {
    // Declared before the cursor because the callbacks hold a reference to it; the cursor is
    // destroyed first and cannot call into a dead object.
    TRun run;
    auto cursor = Cursor(name, false);
    // Log lines carry the time, so without the fixed clock they could not be compared as whole
    // texts.
    cursor->SetRepairClock([] { return kFixedNow; });
    cursor->SetUpgradeLogCallback([&run](std::string_view line) { run.log.emplace_back(line); });
    cursor->SetUpgradeProgressCallback(
        [&run](std::string_view step, int percent) { run.progress.emplace_back(std::string(step), percent); });
    // The hook is set only when a test passes one; it receives the number of the step reached and
    // makes the upgrade fail by throwing.
    if (fault) cursor->SetUpgradeFaultHook(std::move(fault));
    cursor->UpgradeTable(true, true);
    EXPECT_FALSE(cursor->IsOpen());
    return run;
  }
  // Maps each file name in the table folder to its full content. Comparing two snapshots with ==
  // therefore catches a changed byte, a missing file and a leftover temporary or backup file
  // alike.
  std::map<std::string, std::vector<uint8_t>> FolderFiles() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(Home()))
      files[entry.path().filename().string()] = FileBytes(entry.path().string());
    return files;
  }
  std::string StringField(TDataCursor& cursor, uint16_t field, const std::vector<uint8_t>& record) {
    bool isNull = false;
    // The buffer is zero-filled and the result is built up to the first zero byte, so the field's
    // text has to be shorter than 256 characters.
    std::vector<char> value(256, 0);
    cursor.GetFieldValue(field, record.data(), isNull, value.data());
    return isNull ? "<null>" : std::string(value.data());
  }
  // Reads a memo in the order the cursor needs: null test, OpenBlob for the size, GetBlob for the
  // bytes, FreeBlob to give the BLOB up again. A null field returns "<null>" before anything is
  // opened, which leaves nothing to free.
  std::string BlobText(TDataCursor& cursor, uint16_t field, std::vector<uint8_t>& record) {
    bool isNull = false;
    cursor.GetFieldValue(field, record.data(), isNull, nullptr);
    if (isNull) return "<null>";
    int32_t size = 0;
    EXPECT_EQ(cursor.OpenBlob(field, record.data(), false, size), VTDB_NONE);
    std::string text(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(field, record.data(), false, 0, size, reinterpret_cast<uint8_t*>(text.data()), read),
              VTDB_NONE);
    EXPECT_EQ(cursor.FreeBlob(field, record.data(), false), VTDB_NONE);
    return text;
  }
  // Every live row through the primary index, checked against the oldTable.
  void ExpectShopRows(const std::string& name, const TOldTableLayout& oldTable) {
    auto cursor = OpenCursor(name);
    std::vector<uint8_t> record(cursor->RecordBufferSize());
    const TFieldDefinition body = cursor->GetFieldDefinition(kBodyField).definition;
    const TFieldDefinition notes = cursor->GetFieldDefinition(kNotesField).definition;
    int seen = 0;
    std::string lastCode;
    while (cursor->GetNextRecord(record.data()) == VTDB_NONE) {
      ++seen;
      // The 32-bit number at byte 1 of the record tells which layout row this is. The two range
      // checks are ASSERTs because the number is used as an index into oldTable.rows straight
      // afterwards.
      const int32_t k = static_cast<int32_t>(platform::ReadLittleEndian32(&record[1]));
      ASSERT_GE(k, 1);
      ASSERT_LE(k, static_cast<int32_t>(oldTable.rows.size()));
      const TOldRow& row = oldTable.rows[static_cast<size_t>(k - 1)];
      EXPECT_FALSE(row.deleted);
      const std::string code = StringField(*cursor, kCodeField, record);
      EXPECT_EQ(code, Code(k));
      // lastCode starts empty, so the first code passes too. The strict comparison rejects a
      // repeated record as well as a wrong order.
      EXPECT_LT(lastCode, code) << "primary order";
      lastCode = code;
      EXPECT_EQ(StringField(*cursor, kNameField, record), *row.cells[kNameField - 1]);
      bool isNull = true;
      TBcd price;
      cursor->GetFieldValue(kPriceField, record.data(), isNull, &price);
      EXPECT_FALSE(isNull);
      EXPECT_EQ(BcdToCurrency(price), int64_t{k} * 10000 + 12300) << k;
      int32_t id = 0;
      cursor->GetFieldValue(kIdField, record.data(), isNull, &id);
      EXPECT_EQ(id, k);
      const std::string bodyText = Body(k);
      EXPECT_EQ(BlobText(*cursor, kBodyField, record), bodyText.empty() ? "<null>" : bodyText) << k;
      EXPECT_EQ(BlobText(*cursor, kNotesField, record), k % 2 == 0 ? *row.cells[kNotesField - 1] : "<null>");
      // Versions before 4 number the BLOBs by slot and field position.
      const int32_t blobSequence = oldTable.version < 4 ? (k - 1) * 2 : oldTable.firstSequence - 1 + (k - 1) * 2;
      // The sequence number is read straight from the record, 5 bytes into the memo field, because
      // the field access calls used above do not return it. It is checked for null memos too.
      EXPECT_EQ(platform::ReadLittleEndian32(&record[body.Offset + 5]), static_cast<uint32_t>(blobSequence + 1));
      EXPECT_EQ(platform::ReadLittleEndian32(&record[notes.Offset + 5]), static_cast<uint32_t>(blobSequence + 2));
    }
    // One row less than the layout has, so callers must pass a layout with exactly one deleted
    // row, which ShopLayout gives from five rows on.
    EXPECT_EQ(seen, static_cast<int>(oldTable.rows.size()) - 1);
    EXPECT_EQ(cursor->GetRecordCount(), seen);
    // The rebuilt indexes answer keys and order.
    std::vector<uint8_t> key(cursor->RecordBufferSize(), 0);
    // The lookup by CODE must come before SetIndexName, while the primary index is still the
    // active one. Row 3 is expected because 3 % 7 gives "Name 3".
    const std::string wanted = Code(3);
    cursor->SetTableFieldValue(kCodeField, key.data(), false, wanted.c_str());
    ASSERT_TRUE(cursor->FindKey(false, key.data(), record.data(), 0, false, 0));
    EXPECT_EQ(StringField(*cursor, kNameField, record), "Name 3");
    cursor->SetIndexName("ByName");
    std::string lastName;
    int byName = 0;
    // The earlier loop and FindKey left the cursor elsewhere, so the walk through ByName has to
    // start again at the beginning.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == VTDB_NONE) {
      const std::string name = StringField(*cursor, kNameField, record);
      // Equal neighbours are allowed here, as 40 rows share only seven names. Counting the rows
      // shows that the index holds as many entries as there are live records.
      EXPECT_LE(lastName, name);
      lastName = name;
      ++byName;
    }
    EXPECT_EQ(byName, seen);
  }
  // Matches a whole line, including the table name; part of a line does not count.
  static bool Logged(const TRun& run, const std::string& line) {
    return std::find(run.log.begin(), run.log.end(), line) != run.log.end();
  }
  // Reduces the progress reports to the sequence of step names: repeats in a row collapse into
  // one, while a step that returns after another one is listed again. On the way each percentage
  // is checked to lie in 0 to 100.
  static std::vector<std::string> Steps(const TRun& run) {
    std::vector<std::string> steps;
    for (const auto& [step, percent] : run.progress) {
      if (steps.empty() || steps.back() != step) steps.push_back(step);
      EXPECT_GE(percent, 0);
      EXPECT_LE(percent, 100);
    }
    return steps;
  }
};

TEST_F(TableUpgradeTest, VersionTwoWithBlobsBecomesCurrentWithBackupsAndRebuiltIndexes) {
  const TOldTableLayout oldTable = ShopLayout(2, 40);
  WriteOldTable(Home(), "OLD2", oldTable);
  const auto before = FolderFiles();

  const TRun run = Upgrade("OLD2");

  const auto after = FolderFiles();
  // The backups hold the old bytes unchanged: .DUP for .DAT, .IUP for .IDX and .BUP for .BLB.
  // Together with the three new files that makes the six files counted below.
  EXPECT_EQ(after.at("OLD2.DUP"), before.at("OLD2.DAT"));
  EXPECT_EQ(after.at("OLD2.IUP"), before.at("OLD2.IDX"));
  EXPECT_EQ(after.at("OLD2.BUP"), before.at("OLD2.BLB"));
  EXPECT_EQ(after.size(), 6u) << "no temporary file stays";
  // The old BLOB file is a 512-byte header followed by blocks of 128 bytes, the size set in
  // ShopLayout, so the block count follows from the file size.
  const int blocks = static_cast<int>((before.at("OLD2.BLB").size() - 512) / 128);
  // An ASSERT, because the next checks take the first seven lines by iterator and the last one by
  // back(), which a shorter log would not allow.
  ASSERT_GE(run.log.size(), 8u);
  // The order of these lines is part of the check: fields, records, indexes, BLOB header, BLOB
  // blocks, then the repair. The lines the repair writes after its start are left open, and only
  // the final line is pinned again.
  EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.begin() + 7),
            (std::vector<std::string>{"Upgrade of table OLD2" + kStarted, "Field definitions of OLD2" + kLatest,
                                      "40 records of OLD2" + kLatest, "Index definitions of OLD2" + kLatest,
                                      "BLOB header of OLD2" + kLatest,
                                      std::to_string(blocks) + " BLOB blocks of OLD2" + kLatest,
                                      "Repair of table OLD2 started at 2026-12-13 13:02:03"}));
  EXPECT_EQ(run.log.back(), "Upgrade of table OLD2" + kCompleted);
  const std::vector<std::string> steps = Steps(run);
  for (const std::string step : {"Upgrading field definitions for OLD2", "Upgrading records for OLD2",
                                 "Upgrading index definitions for OLD2", "Upgrading BLOB blocks for OLD2"}) {
    auto at = std::find(run.progress.rbegin(), run.progress.rend(), std::make_pair(step, 100));
    EXPECT_NE(at, run.progress.rend()) << step << " ends with 100";
  }
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Rebuilding indexes"), steps.end());

  uint8_t header[kDataHeaderSize];
  Cursor("OLD2")->GetDataHeader(header);
  EXPECT_EQ(header[8], 5);
  // Two numbers for each of the 40 slots, the deleted row included; row 40 holds 79 and 80.
  EXPECT_EQ(DecodeDataHeader(header).LastBlobSequence, 2 * 40);
  EXPECT_EQ(DecodeDataHeader(header).EngineVersionStamp, 32600);
  ExpectShopRows("OLD2", oldTable);
  auto cursor = OpenCursor("OLD2");
  // The old default text "NOW" has to be translated into the keyword of the current version, not
  // just copied.
  EXPECT_EQ(cursor->GetFieldDefinition(kAddedField).definition.DefaultValue, "CURRENT_TIMESTAMP");
  EXPECT_EQ(cursor->GetDescription(), "old shop");
}

TEST_F(TableUpgradeTest, VersionFourKeepsSequenceNumbersAndCharacterCase) {
  TOldTableLayout oldTable = ShopLayout(4, 20);
  oldTable.fields[kCodeField - 1].charCase = 2;
  WriteOldTable(Home(), "OLD4", oldTable);

  const TRun run = Upgrade("OLD4");

  // A version 4 table logs a step for its index header where version 2 logs one for its index
  // definitions, so the definitions step must be absent from both the log and the progress.
  EXPECT_TRUE(Logged(run, "Index header of OLD4" + kLatest));
  EXPECT_FALSE(Logged(run, "Index definitions of OLD4" + kLatest));
  const std::vector<std::string> steps = Steps(run);
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "Upgrading index definitions for OLD4"), steps.end());
  ExpectShopRows("OLD4", oldTable);
  auto cursor = OpenCursor("OLD4");
  EXPECT_EQ(cursor->GetFieldDefinition(kCodeField).definition.CharCase, 2);
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 20);
}

// The table's own locale reads its old value texts, without touching the
// process's formats.
TEST_F(TableUpgradeTest, OldValueTextsAreReadInTheTablesLocale) {
  TOldTableLayout oldTable;
  oldTable.version = 1;
  oldTable.languageId = 1031;
  // The day 31 cannot be a month and "1,5" needs a decimal comma, so neither text can be read
  // correctly by accident. The words DATE and TIME are not values but old names for the current
  // date and time, and are translated into keywords below.
  oldTable.fields = {OldField("BORN", 2, 0, 0, 0, "31.12.1999", "DATE"), OldField("RATE", 7, 0, 0, 0, "", "1,5"),
                     OldField("AT", 10, 0, 0, 0, "", "", "TIME"), OldField("NAME", 1, 0, 10)};
  TOldIndexLayout primary;
  primary.fields = {4};
  primary.unique = true;
  oldTable.indexes = {primary};
  WriteOldTable(Home(), "LOC", oldTable);
  Upgrade("LOC");
  auto cursor = OpenCursor("LOC");
  EXPECT_EQ(cursor->GetFieldDefinition(1).definition.MinValue, "1999-12-31");
  EXPECT_EQ(cursor->GetFieldDefinition(1).definition.MaxValue, "CURRENT_DATE");
  EXPECT_EQ(cursor->GetFieldDefinition(2).definition.MaxValue, "1.5");
  EXPECT_EQ(cursor->GetFieldDefinition(3).definition.DefaultValue, "CURRENT_TIME");
}

TEST_F(TableUpgradeTest, CurrentAndNewerTablesAreOnlyLogged) {
  Create("V5");
  Create("V6");
  {
    // Byte 8 of the data header is the table version. Raising it from 5 to 6 is enough to make a
    // table that looks newer than the engine.
    std::vector<uint8_t> data = FileBytes(PathOf("V6.DAT"));
    data[8] = 6;
    WriteFile("V6.DAT", std::string(data.begin(), data.end()));
  }
  const auto before = FolderFiles();
  EXPECT_EQ(Upgrade("V5").log,
            (std::vector<std::string>{"V5 is already at the highest table version of 3.00, upgrade aborted"}));
  EXPECT_EQ(Upgrade("V6").log, (std::vector<std::string>{
                                   "V6 is already at a higher table version then the current engine version, upgrade "
                                   "aborted"}));
  int calls = 0;
  auto quiet = Cursor("V5", false);
  quiet->SetUpgradeLogCallback([&calls](std::string_view) { ++calls; });
  quiet->UpgradeTable(false, false);
  EXPECT_EQ(calls, 0) << "no log unless wanted";
  // One snapshot covers all three calls: neither refusal nor the quiet run may rewrite a file or
  // leave a backup.
  EXPECT_EQ(FolderFiles(), before);
}

TEST_F(TableUpgradeTest, DataHeaderOfAClosedTable) {
  TOldTableLayout oldTable = ShopLayout(3, 3);
  // Keeps ID, CODE and NAME, which drops both memos. The cells are cut to match, and the two
  // indexes still work because they use only CODE and NAME.
  oldTable.fields.resize(3);
  for (TOldRow& row : oldTable.rows) row.cells.resize(3);
  WriteOldTable(Home(), "OLD3", oldTable);
  uint8_t header[kDataHeaderSize];
  // The filler shows that GetDataHeader writes the whole buffer: bytes it left alone would stay
  // 0x77 and fail against the expected zeros. For an old table only the version at byte 8 is
  // filled in.
  std::memset(header, 0x77, sizeof header);
  Cursor("OLD3")->GetDataHeader(header);
  uint8_t expected[kDataHeaderSize] = {};
  expected[8] = 3;
  EXPECT_EQ(std::vector<uint8_t>(header, header + kDataHeaderSize),
            std::vector<uint8_t>(expected, expected + kDataHeaderSize));

  // A current table: the stored header, the same as the open table's.
  Create("V5");
  uint8_t closed[kDataHeaderSize];
  Cursor("V5")->GetDataHeader(closed);
  uint8_t open[kDataHeaderSize];
  OpenCursor("V5")->GetDataHeader(open);
  // Byte 111 only records the in-memory changed mark of the last write.
  for (size_t i = 0; i < kDataHeaderSize; ++i) {
    if (i == 111) continue;
    EXPECT_EQ(closed[i], open[i]) << i;
  }
  EXPECT_EQ(closed[8], 5);
  EXPECT_EQ(CodeOf([&] { Cursor("Missing")->GetDataHeader(closed); }), VTDB_OSENOENT);

  // An encrypted table's header only with its password.
  TDataFileLayout layout;
  layout.fields = ValueFields();
  layout.encrypted = true;
  layout.password = "secret";
  TDataTable* table = nullptr;
  ASSERT_EQ(directory_->CreateTable("KEY", false, false, layout, {}, table), 0);
  ASSERT_EQ(directory_->ReleaseTable(table, false), 0);
  auto cursor = Cursor("KEY");
  int asked = 0;
  cursor->SetPasswordCallback([&] {
    // The first call returns true without adding a password, so the cursor has to ask again; the
    // second call adds the right one and ends the asking. A third call would return false, which
    // keeps a wrong implementation from looping forever.
    if (++asked == 2) session_.AddPassword("secret");
    return asked < 3;
  });
  cursor->GetDataHeader(closed);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(closed[86], 1);
  // The password is taken away again so that the same cursor has to ask once more, and a refusal
  // must then raise the rights error.
  session_.DeleteAllPasswords();
  cursor->SetPasswordCallback([] { return false; });
  EXPECT_EQ(CodeOf([&] { cursor->GetDataHeader(closed); }), VTDB_NOTSUFFTABLERIGHTS);
}

// A failure anywhere before the new files are all in place leaves the old
// table byte for byte and no file of the attempt behind; the table can be
// upgraded afterwards.
TEST_F(TableUpgradeTest, AFailureBeforeTheSwapEndsLeavesTheOldTableWhole) {
  const TOldTableLayout oldTable = ShopLayout(2, 12);
  WriteOldTable(Home(), "OLD", oldTable);
  const auto before = FolderFiles();
  // The same table serves all five rounds, since each failed attempt has to leave it intact.
  // EXPECT_THROW also proves that the hook is really called with each of the numbers 1 to 5.
  for (int step = 1; step <= 5; ++step) {
    EXPECT_THROW(Upgrade("OLD",
                         [step](int at) {
                           if (at == step) throw std::runtime_error("injected");
                         }),
                 std::runtime_error)
        << step;
    EXPECT_EQ(FolderFiles(), before) << "step " << step;
  }
  // Runs without a hook, to show that five broken attempts leave nothing that blocks a later
  // upgrade.
  Upgrade("OLD");
  ExpectShopRows("OLD", oldTable);
}

// Old headers are checked against the sizes of their files before anything
// is written.
TEST_F(TableUpgradeTest, DamagedOldHeadersGive8961AndChangeNothing) {
  const TOldTableLayout oldTable = ShopLayout(2, 4);
  // Position of CODE's record offset in the .DAT file: the 127-byte header, one definition of 265
  // bytes for ID, then 88 bytes into CODE's own definition, which gives 480.
  const uint16_t codeOffsetAt = 127 + 265 * 1 + 88;
  struct TCase {
    const char* what;
    const char* file;
    size_t offset;
    int bytes;  // 0: cut the file to `value` bytes
    int64_t value;
  };
  // Each case breaks one value, chosen to pass the simpler checks where a finer one is meant. 900
  // fields stay under the limit of 1024, but their definitions would need 127 + 900 * 265 = 238627
  // bytes; 512 + 130 is no block boundary because 130 is not a multiple of 128.
  const TCase cases[] = {
      {"field count above 1024", ".DAT", 23, 2, 1025},
      {"definitions past the file", ".DAT", 23, 2, 900},
      {"record length below 9", ".DAT", 21, 2, 3},
      {"records past the file", ".DAT", 21, 2, 9000},
      {"record count past the file", ".DAT", 13, 4, 1000000},
      {"BLOB block size below 64", ".DAT", 4, 4, 10},
      {"BLOB field count unlike the fields", ".DAT", 25, 2, 1},
      {"field past its record", ".DAT", codeOffsetAt, 2, OldRecordLength(oldTable) - 3},
      {"field inside the record header", ".DAT", codeOffsetAt, 2, 2},
      {"index count above 30", ".IDX", 13, 1, 31},
      {"key field count above 16", ".IDX", 14 + 35, 1, 17},
      {"index file shorter than its header", ".IDX", 0, 0, 2000},
      {"BLOB file shorter than its header", ".BLB", 0, 0, 100},
      {"BLOB blocks past the file", ".BLB", 13, 4, 512 + 128 * 1000},
      {"BLOB block count not on a block", ".BLB", 13, 4, 512 + 130},
  };
  for (const TCase& c : cases) {
    // Each case starts from an empty folder and a freshly written table, so the only damage
    // present is its own.
    std::filesystem::remove_all(Home());
    std::filesystem::create_directories(Home());
    WriteOldTable(Home(), "BAD", oldTable);
    std::vector<uint8_t> bytes = FileBytes(PathOf(std::string("BAD") + c.file));
    if (c.bytes == 0) {
      // The value must be below the real file size, because resize would otherwise lengthen the
      // file with zeros instead of cutting it.
      bytes.resize(static_cast<size_t>(c.value));
    } else {
      platform::WriteLittleEndian(&bytes[c.offset], static_cast<uint64_t>(c.value), c.bytes);
    }
    WriteFile(std::string("BAD") + c.file, std::string(bytes.begin(), bytes.end()));
    const auto before = FolderFiles();
    EXPECT_EQ(CodeOf([&] { Upgrade("BAD"); }), VTDB_HEADERCORRUPT) << c.what;
    EXPECT_EQ(FolderFiles(), before) << c.what;
  }
}

// A BLOB offset that names no block of the old file is dropped, never
// followed to another BLOB's blocks.
TEST_F(TableUpgradeTest, BlobOffsetsOffTheBlockGridBecomeNoValue) {
  TOldTableLayout oldTable = ShopLayout(2, 6);
  oldTable.rows[3].cells[kBodyField - 1] = std::string(300, 'q');  // row 4: three blocks
  // The files are built as byte vectors first, so that the links can be changed before anything is
  // written to the folder.
  vt::testing::TOldTableFiles files = BuildOldTable(oldTable);
  const size_t slots = 127 + 265 * oldTable.fields.size();
  const size_t length = OldRecordLength(oldTable);
  const uint16_t body = OldFieldOffsets(oldTable)[kBodyField - 1];
  // Finds the block offset stored in row k's BODY field: the records start after the header and
  // seven definitions, at 127 + 265 * 7 = 1982, and the offset stands one byte into the field.
  auto reference = [&](int k) { return &files.data[slots + length * static_cast<size_t>(k - 1) + body + 1]; };
  // Row 1 points into the middle of a block, row 2 past the file.
  platform::WriteLittleEndian32(reference(1), platform::ReadLittleEndian32(reference(1)) + 40);
  platform::WriteLittleEndian32(reference(2), 512 + 128 * 5000);
  // Row 4's second block points into the middle of a block.
  const uint32_t second = platform::ReadLittleEndian32(reference(4)) + 128;
  // Overwrites the link 4 bytes into row 4's second block, so the chain breaks halfway and the
  // row's own reference stays valid.
  platform::WriteLittleEndian32(&files.blobs[second + 4], 512 + 64);
  for (const auto& [extension, bytes] :
       {std::pair{".DAT", files.data}, std::pair{".IDX", files.index}, std::pair{".BLB", files.blobs}})
    WriteFile(std::string("OFF") + extension, std::string(bytes.begin(), bytes.end()));

  const TRun run = Upgrade("OFF");

  EXPECT_TRUE(Logged(run, "Invalid BLOB offset into BLOB file for physical record # 1, error fixed"));
  EXPECT_TRUE(Logged(run, "Invalid BLOB offset into BLOB file for physical record # 2, error fixed"));
  // Block numbers in the log count from 1: offset 512 is block 1 and offset 640 is block 2.
  const int secondBlock = static_cast<int>((second - 512) / 128 + 1);
  EXPECT_TRUE(
      Logged(run, "Invalid block offset in BLOB block # " + std::to_string(secondBlock) + " of OFF, error fixed"));
  auto cursor = OpenCursor("OFF");
  std::vector<uint8_t> record(cursor->RecordBufferSize());
  std::map<int, std::string> bodies;
  while (cursor->GetNextRecord(record.data()) == VTDB_NONE)
    bodies[static_cast<int>(platform::ReadLittleEndian32(&record[1]))] = BlobText(*cursor, kBodyField, record);
  // at() throws for a missing row, so these lines also show that a record survives when its memo
  // is dropped. Rows 3 and 6 prove that intact BLOBs are not affected.
  EXPECT_EQ(bodies.at(1), "<null>");
  EXPECT_EQ(bodies.at(2), "<null>");
  EXPECT_EQ(bodies.at(3), Body(3));
  EXPECT_EQ(bodies.at(6), Body(6));
  // Only states that the text does not come back whole; what remains of a broken chain is left
  // open.
  EXPECT_NE(bodies.at(4), std::string(300, 'q'));
}

TEST_F(TableUpgradeTest, InMemoryTablesAreUpgradedInMemory) {
  const TOldTableLayout oldTable = ShopLayout(2, 8);
  const vt::testing::TOldTableFiles files = BuildOldTable(oldTable);
  for (const auto& [extension, bytes] :
       {std::pair{".DAT", files.data}, std::pair{".IDX", files.index}, std::pair{".BLB", files.blobs}}) {
    TFileHandler file(&list_);
    // Set before CreateFile, so that the old files go into list_ and not into the folder; the
    // check for an empty folder further down depends on it.
    file.inMemory = true;
    file.fileName = std::string("MEM") + extension;
    file.CreateFile();
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.CloseFile();
  }
  auto cursor = Cursor("MEM", false);
  cursor->SetInMemory(true);
  cursor->UpgradeTable(false, false);
  for (const char* name : {"MEM.DUP", "MEM.IUP", "MEM.BUP", "MEM.DAT", "MEM.IDX", "MEM.BLB"})
    EXPECT_TRUE(list_.FileExists(name, true)) << name;
  EXPECT_TRUE(std::filesystem::is_empty(Home())) << "nothing on disk";
  cursor->SetExclusive(true);
  cursor->Open();
  std::vector<uint8_t> record(cursor->RecordBufferSize());
  int rows = 0;
  while (cursor->GetNextRecord(record.data()) == VTDB_NONE) {
    const int k = static_cast<int>(platform::ReadLittleEndian32(&record[1]));
    const std::string body = Body(k);
    EXPECT_EQ(BlobText(*cursor, kBodyField, record), body.empty() ? "<null>" : body);
    ++rows;
  }
  // Eight rows less the deleted row 5.
  EXPECT_EQ(rows, 7);
}

// An encrypted old table is upgraded with its password and stays
// encrypted: nothing of it stands in plain text in the new files.
TEST_F(TableUpgradeTest, EncryptedOldTablesAreUpgradedWithTheirPassword) {
  // The scrambled password "secret" as an encrypted table stores it.
  TDataFileLayout layout;
  layout.fields = ValueFields();
  layout.encrypted = true;
  layout.password = "secret";
  TDataTable* table = nullptr;
  ASSERT_EQ(directory_->CreateTable("KEY", false, false, layout, {}, table), 0);
  ASSERT_EQ(directory_->ReleaseTable(table, false), 0);
  // A table created with the same password by the current code supplies the 16 stored password
  // bytes, at 87 to 102 of its header, right after the encryption flag at 86.
  const std::vector<uint8_t> stored = FileBytes(PathOf("KEY.DAT"));
  ASSERT_EQ(stored[86], 1);
  // Lets the old table writer scramble each part with the storage classes' own functions, so the
  // fixture matches what the upgrade has to undo. Field definitions and records share one
  // function; index and BLOB parts have their own.
  auto scramble = [](vt::testing::TOldScrambledPart part, uint8_t* bytes, size_t length) {
    using vt::testing::TOldScrambledPart;
    switch (part) {
      case TOldScrambledPart::kDefinitions:
      case TOldScrambledPart::kRecord:
        TDataFile::ScrambleImage(bytes, length);
        break;
      case TOldScrambledPart::kIndexHeader:
        TIndexFile::ScrambleHeader(bytes, length);
        break;
      case TOldScrambledPart::kBlobHeader:
        TBlobFile::ScrambleHeader(bytes);
        break;
      case TOldScrambledPart::kBlobBlock:
        TBlobFile::ScrambleBlock(bytes, length);
        break;
    }
  };
  auto contains = [](const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  };
  for (const uint8_t version : {2, 4}) {
    SCOPED_TRACE(static_cast<int>(version));
    TOldTableLayout oldTable = ShopLayout(version, 12);
    oldTable.description.clear();
    oldTable.encrypted = true;
    oldTable.storedPassword.assign(stored.begin() + 87, stored.begin() + 103);
    oldTable.scramble = scramble;
    const std::string name = "ENC" + std::to_string(version);
    WriteOldTable(Home(), name, oldTable);
    // Confirms that the old file is scrambled to begin with. Otherwise the search for plain text
    // after the upgrade would say nothing about encryption being kept.
    ASSERT_FALSE(contains(FileBytes(PathOf(name + ".DAT")), Code(3)));
    const auto before = FolderFiles();
    auto refused = Cursor(name, false);
    refused->SetPasswordCallback([] { return false; });
    // Without a password the upgrade must stop with the rights error before it writes anything, as
    // the snapshot comparison then shows.
    EXPECT_EQ(CodeOf([&] { refused->UpgradeTable(false, false); }), VTDB_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(FolderFiles(), before);

    session_.AddPassword("secret");
    Upgrade(name);
    ExpectShopRows(name, oldTable);
    const auto after = FolderFiles();
    EXPECT_EQ(after.at(name + ".DUP"), before.at(name + ".DAT"));
    EXPECT_EQ(after.at(name + ".DAT")[86], 1);
    for (const char* extension : {".DAT", ".BLB"})
      for (const std::string& text : {Code(3), std::string("notes of 4"), Body(7).substr(0, 12)})
        EXPECT_FALSE(contains(after.at(name + extension), text)) << extension << " " << text;
    // A repair run on the new table has to find it sound, which reaches parts of the files that
    // reading rows does not.
    EXPECT_TRUE(Cursor(name)->RepairTable(true, false, false, false, false));
    // Needed for the next round: with the password still in the session, the refusal test for
    // version 4 would not be refused.
    session_.DeleteAllPasswords();
  }
}

TEST_F(TableUpgradeTest, TableAttributesReachTheDataHeader) {
  Create("T");
  // The attributes can only be set through an open cursor; a closed one raises an error.
  EXPECT_EQ(CodeOf([&] { Cursor("T")->SetTableAttributes("", "x", 1, 2, 3); }), VTDB_NOTINITIALIZED);
  {
    auto cursor = Open("T");
    cursor->SetTableAttributes("", "pictures of 2026", 3, 4, 99);
    // The table is closed first and the header then read through a new cursor, so the values must
    // have reached the file and not just the open table.
    cursor->Close();
  }
  uint8_t header[kDataHeaderSize];
  Cursor("T")->GetDataHeader(header);
  const TDataHeader values = DecodeDataHeader(header);
  EXPECT_EQ(values.Description, "pictures of 2026");
  EXPECT_EQ(values.UserMajorVersion, 3);
  EXPECT_EQ(values.UserMinorVersion, 4);
  EXPECT_EQ(values.LastAutoInc, 99);
  EXPECT_EQ(values.Password, "");
}

TEST_F(RemoteCursorTest, DataHeaderAndUpgradeRequests) {
  session_.SetExchange(&exchange_);
  session_.SetRemote(true);
  session_.SetServerVersion(40000);
  std::string image(kDataHeaderSize, '\0');
  image[8] = 5;
  image[35] = 3;
  // Replies are used up in order. The first two answer requests sent before requests.clear(), and
  // the 9 from the second returns as the first parameter of both later requests. Then follow the
  // header image, the empty answer to the upgrade, and a 20-byte text that is too short to be a
  // header.
  exchange_.replies = {ReplyOf(0, {Int32(3)}), ReplyOf(0, {Int32(9)}), ReplyOf(0, {image}), ReplyOf(0, {}),
                       ReplyOf(0, {std::string(20, '\0')})};
  TDataDirectory& directory = session_.OpenDataDirectory("Pics", "");
  TDataCursor cursor(directory);
  cursor.SetTableName("Remote");
  exchange_.requests.clear();
  uint8_t header[kDataHeaderSize];
  cursor.GetDataHeader(header);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), kDataHeaderSize), image);
  cursor.UpgradeTable(true, false);
  // One request per call: code 45 fetches the header and code 51 starts the upgrade. Flags travel
  // as single bytes of 0 or 1, and the upgrade sends its two after the parameters that both
  // requests share.
  ASSERT_EQ(exchange_.requests.size(), 2u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), 45);
  EXPECT_EQ(Params(exchange_.requests[0]), (std::vector<std::string>{Int32(9), "Remote", std::string(1, '\0')}));
  EXPECT_EQ(CodeOfRequest(exchange_.requests[1]), 51);
  EXPECT_EQ(Params(exchange_.requests[1]), (std::vector<std::string>{Int32(9), "Remote", std::string(1, '\0'),
                                                                     std::string(1, '\1'), std::string(1, '\0')}));
  // A reply that is no header is refused.
  EXPECT_EQ(CodeOf([&] { cursor.GetDataHeader(header); }), VTDB_HEADERCORRUPT);
}

}  // namespace
}  // namespace vt::tables::table_upgrade
