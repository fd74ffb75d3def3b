#include "ui/main/store/settings_writer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/files/byte_path_files.h"
#include "foundation/files/trace_log.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_names.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

constexpr char kRoutine[] = "SaveProjectSettings";
constexpr char kXmlExt[] = ".xml";
// Elements a file of an older layout may lack; the others are expected.
constexpr const char* kOptionalElements[] = {"dsize", "dfiles", "queue", "errors"};
// The web-search lists, which an edited search project keeps.
constexpr const char* kSearchLists[] = {"rfilesin", "skip", "rfilesout"};

bool IsFolder(const std::string& path) {
  return !path.empty() && foundation::WideDirectoryExists(foundation::Utf8ToWide(path));
}

std::string Flag(const QAbstractButton* box) {
  return box->isChecked() ? "1" : "0";
}

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

// The text of a limit's edit while its box is checked, else "0".
std::string Limit(const QCheckBox* box, const QLineEdit* edit) {
  return box->isChecked() ? Text(edit) : "0";
}

bool WritableFolder(const std::string& folder) {
  return foundation::CheckFolderWritable(foundation::Utf8ToWide(folder));
}

void ExitLines() {
  Trace("SaveProjectSettings:Exiting from SaveProjectSettings");
  if (TSessionLog* log = SessionLog()) log->Exit(kRoutine);
}

// True when the document's "rfilesin" makes it a web-search project.
bool IsSearchProject(const platform::TXmlDocument& document) {
  const std::optional<std::string> encoded = ProjectElementText(document, "rfilesin");
  return encoded && ProjectModeOfPatterns(foundation::Base64Decode(*encoded)) != kOrdinaryProject;
}

}  // namespace

std::string ProjectsFolderInUse(const std::string& defaultProjectsFolder) {
  return ExistingFolderSetting("PDir", defaultProjectsFolder);
}

