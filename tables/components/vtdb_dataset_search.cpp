// The searching half of the dataset: key buffers and ranges, the index the
// dataset keeps in view, the Filter text and OnFilterRecord as cursor
// filters, FindFirst/FindNext and the like, Locate and Lookup.
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "tables/base/key_bounds.h"
#include "tables/components/vtdb_dataset.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/filter.h"
#include "tables/cursor/index_keys.h"
#include "tables/dataset/database_error.h"
#include "tables/dataset/native_data.h"

namespace vt::tables {

using platform::TDataSetState;
using platform::TField;
using platform::TFieldKind;
using platform::TFieldType;
using platform::TRecordBuffer;
using platform::TVariant;

namespace {

constexpr char kNoIndexFields[] = "No fields defined for the current index.";
constexpr char kFieldIndexOutOfRange[] = "Field index out of range.";
constexpr char kNoIndexField[] = "Cannot access index field %s.";
constexpr char kFieldNotFound[] = "Field '%s' not found";
constexpr char kEqualText[] = "=";
constexpr char kAndText[] = "AND";
constexpr char kNullText[] = "NULL";
constexpr char kPrefixWildcard = '*';
constexpr int32_t kBooleanSize = 2;
// Engine values are at most 251 bytes (strings), BCD 34.
constexpr size_t kValueWorkArea = 256;
// Partial key lengths travel as one byte.
constexpr size_t kMaxPartialLength = 255;

bool IsStringField(const TField& field) {
  return field.DataType() == TFieldType::ftString || field.DataType() == TFieldType::ftFixedChar;
}

// The value of field `i` of `count` in a key value: an array element when
// several fields are searched, else the value itself (or its first element).
const TVariant& KeyValue(const TVariant& values, size_t i, size_t count) {
  if (count > 1 || values.IsArray()) return values[static_cast<int>(i)];
  return values;
}

}  // namespace

// --- keys and ranges ----------------------------------------------------------

TKeyBuffer* TVTDBDataSet::CurrentKeyBuffer() {
  if (State() != TDataSetState::dsSetKey || currentKey_ < 0) return nullptr;
  return &KeyBuffer(currentKey_);
}

void TVTDBDataSet::ClearKeyBuffer(TKeyBuffer& key) {
  key.modified = false;
  key.fieldCount = 0;
  std::fill(key.record.begin(), key.record.end(), 0);
  if (cursor_ != nullptr && !key.record.empty()) cursor_->ClearRecordBuffer(key.record.data());
}

void TVTDBDataSet::BeginKeyMode(int index, bool clear) {
  CheckBrowseMode();
  TKeyBuffer& key = KeyBuffer(index);
  KeyBuffer(kSavedKey) = key;
  if (clear) ClearKeyBuffer(key);
  currentKey_ = index;
  SetState(TDataSetState::dsSetKey);
  SetModified(key.modified);
  DataEvent(platform::TDataEvent::deDataSetChange, nullptr);
}

void TVTDBDataSet::EndKeyMode(bool keep) {
  DataEvent(platform::TDataEvent::deCheckBrowseMode, nullptr);
  if (TKeyBuffer* key = CurrentKeyBuffer(); key != nullptr) {
    if (keep)
      key->modified = Modified();
    else
      *key = KeyBuffer(kSavedKey);
  }
  SetState(TDataSetState::dsBrowse);
  currentKey_ = -1;
  DataEvent(platform::TDataEvent::deDataSetChange, nullptr);
}

void TVTDBDataSet::WriteKeyBuffer(int index, const std::function<void(TKeyBuffer&)>& write) {
  // The key is written in a passing dsSetKey: the dataset's own state, its
  // editing mark included, is what it was afterwards.
  const bool wasModified = Modified();
  const int wasKey = currentKey_;
  const TDataSetState saved = SetTempState(TDataSetState::dsSetKey);
  auto restore = [&] {
    RestoreState(saved);
    currentKey_ = wasKey;
    SetModified(wasModified);
  };
  try {
    TKeyBuffer& key = KeyBuffer(index);
    ClearKeyBuffer(key);
    currentKey_ = index;
    write(key);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TVTDBDataSet::SetKeyFields(int index, const std::vector<TVariant>& values) {
  if (index_.keyFieldCount == 0) platform::DatabaseError(kNoIndexFields);
  WriteKeyBuffer(index, [&](TKeyBuffer& key) {
    for (size_t i = 0; i < values.size(); ++i) {
      TField* field = KeyFieldByIndex(static_cast<int>(i));
      if (!WriteKeyText(*field, values[i], key)) field->AssignValue(values[i]);
    }
    key.fieldCount = static_cast<int32_t>(values.size());
    key.modified = Modified();
  });
}

bool TVTDBDataSet::WriteKeyText(TField& field, const TVariant& value, TKeyBuffer& key) {
  // What the field would do with a text, without its round trip through
  // variants and a native slot: nothing converts it, no handler sees it
  // (the field is a plain text field of the table without OnValidate), the
  // key buffer is the state's record and the field one of the index's.
  const std::string* text = value.TextIf();
  const auto size = static_cast<size_t>(field.Size());
  if (text == nullptr || key.record.empty() || field.OnValidate || field.FieldKind() != TFieldKind::fkData ||
      field.FieldNo() < 1 || typeid(field) != typeid(platform::TStringField) || size >= kValueWorkArea)
    return false;
  // The native slot: the text cut to the field's size, zero-padded.
  char native[kValueWorkArea];
  const size_t length = std::min(text->size(), size);
  std::memcpy(native, text->data(), length);
  std::memset(native + length, 0, size + 1 - length);
  cursor_->SetFieldValue(static_cast<uint16_t>(field.FieldNo()), key.record.data(), false, false, native);
  DataEvent(platform::TDataEvent::deFieldChange, &field);
  return true;
}

void TVTDBDataSet::SetLinkRanges(const std::vector<TField*>& fields) {
  WriteKeyBuffer(kRangeStart, [&](TKeyBuffer& start) {
    start.modified = true;
    for (size_t i = 0; i < fields.size(); ++i) KeyFieldByIndex(static_cast<int>(i))->Assign(*fields[i]);
    start.fieldCount = static_cast<int32_t>(fields.size());
  });
  KeyBuffer(kRangeEnd) = KeyBuffer(kRangeStart);
}

TField* TVTDBDataSet::KeyFieldByIndex(int index) {
  if (index < 0 || index >= index_.keyFieldCount) platform::DatabaseError(kFieldIndexOutOfRange);
  const uint16_t number = index_.keyFields[static_cast<size_t>(index)];
  TField* field = FieldByNumber(number);
  if (field == nullptr) {
    const std::string name =
        number >= 1 && number <= engineFields_.size() ? EngineField(number).FieldName : std::to_string(number);
    platform::DatabaseErrorFmt(kNoIndexField, {name});
  }
  return field;
}

void TVTDBDataSet::RangeKey(const TKeyBuffer& key, bool end, std::vector<uint8_t>& out) const {
  const TIndexKeys& keys = *cursor_->ActiveKeys();
  out.assign(kMaxKeyBytes, 0);
  if (key.modified) {
    keys.BuildKey(key.record.data(), out.data());
    return;
  }
  // Nothing assigned: the range is open at that end. (The cursor reads a
  // missing key as all zero bytes, which as an end would hold no record.)
  TKeyBounds bounds(keys.Language(), keys.SortId());
  bounds.SetIndex(keys.BoundIndex());
  keys.FillSearchKey(bounds, out.data(), 0, end);
}

bool TVTDBDataSet::ApplyRange(bool firstFollows) {
  TKeyBuffer& start = KeyBuffer(kRangeStart);
  TKeyBuffer& end = KeyBuffer(kRangeEnd);
  if (start == KeyBuffer(kAppliedRangeStart) && end == KeyBuffer(kAppliedRangeEnd)) return false;
  // In physical record order there are no keys to range over.
  if (cursor_->ActiveKeys() != nullptr) {
    std::vector<uint8_t> startKey;
    std::vector<uint8_t> endKey;
    RangeKey(start, false, startKey);
    RangeKey(end, true, endKey);
    cursor_->SetRange(true, startKey.data(), end.fieldCount, endKey.data(), start.fieldCount, !firstFollows);
  }
  KeyBuffer(kAppliedRangeStart) = start;
  KeyBuffer(kAppliedRangeEnd) = end;
  ResetLookupCursor();
  return true;
}

bool TVTDBDataSet::CancelRange() {
  if (!RangeApplied()) return false;
  cursor_->ResetRange();
  ClearKeyBuffer(KeyBuffer(kAppliedRangeStart));
  ClearKeyBuffer(KeyBuffer(kAppliedRangeEnd));
  ResetLookupCursor();
  return true;
}

bool TVTDBDataSet::RangeApplied() const {
  return keyBuffers_[kAppliedRangeStart].modified || keyBuffers_[kAppliedRangeEnd].modified;
}

bool TVTDBDataSet::MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const {
  if (fields.empty() || static_cast<int>(fields.size()) > index_.keyFieldCount) return false;
  bool strings = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->FieldNo() != index_.keyFields[i]) return false;
    strings = strings || IsStringField(*fields[i]);
  }
  return !strings || caseInsensitive == index_.caseInsensitive;
}

void TVTDBDataSet::SwitchToIndex(const std::string& indexName) {
  CancelRange();
  UpdateCursorPos();
  cursor_->SetIndexName(indexName);
  index_ = {};
  SetBufListSize(0);
  try {
    // The bookmark is the new index's key: every buffer changes size.
    ComputeLayout();
    SetBufListSize(BufferCount() + 1);
  } catch (...) {
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    throw;
  }
  ReadIndexDescription();
}

bool TVTDBDataSet::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  TKeyBuffer& key = KeyBuffer(kLookupKey);
  const bool found = cursor_->FindKey(false, key.record.data(), nullptr, 0, false, key.fieldCount);
  if (found) {
    Resync(platform::rmExact | platform::rmCenter);
    DoAfterScroll();
  }
  return found;
}

