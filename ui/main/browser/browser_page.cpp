/*
 * Runs the browser page of the main window: a tool bar, an address box, the embedded browser and a
 * progress bar, with the help commands beside them. Addresses typed, picked or passed to BrowseTo
 * go through NavigateToAddress, which checks them before the browser loads them; the browser's
 * callbacks then bring the address box, title, status line and buttons up to date. The placeholder
 * text in the address box doubles as state: while it is there, the page counts as the start page.
 * The window is reached through the optional functions in parts_, and CreateBrowser has to run
 * before there is anything to browse with.
 */
#include "ui/main/browser/browser_page.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QProgressBar>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
#include <filesystem>

#include "foundation/ui/ui_strings.h"
#include "platform/registry.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/prompt.h"
#include "ui/main/browser/browser_click.h"
#include "ui/main/browser/start_commands.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/session_log.h"

namespace vt::ui {
namespace {

// Counted in QString units of the page's title alone: a title of 130 is cut to 100, then gets
// "..." and the product's title behind it.
constexpr int kTitleLimit = 100;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QString& text) {
  return text.toStdString();
}
std::string Lower(const std::string& text) {
  return S(Q(text).toLower());
}
// An empty `part` is found in any text, so callers comparing with the temporary folder first check
// that there is one.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The local path a status text or address stands for: a "file:" address's
// path, any other text with its escaped blanks restored.
std::string LocalPathForm(const std::string& text) {
  const QUrl url(Q(text));
  if (url.isLocalFile()) return S(url.toLocalFile());
  return S(Q(text).replace(QStringLiteral("%20"), QStringLiteral(" ")));
}

// The help page of each context beside the contents page.
const char* HelpPage(int contextId) {
  switch (contextId) {
    case kHelpWizard:
      return "wizard.html";
    case kHelpOptions:
      return "options.html";
    default:
      return nullptr;
  }
}

// "A4 portrait" and the like; false when the text names no known paper or
// orientation.
bool ParsePageLayout(const std::string& text, QPageLayout& layout) {
  // The words may come in either order and in any case, and what is left out keeps its default:
  // "landscape" gives A4 landscape, "Legal" gives Legal portrait. Blank text, a third word or an
  // unknown word fails, and `layout` is then left as it was.
  const QStringList words = Q(text).toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty() || words.size() > 2) return false;
  static const std::pair<const char*, QPageSize::PageSizeId> sizes[] = {{"a3", QPageSize::A3},
                                                                        {"a4", QPageSize::A4},
                                                                        {"a5", QPageSize::A5},
                                                                        {"letter", QPageSize::Letter},
                                                                        {"legal", QPageSize::Legal}};
  QPageSize::PageSizeId size = QPageSize::A4;
  bool sized = false;
  QPageLayout::Orientation orientation = QPageLayout::Portrait;
  for (const QString& word : words) {
    bool known = false;
    for (const auto& [name, id] : sizes) {
      if (word == QLatin1String(name)) {
        size = id;
        known = sized = true;
      }
    }
    if (word == QLatin1String("portrait") || word == QLatin1String("landscape")) {
      orientation = word == QLatin1String("portrait") ? QPageLayout::Portrait : QPageLayout::Landscape;
      known = true;
    }
    if (!known) return false;
  }
  (void)sized;
  layout = QPageLayout(QPageSize(size), orientation, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
  return true;
}

}  // namespace

// ----------------------------------------------------------------------------
// Help.

std::string& HelpFileName() {
  // Handed out by reference, so ContentsClick can store the application's help file here for
  // ShowHelpTopic to read. While it is empty, the default name is used.
  static std::string name;
  return name;
}

