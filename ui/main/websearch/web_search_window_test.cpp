// The web image search in the window, against a scripted search engine on
// 127.0.0.1 and the real crawl engine: the start page's search command makes
// and runs the search project, and the full-size commands put the pictures
// in place of the thumbnails.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>

#include "engine/model/project.h"
#include "foundation/media/media_file.h"
#include "foundation/text/encoding.h"
#include "tests/support/scripted_server.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/browser/page_switch.h"
#include "ui/main/browser/start_commands.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/results/results_menu.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/results_tables.h"
#include "ui/main/websearch/full_size.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// A crawl on a loaded machine: many times what it needs when idle.
constexpr int kSearchRunMs = 240000;

// A JPEG of `width` x `height` in one colour.
std::string SearchJpeg(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

// Whether the picture's middle is near `colour` (JPEG shifts it a little).
bool SearchColourNear(const std::string& path, QRgb colour) {
  const QImage image(QString::fromStdString(path));
  if (image.isNull()) return false;
  const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
  return std::abs(qRed(middle) - qRed(colour)) < 24 && std::abs(qGreen(middle) - qGreen(colour)) < 24 &&
         std::abs(qBlue(middle) - qBlue(colour)) < 24;
}

// One picture of the search: its thumbnail id and its path on the server.
struct TPicture {
  const char* Id;
  const char* Path;  // below "/full/"
  bool Exists;
  QRgb Colour;
};
// Page 0 and page 1 (start=18). Two pictures share the name "cat.jpg"; the
// last one is gone from its server.
const TPicture kPage0[] = {{"ID1", "a/cat.jpg", true, qRgb(200, 30, 30)}, {"ID2", "dog.jpg", true, qRgb(30, 200, 30)}};
const TPicture kPage1[] = {{"ID3", "b/cat.jpg", true, qRgb(30, 30, 200)},
                           {"ID4", "missing.jpg", false, qRgb(200, 200, 30)}};

// A full-size search for "lions": its thumbnails stand for pictures whose
// names decode to paths outside any folder, or hold a NUL byte.
const TPicture kLions[] = {{"ID5", "lion.jpg", true, qRgb(200, 120, 30)},
                           {"ID6", "%252e%252e%252fevil.jpg", true, qRgb(30, 120, 200)},
                           {"ID7", "nul%2500byte.jpg", true, qRgb(120, 30, 200)}};

class WebSearchWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    ASSERT_TRUE(server_.Start([this](vt::testing::TScriptedConnection& c) { Serve(c); }));
    WriteSettingText("SearchHost", Host());
    WriteSettingText("PDir", ProjectsFolder());
    fs::create_directories(Path("dl"));
    WriteSettingText("DDir", Path("dl") + "/");
    WriteSettingDWord("ConfirmHideDPanel", 0);
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  std::string Full(const TPicture& picture) const { return "http://" + Host() + "/full/" + picture.Path; }
  std::string SearchFolder() const { return Path("dl") + "/Search for cats.images/"; }

  std::string Page(const TPicture* pictures, size_t count) const {
    std::string html = "<html><body>\n";
    for (size_t i = 0; i < count; ++i) {
      const TPicture& p = pictures[i];
      html += "<a href=\"/imgres?imgurl=" + Full(p) + "&imgrefurl=http://" + Host() + "/&h=120&w=160&tbnid=" + p.Id +
              ":&tbnh=12\"><img src=\"/images?q=tbn:" + p.Id + ":" + Full(p) + "\"></a>\n";
    }
    return html + "</body></html>\n";
  }

  const TPicture* Find(const std::string& text) const {
    for (const auto& [page, count] : {std::pair{kPage0, 2}, std::pair{kPage1, 2}, std::pair{kLions, 3}}) {
      for (int i = 0; i < count; ++i) {
        if (text.find(page[i].Id + std::string(":")) != std::string::npos) return &page[i];
        if (text == std::string("/full/") + page[i].Path) return &page[i];
      }
    }
    return nullptr;
  }

  void Serve(vt::testing::TScriptedConnection& c) {
    const std::string request = c.ReadRequest();
    if (request.empty()) return;
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
    }
    std::string type = "image/jpeg";
    std::string body;
    const TPicture* picture = Find(path);
    if (path.starts_with("/images?hl=")) {
      type = "text/html";
      if (path.find("q=lions&start=0") != std::string::npos) {
        body = Page(kLions, 3);
      } else if (path.ends_with("&start=0")) {
        body = Page(kPage0, 2);
      }
      if (path.ends_with("&start=18")) body = Page(kPage1, 2);
    } else if (path.find("q=tbn:") != std::string::npos && picture != nullptr) {
      body = SearchJpeg(16, 12, picture->Colour);
    } else if (path.starts_with("/full/") && picture != nullptr && picture->Exists) {
      body = SearchJpeg(160, 120, picture->Colour);
    }
    const std::string status = body.empty() ? "404 Not Found" : "200 OK";
    if (body.empty()) {
      type = "text/html";
      body = "<html>gone</html>";
    }
    c.Send("HTTP/1.0 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
  }

  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t Asked(const std::string& fragment) {
    const std::vector<std::string> all = Requests();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& r) { return r.find(fragment) != std::string::npos; }));
  }

  // Requests of exactly `path`.
  size_t Exactly(const std::string& path) {
    const std::vector<std::string> all = Requests();
    return static_cast<size_t>(std::count(all.begin(), all.end(), path));
  }

  QString Status() const { return form_->DownloadControl()->StatusLabel()->text(); }
  bool Idle() const {
    const engine::TDClass* project = ProjectOfNode(form_->ProjectTree()->currentItem());
    return project == nullptr || !ProjectRunning(*project);
  }
  TResultsTables& Tables() const { return *form_->ResultsTables(); }
  std::string URLOf(const std::string& name) const { return Tables().GetFileMapURL(SearchFolder() + name); }
  foundation::TMediaSize SizeOf(const std::string& path) const {
    return foundation::GetMediaSize(foundation::Utf8ToWide(path));
  }
  bool TempDownloadShown() const {
    const QTreeWidgetItem* root = form_->ProjectTree()->topLevelItem(0);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
      if (root->child(i)->text(0).contains(QLatin1String(kTempDownloadCaption))) return true;
    }
    return false;
  }

  // The start page's search command, as its panel sends it.
  void SearchFor(const std::string& keywords, const std::string& size) {
    form_->StartCommands()->Run(ParseStartCommand("WebSearch=" + keywords + "&Count=36&Size=" + size));
    ASSERT_TRUE(WaitFor([this] { return Asked("&start=0") > 0; }, 60000));
    ASSERT_TRUE(
        WaitFor([this] { return Idle() && Status().endsWith(QLatin1String("Download complete")); }, kSearchRunMs))
        << Status().toStdString();
  }

  TMapNode* NodeOf(const std::string& path) const {
    const TResultsTree& tree = form_->ResultsPage()->Tree();
    for (int i = 0; i < tree.NodeCount(); ++i) {
      if (TResultsTree::GetMapNodePath(tree.NodeAt(i)) == path) return tree.NodeAt(i);
    }
    return nullptr;
  }

  vt::testing::TScriptedServer server_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

