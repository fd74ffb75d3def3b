// The news banner in the main window: the loader started with the window
// asks the news server the settings name, names the update in the status
// bar, and the start page carries the banner of the pack fetched last.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/params.h"
#include "platform/registry.h"
#include "platform/zip_archive.h"
#include "tests/support/scripted_server.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/main_form.h"
#include "ui/main/news/news_banner.h"
#include "ui/main/news/news_loader.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using vt::testing::TScriptedConnection;
using vt::testing::TScriptedServer;
using vt::testing::TScriptGate;

constexpr char kWindowPack[] = "22222222-3333-4444-5555-666666666666.zip";

std::string WindowReply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(NewsLanguageTest, TheLanguageIsNamedAfterTheFirstUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"vt_en.int", "en"}, {"/x/y/vt_de.int", "de"}, {"vt_pt_br.int", "pt"}, {"english.int", ""}, {"vt_.int", ".i"}};
  for (const auto& [file, language] : cases) EXPECT_EQ(NewsLanguageOf(file), language) << file;
}

class NewsWindowTest : public vt::testing::TMainFormTest {
 protected:
  void TearDown() override {
    form_.reset();
    engine::InitParams();
    TMainFormTest::TearDown();
  }
  TMainForm& Start() {
    TMainFormSeams seams;
    seams.ProgramFolder = Path("prog");
    seams.Terminate = [] {};
    seams.StartVersionCheck = [] {};
    seams.StartNewsLoader = [](TMainForm& form) { form.StartNews(); };
    form_ = MakeForm<TMainForm>(std::move(seams));
    return *form_;
  }
  // A pack of a page with one picture of 300 x 180.
  std::string Pack() {
    QImage image(300, 180, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 220));
    image.save(QString::fromStdString(Path("b.png")), "PNG");
    std::ofstream(Path("code.html")) << "<div id=\"ads\"><img src=\"b.png\" onerror=\"probe=1\"></div>";
    platform::TZipWriter writer(Path("pack.zip"));
    std::string error;
    EXPECT_TRUE(writer.AddFile("code.html", Path("code.html"), &error));
    EXPECT_TRUE(writer.AddFile("b.png", Path("b.png"), &error));
    EXPECT_TRUE(writer.Commit(&error)) << error;
    std::ifstream in(Path("pack.zip"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(NewsWindowTest, TheWindowsLoaderShowsItsUpdateAndTheStartPageCarriesTheNewBanner) {
  const std::string pack = Pack();
  std::mutex lock;
  std::vector<std::string> requests;
  TScriptedServer server;
  TScriptGate release;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(request);
    }
    if (request.find("/qv/getnews.asp?id=38 ") != std::string::npos) {
      release.Wait();
      connection.Send(WindowReply(std::string(kWindowPack) + "=3\r\n"));
    } else {
      connection.Send(WindowReply(pack));
    }
  }));
  WriteSettingText(kNewsHostSetting, "127.0.0.1:" + std::to_string(server.Port()));
  WriteSettingText("DDir", Path("dl/"));
  TMainForm& form = Start();
  ASSERT_NE(form.News(), nullptr);
  // The default pack is shown at once; the list is being asked for.
  const std::string news = Path("dl/News/");
  EXPECT_TRUE(fs::exists(news + kDefaultNewsPack));
  EXPECT_NE(form.News()->NewsPageText().find("class=\"ad\""), std::string::npos) << form.News()->NewsPageText();
  EXPECT_EQ(form.StatusBar()->currentMessage().toStdString(), "Updating news");
  // The start page reloaded with the new banner may put its hovered-link
  // text over the message at any moment after: every message shown counts.
  auto shown = std::make_shared<std::vector<std::string>>();
  QObject::connect(form.StatusBar(), &QStatusBar::messageChanged,
                   [shown](const QString& text) { shown->push_back(text.toStdString()); });
  release.Open();
  ASSERT_TRUE(WaitFor([&] { return !form.News()->Loader()->Running(); }));
  EXPECT_NE(std::find(shown->begin(), shown->end(), "Update news finished"), shown->end())
      << ::testing::PrintToString(*shown);
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("Accept-Language: en\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].rfind(std::string("GET /download/packs/") + kWindowPack + " HTTP/", 0), 0u) << requests[1];
  }
  // The start page holds the new banner, its picture unpacked and without
  // the handler.
  const std::string banner = form.News()->NewsPageText();
  EXPECT_EQ(banner.find("onerror"), std::string::npos) << banner;
  const std::string picture = QUrl::fromLocalFile(QString::fromStdString(news + "Temp/b.png")).toString().toStdString();
  EXPECT_NE(banner.find(picture), std::string::npos) << banner;
  EXPECT_EQ(QImage(QString::fromStdString(news + "Temp/b.png")).size(), QSize(300, 180));
  const std::string page = form.CreateProjectsThumbs();
  std::ifstream in(page, std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(html.find(banner), std::string::npos);
  platform::TRegValue day;
  EXPECT_TRUE(platform::RegQueryValue(platform::TRegRoot::kCurrentUser, "Software\\Quorvane\\Vistrel\\Parameters\\News",
                                      "RecentUpdateDate", &day));
  // At the end the default pack and the unpacked pictures go; the pack stays.
  form_.reset();
  EXPECT_FALSE(fs::exists(news + kDefaultNewsPack));
  EXPECT_FALSE(fs::exists(news + "Temp"));
  EXPECT_TRUE(fs::exists(news + kWindowPack));
}

