/*
 * Checks the markup of result lines, which files a search picks, how links begin and how searches
 * are numbered. The fixture holds a project with IID 5 and download folder "dl"; Save writes a
 * file and maps it, and Lines starts a search, polls until it is done and reads the lines back by
 * index. One test instead runs a TDFinder on a scope built by hand, to control the order of the
 * entries.
 */
#include "engine/finder/file_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/model/engine_test_support.h"
#include "engine/model/folders.h"
#include "engine/model/project.h"
#include "tests/support/program_run.h"

namespace vt::engine {
namespace {

// A path as the project map writes it.
std::string MapForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The link appears twice in a line, as attribute and as text, and both places must be escaped. In
// the third case an unescaped quote would end the attribute and let the script tag through.
TEST(FinderResultLineTest, LinkAndExcerptsAreEscaped) {
  const struct {
    const char* link;
    const char* before;
    const char* match;
    const char* after;
    const char* line;
  } cases[] = {
      {"/5/site/a.html", "the ", "cat", " sat",
       "<li><a href=\"/5/site/a.html\">/5/site/a.html</a><br />the <b>cat</b> sat</li>"},
      {"/5/a&b.html", "Tom & ", "<Jerry>", " \"said\" 'hi'",
       "<li><a href=\"/5/a&amp;b.html\">/5/a&amp;b.html</a><br />Tom &amp; <b>&lt;Jerry&gt;</b> &quot;said&quot; "
       "&#39;hi&#39;</li>"},
      {"/5/\"><script>.html", "", "", "",
       "<li><a href=\"/5/&quot;&gt;&lt;script&gt;.html\">/5/&quot;&gt;&lt;script&gt;.html</a><br /><b></b></li>"},
  };
  for (const auto& c : cases) EXPECT_EQ(FinderResultLine(c.link, c.before, c.match, c.after), c.line) << c.link;
}

class FileFinderTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_.ResetDefaults();
    project_.IID = 5;
    project_.Dir = Path("dl");
  }
  void TearDown() override {
    // Ends the finders before the base fixture is torn down, and empties the process-wide list so
    // that no search is carried into the next test.
    StopSearches();
    EngineTest::TearDown();
  }
  // Saves a file below the download folder and maps it with `info`.
  void Save(const std::string& relative, const std::string& content, const std::string& info) {
    WriteFile("dl/" + relative, content);
    Map(Path("dl/" + relative), info);
  }
  void Map(const std::string& path, const std::string& info) {
    // Info "text/html" is written as path, tab, "text/html", tab, "/", so the finder has to cut it
    // at the second tab. Empty info leaves the path alone, without a tab.
    project_.AddToMap(MapForm(path) + (info.empty() ? "" : "\t" + info + "\t/"));
  }
  // Runs a search to its end; its lines.
  std::vector<std::string> Lines(const std::string& text) {
    // The qualified call runs the Search of TQNClass itself, whatever TDClass may declare under
    // that name.
    const int32_t search = project_.TQNClass::Search(text);
    EXPECT_GE(search, 0);
    EXPECT_TRUE(vt::testing::WaitFor([&] { return SearchProgress(search) == kSearchDone; }, 60));
    std::vector<std::string> lines;
    for (int32_t i = 0; i < SearchResultCount(search).value_or(0); ++i) lines.push_back(*SearchResultLine(search, i));
    // One index past the last line must give nothing.
    EXPECT_EQ(SearchResultLine(search, static_cast<int32_t>(lines.size())), std::nullopt);
    return lines;
  }
  // The line expected for an empty query, where no text is searched and the excerpts stay empty.
  static std::string Item(const std::string& link) {
    return "<li><a href=\"" + link + "\">" + link + "</a><br /><b></b></li>";
  }

  TDClass project_;
};

TEST_F(FileFinderTest, EmptyQueryListsEveryTextFileUnderTheDownloadFolder) {
  Save("site/index.html", "<p>home</p>", "text/html");
  Save("site/style.css", "p {}", "text/css");
  Save("site/pic.jpg", "jpeg", "image/jpeg");
  Save("site/paper.pdf", "%PDF", "application/pdf");
  // A missing type passes the filter, unlike a known type that is neither text nor PDF.
  Save("site/notes", "no type known", "");
  Map(Path("dl/site/gone.html"), "text/html");  // mapped, no longer on disk
  WriteFile("elsewhere/x.html", "<p>home</p>");
  Map(Path("elsewhere/x.html"), "text/html");  // outside the download folder
  // Lines follow the order of the map, not of saving: notes comes before paper.pdf although it was
  // saved after it.
  EXPECT_EQ(Lines(""),
            (std::vector<std::string>{Item("/5/site/index.html"), Item("/5/site/notes"), Item("/5/site/paper.pdf")}));
}

