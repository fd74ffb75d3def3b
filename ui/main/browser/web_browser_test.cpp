/*
 * Runs a TWebBrowser against pages that each test writes into the fixture's site folder, and
 * checks the events it reports, the titles it ends with and the requests the site received. A test
 * writes its pages, sets the handlers it needs, navigates, and then waits for the document's
 * completion, because the browser reports its work through events. Addresses of completed
 * documents collect in completed_, which several tests compare or count. The second fixture builds
 * on the first: it shows the browser with a picture page loaded and sends it real mouse clicks, to
 * follow them to an attached sink or to the engine's own menu.
 */
#include "ui/main/browser/web_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/main/browser/browser_click.h"
#include "ui/main/browser/browser_fixture.h"
#include "ui/main/session_log.h"

namespace vt::ui {
namespace {

using testing::HtmlPage;

// Gives every test a new browser, with its profile in a folder under the fixture's own path, so
// that no cookie or cached file comes from the user's data folder.
class TWebBrowserTest : public testing::TBrowserSiteTest {
 protected:
  void SetUp() override {
    TBrowserSiteTest::SetUp();
    // The browser has no parent widget, so the unique_ptr is its only owner.
    browser_ = std::make_unique<TWebBrowser>(nullptr, Path("profile"));
    browser_->resize(800, 600);
    Watch(*browser_);
  }
  void TearDown() override {
    // The browser goes first, while everything the base fixture set up still stands.
    browser_.reset();
    TBrowserSiteTest::TearDown();
  }

  std::unique_ptr<TWebBrowser> browser_;
};

TEST_F(TWebBrowserTest, NavigationReportsItsEventsInOrder) {
  WriteFile("site/a.html", HtmlPage("Page A", "<a id=\"l\" href=\"b.html\">to b</a>"));
  WriteFile("site/b.html", HtmlPage("Page B", "<p>b</p>"));
  std::vector<std::string> events;
  browser_->OnBeforeNavigate2 = [&](const std::string& url, bool mainFrame, bool&) {
    events.push_back("before " + url + (mainFrame ? "" : " (frame)"));
  };
  browser_->OnNavigateComplete2 = [&](const std::string& url) { events.push_back("navigated " + url); };
  // An event holds one function, so this assignment replaces any handler set before. It therefore
  // has to record the address in completed_ itself.
  browser_->OnDocumentComplete = [&](const std::string& url) {
    events.push_back("complete " + url);
    completed_.push_back(url);
  };
  browser_->OnTitleChange = [&](const std::string& title) {
    // Other titles reported on the way are left out, so the exact comparison below depends only on
    // the titles the two pages set.
    if (title == "Page A" || title == "Page B") events.push_back("title " + title);
  };
  // No progress report gives -1, so the 0 expected below proves that a report arrived.
  int lastProgress = -1;
  browser_->OnProgressChange = [&](int progress, int maximum) {
    EXPECT_EQ(maximum, 100);
    lastProgress = progress;
  };

  ASSERT_EQ(Load(*browser_, Url("/a.html")), Url("/a.html"));
  EXPECT_EQ(events, (std::vector<std::string>{"before " + Url("/a.html"), "title Page A", "navigated " + Url("/a.html"),
                                              "complete " + Url("/a.html")}));
  EXPECT_EQ(browser_->LocationName(), "Page A");
  EXPECT_EQ(lastProgress, 0) << "the bar is told to go once the document is complete";
  EXPECT_FALSE(browser_->Busy());

  // A link followed by the page goes through the same events.
  events.clear();
  // The click comes from the page's script, so there is no Load here and the test waits for the
  // next completed document instead.
  Evaluate(*browser_, QStringLiteral("document.getElementById('l').click()"));
  ASSERT_EQ(WaitForDocument(), Url("/b.html"));
  EXPECT_EQ(events.front(), "before " + Url("/b.html"));
  EXPECT_EQ(events.back(), "complete " + Url("/b.html"));
}

TEST_F(TWebBrowserTest, BeforeNavigateCancelsTheRequest) {
  WriteFile("site/ok.html", HtmlPage("ok", ""));
  WriteFile("site/refused.html", HtmlPage("refused", ""));
  std::vector<std::string> asked;
  // The handler decides by address: the first page is cancelled, the second let through.
  browser_->OnBeforeNavigate2 = [&](const std::string& url, bool, bool& cancel) {
    asked.push_back(url);
    cancel = url.find("refused") != std::string::npos;
  };
  browser_->Navigate(Url("/refused.html"));
  // The refusal must have been asked for before the next navigation starts; otherwise the second
  // could overtake the first and the order in `asked` would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return !asked.empty(); }));
  // The second load also serves as a fence: the checks for a missing request and a missing
  // completion run only after a whole later navigation has ended.
  ASSERT_EQ(Load(*browser_, Url("/ok.html")), Url("/ok.html"));
  EXPECT_EQ(asked, (std::vector<std::string>{Url("/refused.html"), Url("/ok.html")}));
  EXPECT_FALSE(Requested("/refused.html"));
  EXPECT_TRUE(Requested("/ok.html"));
  EXPECT_EQ(completed_, std::vector<std::string>{Url("/ok.html")});
}

// Pictures are requested only while DownloadControl has the pictures bit;
// videos and background sounds stay allowed either way.
TEST_F(TWebBrowserTest, DownloadControlDecidesWhetherPicturesAreRequested) {
  struct TCase {
    int32_t control;
    bool pictures;
  };
  // The third case repeats the first, to show that pictures can be switched off again after they
  // were on.
  for (const TCase& c : {TCase{kDownloadControlNoImages, false}, TCase{kDownloadControlImages, true},
                         TCase{kDownloadControlNoImages, false}}) {
    SCOPED_TRACE(c.control);
    // The count of completed documents keeps the names apart: the first case gets "pictures960",
    // the third "pictures962". With equal names the third could find its files in the cache, and a
    // missing request would say nothing about the control.
    const std::string name = "pictures" + std::to_string(c.control) + std::to_string(completed_.size());
    // The page uses one picture as an element and one as a style's background, since the setting
    // has to hold for both ways of loading.
    WriteFile("site/" + name + ".html", HtmlPage(name, "<img src=\"/" + name + ".png\"><div style=\"background:url(/" +
                                                           name + "-bg.png)\">x</div>"));
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(Path("site/" + name + ".png")));
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(Path("site/" + name + "-bg.png")));
    browser_->SetDownloadControl(c.control);
    browser_->NotifyDownloadControlChanged();
    EXPECT_EQ(browser_->ImagesEnabled(), c.pictures);
    ASSERT_EQ(Load(*browser_, Url("/" + name + ".html")), Url("/" + name + ".html"));
    // The picture, when asked for, is asked for before the load completes.
    EXPECT_TRUE(Requested("/" + name + ".html"));
    EXPECT_EQ(Requested("/" + name + ".png"), c.pictures);
    EXPECT_EQ(Requested("/" + name + "-bg.png"), c.pictures);
  }
}

