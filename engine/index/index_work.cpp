#include "engine/index/index_work.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/index/html_to_text.h"
#include "engine/index/index_library.h"
#include "engine/index/index_texts.h"
#include "engine/project/engine_threads.h"
#include "platform/codepage.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace vt::engine {

namespace {

// The entry of a flush in the lists: its completion is reported at the end
// of the batch that holds it.
constexpr char kCompletionEntry[] = "ReportCompletion";
// The library's answer for a stored document of the same date.
constexpr std::u16string_view kSameDocument = u"the same";
// How often a waiting index thread looks whether it was told to end.
constexpr uint32_t kTerminationPollMs = 250;

constexpr char kReportSubject[] = "Indexing Thread";
constexpr char kCannotOpenFile[] = "Cannot open file";
constexpr char kErrorChecking[] = "Error checking of the file presence";
constexpr char kCannotOpenIndex[] = "Cannot open index: ";
constexpr char kCannotAllocate[] = "Cannot allocate buffer";
constexpr char kErrorReading[] = "Error reading file";
constexpr char kErrorIndexing[] = "Error indexing file";

// A file with its page, or a flush's completion entry (no page) with the
// event its caller may wait for.
struct TEntry {
  std::string Name;
  std::unique_ptr<TPage> Page;
  std::shared_ptr<platform::TEvent> Completion;
};
// The completions a batch met.
using TCompletions = std::vector<std::shared_ptr<platform::TEvent>>;
using TEntryList = std::deque<TEntry>;

class TIndThread;

struct TIndexState {
  // The index queue lock: the pending list, the thread's batch while it is
  // not busy, its busy flag's changes and the folder.
  std::mutex queueLock;
  TEntryList pending;
  std::string indexFolder;
  platform::TWindowHandle reportWindow = platform::kNoWindow;
  uint32_t reportMessage = 0;
  std::atomic<bool> flushPending{false};
  platform::TEvent workEvent{false};

  // The thread (owned by the engine's thread list); made under threadLock,
  // which is taken before queueLock.
  std::mutex threadLock;
  TIndThread* thread = nullptr;

  std::mutex reportLock;
  TIndexReport report;
  int32_t reportCount = 0;
  std::function<void(const TIndexReport&)> reportObserver;
  std::function<void(uint32_t)> threadMessageHandler;

  std::atomic<int64_t> filesRead{0};
};

TIndexState& State() {
  static TIndexState state;
  return state;
}

bool HoldsCompletion(const TEntryList& list) {
  for (const TEntry& entry : list) {
    if (entry.Page == nullptr) return true;
  }
  return false;
}

TEntryList::iterator FindPending(TEntryList& list, const std::string& name) {
  const std::string key = IndexDocumentName(name);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->Page != nullptr && IndexDocumentName(it->Name) == key) return it;
  }
  return list.end();
}

std::string Utf8(const char16_t* text) {
  std::string out;
  if (text != nullptr) platform::WideToCodePage(platform::kCodePageUtf8, std::u16string_view(text), out);
  return out;
}

// Posts `message` to the calling thread's own queue, through a window of
// that thread made for it on first use.
void PostToCallingThread(uint32_t message) {
  thread_local platform::TWindowHandle window = platform::kNoWindow;
  if (window == platform::kNoWindow || !platform::IsWindow(window)) {
    window = platform::CreateMessageWindow([](platform::TMessage& m) {
      std::function<void(uint32_t)> handler;
      {
        std::lock_guard lock(State().reportLock);
        handler = State().threadMessageHandler;
      }
      if (handler) handler(m.Msg);
    });
  }
  platform::PostMessage(window, message, 0, 0);
}

void Post(platform::TWindowHandle window, uint32_t message) {
  if (window == platform::kNoWindow) {
    PostToCallingThread(message);
  } else {
    platform::PostMessage(window, message, 0, 0);
  }
}

class TIndThread : public platform::TThread {
 public:
  TIndThread() = default;
  ~TIndThread() override {
    Terminate();
    State().workEvent.Set();
    WaitFor();
  }

  std::atomic<platform::TWindowHandle> NotifyWindow{platform::kNoWindow};
  std::atomic<uint32_t> NotifyMessage{0};
  // Guarded as the header says: others replace it under the queue lock
  // while Busy is false.
  TEntryList Batch;
  std::atomic<bool> Busy{false};
  // Batch is what remained when the index could not be opened. Under the
  // queue lock.
  bool StaleBatch = false;

