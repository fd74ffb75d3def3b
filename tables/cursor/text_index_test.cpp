#include "tables/cursor/text_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/storage/index_test_support.h"

namespace vt::tables::text_index {
namespace {

using namespace testing;

// ID auto-increment, NAME string 40 and BODY memo in the text index, NOTE
// string 20 outside it.
enum : uint16_t { kIdField = 1, kNameField, kBodyField, kNoteField };

TTableDefinition WordsDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 40),
                              Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo), Field("NOTE", kFieldTypeString, 20)});
  definition.indexes.text.KeyFields[0] = kNameField;
  definition.indexes.text.KeyFields[1] = kBodyField;
  return definition;
}

// The default stop words, as the tests count them.
const std::set<std::string>& StopWords() {
  static const std::set<std::string> words = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                                              "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                                              "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};
  return words;
}

std::string Upper(std::string word) {
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// Words of a text of ASCII letters separated by blanks, upper-cased, with
// their counts.
std::map<std::string, int> CountWords(const std::string& text) {
  std::map<std::string, int> counts;
  std::istringstream in(text);
  for (std::string word; in >> word;) ++counts[Upper(word)];
  return counts;
}

class TextIndexTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    Cursor("W")->CreateTable(WordsDefinition(), nullptr, {}, {}, false);
    cursor_ = Open("W");
  }

  // A record image with its number and auto-increment value and the NAME
  // (null when absent).
  std::vector<uint8_t> NewRecord(int32_t number, int32_t autoInc, const std::string* name) {
    std::vector<uint8_t> record(cursor_->GetRecordSize(), 0);
    platform::WriteLittleEndian32(&record[kRecordNextFreeOffset], static_cast<uint32_t>(number));
    StoreStoredValue<int32_t>(&record[kRecordAutoIncOffset], autoInc);
    SetName(record, name);
    return record;
  }
  void SetName(std::vector<uint8_t>& record, const std::string* name) {
    cursor_->SetTableFieldValue(kNameField, record.data(), name == nullptr, name == nullptr ? nullptr : name->c_str());
  }
  // Opens BODY for writing and puts `text` in place of its data.
  void WriteBody(std::vector<uint8_t>& record, const std::string& text) {
    int32_t size = 0;
    ASSERT_EQ(cursor_->OpenBlob(kBodyField, record.data(), true, size, true, kBlobOpenReadWrite), VTDB_NONE);
    ASSERT_EQ(cursor_->TruncateBlob(kBodyField, record.data(), true, 0), VTDB_NONE);
    ASSERT_EQ(cursor_->PutBlob(kBodyField, record.data(), true, 0, static_cast<int32_t>(text.size()),
                               reinterpret_cast<const uint8_t*>(text.data())),
              VTDB_NONE);
  }
  // The record writer's BLOB steps after the words are indexed.
  void PostBlobs(std::vector<uint8_t>& record) {
    cursor_->AssignBlobSequences(record.data(), true);
    cursor_->SaveBlobs();
    cursor_->StoreBlobHandles(record.data(), true);
    cursor_->FreeAllBlobs(false);
  }

  void Add(int32_t number, int32_t autoInc, const std::string* name, const std::string& body) {
    std::vector<uint8_t> record = NewRecord(number, autoInc, name);
    WriteBody(record, body);
    cursor_->IndexNewRecordWords(record.data());
    PostBlobs(record);
    records_[number] = record;
  }

  // Every key of the text index: its field, word and auto-increment value.
  std::set<std::vector<uint8_t>> StoredKeys() {
    TIndexTreeCursor tree(cursor_->Table()->IndexFile(), kTextIndex);
    TTreeChecker checker(tree);
    checker.checkAllPages = false;
    std::vector<TKey> keys = checker.Check();
    EXPECT_EQ(std::set<std::vector<uint8_t>>(keys.begin(), keys.end()).size(), keys.size()) << "a key twice";
    return {keys.begin(), keys.end()};
  }
  static std::vector<uint8_t> KeyOf(uint16_t field, const std::string& word, int32_t autoInc) {
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    BuildTextIndexKey(field, word, autoInc, key.data());
    key.resize(kTextIndexKeySize);
    return key;
  }
  // The keys the texts must give, computed without the splitter.
  static void ExpectWords(std::set<std::vector<uint8_t>>& keys, uint16_t field, const std::string& text,
                          int32_t autoInc) {
    for (const auto& [word, count] : CountWords(text))
      if (!StopWords().count(word)) keys.insert(KeyOf(field, word, autoInc));
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::map<int32_t, std::vector<uint8_t>> records_;
};