// --- filters ------------------------------------------------------------------

TFilter* TVTDBDataSet::AddTextFilter(const std::string& text, platform::TFilterOptions options) {
  return cursor_->AddFilter(this, text, (options & platform::foNoPartialCompare) != 0,
                            (options & platform::foCaseInsensitive) != 0, false, false, false);
}

TFilter* TVTDBDataSet::AddCallbackFilter() {
  // Marked evaluate-after: the handler sees only records the expression
  // filters let through, however many are added later.
  return cursor_->AddFilter(this, {}, false, false, false, false, true,
                            [](void* data, TDataCursor&, const uint8_t* record, int32_t) {
                              return static_cast<TVTDBDataSet*>(data)->FilterCallback(record);
                            });
}

bool TVTDBDataSet::FilterCallback(const uint8_t* record) {
  // A copy: field reads may open BLOBs, which write their handles into the
  // record, and the cursor's own image must stay as it is.
  std::vector<uint8_t> judged(record, record + layout_.recordSize);
  const TRecordBuffer savedBuffer = filterBuffer_;
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  filterBuffer_ = judged.data();
  bool accept = true;
  try {
    if (OnFilterRecord()) OnFilterRecord()(*this, accept);
  } catch (...) {
    InternalHandleException();
  }
  filterBuffer_ = savedBuffer;
  RestoreState(saved);
  return accept;
}

