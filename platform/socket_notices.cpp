#include "platform/socket_notices.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"
#include "platform/thread_queue.h"

namespace vt::platform {

namespace detail {
namespace {

// Which thread's loop watches each socket, so that the socket calls can re-arm
// notices knowing only the descriptor. Indexed by descriptor: descriptors
// are small numbers the system reuses, so the table stays as long as the
// most descriptors open at once.
struct TSocketOwners {
  struct TEntry {
    bool Registered = false;
    std::weak_ptr<TThreadQueue> Owner;
  };
  std::mutex Mutex;
  std::vector<TEntry> Owners;
  std::uint64_t NextGeneration = 1;

  // The socket's entry, or null. Under Mutex.
  TEntry* Find(int socket) {
    if (socket < 0 || static_cast<size_t>(socket) >= Owners.size() || !Owners[socket].Registered) return nullptr;
    return &Owners[socket];
  }
  // The socket's entry, made when missing. Under Mutex; socket >= 0.
  TEntry& Take(int socket) {
    if (static_cast<size_t>(socket) >= Owners.size()) Owners.resize(static_cast<size_t>(socket) + 1);
    Owners[socket].Registered = true;
    return Owners[socket];
  }
};

TSocketOwners& Owners() {
  static auto* owners = new TSocketOwners;  // never freed: threads may end after static destruction
  return *owners;
}

std::shared_ptr<TThreadQueue> OwnerOf(int socket) {
  TSocketOwners& owners = Owners();
  std::lock_guard lock(owners.Mutex);
  const TSocketOwners::TEntry* entry = owners.Find(socket);
  return entry == nullptr ? nullptr : entry->Owner.lock();
}

int PendingError(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Runs `edit` on the socket's watch, when it has one, under its loop's lock.
void EditWatch(int socket, const std::function<void(TSocketWatches::TWatch&)>& edit) {
  if (std::shared_ptr<TThreadQueue> owner = OwnerOf(socket)) {
    owner->EditSockets([&](TSocketWatches& watches) {
      if (TSocketWatches::TWatch* watch = watches.Find(socket)) edit(*watch);
    });
  }
}

}  // namespace

void TSocketWatches::Set(int socket, TWatch watch) {
  if (socket < 0) return;
  if (static_cast<size_t>(socket) >= index_.size()) index_.resize(static_cast<size_t>(socket) + 1, -1);
  if (index_[socket] >= 0) {
    entries_[index_[socket]].Watch = std::move(watch);
    return;
  }
  index_[socket] = static_cast<int>(entries_.size());
  entries_.push_back(TEntry{socket, std::move(watch)});
}

void TSocketWatches::Remove(int socket) {
  if (socket < 0 || static_cast<size_t>(socket) >= index_.size() || index_[socket] < 0) return;
  // The last watch takes the place of the removed one.
  const int at = index_[socket];
  if (static_cast<size_t>(at) + 1 != entries_.size()) {
    entries_[at] = std::move(entries_.back());
    index_[entries_[at].Socket] = at;
  }
  entries_.pop_back();
  index_[socket] = -1;
}

void TSocketWatches::RemoveWindow(TWindowHandle window) {
  // From the back: a watch moved into place `i` has been looked at already.
  for (size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].Watch.Target->Handle == window) Remove(entries_[i].Socket);
  }
}

void TSocketWatches::Clear() {
  entries_.clear();
  index_.clear();
}

TSocketWatches::TWatch* TSocketWatches::Find(int socket) {
  if (socket < 0 || static_cast<size_t>(socket) >= index_.size() || index_[socket] < 0) return nullptr;
  return &entries_[index_[socket]].Watch;
}

void TSocketWatches::AppendPollFds(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations) const {
  for (const auto& [socket, watch] : entries_) {
    short events = 0;
    if (watch.Finished) {
      continue;
    } else if (watch.Listening) {
      if ((watch.Events & FD_ACCEPT) && watch.AcceptArmed) events = POLLIN;
    } else if (watch.Connecting) {
      events = POLLOUT;
    } else if (watch.Connected) {
      // A hang-up seen while unread data waits for a reader that has not come
      // back yet would make poll() return at once forever: wait for the read.
      if (watch.HangUpSeen && !watch.ReadArmed) continue;
      if (watch.Events & FD_READ) {
        if (watch.ReadArmed) events |= POLLIN | POLLRDHUP;
      } else if (watch.Events & FD_CLOSE) {
        events |= POLLRDHUP;
      }
      if ((watch.Events & FD_WRITE) && watch.WriteArmed) events |= POLLOUT;
    }
    if (events != 0) {
      fds.push_back(pollfd{socket, events, 0});
      generations.push_back(watch.Generation);
    }
  }
}

void TSocketWatches::HandleReady(const pollfd& fd, std::uint64_t generation, std::vector<TNotice>& notices) {
  TWatch* watch = Find(fd.fd);
  if (watch == nullptr || watch->Generation != generation || watch->Finished) return;
  if (fd.revents & POLLNVAL) {
    // Closed behind our back (close instead of SocketClose): stop watching it,
    // or poll() would report it again at once, forever.
    Remove(fd.fd);
    return;
  }
  auto notify = [&](int event, int error) {
    if (watch->Events & event)
      notices.push_back(TNotice{watch->Target, watch->Msg, fd.fd, MakeSelectReply(event, error)});
  };
  const short revents = fd.revents;

  if (watch->Listening) {
    if ((revents & POLLIN) && watch->AcceptArmed) {
      watch->AcceptArmed = false;
      notify(FD_ACCEPT, 0);
    }
    return;
  }
  if (watch->Connecting) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) {
      const int error = PendingError(fd.fd);
      watch->Connecting = false;
      watch->Connected = error == 0;
      watch->Finished = error != 0;  // a failed connect reports nothing further
      notify(FD_CONNECT, error);
    }
    return;
  }
  if (!watch->Connected) return;

  const bool hangUp = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
    // Readable without a hang-up means data: the system is asked how much
    // only when a close may stand behind it.
    int pending = 1;
    if (hangUp && ioctl(fd.fd, FIONREAD, &pending) != 0) pending = 0;
    if (pending > 0 && (watch->Events & FD_READ)) {
      // The close waits until every byte before it has been read.
      if (hangUp) watch->HangUpSeen = true;
      if (watch->ReadArmed) {
        watch->ReadArmed = false;
        notify(FD_READ, 0);
      }
    } else {
      // Nothing left to read (or nobody reads) and the stream has ended.
      const int error = PendingError(fd.fd);
      watch->Finished = true;
      if (watch->Events & FD_CLOSE) {
        notify(FD_CLOSE, error);
      } else if (watch->ReadArmed) {
        notify(FD_READ, error);  // the reader learns of the end from its next receive
      }
      return;
    }
  }
  if ((revents & POLLOUT) && watch->WriteArmed) {
    watch->WriteArmed = false;
    notify(FD_WRITE, 0);
  }
}

}  // namespace detail