// callHelp ends up false and the result true on every path, even when the file is missing or
// cannot be opened; the user or the log is told here, not the caller.
bool ShowHelpTopic(QWidget*, int contextId, bool& callHelp) {
  callHelp = false;
  std::string contents = HelpFileName().empty() ? std::string(kDefaultHelpFile) : HelpFileName();
  // A relative name is looked for beside the program, so the current directory has no influence on
  // it.
  if (contents.front() != '/') contents = S(QCoreApplication::applicationDirPath()) + "/" + contents;
  if (!std::filesystem::is_regular_file(contents)) {
    Prompt().MessageBox("Cannot find the help file " + contents, MB_OK | MB_ICONERROR);
    return true;
  }
  std::string topic = contents;
  if (const char* page = HelpPage(contextId); page != nullptr) {
    // Topic pages are expected in the folder of the contents page: "/opt/help/index.html" with the
    // wizard's context gives "/opt/help/wizard.html". If that page is missing, the contents page
    // opens instead.
    const std::string candidate = contents.substr(0, contents.rfind('/') + 1) + page;
    if (std::filesystem::exists(candidate)) topic = candidate;
  }
  if (!Prompt().ShellOpen(topic)) LogFailure("Help: cannot open " + topic);
  return true;
}

// ----------------------------------------------------------------------------
// The page.

TBrowserPagePanel::TBrowserPagePanel(TBrowserPageParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  // The browser itself is not made here, only the panel that will hold it. Until CreateBrowser has
  // run, browser_ is null, which is why the commands test it.
  setObjectName(QStringLiteral("BrowserPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName(QStringLiteral("BrowserToolBar"));
  // Back and Forward, with their history menus, are put in front of these
  // by the window's history buttons.
  const struct {
    const char* name;
    const char* text;
    QStyle::StandardPixmap icon;
    void (TBrowserPagePanel::*run)();
  } buttons[] = {
      {"tbnStop", "Stop", QStyle::SP_BrowserStop, &TBrowserPagePanel::StopClick},
      {"tbnRefresh", "Refresh", QStyle::SP_BrowserReload, &TBrowserPagePanel::RefreshClick},
      {"tbnHome", "Home", QStyle::SP_DirHomeIcon, &TBrowserPagePanel::HomeClick},
  };
  for (const auto& button : buttons) {
    QAction* action = toolBar_->addAction(style()->standardIcon(button.icon), tr(button.text));
    action->setObjectName(QString::fromLatin1(button.name));
    // `run` is captured by value because the table is local to the constructor and gone by the
    // time a button is clicked.
    if (button.run != nullptr) connect(action, &QAction::triggered, this, [this, run = button.run] { (this->*run)(); });
  }
  Action("tbnStop")->setEnabled(false);
  layout->addWidget(toolBar_);

  auto* addressBar = new QWidget(this);
  addressBar->setObjectName(QStringLiteral("AddressBar"));
  auto* addressLayout = new QHBoxLayout(addressBar);
  addressLayout->setContentsMargins(4, 2, 4, 2);
  addressLabel_ = new QLabel(tr("Address"), addressBar);
  cmbURL_ = new QComboBox(addressBar);
  cmbURL_->setObjectName(QStringLiteral("cmbURL"));
  cmbURL_->setEditable(true);
  // Without this the combo box would add entries of its own on Return; the list is meant to hold
  // what FillAddressHistory puts there.
  cmbURL_->setInsertPolicy(QComboBox::NoInsert);
  cmbURL_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Key, focus and mouse events can arrive at the box or at the line edit inside it, so
  // eventFilter watches both.
  cmbURL_->installEventFilter(this);
  cmbURL_->lineEdit()->installEventFilter(this);
  // `activated` reports a choice made by the user, not a change of index from code, so refilling
  // the list does not start a navigation.
  connect(cmbURL_, qOverload<int>(&QComboBox::activated), this, [this](int) { NavigateToAddress(); });
  SetItalic(true);
  auto* go = new QToolBar(addressBar);
  QAction* goAction = go->addAction(tr("Go"));
  goAction->setObjectName(QStringLiteral("btnGo"));
  connect(goAction, &QAction::triggered, this, [this] { NavigateToAddress(); });
  addressLayout->addWidget(addressLabel_);
  addressLayout->addWidget(cmbURL_, 1);
  addressLayout->addWidget(go);
  layout->addWidget(addressBar);

  browserPanel_ = new QWidget(this);
  browserPanel_->setObjectName(QStringLiteral("WebBrowserPanel"));
  auto* panelLayout = new QVBoxLayout(browserPanel_);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browserPanel_, 1);

  // Made without a parent because the window places it in its status bar, outside this page's
  // layout.
  prStatus_ = new QProgressBar();
  prStatus_->setObjectName(QStringLiteral("prStatus"));
  prStatus_->setFixedWidth(150);
  prStatus_->setTextVisible(false);
  prStatus_->hide();

  // The address box by keyboard (Alt with a letter stays the menus'), and
  // Escape stops.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::Key_L)}) {
    auto* shortcut = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
      cmbURL_->setFocus(Qt::ShortcutFocusReason);
      cmbURL_->lineEdit()->selectAll();
    });
  }
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] { StopClick(); });
}

