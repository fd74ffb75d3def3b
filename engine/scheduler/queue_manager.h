// TQueueManager: the crawl engine's one download scheduler. It owns the pool
// of connections, one TQueue per running project and the parse queue, and a
// hidden window through which worker threads and the engine hand work back to
// the main thread. It picks the next waiting record and the connection that
// fetches it, keeps the status line, and reports through its events.
//
// Everything here runs on the main thread, except QueueWindow() and the
// Post... helpers, which any thread may call. The parser list is the only
// state shared with other threads (under the parser-list lock).
//
// Split of the work: queue_manager.cpp (scheduling, stops, the window),
// parse_queue.cpp and parser.h (the parse queue and its threads), queue.cpp,
// swap_files.cpp. SuspendToFile, SuspendProject, ResumeFromFile
// and AttachVisitedSet are defined by the suspend code (its own .cpp); in swap
// mode (Swapping set) SuspendToFile and ResumeFromFile must do no more than
// WriteSwapRecords / ReadSwapRecords (swap_files.h) with a chunk of 1000.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/qn_class.h"
#include "engine/scheduler/connection.h"
#include "engine/scheduler/queue.h"
#include "platform/window.h"

namespace vt::engine {

class TDClass;
class TGetRec;
class TParser;

// Messages of the queue window.
inline constexpr uint32_t kMsgQueryEndSession = 17;           // the system asks whether it may log off
inline constexpr uint32_t kMsgParserEnded = 0x8035;           // posted last by a parser thread
inline constexpr uint32_t kMsgParserReport = 0x8036;          // WParam stop-all flag, LParam a text
inline constexpr uint32_t kMsgParserDone = 0x8037;            // sent: WParam the record, LParam the parser
inline constexpr uint32_t kMsgLinkList = 0x8039;              // WParam a string list, LParam kLinkListTag
inline constexpr uint32_t kMsgStartNext = 0x803A;             // WParam the with-pause flag
inline constexpr uint32_t kMsgSuspendReport = 0x803C;         // WParam the project, LParam a text
inline constexpr uint32_t kMsgDropLinkList = 0x8046;          // WParam a string list, LParam kLinkListTag
inline constexpr uint32_t kMsgStatusText = 0x804F;            // LParam a text
inline constexpr uint32_t kMsgFileOperationEnded = 0x8050;    // savings' file operations ended
inline constexpr uint32_t kMsgFileOperationsQueued = 0x8051;  // savings' file operations queued
inline constexpr platform::TLParam kLinkListTag = 1973;

// OnQueueChange kinds.
inline constexpr int32_t kQueueChangeAdded = 1;
inline constexpr int32_t kQueueChangeStopAll = 3;
inline constexpr int32_t kQueueChangeStopProject = 4;
inline constexpr int32_t kQueueChangeURL = 5;
inline constexpr int32_t kQueueChangeResumeStart = 10;
inline constexpr int32_t kQueueChangeResumeEnd = 11;

// Records per parse swap file and per swap-mode suspend chunk.
inline constexpr int32_t kParseChunk = 1000;

// The queue window (platform::kNoWindow before the manager exists and after
// it is gone). Any thread.
platform::TWindowHandle QueueWindow();

// Posts a text to the queue window. The text is kept by this module until
// the window's handler takes it, and dropped when the manager goes: nothing
// leaks when a message is never handled. False when there is no window. Any
// thread.
bool PostQueueText(uint32_t msg, platform::TWParam wParam, std::string text);
// Posts a string list (0x8039, 0x8046) the same way, with `lParam` as given.
bool PostQueueList(uint32_t msg, std::vector<std::string> list, platform::TLParam lParam);
// Texts and lists posted and not yet taken by the window (tests).
size_t PendingQueueMessageData();

// The status kinds of OnStatus (kStatusStop, ...) stand in queue_host.h.
class TQueueManager : public TQNClass, public TQueueHost {
 public:
  // `sender` is the manager, a connection or a parser thread, as each event says.
  using TStatusEvent = std::function<void(void* sender, const std::string& text, int32_t flags, int32_t kind)>;
  using TCanStartEvent = std::function<void(void* sender, bool& allow)>;
  using TIndexEvent = std::function<void(void* sender, int32_t index, int32_t kind)>;
  // `record`: the record concerned (kinds 1 from a resume, 5, 11); `iid`: the
  // project's IID (kind 4).
  using TQueueChangeEvent =
      std::function<void(void* sender, TGetRec* record, int32_t iid, const std::string& text, int32_t kind)>;
  using TFileDoneEvent = std::function<void(TGetRec& record, int64_t size)>;
  // A fetch ended with the response's status code.
  using TFetchDoneEvent = std::function<void(TGetRec& record, int32_t statusCode)>;
  // A record counted as failed (`refused` false) or refused (true) and
  // dropped; `reason` says why in a few words.
  using TFileFailedEvent = std::function<void(TGetRec& record, const std::string& reason, bool refused)>;
  using TLinkListEvent = std::function<void(void* sender, std::vector<std::string>& urls)>;
  // Merges the found links of a parser thread (0x8037), before the record is
  // counted off and freed.
  using TMergeHandler = std::function<void(TGetRec& record, TParser* parser)>;

