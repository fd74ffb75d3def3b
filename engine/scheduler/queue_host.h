// TQueueHost: what a project's queue (queue.h) sees of the scheduler that
// owns it, so that the queue depends on this small interface and not on the
// whole manager. TQueueManager (queue_manager.h) is the host in the program.
//
// Main thread only, as the queue. A host outlives every queue it owns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vt::engine {

class TConnection;
class TGetRec;
class TQueue;

// OnStatus kinds of the manager's own lines (connections' kinds pass through).
inline constexpr int32_t kStatusParseLog = 18;
inline constexpr int32_t kStatusPosted = 19;
inline constexpr int32_t kStatusWord = 101;
inline constexpr int32_t kStatusStop = 102;

// The queue calls its host only through these members, which the host
// fills in when it is made: each hook must be set before a queue of the host
// is used.
class TQueueHost {
 public:
  // Starts `record` (in its queue, InProgress not yet set) on the idle
  // `connection`.
  using TFetchRecordHandler = std::function<void(TGetRec& record, TConnection& connection)>;

  TQueueHost() = default;
  virtual ~TQueueHost() = default;
  TQueueHost(const TQueueHost&) = delete;
  TQueueHost& operator=(const TQueueHost&) = delete;

  // A record is about to be queued: a resize of the connection pool that
  // waited for busy connections (PendingConnectionCount) is tried again.
  std::function<void()> RetryPendingConnectionCount;
  // A fetched record left its queue and the run goes on: waiting parses
  // start, the status line is brought up to date and the next start is
  // posted (with the pause).
  std::function<void()> AfterRecordTakenOut;
  // Posts a request to start the next waiting record, with the pause when
  // the argument is true; nothing when the host has no window.
  std::function<void(bool withPause)> PostStartNext;
  // Reports a status line of the host's own, of the kind given.
  std::function<void(const std::string& text, int32_t kind)> ReportQueueStatus;
  // The queue is empty: the host removes and frees it. The queue must not be
  // touched afterwards.
  std::function<void(TQueue& queue)> FreeEmptyQueue;

  // Set while the host swaps records to disk: a queue writing its file then
  // writes swap records only.
  bool Swapping = false;
  // Records a queue keeps in memory per chunk; the rest go to swap files.
  int32_t ChunkSize = 1000;
  // A pool size waiting for busy connections to end (0: none).
  int32_t PendingConnectionCount = 0;
  // Starts a record on a connection. The fetch code installs the real one.
  // The manager's default (no fetch code in this build) cannot fetch
  // anything and must not leave the record waiting as if in progress: it
  // reports "Cannot fetch " + URL (OnStatus, kind 2), takes the record out
  // of its queue and frees it, so the project's counters still reach their
  // end.
  TFetchRecordHandler FetchRecord;
};

}  // namespace vt::engine
