#include "net/client/connection_pool.h"

#include <poll.h>

#include <mutex>
#include <vector>

#include "net/client/http_client.h"
#include "platform/socket_notices.h"

namespace vt::net {
namespace {

using TClock = std::chrono::steady_clock;

// Enough for the engine's connections to a few servers; beyond it the
// oldest socket goes.
constexpr size_t kMaxParked = 32;

struct TParked {
  TConnectionKey Key;
  int Socket = -1;
  uint32_t Address = 0;
  TClock::time_point ParkedAt;
};

struct TPool {
  std::mutex Lock;
  std::vector<TParked> Sockets;  // oldest first
  std::chrono::milliseconds IdleLimit{4000};
};

TPool& Pool() {
  static auto* pool = new TPool;
  return *pool;
}

// Closes the sockets parked longer than the limit. Under the pool's lock.
void DropExpired(TPool& pool, TClock::time_point now) {
  std::erase_if(pool.Sockets, [&](const TParked& parked) {
    if (now - parked.ParkedAt <= pool.IdleLimit) return false;
    platform::SocketClose(parked.Socket);
    return true;
  });
}

// An idle connection has nothing to read: readable means the server closed
// it (or reset it, or sent bytes nobody asked for). Either way it is no use.
bool LooksOpen(int socket) {
  pollfd entry{socket, POLLIN | POLLRDHUP, 0};
  const int ready = poll(&entry, 1, 0);
  return ready == 0;
}

}  // namespace

TConnectionKey ConnectionKeyOf(const THTTPClient& client) {
  TConnectionKey key;
  key.Protocol = client.Protocol();
  key.Host = client.Host();
  key.Port = client.Port();
  key.ProxyKind = client.ProxyKind;
  if (client.ProxyKind != kProxyNone) {
    key.ProxyHost = client.ProxyHost;
    key.ProxyPort = client.ProxyPort;
  }
  return key;
}

void ParkConnection(const TConnectionKey& key, int socket, uint32_t address) {
  if (socket < 0) return;
  TPool& pool = Pool();
  const auto now = TClock::now();
  std::lock_guard guard(pool.Lock);
  DropExpired(pool, now);
  if (pool.Sockets.size() >= kMaxParked) {
    platform::SocketClose(pool.Sockets.front().Socket);
    pool.Sockets.erase(pool.Sockets.begin());
  }
  pool.Sockets.push_back({key, socket, address, now});
}

TParkedConnection TakeConnection(const TConnectionKey& key) {
  TPool& pool = Pool();
  std::lock_guard guard(pool.Lock);
  DropExpired(pool, TClock::now());
  for (size_t i = pool.Sockets.size(); i-- > 0;) {
    if (!(pool.Sockets[i].Key == key)) continue;
    const TParked parked = pool.Sockets[i];
    pool.Sockets.erase(pool.Sockets.begin() + static_cast<std::ptrdiff_t>(i));
    if (LooksOpen(parked.Socket)) return {parked.Socket, parked.Address};
    platform::SocketClose(parked.Socket);
  }
  return {};
}

void CloseParkedConnections() {
  TPool& pool = Pool();
  std::lock_guard guard(pool.Lock);
  for (const TParked& parked : pool.Sockets) platform::SocketClose(parked.Socket);
  pool.Sockets.clear();
}

int ParkedConnectionCount() {
  TPool& pool = Pool();
  std::lock_guard guard(pool.Lock);
  return static_cast<int>(pool.Sockets.size());
}

std::chrono::milliseconds SetParkedIdleLimit(std::chrono::milliseconds limit) {
  TPool& pool = Pool();
  std::lock_guard guard(pool.Lock);
  const auto old = pool.IdleLimit;
  pool.IdleLimit = limit;
  return old;
}

}  // namespace vt::net
