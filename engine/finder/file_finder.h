// Searching a project's saved files for a text.
//
// TQNClass::Search takes what the search needs from the project on the main
// thread (the entries of its map, its download folder and the link prefix)
// and starts a finder thread (TDFinder) over that copy, so the finder never
// touches the project. The finder checks every map entry that names a text
// file under the download folder with the page text search and adds one
// HTML list item per matching file to its search (TStringListSearch). Every
// search stays in the process-wide search list until StopSearches; its
// number is its index there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace vt::engine {

class TDClass;
class TDFinder;

// Progress of a search that has ended.
inline constexpr int32_t kSearchDone = 101;

// One search: the result lines, the project searched and the progress (0 to
// 100 while the finder runs, kSearchDone afterwards). Lines are added by the
// finder and read by any thread; every member is thread-safe.
class TStringListSearch {
 public:
  explicit TStringListSearch(const TDClass* project) : project_(project) {}
  TStringListSearch(const TStringListSearch&) = delete;
  TStringListSearch& operator=(const TStringListSearch&) = delete;

  void Add(std::string line);
  int32_t Count() const;
  // A copy of line `index`; nothing when out of range.
  std::optional<std::string> Line(int32_t index) const;
  int32_t Progress() const { return progress_.load(); }
  void SetProgress(int32_t progress) { progress_.store(progress); }
  // The project searched; only for comparison (it may be gone).
  const TDClass* Project() const { return project_; }

  // The finder while it runs. The finder clears it, under the same lock,
  // before it ends, so a finder seen here is alive.
  void SetFinder(TDFinder* finder);
  // Tells a finder that still runs to end.
  void StopFinder();
  bool FinderRunning() const;

 private:
  const TDClass* project_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  TDFinder* finder_ = nullptr;
  std::atomic<int32_t> progress_{0};
};

// What a finder walks, copied from the project when the search starts.
struct TFinderScope {
  // The project map's entries: "path", or "path TAB info ...", with "\"
  // between path components.
  std::vector<std::string> Entries;
  // The download folder in the map's form: "\" separators and a trailing "\".
  std::string DownloadFolder;
  // Put before a file's path below the download folder to make its link:
  // "/" + the folder's caption + "/" when the project's folder has the
  // project's download folder, else "/" + the project's IID + "/".
  std::string LinkPrefix;
};

// The scope of `project`: the entries of its map as loaded now (its map
// file when the map is not loaded). Main thread.
TFinderScope FinderScopeOf(TDClass& project);

// The finder thread: walks the scope and fills the search. Started through
// the engine's finder thread list, which owns it.
class TDFinder : public platform::TThread {
 public:
  // `typeFilter`: only pages, text and PDF files (style sheets excluded).
  TDFinder(std::string text, TFinderScope scope, TStringListSearch& search, bool typeFilter);
  ~TDFinder() override;

 protected:
  void Execute() override;

 private:
  // The result line of map entry `entry`, or nothing when it is skipped.
  std::optional<std::string> Check(const std::string& path, const std::string& info);

  const std::string text_;
  const TFinderScope scope_;
  TStringListSearch& search_;
  const bool typeFilter_;
};

// The list item of one matching file: the link to it, and the text around
// the match with the match in bold, all escaped.
std::string FinderResultLine(const std::string& link, const std::string& before, const std::string& match,
                             const std::string& after);

// The search list. Any thread; nothing for a number out of range.
std::optional<int32_t> SearchProgress(int32_t search);
std::optional<int32_t> SearchResultCount(int32_t search);
std::optional<std::string> SearchResultLine(int32_t search, int32_t line);

// At teardown: tells every running finder to end, waits for them, then frees
// every search and empties the list. Main thread.
void StopSearches();

}  // namespace vt::engine
