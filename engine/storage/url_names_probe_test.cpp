// The probe's "localname" command: stored path, link form and due row of
// each URL, from the arguments or standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/model/engine_test_support.h"

namespace vt::engine {
namespace {

// Runs the probe through the shell with a small project file and compares its exit status and
// whole output, so a changed tab, row digit or line end fails here.
class UrlNamesProbeTest : public testing::ProbeTest {};

TEST_F(UrlNamesProbeTest, LocalNamePrintsStoredPathLinkFormAndRow) {
  const std::string dl = Path("dl") + "/";
  WriteFile("project.txt", "[Object]\r\nType=0\r\nMVer=5\r\nCaption=Probe\r\nURL=http://host/\r\nDir=" + dl +
                               "\r\nSubsts=*\tevil\t../..\tX\r\n");
  std::string out;
  ASSERT_EQ(Run(Probe() + " localname --project '" + Path("project.txt") +
                    "' 'http://host:80/a%20b.htm' 'http://u@host/..%20/x' 'http://host/evil/y.jpg'",
                out),
            0);
  // The second URL loses its user name and the blank after "..", and its dots come out escaped. In
  // the third the rule turns "evil" into "../..", and those dots are escaped as well.
  EXPECT_EQ(out, "stored=" + dl + "host/a b.htm\tlink=host/a%20b.htm\trow=0\n" + "stored=" + dl +
                     "host/_2E_2E/x\tlink=host/_2E_2E/x\trow=1\n" + "stored=" + dl +
                     "host/_2E_2E/_2E_2E/y.jpg\tlink=host/_2E_2E/_2E_2E/y.jpg\trow=1\n");
  // The carriage return must not reach the name, and the empty second line must print nothing.
  ASSERT_EQ(
      Run("printf 'http://host/p?x=1/2\\r\\n\\n' | " + Probe() + " localname --project '" + Path("project.txt") + "'",
          out),
      0);
  EXPECT_EQ(out, "stored=" + dl + "host/p@x=1_2F2\tlink=host/p@x=1_2F2\trow=0\n");
  EXPECT_EQ(Run(Probe() + " localname --project '" + Path("missing.txt") + "' http://a/ 2>/dev/null", out), 2);
  EXPECT_EQ(Run(Probe() + " localname --bogus 2>/dev/null", out), 2);
}

}  // namespace
}  // namespace vt::engine
