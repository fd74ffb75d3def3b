/*
 * Searches and compares texts, with or without regard to ASCII case, and cuts out the values that
 * follow a key. Positions count from 1; a miss is 0, except in CharPosFrom and the wide-text
 * routines, where it is -1. The case-blind loops here fold only the text being searched, so
 * prefixes, suffixes, masks and keys must come in lower case to match letters. Both keyword
 * readers find the key with FindFolded and cut the value with ValueAfterKey.
 */
#include "foundation/text/string_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/text/text_helpers.h"
#include "platform/locale.h"

namespace vt::foundation {
namespace {

// Positions are ints by contract; texts beyond that size are cut at the limit.
int ToPosition(size_t index) {
  return static_cast<int>(std::min<size_t>(index + 1, INT32_MAX));
}

// Without a zero byte find gives npos, and substr then takes the whole text.
std::string_view UpToNul(std::string_view s) {
  return s.substr(0, s.find('\0'));
}

// An empty prefix matches nothing. A zero byte in the compared part of the text refuses the match
// even if the prefix has one in the same place.
template <bool kFold>
bool StartsWithNoNul(std::string_view s, std::string_view prefix) {
  if (prefix.empty() || prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = kFold ? LowerAsciiChar(s[i]) : s[i];
    if (s[i] == '\0' || c != prefix[i]) return false;
  }
  return true;
}

// Compares from the last byte backwards. Empty suffixes match nothing, and zero bytes are compared
// like other bytes, unlike in StartsWithNoNul.
template <bool kFold>
bool EndsWith(std::string_view s, std::string_view suffix) {
  if (s.empty() || suffix.empty() || suffix.size() > s.size()) return false;
  const size_t from = s.size() - suffix.size();
  for (size_t i = suffix.size(); i-- > 0;) {
    char c = kFold ? LowerAsciiChar(s[from + i]) : s[from + i];
    if (c != suffix[i]) return false;
  }
  return true;
}

// Tests the words only at the one given position and does not search further. Empty words and
// words longer than the rest of the text are passed over, so the loops below stay inside the text.
template <bool kFold>
bool AnyAt(std::string_view s, int position, TPatterns words) {
  if (position < 1 || static_cast<size_t>(position) > s.size()) return false;
  std::string_view rest = s.substr(position - 1);
  for (std::string_view word : words) {
    if (word.empty() || word.size() > rest.size()) continue;
    bool match = true;
    for (size_t i = 0; i < word.size() && match; ++i) {
      if (kFold) {
        // Only the folded comparison refuses a zero byte in the text; the exact one lets it match
        // a zero byte in the word.
        match = rest[i] != '\0' && LowerAsciiChar(rest[i]) == word[i];
      } else {
        match = rest[i] == word[i];
      }
    }
    if (match) return true;
  }
  return false;
}

template <bool kFold>
int FirstOf(std::string_view s, TPatterns patterns) {
  if (s.empty()) return 0;
  // The finders report the end and the index of the match through these two; only the start is
  // used here.
  const char* matchEnd;
  int index;
  const char* found =
      kFold ? FindFirstPatternNoCase(s, patterns, matchEnd, index) : FindFirstPattern(s, patterns, matchEnd, index);
  return found == nullptr ? 0 : ToPosition(found - s.data());
}

}  // namespace

bool StrStartsWithNoCase(std::string_view s, std::string_view prefix) {
  return StartsWithNoNul<true>(s, prefix);
}
bool StrEndsWith(std::string_view s, std::string_view suffix) {
  return EndsWith<false>(s, suffix);
}
bool StrEndsWithNoCase(std::string_view s, std::string_view suffix) {
  return EndsWith<true>(s, suffix);
}

// An empty list of prefixes gives false, as any_of does on an empty range; the three routines
// below behave alike.
bool StrStartsWithAny(std::string_view s, TPatterns prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view x) { return StrStartsWith(s, x); });
}

bool StrStartsWithAnyNoCase(std::string_view s, TPatterns prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view x) { return StrStartsWithNoCase(s, x); });
}

bool StrEndsWithAny(std::string_view s, TPatterns suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view x) { return StrEndsWith(s, x); });
}

bool StrEndsWithAnyNoCase(std::string_view s, TPatterns suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view x) { return StrEndsWithNoCase(s, x); });
}

bool MatchesAnyAt(std::string_view s, int position, TPatterns words) {
  return AnyAt<false>(s, position, words);
}
bool MatchesAnyAtNoCase(std::string_view s, int position, TPatterns words) {
  return AnyAt<true>(s, position, words);
}

int PosOfAnyNoCase(std::string_view s, TPatterns patterns) {
  return FirstOf<true>(s, patterns);
}
// Found positions start at 1, so a result above 0 means that some pattern was found.
bool ContainsAny(std::string_view s, TPatterns patterns) {
  return FirstOf<false>(s, patterns) > 0;
}
bool ContainsAnyNoCase(std::string_view s, TPatterns patterns) {
  return FirstOf<true>(s, patterns) > 0;
}

