/*
 * Builds the download menu and the control bar, and turns their commands into calls on the
 * engine's queue manager. A start, stop or suspend acts on the project selected in the tree; the
 * engine's answers come back through StateChange, which shows the counters at a limited pace and
 * closes a run in Ended. Widgets and actions are found by object name, so one command can switch
 * several of them at once. The suspend tag, the download session and the loaded project document
 * are shared by these paths, which makes the order of their steps matter. BuildDownloadMenu has to
 * run before BuildControlBar, whose speed button borrows the menu's action.
 */
#include "ui/main/download/download_control.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/fetch/speed_limit.h"
#include "engine/model/engine_locks.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/low_disk_notice.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue_host.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scheduler/suspend_resume.h"
#include "engine/scheduler/visited_sets_file.h"
#include "foundation/files/wide_files.h"
#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {

namespace {

namespace fs = std::filesystem;

// UI texts by number.
constexpr int kTextCannotExecute = 3;
constexpr int kTextDownloading = 17;
constexpr int kTextQueueFiles = 28;
constexpr int kTextSuspendToFile = 30;
constexpr int kTextResumeFromFile = 31;
constexpr int kTextDownloadComplete = 91;
constexpr int kTextHideControlBar = 92;
constexpr int kTextShowControlBar = 93;
constexpr int kTextDownloadingSuspended = 101;
constexpr int kTextDownloadStatus = 131;
constexpr int kTextInfo1 = 140;
constexpr int kTextInfo2 = 141;
constexpr int kTextNotShowAgain = 142;
constexpr int kTextStartDownload = 172;
constexpr int kTextStopDownload = 193;

constexpr char kQueueExt[] = ".qnq";
constexpr char kVisitedExt[] = ".qnqh";
// Appended to the description of the file type, so a dialog gets for example "Queue files|*.qnq".
constexpr char kQueueFilter[] = "|*.qnq";
// Dynamic Qt properties that keep state on the widgets themselves. What the Tag means depends on
// its bearer: shown or hidden for the hide button, start or stop for the download label, the
// remembered height for the panel.
constexpr char kTagProperty[] = "Tag";
constexpr char kImageProperty[] = "ImageIndex";
constexpr char kTempDownloadMark[] = "TempDownload";
constexpr int kSpeedTickMs = 1000;

// The statistics of the panel, in their grid order.
constexpr const char* kStatisticLabels[] = {"lblDownloadedFilesQ", "lblDownloadedSizeQ", "lblSavedFilesQ",
                                            "lblSavedSizeQ",       "lblQueueLenQ",       "lblErrorsQ"};
// Runs parallel to kStatisticLabels: BuildControlBar pairs the entries by index, so a statistic
// added to one array needs its partner at the same place in the other.
constexpr const char* kStatisticCaptions[] = {
    "Downloaded files:", "Downloaded size:", "Saved files:", "Saved size:", "Files in queue:", "Errors:"};

// The speed items from High (3) down to Background (0).
constexpr const char* kSpeedItems[] = {"Background1", "Slow1", "Medium1", "High1"};

// A number missing from the text table raises out_of_range, which is answered with the fallback,
// so a label still gets readable words. Other exceptions pass through to the caller.
std::string Text(int number, const char* fallback) {
  try {
    return foundation::WideToUtf8(foundation::UIText(number));
  } catch (const std::out_of_range&) {
    return fallback;
  }
}

QString QText(int number, const char* fallback) {
  return QString::fromStdString(Text(number, fallback));
}

// Joins the common prefix and the state, as in "Download status: Downloading"; each half falls
// back on its own when its number is missing.
QString StatusText(int number, const char* fallback) {
  return QText(kTextDownloadStatus, "Dowload status") + QStringLiteral(": ") + QText(number, fallback);
}

bool FileExists(const std::string& path) {
  // The overload with an error code reports a missing or unreadable path as false instead of
  // throwing. A folder of that name counts as false too.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string WithSeparator(std::string folder) {
  // An empty folder stays empty: adding the slash would turn a relative path into one at the root
  // of the file system.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Swaps the extension of the last path component. "/p/site.xml" with ".jpg" gives "/p/site.jpg",
// while in "/p.d/site" the dot lies before the last slash, so the result is "/p.d/site.jpg" and
// the folder name is left alone.
std::string ReplaceExt(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// Formatting may need a UI text that is missing; the plain digits are shown then, with any
// fraction cut off, so 12.7 becomes "12".
std::string NumberText(double value) {
  try {
    return foundation::WideToUtf8(foundation::FormatNumberText(value));
  } catch (const std::out_of_range&) {
    return std::to_string(static_cast<int64_t>(value));
  }
}

// Falls back in the same way as NumberText, which leaves a size as a bare count without a unit.
std::string SizeText(double value) {
  try {
    return foundation::WideToUtf8(foundation::FormatSizeText(value));
  } catch (const std::out_of_range&) {
    return std::to_string(static_cast<int64_t>(value));
  }
}

// An absent file counts as success, so a false result means that a file was there and could not be
// deleted.
bool DeleteIfPresent(const std::string& path) {
  return !FileExists(path) || foundation::WideDeleteFile(foundation::Utf8ToWide(path));
}

// The IIDs a visited-sets file names; empty when it names none or is damaged.
std::vector<int32_t> SuspendedIIDs(const std::string& fileName) {
  // The ids are collected in the order of the file and are not checked for repeats. ResumeOwnFile
  // acts on them just when there is exactly one.
  std::vector<engine::TLoadedVisitedSet> sets;
  std::string damage;
  if (!engine::ReadVisitedSets(engine::VisitedSetsFileName(fileName), sets, damage)) return {};
  std::vector<int32_t> iids;
  for (const auto& set : sets) iids.push_back(set.IID);
  return iids;
}

// The first line of every file the suspend writes.
constexpr char kStreamHeader[] = "Stream 1.2 File";

// Resumes the queue file `fileName` and its visited sets into the engine.
// False, with `damage` naming what was wrong, when either file is damaged:
// the engine then queued what it could read before the damage, and the
// files are the user's to keep.
bool ResumeQueueFile(const std::string& fileName, std::string& damage) {
  // A file the suspend did not write is refused whole.
  std::ifstream in(fileName, std::ios::binary);
  // The size leaves out the terminating zero of the literal, so exactly the 15 visible characters
  // are read and compared. A file shorter than that fails the read and is refused as well.
  std::string first(sizeof(kStreamHeader) - 1, '\0');
  if (!in.read(first.data(), static_cast<std::streamsize>(first.size())) || first != kStreamHeader) {
    damage = engine::DamagedFileText(fileName, "it is no queue file");
    return false;
  }
  // The check is over, so this handle is released before the engine is given the same path to
  // read.
  in.close();
  // The engine reports damage on the manager's status event while it
  // reads: those lines are collected.
  std::vector<std::string> lines;
  // A copy of the present handler: the replacement below passes each event on to it, so the usual
  // receiver still hears everything during the resume.
  auto previous = engine::QueueManager->OnStatus;
  engine::QueueManager->OnStatus = [&lines, &previous](void* sender, const std::string& text, int32_t flags,
                                                       int32_t kind) {
    // Stop messages from other senders are passed on but not taken as damage to this file.
    if (sender == engine::QueueManager && kind == engine::kStatusStop) lines.push_back(text);
    if (previous) previous(sender, text, flags, kind);
  };
  // Puts the old handler back on every way out, an exception included. The temporary handler
  // refers to local variables, so it must not outlive this call. The struct is declared after
  // those variables and is therefore destroyed before them.
  struct TRestore {
    engine::TQueueManager::TStatusEvent& Slot;
    engine::TQueueManager::TStatusEvent Saved;
    ~TRestore() { Slot = std::move(Saved); }
  } restore{engine::QueueManager->OnStatus, previous};
  engine::QueueManager->ResumeFromFile(fileName, nullptr, 0);
  // Several reports are joined with line breaks and none before the first, so two lines give
  // "a\nb". Any collected line makes the result false, even when the engine queued part of the
  // file.
  for (const std::string& line : lines) damage += (damage.empty() ? "" : "\n") + line;
  return lines.empty();
}

}  // namespace

// A project counts as running while it has files queued or files being parsed, since parsing can
// go on after the queue has run empty. Both counts are read under one lock to get a matching pair.
// The lock is gone on return, so the answer is a snapshot that can be out of date at once.
bool ProjectRunning(const engine::TDClass& project) {
  std::lock_guard lock(engine::EngineLocks().ProjectCounter);
  return project.QueueCount > 0 || project.ParseCount > 0;
}

// Folder "/p" and caption "Site" give "/p/Site.qnq". tbnSuspendClick uses this one path both to
// write the file and to find it again on resume.
std::string ProjectQueueFile(const std::string& projectsFolder, const std::string& caption) {
  return WithSeparator(projectsFolder) + caption + kQueueExt;
}

// Steps down and wraps round: 3, 2, 1, 0, then 3 again. A stored value outside the range, such as
// 7 or -1, also leads to 3, so repeated clicks cannot leave the range.
int32_t NextLowerSpeed(int32_t speed) {
  return speed > 0 && speed <= 3 ? speed - 1 : 3;
}

// The form is the QObject parent and so deletes this object. The form and the tree are held by
// reference and must live as long as this object does. The timers are children of this object and
// end with it.
TDownloadControl::TDownloadControl(QWidget& form, QTreeWidget& projectTree, TDownloadControlHooks hooks)
    : QObject(&form), form_(form), tree_(projectTree), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("DownloadControl"));
  refreshTimer_ = new QTimer(this);
  refreshTimer_->setObjectName(QStringLiteral("RefreshTimer"));
  refreshTimer_->setInterval(kRefreshIntervalMs);
  connect(refreshTimer_, &QTimer::timeout, this, [this] { RefreshTimerTimer(); });
  // The engine counts received bytes against the speed limit; the window
  // empties the count once a second so paused connections read again.
  speedTimer_ = new QTimer(this);
  speedTimer_->setInterval(kSpeedTickMs);
  connect(speedTimer_, &QTimer::timeout, this, [] { engine::ResetSpeedCounter(); });
  speedTimer_->start();
  // Fires once after each showing of the counters. While it is active, StateChange just notes the
  // project instead of redrawing.
  counterTimer_ = new QTimer(this);
  counterTimer_->setSingleShot(true);
  counterTimer_->setInterval(kCounterPaceMs);
  connect(counterTimer_, &QTimer::timeout, this, Shielded([this] { ShowDueCounters(); }));
}

