// The started announce through a bttp client against scripted trackers.
#include <gtest/gtest.h>

#include <chrono>

#include "net/bittorrent/bencode_test_text.h"
#include "net/bittorrent/torrent.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/message_loop.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// Each tracker gets a list of its own inside announce-list, and the first is also the plain
// announce URL, so `trackers` must not be empty. The info dictionary is the same on every call,
// whatever the trackers are.
std::string AnnounceMetainfo(const std::vector<std::string>& trackers) {
  std::string list = "13:announce-listl";
  for (const std::string& url : trackers) list += "l" + BencodedString(url) + "e";
  return "d8:announce" + BencodedString(trackers.front()) + list +
         "e4:infod6:lengthi4e4:name1:x12:piece lengthi4e6:pieces20:" + std::string(20, 'h') + "ee";
}

// The length comes from the string's size, not from a search for NUL, so compact peers with zero
// bytes are counted in full.
std::string HttpReply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Runs a bttp client on the test's own thread. Its events arrive only while the message loop is
// pumped, so a test starts the client, pumps until a condition holds, then reads the recorded
// codes and result lines.
class TrackerAnnounceTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InstallBuiltInProtocols();
    client_.OnDone = [this](THTTPClient&, int32_t code, uint8_t) {
      done_ = code;
      ++doneCalls_;
    };
    client_.OnLog = [this](THTTPClient&, const std::string& text, int32_t, int32_t kind) {
      if (kind == kLogResult) results_.push_back(text);
    };
  }
  void TearDown() override {
    client_.Abort("");
    // The tests' metainfo shares one info dictionary, so a torrent left registered would be found
    // again by the next test, along with its old state.
    FreeTorrents();
    TempFolderTest::TearDown();
  }
  // Dispatches what arrives for a few steps (a late second OnDone would show).
  static void PumpAWhile() {
    // With nothing arriving, 25 waits of 20 ms come to about half a second.
    for (int step = 0; step < 25; ++step) platform::TMessageLoop::Current().WaitAndDispatch(20);
  }
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) platform::TMessageLoop::Current().WaitAndDispatch(20);
    // Asked once more after the loop, so a condition met by the last dispatch before the deadline
    // still counts.
    return done();
  }

  THTTPClient client_;
  int done_ = -1;
  int doneCalls_ = 0;
  std::vector<std::string> results_;
};

TEST_F(TrackerAnnounceTest, AnnounceUrlJoinsItsQuery) {
  // A local object is enough here, as building the URL only reads fields. Announce needs a torrent
  // owned by a shared_ptr, since its handlers lock a weak pointer to it.
  TPeers torrent;
  torrent.InfoHash = "00FF";
  torrent.PeerIdText = "-QV2822-0123456789AB";
  torrent.TotalSize = 100;
  torrent.TotalRead = 40;
  // The hash gets a percent sign before each pair of digits, and left is TotalSize - TotalRead,
  // here 100 - 40 = 60.
  const std::string rest = "info_hash=%00%FF&peer_id=-QV2822-0123456789AB&port=0&uploaded=0&downloaded=0&left=60";
  torrent.AnnounceURL = "http://t/a";
  EXPECT_EQ(torrent.BuildAnnounceURL("&event=started"),
            "http://t/a?" + rest + "&event=started&numwant=256&compact=1&no_peer_id=1");
  // The URL already has a question mark, so the query is joined with an ampersand; an empty event
  // adds nothing between left and numwant.
  torrent.AnnounceURL = "http://t/a?key=1";
  EXPECT_EQ(torrent.BuildAnnounceURL(""), "http://t/a?key=1&" + rest + "&numwant=256&compact=1&no_peer_id=1");
}

TEST_F(TrackerAnnounceTest, FailureReasonEndsTheDownloadWithCode3AndItsText) {
  vt::testing::TScriptedServer tracker;
  ASSERT_TRUE(tracker.Start([](vt::testing::TScriptedConnection& c) {
    c.ReadRequest();
    // The decoded tokens start with the dictionary, then the key, then the text, which is the
    // order TrackerReplyDone tests before it stores the text as FailureText.
    c.Send(HttpReply("d14:failure reason22:torrent not registerede"));
  }));
  WriteFile("a.torrent", AnnounceMetainfo({tracker.Url("/announce")}));
  client_.SetURL("bttp://" + Path("a.torrent"));
  client_.TorrentFolder = Path("down");
  ASSERT_TRUE(client_.Start());
  ASSERT_TRUE(PumpUntil([&] { return doneCalls_ > 0; }));
  PumpAWhile();
  EXPECT_EQ(done_, kDoneAborted);
  EXPECT_EQ(doneCalls_, 1);
  ASSERT_FALSE(results_.empty());
  EXPECT_EQ(results_.back(), "torrent not registered");
  EXPECT_FALSE(client_.Active);
}

