// A crawl cut short: suspended on an interrupt and resumed by a new process,
// or killed outright and started again. Nothing finished is fetched again in
// full, and no file under its final name is ever partial.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>
#include <vector>

#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"

namespace vt::testing {
namespace {

// Slow enough that a crawl of the site takes a few seconds, so that it can be
// interrupted half-way.
constexpr char kSlowServing[] = "types { image/jpeg jpg; }\n    limit_rate 24k;";
// Files the crawl must have saved before it is interrupted.
constexpr size_t kSavedBeforeStop = 3;

class CrawlInterruptTest : public CrawlTest {
 protected:
  void SetUp() override {
    CrawlTest::SetUp();
    ASSERT_TRUE(nginx_.Start(Path("site"), kSlowServing));
    const std::vector<std::string> site =
        Lines(Python("crawl_site.py", {"range", Path("site"), std::to_string(nginx_.Port()), "24"}));
    ASSERT_EQ(site.size(), 26u);
    args_ = {"-c", "2", "--option", "additional=donotparsefiles", site[0]};
    expected_.assign(site.begin() + 1, site.end());
  }

  // The pictures saved so far (final names only).
  std::vector<std::string> SavedPictures() const {
    std::vector<std::string> pictures;
    for (const std::string& file : Tree(DownloadFolder())) {
      if (file.ends_with(".jpg") && file.find("%&") == std::string::npos) pictures.push_back(file);
    }
    return pictures;
  }
  // Starts the crawl with `extra` arguments and waits until some pictures are saved.
  bool StartAndWaitForSomeFiles(TProgramRun& run, const std::vector<std::string>& extra) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), args_.begin(), args_.end());
    if (!Launch(run, args)) return false;
    return WaitFor([&] { return SavedPictures().size() >= kSavedBeforeStop || !run.Running(); }, kRunSeconds);
  }
  // Every saved picture holds exactly what the server serves.
  void ExpectSavedPicturesWhole() const {
    for (const std::string& file : SavedPictures()) {
      const std::string name = file.substr(file.rfind('/') + 1);
      EXPECT_EQ(ReadFile(DownloadFolder() + "/" + file), ReadFile(Path("site/pics/" + name))) << file;
    }
  }
  std::string AccessLog() const { return ReadFile(nginx_.ConfigFolder() + "/access.log"); }
  // The server's folder below the download folder.
  std::string Server() const { return "127.0.0.1_3A" + std::to_string(nginx_.Port()); }
  // The tree without the temporary files a killed run may leave.
  std::vector<std::string> FinalTree() const {
    std::vector<std::string> files;
    for (const std::string& file : Tree(DownloadFolder())) {
      if (file.find("%&") == std::string::npos) files.push_back(file);
    }
    return files;
  }

  TNginxServer nginx_;
  std::vector<std::string> args_;
  std::vector<std::string> expected_;
};

TEST_F(CrawlInterruptTest, SuspendedOnAnInterruptAndResumedByANewProcessFetchesNothingTwice) {
  const std::string suspendFile = Path("out/run.qnq");
  TProgramRun run;
  ASSERT_TRUE(StartAndWaitForSomeFiles(run, {"--suspend", suspendFile}));
  run.Signal(SIGINT);
  const TCrawlOutcome suspended = Collect(run.Wait(kRunSeconds));
  ASSERT_EQ(suspended.status, 3) << suspended.out << suspended.err;
  EXPECT_NE(suspended.out.find("Suspended to " + suspendFile), std::string::npos) << suspended.out;
  ExpectSavedPicturesWhole();
  ASSERT_LT(SavedPictures().size(), 24u) << "the crawl ended before the interrupt";

  // What the first process received whole (nginx logs a request when it
  // ends; one cut short by the suspend logs fewer bytes than the file has).
  // A file the server had sent but the crawl had not yet saved is still
  // unfinished and is rightly asked for again.
  const size_t firstLines = Lines(AccessLog()).size();
  const std::vector<std::string> saved = SavedPictures();
  const auto wasSaved = [&](const std::string& path) {
    for (const std::string& file : saved) {
      if (file.ends_with(path)) return true;
    }
    return false;
  };
  std::set<std::string> completed;
  for (const TLogged& request : Requests(AccessLog(), 0)) {
    if (request.status == "200" && wasSaved(request.path) &&
        request.bytes == ReadFile(Path("site" + request.path)).size()) {
      completed.insert(request.path);
    }
  }

  std::vector<std::string> resume{"--resume", suspendFile};
  resume.insert(resume.end(), args_.begin(), args_.end());
  const TCrawlOutcome resumed = Crawl(resume);
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(FinalTree(), expected_);
  ExpectSavedPicturesWhole();
  for (const TLogged& request : Requests(AccessLog(), firstLines)) {
    EXPECT_EQ(completed.count(request.path), 0u) << request.path << " fetched again";
  }
}

TEST_F(CrawlInterruptTest, KilledMidCrawlAndStartedAgainKeepsEarlierFilesAndOnlyRevalidatesThem) {
  TProgramRun run;
  ASSERT_TRUE(StartAndWaitForSomeFiles(run, {}));
  run.Signal(SIGKILL);
  ASSERT_EQ(run.Wait(kRunSeconds), 128 + SIGKILL);
  // No final name holds a partial file, whatever the kill interrupted.
  ExpectSavedPicturesWhole();
  ASSERT_LT(SavedPictures().size(), 24u) << "the crawl ended before the kill";
  // A file counts as done once it is in place and described; one killed
  // between the two steps is fetched again whole, which is as safe.
  std::set<std::string> described;
  for (const engine::TDescr3Rec& record : Descriptions(DownloadFolder() + "/" + Server() + "/pics")) {
    described.insert(Server() + "/pics/" + record.FileName);
  }
  std::vector<std::string> earlier;
  for (const std::string& file : SavedPictures()) {
    if (described.count(file) != 0) earlier.push_back(file);
  }
  ASSERT_FALSE(earlier.empty());
  const auto stamps = Stamps(DownloadFolder());

  const size_t firstLines = Lines(AccessLog()).size();
  const TCrawlOutcome again = Crawl(args_);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(FinalTree(), expected_);
  ExpectSavedPicturesWhole();
  const auto after = Stamps(DownloadFolder());
  std::set<std::string> earlierPaths;
  for (const std::string& file : earlier) {
    EXPECT_EQ(after.at(file), stamps.at(file)) << file << " was written again";
    earlierPaths.insert("/pics/" + file.substr(file.rfind('/') + 1));
  }
  for (const TLogged& request : Requests(AccessLog(), firstLines)) {
    if (earlierPaths.count(request.path) != 0) {
      EXPECT_EQ(request.status, "304") << request.path;
    }
  }
}

}  // namespace
}  // namespace vt::testing