void TVTDBDataSet::ActivateFilters() {
  // A null handle would mean every filter of the cursor.
  if (textFilter_ != nullptr) cursor_->ActivateFilter(textFilter_);
  if (callbackFilter_ != nullptr) cursor_->ActivateFilter(callbackFilter_);
}

void TVTDBDataSet::DeactivateFilters() {
  if (callbackFilter_ != nullptr) cursor_->DeactivateFilter(callbackFilter_);
  if (textFilter_ != nullptr) cursor_->DeactivateFilter(textFilter_);
}

void TVTDBDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
  TFilter* old = slot;
  if (Filtered()) {
    CursorPosChanged();
    ResetLookupCursor();
  }
  slot = nullptr;
  if (old != nullptr) cursor_->DropFilter(old);
  slot = filter;
  if (filter != nullptr && Filtered()) cursor_->ActivateFilter(filter);
}

void TVTDBDataSet::SetFilterData(const std::string& text, platform::TFilterOptions options) {
  const bool open = Active() && cursor_ != nullptr;
  if (open) {
    CheckBrowseMode();
    if (text != Filter() || options != FilterOptions())
      ReplaceFilter(textFilter_, text.empty() ? nullptr : AddTextFilter(text, options));
  }
  TDataSet::SetFilterText(text);
  TDataSet::SetFilterOptions(options);
  if (open && Filtered()) First();
}

