// Any bytes as what an MMS-over-TCP server sends: the message and packet
// parser never reads or writes outside its buffer and never stalls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/client/http_client.h"
#include "net/streams/mms_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::net;
  THTTPClient client(true);
  client.SetURL("mmst://127.0.0.1/clip.wmv");
  StartMmsTcp(client);
  client.Active = true;
  client.OnData = [](THTTPClient&, const char*, bool&, int32_t count) {
    if (count < 0) std::abort();
  };
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const auto* bytes = reinterpret_cast<const char*>(data);
  for (const auto& [from, count] : {std::pair{size_t{0}, cut}, std::pair{cut, size - cut}}) {
    TStreamStep step = MmsTcpParseStep(client, bytes + from, static_cast<int32_t>(count));
    for (size_t steps = 0; step == TStreamStep::kMore; ++steps) {
      if (steps > size) std::abort();
      step = MmsTcpParseStep(client, nullptr, 0);
    }
  }
  if (TStreamState* state = FindStreamState(client)) {
    if (state->Buffer.Fill() > state->Buffer.Capacity()) std::abort();
  }
  return 0;
}
