#include "net/ftp/ftp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

#include "net/client/host_lookup.h"
#include "net/client/http_response.h"
#include "net/client/log_texts.h"
#include "net/ftp/ftp_listing.h"
#include "net/ftp/ftp_replies.h"
#include "net/ftp/ftp_session.h"
#include "net/ftp/ftp_states.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

using namespace ftp;
using platform::FD_ACCEPT;
using platform::FD_CLOSE;
using platform::FD_CONNECT;
using platform::FD_READ;

constexpr size_t kControlReadSize = 4096;
constexpr size_t kDataReadSize = 4096;
constexpr size_t kListingReadSize = 2048;
constexpr size_t kProbeKeep = 2048;
// A reply line longer than this is taken as it stands.
constexpr size_t kMaxPendingReply = 8192;
constexpr int kConnectRetryMs = 1000;
// A refused connect within this time waits for the retry tick.
constexpr auto kQuickFailure = std::chrono::milliseconds(1040);

constexpr char kNotModifiedHeader[] = "HTTP/1.0 304 Not Modified\r\nContent-Length: 0\r\n\r\n";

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
  c.Phase = kPhaseConnecting;
  const bool proxy = ThroughProxy(c);
  const std::string text =
      proxy ? "Connecting to Proxy server (" + c.ProxyHost + ":" + std::to_string(c.ProxyPort) + ")..."
            : "Connecting to host " + c.Host() + "...";
  if (!c.Log(text, kLogInfo)) return false;
  c.Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.Socket < 0 || platform::AsyncSelect(c.Socket, c.Window(), kMsgSocket, FD_READ | FD_CONNECT | FD_CLOSE) != 0) {
    c.LastError = kErrorSelectFailed;
    return EndWithoutConnection(c, kTextSocketError, kLogInfo);
  }
  SetTimer(c, kTimerMain, c.TimeOut);
  s.ConnectTime = std::chrono::steady_clock::now();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = address;
  target.sin_port = htons(static_cast<uint16_t>(proxy ? c.ProxyPort : c.Port()));
  if (platform::SocketConnect(c.Socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    c.LastError = kErrorConnectTimedOut;
    return EndWithoutConnection(c, ConnectFailedText(c.Host()), kLogInfo);
  }
  return true;
}

bool ConnectOrLookUp(THTTPClient& c, TFtpSession& s);

bool FtpStart(THTTPClient& c, bool continuing) {
  if (c.ProxyKind == kProxyHttp || c.ProxyKind == kProxyHttpStreams) {
    // Through an HTTP proxy the FTP URL is an ordinary proxy request: the
    // HTTP code runs the whole transfer.
    return c.HandOver(kProtocolHttp, continuing);
  }
  bool created = false;
  TFtpSession& s = Session(c, &created);
  c.HeadersDone = false;
  s.Flags = 0;
  s.Partial = false;
  s.RestSent = false;
  s.LengthProbe = false;
  s.ProbeDone = false;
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
    c.Phase = kPhaseDestinationLookup;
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
  c.Phase = kPhaseLookup;
  if (!c.Log("Looking up host " + connectHost + "...", kLogInfo)) return true;
  SetTimer(c, kTimerMain, c.TimeOut);
  c.RequestLookup(kMsgHostFound, connectHost);
  return true;
}

