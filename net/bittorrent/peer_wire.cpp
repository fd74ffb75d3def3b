#include "net/bittorrent/peer_wire.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/text/string_scan.h"
#include "net/bittorrent/torrent_messages.h"

namespace vt::net {
namespace {

constexpr char kProtocolName[] = "BitTorrent protocol";
constexpr size_t kHandshakeSize = 68;
constexpr size_t kSmallReceive = 1024;
constexpr int kChokeWaitMs = 5000;
constexpr int kWaitStepMs = 50;
constexpr int kPauseStepMs = 100;
constexpr int kEndSleepMs = 2000;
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

uint32_t ReadBigEndian32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void AppendBigEndian32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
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

bool WaitForPeerThreads(int maxSteps) {
  for (int step = 0; step < maxSteps && runningThreads > 0; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return runningThreads == 0;
}

// --- TPeer ---------------------------------------------------------------------

void TPeer::StartThread() {
  if (HasThread.exchange(true)) return;
  StopRequested = false;
  ++runningThreads;
  std::thread([self = shared_from_this()] {
    TTPeer thread(self);
    thread.Execute();
    --runningThreads;
  }).detach();
}

void TPeer::StopThread() {
  StopRequested = true;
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

bool TPeer::StealSlowPiece() {
  const int64_t threshold = GetRate() * 8 / 10;
  if (threshold == 0) return false;
  std::lock_guard lock(TorrentLock());
  if (!Torrent) return false;
  TPeer* candidate = nullptr;
  for (const TPeerPtr& other : Torrent->Peers) {
    if (!other->Active) break;
    if (other.get() == this) continue;
    bool downloading = false;
    int32_t piece = -1;
    {
      std::lock_guard steal(StealLock());
      downloading = other->Downloading;
      piece = other->CurrentPiece;
    }
    if (!downloading || piece < 0 || static_cast<size_t>(piece / 8) >= Bitfield.size()) continue;
    if ((Bitfield[piece / 8] & (0x80 >> (piece % 8))) == 0) continue;
    if (other->GetRate() < threshold) candidate = other.get();
  }
  if (candidate == nullptr) return false;
  std::lock_guard steal(StealLock());
  if (candidate->CurrentPiece < 0) return false;
  candidate->TakenOver = true;
  CurrentPiece = candidate->CurrentPiece;
  PieceOffset = candidate->PieceOffset;
  PieceLength = candidate->PieceLength;
  PieceHash.CopyFrom(candidate->PieceHash);
  candidate->CurrentPiece = -1;
  candidate->PieceOffset = 0;
  for (auto& entry : Torrent->InProgress) {
    if (entry.first == CurrentPiece) entry.second = this;
  }
  return true;
}

// --- TTPeer ----------------------------------------------------------------------

TTPeer::TTPeer(TPeerPtr peer) : peer_(std::move(peer)) {}

void TTPeer::SetWaitDivisor(int divisor) {
  waitDivisor = std::max(1, divisor);
}

void TTPeer::Sleep(int ms) {
  const int steps = std::max(1, ms / waitDivisor / kWaitStepMs);
  for (int i = 0; i < steps && !StopAsked(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
}

void TTPeer::Status(const std::string& text, bool withPiece) {
  std::shared_ptr<TPeers> torrent;
  intptr_t index = 0;
  std::string line;
  {
    std::lock_guard lock(TorrentLock());
    peer_->StatusText = text;
    peer_->LastStatusTime = std::chrono::steady_clock::now();
    torrent = peer_->Torrent;
    if (!torrent) return;
    const auto found = std::find(torrent->Peers.begin(), torrent->Peers.end(), peer_);
    index = found == torrent->Peers.end() ? 0 : found - torrent->Peers.begin();
    line = peer_->Address + ":" + std::to_string(peer_->Port) + " " + text;
    if (withPiece && peer_->CurrentPiece >= 0) line += "\t" + std::to_string(peer_->CurrentPiece);
  }
  torrent->PostLog(index, line);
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

long TTPeer::ReceiveMore(size_t max) {
  const size_t have = buffer_.size();
  buffer_.resize(have + max);
  const ssize_t got = ::recv(socket_, buffer_.data() + have, max, 0);
  buffer_.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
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

void TTPeer::GiveBackPiece() {
  std::lock_guard lock(TorrentLock());
  if (peer_->CurrentPiece < 0) return;
  if (const auto& torrent = peer_->Torrent) {
    std::erase_if(torrent->InProgress, [&](const auto& entry) { return entry.second == peer_.get(); });
    if (peer_->PieceOffset > 0 && peer_->PieceOffset < peer_->PieceLength) {
      torrent->PartList.push_back(std::to_string(peer_->CurrentPiece) + "=" + std::to_string(peer_->PieceOffset));
    }
  }
  peer_->CurrentPiece = -1;
  peer_->PieceOffset = 0;
}

void TTPeer::StartPiece(int32_t index, int32_t resumeOffset, int32_t pieceLength) {
  peer_->CurrentPiece = index;
  peer_->PieceLength = pieceLength;
  peer_->PieceOffset = 0;
  peer_->PieceHash.Reset();
  if (resumeOffset > 0) {
    // The bytes before the offset came from another peer: read them back so
    // that the digest covers the whole piece.
    std::string head(static_cast<size_t>(resumeOffset), '\0');
    std::lock_guard lock(TorrentLock());
    if (peer_->Torrent) peer_->Torrent->ReadBlock(head.data(), index, false, resumeOffset, 0);
    peer_->PieceHash.Update(head.data(), head.size());
    peer_->PieceOffset = resumeOffset;
  }
}

void TTPeer::Execute() {
  peer_->CloseReason = kCloseNone;
  peer_->CurrentPiece = -1;
  peer_->PieceOffset = 0;
  std::fill(peer_->Bitfield.begin(), peer_->Bitfield.end(), 0);

  Status("Connecting...");
  const uint32_t address = ResolveHostAddress(peer_->Address);
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(peer_->Port));
  target.sin_addr.s_addr = address;
  if (socket_ < 0 || address == 0 || StopAsked() ||
      ::connect(socket_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    Status("Connection failed... Removing thread.");
    // A peer that refuses at once would otherwise be restarted at once, again
    // and again: it waits as a peer that ended with an error does.
    Sleep(kEndSleepMs);
    End();
    return;
  }
  Run();
}

void TTPeer::ExecuteConnected(int socket) {
  socket_ = socket;
  Run();
}

void TTPeer::Run() {
  peer_->Socket = socket_;
  const int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Status("Handshake...");
  std::string handshake(1, static_cast<char>(19));
  handshake += kProtocolName;
  handshake.append(8, '\0');
  handshake += HexToBinStr(peer_->InfoHash);
  handshake += peer_->PeerId;
  buffer_.reserve(kPeerBufferSize);
  if (!SendAll(handshake) || CheckReceive(ReceiveMore(kSmallReceive)) == TStep::kEnd || HandleBytes() == TStep::kEnd) {
    End();
    return;
  }
  if (!StopAsked()) {
    std::vector<uint8_t> bitfield;
    {
      std::lock_guard lock(TorrentLock());
      if (peer_->Torrent) bitfield = peer_->Torrent->Bitfield;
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
      if (round > 0) {
        const int steps = kChokeWaitMs / waitDivisor / kWaitStepMs;
        for (int i = 0; i < steps && !StopAsked(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
        }
        if (StopAsked()) break;
      }
      GiveBackPiece();
      Status("Sending Interesting...");
      if (!SendAll(Message(kInterested))) {
        CheckReceive(-1);
        break;
      }
      interestedSent_ = true;
      lastSent_ = kInterested;
      if (CheckReceive(ReceiveMore(kSmallReceive)) == TStep::kEnd || HandleBytes() == TStep::kEnd) break;
      continue;
    }
    if (peer_->CurrentPiece < 0) {
      int32_t resume = 0, length = 0, index = -1;
      {
        std::lock_guard lock(TorrentLock());
        if (!peer_->Torrent) break;
        index = peer_->Torrent->ChoosePiece(*peer_, peer_->Bitfield, false, resume, length);
      }
      requestMade_ = true;
      if (index >= 0) {
        StartPiece(index, resume, length);
      } else if (!peer_->StealSlowPiece()) {
        Drop("No necessary piece.");
        break;
      }
    }
    if (peer_->Torrent && peer_->Torrent->Paused) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
      continue;
    }
    {
      std::lock_guard steal(StealLock());
      peer_->Downloading = true;
    }
    const int32_t block = std::min(peer_->PieceLength - peer_->PieceOffset, kPeerBlockSize);
    if (block < 1) {
      std::lock_guard lock(TorrentLock());
      if (peer_->Torrent) peer_->Torrent->PieceDone(*peer_, peer_->PieceHash.HexDigest());
      continue;
    }
    // A read that brought only other messages (a keep-alive, a have) leaves
    // the request outstanding: asking again would bring the block twice, and
    // the second copy would count as a wrong piece.
    const bool outstanding = outstandingPiece_ == peer_->CurrentPiece && outstandingOffset_ == peer_->PieceOffset;
    if (!outstanding) {
      Status("Getting piece " + std::to_string(peer_->CurrentPiece) + " offset=" + Grouped(peer_->PieceOffset) +
             " length=" + std::to_string(block) + " 0");
      std::string request;
      AppendBigEndian32(request, static_cast<uint32_t>(peer_->CurrentPiece));
      AppendBigEndian32(request, static_cast<uint32_t>(peer_->PieceOffset));
      AppendBigEndian32(request, static_cast<uint32_t>(block));
      if (!SendAll(Message(kRequest, request))) {
        CheckReceive(-1);
        break;
      }
      lastSent_ = kRequest;
      outstandingPiece_ = peer_->CurrentPiece;
      outstandingOffset_ = peer_->PieceOffset;
    }
    const long got = ReceiveMore(kPeerBufferSize - buffer_.size());
    // Block bytes that came with the first read count toward the rate too,
    // or a peer whose blocks arrive whole would seem to send nothing.
    if (got > 0) peer_->AddRateSample(got);
    bool takenOver = false;
    {
      std::lock_guard steal(StealLock());
      peer_->Downloading = false;
      takenOver = peer_->TakenOver;
      peer_->TakenOver = false;
    }
    if (takenOver) {
      buffer_.clear();
      outstandingPiece_ = -1;
      continue;
    }
    if (CheckReceive(got) == TStep::kEnd || HandleBytes() == TStep::kEnd) break;
  }
  End();
}

TTPeer::TStep TTPeer::HandleBytes() {
  while (!buffer_.empty()) {
    if (static_cast<uint8_t>(buffer_[0]) == 19) {
      while (buffer_.size() < kHandshakeSize) {
        const long got = ReceiveMore(kSmallReceive);
        if (got <= 0) return CheckReceive(got);
      }
      const std::string id = buffer_.substr(48, 20);
      Status("Handshake Received " + PeerClientName(id.substr(0, id.find('\0'))));
      buffer_.erase(0, kHandshakeSize);
      continue;
    }
    while (buffer_.size() < 4) {
      const long got = ReceiveMore(kSmallReceive);
      if (got <= 0) return CheckReceive(got);
    }
    const uint32_t length = ReadBigEndian32(buffer_.data());
    if (length >= 0x80000000u || length > static_cast<uint32_t>(kPeerBufferSize)) {
      buffer_.clear();  // not a message of ours to read: dropped
      return TStep::kGoOn;
    }
    if (length == 0) {
      buffer_.erase(0, 4);  // keep-alive
      continue;
    }
    const bool isPiece = buffer_.size() > 4 && static_cast<uint8_t>(buffer_[4]) == kPiece;
    while (buffer_.size() < length + 4) {
      const size_t before = buffer_.size();
      const long got = ReceiveMore(std::min(kSmallReceive, length + 4 - buffer_.size()));
      if (got <= 0) return CheckReceive(got);
      if (isPiece) {
        peer_->AddRateSample(got);
        Status("Getting piece " + std::to_string(peer_->CurrentPiece) + " offset=" + Grouped(peer_->PieceOffset) +
               " length=" + std::to_string(length - 9) + " " + std::to_string(before + got - 13));
      } else {
        Status("Getting additional info..." + std::to_string(buffer_.size() - 4) + " of " + std::to_string(length));
      }
      std::lock_guard steal(StealLock());
      if (peer_->Downloading) {
        peer_->Downloading = false;
        if (peer_->TakenOver) {
          peer_->TakenOver = false;
          buffer_.clear();
          outstandingPiece_ = -1;
          return TStep::kGoOn;
        }
      }
    }
    const auto id = static_cast<uint8_t>(buffer_[4]);
    const std::string message = buffer_.substr(5, length - 1);
    buffer_.erase(0, length + 4);
    if (HandleMessage(id, message.data(), length - 1) == TStep::kEnd) return TStep::kEnd;
  }
  return TStep::kGoOn;
}

TTPeer::TStep TTPeer::HandleMessage(uint8_t id, const char* payload, uint32_t length) {
  switch (id) {
    case kChoke:
      choked_ = true;
      outstandingPiece_ = -1;  // a choking peer drops the requests it holds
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
        const size_t size = peer_->Torrent ? std::min<size_t>(length, peer_->Torrent->Bitfield.size()) : length;
        peer_->Bitfield.assign(payload, payload + size);
        if (StopAsked() || !peer_->Torrent) return TStep::kGoOn;
        int32_t resume = 0, pieceLength = 0;
        found = peer_->Torrent->ChoosePiece(*peer_, peer_->Bitfield, true, resume, pieceLength);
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
      std::string reply(13, '\0');
      {
        std::lock_guard lock(TorrentLock());
        const auto& torrent = peer_->Torrent;
        // Only verified pieces are served, and only blocks inside them.
        if (!torrent || size == 0 || size > static_cast<uint32_t>(kPeerMaxRequest) ||
            index >= static_cast<uint32_t>(torrent->PieceCount) || !torrent->HasPiece(static_cast<int32_t>(index)) ||
            uint64_t{begin} + size > static_cast<uint64_t>(torrent->PieceLengthOf(static_cast<int32_t>(index)))) {
          return TStep::kGoOn;
        }
        reply.resize(13 + size);
        torrent->ReadBlock(reply.data() + 13, static_cast<int32_t>(index), true, static_cast<int32_t>(size),
                           static_cast<int32_t>(begin));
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
      if (peer_->CurrentPiece < 0 || index != static_cast<uint32_t>(peer_->CurrentPiece) ||
          begin != static_cast<uint32_t>(peer_->PieceOffset) ||
          uint64_t{begin} + size > static_cast<uint64_t>(peer_->PieceLength)) {
        Status("Wrong piece " + std::to_string(index) + " offset=" + Grouped(begin) +
               " length=" + std::to_string(size));
        outstandingPiece_ = -1;  // answered, if wrongly: the block is asked again
        if (++wrongPieces_ >= kWrongPieceLimit) {
          peer_->CloseReason = kCloseReconnect;
          ::shutdown(socket_, SHUT_RDWR);
        }
        return TStep::kGoOn;
      }
      outstandingPiece_ = -1;
      if (StopAsked()) return TStep::kGoOn;
      peer_->PieceHash.Update(payload + 8, size);
      std::lock_guard lock(TorrentLock());
      if (!peer_->Torrent) return TStep::kGoOn;
      peer_->Torrent->WriteBlock(*peer_, payload + 8, static_cast<int32_t>(size), static_cast<int32_t>(begin),
                                 static_cast<int32_t>(index));
      peer_->PieceOffset += static_cast<int32_t>(size);
      if (peer_->PieceOffset >= peer_->PieceLength) {
        peer_->Torrent->PieceDone(*peer_, peer_->PieceHash.HexDigest());
      }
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
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (!StopAsked()) {
    std::lock_guard lock(TorrentLock());
    if (const std::shared_ptr<TPeers> torrent = peer_->Torrent) {
      if (peer_->CurrentPiece >= 0 && peer_->PieceOffset > 0 && peer_->PieceOffset < peer_->PieceLength) {
        torrent->PartList.push_back(std::to_string(peer_->CurrentPiece) + "=" + std::to_string(peer_->PieceOffset));
      }
      torrent->RemovePeer(*peer_);
      peer_->Torrent.reset();
    }
  }
  peer_->Socket = -1;
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

}  // namespace vt::net
