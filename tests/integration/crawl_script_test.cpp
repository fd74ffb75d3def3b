// Crawling a site whose targets are named only inside scripts: script
// strings, event handlers, escaped HTML written by scripts, flash variables,
// parameter and option values, and a link only the script engine can work
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scripts/script_test_support.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"

namespace vt::testing {
namespace {

constexpr char kScriptTypes[] =
    "types { text/html htm; image/gif gif; image/jpeg jpg; video/x-flv flv; application/x-shockwave-flash swf; }";

// Targets any crawl of the site finds, and the one only the engine finds.
const std::vector<std::string> kScriptTargets = {
    "/strings/heur.jpg",    // a script string
    "/handler/over.gif",    // a string in an event handler
    "/unescaped/page.htm",  // HTML written by document.write(unescape(...))
    "/keyed/k.jpg",         // HTML of a keyed escaped block
    "/shifted/s.jpg",       // HTML of a shifted escaped block
    "/flash/video.flv",     // flash variables of an embed
    "/flash/still.jpg",     //
    "/param/clip.swf",      // a parameter value
    "/option/choice.htm",   // an option value
    "/mixed/heur.gif",      // a string of the block the engine also runs
};
constexpr char kEngineTarget[] = "/engine_only.htm";

class CrawlScriptTest : public CrawlTest {
 protected:
  void SetUp() override {
    CrawlTest::SetUp();
    using engine::testing::EscapedWriteBlock;
    using engine::testing::KeyedBlock;
    using engine::testing::ShiftedBlock;
    const std::string index =
        "<html><body>\n"
        "<script>var pic = \"strings/heur.jpg\";</script>\n"
        "<img src=\"a.gif\" onmouseover=\"this.src='handler/over.gif'\">\n"
        "<script>" +
        EscapedWriteBlock("<p><a href=\"unescaped/page.htm\">written</a></p>") +
        "</script>\n"
        "<script>" +
        KeyedBlock("<p><img src=\"keyed/k.jpg\"></p>") +
        "</script>\n"
        "<script>" +
        ShiftedBlock("<p><img src=\"shifted/s.jpg\"></p>") +
        "</script>\n"
        "<embed src=\"movie.swf\" flashvars=\"file=flash/video.flv&image=flash/still.jpg\">\n"
        "<object><param name=\"movie\" value=\"param/clip.swf\"></object>\n"
        "<form><select name=\"s\"><option value=\"option/choice.htm\">c</option></select></form>\n"
        "<script>var inblock = \"mixed/heur.gif\"; var n = 'engine_only';\n"
        "document.write('<a href=\"' + n + String.fromCharCode(46) + 'htm\">e</a>');</script>\n"
        "</body></html>\n";
    WriteFile("site/index.htm", index);
    WriteFile("site/a.gif", "GIF89a-a");
    WriteFile("site/movie.swf", "not really a movie");
    for (const std::string& target : kScriptTargets) WriteTarget(target);
    WriteTarget(kEngineTarget);
    ASSERT_TRUE(nginx_.Start(Path("site"), kScriptTypes));
  }

  void WriteTarget(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash > 0) std::filesystem::create_directories(Path("site" + path.substr(0, slash)));
    const bool page = path.ends_with(".htm");
    WriteFile("site" + path, page ? "<html><body>target " + path + "</body></html>" : "bytes of " + path);
  }

  // Crawls the site into `folder`; the paths nginx answered with 200 during it.
  std::vector<std::string> CrawlInto(const std::string& folder, bool engine, TCrawlOutcome& outcome) {
    const size_t logLines = Lines(ReadFile(nginx_.ConfigFolder() + "/access.log")).size();
    std::vector<std::string> args{"-o", Path(folder), "-d", "2"};
    if (engine) args.insert(args.end(), {"--option", "additional=parsecomplexscripts"});
    args.push_back(nginx_.Url("/index.htm"));
    outcome = Crawl(args);
    std::vector<std::string> served;
    for (const TLogged& r : Requests(ReadFile(nginx_.ConfigFolder() + "/access.log"), logLines))
      if (r.status == "200") served.push_back(r.path);
    return served;
  }

  // The saved copy of the start page below `folder`.
  std::string SavedIndex(const std::string& folder) {
    for (const std::string& file : Tree(Path(folder)))
      if (file.ends_with("/index.htm")) return ReadFile(Path(folder) + "/" + file);
    return "";
  }

  static bool Has(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }

  TNginxServer nginx_;
};

TEST_F(CrawlScriptTest, EveryScriptTargetIsSavedAndTheEngineRunsOnlyWhenAsked) {
  TCrawlOutcome plain;
  const std::vector<std::string> withoutEngine = CrawlInto("dl", false, plain);
  ASSERT_NE(plain.status, 2) << plain.err;
  EXPECT_EQ(Statistic(plain.out, "Script engines"), 0) << plain.out;
  for (const std::string& target : kScriptTargets) EXPECT_TRUE(Has(withoutEngine, target)) << target;
  EXPECT_FALSE(Has(withoutEngine, kEngineTarget));
  const std::vector<std::string> saved = Tree(Path("dl"));
  for (const std::string& target : kScriptTargets) {
    EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [&](const std::string& f) { return f.ends_with(target); }))
        << target;
  }

  TCrawlOutcome scripted;
  const std::vector<std::string> withEngine = CrawlInto("dl2", true, scripted);
  ASSERT_NE(scripted.status, 2) << scripted.err;
  EXPECT_GE(Statistic(scripted.out, "Script engines"), 1) << scripted.out;
  EXPECT_TRUE(Has(withEngine, kEngineTarget));
  for (const std::string& target : kScriptTargets) EXPECT_TRUE(Has(withEngine, target)) << target;

  // The engine's link leaves the saved page as it was; the strings the scan
  // translated are translated alike.
  const std::string page = SavedIndex("dl");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(SavedIndex("dl2"), page);
  EXPECT_EQ(page.find("engine_only.htm"), std::string::npos);
  EXPECT_NE(page.find("<script language='javascript'>"), std::string::npos) << page;
}

}  // namespace
}  // namespace vt::testing
