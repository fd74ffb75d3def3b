// The full-text index's work list and its thread: files offered for
// indexing wait in the pending list until a batch of at least five (or a
// flush) is handed to the index thread, which checks each against the index
// (an unchanged file is not read) and adds the text of the others, made in
// place by html_to_text.h.
//
// Every routine here is thread-safe. The pending list is guarded by the index
// queue lock; the thread's batch is touched by others only in HandOverBatch,
// under that lock, while the thread is not busy. The library is called only
// by the index thread, and unloaded only after it has ended (StopIndex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.h"

namespace vt::engine {

// The index's report message and the flush's completion message.
inline constexpr uint32_t kMsgIndexReport = 0x812B;
inline constexpr uint32_t kMsgIndexFlushed = 0x8062;
// Files handed to the thread at once (fewer only at a flush).
inline constexpr size_t kIndexBatchSize = 5;
// The longest wait of FlushIndexAndWait.
inline constexpr uint32_t kIndexFlushWaitMs = 30000;

// Report 1, sent when files are offered while the library is not loaded.
inline constexpr char kIndexLibraryNotLoaded[] = "Full-text index library is not loaded.";

// One file waiting to be indexed.
struct TPage {
  // The file's last-write time in seconds since 1970 (UTC); 0 until set.
  int32_t Date = 0;
  // Two texts handed to the library with the document.
  std::string ExtraA = " ";
  std::string ExtraB = " ";
  // The ID list the index held for an older version of the document.
  std::string OldIds;
  // The IDs of the projects that saved the file, as an ID list.
  std::string Ids;
};

// Stores the index folder and the report window and message, and loads the
// library from `libraryPath` when none is loaded. 0 when it is loaded
// afterwards, else the system's last error code.
int32_t StartIndex(const std::string& libraryPath, const std::string& indexFolder, platform::TWindowHandle reportWindow,
                   uint32_t reportMessage);

// Offers `fileName` (a full local name, compared without regard to case) of
// project `projectId`: a pending file takes the project's ID into its list,
// another is added at the end. Hands the pending files over once there are
// at least kIndexBatchSize.
void QueueFileForIndex(const std::string& fileName, int32_t projectId);

// Creates the index thread when there is none and tells it where to post the
// end of a flush; when it is not busy, gives it every pending file and wakes
// it. Files offered while it is busy stay pending; the thread takes them at
// the end of its batch when they are a full batch or a flush waits for them.
void HandOverBatch(platform::TWindowHandle window, uint32_t message);

// Asks for the pending files to be indexed now. With nothing pending,
// `message` is posted at once: to `window`, or without one to the calling
// thread's own queue (see SetIndexThreadMessageHandler). Otherwise the end
// of the batch posts it to `window`, or without one signals the completion
// that FlushIndexAndWait waits for.
void FlushIndex(platform::TWindowHandle window, uint32_t message);

// Flushes and waits for the end of the flush, kIndexFlushWaitMs at most; a
// batch the thread is indexing is waited for too. Returns at once with
// nothing pending and the thread idle.
void FlushIndexAndWait();

// Ends the index thread (a batch in hand stops after the file in hand, the
// rest returns to the pending list), waits for it, then unloads the library.
// The next hand-over makes a new thread.
void StopIndex();

// One report of the index: code, subject, text and flag.
struct TIndexReport {
  int32_t Code = 0;
  std::string Subject;
  std::string Text;
  bool Flag = false;
};
// Records the report and sends the report message (Code as both
// parameters) to the report window, when there is one. Nothing while a flush
// is pending.
void ReportIndexEvent(int32_t code, const std::string& subject, const std::string& text, bool flag);

// The last report recorded, and how many were recorded.
TIndexReport LastIndexReport();
int32_t IndexReportCount();
// Called on the reporting thread with each report recorded (null: none).
void SetIndexReportObserver(std::function<void(const TIndexReport&)> observer);

// Messages that FlushIndex posts without a window arrive on the calling
// thread's queue; this handler sees each there (null: they are dropped).
void SetIndexThreadMessageHandler(std::function<void(uint32_t message)> handler);

// Files pending, and the entry of one (compared without regard to case).
size_t PendingIndexCount();
std::optional<TPage> PendingIndexEntry(const std::string& fileName);
// True while the index thread works on a batch.
bool IndexThreadBusy();
// Files the index thread has read to index them, since the process began.
int64_t IndexFilesRead();

// Ends the thread and unloads the library (StopIndex), drops the pending
// files and clears the reports (engine teardown, tests).
void ResetIndexWork();

}  // namespace vt::engine
