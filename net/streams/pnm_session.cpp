#include "net/streams/pnm_session.h"

#include <algorithm>
#include <ctime>

#include "net/client/http_connect.h"
#include "net/client/http_reader.h"
#include "net/client/http_response.h"
#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/client/md5.h"
#include "net/client/protocol_table.h"
#include "net/streams/mms_http.h"
#include "net/streams/pnm_header.h"
#include "platform/byte_order.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

constexpr char kTextProtocolError[] = "PNM protocol error.";
constexpr char kErrorHeader[] = "HTTP/1.0 400 Error\r\n\r\n";
constexpr char kTextClosedEarly[] = "Connection closed before the stream started.";
constexpr char kTextBufferFull[] = "Stream buffer is full: PNM bytes dropped.";
constexpr uint8_t kKeyFrameFlag = 2;
// A greeting is "PNA" and six more bytes.
constexpr int32_t kGreetingSize = 9;
constexpr size_t kChallengeSize = 64;

// The restart of the time-out fallback that asks for the second hello; set
// only around that start.
THTTPClient* secondHelloFor = nullptr;

bool Send(THTTPClient& client, const std::string& bytes) {
  if (SendOnControlSocket(client, bytes)) return true;
  client.FailTransfer(kTextSocketError);
  return false;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%d%m%Y", &local);
  std::string date(text);
  // A year of fewer than four digits cannot fill its place.
  if (date.size() < 8) date = date.substr(0, 4) + "2009";
  return date;
}

bool LogPosition(THTTPClient& client) {
  return client.Log(std::to_string(client.Position) + " bytes of " + client.GetURL() + ".", kLogProgress);
}

// --- the header ---------------------------------------------------------------

// The header of a complete read: the capture, the header through OnData,
// the challenge answered. On return `leftOver` holds what the packet reader
// takes (a first packet behind the challenge record) and `mime` the first
// stream's type. False when the client went away or the transfer ended.
bool ParsePnmHeader(THTTPClient& client, TPnmState& state, const TPnmHeader& header, std::string_view bytes,
                    std::string& leftOver, std::string& mime) {
  state.Buffer.Create(kPnmBufferSize);
  state.FirstTimestamp = -1;
  state.TotalDuration = header.TotalDuration;
  auto capture = std::make_unique<TRealMediaCapture>(client);
  capture->StreamCount = 1;
  capture->HeaderBytes = header.HeaderBytes;
  capture->DataSizePosition = header.DataSizePosition;
  capture->TotalDuration = header.TotalDuration;
  for (size_t i = 0; i < header.Streams.size(); ++i) {
    const TPnmStreamChunk& chunk = header.Streams[i];
    // Each stream is filed under the number its rebuilt packets carry: its
    // place in the list.
    auto stream = std::make_unique<TRTSPStreamHeader>(client, static_cast<int32_t>(i));
    stream->DurationPosition = chunk.DurationPosition;
    stream->Name = chunk.Name;
    stream->MimeType = chunk.MimeType;
    if (i == 0 && stream->Name.empty()) {
      stream->Name = chunk.MimeType.find("audio") != std::string::npos   ? "audio"
                     : chunk.MimeType.find("video") != std::string::npos ? "video"
                                                                         : "other";
    }
    capture->Streams.push_back(std::move(stream));
  }
  mime = header.Streams.front().MimeType;
  state.RealMedia = std::move(capture);

  const std::string& headerBytes = state.RealMedia->HeaderBytes;
  client.Position = static_cast<int64_t>(headerBytes.size());
  if (!LogPosition(client)) return false;
  leftOver = std::string(bytes);  // an owner's stop keeps every byte for the packet reader
  if (client.RangeStart <= 0) {
    bool stop = false;
    if (!client.RaiseData(headerBytes.data(), stop, static_cast<int32_t>(headerBytes.size()))) return false;
    if (stop) return true;
  }

  leftOver.clear();
  if (header.RecordAt == std::string_view::npos) return true;
  const std::string_view record = bytes.substr(header.RecordAt);
  const size_t length = 8 + static_cast<uint8_t>(record[7]);
  if (static_cast<uint8_t>(record[7]) == kChallengeSize) {
    const std::string response = PnmChallengeResponse(record.substr(8, kChallengeSize));
    if (!Send(client, std::string("#\0 ", 3) + response)) return false;
  }
  if (record.size() > length && record[length] == 'Z') leftOver = std::string(record.substr(length));
  return true;
}

// The synthesized reply of a header without its required chunks.
bool ProtocolError(THTTPClient& client) {
  client.CloseTransfer();
  client.Completed = true;
  client.StatusCode = 400;
  client.ResponseHeader = kErrorHeader;
  bool handled = false;
  if (!client.RaiseHeaders(handled) || handled) return false;
  if (!client.Log(kTextProtocolError, kLogResult)) return false;
  client.RaiseDone(kDoneClosed, 0);
  return false;
}

