#include "net/streams/rtsp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>

#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "net/client/http_connect.h"
#include "net/client/http_reader.h"
#include "net/client/http_request.h"
#include "net/client/http_response.h"
#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/client/protocol_table.h"
#include "net/streams/asf_capture.h"
#include "net/streams/mms_http.h"
#include "net/streams/mp3_handoff.h"
#include "net/streams/rtsp_text.h"
#include "net/streams/stream_fallback.h"
#include "platform/byte_order.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

using foundation::GetKeywordValue;
using foundation::PosNoCase;
using foundation::StrStartsWithNoCase;

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

constexpr char kWmUserAgent[] = "User-Agent: WMPlayer/9.0.0.2991 guid/3300AD50-2C39-46C0-AE0A-8038C077EF16\r\n";
constexpr char kWmAcceptHeaders[] =
    "Accept-Charset: UTF-8, *;q=0.1\r\nX-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\n"
    "Accept-Language: en-us, *;q=0.1\r\n";
constexpr char kRnTransport[] = "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\n";
constexpr char kRtspUserAgent[] = "User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\n";
constexpr char kNullGuid[] = "GUID: 00000000-0000-0000-0000-000000000000\r\n";
constexpr char kTunnelPath[] = "/SmpDsBhgRl";
constexpr char kTunnelAgent[] = "User-Agent: RealPlayer G2\r\n";
constexpr char kTunnelExpires[] = "Expires: Mon, 18 May 1974 00:00:00 GMT\r\n";
constexpr char kTunnelAccept[] = "Accept: application/x-rtsp-tunnelled, */*\r\n";
// The tunnel's proxy ports, tried in turn while the proxy answers its GET
// with a server error; back at the first, the error reply ends the transfer.
const std::vector<int32_t> kTunnelPorts = {80, 8080, 7070, 554};

constexpr char kTextNoStreams[] = "No streams found.";
constexpr char kTextSetupError[] = "Stream SETUP error.";
constexpr char kTextBufferFull[] = "Stream buffer is full: a reply or frame does not fit.";
constexpr char kTextKindNotKept[] =
    "The stream is of a kind that is not kept (neither ASF nor RealMedia): nothing was written.";
constexpr char kTextClosedEarly[] = "Connection closed before the stream started.";
constexpr char kTextMp3Unavailable[] = "MP3 stream hand-off is not available.";

using platform::ReadBigEndian16;
using platform::ReadBigEndian32;

std::string Url(THTTPClient& client) {
  return client.BuildURL(true);
}

std::string CutAtSemicolon(std::string value) {
  return value.substr(0, value.find(';'));
}

// Writes what the POST connection of a tunnel has not taken yet; the rest
// waits for its next write notice. False when the connection broke.
bool FlushPost(THTTPClient& client, TRtspState& state) {
  if (!state.PostConnected || client.DataSocket < 0) return true;
  while (!state.PostPending.empty()) {
    const ssize_t sent = platform::SocketSend(client.DataSocket, state.PostPending.data(), state.PostPending.size());
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (sent <= 0) return false;
    state.PostPending.erase(0, static_cast<size_t>(sent));
  }
  return true;
}

// Sends one request, logged whole as sent protocol text; through a tunnel
// it goes Base64-encoded on the POST connection.
bool SendRequest(THTTPClient& client, const std::string& text) {
  if (!client.Log(text, kLogProtocol, kLogSent)) return false;
  TRtspState* state = FindRtspState(client);
  bool sent = false;
  if (state != nullptr && state->Tunnelled) {
    state->PostPending += foundation::Base64Encode(text);
    sent = FlushPost(client, *state);
  } else {
    sent = SendOnControlSocket(client, text);
  }
  if (!sent) {
    client.FailTransfer(kTextSocketError);
    return false;
  }
  return true;
}

bool Fail(THTTPClient& client, TRtspState& state, const char* text) {
  state.Buffer.Free();
  client.FailTransfer(text);
  return false;
}

bool SendRtspDescribe(THTTPClient& client, TRtspState& state, bool auth, std::string_view nonce, std::string_view realm,
                      bool asGet) {
  const std::string text = BuildRtspDescribe(client, state, auth, nonce, realm, asGet);
  if (!SendRequest(client, text)) return false;
  state.Buffer.Create(kRtspBufferSize);
  state.State = 1;
  return true;
}

bool SendRtspSetup(THTTPClient& client, TRtspState& state) {
  const std::string text = BuildRtspSetup(client, state);
  if (!SendRequest(client, text)) return false;
  ++state.SetupsSent;
  ++state.State;
  if (state.SetupsSent >= state.StreamCount) state.State = 100;
  return true;
}

bool SendPacketPairRequest(THTTPClient& client, TRtspState& state) {
  ++state.CommandSequence;
  const std::string text = "GET_PARAMETER " + Url(client) +
                           " RTSP/1.0\r\nContent-Length: 0\r\nCSeq: " + std::to_string(state.CommandSequence) + "\r\n" +
                           kWmUserAgent + kWmAcceptHeaders + "Content-Type: application/x-rtsp-packetpair\r\n\r\n";
  if (!SendRequest(client, text)) return false;
  state.State = 104;
  return true;
}

bool SendRtspSubscribe(THTTPClient& client, TRtspState& state) {
  std::string subscription;
  state.ChosenRules.clear();
  if (!state.WindowsMedia) {
    for (int32_t n = 0; n < state.StreamCount; ++n) {
      const std::vector<std::string> rules = ReadAsmRuleBook(state.Description, n);
      bool chosen = false;
      for (size_t j = 0; j < rules.size(); ++j) {
        if (!AsmRuleMatches(rules[j], state.Bandwidth)) continue;
        subscription += "stream=" + std::to_string(n) + ";rule=" + std::to_string(j) + ",";
        if (!chosen) state.ChosenRules.push_back(static_cast<int32_t>(j));
        chosen = true;
      }
    }
    state.RealMedia = std::make_unique<TRealMediaCapture>(client);
    state.RealMedia->ChosenRules = state.ChosenRules;
    state.RealMedia->StreamMimeType = state.StreamMime;
    state.RealMedia->Live = state.Live;
    if (!state.RealMedia->BuildRealMediaHeader(state.Description)) return false;
  }
  if (!subscription.empty() && subscription.back() == ',') subscription.pop_back();
  ++state.CommandSequence;
  const std::string text = "SET_PARAMETER " + Url(client) +
                           " RTSP/1.0\r\nCSeq: " + std::to_string(state.CommandSequence) +
                           "\r\nSubscribe: " + subscription + "\r\nSession: " + state.Session + "\r\n\r\n";
  if (!SendRequest(client, text)) return false;
  ++state.State;
  return true;
}

