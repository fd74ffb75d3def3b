#include "net/bittorrent/peer_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/text/string_scan.h"
#include "net/bittorrent/torrent_messages.h"
#include "platform/byte_order.h"

namespace vt::net {
namespace {

constexpr char kProtocolName[] = "BitTorrent protocol";
constexpr size_t kHandshakeSize = 68;
constexpr size_t kSmallReceive = 1024;
// Pieces a peer thread holds claims of at once.
constexpr size_t kHeldPieces = 2;
constexpr int kChokeWaitMs = 5000;
constexpr int kPauseStepMs = 100;
constexpr int kEndSleepMs = 2000;
// A peer that has not answered a connect by then is given up.
constexpr int kConnectTimeoutMs = 20000;
constexpr int kWrongPieceLimit = 3;
constexpr int kHaveLimit = 3;
constexpr int64_t kRateWindowSeconds = 60;

enum TMessageId : uint8_t {
  kChoke = 0,
  kUnchoke = 1,
  kInterested = 2,
  kNotInterested = 3,
  kHave = 4,
  kBitfield = 5,
  kRequest = 6,
  kPiece = 7,
  kCancel = 8,
};

std::atomic<int> runningThreads{0};
std::atomic<int> waitDivisor{1};

struct TClientPrefix {
  const char* Prefix;
  const char* Name;
};
constexpr TClientPrefix kClientPrefixes[] = {
    {"-AG", "Ares"},
    {"-A~", "Ares"},
    {"-AR", "Arctic"},
    {"-AT", "Artemis"},
    {"-AX", "BitPump"},
    {"-AZ", "Azureus"},
    {"-BB", "BitBuddy"},
    {"-BC", "BitComet"},
    {"-BF", "BitFlu"},
    {"-BG", "BTG"},
    {"-BR", "BitRocket"},
    {"-BS", "BTSlave"},
    {"-BW", "BitWombat"},
    {"-BX", "BitTorrent X"},
    {"-CD", "Enhanced CTorrent"},
    {"-CT", "CTorrent"},
    {"-DE", "DelugeTorrent"},
    {"-DP", "Propagate Data Client"},
    {"-EB", "EBit"},
    {"-ES", "Electric Sheep"},
    {"-FC", "FileCroc"},
    {"-FT", "FoxTorrent"},
    {"-GS", "GSTorrent"},
    {"-HL", "Halite"},
    {"-HN", "Hydranode"},
    {"-KG", "KGet"},
    {"-QV", "Kestrune"},
    {"-KT", "KTorrent"},
    {"-LC", "LeechCraft"},
    {"-LH", "LH-ABC"},
    {"-LP", "Lphant"},
    {"-LT", "libtorrent"},
    {"-lt", "libtorrent"},
    {"-LW", "LimeWire"},
    {"-MO", "MonoTorrent"},
    {"-MP", "MooPolice"},
    {"-MR", "Miro"},
    {"-MT", "MoonlightTorrent"},
    {"-NX", "NetTransport"},
    {"-OT", "OmegaTorrent"},
    {"-PD", "Pando"},
    {"-qB", "qBittorrent"},
    {"-QD", "QQDownload"},
    {"-QT", "Qt 4 torrent example"},
    {"-RT", "Retriever"},
    {"-S~", "Shareaza alpha/beta"},
    {"-SB", "~Swiftbit"},
    {"-SS", "SwarmScope"},
    {"-ST", "SymTorrent"},
    {"-st", "sharktorrent"},
    {"-SZ", "Shareaza"},
    {"-TN", "TorrentDotNET"},
    {"-TR", "Transmission"},
    {"-TS", "Torrentstorm"},
    {"-TT", "TuoTu"},
    {"-UL", "uLeecher!"},
    {"-UT", "uTorrent"},
    {"-VG", "Vagaa"},
    {"-WT", "BitLet"},
    {"-WY", "FireTorrent"},
    {"-XL", "Xunlei"},
    {"-XT", "XanTorrent"},
    {"-XX", "Xtorrent"},
    {"-ZT", "ZipTorrent"},
};

using platform::ReadBigEndian32;

void AppendBigEndian32(std::string& out, uint32_t value) {
  platform::AppendBigEndian(out, value, 4);
}

std::string Message(uint8_t id, const std::string& payload = "") {
  std::string out;
  AppendBigEndian32(out, static_cast<uint32_t>(payload.size() + 1));
  out.push_back(static_cast<char>(id));
  out += payload;
  return out;
}

std::string Grouped(int64_t value) {
  return foundation::IntToStrGrouped(value);
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string PeerClientName(const std::string& peerId) {
  for (const TClientPrefix& entry : kClientPrefixes) {
    if (peerId.compare(0, 3, entry.Prefix) == 0) {
      return std::string(entry.Name) + " build " + peerId.substr(std::min<size_t>(3, peerId.size()), 4) + " " +
             peerId.substr(std::min<size_t>(7, peerId.size()), 20);
    }
  }
  if (peerId.compare(0, 2, "OP") == 0) {
    return "Opera build " + peerId.substr(std::min<size_t>(2, peerId.size()), 4) + " " +
           peerId.substr(std::min<size_t>(6, peerId.size()), 20);
  }
  return peerId;
}

uint32_t ResolveHostAddress(const std::string& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) return parsed.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  const uint32_t result = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return result;
}

int RunningPeerThreads() {
  return runningThreads;
}

void NoteThreadStarted() {
  ++runningThreads;
}

void NoteThreadEnded() {
  --runningThreads;
}

bool WaitForPeerThreads(int maxSteps) {
  for (int step = 0; step < maxSteps && runningThreads > 0; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return runningThreads == 0;
}

// --- TPeer ---------------------------------------------------------------------

TPeer::TPeer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TPeer::~TPeer() {
  if (wake_ >= 0) ::close(wake_);
}

void TPeer::StopThread() {
  StopRequested = true;
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }
  CloseSocket();
}

void TPeer::CloseSocket() {
  const int socket = Socket;
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void TPeer::AddRateSample(int64_t count) {
  std::lock_guard lock(rateLock_);
  const int64_t now = NowSeconds();
  if (firstSecond_ < 0) firstSecond_ = now;
  if (!samples_.empty() && samples_.back().first == now) {
    samples_.back().second += count;
  } else {
    samples_.emplace_back(now, count);
  }
  while (!samples_.empty() && samples_.front().first <= now - kRateWindowSeconds) samples_.pop_front();
}

int64_t TPeer::GetRate() {
  std::lock_guard lock(rateLock_);
  const int64_t now = NowSeconds();
  int64_t sum = 0;
  for (const auto& [second, bytes] : samples_) {
    if (second > now - kRateWindowSeconds) sum += bytes;
  }
  if (firstSecond_ < 0) return 0;
  const int64_t since = now - firstSecond_;
  return since < kRateWindowSeconds ? sum / (since + 1) : sum / kRateWindowSeconds;
}

// --- TTPeer ----------------------------------------------------------------------

TTPeer::TTPeer(TPeers& torrent, TPeerPtr peer) : torrent_(torrent), peer_(std::move(peer)) {}

void TTPeer::SetWaitDivisor(int divisor) {
  waitDivisor = std::max(1, divisor);
}

void TTPeer::Sleep(int ms) {
  pollfd wake{peer_->WakeHandle(), POLLIN, 0};
  if (wake.fd < 0 || StopAsked()) return;
  ::poll(&wake, 1, std::max(1, ms / waitDivisor));
}

bool TTPeer::WaitForBytes(std::chrono::steady_clock::time_point due) {
  for (;;) {
    if (StopAsked()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{socket_, POLLIN, 0}, {peer_->WakeHandle(), POLLIN, 0}};
    const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && fds[0].revents != 0) return true;
    if (ready > 0 && fds[1].revents != 0) return false;
  }
}

void TTPeer::Status(const std::string& text, bool withPiece) {
  intptr_t index = 0;
  std::string line;
  {
    std::lock_guard lock(TorrentLock());
    peer_->StatusText = text;
    peer_->LastStatusTime = std::chrono::steady_clock::now();
    const auto found = std::find(torrent_.Peers.begin(), torrent_.Peers.end(), peer_);
    if (found == torrent_.Peers.end()) return;  // stopped: the list no longer holds it
    index = found - torrent_.Peers.begin();
    line = peer_->Address + ":" + std::to_string(peer_->Port) + " " + text;
    if (withPiece && FirstPiece() >= 0) line += "\t" + std::to_string(FirstPiece());
  }
  torrent_.PostLog(index, line);
}

bool TTPeer::Connect(const void* target, size_t size) {
  if (::connect(socket_, static_cast<const sockaddr*>(target), static_cast<socklen_t>(size)) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd waits[2] = {{socket_, POLLOUT, 0}, {peer_->WakeHandle(), POLLIN, 0}};
  const int ready = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, kConnectTimeoutMs);
  if (ready <= 0 || StopAsked() || (waits[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool TTPeer::SendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void TTPeer::TReceived::Consume(size_t count) {
  begin_ += count;
  if (begin_ == end_) begin_ = end_ = 0;
}

char* TTPeer::TReceived::Room(size_t count) {
  if (capacity_ - end_ < count) {
    const size_t size = Size();
    if (capacity_ - size >= count) {
      std::memmove(bytes_.get(), Data(), size);
    } else {
      const size_t capacity = std::max(size + count, capacity_ * 2);
      auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
      if (size > 0) std::memcpy(bytes.get(), Data(), size);
      bytes_ = std::move(bytes);
      capacity_ = capacity;
    }
    begin_ = 0;
    end_ = size;
  }
  return bytes_.get() + end_;
}

void TTPeer::TReceived::Free() {
  bytes_.reset();
  capacity_ = begin_ = end_ = 0;
}

long TTPeer::ReceiveMore(size_t max) {
  const ssize_t got = ::recv(socket_, buffer_.Room(max), max, 0);
  if (got > 0) buffer_.Grew(static_cast<size_t>(got));
  return got;
}

TTPeer::TStep TTPeer::CheckReceive(long got) {
  if (got > 0) return TStep::kGoOn;
  // A connection closed from this side (the tick, three wrong pieces) ends a
  // blocking read as if the peer had closed it: the close reason comes first.
  if (peer_->CloseReason == kCloseTimeOut) {
    Status("Time out...");
  } else if (peer_->CloseReason == kCloseReconnect) {
    Status("Reconnecting...");
  } else if (got == 0) {
    Status("Peer closed connection...");
  } else if (errno == ECONNRESET) {
    Status("Peer reset connection...");
  } else {
    Status("Error " + std::to_string(errno) + "...");
  }
  ::shutdown(socket_, SHUT_RDWR);
  Sleep(kEndSleepMs);
  return TStep::kEnd;
}

void TTPeer::Drop(const std::string& reason) {
  Status(reason);
  ::shutdown(socket_, SHUT_RDWR);
  Sleep(kEndSleepMs);
}

TTPeer::THeldPiece* TTPeer::HeldPiece(int32_t index) {
  for (THeldPiece& piece : pieces_) {
    if (piece.Index == index) return &piece;
  }
  return nullptr;
}

void TTPeer::LosePiece(int32_t index) {
  // The answers to requests still out are no wrong pieces when they come.
  std::erase_if(outstanding_, [&](const TRequest& request) {
    if (request.Index != index) return false;
    lost_.push_back(request);
    return true;
  });
  // A peer that never answers them must not make the list grow without end.
  while (lost_.size() > 4 * kPeerPipeline) lost_.pop_front();
  std::erase_if(pieces_, [&](const THeldPiece& piece) { return piece.Index == index; });
}

void TTPeer::DropTakenPieces() {
  std::vector<int32_t> taken;
  {
    std::lock_guard lock(TorrentLock());
    for (const THeldPiece& piece : pieces_) {
      if (!torrent_.OwnsPiece(*peer_, piece.Index)) taken.push_back(piece.Index);
    }
  }
  for (const int32_t index : taken) LosePiece(index);
}

void TTPeer::GiveBackPiece() {
  if (pieces_.empty()) return;
  {
    std::lock_guard lock(TorrentLock());
    torrent_.GiveBackPieces(*peer_);
  }
  while (!pieces_.empty()) LosePiece(pieces_.front().Index);
}

bool TTPeer::TakeNextPiece() {
  int32_t resume = 0, length = 0, index = -1;
  {
    std::lock_guard lock(TorrentLock());
    index = torrent_.ChoosePiece(*peer_, peer_->Bitfield, false, resume, length);
    // A slow peer's piece is taken over only by a peer with nothing else to do.
    if (index < 0 && pieces_.empty()) {
      const int64_t threshold = peer_->GetRate() * 8 / 10;
      if (threshold > 0 && !torrent_.StealSlowPiece(*peer_, threshold, index, resume, length)) index = -1;
    }
  }
  requestMade_ = true;
  if (index < 0) return false;
  StartPiece(index, resume, length);
  return true;
}

void TTPeer::StartPiece(int32_t index, int32_t resumeOffset, int32_t pieceLength) {
  THeldPiece piece;
  piece.Index = index;
  piece.Length = pieceLength;
  piece.Hash = std::make_unique<TSha1>();
  if (resumeOffset > 0) {
    // The bytes before the offset came from another peer or an earlier run:
    // read them back so that the digest covers the whole piece. When they
    // cannot be read, the piece starts again from its beginning.
    std::string head(static_cast<size_t>(resumeOffset), '\0');
    if (torrent_.ReadBlock(head.data(), index, false, resumeOffset, 0)) {
      piece.Hash->Update(head.data(), head.size());
      piece.Requested = piece.Received = resumeOffset;
    } else {
      std::lock_guard lock(TorrentLock());
      for (TPieceClaim& claim : torrent_.InProgress) {
        if (claim.Index == index && claim.Owner == peer_.get()) claim.Offset = 0;
      }
    }
  }
  pieces_.push_back(std::move(piece));
}

void TTPeer::FinishPieces() {
  while (!pieces_.empty() && pieces_.front().Received >= pieces_.front().Length) {
    const THeldPiece& piece = pieces_.front();
    {
      std::lock_guard lock(TorrentLock());
      // A faster peer may have taken the whole piece over meanwhile: it
      // verifies the piece itself.
      if (torrent_.OwnsPiece(*peer_, piece.Index)) torrent_.PieceDone(*peer_, piece.Index, piece.Hash->HexDigest());
    }
    LosePiece(piece.Index);
  }
}

std::string TTPeer::NextRequests() {
  std::string requests;
  while (outstanding_.size() < kPeerPipeline) {
    auto open = std::find_if(pieces_.begin(), pieces_.end(),
                             [](const THeldPiece& piece) { return piece.Requested < piece.Length; });
    if (open == pieces_.end()) {
      // The piece being received and the next one: more claims would only
      // keep pieces from the other peers (and a slow peer's from a fast one).
      if (pieces_.size() >= kHeldPieces || !TakeNextPiece()) break;
      FinishPieces();  // a piece resumed whole
      continue;
    }
    const int32_t block = std::min(open->Length - open->Requested, kPeerBlockSize);
    Status("Getting piece " + std::to_string(open->Index) + " offset=" + Grouped(open->Requested) +
           " length=" + std::to_string(block) + " 0");
    std::string request;
    AppendBigEndian32(request, static_cast<uint32_t>(open->Index));
    AppendBigEndian32(request, static_cast<uint32_t>(open->Requested));
    AppendBigEndian32(request, static_cast<uint32_t>(block));
    requests += Message(kRequest, request);
    outstanding_.push_back({open->Index, open->Requested, block});
    open->Requested += block;
  }
  return requests;
}

void TTPeer::Execute() {
  peer_->CloseReason = kCloseNone;
  std::fill(peer_->Bitfield.begin(), peer_->Bitfield.end(), 0);

  Status("Connecting...");
  const uint32_t address = ResolveHostAddress(peer_->Address);
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Published before the stop flag is looked at: a stop either finds the
  // socket to shut down or is seen here.
  peer_->Socket = socket_;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(peer_->Port));
  target.sin_addr.s_addr = address;
  if (socket_ < 0 || address == 0 || StopAsked() || !Connect(&target, sizeof target)) {
    Status("Connection failed... Removing thread.");
    // A peer that refuses at once would otherwise be restarted at once, again
    // and again: it waits as a peer that ended with an error does.
    Sleep(kEndSleepMs);
    End();
    return;
  }
  const int flags = ::fcntl(socket_, F_GETFL);
  ::fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK);
  Run();
}

void TTPeer::ExecuteConnected(int socket) {
  socket_ = socket;
  peer_->Socket = socket_;
  Run();
}

void TTPeer::Run() {
  const int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (StopAsked()) {
    End();
    return;
  }

  Status("Handshake...");
  std::string handshake(1, static_cast<char>(19));
  handshake += kProtocolName;
  handshake.append(8, '\0');
  handshake += HexToBinStr(peer_->InfoHash);
  handshake += peer_->PeerId;
  buffer_.Room(kPeerBufferSize);
  {
    // The longest message a peer may send: a block of the size asked, or
    // the torrent's bitfield.
    std::lock_guard lock(TorrentLock());
    maxMessage_ = std::max<uint32_t>(kPeerBufferSize, 1 + (static_cast<uint32_t>(torrent_.PieceCount) + 7) / 8);
  }
  if (!SendAll(handshake) || CheckReceive(ReceiveMore(kSmallReceive)) == TStep::kEnd || HandleBytes() == TStep::kEnd) {
    End();
    return;
  }
  if (!StopAsked()) {
    std::vector<uint8_t> bitfield;
    {
      std::lock_guard lock(TorrentLock());
      bitfield = torrent_.Bitfield;
    }
    if (!bitfield.empty()) {
      Status("Sending bitfield...");
      if (!SendAll(Message(kBitfield, std::string(bitfield.begin(), bitfield.end())))) {
        CheckReceive(-1);
        End();
        return;
      }
      lastSent_ = kBitfield;
    }
  }

  for (int round = 0; !StopAsked(); ++round) {
    if (choked_) {
      // The peer's answer to the interested message (an unchoke, often
      // behind its bitfield and haves) is read as soon as it comes; the
      // message goes again only when the peer stays silent that long.
      if (round > 0 && WaitForBytes(interestedAgain_)) {
        if (CheckReceive(ReceiveMore(kSmallReceive)) == TStep::kEnd || HandleBytes() == TStep::kEnd) break;
        continue;
      }
      if (StopAsked()) break;
      GiveBackPiece();
      Status("Sending Interesting...");
      if (!SendAll(Message(kInterested))) {
        CheckReceive(-1);
        break;
      }
      interestedSent_ = true;
      interestedAgain_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChokeWaitMs / waitDivisor);
      lastSent_ = kInterested;
      if (CheckReceive(ReceiveMore(kSmallReceive)) == TStep::kEnd || HandleBytes() == TStep::kEnd) break;
      continue;
    }
    // A faster peer may have taken a piece over meanwhile.
    DropTakenPieces();
    if (torrent_.Paused) {
      Sleep(kPauseStepMs * waitDivisor);
      continue;
    }
    // A read that brought only other messages (a keep-alive, a have) leaves
    // the requests outstanding: asking again would bring blocks twice, and
    // the second copies would count as wrong pieces.
    const std::string requests = NextRequests();
    if (pieces_.empty()) {
      Drop("No necessary piece.");
      break;
    }
    if (!requests.empty()) {
      if (!SendAll(requests)) {
        CheckReceive(-1);
        break;
      }
      lastSent_ = kRequest;
    }
    const long got = ReceiveMore(buffer_.Size() < kPeerBufferSize ? kPeerBufferSize - buffer_.Size() : kSmallReceive);
    // Block bytes that came with the first read count toward the rate too,
    // or a peer whose blocks arrive whole would seem to send nothing.
    if (got > 0) peer_->AddRateSample(got);
    if (CheckReceive(got) == TStep::kEnd || HandleBytes() == TStep::kEnd) break;
  }
  End();
}

TTPeer::TStep TTPeer::HandleBytes() {
  while (!buffer_.Empty()) {
    if (!handshakeReceived_) {
      // The connection begins with the peer's handshake, once; it must name
      // this torrent.
      while (buffer_.Size() < kHandshakeSize) {
        const long got = ReceiveMore(kSmallReceive);
        if (got <= 0) return CheckReceive(got);
      }
      if (static_cast<uint8_t>(buffer_.Data()[0]) != 19 || buffer_.View().substr(1, 19) != kProtocolName) {
        Drop("Not a BitTorrent handshake");
        return TStep::kEnd;
      }
      if (buffer_.View().substr(28, 20) != HexToBinStr(peer_->InfoHash)) {
        Drop("Handshake for another torrent");
        return TStep::kEnd;
      }
      const std::string id(buffer_.View().substr(48, 20));
      Status("Handshake Received " + PeerClientName(id.substr(0, id.find('\0'))));
      buffer_.Consume(kHandshakeSize);
      handshakeReceived_ = true;
      continue;
    }
    while (buffer_.Size() < 4) {
      const long got = ReceiveMore(kSmallReceive);
      if (got <= 0) return CheckReceive(got);
    }
    const uint32_t length = ReadBigEndian32(buffer_.Data());
    if (length > maxMessage_) {
      // Skipping it would read its body as message heads: the peer goes.
      Drop("Message too long (" + Grouped(length) + " bytes)");
      return TStep::kEnd;
    }
    if (length == 0) {
      buffer_.Consume(4);  // keep-alive
      continue;
    }
    const bool isPiece = buffer_.Size() > 4 && static_cast<uint8_t>(buffer_.Data()[4]) == kPiece;
    while (buffer_.Size() < length + 4) {
      const size_t before = buffer_.Size();
      // The rest of the message in as few receives as the socket allows.
      const long got = ReceiveMore(length + 4 - buffer_.Size());
      if (got <= 0) return CheckReceive(got);
      if (isPiece) {
        peer_->AddRateSample(got);
        const std::string at = buffer_.Size() >= 13 ? std::to_string(ReadBigEndian32(buffer_.Data() + 5)) +
                                                          " offset=" + Grouped(ReadBigEndian32(buffer_.Data() + 9))
                                                    : std::to_string(FirstPiece()) + " offset=?";
        Status("Getting piece " + at + " length=" + std::to_string(length - 9) + " " +
               std::to_string(before + got - 13));
      } else {
        Status("Getting additional info..." + std::to_string(buffer_.Size() - 4) + " of " + std::to_string(length));
      }
    }
    // Handled where it lies: nothing a message does receives more.
    const auto id = static_cast<uint8_t>(buffer_.Data()[4]);
    const TStep step = HandleMessage(id, buffer_.Data() + 5, length - 1);
    buffer_.Consume(length + 4);
    if (step == TStep::kEnd) return TStep::kEnd;
  }
  return TStep::kGoOn;
}

TTPeer::TStep TTPeer::HandleMessage(uint8_t id, const char* payload, uint32_t length) {
  switch (id) {
    case kChoke:
      choked_ = true;
      // A choking peer drops the requests it holds: they are asked again.
      for (THeldPiece& piece : pieces_) piece.Requested = piece.Received;
      outstanding_.clear();
      Status("Choke");
      return TStep::kGoOn;
    case kUnchoke:
      if (interestedSent_) choked_ = false;
      Status("UnChoke");
      return TStep::kGoOn;
    case kInterested:
      peerInterested_ = true;
      Status("Interested");
      Status("Sending UnChoke...");
      if (!SendAll(Message(kUnchoke))) return CheckReceive(-1);
      lastSent_ = kInterested;
      return TStep::kGoOn;
    case kNotInterested:
      Status("Not Interested");
      return TStep::kGoOn;
    case kHave: {
      if (length < 4) return TStep::kGoOn;
      const uint32_t index = ReadBigEndian32(payload);
      Status("Have " + std::to_string(index));
      if (index / 8 < peer_->Bitfield.size()) peer_->Bitfield[index / 8] |= static_cast<uint8_t>(0x80 >> (index % 8));
      if (!requestMade_ && lastSent_ == kInterested) {
        if (++haveCount_ >= kHaveLimit) {
          Drop("Peer doesn't allow download");
          return TStep::kEnd;
        }
      } else {
        lastSent_ = 0;
      }
      return TStep::kGoOn;
    }
    case kBitfield: {
      std::string hex;
      for (uint32_t i = 0; i < length; ++i) hex += StrToHex(std::string_view(payload + i, 1)) + " ";
      Status("Bitfield " + hex);
      int32_t found = -1;
      {
        std::lock_guard lock(TorrentLock());
        // A bitfield longer than the torrent's is cut to the torrent's size.
        const size_t size = std::min<size_t>(length, torrent_.Bitfield.size());
        peer_->Bitfield.assign(payload, payload + size);
        if (StopAsked()) return TStep::kGoOn;
        int32_t resume = 0, pieceLength = 0;
        found = torrent_.ChoosePiece(*peer_, peer_->Bitfield, true, resume, pieceLength);
      }
      if (found < 0) {
        Drop("Peer doesn't have interesting pieces");
        return TStep::kEnd;
      }
      return TStep::kGoOn;
    }
    case kRequest: {
      if (length < 12 || StopAsked()) return TStep::kGoOn;
      const uint32_t index = ReadBigEndian32(payload);
      const uint32_t begin = ReadBigEndian32(payload + 4);
      const uint32_t size = ReadBigEndian32(payload + 8);
      {
        std::lock_guard lock(TorrentLock());
        // Only verified pieces are served, only blocks inside them, and
        // only blocks read back whole.
        if (size == 0 || size > static_cast<uint32_t>(kPeerMaxRequest) ||
            index >= static_cast<uint32_t>(torrent_.PieceCount) || !torrent_.HasPiece(static_cast<int32_t>(index)) ||
            uint64_t{begin} + size > static_cast<uint64_t>(torrent_.PieceLengthOf(static_cast<int32_t>(index)))) {
          return TStep::kGoOn;
        }
      }
      // Read without the torrent lock: the other peers go on meanwhile.
      std::string reply(13 + size, '\0');
      if (!torrent_.ReadBlock(reply.data() + 13, static_cast<int32_t>(index), true, static_cast<int32_t>(size),
                              static_cast<int32_t>(begin))) {
        return TStep::kGoOn;
      }
      Status("Sending piece " + std::to_string(index) + " offset=" + Grouped(begin) +
             " length=" + std::to_string(size));
      std::string header;
      AppendBigEndian32(header, size + 9);
      header.push_back(static_cast<char>(kPiece));
      AppendBigEndian32(header, index);
      AppendBigEndian32(header, begin);
      reply.replace(0, 13, header);
      if (!SendAll(reply)) return CheckReceive(-1);
      lastSent_ = kPiece;
      return TStep::kGoOn;
    }
    case kPiece: {
      if (length < 8) return TStep::kGoOn;
      const uint32_t index = ReadBigEndian32(payload);
      const uint32_t begin = ReadBigEndian32(payload + 4);
      const uint32_t size = length - 8;
      auto answers = [&](const TRequest& request) {
        return static_cast<uint32_t>(request.Index) == index && static_cast<uint32_t>(request.Begin) == begin;
      };
      if (const auto lost = std::find_if(lost_.begin(), lost_.end(), answers); lost != lost_.end()) {
        lost_.erase(lost);  // the answer to a request given up since
        return TStep::kGoOn;
      }
      THeldPiece* piece = HeldPiece(static_cast<int32_t>(index));
      const auto request = std::find_if(outstanding_.begin(), outstanding_.end(), answers);
      if (piece == nullptr || request == outstanding_.end() || begin != static_cast<uint32_t>(piece->Received) ||
          size != static_cast<uint32_t>(request->Length)) {
        Status("Wrong piece " + std::to_string(index) + " offset=" + Grouped(begin) +
               " length=" + std::to_string(size));
        // Taken as the answer to the oldest request, if wrongly: the blocks
        // of its piece from there on are asked again, and the answers to
        // the later requests of that piece are dropped when they come.
        if (!outstanding_.empty()) {
          const TRequest answered = outstanding_.front();
          outstanding_.pop_front();
          std::erase_if(outstanding_, [&](const TRequest& later) {
            if (later.Index != answered.Index) return false;
            lost_.push_back(later);
            return true;
          });
          if (THeldPiece* asked = HeldPiece(answered.Index)) asked->Requested = asked->Received;
        }
        if (++wrongPieces_ >= kWrongPieceLimit) {
          peer_->CloseReason = kCloseReconnect;
          ::shutdown(socket_, SHUT_RDWR);
        }
        return TStep::kGoOn;
      }
      outstanding_.erase(request);
      if (StopAsked()) return TStep::kGoOn;
      {
        std::lock_guard lock(TorrentLock());
        if (!torrent_.CommitBlock(*peer_, piece->Index, piece->Received, payload + 8, static_cast<int32_t>(size))) {
          LosePiece(piece->Index);  // taken over by a faster peer, or the torrent stopped
          return TStep::kGoOn;
        }
      }
      // The block is queued for the disk; the digest is this thread's own.
      piece->Hash->Update(payload + 8, size);
      piece->Received += static_cast<int32_t>(size);
      FinishPieces();
      torrent_.WaitForDiskRoom();
      return TStep::kGoOn;
    }
    case kCancel:
      Status("Request cancelled");
      return TStep::kGoOn;
    default:
      return TStep::kGoOn;
  }
}

void TTPeer::End() {
  if (ended_) return;
  ended_ = true;
  buffer_.Free();
  {
    std::lock_guard lock(TorrentLock());
    // A stopped peer has left the torrent's list already.
    if (!StopAsked()) torrent_.RemovePeer(*peer_);
    peer_->Socket = -1;
  }
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

}  // namespace vt::net