void FtpLookupAnswer(THTTPClient& c, uint32_t message, uint32_t address) {
  if (!c.Active) return;
  c.Phase = kPhaseIdle;
  StopTimer(c, kTimerMain);
  if (message == kMsgTargetFound) {
    if (address == kNoAddress) {
      c.LastError = kErrorHostNotFound;
      EndWithoutConnection(c, HostNotFoundText(c.Host()), kLogResult);
      return;
    }
    TFtpSession& s = Session(c);
    s.DestinationAddress = address;
    ConnectOrLookUp(c, s);
    return;
  }
  if (address == kNoAddress) {
    c.LastError = kErrorHostNotFound;
    EndWithoutConnection(c, HostNotFoundText(c.ConnectHost), kLogResult);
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
  c.Phase = kPhaseIdle;
  StopTimer(c, kTimerMain);
  if (error != 0) {
    if (std::chrono::steady_clock::now() - s.ConnectTime < kQuickFailure) {
      c.Phase = kPhaseRetryWait;
      SetTimer(c, kTimerMain, kConnectRetryMs);
      return TReadResult::kNoData;
    }
    c.LastError = kErrorConnectTimedOut;
    return Result(EndWithoutConnection(c, ConnectFailedText(c.Host()), kLogInfo), false);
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
    SetTimer(c, kTimerKeepAlive, KeepAliveDelayMs(c));
    c.FtpKeptAlive = true;
    CloseDataSockets(c);
    if (s.State == kStateTransferEnd && c.Position < s.ContentLength) {
      s.AbortRepliesOwed = 2;
      if (!SendCommand(c, "Aborting download...", "ABOR")) return false;
    }
  }
  c.Completed = true;
  if (!c.Log(kTextDownloadComplete, kLogResult)) return false;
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
  if (error != 0) return Result(c.FailTransfer(kTextDataReceiveFailed), false);
  if (event == FD_ACCEPT) {
    if (socket != c.DataSocket || c.AcceptedSocket >= 0) return TReadResult::kNoData;
    c.AcceptedSocket = platform::SocketAccept(c.DataSocket, nullptr, nullptr);
    if (c.AcceptedSocket < 0 ||
        platform::AsyncSelect(c.AcceptedSocket, c.Window(), kMsgSocket, FD_READ | FD_CLOSE) != 0) {
      return Result(c.FailTransfer(kTextDataReceiveFailed), false);
    }
    if (!c.Log("FTP connection accepted.", kLogProtocol)) return TReadResult::kGone;
  } else if (HasTunnel(c) && c.PassiveFTP) {
    s.DataTunnel = MakeTunnel(c, s, s.DataPort);
    const std::string& opening = s.DataTunnel->Opening();
    if (platform::SocketSend(socket, opening.data(), opening.size()) != static_cast<ssize_t>(opening.size())) {
      return Result(c.FailTransfer(kTextDataReceiveFailed), false);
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
    // The LIST's 150 or 226 is still due: the 226 goes on.
    s.ProbeDone = true;
    return TReadResult::kNoData;
  }
  return Result(ContinueAfterProbe(c, s), false);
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
      SetTimer(c, kTimerKeepAlive, KeepAliveDelayMs(c));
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
  if (!c.Completed && !c.Log(CompleteStatusText(c.StatusCode), kLogResult)) {
    return TReadResult::kGone;
  }
  if ((!c.HeadersDone || c.TotalSize > 0) && !c.Completed && c.Position > 0 && c.StatusCode >= 200 &&
      c.StatusCode <= 255 && c.ResumeOnFailure) {
    c.CloseSockets();
    c.FtpKeptAlive = false;
    if (c.Start(true)) return TReadResult::kNoData;
  }
  if (c.Completed && !c.Log(kTextCloseTransactionComplete, kLogResult)) return TReadResult::kGone;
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
  if (c.Phase == kPhaseRetryWait) {
    c.LastError = kErrorConnectTimedOut;
    EndWithoutConnection(c, ConnectFailedText(c.Host(), true), kLogInfo);
    return;
  }
  c.ForgetLookups();
  const bool resume = c.TotalSize > 0 && c.Position > 0 && c.Phase == kPhaseIdle && !c.Completed &&
                      c.StatusCode >= 200 && c.StatusCode <= 255 && c.ResumeOnFailure;
  c.CloseSockets();
  c.FtpKeptAlive = false;
  c.Active = false;
  if (!c.Log(c.Completed ? kTextDownloadCompleteTimedOut : kTextTimedOut, kLogResult)) return;
  if (resume && c.Start(true)) return;
  c.PostData.clear();
  c.RaiseDone(kDoneTimedOut);
}

}  // namespace

TProtocolHandler FtpProtocolHandler() {
  return SocketProtocol(FtpStart, FtpSocketEvent, FtpTimer, FtpLookupAnswer);
}

void InstallFtpProtocol() {
  SetProtocolHandler(kProtocolFtp, FtpProtocolHandler());
}

}  // namespace vt::net