// Script dialogs never wait for a person: the page loads to its end, a
// confirm reads "no", a prompt reads as cancelled, and each is logged.
TEST_F(TWebBrowserTest, ScriptDialogsAreAnsweredWithoutBlocking) {
  // The log has to exist before the first dialog is answered, because each answer is checked in
  // its last line.
  CreateSessionLog();
  struct TCase {
    const char* page;
    const char* script;
    const char* title;
    const char* message;
  };
  // Each script leaves its answer in the title, where LocationName can read it: a refused confirm
  // gives "confirm false", a cancelled prompt "prompt null". The alert's title is set after the
  // call, so it appears only if the alert returned.
  const TCase cases[] = {
      {"alert", "alert('hello there'); document.title = 'after alert';", "after alert", "hello there"},
      {"confirm", "document.title = 'confirm ' + confirm('sure?');", "confirm false", "sure?"},
      {"prompt", "document.title = 'prompt ' + prompt('name?', 'x');", "prompt null", "name?"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page);
    WriteFile(std::string("site/") + c.page + ".html",
              HtmlPage("loading", std::string("<script>") + c.script + "</script>"));
    ASSERT_EQ(Load(*browser_, Url(std::string("/") + c.page + ".html")), Url(std::string("/") + c.page + ".html"));
    EXPECT_EQ(browser_->LocationName(), c.title);
    ASSERT_FALSE(browser_->ScriptDialogs().empty());
    EXPECT_EQ(browser_->ScriptDialogs().back(), std::string(c.page) + " " + c.message);
    ASSERT_FALSE(SessionLog()->Lines().empty());
    const std::string& logged = SessionLog()->Lines().back();
    // Found at position 0 means that the line begins with this text. What stands between the
    // origin and the message is left open.
    EXPECT_EQ(logged.find(std::string("Script ") + c.page + " from " + Url("")), 0u) << logged;
    EXPECT_NE(logged.find(std::string(": ") + c.message), std::string::npos) << logged;
  }
  FreeSessionLog();
}

