// Bounds of index keys in the collation order of a table's locale: the
// lowest and highest keys, fills, the next and previous key, and the key
// interval that a comparison of the first key field with a constant covers.
// Filters answered through an index and key ranges search with them.
//
// Key layout: per key field a has-value byte (0 null, 1 value) and the
// field's key bytes (KeyWidth of them); a non-unique index adds a 4-byte
// suffix. Each byte has a kind:
//   string bytes  the key bytes of a string field in a table with a locale:
//                 they step through the locale's character order (the 256
//                 byte values sorted by CompareChars, GetLanguageCharMap)
//   plain bytes   everything else (has-value bytes, numbers, the suffix):
//                 they step by value, 0 lowest and 255 highest
// Without a locale, and in the deleted-record index (slot 31), every byte is
// plain. The text index (slot 32) has a fixed 68-byte key: bytes 0-2 plain
// (has-value byte, field number), 3-63 the word (string bytes), 64-67 plain
// (the auto-increment value).
//
// Under a locale a field marked descending in an index that is not
// descending as a whole compares reversed (its bytes are not inverted), so
// its lowest fill is its highest values and the other way round; without a
// locale such a field's bytes are inverted and byte order is key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/base/language_lists.h"

namespace vt::tables {

inline constexpr size_t kKeyBufferSize = 522;
inline constexpr int kKeyBoundsDeletedSlot = 31;
inline constexpr int kKeyBoundsTextSlot = 32;
inline constexpr uint16_t kTextIndexKeySize = 68;

// One key field of the key-bound index.
struct TKeyBoundField {
  uint8_t DataType = 0;
  uint16_t KeyWidth = 0;    // key bytes after the has-value byte
  bool Descending = false;  // the field's own mark
};

// The index that key bounds are built for.
struct TKeyBoundIndex {
  int Slot = 0;
  uint16_t KeySize = 0;
  bool Descending = false;  // the index as a whole
  std::vector<TKeyBoundField> Fields;
};

// Key bounds for one table's locale and its key-bound index. Not
// thread-safe; one per cursor. Every key argument is a buffer of at least
// the index's KeySize bytes.
class TKeyBounds {
 public:
  // Loads the locale's character order (GetLanguageCharMap).
  TKeyBounds(uint16_t language, uint16_t sort);

  // Selects the index; its key must fit kKeyBufferSize bytes (longer keys
  // are cut to it). Slot 32 always takes the text index layout.
  void SetIndex(const TKeyBoundIndex& index);
  const TKeyBoundIndex& Index() const { return index_; }
  uint16_t KeySize() const { return keySize_; }
  uint16_t Language() const { return language_; }

  // The whole key at its lowest or highest: has-value bytes 0 (highest: 1),
  // key bytes at the lowest (highest) value of their kind, bytes after the
  // last field 0 (255); a reversed field the other way round. Without a
  // locale and in slot 31: all 0 or all 255.
  void SetKeyLowest(uint8_t* key) const;
  void SetKeyHighest(uint8_t* key) const;
  // Every byte from `position` (0-based) to the key's end to the value that
  // sorts first (last) there: the lowest (highest) of its kind, the
  // has-value bytes included.
  void FillKeyLow(uint8_t* key, size_t position) const;
  void FillKeyHigh(uint8_t* key, size_t position) const;

  // The next (previous) value of the first `length` bytes in collation
  // order. Without a locale, and in slot 31, a big-endian number raised
  // (lowered) by one with carry; all 255 (0) when it overflows.
  void KeySuccessor(uint8_t* key, size_t length) const;
  void KeyPredecessor(uint8_t* key, size_t length) const;

  // Turns the constant's key (in `low`) into the closed interval [low, high]
  // of the keys that satisfy `op` (the expression trees' operator codes: 1
  // is null, 2 not null, 3 equal, 4 not equal, 5 greater, 6 less, 7 greater
  // or equal, 8 less or equal, 41 between, 42 not between), `high` zeroed
  // by the caller. For 41 and 42 the caller puts the upper constant's key
  // in `high`. `kind` is the first key field's data type, `width` its key
  // width; a `prefixLength` above 0 compares only that many key bytes of the
  // first field (greater and less then step the prefix, not the value). For 4 and 42 the interval is that of the
  // value(s), which the caller inverts. `descending`: the index runs against the first field's own order. False when no
  // key can satisfy the comparison (a greater-than of the highest value, a less-than of the lowest); the keys are then
  // left as they are.
  bool BuildKeyBounds(uint8_t op, uint8_t kind, uint8_t* high, uint8_t* low, bool descending, uint16_t prefixLength,
                      uint16_t width) const;
  // Whether the interval of BuildKeyBounds holds exactly the keys that
  // satisfy the comparison under the index's key comparison. Byte order is
  // always exact; a string under a locale is not for greater, less and
  // prefixes (case pairs, ignorable and multi-byte characters fall between
  // the collation table's steps), nor is a first field whose order runs
  // against the index's. A caller that gets false tests records one by one.
  bool KeyBoundsExact(uint8_t op, uint16_t prefixLength) const;

  // The data type of the key field whose key bytes hold the byte: 1 for
  // the word of the text index; 0 for has-value bytes, the suffix and bytes
  // past the key.
  uint8_t GetKeyByteKind(size_t position) const;

  // Collation helpers over the character order.
  // The entry of the order that holds the character.
  uint8_t CollationPosition(uint8_t c) const { return positions_[c]; }
  // The first entry after (before) the character's own that the locale
  // does not compare equal to it; the last entry read when none does.
  uint8_t NextCharacter(uint8_t c) const;
  uint8_t PreviousCharacter(uint8_t c) const;
  // Whether the locale compares the character equal to entry 0 (entry 255).
  bool IsLowestCharacter(uint8_t c) const;
  bool IsHighestCharacter(uint8_t c) const;
  const TCharMap& CollationChars() const { return chars_; }

 private:
  bool Same(uint8_t a, uint8_t b) const;
  bool IsString(size_t position) const { return kinds_[position] == kString; }
  bool IsHighest(const uint8_t* key, size_t position) const;
  bool IsLowest(const uint8_t* key, size_t position) const;
  uint8_t Lowest(size_t position) const;
  uint8_t Highest(size_t position) const;
  bool PlainOrder() const;
  void Step(uint8_t* key, size_t length, bool up) const;

  enum TByteClass : uint8_t { kPlain, kString };

  uint16_t language_;
  TCharMap chars_{};
  TCharMap positions_{};
  // Per entry of the order: its class of characters the locale compares
  // equal.
  TCharMap groups_{};
  TKeyBoundIndex index_;
  uint16_t keySize_ = 0;
  // Per key byte: its kind, whether it starts a field (has-value byte),
  // whether its field compares reversed, and its field's data type.
  std::vector<uint8_t> kinds_;
  std::vector<bool> flags_;
  std::vector<bool> reversed_;
  std::vector<uint8_t> types_;
};

}  // namespace vt::tables