bool SendRtspPlay(THTTPClient& client, TRtspState& state) {
  // The owner may name an earlier capture of this stream to go on with: its
  // data is replayed once PLAY is answered, and PLAY asks for what follows.
  if (state.RealMedia && !state.RawSingle && client.OnGetLocalFile) {
    std::string fileName;
    if (!client.RaiseGetLocalFile(fileName)) return false;
    if (!fileName.empty()) state.RealMedia->ContinueRealMediaFile(fileName);
  }
  const std::string text = BuildRtspPlay(client, state);
  if (!SendRequest(client, text)) return false;
  ++state.State;
  state.LastKeepAlive = std::chrono::steady_clock::now();
  return true;
}

bool SendKeepAlive(THTTPClient& client, TRtspState& state) {
  ++state.CommandSequence;
  std::string text = "GET_PARAMETER " + Url(client) + " RTSP/1.0\r\n" + kWmUserAgent + kWmAcceptHeaders;
  if (!state.Session.empty()) text += "Session: " + state.Session + "\r\n";
  text += "CSeq: " + std::to_string(state.CommandSequence) + "\r\n\r\n";
  state.LastKeepAlive = std::chrono::steady_clock::now();
  return SendRequest(client, text);
}

// Adds the audio or video stream of the "m=" line that `from` points past.
void AddWmStream(TRtspState& state, const std::string& lower, size_t& from, const char* kind) {
  for (const TWmStream& s : state.WmStreams)
    if (s.Name == kind) return;
  std::string control;
  const size_t at = lower.find("a=control:", from);
  if (at != std::string::npos) {
    size_t end = at + 10;
    while (end < lower.size() && lower[end] != '\r' && lower[end] != '\n') ++end;
    control = std::string(foundation::TrimBlanks(state.Description.substr(at + 10, end - at - 10)));
    from = end;
    const size_t slash = control.rfind('/');
    if (slash != std::string::npos) control = control.substr(slash + 1);
  }
  if (control.empty() && std::string_view(kind) == "audio") return;
  std::string number = control;
  if (StrStartsWithNoCase(number, "stream=")) number = number.substr(7);
  TWmStream stream;
  stream.Number = std::atoi(number.c_str());
  stream.Name = kind;
  stream.Control = control;
  state.WmStreams.push_back(stream);
  ++state.StreamCount;
}

bool RtspWindowsMediaDescription(THTTPClient& client, TRtspState& state) {
  const std::string& d = state.Description;
  std::string header = GetKeywordValue(d, "a=pgmpu:data:application/vnd.ms.wms-hdr");
  if (header.empty() && PosNoCase("windowsmedia", GetKeywordValue(d, "a=filetype:string;")) != 0)
    header = GetKeywordValue(d, "a=rawheader:");
  size_t key = header.find("base64,");
  if (key == std::string::npos) key = header.find("buffer;");
  if (key == std::string::npos) return true;  // nothing further: the time-out ends it
  state.WindowsMedia = true;
  std::string encoded = header.substr(key + 7);
  if (!encoded.empty() && encoded.front() == '"') encoded.erase(0, 1);
  const std::string asf = Base64DecodeLoose(encoded);

  state.StreamMime = "video/x-ms-wmv";
  const std::string contentType = GetKeywordValue(client.ResponseHeader, "content-type:");
  if (!contentType.empty()) ReplaceAll(client.ResponseHeader, contentType, state.StreamMime);
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return false;
  if (handled) return true;
  state.PlaylistId = GetKeywordValue(client.ResponseHeader, "x-playlist-gen-id:");
  client.Position = static_cast<int64_t>(asf.size());
  if (!client.Log(std::to_string(client.Position) + " bytes of " + client.GetURL() + ".", kLogProgress)) return false;
  if (ReadAsfFileProperties(state, asf) != TAsfProperties::kRead) return true;
  state.HeaderSeen = true;
  bool stop = false;
  if (!client.RaiseData(asf.data(), stop, static_cast<int32_t>(asf.size()))) return false;
  if (stop) return true;

  state.StreamCount = 0;
  const std::string lower = foundation::LowerAscii(d);
  size_t at = 0;
  while ((at = lower.find("m=", at)) != std::string::npos) {
    if (at > 0 && lower[at - 1] != '\n') {
      at += 2;
      continue;
    }
    at += 2;
    if (lower.compare(at, 6, "audio ") == 0)
      AddWmStream(state, lower, at, "audio");
    else if (lower.compare(at, 6, "video ") == 0)
      AddWmStream(state, lower, at, "video");
  }
  return SendPacketPairRequest(client, state);
}

bool RtspDescription(THTTPClient& client, TRtspState& state) {
  state.Session = CutAtSemicolon(GetKeywordValue(client.ResponseHeader, "session:"));
  state.EntityTag = GetKeywordValue(client.ResponseHeader, "etag:");
  const std::string& d = state.Description;
  if (PosNoCase("a=pgmpu:data:application/vnd.ms.wms-hdr", d) != 0 ||
      PosNoCase("a=filetype:string;\"windowsmedia\"", d) != 0)
    return RtspWindowsMediaDescription(client, state);

  std::string count = GetKeywordValue(d, "a=streamcount:");
  if (StrStartsWithNoCase(count, "integer;")) count = count.substr(8);
  state.StreamCount = std::atoi(count.c_str());
  if (state.StreamCount < 0 || state.StreamCount > 96) state.StreamCount = 0;
  if (state.StreamCount == 0) {
    int offset = 0;
    std::string control = foundation::ReadKeywordValue(d, "a=control:", offset);
    if (control == "*") control = foundation::ReadKeywordValue(d, "a=control:", offset);
    if (StrStartsWithNoCase(control, "streamid=")) {
      state.StreamCount = 1;
    } else if (!control.empty() && control != "*") {
      state.StreamCount = 1;
      if (!SendRequest(client, BuildRtspControlSetup(client, state, control))) return false;
      state.SetupsSent = 1;
      state.State = 101;
      return true;
    } else {
      return Fail(client, state, kTextNoStreams);
    }
  }
  int offset = 0;
  for (;;) {
    const int before = offset;
    std::string type =
        foundation::LowerAscii(StripValueDelimiters(foundation::ReadKeywordValue(d, "a=mimetype:string", offset)));
    if (offset == before) break;
    if (type.empty()) {
      if (PosNoCase("x-pn-realaudio", d) != 0) state.StreamMime = "audio/x-pn-realaudio";
      break;
    }
    if (state.StreamMime.empty()) state.StreamMime = type;
    if (type.find("audio/x-pn-multirate-realaudio-live") != std::string::npos) state.Live = true;
  }
  if (PosNoCase("a=livestream:integer;1", d) != 0) state.Live = true;
  state.Mp3 = state.StreamMime.find("audio/x-mp3") != std::string::npos;
  const std::string& t = state.StreamMime;
  auto has = [&t](const char* s) { return t.find(s) != std::string::npos; };
  state.RawSingle = !has("audio/x-pn-realaudio") && !has("audio/x-pn-multirate-realaudio-live") &&
                    !has("video/x-pn-realvideo") && !has("application/vnd.rn-realpixstream2") && state.StreamCount == 1;
  if (state.StreamMime.empty()) return Fail(client, state, kTextKindNotKept);
  if (has("video/x-pn-realvideo")) state.StreamMime = "application/vnd.rn-realmedia";
  const std::string contentType = GetKeywordValue(client.ResponseHeader, "content-type:");
  if (!contentType.empty() && !state.StreamMime.empty())
    ReplaceAll(client.ResponseHeader, contentType, state.StreamMime);
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return false;
  if (state.Mp3) {
    // The companion library captures MP3 streams: the hand-off closes this
    // connection and drops the session state, so nothing of it is touched
    // again, and the transfer goes on (or ends) on the hand-off's entry.
    if (!StartMp3Handoff(client)) client.FailTransfer(kTextMp3Unavailable);
    return false;
  }
  return SendRtspSetup(client, state);
}

