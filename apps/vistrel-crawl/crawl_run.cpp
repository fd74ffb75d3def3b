#include "apps/vistrel-crawl/crawl_run.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/fetch/fetch.h"
#include "engine/fetch/file_operations.h"
#include "engine/fetch/speed_limit.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/engine_context.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scripts/script_links.h"
#include "net/client/http_client.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/message_loop.h"

namespace vt::crawl {

using engine::TDClass;
using engine::TQueueManager;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kFolderCaption[] = "Default";
// Connection log kinds: protocol text never reaches the display.
constexpr int32_t kLogProtocol = 3;
constexpr int32_t kLogResult = 2;
constexpr int32_t kStatusNotModified = 304;
// The loop's longest wait, so that interrupts and the end are seen soon.
constexpr int kLoopStepMs = 100;
// A run in which nothing is transferred, placed, queued or parsed, and no
// counter moves, for this long cannot go on by itself.
constexpr auto kStallLimit = std::chrono::seconds(15);

// The project's counters as one value, to see whether anything moves.
struct TProgressMark {
  int64_t received = 0;
  int32_t done = 0, queued = 0, parsing = 0;
  bool operator==(const TProgressMark&) const = default;
};

class TCrawlRun {
 public:
  TCrawlRun(const TCrawlOptions& options, TProgressDisplay& display) : options_(options), display_(display) {}
  TCrawlRun(const TCrawlRun&) = delete;
  TCrawlRun& operator=(const TCrawlRun&) = delete;

  int Run(std::unique_ptr<TDClass> project, TCrawlStatistics& statistics);

 private:
  void SetUpEngine(std::unique_ptr<TDClass> project);
  void TearDownEngine();
  void BindEvents();
  // Queues the start records, or the records of the resume file. False when
  // nothing was queued.
  bool Start();
  // Serves the loop until the project finished or an interrupt was handled.
  void ServeUntilDone();
  void EverySecond();
  // Transfers, placements or queued records are still under way.
  bool Busy() const;
  bool Stalled();
  void HandleInterrupt();
  // Serves the loop until no connection and no file placement is busy.
  void Drain();
  void OnStatus(void* sender, const std::string& text, int32_t kind);
  void OnFileDone(engine::TGetRec& record, int64_t size);
  std::string Totals() const;
  TCrawlStatistics Statistics() const;

