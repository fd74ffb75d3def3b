// A torrent (TPeers), its files (TFileInfo) and its peers (TPeer), and the
// process-wide registry of torrents.
//
// Threads: the main thread (the owning client, its timer 17, announce
// replies) and every peer thread use a torrent. The process-wide torrent
// lock (TorrentLock) guards every torrent's peer list, claim list, part
// list, discarded list, bitfield, files and counters; peer threads hold it for
// short steps only, never across a socket call. Each peer's rate lock guards
// its rate samples.
//
// Pieces: a piece being fetched is claimed (InProgress) by one peer, and the
// claim counts the piece's leading bytes written so far. Only the claim's
// owner writes blocks of that piece, and only at the claim's offset; the
// piece's running digest belongs to the owner's thread alone. A faster peer
// takes a slow peer's piece over by moving the claim to itself under the
// torrent lock: it digests the written head again from the files, and the
// slow peer finds at its next block that the piece is no longer its own.
//
// Disk: blocks are written and read back on the torrent's one writer thread
// (TDiskWriter), which keeps the files open; a peer queues its blocks under
// the torrent lock and never waits for the disk while it holds it.
//
// Ownership: the registry owns its torrents; a torrent owns its peers, their
// threads and its writer thread. A peer thread uses its torrent by reference: the torrent
// joins every peer thread (Stop, and its destructor) before it goes, and a
// thread started while a stop runs is refused. Messages to the owning
// client's window are posted, never sent; a post to a window that is gone
// frees what it carries.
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
#include <thread>
#include <vector>

#include "net/bittorrent/bencode.h"
#include "net/bittorrent/disk_writer.h"
#include "platform/window.h"

namespace vt::net {

class THTTPClient;
class TPeers;

std::recursive_mutex& TorrentLock();

// One file of a torrent. `Filename` is relative to the torrent's folder,
// already cleaned: its components never leave that folder.
class TFileInfo {
 public:
  std::string Filename;
  int64_t Length = 0;
  bool Enabled = true;
  int64_t Offset = 0;  // first byte in the torrent's byte stream
  int32_t SPiece = 0, EPiece = 0;
  int64_t Loaded = 0;  // bytes in verified pieces
};

// Why a peer's connection was closed from outside its thread.
enum TCloseReason : int32_t { kCloseNone = 0, kCloseTimeOut = 1, kCloseReconnect = 2 };

// One remote peer of a torrent.
class TPeer : public std::enable_shared_from_this<TPeer> {
 public:
  TPeer();
  ~TPeer();
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  // Asks the thread to stop: wakes its waits and a blocking socket call.
  void StopThread();
  bool IsStopping() const { return HasThread && StopRequested; }
  // Closes the connection from another thread (shutdown: a blocking receive
  // returns); the thread closes the descriptor itself.
  void CloseSocket();
  // Readable once the thread has been asked to stop (an eventfd): the
  // thread's waits end on it.
  int WakeHandle() const { return wake_; }

  // Rate samples: bytes received per second over the last 60 s. Any thread.
  void AddRateSample(int64_t count);
  int64_t GetRate();

  std::string Address;
  int32_t Port = 0;
  bool Active = false;
  std::string PeerId, InfoHash;
  std::vector<uint8_t> Bitfield;  // the peer's pieces (its thread)
  std::string InfoText;           // ":index:" for each piece that failed with data of this peer
  std::atomic<int> Socket{-1};
  std::string StatusText = "Pause";
  std::chrono::steady_clock::time_point LastStatusTime{};
  std::atomic<int32_t> CloseReason{kCloseNone};
  std::atomic<bool> HasThread{false};
  std::atomic<bool> StopRequested{false};

 private:
  int wake_ = -1;
  std::mutex rateLock_;
  std::deque<std::pair<int64_t, int64_t>> samples_;  // second, bytes
  int64_t firstSecond_ = -1;
};

// A piece being fetched: the peer that fetches it and the number of its
// leading bytes written so far.
struct TPieceClaim {
  int32_t Index = -1;
  TPeer* Owner = nullptr;
  int32_t Offset = 0;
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
  // Starts the thread of a listed peer unless it has one or a stop runs
  // (torrent lock held by the caller).
  void StartPeerThread(const TPeerPtr& peer);
  void StartPeers();
  // The maintenance tick (timer 17): regular announce, silent peers, pending writes.
  void Tick();
  // Stops every peer and joins every peer thread, then writes the blocks
  // queued for the disk and ends the writer thread; with `sendStopped`
  // announces "stopped" first. Not from a peer thread, nor with the torrent
  // lock held.
  void Stop(bool sendStopped);

