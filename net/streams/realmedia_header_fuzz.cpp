// Any bytes as an existing RealMedia capture file to continue, and as a
// stream description: neither reader touches memory outside its input, and
// a file that is taken leaves counters its own bytes can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/client/http_client.h"
#include "net/streams/realmedia_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::net;
  THTTPClient client(true);
  client.OnData = [](THTTPClient&, const char*, bool&, int32_t) {};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TRealMediaCapture described(client);
  described.BuildRealMediaHeader(bytes);

  TRealMediaCapture capture(client);
  const size_t streams = size == 0 ? 1 : data[size - 1] % 4;
  std::string description;
  for (size_t i = 0; i < streams; ++i) description += "a=StreamId:integer;" + std::to_string(i) + "\r\n";
  capture.BuildRealMediaHeader(description);
  if (capture.ContinueRealMediaBytes(bytes.data(), static_cast<int64_t>(size))) {
    if (uint64_t{capture.ContinuedDataStart} + capture.ContinuedDataLength > size) std::abort();
    capture.WriteRealMediaHeaderBytes();
    capture.WriteRealMediaIndex();
    capture.RewriteRealMediaHeader();
  }
  return 0;
}
