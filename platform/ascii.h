// Byte text folded by "A" to "Z" only, never by the locale: the case rules of
// protocol words, header names, MIME types, file name extensions and keys.
// Bytes above 127 stay as they are. Also the trim by a set of bytes.
//
// Header-only, so that a companion library that links nothing of ours can
// use it too; foundation/text offers the same helpers under its own name.
// Stateless: any thread.
#pragma once

#include <string>
#include <string_view>

namespace vt::platform {

constexpr char LowerAsciiChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}

// Whether `a` and `b` are the same text but for the case of "A" to "Z".
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  }
  return true;
}

// Whether `s` begins (ends) with `fix`, "A" to "Z" folded on both sides; an
// empty `fix` always matches.
constexpr bool StartsWithNoCase(std::string_view s, std::string_view fix) {
  return s.size() >= fix.size() && EqualNoCase(s.substr(0, fix.size()), fix);
}
constexpr bool EndsWithNoCase(std::string_view s, std::string_view fix) {
  return s.size() >= fix.size() && EqualNoCase(s.substr(s.size() - fix.size()), fix);
}

// `s` without the bytes of `chars` at either end; a view into `s`. The
// locale's white space is " \t\n\v\f\r" here as in the "C" locale.
constexpr std::string_view TrimChars(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

}  // namespace vt::platform
