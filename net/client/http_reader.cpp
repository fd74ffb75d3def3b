#include "net/client/http_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "foundation/text/string_scan.h"
#include "net/client/connection_pool.h"
#include "net/client/http_connect.h"
#include "net/client/http_response.h"
#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/streams/mms_http.h"
#include "platform/internet.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

using foundation::BufStartsWithNoCase;

// True when `value` holds `word` in any letter case.
bool HoldsWordNoCase(std::string_view value, std::string_view word) {
  return foundation::FindInRangeNoCase(value, word, nullptr, true) != nullptr;
}

// A surplus beyond the announced length is counted only for sizes a 32-bit
// count can hold.
constexpr int64_t kSurplusSizeLimit = 2000000000;
constexpr int32_t kRefillReadSize = 10;
// Bytes one read notice may take while the socket has more.
constexpr int64_t kBytesPerNotice = 1 << 20;

bool SizeLimitPassed(const THTTPClient& client, int64_t size) {
  return client.SizeLimitKB > 0 && size > client.SizeLimitKB * 1024;
}

// True when the server keeps the connection open after this response:
// HTTP/1.1 unless it says "close", HTTP/1.0 only when it says "keep-alive".
bool ServerKeepsConnection(THTTPClient& client) {
  const std::string_view connection = client.HeaderValue(THeaderKey::kConnection);
  const std::string& header = client.ResponseHeader;
  if (BufStartsWithNoCase(header, "http/1.1")) return !HoldsWordNoCase(connection, "close");
  return BufStartsWithNoCase(header, "http/1.0") && HoldsWordNoCase(connection, "keep-alive");
}

// Puts the socket into the pool when the response ended exactly at its end
// and the server keeps the connection: the next request to the server uses it.
void KeepConnection(THTTPClient& client) {
  if (client.Socket < 0 || client.Continuing || !KeepsConnections(client) || !ServerKeepsConnection(client)) {
    return;
  }
  if (platform::AsyncSelect(client.Socket, platform::kNoWindow, 0, 0) != 0) return;
  ParkConnection(ConnectionKeyOf(client), client.Socket, client.ConnectedAddress);
  client.Socket = -1;
}

// Ends a transfer as complete with a result line and OnDone. With
// `bodyEnded`, every byte of the response has been read and nothing more:
// the connection may serve another request.
TReadResult EndTransfer(THTTPClient& client, const std::string& text, int32_t code, bool bodyEnded = false) {
  if (bodyEnded) KeepConnection(client);
  client.CloseTransfer();
  client.Completed = true;
  if (!client.Log(text, kLogResult)) return TReadResult::kGone;
  return client.RaiseDone(code, 0) ? TReadResult::kReadData : TReadResult::kGone;
}

TReadResult EndNotModified(THTTPClient& client) {
  if (!client.Active) return TReadResult::kReadData;
  client.ResponseHeader = NotModifiedHeader(client.ResponseHeader);
  client.StatusCode = 304;
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return TReadResult::kGone;
  if (handled) return TReadResult::kReadData;
  return EndTransfer(client, ReadCompleteText(304), kDoneComplete);
}

// Body delivery: plain bytes go to OnData as they are. Each returns false
// when the owner stopped the call (Stop) or moved on (`gone`).
using TDeliver = bool (*)(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int32_t count, bool& gone);

bool DeliverPlain(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int32_t count, bool& gone) {
  bool stop = false;
  gone = !client.RaiseData(bytes, stop, count);
  transfer.Stopped = stop;
  return !gone && !stop;
}

// Framed bytes (chunks, ultravox frames) go through the decoder, which hands
// on the payload only.
bool DeliverFramed(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int32_t count, bool& gone) {
  bool stop = false;
  const int64_t framingBefore = transfer.Decoder.FramingBytes();
  const bool going = transfer.Decoder.Feed(std::string_view(bytes, static_cast<size_t>(count)),
                                           [&](const char* payload, int32_t size) {
                                             if (!client.RaiseData(payload, stop, size)) {
                                               gone = true;
                                               return false;
                                             }
                                             return !stop;
                                           });
  if (gone) return false;
  transfer.Stopped = stop;
  if (transfer.Decoder.Broken()) {
    // A size line that is no number (or a frame without its mark) leaves no
    // way to find the payload: the body is lost, not complete.
    gone = !client.FailTransfer(kTextBrokenFraming);
    return false;
  }
  // Framing was counted as body by the reader: Position counts payload only.
  const int64_t framing = transfer.Decoder.FramingBytes() - framingBefore;
  client.Position -= framing;
  if (client.TotalSize > 0) client.BytesLeft += framing;
  if (transfer.Decoder.Finished()) client.BytesLeft = 0;
  return going;
}

