// The plain MD5 routines are marked deprecated in favour of the digest
// interface; they remain part of libcrypto's interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "foundation/containers/md5.h"

#include <openssl/md5.h>

namespace vt::foundation {

TCustomMD5::TCustomMD5() : context_(std::make_unique<MD5_CTX>()) {
  Init();
}

TCustomMD5::~TCustomMD5() = default;

void TCustomMD5::Init() {
  MD5_Init(context_.get());
  fedSinceDigest_ = true;
}

void TCustomMD5::Update(const void* buffer, size_t length) {
  if (length == 0) return;
  MD5_Update(context_.get(), buffer, length);
  fedSinceDigest_ = true;
}

void TCustomMD5::Final(TMD5Digest& digest) {
  if (fedSinceDigest_) {
    MD5_CTX scratch = *context_;
    MD5_Final(lastDigest_.data(), &scratch);
    fedSinceDigest_ = false;
  }
  digest = lastDigest_;
}

}  // namespace vt::foundation