TDownloadControl::~TDownloadControl() = default;

// ----------------------------------------------------------------------------
// Widgets.

QMenu* TDownloadControl::BuildDownloadMenu(QMenuBar& menuBar) {
  QMenu* menu = menuBar.addMenu(tr("&Download"));
  menu->setObjectName(QStringLiteral("Download1"));
  // Actions are children of the form and carry an object name because SetEnabled and the suspend
  // code look them up there by name. An action without that name would not follow the command
  // states.
  auto add = [this, menu](const char* name, const QString& text, auto handler) {
    auto* action = new QAction(text, &form_);
    action->setObjectName(QString::fromLatin1(name));
    menu->addAction(action);
    connect(action, &QAction::triggered, this, Shielded(handler));
    return action;
  };
  add("Start1", tr("&Start"), [this] { Start1Click(); });
  add("stop1", tr("S&top"), [this] { tbnStopDClick(); })->setEnabled(false);
  // Qt flips the check mark of a checkable action before it reports the click, so the handlers set
  // the mark again from the real suspend state.
  QAction* suspend = add("Suspend1", tr("S&uspend"), [this] { Suspend1Click(); });
  suspend->setCheckable(true);
  suspend->setEnabled(false);
  add("Suspendtofile1", tr("Suspend to &file..."), [this] { Suspendtofile1Click(); })->setEnabled(false);
  add("Resumefromfile1", tr("&Resume from file..."), [this] { Resumefromfile1Click(); });
  menu->addSeparator();
  auto* speedMenu = new QMenu(tr("Speed"), &form_);
  speedMenu->setObjectName(QStringLiteral("SpeedPopupMenu"));
  const QString speedTexts[] = {tr("&Background"), tr("S&low"), tr("&Medium"), tr("&High")};
  // Counts down so that High stands at the top of the menu, while both arrays are indexed from
  // Background at 0.
  for (int speed = 3; speed >= 0; --speed) {
    auto* item = new QAction(speedTexts[speed], &form_);
    item->setObjectName(QString::fromLatin1(kSpeedItems[speed]));
    // The images lie in the opposite order to the speeds: Background has kSpeedImageBackground
    // itself and High the index three below it. SetSpeed uses the same formula for the button.
    item->setProperty(kImageProperty, kSpeedImageBackground - speed);
    speedMenu->addAction(item);
    // The speed is captured by value, since the loop variable has moved on by the time of the
    // click.
    connect(item, &QAction::triggered, this, Shielded([this, speed] { SetSpeed(speed); }));
  }
  auto* speedAction = new QAction(tr("Sp&eed"), &form_);
  speedAction->setObjectName(QStringLiteral("Speed1"));
  speedAction->setMenu(speedMenu);
  const int32_t speed = engine::Params().Speed;
  // The clamp keeps the image index in range when the stored speed is not; the stored value itself
  // is left as it is.
  speedAction->setProperty(kImageProperty, kSpeedImageBackground - std::clamp(speed, 0, 3));
  connect(speedAction, &QAction::triggered, this, Shielded([this] { Speed1Click(); }));
  menu->addAction(speedAction);
  // The states are worked out afresh just before the menu appears, so they fit the project
  // selected at that moment.
  connect(menu, &QMenu::aboutToShow, this, Shielded([this] { Download1OnPopup(); }));
  return menu;
}

