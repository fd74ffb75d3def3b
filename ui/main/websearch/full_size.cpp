/*
 * Fetches the full-size pictures behind saved thumbnails and puts them in the thumbnails' place.
 * The file map of the results tables marks a waiting thumbnail by a URL that starts with
 * kFullSizeMark; Download collects these URLs and DownloadBig fetches them as a temporary project.
 * When that ends, TempDownloadEnded takes its node out of the tree and calls the PostReplace hook,
 * and ReplaceSmallFiles copies each fetched picture over the thumbnails that wait for its URL. The
 * download session carries the state between the steps: the project mode and the fetched files
 * with their URLs.
 */
#include "ui/main/websearch/full_size.h"

#include <QTreeWidget>
#include <exception>
#include <map>
#include <set>

#include "engine/model/project.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/files/wide_files.h"
#include "foundation/media/media_file.h"
#include "foundation/text/encoding.h"
#include "ui/main/download/download_control.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

constexpr char kCRLF[] = "\r\n";
// Put before the file name of a copy in progress: the copy for "/d/a.jpg" is "/d/Tempa.jpg".
constexpr char kTempMark[] = "Temp";
constexpr char kEngineDescription[] = "Descr.QN3";

std::u16string Wide(const std::string& path) {
  return foundation::Utf8ToWide(path);
}

bool IsFile(const std::string& path) {
  return foundation::IsExistingFile(Wide(path));
}

// Every host part is optional, and calling an empty std::function throws, so a missing part yields
// the fallback instead: an empty string or list, zero or null.
template <typename T>
T Ask(const std::function<T()>& part, T fallback = T()) {
  return part ? part() : fallback;
}

void DeleteIfPresent(const std::string& path) {
  // A file that is not there is no failure, so only a deletion that was tried and failed is
  // logged.
  if (IsFile(path) && !foundation::WideDeleteFile(Wide(path))) LogFailure("ReplaceSmallFiles: Cannot delete " + path);
}

// The temporary project's settings on top of the engine's defaults.
void TempDownloadSettings(engine::TDClass& project, const std::string& urls, const std::string& folder) {
  project.SetURL(urls);
  project.Descr = folder;
  project.FMGroup = 2;
  project.EnableScript = true;
  project.EnableJava = true;
  project.EnableForms = true;
  // Everything but images is skipped, so that the run saves nothing but pictures.
  for (const int32_t group :
       {engine::kText, engine::kVideo, engine::kAudio, engine::kArchive, engine::kUDef, engine::kOther}) {
    project.Group(group).Skip = true;
  }
  project.Group(engine::kImages).Skip = false;
  project.RSrvsBx = 0;
  project.RPathBx = 0;
  project.DimLimits = true;
  project.Lev = 0;
}

}  // namespace

TFullSizeDownload::TFullSizeDownload(QTreeWidget& projectTree, TFullSizeParts parts)
    : tree_(projectTree), parts_(std::move(parts)) {}

// Null stands both for missing tables and for tables whose file map is not active, so callers need
// a single test. The tables are asked for anew on each call and not kept.
TResultsTables* TFullSizeDownload::Tables() const {
  TResultsTables* tables = Ask<TResultsTables*>(parts_.Tables, nullptr);
  return tables != nullptr && tables->FileMapActive() ? tables : nullptr;
}

// Keeps the order of the paths and lists each picture once. Two thumbnails of the same picture
// cause one download, and ReplaceSmallFiles later serves both from the one file.
std::vector<std::string> TFullSizeDownload::FullSizeURLs(const std::vector<std::string>& paths) const {
  std::vector<std::string> urls;
  TResultsTables* tables = Tables();
  if (tables == nullptr) return urls;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const std::string url = tables->GetFileMapURL(path);
    if (!url.starts_with(kFullSizeMark)) continue;
    // sizeof counts the mark's closing NUL, hence the minus one: what remains is the plain URL.
    const std::string picture = url.substr(sizeof(kFullSizeMark) - 1);
    if (!picture.empty() && seen.insert(picture).second) urls.push_back(picture);
  }
  return urls;
}