TBrowserPagePanel::~TBrowserPagePanel() {
  // The bar lives in the window's status bar once placed there.
  if (prStatus_->parent() == nullptr) delete prStatus_;
}

QAction* TBrowserPagePanel::Action(const char* name) const {
  // Finds an action by object name among this page's children, and gives null for an unknown name.
  // The callers here use the result unchecked, so "tbnStop" must keep its name.
  return findChild<QAction*>(QString::fromLatin1(name));
}

void TBrowserPagePanel::CreateBrowser(int32_t downloadControl, const std::string& storageFolder) {
  // Call this once, before any navigation. The download control is set before the callbacks are
  // connected and before a page is asked for, so it already holds for the first document.
  browser_ = new TWebBrowser(browserPanel_, storageFolder);
  browserPanel_->layout()->addWidget(browser_);
  browser_->SetDownloadControl(downloadControl);
  browser_->NotifyDownloadControlChanged();
  browser_->OnTitleChange = [this](const std::string& title) { BrowserTitleChange(title); };
  browser_->OnStatusTextChange = [this](const std::string& text) { DefaultStatusTextChange(text); };
  browser_->OnProgressChange = [this](int progress, int maximum) { DefaultProgressChange(progress, maximum); };
  browser_->OnNavigateComplete2 = [this](const std::string& url) { DefaultNavigateComplete(url); };
  browser_->OnDocumentComplete = [this](const std::string& url) { DefaultDocumentComplete(url); };
  browser_->OnBeforeNavigate2 = [this](const std::string& url, bool mainFrame, bool& cancel) {
    // Without a BeforeNavigate function `cancel` stays as the browser passed it in; with one, its
    // answer replaces that value for frames as well as for the main document.
    if (parts_.BeforeNavigate) {
      cancel = parts_.BeforeNavigate({url, browser_->LocationURL(), mainFrame, browser_->NavigationType()});
    }
  };
  // Printing ends some time after PrintClick has returned, so the outcome is kept in the lastPrint
  // fields and shown in the status line from here.
  connect(&browser_->Page(), &QWebEnginePage::pdfPrintingFinished, this, [this](const QString& file, bool ok) {
    lastPrintFile_ = S(file);
    lastPrintDone_ = true;
    lastPrintOk_ = ok;
    SetStatus(ok ? "Printed to " + lastPrintFile_ : "Cannot print to " + lastPrintFile_);
  });
}

void TBrowserPagePanel::SetDownloadControl(int32_t downloadControl) {
  if (browser_ == nullptr) return;
  browser_->SetDownloadControl(downloadControl);
  browser_->NotifyDownloadControlChanged();
}

