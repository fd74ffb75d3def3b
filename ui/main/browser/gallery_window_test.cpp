// The gallery start page in the main window: the recent projects the window
// loads at start, newest first, with their pictures; the page's pictures
// written again after a refresh.
#include <gtest/gtest.h>

#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tests/support/ui/screen_checks.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/page_switch.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/store/projects_menu.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

class GalleryWindowTest : public vt::testing::TWindowTest {
 protected:
  // Projects A, B and C (C the most recent), each with a plain picture of
  // its own colour.
  void MakeThreeProjects() {
    std::vector<std::string> recent;
    for (const auto& [name, colour] : kProjects) {
      QImage picture(300, 200, QImage::Format_RGB32);
      picture.fill(colour);
      ASSERT_TRUE(picture.save(QString::fromStdString(ProjectsFolder() + name + ".jpg"), "JPEG", 100));
      MakeProject(name, std::string("http://127.0.0.1:1/") + name + "/", Path("dl"));
      recent.push_back(Xml(name));
    }
    StoreRecentList(recent);
  }

  // The window, shown, once its browser has shown the start page.
  // `withoutPanel`: the download panel is put away before the window first
  // shows, so the web view has its final size from its first frame.
  TMainForm& StartOnGallery(QSize size, bool withoutPanel = false) {
    TMainForm& form = Start();
    form.resize(size);
    if (withoutPanel) form.StatAndProgressPanel()->hide();
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    browser_ = form.BrowserPage()->Browser();
    EXPECT_NE(browser_, nullptr);
    const QUrl start = QUrl::fromLocalFile(QString::fromStdString(form.TempFolder() + "RecentProjects.htm"));
    EXPECT_TRUE(WaitFor([&] { return browser_->url() == start && Evaluate("document.readyState") == "complete"; }))
        << browser_->url().toString().toStdString();
    return form;
  }

  // Runs `script` in the page and waits for its result as text.
  std::string Evaluate(const QString& script) {
    QString result;
    bool answered = false;
    browser_->page()->runJavaScript(script, [&](const QVariant& value) {
      result = value.toString();
      answered = true;
    });
    if (!WaitFor([&] { return answered; })) return "<no answer>";
    return result.toStdString();
  }

  static constexpr std::pair<const char*, QRgb> kProjects[] = {
      {"A", qRgb(220, 40, 40)}, {"B", qRgb(40, 170, 60)}, {"C", qRgb(230, 200, 30)}};
  TWebBrowser* browser_ = nullptr;
};

TEST_F(GalleryWindowTest, TheStartPageListsTheLoadedProjectsNewestFirstAndRefreshRestoresItsPictures) {
  MakeThreeProjects();
  TMainForm& form = StartOnGallery({1000, 800});
  // Blocks C, B, A, each with its picture fitted into the box.
  EXPECT_EQ(Evaluate("Array.from(document.querySelectorAll('#recent table'), t => t.id + '=' + "
                     "t.querySelector('td + td h2').textContent + ':' + t.querySelector('img').naturalWidth + 'x' + "
                     "t.querySelector('img').width + 'x' + t.querySelector('img').height).join(' ')"),
            "recproj:2=C:300x150x100 recproj:1=B:300x150x100 recproj:0=A:300x150x100");
  // The page's own pictures loaded from the temporary folder.
  EXPECT_EQ(Evaluate("getComputedStyle(document.getElementById('top')).backgroundImage.endsWith('logo.jpg\")')"),
            "true");

  // A picture deleted from the folder is written again by the next refresh.
  const std::string logo = form.TempFolder() + "logo.jpg";
  ASSERT_TRUE(fs::exists(logo));
  fs::remove(logo);
  form.BrowserPage()->RefreshClick();
  EXPECT_TRUE(fs::exists(logo));
}

