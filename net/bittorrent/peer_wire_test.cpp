// Peer threads against scripted peers on loopback: the peer behaviour that
// real programs do not show on demand.
#include "net/bittorrent/peer_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "net/bittorrent/torrent_messages.h"
#include "net/client/util_window.h"
#include "platform/message_loop.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

using vt::testing::TWireMessage;
using vt::testing::TWirePeer;

constexpr int kWirePieceLength = 32768;
constexpr int kPieces = 4;

struct TRequest {
  int connection;
  uint32_t index, begin, length;
};

// What the scripted seeders saw, shared by their connection threads.
struct TSeen {
  std::mutex lock;
  std::vector<TRequest> requests;
  int interested = 0;

  int RequestsOf(uint32_t index) {
    std::lock_guard guard(lock);
    int count = 0;
    for (const TRequest& r : requests) count += r.index == index ? 1 : 0;
    return count;
  }
};

// A seeder of `data`: handshake, bitfield, a choke and a keep-alive for each
// of the first `chokeFor` interested messages and an unchoke for every later
// one, blocks on request. `answer` may answer
// a request itself (true when it did).
struct TSeeder {
  std::string data;
  std::string bitfield = std::string(1, '\xF0');
  int chokeFor = 0;
  bool keepAlives = false;
  std::function<bool(TWirePeer&, const TRequest&)> answer;
  std::function<void()> beforeUnchoke;
  // Sent in place of the choke while choking (when set).
  std::function<void(TWirePeer&)> onChoked;
  TSeen seen;

  void Serve(vt::testing::TScriptedConnection& connection) {
    TWirePeer wire(connection);
    const std::string hash = wire.ReadHandshake();
    if (hash.empty() || !wire.SendHandshake(hash) || !wire.Send(5, bitfield)) return;
    int interested = 0;
    for (;;) {
      const TWireMessage message = wire.Read();
      if (message.Id == TWireMessage::kClosed) return;
      if (message.Id == 2) {
        {
          std::lock_guard guard(seen.lock);
          ++seen.interested;
        }
        if (++interested > chokeFor) {
          if (beforeUnchoke) beforeUnchoke();
          if (keepAlives) wire.SendKeepAlive();
          wire.Send(1);
        } else if (onChoked) {
          onChoked(wire);
        } else {
          // Still choking; the keep-alive after it is what wakes the
          // client's read, as a real peer's periodic keep-alive would.
          wire.Send(0);
          wire.SendKeepAlive();
        }
      } else if (message.Id == 6 && message.Payload.size() == 12) {
        const TRequest request{connection.Index(), TWirePeer::Be32At(message.Payload, 0),
                               TWirePeer::Be32At(message.Payload, 4), TWirePeer::Be32At(message.Payload, 8)};
        {
          std::lock_guard guard(seen.lock);
          seen.requests.push_back(request);
        }
        if (answer && answer(wire, request)) continue;
        if (keepAlives) wire.SendKeepAlive();
        wire.Send(7, Block(request.index, request.begin, request.length));
      }
    }
  }

  std::string Block(uint32_t index, uint32_t begin, uint32_t length) const {
    return TWirePeer::Be32(index) + TWirePeer::Be32(begin) +
           data.substr(size_t{index} * kWirePieceLength + begin, length);
  }
};

class PeerWireTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    TTPeer::SetWaitDivisor(10);
    std::mt19937 random(7);
    data_.resize(size_t{kPieces} * kWirePieceLength);
    for (char& c : data_) c = static_cast<char>(random());
    std::string pieces;
    for (int i = 0; i < kPieces; ++i)
      pieces += HexToBinStr(Sha1Hex(data_.substr(size_t(i) * kWirePieceLength, kWirePieceLength)));
    torrent_ = std::make_shared<TPeers>();
    ASSERT_TRUE(torrent_->ParseMetainfo("d4:infod6:lengthi" + std::to_string(data_.size()) +
                                        "e4:name8:data.bin12:piece lengthi" + std::to_string(kWirePieceLength) +
                                        "e6:pieces" + std::to_string(pieces.size()) + ":" + pieces + "ee"));
    torrent_->Folder = Home() + "/";
    window_ = platform::CreateMessageWindow([this](platform::TMessage& message) {
      if (message.Msg == kMsgTorrentLog) log_.push_back(TakeHeapText(message.LParam));
      if (message.Msg == kMsgTorrentResult && message.WParam == 0) complete_ = true;
    });
    torrent_->ClientWindow = window_;
  }

  void TearDown() override {
    torrent_->Stop(false);
    EXPECT_TRUE(WaitForPeerThreads(3000));
    platform::ProcessMessages();
    platform::DestroyWindow(window_);
    TTPeer::SetWaitDivisor(1);
    TempFolderTest::TearDown();
  }

  TSeeder& Seeder(vt::testing::TScriptedServer& server) {
    auto& seeder = *seeders_.emplace_back(std::make_unique<TSeeder>());
    seeder.data = data_;
    EXPECT_TRUE(server.Start([&seeder](vt::testing::TScriptedConnection& c) { seeder.Serve(c); }));
    return seeder;
  }

  void AddPeer(const vt::testing::TScriptedServer& server) { torrent_->AddPeer("127.0.0.1", server.Port(), -1); }

  // Dispatches messages until `done` holds; the time is a guard against a hang.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) platform::TMessageLoop::Current().WaitAndDispatch(20);
    return done();
  }

  std::string Joined() const {
    std::string text;
    for (size_t i = 0; i < log_.size() && i < 200; ++i) text += log_[i] + "\n";
    return text;
  }

  bool Logged(const std::string& text) const {
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string data_;
  TPeersPtr torrent_;
  platform::TWindowHandle window_ = platform::kNoWindow;
  std::vector<std::string> log_;
  bool complete_ = false;
  std::vector<std::unique_ptr<TSeeder>> seeders_;
};

TEST_F(PeerWireTest, CorruptPieceIsReportedAndNeverAskedOfThatPeerAgain) {
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  seeder.answer = [&seeder](TWirePeer& wire, const TRequest& request) {
    if (request.index != 0 || request.begin != 0) return false;
    std::string block = seeder.Block(request.index, request.begin, request.length);
    block[20] ^= 0x55;
    return wire.Send(7, block);
  };
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return Logged("No necessary piece."); }));
  EXPECT_TRUE(Logged("Hash error in piece 0"));
  EXPECT_EQ(seeder.seen.RequestsOf(0), 2);  // both blocks of the first try only
  for (int piece = 1; piece < kPieces; ++piece) EXPECT_TRUE(torrent_->HasPiece(piece)) << piece;
  EXPECT_FALSE(torrent_->HasPiece(0));
  EXPECT_EQ(torrent_->Discarded, (std::vector<std::string>{"0 127.0.0.1:" + std::to_string(server.Port())}));
}

// A peer a round trip away is kept busy: requests go out before the
// answers to the earlier ones come. This seeder answers only once it holds
// four requests (the two pieces a peer thread claims at once).
TEST_F(PeerWireTest, RequestsArePipelined) {
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  std::vector<TRequest> held;  // the seeder's connection thread only
  seeder.answer = [&seeder, &held](TWirePeer& wire, const TRequest& request) {
    held.push_back(request);
    if (held.size() < 4) return true;
    for (const TRequest& answered : held) wire.Send(7, seeder.Block(answered.index, answered.begin, answered.length));
    held.clear();
    return true;
  };
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return complete_; })) << Joined();
  torrent_->WaitForDisk();
  EXPECT_TRUE(ReadFile(Path("data.bin")) == data_);
  EXPECT_EQ(seeder.seen.requests.size(), size_t{kPieces} * 2);
}

