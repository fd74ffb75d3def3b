/*
 * Drives a real browser page panel against pages written to a scratch folder and served locally,
 * and checks what the user would see: address box, window title, status texts, progress bar,
 * prompts and the typed-address history in the registry. The fixture hands the panel callbacks
 * that record calls into its own fields or answer from them, so a test sets a field, acts on the
 * panel and compares. Page loads are asynchronous: a test navigates, waits for the
 * document-complete event and then asserts. Prompts, message boxes and shell opens are answered by
 * a script whose expectations must be queued before the action that raises them.
 */
#include "ui/main/browser/browser_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/test_paths.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/browser/browser_click.h"
#include "ui/main/browser/browser_fixture.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/session_log.h"

namespace vt::ui {
namespace {

using testing::HtmlPage;

// Reads the whole history key into a map, so a comparison also catches values that should not be
// there. A missing key gives an empty map, and a value that cannot be read is left out.
std::map<std::string, std::string> TypedUrls() {
  std::map<std::string, std::string> values;
  std::vector<std::string> names;
  platform::RegEnumValues(platform::TRegRoot::kCurrentUser, kTypedUrlsKey, &names);
  for (const std::string& name : names) {
    platform::TRegValue value;
    if (platform::RegQueryValue(platform::TRegRoot::kCurrentUser, kTypedUrlsKey, name, &value)) {
      values[name] = value.Text();
    }
  }
  return values;
}

// Adds or overwrites the named values and removes nothing; a caller that needs an exact starting
// state deletes the key first.
void SetTypedUrls(const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, text] : values) {
    platform::RegSetString(platform::TRegRoot::kCurrentUser, kTypedUrlsKey, name, text);
  }
}

// Keeps the order and any duplicates of the drop-down list, which the map from TypedUrls cannot
// show.
std::vector<std::string> ListOf(const QComboBox& box) {
  std::vector<std::string> items;
  for (int i = 0; i < box.count(); ++i) items.push_back(box.itemText(i).toStdString());
  return items;
}

// Owns the panel under test together with the state its callbacks use. The callbacks capture the
// fixture and look at its fields when they are called, so changing pageShown_ or startPage_ in the
// middle of a test takes effect at the panel's next call.
class BrowserPageTest : public testing::TBrowserSiteTest {
 protected:
  void SetUp() override {
    TBrowserSiteTest::SetUp();
    std::filesystem::create_directories(Path("tmp"));
    TBrowserPageParts parts;
    // The trailing separator is part of the contract of TempFolder.
    parts.TempFolder = [this] { return Path("tmp/"); };
    parts.PageShown = [this] { return pageShown_; };
    parts.ShowPage = [this] { pageShown_ = true; };
    parts.SetStatusText = [this](const std::string& text) { status_.push_back(text); };
    parts.CreateProjectsThumbs = [this] { return startPage_; };
    parts.SetPanelVisible = [this](bool visible) { panel_.push_back(visible); };
    parts.SetSaveEnabled = [this](bool enabled) { saveEnabled_ = enabled; };
    parts.ViewerContextMenu = [](TBrowserClick&) {};
    page_ = std::make_unique<TBrowserPagePanel>(std::move(parts));
    page_->resize(900, 700);
    // An explicit profile folder keeps the test's browser data out of the data folder's profile,
    // which an empty argument would select.
    page_->CreateBrowser(kDownloadControlImages, Path("profile"));
    // The page's own handlers stay; the test listens beside them.
    TWebBrowser& browser = *page_->Browser();
    // Assigning the event replaces the handler already there, so the lambda has to call the
    // panel's own one itself. It does so before recording the address: once a test sees the
    // address in completed_, the panel has finished its work on title, box and history.
    browser.OnDocumentComplete = [this](const std::string& url) {
      page_->DefaultDocumentComplete(url);
      completed_.push_back(url);
    };
  }
  void TearDown() override {
    // The panel goes while the fixture is still complete, because its callbacks and the browser
    // event refer to the fixture. Left to the member's destructor, it would outlive the base
    // class's TearDown.
    page_.reset();
    TBrowserSiteTest::TearDown();
  }

