/*
 * Hands waiting records to idle connections, feeds fetched records to parser threads, and answers
 * the window messages that drive both. A start runs from StartNext or StartAllIdle through
 * PickFromQueues, which takes turns among the project queues, to StartOn and the FetchRecord hook.
 * Records to parse enter through QueueForParsing and wait in ParseList, ParseOverflow or swap
 * files; HandleParserDone takes a finished one and answers with the parser's next. Queues call
 * back through the hooks set in the constructor, and an empty queue is freed in ReleaseQueue, so a
 * queue reference may be dead after such a call.
 */
#include "engine/scheduler/queue_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/fetch/fetch.h"
#include "engine/model/automation.h"
#include "engine/model/engine_locks.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/engine_threads.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/parser.h"
#include "engine/scheduler/swap_files.h"
#include "engine/storage/overflow_folders.h"
#include "net/client/http_client.h"
#include "platform/file_mapping.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace vt::engine {

// The constructor does not set this; the destructor clears it only when it points to the manager
// being destroyed.
TQueueManager* QueueManager = nullptr;

namespace {

// A request outside these limits is ignored by SetConnectionCount, not clamped to the nearest
// limit.
constexpr int32_t kMinConnections = 1;
constexpr int32_t kMaxConnections = 500;
// UpdateStatus shows one dot per parser up to this number, so 20 parsers still give 16 dots.
constexpr size_t kMaxStatusDots = 16;
constexpr int32_t kLogResultKind = 2;
constexpr int32_t kLogProtocolKind = 3;

// Atomic, so that a posting thread can read it while the destructor resets it to kNoWindow.
std::atomic<platform::TWindowHandle> queueWindow{platform::kNoWindow};

// Texts and string lists travelling in messages. The message carries a
// number; the data stays here until the handler takes it, so a message that
// is never handled leaks nothing: the manager's end drops what is left.
class TMessageData {
 public:
  // Ids count up from 1, so a message that carries 0 finds no entry here.
  platform::TLParam Put(std::vector<std::string> lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    const platform::TLParam id = ++lastId_;
    data_.emplace(id, std::move(lines));
    return id;
  }
  // An entry can be taken once. A second take, or one after Clear, gives an empty list and not an
  // error.
  std::vector<std::string> Take(platform::TLParam id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = data_.find(id);
    if (it == data_.end()) return {};
    std::vector<std::string> lines = std::move(it->second);
    data_.erase(it);
    return lines;
  }
  std::string TakeText(platform::TLParam id) {
    std::vector<std::string> lines = Take(id);
    return lines.empty() ? std::string() : std::move(lines.front());
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.clear();
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.size();
  }

 private:
  std::mutex mutex_;
  platform::TLParam lastId_ = 0;
  std::map<platform::TLParam, std::vector<std::string>> data_;
};

// One store for the whole program, made at the first call; the language makes that first call safe
// from several threads at once.
TMessageData& MessageData() {
  static TMessageData data;
  return data;
}

// A line "IID=<iid>" ends here: a line break follows.
bool EndsLine(const char* at, const char* end) {
  // A key that closes the data without a line break does not count. The test also keeps "IID=5"
  // from matching the line "IID=57".
  return at < end && (*at == '\r' || *at == '\n');
}

// The bytes of a record's memory body.
int64_t MemoryBodyLength(const TGetRec& record) {
  // Measures the filled part, up to BufferEnd, and not the whole block, which reaches to
  // BufferLimit.
  return record.Buffer != nullptr && record.BufferEnd != nullptr ? record.BufferEnd - record.Buffer.get() : 0;
}

// What a waiting record counts against the parse queue's memory budget.
int64_t ParseMemoryCost(const TGetRec& record) {
  // TakeParseFront subtracts what QueueForParsing added, so a record's body must keep its length
  // while it waits in ParseList.
  return record.Buffer != nullptr ? MemoryBodyLength(record) + kParseMemoryPerRecord : 0;
}

// Moves a memory body into a block of its own size.
void TrimMemoryBody(TGetRec& record) {
  const int64_t length = MemoryBodyLength(record);
  // Nothing to do when the block is already full to its limit, or when no end is set and the
  // length is unknown.
  if (record.BufferLimit == record.BufferEnd || record.BufferEnd == nullptr) return;
  // An empty body still gets a block of one byte, so Buffer stays non-null, which is what marks a
  // record as having a memory body.
  auto trimmed = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::max<int64_t>(length, 1)));
  if (length > 0) std::memcpy(trimmed.get(), record.Buffer.get(), static_cast<size_t>(length));
  // The assignment frees the old block, so the copy has to come first, and BufferEnd and
  // BufferLimit, which pointed into that block, must be set again at once.
  record.Buffer = std::move(trimmed);
  record.BufferEnd = record.Buffer.get() + length;
  record.BufferLimit = record.BufferEnd;
}

}  // namespace

