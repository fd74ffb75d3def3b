/*
 * Classifies characters and trims, searches, replaces and splits text for the table layer. The
 * work is done byte by byte, except that SameStringLists leaves comparison to the collation.
 * Search functions count positions from 1, so that 0 can mean "not found". Some functions return a
 * new string while others change the caller's text in place, and none keeps state between calls.
 */
#include "tables/base/text_helpers.h"

#include "foundation/text/text_helpers.h"
#include "tables/base/collation.h"
#include "tables/base/language_lists.h"

namespace vt::tables {

bool IsNameStartChar(char c) {
  // Where char is signed, bytes from 128 up are negative and would fail the range test below
  // without this cast.
  auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsDigitChar(char c) {
  return c >= '0' && c <= '9';
}

bool IsNameChar(char c) {
  return IsNameStartChar(c) || IsDigitChar(c);
}

bool IsSpecialPrefixChar(char c) {
  return c == '!' || c == '$' || c == '@';
}

bool IsDefaultSpaceChar(char c) {
  return c != '\0' && std::string_view("*+,-./:;<=>\\`").find(c) != std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text) {
  return foundation::TrimChars(text, " ");
}

std::string PadShortStringLeft(std::string_view text, size_t length, char c) {
  std::string out(text);
  // Text that is already long enough is returned whole, not cut: "7" padded to 3 with "0" gives
  // "007", and "1234" stays "1234".
  if (out.size() < length) out.insert(0, length - out.size(), c);
  return out;
}

std::string LeftChars(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

std::string RightChars(std::string_view text, size_t n) {
  return std::string(n >= text.size() ? text : text.substr(text.size() - n));
}

size_t LastPos(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  size_t at = text.rfind(sub);
  // The index from 0 becomes a position from 1: the last "a" of "banana" is at index 5, so the
  // result is 6.
  return at == std::string_view::npos ? 0 : at + 1;
}

void TrimLeadingChar(std::string& text, char c) {
  // When the text consists of c alone, the search gives npos and erase clears the whole string.
  text.erase(0, text.find_first_not_of(c));
}

void TrimTrailingChar(std::string& text, char c) {
  size_t last = text.find_last_not_of(c);
  text.erase(last == std::string::npos ? 0 : last + 1);
}

void TrimCharBoth(std::string& text, char c) {
  TrimTrailingChar(text, c);
  TrimLeadingChar(text, c);
}

size_t TextPos(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  size_t at = text.find(sub);
  return at == std::string_view::npos ? 0 : at + 1;
}

size_t CountOccurrences(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  size_t count = 0;
  // Continues after the whole match, so matches do not overlap: "aa" occurs once in "aaa".
  // ReplaceAllText steps the same way, which keeps the length computed from this count exact.
  for (size_t at = text.find(sub); at != std::string_view::npos; at = text.find(sub, at + sub.size())) {
    ++count;
  }
  return count;
}

size_t ReplacedLength(std::string_view search, std::string_view replacement, std::string_view text) {
  size_t count = CountOccurrences(search, text);
  return text.size() - count * search.size() + count * replacement.size();
}

std::string ReplaceAllText(std::string_view search, std::string_view replacement, std::string_view text) {
  // An empty search text would match at every position without moving `from` on, and the loop
  // below would not end.
  if (search.empty() || search == replacement) return std::string(text);
  std::string out;
  out.reserve(ReplacedLength(search, replacement, text));
  size_t from = 0;
  for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, from)) {
    out.append(text.substr(from, at - from)).append(replacement);
    from = at + search.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string RemoveLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string UndoubleQuotes(char quote, std::string_view text) {
  // With a quote character other than ' or ", both kinds are treated as quotes, but a pair must
  // still be two of the same kind.
  auto isQuote = [quote](char c) { return (quote == '\'' || quote == '"') ? c == quote : c == '\'' || c == '"'; };
  std::string out(text);
  // Runs from the end, so an erase does not shift the part still to be read. After a pair, i drops
  // by 2 to pass the quote that was kept; four quotes in a row thus become two, not one.
  for (size_t i = out.size(); i >= 2;) {
    if (isQuote(out[i - 1]) && out[i - 2] == out[i - 1]) {
      out.erase(i - 1, 1);
      i -= 2;
    } else {
      --i;
    }
  }
  return out;
}

bool SameStringLists(uint16_t language, uint16_t sort, const TLanguageStringList* list1,
                     const TLanguageStringList* list2) {
  // Two null lists are equal, but a null list differs from an empty one.
  if (list1 == nullptr || list2 == nullptr) return list1 == list2;
  if (list1->Count() != list2->Count()) return false;
  for (int i = 0; i < list1->Count(); ++i) {
    if (CompareTexts(language, sort, (*list1)[i].text, true, 0, (*list2)[i].text) != 0) {
      return false;
    }
  }
  return true;
}

void SplitAtBlanks(std::string_view text, std::vector<std::string>& parts) {
  parts.clear();
  if (text.empty()) return;
  size_t from = 0;
  // Each blank ends a part, so "a  b" with two blanks gives "a", "" and "b". A blank at the end
  // adds no empty part: "a " gives just "a".
  for (size_t at; (at = text.find(' ', from)) != std::string_view::npos; from = at + 1) {
    parts.emplace_back(text.substr(from, at - from));
  }
  if (from < text.size()) parts.emplace_back(text.substr(from));
}

std::string CutFirstPart(std::string& text, std::string_view separator) {
  // An empty separator counts as not found. Searching for it would match at 0 and cut nothing, and
  // a caller looping until the text is empty would never finish.
  size_t at = separator.empty() ? std::string::npos : text.find(separator);
  std::string first;
  if (at == std::string::npos) {
    // The swap hands over the whole text and leaves the caller's string empty, which marks the
    // last part.
    first.swap(text);
  } else {
    first = text.substr(0, at);
    text.erase(0, at + separator.size());
  }
  return first;
}

}  // namespace vt::tables