bool PnmAppendData(THTTPClient& client, TPnmState& state, const char* bytes, uint32_t count);

// How long a header that may go on waits for its next read before it is
// taken as it is.
constexpr uint32_t kHeaderSettleMs = 500;

bool TryHeader(THTTPClient& client, TPnmState& state, bool settled);

// State 1: gathers the header (every read, however short, since a header
// split across reads may leave only a few bytes in one of them), then the 200 reply, "B" when nothing came
// with the header, and the packets that did.
bool HeaderRead(THTTPClient& client, TPnmState& state, const char* bytes, int32_t count) {
  if (state.PendingHeader.size() + static_cast<size_t>(count) > kPnmBufferSize) return ProtocolError(client);
  state.PendingHeader.append(bytes, static_cast<size_t>(count));
  return TryHeader(client, state, false);
}

// Takes the gathered header when it is complete. One that may go on (it
// ends at a chunk's end) is taken only `settled`, when no read followed it
// for a moment.
bool TryHeader(THTTPClient& client, TPnmState& state, bool settled) {
  TPnmHeader header;
  const TPnmHeaderResult result = ReadPnmHeaderChunks(state.PendingHeader, header);
  state.HeaderSettling = false;
  if (result == TPnmHeaderResult::kIncomplete) return true;
  if (result == TPnmHeaderResult::kBroken) return ProtocolError(client);
  if (header.MayContinue && !settled) {
    state.HeaderSettling = true;
    platform::SetTimer(client.Window(), kTimerMain, kHeaderSettleMs);
    return true;
  }
  const std::string read = std::move(state.PendingHeader);
  state.PendingHeader.clear();
  std::string leftOver, mime;
  if (!ParsePnmHeader(client, state, header, read, leftOver, mime)) return false;

  client.StatusCode = 200;
  client.HeadersDone = true;
  client.ResponseHeader = "HTTP/1.0 200 OK\r\nContent-type: " + mime + "\r\n\r\n";
  if (!client.Log(client.ResponseHeader, kLogProtocol, kLogReceived)) return false;
  bool handled = false;
  if (!client.RaiseHeaders(handled) || handled) return false;
  if (leftOver.empty()) {
    if (!Send(client, "B")) return false;
    state.BeginSent = true;
    platform::SetTimer(client.Window(), kTimerMain, PnmBeginWaitMs());
  }
  state.State = 103;
  if (leftOver.empty()) return true;
  return PnmAppendData(client, state, leftOver.data(), static_cast<uint32_t>(leftOver.size()));
}

// --- the packets -------------------------------------------------------------

bool EndAtEndPacket(THTTPClient& client, TPnmState& state) {
  if (!client.Active) return true;
  if (!state.RealMedia->WriteRealMediaIndex() || !state.RealMedia->RewriteRealMediaHeader()) return false;
  client.CloseTransfer();
  client.Completed = true;
  state.Buffer.Free();
  if (!client.Log(kTextDownloadComplete, kLogResult)) return false;
  client.RaiseDone(kDoneComplete, 0);
  return false;
}

enum class TPacket { kDone, kWait, kStop };

// One "Z" packet at the front of the buffer, rebuilt in place into a
// RealMedia media packet and delivered.
TPacket DataPacket(THTTPClient& client, TPnmState& state) {
  TStreamBuffer& buffer = state.Buffer;
  if (buffer.Fill() < 3) return TPacket::kWait;
  char* p = buffer.Data();
  const uint32_t length = platform::ReadBigEndianAt(std::string_view(p, 3), 1, 2);
  if (buffer.Fill() < 3 + length) return TPacket::kWait;
  if (length < kPnmMinPacketLength) {
    // Too short for the packet header it is rebuilt into: refused, not read.
    buffer.Consume(3 + length);
    return client.Log("PNM packet of " + std::to_string(length) + " bytes is too short; dropped.", kLogInfo)
               ? TPacket::kDone
               : TPacket::kStop;
  }
  TRealMediaCapture& capture = *state.RealMedia;
  const std::string_view packet(p, 3 + length);
  const uint32_t sequence = platform::ReadBigEndianAt(packet, 5, 2);
  const uint8_t flags = static_cast<uint8_t>(p[14]);
  const uint32_t timestamp = platform::ReadBigEndianAt(packet, 9, 4);
  if (state.FirstTimestamp == -1) state.FirstTimestamp = timestamp;
  // A place beyond the list files the packet under the first stream.
  const uint8_t place = static_cast<uint8_t>(p[13]) < capture.Streams.size() ? static_cast<uint8_t>(p[13]) : 0;
  TRTSPStreamHeader& stream = *capture.Streams[place];
  stream.LastTimestamp = timestamp;
  ++capture.PacketsWritten;
  ++stream.PacketCount;
  if (timestamp > capture.HighestTimestamp) {
    capture.HighestTimestamp = timestamp;
    state.StreamTime = static_cast<int32_t>(timestamp);
  }
  const uint32_t offsetInData = capture.DataBytesWritten;
  capture.DataBytesWritten += length;
  p[5] = p[3];
  p[6] = p[4];
  p[3] = p[4] = p[7] = 0;
  p[8] = static_cast<char>(place);
  p[13] = 0;
  if (sequence == 0 || (flags & kKeyFrameFlag) != 0) {
    stream.AddIndexEntry(timestamp, offsetInData, capture.PacketsWritten - 1);
    stream.LastKeyFrameTimestamp = static_cast<int32_t>(timestamp);
  }
  client.Position += length;
  bool stop = false;
  if (client.OnData) {
    if (!LogPosition(client)) return TPacket::kStop;
    if (!client.RaiseData(p + 3, stop, static_cast<int32_t>(length))) return TPacket::kStop;
  }
  // The packet is rebuilt and delivered: it leaves the buffer even when the
  // owner stops, so that it is never read a second time in its new shape.
  buffer.Consume(3 + length);
  return stop ? TPacket::kStop : TPacket::kDone;
}

