// Any bytes as the data side of an RTSP connection: interleaved frames are
// read one after another, each RTP packet's MPEG-audio payload is checked and
// passed through the fragment tracker; every span must stay inside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "companions/mp3capture/mpa_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::mp3capture;
  std::span<const uint8_t> rest(data, size);
  TFragmentTracker tracker;
  volatile uint8_t sink = 0;
  while (!rest.empty()) {
    const TInterleavedFrame frame = ReadInterleavedFrame(rest);
    if (frame.Status == TFrameStatus::kNeedMore) break;
    if (frame.Status == TFrameStatus::kNotFrame) {
      rest = rest.subspan(1);
      continue;
    }
    const TMpaPacket packet = ReadMpaPacket(frame.Body);
    if (tracker.Accept(packet) && !packet.Audio.empty()) sink = sink ^ packet.Audio.front() ^ packet.Audio.back();
    rest = rest.subspan(frame.Consumed);
  }
  return 0;
}
