/*
 * Delivers queued downloads to another program's window, one blocking message at a time, from a
 * background thread. HandOffToDownloadManager fills the lists of the thread in Slot, or makes a
 * new one; Execute finds the window and then drains the lists through TakeNextMessage. Queueing
 * and the check for empty lists, which also clears Slot, use the same lock, so an entry cannot be
 * queued on a thread that has already found its lists empty. Slow work such as starting the
 * program, reading cookies and sending is done outside that lock.
 */
#include "engine/handoff/hand_off.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "engine/model/engine_locks.h"
#include "engine/project/engine_threads.h"
#include "foundation/text/encoding.h"
#include "net/client/http_client.h"
#include "platform/internet.h"
#include "platform/path_parts.h"
#include "platform/process_start.h"
#include "platform/registry.h"

namespace vt::engine {

namespace {

constexpr char kLineBreak[] = "\r\n";
constexpr char kCookieHeader[] = "Cookie: ";

// The running delivery thread or null; guarded by the hand-off lock.
TRunTL* Slot = nullptr;
// Atomic because it is counted and read without the hand-off lock.
std::atomic<int32_t> ThreadsStarted{0};

// The fallback covers a missing value and one that is not a string type.
std::string StringValue(platform::TRegRoot root, const char* key, const char* name, const std::string& fallback) {
  platform::TRegValue value;
  if (!platform::RegQueryValue(root, key, name, &value)) return fallback;
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) return fallback;
  return value.Text();
}

std::optional<platform::TFoundWindow> FindManagerWindow() {
  return platform::FindNamedWindow(kDownloadManagerWindowClass, DownloadManagerCaption());
}

}  // namespace

std::string HandOffMessage(const THandOffEntry& entry, platform::TWindowHandle backWindow, const std::string& backFile,
                           int32_t projectID, const std::string& cookies) {
  // Lines with fixed content have their whole text in the key and an empty value.
  const std::pair<const char*, std::string> lines[] = {
      {"Url=", entry.URL},
      {"Referer=", entry.Referer},
      {"Priority=4", ""},
      {"Path=", entry.Path},
      {"Mode=Start", ""},
      {"Category=0", ""},
      {"DoNotRename=True", ""},
      {"DeleteWhenDone=True", ""},
      {"NoDescription=True", ""},
      {"BackWindow=", std::to_string(backWindow)},
      {"BackFile=", backFile},
      {"ProjectID=", std::to_string(projectID)},
      {"POSTData=", entry.PostData},
  };
  std::string text;
  for (const auto& [key, value] : lines) {
    // The break goes before every line but the first, which leaves none at the end.
    if (!text.empty()) text += kLineBreak;
    text += key;
    text += value;
  }
  if (!cookies.empty()) {
    text += kLineBreak;
    // The complete header line is encoded, name included: the cookie text "a=1" gives "Cookie:
    // a=1" and so "Q29va2llOiBhPTE=".
    text += "CustomHeaders=" + foundation::Base64Encode(kCookieHeader + cookies);
  }
  return text;
}

void HandOffToDownloadManager(const std::string& url, const std::string& referer, const std::string& path,
                              int32_t projectID, platform::TWindowHandle backWindow, const std::string& postData,
                              const std::string& backFile) {
  const bool useCookies = net::ClientSettings().UseWinInetCookies;
  std::unique_ptr<TRunTL> created;
  {
    // Choosing the thread and queueing on it must happen under one lock; otherwise the thread
    // could find its lists empty and leave in between.
    std::lock_guard lock(EngineLocks().HandOff);
    if (Slot == nullptr) {
      created = std::make_unique<TRunTL>();
      Slot = created.get();
    }
    // These four overwrite the earlier settings, so they also apply to entries that are still
    // waiting.
    Slot->BackWindow = backWindow;
    Slot->BackFile = backFile;
    Slot->ProjectID = projectID;
    Slot->UseCookies = useCookies;
    Slot->QueuedUrls.push_back(url);
    Slot->Referers.push_back(referer);
    Slot->Paths.push_back(path);
    Slot->PostData.push_back(postData);
  }
  // Set only when this call made the thread. Otherwise the thread in the slot picks the entry up
  // by itself.
  if (!created) return;
  ++ThreadsStarted;
  // A new thread always starts; until it runs, later hand-offs queue on it
  // through the slot.
  EngineThreads(TEngineThreadKind::kHandOff).Start(std::move(created));
}

