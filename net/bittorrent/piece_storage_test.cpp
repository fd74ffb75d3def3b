#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/bittorrent/bencode_test_text.h"
#include "net/bittorrent/torrent.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// A torrent over `files` (name, content) with pieces of `pieceLength` whose
// hashes are those of the contents, stored under `folder`.
TPeersPtr MakeTorrent(const std::vector<std::pair<std::string, std::string>>& files, int pieceLength,
                      const std::string& folder, std::string* stream = nullptr) {
  std::string all, list;
  for (const auto& [name, content] : files) {
    all += content;
    list += "d6:lengthi" + std::to_string(content.size()) + "e4:pathl" + BencodedString(name) + "ee";
  }
  std::string pieces;
  for (size_t at = 0; at < all.size(); at += pieceLength) pieces += HexToBinStr(Sha1Hex(all.substr(at, pieceLength)));
  auto torrent = std::make_shared<TPeers>();
  EXPECT_TRUE(torrent->ParseMetainfo("d4:infod5:filesl" + list + "e4:name1:t12:piece lengthi" +
                                     std::to_string(pieceLength) + "e6:pieces" + BencodedString(pieces) + "ee"));
  torrent->Folder = folder + "/";
  if (stream) *stream = all;
  return torrent;
}

TPeerPtr Peer(TPeers& torrent) {
  torrent.AddPeer("127.0.0.1", 1, -1);
  return torrent.Peers.back();
}

std::vector<uint8_t> Bits(std::initializer_list<int> pieces, size_t bytes) {
  std::vector<uint8_t> bits(bytes, 0);
  for (int piece : pieces) bits[piece / 8] |= static_cast<uint8_t>(0x80 >> (piece % 8));
  return bits;
}

// A torrent and its peers hold each other until it stops.
struct TStopAtEnd {
  TPeersPtr Torrent;
  ~TStopAtEnd() { Torrent->Stop(false); }
};

class PieceStorageTest : public vt::testing::TempFolderTest {};

TEST_F(PieceStorageTest, ChoosesTheFirstFreeWantedPieceAndResumesAPartList) {
  const auto torrent = MakeTorrent({{"a", std::string(10 * 1024, 'a')}}, 1024, Home());
  const TStopAtEnd stop{torrent};
  const TPeerPtr peer = Peer(*torrent), other = Peer(*torrent);
  std::lock_guard lock(TorrentLock());
  torrent->InProgress.emplace_back(3, other.get());
  int32_t resume = -1, length = 0;
  EXPECT_EQ(torrent->ChoosePiece(*peer, Bits({3, 5}, 2), false, resume, length), 5);
  EXPECT_EQ(resume, 0);
  // A piece given back half done continues where it stopped; the entry goes.
  torrent->PartList.push_back("7=512");
  EXPECT_EQ(torrent->ChoosePiece(*peer, Bits({7}, 2), false, resume, length), 7);
  EXPECT_EQ(resume, 512);
  EXPECT_TRUE(torrent->PartList.empty());
  // A piece that failed with this peer's data is not asked of it again.
  peer->InfoText = ":9:";
  EXPECT_EQ(torrent->ChoosePiece(*peer, Bits({9}, 2), true, resume, length), -1);
  // Bits past the torrent's pieces (a longer bitfield) name no piece, and
  // the torrent's bitfield keeps its size.
  EXPECT_EQ(torrent->ChoosePiece(*peer, Bits({12, 40}, 8), true, resume, length), -1);
  EXPECT_EQ(torrent->Bitfield.size(), 2u);
}

