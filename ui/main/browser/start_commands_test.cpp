// The start page's dispatcher without a browser: which navigations pass,
// which are refused, and what each command does with the window's parts.
#include "ui/main/browser/start_commands.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

using TKind = TStartCommand::TKind;
// The folder name holds a space, so the cases below cover both its plain form and the
// percent-encoded one. It ends in a separator because ClassifyTarget expects that of its folder
// argument.
constexpr char kTemp[] = "/tmp/vt home/";

std::string FileUrl(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

TEST(StartCommandTargetTest, OnlyFileAddressesInsideTheFolderAreCommandsAndOnlyTheExactStartPageIsThePage) {
  struct TCase {
    std::string url;
    bool inFolder;
    bool startPage;
    std::string command;
  } cases[] = {
      {FileUrl("/tmp/vt home/RecentProjects.htm"), true, true, "RecentProjects.htm"},
      {"/tmp/vt home/RecentProjects.htm", true, true, "RecentProjects.htm"},
      {"file:///tmp/vt%20home/2", true, false, "2"},
      // Another spelling of the folder is still the folder, never the page.
      {"file:///TMP/VT%20HOME/RecentProjects.htm", true, false, "RecentProjects.htm"},
      {"file:///tmp/vt%20home/recentprojects.htm", true, false, "recentprojects.htm"},
      {"file:///tmp/vt%20home/RecentProjects.htm?x=1", true, false, "RecentProjects.htm?x=1"},
      // "?", "#", "/" and encoded delimiters after the folder are the command's.
      {"file:///tmp/vt%20home/WebSearch=a%26b?c#d&Count=18", true, false, "WebSearch=a%26b?c#d&Count=18"},
      {"file:///tmp/vt%20home/NewProject=host.example/a/b", true, false, "NewProject=host.example/a/b"},
      {"file:///tmp/vt%20home/", true, false, ""},
      // The folder named anywhere but in a local file's path is no command.
      {"http://127.0.0.1/tmp/vt%20home/0", false, false, ""},
      {"http://example.com/?go=/tmp/vt%20home/0", false, false, ""},
      {"file:///tmp/vt%20homely/0", false, false, ""},
      {"file:///tmp/0", false, false, ""},
      {"javascript:location.href='/tmp/vt home/0'", false, false, ""},
  };
  for (const TCase& c : cases) {
    const TNavigationTarget target = ClassifyTarget(c.url, kTemp);
    EXPECT_EQ(target.InTempFolder, c.inFolder) << c.url;
    EXPECT_EQ(target.StartPage, c.startPage) << c.url;
    // The command is compared only for targets inside the folder. The empty text in the other rows
    // just fills the field.
    if (c.inFolder) {
      EXPECT_EQ(target.Command, c.command) << c.url;
    }
  }
  // An empty folder is a prefix of any path, so without a check of its own it would turn every
  // local file into a command.
  EXPECT_FALSE(ClassifyTarget(FileUrl("/tmp/vt home/0"), "").InTempFolder);
}

// A row names only the fields its command sets. The rest take the defaults below, which equal
// those of TStartCommand, so "OpenProject" also proves that Index stays -1 and FullSize stays
// true. A change to the defaults of one struct has to be made in the other as well.
TEST(StartCommandGrammarTest, CommandsAndTheirArguments) {
  struct TCase {
    std::string text;
    TKind kind;
    std::string address = "";
    std::string keywords = "";
    // 0 stands for an absent "Count", while a count that is no number gives 18: "Count=many"
    // expects 18, and a search with "Size" alone expects 0.
    int count = 0;
    // Without "Size" the search is full size. Once "Size" is given, only "Big", in any case, keeps
    // it so: "Size=Small" expects false just as "Size=Thumb" does.
    bool fullSize = true;
    // Only a plain run of digits that fits an int gives an index. "-1", "1e3" and "99999999999"
    // are unknown commands and leave this at -1.
    int index = -1;
  } cases[] = {
      {"OpenProject", TKind::kOpenProject},
      {"OPENPROJECT", TKind::kOpenProject},
      {"OpenProject1", TKind::kUnknown},
      {"NewProject=HTTP://Host.Example/Path", TKind::kNewProject, "host.example/path"},
      {"newproject=ftp://Files.Example/", TKind::kNewProject, "files.example/"},
      {"NewProject=www.example.com/A%20B", TKind::kNewProject, "www.example.com/a b"},
      {"NewProject=", TKind::kNewProject, ""},
      {"NewProjectX", TKind::kUnknown},
      {"WebSearch=red cars&Count=36&Size=Big", TKind::kWebSearch, "", "red cars", 36, true},
      {"WEBSEARCH=cats&Count=200&Size=Thumb", TKind::kWebSearch, "", "cats", 200, false},
      {"WebSearch=cats&Size=big&Count=54", TKind::kWebSearch, "", "cats", 54, true},
      {"WebSearch=cats&Count=many&Size=Big", TKind::kWebSearch, "", "cats", 18, true},
      {"WebSearch=cats&Size=Small", TKind::kWebSearch, "", "cats", 0, false},
      {"WebSearch=cats&Count=0&Size=Big", TKind::kWebSearch, "", "cats", 0, true},
      {"WebSearch=&Count=18&Size=Big", TKind::kWebSearch, "", "", 18, true},
      {"WebSearch=cats", TKind::kWebSearch, "", "", 0, true},
      {"WebSearch=salt%20%26%20pepper&Count=18&Size=Big", TKind::kWebSearch, "", "salt & pepper", 18, true},
      {"WebSearch=what?&Count=18", TKind::kWebSearch, "", "what?", 18, true},
      {"0", TKind::kProject, "", "", 0, true, 0},
      {"12", TKind::kProject, "", "", 0, true, 12},
      {"-1", TKind::kUnknown},
      {"1e3", TKind::kUnknown},
      {"99999999999", TKind::kUnknown},
      {"logo.jpg", TKind::kUnknown},
      {"", TKind::kNone},
      {"%20", TKind::kNone},
  };
  for (const TCase& c : cases) {
    const TStartCommand command = ParseStartCommand(c.text);
    EXPECT_EQ(command.Kind, c.kind) << c.text;
    EXPECT_EQ(command.Address, c.address) << c.text;
    EXPECT_EQ(command.Keywords, c.keywords) << c.text;
    EXPECT_EQ(command.Count, c.count) << c.text;
    EXPECT_EQ(command.FullSize, c.fullSize) << c.text;
    EXPECT_EQ(command.Index, c.index) << c.text;
  }
}

// Outer blanks go and inner ones stay. Each separator becomes one "_" while dots are kept, so
// "../../etc/x" ends as ".._.._etc_x", a single file name that cannot climb out of the projects
// folder. The tab in the last case stands for the control characters.
TEST(StartCommandGrammarTest, ASearchProjectsNameStaysAFileName) {
  EXPECT_EQ(WebSearchProjectName(" red cars "), "Search for red cars");
  EXPECT_EQ(WebSearchProjectName("../../etc/x"), "Search for .._.._etc_x");
  EXPECT_EQ(WebSearchProjectName("a\\b\tc"), "Search for a_b_c");
}

// The dispatcher over recorded parts: commands run at once (no event loop),
// three projects, none running.
class StartCommandsTest : public vt::testing::TDesktopTest {
 protected:
  // Builds the dispatcher over lambdas that write what they were asked to do into done_, so a test
  // can compare both the steps and their order. The logs and folders are set up before the
  // dispatcher is made.
  void SetUp() override {
    TDesktopTest::SetUp();
    CreateSessionLog();
    // Refusals go to the trace log too: the test's own.
    savedLogFolder_ = foundation::LogFolder();
    // The previous folder was saved just above and TearDown puts it back, since this setting
    // outlives the fixture.
    foundation::SetLogFolder(foundation::Utf8ToWide(Home() + "/"));
    temp_ = Path("temp") + "/";
    std::filesystem::create_directories(temp_);
    projects_ = Path("projects") + "/";
    std::filesystem::create_directories(projects_);
    // Kept as an address, not a path, because the tests pass it as the navigation's target or as
    // the page shown now.
    startPage_ = FileUrl(temp_ + kStartPageName);
    TStartCommandParts parts;
    parts.TempFolder = [this] { return temp_; };
    parts.CreateProjectsThumbs = [this] {
      done_.push_back("rebuild");
      return temp_ + kStartPageName;
    };
    parts.SetDownloadControl = [this](int32_t value) { done_.push_back("pictures " + std::to_string(value)); };
    parts.HidePanel = [this] { done_.push_back("hide panel"); };
    // By default the work runs inside the call, so a command's effects are visible as soon as
    // Click returns. With deferring_ set, the work is kept until the test runs it by hand, which
    // stands in for the event loop.
    parts.Defer = [this](std::function<void()> work) {
      if (deferring_) {
        deferred_.push_back(std::move(work));
      } else {
        work();
      }
    };
    parts.OpenProject = [this] {
      done_.push_back("open");
      return true;
    };
    parts.AddressText = [this] { return address_; };
    parts.BrowseTo = [this](const std::string& address) { done_.push_back("browse " + address); };
    parts.ShowBrowserPage = [this] { done_.push_back("browser page"); };
    parts.DefaultProjectsFolder = [this] { return projects_; };
    parts.CreateWebSearch = [this](const TWebSearchRequest& request) {
      searches_.push_back(request);
      done_.push_back("search");
    };
    // Three projects make 0 to 2 the valid indexes. HoldsProject agrees to any index, so it is the
    // count that has to turn away index 3.
    parts.ProjectCount = [] { return 3; };
    parts.HoldsProject = [](int) { return true; };
    parts.ProjectRunning = [this](int index) { return index == running_; };
    // With running_ at 2 this is true for index 1 and false for index 2. With running_ at -1
    // nothing downloads and it is false for every index.
    parts.OtherProjectRunning = [this](int index) { return running_ >= 0 && index != running_; };
    // Clears running_ as well as recording the step, so that later questions about a running
    // project get the answer they would after a real stop.
    parts.StopDownload = [this] {
      done_.push_back("stop");
      running_ = -1;
    };
    parts.ShowProjectPage = [this] { done_.push_back("project page"); };
    parts.SelectAndShow = [this](int index) { done_.push_back("show " + std::to_string(index)); };
    parts.Selecting = [this] { return selecting_; };
    commands_ = std::make_unique<TStartCommands>(std::move(parts));
  }
  void TearDown() override {
    // The dispatcher goes first, while the session log and the members its lambdas use still
    // exist.
    commands_.reset();
    FreeSessionLog();
    foundation::SetLogFolder(savedLogFolder_);
    TDesktopTest::TearDown();
  }

  // A click on the start page's link `command`; true when cancelled.
  bool Click(const std::string& command) {
    // The folder's address already ends in "/", so the command is appended as it stands. Callers
    // therefore write it percent-encoded, as a link would carry it.
    return commands_->BeforeNavigate(
        {FileUrl(temp_) + command, startPage_, true, QWebEnginePage::NavigationTypeLinkClicked});
  }
  // What happened, then forgotten.
  std::vector<std::string> Done() { return std::exchange(done_, {}); }
  // Searches everything the session log holds, so a test that needs the answer for one navigation
  // has to clear the log first.
  bool LoggedRefusal() const {
    for (const std::string& line : SessionLog()->Lines()) {
      if (line.find("Start page: refused") != std::string::npos) return true;
    }
    return false;
  }

  std::u16string savedLogFolder_;
  std::string temp_, projects_, startPage_;
  // Starts as the placeholder, which stands for an address box without an address. A test
  // overwrites it to act as if an address were shown.
  std::string address_ = std::string(kAddressPlaceholder);
  std::unique_ptr<TStartCommands> commands_;
  std::vector<std::string> done_;
  std::vector<TWebSearchRequest> searches_;
  std::vector<std::function<void()>> deferred_;
  bool deferring_ = false;
  bool selecting_ = false;
  // The index of the project that is downloading, -1 for none.
  int running_ = -1;
};

using Strings = std::vector<std::string>;

// An ordinary page is let through with its media set from "ShowPictures": 112 for exactly 1,
// otherwise 96. The start page is let through too, but is first written anew.
TEST_F(StartCommandsTest, OrdinaryPagesFollowTheSettingAndTheStartPageAlwaysGetsPicturesAndIsRebuiltFirst) {
  const TNavigation ordinary{"http://127.0.0.1/a.html", startPage_, true, QWebEnginePage::NavigationTypeLinkClicked};
  WriteSettingDWord("ShowPictures", 0);
  EXPECT_FALSE(commands_->BeforeNavigate(ordinary));
  EXPECT_EQ(Done(), Strings{"pictures 96"});
  WriteSettingDWord("ShowPictures", 1);
  EXPECT_FALSE(commands_->BeforeNavigate(ordinary));
  EXPECT_EQ(Done(), Strings{"pictures 112"});
  // Any value but 1 is off.
  WriteSettingDWord("ShowPictures", 2);
  EXPECT_FALSE(commands_->BeforeNavigate(ordinary));
  EXPECT_EQ(Done(), Strings{"pictures 96"});
  // A frame leaves the page's setting as it is.
  EXPECT_FALSE(
      commands_->BeforeNavigate({"http://127.0.0.1/f.html", startPage_, false, QWebEnginePage::NavigationTypeOther}));
  EXPECT_TRUE(Done().empty());

  // The start page, however it is reached.
  for (const auto type : {QWebEnginePage::NavigationTypeTyped, QWebEnginePage::NavigationTypeBackForward,
                          QWebEnginePage::NavigationTypeReload}) {
    // "ShowPictures" is still 2 here, which counts as off, yet the start page gets 112. The
    // rebuild has to happen inside this call, because the browser loads the file as soon as the
    // call returns false.
    EXPECT_FALSE(commands_->BeforeNavigate({startPage_, "http://127.0.0.1/a.html", true, type}));
    EXPECT_EQ(Done(), (Strings{"hide panel", "pictures 112", "rebuild"}));
  }
  // The page's own panel scripts pass untouched.
  EXPECT_FALSE(commands_->BeforeNavigate(
      {"javascript:showPanel(2)", startPage_, true, QWebEnginePage::NavigationTypeLinkClicked}));
  EXPECT_FALSE(commands_->BeforeNavigate(
      {"JavaScript:ClosePanel(0)", startPage_, true, QWebEnginePage::NavigationTypeLinkClicked}));
  EXPECT_TRUE(Done().empty());
  // The log is never cleared in this test, so this covers every navigation above.
  EXPECT_FALSE(LoggedRefusal());
}

// The rows vary how the navigation started, its frame, the page shown and the target. Each one
// must be cancelled, do nothing and leave a log line. The accepted click at the end uses the same
// target "1", which shows that the refusals come from the way in and not from the command.
TEST_F(StartCommandsTest, OnlyAClickOnTheStartPageRunsACommandEveryOtherWayIntoTheFolderIsRefusedAndLogged) {
  const std::string target = FileUrl(temp_) + "1";
  struct TCase {
    const char* what;
    TNavigation navigation;
  } refused[] = {
      {"typed", {target, startPage_, true, QWebEnginePage::NavigationTypeTyped}},
      {"history", {target, startPage_, true, QWebEnginePage::NavigationTypeBackForward}},
      {"reload", {target, startPage_, true, QWebEnginePage::NavigationTypeReload}},
      {"redirect", {target, startPage_, true, QWebEnginePage::NavigationTypeRedirect}},
      {"other", {target, startPage_, true, QWebEnginePage::NavigationTypeOther}},
      {"frame", {target, startPage_, false, QWebEnginePage::NavigationTypeLinkClicked}},
      {"web page", {target, "http://127.0.0.1/hostile.html", true, QWebEnginePage::NavigationTypeLinkClicked}},
      {"folder's other file",
       {target, FileUrl(temp_ + "hostile.htm"), true, QWebEnginePage::NavigationTypeLinkClicked}},
      {"same name elsewhere",
       {target, FileUrl(Path("other/") + kStartPageName), true, QWebEnginePage::NavigationTypeLinkClicked}},
      {"no page", {target, "", true, QWebEnginePage::NavigationTypeLinkClicked}},
      {"a file of the folder opened",
       {FileUrl(temp_ + "hostile.htm"), startPage_, true, QWebEnginePage::NavigationTypeTyped}},
      {"the start page in a frame", {startPage_, startPage_, false, QWebEnginePage::NavigationTypeLinkClicked}},
  };
  for (const TCase& c : refused) {
    // Cleared for each row, otherwise the refusal of an earlier row would satisfy the check for
    // this one.
    SessionLog()->Clear();
    EXPECT_TRUE(commands_->BeforeNavigate(c.navigation)) << c.what;
    EXPECT_TRUE(Done().empty()) << c.what;
    EXPECT_TRUE(LoggedRefusal()) << c.what;
  }

  SessionLog()->Clear();
  // An accepted command cancels the navigation too, so the return value alone does not tell it
  // from a refusal. The recorded step and the log do.
  EXPECT_TRUE(Click("1"));
  EXPECT_EQ(Done(), Strings{"show 1"});
  EXPECT_FALSE(LoggedRefusal());

  // While a project is being selected no command is taken.
  selecting_ = true;
  // The same click that worked a moment ago is now refused and logged, not kept for later: nothing
  // is recorded although deferred work runs at once here.
  EXPECT_TRUE(Click("1"));
  EXPECT_TRUE(Done().empty());
  EXPECT_TRUE(LoggedRefusal());
}

// The steps depend on what is downloading. Nothing running shows the project directly, the
// project's own download shows the page without selecting it again, and another project's download
// needs a yes first.
TEST_F(StartCommandsTest, ProjectIndexes) {
  struct TCase {
    const char* command;
    int running;
    int answer;  // to the question, 0 when none is expected
    Strings done;
  } cases[] = {
      {"0", -1, 0, {"show 0"}},
      {"2", -1, 0, {"show 2"}},
      {"3", -1, 0, {}},
      {"007", -1, 0, {}},
      {"x", -1, 0, {}},
      // Its own download: the project page as it is.
      {"1", 1, 0, {"project page"}},
      // Another one downloads: asked first.
      {"1", 2, IDNO, {}},
      {"1", 2, IDYES, {"stop", "show 1"}},
  };
  for (const TCase& c : cases) {
    running_ = c.running;
    // The answer has to be in place before the click, because the command runs, and asks its
    // question, inside Click.
    if (c.answer != 0) Script().ExpectMessage(kStopDownloadQuestionText, c.answer);
    EXPECT_TRUE(Click(c.command)) << c.command;
    // The order counts: after a yes the download is stopped before the other project is shown,
    // hence "stop" and then "show 1".
    EXPECT_EQ(Done(), c.done) << c.command << " running " << c.running;
    EXPECT_TRUE(Script().Verify()) << c.command;
  }
}

TEST_F(StartCommandsTest, OpenAndNewProject) {
  EXPECT_TRUE(Click("OpenProject"));
  EXPECT_EQ(Done(), Strings{"open"});

  EXPECT_TRUE(Click("NewProject=HTTP://Host.Example/Path"));
  EXPECT_EQ(Done(), (Strings{"browse host.example/path", "browser page"}));
  // The setting keeps the address in the form that was browsed to, lower case and without its
  // scheme.
  EXPECT_EQ(ReadSettingText("LastNewProject", ""), "host.example/path");
  // The address already shown, or none, only brings the browser page up.
  address_ = "Host.Example/Path";
  EXPECT_TRUE(Click("NewProject=host.example/path"));
  EXPECT_EQ(Done(), Strings{"browser page"});
  // Two encoded blanks count as no address. Nothing is browsed to, and the check below shows that
  // the remembered address is not overwritten with blanks.
  EXPECT_TRUE(Click("NewProject=%20%20"));
  EXPECT_EQ(Done(), Strings{"browser page"});
  EXPECT_EQ(ReadSettingText("LastNewProject", ""), "host.example/path");

  SessionLog()->Clear();
  EXPECT_TRUE(Click("Whatever"));
  EXPECT_TRUE(Done().empty());
  // Stops the test here when the log is empty, since back() on an empty list is undefined.
  ASSERT_FALSE(SessionLog()->Lines().empty());
  EXPECT_EQ(SessionLog()->Lines().back(), "Start page: unknown command \"Whatever\"");
}

// Pages are the count divided by 18, rounded down, after the cut to 200 and with at least 1. So
// 198 gives 11, 200 gives 11 as well, 5000 is cut to 200 and gives 11, and 5 gives 0, raised to 1.
// "lots" is read as 18 and gives 1 page. A count of 0 or missing keywords start no search at all.
TEST_F(StartCommandsTest, WebSearches) {
  struct TCase {
    std::string command;
    int pages;  // 0: no search
    bool fullSize = true;
  } cases[] = {
      {"WebSearch=cats&Count=18&Size=Big", 1},
      {"WebSearch=cats&Count=36&Size=Big", 2},
      {"WebSearch=cats&Count=198&Size=Big", 11},
      {"WebSearch=cats&Count=200&Size=Big", 11},
      {"WebSearch=cats&Count=5000&Size=Big", 11},
      {"WebSearch=cats&Count=5&Size=Big", 1},
      {"WebSearch=cats&Count=lots&Size=Thumb", 1, false},
      {"WebSearch=cats&Count=0&Size=Big", 0},
      {"WebSearch=cats&Size=Big", 0},
      {"WebSearch=%20&Count=18&Size=Big", 0},
      {"WebSearch=cats", 0},
  };
  for (const TCase& c : cases) {
    searches_.clear();
    EXPECT_TRUE(Click(c.command));
    // Only the requests matter in this test, so the recorded steps are thrown away.
    Done();
    if (c.pages == 0) {
      EXPECT_TRUE(searches_.empty()) << c.command;
      continue;
    }
    ASSERT_EQ(searches_.size(), 1u) << c.command;
    EXPECT_EQ(searches_[0].Pages, c.pages) << c.command;
    EXPECT_EQ(searches_[0].FullSize, c.fullSize) << c.command;
    EXPECT_EQ(searches_[0].Keywords, "cats");
    EXPECT_EQ(searches_[0].ProjectName, "Search for cats");
    EXPECT_EQ(searches_[0].ProjectsFolder, projects_);
    EXPECT_FALSE(searches_[0].Replace);
  }
  // The last rows have blank or no keywords. Finding "cats" here shows that they did not replace
  // the remembered search.
  EXPECT_EQ(ReadSettingText("LastWebSearch", ""), "cats");
}

TEST_F(StartCommandsTest, AnExistingSearchProjectIsReplacedOnlyWhenTheUserSaysSo) {
  // "PDir" names the folder when it exists.
  const std::string chosen = Path("chosen") + "/";
  std::filesystem::create_directories(chosen);
  // Written without a trailing separator, while the request is expected to carry one, so the
  // dispatcher has to add it.
  WriteSettingText("PDir", Path("chosen"));
  // The archive's presence under the search's project name is what brings up the question. Its
  // content plays no part.
  WriteFile("chosen/Search for red cars.vtp", "archive");
  Script().ExpectMessage("Search for red cars?", IDNO);
  EXPECT_TRUE(Click("WebSearch=red%20cars&Count=18&Size=Big"));
  EXPECT_TRUE(searches_.empty());
  Script().ExpectMessage("Search for red cars?", IDYES);
  EXPECT_TRUE(Click("WebSearch=red%20cars&Count=18&Size=Big"));
  // Two clicks but one search: the click answered with no left nothing behind.
  ASSERT_EQ(searches_.size(), 1u);
  EXPECT_TRUE(searches_[0].Replace);
  EXPECT_EQ(searches_[0].ProjectsFolder, chosen);
  EXPECT_TRUE(Script().Verify());

  // A "PDir" that is no folder gives way to the default.
  WriteSettingText("PDir", Path("missing"));
  // No answer is scripted this time. The default folder holds no archive of that name, so the
  // search starts without a question and Replace stays false.
  EXPECT_TRUE(Click("WebSearch=red%20cars&Count=18&Size=Big"));
  ASSERT_EQ(searches_.size(), 2u);
  EXPECT_EQ(searches_[1].ProjectsFolder, projects_);
  EXPECT_FALSE(searches_[1].Replace);
}

TEST_F(StartCommandsTest, CommandsRunAfterTheNavigationOneAtATimeAndWaitForAHold) {
  // From here deferred work only piles up in deferred_, and the test decides when the event loop
  // gets its turn.
  deferring_ = true;
  EXPECT_TRUE(Click("0"));
  EXPECT_TRUE(Click("OpenProject"));
  // The same command twice before it ran (a link inside a block that
  // navigates on its own click too) is taken once.
  EXPECT_TRUE(Click("0"));
  // Nothing runs inside the browser's navigation.
  EXPECT_TRUE(Done().empty());
  // Three clicks leave two commands, "0" and "OpenProject", because the repeated "0" was dropped.
  EXPECT_EQ(commands_->Pending(), 2u);
  {
    TStartCommands::THold hold(*commands_);
    // The list is taken out before it is run. Work that defers more work then appends to a fresh
    // list and does not disturb the one being walked.
    for (auto& work : std::exchange(deferred_, {})) work();
    EXPECT_TRUE(Done().empty());
  }
  // The hold's end asks for the run.
  ASSERT_FALSE(deferred_.empty());
  // This is the work asked for when the hold ended, since the earlier work was used up while the
  // hold lived. The commands come out in the order they were clicked.
  for (auto& work : std::exchange(deferred_, {})) work();
  EXPECT_EQ(Done(), (Strings{"show 0", "open"}));
  EXPECT_EQ(commands_->Pending(), 0u);
  // Once run, the next click is a command of its own.
  EXPECT_TRUE(Click("0"));
  for (auto& work : std::exchange(deferred_, {})) work();
  EXPECT_EQ(Done(), Strings{"show 0"});

  // Work left behind by a dispatcher that is gone does nothing.
  EXPECT_TRUE(Click("1"));
  // The dispatcher goes while "1" is still waiting. Its deferred work outlives it and must notice
  // that through the shared alive_ flag before touching any member.
  commands_.reset();
  for (auto& work : std::exchange(deferred_, {})) work();
  EXPECT_TRUE(Done().empty());
}

}  // namespace
}  // namespace vt::ui