void AppendNumber(std::string& text, int64_t number) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, written.ptr);
}

// The progress line of a read, written into the transfer's room for it.
const std::string& ProgressText(THTTPClient& client, THttpTransfer& transfer) {
  std::string& text = transfer.ProgressText;
  text.clear();
  if (client.TotalSize > 0) {
    const double done = 100.0 - static_cast<double>(client.BytesLeft) / static_cast<double>(client.TotalSize) * 100.0;
    AppendNumber(text, std::lround(done));
    text.append("% of ");
    AppendNumber(text, client.TotalSize);
  } else {
    AppendNumber(text, client.Position);
  }
  return text.append(" bytes of ").append(client.GetURL()).append(".");
}

// The line of the first bytes of an answer, in the same room.
const std::string& TransferringText(THTTPClient& client, THttpTransfer& transfer) {
  std::string& text = transfer.ProgressText;
  text.clear();
  return text.append("Transferring data from ").append(client.GetURL()).append(".");
}

// Body bytes of one read, whatever their framing: counting, progress,
// delivery, and the end once everything announced has arrived.
// `lengthText` is the Content-Length text with the first body bytes, else "".
TReadResult ReadBody(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count,
                     std::string_view lengthText, TDeliver deliver) {
  if (!client.Active || client.ResponseHeader.empty()) return TReadResult::kReadData;
  const int32_t status = client.StatusCode;
  if (lengthText == "0" || (status > 299 && (!client.ReadErrorBodies || (status >= 301 && status <= 304)))) {
    // The rest of a body not read stays in the socket: only an empty body
    // leaves the connection clean.
    return EndTransfer(client, ReadCompleteText(status), kDoneComplete, lengthText == "0" && count == 0);
  }
  if (count > client.BytesLeft && client.BytesLeft > 0 && client.BytesLeft < kSurplusSizeLimit) {
    client.ExtraBytes = static_cast<int32_t>(count - client.BytesLeft);
    count = client.BytesLeft;
  } else {
    client.ExtraBytes = 0;
  }
  client.BytesLeft -= count;
  client.Position += count;
  if (count > kRefillReadSize) transfer.ReconnectsLeft = ReconnectBudget();

  if (count > 0) {
    if (!client.Log(ProgressText(client, transfer), kLogProgress)) return TReadResult::kGone;
    bool gone = false;
    if (client.OnData && !deliver(client, transfer, bytes, static_cast<int32_t>(count), gone)) {
      return gone ? TReadResult::kGone : TReadResult::kReadData;
    }
  }
  if (client.BytesLeft > 0 && !SizeLimitPassed(client, client.Position)) return TReadResult::kReadData;

  if (SizeLimitPassed(client, client.Position)) return EndTransfer(client, kTextSizeLimit, kDoneSizeLimit);
  std::string& text = transfer.LogLine;
  text.assign(kTextDownloadComplete);
  if (status > 299) {
    text = CompleteStatusText(status);
  } else if (client.KnownSize != 0 || !client.IfModifiedSince.empty()) {
    text += ".";
  }
  // A plain body read to its announced length and not a byte beyond.
  const bool bodyEnded = client.TotalSize > 0 && client.BytesLeft == 0 && client.ExtraBytes == 0 && !transfer.Chunked;
  return EndTransfer(client, text, kDoneComplete, bodyEnded);
}

// --- the states of the reader, one function each ----------------------------

TReadResult ReadBodyByLength(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count,
                             std::string_view lengthText = {}) {
  return ReadBody(client, transfer, bytes, count, lengthText, DeliverPlain);
}

// The size line, chunk data and chunk trailer states are the decoder's
// (body_decoder.h), fed here read by read.
TReadResult ReadChunked(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count,
                        std::string_view lengthText = {}) {
  return ReadBody(client, transfer, bytes, count, lengthText, DeliverFramed);
}

TReadResult ReadUltravox(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count,
                         std::string_view lengthText = {}) {
  return ReadBody(client, transfer, bytes, count, lengthText, DeliverFramed);
}

constexpr int32_t kMmsHttpPort = 80;
constexpr int32_t kMmsTcpPort = 1755;

