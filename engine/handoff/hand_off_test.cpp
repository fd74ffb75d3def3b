#include "engine/handoff/hand_off.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/handoff/hand_off_test_support.h"
#include "engine/model/engine_locks.h"
#include "engine/model/engine_test_support.h"
#include "engine/project/engine_threads.h"
#include "net/client/http_client.h"
#include "platform/internet.h"
#include "platform/registry.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using testing::LoggedBlocks;
using testing::TFakeDownloadManager;
using testing::WaitForBlocks;
using testing::WaitForHandOffThreadEnd;

// The fixed lines between "Path=" and "BackWindow=".
constexpr char kFixed[] =
    "Mode=Start\r\nCategory=0\r\nDoNotRename=True\r\nDeleteWhenDone=True\r\nNoDescription=True\r\n";

std::string Expected(const std::string& url, const std::string& referer, const std::string& path,
                     const std::string& tail) {
  return "Url=" + url + "\r\nReferer=" + referer + "\r\nPriority=4\r\nPath=" + path + "\r\n" + kFixed + tail;
}

TEST(HandOffMessageTest, KeyValueLinesWithoutATrailingLineBreak) {
  const struct {
    const char* name;
    THandOffEntry entry;
    std::string cookies;
    std::string text;
  } cases[] = {
      {"a GET",
       {"http://a.example/f.zip", "http://a.example/", "/dl/a.example/f.zip", ""},
       "",
       Expected("http://a.example/f.zip", "http://a.example/", "/dl/a.example/f.zip",
                "BackWindow=42\r\nBackFile=/data/TLBkFile.dat\r\nProjectID=7\r\nPOSTData=")},
      {"a POST with credentials and no referrer",
       {"http://anna:secret@a.example/get", "", "/dl/get", "q=1&r=2"},
       "",
       Expected("http://anna:secret@a.example/get", "", "/dl/get",
                "BackWindow=42\r\nBackFile=/data/TLBkFile.dat\r\nProjectID=7\r\nPOSTData=q=1&r=2")},
      {"cookies add the custom headers last",
       {"http://a.example/f.zip", "", "/dl/f.zip", ""},
       "sid=42",
       Expected("http://a.example/f.zip", "", "/dl/f.zip",
                "BackWindow=42\r\nBackFile=/data/TLBkFile.dat\r\nProjectID=7\r\nPOSTData=\r\n"
                "CustomHeaders=Q29va2llOiBzaWQ9NDI=")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HandOffMessage(c.entry, 42, "/data/TLBkFile.dat", 7, c.cookies), c.text) << c.name;
  }
}

class HandOffTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    EngineThreads(TEngineThreadKind::kHandOff).EndAll();
    net::ClientSettings().UseWinInetCookies = false;
    platform::ClearInternetCookies();
    testing::EngineTest::TearDown();
  }
  std::string LogFolder() const { return Path("manager-log"); }
  static void HandOff(const std::string& url, const std::string& path, int32_t project = 7,
                      const std::string& post = "") {
    HandOffToDownloadManager(url, "http://a.example/", path, project, 99, post, "/data/TLBkFile.dat");
  }
  static std::string Tail(int32_t project, const std::string& post = "") {
    return "BackWindow=99\r\nBackFile=/data/TLBkFile.dat\r\nProjectID=" + std::to_string(project) +
           "\r\nPOSTData=" + post;
  }

  TFakeDownloadManager manager_;
};

TEST_F(HandOffTest, CaptionAndProgramComeFromTheRegistry) {
  EXPECT_EQ(DownloadManagerCaption(), "Tollimer ");  // the blank stays
  EXPECT_EQ(DownloadManagerProgram(), "");
  ASSERT_TRUE(platform::RegSetString(platform::TRegRoot::kCurrentUser, kDownloadManagerKey, "TLCaption", "Mine"));
  ASSERT_TRUE(platform::RegSetString(platform::TRegRoot::kLocalMachine, kDownloadManagerAppPathKey, "", "/opt/t/t"));
  EXPECT_EQ(DownloadManagerCaption(), "Mine");
  EXPECT_EQ(DownloadManagerProgram(), "/opt/t/t");
}

