// Keys of the text index (slot 32): one per distinct word of each of its
// fields per record.
//
// Key layout (68 bytes of a 522-byte key buffer):
//   0       1 (has value)
//   1-2     the field number, most significant byte first
//   3-63    the word, upper-cased under the table's locale, zero-padded
//   64-67   the record's auto-increment value, most significant byte
//           first, top bit inverted (signed values sort as unsigned bytes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::tables {

inline constexpr size_t kTextKeyWordOffset = 3;
inline constexpr size_t kTextKeyWordBytes = 61;
inline constexpr size_t kTextKeyValueOffset = 64;

// The word as its key holds it: upper-cased, then cut to 61 bytes without
// splitting a UTF-8 character. A word that reached the splitter's maximum
// length may end inside a character; that partial character goes too.
std::string TextIndexKeyWord(std::string_view word, uint16_t language, uint16_t sort);

// Fills the first 68 bytes of `key` (zeroed first) for the word as
// TextIndexKeyWord made it.
void BuildTextIndexKey(uint16_t field, std::string_view keyWord, int32_t autoInc, uint8_t* key);

}  // namespace vt::tables