// The same URL over MMS over TCP on its own port, as a continued start.
bool SwitchToMmsTcp(THTTPClient& client) {
  const std::string path = client.Path();
  client.CloseSockets();
  client.SetProtocol(kProtocolMmst);
  client.SetPort(kMmsTcpPort);
  client.SetPath(path);
  return client.Start(true);
}

// An MMS-over-HTTP connection closed. Before anything arrived, or after a
// 403, the URL is tried over MMS over TCP; otherwise the capture goes on
// with its play pass or completes.
TReadResult MmsHttpClose(THTTPClient& client, THttpTransfer& transfer) {
  const bool nothing = client.ResponseHeader.empty() && client.Position == 0;
  const bool refused = !client.ResponseHeader.empty() && client.StatusCode == 403;
  if (transfer.ReconnectsLeft > 0 &&
      ((client.Port() == kMmsHttpPort && (nothing || refused)) || (client.Port() == kMmsTcpPort && nothing))) {
    --transfer.ReconnectsLeft;
    if (SwitchToMmsTcp(client)) return TReadResult::kNoData;
  }
  return EndMmsHttpStream(client) ? TReadResult::kNoData : TReadResult::kGone;
}

// An MMS-over-HTTP body: counted like any body, then handed to the stream
// code, which delivers what it makes of the framed packets.
TReadResult ReadMmsStream(THTTPClient& client, THttpTransfer&, const char* bytes, int64_t count) {
  if (!client.Active || client.ResponseHeader.empty()) return TReadResult::kReadData;
  const int32_t status = client.StatusCode;
  if (status > 299 && (!client.ReadErrorBodies || (status >= 301 && status <= 304))) {
    return EndTransfer(client, ReadCompleteText(status), kDoneComplete);
  }
  client.BytesLeft -= count;
  client.Position += count;
  if (count > kRefillReadSize) HttpTransferOf(client).ReconnectsLeft = ReconnectBudget();
  if (!ParseMmsHttpData(client, bytes, static_cast<int32_t>(count))) return TReadResult::kGone;
  return TReadResult::kReadData;
}

// The header of an mms reply is complete: the stream code takes the body,
// or the URL is fetched again as plain HTTP (a reply without a Windows
// Media type or stream features, or a body that is an ASF file itself).
TReadResult MmsHeaderComplete(THTTPClient& client, THttpTransfer& transfer, const char* body, int64_t bodyCount) {
  client.HeadersDone = true;
  if (!BufStartsWithNoCase(client.ResponseHeader, "http")) {
    transfer.ReadState = THttpReadState::kBodyByLength;
    return ReadBodyByLength(client, transfer, body, bodyCount);
  }
  if (client.StatusCode == 404) {
    // "clip.wmv;arguments" may be unknown where "clip.wmv" is served.
    if (const size_t cut = client.Path().find(';'); cut != std::string::npos) {
      client.SetPath(client.Path().substr(0, cut));
      client.CloseTransfer();
      client.Start(false);
      return TReadResult::kGone;
    }
    if (client.Port() == kMmsHttpPort && transfer.ReconnectsLeft > 0) {
      if (SwitchToMmsTcp(client)) return TReadResult::kGone;
    }
  }
  const bool asfFile = bodyCount > 2 && body[0] == 0x30 && body[1] == 0x26;
  if (asfFile || ClassifyMmsReply(client.ResponseHeader) == TMmsReplyKind::kPlainHttp) {
    client.SetProtocol(kProtocolHttp);
    client.CloseSockets();
    client.Start(false);
    return TReadResult::kGone;
  }
  if (!client.Continuing) {
    const int64_t length = ContentLengthOf(client.ResponseHeader, client.ResponseHeaderIndex());
    if (length > 0) client.BytesLeft = client.TotalSize = length;
  }
  BeginMmsHttpStream(client);
  if (!client.Continuing) {
    bool handled = false;
    if (!client.RaiseHeaders(handled)) return TReadResult::kGone;
    if (handled) return TReadResult::kReadData;
  }
  transfer.ReadState = THttpReadState::kMmsStream;
  if (bodyCount <= 0) return TReadResult::kReadData;
  return ReadMmsStream(client, transfer, body, bodyCount);
}

// The body state a complete header leads to, with the body bytes of the
// read that completed it.
TReadResult EnterBody(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count,
                      std::string_view lengthText) {
  switch (transfer.ReadState) {
    case THttpReadState::kChunked:
      return ReadChunked(client, transfer, bytes, count, lengthText);
    case THttpReadState::kUltravox:
      return ReadUltravox(client, transfer, bytes, count, lengthText);
    default:
      return ReadBodyByLength(client, transfer, bytes, count, lengthText);
  }
}

