// TStartCommands: what the embedded browser does before each navigation
// (its OnBeforeNavigate2 handler, DefaultBeforeNavigate): which media an
// ordinary page may load, the start page rebuilt just before it loads, and
// the start page's links turned into program commands.
//
// The start page is "RecentProjects.htm" in the program's temporary folder.
// Its links are relative, so a click on one asks the browser for a path in
// that folder; the text after the folder is the command:
//   "OpenProject"                      open a project archive and show it
//   "NewProject=" address              browse to the address (lower case,
//                                      without its scheme)
//   "WebSearch=" keywords "&Count=" n "&Size=" Big|Thumb
//                                      create and start a web image search
//                                      of n / 18 result pages
//   a decimal index                    show that recent project's results
// Keywords are matched without regard to case. The navigation is always
// cancelled; the command runs from the event loop just after, one at a time.
//
// A command runs only when the start page itself asked for it: a main-frame
// navigation started by a click (or the script the click ran) while the
// page shown is the start page the program wrote. Any other way into the
// temporary folder (typed, a bookmark, the history, another page's link, a
// file opened from the File menu, a frame) is refused and logged: the
// folder holds files the program runs commands from, not pages to show.
// "file:" addresses are taken in their local path form.
//
// Main thread only.
#pragma once

#include <QWebEnginePage>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace vt::ui {

// UI texts of the commands' questions.
inline constexpr int kTextOverwriteProject = 4;
inline constexpr char kOverwriteProjectText[] = "Are you sure to owerwrite Project named";
inline constexpr int kTextStopDownloadQuestion = 118;
inline constexpr char kStopDownloadQuestionText[] = "This will stops downloading. Are you sure to continue?";

// A web search asks for result pages of this many pictures; a count is cut
// to kWebSearchMaxCount first (the page offers no more).
inline constexpr int kWebSearchPageSize = 18;
inline constexpr int kWebSearchMaxCount = 200;
// The name of a web search's project: this prefix and the keywords.
inline constexpr char kWebSearchProjectPrefix[] = "Search for ";

// One navigation the browser asks about.
struct TNavigation {
  std::string Url;         // the target, as the browser reports it
  std::string CurrentUrl;  // the address of the document shown now
  bool MainFrame = true;
  QWebEnginePage::NavigationType Type = QWebEnginePage::NavigationTypeLinkClicked;
};

// A command of the start page, parsed.
struct TStartCommand {
  enum class TKind { kNone, kOpenProject, kNewProject, kWebSearch, kProject, kUnknown };
  TKind Kind = TKind::kNone;
  std::string Text;     // the command as it came (percent-decoded)
  std::string Address;  // NewProject: lower case, without its scheme
  std::string Keywords;
  int Count = 0;         // WebSearch: as sent (18 when it is no number, 0 when absent)
  bool FullSize = true;  // WebSearch: "Size=Big" or no size
  int Index = -1;        // a project's index
};

// What the start page's web search hands to the program.
struct TWebSearchRequest {
  std::string Keywords;
  // The project's name ("Search for " and the keywords, fit for a file name).
  std::string ProjectName;
  // The projects folder, with trailing separator.
  std::string ProjectsFolder;
  // An existing project of that name is to be replaced (the user said yes).
  bool Replace = false;
  bool FullSize = true;
  // Result pages of kWebSearchPageSize pictures, at least 1.
  int Pages = 1;
};

// Where a navigation goes, as the rules see it.
struct TNavigationTarget {
  // In the temporary folder (compared without regard to case, so that no
  // spelling of the folder gets past the rules).
  bool InTempFolder = false;
  // The start page file the program writes (the folder exactly as it is).
  bool StartPage = false;
  // The text after the folder, still percent-encoded, query and fragment
  // included ("?" and "#" may be part of a command's keywords).
  std::string Command;
};

// `url` is a "file:" address or a local path; `tempFolder` has its trailing
// separator. Anything else is outside the folder.
TNavigationTarget ClassifyTarget(const std::string& url, const std::string& tempFolder);

