// The peer wire protocol: one blocking thread (TTPeer) per active peer.
//
// Messages after the handshake are a 4-byte big-endian length L and L bytes,
// the first of them the id:
//   handshake  19 "BitTorrent protocol" 8 zero bytes, info hash (20), peer id (20)
//   0 choke  1 unchoke  2 interested  3 not interested
//   4 have      index (4)
//   5 bitfield  one bit per piece, most significant bit of byte 0 = piece 0
//   6 request   index (4), begin (4), length (4)
//   7 piece     index (4), begin (4), block
//   8 cancel    index (4), begin (4), length (4)
// The thread keeps up to kPeerPipeline requests of at most 16 KB
// outstanding (a peer a round trip away is never left idle waiting for the
// next one), and serves the requests of its peer on the same connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/bittorrent/torrent.h"

namespace vt::net {

inline constexpr int32_t kPeerBlockSize = 16384;
// Requests a peer thread keeps outstanding: 1 MB in flight.
inline constexpr size_t kPeerPipeline = 64;
inline constexpr int32_t kPeerBufferSize = 35000;
// The longest block a peer may ask for: it must fit the buffer behind the
// 13-byte header of the piece message.
inline constexpr int32_t kPeerMaxRequest = kPeerBufferSize - 13;

// The name of a remote client from its peer id.
std::string PeerClientName(const std::string& peerId);
// The IPv4 address (network order) of a dotted text or the first address of
// a host name; 0 when there is none. Any thread (blocking).
uint32_t ResolveHostAddress(const std::string& address);

// Counts the peer threads that run (RunningPeerThreads); the torrent calls
// them around each thread it starts.
void NoteThreadStarted();
void NoteThreadEnded();

// Runs the whole connection of one peer. The torrent outlives the run (it
// joins its peer threads before it goes); the piece being fetched, its
// offset and its running digest belong to this object alone.
class TTPeer {
 public:
  TTPeer(TPeers& torrent, TPeerPtr peer);
  TTPeer(const TTPeer&) = delete;
  TTPeer& operator=(const TTPeer&) = delete;
  void Execute();
  // Runs the conversation on a socket that is already connected (the
  // thread's connect step left out); the socket is closed at the end.
  void ExecuteConnected(int socket);

  // Shortens the waits (choke wait, sleeps after an error) by this factor;
  // tests only.
  static void SetWaitDivisor(int divisor);

 private:
  enum class TStep { kGoOn, kEnd };
  void Run();
  bool StopAsked() const { return peer_->StopRequested; }
  void Status(const std::string& text, bool withPiece = true);
  // Connects the non-blocking socket_ to `target`: false on an error, after
  // the time-out, or when the thread is asked to stop meanwhile.
  bool Connect(const void* target, size_t size);
  bool SendAll(const std::string& bytes);
  // One receive of up to `max` bytes at the end of the buffer: the count,
  // 0 for a close, -1 for an error.
  long ReceiveMore(size_t max);
  TStep CheckReceive(long got);
  TStep HandleBytes();
  TStep HandleMessage(uint8_t id, const char* payload, uint32_t length);
  void Drop(const std::string& reason);
  // Waits `ms` (shortened by the wait divisor), or less when the thread is
  // asked to stop.
  void Sleep(int ms);
  // Waits until the peer has sent something, at most until `due`: true
  // when bytes (or a close) are there to receive, false at `due` or when
  // the thread is asked to stop.
  bool WaitForBytes(std::chrono::steady_clock::time_point due);
  void End();
  // A piece this thread holds the claim of: its length, the bytes asked
  // for and the bytes received in order, and their running digest.
  struct THeldPiece {
    int32_t Index = -1;
    int32_t Length = 0;
    int32_t Requested = 0;
    int32_t Received = 0;
    std::unique_ptr<TSha1> Hash;
  };
  // A request sent and not answered yet.
  struct TRequest {
    int32_t Index = 0;
    int32_t Begin = 0;
    int32_t Length = 0;
  };
  // Lets go of every held piece (their written parts are kept for later).
  void GiveBackPiece();
  // Forgets held piece `index` without touching its claim: another peer
  // took it over. Answers to its requests still out are dropped quietly.
  void LosePiece(int32_t index);
  // Forgets the held pieces whose claims another peer took over.
  void DropTakenPieces();
  // Claims a piece to fetch (or takes a slow peer's over when nothing else
  // is left); false when there is none.
  bool TakeNextPiece();
  // Begins fetching a claimed piece at `resumeOffset`, digesting the part
  // written before from the files.
  void StartPiece(int32_t index, int32_t resumeOffset, int32_t pieceLength);
  // Verifies the held pieces received whole.
  void FinishPieces();
  // The requests that fill the pipeline; empty when nothing is left to ask.
  std::string NextRequests();
  THeldPiece* HeldPiece(int32_t index);
  // The index of the first held piece, -1 when none is held.
  int32_t FirstPiece() const { return pieces_.empty() ? -1 : pieces_.front().Index; }

  TPeers& torrent_;
  TPeerPtr peer_;
  int socket_ = -1;
  bool choked_ = true;
  bool interestedSent_ = false;
  // While choked, the interested message goes again at this time, unless
  // the peer unchokes first.
  std::chrono::steady_clock::time_point interestedAgain_;
  bool peerInterested_ = false;
  bool requestMade_ = false;
  int lastSent_ = 0;
  int wrongPieces_ = 0;
  int haveCount_ = 0;
  // The pieces being fetched, in the order their blocks are asked for.
  std::deque<THeldPiece> pieces_;
  // Requests out, in the order sent (a peer answers in that order).
  std::deque<TRequest> outstanding_;
  // Requests whose answers are no longer wanted (their piece was taken over
  // or a block before them came wrong): dropped quietly when they come.
  std::deque<TRequest> lost_;
  bool ended_ = false;
  bool handshakeReceived_ = false;
  uint32_t maxMessage_ = kPeerBufferSize;  // longer messages drop the peer
  // Received bytes not handled yet. A handled message is let go of by
  // moving the start; the rest moves to the front only when the room
  // behind runs short. Bytes are received straight into the room, never
  // zeroed first, and messages are handled where they lie.
  class TReceived {
   public:
    const char* Data() const { return bytes_.get() + begin_; }
    size_t Size() const { return end_ - begin_; }
    bool Empty() const { return begin_ == end_; }
    std::string_view View() const { return {Data(), Size()}; }
    void Consume(size_t count);
    // Room for `count` more bytes at the end; Grew(n) takes n of them in.
    char* Room(size_t count);
    void Grew(size_t count) { end_ += count; }
    void Free();

   private:
    std::unique_ptr<char[]> bytes_;
    size_t capacity_ = 0, begin_ = 0, end_ = 0;
  };
  TReceived buffer_;
};

}  // namespace vt::net
