// Handing a download over to the external download manager program: files
// above a type group's maximum size whose group says so are fetched by that
// program instead of the crawler.
//
// Hand-offs are queued; one delivery thread (TRunTL) at a time finds the
// program's main window (class "TMainForm", the caption from the registry),
// starts the program from its App Paths entry when the window is missing,
// and hands every queued entry to the window as one copy-data block. The
// queue and the process-wide slot of the running thread are guarded by the
// engine's hand-off lock. When no window can be found the queued entries are
// dropped and the next hand-off starts a new thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/named_windows.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace vt::engine {

// The back file the download manager reports to, in the engine's data folder.
inline constexpr char kHandOffBackFileName[] = "TLBkFile.dat";

// Where the program and its window are found. The caption keeps its
// trailing blank.
inline constexpr char kDownloadManagerWindowClass[] = "TMainForm";
inline constexpr char kDownloadManagerKey[] = "SOFTWARE\\Quorvane\\Tollimer";
inline constexpr char kDownloadManagerCaptionValue[] = "TLCaption";
inline constexpr char kDownloadManagerDefaultCaption[] = "Tollimer ";
inline constexpr char kDownloadManagerAppPathKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tollimer.exe";

// After starting the program its window is looked for this many times, this
// far apart.
inline constexpr int kManagerWindowPolls = 501;
inline constexpr int kManagerWindowPollMs = 100;

// One queued download.
struct THandOffEntry {
  std::string URL;  // with the connection's credentials when it had a user
  std::string Referer;
  std::string Path;  // the local file name the download is meant for
  std::string PostData;
};

// The copy-data text of one entry: "Key=value" lines joined by CR LF, no
// CR LF after the last. `cookies` (the cookie text the store has for the
// URL) adds a "CustomHeaders=" line when not empty.
std::string HandOffMessage(const THandOffEntry& entry, platform::TWindowHandle backWindow, const std::string& backFile,
                           int32_t projectID, const std::string& cookies);

// Queues one download for the download manager and starts a delivery thread
// when none runs. `backWindow`, `backFile` and `projectID` hold for every
// entry still queued. Main thread (the cookie switch of the download client
// is read here).
void HandOffToDownloadManager(const std::string& url, const std::string& referer, const std::string& path,
                              int32_t projectID, platform::TWindowHandle backWindow, const std::string& postData,
                              const std::string& backFile);

// The caption the program's window has: the registry's "TLCaption", else
// the default. Any thread.
std::string DownloadManagerCaption();
// The program named by its App Paths entry; empty when there is none. Any thread.
std::string DownloadManagerProgram();

// The delivery thread. Owned by the engine's hand-off thread list; teardown
// ends it: it stops waiting for a starting program at once, and stops
// delivering when a block finds no answer.
class TRunTL : public platform::TThread {
 public:
  TRunTL() = default;
  ~TRunTL() override;

  // Guarded by the hand-off lock; the four lists are kept in step.
  std::deque<std::string> QueuedUrls;
  std::deque<std::string> Referers;
  std::deque<std::string> Paths;
  std::deque<std::string> PostData;
  platform::TWindowHandle BackWindow = platform::kNoWindow;
  std::string BackFile;
  int32_t ProjectID = 0;
  // Whether the download client shares the cookie store (its switch at the
  // latest hand-off): only then do blocks carry the URL's cookies.
  bool UseCookies = false;

 protected:
  void Execute() override;

 private:
  // The program's window, starting the program when it is missing.
  std::optional<platform::TFoundWindow> FindOrStartManager();
  // Takes the first entry off the lists and makes its text; false (the slot
  // cleared) when the lists are empty.
  bool TakeNextMessage(std::string& text);
  // The cookie text the store has for `url` when cookies are shared.
  static std::string CookiesFor(const std::string& url, bool useCookies);
  // Clears the process-wide slot when it still holds this thread.
  void Leave();
};

// Delivery threads started by this process so far.
int32_t HandOffThreadsStarted();
// Whether a delivery thread holds the slot now.
bool HandOffThreadRunning();

}  // namespace vt::engine
