/*
 * Connects the window to a running project's file events. The constructor builds the saved-file
 * handler from callbacks that reach the results tables, the results tree and the statistics;
 * AddHandlers and BindQueueManager then hook the engine's naming, redirect and file-saved events
 * to this side. Publish takes a snapshot of window state for the naming hook, so BeforeStart has
 * to run before the engine starts a project. The project tree's current item decides whether PDoc
 * may be read or written for a project, because PDoc describes the selected one alone.
 */
#include "ui/main/download/download_events.h"

#include <QTreeWidget>
#include <utility>

#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/environment.h"
#include "platform/path_parts.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/local_names.h"
#include "ui/main/download/saved_files.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

std::string Trimmed(const std::string& text) {
  return std::string(foundation::TrimChars(text, " \t\r\n"));
}

}  // namespace

TLocalNameSettings LocalNameSettingsOf(const engine::TDClass& project, const std::string& selectedProjectFile,
                                       const std::string& projectsFolder, const std::string& tempFolder) {
  TLocalNameSettings settings;
  // Without a selected file the base is the "PDir" setting, falling back to `projectsFolder`; with
  // one it is the folder of that XML file.
  settings.BaseFolder = selectedProjectFile.empty() ? ReadSettingText("PDir", projectsFolder)
                                                    : platform::FolderWithSeparator(selectedProjectFile);
  // A folder typed into the setting may lack its separator. An empty one stays empty, since adding
  // the separator would turn it into the root folder.
  if (!settings.BaseFolder.empty() && settings.BaseFolder.back() != platform::kPathDelim) {
    settings.BaseFolder.push_back(platform::kPathDelim);
  }
  settings.Caption = project.Caption;
  // The first start URL: the list is one URL a line.
  settings.StartURL = Trimmed(project.URL.substr(0, project.URL.find_first_of("\r\n")));
  // PDoc holds the selected project's XML; another project's folder and
  // mask are not in it.
  if (!selectedProjectFile.empty()) {
    settings.Folder = ProjectElementText(PDoc(), "folder");
    // An empty element counts as no folder at all, so readers of the snapshot have one kind of
    // absence to handle.
    if (settings.Folder && settings.Folder->empty()) settings.Folder.reset();
    settings.Mask = CurrentMask();
  }
  settings.Mode = DownloadSession().ProjectMode;
  settings.TempFolder = tempFolder;
  settings.DefaultPage = engine::Params().DefaultPage;
  return settings;
}

TDownloadEvents::TDownloadEvents(QTreeWidget& projectTree, TDownloadEventsParts parts)
    : tree_(projectTree), parts_(std::move(parts)) {
  TSavedFilesParts saved;
  saved.StoreFileMapEntry = [this](TFileMapEntry entry, TSavedFilesParts::TWrittenNote written) {
    // The tables are looked up on every call and not kept, because they may not exist yet when
    // this object is built.
    TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
    if (tables != nullptr && tables->FileMapActive()) {
      tables->StoreFileMapEntryLater(std::move(entry), std::move(written));
    } else if (written) {
      // With no active file map nothing will be stored, so the note is answered at once with
      // false; otherwise whoever waits for it would never hear back.
      written(false);
    }
  };
  saved.FlushFileMap = [this] {
    if (TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr) tables->FlushFileMapEntries();
  };
  saved.WriteFileMap = [this] {
    if (TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr) tables->WriteFileMapEntries();
  };
  saved.AddToResultsTree = [this](const std::vector<std::string>& paths) {
    if (parts_.AddToResultsTree) parts_.AddToResultsTree(paths);
  };
  saved.RefreshStatistics = [this] {
    if (parts_.RefreshStatistics) parts_.RefreshStatistics();
  };
  savedFiles_ = std::make_unique<TSavedFiles>(std::move(saved));
}

// Defined here because the header only forward-declares TSavedFiles, and unique_ptr needs the
// complete type to delete it.
TDownloadEvents::~TDownloadEvents() = default;

// The redirect handler captures `this`, so `handlers` must not be called after this object is
// gone. The naming hook captures nothing and depends on the published snapshot instead.
void TDownloadEvents::AddHandlers(TProjectEventHandlers& handlers) {
  handlers.MakeLocalFileName = MakeLocalFileName;
  handlers.URLMoveBlocked = [this](engine::TDClass& project, engine::TGetRec& record) {
    OnURLMoveBlocked(project, record);
  };
}

void TDownloadEvents::BindQueueManager(engine::TQueueManager& manager) {
  manager.OnFileDone = [this](engine::TGetRec& record, int64_t size) { savedFiles_->FileDone(record, size); };
}

std::string TDownloadEvents::SelectedProjectFile() const {
  QTreeWidgetItem* node = tree_.currentItem();
  if (node == nullptr || ProjectOfNode(node) == nullptr) return {};
  return node->text(0).toStdString();
}

void TDownloadEvents::Publish(const engine::TDClass& project) {
  const std::string selected = SelectedProjectFile();
  // Only the selected project's own XML describes it.
  const engine::TDClass* selectedProject = ProjectOfNode(tree_.currentItem());
  // For a project that is not selected the file is passed as "", which leaves folder and mask
  // unset and takes the base folder from "PDir".
  PublishLocalNameSettings(project, LocalNameSettingsOf(project, selectedProject == &project ? selected : std::string(),
                                                        parts_.ProjectsFolder ? parts_.ProjectsFolder() : std::string(),
                                                        parts_.TempFolder ? parts_.TempFolder() : std::string()));
}

void TDownloadEvents::BeforeStart(engine::TDClass& project) {
  // The start URLs are named while the start runs: the count begins here.
  DownloadSession().MaskFileCounter = 0;
  ForgetCopyNames();
  Publish(project);
}

void TDownloadEvents::RunEnded() {
  savedFiles_->HandlePosted();
}

void TDownloadEvents::PublishSelectedProject() {
  if (const engine::TDClass* project = ProjectOfNode(tree_.currentItem())) Publish(*project);
}

void TDownloadEvents::OnURLMoveBlocked(engine::TDClass& project, engine::TGetRec& record) {
  TDownloadSession& session = DownloadSession();
  if (session.URLMovedHandled) return;
  // Set before the stop and restart below, so a further redirect that arrives during them returns
  // at the check above.
  session.URLMovedHandled = true;
  // A copy of the text, so the steps after StopProject no longer depend on `record`.
  const std::string url = Trimmed(record.URL);
  project.SetURL(url);
  if (ProjectRunning(project) && engine::QueueManager != nullptr) engine::QueueManager->StopProject(project, true);
  // PDoc is the selected project's XML: another project's is left alone.
  const bool selected = ProjectOfNode(tree_.currentItem()) == &project;
  if (project.StartDownload(false) && selected) {
    SetProjectElementText(PDoc(), "projecturl", foundation::Base64Encode(url));
  }
  Publish(project);
  // The XML is rewritten in one piece (a temporary file renamed over it),
  // so it is never deleted first: a crash between the two would lose it.
  if (selected) SavePDocToFile(SelectedProjectFile());
  if (parts_.ShowControlBar) parts_.ShowControlBar();
}

}  // namespace vt::ui