platform::TWindowHandle QueueWindow() {
  return queueWindow.load();
}

bool PostQueueText(uint32_t msg, platform::TWParam wParam, std::string text) {
  // The text is stored before the post, because the handler may run on the main thread before
  // PostMessage returns to another thread.
  const platform::TLParam id = MessageData().Put({std::move(text)});
  if (platform::PostMessage(QueueWindow(), msg, wParam, id)) return true;
  // No handler will ever ask for this id, so the entry is taken back here instead of staying until
  // the manager ends.
  MessageData().Take(id);
  return false;
}

// Here the id travels in WParam, which leaves LParam to the caller; WndProc takes a link list only
// when LParam is kLinkListTag.
bool PostQueueList(uint32_t msg, std::vector<std::string> list, platform::TLParam lParam) {
  const platform::TLParam id = MessageData().Put(std::move(list));
  if (platform::PostMessage(QueueWindow(), msg, static_cast<platform::TWParam>(id), lParam)) return true;
  MessageData().Take(id);
  return false;
}

size_t PendingQueueMessageData() {
  return MessageData().Size();
}

// --- life ------------------------------------------------------------------

TQueueManager::TQueueManager(int32_t connections, TConnectionFactory factory)
    : factory_(factory ? std::move(factory) : TConnectionFactory(MakeHttpConnection)) {
  window_ = platform::CreateMessageWindow([this](platform::TMessage& message) { WndProc(message); });
  queueWindow.store(window_);
  // Only a default: other code may replace the hook, and StartOn falls back to the same method
  // when it has been emptied.
  FetchRecord = [this](TGetRec& record, TConnection& connection) { DefaultFetchRecord(record, connection); };
  RetryPendingConnectionCount = [this] { ApplyPendingConnectionCount(); };
  // Called from a queue that is taking a record out. The next start is posted, not made directly,
  // so it runs after that call has returned.
  AfterRecordTakenOut = [this] {
    StartParsers();
    UpdateStatus();
    PostStartNext(true);
  };
  PostStartNext = [](bool withPause) {
    // Reads the shared handle and not window_, so the hook does nothing once the destructor has
    // cleared the handle.
    if (QueueWindow() != platform::kNoWindow) {
      platform::PostMessage(QueueWindow(), kMsgStartNext, withPause ? 1 : 0, 0);
    }
  };
  ReportQueueStatus = [this](const std::string& text, int32_t kind) { ReportStatus(this, text, kind); };
  FreeEmptyQueue = [this](TQueue& queue) { ReleaseQueue(queue); };
  MergeFoundLinks = [this](TGetRec& record, TParser* parser) { MergeParserLinks(*this, record, parser); };
  InstallParserLinkHandlers();
  for (int32_t i = 0; i < connections; ++i) Connections.push_back(NewConnection(i));
}

TQueueManager::~TQueueManager() {
  // Nothing reaches the manager from here on: no message, no connection event.
  if (queueWindow.load() == window_) queueWindow.store(platform::kNoWindow);
  platform::DestroyWindow(window_);
  // Savings whose file operations can no longer report back go now.
  DropWaitingSaves(nullptr);
  // Parser threads report to this manager: they drop their found links, find
  // the window gone, free their records and end before it goes.
  StopParsers(nullptr);
  EngineThreads(TEngineThreadKind::kParser).EndAll();
  // The log handler captures the manager, so it goes first. Records are detached while the queues
  // that own them still exist; Queues is cleared only after the connections.
  for (auto& connection : Connections) {
    connection->OnLog = nullptr;
    connection->DetachRecord();
  }
  Connections.clear();
  ParseList.clear();
  parseMemory_ = 0;
  ParseOverflow.clear();
  // Parse records still on disk are dropped with their files; nothing here carries them over to a
  // later manager.
  for (const TSwapFile& file : ParseSwapFiles) platform::DeleteFile(file.FileName);
  ParseSwapFiles.clear();
  Queues.clear();
  MessageData().Clear();
  if (QueueManager == this) QueueManager = nullptr;
}

