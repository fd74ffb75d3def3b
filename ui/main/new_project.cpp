#include "ui/main/new_project.h"

#include <QLineEdit>
#include <QPushButton>

#include "foundation/files/file_naming.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_commands.h"
#include "ui/main/store/settings_writer.h"

namespace vt::ui {

namespace {

constexpr char kRoutine[] = "tbnWizardClick";
constexpr char kXmlExt[] = ".xml";
constexpr char kDownloadingText[] = " is downloading: stop it before a new project takes its name.";
constexpr char kNotSavedText[] = "The settings of the project ";
constexpr char kNotSavedReason[] = " could not be written; the log names the reason.";

bool IsFile(const std::string& path) {
  return foundation::IsExistingFile(foundation::Utf8ToWide(path));
}

template <typename T>
T Ask(const std::function<T()>& part, T fallback = T()) {
  return part ? part() : fallback;
}

}  // namespace

std::string SuggestedProjectName(const std::string& title) {
  std::u16string wide = foundation::Utf8ToWide(title);
  if (wide.size() > kSuggestedNameLength) {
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
  if (const std::string existing = ExistingProjectSpelling(folder, name); !existing.empty()) {
    if (parts.ProjectDownloading && parts.ProjectDownloading(folder + existing + kXmlExt)) {
      Prompt().MessageBox(existing + kDownloadingText, MB_OK | MB_ICONWARNING);
      if (log) log->Exit(kRoutine);
      return;
    }
    if (!AskReplaceProject(name)) {
      if (log) log->Exit(kRoutine);
      return;
    }
    // The project replaced is the one of that name, under the spelling its
    // files have.
    name = existing;
    wizard->edtName()->setText(QString::fromStdString(name));
    mode = kSaveExistingProject;
    // A project at rest is its archive alone: its XML comes out first.
    if (!IsFile(folder + name + kXmlExt)) {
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

  // Built, packed, listed and started as every new project is.
  if (parts.StartNewProject) parts.StartNewProject(folder + name + kXmlExt);
  wizard.reset();
  if (log) log->Exit(kRoutine);
}

}  // namespace vt::ui
