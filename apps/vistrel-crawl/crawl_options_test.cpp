/*
 * Checks the command line parser by feeding it argument lists and comparing the outcome, the
 * filled fields and the error text. Most tests go through Parse, which adds the program name; the
 * table of bad arguments builds its argv itself, because its lists are vectors. Tests that look at
 * fields start from a fresh TCrawlOptions, since the parser adds to what the struct holds and does
 * not clear it.
 */
#include "apps/vistrel-crawl/crawl_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vt::crawl {
namespace {

// The parser starts reading at argv[1], so some program name has to fill slot 0 or the first
// argument would be lost.
TParseOutcome Parse(std::initializer_list<const char*> args, TCrawlOptions& options, std::string& error) {
  std::vector<const char*> argv{"vistrel-crawl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseCrawlOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(CrawlOptions, EveryOptionReachesItsField) {
  TCrawlOptions o;
  std::string error;
  ASSERT_EQ(Parse({"-o",
                   "out",
                   "-d",
                   "3",
                   "--same-server",
                   "--below-start",
                   "--kinds",
                   "images,video",
                   "--ext",
                   "raw,.cr2",
                   "--min-size",
                   "2",
                   "--max-size",
                   "900",
                   "--min-width",
                   "10",
                   "--max-width",
                   "800",
                   "--min-height",
                   "11",
                   "--max-height",
                   "600",
                   "--max-files",
                   "7",
                   "--max-total",
                   "512",
                   "-c",
                   "3",
                   "--mode",
                   "2",
                   "--option",
                   "additional=donotparsefiles",
                   "--option",
                   "delay=0.5",
                   "--suspend",
                   "s.qnq",
                   "--resume",
                   "r.qnq",
                   "-q",
                   "http://a.example/",
                   "http://b.example/x"},
                  o, error),
            TParseOutcome::kRun)
      << error;
  EXPECT_EQ(o.OutputDir, "out");
  EXPECT_EQ(o.Depth, 3);
  EXPECT_TRUE(o.SameServer);
  EXPECT_TRUE(o.BelowStart);
  EXPECT_EQ(o.Kinds, "images,video");
  EXPECT_EQ(o.Extensions, "raw,.cr2");
  EXPECT_EQ(o.MinSizeKB, 2);
  EXPECT_EQ(o.MaxSizeKB, 900);
  // The four picture limits have different values, so a rule wired to the wrong one of these
  // members would show.
  EXPECT_EQ(o.MinWidth, 10);
  EXPECT_EQ(o.MaxWidth, 800);
  EXPECT_EQ(o.MinHeight, 11);
  EXPECT_EQ(o.MaxHeight, 600);
  EXPECT_EQ(o.MaxFiles, 7);
  EXPECT_EQ(o.MaxTotalKB, 512);
  EXPECT_EQ(o.Connections, 3);
  EXPECT_EQ(o.Mode, 2);
  // A repeated --option appends instead of replacing, and the order is kept.
  EXPECT_EQ(o.OptionLines, (std::vector<std::string>{"additional=donotparsefiles", "delay=0.5"}));
  EXPECT_EQ(o.SuspendFile, "s.qnq");
  EXPECT_EQ(o.ResumeFile, "r.qnq");
  EXPECT_TRUE(o.Quiet);
  EXPECT_EQ(o.Urls, (std::vector<std::string>{"http://a.example/", "http://b.example/x"}));
}

TEST(CrawlOptions, AbsentOptionsStayUnset) {
  TCrawlOptions o;
  std::string error;
  ASSERT_EQ(Parse({"http://a.example/"}, o, error), TParseOutcome::kRun);
  // An optional is false only when it holds nothing; a depth of 0 given on the command line would
  // count as set.
  EXPECT_FALSE(o.Depth || o.Connections || o.Mode || o.Kinds || o.MaxFiles || o.MinWidth);
  EXPECT_FALSE(o.SameServer || o.Quiet);
}

// Both results come from reading left to right: the URL before --help is stored first, and
// --version returns before --bogus is reached. With "--bogus" in front of "--version" the outcome
// would be kError.
TEST(CrawlOptions, HelpAndVersionWinWhereverTheyStand) {
  TCrawlOptions o;
  std::string error;
  EXPECT_EQ(Parse({"http://a.example/", "--help"}, o, error), TParseOutcome::kHelp);
  EXPECT_EQ(Parse({"--version", "--bogus"}, o, error), TParseOutcome::kVersion);
}

TEST(CrawlOptions, BadArgumentsNameWhatIsWrong) {
  struct TCase {
    std::vector<const char*> args;
    std::string error;
  };
  // The cases cover an unknown name, a missing value, text that is no number, numbers outside the
  // table's range, a mode inside the range but not known, and a command line with nothing to
  // crawl.
  const TCase cases[] = {
      {{"--bogus", "http://a/"}, "unknown option '--bogus'"},
      {{"http://a/", "-d"}, "missing value for -d"},
      {{"-d", "x", "http://a/"}, "bad value 'x' for -d"},
      {{"-d", "-1", "http://a/"}, "bad value '-1' for -d"},
      {{"-c", "0", "http://a/"}, "bad value '0' for -c"},
      {{"-c", "501", "http://a/"}, "bad value '501' for -c"},
      {{"-c", "4x", "http://a/"}, "bad value '4x' for -c"},
      {{"--mode", "5", "http://a/"}, "bad value '5' for --mode"},
      {{"--max-files", "0", "http://a/"}, "bad value '0' for --max-files"},
      {{"-q"}, "no start URL and no project"},
  };
  for (const TCase& c : cases) {
    std::vector<const char*> argv{"vistrel-crawl"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Fresh for each case, so a URL kept from an earlier one cannot hide the missing start in the
    // last.
    TCrawlOptions o;
    std::string error;
    EXPECT_EQ(ParseCrawlOptions(static_cast<int>(argv.size()), argv.data(), o, error), TParseOutcome::kError)
        << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CrawlOptions, AProjectOrAResumeNeedsNoURL) {
  TCrawlOptions o;
  std::string error;
  EXPECT_EQ(Parse({"--project", "p.txt"}, o, error), TParseOutcome::kRun);
  // A second struct is needed: `o` already names a project file, which alone would satisfy the
  // check.
  TCrawlOptions r;
  EXPECT_EQ(Parse({"--resume", "r.qnq"}, r, error), TParseOutcome::kRun);
}

}  // namespace
}  // namespace vt::crawl