// Used for the first pool and for later growth, so each connection gets the current protocol
// setting and the log handler. Http() may be null, which DefaultFetchRecord also allows for.
std::unique_ptr<TConnection> TQueueManager::NewConnection(int32_t index) {
  std::unique_ptr<TConnection> connection = factory_();
  connection->SetConnectionIndex(index);
  if (net::THTTPClient* client = connection->Http(); client != nullptr) client->ProtocolTexts = protocolTexts_;
  connection->OnLog = [this](TConnection& sender, const std::string& text, int32_t flags, int32_t kind) {
    ClientLog(sender, text, flags, kind);
  };
  return connection;
}

// More queues get smaller chunks, which limits the records held in memory together. "below" is
// exclusive: 2 queues get 1000 each, 3 get 500, 7 get 200, and 60 or more get 30. Up to 59 queues
// the chunks add up to 3000 at most, as with 6 times 500.
int32_t TQueueManager::ChunkSizeFor(size_t queueCount) {
  struct TStep {
    size_t below;
    int32_t chunk;
  };
  static constexpr TStep kSteps[] = {{3, 1000}, {7, 500}, {15, 200}, {30, 100}, {60, 50}};
  for (const TStep& step : kSteps) {
    if (queueCount < step.below) return step.chunk;
  }
  return 30;
}

// Has to follow each change of Queues, as in EnsureQueue and ReleaseQueue, or the queues go on
// with a chunk size meant for another number of them.
void TQueueManager::RecomputeChunkSize() {
  ChunkSize = ChunkSizeFor(Queues.size());
}

// --- the pool ----------------------------------------------------------------

void TQueueManager::SetConnectionCount(int32_t n) {
  if (n < kMinConnections || n > kMaxConnections) return;
  // Noted before any work, so that a shrink held up by busy connections can be finished later by
  // ApplyPendingConnectionCount.
  PendingConnectionCount = n;
  const size_t wanted = static_cast<size_t>(n);
  if (Connections.size() == wanted) {
    PendingConnectionCount = 0;
    return;
  }
  if (Connections.size() < wanted) {
    while (Connections.size() < wanted) {
      const int32_t index = static_cast<int32_t>(Connections.size());
      Connections.push_back(NewConnection(index));
      // Reported once the connection is in the pool, while a removal is reported before it leaves,
      // so the handler can look up the index in both cases.
      if (OnConnectionChange) OnConnectionChange(this, index, 1);
    }
    // Cleared before anything starts, so that a nested ApplyPendingConnectionCount finds nothing
    // to do.
    PendingConnectionCount = 0;
    StartAllIdle(true);
    return;
  }
  // Shrinking takes idle connections from the end; busy ones stay until a
  // later call finds them idle.
  std::vector<std::unique_ptr<TConnection>> removed;
  // With 5 connections, 3 wanted and number 4 busy, numbers 3 and 2 are removed and the busy one
  // becomes number 2. Walking down keeps the places still to be visited unchanged by an erase.
  for (size_t i = Connections.size(); i-- > 0 && Connections.size() > wanted;) {
    if (Connections[i]->Active()) continue;
    if (OnConnectionChange) OnConnectionChange(this, static_cast<int32_t>(i), 2);
    removed.push_back(std::move(Connections[i]));
    Connections.erase(Connections.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (!removed.empty()) {
    for (size_t i = 0; i < Connections.size(); ++i) Connections[i]->SetConnectionIndex(static_cast<int32_t>(i));
  }
  // The removed connections are destroyed only now, when the rest of the pool has its final
  // numbers.
  removed.clear();
  // Otherwise the wish stays, and the next StartNext, stop or queued record tries the resize
  // again.
  if (Connections.size() == wanted) PendingConnectionCount = 0;
  StartParsers();
}

void TQueueManager::ApplyPendingConnectionCount() {
  if (PendingConnectionCount > 0) SetConnectionCount(PendingConnectionCount);
}

TConnection* TQueueManager::Connection(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Connections.size())) return nullptr;
  return Connections[static_cast<size_t>(index)].get();
}