// The command of a start page's link (the percent-encoded text after the
// folder). Each argument is decoded on its own, so an encoded "&" or "="
// stays inside the keywords.
TStartCommand ParseStartCommand(const std::string& encodedCommand);

// The project name of a web search for `keywords`: the prefix and the
// keywords, trimmed, with path separators, the other characters a project
// name cannot hold and control characters made "_", so the project's files
// stay in the projects folder.
std::string WebSearchProjectName(const std::string& keywords);

// The rest of the window, as the dispatcher needs it. Each may be empty:
// the step is then skipped (predicates answer false, counts 0).
struct TStartCommandParts {
  // The program's temporary folder, with trailing separator.
  std::function<std::string()> TempFolder;
  // Writes the start page; returns its path ("" when it could not).
  std::function<std::string()> CreateProjectsThumbs;
  // The media the browser may download now (96 or 112), applied at once.
  std::function<void(int32_t downloadControl)> SetDownloadControl;
  // Hides the browser panel (the start page has none).
  std::function<void()> HidePanel;
  // Runs `work` from the event loop soon (empty: queued on Qt's loop).
  std::function<void(std::function<void()> work)> Defer;

  // --- OpenProject
  // Asks for an archive, loads it and shows its results; false when none
  // was loaded.
  std::function<bool()> OpenProject;
  // --- NewProject
  std::function<std::string()> AddressText;
  // Puts the address in the address box and browses to it.
  std::function<void(const std::string& address)> BrowseTo;
  // Shows the browser page with its Bookmarks and Save commands on.
  std::function<void()> ShowBrowserPage;
  // --- WebSearch
  // The default projects folder (with trailing separator); "PDir" wins when
  // it names an existing folder.
  std::function<std::string()> DefaultProjectsFolder;
  std::function<void(const TWebSearchRequest& request)> CreateWebSearch;
  // --- a project's index
  std::function<int()> ProjectCount;
  std::function<bool(int index)> HoldsProject;
  std::function<bool(int index)> ProjectRunning;
  // Another project than the index-th one downloads now.
  std::function<bool(int index)> OtherProjectRunning;
  std::function<void()> StopDownload;
  // Shows the project page as it is (a project that is downloading).
  std::function<void()> ShowProjectPage;
  // Makes the index-th project current and shows its results.
  std::function<void(int index)> SelectAndShow;
  // True while a project is being selected: commands are refused then.
  std::function<bool()> Selecting;
};

class TStartCommands {
 public:
  explicit TStartCommands(TStartCommandParts parts);
  ~TStartCommands();
  TStartCommands(const TStartCommands&) = delete;
  TStartCommands& operator=(const TStartCommands&) = delete;

  // The browser's OnBeforeNavigate2: true cancels the navigation.
  bool BeforeNavigate(const TNavigation& navigation);

  // Runs `command` now (BeforeNavigate defers it to here).
  void Run(const TStartCommand& command);

  // While a hold lives, commands wait; they run once the last hold ends.
  // The start page's builder holds them, so that a command never acts on
  // the projects halfway through a rebuild.
  class THold {
   public:
    explicit THold(TStartCommands& commands);
    ~THold();
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    TStartCommands& commands_;
  };

  // Commands waiting to run.
  size_t Pending() const { return pending_.size(); }

 private:
  bool FromStartPage(const TNavigation& navigation, const std::string& startPage) const;
  void Refuse(const TNavigation& navigation, const std::string& why) const;
  void Post();
  void RunPending();
  void OpenProject();
  void NewProject(const TStartCommand& command);
  void WebSearch(const TStartCommand& command);
  void ShowProject(const TStartCommand& command);
  std::string ProjectsFolder() const;

  TStartCommandParts parts_;
  std::deque<TStartCommand> pending_;
  int holds_ = 0;
  bool running_ = false;
  // Cleared when the dispatcher goes, so that work it deferred does nothing.
  std::shared_ptr<bool> alive_;
};

}  // namespace vt::ui
