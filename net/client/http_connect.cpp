#include "net/client/http_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

#include "foundation/text/string_scan.h"
#include "net/client/connection_pool.h"
#include "net/client/host_lookup.h"
#include "net/client/http_response.h"
#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/streams/mms_tcp.h"
#include "net/streams/rtsp_session.h"
#include "platform/internet.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

// Stores a request's cookie text ("a=1; b=2") pair by pair for `url`.
void StoreCookieText(const std::string& url, const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t first = pair.find_first_not_of(' ');
    if (first == std::string::npos || pair.find('=') == std::string::npos) continue;
    platform::InternetSetCookie(url, pair.substr(first) + "; path=/");
  }
}

constexpr int kSocketEvents = platform::FD_READ | platform::FD_WRITE | platform::FD_CONNECT | platform::FD_CLOSE;
// A refusal this soon after the connect call is reported only at the next
// tick, a second later, as a time-out of the connect.
constexpr auto kQuickRefusal = std::chrono::microseconds(1036800);
constexpr uint32_t kRefusalWaitMs = 1000;

constexpr char kConnectRefusedHeader[] = "HTTP/1.0 500 Proxy/Gateway error\r\n\r\n";
constexpr char kSocksRefusedHeader[] = "HTTP/1.0 407 Proxy Unauthorized\r\n\r\n";
constexpr std::string_view kConnectGranted[] = {"http/1.0 200", "http/1.1 200"};

void StartTimer(THTTPClient& client, uint32_t ms) {
  if (ms > 0) platform::SetTimer(client.Window(), kTimerMain, ms);
}
void StartTimeOut(THTTPClient& client) {
  if (client.TimeOut > 0) StartTimer(client, static_cast<uint32_t>(client.TimeOut));
}
void StopTimer(THTTPClient& client) {
  platform::KillTimer(client.Window(), kTimerMain);
}

// The "host not found" end of a lookup or connect.
void EndNotFound(THTTPClient& client, const std::string& host) {
  client.LastError = kErrorHostNotFound;
  client.CloseTransfer();
  if (!client.Log(HostNotFoundText(host), kLogResult)) return;
  client.RaiseDone(kDoneNoConnection, 0);
}

// Both return false when the client is gone or moved on inside an event.
bool LookUp(THTTPClient& client, int32_t phase, uint32_t message, const std::string& host) {
  client.Phase = phase;
  if (!client.Log("Looking up host " + host + "...", kLogInfo)) return false;
  StartTimeOut(client);
  client.RequestLookup(message, host);
  return true;
}

// Whether `host` is a bracketed IPv6 literal; its address into `address`.
bool ParseIPv6Literal(const std::string& host, std::array<uint8_t, 16>& address) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string inner = host.substr(1, host.size() - 2);
  in6_addr parsed{};
  if (inet_pton(AF_INET6, inner.c_str(), &parsed) != 1) return false;
  std::memcpy(address.data(), &parsed, address.size());
  return true;
}