// Searches from the front, so low-numbered connections are used first; null when all are active.
TConnection* TQueueManager::IdleConnection() {
  for (auto& connection : Connections) {
    if (!connection->Active()) return connection.get();
  }
  return nullptr;
}

// --- queues ------------------------------------------------------------------

TQueue* TQueueManager::QueueOf(const TDClass& project) {
  return project.Queue;
}

TQueue& TQueueManager::EnsureQueue(TDClass& project) {
  // The TQueue constructor sets the project's Queue, so a second call for the same project ends
  // here.
  if (project.Queue != nullptr) return *project.Queue;
  Queues.push_back(std::make_unique<TQueue>(*this, project));
  RecomputeChunkSize();
  if (OnQueueListChange) OnQueueListChange(this, static_cast<int32_t>(Queues.size()) - 1, 1);
  return *Queues.back();
}

void TQueueManager::ReleaseQueue(TQueue& queue) {
  auto it = std::find_if(Queues.begin(), Queues.end(), [&queue](const auto& q) { return q.get() == &queue; });
  if (it == Queues.end()) return;
  // Taken out of the list first and destroyed last, so the chunk size and the status text are
  // worked out without it. The caller's reference is dead afterwards.
  std::unique_ptr<TQueue> owned = std::move(*it);
  Queues.erase(it);
  RecomputeChunkSize();
  // The project may already point to another queue, which must stay.
  if (owned->Project != nullptr && owned->Project->Queue == owned.get()) owned->Project->Queue = nullptr;
  UpdateStatus();
  owned.reset();
  if (Queues.empty()) FreeOverflowCache();
}

bool TQueueManager::AddToQueue(std::unique_ptr<TGetRec>& record, bool checkVisited, bool withPause, bool post) {
  // Without a record the call is just a request to start the next waiting one.
  if (record == nullptr) {
    StartNext(withPause);
    return false;
  }
  // Refused without being freed: the record stays with the caller.
  if (record->Project == nullptr) return false;
  return EnsureQueue(*record->Project).Add(record, checkVisited, withPause, post);
}

// Null when the project has no queue or the record is not in it. The removal can free the queue,
// so a caller must not keep using a reference to it.
std::unique_ptr<TGetRec> TQueueManager::RemoveRecord(TGetRec& record) {
  if (record.Project == nullptr || record.Project->Queue == nullptr) return nullptr;
  return record.Project->Queue->Remove(record);
}

// --- starting ----------------------------------------------------------------

TGetRec* TQueueManager::PickFromQueues(bool refill) {
  if (Queues.empty()) return nullptr;
  const int32_t count = static_cast<int32_t>(Queues.size());
  // Queues may have been freed since the last pick: a NextQueue of 5 with 3 queues left becomes 2.
  NextQueue = std::clamp(NextQueue, 0, count - 1);
  for (int32_t k = 0; k < count; ++k) {
    // With 3 queues and NextQueue 2 the order is 2, 0, 1. If queue 0 has the first startable
    // record, NextQueue becomes 1, so no project can hold all the starts.
    const int32_t i = (NextQueue + k) % count;
    TQueue& queue = *Queues[static_cast<size_t>(i)];
    if (refill && !queue.Paused) queue.Refill();
    // PickNext does not mark the record, so a caller that does not start it can leave it where it
    // is.
    if (TGetRec* record = queue.PickNext(); record != nullptr) {
      NextQueue = (i + 1) % count;
      return record;
    }
  }
  return nullptr;
}

void TQueueManager::StartOn(TGetRec& record, TConnection& connection, bool withPause) {
  // Set before the fetch begins. After the hook returns the record may be gone, as
  // DefaultFetchRecord can free it.
  connection.SetStartDelay(withPause ? RequestPause(record) : 0);
  if (FetchRecord) {
    FetchRecord(record, connection);
  } else {
    DefaultFetchRecord(record, connection);
  }
}

