#include "ui/main/store/project_commands.h"

#include <filesystem>
#include <system_error>

#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "platform/path_parts.h"
#include "ui/desktop/prompt.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

namespace fs = std::filesystem;

constexpr char kXmlExt[] = ".xml";
// "Are you sure to owerwrite Project named" (UI text 4).
constexpr int kTextOverwrite = 4;
constexpr char kOverwriteText[] = "Are you sure to owerwrite Project named";
constexpr char kNoAddressText[] =
    "There is no page address to make a project of. Open the page whose files you want first.";
constexpr char kNoFolderText[] = "The projects folder %s cannot be made: %s.";
constexpr char kNotSavedText[] = "The project %s cannot be saved: %s.";
constexpr char kNotBuiltText[] = "The project %s cannot be opened: %s.";
constexpr char kNotReadText[] = "The settings of the project %s cannot be read: %s.";
constexpr char kNotAppliedText[] = "The settings of the project %s were not changed: %s.";
constexpr char kRenameRunningText[] = "The project cannot be renamed while it downloads.";

std::string Fill(const char* pattern, std::initializer_list<std::string> values) {
  std::string text = pattern;
  size_t from = 0;
  for (const std::string& value : values) {
    const size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Whether the folder holds a file of the project `name` that tells it is
// there (its archive, the archive's backup or its XML), in any letter case:
// projects are told apart without regard to case.
bool ProjectExists(const std::string& folder, const std::string& name) {
  std::error_code error;
  const std::string key = foundation::LowerAscii(name);
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string file = foundation::LowerAscii(entry.path().filename().string());
    for (const char* extension : {kProjectArchiveExt, kProjectBackupExt, kXmlExt}) {
      if (file == key + extension) return true;
    }
  }
  return false;
}

// Session-log entry and exit lines of a command.
class TCommandLog {
 public:
  explicit TCommandLog(std::string routine) : routine_(std::move(routine)) {
    if (TSessionLog* log = SessionLog()) log->Enter(routine_);
  }
  ~TCommandLog() {
    if (TSessionLog* log = SessionLog()) log->Exit(routine_);
  }
  TCommandLog(const TCommandLog&) = delete;
  TCommandLog& operator=(const TCommandLog&) = delete;

 private:
  std::string routine_;
};

void Warn(const std::string& text) {
  LogFailure(text);
  Prompt().MessageBox(text, MB_OK | MB_ICONWARNING);
}

}  // namespace

TProjectCommands::TProjectCommands(QTreeWidget& projectTree, TProjectCommandParts parts)
    : tree_(projectTree), parts_(std::move(parts)) {}

std::string TProjectCommands::ProjectsFolder() const {
  const std::string fallback = WithSeparator(parts_.DefaultProjectsFolder ? parts_.DefaultProjectsFolder() : "");
  const std::string chosen = ReadSettingText("PDir", fallback);
  return WithSeparator(!chosen.empty() && IsFolder(chosen) ? chosen : fallback);
}

std::string TProjectCommands::DownloadFolder() const {
  const std::string fallback = parts_.DefaultDownloadFolder ? parts_.DefaultDownloadFolder() : "";
  return WithSeparator(ReadSettingText("DDir", fallback));
}

// ----------------------------------------------------------------------------
// The quick project.

bool TProjectCommands::AddressUsable() const {
  const std::string address = parts_.AddressText ? parts_.AddressText() : std::string();
  return !QuickProjectName(address).empty() && (!parts_.AddressUsable || parts_.AddressUsable());
}

void TProjectCommands::btnAllClick() {
  TCommandLog log("btnAllClick");
  if (parts_.HidePanel) parts_.HidePanel();
  QuickProject();
}

void TProjectCommands::QuickProject() {
  const std::string address = parts_.AddressText ? parts_.AddressText() : std::string();
  const std::string name = QuickProjectName(address);
  // An empty name would make a project of the folder's own ".xml".
  if (!AddressUsable()) {
    Warn(kNoAddressText);
    return;
  }
  const std::string folder = ProjectsFolder();
  if (!foundation::WideForceDirectories(foundation::Utf8ToWide(folder)) && !IsFolder(folder)) {
    Warn(Fill(kNoFolderText, {folder, "the folder cannot be created"}));
    return;
  }
  const std::string xmlPath = folder + name + kXmlExt;
  TXMLTemplate xml(parts_.TempFolder ? parts_.TempFolder() : std::string());
  FillQuickTemplate(xml, name, address, DownloadFolder(), parts_.Kinds ? parts_.Kinds() : TQuickKinds{});
  // Nothing of an existing project is touched before the user agrees.
  if (ProjectExists(folder, name)) {
    const std::string question = foundation::UITextOr(kTextOverwrite, kOverwriteText) + " " + name + "?";
    if (Prompt().MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  }
  std::string stream;
  xml.SaveToStream(stream);
  PDoc().LoadFromMemory(stream);
  if (!SavePDocToFile(xmlPath)) {
    Warn(Fill(kNotSavedText, {xmlPath, LastPDocError()}));
    return;
  }
  Trace("btnAllClick:Enabling buttons");
  StartNewProject(xmlPath, "btnAllClick", true);
}

bool TProjectCommands::StartNewProject(const std::string& xmlPath, const std::string& routine, bool showResults) {
  Trace(routine + ":Creating new project");
  TProjectBinding* binding = parts_.Binding ? parts_.Binding() : nullptr;
  if (binding == nullptr || binding->CreateNewProject(xmlPath) == nullptr) {
    // The steps after the build act on the selected project, which is not
    // this one.
    Warn(Fill(kNotBuiltText, {xmlPath, binding != nullptr ? LastPDocError() : "the program has no projects yet"}));
    return false;
  }
  const std::string selected = tree_.currentItem()->text(0).toStdString();
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  if (tables != nullptr) tables->DeactivateDB();
  try {
    ZipProject(ReplaceProjectExt(selected, kProjectArchiveExt), false);
  } catch (const std::exception& error) {
    // The project works from its loose files; the archive is tried again
    // at the end.
    LogFailure(routine + ": " + error.what());
  }
  if (tables != nullptr) {
    const std::string fileName = platform::NameOf(selected);
    if (!tables->ActivateDB(platform::FolderWithSeparator(selected), ReplaceProjectExt(fileName, ""), 1)) {
      LogFailure(routine + ": the file map of " + selected + " cannot be opened: " + tables->LastError());
    }
  }
  Trace(routine + ":Modifying recent list");
  if (std::vector<std::string>* recent = parts_.RecentList ? parts_.RecentList() : nullptr) {
    MoveRecentToEnd(*recent, xmlPath);
  }
  if (showResults) {
    Trace(routine + ":tbnResultsClick(Self)");
    if (parts_.ShowResults) parts_.ShowResults();
  }
  Trace(routine + ":tbnStartDClick(Sender)");
  DownloadSession().CountSavedInWindow = false;
  if (parts_.StartDownload) parts_.StartDownload();
  return true;
}

}  // namespace vt::ui

namespace vt::ui {

// ----------------------------------------------------------------------------
// The properties.

void TProjectCommands::Properties1Click(int index) {
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  if (root == nullptr || index < 0 || index >= root->childCount() || ProjectOfNode(root->child(index)) == nullptr) {
    return;
  }
  tree_.setCurrentItem(root->child(index));
  Properties2Click();
}

void TProjectCommands::Properties2Click() {
  TCommandLog log("Properties2Click");
}

}  // namespace vt::ui
