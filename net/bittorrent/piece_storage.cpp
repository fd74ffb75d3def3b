// Piece choice, the mapping of the torrent's byte stream onto its files,
// writing and reading blocks, pending writes and piece verification. Every
// routine here but ReadBlock, FlushPendingWrites and the disk waits runs
// with the torrent lock held by its caller; the disk work itself runs on the
// torrent's writer thread (disk_writer.h).
#include <algorithm>

#include "net/bittorrent/torrent.h"
#include "net/bittorrent/torrent_messages.h"

namespace vt::net {
namespace {

constexpr char kTextDownloaded[] = "Downloaded ";
constexpr char kTextHashError[] = "Hash error in piece ";

}  // namespace

// Plain concatenation with no separator added, so Folder has to end in a slash already.
std::string TPeers::FilePath(const TFileInfo& file) const {
  return Folder + file.Filename;
}

// Takes the lowest-numbered piece that the peer has, the torrent lacks, no claim covers and
// IsPieceWanted accepts. With checkOnly set, neither InProgress nor PartList changes, so the
// answer reserves nothing. When nothing fits it returns -1, with resumeOffset 0 and pieceLength at
// the nominal PieceLength.
int32_t TPeers::ChoosePiece(TPeer& peer, const std::vector<uint8_t>& bitfield, bool checkOnly, int32_t& resumeOffset,
                            int32_t& pieceLength) {
  resumeOffset = 0;
  pieceLength = PieceLength;
  if (Bitfield.empty()) return -1;
  // A peer's bitfield never lengthens the torrent's: bits past the piece
  // count name no piece.
  const size_t bytes = std::min(bitfield.size(), Bitfield.size());
  int32_t result = -1;
  for (size_t byte = 0; byte < bytes && result < 0; ++byte) {
    const uint8_t candidates = bitfield[byte] & ~Bitfield[byte];
    if (candidates == 0) continue;
    for (int bit = 0; bit < 8; ++bit) {
      if ((candidates & (0x80 >> bit)) == 0) continue;
      const int32_t index = static_cast<int32_t>(byte * 8 + bit);
      // The last byte may have spare bits: with 10 pieces, bits 10 to 15 of the two bytes name
      // nothing, and a peer may still set them.
      if (index >= PieceCount) break;
      if (std::any_of(InProgress.begin(), InProgress.end(), [&](const TPieceClaim& c) { return c.Index == index; })) {
        continue;
      }
      // PieceDone adds the index here after a hash error. The colons on both sides keep piece 9
      // from matching inside ":19:".
      if (peer.InfoText.find(":" + std::to_string(index) + ":") != std::string::npos) continue;
      if (!IsPieceWanted(index)) continue;
      result = index;
      break;
    }
  }
  if (result < 0) return -1;
  if (!checkOnly) {
    // The "=" belongs to the prefix so that piece 7 finds "7=512" but not "70=512".
    const std::string prefix = std::to_string(result) + "=";
    const auto part = std::find_if(PartList.begin(), PartList.end(),
                                   [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    if (part != PartList.end()) {
      resumeOffset = std::max(0, std::atoi(part->c_str() + prefix.size()));
      // An offset at or past the end would leave nothing to fetch, so the piece starts over from
      // 0.
      if (resumeOffset >= PieceLengthOf(result)) resumeOffset = 0;
      PartList.erase(part);
    }
    // From here the claim carries the offset, which is why the PartList entry could go. Until
    // PieceDone removes the claim, other callers of ChoosePiece pass over this piece.
    InProgress.push_back({result, &peer, resumeOffset});
  }
  pieceLength = PieceLengthOf(result);
  return result;
}

bool TPeers::OwnsPiece(const TPeer& peer, int32_t index) const {
  return std::any_of(InProgress.begin(), InProgress.end(),
                     [&](const TPieceClaim& claim) { return claim.Index == index && claim.Owner == &peer; });
}

// Accepts a block only from the claim's current owner and only at the next expected offset. With
// 16384-byte blocks, the first moves the claim from 0 to 16384; the same block sent again no
// longer matches and returns false. A peer whose piece was taken over is refused the same way.
bool TPeers::CommitBlock(TPeer& peer, int32_t index, int32_t offset, const char* data, int32_t length) {
  const auto claim = std::find_if(InProgress.begin(), InProgress.end(),
                                  [&](const TPieceClaim& c) { return c.Index == index && c.Owner == &peer; });
  if (claim == InProgress.end() || claim->Offset != offset || length <= 0 ||
      int64_t{offset} + length > PieceLengthOf(index)) {
    return false;
  }
  WriteBlock(peer, data, length, offset, index);
  claim->Offset += length;
  return true;
}

// Hands the thief the claim with the lowest owner rate below threshold, among the pieces the thief
// has. On false, the three output arguments are left untouched.
bool TPeers::StealSlowPiece(TPeer& thief, int64_t threshold, int32_t& index, int32_t& offset, int32_t& length) {
  TPieceClaim* slowest = nullptr;
  int64_t slowestRate = threshold;
  for (TPieceClaim& claim : InProgress) {
    if (claim.Owner == nullptr || claim.Owner == &thief) continue;
    const size_t byte = static_cast<size_t>(claim.Index / 8);
    if (byte >= thief.Bitfield.size() || (thief.Bitfield[byte] & (0x80 >> (claim.Index % 8))) == 0) continue;
    const int64_t rate = claim.Owner->GetRate();
    // Strictly less: an owner running exactly at threshold keeps its piece, and of two equal rates
    // the earlier claim is picked.
    if (rate < slowestRate) {
      slowest = &claim;
      slowestRate = rate;
    }
  }
  if (slowest == nullptr) return false;
  // The claim is changed in place, so Offset survives and the thief continues behind the bytes
  // already committed.
  slowest->Owner = &thief;
  index = slowest->Index;
  offset = slowest->Offset;
  length = PieceLengthOf(index);
  return true;
}

// Cuts a block at file borders. With files of 150, 2 and 98 bytes and 100-byte pieces, piece 1
// gives 50 bytes at 100 of the first, 2 at 0 of the second and 48 at 0 of the third. The single
// pass needs Files in ascending Offset order.
std::vector<TDiskWriter::TPart> TPeers::MapBlock(int32_t index, int32_t offset, int32_t length) const {
  std::vector<TDiskWriter::TPart> parts;
  int64_t position = int64_t{index} * PieceLength + offset;
  size_t left = static_cast<size_t>(length);
  for (size_t number = 0; number < Files.size() && left > 0; ++number) {
    const TFileInfo& file = Files[number];
    const int64_t end = file.Offset + file.Length;
    // A zero-length file has end equal to Offset, so it fails this test and gets no part.
    if (position < file.Offset || position >= end) continue;
    const size_t part = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(left), end - position));
    parts.push_back({static_cast<int32_t>(number), FilePath(file), position - file.Offset, part});
    position += static_cast<int64_t>(part);
    left -= part;
  }
  return parts;
}

void TPeers::WriteBlock(TPeer& peer, const char* data, int32_t length, int32_t offset, int32_t index) {
  (void)peer;
  if (length <= 0 || index < 0 || index >= PieceCount || offset < 0 ||
      int64_t{offset} + length > PieceLengthOf(index)) {
    return;  // nothing outside a piece is ever written
  }
  // Counted when queued, before the disk has the bytes; PieceDone subtracts the piece's length
  // from TotalRead if its hash is wrong.
  TotalRead += length;
  SessionDownloaded += length;
  PostLog(kTorrentLogProgress, kTextDownloaded + std::to_string(length) + " bytes of piece " + std::to_string(index) +
                                   " offset " + std::to_string(offset));
  Post(kMsgTorrentData, length, 0);
  // Queued under the torrent lock, so that a peer that takes the piece over
  // and reads its head back reads it behind these bytes.
  for (const TDiskWriter::TPart& part : MapBlock(index, offset, length)) {
    // The string copies the bytes, so the caller may reuse its buffer once this returns.
    disk_.Write(part, std::string(data, part.Length));
    data += part.Length;
  }
}

// Takes the lock itself, once to check and map the range and once to count, and does not keep its
// own hold during the disk read. Unlike WriteBlock it lets a length of 0 through.
bool TPeers::ReadBlock(char* buffer, int32_t index, bool countAsUpload, int32_t length, int32_t offset) {
  std::vector<TDiskWriter::TPart> parts;
  {
    std::lock_guard lock(TorrentLock());
    if (length < 0 || index < 0 || index >= PieceCount || offset < 0 ||
        int64_t{offset} + length > PieceLengthOf(index)) {
      return false;
    }
    parts = MapBlock(index, offset, length);
  }
  if (!disk_.Read(parts, buffer)) return false;
  // Reached after a successful read, so a failed one adds nothing to the upload totals.
  if (countAsUpload) {
    std::lock_guard lock(TorrentLock());
    TotalUpl += length;
    SessionUploaded += length;
  }
  return true;
}

void TPeers::FlushPendingWrites() {
  disk_.RetryPending();
}

void TPeers::WaitForDisk() {
  disk_.Drain();
}

void TPeers::WaitForDiskRoom() {
  disk_.WaitForRoom();
}

size_t TPeers::PendingWriteCount() {
  // Drained first, so that writes still in the queue are settled before the pending ones are
  // counted.
  disk_.Drain();
  return disk_.PendingCount();
}

int TPeers::LastWriteError() {
  return disk_.LastWriteError();
}

// Settles a finished piece by comparing digest with the expected hash; it reads no data itself, so
// the caller must have hashed the whole piece.
void TPeers::PieceDone(TPeer& peer, int32_t index, const std::string& digest) {
  if (index < 0 || index >= PieceCount) return;
  const int32_t length = PieceLengthOf(index);
  auto slot = std::find_if(Peers.begin(), Peers.end(), [&](const TPeerPtr& p) { return p.get() == &peer; });
  // Claims go before the hash is judged, so a bad piece is at once free for another peer.
  std::erase_if(InProgress, [index](const TPieceClaim& claim) { return claim.Index == index; });
  if (digest != PieceHashes[index]) {
    PostLog(slot == Peers.end() ? 0 : slot - Peers.begin(), kTextHashError + std::to_string(index));
    Discarded.push_back(std::to_string(index) + " " + peer.Address + ":" + std::to_string(peer.Port));
    peer.InfoText += ":" + std::to_string(index) + ":";
    TotalRead -= length;
    return;
  }
  // Without this return a repeated piece would lower PiecesLeft twice and inflate the Loaded
  // counts.
  if (HasPiece(index)) return;  // verified before (a piece handed over twice)
  --PiecesLeft;
  Bitfield[index / 8] |= static_cast<uint8_t>(0x80 >> (index % 8));
  const int64_t pieceStart = int64_t{index} * PieceLength;
  const int64_t pieceEnd = pieceStart + length;
  for (TFileInfo& file : Files) {
    if (index < file.SPiece || index > file.EPiece) continue;
    // Each file is credited with its overlap alone: piece 1 at bytes 100 to 200 adds 50 to a file
    // covering 0 to 150.
    const int64_t from = std::max(pieceStart, file.Offset);
    const int64_t to = std::min(pieceEnd, file.Offset + file.Length);
    if (to > from) file.Loaded = std::min(file.Length, file.Loaded + (to - from));
  }
  if (PiecesLeft <= 0) Post(kMsgTorrentResult, 0, 0);
}

}  // namespace vt::net
