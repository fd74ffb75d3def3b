// Bencoded pieces of text for the tests that write torrents and tracker
// replies by hand.
#pragma once

#include <string>

namespace vt::net {

// `s` as a bencoded string: its length, ':' and the bytes.
inline std::string BencodedString(const std::string& s) {
  return std::to_string(s.size()) + ":" + s;
}

}  // namespace vt::net
