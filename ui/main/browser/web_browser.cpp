/*
 * Shows web pages in a Qt WebEngine view and passes the engine's signals on to its owner as the
 * On... callbacks. A navigation goes first through BeforeNavigate, which may refuse it, then
 * through LoadStarted and LoadFinished, which keep the busy, stopped and completed flags that
 * decide what is reported. Two scripts injected into each main document send right clicks over a
 * web channel to DocumentEvent, which fills the attached click sink and invokes it. A sink serves
 * one document: the next load start drops it, so it must be attached again afterwards. Script
 * dialogs are recorded instead of shown, and log-ins are asked for through the program's own
 * prompts.
 */
#include "ui/main/browser/web_browser.h"

#include <QAction>
#include <QAuthenticator>
#include <QContextMenuEvent>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <algorithm>
#include <filesystem>

#include "foundation/files/data_folder.h"
#include "ui/desktop/prompt.h"
#include "ui/main/browser/browser_click.h"
#include "ui/main/session_log.h"

namespace vt::ui {

// Refuses picture requests while pictures are off. The engine calls it on
// the main thread; the flag is atomic all the same, as it costs nothing.
class TImageInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  // Written by NotifyDownloadControlChanged and read for each request; while it is true nothing is
  // blocked.
  std::atomic<bool> ImagesEnabled{true};

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!ImagesEnabled.load() && (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage ||
                                  info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeFavicon)) {
      info.block(true);
    }
  }
};

// The object a document's script reports to over the web channel.
class TBrowserBridge final : public QObject {
  Q_OBJECT

 public:
  // The browser is both the parent and the target, so the reference stays valid for as long as the
  // bridge exists.
  explicit TBrowserBridge(TWebBrowser& browser) : QObject(&browser), browser_(browser) {}

  // Q_INVOKABLE makes the method callable from the script side of the channel; the click script
  // calls it by this exact name.
  Q_INVOKABLE void documentEvent(const QVariantMap& event) { browser_.DocumentEvent(event); }

 private:
  TWebBrowser& browser_;
};

namespace {

// Must stay the same as the name in "channel.objects.vtBrowser" in the click script, or the script
// finds no bridge and its reports go nowhere.
constexpr char kBridgeName[] = "vtBrowser";

// Connects to the bridge and, while the document's sink flag is set, turns
// a right click into a report: the event goes no further, so neither the
// page nor the engine shows a menu.
constexpr char kClickScript[] = R"JS(
(function () {
  if (window.__vtClickHooked) return;
  window.__vtClickHooked = true;
  var bridge = null;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.vtBrowser;
    window.__vtBridgeReady = true;
  });
  function text(v) { return typeof v === 'string' ? v : ''; }
  document.addEventListener('contextmenu', function (e) {
    if (!window.__vtSink) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var t = e.target && e.target.nodeType === 1 ? e.target : (e.target ? e.target.parentElement : null);
    var link = t && t.closest ? t.closest('a[href], area[href]') : null;
    var menu = t && t.closest ? t.closest('a, table, html, img') : null;
    var report = {
      type: e.type,
      tag: t ? t.tagName.toLowerCase() : '',
      id: t ? text(t.id) : '',
      className: t ? text(t.getAttribute('class') || '') : '',
      src: t ? text(t.currentSrc || t.src) : '',
      href: link ? text(link.href) : '',
      menuTag: menu ? menu.tagName.toLowerCase() : '',
      menuId: menu ? text(menu.id) : '',
      menuClass: menu ? text(menu.getAttribute('class') || '') : '',
      menuSrc: menu ? text(menu.currentSrc || menu.src) : '',
      menuHref: menu ? text(menu.href) : '',
      x: e.clientX, y: e.clientY
    };
    if (bridge) bridge.documentEvent(report);
  }, true);
})();
)JS";

std::string Text(const QString& text) {
  return text.toStdString();
}

// Without a session log the line is dropped.
void LogLine(const std::string& line) {
  if (TSessionLog* log = SessionLog()) log->Add(line);
}

// Reads Qt's own channel library from the program's resources. The click script needs the
// QWebChannel class it defines.
QString ChannelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

void AddScript(QWebEngineScriptCollection& scripts, const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  // Runs before the document's own scripts, so the right-click listener is in place first. The
  // world must be the one given to setWebChannel and used by AttachSink: the worlds have separate
  // globals, and the click script would see neither the channel transport nor the __vtSink flag
  // from another one.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(kProgramScriptWorld);
  script.setRunsOnSubFrames(false);
  scripts.insert(script);
}

}  // namespace