void TQueueManager::DefaultFetchRecord(TGetRec& record, TConnection& connection) {
  if (connection.Http() != nullptr) {
    // The namespace is spelled out because the FetchRecord member hides the free function of that
    // name.
    engine::FetchRecord(record, connection);
    return;
  }
  ReportStatus(this, "Cannot fetch " + record.URL, kLogResultKind);
  // The URL is read for the report before this line, as the returned record is dropped at once.
  // Taking it out of the queue lets the project's counters reach their end.
  RemoveRecord(record);  // freed here
}

void TQueueManager::StartNext(bool withPause) {
  if (Busy > 0 || Queues.empty()) return;
  // With a limit of 100, a backlog of 100 still starts and 101 throttles; WndProc lifts the
  // throttle when the backlog is below 100. A limit of 0 switches the check off.
  if (Params().QueueLimit > 0 && Params().QueueLimit < ParseBacklog()) {
    Throttled = true;
    return;
  }
  // Resizing comes before the pick, since a growing pool starts records itself and could take the
  // one just picked.
  ApplyPendingConnectionCount();
  TGetRec* record = PickFromQueues(false);
  if (record == nullptr) return;
  bool allow = true;
  if (OnCanStart) OnCanStart(this, allow);
  if (!allow) return;
  // Without an idle connection the record waits where it is.
  if (TConnection* connection = IdleConnection(); connection != nullptr) StartOn(*record, *connection, withPause);
  UpdateStatus();
}

void TQueueManager::StartAllIdle(bool withPause) {
  if (Busy > 0 || Queues.empty()) return;
  bool allow = true;
  // Asked once for the whole round, not for each connection.
  if (OnCanStart) OnCanStart(this, allow);
  if (!allow) return;
  for (size_t i = 0; i < Connections.size(); ++i) {
    TConnection& connection = *Connections[i];
    if (connection.Active()) continue;
    TGetRec* record = PickFromQueues(true);
    // Null means that no queue has a record it may start now, so the remaining connections need
    // not be tried.
    if (record == nullptr) break;
    StartOn(*record, connection, withPause);
  }
  StartParsers();
}

// --- status ------------------------------------------------------------------

void TQueueManager::ReportStatus(void* sender, const std::string& text, int32_t kind) {
  if (OnStatus) OnStatus(sender, text, 0, kind);
}

void TQueueManager::SetProtocolTexts(bool on) {
  // Kept for connections made later; the loop below brings the present ones into line.
  protocolTexts_ = on;
  for (auto& connection : Connections) {
    if (net::THTTPClient* client = connection->Http(); client != nullptr) client->ProtocolTexts = on;
  }
}

void TQueueManager::ClientLog(TConnection& connection, const std::string& text, int32_t flags, int32_t kind) {
  if (OnStatus) {
    // Without a status handler the text goes to the connection itself, except protocol lines.
    OnStatus(&connection, text, flags, kind);
  } else if (kind != kLogProtocolKind) {
    connection.SetStatusText(text);
  }
}

int32_t TQueueManager::ParserCount() {
  // The list is shared with the parser threads, so the number may be out of date as soon as the
  // lock is released.
  std::lock_guard<platform::TCriticalSection> lock(EngineLocks().ParserList);
  return static_cast<int32_t>(Parsers.size());
}

int32_t TQueueManager::ParseBacklog() const {
  // Each swap file counts as a full chunk whatever its own Count says, so this is an estimate that
  // can lie above the real number.
  return static_cast<int32_t>(ParseSwapFiles.size()) * kParseChunk + static_cast<int32_t>(ParseList.size()) +
         static_cast<int32_t>(ParseOverflow.size());
}

std::string TQueueManager::UpdateStatus() {
  const int32_t parsers = ParserCount();
  std::string text;
  if (!ParseList.empty() || parsers > 0) {
    text = TextParsing + " (" + std::to_string(ParseBacklog()) + ")" +
           std::string(std::min(static_cast<size_t>(parsers), kMaxStatusDots), '.');
  } else {
    text = Queues.empty() ? TextReady : TextDownloading;
  }
  ReportStatus(this, text, kStatusWord);
  return text;
}