void TBrowserPagePanel::AddEditItems(QMenu& menu, QAction* before) {
  const struct {
    const char* name;
    const char* text;
    QKeySequence keys;
    void (TBrowserPagePanel::*run)();
  } items[] = {
      {"Cut1", "Cu&t", QKeySequence::Cut, &TBrowserPagePanel::CutClick},
      {"Copy1", "&Copy", QKeySequence::Copy, &TBrowserPagePanel::CopyClick},
      {"Paste1", "&Paste", QKeySequence::Paste, &TBrowserPagePanel::PasteClick},
      {"Selectall1", "Select &all", QKeySequence::SelectAll, &TBrowserPagePanel::SelectAllClick},
      {"FindCtrlF1", "&Find...", QKeySequence::Find, &TBrowserPagePanel::FindClick},
      {"Print1", "&Print...", QKeySequence::Print, &TBrowserPagePanel::PrintClick},
      {"PrintSetup1", "Page set&up...", QKeySequence(), &TBrowserPagePanel::PrintSetupClick},
  };
  // Inserting each item in front of the same `before` keeps the table's order, and the separator
  // added afterwards ends up between Print's page setup and `before`. The menu owns the actions;
  // the page is given them as well so that their keys work in it.
  for (const auto& item : items) {
    auto* action = new QAction(tr(item.text), &menu);
    menu.insertAction(before, action);
    action->setObjectName(QString::fromLatin1(item.name));
    // The keys act in the browser page only: elsewhere Copy and Find are
    // the results page's.
    action->setShortcut(item.keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action);
    connect(action, &QAction::triggered, this, [this, run = item.run] { (this->*run)(); });
  }
  menu.insertSeparator(before);
}

void TBrowserPagePanel::AddHelpItems(QMenu& help) {
  QAction* contents = help.addAction(tr("&Contents"));
  contents->setObjectName(QStringLiteral("Contents1"));
  contents->setShortcut(QKeySequence(Qt::Key_F1));
  contents->setShortcutContext(Qt::ApplicationShortcut);
  connect(contents, &QAction::triggered, this, [this] { ContentsClick(); });
  // F1 answers wherever the page is shown, menu bar or not.
  addAction(contents);
  QAction* forums = help.addAction(tr("User &forums"));
  forums->setObjectName(QStringLiteral("UserForums1"));
  connect(forums, &QAction::triggered, this, [this] { UserForumsClick(); });
}

QAction* TBrowserPagePanel::AddCopySettingsItem(QMenu& menu, const char* name) {
  QAction* action = menu.addAction(tr("Copy settings to clipboard"));
  action->setObjectName(QString::fromLatin1(name));
  connect(action, &QAction::triggered, this, [this] { CopySettingsClick(); });
  return action;
}

// ----------------------------------------------------------------------------
// The address box.

std::string TBrowserPagePanel::Placeholder() const {
  return foundation::UITextOr(kTextAddressPlaceholder, kAddressPlaceholder);
}

// Compares nothing but the text, so whoever changes the address box also decides whether the
// title, Refresh and the context menu treat the page as the start page.
bool TBrowserPagePanel::HoldsPlaceholder() const {
  return AddressText() == Placeholder();
}

std::string TBrowserPagePanel::AddressText() const {
  return S(cmbURL_->currentText());
}

void TBrowserPagePanel::SetAddressText(const std::string& text) {
  cmbURL_->setEditText(Q(text));
}

// The line edit is given the font explicitly too, since it is the part that draws the typed text.
void TBrowserPagePanel::SetItalic(bool italic) {
  QFont font = cmbURL_->font();
  font.setItalic(italic);
  cmbURL_->setFont(font);
  cmbURL_->lineEdit()->setFont(font);
}

void TBrowserPagePanel::ShowPlaceholder() {
  SetAddressText(Placeholder());
  SetItalic(true);
}

std::string TBrowserPagePanel::LowerTempFolder() const {
  return parts_.TempFolder ? Lower(parts_.TempFolder()) : std::string();
}

void TBrowserPagePanel::SetStatus(const std::string& text) {
  if (parts_.SetStatusText) parts_.SetStatusText(text);
}

