// A torrent (TPeers), its files (TFileInfo) and its peers (TPeer), and the
// process-wide registry of torrents.
//
// Threads: the main thread (the owning client, its timer 17, announce
// replies) and every peer thread use a torrent. The process-wide torrent
// lock (TorrentLock) guards every torrent's peer list, in-progress list, part
// list, discarded list, bitfield, files and counters; peer threads hold it for
// short steps only, never across a socket call. The steal lock orders the
// downloading and taken-over flags of two peers that hand a piece over; each
// peer's rate lock guards its rate samples.
//
// Ownership: the registry owns its torrents; a peer thread holds its TPeer,
// and a TPeer holds its torrent while attached, so neither can vanish under a
// running thread. Messages to the owning client's window are posted, never
// sent; a post to a window that is gone frees what it carries.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/bittorrent/bencode.h"
#include "platform/window.h"

namespace vt::net {

class THTTPClient;
class TPeers;

std::recursive_mutex& TorrentLock();
std::mutex& StealLock();

// A block that could not be written yet: its offset in the file and a copy.
struct TPendingWrite {
  int64_t Offset = 0;
  std::string Data;
};

// One file of a torrent. `Filename` is relative to the torrent's folder,
// already cleaned: its components never leave that folder.
class TFileInfo {
 public:
  std::string Filename;
  int64_t Length = 0;
  bool Enabled = true;
  int64_t Offset = 0;  // first byte in the torrent's byte stream
  bool Written = false;
  int32_t SPiece = 0, EPiece = 0;
  int64_t Loaded = 0;  // bytes in verified pieces
  std::vector<TPendingWrite> PendingWrites;
};

// Why a peer's connection was closed from outside its thread.
enum TCloseReason : int32_t { kCloseNone = 0, kCloseTimeOut = 1, kCloseReconnect = 2 };

// One remote peer of a torrent.
class TPeer : public std::enable_shared_from_this<TPeer> {
 public:
  TPeer() = default;
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  // Creates the peer's thread when it has none and starts it; the thread
  // holds the peer until it ends.
  void StartThread();
  // Asks the thread to stop and wakes a blocking socket call.
  void StopThread();
  bool IsStopping() const { return HasThread && StopRequested; }
  // Closes the connection from another thread (shutdown: a blocking receive
  // returns); the thread closes the descriptor itself.
  void CloseSocket();

  // Rate samples: bytes received per second over the last 60 s. Any thread.
  void AddRateSample(int64_t count);
  int64_t GetRate();
  // Takes over a slower peer's piece; true when it did. Peer thread.
  bool StealSlowPiece();

  std::string Address;
  int32_t Port = 0;
  bool Active = false;
  // Cleared when detached (torrent lock). The torrent and its peers hold
  // each other until the torrent stops (TPeers::Stop detaches every peer).
  std::shared_ptr<TPeers> Torrent;
  std::string PeerId, InfoHash;
  int32_t CurrentPiece = -1;
  int32_t PieceOffset = 0;
  int32_t PieceLength = 0;
  std::vector<uint8_t> Bitfield;
  std::string InfoText;  // ":index:" for each piece that failed with data of this peer
  std::atomic<int> Socket{-1};
  std::string StatusText = "Pause";
  std::chrono::steady_clock::time_point LastStatusTime{};
  std::atomic<int32_t> CloseReason{kCloseNone};
  std::atomic<bool> HasThread{false};
  std::atomic<bool> StopRequested{false};
  bool Downloading = false;  // steal lock
  bool TakenOver = false;    // steal lock
  TSha1 PieceHash;           // running digest of the current piece

 private:
  std::mutex rateLock_;
  std::deque<std::pair<int64_t, int64_t>> samples_;  // second, bytes
  int64_t firstSecond_ = -1;
};

using TPeerPtr = std::shared_ptr<TPeer>;

class TPeers : public std::enable_shared_from_this<TPeers> {
 public:
  // Reported by the announce to the owning client: the announce transfer,
  // its result code and flag.
  using TAnnounceDone = std::function<void(THTTPClient& transfer, int32_t code, uint8_t flag)>;

  TPeers();
  // Destroy: stops without the stopped event and frees the announce client.
  ~TPeers();
  TPeers(const TPeers&) = delete;
  TPeers& operator=(const TPeers&) = delete;

  // --- metainfo --------------------------------------------------------
  // Reads a .torrent file; false (with *error) when it cannot be read or is
  // damaged: the torrent then has no pieces and no files.
  bool LoadTorrentFile(const std::string& path, std::string* error = nullptr);
  // Fills the torrent from metainfo bytes; false (with *error, the torrent
  // left empty) for damaged or unusable metainfo.
  bool ParseMetainfo(std::string_view data, std::string* error = nullptr);
  void ClearFiles();
  bool HasPiece(int32_t index) const;
  bool IsPieceWanted(int32_t index) const;
  void Recount();
  // Length of piece `index` (the last one may be shorter).
  int32_t PieceLengthOf(int32_t index) const;