// With the shared store on, every cookie the response sets is kept for the
// plain URL, so the library path sends it too.
void StoreResponseCookies(THTTPClient& client) {
  if (!ClientSettings().UseWinInetCookies) return;
  int offset = 0;
  for (;;) {
    const int before = offset;
    const std::string value = foundation::ReadKeywordValue(client.ResponseHeader, "set-cookie:", offset);
    if (offset <= before) return;
    if (!value.empty()) platform::InternetSetCookie(client.GetURL(), value);
  }
}

// Evaluates a complete header of a fresh response and chooses the body
// state; kNoData means "go on with the body".
TReadResult EvaluateHeader(THTTPClient& client, THttpTransfer& transfer, char firstBodyByte) {
  client.HeadersDone = true;
  transfer.ReadState = THttpReadState::kBodyByLength;
  if (!HasStatusScheme(client.ResponseHeader)) return TReadResult::kNoData;
  const int64_t length = ContentLengthOf(client.ResponseHeader, client.ResponseHeaderIndex());
  if (length > 0) {
    client.BytesLeft = client.TotalSize = length;
    if (SizeLimitPassed(client, length)) return EndTransfer(client, kTextSizeLimit, kDoneSizeLimit);
    if ((!client.IfModifiedSince.empty() && client.IfModifiedSince == client.HeaderValue(THeaderKey::kLastModified)) ||
        (client.KnownSize != 0 && client.KnownSize == length)) {
      return EndNotModified(client);
    }
  }
  StoreResponseCookies(client);
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return TReadResult::kGone;
  if (handled) return TReadResult::kReadData;
  // Some servers announce chunked coding and then send the page unframed
  // ("<html>..."): a body that begins like markup is taken as it is.
  transfer.Chunked =
      HoldsWordNoCase(client.HeaderValue(THeaderKey::kTransferEncoding), "chunked") && firstBodyByte != '<';
  // Ultravox radio servers ("Content-Type: misc/ultravox") send frames that
  // begin with "Z"; a body of that type without the mark stays plain.
  if (foundation::PosNoCase("ultravox", client.HeaderValue(THeaderKey::kContentType)) != 0 && firstBodyByte == 'Z') {
    transfer.Ultravox = transfer.Chunked = true;
  }
  transfer.Decoder.Reset(transfer.Ultravox ? TBodyDecoder::TFraming::kUltravox : TBodyDecoder::TFraming::kChunked);
  if (transfer.Chunked) transfer.ReadState = transfer.Ultravox ? THttpReadState::kUltravox : THttpReadState::kChunked;
  return TReadResult::kNoData;
}

// The header is complete (or there is none): its status, then the answer to
// a resume, or the evaluation of a fresh response and its first body bytes.
TReadResult HeaderComplete(THTTPClient& client, THttpTransfer& transfer, const char* body, int64_t bodyCount) {
  if (client.StatusCode == 0) client.StatusCode = ParseStatusCode(client.ResponseHeader);
  if (client.Protocol() == kProtocolMms) return MmsHeaderComplete(client, transfer, body, bodyCount);
  if (client.Continuing) {
    client.HeadersDone = true;
    transfer.ReadState = THttpReadState::kBodyByLength;
    // Only a partial answer continues the body where it broke off.
    if (ParseStatusCode(transfer.ResumeHeader) != 206) {
      client.CloseTransfer();
      client.Completed = false;
      if (!client.Log(kTextRegetNotSupported, kLogResult)) return TReadResult::kGone;
      return client.RaiseDone(kDoneClosed, 0) ? TReadResult::kReadData : TReadResult::kGone;
    }
    return ReadBodyByLength(client, transfer, body, bodyCount);
  }
  const TReadResult evaluated = EvaluateHeader(client, transfer, bodyCount > 0 ? body[0] : '\0');
  if (evaluated != TReadResult::kNoData) return evaluated;
  return EnterBody(client, transfer, body, bodyCount,
                   ContentLengthText(client.ResponseHeader, client.ResponseHeaderIndex()));
}