  QComboBox& Box() const { return *page_->AddressBox(); }
  std::string BoxText() const { return Box().currentText().toStdString(); }
  bool Italic() const { return Box().lineEdit()->font().italic(); }
  // Types `text` into the address box and presses Enter.
  void TypeAndEnter(const std::string& text) {
    // Marks how many documents had completed before this navigation, so that an earlier completion
    // is not taken for the new one. Tests that navigate without this helper set the mark
    // themselves.
    seen_ = completed_.size();
    Box().setEditText(QString::fromStdString(text));
    QTest::keyClick(Box().lineEdit(), Qt::Key_Return);
  }
  std::string Placeholder() const { return kAddressPlaceholder; }
  // Shows the page in the active window with the browser focused, as the
  // user has it when the commands act on the page.
  void FocusBrowser() {
    page_->show();
    page_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    page_->Browser()->setFocus();
    // Keyboard input goes to the browser's focus proxy rather than to the browser widget, and the
    // focus may arrive later, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return page_->Browser()->focusProxy()->hasFocus(); }));
  }

  std::unique_ptr<TBrowserPagePanel> page_;
  bool pageShown_ = true;
  // Texts in order of arrival. An empty string in the list means the status line was cleared,
  // while an empty list means it was not touched.
  std::vector<std::string> status_;
  std::vector<bool> panel_;
  // What CreateProjectsThumbs returns; empty stands for a start page that could not be written.
  std::string startPage_;
  bool saveEnabled_ = false;
};

TEST_F(BrowserPageTest, AnAddressAndEnterLoadTheSiteAndWriteTheHistory) {
  // One character over the title limit: 101 characters are cut to 100 and get "...", while the
  // 100-character title further down is shown whole.
  const std::string title101(101, 't');
  WriteFile("site/long.html", HtmlPage(title101, "<p>long</p>"));
  TypeAndEnter(Url("/long.html"));
  ASSERT_EQ(WaitForDocument(), Url("/long.html"));
  EXPECT_EQ(page_->windowTitle().toStdString(), std::string(100, 't') + "... - " + ProductTitle());
  EXPECT_EQ(BoxText(), Url("/long.html"));
  EXPECT_FALSE(Italic());
  EXPECT_TRUE(saveEnabled_);
  EXPECT_EQ(panel_, std::vector<bool>{true}) << "the browser panel shows over an ordinary page";
  EXPECT_EQ(TypedUrls(), (std::map<std::string, std::string>{{"url1", Url("/long.html")}}));
  // The flag starts out true, so false here shows that the history was filled as part of this
  // load.
  EXPECT_FALSE(page_->AddressHistoryPending());

  // A second address goes on top; the first moves down.
  WriteFile("site/exact.html", HtmlPage(std::string(100, 'e'), ""));
  TypeAndEnter(Url("/exact.html"));
  ASSERT_EQ(WaitForDocument(), Url("/exact.html"));
  EXPECT_EQ(page_->windowTitle().toStdString(), std::string(100, 'e') + " - " + ProductTitle());
  EXPECT_EQ(TypedUrls(),
            (std::map<std::string, std::string>{{"url1", Url("/exact.html")}, {"url2", Url("/long.html")}}));
  EXPECT_EQ(ListOf(Box()), (std::vector<std::string>{Url("/exact.html"), Url("/long.html")}));
}

// What the address box refuses: the placeholder itself, and anything inside
// the temporary folder (where the start page lives). Neither is asked of
// the server nor written to the history; the placeholder stays italic.
TEST_F(BrowserPageTest, ThePlaceholderAndTemporaryPathsAreNotNavigated) {
  // The start page really exists, so its refusal below cannot be put down to a missing file.
  WriteFile("tmp/RecentProjects.htm", HtmlPage("start", ""));
  WriteFile("site/after.html", HtmlPage("after", ""));
  std::vector<std::string> asked;
  page_->Browser()->OnBeforeNavigate2 = [&](const std::string& url, bool, bool&) { asked.push_back(url); };
  for (const std::string& typed : {Placeholder(), "file://" + Path("tmp/RecentProjects.htm"), Path("tmp/x.html")}) {
    SCOPED_TRACE(typed);
    TypeAndEnter(typed);
    EXPECT_EQ(BoxText(), typed);
    EXPECT_TRUE(Italic());
  }
  // The next real address is the first thing the browser is asked for.
  TypeAndEnter(Url("/after.html"));
  ASSERT_EQ(WaitForDocument(), Url("/after.html"));
  // A refused address raises no event to wait for. The later, accepted navigation serves as the
  // end mark: had one of the three got through, it would stand before this address in the list.
  EXPECT_EQ(asked, std::vector<std::string>{Url("/after.html")});
  EXPECT_EQ(TypedUrls(), (std::map<std::string, std::string>{{"url1", Url("/after.html")}}));
}