  // --- peers (registry and peer list) -----------------------------------
  // slot -2: a peer from a tracker (skipped when listed); below 0 or past the
  // end: appended inactive; otherwise it replaces that slot and starts.
  void AddPeer(const std::string& address, int32_t port, int32_t slot, const std::string& info = "");
  // A peer thread ended on its own (torrent lock held by the caller).
  void RemovePeer(TPeer& peer);
  void StartPeers();
  // The maintenance tick (timer 17): regular announce, silent peers, pending writes.
  void Tick();
  // Stops every peer; with `sendStopped` announces "stopped" first.
  void Stop(bool sendStopped);

  // --- pieces and storage (torrent lock held by the caller) ---------------
  int32_t ChoosePiece(TPeer& peer, const std::vector<uint8_t>& bitfield, bool checkOnly, int32_t& resumeOffset,
                      int32_t& pieceLength);
  void WriteBlock(TPeer& peer, const char* data, int32_t length, int32_t offset, int32_t index);
  // Reads a block back; false when the block lies outside its piece.
  bool ReadBlock(char* buffer, int32_t index, bool countAsUpload, int32_t length, int32_t offset);
  void FlushPendingWrites();
  void PieceDone(TPeer& peer, const std::string& digest);

  // --- tracker announce (main thread) ----------------------------------
  std::string BuildAnnounceURL(const std::string& event) const;
  void Announce(const std::string& event);
  void CollectTrackerReply(const char* buffer, int32_t count);
  void TrackerReplyDone(THTTPClient& transfer, int32_t code, uint8_t flag);
  // Readies the reply buffer for an announce run on the owning client.
  void BeginAnnounce(const std::string& event);

  // --- posting to the owning client ----------------------------------------
  // Posts a heap copy of `text` with message 32770.
  void PostLog(intptr_t what, const std::string& text);
  void Post(uint32_t message, intptr_t wParam, intptr_t lParam);

  // Peer list (torrent lock).
  std::vector<TPeerPtr> Peers;
  std::vector<uint8_t> Bitfield;
  std::vector<std::pair<int32_t, TPeer*>> InProgress;
  int32_t PieceLength = 1048576;
  int32_t PieceCount = 0;
  int32_t PiecesLeft = 0;
  int64_t TotalRead = 0, TotalSize = 0, TotalUpl = 0;
  int64_t WantedSize = 0;
  int32_t WantedPieces = 0, PiecesHad = 0;
  int64_t SessionUploaded = 0, SessionDownloaded = 0;
  std::string PeerIdText, InfoHash;
  std::atomic<platform::TWindowHandle> ClientWindow{platform::kNoWindow};
  std::vector<std::string> PieceHashes;
  std::vector<TFileInfo> Files;
  std::string AnnounceURL;
  std::vector<std::string> Trackers;
  std::string Folder;  // ends with the path separator when set
  std::unique_ptr<THTTPClient> AnnounceClient;
  std::string ReplyBuffer;
  bool ReplyOverflow = false;
  int32_t MaxActivePeers = 10;
  std::vector<std::string> PartList;  // "index=offset"
  std::string AnnounceEvent;
  std::chrono::steady_clock::time_point LastAnnounce{};
  std::string FailureText;
  std::string MetainfoPath;
  std::vector<std::string> Discarded;  // "index address:port"
  std::atomic<bool> Paused{false};
  std::string BannedPeers;
  TAnnounceDone OnAnnounceDone;
  // Port that the announce reports: no listener for incoming peers runs.
  int32_t ListenPort = 0;
  // Longest tracker reply collected; the rest is dropped and the reply counts as empty.
  static constexpr size_t kMaxTrackerReply = 1 << 20;

 private:
  void RemoveInProgress(const TPeer* peer);
  void GiveBackPiece(TPeer& peer);
  // Writes one part of a block into a file; false when it could not.
  bool WriteFilePart(TFileInfo& file, int64_t fileOffset, const char* data, size_t length);
  std::string FilePath(const TFileInfo& file) const;
  // Announce clients freed inside their own done event are kept here until
  // the next main-thread step.
  std::vector<std::unique_ptr<THTTPClient>> retiredClients_;
};

using TPeersPtr = std::shared_ptr<TPeers>;

// "-QV2822-" followed by 12 upper-case hex digits.
std::string MakePeerId();
// The registry's torrent for a .torrent file, or null (no pieces, unreadable).
// A known torrent takes over a new announce URL and tracker list unless
// `continuing`. Main thread.
TPeersPtr FindOrCreateTorrent(const std::string& metainfoPath, bool continuing, std::string* error = nullptr);
// Destroys every torrent of the registry and waits (bounded) for the peer
// threads to end. Main thread.
void FreeTorrents();
// Peer threads still running (tests wait for 0).
int RunningPeerThreads();
// Waits until no peer thread runs or `maxSteps` steps of 10 ms pass; true when none runs.
bool WaitForPeerThreads(int maxSteps);

// The cleaned relative path of a torrent file from its components: ".", ".."
// and empty components dropped; separators, NUL and ":" inside a component
// replaced by "_"; "file.dat" when nothing is left.
std::string CleanTorrentPath(const std::vector<std::string>& components);

// Messages the torrent posts (see torrent_messages.h for the client side).
inline constexpr intptr_t kTorrentLogTracker = -1;

}  // namespace vt::net
