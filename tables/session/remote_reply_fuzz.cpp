// Replies come from a database server and are untrusted: any bytes must end
// in parameters read or the engine's error, never in a crash, an overflow of
// a caller's buffer or a large allocation.
//
// The first input byte picks the mode (bit 0: inflate the parameter area);
// the rest is the reply as it came off the wire.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/session/remote_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::tables;
  if (size == 0) return 0;
  const bool compressed = (data[0] & 1) != 0;
  constexpr size_t kLimit = 1 << 20;
  TRemoteMessage message;
  try {
    message.SetReply(std::vector<uint8_t>(data + 1, data + size), compressed, kLimit);
    if (message.ReplyCode() != 0) message.CheckReplyError("server", "secret");
    uint8_t buffer[16];
    while (message.ReplyParamLeft()) {
      message.ReadReplyParam(buffer, sizeof buffer);
      if (message.ReplyParamLeft()) message.ReadReplyParam();
    }
  } catch (const EVTDBEngineError&) {
  }
  return 0;
}
