// Cursor filters, the reading side: a record's test against a filter tree,
// scans over candidate records, the key ranges by which an index answers a
// comparison, the rating of how far indexes answer a tree, and the bitmaps of
// the live records and of the cursor's range, read from index keys.
//
// An index answers a node only when its key ranges hold exactly the
// records the node holds for; everything else is read record by record, so
// a filter's answer never depends on the path it took.
#include "tables/cursor/filter_evaluation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/base/key_bounds.h"
#include "tables/base/text_helpers.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/filter.h"
#include "tables/cursor/text_index.h"
#include "tables/expr/expression_evaluation.h"
#include "tables/expr/tree_operations.h"
#include "tables/session/data_session.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

// Key ranges of at most this many keys (or one record in 64 of a larger
// table) are applied record by record instead of through a bitmap.
constexpr int64_t kFewKeysFloor = 64;
// Share of the table above which an index comparison is not worth it.
constexpr double kNotWorthShare = 0.9;

// The result of a condition is a 16-bit truth value. NULL, a missing value or a buffer under two
// bytes counts as not passing, so a record whose condition is unknown stays out.
bool Passes(const TExpToken& value) {
  return value.IsNull == 0 && value.Value != nullptr && value.ValueCapacity >= 2 &&
         LoadStoredValue<uint16_t>(value.Value) != 0;
}

bool IsTextSearchCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && node->Code == kCodeTextSearch;
}

// Whether a comparison of a NULL text (which compares as the empty text)
// with the constant(s) holds.
bool NullTextPasses(uint8_t op, uint16_t language, uint16_t sort, const TExpToken& a, const TExpToken* b) {
  // The empty text stands on the left, so the sign reads as "empty against constant": against 'b'
  // it is negative, and `<` and `<=` hold for a NULL text.
  const int first = CompareTexts(language, sort, "", false, 0, a.ValueText());
  switch (op) {
    case kCodeGreater:
      return first > 0;
    case kCodeLess:
      return first < 0;
    case kCodeGreaterEqual:
      return first >= 0;
    case kCodeLessEqual:
      return first <= 0;
    case kCodeBetween:
    case kCodeNotBetween:
      // NOT BETWEEN gets the same answer as BETWEEN, because the caller collects the inside of the
      // interval first and inverts the whole set afterwards.
      return first >= 0 && b != nullptr && CompareTexts(language, sort, "", false, 0, b->ValueText()) <= 0;
    default:
      return false;
  }
}

// Field types whose key form orders and equates values as the expression
// evaluation does.
bool KeyedType(uint8_t type) {
  switch (type) {
    case kFieldTypeString:
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeTimestamp:
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeInteger:
    case kFieldTypeWord:
    case kFieldTypeFloat:
    case kFieldTypeBcd:
    case kFieldTypeLargeInt:
      return true;
    // A type outside the list has no key range here, so its comparisons fall back to reading
    // records.
    default:
      return false;
  }
}

class TBorrowed {
 public:
  TBorrowed() : bitmap_(NewRecordsBitmap()) {}
  ~TBorrowed() { ReleaseRecordsBitmap(bitmap_); }
  TBorrowed(const TBorrowed&) = delete;
  TBorrowed& operator=(const TBorrowed&) = delete;
  TRecordsBitmap& operator*() { return *bitmap_; }

 private:
  TRecordsBitmap* bitmap_;
};

}  // namespace

// The filter index in place of the active one while key ranges are
// counted or read: the page walk and key comparison of positioning serve
// both. The active index comes back however the walk ends.
class TDataCursor::TFilterIndexScope {
 public:
  // Moves the cursor's key object aside and loads the one for `slot`, so that the descents,
  // CompareFull and the page walk work on that index. While the scope lives, the cursor's own
  // position must not be looked up through indexNumber_ or keys_.
  TFilterIndexScope(TDataCursor& cursor, uint8_t slot)
      : cursor_(cursor), number_(cursor.indexNumber_), keys_(std::move(cursor.keys_)), limit_(cursor.walkKeyLimit_) {
    cursor.indexNumber_ = slot;
    try {
      auto keys = std::make_unique<TIndexKeys>(cursor.languageId_, cursor.sortId_);
      keys->Load(slot, cursor.table_->IndexFile().GetIndexDefinition(slot), cursor.TableFieldList(), cursor.tableName_);
      cursor.keys_ = std::move(keys);
    } catch (...) {
      // The destructor does not run for an object whose constructor threw, so the active index is
      // put back here before the exception goes on.
      Restore();
      throw;
    }
  }
  ~TFilterIndexScope() { Restore(); }
  TFilterIndexScope(const TFilterIndexScope&) = delete;
  TFilterIndexScope& operator=(const TFilterIndexScope&) = delete;

 private:
  void Restore() {
    cursor_.indexNumber_ = number_;
    cursor_.keys_ = std::move(keys_);
    cursor_.walkKeyLimit_ = limit_;
  }
  TDataCursor& cursor_;
  uint8_t number_;
  std::unique_ptr<TIndexKeys> keys_;
  int64_t limit_;
};

const TColumnFetch& FilterColumnFetch() {
  // `owner` is the cursor that was handed to the evaluation as `this`; the cast relies on it, so
  // this function must not be paired with another kind of owner.
  static const TColumnFetch fetch = [](void* owner, const uint8_t* record, TExpToken& column) {
    static_cast<TDataCursor*>(owner)->LoadColumnValue(record, column);
  };
  return fetch;
}

// ---------------------------------------------------------------------------
// Column reader and record tests

