// Idle HTTP connections kept open between transfers, so that the next
// request to the same server skips the connect.
//
// A transfer whose response ended exactly where the server said it would
// (a known length fully read) on a connection the server keeps open parks
// its socket here; the next transfer to the same key takes it. A parked
// socket has no notices registered and belongs to nobody; it is closed when
// it has been idle longer than the idle limit, when the pool is full (the
// oldest goes), or when a look at it before reuse shows that the server
// closed it or sent something unasked.
//
// Process-wide and locked: clients on any thread may park and take.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vt::net {

class THTTPClient;

// What a connection is good for: the scheme, the server and the proxy it
// goes through.
struct TConnectionKey {
  int32_t Protocol = 0;
  std::string Host;
  int32_t Port = 0;
  int32_t ProxyKind = 0;
  std::string ProxyHost;
  int32_t ProxyPort = 0;
  bool operator==(const TConnectionKey&) const = default;
};

// The key of the client's current request.
TConnectionKey ConnectionKeyOf(const THTTPClient& client);

// A socket taken from the pool with the address it is connected to.
struct TParkedConnection {
  int Socket = -1;
  uint32_t Address = 0;
};

// Keeps `socket` (connected to `address`, non-blocking, notices already
// cancelled) for a later request of `key`.
void ParkConnection(const TConnectionKey& key, int socket, uint32_t address);

// The most recently parked socket of `key` that still looks usable, or
// Socket -1. Sockets found closed or expired on the way are closed.
TParkedConnection TakeConnection(const TConnectionKey& key);

// Closes every parked socket.
void CloseParkedConnections();

// Parked sockets now (expired ones included until the next park or take).
int ParkedConnectionCount();

// How long a socket may stay parked (default 4 s); returns the old limit.
std::chrono::milliseconds SetParkedIdleLimit(std::chrono::milliseconds limit);

}  // namespace vt::net
