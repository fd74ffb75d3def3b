/*
 * Speaks MMS over TCP: it answers the server's command messages step by step until the stream
 * runs, then delivers the ASF header and data packets that come over the same connection. Received
 * bytes collect in the client's stream buffer, and each parse step takes at most one command or
 * packet from its front; if more is held, a posted kMsgMmstContinue brings the next step.
 * StartMmsTcp must run first, as it creates that buffer and resets the sequence number. Events
 * raised on the way may destroy the client, which is passed up as kGone or false, and nothing may
 * touch the client or its state after that.
 */
#include "net/streams/mms_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <initializer_list>

#include "foundation/text/string_scan.h"
#include "net/client/http_connect.h"
#include "net/client/http_reader.h"
#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/client/protocol_table.h"
#include "net/streams/mms_http.h"
#include "net/streams/stream_fallback.h"
#include "platform/byte_order.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

// Holds zero bytes, so users must pass the length 8 explicitly; as a plain C string it would end
// after the first byte.
constexpr char kCommandSignature[] = "\x01\x00\x00\x00\xCE\xFA\x0B\xB0";
// The signature, the length field and the "MMS " mark: 8 + 4 + 4 bytes. A command's length field
// counts only what follows them.
constexpr size_t kCommandPrefixSize = 16;
// Everything ahead of the payload, with the message id as its last four bytes, at offset 36.
constexpr size_t kCommandHeadSize = 40;
// Of these eight bytes the packet kind at 4 and the two-byte length at 6 are used; that length
// includes the header itself.
constexpr size_t kDataHeaderSize = 8;
constexpr char kPlayerName[] = "NSPlayer/9.00.00.2980; {7E667F5D-A661-495E-A512-F55686DDA178}";

// Server message ids (low byte).
constexpr uint8_t kReportConnected = 0x01;
constexpr uint8_t kReportTransport = 0x02;
constexpr uint8_t kReportError = 0x03;
constexpr uint8_t kReportStreaming = 0x05;
constexpr uint8_t kReportOpenFile = 0x06;
constexpr uint8_t kReportReadBlock = 0x11;
constexpr uint8_t kReportFunnel = 0x15;
constexpr uint8_t kReportAuthorization = 0x1A;
constexpr uint8_t kReportPing = 0x1B;
constexpr uint8_t kReportEnd = 0x1E;
constexpr uint8_t kReportStartPlaying = 0x21;
// The open-file report's word that is 0 when there is no such file.
constexpr size_t kOpenFileResultOffset = 92;

// Data packet kinds.
constexpr uint8_t kPacketAsfHeader = 2;
constexpr uint8_t kPacketAsfData = 0;
// Handled exactly like kind 0.
constexpr uint8_t kPacketAsfDataOther = 4;

std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t word : words) platform::AppendLittleEndian(out, word, 4);
  return out;
}

