/*
 * Checks the engine options against the real environment: the defaults InitParams fills in, the
 * values ApplyParams hands to the client, the queue manager and the registry, the pause drawn for
 * a request, and the choice of temporary folder. The tests work on process-wide state (the one
 * options record, the client settings, environment variables), so each sets the values its
 * expectations depend on before it calls the engine.
 */
#include "engine/model/params.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "foundation/system/registry_routines.h"
#include "net/client/http_client.h"
#include "platform/folders.h"

namespace vt::engine {
namespace {

using testing::EngineTest;

class ParamsTest : public EngineTest {
 protected:
  void TearDown() override {
    if (!savedConfig_.empty())
      setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EngineTest::TearDown();
  }
  // Points the user's documents folder at `folder` (through user-dirs.dirs).
  void FakeDocuments(const std::string& folder) {
    // The value is copied before setenv below, which may invalidate the pointer getenv returned.
    // Call this at most once per test: a second call would save the fake folder as the original.
    if (const char* config = getenv("XDG_CONFIG_HOME")) savedConfig_ = config;
    WriteFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + folder + "\"\n");
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
  }

  std::string savedConfig_;
};

// A value that was never written reads as -1, below any real limit, so the first raise writes it.
int32_t ReadLimit(const std::string& key, const std::string& name) {
  return foundation::RegReadDWordA(platform::TRegRoot::kCurrentUser, key, name);
}

// Cuts the name as SetWinInetConnectionLimit does, since the feature values are stored under it.
// Without a slash, npos + 1 wraps to 0 and the whole path is kept.
std::string ProgramName() {
  const std::string path = platform::ProgramPath();
  return path.substr(path.find_last_of('/') + 1);
}

TEST_F(ParamsTest, InitParamsDefaults) {
  FakeDocuments(Path("docs"));
  // Switched off first, so the last check proves that InitParams turned it on.
  net::ClientSettings().UseNTLM = false;
  InitParams();
  const TParams& p = Params();
  EXPECT_EQ(p.DDir, Path("docs") + "/Download/");
  EXPECT_TRUE(p.TempDir.ends_with("/"));
  // Only the prefix is compared: a replacement folder carries a random suffix after the user id.
  EXPECT_NE(p.TempDir.find("/vistrel-"), std::string::npos);
  EXPECT_TRUE(foundation::PathExists(p.TempDir));
  EXPECT_EQ(p.Channels, 10);
  EXPECT_EQ(p.Speed, 3);
  EXPECT_EQ(FilesPerFolderLimit, 1000);
  EXPECT_TRUE(net::ClientSettings().UseNTLM);
}

TEST_F(ParamsTest, ApplyParamsPushesSettingsAndNeverLowersLimits) {
  const std::string program = ProgramName();
  foundation::RegWriteDWordA(platform::TRegRoot::kCurrentUser, kInternetSettingsKey, kMaxConnectionsPerServer, 16);
  services_.queueManager = true;
  Params().Channels = 10;
  Params().Retries = -1;
  ApplyParams(false);
  EXPECT_EQ(services_.connectionCount, 10);
  EXPECT_EQ(net::ClientSettings().MaxConnectionsPerServer, 10);
  EXPECT_EQ(net::ClientSettings().MaxReconnects, 0);
  EXPECT_TRUE(net::ClientSettings().NoProxyKeepAliveHeaders);
  EXPECT_EQ(ReadLimit(kInternetSettingsKey, kMaxConnectionsPerServer), 16);  // 16 stays 16
  // The first value of a pair decides for both: 16 is already at least 10, so nothing is written
  // and the second stays missing.
  EXPECT_EQ(ReadLimit(kInternetSettingsKey, kMaxConnectionsPer10Server), -1);
  EXPECT_EQ(ReadLimit(kFeatureMaxConnections, program), 10);
  EXPECT_EQ(ReadLimit(kFeatureMaxConnections10, program), 10);

  // 20 exceeds the stored 16, so now both values of the pair are written.
  Params().Channels = 20;
  ApplyParams(false);
  EXPECT_EQ(ReadLimit(kInternetSettingsKey, kMaxConnectionsPerServer), 20);
  EXPECT_EQ(ReadLimit(kInternetSettingsKey, kMaxConnectionsPer10Server), 20);
  EXPECT_EQ(ReadLimit(kFeatureMaxConnections, program), 20);
  EXPECT_EQ(ReadLimit(kFeatureMaxConnections10, program), 20);
}

TEST_F(ParamsTest, SpeedLimitByIndex) {
  // The table has indexes 0 to 3; 4 and -1 fall just outside it on either side and give 0, no
  // limit.
  const std::pair<int32_t, int32_t> cases[] = {{0, 1024}, {2, 20480}, {3, -1024}, {4, 0}, {-1, 0}};
  for (const auto& [speed, limit] : cases) {
    Params().Speed = speed;
    // A value no case expects, so a limit left from the previous round cannot pass.
    CurrentSpeedLimit = 12345;
    ApplyParams(false);
    EXPECT_EQ(CurrentSpeedLimit, limit) << speed;
  }
}

TEST_F(ParamsTest, DownloadFolderFallsBackOnlyForAMissingDisk) {
  FakeDocuments(Path("docs"));
  const std::string fallback = Path("docs") + "/Download/";
  WriteFile("parent/keep", "");
  struct TCase {
    std::string ddir;
    bool fallbackExists;
    bool check;
    std::string expected;
  } cases[] = {
      {Path("gone/deeper/dl/"), true, true, fallback},
      {Path("gone/deeper/dl/"), false, true, Path("gone/deeper/dl/")},
      {Path("gone/deeper/dl/"), true, false, Path("gone/deeper/dl/")},
      {Path("parent/dl/"), true, true, Path("parent/dl/")},  // only the folder is missing
      {"//server/share/dl/", true, true, "//server/share/dl/"},
      {"dl/", true, true, "dl/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ddir);
    // Removes the fallback an earlier case created; otherwise the case without one would find it.
    std::filesystem::remove_all(Path("docs"));
    if (c.fallbackExists) WriteFile("docs/Download/keep", "");
    Params().DDir = c.ddir;
    ApplyParams(c.check);
    EXPECT_EQ(Params().DDir, c.expected);
  }
}

TEST_F(ParamsTest, RequestPauseBounds) {
  SeedRequestPause(1234);
  TGetRec rec;
  Params().Pause = 1000;
  Params().RndPause = 0;
  Params().ZeroRndPause = false;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(RequestPause(rec), 1000);

  // Drawn values stay within the bounds and reach both of them.
  auto reachesBoth = [&rec](int32_t low, int32_t high) {
    bool sawLow = false, sawHigh = false;
    // The cap only ends a failing run. With 801 possible values, 200 to 1000, missing one end in
    // 200000 draws has a chance of about e^-250.
    for (int i = 0; i < 200000 && !(sawLow && sawHigh); ++i) {
      const int32_t pause = RequestPause(rec);
      EXPECT_GE(pause, low);
      EXPECT_LE(pause, high);
      sawLow |= pause == low;
      sawHigh |= pause == high;
    }
    return sawLow && sawHigh;
  };
  Params().RndPause = 200;
  EXPECT_TRUE(reachesBoth(200, 1000));
  Params().RndPause = 0;
  Params().ZeroRndPause = true;
  EXPECT_TRUE(reachesBoth(0, 1000));

  // A project pause of 0 leaves the options in force, even with its own lower bound.
  TDClass project;
  project.RndPause = 500;
  rec.Project = &project;
  // Switched off again, or the options' own bounds would draw from 0 to 1000 instead of giving
  // 1000.
  Params().ZeroRndPause = false;
  EXPECT_EQ(RequestPause(rec), 1000);
  // A project's upper bound below its lower one draws between the two.
  project.Pause = 100;
  // The bounds are ordered before the draw, because the distribution requires its first argument
  // not to exceed its second.
  project.RndPause = 300;
  EXPECT_TRUE(reachesBoth(100, 300));
}

// The private temporary folder is never one that another user controls or
// can enter: such a folder is left alone, a fresh private one is used, and
// the notice says why.
TEST_F(ParamsTest, TemporaryFolderOthersControlIsNotUsed) {
  const char* saved = getenv("TMPDIR");
  // Copied because the loop's setenv may invalidate the pointer; afterwards `saved` serves only to
  // tell unset from set.
  const std::string savedTmp = saved != nullptr ? saved : "";
  // Must match the name InitParams builds from TMPDIR and the user id, or the prepared folder
  // would never be examined.
  const std::string usual = Path("tmp") + "/vistrel-" + std::to_string(getuid());
  // `make` lays the folder out; false when this system cannot (chown as a
  // user who is not root).
  struct TCase {
    const char* name;
    std::function<bool()> make;
    // A part of the expected notice; empty means the usual folder is accepted.
    const char* why;
  };
  // The functions run inside the loop, after "tmp" is made anew. The open case needs chmod because
  // the umask can strip bits from mkdir's mode.
  const std::vector<TCase> cases = {
      {"private", [&] { return mkdir(usual.c_str(), 0700) == 0; }, ""},
      {"open", [&] { return mkdir(usual.c_str(), 0700) == 0 && chmod(usual.c_str(), 0777) == 0; }, "other users"},
      {"another user's",
       [&] {
         return mkdir(usual.c_str(), 0700) == 0 && chown(usual.c_str(), getuid() + 4321, static_cast<gid_t>(-1)) == 0;
       },
       "another user"},
      {"a link", [&] { return symlink(Path("tmp").c_str(), usual.c_str()) == 0; }, "a link"},
      {"a file",
       [&] {
         WriteFile("tmp/vistrel-" + std::to_string(getuid()), "x");
         return true;
       },
       "not a folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("tmp"));
    ASSERT_TRUE(std::filesystem::create_directory(Path("tmp")));
    if (!c.make()) continue;
    setenv("TMPDIR", Path("tmp").c_str(), 1);
    InitParams();
    const TParams& p = Params();
    struct stat info {};
    ASSERT_EQ(lstat(p.TempDir.c_str(), &info), 0) << p.TempDir;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & 077, 0u);
    if (std::string(c.why).empty()) {
      EXPECT_EQ(p.TempDir, usual + "/");
      EXPECT_EQ(p.TempDirNotice, "");
    } else {
      EXPECT_NE(p.TempDir, usual + "/");
      EXPECT_NE(p.TempDirNotice.find(c.why), std::string::npos) << p.TempDirNotice;
    }
  }
  if (saved != nullptr) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // Fills the record again under the restored TMPDIR, so TempDir no longer names a folder inside
  // this test's directory.
  InitParams();
}

}  // namespace
}  // namespace vt::engine