  // Makes the hidden window (QueueWindow()) and `connections` connections
  // numbered from 0, each logging through ClientLog; no OnConnectionChange
  // for them. `factory` empty: real connections. Does not set QueueManager.
  explicit TQueueManager(int32_t connections, TConnectionFactory factory = {});
  // Frees the connections, the parse queue's records and the queues; destroys
  // the window; clears QueueManager when it points here.
  ~TQueueManager() override;

  // ChunkSize for `queueCount` queues: 1000 below 3, 500 below 7, 200 below
  // 15, 100 below 30, 50 below 60, else 30.
  static int32_t ChunkSizeFor(size_t queueCount);

  // Resizes the pool to `n` (1 to 500, else ignored). Busy connections are
  // not removed: the rest of a shrink stays pending and is retried later.
  void SetConnectionCount(int32_t n);
  // The project's queue, made (and announced) when it has none.
  TQueue& EnsureQueue(TDClass& project);
  // The project's queue, or null.
  static TQueue* QueueOf(const TDClass& project);
  // Null record: StartNext(withPause) and false. A record without project:
  // false, the caller keeps it. Otherwise TQueue::Add in its project's queue.
  bool AddToQueue(std::unique_ptr<TGetRec>& record, bool checkVisited, bool withPause, bool post);
  // Takes the record out of its project's queue; the caller gets it (null
  // when it was not queued).
  std::unique_ptr<TGetRec> RemoveRecord(TGetRec& record);
  // Starts at most one waiting record on the first idle connection.
  void StartNext(bool withPause);
  // Gives every idle connection a waiting record.
  void StartAllIdle(bool withPause);
  // Whether the connections log protocol texts (kind 3) at all: on by
  // default; an owner that drops them turns them off for every connection,
  // those made later included.
  void SetProtocolTexts(bool on);
  // The log event of every pool connection: OnStatus, or, without one, the
  // connection's status text (kind 3 excepted).
  void ClientLog(TConnection& connection, const std::string& text, int32_t flags, int32_t kind);
  // The status line ("Ready", "Downloading", "Parsing (n)..."), also
  // reported through OnStatus (kind 101).
  std::string UpdateStatus();
  // Running parser threads (under the parser-list lock). Any thread.
  int32_t ParserCount();
  // Records waiting to be parsed: swap files x 1000 + ParseList + ParseOverflow.
  int32_t ParseBacklog() const;
  // What the bodies kept in memory of the waiting records hold (each body's
  // bytes and the record around it): a transfer keeps its body in memory for
  // the parser only while this stays within kParseMemoryBudget. Main thread.
  int64_t ParseMemoryBytes() const { return parseMemory_; }
  // ParseMemoryBytes counted again after records left ParseList in bulk.
  void RecountParseMemory();
  // Stops every queue and the parse queue.
  void StopAll();
  // Stops one project's transfers and drops its waiting and parse records.
  void StopProject(TDClass& project, bool finalizeStreams);
  // The connection of pool position `index`, or null.
  TConnection* Connection(int32_t index);
  // Removes `queue` from Queues and frees it (TQueue::ReleaseIfEmpty).
  void ReleaseQueue(TQueue& queue);
  // OnStatus (sender, text, 0, kind) when it is set.
  void ReportStatus(void* sender, const std::string& text, int32_t kind);

