#include "net/ftp/ftp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "foundation/text/string_scan.h"
#include "net/client/host_lookup.h"
#include "net/client/http_connect.h"
#include "net/client/http_client.h"
#include "net/client/socket_helpers.h"
#include "net/ftp/ftp_listing.h"
#include "net/ftp/ftp_replies.h"
#include "net/ftp/ftp_tunnel.h"
#include "net/client/http_request.h"
#include "net/client/http_response.h"
#include "net/client/http_transfer.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

using platform::FD_ACCEPT;
using platform::FD_CLOSE;
using platform::FD_CONNECT;
using platform::FD_READ;

// States of the control dialogue: what the next reply answers.
enum TFtpState : int32_t {
  kStateGreeting = 0,
  kStateUser = 1,
  kStatePass = 2,
  kStateCwd = 3,  // also PASS without a folder, and TYPE on a reused connection
  kStateSize = 4,
  kStateType = 5,
  kStatePasvBeforeRetr = 6,
  kStatePasvBeforeList = 7,  // also REST while RestSent
  kStateTransfer = 8,
  kStateTransferEnd = 9,
  kStateIdle = 10,
  kStateReuseWait = 11,
  kStateProbeEnd = 12,
};

constexpr uint32_t kFlagPreliminary = 1;
constexpr uint32_t kFlagDataConnected = 2;
constexpr uint32_t kFlagsBoth = 3;

constexpr size_t kControlReadSize = 4096;
constexpr size_t kDataReadSize = 4096;
constexpr size_t kListingReadSize = 2048;
constexpr size_t kProbeKeep = 2048;
// A reply line longer than this is taken as it stands.
constexpr size_t kMaxPendingReply = 8192;
constexpr int kReuseWaitMs = 20000;
constexpr int kConnectRetryMs = 1000;
constexpr int kMaxKeepAliveDelayMs = 3600000;
// A refused connect within this time waits for the retry tick.
constexpr auto kQuickFailure = std::chrono::milliseconds(1040);

// Reply phrases, matched anywhere in the reply without regard to case.
constexpr std::string_view kLoginRefusal[] = {"cannot log in",  "not logged in",     "login incorrect",
                                              "bad password",   "password incorrect", "only anonymous logins are allowed"};
constexpr std::string_view kSessionLimit[] = {"only one session"};
// vsftpd answers a RETR of a missing file with "550 Failed to open file." and
// nothing more specific; others say "550 a.zip: No such file or directory".
constexpr std::string_view kNotFound[] = {"no such file", "directory not found", "can only retrieve regular files",
                                          "prohibited file name", "failed to open file"};
constexpr std::string_view kNotAFile[] = {"not a plain file"};

constexpr char kUnauthorizedStart[] = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FTP ";
constexpr char kNotFoundHeader[] = "HTTP/1.0 404 Not Found\r\n\r\n";
constexpr char kMovedStart[] = "HTTP/1.0 302 Moved\r\nLocation: ";
constexpr char kNotModifiedHeader[] = "HTTP/1.0 304 Not Modified\r\nContent-Length: 0\r\n\r\n";
constexpr char kReadComplete[] = "Read Transaction complete. Status: ";
constexpr char kSendError[] = "Send error: ";

struct TFtpSession : TProtocolState {
  int32_t State = kStateGreeting;
  int64_t ContentLength = -1;  // -1 unknown
  uint32_t Flags = 0;
  bool RestSent = false;
  bool LengthProbe = false;
  bool ManyEntries = false;
  bool Partial = false;
  int AbortRepliesOwed = 0;  // final replies still due after ABOR
  int DataPort = 0;
  uint32_t PeerAddress = kNoAddress;
  uint32_t DestinationAddress = kNoAddress;  // the FTP host behind a tunnel proxy
  uint32_t ProxyAddress = kNoAddress;
  bool TunnelReady = false;
  bool DataTunnelReady = false;
  std::unique_ptr<TFtpTunnel> ControlTunnel;
  std::unique_ptr<TFtpTunnel> DataTunnel;
  std::string ExtraHeaders;
  std::string ControlPending;  // an incomplete reply line
  std::string Reply;           // the complete reply lines of the current read
  std::string Held;            // listing: an incomplete line; length probe: the listing
  std::string CurrentDirectory;
  std::string DirectoryAsked;
  std::chrono::steady_clock::time_point ConnectTime;
};

// The client's FTP state; `created` tells that there was none (another
// protocol's state stood in its place), so no kept connection can be trusted.
TFtpSession& Session(THTTPClient& c, bool* created = nullptr) {
  auto* session = dynamic_cast<TFtpSession*>(c.ProtocolState.get());
  if (created != nullptr) *created = session == nullptr;
  if (session == nullptr) {
    c.ProtocolState = std::make_unique<TFtpSession>();
    session = static_cast<TFtpSession*>(c.ProtocolState.get());
  }
  return *session;
}

bool LoginRefused(const std::string& reply) {
  return foundation::ContainsAnyNoCase(reply, kLoginRefusal) && !foundation::ContainsAnyNoCase(reply, kSessionLimit);
}

void SetTimer(THTTPClient& c, uintptr_t id, int ms) {
  if (ms > 0 && c.Window() != platform::kNoWindow) platform::SetTimer(c.Window(), id, ms);
}
void StopTimer(THTTPClient& c, uintptr_t id) {
  if (c.Window() != platform::kNoWindow) platform::KillTimer(c.Window(), id);
}

void CloseDataSockets(THTTPClient& c) {
  for (int* socket : {&c.DataSocket, &c.AcceptedSocket}) {
    if (*socket >= 0) platform::SocketClose(*socket);
    *socket = -1;
  }
}

bool HasTunnel(const THTTPClient& c) {
  return c.ProxyKind == kProxySocks4 || c.ProxyKind == kProxySocks5 || c.ProxyKind == kProxyConnect;
}