TEST_F(TextIndexTest, KeyWordsAreUpperCasedAndCutOnACharacterBoundary) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  const std::string upperE = "\xC3\x89";
  struct TCase {
    const char* name;
    std::string word;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      {"ascii", "catalog", "CATALOG"},
      {"two-byte letters upper-cased", "caf" + e, "CAF" + upperE},
      // 1 + 29 * 2 = 59 bytes, then the splitter's cut left the lead byte of
      // the 30th character alone at byte 60.
      {"partial character at the splitter's cut",
       "x" +
           [&] {
             std::string s;
             for (int i = 0; i < 29; ++i) s += e;
             return s + "\xC3";
           }(),
       "X" +
           [&] {
             std::string s;
             for (int i = 0; i < 29; ++i) s += upperE;
             return s;
           }()},
      // 61 bytes of ASCII fit; 62 are cut to 61.
      {"longer than the word area", std::string(62, 'q'), std::string(61, 'Q')},
      // 60 bytes, then a three-byte character would pass byte 61.
      {"three-byte character at the limit", std::string(59, 'a') + "\xE2\x82\xAC", std::string(59, 'A')},
  };
  for (const TCase& c : cases) {
    const std::string word = TextIndexKeyWord(c.word, 0, 0);
    EXPECT_EQ(word, c.expected) << c.name;
    EXPECT_LE(word.size(), kTextKeyWordBytes) << c.name;
  }
  std::vector<uint8_t> key(kMaxKeyBytes, 0xEE);
  BuildTextIndexKey(0x0102, "CAT", -1, key.data());
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(key[1], 1);
  EXPECT_EQ(key[2], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&key[3])), "CAT");
  EXPECT_EQ(key[63], 0);
  // -1 is 0xFFFFFFFF with the top bit inverted.
  EXPECT_EQ(platform::ReadBigEndian32(&key[64]), 0x7FFFFFFFu);
}

TEST_F(TextIndexTest, AUtf8WordLongerThanTheSplitterKeepsWholeCharactersInItsKey) {
  std::string word = "z";
  for (int i = 0; i < 40; ++i) word += "\xC3\xA9";  // 81 bytes
  Add(1, 1, nullptr, word);
  const std::set<std::vector<uint8_t>> keys = StoredKeys();
  ASSERT_EQ(keys.size(), 1u);
  const std::string stored(reinterpret_cast<const char*>(keys.begin()->data() + kTextKeyWordOffset));
  std::string expected = "Z";
  for (int i = 0; i < 29; ++i) expected += "\xC3\x89";
  EXPECT_EQ(stored, expected);
  std::vector<uint8_t>& record = records_[1];
  EXPECT_TRUE(cursor_->CheckRecordWords(record.data()));
  cursor_->EmptyBlobsForDelete(record.data());
  cursor_->UnindexRecordWords(record.data());
  PostBlobs(record);
  EXPECT_TRUE(StoredKeys().empty());
}

