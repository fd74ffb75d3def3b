#include "engine/project/engine_context.h"

#include <cmath>
#include <memory>
#include <string>

#include "engine/document/document_processor.h"
#include "engine/finder/file_finder.h"
#include "engine/formats/format_extractors.h"
#include "engine/forms/form_extractors.h"
#include "engine/index/full_text_index.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/pages/page_extractors.h"
#include "engine/project/change_thread.h"
#include "engine/project/engine_threads.h"
#include "engine/project/run_state.h"
#include "engine/scheduler/parser.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scheduler/queue_services.h"
#include "engine/scheduler/stale_files.h"
#include "engine/scripts/script_links.h"
#include "engine/storage/description_files.h"
#include "engine/storage/overflow_folders.h"
#include "engine/storage/url_table.h"
#include "net/client/internet_transfer.h"
#include "net/protocols.h"
#include "platform/clock.h"
// The URL-table handle holds table-engine objects.
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"

namespace vt::engine {

namespace {

// How long the teardown waits for transfer threads that were let go.
constexpr uint32_t kLetGoThreadWaitMs = 5000;

// Parser threads and ParseAllNow hand each document to the document
// processor, which writes the page with its links translated and passes the
// links it finds on. Its texts go to the parser thread that runs it, or to the
// queue manager's status when the main thread runs it.
void InstallDocumentProcessing() {
  SetDocumentProcessor(ProcessDocument);
  InstallScriptExtractors();
  InstallMovieExtractors();
  InstallFormatExtractors();
  InstallFormExtractors();
  InstallPageExtractors();
  DocumentExtractors() = RegisteredExtractors();
  DocumentReport() = [](TParser* parser, const std::string& text, bool stopAll) {
    if (parser != nullptr) {
      parser->Report(text, stopAll);
    } else if (QueueManager != nullptr) {
      QueueManager->ReportStatus(nullptr, text, kStatusStop);
    }
  };
}

// After teardown no parser runs; the hooks go back to their defaults.
void RemoveDocumentProcessing() {
  SetDocumentProcessor({});
  DocumentReport() = {};
  DocumentExtractors() = {};
}

// The one context of the process. Main thread only.
struct TEngineContext {
  int nesting = 0;
  std::unique_ptr<TDBURLs2> urlTable;
  std::unique_ptr<TDClassChangeThread> changeThread;
  TEngineContextHooks hooks;
  // The model reaches the queue manager, the start and the suspend through
  // these; they act on QueueManager once the main window has made it.
  TQueueServices services;

  void Run(const std::function<void()>& hook) {
    if (hook) hook();
  }

  void Start() {
    RemoveStaleFiles();

    NextIID = 1;
    LastProjectByIID = nullptr;
    QueueManager = nullptr;  // the main window creates the manager
    SetEngineServices(&services);
    SetEngineStartDay(static_cast<int32_t>(std::lround(platform::Now())));
    FolderList().clear();
    FilesPerFolderLimit = 1000;
    // The queue manager's connections fetch through every protocol the
    // download client knows.
    net::InstallBuiltInProtocols();
    // The ten locks exist from their first use (engine_locks.h).

    AskPasswordList().Clear();
    urlTable = std::make_unique<TDBURLs2>();
    InitUrlTable(urlTable.get(), "");
    ResetUrlTableState();
    FreeDescriptionCache();
    FreeOverflowCache();
    Run(hooks.InitParts);
    InstallDocumentProcessing();
    InstallFullTextIndex();

    CreatePendingChanges();
    changeThread = std::make_unique<TDClassChangeThread>();
    changeThread->Start();
  }

  void Stop() {
    Run(hooks.StopSearches);
    // The project searches end with their finder threads joined.
    StopSearches();
    Run(hooks.StopFullTextIndex);
    TeardownFullTextIndex();
    // Every engine thread ends here, before anything it uses goes away:
    // the change thread and the workers may be waiting in a synchronised
    // call, which this thread serves while it waits for them.
    changeThread.reset();
    EndAllEngineThreads();
    WaitForOverflowListing();
    // Transfer threads that stopped downloads let go end on their own; the
    // process may end soon after this, so give them a moment.
    net::WaitForInternetThreads(kLetGoThreadWaitMs);

    CloseUrlTable(urlTable.get());
    urlTable.reset();
    FolderList().clear();  // the folders belong to the main window
    AskPasswordList().Clear();
    RemoveStaleFiles();
    Run(hooks.UnloadDocumentLibrary);
    RemoveDocumentProcessing();
    ResetUrlTableState();
    FreeOverflowCache();
    FreePendingChanges();
    FreeDescriptionCache();
    // A caller that put its own services in force keeps them.
    if (&EngineServices() == &services) SetEngineServices(nullptr);
  }
};

TEngineContext& Context() {
  static TEngineContext context;
  return context;
}

}  // namespace

void InitEngine() {
  TEngineContext& context = Context();
  if (context.nesting++ == 0) context.Start();
}

void TeardownEngine() {
  TEngineContext& context = Context();
  if (context.nesting == 0) return;
  if (--context.nesting == 0) context.Stop();
}

bool EngineInitialized() {
  return Context().nesting > 0;
}

bool Is64BitSystem() {
  return false;
}

TDBURLs2* EngineUrlTable() {
  return Context().urlTable.get();
}

TEngineContextHooks& EngineContextHooks() {
  return Context().hooks;
}

}  // namespace vt::engine
