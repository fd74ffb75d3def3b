// Flash movies built byte by byte for the movie tests: tags, DoAction
// actions, sprites and buttons, and a run of the independent tag walker
// (tests/integration/movies/swf_walk.py) over a saved movie.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vt::engine::testing {

inline std::string Le(uint64_t value, int bytes) {
  std::string s;
  for (int k = 0; k < bytes; ++k) s.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
  return s;
}

inline std::string Zero() {
  return std::string(1, '\0');
}

inline std::string Tag(uint32_t code, const std::string& data, bool longForm = false) {
  if (longForm || data.size() >= 63) return Le((code << 6) | 63, 2) + Le(data.size(), 4) + data;
  return Le((code << 6) | data.size(), 2) + data;
}

inline std::string Action(uint8_t code, const std::string& payload) {
  return std::string(1, static_cast<char>(code)) + Le(payload.size(), 2) + payload;
}

inline std::string GetUrl(const std::string& url, const std::string& target = "") {
  return Action(0x83, url + Zero() + target + Zero());
}

// An ActionPush of one string: an action before another that ends in a 0
// byte, as real movies have them.
inline std::string Push(const std::string& text) {
  return Action(0x96, Zero() + text + Zero());
}

inline std::string ConstantPool(std::initializer_list<std::string> strings) {
  std::string payload = Le(strings.size(), 2);
  for (const std::string& s : strings) payload += s + Zero();
  return Action(0x88, payload);
}

// A DoAction tag of `actions` and the end byte.
inline std::string DoAction(const std::string& actions, bool longForm = false) {
  return Tag(12, actions + Zero(), longForm);
}

inline std::string Sprite(const std::string& innerTags) {
  return Tag(39, Le(1, 2) + Le(1, 2) + innerTags + Tag(0, ""));
}

// A DefineButton2 whose condition-action records hold `records` (each the
// actions of one record; the last gets size 0).
inline std::string Button(std::initializer_list<std::string> records, bool longForm = false) {
  std::string data = Le(2, 2) + Zero() + Le(3, 2) + Zero();
  size_t n = 0;
  for (const std::string& actions : records) {
    const std::string body = actions + Zero();
    const bool last = ++n == records.size();
    data += Le(last ? 0 : 4 + body.size(), 2) + Le(8, 2) + body;
  }
  return Tag(34, data, longForm);
}

// The rectangle (15-bit fields) and frame rate and count: the first tag
// follows at 21.
inline constexpr size_t kFirstTag = 21;

inline std::string Movie(const std::string& tags, const std::string& signature = "FWS") {
  const std::string body =
      std::string(1, static_cast<char>(15 << 3)) + std::string(8, '\0') + Le(12 << 8, 2) + Le(1, 2) + tags + Tag(0, "");
  return signature + "\x08" + Le(8 + body.size(), 4) + body;
}

}  // namespace vt::engine::testing
