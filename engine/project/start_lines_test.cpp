/*
 * Checks what reading a start text does with each kind of line. Read puts the text into the
 * project's URL and returns the collected lines, while many options go straight into project_, so
 * the tests look at both. Values are compared after macro expansion, or as raw text for options
 * that do not expand theirs.
 */
#include "engine/project/start_lines.h"

#include <gtest/gtest.h>

#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"
#include "foundation/files/byte_path_files.h"

namespace vt::engine {
namespace {

class StartLinesTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_.ResetDefaults();
    // Differs from the levels written in the test texts, so a fallback to the project's level can
    // be recognised.
    project_.Lev = 3;
  }
  // Replaces only the start text. A second call in the same test works on the fields the first one
  // left behind.
  TStartLines Read(const std::string& text) {
    project_.URL = text;
    return ReadStartLines(project_);
  }
  static std::vector<std::string> Texts(const TMacroTexts& texts) {
    std::vector<std::string> out;
    for (const TMacroText& t : texts) out.push_back(t.Text);
    return out;
  }
  // The stored levels in list order, so that one comparison checks their number, order and values.
  static std::vector<int32_t> Objects(const TMacroTexts& texts) {
    std::vector<int32_t> out;
    for (const TMacroText& t : texts) out.push_back(t.Object);
    return out;
  }
  TDClass project_;
};

TEST_F(StartLinesTest, CommentsAndEmptyLinesAreSkippedOtherLinesAreStartURLs) {
  const TStartLines lines = Read("# a comment\r\n\r\nhost/a\r\n  spaced\r\nhttp://x/{:1..2}\r\n");
  // Leading blanks stay part of a start URL, and the range 1..2 makes two entries out of one line.
  EXPECT_EQ(Texts(lines.StartURLs), (std::vector<std::string>{"host/a", "  spaced", "http://x/1", "http://x/2"}));
}

TEST_F(StartLinesTest, LevelAppliesToTheLinesAfterIt) {
  const TStartLines lines = Read("a.com\r\nlevel=7\r\nb.com\r\nLEVEL=bad\r\nc.com\r\nlevel= 1\r\nd.com");
  EXPECT_EQ(Texts(lines.StartURLs), (std::vector<std::string>{"a.com", "b.com", "c.com", "d.com"}));
  // The project's 3 holds until "level=7"; "bad" is no number and brings back 3; the blank in " 1"
  // is trimmed.
  EXPECT_EQ(Objects(lines.StartURLs), (std::vector<int32_t>{3, 7, 3, 1}));
}

TEST_F(StartLinesTest, OnlyTheFirstRefererLineIsAnOption) {
  const TStartLines lines = Read("Referer=http://r/{:1..2}\r\nreferer=http://second/\r\nreferrer=http://third/");
  EXPECT_TRUE(lines.HasReferer);
  EXPECT_EQ(lines.Referer, "http://r/{:1..2}");  // expanded per record later
  // The refused lines are kept whole, key included, because they are expanded as ordinary lines.
  EXPECT_EQ(Texts(lines.StartURLs), (std::vector<std::string>{"referer=http://second/", "referrer=http://third/"}));
}

TEST_F(StartLinesTest, PostAndCookieLinesAreListExpanded) {
  // In the source text "\\n" is a backslash and an "n", not a line break, so the post value stays
  // on one line. Its range then makes two entries.
  const TStartLines lines = Read("post=a=1\\nb={:1..2}\r\ncookie=c=1\r\nCookie=d=2");
  EXPECT_EQ(Texts(lines.PostLines), (std::vector<std::string>{"a=1#13#10b=1", "a=1#13#10b=2"}));
  EXPECT_EQ(Texts(lines.CookieLines), (std::vector<std::string>{"c=1", "d=2"}));
}

