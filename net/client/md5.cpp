#include "net/client/md5.h"

#include "foundation/containers/md5.h"

namespace vt::net {

TCrMD5::TDigest TCrMD5::Of(std::string_view bytes) {
  // One digest engine serves the whole system; this class only chooses the input.
  foundation::TMD5 engine;
  engine.UpdateString(bytes);
  return engine.Digest();
}

TCrMD5::TDigest TCrMD5::Calculate() const {
  return Of(Mode == kBuffer ? Buffer : std::string_view(Text));
}

std::string TCrMD5::ToHex(const TDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

}  // namespace vt::net
