// BitTorrent programs for tests: mktorrent makes torrents, transmission-show
// reads their info hashes independently, opentracker tracks on 127.0.0.1 and
// aria2c seeds (and downloads, as the reference peer). Each server runs in
// its own temporary folder on a free port and stops when destroyed.
#pragma once

#include <string>
#include <vector>

#include "tests/support/folder_server.h"

namespace vt::testing {

// Makes `output` from `source` (a file or folder) with mktorrent: the
// trackers in `announce` (one tier each), pieces of 2^pieceExponent bytes.
// False, with a test failure, when it cannot.
bool MakeTorrent(const std::string& source, const std::vector<std::string>& announce, int pieceExponent,
                 const std::string& output);

// The info hash of a torrent as transmission-show reports it (40 lower-case
// hex digits), "" after a test failure.
std::string TransmissionInfoHash(const std::string& torrent);

// opentracker on 127.0.0.1. Debian's build serves only whitelisted info hashes.
class TOpentracker : public TFolderServer {
 public:
  TOpentracker() = default;
  ~TOpentracker() { Stop(); }

  // Starts it with the given info hashes (40 hex digits each) whitelisted,
  // on `port` (a free one when 0). A torrent names its tracker before the
  // tracker can whitelist it: take the port from FreeLoopbackPort first.
  bool Start(const std::vector<std::string>& infoHashes, int port = 0);
  void Stop() { server_.Stop(); }
  std::string AnnounceUrl() const;
  // Waits until the tracker counts `seeders` complete peers of the torrent
  // (asked by scrape); false after a guard of 30 s.
  bool WaitForSeeders(const std::string& infoHash, int seeders) const;
};

// aria2c seeding `torrent` from the data in `folder` (checking off, no DHT,
// no local discovery, no peer exchange), or downloading it into `folder`
// with `seed` false (it then exits when done).
class TAria2 : public TFolderServer {
 public:
  TAria2() = default;
  ~TAria2() { Stop(); }

  bool StartSeeder(const std::string& torrent, const std::string& folder);
  // Ends aria2c at once: on SIGTERM it takes a second to say goodbye to its
  // tracker and peers, and no test learns anything from that.
  void Stop() { server_.Kill(); }

  // Downloads `torrent` into `folder` with aria2c and waits for it to end;
  // true when it exited with status 0.
  static bool Download(const std::string& torrent, const std::string& folder);
};

}  // namespace vt::testing