std::unique_ptr<TFtpTunnel> MakeTunnel(THTTPClient& c, const TFtpSession& s, int32_t port) {
  // The data tunnel goes to the FTP host itself, never to an address a reply names.
  return std::make_unique<TFtpTunnel>(c.ProxyKind, c.Host(), s.DestinationAddress, port, c.ProxyUser,
                                      c.ProxyPassword, BuildUserAgentLine(RequestFieldsOf(c)));
}

bool IsProbe(const THTTPClient& c, const TFtpSession& s) {
  return s.LengthProbe || (!c.IsListing && s.ContentLength < 0);
}

// Writes one command; the status line (kind 0) goes first, the command
// (PASS masked) after it as protocol text sent.
bool SendCommand(THTTPClient& c, const std::string& status, const std::string& command) {
  if (!status.empty() && !c.Log(status, kLogInfo)) return false;
  const std::string text = command + "\r\n";
  const ssize_t sent = c.Socket < 0 ? -1 : platform::SocketSend(c.Socket, text.data(), text.size());
  if (sent != static_cast<ssize_t>(text.size())) return c.FailTransfer(kSendError + std::to_string(errno));
  const bool password = command.rfind("PASS ", 0) == 0;
  return c.Log(password ? "PASS ****\r\n" : text, kLogProtocol, kLogSent);
}

// Ends the transfer with a synthesized reply in place of the FTP outcome.
bool SynthesizeReply(THTTPClient& c, const std::string& header, int32_t status) {
  c.ResponseHeader = header;
  c.StatusCode = status;
  c.HeadersDone = true;
  if (!c.Log(header, kLogProtocol, kLogReceived)) return false;
  bool handled = false;
  if (!c.RaiseHeaders(handled)) return false;
  if (handled) return true;
  c.Completed = true;
  c.CloseTransfer();
  c.FtpKeptAlive = false;
  if (!c.Log(kReadComplete + StatusReasonText(status, true) + ".", kLogResult)) return false;
  return c.RaiseDone(kDoneComplete);
}

bool SynthesizeUnauthorized(THTTPClient& c) {
  return SynthesizeReply(c, kUnauthorizedStart + c.Host() + "\"\r\n\r\n", 401);
}

// A learnt length above the size limit ends the transfer. False when it did
// (or the client is gone): the caller stops.
bool WithinSizeLimit(THTTPClient& c, int64_t length, bool& gone) {
  gone = false;
  if (c.SizeLimitKB <= 0 || c.SizeLimitKB * 1024 >= length || !c.Active) return true;
  c.CloseTransfer();
  c.Completed = true;
  gone = !c.Log("File size limit exceed.", kLogResult) || !c.RaiseDone(kDoneSizeLimit);
  return false;
}

// Takes a learnt length; false when the transfer ended or the client is gone
// (`alive` tells which).
bool LearnLength(THTTPClient& c, TFtpSession& s, int64_t length, bool& alive) {
  alive = true;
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

uint32_t LocalAddress(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return kNoAddress;
  return address.sin_addr.s_addr;
}

// Active mode: a listening socket and the PORT command naming it.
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

// Passive mode: connects to the port of the PASV reply on the control
// connection's own peer, whatever address the reply names.
bool OpenPassiveDataSocket(THTTPClient& c, TFtpSession& s) {
  CloseDataSockets(c);
  s.DataPort = PasvReplyPort(s.Reply);
  if (s.DataPort <= 0) return c.FailTransfer("Passive mode failed.");
  c.DataSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.DataSocket < 0 ||
      platform::AsyncSelect(c.DataSocket, c.Window(), kMsgSocket, FD_CONNECT | FD_READ | FD_CLOSE) != 0) {
    return c.FailTransfer("Cannot create data socket.");
  }
  s.DataTunnelReady = false;
  s.DataTunnel.reset();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = HasTunnel(c) ? s.ProxyAddress : s.PeerAddress;
  address.sin_port = htons(static_cast<uint16_t>(HasTunnel(c) ? c.ProxyPort : s.DataPort));
  if (platform::SocketConnect(c.DataSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return c.FailTransfer("Data receive failed.");
  }
  return true;
}

// After PASV was refused: PORT instead, for the rest of the transfer.
bool FallBackToActive(THTTPClient& c) {
  if (!c.Log("Passive mode failed. Trying active mode.", kLogInfo)) return false;
  c.PassiveFTP = false;
  return OpenActiveDataSocket(c);
}

// --- response synthesis -------------------------------------------------------

std::string ContentType(THTTPClient& c) {
  if (c.IsListing) return "text/html";
  const std::string url = c.GetURL();
  const size_t at = url.find_last_of("./\\");
  if (at != std::string::npos && url[at] == '.' && url.find("htm", at) != std::string::npos) return "text/html";
  return "application/ftp-data";
}

bool SendFtpResponseHeaders(THTTPClient& c, TFtpSession& s) {
  const int64_t length = s.ContentLength;
  int64_t lastByte = 0;
  if (length > 0) {
    c.TotalSize = c.Position > 0 && s.Partial ? length - c.Position : length;
    if (c.RangeStart == 0 && c.RangeEnd > 0) s.Partial = true;
    if (s.Partial) {
      if (c.RangeEnd > 0 && c.RangeEnd + 1 < length) {
        c.TotalSize -= length - (c.RangeEnd + 1);
        lastByte = c.RangeEnd;
      } else {
        lastByte = length - 1;
      }
    }
    c.BytesLeft = c.TotalSize;
  } else {
    c.Position = 0;
  }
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
  c.StatusCode = status;
  c.ResponseHeader = header;
  c.HeadersDone = true;
  if (!c.Log(header, kLogProtocol, kLogReceived)) return false;
  bool handled = false;
  if (!c.RaiseHeaders(handled)) return false;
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
  if (s.Flags == kFlagsBoth && !c.HeadersDone) return SendFtpResponseHeaders(c, s);
  return true;
}

// --- the states: one function per reply handled ------------------------------

bool FtpStateGreeting(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass > 3) return c.FailTransfer("FTP server access denied.");
  std::string user = c.User().empty() ? "anonymous" : c.User();
  if (c.ProxyKind == kProxyFtpOnly) {
    user += "@" + c.Host();
    if (c.Port() != 21) user += ":" + std::to_string(c.Port());
  }
  s.State = kStateUser;
  return SendCommand(c, "Logging on...", "USER " + user);
}