// ----------------------------------------------------------------------------
// The page.

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, TWebBrowser& browser)
    : QWebEnginePage(profile, &browser), browser_(browser) {}

// False makes the engine drop the navigation, so the owner's OnBeforeNavigate2 has the last word
// here.
bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  return browser_.BeforeNavigate(url, type, isMainFrame);
}

void TBrowserPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
  browser_.ScriptDialog("alert", securityOrigin, msg);
}

// No dialog appears; the page's script goes on at once as if the user had chosen Cancel.
bool TBrowserPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
  browser_.ScriptDialog("confirm", securityOrigin, msg);
  return false;
}

// The result string is left alone, and false gives the page's script null, as for a cancelled
// prompt.
bool TBrowserPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString&, QString*) {
  browser_.ScriptDialog("prompt", securityOrigin, msg);
  return false;
}

// ----------------------------------------------------------------------------
// The browser.

TWebBrowser::TWebBrowser(QWidget* parent, const std::string& storageFolder) : QWebEngineView(parent) {
  setObjectName(QStringLiteral("WebBrowser"));
  const std::string folder = storageFolder.empty() ? foundation::DataFolder() + "/browser" : storageFolder;
  std::error_code error;
  // The error_code form reports a file system failure through "error" instead of throwing out of
  // the constructor. Making "cache" makes the storage folder above it too.
  std::filesystem::create_directories(folder + "/cache", error);
  // One named profile per storage folder: the engine keeps cookies, the
  // disk cache and site data there.
  profile_ = new QWebEngineProfile(QStringLiteral("vistrel"), this);
  profile_->setPersistentStoragePath(QString::fromStdString(folder));
  profile_->setCachePath(QString::fromStdString(folder + "/cache"));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  interceptor_ = std::make_unique<TImageInterceptor>();
  profile_->setUrlRequestInterceptor(interceptor_.get());
  AddScript(*profile_->scripts(), QStringLiteral("vtChannel"), ChannelScript());
  AddScript(*profile_->scripts(), QStringLiteral("vtClick"), QString::fromUtf8(kClickScript));

  page_ = new TBrowserPage(profile_, *this);
  channel_ = new QWebChannel(page_);
  bridge_ = new TBrowserBridge(*this);
  channel_->registerObject(QString::fromLatin1(kBridgeName), bridge_);
  page_->setWebChannel(channel_, kProgramScriptWorld);
  setPage(page_);

  // Starts and ends of loads come with their addresses, so the end of a
  // navigation the program refused is told from the document that follows
  // it (the engine may report it after the next load has begun). A load the
  // user stopped is no failure.
  connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    // A start returns at once. A stop sets stopped_ and goes on to LoadFinished, where it counts
    // as success although the status is not LoadSucceededStatus.
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadStartedStatus:
        LoadStarted();
        return;
      case QWebEngineLoadingInfo::LoadStoppedStatus:
        stopped_ = true;
        break;
      default:
        break;
    }
    LoadFinished(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
  });
  connect(page_, &QWebEnginePage::loadProgress, this, [this](int progress) {
    // Progress that arrives after the load has ended is ignored, so it cannot overwrite the final
    // reset to 0 of 100.
    if (OnProgressChange && busy_) OnProgressChange(progress, 100);
  });
  connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (OnTitleChange) OnTitleChange(Text(title));
  });
  connect(page_, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    if (OnStatusTextChange) OnStatusTextChange(Text(url));
  });
  connect(page_, &QWebEnginePage::authenticationRequired, this,
          [this](const QUrl& url, QAuthenticator* authenticator) { Authenticate(url, authenticator, "site"); });
  connect(page_, &QWebEnginePage::proxyAuthenticationRequired, this,
          [this](const QUrl& url, QAuthenticator* authenticator, const QString& host) {
            // The proxy comes as a bare host name. The scheme is added only so that QUrl parses it
            // as a host, which Authenticate reads back with host().
            Authenticate(QUrl(QStringLiteral("http://") + host), authenticator, "proxy");
            (void)url;
          });
  // A link or script that asks for a new window loads in this same view, replacing the current
  // document.
  connect(page_, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) { Navigate(Text(request.requestedUrl().toString())); });
  for (const auto& [action, command] :
       {std::pair{QWebEnginePage::Back, kCommandBack}, std::pair{QWebEnginePage::Forward, kCommandForward}}) {
    QAction* item = page_->action(action);
    // QAction::changed also fires for changes other than the enabled state, so each lambda keeps
    // its own last state and reports only when it flips.
    connect(item, &QAction::changed, this, [this, item, command, last = item->isEnabled()]() mutable {
      if (item->isEnabled() == last) return;
      last = item->isEnabled();
      if (OnCommandStateChange) OnCommandStateChange(command, last);
    });
  }
}

