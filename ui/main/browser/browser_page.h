// TBrowserPagePanel: page 0 of the main window's notebook: the browser's
// tool bar (Back, Forward, Stop, Refresh, Home), the address bar with the
// address box cmbURL and its typed-address history, and the embedded
// TWebBrowser filling "WebBrowserPanel"; it answers the browser's title,
// status, progress, navigate-complete and document-complete events and
// runs the edit, find and print commands and the help commands.
//
// The address box shows the placeholder (UI text 116) in italics when it
// holds no address; holding it also means the start page is shown.
// Addresses inside the program's temporary folder (where the start page
// lives) are never navigated from the box. A confirmed address (Enter) is
// written to the typed-address history (kTypedUrlsKey of the current user,
// values "url1", "url2" ... newest first) when its page has loaded.
//
// The browser itself is made by CreateBrowser (the window's creation step),
// so that the page exists, empty, before it. Other parts of the window are
// reached through TBrowserPageParts, each of which may be empty.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;

namespace vt::ui {

class TBrowserClick;
class TWebBrowser;
struct TNavigation;

// The typed-address history of the browser page (our own key).
inline constexpr char kTypedUrlsKey[] = "Software\\Quorvane\\Vistrel\\TypedURLs";
// UI text of the address box's placeholder.
inline constexpr int kTextAddressPlaceholder = 116;
inline constexpr char kAddressPlaceholder[] = "Type URL of the site to download media from it";
// The start page's file in the temporary folder, and the address of its
// commands.
inline constexpr char kStartPageName[] = "RecentProjects.htm";
inline constexpr char kShowPanelCommand[] = "javascript:showPanel(";
// The forum page of the maker's site (Help, "User forums").
inline constexpr char kForumsUrl[] = "https://www.quorvane.com/forum/forums_post.asp?id=37";

// Help contexts, and the help pages that answer them.
inline constexpr int kHelpMainWindow = 100;
inline constexpr int kHelpWizard = 106;
inline constexpr int kHelpOptions = 112;

// The help file every caller of ShowHelpTopic names first: the help's
// contents page; topics are the pages beside it. A relative name is taken
// from the program's folder; an empty one is kDefaultHelpFile.
std::string& HelpFileName();
inline constexpr char kDefaultHelpFile[] = "help/index.html";
// Opens the help page of `contextId` (the contents page when the id has no
// page of its own, or its page is missing) with the user's program, through
// Prompt(); a missing contents page is reported in a message box. Sets
// `callHelp` to false and returns true.
bool ShowHelpTopic(QWidget* owner, int contextId, bool& callHelp);

struct TBrowserPageParts {
  // The program's temporary folder (with trailing separator).
  std::function<std::string()> TempFolder;
  // Whether page 0 is shown, and showing it.
  std::function<bool()> PageShown;
  std::function<void()> ShowPage;
  // Text of status panel 0.
  std::function<void(const std::string& text)> SetStatusText;
  // Writes the start page and returns its path ("" when it could not).
  std::function<std::string()> CreateProjectsThumbs;
  // The context menu of the start page and the viewer's documents.
  std::function<void(TBrowserClick& sender)> ViewerContextMenu;
  // Stops the results page's players (Home).
  std::function<void()> StopMediaPlayers;
  // Settings of the selected project as text ("" when no project is
  // selected), for "Copy settings to clipboard".
  std::function<std::string()> SelectedProjectSettings;
  // Enables the Save commands (a page other than the start page is shown).
  std::function<void(bool enabled)> SetSaveEnabled;
  // The history's and the browser panel's pieces.
  std::function<void()> FirstNavigateComplete;  // the travel log, connected
  std::function<void()> UpdateBackForwardButtons;
  std::function<void()> RebuildHistoryMenus;
  std::function<void(bool visible)> SetPanelVisible;
  std::function<void()> RepaintPanel;
  // The browser's OnBeforeNavigate2 (start_commands.h): true cancels.
  std::function<bool(const TNavigation& navigation)> BeforeNavigate;
};

class TBrowserPagePanel final : public QWidget {
  Q_OBJECT

 public:
  explicit TBrowserPagePanel(TBrowserPageParts parts, QWidget* parent = nullptr);
  ~TBrowserPagePanel() override;

  // Makes the browser with the picture setting (96 or 112) and wires its
  // events. The profile goes to `storageFolder` (empty: the data folder's).
  void CreateBrowser(int32_t downloadControl, const std::string& storageFolder = "");
  TWebBrowser* Browser() const { return browser_; }
  // Sets the media the browser downloads (96 or 112) and applies it at
  // once; before the browser exists, CreateBrowser takes it.
  void SetDownloadControl(int32_t downloadControl);
  QComboBox* AddressBox() const { return cmbURL_; }
  QProgressBar* ProgressBar() const { return prStatus_; }
  QToolBar* ToolBar() const { return toolBar_; }
  QAction* Action(const char* name) const;
  // Adds the edit, find and print commands to `menu` (before `before` when
  // given), the help commands to `help` (Contents with F1, User forums).
  void AddEditItems(QMenu& menu, QAction* before = nullptr);
  void AddHelpItems(QMenu& help);
  // Adds "Copy settings to clipboard" to `menu`.
  QAction* AddCopySettingsItem(QMenu& menu, const char* name);

  // --- the address box
  bool HoldsPlaceholder() const;
  void NavigateToAddress();
  // Puts `address` in the address box and navigates to it.
  void BrowseTo(const std::string& address);
  void FillAddressHistory();
  bool AddressHistoryPending() const { return addressHistoryPending_; }

  // --- commands
  void StopClick();
  void RefreshClick();
  void HomeClick();
  void NewProjectClick();
  void FindClick();
  void PrintClick();
  void PrintSetupClick();
  void CopyClick();
  void CutClick();
  void PasteClick();
  void SelectAllClick();
  void ContentsClick();
  void UserForumsClick();
  void CopySettingsClick();

  // --- the browser's events
  void BrowserTitleChange(const std::string& title);
  void DefaultStatusTextChange(const std::string& text);
  void DefaultProgressChange(int progress, int maximum);
  void DefaultNavigateComplete(const std::string& url);
  void DefaultDocumentComplete(const std::string& url);

  // The last find's number of matches (-1 before any).
  int LastFindMatches() const { return lastFindMatches_; }
  // The last print's file and whether it was written.
  const std::string& LastPrintFile() const { return lastPrintFile_; }
  bool LastPrintDone() const { return lastPrintDone_; }
  bool LastPrintOk() const { return lastPrintOk_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string Placeholder() const;
  void ShowPlaceholder();
  void SetItalic(bool italic);
  std::string AddressText() const;
  void SetAddressText(const std::string& text);
  std::string LowerTempFolder() const;
  void SetStatus(const std::string& text);
  void AttachStartPageSink();

  TBrowserPageParts parts_;
  QToolBar* toolBar_ = nullptr;
  QComboBox* cmbURL_ = nullptr;
  QLabel* addressLabel_ = nullptr;
  QWidget* browserPanel_ = nullptr;
  QProgressBar* prStatus_ = nullptr;
  TWebBrowser* browser_ = nullptr;
  bool addressHistoryPending_ = true;  // set once at start-up
  bool firstNavigateComplete_ = true;
  int lastFindMatches_ = -1;
  std::string lastPrintFile_;
  bool lastPrintDone_ = false;
  bool lastPrintOk_ = false;
  std::string pageLayout_ = "A4 portrait";
};

}  // namespace vt::ui