void TDownloadControl::BuildControlBar(QWidget& panel) {
  panel_ = &panel;
  // An existing vertical layout is reused, and the bar and the statistics are put at its places 0
  // and 1, above whatever it already holds.
  auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
  if (layout == nullptr) layout = new QVBoxLayout(&panel);
  auto* bar = new QToolBar(&panel);
  bar->setObjectName(QStringLiteral("LogBar"));
  tbnHideControlBar_ = new QToolButton(bar);
  tbnHideControlBar_->setObjectName(QStringLiteral("tbnHideControlBar"));
  tbnHideControlBar_->setArrowType(Qt::DownArrow);
  // The Tag is the record of whether the bar is shown. HideControlBar, ShowControlBar and
  // ControlBarShown go by it and not by the arrow or the visibility.
  tbnHideControlBar_->setProperty(kTagProperty, kControlBarShown);
  tbnHideControlBar_->setProperty(kImageProperty, kControlBarShown);
  tbnHideControlBar_->setToolTip(QText(kTextHideControlBar, "Hide Control bar"));
  connect(tbnHideControlBar_, &QToolButton::clicked, this, Shielded([this] { tbnHideControlBarClick(); }));
  bar->addWidget(tbnHideControlBar_);
  lblStatus_ = new QLabel(bar);
  lblStatus_->setObjectName(QStringLiteral("lblStatus"));
  bar->addWidget(lblStatus_);
  bar->addSeparator();
  auto addButton = [this, bar](const char* name, const QString& text, auto handler) {
    auto* action = new QAction(text, &form_);
    action->setObjectName(QString::fromLatin1(name));
    bar->addAction(action);
    connect(action, &QAction::triggered, this, Shielded(handler));
    return action;
  };
  addButton("btnStartD", tr("Download"), [this] { btnStartDClick(); });
  QAction* suspend = addButton("tbnSuspend", tr("Suspend"), [this] { tbnSuspendClick(); });
  suspend->setCheckable(true);
  suspend->setEnabled(false);
  addButton("tbnStopD", tr("Stop"), [this] { tbnStopDClick(); })->setEnabled(false);
  // The action was made by BuildDownloadMenu; without it the bar gets no speed button. Sharing the
  // action gives the button the menu's pop-up and the image index that SetSpeed changes.
  if (auto* speed = form_.findChild<QAction*>(QStringLiteral("Speed1"))) {
    speedButton_ = new QToolButton(bar);
    speedButton_->setObjectName(QStringLiteral("btnSpeed"));
    speedButton_->setDefaultAction(speed);
    speedButton_->setPopupMode(QToolButton::MenuButtonPopup);
    bar->addWidget(speedButton_);
  }
  lblDownloadControl_ = new QPushButton(QText(kTextStartDownload, "Start download"), bar);
  lblDownloadControl_->setObjectName(QStringLiteral("lblDownloadControl"));
  lblDownloadControl_->setFlat(true);
  lblDownloadControl_->setCursor(Qt::PointingHandCursor);
  // Tag 0 means that a click starts and 1 that it stops; SetDownloadLabel changes it together with
  // the caption.
  lblDownloadControl_->setProperty(kTagProperty, 0);
  connect(lblDownloadControl_, &QPushButton::clicked, this, Shielded([this] { lblDownloadControlClick(); }));
  bar->addWidget(lblDownloadControl_);
  layout->insertWidget(0, bar);

  auto* stats = new QWidget(&panel);
  stats->setObjectName(QStringLiteral("DownloadControlPanel"));
  auto* grid = new QGridLayout(stats);
  grid->setContentsMargins(4, 0, 4, 0);
  for (size_t i = 0; i < std::size(kStatisticLabels); ++i) {
    // Two statistics to a row, each taking a caption column and a value column. Index 3 gives row
    // 1 and column 2, so its caption stands in column 2 and its value in column 3.
    const int row = static_cast<int>(i / 2);
    const int column = static_cast<int>(i % 2) * 2;
    // The caption is named as its value without the final "Q".
    auto* caption = new QLabel(tr(kStatisticCaptions[i]), stats);
    const QString valueName = QString::fromLatin1(kStatisticLabels[i]);
    caption->setObjectName(valueName.left(valueName.size() - 1));
    grid->addWidget(caption, row, column);
    auto* value = new QLabel(QStringLiteral("0"), stats);
    value->setObjectName(QString::fromLatin1(kStatisticLabels[i]));
    grid->addWidget(value, row, column + 1);
  }
  layout->insertWidget(1, stats);
  panel.setMinimumHeight(kControlPanelMinHeight);
}

// Visits the whole tree of children once and marks the wanted names it meets. Objects without a
// name are not compared, but their children are still visited, because a named widget may sit
// inside an unnamed one.
void TDownloadControl::MarkBorneNames(const QObject& parent, std::vector<TMissingName>& names) {
  for (const QObject* child : parent.children()) {
    const QString objectName = child->objectName();
    if (!objectName.isEmpty()) {
      for (TMissingName& name : names) name.Borne = name.Borne || objectName == QLatin1StringView(name.Name);
    }
    MarkBorneNames(*child, names);
  }
}

QLabel* TDownloadControl::Statistic(const char* name) const {
  // The found label is remembered in a guarded pointer, which turns null when the label is
  // destroyed; the next call then searches again. The result is null when the form has no label of
  // that name, so callers test it.
  QPointer<QLabel>& label = statistics_[name];
  if (label.isNull()) label = form_.findChild<QLabel*>(QString::fromLatin1(name));
  return label;
}

// Fills the cache for the names that have neither a live action nor a live widget. A name that
// nothing bears stays unresolved and is looked for again on the next call, so an object created
// later is still found.
void TDownloadControl::FindNamed(std::initializer_list<const char*> names) {
  std::vector<TMissingName> missing;
  for (const char* name : names) {
    const TNamed& named = named_[name];
    if (named.Action.isNull() && named.Widget.isNull()) missing.push_back({name, false});
  }
  if (missing.empty()) return;
  // The running states are shown again at every change of the counters,
  // and some names are no command of this window: one walk over the form
  // tells which names some object bears, where a search for each type and
  // name would walk it twice for each.
  MarkBorneNames(form_, missing);
  for (const TMissingName& name : missing) {
    if (!name.Borne) continue;
    TNamed& named = named_[name.Name];
    const QString objectName = QString::fromLatin1(name.Name);
    // A name may belong to an action, to a widget or to one of each; both are kept, so SetEnabled
    // can switch both.
    named.Action = form_.findChild<QAction*>(objectName);
    named.Widget = form_.findChild<QWidget*>(objectName);
  }
}

// Names without a bearer are skipped silently. That lets the state methods list commands which
// this form may not have.
void TDownloadControl::SetEnabled(std::initializer_list<const char*> names, bool enabled) {
  FindNamed(names);
  for (const char* name : names) {
    const TNamed& named = named_[name];
    if (named.Action != nullptr) named.Action->setEnabled(enabled);
    if (named.Widget != nullptr) named.Widget->setEnabled(enabled);
  }
}

// Text and Tag change together, because lblDownloadControlClick decides by the Tag what the
// visible caption promised. Before the bar is built there is no label and the call does nothing.
void TDownloadControl::SetDownloadLabel(bool offersStop) {
  if (lblDownloadControl_ == nullptr) return;
  lblDownloadControl_->setText(offersStop ? QText(kTextStopDownload, "Stop download")
                                          : QText(kTextStartDownload, "Start download"));
  lblDownloadControl_->setProperty(kTagProperty, offersStop ? 1 : 0);
}

// The member is the state the other methods decide by; the button's Tag and check mark just mirror
// it. Setting the check mark from code does not raise the triggered signal, so this cannot call
// tbnSuspendClick again.
void TDownloadControl::SetSuspendTag(int tag) {
  suspendTag_ = tag;
  if (auto* suspend = form_.findChild<QAction*>(QStringLiteral("tbnSuspend"))) {
    suspend->setProperty(kTagProperty, tag);
    suspend->setChecked(tag != 0);
  }
}

