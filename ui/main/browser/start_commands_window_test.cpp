// The start page's commands in the real main window: its browser, its
// project tree and its pages, with projects packed as the program keeps
// them and nginx for ordinary pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/access_log.h"
#include "tests/support/nginx_server.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/page_switch.h"
#include "ui/main/browser/start_commands.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/session_log.h"

namespace vt::ui {
namespace {

using vt::testing::TLogged;

class StartPageWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    std::filesystem::create_directories(Path("site"));
    for (const char* name : {"a.png", "b.png"}) picture.save(QString::fromStdString(Path("site/") + name));
    WriteFile("site/path.html", "<html><head><title>Path</title></head><body>path</body></html>");
    WriteFile("site/pics.html", "<html><body><img src=\"/a.png\"></body></html>");
    WriteFile("site/pics2.html", "<html><body><img src=\"/b.png\"></body></html>");
    ASSERT_TRUE(server_.Start(Path("site"), "    types { text/html html; image/png png; }\n"));
    AdjustSeams = [this](TMainFormSeams& seams) {
      seams.CreateProjectsThumbs = [this] { return WriteStartPage(); };
      seams.CreateWebSearch = [this](const TWebSearchRequest& request) { searches_.push_back(request); };
    };
  }

  // A small start page as the program's builder writes it: a picture, and
  // one block per project of the tree, newest first, each a click target
  // with a link inside for the keyboard.
  std::string WriteStartPage() {
    ++builds_;
    // At start-up the window is still being made.
    TMainForm* form = form_.get();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (form == nullptr) form = qobject_cast<TMainForm*>(widget);
    }
    const std::string temp = form->TempFolder();
    QImage logo(40, 40, QImage::Format_RGB32);
    logo.fill(QColor(30, 133, 174));
    logo.save(QString::fromStdString(temp + "logo.png"));
    std::string blocks;
    const QTreeWidgetItem* root = form->ProjectTree()->topLevelItem(0);
    for (int i = root != nullptr ? root->childCount() - 1 : -1; i >= 0; --i) {
      const std::string path = root->child(i)->text(0).toStdString();
      const std::string index = std::to_string(i);
      blocks += "<div class=\"block\" onclick=\"javascript: location.href='" + index +
                "'\"><table id=\"recproj:" + index + "\"><tr><td><a href=\"" + index + "\">" +
                path.substr(path.rfind('/') + 1) + "</a></td></tr></table></div>\n";
    }
    std::ofstream(temp + kStartPageName, std::ios::binary | std::ios::trunc)
        << "<html><head><title>Recent Projects</title><style>.block{height:40px;width:400px;margin:4px;"
           "background:#e0f5fc}</style></head><body><img id=\"logo\" src=\"logo.png\" style=\"height:20px\"><div "
           "id=\"recent\">"
        << blocks << "</div></body></html>\n";
    return temp + kStartPageName;
  }

  // The window with projects Alpha, Beta and Gamma (indexes 0, 1, 2) and
  // the start page shown.
  TMainForm& StartWithProjects() {
    std::vector<std::string> recent;
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      MakeProject(name, server_.Url("/"), Path(std::string("files/") + name));
      recent.push_back(Xml(name));
    }
    StoreRecentList(recent);
    TMainForm& form = Start();
    browser_ = form.BrowserPage()->Browser();
    EXPECT_NE(browser_, nullptr);
    QObject::connect(browser_, &QWebEngineView::loadFinished, [this](bool) { ++loads_; });
    // Every navigation the dispatcher was asked about.
    browser_->OnBeforeNavigate2 = [this, inner = browser_->OnBeforeNavigate2](const std::string& url, bool mainFrame,
                                                                              bool& cancel) {
      inner(url, mainFrame, cancel);
      asked_.push_back(url);
    };
    form.resize(1000, 700);
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(WaitFor([&] { return Shown() == StartPageUrl() && !browser_->Busy(); })) << Shown();
    EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Alpha.xml", "Beta.xml", "Gamma.xml"}));
    return form;
  }

  std::string StartPageUrl() const {
    return QUrl::fromLocalFile(QString::fromStdString(form_->TempFolder() + kStartPageName)).toString().toStdString();
  }
  std::string Shown() const { return browser_->url().toString().toStdString(); }
  QVariant Js(const std::string& script) {
    QVariant result;
    bool done = false;
    browser_->page()->runJavaScript(QString::fromStdString(script), [&](const QVariant& value) {
      result = value;
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; })) << script;
    return result;
  }
  // Navigates and waits for the page.
  void Load(const std::string& url) {
    const int before = loads_;
    browser_->Navigate(url);
    EXPECT_TRUE(WaitFor([&] { return loads_ > before && !browser_->Busy(); })) << url;
  }
  void Home() {
    const int before = loads_;
    form_->BrowserPage()->HomeClick();
    EXPECT_TRUE(WaitFor([&] { return loads_ > before && Shown() == StartPageUrl() && !browser_->Busy(); }));
  }
  // Follows `href` as a link of the page shown.
  void Follow(const std::string& href) {
    Js("var a = document.createElement('a'); a.href = '" + href + "'; document.body.appendChild(a); a.click();");
  }
  // Follows `href` and waits until the dispatcher has had the navigation
  // and the command it posted has had its turn.
  void FollowCommand(const std::string& href) {
    const size_t before = asked_.size();
    Follow(href);
    EXPECT_TRUE(WaitFor([&] { return asked_.size() > before; })) << href;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  // A page loaded after the navigations before it: they have had their turn.
  void Settle() { Load(server_.Url("/path.html")); }
  std::vector<std::string> Requested() const {
    std::vector<std::string> paths;
    for (const TLogged& request : vt::testing::Requests(ReadFile(server_.ConfigFolder() + "/access.log"))) {
      paths.push_back(request.path);
    }
    return paths;
  }
  bool WasRequested(const std::string& path) const {
    const std::vector<std::string> paths = Requested();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  bool RefusalLogged() const {
    return ReadFile(form_->LogFolder() + kTraceLogFile).find("Start page: refused") != std::string::npos;
  }

  vt::testing::TNginxServer server_;
  TWebBrowser* browser_ = nullptr;
  std::vector<TWebSearchRequest> searches_;
  std::vector<std::string> asked_;
  int builds_ = 0;
  int loads_ = 0;
};

TEST_F(StartPageWindowTest, CommandsOfTheStartPage) {
  TMainForm& form = StartWithProjects();
  const std::string port = server_.Url("").substr(std::string("http://127.0.0.1:").size());
  struct TCase {
    std::string command;
    int searches;               // web searches made so far
    std::string shownAfter;     // "": the start page stays
    std::string selectedAfter;  // "": the selection stays
  } cases[] = {
      {"WebSearch=cats&Count=200&Size=Thumb", 1, "", ""},
      {"WebSearch=%20&Count=18&Size=Big", 1, "", ""},
      {"WebSearch=cats&Count=0&Size=Big", 1, "", ""},
      {"3", 1, "", ""},
      {"OpenProject7", 1, "", ""},
      {"NewProject=HTTP://127.0.0.1:" + port + "/Path.HTML", 1, server_.Url("/path.html"), ""},
      {"1", 1, "", "Beta.xml"},
  };
  const std::string selected = Selected();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command);
    Home();
    const int builds = builds_;
    FollowCommand(c.command);
    if (!c.shownAfter.empty()) {
      EXPECT_TRUE(WaitFor([&] { return Shown() == c.shownAfter && !browser_->Busy(); })) << Shown();
      EXPECT_TRUE(WasRequested("/path.html"));
      EXPECT_EQ(ReadSettingText("LastNewProject", ""), "127.0.0.1:" + port + "/path.html");
      EXPECT_EQ(form.Pages()->currentIndex(), 0);
      continue;
    }
    if (!c.selectedAfter.empty()) {
      EXPECT_TRUE(WaitFor([&] { return Selected() == c.selectedAfter && form.Pages()->currentIndex() == 1; }));
      continue;
    }
    // Otherwise the navigation was cancelled and the page stays as it is.
    EXPECT_EQ(static_cast<int>(searches_.size()), c.searches);
    EXPECT_EQ(Shown(), StartPageUrl());
    EXPECT_EQ(builds_, builds);
    EXPECT_EQ(Selected(), selected);
    EXPECT_EQ(form.Pages()->currentIndex(), 0);
  }
  ASSERT_EQ(searches_.size(), 1u);
  EXPECT_EQ(searches_[0].Keywords, "cats");
  EXPECT_EQ(searches_[0].Pages, 11);
  EXPECT_FALSE(searches_[0].FullSize);
  EXPECT_EQ(ReadSettingText("LastWebSearch", ""), "cats");

  // Open Project asks for an archive and shows it.
  MakeProject("Delta", server_.Url("/"), Path("files/Delta"));
  form.PageSwitch()->tbnBrowserClick();
  Home();
  TPromptAnswer answer;
  answer.Files = {Archive("Delta")};
  Script().Expect(TPromptKind::kOpenFile, "", answer);
  FollowCommand("OpenProject");
  EXPECT_TRUE(WaitFor([&] { return Selected() == "Delta.xml" && form.Pages()->currentIndex() == 1; }));
  EXPECT_TRUE(Script().Verify());
  EXPECT_FALSE(RefusalLogged());
}

