#include "tables/base/like_pattern.h"

#include "tables/base/collation.h"

namespace vt::tables {
namespace {

std::string_view UpToZero(std::string_view text) {
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// Length of the character at `at`: a whole UTF-8 sequence when one stands
// there, else one byte.
size_t CharLength(std::string_view text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

bool MatchLikePattern(uint16_t language, uint16_t sort, std::string_view subjectText, std::string_view patternText) {
  std::string_view subject = UpToZero(subjectText);
  std::string_view pattern = UpToZero(patternText);
  size_t s = 0, p = 0;
  size_t backSubject = 0, backPattern = 0;
  bool haveBack = false;
  while (true) {
    // The rest of the pattern is only "%": whatever is left matches.
    if (p < pattern.size() && pattern.find_first_not_of('%', p) == std::string_view::npos) {
      return true;
    }
    if (s == subject.size() && p == pattern.size()) return true;
    bool advanced = false;
    if (s < subject.size() && p < pattern.size()) {
      if (pattern[p] == '%') {
        ++p;
        backSubject = s;
        backPattern = p;
        haveBack = true;
        continue;
      }
      size_t subjectChar = CharLength(subject, s);
      size_t patternChar = CharLength(pattern, p);
      if (pattern[p] == '_' ||
          CompareTexts(language, sort, subject.substr(s, subjectChar), false, 0, pattern.substr(p, patternChar)) == 0) {
        s += subjectChar;
        p += pattern[p] == '_' ? 1 : patternChar;
        advanced = true;
      }
    }
    if (advanced) continue;
    if (!haveBack || backSubject >= subject.size()) return false;
    // Let the last "%" swallow one more character and try again from there.
    backSubject += CharLength(subject, backSubject);
    s = backSubject;
    p = backPattern;
  }
}

}  // namespace vt::tables
