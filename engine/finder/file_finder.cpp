/*
 * Runs text searches over a copy of a project's map entries on finder threads. Search copies the
 * scope, ties finder and search together, lists the search and only then starts the thread;
 * Execute walks the entries, Check turns a matching one into a line, and readers poll by search
 * number. Where both locks are needed, the list's lock is taken before the search's own, and
 * finders never take the list's. A finder holds a reference to its search, so StopSearches ends
 * the finders before it frees the searches.
 */
#include "engine/finder/file_finder.h"

#include <algorithm>
#include <utility>

#include "engine/admission/url_text.h"
#include "engine/model/folders.h"
#include "engine/model/project.h"
#include "engine/project/engine_threads.h"
#include "foundation/containers/map_strings.h"
#include "foundation/text/markup_escape.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "script/search/page_search.h"

namespace vt::engine {

namespace {

constexpr char kMapSeparator = foundation::TMapStringsA::kComponentSeparator;
constexpr char kValueSeparator = foundation::TMapStringsA::kValueSeparator;

struct TSearchList {
  std::mutex Mutex;
  // Held by pointer, so a search keeps its address when the vector grows under a running finder.
  std::vector<std::unique_ptr<TStringListSearch>> Searches;
};

TSearchList& SearchList() {
  static TSearchList list;
  return list;
}

// Calls `read` with search `index` under the list's lock; nothing when out of range.
template <typename TRead>
auto WithSearch(int32_t index, TRead read) -> std::optional<decltype(read(std::declval<TStringListSearch&>()))> {
  TSearchList& list = SearchList();
  // Held while `read` runs, so StopSearches cannot take the search away meanwhile; `read` must
  // therefore return a copy, not a reference into the search.
  std::lock_guard lock(list.Mutex);
  if (index < 0 || static_cast<size_t>(index) >= list.Searches.size()) return std::nullopt;
  return read(*list.Searches[static_cast<size_t>(index)]);
}

std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::string WithTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != '/' && path.back() != kMapSeparator) path += kMapSeparator;
  return path;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsRegularFile(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) == 0;
}

}  // namespace

void TStringListSearch::Add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

int32_t TStringListSearch::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(lines_.size());
}

std::optional<std::string> TStringListSearch::Line(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= lines_.size()) return std::nullopt;
  return lines_[static_cast<size_t>(index)];
}

void TStringListSearch::SetFinder(TDFinder* finder) {
  std::lock_guard lock(mutex_);
  finder_ = finder;
}

void TStringListSearch::StopFinder() {
  std::lock_guard lock(mutex_);
  // Called inside the lock: if it were released first, the finder could clear the pointer and be
  // destroyed between the test and this call.
  if (finder_ != nullptr) finder_->Terminate();
}

bool TStringListSearch::FinderRunning() const {
  std::lock_guard lock(mutex_);
  return finder_ != nullptr;
}

std::string FinderResultLine(const std::string& link, const std::string& before, const std::string& match,
                             const std::string& after) {
  // Quotes are escaped too, because the link also goes into a double-quoted attribute, which a
  // bare quote would end.
  const auto escape = [](std::string_view text) {
    return foundation::EscapeMarkup(text, foundation::TQuotes::kEscape);
  };
  const std::string href = escape(link);
  return "<li><a href=\"" + href + "\">" + href + "</a><br />" + escape(before) + "<b>" + escape(match) + "</b>" +
         escape(after) + "</li>";
}

TFinderScope FinderScopeOf(TDClass& project) {
  TFinderScope scope;
  const std::string folder = WithTrailingSeparator(project.DownloadFolder());
  scope.DownloadFolder = Replaced(folder, platform::kPathDelim, kMapSeparator);
  const bool ownFolder = project.Folder != nullptr && WithTrailingSeparator(project.Folder->Directory()) == folder;
  scope.LinkPrefix = "/" + (ownFolder ? project.Folder->Caption : std::to_string(project.IID)) + "/";

  // A loaded map is the newest (it may hold entries not saved yet).
  std::unique_ptr<foundation::TMapStringsA> copy;
  const foundation::TMapStringsA* map = project.Map.get();
  if (map == nullptr) {
    // `copy` owns the loaded map until the entries are copied out below; `map` only points at it.
    copy = project.LoadMapCopy();
    map = copy.get();
  }
  const int count = map->GetCount();
  scope.Entries.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) map->GetItem(i, scope.Entries[static_cast<size_t>(i)]);
  return scope;
}

TDFinder::TDFinder(std::string text, TFinderScope scope, TStringListSearch& search, bool typeFilter)
    : text_(std::move(text)), scope_(std::move(scope)), search_(search), typeFilter_(typeFilter) {}

// Waits here, not in the base class, because Execute reads text_ and scope_, which are destroyed
// as soon as this body ends.
TDFinder::~TDFinder() {
  Terminate();
  WaitFor();
}