bool TDownloadControl::Suspended() const {
  return suspendTag_ != 0;
}

// ----------------------------------------------------------------------------
// Command states.

void TDownloadControl::RunningStates(bool suspendable) {
  // Stopping and the commands on a running project go on, while starting, loading and changing
  // projects go off. Suspending is switched apart from these, since a temporary download passes
  // false for it. The call can be repeated freely, and ShowCounters does so at each showing.
  SetEnabled({"tbnStopD", "stop1", "Abort1", "Restart1", "Finalize1", "Abort2", "Restart2", "Finalize2", "CopyURL1",
              "CopyURL2"},
             true);
  SetEnabled({"Start1", "btnStartD", "Resumefromfile1", "New1", "WebSearch1", "Open1", "Bookmarks1", "Save1",
              "Properties4", "CopySettings2", "btnUpdateStat", "Backup1", "Restore1"},
             false);
  SetEnabled({"tbnSuspend", "Suspend1", "Suspendtofile1"}, suspendable);
  SetDownloadLabel(true);
}

void TDownloadControl::StoppedStates() {
  // Counters still waiting for the timer are dropped first. Otherwise the next tick would call
  // RunningStates and switch the commands back to a running download.
  countersDue_ = nullptr;
  SetEnabled({"tbnStopD", "stop1", "tbnSuspend", "Suspend1", "Suspendtofile1", "Abort1", "Restart1", "Finalize1",
              "Abort2", "Restart2", "Finalize2", "CopyURL1", "CopyURL2"},
             false);
  SetEnabled({"Start1", "btnStartD", "Resumefromfile1"}, true);
  SetDownloadLabel(false);
}

// ----------------------------------------------------------------------------
// The selected project.

engine::TDClass* TDownloadControl::SelectedProject() const {
  // A project is a leaf below another item. The top item and an item with children give null, as
  // does an empty selection, so each command has to test the result.
  const QTreeWidgetItem* node = tree_.currentItem();
  if (node == nullptr || node->parent() == nullptr || node->childCount() > 0) return nullptr;
  return ProjectOfNode(node);
}

bool TDownloadControl::IsDownloading() const {
  const engine::TDClass* project = SelectedProject();
  return project != nullptr && ProjectRunning(*project);
}

// Leaves the text in three places: the log, the status label and a message box. The label may not
// exist yet, the other two do not depend on it.
void TDownloadControl::Problem(const std::string& text) {
  LogFailure(text);
  if (lblStatus_ != nullptr) lblStatus_->setText(QString::fromStdString(text));
  Prompt().MessageBox(text, MB_OK | MB_ICONWARNING);
}

// ----------------------------------------------------------------------------
// Start and stop.

void TDownloadControl::btnStartDClick() {
  // The mode has to be set before the start runs: tbnStartDClick keeps the old result rows when it
  // is on, and ShowStatistics then shows the counts of this window instead of the project's
  // totals.
  DownloadSession().CountSavedInWindow = true;
  DownloadSession().WindowSavedFiles = 0;
  DownloadSession().WindowSavedBytes = 0;
  tbnStartDClick();
}

void TDownloadControl::Start1Click() {
  if (hooks_.StopPlayers) hooks_.StopPlayers();
  btnStartDClick();
}

void TDownloadControl::tbnStartDClick() {
  TSessionLog* log = SessionLog();
  if (log) log->Enter("tbnStartDClick");
  engine::TDClass* project = SelectedProject();
  const QTreeWidgetItem* node = tree_.currentItem();
  auto finish = [log] {
    Trace("tbnStartDClick:Starting finished");
    if (log) log->Exit("tbnStartDClick");
  };
  if (project == nullptr) {
    finish();
    return;
  }
  // The first column of a project's tree item holds the path of its XML file. The queue files and
  // the thumbnail of the project take their names from it.
  const std::string xml = node->text(0).toStdString();
  Trace("tbnStartDClick:SavingStatus to file:" + xml);
  if (FileExists(xml)) {
    // The document must be this project's before its status is written
    // into the project's file.
    if (LastPDocFile() != xml) LoadPDocFromFile(xml);
    if (SetProjectElementText(PDoc(), "status", "0")) Trace("tbnStartDClick:Finding status node in doc");
    Trace("tbnStartDClick:Saving doc");
    // Written through a temporary file renamed over the old one: the file
    // is never missing.
    SavePDocToFile(xml);
  }
  // A start begins afresh from the start URLs: an old queue file would
  // otherwise resume into this run later.
  for (const char* extension : {kQueueExt, kVisitedExt}) {
    // For "/p/site.xml" these are "/p/site.qnq" and "/p/site.qnqh". A file that cannot be deleted
    // is logged, and the start goes on.
    if (!DeleteIfPresent(ReplaceExt(xml, extension))) {
      LogFailure("tbnStartDClick: Cannot delete queue files for " + xml);
      if (log) log->Add("tbnStartDClick: Cannot delete file " + xml);
    }
  }
  // The download folder is a setting shared by the whole engine, so it is pointed at this project
  // before the engine starts.
  UseDownloadFolderOf(*project);
  {
    // The block releases the lock before ProjectRunning is called, which takes the same one.
    std::lock_guard lock(engine::EngineLocks().ProjectCounter);
    Trace("tbnStartDClick:D.PFiles: " + std::to_string(project->ParseCount) +
          "D.QFiles: " + std::to_string(project->QueueCount));
  }
  // A second start of a running project ends here, before its result rows and saved counts are
  // reset.
  if (ProjectRunning(*project)) return;

  Trace("tbnStartDClick:Saving project thumb to file");
  ShowControlBar();
  if (hooks_.SaveProjectThumbnail) {
    // Named after the XML file, as the start page reads it (a caption is
    // never a path).
    hooks_.SaveProjectThumbnail(ReplaceExt(xml, ".jpg"));
  }
  Trace("tbnStartDClick:Clearing items");
  // In window counting the rows stay, so that several starts add up in one list; otherwise the
  // rows of this project are cleared before the new run fills them.
  if (!DownloadSession().CountSavedInWindow && hooks_.ResetResults) hooks_.ResetResults(project->Caption);
  if (hooks_.ShowResults) hooks_.ShowResults();
  if (hooks_.BeforeStart) hooks_.BeforeStart(*project);
  // On a refusal the refresh timer and the running states are left alone, since no events will
  // come to end them.
  if (!project->StartDownload(false)) {
    Prompt().MessageBox(Text(kTextCannotExecute, "Cannot execute Project!"), MB_OK | MB_ICONWARNING);
    finish();
    return;
  }
  // Zeroed here as well, for a start that did not come through btnStartDClick. A refused start
  // does not get this far.
  DownloadSession().WindowSavedFiles = 0;
  DownloadSession().WindowSavedBytes = 0;
  refreshTimer_->start();
  foundation::WideForceDirectories(foundation::Utf8ToWide(engine::Params().DDir));
  Trace("tbnStartDClick:Enabling some buttons");
  DownloadSession().URLMovedHandled = false;
  if (lblStatus_ != nullptr) lblStatus_->setText(StatusText(kTextDownloading, "Downloading"));
  RunningStates(DownloadSession().ProjectMode != kTempDownloadProject);
  // A fresh run is not a suspended one; a tag left over would make Ended report it as suspended.
  SetSuspendTag(0);
  finish();
}

