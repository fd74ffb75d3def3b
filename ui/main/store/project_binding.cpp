#include "ui/main/store/project_binding.h"

#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "engine/model/engine_locks.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "ui/main/session_log.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_settings.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {

namespace {

using engine::TDClass;

// Node data: the project object and the icon number.
constexpr int kProjectRole = Qt::UserRole;
constexpr int kImageIndexRole = Qt::UserRole + 1;

// The binding's own message: free the replaced projects that have ended.
constexpr uint32_t kMsgFreeEnded = platform::WM_USER + 1;

struct THandlerSlot {
  std::mutex Mutex;
  std::shared_ptr<const TProjectEventHandlers> Handlers = std::make_shared<TProjectEventHandlers>();
};

THandlerSlot& HandlerSlot() {
  static THandlerSlot slot;
  return slot;
}

// The handlers in force: a snapshot that stays valid for the call however
// another thread installs new ones meanwhile.
std::shared_ptr<const TProjectEventHandlers> Handlers() {
  std::lock_guard lock(HandlerSlot().Mutex);
  return HandlerSlot().Handlers;
}

// The local-name hook is a plain procedure: it reaches the handler here.
void ForwardMakeFileName(TDClass& project, engine::TGetRec& record, std::string& fileName) {
  const auto handlers = Handlers();
  if (handlers->MakeLocalFileName) handlers->MakeLocalFileName(project, record, fileName);
}

// Projects whose end handler runs now (main thread only). The engine still
// works on a project after its end event returns, so a replaced project is
// freed only by a message posted once the handler is done, and never while
// a handler that runs a nested message loop is still inside it.
std::vector<const TDClass*>& Delivering() {
  static std::vector<const TDClass*> projects;
  return projects;
}

std::u16string LowerPath(const std::string& path) {
  return foundation::WideLowerCase(foundation::Utf8ToWide(path));
}

// The caption of a file without "projectname": its name without the folder,
// the first occurrence of its extension removed.
std::string CaptionFromFileName(const std::string& fileName) {
  std::string name = fileName.substr(fileName.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  const std::string extension = name.substr(dot);
  name.erase(name.find(extension), extension.size());
  return name;
}

// Idle: not running, nothing queued or being parsed, no queue left (an
// empty one is released here).
bool ReleaseIfIdle(TDClass& project) {
  if (std::find(Delivering().begin(), Delivering().end(), &project) != Delivering().end()) return false;
  {
    std::lock_guard lock(engine::EngineLocks().ProjectCounter);
    if (project.Running || project.ParseCount > 0 || project.QueueCount > 0) return false;
  }
  if (engine::TQueue* queue = engine::TQueueManager::QueueOf(project)) return queue->ReleaseIfEmpty();
  return true;
}

// Frees the project through the folder that owns it.
void FreeProject(engine::TDContainer& root, TDClass& project) {
  engine::TDContainer& owner = project.Folder != nullptr ? *project.Folder : root;
  std::erase_if(owner.Children,
                [&project](const std::unique_ptr<engine::TQNClass>& child) { return child.get() == &project; });
}

}  // namespace

void InstallProjectEventHandlers(TProjectEventHandlers handlers) {
  auto installed = std::make_shared<const TProjectEventHandlers>(std::move(handlers));
  std::lock_guard lock(HandlerSlot().Mutex);
  HandlerSlot().Handlers = std::move(installed);
}

TDClass* ProjectOfNode(const QTreeWidgetItem* node) {
  if (node == nullptr) return nullptr;
  return reinterpret_cast<TDClass*>(node->data(0, kProjectRole).value<quintptr>());
}

int ImageIndexOfNode(const QTreeWidgetItem* node) {
  return node == nullptr ? -1 : node->data(0, kImageIndexRole).toInt();
}

TProjectBinding::TProjectBinding(QTreeWidget& projectTree, engine::TDContainer& rootFolder, int projectIcon)
    : tree_(projectTree), root_(rootFolder), projectIcon_(projectIcon) {
  window_ = platform::CreateMessageWindow([this](platform::TMessage& message) { HandleMessage(message); });
}

TProjectBinding::~TProjectBinding() {
  platform::DestroyWindow(window_);
}

TDClass* TProjectBinding::CreateNewProject(const std::string& fileName) {
  TSessionLog* log = SessionLog();
  if (log) log->Enter("CreateNewProject");
  struct TExitLine {
    TSessionLog* Log;
    ~TExitLine() {
      if (Log) Log->Exit("CreateNewProject");
    }
  } exitLine{log};

  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) return nullptr;
  Trace("CreateNewProject:Loading settings from file");
  if (!LoadPDocFromFile(fileName)) return nullptr;
  const std::string caption = ProjectElementText(PDoc(), "projectname").value_or(CaptionFromFileName(fileName));

