// Readiness notices for non-blocking sockets, posted to a window as messages.
//
// AsyncSelect(socket, window, msg, events) makes the socket non-blocking and
// has the window's loop post `msg` with the socket as first parameter and
// MakeSelectReply(event, error) as second whenever one of `events` happens:
//   FD_CONNECT  once, when a connect begun with SocketConnect ends (error 0 or
//               the reason it failed; after a failure nothing else follows);
//   FD_READ     data can be read; after one notice the next comes only after
//               SocketReceive was called again (so a reader that does not read
//               is not flooded);
//   FD_WRITE    once the socket is connected, and again after SocketSend found
//               the send buffer full and room came back;
//   FD_ACCEPT   a listening socket has a connection; re-armed by SocketAccept;
//   FD_CLOSE    exactly once, when the peer closed or reset the connection and
//               every byte before the close has been read through FD_READ
//               (error 0 for an orderly close, else the reason).
// Error codes are errno values. The socket functions below must be used on
// watched sockets instead of connect/recv/send/accept/close so that the
// notices are re-armed; they may be called from any thread, but a socket is
// normally used on its window's thread.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/window.h"

namespace vt::platform {

inline constexpr int FD_READ = 1;
inline constexpr int FD_WRITE = 2;
inline constexpr int FD_ACCEPT = 8;
inline constexpr int FD_CONNECT = 16;
inline constexpr int FD_CLOSE = 32;

// Second parameter of a notice: the event in the low 16 bits, the error above.
constexpr TLParam MakeSelectReply(int event, int error) {
  return static_cast<TLParam>((static_cast<std::uint32_t>(error) << 16) | static_cast<std::uint32_t>(event & 0xFFFF));
}
constexpr int SelectEvent(TLParam lParam) {
  return static_cast<int>(lParam & 0xFFFF);
}
constexpr int SelectError(TLParam lParam) {
  return static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFF);
}

// Registers `socket` for `events` (a sum of FD_*) on `window` with message
// `msg`, replacing an earlier registration; events 0 or kNoWindow cancels.
// Sets the socket non-blocking. Read, write and accept are armed afresh, so a
// socket with data waiting gets a read notice. Returns 0, or an errno value
// (EBADF for a bad socket, ENOENT for a window that does not exist).
int AsyncSelect(int socket, TWindowHandle window, std::uint32_t msg, int events);

// AsyncSelect for a socket the caller knows to be a connected stream socket
// that is non-blocking already (a kept connection taken up again for its next
// request): registered as connected without asking the system what it is.
int AsyncSelectConnected(int socket, TWindowHandle window, std::uint32_t msg, int events);

// Begins a non-blocking connect. Returns 0 when the connect is under way or
// done (FD_CONNECT follows when registered), else the errno value of the
// failure (no notice follows).
int SocketConnect(int socket, const sockaddr* address, socklen_t length);

// recv() that re-arms FD_READ. Returns as recv (-1 with errno EAGAIN when
// nothing is waiting, 0 at the end of the stream).
ssize_t SocketReceive(int socket, void* buffer, size_t size);

// send() without SIGPIPE; when the buffer is full (-1, EAGAIN) FD_WRITE is
// armed. Returns as send.
ssize_t SocketSend(int socket, const void* data, size_t size);

// accept() that re-arms FD_ACCEPT; the new socket is not watched. Returns as
// accept (-1 with errno EAGAIN when no connection waits).
int SocketAccept(int socket, sockaddr* address, socklen_t* length);

// Cancels the socket's notices and closes it. Notices already posted stay in
// the queue and name a socket that no longer exists. Returns as close.
int SocketClose(int socket);

}  // namespace vt::platform