 protected:
  void Execute() override {
    TIndexState& state = State();
    bool again = false;
    for (;;) {
      if (!again) {
        {
          std::lock_guard lock(state.queueLock);
          Busy = false;
        }
        while (state.workEvent.WaitFor(kTerminationPollMs) == platform::TWaitResult::kTimeout) {
          if (Terminated()) return;
        }
        if (Terminated()) return;
        std::lock_guard lock(state.queueLock);
        Busy = true;
      }
      again = false;
      RunBatch();
      // Files offered meanwhile: a full batch is taken at once, fewer wait
      // unless a flush asked for them while this batch was in hand.
      if (Batch.empty()) {
        std::lock_guard lock(state.queueLock);
        if (state.pending.size() >= kIndexBatchSize || HoldsCompletion(state.pending)) {
          Batch = std::move(state.pending);
          state.pending.clear();
          again = !Terminated();
        }
      }
      if (Terminated()) return;
    }
  }

 private:
  void RunBatch() {
    TIndexState& state = State();
    std::string folder;
    {
      std::lock_guard lock(state.queueLock);
      folder = state.indexFolder;
    }
    TCompletions completion;
    if (!IndexLibraryLoaded()) {
      ReportIndexEvent(1, kReportSubject, kIndexLibraryNotLoaded, true);
      ReturnBatchToPending();
      return;
    }
    const TIndexEntries& library = IndexEntries();
    if (!Terminated()) CheckPhase(library, folder, completion);
    if (!Terminated() && !Batch.empty()) IndexPhase(library, folder, completion);
    if (!completion.empty()) ReportCompletion(completion);
  }

  // Drops the files whose stored version has their date; notes the IDs of
  // the older versions the index removed.
  void CheckPhase(const TIndexEntries& library, const std::string& folder, TCompletions& completion) {
    if (library.OpenIndexSearcherAndReader(folder.c_str()) == 0) return;
    for (auto it = Batch.begin(); it != Batch.end();) {
      if (it->Page == nullptr) {
        completion.push_back(it->Completion);
        it = Batch.erase(it);
      } else if (CheckFile(library, *it)) {
        ++it;
      } else {
        it = Batch.erase(it);
      }
      if (Terminated()) {
        ReturnBatchToPending();
        break;
      }
    }
    library.CloseIndexSearcherAndReader();
  }

  // False when the index holds this very version.
  bool CheckFile(const TIndexEntries& library, TEntry& entry) {
    platform::TFileTimes times;
    if (!platform::TFile::Open(entry.Name, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                               platform::TCreation::kOpenExisting) ||
        !platform::GetFileTimes(entry.Name, times)) {
      ReportIndexEvent(static_cast<int32_t>(platform::GetLastError()), entry.Name, kCannotOpenFile, false);
      return true;
    }
    entry.Page->Date = FileTimeToUnixTime(times.lastWrite);
    const std::u16string name = IndexText(IndexDocumentName(entry.Name));
    const std::u16string ids = IndexText(entry.Page->Ids);
    const char16_t* old = library.DeleteOldVersionOfDocument(name.c_str(), entry.Page->Date, ids.c_str());
    if (old == nullptr) return true;
    const bool same = std::u16string_view(old) == kSameDocument;
    if (!same) entry.Page->OldIds = Utf8(old);
    library.CloseFind(old);
    return !same;
  }

  void IndexPhase(const TIndexEntries& library, const std::string& folder, TCompletions& completion) {
    if (library.OpenIndexWriter(folder.c_str()) == 0) {
      ReportIndexEvent(4, "", kCannotOpenIndex + folder, true);
      // The batch stays until the next hand-over drops it; a flush in it
      // still ends, or its caller would wait in vain.
      for (auto it = Batch.begin(); it != Batch.end();) {
        if (it->Page == nullptr) {
          completion.push_back(it->Completion);
          it = Batch.erase(it);
        } else {
          ++it;
        }
      }
      std::lock_guard lock(State().queueLock);
      StaleBatch = true;
      return;
    }
    while (!Batch.empty()) {
      TEntry entry = std::move(Batch.front());
      Batch.pop_front();
      if (entry.Page == nullptr) {
        completion.push_back(entry.Completion);
      } else {
        IndexFile(library, entry);
      }
      if (Terminated()) {
        ReturnBatchToPending();
        break;
      }
    }
    library.CloseIndexWriter();
  }