bool SendPassword(THTTPClient& c, TFtpSession& s) {
  const bool named = !c.User().empty() || !c.Password().empty();
  std::string password = named ? c.Password() : kDefaultFtpPassword;
  if (named) {
    const std::string otp = OneTimePassword(s.Reply, password);
    if (!otp.empty()) password = otp;
  }
  return SendCommand(c, "Sending password...", "PASS " + password);
}

bool SendCwd(THTTPClient& c, TFtpSession& s) {
  s.State = kStateCwd;
  s.DirectoryAsked = c.Directory;
  return SendCommand(c, "Changing directory...", "CWD " + FtpPathArgument(c.Directory));
}

bool FtpStateUserResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass == 1 || replyClass == 3) {
    s.State = c.Directory.empty() ? kStateCwd : kStatePass;
    s.DirectoryAsked.clear();
    return SendPassword(c, s);
  }
  if (replyClass == 2) {  // logged in without a password
    if (!c.Directory.empty()) return SendCwd(c, s);
    s.State = kStateType;
    return SendType(c);
  }
  if (LoginRefused(s.Reply)) return SynthesizeUnauthorized(c);
  return c.FailTransfer("User access denied.");
}

bool FtpStatePassResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass <= 3) return SendCwd(c, s);
  if (LoginRefused(s.Reply)) return SynthesizeUnauthorized(c);
  return c.FailTransfer("Logon failed.");
}

bool FtpStateCwdResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass <= 3) {
    s.CurrentDirectory = s.DirectoryAsked;
    s.State = kStateType;
    return SendType(c);
  }
  if (!s.DirectoryAsked.empty()) {
    if (!c.Log("Change directory failed.", kLogInfo)) return false;
    s.DirectoryAsked.clear();
    c.FileName = c.Path();
    s.State = kStateType;
    return SendCommand(c, "Setting binary connection...", "TYPE I");
  }
  if (LoginRefused(s.Reply)) return SynthesizeUnauthorized(c);
  return c.FailTransfer("Logon failed.");
}

bool FtpStateSizeResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass <= 3) {
    if (s.ContentLength < 0) {
      bool alive = true;
      if (!LearnLength(c, s, SizeReplyValue(s.Reply), alive)) return alive;
    }
  } else if (replyClass == 5 && s.ManyEntries) {
    // The path names a folder: send the owner to its listing.
    c.Active = false;
    return SynthesizeReply(c, kMovedStart + c.GetURL() + "/\r\nContent-Length: 0\r\n\r\n", 302);
  } else if (s.ContentLength < 0) {
    s.ContentLength = 0;  // read until the server closes
  }
  s.State = kStateType;
  return SendType(c);
}

bool FtpStateTypeResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  const bool listFirst = c.IsListing || s.ContentLength < 0;
  if (replyClass > 3) return c.FailTransfer(listFirst ? "ASCII mode failed." : "Binary mode failed.");
  s.State = listFirst ? kStatePasvBeforeList : kStatePasvBeforeRetr;
  if (c.PassiveFTP) return SendCommand(c, "Requesting passive mode...", "PASV");
  return OpenActiveDataSocket(c);
}

bool SendRetr(THTTPClient& c, TFtpSession& s) {
  s.State = kStateTransfer;
  return SendCommand(c, "Starting transfer...", "RETR " + FtpPathArgument(c.FileName));
}

bool FtpStatePasvBeforeRetrResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass == 2) {
    if (c.PassiveFTP && !OpenPassiveDataSocket(c, s)) return false;
    if (!c.Active) return true;
    if (c.RangeEnd < 0 && -c.RangeEnd < s.ContentLength) c.Position = s.ContentLength + c.RangeEnd;
    if (c.Continuing || c.RangeStart > 0 || c.RangeEnd < 0) {
      s.RestSent = true;
      s.State = kStatePasvBeforeList;
      const std::string position = std::to_string(c.Position);
      return SendCommand(c, "Restarting from " + position + ".", "REST " + position);
    }
    return SendRetr(c, s);
  }
  if (replyClass >= 4 && c.PassiveFTP) return FallBackToActive(c);
  return c.FailTransfer(c.PassiveFTP ? "Passive mode failed." : "Port setting failed.");
}

bool FtpStateRestResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  s.RestSent = false;
  if (replyClass <= 3) {
    s.Partial = true;
  } else {
    if (c.ResumeOnFailure) return c.FailTransfer("Reget is not supported.");
    if (!c.Log("Reget is not supported.", kLogInfo)) return false;
    s.Partial = false;
    c.Position = 0;  // the whole file follows
  }
  return SendRetr(c, s);
}

bool FtpStatePasvBeforeListResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (s.RestSent) return FtpStateRestResp(c, s, replyClass);
  if (replyClass == 2 || replyClass == 3) {
    if (c.PassiveFTP && !OpenPassiveDataSocket(c, s)) return false;
    if (!c.Active) return true;
    s.State = kStateTransfer;
    if (!c.IsListing && s.ContentLength < 0) {
      s.LengthProbe = true;
      s.Held.clear();
      return SendCommand(c, "Starting transfer...", "LIST " + FtpPathArgument(c.FileName));
    }
    const std::string argument = c.FileName.empty() ? "" : " " + FtpPathArgument(c.FileName);
    return SendCommand(c, "Starting transfer...", "LIST" + argument);
  }
  if (c.PassiveFTP) return FallBackToActive(c);
  return c.FailTransfer("Port setting failed.");
}