// --- stopping ----------------------------------------------------------------

void TQueueManager::StopParsers(const TDClass* project) {
  // Only sets the stop flag and does not wait for the threads. A null project asks all parsers to
  // stop.
  std::lock_guard<platform::TCriticalSection> lock(EngineLocks().ParserList);
  for (TParser* parser : Parsers) {
    if (project == nullptr || parser->RecordProject() == project) parser->StopRequested = true;
  }
}

void TQueueManager::StopAll() {
  // All queues are marked before the first abort, because Add refuses records for a stopped queue
  // and nothing an abort sets off can fill one again.
  for (auto& queue : Queues) queue->Stopped = 1;
  for (size_t i = 0; i < Connections.size(); ++i) {
    if (Connections[i]->Active()) Connections[i]->Abort("");
  }
  for (TRecordList* list : {&ParseList, &ParseOverflow}) {
    for (auto& record : *list) {
      // Counted off while the record, and with it the way to its project, still exists.
      if (record->Project != nullptr) record->Project->ParseRemoved(1);
    }
    list->clear();
  }
  parseMemory_ = 0;
  // Last to first; a stop frees its queue, which leaves the earlier ones in place.
  for (size_t i = Queues.size(); i-- > 0;) {
    // Checked again because a stop may have freed more than its own queue.
    if (i < Queues.size()) Queues[i]->Stop(false);
  }
  for (const TSwapFile& file : ParseSwapFiles) platform::DeleteFile(file.FileName);
  ParseSwapFiles.clear();
  AskPasswordList().Clear();
  StopParsers(nullptr);
  ApplyPendingConnectionCount();
  ReportStatus(this, TextReady, kStatusWord);
  if (OnQueueChange) OnQueueChange(this, nullptr, 0, "", kQueueChangeStopAll);
}

void TQueueManager::StopProject(TDClass& project, bool finalizeStreams) {
  TQueue* queue = project.Queue;
  if (queue == nullptr) {
    StopParsers(&project);
    return;
  }
  // Set before the lists are cleared, so that no new record of this project is queued meanwhile.
  queue->Stopped = 1;
  auto& waiting = AskPasswordList().Waiting;
  for (auto it = waiting.begin(); it != waiting.end();) {
    if ((*it)->Project != &project) {
      ++it;
      continue;
    }
    // A record in this list still counts in the project's queue, so it is counted off there and
    // added to SAbr before the erase frees it.
    project.QueueRemoved();
    ++project.SAbr;
    it = waiting.erase(it);
  }
  for (TRecordList* list : {&ParseList, &ParseOverflow}) {
    for (auto it = list->begin(); it != list->end();) {
      if ((*it)->Project != &project) {
        ++it;
        continue;
      }
      project.ParseRemoved(1);
      ++project.SAbr;
      it = list->erase(it);
    }
  }
  // Recounted rather than subtracted: the loop above removes from both lists, but only ParseList
  // counts towards the budget.
  RecountParseMemory();
  DropFromParseSwapFiles(project);
  // May free the queue, so the pointer must not be used below this line.
  queue->Stop(finalizeStreams);
  StopParsers(&project);
  ApplyPendingConnectionCount();
  if (OnQueueChange) OnQueueChange(this, nullptr, project.IID, "", kQueueChangeStopProject);
  // Gives the connections this project has left to the queues of other projects.
  StartAllIdle(true);
  if (ParseList.empty() && ParserCount() == 0 && Queues.empty()) ReportStatus(this, TextReady, kStatusWord);
  StartParsers();
}