// The window's side of a download that was started elsewhere: it shows the running state but
// starts nothing. Suspending stays off for it, as it does in Download1OnPopup.
void TDownloadControl::TempDownloadStarted() {
  refreshTimer_->start();
  if (lblStatus_ != nullptr) lblStatus_->setText(StatusText(kTextDownloading, "Downloading"));
  SetSuspendTag(0);
  RunningStates(false);
}

// StopProject is called for a selected project that is running, StopAll on each stop that has a
// queue manager. Without a selected project nothing happens, not even StopAll. StoppedStates comes
// before the bar is hidden, so no delayed counters can switch the commands back.
void TDownloadControl::tbnStopDClick() {
  engine::TDClass* project = SelectedProject();
  if (project == nullptr) return;
  if (ProjectRunning(*project) && engine::QueueManager != nullptr) engine::QueueManager->StopProject(*project, true);
  StoppedStates();
  HideControlBar();
  if (hooks_.ShowResults) hooks_.ShowResults();
  if (engine::QueueManager != nullptr) engine::QueueManager->StopAll();
  DownloadSession().RunFileNameList.clear();
}

void TDownloadControl::lblDownloadControlClick() {
  // The Tag decides and not the caption, which depends on the UI language.
  if (lblDownloadControl_->property(kTagProperty).toInt() == 0) {
    SetDownloadLabel(true);
    Start1Click();
  } else {
    SetDownloadLabel(false);
    tbnStopDClick();
  }
}

// ----------------------------------------------------------------------------
// Suspend and resume.

void UseDownloadFolderOf(const engine::TDClass& project) {
  // A project without a folder of its own leaves the setting as it was. The path gets its closing
  // slash here, so "/data/x" becomes "/data/x/".
  if (!project.Descr.empty()) engine::Params().DDir = WithSeparator(project.Descr);
}

// Gets the project ready for its own queue file and then reads it. A false result tells
// tbnSuspendClick to keep the files.
bool TDownloadControl::ResumeOwnFile(engine::TDClass& project, const std::string& fileName) {
  // The file's records find their project by its id, which a restart of the
  // program hands out afresh: the project takes over the id it was
  // suspended under (another idle project holding that id gets a new one).
  const std::vector<int32_t> iids = SuspendedIIDs(fileName);
  // Suppose the file was written under id 7 and the project now has id 3: it takes 7, and an idle
  // holder of 7 moves on to NextIID. A file that names no id or several gives no clear answer, so
  // the project keeps its own.
  if (iids.size() == 1 && iids.front() != project.IID) {
    if (engine::TDClass* holder = engine::FindProjectByIID(iids.front())) {
      // A running project has records under its id in the engine, so the id cannot be taken from
      // it; the resume is given up before anything has changed.
      if (ProjectRunning(*holder)) return false;
      holder->IID = engine::NextIID++;
    }
    project.IID = iids.front();
    // Two ids may just have changed, so the project remembered from a lookup by id is forgotten
    // instead of being found under a wrong one.
    engine::LastProjectByIID = nullptr;
  }
  // The resumed files go where the project's start sent them, also after a
  // restart of the program.
  UseDownloadFolderOf(project);
  // The folder may have been removed since the suspend, so it is made again before files start to
  // arrive.
  foundation::WideForceDirectories(foundation::Utf8ToWide(engine::Params().DDir));
  std::string damage;
  if (ResumeQueueFile(fileName, damage)) return true;
  Problem("tbnSuspendClick: Cannot resume queue from file " + fileName + ": " + damage);
  return false;
}

// One command for both ways, chosen by the suspend tag: when it is set, the queue file is read
// back and the run goes on; when it is clear, the queue is written out and the project stopped.
void TDownloadControl::tbnSuspendClick() {
  const std::string folder = WithSeparator(ReadSettingText("PDir", ""));
  engine::TDClass* project = SelectedProject();
  if (project == nullptr || engine::QueueManager == nullptr) return;
  const std::string fileName = ProjectQueueFile(folder, project->Caption);
  if (suspendTag_ != 0) {
    // Cleared before the engine gets work again, so that a run which ends quickly is shown as
    // complete and not as suspended.
    SetSuspendTag(0);
    if (!FileExists(fileName)) return;
    // A damaged file is kept for the user; a good one has served.
    if (ResumeOwnFile(*project, fileName)) {
      for (const std::string& file : {fileName, engine::VisitedSetsFileName(fileName)}) {
        if (!DeleteIfPresent(file)) LogFailure("tbnSuspendClick: Cannot delete file " + file);
      }
    }
    // Reached after a damaged file too: the engine may have queued the part before the damage, and
    // that part needs the refresh and a working Stop.
    refreshTimer_->start();
    if (auto* item = form_.findChild<QAction*>(QStringLiteral("Suspend1"))) {
      item->setChecked(false);
      item->setEnabled(true);
      item->setProperty(kTagProperty, 0);
    }
    SetEnabled({"tbnStopD", "stop1"}, true);
    return;
  }
  // Set before the stop, because the end of the run is handled by the tag: Ended then shows
  // "suspended" and keeps Start off, and WriteStatistics stores the matching status.
  SetSuspendTag(1);
  if (ProjectRunning(*project)) {
    // The queue is written while the project still runs and the stop follows after success. In the
    // opposite order a failed write would lose the run.
    if (!engine::QueueManager->SuspendToFile(fileName, nullptr, false)) {
      // Nothing was written or stopped: the run goes on as before.
      SetSuspendTag(0);
      Problem("tbnSuspendClick: Cannot suspend queue to file " + fileName);
      return;
    }
    engine::QueueManager->StopProject(*project, true);
  }
  refreshTimer_->stop();
  if (auto* item = form_.findChild<QAction*>(QStringLiteral("Suspend1"))) {
    item->setEnabled(true);
    item->setChecked(true);
    item->setProperty(kTagProperty, 1);
  }
  // While suspended, the way on is Suspend again or Stop. A start would delete the project's old
  // queue files and begin from the start URLs.
  SetEnabled({"btnStartD", "Start1"}, false);
  SetDownloadLabel(true);
}

// The menu's way into the same toggle. The Tag turned here is just the item's own mark:
// tbnSuspendClick decides by suspendTag_ and writes the Tag anew when it completes a suspend or a
// resume.
void TDownloadControl::Suspend1Click() {
  if (auto* item = form_.findChild<QAction*>(QStringLiteral("Suspend1"))) {
    item->setEnabled(true);
    item->setProperty(kTagProperty, item->property(kTagProperty).toInt() == 0 ? 1 : 0);
  }
  tbnSuspendClick();
}

// Writes the queue to a file of the user's choice. Unlike tbnSuspendClick it sets no suspend tag
// and does not call StopProject, and the file is not tied to a project's name.
void TDownloadControl::Suspendtofile1Click() {
  if (engine::QueueManager == nullptr) return;
  TFileDialogOptions options;
  options.Title = Text(kTextSuspendToFile, "Suspend to file");
  options.Filter = Text(kTextQueueFiles, "Queue files") + kQueueFilter;
  options.InitialDir = platform::ProgramFolder();
  std::string chosen;
  if (!Prompt().SaveFile(options, chosen)) return;
  // The dialog's answer gets the extension here: "/p/a" becomes "/p/a.qnq".
  const std::string fileName = chosen + kQueueExt;
  if (!engine::QueueManager->SuspendToFile(fileName, nullptr, false)) {
    Problem("Suspendtofile1Click: Cannot suspend queue to file " + fileName);
  }
  SetEnabled({"Resumefromfile1"}, true);
}

