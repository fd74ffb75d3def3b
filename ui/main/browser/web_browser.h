// TWebBrowser: the embedded browser of the main window, a web view with its
// own page and profile and the program's handling around them.
//
// What the program adds to the engine:
// - one persistent profile (cookies and cache in the data folder's
//   "browser" folder, see foundation/files/data_folder.h);
// - DownloadControl, the media the page may download: 96 leaves pictures
//   out, 112 (96 + kDownloadImages) lets them in. The value takes effect at
//   NotifyDownloadControlChanged; pictures are then neither shown nor
//   requested (a request interceptor refuses them);
// - the events the main window subscribes to (below), each optional;
// - script dialogs that never block: an alert is dismissed, a confirm
//   answered "no", a prompt cancelled, each logged to the session log;
// - log-in requests of a site or proxy asked through Prompt() (user name,
//   then password; a cancel of either refuses the log-in);
// - a page asking for a new window loads the address here instead;
// - a web channel and a script in the program's own script world, through
//   which a document reports its events to a TBrowserClick
//   (browser_click.h); the page's own scripts cannot reach either.
//
// Events, in the order of one navigation: OnBeforeNavigate2 (may cancel),
// OnProgressChange and OnTitleChange while loading; when the document has
// loaded (also for an error page) OnProgressChange(0, 100), then
// OnNavigateComplete2 and OnDocumentComplete.
// OnStatusTextChange carries the address under the mouse ("" when it
// leaves a link). OnCommandStateChange tells when Back (kCommandBack) or
// Forward (kCommandForward) becomes possible or impossible.
//
// Main thread only.
#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWebChannel;
class QWebEngineProfile;

namespace vt::ui {

class TBrowserBridge;
class TBrowserClick;
class TImageInterceptor;

// DownloadControl bits.
inline constexpr int32_t kDownloadImages = 16;
inline constexpr int32_t kDownloadVideos = 32;
inline constexpr int32_t kDownloadBackgroundSounds = 64;
// The two values the program uses: pictures off and on.
inline constexpr int32_t kDownloadControlNoImages = kDownloadVideos | kDownloadBackgroundSounds;  // 96
inline constexpr int32_t kDownloadControlImages = kDownloadControlNoImages | kDownloadImages;     // 112

// OnCommandStateChange's commands.
inline constexpr int kCommandForward = 1;
inline constexpr int kCommandBack = 2;

// The page of a TWebBrowser: navigation requests, script dialogs and new
// windows go through its browser.
class TBrowserPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  TBrowserPage(QWebEngineProfile* profile, class TWebBrowser& browser);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                        QString* result) override;

 private:
  TWebBrowser& browser_;
};

class TWebBrowser final : public QWebEngineView {
  Q_OBJECT

 public:
  // The profile's files go to `storageFolder` (empty: the data folder's
  // "browser" folder).
  explicit TWebBrowser(QWidget* parent = nullptr, const std::string& storageFolder = "");
  ~TWebBrowser() override;

  // --- navigation
  void Navigate(const std::string& url);
  void GoBack();
  void GoForward();
  void Refresh();
  void Stop();

  // --- media the page downloads
  int32_t DownloadControl() const { return downloadControl_; }
  void SetDownloadControl(int32_t value) { downloadControl_ = value; }
  // Applies DownloadControl to the next downloads.
  void NotifyDownloadControlChanged();
  // Whether pictures are loaded now (as last applied).
  bool ImagesEnabled() const;

  // The displayed document's address (as the engine reports it) and title.
  std::string LocationURL() const;
  std::string LocationName() const;
  bool Busy() const { return busy_; }
  // Whether the last completed load got its document or was stopped (false:
  // an error page).
  bool LastLoadSucceeded() const { return lastLoadSucceeded_; }
  TBrowserPage& Page() const { return *page_; }
  // While OnBeforeNavigate2 runs: how the navigation came about (a link or
  // the script of a click, typed, the history, a reload, a redirect).
  QWebEnginePage::NavigationType NavigationType() const { return navigationType_; }
  QWebEngineProfile& Profile() const { return *profile_; }

  // --- events
  std::function<void(const std::string& url, bool mainFrame, bool& cancel)> OnBeforeNavigate2;
  std::function<void(const std::string& url)> OnNavigateComplete2;
  std::function<void(const std::string& url)> OnDocumentComplete;
  std::function<void(const std::string& title)> OnTitleChange;
  std::function<void(int progress, int maximum)> OnProgressChange;
  std::function<void(const std::string& text)> OnStatusTextChange;
  std::function<void(int command, bool enabled)> OnCommandStateChange;

  // --- the document's event sink (browser_click.h)
  // Hands the displayed document's events to `sink` until the document is
  // left; null detaches. The browser keeps the sink alive meanwhile.
  void AttachSink(std::shared_ptr<TBrowserClick> sink);
  const std::shared_ptr<TBrowserClick>& Sink() const { return sink_; }

  // The script dialogs answered so far (for the log and tests): "alert",
  // "confirm" or "prompt", a blank and the message.
  const std::vector<std::string>& ScriptDialogs() const { return scriptDialogs_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend class TBrowserPage;
  friend class TBrowserBridge;
  bool BeforeNavigate(const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame);
  void ScriptDialog(const char* kind, const QUrl& origin, const QString& text);
  void Authenticate(const QUrl& url, class QAuthenticator* authenticator, const std::string& what);
  void LoadStarted();
  void LoadFinished(const QUrl& address, bool ok);
  void DocumentEvent(const QVariantMap& event);

  QWebEngineProfile* profile_ = nullptr;
  TBrowserPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  TBrowserBridge* bridge_ = nullptr;
  std::unique_ptr<TImageInterceptor> interceptor_;
  std::shared_ptr<TBrowserClick> sink_;
  int32_t downloadControl_ = 0;
  QWebEnginePage::NavigationType navigationType_ = QWebEnginePage::NavigationTypeOther;
  bool busy_ = false;
  bool completed_ = true;  // the current load's completion was reported
  bool lastLoadSucceeded_ = true;
  bool stopped_ = false;
  int loadsUnderway_ = 0;  // loads started and not yet ended
  // Main-frame navigations refused in OnBeforeNavigate2 whose end has not
  // been seen.
  static constexpr size_t kRefusedKept = 8;
  std::vector<QUrl> refused_;
  std::vector<std::string> scriptDialogs_;
};

// The script world of the program's own scripts in every page.
inline constexpr quint32 kProgramScriptWorld = QWebEngineScript::ApplicationWorld;

}  // namespace vt::ui
