// Any bytes as what an RTSP server sends after DESCRIBE (replies, the
// description) or after PLAY (interleaved frames in either dialect or of a
// raw single stream, server requests): the reader never reads or writes outside the stream buffer,
// and a buffer never holds more than its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/client/http_client.h"
#include "net/streams/rtsp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::net;
  if (size == 0) return 0;
  THTTPClient client(true);
  client.SetURL("rtsp://127.0.0.1/clip.rm");
  StartRtspSession(client);
  client.Active = true;
  client.OnData = [](THTTPClient&, const char*, bool&, int32_t count) {
    if (count < 0) std::abort();
  };
  TRtspState& state = *FindRtspState(client);
  const uint8_t mode = data[0] % 5;
  if (mode >= 3) {
    // A raw single stream: pictures from their JPEG start, or SMIL documents.
    state.State = 103;
    state.RawSingle = true;
    state.StreamCount = 1;
    state.StreamMime = mode == 3 ? "image/vnd.rn-jpegstream" : "application/smil";
    state.RealMedia = std::make_unique<TRealMediaCapture>(client);
  } else if (mode == 0) {
    state.State = 1;  // a DESCRIBE reply and its description
  } else {
    state.State = 103;
    state.WindowsMedia = mode == 1;
    state.MinPacketSize = state.MaxPacketSize = 64;
    state.HeaderSeen = true;
    if (!state.WindowsMedia) {
      state.RealMedia = std::make_unique<TRealMediaCapture>(client);
      const std::string description =
          "a=StreamCount:integer;2\r\na=StreamId:integer;0\r\na=StreamName:string;\"audio\"\r\n"
          "a=StreamId:integer;1\r\na=StreamName:string;\"video\"\r\n";
      if (!state.RealMedia->BuildRealMediaHeader(description)) return 0;
      state.StreamCount = 2;
    }
  }
  const auto* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t rest = size - 1;
  const size_t cut = rest == 0 ? 0 : data[0] % (rest + 1);
  if (!RtspStep(client, bytes, static_cast<int32_t>(cut))) return 0;
  if (!RtspStep(client, bytes + cut, static_cast<int32_t>(rest - cut))) return 0;
  if (TRtspState* after = FindRtspState(client)) {
    if (after->Buffer.Fill() > after->Buffer.Capacity()) std::abort();
  }
  return 0;
}
