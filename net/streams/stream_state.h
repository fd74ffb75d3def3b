// What every stream capture of a client shares: the stream buffer with its
// consume-and-continue cycle, the stream mode and passes, the ASF header
// facts, the times, the key-packet list and the packet counter.
//
// Kept by the client (THTTPClient::StreamState). A fresh start drops it, so
// the next use begins with the defaults below (first send time -1, describe
// pass set); a continued start keeps it, so the play request of MMS over
// HTTP neither reads the ASF header again nor loses the first send time.
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/client/http_client.h"

namespace vt::net {

// A heap block of fixed capacity that received bytes are appended to and
// consumed from the front. Appending never passes the capacity.
class TStreamBuffer {
 public:
  // A fresh block of `capacity` bytes, replacing any earlier one.
  void Create(uint32_t capacity);
  void Free();
  bool Exists() const { return data_ != nullptr; }
  // False (nothing appended) when the bytes do not fit.
  bool Append(const char* bytes, uint32_t count);
  // Removes `count` bytes (at most the fill) from the front.
  void Consume(uint32_t count);
  char* Data() { return data_.get(); }
  uint32_t Fill() const { return fill_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> data_;
  uint32_t capacity_ = 0;
  uint32_t fill_ = 0;
};

// Stream modes.
enum TStreamMode : int32_t {
  kStreamPlain = 2,  // also: an ASF header with packets of varying size
  kStreamBroadcast = 3,
  kStreamOnDemand = 4,
  kStreamWindowsMedia = 5,  // a Windows Media type without framing, or a metafile
};

// The total duration of a stream whose length cannot be known (a raw
// single RTSP stream, an MP3 capture): unlike 0 (a live broadcast), no
// stream time is made relative to the first packet.
inline constexpr uint32_t kDurationUnknowable = 0xFFFFFFFF;

struct TStreamState : TProtocolState {
  TStreamBuffer Buffer;
  int32_t Mode = 0;
  bool DescribePass = true;
  // The describe pass has read its header and is closing its connection:
  // later bytes of that connection are not looked at.
  bool DescribeClosing = false;
  bool PacketPending = false;
  uint16_t PacketType = 0;
  uint16_t FramingLength = 0;
  uint32_t PayloadSize = 0;
  // From the ASF File Properties object.
  uint32_t DurationHigh = 0, DurationLow = 0, Preroll = 0;
  uint32_t MinPacketSize = 0, MaxPacketSize = 0;
  bool HeaderSeen = false;
  uint32_t TotalDuration = 0;  // ms; 0 unknown (live), kDurationUnknowable
  int32_t StreamTime = 0;      // ms
  int64_t FirstSendTime = -1;  // ms, the send time of the first packet; -1 before it
  // The server announced a live stream (a broadcast): it has no end of its own.
  bool Live = false;
  std::unique_ptr<std::vector<uint32_t>> KeyPackets;
  uint32_t PacketCounter = 0;
  // The describe reply's header: the play request takes its client id.
  std::string FirstHeader;
  // MMS over TCP: the command sequence number.
  uint32_t Sequence = 0;
};

// The fixed numbers of the stream captures that tests must be able to
// change: the keep-alive interval of the Windows Media dialect, and the
// ports the transports fall back to. Main thread only.
struct TStreamSettings {
  // A Windows Media session sends a keep-alive after the first frame that
  // arrives more than this after the last one.
  std::chrono::milliseconds KeepAliveInterval{60000};
  // MMS over TCP that gets nothing moves on to RTSP on this port.
  int32_t MmsTcpPort = 1755;
  int32_t RtspPort = 554;
  // An MMS-over-HTTP URL that cannot connect tries MMS over TCP from these ports.
  std::vector<int32_t> MmsHttpPorts = {80, 554};
  // RTSP ports tried in turn before any stream data: after a connect that
  // failed, and after a connect that timed out or was refused at once.
  std::vector<int32_t> RtspConnectWalk = {554, 7070, 80};
  std::vector<int32_t> RtspTimeOutWalk = {554, 8080, 80};
  // RTSP that gets no reply tries the URL as plain HTTP on this port.
  int32_t HttpPort = 80;
};
TStreamSettings& StreamSettings();

// The client's stream state, created with its defaults on first use.
TStreamState& StreamStateOf(THTTPClient& client);
// The state when one exists, else null.
TStreamState* FindStreamState(THTTPClient& client);

// What a window shows of a client's stream capture. The duration in ms, -1
// when the client has no stream state or the stream's length cannot be known
// (0 for a live broadcast, whose length is not announced); whether the
// server marked the stream as live. Main thread.
int64_t StreamDurationOf(THTTPClient& client);
bool IsLiveStream(THTTPClient& client);

}  // namespace vt::net
