// The torrent registry, the peer list of a torrent and the messages a
// torrent posts to its owning client.
#include "net/bittorrent/torrent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "net/bittorrent/peer_wire.h"
#include "net/bittorrent/torrent_messages.h"
#include "net/client/http_client.h"
#include "net/client/util_window.h"

namespace vt::net {
namespace {

// Keeps one torrent per info hash and runs its peers on a bounded number of threads. AddPeer lists
// a peer, StartPeers gives waiting peers a thread, and RemovePeer sends a finished peer to the
// back of the list. Tick renews the announce and shuts down silent connections, while Stop ends
// the peer threads first and the disk writer after them. Peers and claims change under
// TorrentLock, the thread list under threadLock_, and neither may be held while Stop joins.
constexpr auto kAnnounceInterval = std::chrono::minutes(30);
constexpr auto kPeerSilenceLimit = std::chrono::minutes(5);
constexpr uint32_t kTickIntervalMs = 10000;

// Allocated once and not deleted, so no torrent left in the map is destroyed, with threads to
// join, during static destruction at exit. It has no lock of its own.
std::map<std::string, TPeersPtr>& Registry() {
  static auto* registry = new std::map<std::string, TPeersPtr>;
  return *registry;
}

std::mt19937& Random() {
  static std::mt19937 random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return random;
}

}  // namespace

// Recursive because locked methods nest: RemovePeer holds it while calling AddPeer and StartPeers,
// which lock it again.
std::recursive_mutex& TorrentLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::string MakePeerId() {
  // The upper bound is 3B9AC9FF in hex, so each number fits the eight digits of %08X; two of them
  // and the NUL fill the 17 bytes. The id keeps the first number whole and the top four digits of
  // the second, 8 + 12 = 20 characters in all.
  std::uniform_int_distribution<uint32_t> below(0, 999'999'999);
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08X%08X", below(Random()), below(Random()));
  return "-QV2822-" + std::string(digits, 12);
}

TPeers::TPeers()
    : PeerIdText(MakePeerId()), disk_([this](const std::string& path) { PostLog(kTorrentLogFileComplete, path); }) {}

TPeers::~TPeers() {
  PartList.clear();
  Discarded.clear();
  Stop(false);
  if (AnnounceClient) {
    // The callbacks go before Abort, so ending the transfer cannot call into a torrent that is
    // being destroyed.
    AnnounceClient->OnDone = nullptr;
    AnnounceClient->OnData = nullptr;
    AnnounceClient->OnLog = nullptr;
    AnnounceClient->Abort("");
    AnnounceClient.reset();
  }
  retiredClients_.clear();
}

void TPeers::Post(uint32_t message, intptr_t wParam, intptr_t lParam) {
  // Read once into a local: Detach may reset ClientWindow between the test and the post.
  const platform::TWindowHandle window = ClientWindow;
  if (window == platform::kNoWindow) return;
  platform::PostMessage(window, message, static_cast<platform::TWParam>(wParam),
                        static_cast<platform::TLParam>(lParam));
}

void TPeers::PostLog(intptr_t what, const std::string& text) {
  const platform::TWindowHandle window = ClientWindow;
  if (window == platform::kNoWindow) return;
  const platform::TLParam copy = HeapText(text);
  if (!platform::PostMessage(window, kMsgTorrentLog, static_cast<platform::TWParam>(what), copy)) {
    TakeHeapText(copy);  // the window is gone: nobody else will free it
  }
}

// --- the registry --------------------------------------------------------------

TPeersPtr FindOrCreateTorrent(const std::string& metainfoPath, bool continuing, std::string* error) {
  auto fresh = std::make_shared<TPeers>();
  const bool loaded = fresh->LoadTorrentFile(metainfoPath, error);
  auto& registry = Registry();
  // A failed load has no usable hash, so it counts as unknown and ends in the null return below.
  const auto known = loaded ? registry.find(fresh->InfoHash) : registry.end();
  if (known == registry.end()) {
    if (!loaded || fresh->PieceCount < 1) return nullptr;
    registry.emplace(fresh->InfoHash, fresh);
    return fresh;
  }
  // A known torrent keeps its pieces and peers and takes only the tracker from the file. A
  // continued start skips even that, or it would undo a tracker switch.
  if (!fresh->AnnounceURL.empty() && !continuing) {
    std::lock_guard lock(TorrentLock());
    known->second->AnnounceURL = fresh->AnnounceURL;
    known->second->Trackers = fresh->Trackers;
  }
  return known->second;
}

void FreeTorrents() {
  auto& registry = Registry();
  std::map<std::string, TPeersPtr> torrents;
  torrents.swap(registry);
  // A torrent and its peers hold each other until the torrent stops.
  for (auto& [hash, torrent] : torrents) torrent->Stop(false);
  torrents.clear();
}

// --- peers ----------------------------------------------------------------------

void TPeers::AddPeer(const std::string& address, int32_t port, int32_t slot, const std::string& info) {
  std::lock_guard lock(TorrentLock());
  if (slot == -2) {
    for (const TPeerPtr& peer : Peers) {
      if (peer->Address == address && peer->Port == port) return;
    }
  }
  // The commas on both sides make the match exact: a ban on port 6881 does not also hit port 688
  // of the same address.
  if (BannedPeers.find("," + address + ":" + std::to_string(port) + ",") != std::string::npos) return;
  auto peer = std::make_shared<TPeer>();
  peer->Address = address;
  peer->Port = port;
  peer->PeerId = PeerIdText;
  peer->InfoHash = InfoHash;
  peer->Bitfield.assign(Bitfield.size(), 0);
  peer->InfoText = info;
  if (slot < 0 || static_cast<size_t>(slot) >= Peers.size()) {
    Peers.push_back(std::move(peer));
    return;
  }
  // The replaced peer leaves the list here, but its thread's own shared_ptr keeps it alive until
  // that thread ends.
  Peers[slot] = peer;
  peer->Active = true;
  peer->LastStatusTime = std::chrono::steady_clock::now();
  StartPeerThread(peer);
}

void TPeers::GiveBackPieces(const TPeer& peer) {
  std::erase_if(InProgress, [&](const TPieceClaim& claim) {
    if (claim.Owner != &peer) return false;
    // Only a partly written piece is worth resuming: piece 7 with 32768 bytes written becomes
    // "7=32768", while offset 0 leaves no entry.
    if (claim.Offset > 0 && claim.Offset < PieceLengthOf(claim.Index)) {
      PartList.push_back(std::to_string(claim.Index) + "=" + std::to_string(claim.Offset));
    }
    return true;
  });
}

void TPeers::StartPeerThread(const TPeerPtr& peer) {
  // stopping_ is tested first so that a refused peer does not get HasThread set. The exchange lets
  // only one caller start the thread.
  if (stopping_ || peer->HasThread.exchange(true)) return;
  peer->StopRequested = false;
  // Allowed under the torrent lock, since it joins only threads whose Ended flag is set, and those
  // no longer need any lock.
  JoinPeerThreads(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, peer, ended] {
    {
      TTPeer run(*this, peer);
      run.Execute();
    }
    {
      // No claim outlives the peer holding it: a piece claimed after a stop
      // emptied the claims would leave one pointing at a freed peer, and the
      // next run's peers would read its rate when they look for a slow piece.
      std::lock_guard lock(TorrentLock());
      GiveBackPieces(*peer);
    }
    NoteThreadEnded();
    // Must stay the last step: once it is set, another thread may join this one while holding the
    // torrent lock.
    ended->store(true);
  });
  NoteThreadStarted();
  std::lock_guard lock(threadLock_);
  threads_.push_back({std::move(thread), std::move(ended)});
}