TEST_F(WebSearchWindowTest, AThumbnailSearchSavesThumbnailsThatTheFullSizeCommandsReplace) {
  Start();
  SearchFor("cats", "Thumb");
  // Two result pages of 18 for 36 results.
  EXPECT_EQ(Asked("/images?hl=en&q=cats&start=0"), 1u);
  EXPECT_EQ(Asked("/images?hl=en&q=cats&start=18"), 1u);
  EXPECT_EQ(Asked("&start=36"), 0u);
  ASSERT_EQ(Selected(), "Search for cats.xml");
  EXPECT_EQ(XmlElement("Search for cats", "rfilesin"), foundation::Base64Encode("q=tbn:\r\n x"));
  EXPECT_TRUE(fs::exists(ProjectsFolder() + "Search for cats.vtp"));

  // Each thumbnail is recorded with its full-size picture; the second
  // "cat.jpg" is saved under a numbered name (a copy saved while the first
  // was there settles under it once the saved-file check has looked).
  const std::string cat = SearchFolder() + "cat.jpg";
  ASSERT_TRUE(WaitFor([&] {
    return fs::exists(cat) && fs::exists(SearchFolder() + "cat1.jpg") && !fs::exists(SearchFolder() + "Tempcat.jpg");
  })) << SearchFolder();
  std::set<std::string> recorded;
  for (const char* name : {"cat.jpg", "cat1.jpg", "dog.jpg", "missing.jpg"}) recorded.insert(URLOf(name));
  const std::set<std::string> expected = {"big:" + Full(kPage0[0]), "big:" + Full(kPage1[0]), "big:" + Full(kPage0[1]),
                                          "big:" + Full(kPage1[1])};
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(SizeOf(cat), (foundation::TMediaSize{16, 12}));
  // The results' header shows the search picture, which the project keeps.
  const auto* title = form_->findChild<TProjectTitle*>();
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->ProjectIcon()->property("vtPicture").toString().toStdString(),
            ProjectsFolder() + "Search for cats.jpg");
  EXPECT_FALSE(title->ProjectIcon()->pixmap().isNull());

  // A file of the same name outside the search's folder.
  WriteFile("dl/cat.jpg", "not a picture of the search");
  // The copy of dog.jpg's picture cannot be made: a folder has its name.
  WriteFile("dl/Search for cats.images/Tempdog.jpg/in the way", "");

  // "Download all full images" from the results' menu.
  const size_t before = Requests().size();
  form_->ResultsPage()->ViewerMenu().Item(kItemDownloadAllFull)->trigger();
  ASSERT_TRUE(WaitFor([this] { return TempDownloadShown(); }, kSearchRunMs));
  ASSERT_TRUE(WaitFor([this] { return !TempDownloadShown() && !URLOf("cat.jpg").starts_with("big:"); }, kSearchRunMs));
  EXPECT_EQ(DownloadSession().ProjectMode, kThumbnailSearchProject);
  EXPECT_GE(Requests().size(), before + 4);

  for (const char* name : {"cat.jpg", "cat1.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SizeOf(SearchFolder() + name), (foundation::TMediaSize{160, 120}));
    EXPECT_FALSE(URLOf(name).starts_with("big:")) << URLOf(name);
    int32_t width = 0, height = 0;
    Tables().GetFileMapDimensions(SearchFolder() + name, width, height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
  }
  // Each picture went to the thumbnail recorded with its own URL.
  for (const char* name : {"cat.jpg", "cat1.jpg"}) {
    const TPicture* picture = Find(URLOf(name).substr(URLOf(name).find("/full/")));
    ASSERT_NE(picture, nullptr) << URLOf(name);
    EXPECT_TRUE(SearchColourNear(SearchFolder() + name, picture->Colour)) << name;
  }
  // The picture that could not be put in place leaves its thumbnail and
  // "big:", and so does the one gone from its server.
  EXPECT_EQ(URLOf("dog.jpg"), "big:" + Full(kPage0[1]));
  EXPECT_EQ(SizeOf(SearchFolder() + "dog.jpg"), (foundation::TMediaSize{16, 12}));
  EXPECT_EQ(URLOf("missing.jpg"), "big:" + Full(kPage1[1]));
  EXPECT_EQ(SizeOf(SearchFolder() + "missing.jpg"), (foundation::TMediaSize{16, 12}));
  EXPECT_EQ(ReadFile(Path("dl/cat.jpg")), "not a picture of the search");
  EXPECT_TRUE(DownloadSession().FullSizeFileList.empty());
  // Nothing is left behind in the temporary folder.
  for (const char* name : {"cat.jpg", "cat1.jpg", "dog.jpg"}) EXPECT_FALSE(fs::exists(form_->TempFolder() + name));

  // Once the way is clear, "Download full image" on it puts it in place.
  fs::remove_all(SearchFolder() + "Tempdog.jpg");
  TMapNode* dog = NodeOf(SearchFolder() + "dog.jpg");
  ASSERT_NE(dog, nullptr);
  form_->ResultsPage()->Tree().Tree().clearSelection();
  dog->setSelected(true);
  form_->ResultsPage()->ViewerMenu().Item(kItemDownloadFull)->trigger();
  ASSERT_TRUE(WaitFor([this] { return !TempDownloadShown() && !URLOf("dog.jpg").starts_with("big:"); }, kSearchRunMs));
  EXPECT_EQ(SizeOf(SearchFolder() + "dog.jpg"), (foundation::TMediaSize{160, 120}));
  EXPECT_EQ(Exactly("/full/dog.jpg"), 2u);
  EXPECT_EQ(Exactly("/full/a/cat.jpg"), 1u);

  // A second "Download full image" on a replaced picture finds nothing.
  TMapNode* node = NodeOf(cat);
  ASSERT_NE(node, nullptr);
  form_->ResultsPage()->Tree().Tree().clearSelection();
  node->setSelected(true);
  const size_t afterAll = Requests().size();
  form_->ResultsPage()->ViewerMenu().Item(kItemDownloadFull)->trigger();
  EXPECT_FALSE(TempDownloadShown());
  QTest::qWait(300);
  EXPECT_EQ(Requests().size(), afterAll);

  // A double-click on the thumbnail still waiting for its picture starts
  // its download.
  TMapNode* missing = NodeOf(SearchFolder() + "missing.jpg");
  ASSERT_NE(missing, nullptr);
  QTreeWidget& tree = form_->ResultsPage()->Tree().Tree();
  tree.scrollToItem(missing);
  const QRect rect = tree.visualItemRect(missing);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, rect.center());
  ASSERT_TRUE(WaitFor([this] { return Exactly("/full/missing.jpg") == 2; }, 60000));
  ASSERT_TRUE(WaitFor([this] { return !TempDownloadShown(); }, kSearchRunMs));
  EXPECT_EQ(URLOf("missing.jpg"), "big:" + Full(kPage1[1]));

  // The viewer shows the full-size picture in the thumbnail's place: its
  // status line names the picture's size.
  {
    form_->resize(1000, 700);
    form_->show();
    QTreeWidget& map = form_->ResultsPage()->Tree().Tree();
    map.setCurrentItem(NodeOf(cat));
    form_->ResultsPage()->Tree().FlushChange();
    ASSERT_TRUE(
        WaitFor([this] { return form_->StatusBar()->currentMessage().contains(QLatin1String("160x120")); }, 30000))
        << form_->StatusBar()->currentMessage().toStdString();
    EXPECT_TRUE(form_->StatusBar()->currentMessage().startsWith(QLatin1String("cat.jpg")));
    vt::testing::GrabPng(*form_, "replaced");
  }
}

