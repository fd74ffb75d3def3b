// The physical record sort: in memory and through merged runs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/files/file_list.h"
#include "tables/storage/data_file.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::data_file_sort {
namespace {

using testing::Field;
using testing::LayOut;
using testing::TOwnerDouble;

// Offsets of the has-value bytes of NAME and VALUE; the values themselves start one byte later.
constexpr size_t kName = 9;
constexpr size_t kValue = 95;

// A data file whose writes fail once armed: the sort's output must then
// leave no run file behind.
class TFailingDataFile : public TDataFile {
 public:
  using TDataFile::TDataFile;
  // Throws before anything is written. Run files are plain TFileHandler objects, so this override
  // does not touch their writes, only those of the data file.
  void WriteBuffer(const void* buffer, int64_t count) override {
    if (failWrites) RaiseEngineError(VTDB_WRITEERR);
    TDataFile::WriteBuffer(buffer, count);
  }
  bool failWrites = false;
};

std::vector<TFieldDefinition> Fields() {
  // 9 + (85 + 1) + (4 + 1): 100-byte records.
  return LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 84),
                 Field("VALUE", kFieldTypeInteger)});
}

// Copied bytewise, because an integer at offset 96 of a row need not be aligned.
int32_t ValueOf(const uint8_t* row) {
  int32_t value;
  std::memcpy(&value, row + kValue + 1, 4);
  return value;
}
void SetValue(uint8_t* row, int32_t value) {
  // Without the has-value byte the field would count as null and its value would not enter the
  // sort key.
  row[kValue] = 1;
  std::memcpy(row + kValue + 1, &value, 4);
}

class SortTest : public vt::testing::TempFolderTest {
 protected:
  // Run files are created in this directory, which is the one TempFiles searches.
  void SetUp() override { owner.settings.privateDirectory = Home() + "/"; }

  void Create(uint16_t languageId = 0) {
    file = std::make_unique<TFailingDataFile>(&owner, &list);
    file->fileName = Path("S.DAT");
    TDataFileLayout layout;
    layout.languageId = languageId;
    layout.fields = Fields();
    file->CreateFile(layout);
  }

  // Asks for the slot just past the last one to add a record. The name is copied with its closing
  // zero and must fit the 85 bytes of the field, so it may have at most 84 characters.
  void Append(const std::string& name, int32_t value) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, file->GetSlotCount() + 1, TReadDirection::kForward, false, record));
    record->Clear(true);
    record->Image[kName] = 1;
    std::memcpy(&record->Image[kName + 1], name.c_str(), name.size() + 1);
    SetValue(record->GetImage(), value);
    record->MarkChanged();
    file->ReleaseRecord(record);
  }

  // Writes everything and empties the cache, so that the sort merges runs.
  void Uncache() {
    // Flushing has to come before DropCache, so that the appended rows are in the file. The empty
    // cache then no longer matches the slot count, which is what sends SortRecords to the runs.
    file->FlushRecords();
    file->WriteHeader(false);
    file->WriteFieldDefinitions();
    file->DropCache();
  }

  // Reads the slots from 1 upwards, so the result shows the physical order of the rows in the
  // file.
  std::vector<int32_t> Values(std::vector<int32_t>* autoIncs = nullptr) {
    std::vector<int32_t> values;
    for (int32_t n = 1; n <= file->GetSlotCount(); ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(file->GetRecord(nullptr, n, TReadDirection::kForward, true, record));
      values.push_back(ValueOf(record->GetImage()));
      if (autoIncs != nullptr) autoIncs->push_back(record->GetAutoIncValue());
      file->ReleaseRecord(record);
    }
    return values;
  }

  int TempFiles() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Home())) {
      if (entry.path().extension() == ".TMP") ++count;
    }
    return count;
  }

  // Field numbers count from 1: ID, NAME, VALUE. The definition is a copy, so setting Descending
  // does not alter the table's own fields.
  TFieldDefinition SortField(int number, bool descending = false) {
    TFieldDefinition field = Fields()[static_cast<size_t>(number - 1)];
    field.Descending = descending ? 1 : 0;
    return field;
  }

  TOwnerDouble owner;
  TFileList list;
  // Declared last and so destroyed first, while the owner and list it was given pointers to still
  // exist.
  std::unique_ptr<TFailingDataFile> file;
};

