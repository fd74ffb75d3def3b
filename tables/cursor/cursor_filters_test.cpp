#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/filter.h"
#include "tables/expr/expression_stream.h"
#include "tests/support/child_process.h"

namespace vt::tables::testing {
namespace {

// ID auto-increment; NAME string 20 (index "ByName"); N integer (index
// "ByN"); CODE string 10 without an index; WORDS string 60 in the text
// index.
enum : uint16_t { kIdField = 1, kNameField, kNField, kCodeField, kWordsField };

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

struct TRow {
  std::optional<std::string> name;
  std::optional<int32_t> n;
  std::string code;
  std::optional<std::string> words;
};

const char* const kVocabulary[] = {"data", "database", "dart", "the", "and", "cat", "catalog", "dog", "zebra", "apple"};
const char* const kNamePrefixes[] = {"abc", "abd", "b", "abcx", "Abc"};

TRow RowFor(int32_t i) {
  TRow row;
  if (i % 89 != 0) row.name = std::string(kNamePrefixes[i % 5]) + std::to_string(i % 1000);
  if (i % 97 != 0) row.n = (i * 7919) % 1000;
  row.code = "c" + std::to_string(i % 13);
  if (i % 31 != 0) {
    row.words = std::string(kVocabulary[i % 10]) + " " + kVocabulary[(i / 10) % 10] + " " + kVocabulary[(i / 100) % 7];
  }
  return row;
}

// Whether the text holds the word, as the text search splits and compares.
bool HasWord(const std::optional<std::string>& text, std::string_view word, bool prefix = false) {
  if (!text) return false;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find(' ', at);
    if (end == std::string::npos) end = text->size();
    std::string_view w(text->data() + at, end - at);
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
  // A table of `count` rows of RowFor; the rows by ID - 1.
  std::vector<TRow> Fill(const std::string& name, int32_t count) {
    CreateTable(name);
    auto cursor = Open(name);
    std::vector<TRow> rows;
    for (int32_t i = 0; i < count; ++i) {
      rows.push_back(RowFor(i));
      Append(*cursor, rows.back());
    }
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
  static std::set<int32_t> Expected(const std::vector<TRow>& rows, const std::function<bool(const TRow&)>& test) {
    std::set<int32_t> ids;
    for (size_t i = 0; i < rows.size(); ++i)
      if (test(rows[i])) ids.insert(static_cast<int32_t>(i + 1));
    return ids;
  }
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
  struct TCase {
    const char* text;
    std::function<bool(const TRow&)> test;
    uint8_t level;  // the rating without estimates
  };
  auto name = [](const TRow& r) { return r.name.value_or(""); };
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
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    const std::vector<int32_t> visited = Visit(*cursor);
    EXPECT_EQ(std::set<int32_t>(visited.begin(), visited.end()), expected);
    EXPECT_EQ(visited.size(), expected.size());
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
  EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end(), [&](int32_t a, int32_t b) {
    return rows[static_cast<size_t>(a - 1)].n < rows[static_cast<size_t>(b - 1)].n;
  }));

  // An indexed "=" reads no record; a comparison without an index reads
  // them all.
  TDataFile& data = cursor->Table()->DataFile();
  for (const auto& [text, reads] : {std::pair{"N = 500", false}, std::pair{"CODE = 'c5'", true}}) {
    SCOPED_TRACE(text);
    cursor->DropFilter(nullptr);
    cursor->ActivateFilter(cursor->AddFilter(nullptr, text, false, false, false, false, false));
    cursor->DiscardBuffers();
    const int64_t before = data.RecordReads();
    cursor->RebuildAllFilterBitmaps();
    cursor->CombineFilterBitmaps();
    EXPECT_EQ(data.RecordReads() > before, reads);
  }
}

}  // namespace
}  // namespace vt::tables::testing
