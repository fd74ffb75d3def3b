// Parser threads: a downloaded document is parsed off the main thread. The
// queue manager's StartParsers hands one record of its parse queue to a
// TParser, which prepares the document file (writes a body kept in memory,
// unpacks gzip, copies, or waits for a file operation), runs the document
// processor over it with a URL-table session of its own, looks at the found
// links whose local files already exist, and sends the record back to the
// main thread (0x8037), where MergeParserLinks puts the found links into the
// project's queue and the manager counts the document off and frees it.
//
// One parser thread runs at a time. Threads are started through the engine's
// parser-thread list (engine/project/engine_threads.h), which owns and frees
// them once they have ended, so the engine's teardown waits for them. While a
// thread runs it owns its record and found links; the main thread reaches
// them only during the 0x8037 send, while the thread waits. Everything else
// goes to the main thread through the queue window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/thread_priority.h"

namespace vt::engine {

class TDBURLs2;
class TDClass;
class TGetRec;
class TQueueManager;

// The document processor: reads `sourceFile` (or the record's body in
// memory), hands the links it finds to found-link processing and, with
// `writable`, writes the page to `destFile`. Sets `deleteTemp` when it
// leaves the source to be deleted (and deletes it at its end when set).
// Texts for the log go to record.Parser->Report when a parser thread runs
// the call. May throw; the caller reports the failure.
using TDocumentProcessor =
    std::function<void(TGetRec& record, const std::string& sourceFile, const std::string& destFile, bool writable,
                       bool& deleteTemp, bool refiling, TDBURLs2* urlTable)>;

// The processor parser threads and ParseAllNow call. Set by the engine's
// start-up before any document is parsed; empty restores the default,
// PlaceDocumentUnparsed. Thread-safe.
void SetDocumentProcessor(TDocumentProcessor processor);
TDocumentProcessor DocumentProcessor();

// The processor of a build without a document parser: the document is kept
// as it arrived, unparsed. With `writable`, a source file other than
// `destFile` is copied onto it (and `deleteTemp` set), or a body in memory
// without a source name is written to it. Then the source goes when
// `deleteTemp` is set (a ".primary" copy of a project that keeps primary
// copies excepted), and the body in memory is released. Finds no links.
void PlaceDocumentUnparsed(TGetRec& record, const std::string& sourceFile, const std::string& destFile, bool writable,
                           bool& deleteTemp, bool refiling, TDBURLs2* urlTable);

// The priority of parser threads for the engine option ParserPriority:
// 1 lower, 2 lowest, 3 idle, anything else normal.
platform::TThreadPriority ParserThreadPriority(int32_t option);

// Readies the document file of a record taken from the parse queue (the
// first phase of a parse): a gzip body in memory goes to a new "htt" file of
// TempDir and is unpacked to FName + ".primary", which becomes the source;
// a CopyFrom/CopyTo pair is copied (unpacked when GZipped; a body that does
// not unpack clears GZipped and is copied as it arrived) and committed to
// the URL cache for projects that want it; a file still being placed by a
// file operation (WaitFor) is waited for while `keepWaiting` says so.
// Returns the temporary file made here (empty when none): the caller deletes
// it after the parse. Throws on failure; the body in memory is then dropped.
std::string PrepareDocumentFile(TGetRec& record, const std::function<bool()>& keepWaiting);

// One found link: its key (URL, "?" and the POST data when it has some) and
// its record. The record is null once taken or freed.
struct TFoundLink {
  std::string Key;
  std::unique_ptr<TGetRec> Record;
};

// The found links of a parser thread: sorted by key (duplicates kept) until
// Unsort, in the order added after it.
class TFoundLinkList {
 public:
  bool Contains(const std::string& key) const;
  // At its sorted place (after equal keys), or at the end once unsorted.
  void Add(std::string key, std::unique_ptr<TGetRec> record);
  void Unsort() { sorted_ = false; }
  bool Sorted() const { return sorted_; }

  std::vector<TFoundLink> Items;