// Each byte of `text` as one UTF-16 code unit.
std::string Utf16Bytes(std::string_view text) {
  // This is right only for characters up to 0xFF that take one byte each; UTF-8 sequences would
  // come out as separate characters. No terminator is added, so callers that need one append two
  // zero bytes.
  std::string out;
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The answer to a server message, by its id's low byte; "" for none.
std::string AnswerFor(THTTPClient& client, uint8_t id, std::string_view message) {
  // The answers drive the set-up as a chain: connected, funnel, transport, open file, read block,
  // start playing, each sent on the report of the step before. The sequence number 0 given here is
  // a blank that SendCommand fills in.
  switch (id) {
    case kReportConnected:
      return BuildMmsCommand(kMmsFunnelInfo, 0, Words({0x00F0F0F0, 0x0004000B}));
    case kReportFunnel:
      return BuildMmsCommand(kMmsTransport, 0,
                             Words({0xF0F0F0F0, 0xFFFFFFFF, 0, 0x00A00000, 2}) +
                                 Utf16Bytes(MmsFunnelName(client.Socket)) + std::string(2, '\0'));
    case kReportTransport:
      // The file name goes out without the first character of the path. The path must not be
      // empty, as substr(1) would then throw.
      return BuildMmsCommand(
          kMmsOpenFile, 0,
          Words({1, 0xFFFFFFFF, 0, 0}) + Utf16Bytes(std::string_view(client.Path()).substr(1)) + std::string(2, '\0'));
    case kReportOpenFile:
      if (platform::ReadLittleEndianAt(message, kOpenFileResultOffset, 4) == 0) return "";
      return BuildMmsCommand(kMmsReadBlock, 0,
                             Words({1, 0, 0, 0x00008000, 0xFFFFFFFF, 0x00790064, 0, 0, 0, 0x40AC2000, 2, 0}));
    case kReportReadBlock:
    case kReportStartPlaying:
      return BuildMmsCommand(kMmsStartPlaying, 0, Words({1, 0x0001FFFF, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0}));
    case kReportPing:
      return BuildMmsCommand(kMmsPong, 0, Words({1, 0x0001FFFF}));
    default:
      return "";
  }
}

// Sends `command` with the next sequence number.
bool SendCommand(THTTPClient& client, TStreamState& state, std::string command) {
  // Offset 20 is where BuildMmsCommand puts the sequence: 8 signature, 4 length, 4 mark and 4 for
  // the length in units of eight. The command is taken by value, so the caller's text stays as it
  // was.
  platform::SetLittleEndianAt(command, 20, state.Sequence++, 4);
  return SendOnControlSocket(client, command);
}

std::string ContentTypeOf(const std::string& path) {
  if (foundation::StrEndsWithNoCase(path, ".wma")) return "audio/x-ms-wma";
  if (foundation::StrEndsWithNoCase(path, ".wmv")) return "video/x-ms-wmv";
  return "video/x-ms-asf";
}

// The server refused (no file, an error, no authorization): a completed
// read under a synthesized status. The message stays in the buffer.
TStreamStep EndWithStatus(THTTPClient& client, const char* header, int32_t status) {
  // Header and status are set before the first event, so that handlers see the synthesized reply.
  // A handler that takes over the reply ends this without a done event; otherwise done is
  // kDoneComplete even for an error status, and the owner has to look at StatusCode.
  client.ResponseHeader = header;
  client.StatusCode = status;
  if (!client.Log(client.ResponseHeader, kLogProtocol, kLogReceived)) return TStreamStep::kGone;
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return TStreamStep::kGone;
  if (handled) return TStreamStep::kStopped;
  client.Completed = true;
  client.CloseTransfer();
  if (!client.Log(ReadCompleteText(status), kLogResult)) return TStreamStep::kGone;
  return client.RaiseDone(kDoneComplete, 0) ? TStreamStep::kStopped : TStreamStep::kGone;
}

// The server's message carries no reply header that is used here, so one is made up from the path.
// kWait as the result means "go on" to HandleCommand, not that bytes are missing.
TStreamStep StreamingStarted(THTTPClient& client) {
  client.StatusCode = 200;
  client.ResponseHeader = "HTTP/1.0 200 OK\r\nContent-type: " + ContentTypeOf(client.Path()) + "\r\n\r\n";
  // From here on a pause takes effect: MmsTcpRead defers reads only when this is set, so the
  // set-up runs through even while paused.
  client.HeadersDone = true;
  if (!client.Log(client.ResponseHeader, kLogProtocol, kLogReceived)) return TStreamStep::kGone;
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return TStreamStep::kGone;
  return handled ? TStreamStep::kStopped : TStreamStep::kWait;
}

TStreamStep HandleCommand(THTTPClient& client, TStreamState& state) {
  const std::string_view held(state.Buffer.Data(), state.Buffer.Fill());
  if (held.size() < kCommandPrefixSize) return TStreamStep::kWait;
  // Added in 64 bits: a length field of 0xFFFFFFFF gives 4294967311 and fails the capacity test,
  // where 32 bits would wrap to 15.
  const uint64_t total = uint64_t{platform::ReadLittleEndianAt(held, 8, 4)} + kCommandPrefixSize;
  // A message the buffer can never hold, or too short for its own head,
  // leaves no way to find the next one.
  if (total > state.Buffer.Capacity() || total < kCommandHeadSize) return FailStreamFraming(client);
  // Nothing has been consumed or marked, so the next step finds the same signature at the front
  // and comes back here with more bytes.
  if (held.size() < total) return TStreamStep::kWait;
  // A view into the buffer, good only until Consume moves on; the answer must be built before
  // that.
  const std::string_view message = held.substr(0, static_cast<size_t>(total));
  const uint8_t id = static_cast<uint8_t>(message[36]);

  bool ended = false;
  switch (id) {
    case kReportStreaming: {
      const TStreamStep step = StreamingStarted(client);
      if (step != TStreamStep::kWait) return step;
      break;
    }
    case kReportOpenFile:
      if (platform::ReadLittleEndianAt(message, kOpenFileResultOffset, 4) == 0)
        return EndWithStatus(client, "HTTP/1.0 404 Not Found\r\n\r\n", 404);
      break;
    case kReportError:
      return EndWithStatus(client, "HTTP/1.0 500 Error\r\n\r\n", 500);
    case kReportAuthorization:
      return EndWithStatus(client, "HTTP/1.0 401 Unauthorized\r\n\r\n", 401);
    case kReportEnd:
      // Only noted here: the message has no answer and is consumed first, and the closing work
      // follows below.
      client.Completed = true;
      ended = true;
      break;
    default:
      break;
  }
  const std::string answer = AnswerFor(client, id, message);
  if (!answer.empty() && !SendCommand(client, state, answer)) {
    // FailTransfer tells whether the client is still there after its events.
    return client.FailTransfer(kTextSocketError) ? TStreamStep::kStopped : TStreamStep::kGone;
  }
  state.Buffer.Consume(static_cast<uint32_t>(total));
  if (ended) {
    // A transfer that is no longer active gets no index and no second done event.
    if (!client.Active) return TStreamStep::kStopped;
    // The index belongs behind the last packet of the file, so it is written before the transfer
    // is closed and reported as done.
    if (!WriteAsfIndex(client)) return TStreamStep::kGone;
    client.CloseTransfer();
    client.Completed = true;
    if (!client.Log(kTextDownloadComplete, kLogResult)) return TStreamStep::kGone;
    if (!client.RaiseDone(kDoneComplete, 0)) return TStreamStep::kGone;
    // The done handler may have dropped or replaced the stream state, so it is looked up again
    // instead of using the reference from before.
    if (TStreamState* again = FindStreamState(client)) again->PacketPending = false;
    return TStreamStep::kStopped;
  }
  return state.Buffer.Fill() > 0 ? TStreamStep::kMore : TStreamStep::kWait;
}

TStreamStep HandlePacket(THTTPClient& client, TStreamState& state) {
  // Cleared first, so that whatever happens below, the next step reads a packet header afresh.
  state.PacketPending = false;
  const std::string_view payload(state.Buffer.Data() + kDataHeaderSize, state.PayloadSize);
  const uint32_t length = state.PayloadSize + kDataHeaderSize;
  switch (state.PacketType) {
    case kPacketAsfHeader: {
      // A header whose properties cannot be read yet is left in the buffer and tried again with
      // each step that brings more. If it never reads, the buffer fills up and MmsTcpParseStep
      // ends the capture. Once a header has been delivered, later ones are passed on without being
      // read.
      if (!state.HeaderSeen && ReadAsfFileProperties(state, payload) != TAsfProperties::kRead)
        return TStreamStep::kWait;
      client.Position += state.PayloadSize;
      bool stop = false;
      if (!client.RaiseData(payload.data(), stop, static_cast<int32_t>(payload.size()))) return TStreamStep::kGone;
      if (stop) return TStreamStep::kStopped;
      state.HeaderSeen = true;
      break;
    }
    case kPacketAsfData:
    case kPacketAsfDataOther: {
      // As with StreamingStarted, kWait means that the packet was dealt with and can be consumed.
      const TStreamStep delivered = DeliverAsfDataPacket(client, state, payload, true);
      if (delivered != TStreamStep::kWait) return delivered;
      break;
    }
    default:
      break;
  }
  // Packets of an unknown kind are skipped here too, so they cannot block the ones behind them.
  state.Buffer.Consume(length);
  return state.Buffer.Fill() > 0 ? TStreamStep::kMore : TStreamStep::kWait;
}

// The connection closed or the capture was finalized.
TReadResult MmsTcpClose(THTTPClient& client, int socket) {
  // A late notice for a socket that was already closed or replaced must not end the current
  // transfer.
  if (!client.Connected || socket != client.Socket) return TReadResult::kNoData;
  client.CloseSockets();
  platform::KillTimer(client.Window(), kTimerMain);
  if (!client.Active) return TReadResult::kNoData;
  // The change to RTSP gets the first chance; if it takes over, the MMS stream must not be
  // completed as well.
  if (MmsTcpToRtsp(client)) return TReadResult::kNoData;
  return EndMmsTcpStream(client) ? TReadResult::kNoData : TReadResult::kGone;
}

TReadResult MmsTcpRead(THTTPClient& client, int socket) {
  // Each read starts the time-out anew, so it measures silence and not the length of the transfer.
  if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
  if (client.Paused && client.HeadersDone) {
    // Resuming posts the deferred read again.
    client.DeferredSocket = socket;
    // A paused transfer receives nothing by its own choice, so it must not run into the time-out.
    platform::KillTimer(client.Window(), kTimerMain);
    return TReadResult::kNoData;
  }
  const ssize_t received =
      platform::SocketReceive(socket, client.ReceiveBuffer.get(), static_cast<size_t>(client.ReceiveCapacity()));
  // Neither an error nor an end of data is handled here; the end of the connection comes as
  // FD_CLOSE.
  if (received <= 0) return TReadResult::kNoData;
  return ParseMmsTcpData(client, client.ReceiveBuffer.get(), static_cast<int32_t>(received)) ? TReadResult::kReadData
                                                                                             : TReadResult::kGone;
}

TReadResult MmsTcpSocketEvent(THTTPClient& client, int socket, int event, int error) {
  if (socket != client.Socket || client.Socket < 0) return TReadResult::kNoData;
  switch (event) {
    case platform::FD_READ:
      return client.Active ? MmsTcpRead(client, socket) : TReadResult::kNoData;
    case platform::FD_CLOSE:
      return MmsTcpClose(client, socket);
    default:
      // Events other than reading and closing, such as those of connecting, are the same as for
      // HTTP.
      return HttpSocketEvent(client, socket, event, error);
  }
}

}  // namespace