// Ends the transfer as a read with `status` (a DESCRIBE the server refused).
bool CompleteAsRead(THTTPClient& client, TRtspState& state, int32_t status) {
  client.StatusCode = status;
  client.Completed = true;
  client.CloseTransfer();
  state.Buffer.Free();
  if (!client.Log("Read Transaction complete. Status: " + StatusReasonText(status, true) + ".", kLogResult))
    return false;
  client.RaiseDone(kDoneComplete, 0);
  return false;
}

enum class TReply { kWait, kSuccess, kStop };

TReply RtspReadReply(THTTPClient& client, TRtspState& state) {
  TStreamBuffer& buffer = state.Buffer;
  // Frames ahead of the reply are dropped once whole; a frame still arriving
  // waits, so no more is dropped than is held.
  while (buffer.Fill() > 0 && buffer.Data()[0] == '$') {
    if (buffer.Fill() < 4) return TReply::kWait;
    const uint32_t frame = 4 + ReadBigEndian16(buffer.Data() + 2);
    if (buffer.Fill() < frame) return TReply::kWait;
    buffer.Consume(frame);
  }
  const std::string_view held(buffer.Data(), buffer.Fill());
  const size_t end = FindRtspHeadEnd(held);
  if (end == std::string_view::npos) return TReply::kWait;
  const std::string head(held.substr(0, end));
  buffer.Consume(static_cast<uint32_t>(end));
  if (!client.Log(head, kLogProtocol, kLogReceived)) return TReply::kStop;

  const bool success = head.size() > 10 && StrStartsWithNoCase(head, "rtsp/") && head[5] >= '1' && head[5] <= '9' &&
                       std::isdigit(static_cast<unsigned char>(head[7])) && head[8] == ' ' && head[9] == '2';
  if (success) {
    const std::string session = GetKeywordValue(head, "session:");
    if (!session.empty()) state.Session = CutAtSemicolon(session);
    if (state.State == 1) {
      client.ResponseHeader = head;
      client.StatusCode = ParseStatusCode(head);
    } else if (state.State != 104) {
      return TReply::kSuccess;
    }
    const int64_t length = std::atoll(GetKeywordValue(head, "content-length:").c_str());
    state.PendingLength = length < 0 || length > kRtspBufferSize ? 0 : static_cast<int32_t>(length);
    if (length > kRtspBufferSize) return Fail(client, state, kTextBufferFull) ? TReply::kStop : TReply::kStop;
    if (static_cast<uint32_t>(state.PendingLength) <= buffer.Fill()) {
      if (state.State == 104) {
        buffer.Consume(buffer.Fill());
        state.State = 3;
        return SendRtspSetup(client, state) ? TReply::kWait : TReply::kStop;
      }
      const std::string_view body(buffer.Data(), static_cast<size_t>(state.PendingLength));
      state.Description = std::string(body.substr(0, body.find('\0')));
      buffer.Consume(static_cast<uint32_t>(state.PendingLength));
      state.State = 2;
      return RtspDescription(client, state) ? TReply::kWait : TReply::kStop;
    }
    if (state.State < 3) ++state.State;
    return TReply::kSuccess;
  }

  int32_t status = ParseStatusCode(head);
  if (StrStartsWithNoCase(head, "redirect ")) status = 302;
  if (status != 302 && state.State >= 3 && state.State <= 100 && state.WindowsMedia && !state.SetupByControl) {
    state.SetupByControl = true;
    state.State = 3;
    state.SetupsSent = 0;
    return SendRtspSetup(client, state) ? TReply::kWait : TReply::kStop;
  }
  if (status != 302 && state.State == 104) {
    state.State = 3;
    buffer.Consume(buffer.Fill());
    return SendRtspSetup(client, state) ? TReply::kWait : TReply::kStop;
  }
  if (status != 302 && state.State != 1) {
    // A session set up by its only control attribute has no stream type
    // this capture keeps: a server that refuses it says so by the refusal.
    const bool kept = state.WindowsMedia || !state.StreamMime.empty();
    Fail(client, state, kept ? kTextSetupError : kTextKindNotKept);
    return TReply::kStop;
  }
  if (status != 302 && head.size() > 10 && head[9] == '5' && !state.DescribeRetried) {
    state.DescribeRetried = true;
    return SendRtspDescribe(client, state, false, "", "", head.compare(0, 7, "HTTP/1.") == 0) ? TReply::kWait
                                                                                              : TReply::kStop;
  }
  client.ResponseHeader = head;
  if (status == 401 && !state.Rn5Sent && !client.User().empty() &&
      foundation::LowerAscii(GetKeywordValue(head, "www-authenticate:")).find("rn5 ") != std::string::npos) {
    const std::string challenge = GetKeywordValue(head, "www-authenticate:");
    client.StatusCode = 200;
    return SendRtspDescribe(client, state, true, QuotedParamValue(challenge, "nonce="),
                            QuotedParamValue(challenge, "realm="), false)
               ? TReply::kWait
               : TReply::kStop;
  }
  CompleteAsRead(client, state, status);
  return TReply::kStop;
}

// --- stream data ----------------------------------------------------------

bool CompleteAtEndPackets(THTTPClient& client, TRtspState& state) {
  if (state.RealMedia && !state.RawSingle) {
    if (!state.RealMedia->WriteRealMediaIndex()) return false;
    if (!state.RealMedia->RewriteRealMediaHeader()) return false;
  }
  client.Active = false;
  if (client.TimeOut > 0) platform::KillTimer(client.Window(), kTimerMain);
  client.PostData.clear();
  client.RtspKeptAlive = true;
  platform::SetTimer(client.Window(), kTimerKeepAlive,
                     static_cast<uint32_t>(client.KeepAliveSeconds > 0 ? client.KeepAliveSeconds * 1000 : 10000));
  client.Completed = true;
  state.Buffer.Free();
  if (!client.Log(kTextDownloadComplete, kLogResult)) return false;
  client.RaiseDone(kDoneComplete, 0);
  return false;
}