// The sink is shared and may outlive the browser, hence its back pointer is cleared. Page and
// profile are deleted by hand because Qt's parent ownership would delete them only in the base
// class destructor, after the interceptor_ member is gone.
TWebBrowser::~TWebBrowser() {
  // The page goes before the profile it uses, and both before the
  // interceptor the profile calls.
  if (sink_ != nullptr) sink_->Browser = nullptr;
  setPage(nullptr);
  delete page_;
  page_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

void TWebBrowser::Navigate(const std::string& url) {
  page_->load(QUrl::fromUserInput(QString::fromStdString(url)));
}

void TWebBrowser::GoBack() {
  page_->triggerAction(QWebEnginePage::Back);
}
void TWebBrowser::GoForward() {
  page_->triggerAction(QWebEnginePage::Forward);
}
void TWebBrowser::Refresh() {
  page_->triggerAction(QWebEnginePage::Reload);
}
void TWebBrowser::Stop() {
  // The load ends without its document, but nothing failed.
  if (busy_) stopped_ = true;
  page_->triggerAction(QWebEnginePage::Stop);
}

// Applies the picture bit of downloadControl_ in two places: the interceptor blocks the requests,
// and the page setting keeps the engine from loading pictures by itself. Changing the field alone
// has no effect until this runs.
void TWebBrowser::NotifyDownloadControlChanged() {
  const bool images = (downloadControl_ & kDownloadImages) != 0;
  interceptor_->ImagesEnabled.store(images);
  page_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, images);
}

bool TWebBrowser::ImagesEnabled() const {
  return interceptor_->ImagesEnabled.load();
}

std::string TWebBrowser::LocationURL() const {
  return Text(page_->url().toString());
}
std::string TWebBrowser::LocationName() const {
  return Text(page_->title());
}

// Attaching null detaches. A sink that is replaced loses its back pointer, while attaching the
// same one again keeps it.
void TWebBrowser::AttachSink(std::shared_ptr<TBrowserClick> sink) {
  if (sink_ != nullptr && sink_ != sink) sink_->Browser = nullptr;
  sink_ = std::move(sink);
  if (sink_ != nullptr) sink_->Browser = this;
  // The flag lives in the current document's window, so it goes away with that document, just as
  // LoadStarted drops the sink.
  page_->runJavaScript(
      sink_ != nullptr ? QStringLiteral("window.__vtSink = true;") : QStringLiteral("window.__vtSink = false;"),
      kProgramScriptWorld);
}

void TWebBrowser::contextMenuEvent(QContextMenuEvent* event) {
  // A document with a sink has had its right click already.
  if (sink_ != nullptr) {
    event->accept();
    return;
  }
  QWebEngineView::contextMenuEvent(event);
}

bool TWebBrowser::BeforeNavigate(const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame) {
  // Set before the callback, so the type is already current while OnBeforeNavigate2 runs.
  navigationType_ = type;
  bool cancel = false;
  if (OnBeforeNavigate2) OnBeforeNavigate2(Text(url.toString()), mainFrame, cancel);
  if (mainFrame) {
    // A later navigation to the same address is the user's again.
    std::erase(refused_, url);
    if (cancel) {
      // The engine does not always end a refused load: only the last few
      // are kept.
      if (refused_.size() == kRefusedKept) refused_.erase(refused_.begin());
      // Recorded so that LoadFinished can recognise the end of this load. The erase above keeps an
      // address in the list at most once. A refused subframe navigation is cancelled but not
      // recorded.
      refused_.push_back(url);
    }
  }
  return !cancel;
}

// Keeps the dialog twice: a confirm with the text "Delete?" is stored in scriptDialogs_ as
// "confirm Delete?", while the session log line also names the origin.
void TWebBrowser::ScriptDialog(const char* kind, const QUrl& origin, const QString& text) {
  std::string line = std::string(kind) + " " + Text(text);
  LogLine("Script " + std::string(kind) + " from " + Text(origin.toString()) + ": " + Text(text));
  scriptDialogs_.push_back(std::move(line));
}

