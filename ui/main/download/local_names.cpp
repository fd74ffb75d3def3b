#include "ui/main/download/local_names.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/storage/overflow_folders.h"
#include "foundation/files/file_naming.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "platform/environment.h"
#include "ui/dialogs/form_url_encoding.h"
#include "ui/main/store/download_session.h"

namespace vt::ui {

namespace {

constexpr char kTempMark[] = "Temp";
constexpr char kProjectFileExtension[] = ".xml";

struct TPlaceholder {
  std::string_view Text;
  int Value;  // index into the values handed to ApplyNameMask
};
// In the order in which they are replaced.
constexpr TPlaceholder kPlaceholders[] = {{"<i>", 0}, {"<filename>", 1}, {"<projectname>", 2}, {"<projecturl>", 3}};

// A published snapshot with what the hook has learnt of the disk under it:
// the hook runs for every URL a crawl admits, and two of its looks give the
// same answer for the snapshot's whole life. The project's XML, once seen,
// is taken to stay (a project renamed or moved publishes a new snapshot);
// the masks' folder, once made, is made again by the engine itself when a
// file goes into it.
struct TPublished {
  explicit TPublished(TLocalNameSettings settings) : Settings(std::move(settings)) {}
  const TLocalNameSettings Settings;
  std::atomic<bool> ProjectFileSeen{false};
  std::atomic<bool> MaskFolderMade{false};
};

struct TSettingsStore {
  std::mutex Mutex;
  std::map<const engine::TDClass*, std::shared_ptr<TPublished>> ByProject;
};

TSettingsStore& SettingsStore() {
  static TSettingsStore store;
  return store;
}

std::shared_ptr<TPublished> SettingsOf(const engine::TDClass& project) {
  TSettingsStore& store = SettingsStore();
  std::lock_guard lock(store.Mutex);
  const auto found = store.ByProject.find(&project);
  return found == store.ByProject.end() ? nullptr : found->second;
}

// Copies named "Temp" + the earlier name in this run, and their earlier
// files; and every name handed out in this run, with whether its file has
// been saved: a name handed out is taken before its file exists, so two
// files admitted before either is saved never share a name. A full folder
// sends a file on into its overflow folders: PlacedAt holds where a name's
// file went when that is not the name itself.
struct TCopyNames {
  std::mutex Mutex;
  std::unordered_map<std::string, std::string> EarlierOf;
  std::unordered_map<std::string, bool> Saved;
  std::unordered_map<std::string, std::string> PlacedAt;
};

TCopyNames& CopyNames() {
  static TCopyNames names;
  return names;
}

// Whether `name` is an overflow folder's: the engine's mark, its word and
// digits only.
bool IsOverflowFolderName(std::string_view name) {
  constexpr std::string_view mark = engine::kOverflowPrefix;
  constexpr std::string_view word = engine::kOverflowWord;
  if (name.size() <= mark.size() + word.size()) return false;
  for (size_t i = 0; i < mark.size() + word.size(); ++i) {
    const char wanted = i < mark.size() ? mark[i] : word[i - mark.size()];
    if (std::tolower(static_cast<unsigned char>(name[i])) != wanted) return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(mark.size() + word.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// `path` without the overflow folders just above its name: the name handed
// out for a file that the engine placed in one of them. Nothing when no
// overflow folder lies just above the name.
std::optional<std::string> WithoutOverflowFolders(const std::string& path) {
  const size_t slash = path.rfind(platform::kPathDelim);
  if (slash == std::string::npos) return std::nullopt;
  size_t folderEnd = slash;  // the separator after the kept folders
  while (folderEnd > 0) {
    const size_t before = path.rfind(platform::kPathDelim, folderEnd - 1);
    if (before == std::string::npos) break;
    if (!IsOverflowFolderName(std::string_view(path).substr(before + 1, folderEnd - before - 1))) break;
    folderEnd = before;
  }
  if (folderEnd == slash) return std::nullopt;
  return path.substr(0, folderEnd) + path.substr(slash);
}

// The key of `path` in `table`: the path itself, else the name handed out
// for it when the engine placed it in an overflow folder. The caller holds
// copies.Mutex.
template <typename TTable>
typename TTable::iterator FindHandedOut(TTable& table, const std::string& path) {
  const auto found = table.find(path);
  if (found != table.end()) return found;
  // Most paths lie in no overflow folder: no second look-up, nothing made.
  const std::optional<std::string> handedOut = WithoutOverflowFolders(path);
  return handedOut ? table.find(*handedOut) : table.end();
}

// Where the file of the handed-out `name` lies. The caller holds copies.Mutex.
std::string PlaceOf(const TCopyNames& copies, const std::string& name) {
  const auto placed = copies.PlacedAt.find(name);
  return placed == copies.PlacedAt.end() ? name : placed->second;
}

// The earlier file of a copy (EarlierFileOfCopy). The caller holds
// copies.Mutex.
std::optional<std::string> EarlierFileLocked(TCopyNames& copies, const std::string& copyPath) {
  const auto found = FindHandedOut(copies.EarlierOf, copyPath);
  if (found == copies.EarlierOf.end()) return std::nullopt;
  return PlaceOf(copies, found->second);
}

// The names a search or "TempDownload" run gave its pictures: two pictures
// of one name (from two servers) are two files.
struct TTempNames {
  std::mutex Mutex;
  std::set<std::string> Given;
};

TTempNames& TempNames() {
  static TTempNames names;
  return names;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A name that may be joined to a folder: no separator, no NUL byte, not
// empty, "." or "..".
std::optional<std::string> UsableName(std::string name) {
  std::erase_if(name, [](char c) { return c == '/' || c == '\\' || c == '\0'; });
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string SafeValue(const std::string& value) {
  return foundation::SanitizeFileName(std::string_view(value));
}

struct TPathParts {
  std::string Folder;  // with its trailing separator; "" when there is none
  std::string Name;    // without the extension
  std::string Ext;     // with its dot; "" when there is none
};

TPathParts SplitPath(const std::string& path) {
  TPathParts parts;
  const size_t slash = path.rfind(platform::kPathDelim);
  parts.Folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  parts.Name = dot == std::string::npos ? name : name.substr(0, dot);
  parts.Ext = dot == std::string::npos ? std::string() : name.substr(dot);
  return parts;
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != platform::kPathDelim) folder.push_back(platform::kPathDelim);
  return folder;
}

bool FileExists(const std::string& path) {
  return foundation::IsExistingFile(path);
}

// What the table of names says of a candidate name: whether it was handed
// out, whether its file is saved, and where the engine placed that file when
// not at the name itself. Two looks that agree tell that nobody claimed or
// saved the name between them.
struct TNameEntry {
  bool HandedOut = false;
  bool Saved = false;
  std::optional<std::string> PlacedAt;
  bool operator==(const TNameEntry&) const = default;
};

// The caller holds copies.Mutex.
TNameEntry EntryOf(const TCopyNames& copies, const std::string& path) {
  TNameEntry entry;
  const auto given = copies.Saved.find(path);
  if (given == copies.Saved.end()) return entry;
  entry.HandedOut = true;
  entry.Saved = given->second;
  // Only a saved name's file is placed (NoteFileSaved).
  if (!entry.Saved) return entry;
  if (const auto placed = copies.PlacedAt.find(path); placed != copies.PlacedAt.end()) entry.PlacedAt = placed->second;
  return entry;
}

// folder + name + ext, or, when that exists already or was handed out in
// this run and is not saved yet, folder + "Temp" + name + ext (then "Temp2",
// "Temp3" ... while that is taken too); a "Temp" name is remembered as a copy
// of the earlier file. The disk is looked at without the lock (the main
// thread takes it for every saved file): a candidate found free is claimed
// under the lock only when the table still says of it what it said before
// the look, so threads naming files at once never get the same name.
std::string TargetName(const std::string& folder, const std::string& name, const std::string& ext) {
  const std::string base = WithSeparator(folder);
  const std::string plain = base + name + ext;
  TCopyNames& copies = CopyNames();
  std::string target = plain;
  for (int takenNames = 0;;) {
    TNameEntry seen;
    {
      std::lock_guard lock(copies.Mutex);
      seen = EntryOf(copies, target);
    }
    // A name is free again once its file is saved and gone (a deleted copy);
    // the file of a name placed elsewhere lies there.
    const bool taken =
        (seen.HandedOut && !seen.Saved) || FileExists(target) || (seen.PlacedAt && FileExists(*seen.PlacedAt));
    if (!taken) {
      std::lock_guard lock(copies.Mutex);
      // Claimed or saved meanwhile: the candidate is looked at again.
      if (!seen.HandedOut) {
        if (!copies.Saved.try_emplace(target, false).second) continue;
      } else {
        if (EntryOf(copies, target) != seen) continue;
        copies.Saved[target] = false;
      }
      if (target != plain) copies.EarlierOf[target] = plain;
      return target;
    }
    ++takenNames;
    target = base + kTempMark + (takenNames == 1 ? std::string() : std::to_string(takenNames)) + name + ext;
  }
}

// `base` with "1", "2", ... before `ext`: the first that names neither a file
// nor a picture given a name before. The caller holds names.Mutex.
std::string NumberedFreeName(const TTempNames& names, const std::string& base, const std::string& ext) {
  for (int64_t number = 1;; ++number) {
    std::string candidate = base + std::to_string(number) + ext;
    if (!FileExists(candidate) && !names.Given.contains(candidate)) return candidate;
  }
}

// A "TempDownload" picture's name in `folder`: the end of its URL, with "1",
// "2", ... before its extension when a file or an earlier picture of the
// run has that name. False (the name untouched) when the URL gives none.
bool TempPictureName(const std::string& folder, const engine::TGetRec& record, std::string& fileName) {
  const std::optional<std::string> name = FileNameOfURL(record.URL);
  if (!name) return false;
  const TPathParts parts = SplitPath(*name);
  const std::string base = WithSeparator(folder) + parts.Name;
  TTempNames& names = TempNames();
  std::lock_guard lock(names.Mutex);
  std::string candidate = base + parts.Ext;
  if (FileExists(candidate) || names.Given.contains(candidate)) candidate = NumberedFreeName(names, base, parts.Ext);
  names.Given.insert(candidate);
  fileName = candidate;
  return true;
}

// A thumbnail search's picture in `folder`: the end of its URL, as a saved
// file's name is chosen (a "Temp" copy beside an earlier file), except that
// a name an earlier picture of the run took gets a numbered free name: the
// engine fetches one file per name. False when the URL gives no name.
bool ThumbnailName(const std::string& folder, const engine::TGetRec& record, std::string& fileName) {
  const std::optional<std::string> name = FileNameOfURL(record.URL);
  if (!name) return false;
  const TPathParts parts = SplitPath(*name);
  const std::string base = WithSeparator(folder) + parts.Name;
  {
    TTempNames& names = TempNames();
    std::lock_guard lock(names.Mutex);
    if (names.Given.contains(base + parts.Ext)) {
      fileName = NumberedFreeName(names, base, parts.Ext);
      names.Given.insert(fileName);
      return true;
    }
    names.Given.insert(base + parts.Ext);
  }
  fileName = TargetName(folder, parts.Name, parts.Ext);
  return true;
}

}  // namespace

void PublishLocalNameSettings(const engine::TDClass& project, TLocalNameSettings settings) {
  auto snapshot = std::make_shared<TPublished>(std::move(settings));
  TSettingsStore& store = SettingsStore();
  std::lock_guard lock(store.Mutex);
  store.ByProject[&project] = std::move(snapshot);
}

void ForgetLocalNameSettings(const engine::TDClass& project) {
  TSettingsStore& store = SettingsStore();
  std::lock_guard lock(store.Mutex);
  store.ByProject.erase(&project);
}

std::optional<std::string> EarlierFileOfCopy(const std::string& copyPath) {
  TCopyNames& copies = CopyNames();
  std::lock_guard lock(copies.Mutex);
  return EarlierFileLocked(copies, copyPath);
}

std::optional<std::string> NoteFileSaved(const std::string& path) {
  // The name handed out for a file in an overflow folder is made once, and
  // before the lock: the parsers' hook calls wait for it.
  const std::optional<std::string> handedOut = WithoutOverflowFolders(path);
  const auto find = [&path, &handedOut](auto& table) {
    const auto found = table.find(path);
    return found != table.end() || !handedOut ? found : table.find(*handedOut);
  };
  TCopyNames& copies = CopyNames();
  std::lock_guard lock(copies.Mutex);
  if (const auto found = find(copies.Saved); found != copies.Saved.end()) {
    found->second = true;
    if (found->first != path) copies.PlacedAt.insert_or_assign(found->first, path);
  }
  // A run that made no copy has nothing to look up.
  if (copies.EarlierOf.empty()) return std::nullopt;
  const auto earlier = find(copies.EarlierOf);
  if (earlier == copies.EarlierOf.end()) return std::nullopt;
  return PlaceOf(copies, earlier->second);
}

bool AwaitsSave(const std::string& path) {
  TCopyNames& copies = CopyNames();
  std::lock_guard lock(copies.Mutex);
  const auto found = FindHandedOut(copies.Saved, path);
  return found != copies.Saved.end() && !found->second;
}

std::string SavedPlace(const std::string& path) {
  TCopyNames& copies = CopyNames();
  std::lock_guard lock(copies.Mutex);
  return PlaceOf(copies, path);
}

void ForgetCopyNames() {
  {
    TCopyNames& copies = CopyNames();
    std::lock_guard lock(copies.Mutex);
    copies.EarlierOf.clear();
    copies.Saved.clear();
    copies.PlacedAt.clear();
  }
  TTempNames& names = TempNames();
  std::lock_guard lock(names.Mutex);
  names.Given.clear();
}

std::optional<std::string> ApplyNameMask(const std::string& mask, int32_t counter, const std::string& fileName,
                                         const std::string& caption, const std::string& startURL) {
  std::string pattern = mask;
  ReplaceAll(pattern, "&gt;", ">");
  ReplaceAll(pattern, "&lt;", "<");
  // Each value is made when the mask first asks for it: the hook runs for
  // every URL a crawl admits, and most masks use one or two of them.
  const std::string* const sources[] = {nullptr, &fileName, &caption, &startURL};
  std::optional<std::string> values[std::size(sources)];
  const auto value = [&](int index) -> const std::string& {
    std::optional<std::string>& made = values[index];
    if (!made) made = index == 0 ? std::to_string(counter) : SafeValue(*sources[index]);
    return *made;
  };
  // One pass: a value put in is never looked at again, so a caption that
  // reads "<i>" stays as it is.
  std::string result;
  for (size_t at = 0; at < pattern.size();) {
    const TPlaceholder* match = nullptr;
    for (const TPlaceholder& placeholder : kPlaceholders) {
      if (std::string_view(pattern).substr(at).starts_with(placeholder.Text)) {
        match = &placeholder;
        break;
      }
    }
    if (match == nullptr) {
      result.push_back(pattern[at++]);
      continue;
    }
    result += value(match->Value);
    at += match->Text.size();
  }
  return UsableName(std::move(result));
}

std::optional<std::string> FileNameOfURL(const std::string& url) {
  std::string name = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
  // Each round turns at least one "%" and its two characters into a byte,
  // so the loop ends.
  while (name.find('%') != std::string::npos) name = FormUrlDecode(name);
  return UsableName(std::move(name));
}

void MakeLocalFileName(engine::TDClass& project, engine::TGetRec& record, std::string& fileName) {
  const std::shared_ptr<TPublished> published = SettingsOf(project);
  if (!published) return;
  const TLocalNameSettings& s = published->Settings;

  if (!published->ProjectFileSeen.load(std::memory_order_relaxed)) {
    if (!FileExists(s.BaseFolder + s.Caption + kProjectFileExtension)) {
      // No project of the window: only a "TempDownload" project's pictures
      // are named here, in the temporary folder.
      if (s.Mode == kTempDownloadProject) TempPictureName(s.TempFolder, record, fileName);
      return;
    }
    published->ProjectFileSeen.store(true, std::memory_order_relaxed);
  }

  std::string name = fileName;
  if (!s.Mask.empty()) {
    const int32_t counter = DownloadSession().MaskFileCounter.Next();
    const TPathParts parts = SplitPath(fileName);
    const std::string folder = WithSeparator(s.Folder.value_or(s.BaseFolder));
    if (!published->MaskFolderMade.load(std::memory_order_relaxed) &&
        foundation::WideForceDirectories(foundation::Utf8ToWide(folder))) {
      published->MaskFolderMade.store(true, std::memory_order_relaxed);
    }
    const std::optional<std::string> masked = ApplyNameMask(s.Mask, counter, parts.Name, s.Caption, s.StartURL);
    if (masked && parts.Name + parts.Ext != s.DefaultPage) name = folder + *masked + parts.Ext;
  }

  TPathParts parts = SplitPath(name);
  if (s.Mode == kThumbnailSearchProject) {
    ThumbnailName(parts.Folder, record, fileName);
    return;
  }
  // A "@" in the file name (not in its folders: the engine files other
  // schemes under folders such as "ftp@") ends the name, unless nothing of
  // the name would be left.
  size_t at = parts.Name.find('@');
  if (at == std::string::npos && (at = parts.Ext.find('@')) != std::string::npos) at += parts.Name.size();
  if (at != std::string::npos && at > 0) {
    TPathParts cut = SplitPath((parts.Name + parts.Ext).substr(0, at));
    parts.Name = std::move(cut.Name);
    parts.Ext = std::move(cut.Ext);
  }
  fileName = TargetName(parts.Folder, parts.Name, parts.Ext);
}

}  // namespace vt::ui