  const TCrawlOptions& options_;
  TProgressDisplay& display_;
  std::unique_ptr<engine::TDContainer> folder_;
  TDClass* project_ = nullptr;
  std::unique_ptr<TQueueManager> manager_;
  bool finished_ = false;
  bool interrupted_ = false;
  bool stalled_ = false;
  TProgressMark lastMark_;
  Clock::time_point lastProgress_;
};

void TCrawlRun::SetUpEngine(std::unique_ptr<TDClass> project) {
  engine::InitEngine();
  folder_ = std::make_unique<engine::TDContainer>();
  folder_->Caption = kFolderCaption;
  project->IID = engine::NextIID++;
  project_ = static_cast<TDClass*>(&folder_->AddChild(std::move(project)));
  engine::FolderList().push_back(folder_.get());

  engine::TParams& params = engine::Params();
  // A crawl from the command line asks for its pauses itself ("delay=").
  params.Pause = 0;
  params.RndPause = 0;
  params.ZeroRndPause = false;
  if (options_.Connections) params.Channels = *options_.Connections;
  // The NTLM switch as the settings leave it by default: off, so requests go
  // out through the client's own protocol code.
  net::ClientSettings().UseNTLM = false;
  manager_ = std::make_unique<TQueueManager>(params.Channels);
  // Protocol text never reaches the display: the connections need not make it.
  manager_->SetProtocolTexts(false);
  engine::QueueManager = manager_.get();
  engine::ApplyParams(false);
  display_.SetConnectionCount(static_cast<int32_t>(manager_->Connections.size()));
}

void TCrawlRun::TearDownEngine() {
  manager_.reset();
  engine::QueueManager = nullptr;
  engine::TeardownEngine();
  engine::FolderList().clear();
  project_ = nullptr;
  folder_.reset();
}

void TCrawlRun::BindEvents() {
  manager_->OnStatus = [this](void* sender, const std::string& text, int32_t, int32_t kind) {
    OnStatus(sender, text, kind);
  };
  manager_->OnFileDone = [this](engine::TGetRec& record, int64_t size) { OnFileDone(record, size); };
  manager_->OnFileFailed = [this](engine::TGetRec& record, const std::string& reason, bool refused) {
    // Named by the link it came from, also after redirects.
    const std::string& url = record.FirstURL.empty() ? record.URL : record.FirstURL;
    display_.AddResultLine((refused ? "Refused " : "Failed ") + url + ": " + reason);
  };
  project_->OnStateChange = [this](TDClass&, int32_t kind, int32_t) {
    if (kind == 2) finished_ = true;
  };
}

void TCrawlRun::OnStatus(void* sender, const std::string& text, int32_t kind) {
  if (kind == kLogProtocol) return;
  for (const auto& connection : manager_->Connections) {
    if (connection.get() != sender) continue;
    // A connection's result texts ("Download complete.", "Timed out.") only
    // show on its line: each file gets one result line of its own from
    // OnFileDone or OnFileFailed.
    display_.SetConnectionText(connection->ConnectionIndex(), text);
    return;
  }
  // The manager's own lines: its status word stays in the totals, stops and
  // suspends are worth keeping.
  if (kind == engine::kStatusStop || kind == kLogResult) display_.AddResultLine(text);
}

void TCrawlRun::OnFileDone(engine::TGetRec& record, int64_t size) {
  // A copy the server said is unchanged, or a file found in place, is kept
  // as it is.
  if (record.StatusCode == kStatusNotModified || size < 0) {
    display_.AddResultLine("Not modified " + record.FName);
    return;
  }
  display_.AddResultLine("Saved " + record.FName + " (" + std::to_string(size) + " bytes)");
}

bool TCrawlRun::Start() {
  if (!options_.ResumeFile.empty()) {
    manager_->ResumeFromFile(options_.ResumeFile, nullptr, 0);
    return project_->Running;
  }
  if (!project_->StartDownload(false)) return false;
  // The start posts one start request for all its URLs: every other
  // connection would stay idle until links are found. A list of files to
  // fetch keeps them all busy from the start.
  manager_->StartAllIdle(false);
  return true;
}

TCrawlStatistics TCrawlRun::Statistics() const {
  TCrawlStatistics s;
  s.Saved = project_->SSav;
  s.NotModified = project_->S304;
  s.Errors = project_->SErr + project_->S400;
  s.Refused = project_->SAbr;
  s.Bytes = project_->SSiz;
  s.ScriptEngines = static_cast<int64_t>(engine::CreatedPageEngines());
  return s;
}

std::string TCrawlRun::Totals() const {
  const TCrawlStatistics s = Statistics();
  return "Queued " + std::to_string(project_->QueueCount) + ", saved " + std::to_string(s.Saved) + ", not modified " +
         std::to_string(s.NotModified) + ", errors " + std::to_string(s.Errors) + ", " +
         std::to_string(project_->LSize / 1024) + " KB received";
}

bool TCrawlRun::Busy() const {
  for (const auto& connection : manager_->Connections) {
    if (connection->Active()) return true;
  }
  return engine::FileOperationCount() > 0 || engine::WaitingSaveCount() > 0;
}

bool TCrawlRun::Stalled() {
  const TProgressMark mark{project_->LSize,
                           project_->SSav + project_->S304 + project_->SErr + project_->S400 + project_->SAbr,
                           project_->QueueCount, project_->ParseCount};
  const Clock::time_point now = Clock::now();
  // A long document keeps the parser thread without moving any counter; the
  // run waits for it as it waits for a transfer.
  const bool parsing = manager_->ParserCount() > 0;
  if (Busy() || parsing || !(mark == lastMark_)) {
    lastMark_ = mark;
    lastProgress_ = now;
    return false;
  }
  return now - lastProgress_ > kStallLimit;
}

void TCrawlRun::EverySecond() {
  // The engine counts the bytes of each second against the speed limit and
  // pauses connections past it; a new second starts the count again and lets
  // them read.
  engine::ResetSpeedCounter();
  display_.SetTotals(Totals());
  display_.Redraw();
  if (Stalled()) {
    stalled_ = true;
    display_.AddResultLine("vistrel-crawl: nothing moves any more (" + std::to_string(project_->QueueCount) +
                           " queued, " + std::to_string(project_->ParseCount) + " waiting for parsing); stopping");
  }
}

void TCrawlRun::HandleInterrupt() {
  interrupted_ = true;
  if (!options_.SuspendFile.empty()) {
    if (manager_->SuspendToFile(options_.SuspendFile, nullptr, false)) {
      display_.AddResultLine("Suspended to " + options_.SuspendFile);
    } else {
      display_.AddResultLine("Could not suspend to " + options_.SuspendFile + "; the queues were kept");
    }
  } else {
    manager_->StopAll();
  }
}

void TCrawlRun::Drain() {
  platform::TMessageLoop& loop = platform::TMessageLoop::Current();
  while (Busy()) loop.WaitAndDispatch(kLoopStepMs);
  loop.ProcessMessages();
}

void TCrawlRun::ServeUntilDone() {
  platform::TMessageLoop& loop = platform::TMessageLoop::Current();
  lastProgress_ = Clock::now();
  Clock::time_point nextSecond = Clock::now();
  while (!finished_ && !stalled_) {
    if (platform::InterruptRequested()) {
      HandleInterrupt();
      break;
    }
    loop.WaitAndDispatch(kLoopStepMs);
    if (Clock::now() >= nextSecond) {
      nextSecond = Clock::now() + std::chrono::seconds(1);
      EverySecond();
    }
  }
  if (stalled_) manager_->StopProject(*project_, false);
  Drain();
}

int TCrawlRun::Run(std::unique_ptr<TDClass> project, TCrawlStatistics& statistics) {
  SetUpEngine(std::move(project));
  BindEvents();
  int status = kExitBadArguments;
  if (Start()) {
    ServeUntilDone();
    // Saved files are renamed into place unsynced; one sync of the download
    // folder's file system makes the whole run durable at once.
    platform::SyncFileSystemOf(project_->DownloadFolder());
    statistics = Statistics();
    status = ExitStatusOf(interrupted_ || stalled_ || project_->Stopped, statistics);
  } else if (options_.ResumeFile.empty()) {
    display_.AddResultLine("vistrel-crawl: no start URL was admitted");
  } else {
    display_.AddResultLine("vistrel-crawl: nothing to resume in '" + options_.ResumeFile + "'");
  }
  project_->OnStateChange = nullptr;
  display_.Close();
  TearDownEngine();
  return status;
}

}  // namespace

std::string FormatStatistics(const TCrawlStatistics& s) {
  return "Files saved:   " + std::to_string(s.Saved) + "\n" +        //
         "Not modified:  " + std::to_string(s.NotModified) + "\n" +  //
         "Errors:        " + std::to_string(s.Errors) + "\n" +       //
         "Refused:       " + std::to_string(s.Refused) + "\n" +      //
         "Bytes saved:   " + std::to_string(s.Bytes) + "\n" +        //
         "Script engines: " + std::to_string(s.ScriptEngines) + "\n";
}

int ExitStatusOf(bool stoppedEarly, const TCrawlStatistics& statistics) {
  if (stoppedEarly) return kExitStopped;
  return statistics.Errors > 0 ? kExitSomeFailed : kExitDone;
}

int RunCrawl(const TCrawlOptions& options, std::unique_ptr<TDClass> project, TProgressDisplay& display,
             TCrawlStatistics& statistics) {
  TCrawlRun run(options, display);
  return run.Run(std::move(project), statistics);
}

}  // namespace vt::crawl
