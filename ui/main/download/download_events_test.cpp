// A project run by the window against nginx on 127.0.0.1: the naming mask,
// re-downloads settled against the earlier files, names that stay inside the
// project's folder, and the Channels rows while the connections are busy.
#include "ui/main/download/download_events.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/text/encoding.h"
#include "tests/support/nginx_server.h"
#include "ui/main/download/channels.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/saved_files.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 6;
constexpr char kTypes[] = "types { text/html html; image/jpeg jpg; }\n";

class DownloadEventsWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    WriteSettingDWord("ConfirmHideDPanel", 0);
  }

  // The site: a page with `kPictures` pictures and links whose names try to
  // leave the folder.
  void WriteSite() {
    std::string page = "<html><body>\n";
    for (int i = 0; i < kPictures; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      WriteFile("site/" + name, Picture(i, 1));
      page += "<img src=\"" + name + "\">\n";
    }
    for (const char* hostile : {"%2e%2e%2f%2e%2e%2fescape.jpg", "a%2Fb.jpg", "x%00y.jpg"}) {
      page += "<img src=\"" + std::string(hostile) + "\">\n";
    }
    WriteFile("site/index.html", page + "</body></html>\n");
  }
  static std::string Picture(int i, int version) {
    return "\xFF\xD8\xFF\xE0 picture " + std::to_string(i) + " version " + std::to_string(version) + "\xFF\xD9";
  }

  // Opens "Cats" (start URL `url`, files into "pics", `mask`) and starts it.
  engine::TDClass& StartCats(const std::string& url, const std::string& mask) {
    if (form_ == nullptr) {
      // Any picture size and dimensions.
      MakeProject("Cats", url, Path("pics"),
                  {{"mask", mask},
                   {"minsize", "0"},
                   {"maxsize", "0"},
                   {"minwidth", "0"},
                   {"maxwidth", "0"},
                   {"minheight", "0"},
                   {"maxheight", "0"},
                   {"banners", "0"}});
      StoreRecentList({Xml("Cats")});
      Start();
      form_->ProjectOpener()->OpenAndShow();
    }
    engine::TDClass* project = ProjectOfNode(form_->ProjectTree()->currentItem());
    EXPECT_NE(project, nullptr);
    form_->DownloadControl()->tbnStartDClick();
    EXPECT_TRUE(ProjectRunning(*project));
    return *project;
  }
  void WaitForEnd(engine::TDClass& project) {
    ASSERT_TRUE(WaitFor(
        [&] { return !ProjectRunning(project) && form_->DownloadEvents()->SavedFiles().Pending() == 0; }, 120000));
  }
  // Every file below "pics" but the engine's description files, by its
  // path relative to it, with its content.
  std::map<std::string, std::string> Saved() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Path("pics"))) {
      if (!entry.is_regular_file() || entry.path().filename() == "Descr.QN3") continue;
      files[fs::relative(entry.path(), Path("pics")).string()] = ReadFile(entry.path());
    }
    return files;
  }
  // Whether every file of the test's home lies where it should: nothing
  // outside "pics", "site" and the window's own folders.
  bool NothingEscaped() const {
    for (const auto& entry : fs::recursive_directory_iterator(Home())) {
      const std::string name = entry.path().filename().string();
      if (name.find("escape") != std::string::npos && entry.path().string().find(Path("pics/")) != 0) return false;
    }
    return true;
  }

  vt::testing::TNginxServer nginx_;
};

