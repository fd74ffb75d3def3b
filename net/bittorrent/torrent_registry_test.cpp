/*
 * Checks the rules torrents and peers keep, with no tracker and no answering peer. The first case
 * goes through the registry, which must give one shared TPeers for one info dictionary; the others
 * build a TPeers or TPeer directly. Peer threads can outlast the call that started them and share
 * one lock and one wait divisor, so the fixture sets the divisor before a test and waits for the
 * threads afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "net/bittorrent/bencode_test_text.h"
#include "net/bittorrent/peer_wire.h"
#include "net/bittorrent/torrent.h"
#include "platform/window.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// With a piece length of 1 the total length equals the piece count, and each piece has a 20-byte
// hash: 3 pieces give length 3 and 60 bytes of 'h'.
std::string RegistryMetainfo(const std::string& announce, int pieces) {
  return "d8:announce" + BencodedString(announce) + "4:infod6:lengthi" + std::to_string(pieces) +
         "e4:name1:x12:piece lengthi1e6:pieces" + std::to_string(pieces * 20) + ":" + std::string(pieces * 20, 'h') +
         "ee";
}

class TorrentRegistryTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    TTPeer::SetWaitDivisor(100);
  }
  void TearDown() override {
    FreeTorrents();
    // The threads must have ended before the divisor is restored and the folder goes.
    EXPECT_TRUE(WaitForPeerThreads(3000));
    TTPeer::SetWaitDivisor(1);
    TempFolderTest::TearDown();
  }
};

TEST_F(TorrentRegistryTest, SameMetainfoGivesTheSameTorrentWithTheNewTracker) {
  WriteFile("a.torrent", RegistryMetainfo("http://one/a", 2));
  const TPeersPtr first = FindOrCreateTorrent(Path("a.torrent"), false);
  ASSERT_TRUE(first);
  WriteFile("a.torrent", RegistryMetainfo("http://two/a", 2));
  // The two files differ only outside the info dictionary, so they name the same torrent. Passing
  // true keeps the stored tracker; false takes the one from the file.
  EXPECT_EQ(FindOrCreateTorrent(Path("a.torrent"), true), first);
  EXPECT_EQ(first->AnnounceURL, "http://one/a");
  EXPECT_EQ(FindOrCreateTorrent(Path("a.torrent"), false), first);
  EXPECT_EQ(first->AnnounceURL, "http://two/a");
  WriteFile("bad.torrent", "d4:infod");
  EXPECT_FALSE(FindOrCreateTorrent(Path("bad.torrent"), false));
  EXPECT_FALSE(FindOrCreateTorrent(Path("missing.torrent"), false));
}

TEST_F(TorrentRegistryTest, PeerIdAndTrackerPeersListedOnce) {
  const std::string id = MakePeerId();
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(id.substr(0, 8), "-QV2822-");
  auto torrent = std::make_shared<TPeers>();
  torrent->BannedPeers = ",10.0.0.9:1,";
  torrent->AddPeer("10.0.0.1", 1, -2);
  torrent->AddPeer("10.0.0.1", 1, -2);
  torrent->AddPeer("10.0.0.9", 1, -2);
  // The repeated address and port is dropped, and so is the banned one, which leaves one of three.
  EXPECT_EQ(torrent->Peers.size(), 1u);
  torrent->Stop(false);
}

TEST_F(TorrentRegistryTest, StartPeersActivatesUpToTheLimitWhilePiecesRemain) {
  auto torrent = std::make_shared<TPeers>();
  ASSERT_TRUE(torrent->ParseMetainfo(RegistryMetainfo("http://t/a", 3)));
  // Every peer refuses: the threads end on their own after their wait.
  for (int i = 0; i < 15; ++i) torrent->AddPeer("127.0.0.1", 1 + i, -1);
  {
    std::lock_guard lock(TorrentLock());
    // All three pieces are in progress, so none is left to fetch and no thread may start.
    for (int i = 0; i < 3; ++i) torrent->InProgress.emplace_back(i, nullptr);
  }
  torrent->StartPeers();
  EXPECT_EQ(RunningPeerThreads(), 0);
  {
    std::lock_guard lock(TorrentLock());
    torrent->InProgress.clear();
    torrent->StartPeers();
    int active = 0;
    for (size_t i = 0; i < torrent->Peers.size(); ++i) {
      if (torrent->Peers[i]->Active) ++active;
      EXPECT_EQ(torrent->Peers[i]->Active, i < 10) << i;
    }
    EXPECT_EQ(active, 10);
  }
  torrent->Stop(false);
  EXPECT_TRUE(torrent->Peers.empty());
}

TEST_F(TorrentRegistryTest, PostsToAWindowThatIsGoneFreeTheirText) {
  auto torrent = std::make_shared<TPeers>();
  const platform::TWindowHandle window = platform::CreateMessageWindow([](platform::TMessage&) {});
  platform::DestroyWindow(window);
  torrent->ClientWindow = window;
  torrent->PostLog(0, "a line nobody will read");  // the leak check sees a text left behind
}

TEST(PeerClientNameTest, KnownPrefixesAndOthers) {
  EXPECT_EQ(PeerClientName("-AZ2504-abcdefghijkl"), "Azureus build 2504 -abcdefghijkl");
  EXPECT_EQ(PeerClientName("OP7685abcdefghijklmn"), "Opera build 7685 abcdefghijklmn");
  EXPECT_EQ(PeerClientName("-ZZ1234-abcdefghijkl"), "-ZZ1234-abcdefghijkl");
  EXPECT_EQ(PeerClientName("-lt0D60-abcdefghijkl"), "libtorrent build 0D60 -abcdefghijkl");
}

TEST(PeerRateTest, SamplesOfTheLastMinute) {
  TPeer peer;
  EXPECT_EQ(peer.GetRate(), 0);
  peer.AddRateSample(1000);
  peer.AddRateSample(500);
  // All within the first second: divided by the seconds since the first sample plus 1.
  EXPECT_GE(peer.GetRate(), 750);
  // If no full second has passed the rate is 1500 / 1 = 1500; after one it is 1500 / 2 = 750.
  EXPECT_LE(peer.GetRate(), 1500);
}

}  // namespace
}  // namespace vt::net