TEST_F(TextIndexTest, RecordChangesKeepTheWordsInStep) {
  // A memo from the words a and b to b and c: the key of b stays.
  const std::string name = "Black cat";
  Add(1, 7, &name, "alpha beta beta beta");
  std::set<std::vector<uint8_t>> expected = {KeyOf(kNameField, "BLACK", 7), KeyOf(kNameField, "CAT", 7),
                                             KeyOf(kBodyField, "ALPHA", 7), KeyOf(kBodyField, "BETA", 7)};
  EXPECT_EQ(StoredKeys(), expected);

  std::vector<uint8_t> old = records_[1];
  std::vector<uint8_t> record = old;
  WriteBody(record, "beta gamma");
  EXPECT_TRUE(cursor_->IndexChangedRecordWords(record.data(), old.data()));
  PostBlobs(record);
  expected.erase(KeyOf(kBodyField, "ALPHA", 7));
  expected.insert(KeyOf(kBodyField, "GAMMA", 7));
  EXPECT_EQ(StoredKeys(), expected);

  // A changed NOTE (outside the index) and the same NAME change no key;
  // a null NAME removes its words, and a NAME back from null adds them.
  old = record;
  cursor_->SetTableFieldValue(kNoteField, record.data(), false, "the words");
  EXPECT_FALSE(cursor_->IndexChangedRecordWords(record.data(), old.data()));
  old = record;
  SetName(record, nullptr);
  EXPECT_TRUE(cursor_->IndexChangedRecordWords(record.data(), old.data()));
  expected.erase(KeyOf(kNameField, "BLACK", 7));
  expected.erase(KeyOf(kNameField, "CAT", 7));
  EXPECT_EQ(StoredKeys(), expected);
  old = record;
  const std::string other = "the Cat";
  SetName(record, &other);
  EXPECT_TRUE(cursor_->IndexChangedRecordWords(record.data(), old.data()));
  expected.insert(KeyOf(kNameField, "CAT", 7));
  EXPECT_EQ(StoredKeys(), expected);

  // A new auto-increment value moves every word, also the unchanged ones.
  old = record;
  StoreStoredValue<int32_t>(&record[kRecordAutoIncOffset], 9);
  WriteBody(record, "beta gamma");
  EXPECT_TRUE(cursor_->IndexChangedRecordWords(record.data(), old.data()));
  PostBlobs(record);
  EXPECT_EQ(StoredKeys(), (std::set<std::vector<uint8_t>>{KeyOf(kNameField, "CAT", 9), KeyOf(kBodyField, "BETA", 9),
                                                          KeyOf(kBodyField, "GAMMA", 9)}));
  EXPECT_TRUE(cursor_->CheckRecordWords(record.data()));

  // The delete opens and empties every BLOB first; the loaded copy names
  // the words to remove.
  cursor_->EmptyBlobsForDelete(record.data());
  cursor_->UnindexRecordWords(record.data());
  PostBlobs(record);
  EXPECT_TRUE(StoredKeys().empty());
}

TEST_F(TextIndexTest, AMissingKeyIsReportedAndADuplicateRefused) {
  const std::string name = "red fox";
  Add(1, 1, &name, "quick");
  EXPECT_TRUE(cursor_->CheckRecordWords(records_[1].data()));
  // The word's key under another record number does not count.
  EXPECT_FALSE(cursor_->CheckTextIndexWords(kNameField, "red", 2, 1));
  cursor_->RemoveTextIndexWords(kBodyField, "quick", 1);
  EXPECT_FALSE(cursor_->CheckRecordWords(records_[1].data()));
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u) << "the check frees what it opened";
  EXPECT_EQ(CodeOf([&] { cursor_->RemoveTextIndexWords(kBodyField, "quick", 1); }), VTDB_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { cursor_->AddTextIndexWords(kNameField, "fox", 1, 1); }), VTDB_INDEXCORRUPT);
  EXPECT_EQ(StoredKeys(), (std::set<std::vector<uint8_t>>{KeyOf(kNameField, "RED", 1), KeyOf(kNameField, "FOX", 1)}));
  // A rebuild from the stored record puts the missing key back.
  cursor_->RemoveTextIndexWords(kNameField, "red fox", 1);
  cursor_->IndexRecordWords(records_[1].data());
  EXPECT_TRUE(cursor_->CheckRecordWords(records_[1].data()));
}