void TDataCursor::LoadColumnValue(const uint8_t* record, TExpToken& column) {
  // Fills a column node from a raw record. Except for BLOB and auto-increment fields, a field is a
  // marker byte, zero for NULL, followed by its value. The node's buffer is cleared before
  // copying, so nothing of the previous record remains in it.
  TDataFile& data = table_->DataFile();
  if (column.FieldNo < 1 || column.FieldNo > data.GetFieldCount()) Raise(VTDB_INVALIDFILTER);
  if (filterColumns_.size() != data.GetFieldCount()) {
    // Decoding a definition per record would cost more than the test.
    filterColumns_.clear();
    for (int i = 1; i <= data.GetFieldCount(); ++i) {
      const TFieldDefinition field = data.GetFieldDefinition(i);
      filterColumns_.push_back({field.DataType, field.SubType, field.Offset, field.PhysicalSize});
    }
  }
  const TFilterColumn& c = filterColumns_[column.FieldNo - 1u];
  const int32_t size = column.DataSize;
  if (c.dataType == kFieldTypeBlob) {
    const TFieldDefinition d = data.GetFieldDefinition(column.FieldNo);
    column.IsNull = static_cast<uint8_t>(record[d.Offset] == 0);
    int32_t length = 0;
    std::vector<uint8_t> bytes;
    if (column.IsNull == 0) {
      // The BLOB is opened on a copy: opening writes its handle into the
      // record it is given.
      std::vector<uint8_t> copy(record, record + data.GetRecordSize());
      CheckResult(OpenBlob(column.FieldNo, copy.data(), true, length, true, kBlobOpenRead), d.FieldName);
      bytes.assign(static_cast<size_t>(std::max(length, 0)), 0);
      int32_t read = 0;
      // The result code is kept and checked after FreeBlob, so a failed read still releases the
      // BLOB handle before the exception leaves.
      const TErrorCode code = GetBlob(column.FieldNo, copy.data(), true, 0, length, bytes.data(), read);
      FreeBlob(column.FieldNo, copy.data(), true);
      CheckResult(code, d.FieldName);
    }
    const bool memo = d.SubType == kSubTypeMemo || d.SubType == kSubTypeFormattedMemo;
    // A memo gets one extra byte, which stays zero and ends the text. The size is at least 1, so
    // an empty or NULL BLOB still has a buffer to clear: a memo of 5 bytes asks for 6, an empty
    // binary BLOB for 1.
    column.SetDataSize(std::max<int32_t>(length + (memo ? 1 : 0), 1));
    std::memset(column.Value, 0, static_cast<size_t>(column.ValueCapacity));
    if (length > 0) std::memcpy(column.Value, bytes.data(), bytes.size());
    column.DataSize = length + (memo ? 1 : 0);
    return;
  }
  const bool autoInc = c.dataType == kFieldTypeInteger && c.subType == kSubTypeAutoInc;
  // An auto-increment value has no marker byte: its four bytes start at the offset itself and it
  // is not NULL. Reading it like the other fields would take its first byte as the marker and
  // shift the value by one.
  const size_t width = autoInc ? 4 : c.physicalSize;
  if (column.ValueCapacity < static_cast<int32_t>(width + 1)) {
    column.SetDataSize(static_cast<int32_t>(width + 1));
    // Only the buffer was meant to grow, by the value plus a closing zero byte, so the declared
    // size is put back.
    column.DataSize = size;
  }
  std::memset(column.Value, 0, width + 1);
  column.IsNull = autoInc ? 0 : static_cast<uint8_t>(record[c.offset] == 0);
  if (column.IsNull == 0) std::memcpy(column.Value, record + c.offset + (autoInc ? 0 : 1), width);
}

bool TDataCursor::EvaluateFilterOnRecord(const uint8_t* record, int32_t number, const TFilterCallback& callback,
                                         void* data, const TExpToken* tree, TRecordsBitmap& bitmap) {
  // The tree is used when there is one, otherwise the callback; with neither, the record passes.
  // The outcome goes into the record's bit as well as back to the caller, so a record that fails
  // loses a bit it had.
  bool pass = true;
  if (tree != nullptr) {
    TExpTree value = EvaluateExpression(*tree, record, this, FilterColumnFetch(), languageId_, sortId_);
    pass = Passes(*value);
  } else if (callback) {
    pass = callback(data, *this, record, number);
  }
  SetRecordBit(bitmap, number, pass);
  return pass;
}

void TDataCursor::EvaluateFilterByScan(TRecordsBitmap& bitmap, const TExpToken* tree, bool& changed,
                                       const TFilterCallback& callback, void* data, int mode) {
  // Reads the records whose bits are set and clears the bits of those that fail. In
  // kScanCandidates mode the incoming bits are the candidates; in other modes the set is first
  // resized to the table's slots and filled. Changing bits during the walk works because just the
  // current record's bit is written and MoveNext goes forward.
  changed = false;
  TDataFile& file = table_->DataFile();
  if (mode != kScanCandidates) {
    bitmap.SetRecordCount(file.GetSlotCount());
    bitmap.SetAll();
  }
  // Sized for the cursor's record buffer where that is larger than the stored record, since the
  // tests and callbacks receive this buffer.
  std::vector<uint8_t> buffer(std::max<size_t>(recordBufferSize_, file.GetRecordSize()), 0);
  // A plain comparison keeps its tokens for the whole scan.
  std::unique_ptr<TPreparedComparison> comparison;
  if (tree != nullptr)
    comparison = TPreparedComparison::Prepare(*tree, this, FilterColumnFetch(), languageId_, sortId_);
  // The candidates are read a block at a time, each block running from a
  // candidate to the last candidate within one buffer's worth of slots.
  const size_t size = file.GetRecordSize();
  const int32_t perBlock = std::max<int32_t>(1, file.GetRecordsPerBuffer());
  std::vector<uint8_t> block;
  int32_t blockFirst = 0;
  int32_t blockCount = 0;
  int32_t number = 0;
  int32_t sequence = 0;
  while (bitmap.MoveNext(number, 1, sequence)) {
    if (number >= blockFirst + blockCount) {
      // With 50 records to a block, candidate 10 and 40 slots, the block could reach min(59, 40) =
      // 40; the loop below then pulls the end back to the last slot that is still a candidate, so
      // no trailing slots are read for nothing.
      int32_t last = std::min(number + perBlock - 1, std::max(number, file.GetSlotCount()));
      while (last > number && !IsRecordBitSet(bitmap, last)) --last;
      // A slot that cannot be read now was changed by another process: the
      // read guard starts the rebuild again.
      if (!file.CopyRecords(&walkCheck_, number, last - number + 1, block)) throw TRetryWalk{};
      blockFirst = number;
      blockCount = last - number + 1;
    }
    // The block holds whole records from blockFirst on: for record 12 in a block starting at 10,
    // with 100-byte records, the image begins at byte 200.
    const uint8_t* image = block.data() + static_cast<size_t>(number - blockFirst) * size;
    // Deleted slots leave through the live-records bitmap.
    if (image[kRecordDeletedOffset] != 0) continue;
    std::memcpy(buffer.data(), image, size);
    if (comparison) {
      // The prepared comparison replaces a full evaluation of the tree for this record; without
      // one, the general test below handles both trees and callbacks.
      SetRecordBit(bitmap, number, comparison->Holds(buffer.data()));
    } else {
      EvaluateFilterOnRecord(buffer.data(), number, callback, data, tree, bitmap);
    }
  }
}

