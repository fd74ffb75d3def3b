/*
 * Carries out the commands on a project of the project tree: making a quick one from the page
 * address, deleting it or its files, copying, moving and editing its properties. A project's tree
 * item has the path of its XML as text, and the names of its other files come from that path by
 * changing the extension. The commands share the document PDoc, the file map opened through the
 * results tables, the recent list and the tree's current item. Those that change project files
 * close the map first and open one again afterwards. The callbacks in parts_ are tested before
 * use, so an absent one skips its step or gives a default.
 */
#include "ui/main/store/project_commands.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/model/project.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "platform/ascii.h"
#include "platform/path_parts.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/wizard/browse_directory.h"
#include "ui/dialogs/wizard/up_down.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/results/results_rename.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_files.h"
#include "ui/main/store/project_names.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"
#include "ui/main/store/settings_writer.h"

namespace vt::ui {

namespace {

namespace fs = std::filesystem;

// The dot belongs to the constant: a path is folder, name and extension joined with nothing
// between.
constexpr char kXmlExt[] = ".xml";
// "Are you sure to owerwrite Project named" (UI text 4).
constexpr int kTextOverwrite = 4;
// Fallback wording for text 4. AskReplaceProject adds a space, the project's name and a question
// mark, so the text ends without any.
constexpr char kOverwriteText[] = "Are you sure to owerwrite Project named";
constexpr char kNoAddressText[] =
    "There is no page address to make a project of. Open the page whose files you want first.";
constexpr char kNoFolderText[] = "The projects folder %s cannot be made.";
// The first value is the path of the XML, the second the reason; callers must keep that order.
constexpr char kNotSavedText[] = "The project %s cannot be saved: %s.";
constexpr char kNotBuiltText[] = "The project %s cannot be opened: %s.";
constexpr char kNotReadText[] = "The settings of the project %s cannot be read: %s.";
constexpr char kNotAppliedText[] = "The settings of the project %s were not changed: %s.";
constexpr char kNotWrittenText[] =
    "The new settings could not be written into %s: the project keeps its settings. The log says why.";
constexpr char kRenameRunningText[] = "The project cannot be renamed while it downloads.";
constexpr char kReplaceRunningText[] = "The project %s downloads now: stop it before you make it anew.";

// An empty folder stays empty instead of becoming "/", because DestinationFolder and MoveProject
// use the empty string for "no folder". "/home/a" becomes "/home/a/", and "/home/a/" is returned
// as it is.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

// Compared as QString because Qt folds the case of letters beyond ASCII too: two UTF-8 paths that
// differ in "É" and "é" are the same text here.
bool SameText(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string WizardText(const QLineEdit* edit) {
  return edit->text().toStdString();
}

// Logged before the box is shown, so the log has the failure while the box still waits for the
// user.
void Warn(const std::string& text) {
  LogFailure(text);
  Prompt().MessageBox(text, MB_OK | MB_ICONWARNING);
}

}  // namespace

// Copies the project's XML elements into the form. The name is passed in by the caller and not
// read from the XML, as the tree's project is what the user sees.
void FillPropertiesForm(TWizardForm& form, const platform::TXmlDocument& project, const std::string& name) {
  // A missing element and an empty one both read as empty text, so the lines below need no
  // separate case for elements the XML lacks.
  const auto text = [&](const char* element) {
    return QString::fromStdString(ProjectElementText(project, element).value_or(""));
  };
  // Just the text "1" counts as set; an element that is missing, empty or "0" gives an unchecked
  // box.
  const auto flag = [&](const char* element) { return text(element) == QLatin1String("1"); };
  // The address is stored in Base64, so it is decoded before it is shown.
  form.edtURL()->setText(
      QString::fromStdString(foundation::Base64Decode(ProjectElementText(project, "projecturl").value_or(""))));
  form.edtName()->setText(QString::fromStdString(name));
  // One of the two is checked; the form's own choice stays when neither is.
  if (flag("loadwithinstartingurl")) form.rbtStartURL()->setChecked(true);
  if (flag("loadfromstartingserver")) form.rbtStartServer()->setChecked(true);
  form.cbxFollowLinks()->setChecked(flag("followlinks"));
  // The spin button shows its position in the edit: the edit's text comes
  // after it, as the project has it.
  bool number = false;
  // toInt sets number to false for empty or non-numeric text, and the spin button then goes to 0.
  // A depth of "3" gives position 3 and the text "3"; an empty depth gives position 0 and an empty
  // edit.
  const int depth = text("depth").toInt(&number);
  form.udDepth()->SetPosition(number ? depth : 0);
  form.edtDepth()->setText(text("depth"));
  form.cbxSubDir()->setChecked(flag("subdir"));
  form.cbxGraphics()->setChecked(flag("graphics"));
  form.cbxVideo()->setChecked(flag("video"));
  form.cbxAudio()->setChecked(flag("audio"));
  // The stored list ends with ",".
  const QString other = text("other").chopped(text("other").isEmpty() ? 0 : 1);
  // The box follows what is left after the last character is cut: "zip,rar," gives "zip,rar" and a
  // checked box, while "," or an empty element leaves nothing and clears it. The empty case cuts 0
  // characters.
  form.cbxOther()->setChecked(!other.isEmpty());
  form.edtTypes()->setText(other);
  // Ties an element name to its box and its edit, so a new limit needs one more row here and no
  // more code.
  const struct {
    const char* element;
    QCheckBox* box;
    QLineEdit* edit;
  } limits[] = {
      {"minsize", form.cbxSmallFiles(), form.edtSmallSize()},  {"maxsize", form.cbxLargeFiles(), form.edtLargeSize()},
      {"minheight", form.cbxMinHeight(), form.edtMinHeight()}, {"maxheight", form.cbxMaxHeight(), form.edtMaxHeight()},
      {"minwidth", form.cbxMinWidth(), form.edtMinWidth()},    {"maxwidth", form.cbxMaxWidth(), form.edtMaxWidth()}};
  for (const auto& limit : limits) {
    // The text "0" stands for a limit that is off: the box is cleared while the edit still shows
    // the 0. A stored "200" checks the box.
    limit.box->setChecked(text(limit.element) != QLatin1String("0"));
    limit.edit->setText(text(limit.element));
  }
  form.cbxBanners()->setChecked(flag("banners"));
  form.edtFolder()->setText(text("folder"));
  form.edtMask()->setText(text("mask"));
  // An empty mask means the files keep the site's structure choice of the form; with a mask the
  // form's own radio button stays as it was.
  if (text("mask").isEmpty()) form.rbtStructure()->setChecked(true);
}

// True just for Yes, so closing the box any other way keeps the existing project. For "news" the
// fallback question ends in "named news?".
bool AskReplaceProject(const std::string& name) {
  const std::string question = foundation::UITextOr(kTextOverwrite, kOverwriteText) + " " + name + "?";
  return Prompt().MessageBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Call this after FillPropertiesForm: Apply is disabled here last, so it starts disabled whatever
// filling the fields did to it. The step buttons are hidden because the properties are shown as
// one form and not as a sequence.
void SetPropertiesMode(TWizardForm& form) {
  form.rbtStartLater()->setChecked(true);
  form.btnOk()->show();
  form.btnNext()->hide();
  form.btnApply()->show();
  form.btnApply()->setEnabled(false);
  form.btnBack()->hide();
  form.PropertiesMode = true;
  form.Label1()->hide();
}

// The tree is kept by reference, since a widget cannot be copied, and so must outlive this object.
TProjectCommands::TProjectCommands(QTreeWidget& projectTree, TProjectCommandParts parts)
    : tree_(projectTree), parts_(std::move(parts)) {}

// QuickProject joins the result directly with a file name, so it has to end with a separator.
std::string TProjectCommands::ProjectsFolder() const {
  return ProjectsFolderInUse(parts_.DefaultProjectsFolder ? parts_.DefaultProjectsFolder() : std::string());
}

// Looks among the direct children of the first top-level item, ignoring case as the recent list
// clean-up does. The result is null when the tree has no root yet or no project has that path.
QTreeWidgetItem* TProjectCommands::ProjectNode(const std::string& xmlPath) const {
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
    if (SameText(root->child(i)->text(0).toStdString(), xmlPath)) return root->child(i);
  }
  return nullptr;
}

// A path that is not in the tree counts as not downloading, as does a missing ProjectRunning
// callback.
bool TProjectCommands::ProjectDownloading(const std::string& xmlPath) const {
  QTreeWidgetItem* node = ProjectNode(xmlPath);
  return node != nullptr && parts_.ProjectRunning && parts_.ProjectRunning(node);
}

// The stored "DDir" setting goes before the program's default, and the separator is added to
// whichever of them is used.
std::string TProjectCommands::DownloadFolder() const {
  const std::string fallback = parts_.DefaultDownloadFolder ? parts_.DefaultDownloadFolder() : "";
  return WithSeparator(ReadSettingText("DDir", fallback));
}

// ----------------------------------------------------------------------------
// The quick project.

bool TProjectCommands::AddressUsable() const {
  const std::string address = parts_.AddressText ? parts_.AddressText() : std::string();
  // Two tests must pass: the name derived from the address has to be valid as a project name, and
  // the window's own check has to agree. Without that callback the name alone decides.
  return ProjectNameProblem(QuickProjectName(address)).empty() && (!parts_.AddressUsable || parts_.AddressUsable());
}

void TProjectCommands::btnAllClick() {
  TCommandLog log("btnAllClick");
  if (parts_.HidePanel) parts_.HidePanel();
  QuickProject();
}

// Until the overwrite question the new XML is held in a string, so a No there ends the command
// before this method writes the project's file. After it PDoc takes over the string, is saved to
// the project's path, and StartNewProject builds from that file.
void TProjectCommands::QuickProject() {
  const std::string address = parts_.AddressText ? parts_.AddressText() : std::string();
  std::string name = QuickProjectName(address);
  // An empty name would make a project of the folder's own ".xml".
  if (!AddressUsable()) {
    Warn(kNoAddressText);
    return;
  }
  const std::string folder = ProjectsFolder();
  // A failed creation is no error when the folder is there all the same, so both tests have to
  // fail before the command gives up.
  if (!foundation::WideForceDirectories(foundation::Utf8ToWide(folder)) && !IsFolder(folder)) {
    Warn(foundation::FillText(kNoFolderText, {folder}));
    return;
  }
  // A project of that name in another letter case is the one replaced,
  // under the spelling its files have.
  const std::string existing = ExistingProjectSpelling(folder, name);
  if (!existing.empty()) name = existing;
  const std::string xmlPath = folder + name + kXmlExt;
  // A project downloading now keeps its files: its engine project would go
  // on beside the new one, into the same folder.
  if (ProjectDownloading(xmlPath)) {
    Warn(foundation::FillText(kReplaceRunningText, {name}));
    return;
  }
  std::string stream;
  // Only the XML error is caught here and shown; an exception of another type leaves the method
  // before any project file is written.
  try {
    TXMLTemplate xml(parts_.TempFolder ? parts_.TempFolder() : std::string());
    FillQuickTemplate(xml, name, address, DownloadFolder(), parts_.Kinds ? parts_.Kinds() : TQuickKinds{});
    xml.SaveToStream(stream);
  } catch (const platform::EXmlDocumentError& error) {
    Warn(foundation::FillText(kNotSavedText, {xmlPath, error.what()}));
    return;
  }
  // Nothing of an existing project is touched before the user agrees.
  if (!existing.empty() && !AskReplaceProject(name)) return;
  // PDoc is shared by the commands: from here it holds the new project and no longer the one that
  // was open.
  PDoc().LoadFromMemory(stream);
  if (!SavePDocToFile(xmlPath)) {
    Warn(foundation::FillText(kNotSavedText, {xmlPath, LastPDocError()}));
    return;
  }
  Trace("btnAllClick:Enabling buttons");
  StartNewProject(xmlPath, "btnAllClick", true);
}

// The XML must already be saved at xmlPath. False means the project could not be built and nothing
// was started; a failed packing or file map is just logged, and the download still begins. The
// routine name goes in front of the log lines, so they show which command led here.
bool TProjectCommands::StartNewProject(const std::string& xmlPath, const std::string& routine, bool showResults) {
  Trace(routine + ":Creating new project");
  TProjectBinding* binding = parts_.Binding ? parts_.Binding() : nullptr;
  if (binding == nullptr || binding->CreateNewProject(xmlPath) == nullptr) {
    // The steps after the build act on the selected project, which is not
    // this one.
    Warn(foundation::FillText(kNotBuiltText,
                              {xmlPath, binding != nullptr ? LastPDocError() : "the program has no projects yet"}));
    return false;
  }
  // The steps below work on the current item, so the build has to leave the new project selected.
  // Its text is the path that is packed and opened.
  const std::string selected = tree_.currentItem()->text(0).toStdString();
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  // The map open until now may be another project's; it is closed before packing, and the new
  // project's own is opened afterwards.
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
    // The map is addressed by folder and bare name: "/p/news.xml" is opened as "/p/" and "news".
    if (!tables->ActivateDB(platform::FolderWithSeparator(selected), ReplaceProjectExt(fileName, ""), 1)) {
      LogFailure(routine + ": the file map of " + selected + " cannot be opened: " + tables->LastError());
    }
  }
  Trace(routine + ":Modifying recent list");
  // The list belongs to the caller and is changed in place, then written to the settings at once,
  // with the newest project last.
  if (std::vector<std::string>* recent = parts_.RecentList ? parts_.RecentList() : nullptr) {
    MoveRecentToEnd(*recent, xmlPath);
    WriteRecentList(*recent);
  }
  if (showResults) {
    Trace(routine + ":tbnResultsClick(Self)");
    if (parts_.ShowResults) parts_.ShowResults();
  }
  Trace(routine + ":tbnStartDClick(Sender)");
  // Cleared before StartDownload, so the download begins with the flag off.
  DownloadSession().CountSavedInWindow = false;
  if (parts_.StartDownload) parts_.StartDownload();
  return true;
}

// ----------------------------------------------------------------------------
// Deleting a project or its files.

namespace {

constexpr int kTextDeleteFiles = 5;
constexpr char kDeleteFilesText[] = "Do you want to delete all Project files?";
constexpr int kTextDeleteProject = 6;
constexpr char kDeleteProjectText[] = "Do you want to delete this Project?";

// Anything but Yes counts as a refusal. The fallback is the wording for a missing text of that
// number.
bool AskYes(int text, const char* fallback) {
  return Prompt().MessageBox(foundation::UITextOr(text, fallback), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

// The index is the position among the root's children. The result is null for an index out of
// range and also for a child with no engine project attached; the commands take null as nothing to
// do.
QTreeWidgetItem* TProjectCommands::ProjectChild(int index) const {
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  if (root == nullptr || index < 0 || index >= root->childCount()) return nullptr;
  return ProjectOfNode(root->child(index)) != nullptr ? root->child(index) : nullptr;
}

// Commands report from 0 up to 100, then -1 to say that the run is over.
void TProjectCommands::Progress(int position) const {
  if (parts_.Progress) parts_.Progress(position);
}

// Does nothing for a project at rest, so the delete commands can call it without asking first.
void TProjectCommands::StopWhenRunning(QTreeWidgetItem* node) {
  if (!parts_.ProjectRunning || !parts_.ProjectRunning(node) || !parts_.StopDownload) return;
  // "All" stops its project once: the engine may still be winding down
  // when its second step looks.
  if (inDeleteAll_ && stoppedInCommand_ == ProjectOfNode(node)) return;
  if (TSessionLog* log = SessionLog()) log->Add("Stopping the project " + node->text(0).toStdString());
  parts_.StopDownload();
  // Kept as an identity to compare with, not to be used as an object. DelAll1Click clears it
  // before and after its run, so a later project at the same address is not taken for this one.
  if (inDeleteAll_) stoppedInCommand_ = ProjectOfNode(node);
}

// Deletes the downloaded files that the file map lists and leaves the project itself in the tree.
// The order matters: the download is stopped first, then the project is selected so that its map
// is unpacked, and then the map can be opened and read.
void TProjectCommands::DelOnlyFiles1Click(int index) {
  TCommandLog log("DelOnlyFiles1Click");
  QTreeWidgetItem* node = ProjectChild(index);
  if (node == nullptr) return;
  // A missing setting reads as 1, so the question is asked unless the user has turned it off. The
  // test short-circuits: with another value no box appears.
  if (ReadSettingDWord("ConfirmDelPFiles", 1) == 1 && !AskYes(kTextDeleteFiles, kDeleteFilesText)) return;
  StopWhenRunning(node);
  // A project at rest keeps its file map in its archive: selecting it
  // unpacks it.
  if (tree_.currentItem() != node && parts_.SelectProject) parts_.SelectProject(index);
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  if (tables == nullptr) return;
  const std::string xml = node->text(0).toStdString();
  // Without the map there is no list of what to delete, so the command ends here with the files
  // untouched.
  if (!tables->ActivateDB(platform::FolderWithSeparator(xml), ReplaceProjectExt(platform::NameOf(xml), ""), 1)) {
    LogFailure("DelOnlyFiles1Click: cannot open the file map of " + xml + ": " + tables->LastError());
    return;
  }
  try {
    // The project's download folder is its XML's "folder".
    std::string folder = LoadPDocFromFile(xml) ? ProjectElementText(PDoc(), "folder").value_or("") : "";
    // Used when the XML cannot be loaded or has no folder: the engine project in the tree still
    // knows where it downloads to.
    if (folder.empty()) folder = ProjectOfNode(node)->DownloadFolder();
    DeleteMapFiles(*tables, folder, [this](int position) { Progress(position); });
  } catch (const std::exception& error) {
    LogFailure("DelOnlyFiles1Click: deleting files failed: " + std::string(error.what()));
  }
  Progress(-1);
  if (parts_.ClearResults) parts_.ClearResults();
  // The map is left closed here; when DelAll1Click is running, the next step deletes the files
  // behind it.
  tables->DeactivateDB();
}

// Removes the project's own files, its entry in the recent list and its tree item, then makes the
// last project left the current one. The downloaded files are the business of DelOnlyFiles1Click.
void TProjectCommands::DelProject1Click(int index) {
  TCommandLog log("DelProject1Click");
  Progress(0);
  QTreeWidgetItem* node = ProjectChild(index);
  if (node == nullptr) return;
  if (ReadSettingDWord("ConfirmDel", 1) == 1 && !AskYes(kTextDeleteProject, kDeleteProjectText)) return;
  StopWhenRunning(node);
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  try {
    // The open map may be this project's, whose files are among those deleted below.
    if (tables != nullptr) tables->DeactivateDB();
    const std::string xml = node->text(0).toStdString();
    // The project's own files, side by side in the projects folder.
    const char* const extensions[] = {kXmlExt, ".jpg", ".blb", ".dat", ".idx", ".qnq", ".qnqh", kProjectArchiveExt};
    for (size_t i = 0; i < std::size(extensions); ++i) {
      // The table engine spells its files' extensions in capitals.
      for (const std::string& path : ProjectPartPaths(xml, extensions[i])) {
        // A part that does not exist is passed over silently, since a packed project lacks its
        // loose files. A failed delete is logged and the loop goes on with the next part.
        if (IsFile(path) && !foundation::WideDeleteFile(foundation::Utf8ToWide(path))) {
          LogFailure("DelProject1Click: Cannot delete file " + path);
        }
      }
      // The first four extensions move the bar to 20, 40, 60 and 80; the others leave it there
      // until the 100 at the end.
      if (i < 4) Progress(static_cast<int>(i + 1) * 20);
    }
    if (std::vector<std::string>* recent = parts_.RecentList ? parts_.RecentList() : nullptr) {
      const std::string key = platform::LowerAscii(xml);
      std::erase_if(*recent, [&](const std::string& entry) { return platform::LowerAscii(entry) == key; });
      WriteRecentList(*recent);
    }
    if (TProjectBinding* binding = parts_.Binding ? parts_.Binding() : nullptr) {
      // The binding takes the project out together with its tree item. Without one, deleting the
      // item is enough, as Qt then takes it out of the tree. Either way node must not be used
      // after this.
      binding->RemoveProject(node);
    } else {
      delete node;
    }
    QTreeWidgetItem* root = tree_.topLevelItem(0);
    if (parts_.ClearResults) parts_.ClearResults();
    // The count is taken after the removal, so the deleted project cannot be picked again. The
    // item is selected directly and not through SelectProject, which is why the XML, the archive
    // and the map are handled here. With no project left the map stays closed.
    if (root != nullptr && root->childCount() > 0) {
      QTreeWidgetItem* last = root->child(root->childCount() - 1);
      tree_.setCurrentItem(last);
      const std::string path = last->text(0).toStdString();
      if (IsFile(path)) LoadPDocFromFile(path);
      // A project at rest has its file map only in its archive: opening
      // the map without unpacking it would start an empty one beside it.
      const std::string archive = ReplaceProjectExt(path, kProjectArchiveExt);
      if (!ProjectMapIsLoose(path) && IsFile(archive)) UnZipProject(archive);
      if (tables != nullptr) {
        tables->ActivateDB(platform::FolderWithSeparator(path), ReplaceProjectExt(platform::NameOf(path), ""), 1);
      }
    }
  } catch (const std::exception& error) {
    LogFailure("DelProject1Click: deleting project failed: " + std::string(error.what()));
  }
  // Reached after a caught failure too, so the progress display is finished in both cases.
  Progress(100);
  Progress(-1);
  if (parts_.RefreshBrowserPage) parts_.RefreshBrowserPage();
}

// ----------------------------------------------------------------------------
// Saving and moving a project.

namespace {

constexpr int kTextDestinationLabel = 15;
constexpr char kDestinationLabelText[] = "Destination folder";
constexpr int kTextDestinationTitle = 16;
constexpr char kDestinationTitleText[] = "Select destination folder";
constexpr char kMoveRunningText[] = "The project cannot be moved while it downloads.";

// Asks the file system and not the spelling, so a folder reached through a link is recognised as
// the same. When the target does not exist the answer is false, which the callers need for an
// ordinary copy or move.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code code;
  return fs::equivalent(a, b, code);
}

// Turns a failed move into an exception, so that MoveProject can put the XML back and skip the
// steps that rely on the move.
void MoveOrThrow(const std::string& from, const std::string& to) {
  if (!foundation::WideMoveFile(foundation::Utf8ToWide(from), foundation::Utf8ToWide(to))) {
    throw std::runtime_error("cannot move " + from + " to " + to);
  }
}

}  // namespace

// Gives the chosen folder with its separator, or an empty string when the dialog was not
// confirmed, which the callers take as a cancel.
std::string TProjectCommands::DestinationFolder(int rootKind) const {
  std::string* last = parts_.LastUsedFolder ? parts_.LastUsedFolder() : nullptr;
  std::string folder;
  const bool ok = BrowseDirectory(tree_.window(), foundation::UITextOr(kTextDestinationLabel, kDestinationLabelText),
                                  foundation::UITextOr(kTextDestinationTitle, kDestinationTitleText), folder, rootKind,
                                  last != nullptr ? *last : std::string());
  // Written through the pointer to the caller's variable, so the next dialog starts in this
  // folder.
  if (last != nullptr && !folder.empty()) *last = folder;
  return ok ? WithSeparator(folder) : std::string();
}

// Copies the XML and the archive into another folder. The tree, the recent list and the project in
// use keep pointing at the original.
void TProjectCommands::Save2Click(int index) {
  TCommandLog log("Save2Click");
  const std::string folder = DestinationFolder(kBrowseRootDesktop);
  QTreeWidgetItem* node = ProjectChild(index);
  if (folder.empty() || node == nullptr) return;
  const std::string xml = node->text(0).toStdString();
  const std::string archive = ReplaceProjectExt(xml, kProjectArchiveExt);
  const std::string newXml = folder + platform::NameOf(xml);
  const std::string newArchive = folder + platform::NameOf(archive);
  if (SameFile(xml, newXml)) return;  // its own folder
  // Either file in the target is reason to ask, since the copy writes both names.
  if ((IsFile(newXml) || IsFile(newArchive)) && !AskReplaceProject(ProjectOfNode(node)->Caption)) return;
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  // The map open now need not belong to the project being copied, so its folder and name are noted
  // before it is closed and used to open the same one afterwards.
  const bool active = tables != nullptr && tables->FileMapActive();
  const std::string mapFolder = active ? tables->FileMapFolder() : "";
  const std::string mapName = active ? tables->FileMapName() : "";
  Progress(0);
  try {
    if (tables != nullptr) tables->DeactivateDB();
    // The archive as it stands: it holds the project as it was last packed.
    const std::pair<std::string, std::string> copies[] = {{xml, newXml}, {archive, newArchive}};
    for (const auto& [from, to] : copies) {
      // A failed copy is logged and the next file is still tried. A project without an archive has
      // just its XML copied.
      if (IsFile(from) && !foundation::WideCopyFile(foundation::Utf8ToWide(from), foundation::Utf8ToWide(to), false)) {
        LogFailure("Save2Click: Cannot copy file " + from + " to " + to);
      }
      if (from == xml) Progress(20);
    }
  } catch (const std::exception& error) {
    LogFailure("Save2Click: saving project failed: " + std::string(error.what()));
  }
  // active is true only with tables present, so the pointer needs no second test.
  if (active) tables->ActivateDB(mapFolder, mapName, 1);
  Progress(100);
  Progress(-1);
}

void TProjectCommands::Move1Click(int index) {
  TCommandLog log("Move1Click");
  const std::string folder = DestinationFolder(kBrowseRootDrives);
  if (!folder.empty()) MoveProject(index, folder);
}

// Packs the loose parts, moves the XML and the archive, then points the tree item and the recent
// list to the new path. If the target is the project's own folder, nothing is moved or asked, but
// loose parts are still packed, and unpacked again for the current project.
void TProjectCommands::MoveProject(int index, const std::string& destination) {
  const std::string folder = WithSeparator(destination);
  QTreeWidgetItem* node = ProjectChild(index);
  if (folder.empty() || node == nullptr) return;
  if (parts_.ProjectRunning && parts_.ProjectRunning(node)) {
    Warn(kMoveRunningText);
    return;
  }
  const std::string xml = node->text(0).toStdString();
  const std::string archive = ReplaceProjectExt(xml, kProjectArchiveExt);
  const std::string newXml = folder + platform::NameOf(xml);
  const std::string newArchive = folder + platform::NameOf(archive);
  const bool same = SameFile(xml, newXml);
  if (!same && (IsFile(newXml) || IsFile(newArchive)) && !AskReplaceProject(ProjectOfNode(node)->Caption)) return;
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  // Another project than the current one is moved as it rests, packed; the
  // file map and the project document stay the current project's.
  const bool current = tree_.currentItem() == node;
  const bool active = tables != nullptr && tables->FileMapActive();
  const std::string mapFolder = active ? tables->FileMapFolder() : "";
  const std::string mapName = active ? tables->FileMapName() : "";
  bool packed = false;
  // Starts as true for a move into the same folder: even if packing fails, both paths then lead to
  // the same file.
  bool moved = same;
  try {
    if (tables != nullptr) tables->DeactivateDB();
    // Only an opened project has loose parts to pack (packing none would
    // put the archive aside). Packed before anything moves: a failure
    // leaves the project where it was.
    if (ProjectMapIsLoose(xml)) {
      ZipProject(archive, true);
      packed = true;
    }
    if (!same && IsFile(xml)) MoveOrThrow(xml, newXml);
    if (!same && IsFile(archive)) {
      // The two files must stay together. If the archive cannot follow, the XML is moved back and
      // the exception goes on to the outer handler; moved is then still false, so the old path is
      // opened again below.
      try {
        MoveOrThrow(archive, newArchive);
      } catch (const std::exception&) {
        if (IsFile(newXml)) MoveOrThrow(newXml, xml);  // the XML goes back to its archive
        throw;
      }
    }
    // Set as soon as both files are in place: a failure in the recent list after this must not
    // send the reopening back to the old path.
    moved = true;
    node->setText(0, QString::fromStdString(newXml));
    if (std::vector<std::string>* recent = parts_.RecentList ? parts_.RecentList() : nullptr) {
      const std::string key = platform::LowerAscii(xml);
      for (std::string& entry : *recent) {
        if (platform::LowerAscii(entry) == key) entry = newXml;
      }
      WriteRecentList(*recent);
    }
  } catch (const std::exception& error) {
    LogFailure("Move1Click: moving project failed: " + std::string(error.what()));
  }
  // The map noted before the move is opened again and PDoc is left alone, as both belong to the
  // project the user is working with.
  if (!current) {
    if (active) tables->ActivateDB(mapFolder, mapName, 1);
    return;
  }
  // The current project opens again where its files now are: unpacked
  // there when it was packed for the move.
  const std::string place = moved ? newXml : xml;
  try {
    // The archive is looked for where the files ended up: in the new folder after a move, in the
    // old one after a failed move.
    if (packed) UnZipProject(ReplaceProjectExt(place, kProjectArchiveExt));
  } catch (const std::exception& error) {
    LogFailure("Move1Click: the project cannot be unpacked: " + std::string(error.what()));
  }
  // A move changes the folder but not the name, so the base taken from the old path fits both
  // places.
  const std::string base = ReplaceProjectExt(platform::NameOf(xml), "");
  if (tables != nullptr && !tables->ActivateDB(platform::FolderWithSeparator(place), base, 1)) {
    LogFailure("Move1Click: cannot open the file map in " + place + ": " + tables->LastError());
  }
  LoadPDocFromFile(place);
}

// The files go first because their list is in the map, which the second command deletes; the index
// still fits, as the first leaves the tree item in place. Each command asks its own question, and
// a No to the first does not stop the second.
void TProjectCommands::DelAll1Click(int index) {
  stoppedInCommand_ = nullptr;
  inDeleteAll_ = true;
  DelOnlyFiles1Click(index);
  DelProject1Click(index);
  inDeleteAll_ = false;
  stoppedInCommand_ = nullptr;
}

// ----------------------------------------------------------------------------
// The properties.

void TProjectCommands::Properties1Click(int index) {
  // The index is checked here because Properties2Click takes none: it works on the current item,
  // so a bad index must not open the properties of whatever is selected.
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  if (root == nullptr || index < 0 || index >= root->childCount() || ProjectOfNode(root->child(index)) == nullptr) {
    return;
  }
  // Another project than the current one may be packed away: selecting it
  // unpacks it.
  if (tree_.currentItem() != root->child(index)) {
    if (parts_.SelectProject) {
      parts_.SelectProject(index);
    } else {
      tree_.setCurrentItem(root->child(index));
    }
  }
  Properties2Click();
}

// Loads the current project's XML into PDoc, fills the wizard form from it and shows it until the
// user cancels or gives a name that is accepted. ApplyProperties runs only after RenameProblem has
// found nothing wrong.
void TProjectCommands::Properties2Click() {
  TCommandLog log("Properties2Click");
  QTreeWidgetItem* node = tree_.currentItem();
  // The root item has no parent and is not a project; its path stays empty, so IsFile fails and no
  // form is shown.
  const std::string xml = node != nullptr && node->parent() != nullptr ? node->text(0).toStdString() : "";
  engine::TDClass* project = ProjectOfNode(node);
  if (project != nullptr && IsFile(xml)) {
    if (!LoadPDocFromFile(xml)) {
      Warn(foundation::FillText(kNotReadText, {xml, LastPDocError()}));
    } else {
      // Over the main window, centred on it.
      TFormPtr<TWizardForm> form = MakeForm<TWizardForm>(tree_.window());
      FillPropertiesForm(*form, PDoc(), project->Caption);
      SetPropertiesMode(*form);
      // A name that is refused shows the form again, as the user left it.
      while (true) {
        Prompt().ShowDialog(*form);
        if (form->Cancelled) break;
        const std::string problem = RenameProblem(node, WizardText(form->edtName()));
        if (problem.empty()) {
          ApplyProperties(node, *form);
          break;
        }
        Warn(problem);
        // Put back to true before the form is shown again, so that closing it without accepting
        // counts as a cancel.
        form->Cancelled = true;
      }
    }
  }
  if (parts_.BrowserPageShown && parts_.BrowserPageShown() && parts_.RefreshBrowserPage) parts_.RefreshBrowserPage();
}

// An empty result means the name can be used. The unchanged name is passed before the download is
// looked at, so the other settings of a running project can still be edited. The comparison is
// exact: "news" to "News" counts as a rename.
std::string TProjectCommands::RenameProblem(QTreeWidgetItem* node, const std::string& newName) const {
  const std::string xml = node->text(0).toStdString();
  if (newName == platform::NameOf(ReplaceProjectExt(xml, ""))) return {};
  if (parts_.ProjectRunning && parts_.ProjectRunning(node)) return kRenameRunningText;
  return NewProjectNameProblem(xml, newName);
}

// Puts the accepted form into effect: the files are renamed or repacked, the settings saved, the
// engine project rebuilt, and then the archive, file map, recent list and captions follow. A
// failure in the first step undoes nothing but reopens the map and returns; later failures are
// reported and the remaining steps still run.
void TProjectCommands::ApplyProperties(QTreeWidgetItem* node, TWizardForm& form) {
  const auto thumbnails = [this](bool enabled) {
    if (parts_.SetThumbDrawEnabled) parts_.SetThumbDrawEnabled(enabled);
  };
  const bool resultsShown = parts_.ResultsPageShown && parts_.ResultsPageShown();
  // Thumbnails are off while the project's files are replaced; both ways out of this method turn
  // them on again.
  thumbnails(false);
  const std::string newName = WizardText(form.edtName());
  const std::string oldXml = node->text(0).toStdString();
  const std::string folder = platform::FolderWithSeparator(oldXml);
  const std::string oldBase = platform::NameOf(ReplaceProjectExt(oldXml, ""));
  std::string oldName = ProjectOfNode(node) != nullptr ? ProjectOfNode(node)->Caption : oldBase;
  // The name on show and the name of the file can differ, so both are kept: oldBase decides
  // whether this is a rename, oldName goes into the message and the recent list clean-up.
  if (resultsShown && parts_.ResultsRootText) oldName = parts_.ResultsRootText();
  const std::string oldArchive = ReplaceProjectExt(oldXml, kProjectArchiveExt);
  const std::string newXml = folder + newName + kXmlExt;
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  if (tables != nullptr) tables->DeactivateDB();
  try {
    // With the name unchanged the project is packed and unpacked in place. A rename stays in the
    // same folder: for "/p/news.xml" and the new name "daily" the project becomes "/p/daily.xml".
    if (newName == oldBase) {
      ZipProject(oldArchive, false);
      UnZipProject(oldArchive);
    } else {
      RenameProjectArchive(oldArchive, folder + newName + kProjectArchiveExt);
    }
  } catch (const std::exception& error) {
    // Nothing was renamed: the project stays as it was, open again.
    if (tables != nullptr) tables->ActivateDB(folder, oldBase, 1);
    thumbnails(true);
    Warn(foundation::FillText(kNotAppliedText, {oldName, error.what()}));
    return;
  }
  // From here the tree item carries the new path, the same one the save and the rebuild below are
  // given.
  node->setText(0, QString::fromStdString(newXml));
  TProjectSettingsPlaces places;
  places.DefaultProjectsFolder = parts_.DefaultProjectsFolder ? parts_.DefaultProjectsFolder() : std::string();
  places.TempFolder = parts_.TempFolder ? parts_.TempFolder() : std::string();
  places.ExistingXml = newXml;
  places.ProjectIcon = parts_.ProjectIcon ? parts_.ProjectIcon() : 0;
  // The file map is opened below, in the project's own folder: the writer
  // would open it in the projects folder in use, which need not be the
  // project's.
  places.Tables = nullptr;
  if (!SaveProjectSettings(form, kSaveExistingProject, places)) {
    // The files have their new name whatever happened: the XML names the
    // project after them, with its settings as they were.
    if (newName != oldBase && LoadPDocFromFile(newXml)) {
      SetProjectElementText(PDoc(), "projectname", newName);
      SavePDocToFile(newXml);
    }
    // There is no return here: the files may already have their new name, so the engine project,
    // the map and the recent list still have to follow it.
    Warn(foundation::FillText(kNotWrittenText, {newXml}));
  }
  TProjectBinding* binding = parts_.Binding ? parts_.Binding() : nullptr;
  if (binding != nullptr && binding->CreateNewProject(newXml) == nullptr) {
    Warn(foundation::FillText(kNotBuiltText, {newXml, LastPDocError()}));
  }
  const std::string selected = tree_.currentItem() != nullptr ? tree_.currentItem()->text(0).toStdString() : newXml;
  // Closed once more before packing, because the rebuild may have opened a map.
  if (tables != nullptr) tables->DeactivateDB();
  try {
    // Packed again after the save and the rebuild, so that the archive does not stay as it was
    // before them. A failure is just logged, as the loose files are still there.
    ZipProject(ReplaceProjectExt(selected, kProjectArchiveExt), false);
  } catch (const std::exception& error) {
    LogFailure(std::string("Properties2Click: ") + error.what());
  }
  if (tables != nullptr && !tables->ActivateDB(platform::FolderWithSeparator(selected), newName, 1)) {
    LogFailure("Properties2Click: the file map of " + selected + " cannot be opened: " + tables->LastError());
  }
  if (std::vector<std::string>* recent = parts_.RecentList ? parts_.RecentList() : nullptr) {
    // Both old paths are taken out, since the shown name may differ from the file's: "News" shown
    // for "news1.xml" removes "News.xml" and "news1.xml" of that folder. With the name unchanged
    // this removes the project's own entry, and the next step puts it last.
    for (const std::string& gone : {folder + oldName + kXmlExt, oldXml}) {
      recent->erase(std::remove_if(recent->begin(), recent->end(),
                                   [&](const std::string& entry) { return SameText(entry, gone); }),
                    recent->end());
    }
    MoveRecentToEnd(*recent, newXml);
  }
  if (resultsShown && parts_.SetResultsRootText) parts_.SetResultsRootText(newName);
  thumbnails(true);
  // Comes after the thumbnails are on again, so the node is shown with them.
  if (resultsShown && parts_.ShowSelectedMapNode) parts_.ShowSelectedMapNode();
  // The project is looked up afresh, because the rebuild may have put another engine project on
  // the item.
  if (const engine::TDClass* project = ProjectOfNode(tree_.currentItem()); project != nullptr && parts_.SetCaption) {
    parts_.SetCaption(project->Caption);
  }
}

}  // namespace vt::ui
