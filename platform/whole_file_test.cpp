#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class WholeFileTest : public vt::testing::TempFolderTest {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Home())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(WholeFileTest, ReplacesTheFileAndLeavesNothingBeside) {
  WriteFile("p.xml", "old content that is longer");
  ASSERT_TRUE(WriteFileWhole(Path("p.xml"), "new"));
  EXPECT_EQ(ReadFile(Path("p.xml")), "new");
  ASSERT_TRUE(WriteFileWhole(Path("q.xml"), ""));
  EXPECT_EQ(Names(), (std::vector<std::string>{"p.xml", "q.xml"}));
}

TEST_F(WholeFileTest, FailuresGiveTheirReasonAndKeepTheOldFile) {
  std::string reason;
  EXPECT_FALSE(WriteFileWhole(Path("missing/p.xml"), "new", &reason));
  EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));

  // A disk that fills up in the middle of the write, and one whose flush
  // fails: the old file stays whole, the temporary file goes.
  WriteFile("p.xml", "old content");
  using TCall = vt::testing::TFaultySystemCalls::TCall;
  for (const TCall call : {TCall::kWrite, TCall::kSync}) {
    vt::testing::TFaultySystemCalls faults;
    faults.FailNth(call, 1, ENOSPC);
    reason.clear();
    EXPECT_FALSE(WriteFileWhole(Path("p.xml"), std::string(100000, 'x'), &reason));
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    EXPECT_EQ(ReadFile(Path("p.xml")), "old content");
    EXPECT_EQ(Names(), std::vector<std::string>{"p.xml"});
  }
}

TEST_F(WholeFileTest, OnlyAWriteToTheDiskWaitsForIt) {
  using TCall = vt::testing::TFaultySystemCalls::TCall;
  struct TCase {
    TWholeFileFlush Flush;
    int Syncs;  // the file's and its folder's
  };
  for (const TCase c : {TCase{TWholeFileFlush::kToDisk, 2}, TCase{TWholeFileFlush::kSystemOnly, 0}}) {
    SCOPED_TRACE(c.Syncs);
    vt::testing::TFaultySystemCalls calls;
    calls.FailNth(TCall::kSync, 100);
    ASSERT_TRUE(WriteFileWhole(Path("page.htm"), "page " + std::to_string(c.Syncs), nullptr, c.Flush));
    EXPECT_EQ(calls.Calls(TCall::kSync), c.Syncs);
    EXPECT_EQ(ReadFile(Path("page.htm")), "page " + std::to_string(c.Syncs));
    EXPECT_EQ(Names(), std::vector<std::string>{"page.htm"});
  }
}

// A writer killed at any moment of a write leaves the file whole: either the
// version before or the one being written, never a part; with the flushes
// to the disk or without them.
TEST_F(WholeFileTest, KilledWriterLeavesOneWholeVersion) {
  // Two versions of some size, so that a kill often lands inside a write.
  const std::string versions[2] = {std::string(150000, 'a') + "end", std::string(120000, 'b') + "END"};
  const std::string path = Path("p.xml");
  for (int round = 0; round < 8; ++round) {
    const TWholeFileFlush flush = round % 2 == 0 ? TWholeFileFlush::kToDisk : TWholeFileFlush::kSystemOnly;
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
      for (int i = 0;; ++i) {
        if (!WriteFileWhole(path, versions[i % 2], nullptr, flush) || !self.Send('s')) return 1;
      }
    }));
    // Let it finish a few writes, a different number each round, then kill it.
    for (int i = 0; i < 3 + round; ++i) ASSERT_EQ(child.Receive(), 's');
    child.Kill(SIGKILL);
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    const std::string written = ReadFile(path);
    EXPECT_TRUE(written == versions[0] || written == versions[1]) << "round " << round << ": " << written.size();
    // Only the temporary file of the write that was cut short may lie beside.
    for (const std::string& name : Names()) {
      if (name == "p.xml") continue;
      EXPECT_EQ(name.rfind("p.xml.tmp", 0), 0u) << name;
      std::filesystem::remove(Path(name));
    }
  }
}

}  // namespace
}  // namespace vt::platform
