// Text helpers on short strings and zero-terminated texts, and the character
// classes of the expression tokenizer. Positions are 1-based, 0 for none.
// All routines are thread-safe and keep no state.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tables {

class TLanguageStringList;

// Character classes: name starts are "A"-"Z", "a"-"z", "_" and bytes 128 to
// 254; digits "0"-"9"; special prefixes "!", "$", "@"; default spaces
// "*+,-./:;<=>\`".
bool IsNameStartChar(char c);
bool IsDigitChar(char c);
bool IsNameChar(char c);
bool IsSpecialPrefixChar(char c);
bool IsDefaultSpaceChar(char c);

// The text without blanks at either end.
std::string_view TrimBlanks(std::string_view text);

// A decimal integer of type T with optional blanks around it and an optional
// sign; false when the text is anything else or out of T's range.
template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Prefixes `c` until the text has `length` bytes.
std::string PadShortStringLeft(std::string_view text, size_t length, char c);
std::string LeftChars(std::string_view text, size_t n);
std::string RightChars(std::string_view text, size_t n);
// Position of the last occurrence of `sub` in `text`.
size_t LastPos(std::string_view sub, std::string_view text);
// Remove every leading, trailing, or leading and trailing `c` in place.
void TrimLeadingChar(std::string& text, char c);
void TrimTrailingChar(std::string& text, char c);
void TrimCharBoth(std::string& text, char c);
// Position of the first occurrence of `sub` in `text`.
size_t TextPos(std::string_view sub, std::string_view text);
// Non-overlapping occurrences, scanning on after each match; 0 for an empty
// `sub`.
size_t CountOccurrences(std::string_view sub, std::string_view text);
// Length of `text` with every occurrence of `search` replaced.
size_t ReplacedLength(std::string_view search, std::string_view replacement, std::string_view text);
// `text` with every occurrence of `search` replaced; an empty search, or one
// equal to the replacement, copies the text.
std::string ReplaceAllText(std::string_view search, std::string_view replacement, std::string_view text);
// Deletes every CR and LF.
std::string RemoveLineBreaks(std::string_view text);
// Scanning from the end, one of every two equal quote characters standing
// together is deleted. `quote` is "'" or '"'; any other value treats both as
// quotes.
std::string UndoubleQuotes(char quote, std::string_view text);
// Both absent, or both present with equal counts and every pair equal by
// CompareTexts ignoring case under the locale.
bool SameStringLists(uint16_t language, uint16_t sort, const TLanguageStringList* list1,
                     const TLanguageStringList* list2);
// The parts of `text` between single blanks (two blanks give an empty part;
// the end of the text closes the last part, which is kept when not empty).
void SplitAtBlanks(std::string_view text, std::vector<std::string>& parts);
// The text before the first `separator`; `text` keeps what follows it. With
// no separator the whole text, and `text` becomes empty.
std::string CutFirstPart(std::string& text, std::string_view separator);

}  // namespace vt::tables
