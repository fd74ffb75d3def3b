/*
 * Takes MP3 audio out of the bytes of an RTSP connection in three stages: one function cuts off an
 * interleaved frame, the next checks the RTP packet in its body, and the tracker decides whether
 * the packet's audio is to be written. The first two keep no state and return spans into the
 * caller's buffer, which must outlive them. The tracker remembers the current frame between calls,
 * so it must see the packets in stream order.
 */
#include "companions/mp3capture/mpa_frames.h"

#include "platform/byte_order.h"

namespace vt::mp3capture {
namespace {

constexpr size_t kFrameHeader = 4;
constexpr size_t kRtpHeader = 12;
constexpr size_t kMpaHeader = 4;

uint16_t U16(const uint8_t* at) {
  return static_cast<uint16_t>(platform::ReadBigEndian16(at));
}

}  // namespace

TInterleavedFrame ReadInterleavedFrame(std::span<const uint8_t> buffer) {
  TInterleavedFrame frame;
  if (buffer.empty()) return frame;
  if (buffer[0] != '$') {
    frame.Status = TFrameStatus::kNotFrame;
    return frame;
  }
  if (buffer.size() < kFrameHeader) return frame;
  const size_t length = U16(buffer.data() + 2);
  // The size is known to be at least 4 here, so the subtraction cannot wrap. With length 3 and 6
  // bytes in the buffer, 2 < 3 asks for more.
  if (buffer.size() - kFrameHeader < length) return frame;
  frame.Status = TFrameStatus::kFrame;
  frame.Channel = buffer[1];
  frame.Body = buffer.subspan(kFrameHeader, length);
  frame.Consumed = kFrameHeader + length;
  return frame;
}

TMpaPacket ReadMpaPacket(std::span<const uint8_t> packet) {
  TMpaPacket result;
  if (packet.size() < kRtpHeader) return result;
  const uint8_t first = packet[0];
  if ((first >> 6) != 2) {
    result.Status = TPacketStatus::kBadVersion;
    return result;
  }
  size_t end = packet.size();
  if ((first & 0x20) != 0) {
    const size_t padding = packet[end - 1];
    // This bound keeps `end` at 12 or more, so padding can never eat into the fixed header.
    if (padding == 0 || padding > end - kRtpHeader) {
      result.Status = TPacketStatus::kBadPadding;
      return result;
    }
    end -= padding;
  }
  size_t at = kRtpHeader + 4 * static_cast<size_t>(first & 0x0F);
  // Must come before any `end - at`: these are unsigned, and a negative difference would wrap to a
  // huge size and pass the checks below.
  if (at > end) return result;
  if ((first & 0x10) != 0) {
    if (end - at < 4) return result;
    const size_t words = U16(packet.data() + at + 2);
    at += 4;
    if (end - at < 4 * words) {
      result.Status = TPacketStatus::kBadExtension;
      return result;
    }
    at += 4 * words;
  }
  if (end - at < kMpaHeader) return result;
  result.Status = TPacketStatus::kOk;
  result.PayloadType = packet[1] & 0x7F;
  result.Sequence = U16(packet.data() + 2);
  result.FragmentOffset = U16(packet.data() + at + 2);
  result.Audio = packet.subspan(at + kMpaHeader, end - at - kMpaHeader);
  return result;
}

const char* PacketStatusText(TPacketStatus status) {
  switch (status) {
    case TPacketStatus::kOk:
      return "no fault";
    case TPacketStatus::kTooShort:
      return "an RTP packet too short for its headers";
    case TPacketStatus::kBadVersion:
      return "an RTP packet of another version than 2";
    case TPacketStatus::kBadPadding:
      return "an RTP packet with a padding count beyond its end";
    case TPacketStatus::kBadExtension:
      return "an RTP header extension beyond the packet's end";
  }
  return "a broken RTP packet";
}

bool TFragmentTracker::Accept(const TMpaPacket& packet) {
  if (packet.Status != TPacketStatus::kOk) return false;
  if (packet.FragmentOffset == 0) {
    inFrame_ = true;
    frameBytes_ = packet.Audio.size();
    return true;
  }
  // After pieces of 10 and 6 bytes the next offset must be 16.
  if (!inFrame_ || packet.FragmentOffset != frameBytes_) {
    inFrame_ = false;  // wait for the next frame's start
    return false;
  }
  frameBytes_ += packet.Audio.size();
  return true;
}

}  // namespace vt::mp3capture
