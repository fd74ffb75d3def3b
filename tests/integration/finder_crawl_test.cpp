// File searches over what a crawl saved: vistrel-crawl saves a small site
// from nginx, the project's map is filled as the program's file-saved
// handler fills it (each saved file with its content type from the folder's
// description file), and the engine's finder searches the saved files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/finder/file_finder.h"
#include "engine/model/engine_services.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"

namespace vt::testing {
namespace {

class FinderCrawlTest : public CrawlTest {
 protected:
  void SetUp() override {
    CrawlTest::SetUp();
    WriteFile("site/index.html",
              "<html><body><a href=\"a.html\">a</a> <a href=\"b.html\">b</a> <a href=\"doc.txt\">doc</a>"
              "<link rel=\"stylesheet\" href=\"style.css\"><img src=\"pic.gif\"></body></html>");
    WriteFile("site/a.html", "<html><body><p>The quick brown fox &amp; the &lt;lazy&gt; dog</p></body></html>");
    WriteFile("site/b.html", "<html><body><p>Nothing to see here</p></body></html>");
    WriteFile("site/doc.txt", "a fox in \"plain\" text");
    WriteFile("site/style.css", "/* fox */ body { color: red }");
    WriteFile("site/pic.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13) + "fox");
    ASSERT_TRUE(nginx_.Start(Path("site"), "types { text/html html; text/css css; image/gif gif; text/plain txt; }"));
    const TCrawlOutcome outcome = Crawl({"-d", "2", "http://127.0.0.1:" + std::to_string(nginx_.Port()) + "/"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    engine::InitParams();
    project_.ResetDefaults();
    project_.IID = 3;
    project_.Dir = DownloadFolder();
    MapSavedFiles();
  }
  void TearDown() override {
    engine::StopSearches();
    CrawlTest::TearDown();
  }

  // Every saved file into the map with its content type, as the file-saved
  // handler adds it; the text files among them, as links.
  void MapSavedFiles() {
    std::set<std::string> folders;
    for (const std::string& file : Tree(DownloadFolder())) {
      const size_t slash = file.rfind('/');
      folders.insert(slash == std::string::npos ? "" : file.substr(0, slash));
    }
    for (const std::string& folder : folders) {
      const std::string path = DownloadFolder() + (folder.empty() ? "" : "/" + folder);
      for (const engine::TDescr3Rec& record : Descriptions(path)) {
        std::string entry = path + "/" + record.FileName;
        std::replace(entry.begin(), entry.end(), '/', '\\');
        const std::string type = record.MIMEType;
        project_.AddToMap(entry + "\t" + type + "\t/");
        if (type.find("text/") != std::string::npos && type.find("/css") == std::string::npos) {
          textLinks_.insert("/3/" + (folder.empty() ? "" : folder + "/") + record.FileName);
        }
      }
    }
  }

  std::vector<std::string> Search(const std::string& text) {
    const int32_t search = project_.TQNClass::Search(text);
    EXPECT_TRUE(WaitFor([&] { return engine::SearchProgress(search) == engine::kSearchDone; }, 120));
    std::vector<std::string> lines;
    for (int32_t i = 0; i < engine::SearchResultCount(search).value_or(0); ++i) {
      lines.push_back(*engine::SearchResultLine(search, i));
    }
    return lines;
  }

  std::string Host() const { return "127.0.0.1_3A" + std::to_string(nginx_.Port()); }

  TNginxServer nginx_;
  engine::TDClass project_;
  std::set<std::string> textLinks_;
};

TEST_F(FinderCrawlTest, AnEmptyQueryListsEachTextFileOnce) {
  // The pages (the start page as the folder's default page) and the text
  // file; not the style sheet or the picture.
  ASSERT_EQ(textLinks_, (std::set<std::string>{"/3/" + Host() + "/a.html", "/3/" + Host() + "/b.html",
                                               "/3/" + Host() + "/default.htm", "/3/" + Host() + "/doc.txt"}));
  std::vector<std::string> expected;
  for (const std::string& link : textLinks_) {
    expected.push_back("<li><a href=\"" + link + "\">" + link + "</a><br /><b></b></li>");
  }
  std::vector<std::string> lines = Search("");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(FinderCrawlTest, AWordQueryGivesTheMatchingFilesWithEscapedExcerpts) {
  const std::string a = "/3/" + Host() + "/a.html";
  const std::string doc = "/3/" + Host() + "/doc.txt";
  EXPECT_EQ(Search("fox"),
            (std::vector<std::string>{
                "<li><a href=\"" + a + "\">" + a + "</a><br /> The quick brown <b>fox</b> the lazy dog</li>",
                "<li><a href=\"" + doc + "\">" + doc + "</a><br />a <b>fox</b> in &quot;plain&quot; text</li>"}));
}

}  // namespace
}  // namespace vt::testing
