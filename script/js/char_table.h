// Byte tables of the script engine, generated from the Unicode character
// database (char_table.cpp; scripts/gen/script_char_table.py writes it).
//
// Two readings of a byte meet here: the regular-expression matcher reads bytes
// as Latin-1 code points, while texts exchanged with UTF-16 (escape, charCodeAt,
// case mapping of strings) read them in the engine's 8-bit code page,
// Windows-1252.
#pragma once

#include <cstdint>

namespace vt::script {

enum : uint8_t {
  kCharDigit = 1,  // "\d": 0-9
  kCharWord = 2,   // "\w": letters of every kind, decimal digits and "_"
  kCharSpace = 4,  // "\s": 9-13, 32 and 160
};

// Flags of each byte read as Latin-1.
extern const uint8_t kCharFlags[256];
// Simple Unicode upper- and lower-case mapping of each Latin-1 byte, kept
// modulo 256 (so 255 upper-cases to 0x78).
extern const uint8_t kLatinUpper[256];
extern const uint8_t kLatinLower[256];

// UTF-16 code unit of each Windows-1252 byte; the five unassigned bytes map to
// the C1 control of the same value.
extern const char16_t kAnsiToWide[256];
// Windows-1252 case mapping: the simple Unicode mapping where the result is in
// the code page, else the byte itself.
extern const uint8_t kAnsiUpper[256];
extern const uint8_t kAnsiLower[256];

inline bool HasCharFlag(uint8_t c, uint8_t flag) {
  return (kCharFlags[c] & flag) != 0;
}

}  // namespace vt::script
