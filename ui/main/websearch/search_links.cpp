/*
 * Pairs thumbnail ids with picture URLs and settles file names while an image search downloads. A
 * link goes from CollectImageSearchLink through AddSearchLink, which has SearchLinkEntry cut it
 * into an entry, and SearchLinkPicture reads the picture back by id; SearchLinkList is touched
 * only under SearchLinkListLock. ImageSearchHeaders works apart from that list: it takes names
 * from SearchPictureName and NumberedFreeName and notes them in RunFileNameList, which is used
 * without a lock and so must stay on one thread.
 */
#include "ui/main/websearch/search_links.h"

#include <algorithm>
#include <mutex>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/scheduler/connection.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/ascii.h"
#include "platform/environment.h"
#include "ui/dialogs/form_url_encoding.h"
#include "ui/main/store/download_session.h"

namespace vt::ui {

namespace {

constexpr char kEntrySeparator[] = "\t\t";

std::string Lower(const std::string& text) {
  return foundation::WideToUtf8(foundation::WideLowerCase(foundation::Utf8ToWide(text)));
}

bool Exists(const std::string& path) {
  return foundation::WidePathExists(foundation::Utf8ToWide(path));
}

int32_t ModeOf(const engine::TDClass& project) {
  std::string patterns;
  for (const std::string& line : project.RFileIn) patterns += line + "\n";
  return ProjectModeOfPatterns(patterns);
}

// Compares exactly, so the caller lowers the name first; Remember lowers what it adds.
bool Listed(const std::vector<std::string>& list, const std::string& lowerName) {
  return std::find(list.begin(), list.end(), lowerName) != list.end();
}

void Remember(const std::string& name) {
  std::vector<std::string>& list = DownloadSession().RunFileNameList;
  const std::string lower = Lower(name);
  if (!Listed(list, lower)) list.push_back(lower);
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != platform::kPathDelim) folder.push_back(platform::kPathDelim);
  return folder;
}

}  // namespace

std::optional<std::string> SearchLinkEntry(const std::string& link) {
  const size_t mark = link.find(kResultLinkMark);
  if (mark == std::string::npos) return std::nullopt;
  const size_t start = mark + sizeof(kResultLinkMark) - 1;
  const size_t amp = link.find('&', start);
  const std::string picture = amp == std::string::npos ? std::string() : link.substr(start, amp - start);
  const size_t firstAmp = link.find('&');
  if (firstAmp == std::string::npos) return std::nullopt;
  // The key is sought only after the link's first "&", so one inside the picture's own text before
  // it is passed over.
  const size_t key = link.find(kThumbnailIdKey, firstAmp + 1);
  if (key == std::string::npos) return std::nullopt;
  const size_t idStart = key + sizeof(kThumbnailIdKey) - 1;
  const size_t colon = link.find(':', idStart);
  // "tbnid=AB12:&h=1" ends at the colon and gives "AB12"; "tbnid=Q9&w=3" has no colon, so the rest
  // of the link is taken and cut at "&" below.
  const std::string id = link.substr(idStart, colon == std::string::npos ? std::string::npos : colon - idStart);
  // An id cut by "&" holds only what precedes it.
  const std::string cleanId = id.substr(0, id.find('&'));
  if (cleanId.empty()) return std::nullopt;
  return cleanId + kEntrySeparator + picture;
}

void AddSearchLink(const std::string& link) {
  const std::optional<std::string> entry = SearchLinkEntry(link);
  if (!entry) return;
  const std::string lower = Lower(*entry);
  // The lock covers both the search and the append; released between them, two threads could each
  // miss the other's entry and add it twice.
  std::lock_guard lock(SearchLinkListLock());
  std::vector<std::string>& list = DownloadSession().SearchLinkList;
  for (const std::string& known : list) {
    if (Lower(known) == lower) return;
  }
  list.push_back(*entry);
}

void CollectImageSearchLink(const engine::TDClass& project, const std::string& link) {
  // This plain text test comes first because ModeOf joins all the project's patterns anew on each
  // call.
  if (link.find(kResultLinkMark) == std::string::npos) return;
  if (ModeOf(project) != kThumbnailSearchProject) return;
  AddSearchLink(link);
}

std::optional<std::string> SearchLinkPicture(const std::string& id) {
  // The separator is part of the key, so "AB" does not match the entry of "ABC".
  const std::string key = id + kEntrySeparator;
  std::lock_guard lock(SearchLinkListLock());
  for (const std::string& entry : DownloadSession().SearchLinkList) {
    if (entry.starts_with(key)) return entry.substr(key.size());
  }
  return std::nullopt;
}

void ClearSearchLinks() {
  std::lock_guard lock(SearchLinkListLock());
  DownloadSession().SearchLinkList.clear();
}

std::optional<std::string> SearchPictureName(const std::string& url) {
  const size_t slash = url.rfind('/');
  std::string name = FormUrlDecode(FormUrlDecode(slash == std::string::npos ? url : url.substr(slash + 1)));
  // NUL bytes go before the tests below, so a name such as "." NUL "." is seen as ".." and
  // refused.
  std::erase(name, '\0');
  const size_t last = name.find_last_of("/\\");
  if (last != std::string::npos) name.erase(0, last + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string NumberedFreeName(const std::string& fileName) {
  const size_t slash = fileName.rfind(platform::kPathDelim);
  const size_t dot = fileName.rfind('.');
  // A dot counts only after the last separator: "a.b/readme" has no extension and becomes
  // "a.b/readme1".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = hasExt ? fileName.substr(0, dot) : fileName;
  const std::string ext = hasExt ? fileName.substr(dot) : std::string();
  const std::vector<std::string>& list = DownloadSession().RunFileNameList;
  // The name returned is not noted in the list; a caller that uses it must call Remember, or the
  // next call may return it again.
  for (int64_t number = 1;; ++number) {
    std::string candidate = base + std::to_string(number) + ext;
    if (!Exists(candidate) && !Listed(list, Lower(candidate))) return candidate;
  }
}

void ImageSearchHeaders(engine::TGetRec& record) {
  const int32_t mode = DownloadSession().ProjectMode;
  if (mode != kFullSizeSearchProject && mode != kThumbnailSearchProject && mode != kTempDownloadProject) return;
  const std::string& url = record.URL;
  const size_t mark = url.find(kThumbnailSearchPattern);
  if (mode != kThumbnailSearchProject && mark != std::string::npos) {
    std::string picture = url.substr(std::min(url.size(), mark + sizeof(kThumbnailSearchPattern)));
    if (const size_t colon = picture.find(':'); colon != std::string::npos) picture.erase(0, colon + 1);
    record.URL = picture;
    const std::string folder = WithSeparator(record.Path);
    const std::optional<std::string> name = SearchPictureName(picture);
    // A folder alone, ending in its separator, gives the bare number as the name, such as "1".
    record.FName = name ? folder + *name : NumberedFreeName(folder);
    if (record.Client != nullptr) record.Client->Restart();
    // The new name is neither checked nor remembered here. If the handler runs again for this
    // record and the new URL lacks the pattern, the steps below do both.
    return;
  }
  if (record.FName.empty()) return;
  if (Exists(record.FName) || Listed(DownloadSession().RunFileNameList, Lower(record.FName))) {
    const std::string numbered = NumberedFreeName(record.FName);
    // The taken name is noted too, so a file already on disk counts as given out for the rest of
    // the run.
    Remember(record.FName);
    record.FName = numbered;
  }
  Remember(record.FName);
}

}  // namespace vt::ui