int PosNoCase(std::string_view sub, std::string_view s) {
  return PosExNoCase(sub, s, 1);
}

int PosExNoCase(std::string_view sub, std::string_view s, int start) {
  if (sub.empty() || s.empty() || start < 1 || static_cast<size_t>(start) > s.size()) return 0;
  // The search ends at the first zero byte: a match behind it is not seen, and a start behind it
  // gives 0.
  std::string_view searched = UpToNul(s);
  if (static_cast<size_t>(start) > searched.size()) return 0;
  const char* found = FindInRangeNoCase(searched.substr(start - 1), sub);
  // The pointer lies in the bytes of s itself, so the distance from s.data() is already the full
  // index and the start must not be added.
  return found == nullptr ? 0 : ToPosition(found - s.data());
}

// The position returned counts from the beginning of the text, not from the start given: looking
// for "/" in "a/b/" from 3 gives 4.
int CharPosFrom(std::string_view s, int start, char c) {
  if (start < 1 || static_cast<size_t>(start) > s.size()) return -1;
  size_t found = s.find(c, start - 1);
  return found == std::string_view::npos ? -1 : ToPosition(found);
}

int LastCharPos(char c, std::string_view s) {
  size_t found = s.rfind(c);
  return found == std::string_view::npos ? 0 : ToPosition(found);
}

int PosOfAnyChar(std::string_view s, std::string_view chars) {
  size_t found = s.find_first_of(chars);
  return found == std::string_view::npos ? 0 : ToPosition(found);
}

// Matches the mask at the beginning of the text, where "*" stands for a run of characters; text
// beyond the mask is ignored. The length test counts the stars too and ensures that s[i] exists
// for every place of the mask.
bool MaskPrefixMatchNoCase(std::string_view s, std::string_view mask) {
  if (mask.empty() || s.size() < mask.size()) return false;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != '*') {
      if (LowerAsciiChar(s[i]) != mask[i]) return false;
      continue;
    }
    if (i + 1 == mask.size()) return true;
    // Neighbouring stars act as one, and a mask that ends in stars accepts whatever is left.
    size_t restStart = mask.find_first_not_of('*', i);
    if (restStart == std::string_view::npos) return true;
    // Up to the star, text and mask advanced together, so the text continues at i as well. For
    // "a*c" and "abbc" this looks for "c" in "bbc". The recursion ends because the mask passed on
    // has lost at least its star.
    return MaskPosNoCase(mask.substr(restStart), s.substr(i)) > 0;
  }
  return true;
}

int MaskPosNoCase(std::string_view mask, std::string_view s) {
  return MaskPosExNoCase(mask, s, 1);
}

// Tries the mask at each place from the start on and returns the first that fits. The first byte
// is compared beforehand as an ordinary character; in the call from MaskPrefixMatchNoCase the
// leading stars are already gone.
int MaskPosExNoCase(std::string_view mask, std::string_view s, int start) {
  if (mask.empty() || s.empty() || start < 1 || static_cast<size_t>(start) > s.size()) return 0;
  for (size_t at = start - 1; at < s.size(); ++at) {
    if (LowerAsciiChar(s[at]) == mask[0] && MaskPrefixMatchNoCase(s.substr(at), mask)) return ToPosition(at);
  }
  return 0;
}

int WideCharPosFrom(char16_t c, std::u16string_view s, int start) {
  if (start < 1 || static_cast<size_t>(start) > s.size()) return -1;
  size_t found = s.find(c, start - 1);
  return found == std::u16string_view::npos ? -1 : ToPosition(found);
}

int WidePosEx(std::u16string_view sub, std::u16string_view s, int start) {
  if (sub.empty() || start < 1 || sub.size() > s.size()) return -1;
  // The last start at which sub still fits: 3 for two characters in a text of four. The size check
  // above keeps the subtraction from wrapping round.
  if (static_cast<size_t>(start) > s.size() - sub.size() + 1) return -1;
  size_t found = s.find(sub, start - 1);
  return found == std::u16string_view::npos ? -1 : ToPosition(found);
}

int WidePos(std::u16string_view sub, std::u16string_view s) {
  return WidePosEx(sub, s, 1);
}
int WideStrPosEx(std::u16string_view sub, std::u16string_view s, int start) {
  return WidePosEx(sub, s, start);
}
int WideStrPos(std::u16string_view sub, std::u16string_view s) {
  return WidePosEx(sub, s, 1);
}