// Answers or logs a message of the server; false when the client went.
enum class TFrame { kDone, kWait, kStop };

TFrame ServerMessage(THTTPClient& client, TRtspState& state) {
  TStreamBuffer& buffer = state.Buffer;
  const std::string_view held(buffer.Data(), buffer.Fill());
  const size_t end = FindRtspHeadEnd(held);
  if (end == std::string_view::npos) return TFrame::kWait;
  const std::string head(held.substr(0, end));
  buffer.Consume(static_cast<uint32_t>(end));
  if (!client.Log(head, kLogProtocol, kLogReceived)) return TFrame::kStop;
  if (StrStartsWithNoCase(head, "rtsp")) return TFrame::kDone;
  if (!SendRequest(client, BuildRtspNotUnderstood(GetKeywordValue(head, "cseq:"), std::time(nullptr))))
    return TFrame::kStop;
  if (PosNoCase("x-notice: 2101", head) != 0) {
    client.Finalize();
    return TFrame::kStop;
  }
  return TFrame::kDone;
}

// Drops bytes up to the next plausible frame start.
TFrame Resynchronise(TRtspState& state) {
  TStreamBuffer& buffer = state.Buffer;
  const char* d = buffer.Data();
  const uint32_t fill = buffer.Fill();
  for (uint32_t i = 1; i < fill; ++i) {
    if (d[i] != '$') continue;
    if (i + 1 >= fill) break;
    const auto channel = static_cast<uint8_t>(d[i + 1]);
    if (state.WindowsMedia) {
      if (channel != 0 && channel != 0x50) continue;
      if (i + 5 >= fill) {
        buffer.Consume(i);
        return TFrame::kWait;
      }
      if (static_cast<uint8_t>(d[i + 4]) != 0x80 || static_cast<uint8_t>(d[i + 5]) != 0xE0) continue;
    } else if (channel > 1) {
      continue;
    }
    buffer.Consume(i);
    return TFrame::kDone;
  }
  return TFrame::kWait;
}

TFrame WindowsMediaFrame(THTTPClient& client, TRtspState& state, uint32_t length) {
  TStreamBuffer& buffer = state.Buffer;
  const char* f = buffer.Data();
  if (length < 16) {
    // Too short for the RTP head and the payload head: refused, not read.
    if (!client.Log("Interleaved frame of " + std::to_string(length) + " bytes is too short; dropped.", kLogInfo))
      return TFrame::kStop;
    buffer.Consume(4 + length);
    return TFrame::kDone;
  }
  uint32_t extra = 0;
  if (static_cast<uint8_t>(f[13]) & 0x10) {
    const bool nextIsFrame = buffer.Fill() > 4 + length && f[4 + length] == '$';
    const bool asfStart = length >= 19 && static_cast<uint8_t>(f[20]) == 0x82 && f[21] == 0 && f[22] == 0;
    if (!nextIsFrame && !asfStart) {
      if (buffer.Fill() <= 4 + length) return TFrame::kWait;
      extra = 4;
    }
  }
  if (length < 16 + extra || buffer.Fill() < 4 + length + extra) {
    if (buffer.Fill() < 4 + length + extra) return TFrame::kWait;
    buffer.Consume(4 + length + extra);
    return TFrame::kDone;
  }
  const uint32_t timestamp = ReadBigEndian32(f + 8);
  if (timestamp > state.HighestTimestamp) {
    state.HighestTimestamp = timestamp;
    state.StreamTime = static_cast<int32_t>(timestamp);
  }
  const std::string_view packet(f + 20 + extra, length - 16 - extra);
  const TStreamStep step = DeliverAsfDataPacket(client, state, packet, true);
  if (step == TStreamStep::kGone || step == TStreamStep::kStopped) return TFrame::kStop;
  buffer.Consume(4 + length + extra);
  if (std::chrono::steady_clock::now() - state.LastKeepAlive > StreamSettings().KeepAliveInterval &&
      !SendKeepAlive(client, state))
    return TFrame::kStop;
  return TFrame::kDone;
}

int32_t StreamForKind(const TRtspState& state, uint8_t kind) {
  const auto& streams = state.RealMedia->Streams;
  auto named = [&streams](const char* word) -> int32_t {
    for (size_t i = 0; i < streams.size(); ++i)
      if (foundation::LowerAscii(streams[i]->Name).find(word) != std::string::npos) return static_cast<int32_t>(i);
    return -1;
  };
  if (streams.empty()) return -1;
  if (kind == 0x40) {
    if (streams.size() == 2) return 0;
    const int32_t audio = named("audio");
    return audio >= 0 ? audio : 0;
  }
  if (kind == 0x42) return streams.size() == 2 ? 1 : named("video");
  const std::string name = foundation::LowerAscii(streams[0]->Name);
  return name.find("audio") == std::string::npos && name.find("video") == std::string::npos ? 0 : -1;
}

