// RTSP (protocol 5): the session up to PLAY and the interleaved stream data
// after it, in two dialects chosen from the server's replies. The Windows
// Media dialect delivers the ASF header of the stream description and the
// ASF packets of the RTP frames as an ASF file; the RealNetworks dialect
// subscribes to rules by bandwidth and rebuilds the RDT frames as a
// RealMedia file.
//
// Every reply and frame is appended to one 100,000-byte stream buffer and
// read from its front by the function of the session's state:
//
//   0 OPTIONS sent            1 DESCRIBE sent         2 description awaited
//   3..99 SETUP replies       100 last SETUP reply    101 subscription reply
//   102 PLAY reply            103 data                104 packet-pair reply
//   105 packet-pair body
//
// Main thread only. Every routine that raises an event returns false when
// the client went away or the transfer ended inside it: the caller then
// touches nothing of the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/client/http_client.h"
#include "net/streams/realmedia_writer.h"
#include "net/streams/stream_state.h"

namespace vt::net {

inline constexpr uint32_t kRtspBufferSize = 100000;

struct TWmStream {
  int32_t Number = 0;
  std::string Name;     // "audio" or "video"
  std::string Control;  // the control attribute's last path piece
};

struct TRtspState : TStreamState {
  uint32_t CommandSequence = 0;
  int32_t State = 0;
  std::string Session, EntityTag, ServerText, Challenge, PlaylistId;
  bool WindowsMedia = false, DescribeRetried = false, Rn5Sent = false, SetupByControl = false;
  bool RawSingle = false, Mp3 = false;
  std::string Description, StreamMime;
  int32_t StreamCount = 0, SetupsSent = 0;
  int32_t PendingLength = -1;
  std::vector<TWmStream> WmStreams;
  std::vector<int32_t> ChosenRules;
  std::unique_ptr<TRealMediaCapture> RealMedia;
  long double RangeStartSeconds = 0, RangeEndSeconds = 0;
  int32_t PlayStart = 0;
  int32_t Bandwidth = 1544000;
  uint32_t HighestTimestamp = 0;
  int64_t FirstTimestamp = -1;
  int32_t EndPackets = 0;
  uint32_t JpegOffset = 0;
  std::chrono::steady_clock::time_point LastKeepAlive{};
  // Behind an HTTP proxy the session runs through two HTTP connections: the
  // GET connection (the client's socket) brings the replies, the POST
  // connection (DataSocket) takes the requests, Base64-encoded.
  bool Tunnelled = false;
  bool TunnelOpen = false;  // the GET connection's HTTP head has arrived
  bool PostConnected = false;
  std::string PostPending;  // bytes for the POST connection not sent yet
};

// The client's RTSP state; null when the transfer is no RTSP session.
TRtspState* FindRtspState(THTTPClient& client);

// The OPTIONS request that opens a direct session; makes the session state.
std::string StartRtspSession(THTTPClient& client);

// Appends a read of the connection and acts by state. False when the client
// went away or the transfer ended.
bool RtspStep(THTTPClient& client, const char* bytes, int32_t count);
// The connection closed.
bool EndRtspStream(THTTPClient& client);

// Raw single streams: the offset of the first JPEG start (FF D8 FF) in a
// payload, 0 when there is none.
size_t FindJpegStart(std::string_view payload);
// The bare SMIL document of a payload that carries one as
// (smil-document (doc "...")) with escaped quotes; other payloads as they
// are. Empty (refused) when the cut would be longer than the payload.
std::optional<std::string> ExtractSmilDocument(std::string_view data);

// The next port of `walk` after `port`, or 0 when the walk is done: a port
// outside the walk is not walked, and coming back to the walk's first port
// ends it.
int32_t NextWalkPort(const std::vector<int32_t>& walk, int32_t port);

// Request texts (also used by the tests as goldens).
std::string BuildRtspOptions(THTTPClient& client);
std::string BuildRtspTunnelGet(THTTPClient& client);
std::string BuildRtspTunnelPost(THTTPClient& client);
std::string BuildRtspDescribe(THTTPClient& client, TRtspState& state, bool auth, std::string_view nonce,
                              std::string_view realm, bool asGet);
std::string BuildRtspSetup(THTTPClient& client, TRtspState& state);
std::string BuildRtspPlay(THTTPClient& client, TRtspState& state);
// The one SETUP of a description without a stream count, by its control.
std::string BuildRtspControlSetup(THTTPClient& client, TRtspState& state, const std::string& control);
// The answer to a request of the server, dated `now`.
std::string BuildRtspNotUnderstood(const std::string& cseq, std::time_t now);

// Where the first reply head in `bytes` ends (past its blank line), or
// std::string_view::npos.
size_t FindRtspHeadEnd(std::string_view bytes);

void InstallRtspProtocol();

}  // namespace vt::net