// The RETR or LIST of a file was refused for want of the file.
bool SynthesizeNotFound(THTTPClient& c, TFtpSession& s) {
  c.ResponseHeader = kNotFoundHeader;
  c.StatusCode = 404;
  c.HeadersDone = true;
  if (!c.Log(kNotFoundHeader, kLogProtocol, kLogReceived)) return false;
  bool handled = false;
  if (!c.RaiseHeaders(handled)) return false;
  if (handled) return true;
  c.Completed = true;
  if (!c.KeepFTPAlive) {
    c.CloseTransfer();
  } else {
    c.Active = false;
    StopTimer(c, kTimerMain);
    CloseDataSockets(c);
    // The refusal was the command's final reply: nothing more is owed, so the
    // next start can reuse the connection at once.
    s.State = kStateIdle;
    if (!c.FtpKeptAlive) {
      c.FtpKeptAlive = true;
      SetTimer(c, kTimerKeepAlive, std::clamp(c.StartDelay, 0, kMaxKeepAliveDelayMs) + 1000);
    }
  }
  if (!c.Log(kReadComplete + StatusReasonText(404, true) + ".", kLogResult)) return false;
  return c.RaiseDone(kDoneComplete);
}

bool FtpStateTransferResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass == 1) {
    s.State = kStateTransferEnd;
    if (!s.LengthProbe && s.ContentLength <= 0) {
      const int64_t count = ReplyByteCount(s.Reply);
      bool alive = true;
      if (count >= 0 && !LearnLength(c, s, count, alive)) return alive;
    }
    s.LengthProbe = false;
    if (!c.IsListing && s.ContentLength < 0) return true;  // the data are a length probe
    return MarkFlag(c, s, kFlagPreliminary);
  }
  if (replyClass <= 3) return true;
  if (replyClass == 5 && foundation::ContainsAnyNoCase(s.Reply, kNotFound)) return SynthesizeNotFound(c, s);
  if (replyClass == 5 && foundation::ContainsAnyNoCase(s.Reply, kNotAFile) && !foundation::StrEndsWith(c.Path(), "/")) {
    return SynthesizeReply(c, kMovedStart + c.Path() + "/\r\n\r\n", 302);
  }
  if (!c.IsListing && s.ContentLength < 0) {
    s.LengthProbe = false;
    CloseDataSockets(c);
    return SendSize(c, s);
  }
  return c.FailTransfer("Data receive failed.");
}

// True once the final replies owed by the previous transfer have all come.
bool PreviousTransferEnded(TFtpSession& s, int replyClass) {
  if (s.AbortRepliesOwed > 0) {
    // After ABOR two final replies come: the transfer's (226 or 426) and the ABOR's.
    return replyClass >= 2 && --s.AbortRepliesOwed == 0;
  }
  return replyClass == 2;
}

bool FtpStateTransferEndResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (!PreviousTransferEnded(s, replyClass)) return true;
  s.State = kStateIdle;
  if (c.StartDelay > 0 && c.FtpKeptAlive && !c.Active) SetTimer(c, kTimerMain, 1000);
  return true;
}

bool ResumeKeptConnection(THTTPClient& c, TFtpSession& s);

bool FtpStateReuseWaitResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (!PreviousTransferEnded(s, replyClass)) return true;
  s.State = kStateIdle;
  return ResumeKeptConnection(c, s);
}

bool FtpStateProbeEndResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass == 1) return true;
  return SendSize(c, s);
}

bool FtpStep(THTTPClient& c, TFtpSession& s, int replyClass) {
  switch (s.State) {
    case kStateGreeting: return FtpStateGreeting(c, s, replyClass);
    case kStateUser: return FtpStateUserResp(c, s, replyClass);
    case kStatePass: return FtpStatePassResp(c, s, replyClass);
    case kStateCwd: return FtpStateCwdResp(c, s, replyClass);
    case kStateSize: return FtpStateSizeResp(c, s, replyClass);
    case kStateType: return FtpStateTypeResp(c, s, replyClass);
    case kStatePasvBeforeRetr: return FtpStatePasvBeforeRetrResp(c, s, replyClass);
    case kStatePasvBeforeList: return FtpStatePasvBeforeListResp(c, s, replyClass);
    case kStateTransfer: return FtpStateTransferResp(c, s, replyClass);
    case kStateTransferEnd: return FtpStateTransferEndResp(c, s, replyClass);
    case kStateReuseWait: return FtpStateReuseWaitResp(c, s, replyClass);
    case kStateProbeEnd: return FtpStateProbeEndResp(c, s, replyClass);
    default: return true;  // idle: no reply is expected
  }
}

// --- reuse of a kept-alive control connection --------------------------------

// The connection is idle in the folder of the previous transfer: the TYPE
// command starts the new one. Without a known length its reply is taken like
// a CWD reply, which sends TYPE once more and goes on to the length probe.
bool ResumeKeptConnection(THTTPClient& c, TFtpSession& s) {
  s.DirectoryAsked = s.CurrentDirectory;
  s.State = (!c.IsListing && s.ContentLength >= 0) ? kStateType : kStateCwd;
  return SendType(c);
}

bool ReuseFtpConnection(THTTPClient& c, TFtpSession& s) {
  SetTimer(c, kTimerMain, c.TimeOut);
  c.FtpKeptAlive = false;
  StopTimer(c, kTimerKeepAlive);
  if (s.State == kStateIdle) return ResumeKeptConnection(c, s);
  s.State = kStateReuseWait;
  SetTimer(c, kTimerMain, kReuseWaitMs);
  return true;
}

// --- connecting ---------------------------------------------------------------

bool ThroughProxy(const THTTPClient& c) {
  return c.ProxyKind == kProxySocks4 || c.ProxyKind == kProxyFtpOnly || c.ProxyKind == kProxySocks5 ||
         c.ProxyKind == kProxyConnect;
}