TEST_F(StartPageWindowTest, LinksOfOtherPagesAndAFolderFileOpenedFromTheFileMenuRunNoCommand) {
  TMainForm& form = StartWithProjects();
  const std::string temp = QUrl::fromLocalFile(QString::fromStdString(form.TempFolder())).toString().toStdString();
  const std::string links = "<a id=\"l0\" href=\"" + temp + "0\">0</a><a id=\"l1\" href=\"" + temp +
                            "OpenProject\">open</a><a id=\"l2\" href=\"" + temp +
                            "WebSearch=x&amp;Count=18&amp;Size=Big\">search</a>";
  WriteFile("site/hostile.html", "<html><body>" + links + "</body></html>");
  // The same links on a local page elsewhere, under the start page's name.
  WriteFile("elsewhere/RecentProjects.htm", "<html><body>" + links + "</body></html>");
  // A page in the folder itself that tries its commands as soon as it loads.
  std::ofstream(form.TempFolder() + "hostile.htm")
      << "<html><body onload=\"location.href='1'\"><a href=\"OpenProject\">open</a></body></html>";
  const std::string selected = Selected();

  Load(server_.Url("/hostile.html"));
  for (const char* id : {"l0", "l1", "l2"}) Js(std::string("document.getElementById('") + id + "').click();");
  Settle();

  // File > Open of a page: it loads like any page, and its links are
  // refused.
  TPromptAnswer answer;
  answer.Files = {Path("elsewhere/RecentProjects.htm")};
  Script().Expect(TPromptKind::kOpenFile, "", answer);
  const int before = loads_;
  form.findChild<QAction*>(QStringLiteral("Open1"))->trigger();
  ASSERT_TRUE(WaitFor([&] { return loads_ > before && !browser_->Busy(); }));
  EXPECT_EQ(Shown(),
            QUrl::fromLocalFile(QString::fromStdString(Path("elsewhere/RecentProjects.htm"))).toString().toStdString());
  for (const char* id : {"l0", "l1", "l2"}) {
    const size_t before = asked_.size();
    Js(std::string("document.getElementById('") + id + "').click();");
    EXPECT_TRUE(WaitFor([&] { return asked_.size() > before; })) << id;
  }
  Settle();
  EXPECT_TRUE(RefusalLogged());

  // File > Open of the folder's own page: refused before it loads.
  Home();
  answer.Files = {form.TempFolder() + "hostile.htm"};
  Script().Expect(TPromptKind::kOpenFile, "", answer);
  const size_t asked = asked_.size();
  form.findChild<QAction*>(QStringLiteral("Open1"))->trigger();
  EXPECT_TRUE(WaitFor([&] { return asked_.size() > asked; }));
  EXPECT_EQ(Shown(), StartPageUrl());
  Settle();

  // No question, nothing opened, nothing searched.
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(Script().Records().size(), 2u);
  EXPECT_EQ(Selected(), selected);
  EXPECT_EQ(form.Pages()->currentIndex(), 0);
  EXPECT_TRUE(searches_.empty());
  const std::string log = ReadFile(form.LogFolder() + kTraceLogFile);
  EXPECT_NE(log.find("typed navigation to " + temp + "hostile.htm"), std::string::npos) << log;
}

