// Any bytes as what a PNM server sends after a two-stream header: data
// packets, "E", anything between them, cut in two at a place the first byte
// picks. The packet reader never reads or writes outside the stream buffer,
// and the capture's index and header rewrite at the close stay inside their
// bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"
#include "net/streams/pnm_session.h"
#include "platform/byte_order.h"

namespace {

// A chunk behind its 16-bit length.
std::string Chunk(const std::string& id, std::string body) {
  std::string chunk = id;
  vt::platform::AppendBigEndian(chunk, static_cast<uint32_t>(8 + body.size()), 4);
  chunk += body;
  std::string out;
  vt::platform::AppendBigEndian(out, static_cast<uint32_t>(chunk.size()), 2);
  return out + chunk;
}

std::string Mdpr(const std::string& name, const std::string& mime) {
  std::string body(32, '\0');
  body += static_cast<char>(name.size()) + name + static_cast<char>(mime.size()) + mime + std::string(4, '\0');
  return Chunk("MDPR", body);
}

const std::string& HeaderRead() {
  static const std::string read = Chunk("PROP", std::string(42, '\0')) + Chunk("CONT", std::string(10, '\0')) +
                                  Mdpr("audio", "audio/x-pn-realaudio") + Mdpr("video", "video/x-pn-realvideo") +
                                  Chunk("DATA", std::string(10, '\0'));
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::net;
  if (size == 0) return 0;
  static const bool installed = (InstallPnmProtocol(), true);
  (void)installed;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  {
    THTTPClient client(true);
    client.SetURL("pnm://127.0.0.1/clip.rm");
    client.Socket = fds[0];
    client.Active = client.Connected = true;
    client.OnData = [](THTTPClient&, const char*, bool&, int32_t count) {
      if (count < 0) std::abort();
    };
    StartPnm(client, false, "01012030");
    const std::string greeting("PNA\0\0\0\0\0\x0A", 9);
    const std::string& header = HeaderRead();
    if (!PnmRead(client, greeting.data(), 9) || !PnmRead(client, header.data(), static_cast<int32_t>(header.size())))
      std::abort();
    ProtocolHandler(kProtocolPnm).Timer(client);
    TPnmState* state = FindPnmState(client);
    if (state == nullptr || state->State != 103) std::abort();
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t rest = size - 1;
    const size_t cut = rest == 0 ? 0 : data[0] % (rest + 1);
    if (PnmRead(client, bytes, static_cast<int32_t>(cut)) &&
        PnmRead(client, bytes + cut, static_cast<int32_t>(rest - cut))) {
      if (FindPnmState(client)->Buffer.Fill() > kPnmBufferSize) std::abort();
      if (client.Active) EndPnmStream(client);
    }
  }
  close(fds[1]);
  return 0;
}
