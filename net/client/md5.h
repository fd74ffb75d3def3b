// TCrMD5: the MD5 digest (RFC 1321) of a byte buffer or a string, used by
// logons and authorizations that answer a challenge with a digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::net {

class TCrMD5 {
 public:
  // Where the input comes from. Files are never digested by this system.
  enum TMode { kBuffer = 1, kString = 2 };

  using TDigest = std::array<uint8_t, 16>;

  int Mode = kString;
  std::string_view Buffer;  // input for kBuffer; the caller keeps the bytes alive
  std::string Text;         // input for kString

  // The digest of the input chosen by Mode. Inputs of any length are digested
  // correctly.
  TDigest Calculate() const;

  // The digest of `bytes`.
  static TDigest Of(std::string_view bytes);
  // 32 lower-case hexadecimal digits of a digest.
  static std::string ToHex(const TDigest& digest);
};

}  // namespace vt::net