TEST_F(StartPageWindowTest, WithPicturesOffTheStartPageKeepsItsPicturesAndOrdinaryPagesGetNone) {
  WriteSettingDWord("ShowPictures", 0);
  StartWithProjects();
  EXPECT_EQ(Js("document.getElementById('logo').naturalWidth").toInt(), 40);
  Load(server_.Url("/pics.html"));
  EXPECT_TRUE(WasRequested("/pics.html"));
  EXPECT_FALSE(WasRequested("/a.png"));
  // Back on the start page its picture is there again; the next ordinary
  // page is without pictures again.
  Home();
  EXPECT_EQ(Js("document.getElementById('logo').naturalWidth").toInt(), 40);
  Load(server_.Url("/pics2.html"));
  EXPECT_TRUE(WasRequested("/pics2.html"));
  EXPECT_FALSE(WasRequested("/b.png"));

  // With pictures on, the same page brings its picture.
  WriteSettingDWord("ShowPictures", 1);
  Load(server_.Url("/pics.html"));
  EXPECT_TRUE(WaitFor([&] { return WasRequested("/a.png"); }));
}

// On the gallery page the program writes.
class StartPageXvfbTest : public StartPageWindowTest {
 protected:
  void SetUp() override {
    StartPageWindowTest::SetUp();
    AdjustSeams = {};
  }
};

