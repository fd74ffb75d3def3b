// Recursive crawls: vistrel-crawl follows the links of the pages it saves
// (frames, style sheets, base tags, pictures) down to the depth asked for,
// writes each page with its links translated to the saved files, and keeps
// to its folders whatever the pages name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"

namespace vt::testing {
namespace {

// The crawl's own files beside the saved ones.
bool IsDescriptionFile(const std::string& file) {
  const std::string name = file.substr(file.rfind('/') + 1);
  return name == "Descr.QN3";
}

// Names of the engine's temporary files: file placement ("%&"), parser
// copies ("htt") and parse-queue swap files ("pqu").
bool IsTemporaryName(const std::string& file) {
  std::string name = file.substr(file.rfind('/') + 1);
  if (name.starts_with("%&")) return true;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return (name.starts_with("htt") || name.starts_with("pqu")) && name.ends_with(".tmp");
}

// The values of the href="..." and src="..." attributes of a page.
std::vector<std::string> QuotedValues(const std::string& text) {
  std::vector<std::string> values;
  for (const std::string attribute : {"href=\"", "src=\""}) {
    for (size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at + 1)) {
      const size_t start = at + attribute.size();
      const size_t end = text.find('"', start);
      if (end == std::string::npos) break;
      values.push_back(text.substr(start, end - start));
    }
  }
  return values;
}

class CrawlRecursiveTest : public CrawlTest {
 protected:
  // Serves the generated site (the page "/twin" beside the folder "/twin/")
  // and fills the expected tree of a crawl of `depth`.
  void StartSite(int depth, const std::string& extraDirectives = "") {
    ASSERT_TRUE(nginx_.Start(Path("site"),
                             "types { text/html html; text/css css; image/gif gif; }\n"
                             "    location = /twin { default_type text/html; alias " +
                                 Path("site") + "/twin.page; }\n    " + extraDirectives));
    const std::vector<std::string> site =
        Lines(Python("crawl_tree.py", {"site", Path("site"), std::to_string(nginx_.Port()), std::to_string(depth)}));
    ASSERT_GT(site.size(), 10u);
    start_ = site[0];
    expected_.assign(site.begin() + 1, site.end());
  }

  // A project file whose saved pages link to files not saved by their
  // absolute addresses (link translation method 1).
  std::string AbsoluteLinksProject() {
    engine::TDClass project;
    project.ResetDefaults();
    project.LTMethod = 1;
    WriteFile("out/project.txt", engine::SaveObjectToText(project));
    return Path("out/project.txt");
  }

  // The saved files, without description and temporary files.
  std::vector<std::string> SavedTree() const {
    std::vector<std::string> files;
    for (const std::string& file : Tree(DownloadFolder())) {
      if (!IsDescriptionFile(file) && !IsTemporaryName(file)) files.push_back(file);
    }
    return files;
  }

  // Temporary files left anywhere in the download, data or temporary folders.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const char* folder : {"dl", "home", "tmp"}) {
      for (const std::string& file : Tree(Path(folder))) {
        if (IsTemporaryName(file)) found.push_back(std::string(folder) + "/" + file);
      }
    }
    return found;
  }

  // Links of the saved pages that point into the download folder but name no saved file.
  std::vector<std::string> BrokenLocalLinks() const {
    std::vector<std::string> broken;
    for (const std::string& file : SavedTree()) {
      if (!file.ends_with(".html") && !file.ends_with(".htm") && file.find("twin") == std::string::npos) continue;
      const std::string text = ReadFile(DownloadFolder() + "/" + file);
      const std::filesystem::path folder = std::filesystem::path(DownloadFolder() + "/" + file).parent_path();
      for (const std::string& value : QuotedValues(text)) {
        const std::string target = value.substr(0, value.find('#'));
        if (target.empty() || target.find(':') != std::string::npos) continue;
        // A page written before the file of its link became a folder (a
        // file and a folder of one name) links to the folder: its default
        // page is what the link shows.
        std::filesystem::path resolved = (folder / target).lexically_normal();
        if (std::filesystem::is_directory(resolved)) resolved /= "default.htm";
        if (!std::filesystem::is_regular_file(resolved)) broken.push_back(file + " -> " + target);
      }
    }
    return broken;
  }

  TNginxServer nginx_;
  std::string start_;
  std::vector<std::string> expected_;
};