TEST_F(FileFinderTest, WordQueryGivesTheMatchesWithEscapedExcerpts) {
  // The expected excerpt begins after "Tom &", loses the i tags around "all" and has its quotes
  // escaped.
  Save("a/tom.html", "<p>Tom & 'Jerry' chase a cat <i>all</i> day long</p>", "text/html");
  Save("a/dog.html", "<p>only a dog here</p>", "text/html");
  Save("b/cat.txt", "a cat \"sits\"", "text/plain");
  EXPECT_EQ(Lines("cat"),
            (std::vector<std::string>{
                "<li><a href=\"/5/a/tom.html\">/5/a/tom.html</a><br /> &#39;Jerry&#39; chase a <b>cat</b> all day "
                "long</li>",
                "<li><a href=\"/5/b/cat.txt\">/5/b/cat.txt</a><br />a <b>cat</b> &quot;sits&quot;</li>"}));
  EXPECT_TRUE(Lines("elephant").empty());
}

TEST_F(FileFinderTest, LinksBeginWithTheFolderCaptionWhenTheFolderHoldsTheProject) {
  TDContainer& folder = AddRootFolder({});
  folder.Caption = "My Pics";
  folder.Dir = Path("dl");
  // With its own Dir empty the project downloads into the folder's directory, so the caption
  // becomes the prefix.
  project_.Dir.clear();
  project_.Folder = &folder;
  Save("site/index.html", "<p>home</p>", "text/html");
  EXPECT_EQ(Lines(""), std::vector<std::string>{Item("/My Pics/site/index.html")});

  folder.Dir = Path("other");  // no longer the project's folder
  project_.Dir = Path("dl");
  // The map entry is the same as before; only the prefix changes, from the caption to the IID.
  EXPECT_EQ(Lines(""), std::vector<std::string>{Item("/5/site/index.html")});
}

// The scope has no entries, so Execute skips its loop and goes straight to kSearchDone.
TEST_F(FileFinderTest, AProjectWithoutAMapEndsAtOnceWithNothing) {
  EXPECT_TRUE(Lines("").empty());
  EXPECT_TRUE(Lines("word").empty());
}

TEST_F(FileFinderTest, TheSameFileTwiceInARowGivesOneLine) {
  WriteFile("dl/a.html", "<p>x</p>");
  WriteFile("dl/b.html", "<p>x</p>");
  const std::string a = MapForm(Path("dl/a.html"));
  const std::string b = MapForm(Path("dl/b.html"));
  // Declared before the finder, so it is destroyed after it; the finder keeps a reference to it.
  TStringListSearch search(&project_);
  // The second a has no info but is still a repeat, because only paths are compared.
  TFinderScope scope{{a + "\ttext/html", a, b, a}, MapForm(Path("dl/")), "/5/"};
  TDFinder finder("", scope, search, true);
  // Search normally does this; without it FinderRunning would be false from the start and the last
  // check would prove nothing.
  search.SetFinder(&finder);
  finder.Start();
  finder.WaitFor();
  EXPECT_EQ(search.Count(), 3);  // a, b, and a again after b
  EXPECT_EQ(search.Progress(), kSearchDone);
  EXPECT_FALSE(search.FinderRunning());
}

TEST_F(FileFinderTest, SearchNumbersCountUpAndStopSearchesEmptiesTheList) {
  Save("a.html", "<p>x</p>", "text/html");
  const int32_t first = project_.TQNClass::Search("");
  const int32_t second = project_.TQNClass::Search("x");
  EXPECT_EQ(second, first + 1);
  StopSearches();
  EXPECT_EQ(SearchProgress(first), std::nullopt);
  EXPECT_EQ(SearchResultCount(second), std::nullopt);
  // Numbers are list indexes, so they restart at 0 after the list is emptied, and an old number
  // can then name a newer search.
  EXPECT_EQ(project_.TQNClass::Search(""), 0);
  TDContainer folder;
  EXPECT_EQ(folder.Search(""), -1);  // not a project
}

TEST_F(FileFinderTest, AutomationStartsAndReadsSearches) {
  SetEngineServices(nullptr);  // the engine's own file searches
  Save("a.html", "<p>x</p>", "text/html");
  TEngineServices& services = EngineServices();
  const int32_t search = services.StartSearch(project_, "");
  EXPECT_TRUE(vt::testing::WaitFor([&] { return services.SearchProgress(project_, search) == kSearchDone; }, 60));
  EXPECT_EQ(services.SearchResultCount(project_, search), 1);
  EXPECT_EQ(services.SearchResult(project_, search, 0), Item("/5/a.html"));
  // The newest search has the highest number, so the next one is out of range.
  EXPECT_EQ(services.SearchResult(project_, search + 1, 0), std::nullopt);
}

}  // namespace
}  // namespace vt::engine
