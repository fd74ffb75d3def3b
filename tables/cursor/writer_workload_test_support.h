// What the record writer's whole-table tests share: a table with a primary
// key, two secondary indexes, a memo in the text index, rows written and
// read through a cursor, words counted without the engine's splitter, and
// the text index's keys counted straight from its leaves.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tables/base/language_lists.h"
#include "tables/base/text_index_words.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/storage/index_file.h"
#include "tables/storage/index_page.h"
#include "tables/storage/storage_test_support.h"

namespace vt::tables::testing {

// ID auto-increment, CODE string 10 (primary key), NAME string 20 (index
// "ByName", not unique), NUM integer (index "ByNum", unique), BODY memo (the
// text index).
enum TWorkloadField : uint16_t { kWorkId = 1, kWorkCode, kWorkName, kWorkNum, kWorkBody };

inline TTableDefinition WorkloadDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
                              Field("NAME", kFieldTypeString, 20), Field("NUM", kFieldTypeInteger),
                              Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo)});
  definition.indexes.primary.KeyFields[0] = kWorkCode;
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFields[0] = kWorkName;
  TIndexDefinition byNum;
  byNum.IndexName = "ByNum";
  byNum.Unique = 1;
  byNum.KeyFields[0] = kWorkNum;
  definition.indexes.secondaries = {byName, byNum};
  definition.indexes.text.KeyFields[0] = kWorkBody;
  return definition;
}

struct TWorkRow {
  std::string code;
  std::string name;
  int32_t num = 0;
  std::string body;
  bool operator==(const TWorkRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TWorkRow& row) {
  return out << row.code << "/" << row.name << "/" << row.num << "/" << row.body.size() << " bytes";
}

inline std::string WorkCode(int32_t k) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", k);
  return text;
}

// A memo of a few words (stop words among them); in some texts a run of
// blanks and the word "pad" spread it over several BLOB blocks.
inline std::string WorkMemo(std::mt19937& random) {
  static const std::vector<std::string> vocabulary = [] {
    std::vector<std::string> words = {"cat", "catalog", "category", "dog", "dogma", "the", "and", "of", "Fish"};
    for (int i = 0; i < 40; ++i) words.push_back("w" + std::to_string(i));
    return words;
  }();
  std::string text;
  const int count = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + vocabulary[random() % vocabulary.size()];
  const unsigned size = random() % 10;
  if (size >= 6) text += std::string(size < 9 ? 500 : 1500, ' ') + "pad";
  return text;
}

// The workload table's own stop words (stored in its index file, so a
// second process must read them from there).
inline const std::set<std::string>& WorkStopWords() {
  static const std::set<std::string> words = {"AND", "OF", "THE"};
  return words;
}

// Creates the workload table through a closed, exclusive cursor.
inline void CreateWorkloadTable(TDataCursor& cursor) {
  TLanguageStringList stopWords;
  TCharSet space;
  TCharSet include;
  GetDefaultTextIndexParams(stopWords, space, include);
  stopWords.Clear();
  for (const std::string& word : WorkStopWords()) stopWords.Add(word);
  cursor.CreateTable(WorkloadDefinition(), &stopWords, space, include, false);
}

// The words of a text of ASCII words separated by blanks, upper-cased,
// with their counts.
inline std::map<std::string, int> WorkWords(const std::string& text) {
  std::map<std::string, int> counts;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ++counts[word];
  }
  return counts;
}

// TEXTSEARCH and TEXTOCCURS of a search text (words, a trailing "*" for a
// prefix) over a memo, computed from WorkWords.
inline std::pair<bool, int> WorkSearch(const std::string& search, const std::string& text) {
  const std::map<std::string, int> words = WorkWords(text);
  bool all = true;
  int occurs = 0;
  for (const auto& [term, unused] : WorkWords(search)) {
    const bool prefix = term.back() == '*';
    const std::string stem = prefix ? term.substr(0, term.size() - 1) : term;
    if (!prefix && WorkStopWords().count(stem)) continue;
    int hits = 0;
    for (const auto& [word, count] : words)
      if (prefix ? word.rfind(stem, 0) == 0 : word == stem) hits += count;
    all = all && hits > 0;
    occurs += hits;
  }
  return {all, occurs};
}

// Writes and reads rows through a cursor on a workload table.
class TWorkWriter {
 public:
  explicit TWorkWriter(TDataCursor& cursor) : cursor_(cursor) {}

