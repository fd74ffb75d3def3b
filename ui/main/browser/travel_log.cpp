#include "ui/main/browser/travel_log.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWidget>

#include "foundation/ui/ui_strings.h"

namespace vt::ui {

namespace {

// UI text 98: the menu entry of the start page.
constexpr int kTextStartPage = 98;
constexpr char kStartPageFallback[] = "Start page";
// The property of a menu entry that holds its relative offset.
constexpr char kOffsetProperty[] = "vtHistoryOffset";

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Menu texts take "&" as the mark of a shortcut letter: a title's own "&"
// is doubled so that it shows as written.
QString MenuText(const std::string& text) {
  return Q(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QIcon ButtonIcon(const QWidget& window, bool back, bool enabled) {
  const QIcon icon = window.style()->standardIcon(back ? QStyle::SP_ArrowBack : QStyle::SP_ArrowForward);
  if (enabled) return icon;
  // The image of a step that is not possible: the same arrow, greyed.
  return QIcon(icon.pixmap(32, 32, QIcon::Disabled));
}

}  // namespace

bool IsStartPageAddress(const std::string& url, const std::string& tempFolder) {
  const QString folder = Q(tempFolder).toLower();
  if (folder.isEmpty()) return false;
  const QString text = Q(url);
  if (text.toLower().contains(folder)) return true;
  // The engine reports the start page and its commands as "file:" addresses:
  // their path form is what lies in the folder.
  const QUrl address(text);
  return address.isLocalFile() && address.toLocalFile().toLower().contains(folder);
}

// ----------------------------------------------------------------------------
// TIETravelLog

QWebEngineHistory* TIETravelLog::History() const {
  if (connected_ == nullptr || connected_->page() == nullptr) return nullptr;
  return connected_->page()->history();
}

bool TIETravelLog::Connect() {
  if (Webbrowser == nullptr || Webbrowser->page() == nullptr) return false;
  // No document yet: the history has no current entry.
  const QWebEngineHistory* history = Webbrowser->page()->history();
  if (history == nullptr || history->count() == 0 || !history->currentItem().isValid()) return false;
  connected_ = Webbrowser;
  return true;
}

void TIETravelLog::Enumerate(bool back) {
  QWebEngineHistory* history = History();
  if (history == nullptr) return;
  QList<QWebEngineHistoryItem> items =
      back ? history->backItems(history->count()) : history->forwardItems(history->count());
  // backItems lists the oldest first; the enumeration gives the nearest first.
  if (back) std::reverse(items.begin(), items.end());
  bool cancel = false;
  for (const QWebEngineHistoryItem& item : items) {
    if (!OnEntry) continue;
    OnEntry(item.title().toStdString(), item.url().toString().toStdString(), cancel);
    if (cancel) break;
  }
}

void TIETravelLog::EnumerateBack() {
  Enumerate(true);
}

void TIETravelLog::EnumerateForward() {
  Enumerate(false);
}

int TIETravelLog::TravelTo(int offset) {
  QWebEngineHistory* history = History();
  if (history == nullptr || offset == 0) return 1;
  const int index = history->currentItemIndex() + offset;
  if (index < 0 || index >= history->count()) return 1;
  const QWebEngineHistoryItem item = history->itemAt(index);
  if (!item.isValid()) return 1;
  history->goToItem(item);
  return 0;
}

// ----------------------------------------------------------------------------
// TBrowserHistory

TBrowserHistory::TBrowserHistory(QWidget& window, TBrowserHistoryParts parts)
    : QObject(&window), window_(window), parts_(std::move(parts)) {
  const auto makeButton = [this](const char* name, const QString& text, const QString& tip, bool back) {
    auto* button = new QToolButton(&window_);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setToolTip(tip);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    connect(button, &QToolButton::clicked, this, [this, back] { back ? tbnBackClick() : tbnForwardClick(); });
    button->hide();
    return button;
  };
  back_ = makeButton("tbnBack", tr("Back"), tr("Go back"), true);
  forward_ = makeButton("tbnForward", tr("Forward"), tr("Go forward"), false);
  backMenu_ = new QMenu(&window_);
  backMenu_->setObjectName(QStringLiteral("BackPopupMenu"));
  forwardMenu_ = new QMenu(&window_);
  forwardMenu_->setObjectName(QStringLiteral("ForwardPopupMenu"));
  connect(backMenu_, &QMenu::aboutToShow, this, [this] { BrowserBackPopup(); });
  connect(forwardMenu_, &QMenu::aboutToShow, this, [this] { BrowserForwardPopup(); });
  connect(backMenu_, &QMenu::triggered, this, [this](QAction* entry) { HistoryClick(entry); });
  connect(forwardMenu_, &QMenu::triggered, this, [this](QAction* entry) { HistoryClick(entry); });

  // Alt+Left and Alt+Right walk the history while the browser page shows.
  const auto makeKey = [this](const char* name, QKeyCombination key, bool back) {
    auto* action = new QAction(&window_);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WindowShortcut);
    window_.addAction(action);
    connect(action, &QAction::triggered, this, [this, back] {
      if (!KeysActive()) return;
      back ? tbnBackClick() : tbnForwardClick();
    });
    return action;
  };
  backKey_ = makeKey("GoBackKey", Qt::ALT | Qt::Key_Left, true);
  forwardKey_ = makeKey("GoForwardKey", Qt::ALT | Qt::Key_Right, false);
  UpdateBackForwardButtons();
}

TBrowserHistory::~TBrowserHistory() {
  for (const QMetaObject::Connection& connection : viewConnections_) disconnect(connection);
}

void TBrowserHistory::SetBrowser(QWebEngineView* view) {
  for (const QMetaObject::Connection& connection : viewConnections_) disconnect(connection);
  viewConnections_.clear();
  view_ = view;
  if (view == nullptr) return;
  // The history is read once the engine has finished its own handling of
  // the event (queued), never from inside the engine's signal.
  viewConnections_ << connect(view, &QWebEngineView::loadStarted, this, [this] { NavigateStarted(); });
  viewConnections_ << connect(
      view, &QWebEngineView::loadFinished, this,
      [this](bool) {
        NavigateComplete();
        DocumentComplete();
      },
      Qt::QueuedConnection);
  // A move inside the document (an anchor, a pushed state) is an entry of
  // its own but starts no load.
  viewConnections_ << connect(
      view, &QWebEngineView::urlChanged, this,
      [this](const QUrl&) {
        if (!travelLogReady_) return;
        BrowserBackPopup();
        BrowserForwardPopup();
        UpdateBackForwardButtons();
      },
      Qt::QueuedConnection);
}

void TBrowserHistory::AddButtons(QToolBar& bar, QAction* before) {
  for (QToolButton* button : {back_, forward_}) {
    bar.insertWidget(before, button)->setVisible(true);
    button->show();
  }
}

void TBrowserHistory::NavigateStarted() {
  travelLogReady_ = false;
}

void TBrowserHistory::NavigateComplete() {
  travelLogReady_ = true;
  if (travelLog_ == nullptr) {
    // The first completed navigation makes the travel log; the buttons get
    // their drop-down arrows from then on.
    travelLog_ = std::make_unique<TIETravelLog>();
    travelLog_->Webbrowser = view_;
    travelLog_->Connect();
    back_->setPopupMode(QToolButton::MenuButtonPopup);
    forward_->setPopupMode(QToolButton::MenuButtonPopup);
  }
  UpdateBackForwardButtons();
}

void TBrowserHistory::DocumentComplete() {
  BrowserBackPopup();
  BrowserForwardPopup();
  UpdateBackForwardButtons();
}

void TBrowserHistory::Rebuild(bool back) {
  if (!travelLogReady_ || travelLog_ == nullptr) return;
  travelLog_->Webbrowser = view_;
  // Without a document the menu keeps the entries it has.
  if (!travelLog_->Connect()) return;
  QMenu& menu = back ? *backMenu_ : *forwardMenu_;
  for (QAction* entry : menu.actions()) {
    menu.removeAction(entry);
    entry->deleteLater();
  }
  historyEntryTag_ = back ? -1 : 1;
  travelLog_->OnEntry = [this, &menu, back](const std::string& title, const std::string& url, bool& cancel) {
    AddEntry(menu, back, title, url, cancel);
  };
  back ? travelLog_->EnumerateBack() : travelLog_->EnumerateForward();
  travelLog_->OnEntry = nullptr;
}

void TBrowserHistory::BrowserBackPopup() {
  Rebuild(true);
}

void TBrowserHistory::BrowserForwardPopup() {
  Rebuild(false);
}

void TBrowserHistory::AddEntry(QMenu& menu, bool back, const std::string& title, const std::string& url, bool& cancel) {
  if (!travelLogReady_) return;
  if (back ? historyEntryTag_ < -kHistoryMenuEntries : historyEntryTag_ > kHistoryMenuEntries) {
    cancel = true;
    return;
  }
  std::string caption = title;
  std::string tip = url;
  if (parts_.TempFolder && IsStartPageAddress(url, parts_.TempFolder())) {
    caption = tip = foundation::UITextOr(kTextStartPage, kStartPageFallback);
  } else if (caption.empty()) {
    // A page without a title is listed by its address.
    caption = url;
  }
  auto* entry = new QAction(MenuText(caption), &menu);
  entry->setToolTip(Q(tip));
  entry->setStatusTip(Q(tip));
  entry->setProperty(kOffsetProperty, historyEntryTag_);
  historyEntryTag_ += back ? -1 : 1;
  menu.addAction(entry);
  UpdateBackForwardButtons();
}

void TBrowserHistory::HistoryClick(QAction* entry) {
  if (entry == nullptr) return;
  if (parts_.SetAddressText) parts_.SetAddressText(entry->toolTip().toStdString());
  if (travelLog_ != nullptr && travelLog_->Connected()) {
    travelLog_->TravelTo(entry->property(kOffsetProperty).toInt());
    UpdateBackForwardButtons();
  }
}

void TBrowserHistory::tbnBackClick() {
  if (ImageIndex(back_) == kImageBackNone || view_ == nullptr) return;
  view_->back();
  UpdateBackForwardButtons();
}

void TBrowserHistory::tbnForwardClick() {
  if (ImageIndex(forward_) == kImageForwardNone || view_ == nullptr) return;
  view_->forward();
  UpdateBackForwardButtons();
}

void TBrowserHistory::SetButtonLook(QToolButton& button, QMenu& menu, int withEntries, int without) {
  const bool entries = !menu.actions().isEmpty();
  const int image = entries ? withEntries : without;
  if (ImageIndex(&button) == image && (button.menu() != nullptr) == entries) return;
  button.setProperty(kImageIndexProperty, image);
  button.setIcon(ButtonIcon(window_, &button == back_, entries));
  // A plain button without entries, a drop-down one with them.
  button.setMenu(entries ? &menu : nullptr);
  if (travelLog_ != nullptr) button.setPopupMode(entries ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
}

void TBrowserHistory::UpdateBackForwardButtons() {
  SetButtonLook(*back_, *backMenu_, kImageBack, kImageBackNone);
  SetButtonLook(*forward_, *forwardMenu_, kImageForward, kImageForwardNone);
}

int TBrowserHistory::ImageIndex(const QToolButton* button) {
  if (button == nullptr) return -1;
  const QVariant image = button->property(kImageIndexProperty);
  return image.isValid() ? image.toInt() : -1;
}

bool TBrowserHistory::KeysActive() const {
  if (parts_.BrowserPageShown) return parts_.BrowserPageShown();
  return view_ != nullptr && view_->isVisible();
}

}  // namespace vt::ui