// The rows' VALUE tells them apart; NAME is the sort field.
TEST_F(SortTest, DistinctGroupingKeepAndLimit) {
  // With mark 0 the first row is the new record and the second the buffered group row, so the sum
  // builds up in the row that gets written. Mark 1 needs nothing, as a group starts with its first
  // record's own value.
  auto sum = [](void*, int mark, uint8_t* a, uint8_t* b) {
    if (mark == 0) SetValue(b, ValueOf(b) + ValueOf(a));
  };
  auto above20 = [](void*, int, uint8_t* a, uint8_t*) { return ValueOf(a) > 20; };
  auto never = [](void*, int, uint8_t*, uint8_t*) { return false; };
  struct TCase {
    const char* what;
    std::function<void(TSortRequest&)> ask;
    std::vector<int32_t> values;
  };
  // Sorted by NAME with ties in append order, the rows are a 11, a 14, b 10, b 12, c 13. Grouping
  // thus gives 11 + 14 = 25, 10 + 12 = 22 and 13.
  const std::vector<TCase> cases = {
      {"plain: ties keep their AutoIncValue order", [](TSortRequest&) {}, {11, 14, 10, 12, 13}},
      {"distinct: the first of equal rows", [](TSortRequest& r) { r.distinct = true; }, {11, 10, 13}},
      {"a limit of 3 without keep", [](TSortRequest& r) { r.rowLimit = 3; }, {11, 14, 10}},
      {"grouping folds equal rows",
       [&](TSortRequest& r) {
         r.group = sum;
         r.groupGiven = true;
       },
       {25, 22, 13}},
      {"grouping with a keep that rejects every group",
       [&](TSortRequest& r) {
         r.group = sum;
         r.groupGiven = true;
         // Every group is written and then taken back, so the count returns to 0 and the file is
         // cut to no rows.
         r.keep = never;
         r.keepGiven = true;
       },
       {}},
      {"grouping with a keep",
       [&](TSortRequest& r) {
         r.group = sum;
         r.groupGiven = true;
         // The last group, 13, is rejected only in Finish, after the input has ended.
         r.keep = above20;
         r.keepGiven = true;
       },
       {25, 22}},
      {"a limit of 2 waits for a kept row",
       [&](TSortRequest& r) {
         r.group = sum;
         r.groupGiven = true;
         r.keep = above20;
         r.keepGiven = true;
         // When b 10 arrives the count is already 2, but 10 fails the keep. The sort goes on, b 12
         // raises the row to 22, and only then does it stop, before c 13 is looked at.
         r.rowLimit = 2;
       },
       {25, 22}},
  };
  // Both paths must give the same rows for every case.
  for (bool merged : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (merged ? ", merged runs" : ", in memory"));
      // A count of 2 splits the five rows into runs of 2, 2 and 1, the three runs expected below.
      owner.settings.dataBufferCount = merged ? 2 : 8192;
      owner.settings.dataBufferMemory = 1 << 20;
      Create();
      const std::vector<std::pair<std::string, int32_t>> rows = {{"b", 10}, {"a", 11}, {"b", 12}, {"c", 13}, {"a", 14}};
      for (const auto& [name, value] : rows) Append(name, value);
      if (merged) Uncache();
      TSortRequest request;
      request.fields = {SortField(2)};
      c.ask(request);
      file->SortRecords(request);
      EXPECT_EQ(file->LastSortRuns().size(), merged ? 3u : 0u);
      std::vector<int32_t> autoIncs;
      EXPECT_EQ(Values(&autoIncs), c.values);
      EXPECT_EQ(file->GetSlotCount(), static_cast<int32_t>(c.values.size()));
      // A merged sort that is plain or only limited does not renumber, so its values need not be
      // 1, 2, 3 and are left out.
      if (!merged || request.distinct || request.groupGiven) {
        for (size_t i = 0; i < autoIncs.size(); ++i) EXPECT_EQ(autoIncs[i], static_cast<int32_t>(i + 1));
      }
      EXPECT_EQ(TempFiles(), 0);
      // The file object is released before its file is removed, and the next case creates it anew
      // under the same name.
      file.reset();
      std::filesystem::remove(Path("S.DAT"));
    }
  }
}