TEST_F(HandOffTest, QuickHandOffsReachTheProgramFromOneThreadAsExactBlocks) {
  ASSERT_TRUE(platform::RegSetString(platform::TRegRoot::kCurrentUser, kDownloadManagerKey, "TLCaption", "TL 2"));
  ASSERT_TRUE(manager_.Start("TL 2", LogFolder()));
  const int32_t before = HandOffThreadsStarted();
  {
    // Held, the lock keeps the new thread from emptying its lists before the
    // second hand-off: the two come in quick succession.
    std::lock_guard lock(EngineLocks().HandOff);
    HandOff("http://a.example/one.zip", "/dl/one.zip", 3);
    HandOff("http://a.example/two.zip", "/dl/two.zip", 4, "x=1");
    EXPECT_TRUE(HandOffThreadRunning());
  }
  // The latest hand-off's project and back window hold for both.
  EXPECT_EQ(WaitForBlocks(LogFolder(), 2),
            (std::vector<std::string>{
                Expected("http://a.example/one.zip", "http://a.example/", "/dl/one.zip", Tail(4)),
                Expected("http://a.example/two.zip", "http://a.example/", "/dl/two.zip", Tail(4, "x=1"))}));
  EXPECT_EQ(HandOffThreadsStarted(), before + 1);
  EXPECT_TRUE(WaitForHandOffThreadEnd());

  // The thread found its lists empty and left: the next one is new.
  HandOff("http://a.example/three.zip", "/dl/three.zip");
  const std::vector<std::string> blocks = WaitForBlocks(LogFolder(), 3);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2], Expected("http://a.example/three.zip", "http://a.example/", "/dl/three.zip", Tail(7)));
  EXPECT_EQ(HandOffThreadsStarted(), before + 2);
}

TEST_F(HandOffTest, CookiesOfTheUrlGoAlongWhenTheStoreIsShared) {
  ASSERT_TRUE(manager_.Start("Tollimer ", LogFolder()));
  ASSERT_TRUE(platform::InternetSetCookie("http://a.example/", "sid=42; path=/"));
  HandOff("http://a.example/one.zip", "/dl/one.zip");  // the switch is off: no cookies
  ASSERT_EQ(WaitForBlocks(LogFolder(), 1).size(), 1u);
  net::ClientSettings().UseWinInetCookies = true;
  HandOff("http://a.example/two.zip", "/dl/two.zip");
  HandOff("http://b.example/three.zip", "/dl/three.zip");  // none stored for this host
  const std::vector<std::string> blocks = WaitForBlocks(LogFolder(), 3);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].find("CustomHeaders="), std::string::npos);
  EXPECT_EQ(blocks[1], Expected("http://a.example/two.zip", "http://a.example/", "/dl/two.zip",
                                Tail(7) + "\r\nCustomHeaders=Q29va2llOiBzaWQ9NDI="));
  EXPECT_EQ(blocks[2].find("CustomHeaders="), std::string::npos);
}

TEST_F(HandOffTest, AnAbsentProgramIsStartedThroughItsAppPathsEntry) {
  ASSERT_TRUE(platform::RegSetString(platform::TRegRoot::kLocalMachine, kDownloadManagerAppPathKey, "",
                                     vt::testing::BuiltFile("vt-fake-download-manager")));
  HandOff("http://a.example/one.zip", "/dl/one.zip");
  // Started without arguments, the stand-in logs into the settings folder.
  const std::vector<std::string> blocks = WaitForBlocks(Home() + "/download-manager", 1);
  testing::EndStartedManager("Tollimer ");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], Expected("http://a.example/one.zip", "http://a.example/", "/dl/one.zip", Tail(7)));
}

TEST_F(HandOffTest, WithNeitherWindowNorProgramNothingIsDeliveredAndTheNextHandOffTriesAgain) {
  const int32_t before = HandOffThreadsStarted();
  HandOff("http://a.example/lost.zip", "/dl/lost.zip");
  EXPECT_TRUE(WaitForHandOffThreadEnd());
  EXPECT_EQ(HandOffThreadsStarted(), before + 1);

  ASSERT_TRUE(manager_.Start("Tollimer ", LogFolder()));
  HandOff("http://a.example/found.zip", "/dl/found.zip");
  const std::vector<std::string> blocks = WaitForBlocks(LogFolder(), 1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], Expected("http://a.example/found.zip", "http://a.example/", "/dl/found.zip", Tail(7)));
  EXPECT_EQ(HandOffThreadsStarted(), before + 2);
  EXPECT_TRUE(WaitForHandOffThreadEnd());
  EXPECT_EQ(LoggedBlocks(LogFolder()).size(), 1u);
}

}  // namespace
}  // namespace vt::engine
