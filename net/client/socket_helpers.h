// Small socket helpers of the download client: a listening socket with a
// port fallback, the first IPv4 address of a host entry, and text buffers.
//
// IPv4 addresses travel as 32-bit values in network byte order (as in
// in_addr.s_addr); kNoAddress (all bits set) stands for "none".
#pragma once

#include <netdb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vt::net {

inline constexpr uint32_t kNoAddress = 0xFFFFFFFF;

// A TCP socket bound to `port` (on 127.0.0.1 with `loopbackOnly`, else on
// every interface) and listening with a backlog of 5. When that port is taken
// and `fallbackPort` is above 0, the fallback port and the 2000 ports after it
// are tried in order. The bound port is kept for LastListenPort(). -1 when no
// socket could be created, bound or set listening. Any thread.
int OpenListenSocket(int port, int fallbackPort, bool loopbackOnly);

// The port the last successful OpenListenSocket bound. Any thread.
int LastListenPort();

// The first IPv4 address of `entry`; kNoAddress for null or an entry without one.
uint32_t FirstHostAddress(const hostent* entry);

// A zero-filled heap buffer of `size` bytes for a NUL-terminated text.
std::unique_ptr<char[]> AllocBuffer(size_t size);

}  // namespace vt::net