// Packets until none is complete. False when the reading ended.
bool ReadPnmPackets(THTTPClient& client, TPnmState& state) {
  for (;;) {
    TStreamBuffer& buffer = state.Buffer;
    if (!buffer.Exists() || buffer.Fill() == 0) return true;
    const char first = buffer.Data()[0];
    if (first == 'E') return EndAtEndPacket(client, state);
    if (first == 'Z') {
      const TPacket result = DataPacket(client, state);
      if (result == TPacket::kStop) return false;
      if (result == TPacket::kWait) return true;
      continue;
    }
    // Bytes between packets: skipped up to the next packet start.
    const std::string_view held(buffer.Data(), buffer.Fill());
    const size_t next = held.find('Z');
    buffer.Consume(next == std::string_view::npos ? buffer.Fill() : static_cast<uint32_t>(next));
  }
}

// Appends what fits and reads packets, until the bytes are used up: a read
// may be larger than the room a partial packet leaves.
bool PnmAppendData(THTTPClient& client, TPnmState& state, const char* bytes, uint32_t count) {
  while (count > 0) {
    TStreamBuffer& buffer = state.Buffer;
    if (!buffer.Exists()) return true;
    const uint32_t take = std::min(count, buffer.Capacity() - buffer.Fill());
    if (take == 0) return client.Log(kTextBufferFull, kLogInfo);
    buffer.Append(bytes, take);
    bytes += take;
    count -= take;
    if (!ReadPnmPackets(client, state)) return false;
  }
  return true;
}

// --- the connection ----------------------------------------------------------

TReadResult PnmReadNotice(THTTPClient& client, int socket) {
  if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
  const ssize_t received =
      platform::SocketReceive(socket, client.ReceiveBuffer.get(), static_cast<size_t>(client.ReceiveCapacity()));
  if (received <= 0) return TReadResult::kNoData;
  return PnmRead(client, client.ReceiveBuffer.get(), static_cast<int32_t>(received)) ? TReadResult::kReadData
                                                                                     : TReadResult::kGone;
}

TReadResult PnmSocketEvent(THTTPClient& client, int socket, int event, int error) {
  if (socket != client.Socket || client.Socket < 0) return TReadResult::kNoData;
  TPnmState* state = FindPnmState(client);
  // The hello goes out as the transfer's request once connected.
  if (state != nullptr && !state->Hello.empty()) {
    client.RequestText = std::move(state->Hello);
    state->Hello.clear();
  }
  switch (event) {
    case platform::FD_READ:
      if (HasTunnelProxy(client) && !HttpTransferOf(client).TunnelReady) return HttpHandshakeReply(client);
      return client.Active && state != nullptr ? PnmReadNotice(client, socket) : TReadResult::kNoData;
    case platform::FD_CLOSE:
      if (!client.Connected) return TReadResult::kNoData;
      client.CloseSockets();
      platform::KillTimer(client.Window(), kTimerMain);
      if (!client.Active) return TReadResult::kNoData;
      return EndPnmStream(client) ? TReadResult::kNoData : TReadResult::kGone;
    default:
      return HttpSocketEvent(client, socket, event, error);
  }
}

bool PnmStart(THTTPClient& client, bool continuing) {
  const bool second = secondHelloFor == &client;
  secondHelloFor = nullptr;
  const std::string hello = StartPnm(client, second);
  FindPnmState(client)->Hello = hello;
  // The transfer's start prepares an HTTP request in RequestText; the
  // socket handler puts the hello in its place before the connect sends it.
  return StartHttpTransfer(client, continuing);
}