void TBrowserPagePanel::NavigateToAddress() {
  // Italic marks text that is not an address. It is taken off first and put back if the text is
  // refused as empty, as the placeholder or as a path in the temporary folder, or if there is no
  // browser yet.
  SetItalic(false);
  const std::string text = S(Q(AddressText()).trimmed());
  // Both sides lower-cased: a temporary folder with capitals in its path is
  // refused as well.
  const std::string temp = LowerTempFolder();
  if (text.empty() || text == Placeholder() || (!temp.empty() && Contains(Lower(text), temp)) || browser_ == nullptr) {
    SetItalic(true);
    return;
  }
  // An address without a scheme is a web address ("host:port" too); one
  // with a scheme of the web needs a host.
  const QString typed = Q(text);
  static const QRegularExpression hostAndPort(QStringLiteral("^[^/:?#]+:[0-9]+([/?#]|$)"));
  const bool bare = !typed.contains(QStringLiteral(":")) || hostAndPort.match(typed).hasMatch();
  const bool web = bare || typed.startsWith(QStringLiteral("http"), Qt::CaseInsensitive) ||
                   typed.startsWith(QStringLiteral("ftp:"), Qt::CaseInsensitive);
  const QUrl url(bare ? QStringLiteral("http://") + typed : typed, QUrl::StrictMode);
  if (!url.isValid() || (web && url.host().isEmpty())) {
    SetStatus("Not a valid address: " + text);
    return;
  }
  browser_->Navigate(bare ? S(url.toString()) : text);
  if (parts_.UpdateBackForwardButtons) parts_.UpdateBackForwardButtons();
}

// Takes the same path as typed text, so an address from elsewhere meets the same checks and shows
// in the box even if it is refused.
void TBrowserPagePanel::BrowseTo(const std::string& address) {
  SetAddressText(address);
  NavigateToAddress();
}

void TBrowserPagePanel::FillAddressHistory() {
  using namespace platform;
  // Read before the list is cleared, because clearing the combo box can empty its text as well.
  const std::string current = AddressText();
  const std::string placeholder = Placeholder();
  // Decides what may be stored in the registry. The placeholder and the start page's panel
  // commands can stand in the box, but they are no addresses to offer again.
  auto writable = [&](const std::string& entry) {
    return !entry.empty() && entry != placeholder && !Contains(entry, kShowPanelCommand);
  };
  // The box sends no signals while its list is rebuilt, so nothing connected to it reacts to the
  // states in between.
  cmbURL_->blockSignals(true);
  cmbURL_->clear();
  std::vector<std::string> names;
  std::vector<std::string> list;
  if (RegEnumValues(TRegRoot::kCurrentUser, kTypedUrlsKey, &names) && !names.empty()) {
    for (const std::string& name : names) {
      TRegValue value;
      if (RegQueryValue(TRegRoot::kCurrentUser, kTypedUrlsKey, name, &value)) list.push_back(value.Text());
    }
    if (!current.empty()) {
      std::erase_if(list, [&](const std::string& entry) { return Contains(entry, current); });
      // The current address moves to the front. With url1 = A, url2 = B and B in the box, B is
      // taken out of its old place and the values are written back as url1 = B, url2 = A.
      list.insert(list.begin(), current);
    }
    // Counts the entries written, not those seen, so a skipped entry leaves no gap in the
    // numbering.
    int counter = 1;
    for (const std::string& entry : list) {
      if (writable(entry)) {
        RegSetString(TRegRoot::kCurrentUser, kTypedUrlsKey, "url" + std::to_string(counter), entry);
        ++counter;
      }
    }
  } else if (!current.empty()) {
    if (writable(current)) RegSetString(TRegRoot::kCurrentUser, kTypedUrlsKey, "url1", current);
    list.push_back(current);
  }
  // An empty entry (a value that could not be read) is no address.
  std::erase_if(list, [](const std::string& entry) { return entry.empty(); });
  // Entry 0 is selected below and becomes the box's text, so the placeholder has to come first or
  // the start page would show a stored address.
  if (current == placeholder) {
    std::erase(list, placeholder);
    list.insert(list.begin(), placeholder);
  }
  for (const std::string& entry : list) cmbURL_->addItem(Q(entry));
  if (cmbURL_->count() > 0) {
    cmbURL_->setCurrentIndex(0);
  } else {
    // Reached only when the box was empty too: a current address is put in the list by either
    // branch above.
    SetAddressText(current);
  }
  cmbURL_->blockSignals(false);
  addressHistoryPending_ = false;
}