TEST_F(TrackerAnnounceTest, OnePeerFromTheFirstTrackerTriesTheNext) {
  // Declared before the servers so that it outlives the handler that writes to it.
  std::string secondRequest;
  vt::testing::TScriptedServer first, second;
  ASSERT_TRUE(first.Start([](vt::testing::TScriptedConnection& c) {
    c.ReadRequest();
    c.Send(HttpReply("d8:intervali1800e5:peers6:" + std::string("\x7F\x00\x00\x01\x00\x01", 6) + "e"));
  }));
  ASSERT_TRUE(second.Start([&secondRequest](vt::testing::TScriptedConnection& c) {
    secondRequest = c.ReadRequest();
    // The failure reason is checked before the peer count, so this reply ends the download instead
    // of causing another switch.
    c.Send(HttpReply("d14:failure reason4:donee"));
  }));
  WriteFile("a.torrent", AnnounceMetainfo({first.Url("/announce"), second.Url("/announce")}));
  client_.SetURL("bttp://" + Path("a.torrent"));
  client_.TorrentFolder = Path("down");
  ASSERT_TRUE(client_.Start());
  ASSERT_TRUE(PumpUntil([&] { return doneCalls_ > 0; }));
  PumpAWhile();
  EXPECT_EQ(done_, kDoneAborted);
  // TrackerReplyDone returns early on a switch, before it calls OnAnnounceDone, so the first
  // tracker's reply must not show up as an end of the download.
  EXPECT_EQ(doneCalls_, 1);
  EXPECT_EQ(first.Accepted(), 1);
  EXPECT_EQ(second.Accepted(), 1);
  EXPECT_NE(secondRequest.find("GET /announce?info_hash=%"), std::string::npos) << secondRequest;
  // The second tracker has to be asked with the started event too, as only that event allows a
  // failure or a switch to be acted on.
  EXPECT_NE(secondRequest.find("&event=started"), std::string::npos);
  EXPECT_EQ(results_.back(), "done");
}

TEST_F(TrackerAnnounceTest, PeersKeepTheClientBusyUntilItIsAborted) {
  vt::testing::TScriptedServer tracker;
  ASSERT_TRUE(tracker.Start([](vt::testing::TScriptedConnection& c) {
    c.ReadRequest();
    c.Send(HttpReply("d8:intervali1800e5:peers6:" + std::string("\x7F\x00\x00\x01\x00\x01", 6) + "e"));
  }));
  // With a single tracker there is nothing to switch to, so one peer is accepted and the client
  // goes on.
  WriteFile("a.torrent", AnnounceMetainfo({tracker.Url("/announce")}));
  std::vector<std::string> infos;
  client_.OnLog = [&infos](THTTPClient&, const std::string& text, int32_t, int32_t kind) {
    if (kind == kLogInfo) infos.push_back(text);
  };
  client_.SetURL("bttp://" + Path("a.torrent"));
  client_.TorrentFolder = Path("down");
  ASSERT_TRUE(client_.Start());
  ASSERT_TRUE(PumpUntil([&] { return !infos.empty() && infos.back() == "Peers information received (1)."; }));
  EXPECT_TRUE(client_.Active);
  EXPECT_EQ(doneCalls_, 0);
  // Passing true finds the torrent the client is serving without touching its announce URL.
  const TPeersPtr torrent = FindOrCreateTorrent(Path("a.torrent"), true);
  client_.SetPaused(true);
  EXPECT_TRUE(torrent->Paused);
  client_.Abort("by the owner");
  PumpAWhile();
  EXPECT_EQ(done_, kDoneAborted);
  EXPECT_EQ(doneCalls_, 1);
  // The abort must also detach the window, so the torrent no longer has a client to post to.
  EXPECT_EQ(torrent->ClientWindow, platform::kNoWindow);
}

TEST_F(TrackerAnnounceTest, TrackersAreSwitchedFromTheEndOfTheList) {
  auto torrent = std::make_shared<TPeers>();
  torrent->Trackers = {"http://a/", "http://b/", "http://c/"};
  torrent->AnnounceURL = "http://a/";
  THTTPClient transfer(true);
  // Each round moves the last entry to the front: a, b, c becomes c, a, b, then b, c, a, then a,
  // b, c again.
  for (const char* next : {"http://c/", "http://b/", "http://a/"}) {
    // Sets the started event, without which no switch happens, and leaves the reply empty, so the
    // peer count stays 0.
    torrent->BeginAnnounce("&event=started");
    torrent->TrackerReplyDone(transfer, kDoneComplete, 0);  // no peers
    EXPECT_EQ(torrent->AnnounceURL, next);
    EXPECT_EQ(torrent->Trackers.front(), next);
    EXPECT_EQ(torrent->Trackers.size(), 3u);
  }
}

TEST_F(TrackerAnnounceTest, OversizedTrackerReplyCountsAsNoReply) {
  auto torrent = std::make_shared<TPeers>();
  torrent->BeginAnnounce("");
  const std::string chunk(64 * 1024, 'x');
  // The condition includes the limit itself, so the chunks sent add up to more than
  // kMaxTrackerReply whatever its value.
  for (size_t sent = 0; sent <= TPeers::kMaxTrackerReply; sent += chunk.size()) {
    torrent->CollectTrackerReply(chunk.data(), static_cast<int32_t>(chunk.size()));
  }
  // The flag stays set until the next BeginAnnounce; until then later chunks are dropped too, and
  // TrackerReplyDone reads the reply as empty.
  EXPECT_TRUE(torrent->ReplyOverflow);
  EXPECT_LE(torrent->ReplyBuffer.size(), TPeers::kMaxTrackerReply);
}

}  // namespace
}  // namespace vt::net