using detail::TSocketWatches;
using detail::TThreadQueue;

namespace {

// Cancels the socket's notices. Returns 0, or EBADF for a descriptor that is
// no open file.
int CancelSelect(int socket) {
  detail::TSocketOwners& owners = detail::Owners();
  std::shared_ptr<TThreadQueue> owner;
  {
    std::lock_guard lock(owners.Mutex);
    if (detail::TSocketOwners::TEntry* entry = owners.Find(socket)) {
      owner = entry->Owner.lock();
      *entry = {};
    } else if (fcntl(socket, F_GETFL) < 0) {
      // A watched socket is open: only an unknown one is asked about.
      return EBADF;
    }
  }
  if (owner) owner->EditSockets([&](TSocketWatches& watches) { watches.Remove(socket); });
  return 0;
}

// AsyncSelect for a live registration. `knownConnected`: the caller knows the
// socket for a connected, non-blocking stream socket (a kept connection taken
// up again), so the system is not asked what it is.
int Select(int socket, TWindowHandle window, std::uint32_t msg, int events, bool knownConnected) {
  if (socket < 0) return EBADF;
  detail::TWindowRef record = detail::FindWindowRecord(window);
  TSocketWatches::TWatch watch;
  if (knownConnected) {
    if (!record) return fcntl(socket, F_GETFL) < 0 ? EBADF : ENOENT;
    watch.Connected = true;
  } else {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return EBADF;
    if (!record) return ENOENT;
    // A socket selected again (a kept-alive connection's next request) is
    // non-blocking already.
    if ((flags & O_NONBLOCK) == 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    int listening = 0;
    socklen_t length = sizeof listening;
    watch.Listening = getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    watch.Connected = !watch.Listening && getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
  }
  watch.Target = record;
  watch.Msg = msg;
  watch.Events = events;
  detail::TSocketOwners& owners = detail::Owners();
  std::shared_ptr<TThreadQueue> oldOwner;
  {
    std::lock_guard lock(owners.Mutex);
    watch.Generation = owners.NextGeneration++;
    detail::TSocketOwners::TEntry& entry = owners.Take(socket);
    oldOwner = entry.Owner.lock();
    entry.Owner = record->Owner;
  }
  if (oldOwner && oldOwner != record->Owner) {
    oldOwner->EditSockets([&](TSocketWatches& watches) { watches.Remove(socket); });
  }
  record->Owner->EditSockets([&](TSocketWatches& watches) {
    if (const TSocketWatches::TWatch* old = watches.Find(socket)) {
      // A connect under way, or a close already reported, carries over.
      watch.Connecting = old->Connecting;
      watch.Finished = old->Finished;
      if (old->Connecting) watch.Connected = false;
    }
    watches.Set(socket, std::move(watch));
  });
  return 0;
}

}  // namespace

int AsyncSelect(int socket, TWindowHandle window, std::uint32_t msg, int events) {
  if (events == 0 || window == kNoWindow) return CancelSelect(socket);
  return Select(socket, window, msg, events, false);
}

int AsyncSelectConnected(int socket, TWindowHandle window, std::uint32_t msg, int events) {
  if (events == 0 || window == kNoWindow) return CancelSelect(socket);
  return Select(socket, window, msg, events, true);
}

int SocketConnect(int socket, const sockaddr* address, socklen_t length) {
  if (connect(socket, address, length) == 0) {
    // Done at once (possible on loopback): report it as a finished connect.
    std::shared_ptr<TThreadQueue> owner = detail::OwnerOf(socket);
    detail::TWindowRef target;
    std::uint32_t msg = 0;
    bool wanted = false;
    detail::EditWatch(socket, [&](TSocketWatches::TWatch& watch) {
      watch.Connecting = false;
      watch.Connected = true;
      watch.Finished = false;
      target = watch.Target;
      msg = watch.Msg;
      wanted = (watch.Events & FD_CONNECT) != 0;
    });
    if (owner && target && wanted)
      owner->Post(target, msg, static_cast<TWParam>(socket), MakeSelectReply(FD_CONNECT, 0));
    return 0;
  }
  const int error = errno;
  if (error != EINPROGRESS) return error;
  detail::EditWatch(socket, [](TSocketWatches::TWatch& watch) {
    watch.Connecting = true;
    watch.Connected = false;
    watch.Finished = false;
  });
  return 0;
}

ssize_t SocketReceive(int socket, void* buffer, size_t size) {
  const ssize_t got = SystemCalls().Receive(socket, buffer, size, 0);
  const int error = errno;
  detail::EditWatch(socket, [](TSocketWatches::TWatch& watch) { watch.ReadArmed = true; });
  errno = error;
  return got;
}

ssize_t SocketSend(int socket, const void* data, size_t size) {
  const ssize_t sent = SystemCalls().Send(socket, data, size, MSG_NOSIGNAL);
  const int error = errno;
  if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
    detail::EditWatch(socket, [](TSocketWatches::TWatch& watch) { watch.WriteArmed = true; });
  }
  errno = error;
  return sent;
}

int SocketAccept(int socket, sockaddr* address, socklen_t* length) {
  const int accepted = accept4(socket, address, length, SOCK_CLOEXEC);
  const int error = errno;
  TWindowHandle window = kNoWindow;
  std::uint32_t msg = 0;
  int events = 0;
  detail::EditWatch(socket, [&](TSocketWatches::TWatch& watch) {
    watch.AcceptArmed = true;
    window = watch.Target->Handle;
    msg = watch.Msg;
    events = watch.Events;
  });
  // The accepted connection reports to the same window as its listener.
  if (accepted >= 0 && window != kNoWindow) AsyncSelect(accepted, window, msg, events & ~FD_ACCEPT);
  errno = error;
  return accepted;
}

int SocketClose(int socket) {
  AsyncSelect(socket, kNoWindow, 0, 0);
  return close(socket);
}

}  // namespace vt::platform