TEST_F(TWebBrowserTest, BasicAuthenticationAsksThroughThePrompt) {
  // Answered: the page loads with the credentials given.
  TPromptAnswer user, password, cancel;
  user.Text = testing::kAuthUser;
  password.Text = testing::kAuthPassword;
  cancel.Accepted = false;
  // The prompts are expected in this order, user name before password.
  Script()
      .Expect(TPromptKind::kInput, "User name for 127.0.0.1 (members)", user)
      .Expect(TPromptKind::kInput, "Password for 127.0.0.1 (members)", password);
  ASSERT_EQ(Load(*browser_, Url("/private/index.html")), Url("/private/index.html"));
  EXPECT_EQ(browser_->LocationName(), "secret");
  EXPECT_TRUE(Script().Verify());

  // Cancelled in a fresh profile: the server's refusal is shown.
  browser_ = std::make_unique<TWebBrowser>(nullptr, Path("profile2"));
  // Handlers belong to one browser object, so the new one has to be watched as well.
  Watch(*browser_);
  // Only one prompt is expected: cancelling the user name ends the log-in before the password is
  // asked for.
  Script().Expect(TPromptKind::kInput, "User name for 127.0.0.1", cancel);
  // The refusal is a document too, so the load still completes at the address asked for; only the
  // title tells the two outcomes apart.
  ASSERT_EQ(Load(*browser_, Url("/private/index.html")), Url("/private/index.html"));
  EXPECT_NE(browser_->LocationName(), "secret");
  EXPECT_TRUE(Script().Verify());
}

TEST_F(TWebBrowserTest, BackAndForwardWalkTheHistory) {
  WriteFile("site/one.html", HtmlPage("one", ""));
  WriteFile("site/two.html", HtmlPage("two", ""));
  // The last state told for Back and Forward (-1 before any).
  std::map<int, int> state{{kCommandBack, -1}, {kCommandForward, -1}};
  browser_->OnCommandStateChange = [&](int command, bool enabled) { state[command] = enabled ? 1 : 0; };
  ASSERT_FALSE(Load(*browser_, Url("/one.html")).empty());
  // Both commands are impossible at the start and still are after one page, so nothing has changed
  // and nothing is told.
  EXPECT_EQ(state, (std::map<int, int>{{kCommandBack, -1}, {kCommandForward, -1}}));
  ASSERT_FALSE(Load(*browser_, Url("/two.html")).empty());
  EXPECT_TRUE(WaitFor([&] { return state[kCommandBack] == 1; }));

  // One move through the history: the method to call, the page it should reach, and the states of
  // Back and Forward there.
  struct TStep {
    void (TWebBrowser::*walk)();
    const char* page;
    int back;
    int forward;
  };
  // The steps build on each other. From the second page, Back reaches the first, where only
  // Forward is possible; Forward then returns to the second, where only Back is.
  for (const TStep& step :
       {TStep{&TWebBrowser::GoBack, "/one.html", 0, 1}, TStep{&TWebBrowser::GoForward, "/two.html", 1, 0}}) {
    SCOPED_TRACE(step.page);
    // Marks the documents completed so far as seen, so that the wait below is for the one this
    // step brings.
    seen_ = completed_.size();
    (browser_.get()->*step.walk)();
    EXPECT_EQ(WaitForDocument(), Url(step.page));
    // The command states may be told after the document is complete, so they are waited for and
    // not read at once.
    EXPECT_TRUE(WaitFor([&] { return state[kCommandBack] == step.back && state[kCommandForward] == step.forward; }));
  }
}