TEST_F(CrawlRecursiveTest, DepthTwoSavesEveryPageAndPictureWithinItAndNothingElse) {
  StartSite(2);
  const TCrawlOutcome outcome = Crawl({"--project", AbsoluteLinksProject(), "-c", "1", "-d", "2", start_});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(SavedTree(), expected_) << outcome.out;
  EXPECT_EQ(BrokenLocalLinks(), std::vector<std::string>{});
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // This project keeps no primary copies of its pages.
  for (const std::string& file : Tree(DownloadFolder())) EXPECT_FALSE(file.ends_with(".primary")) << file;
  EXPECT_EQ(outcome.out.find("Parser error"), std::string::npos) << outcome.out;
  // A saved page links to the saved picture by a relative name, and to a
  // page beyond the depth by its address.
  const std::string server = "127.0.0.1_3A" + std::to_string(nginx_.Port());
  const std::string page = ReadFile(DownloadFolder() + "/" + server + "/s1/p1.html");
  EXPECT_NE(page.find("\"../../" + server + "/img/s1/p1.gif\""), std::string::npos) << page;
  EXPECT_NE(page.find("\"" + nginx_.Url("/s1/p2.html") + "\""), std::string::npos) << page;
}

TEST_F(CrawlRecursiveTest, AnInterruptWithoutSuspendLeavesNoTemporaryFile) {
  StartSite(20, "limit_rate 8k;");
  TProgramRun run;
  ASSERT_TRUE(Launch(run, {"-c", "4", "-d", "20", start_}));
  ASSERT_TRUE(WaitFor([&] { return SavedTree().size() >= 10 || !run.Running(); }, kRunSeconds));
  ASSERT_TRUE(run.Running()) << "the crawl ended before the interrupt";
  run.Signal(SIGINT);
  const TCrawlOutcome stopped = Collect(run.Wait(kRunSeconds));
  EXPECT_EQ(stopped.status, 3) << stopped.out << stopped.err;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // Every page saved so far is whole.
  const std::string server = "127.0.0.1_3A" + std::to_string(nginx_.Port());
  for (const std::string& file : SavedTree()) {
    if (!file.ends_with(".gif")) continue;
    EXPECT_EQ(ReadFile(DownloadFolder() + "/" + file), ReadFile(Path("site") + file.substr(server.size()))) << file;
  }
}

TEST_F(CrawlRecursiveTest, SuspendedMidCrawlAndResumedElsewhereEndsWithTheSameTreeFetchingNothingTwice) {
  // Deep enough that the crawl is far from its end when it is interrupted,
  // however fast it runs.
  StartSite(20, "limit_rate 16k;");
  const std::string suspendFile = Path("out/run.qnq");
  const std::vector<std::string> args{"--project", AbsoluteLinksProject(), "-c", "2", "-d", "20", start_};
  std::vector<std::string> first{"--suspend", suspendFile};
  first.insert(first.end(), args.begin(), args.end());
  TProgramRun run;
  ASSERT_TRUE(Launch(run, first));
  ASSERT_TRUE(WaitFor([&] { return SavedTree().size() >= 8 || !run.Running(); }, kRunSeconds));
  ASSERT_TRUE(run.Running()) << "the crawl ended before the interrupt";
  run.Signal(SIGINT);
  const TCrawlOutcome suspended = Collect(run.Wait(kRunSeconds));
  ASSERT_EQ(suspended.status, 3) << suspended.out << suspended.err;
  ASSERT_LT(SavedTree().size(), expected_.size());

  const std::string log = nginx_.ConfigFolder() + "/access.log";
  const size_t firstLines = Lines(ReadFile(log)).size();
  // Completed: served whole and saved before the interrupt. A file the server
  // had sent but the crawl had not yet taken in is still unfinished and is
  // rightly asked for again.
  const std::string server = "127.0.0.1_3A" + std::to_string(nginx_.Port());
  const std::vector<std::string> savedBefore = SavedTree();
  const std::set<std::string> saved(savedBefore.begin(), savedBefore.end());
  std::set<std::string> completed;
  for (const TLogged& request : Requests(ReadFile(log), 0)) {
    const std::string served = Path("site") + (request.path == "/twin" ? "/twin.page" : request.path);
    if (request.status == "200" && !request.path.ends_with("/") && saved.count(server + request.path) != 0 &&
        request.bytes == ReadFile(served).size()) {
      completed.insert(request.path);
    }
  }
  std::vector<std::string> second{"--resume", suspendFile};
  second.insert(second.end(), args.begin(), args.end());
  const TCrawlOutcome resumed = Crawl(second);
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(SavedTree(), expected_) << resumed.out;
  EXPECT_EQ(BrokenLocalLinks(), std::vector<std::string>{});
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  for (const TLogged& request : Requests(ReadFile(log), firstLines)) {
    EXPECT_EQ(completed.count(request.path), 0u) << request.path << " fetched again";
  }
}

