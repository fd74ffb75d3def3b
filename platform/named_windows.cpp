// Announcements of named windows, in RuntimeFolder()/windows:
//
//   w<pid>-<handle>.sock   Unix stream socket the window's listener accepts on
//   w<pid>-<handle>.info   class name, NUL, caption, NUL (replaced atomically
//                          by rename when the caption changes)
//
// One request per connection, all numbers little-endian:
//
//   request  offset 0  u32  kind: 1 = come to the front, 2 = copy data
//                   4  u64  copy-data number (0 for kind 1)
//                  12  u32  byte count n (0 for kind 1; at most kMaxCopyDataSize)
//                  16  n bytes
//   reply    offset 0  u8   1 = the window handled it, 0 = it did not
//                   1  i64  the handler's result
//
// A connection that closes without a whole request (a liveness probe of
// FindNamedWindow) gets no reply.
#include "platform/named_windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/thread_queue.h"

namespace vt::platform {
namespace {

constexpr std::uint32_t kRequestFront = 1;
constexpr std::uint32_t kRequestCopyData = 2;
// Both sizes are sums of the wire fields, 4 + 8 + 4 here and 1 + 8 for the reply; the offsets used
// in Serve and Request must change with them.
constexpr size_t kRequestHeaderSize = 16;
constexpr size_t kReplySize = 9;
// How long the listener waits for the rest of a request that has begun.
constexpr int kRequestReadTimeoutMs = 5000;
constexpr char kInfoSuffix[] = ".info";
constexpr char kSocketSuffix[] = ".sock";

void PutU32(std::uint8_t* out, std::uint32_t value) {
  // Shifting the value instead of copying its memory gives the same bytes on any host: 0x11170
  // becomes 70 11 01 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutU64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}
std::uint64_t GetU64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  // Widened before the shift: a byte alone is promoted only to int, too narrow for shifts of up to
  // 56 bits.
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return value;
}

std::string AnnouncementFolder() {
  return RuntimeFolder() + kPathDelim + "windows";
}

// Waits until `fd` is ready for `events`; false on time-out, error, or when
// `stopFd` (if any) becomes readable first.
bool WaitReady(int fd, short events, int timeoutMs, int stopFd) {
  std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{stopFd, POLLIN, 0}};
  const nfds_t count = stopFd >= 0 ? 2 : 1;
  int ready;
  do {
    ready = poll(fds.data(), count, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // A stop wins even when `fd` is ready too. Hang-up and error count as ready, so that the recv or
  // send that follows finds out what happened.
  return ready > 0 && fds[1].revents == 0 && (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
}

bool ReadFull(int fd, void* buffer, size_t size, int timeoutMs, int stopFd = -1) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    if (!WaitReady(fd, POLLIN, timeoutMs, stopFd)) return false;
    // MSG_DONTWAIT keeps a blocking socket from holding the thread past the poll; a wake-up with
    // nothing to read comes back as EAGAIN and waits again.
    const ssize_t got = recv(fd, out, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const void* data, size_t size, int timeoutMs) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  // An empty block passes straight through, so a null `data` with size 0 is never touched.
  while (size > 0) {
    if (!WaitReady(fd, POLLOUT, timeoutMs, -1)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the whole process. The call may take only part of the bytes, hence the loop.
    const ssize_t sent = send(fd, in, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (sent <= 0) return false;
    in += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The terminating NUL needs room too: with the 108 bytes of Linux a path of 107 characters fits
  // and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connected socket to `path`, or -1.
int ConnectTo(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and FindNamedWindows decides from the errno of connect whether to
    // remove the announcement.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool WriteInfo(const std::string& infoPath, const std::string& className, const std::string& caption) {
  std::string content = className;
  content.push_back('\0');
  content += caption;
  content.push_back('\0');
  // Written beside the target, since rename works only within one file system. A reader opens
  // either the old content or the new, not a half-written one.
  const std::string temporary = infoPath + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  if (!written || rename(temporary.c_str(), infoPath.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadInfo(const std::string& infoPath, std::string& className, std::string& caption) {
  const int fd = open(infoPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string content;
  std::array<char, 4096> chunk;
  ssize_t got;
  while ((got = read(fd, chunk.data(), chunk.size())) > 0 && content.size() < (1u << 20)) {
    content.append(chunk.data(), static_cast<size_t>(got));
  }
  close(fd);
  const size_t first = content.find('\0');
  if (first == std::string::npos) return false;
  const size_t second = content.find('\0', first + 1);
  if (second == std::string::npos) return false;
  className = content.substr(0, first);
  // For "A", NUL, "Bc", NUL, `first` is 1 and `second` is 4, so the caption is the 4 - 1 - 1 = 2
  // characters from place 2.
  caption = content.substr(first + 1, second - first - 1);
  return true;
}

// One announced window and its listener thread.
struct TAnnouncement {
  TWindowHandle Window = kNoWindow;
  std::shared_ptr<detail::TThreadQueue> Owner;
  std::string SocketPath;
  std::string InfoPath;
  std::string ClassName;
  int ListenFd = -1;
  // An eventfd that Stop writes and nobody reads, so it stays readable and ends both the poll in
  // Run and a request read in progress in Serve.
  int StopFd = -1;
  std::thread Listener;
  std::atomic<bool> Finished{false};

  ~TAnnouncement() {
    // Runs with the listener joined or never started; a descriptor number closed earlier could be
    // reused while the thread still polls it.
    if (ListenFd >= 0) close(ListenFd);
    if (StopFd >= 0) close(StopFd);
  }

  void Serve(int client) {
    std::array<std::uint8_t, kRequestHeaderSize> header;
    if (!ReadFull(client, header.data(), header.size(), kRequestReadTimeoutMs, StopFd)) return;
    const std::uint32_t kind = GetU32(header.data());
    const std::uint64_t data = GetU64(header.data() + 4);
    const std::uint32_t size = GetU32(header.data() + 12);
    // Stays empty for an unknown kind, an oversized block or a window that gives no result; each
    // is answered with a first byte of 0.
    std::optional<TLResult> result;
    if (kind == kRequestFront) {
      result = SendMessage(Window, WM_ACTIVATE, WA_ACTIVE, 0);
    } else if (kind == kRequestCopyData && size <= kMaxCopyDataSize) {
      std::vector<std::uint8_t> bytes(size);
      if (!ReadFull(client, bytes.data(), size, kRequestReadTimeoutMs, StopFd)) return;
      // The block points into `bytes`, which ends with this call. That is enough because
      // SendMessage returns only after the handler is done, so a handler must copy what it wants
      // to keep.
      TCopyData block{static_cast<std::uintptr_t>(data), size, bytes.data()};
      // The kernel recorded these at connect, so nothing in the request can alter them; on failure
      // the fields keep 0 and -1.
      ucred peer{};
      socklen_t peerSize = sizeof peer;
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 && peerSize == sizeof peer) {
        block.SenderPid = peer.pid;
        block.SenderUid = peer.uid;
      }
      result = SendMessage(Window, WM_COPYDATA, 0, reinterpret_cast<TLParam>(&block));
    }
    std::array<std::uint8_t, kReplySize> reply{};
    reply[0] = result.has_value() ? 1 : 0;
    // A negative result crosses as two's complement: -1 is sent as eight bytes of 0xFF, and
    // Request casts it back.
    PutU64(reply.data() + 1, static_cast<std::uint64_t>(result.value_or(0)));
    WriteFull(client, reply.data(), reply.size(), kRequestReadTimeoutMs);
  }

  void Run() {
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{ListenFd, POLLIN, 0}, pollfd{StopFd, POLLIN, 0}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[0].revents & POLLIN) {
        const int client = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          // One client at a time: while a handler runs, further connections wait in the backlog.
          Serve(client);
          close(client);
        }
      }
    }
    // Set before Notify: the owner wakes to test Finished, and if it were still false it could go
    // back to sleep with no further wake-up.
    Finished = true;
    Owner->Notify();
  }

  // On the owning thread, when the window is destroyed.
  void Stop() {
    unlink(InfoPath.c_str());
    unlink(SocketPath.c_str());
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(StopFd, &one, sizeof one);
    // The listener may be inside a send to this very window: keep answering
    // sends (they fail now, the window being dead) until it has ended.
    Owner->WaitWhileHandlingSends([this] { return Finished.load(); });
    // Short by now: Finished is set and only Notify is left to run. Joining without the wait above
    // could deadlock, the listener waiting for this thread to answer its send.
    Listener.join();
  }
};

// The windows announced by this process, so that SetNamedWindowCaption can get from a handle to
// its files. Mutex guards the map alone, not the announcements in it.
struct TAnnouncements {
  std::mutex Mutex;
  std::unordered_map<TWindowHandle, std::shared_ptr<TAnnouncement>> ByWindow;
};
TAnnouncements& Announcements() {
  static auto* announcements = new TAnnouncements;  // never freed: threads may end after static destruction
  return *announcements;
}

std::optional<TLResult> Request(const TFoundWindow& window, std::uint32_t kind, std::uintptr_t data,
                                std::string_view bytes, int timeoutMs) {
  if (bytes.size() > kMaxCopyDataSize) return std::nullopt;
  const int fd = ConnectTo(window.Address);
  if (fd < 0) return std::nullopt;
  std::array<std::uint8_t, kRequestHeaderSize> header;
  PutU32(header.data(), kind);
  PutU64(header.data() + 4, data);
  PutU32(header.data() + 12, static_cast<std::uint32_t>(bytes.size()));
  std::array<std::uint8_t, kReplySize> reply;
  const bool answered = WriteFull(fd, header.data(), header.size(), timeoutMs) &&
                        WriteFull(fd, bytes.data(), bytes.size(), timeoutMs) &&
                        ReadFull(fd, reply.data(), reply.size(), timeoutMs);
  close(fd);
  if (!answered || reply[0] != 1) return std::nullopt;
  return static_cast<TLResult>(GetU64(reply.data() + 1));
}

}  // namespace

TWindowHandle CreateNamedWindow(const std::string& className, const std::string& caption, TWindowProc proc) {
  const std::string folder = AnnouncementFolder();
  if (!EnsureFolder(folder)) return kNoWindow;
  // Created before the announcement because its handle is part of the file names; a later failure
  // has to destroy it again.
  const TWindowHandle window = CreateMessageWindow(std::move(proc));
  auto announcement = std::make_shared<TAnnouncement>();
  announcement->Window = window;
  announcement->Owner = detail::TThreadQueue::ForCurrentThread();
  announcement->ClassName = className;
  const std::string stem = folder + kPathDelim + "w" + std::to_string(getpid()) + "-" + std::to_string(window);
  announcement->SocketPath = stem + kSocketSuffix;
  announcement->InfoPath = stem + kInfoSuffix;

  sockaddr_un address;
  bool ready = FillAddress(announcement->SocketPath, address);
  if (ready) {
    // bind fails when the path exists, and a dead process with the same pid and handle may have
    // left one.
    unlink(announcement->SocketPath.c_str());
    announcement->ListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    announcement->StopFd = eventfd(0, EFD_CLOEXEC);
    ready = announcement->ListenFd >= 0 && announcement->StopFd >= 0 &&
            bind(announcement->ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(announcement->ListenFd, 16) == 0 &&
            // Announced only once it can be connected to, so a found window always answers.
            WriteInfo(announcement->InfoPath, className, caption);
  }
  detail::TWindowRef record = detail::FindWindowRecord(window);
  if (!ready || !record) {
    unlink(announcement->SocketPath.c_str());
    DestroyWindow(window);
    return kNoWindow;
  }
  // The thread borrows a raw pointer: OnDestroy below holds the announcement until Stop has joined
  // the thread. Clients that connected before this point wait in the backlog.
  announcement->Listener = std::thread([raw = announcement.get()] { raw->Run(); });
  {
    TAnnouncements& all = Announcements();
    std::lock_guard lock(all.Mutex);
    all.ByWindow[window] = announcement;
  }
  // Erasing first makes later caption changes return false. The lock is released before Stop,
  // which may answer other sends on this thread, and a handler run there could need the same
  // mutex.
  record->OnDestroy = [announcement, window] {
    {
      TAnnouncements& all = Announcements();
      std::lock_guard lock(all.Mutex);
      all.ByWindow.erase(window);
    }
    announcement->Stop();
  };
  return window;
}

bool SetNamedWindowCaption(TWindowHandle window, const std::string& caption) {
  std::shared_ptr<TAnnouncement> announcement;
  {
    TAnnouncements& all = Announcements();
    std::lock_guard lock(all.Mutex);
    auto it = all.ByWindow.find(window);
    if (it == all.ByWindow.end()) return false;
    announcement = it->second;
  }
  return WriteInfo(announcement->InfoPath, announcement->ClassName, caption);
}

std::vector<TFoundWindow> FindNamedWindows(std::string_view className, std::optional<std::string_view> caption,
                                           size_t limit) {
  std::vector<TFoundWindow> windows;
  const std::string folder = AnnouncementFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return windows;
  std::vector<std::string> stems;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    constexpr size_t kSuffixLength = sizeof kInfoSuffix - 1;
    // A caption change in progress leaves a name ending in ".info.tmp", which this test passes
    // over.
    if (name.size() > kSuffixLength && name.substr(name.size() - kSuffixLength) == kInfoSuffix && name[0] == 'w') {
      stems.emplace_back(name.substr(0, name.size() - kSuffixLength));
    }
  }
  closedir(dir);
  // readdir promises no order; sorting makes repeated searches agree. The order is by text, so
  // w10-1 comes before w9-1.
  std::sort(stems.begin(), stems.end());
  for (const std::string& stem : stems) {
    if (windows.size() >= limit) break;
    TFoundWindow found;
    const std::string infoPath = folder + kPathDelim + stem + kInfoSuffix;
    if (!ReadInfo(infoPath, found.ClassName, found.Caption)) continue;
    // Compared before probing, so a search connects only to windows it wants, and stale
    // announcements of other classes stay until a search asks for them.
    if (!EqualNoCase(found.ClassName, className) || (caption && !EqualNoCase(found.Caption, *caption))) continue;
    found.Address = folder + kPathDelim + stem + kSocketSuffix;
    // atoi stops at the dash: "w1234-7" gives 1234.
    found.Pid = static_cast<pid_t>(std::atoi(stem.c_str() + 1));
    const int probe = ConnectTo(found.Address);
    if (probe < 0) {
      // Nobody listens: its process died without taking the announcement down.
      if (errno == ECONNREFUSED || errno == ENOENT) {
        unlink(infoPath.c_str());
        unlink(found.Address.c_str());
      }
      continue;
    }
    close(probe);
    windows.push_back(std::move(found));
  }
  return windows;
}

std::optional<TFoundWindow> FindNamedWindow(std::string_view className, std::optional<std::string_view> caption) {
  std::vector<TFoundWindow> windows = FindNamedWindows(className, caption, 1);
  if (windows.empty()) return std::nullopt;
  return std::move(windows.front());
}

std::optional<TLResult> SendCopyData(const TFoundWindow& window, std::uintptr_t data, std::string_view bytes,
                                     int timeoutMs) {
  return Request(window, kRequestCopyData, data, bytes, timeoutMs);
}

bool BringNamedWindowToFront(const TFoundWindow& window, int timeoutMs) {
  return Request(window, kRequestFront, 0, {}, timeoutMs).has_value();
}

}  // namespace vt::platform
