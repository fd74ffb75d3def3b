// Any bytes as the body of an MMS-over-HTTP reply, in either pass: the
// framing parser never reads or writes outside its buffer and never stalls
// on a packet it cannot place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/client/http_client.h"
#include "net/streams/mms_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::net;
  THTTPClient client(true);
  client.SetURL("mms://127.0.0.1/clip.wmv");
  client.StatusCode = 200;
  client.ResponseHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n";
  BeginMmsHttpStream(client);
  StreamStateOf(client).DescribePass = size > 0 && (data[0] & 1) != 0;
  client.Active = true;
  client.OnData = [](THTTPClient&, const char*, bool&, int32_t count) {
    if (count < 0) std::abort();
  };
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const auto* bytes = reinterpret_cast<const char*>(data);
  for (const auto& [from, count] : {std::pair{size_t{0}, cut}, std::pair{cut, size - cut}}) {
    TStreamStep step = MmsHttpParseStep(client, bytes + from, static_cast<int32_t>(count));
    // Each continue step consumes a packet: more steps than bytes would be a stall.
    for (size_t steps = 0; step == TStreamStep::kMore; ++steps) {
      if (steps > size) std::abort();
      step = MmsHttpParseStep(client, nullptr, 0);
    }
  }
  if (TStreamState* state = FindStreamState(client)) {
    if (state->Buffer.Fill() > state->Buffer.Capacity()) std::abort();
  }
  WriteAsfIndex(client);
  return 0;
}