  // The parse queue (parser.h). QueueForParsing queues a record (past 1000
  // waiting records the overflow goes to "pqu" swap files; a body in memory
  // always joins ParseList) and, with `startParsers`, StartParsers.
  void QueueForParsing(std::unique_ptr<TGetRec>& record, bool startParsers);
  // Hands waiting records to parser threads while fewer than MaxParsers run.
  void StartParsers();
  // The next waiting record for `parser`, which has just handed its record
  // back (owned by the caller from then on), or null when none waits or a
  // stop reached the parser: a running parser thread takes one record after
  // the other instead of a thread being started per record. Main thread.
  TGetRec* NextForParser(TParser& parser);
  // Parses every waiting record on the calling (main) thread.
  void ParseAllNow();
  // When ParseList is empty: fills it from the swap files, or, without any,
  // with ParseOverflow.
  void RefillParseList();

  // Defined by the suspend code (see the file comment).
  bool SuspendToFile(const std::string& fileName, TRecordList* list, bool noParse);
  bool SuspendProject(const std::string& fileName, TDClass& project, bool stopAfter);
  int32_t ResumeFromFile(const std::string& fileName, TRecordList* list, int32_t maxCount);
  void AttachVisitedSet(TDClass& project);

  // The handler of the hidden window.
  void WndProc(platform::TMessage& message);

  // Automation: ITYPE, CAPTION and the connection members, the latter read
  // through the engine services (TQueueServices answers from QueueManager).
  platform::automation::HRESULT InvokeID(int32_t id, uint16_t flags, const TInvokeArgs& args,
                                         platform::automation::TVariant& result) override;

  TStatusEvent OnStatus;
  TCanStartEvent OnCanStart;
  TIndexEvent OnConnectionChange;
  TQueueChangeEvent OnQueueChange;
  TFileDoneEvent OnFileDone;
  TFetchDoneEvent OnFetchDone;
  TFileFailedEvent OnFileFailed;
  TLinkListEvent OnLinkList;
  int32_t Busy = 0;
  TIndexEvent OnQueueListChange;
  std::vector<std::unique_ptr<TQueue>> Queues;
  int32_t NextQueue = 0;
  std::vector<std::unique_ptr<TConnection>> Connections;
  TRecordList ParseList;
  TRecordList ParseOverflow;
  std::vector<TSwapFile> ParseSwapFiles;
  int32_t MaxParsers = 1;
  std::vector<TParser*> Parsers;  // not owned; under the parser-list lock
  std::string TextReady = "Ready";
  std::string TextDownloading = "Downloading";
  std::string TextParsing = "Parsing";
  bool Throttled = false;

  // FetchRecord, Swapping, ChunkSize, PendingConnectionCount and the hooks
  // through which its queues reach it are the host's (queue_host.h); the
  // constructor sets them.
  // The parser threads' merge (0x8037): MergeParserLinks (parser.h).
  TMergeHandler MergeFoundLinks;

 private:
  // Serves messages until no parser thread runs and no saving waits for its
  // file operation.
  void WaitForRunningWork();
  std::unique_ptr<TConnection> NewConnection(int32_t index);
  // The first idle connection in pool order, or null.
  TConnection* IdleConnection();
  void StartOn(TGetRec& record, TConnection& connection, bool withPause);
  void DefaultFetchRecord(TGetRec& record, TConnection& connection);
  // One record from the queues, rotating from NextQueue; with `refill`, each
  // unpaused queue is refilled before it is asked.
  TGetRec* PickFromQueues(bool refill);
  void RecomputeChunkSize();
  // Sets the stop flag of the running parser threads (of `project`, or all).
  void StopParsers(const TDClass* project);
  // Marks the project's records in the parse swap files unreadable.
  void DropFromParseSwapFiles(TDClass& project);
  void ApplyPendingConnectionCount();
  // A record handed to a parser: its project counts one more parse, and the
  // status line names it.
  void CountParseStart(TDClass* project, const std::string& url);
  // Merges a parser's record and returns the parser's next one (see
  // NextForParser), or null.
  TGetRec* HandleParserDone(TGetRec* record, TParser* parser);
  // The first record of ParseList, taken out of it and of ParseMemoryBytes.
  std::unique_ptr<TGetRec> TakeParseFront();

  TConnectionFactory factory_;
  bool protocolTexts_ = true;
  int64_t parseMemory_ = 0;
  platform::TWindowHandle window_ = platform::kNoWindow;
};

// The process's one manager; null until its creator sets it.
extern TQueueManager* QueueManager;

}  // namespace vt::engine
