/*
 * Converts between numbers and Roman numerals. Writing goes digit by digit through a letter table.
 * Reading takes two passes: the first turns letters into a list of values, folding some pairs into
 * one, and the second checks each value against the one before it while summing.
 */
#include "foundation/system/roman_numerals.h"

#include <array>

namespace vt::foundation {

namespace {

// No valid numeral has more than 15 entries (MMMDCCCLXXXVIII), so 16 leave room
// to see that a text is too long.
constexpr size_t kMaxRomanEntries = 16;
// Far above any entry, so the first one passes the order checks in RomanToInt without a special
// case.
constexpr int kNoPrevious = 99999;

int LetterValue(char c) {
  switch (c) {
    case 'I':
    case 'i':
      return 1;
    case 'V':
    case 'v':
      return 5;
    case 'X':
    case 'x':
      return 10;
    case 'L':
    case 'l':
      return 50;
    case 'C':
    case 'c':
      return 100;
    case 'D':
    case 'd':
      return 500;
    case 'M':
    case 'm':
      return 1000;
    default:
      return 0;
  }
}

bool IsPowerOfTen(int value) {
  return value == 1 || value == 10 || value == 100 || value == 1000;
}

}  // namespace

std::string IntToRoman(int number) {
  if (number < 1 || number > 3999) return "Invalid";
  // one, five and ten letters of each decimal place, thousands first
  static constexpr const char* kLetters[] = {"M??", "CDM", "XLC", "IVX"};
  static constexpr int kPlaces[] = {1000, 100, 10, 1};
  std::string result;
  for (int p = 0; p < 4; ++p) {
    const int digit = number / kPlaces[p] % 10;
    // The question marks of the thousands row are never appended: the limit of 3999 keeps that
    // digit at 3 or below.
    const char one = kLetters[p][0], five = kLetters[p][1], ten = kLetters[p][2];
    if (digit == 9) {
      result += {one, ten};
    } else if (digit >= 5) {
      result += five;
      result.append(static_cast<size_t>(digit - 5), one);
    } else if (digit == 4) {
      result += {one, five};
    } else {
      result.append(static_cast<size_t>(digit), one);
    }
  }
  return result;
}

int RomanToInt(std::string_view text) {
  // A subtractive pair folds into one entry: "IX" is the entry 9.
  std::array<int, kMaxRomanEntries> entries{};
  size_t count = 0;
  for (char c : text) {
    const int value = LetterValue(c);
    if (value == 0) return -1;
    if (count > 0 && (value == 5 * entries[count - 1] || value == 10 * entries[count - 1])) {
      entries[count - 1] = value - entries[count - 1];
    } else {
      if (count == kMaxRomanEntries) return -1;
      entries[count++] = value;
    }
  }

  int previous = kNoPrevious;
  int repeats = 0;
  int sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const int a = previous, b = entries[i];
    if (a == b) {
      // `repeats` is 0 at a value's first entry and 2 after its third, so a fourth is refused; 5,
      // 50, 500 and folded pairs may not repeat at all.
      if (repeats > 1 || !IsPowerOfTen(b)) return -1;
      ++repeats;
    } else {
      repeats = 0;
    }
    // The neighbours refused here, a before b: 4 then 1 (IVI), 9 then 1 (IXI), 9 then 4 (IXIV), 9
    // then 5 (IXV), and any rise, such as 1 then 9 (IIX).
    if (a == 4 * b || a == 9 * b || 4 * a == 9 * b || 5 * a == 9 * b || a < b) return -1;
    sum += b;
    previous = b;
  }
  return sum;
}

}  // namespace vt::foundation
