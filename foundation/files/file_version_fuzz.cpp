// The version-information block walk over any bytes, with the lookups the
// file-version reader makes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/files/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::foundation;
  const std::vector<uint8_t> block(data, data + size);
  std::vector<uint8_t> value;
  for (const char16_t* query :
       {u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\FileVersion", u"FileVersion", u"", u"\\\\"}) {
    QueryVersionValue(block, query, value);
  }
  return 0;
}
