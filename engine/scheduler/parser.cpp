/*
 * Parses downloaded documents on parser threads and merges the links they find on the main thread.
 * Execute takes one record through five guarded phases: prepare the file, set up, run the document
 * processor, close the URL table, finish. Links reach FoundLinks through CollectLink, and
 * TreatExistingFiles then decides about those already on disk. Finish sends the record to the
 * queue window and waits; the answer may carry the next record, which keeps the loop going. The
 * record and FoundLinks belong to the thread except during that send, when MergeParserLinks takes
 * the links over.
 */
#include "engine/scheduler/parser.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "engine/admission/url_admission.h"
#include "engine/fetch/fetch.h"
#include "engine/fetch/file_operations.h"
#include "engine/links/found_links.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/description_files.h"
#include "engine/storage/overflow_folders.h"
#include "engine/storage/url_table.h"
#include "foundation/containers/gzip.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/system/masks.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/window.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"

namespace vt::engine {

namespace {

constexpr char kPrimarySuffix[] = ".primary";
constexpr char kSessionPrefix[] = "TS_";
constexpr char kAbsoluteUrlsFlag[] = "absoluteurls";
constexpr char kSuspendOnLimitKey[] = "suspendtofileonlimit=";
constexpr char kParserErrorText[] = "Parser error ";
constexpr char kParserStateText[] = "Parser state: ";
// The longest single wait in PrepareDocumentFile before it asks keepWaiting again, so a terminated
// parser notices in good time.
constexpr uint32_t kWaitStepMs = 100;
// Re-parsing an existing ".mov" file larger than this is not worth it.
constexpr int64_t kLargeMovieSize = 10000000;
constexpr int32_t kModeNoDownload = 7;

// Phases whose failure report carries the parser's state as a second line.
constexpr bool kPhaseReportsState[] = {true, true, false, true, true};

// Stream types whose existing files are not parsed again when they begin
// with one of the media signatures below.
const std::vector<std::string> kStreamTypes = {"video/x-ms-asf", "audio/x-ms-wma", "video/x-ms-wmv"};
const std::vector<std::string> kStreamNameEnds = {".wmv", ".avi", ".mpg"};
// The last signature needs its explicit length: built from the bare literal it would end at the
// first NUL and be empty, and every file starts with an empty string.
constexpr std::string_view kMediaSignatures[] = {std::string_view("0&"), std::string_view("RIFF"),
                                                 std::string_view("\x00\x00\x01", 3)};

std::mutex& ProcessorLock() {
  static std::mutex lock;
  return lock;
}

TDocumentProcessor& Processor() {
  // Touched only while ProcessorLock is held, by SetDocumentProcessor and DocumentProcessor.
  static TDocumentProcessor processor;
  return processor;
}

bool IsFolder(const std::string& path) {
  const uint32_t attributes = path.empty() ? platform::kInvalidFileAttributes : platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0;
}

bool Contains(const std::string& text, const char* word) {
  return foundation::PosNoCase(word, text) > 0;
}

// The first bytes of a file (fewer when it is shorter or unreadable).
std::string FileStart(const std::string& path, size_t count) {
  auto file = platform::TFile::Open(path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                                    platform::TCreation::kOpenExisting);
  if (file == nullptr) return {};
  std::string bytes(count, '\0');
  const int64_t got = file->Read(bytes.data(), count);
  // Cut to what was read: a 2-byte file asked for 4 bytes gives 2, and a failed read gives an
  // empty string, which matches no signature.
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// Writes `length` bytes to `path` (created or emptied).
void WriteBody(const std::string& path, const char* data, int64_t length) {
  auto file = platform::TFile::Open(path, platform::kGenericWrite, platform::kFileShareRead,
                                    platform::TCreation::kCreateAlways);
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  // A short write counts as a failure, so a truncated file is not taken for a complete one.
  if (length > 0 && file->Write(data, static_cast<size_t>(length)) != length) {
    throw std::runtime_error("cannot write " + path);
  }
}

int64_t BodyLength(const TGetRec& record) {
  return record.Buffer != nullptr && record.BufferEnd != nullptr ? record.BufferEnd - record.Buffer.get() : 0;
}

// The two raw pointers refer into the buffer, so they are cleared with it. BodyLength then gives
// 0.
void ReleaseBody(TGetRec& record) {
  record.Buffer.reset();
  record.BufferEnd = nullptr;
  record.BufferLimit = nullptr;
}

// Whether an existing file of this kind would be parsed for nothing: a
// stream or movie whose first bytes show media data rather than a
// playlist, or a large QuickTime movie.
bool MediaNotWorthParsing(const TGetRec& record, const std::string& mimeType) {
  // Either the MIME type or the file name is enough to make it a stream, and only then is the file
  // opened. A playlist that begins with other bytes passes the signature test and is still parsed.
  const bool streamType = std::any_of(kStreamTypes.begin(), kStreamTypes.end(),
                                      [&](const std::string& t) { return Contains(mimeType, t.c_str()); }) ||
                          std::any_of(kStreamNameEnds.begin(), kStreamNameEnds.end(), [&](const std::string& end) {
                            return foundation::StrEndsWithNoCase(record.FName, end);
                          });
  if (streamType) {
    // Not FileStartsWithAny: one signature holds NUL bytes.
    const std::string start = FileStart(record.FName, 4);
    for (std::string_view signature : kMediaSignatures) {
      if (start.starts_with(signature)) return true;
    }
  }
  // The size test is strict: a movie of exactly 10000000 bytes is still parsed, one byte more is
  // not.
  return foundation::StrEndsWithNoCase(record.FName, ".mov") &&
         foundation::FileSizeByName64(record.FName) > kLargeMovieSize;
}

// The group of media files a "skip media" project leaves alone when they
// exist already.
bool IsMediaGroup(const TDClass& project, const TFTRec* group) {
  // Groups are compared by address, so the record's group pointer must point into this project's
  // own Groups array.
  for (int32_t g : {kImages, kVideo, kAudio, kArchive}) {
    if (group == &project.Groups[static_cast<size_t>(g)]) return true;
  }
  return false;
}

void AddToCounter(int32_t& counter, int32_t n) {
  std::lock_guard lock(EngineLocks().ProjectCounter);
  counter += n;
}

}  // namespace

// --- the document processor ---------------------------------------------------

void SetDocumentProcessor(TDocumentProcessor processor) {
  std::lock_guard lock(ProcessorLock());
  Processor() = std::move(processor);
}

TDocumentProcessor DocumentProcessor() {
  std::lock_guard lock(ProcessorLock());
  // Returns a copy, so the processor runs without the lock and a later SetDocumentProcessor does
  // not disturb a parse under way.
  if (Processor()) return Processor();
  return PlaceDocumentUnparsed;
}

void PlaceDocumentUnparsed(TGetRec& record, const std::string& sourceFile, const std::string& destFile, bool writable,
                           bool& deleteTemp, bool, TDBURLs2*) {
  if (writable && !destFile.empty()) {
    if (!sourceFile.empty() && sourceFile != destFile) {
      ForceFileFolder(destFile);
      // Only a copy that succeeded sets deleteTemp here, so a failed copy does not by itself mark
      // the source for deletion.
      if (platform::CopyFile(sourceFile, destFile, false)) deleteTemp = true;
    } else if (sourceFile.empty() && record.Buffer != nullptr) {
      ForceFileFolder(destFile);
      WriteBody(destFile, record.Buffer.get(), BodyLength(record));
    }
  }
  // For example, "page.htm.primary" stays on disk after the copy when the project has KeepPrimary
  // set, even though deleteTemp is true.
  const bool keptPrimary = record.Project != nullptr && record.Project->KeepPrimary &&
                           foundation::StrEndsWithNoCase(sourceFile, kPrimarySuffix);
  if (deleteTemp && !sourceFile.empty() && sourceFile != destFile && !keptPrimary) platform::DeleteFile(sourceFile);
  ReleaseBody(record);
}

platform::TThreadPriority ParserThreadPriority(int32_t option) {
  switch (option) {
    case 1:
      return platform::TThreadPriority::kLower;
    case 2:
      return platform::TThreadPriority::kLowest;
    case 3:
      return platform::TThreadPriority::kIdle;
    default:
      return platform::TThreadPriority::kNormal;
  }
}

// --- preparing the document file ------------------------------------------------

std::string PrepareDocumentFile(TGetRec& record, const std::function<bool()>& keepWaiting) {
  std::string ownTemp;
  try {
    TDClass* project = record.Project;
    // A gzip body in memory without a copy pair gets one here. For the FName "page.htm" the packed
    // bytes go to the temporary file and unpack to "page.htm.primary", which thrS names as the
    // source. The block below does the writing and unpacking.
    if (record.GZipped && record.Buffer != nullptr && record.CopyFrom.empty()) {
      ownTemp = NewEngineTempFile(DownloadTempFolder(), kDownloadTempPrefix);
      if (ownTemp.empty()) throw std::runtime_error("cannot create a temporary file");
      record.Temp = ownTemp;
      record.CopyFrom = ownTemp;
      record.CopyTo = record.FName + kPrimarySuffix;
      record.thrS = record.CopyTo;
    }
    if (!record.CopyFrom.empty() && !record.CopyTo.empty()) {
      // Taken before ReleaseBody, which would make it 0; the unpacked size is compared with it
      // further down.
      const int64_t bodyLength = BodyLength(record);
      if (record.Buffer != nullptr) {
        WriteBody(record.CopyFrom, record.Buffer.get(), bodyLength);
        ReleaseBody(record);
      }
      ForceFileFolder(record.CopyTo);
      if (record.GZipped) {
        // Starts as a failure, so an exception swallowed below takes the same path as a bad
        // result: GZipped is cleared and the raw bytes are copied instead.
        int32_t result = foundation::kGunzipSourceFailed;
        try {
          // A page is never parsed past MaxParseSize: unpacking further
          // would only let a small body fill the disk.
          result = foundation::GunzipFile(record.CopyFrom, record.CopyTo, Params().MaxParseSize);
        } catch (...) {
        }
        if (result == foundation::kGunzipDone) {
          const int64_t unpacked = foundation::FileSizeByName64(record.CopyTo);
          // Only the growth is added: a body of 2000 bytes in memory that unpacks to 9000 adds
          // 7000.
          if (project != nullptr && unpacked > bodyLength) project->SSiz += unpacked - bodyLength;
        } else {
          // Kept as it arrived: the page is still parsed, from its raw bytes.
          record.GZipped = false;
        }
      }
      // Serves plain files and also gzip files that did not unpack, whose flag was cleared just
      // above.
      if (!record.GZipped && !platform::CopyFile(record.CopyFrom, record.CopyTo, false)) {
        throw std::runtime_error("cannot copy " + record.CopyFrom + " to " + record.CopyTo);
      }
      if (project != nullptr && project->Settings()->MSIECache)
        CommitToUrlCache(record.URL, record.CopyTo, record.Header);
    }
    if (record.Buffer == nullptr && !record.WaitFor.empty()) {
      const int32_t tag = project != nullptr ? project->IID : 0;
      // The operation that takes the file away wakes this wait as it ends.
      for (;;) {
        // The count of ended operations is read before the file is checked. An operation that ends
        // between the check and the wait has then already changed the count, so its end is not
        // missed.
        const uint64_t ended = FileOperationsEnded();
        if (!keepWaiting() || !foundation::PathExists(record.WaitFor)) break;
        WaitForFileOperationEnd(ended, kWaitStepMs);
        // With no operation left for this project nothing would take the file away, so waiting on
        // would have no end.
        if (!FileOperationsRunning(tag)) break;
      }
      // Clean-up after a parse deletes the file named in Temp. Clearing the name keeps that
      // clean-up away from it.
      record.Temp.clear();
    }
  } catch (...) {
    // The caller never learns the temporary file's name when this throws, so the file is deleted
    // here. Fields that still name it are cleared so that later steps do not use a file that is
    // gone.
    ReleaseBody(record);
    if (!ownTemp.empty()) {
      platform::DeleteFile(ownTemp);
      if (record.Temp == ownTemp) record.Temp.clear();
      if (record.CopyFrom == ownTemp) record.CopyFrom.clear();
    }
    throw;
  }
  return ownTemp;
}

// --- found links ------------------------------------------------------------------

bool TFoundLinkList::Contains(const std::string& key) const {
  // The binary search is valid only while Add keeps the order. After Unsort new links go to the
  // end, so each one has to be looked at.
  if (sorted_) {
    auto it = std::lower_bound(Items.begin(), Items.end(), key,
                               [](const TFoundLink& link, const std::string& k) { return link.Key < k; });
    return it != Items.end() && it->Key == key;
  }
  return std::any_of(Items.begin(), Items.end(), [&key](const TFoundLink& link) { return link.Key == key; });
}

void TFoundLinkList::Add(std::string key, std::unique_ptr<TGetRec> record) {
  if (!sorted_) {
    Items.push_back({std::move(key), std::move(record)});
    return;
  }
  // upper_bound places a duplicate key after its equals, so links with the same key stay in the
  // order they were found.
  auto it = std::upper_bound(Items.begin(), Items.end(), key,
                             [](const std::string& k, const TFoundLink& link) { return k < link.Key; });
  Items.insert(it, TFoundLink{std::move(key), std::move(record)});
}

void InstallParserLinkHandlers() {
  TFoundLinkHandlers& handlers = FoundLinkHandlers();
  if (!handlers.AddFound) {
    handlers.AddFound = [](TParser& parser, std::unique_ptr<TGetRec> record) {
      return parser.CollectLink(record, false);
    };
  }
  // Refused links are wanted only while FoundURLs exists, which SetUp creates when the manager
  // lists URLs.
  if (!handlers.KeepsRefused) handlers.KeepsRefused = [](TParser& parser) { return parser.FoundURLs != nullptr; };
  if (!handlers.AddRefused) {
    handlers.AddRefused = [](TParser& parser, std::unique_ptr<TGetRec> record) {
      if (record != nullptr) parser.CollectFoundURL(*record);
    };
  }
}

// --- the thread -------------------------------------------------------------------

TParser::TParser(TQueueManager& manager, std::unique_ptr<TGetRec> record, platform::TThreadPriority priority,
                 bool collectFoundURLs)
    : Record(std::move(record)),
      manager_(manager),
      project_(Record != nullptr ? Record->Project : nullptr),
      priority_(priority),
      collectFoundURLs_(collectFoundURLs) {
  // Record is declared ahead of project_, so it is already filled when project_ reads it; the
  // parameter is empty by then. URL is a copy, so a failure report can still name the page after
  // the record has gone to the main thread.
  if (Record != nullptr) URL = Record->URL;
}

// The thread must have ended before any member is destroyed, because Execute uses them. Waiting in
// a base class destructor would be too late, as the members are gone by then.
TParser::~TParser() {
  Terminate();
  WaitFor();
}

// There is one text slot: a later report replaces the text of an earlier one. With stopAll nothing
// is posted yet; Finish sends the text after the record has gone back.
void TParser::Report(const std::string& text, bool stopAll) {
  ReportText = text;
  if (stopAll) {
    StopAllPending = true;
    return;
  }
  PostReport();
}

void TParser::PostReport() {
  PostQueueText(kMsgParserReport, StopAllPending ? 1 : 0, ReportText);
}

void TParser::PostSuspendReport() {
  // The project travels as a bare pointer, so the message does not keep it alive.
  PostQueueText(kMsgSuspendReport, reinterpret_cast<platform::TWParam>(ReportProject), ReportText);
}

TGetRec* TParser::CollectLink(std::unique_ptr<TGetRec>& record, bool force) {
  if (record == nullptr) return nullptr;
  std::string key = record->URL;
  // With the POST data in the key, one URL posted with two different bodies counts as two links.
  if (!record->PostData.empty()) key += "?" + record->PostData;
  TDClass* project = record->Project;
  // A stopped queue is one whose stop reached this thread: the queue itself
  // belongs to the main thread.
  const bool open = !StopRequested.load();
  // A link without a project skips only the visited check; it is still refused when FoundLinks
  // already holds its key.
  if (open && (force || project == nullptr || !project->IsVisited(key)) && (force || !FoundLinks.Contains(key))) {
    if (project != nullptr) project->MarkVisited(key);
    // Taken before the move. It stays valid when the list grows or is reordered, since the list
    // moves the owning pointers and not the records.
    TGetRec* kept = record.get();
    FoundLinks.Add(std::move(key), std::move(record));
    return kept;
  }
  record.reset();
  return nullptr;
}

void TParser::CollectFoundURL(const TGetRec& record) {
  if (FoundURLs != nullptr) FoundURLs->emplace(record.URL, record.LinkFlags);
}

template <typename TPhase>
void TParser::Guarded(int32_t phase, TPhase&& run) {
  // A phase that fails does not stop those after it, so each must cope with what an earlier one
  // left undone. CloseUrlTable, for one, accepts a missing table.
  try {
    run();
  } catch (const std::exception& e) {
    ReportFailure(phase, e.what());
  } catch (...) {
    ReportFailure(phase, "unknown failure");
  }
}

void TParser::ReportFailure(int32_t phase, const std::string& message) {
  std::string text = kParserErrorText + std::to_string(phase) + ": " + message + " URL: " + URL;
  // The phase number is the index into a table of five entries, so a new phase needs an entry
  // there.
  if (kPhaseReportsState[phase]) text += std::string("\r\n") + kParserStateText + State;
  try {
    Report(text, false);
  } catch (...) {
    // A report that cannot be made must not end the thread early.
  }
}

void TParser::Execute() {
  platform::SetCurrentThreadPriority(priority_);
  // One record after the other: the main thread answers the merge of a
  // record with the next waiting one, so the parse queue drains on this
  // thread, with no thread started per page.
  while (Record != nullptr) {
    Guarded(0, [this] { Prepare(); });
    Guarded(1, [this] { SetUp(); });
    Guarded(2, [this] { Process(); });
    Guarded(3, [this] { CloseUrlTable(); });
    Guarded(4, [this] { Finish(); });
    EndRecord();
  }
  {
    // The parser leaves the list before it announces its end, so the list no longer holds it when
    // the main thread gets the message.
    std::lock_guard lock(EngineLocks().ParserList);
    auto& parsers = manager_.Parsers;
    parsers.erase(std::remove(parsers.begin(), parsers.end(), this), parsers.end());
  }
  platform::PostMessage(QueueWindow(), kMsgParserEnded);
}

void TParser::EndRecord() {
  // Whatever a phase left behind goes here: nothing of a parse outlives it.
  try {
    FreeFoundLinks();
    Record.reset();
    // Finish empties ownTemp_ once it has deleted that file. The name is still set here when the
    // record was not writable or Finish failed early.
    if (!ownTemp_.empty()) platform::DeleteFile(ownTemp_);
  } catch (...) {
  }
  ownTemp_.clear();
  UrlTable.reset();
  ReportText.clear();
  StopAllPending = false;
  ReportProject = nullptr;
  State.clear();
  // The record that Finish got as its answer becomes the current one. Without one Record stays
  // null and the loop in Execute ends.
  Record = std::move(next_);
  URL = Record != nullptr ? Record->URL : std::string();
}

void TParser::Prepare() {
  State = "preparing";
  // A terminated thread stops waiting for file operations, so the destructor is not held up by
  // them.
  ownTemp_ = PrepareDocumentFile(*Record, [this] { return !Terminated(); });
}

void TParser::SetUp() {
  TGetRec& record = *Record;
  State = "setting up";
  record.CopyFrom.clear();
  record.CopyTo.clear();
  record.Parser = this;
  if (collectFoundURLs_) FoundURLs = std::make_unique<std::map<std::string, int32_t>>();
  UrlTable = std::make_unique<TDBURLs2>();
  // The thread id in the session name keeps the sessions of threads alive at the same time apart.
  InitUrlTable(UrlTable.get(), kSessionPrefix + std::to_string(platform::CurrentThreadId()));
  if (record.Project != nullptr) {
    record.AbsoluteURLs = Contains(record.Project->Settings()->Additional, kAbsoluteUrlsFlag);
  }
}

void TParser::Process() {
  TGetRec& record = *Record;
  State = "parsing";
  const TDocumentProcessor processor = DocumentProcessor();
  // Copies, because the processor may change the record, including thrS and thrD, while it still
  // uses the two paths.
  const std::string source = record.thrS;
  const std::string destination = record.thrD;
  bool deleteTemp = record.DeleteTemp;
  processor(record, source, destination, record.Writable, deleteTemp, false, UrlTable.get());
  record.DeleteTemp = deleteTemp;
}

void TParser::CloseUrlTable() {
  State = "closing the URL table";
  // Null when SetUp failed before it could create the table.
  if (UrlTable == nullptr) return;
  vt::engine::CloseUrlTable(UrlTable.get());
  UrlTable.reset();
}

void TParser::Finish() {
  TGetRec& record = *Record;
  State = "finishing";
  if (record.Writable && !record.Temp.empty()) {
    platform::DeleteFile(record.Temp);
    if (record.Temp == ownTemp_) ownTemp_.clear();
  }
  // The existing files are looked at in a guard of their own: whatever
  // happens there, the record must still go back to be counted off.
  Guarded(4, [this] { TreatExistingFiles(); });
  // After a stop the links are dropped before the send. One with a source in thrS was counted in
  // by TreatExistingFiles, so it is counted out here; those marked ToOnNewFile are left in the
  // list.
  if (StopRequested.load()) {
    for (TFoundLink& link : FoundLinks.Items) {
      if (link.Record == nullptr || link.Record->ToOnNewFile) continue;
      if (!link.Record->thrS.empty() && record.Project != nullptr) record.Project->ParseRemoved(1);
      link.Record.reset();
    }
  }
  // Kept aside because the record is freed by the main thread, while the choice of report at the
  // end still needs its project.
  ReportProject = record.Project;
  if (platform::IsWindow(QueueWindow())) {
    if (FoundURLs != nullptr) {
      std::vector<std::string> urls;
      urls.reserve(FoundURLs->size() + 1);
      for (const auto& [url, flags] : *FoundURLs) urls.push_back(url);
      // The page's own URL comes last, after the URLs found on it.
      urls.push_back(record.URL);
      PostQueueList(kMsgLinkList, std::move(urls), kLinkListTag);
    }
    // A missing or empty file leaves Size as it was.
    if (const int64_t size = foundation::FileSizeByName64(record.FName); size > 0) {
      record.Size = size;
    }
    // The main thread merges and frees the record while this thread waits.
    TGetRec* sent = Record.release();
    const auto answer = platform::SendMessage(QueueWindow(), kMsgParserDone, reinterpret_cast<platform::TWParam>(sent),
                                              reinterpret_cast<platform::TLParam>(this));
    // No answer: the window went before it took the record. An answer may
    // carry the next record to parse.
    if (!answer.has_value()) {
      // Taken back so that it is freed below instead of leaking.
      Record.reset(sent);
    } else {
      // An answer of 0 gives a null next_, meaning there is nothing more to parse.
      next_.reset(reinterpret_cast<TGetRec*>(*answer));
    }
  }
  Record.reset();
  // Must follow the send, because the merge works on FoundLinks. What it did not take, for example
  // after a stop, is freed and counted out here.
  FreeFoundLinks();
  if (StopAllPending) {
    // A project with the suspend key in its settings gets the suspend report, which names the
    // project, in place of the general stop request.
    if (ReportProject == nullptr || !Contains(ReportProject->Settings()->Additional, kSuspendOnLimitKey)) {
      PostReport();
    } else {
      PostSuspendReport();
    }
  }
}

void TParser::FreeFoundLinks() {
  for (TFoundLink& link : FoundLinks.Items) {
    if (link.Record == nullptr) continue;
    // A re-parse counted in but never queued is counted out again.
    if (link.Record->InProgress && !link.Record->thrS.empty() && link.Record->Project != nullptr) {
      link.Record->Project->ParseRemoved(1);
    }
    link.Record.reset();
  }
  FoundLinks.Items.clear();
  FoundURLs.reset();
}

void TParser::TreatExistingFiles() {
  if (FoundLinks.Items.empty()) return;
  // The loop below walks by index and adds links as it goes. In a sorted list an insertion could
  // shift the entries under the index; unsorted, new links go to the end.
  FoundLinks.Unsort();
  TGetRec* first = FoundLinks.Items.front().Record.get();
  // The first link's project stands for the whole list: its settings, counters and masks are
  // applied to every link below.
  TDClass* project = first != nullptr ? first->Project : nullptr;
  if (project == nullptr) return;
  TDClass& p = *project;
  // The settings as published: the main thread may change the project's.
  const TDClass::TSettingsSnapshot settings = p.Settings();
  const int32_t mode = settings->EffectiveMode();
  const bool suspendOnLimit = Contains(settings->Additional, kSuspendOnLimitKey);
  std::unique_ptr<TSubstitutionRules> rules;
  bool rulesBuilt = false;
  int32_t counted = 0;
  size_t relooked = SIZE_MAX;  // a folder link admitted again is looked at once more, not forever

  for (size_t i = 0; i < FoundLinks.Items.size(); ++i) {
    TGetRec* r = FoundLinks.Items[i].Record.get();
    if (r == nullptr || r->ToOnNewFile) continue;
    State = "existing file " + r->URL;
    r->InProgress = false;
    auto drop = [&] { FoundLinks.Items[i].Record.reset(); };

    bool overLimit = false;
    // LimTSize is multiplied by 1024 to compare with LSize: with 500 the link is dropped once
    // LSize passes 512000. The product is formed in 64 bits. With the suspend key set, links are
    // kept despite the limit.
    if (settings->LimBTSize && !suspendOnLimit) {
      std::lock_guard lock(EngineLocks().ProjectCounter);
      overLimit = p.LSize > static_cast<int64_t>(settings->LimTSize) * 1024;
    }
    if (overLimit) {
      drop();
      continue;
    }
    const bool mediaOnly = settings->SkipMedia && (mode == 0 || mode == 3) && IsMediaGroup(p, r->PFT);

    bool exists = r->RFileExists;
    if (!exists && !Params().OverflowFolders) {
      exists = foundation::PathExists(r->FName);
    } else if (!exists) {
      // A number of 0 or more means the file belongs in an overflow subfolder, so Path and FName
      // are changed to match even when the file does not exist yet. A file of 0 bytes counts as
      // absent here.
      int32_t number = -1;
      r->RFileExists = ChooseOverflowDir(&p, r->Path, r->RFile, number);
      if (number >= 0) {
        r->Path = OverflowSubfolder(r->Path, number);
        r->FName = r->Path + platform::kPathDelim + r->RFile;
      }
      if (r->RFileExists && foundation::FileSizeByName64(r->FName) <= 0) r->RFileExists = false;
      exists = r->RFileExists;
    }
    if (!exists) continue;
    // An existing file does not settle the matter by itself. Outside modes 2, 3 and 7 the link is
    // left to be fetched again, unless it is skipped media or its URL matches a SkipExistingFiles
    // mask.
    if (!mediaOnly && mode != 2 && mode != 3 && mode != kModeNoDownload &&
        !foundation::MatchesAnyMaskLower(r->URL, &p.SkipExistingFiles)) {
      continue;
    }

    // A local folder means the URL lacked its final slash. The link is admitted again with the
    // slash, and stepping i back makes the loop look at the same entry once more. At index 0 the
    // unsigned step back wraps, and the loop's increment brings it to 0 again. A second folder
    // result, or a refusal, drops the link.
    if (IsFolder(r->FName)) {
      r->URL += "/";
      // Built at most once, when the first folder link turns up, and with that link's Referer. The
      // rules stay null when the project has no substitutions.
      if (!rulesBuilt) {
        rulesBuilt = true;
        if (!settings->Substs.empty()) rules = BuildSubstitutionRules(&p, r->Referer);
      }
      std::string anchor;
      std::string lastLinkUrl;
      if (relooked != i && AdmitUrl(*r, anchor, true, false, lastLinkUrl, rules.get(), rules != nullptr)) {
        relooked = i;
        --i;
      } else {
        drop();
      }
      continue;
    }

    TDescr3Rec description;
    ReadDescription(r->Path, r->RFile, description);
    const std::string mimeType = foundation::LowerAscii(description.MIMEType);
    const bool hasPrimary = foundation::PathExists(r->FName + kPrimarySuffix);
    if (!mediaOnly) {
      // In mode 3 links near the depth limit are fetched again. With Lev 5 and FM3Lev 2, a link at
      // level 3 has 2 levels left and is fetched, while one at level 2 has 3 left and goes on to
      // use its file.
      if (mode == 3 && settings->FM3Lev >= settings->Lev - r->Lev) continue;
      // An HTML page without a primary copy is left to be fetched, unless its description has
      // NeedPrimary set to 1.
      if (Contains(mimeType, "text/html") && description.NeedPrimary != 1 && !hasPrimary) continue;
    }

    r->Temp.clear();
    r->MIMEType.clear();
    r->InProgress = true;
    if (settings->RunMode != kModeNoDownload) AddToCounter(p.S304, 1);
    ++counted;
    if (std::unique_ptr<TGetRec> stub = WriteMovedPage(*r); stub != nullptr) {
      // The stub lands at the end of the list, so this loop reaches it later and passes over it
      // because of this flag.
      stub->ToOnNewFile = true;
      std::string key = stub->URL;
      FoundLinks.Add(std::move(key), std::move(stub));  // may move the list: r stays valid
    }
    r->MIMEType = mimeType;

    // A primary copy is the preferred source: it is read and the page beside it is written anew.
    // Without one the page itself is read in place, with Writable false so that it is not
    // overwritten.
    if (hasPrimary) {
      if (!p.DoNotParseExisting) {
        r->thrS = r->FName + kPrimarySuffix;
        r->thrD = r->FName;
        r->Writable = true;
        // Counted in now, before the link is in the parse queue, so the project does not look
        // finished in between. Finish or FreeFoundLinks counts it out again if it never gets
        // there.
        p.ParseAdded();
      }
    } else if (IsParsable(mimeType, r->FName) || r->JavaClass || r->ScriptFile) {
      bool again = !MediaNotWorthParsing(*r, mimeType);
      if (p.DoNotParseExisting) {
        again = false;
        r->InProgress = false;
      }
      // A SkipParsingFiles match only prevents the re-parse. With thrS empty, the check below then
      // turns the link into a reported existing file.
      if (foundation::MatchesAnyMaskLower(r->FName, &p.SkipParsingFiles)) again = false;
      if (again) {
        r->thrS = r->FName;
        r->thrD = r->FName;
        r->Writable = false;
        p.ParseAdded();
      }
    } else {
      r->ToOnNewFile = true;
    }
    // An existing file left in progress without a source would reach the
    // parse queue with nothing to read: it is reported as the existing file
    // it is.
    if (r->InProgress && r->thrS.empty()) {
      r->InProgress = false;
      r->ToOnNewFile = true;
    }
  }
  State.clear();
  if (counted > 0) p.AddFiles(counted);
}

// --- the merge on the main thread -------------------------------------------------

void MergeParserLinks(TQueueManager& manager, TGetRec& record, TParser* parser) {
  if (parser == nullptr) return;
  TDClass* project = record.Project;
  TQueue* queue = project != nullptr ? TQueueManager::QueueOf(*project) : nullptr;
  int32_t count = 0;
  bool inMemory = false;
  for (TFoundLink& link : parser->FoundLinks.Items) {
    // Asked before each link, so a stop during the merge takes effect at once. The links not yet
    // taken stay with the parser, which frees them after the answer.
    if (parser->StopRequested.load()) break;
    std::unique_ptr<TGetRec> found = std::move(link.Record);
    if (found == nullptr || queue == nullptr) continue;
    // Tested first, since such a link is only reported and needs no queue. The size of -1 goes out
    // in place of a measured one.
    if (found->ToOnNewFile) {
      if (OfferToFullTextIndex) OfferToFullTextIndex(*found);
      if (manager.OnFileDone) manager.OnFileDone(*found, -1);
    } else if (found->InProgress) {
      // Cleared before queuing. The parse count was raised when the file was examined, so it is
      // not raised again here.
      found->InProgress = false;
      manager.QueueForParsing(found, false);
    } else if (project->EffectiveMode() != kModeNoDownload) {
      ++count;
      if (queue->InsertRecord(found, true)) inMemory = true;
    }
  }
  // Links that were only reported or re-parsed do not change the download count, so there is no
  // state step and no queue event for them.
  if (count == 0) return;
  AddToCounter(project->QueueCount, count);
  bool finished = false;
  project->StateStep(finished);
  if (manager.OnQueueChange) manager.OnQueueChange(parser, nullptr, 0, "", kQueueChangeAdded);
  // Idle downloads are started only when InsertRecord returned true for at least one link, and
  // only after the count and the state are up to date.
  if (inMemory) manager.StartAllIdle(true);
}

}  // namespace vt::engine