TEST_F(BrowserPageTest, TheHistoryKeepsCommandsOutAndTheNewestOnTop) {
  // `stored` is the key before the call and `current` the text in the box; `written` is the key
  // afterwards and `listed` the drop-down from top to bottom.
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;
    std::string current;
    std::map<std::string, std::string> written;
    std::vector<std::string> listed;
  };
  const std::string show = "javascript:showPanel(2)";
  const TCase cases[] = {
      {"empty key", {}, "http://a/", {{"url1", "http://a/"}}, {"http://a/"}},
      {"command in an empty key", {}, show, {}, {show}},
      {"older entries move down",
       {{"url1", "http://b/"}, {"url2", "http://c/"}},
       "http://a/",
       {{"url1", "http://a/"}, {"url2", "http://b/"}, {"url3", "http://c/"}},
       {"http://a/", "http://b/", "http://c/"}},
      {"entries holding the new address go",
       {{"url1", "http://a/x"}, {"url2", "http://b/"}, {"url3", "http://a/"}},
       "http://a/",
       {{"url1", "http://a/"}, {"url2", "http://b/"}, {"url3", "http://a/"}},
       {"http://a/", "http://b/"}},
      {"commands are listed, never written",
       {{"url1", show}, {"url2", "http://b/"}},
       "http://a/",
       {{"url1", "http://a/"}, {"url2", "http://b/"}},
       {"http://a/", show, "http://b/"}},
      {"the placeholder stands once, on top",
       {{"url1", "http://b/"}},
       kAddressPlaceholder,
       {{"url1", "http://b/"}},
       {kAddressPlaceholder, "http://b/"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The key outlives a single case, and leftovers such as a url3 would otherwise turn up in the
    // next comparison.
    platform::RegDeleteKey(platform::TRegRoot::kCurrentUser, kTypedUrlsKey);
    SetTypedUrls(c.stored);
    Box().setEditText(QString::fromStdString(c.current));
    page_->FillAddressHistory();
    EXPECT_EQ(TypedUrls(), c.written);
    EXPECT_EQ(ListOf(Box()), c.listed);
    // Refilling the list must leave the current text in the edit field, which is also the top
    // item.
    EXPECT_EQ(BoxText(), c.listed.front());
  }
}

TEST_F(BrowserPageTest, StatusTextsOfTheStartPageNeverReachTheStatusLine) {
  // For `status`, {""} expects one call that clears the line, and {} expects no call, as when
  // another page of the notebook is shown.
  struct TCase {
    std::string text;
    bool pageShown;
    std::vector<std::string> status;
  };
  const std::string temp = Path("tmp/");
  const TCase cases[] = {
      {"http://example.com/a", true, {"http://example.com/a"}},
      {"", true, {""}},
      {"file://" + temp + "project%201.htm", true, {""}},
      {"javascript:showPanel(1)", true, {""}},
      {"http://example.com/a", false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    status_.clear();
    pageShown_ = c.pageShown;
    page_->DefaultStatusTextChange(c.text);
    EXPECT_EQ(status_, c.status);
  }
}

TEST_F(BrowserPageTest, TheProgressBarShowsOnlyWhileAPageLoadsOnPageZero) {
  struct TCase {
    int progress;
    int maximum;
    bool pageShown;
    bool visibleBefore;
    bool visible;
  };
  // A load in progress (30 of 100) shows the bar; 100 of 100 and 0 both hide it. With -1 the bar
  // stays as it was, which takes two cases, one starting visible and one hidden. On a hidden page
  // the bar goes away even in the middle of a load.
  const TCase cases[] = {
      {30, 100, true, false, true}, {100, 100, true, true, false}, {0, 100, true, true, false},
      {-1, 100, true, true, true},  {-1, 100, true, false, false}, {30, 100, false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.progress) + (c.pageShown ? " shown" : " hidden"));
    pageShown_ = c.pageShown;
    page_->ProgressBar()->setVisible(c.visibleBefore);
    page_->DefaultProgressChange(c.progress, c.maximum);
    EXPECT_EQ(page_->ProgressBar()->isVisibleTo(nullptr), c.visible);
    // A progress of -1 carries no position, so there is no value to compare.
    if (c.visible && c.progress > 0) {
      EXPECT_EQ(page_->ProgressBar()->value(), c.progress);
    }
  }
}

// A bad address never looks like a loaded page: the status line says so.
TEST_F(BrowserPageTest, UnreachableAndMalformedAddressesSayWhy) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/";
  TypeAndEnter(closed);
  // Document-complete arrives for a failed load too, so its arrival does not prove success;
  // LastLoadSucceeded makes the difference.
  ASSERT_EQ(WaitForDocument(), closed);
  EXPECT_FALSE(page_->Browser()->LastLoadSucceeded());
  ASSERT_FALSE(status_.empty());
  EXPECT_EQ(status_.back(), "Cannot open " + closed);

  // Without clearing, the message from the first address could satisfy the check that there is a
  // status text at all.
  status_.clear();
  TypeAndEnter("http://exa mple.com/");
  // No wait is needed: the space in the host name gets the address rejected during the key press,
  // before any load starts.
  ASSERT_FALSE(status_.empty());
  EXPECT_EQ(status_.back(), "Not a valid address: http://exa mple.com/");
}

