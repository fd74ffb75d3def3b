/*
 * Opens listening sockets and turns host entries into plain IPv4 values. OpenListenSocket tries
 * the wanted port, then walks the fallback range, and publishes the bound port through an atomic
 * that LastListenPort reads. That value is shared by the whole process, so a later successful open
 * from another thread replaces it.
 */
#include "net/client/socket_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vt::net {
namespace {

constexpr int kFallbackSpan = 2000;
constexpr int kListenBacklog = 5;

std::atomic<int> lastListenPort{0};

bool BindPort(int socket, int port, bool loopbackOnly) {
  // Also ends fallback attempts past the top of the range: from 65000 the loop runs to 67000, but
  // candidates above 65535 fail here instead of wrapping in the 16-bit cast.
  if (port < 0 || port > 65535) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

int OpenListenSocket(int port, int fallbackPort, bool loopbackOnly) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  bool bound = BindPort(listener, port, loopbackOnly);
  for (int candidate = fallbackPort; !bound && fallbackPort > 0 && candidate <= fallbackPort + kFallbackSpan;
       ++candidate) {
    bound = BindPort(listener, candidate, loopbackOnly);
  }
  sockaddr_in boundAddress{};
  socklen_t length = sizeof boundAddress;
  // The port is read back from the socket because a request for port 0 lets the system choose one.
  if (!bound || getsockname(listener, reinterpret_cast<sockaddr*>(&boundAddress), &length) != 0 ||
      listen(listener, kListenBacklog) != 0) {
    close(listener);
    return -1;
  }
  lastListenPort = ntohs(boundAddress.sin_port);
  return listener;
}

int LastListenPort() {
  return lastListenPort;
}

uint32_t FirstHostAddress(const hostent* entry) {
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 || entry->h_addr_list == nullptr ||
      entry->h_addr_list[0] == nullptr) {
    return kNoAddress;
  }
  uint32_t address;
  // Copied bytewise, as the list holds char pointers with no promised alignment; the bytes stay in
  // network order.
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return address;
}

std::unique_ptr<char[]> AllocBuffer(size_t size) {
  return std::make_unique<char[]>(size == 0 ? 1 : size);
}

}  // namespace vt::net