bool EndWithoutConnection(THTTPClient& c, const std::string& text, int32_t kind) {
  c.CloseSockets();
  c.Active = false;
  c.PostData.clear();
  StopTimer(c, kTimerMain);
  if (!c.Log(text, kind)) return false;
  return c.RaiseDone(kDoneNoConnection);
}

bool Connect(THTTPClient& c, TFtpSession& s, uint32_t address) {
  c.ConnectedAddress = address;
  s.ProxyAddress = address;
  c.Phase = 3;
  const bool proxy = ThroughProxy(c);
  const std::string text = proxy ? "Connecting to Proxy server (" + c.ProxyHost + ":" + std::to_string(c.ProxyPort) + ")..."
                                 : "Connecting to host " + c.Host() + "...";
  if (!c.Log(text, kLogInfo)) return false;
  c.Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.Socket < 0 || platform::AsyncSelect(c.Socket, c.Window(), kMsgSocket, FD_READ | FD_CONNECT | FD_CLOSE) != 0) {
    c.LastError = 4;
    return EndWithoutConnection(c, "Socket Error.", kLogInfo);
  }
  SetTimer(c, kTimerMain, c.TimeOut);
  s.ConnectTime = std::chrono::steady_clock::now();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = address;
  target.sin_port = htons(static_cast<uint16_t>(proxy ? c.ProxyPort : c.Port()));
  if (platform::SocketConnect(c.Socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    c.LastError = 2;
    return EndWithoutConnection(c, "Connection to host " + c.Host() + " failed.", kLogInfo);
  }
  return true;
}

bool ConnectOrLookUp(THTTPClient& c, TFtpSession& s);

bool FtpStart(THTTPClient& c, bool continuing) {
  if (c.ProxyKind == kProxyHttp || c.ProxyKind == kProxyHttpStreams) {
    // Through an HTTP proxy the FTP URL is an ordinary proxy request.
    return StartHttpTransfer(c, continuing);
  }
  bool created = false;
  TFtpSession& s = Session(c, &created);
  c.HeadersDone = false;
  s.Flags = 0;
  s.Partial = false;
  s.RestSent = false;
  s.LengthProbe = false;
  s.Held.clear();
  if (!continuing) {
    // Searched for an If-Modified-Since date when a listing gives the file's date.
    c.RequestText = c.IfModifiedSince.empty() ? "" : "If-Modified-Since: " + c.IfModifiedSince + "\r\n";
    s.ContentLength = c.IsListing ? 0 : -1;
    s.ManyEntries = false;
    s.ExtraHeaders.clear();
    if (c.RangeStart > 0) c.Position = c.RangeStart;
  }
  CloseDataSockets(c);
  if (c.FtpKeptAlive && c.Socket >= 0) {
    // A kept connection sits in the folder of its last transfer; a file of
    // another folder gets a fresh connection, as CWD paths are relative to
    // where the login put us.
    if (!created && c.Directory == s.CurrentDirectory && c.ProxyKind == kProxyNone) return ReuseFtpConnection(c, s);
    StopTimer(c, kTimerKeepAlive);
    c.FtpKeptAlive = false;
  }
  c.CloseSockets();
  s.ControlPending.clear();
  s.CurrentDirectory.clear();
  s.AbortRepliesOwed = 0;
  s.State = kStateGreeting;
  s.TunnelReady = false;
  s.ControlTunnel.reset();
  s.DataTunnel.reset();
  s.DestinationAddress = CachedHostAddress(c.Host());
  if (c.ProxyKind == kProxySocks4 && s.DestinationAddress == kNoAddress) {
    // SOCKS4 names the destination by its address only.
    c.Phase = 2;
    if (!c.Log("Looking up host " + c.Host() + "...", kLogInfo)) return true;
    SetTimer(c, kTimerMain, c.TimeOut);
    c.RequestLookup(kMsgTargetFound, c.Host());
    return true;
  }
  return ConnectOrLookUp(c, s);
}

bool ConnectOrLookUp(THTTPClient& c, TFtpSession& s) {
  const std::string& connectHost = ThroughProxy(c) ? c.ProxyHost : c.Host();
  c.ConnectHost = connectHost;
  const uint32_t address = CachedHostAddress(connectHost);
  if (address != kNoAddress) return Connect(c, s, address) || true;
  c.Phase = 1;
  if (!c.Log("Looking up host " + connectHost + "...", kLogInfo)) return true;
  SetTimer(c, kTimerMain, c.TimeOut);
  c.RequestLookup(kMsgHostFound, connectHost);
  return true;
}

void FtpLookupAnswer(THTTPClient& c, uint32_t message, uint32_t address) {
  if (c.ProxyKind == kProxyHttp || c.ProxyKind == kProxyHttpStreams) {
    HttpLookupAnswer(c, message, address);
    return;
  }
  if (!c.Active) return;
  c.Phase = 0;
  StopTimer(c, kTimerMain);
  if (message == kMsgTargetFound) {
    if (address == kNoAddress) {
      c.LastError = 3;
      EndWithoutConnection(c, "Host " + c.Host() + " not found.", kLogResult);
      return;
    }
    TFtpSession& s = Session(c);
    s.DestinationAddress = address;
    ConnectOrLookUp(c, s);
    return;
  }
  if (address == kNoAddress) {
    c.LastError = 3;
    EndWithoutConnection(c, "Host " + c.ConnectHost + " not found.", kLogResult);
    return;
  }
  Connect(c, Session(c), address);
}

// --- socket events ------------------------------------------------------------

TReadResult Result(bool alive, bool read) {
  if (!alive) return TReadResult::kGone;
  return read ? TReadResult::kReadData : TReadResult::kNoData;
}

uint32_t PeerAddress(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return kNoAddress;
  return address.sin_addr.s_addr;
}