TEST_F(BrowserPageTest, SelectAllCopyFindAndPrintToPdf) {
  WriteFile("site/text.html", HtmlPage("text", "<p>alpha beta</p><p>beta gamma</p>"));
  TypeAndEnter(Url("/text.html"));
  ASSERT_EQ(WaitForDocument(), Url("/text.html"));
  FocusBrowser();
  // Text left on the clipboard from elsewhere must not satisfy the wait below.
  QApplication::clipboard()->clear();
  page_->SelectAllClick();
  page_->CopyClick();
  EXPECT_TRUE(WaitFor([] { return QApplication::clipboard()->text().contains(QStringLiteral("beta gamma")); }));
  EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("alpha beta")));

  struct TCase {
    const char* text;
    int matches;
  };
  // "beta" occurs once in each paragraph, giving 2. The count is -1 before the first find and 2
  // before the second, so waiting for 2 and then for 0 really waits for the new result.
  for (const TCase& c : {TCase{"beta", 2}, TCase{"delta", 0}}) {
    TPromptAnswer answer;
    answer.Text = c.text;
    Script().Expect(TPromptKind::kInput, "Find what:", answer);
    page_->FindClick();
    EXPECT_TRUE(WaitFor([&] { return page_->LastFindMatches() == c.matches; })) << c.text;
  }

  TPromptAnswer layout;
  layout.Text = "A5 landscape";
  Script().Expect(TPromptKind::kInput, "Paper", layout);
  page_->PrintSetupClick();
  TPromptAnswer file;
  file.Files = {Path("page.pdf")};
  Script().Expect(TPromptKind::kSaveFile, "Print to PDF", file);
  page_->PrintClick();
  // Printing finishes in the background. Done says that it has ended, Ok whether the file was
  // written, so Ok means something only after Done.
  ASSERT_TRUE(WaitFor([&] { return page_->LastPrintDone(); }));
  EXPECT_TRUE(page_->LastPrintOk());
  // A PDF file begins with these five characters.
  EXPECT_EQ(ReadFile(Path("page.pdf")).substr(0, 5), "%PDF-");
  EXPECT_TRUE(Script().Verify());
}

