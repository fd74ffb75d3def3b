// Upkeep of the text index with record changes, its checks and rebuilds for
// repair and restructure, and the text search of TEXTSEARCH and TEXTOCCURS.
#include "tables/cursor/text_index.h"

#include <cstring>
#include <set>

#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/base/key_bytes.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_keys.h"
#include "tables/cursor/table_definition.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

// A word the splitter cut at its maximum length may end inside a UTF-8
// character: the lead byte and fewer continuation bytes than it announces.
void DropPartialCharacter(std::string& word) {
  size_t lead = word.size();
  while (lead > 0 && word.size() - lead < 4 && (static_cast<uint8_t>(word[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return;
  const auto first = static_cast<uint8_t>(word[lead - 1]);
  size_t length = 1;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
  }
  if (word.size() - (lead - 1) < length) word.resize(lead - 1);
}

int32_t RecordNumberOf(const uint8_t* record) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(record + kRecordNextFreeOffset));
}

int32_t AutoIncOf(const uint8_t* record) {
  return LoadStoredValue<int32_t>(record + kRecordAutoIncOffset);
}

bool IsMemo(const TFieldDefinition& field) {
  return field.DataType == kFieldTypeBlob && field.SubType == kSubTypeMemo;
}

// A string field's text; nullopt-like `present` false for a null value.
std::string_view StringValue(const TFieldDefinition& field, const uint8_t* record, bool& present) {
  const uint8_t* stored = record + field.Offset;
  present = stored[0] != 0;
  if (!present || field.PhysicalSize == 0) return {};
  const char* chars = reinterpret_cast<const char*>(stored + 1);
  return {chars, strnlen(chars, field.PhysicalSize)};
}

std::string_view BytesOf(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The slot-32 tree of the cursor's table with the text index's key order.
class TTextKeyTree {
 public:
  TTextKeyTree(TDataCursor& cursor)
      : keys_(cursor.GetLanguageId(), cursor.GetSortId()), tree_(cursor.Table()->IndexFile(), kTextIndex) {
    keys_.Load(kTextIndex, cursor.Table()->IndexFile().GetIndexDefinition(kTextIndex), {}, cursor.TableName());
    tree_.SetCompare([](void* context, const uint8_t* a, const uint8_t* b,
                        size_t size) { return static_cast<TIndexKeys*>(context)->CompareKeys(a, b, size); },
                     &keys_);
  }
  TIndexKeyTree& Keys() { return keyTree_; }

 private:
  TIndexKeys keys_;
  TIndexTreeCursor tree_;
  TIndexKeyTree keyTree_{tree_};
};

}  // namespace

std::string TextIndexKeyWord(std::string_view word, uint16_t language, uint16_t sort) {
  std::string text(word);
  if (text.size() >= kMaxIndexWordLength) DropPartialCharacter(text);
  UpperText(language, sort, text);
  return std::string(CutAtCharBoundary(text, kTextKeyWordBytes));
}

void BuildTextIndexKey(uint16_t field, std::string_view keyWord, int32_t autoInc, uint8_t* key) {
  std::memset(key, 0, kTextKeyValueOffset + 4);
  key[0] = 1;
  key[1] = static_cast<uint8_t>(field >> 8);
  key[2] = static_cast<uint8_t>(field & 0xFF);
  std::memcpy(key + kTextKeyWordOffset, keyWord.data(), std::min(keyWord.size(), kTextKeyWordBytes));
  const std::array<uint8_t, 4> value = EncodeInt32Key(autoInc);
  std::memcpy(key + kTextKeyValueOffset, value.data(), value.size());
}

// ---------------------------------------------------------------------------
// Words and their keys

void TDataCursor::SplitTextIndexWords(std::string_view text, bool wildcard, TLanguageStringList& words) {
  LoadTextIndexParams();
  vt::tables::SplitTextIndexWords(text, words, wildcard, true, includeChars_, spaceChars_);
}

bool TDataCursor::IsStopWord(std::string_view word) {
  int index = 0;
  return GetStopWords().Find(word, index);
}

bool TDataCursor::ApplyWordKeys(TWordKeyOp op, uint16_t field, const TLanguageStringList& words, int32_t recordNumber,
                                int32_t autoInc) {
  if (words.Count() == 0) return true;
  // Words the list tells apart may still meet in one key (case mapping and
  // the cut to the key's word area); each key is touched once.
  std::set<std::string> keyWords;
  for (int i = 0; i < words.Count(); ++i) {
    if (IsStopWord(words[i].text)) continue;
    std::string keyWord = TextIndexKeyWord(words[i].text, languageId_, sortId_);
    if (!keyWord.empty()) keyWords.insert(std::move(keyWord));
  }
  if (keyWords.empty()) return true;
  TTextKeyTree tree(*this);
  std::array<uint8_t, kMaxKeyBytes> key{};
  for (const std::string& word : keyWords) {
    key.fill(0);
    BuildTextIndexKey(field, word, autoInc, key.data());
    switch (op) {
      case TWordKeyOp::kInsert:
        // A key that is there already would give the index two equal keys.
        if (tree.Keys().KeyExists(key.data())) table_->IndexFile().RaiseError(VTDB_INDEXCORRUPT);
        tree.Keys().InsertKey(key.data(), recordNumber);
        break;
      case TWordKeyOp::kDelete:
        tree.Keys().DeleteKey(key.data());
        break;
      case TWordKeyOp::kCheck:
        if (!tree.Keys().KeyExistsForRecord(key.data(), recordNumber)) return false;
        break;
    }
  }
  return true;
}

void TDataCursor::AddTextIndexWords(uint16_t field, std::string_view text, int32_t recordNumber, int32_t autoInc) {
  TLanguageStringList words(languageId_, sortId_);
  SplitTextIndexWords(text, false, words);
  ApplyWordKeys(TWordKeyOp::kInsert, field, words, recordNumber, autoInc);
}

void TDataCursor::RemoveTextIndexWords(uint16_t field, std::string_view text, int32_t autoInc) {
  TLanguageStringList words(languageId_, sortId_);
  SplitTextIndexWords(text, false, words);
  ApplyWordKeys(TWordKeyOp::kDelete, field, words, 0, autoInc);
}

bool TDataCursor::UpdateTextIndexWords(uint16_t field, std::string_view newText, int32_t recordNumber,
                                       int32_t oldAutoInc, int32_t newAutoInc, std::string_view oldText) {
  TLanguageStringList oldWords(languageId_, sortId_);
  TLanguageStringList newWords(languageId_, sortId_);
  SplitTextIndexWords(oldText, false, oldWords);
  SplitTextIndexWords(newText, false, newWords);
  TLanguageStringList removed(languageId_, sortId_);
  TLanguageStringList added(languageId_, sortId_);
  const bool sameValue = oldAutoInc == newAutoInc;
  int index = 0;
  for (int i = 0; i < oldWords.Count(); ++i)
    if (!sameValue || !newWords.Find(oldWords[i].text, index)) removed.Add(oldWords[i].text);
  for (int i = 0; i < newWords.Count(); ++i)
    if (!sameValue || !oldWords.Find(newWords[i].text, index)) added.Add(newWords[i].text);
  // Deletes first: an old and a new word may share a key.
  ApplyWordKeys(TWordKeyOp::kDelete, field, removed, 0, oldAutoInc);
  ApplyWordKeys(TWordKeyOp::kInsert, field, added, recordNumber, newAutoInc);
  auto keyed = [this](const TLanguageStringList& words) {
    for (int i = 0; i < words.Count(); ++i)
      if (!IsStopWord(words[i].text) && !TextIndexKeyWord(words[i].text, languageId_, sortId_).empty()) return true;
    return false;
  };
  return keyed(removed) || keyed(added);
}

bool TDataCursor::CheckTextIndexWords(uint16_t field, std::string_view text, int32_t recordNumber, int32_t autoInc) {
  TLanguageStringList words(languageId_, sortId_);
  SplitTextIndexWords(text, false, words);
  return ApplyWordKeys(TWordKeyOp::kCheck, field, words, recordNumber, autoInc);
}

// ---------------------------------------------------------------------------
// Record level

std::vector<TFieldDefinition> TDataCursor::TextIndexFields() const {
  std::vector<TFieldDefinition> fields;
  if (table_ == nullptr) return fields;
  const TIndexDefinition text = table_->IndexFile().GetIndexDefinition(kTextIndex);
  TDataFile& data = table_->DataFile();
  for (uint16_t number : text.KeyFields) {
    if (number == 0) break;
    if (number > data.GetFieldCount()) continue;
    TFieldDefinition field = data.GetFieldDefinition(number);
    if (field.DataType == kFieldTypeString || IsMemo(field)) {
      field.FieldNumber = number;
      fields.push_back(field);
    }
  }
  return fields;
}

void TDataCursor::IndexNewRecordWords(const uint8_t* record) {
  const int32_t recordNumber = RecordNumberOf(record);
  const int32_t autoInc = AutoIncOf(record);
  for (const TFieldDefinition& field : TextIndexFields()) {
    if (IsMemo(field)) {
      TBlobBuffer* buffer = OpenBlobOf(field, record);
      if (buffer != nullptr && buffer->Modified)
        AddTextIndexWords(field.FieldNumber,
                          {reinterpret_cast<const char*>(buffer->GetData()), static_cast<size_t>(buffer->Size())},
                          recordNumber, autoInc);
      continue;
    }
    bool present = false;
    const std::string_view text = StringValue(field, record, present);
    if (present) AddTextIndexWords(field.FieldNumber, text, recordNumber, autoInc);
  }
}

bool TDataCursor::IndexChangedRecordWords(const uint8_t* newRecord, const uint8_t* oldRecord) {
  const int32_t recordNumber = RecordNumberOf(newRecord);
  const int32_t oldAutoInc = AutoIncOf(oldRecord);
  const int32_t newAutoInc = AutoIncOf(newRecord);
  bool changed = false;
  for (const TFieldDefinition& field : TextIndexFields()) {
    if (IsMemo(field)) {
      TBlobBuffer* buffer = OpenBlobOf(field, newRecord);
      if (buffer != nullptr && buffer->Modified) {
        const std::string_view current{reinterpret_cast<const char*>(buffer->GetData()),
                                       static_cast<size_t>(buffer->Size())};
        changed |= UpdateTextIndexWords(field.FieldNumber, current, recordNumber, oldAutoInc, newAutoInc,
                                        BytesOf(buffer->GetLoadedCopy()));
      }
      continue;
    }
    bool oldPresent = false;
    bool newPresent = false;
    const std::string_view oldText = StringValue(field, oldRecord, oldPresent);
    const std::string_view newText = StringValue(field, newRecord, newPresent);
    if (oldPresent || newPresent)
      changed |= UpdateTextIndexWords(field.FieldNumber, newText, recordNumber, oldAutoInc, newAutoInc, oldText);
  }
  return changed;
}

void TDataCursor::UnindexRecordWords(const uint8_t* record) {
  const int32_t autoInc = AutoIncOf(record);
  for (const TFieldDefinition& field : TextIndexFields()) {
    if (IsMemo(field)) {
      TBlobBuffer* buffer = OpenBlobOf(field, record);
      if (buffer != nullptr && buffer->Modified)
        RemoveTextIndexWords(field.FieldNumber, BytesOf(buffer->GetLoadedCopy()), autoInc);
      continue;
    }
    bool present = false;
    const std::string_view text = StringValue(field, record, present);
    if (present) RemoveTextIndexWords(field.FieldNumber, text, autoInc);
  }
}

// Opens the field's stored BLOB, hands its data to `body` and frees it
// again, also when `body` throws.
bool TDataCursor::WithStoredMemo(const TFieldDefinition& field, uint8_t* record,
                                 const std::function<bool(std::string_view)>& body) {
  int32_t size = 0;
  TErrorCode code = OpenBlob(field.FieldNumber, record, true, size, true, kBlobOpenReadWrite);
  if (code != VTDB_NONE) Raise(code);
  bool result = true;
  try {
    std::string data(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    if (size > 0) {
      code = GetBlob(field.FieldNumber, record, true, 0, size, reinterpret_cast<uint8_t*>(data.data()), read);
      if (code != VTDB_NONE) Raise(code);
    }
    result = body(data);
  } catch (...) {
    FreeBlob(field.FieldNumber, record, true);
    throw;
  }
  code = FreeBlob(field.FieldNumber, record, true);
  if (code != VTDB_NONE) Raise(code);
  return result;
}

void TDataCursor::IndexRecordWords(uint8_t* record) {
  const int32_t recordNumber = RecordNumberOf(record);
  const int32_t autoInc = AutoIncOf(record);
  for (const TFieldDefinition& field : TextIndexFields()) {
    if (IsMemo(field)) {
      WithStoredMemo(field, record, [&](std::string_view text) {
        AddTextIndexWords(field.FieldNumber, text, recordNumber, autoInc);
        return true;
      });
      continue;
    }
    bool present = false;
    const std::string_view text = StringValue(field, record, present);
    if (present) AddTextIndexWords(field.FieldNumber, text, recordNumber, autoInc);
  }
}

bool TDataCursor::CheckRecordWords(uint8_t* record) {
  const int32_t recordNumber = RecordNumberOf(record);
  const int32_t autoInc = AutoIncOf(record);
  for (const TFieldDefinition& field : TextIndexFields()) {
    bool sound = true;
    if (IsMemo(field)) {
      sound = WithStoredMemo(field, record, [&](std::string_view text) {
        return CheckTextIndexWords(field.FieldNumber, text, recordNumber, autoInc);
      });
    } else {
      bool present = false;
      const std::string_view text = StringValue(field, record, present);
      if (present) sound = CheckTextIndexWords(field.FieldNumber, text, recordNumber, autoInc);
    }
    if (!sound) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text search

namespace {

// Visits the words of `textWords` that begin with `prefix` (ignoring case
// under the list's locale).
template <typename Visit>
void ForEachWithPrefix(const TLanguageStringList& textWords, std::string_view prefix, Visit visit) {
  for (int i = 0; i < textWords.Count(); ++i) {
    const std::string& word = textWords[i].text;
    if (word.size() < prefix.size()) continue;
    if (prefix.empty() ||
        CompareTexts(textWords.Language(), textWords.SortId(), word, true, prefix.size(), prefix) == 0)
      visit(textWords[i]);
  }
}

}  // namespace

int32_t TDataCursor::TextOccurs(std::string_view searchText, std::string_view text) {
  TLanguageStringList searchWords(languageId_, sortId_);
  TLanguageStringList textWords(languageId_, sortId_);
  SplitTextIndexWords(searchText, true, searchWords);
  SplitTextIndexWords(text, false, textWords);
  int64_t sum = 0;
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords[i].text;
    if (!word.empty() && word.back() == '*') {
      ForEachWithPrefix(textWords, std::string_view(word).substr(0, word.size() - 1),
                        [&](const TLanguageStringList::TEntry& entry) { sum += entry.number; });
      continue;
    }
    int index = 0;
    if (!IsStopWord(word) && textWords.Find(word, index)) sum += textWords[index].number;
  }
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

bool TDataCursor::TextSearch(std::string_view searchText, std::string_view text) {
  TLanguageStringList searchWords(languageId_, sortId_);
  TLanguageStringList textWords(languageId_, sortId_);
  SplitTextIndexWords(searchText, true, searchWords);
  SplitTextIndexWords(text, false, textWords);
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords[i].text;
    if (!word.empty() && word.back() == '*') {
      bool any = false;
      ForEachWithPrefix(textWords, std::string_view(word).substr(0, word.size() - 1),
                        [&](const TLanguageStringList::TEntry&) { any = true; });
      if (!any) return false;
      continue;
    }
    int index = 0;
    if (!IsStopWord(word) && !textWords.Find(word, index)) return false;
  }
  return true;
}

bool TDataCursor::TextSearchMatch(uint16_t, std::string_view searchText, std::string_view columnText) {
  return TextSearch(searchText, columnText);
}

int32_t TDataCursor::TextOccurrenceCount(uint16_t, std::string_view searchText, std::string_view columnText) {
  return TextOccurs(searchText, columnText);
}

}  // namespace vt::tables