TEST_F(StartLinesTest, OptionValuesReachTheProject) {
  // One text with many options at once. Each line has to be recognised, since an unknown key would
  // end up in StartURLs, which is checked to be empty at the end. This also covers "email=" and
  // "warnifnotupdatedfordays=", whose values are ignored.
  const TStartLines lines = Read(
      "channels=4\r\nchannelsperserver=2\r\nacceptlanguage=de\r\naccept=text/*\r\nacceptcharset=utf-8\r\n"
      "setcookie=s=1\r\ndd=/tmp/dl/\r\ndelay=0.5-1.5\r\ntimeout=x\r\nmodifiedsince=5 Mar 2007\r\n"
      "log-changed=L\r\nglobalreferer=http://g/\r\nrunafter=ra\r\notherdownloaddir=/o\r\nrunaftersuccess=rs\r\n"
      "runafterfailure=rf\r\nrunbefore=rb\r\nproxy=p{:1..2}:80\r\ntextpipe=tp\r\nuseragent=UA\r\nhwndparam=H\r\n"
      "skipparsingafter=A\r\nskipparsingbefore=B\r\nskipparsingbefore2=B2\r\nskipexistingfiles=*.JPG, *.Gif\r\n"
      "exportmaptocsv=e1\r\nexportlistofloadedfiles=e2\r\nlogfilter=lf\r\nignorelogoutlinks\r\nbrowseafterdownload\r\n"
      "email=x@y\r\nwarnifnotupdatedfordays=3\r\ndeleteafterparsing=*.tmp,{:a..b}.x\r\n"
      "skipparsingfiles=c:\\a\\*.htm,/b/*.php\r\ndllfilter=no-parameter.so");
  EXPECT_EQ(lines.Channels, "4");
  EXPECT_EQ(lines.ChannelsPerServer, "2");
  EXPECT_EQ(project_.AcceptLanguage, "de");
  EXPECT_EQ(project_.Accept, "text/*");
  EXPECT_EQ(project_.AcceptCharset, "utf-8");
  EXPECT_EQ(lines.SetCookie, "s=1");
  EXPECT_EQ(project_.Dir, "/tmp/dl/");
  // In "0.5-1.5" the part after the dash becomes Pause and the part before it RndPause, in
  // milliseconds.
  EXPECT_EQ(project_.Pause, 1500);
  EXPECT_EQ(project_.RndPause, 500);
  // "x" is no number, so the timeout becomes 0.
  EXPECT_EQ(project_.Timeout, 0);
  EXPECT_EQ(project_.ModifiedSince, "5 Mar 2007");  // normalised by the start afterwards
  EXPECT_EQ(project_.LogChanged, "L");
  EXPECT_EQ(project_.GlobalReferer, "http://g/");
  EXPECT_EQ(lines.RunAfter, "ra");
  EXPECT_EQ(project_.OtherDownloadDir, "/o");
  EXPECT_EQ(lines.RunAfterSuccess, "rs");
  EXPECT_EQ(lines.RunAfterFailure, "rf");
  EXPECT_EQ(project_.RunBefore, "rb");
  EXPECT_EQ(project_.Proxies, (std::vector<std::string>{"p1:80", "p2:80"}));
  EXPECT_EQ(lines.TextPipe, "tp");
  EXPECT_EQ(project_.UserAgent, "UA");
  EXPECT_EQ(project_.HwndParam, "H");
  EXPECT_EQ(project_.SkipParsingAfter, "A");
  EXPECT_EQ(project_.SkipParsingBefore, "B");
  EXPECT_EQ(project_.SkipParsingBefore2, "B2");
  // Lower-cased, and the blank after the comma is gone because blanks separate items too.
  EXPECT_EQ(project_.SkipExistingFiles, (std::vector<std::string>{"*.jpg", "*.gif"}));
  EXPECT_EQ(lines.ExportMapToCsv, "e1");
  EXPECT_EQ(lines.ExportListOfLoadedFiles, "e2");
  EXPECT_EQ(lines.LogFilter, "lf");
  EXPECT_TRUE(project_.IgnoreLogout);
  EXPECT_TRUE(lines.BrowseAfterDownload);
  EXPECT_EQ(project_.DeleteAfterParsing, (std::vector<std::string>{"*.tmp", "a.x", "b.x"}));
  // Both separators come out as "/", so this expects a platform whose path delimiter is "/".
  EXPECT_EQ(project_.SkipParsingFiles, (std::vector<std::string>{"c:/a/*.htm", "/b/*.php"}));
  EXPECT_TRUE(lines.StartURLs.empty());
}