void TVTDBDataSet::SetFilterText(const std::string& text) {
  SetFilterData(text, FilterOptions());
}

void TVTDBDataSet::SetFilterOptions(platform::TFilterOptions options) {
  SetFilterData(Filter(), options);
}

void TVTDBDataSet::SetFiltered(bool value) {
  if (!Active() || cursor_ == nullptr) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    ResetLookupCursor();
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
    TDataSet::SetFiltered(value);
  }
  First();
}

void TVTDBDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active() || cursor_ == nullptr) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(handler));
  ReplaceFilter(callbackFilter_, OnFilterRecord() ? AddCallbackFilter() : nullptr);
  if (Filtered()) First();
}

// --- searching ----------------------------------------------------------------

bool TVTDBDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  const bool forSearchOnly = !Filtered();
  const std::string start = cursor_->GetBookmark();
  if (forSearchOnly) ActivateFilters();
  TErrorCode code = VTDB_NONE;
  try {
    // A record the filters hide is left for the nearest one they let
    // through, which may already lie in the direction of the search: then
    // it is the answer, and a step would pass over it.
    const bool moved = forSearchOnly && !restart && !cursor_->AtBeginning() && !cursor_->AtEnd();
    const int order = moved ? cursor_->CompareBookmarks(cursor_->GetBookmark(), start) : 0;
    if (goForward ? order > 0 : order < 0) {
      code = VTDB_NONE;
    } else if (goForward) {
      if (restart) cursor_->SetToBegin();
      code = cursor_->GetNextRecord(nullptr);
    } else {
      if (restart) cursor_->SetToEnd();
      code = cursor_->GetPriorRecord(nullptr);
    }
  } catch (...) {
    if (forSearchOnly) DeactivateFilters();
    throw;
  }
  if (forSearchOnly) DeactivateFilters();
  if (code != VTDB_NONE) return false;
  Resync(platform::rmExact | platform::rmCenter);
  DoAfterScroll();
  return true;
}

