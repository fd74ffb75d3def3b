/*
 * Turns a right click on the start page into a project index and runs the chosen menu command for
 * it. StartPageContextMenu asks StartPageProject for the index; a negative one opens nothing, any
 * other goes to Popup, which stores it in tag_ and shows the menu. The items are connected once,
 * in the constructor, and read tag_ when triggered, so the tag has to be set before the menu
 * appears. The index counts within the list given with the click and means nothing for a list in
 * another order.
 */
#include "ui/main/store/projects_menu.h"

#include <QMenu>
#include <QUrl>
#include <QWidget>

#include "platform/ascii.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/store/project_archive.h"

namespace vt::ui {

namespace {

constexpr char kRecentPrefix[] = "recproj:";

// The local path of a page address: a "file:" address's path (every escape
// decoded), any other text as it stands.
std::string LocalPath(const std::string& address) {
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address));
  return url.isLocalFile() ? url.toLocalFile().toStdString() : address;
}

// The number `text` spells (decimal digits only), -1 when it spells none.
int Number(const std::string& text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return -1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Trimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

// Passes Number's -1 through and turns an index past the end into -1 as well.
int InRange(int index, size_t count) {
  return index >= 0 && static_cast<size_t>(index) < count ? index : -1;
}

}  // namespace

int StartPageProject(const TStartPageClick& click, const std::vector<std::string>& projectXmls,
                     const std::string& tempFolder) {
  const std::string tag = platform::LowerAscii(click.Tag);
  if (tag == "img") {
    if (!click.ClassName.empty()) return -1;
    const std::string source = Trimmed(click.Src);
    if (source.empty()) return -1;
    const std::string xml = ReplaceProjectExt(LocalPath(source), ".xml");
    // Compared as QString so that letters beyond ASCII also match in either case.
    const QString wanted = QString::fromStdString(xml);
    for (size_t i = 0; i < projectXmls.size(); ++i) {
      if (QString::fromStdString(projectXmls[i]).compare(wanted, Qt::CaseInsensitive) == 0) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  if (tag == "a") {
    if (!click.ClassName.empty()) return -1;
    const std::string path = LocalPath(Trimmed(click.Href));
    // The page's links to a project are its number in the page's folder.
    if (tempFolder.empty() || path.size() <= tempFolder.size() || path.compare(0, tempFolder.size(), tempFolder) != 0) {
      return -1;
    }
    // With the folder "/tmp/vt-start/", the path "/tmp/vt-start/1" leaves "1". The length check
    // above guarantees at least one character here.
    return InRange(Number(path.substr(tempFolder.size())), projectXmls.size());
  }
  if (tag == "table") {
    const std::string id = Trimmed(click.Id);
    if (id.rfind(kRecentPrefix, 0) != 0) return -1;
    // sizeof counts the closing zero, hence the minus one: "recproj:0" leaves "0".
    return InRange(Number(id.substr(sizeof(kRecentPrefix) - 1)), projectXmls.size());
  }
  return -1;
}

TProjectsMenu::TProjectsMenu(QWidget* owner, TProjectsMenuParts parts) : QObject(owner) {
  menu_ = new QMenu(owner);
  menu_->setObjectName(QStringLiteral("ProjectsPopupMenu"));
  Add(menu_, "Save2", tr("Save"), parts.Save);
  Add(menu_, "Move1", tr("Move"), parts.Move);
  Add(menu_, "Backup2", tr("Backup"), parts.Backup);
  QMenu* remove = menu_->addMenu(tr("Delete"));
  remove->setObjectName(QStringLiteral("Delete1"));
  Add(remove, "DelProject1", tr("Project"), parts.DeleteProject);
  Add(remove, "DelOnlyFiles1", tr("Only files"), parts.DeleteOnlyFiles);
  Add(remove, "DelAll1", tr("All"), parts.DeleteAll);
  Add(menu_, "UpdateStat", tr("Update Project statistics"), parts.UpdateStatistics);
  menu_->addSeparator();
  Add(menu_, "Properties1", tr("Properties"), parts.Properties);
}

TProjectsMenu::~TProjectsMenu() = default;

QAction* TProjectsMenu::Add(QMenu* menu, const char* name, const QString& text,
                            const std::function<void(int index)>& command) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QString::fromLatin1(name));
  // The command is copied, since the constructor's parts are gone by the time an item is chosen.
  connect(action, &QAction::triggered, this, Shielded([this, command] {
            if (command) command(tag_);
          }));
  return action;
}

void TProjectsMenu::Popup(int index, const QPoint& globalPos) {
  // The search is recursive, so items in the Delete submenu are shown again too.
  for (QAction* action : menu_->findChildren<QAction*>()) action->setVisible(true);
  tag_ = index;
  // popup returns at once; the command comes later and finds its project in tag_.
  menu_->popup(globalPos);
}

bool TProjectsMenu::StartPageContextMenu(const TStartPageClick& click, const std::vector<std::string>& projectXmls,
                                         const std::string& tempFolder, const QPoint& globalPos) {
  const int index = StartPageProject(click, projectXmls, tempFolder);
  if (index < 0) return false;
  Popup(index, globalPos);
  return true;
}

}  // namespace vt::ui