void TQueueManager::DropFromParseSwapFiles(TDClass& project) {
  // Records are disowned in place: changing one letter keeps the file's length, so the other
  // records need not be rewritten.
  const std::string key = "IID=" + std::to_string(project.IID);
  for (size_t f = ParseSwapFiles.size(); f-- > 0;) {
    TSwapFile& swap = ParseSwapFiles[f];
    int32_t marked = 0;
    {
      auto file = platform::TFile::Open(swap.FileName, platform::kGenericRead | platform::kGenericWrite,
                                        platform::kFileShareRead | platform::kFileShareWrite,
                                        platform::TCreation::kOpenExisting);
      // A file that cannot be opened or mapped is passed over, with its Count and the project's
      // counters unchanged.
      if (file == nullptr) continue;
      auto view = platform::TFileMapping::Map(*file, true);
      if (view == nullptr) continue;
      char* const begin = view->Data();
      char* const end = begin + view->Size();
      // Only a key at the start of a line counts (after the blanks and ">"
      // the stream reader skips): a URL or header value holding "IID=5" and a
      // line break must stay as it is.
      for (char* line = begin; line < end;) {
        char* at = line;
        while (at < end && (*at == ' ' || *at == '\t' || *at == '>')) ++at;
        // The length test leaves at least one byte after the key, so neither the comparison nor
        // EndsLine reads past the mapping.
        if (static_cast<size_t>(end - at) > key.size() && std::equal(key.begin(), key.end(), at) &&
            EndsLine(at + key.size(), end)) {
          *at = 'D';  // the object now carries "DID" and is read back without project
          ++marked;
        }
        char* next = std::find(at, end, '\n');
        line = next < end ? next + 1 : end;
      }
      if (marked > 0) view->Flush();
    }
    // View and file are closed by now, as the inner block has ended; an open mapping can keep
    // Windows from deleting the file.
    if (marked == 0) continue;
    // If 3 of 10 counted records were marked, Count becomes 7 and SAbr grows by 3. The marked
    // objects stay in the file.
    swap.Count -= marked;
    project.SAbr += marked;
    project.ParseRemoved(marked);
    if (swap.Count <= 0) {
      platform::DeleteFile(swap.FileName);
      // The outer loop runs from the last file to the first, so this erase does not shift one
      // still to be visited.
      ParseSwapFiles.erase(ParseSwapFiles.begin() + static_cast<std::ptrdiff_t>(f));
    }
  }
}

// --- the parse queue ---------------------------------------------------------

void TQueueManager::QueueForParsing(std::unique_ptr<TGetRec>& record, bool startParsers) {
  if (record == nullptr) return;
  if (record->Buffer != nullptr) {
    // The body waits in memory at its own size, not in the block it arrived in.
    TrimMemoryBody(*record);
    // Worked out after the trim and before the move, which leaves the record pointer null.
    parseMemory_ += ParseMemoryCost(*record);
    // A record with a memory body goes straight to ParseList, even past the chunk limit or ahead
    // of records waiting on disk.
    ParseList.push_back(std::move(record));
  } else if (ParseList.size() < static_cast<size_t>(kParseChunk) && ParseSwapFiles.empty() && ParseOverflow.empty()) {
    // Allowed only while nothing waits in the swap files or ParseOverflow; otherwise the new
    // record would overtake older ones.
    ParseList.push_back(std::move(record));
  } else {
    ParseOverflow.push_back(std::move(record));
  }
  if (ParseOverflow.size() >= static_cast<size_t>(kParseChunk)) {
    // Saved and put back, not simply cleared, in case a swap was already under way.
    const bool was = Swapping;
    Swapping = true;
    const std::string folder = EngineQueueFolder();
    const std::string name = folder.empty() ? std::string() : NewEngineTempFile(folder, kParseSwapPrefix);
    // Without a folder or file name the records stay in ParseOverflow, and the next call tries
    // again.
    if (!name.empty()) {
      const int32_t written = WriteSwapRecords(name, ParseOverflow, kParseChunk, false);
      if (written > 0) {
        ParseSwapFiles.push_back({name, written});
      } else {
        platform::DeleteFile(name);
      }
    }
    Swapping = was;
  }
  if (startParsers) StartParsers();
}

std::unique_ptr<TGetRec> TQueueManager::TakeParseFront() {
  // The list must not be empty; the caller has to check that.
  std::unique_ptr<TGetRec> record = std::move(ParseList.front());
  ParseList.pop_front();
  if (record != nullptr) parseMemory_ = std::max<int64_t>(0, parseMemory_ - ParseMemoryCost(*record));
  return record;
}

void TQueueManager::RecountParseMemory() {
  parseMemory_ = 0;
  for (const auto& record : ParseList) {
    if (record != nullptr) parseMemory_ += ParseMemoryCost(*record);
  }
}

