// MD5 digests (RFC 1321) of the hashed string sets, over libcrypto.
//
// `Final` pads a copy of the running state, so more data may follow and a
// later `Final` covers everything fed so far. One engine serves one thread at
// a time. Not copyable: it owns libcrypto contexts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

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
  EVP_MD_CTX* context_;
  EVP_MD_CTX* scratch_;  // the copy that `Final` pads
  TMD5Digest lastDigest_{};
  bool fedSinceDigest_ = true;
};

class TMD5 : public TCustomMD5 {};

}  // namespace vt::foundation