std::string BuildMmsCommand(uint32_t messageId, uint32_t sequence, std::string_view payload) {
  std::string command(kCommandSignature, 8);
  // Rounded up to a multiple of 8, as the head counts in units of eight. A 10-byte payload gives
  // (40 + 10 + 7) / 8 * 8 = 56, so six zero bytes are added at the end; the length is then 56 - 16
  // = 40, or 5 units.
  const size_t total = (kCommandHeadSize + payload.size() + 7) / 8 * 8;
  const auto length = static_cast<uint32_t>(total - kCommandPrefixSize);
  platform::AppendLittleEndian(command, length, 4);
  command += "MMS ";
  platform::AppendLittleEndian(command, length / 8, 4);
  platform::AppendLittleEndian(command, sequence, 4);
  platform::AppendLittleEndian(command, 0, 8);
  // The last count leaves out two more units than the one before, so it covers the bytes from
  // offset 32, its own place, to the end: 3 units in the example above.
  platform::AppendLittleEndian(command, length / 8 - 2, 4);
  platform::AppendLittleEndian(command, messageId, 4);
  command += payload;
  command.resize(total, '\0');
  return command;
}

std::string MmsFunnelName(int socket) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // No socket, a failed query or an address that is not IPv4 gives an empty name; the transport
  // command is then still sent, with just the terminator.
  if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      local.sin_family != AF_INET) {
    return "";
  }
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &local.sin_addr, address, sizeof address);
  return std::string("\\\\") + address + "\\TCP\\" + std::to_string(ntohs(local.sin_port));
}