// Header lines, collected over as many reads as they take, until the blank
// line; the bytes after it are the first body bytes.
TReadResult ReadHeaders(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count) {
  std::string& header = client.Continuing ? transfer.ResumeHeader : client.ResponseHeader;
  const size_t before = header.size();
  header.append(bytes, static_cast<size_t>(count));
  int separator = 0;
  int end = FindHeaderEnd(header, separator);
  // The one index of the complete header serves every later lookup; a
  // multipart join changes the text and is indexed again.
  THeaderIndex index;
  if (end > 0) index = THeaderIndex(header);
  while (end > 0 && JoinMultipartHeader(header, end, separator, index)) {
    end = FindHeaderEnd(header, separator);
    index = THeaderIndex(header);
  }
  if (end == 0) {
    if (header.size() <= kMaxResponseHeader) return TReadResult::kReadData;  // wait for the rest
    return client.FailTransfer(kTextHeaderTooLarge) ? TReadResult::kReadData : TReadResult::kGone;
  }
  const size_t headerLength = static_cast<size_t>(end - 1 + separator);
  if (headerLength > kMaxResponseHeader) {
    return client.FailTransfer(kTextHeaderTooLarge) ? TReadResult::kReadData : TReadResult::kGone;
  }
  const char* body = bytes + (headerLength - before);
  const int64_t bodyCount = count - static_cast<int64_t>(headerLength - before);
  header.resize(headerLength);
  index.Truncate(headerLength);
  if (!client.Continuing) client.AdoptHeaderIndex(index);
  if (!client.Log(header, kLogProtocol, kLogReceived)) return TReadResult::kGone;
  return HeaderComplete(client, transfer, body, bodyCount);
}

// A response without any header: its bytes are all body, under a
// synthesized "200 OK".
TReadResult ReadHeaderless(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count) {
  client.ResponseHeader = kHeaderlessHeader;
  return HeaderComplete(client, transfer, bytes, count);
}

// The first bytes of a response say what it is. "HTTP/1.x", "ICY 200 OK"
// (radio servers) and "RTSP/1.0" (stream servers behind an HTTP tunnel)
// begin a header; anything else is a server that answers with the bare
// document ("<html>..."), as servers of the first HTTP did. A resumed
// request always has a header: the first answer's header is kept.
TReadResult ReadStatusLine(THTTPClient& client, THttpTransfer& transfer, const char* bytes, int64_t count) {
  if (!client.ResponseHeader.empty() || bytes[0] == 'H' || bytes[0] == 'I' || bytes[0] == 'R') {
    transfer.ReadState = THttpReadState::kHeaders;
    return ReadHeaders(client, transfer, bytes, count);
  }
  transfer.ReadState = THttpReadState::kHeaderless;
  return ReadHeaderless(client, transfer, bytes, count);
}

// One receive, handed to the state the reader stands in.
TReadResult ReadOnce(THTTPClient& client, THttpTransfer& transfer, int socket) {
  char* buffer = client.ReceiveBuffer.get();
  const ssize_t received = platform::SocketReceive(socket, buffer, static_cast<size_t>(client.ReceiveCapacity()));
  if (received <= 0) return TReadResult::kNoData;
  buffer[received] = '\0';
  transfer.ReusedConnection = false;  // the server answers on it
  switch (transfer.ReadState) {
    case THttpReadState::kStatusLine:
    case THttpReadState::kHeaders:
    case THttpReadState::kHeaderless:
      if (!client.Log(TransferringText(client, transfer), kLogProgress)) return TReadResult::kGone;
      if (transfer.ReadState == THttpReadState::kHeaders) return ReadHeaders(client, transfer, buffer, received);
      return ReadStatusLine(client, transfer, buffer, received);
    case THttpReadState::kBodyByLength:
      return ReadBodyByLength(client, transfer, buffer, received);
    case THttpReadState::kChunked:
      return ReadChunked(client, transfer, buffer, received);
    case THttpReadState::kUltravox:
      return ReadUltravox(client, transfer, buffer, received);
    case THttpReadState::kMmsStream:
      return ReadMmsStream(client, transfer, buffer, received);
  }
  return TReadResult::kNoData;
}