bool TVTDBDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues,
                                platform::TLocateOptions options, bool move) {
  CheckBrowseMode();
  CursorPosChanged();
  TRecordBuffer buffer = TempBuffer();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  if (fields.empty()) return false;
  const bool caseInsensitive = (options & platform::loCaseInsensitive) != 0;
  TDataCursor* search =
      MapsToIndex(fields, caseInsensitive) ? cursor_.get() : GetLookupCursor(keyFields, caseInsensitive);
  if (search == nullptr) {
    TFilter* filter = BuildLocateFilter(fields, keyValues, options);
    bool found = false;
    try {
      cursor_->ActivateFilter(filter);
      cursor_->SetToBegin();
      found = cursor_->GetNextRecord(buffer) == VTDB_NONE;
    } catch (...) {
      cursor_->DropFilter(filter);
      throw;
    }
    // The cursor keeps its place on the record found.
    cursor_->DropFilter(filter);
    return found;
  }
  // The key is written into TempBuffer through the fields, in a passing
  // dsFilter whose record is TempBuffer.
  const TRecordBuffer savedBuffer = filterBuffer_;
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  filterBuffer_ = buffer;
  bool found = false;
  try {
    cursor_->ClearRecordBuffer(buffer);
    for (size_t i = 0; i < fields.size(); ++i) fields[i]->AssignValue(KeyValue(keyValues, i, fields.size()));
    auto fieldCount = static_cast<int32_t>(fields.size());
    uint8_t partialLength = 0;
    if ((options & platform::loPartialKey) != 0 && fields.back()->DataType() == TFieldType::ftString) {
      // The last field counts by its first characters; an empty text is
      // searched whole (as null).
      const size_t length = fields.back()->AsString().size();
      if (length > 0) {
        --fieldCount;
        partialLength = static_cast<uint8_t>(std::min(length, kMaxPartialLength));
      }
    }
    found = search->FindKey(false, buffer, buffer, partialLength, partialLength > 0, fieldCount);
  } catch (...) {
    filterBuffer_ = savedBuffer;
    RestoreState(saved);
    throw;
  }
  filterBuffer_ = savedBuffer;
  RestoreState(saved);
  if (move && found && search != cursor_.get()) cursor_->CheckResult(cursor_->SetToCursor(*search));
  return found;
}

bool TVTDBDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, platform::TLocateOptions options) {
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync(platform::rmExact | platform::rmCenter);
    DoAfterScroll();
  }
  return found;
}

TVariant TVTDBDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                              const std::string& resultFields) {
  if (!LocateRecord(keyFields, keyValues, 0, false)) return TVariant::Null();
  std::vector<TField*> fields;
  GetFieldList(fields, resultFields);
  const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
  lookupRecord_ = TempBuffer();
  TVariant result = TVariant::Null();
  try {
    GetCalcFields(TempBuffer());
    if (fields.size() == 1) {
      result = fields[0]->Value();
    } else {
      std::vector<TVariant> values;
      values.reserve(fields.size());
      for (TField* field : fields) values.push_back(field->Value());
      result = TVariant(std::move(values));
    }
  } catch (...) {
    lookupRecord_ = nullptr;
    RestoreState(saved);
    throw;
  }
  lookupRecord_ = nullptr;
  RestoreState(saved);
  return result;
}