void TFullSizeDownload::Download(const char* routine, const std::vector<std::string>& paths) {
  TCommandLog lines(routine);
  Trace(std::string("Entering ") + routine);
  const std::vector<std::string> urls = FullSizeURLs(paths);
  // With no waiting thumbnail among the paths, no project is created. The result can be ignored
  // because DownloadBig logs a failed start itself.
  if (!urls.empty()) DownloadBig(Ask(parts_.TempFolder), urls);
  Trace(std::string("Exiting from ") + routine);
}

void TFullSizeDownload::DownloadFull1Click() {
  Download("DownloadFull1Click", Ask(parts_.ChosenPaths));
}

void TFullSizeDownload::DownloadAllFull1Click() {
  Download("DownloadAllFull1Click", Ask(parts_.AllPaths));
}

// Returns true only when the download has started. Without a binding or URLs it returns before
// anything has changed.
bool TFullSizeDownload::DownloadBig(const std::string& folder, const std::vector<std::string>& urls) {
  TCommandLog lines("DownloadBig");
  Trace("Entering DownloadBig");
  TProjectBinding* binding = Ask<TProjectBinding*>(parts_.Binding, nullptr);
  if (binding == nullptr || urls.empty()) return false;
  const std::string projects = ExistingFolderSetting("PDir", Ask(parts_.DefaultProjectsFolder));
  foundation::WideForceDirectories(Wide(projects));
  std::string joined;
  // The break goes between URLs only: two of them give "u1\r\nu2", with none at the end.
  for (const std::string& url : urls) joined += (joined.empty() ? "" : kCRLF) + url;

  Trace("DownloadBig:Creating DClass");
  TDownloadSession& session = DownloadSession();
  // The old mode has to be saved before it is overwritten, since a failed start puts it back from
  // here.
  session.SavedProjectMode = session.ProjectMode;
  session.ProjectMode = kTempDownloadProject;
  Trace("DownloadBig:Setting project settings");
  engine::TDClass& project =
      binding->AddProject(projects + kTempDownloadCaption + ".xml", Ask(parts_.ImageIndex, 0), kTempDownloadCaption,
                          [&](engine::TDClass& p) { TempDownloadSettings(p, joined, folder); });
  // The pictures are only fetched: no start URL is replaced, no link kept.
  project.OnURLMoved = nullptr;
  project.OnLinkFound = nullptr;
  // Relies on AddProject leaving the new project's node current. It is read before the hooks below
  // run, as they might move the selection, and it is the node removed if the start fails.
  QTreeWidgetItem* node = tree_.currentItem();

  if (parts_.ShowControlBar) parts_.ShowControlBar();
  UseDownloadFolderOf(project);
  if (parts_.BeforeStart) parts_.BeforeStart(project);
  if (!project.StartDownload(false)) {
    // Nothing runs: the window goes back to the project it showed.
    LogFailure("DownloadBig: the full-size pictures could not be started");
    binding->RemoveProject(node);
    session.ProjectMode = session.SavedProjectMode;
    return false;
  }
  // Reset only after a successful start, so a failed one leaves the counts of the project shown
  // before untouched.
  session.CountSavedInWindow = false;
  session.WindowSavedFiles = 0;
  session.WindowSavedBytes = 0;
  if (parts_.Started) parts_.Started();
  Trace("DownloadBig:Exiting from DownloadBig");
  return true;
}

void TFullSizeDownload::TempDownloadEnded() {
  QTreeWidgetItem* root = tree_.topLevelItem(0);
  for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
    QTreeWidgetItem* node = root->child(i);
    // Matches the caption anywhere in the node's text, so text added around it does not hide the
    // node.
    if (!node->text(0).contains(QLatin1String(kTempDownloadCaption))) continue;
    if (TProjectBinding* binding = Ask<TProjectBinding*>(parts_.Binding, nullptr)) {
      binding->RemoveProject(node);
    } else {
      // Deleting a tree item also takes it out of its parent.
      delete node;
    }
    // The removal changes the children being walked, so the loop ends with the first match.
    break;
  }
  // Called even when no node was found, so the replacement does not depend on the tree.
  if (parts_.PostReplace) parts_.PostReplace();
}

