/*
 * Keeps the main window's menus, commands, caption and find box in line with the page its notebook
 * shows. The click handlers set the notebook's index; its currentChanged signal then runs
 * BrowserTabsChange, which reads the index back, so a page set from elsewhere gets the same
 * treatment. tbnResultsClick goes on to refill the title and the results while thumbnail drawing
 * is off, and puts the scroll bars back last. Actions, menus and widgets are looked up by object
 * name at each use, and a part or callback that is not there is skipped.
 */
#include "ui/main/browser/page_switch.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>

#include "foundation/ui/ui_strings.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/session_log.h"

namespace vt::ui {

namespace {

constexpr int kBrowserPage = 0;
constexpr int kProjectPage = 1;
// The same number as kProjectPage but for another notebook: this one indexes MapNotebook, inside
// the project page.
constexpr int kMapTreePage = 1;
constexpr char kEllipsis[] = "...";
constexpr int kIconSide = 32;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// ----------------------------------------------------------------------------
// The project's title.

std::string FitProjectName(const std::string& name, int labelWidth, int hWidth) {
  // Counting code points rather than bytes keeps a cut from falling inside a UTF-8 sequence or a
  // surrogate pair. With a label of 55 and an "h" of 10, 5 characters fit; a name of ten keeps 3
  // and gets the dots, 6 characters in all.
  const QList<uint> characters = Q(name).toUcs4();
  // A zero "h" width would divide by zero; taken as room for nothing, it leaves an empty name
  // empty and turns any other into "...".
  const int fit = hWidth > 0 ? labelWidth / hWidth : 0;
  if (characters.size() <= fit) return name;
  // A label too narrow for even three characters shows "..." alone.
  const int kept = std::max(0, fit - 2);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), kept).toStdString() + kEllipsis;
}

TProjectTitle::TProjectTitle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ProjectTitle"));
  setMinimumHeight(kIconSide + 8);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("ProjectIcon"));
  icon_->setGeometry(4, 4, kIconSide, kIconSide);
  icon_->setScaledContents(true);
  icon_->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(kIconSide, kIconSide));
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("lblProjectName"));
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  name_->setCursor(Qt::PointingHandCursor);
  props_ = new QLabel(this);
  props_->setObjectName(QStringLiteral("lblProjectProps"));
  props_->setText(tr("Properties"));
  props_->setCursor(Qt::PointingHandCursor);
  props_->setStyleSheet(QStringLiteral("color: #1f4e9c; text-decoration: underline"));
  // A QLabel has no clicked signal, so both labels hand their mouse events to eventFilter.
  name_->installEventFilter(this);
  props_->installEventFilter(this);
  Arrange();
}

void TProjectTitle::Arrange() {
  const int nameHeight = QFontMetrics(name_->font()).height();
  // The icon ends at 36, so the name starts at 42. In a title 200 wide it gets 200 - 32 - 18 = 150
  // and ends 8 short of the right edge. A title narrower than 50 gives 0 instead of a negative
  // width.
  name_->setGeometry(icon_->x() + icon_->width() + 6, 2, std::max(0, width() - icon_->width() - 18), nameHeight);
  props_->adjustSize();
  props_->move(name_->x(), name_->y() + nameHeight + 2);
}

void TProjectTitle::ShowName(const std::string& name) {
  fullName_ = name;
  Arrange();
  // Arrange has to run first, as the fit is worked out from the width it has just given the label.
  const std::string shown = FitProjectName(name, name_->width(), QFontMetrics(name_->font()).horizontalAdvance('h'));
  name_->setText(Q(shown));
  name_->setToolTip(shown == name ? QString() : Q(name));
}

void TProjectTitle::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The name is fitted again from fullName_, not from the label's shortened text, so widening the
  // title brings the cut characters back.
  if (!fullName_.empty() || !name_->text().isEmpty()) {
    ShowName(fullName_);
  } else {
    Arrange();
  }
}

