/*
 * Checks cursor filters by comparing what a filtered cursor counts and visits with answers worked
 * out in plain C++ from the same rows. The base fixture builds tables from deterministic rows, so
 * a row's place in the returned vector gives its ID, and a lambda over the rows predicts the
 * result of a filter text. A smaller fixture with 100 known records covers rating, order, errors,
 * replacement, cloning and upkeep on writes. Other tests put a second cursor or a second process
 * beside the filtered one. The remote tests script the replies first, make the call, then take
 * apart the requests that were sent.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/filter.h"
#include "tables/expr/expression_stream.h"
#include "tables/expr/tree_operations.h"
#include "tests/support/child_process.h"

namespace vt::tables::testing::cursor_filters {
namespace {

// ID auto-increment; NAME string 20 (index "ByName"); N integer (index
// "ByN"); CODE string 10 without an index; WORDS string 60 in the text
// index.
enum : uint16_t { kIdField = 1, kNameField, kNField, kCodeField, kWordsField };

// The order of the fields must match the enum above, because key fields and all value access in
// these tests go by field number. CODE stays out of each index on purpose of the ratings: tests
// expect comparisons on it to be unserved.
TTableDefinition FilterTableDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 20),
                              Field("N", kFieldTypeInteger), Field("CODE", kFieldTypeString, 10),
                              Field("WORDS", kFieldTypeString, 60)});
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFields[0] = kNameField;
  TIndexDefinition byN;
  byN.IndexName = "ByN";
  byN.KeyFields[0] = kNField;
  definition.indexes.secondaries = {byName, byN};
  definition.indexes.text.KeyFields[0] = kWordsField;
  return definition;
}

// Accepts each record, for tests that need a callback filter to exist but don't care what it
// selects.
bool PassAll(void*, TDataCursor&, const uint8_t*, int32_t) {
  return true;
}

// An empty optional stands for NULL in the table. CODE has no optional, so it is a value in each
// row, possibly the empty text.
struct TRow {
  std::optional<std::string> name;
  std::optional<int32_t> n;
  std::string code;
  std::optional<std::string> words;
};

// Several words begin with another one (data and database, cat and catalog), so a whole-word
// search and a prefix search give different answers. The name prefixes likewise overlap and
// include a pair that differs only in case.
const char* const kVocabulary[] = {"data", "database", "dart", "the", "and", "cat", "catalog", "dog", "zebra", "apple"};
const char* const kNamePrefixes[] = {"abc", "abd", "b", "abcx", "Abc"};

// Everything follows from i, so a test can predict results without reading the table. Row 1 gets
// NAME "abd1", N 919, CODE "c1" and WORDS "database data data"; row 0 gets NULL in NAME, N and
// WORDS, as 0 divides by each modulus.
TRow RowFor(int32_t i) {
  TRow row;
  if (i % 89 != 0) row.name = std::string(kNamePrefixes[i % 5]) + std::to_string(i % 1000);
  // 7919 shares no factor with 1000, so a run of 1000 rows takes each value from 0 to 999 once,
  // less the NULLs. The product fits int32_t up to i = 271181, which bounds the size of a table
  // built from these rows.
  if (i % 97 != 0) row.n = (i * 7919) % 1000;
  row.code = "c" + std::to_string(i % 13);
  if (i % 31 != 0) {
    // The third word comes from the first seven entries only, so dog, zebra and apple can appear
    // just in the first two places.
    row.words = std::string(kVocabulary[i % 10]) + " " + kVocabulary[(i / 10) % 10] + " " + kVocabulary[(i / 100) % 7];
  }
  return row;
}

// Whether the text holds the word, as the text search splits and compares.
bool HasWord(const std::optional<std::string>& text, std::string_view word, bool prefix = false) {
  // NULL holds no word at all, so the negated search in the cases below expects such rows to
  // match.
  if (!text) return false;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find(' ', at);
    if (end == std::string::npos) end = text->size();
    std::string_view w(text->data() + at, end - at);
    // A word shorter than the prefix yields a shorter substr and fails the comparison: "database"
    // passes for the prefix "data", "dart" does not. The comparison is case-sensitive, which
    // suffices for the lower-case vocabulary.
    if (prefix ? w.substr(0, word.size()) == word : w == word) return true;
    at = end + 1;
  }
  return false;
}

class CursorFiltersTest : public CursorTest {
 protected:
  void CreateTable(const std::string& name) {
    Cursor(name)->CreateTable(FilterTableDefinition(), nullptr, {}, {}, false);
  }
  // Builds a full record buffer for a row, passing NULL as a set flag with a null pointer. ID is
  // left alone here; the append numbers it, which is why the tests can count on IDs from 1
  // upwards.
  std::vector<uint8_t> RecordOf(TDataCursor& cursor, const TRow& row) {
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    cursor.InitRecordBuffer(record.data());
    cursor.SetTableFieldValue(kNameField, record.data(), !row.name, row.name ? row.name->c_str() : nullptr);
    cursor.SetTableFieldValue(kNField, record.data(), !row.n, row.n ? &*row.n : nullptr);
    cursor.SetTableFieldValue(kCodeField, record.data(), false, row.code.c_str());
    cursor.SetTableFieldValue(kWordsField, record.data(), !row.words, row.words ? row.words->c_str() : nullptr);
    return record;
  }
  void Append(TDataCursor& cursor, const TRow& row) {
    std::vector<uint8_t> record = RecordOf(cursor, row);
    cursor.AppendRecord(record.data(), false);
  }
  // A table of `count` rows of RowFor; the rows by ID - 1. The rows go in
  // by transactions of a few thousand: outside one, every append flushes
  // the table and its indexes, which made filling the table most of the
  // cost of the tests on it.
  std::vector<TRow> Fill(const std::string& name, int32_t count) {
    constexpr int32_t kRowsPerTransaction = 5000;
    CreateTable(name);
    auto cursor = Open(name);
    std::vector<TRow> rows;
    directory_->StartTransaction();
    for (int32_t i = 0; i < count; ++i) {
      rows.push_back(RowFor(i));
      Append(*cursor, rows.back());
      // Commits after rows 5000, 10000 and so on, and opens the next transaction at once, so one
      // is open whenever the loop ends. The commit after the loop closes it, even when it holds no
      // row, as with a count of 100000.
      if ((i + 1) % kRowsPerTransaction == 0) {
        directory_->Commit(true, true);
        directory_->StartTransaction();
      }
    }
    directory_->Commit(true, true);
    return rows;
  }
  static int32_t Id(TDataCursor& cursor, const std::vector<uint8_t>& record) {
    bool isNull = false;
    int32_t id = 0;
    cursor.GetTableFieldValue(kIdField, record.data(), isNull, &id);
    return id;
  }
  // The IDs the cursor visits from the start, in its order.
  static std::vector<int32_t> Visit(TDataCursor& cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == VTDB_NONE) ids.push_back(Id(cursor, record));
    return ids;
  }
  // Maps index i to ID i + 1. That holds for a table filled once from these rows with nothing
  // deleted or added since.
  static std::set<int32_t> Expected(const std::vector<TRow>& rows, const std::function<bool(const TRow&)>& test) {
    std::set<int32_t> ids;
    for (size_t i = 0; i < rows.size(); ++i)
      if (test(rows[i])) ids.insert(static_cast<int32_t>(i + 1));
    return ids;
  }
  // Gives the empty string when the body throws nothing, so a search for an expected fragment then
  // fails. Exceptions of other types pass through.
  static std::string MessageOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const EVTDBEngineError& error) {
      return error.what();
    }
    return {};
  }
};

TEST_F(CursorFiltersTest, FiltersOverManyRowsMatchTheRowByRowAnswer) {
  const std::vector<TRow> rows = Fill("F", 100000);
  auto cursor = Open("F");
  // Pairs a filter text with the same condition in C++. In these cases level 2 means that indexes
  // answer the whole text, 1 that they answer one side of an AND, and 0 that the records must be
  // tested.
  struct TCase {
    const char* text;
    std::function<bool(const TRow&)> test;
    uint8_t level;  // the rating without estimates
  };
  // Turns NULL into the empty text, so the text cases follow the engine's comparison without a
  // guard in each lambda.
  auto name = [](const TRow& r) { return r.name.value_or(""); };
  // The lambdas lean on std::optional: an empty one is unequal to 500, which fits <> as it stands.
  // It also orders below each number, so the "less than" cases need the r.n guard, or NULL rows
  // would be expected for N < 10.
  const std::vector<TCase> cases = {
      {"N = 500", [](const TRow& r) { return r.n == 500; }, 2},
      // NULL <> 500 holds under the engine's NULL rules.
      {"N <> 500", [](const TRow& r) { return r.n != 500; }, 2},
      {"N < 10", [](const TRow& r) { return r.n && *r.n < 10; }, 2},
      {"N BETWEEN 100 AND 120", [](const TRow& r) { return r.n && *r.n >= 100 && *r.n <= 120; }, 2},
      {"N NOT BETWEEN 100 AND 990", [](const TRow& r) { return !(r.n && *r.n >= 100 && *r.n <= 990); }, 2},
      {"N IN (1, 2, 999)", [](const TRow& r) { return r.n == 1 || r.n == 2 || r.n == 999; }, 2},
      {"N NOT IN (1, 2, 999)", [](const TRow& r) { return !(r.n == 1 || r.n == 2 || r.n == 999); }, 2},
      {"NOT (N > 10) AND N < 20", [](const TRow& r) { return r.n && *r.n <= 10; }, 2},
      {"N = 5 OR CODE = 'c3'", [](const TRow& r) { return r.n == 5 || r.code == "c3"; }, 0},
      {"N = 7 AND CODE = 'c3'", [](const TRow& r) { return r.n == 7 && r.code == "c3"; }, 1},
      {"NAME = 'abc1*'", [&](const TRow& r) { return name(r).rfind("abc1", 0) == 0; }, 2},
      {"NAME <> 'abc1*'", [&](const TRow& r) { return name(r).rfind("abc1", 0) != 0; }, 2},
      {"NAME LIKE 'abd%'", [&](const TRow& r) { return name(r).rfind("abd", 0) == 0; }, 2},
      {"NAME IS NULL", [](const TRow& r) { return !r.name; }, 2},
      {"NAME IS NOT NULL AND N = 3", [](const TRow& r) { return r.name && r.n == 3; }, 2},
      {"NAME = 'b7'", [&](const TRow& r) { return name(r) == "b7"; }, 2},
      // A NULL text compares as the empty text.
      {"NAME < 'abd'", [&](const TRow& r) { return name(r) < "abd"; }, 2},
      {"NAME >= 'b'", [&](const TRow& r) { return name(r) >= "b"; }, 2},
      {"5 < N", [](const TRow& r) { return r.n && *r.n > 5; }, 2},
      {"TEXTSEARCH('cat dog' IN WORDS)",
       [](const TRow& r) { return HasWord(r.words, "cat") && HasWord(r.words, "dog"); }, 2},
      // Stop words are ignored: a search of stop words only finds every row.
      {"TEXTSEARCH('the and' IN WORDS)", [](const TRow&) { return true; }, 2},
      {"TEXTSEARCH('data* zebra' IN WORDS)",
       [](const TRow& r) { return HasWord(r.words, "data", true) && HasWord(r.words, "zebra"); }, 2},
      // THE begins with TH but has no key: only the row-by-row test sees it.
      {"TEXTSEARCH('th*' IN WORDS)", [](const TRow& r) { return HasWord(r.words, "the", true); }, 0},
      {"NOT TEXTSEARCH('apple' IN WORDS)", [](const TRow& r) { return !HasWord(r.words, "apple"); }, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::set<int32_t> expected = Expected(rows, c.test);
    TFilter* filter = cursor->AddFilter(nullptr, c.text, false, false, true, false, false);
    EXPECT_EQ(filter->OptimizeLevel, c.level);
    cursor->ActivateFilter(filter);
    // The count is checked before the walk, so it has to come from the filter itself and not from
    // records the test has already visited.
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    const std::vector<int32_t> visited = Visit(*cursor);
    EXPECT_EQ(std::set<int32_t>(visited.begin(), visited.end()), expected);
    // The set comparison would hide a record visited twice; equal sizes rule that out.
    EXPECT_EQ(visited.size(), expected.size());
    // Without the drop, the next case would be combined with this one and match too few records.
    cursor->DropFilter(filter);
  }
  // In index order the same records come in key order.
  cursor->SetIndexName("ByN");
  TFilter* filter = cursor->AddFilter(nullptr, "N < 3 AND CODE = 'c1'", false, false, false, false, false);
  cursor->ActivateFilter(filter);
  const std::set<int32_t> expected = Expected(rows, [](const TRow& r) { return r.n && *r.n < 3 && r.code == "c1"; });
  const std::vector<int32_t> visited = Visit(*cursor);
  EXPECT_EQ(std::set<int32_t>(visited.begin(), visited.end()), expected);
  EXPECT_EQ(visited.size(), expected.size());
  // The IDs are turned back into rows to compare N. Rows with equal N may come in any order among
  // themselves, since the comparator only looks at the key.
  EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end(), [&](int32_t a, int32_t b) {
    return rows[static_cast<size_t>(a - 1)].n < rows[static_cast<size_t>(b - 1)].n;
  }));

  // An indexed "=" reads no record; a comparison without an index reads
  // them all.
  TDataFile& data = cursor->Table()->DataFile();
  for (const auto& [text, reads] : {std::pair{"N = 500", false}, std::pair{"CODE = 'c5'", true}}) {
    SCOPED_TRACE(text);
    // A null filter drops all of them, including the one left from the index order check above, so
    // only the filter under test is evaluated.
    cursor->DropFilter(nullptr);
    cursor->ActivateFilter(cursor->AddFilter(nullptr, text, false, false, false, false, false));
    // Buffers go before the counter is noted, and the two rebuild steps are then called by hand,
    // so the difference covers the evaluation of the filter and not the work of adding or
    // activating it.
    cursor->DiscardBuffers();
    const int64_t before = data.RecordReads();
    cursor->RebuildAllFilterBitmaps();
    cursor->CombineFilterBitmaps();
    EXPECT_EQ(data.RecordReads() > before, reads);
  }
}

// N = 0 to 99, NAME "n<N>", CODE "c<N mod 2>".
class SmallFilterTest : public CursorFiltersTest {
 protected:
  // Rows go in with N = 0 first, so the record with N has ID N + 1. Tests below address records by
  // that number: record 4 holds N = 3. WORDS is NULL throughout.
  void SetUp() override {
    CursorFiltersTest::SetUp();
    CreateTable("S");
    cursor_ = Open("S");
    for (int32_t i = 0; i < 100; ++i)
      Append(*cursor_, TRow{"n" + std::to_string(i), i, "c" + std::to_string(i % 2), {}});
  }
  // The filter is added but not active, so counts stay unfiltered until a test activates it.
  TFilter* Add(const std::string& text) { return cursor_->AddFilter(nullptr, text, false, false, false, false, false); }
  std::unique_ptr<TDataCursor> cursor_;
};

// Dropping the last filter in physical order shows the live records again
// without reading one: the deleted-record index names the others.
TEST_F(SmallFilterTest, DroppingTheLastFilterReadsNoRecord) {
  // Record 4 is deleted first so that the unfiltered view has a gap to respect. A drop that simply
  // showed all record slots would bring it back, and the count of ID 4 at the end would be 1.
  cursor_->LoadCurrentRecord(4);
  cursor_->DeleteRecord(cursor_->CurrentRecord().data(), false);
  TDataFile& data = cursor_->Table()->DataFile();
  // The second round checks that the first drop left a state from which filtering and dropping
  // work again.
  for (int round = 0; round < 2; ++round) {
    TFilter* filter = Add("N = 7");
    cursor_->ActivateFilter(filter);
    EXPECT_EQ(cursor_->GetRecordCount(), 1);
    // Noted after the activation, so only the drop is measured. The walk that follows does read
    // records, and therefore comes after the comparison.
    const int64_t before = data.RecordReads();
    cursor_->DropFilter(filter);
    EXPECT_EQ(data.RecordReads(), before);
    const std::vector<int32_t> visited = Visit(*cursor_);
    EXPECT_EQ(visited.size(), 99u);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), 4), 0);
  }
}

// A filtered walk in index order over records stored out of key order, in
// both directions, while another cursor deletes the next visible record
// after every step: each step lands on the nearest visible record the
// delete left, and nothing deleted shows.
TEST_F(CursorFiltersTest, AFilteredWalkMeetsDeletesOfAnotherCursorBetweenSteps) {
  CreateTable("W");
  auto writer = Open("W", false);
  // N runs through 0..199 in a scattered order of the records.
  constexpr int32_t kRows = 200;
  for (int32_t i = 0; i < kRows; ++i) {
    // 37 and 200 share no factor, so each N from 0 to 199 occurs once while neighbours in the
    // index lie far apart in the file. Multiples of 3 get "c1", which makes 67 visible records, 0
    // to 198.
    const int32_t n = (i * 37) % kRows;
    Append(*writer, TRow{"w" + std::to_string(i), n, "c" + std::to_string(n % 3 == 0 ? 1 : 0), {}});
  }
  writer->SetIndexName("ByN");
  auto reader = Open("W", false);
  reader->SetIndexName("ByN");
  reader->ActivateFilter(reader->AddFilter(nullptr, "CODE = 'c1'", false, false, false, false, false));
  // Mirrors by N the records that the reader's filter should show; it must change together with
  // the table.
  std::set<int32_t> visible;
  for (int32_t n = 0; n < kRows; n += 3) visible.insert(n);
  std::vector<uint8_t> record(reader->RecordBufferSize(), 0);
  const auto nRead = [&] {
    bool isNull = false;
    int32_t n = -1;
    reader->GetTableFieldValue(kNField, record.data(), isNull, &n);
    return n;
  };
  // Deletes the visible neighbour of n in the walking direction and does nothing at the end.
  // Forward, upper_bound finds the first N above n; backward, lower_bound stops at n, so the
  // element before it is the neighbour.
  const auto removeNext = [&](int32_t n, bool forward) {
    auto at = forward ? visible.upper_bound(n) : visible.lower_bound(n);
    if (forward ? at == visible.end() : at == visible.begin()) return;
    const int32_t gone = forward ? *at : *std::prev(at);
    // Only N matters in this record, as the writer searches by "ByN". The same buffer receives the
    // record found, which the delete then needs. A failed ASSERT leaves only the lambda, not the
    // test.
    std::vector<uint8_t> row = RecordOf(*writer, TRow{{}, gone, "", {}});
    ASSERT_TRUE(writer->FindKey(false, row.data(), row.data(), 0, false, 0)) << gone;
    writer->DeleteRecord(row.data(), false);
    visible.erase(gone);
  };
  // The backward pass starts from what the forward pass left. Forward visits 0, 6, 12 up to 198
  // and deletes the values between, leaving 34; backward visits 198, 186 down to 6 and leaves 17.
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    std::vector<int32_t> expected, walked;
    // The model: each visit removes the visible record after it.
    std::set<int32_t> model = visible;
    // The loop has no condition of its own: it ends either when there is no neighbour to remove or
    // when nothing is left beyond the removed one.
    for (auto at = forward ? model.begin() : std::prev(model.end());;) {
      const int32_t n = *at;
      expected.push_back(n);
      auto next = forward ? model.upper_bound(n) : model.lower_bound(n);
      if (forward ? next == model.end() : next == model.begin()) break;
      const int32_t gone = forward ? *next : *std::prev(next);
      model.erase(gone);
      // Must be looked up again, because going forward the erase has just invalidated next.
      next = forward ? model.upper_bound(n) : model.lower_bound(n);
      if (forward ? next == model.end() : next == model.begin()) break;
      at = forward ? next : std::prev(next);
    }
    if (forward)
      reader->SetToBegin();
    else
      reader->SetToEnd();
    while ((forward ? reader->GetNextRecord(record.data()) : reader->GetPriorRecord(record.data())) == VTDB_NONE) {
      walked.push_back(nRead());
      removeNext(walked.back(), forward);
      // Stops a walk that keeps returning records without moving on, which would otherwise never
      // end.
      ASSERT_LE(walked.size(), static_cast<size_t>(kRows));
    }
    EXPECT_EQ(walked, expected);
    // The deletes came through the writer, so this shows that the reader's count follows changes
    // made by another cursor.
    EXPECT_EQ(reader->GetRecordCount(), static_cast<int32_t>(visible.size()));
  }
}

TEST_F(SmallFilterTest, Rating) {
  // 5 < N is turned round and rated as N > 5.
  TFilter* mirrored = Add("5 < N");
  EXPECT_EQ(mirrored->OptimizeLevel, kOptimizeFully);
  EXPECT_EQ(mirrored->Expression->Left->Kind, kKindColumn);
  EXPECT_EQ(mirrored->Expression->Code, kCodeGreater);
  // Under AND the comparison stays as written and no index serves it; the
  // served side goes first.
  TFilter* both = Add("5 < N AND N = 1");
  EXPECT_EQ(both->OptimizeLevel, kOptimizePartly);
  EXPECT_EQ(both->Expression->Left->OptLevel, kOptimizeFully);
  EXPECT_EQ(both->Expression->Left->Code, kCodeEqual);
  EXPECT_EQ(both->Expression->Right->OptLevel, kOptimizeNone);
  EXPECT_EQ(both->Expression->Right->Left->Kind, kKindConstant);

  // With the cost check a comparison matching 95 of 100 records is not
  // worth its index, unless an AND's other side is answered by one.
  struct TCase {
    const char* text;
    bool costCheck;
    uint8_t level;
    int32_t count;
  };
  // For the AND the expected count is 50, the estimate of N < 50, and not the 45 records from 5 to
  // 49 that pass both sides. The estimate is an upper bound here.
  for (const TCase& c : {TCase{"N >= 5", true, kOptimizeNone, 95}, TCase{"N >= 5", false, kOptimizeFully, 95},
                         TCase{"N < 5", true, kOptimizeFully, 5}, TCase{"N <> 3", true, kOptimizeNone, 99},
                         TCase{"N >= 5 AND N < 50", true, kOptimizeFully, 50}}) {
    SCOPED_TRACE(c.text);
    TFilter* filter = Add(c.text);
    // Rates the tree again with the chosen cost check. It also writes OptCount into the tree, so
    // the next line has to come after it.
    EXPECT_EQ(cursor_->PlanFilterOptimization(*filter->Expression, c.costCheck, true), c.level);
    EXPECT_EQ(filter->Expression->OptCount, c.count);
    cursor_->DropFilter(filter);
  }
  // Both ends of BETWEEN count, hence 10. CODE has no index to estimate from, and -1 says so, as
  // distinct from 0 matches.
  EXPECT_EQ(cursor_->EstimateComparison(*Add("N BETWEEN 10 AND 19")->Expression), 10);
  EXPECT_EQ(cursor_->EstimateComparison(*Add("CODE = 'c1'")->Expression), -1);
}

TEST_F(SmallFilterTest, EvaluateAfterFiltersStayBehindTheOthers) {
  auto add = [&](const char* text, bool after) {
    return cursor_->AddFilter(nullptr, text, false, false, false, false, after);
  };
  TFilter* a = add("N < 50", true);
  TFilter* b = add("N > 10", false);
  TFilter* c = add("CODE = 'c1'", true);
  TFilter* d = add("N <> 20", false);
  std::vector<TFilter*> order;
  for (const auto& f : cursor_->Filters()) order.push_back(f.get());
  // Filters without the mark move ahead of marked ones, and each group keeps the order in which it
  // was added.
  EXPECT_EQ(order, (std::vector<TFilter*>{b, d, a, c}));
  // A null filter activates all four at once, and further down deactivates all that remain.
  cursor_->ActivateFilter(nullptr);
  // Odd N from 11 to 49 without 20.
  EXPECT_EQ(cursor_->GetRecordCount(), 20);
  cursor_->DeactivateFilter(b);
  // Without N > 10 the odd values from 1 to 9 return, five more than before.
  EXPECT_EQ(cursor_->GetRecordCount(), 25);
  cursor_->DeactivateFilter(nullptr);
  EXPECT_EQ(cursor_->GetRecordCount(), 100);
}

TEST_F(SmallFilterTest, FailuresNameTheFilterError) {
  // Fills the cursor to its limit of 64, so the next Add is the 65th. It is tried twice, for the
  // code and for the message, and neither attempt may leave a filter behind.
  for (int i = 0; i < 64; ++i) cursor_->AddFilter(nullptr, "", false, false, false, false, false, PassAll);
  EXPECT_EQ(CodeOf([&] { Add("N = 1"); }), VTDB_INTERNALLIMIT);
  EXPECT_NE(MessageOf([&] { Add("N = 1"); }).find("Too many filters defined for the table 'S'"), std::string::npos);
  // Dropping one filter frees its place, so the limit applies to the filters present, not to those
  // ever added.
  cursor_->DropFilter(cursor_->Filters().front().get());
  TFilter* last = Add("N = 1");
  EXPECT_EQ(cursor_->Filters().size(), 64u);
  cursor_->DropFilter(nullptr);

  CreateTable("S2");
  auto other = Open("S2");
  // A valid filter, but owned by another cursor: the calls on cursor_ must refuse it.
  TFilter* foreign = other->AddFilter(nullptr, "N = 2", false, false, false, false, false);
  EXPECT_EQ(CodeOf([&] { cursor_->DropFilter(foreign); }), VTDB_NOSUCHFILTER);
  EXPECT_EQ(CodeOf([&] { cursor_->ActivateFilter(last); }), VTDB_NOSUCHFILTER);
  EXPECT_NE(
      MessageOf([&] { cursor_->DeactivateFilter(foreign); }).find("Invalid filter handle specified for the table 'S'"),
      std::string::npos);
  TFilter* inactive = Add("N = 3");
  // Replacing needs an active filter, so the call below fails. It gets the plain pointer, and the
  // copy stays owned here and is freed with this variable.
  TExpTree replacement = CopyExpression(inactive->Expression);
  EXPECT_EQ(CodeOf([&] { cursor_->ReplaceFilterExpression(replacement.get(), inactive); }), VTDB_NOSUCHFILTER);

  // Each text is paired with a fragment that the message must contain, since some messages also
  // carry details of the parse.
  const std::pair<const char*, const char*> texts[] = {
      {"   ", "Filter error for the table 'S' - filter expression is empty"},
      {"N + 1", "Filter error for the table 'S' - filter expression must be a boolean expression"},
      {"N = ", "in filter expression"},
      {"NOPE = 1", "filter expression"},
      {"N = 1 N", "in filter expression"},
  };
  for (const auto& entry : texts) {
    const std::string text = entry.first;
    SCOPED_TRACE(text);
    EXPECT_EQ(CodeOf([&] { Add(text); }), VTDB_INVALIDFILTER);
    EXPECT_NE(MessageOf([&] { Add(text); }).find(entry.second), std::string::npos) << MessageOf([&] { Add(text); });
  }
  // Neither a text nor a callback is given, so there is nothing to evaluate.
  EXPECT_NE(MessageOf([&] {
              cursor_->AddFilter(nullptr, "", false, false, false, false, false);
            }).find("Filter error for the table 'S' - filter expression is invalid"),
            std::string::npos);
  // Only the inactive N = 3 remains, so none of the failed calls above added anything.
  EXPECT_EQ(cursor_->Filters().size(), 1u);
}

TEST_F(SmallFilterTest, ReplacingTheExpressionReevaluates) {
  TFilter* filter = Add("N < 10");
  cursor_->ActivateFilter(filter);
  EXPECT_EQ(cursor_->GetRecordCount(), 10);
  TFilter* source = Add("N >= 90 OR N = 1");
  // release() hands the copy over to the filter, while source keeps its own tree. The filter stays
  // active, and the new count of 11 (90 to 99, and 1) appears without activating it again.
  cursor_->ReplaceFilterExpression(CopyExpression(source->Expression).release(), filter);
  EXPECT_EQ(filter->OptimizeLevel, kOptimizeFully);
  EXPECT_EQ(cursor_->GetRecordCount(), 11);
}

TEST_F(SmallFilterTest, WritesKeepTheBitmapsWithoutARebuild) {
  int calls = 0;
  // The callback counts its calls, which shows when records are really tested. It refers to the
  // local counter, so the filter must not be evaluated after this test's body ends.
  TFilter* filter = cursor_->AddFilter(nullptr, "", false, false, false, false, false,
                                       [&](void*, TDataCursor& cursor, const uint8_t* record, int32_t) {
                                         ++calls;
                                         bool isNull = false;
                                         int32_t n = 0;
                                         cursor.GetTableFieldValue(kNField, record, isNull, &n);
                                         return !isNull && n < 10;
                                       });
  TFilter* byIndex = Add("N >= 3");
  cursor_->ActivateFilter(nullptr);
  // The callback passes 0 to 9 and the index filter 3 and above, leaving 3 to 9. The 100 calls are
  // one for each record at activation.
  EXPECT_EQ(cursor_->GetRecordCount(), 7);
  EXPECT_EQ(calls, 100);
  calls = 0;
  std::vector<uint8_t> record(cursor_->RecordBufferSize(), 0);
  // The first visible record is the one with N = 3, and its deletion leaves 4 to 9.
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(record.data()), VTDB_NONE);
  cursor_->DeleteRecord(record.data(), false);
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  EXPECT_EQ(Visit(*cursor_).size(), 6u);
  // A record the filters hid leaves the count as it is.
  cursor_->LoadCurrentRecord(1);
  cursor_->DeleteRecord(cursor_->CurrentRecord().data(), false);
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  EXPECT_EQ(calls, 0);

  Append(*cursor_, TRow{"new", 5, "c0", {}});
  Append(*cursor_, TRow{"big", 50, "c0", {}});
  EXPECT_EQ(cursor_->GetRecordCount(), 7);
  // One call for each appended record, whether it passes (N = 5) or not (N = 50); the old records
  // are not tested again.
  EXPECT_EQ(calls, 2);
  // A change that takes a record out of the filter.
  cursor_->LoadCurrentRecord(9);
  record = cursor_->CurrentRecord();
  int32_t n = 60;
  cursor_->SetTableFieldValue(kNField, record.data(), false, &n);
  cursor_->ModifyRecord(record.data(), true, false);
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Visit(*cursor_).size(), 6u);
  EXPECT_EQ(calls, 3);
  // A rebuild agrees.
  cursor_->DeactivateFilter(byIndex);
  cursor_->ActivateFilter(byIndex);
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  (void)filter;
}

TEST_F(CursorFiltersTest, FiltersStayRightWhileAnotherProcessAppends) {
  Fill("P", 1000);
  const std::string home = Home();
  vt::testing::TChildProcess child;
  // The child opens the table in a session of its own. It sends 'o' once open, then answers each
  // 'a' with ten appended rows and a 'd'; any other byte ends it. Waiting for these bytes keeps
  // the two processes in step.
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    TFileList list;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("db", home);
    directory.SetFileList(&list);
    TDataCursor cursor(directory);
    cursor.SetTableName("P");
    cursor.Open();
    self.Send('o');
    for (int32_t round = 0; self.Receive() == 'a'; ++round) {
      // Half of the rows get N = 7, so each round adds five matches, and all ten have CODE "c0".
      for (int32_t i = 0; i < 10; ++i) Append(cursor, TRow{"child", i % 2 == 0 ? 7 : 8, "c0", {}});
      self.Send('d');
    }
    return 0;
  }));
  ASSERT_EQ(child.Receive(), 'o');
  auto cursor = OpenCursor("P");
  cursor->SetIndexName("ByN");
  TFilter* indexed = cursor->AddFilter(nullptr, "N = 7", false, false, false, false, false);
  TFilter* scanned = cursor->AddFilter(nullptr, "CODE = 'c0'", false, false, false, false, false);
  cursor->ActivateFilter(indexed);
  // Of the 1000 rows only the one from i = 753 has N = 7, so this is 1 and the rounds give 6, 11
  // and 16.
  const int32_t start = cursor->GetRecordCount();
  for (int32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(child.Send('a'));
    ASSERT_EQ(child.Receive(), 'd');
    // Brings in what the child wrote before the records are walked and counted.
    cursor->Refresh();
    const std::vector<int32_t> visited = Visit(*cursor);
    EXPECT_EQ(static_cast<int32_t>(visited.size()), start + 5 * round);
    EXPECT_EQ(cursor->GetRecordCount(), start + 5 * round);
  }
  // Now both filters apply. The filled row with N = 7 has CODE "c12" and drops out, so 15 child
  // rows remain, and 20 after one more round.
  cursor->ActivateFilter(scanned);
  const int32_t both = cursor->GetRecordCount();
  ASSERT_TRUE(child.Send('a'));
  ASSERT_EQ(child.Receive(), 'd');
  cursor->Refresh();
  EXPECT_EQ(static_cast<int32_t>(Visit(*cursor).size()), both + 5);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
}

class RemoteFiltersTest : public RemoteCursorTest {
 protected:
  static std::string Byte(uint8_t value) { return std::string(1, static_cast<char>(value)); }
  // A scripted cursor state, used as the reply body for both the activate and the drop request.
  static std::vector<std::string> State() {
    return {Int32(0), Int32(0), Int32(0), Int32(1), Int32(1), std::string(4, '\0'), Byte(1), Byte(0)};
  }
};

TEST_F(RemoteFiltersTest, RequestsCarryTheSerializedTree) {
  for (TCurrency version : {TCurrency{31100}}) {
    SCOPED_TRACE(version);
    OpenRemote(version);
    // Replies must be queued before the call that consumes them. This one carries the server's
    // handle and its rating, which the filter is expected to take over.
    exchange_.replies = {ReplyOf(0, {Int32(41), Byte(2)})};
    TFilter* filter = cursor_->AddFilter(nullptr, "NAME = 'x'", false, false, true, true, true);
    ASSERT_EQ(exchange_.requests.size(), 1u);
    EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), TDataCursor::REQUEST_ADDEXPRFILTER);
    const std::vector<std::string> params = Params(exchange_.requests[0]);
    ASSERT_EQ(params.size(), version >= 31100 ? 6u : 5u);
    EXPECT_EQ(params[2], Byte(1));  // owns its tree
    EXPECT_EQ(params[3], Byte(1));  // Option1
    EXPECT_EQ(params[4], Byte(1));  // CountRanges
    if (version >= 31100) {
      EXPECT_EQ(params[5], Byte(1));  // Option2
      TExpToken* read = nullptr;
      // The reader hands back a raw tree, and the TExpTree made from it takes ownership.
      ReadExpressionTree(std::span(reinterpret_cast<const uint8_t*>(params[1].data()), params[1].size()), read);
      TExpTree tree(read);
      ASSERT_TRUE(tree);
      EXPECT_EQ(tree->Code, kCodeEqual);
      EXPECT_EQ(tree->Left->ColumnName, "NAME");
    }
    EXPECT_EQ(filter->RemoteHandle, 41);
    EXPECT_EQ(filter->OptimizeLevel, 2);
    EXPECT_EQ(filter->Records, nullptr);

    // Cleared so that the indexes below start at the next request. The replies are queued in the
    // order of the calls: add, activate, drop.
    exchange_.requests.clear();
    exchange_.replies = {ReplyOf(0, {Int32(42)}), ReplyOf(0, State()), ReplyOf(0, State())};
    TFilter* callback = cursor_->AddFilter(nullptr, "", false, false, false, false, false, PassAll);
    cursor_->ActivateFilter(callback);
    cursor_->DropFilter(nullptr);
    ASSERT_EQ(exchange_.requests.size(), 3u);
    EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), TDataCursor::REQUEST_ADDCALLBACKFILTER);
    EXPECT_EQ(CodeOfRequest(exchange_.requests[1]), TDataCursor::REQUEST_ACTIVATEFILTER);
    EXPECT_EQ(Params(exchange_.requests[1]).back(), Int32(42));
    EXPECT_EQ(CodeOfRequest(exchange_.requests[2]), TDataCursor::REQUEST_DROPFILTER);
    // Dropping all filters sends handle 0 in place of a filter's own.
    EXPECT_EQ(Params(exchange_.requests[2]).back(), Int32(0));
    EXPECT_TRUE(cursor_->Filters().empty());
    cursor_.reset();
  }
}

TEST_F(RemoteFiltersTest, OlderServersGetTheLinkedTreeAndNoEstimateMark) {
  OpenRemote(31100);
  // Lowered after the open, so only the filter request is built for the older server: five
  // parameters instead of six.
  session_.SetServerVersion(30300);
  exchange_.replies = {ReplyOf(0, {Int32(5), Byte(0)})};
  TFilter* filter = cursor_->AddFilter(nullptr, "NAME IN ('a', 'b')", false, false, false, true, false);
  ASSERT_EQ(exchange_.requests.size(), 1u);
  const std::vector<std::string> params = Params(exchange_.requests[0]);
  ASSERT_EQ(params.size(), 5u);
  // The filter keeps its own tree in the argument form.
  ASSERT_NE(filter->Expression, nullptr);
  // The column and the two listed values make three arguments.
  EXPECT_EQ(filter->Expression->Args.size(), 3u);
  TExpTree linked = CopyExpression(filter->Expression);
  // Linking is done on a copy, so the filter's tree isn't touched; the bytes written from it are
  // the expected parameter.
  LinkExpressionArguments(linked.get());
  std::vector<uint8_t> bytes;
  const int32_t length = WriteLinkedExpressionTree(linked.get(), bytes);
  EXPECT_EQ(params[1], std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length)));
  EXPECT_EQ(filter->RemoteHandle, 5);
}

TEST_F(SmallFilterTest, AClonedCursorKeepsTheFilters) {
  TFilter* active = Add("N < 30");
  Add("CODE = 'c1'");
  cursor_->ActivateFilter(active);
  std::unique_ptr<TDataCursor> clone = cursor_->Clone();
  ASSERT_EQ(clone->Filters().size(), 2u);
  EXPECT_TRUE(clone->Filters()[0]->Active);
  EXPECT_FALSE(clone->Filters()[1]->Active);
  EXPECT_EQ(clone->GetRecordCount(), 30);
  clone->ActivateFilter(clone->Filters()[1].get());
  // Both filters are now active in the clone: the odd values below 30 are 15.
  EXPECT_EQ(Visit(*clone).size(), 15u);
  // The source is unchanged, and its trees are its own.
  cursor_->DropFilter(nullptr);
  EXPECT_EQ(clone->GetRecordCount(), 15);
}

}  // namespace
}  // namespace vt::tables::testing::cursor_filters
