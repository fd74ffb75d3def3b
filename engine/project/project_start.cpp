// TDClass::StartDownload: one run of a project, from its start text to the
// start records in the queue manager.
#include <memory>
#include <string>

#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/run_before.h"
#include "engine/project/start_lines.h"
#include "engine/project/start_option_values.h"
#include "engine/scheduler/queue.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scheduler/queue_services.h"
#include "foundation/text/encoding.h"
#include "platform/clock.h"
#include "platform/internet.h"

namespace vt::engine {
namespace {

// RunMode of a run that keeps its start time and statistics.
constexpr int32_t kKeepStatisticsMode = 7;
// A public web archive: its copies are addressed as this prefix, a date and
// the archived URL.
constexpr std::string_view kWebArchivePrefix = "http://web.archive.org/web/";

// The run options of the start text and the run's statistics start afresh.
void ResetRunState(TDClass& p) {
  p.OldFiles.reset();
  p.ModifiedSince.clear();
  p.LogChanged.clear();
  p.Additional.clear();
  p.RunBefore.clear();
  p.Proxies.clear();
  p.ProxyPtr = 0;
  if (p.RunMode != kKeepStatisticsMode) p.LastStart = platform::Now();
  p.AcceptLanguage.clear();
  p.AcceptCharset.clear();
  p.Accept.clear();
  p.ReuseFtp = false;
  p.OwnFileMapping1.clear();
  p.OwnFileMapping2.clear();
  p.SuspendFile.clear();
  p.UserAgent.clear();
  p.HwndParam.clear();
  p.SuspendEvery.clear();
  p.LastSuspend = 0;
  p.SuspendInterval = 0;
  p.DoNotParseExisting = false;
  p.DoNotParseFiles = false;
  p.Pause = 0;
  p.RndPause = 0;
  p.ZeroRndPause = false;
  p.Timeout = 0;
  p.SkipDisposition = false;
  p.SkipExistingFiles.clear();
  p.IPAddr = 0;
  p.OtherDownloadDir.clear();
  p.SavedNames.reset();
  p.EnableScript = true;
  p.EnableJava = true;
  p.KeepPrimary = false;
  p.SkipIFrames = false;
  p.NoMovedDuplicates = false;
  p.DeleteAfterParsing.clear();
  p.SkipParsingFiles.clear();
  p.SkipParsingAfter.clear();
  p.SkipParsingBefore.clear();
  p.SkipParsingBefore2.clear();
  p.SkipFormDuplicates = true;
  // Set only by the start text: a line removed from it must not keep acting
  // in the next run.
  p.GlobalReferer.clear();
  p.CountCrc = false;
  p.FinalizeAllFilesOnStop = false;
  p.AddOriginalUrl = false;
  p.ParseIncludedScripts = false;
}

// A new visited set for the run; with "keepcurrenturls" the URLs still
// waiting in the project's queue count as visited again.
void RenewVisitedSet(TDClass& project, bool keepCurrentURLs) {
  std::lock_guard lock(EngineLocks().VisitedSet);
  if (project.Visited != nullptr) project.Visited->Clear();
  TQueue* queue = keepCurrentURLs ? TQueueManager::QueueOf(project) : nullptr;
  if (queue == nullptr) return;
  const int32_t count = queue->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    int32_t iid = 0;
    std::string url;
    queue->GetItem(i, iid, url);
    if (!url.empty()) project.MarkVisited(url);  // the lock is re-entrant
  }
}

void ResetStatistics(TDClass& p) {
  if (p.QueueCount == 0 && p.ParseCount == 0) p.LFiles = 0;
  p.LSize = 0;
  if (p.RunMode != kKeepStatisticsMode) {
    p.S200 = p.S304 = p.S400 = p.SErr = p.SAbr = p.SPar = p.SHTML = 0;
    p.SSiz = 0;
  }
  p.SSav = p.SMdf = p.SLast = 0;
  p.Stopped = false;
}

void ReportStatus(const std::string& text, int32_t kind) {
  if (QueueManager != nullptr && QueueManager->OnStatus) QueueManager->OnStatus(QueueManager, text, 0, kind);
}

// A start URL written without a scheme: drive and share paths are files,
// anything else a web address.
void AddMissingScheme(std::string& url) {
  if (url.find("://") != std::string::npos) return;
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const bool drivePath = url.size() >= 3 && isLetter(url[0]) && url[1] == ':' && (url[2] == '/' || url[2] == '\\');
  const bool sharePath = url.rfind("\\\\", 0) == 0;
  url.insert(0, url.size() >= 4 && (drivePath || sharePath) ? "file://" : "http://");
}

// The archived address follows the archive's prefix and date directly,
// without its own "http://".
void DropArchivedScheme(std::string& url) {
  if (!StartsWithNoCase(url, kWebArchivePrefix)) return;
  const size_t inner = url.find("http://", 4);
  if (inner != std::string::npos) url.erase(inner, 7);
}

// Hands the admitted start records to the queue manager. Each record goes
// in as soon as the next one is admitted, so that only the last one posts
// the start message: one record starts, and each record leaving the queue
// starts the next.
class TStartHandOver {
 public:
  TStartHandOver(TDClass& project, const TStartLines& lines) : project_(project), lines_(lines) {}