bool SaveProjectSettings(TWizardForm& wizard, int mode, const TProjectSettingsPlaces& places) {
  if (TSessionLog* log = SessionLog()) log->Enter(kRoutine);
  Trace("Entering SaveProjectSettings");
  const std::string folder = ProjectsFolderInUse(places.DefaultProjectsFolder);
  const std::string name = Text(wizard.edtName());
  foundation::WideForceDirectories(foundation::Utf8ToWide(folder));
  if (!IsFolder(folder)) Trace("SaveProjectSettings:Dir " + folder + "doesn`t exists");
  // The wizard refuses such names; this is the last guard before the name
  // becomes a path.
  if (const std::string problem = ProjectNameProblem(name); !problem.empty()) {
    LogFailure("SaveProjectSettings: Refused project name \"" + name + "\": " + problem);
    ExitLines();
    return false;
  }
  const std::string tempFolder = foundation::IncludeTrailingSlashA(places.TempFolder);
  const std::string templateFile = tempFolder + kTemplateFileName;
  std::remove(templateFile.c_str());

  if (!WritableFolder(tempFolder)) {
    LogFailure("SaveProjectSettings: Directory " + tempFolder + " is not accessible");
    ExitLines();
    return false;
  }
  if (!WriteProjectTemplate(templateFile)) LogFailure("SaveProjectSettings: Cannot create file " + templateFile);
  const std::string source = mode == kSaveNewProject ? templateFile : places.ExistingXml;
  const std::string target = mode == kSaveNewProject ? folder + name + kXmlExt : places.ExistingXml;
  if (!LoadPDocFromFile(source)) {
    // Logged by the loader; PDoc is empty, so nothing of it can be saved.
    ExitLines();
    return false;
  }
  const bool keepSearchLists = mode == kSaveExistingProject && wizard.PropertiesMode && IsSearchProject(PDoc());

  Trace("SaveProjectSettings:Setting settings");
  // The form's own box takes the separator the reader expects after the
  // last type.
  wizard.edtTypes()->setText(wizard.edtTypes()->text() + QLatin1Char(','));
  std::vector<std::pair<const char*, std::string>> elements = {
      {"projecturl", foundation::Base64Encode(Text(wizard.edtURL()))},
      {"projectname", name},
      {"loadwithinstartingurl", Flag(wizard.rbtStartURL())},
      {"loadfromstartingserver", Flag(wizard.rbtStartServer())},
      {"followlinks", Flag(wizard.cbxFollowLinks())},
      {"depth", Text(wizard.edtDepth())},
      {"subdir", Flag(wizard.cbxSubDir())},
      {"graphics", Flag(wizard.cbxGraphics())},
      {"video", Flag(wizard.cbxVideo())},
      {"audio", Flag(wizard.cbxAudio())},
      // The box decides: types left in the disabled box of an unticked
      // "Other files" are not taken (a reader ticks the box again for any
      // types it finds).
      {"other", wizard.cbxOther()->isChecked() ? Text(wizard.edtTypes()) : std::string(",")},
  };
  if (!keepSearchLists) {
    for (const char* list : kSearchLists) elements.emplace_back(list, "");
  }
  const std::vector<std::pair<const char*, std::string>> rest = {
      {"folder", Text(wizard.edtFolder())},
      {"minsize", Limit(wizard.cbxSmallFiles(), wizard.edtSmallSize())},
      {"maxsize", Limit(wizard.cbxLargeFiles(), wizard.edtLargeSize())},
      {"minheight", Limit(wizard.cbxMinHeight(), wizard.edtMinHeight())},
      {"maxheight", Limit(wizard.cbxMaxHeight(), wizard.edtMaxHeight())},
      {"minwidth", Limit(wizard.cbxMinWidth(), wizard.edtMinWidth())},
      {"maxwidth", Limit(wizard.cbxMaxWidth(), wizard.edtMaxWidth())},
      {"banners", Flag(wizard.cbxBanners())},
      {"imageindex", std::to_string(places.ProjectIcon)},
      {"mask", wizard.rbtStructure()->isChecked() ? std::string() : Text(wizard.edtMask())},
      {"date", ""},
      {"psize", "0"},
      {"nfiles", "0"},
      {"dsize", "0"},
      {"dfiles", "0"},
      {"queue", "0"},
      {"errors", "0"},
      {"version", ProgramBuildNumber()},
  };
  elements.insert(elements.end(), rest.begin(), rest.end());
  try {
    for (const auto& [element, text] : elements) {
      if (SetProjectElementText(PDoc(), element, text)) continue;
      const bool optional =
          std::find_if(std::begin(kOptionalElements), std::end(kOptionalElements),
                       [&](const char* e) { return std::string_view(e) == element; }) != std::end(kOptionalElements);
      // A file of an older layout keeps what it has: the rest is written.
      if (!optional) LogFailure(std::string("SaveProjectSettings: No element ") + element + " in " + source);
    }
  } catch (const platform::EXmlDocumentError& error) {
    LogFailure("SaveProjectSettings: Cannot set settings: " + std::string(error.what()));
    // PDoc goes back to the file, so no later save writes half of this.
    LoadPDocFromFile(source);
    ExitLines();
    return false;
  }

  if (!WritableFolder(folder)) {
    LogFailure("SaveProjectSettings: Directory " + folder + " is not accessible");
    ExitLines();
    return false;
  }
  // The file is replaced whole by the save (a temporary file renamed over
  // it), so the old one stays until the new one is in place.
  if (mode == kSaveNewProject && foundation::IsExistingFile(foundation::Utf8ToWide(target))) {
    Trace("SaveProjectSettings:Doc " + folder + name + kXmlExt + " already exists");
  }
  Trace("SaveProjectSettings:Saving PDoc to " + target);
  const bool saved = SavePDocToFile(target);
  if (saved && places.Tables != nullptr) places.Tables->ActivateDB(folder, name, mode);
  ExitLines();
  return saved;
}

}  // namespace vt::ui