bool TProjectTitle::eventFilter(QObject* watched, QEvent* event) {
  // A release of any mouse button on either label counts as the click and goes no further. While
  // OnProperties is empty the event takes its normal way.
  if ((watched == name_ || watched == props_) && event->type() == QEvent::MouseButtonRelease && OnProperties) {
    OnProperties();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ----------------------------------------------------------------------------
// The switch.

TPageSwitch::TPageSwitch(TPageSwitchParts parts) : QObject(parts.Window), parts_(std::move(parts)) {
  // The window is the switch's QObject parent and deletes it. With this as the connection's
  // context, the signal is cut off when the switch goes.
  if (parts_.Notebook != nullptr) {
    connect(parts_.Notebook, &QStackedWidget::currentChanged, this, [this] { BrowserTabsChange(); });
  }
  if (parts_.Title != nullptr && !parts_.Title->OnProperties) {
    // Until the window gives the project properties, the link does nothing.
    parts_.Title->OnProperties = [] {};
  }
}

template <typename T>
T* TPageSwitch::Named(const char* name) const {
  if (parts_.Window == nullptr) return nullptr;
  return parts_.Window->findChild<T*>(QString::fromLatin1(name));
}

void TPageSwitch::EnableCommands(std::initializer_list<const char*> names, bool enabled) const {
  for (const char* name : names) {
    // A name is tried both as an action and as a widget, since either kind can carry a command.
    if (auto* action = Named<QAction>(name)) action->setEnabled(enabled);
    if (auto* widget = Named<QWidget>(name)) widget->setEnabled(enabled);
  }
}

void TPageSwitch::ShowMenu(const char* name, bool visible) const {
  // A menu's entry in the menu bar is its menuAction; hiding the QMenu itself would only close the
  // popup.
  if (auto* menu = Named<QMenu>(name)) menu->menuAction()->setVisible(visible);
}

void TPageSwitch::SetCaption(const std::string& projectName) const {
  if (parts_.Window == nullptr) return;
  const std::string caption = projectName + " - " + ProductTitle();
  // The application's title stays the product's: it is the caption of every
  // message box and the end of every window caption, so following the
  // window's caption would repeat the project's name at each switch. The
  // task bar shows the window's caption.
  parts_.Window->setWindowTitle(Q(caption));
}

void TPageSwitch::tbnBrowserClick() {
  if (parts_.Notebook == nullptr) return;
  // Already on the browser page the notebook reports no change.
  if (parts_.Notebook->currentIndex() == kBrowserPage) {
    BrowserTabsChange();
  } else {
    parts_.Notebook->setCurrentIndex(kBrowserPage);
  }
}

void TPageSwitch::tbnProgressClick() {
  // Unlike tbnBrowserClick, this redoes nothing when the project page already shows, because
  // setting the same index emits no signal.
  if (parts_.Notebook != nullptr) parts_.Notebook->setCurrentIndex(kProjectPage);
  if (parts_.MapNotebook != nullptr) parts_.MapNotebook->setCurrentIndex(kMapTreePage);
}

void TPageSwitch::BrowserTabsChange() {
  if (parts_.Notebook == nullptr) return;
  Trace("Entering BrowserTabsChange");
  if (parts_.UpdateBackForwardButtons) parts_.UpdateBackForwardButtons();
  auto* progress = Named<QProgressBar>("prStatus");
  if (progress != nullptr) progress->hide();
  const std::string address =
      parts_.AddressText ? QString::fromStdString(parts_.AddressText()).toLower().toStdString() : "";
  const std::string placeholder =
      parts_.Placeholder ? QString::fromStdString(parts_.Placeholder()).toLower().toStdString() : "";
  // All three comparisons are on lower-cased text, so "ABOUT:BLANK" counts as no address too.
  const bool realAddress = !address.empty() && address != "about:blank" && address != placeholder;
  EnableCommands({"tbnSave", "Save1", "Saveas1"}, realAddress);

  const bool projectPage = parts_.Notebook->currentIndex() == kProjectPage;
  auto* find = Named<QWidget>("edtFind");
  if (projectPage) {
    Trace("BrowserTabsChange:Enabling buttons");
    ShowMenu("Download1", true);
    ShowMenu("Image1", true);
    ShowMenu("Bookmarks1", false);
    if (parts_.SetStatusText) parts_.SetStatusText("");
    if (find != nullptr) find->show();
    const std::string project = parts_.ProjectName ? parts_.ProjectName() : "";
    // With no project selected the caption stays as it was.
    if (!project.empty()) SetCaption(project);
    EnableCommands({"Properties4", "CopySettings2", "btnUpdateStat", "Backup1", "Restore1"}, true);
  } else {
    Trace("BrowserTabsChange:Disabling buttons");
    ShowMenu("Download1", false);
    ShowMenu("Image1", false);
    ShowMenu("Bookmarks1", true);
    if (find != nullptr) find->hide();
    EnableCommands({"Properties4", "Backup1", "CopySettings2", "btnUpdateStat"}, false);
    // Restore1 is on for both pages; the four commands above are off here.
    EnableCommands({"Restore1"}, true);
  }
  if (parts_.PageChanged) parts_.PageChanged(!projectPage);
  Trace("BrowserTabsChange:Exiting BrowserTabsChange");
}

void TPageSwitch::tbnResultsClick() {
  if (TSessionLog* log = SessionLog()) log->Enter("tbnResultsClick");
  Trace("Entering tbnResultsClick");
  QScrollBar* horizontal = parts_.ThumbnailView != nullptr ? parts_.ThumbnailView->horizontalScrollBar() : nullptr;
  QScrollBar* vertical = parts_.ThumbnailView != nullptr ? parts_.ThumbnailView->verticalScrollBar() : nullptr;
  // The offsets are read before anything else, since the page change, the refresh and the new cell
  // size below can each lay the list out again.
  const int left = horizontal != nullptr ? horizontal->value() : 0;
  const int top = vertical != nullptr ? vertical->value() : 0;
  // A real page change runs BrowserTabsChange inside this call, before the next line. When the
  // project page already shows it does not run, which is why the caption is set again below.
  if (parts_.Notebook != nullptr) parts_.Notebook->setCurrentIndex(kProjectPage);
  // Drawing stays off until the matching call near the end. A return added in between would have
  // to turn it on again.
  if (parts_.SetThumbDrawEnabled) parts_.SetThumbDrawEnabled(false);
  if (parts_.MapNotebook != nullptr) parts_.MapNotebook->setCurrentIndex(kMapTreePage);

  const std::string project = parts_.ProjectName ? parts_.ProjectName() : "";
  SetCaption(project);
  if (parts_.Title != nullptr) parts_.Title->ShowName(project);
  if (parts_.LoadProjectIcon) parts_.LoadProjectIcon();
  if (parts_.RefreshResults) parts_.RefreshResults();
  const bool controlBar = parts_.ControlBarShown && parts_.ControlBarShown();
  const bool suspended = parts_.DownloadSuspended && parts_.DownloadSuspended();
  if (controlBar && !suspended && parts_.SetRunningCellSize) parts_.SetRunningCellSize();

  Trace("tbnResultsClick:Checking simple list");
  if (parts_.SimpleList != nullptr) parts_.SimpleList->setChecked(false);
  Trace("tbnResultsClick:tbnTree.Down:=true");
  if (parts_.TreeButton != nullptr) parts_.TreeButton->setChecked(true);
  Trace("tbnResultsClick:tbnList.Down:=false");
  if (parts_.ListButton != nullptr) parts_.ListButton->setChecked(false);
  Trace("tbnResultsClick:Setting focus");
  if (parts_.Notebook != nullptr && parts_.Notebook->currentIndex() == kProjectPage && parts_.ProjectMap != nullptr &&
      parts_.ProjectMap->isVisible()) {
    parts_.ProjectMap->setFocus();
  }
  Trace("tbnResultsClick:Drawflag:=true");
  if (parts_.SetThumbDrawEnabled) parts_.SetThumbDrawEnabled(true);
  if (parts_.ThumbnailView != nullptr) {
    // A scroll area paints its contents on the viewport, so that is the widget to update.
    parts_.ThumbnailView->viewport()->update();
    // A scroll bar keeps values within its range: if the list has become shorter, it ends at the
    // new maximum.
    if (horizontal != nullptr && horizontal->value() != left) horizontal->setValue(left);
    if (vertical != nullptr && vertical->value() != top) vertical->setValue(top);
  }
  Trace("tbnResultsClick:Exiting tbnResultsClick");
  if (TSessionLog* log = SessionLog()) log->Exit("tbnResultsClick");
}

}  // namespace vt::ui
