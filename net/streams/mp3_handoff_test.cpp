// The MP3 hand-off with a stand-in library of ours (built beside this test
// program under the library's file name): data arrives through the
// client's events, every way of ending a running capture closes it through
// CloseMFile exactly once and gives one OnDone, the library is loaded once,
// and without the library the transfer ends by its time-out.
#include "net/streams/mp3_handoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "net/client/client_test_support.h"
#include "net/protocols.h"
#include "net/streams/mp3_library.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

class Mp3HandoffTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InstallBuiltInProtocols();
    for (int i = 0; i < 25000; ++i) song_.push_back(static_cast<char>((i * 7919) >> 3));
    WriteFile("song.mp3", song_);
  }

  // A client in the state the RTSP side leaves it in: its transfer running,
  // the headers with the MP3 type raised.
  void HandOff(THTTPClient& client, testing::TTransfer& transfer, const std::string& suffix, int32_t timeOut) {
    client.SetURL("rtsp://127.0.0.1" + Path("song.mp3") + suffix);
    client.TimeOut = timeOut;
    testing::Record(client, transfer);
    client.Active = true;
    ASSERT_TRUE(StartMp3Handoff(client));
    ASSERT_NE(FindMp3Handoff(client), nullptr);
    EXPECT_EQ(FindMp3Handoff(client)->TotalDuration, kDurationUnknowable);  // the length cannot be known
  }

  // The CloseMFile calls the library noted.
  std::string Closes() { return ReadFile(Path("song.mp3.closed")); }

  std::string song_;
};

TEST_F(Mp3HandoffTest, DataArrivesAndTheLibraryIsLoadedOnce) {
  const int loadsBefore = Mp3LibraryLoads();
  for (int round = 0; round < 2; ++round) {
    THTTPClient client;
    testing::TTransfer transfer;
    HandOff(client, transfer, "", 20000);
    ASSERT_TRUE(testing::PumpUntil([&] { return transfer.done != -1; }));
    // Every block arrives intact although the library overwrote its buffer
    // right after each post.
    EXPECT_EQ(transfer.bytes, song_);
    EXPECT_EQ(transfer.done, kDoneComplete);
    EXPECT_EQ(transfer.doneCalls, 1);
    EXPECT_TRUE(client.Completed);
    EXPECT_EQ(client.Position, static_cast<int64_t>(song_.size()));
    EXPECT_TRUE(testing::Logged(transfer, "Capturing " + Path("song.mp3")));
    EXPECT_TRUE(testing::Logged(transfer, "25000 bytes of rtsp://127.0.0.1" + Path("song.mp3") + "."));
    EXPECT_TRUE(testing::Logged(transfer, "Download complete."));
    EXPECT_EQ(Closes(), "");  // the capture ended by itself
  }
  EXPECT_LE(Mp3LibraryLoads() - loadsBefore, 1);
  EXPECT_NE(LoadedMp3Library(), nullptr);
}

TEST_F(Mp3HandoffTest, EndingARunningCaptureClosesItOnce) {
  struct TCase {
    const char* name;
    int32_t timeOut;
    void (*end)(THTTPClient& client);
    int32_t done;
  };
  const TCase cases[] = {
      {"abort", 20000, [](THTTPClient& c) { c.Abort("stop"); }, kDoneAborted},
      {"finalize", 20000, [](THTTPClient& c) { c.Finalize(); }, kDoneComplete},
      {"time-out", 400, [](THTTPClient&) {}, kDoneTimedOut},
  };
  for (const TCase& test : cases) {
    std::remove(Path("song.mp3.closed").c_str());
    THTTPClient client;
    testing::TTransfer transfer;
    HandOff(client, transfer, "?hold", test.timeOut);
    ASSERT_TRUE(testing::PumpUntil([&] { return transfer.bytes.size() == song_.size(); })) << test.name;
    test.end(client);
    ASSERT_TRUE(testing::PumpUntil([&] { return transfer.done != -1; })) << test.name;
    EXPECT_EQ(transfer.done, test.done) << test.name;
    // The capture returns, the thread posts its end, and the client is
    // finalized: complete, with no second OnDone.
    ASSERT_TRUE(testing::PumpUntil([&] { return client.Completed; })) << test.name;
    const std::string closes = Closes();
    EXPECT_EQ(closes.rfind("CloseMFile ", 0), 0u) << test.name;
    EXPECT_EQ(std::count(closes.begin(), closes.end(), '\n'), 1) << test.name;
    EXPECT_EQ(transfer.doneCalls, 1) << test.name;
    EXPECT_EQ(transfer.bytes, song_) << test.name;
  }
}

TEST_F(Mp3HandoffTest, DestroyingTheClientClosesTheCapture) {
  auto client = std::make_unique<THTTPClient>();
  testing::TTransfer transfer;
  HandOff(*client, transfer, "?hold", 20000);
  ASSERT_TRUE(testing::PumpUntil([&] { return transfer.bytes.size() == song_.size(); }));
  client.reset();
  const std::string closes = Closes();
  EXPECT_EQ(std::count(closes.begin(), closes.end(), '\n'), 1);
  // The thread ends without the client; its end message finds no window.
  for (int i = 0; i < 10; ++i) platform::TMessageLoop::Current().WaitAndDispatch(20);
  EXPECT_EQ(transfer.doneCalls, 0);
}

TEST_F(Mp3HandoffTest, WithoutTheLibraryTheTransferTimesOut) {
  UnloadMp3Library();
  SetMp3LibraryFolder(Path("empty"));
  THTTPClient client;
  testing::TTransfer transfer;
  HandOff(client, transfer, "", 300);
  ASSERT_TRUE(testing::PumpUntil([&] { return transfer.done != -1; }));
  SetMp3LibraryFolder("");
  EXPECT_EQ(transfer.done, kDoneTimedOut);
  EXPECT_TRUE(testing::Logged(transfer, "Connection Timed out."));
  EXPECT_TRUE(transfer.bytes.empty());
  EXPECT_EQ(LoadedMp3Library(), nullptr);
  // A later hand-off tries again and finds it.
  THTTPClient second;
  testing::TTransfer again;
  HandOff(second, again, "", 20000);
  ASSERT_TRUE(testing::PumpUntil([&] { return again.done != -1; }));
  EXPECT_EQ(again.bytes, song_);
}

}  // namespace
}  // namespace vt::net