TFrame RealNetworksFrame(THTTPClient& client, TRtspState& state, uint32_t length) {
  TStreamBuffer& buffer = state.Buffer;
  const char* f = buffer.Data();
  uint8_t kind = static_cast<uint8_t>(f[4]);
  uint32_t offset = 0;
  if (length < 1) {
    buffer.Consume(4 + length);
    return TFrame::kDone;
  }
  if (kind != 0x40 && kind != 0x41 && kind != 0x42) {
    kind = length > 9 ? static_cast<uint8_t>(f[13]) : 0xFF;
    offset = 9;
  }
  if (length <= offset + 2) {
    buffer.Consume(4 + length);
    if (kind == 0) {
      ++state.EndPackets;
      if (state.EndPackets == state.StreamCount && client.Active) {
        CompleteAtEndPackets(client, state);
        return TFrame::kStop;
      }
    }
    return TFrame::kDone;
  }
  if (length < offset + 10) {
    if (!client.Log("RDT packet of " + std::to_string(length) + " bytes is too short; dropped.", kLogInfo))
      return TFrame::kStop;
    buffer.Consume(4 + length);
    return TFrame::kDone;
  }
  const char* p = f + 4 + offset;
  const uint32_t sequence = ReadBigEndian16(p + 1);
  const bool keyFrame = (static_cast<uint8_t>(p[3]) & 1) == 0;
  uint32_t timestamp = ReadBigEndian32(p + 4);
  if (kind == 0x40 || kind == 0x42) {
    if (state.Live && state.FirstTimestamp >= 0 && timestamp - static_cast<uint32_t>(state.FirstTimestamp) > 10000)
      state.FirstTimestamp = timestamp;
    if (state.FirstTimestamp < 0) state.FirstTimestamp = timestamp;
    if (state.Live) timestamp -= static_cast<uint32_t>(state.FirstTimestamp);
    if (state.RealMedia->TimeOffset != 0 && state.RealMedia->TimeOffset > timestamp) {
      buffer.Consume(4 + length);
      return TFrame::kDone;
    }
  }
  const std::string_view payload(p + 10, length - offset - 10);
  if (state.RawSingle) {
    if (sequence == 0 && state.StreamMime.find("vnd.rn-jpegstream") != std::string::npos)
      state.JpegOffset = static_cast<uint32_t>(FindJpegStart(payload));
    // The JPEG start found in the stream's first packet may lie beyond a
    // later, shorter one: such a packet is dropped, never read past its end.
    if (state.JpegOffset > payload.size()) {
      if (!client.Log("JPEG start lies beyond its frame; frame dropped.", kLogInfo)) return TFrame::kStop;
      buffer.Consume(4 + length);
      return TFrame::kDone;
    }
    std::string_view data = payload.substr(state.JpegOffset);
    std::optional<std::string> smil;
    if (state.StreamMime.find("vnd.rn-rmadriver") != std::string::npos ||
        state.StreamMime.find("application/smil") != std::string::npos) {
      smil = ExtractSmilDocument(data);
      if (!smil) {
        if (!client.Log("SMIL document is cut longer than its frame; frame dropped.", kLogInfo)) return TFrame::kStop;
        buffer.Consume(4 + length);
        return TFrame::kDone;
      }
      data = *smil;
    }
    if (client.OnData) {
      if (!client.Log(std::to_string(client.Position) + " bytes of " + client.GetURL() + ".", kLogProgress))
        return TFrame::kStop;
      bool stop = false;
      if (!client.RaiseData(data.data(), stop, static_cast<int32_t>(data.size()))) return TFrame::kStop;
      if (stop) return TFrame::kStop;
      client.Position += static_cast<int64_t>(data.size());
    }
    buffer.Consume(4 + length);
    return TFrame::kDone;
  }
  if (timestamp > static_cast<uint32_t>(state.PlayStart) &&
      timestamp - static_cast<uint32_t>(state.PlayStart) > 20000) {
    ++state.CommandSequence;
    const std::string text = "SET_PARAMETER " + Url(client) +
                             " RTSP/1.0\r\nCSeq: " + std::to_string(state.CommandSequence) +
                             "\r\nSetDeliveryBandwidth: Bandwidth=" + std::to_string(state.Bandwidth) +
                             ";BackOff=0\r\nSession: " + state.Session + "\r\n\r\n";
    if (!SendRequest(client, text)) return TFrame::kStop;
    state.PlayStart = static_cast<int32_t>(timestamp);
  }
  const int32_t stream = StreamForKind(state, kind);
  if (stream < 0) {
    buffer.Consume(4 + length);
    return TFrame::kDone;
  }
  if (timestamp > state.HighestTimestamp) {
    state.HighestTimestamp = timestamp;
    state.StreamTime = static_cast<int32_t>(timestamp);
  }
  if (!state.RealMedia->WriteMediaPacket(static_cast<size_t>(stream), timestamp, keyFrame, payload))
    return TFrame::kStop;
  buffer.Consume(4 + length);
  return TFrame::kDone;
}

bool ReadRtspData(THTTPClient& client, TRtspState& state) {
  for (;;) {
    TStreamBuffer& buffer = state.Buffer;
    if (!buffer.Exists() || buffer.Fill() < 4) return true;
    const char* d = buffer.Data();
    TFrame result;
    if (d[0] == '$') {
      const uint32_t length = ReadBigEndian16(d + 2);
      if (buffer.Fill() < 4 + length) return true;
      const bool wm = state.WindowsMedia ||
                      (length >= 2 && static_cast<uint8_t>(d[4]) == 0x80 && static_cast<uint8_t>(d[5]) == 0xE0);
      if (wm) {
        result = WindowsMediaFrame(client, state, length);
      } else if (!state.RealMedia) {
        buffer.Consume(4 + length);
        result = TFrame::kDone;
      } else {
        result = RealNetworksFrame(client, state, length);
      }
    } else if (StrStartsWithNoCase(std::string_view(d, buffer.Fill()), "rtsp") ||
               StrStartsWithNoCase(std::string_view(d, buffer.Fill()), "set_parameter") ||
               StrStartsWithNoCase(std::string_view(d, buffer.Fill()), "parameter")) {
      result = ServerMessage(client, state);
    } else {
      result = Resynchronise(state);
    }
    if (result == TFrame::kStop) return false;
    if (result == TFrame::kWait) return true;
  }
}

bool EnterData(THTTPClient& client, TRtspState& state) {
  // A session set up by its only control attribute (a plain RTP stream such
  // as H.264 or AAC) announced nothing this capture can write: it ends here,
  // so that no empty file is reported as a capture.
  if (!state.WindowsMedia && !state.RawSingle && !state.RealMedia) return Fail(client, state, kTextKindNotKept);
  state.State = 103;
  if (!state.WindowsMedia && !state.RawSingle && state.RealMedia && client.OnData) {
    const std::string& header = state.RealMedia->HeaderBytes;
    client.Position = static_cast<int64_t>(header.size());
    if (!client.Log(std::to_string(client.Position) + " bytes of " + client.GetURL() + ".", kLogProgress)) return false;
    if (client.RangeStart <= 0) {
      bool stop = false;
      if (!client.RaiseData(header.data(), stop, static_cast<int32_t>(header.size()))) return false;
      if (stop) return false;
    }
    if (!state.RealMedia->ReplayRealMediaData()) return false;
  }
  return ReadRtspData(client, state);
}

// The replies before the data, by state.
bool RunStates(THTTPClient& client, TRtspState& state) {
  for (;;) {
    const int32_t before = state.State;
    const uint32_t fill = state.Buffer.Fill();
    TReply reply = TReply::kWait;
    switch (state.State) {
      case 0:
        return true;
      case 1:
        reply = RtspReadReply(client, state);
        break;
      case 2:
      case 105:
        if (state.PendingLength < 0 || static_cast<uint32_t>(state.PendingLength) > fill) return true;
        if (state.State == 105) {
          state.Buffer.Consume(fill);
          state.State = 3;
          if (!SendRtspSetup(client, state)) return false;
          return true;
        } else {
          const std::string_view body(state.Buffer.Data(), static_cast<size_t>(state.PendingLength));
          state.Description = std::string(body.substr(0, body.find('\0')));
          state.Buffer.Consume(static_cast<uint32_t>(state.PendingLength));
          state.State = 3;
          if (!RtspDescription(client, state)) return false;
        }
        break;
      case 103:
        return ReadRtspData(client, state);
      default:
        reply = RtspReadReply(client, state);
        if (reply == TReply::kSuccess) {
          if (state.State >= 3 && state.State <= 99) {
            if (!SendRtspSetup(client, state)) return false;
          } else if (state.State == 100) {
            if (!SendRtspSubscribe(client, state)) return false;
          } else if (state.State == 101) {
            if (!SendRtspPlay(client, state)) return false;
          } else if (state.State == 102) {
            return EnterData(client, state);
          } else if (state.State == 104) {
            state.State = 105;
          }
        }
        break;
    }
    if (reply == TReply::kStop) return false;
    if (state.State == before && state.Buffer.Fill() == fill) return true;
    if (!state.Buffer.Exists()) return true;
  }
}

