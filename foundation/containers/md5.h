// MD5 digests (RFC 1321) of the hashed string sets, over libcrypto's MD5
// routines. The hashed sets digest one short string at a time (a URL per
// saved file): the plain routines over a state held by value cost a third of
// the general digest interface's, whose every start, copy and end goes
// through its provider layer.
//
// `Final` pads a copy of the running state, so more data may follow and a
// later `Final` covers everything fed so far. One engine serves one thread at
// a time. Not copyable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct MD5state_st;

namespace vt::foundation {

using TMD5Digest = std::array<uint8_t, 16>;

class TCustomMD5 {
 public:
  TCustomMD5();
  ~TCustomMD5();
  TCustomMD5(const TCustomMD5&) = delete;
  TCustomMD5& operator=(const TCustomMD5&) = delete;

  // Back to the initial state: nothing fed yet.
  void Init();
  void Update(const void* buffer, size_t length);
  void UpdateString(std::string_view text) { Update(text.data(), text.size()); }
  // Digest of everything fed since `Init`; the running state is untouched.
  void Final(TMD5Digest& digest);
  TMD5Digest Digest() {
    TMD5Digest digest;
    Final(digest);
    return digest;
  }

 private:
  std::unique_ptr<MD5state_st> context_;
  TMD5Digest lastDigest_{};
  bool fedSinceDigest_ = true;
};

class TMD5 : public TCustomMD5 {};

}  // namespace vt::foundation