TEST_F(CrawlRecursiveTest, KilledMidCrawlAndRunAgainLeavesNoTruncatedPage) {
  StartSite(3, "limit_rate 16k;");
  const std::vector<std::string> args{"--project", AbsoluteLinksProject(), "-c", "2", "-d", "3", start_};
  TProgramRun run;
  ASSERT_TRUE(Launch(run, args));
  ASSERT_TRUE(WaitFor([&] { return SavedTree().size() >= 8 || !run.Running(); }, kRunSeconds));
  ASSERT_TRUE(run.Running()) << "the crawl ended before the kill";
  run.Signal(SIGKILL);
  ASSERT_EQ(run.Wait(kRunSeconds), 128 + SIGKILL);
  // Every page under its final name is whole: it ends as written.
  for (const std::string& file : SavedTree()) {
    if (file.ends_with(".html")) {
      EXPECT_NE(ReadFile(DownloadFolder() + "/" + file).find("</html>"), std::string::npos) << file;
    }
  }
  const TCrawlOutcome again = Crawl(args);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(SavedTree(), expected_) << again.out;
  EXPECT_EQ(BrokenLocalLinks(), std::vector<std::string>{});
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  for (const std::string& file : SavedTree()) {
    if (file.ends_with(".html")) {
      EXPECT_NE(ReadFile(DownloadFolder() + "/" + file).find("</html>"), std::string::npos) << file;
    }
  }
}

TEST_F(CrawlRecursiveTest, DocumentationPagesParseWithoutErrors) {
  const std::string docs = "/usr/share/doc/python3.11/html";
  if (!std::filesystem::exists(docs + "/index.html")) GTEST_SKIP() << docs << " is not installed";
  ASSERT_TRUE(nginx_.Start(docs));
  // Depth 1 from the start page: some sixty pages of every kind the
  // package has, a few seconds' work.
  const TCrawlOutcome outcome = Crawl({"-c", "4", "-d", "1", nginx_.Url("/index.html")});
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 4) << outcome.status << outcome.out << outcome.err;
  EXPECT_GT(SavedTree().size(), 20u) << outcome.out;
  EXPECT_EQ(outcome.out.find("Parser error"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.err.find("Parser error"), std::string::npos) << outcome.err;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(CrawlRecursiveTest, HostileLinksNeverWriteOutsideTheFolders) {
  ASSERT_TRUE(nginx_.Start(Path("site")));
  const std::string start = Lines(Python("crawl_tree.py", {"hostile", Path("site"), std::to_string(nginx_.Port())}))[0];
  WriteFile("victim.txt", "keep me\n");
  WriteFile("stamp", "");
  const TCrawlOutcome outcome = Crawl({"-c", "2", "-d", "3", start});
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 4) << outcome.status << outcome.out << outcome.err;
  struct stat stamp {};
  ASSERT_EQ(stat(Path("stamp").c_str(), &stamp), 0);
  std::vector<std::string> changed;
  const std::string root = Home();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    const bool newer = st.st_mtim.tv_sec > stamp.st_mtim.tv_sec ||
                       (st.st_mtim.tv_sec == stamp.st_mtim.tv_sec && st.st_mtim.tv_nsec > stamp.st_mtim.tv_nsec);
    if (!newer) continue;
    const std::string relative = entry.path().string().substr(root.size() + 1);
    const std::string top = relative.substr(0, relative.find('/'));
    if (top != "dl" && top != "home" && top != "tmp" && top != "out") changed.push_back(relative);
  }
  EXPECT_EQ(changed, std::vector<std::string>{}) << outcome.out;
  EXPECT_EQ(ReadFile(Path("victim.txt")), "keep me\n");
  for (const std::string& file : Tree(DownloadFolder())) {
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace vt::testing