// The comparison "field = value" as the cursor's filter evaluation reads it:
// the column by its table position and the constant in the engine's stored
// form of the column's type, so that equal values compare equal byte for
// byte. Texts (strings, memos and other BLOBs) compare as texts, with a
// prefix length for partial keys.
TExpTree TVTDBDataSet::LocateComparison(TField& field, const TVariant& value, platform::TLocateOptions options) const {
  const std::string name = field.FieldNo() >= 1 && static_cast<size_t>(field.FieldNo()) <= engineFields_.size()
                               ? EngineField(field.FieldNo()).FieldName
                               : field.FieldName();
  TFieldDefinitionCopy source;
  if (!cursor_->FindSourceFieldDefinition(name, source)) {
    const std::string message = platform::FormatText(kFieldNotFound, {field.FieldName()});
    platform::DatabaseError(Name().empty() ? message : Name() + ": " + message);
  }
  const TFieldDefinition& d = source.definition;
  const TFieldType type = field.DataType();
  TEngineFieldType engine = EngineFieldType(type);
  // The evaluator compares variable bytes by their declared bytes, as the
  // engine stores them, when both sides are plain bytes.
  if (type == TFieldType::ftVarBytes) engine = {kFieldTypeBytes, 0};
  const bool text = engine.dataType == kFieldTypeString || engine.dataType == kFieldTypeBlob;

  TExpTree comparison = NewExpTree();
  comparison->Kind = text ? kKindStringCompare : kKindBinary;
  comparison->Code = kCodeEqual;
  comparison->Text = kEqualText;
  comparison->NoCase = (options & platform::loCaseInsensitive) != 0 ? 1 : 0;
  comparison->DataType = kFieldTypeBoolean;
  comparison->DataSize = kBooleanSize;

  TExpToken* column = NewExpToken();
  comparison->Left = column;
  column->Parent = comparison.get();
  column->Kind = kKindColumn;
  column->Text = column->ColumnName = d.FieldName;
  column->FieldNo = source.position;
  column->DataType = engine.dataType;
  column->SubType = engine.subType;
  // A BLOB's size is its own; the column reader sets it per record.
  column->DataSize = engine.dataType == kFieldTypeBlob ? 0 : d.PhysicalSize;
  if (type == TFieldType::ftBCD) column->Scale = d.Decimals;

  TExpToken* constant = NewExpToken();
  comparison->Right = constant;
  constant->Parent = comparison.get();
  constant->Kind = kKindConstant;
  constant->DataType = column->DataType;
  constant->SubType = column->SubType;
  constant->Scale = column->Scale;
  if (value.IsNull()) {
    constant->Text = kNullText;
    constant->IsNull = 1;
    constant->SetDataSize(std::max(column->DataSize, 1));
    constant->DataSize = column->DataSize;
    return comparison;
  }
  std::string valueText = platform::VarToStr(value);
  if (text) {
    if (IsStringField(field) && (options & platform::loPartialKey) != 0) {
      if (!valueText.empty() && valueText.back() == kPrefixWildcard) valueText.pop_back();
      comparison->PartialLength = static_cast<int32_t>(valueText.size());
    }
    constant->Text = valueText;
    // Strings and memos carry their terminator; other BLOBs are the bytes.
    const bool terminated = engine.dataType == kFieldTypeString || type == TFieldType::ftMemo;
    const auto length = static_cast<int32_t>(valueText.size());
    constant->SetDataSize(length + 1);
    std::memcpy(constant->Value, valueText.data(), valueText.size());
    constant->DataSize = terminated ? length + 1 : length;
    constant->IsNull = valueText.empty() ? 1 : 0;
    return comparison;
  }
  constant->Text = valueText;
  uint8_t native[kValueWorkArea] = {};
  uint8_t stored[kValueWorkArea] = {};
  platform::WriteNative(type, field.Size(), value, native);
  const void* bytes = StoredValue(d, native, stored);
  constant->SetDataSize(std::max(column->DataSize, 1));
  constant->DataSize = column->DataSize;
  std::memcpy(constant->Value, bytes, static_cast<size_t>(column->DataSize));
  if (type == TFieldType::ftBytes || type == TFieldType::ftVarBytes) constant->IsNull = valueText.empty() ? 1 : 0;
  return comparison;
}

TFilter* TVTDBDataSet::BuildLocateFilter(const std::vector<TField*>& fields, const TVariant& values,
                                         platform::TLocateOptions options) {
  TExpTree tree;
  for (size_t i = 0; i < fields.size(); ++i) {
    TExpTree comparison = LocateComparison(*fields[i], KeyValue(values, i, fields.size()), options);
    if (tree == nullptr) {
      tree = std::move(comparison);
      continue;
    }
    // Left-deep: the comparisons so far, AND the next one.
    TExpTree both = NewExpTree();
    both->Kind = kKindBinary;
    both->Code = kCodeAnd;
    both->Text = kAndText;
    both->DataType = kFieldTypeBoolean;
    both->DataSize = kBooleanSize;
    both->Left = tree.release();
    both->Right = comparison.release();
    both->Left->Parent = both->Right->Parent = both.get();
    tree = std::move(both);
  }
  // With every filter slot taken the cursor refuses before it owns a tree.
  if (cursor_->Filters().size() >= TDataCursor::kMaxFilters) tree.reset();
  return cursor_->AddFilter(this, {}, false, false, false, false, false, {}, true, tree.release());
}

}  // namespace vt::tables