void TFullSizeDownload::ReplaceSmallFiles() {
  TCommandLog lines("ReplaceSmallFiles");
  Trace("Entering ReplaceSmallFiles");
  TDownloadSession& session = DownloadSession();
  // Each picture is handled once: the lists start empty for the next run.
  const std::vector<std::string> pictures = std::move(session.FullSizeFileList);
  const std::map<std::string, std::string> fetchedFrom = std::move(session.FullSizeURLs);
  // A moved-from container is valid but its content is unspecified; clearing makes both surely
  // empty.
  session.FullSizeFileList.clear();
  session.FullSizeURLs.clear();

  // The closing slash keeps the prefix test below to this folder: "/pics/" does not match
  // "/pics2/a.jpg".
  const std::string target = foundation::IncludeTrailingSlashA(
      ProjectElementText(PDoc(), "folder").value_or(Ask(parts_.DefaultDownloadFolder)));
  TResultsTables* tables = Tables();
  // The thumbnails waiting for their pictures, by the pictures' URLs.
  std::map<std::string, std::vector<std::string>> thumbnails;
  if (tables != nullptr && !pictures.empty()) {
    try {
      for (const std::string& path : tables->FileMapPaths()) {
        if (!path.starts_with(target)) continue;
        const std::string url = tables->GetFileMapURL(path);
        if (url.starts_with(kFullSizeMark)) thumbnails[url.substr(sizeof(kFullSizeMark) - 1)].push_back(path);
      }
    } catch (const std::exception& error) {
      // Thumbnails collected before the error are still replaced.
      LogFailure(std::string("ReplaceSmallFiles: ") + error.what());
    }
  }
  if (parts_.BeginListUpdate) parts_.BeginListUpdate();
  for (const std::string& picture : pictures) {
    try {
      const auto url = fetchedFrom.find(picture);
      // The end iterator covers both misses: a picture whose URL is not known and a URL that no
      // thumbnail waits for.
      const auto waiting = url == fetchedFrom.end() ? thumbnails.end() : thumbnails.find(url->second);
      if (waiting == thumbnails.end()) {
        Trace("ReplaceSmallFiles: no thumbnail waits for " + picture);
      } else {
        for (const std::string& thumbnail : waiting->second) {
          const size_t slash = thumbnail.rfind('/');
          const std::string copy = thumbnail.substr(0, slash + 1) + kTempMark + thumbnail.substr(slash + 1);
          // The copy is renamed over the thumbnail in one step: the
          // thumbnail stays until the picture is there in full.
          if (!foundation::WideCopyFile(Wide(picture), Wide(copy), false)) {
            LogFailure("ReplaceSmallFiles: Cannot copy " + picture + " to " + copy);
            DeleteIfPresent(copy);
            continue;
          }
          if (!foundation::WideRenameFile(Wide(copy), Wide(thumbnail))) {
            LogFailure("ReplaceSmallFiles: Cannot rename " + copy + " to " + thumbnail);
            DeleteIfPresent(copy);
            continue;
          }
          // Stores the URL without the mark, so FullSizeURLs no longer picks this thumbnail. After
          // a failed copy or rename the mark stays, and the picture can be fetched again. The
          // tables cannot be null here, as the map of thumbnails is filled only when they exist.
          tables->SetFileMapURL(thumbnail, url->second);
          // Measured after the rename, so the size is that of the new picture.
          const foundation::TMediaSize size = foundation::GetMediaSize(Wide(thumbnail));
          tables->SetFileMapDimensions(thumbnail, size.width, size.height);
        }
      }
    } catch (const std::exception&) {
      LogFailure("ReplaceSmallFiles: operation with " + picture + " failed");
    }
    // The fetched file is removed whether or not it replaced anything.
    DeleteIfPresent(picture);
  }
  DeleteIfPresent(foundation::IncludeTrailingSlashA(Ask(parts_.TempFolder)) + kEngineDescription);
  if (parts_.EndListUpdate) parts_.EndListUpdate();
  Trace("Exiting from ReplaceSmallFiles");
}

}  // namespace vt::ui
