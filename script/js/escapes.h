// Backslash escapes undone left to right. The compiler's string literals and
// the link collector's reported texts share this one decoder; each names its
// own rules, and says there why they differ from the other's.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vt::script {

struct TEscapeRules {
  struct TLetter {
    char Letter;
    std::string_view Text;  // what the backslash and the letter become
  };
  // Letters with a meaning; a backslash before any other character gives
  // that character.
  std::span<const TLetter> Letters;
  // "\xHH" gives that byte and "\uHHHH" the byte of its last two digits;
  // without enough hexadecimal digits the backslash stays and the letter is
  // read as an ordinary character.
  bool Hexadecimal = false;
  // A backslash before a digit up to this one starts a number read in base
  // 8, over at most MaxDigits such digits, kept modulo 256.
  char HighestDigit = '7';
  size_t MaxDigits = 3;
};

// `text` with its escapes undone by `rules`. A backslash that is the last
// character stays.
std::string UndoEscapes(std::string_view text, const TEscapeRules& rules);

}  // namespace vt::script