// The OPTIONS reply (state 0): session facts, the dialect, then DESCRIBE.
bool RtspOptionsReply(THTTPClient& client, TRtspState& state) {
  const std::string_view held(state.Buffer.Data(), state.Buffer.Fill());
  const size_t end = FindRtspHeadEnd(held);
  if (end == std::string_view::npos) return true;
  const std::string head(held.substr(0, end));
  state.Buffer.Consume(static_cast<uint32_t>(end));
  client.HeadersDone = true;
  // A continued start keeps the first transfer's header for the owner.
  (client.Continuing ? HttpTransferOf(client).ResumeHeader : client.ResponseHeader) = head;
  if (!client.Log(head, kLogProtocol, kLogReceived)) return false;
  state.Challenge = GetKeywordValue(head, "realchallenge1:");
  const std::string session = GetKeywordValue(head, "session:");
  if (!session.empty()) state.Session = CutAtSemicolon(session);
  state.ServerText = GetKeywordValue(head, "server:");
  if (StrStartsWithNoCase(state.ServerText, "wmserver/")) state.WindowsMedia = true;
  return SendRtspDescribe(client, state, false, "", "", head.compare(0, 7, "HTTP/1.") == 0);
}

// The proxy's answer to the tunnel's GET. Below 500 the tunnel is open: the
// OPTIONS request goes through it and the replies follow on this
// connection. A server error moves the tunnel port on and starts again,
// until the cycle is back at its first port.
bool TunnelReply(THTTPClient& client, TRtspState& state) {
  const std::string_view held(state.Buffer.Data(), state.Buffer.Fill());
  const size_t end = FindRtspHeadEnd(held);
  if (end == std::string_view::npos) return true;
  const std::string head(held.substr(0, end));
  state.Buffer.Consume(static_cast<uint32_t>(end));
  if (!client.Log(head, kLogProtocol, kLogReceived)) return false;
  const int32_t status = ParseStatusCode(head);
  if (status > 0 && status < 500) {
    state.TunnelOpen = true;
    state.CommandSequence = 1;
    return SendRequest(client, BuildRtspOptions(client));
  }
  const int32_t next = NextWalkPort(kTunnelPorts, client.TunnelPort);
  client.TunnelPort = next == 0 ? kTunnelPorts.front() : next;
  if (next != 0) {
    client.ResponseHeader.clear();
    client.StatusCode = 0;
    client.CloseSockets();
    if (client.Start(false)) return false;
  }
  client.ResponseHeader = head;
  // A start that failed may have replaced the session state.
  TRtspState* now = FindRtspState(client);
  if (now == nullptr) return client.FailTransfer(ConnectFailedText(client.ProxyHost)) && false;
  return CompleteAsRead(client, *now, status);
}

// Opens the tunnel's POST connection to the proxy, once the GET connection
// is established; its head goes out when it connects.
bool OpenPostConnection(THTTPClient& client, TRtspState& state) {
  client.DataSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.DataSocket < 0 ||
      platform::AsyncSelect(client.DataSocket, client.Window(), kMsgSocket,
                            platform::FD_READ | platform::FD_WRITE | platform::FD_CONNECT | platform::FD_CLOSE) != 0)
    return client.FailTransfer(kTextSocketError);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = client.ConnectedAddress;
  address.sin_port = htons(static_cast<uint16_t>(client.ProxyPort));
  state.PostPending = BuildRtspTunnelPost(client) + state.PostPending;
  state.CommandSequence = 1;
  if (!client.Log(BuildRtspTunnelPost(client), kLogProtocol, kLogSent)) return false;
  if (platform::SocketConnect(client.DataSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS)
    return client.FailTransfer(ConnectFailedText(client.ProxyHost));
  return true;
}

// Notices of the tunnel's POST connection: it only sends; what the proxy
// answers on it is read and dropped.
TReadResult PostSocketEvent(THTTPClient& client, TRtspState& state, int event, int error) {
  switch (event) {
    case platform::FD_CONNECT:
      if (error != 0) {
        return client.FailTransfer(ConnectFailedText(client.ProxyHost)) ? TReadResult::kNoData : TReadResult::kGone;
      }
      state.PostConnected = true;
      [[fallthrough]];
    case platform::FD_WRITE:
      if (!FlushPost(client, state)) {
        return client.FailTransfer(kTextSocketError) ? TReadResult::kNoData : TReadResult::kGone;
      }
      return TReadResult::kNoData;
    case platform::FD_READ: {
      char dropped[512];
      return platform::SocketReceive(client.DataSocket, dropped, sizeof dropped) > 0 ? TReadResult::kReadData
                                                                                     : TReadResult::kNoData;
    }
    case platform::FD_CLOSE:
      platform::SocketClose(client.DataSocket);
      client.DataSocket = -1;
      state.PostConnected = false;
      return TReadResult::kNoData;
    default:
      return TReadResult::kNoData;
  }
}

TReadResult RtspRead(THTTPClient& client, int socket) {
  if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
  const ssize_t received =
      platform::SocketReceive(socket, client.ReceiveBuffer.get(), static_cast<size_t>(client.ReceiveCapacity()));
  if (received <= 0) return TReadResult::kNoData;
  return RtspStep(client, client.ReceiveBuffer.get(), static_cast<int32_t>(received)) ? TReadResult::kReadData
                                                                                      : TReadResult::kGone;
}

TReadResult RtspSocketEvent(THTTPClient& client, int socket, int event, int error) {
  TRtspState* tunnel = FindRtspState(client);
  if (tunnel != nullptr && !tunnel->Tunnelled) tunnel = nullptr;
  if (tunnel != nullptr && socket == client.DataSocket && socket >= 0)
    return PostSocketEvent(client, *tunnel, event, error);
  if (socket != client.Socket || client.Socket < 0) return TReadResult::kNoData;
  switch (event) {
    case platform::FD_CONNECT: {
      if (IsLateConnectFailure(client, error)) return EndLateConnectFailure(client);
      const bool connecting = client.Phase == kPhaseConnecting;
      const TReadResult result = HttpSocketEvent(client, socket, event, error);
      if (result == TReadResult::kGone || !connecting || tunnel == nullptr || !client.Connected ||
          FindRtspState(client) != tunnel || tunnel->CommandSequence != 0 || client.DataSocket >= 0)
        return result;
      return OpenPostConnection(client, *tunnel) ? result : TReadResult::kGone;
    }
    case platform::FD_READ:
      return client.Active && FindRtspState(client) ? RtspRead(client, socket) : TReadResult::kNoData;
    case platform::FD_CLOSE:
      if (!client.Connected) return TReadResult::kNoData;
      client.CloseSockets();
      platform::KillTimer(client.Window(), kTimerMain);
      if (!client.Active) return TReadResult::kNoData;
      if (RtspToHttp(client)) return TReadResult::kNoData;
      return EndRtspStream(client) ? TReadResult::kNoData : TReadResult::kGone;
    default:
      return HttpSocketEvent(client, socket, event, error);
  }
}