  Trace("CreateNewProject:Checking existence of DClass");
  const std::u16string key = LowerPath(fileName);
  std::vector<QTreeWidgetItem*> replaced;
  for (QTreeWidgetItemIterator it(&tree_); *it; ++it) {
    if (LowerPath((*it)->text(0).toStdString()) == key) replaced.push_back(*it);
  }
  for (QTreeWidgetItem* node : replaced) {
    TDClass* previous = ProjectOfNode(node);
    node->setData(0, kProjectRole, QVariant());
    delete node;
    if (previous) Retire(*previous);
  }
  DownloadSession().ProjectMode = kOrdinaryProject;
  return &AddProject(fileName, ProjectElementInt(PDoc(), "imageindex", projectIcon_), caption, [](TDClass& project) {
    Trace("CreateNewProject:Setting project settings");
    DownloadSession().ProjectMode = CopyProjectSettings(PDoc(), project);
  });
}

TDClass& TProjectBinding::AddProject(const std::string& nodeText, int imageIndex, const std::string& caption,
                                     const std::function<void(TDClass& project)>& settings) {
  Trace("CreateNewProject:Creating DClass");
  auto created = std::make_unique<TDClass>();
  TDClass& project = *created;
  project.Caption = caption;

  Trace("CreateNewProject:Adding to ProjectTree");
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  if (root == nullptr) root = new QTreeWidgetItem(&tree_, {QStringLiteral("Default")});
  auto* node = new QTreeWidgetItem(root, {QString::fromStdString(nodeText)});
  node->setData(0, kProjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(&project)));
  node->setData(0, kImageIndexRole, imageIndex);
  project.TreeNode = node;
  tree_.setCurrentItem(node);

  Trace("CreateNewProject:Setting events");
  const platform::TWindowHandle window = window_;
  project.OnStateChange = [window](TDClass& sender, int32_t kind, int32_t value) {
    const auto handlers = Handlers();
    if (kind != 2) {
      if (handlers->StateChange) handlers->StateChange(sender, kind, value);
      return;
    }
    // The end, always on the main thread. A replaced project waiting for it
    // is freed once the engine is done with the project: the message is
    // handled after the end's last step.
    {
      Delivering().push_back(&sender);
      struct TDelivered {
        const TDClass* Project;
        ~TDelivered() { Delivering().erase(std::find(Delivering().begin(), Delivering().end(), Project)); }
      } delivered{&sender};
      if (handlers->StateChange) handlers->StateChange(sender, kind, value);
    }
    platform::PostMessage(window, kMsgFreeEnded);
  };
  project.OnMakeFileName = ForwardMakeFileName;
  project.OnURLMoved = [&project](engine::TGetRec& record) {
    const auto handlers = Handlers();
    if (handlers->URLMoveBlocked) handlers->URLMoveBlocked(project, record);
  };
  project.OnLinkFound = [&project](engine::TGetRec& record, const std::string& link) {
    const auto handlers = Handlers();
    if (handlers->CollectImageSearchLink) handlers->CollectImageSearchLink(project, record, link);
  };
  project.OnHeaders = [&project](engine::TGetRec& record, const std::string& headers) {
    const auto handlers = Handlers();
    if (handlers->ImageSearchHeaders) handlers->ImageSearchHeaders(project, record, headers);
  };

  project.ResetDefaults();
  if (settings) settings(project);

  project.IID = engine::NextIID;
  ++engine::NextIID;
  root_.AddChild(std::move(created));
  return project;
}

void TProjectBinding::RemoveProject(QTreeWidgetItem* node) {
  if (node == nullptr) return;
  TDClass* project = ProjectOfNode(node);
  node->setData(0, kProjectRole, QVariant());
  delete node;
  if (project != nullptr) Retire(*project);
}

void TProjectBinding::Retire(TDClass& project) {
  project.TreeNode = nullptr;
  if (ReleaseIfIdle(project)) {
    FreeProject(root_, project);
    return;
  }
  waiting_.push_back(&project);
}

void TProjectBinding::FreeEndedProjects() {
  std::erase_if(waiting_, [this](TDClass* project) {
    if (!ReleaseIfIdle(*project)) return false;
    FreeProject(root_, *project);
    return true;
  });
}

void TProjectBinding::HandleMessage(platform::TMessage& message) {
  if (message.Msg == kMsgFreeEnded) FreeEndedProjects();
}

}  // namespace vt::ui
