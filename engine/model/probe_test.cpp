// The stream probe over fixtures: a folder tree with an IID clash and URL
// records, and a damaged file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "engine/model/engine_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using testing::EngineTest;

class ProbeTest : public EngineTest {
 protected:
  // The probe's exit code for `stream in out`.
  static int Probe(const std::string& in, const std::string& out) {
    const std::string command = std::string("'") + vt::testing::BuiltFile("vt-engine-probe") + "' stream '" + in +
                                "' '" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ProbeTest, SecondCycleIsByteIdenticalToTheFirst) {
  const std::string fixture = vt::testing::SourcePath("testdata/engine/probe_tree.stream");
  ASSERT_EQ(Probe(fixture, Path("first.stream")), 0);
  ASSERT_EQ(Probe(Path("first.stream"), Path("second.stream")), 0);
  const std::string first = ReadFile(Path("first.stream"));
  EXPECT_EQ(ReadFile(Path("second.stream")), first);

  // The clashing project was renumbered; the records found their projects.
  EXPECT_NE(first.find("IID=10\r\nCaption=Clash\r\n"), std::string::npos);
  EXPECT_NE(first.find("IID=7\r\nURL=http://a.example/p.html\r\n"), std::string::npos);
  EXPECT_NE(first.find("PFT=Images\r\nHeader=HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(first.find("Caption=http://nested.example/\r\n"), std::string::npos);
  EXPECT_NE(first.find("IID=0\r\nURL=http://b.example/q\r\n"), std::string::npos);  // DID: no project
}

TEST_F(ProbeTest, DamagedInputKeepsWhatWasRead) {
  std::string text = "Stream 1.2 File\r\nCount=2\r\n[Object]\r\nType=2\r\nURL=http://first/\r\n";
  for (int i = 0; i < kMaxNesting + 5; ++i) text += "[Object]\r\nType=1\r\nText=level\r\nCount=1\r\n";
  WriteFile("deep.stream", text);
  EXPECT_EQ(Probe(Path("deep.stream"), Path("out.stream")), 1);
  const std::string out = ReadFile(Path("out.stream"));
  EXPECT_NE(out.find("URL=http://first/"), std::string::npos);
  size_t folders = 0;
  for (size_t at = 0; (at = out.find("Type=1", at)) != std::string::npos; ++at) ++folders;
  EXPECT_EQ(folders, static_cast<size_t>(kMaxNesting));
}

}  // namespace
}  // namespace vt::engine