namespace {

// Where `key` first stands in `text` with the text's "A" to "Z" read as "a"
// to "z" (a key byte outside "a" to "z" matches itself only), or npos. The
// text is folded as it is compared, not copied: a header is asked for a dozen
// keys per response. Candidates are found by their first byte in either case.
size_t FindFolded(std::string_view text, std::string_view key) {
  if (key.size() > text.size()) return std::string_view::npos;
  // The key must not be empty; both callers return before the call when it is.
  const char first = key[0];
  if (first >= 'A' && first <= 'Z') return std::string_view::npos;  // a folded text holds none
  const bool letter = first >= 'a' && first <= 'z';
  const char upper = letter ? static_cast<char>(first - ('a' - 'A')) : first;
  const char* const begin = text.data();
  // One past the last place where the whole key still fits, so the comparison below cannot run
  // beyond the text.
  const char* const end = begin + (text.size() - key.size() + 1);
  const auto next = [end](const char* from, char c) {
    return from < end ? static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from))) : nullptr;
  };
  // The next candidate of each spelling, each looked for again only once it
  // is passed: a header full of "C" is not read again for every "c" ahead.
  const char* lower = next(begin, first);
  const char* other = letter ? next(begin, upper) : nullptr;
  while (lower != nullptr || other != nullptr) {
    // Takes the nearer of the two candidates, which is what makes the first match found also the
    // first in the text.
    const bool takeOther = other != nullptr && (lower == nullptr || other < lower);
    const char* hit = takeOther ? other : lower;
    const auto at = static_cast<size_t>(hit - begin);
    // The first byte was already matched by memchr in one of its two spellings.
    size_t matched = 1;
    while (matched < key.size() && LowerAsciiChar(text[at + matched]) == key[matched]) ++matched;
    if (matched == key.size()) return at;
    if (takeOther) {
      other = next(hit + 1, upper);
    } else {
      lower = next(hit + 1, first);
    }
  }
  return std::string_view::npos;
}

}  // namespace

// The value runs to the first CR or LF, or to the end of the text, with blanks trimmed. The result
// is a view into s and holds only as long as those bytes do.
std::string_view ValueAfterKey(std::string_view s, size_t valueStart) {
  // substr throws when its start lies beyond the end; the limit turns such a start into an empty
  // value.
  const std::string_view value = s.substr(std::min(valueStart, s.size()));
  size_t lineEnd = 0;
  while (lineEnd < value.size() && value[lineEnd] != '\r' && value[lineEnd] != '\n') ++lineEnd;
  return TrimBlanks(value.substr(0, lineEnd));
}

// An offset of 0 searches the whole text. A hit moves the offset past the key, so repeated calls
// go on to later occurrences, while a miss leaves it alone. Since an empty result can also be an
// empty value, the offset is what tells the two apart.
std::string ReadKeywordValue(std::string_view s, std::string_view key, int& offset) {
  if (s.empty() || key.empty()) return {};
  std::string_view searched = s;
  if (offset > 0) {
    if (static_cast<size_t>(offset) >= s.size()) return {};
    searched = s.substr(offset - 1);  // from the 1-based position `offset` on
  }
  const size_t found = FindFolded(searched, key);
  if (found == std::string_view::npos) return {};
  offset += static_cast<int>(found + 1 + key.size());
  return std::string(ValueAfterKey(searched, found + key.size()));
}

std::string GetKeywordValue(std::string_view s, std::string_view key) {
  return std::string(KeywordValueView(s, key));
}

// Returns a view into s without copying, so s must outlive the result; GetKeywordValue is the
// copying form.
std::string_view KeywordValueView(std::string_view s, std::string_view key) {
  if (s.empty() || key.empty()) return {};
  const size_t found = FindFolded(s, key);
  return found == std::string_view::npos ? std::string_view() : ValueAfterKey(s, found + key.size());
}

std::string GroupThousands(std::string_view digits, std::string_view separator) {
  if (digits.size() <= 3) return std::string(digits);
  // A separator that is empty or begins with a control character is replaced by a blank.
  if (separator.empty() || static_cast<unsigned char>(separator[0]) < 32) separator = " ";
  std::string result;
  // The quotient is the number of separators: 2 for seven digits, 1 for six.
  result.reserve(digits.size() + (digits.size() - 1) / 3 * separator.size());
  // The first group takes what is left over from the groups of three.
  size_t firstGroup = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  result.append(digits.substr(0, firstGroup));
  for (size_t at = firstGroup; at < digits.size(); at += 3) {
    result.append(separator);
    result.append(digits.substr(at, 3));
  }
  return result;
}

std::string GroupThousands(std::string_view digits) {
  // The user's number format as it stands when the program starts.
  static const std::string separator = [] {
    platform::TLocaleFormatData format;
    // A failed read and an empty separator both fall back to a comma. The result is kept from the
    // first call on, so a later change of the user's settings has no effect here.
    if (!platform::ReadLocaleFormatData(platform::UserLocaleId(), format) || format.thousandsSeparator.empty()) {
      return std::string(",");
    }
    return format.thousandsSeparator;
  }();
  return GroupThousands(digits, separator);
}

std::string IntToStrGrouped(int32_t value) {
  return GroupThousands(std::to_string(value));
}

}  // namespace vt::foundation
