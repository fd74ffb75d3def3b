// Decoding any bytes as a registry file must neither crash nor leak, and what
// was decoded must encode to a file that decodes whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::platform::TRegKeyNode root;
  vt::platform::DecodeRegistry(std::string_view(reinterpret_cast<const char*>(data), size), root);
  vt::platform::TRegKeyNode again;
  if (!vt::platform::DecodeRegistry(vt::platform::EncodeRegistry(root), again)) std::abort();
  return 0;
}