TReadResult ControlConnected(THTTPClient& c, TFtpSession& s, int error) {
  s.State = kStateGreeting;
  s.Partial = false;
  c.Phase = 0;
  StopTimer(c, kTimerMain);
  if (error != 0) {
    if (std::chrono::steady_clock::now() - s.ConnectTime < kQuickFailure) {
      c.Phase = 4;
      SetTimer(c, kTimerMain, kConnectRetryMs);
      return TReadResult::kNoData;
    }
    c.LastError = 2;
    return Result(EndWithoutConnection(c, "Connection to host " + c.Host() + " failed.", kLogInfo), false);
  }
  c.Connected = true;
  s.PeerAddress = PeerAddress(c.Socket);
  if (HasTunnel(c)) {
    s.ControlTunnel = MakeTunnel(c, s, c.Port());
    if (!c.Log("Proxy server connected. Waiting for reply.", kLogInfo)) return TReadResult::kGone;
    const std::string& opening = s.ControlTunnel->Opening();
    if (platform::SocketSend(c.Socket, opening.data(), opening.size()) != static_cast<ssize_t>(opening.size())) {
      return Result(c.FailTransfer(kSendError + std::to_string(errno)), false);
    }
    if (c.ProxyKind == kProxyConnect && !c.Log(opening, kLogProtocol, kLogSent)) return TReadResult::kGone;
    SetTimer(c, kTimerMain, c.TimeOut);
    return TReadResult::kNoData;
  }
  const std::string text = c.ProxyKind == kProxyFtpOnly
                               ? "Proxy server connected. Waiting for " + c.GetURL() + "."
                               : "Host " + c.Host() + " connected. Waiting for " + c.GetURL() + ".";
  if (!c.Log(text, kLogInfo)) return TReadResult::kGone;
  SetTimer(c, kTimerMain, c.TimeOut);
  return TReadResult::kNoData;
}

// Reads a proxy's reply byte by byte until the tunnel stands. `ready` tells
// that it does (what follows on the socket is the FTP server's). False when
// the transfer ended or the client is gone (`alive` tells which).
bool ReadTunnelReply(THTTPClient& c, int socket, TFtpTunnel& tunnel, bool& ready, bool& alive) {
  ready = false;
  alive = true;
  for (;;) {
    char byte = 0;
    const ssize_t count = platform::SocketReceive(socket, &byte, 1);
    if (count <= 0) return true;
    const THandshakeStep step = tunnel.OnByte(byte);
    if (step == THandshakeStep::kWaitMore) continue;
    if (step == THandshakeStep::kSend) {
      const std::string& next = tunnel.Outgoing();
      if (platform::SocketSend(socket, next.data(), next.size()) != static_cast<ssize_t>(next.size())) {
        alive = c.FailTransfer(kSendError + std::to_string(errno));
        return false;
      }
      continue;
    }
    if (step == THandshakeStep::kRefused) {
      c.Active = false;
      alive = SynthesizeReply(c, tunnel.RefusedHeader(), tunnel.RefusedStatus());
      return false;
    }
    ready = true;
    return true;
  }
}

TReadResult ReadControl(THTTPClient& c, TFtpSession& s) {
  if (s.ControlTunnel && !s.TunnelReady) {
    bool ready = false, alive = true;
    if (!ReadTunnelReply(c, c.Socket, *s.ControlTunnel, ready, alive)) return Result(alive, false);
    if (!ready) return TReadResult::kReadData;
    s.TunnelReady = true;
    if (!c.Log("Host " + c.Host() + " connected. Waiting for " + c.GetURL() + ".", kLogInfo)) return TReadResult::kGone;
  }
  char* buffer = c.ReceiveBuffer.get();
  const ssize_t count = platform::SocketReceive(c.Socket, buffer, kControlReadSize);
  if (count <= 0) return TReadResult::kNoData;
  s.ControlPending.append(buffer, static_cast<size_t>(count));
  // A reply line cut between reads waits for its end: "22" then "0 ready\r\n"
  // must still read as one 220.
  const size_t lastLineEnd = s.ControlPending.rfind('\n');
  if (lastLineEnd == std::string::npos && s.ControlPending.size() < kMaxPendingReply) return TReadResult::kReadData;
  const size_t complete = lastLineEnd == std::string::npos ? s.ControlPending.size() : lastLineEnd + 1;
  s.Reply = s.ControlPending.substr(0, complete);
  s.ControlPending.erase(0, complete);
  if (!c.Log(s.Reply, kLogProtocol, kLogReceived)) return TReadResult::kGone;
  const TFtpReplyClasses classes = ParseFtpReplyClasses(s.Reply, s.State == kStateTransfer);
  const int socket = c.Socket;
  if (classes.First != 0 && !FtpStep(c, s, classes.First)) return TReadResult::kGone;
  if (classes.Second != 0 && c.Socket == socket && (c.Active || c.FtpKeptAlive) && !FtpStep(c, s, classes.Second)) {
    return TReadResult::kGone;
  }
  return TReadResult::kReadData;
}

std::string ProgressLine(THTTPClient& c) {
  if (c.TotalSize > 0) {
    const double percent = std::nearbyint(100.0 - static_cast<double>(c.BytesLeft) / c.TotalSize * 100.0);
    return std::to_string(static_cast<int64_t>(percent)) + "% of " + std::to_string(c.TotalSize) + " bytes of " +
           c.GetURL() + ".";
  }
  return std::to_string(c.Position) + " bytes of " + c.GetURL() + ".";
}

// The last byte of the range or file has come.
bool FinishTransfer(THTTPClient& c, TFtpSession& s) {
  c.Active = false;
  StopTimer(c, kTimerMain);
  if (!c.KeepFTPAlive) {
    c.CloseSockets();
  } else if (!c.FtpKeptAlive) {
    SetTimer(c, kTimerKeepAlive, std::clamp(c.StartDelay, 0, kMaxKeepAliveDelayMs) + 1000);
    c.FtpKeptAlive = true;
    CloseDataSockets(c);
    if (s.State == kStateTransferEnd && c.Position < s.ContentLength) {
      s.AbortRepliesOwed = 2;
      if (!SendCommand(c, "Aborting download...", "ABOR")) return false;
    }
  }
  c.Completed = true;
  if (!c.Log("Download complete.", kLogResult)) return false;
  return c.RaiseDone(kDoneComplete);
}

