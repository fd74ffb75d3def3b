// Any bytes as a "Descr.QN3" file: the record walk never reads past the end
// and always ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/client/descr_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vt::net::TDescrEntry entry;
  vt::net::FindDescrEntryInQn3(bytes, "a.gif", entry);
  if (size > 17) vt::net::FindDescrEntryInQn3(bytes, std::string(bytes.substr(12, 5)), entry);
  return 0;
}
