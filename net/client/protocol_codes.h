// The protocol codes and proxy kinds of a request, shared by the client and
// the modules that build its requests without needing the client itself.
#pragma once

#include <cstdint>

namespace vt::net {

// Protocol codes (`Protocol`).
enum TProtocolCode : int32_t {
  kProtocolHttp = 0,
  kProtocolFtp = 1,
  kProtocolFile = 2,
  kProtocolHttps = 3,
  kProtocolMms = 4,
  kProtocolRtsp = 5,
  kProtocolUnused = 6,
  kProtocolMmst = 7,
  kProtocolPnm = 8,
  kProtocolBttp = 9,
};
inline constexpr int32_t kProtocolCount = 10;

// Proxy kinds (`ProxyKind`).
enum TProxyKind : int32_t {
  kProxyNone = 0,
  kProxyHttp = 1,
  kProxySocks4 = 2,
  kProxyFtpOnly = 3,
  kProxySocks5 = 4,
  kProxyHttpStreams = 5,
  kProxyConnect = 6,
};

}  // namespace vt::net