TEST_F(StartLinesTest, ValuesAreExpandedUnlessTheOptionSaysOtherwise) {
  project_.IID = 42;
  const TStartLines lines = Read("useragent=UA-{:iid}\r\ndelay={:iid}\r\nlevel={:iid}\r\nreferer=http://r/{:iid}");
  EXPECT_EQ(project_.UserAgent, "UA-42");
  EXPECT_EQ(project_.Pause, 0);  // not expanded: no number
  // The macro text reaches the number parser unexpanded, fails there, and the project's level 3 is
  // used.
  EXPECT_EQ(lines.Level, 3);
  EXPECT_EQ(lines.Referer, "http://r/{:iid}");
}

TEST_F(StartLinesTest, SuspendEveryKeepsTextIntervalAndTime) {
  Read("suspendtofileevery=1500;/tmp/q.txt");
  EXPECT_EQ(project_.SuspendEvery, "/tmp/q.txt");
  // The interval is kept in days: 1500 minutes are a little more than one day.
  EXPECT_DOUBLE_EQ(project_.SuspendInterval, 1500.0 / 1440);
  EXPECT_GT(project_.LastSuspend, 0);
}

TEST_F(StartLinesTest, LogFileFoldersAreCreated) {
  const TStartLines lines = Read("logfile=" + Path("logs/deep/run.log"));
  EXPECT_EQ(lines.LogFile, Path("logs/deep/run.log"));
  // Reading the line alone must create the nested folders.
  EXPECT_TRUE(foundation::PathExists(Path("logs/deep")));
}

TEST_F(StartLinesTest, AdditionalFlags) {
  // Switched on beforehand, so that finding it off later proves that a missing flag clears its
  // field.
  project_.CountCrc = true;
  const TStartLines lines = Read(
      "additional=DepthFirst,KeepCurrentUrls,convertposttofilename,reuseftp,skipiframes,disablescripts,"
      "disablejava,parsecomplexscripts,allowformduplicates,deleteoldfiles,collectemails=x,nomap");
  // The flags match in any case, but the stored text keeps its capitals.
  EXPECT_EQ(project_.Additional.substr(0, 10), "DepthFirst");
  EXPECT_TRUE(lines.DepthFirst);
  EXPECT_TRUE(lines.KeepCurrentURLs);
  EXPECT_TRUE(lines.ConvertPostToFileName);
  EXPECT_TRUE(lines.NoMap);
  EXPECT_TRUE(project_.ReuseFtp);
  EXPECT_TRUE(project_.SkipIFrames);
  EXPECT_FALSE(project_.EnableScript);
  EXPECT_FALSE(project_.EnableJava);
  EXPECT_TRUE(project_.ParseComplexScripts);
  EXPECT_FALSE(project_.SkipFormDuplicates);
  EXPECT_NE(project_.OldFiles, nullptr);
  EXPECT_FALSE(project_.CountCrc);  // the flag is not in the text
  // Reads on with the same project. CountCrc goes from off to on, and with both form flags present
  // skipping wins over allowing.
  Read("add=countcrc,skipformduplicates,allowformduplicates");
  EXPECT_TRUE(project_.CountCrc);
  EXPECT_TRUE(project_.SkipFormDuplicates);
}

}  // namespace
}  // namespace vt::engine