  void Append(const TWorkRow& row) {
    std::vector<uint8_t> record(cursor_.RecordBufferSize(), 0);
    cursor_.InitRecordBuffer(record.data());
    SetValues(record, row);
    cursor_.AppendRecord(record.data(), false);
  }
  // The row of that code gets the other values; false when it is missing.
  // The edit starts with a locking read, as a dataset's does.
  bool Modify(const TWorkRow& row) {
    if (!Find(row.code)) return false;
    std::vector<uint8_t> record = cursor_.CurrentRecord();
    cursor_.CheckResult(cursor_.GetCurrentRecord(record.data(), true));
    SetValues(record, row);
    cursor_.ModifyRecord(record.data(), true, false);
    return true;
  }
  bool Delete(const std::string& code) {
    if (!Find(code)) return false;
    cursor_.DeleteRecord(cursor_.CurrentRecord().data(), false);
    return true;
  }
  // Positions on the row of that code in the primary index.
  bool Find(const std::string& code) {
    std::vector<uint8_t> search(cursor_.RecordBufferSize(), 0);
    cursor_.SetTableFieldValue(kWorkCode, search.data(), false, code.c_str());
    cursor_.SetIndexName("");
    return cursor_.FindKey(false, search.data(), nullptr, 0, false, 0);
  }
  // The row of a record image, its memo read through a BLOB buffer.
  TWorkRow Read(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> record = image;
    TWorkRow row;
    char text[32] = {};
    bool isNull = false;
    cursor_.GetTableFieldValue(kWorkCode, record.data(), isNull, text);
    row.code = text;
    std::memset(text, 0, sizeof text);
    cursor_.GetTableFieldValue(kWorkName, record.data(), isNull, text);
    row.name = text;
    cursor_.GetTableFieldValue(kWorkNum, record.data(), isNull, &row.num);
    cursor_.GetTableFieldValue(kWorkBody, record.data(), isNull, nullptr);
    if (isNull) return row;
    int32_t size = 0;
    cursor_.CheckResult(cursor_.OpenBlob(kWorkBody, record.data(), true, size));
    row.body.assign(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    cursor_.CheckResult(
        cursor_.GetBlob(kWorkBody, record.data(), true, 0, size, reinterpret_cast<uint8_t*>(row.body.data()), read));
    cursor_.CheckResult(cursor_.FreeBlob(kWorkBody, record.data(), true));
    return row;
  }

 private:
  void SetValues(std::vector<uint8_t>& record, const TWorkRow& row) {
    cursor_.SetTableFieldValue(kWorkCode, record.data(), false, row.code.c_str());
    cursor_.SetTableFieldValue(kWorkName, record.data(), false, row.name.c_str());
    cursor_.SetTableFieldValue(kWorkNum, record.data(), false, &row.num);
    int32_t size = 0;
    cursor_.CheckResult(cursor_.OpenBlob(kWorkBody, record.data(), true, size, true, kBlobOpenReadWrite));
    cursor_.CheckResult(cursor_.TruncateBlob(kWorkBody, record.data(), true, 0));
    cursor_.CheckResult(cursor_.PutBlob(kWorkBody, record.data(), true, 0, static_cast<int32_t>(row.body.size()),
                                        reinterpret_cast<const uint8_t*>(row.body.data())));
  }

  TDataCursor& cursor_;
};

// The keys of the text index per (field, word), counted leaf by leaf.
inline std::map<std::pair<uint16_t, std::string>, int> CountTextIndexKeys(TDataCursor& cursor) {
  std::map<std::pair<uint16_t, std::string>, int> counts;
  TIndexTreeCursor tree(cursor.Table()->IndexFile(), kTextIndex);
  int32_t number = cursor.Table()->IndexFile().GetRootPageNumber(kTextIndex);
  if (number == 0) return counts;
  TPage* page = tree.GetPage(number);
  while (!page->IsLeaf()) {
    number = page->GetValue(1);
    tree.ReleasePage(page);
    page = tree.GetPage(number);
  }
  for (;;) {
    for (int i = 1; i <= page->KeyCount; ++i) {
      const uint8_t* key = page->EntryAt(i);
      const auto field = static_cast<uint16_t>(key[1] << 8 | key[2]);
      ++counts[{field, std::string(reinterpret_cast<const char*>(key + 3),
                                   strnlen(reinterpret_cast<const char*>(key + 3), 61))}];
    }
    number = page->NextPage;
    tree.ReleasePage(page);
    if (number == 0) break;
    page = tree.GetPage(number);
  }
  return counts;
}

}  // namespace vt::tables::testing
