#include "net/streams/mms_http.h"

#include <string_view>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/string_scan.h"
#include "net/client/http_connect.h"
#include "net/client/http_reader.h"
#include "net/client/protocol_table.h"
#include "net/streams/stream_fallback.h"
#include "platform/byte_order.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

using foundation::GetKeywordValue;
using foundation::PosNoCase;
using foundation::StrEndsWithNoCase;

constexpr uint16_t kPacketHeader = 0x4824;      // "$H"
constexpr uint16_t kPacketData = 0x4424;        // "$D"
constexpr uint16_t kPacketDataMarked = 0x44A4;  // "$D" with the dollar's top bit set
constexpr uint16_t kPacketMetadata = 0x4D24;    // "$M"
constexpr uint16_t kPacketEnd = 0x4524;         // "$E"
constexpr uint32_t kFramingHeaderSize = 12;
constexpr uint16_t kFramingFixedPart = 8;  // of the framing length, before the payload
// The continue message's first parameter when the describe pass has read
// its header and its connection is to be closed.
constexpr platform::TWParam kDescribeDone = 1;

// Reply types that carry MMS framing.
constexpr std::string_view kFramedTypes[] = {"application/octet-stream", "application/vnd.ms.wms-hdr.asfv1",
                                             "application/x-mms-framed"};
// Windows Media types of a reply without framing (or a metafile).
constexpr std::string_view kWindowsMediaTypes[] = {"audio/x-ms-wax", "audio/x-ms-wma", "video/x-ms-asf",
                                                   "video/x-ms-afs", "video/x-ms-wvx", "video/x-ms-wmv",
                                                   "video/x-ms-wma"};
// Types that keep an mms reply in the stream code.
constexpr std::string_view kStreamReplyTypes[] = {"application/octet-stream", "application/vnd.ms.wms-hdr.asfv1",
                                                  "video/x-ms-wmv",           "audio/x-ms-wma",
                                                  "video/x-ms-asf",           "application/x-mms-framed"};

template <size_t N>
bool ContainsAnyOf(const std::string& text, const std::string_view (&patterns)[N]) {
  for (std::string_view pattern : patterns) {
    if (PosNoCase(pattern, text) != 0) return true;
  }
  return false;
}

// The text after "features=" of the first "pragma:" field that has it, in
// its received case.
std::string PragmaFeatures(const std::string& header) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = header.size();
    const std::string_view line(header.data() + pos, end - pos);
    pos = end + 1;
    if (!foundation::BufStartsWithNoCase(line, "pragma:")) continue;
    const int at = PosNoCase("features=", line);
    if (at == 0) continue;
    std::string value(line.substr(static_cast<size_t>(at - 1) + 9));
    while (!value.empty() && static_cast<uint8_t>(value.back()) <= ' ') value.pop_back();
    return value;
  }
  return "";
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

TStreamStep EndOfStream(THTTPClient& client, TStreamState& state) {
  state.PacketPending = false;
  return CompleteStreamAtEnd(client) ? TStreamStep::kStopped : TStreamStep::kGone;
}

TStreamStep MoreWhenBytesRemain(const TStreamState& state) {
  return state.Buffer.Fill() > 0 ? TStreamStep::kMore : TStreamStep::kWait;
}

// The $H packet: the file properties once, then the header itself (not in
// the describe pass).
TStreamStep HandleHeaderPacket(THTTPClient& client, TStreamState& state) {
  state.PacketCounter = 0;
  const std::string_view payload(state.Buffer.Data(), state.PayloadSize);
  if (!state.HeaderSeen) {
    if (ReadAsfFileProperties(state, payload) != TAsfProperties::kRead) return TStreamStep::kWait;
    state.HeaderSeen = true;
  }
  if (!state.DescribePass) {
    bool stop = false;
    if (!client.RaiseData(payload.data(), stop, static_cast<int32_t>(payload.size()))) return TStreamStep::kGone;
    if (stop) return TStreamStep::kStopped;
  }
  state.Buffer.Consume(state.PayloadSize);
  state.PacketPending = false;
  if (state.DescribePass) {
    // The describe pass has what it came for: its connection closes, and
    // the close path starts the play request.
    state.DescribeClosing = true;
    platform::PostMessage(client.Window(), kMsgMmsContinue, kDescribeDone, 0);
    return TStreamStep::kStopped;
  }
  return MoreWhenBytesRemain(state);
}

