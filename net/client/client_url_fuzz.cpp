// Any text as a URL: parsing and rebuilding never fail or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/client/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::net::THTTPClient client(true);
  client.SetURL(std::string(reinterpret_cast<const char*>(data), size));
  client.GetURL();
  client.BuildURL(true);
  return 0;
}
