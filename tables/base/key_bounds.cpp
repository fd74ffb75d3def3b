#include "tables/base/key_bounds.h"

#include <algorithm>
#include <cstring>

#include "tables/base/collation.h"
#include "tables/expr/exp_token.h"

namespace vt::tables {
namespace {

constexpr size_t kTextFieldEnd = 3;
constexpr size_t kTextWordEnd = 64;

}  // namespace

TKeyBounds::TKeyBounds(uint16_t language, uint16_t sort) : language_(language) {
  GetLanguageCharMap(language, sort, chars_);
  for (size_t i = 0; i < chars_.size(); ++i) positions_[chars_[i]] = static_cast<uint8_t>(i);
  // The order is sorted by CompareChars, so the characters the locale
  // compares equal stand side by side: one comparison per neighbour tells
  // every later question of equality.
  groups_[0] = 0;
  for (size_t i = 1; i < chars_.size(); ++i) {
    const bool same = CompareChars(language, sort, static_cast<char>(chars_[i - 1]), static_cast<char>(chars_[i])) == 0;
    groups_[i] = static_cast<uint8_t>(groups_[i - 1] + (same ? 0 : 1));
  }
}

void TKeyBounds::SetIndex(const TKeyBoundIndex& index) {
  index_ = index;
  const bool text = index.Slot == kKeyBoundsTextSlot;
  keySize_ = std::min<uint16_t>(text ? kTextIndexKeySize : index.KeySize, kKeyBufferSize);
  kinds_.assign(keySize_, kPlain);
  flags_.assign(keySize_, false);
  reversed_.assign(keySize_, false);
  types_.assign(keySize_, 0);
  if (index.Slot == kKeyBoundsDeletedSlot) return;
  if (text) {
    for (size_t i = kTextFieldEnd; i < kTextWordEnd; ++i) {
      types_[i] = kFieldTypeString;
      if (language_ != 0) kinds_[i] = kString;
    }
    return;
  }
  size_t at = 0;
  for (const TKeyBoundField& field : index.Fields) {
    if (at >= keySize_) break;
    const bool reversed = language_ != 0 && field.Descending && !index.Descending;
    flags_[at] = true;
    reversed_[at] = reversed;
    const size_t end = std::min<size_t>(at + 1 + field.KeyWidth, keySize_);
    for (size_t i = at + 1; i < end; ++i) {
      types_[i] = field.DataType;
      reversed_[i] = reversed;
      if (language_ != 0 && field.DataType == kFieldTypeString) kinds_[i] = kString;
    }
    at = end;
  }
}

bool TKeyBounds::PlainOrder() const {
  return language_ == 0 || index_.Slot == kKeyBoundsDeletedSlot;
}

bool TKeyBounds::Same(uint8_t a, uint8_t b) const {
  return groups_[positions_[a]] == groups_[positions_[b]];
}

uint8_t TKeyBounds::Lowest(size_t position) const {
  const bool string = IsString(position);
  if (reversed_[position]) return string ? chars_[255] : 255;
  return string ? chars_[0] : 0;
}

uint8_t TKeyBounds::Highest(size_t position) const {
  const bool string = IsString(position);
  if (reversed_[position]) return string ? chars_[0] : 0;
  return string ? chars_[255] : 255;
}

void TKeyBounds::SetKeyLowest(uint8_t* key) const {
  if (PlainOrder()) {
    std::memset(key, 0, keySize_);
    return;
  }
  for (size_t i = 0; i < keySize_; ++i) key[i] = flags_[i] ? (reversed_[i] ? 1 : 0) : Lowest(i);
}

void TKeyBounds::SetKeyHighest(uint8_t* key) const {
  if (PlainOrder()) {
    std::memset(key, 255, keySize_);
    return;
  }
  for (size_t i = 0; i < keySize_; ++i) key[i] = flags_[i] ? (reversed_[i] ? 0 : 1) : Highest(i);
}

void TKeyBounds::FillKeyLow(uint8_t* key, size_t position) const {
  for (size_t i = position; i < keySize_; ++i) key[i] = Lowest(i);
}

void TKeyBounds::FillKeyHigh(uint8_t* key, size_t position) const {
  for (size_t i = position; i < keySize_; ++i) key[i] = Highest(i);
}

bool TKeyBounds::IsHighest(const uint8_t* key, size_t position) const {
  return IsString(position) ? IsHighestCharacter(key[position]) : key[position] == 255;
}

bool TKeyBounds::IsLowest(const uint8_t* key, size_t position) const {
  return IsString(position) ? IsLowestCharacter(key[position]) : key[position] == 0;
}

void TKeyBounds::Step(uint8_t* key, size_t length, bool up) const {
  length = std::min<size_t>(length, keySize_);
  if (length == 0) return;
  const uint8_t wrapTo = up ? 0 : 255;
  const uint8_t limit = up ? 255 : 0;
  if (PlainOrder()) {
    for (size_t i = length; i-- > 0;) {
      if (key[i] != limit) {
        key[i] = static_cast<uint8_t>(up ? key[i] + 1 : key[i] - 1);
        return;
      }
      key[i] = wrapTo;
    }
    // Past the largest (smallest) number: it stays at its end.
    std::memset(key, limit, length);
    return;
  }
  // The carry works in the bytes' own order (string bytes through the
  // character order), never in the reversed order of a descending field:
  // the next key of a value is the next value.
  auto atEnd = [&](size_t i) { return up ? IsHighest(key, i) : IsLowest(key, i); };
  size_t i = length - 1;
  while (i > 0 && atEnd(i)) {
    key[i] = IsString(i) ? (up ? chars_[0] : chars_[255]) : wrapTo;
    --i;
  }
  if (!atEnd(i)) {
    if (IsString(i)) {
      key[i] = up ? NextCharacter(key[i]) : PreviousCharacter(key[i]);
    } else {
      key[i] = static_cast<uint8_t>(up ? key[i] + 1 : key[i] - 1);
    }
  } else if (IsString(i)) {
    if (up) {
      FillKeyHigh(key, length);
    } else {
      FillKeyLow(key, length);
    }
  } else {
    std::memset(key, limit, length);
  }
}

void TKeyBounds::KeySuccessor(uint8_t* key, size_t length) const {
  Step(key, length, true);
}

void TKeyBounds::KeyPredecessor(uint8_t* key, size_t length) const {
  Step(key, length, false);
}

bool TKeyBounds::BuildKeyBounds(uint8_t op, uint8_t kind, uint8_t* high, uint8_t* low, bool descending,
                                uint16_t prefixLength, uint16_t width) const {
  const bool twoBounds = op == kCodeBetween || op == kCodeNotBetween;
  if (!twoBounds) {
    size_t stepLength = kind == kFieldTypeString ? width : size_t{width} + 1;
    // With a prefix the next (previous) value is that of the prefix: the
    // fill below keeps only the prefix's bytes, and a step further along
    // would leave the constant's own prefix inside the bounds.
    if (prefixLength > 0) stepLength = std::min(stepLength, size_t{prefixLength} + 1);
    if (op == kCodeGreater || op == kCodeLess) {
      // A carry into the has-value byte means the value was the first
      // field's highest (lowest): nothing lies beyond it. Setting that byte
      // back to 1 below would turn the bound into the whole index.
      const uint8_t flag = low[0];
      Step(low, stepLength, op == kCodeGreater);
      if (low[0] != flag) return false;
    }
    if (op == kCodeLess || op == kCodeLessEqual) {
      std::memcpy(high, low, keySize_);
      SetKeyLowest(low);
    } else {
      SetKeyHighest(high);
    }
  }
  // Nulls lie outside every comparison but "is null" itself.
  const uint8_t flag = op == kCodeIsNull ? 0 : 1;
  low[0] = flag;
  high[0] = flag;
  size_t significant = size_t{width} + 1;
  if (op == kCodeIsNull || op == kCodeIsNotNull) {
    significant = 1;
  } else if (prefixLength > 0) {
    significant = size_t{prefixLength} + 1;
  }
  if (op >= kCodeIsNull && op <= kCodeNotEqual) {
    std::memcpy(high, low, keySize_);
  } else if (descending) {
    std::swap_ranges(low, low + keySize_, high);
  }
  if (descending) {
    FillKeyHigh(low, significant);
    FillKeyLow(high, significant);
  } else {
    FillKeyLow(low, significant);
    FillKeyHigh(high, significant);
  }
  return true;
}

bool TKeyBounds::KeyBoundsExact(uint8_t op, uint16_t prefixLength) const {
  if (index_.Slot == kKeyBoundsDeletedSlot) return true;
  if (index_.Slot == kKeyBoundsTextSlot) return language_ == 0;
  if (index_.Fields.empty()) return true;
  const TKeyBoundField& first = index_.Fields[0];
  // Inverted (no locale) or reversed (locale) bytes step against the
  // field's values, and an inverted has-value byte is no longer 1.
  if (first.Descending && !index_.Descending) return false;
  if (language_ == 0 || first.DataType != kFieldTypeString) return true;
  if (op == kCodeIsNull || op == kCodeIsNotNull) return true;
  return op != kCodeGreater && op != kCodeLess && prefixLength == 0;
}

uint8_t TKeyBounds::GetKeyByteKind(size_t position) const {
  return position < keySize_ ? types_[position] : 0;
}

uint8_t TKeyBounds::NextCharacter(uint8_t c) const {
  uint8_t last = c;
  for (size_t i = size_t{positions_[c]} + 1; i < chars_.size(); ++i) {
    last = chars_[i];
    if (!Same(last, c)) return last;
  }
  return last;
}

uint8_t TKeyBounds::PreviousCharacter(uint8_t c) const {
  uint8_t last = c;
  for (size_t i = positions_[c]; i-- > 0;) {
    last = chars_[i];
    if (!Same(last, c)) return last;
  }
  return last;
}

bool TKeyBounds::IsLowestCharacter(uint8_t c) const {
  return Same(c, chars_[0]);
}

bool TKeyBounds::IsHighestCharacter(uint8_t c) const {
  return Same(c, chars_[255]);
}

}  // namespace vt::tables