  void Add(std::unique_ptr<TGetRec> record) {
    Flush(false);
    held_ = std::move(record);
  }
  void Finish() { Flush(true); }

 private:
  void Flush(bool post) {
    if (held_ == nullptr) return;
    if (QueueManager == nullptr) {
      held_.reset();  // no scheduler: nothing could ever fetch it
      return;
    }
    if (QueueManager->AddToQueue(held_, false, false, post)) project_.Running = true;
    held_.reset();
    if (queueConfigured_) return;
    queueConfigured_ = true;
    if (TQueue* queue = TQueueManager::QueueOf(project_)) {
      queue->MaxConnections = ParseInt32(TrimBlanks(lines_.Channels)).value_or(0);
      queue->DepthFirst = lines_.DepthFirst;
      queue->MaxPerServer = ParseInt32(TrimBlanks(lines_.ChannelsPerServer)).value_or(0);
    }
  }

  TDClass& project_;
  const TStartLines& lines_;
  std::unique_ptr<TGetRec> held_;
  bool queueConfigured_ = false;
};

}  // namespace

bool TDClass::StartDownload(bool automatic) {
  ResetRunState(*this);
  TStartLines lines = ReadStartLines(*this);
  NormalizeHttpDate(ModifiedSince);
  RenewVisitedSet(*this, lines.KeepCurrentURLs);
  if (History) DHistory += foundation::DoubleToByteText(LastStart) + ",";
  ResetStatistics(*this);
  {
    std::lock_guard lock(EngineLocks().FileName);
    FullFolders.Clear();
  }
  // The run's settings, as parser threads will read them until a change
  // publishes others or the run ends.
  PublishSettings();
  if (Emails == nullptr && FindNoCase(Additional, "collectemails=") != std::string::npos) {
    Emails = std::make_unique<TSharedSortedStrings>();
  }
  if (!RunBefore.empty() && !StartCommandLine(RunBefore)) {
    ReportStatus(RunBeforeFailedText(RunBefore, Caption), kStatusStop);
  }
  if (lines.PostLines.empty()) lines.PostLines.push_back({});
  if (lines.CookieLines.empty()) lines.CookieLines.push_back({});
  if (QueueManager != nullptr) SetWinInetConnectionLimit(static_cast<int32_t>(QueueManager->Connections.size()));
  const std::unique_ptr<TSubstitutionRules> rules = Substs.empty() ? nullptr : BuildSubstitutionRules(this, {});

  // Every start URL is admitted and named under the settings just published,
  // read without the lock; a change published on this thread meanwhile moves
  // the pin with it.
  const TPinnedSettings pinned(this);
  Starting = true;
  const bool severalStarts = lines.StartURLs.size() > 1 || lines.PostLines.size() > 1;
  bool admitted = false;
  TStartHandOver handOver(*this, lines);
  for (const TMacroText& start : lines.StartURLs) {
    std::string startURL = start.Text;
    if (rules != nullptr) ApplySubstitutions(startURL, *rules, false, ApplyAllSubsts);
    DropArchivedScheme(startURL);
    for (const TMacroText& post : lines.PostLines) {
      for (const TMacroText& cookie : lines.CookieLines) {
        auto record = std::make_unique<TGetRec>();
        record->MultiStart = severalStarts;
        record->JavaClass = false;
        record->URL = startURL;
        if (StartsWithNoCase(record->URL, "singleurl=")) {
          record->URL.erase(0, 10);
          record->Lev = 0;
          record->SingleURL = true;
        } else {
          record->Lev = start.Object < 0 ? Lev : start.Object;
        }
        AddMissingScheme(record->URL);
        record->AbsLev = 0;
        record->Img = true;
        record->Project = this;
        record->InProgress = false;
        if (lines.HasReferer) {
          ExpandUrlMacros(this, lines.Referer, false, record->Referer, record->URL, LastStart, 0, nullptr);
        } else {
          record->Referer = GlobalReferer;
        }
        record->Cookie = cookie.Text;
        record->Automatic = automatic;
        record->StartingURL = true;
        record->FNameFromPost = lines.ConvertPostToFileName;
        if (!record->SingleURL) record->PostData = post.Text;

        std::string anchor, lastLinkURL;
        if (!AdmitUrl(*record, anchor, false, false, lastLinkURL, rules.get(), false)) continue;
        if (!lines.SetCookie.empty()) platform::InternetSetCookie(record->URL, lines.SetCookie);
        const std::string visited = record->PostData.empty() ? record->URL : record->URL + "?" + record->PostData;
        MarkVisited(visited);
        if (!admitted) {
          PrevURL = visited;
          StripViewState(PrevURL);
        }
        admitted = true;
        handOver.Add(std::move(record));
      }
    }
  }
  handOver.Finish();
  Starting = false;
  bool finished = false;
  StateStep(finished);
  return admitted;
}

void TQueueServices::StartDownload(TDClass& project, bool resume) {
  project.StartDownload(resume);
}

}  // namespace vt::engine