// ---------------------------------------------------------------------------
// Index answers

bool TDataCursor::FindIndexForField(uint16_t field, bool caseInsensitive, bool anyCase) {
  TIndexFile& index = table_->IndexFile();
  TDataFile& data = table_->DataFile();
  if (field < 1 || field > data.GetFieldCount()) return false;
  const bool isString = data.GetFieldDefinition(field).DataType == kFieldTypeString;
  // Slot 0 is considered only if it has key fields of its own; otherwise the search starts with
  // the first secondary index.
  const bool ownPrimary = index.GetIndexDefinition(0).KeyFieldCount > 0;
  for (int slot = ownPrimary ? 0 : 1; slot <= index.GetSecondaryIndexCount(); ++slot) {
    const TIndexDefinition definition = index.GetIndexDefinition(slot);
    // The field must lead the key. In an index on (A, B) the keys for one value of B are
    // scattered, so such an index cannot serve a condition on B.
    if (definition.KeyFieldCount == 0 || definition.KeyFields[0] != field) continue;
    // For strings the index must ignore case exactly when the comparison does, or its ranges would
    // hold too many or too few records. `anyCase` lifts this for the NULL tests, where letter case
    // plays no part.
    if (!anyCase && isString && (definition.CaseInsensitive != 0) != caseInsensitive) continue;
    // The slot is handed back through this member, so a later search overwrites it;
    // BuildFilterKeyRange copies it into the range.
    filterIndexSlot_ = static_cast<uint8_t>(slot);
    return true;
  }
  return false;
}

bool TDataCursor::ServedColumn(const TExpToken* side, bool noCase, const TExpToken*& column,
                               bool& caseInsensitive) const {
  if (side == nullptr) return false;
  const TExpToken* candidate = nullptr;
  if (side->Kind == kKindColumn) {
    candidate = side;
    caseInsensitive = noCase;
  } else if (side->Kind == kKindFunction && side->Code == kCodeUpper && noCase && side->Args.size() == 1 &&
             side->Args[0] != nullptr && side->Args[0]->Kind == kKindColumn) {
    // UPPER(column) against an upper-cased constant: the keys of an index
    // that ignores case are the upper-cased values.
    candidate = side->Args[0];
    caseInsensitive = true;
  }
  // A column of another cursor, as in a join, cannot be answered from this table's indexes.
  if (candidate == nullptr || candidate->Cursor != static_cast<const TCursorLink*>(this)) return false;
  column = candidate;
  return true;
}

// Writes the constant into an otherwise zeroed record and lets the index build its key from that,
// so the constant is encoded like a stored value. It returns false where the key would not stand
// for exactly the constant: a parameter, NULL, another data type, a text too long for the field,
// or a number whose equals have other keys.
bool TDataCursor::ConstantKey(const TIndexKeys& keys, const TFieldDefinition& field, const TExpToken& constant,
                              std::vector<uint8_t>& key) const {
  if (constant.Kind != kKindConstant || constant.IsParam != 0 || constant.IsNull != 0) return false;
  if (constant.DataType != field.DataType || constant.Value == nullptr) return false;
  // The extra 256 bytes leave room behind the field's offset for the value, whatever the record
  // size.
  std::vector<uint8_t> record(std::max<size_t>(table_->DataFile().GetRecordSize(), field.Offset + 1u + 256u), 0);
  uint8_t* value = record.data() + field.Offset + 1;
  if (field.DataType == kFieldTypeString) {
    const std::string text = constant.ValueText();
    // A longer constant would be cut by the key and meet shorter values.
    if (field.PhysicalSize == 0 || text.size() > field.PhysicalSize - 1u) return false;
    std::memcpy(value, text.data(), text.size());
  } else {
    if (constant.ValueCapacity < static_cast<int32_t>(field.PhysicalSize)) return false;
    std::memcpy(value, constant.Value, field.PhysicalSize);
    if (field.DataType == kFieldTypeBoolean) {
      // Stored booleans are 0 or 1; any other true value keys as 1.
      StoreStoredValue<uint16_t>(value, LoadStoredValue<uint16_t>(value) != 0 ? 1 : 0);
    } else if (field.DataType == kFieldTypeFloat || field.DataType == kFieldTypeTimestamp) {
      // Negative zero and NaN equal values whose keys differ.
      const double number = LoadStoredValue<double>(value);
      if (number != number || number == 0.0) return false;
    }
  }
  // Sets the marker byte to "has a value"; with the zero left there the key would be built as that
  // of a NULL.
  record[field.Offset] = 1;
  key.assign(kMaxKeyBytes, 0);
  keys.BuildKey(record.data(), key.data());
  return true;
}