TEST_F(PeerWireTest, ThreeWrongBeginsReconnectThePeerInItsSlot) {
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  seeder.answer = [&seeder](TWirePeer& wire, const TRequest& request) {
    if (request.connection != 0) return false;
    return wire.Send(7, seeder.Block(request.index, request.begin + 1, request.length - 1));
  };
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return complete_; }));
  EXPECT_TRUE(Logged("Wrong piece 0 offset=1"));
  EXPECT_TRUE(Logged("Reconnecting..."));
  EXPECT_EQ(server.Accepted(), 2);
  torrent_->WaitForDisk();
  EXPECT_TRUE(ReadFile(Path("data.bin")) == data_);
}

TEST_F(PeerWireTest, PeerWithoutWantedPiecesIsDropped) {
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  seeder.bitfield = std::string(1, '\0') + std::string(9, '\xFF');  // bits past the torrent's pieces count for nothing
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return Logged("Peer doesn't have interesting pieces"); }));
  EXPECT_TRUE(seeder.seen.requests.empty());
  EXPECT_EQ(torrent_->Bitfield.size(), 1u);
}

TEST_F(PeerWireTest, ChokedPeerIsAskedAgainAndKeepAlivesChangeNothing) {
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  seeder.chokeFor = 2;
  seeder.keepAlives = true;
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return complete_; })) << Joined();
  EXPECT_GE(seeder.seen.interested, 3);
  EXPECT_TRUE(Logged(" Choke"));
  EXPECT_TRUE(Logged("UnChoke"));
  EXPECT_FALSE(Logged("Wrong piece")) << Joined();
  torrent_->WaitForDisk();
  EXPECT_TRUE(ReadFile(Path("data.bin")) == data_);
}

// An unchoke that comes a while after the answer to the interested message
// (here a have) is acted on when it comes: the client neither sleeps
// through the wait before asking again nor asks again.
TEST_F(PeerWireTest, LateUnchokeIsTakenAsItComes) {
  TTPeer::SetWaitDivisor(1);  // the wait before asking again: 5 s
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  seeder.chokeFor = 1;
  std::promise<void> haveSeen;
  std::shared_future<void> go = haveSeen.get_future().share();
  seeder.onChoked = [go](TWirePeer& wire) {
    wire.Send(4, TWirePeer::Be32(0));
    if (go.wait_for(std::chrono::seconds(60)) == std::future_status::ready) wire.Send(1);
  };
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return Logged("Have 0"); })) << Joined();
  haveSeen.set_value();
  ASSERT_TRUE(PumpUntil([&] { return complete_; })) << Joined();
  {
    std::lock_guard guard(seeder.seen.lock);
    EXPECT_EQ(seeder.seen.interested, 1);
  }
  torrent_->WaitForDisk();
  EXPECT_TRUE(ReadFile(Path("data.bin")) == data_);
}

TEST_F(PeerWireTest, HavesInPlaceOfAnUnchokeDropThePeer) {
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  seeder.bitfield = std::string(1, '\x80');
  seeder.chokeFor = 1000;
  seeder.onChoked = [](TWirePeer& wire) {
    for (uint32_t piece : {1u, 2u, 3u}) wire.Send(4, TWirePeer::Be32(piece));
  };
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return Logged("Peer doesn't allow download"); }));
  EXPECT_TRUE(Logged("Have 3"));
  EXPECT_TRUE(seeder.seen.requests.empty());
}

