// Any bytes as the header read of a PNM server, whole and cut in two at a
// place the first byte picks: the header reader and the client's gathering
// never read outside the bytes, and every position they keep for the
// rewrite lies inside the header they built.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"
#include "net/streams/pnm_header.h"
#include "net/streams/pnm_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::net;
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  TPnmHeader header;
  if (ReadPnmHeaderChunks(bytes, header) == TPnmHeaderResult::kComplete) {
    if (header.Streams.empty() || header.DataSizePosition + 10 > header.HeaderBytes.size()) std::abort();
    for (const TPnmStreamChunk& stream : header.Streams)
      if (stream.DurationPosition + 4 > header.HeaderBytes.size()) std::abort();
    if (header.RecordAt != std::string_view::npos && header.RecordAt >= bytes.size()) std::abort();
  }

  static const bool installed = (InstallPnmProtocol(), true);
  (void)installed;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  {
    THTTPClient client(true);
    client.SetURL("pnm://127.0.0.1/clip.rm");
    client.Socket = fds[0];
    client.Active = client.Connected = true;
    StartPnm(client, false, "01012030");
    const size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    const std::string greeting("PNA\0\0\0\0\0\x0A", 9);
    if (PnmRead(client, greeting.data(), 9) && PnmRead(client, bytes.data(), static_cast<int32_t>(cut)) &&
        PnmRead(client, bytes.data() + cut, static_cast<int32_t>(bytes.size() - cut))) {
      // A header that may go on is taken at the next tick.
      ProtocolHandler(kProtocolPnm).Timer(client);
    }
    if (TPnmState* state = FindPnmState(client)) {
      if (state->Buffer.Fill() > state->Buffer.Capacity() || state->PendingHeader.size() > kPnmBufferSize) std::abort();
    }
  }
  close(fds[1]);
  return 0;
}