void TPeers::JoinPeerThreads(bool all) {
  for (;;) {
    std::vector<TPeerThread> joining;
    {
      // Held only while picking threads. A peer thread on its way out may need this lock in
      // StartPeerThread, so joining under it could deadlock.
      std::lock_guard lock(threadLock_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (all || it->Ended->load()) {
          joining.push_back(std::move(*it));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (joining.empty()) return;
    for (TPeerThread& thread : joining) thread.Thread.join();
    // With `all` the scan repeats until the list is empty, which catches threads added during the
    // joins.
    if (!all) return;
  }
}

void TPeers::RemovePeer(TPeer& peer) {
  std::lock_guard lock(TorrentLock());
  const auto found = std::find_if(Peers.begin(), Peers.end(), [&](const TPeerPtr& p) { return p.get() == &peer; });
  const int32_t slot = found == Peers.end() ? -1 : static_cast<int32_t>(found - Peers.begin());
  GiveBackPieces(peer);
  // A reconnecting peer keeps its slot and restarts at once, whatever the active limit.
  if (peer.CloseReason == kCloseReconnect && slot >= 0) {
    AddPeer(peer.Address, peer.Port, slot, peer.InfoText);
    return;
  }
  if (slot >= 0) Peers.erase(Peers.begin() + slot);
  // Re-listed inactive at the end: when A of A, B, C ends, the list becomes B, C, A, and
  // StartPeers tries B and C first.
  AddPeer(peer.Address, peer.Port, -1, peer.InfoText);
  StartPeers();
}

void TPeers::StartPeers() {
  std::lock_guard lock(TorrentLock());
  if (PiecesLeft <= 0) Post(kMsgTorrentResult, 0, 0);
  int32_t count = 0;
  for (const TPeerPtr& peer : Peers) {
    // Stops once every missing piece has a claim: with 3 pieces left and 3 claims, another peer
    // would find nothing unclaimed.
    if (PiecesLeft - static_cast<int32_t>(InProgress.size()) <= 0) break;
    if (peer->IsStopping()) continue;
    if (!peer->Active) {
      peer->Active = true;
      peer->LastStatusTime = std::chrono::steady_clock::now();
      StartPeerThread(peer);
    }
    // Peers already running count too: with a limit of 10 and 8 active, at most two more start.
    if (++count >= MaxActivePeers) break;
  }
}

void TPeers::Tick() {
  retiredClients_.clear();
  const auto now = std::chrono::steady_clock::now();
  if (now - LastAnnounce > kAnnounceInterval) Announce("");
  std::lock_guard lock(TorrentLock());
  for (const TPeerPtr& peer : Peers) {
    if (!peer->Active || peer->IsStopping()) continue;
    if (now - peer->LastStatusTime > kPeerSilenceLimit) {
      // Set before the shutdown, so the reason is in place when the peer's blocked receive
      // returns.
      peer->CloseReason = kCloseTimeOut;
      peer->CloseSocket();
    }
  }
  FlushPendingWrites();
  JoinPeerThreads(false);
  const platform::TWindowHandle window = ClientWindow;
  if (window != platform::kNoWindow) platform::SetTimer(window, kTimerTorrent, kTickIntervalMs);
}

void TPeers::Stop(bool sendStopped) {
  if (sendStopped) Announce("&event=stopped");
  const platform::TWindowHandle window = ClientWindow;
  if (window != platform::kNoWindow) platform::KillTimer(window, kTimerTorrent);
  {
    std::lock_guard lock(TorrentLock());
    stopping_ = true;
    for (const TPeerPtr& peer : Peers) {
      // Done before the claims are cleared, so the partial offsets reach PartList and a later
      // start can resume them.
      GiveBackPieces(*peer);
      peer->StopThread();
    }
    Peers.clear();
    InProgress.clear();
  }
  // A peer thread may wait for the torrent lock: the threads are joined
  // without it. Blocks of pieces no longer claimed are not written. The
  // blocks queued before are written (or kept as pending writes) before the
  // writer's thread ends.
  JoinPeerThreads(true);
  FlushPendingWrites();
  disk_.Close();
  std::lock_guard lock(TorrentLock());
  // The registry may still hold this torrent, so peer threads are allowed again for its next
  // start.
  stopping_ = false;
}

}  // namespace vt::net