TEST_F(PeerWireTest, SlowSeedersPieceIsTakenOverByTheFastOne) {
  vt::testing::TScriptedServer fast, slow;
  TSeeder& fastSeeder = Seeder(fast);
  TSeeder& slowSeeder = Seeder(slow);
  // The slow seeder takes requests and never answers them.
  slowSeeder.answer = [](TWirePeer&, const TRequest&) { return true; };
  // The fast seeder begins once the slow one holds a request.
  fastSeeder.beforeUnchoke = [&slowSeeder] {
    for (int step = 0; step < 1000 && slowSeeder.seen.RequestsOf(0) == 0; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  AddPeer(fast);
  AddPeer(slow);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] { return complete_; }));
  torrent_->WaitForDisk();
  EXPECT_TRUE(ReadFile(Path("data.bin")) == data_);
  // Every piece asked of the slow seeder came from the fast one.
  std::vector<uint32_t> stolen;
  {
    std::lock_guard guard(slowSeeder.seen.lock);
    ASSERT_FALSE(slowSeeder.seen.requests.empty()) << Joined();
    for (const TRequest& request : slowSeeder.seen.requests) stolen.push_back(request.index);
  }
  for (const uint32_t index : stolen) EXPECT_GE(fastSeeder.seen.RequestsOf(index), 1) << index;
  torrent_->Stop(false);  // lets the slow seeder's script end before its server stops
}

TEST_F(PeerWireTest, OnlyBlocksInsideVerifiedPiecesAreServed) {
  // Piece 0 is had and stored; the scripted peer asks for it and for what
  // must be refused, then for a last valid block that marks the end.
  {
    std::lock_guard lock(TorrentLock());
    TPeer writer;
    torrent_->WriteBlock(writer, data_.data(), kWirePieceLength, 0, 0);
    torrent_->Bitfield[0] = 0x80;
  }
  std::mutex lock;
  std::vector<std::pair<uint32_t, uint32_t>> served;  // index, begin
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    TWirePeer wire(c);
    const std::string hash = wire.ReadHandshake();
    if (hash.empty() || !wire.SendHandshake(hash) || !wire.Send(5, std::string(1, '\x40'))) return;
    auto request = [&](uint32_t index, uint32_t begin, uint32_t length) {
      wire.Send(6, TWirePeer::Be32(index) + TWirePeer::Be32(begin) + TWirePeer::Be32(length));
    };
    wire.Send(2);
    request(0, 0, 16384);      // served
    request(1, 0, 16384);      // not verified
    request(0, 30000, 16384);  // past the end of the piece
    request(0, 0, 40000);      // longer than any block may be
    request(7, 0, 16);         // no such piece
    request(0, 16384, 16384);  // served: the last one
    for (;;) {
      const TWireMessage message = wire.Read();
      if (message.Id == TWireMessage::kClosed) return;
      if (message.Id != 7) continue;
      std::lock_guard guard(lock);
      served.emplace_back(TWirePeer::Be32At(message.Payload, 0), TWirePeer::Be32At(message.Payload, 4));
      const uint32_t begin = served.back().second;
      if (message.Payload.substr(8) != data_.substr(begin, 16384)) served.emplace_back(99, 99);
      if (begin == 16384) return;
    }
  }));
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard guard(lock);
    return !served.empty() && served.back().second == 16384;
  }));
  std::lock_guard guard(lock);
  EXPECT_EQ(served, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 16384}}));
  EXPECT_TRUE(Logged("Sending UnChoke..."));
  EXPECT_EQ(torrent_->TotalUpl, 2 * 16384);
  torrent_->Stop(false);
}

TEST_F(PeerWireTest, SilentPeerIsClosedByTheTickAndListedAgainAtTheEnd) {
  vt::testing::TScriptedServer server;
  TSeeder& seeder = Seeder(server);
  seeder.answer = [](TWirePeer&, const TRequest&) { return true; };  // never answers
  AddPeer(server);
  torrent_->AddPeer("127.0.0.1", 1, -1);  // a second, inactive peer
  torrent_->MaxActivePeers = 1;
  torrent_->LastAnnounce = std::chrono::steady_clock::now();
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard guard(seeder.seen.lock);
    return !seeder.seen.requests.empty();
  }));
  {
    std::lock_guard lock(TorrentLock());
    torrent_->Peers[0]->LastStatusTime -= std::chrono::minutes(6);
  }
  torrent_->Tick();
  ASSERT_TRUE(PumpUntil([&] { return Logged("Time out..."); }));
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(TorrentLock());
    return torrent_->Peers.size() == 2 && torrent_->Peers[1]->Port == server.Port();
  }));
  torrent_->Stop(false);
}