void RtspTimer(THTTPClient& client) {
  if (!RtspConnectTimedOut(client)) StreamTimer(client);
}

}  // namespace

size_t FindJpegStart(std::string_view payload) {
  const size_t at = payload.find("\xFF\xD8\xFF");
  return at == std::string_view::npos ? 0 : at;
}

std::optional<std::string> ExtractSmilDocument(std::string_view data) {
  if (!StrStartsWithNoCase(data, "(smil-document")) return std::string(data);
  const size_t doc = data.find("(doc", 14);
  const size_t quote = doc == std::string_view::npos ? doc : data.find('"', doc + 4);
  if (quote == std::string_view::npos) return std::string(data);
  std::string text(data.substr(quote + 1));
  ReplaceAll(text, "\\\"", "\"");
  // The document is followed by a closing quote, a ")" and a NUL.
  constexpr size_t kTail = 3;
  if (text.size() < kTail) return std::nullopt;
  text.resize(text.size() - kTail);
  return text;
}

int32_t NextWalkPort(const std::vector<int32_t>& walk, int32_t port) {
  for (size_t i = 0; i < walk.size(); ++i) {
    if (walk[i] != port) continue;
    const int32_t next = walk[(i + 1) % walk.size()];
    return next == walk.front() ? 0 : next;
  }
  return 0;
}

size_t FindRtspHeadEnd(std::string_view bytes) {
  size_t best = std::string_view::npos;
  size_t bestEnd = std::string_view::npos;
  for (std::string_view pattern : {"\r\n\r\n", "\r\r", "\n\n", "\n\r\n\r"}) {
    const size_t at = bytes.find(pattern);
    if (at != std::string_view::npos && (best == std::string_view::npos || at < best)) {
      best = at;
      bestEnd = at + pattern.size();
    }
  }
  return bestEnd;
}

TRtspState* FindRtspState(THTTPClient& client) {
  return dynamic_cast<TRtspState*>(client.StreamState.get());
}

std::string BuildRtspOptions(THTTPClient& client) {
  return "OPTIONS rtsp://" + client.Host() + ":" + std::to_string(client.Port()) + " RTSP/1.0\r\nCSeq: 1\r\n" +
         kRtspUserAgent + "ClientChallenge: " + kRtspClientChallenge +
         "\r\nPlayerStarttime: [05/08/2002:14:08:53 03:00]\r\nCompanyID: " + kRtspCompanyId + "\r\n" + kNullGuid +
         "RegionData:\r\nClientID: " + ClientSettings().RealPlayerClientId + "\r\n" +
         BuildProxyAuthorizationLine(RequestFieldsOf(client)) + "Pragma: initiate-session\r\n\r\n";
}

std::string BuildRtspTunnelGet(THTTPClient& client) {
  return "GET http://" + client.Host() + ":" + std::to_string(client.TunnelPort) + kTunnelPath + kRtspTunnelId +
         "?1=\"1\" HTTP/1.0\r\n" + kTunnelAgent + kTunnelExpires + "Pragma: no-cache\r\n" + kTunnelAccept +
         "ClientID: Win98_4.10_6.0.11.872_RealPlayer_RN10PD_ru_586\r\n" +
         BuildProxyAuthorizationLine(RequestFieldsOf(client)) + "X-Actual-URL: " + client.GetURL() + "\r\n\r\n";
}

std::string BuildRtspTunnelPost(THTTPClient& client) {
  return "POST http://" + client.Host() + ":" + std::to_string(client.TunnelPort) + kTunnelPath + " HTTP/1.0\r\n" +
         kTunnelAgent + "Pragma: no-cache\r\n" + kTunnelExpires + kTunnelAccept +
         "Content-type: application/x-pncmd\r\nContent-length: 32767\r\n" +
         BuildProxyAuthorizationLine(RequestFieldsOf(client)) + "\r\n" + kRtspTunnelId + "\r\n\r\n";
}

std::string StartRtspSession(THTTPClient& client) {
  auto fresh = std::make_unique<TRtspState>();
  TRtspState& state = *fresh;
  client.StreamState = std::move(fresh);
  state.Bandwidth = ClientSettings().StreamBandwidth;
  state.Buffer.Create(kRtspBufferSize);
  if (client.ProxyKind == kProxyHttp) {
    // The replies come on this connection once the proxy answered its GET;
    // the requests follow on the POST connection opened when it connects.
    state.Tunnelled = true;
    state.CommandSequence = 0;
    return BuildRtspTunnelGet(client);
  }
  state.CommandSequence = 1;
  return BuildRtspOptions(client);
}

std::string BuildRtspDescribe(THTTPClient& client, TRtspState& state, bool auth, std::string_view nonce,
                              std::string_view realm, bool asGet) {
  ++state.CommandSequence;
  const std::string url = Url(client);
  const bool wmLike =
      state.WindowsMedia || PosNoCase(".asf", url) != 0 || PosNoCase(".wmv", url) != 0 || PosNoCase(".wma", url) != 0;
  std::string text = asGet ? "GET " + url + " HTTP/1.0\r\n" : "DESCRIBE " + url + " RTSP/1.0\r\n";
  text += "CSeq: " + std::to_string(state.CommandSequence) + "\r\nAccept: application/sdp\r\n";
  if (!state.Session.empty()) text += "Session: " + state.Session + "\r\n";
  if (!client.IfModifiedSince.empty())
    text += "If-Modified-Since: " + std::string(foundation::TrimBlanks(client.IfModifiedSince)) + "\r\n";
  if (client.OnCookie) {
    std::string cookie;
    if (client.RaiseCookie(cookie) && !cookie.empty()) text += "Cookie: " + cookie + "\r\n";
  }
  if (wmLike) {
    text += kWmUserAgent;
  } else {
    text += "Bandwidth: " + std::to_string(state.Bandwidth) + "\r\n" + kNullGuid +
            "RegionData:\r\nClientID: " + ClientSettings().RealPlayerClientId +
            "\r\nSupportsMaximumASMBandwidth: 1\r\nLanguage: en-US, en, *\r\n";
  }
  if (auth) {
    text += RtspRn5AuthorizationLine(client.User(), client.Password(), nonce, realm);
    state.Rn5Sent = true;
  } else if (!client.User().empty()) {
    text += "Authorization: Basic " + foundation::Base64Encode(client.User() + ":" + client.Password()) + "\r\n";
  }
  if (!wmLike && !state.DescribeRetried) text += "Require: com.real.retain-entity-for-setup\r\n";
  if (wmLike)
    text +=
        "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.eosmsg, "
        "com.microsoft.wm.predstrm\r\n";
  return text + "\r\n";
}