void TDownloadControl::Resumefromfile1Click() {
  if (engine::QueueManager == nullptr) return;
  TFileDialogOptions options;
  options.Title = Text(kTextResumeFromFile, "Resume from file");
  options.Filter = Text(kTextQueueFiles, "Queue files") + kQueueFilter;
  options.InitialDir = platform::ProgramFolder();
  std::vector<std::string> files;
  // A cancelled dialog and an empty list both end the command. Of several chosen files the first
  // is resumed.
  if (!Prompt().OpenFile(options, files) || files.empty()) return;
  // The folder must be right before the engine takes up the files. With no project selected the
  // present download folder stays in force.
  if (const engine::TDClass* project = SelectedProject()) UseDownloadFolderOf(*project);
  std::string damage;
  // The chosen file is not deleted afterwards, so it can be resumed again, unlike the file of
  // tbnSuspendClick.
  if (!ResumeQueueFile(files.front(), damage)) {
    Problem("Resumefromfile1Click: Cannot resume queue from file " + files.front() + ": " + damage);
  }
  SetEnabled({"Suspendtofile1"}, true);
}

// ----------------------------------------------------------------------------
// Speed.

void TDownloadControl::SetSpeed(int32_t speed) {
  // The parameter is stored before ApplyParams is called, so the engine is told of the new value.
  // Expects 0 to 3, which both callers keep to: the menu items pass their own number and
  // Speed1Click the result of NextLowerSpeed. Another value would give an image index outside the
  // speed images.
  engine::Params().Speed = speed;
  engine::ApplyParams(false);
  if (auto* button = form_.findChild<QAction*>(QStringLiteral("Speed1"))) {
    button->setProperty(kImageProperty, kSpeedImageBackground - speed);
  }
}

void TDownloadControl::Speed1Click() {
  SetSpeed(NextLowerSpeed(engine::Params().Speed));
}

// ----------------------------------------------------------------------------
// Menu states and the bar.

void TDownloadControl::Download1OnPopup() {
  // Without a selected project the commands keep the state they had last.
  if (SelectedProject() == nullptr) return;
  const bool mode3 = DownloadSession().ProjectMode == kTempDownloadProject;
  // Asks the engine's counts instead of trusting the last event, because another project may have
  // been selected since. A temporary download can be neither suspended nor replaced by a resumed
  // queue.
  if (IsDownloading()) {
    SetEnabled({"Start1", "btnStartD", "Resumefromfile1"}, false);
    SetDownloadLabel(true);
    SetEnabled({"stop1"}, true);
    SetEnabled({"Suspend1", "Suspendtofile1"}, !mode3);
  } else {
    SetEnabled({"Start1", "btnStartD"}, true);
    SetDownloadLabel(false);
    SetEnabled({"stop1", "Suspend1", "Suspendtofile1"}, false);
    SetEnabled({"Resumefromfile1"}, !mode3);
  }
}

// Shrinks the panel to its tool bar. It can be called when the bar is hidden already, as a stop
// followed by the end of the run may do; the remembered height survives that.
void TDownloadControl::HideControlBar() {
  Trace("Entering HideControlBar");
  if (panel_ != nullptr && tbnHideControlBar_ != nullptr) {
    // A panel not laid out yet has no height of its own: it keeps the one
    // it was given at start.
    if (tbnHideControlBar_->property(kTagProperty).toInt() == kControlBarShown && panel_->isVisible()) {
      // ShowControlBar takes the height back from this Tag. A panel that is already hidden does
      // not come here, or its collapsed height would replace the real one.
      panel_->setProperty(kTagProperty, panel_->height());
    }
    // The least height set for the full panel would otherwise keep it from shrinking to the bar.
    panel_->setMinimumHeight(0);
    tbnHideControlBar_->setProperty(kTagProperty, kControlBarHidden);
    tbnHideControlBar_->setProperty(kImageProperty, kControlBarHidden);
    tbnHideControlBar_->setArrowType(Qt::UpArrow);
    tbnHideControlBar_->setToolTip(QText(kTextShowControlBar, "Show Control bar"));
    if (auto* item = form_.findChild<QAction*>(QStringLiteral("ShowControlBar1"))) item->setChecked(false);
    // Only the bar stays visible: the controls below it are hidden, not
    // squeezed into the bar's height.
    SetPanelControlsShown(false);
    const QWidget* bar = form_.findChild<QWidget*>(QStringLiteral("LogBar"));
    const QMargins margins = panel_->layout()->contentsMargins();
    const int barHeight = bar != nullptr ? bar->sizeHint().height() : 0;
    // With a bar 30 pixels high and margins of 4 above and below, the panel becomes 38 high. The
    // maximum set next also keeps the splitter from being dragged open while the controls are
    // hidden.
    const int collapsed = barHeight + margins.top() + margins.bottom();
    panel_->setMaximumHeight(collapsed);
    SetPanelHeight(collapsed);
  }
  Trace("Exiting HideControlBar");
}

void TDownloadControl::ShowControlBar() {
  Trace("Entering ShowControlBar");
  if (panel_ != nullptr && tbnHideControlBar_ != nullptr) {
    // Read before the Tag is overwritten. A panel that was shown already keeps the height the user
    // gave it.
    const bool wasHidden = tbnHideControlBar_->property(kTagProperty).toInt() == kControlBarHidden;
    tbnHideControlBar_->setProperty(kTagProperty, kControlBarShown);
    tbnHideControlBar_->setProperty(kImageProperty, kControlBarShown);
    tbnHideControlBar_->setArrowType(Qt::DownArrow);
    tbnHideControlBar_->setToolTip(QText(kTextHideControlBar, "Hide Control bar"));
    if (auto* item = form_.findChild<QAction*>(QStringLiteral("ShowControlBar1"))) item->setChecked(true);
    SetPanelControlsShown(true);
    // Both limits are put back before the height is set; the collapsed maximum would cut it down.
    panel_->setMaximumHeight(QWIDGETSIZE_MAX);
    panel_->setMinimumHeight(kControlPanelMinHeight);
    // Without a remembered height the property reads as 0, and the least height is used instead.
    if (wasHidden) SetPanelHeight(std::max(panel_->property(kTagProperty).toInt(), kControlPanelMinHeight));
  }
  Trace("Exiting ShowControlBar");
}

// False also before the bar has been built.
bool TDownloadControl::ControlBarShown() const {
  return tbnHideControlBar_ != nullptr && tbnHideControlBar_->property(kTagProperty).toInt() == kControlBarShown;
}

