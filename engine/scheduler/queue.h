// TQueue: the waiting records of one running project, and TQueueDesc, the
// run settings of a queue and its project in a suspend file (object type 3).
//
// Waiting order: Records, then the swap files oldest first, then Overflow.
// Only a few times the manager's ChunkSize records stay in memory; the rest
// are written to swap files (prefix "que" in the data folder's "Queue") and
// read back as Records drains. A record being fetched stays in Records with
// InProgress set until the completion removes it.
//
// Main thread only; no lock guards a queue. A queue is owned by its manager
// (TQueueManager::Queues) and sees it only as its host (queue_host.h);
// several calls can end with the queue freed (ReleaseIfEmpty, Stop): they
// say so, and the caller must not touch the queue afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/get_rec.h"
#include "engine/scheduler/queue_host.h"
#include "foundation/containers/object_stream.h"

namespace vt::engine {

class TConnection;
class TDClass;

// Records owned in queue order.
using TRecordList = std::deque<std::unique_ptr<TGetRec>>;

// One swap file and the number of records counted for it.
struct TSwapFile {
  std::string FileName;
  int32_t Count = 0;
};

// One entry of a swap file's listing: the URL, the byte 1 and the referer;
// with the record's project IID.
struct TListingEntry {
  std::string Text;
  int32_t IID = 0;
};

// The run settings of a queue and its project, written ahead of the queue's
// records in a suspend file. Implemented here (queue_desc.cpp): the suspend
// code reads and writes it, it does not define it.
class TQueueDesc : public foundation::TClass {
 public:
  // Keys in this order; absent keys read as 0 and False.
  void ReadFromStream(foundation::TAnStream& stream) override;
  void WriteToStream(foundation::TAnStream& stream) override;

  // Filled from the queue and its project (Proxy: the project's proxy list
  // as text, Base64-encoded).
  void Fill(const class TQueue& queue);
  // Puts the settings back into the queue and its project.
  void Apply(class TQueue& queue) const;

  int32_t IID = 0;
  int32_t MaxConnections = 0;
  bool DepthFirst = false;
  bool NoMovedDuplicates = false;
  int32_t MaxPerServer = 0;
  bool KeepPrimary = false;
  bool DoNotParseFiles = false;
  bool DoNotParseExisting = false;
  int32_t Pause = 0;
  int32_t RndPause = 0;
  bool ZeroRndPause = false;
  std::string Proxy;
  int32_t ProxyPtr = 0;
};

class TQueue {
 public:
  // An empty queue of `project` in `manager`; sets the project's Queue.
  TQueue(TQueueHost& manager, TDClass& project);
  // Frees the records of Records and Overflow and deletes the swap files;
  // clears the project's Queue when it still points here.
  ~TQueue();
  TQueue(const TQueue&) = delete;
  TQueue& operator=(const TQueue&) = delete;

  // Queues a new record. Refused (record freed and null, false) when the
  // queue is stopped or the URL is the local "/addlink?a" command; freed
  // (null, false) when `checkVisited` finds it visited. Otherwise the project
  // counts it and InsertRecord places it (the queue owns it then: `record`
  // is null): true while it stays in memory (Records, or Overflow when it was
  // not swapped out with others), false when it went to a swap file. With
  // `post`, a start message (with `withPause`) is posted after an insert into
  // Records, and also for a visited record.
  bool Add(std::unique_ptr<TGetRec>& record, bool checkVisited, bool withPause, bool post);
  // Places a record: true when it went into Records, false for Overflow
  // (`record` null when it was swapped out with others). With `frontAllowed`
  // a depth-first queue puts it ahead of the waiting records.
  bool InsertRecord(std::unique_ptr<TGetRec>& record, bool frontAllowed);
  // Writes the first ChunkSize records of Overflow to a swap file (appending
  // to the last one while two or more exist and it counts fewer than 1000).
  // A file that cannot be written leaves the records in Overflow.
  void SwapOut();
  // When Records holds at most half a chunk: reads swap files back into
  // Records, or moves Overflow there when there are none.
  void Refill();
  // The next record to fetch under the connection limits, or null; does not
  // mark it. A record moved out of Overflow joins the end of Records.
  TGetRec* PickNext();
  // Takes a fetched record out of Records and gives it to the caller (null
  // when it is not there). The project counts it off; unless that finished
  // the run, the queue refills and the next start is posted. Returns with
  // `released` true when the queue was freed meanwhile (the project's finish
  // releases an empty queue): the caller must not touch it then.
  std::unique_ptr<TGetRec> Remove(TGetRec& record, bool* released = nullptr);
  // A connection's start delay ran out (depth-first queues): the record it
  // was started with is put back and the front-most waiting record is
  // fetched on the same connection, or the connection goes idle.
  void RepickAfterDelay(TConnection& connection, bool& handled, bool& idle);
  // Stops the queue: records not being fetched are freed, busy connections
  // aborted (or finalized: see queue.cpp), Overflow and swap files dropped,
  // the project's counters reset. Ends with ReleaseIfEmpty: true when the
  // queue was freed.
  bool Stop(bool finalizeStreams);
  // Records + SwappedCount + Overflow.
  int32_t GetCount() const;
  // The index-th waiting record's URL and its project's IID, in queue order;
  // empty and 0 out of range or when a swap file cannot be read.
  void GetItem(int32_t index, int32_t& iid, std::string& url);
  // Swap mode (the manager is swapping): writes up to ChunkSize records from
  // the front of `list` to `fileName`, removing and freeing them; returns the
  // number written, -1 when the file cannot be written (list unchanged).
  // Otherwise writes the queue's section of a suspend file: "Count=" unless
  // appending, a TQueueDesc, the records of Records, the swap files' text,
  // Overflow; once all is written, with `stopAfter`, Stop(true) (the caller
  // names the project's SuspendFile once its file is in place). Returns the
  // number of records written, or
  // -1 (with *error) when a write fails or a swap file cannot be read: the
  // queue is then left as it was, its swap files included.
  int32_t WriteQueueFile(const std::string& fileName, TRecordList* list, bool stopAfter, bool append,
                         bool* released = nullptr, std::string* error = nullptr);
  // Frees the queue (through the manager) when Records, Overflow and the
  // swap files are all empty; true when it did.
  bool ReleaseIfEmpty();

  TRecordList Records;
  std::vector<TSwapFile> SwapFiles;
  TRecordList Overflow;
  int32_t SwappedCount = 0;
  std::vector<TListingEntry> ListingCache;
  int32_t ListingFile = -1;
  TQueueHost* Manager = nullptr;  // not owned
  int32_t Stopped = 0;
  TDClass* Project = nullptr;  // not owned
  int32_t MaxConnections = 0;
  bool Paused = false;
  bool DepthFirst = false;
  int32_t MaxPerServer = 0;

 private:
  void LoadListing(int32_t fileIndex);
  // The server key of `url`: up to and including the first "/" at or after
  // the 10th character; empty when there is none.
  static std::string ServerKey(const std::string& url);
  int32_t InProgressWithPrefix(const std::string& prefix, int32_t limit) const;
  bool ServerIsFull(const std::string& url, std::string& fullServer) const;
  void DeleteSwapFiles();
};

}  // namespace vt::engine