// A peer that breaks the protocol goes at once: a handshake naming another
// torrent, or a message longer than any this torrent has (skipping it would
// read its body as message heads). Nothing is asked of it.
TEST_F(PeerWireTest, PeerOfAnotherTorrentOrWithAnOverlongMessageIsDropped) {
  struct TCase {
    const char* name;
    std::function<void(TWirePeer&, const std::string& hash)> script;
    const char* logged;
  };
  const std::vector<TCase> cases = {
      {"another torrent", [](TWirePeer& wire, const std::string&) { wire.SendHandshake(std::string(20, 'x')); },
       "Handshake for another torrent"},
      {"70,000-byte message",
       [](TWirePeer& wire, const std::string& hash) {
         if (wire.SendHandshake(hash)) wire.Send(5, std::string(69'999, '\xFF'));
       },
       "Message too long (70,000 bytes)"},
      {"no handshake", [](TWirePeer& wire, const std::string&) { wire.Send(5, std::string(80, '\x13')); },
       "Not a BitTorrent handshake"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::mutex lock;
    int requests = 0;
    bool closed = false;
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
      TWirePeer wire(connection);
      const std::string hash = wire.ReadHandshake();
      if (hash.empty()) return;
      c.script(wire, hash);
      for (;;) {
        const TWireMessage message = wire.Read();
        std::lock_guard guard(lock);
        if (message.Id == TWireMessage::kClosed) {
          closed = true;
          return;
        }
        if (message.Id == 6) ++requests;
      }
    }));
    AddPeer(server);
    torrent_->StartPeers();
    ASSERT_TRUE(PumpUntil([&] { return Logged(c.logged); })) << Joined();
    ASSERT_TRUE(PumpUntil([&] {
      std::lock_guard guard(lock);
      return closed;
    }));
    torrent_->Stop(false);
    std::lock_guard guard(lock);
    EXPECT_EQ(requests, 0);
  }
}

// The bitfield of a torrent of 300,000 pieces (37,500 bytes) is read whole:
// the peer is asked for a piece it has.
TEST_F(PeerWireTest, BitfieldOfAManyPieceTorrentIsRead) {
  constexpr int kManyPieces = 300'000;
  torrent_->Stop(false);
  torrent_ = std::make_shared<TPeers>();
  ASSERT_TRUE(torrent_->ParseMetainfo("d4:infod6:lengthi" + std::to_string(kManyPieces) +
                                      "e4:name4:many12:piece lengthi1e6:pieces" + std::to_string(kManyPieces * 20) +
                                      ":" + std::string(kManyPieces * 20, 'h') + "ee"));
  torrent_->Folder = Home() + "/";
  torrent_->ClientWindow = window_;
  std::mutex lock;
  std::vector<uint32_t> asked;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
    TWirePeer wire(connection);
    const std::string hash = wire.ReadHandshake();
    if (hash.empty() || !wire.SendHandshake(hash)) return;
    // Only the last piece is there.
    std::string bitfield(kManyPieces / 8, '\0');
    bitfield.back() = '\x01';
    if (!wire.Send(5, bitfield)) return;
    for (;;) {
      const TWireMessage message = wire.Read();
      if (message.Id == TWireMessage::kClosed) return;
      if (message.Id == 2) wire.Send(1);
      if (message.Id == 6 && message.Payload.size() == 12) {
        std::lock_guard guard(lock);
        asked.push_back(TWirePeer::Be32At(message.Payload, 0));
        return;
      }
    }
  }));
  AddPeer(server);
  torrent_->StartPeers();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard guard(lock);
    return !asked.empty();
  })) << Joined();
  std::lock_guard guard(lock);
  EXPECT_EQ(asked, (std::vector<uint32_t>{kManyPieces - 1}));
}

}  // namespace
}  // namespace vt::net