TReadResult OnReadNotice(THTTPClient& client, int socket) {
  THttpTransfer& transfer = HttpTransferOf(client);
  if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
  if (HasTunnelProxy(client) && !transfer.TunnelReady) return HttpHandshakeReply(client);
  if (client.Paused && client.HeadersDone) {
    client.DeferredSocket = socket;
    platform::KillTimer(client.Window(), kTimerMain);
    return TReadResult::kNoData;
  }
  // One notice reads what the socket holds, up to a bound that leaves the
  // loop free for other clients and timers: a notice per block would cost a
  // wake-up for every block. Each read is still delivered on its own, in
  // order, and the loop ends as soon as the transfer ends, the owner stops or
  // pauses it, or the socket has nothing more.
  TReadResult result = TReadResult::kNoData;
  const int64_t reads = std::max<int64_t>(1, kBytesPerNotice / client.ReceiveCapacity());
  for (int64_t read = 0; read < reads; ++read) {
    transfer.Stopped = false;
    const TReadResult outcome = ReadOnce(client, transfer, socket);
    if (outcome != TReadResult::kReadData) return read == 0 || outcome == TReadResult::kGone ? outcome : result;
    result = outcome;
    if (!client.Active || client.Socket != socket || client.Paused || transfer.Stopped) break;
  }
  return result;
}

// Close and resume: the server closed the connection. A body cut short of
// its known length is resumed on a new connection while the budget allows;
// otherwise the transfer ends here.
TReadResult ReadClose(THTTPClient& client, int socket) {
  THttpTransfer& transfer = HttpTransferOf(client);
  if (!client.Connected) return TReadResult::kNoData;
  if (client.BytesLeft <= 0) client.Completed = true;
  if (socket != client.Socket) return TReadResult::kNoData;
  client.CloseSockets();
  platform::KillTimer(client.Window(), kTimerMain);
  if (!client.Active) return TReadResult::kNoData;

  if (client.Protocol() == kProtocolMms) return MmsHttpClose(client, transfer);
  // A kept connection that the server closed while it was idle, before the
  // request reached it: the request goes again on a new connection.
  if (transfer.ReusedConnection && client.ResponseHeader.empty() && client.Position == 0) {
    return RetryOnFreshConnection(client) ? TReadResult::kNoData : TReadResult::kGone;
  }
  // A chunked body ends with its last chunk: a close before it leaves the
  // body cut, however much arrived, and it is never taken as whole.
  if (transfer.ReadState == THttpReadState::kChunked && !transfer.Decoder.Finished()) {
    return client.FailTransfer(kTextChunkedCut) ? TReadResult::kNoData : TReadResult::kGone;
  }
  client.Active = false;
  if (!client.Continuing && client.StatusCode == 0 && BufStartsWithNoCase(client.ResponseHeader, "http/") &&
      client.ResponseHeader.find("\r\n") != std::string::npos) {
    client.ResponseHeader += "\r\n";
    client.StatusCode = ParseStatusCode(client.ResponseHeader);
    if (client.StatusCode > 299) {
      if (!client.Log(client.ResponseHeader, kLogProtocol, kLogReceived)) return TReadResult::kGone;
      bool handled = false;
      if (!client.RaiseHeaders(handled)) return TReadResult::kGone;
      if (handled) return TReadResult::kNoData;
      client.Completed = true;
    }
  }
  const int32_t status = client.StatusCode;
  if (!client.Completed) {
    const std::string text = status != 200 ? CompleteStatusText(status) : CompleteText(client);
    if (!client.Log(text, kLogResult)) return TReadResult::kGone;
  }
  --transfer.ReconnectsLeft;
  if (client.Position > 0 && client.TotalSize > 0 && !client.Completed && status >= 200 && status <= 255 &&
      client.ResumeOnFailure && transfer.ReconnectsLeft > 0) {
    if (client.Start(true)) return TReadResult::kNoData;
  }
  client.PostData.clear();
  if (client.Completed && !client.Log(CompleteText(client), kLogResult)) return TReadResult::kGone;
  return client.RaiseDone(kDoneClosed, 0) ? TReadResult::kNoData : TReadResult::kGone;
}

}  // namespace

TReadResult HttpSocketEvent(THTTPClient& client, int socket, int event, int error) {
  if (socket != client.Socket || client.Socket < 0) return TReadResult::kNoData;
  switch (event) {
    case platform::FD_CONNECT:
      return client.Phase == kPhaseConnecting ? HttpConnectNotice(client, error) : TReadResult::kNoData;
    case platform::FD_WRITE:
      if (!SendPending(client)) client.FailTransfer(ConnectFailedText(client.Host()));
      return TReadResult::kNoData;
    case platform::FD_READ:
      return client.Active ? OnReadNotice(client, socket) : TReadResult::kNoData;
    case platform::FD_CLOSE:
      return ReadClose(client, socket);
    default:
      return TReadResult::kNoData;
  }
}

}  // namespace vt::net