class NewsWindowXvfbTest : public vt::testing::TWindowTest {
 protected:
  // Runs `script` in the page and waits for its result as text.
  std::string Evaluate(TWebBrowser* browser, const QString& script) {
    QString result;
    bool answered = false;
    browser->page()->runJavaScript(script, [&](const QVariant& value) {
      result = value.toString();
      answered = true;
    });
    if (!WaitFor([&] { return answered; })) return "<no answer>";
    return result.toStdString();
  }
};

TEST_F(NewsWindowXvfbTest, TheFetchedBannerIsOnTheStartPageWithoutItsScripts) {
  // A magenta picture the size of a banner, a script that would set a probe
  // and a handler that would set another.
  QImage image(300, 180, QImage::Format_RGB32);
  image.fill(QColor(230, 0, 200));
  ASSERT_TRUE(image.save(QString::fromStdString(Path("m.png")), "PNG"));
  std::ofstream(Path("code.html")) << "<div id=\"ads\"><a class=\"ad\" href=\"http://127.0.0.1:1/\">"
                                      "<img id=\"banner\" src=\"m.png\" onload=\"window.probe2=1\"></a></div>\n"
                                      "<script>window.probe=1</script>\n";
  platform::TZipWriter writer(Path("pack.zip"));
  std::string error;
  ASSERT_TRUE(writer.AddFile("code.html", Path("code.html"), &error));
  ASSERT_TRUE(writer.AddFile("m.png", Path("m.png"), &error));
  ASSERT_TRUE(writer.Commit(&error)) << error;
  std::ifstream in(Path("pack.zip"), std::ios::binary);
  const std::string pack((std::istreambuf_iterator<char>(in)), {});
  TScriptedServer server;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    connection.Send(request.find("/qv/getnews.asp?id=38 ") != std::string::npos
                        ? WindowReply(std::string(kWindowPack) + "\r\n")
                        : WindowReply(pack));
  }));
  WriteSettingText(kNewsHostSetting, "127.0.0.1:" + std::to_string(server.Port()));
  WriteSettingText("DDir", Path("dl/"));
  AdjustSeams = [](TMainFormSeams& seams) {
    seams.StartVersionCheck = [] {};
    seams.StartNewsLoader = [](TMainForm& form) { form.StartNews(); };
  };
  TMainForm& form = Start();
  form.resize(1000, 760);
  form.move(0, 0);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(WaitFor([&] { return !form.News()->Loader()->Running(); }));
  TWebBrowser* browser = form.BrowserPage()->Browser();
  ASSERT_NE(browser, nullptr);
  // The start page, reloaded with the new banner, its picture drawn.
  ASSERT_TRUE(WaitFor([&] {
    return Evaluate(browser,
                    "(function () { var b = document.getElementById('banner');"
                    " return !!b && b.complete && b.naturalWidth === 300; })()") == "true";
  }));
  EXPECT_EQ(Evaluate(browser, "typeof window.probe + ' ' + typeof window.probe2"), "undefined undefined");
  std::optional<QRect> area;
  ASSERT_TRUE(WaitFor([&] {
    area = vt::testing::FindBlob(vt::testing::ScreenShot("news-banner"), QColor(230, 0, 200));
    // The page may be drawn in parts: wait for the whole picture.
    return area.has_value() && area->width() >= 294 && area->height() >= 174;
  }));
  EXPECT_NEAR(area->width(), 300, 6);
  EXPECT_NEAR(area->height(), 180, 6);
}

}  // namespace
}  // namespace vt::ui