// The describe pass's connection closes as if the server had closed it.
void CloseDescribeConnection(THTTPClient& client) {
  TStreamState* state = FindStreamState(client);
  if (state == nullptr || !state->DescribeClosing || client.Socket < 0) return;
  state->DescribeClosing = false;
  HttpSocketEvent(client, client.Socket, platform::FD_CLOSE, 0);
}

// How close to its known end a silent capture may stop and still count as
// whole.
constexpr int64_t kNearEndMs = 2000;

}  // namespace

void StreamTimer(THTTPClient& client) {
  const TStreamState* state = FindStreamState(client);
  if (client.Phase == kPhaseIdle && client.Active && state != nullptr && state->TotalDuration > 0 &&
      int64_t{state->StreamTime} + kNearEndMs >= int64_t{state->TotalDuration}) {
    // The server went quiet just before the end: the capture is complete.
    client.Completed = true;
    client.CloseSockets();
    CompleteStreamAtClose(client);
    return;
  }
  HttpTimer(client);
}

TMmsReplyKind ClassifyMmsReply(const std::string& header) {
  if (PosNoCase("pragma: features", header) != 0) return TMmsReplyKind::kStream;
  return ContainsAnyOf(GetKeywordValue(header, "content-type:"), kStreamReplyTypes) ? TMmsReplyKind::kStream
                                                                                    : TMmsReplyKind::kPlainHttp;
}

void BeginMmsHttpStream(THTTPClient& client) {
  if (client.StatusCode != 200) return;
  TStreamState& state = StreamStateOf(client);
  const std::string contentType = GetKeywordValue(client.ResponseHeader, "content-type:");
  const std::string features = PragmaFeatures(client.ResponseHeader);
  state.Mode = kStreamPlain;
  if (ContainsAnyOf(contentType, kFramedTypes)) {
    state.Mode = features.find("broadcast") != std::string::npos ? kStreamBroadcast : kStreamOnDemand;
    state.Live = state.Mode == kStreamBroadcast;
    const std::string& path = client.Path();
    std::string corrected;
    if (StrEndsWithNoCase(path, ".wma")) {
      corrected = "audio/x-ms-wma";
    } else if (StrEndsWithNoCase(path, ".wm") || StrEndsWithNoCase(path, ".wmv") || PosNoCase(".wmv?", path) != 0) {
      corrected = "video/x-ms-wmv";
    } else if (StrEndsWithNoCase(path, ".asf")) {
      corrected = "video/x-ms-asf";
    } else if (state.Mode == kStreamBroadcast) {
      corrected = "audio/x-ms-wma";
    }
    if (!corrected.empty()) ReplaceAll(client.ResponseHeader, contentType, corrected);
  } else {
    for (std::string_view type : kWindowsMediaTypes) {
      if (foundation::BufStartsWithNoCase(contentType, type)) state.Mode = kStreamWindowsMedia;
    }
  }
  if (state.DescribePass) state.FirstHeader = client.ResponseHeader;
  state.PacketPending = false;
  state.DescribeClosing = false;
  state.Buffer.Create(kStreamBufferSize);
}