TEST_F(PieceStorageTest, BlocksSpanFilesAndVerifiedPiecesCountPerFile) {
  std::string stream;
  // Piece 1 (bytes 100..199) spans the end of "a", all of "b" and the start of "c".
  const auto torrent =
      MakeTorrent({{"a", std::string(150, 'a')}, {"b", "bb"}, {"c", std::string(98, 'c')}}, 100, Home(), &stream);
  const TStopAtEnd stop{torrent};
  const TPeerPtr peer = Peer(*torrent);
  std::lock_guard lock(TorrentLock());
  for (int piece = 0; piece < 3; ++piece) {
    const int32_t length = torrent->PieceLengthOf(piece);
    torrent->WriteBlock(*peer, stream.data() + piece * 100, length, 0, piece);
    torrent->PieceDone(*peer, piece, Sha1Hex(stream.substr(piece * 100, length)));
  }
  torrent->WaitForDisk();
  EXPECT_EQ(ReadFile(Path("a")), std::string(150, 'a'));
  EXPECT_EQ(ReadFile(Path("b")), "bb");
  EXPECT_EQ(ReadFile(Path("c")), std::string(98, 'c'));
  EXPECT_EQ(torrent->PiecesLeft, 0);
  EXPECT_EQ(torrent->Files[0].Loaded, 150);
  EXPECT_EQ(torrent->Files[1].Loaded, 2);
  EXPECT_EQ(torrent->Files[2].Loaded, 98);
  char back[100];
  ASSERT_TRUE(torrent->ReadBlock(back, 1, true, 100, 0));
  EXPECT_EQ(std::string(back, 100), stream.substr(100, 100));
  EXPECT_EQ(torrent->TotalUpl, 100);
  // Nothing outside a piece is read or written.
  EXPECT_FALSE(torrent->ReadBlock(back, 2, false, 60, 0));
  EXPECT_FALSE(torrent->ReadBlock(back, 3, false, 1, 0));
}

TEST_F(PieceStorageTest, AHashErrorMarksThePeerAndTakesTheBytesBack) {
  const auto torrent = MakeTorrent({{"a", std::string(200, 'a')}}, 100, Home());
  const TStopAtEnd stop{torrent};
  const TPeerPtr peer = Peer(*torrent);
  std::lock_guard lock(TorrentLock());
  int32_t resume = 0, length = 0;
  ASSERT_EQ(torrent->ChoosePiece(*peer, Bits({0, 1}, 1), false, resume, length), 0);
  ASSERT_TRUE(torrent->CommitBlock(*peer, 0, 0, std::string(100, 'x').data(), 100));
  torrent->PieceDone(*peer, 0, Sha1Hex(std::string(100, 'x')));
  EXPECT_EQ(torrent->TotalRead, 0);
  EXPECT_EQ(torrent->PiecesLeft, 2);
  EXPECT_EQ(peer->InfoText, ":0:");
  EXPECT_EQ(torrent->Discarded, (std::vector<std::string>{"0 127.0.0.1:1"}));
  EXPECT_TRUE(torrent->InProgress.empty());
  EXPECT_EQ(torrent->ChoosePiece(*peer, Bits({0, 1}, 1), true, resume, length), 1);
}

// Root writes anywhere: the read-only step runs as an unprivileged user in a
// child process.
TEST_F(PieceStorageTest, AReadOnlyFolderKeepsWritesPendingUntilWritable) {
  const std::string folder = Path("store");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Home().c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([folder](vt::testing::TChildProcess&) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    if (::chmod(folder.c_str(), 0555) != 0) return 11;
    const auto torrent = MakeTorrent({{"sub", std::string(100, 's')}}, 100, folder);
    const TPeerPtr peer = Peer(*torrent);
    {
      std::lock_guard lock(TorrentLock());
      torrent->WriteBlock(*peer, std::string(100, 's').data(), 100, 0, 0);
    }
    if (torrent->PendingWriteCount() != 1) return 12;
    torrent->FlushPendingWrites();
    if (torrent->PendingWriteCount() != 1) return 13;
    if (::chmod(folder.c_str(), 0755) != 0) return 14;
    torrent->FlushPendingWrites();
    if (torrent->PendingWriteCount() != 0) return 15;
    torrent->Stop(false);
    return 0;
  }));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadFile(folder + "/sub"), std::string(100, 's'));
}

}  // namespace
}  // namespace vt::net
