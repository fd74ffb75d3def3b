/*
 * Turns a client's fields and the module settings into a request description, and pushes outgoing
 * bytes through its control socket. The per-client transfer state holds the unsent bytes:
 * SendOnControlSocket adds to that queue and SendPending drains it, so both work on one ordered
 * stream. The remaining helpers answer questions about proxies, kept connections and the reconnect
 * limit from the same client and settings.
 */
#include "net/client/http_transfer.h"

#include <cerrno>
#include <cmath>

#include "net/streams/rtsp_text.h"
#include "net/streams/stream_state.h"
#include "platform/socket_notices.h"

namespace vt::net {

THttpTransfer& HttpTransferOf(THTTPClient& client) {
  return ProtocolStateAs<THttpTransfer>(client);
}

THttpRequestFields RequestFieldsOf(THTTPClient& client) {
  THttpRequestFields f;
  FillRequestFields(client, f);
  return f;
}

void FillRequestFields(THTTPClient& client, THttpRequestFields& f) {
  const TClientSettings& settings = ClientSettings();
  f.Protocol = client.Protocol();
  f.Host = client.Host();
  f.Port = client.Port();
  f.Path = client.Path();
  client.BuildURL(true, f.FullURL);
  f.User = client.User();
  f.Password = client.Password();
  f.Referer = client.Referer;
  f.PostData = client.PostData;
  f.PostContentType = client.PostContentType;
  f.ExtraHeaders = client.ExtraHeaders;
  f.UserAgent = client.UserAgent;
  f.Accept = client.Accept;
  f.AcceptLanguage = client.AcceptLanguage;
  f.AcceptCharset = client.AcceptCharset;
  f.IfModifiedSince = client.IfModifiedSince;
  f.CookieText.clear();
  f.Continue = client.Continuing;
  f.RangeStart = client.RangeStart;
  f.RangeEnd = client.RangeEnd;
  f.Position = client.Position;
  f.ProxyKind = client.ProxyKind;
  f.ProxyUser = client.ProxyUser;
  f.ProxyPassword = client.ProxyPassword;
  f.NoCompression = client.NoCompression;
  f.TorrentAttached = false;
  f.DefaultUserAgent = settings.DefaultUserAgent;
  f.HttpVersion = settings.HttpVersion;
  f.NoProxyKeepAliveHeaders = settings.NoProxyKeepAliveHeaders;
  f.KeepConnection = KeepsConnections(client);
  // The MMS fields are reset first because `f` may be reused: without a stream state, values from
  // an earlier request would otherwise stay.
  f.MmsFirstHeader.clear();
  f.MmsOnDemand = false;
  f.MmsStartTimeMs = 0;
  if (const TStreamState* stream = FindStreamState(client)) {
    // The play request of MMS over HTTP names the describe reply's client id.
    f.MmsFirstHeader = stream->FirstHeader;
    f.MmsOnDemand = stream->Mode == kStreamOnDemand;
    // The play request of an on-demand stream starts at the path's "start=" time, in whole seconds.
    const long double start = ParseTimeParam("start=", client.Path());
    // The upper bound keeps llround in range; a zero, negative or huge time gives 0. For example,
    // 90 becomes 90000 and 1.6 rounds to 2, giving 2000.
    f.MmsStartTimeMs = start > 0 && start < 1e9L ? std::llround(start) * 1000 : 0;
  }
}

bool KeepsConnections(const THTTPClient& client) {
  return ClientSettings().PersistentConnections && client.Protocol() == kProtocolHttp &&
         client.ProxyKind == kProxyNone && !client.UseWinInet && !client.UseNTLMAtStart;
}

bool HasTunnelProxy(const THTTPClient& client) {
  return client.ProxyKind == kProxySocks4 || client.ProxyKind == kProxySocks5 || client.ProxyKind == kProxyConnect;
}

// True means the connection still stands, not that the queue is empty: a full socket also returns
// true, with the rest kept.
bool SendPending(THTTPClient& client) {
  std::string& pending = HttpTransferOf(client).PendingSend;
  while (!pending.empty()) {
    const ssize_t sent = platform::SocketSend(client.Socket, pending.data(), pending.size());
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;  // the write notice brings the rest
    // Only the accepted bytes leave the queue: if 4 of 10 are taken, the next turn offers the
    // remaining 6.
    pending.erase(0, static_cast<size_t>(sent));
  }
  return true;
}

bool SendOnControlSocket(THTTPClient& client, const std::string& bytes) {
  // Appending before sending keeps the byte order, as older leftovers go out first.
  HttpTransferOf(client).PendingSend += bytes;
  return SendPending(client);
}

int32_t ReconnectBudget() {
  const int32_t configured = ClientSettings().MaxReconnects;
  // A setting of 0 or less becomes 1000000, in effect no limit; 5 stays 5.
  return configured < 1 ? 1000000 : configured;
}

}  // namespace vt::net
