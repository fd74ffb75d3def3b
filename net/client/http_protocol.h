// The HTTP protocol of THTTPClient: fills protocol 0's entry of the protocol
// table with the connection start, the socket reader, the timer and the
// lookup answers. Call once at module start, on the main thread, before the
// first HTTP transfer starts.
#pragma once

namespace vt::net {

void InstallHttpProtocol();

}  // namespace vt::net