// Hands a block of the file or page to the owner.
bool DeliverData(THTTPClient& c, TFtpSession& s, const char* data, int64_t count, size_t held) {
  if (count > c.BytesLeft) count = c.BytesLeft;
  c.BytesLeft -= count;
  c.Position += count;
  if (!c.Log(ProgressLine(c), kLogProgress)) return false;
  const int64_t deliver = count - static_cast<int64_t>(held);
  if (deliver > 0) {
    bool stop = false;
    if (!c.RaiseData(data, stop, static_cast<int32_t>(deliver))) return false;
    if (stop) return true;
  }
  if (c.BytesLeft <= 0 && c.Active) return FinishTransfer(c, s);
  return true;
}

// Converts the listing bytes in `Held` (plus `count` new ones) and delivers
// what is complete.
bool DeliverListing(THTTPClient& c, TFtpSession& s, bool closing) {
  std::string chunk = std::move(s.Held);
  s.Held.clear();
  if (closing) chunk += "\r\n";
  const bool first = c.Position == 0;
  size_t held = ListingToHtml(chunk, first);
  // A line too long for the buffer passes through unconverted.
  if (held >= kListingReadSize) held = 0;
  s.Held = chunk.substr(chunk.size() - held);
  return DeliverData(c, s, chunk.data(), static_cast<int64_t>(chunk.size()), held);
}

TReadResult ReadData(THTTPClient& c, TFtpSession& s, int socket) {
  if (s.DataTunnel && !s.DataTunnelReady && socket == c.DataSocket) {
    bool ready = false, alive = true;
    if (!ReadTunnelReply(c, socket, *s.DataTunnel, ready, alive)) return Result(alive, false);
    if (!ready) return TReadResult::kReadData;
    s.DataTunnelReady = true;
    if (!IsProbe(c, s) && !MarkFlag(c, s, kFlagDataConnected)) return TReadResult::kGone;
  }
  const bool probe = IsProbe(c, s);
  if (!c.HeadersDone && !probe) {
    if (socket == c.AcceptedSocket && s.State != kStateTransfer && s.ContentLength >= 0) {
      if (!SendFtpResponseHeaders(c, s)) return TReadResult::kGone;
    }
    if (!c.HeadersDone) return TReadResult::kNoData;  // read once the header is out
  }
  char* buffer = c.ListingBuffer.get();
  if (probe) {
    const ssize_t count = platform::SocketReceive(socket, buffer, kListingReadSize);
    if (count <= 0) return TReadResult::kNoData;
    const size_t keep = std::min(static_cast<size_t>(count), kProbeKeep - std::min(kProbeKeep, s.Held.size()));
    s.Held.append(buffer, keep);
    return TReadResult::kReadData;
  }
  if (c.IsListing) {
    const size_t room = kListingReadSize - std::min(kListingReadSize - 1, s.Held.size());
    const ssize_t count = platform::SocketReceive(socket, buffer, room);
    if (count <= 0) return TReadResult::kNoData;
    s.Held.append(buffer, static_cast<size_t>(count));
    return Result(DeliverListing(c, s, false), true);
  }
  if (c.Paused) {
    c.DeferredSocket = socket;
    return TReadResult::kNoData;
  }
  const ssize_t count = platform::SocketReceive(socket, buffer, kDataReadSize);
  if (count <= 0) return TReadResult::kNoData;
  return Result(DeliverData(c, s, buffer, count, 0), true);
}

TReadResult DataConnected(THTTPClient& c, TFtpSession& s, int socket, int event, int error) {
  if (error != 0) return Result(c.FailTransfer("Data receive failed."), false);
  if (event == FD_ACCEPT) {
    if (socket != c.DataSocket || c.AcceptedSocket >= 0) return TReadResult::kNoData;
    c.AcceptedSocket = platform::SocketAccept(c.DataSocket, nullptr, nullptr);
    if (c.AcceptedSocket < 0 ||
        platform::AsyncSelect(c.AcceptedSocket, c.Window(), kMsgSocket, FD_READ | FD_CLOSE) != 0) {
      return Result(c.FailTransfer("Data receive failed."), false);
    }
    if (!c.Log("FTP connection accepted.", kLogProtocol)) return TReadResult::kGone;
  } else if (HasTunnel(c) && c.PassiveFTP) {
    s.DataTunnel = MakeTunnel(c, s, s.DataPort);
    const std::string& opening = s.DataTunnel->Opening();
    if (platform::SocketSend(socket, opening.data(), opening.size()) != static_cast<ssize_t>(opening.size())) {
      return Result(c.FailTransfer("Data receive failed."), false);
    }
    return TReadResult::kNoData;  // the data connection stands once the proxy says so
  }
  if (IsProbe(c, s)) return TReadResult::kNoData;
  return Result(MarkFlag(c, s, kFlagDataConnected), false);
}

// The data connection of a length probe has ended: its listing tells the
// length, or SIZE is asked next.
TReadResult ProbeEnded(THTTPClient& c, TFtpSession& s) {
  CloseDataSockets(c);
  if (!c.Log("Getting length from listing.", kLogInfo)) return TReadResult::kGone;
  if (s.Held.size() < kProbeKeep && !c.Log(s.Held, kLogProtocol, kLogReceived)) return TReadResult::kGone;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const TListingLength found =
      GetLengthFromListing(s.Held, FtpPathArgument(c.Path()), c.RequestText, local.tm_year + 1900);
  s.Held.clear();
  s.ManyEntries = found.ManyEntries;
  s.ExtraHeaders = found.ExtraHeaders;
  if (found.Length == kListingNotModified) {
    c.Active = false;
    return Result(SynthesizeReply(c, kNotModifiedHeader, 304), false);
  }
  SetTimer(c, kTimerMain, c.TimeOut);
  if (found.Length >= 0) {
    bool alive = true;
    if (!LearnLength(c, s, found.Length, alive)) return Result(alive, false);
  }
  if (s.State != kStateIdle) {
    // The LIST's final reply is still due: it sends SIZE or TYPE.
    s.State = found.Length < 0 ? kStateProbeEnd : kStateSize;
    return TReadResult::kNoData;
  }
  if (found.Length < 0) return Result(SendSize(c, s), false);
  s.State = kStateType;
  return Result(SendType(c), false);
}

