#include "engine/index/full_text_index.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/fetch/fetch.h"
#include "engine/index/index_library.h"
#include "engine/index/index_work.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/project/run_state.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/overflow_folders.h"
#include "foundation/files/data_folder.h"
#include "foundation/text/string_scan.h"
#include "platform/folders.h"

namespace vt::engine {

namespace {

constexpr char kIndexFolderName[] = "Index";
constexpr char kReportSubject[] = "Indexing Thread";
constexpr char kStyleSheetType[] = "text/css";

struct TStartState {
  // The one-time start of an engine life; remade at teardown.
  std::unique_ptr<std::once_flag> once = std::make_unique<std::once_flag>();
  std::atomic<bool> started{false};
  // Report 1 went out for offers refused without the library.
  std::atomic<bool> refusalReported{false};
};

TStartState& Start() {
  static TStartState state;
  return state;
}

}  // namespace

std::string IndexLibraryPath() {
  return platform::ProgramFolder() + "/" + kIndexLibraryName;
}

std::string IndexFolderPath() {
  return foundation::DataFolder() + "/" + kIndexFolderName;
}

void AddFileToIndex(TGetRec& record) {
  TDClass* project = record.Project;
  if (project == nullptr || !project->IndexFiles) return;
  if (foundation::PosNoCase("text/", record.MIMEType) == 0) return;
  // A style sheet is text, but its words (selectors, properties) are no
  // document's words.
  if (foundation::PosNoCase(kStyleSheetType, record.MIMEType) != 0) return;
  TStartState& start = Start();
  std::call_once(*start.once, [&start] {
    StartIndex(IndexLibraryPath(), IndexFolderPath(), platform::kNoWindow, kMsgIndexReport);
    start.started = true;
  });
  // Without the library every batch would only come back to the pending
  // list, which would grow for the rest of the run: nothing is queued.
  if (!IndexLibraryLoaded()) {
    if (!start.refusalReported.exchange(true)) ReportIndexEvent(1, kReportSubject, kIndexLibraryNotLoaded, true);
    return;
  }
  QueueFileForIndex(record.FName, project->IID);
  project->LIndexed = true;
}

bool FullTextIndexStarted() {
  return Start().started;
}

void InstallFullTextIndex() {
  OfferToFullTextIndex = AddFileToIndex;
  FinishHooks().FullTextIndexActive = FullTextIndexStarted;
  FinishHooks().FlushFullTextIndex = [] { FlushIndex(platform::kNoWindow, kMsgIndexFlushed); };
  // A copy moved aside counts as a finished file: the index and the queue
  // manager's owner hear of it.
  SetKeptCopyReport([](TGetRec& record, int64_t size) {
    if (QueueManager == nullptr || !QueueManager->OnFileDone) return;
    AddFileToIndex(record);
    QueueManager->OnFileDone(record, size);
  });
}

void TeardownFullTextIndex() {
  TStartState& start = Start();
  if (start.started) {
    FlushIndexAndWait();
    StopIndex();
  }
  ResetIndexWork();
  OfferToFullTextIndex = nullptr;
  FinishHooks() = {};
  SetKeptCopyReport(nullptr);
  start.once = std::make_unique<std::once_flag>();
  start.started = false;
  start.refusalReported = false;
}

}  // namespace vt::engine