// Hundreds of records added, changed and deleted at random; the index holds
// exactly the words computed from the model, and TEXTSEARCH and TEXTOCCURS
// agree with counts made over the model's texts.
TEST_F(TextIndexTest, ManyRecordsAgreeWithIndependentWordSets) {
  const std::vector<std::string> vocabulary = {"cat", "Cat",  "catalog", "category", "dog",   "bird",  "the",
                                               "and", "fish", "tree",    "river",    "stone", "alpha", "omega",
                                               "car", "CART", "a",       "zebra",    "of",    "dogma"};
  std::mt19937 random(25);
  auto text = [&](int most) {
    std::string out;
    const int count = static_cast<int>(random() % static_cast<unsigned>(most + 1));
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + vocabulary[random() % vocabulary.size()];
    return out;
  };
  struct TModel {
    bool hasName = false;
    std::string name;
    std::string body;
    int32_t autoInc = 0;
  };
  std::map<int32_t, TModel> model;
  for (int32_t n = 1; n <= 300; ++n) {
    TModel m;
    m.hasName = random() % 5 != 0;
    m.name = m.hasName ? text(5) : "";
    if (m.name.empty()) m.hasName = false;
    m.body = text(25);
    m.autoInc = n;
    Add(n, n, m.hasName ? &m.name : nullptr, m.body);
    model[n] = m;
  }
  for (int step = 0; step < 150; ++step) {
    const int32_t n = static_cast<int32_t>(random() % 300 + 1);
    if (!model.count(n)) continue;
    TModel& m = model[n];
    std::vector<uint8_t> old = records_[n];
    std::vector<uint8_t> record = old;
    if (step % 3 == 0) {
      cursor_->EmptyBlobsForDelete(record.data());
      cursor_->UnindexRecordWords(record.data());
      PostBlobs(record);
      model.erase(n);
      records_.erase(n);
      continue;
    }
    if (random() % 2 == 0) {
      m.name = text(5);
      m.hasName = !m.name.empty();
      SetName(record, m.hasName ? &m.name : nullptr);
    }
    if (random() % 2 == 0) {
      m.body = text(25);
      WriteBody(record, m.body);
    }
    cursor_->IndexChangedRecordWords(record.data(), old.data());
    PostBlobs(record);
    records_[n] = record;
  }

  std::set<std::vector<uint8_t>> expected;
  for (const auto& [n, m] : model) {
    if (m.hasName) ExpectWords(expected, kNameField, m.name, m.autoInc);
    ExpectWords(expected, kBodyField, m.body, m.autoInc);
  }
  EXPECT_EQ(StoredKeys(), expected);
  for (auto& [n, record] : records_) EXPECT_TRUE(cursor_->CheckRecordWords(record.data())) << "record " << n;

  // TEXTSEARCH and TEXTOCCURS of NAME through the expression evaluator (as
  // computed fields), and of BODY directly, against counts over the model.
  std::vector<TCursorField> fields = cursor_->Fields();
  auto computed = [&](const std::string& name, uint8_t type, const std::string& expression) {
    TCursorField field;
    field.definition = Field(name, type);
    field.definition.FieldNumber = static_cast<uint16_t>(fields.size() + 1);
    field.definition.Calculated = 1;
    field.expressionText = expression;
    fields.push_back(field);
  };
  computed("HASCAT", kFieldTypeBoolean, "TEXTSEARCH('cat* the dog' IN NAME)");
  computed("CATS", kFieldTypeInteger, "TEXTOCCURS('cat* the dog' IN NAME)");
  cursor_->SetFieldDefinitions(fields);
  const TFieldDefinition hasCat = cursor_->Fields()[4].definition;
  const TFieldDefinition cats = cursor_->Fields()[5].definition;
  auto expectedCount = [](const std::string& text) {
    int count = 0;
    for (const auto& [word, times] : CountWords(text))
      if (word.rfind("CAT", 0) == 0 || word == "DOG") count += times;
    return count;
  };
  auto expectedMatch = [](const std::string& text) {
    bool prefix = false;
    bool dog = false;
    for (const auto& [word, times] : CountWords(text)) {
      prefix |= word.rfind("CAT", 0) == 0;
      dog |= word == "DOG";
    }
    return prefix && dog;
  };
  int matches = 0;
  for (auto& [n, record] : records_) {
    const TModel& m = model[n];
    std::vector<uint8_t> buffer(cursor_->RecordBufferSize(), 0);
    std::memcpy(buffer.data(), record.data(), record.size());
    cursor_->ComputeFields(buffer.data());
    const bool match = LoadStoredValue<int16_t>(&buffer[hasCat.Offset + 1]) != 0;
    EXPECT_EQ(match, expectedMatch(m.name)) << m.name;
    EXPECT_EQ(LoadStoredValue<int32_t>(&buffer[cats.Offset + 1]), expectedCount(m.name)) << m.name;
    EXPECT_EQ(cursor_->TextSearch("cat* the dog", m.body), expectedMatch(m.body)) << m.body;
    EXPECT_EQ(cursor_->TextOccurs("cat* the dog", m.body), expectedCount(m.body)) << m.body;
    matches += match ? 1 : 0;
  }
  EXPECT_GT(matches, 0);
}

