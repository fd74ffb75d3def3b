// The embedded browser's history and the browser page's Back and Forward
// buttons.
//
// TIETravelLog reads a web view's history: the entries before and after the
// current one, nearest first, and a jump by relative offset (-1 the page
// before, 1 the page after).
//
// TBrowserHistory is the main window's part around it: the two drop-down
// buttons tbnBack and tbnForward with the menus BackPopupMenu and
// ForwardPopupMenu of up to ten entries each (caption the page title, tip
// its address, an entry of the start page or one of its commands reads UI
// text 98), and the keys Alt+Left and Alt+Right. The menus are rebuilt from
// scratch, only after a navigation has completed and before the next one
// starts; a button shows image 85 (Back) or 86 (Forward) when its menu is
// empty, and a click on it then does nothing.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;

namespace vt::ui {

// The main window's image numbers of the two buttons.
inline constexpr int kImageBack = 76;
inline constexpr int kImageBackNone = 85;
inline constexpr int kImageForward = 77;
inline constexpr int kImageForwardNone = 86;
// The most entries a history menu lists.
inline constexpr int kHistoryMenuEntries = 10;
// The property of a button that holds its image number.
inline constexpr char kImageIndexProperty[] = "vtImageIndex";

// Whether `url` is the start page or one of its commands: an address in the
// temporary folder `tempFolder` (compared without regard to case; a "file:"
// address by its path).
bool IsStartPageAddress(const std::string& url, const std::string& tempFolder);

class TIETravelLog {
 public:
  // Called once per entry during an enumeration; setting `cancel` ends it.
  using TOnEntryEvent = std::function<void(const std::string& title, const std::string& url, bool& cancel)>;

  // The view whose history is read.
  QWebEngineView* Webbrowser = nullptr;
  TOnEntryEvent OnEntry;

  // Takes the view's history. False when no view is set or it shows no
  // document yet; the history taken before is then kept.
  bool Connect();
  bool Connected() const { return History() != nullptr; }
  // Every entry before the current one, nearest first.
  void EnumerateBack();
  // Every entry after the current one, nearest first.
  void EnumerateForward();
  // Goes to the entry `offset` steps from the current one: 0 when the
  // navigation was started, 1 when there is no such entry (or no history).
  int TravelTo(int offset);

 private:
  void Enumerate(bool back);
  class QWebEngineHistory* History() const;

  // The view connected to (its page owns the history, so the history is
  // looked up again at each use).
  QPointer<QWebEngineView> connected_;
};

// What the history buttons need of the window.
struct TBrowserHistoryParts {
  // The program's temporary folder (with the trailing "/"), which holds the
  // start page and where its commands point.
  std::function<std::string()> TempFolder;
  // HistoryClick: the address box takes the chosen entry's tip.
  std::function<void(const std::string& text)> SetAddressText;
  // Whether the browser page is shown (the keys act only then); empty: the
  // view's visibility decides.
  std::function<bool()> BrowserPageShown;
};

class TBrowserHistory : public QObject {
  Q_OBJECT

 public:
  // The buttons, menus and key actions are made at once, as children of
  // `window`; the history follows the view given to SetBrowser.
  TBrowserHistory(QWidget& window, TBrowserHistoryParts parts);
  ~TBrowserHistory() override;

  // The view whose history the buttons walk. Its load signals drive the
  // menus: a load that starts clears TravelLogReady, a finished one sets it
  // and rebuilds both menus (so does a move inside the same document).
  void SetBrowser(QWebEngineView* view);
  // Puts tbnBack and tbnForward on `bar`, before `before` (at the end when
  // null). Until then the buttons are hidden.
  void AddButtons(QToolBar& bar, QAction* before = nullptr);

  // --- the handlers
  void BrowserBackPopup();
  void BrowserForwardPopup();
  void HistoryClick(QAction* entry);
  void tbnBackClick();
  void tbnForwardClick();
  void UpdateBackForwardButtons();
  // The navigation events the window passes on (SetBrowser connects them to
  // the view's load signals).
  void NavigateStarted();
  void NavigateComplete();
  void DocumentComplete();

  // --- state read by tests and the window
  bool TravelLogReady() const { return travelLogReady_; }
  TIETravelLog* TravelLog() const { return travelLog_.get(); }
  QToolButton* BackButton() const { return back_; }
  QToolButton* ForwardButton() const { return forward_; }
  QMenu* BackPopupMenu() const { return backMenu_; }
  QMenu* ForwardPopupMenu() const { return forwardMenu_; }
  static int ImageIndex(const QToolButton* button);

 private:
  void Rebuild(bool back);
  void AddEntry(QMenu& menu, bool back, const std::string& title, const std::string& url, bool& cancel);
  void SetButtonLook(QToolButton& button, QMenu& menu, int withEntries, int without);
  bool KeysActive() const;

  QWidget& window_;
  TBrowserHistoryParts parts_;
  QPointer<QWebEngineView> view_;
  std::unique_ptr<TIETravelLog> travelLog_;
  bool travelLogReady_ = false;
  int historyEntryTag_ = 0;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QMenu* backMenu_ = nullptr;
  QMenu* forwardMenu_ = nullptr;
  QAction* backKey_ = nullptr;
  QAction* forwardKey_ = nullptr;
  QList<QMetaObject::Connection> viewConnections_;
};

}  // namespace vt::ui