TEST_F(DownloadEventsWindowTest, MaskNamesPicturesAndAReDownloadIsCheckedAgainstTheEarlierFile) {
  WriteSite();
  ASSERT_TRUE(nginx_.Start(Path("site"), kTypes));
  engine::TDClass& project = StartCats(nginx_.Url("/"), "<projectname>_<i>");
  WaitForEnd(project);

  // The pictures as Cats_<n>.jpg, each once, with the names the links
  // tried to give kept inside the folder.
  std::map<std::string, std::string> first = Saved();
  std::set<std::string> pictures;
  std::map<std::string, std::string> nameOfContent;
  for (const auto& [name, content] : first) {
    EXPECT_TRUE(std::regex_match(name, std::regex("Cats_[0-9]+\\.[a-z]+"))) << name;
    if (content.find("picture") != std::string::npos) nameOfContent[content] = name;
  }
  ASSERT_EQ(nameOfContent.size(), static_cast<size_t>(kPictures));
  EXPECT_TRUE(NothingEscaped());

  // The second run names the same files the same way: each arrives as
  // "Temp" + its earlier name and is compared with it. Equal ones go; the
  // one that changed stays beside the earlier file under a numbered name.
  WriteFile("site/p2.jpg", Picture(2, 2));
  StartCats(nginx_.Url("/"), "");
  WaitForEnd(project);
  std::map<std::string, std::string> second = Saved();
  const std::string earlier = nameOfContent[Picture(2, 1)];
  const std::string numbered = earlier.substr(0, earlier.size() - 4) + "1.jpg";
  EXPECT_EQ(second[earlier], Picture(2, 1));
  EXPECT_EQ(second[numbered], Picture(2, 2));
  second.erase(numbered);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(NothingEscaped());
}

TEST_F(DownloadEventsWindowTest, ARedirectedStartURLReplacesTheProjectsURLOnce) {
  WriteFile("site/new/index.html", "<html><body><img src=\"p.jpg\"></body></html>\n");
  WriteFile("site/new/p.jpg", Picture(0, 1));
  ASSERT_TRUE(nginx_.Start(Path("site"), std::string(kTypes) + "location = /old/ { return 301 /new/; }\n"));
  engine::TDClass& project = StartCats(nginx_.Url("/old/"), "");
  WaitForEnd(project);
  const std::string moved = "http://127.0.0.1:" + std::to_string(nginx_.Port()) + "/new/";
  EXPECT_EQ(project.URL, moved);
  EXPECT_EQ(XmlElement("Cats", "projecturl"), foundation::Base64Encode(moved));
  EXPECT_TRUE(DownloadSession().URLMovedHandled);
  EXPECT_EQ(Saved().size(), 1u);
}

// Under a real display: while a slow location holds every connection, each
// of them has a busy row.
using DownloadEventsXvfbTest = DownloadEventsWindowTest;

TEST_F(DownloadEventsXvfbTest, EveryBusyConnectionHasABusyRow) {
  WriteSettingDWord("Channels", 3);
  std::string page = "<html><body>\n";
  for (int i = 0; i < 6; ++i) page += "<img src=\"/slow/s" + std::to_string(i) + ".jpg\">\n";
  WriteFile("site/index.html", page + "</body></html>\n");
  for (int i = 0; i < 6; ++i) WriteFile("site/slow/s" + std::to_string(i) + ".jpg", std::string(200000, 'x'));
  ASSERT_TRUE(nginx_.Start(Path("site"), std::string(kTypes) + "location /slow/ { limit_rate 20k; }"));
  engine::TDClass& project = StartCats(nginx_.Url("/"), "");
  engine::TQueueManager& manager = *form_->QueueManager();
  QTreeWidget& rows = *form_->ProjectLog();
  // The list writes the rows it shows on the screen.
  form_->show();
  ASSERT_TRUE(WaitFor([&] { return rows.isVisible(); }));
  const auto busy = [&] {
    int connections = 0, busyRows = 0;
    for (size_t i = 0; i < manager.Connections.size(); ++i) {
      connections += manager.Connections[i]->Active() ? 1 : 0;
      const QTreeWidgetItem* row = rows.topLevelItem(static_cast<int>(i));
      const QVariant image = row != nullptr ? row->data(0, kImageRole) : QVariant();
      busyRows += image.isValid() && image.toInt() != 4 ? 1 : 0;
    }
    return std::pair{connections, busyRows};
  };
  ASSERT_TRUE(WaitFor([&] { return busy().first == static_cast<int>(manager.Connections.size()); }));
  ASSERT_TRUE(WaitFor([&] { return busy().second == busy().first; }));
  for (int i = 0; i < rows.topLevelItemCount(); ++i) {
    EXPECT_TRUE(rows.topLevelItem(i)->text(0).startsWith("HTTP")) << i;
    EXPECT_TRUE(rows.topLevelItem(i)->text(0).endsWith(":")) << i;
  }
  form_->DownloadControl()->tbnStopDClick();
  WaitForEnd(project);
}

}  // namespace
}  // namespace vt::ui