bool TBrowserPagePanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        NavigateToAddress();
        // The history is written once a navigation completes, so DefaultNavigateComplete finds
        // this flag and calls FillAddressHistory, which clears it. Returning true keeps the combo
        // box from handling the key a second time.
        addressHistoryPending_ = true;
        return true;
      }
      break;
    }
    case QEvent::FocusIn:
      // The placeholder gives way as soon as the box gets the focus, so the user types into an
      // empty box in upright letters.
      if (HoldsPlaceholder()) {
        SetAddressText("");
        SetItalic(false);
      }
      break;
    case QEvent::FocusOut:
    case QEvent::Leave:
      // The mouse leaving the line edit is ignored, since it may still be over the box's arrow.
      // Leaving the whole box restores the placeholder if the text is blank, except while the box
      // has the focus and the user may be about to type.
      if (watched == cmbURL_ || event->type() == QEvent::FocusOut) {
        if (Q(AddressText()).trimmed().isEmpty() && !(event->type() == QEvent::Leave && cmbURL_->hasFocus())) {
          ShowPlaceholder();
        }
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// ----------------------------------------------------------------------------
// The browser's events.

void TBrowserPagePanel::BrowserTitleChange(const std::string& title) {
  QString caption = Q(ProductTitle());
  // The start page's own title is left out: the window then shows the product's title alone.
  if (!HoldsPlaceholder()) {
    QString shown = Q(title);
    if (shown.size() > kTitleLimit) shown = shown.left(kTitleLimit) + QStringLiteral("...");
    caption = shown + QStringLiteral(" - ") + caption;
  }
  // The task bar shows the window's own title.
  window()->setWindowTitle(caption);
}

void TBrowserPagePanel::DefaultStatusTextChange(const std::string& text) {
  // While another page is in front, the status line is that page's to write.
  if (parts_.PageShown && !parts_.PageShown()) return;
  const std::string temp = parts_.TempFolder ? parts_.TempFolder() : std::string();
  // Links into the temporary folder and panel commands are inner workings of the start page, so
  // the status line is cleared for them instead of showing them.
  if (!text.empty() && (temp.empty() || !Contains(LocalPathForm(text), temp)) && !Contains(text, kShowPanelCommand)) {
    SetStatus(text);
  } else {
    SetStatus("");
  }
}

void TBrowserPagePanel::DefaultProgressChange(int progress, int maximum) {
  if (parts_.PageShown && !parts_.PageShown()) {
    prStatus_->hide();
    return;
  }
  // Either end of the range means nothing is under way: 0 or 100 of 100 hides the bar, 40 of 100
  // shows it. A negative progress gets past this test, is set as 0 and leaves the bar shown or
  // hidden as it was.
  if (progress == maximum || progress == 0) {
    prStatus_->hide();
    SetStatus("");
    return;
  }
  prStatus_->setMaximum(maximum);
  prStatus_->setValue(std::max(progress, 0));
  if (progress > 0) {
    prStatus_->show();
    Action("tbnStop")->setEnabled(true);
  }
}

void TBrowserPagePanel::DefaultNavigateComplete(const std::string& url) {
  const std::string temp = parts_.TempFolder ? parts_.TempFolder() : std::string();
  // The folder and the name are joined with nothing in between, so the separator has to be part of
  // one of them.
  const bool startPage = !temp.empty() && LocalPathForm(url) == temp + kStartPageName;
  if (firstNavigateComplete_) {
    firstNavigateComplete_ = false;
    if (parts_.FirstNavigateComplete) parts_.FirstNavigateComplete();
  }
  if (parts_.UpdateBackForwardButtons) parts_.UpdateBackForwardButtons();
  // The text is settled before the steps below, which depend on it: FillAddressHistory records
  // what the box holds, and HoldsPlaceholder chooses between attaching the sink and showing the
  // panel.
  if (startPage) {
    ShowPlaceholder();
  } else {
    SetAddressText(browser_->LocationURL());
    SetItalic(false);
  }
  if (addressHistoryPending_) FillAddressHistory();
  const bool shown = !parts_.PageShown || parts_.PageShown();
  if (HoldsPlaceholder()) {
    AttachStartPageSink();
  } else if (shown && parts_.SetPanelVisible) {
    parts_.SetPanelVisible(true);
  }
  if (shown && parts_.RepaintPanel) parts_.RepaintPanel();
}

void TBrowserPagePanel::AttachStartPageSink() {
  if (browser_ == nullptr) return;
  // A sink lasts until the browser leaves its document, so every arrival at the start page
  // attaches a new one. The returned pointer can be dropped because the browser holds the sink
  // too.
  AttachBrowserClick(*browser_, [this](TBrowserClick& sender) {
    if (parts_.ViewerContextMenu) parts_.ViewerContextMenu(sender);
  });
}

void TBrowserPagePanel::DefaultDocumentComplete(const std::string& url) {
  const std::string temp = parts_.TempFolder ? parts_.TempFolder() : std::string();
  // Wider than the test in DefaultNavigateComplete: any address inside the temporary folder counts
  // as the start page here, not just the page's own file.
  bool startPage = !temp.empty() && Contains(LocalPathForm(url), temp);
  if (!startPage) {
    const std::string shown = Lower(AddressText());
    const bool blank = shown == "about:blank" || AddressText() == Placeholder();
    if (parts_.SetSaveEnabled) parts_.SetSaveEnabled(!blank);
    // "about:blank" and the placeholder both disable saving, but only the placeholder is kept as
    // the start page; for "about:blank" the box gets the browser's address.
    startPage = blank && shown != "about:blank";
  } else if (parts_.SetSaveEnabled) {
    parts_.SetSaveEnabled(false);
  }
  if (startPage) {
    ShowPlaceholder();
  } else {
    SetAddressText(browser_->LocationURL());
  }
  if (parts_.RebuildHistoryMenus) parts_.RebuildHistoryMenus();
  if (parts_.UpdateBackForwardButtons) parts_.UpdateBackForwardButtons();
  Action("tbnStop")->setEnabled(false);
  prStatus_->hide();
  if ((!parts_.PageShown || parts_.PageShown()) && parts_.RepaintPanel) parts_.RepaintPanel();
  // An address that could not be loaded shows the engine's error page; the
  // status line says what failed.
  if (!browser_->LastLoadSucceeded() && (!parts_.PageShown || parts_.PageShown())) {
    SetStatus("Cannot open " + url);
  }
}

// ----------------------------------------------------------------------------
// Commands.

void TBrowserPagePanel::StopClick() {
  if (browser_ != nullptr) browser_->Stop();
}

void TBrowserPagePanel::RefreshClick() {
  if (browser_ == nullptr) return;
  // The start page is not reloaded but written afresh by CreateProjectsThumbs, so that the new
  // file is what the browser opens.
  if (!HoldsPlaceholder()) {
    browser_->Refresh();
    return;
  }
  // Only the page just written: an empty path means the folder may not hold
  // one, whatever file of that name is there.
  const std::string start = parts_.CreateProjectsThumbs ? parts_.CreateProjectsThumbs() : std::string();
  if (!start.empty() && std::filesystem::exists(start)) browser_->Navigate(S(QUrl::fromLocalFile(Q(start)).toString()));
}

void TBrowserPagePanel::HomeClick() {
  if (TSessionLog* log = SessionLog()) log->Add("tbnHomeClick:Enter; Time: " + LogTimeText());
  if (parts_.StopMediaPlayers) parts_.StopMediaPlayers();
  if (parts_.ShowPage) parts_.ShowPage();
  const std::string path = parts_.CreateProjectsThumbs ? parts_.CreateProjectsThumbs() : std::string();
  if (!path.empty() && std::filesystem::exists(path) && browser_ != nullptr) {
    if (parts_.SetPanelVisible) parts_.SetPanelVisible(false);
    // Set before navigating, so a title that arrives during the load already finds the placeholder
    // and the window's title stays the plain product title.
    ShowPlaceholder();
    browser_->Navigate(S(QUrl::fromLocalFile(Q(path)).toString()));
  } else {
    // With no start page to show, a blank page takes its place. It goes through NavigateToAddress,
    // which accepts "about:blank" without a host and does nothing if there is no browser.
    SetAddressText("about:blank");
    NavigateToAddress();
  }
  if (parts_.UpdateBackForwardButtons) parts_.UpdateBackForwardButtons();
  if (browser_ != nullptr) browser_->setFocus();
  if (TSessionLog* log = SessionLog()) log->Add("tbnHomeClick:Exit; Time: " + LogTimeText());
}

void TBrowserPagePanel::NewProjectClick() {
  if (parts_.ShowPage) parts_.ShowPage();
  if (browser_ != nullptr) {
    // The page on display may be any web page, so the script first checks that showPanel exists
    // there and otherwise does nothing.
    browser_->Page().runJavaScript(QStringLiteral("if (typeof showPanel === 'function') showPanel(0);"));
  }
}

void TBrowserPagePanel::FindClick() {
  if (browser_ == nullptr) return;
  std::string text = S(browser_->Page().selectedText());
  if (!Prompt().InputBox("Find", "Find what:", text) || text.empty()) return;
  // The matches are counted after this function has returned, so the handler keeps its own copy of
  // the text. The input box starts with the page's selection, and cancelling it or clearing the
  // text ends the search.
  browser_->Page().findText(Q(text), {}, [this, text](const QWebEngineFindTextResult& result) {
    lastFindMatches_ = result.numberOfMatches();
    SetStatus(lastFindMatches_ > 0 ? std::to_string(lastFindMatches_) + " match(es) of \"" + text + "\""
                                   : "\"" + text + "\" not found");
  });
}

void TBrowserPagePanel::PrintClick() {
  if (browser_ == nullptr) return;
  TFileDialogOptions options;
  options.Title = "Print to PDF";
  options.Filter = "PDF documents (*.pdf)|*.pdf";
  options.DefaultExt = "pdf";
  std::string file;
  if (!Prompt().SaveFile(options, file) || file.empty()) return;
  QPageLayout layout;
  ParsePageLayout(pageLayout_, layout);
  // Cleared before the job starts, so that a true value afterwards belongs to this print and not
  // to an earlier one.
  lastPrintDone_ = false;
  browser_->Page().printToPdf(Q(file), layout);
}

void TBrowserPagePanel::PrintSetupClick() {
  // The user edits a copy: cancelling, or text that does not parse, leaves the stored layout
  // unchanged. What is stored is the text as typed, and PrintClick parses it again.
  std::string text = pageLayout_;
  if (!Prompt().InputBox("Page setup",
                         "Paper (A3, A4, A5, Letter, Legal) and orientation (portrait, landscape):", text)) {
    return;
  }
  QPageLayout layout;
  if (!ParsePageLayout(text, layout)) {
    Prompt().MessageBox("Unknown paper or orientation: \"" + text + "\"", MB_OK | MB_ICONERROR);
    return;
  }
  pageLayout_ = text;
}

// This and the next three commands act on the web page, not on the text in the address box.
void TBrowserPagePanel::CopyClick() {
  if (browser_ != nullptr) browser_->Page().triggerAction(QWebEnginePage::Copy);
}
void TBrowserPagePanel::CutClick() {
  if (browser_ != nullptr) browser_->Page().triggerAction(QWebEnginePage::Cut);
}
void TBrowserPagePanel::PasteClick() {
  if (browser_ != nullptr) browser_->Page().triggerAction(QWebEnginePage::Paste);
}
void TBrowserPagePanel::SelectAllClick() {
  if (browser_ != nullptr) browser_->Page().triggerAction(QWebEnginePage::SelectAll);
}

void TBrowserPagePanel::ContentsClick() {
  // The name is fetched at each call, so a help file changed in the application takes effect at
  // once; without an application object the last name stays.
  if (auto* app = TDesktopApplication::Instance(); app != nullptr) HelpFileName() = app->HelpFile();
  bool callHelp = true;
  ShowHelpTopic(window(), kHelpMainWindow, callHelp);
}

void TBrowserPagePanel::UserForumsClick() {
  Prompt().ShellOpen(kForumsUrl);
}

void TBrowserPagePanel::CopySettingsClick() {
  if (!parts_.SelectedProjectSettings) return;
  const std::string text = parts_.SelectedProjectSettings();
  // An empty result leaves the clipboard as it was, so the user does not lose what was copied
  // before.
  if (!text.empty()) QApplication::clipboard()->setText(Q(text));
}

}  // namespace vt::ui
