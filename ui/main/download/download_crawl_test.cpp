// The window's download commands against a real server: a generated site of
// nested pages and pictures on nginx (127.0.0.1), crawled by Start, and
// suspended, quit and resumed.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "tests/support/access_log.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/test_paths.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// A crawl on a loaded machine: many times what it needs when idle.
constexpr int kCrawlMs = 240000;

// The saved files below `folder` as sorted relative paths, without the
// engine's description files and temporary names.
std::vector<std::string> SavedTree(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    if (name == "Descr.QN3" || name.starts_with("%&") || name.ends_with(".tmp")) continue;
    files.push_back(it->path().string().substr(folder.size() + 1));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class DownloadCrawlTest : public vt::testing::TWindowTest {
 protected:
  // Serves the generated site; `pageDirectives` go into the location of its
  // pages (a slow one, say). The start URL.
  std::string StartSite(int depth, const std::string& pageDirectives = "") {
    fs::create_directories(Path("site"));
    const std::string python = vt::testing::RequireProgram("python3");
    EXPECT_TRUE(nginx_.Start(Path("site"),
                             "types { text/html html; text/css css; image/gif gif; }\n"
                             "    location = /twin { default_type text/html; alias " +
                                 Path("site") + "/twin.page; }\n    location ~ \\.html$ { " + pageDirectives + " }\n"));
    std::string output;
    EXPECT_TRUE(vt::testing::RunProgram({python, vt::testing::SourcePath("tests/support/crawl_tree.py"), "site",
                                         Path("site"), std::to_string(nginx_.Port()), std::to_string(depth), "4", "10"},
                                        "", &output));
    return vt::testing::TextLines(output).at(0);
  }

  // The window with the project "Cats" of `url` opened and shown.
  engine::TDClass& OpenCats(const std::string& url) {
    MakeProject("Cats", url, Path("dl"), {{"depth", "6"}});
    StoreRecentList({Xml("Cats")});
    Start();
    form_->ProjectOpener()->OpenAndShow();
    engine::TDClass* project = ProjectOfNode(form_->ProjectTree()->currentItem());
    EXPECT_NE(project, nullptr);
    return *project;
  }

  QString Status() const { return form_->DownloadControl()->StatusLabel()->text(); }
  // The paths in the file map of "Cats", read by SQL from another process,
  // as the files below `folder` (SavedTree's form).
  std::vector<std::string> MappedTree(const std::string& folder) const {
    std::string output;
    vt::testing::RunProgram({vt::testing::BuiltFile("vtsql"), "run", ProjectsFolder(), "SELECT PathField FROM Cats"},
                            "", &output);
    std::vector<std::string> rows = vt::testing::TextLines(output);
    if (rows.empty() || rows[0].starts_with("SQL error")) return rows;
    std::vector<std::string> files;
    for (size_t i = 1; i < rows.size(); ++i) {
      files.push_back(rows[i].starts_with(folder + "/") ? rows[i].substr(folder.size() + 1) : rows[i]);
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  bool Ended(const char* text) const { return Status().endsWith(QString::fromLatin1(text)); }

  vt::testing::TNginxServer nginx_;
};

TEST_F(DownloadCrawlTest, StartCrawlsTheSiteAsTheCrawlerWouldAndTheEndIsWrittenDown) {
  const std::string url = StartSite(3);
  engine::TDClass& project = OpenCats(url);
  // The crawler gets the project as the window built it.
  WriteFile("project.txt", engine::SaveObjectToText(project));

  TPromptAnswer tick;
  // When the end is told, every saved file has its row in the map, as
  // another process reads it (the files saved last included).
  std::vector<std::string> savedAtEnd, mappedAtEnd;
  tick.Fill = [&](TDesktopForm& dialog) {
    dynamic_cast<TdlgInfo&>(dialog).NotShowAgainBox()->setChecked(true);
    savedAtEnd = SavedTree(Path("dl"));
    mappedAtEnd = MappedTree(Path("dl"));
  };
  Script().Expect(TPromptKind::kDialog, "", tick);
  Action("btnStartD")->trigger();
  EXPECT_TRUE(Action("stop1")->isEnabled());
  EXPECT_FALSE(Action("Start1")->isEnabled());
  EXPECT_TRUE(form_->DownloadControl()->RefreshTimer()->isActive());
  ASSERT_TRUE(WaitFor([this] { return Ended("Download complete"); }, kCrawlMs)) << Status().toStdString();
  EXPECT_TRUE(Script().Verify());
  EXPECT_FALSE(ProjectRunning(project));
  EXPECT_FALSE(form_->DownloadControl()->RefreshTimer()->isActive());
  EXPECT_EQ(ReadSettingDWord("ConfirmHideDPanel", 1), 0);
  EXPECT_EQ(XmlElement("Cats", "status"), "1");
  EXPECT_NE(XmlElement("Cats", "dfiles"), "0");

  const std::vector<std::string> saved = SavedTree(Path("dl"));
  ASSERT_GE(saved.size(), 20u);
  EXPECT_EQ(savedAtEnd, saved);
  EXPECT_EQ(mappedAtEnd, saved);
  std::string crawlOut;
  // The site's folder probes answer 403, which the crawler counts as errors
  // in its exit status: what it saved is what counts.
  vt::testing::RunProgram(
      {vt::testing::BuiltFile("vistrel-crawl"), "-q", "-o", Path("dl2"), "--project", Path("project.txt")}, "",
      &crawlOut);
  ASSERT_NE(crawlOut.find("Files saved"), std::string::npos) << crawlOut;
  EXPECT_EQ(saved, SavedTree(Path("dl2")));
}

TEST_F(DownloadCrawlTest, ASuspendedCrawlResumesAfterARestartWithoutFetchingACompletedFileTwice) {
  // Slow pages keep the crawl going long enough to suspend it midway; they
  // are slow while the file "slow" is there, and full speed after the resume.
  WriteFile("slow", "");
  const std::string url =
      StartSite(3, "set $rate 0; if (-f " + Path("slow") + ") { set $rate 100; } limit_rate $rate;");
  WriteSettingDWord("ConfirmHideDPanel", 0);
  engine::TDClass& project = OpenCats(url);
  Action("btnStartD")->trigger();
  ASSERT_TRUE(WaitFor([this] { return SavedTree(Path("dl")).size() >= 5; }, kCrawlMs));
  Action("tbnSuspend")->trigger();
  ASSERT_TRUE(WaitFor([this] { return Ended("Downloading suspended"); }, kCrawlMs)) << Status().toStdString();
  EXPECT_FALSE(ProjectRunning(project));
  EXPECT_TRUE(fs::exists(ProjectsFolder() + "Cats.qnq"));
  EXPECT_TRUE(fs::exists(ProjectsFolder() + "Cats.qnqh"));
  EXPECT_EQ(XmlElement("Cats", "status"), "0");
  fs::remove(Path("slow"));
  // What was saved by then, as the paths it was fetched from, and where the
  // server's log stands.
  std::set<std::string> savedPaths;
  for (const std::string& file : SavedTree(Path("dl"))) savedPaths.insert(file.substr(file.find('/')));
  const size_t savedBefore = savedPaths.size();
  const size_t requestsBefore = vt::testing::Requests(ReadFile(nginx_.ConfigFolder() + "/access.log")).size();

  // Quit: the queue files go into the archive; start again and open it.
  Quit();
  EXPECT_FALSE(fs::exists(ProjectsFolder() + "Cats.qnq"));
  Start();
  form_->ProjectOpener()->OpenAndShow();
  ASSERT_EQ(Selected(), "Cats.xml");
  ASSERT_TRUE(form_->DownloadControl()->Suspended());
  EXPECT_TRUE(Action("tbnSuspend")->isChecked());
  engine::TDClass& resumed = *ProjectOfNode(form_->ProjectTree()->currentItem());
  Action("tbnSuspend")->trigger();
  EXPECT_TRUE(ProjectRunning(resumed));
  ASSERT_TRUE(WaitFor([this] { return Ended("Download complete"); }, kCrawlMs)) << Status().toStdString();
  EXPECT_FALSE(fs::exists(ProjectsFolder() + "Cats.qnq"));
  EXPECT_FALSE(fs::exists(ProjectsFolder() + "Cats.qnqh"));
  EXPECT_GT(SavedTree(Path("dl")).size(), savedBefore);

  // No file that was saved before the suspend is asked for again (a file
  // the server had sent but the suspend stopped before it was saved is
  // fetched anew, as it must be).
  const std::vector<vt::testing::TLogged> requests =
      vt::testing::Requests(ReadFile(nginx_.ConfigFolder() + "/access.log"));
  ASSERT_GT(requests.size(), requestsBefore);
  for (size_t i = requestsBefore; i < requests.size(); ++i) {
    EXPECT_EQ(savedPaths.count(requests[i].path), 0u) << requests[i].path << " fetched again";
  }
  // And each of them was fetched once before.
  for (const std::string& path : savedPaths) {
    EXPECT_EQ(std::count_if(requests.begin(), requests.begin() + static_cast<long>(requestsBefore),
                            [&path](const vt::testing::TLogged& request) { return request.path == path; }),
              1)
        << path;
  }
}

}  // namespace
}  // namespace vt::ui