TEST_F(WebSearchWindowTest, AFullSizeSearchSavesThePicturesUnderTheirOwnNamesInsideItsFolder) {
  Start();
  SearchFor("lions", "Big");
  const std::string folder = Path("dl") + "/Search for lions.images/";
  EXPECT_EQ(XmlElement("Search for lions", "loadfromstartingserver"), "1");
  EXPECT_EQ(DownloadSession().ProjectMode, kFullSizeSearchProject);
  // Each thumbnail was fetched from its picture.
  for (const TPicture& lion : kLions) EXPECT_EQ(Exactly(std::string("/full/") + lion.Path), 1u) << lion.Path;
  const std::pair<const char*, const TPicture*> saved[] = {
      {"lion.jpg", &kLions[0]}, {"evil.jpg", &kLions[1]}, {"nulbyte.jpg", &kLions[2]}};
  for (const auto& [name, picture] : saved) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SizeOf(folder + name), (foundation::TMediaSize{160, 120}));
    EXPECT_TRUE(SearchColourNear(folder + name, picture->Colour));
  }
  // Nothing was written beside the search's folder or above it.
  std::vector<std::string> outside;
  for (const auto& entry : fs::recursive_directory_iterator(Home())) {
    const std::string path = entry.path().string();
    if (entry.path().filename() == "evil.jpg" && !path.starts_with(folder)) outside.push_back(path);
  }
  EXPECT_TRUE(outside.empty()) << outside.front();
  EXPECT_FALSE(fs::exists(Path("dl/evil.jpg")));
}

}  // namespace
}  // namespace vt::ui