std::optional<std::string> TDFinder::Check(const std::string& path, const std::string& info) {
  // Folder and names compare without case, as the map does; the file itself
  // is opened by its stored spelling.
  const std::string& folder = scope_.DownloadFolder;
  // The folder's trailing separator is part of the comparison: with "c:\dl\", "C:\DL\a.html"
  // passes and "c:\dl2\a.html" does not. The folder itself is no longer than the prefix and is
  // skipped.
  if (path.size() <= folder.size() ||
      LowerAscii(std::string_view(path).substr(0, folder.size())) != LowerAscii(folder)) {
    return std::nullopt;
  }
  if (typeFilter_) {
    // "text/html" and "application/pdf" pass, "image/jpeg" does not, and "text/css" is refused
    // although it contains "text/". An entry without info passes, since its type is unknown.
    const bool text = Contains(info, "pdf") || Contains(info, "text/");
    if (Contains(info, "/css") || (!info.empty() && !text)) return std::nullopt;
  }
  const std::string file = Replaced(path, kMapSeparator, platform::kPathDelim);
  if (!IsRegularFile(file)) return std::nullopt;
  std::string before, match, after;
  // An empty query skips the text search, so every file that got this far gives a line with empty
  // excerpts.
  if (!text_.empty()) {
    uint32_t checksum = 0;
    // The excerpts are passed as after, match, before; all three are strings, so swapping them
    // would still compile.
    if (!script::SearchTextInFile(file, nullptr, 0, false, after, match, before, checksum, false, text_)) {
      return std::nullopt;
    }
  }
  const std::string link = scope_.LinkPrefix + Replaced(path.substr(folder.size()), kMapSeparator, '/');
  return FinderResultLine(link, before, match, after);
}

void TDFinder::Execute() {
  const size_t count = scope_.Entries.size();
  std::string previous;
  for (size_t i = 0; i < count && !Terminated(); ++i) {
    // The division is safe because the loop body needs a count above 0. Three entries give 0, 33
    // and 66, so 100 is not reached before kSearchDone.
    search_.SetProgress(static_cast<int32_t>(i * 100 / count));
    const std::string& entry = scope_.Entries[i];
    const size_t tab = entry.find(kValueSeparator);
    const std::string path = entry.substr(0, tab);
    std::string info;
    // Only the first field after the path is the info: "path TAB text/html TAB /" gives
    // "text/html". Without a tab the whole entry is the path.
    if (tab != std::string::npos) {
      const size_t next = entry.find(kValueSeparator, tab + 1);
      info = entry.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
    }
    std::string key = LowerAscii(Replaced(path, '/', kMapSeparator));
    // Only neighbours are compared, so a, a, b, a is checked three times. The key is kept even
    // when Check refuses the entry, so the first of a run decides with its info.
    if (key == previous) continue;
    previous = std::move(key);
    if (std::optional<std::string> line = Check(path, info)) search_.Add(std::move(*line));
  }
  // Also reached after Terminate, so a stopped search reads as done too. The last line is already
  // added by now, and the search is not touched once the finder pointer is cleared.
  search_.SetProgress(kSearchDone);
  search_.SetFinder(nullptr);
}

int32_t TQNClass::Search(const std::string& text) {
  auto* project = dynamic_cast<TDClass*>(this);
  if (project == nullptr) return -1;
  auto search = std::make_unique<TStringListSearch>(project);
  auto finder = std::make_unique<TDFinder>(text, FinderScopeOf(*project), *search, true);
  // Must come before the start: a quick finder could otherwise clear the pointer first, and this
  // call would then leave it set for good.
  search->SetFinder(finder.get());
  TStringListSearch* started = search.get();
  int32_t number;
  {
    TSearchList& list = SearchList();
    std::lock_guard lock(list.Mutex);
    number = static_cast<int32_t>(list.Searches.size());
    list.Searches.push_back(std::move(search));
  }
  if (!EngineThreads(TEngineThreadKind::kFinder).Start(std::move(finder))) {
    // No thread will run Execute, so its closing steps are done here; otherwise a caller polling
    // for kSearchDone would wait forever.
    started->SetFinder(nullptr);
    started->SetProgress(kSearchDone);
  }
  return number;
}

std::optional<int32_t> SearchProgress(int32_t search) {
  return WithSearch(search, [](TStringListSearch& s) { return s.Progress(); });
}

std::optional<int32_t> SearchResultCount(int32_t search) {
  return WithSearch(search, [](TStringListSearch& s) { return s.Count(); });
}

std::optional<std::string> SearchResultLine(int32_t search, int32_t line) {
  // The outer optional is empty for an unknown search number, the inner one for a line out of
  // range; the caller sees nothing in both cases.
  std::optional<std::optional<std::string>> found =
      WithSearch(search, [line](TStringListSearch& s) { return s.Line(line); });
  return found ? *found : std::nullopt;
}

void StopSearches() {
  TSearchList& list = SearchList();
  {
    std::lock_guard lock(list.Mutex);
    // Every finder is told first and waited for afterwards, so they wind down together.
    for (const auto& search : list.Searches) search->StopFinder();
  }
  // The searches go only after every finder that fills them has ended.
  EngineThreads(TEngineThreadKind::kFinder).EndAll();
  // Declared outside the locked block, so the searches are destroyed after the lock is released.
  std::vector<std::unique_ptr<TStringListSearch>> searches;
  {
    std::lock_guard lock(list.Mutex);
    searches.swap(list.Searches);
  }
}

}  // namespace vt::engine