void TDownloadControl::SetPanelHeight(int height) {
  // The splitter keeps its own record of each part's height: the room the
  // panel gives up or takes goes to or comes from the pages above it.
  auto* splitter = qobject_cast<QSplitter*>(panel_->parentWidget());
  // A panel that is not placed directly in a splitter has no such record, so its minimum and
  // maximum alone govern it.
  if (splitter == nullptr) return;
  QList<int> sizes = splitter->sizes();
  const int index = splitter->indexOf(panel_);
  // The height is traded with the part directly above, so the panel needs a neighbour there; the
  // first part of a splitter has none.
  if (index > 0 && sizes.size() > index) {
    // The pages never go below their least height: a part given no height
    // would be collapsed out of sight.
    const int pagesLeast = std::max(1, splitter->widget(index - 1)->minimumSizeHint().height());
    // With pages of 400 and a panel of 200 the total is 600; collapsing to 38 leaves 562 for the
    // pages. If more than the total is asked for, the difference turns negative and the pages get
    // their least height instead.
    const int total = sizes[index] + sizes[index - 1];
    sizes[index] = height;
    sizes[index - 1] = std::max(total - height, pagesLeast);
    splitter->setSizes(sizes);
  }
}

void TDownloadControl::SetPanelControlsShown(bool shown) {
  const QLayout* layout = panel_->layout();
  const QWidget* bar = form_.findChild<QWidget*>(QStringLiteral("LogBar"));
  for (int i = 0; i < layout->count(); ++i) {
    // Spacers and nested layouts have no widget and are passed over. The tool bar is left out
    // because it carries the button that brings the panel back.
    QWidget* control = layout->itemAt(i)->widget();
    if (control != nullptr && control != bar) control->setVisible(shown);
  }
}

void TDownloadControl::tbnHideControlBarClick() {
  Trace("Entering tbnHideControlBar");
  if (tbnHideControlBar_->property(kTagProperty).toInt() == kControlBarShown) {
    Trace("tbnHideControlBarClick:need to hide ControlBar");
    HideControlBar();
  } else {
    Trace("tbnHideControlBarClick:need to show ControlBar");
    ShowControlBar();
  }
  Trace("Exiting tbnHideControlBar");
}

// Refreshes the result view while the timer runs, from the start of a download to its end or
// suspension. The counters do not depend on it; they come with StateChange.
void TDownloadControl::RefreshTimerTimer() {
  if (hooks_.RefreshResults) hooks_.RefreshResults();
}

// Shows a project's stored figures when no engine event supplies them. The texts are shown as they
// come, without formatting. The commands are then set for a suspended or an idle project.
void TDownloadControl::ShowStoredState(const std::string& savedFiles, const std::string& savedSize,
                                       const std::string& downloadedFiles, const std::string& downloadedSize,
                                       const std::string& queueLength, const std::string& errors, bool suspended) {
  const std::pair<const char*, const std::string*> values[] = {{"lblSavedFilesQ", &savedFiles},
                                                               {"lblSavedSizeQ", &savedSize},
                                                               {"lblDownloadedFilesQ", &downloadedFiles},
                                                               {"lblDownloadedSizeQ", &downloadedSize},
                                                               {"lblQueueLenQ", &queueLength},
                                                               {"lblErrorsQ", &errors}};
  for (const auto& [name, value] : values) {
    if (QLabel* label = Statistic(name)) label->setText(QString::fromStdString(*value));
  }
  // The suspend state is the selected project's: another project's does not
  // carry over.
  SetSuspendTag(suspended ? 1 : 0);
  if (auto* item = form_.findChild<QAction*>(QStringLiteral("Suspend1"))) {
    item->setChecked(suspended);
    item->setProperty(kTagProperty, suspended ? 1 : 0);
  }
  if (suspended) SetEnabled({"tbnSuspend", "Suspend1"}, true);
  // A suspended project has to be resumed or stopped before it can start, so Start goes off and
  // the label offers Stop, as after tbnSuspendClick.
  if (suspendTag_ != 0) {
    SetEnabled({"Start1", "btnStartD"}, false);
    SetDownloadLabel(true);
  } else {
    SetEnabled({"Start1", "btnStartD"}, true);
    SetDownloadLabel(false);
  }
}

// ----------------------------------------------------------------------------
// State events.

void TDownloadControl::ShowStatistics(const engine::TDClass& project) {
  const TDownloadSession& session = DownloadSession();
  // With window counting on, the saved figures are those counted in the session since its last
  // reset; otherwise they are the project's own totals. The other figures come from the project in
  // both cases.
  const int64_t savedFiles = session.CountSavedInWindow ? session.WindowSavedFiles : project.SSav;
  const int64_t savedBytes = session.CountSavedInWindow ? session.WindowSavedBytes : project.SSiz.load();
  auto set = [this](const char* name, const std::string& text) {
    if (QLabel* label = Statistic(name)) label->setText(QString::fromStdString(text));
  };
  set("lblDownloadedFilesQ", NumberText(project.LFiles));
  set("lblDownloadedSizeQ", SizeText(static_cast<double>(project.LSize)));
  set("lblSavedFilesQ", NumberText(static_cast<double>(savedFiles)));
  set("lblSavedSizeQ", SizeText(static_cast<double>(savedBytes)));
  set("lblErrorsQ", NumberText(project.SErr));
  // The length shown is that of the first queue. Without a manager or a queue the label keeps its
  // last text, which WriteStatistics then stores.
  if (engine::QueueManager != nullptr && !engine::QueueManager->Queues.empty()) {
    set("lblQueueLenQ", NumberText(engine::QueueManager->Queues.front()->GetCount()));
  }
}

void TDownloadControl::WriteStatistics(const engine::TDClass& project, const std::string& xml) {
  // One project document is loaded at a time. If it belongs to another file and this one cannot be
  // loaded, nothing is written; otherwise one project's content would be saved under the other's
  // name.
  if (LastPDocFile() != xml && !LoadPDocFromFile(xml)) return;
  const TDownloadSession& session = DownloadSession();
  const int64_t savedBytes = session.CountSavedInWindow ? session.WindowSavedBytes : project.SSiz.load();
  const QLocale locale = QLocale::system();
  const std::string date = QDateTime::currentDateTime()
                               .toString(locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" ") +
                                         locale.timeFormat(QLocale::LongFormat))
                               .toStdString();
  // The queue length is taken from the label as shown, so ShowStatistics has to run first, as it
  // does in Ended.
  const QLabel* queue = Statistic("lblQueueLenQ");
  const std::pair<const char*, std::string> values[] = {
      {"status", suspendTag_ == 1 ? "0" : "1"},
      {"date", date},
      {"psize", SizeText(static_cast<double>(savedBytes))},
      {"nfiles", std::to_string(project.SSav)},
      {"dsize", SizeText(static_cast<double>(project.LSize))},
      {"dfiles", NumberText(project.LFiles)},
      {"queue", queue != nullptr ? queue->text().toStdString() : "0"},
      {"errors", NumberText(project.SErr)},
  };
  for (const auto& [element, text] : values) SetProjectElementText(PDoc(), element, text);
  // Saved through a temporary file renamed over the old one.
  if (!SavePDocToFile(xml)) LogFailure("StateChange: Cannot save file " + xml);
}

// Kind 1 reports new counters, kind 2 the end of a run; other kinds are ignored. The first counter
// event is shown at once and starts the pace timer. Events during the pace are only noted, so of
// three quick ones the first is drawn at once and the last state at the tick.
void TDownloadControl::StateChange(engine::TDClass& project, int32_t kind, int32_t value) {
  (void)value;
  if (kind == 1) {
    if (counterTimer_->isActive()) {
      // One place for all projects: a later event replaces an earlier one, and the figures are
      // read from the project when they are shown, so nothing needs to be stored with it.
      countersDue_ = &project;
    } else {
      ShowCounters(project);
    }
    return;
  }
  if (kind == 2) {
    // A noted project that has ended must not be shown at the next tick, which would bring back
    // the running states. The due counters of another project stay.
    if (countersDue_ == &project) countersDue_ = nullptr;
    Ended(project);
  }
}

