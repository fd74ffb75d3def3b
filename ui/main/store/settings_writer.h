// SaveProjectSettings: the project settings writer. It turns what the
// new-project wizard (also the project properties dialog) holds into a
// project XML file in the projects folder and opens the project's file map.
//
// Mode 0 (a new project) starts from the template and writes
// "<projects folder><name>.xml"; mode 1 edits an existing project's XML in
// place (TProjectSettingsPlaces::ExistingXml), keeping its "status". A
// web-search project edited through the properties (the wizard's
// PropertiesMode) keeps its "rfilesin", "rfilesout" and "skip" lists;
// otherwise they are emptied, so a project replaced from the wizard is an
// ordinary one. Either way the statistics start again from "0" and "date"
// is emptied.
//
// The projects folder is the setting "PDir", or the default projects folder
// when "PDir" is empty or names no folder; it is created when missing. The
// XML is written whole (a temporary file renamed over it) only when the
// projects folder and the temporary folder are writable; otherwise the logs
// say which is not accessible and no file changes.
//
// "other" takes the types of edtTypes followed by "," while "Other files"
// is ticked, else "," alone. After the call the wizard's edtTypes holds its
// text followed by ",".
//
// Main thread only.
#pragma once

#include <string>

namespace vt::ui {

class TResultsTables;
class TWizardForm;

// The modes.
inline constexpr int kSaveNewProject = 0;
inline constexpr int kSaveExistingProject = 1;

// Where the writer reads and writes, given by the window.
struct TProjectSettingsPlaces {
  // The default projects folder (with separator), used when "PDir" is empty
  // or names no folder.
  std::string DefaultProjectsFolder;
  // The program's temporary folder (with separator): the template
  // "default.xml" is written there.
  std::string TempFolder;
  // Mode 1: the full path of the XML file edited in place.
  std::string ExistingXml;
  // "imageindex": the project icon's number.
  int ProjectIcon = 0;
  // The file map opened for the project (ActivateDB with the projects
  // folder, the name and the mode); null: none is opened.
  TResultsTables* Tables = nullptr;
};

// The projects folder in use (with separator): "PDir", else
// `defaultProjectsFolder`.
std::string ProjectsFolderInUse(const std::string& defaultProjectsFolder);

// Writes the wizard's settings (see the file comment). True when the XML
// file was saved. Failures go to "vt.log" and the session log and are not
// shown; the caller's next step (building the project) reports its own.
// The wizard's name must have passed ProjectNameProblem; a name that fails
// it writes nothing and returns false.
bool SaveProjectSettings(TWizardForm& wizard, int mode, const TProjectSettingsPlaces& places);

}  // namespace vt::ui