TGetRec* TQueueManager::HandleParserDone(TGetRec* record, TParser* parser) {
  // The record arrives as a bare pointer in a message, and from here on this method owns and frees
  // it.
  std::unique_ptr<TGetRec> owned(record);
  ReportStatus(this, TextParsing + " end.", kStatusParseLog);
  if (owned != nullptr) {
    // Found links are merged before the record is counted off. In the other order both counters
    // could reach 0 and finish the project while its new links were still to be queued.
    if (MergeFoundLinks) MergeFoundLinks(*owned, parser);
    // What follows the merge may fail without keeping the status line back.
    try {
      TDClass* project = owned->Project;
      if (project != nullptr) project->ParseRemoved(1);
      if (OfferToFullTextIndex) OfferToFullTextIndex(*owned);
      if (OnFileDone) OnFileDone(*owned, owned->Size);
      if (project != nullptr && project->QueueCount == 0 && project->ParseCount == 0) project->Finish();
    } catch (const std::exception&) {
    }
    // Freed before the next record is chosen, so two bodies are not held longer than needed.
    owned.reset();
  }
  ReportStatus(this, TextParsing + " files added.", kStatusParseLog);
  // The pointer goes back to the parser as the result of the message; null means there is no next
  // record for it.
  return parser != nullptr ? NextForParser(*parser) : nullptr;
}

platform::automation::HRESULT TQueueManager::InvokeID(int32_t id, uint16_t, const TInvokeArgs& args,
                                                      platform::automation::TVariant& result) {
  return InvokeQueueManagerID(*this, id, args, result);
}

// --- the window --------------------------------------------------------------

void TQueueManager::WndProc(platform::TMessage& message) {
  switch (message.Msg) {
    case kMsgQueryEndSession:
      // A result other than 0 agrees to the end of the session. This case and kMsgParserDone
      // return early, because the end of the method sets the result to 0.
      message.Result = 1;
      return;
    case kMsgParserEnded:
      UpdateStatus();
      StartParsers();
      // The throttle set by StartNext is lifted here. All idle connections are started, since more
      // than one may have run dry meanwhile.
      if (Throttled && Params().QueueLimit > 0 && ParseBacklog() < Params().QueueLimit) {
        Throttled = false;
        StartAllIdle(true);
      }
      break;
    case kMsgParserReport:
      // The text is taken even when no status handler is set, so the store does not keep it.
      ReportStatus(this, MessageData().TakeText(message.LParam), kStatusStop);
      if (message.WParam != 0) StopAll();
      break;
    case kMsgParserDone:
      // The answer is the parser's next record.
      message.Result = reinterpret_cast<platform::TLResult>(
          HandleParserDone(reinterpret_cast<TGetRec*>(message.WParam), reinterpret_cast<TParser*>(message.LParam)));
      return;
    case kMsgLinkList:
      if (message.LParam == kLinkListTag) {
        std::vector<std::string> urls = MessageData().Take(static_cast<platform::TLParam>(message.WParam));
        if (!urls.empty()) urls.pop_back();  // the page they were found on
        if (OnLinkList) OnLinkList(this, urls);
      }
      break;
    case kMsgDropLinkList:
      // Taking the list and ignoring it is what frees it.
      if (message.LParam == kLinkListTag) MessageData().Take(static_cast<platform::TLParam>(message.WParam));
      break;
    case kMsgStartNext:
      StartNext(message.WParam != 0);
      break;
    case kMsgSuspendReport: {
      ReportStatus(this, MessageData().TakeText(message.LParam), kStatusStop);
      // The project travels as a bare pointer, so it must still exist when the message is handled.
      if (auto* project = reinterpret_cast<TDClass*>(message.WParam); project != nullptr) project->SuspendOnLimit();
      break;
    }
    case kMsgStatusText:
      ReportStatus(this, MessageData().TakeText(message.LParam), kStatusPosted);
      break;
    case kMsgFileOperationEnded:
      FileOperationEnded();
      break;
    case kMsgFileOperationsQueued:
      FileOperationsQueued();
      break;
    default:
      break;
  }
  message.Result = 0;
}

}  // namespace vt::engine