std::string DownloadManagerCaption() {
  return StringValue(platform::TRegRoot::kCurrentUser, kDownloadManagerKey, kDownloadManagerCaptionValue,
                     kDownloadManagerDefaultCaption);
}

std::string DownloadManagerProgram() {
  return StringValue(platform::TRegRoot::kLocalMachine, kDownloadManagerAppPathKey, "", "");
}

// The wait has to be in this destructor: Execute uses the lists and strings of this class, which
// are gone by the time the base destructor runs.
TRunTL::~TRunTL() {
  Terminate();
  WaitFor();
}

std::optional<platform::TFoundWindow> TRunTL::FindOrStartManager() {
  std::optional<platform::TFoundWindow> window = FindManagerWindow();
  if (window) return window;
  const std::string program = DownloadManagerProgram();
  // The program is started in its own folder; no known path or a failed start ends the attempt
  // without polling.
  if (program.empty() || platform::StartProgram(program, {}, platform::FolderOf(program, "/\\")) == 0)
    return std::nullopt;
  // The caption is read again each time: the program may set it as it starts.
  for (int poll = 0; poll < kManagerWindowPolls && !window && !Terminated(); ++poll) {
    // At 501 polls of 100 ms the wait lasts about 50 seconds at most. Termination is checked
    // before each sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(kManagerWindowPollMs));
    window = FindManagerWindow();
  }
  return window;
}

std::string TRunTL::CookiesFor(const std::string& url, bool useCookies) {
  return useCookies ? platform::InternetGetCookie(url) : std::string();
}

bool TRunTL::TakeNextMessage(std::string& text) {
  THandOffEntry entry;
  platform::TWindowHandle backWindow;
  std::string backFile;
  int32_t projectID;
  bool useCookies;
  {
    std::lock_guard lock(EngineLocks().HandOff);
    // The slot is cleared under the same lock that finds the lists empty, so the next hand-off
    // makes a new thread instead of queueing on this one.
    if (QueuedUrls.empty() || Referers.empty() || Paths.empty()) {
      if (Slot == this) Slot = nullptr;
      return false;
    }
    // All lists are popped together, which keeps the fronts belonging to one download; missing
    // post data counts as empty.
    entry = {std::move(QueuedUrls.front()), std::move(Referers.front()), std::move(Paths.front()),
             PostData.empty() ? std::string() : std::move(PostData.front())};
    QueuedUrls.pop_front();
    Referers.pop_front();
    Paths.pop_front();
    if (!PostData.empty()) PostData.pop_front();
    backWindow = BackWindow;
    backFile = BackFile;
    projectID = ProjectID;
    useCookies = UseCookies;
  }
  // Works on copies taken under the lock, so a slow cookie lookup does not hold up new hand-offs.
  text = HandOffMessage(entry, backWindow, backFile, projectID, CookiesFor(entry.URL, useCookies));
  return true;
}

void TRunTL::Leave() {
  std::lock_guard lock(EngineLocks().HandOff);
  if (Slot == this) Slot = nullptr;
}

void TRunTL::Execute() {
  std::optional<platform::TFoundWindow> window;
  try {
    // Running out of memory here counts as finding no window.
    window = FindOrStartManager();
  } catch (const std::bad_alloc&) {
  }
  if (!window) {
    // Nothing can take the entries: they are dropped, and the next hand-off
    // tries again with a thread of its own.
    Leave();
    return;
  }
  for (;;) {
    std::string text;
    try {
      // No Leave is needed on this path, since TakeNextMessage has already cleared the slot.
      if (!TakeNextMessage(text)) return;
    } catch (const std::bad_alloc&) {
      continue;  // that entry is lost; the rest still go
    }
    // Outside the lock: the send waits until the program has handled it.
    const bool answered = platform::SendCopyData(*window, 0, text).has_value();
    // An unanswered block is not sent again. Without a termination request the loop goes on to the
    // next entry, and while blocks are answered even a terminating thread empties its lists.
    if (!answered && Terminated()) break;
  }
  // Reached only when termination cuts delivery short; entries still queued are not sent.
  Leave();
}

int32_t HandOffThreadsStarted() {
  return ThreadsStarted.load();
}

// True from the moment the slot is filled, which is shortly before the thread starts.
bool HandOffThreadRunning() {
  std::lock_guard lock(EngineLocks().HandOff);
  return Slot != nullptr;
}

}  // namespace vt::engine
