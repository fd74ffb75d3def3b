#include "foundation/containers/md5.h"

#include <openssl/evp.h>

#include <new>

namespace vt::foundation {

namespace {

// Fetched once: an implicit fetch on every Init would cost a provider lookup
// per hashed string.
const EVP_MD* Md5Algorithm() {
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}

}  // namespace

TCustomMD5::TCustomMD5() : context_(EVP_MD_CTX_new()), scratch_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || scratch_ == nullptr || Md5Algorithm() == nullptr) {
    EVP_MD_CTX_free(context_);
    EVP_MD_CTX_free(scratch_);
    throw std::bad_alloc();
  }
  Init();
}

TCustomMD5::~TCustomMD5() {
  EVP_MD_CTX_free(context_);
  EVP_MD_CTX_free(scratch_);
}

void TCustomMD5::Init() {
  EVP_DigestInit_ex(context_, Md5Algorithm(), nullptr);
  fedSinceDigest_ = true;
}

void TCustomMD5::Update(const void* buffer, size_t length) {
  if (length == 0) return;
  EVP_DigestUpdate(context_, buffer, length);
  fedSinceDigest_ = true;
}

void TCustomMD5::Final(TMD5Digest& digest) {
  if (fedSinceDigest_) {
    EVP_MD_CTX_copy_ex(scratch_, context_);
    unsigned int size = 0;
    EVP_DigestFinal_ex(scratch_, lastDigest_.data(), &size);
    fedSinceDigest_ = false;
  }
  digest = lastDigest_;
}

}  // namespace vt::foundation