// Turns a text search compared with TRUE or FALSE into one key interval for each searched word, to
// be intersected, since a record must contain them all. It returns false, and so leaves the node
// to a scan, where the word keys and the record test could disagree.
bool TDataCursor::TextSearchKeyRange(const TExpToken& node, TFilterKeyRange& range) {
  const TExpToken* call = node.Left;
  const TExpToken* truth = node.Right;
  if (node.Code != kCodeEqual && node.Code != kCodeNotEqual) return false;
  if (truth == nullptr || truth->Kind != kKindConstant || truth->IsNull != 0 || truth->Value == nullptr ||
      truth->DataType != kFieldTypeBoolean)
    return false;
  const TExpToken* search = call->GetArgument(0);
  const TExpToken* column = call->GetArgument(1);
  if (search == nullptr || search->Kind != kKindConstant || search->IsNull != 0 || column == nullptr ||
      column->Kind != kKindColumn || column->Cursor != static_cast<const TCursorLink*>(this))
    return false;
  // Word keys follow byte order only without a locale.
  if (languageId_ != 0 || !IsTextIndexField(column->FieldNo)) return false;
  TLanguageStringList words(languageId_, sortId_);
  SplitTextIndexWords(search->ValueText(), true, words);
  const TLanguageStringList& stopWords = GetStopWords();
  range.slot = kTextIndex;
  // If no word adds an interval, for instance because they are all stop words, the intersection of
  // nothing is the full set and no record is ruled out.
  range.intersect = true;
  for (int i = 0; i < words.Count(); ++i) {
    std::string word = words[i].text;
    // Case mapping beyond ASCII may differ between the key and the test.
    if (std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      return false;
    const bool prefix = !word.empty() && word.back() == '*';
    if (prefix) word.pop_back();
    if (!prefix && IsStopWord(word)) continue;
    const std::string keyWord = TextIndexKeyWord(word, languageId_, sortId_);
    // A key word of another length has been cut or altered, and its interval could then take in
    // other words.
    if (keyWord.size() != word.size()) return false;
    if (prefix) {
      // The test also finds stop words by prefix, which have no keys.
      if (word.empty()) return false;
      for (int s = 0; s < stopWords.Count(); ++s) {
        const std::string stop = TextIndexKeyWord(stopWords[s].text, languageId_, sortId_);
        // A stop word that begins with the searched prefix would be found by the record test but
        // not through the index, so the whole node is given up.
        if (stop.compare(0, keyWord.size(), keyWord) == 0) return false;
      }
    }
    std::vector<uint8_t> low(kMaxKeyBytes, 0);
    std::vector<uint8_t> high(kMaxKeyBytes, 0);
    BuildTextIndexKey(column->FieldNo, keyWord, 0, low.data());
    high = low;
    // The word (or its prefix) with every value after it.
    const size_t fixed = kTextKeyWordOffset + (prefix ? keyWord.size() : kTextKeyWordBytes);
    // For a whole word the fixed part spans the full word area, so longer words stay outside. For
    // a prefix it ends after the typed letters: with `ab*`, what follows `ab` runs from 0x00 to
    // 0xFF and takes in `abc` and `abz`.
    std::fill(low.begin() + static_cast<ptrdiff_t>(fixed), low.begin() + kTextIndexKeySize, 0x00);
    std::fill(high.begin() + static_cast<ptrdiff_t>(fixed), high.begin() + kTextIndexKeySize, 0xFF);
    range.parts.emplace_back(std::move(low), std::move(high));
  }
  const bool wanted = LoadStoredValue<uint16_t>(truth->Value) != 0;
  // The set is inverted when operator and constant disagree: `= TRUE` and `<> FALSE` keep it, `=
  // FALSE` and `<> TRUE` invert it.
  range.invert = (node.Code == kCodeEqual) != wanted;
  return true;
}

// Translates one comparison into closed key intervals of one index. First the node's shape yields
// the column side and the constants, then the column, its type and a fitting index are checked,
// and at last the operator picks the intervals. False means "not exactly answerable" and sends the
// node to a scan; true with no intervals means that no key matches. A negated operator collects
// the positive set and sets `invert`.
bool TDataCursor::BuildFilterKeyRange(const TExpToken& node, TFilterKeyRange& range) {
  range = TFilterKeyRange{};
  if (Remote() || table_ == nullptr) return false;
  uint8_t op = 0;
  const TExpToken* side = nullptr;
  int32_t prefix = 0;
  std::vector<const TExpToken*> values;
  switch (node.Kind) {
    case kKindUnary:
      if (node.Code != kCodeIsNull && node.Code != kCodeIsNotNull) return false;
      side = node.Left;
      break;
    case kKindBinary:
      if (node.Code < kCodeEqual || node.Code > kCodeLessEqual) return false;
      if (IsTextSearchCall(node.Left)) return TextSearchKeyRange(node, range);
      side = node.Left;
      values = {node.Right};
      break;
    case kKindStringCompare:
      if (node.Code != kCodeEqual && node.Code != kCodeNotEqual) return false;
      side = node.Left;
      prefix = node.PartialLength;
      values = {node.Right};
      break;
    case kKindPredicate:
      if (node.Code == kCodeInList || node.Code == kCodeNotInList) {
        for (size_t i = 1; i < node.Args.size(); ++i) values.push_back(node.Args[i]);
        if (values.empty()) return false;
      } else if (node.Code == kCodeBetween || node.Code == kCodeNotBetween) {
        values = {node.GetArgument(1), node.GetArgument(2)};
      } else {
        return false;
      }
      side = node.GetArgument(0);
      break;
    default:
      return false;
  }
  op = node.Code;
  // The intervals are built from fixed values, so a parameter or a computed operand rules the
  // index out.
  for (const TExpToken* value : values)
    if (value == nullptr || value->Kind != kKindConstant || value->IsParam != 0) return false;
  const TExpToken* column = nullptr;
  bool caseInsensitive = false;
  if (!ServedColumn(side, node.NoCase != 0, column, caseInsensitive)) return false;
  TDataFile& data = table_->DataFile();
  if (column->FieldNo < 1 || column->FieldNo > data.GetFieldCount()) return false;
  const TFieldDefinition field = data.GetFieldDefinition(column->FieldNo);
  if (!KeyedType(field.DataType) || field.SubType == kSubTypeAutoInc) return false;
  const bool equality = op == kCodeIsNull || op == kCodeIsNotNull || op == kCodeEqual || op == kCodeNotEqual ||
                        op == kCodeInList || op == kCodeNotInList;
  // Ordering comparisons of booleans are left to the record test; equality, lists and NULL tests
  // can use the keys.
  if (field.DataType == kFieldTypeBoolean && !equality) return false;
  // A prefix comparison needs a string, and the prefix must fit the text part of the field, which
  // is one byte less than its physical size: at most 20 for a physical size of 21.
  if (prefix > 0 && (field.DataType != kFieldTypeString || prefix > static_cast<int32_t>(field.PhysicalSize) - 1))
    return false;
  if (!FindIndexForField(column->FieldNo, caseInsensitive, op == kCodeIsNull || op == kCodeIsNotNull)) return false;
  TIndexKeys keys(languageId_, sortId_);
  // A key object of its own for the chosen index, because the cursor's keys_ belongs to the active
  // index while a range is being built.
  keys.Load(filterIndexSlot_, table_->IndexFile().GetIndexDefinition(filterIndexSlot_), TableFieldList(), tableName_);
  TKeyBounds bounds(languageId_, sortId_);
  bounds.SetIndex(keys.BoundIndex());
  range.slot = filterIndexSlot_;
  const bool descending = keys.Definition().Descending != 0;
  const uint16_t width = GetFieldKeySize(field);
  const uint16_t prefixLength = static_cast<uint16_t>(prefix);
  // One closed interval of keys; false when the bounds are not exact.
  auto part = [&](uint8_t partOp, const TExpToken* lowValue, const TExpToken* highValue) {
    // NULL tests look at no characters, so the prefix length is left out for them, here and in the
    // bounds below.
    if (!bounds.KeyBoundsExact(partOp, partOp == kCodeIsNull || partOp == kCodeIsNotNull ? 0 : prefixLength))
      return false;
    std::vector<uint8_t> low(kMaxKeyBytes, 0);
    std::vector<uint8_t> high(kMaxKeyBytes, 0);
    if (lowValue != nullptr && !ConstantKey(keys, field, *lowValue, low)) return false;
    if (highValue != nullptr && !ConstantKey(keys, field, *highValue, high)) return false;
    const uint16_t partPrefix = partOp == kCodeIsNull || partOp == kCodeIsNotNull ? 0 : prefixLength;
    // A false result means that the bounds enclose nothing. No interval is added, yet the part
    // counts as answered, which differs from the false returned above for bounds that are not
    // exact.
    if (bounds.BuildKeyBounds(partOp, field.DataType, high.data(), low.data(), descending, partPrefix, width))
      range.parts.emplace_back(std::move(low), std::move(high));
    return true;
  };
  const bool text = field.DataType == kFieldTypeString;
  switch (op) {
    case kCodeIsNull:
    case kCodeIsNotNull:
      return part(op, nullptr, nullptr);
    case kCodeEqual:
    case kCodeNotEqual:
      // `<>` is the complement of the `=` interval, so records with NULL in the column pass it,
      // being outside that interval.
      range.invert = op == kCodeNotEqual;
      // "= NULL" and "<> NULL" test for a value.
      if (values[0]->IsNull != 0) return part(kCodeIsNull, nullptr, nullptr);
      return part(kCodeEqual, values[0], nullptr);
    case kCodeGreater:
    case kCodeLess:
    case kCodeGreaterEqual:
    case kCodeLessEqual:
      // An ordering comparison with NULL has no interval here and goes to the scan.
      if (values[0]->IsNull != 0 || !part(op, values[0], nullptr)) return false;
      // A NULL text compares as the empty text.
      if (text && NullTextPasses(op, languageId_, sortId_, *values[0], nullptr))
        return part(kCodeIsNull, nullptr, nullptr);
      return true;
    case kCodeInList:
    case kCodeNotInList:
      range.invert = op == kCodeNotInList;
      for (const TExpToken* value : values) {
        // The list becomes a union of small intervals: IN (3, NULL, 7) gives one for 3, one for
        // the NULL keys and one for 7. A single member without an exact interval gives up the
        // whole list.
        if (!(value->IsNull != 0 ? part(kCodeIsNull, nullptr, nullptr) : part(kCodeEqual, value, nullptr)))
          return false;
      }
      return true;
    case kCodeBetween:
    case kCodeNotBetween:
      range.invert = op == kCodeNotBetween;
      if (values[0]->IsNull != 0 || values[1]->IsNull != 0 || !part(kCodeBetween, values[0], values[1])) return false;
      // The NULL interval is added to the inside even for NOT BETWEEN. With bounds '' and 'm' the
      // NULL texts count as inside, and the inversion then excludes them.
      if (text && NullTextPasses(op, languageId_, sortId_, *values[0], values[1]))
        return part(kCodeIsNull, nullptr, nullptr);
      return true;
    default:
      return false;
  }
}

// Walks the leaf chain from a starting entry and returns how many keys it met, optionally setting
// record bits or listing record numbers. `bound` ends the walk: with `upTo` a key equal to it is
// still taken, without it the walk stops before such a key; null runs to the end of the chain. The
// filter's index must be in place, because CompareFull and the page limit use the cursor's current
// one.
int64_t TDataCursor::WalkFilterKeys(int32_t page, int slot, const uint8_t* bound, bool upTo, TRecordsBitmap* bitmap,
                                    std::vector<int32_t>* numbers) {
  TIndexFile& index = table_->IndexFile();
  const int32_t pageLimit = index.GetNextPageNumber(indexNumber_);
  int64_t count = 0;
  for (int32_t pages = 0; page != 0; ++pages) {
    // A leaf chain longer than the index's pages runs in a circle.
    if (pages > pageLimit) index.RaiseError(VTDB_INDEXCORRUPT);
    TPage* leaf = WalkPage(page);
    const int keyCount = leaf->KeyCount;
    // Entries count from 1, so a start of 0, before the first entry, is raised to 1.
    for (int s = std::max(slot, 1); s <= keyCount; ++s) {
      const uint8_t* key = leaf->EntryAt(s);
      if (bound != nullptr) {
        const int order = CompareFull(key, bound);
        if (upTo ? order > 0 : order >= 0) {
          DonePage(leaf);
          return count;
        }
      }
      if (bitmap != nullptr) SetRecordBit(*bitmap, leaf->GetValue(s), true);
      if (numbers != nullptr) numbers->push_back(leaf->GetValue(s));
      ++count;
    }
    // The link is read before DonePage, since the page must not be touched once it is handed back.
    const int32_t next = leaf->NextPage;
    DonePage(leaf);
    page = next;
    slot = 1;
  }
  return count;
}

// Finds the count from the sequence numbers of the first key at or above `low` and the last at or
// below `high`, without reading the leaves between them. It counts on the index in place at the
// time, so a filter range needs TFilterIndexScope around it.
int32_t TDataCursor::CountKeysInRange(const uint8_t* low, const uint8_t* high, bool& changed) {
  changed = false;
  if (CompareFull(low, high) > 0) return 0;
  int32_t page = 0;
  int slot = 0;
  int64_t first = 0;
  if (!DescendAtLeast(low, page, slot, first)) return 0;
  // An index without key counts in its pages gives no usable sequence numbers, so the keys are
  // walked and counted one by one.
  if (table_->IndexFile().GetIndexDefinition(indexNumber_).NoKeyCounts != 0) {
    return static_cast<int32_t>(WalkFilterKeys(page, slot, high, true, nullptr));
  }
  int64_t last = 0;
  if (!DescendAtMost(high, page, slot, last)) return 0;
  // First key 21 and last key 30 give 10. Where the interval falls between two keys, the last
  // sequence is one below the first and the count is 0.
  return static_cast<int32_t>(std::max<int64_t>(0, last - first + 1));
}

void TDataCursor::MarkKeysInRange(const uint8_t* low, const uint8_t* high, bool& changed, TRecordsBitmap& bitmap) {
  changed = false;
  // The bitmap is emptied even when the range turns out to be empty. Callers that combine several
  // ranges therefore need a separate bitmap for each result and merge it themselves.
  bitmap.ClearAll();
  if (CompareFull(low, high) > 0) return;
  int32_t page = 0;
  int slot = 0;
  int64_t sequence = 0;
  if (!DescendAtLeast(low, page, slot, sequence)) return;
  WalkFilterKeys(page, slot, high, true, &bitmap);
}

// The keys below `low` and above `high`.
void TDataCursor::MarkKeysOutside(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
  bitmap.ClearAll();
  int32_t page = 0;
  int slot = 0;
  int64_t sequence = 0;
  // The walk stops before the first key equal to or above `low`, because such keys belong to the
  // range.
  if (DescendAtLeast(nullptr, page, slot, sequence)) WalkFilterKeys(page, slot, low, false, &bitmap);
  if (DescendAtMost(high, page, slot, sequence)) {
    // The descent ends on the last key inside the range, so the keys above it begin one entry
    // later. A slot beyond the end of the leaf is harmless: the walk goes on with the next page.
    WalkFilterKeys(page, slot + 1, nullptr, true, &bitmap);
  } else if (DescendAtLeast(nullptr, page, slot, sequence)) {
    // No key lies at or below `high`, so the whole index is above the range and is marked from its
    // first key.
    WalkFilterKeys(page, slot, nullptr, true, &bitmap);
  }
}

int32_t TDataCursor::CountFilterKeyRange(const TFilterKeyRange& range) {
  TFilterIndexScope scope(*this, range.slot);
  bool changed = false;
  // An intersection starts from the whole table and shrinks; a union starts from nothing and
  // grows.
  int64_t count = range.intersect ? GetTableRecordCount() : 0;
  for (const auto& [low, high] : range.parts) {
    const int64_t inside = CountKeysInRange(low.data(), high.data(), changed);
    // For an intersection the smallest part is an upper bound, not the exact count: parts of 40
    // and 25 give 25 although fewer records may hold both words. A sum counts overlapping parts
    // twice, hence the cap at the record count below.
    count = range.intersect ? std::min(count, inside) : count + inside;
  }
  count = std::min<int64_t>(count, GetTableRecordCount());
  if (range.invert) count = GetTableRecordCount() - count;
  return static_cast<int32_t>(std::max<int64_t>(count, 0));
}

// Collects the record numbers of a small range as a sorted list without repeats. It returns false
// as soon as the range proves too large, or when the index keeps no key counts. `counted` then
// holds the size of the first part, or -1 if none was counted, which spares the caller the same
// two descents.
bool TDataCursor::GatherFewFilterKeys(const TFilterKeyRange& range, int64_t few, std::vector<int32_t>& numbers,
                                      int64_t& counted) {
  numbers.clear();
  counted = -1;
  if (range.parts.empty() || table_->IndexFile().GetIndexDefinition(range.slot).NoKeyCounts != 0) return false;
  // Each part is counted by its two descents; the walk then starts where
  // the first descent ended and reads only the leaves that hold the keys.
  struct TStart {
    int32_t page = 0;
    int slot = 0;
    int64_t inside = 0;
  };
  std::vector<TStart> starts;
  int64_t total = 0;
  for (const auto& [low, high] : range.parts) {
    TStart start;
    int64_t first = 0;
    int64_t last = 0;
    int32_t endPage = 0;
    int endSlot = 0;
    if (CompareFull(low.data(), high.data()) <= 0 && DescendAtLeast(low.data(), start.page, start.slot, first) &&
        DescendAtMost(high.data(), endPage, endSlot, last)) {
      start.inside = std::max<int64_t>(0, last - first + 1);
    }
    if (starts.empty()) counted = start.inside;
    total += start.inside;
    starts.push_back(start);
    // In an intersection one part above the limit is enough to give up, since the parts are read
    // separately. In a union the running total counts: with a limit of 64, parts of 40 and 30 are
    // refused at the second.
    if (start.inside > few || (!range.intersect && total > few)) return false;
  }
  std::vector<int32_t> part;
  for (size_t i = 0; i < range.parts.size(); ++i) {
    part.clear();
    if (starts[i].inside > 0)
      WalkFilterKeys(starts[i].page, starts[i].slot, range.parts[i].second.data(), true, nullptr, &part);
    // Keys come in key order, but set_intersection needs both lists sorted by record number.
    std::sort(part.begin(), part.end());
    if (i == 0 || !range.intersect) {
      numbers.insert(numbers.end(), part.begin(), part.end());
    } else {
      std::vector<int32_t> both;
      std::set_intersection(numbers.begin(), numbers.end(), part.begin(), part.end(), std::back_inserter(both));
      numbers.swap(both);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  // A record can turn up in more than one part of a union, for instance when an IN list repeats a
  // value.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return true;
}

// Applies a range to the candidates. A small range works directly on its record numbers; otherwise
// a bitmap of the matching keys is built and ANDed in. Inversion comes last in both ways, so a
// negated node is the exact complement among the candidates.
void TDataCursor::CollectFilterKeyRange(const TFilterKeyRange& range, bool countRanges, TRecordsBitmap& candidates) {
  TFilterIndexScope scope(*this, range.slot);
  // A range of few keys (at most one record in 64) touches only their
  // records' bits: no pass over the whole set for an indexed "=".
  std::vector<int32_t> few;
  int64_t counted = -1;
  // The limit grows with the table: 64 up to 4,096 records, and 1,562 for 100,000.
  if (GatherFewFilterKeys(range, std::max<int64_t>(kFewKeysFloor, candidates.RecordCount / 64), few, counted)) {
    if (range.invert) {
      candidates.ExcludeAll(few);
    } else {
      candidates.KeepOnly(few);
    }
    return;
  }
  // Two scratch sets are needed because MarkKeysInRange clears its target: `part` takes one
  // interval and `hit` gathers the result. Both get the size of the candidates before use.
  TBorrowed hit;
  TBorrowed part;
  (*hit).SetRecordCount(candidates.RecordCount);
  (*part).SetRecordCount(candidates.RecordCount);
  bool changed = false;
  if (range.intersect) {
    (*hit).SetAll();
    for (const auto& [low, high] : range.parts) {
      MarkKeysInRange(low.data(), high.data(), changed, *part);
      (*hit).AndWith(*part);
    }
  } else if (range.parts.size() == 1 && countRanges && languageId_ == 0 &&
             table_->IndexFile().GetIndexDefinition(range.slot).NoKeyCounts == 0) {
    // The smaller side is read: a range holding most keys as the records
    // outside it.
    const uint8_t* low = range.parts[0].first.data();
    const uint8_t* high = range.parts[0].second.data();
    const int64_t inside = counted >= 0 ? counted : CountKeysInRange(low, high, changed);
    // With 1,000 records and 700 keys inside, the 300 outside are marked and the set is inverted.
    // That also sets the bits of deleted slots, which have no keys, but the final AND keeps
    // nothing that was not a candidate.
    if (GetTableRecordCount() - inside < inside) {
      MarkKeysOutside(low, high, *hit);
      (*hit).Invert();
    } else {
      MarkKeysInRange(low, high, changed, *hit);
    }
  } else {
    (*hit).ClearAll();
    for (const auto& [low, high] : range.parts) {
      MarkKeysInRange(low.data(), high.data(), changed, *part);
      (*hit).OrWith(*part);
    }
  }
  if (range.invert) (*hit).Invert();
  candidates.AndWith(*hit);
}

int32_t TDataCursor::EstimateComparison(const TExpToken& node) {
  TFilterKeyRange range;
  // -1 tells "no index can answer this" from a true count of 0.
  if (!BuildFilterKeyRange(node, range)) return -1;
  return CountFilterKeyRange(range);
}

// ---------------------------------------------------------------------------
// Rating

uint8_t TDataCursor::RateServed(TExpToken& node, bool costCheck, bool estimate) {
  // Rates a single comparison. Without `estimate` an exact key range is enough for the full rating
  // and the cost stays -1; with it the keys are counted and the cost becomes count times key size,
  // the byte figure that TFilter weighs against reading records.
  TFilterKeyRange range;
  if (!BuildFilterKeyRange(node, range)) return kOptimizeNone;
  if (!estimate) {
    node.OptLevel = kOptimizeFully;
    return node.OptLevel;
  }
  const int32_t count = CountFilterKeyRange(range);
  const int64_t cost = int64_t{count} * table_->IndexFile().GetIndexDefinition(range.slot).KeySize;
  node.OptCount = count;
  // The cost is worked out in 64 bits and capped, so a huge range cannot wrap into a negative
  // value, which would read as "not estimated".
  node.OptCost = static_cast<int32_t>(std::min<int64_t>(cost, INT32_MAX));
  // In a table of 1,000 records, 900 keys still use the index and 901 do not. The node then rates
  // none but is marked upgradable, so that an enclosing AND can take it back.
  if (costCheck && count > kNotWorthShare * GetTableRecordCount()) {
    node.OptUpgradable = 1;
    return kOptimizeNone;
  }
  node.OptLevel = kOptimizeFully;
  return node.OptLevel;
}

// Rates a tree from the leaves up and leaves level, count and cost in the nodes. The marks are
// reset on entry, so rating the same tree again does not pick up old numbers. Under AND one usable
// side gives a partial rating; under OR both sides must be fully served.
uint8_t TDataCursor::PlanNode(TExpToken& node, bool costCheck, bool estimate) {
  node.OptLevel = kOptimizeNone;
  node.OptCount = -1;
  node.OptCost = -1;
  node.OptUpgradable = 0;
  if (node.Kind == kKindUnary && node.Code == kCodeNot && node.Left != nullptr) {
    TExpToken& operand = *node.Left;
    PlanNode(operand, costCheck, estimate);
    node.OptLevel = operand.OptLevel;
    node.OptCost = operand.OptCost;
    // The count is the complement: an operand holding for 200 of 1,000 records leaves 800. The
    // cost stays that of the operand, because the same keys are read.
    if (operand.OptCount >= 0) node.OptCount = std::max(0, GetTableRecordCount() - operand.OptCount);
    return node.OptLevel;
  }
  if (node.Kind == kKindBinary && (node.Code == kCodeAnd || node.Code == kCodeOr) && node.Left != nullptr &&
      node.Right != nullptr) {
    TExpToken& left = *node.Left;
    TExpToken& right = *node.Right;
    PlanNode(left, costCheck, estimate);
    PlanNode(right, costCheck, estimate);
    const bool counted = left.OptCount >= 0 && right.OptCount >= 0;
    if (left.OptCost >= 0 && right.OptCost >= 0)
      node.OptCost = static_cast<int32_t>(std::min<int64_t>(int64_t{left.OptCost} + right.OptCost, INT32_MAX));
    if (node.Code == kCodeOr) {
      // A union holds at least as many records as its larger side, and an intersection at most as
      // many as its smaller one. These bounds stand in for the real count, which would need the
      // keys themselves.
      if (counted) node.OptCount = std::max(left.OptCount, right.OptCount);
      node.OptLevel =
          left.OptLevel == kOptimizeFully && right.OptLevel == kOptimizeFully ? kOptimizeFully : kOptimizeNone;
      return node.OptLevel;
    }
    if (counted) node.OptCount = std::min(left.OptCount, right.OptCount);
    if (costCheck) {
      // Beside an index answer a large side costs little more through its
      // index than by reading what the other side let through.
      for (auto [a, b] : {std::pair{&left, &right}, std::pair{&right, &left}}) {
        // Both directions are tried, but an upgrade needs a fully rated partner. Two sides that
        // were both turned down as too large therefore stay with the scan.
        if (a->OptLevel == kOptimizeFully && b->OptLevel == kOptimizeNone && b->OptUpgradable != 0) {
          b->OptLevel = kOptimizeFully;
          b->OptUpgradable = 0;
        }
      }
    }
    if (left.OptLevel == kOptimizeFully && right.OptLevel == kOptimizeFully) {
      node.OptLevel = kOptimizeFully;
    } else if (left.OptLevel != kOptimizeNone || right.OptLevel != kOptimizeNone) {
      node.OptLevel = kOptimizePartly;
      const bool rightFirst =
          right.OptLevel > left.OptLevel ||
          (right.OptLevel == left.OptLevel && right.OptCost >= 0 && left.OptCost >= 0 && right.OptCost < left.OptCost);
      // The better side moves to the left, so the tree itself records which side to answer first.
      // Exchanging the operands of an AND does not change its answer.
      if (rightFirst) std::swap(node.Left, node.Right);
    }
    return node.OptLevel;
  }
  switch (node.Kind) {
    case kKindUnary:
    case kKindBinary:
    case kKindStringCompare:
    case kKindPredicate:
      node.OptLevel = RateServed(node, costCheck, estimate);
      return node.OptLevel;
    default:
      // A bare column, constant or function call is not a comparison that a key range can answer,
      // so it is left to the scan.
      return kOptimizeNone;
  }
}

uint8_t TDataCursor::PlanFilterOptimization(TExpToken& tree, bool costCheck, bool estimate) {
  if (Remote() || table_ == nullptr) return kOptimizeNone;
  uint8_t level = kOptimizeNone;
  // Rating looks for indexes through FindIndexForField, which overwrites this member, so the
  // previous slot is kept and put back afterwards.
  const uint8_t keyBound = filterIndexSlot_;
  // The counting descents read index pages and therefore run under the cursor's read guard.
  RunGuarded([&] { level = PlanNode(tree, costCheck, estimate); });
  filterIndexSlot_ = keyBound;
  return level;
}

// ---------------------------------------------------------------------------
// Bitmaps from index keys

int32_t TDataCursor::GetTableRecordCount() const {
  // The count comes from the index file and leaves out deleted slots, which is why it can be lower
  // than the data file's slot count. Without an open table it is 0.
  return table_ != nullptr ? table_->IndexFile().GetRecordCount() : 0;
}

void TDataCursor::BuildLiveRecordsBitmap(bool& changed) {
  changed = false;
  const int32_t slots = table_->DataFile().GetSlotCount();
  liveRecords_.SetRecordCount(slots);
  // As many records as slots means that nothing is deleted, and the index walk is spared.
  if (GetTableRecordCount() == slots) {
    liveRecords_.SetAll();
    return;
  }
  // The deleted slots are the keys of the deleted-record index that begin
  // with the deleted mark 1.
  TFilterIndexScope scope(*this, kDeletedIndex);
  std::vector<uint8_t> low(kMaxKeyBytes, 0x00);
  std::vector<uint8_t> high(kMaxKeyBytes, 0xFF);
  // The first key byte is fixed at 1 in both bounds while the rest runs from 0x00 to 0xFF, which
  // spans the keys with that mark whatever follows it.
  low[0] = 1;
  high[0] = 1;
  MarkKeysInRange(low.data(), high.data(), changed, liveRecords_);
  // The walk marked the deleted slots and the inversion turns them into the live ones: with 10
  // slots and keys for 3 and 7, the other 8 stay set.
  liveRecords_.Invert();
}

void TDataCursor::BuildRangeBitmap(bool& changed) {
  changed = false;
  if (!rangeActive_ || PhysicalOrder() || keys_ == nullptr) {
    // Without an active range on an index the set is given size 0, leaving no bits from an earlier
    // range behind.
    rangeRecords_.SetRecordCount(0);
    return;
  }
  rangeRecords_.SetRecordCount(table_->DataFile().GetSlotCount());
  // Sequence numbers 11 to 900 give 890 keys. If either end is unknown (0) the size counts as 0,
  // which leads to the plain walk below.
  const int32_t inside =
      rangeFirstSequence_ > 0 && rangeLastSequence_ > 0 ? rangeLastSequence_ - rangeFirstSequence_ + 1 : 0;
  if (languageId_ == 0 && inside > GetTableRecordCount() / 2 &&
      table_->IndexFile().GetIndexDefinition(indexNumber_).NoKeyCounts == 0) {
    // When more than half of the records lie inside, the fewer keys outside are read and the set
    // is inverted. The cursor's own index is in place here, so no TFilterIndexScope is needed.
    // Deleted slots come out set as well, so this bitmap alone does not tell which records are
    // live.
    MarkKeysOutside(rangeStartKey_.data(), rangeEndKey_.data(), rangeRecords_);
    rangeRecords_.Invert();
  } else {
    MarkKeysInRange(rangeStartKey_.data(), rangeEndKey_.data(), changed, rangeRecords_);
  }
}

}  // namespace vt::tables