TEST_F(TextIndexTest, TextSearchAndOccurrences) {
  struct TCase {
    const char* search;
    const char* text;
    bool found;
    int32_t occurs;
  };
  const std::vector<TCase> cases = {
      {"word", "word Word WORD", true, 3},   // one word three times
      {"the cat", "a cat only", true, 1},    // stop words are ignored
      {"cat*", "the catalog", true, 1},      // prefix
      {"cat*", "cat and catalog", true, 2},  // prefix over two words
      {"cat* dog", "catalog", false, 1},     // every word must occur
      {"dog*", "cat", false, 0},             //
      {"the", "cat", true, 0},               // nothing left to search
      {"cat", "", false, 0},                 //
      {"fish,cat", "a cat, a fish; a bird", true, 2},
      {"CAF\xC3\x89*", "un caf\xC3\xA9 au lait", true, 1},  // case ignored beyond ASCII  // punctuation ends words
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(cursor_->TextSearch(c.search, c.text), c.found) << c.search << " in " << c.text;
    EXPECT_EQ(cursor_->TextOccurs(c.search, c.text), c.occurs) << c.search << " in " << c.text;
    TEvaluationCursor& evaluation = *cursor_;
    EXPECT_EQ(evaluation.TextSearchMatch(kNameField, c.search, c.text), c.found);
    EXPECT_EQ(evaluation.TextOccurrenceCount(kNameField, c.search, c.text), c.occurs);
  }
  // A table's own stop words decide.
  TLanguageStringList words;
  TCharSet space;
  TCharSet include;
  GetDefaultTextIndexParams(words, space, include);
  words.Clear();
  words.Add("CAT");
  cursor_->SetTextIndexParams(&words, space, include);
  EXPECT_TRUE(cursor_->TextSearch("cat dog", "dog"));
  EXPECT_TRUE(cursor_->TextSearch("the dog", "dog the"));
  EXPECT_EQ(cursor_->TextOccurs("the dog", "dog the"), 2);
}

TEST_F(TextIndexTest, TextIndexFieldsAreTheListedOnes) {
  EXPECT_FALSE(cursor_->IsTextIndexField(kIdField));
  EXPECT_TRUE(cursor_->IsTextIndexField(kNameField));
  EXPECT_TRUE(cursor_->IsTextIndexField(kBodyField));
  EXPECT_FALSE(cursor_->IsTextIndexField(kNoteField));
  // NOTE is outside the index: a record's NOTE gives no key.
  std::vector<uint8_t> record = NewRecord(1, 1, nullptr);
  cursor_->SetTableFieldValue(kNoteField, record.data(), false, "lonely words");
  cursor_->IndexNewRecordWords(record.data());
  EXPECT_TRUE(StoredKeys().empty());
}

TEST_F(TextIndexTest, ABrokenMemoChainFailsTheRebuildWithTheTableName) {
  Add(1, 1, nullptr, "body words");
  std::vector<uint8_t> record = records_[1];
  const TFieldDefinition body = cursor_->GetTableFieldDefinition(kBodyField).definition;
  platform::WriteLittleEndian32(&record[body.Offset + 1], 99999);  // past the BLOB file's end
  for (auto call : {+[](TDataCursor&c, uint8_t*r) { c.IndexRecordWords(r); },
                    +[](TDataCursor&c, uint8_t*r) { c.CheckRecordWords(r); }}) {
    try {
      call(*cursor_, record.data());
      ADD_FAILURE() << "a broken chain was read";
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_MEMOCORRUPT);
      EXPECT_EQ(error.ContextTable(), "W");
    }
    EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
  }
}

}  // namespace
}  // namespace vt::tables::text_index
