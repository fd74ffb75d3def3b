// A remote peer sends whatever it likes: the peer thread's message reader
// must take any bytes. The input is what the peer sends after the handshake
// step begins; the thread runs on one end of a socket pair whose other end
// delivers the input and drains the thread's sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "net/bittorrent/peer_wire.h"
#include "net/bittorrent/torrent.h"

namespace {

// A torrent of three pieces of 32 KB in two files, stored under a folder of
// its own.
// The folder goes when the program ends.
struct TFolder {
  std::string Path;
  TFolder() {
    char pattern[] = "/tmp/peer_wire_fuzz.XXXXXX";
    const char* made = mkdtemp(pattern);
    Path = made ? std::string(made) + "/" : std::string();
  }
  ~TFolder() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
};

vt::net::TPeersPtr MakeTorrent() {
  static const TFolder folder;
  std::string pieces;
  for (int i = 0; i < 3; ++i) pieces += std::string(20, static_cast<char>('a' + i));
  const std::string metainfo =
      "d4:infod5:filesld6:lengthi40000e4:pathl1:aeed6:lengthi50000e4:pathl1:beee"
      "12:piece lengthi32768e6:pieces60:" +
      pieces + "ee";
  auto torrent = std::make_shared<vt::net::TPeers>();
  torrent->ParseMetainfo(metainfo);
  torrent->Folder = folder.Path;
  torrent->Bitfield[0] = 0x80;  // piece 0 counts as had, so requests for it are served
  return torrent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quick = [] {
    vt::net::TTPeer::SetWaitDivisor(1000);
    return true;
  }();
  (void)quick;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const vt::net::TPeersPtr torrent = MakeTorrent();
  torrent->AddPeer("127.0.0.1", 1, -1);
  const vt::net::TPeerPtr peer = torrent->Peers.front();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::thread remote([fd = pair[1], input] {
    size_t sent = 0;
    while (sent < input.size()) {
      const ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char drain[4096];
    while (recv(fd, drain, sizeof drain, 0) > 0) {
    }
    close(fd);
  });
  {
    vt::net::TTPeer thread(*torrent, peer);
    thread.ExecuteConnected(pair[0]);
  }
  remote.join();
  torrent->Stop(false);
  return 0;
}
