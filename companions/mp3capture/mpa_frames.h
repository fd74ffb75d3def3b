// The MP3 data of an RTSP capture over TCP, read from the connection's bytes.
// Pure functions over a buffer: nothing here touches a socket, so the reader
// can be fed anything (the fuzz target does).
//
// An interleaved frame (on the RTSP connection, between RTSP messages):
//
//   offset 0  '$'
//          1  channel (u8)
//          2  length (u16, big-endian): the bytes that follow
//          4  the frame: one RTP packet on the RTP channel
//
// An RTP packet (big-endian):
//
//   0  V(2 bits, = 2) P(1) X(1) CC(4)    1  M(1) PT(7)
//   2  sequence (u16)   4  timestamp (u32)   8  SSRC (u32)
//   12 CC contributing sources (u32 each)
//   X: extension header: profile (u16), word count (u16), then that many u32
//   P: the packet's last byte counts the padding bytes at its end (itself too)
//
// The MPEG-audio payload that follows the RTP header:
//
//   0  must be zero (u16)   2  fragment offset (u16): where in the MP3 frame
//                              these bytes begin (0 for a frame's start)
//   4  MP3 frame bytes (one or more whole frames, or a piece of one)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt::mp3capture {

enum class TFrameStatus {
  kNeedMore,  // the buffer ends inside the frame's header or body
  kFrame,     // a whole frame: Channel and Body are set
  kNotFrame,  // the buffer does not start with '$' (an RTSP message)
};

struct TInterleavedFrame {
  TFrameStatus Status = TFrameStatus::kNeedMore;
  uint8_t Channel = 0;
  std::span<const uint8_t> Body;  // inside the given buffer
  size_t Consumed = 0;            // header and body, for kFrame
};

// Reads the interleaved frame at the start of `buffer`.
TInterleavedFrame ReadInterleavedFrame(std::span<const uint8_t> buffer);

enum class TPacketStatus {
  kOk,
  kTooShort,      // shorter than the RTP header, its sources, extension or the payload header
  kBadVersion,    // RTP version other than 2
  kBadPadding,    // a padding count of 0 or more than the packet holds
  kBadExtension,  // an extension longer than the packet
};

struct TMpaPacket {
  TPacketStatus Status = TPacketStatus::kTooShort;
  uint8_t PayloadType = 0;
  uint16_t Sequence = 0;
  uint16_t FragmentOffset = 0;
  std::span<const uint8_t> Audio;  // the MP3 bytes, inside the given packet
};

// Reads one RTP packet with an MPEG-audio payload.
TMpaPacket ReadMpaPacket(std::span<const uint8_t> packet);

// A short English reason for a status other than kOk.
const char* PacketStatusText(TPacketStatus status);

// Keeps the MP3 bytes in frame order: a packet that continues a frame is
// passed only when it continues exactly where the frame's bytes so far end,
// so a capture that begins in the middle of a frame, or misses a piece,
// drops the broken frame instead of writing half of it.
class TFragmentTracker {
 public:
  // True when the packet's audio is to be written.
  bool Accept(const TMpaPacket& packet);

 private:
  bool inFrame_ = false;
  size_t frameBytes_ = 0;  // of the current frame so far
};

}  // namespace vt::mp3capture
