/*
 * Decodes backslash escapes in one pass, so the output of one escape is never read as the start of
 * another. Hexadecimal escapes are tried first, then digits, then the caller's letters; an x or u
 * among the letters has no effect while Hexadecimal is set.
 */
#include "script/js/escapes.h"

#include "script/js/numbers.h"

namespace vt::script {
namespace {

bool HexDigitsAt(std::string_view text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t k = from; k < from + count; ++k) {
    if (!IsHexDigit(text[k])) return false;
  }
  return true;
}

}  // namespace

std::string UndoEscapes(std::string_view text, const TEscapeRules& rules) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  auto isDigit = [&](char c) { return c >= '0' && c <= rules.HighestDigit; };
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= n) {
      out += c;
      continue;
    }
    const char e = text[i + 1];
    if (rules.Hexadecimal && (e == 'x' || e == 'u')) {
      const size_t digits = e == 'x' ? 2 : 4;
      if (!HexDigitsAt(text, i + 2, digits)) {
        out += '\\';  // the letter follows as an ordinary character
        continue;
      }
      const size_t low = i + digits;  // the last two digits
      out += static_cast<char>(HexDigitValue(text[low]) * 16 + HexDigitValue(text[low + 1]));
      i += 1 + digits;
      continue;
    }
    if (isDigit(e)) {
      int value = 0;
      size_t j = i + 1;
      // Here j - i is the number of the digit being read. \777 runs 7, 63, 511 and is kept as 255.
      for (; j < n && j - i <= rules.MaxDigits && isDigit(text[j]); ++j) value = (value * 8 + (text[j] - '0')) % 256;
      out += static_cast<char>(value);
      // The loop's own increment then lands on the first character after the digits.
      i = j - 1;
      continue;
    }
    bool lettered = false;
    for (const TEscapeRules::TLetter& letter : rules.Letters) {
      if (letter.Letter != e) continue;
      out += letter.Text;
      lettered = true;
      break;
    }
    if (!lettered) out += e;
    i += 1;
  }
  return out;
}

}  // namespace vt::script