// File > New web search from another page: the browser page comes up with
// the start page's search panel open and its keywords box ready to type in.
TEST_F(GalleryWindowTest, NewWebSearchOpensTheSearchPanelOfTheStartPage) {
  MakeThreeProjects();
  TMainForm& form = StartOnGallery({1000, 800});
  const QString shown = QStringLiteral("getComputedStyle(document.getElementById('%1')).display");
  ASSERT_EQ(Evaluate(shown.arg("panelSearch")), "none");
  form.PageSwitch()->tbnResultsClick();
  ASSERT_EQ(form.Pages()->currentIndex(), 1);
  Action("WebSearch1")->trigger();
  EXPECT_EQ(form.Pages()->currentIndex(), 0);
  EXPECT_TRUE(WaitFor([&] { return Evaluate(shown.arg("panelSearch")) == "block"; }));
  EXPECT_EQ(Evaluate(shown.arg("panelNew")), "none");
  EXPECT_EQ(Evaluate("document.getElementById('project-search').className"), "current");
  EXPECT_EQ(Evaluate("document.activeElement === document.forms[1].keywords"), "true");
}

// The news banner stands at the page's top right, where the buttons reach
// in a window of middle width: it never covers a button. Where it cannot
// stand beside them it is not shown, and it comes back when the window
// widens again.
TEST_F(GalleryWindowTest, TheNewsBannerNeverCoversTheButtonsAtAnyWidth) {
  AdjustSeams = [](TMainFormSeams& seams) {
    seams.NewsPageText = [] {
      return std::string(
          "<div id=\"ads\"><div id=\"container\"><a class=\"ad\" href=\"#\"><h2>one</h2></a>"
          "<a class=\"ad\" href=\"#\"><h2>two</h2></a></div></div>");
    };
  };
  TMainForm& form = StartOnGallery({1000, 760});
  ASSERT_EQ(Evaluate("document.getElementById('ads') !== null"), "true");
  // The page's width, whether the banner shows, the buttons it covers, and
  // where the buttons stand: "centred", "left" of the middle, or "cut" off
  // at the page's left edge.
  const QString layout = QStringLiteral(
      "(function () {"
      "  var ads = document.getElementById('ads'), box = ads.getBoundingClientRect();"
      "  var style = getComputedStyle(ads);"
      "  var shown = style.display != 'none' && style.visibility != 'hidden';"
      "  var covered = ['project-new', 'project-open', 'project-search'].filter(function (id) {"
      "    var b = document.getElementById(id).getBoundingClientRect();"
      "    return shown && b.left < box.right && box.left < b.right && b.top < box.bottom && box.top < b.bottom;"
      "  });"
      "  var bar = document.getElementById('toolbar').getBoundingClientRect();"
      "  var middle = document.documentElement.clientWidth / 2;"
      "  var place = bar.left < 0 ? 'cut' : Math.abs((bar.left + bar.right) / 2 - middle) <= 2 ? 'centred' : 'left';"
      "  return window.innerWidth + ' ' + (shown ? 'shown' : 'hidden') + ' [' + covered.join(',') + '] ' + place;"
      "})()");
  struct TCase {
    int Width;  // 0: the narrowest the window allows
    const char* Expected;
  };
  const TCase cases[] = {
      {1000, "shown [] left"}, {1400, "shown [] centred"}, {700, "hidden [] centred"},
      {0, "hidden [] "},       {1000, "shown [] left"},
  };
  for (const TCase& c : cases) {
    form.resize(c.Width == 0 ? 1 : c.Width, 760);
    const int pageWidth = browser_->width();
    SCOPED_TRACE(pageWidth);
    const std::string prefix = std::to_string(pageWidth) + " ";
    std::string seen;
    // The page lays itself out again once it has the view's new width.
    WaitFor([&] {
      seen = Evaluate(layout);
      return seen.rfind(prefix + c.Expected, 0) == 0;
    });
    EXPECT_EQ(seen.substr(0, prefix.size() + std::strlen(c.Expected)), prefix + c.Expected) << seen;
  }
}

class GalleryWindowXvfbTest : public GalleryWindowTest {};