TEST_F(SortTest, EmptyTableWithDistinctIsCutToTheDefinitions) {
  Create();
  file->WriteFieldDefinitions();
  file->WriteHeader(false);
  TSortRequest request;
  request.fields = {SortField(2)};
  request.distinct = true;
  // With no slots and no cached records this takes the in-memory path. Nothing is emitted, so the
  // cut falls exactly at DataOffset.
  file->SortRecords(request);
  EXPECT_EQ(file->GetSlotCount(), 0);
  EXPECT_EQ(std::filesystem::file_size(file->fileName), static_cast<uintmax_t>(file->DataOffset()));
}

TEST_F(SortTest, DescendingIntegersSortAlikeWithOrWithoutALocale) {
  std::vector<std::vector<int32_t>> orders;
  for (uint16_t language : {uint16_t{0}, uint16_t{1031}}) {
    Create(language);
    // Negative values matter here: compared as raw unsigned bytes, -3 (FF FF FF FD) would rank
    // above 100.
    for (int32_t value : {5, -3, 100, 0, -200, 7}) Append("x", value);
    TSortRequest request;
    request.fields = {SortField(3, true)};
    file->SortRecords(request);
    orders.push_back(Values());
    file.reset();
    std::filesystem::remove(Path("S.DAT"));
  }
  EXPECT_EQ(orders[0], (std::vector<int32_t>{100, 7, 5, 0, -3, -200}));
  EXPECT_EQ(orders[1], orders[0]);
}

TEST_F(SortTest, LargeTablesMergeRunsOfTheBufferCount) {
  owner.settings.dataBufferCount = 8192;
  Create();
  ASSERT_EQ(file->GetRecordSize(), 100);
  // The fixed seed gives the same rows on every run. With 20000 rows and only 1000 possible
  // values, ties are certain, and the check on equal values below depends on them.
  std::mt19937 random(5);
  for (int i = 0; i < 20000; ++i) Append("row", static_cast<int32_t>(random() % 1000));
  Uncache();
  TSortRequest request;
  request.fields = {SortField(3)};
  file->SortRecords(request);
  EXPECT_EQ(file->LastSortRuns(), (std::vector<int32_t>{8192, 8192, 3616}));
  EXPECT_EQ(TempFiles(), 0);
  std::vector<int32_t> autoIncs;
  std::vector<int32_t> values = Values(&autoIncs);
  ASSERT_EQ(values.size(), 20000u);
  for (size_t i = 1; i < values.size(); ++i) {
    ASSERT_LE(values[i - 1], values[i]);
    // Merged rows keep their own AutoIncValue.
    if (values[i - 1] == values[i]) {
      ASSERT_LT(autoIncs[i - 1], autoIncs[i]) << i;
    }
  }

  // A failing write of the output still removes every run.
  file->failWrites = true;
  // The error passes through SortRecords, whose cleanup deletes the runs while the stack unwinds.
  EXPECT_THROW(file->SortRecords(request), EVTDBEngineError);
  file->failWrites = false;
  EXPECT_EQ(TempFiles(), 0);
}

// The auto-increment field is the record's own value at bytes 5-8, without a
// has-value byte: sorting by it follows the values, not a shifted byte run.
TEST_F(SortTest, AnAutoIncrementSortFieldSortsByTheRecordsOwnValue) {
  Create();
  for (int32_t value : {1, 2, 3, 4, 5}) Append("x", value);
  for (int32_t n = 1; n <= 5; ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, TReadDirection::kForward, false, record));
    // 256 apart: a key read one byte too far on sees only the top bytes.
    record->SetAutoIncValue(n * 256);
    record->MarkChanged();
    file->ReleaseRecord(record);
  }
  TSortRequest request;
  // Descending order sets the field's effect apart from the tie-break: a sort that ignored the
  // field would fall back on ascending AutoIncValue and return 1 to 5.
  request.fields = {SortField(1, true)};
  file->SortRecords(request);
  // The order is checked through VALUE, because the in-memory sort has renumbered the AutoIncValue
  // of each row.
  EXPECT_EQ(Values(), (std::vector<int32_t>{5, 4, 3, 2, 1}));
}

}  // namespace
}  // namespace vt::tables::data_file_sort