TReadResult SocketClosed(THTTPClient& c, TFtpSession& s, int socket) {
  StopTimer(c, kTimerMain);
  const bool control = socket == c.Socket;
  if (!control) {
    // The 226 may wait behind the data: read it first.
    if (c.Socket >= 0 && ReadControl(c, s) == TReadResult::kGone) return TReadResult::kGone;
    if (socket != c.DataSocket && socket != c.AcceptedSocket) return TReadResult::kNoData;
    if (IsProbe(c, s) && c.Active) return ProbeEnded(c, s);
    if (c.IsListing && !s.Held.empty() && c.Active && !DeliverListing(c, s, true)) return TReadResult::kGone;
  }
  if (c.BytesLeft <= 0) c.Completed = true;
  if (!control && c.KeepFTPAlive) {
    if (!c.FtpKeptAlive) {
      c.FtpKeptAlive = true;
      SetTimer(c, kTimerKeepAlive, std::clamp(c.StartDelay, 0, kMaxKeepAliveDelayMs) + 1000);
    }
    CloseDataSockets(c);
    if (s.State == kStateReuseWait) return TReadResult::kNoData;
  } else {
    c.CloseSockets();
    c.FtpKeptAlive = false;
    StopTimer(c, kTimerKeepAlive);
  }
  if (!c.Active) return TReadResult::kNoData;
  c.Active = false;
  if (!c.Completed && !c.Log("Download complete. Status: " + StatusReasonText(c.StatusCode, true) + ".", kLogResult)) {
    return TReadResult::kGone;
  }
  if ((!c.HeadersDone || c.TotalSize > 0) && !c.Completed && c.Position > 0 && c.StatusCode >= 200 &&
      c.StatusCode <= 255 && c.ResumeOnFailure) {
    c.CloseSockets();
    c.FtpKeptAlive = false;
    if (c.Start(true)) return TReadResult::kNoData;
  }
  if (c.Completed && !c.Log("Close Transaction complete.", kLogResult)) return TReadResult::kGone;
  return Result(c.RaiseDone(kDoneClosed), false);
}

TReadResult FtpSocketEvent(THTTPClient& c, int socket, int event, int error) {
  if (!c.Active && !c.FtpKeptAlive) return TReadResult::kNoData;
  if (socket < 0 || (socket != c.Socket && socket != c.DataSocket && socket != c.AcceptedSocket)) {
    return TReadResult::kNoData;  // a notice of a socket closed since
  }
  TFtpSession& s = Session(c);
  if (event == FD_CLOSE) return SocketClosed(c, s, socket);
  if (socket == c.Socket) {
    if (event == FD_CONNECT) return ControlConnected(c, s, error);
    if (event != FD_READ) return TReadResult::kNoData;
    if (c.Active) SetTimer(c, kTimerMain, c.TimeOut);
    return ReadControl(c, s);
  }
  if (event == FD_CONNECT || event == FD_ACCEPT) return DataConnected(c, s, socket, event, error);
  if (event != FD_READ || (socket == c.DataSocket && !c.PassiveFTP)) return TReadResult::kNoData;
  if (c.Active) SetTimer(c, kTimerMain, c.TimeOut);
  return ReadData(c, s, socket);
}

// --- timer 1 ------------------------------------------------------------------

void FtpTimer(THTTPClient& c) {
  if (c.ProxyKind == kProxyHttp || c.ProxyKind == kProxyHttpStreams) {
    HttpTimer(c);
    return;
  }
  TFtpSession& s = Session(c);
  if (s.State == kStateReuseWait && c.Active) {
    c.FtpKeptAlive = false;
    c.CloseSockets();
    c.Active = false;
    c.PostData.clear();
    if (!c.Log("FTP connection reusing failed.", kLogInfo)) return;
    c.RaiseDone(kDoneFtpReuseFailed);
    return;
  }
  if (!c.Active) {
    if (c.FtpKeptAlive) {
      c.FtpKeptAlive = false;
      c.CloseSockets();
    }
    return;
  }
  if (c.Phase == 4) {
    c.LastError = 2;
    EndWithoutConnection(c, "Connection to host " + c.Host() + " failed  .", kLogInfo);
    return;
  }
  c.ForgetLookups();
  const bool resume = c.TotalSize > 0 && c.Position > 0 && c.Phase == 0 && !c.Completed && c.StatusCode >= 200 &&
                      c.StatusCode <= 255 && c.ResumeOnFailure;
  c.CloseSockets();
  c.FtpKeptAlive = false;
  c.Active = false;
  if (!c.Log(c.Completed ? "Download complete  ." : "Connection Timed out.", kLogResult)) return;
  if (resume && c.Start(true)) return;
  c.PostData.clear();
  c.RaiseDone(kDoneTimedOut);
}

}  // namespace

TProtocolHandler FtpProtocolHandler() {
  TProtocolHandler handler;
  handler.Start = FtpStart;
  handler.SocketEvent = FtpSocketEvent;
  handler.Timer = FtpTimer;
  handler.LookupAnswer = FtpLookupAnswer;
  return handler;
}

void InstallFtpProtocol() { SetProtocolHandler(kProtocolFtp, FtpProtocolHandler()); }

}  // namespace vt::net