TEST_F(GalleryWindowXvfbTest, TheProjectsPicturesAreOnTheScreenNewestOnTop) {
  MakeThreeProjects();
  // The screen is 800 high: the page drawn at 60 %, the download panel
  // away, so that all three blocks show at once.
  TMainForm& form = StartOnGallery({1000, 760}, true);
  form.move(0, 0);
  constexpr double kZoom = 0.6;
  browser_->setZoomFactor(kZoom);
  // Each picture drawn: wait for the pictures to be decoded and painted.
  ASSERT_TRUE(WaitFor(
      [&] { return Evaluate("Array.from(document.images).every(i => i.complete && i.naturalWidth > 0)") == "true"; }));
  QImage screen;
  std::optional<QRect> areas[3];
  // The screen shows the zoomed page a few frames after the zoom: until then
  // the pictures stand at their full size.
  const auto zoomed = [&](const std::optional<QRect>& area) {
    return area && std::abs(area->width() - 150 * kZoom) <= 4 && std::abs(area->height() - 100 * kZoom) <= 4;
  };
  ASSERT_TRUE(WaitFor([&] {
    screen = vt::testing::ScreenShot("screen");
    for (int i = 0; i < 3; ++i) areas[i] = vt::testing::FindBlob(screen, QColor(kProjects[i].second));
    return zoomed(areas[0]) && zoomed(areas[1]) && zoomed(areas[2]);
  }));
  for (const auto& area : areas) {
    EXPECT_NEAR(area->width(), 150 * kZoom, 4);
    EXPECT_NEAR(area->height(), 100 * kZoom, 4);
  }
  // C above B above A, in one column.
  EXPECT_LT(areas[2]->top(), areas[1]->top());
  EXPECT_LT(areas[1]->top(), areas[0]->top());
  EXPECT_NEAR(areas[2]->left(), areas[0]->left(), 4);
}

// The web view grows and shrinks as the download panel below it is put away
// and brought back: each time the screen should show the page's frame at
// the view's new size (a band fixed to the page's bottom edge stands at the
// view's bottom edge), not the frame from before.
//
// Off by default: on a loaded machine (several of these side by side) the
// frame after a resize is often lost between the web engine's compositor
// and its widget, and the view keeps the frame from before until the page
// draws something new. The widget's own scene then holds the old frame too,
// and asking it to draw again brings nothing new. Run it with
// --gtest_also_run_disabled_tests.
TEST_F(GalleryWindowXvfbTest, DISABLED_EachResizeOfTheWebViewReachesTheScreen) {
  MakeThreeProjects();
  TMainForm& form = StartOnGallery({1000, 760});
  form.move(0, 0);
  const QColor band(250, 0, 250);
  ASSERT_EQ(Evaluate(QStringLiteral("(function () { var b = document.createElement('div');"
                                    " b.style = 'position:fixed;left:0;right:0;bottom:0;height:16px;z-index:9999;"
                                    "background:%1'; document.body.appendChild(b); return 'ok'; })()")
                         .arg(band.name())),
            "ok");
  for (int step = 0; step < 6; ++step) {
    const bool panelShown = step % 2 == 1;
    SCOPED_TRACE(panelShown ? "panel shown" : "panel put away");
    const int before = browser_->height();
    form.StatAndProgressPanel()->setVisible(panelShown);
    ASSERT_TRUE(WaitFor([&] { return browser_->height() != before; }));
    // The page has the view's height before its frame is looked for.
    const QString height = QString::number(browser_->height());
    ASSERT_TRUE(WaitFor([&] { return Evaluate("window.innerHeight") == height.toStdString(); }));
    const int bottom = browser_->mapToGlobal(QPoint(0, browser_->height() - 1)).y();
    std::optional<QRect> seen;
    const bool shown = WaitFor([&] {
      seen = vt::testing::FindBlob(vt::testing::ScreenShot("step-" + std::to_string(step)), band);
      return seen && std::abs(seen->bottom() - bottom) <= 1 && seen->width() > browser_->width() / 2;
    });
    EXPECT_TRUE(shown) << "band " << (seen ? seen->top() : -1) << ".." << (seen ? seen->bottom() : -1)
                       << ", view's bottom " << bottom;
  }
}