// Prompts name the host, followed by the realm in brackets if there is one. The user name starts
// from what the authenticator already holds. Refusing the first prompt skips the password prompt.
void TWebBrowser::Authenticate(const QUrl& url, QAuthenticator* authenticator, const std::string& what) {
  const std::string where =
      Text(url.host()) + (authenticator->realm().isEmpty() ? std::string() : " (" + Text(authenticator->realm()) + ")");
  std::string user = Text(authenticator->user());
  std::string password;
  const std::string caption = what == "proxy" ? "Proxy log-in" : "Log-in";
  if (!Prompt().InputBox(caption, "User name for " + where, user) ||
      !Prompt().InputBox(caption, "Password for " + where, password)) {
    // A null authenticator tells the engine the log-in was refused.
    *authenticator = QAuthenticator();
    return;
  }
  authenticator->setUser(QString::fromStdString(user));
  authenticator->setPassword(QString::fromStdString(password));
}

void TWebBrowser::LoadStarted() {
  // Counts overlapping loads, so that the end of a refused one does not clear busy_ while another
  // is still running.
  ++loadsUnderway_;
  busy_ = true;
  completed_ = false;
  if (sink_ != nullptr) {
    // The sink belonged to the document being left; clearing its pointer first matters because
    // others may still hold it.
    sink_->Browser = nullptr;
    sink_.reset();
  }
  if (OnProgressChange) OnProgressChange(0, 100);
}

// Ends one load and reports it unless it was refused. If refused load A and then load B have both
// started, the count is 2; A's end lowers it to 1, leaves busy_ true and reports nothing, and B's
// end then reports.
void TWebBrowser::LoadFinished(const QUrl& address, bool ok) {
  if (loadsUnderway_ > 0) --loadsUnderway_;
  if (const auto refused = std::find(refused_.begin(), refused_.end(), address); refused != refused_.end()) {
    // No document of its own: the load it made way for (if any) reports.
    refused_.erase(refused);
    busy_ = loadsUnderway_ > 0;
    stopped_ = false;
    return;
  }
  busy_ = false;
  // An ordinary end settles everything still counted, as a refused load may never report its own
  // end.
  loadsUnderway_ = 0;
  // A second end with no start in between is not reported again.
  if (completed_) return;
  completed_ = true;
  lastLoadSucceeded_ = ok || stopped_;
  stopped_ = false;
  // The callbacks get the page's current address, not the one the load reported. The state flags
  // are settled before the first callback, and OnNavigateComplete2 comes before
  // OnDocumentComplete.
  const std::string url = LocationURL();
  if (OnProgressChange) OnProgressChange(0, 100);
  if (OnNavigateComplete2) OnNavigateComplete2(url);
  if (OnDocumentComplete) OnDocumentComplete(url);
}

void TWebBrowser::DocumentEvent(const QVariantMap& event) {
  // Reports arrive asynchronously, so one may come after its sink was detached or dropped; it is
  // then ignored.
  if (sink_ == nullptr) return;
  // The handler may detach the sink: keep it alive for the call.
  std::shared_ptr<TBrowserClick> sink = sink_;
  // All fields are overwritten before Invoke, so nothing remains from an earlier click. A key
  // absent from the map gives an empty text, or 0 for the coordinates.
  sink->EventType = Text(event.value(QStringLiteral("type")).toString());
  sink->Tag = Text(event.value(QStringLiteral("tag")).toString());
  sink->Id = Text(event.value(QStringLiteral("id")).toString());
  sink->ClassName = Text(event.value(QStringLiteral("className")).toString());
  sink->Src = Text(event.value(QStringLiteral("src")).toString());
  sink->Href = Text(event.value(QStringLiteral("href")).toString());
  sink->MenuTag = Text(event.value(QStringLiteral("menuTag")).toString());
  sink->MenuId = Text(event.value(QStringLiteral("menuId")).toString());
  sink->MenuClass = Text(event.value(QStringLiteral("menuClass")).toString());
  sink->MenuSrc = Text(event.value(QStringLiteral("menuSrc")).toString());
  sink->MenuHref = Text(event.value(QStringLiteral("menuHref")).toString());
  // The position is relative to the document's visible area (clientX and clientY), not to the
  // screen.
  sink->X = event.value(QStringLiteral("x")).toInt();
  sink->Y = event.value(QStringLiteral("y")).toInt();
  sink->Invoke();
}

}  // namespace vt::ui

#include "web_browser.moc"