  void IndexFile(const TIndexEntries& library, TEntry& entry) {
    std::unique_ptr<platform::TFile> file =
        platform::TFile::Open(entry.Name, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                              platform::TCreation::kOpenExisting);
    if (file == nullptr) {
      ReportIndexEvent(static_cast<int32_t>(platform::GetLastError()), entry.Name, kCannotOpenFile, false);
      return;
    }
    const int64_t size = file->Size();
    if (size > bufferSize_ || buffer_ == nullptr) {
      buffer_.reset();
      buffer_.reset(new (std::nothrow) char[static_cast<size_t>(std::max<int64_t>(size, 0)) + 1]);
      bufferSize_ = buffer_ != nullptr ? std::max<int64_t>(size, 0) : 0;
      if (buffer_ == nullptr) platform::SetLastError(platform::kErrorNotEnoughMemory);
    }
    if (size < 0 || bufferSize_ < size || buffer_ == nullptr) {
      ReportIndexEvent(static_cast<int32_t>(platform::GetLastError()), entry.Name, kCannotAllocate, false);
      return;
    }
    if (!ReadWhole(*file, size)) {
      ReportIndexEvent(static_cast<int32_t>(platform::GetLastError()), entry.Name, kErrorReading, false);
      return;
    }
    ++State().filesRead;
    char* text = buffer_.get();
    text[size] = '\0';
    char* end = text + size;
    RemoveScriptsAndComments(text, end, true);
    HtmlToText(text, end, true);
    if (text[0] == '\0') return;
    SeparatorsToBlanks(text, static_cast<size_t>(size));
    TPage& page = *entry.Page;
    if (page.Date == 0) {
      platform::TFileTimes times;
      if (platform::GetFileTimes(entry.Name, times)) page.Date = FileTimeToUnixTime(times.lastWrite);
    }
    if (page.ExtraB.empty()) page.ExtraB = " ";
    if (!page.OldIds.empty()) page.Ids = MergeIdLists(page.OldIds, page.Ids);
    const std::u16string document = IndexText(text);
    const std::u16string name = IndexText(IndexDocumentName(entry.Name));
    const std::u16string extraA = IndexText(page.ExtraA), extraB = IndexText(page.ExtraB);
    const std::u16string ids = IndexText(page.Ids);
    if (library.AddHTMLDocument(document.c_str(), name.c_str(), extraA.c_str(), extraB.c_str(), ids.c_str(),
                                page.Date) != 0) {
      ReportIndexEvent(3, entry.Name, kErrorIndexing, false);
    }
  }

  bool ReadWhole(platform::TFile& file, int64_t size) {
    int64_t done = 0;
    while (done < size) {
      const int64_t got = file.Read(buffer_.get() + done, static_cast<size_t>(size - done));
      if (got <= 0) {
        if (got == 0) platform::SetLastError(platform::kErrorHandleEof);
        return false;
      }
      done += got;
    }
    return true;
  }

  void ReturnBatchToPending() {
    TIndexState& state = State();
    std::lock_guard lock(state.queueLock);
    for (TEntry& entry : Batch) state.pending.push_back(std::move(entry));
    Batch.clear();
  }

  // Each flush ends with its own batch: a later flush's wait is not ended
  // by an earlier one's entry.
  void ReportCompletion(const TCompletions& completion) {
    const platform::TWindowHandle window = NotifyWindow;
    if (window != platform::kNoWindow) {
      platform::PostMessage(window, NotifyMessage, 0, 0);
    } else {
      for (const auto& event : completion) {
        if (event) event->Set();
      }
    }
    State().flushPending = false;
  }

  std::unique_ptr<char[]> buffer_;
  int64_t bufferSize_ = 0;
};

// Appends a flush's entry to the pending list with a fresh completion event;
// null when nothing is pending. With `waitForBusy` a batch in the thread's
// hands counts as pending: its end is waited for too, and so is a batch
// handed over that the thread has not woken to yet.
std::shared_ptr<platform::TEvent> QueueCompletion(bool waitForBusy) {
  TIndexState& state = State();
  std::lock_guard threadLock(state.threadLock);
  std::lock_guard lock(state.queueLock);
  const bool busy = waitForBusy && state.thread != nullptr &&
                    (state.thread->Busy || (!state.thread->Batch.empty() && !state.thread->StaleBatch));
  if (state.pending.empty() && !busy) return nullptr;
  auto completion = std::make_shared<platform::TEvent>(false);
  state.pending.push_back({kCompletionEntry, nullptr, completion});
  state.flushPending = true;
  return completion;
}

}  // namespace

int32_t StartIndex(const std::string& libraryPath, const std::string& indexFolder, platform::TWindowHandle reportWindow,
                   uint32_t reportMessage) {
  TIndexState& state = State();
  {
    std::lock_guard lock(state.queueLock);
    state.indexFolder = indexFolder;
    state.reportWindow = reportWindow;
    state.reportMessage = reportMessage;
  }
  if (!IndexLibraryLoaded() && !LoadIndexLibrary(libraryPath)) {
    const uint32_t error = platform::GetLastError();
    return static_cast<int32_t>(error != 0 ? error : platform::kErrorFileNotFound);
  }
  return 0;
}

void QueueFileForIndex(const std::string& fileName, int32_t projectId) {
  TIndexState& state = State();
  size_t count = 0;
  {
    std::lock_guard lock(state.queueLock);
    auto it = FindPending(state.pending, fileName);
    if (it != state.pending.end()) {
      it->Page->Ids = MergeIdLists(it->Page->Ids, IdList(projectId));
    } else {
      auto page = std::make_unique<TPage>();
      page->Ids = IdList(projectId);
      state.pending.push_back({fileName, std::move(page), nullptr});
    }
    count = state.pending.size();
  }
  if (count >= kIndexBatchSize) HandOverBatch(platform::kNoWindow, 0);
}

