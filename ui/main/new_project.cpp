/*
 * Takes the user from an open wizard to a running download. tbnWizardClick reaches the window
 * through the optional callbacks of TNewProjectParts, and the wizard form itself carries the
 * user's choices. The name is settled before the save paths are built, since an existing archive
 * can change its spelling. The XML has to be on disk before the project is built, and the node has
 * to exist before it is packed or started.
 */
#include "ui/main/new_project.h"

#include <QLineEdit>
#include <QPushButton>

#include "foundation/files/file_naming.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/path_parts.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/results_tables.h"
#include "ui/main/store/settings_writer.h"

namespace vt::ui {

namespace {

constexpr char kRoutine[] = "tbnWizardClick";
constexpr char kXmlExt[] = ".xml";
constexpr int kTextOverwrite = 4;
constexpr char kOverwriteFallback[] = "Are you sure to owerwrite Project named";
constexpr char kRecentSeparator[] = ";";
constexpr char kDownloadingText[] = " is downloading: stop it before a new project takes its name.";
constexpr char kNotSavedText[] = "The settings of the project ";
constexpr char kNotSavedReason[] = " could not be written; the log names the reason.";

bool IsFile(const std::string& path) {
  return foundation::IsExistingFile(foundation::Utf8ToWide(path));
}

// Calling an empty std::function throws, so optional parts are read through here. Callers that
// want a pointer name T themselves, because a plain nullptr would deduce a type that conflicts
// with the one in part.
template <typename T>
T Ask(const std::function<T()>& part, T fallback = T()) {
  return part ? part() : fallback;
}

// The archive of a project named `name` in `folder`, in any letter case (the
// window tells projects apart without regard to case): its name without the
// extension, or "" when there is none.
std::string ExistingProjectName(const std::string& folder, const std::string& name) {
  const std::string archive = folder + name + kProjectArchiveExt;
  const std::string actual = foundation::WideToUtf8(foundation::FindActualName(foundation::Utf8ToWide(archive)));
  if (!IsFile(folder + actual)) return {};
  // Drops the extension by length: "Cats.vtp" has 8 characters, and 8 less 4 leaves "Cats",
  // spelled as on disk.
  return actual.substr(0, actual.size() - std::string(kProjectArchiveExt).size());
}

// Puts the separator before an entry once there is text, so {"a.xml", "", "b.xml"} becomes
// "a.xml;b.xml" without an empty field.
void WriteRecentList(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& entry : list) {
    if (entry.empty()) continue;
    if (!text.empty()) text += kRecentSeparator;
    text += entry;
  }
  WriteSettingText("RecentList", foundation::Base64Encode(text));
}

}  // namespace

// The length counts UTF-16 units, and the cut comes before sanitizing, so the limit applies to the
// title and not to the cleaned name.
std::string SuggestedProjectName(const std::string& title) {
  std::u16string wide = foundation::Utf8ToWide(title);
  if (wide.size() > kSuggestedNameLength) {
    // The first half of a surrogate pair at index 49 would lose its second half at index 50, so
    // the cut then moves back to 49.
    size_t cut = kSuggestedNameLength;
    // A character outside the basic plane stays whole.
    if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
    wide.resize(cut);
  }
  return foundation::WideToUtf8(foundation::SanitizeFileName(wide));
}