// Timer 1: a PNM transfer whose header came but no packet first asks again
// with the second hello, then as RTSP; anything else is the stream's
// time-out.
void PnmTimer(THTTPClient& client) {
  TPnmState* state = FindPnmState(client);
  if (state != nullptr && state->State == 1 && state->HeaderSettling) {
    if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
    TryHeader(client, *state, true);
    return;
  }
  const bool waiting = state != nullptr && (!state->RealMedia || state->RealMedia->PacketsWritten == 0) &&
                       !client.Completed && client.Phase == kPhaseIdle && client.StatusCode >= 200 &&
                       client.StatusCode <= 255;
  if (!waiting) return StreamTimer(client);
  const bool askAgain = state->BeginSent && !state->SecondHello;
  client.ForgetLookups();
  auto clear = [&client]() {
    client.HeadersDone = false;
    client.ResponseHeader.clear();
    client.StatusCode = 0;
  };
  clear();
  if (askAgain) {
    secondHelloFor = &client;
    const bool started = client.Start(false);
    secondHelloFor = nullptr;
    if (started) return;
  }
  client.SetProtocol(kProtocolRtsp);
  clear();
  client.Start(false);
}

}  // namespace

uint32_t& PnmBeginWaitMs() {
  static uint32_t ms = 10000;
  return ms;
}

TPnmState* FindPnmState(THTTPClient& client) {
  return dynamic_cast<TPnmState*>(client.StreamState.get());
}

std::string BuildPnmHello(const std::string& path, bool second, const std::string& date) {
  std::string hello = PnmHelloTemplate(second);
  if (date.size() >= 8) {
    hello.replace(kPnmHelloTimestampAt + 1, 2, date, 0, 2);
    hello.replace(kPnmHelloTimestampAt + 4, 2, date, 2, 2);
    hello.replace(kPnmHelloTimestampAt + 7, 4, date, 4, 4);
  }
  std::string_view name(path);
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  name = name.substr(0, 0xFFFF);
  platform::AppendBigEndian(hello, static_cast<uint32_t>(name.size()), 2);
  hello += name;
  return hello + "y";
}

std::string StartPnm(THTTPClient& client, bool second, const std::string& date) {
  auto fresh = std::make_unique<TPnmState>();
  fresh->SecondHello = second;
  client.StreamState = std::move(fresh);
  return BuildPnmHello(client.Path(), second, date.empty() ? Today() : date);
}

std::string PnmChallengeResponse(std::string_view challenge) {
  const std::string key = PnmClientKey();
  std::string block;
  platform::AppendBigEndian(block, kPnmChallengeWords[0], 4);
  platform::AppendBigEndian(block, kPnmChallengeWords[1], 4);
  std::string mixed(challenge.substr(std::min<size_t>(32, challenge.size()), 32));
  mixed.resize(48, '\0');
  for (size_t i = 0; i < mixed.size() && i < key.size(); ++i) mixed[i] = static_cast<char>(mixed[i] ^ key[i]);
  block += mixed;
  block.append(8, '\0');
  return TCrMD5::ToHex(TCrMD5::Of(block));
}

bool PnmRead(THTTPClient& client, const char* bytes, int32_t count) {
  TPnmState* found = FindPnmState(client);
  if (found == nullptr || count <= 0) return true;
  TPnmState& state = *found;
  switch (state.State) {
    case 0:
      if (count < kGreetingSize || std::string_view(bytes, 3) != "PNA") return true;
      state.State = 1;
      // The header may follow the greeting in the same read.
      if (count == kGreetingSize) return true;
      return HeaderRead(client, state, bytes + kGreetingSize, count - kGreetingSize);
    case 1:
      return HeaderRead(client, state, bytes, count);
    default:
      return PnmAppendData(client, state, bytes, static_cast<uint32_t>(count));
  }
}

bool EndPnmStream(THTTPClient& client) {
  TPnmState* found = FindPnmState(client);
  // Nothing of a capture came: no file to report as complete.
  if (found == nullptr || !found->RealMedia) return client.FailTransfer(kTextClosedEarly);
  TPnmState& state = *found;
  if (!state.RealMedia->WriteRealMediaIndex() || !state.RealMedia->RewriteRealMediaHeader()) return false;
  client.CloseTransfer();
  state.Buffer.Free();
  if (!client.Log("Download complete. Status: " + StatusReasonText(client.StatusCode, true) + ".", kLogResult))
    return false;
  return client.RaiseDone(kDoneClosed, 0);
}

void InstallPnmProtocol() {
  SetProtocolHandler(kProtocolPnm, SocketProtocol(PnmStart, PnmSocketEvent, PnmTimer, HttpLookupAnswer));
}

}  // namespace vt::net
