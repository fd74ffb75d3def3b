// The download-session state the main window's download parts share: the
// kind of the project being worked on, the saved-file counters of the
// window, the counter of the "<i>" mask placeholder, and the three session
// lists. One set for the whole program.
//
// Main thread only, except MaskFileCounter (atomic: the local-name hook
// counts on parser threads) and SearchLinkList (behind SearchLinkListLock:
// the web search collects its links on parser threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vt::ui {

// ProjectMode values.
inline constexpr int32_t kOrdinaryProject = 0;
// A web image search that downloads the full-size pictures of its results.
inline constexpr int32_t kFullSizeSearchProject = 1;
// A web image search that keeps the result thumbnails.
inline constexpr int32_t kThumbnailSearchProject = 2;
// The temporary project "TempDownload" that fetches full-size pictures for
// thumbnails.
inline constexpr int32_t kTempDownloadProject = 3;

// The URL patterns of the two web image searches, as found in a project's
// decoded "rfilesin".
inline constexpr char kFullSizeSearchPattern[] = "imgres?imgurl=";
inline constexpr char kThumbnailSearchPattern[] = "q=tbn:";

// The mode a project's decoded "rfilesin" text stands for: the thumbnail
// search when it holds "q=tbn:" (whatever else it holds), else the
// full-size search when it holds "imgres?imgurl=", else an ordinary
// project. Building a project and selecting one both ask here, so the two
// always agree.
int32_t ProjectModeOfPatterns(std::string_view decodedRFilesIn);

// A 32-bit counter that any thread may count up while the main thread sets
// it. Copies take the value it has at that moment.
class TAtomicCounter {
 public:
  TAtomicCounter(int32_t value = 0) : value_(value) {}
  TAtomicCounter(const TAtomicCounter& other) : value_(other.value_.load()) {}
  TAtomicCounter& operator=(const TAtomicCounter& other) {
    value_ = other.value_.load();
    return *this;
  }
  TAtomicCounter& operator=(int32_t value) {
    value_ = value;
    return *this;
  }
  operator int32_t() const { return value_.load(); }
  // Adds one and returns the counter's new value, which no other caller
  // gets.
  int32_t Next() { return value_.fetch_add(1) + 1; }

 private:
  std::atomic<int32_t> value_;
};

struct TDownloadSession {
  // Kind of the project most recently built or selected (the values above).
  int32_t ProjectMode = kOrdinaryProject;
  // ProjectMode as it was before a "TempDownload" project started.
  int32_t SavedProjectMode = kOrdinaryProject;
  // Saved files of the run are counted below, and the results view is not
  // reset at start.
  bool CountSavedInWindow = false;
  // Files and bytes saved in this run. The bytes are 64-bit: a run may well
  // save more than 2 GiB.
  int32_t WindowSavedFiles = 0;
  int64_t WindowSavedBytes = 0;
  // The value of the "<i>" placeholder of file-naming masks; -1 until the
  // first start. Each masked name takes the value its own increment gave.
  TAtomicCounter MaskFileCounter = -1;
  // The start URL of the running project has already been replaced once.
  bool URLMovedHandled = false;
  // Pairs from web-search result pages: a thumbnail id, two TAB characters,
  // the URL of the full-size picture. Read and written under
  // SearchLinkListLock only.
  std::vector<std::string> SearchLinkList;
  // Local paths of the pictures saved by a "TempDownload" project, and the
  // URL each of them was fetched from (by its path).
  std::vector<std::string> FullSizeFileList;
  std::map<std::string, std::string> FullSizeURLs;
  // Lower-case local file names handed out in the current run.
  std::vector<std::string> RunFileNameList;
};

// The program's one session state.
TDownloadSession& DownloadSession();
// Back to the state of a fresh start (the lists emptied).
void ResetDownloadSession();
// The lock of DownloadSession().SearchLinkList.
std::mutex& SearchLinkListLock();

}  // namespace vt::ui