// A new socket for connecting to ConnectHost (IPv6 for a bracketed literal);
// false when the system gives none.
bool NewSocket(THTTPClient& client) {
  THttpTransfer& transfer = HttpTransferOf(client);
  transfer.ConnectV6 = ParseIPv6Literal(client.ConnectHost, transfer.ConnectAddress6);
  client.Socket = socket(transfer.ConnectV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return client.Socket >= 0;
}

bool Connect(THTTPClient& client) {
  THttpTransfer& transfer = HttpTransferOf(client);
  if (transfer.ConnectAddress == kNoAddress && !transfer.ConnectV6) {
    EndNotFound(client, client.Host());
    return false;
  }
  client.ConnectedAddress = transfer.ConnectAddress;
  client.Phase = kPhaseConnecting;
  std::string& text = transfer.LogLine;
  if (client.ProxyKind != kProxyNone) {
    char port[16];
    const auto written = std::to_chars(port, port + sizeof port, client.ProxyPort);
    text.assign("Connecting to Proxy server (").append(client.ProxyHost).append(":").append(port, written.ptr);
    text.append(")...");
  } else {
    text.assign("Connecting to host ").append(client.Host()).append("...");
  }
  if (!client.Log(text, kLogInfo)) return false;
  if (platform::AsyncSelect(client.Socket, client.Window(), kMsgSocket, kSocketEvents) != 0) {
    client.LastError = kErrorSelectFailed;
    if (!client.Log(kTextSocketError, kLogInfo)) return false;
    client.CloseTransfer();
    client.RaiseDone(kDoneNoConnection, 0);
    return false;
  }
  StartTimeOut(client);
  transfer.ConnectTime = std::chrono::steady_clock::now();
  const uint16_t port = htons(static_cast<uint16_t>(client.ProxyKind != kProxyNone ? client.ProxyPort : client.Port()));
  sockaddr_in address{};
  sockaddr_in6 address6{};
  int error = 0;
  if (transfer.ConnectV6) {
    address6.sin6_family = AF_INET6;
    std::memcpy(&address6.sin6_addr, transfer.ConnectAddress6.data(), transfer.ConnectAddress6.size());
    address6.sin6_port = port;
    error = platform::SocketConnect(client.Socket, reinterpret_cast<sockaddr*>(&address6), sizeof address6);
  } else {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = transfer.ConnectAddress;
    address.sin_port = port;
    error = platform::SocketConnect(client.Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // A connect that fails at once sends no notice: treat it as the notice.
  if (error != 0) return HttpConnectNotice(client, error) != TReadResult::kGone;
  return true;
}

// Sends the request once connected directly or through a ready tunnel.
bool SendRequest(THTTPClient& client) {
  std::string& line = HttpTransferOf(client).LogLine;
  line.assign("Host ").append(client.Host()).append(" connected. Waiting for ").append(client.GetURL()).append(".");
  if (!client.Log(line, kLogInfo)) return false;
  if (!SendOnControlSocket(client, client.RequestText)) {
    // A kept connection the server has closed meanwhile: once more on a new one.
    if (HttpTransferOf(client).ReusedConnection) return RetryOnFreshConnection(client);
    return client.FailTransfer(ConnectFailedText(client.Host()));
  }
  // The first MMS-over-TCP command and the PNM hello are binary: the log
  // shows what they ask for, as an HTTP request line.
  if (client.Protocol() == kProtocolMmst || client.Protocol() == kProtocolPnm)
    return client.Log("GET " + client.Path() + " HTTP/1.0\r\n\r\n", kLogProtocol, kLogSent);
  return client.Log(client.RequestText, kLogProtocol, kLogSent);
}

// A refused tunnel ends like an answer of the proxy with `header`.
TReadResult EndRefusedTunnel(THTTPClient& client, const char* header, int32_t status) {
  client.ResponseHeader = header;
  client.StatusCode = status;
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return TReadResult::kGone;
  if (handled) return TReadResult::kReadData;
  client.Completed = true;
  client.CloseTransfer();
  if (!client.Log(ReadCompleteText(status), kLogResult)) {
    return TReadResult::kGone;
  }
  return client.RaiseDone(kDoneComplete, 0) ? TReadResult::kReadData : TReadResult::kGone;
}

TReadResult OnTunnelReady(THTTPClient& client) {
  HttpTransferOf(client).TunnelReady = true;
  return SendRequest(client) ? TReadResult::kReadData : TReadResult::kGone;
}

TReadResult OnConnectProxyReply(THTTPClient& client, std::string_view bytes) {
  THttpTransfer& transfer = HttpTransferOf(client);
  transfer.ConnectReply += bytes;
  int separator = 0;
  if (!bytes.empty() && FindHeaderEnd(transfer.ConnectReply, separator) == 0 &&
      transfer.ConnectReply.size() < kMaxResponseHeader) {
    return TReadResult::kReadData;  // the rest of the reply is still coming
  }
  for (const auto granted : kConnectGranted) {
    // The rest of the reply (its header lines) is not for the owner.
    if (foundation::BufStartsWithNoCase(transfer.ConnectReply, granted)) return OnTunnelReady(client);
  }
  if (!client.Log(transfer.ConnectReply, kLogProtocol, kLogSent)) return TReadResult::kGone;
  return EndRefusedTunnel(client, kConnectRefusedHeader, 500);
}

TReadResult OnSocksReply(THTTPClient& client, std::string_view bytes) {
  THttpTransfer& transfer = HttpTransferOf(client);
  THandshakeStep step = THandshakeStep::kRefused;
  if (transfer.Socks4 != nullptr) {
    step = transfer.Socks4->OnReply(bytes);
    // A refused SOCKS4 request ends at once, like a refused CONNECT, instead
    // of leaving the connection open until the time-out.
    if (step == THandshakeStep::kRefused) return EndRefusedTunnel(client, kConnectRefusedHeader, 500);
  } else if (transfer.Socks5 != nullptr) {
    step = transfer.Socks5->OnReply(bytes);
    if (step == THandshakeStep::kSend && !SendOnControlSocket(client, transfer.Socks5->Outgoing())) {
      step = THandshakeStep::kRefused;
    }
    if (step == THandshakeStep::kRefused) return EndRefusedTunnel(client, kSocksRefusedHeader, 407);
  }
  if (step == THandshakeStep::kTunnelReady) return OnTunnelReady(client);
  return TReadResult::kReadData;
}

// Sends the first message of the proxy's handshake.
bool BeginHandshake(THTTPClient& client) {
  THttpTransfer& transfer = HttpTransferOf(client);
  if (!client.Log("Proxy server connected. Waiting for reply.", kLogInfo)) return false;
  std::string first;
  if (client.ProxyKind == kProxyConnect) {
    first = BuildConnectRequest(RequestFieldsOf(client));
    if (!client.Log(first, kLogProtocol, kLogSent)) return false;
  } else if (client.ProxyKind == kProxySocks4) {
    transfer.Socks4 = std::make_unique<TSocks4Handshake>(transfer.DestinationAddress, client.Port());
    first = transfer.Socks4->Request();
  } else {
    if (transfer.DestinationAddress == kNoAddress && client.Host().size() > kSocksMaxText) {
      if (!client.Log("Host name too long for the SOCKS5 proxy.", kLogInfo)) return false;
    }
    transfer.Socks5 = std::make_unique<TSocks5Handshake>(client.Host(), transfer.DestinationAddress, client.Port(),
                                                         client.ProxyUser, client.ProxyPassword);
    first = transfer.Socks5->Greeting();
  }
  if (!SendOnControlSocket(client, first)) {
    return client.FailTransfer("Connection to Proxy server " + client.ProxyHost + " failed.");
  }
  return true;
}

// Sends the request on a connection an earlier transfer left open, as if
// it had just connected. False when the pool has none for this server.
bool TakeKeptConnection(THTTPClient& client) {
  const TParkedConnection kept = TakeConnection(ConnectionKeyOf(client));
  if (kept.Socket < 0) return false;
  THttpTransfer& transfer = HttpTransferOf(client);
  client.Socket = kept.Socket;
  client.ConnectedAddress = transfer.ConnectAddress = kept.Address;
  transfer.ReusedConnection = true;
  // What happens next (OnDone included) is the transfer's own business.
  if (platform::AsyncSelectConnected(client.Socket, client.Window(), kMsgSocket, kSocketEvents) != 0) {
    RetryOnFreshConnection(client);
  } else {
    HttpConnectNotice(client, 0);
  }
  return true;
}

}  // namespace

bool RetryOnFreshConnection(THTTPClient& client) {
  THttpTransfer& transfer = HttpTransferOf(client);
  transfer.ReusedConnection = false;
  transfer.PendingSend.clear();
  transfer.ReadState = THttpReadState::kStatusLine;
  StopTimer(client);
  client.CloseSockets();
  client.Connected = false;
  if (!NewSocket(client)) return client.FailTransfer(ConnectFailedText(client.Host()));
  transfer.ConnectAddress = CachedHostAddress(client.ConnectHost);
  if (transfer.ConnectAddress == kNoAddress && !transfer.ConnectV6) {
    return LookUp(client, 1, kMsgHostFound, client.ConnectHost);
  }
  return Connect(client);
}

bool StartHttpTransfer(THTTPClient& client, bool continuing) {
  THttpTransfer& transfer = HttpTransferOf(client);
  transfer.ReadState = THttpReadState::kStatusLine;
  transfer.ResumeHeader.clear();
  transfer.Chunked = transfer.Ultravox = false;
  transfer.Decoder.Reset(TBodyDecoder::TFraming::kChunked);
  transfer.Socks4.reset();
  transfer.Socks5.reset();
  transfer.ConnectReply.clear();
  transfer.PendingSend.clear();
  transfer.ReusedConnection = false;
  client.HeadersDone = false;
  client.Active = true;
  client.Paused = false;
  client.DeferredSocket = -1;
  client.LastError = kErrorNone;
  client.UseNTLMAtStart = ClientSettings().UseNTLM;

  if (client.RangeStart > 0 && client.RangeEnd > 0 && client.RangeEnd < client.RangeStart) {
    client.Active = false;
    return false;
  }
  if (!continuing) {
    transfer.ReconnectsLeft = ReconnectBudget();
    client.TotalSize = 0;
    client.BytesLeft = std::numeric_limits<int64_t>::max();
    client.StatusCode = 0;
    client.Completed = false;
    client.ResponseHeader.clear();
    client.ForgetLookups();
    client.Position = client.RangeStart;
    transfer.TunnelReady = false;
    client.Phase = kPhaseIdle;
  }
  client.Continuing = continuing;
  transfer.TunnelReady = false;

  // An RTSP control connection kept open by the last capture of this
  // server takes the next session's first request. A tunnel's connections
  // are not taken over: its first request opens a tunnel anew.
  const bool reuseRtsp = client.RtspKeptAlive && client.Socket >= 0 && client.Protocol() == kProtocolRtsp &&
                         client.ProxyKind != kProxyHttp && !client.UseWinInet && !client.UseNTLMAtStart;
  if (reuseRtsp) {
    platform::KillTimer(client.Window(), kTimerKeepAlive);
    client.Connected = true;
  } else {
    // A kept connection not taken over is closed, and its timer with it,
    // so the timer never ends the transfer that starts now.
    if (client.RtspKeptAlive) {
      platform::KillTimer(client.Window(), kTimerKeepAlive);
      client.RtspKeptAlive = false;
    }
    client.CloseSockets();
    client.Connected = false;
  }
  if (client.UseWinInet || client.UseNTLMAtStart) {
    // The internet library runs the whole transfer on its own thread.
    client.IfModifiedSince = CutToFirstLine(client.IfModifiedSince);
    if (ProtocolHandler(kWinInetEntry).Start) return client.HandOver(kWinInetEntry, continuing);
    client.Log(kTextLibraryMissing, kLogInfo);
    return false;
  }

  client.IfModifiedSince = CutToFirstLine(client.IfModifiedSince);
  THttpRequestFields& fields = transfer.Fields;
  FillRequestFields(client, fields);
  if (client.Protocol() == kProtocolHttp || client.Protocol() == kProtocolHttps) {
    // With the shared store on, the cookie of the plain URL comes from it,
    // and a text the owner changes goes back into it.
    const bool shared = ClientSettings().UseWinInetCookies;
    std::string cookie = shared ? platform::InternetGetCookie(client.GetURL()) : std::string();
    if (client.OnCookie || !client.CookieText.empty()) {
      const std::string remembered = cookie;
      if (client.OnCookie) {
        if (!client.RaiseCookie(cookie)) return true;  // the owner moved on inside the event
      } else {
        cookie = client.CookieText;
      }
      client.CookieText.clear();  // the text serves one request
      if (shared && cookie != remembered) StoreCookieText(client.GetURL(), cookie);
    }
    fields.CookieText = cookie;
  }
  if (client.Destroying) return false;
  if (client.Protocol() == kProtocolMmst) {
    client.RequestText = StartMmsTcp(client);
  } else if (client.Protocol() == kProtocolRtsp) {
    client.RequestText = StartRtspSession(client);
  } else {
    transfer.KeptHead.Write(fields, client.RequestText);
  }
  if (reuseRtsp) {
    client.Phase = kPhaseIdle;
    client.RtspKeptAlive = false;
    if (!SendOnControlSocket(client, client.RequestText)) {
      client.FailTransfer(ConnectFailedText(client.Host()));
      return true;  // ended, with its OnDone
    }
    if (!client.Log(client.RequestText, kLogProtocol, kLogSent)) return true;
    // The reply is awaited as after a connect.
    StartTimeOut(client);
    return true;
  }

  client.ConnectHost = client.ProxyKind != kProxyNone ? client.ProxyHost : client.Host();
  if (KeepsConnections(client) && TakeKeptConnection(client)) return true;
  // The socket is made only now: a request on a kept connection needs none.
  if (!NewSocket(client)) {
    client.PostData.clear();
    client.Active = false;
    return false;
  }
  transfer.ConnectAddress = CachedHostAddress(client.ConnectHost);
  transfer.DestinationAddress = kNoAddress;
  if (HasTunnelProxy(client)) {
    transfer.DestinationAddress = CachedHostAddress(client.Host());
    if (transfer.DestinationAddress == kNoAddress) {
      LookUp(client, 2, kMsgTargetFound, client.Host());
      return true;
    }
  }
  if (transfer.ConnectAddress == kNoAddress && !transfer.ConnectV6) {
    LookUp(client, 1, kMsgHostFound, client.ConnectHost);
  } else {
    Connect(client);
  }
  return true;
}

void HttpLookupAnswer(THTTPClient& client, uint32_t message, uint32_t address) {
  THttpTransfer& transfer = HttpTransferOf(client);
  client.Phase = kPhaseIdle;
  StopTimer(client);
  if (message == kMsgHostFound) {
    if (address == kNoAddress) return EndNotFound(client, client.ConnectHost);
    transfer.ConnectAddress = address;
    Connect(client);
    return;
  }
  // SOCKS5 can connect by name: a name the client cannot resolve goes to the proxy.
  if (address == kNoAddress && client.ProxyKind != kProxySocks5) return EndNotFound(client, client.Host());
  transfer.DestinationAddress = address;
  if (transfer.ConnectAddress == kNoAddress && !transfer.ConnectV6) {
    client.ConnectHost = client.ProxyHost;
    LookUp(client, 1, kMsgHostFound, client.ProxyHost);
    return;
  }
  Connect(client);
}

TReadResult HttpConnectNotice(THTTPClient& client, int error) {
  THttpTransfer& transfer = HttpTransferOf(client);
  client.Phase = kPhaseIdle;
  StopTimer(client);
  if (error != 0) {
    if (std::chrono::steady_clock::now() - transfer.ConnectTime < kQuickRefusal) {
      client.Phase = kPhaseRetryWait;
      StartTimer(client, kRefusalWaitMs);
      return TReadResult::kNoData;
    }
    client.LastError = kErrorConnectFailed;
    if (!client.Log(ConnectFailedText(client.Host()), kLogInfo)) return TReadResult::kGone;
    client.CloseTransfer();
    return client.RaiseDone(kDoneNoConnection, 0) ? TReadResult::kNoData : TReadResult::kGone;
  }
  client.Connected = true;
  const bool ok = HasTunnelProxy(client) ? BeginHandshake(client) : SendRequest(client);
  if (!ok) return TReadResult::kGone;
  if (client.Active) StartTimeOut(client);
  return TReadResult::kNoData;
}

TReadResult HttpHandshakeReply(THTTPClient& client) {
  char buffer[512];
  // A CONNECT reply is read in full; a SOCKS reply is small and nothing
  // follows it before the request is sent.
  const ssize_t count = platform::SocketReceive(client.Socket, buffer, sizeof buffer);
  if (count < 0) return TReadResult::kNoData;
  const std::string_view bytes(buffer, static_cast<size_t>(count));
  if (client.ProxyKind == kProxyConnect) return OnConnectProxyReply(client, bytes);
  if (count == 0) return TReadResult::kNoData;
  return OnSocksReply(client, bytes);
}

void HttpTimer(THTTPClient& client) {
  if (client.Phase == kPhaseRetryWait) {
    client.LastError = kErrorConnectTimedOut;
    if (!client.Log(ConnectFailedText(client.Host(), true), kLogInfo)) return;
    client.CloseTransfer();
    client.RaiseDone(kDoneNoConnection, 0);
    return;
  }
  client.ForgetLookups();
  if (client.Phase != kPhaseIdle) {
    client.Phase = kPhaseIdle;
    client.CloseTransfer();
    if (!client.Log(kTextTimedOut, kLogResult)) return;
    client.RaiseDone(kDoneTimedOut, 0);
    return;
  }
  // Silence while reading: the time-out ends the transfer. It is not
  // resumed: a server that answers and then says nothing would hold the
  // connection for a time-out per attempt, without end when each attempt
  // brings a few bytes.
  if (client.BytesLeft <= 0) client.Completed = true;
  client.CloseSockets();
  client.Active = false;
  const std::string text = TimedOutText(client);
  if (!client.Log(text, kLogResult)) return;
  client.PostData.clear();
  client.RaiseDone(kDoneTimedOut, 0);
}

}  // namespace vt::net