std::string BuildRtspSetup(THTTPClient& client, TRtspState& state) {
  ++state.CommandSequence;
  const std::string sequence = "CSeq: " + std::to_string(state.CommandSequence) + "\r\n";
  if (state.WindowsMedia) {
    const TWmStream stream = static_cast<size_t>(state.SetupsSent) < state.WmStreams.size()
                                 ? state.WmStreams[state.SetupsSent]
                                 : TWmStream{};
    const std::string path = state.SetupByControl || !stream.Control.empty()
                                 ? "/" + stream.Control
                                 : "/stream=" + std::to_string(stream.Number);
    std::string text =
        "SETUP " + UrlWithoutQuery(Url(client)) + path + " RTSP/1.0\r\n" + sequence + kWmUserAgent + kWmAcceptHeaders;
    if (!state.PlaylistId.empty()) text += "X-Playlist-Gen-Id: " + state.PlaylistId + "\r\n";
    if (!state.Session.empty())
      text += (PosNoCase("helix", state.ServerText) != 0 ? "If-match: " : "Session: ") + state.Session + "\r\n";
    return text + "Transport: RTP/AVP/TCP;unicast;interleaved=" + (state.SetupsSent == 0 ? "0-1" : "2-3") +
           ";ssrc=54f33838;mode=PLAY\r\n\r\n";
  }
  std::string text =
      "SETUP " + Url(client) + "/streamid=" + std::to_string(state.SetupsSent) + " RTSP/1.0\r\n" + sequence;
  if (state.SetupsSent == 0) text += RtspRealChallengeResponse(state.Challenge);
  text += kRnTransport;
  const std::string& s = state.Session.empty() ? state.EntityTag : state.Session;
  return text + (state.SetupsSent == 0 ? "If-match: " : "Session: ") + s + "\r\n\r\n";
}

std::string BuildRtspControlSetup(THTTPClient& client, TRtspState& state, const std::string& control) {
  ++state.CommandSequence;
  return "SETUP " + Url(client) + "/" + control + " RTSP/1.0\r\nCSeq: " + std::to_string(state.CommandSequence) +
         "\r\nIf-match: " + state.Session + "\r\n" + kRnTransport + "\r\n";
}

std::string BuildRtspNotUnderstood(const std::string& cseq, std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S ", &utc);
  return "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: " + cseq + "\r\nDate: " + date + "GMT\r\n\r\n";
}

std::string BuildRtspPlay(THTTPClient& client, TRtspState& state) {
  ParseRangeAttributes(state.Description, state.RangeStartSeconds, state.RangeEndSeconds);
  const std::string& path = client.Path();
  const size_t question = path.find('?');
  std::string range;
  if (question != std::string::npos) {
    const std::string_view query = std::string_view(path).substr(question + 1);
    const long double start = ParseTimeParam("start=", query);
    if (start != 0 && start > state.RangeStartSeconds && start < state.RangeEndSeconds) state.RangeStartSeconds = start;
    const long double end = ParseTimeParam("end=", query);
    if (end != 0 && end > state.RangeStartSeconds && end < state.RangeEndSeconds) state.RangeEndSeconds = end;
  } else if (client.RangeStart <= 0 && foundation::StrEndsWithNoCase(path, ".wm")) {
    range = "0.000-";
  }
  state.PlayStart = static_cast<int32_t>(std::llround(state.RangeStartSeconds * 1000));
  if (client.RangeStart != 0 && state.RangeStartSeconds * 1000 < client.RangeStart)
    state.RangeStartSeconds = static_cast<long double>(client.RangeStart) / 1000;
  if (range != "0.000-") {
    int64_t total = 0;
    range = FormatNptRange(state.RangeStartSeconds, state.RangeEndSeconds, &total);
    if (total > 0) state.TotalDuration = static_cast<uint32_t>(total);
  }
  if (state.RawSingle) state.TotalDuration = kDurationUnknowable;
  if (state.RealMedia && !state.RealMedia->ContinuedFile.empty()) {
    const long double continued = static_cast<long double>(state.RealMedia->HighestTimestamp) / 1000;
    if (state.RangeEndSeconds - 2 > continued) range = FormatNptRange(continued, state.RangeEndSeconds);
  }
  ++state.CommandSequence;
  std::string text = "PLAY " + Url(client) + " RTSP/1.0\r\nCSeq: " + std::to_string(state.CommandSequence) + "\r\n" +
                     kRtspUserAgent + "Session: " + state.Session + "\r\n";
  if (state.WindowsMedia)
    text +=
        "Speed: 5.000\r\nBandwidth: 2147483647\r\nX-Accelerate-Streaming: "
        "AccelDuration=100000;AccelBandwidth=2147483647\r\n";
  return text + "Range: npt=" + range + "\r\n\r\n";
}

bool RtspStep(THTTPClient& client, const char* bytes, int32_t count) {
  TRtspState* found = FindRtspState(client);
  if (found == nullptr || !found->Buffer.Exists()) return true;
  TRtspState& state = *found;
  if (count > 0 && !state.Buffer.Append(bytes, static_cast<uint32_t>(count)))
    return Fail(client, state, kTextBufferFull);
  if (state.Tunnelled && !state.TunnelOpen) {
    if (!TunnelReply(client, state)) return false;
    if (!state.TunnelOpen) return true;
  }
  if (state.State == 0 && !RtspOptionsReply(client, state)) return false;
  return RunStates(client, state);
}

bool EndRtspStream(THTTPClient& client) {
  TRtspState* found = FindRtspState(client);
  if (found == nullptr) return client.FailTransfer(kTextClosedEarly);
  TRtspState& state = *found;
  if (state.State != 103) return Fail(client, state, kTextClosedEarly);
  if (state.WindowsMedia) {
    if (!WriteAsfIndex(client)) return false;
  } else if (state.RealMedia && !state.RawSingle) {
    if (!state.RealMedia->WriteRealMediaIndex()) return false;
    if (!state.RealMedia->RewriteRealMediaHeader()) return false;
  }
  client.Active = false;
  client.PostData.clear();
  state.Buffer.Free();
  if (!client.Log("Download complete. Status: " + StatusReasonText(client.StatusCode, true) + ".", kLogResult))
    return false;
  return client.RaiseDone(kDoneClosed, 0);
}

void InstallRtspProtocol() {
  SetProtocolHandler(kProtocolRtsp, SocketProtocol(StartHttpTransfer, RtspSocketEvent, RtspTimer, HttpLookupAnswer));
}

}  // namespace vt::net