  // --- pieces and storage (torrent lock held by the caller) ---------------
  // A wanted piece `peer` may fetch; unless `checkOnly`, claimed for it
  // (resuming at `resumeOffset` when part of it was written before).
  int32_t ChoosePiece(TPeer& peer, const std::vector<uint8_t>& bitfield, bool checkOnly, int32_t& resumeOffset,
                      int32_t& pieceLength);
  // Whether `peer` still holds the claim of piece `index`.
  bool OwnsPiece(const TPeer& peer, int32_t index) const;
  // Writes a block of a claimed piece: only the claim's owner, only at the
  // claim's offset, which then moves past the block. False (nothing
  // written) when the piece is no longer `peer`'s or the block does not
  // continue it.
  bool CommitBlock(TPeer& peer, int32_t index, int32_t offset, const char* data, int32_t length);
  // Moves the claim of a piece that a peer slower than `threshold` bytes a
  // second fetches to `thief` (whose bitfield must hold it); false when
  // there is none. `index`, `offset` and `length` describe the piece taken.
  bool StealSlowPiece(TPeer& thief, int64_t threshold, int32_t& index, int32_t& offset, int32_t& length);
  // Drops the claims of `peer`, keeping each part written in the part list.
  void GiveBackPieces(const TPeer& peer);
  // Counts a block of a piece and queues it for the disk (returns at once);
  // the first write of each file is posted to the client. A write that
  // fails is kept and tried again at each FlushPendingWrites.
  void WriteBlock(TPeer& peer, const char* data, int32_t length, int32_t offset, int32_t index);
  // Reads a block back from the disk, behind every block queued before;
  // false when the block lies outside its piece or cannot be read whole.
  // Takes the torrent lock itself and waits for the disk without it: call it
  // without the lock, or every peer waits with the caller.
  bool ReadBlock(char* buffer, int32_t index, bool countAsUpload, int32_t length, int32_t offset);
  // Queues another attempt at the writes kept after a failure.
  void FlushPendingWrites();
  // Waits for the disk work queued so far (without the torrent lock).
  void WaitForDisk();
  // Holds the calling peer back while the disk is far behind (without the
  // torrent lock).
  void WaitForDiskRoom();
  // Writes kept after a failure, once the work queued so far is done.
  size_t PendingWriteCount();
  // The errno of the last block write that failed (0 while none has).
  int LastWriteError();
  // Piece `index`, fetched by `peer`, ends with `digest`: verified and
  // counted, or discarded. Its claim ends either way.
  void PieceDone(TPeer& peer, int32_t index, const std::string& digest);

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
  std::vector<TPieceClaim> InProgress;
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
  std::string FilePath(const TFileInfo& file) const;
  // The files' shares of a block of a piece (torrent lock held).
  std::vector<TDiskWriter::TPart> MapBlock(int32_t index, int32_t offset, int32_t length) const;
  // The torrent's disk work; stopped (its thread joined, its files closed)
  // by Stop once the peer threads are joined.
  TDiskWriter disk_;
  // Announce clients freed inside their own done event are kept here until
  // the next main-thread step.
  std::vector<std::unique_ptr<THTTPClient>> retiredClients_;
  // Set while Stop runs (torrent lock): no peer thread starts.
  bool stopping_ = false;
  // The peer threads, running or ended and not joined yet (threadLock_).
  struct TPeerThread {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Ended;
  };
  std::mutex threadLock_;
  std::vector<TPeerThread> threads_;
  // Joins the threads that have ended; with `all`, every thread (they must
  // have been asked to stop), including threads started meanwhile.
  void JoinPeerThreads(bool all);
};

using TPeersPtr = std::shared_ptr<TPeers>;

// "-QV2822-" followed by 12 upper-case hex digits.
std::string MakePeerId();
// The registry's torrent for a .torrent file, or null (no pieces, unreadable).
// A known torrent takes over a new announce URL and tracker list unless
// `continuing`. Main thread.
TPeersPtr FindOrCreateTorrent(const std::string& metainfoPath, bool continuing, std::string* error = nullptr);
// Stops every torrent of the registry, joining their peer threads, and
// destroys them. Main thread.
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