TEST_F(BrowserPageTest, KeyboardReachesTheAddressBoxEnterNavigatesEscapeStops) {
  // A page whose body trickles in: it is still loading when Escape comes.
  WriteFile("site/slow.html", HtmlPage("slow", std::string(200000, 'x')));
  WriteFile("site/quick.html", HtmlPage("quick", ""));
  page_->show();
  page_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
  // The focus starts in the browser, so that Ctrl+L has to move it to the address box.
  page_->Browser()->setFocus();
  QTest::keyClick(page_.get(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(Box().hasFocus());
  seen_ = completed_.size();
  // Nothing clears the box first; the exact address loads only if the typed keys replace whatever
  // the box held.
  QTest::keyClicks(Box().lineEdit(), QString::fromStdString(Url("/quick.html")));
  QTest::keyClick(Box().lineEdit(), Qt::Key_Return);
  ASSERT_EQ(WaitForDocument(), Url("/quick.html"));

  // The server is restarted with the rate limit only now, so that quick.html above loads at full
  // speed.
  nginx_.Stop();
  ASSERT_TRUE(nginx_.Start(Path("site"), "    types { text/html html; }\n    limit_rate 2k;\n"));
  seen_ = completed_.size();
  page_->Browser()->Navigate(Url("/slow.html"));
  // Escape needs a load to stop, so the key waits until the browser reports that it is busy.
  ASSERT_TRUE(WaitFor([&] { return page_->Browser()->Busy(); }));
  FocusBrowser();
  // The key goes to the widget that holds the focus, inside the browser, as a real key press
  // would.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  // The page would take over a minute and a half at this rate: it ends
  // (stopped) long before. The stopped page may not have replaced the last
  // one yet.
  EXPECT_FALSE(WaitForDocument().empty());
  EXPECT_FALSE(page_->Browser()->Busy());
  EXPECT_TRUE(page_->Browser()->LastLoadSucceeded()) << "a stopped page is no failure";
  for (const std::string& text : status_) EXPECT_EQ(text.find("Cannot open"), std::string::npos);
}

// Home shows the start page (the placeholder in italics, no browser panel,
// the document's right click taken by the program), or "about:blank" when
// the start page cannot be written.
TEST_F(BrowserPageTest, HomeShowsTheStartPageOrABlankPage) {
  CreateSessionLog();
  WriteFile("tmp/RecentProjects.htm", HtmlPage("Recent projects", "<p>start</p>"));
  startPage_ = Path("tmp/RecentProjects.htm");
  // Starts on another notebook page, so that the later true proves Home called ShowPage.
  pageShown_ = false;
  page_->HomeClick();
  EXPECT_TRUE(pageShown_);
  EXPECT_EQ(BoxText(), Placeholder());
  ASSERT_FALSE(WaitForDocument().empty());
  // Checked again after the load, since completing the navigation must not put the start page's
  // file address in the box.
  EXPECT_EQ(BoxText(), Placeholder());
  EXPECT_TRUE(Italic());
  EXPECT_FALSE(saveEnabled_);
  EXPECT_NE(page_->Browser()->Sink(), nullptr);
  EXPECT_EQ(page_->windowTitle().toStdString(), ProductTitle());
  EXPECT_EQ(panel_, std::vector<bool>{false});
  ASSERT_GE(SessionLog()->Lines().size(), 2u);
  // rfind with position 0 tests for a prefix; the time that follows differs from run to run.
  EXPECT_EQ(SessionLog()->Lines().front().rfind("tbnHomeClick:Enter; Time: ", 0), 0u);
  EXPECT_EQ(SessionLog()->Lines().back().rfind("tbnHomeClick:Exit; Time: ", 0), 0u);
  FreeSessionLog();

  startPage_ = "";
  page_->HomeClick();
  ASSERT_FALSE(WaitForDocument().empty());
  EXPECT_EQ(page_->Browser()->LocationURL(), "about:blank");
  EXPECT_FALSE(saveEnabled_);
}

TEST_F(BrowserPageTest, HelpTopicsOpenTheirPagesThroughTheOpener) {
  const std::string folder = testing::SourcePath("resources/help/");
  struct TCase {
    int context;
    std::string page;
  };
  // The last id has no page of its own and falls back to the contents page.
  const TCase cases[] = {{kHelpMainWindow, "index.html"},
                         {kHelpWizard, "wizard.html"},
                         {kHelpOptions, "options.html"},
                         {999, "index.html"}};
  HelpFileName() = folder + "index.html";
  for (const TCase& c : cases) {
    Script().Expect(TPromptKind::kShellOpen, folder + c.page);
    // Starts as true so that the false below must have been set by the call.
    bool callHelp = true;
    EXPECT_TRUE(ShowHelpTopic(nullptr, c.context, callHelp));
    EXPECT_FALSE(callHelp);
    EXPECT_TRUE(std::filesystem::exists(folder + c.page));
  }
  // Without its contents page the help says so.
  HelpFileName() = Path("nohelp/index.html");
  // The options topic is asked for, but the message names the contents page, because topic pages
  // are looked up beside it.
  Script().ExpectMessage("Cannot find the help file " + Path("nohelp/index.html"), IDOK);
  bool callHelp = true;
  EXPECT_TRUE(ShowHelpTopic(nullptr, kHelpOptions, callHelp));
  EXPECT_FALSE(callHelp);

  // F1 asks for the main window's page, from the application's help file.
  TDesktopApplication::Instance()->SetHelpFile(folder + "index.html");
  QMenu help;
  // The menu is not shown at any point, so F1 has to work from the page's window, which must be
  // active to receive the key.
  page_->AddHelpItems(help);
  page_->show();
  page_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
  Script().Expect(TPromptKind::kShellOpen, folder + "index.html");
  QTest::keyClick(page_.get(), Qt::Key_F1);
  // The expected text is just the tail of kForumsUrl.
  Script().Expect(TPromptKind::kShellOpen, "forums_post.asp?id=37");
  page_->UserForumsClick();
  EXPECT_TRUE(Script().Verify());
  // The application object outlives this test, so its help file is put back to empty.
  TDesktopApplication::Instance()->SetHelpFile("");
}

}  // namespace
}  // namespace vt::ui