TEST_F(StartPageXvfbTest, AClickOnAProjectsBlockShowsItsResultsAndTabAndEnterReachItToo) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run (ctest -L xvfb)";
  TMainForm& form = StartWithProjects();
  // Room for the page's project list below its banner.
  form.StatAndProgressPanel()->hide();
  ASSERT_TRUE(WaitFor([&] { return Js("innerHeight").toInt() > 400; }));
  // The block of Alpha (index 0) is the last one.
  const QVariantList centre = Js("var r = document.getElementById('recproj:0').getBoundingClientRect();"
                                 "[Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]")
                                  .toList();
  ASSERT_EQ(centre.size(), 2);
  QWidget* view = browser_->focusProxy();
  ASSERT_NE(view, nullptr);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(centre[0].toInt(), centre[1].toInt()));
  ASSERT_TRUE(WaitFor([&] { return Selected() == "Alpha.xml" && form.Pages()->currentIndex() == 1; }));
  // The selected project is now the last: Beta 0, Gamma 1, Alpha 2.
  EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Beta.xml", "Gamma.xml", "Alpha.xml"}));

  // Back on the start page, rebuilt in the new order; the keyboard walks to
  // Gamma's block (index 1) and opens it.
  form.PageSwitch()->tbnBrowserClick();
  Home();
  browser_->setFocus();
  view = browser_->focusProxy();
  bool reached = false;
  for (int tab = 0; tab < 10 && !reached; ++tab) {
    QTest::keyClick(view, Qt::Key_Tab);
    reached = WaitFor(
        [&] {
          return Js("var e = document.activeElement;"
                    "var t = e && (e.closest('table') || e.querySelector('table')); t ? t.id : ''")
                     .toString() == QStringLiteral("recproj:1");
        },
        500);
  }
  ASSERT_TRUE(reached);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return Selected() == "Gamma.xml" && form.Pages()->currentIndex() == 1; }));
}

}  // namespace
}  // namespace vt::ui
