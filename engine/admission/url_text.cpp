#include "engine/admission/url_text.h"

#include <charconv>

#include "foundation/text/buffer_scan.h"

namespace vt::engine {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = foundation::LowerAsciiChar(c);
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (foundation::LowerAsciiChar(s[i]) != foundation::LowerAsciiChar(prefix[i])) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view s, std::string_view sub, size_t from) {
  if (sub.empty()) return from <= s.size() ? from : std::string_view::npos;
  for (size_t i = from; i + sub.size() <= s.size(); ++i) {
    if (StartsWithNoCase(s.substr(i), sub)) return i;
  }
  return std::string_view::npos;
}

std::string ReplaceAllNoCase(std::string_view s, std::string_view sub, std::string_view replacement) {
  if (sub.empty()) return std::string(s);
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = FindNoCase(s, sub, at)) != std::string_view::npos; at = hit + sub.size()) {
    out.append(s.substr(at, hit - at));
    out.append(replacement);
  }
  out.append(s.substr(at));
  return out;
}

std::optional<int32_t> ParseInt32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace vt::engine
