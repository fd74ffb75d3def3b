// Saving a complete answer: its final place, the content filters, the
// counters, its description, and then either the parse queue or the move into
// place and the file-saved event. Also the "302 File moved" stub, the
// conversion of a file that blocks a folder, and the hand-off to parsing.
//
// What must hold whatever happens:
// - A file appears whole. The body reaches its final name only through a file
//   operation (a file without a name linked under a new name, or a
//   temporary "%&" file beside the target, then a rename). The
//   main thread never waits for one: a body, in memory or in a temporary
//   file, is placed on a worker, and the saving goes on when the worker's
//   message comes back. Meanwhile the record waits in a list of its own,
//   still counted in its project's ParseCount; its file-saved event comes
//   only after the file is there under its final name.
// - A description record never runs ahead of its file: it is written once the
//   file (or, for a page that goes to parsing, the copy of the page as it
//   arrived) is in place; for a placed body by the worker that placed it,
//   right after the rename. A crash in between leaves a file without a new
//   description, which the next run fetches again, never a truncated file
//   described as done.
// - A failed placement is logged ("Error saving file: ...") and announced
//   nowhere.
// - Names that come from outside (a server's file name, a stub's place taken
//   from a redirect or a suspend file) never lead outside the download folder.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/admission/url_text.h"
#include "engine/fetch/fetch.h"
#include "engine/fetch/file_operations.h"
#include "engine/macros/url_macros.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/dll_filter.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scheduler/record_paths.h"
#include "engine/storage/description_files.h"
#include "engine/storage/file_name_hash.h"
#include "engine/storage/overflow_folders.h"
#include "engine/storage/url_names.h"
#include "foundation/containers/gzip.h"
#include "foundation/system/checksums.h"
#include "foundation/system/masks.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "net/client/http_client.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/path_parts.h"
#include "platform/window.h"
#include "script/search/page_search.h"