TEST_F(GalleryWindowXvfbTest, ARightClickOnAProjectOpensItsMenuAndNothingElseDoes) {
  MakeThreeProjects();
  TMainForm& form = StartOnGallery({1000, 760});
  form.move(0, 0);
  QMenu* menu = form.ProjectsMenu()->Menu();
  int shown = 0;
  QObject::connect(menu, &QMenu::aboutToShow, [&] { ++shown; });
  ASSERT_TRUE(WaitFor([&] { return Evaluate("Array.from(document.images).every(i => i.complete)") == "true"; }));
  // A picture and a link that carry a class of their own, as the page's
  // decorations do.
  ASSERT_EQ(Evaluate("(function () {"
                     "  var i = document.createElement('img'); i.className = 'deco'; i.id = 'deco-img';"
                     "  i.src = document.querySelector('#recent img').src;"
                     "  i.style = 'position:fixed;right:20px;top:20px;width:40px;height:40px';"
                     "  var a = document.createElement('a'); a.className = 'deco'; a.id = 'deco-link';"
                     "  a.href = '1'; a.textContent = 'one';"
                     "  a.style = 'position:fixed;right:20px;top:90px;width:40px;height:40px;display:block';"
                     "  document.body.appendChild(i); document.body.appendChild(a); return 'ok'; })()"),
            "ok");
  ASSERT_TRUE(WaitFor([&] {
    bool ready = false;
    bool answered = false;
    browser_->page()->runJavaScript(QStringLiteral("window.__vtSink === true && window.__vtBridgeReady === true"),
                                    kProgramScriptWorld, [&](const QVariant& value) {
                                      ready = value.toBool();
                                      answered = true;
                                    });
    return WaitFor([&] { return answered; }) && ready;
  }));
  // The middle of an element, in the view's coordinates.
  const auto centre = [&](const QString& selector) {
    const std::string text = Evaluate("(function () { var e = document.querySelector('" + selector +
                                      "'); e.scrollIntoView({block: 'center'}); var r = e.getBoundingClientRect();"
                                      " return Math.round(r.left + r.width / 2) + ',' + "
                                      "Math.round(r.top + r.height / 2); })()");
    const size_t comma = text.find(',');
    return comma == std::string::npos ? QPoint(-1, -1)
                                      : QPoint(std::atoi(text.c_str()), std::atoi(text.c_str() + comma + 1));
  };
  const auto rightClick = [&](const QString& selector) {
    QTest::mouseClick(browser_->focusProxy(), Qt::RightButton, {}, centre(selector));
  };
  // The first input may reach the page before it takes input.
  for (int attempt = 0; attempt < 5 && shown == 0; ++attempt) {
    rightClick(QStringLiteral("table[id=\"recproj:1\"] img"));
    WaitFor([&] { return shown > 0; }, 3000);
  }
  ASSERT_EQ(shown, 1);
  EXPECT_EQ(form.ProjectsMenu()->Tag(), 1);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_FALSE(vt::testing::GrabPng(*menu, "projects-popup-menu").isNull());
  menu->close();

  // A decoration, a decorated link and the background open nothing; the
  // block's text opens the menu of its project.
  for (const char* selector : {"#deco-img", "#deco-link", "#top"}) {
    SCOPED_TRACE(selector);
    rightClick(QString::fromLatin1(selector));
  }
  rightClick(QStringLiteral("table[id=\"recproj:0\"] td + td h2"));
  ASSERT_TRUE(WaitFor([&] { return shown == 2; }));
  EXPECT_EQ(form.ProjectsMenu()->Tag(), 0);
  // Every item is shown.
  for (QAction* action : menu->findChildren<QAction*>()) EXPECT_TRUE(action->isVisible());
  menu->close();
}

}  // namespace
}  // namespace vt::ui