void HandOverBatch(platform::TWindowHandle window, uint32_t message) {
  TIndexState& state = State();
  std::lock_guard threadLock(state.threadLock);
  if (state.thread == nullptr) {
    auto thread = std::make_unique<TIndThread>();
    TIndThread* made = thread.get();
    if (!EngineThreads(TEngineThreadKind::kIndex).Start(std::move(thread))) return;
    state.thread = made;
  }
  TIndThread& thread = *state.thread;
  thread.NotifyWindow = window;
  thread.NotifyMessage = message;
  {
    std::lock_guard lock(state.queueLock);
    if (thread.Busy) return;
    // A batch the thread could not index (its index would not open) is
    // dropped here, its pages with it. Any other batch has not been started
    // yet (a hand-over came before the thread woke): the files join it.
    if (thread.StaleBatch) thread.Batch.clear();
    thread.StaleBatch = false;
    for (TEntry& entry : state.pending) thread.Batch.push_back(std::move(entry));
    state.pending.clear();
  }
  state.workEvent.Set();
}

void FlushIndex(platform::TWindowHandle window, uint32_t message) {
  if (QueueCompletion(false) == nullptr) {
    Post(window, message);
    return;
  }
  HandOverBatch(window, message);
}

void FlushIndexAndWait() {
  // A batch the thread is indexing is waited for as well: the teardown that
  // follows would otherwise stop it halfway.
  const std::shared_ptr<platform::TEvent> completion = QueueCompletion(true);
  if (completion == nullptr) return;
  HandOverBatch(platform::kNoWindow, 0);
  completion->WaitFor(kIndexFlushWaitMs);
  State().flushPending = false;
}

void StopIndex() {
  TIndexState& state = State();
  {
    std::lock_guard threadLock(state.threadLock);
    if (state.thread != nullptr) {
      state.thread->Terminate();
      state.workEvent.Set();
      state.thread = nullptr;
    }
  }
  // The library goes only after the thread has left every call into it.
  EngineThreads(TEngineThreadKind::kIndex).EndAll();
  state.workEvent.Reset();
  UnloadIndexLibrary();
}

void ReportIndexEvent(int32_t code, const std::string& subject, const std::string& text, bool flag) {
  TIndexState& state = State();
  if (state.flushPending) return;
  std::function<void(const TIndexReport&)> observer;
  TIndexReport report{code, subject, text, flag};
  {
    std::lock_guard lock(state.reportLock);
    state.report = report;
    ++state.reportCount;
    observer = state.reportObserver;
  }
  platform::TWindowHandle window;
  uint32_t message;
  {
    std::lock_guard lock(state.queueLock);
    window = state.reportWindow;
    message = state.reportMessage;
  }
  if (window != platform::kNoWindow) {
    platform::SendMessage(window, message, static_cast<platform::TWParam>(code), static_cast<platform::TLParam>(code));
  }
  if (observer) observer(report);
}

TIndexReport LastIndexReport() {
  std::lock_guard lock(State().reportLock);
  return State().report;
}

int32_t IndexReportCount() {
  std::lock_guard lock(State().reportLock);
  return State().reportCount;
}

void SetIndexReportObserver(std::function<void(const TIndexReport&)> observer) {
  std::lock_guard lock(State().reportLock);
  State().reportObserver = std::move(observer);
}

void SetIndexThreadMessageHandler(std::function<void(uint32_t message)> handler) {
  std::lock_guard lock(State().reportLock);
  State().threadMessageHandler = std::move(handler);
}

size_t PendingIndexCount() {
  std::lock_guard lock(State().queueLock);
  return State().pending.size();
}

std::optional<TPage> PendingIndexEntry(const std::string& fileName) {
  TIndexState& state = State();
  std::lock_guard lock(state.queueLock);
  auto it = FindPending(state.pending, fileName);
  if (it == state.pending.end()) return std::nullopt;
  return *it->Page;
}

bool IndexThreadBusy() {
  TIndexState& state = State();
  std::lock_guard threadLock(state.threadLock);
  return state.thread != nullptr && state.thread->Busy;
}

int64_t IndexFilesRead() {
  return State().filesRead;
}

void ResetIndexWork() {
  StopIndex();
  TIndexState& state = State();
  {
    std::lock_guard lock(state.queueLock);
    state.pending.clear();
    state.indexFolder.clear();
    state.reportWindow = platform::kNoWindow;
    state.reportMessage = 0;
  }
  state.flushPending = false;
  std::lock_guard lock(state.reportLock);
  state.report = {};
  state.reportCount = 0;
}

}  // namespace vt::engine