TStreamStep MmsHttpParseStep(THTTPClient& client, const char* bytes, int32_t count) {
  TStreamState* found = FindStreamState(client);
  if (found == nullptr || !found->Buffer.Exists()) return TStreamStep::kWait;
  TStreamState& state = *found;
  if (state.DescribeClosing) return TStreamStep::kWait;
  if (count > 0 && bytes != nullptr) {
    if (foundation::BufStartsWithNoCase(std::string_view(bytes, static_cast<size_t>(count)), "<asx")) {
      bool stop = false;
      return client.RaiseData(bytes, stop, count) ? TStreamStep::kStopped : TStreamStep::kGone;
    }
    // The parser is never more than the cap behind: what was delivered stays
    // and the capture ends as complete. A chunk that would not fit the
    // buffer ends it the same way, before anything is written past it.
    if (!state.Buffer.Append(bytes, static_cast<uint32_t>(count)) || state.Buffer.Fill() > kMmsHttpBufferCap) {
      client.Finalize();
      return TStreamStep::kStopped;
    }
  }
  const std::string_view held(state.Buffer.Data(), state.Buffer.Fill());
  if (!state.PacketPending) {
    if (held.size() >= 2 && platform::ReadLittleEndianAt(held, 0, 2) == kPacketEnd) return EndOfStream(client, state);
    if (held.size() < kFramingHeaderSize) return TStreamStep::kWait;
    state.PacketType = static_cast<uint16_t>(platform::ReadLittleEndianAt(held, 0, 2));
    state.FramingLength = static_cast<uint16_t>(platform::ReadLittleEndianAt(held, 2, 2));
    // A framing length below its fixed part, or a payload that could never
    // fit the buffer, leaves no way to find the next packet.
    if (state.FramingLength < kFramingFixedPart) return FailStreamFraming(client);
    state.PayloadSize = state.FramingLength - kFramingFixedPart;
    if (state.PayloadSize > kMmsHttpBufferCap) return FailStreamFraming(client);
    state.Buffer.Consume(kFramingHeaderSize);
    state.PacketPending = true;
  }
  if (state.Buffer.Fill() < state.PayloadSize) return TStreamStep::kWait;

  switch (state.PacketType) {
    case kPacketMetadata:
      state.PacketPending = false;
      if (!client.Active) return TStreamStep::kWait;
      state.Buffer.Consume(state.PayloadSize);
      return MoreWhenBytesRemain(state);
    case kPacketHeader:
      return HandleHeaderPacket(client, state);
    default:
      break;
  }
  if (state.DescribePass) return TStreamStep::kWait;
  switch (state.PacketType) {
    case kPacketData:
    case kPacketDataMarked: {
      state.PacketPending = false;
      const TStreamStep delivered =
          DeliverAsfDataPacket(client, state, std::string_view(state.Buffer.Data(), state.PayloadSize), false);
      if (delivered != TStreamStep::kWait) {
        if (delivered == TStreamStep::kStopped) state.PacketPending = true;  // the packet stays
        return delivered;
      }
      state.Buffer.Consume(state.PayloadSize);
      return MoreWhenBytesRemain(state);
    }
    case kPacketEnd:
      return EndOfStream(client, state);
    default:
      // Other packets (a stream change, for one) are skipped by their length.
      state.PacketPending = false;
      state.Buffer.Consume(state.PayloadSize);
      return MoreWhenBytesRemain(state);
  }
}

bool ParseMmsHttpData(THTTPClient& client, const char* bytes, int32_t count) {
  const TStreamStep step = MmsHttpParseStep(client, bytes, count);
  if (step == TStreamStep::kMore) platform::PostMessage(client.Window(), kMsgMmsContinue, 0, 0);
  return step != TStreamStep::kGone;
}

bool EndMmsHttpStream(THTTPClient& client) {
  TStreamState& state = StreamStateOf(client);
  if (state.DescribePass &&
      (state.Mode == kStreamPlain || state.Mode == kStreamBroadcast || state.Mode == kStreamOnDemand)) {
    state.DescribePass = false;
    if (client.Start(true)) return true;
  }
  return CompleteStreamAtClose(client);
}

void InstallMmsHttpProtocol() {
  auto socketEvent = [](THTTPClient& client, int socket, int event, int error) {
    if (event == platform::FD_CONNECT && socket == client.Socket && IsLateConnectFailure(client, error))
      return EndLateConnectFailure(client);
    return HttpSocketEvent(client, socket, event, error);
  };
  TProtocolHandler handler = SocketProtocol(StartHttpTransfer, socketEvent, StreamTimer, HttpLookupAnswer);
  handler.Message = [](THTTPClient& client, platform::TMessage& message) {
    if (message.Msg != kMsgMmsContinue) return;
    if (message.WParam == kDescribeDone) {
      CloseDescribeConnection(client);
      return;
    }
    ParseMmsHttpData(client, nullptr, 0);
  };
  SetProtocolHandler(kProtocolMms, std::move(handler));
}

}  // namespace vt::net
