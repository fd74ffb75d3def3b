// The probe's "admit" and "expand" commands: a project file, the links of
// the Debian Reference made absolute by a script, and the expansion caps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/model/engine_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

constexpr const char* kDebianReference = "/usr/share/debian-reference";

class AdmissionProbeTest : public testing::ProbeTest {};

TEST_F(AdmissionProbeTest, AdmitPrintsTheRecordOfEachUrl) {
  WriteFile("project.txt",
            "[Object]\r\nType=0\r\nMVer=5\r\nCaption=Probe\r\nURL=http://site.example/pics/\r\n"
            "User=anna\r\nRSrvsBx=1\r\n");
  std::string out;
  ASSERT_EQ(Run(Probe() + " admit --project '" + Path("project.txt") +
                    "' --referer http://site.example/pics/ 'HTTP://Site.Example:80/pics/a/../b.jpg#top' "
                    "http://other.example/x.jpg file:///etc/passwd",
                out),
            0);
  // A refused URL shows as result=0 in its record, while the exit status stays 0. The first URL
  // loses its port 80, its "a/../" step and its fragment, which moves to the anchor; the host is
  // lowered but the scheme keeps its case.
  EXPECT_EQ(out,
            "result=1\tflags=0\turl=HTTP://site.example/pics/b.jpg\tanchor=#top\tpsw=\tpft=Other\tlev=0\tnewlev=0\t"
            "foreign=0\tdepth=2\n"
            "result=0\tflags=4\turl=http://other.example/x.jpg\tanchor=\tpsw=\tpft=Other\tlev=0\tnewlev=0\t"
            "foreign=1\tdepth=0\n"
            "result=0\tflags=15\turl=file:///etc/passwd\tanchor=\tpsw=\tpft=\tlev=0\tnewlev=0\tforeign=0\tdepth=0\n");
  // The test never writes missing.txt: an unreadable project ends the command with status 2.
  EXPECT_EQ(Run(Probe() + " admit --project '" + Path("missing.txt") + "' http://a/ 2>/dev/null", out), 2);
}

TEST_F(AdmissionProbeTest, ExpandPrintsTextsAndTheLimit) {
  std::string out;
  ASSERT_EQ(Run(Probe() + " expand --list 'p{:1..3}.jpg'", out), 0);
  EXPECT_EQ(out, "p1.jpg\np2.jpg\np3.jpg\n");
  ASSERT_EQ(Run(Probe() + " expand --date 2024-02-29T13:05:00 '{:longyear}-{:0month}-{:0day} {:0hour}{:0minute}'", out),
            0);
  // Only the date is compared; the hour and minute are expanded but not checked.
  EXPECT_EQ(out.substr(0, 10), "2024-02-29");
  // Two ranges of 2000 would make 4,000,000 texts, so the cap must strike. The notice comes after
  // the texts, hence tail; without pipefail the status tested is tail's, not the probe's.
  ASSERT_EQ(Run(Probe() + " expand --list '{:1..2000}{:1..2000}' | tail -n 1", out), 0);
  EXPECT_EQ(out.rfind("limit: ", 0), 0u) << out;
  EXPECT_EQ(Run(Probe() + " expand --date yesterday x 2>/dev/null", out), 2);
}

TEST_F(AdmissionProbeTest, AdmitRunsOverTheLinksOfDebiansDocumentation) {
  // Missing documentation fails the test instead of skipping it.
  ASSERT_EQ(system((std::string("test -d ") + kDebianReference).c_str()), 0)
      << kDebianReference << " is missing: scripts/install-deps.sh installs it";
  const std::string links = Path("links.txt");
  std::string out;
  ASSERT_EQ(Run(std::string("python3 '") + vt::testing::SourcePath("testdata/engine/absolute_links.py") + "' " +
                    kDebianReference + " > '" + links + "' && wc -l < '" + links + "'",
                out),
            0);
  const long count = std::strtol(out.c_str(), nullptr, 10);
  // Keeps the comparison of counts below from passing on a nearly empty list.
  ASSERT_GT(count, 1000);
  // With no URL arguments the links come from standard input. Admitted and refused links count
  // alike, since each must give one record.
  ASSERT_EQ(Run(Probe() + " admit --referer file://" + kDebianReference + "/index.en.html < '" + links +
                    "' | grep -c '^result='",
                out),
            0);
  EXPECT_EQ(std::strtol(out.c_str(), nullptr, 10), count);
}

}  // namespace
}  // namespace vt::engine
