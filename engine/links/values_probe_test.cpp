// The probe's "values" command: URL, LinkFlags, LastLinkUrl and the text
// written for each value line of a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/model/engine_test_support.h"

namespace vt::engine {
namespace {

class ValuesProbeTest : public testing::ProbeTest {};

TEST_F(ValuesProbeTest, ValuesPrintsUrlFlagsLastLinkAndTheWrittenLine) {
  // The page used below, /dir/page.htm, lies in the folder of this project URL, so links written
  // for it are relative to /dir/.
  WriteFile("project.txt", "[Object]\r\nType=0\r\nMVer=5\r\nCaption=Probe\r\nURL=http://site.example/dir/\r\nDir=" +
                               Path("dl") + "/\r\nLev=3\r\n");
  // The values travel in a file, so the shell never sees their quotes, "#" or backslashes. The
  // third line has no markers and is therefore a value as a whole.
  WriteFile("values.txt",
            "<a href=\"[[http://site.example/dir/a.htm#x]]\">\n"
            "<a href=\"[[../b.htm]]\">\n"
            "#top\n"
            "<img src=\"[[\\pics\\c.gif]]\">\n");
  std::string out;
  ASSERT_EQ(Run(Probe() + " values --url http://site.example/dir/page.htm --project '" + Path("project.txt") + "' '" +
                    Path("values.txt") + "'",
                out),
            0);
  // The fragment is dropped from "url" but kept in "last" and in the written link. The bare "#top"
  // gives no URL, flags -1 and unchanged text. Backslashes count as slashes, so the last value
  // starts at the site root and is written with "../" to leave /dir/.
  EXPECT_EQ(out,
            "url=http://site.example/dir/a.htm\tflags=0\tlast=http://site.example/dir/a.htm#x\t"
            "written=<a href=\"a.htm#x\">\n"
            "url=http://site.example/b.htm\tflags=0\tlast=http://site.example/b.htm\t"
            "written=<a href=\"../b.htm\">\n"
            "url=\tflags=-1\tlast=\twritten=#top\n"
            "url=http://site.example/pics/c.gif\tflags=0\tlast=http://site.example/pics/c.gif\t"
            "written=<img src=\"../pics/c.gif\">\n");
  // Entry 0 (images) and a script value.
  WriteFile("script.txt", "x = base + \"[[?id=7]]\";\n");
  ASSERT_EQ(Run(Probe() + " values --url http://site.example/dir/page.htm --entry 4 --script --project '" +
                    Path("project.txt") + "' '" + Path("script.txt") + "'",
                out),
            0);
  // A value that is only a query joins the page's own URL, and the local name written for it has
  // "@" in place of "?".
  EXPECT_EQ(out,
            "url=http://site.example/dir/page.htm?id=7\tflags=0\tlast=http://site.example/dir/page.htm?id=7\t"
            "written=x = base + \"@id=7\";\n");
  // Exit code 2 is expected for a values file that does not exist, for a run without --url, and
  // for entry number 49.
  EXPECT_EQ(Run(Probe() + " values --url http://a/ '" + Path("missing.txt") + "' 2>/dev/null", out), 2);
  EXPECT_EQ(Run(Probe() + " values '" + Path("values.txt") + "' 2>/dev/null", out), 2);
  EXPECT_EQ(Run(Probe() + " values --url http://a/ --entry 49 '" + Path("values.txt") + "' 2>/dev/null", out), 2);
}

}  // namespace
}  // namespace vt::engine
