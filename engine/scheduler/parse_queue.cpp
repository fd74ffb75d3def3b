// The queue manager's parse queue: refilling it from its swap files, starting
// parser threads, and parsing everything on the main thread before a suspend.
// Queuing a record (QueueForParsing) stays with the rest of the manager.
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "engine/fetch/fetch.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/engine_context.h"
#include "engine/project/engine_threads.h"
#include "engine/scheduler/parser.h"
#include "engine/scheduler/queue_manager.h"
#include "platform/file_system.h"

namespace vt::engine {

namespace {

constexpr int32_t kModeNoDownload = 7;

// The size of the written document, as the file-saved event reports it.
int64_t DocumentSize(const std::string& path) {
  platform::TFileInfo info;
  // An empty path or a file that cannot be queried counts as 0 bytes, so ParseAllNow can pass the
  // path unchecked.
  if (path.empty() || !platform::GetFileInfo(path, &info)) return 0;
  return info.size;
}

bool RunEnded(TDClass& project) {
  // Both counts are read under one lock so that they belong together. The lock is released on
  // return, before ParseAllNow calls Finish.
  std::lock_guard lock(EngineLocks().ProjectCounter);
  return project.QueueCount == 0 && project.ParseCount == 0;
}

}  // namespace

// Tops up ParseList only once it has run empty. ParseOverflow is moved in only when no swap file
// is left, so the records in the files come before those in the overflow.
void TQueueManager::RefillParseList() {
  if (!ParseList.empty()) return;
  if (ParseSwapFiles.empty()) {
    for (auto& record : ParseOverflow) ParseList.push_back(std::move(record));
    ParseOverflow.clear();
    return;
  }
  const bool was = Swapping;
  Swapping = true;
  // The length is tested between files, not inside one. Each file is deleted and its entry erased
  // right after it is read, so its records are not loaded a second time.
  while (ParseList.size() < static_cast<size_t>(kParseChunk) && !ParseSwapFiles.empty()) {
    const std::string fileName = ParseSwapFiles.front().FileName;
    ResumeFromFile(fileName, &ParseList, 0);
    platform::DeleteFile(fileName);
    ParseSwapFiles.erase(ParseSwapFiles.begin());
  }
  // Put back to the earlier value rather than to false, in case it was already set on entry.
  Swapping = was;
}

void TQueueManager::CountParseStart(TDClass* project, const std::string& url) {
  // A record without a project has no counter to raise, but its status line is still reported.
  if (project != nullptr && project->RunMode != kModeNoDownload) {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    ++project->SPar;
  }
  ReportStatus(this, UpdateStatus() + " " + url, kStatusParseLog);
}

// Gives up ownership of the record it returns: the receiver must free it, as TParser::Finish does
// by putting the answer into next_. Null means there is no next record, which ends the parser's
// loop.
TGetRec* TQueueManager::NextForParser(TParser& parser) {
  // A parser that a stop reached ends; the next parse starts afresh.
  if (parser.StopRequested.load()) return nullptr;
  RefillParseList();
  if (ParseList.empty()) return nullptr;
  std::unique_ptr<TGetRec> record = TakeParseFront();
  {
    std::lock_guard lock(EngineLocks().ParserList);
    parser.SetRecordProject(record->Project);
  }
  CountParseStart(record->Project, record->URL);
  return record.release();
}

void TQueueManager::StartParsers() {
  RefillParseList();
  while (!ParseList.empty() && ParserCount() < MaxParsers) {
    std::unique_ptr<TGetRec> record = TakeParseFront();
    // Project and URL are copied out first because the record moves into the parser below, and
    // both are still needed after that, even when the thread does not start.
    TDClass* project = record->Project;
    const std::string url = record->URL;
    auto parser = std::make_unique<TParser>(*this, std::move(record), ParserThreadPriority(Params().ParserPriority),
                                            OnLinkList != nullptr);
    TParser* started = parser.get();
    {
      // Listed before it starts: Execute takes the parser off Parsers at its end, and a very short
      // run could otherwise find nothing to remove and leave a stale pointer in the list.
      std::lock_guard lock(EngineLocks().ParserList);
      Parsers.push_back(started);
    }
    CountParseStart(project, url);
    if (EngineThreads(TEngineThreadKind::kParser).Start(std::move(parser))) continue;
    // No thread to be had: the record went with the parser; try again at
    // the next parser's end or the next queued document.
    {
      std::lock_guard lock(EngineLocks().ParserList);
      // The pointer is only compared here, not followed, since the parser may already be gone.
      std::erase(Parsers, started);
    }
    if (project != nullptr) project->ParseRemoved(1);
    ReportStatus(this, "Cannot start a parser for " + url, kStatusStop);
    break;
  }
}

void TQueueManager::ParseAllNow() {
  RefillParseList();
  const TDocumentProcessor processor = DocumentProcessor();
  while (!ParseList.empty()) {
    std::unique_ptr<TGetRec> record = TakeParseFront();
    const std::string line = TextParsing + " (" + std::to_string(ParseBacklog()) + ")";
    ReportStatus(this, line, kStatusWord);
    ReportStatus(this, line + " " + record->URL, kStatusParseLog);
    std::string ownTemp;
    try {
      // There is no thread to terminate here, so the predicate is always true: a wait goes on
      // until the file is gone or no file operation runs for the project. If this call throws,
      // ownTemp stays empty, because the function has already deleted its own file.
      ownTemp = PrepareDocumentFile(*record, [] { return true; });
      record->CopyFrom.clear();
      record->CopyTo.clear();
      bool deleteTemp = record->DeleteTemp;
      const std::string source = record->thrS;
      const std::string destination = record->thrD;
      processor(*record, source, destination, record->Writable, deleteTemp, false, EngineUrlTable());
      record->DeleteTemp = deleteTemp;
    } catch (const std::exception& e) {
      ReportStatus(this, "Parser error 2: " + std::string(e.what()) + " URL: " + record->URL, kStatusStop);
    } catch (...) {
      ReportStatus(this, "Parser error 2: unknown failure URL: " + record->URL, kStatusStop);
    }
    // A failure above does not skip this part. The record is counted off before RunEnded is asked,
    // so the last record of a project finds both counts at zero and finishes it.
    if (TDClass* project = record->Project; project != nullptr) {
      project->ParseRemoved(1);
      if (RunEnded(*project)) project->Finish();
    }
    if (OfferToFullTextIndex) OfferToFullTextIndex(*record);
    if (OnFileDone) OnFileDone(*record, DocumentSize(record->thrD));
    if (record->Writable && record->WaitFor.empty() && !record->Temp.empty()) platform::DeleteFile(record->Temp);
    if (!ownTemp.empty()) platform::DeleteFile(ownTemp);
    record.reset();
    // Refilled after each record, so the loop goes on into the swap files and the overflow instead
    // of stopping at the end of the first batch.
    RefillParseList();
  }
  UpdateStatus();
}

}  // namespace vt::engine