void tbnWizardClick(const TNewProjectParts& parts) {
  TSessionLog* log = SessionLog();
  if (log) log->Enter(kRoutine);
  TFormPtr<TWizardForm> wizard = MakeForm<TWizardForm>(parts.Owner);
  wizard->edtFolder()->setText(QString::fromStdString(ReadSettingText("DDir", Ask(parts.DefaultDownloadFolder))));
  const std::string defaultProjects = Ask(parts.DefaultProjectsFolder);
  // While this is false neither the address nor the title is asked for, and both boxes are given
  // empty text.
  const bool page = Ask(parts.BrowserShowsPage, false);
  wizard->edtURL()->setText(QString::fromStdString(page ? Ask(parts.BrowserURL) : std::string()));
  wizard->edtName()->setText(QString::fromStdString(SuggestedProjectName(page ? Ask(parts.BrowserTitle) : "")));
  wizard->btnOk()->hide();
  wizard->btnApply()->hide();
  Prompt().ShowDialog(*wizard);
  const std::string folder = ProjectsFolderInUse(defaultProjects);
  if (wizard->Cancelled) {
    if (log) log->Exit(kRoutine);
    return;
  }
  if (parts.HideBrowserPanel) parts.HideBrowserPanel();

  std::string name = wizard->edtName()->text().toStdString();
  int mode = kSaveNewProject;
  // If the user types "CATS" and Cats.vtp exists, existing is "Cats". An empty result keeps the
  // typed name and the new-project mode.
  if (const std::string existing = ExistingProjectName(folder, name); !existing.empty()) {
    if (parts.ProjectDownloading && parts.ProjectDownloading(folder + existing + kXmlExt)) {
      Prompt().MessageBox(existing + kDownloadingText, MB_OK | MB_ICONWARNING);
      if (log) log->Exit(kRoutine);
      return;
    }
    const std::string question = foundation::UITextOr(kTextOverwrite, kOverwriteFallback) + " " + name + "?";
    if (Prompt().MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) {
      if (log) log->Exit(kRoutine);
      return;
    }
    // The project replaced is the one of that name, under the spelling its
    // files have.
    name = existing;
    // SaveProjectSettings is handed the form, so its box has to agree with the path put in
    // ExistingXml below.
    wizard->edtName()->setText(QString::fromStdString(name));
    mode = kSaveExistingProject;
    // A project at rest is its archive alone: its XML comes out first.
    if (!IsFile(folder + name + kXmlExt)) {
      // A failure to unpack is logged and the save is still tried; the result of that save decides
      // whether to go on.
      try {
        UnZipProject(folder + name + kProjectArchiveExt);
      } catch (const EProjectArchiveError& error) {
        LogFailure(std::string("tbnWizardClick: ") + error.what());
      }
    }
  }
  Trace("tbnWizardClick:Buttons are enabled. Saving Settings");
  TProjectSettingsPlaces places;
  places.DefaultProjectsFolder = defaultProjects;
  places.TempFolder = Ask(parts.TempFolder);
  places.ExistingXml = folder + name + kXmlExt;
  places.ProjectIcon = Ask(parts.ProjectIcon, 0);
  places.Tables = Ask<TResultsTables*>(parts.Tables, nullptr);
  if (!SaveProjectSettings(*wizard, mode, places)) {
    // Going on would build (and start) the project from an older XML, or
    // from none: the user hears why nothing happens instead.
    Prompt().MessageBox(kNotSavedText + name + kNotSavedReason, MB_OK | MB_ICONERROR);
    if (log) log->Exit(kRoutine);
    return;
  }

  Trace("tbnWizardClick:Creating new project");
  const std::string xml = folder + name + kXmlExt;
  // A null node skips the packing, the file map and the start, while the recent list is still
  // updated.
  QTreeWidgetItem* node = parts.CreateNewProject ? parts.CreateNewProject(xml) : nullptr;
  if (node != nullptr) {
    const std::string built = node->text(0).toStdString();
    // The tables are deactivated before the packing and activated on the built project after it,
    // even when the packing failed.
    if (places.Tables != nullptr) places.Tables->DeactivateDB();
    try {
      ZipProject(ReplaceProjectExt(built, kProjectArchiveExt), false);
    } catch (const EProjectArchiveError& error) {
      LogFailure(std::string("tbnWizardClick: ") + error.what());
    }
    const std::string base = platform::NameOf(built);
    if (places.Tables != nullptr) {
      // Four is the length of ".xml": "Cats.xml" gives "Cats".
      places.Tables->ActivateDB(platform::FolderWithSeparator(built), base.substr(0, base.size() - 4), 1);
    }
  }
  Trace("tbnWizardClick:Modifying recent list");
  if (std::vector<std::string>* recent = Ask<std::vector<std::string>*>(parts.RecentList, nullptr)) {
    MoveRecentToEnd(*recent, xml);
    WriteRecentList(*recent);
  }
  DownloadSession().CountSavedInWindow = false;
  if (mode == kSaveExistingProject) Trace("tbnWizardClick:tbnStartDClick(Sender)");
  if (node != nullptr && parts.StartDownload) parts.StartDownload();
  // Destroys the form before the exit is logged; the early returns leave that to the end of the
  // scope.
  wizard.reset();
  if (log) log->Exit(kRoutine);
}

}  // namespace vt::ui