namespace vt::engine {

namespace {

constexpr char kPrimarySuffix[] = ".primary";
constexpr char kSavingError[] = "Error saving file: ";
constexpr char kDllFilterPrefix[] = "DLL Filter: ";
constexpr char kMovedPageHead[] = "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=";
constexpr char kMovedPageTail[] = "\"><TITLE>302 File moved</TITLE></HEAD></HTML>";
constexpr char kMovedPageType[] = "text/html";
constexpr char kBlockedFileSuffix[] = ".$$$";
constexpr char kTorrentLocalFolder[] = "local files";
constexpr char kSuspendOnLimit[] = "suspendtofileonlimit=";
constexpr char kChecksumPrefix[] = "CSum=";
constexpr size_t kDescrTypeLength = 34;
constexpr size_t kDescrModfLength = 30;
constexpr int64_t kLargeMovie = 10000000;
constexpr size_t kRssProbe = 200;
// The first bytes that tell a media file from a page under a page's name.
constexpr size_t kDecisionHead = 16;

// Keyword content filter bits (the project's CFFlags).
constexpr int32_t kKeepMissed = 1;
constexpr int32_t kAllWords = 4;
constexpr int32_t kStopOnMatch = 8;
constexpr int32_t kDropMatched = 16;
constexpr int32_t kPlainText = 32;
constexpr int32_t kStopOnMiss = 128;

// Local names here may still carry a backslash spelling of the separator.
constexpr std::string_view kSeparators = "/\\";

bool IsSep(char c) {
  return c == '/' || c == '\\';
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsSep(folder.back())) return folder + name;
  return folder + platform::kPathDelim + name;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsFolder(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0;
}

bool IsFile(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) == 0;
}

int64_t FileSize(const std::string& path) {
  platform::TFileInfo info;
  return platform::GetFileInfo(path, &info) ? info.size : 0;
}

// `path` lies below `folder`, not at it: the folder's own name is never
// touched by the routines here.
bool StrictlyBelow(const std::string& path, const std::string& folder) {
  if (!PathWithinFolder(path, folder)) return false;
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path p = fs::absolute(fs::path(path), error).lexically_normal();
  const fs::path f = fs::absolute(fs::path(folder), error).lexically_normal();
  const fs::path relative = p.lexically_relative(f);
  return !relative.empty() && relative != "." && relative != "";
}

std::string DownloadFolderOf(const TGetRec& record) {
  return record.Project != nullptr ? record.Project->DownloadFolder() : std::string();
}

// The project map spells paths with "\" between components.
std::string MapPath(std::string path) {
  std::replace(path.begin(), path.end(), platform::kPathDelim, foundation::TMapStringsA::kComponentSeparator);
  return path;
}

bool HasMemoryBody(const TGetRec& record) {
  return record.Buffer != nullptr && record.BufferEnd != nullptr;
}

int64_t MemoryLength(const TGetRec& record) {
  return HasMemoryBody(record) ? record.BufferEnd - record.Buffer.get() : 0;
}

int64_t BodyLength(const TGetRec& record) {
  if (HasMemoryBody(record)) return MemoryLength(record);
  return record.Temp.empty() ? 0 : FileSize(record.Temp);
}

// The first `count` bytes of the body (fewer when it is shorter).
std::string BodyHead(const TGetRec& record, size_t count) {
  if (HasMemoryBody(record)) {
    return std::string(record.Buffer.get(), std::min<size_t>(count, static_cast<size_t>(MemoryLength(record))));
  }
  if (record.Temp.empty()) return {};
  auto file =
      platform::TFile::Open(record.Temp, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                            platform::TCreation::kOpenExisting);
  if (file == nullptr) return {};
  std::string head(count, '\0');
  const int64_t got = file->Read(head.data(), count);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

// The whole body: the memory body, or the temporary file read in.
std::string WholeBody(const TGetRec& record) {
  if (HasMemoryBody(record)) return std::string(record.Buffer.get(), static_cast<size_t>(MemoryLength(record)));
  return BodyHead(record, static_cast<size_t>(std::max<int64_t>(BodyLength(record), 0)));
}

// A record is kept (saved, given folders and a server's name) unless its
// group skips it; a single URL and a start record outside the Text group are
// kept anyway.
bool IsKept(const TGetRec& record) {
  if (record.PFT == nullptr || !record.PFT->Skip || record.SingleURL) return true;
  return record.StartingURL && record.Project != nullptr && record.PFT != &record.Project->Group(kText);
}

// A file saved in its place: offered to the full-text index, then announced.
void AnnounceFile(TGetRec& record, int64_t size) {
  if (OfferToFullTextIndex) OfferToFullTextIndex(record);
  if (QueueManager != nullptr && QueueManager->OnFileDone) QueueManager->OnFileDone(record, size);
}

// Frees the record; a body already in its final place is left there.
void DropAfterSaving(std::unique_ptr<TGetRec>& record) {
  if (record->Temp == record->FName) record->Temp.clear();
  DropRecord(record);
}

// --- the saving's end, across the file operations it waits for ------------

// What a saving waits for.
enum class TSaveWait {
  kPrimaryCopy,       // the copy of a page as it arrived, before parsing or placing
  kPlacement,         // the body moved into place, before its description and announcement
  kKeywordPlacement,  // the same before the keyword filter stops the project
};

// The rest of a saving, kept while the file operation it waits for runs on
// a worker. The record stays counted in its project's ParseCount until the
// end drops it or hands it to parsing: the project neither finishes nor is
// released meanwhile.
struct TSaveEnd {
  std::unique_ptr<TGetRec> Record;
  std::shared_ptr<TDFileOperation> Operation;
  TSaveWait Wait = TSaveWait::kPlacement;
  TDescr3Rec Descr;
  bool Document = false;  // a parsable page that is no Flash movie
  bool ToParser = false;  // the record goes to parsing once its copy is made
  bool PrimaryCopied = false;
  // The placement's file operation writes Descr once the file is there.
  bool Described = false;
  // A ".primary" copy left by an earlier page of the file's first name: it
  // goes once the new body is placed (or at once when no file operation
  // places it).
  std::string StalePrimary;
  // The connection that brought the body logs a failed placement, while it
  // still exists.
  net::THTTPClient* Connection = nullptr;
  std::weak_ptr<const void> ConnectionAlive;
  // An index of the record's header made before the saving, if any.
  std::optional<net::THeaderIndex> HeaderIndex;
};

// The savings whose file operation has not come back yet, by number. Main
// thread only.
std::map<uint64_t, TSaveEnd>& WaitingSaves() {
  static auto* saves = new std::map<uint64_t, TSaveEnd>;
  return *saves;
}
uint64_t lastSaveNumber = 0;

void ContinueSaving(TSaveEnd& end);

// The replies of the savings' file operations: a worker announces a burst
// of ended operations with one kMsgFileOperationEnded to the queue window,
// whose handler (FileOperationEnded) takes their numbers. An announcement
// that finds no window is taken back, so the next burst is announced again.
const std::shared_ptr<TFileOperationReplies>& SaveReplies() {
  static const auto* replies = new std::shared_ptr<TFileOperationReplies>(std::make_shared<TFileOperationReplies>([] {
    const platform::TWindowHandle window = QueueWindow();
    return window != platform::kNoWindow && platform::PostMessage(window, kMsgFileOperationEnded, 0, 0);
  }));
  return *replies;
}

// Whether a kMsgFileOperationsQueued is on its way to the queue window: the
// operations queued meanwhile wake a worker together when it comes. Main
// thread only.
bool workersWakePosted = false;

// Queues `operation` for the saving in `end` and parks the saving until
// the operation's end comes back to the main thread (FileOperationEnded).
// A worker is woken once for the operations queued in one pass of the main
// loop, by a message the loop handles after them. Without the queue window
// (no engine runs to come back to) the operation is waited for here and
// the saving goes on at once.
// The saving stays in `end` until it is parked, so that a step that fails
// on the way leaves it with the caller.
void StartAndPark(TSaveEnd& end, TSaveWait wait, std::shared_ptr<TDFileOperation> operation) {
  end.Wait = wait;
  const platform::TWindowHandle window = QueueWindow();
  if (window == platform::kNoWindow) {
    end.Operation = std::move(operation);
    QueueFileOperation(end.Operation, true);
    end.Operation->Wait();
    ContinueSaving(end);
    return;
  }
  const uint64_t number = ++lastSaveNumber;
  operation->Replies = SaveReplies();
  operation->ReplyNumber = number;
  end.Operation = operation;
  if (!workersWakePosted) workersWakePosted = platform::PostMessage(window, kMsgFileOperationsQueued, 0, 0);
  QueueFileOperation(std::move(operation), !workersWakePosted);
  // Its end is taken on this thread, so never before this.
  WaitingSaves().emplace(number, std::move(end));
}

void LogSavingError(TSaveEnd& end) {
  if (end.Connection == nullptr || end.ConnectionAlive.expired()) return;
  end.Connection->Log(
      kSavingError + end.Record->FName + " " + FileErrorText(static_cast<int32_t>(end.Operation->Error())),
      net::kLogInfo);
}

// Places a memory body at FName here and now: for the keyword filter's stop,
// which ends the project right after it. On success the body is released;
// on failure the error is logged through the connection (when there is one).
bool PlaceMemoryBody(TGetRec& record, net::THTTPClient* connection) {
  TDClass& project = *record.Project;
  const int32_t length = static_cast<int32_t>(MemoryLength(record));
  std::unique_ptr<char[]> body = std::move(record.Buffer);
  record.BufferEnd = nullptr;
  record.BufferLimit = nullptr;
  auto operation = RunFileOperation({}, record.FName, true, length, std::move(body), project.IID, record.GZipped,
                                    project.MSIECache, record.Header, record.URL);
  if (operation->Status() == TFileOperationStatus::kFailed) {
    if (connection != nullptr) {
      connection->Log(kSavingError + record.FName + " " + FileErrorText(static_cast<int32_t>(operation->Error())),
                      net::kLogInfo);
    }
    return false;
  }
  return true;
}

// Removes the stale ".primary" copy of the saving, here and now.
void DropStalePrimary(TSaveEnd& end) {
  if (!end.StalePrimary.empty() && IsFile(end.StalePrimary)) platform::DeleteFile(end.StalePrimary);
  end.StalePrimary.clear();
}

// What the file operation that places a saved body does once the file is
// there, on the worker that placed it: the stale ".primary" copy goes, and
// the file's description is written (the description never runs ahead of
// its file). Holds copies only: the record and its project may be gone by
// then.
std::function<void()> WorkAfterPlacing(TSaveEnd& end) {
  const TGetRec& rec = *end.Record;
  std::string folder;
  if (rec.Project->TorrentProject.empty()) {
    folder = platform::FolderOf(rec.FName, kSeparators);
    end.Described = true;
  }
  // The saving reads its description no more once the worker writes it.
  return [stale = std::move(end.StalePrimary), folder = std::move(folder),
          descr = end.Described ? std::move(end.Descr) : TDescr3Rec()]() mutable {
    // A missing file or a folder of that name stays as it is.
    if (!stale.empty()) platform::DeleteFile(stale);
    if (!folder.empty()) WriteDescription(folder, descr);
  };
}

// Moves the temporary file Temp to FName by a file operation; the saving
// goes on (ContinueSaving) once it has ended.
void PlaceTempFile(TSaveEnd& end, TSaveWait wait) {
  const TGetRec& record = *end.Record;
  const TDClass& project = *record.Project;
  const std::string from = record.Temp, to = record.FName, header = record.Header, url = record.URL;
  const int32_t tag = project.IID;
  const bool unpack = record.GZipped, cache = project.MSIECache;
  std::function<void()> afterPlaced;
  if (wait == TSaveWait::kPlacement) afterPlaced = WorkAfterPlacing(end);
  auto operation = NewFileOperation(from, to, true, 0, nullptr, tag, unpack, cache, header, url);
  operation->AfterPlaced = std::move(afterPlaced);
  StartAndPark(end, wait, std::move(operation));
}

// Places the memory body at FName by a file operation on a worker, which
// also does the work that follows the file (WorkAfterPlacing); the saving
// goes on (ContinueSaving) once it has ended.
void PlaceMemoryBodyOnWorker(TSaveEnd& end) {
  TGetRec& rec = *end.Record;
  const TDClass& project = *rec.Project;
  const int32_t length = static_cast<int32_t>(MemoryLength(rec));
  std::unique_ptr<char[]> body = std::move(rec.Buffer);
  rec.BufferEnd = nullptr;
  rec.BufferLimit = nullptr;
  const int32_t tag = project.IID;
  const bool unpack = rec.GZipped, cache = project.MSIECache;
  // The header and URL serve only the URL cache's entry.
  const std::string to = rec.FName, header = cache ? rec.Header : std::string(), url = cache ? rec.URL : std::string();
  std::function<void()> afterPlaced = WorkAfterPlacing(end);
  auto operation = NewFileOperation({}, to, true, length, std::move(body), tag, unpack, cache, header, url);
  operation->AfterPlaced = std::move(afterPlaced);
  StartAndPark(end, TSaveWait::kPlacement, std::move(operation));
}

// The keyword filter's end with a project stop: the body kept (placed and
// announced) or deleted, the project stopped, the record dropped.
void StopAfterKeywords(TSaveEnd& end, bool keep) {
  TGetRec& rec = *end.Record;
  if (keep && !HasMemoryBody(rec) && rec.Temp != rec.FName) {
    PlaceTempFile(end, TSaveWait::kKeywordPlacement);
    return;
  }
  if (keep && HasMemoryBody(rec) && PlaceMemoryBody(rec, end.Connection)) AnnounceFile(rec, rec.Size);
  if (QueueManager != nullptr) QueueManager->StopProject(*rec.Project, true);
  DropAfterSaving(end.Record);
}

// Hands the body to parsing only (it is not saved).
void ParseOnly(std::unique_ptr<TGetRec>& record) {
  TGetRec& rec = *record;
  if (rec.Temp.empty() && !HasMemoryBody(rec)) {
    DropRecord(record);
    return;
  }
  rec.ParseOnly = true;
  const std::string source = rec.Temp, destination = rec.FName;
  ParseHandOff(record, source, destination, false, !rec.Project->Search);
}

enum class TFilterEnd { kContinue, kDone };

// The keyword content filter (CFKeywords, CFFlags).
TFilterEnd KeywordFilter(TSaveEnd& end, const std::string& type) {
  std::unique_ptr<TGetRec>& record = end.Record;
  TGetRec& rec = *record;
  TDClass& project = *rec.Project;
  if (project.CFKeywords.empty() || !(Contains(type, "text/") || Contains(type, "pdf"))) return TFilterEnd::kContinue;
  if (rec.GZipped && HasMemoryBody(rec)) {
    std::unique_ptr<char[]> unpacked;
    const int32_t length = foundation::GunzipBuffer(rec.Buffer.get(), MemoryLength(rec), unpacked);
    if (length > 0) {
      rec.Buffer = std::move(unpacked);
      rec.BufferEnd = rec.Buffer.get() + length;
      rec.BufferLimit = rec.BufferEnd;
      rec.GZipped = false;
    }
  }
  bool found = false;
  if (!rec.Temp.empty() || HasMemoryBody(rec)) {
    std::string query;
    ExpandUrlMacros(&project, project.CFKeywords, false, query, {}, project.LastStart, 0, nullptr);
    std::string after, match, before;
    uint32_t checksum = 0;
    const bool memory = HasMemoryBody(rec);
    found = script::SearchTextInFile(memory ? std::string() : rec.Temp, memory ? rec.Buffer.get() : nullptr,
                                     memory ? MemoryLength(rec) : 0, (project.CFFlags & kPlainText) != 0, after, match,
                                     before, checksum, (project.CFFlags & kAllWords) != 0, query);
    rec.KeywordsChecked = true;
  }
  const int32_t flags = project.CFFlags;
  if (found) {
    if ((flags & kStopOnMatch) != 0) {
      if ((flags & kDropMatched) != 0) DiscardBody(rec);
      StopAfterKeywords(end, (flags & kDropMatched) == 0);
      return TFilterEnd::kDone;
    }
    if ((flags & kDropMatched) == 0) return TFilterEnd::kContinue;
    // Matched files are never saved: parsed when parsing is on, else dropped.
    if (project.DoNotParseFiles) {
      DropRecord(record);
    } else {
      ParseOnly(record);
    }
    return TFilterEnd::kDone;
  }
  rec.KeywordsNotFound = true;
  if ((flags & kStopOnMiss) != 0) {
    if ((flags & kKeepMissed) == 0) DiscardBody(rec);
    StopAfterKeywords(end, (flags & kKeepMissed) != 0);
    return TFilterEnd::kDone;
  }
  if ((flags & kKeepMissed) != 0) return TFilterEnd::kContinue;
  // Missed files are not saved either.
  if (project.DoNotParseFiles) {
    DropRecord(record);
  } else {
    ParseOnly(record);
  }
  return TFilterEnd::kDone;
}

// The final local place: a folder standing at FName takes the default page,
// a full folder sends a new file to one of its overflow folders.
void ChooseLocalPlace(TGetRec& rec) {
  // One query answers both: a file there, or a folder standing in its place.
  const uint32_t attributes = platform::GetFileAttributes(rec.FName);
  const bool standsAsFolder =
      attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0;
  if (!rec.RFileExists) rec.RFileExists = attributes != platform::kInvalidFileAttributes && !standsAsFolder;
  if (standsAsFolder) {
    rec.URL += "/";
    rec.Path = rec.FName;
    rec.RFile = Params().DefaultPage;
    rec.FName = Join(rec.Path, rec.RFile);
    ++rec.Depth;
    rec.RFileExists = IsFile(rec.FName);
  }
  if (rec.RFileExists || !OverflowNeeded(rec.Path, rec.Project->FullFolders)) return;
  int32_t number = -1;
  bool exists = ChooseOverflowDir(rec.Project, rec.Path, rec.RFile, number);
  if (number < 0) {
    rec.RFileExists = exists;
    return;
  }
  std::string folder = OverflowSubfolder(rec.Path, number);
  if (!exists && OverflowNeeded(folder, rec.Project->FullFolders)) {
    folder = OverflowSubfolder(rec.Path, number + 1);
    exists = IsFile(Join(folder, rec.RFile));
  }
  rec.Path = folder;
  rec.FName = Join(folder, rec.RFile);
  rec.RFileExists = exists;
}

// The user filter library's verdict on an HTML body: true when it dropped
// the record.
bool DllFilterDrops(std::unique_ptr<TGetRec>& record, net::THTTPClient& connection, const std::string& type) {
  TDClass& project = *record->Project;
  if (project.FilterLibrary == nullptr || !Contains(type, "text/html")) return false;
  const std::string body = WholeBody(*record);
  std::string message;
  const bool discard = DllFilterDiscards(project, body, type, message);
  if (!message.empty()) connection.Log(kDllFilterPrefix + message, net::kLogInfo);
  if (!discard) return false;
  DropRecord(record);
  return true;
}

// Appends the file's name to the project's change log; errors are ignored.
void LogChange(const TGetRec& rec) {
  const std::string& log = rec.Project->LogChanged;
  if (log.empty()) return;
  ForceFileFolder(log);
  auto file =
      platform::TFile::Open(log, platform::kGenericWrite, platform::kFileShareRead, platform::TCreation::kOpenAlways);
  if (file == nullptr) return;
  file->Seek(0, platform::TSeekOrigin::kEnd);
  const std::string line = rec.FName + "\n";
  file->Write(line.data(), line.size());
}

}  // namespace

bool ParseDecision(TGetRec& rec, std::string& type) {
  const TDClass& project = *rec.Project;
  bool parsable = rec.ScriptFile || IsParsable(type, rec.FName);
  if (type == "server-parsed") {
    type = "text/html";
    parsable = BodyHead(rec, kDecisionHead).starts_with("<!DOCTYPE HTML");
  }
  if (parsable && foundation::MatchesAnyMask(rec.FName, &project.SkipParsingFiles)) parsable = false;
  if (parsable && foundation::StrEndsWithNoCase(rec.FName, ".mov") && !rec.Temp.empty() &&
      FileSize(rec.Temp) > kLargeMovie) {
    parsable = false;
  }
  if (!parsable && Contains(rec.URL, ".swf") && BodyHead(rec, kDecisionHead).starts_with("CWS")) parsable = true;
  // The rules below only ever refuse: a body not parsable by now needs no
  // look at its first bytes.
  if (!parsable) return false;
  static constexpr std::string_view kMediaSchemes[] = {"http://", "mms://", "mmst://", "rtsp://"};
  const bool mediaScheme =
      std::any_of(std::begin(kMediaSchemes), std::end(kMediaSchemes),
                  [&](std::string_view scheme) { return foundation::StrStartsWithNoCase(rec.URL, scheme); });
  const std::string lowerType = foundation::LowerAscii(type);
  const bool windowsMedia = Contains(lowerType, "asf") || Contains(lowerType, "wma") || Contains(lowerType, "wmv") ||
                            foundation::StrEndsWithNoCase(rec.FName, ".wmv") ||
                            foundation::StrEndsWithNoCase(rec.FName, ".mpg") ||
                            foundation::StrEndsWithNoCase(rec.FName, ".avi");
  if (mediaScheme && windowsMedia) {
    // Only a text playlist under a media name is parsed, never the media itself.
    const std::string head = BodyHead(rec, kDecisionHead);
    const bool media = head.starts_with(std::string_view("\x30\x26", 2)) || head.starts_with("RIFF") ||
                       head.starts_with(std::string_view("\x00\x00\x01", 3));
    if (media) return false;
  }
  static constexpr std::string_view kRealSchemes[] = {"http://", "rtsp://", "pnm://"};
  const bool realScheme = std::any_of(std::begin(kRealSchemes), std::end(kRealSchemes), [&](std::string_view scheme) {
    return foundation::StrStartsWithNoCase(rec.URL, scheme);
  });
  const bool realMedia = Contains(lowerType, "realaudio") || Contains(lowerType, "realvideo") ||
                         Contains(lowerType, "rn-realmedia") || Contains(lowerType, "pn-realmedia");
  return !(realScheme && realMedia && BodyHead(rec, kDecisionHead).starts_with(".RMF"));
}

namespace {

// The server's proposal for the file's name (Content-Disposition, or the
// direct video form), as a full path in the folder of FName; empty when none
// or when it would leave that folder. `headerIndex` indexes the record's header.
std::string ServerFileName(const TGetRec& rec, const std::string& type, const net::THeaderIndex& headerIndex) {
  std::string name = ContentDispositionName(rec.Header, headerIndex);
  if (name.empty() && Contains(type, "video/flv") && Contains(rec.URL, "/get_video?video_id=")) {
    name = platform::NameOf(rec.FName, kSeparators) + ".flv";
  }
  if (name.empty()) return {};
  const std::string folder = platform::FolderOf(rec.FName, kSeparators);
  const std::string path = Join(folder, name);
  if (folder.empty() || !IsContainedLocalPath(folder + platform::kPathDelim, path)) return {};
  return path;
}

// The name with "_" + the URL's hash before its last "." (or appended).
std::string WithUrlHash(const std::string& path, const std::string& url) {
  const std::string tag = "_" + FileNameHash(url);
  const std::string name = platform::NameOf(path, kSeparators);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return path + tag;
  return platform::FolderWithSeparator(path, kSeparators) + name.substr(0, dot) + tag + name.substr(dot);
}

// Takes the server's file name for the record when it can be claimed for the
// run; leaves the "302 File moved" stubs of the names the record had.
void ApplyServerFileName(TGetRec& rec, const std::string& type, TDescr3Rec& descr,
                         const net::THeaderIndex& headerIndex) {
  TDClass& project = *rec.Project;
  std::string proposed = ServerFileName(rec, type, headerIndex);
  if (!proposed.empty() && proposed != rec.FName) {
    bool claimed = project.ClaimName(proposed);
    if (!claimed) {
      proposed = WithUrlHash(proposed, rec.URL);
      claimed = project.ClaimName(proposed);
    }
    if (claimed) {
      if (!rec.MovedFrom.empty() && rec.MovedFrom != rec.FName) WriteMovedPage(rec);
      rec.MovedFrom = rec.FName;
      rec.FName = proposed;
      descr.FileName = platform::NameOf(proposed, kSeparators);
      rec.MovedTo = rec.FName;
      if (project.Copies > 0 && IsFile(rec.FName)) {
        KeepOldCopy(rec, project.Copies, rec.FName, project.CopiesDate, project.CopiesZeros, project.CopiesFmt);
      }
    }
  }
  WriteMovedPage(rec);
}

// A file of the whole data, made whole beside it and renamed into place.
bool WriteWholeFile(const std::string& path, const std::string& data) {
  const std::string placing =
      Join(platform::FolderOf(path, kSeparators), std::string(kOverflowPrefix) + "stub" + FileNameHash(path));
  {
    auto file = platform::TFile::Open(placing, platform::kGenericWrite, 0, platform::TCreation::kCreateAlways);
    if (file == nullptr) return false;
    if (file->Write(data.data(), data.size()) != static_cast<int64_t>(data.size())) {
      file.reset();
      platform::DeleteFile(placing);
      return false;
    }
  }
  if (platform::MoveFile(placing, path, true)) return true;
  platform::DeleteFile(placing);
  return false;
}

// The end of every saving: the file-count limit, then the record dropped
// unless parsing took it.
void FinishSaving(TDClass& project, std::unique_ptr<TGetRec>& record) {
  if (project.LimBNumber && project.SSav >= project.LimNumber) {
    if (ContainsNoCase(project.Additional, kSuspendOnLimit)) {
      project.SuspendOnLimit();
    } else if (QueueManager != nullptr) {
      QueueManager->StopProject(project, true);
    }
  }
  if (record) DropAfterSaving(record);
}

// The body is where it belongs (or nowhere, `placed` false): described,
// announced, and the saving ends.
void AfterPlacement(TSaveEnd& end, bool placed) {
  TGetRec& rec = *end.Record;
  if (placed) {
    if (!end.Described && rec.Project->TorrentProject.empty()) {
      WriteDescription(platform::FolderOf(rec.FName, kSeparators), end.Descr);
    }
    rec.Buffer.reset();
    rec.BufferEnd = nullptr;
    rec.BufferLimit = nullptr;
    if (rec.Temp != rec.FName) rec.Temp.clear();
    AnnounceFile(rec, rec.Size);
  }
  FinishSaving(*rec.Project, end.Record);
}

// A saved body with its copy as it arrived in place (when it has one): to
// parsing, or into its final place.
void SaveBody(TSaveEnd& end) {
  TGetRec& rec = *end.Record;
  TDClass& project = *rec.Project;
  if (end.ToParser) {
    DropStalePrimary(end);
    // The page as it arrived is in place (or kept in memory for the parser):
    // the description can say so.
    WriteDescription(platform::FolderOf(rec.FName, kSeparators), end.Descr);
    if (rec.Temp == rec.FName && IsFile(rec.FName + kPrimarySuffix)) {
      const std::string source = rec.FName + kPrimarySuffix, destination = rec.FName;
      ParseHandOff(end.Record, source, destination, true, false);
    } else {
      const std::string source = rec.Temp, destination = rec.FName;
      ParseHandOff(end.Record, source, destination, source != destination, rec.WaitFor.empty());
    }
    FinishSaving(project, end.Record);  // the record is parsing's now
    return;
  }
  if (!project.TorrentProject.empty()) {
    DropStalePrimary(end);
    AfterPlacement(end, true);
    return;
  }
  if (!rec.WaitFor.empty() && end.PrimaryCopied) rec.Temp = rec.WaitFor;
  rec.WaitFor.clear();
  if (rec.Temp == rec.FName && !HasMemoryBody(rec)) {
    DropStalePrimary(end);
    AfterPlacement(end, true);  // already there
    return;
  }
  if (!HasMemoryBody(rec)) {
    PlaceTempFile(end, TSaveWait::kPlacement);
    return;
  }
  if (end.Document) {
    // Nobody parses this page: its ".primary" copy is written here.
    const int64_t length = MemoryLength(rec);
    auto copy = std::make_unique<char[]>(static_cast<size_t>(length));
    std::memcpy(copy.get(), rec.Buffer.get(), static_cast<size_t>(length));
    RunFileOperation({}, rec.FName + kPrimarySuffix, false, static_cast<int32_t>(length), std::move(copy), project.IID,
                     rec.GZipped, false, rec.Header, rec.URL);
  }
  PlaceMemoryBodyOnWorker(end);
}

void ContinueSaving(TSaveEnd& end) {
  TGetRec& rec = *end.Record;
  const TFileOperationStatus status = end.Operation->Status();
  switch (end.Wait) {
    case TSaveWait::kPrimaryCopy:
      end.PrimaryCopied = true;
      if (status == TFileOperationStatus::kFailed) {
        // No copy of the page: it is worked from its own file.
        rec.Temp = rec.WaitFor;
        rec.WaitFor.clear();
        rec.CopyTo.clear();
      } else if (end.ToParser && status == TFileOperationStatus::kPlaced) {
        rec.GZipped = false;  // the parser reads the unpacked copy
      }
      SaveBody(end);
      return;
    case TSaveWait::kPlacement:
      if (status == TFileOperationStatus::kFailed) LogSavingError(end);
      AfterPlacement(end, status != TFileOperationStatus::kFailed);
      return;
    case TSaveWait::kKeywordPlacement:
      if (status == TFileOperationStatus::kFailed) {
        LogSavingError(end);
      } else {
        rec.Temp.clear();
        AnnounceFile(rec, rec.Size);
      }
      if (QueueManager != nullptr) QueueManager->StopProject(*rec.Project, true);
      DropAfterSaving(end.Record);
      return;
  }
}

// Runs a step of a saving. A step that fails at run time (a file that
// cannot be placed or recorded, an owner's handler that throws) ends the
// record still in `end` as a failed file: its reason in its connection's
// log and status and in the failure report, the body already in its place
// left there. Its project then finishes as usual; the failure is not left
// to whoever raised the step (a socket's close drain would swallow it, and
// the record would stay counted for ever). Out of memory and faults of the
// code itself are no failure of the file and go on up.
void RunSaving(TSaveEnd& end, void (*step)(TSaveEnd& end)) {
  try {
    step(end);
  } catch (const std::runtime_error& error) {
    net::THTTPClient* connection = end.ConnectionAlive.expired() ? nullptr : end.Connection;
    if (!end.Record) {
      // Handed on (to parsing, to a file operation) or ended before.
      if (connection != nullptr) connection->Log(kSavingError + std::string(error.what()), net::kLogResult);
      return;
    }
    TGetRec& rec = *end.Record;
    if (rec.Project != nullptr && rec.Project->RunMode != kQuietRunMode) ++rec.Project->SErr;
    if (connection != nullptr) connection->Log(kSavingError + rec.FName + " " + error.what(), net::kLogResult);
    if (QueueManager != nullptr && QueueManager->OnFileFailed) QueueManager->OnFileFailed(rec, error.what(), false);
    DropAfterSaving(end.Record);
  }
}

}  // namespace

void FileOperationEnded() {
  for (const uint64_t number : SaveReplies()->Take()) {
    auto found = WaitingSaves().find(number);
    if (found == WaitingSaves().end()) continue;
    TSaveEnd end = std::move(found->second);
    WaitingSaves().erase(found);
    RunSaving(end, ContinueSaving);
  }
}

void FileOperationsQueued() {
  workersWakePosted = false;
  WakeFileOperationWorkers();
}

size_t WaitingSaveCount() {
  return WaitingSaves().size();
}

void DropWaitingSaves(const TDClass* project) {
  if (project == nullptr) {
    // No queue window is left to wake the workers or take their replies.
    FileOperationsQueued();
    SaveReplies()->Take();
  }
  for (auto it = WaitingSaves().begin(); it != WaitingSaves().end();) {
    TGetRec& record = *it->second.Record;
    if (project != nullptr && record.Project != project) {
      ++it;
      continue;
    }
    // The body belongs to the operation still running: the record goes
    // without touching it or its project.
    record.Temp.clear();
    it = WaitingSaves().erase(it);
  }
}

namespace {

// The saving of a complete answer, from its record in `end` (with its
// connection) to its hand-off or end.
void SaveAnswer(TSaveEnd& end) {
  std::unique_ptr<TGetRec>& record = end.Record;
  net::THTTPClient& connection = *end.Connection;
  TGetRec& rec = *record;
  if (rec.Project == nullptr || rec.FName.empty()) {
    DropRecord(record);
    return;
  }
  TDClass& project = *rec.Project;
  std::string type = rec.MIMEType;
  // One index of the header for the keys read here: the one handed over, or
  // the connection's when it indexes this very text.
  if (!end.HeaderIndex) {
    end.HeaderIndex =
        connection.ResponseHeader == rec.Header ? connection.ResponseHeaderIndex() : net::THeaderIndex(rec.Header);
  }
  const net::THeaderIndex& headerIndex = *end.HeaderIndex;
  if (type.empty()) type = headerIndex.Value(rec.Header, net::THeaderKey::kContentType);

  ChooseLocalPlace(rec);
  // A ".gz" or ".tgz" file is kept as it was sent, whatever its encoding.
  rec.GZipped = platform::EqualNoCase(headerIndex.Value(rec.Header, net::THeaderKey::kContentEncoding), "gzip") &&
                !foundation::StrEndsWithNoCase(rec.URL, ".tgz") && !foundation::StrEndsWithNoCase(rec.URL, ".gz");

  if (KeywordFilter(end, type) == TFilterEnd::kDone) return;

  ++project.S200;
  project.AddFiles(1);
  if (Contains(type, "text/html")) ++project.SHTML;

  if (DllFilterDrops(record, connection, type)) return;
  LogChange(rec);
  if ((Contains(type, "text/html") || Contains(type, "text/vnd.wap.wml")) && project.Group(kText).Skip) {
    rec.PFT = &project.Group(kText);
  }

  const int64_t bodyLength = BodyLength(rec);
  const bool kept = IsKept(rec);
  if (bodyLength > 0 && !project.Search && kept) {
    FileToFolder(rec, rec.FName);
    const bool torrentLocal = foundation::StrEndsWithNoCase(rec.Path, std::string("/") + kTorrentLocalFolder) ||
                              foundation::StrEndsWithNoCase(rec.Path, std::string("\\") + kTorrentLocalFolder);
    if (project.TorrentProject.empty() || !torrentLocal) {
      ForceFolders(rec.Path);
    }
  }

  std::string lastModified(headerIndex.Value(rec.Header, net::THeaderKey::kLastModified));
  if (project.CountCrc && lastModified.empty()) {
    const uint32_t crc = HasMemoryBody(rec) ? foundation::GetFileCRC(rec.Buffer.get(), MemoryLength(rec))
                                            : (rec.Temp.empty() ? 0 : foundation::GetFileCRC(rec.Temp));
    if (crc != 0) lastModified = kChecksumPrefix + std::to_string(crc);
  }

  TDescr3Rec old;
  ReadDescription(rec.Path, rec.RFile, old);
  // A checksum equal to the stored one: the file on disk is this body.
  const bool unchanged =
      project.CountCrc && lastModified.starts_with(kChecksumPrefix) && old.Modf == lastModified && rec.RFileExists;
  if (rec.RFileExists && project.Copies > 0 && !rec.FName.empty() && !unchanged) {
    KeepOldCopy(rec, project.Copies, rec.FName, project.CopiesDate, project.CopiesZeros, project.CopiesFmt);
  }

  const bool parsable = ParseDecision(rec, type);
  const bool flash = IsFlashMovie(type, rec.FName);

  if ((foundation::MatchesAnyMask(rec.URL, &project.DeleteAfterParsing)) || (parsable && (!kept || project.Search))) {
    if (parsable && !project.DoNotParseFiles) {
      const std::string source = rec.Temp, destination = rec.FName;
      ParseHandOff(record, source, destination, false, !project.Search);
    } else {
      DropRecord(record);
    }
    return;
  }

  ++project.SSav;
  project.SSiz += bodyLength;
  if (Contains(lastModified, "\r") || Contains(lastModified, "\n")) lastModified.clear();
  if ((!old.Modf.empty() && !lastModified.empty() && old.Modf != lastModified) || old.OLen != bodyLength) {
    ++project.SMdf;
  }
  if (unchanged) {
    // The body is the file already saved: nothing is copied or moved.
    ++project.S304;
    DiscardBody(rec);
    rec.Temp = rec.FName;
  }
  // The page as it arrived is copied beside it (at the end, below).
  bool copyPrimary = false;
  const bool document = parsable && !flash;
  if (unchanged) {
    // The saved page and its ".primary" copy stay as they are.
  } else if (document) {
    if (!HasMemoryBody(rec)) {
      rec.CopyTo = rec.FName + kPrimarySuffix;
      rec.WaitFor = rec.Temp;
      rec.Temp = rec.FName + kPrimarySuffix;
      copyPrimary = project.TorrentProject.empty() && !rec.WaitFor.empty();
    } else {
      rec.WaitFor.clear();
    }
  } else if (flash) {
    rec.CopyFrom = rec.Temp;
    rec.CopyTo = rec.FName;
  } else {
    end.StalePrimary = rec.FName + kPrimarySuffix;
  }

  if (project.ConvertRSS) {
    const bool rss = Contains(type, "/rss+xml") ||
                     (Contains(type, "xml") && HasMemoryBody(rec) && Contains(BodyHead(rec, kRssProbe), "<rss"));
    if (rss) type = "text/html";
  }
  rec.MIMEType = type;
  TDescr3Rec descr;
  descr.FileName = rec.RFile;
  descr.MIMEType = type.substr(0, kDescrTypeLength);
  descr.Modf = lastModified.substr(0, kDescrModfLength);
  descr.OLen = static_cast<int32_t>(bodyLength);
  descr.SubD = old.SubD;
  descr.NeedPrimary = 0;

  if (!project.Search && !project.SkipDisposition && kept) ApplyServerFileName(rec, type, descr, headerIndex);

  end.Descr = descr;
  end.Document = document;
  end.ToParser = project.TorrentProject.empty() && !project.DoNotParseFiles &&
                 (document || (rec.JavaClass && project.EnableJava) || flash);
  if (bodyLength <= 0) {
    // Nothing to place or parse: the temporary file goes with the record.
    if (copyPrimary) rec.Temp = rec.WaitFor;
    DropStalePrimary(end);
    FinishSaving(project, end.Record);
    return;
  }
  if (!copyPrimary) {
    SaveBody(end);
    return;
  }
  const std::string from = rec.WaitFor, to = rec.Temp, header = rec.Header, url = rec.URL;
  const bool unpack = rec.GZipped;
  const int32_t tag = project.IID;
  StartAndPark(end, TSaveWait::kPrimaryCopy,
               NewFileOperation(from, to, false, 0, nullptr, tag, unpack, false, header, url));
}

}  // namespace

void SaveCompleteAnswer(std::unique_ptr<TGetRec>& record, net::THTTPClient& connection,
                        const net::THeaderIndex* headerIndex) {
  if (!record) return;
  TSaveEnd end;
  if (headerIndex != nullptr) end.HeaderIndex = *headerIndex;
  end.Record = std::move(record);
  end.Connection = &connection;
  end.ConnectionAlive = connection.Liveness();
  RunSaving(end, SaveAnswer);
}

std::unique_ptr<TGetRec> WriteMovedPage(TGetRec& record) {
  // A stub at the place of its own target would replace the file it leads to.
  if (record.MovedFrom.empty() || record.Project == nullptr || record.MovedFrom == record.MovedTo) return nullptr;
  TDClass& project = *record.Project;
  // The stub's place comes from a redirect or a suspend file: it is written
  // only inside the download folder.
  if (!StrictlyBelow(record.MovedFrom, project.DownloadFolder())) return nullptr;
  if (foundation::MatchesAnyMask(record.MovedFrom, &project.DeleteAfterParsing)) {
    platform::DeleteFile(record.MovedFrom);
    return nullptr;
  }
  try {
    ForceFileFolder(record.MovedFrom);
    std::string link = RelativeMovedPath(record.MovedFrom, record.MovedTo);
    const size_t stop = link.find_first_of("#?");
    std::replace(link.begin(), stop == std::string::npos ? link.end() : link.begin() + static_cast<ptrdiff_t>(stop),
                 '\\', '/');
    const std::string page = kMovedPageHead + link + record.Anchor + kMovedPageTail;
    if (!WriteWholeFile(record.MovedFrom, page)) return nullptr;
    TDescr3Rec descr;
    descr.FileName = platform::NameOf(record.MovedFrom, kSeparators);
    descr.MIMEType = kMovedPageType;
    descr.NeedPrimary = 1;
    WriteDescription(platform::FolderOf(record.MovedFrom, kSeparators), descr);
    if (QueueManager == nullptr || !QueueManager->OnFileDone) return nullptr;
    auto stub = std::make_unique<TGetRec>();
    stub->FName = record.MovedFrom;
    stub->Project = record.Project;
    stub->AbsLev = record.AbsLev;
    stub->MIMEType = kMovedPageType;
    if (record.InProgress) return stub;
    QueueManager->OnFileDone(*stub, static_cast<int32_t>(page.size()));
  } catch (...) {
    // A stub is a convenience: nothing about it may stop the saving.
  }
  return nullptr;
}

std::string RelativeMovedPath(const std::string& from, const std::string& to) {
  size_t common = 0;
  while (common < from.size() && common < to.size() &&
         foundation::LowerAsciiChar(from[common]) == foundation::LowerAsciiChar(to[common])) {
    ++common;
  }
  size_t folderEnd = 0;  // just after the common folder's last separator
  for (size_t i = 0; i < common; ++i) {
    if (IsSep(from[i])) folderEnd = i + 1;
  }
  std::string result;
  for (size_t i = folderEnd; i < from.size(); ++i) {
    if (IsSep(from[i])) result += "../";
  }
  return result + to.substr(folderEnd);
}

namespace {

// Moves the file FOLDER into a folder of its name as the folder's default
// page. The new folder is made under a name of its own (ASIDE), takes the
// file, then takes the file's name: a kill between the steps leaves the file
// whole under one of its two places, and never a folder of the file's name
// without the file in it.
bool MoveIntoOwnFolder(const std::string& folder, const std::string& aside) {
  if (!platform::CreateDirectory(aside) && !IsFolder(aside)) return false;
  const std::string page = Join(aside, Params().DefaultPage);
  if (!platform::MoveFile(folder, page, true)) {
    platform::RemoveDirectory(aside);
    return false;
  }
  if (!platform::MoveFile(aside, folder, false)) {
    // The folder cannot take the name: the file goes back to it.
    platform::MoveFile(page, folder, true);
    platform::RemoveDirectory(aside);
    return false;
  }
  return true;
}

// After a file's move into a folder of its name: its ".primary" copy goes
// with it, and its description and map entry name the default page.
void NoteMovedIntoFolder(TGetRec& record, const std::string& folder) {
  const std::string page = Join(folder, Params().DefaultPage);
  if (IsFile(folder + kPrimarySuffix)) platform::MoveFile(folder + kPrimarySuffix, page + kPrimarySuffix, true);
  TDescr3Rec descr;
  if (ReadDescription(platform::FolderOf(folder, kSeparators), platform::NameOf(folder, kSeparators), descr)) {
    descr.FileName = Params().DefaultPage;
    descr.SubD = 1;
    WriteDescription(folder, descr);
  }
  if (!record.MIMEType.empty() && record.Project != nullptr) {
    TDClass& project = *record.Project;
    project.EnsureMap().Delete(MapPath(folder));
    project.AddToMap(MapPath(page) + "\t" + record.MIMEType + "\t/");
  }
}

// A folder made for a file of its name that a killed run left under its
// own name (the file already in it) takes the name the first time a save
// below it looks for the folder. True when one was there.
bool FinishInterruptedMove(TGetRec& record, const std::string& folder) {
  const std::string aside = folder + kBlockedFileSuffix;
  if (!IsFolder(aside) || !platform::MoveFile(aside, folder, false)) return false;
  NoteMovedIntoFolder(record, folder);
  return true;
}

}  // namespace

void FileToFolder(TGetRec& record, const std::string& path) {
  std::string folder = platform::FolderOf(path, kSeparators);
  // An existing folder ends the walk wherever it lies, so the usual case
  // (the file's folder is there, seen a moment ago) costs no look at all.
  if (folder.empty() || FolderSeen(folder)) return;
  const std::string download = DownloadFolderOf(record);
  if (download.empty()) return;
  for (bool asked = true; !folder.empty(); folder = platform::FolderOf(folder, kSeparators), asked = false) {
    if (!asked && FolderSeen(folder)) return;
    const uint32_t attributes = platform::GetFileAttributes(folder);
    if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0) return;
    // Never the download folder itself or anything above it.
    if (!StrictlyBelow(folder, download)) return;
    if (folder.size() == 2 && folder[1] == ':') return;
    if (attributes == platform::kInvalidFileAttributes) {
      if (FinishInterruptedMove(record, folder)) return;
      continue;
    }
    if (MoveIntoOwnFolder(folder, folder + kBlockedFileSuffix)) NoteMovedIntoFolder(record, folder);
    return;
  }
}

void ParseHandOff(std::unique_ptr<TGetRec>& record, const std::string& source, const std::string& destination,
                  bool writable, bool deleteSource) {
  if (!record) return;
  record->thrS = source;
  record->thrD = destination;
  record->Writable = writable;
  record->DeleteTemp = deleteSource;
  if (QueueManager == nullptr) {
    DropRecord(record);
    return;
  }
  QueueManager->QueueForParsing(record, true);
}

}  // namespace vt::engine