 private:
  bool sorted_ = true;
};

class TParser final : public platform::TThread {
 public:
  // The thread parses `record` at `priority` and reports to `manager`'s
  // window; with `collectFoundURLs` (the manager's OnLinkList is set) it
  // also lists every URL found. Not started: the parser-thread list starts
  // it. Main thread.
  TParser(TQueueManager& manager, std::unique_ptr<TGetRec> record, platform::TThreadPriority priority,
          bool collectFoundURLs);
  ~TParser() override;

  // Used by the document processor on this thread: keeps `text` as the last
  // report; with `stopAll` the text is sent when the thread ends, together
  // with a request to stop all downloads; otherwise it is posted now.
  void Report(const std::string& text, bool stopAll);
  // Posts ReportText with the stop-all flag (0x8036) when the queue window
  // exists.
  void PostReport();
  // Posts ReportText with ReportProject (0x803C) when the queue window
  // exists.
  void PostSuspendReport();

  // Found-link processing on this thread: takes a followed link into
  // FoundLinks and marks it visited, unless a stop was requested, or the
  // link is visited or already found (both checks skipped with `force`).
  // Returns the record kept (`record` then empty), or null when it was
  // freed.
  TGetRec* CollectLink(std::unique_ptr<TGetRec>& record, bool force);
  // Notes a refused link's URL with its LinkFlags while FoundURLs exists.
  void CollectFoundURL(const TGetRec& record);
  // Looks at the found links whose local files already exist: such a link
  // is re-parsed from its file, reported as an existing file, dropped, or
  // left to be fetched, as the project's mode says. Runs on this thread.
  void TreatExistingFiles();

  // The project of the record being parsed: the main thread may ask it
  // while the thread runs. Set at creation and, when the main thread hands
  // the thread its next record, by the main thread under the parser-list
  // lock.
  TDClass* RecordProject() const { return project_; }
  void SetRecordProject(TDClass* project) { project_ = project; }

  // Set by the main thread (the queue manager's stops); makes the thread
  // drop its found links. Read by the thread without a lock, hence atomic.
  std::atomic<bool> StopRequested{false};

  std::unique_ptr<TGetRec> Record;  // owned until the main thread takes it
  std::string ReportText;
  bool StopAllPending = false;
  TFoundLinkList FoundLinks;
  // Every URL found (with its LinkFlags) while the manager lists them.
  std::unique_ptr<std::map<std::string, int32_t>> FoundURLs;
  std::unique_ptr<TDBURLs2> UrlTable;
  TDClass* ReportProject = nullptr;  // not owned
  std::string URL;
  std::string State;  // appended to error reports after "Parser state: "

 protected:
  void Execute() override;

 private:
  // One phase: a failure is reported and the thread goes on.
  template <typename TPhase>
  void Guarded(int32_t phase, TPhase&& run);
  void ReportFailure(int32_t phase, const std::string& message);
  void Prepare();
  void SetUp();
  void Process();
  void CloseUrlTable();
  void Finish();
  // Clears what one record's parse left, ready for the next record.
  void EndRecord();
  // Frees the found links left (undoing the parse count of re-parses that
  // never reached the parse queue) and the lists.
  void FreeFoundLinks();

  TQueueManager& manager_;
  TDClass* project_;
  std::unique_ptr<TGetRec> next_;  // the record the main thread handed back with its answer
  const platform::TThreadPriority priority_;
  const bool collectFoundURLs_;
  std::string ownTemp_;  // a temporary file Prepare made
};

// The main thread's part of a parse (0x8037, while the thread waits): every
// found link of `parser` in order, until its stop request is seen, is
// reported as an existing file, queued for parsing, or queued for download
// in the project's queue; then the project counts the links queued. Main
// thread.
void MergeParserLinks(TQueueManager& manager, TGetRec& record, TParser* parser);

// Points found-link processing at the parser threads' lists (leaving any
// handler already installed). Main thread, before a parser thread starts.
void InstallParserLinkHandlers();

}  // namespace vt::engine