std::string StartMmsTcp(THTTPClient& client) {
  TStreamState& state = StreamStateOf(client);
  state.Sequence = 0;
  state.PacketPending = false;
  // Until this exists MmsTcpParseStep ignores whatever it is given, so it must be in place before
  // the first reply is read.
  state.Buffer.Create(kStreamBufferSize);
  std::string command =
      BuildMmsCommand(kMmsConnect, 0, Words({0xF0F0F0F0, 0x0004000B, 0x0003001C}) + Utf16Bytes(kPlayerName));
  ++state.Sequence;  // the first command goes out as it is, with sequence 0
  return command;
}

TStreamStep MmsTcpParseStep(THTTPClient& client, const char* bytes, int32_t count) {
  TStreamState* found = FindStreamState(client);
  // Also covers a continue message that arrives after the stream state is gone.
  if (found == nullptr || !found->Buffer.Exists()) return TStreamStep::kWait;
  TStreamState& state = *found;
  if (count > 0 && bytes != nullptr && !state.Buffer.Append(bytes, static_cast<uint32_t>(count))) {
    // The buffer is full (a header that never reads, packets piling up):
    // the capture ends with what was written, nothing past the buffer.
    client.Finalize();
    return TStreamStep::kStopped;
  }
  if (!state.PacketPending && state.Buffer.Fill() >= kDataHeaderSize) {
    char* data = state.Buffer.Data();
    // The fourth byte is cleared so that its value does not decide whether this is a command.
    // Nothing is lost for a data packet, as its first four bytes are not used.
    data[3] = '\0';
    if (std::string_view(data, 8) == std::string_view(kCommandSignature, 8)) return HandleCommand(client, state);
    state.PacketPending = true;
    state.PacketType = static_cast<uint8_t>(data[4]);
    const uint32_t length = platform::ReadLittleEndianAt(std::string_view(data, 8), 6, 2);
    // The length includes the header, so 1000 means 992 bytes of payload. Anything under 8 would
    // make the unsigned difference below wrap to a huge size.
    if (length < kDataHeaderSize) return FailStreamFraming(client);
    state.PayloadSize = length - kDataHeaderSize;
  }
  // The header stays in the buffer until HandlePacket consumes it together with the payload. A
  // two-byte length allows at most 65535 bytes for both, which fits in the 200000-byte buffer.
  if (state.PacketPending && state.Buffer.Fill() >= state.PayloadSize + kDataHeaderSize)
    return HandlePacket(client, state);
  return TStreamStep::kWait;
}

bool ParseMmsTcpData(THTTPClient& client, const char* bytes, int32_t count) {
  const TStreamStep step = MmsTcpParseStep(client, bytes, count);
  // Posting instead of looping lets other messages, such as a stop by the user, in between two
  // packets. After kGone the window may not be asked for, and this line leaves it alone.
  if (step == TStreamStep::kMore) platform::PostMessage(client.Window(), kMsgMmstContinue, 0, 0);
  return step != TStreamStep::kGone;
}

void InstallMmsTcpProtocol() {
  TProtocolHandler handler = SocketProtocol(StartHttpTransfer, MmsTcpSocketEvent, StreamTimer, HttpLookupAnswer);
  // The result can be dropped because nothing here uses the client after the call.
  handler.Message = [](THTTPClient& client, platform::TMessage& message) {
    if (message.Msg == kMsgMmstContinue) ParseMmsTcpData(client, nullptr, 0);
  };
  SetProtocolHandler(kProtocolMmst, std::move(handler));
}

}  // namespace vt::net