TEST_F(TWebBrowserTest, PageAskingForANewWindowLoadsHere) {
  WriteFile("site/opener.html", HtmlPage("opener", "<a id=\"l\" target=\"_blank\" href=\"opened.html\">x</a>"));
  WriteFile("site/opened.html", HtmlPage("opened", ""));
  ASSERT_FALSE(Load(*browser_, Url("/opener.html")).empty());
  Evaluate(*browser_, QStringLiteral("document.getElementById('l').click()"));
  // The wait is on browser_ itself, so the address shows that the link's document opened in this
  // view.
  EXPECT_EQ(WaitForDocument(), Url("/opened.html"));
}

// --- the document's event sink ---------------------------------------------

QMenu* OpenMenu() {
  // An open menu is a window of its own, so it is looked for among the application's top-level
  // widgets.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) return menu;
  }
  return nullptr;
}

// Loads a page whose picture lies inside a link and fills the square from 0,0 to 200,200, so that
// a click at 50,50 hits both. The page counts the contextmenu events its own script sees in
// pageSaw.
class TBrowserClickTest : public TWebBrowserTest {
 protected:
  void SetUp() override {
    TWebBrowserTest::SetUp();
    browser_->SetDownloadControl(kDownloadControlImages);
    browser_->NotifyDownloadControlChanged();
    // Mouse input needs a visible view, which the other tests can do without.
    browser_->show();
    WriteFile("site/click.html",
              HtmlPage("click",
                       "<script>var pageSaw = 0; document.addEventListener('contextmenu', function () "
                       "{ pageSaw++; });</script>"
                       "<a href=\"/target.html\"><img id=\"pic\" class=\"thumb big\" src=\"/pic0.png\" "
                       "style=\"position:absolute;left:0;top:0;width:200px;height:200px\"></a>"));
    ASSERT_EQ(Load(*browser_, Url("/click.html")), Url("/click.html"));
    // The flag is set in the program's script world and has to be read there. A sink attached
    // earlier might find no bridge in the document.
    ASSERT_TRUE(WaitFor([&] {
      return Evaluate(*browser_, QStringLiteral("window.__vtBridgeReady === true"), kProgramScriptWorld).toBool();
    }));
  }

  // Right-clicks the picture until `done` holds (the first input may reach
  // the page before it takes input).
  bool RightClickUntil(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // The engine takes input through a child widget, the view's focus proxy. A click sent to the
      // view itself would not reach the page.
      QTest::mouseClick(browser_->focusProxy(), Qt::RightButton, {}, QPoint(50, 50));
      if (WaitFor(done, 5000)) return true;
    }
    return false;
  }
};

TEST_F(TBrowserClickTest, RightClickOnAPictureGoesToTheHandlerAndNoMenuOpens) {
  std::vector<std::string> calls;
  std::shared_ptr<TBrowserClick> sink = AttachBrowserClick(*browser_, [&](TBrowserClick& sender) {
    calls.push_back(sender.EventType + " " + sender.Tag + " #" + sender.Id + " ." + sender.ClassName + " " +
                    sender.Src + " -> " + sender.Href);
  });
  EXPECT_EQ(sink->Browser, browser_.get());
  // The document learns of its sink in its own time.
  ASSERT_TRUE(Evaluate(*browser_, QStringLiteral("window.__vtSink === true"), kProgramScriptWorld).toBool());
  ASSERT_TRUE(RightClickUntil([&] { return !calls.empty(); }));
  // Only the first call is compared, since a repeated click may have added more.
  EXPECT_EQ(calls.front(), "contextmenu img #pic .thumb big " + Url("/pic0.png") + " -> " + Url("/target.html"));
  // A round trip through the page: anything the click set off has arrived.
  EXPECT_EQ(Evaluate(*browser_, QStringLiteral("pageSaw")).toInt(), 0) << "the page's own handler ran";
  EXPECT_EQ(OpenMenu(), nullptr);

  // Leaving the document detaches the sink: the engine's menu is back.
  WriteFile("site/plain.html", HtmlPage("plain", "<p style=\"height:400px\">text</p>"));
  ASSERT_FALSE(Load(*browser_, Url("/plain.html")).empty());
  EXPECT_EQ(browser_->Sink(), nullptr);
  // The test still holds the sink, so it outlives the document; its pointer to the browser must
  // have been cleared by then.
  EXPECT_EQ(sink->Browser, nullptr);
  ASSERT_TRUE(RightClickUntil([&] { return OpenMenu() != nullptr; }));
  OpenMenu()->close();
  // The right click on the second page opened a menu and did not reach the old handler.
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace vt::ui
