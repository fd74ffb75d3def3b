/*
 * Exercises the ways a dataset finds records: Locate and Lookup by the active index, by a second
 * cursor or by a temporary filter, then lasting filters, the Find calls, key buffers with ranges,
 * and a change of index. The fixture fills twelve rows whose values follow from the row number, so
 * reading N tells which record is current. Occupying the cursor's filter slots turns a search that
 * wants a filter into an error, which separates the index path from the filter path. Slots taken
 * this way have to be given back before a filtered search can succeed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_dataset.h"
#include "tables/components/vtdb_dataset_test_support.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/database_error.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::vtdb_dataset_search {
namespace {

using platform::TBytes;
using platform::TDataSet;
using platform::TVariant;
using testing::CodeOf;
using testing::Field;
using testing::LayOut;

using testing::ErrorOf;

// Accepts whatever record it is shown, so a filter built on it occupies a slot without hiding a
// row.
bool PassAll(void*, TDataCursor&, const uint8_t*, int32_t) {
  return true;
}

// A dataset on one table of the folder named by DatabaseName, with the
// searching operations in reach. With `lookupByCity` it answers searches by
// CITY with a second cursor in "ByCity" order, as a table component does.
class TSearchTable : public testing::TFolderDataSet {
 public:
  using TFolderDataSet::TFolderDataSet;
  using TVTDBDataSet::ApplyRange;
  using TVTDBDataSet::BeginKeyMode;
  using TVTDBDataSet::CancelRange;
  using TVTDBDataSet::KeyBuffer;
  using TVTDBDataSet::SetKeyFields;
  using TVTDBDataSet::SetLinkRanges;
  using TVTDBDataSet::SwitchToIndex;
  using TVTDBDataSet::TextFilter;

  // While this is false GetLookupCursor answers null, which leaves a search the choice between the
  // active index and a filter.
  bool lookupByCity = false;
  // Counts the calls of GetLookupCursor, those answered with null included. A search that the
  // active index serves does not raise it.
  int lookupRequests = 0;
  // Null until a matching search has made the clone, and null again after a reset. The pointer
  // stays owned by this object.
  TDataCursor* LookupCursor() const { return lookup_.get(); }

 protected:
  // The clone is released before the cursor it was made from, so it never outlives its source when
  // the dataset closes.
  void DestroyCursor() override {
    ResetLookupCursor();
    TFolderDataSet::DestroyCursor();
  }
  // After a reset the next matching search clones the cursor afresh, so no index or position of
  // the old clone is carried over.
  void ResetLookupCursor() override { lookup_.reset(); }
  // Refuses everything but a case-insensitive search on exactly "CITY"; a list such as "CITY;N"
  // gets null. The clone is made on the first match and kept, so later calls return the same
  // pointer.
  TDataCursor* GetLookupCursor(const std::string& fieldNames, bool caseInsensitive) override {
    ++lookupRequests;
    if (!lookupByCity || fieldNames != "CITY" || !caseInsensitive) return nullptr;
    if (lookup_ == nullptr) {
      // The index is set on a clone because setting it on the dataset's own cursor would change
      // the order in which Next walks the rows.
      lookup_ = Cursor()->Clone();
      lookup_->SetIndexName("ByCity");
    }
    return lookup_.get();
  }

 private:
  std::unique_ptr<TDataCursor> lookup_;
};

// CODE is the primary key (case-sensitive), CITY has the case-insensitive
// index "ByCity"; the other fields have none.
enum : uint16_t { kId = 1, kCode, kCity, kN, kUnsigned, kBig, kVarBytes, kBytes, kFloat, kDay, kBcd, kFlag, kNote };

// The fields must stay in the order of the enum above, since its constants serve as field numbers
// in the index definitions.
TTableDefinition SearchDefinition() {
  TTableDefinition definition;
  definition.fields =
      LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
              Field("CITY", kFieldTypeString, 20), Field("N", kFieldTypeInteger), Field("U", kFieldTypeUnsigned),
              Field("BIG", kFieldTypeLargeInt), Field("VB", kFieldTypeVarBytes, 4), Field("BY", kFieldTypeBytes, 3),
              Field("F", kFieldTypeFloat), Field("D", kFieldTypeDate), Field("BCD", kFieldTypeBcd),
              Field("B", kFieldTypeBoolean), Field("NOTE", kFieldTypeBlob, 0, kSubTypeMemo)});
  // Field numbers start at 1 and the vector at 0: kBcd is 11 and stands for element 10. Two
  // decimals hold each i * 1.25 exactly, from 1.25 in row 1 to 15 in row 12.
  definition.fields[kBcd - 1].Decimals = 2;
  definition.indexes.primary.KeyFields[0] = kCode;
  TIndexDefinition byCity;
  byCity.IndexName = "ByCity";
  // This lets the index serve searches with loCaseInsensitive; a search that heeds case cannot use
  // it.
  byCity.CaseInsensitive = 1;
  byCity.KeyFields[0] = kCity;
  definition.indexes.secondaries.push_back(byCity);
  return definition;
}

// A whole number has no time of day, so kFirstDay + i is again a plain date that a date field
// keeps unchanged.
constexpr platform::TDateTime kFirstDay = 45000;

// Row i (1..12): CODE "c01".., CITY by i mod 4 (null, "Paris", "london",
// "Rome"), N i, U -i (as unsigned 2^32 - i) but 0 in row 1, BIG i * 10^10
// but 0 in row 1, VB {i, i+1} but {0, 0} in row 1, BY {i, 0, 255}, F i + 0.5,
// D kFirstDay + i, BCD i * 1.25, B true for even i, NOTE "note i". Row 1
// holds the zeros a constant left unset would match.
class DataSetSearchTest : public testing::FolderTablesTest<TSearchTable> {
 protected:
  // A test installs a handler that refers to one of its local variables, so the handler must be
  // removed before anything can call it after that test.
  void ResetSessionState() override { platform::SetApplicationExceptionHandler({}); }

  // Returns the open dataset on its first row. A further Table("S") gives a second dataset on the
  // same data, with a position of its own.
  TSearchTable& Rows() {
    CreateTable("S", SearchDefinition());
    TSearchTable& table = Table("S");
    table.Open();
    // Indexed by i % 4: rows 4, 8 and 12 get null, 1, 5 and 9 Paris, 2, 6 and 10 london, 3, 7 and
    // 11 Rome.
    const std::optional<std::string> cities[] = {std::nullopt, "Paris", "london", "Rome"};
    for (int i = 1; i <= 12; ++i) {
      const bool first = i == 1;
      char code[16];
      std::snprintf(code, sizeof code, "c%02d", i);
      table.Append();
      table.FieldByName("CODE")->SetAsString(code);
      // A null city is left unassigned, so the field stays null without any write.
      if (cities[i % 4]) table.FieldByName("CITY")->SetAsString(*cities[i % 4]);
      table.FieldByName("N")->SetAsInteger(i);
      // The setter takes a signed number and the field keeps its bits: row 6 gets -6, which reads
      // back as 4294967290.
      table.FieldByName("U")->SetAsInteger(first ? 0 : -i);
      table.FieldByName("BIG")->SetAsLargeInt(first ? 0 : i * 10000000000LL);
      table.FieldByName("VB")->SetAsBytes(first ? TBytes{0, 0} : TBytes{uint8_t(i), uint8_t(i + 1)});
      table.FieldByName("BY")->SetAsBytes({uint8_t(i), 0, 255});
      table.FieldByName("F")->SetAsFloat(i + 0.5);
      table.FieldByName("D")->SetAsDateTime(kFirstDay + i);
      table.FieldByName("BCD")->SetAsFloat(i * 1.25);
      table.FieldByName("B")->SetAsBoolean(i % 2 == 0);
      table.FieldByName("NOTE")->SetAsString("note " + std::to_string(i));
      table.Post();
    }
    // The last Post leaves the dataset on row 12, while the tests count on starting from row 1.
    table.First();
    return table;
  }

  static int N(TDataSet& table) { return table.FieldByName("N")->AsInteger(); }

  // Takes every filter slot of the cursor, so that a search that needs a
  // filter fails with VTDB_INTERNALLIMIT; `Free` gives them back.
  static void TakeFilterSlots(TSearchTable& table) {
    // Counts the filters already present as well, so the loop stops at the limit whatever the
    // cursor held before.
    while (table.Cursor()->Filters().size() < TDataCursor::kMaxFilters)
      table.Cursor()->AddFilter(nullptr, "", false, false, false, false, false, PassAll);
  }
  // Drops from the back until nothing is left. This takes every filter of the cursor, not just
  // those added by TakeFilterSlots.
  static void FreeFilterSlots(TSearchTable& table) {
    while (!table.Cursor()->Filters().empty()) table.Cursor()->DropFilter(table.Cursor()->Filters().back().get());
  }
};

// With no slot free, a search that succeeds must have used the index, and VTDB_INTERNALLIMIT shows
// that it wanted a filter. The second half frees the slots and runs searches that do go by filter.
TEST_F(DataSetSearchTest, LocateOnTheLeadingIndexFieldNeedsNoFilter) {
  TSearchTable& table = Rows();
  table.Append();  // CODE null
  // 99 lies outside the fixture's 1 to 12, so it marks the row without a CODE.
  table.FieldByName("N")->SetAsInteger(99);
  table.Post();
  TakeFilterSlots(table);
  EXPECT_TRUE(table.Locate("CODE", TVariant("c07"), 0));
  EXPECT_EQ(N(table), 7);
  // The prefix fits c10, c11 and c12, and the index order makes c10 the first of them.
  EXPECT_TRUE(table.Locate("CODE", TVariant("c1"), platform::loPartialKey));
  EXPECT_EQ(N(table), 10);
  EXPECT_TRUE(table.Locate("CODE", TVariant::Null(), 0));
  EXPECT_EQ(N(table), 99);
  EXPECT_FALSE(table.Locate("CODE", TVariant("c77"), 0));
  EXPECT_EQ(N(table), 99) << "a failed search leaves the record";
  EXPECT_EQ(table.Lookup("CODE", TVariant("c03"), "N"), TVariant(int64_t{3}));
  // Four Locate calls and one Lookup ran so far, and the active index served them without a
  // question for another cursor.
  EXPECT_EQ(table.lookupRequests, 0);
  // Another case sensitivity than the index's, or another field, needs a
  // filter: there is no slot left for one.
  EXPECT_EQ(CodeOf([&] { table.Locate("CODE", TVariant("C07"), platform::loCaseInsensitive); }), VTDB_INTERNALLIMIT);
  EXPECT_EQ(CodeOf([&] { table.Locate("N", TVariant(7), 0); }), VTDB_INTERNALLIMIT);
  EXPECT_EQ(table.Cursor()->Filters().size(), TDataCursor::kMaxFilters) << "nothing left behind";
  FreeFilterSlots(table);

  // By filter: it is dropped again, and the cursor stays on the record.
  EXPECT_TRUE(table.Locate("N", TVariant(7), 0));
  EXPECT_TRUE(table.Cursor()->Filters().empty());
  EXPECT_EQ(table.FieldByName("CODE")->AsString(), "c07");
  table.Next();
  EXPECT_EQ(N(table), 8);
  EXPECT_TRUE(table.Locate("CODE", TVariant("C07"), platform::loCaseInsensitive));
  EXPECT_EQ(N(table), 7);
  // Several field names take an array with the values in the same order. Row 7 is Rome because 7 %
  // 4 is 3; row 8 has no city, so Rome together with 8 finds nothing.
  EXPECT_TRUE(table.Locate("CITY;N", TVariant(std::vector<TVariant>{TVariant("Rome"), TVariant(7)}), 0));
  EXPECT_EQ(N(table), 7);
  EXPECT_FALSE(table.Locate("CITY;N", TVariant(std::vector<TVariant>{TVariant("Rome"), TVariant(8)}), 0));
  EXPECT_EQ(N(table), 7);
  // Six searches could not use the active index: the two that failed for want of a slot and the
  // four that came after the slots were freed.
  EXPECT_EQ(table.lookupRequests, 6);

  // Lookup answers without moving the dataset.
  table.Next();
  // Several result fields come back as one array in the order named, a single one as its plain
  // value.
  EXPECT_EQ(table.Lookup("N", TVariant(2), "CODE;CITY"),
            TVariant(std::vector<TVariant>{TVariant("c02"), TVariant("london")}));
  // No row has N 50, and a Lookup without a match answers null instead of raising an error.
  EXPECT_TRUE(table.Lookup("N", TVariant(50), "CODE").IsNull());
  EXPECT_EQ(table.Lookup("N", TVariant(5), "NOTE"), TVariant("note 5")) << "a BLOB of the record found";
  EXPECT_EQ(N(table), 8);
  // Stepping on to 9 shows that the position of the cursor was kept too, not just the record on
  // view.
  table.Next();
  EXPECT_EQ(N(table), 9);
  EXPECT_TRUE(table.Cursor()->Filters().empty());

  // Field names the dataset does not know, and values a field cannot take.
  EXPECT_EQ(ErrorOf([&] { table.Locate("NOPE", TVariant(1), 0); }), "Field 'NOPE' not found");
  // The value has to be converted to the type of the field, and "many" is no number. The error
  // must leave neither a filter nor a moved record behind.
  EXPECT_THROW(table.Locate("N", TVariant("many"), 0), platform::EVariantError);
  EXPECT_TRUE(table.Cursor()->Filters().empty());
  EXPECT_EQ(N(table), 9);
}

// Each case names the row its search must end on. None of them searches by CODE, so the active
// index cannot help and the comparison is made by a filter.
TEST_F(DataSetSearchTest, LocateByFilterComparesEveryTypeAsStored) {
  TSearchTable& table = Rows();
  using platform::loCaseInsensitive;
  using platform::loPartialKey;
  struct TCase {
    const char* fields;
    TVariant value;
    platform::TLocateOptions options;
    int found;  // N of the record found; 0 for none
  };
  // 4294967290 is 2^32 - 6 and so means row 6; BCD 2.5 is 2 * 1.25, row 2. With loPartialKey a
  // trailing asterisk makes no difference, so "lon*" and "lon" both find london; without the
  // option the asterisk is an ordinary character and nothing matches. An empty string finds a null
  // city, as null itself does.
  const std::vector<TCase> cases = {
      // Unsigned 32-bit, 64-bit and byte values: row 1 holds their zeros.
      {"U", TVariant(int64_t{4294967290}), 0, 6},
      {"U", TVariant(0), 0, 1},
      {"BIG", TVariant(int64_t{70000000000}), 0, 7},
      {"BIG", TVariant(0), 0, 1},
      {"VB", TVariant(TBytes{5, 6}), 0, 5},
      {"VB", TVariant(TBytes{0, 0}), 0, 1},
      {"VB", TVariant(TBytes{5, 7}), 0, 0},
      {"BY", TVariant(TBytes{4, 0, 255}), 0, 4},
      // The other types.
      {"N", TVariant("11"), 0, 11},
      {"F", TVariant(3.5), 0, 3},
      {"D", TVariant::FromDateTime(kFirstDay + 9), 0, 9},
      {"BCD", TVariant(2.5), 0, 2},
      {"B", TVariant(false), 0, 1},
      {"NOTE", TVariant("note 5"), 0, 5},
      // Strings: case, prefixes and nulls.
      {"CITY", TVariant("rome"), 0, 0},
      {"CITY", TVariant("rome"), loCaseInsensitive, 3},
      {"CITY", TVariant("lon*"), loPartialKey, 2},
      {"CITY", TVariant("LON*"), loPartialKey | loCaseInsensitive, 2},
      {"CITY", TVariant("lon"), loPartialKey, 2},
      {"CITY", TVariant("lon"), 0, 0},
      {"CITY", TVariant("lon*"), 0, 0},
      {"CITY", TVariant("londonderry"), loPartialKey, 0},
      {"CITY", TVariant::Null(), 0, 4},
      {"CITY", TVariant(""), 0, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " = " + platform::VarToStr(c.value));
    table.First();
    EXPECT_EQ(table.Locate(c.fields, c.value, c.options), c.found != 0);
    // A failed search leaves the dataset on row 1, where First put it. The returned bool tells
    // this from a true match in row 1.
    EXPECT_EQ(N(table), c.found != 0 ? c.found : 1);
    EXPECT_TRUE(table.Cursor()->Filters().empty());
  }
  // One request for each case confirms that none was answered by the active index.
  EXPECT_EQ(table.lookupRequests, static_cast<int>(cases.size()));
}

// The slots are full, so a hit on CITY can come only from the clone that GetLookupCursor hands
// out.
TEST_F(DataSetSearchTest, ASubclassesLookupCursorServesLocate) {
  TSearchTable& table = Rows();
  table.lookupByCity = true;
  TakeFilterSlots(table);
  EXPECT_TRUE(table.Locate("CITY", TVariant("ROME"), platform::loCaseInsensitive));
  ASSERT_NE(table.LookupCursor(), nullptr);
  EXPECT_EQ(N(table), 3) << "the first in ByCity order";
  // In ByCity order the next row would be 7, another Rome. The dataset goes to 4 because only the
  // clone uses that index.
  table.Next();
  EXPECT_EQ(N(table), 4) << "the dataset keeps its own order";
  EXPECT_TRUE(table.Locate("CITY", TVariant("par"), platform::loCaseInsensitive | platform::loPartialKey));
  EXPECT_EQ(N(table), 1);
  // A lookup cursor that finds nothing settles the search. Trying a filter afterwards would raise
  // the limit error here.
  EXPECT_FALSE(table.Locate("CITY", TVariant("Berlin"), platform::loCaseInsensitive));
  EXPECT_EQ(N(table), 1);
  // A case-sensitive search has no lookup cursor: it needs a filter.
  EXPECT_EQ(CodeOf([&] { table.Locate("CITY", TVariant("Rome"), 0); }), VTDB_INTERNALLIMIT);
  FreeFilterSlots(table);
}

// Takes one dataset through a text filter, a handler and both together. The steps build on each
// other: text, options and the filtered state stay as the step before left them.
TEST_F(DataSetSearchTest, FilterTextAndOnFilterRecord) {
  TSearchTable& table = Rows();
  int handled = 0;
  // Exceptions from a filter handler arrive here instead of breaking off the reading of records.
  platform::SetApplicationExceptionHandler([&](std::exception_ptr) { ++handled; });

  table.SetFilter("N > 8");
  EXPECT_EQ(table.RecordCount(), 12) << "not filtered yet";
  // Leaves the first row, so the check after switching the filter on shows a move to the first
  // match and not a position that was merely kept.
  table.Last();
  table.SetFilteredValue(true);
  EXPECT_EQ(table.RecordCount(), 4);
  EXPECT_EQ(N(table), 9);
  table.Last();
  table.SetFilteredValue(true);
  EXPECT_EQ(N(table), 9) << "set again: still to the first record";
  // Remembered to show that setting the same text keeps the filter object, though it still moves
  // the dataset to the first match.
  TFilter* built = table.TextFilter();
  table.Last();
  table.SetFilter("N > 8");
  EXPECT_EQ(table.TextFilter(), built) << "the same text is not rebuilt";
  EXPECT_EQ(table.Cursor()->Filters().size(), 1u);
  EXPECT_EQ(N(table), 9);
  // A new text takes the place of the old filter instead of joining it, or no row could pass both
  // N > 8 and N < 3.
  table.SetFilter("N < 3");
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(table.Cursor()->Filters().size(), 1u);
  // A text that does not parse changes nothing.
  EXPECT_NE(CodeOf([&] { table.SetFilter("N <"); }), VTDB_NONE);
  EXPECT_EQ(table.Filter(), "N < 3");
  EXPECT_EQ(table.RecordCount(), 2);
  // The option has to be in force when the next text is set, so that 'ROME' matches the stored
  // "Rome" of rows 3, 7 and 11.
  table.SetFilterOptionsValue(platform::foCaseInsensitive);
  table.SetFilter("CITY = 'ROME'");
  EXPECT_EQ(table.RecordCount(), 3);
  // This removes the filter object, but the dataset stays filtered, so the handler set below works
  // at once.
  table.SetFilter("");
  EXPECT_EQ(table.TextFilter(), nullptr);
  EXPECT_EQ(table.RecordCount(), 12);

  // The handler sees each record; Accept stays as a throwing handler left it.
  table.SetOnFilterRecordValue([](TDataSet& dataSet, bool& accept) {
    // `accept` is true on entry. Row 1 sets it to false before throwing and is left out; row 2
    // throws without touching it and stays. Rows 2 to 6 remain, five in all.
    const int n = N(dataSet);
    if (n == 1) {
      accept = false;
      throw std::runtime_error("rejected, then failed");
    }
    if (n == 2) throw std::runtime_error("failed");
    accept = n <= 6;
  });
  EXPECT_EQ(table.RecordCount(), 5);
  EXPECT_EQ(N(table), 2);
  // A lower bound, because a record may be put to the handler more than once.
  EXPECT_GE(handled, 2);
  // Both filters together: the text first, the handler behind it.
  table.SetFilter("N > 3");
  // The text keeps 4 to 12 and the handler stops after 6, which leaves 4, 5 and 6.
  EXPECT_EQ(table.RecordCount(), 3);
  table.SetFilteredValue(false);
  EXPECT_EQ(table.RecordCount(), 12);

  // Reopened, the filters are made again and applied.
  table.Close();
  // Set while the dataset is closed and has no cursor to filter; Open has to build both filters
  // from the text and the handler it kept.
  table.SetFilteredValue(true);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(N(table), 4);
  table.SetOnFilterRecordValue(nullptr);
  EXPECT_EQ(table.RecordCount(), 9);
  EXPECT_EQ(table.Cursor()->Filters().size(), 1u);
}

// The Find calls use the text and the handler although the dataset is not filtered. The handler
// rejects row 6, so the matches are 5 and 7 to 12.
TEST_F(DataSetSearchTest, FindRecordFiltersForTheSearchOnly) {
  TSearchTable& table = Rows();
  table.SetFilter("N >= 5");
  table.SetOnFilterRecordValue([](TDataSet& dataSet, bool& accept) { accept = N(dataSet) != 6; });
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(N(table), 5);
  // The filters are off again once the search is over, so Prior reaches row 4, which does not
  // match.
  EXPECT_FALSE(table.Cursor()->AnyFilterActive());
  table.Prior();
  EXPECT_EQ(N(table), 4) << "unfiltered neighbours";
  EXPECT_EQ(table.RecordCount(), 12);
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(N(table), 5);
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(N(table), 7) << "the handler takes part";
  EXPECT_TRUE(table.FindLast());
  EXPECT_EQ(N(table), 12);
  EXPECT_FALSE(table.FindNext());
  EXPECT_EQ(N(table), 12);
  EXPECT_TRUE(table.FindPrior());
  EXPECT_EQ(N(table), 11);
  EXPECT_TRUE(table.FindFirst());
  EXPECT_EQ(N(table), 5);
  table.SetFilter("N > 20");
  table.Last();
  // No row passes the new text; the result is false and the dataset stays on row 12, where Last
  // put it.
  EXPECT_FALSE(table.FindFirst());
  EXPECT_EQ(N(table), 12);
  // Filtered: the filters stay on.
  table.SetFilter("N >= 5");
  table.SetFilteredValue(true);
  EXPECT_TRUE(table.FindLast());
  EXPECT_TRUE(table.Cursor()->AnyFilterActive());
  // Row 5 and rows 7 to 12 make seven. A dataset that was filtered before the search remains so
  // after it.
  EXPECT_EQ(table.RecordCount(), 7);
}

// The key buffers for lookup, range start and range end keep their contents between calls, and the
// steps below rely on what earlier ones posted.
TEST_F(DataSetSearchTest, KeysAndRanges) {
  TSearchTable& table = Rows();
  // In this state field writes go to the lookup key and not to a record, and only fields of the
  // active index accept them.
  table.SetKey();
  EXPECT_EQ(table.State(), platform::TDataSetState::dsSetKey);
  table.FieldByName("CODE")->SetAsString("c05");
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("N")->SetAsInteger(1); }), "Field N is not in the current index.");
  EXPECT_TRUE(table.GotoKey()) << "GotoKey posts the key first";
  EXPECT_EQ(N(table), 5);
  // A cancelled edit brings the previous key back.
  table.EditKey();
  // EditKey opens the buffer with the key posted last, so c05 is still there to be changed.
  EXPECT_EQ(table.FieldByName("CODE")->AsString(), "c05");
  table.FieldByName("CODE")->SetAsString("c09");
  table.Cancel();
  EXPECT_EQ(table.State(), platform::TDataSetState::dsBrowse);
  // Moves away from row 5, so GotoKey has to travel back and shows that it uses c05, not the
  // cancelled c09.
  table.Last();
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(N(table), 5);
  table.SetKeyFields(kLookupKey, {TVariant("c10")});
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(N(table), 10);
  table.SetKeyFields(kLookupKey, {TVariant("c55")});
  EXPECT_FALSE(table.GotoKey());
  EXPECT_EQ(N(table), 10);

  // A range from c03 to c06.
  auto edit = [&](int buffer, std::optional<std::string> code) {
    // Writes one end of the range and posts it. Without a code the end is posted with no field
    // assigned.
    table.BeginKeyMode(buffer, true);
    if (code) table.FieldByName("CODE")->SetAsString(*code);
    table.Post();
  };
  edit(kRangeStart, "c03");
  edit(kRangeEnd, "c06");
  EXPECT_TRUE(table.ApplyRange());
  table.First();
  // Both ends belong to the range: c03, c04, c05 and c06.
  EXPECT_EQ(table.RecordCount(), 4);
  EXPECT_EQ(N(table), 3);
  table.Next();
  // The result tells whether the range on the cursor changed. Applying the same ends again returns
  // false and must not move the dataset.
  EXPECT_FALSE(table.ApplyRange()) << "unchanged";
  EXPECT_EQ(N(table), 4);
  EXPECT_TRUE(table.CancelRange());
  EXPECT_FALSE(table.CancelRange());
  EXPECT_EQ(table.RecordCount(), 12);
  // An end left unassigned leaves the range open at that end.
  edit(kRangeStart, "c10");
  edit(kRangeEnd, std::nullopt);
  EXPECT_TRUE(table.ApplyRange());
  table.First();
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(N(table), 10);
  table.CancelRange();
  // A master's field gives both ends.
  TSearchTable& master = Table("S");
  master.Open();
  // The master has to stand on a record first: its CODE, c07, becomes start and end, so one row
  // remains.
  ASSERT_TRUE(master.Locate("CODE", TVariant("c07"), 0));
  table.SetLinkRanges({master.FieldByName("CODE")});
  EXPECT_TRUE(table.ApplyRange());
  table.First();
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(N(table), 7);
  EXPECT_TRUE(table.CancelRange());

  // The errors of key fields.
  EXPECT_EQ(ErrorOf([&] {
              // The primary key consists of CODE alone, so the second value has no key field to go
              // to.
              table.SetKeyFields(kLookupKey, {TVariant("a"), TVariant("b")});
            }),
            "Field index out of range.");
  TTableDefinition plain;
  plain.fields = LayOut({Field("NAME", kFieldTypeString, 10), Field("N", kFieldTypeInteger)});
  CreateTable("P", plain);
  TSearchTable& unkeyed = Table("P");
  unkeyed.Open();
  EXPECT_EQ(ErrorOf([&] { unkeyed.SetKeyFields(kLookupKey, {TVariant("a")}); }),
            "No fields defined for the current index.");
  // Fields of the dataset's own choosing: N and a calculated field, no CODE.
  TSearchTable& partial = Table("S");
  // Fields added before Open take the place of those the dataset would create. This dataset
  // therefore has N and TWICE but no field object through which the key field CODE could be
  // written.
  auto n = std::make_unique<platform::TIntegerField>();
  n->SetFieldName("N");
  partial.Fields().Add(std::move(n));
  auto twice = std::make_unique<platform::TIntegerField>();
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(platform::TFieldKind::fkCalculated);
  partial.Fields().Add(std::move(twice));
  // Lookup has to run this for the record it found, not for the current one: N 3 gives 6.
  partial.OnCalcFields = [](TDataSet& dataSet) { dataSet.FieldByName("TWICE")->SetAsInteger(2 * N(dataSet)); };
  partial.Open();
  EXPECT_EQ(ErrorOf([&] { partial.SetKeyFields(kLookupKey, {TVariant("c01")}); }), "Cannot access index field CODE.");
  EXPECT_EQ(partial.Lookup("N", TVariant(3), "TWICE;N"),
            TVariant(std::vector<TVariant>{TVariant(int64_t{6}), TVariant(int64_t{3})}));
  EXPECT_EQ(ErrorOf([&] { partial.Locate("TWICE", TVariant(6), 0); }), "Field 'TWICE' not found")
      << "the cursor has no such field to compare";
}

// Key fields given as values hold what the fields write when assigned
// the same values in dsSetKey, whichever way the dataset writes them.
TEST_F(DataSetSearchTest, KeyFieldsGivenAsValuesHoldWhatTheFieldsWrite) {
  TSearchTable& table = Rows();
  // CODE holds ten characters. The accented text is 11 bytes long, so the cut falls inside its
  // last two-byte character. The length 3 is given for "a\0b" because a plain literal would end at
  // the zero.
  const TVariant values[] = {
      TVariant("c05"),
      TVariant(""),
      TVariant("abcdefghijKLMN"),                             // longer than the field
      TVariant("a\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"),  // cut inside a character
      TVariant("ab   "),                                      // trailing blanks
      TVariant(std::string("a\0b", 3)),
      TVariant(int64_t{42}),
      TVariant(1.5),
      TVariant::Null(),
  };
  platform::TField& code = *table.FieldByName("CODE");
  for (const TVariant& value : values) {
    SCOPED_TRACE(VarToStr(value));
    table.SetKeyFields(kLookupKey, {value});
    // Taken as a copy, because the same buffer is filled a second time through the field below.
    const TKeyBuffer given = table.KeyBuffer(kLookupKey);
    table.SetKey();
    code.AssignValue(value);
    table.Post();
    EXPECT_EQ(given.record, table.KeyBuffer(kLookupKey).record);
    EXPECT_EQ(given.modified, table.KeyBuffer(kLookupKey).modified);
    // A given value counts as one key field even when it is null.
    EXPECT_EQ(given.fieldCount, 1);
  }

  // A field's OnValidate sees the value about to be stored, however given.
  std::vector<std::string> validated;
  code.OnValidate = [&](platform::TField& field) { validated.push_back(field.AsString()); };
  table.SetKeyFields(kLookupKey, {TVariant("c07")});
  EXPECT_EQ(validated, std::vector<std::string>{"c07"});
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(N(table), 7);
}

// Text and integer fields read as their values read, in every state's
// record; OnValidate reads the value about to be stored.
TEST_F(DataSetSearchTest, TextAndIntegerFieldsReadAsTheirValues) {
  TSearchTable& table = Rows();
  platform::TField& id = *table.FieldByName("ID");
  platform::TField& code = *table.FieldByName("CODE");
  platform::TField& city = *table.FieldByName("CITY");
  platform::TField& n = *table.FieldByName("N");
  // Compares the typed readers with Value in whichever record is active. AsInteger is left to ID
  // and N, since the other two hold text that need not be a number; a null must read as 0.
  auto expectAsValues = [&](const char* where) {
    SCOPED_TRACE(where);
    for (platform::TField* field : {&id, &code, &city, &n}) {
      const TVariant value = field->Value();
      EXPECT_EQ(field->AsString(), VarToStr(value)) << field->FieldName();
      EXPECT_EQ(field->IsNull(), value.IsNull()) << field->FieldName();
      if (field != &code && field != &city) {
        EXPECT_EQ(field->AsInteger(), value.IsNull() ? 0 : value.AsInteger()) << field->FieldName();
      }
    }
  };
  for (table.First(); !table.Eof(); table.Next()) expectAsValues("browsing");

  table.First();
  table.Edit();
  std::vector<std::string> seen;
  // The handlers read the field while it is being set. They must see "edited" and -40, not the c01
  // and 1 still stored.
  code.OnValidate = [&](platform::TField& field) { seen.push_back(field.AsString()); };
  n.OnValidate = [&](platform::TField& field) { seen.push_back(std::to_string(field.AsInteger())); };
  code.SetAsString("edited");
  n.SetAsInteger(-40);
  city.Clear();
  EXPECT_EQ(seen, (std::vector<std::string>{"edited", "-40"}));
  EXPECT_EQ(code.AsString(), "edited");
  EXPECT_EQ(n.AsInteger(), -40);
  expectAsValues("editing");
  table.Cancel();
  EXPECT_EQ(code.AsString(), "c01");
  code.OnValidate = nullptr;
  n.OnValidate = nullptr;

  // The fields now read from the key buffer instead of a record of the table, and the readers must
  // agree there too.
  table.SetKey();
  code.SetAsString("c03");
  expectAsValues("editing a key");
  table.Cancel();
}

TEST_F(DataSetSearchTest, SwitchingTheIndex) {
  TSearchTable& table = Rows();
  // The record buffer includes a bookmark whose length follows the key of the active index, so a
  // change of index changes this size.
  const uint16_t primaryBuffer = table.Layout().bufferSize;
  table.SwitchToIndex("ByCity");
  table.First();
  EXPECT_TRUE(table.IndexDescription().caseInsensitive);
  ASSERT_EQ(table.IndexDescription().keyFieldCount, 1);
  EXPECT_EQ(table.IndexDescription().keyFields[0], kCity);
  EXPECT_NE(table.Layout().bufferSize, primaryBuffer) << "the bookmark is the new key";
  EXPECT_TRUE(table.FieldByName("CITY")->IsNull()) << "nulls first";
  // Rows 4, 8 and 12 share the null key, and the one added first leads.
  EXPECT_EQ(N(table), 4);
  table.Last();
  EXPECT_EQ(N(table), 11) << "ROME, the last one added";
  // The index serves a case-insensitive search; a case-sensitive one goes
  // by filter.
  TakeFilterSlots(table);
  EXPECT_TRUE(table.Locate("CITY", TVariant("LONDON"), platform::loCaseInsensitive));
  EXPECT_EQ(N(table), 2);
  EXPECT_EQ(CodeOf([&] { table.Locate("CITY", TVariant("london"), 0); }), VTDB_INTERNALLIMIT);
  FreeFilterSlots(table);
  // Only the case-sensitive search asked for another cursor; ByCity itself served the other one.
  EXPECT_EQ(table.lookupRequests, 1);

  // A failed switch raises an error but leaves the dataset open and usable.
  EXPECT_EQ(CodeOf([&] { table.SwitchToIndex("Nope"); }), VTDB_INVALIDINDEXNAME);
  EXPECT_TRUE(table.Active());
  table.SwitchToIndex("");
  table.First();
  EXPECT_EQ(table.Layout().bufferSize, primaryBuffer);
  EXPECT_EQ(table.FieldByName("CODE")->AsString(), "c01");
  EXPECT_EQ(table.IndexDescription().keyFields[0], kCode);
}

TEST_F(DataSetSearchTest, AnIndexWhoseBuffersWouldNotFitClosesTheDataSet) {
  // Records of 65277 bytes fit with a 4-byte bookmark, not with the
  // 256-byte key of "ByS0".
  TTableDefinition wide;
  std::vector<TFieldDefinition> fields;
  // The buffer holds the record, 8 bytes of record info and the bookmark, and may not pass 65535
  // bytes. 65277 + 8 + 4 is 65289 and fits; 65277 + 8 + 256 is 65541 and does not.
  for (int i = 0; i < 259; ++i) fields.push_back(Field("S" + std::to_string(i), kFieldTypeString, 250));
  wide.fields = LayOut(fields);
  TIndexDefinition byS0;
  byS0.IndexName = "ByS0";
  byS0.KeyFields[0] = 1;
  wide.indexes.secondaries.push_back(byS0);
  CreateTable("WIDE", wide);
  TSearchTable& table = Table("WIDE");
  table.Open();
  EXPECT_EQ(ErrorOf([&] { table.SwitchToIndex("ByS0"); }), "Error creating table handle.");
  EXPECT_FALSE(table.Active());
  // Cursor() is null after this failure, so a caller must open the dataset again before using the
  // cursor.
  EXPECT_EQ(table.Cursor(), nullptr);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
}

}  // namespace
}  // namespace vt::tables::vtdb_dataset_search