// Draws one counter update and starts the pace timer again, so the wait is counted from the last
// drawing. Title, status and command states are set each time, because a selection or a resume may
// have changed them since.
void TDownloadControl::ShowCounters(engine::TDClass& project) {
  form_.setWindowTitle(QString::fromStdString(ProductTitle()));
  if (lblStatus_ != nullptr) lblStatus_->setText(StatusText(kTextDownloading, "Downloading"));
  ShowStatistics(project);
  RunningStates(DownloadSession().ProjectMode != kTempDownloadProject);
  counterTimer_->start();
}

void TDownloadControl::ShowDueCounters() {
  // The note is emptied before the drawing, so an event that comes in meanwhile can leave a new
  // one.
  engine::TDClass* project = std::exchange(countersDue_, nullptr);
  if (project == nullptr) return;
  // Only a project the window still holds.
  const QTreeWidgetItem* root = tree_.topLevelItem(0);
  for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
    // The noted pointer is just compared until a match is found: the project may have been removed
    // since the event, and then it must not be followed. The search covers the items directly
    // below the first top item.
    if (ProjectOfNode(root->child(i)) == project) {
      ShowCounters(*project);
      return;
    }
  }
}

// Closes a run that completed, was stopped or was suspended. The figures are shown and stored
// first, then the commands are set, then the user is told, and last the views are put back. The
// selected project may be a different one from the project that ended, so the two are kept apart.
void TDownloadControl::Ended(engine::TDClass& project) {
  DownloadSession().RunFileNameList.clear();
  refreshTimer_->stop();
  // Comes before WriteStatistics, which reads the queue length back from its label.
  ShowStatistics(project);
  QTreeWidgetItem* node = tree_.currentItem();
  const bool selectedProject = node != nullptr && ProjectOfNode(node) != nullptr;
  const std::string xml = node != nullptr ? node->text(0).toStdString() : std::string();
  const bool tempDownload = DownloadSession().ProjectMode == kTempDownloadProject;
  // The statistics go into the ended project's own file, whichever project
  // the user has selected meanwhile.
  const auto* ownNode = static_cast<const QTreeWidgetItem*>(project.TreeNode);
  const std::string ownXml =
      ownNode != nullptr && ProjectOfNode(ownNode) == &project ? ownNode->text(0).toStdString() : std::string();
  // The item must still lead back to this very project, or its path could belong to another. A
  // temporary download stores no statistics, and a file that has been deleted is not created
  // again.
  if (!tempDownload && !ownXml.empty() && FileExists(ownXml)) WriteStatistics(project, ownXml);
  if (hooks_.ResetChannelRows) hooks_.ResetChannelRows();
  project.LastEnd = platform::Now();
  const std::string folder =
      selectedProject ? xml.substr(0, xml.rfind('/') + 1) : ReadSettingText("PDir", engine::Params().DDir);
  // For "/p/site.xml" the folder is "/p/". With no project selected it is the projects folder from
  // the settings, or the download folder if that setting is absent.
  foundation::WideForceDirectories(foundation::Utf8ToWide(folder));
  SetEnabled({"tbnStopD", "stop1"}, false);
  // Set by tbnSuspendClick before it stopped the run. Suspend stays on, since it is also the way
  // to resume, and Start is not switched on.
  if (suspendTag_ != 0) {
    SetEnabled({"tbnSuspend"}, true);
    if (lblStatus_ != nullptr) lblStatus_->setText(StatusText(kTextDownloadingSuspended, "Downloading suspended"));
  } else {
    SetEnabled({"Suspend1", "tbnSuspend"}, false);
    SetEnabled({"Start1", "btnStartD"}, true);
    SetDownloadLabel(false);
    if (lblStatus_ != nullptr) lblStatus_->setText(StatusText(kTextDownloadComplete, "Download complete"));
  }
  SetEnabled({"Suspendtofile1", "Abort1", "Finalize1", "Restart1", "Abort2", "Finalize2", "Restart2"}, false);
  SetEnabled({"Properties4", "CopySettings2", "btnUpdateStat", "Backup1", "Restore1"}, true);

  // A stop for lack of disk space is told once; the notice is then cleared.
  const engine::TLowDiskNotice notice = engine::LowDiskNotice();
  if (!notice.Text.empty()) {
    // The text is held in a local copy, so the notice can be cleared before the message is shown,
    // and a later end does not repeat it.
    engine::ClearLowDiskNotice();
    Prompt().MessageBox(notice.Path.empty() ? notice.Text : notice.Text + "\n" + notice.Path, MB_OK | MB_ICONWARNING);
  }

  if (tempDownload) {
    tbnHideControlBarClick();
    if (hooks_.TempDownloadEnded) hooks_.TempDownloadEnded();
    // Restored after the hook, which so still finds the mode of the temporary download.
    DownloadSession().ProjectMode = DownloadSession().SavedProjectMode;
  } else if (node != nullptr) {
    // Read before the file map is reopened and the project selected again, since both can change
    // the selection in the results. It is selected again as the last step of this branch.
    const std::string path = hooks_.SelectedResultsPath ? hooks_.SelectedResultsPath() : std::string();
    // Selecting the project again opens its file map anew: the map is not
    // opened a second time for it.
    const bool reselect = node->parent() != nullptr && hooks_.SelectProject;
    // Holds when the selected item lies directly below the first top item; ReopenFileMap is told
    // in its second argument whether it has to open the map itself.
    const bool reselectsOwnMap = reselect && node->parent() == tree_.topLevelItem(0);
    if (selectedProject && hooks_.ReopenFileMap) hooks_.ReopenFileMap(xml, !reselectsOwnMap);
    if (reselect) hooks_.SelectProject(node->parent()->indexOfChild(node));
    // A missing setting counts as 1, so the note appears until the user ticks the box, which
    // stores 0.
    if (ReadSettingDWord("ConfirmHideDPanel", 1) == 1) {
      auto info = MakeForm<TdlgInfo>(&form_);
      info->NotShowAgain = false;
      info->Info1()->setText(
          QText(kTextInfo1, "Your download is complete. The download progress panel will now hide."));
      info->Info2()->setText(QText(kTextInfo2, "The green arrow button in the bottom-left reveals it."));
      info->NotShowAgainBox()->setText(QText(kTextNotShowAgain, "Do not show again"));
      info->setWindowTitle(QText(kTextDownloadComplete, "Download complete"));
      Prompt().ShowDialog(*info);
      if (info->NotShowAgain) WriteSettingDWord("ConfirmHideDPanel", 0);
    }
    HideControlBar();
    if (hooks_.ShowResults) hooks_.ShowResults();
    if (!path.empty() && hooks_.SelectResultsPath) hooks_.SelectResultsPath(path);
  }
  // Last of all, after the messages and the selection steps, for a temporary download as for a
  // project: commands that leave the current project wait until its end is fully handled.
  SetEnabled({"New1", "WebSearch1", "Open1"}, true);
}

}  // namespace vt::ui
