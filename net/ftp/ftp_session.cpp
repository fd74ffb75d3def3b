/*
 * Carries out the steps that the FTP dialogue is built from: it sends commands, opens the data
 * connection in active or passive mode, and presents the outcome to the client's owner as an
 * HTTP-style response. The functions work on the client and its TFtpSession, which hold the
 * sockets, the learnt length and the flags between replies. A transfer's header goes out through
 * MarkFlag once both the 150 reply and the data connection are there; error and redirect replies
 * go through SynthesizeReply instead. Callers set the session state before a command is sent,
 * because the next reply is interpreted by that state.
 */
#include "net/ftp/ftp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "net/client/http_request.h"
#include "net/client/http_response.h"
#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/ftp/ftp_replies.h"
#include "platform/socket_notices.h"

namespace vt::net::ftp {
namespace {

using platform::FD_ACCEPT;
using platform::FD_CLOSE;
using platform::FD_CONNECT;
using platform::FD_READ;

// A start delay counted below 0, or absurdly long, still gives a bounded period.
constexpr int kMaxKeepAliveDelayMs = 3600000;

// A learnt length above the size limit ends the transfer. False when it did
// (or the client is gone): the caller stops.
bool WithinSizeLimit(THTTPClient& c, int64_t length, bool& gone) {
  gone = false;
  // A limit of 0 or less means no limit. The bound is inclusive: with SizeLimitKB 10, a length of
  // 10240 passes and 10241 ends the transfer.
  if (c.SizeLimitKB <= 0 || c.SizeLimitKB * 1024 >= length || !c.Active) return true;
  c.CloseTransfer();
  c.Completed = true;
  // The || stops at the first false result, so no done event is raised on a client that went away
  // during the log call.
  gone = !c.Log(kTextSizeLimit, kLogResult) || !c.RaiseDone(kDoneSizeLimit);
  return false;
}

// The result stays in network byte order, as BuildPortArgument expects it.
uint32_t LocalAddress(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return kNoAddress;
  return address.sin_addr.s_addr;
}

std::string ContentType(THTTPClient& c) {
  if (c.IsListing) return "text/html";
  const std::string url = c.GetURL();
  // Looking for the last of dot, slash and backslash keeps a dot in a folder name from counting as
  // an extension: in "/a.htm/readme" the last hit is the slash, so the type is
  // application/ftp-data.
  const size_t at = url.find_last_of("./\\");
  if (at != std::string::npos && url[at] == '.' && url.find("htm", at) != std::string::npos) return "text/html";
  return "application/ftp-data";
}

}  // namespace

// The client's FTP state; `created` tells that there was none (another
// protocol's state stood in its place), so no kept connection can be trusted.
TFtpSession& Session(THTTPClient& c, bool* created) {
  return ProtocolStateAs<TFtpSession>(c, created);
}

// A period of 0 or less starts nothing, and it does not stop a timer already running under that
// id.
void SetTimer(THTTPClient& c, uintptr_t id, int ms) {
  if (ms > 0 && c.Window() != platform::kNoWindow) platform::SetTimer(c.Window(), id, ms);
}
int KeepAliveDelayMs(const THTTPClient& c) {
  // The result lies between 1000 and 3601000 ms; a StartDelay of -1 gives 1000.
  return std::clamp(c.StartDelay, 0, kMaxKeepAliveDelayMs) + 1000;
}

void StopTimer(THTTPClient& c, uintptr_t id) {
  if (c.Window() != platform::kNoWindow) platform::KillTimer(c.Window(), id);
}

// Each descriptor is reset to -1 after closing, so a repeated call cannot close a number that has
// since been given to another socket.
void CloseDataSockets(THTTPClient& c) {
  for (int* socket : {&c.DataSocket, &c.AcceptedSocket}) {
    if (*socket >= 0) platform::SocketClose(*socket);
    *socket = -1;
  }
}

// kProxyFtpOnly is left out on purpose of the test: that proxy needs no handshake and learns the
// target host from the USER command.
bool HasTunnel(const THTTPClient& c) {
  return c.ProxyKind == kProxySocks4 || c.ProxyKind == kProxySocks5 || c.ProxyKind == kProxyConnect;
}

std::unique_ptr<TFtpTunnel> MakeTunnel(THTTPClient& c, const TFtpSession& s, int32_t port) {
  // The data tunnel goes to the FTP host itself, never to an address a reply names.
  return std::make_unique<TFtpTunnel>(c.ProxyKind, c.Host(), s.DestinationAddress, port, c.ProxyUser, c.ProxyPassword,
                                      BuildUserAgentLine(RequestFieldsOf(c)));
}

// LengthProbe is cleared when the LIST's 150 reply arrives. From then on the still unknown length
// of a non-listing transfer identifies the probe.
bool IsProbe(const THTTPClient& c, const TFtpSession& s) {
  return s.LengthProbe || (!c.IsListing && s.ContentLength < 0);
}

// Writes one command; the status line (kind 0) goes first, the command
// (PASS masked) after it as protocol text sent.
bool SendCommand(THTTPClient& c, const std::string& status, const std::string& command) {
  if (!status.empty() && !c.Log(status, kLogInfo)) return false;
  const std::string text = command + "\r\n";
  const ssize_t sent = c.Socket < 0 ? -1 : platform::SocketSend(c.Socket, text.data(), text.size());
  // A partly sent command counts as a failure too, since the unsent rest is not kept for a later
  // write.
  if (sent != static_cast<ssize_t>(text.size())) return c.FailTransfer(kSendError + std::to_string(errno));
  const bool password = command.rfind("PASS ", 0) == 0;
  return c.Log(password ? "PASS ****\r\n" : text, kLogProtocol, kLogSent);
}

bool PresentHeader(THTTPClient& c, const std::string& header, int32_t status, bool& handled) {
  // The fields are filled before the log and the event, so the owner's handler already sees the
  // new header and status. HeadersDone also keeps MarkFlag from presenting a second header.
  c.ResponseHeader = header;
  c.StatusCode = status;
  c.HeadersDone = true;
  handled = false;
  return c.Log(header, kLogProtocol, kLogReceived) && c.RaiseHeaders(handled);
}

// Ends the transfer with a synthesized reply in place of the FTP outcome.
bool SynthesizeReply(THTTPClient& c, const std::string& header, int32_t status) {
  bool handled = false;
  if (!PresentHeader(c, header, status, handled)) return false;
  // When the owner handled the header, the transfer is neither closed nor reported as done here.
  if (handled) return true;
  c.Completed = true;
  c.CloseTransfer();
  c.FtpKeptAlive = false;
  if (!c.Log(ReadCompleteText(status), kLogResult)) return false;
  return c.RaiseDone(kDoneComplete);
}

// Takes a learnt length; false when the transfer ended or the client is gone
// (`alive` tells which).
bool LearnLength(THTTPClient& c, TFtpSession& s, int64_t length, bool& alive) {
  alive = true;
  // The length is stored before the limit is checked, so it stays known even when the limit ends
  // the transfer.
  s.ContentLength = length;
  if (!c.Log("Length=" + std::to_string(length) + ".", kLogInfo)) return alive = false;
  bool gone = false;
  if (!WithinSizeLimit(c, length, gone)) {
    alive = !gone;
    return false;
  }
  return true;
}

bool SendType(THTTPClient& c) {
  if (c.IsListing) return SendCommand(c, "Setting ASCII mode...", "TYPE A");
  return SendCommand(c, "Setting binary connection...", "TYPE I");
}

bool SendSize(THTTPClient& c, TFtpSession& s) {
  s.State = kStateSize;
  return SendCommand(c, "Getting file length...", "SIZE " + FtpPathArgument(c.FileName));
}

// --- data connection ----------------------------------------------------------

bool OpenActiveDataSocket(THTTPClient& c) {
  CloseDataSockets(c);
  c.DataSocket = OpenListenSocket(0, 7000, false);
  if (c.DataSocket < 0 ||
      platform::AsyncSelect(c.DataSocket, c.Window(), kMsgSocket, FD_ACCEPT | FD_READ | FD_CLOSE) != 0) {
    return c.FailTransfer("Cannot create data socket.");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(c.DataSocket, reinterpret_cast<sockaddr*>(&bound), &length);
  const std::string argument = BuildPortArgument(LocalAddress(c.Socket), ntohs(bound.sin_port));
  return SendCommand(c, "Setting port...", "PORT " + argument);
}

bool OpenPassiveDataSocket(THTTPClient& c, TFtpSession& s) {
  CloseDataSockets(c);
  s.DataPort = PasvReplyPort(s.Reply);
  if (s.DataPort <= 0) return c.FailTransfer("Passive mode failed.");
  c.DataSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.DataSocket < 0 ||
      platform::AsyncSelect(c.DataSocket, c.Window(), kMsgSocket, FD_CONNECT | FD_READ | FD_CLOSE) != 0) {
    return c.FailTransfer("Cannot create data socket.");
  }
  // A new data socket needs its own proxy handshake, so the state of an earlier one is dropped.
  s.DataTunnelReady = false;
  s.DataTunnel.reset();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // With a tunnel the socket connects to the proxy's address and port; s.DataPort is kept in the
  // session as the port on the FTP host.
  address.sin_addr.s_addr = HasTunnel(c) ? s.ProxyAddress : s.PeerAddress;
  address.sin_port = htons(static_cast<uint16_t>(HasTunnel(c) ? c.ProxyPort : s.DataPort));
  if (platform::SocketConnect(c.DataSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return c.FailTransfer(kTextDataReceiveFailed);
  }
  return true;
}

bool FallBackToActive(THTTPClient& c) {
  if (!c.Log("Passive mode failed. Trying active mode.", kLogInfo)) return false;
  // The state is left alone, so the PORT reply goes to the same handler as the refused PASV. With
  // PassiveFTP cleared, that handler opens no passive socket and does not fall back a second time.
  c.PassiveFTP = false;
  return OpenActiveDataSocket(c);
}

// --- response synthesis -------------------------------------------------------

bool SendFtpResponseHeaders(THTTPClient& c, TFtpSession& s) {
  const int64_t length = s.ContentLength;
  int64_t lastByte = 0;
  if (length > 0) {
    // Example: length 1000, Position 200, RangeEnd 499 and Partial set. TotalSize starts at 800,
    // loses the 500 bytes after the range and ends at 300, and the header says "bytes
    // 200-499/1000".
    c.TotalSize = c.Position > 0 && s.Partial ? length - c.Position : length;
    // A range from byte 0 sends no REST on its own account, so Partial is set here. For RangeEnd
    // 99 of 1000 bytes, TotalSize becomes 100.
    if (c.RangeStart == 0 && c.RangeEnd > 0) s.Partial = true;
    if (s.Partial) {
      if (c.RangeEnd > 0 && c.RangeEnd + 1 < length) {
        c.TotalSize -= length - (c.RangeEnd + 1);
        lastByte = c.RangeEnd;
      } else {
        // Open, suffix and overlong ranges all run to the last byte of the file.
        lastByte = length - 1;
      }
    }
    c.BytesLeft = c.TotalSize;
  } else {
    c.Position = 0;
  }
  // With an empty or unknown length lastByte stays 0, so the status is 200 even if REST was
  // accepted.
  const bool part = s.Partial && lastByte > 0;
  const int32_t status = part ? 206 : 200;
  std::string header = "HTTP/1.0 " + std::to_string(status) + " OK\r\n" + s.ExtraHeaders;
  if (c.TotalSize != 0) header += "Content-Length: " + std::to_string(c.TotalSize) + "\r\n";
  header += "Content-type: " + ContentType(c) + "\r\n";
  if (part) {
    header += "Content-Range: bytes " + std::to_string(c.Position) + "-" + std::to_string(lastByte) + "/" +
              std::to_string(length) + "\r\n";
  }
  header += "\r\n";
  bool handled = false;
  if (!PresentHeader(c, header, status, handled)) return false;
  // The owner's handler may have ended the transfer, so Active is checked again. In active mode
  // the data arrive on the accepted socket; DataSocket is just the listener.
  if (!handled && c.Active) {
    // Data that arrived while the header was pending were left unread.
    const int socket = c.PassiveFTP ? c.DataSocket : c.AcceptedSocket;
    if (socket >= 0) {
      platform::PostMessage(c.Window(), kMsgSocket, static_cast<platform::TWParam>(socket),
                            platform::MakeSelectReply(FD_READ, 0));
    }
  }
  return true;
}

bool MarkFlag(THTTPClient& c, TFtpSession& s, uint32_t flag) {
  s.Flags |= flag;
  // The two events may come in either order; whichever sets the second bit sends the header, and
  // HeadersDone prevents a repeat.
  if (s.Flags == kFlagsBoth && !c.HeadersDone) return SendFtpResponseHeaders(c, s);
  return true;
}

}  // namespace vt::net::ftp
