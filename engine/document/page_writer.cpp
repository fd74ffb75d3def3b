/*
 * Takes one processed page from the free-space check to its final name on disk, with a
 * TDocumentCall carrying the state between the steps. CreatePageFile opens a temporary file,
 * StartHtmlPage sets where reading begins and what is written first, and FinishPage copies the
 * remaining text, renames the file and settles the primary copy. Finish then releases what the
 * call holds, and call.TempFile tells it whether an unfinished page is still there to delete. The
 * free-space query is shared by all calls and has its own lock.
 */
#include "engine/document/page_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/document/document_processor.h"
#include "engine/links/block_patterns.h"
#include "engine/links/link_probe.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/low_disk_notice.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/description_files.h"
#include "engine/storage/overflow_folders.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/path_parts.h"
#include "script/js/collector/link_collector.h"

namespace vt::engine {

namespace {

using foundation::StrStartsWith;

constexpr char kTempPrefix[] = "%&";
constexpr char kPrimarySuffix[] = ".primary";
constexpr char kNotEnoughSpace[] = "Not enough disk space(";
constexpr char kErrorCreating[] = "Error creating file: ";
constexpr char kFileCreated[] = "File created: ";
constexpr char kOverloaded[] = " Probably the directory is overloaded.";
constexpr char kErrorSaving[] = "Error saving file: ";
constexpr char kStubPageStart[] = "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\"";

// A network path whose free space cannot be asked is taken to have plenty.
constexpr int64_t kNetworkPathFreeSpace = 10000000000;
constexpr int64_t kMegabyte = 1048576;
// Creation retries while the system cannot make the file.
constexpr uint32_t kErrorCannotMake = 82;
// The retries follow each other without a pause and come on top of the first attempt.
constexpr int32_t kCreateRetries = 10;

// The lock and the query are built on first use, so neither depends on the order in which static
// objects are initialized.
std::mutex& FreeSpaceLock() {
  static std::mutex lock;
  return lock;
}
TFreeSpaceQuery& FreeSpaceQueryHook() {
  static TFreeSpaceQuery query;
  return query;
}

// The query is copied under the lock but called after its release, so a slow query does not hold
// up other threads, and one that calls SetFreeSpaceQuery does not deadlock.
int64_t FreeSpaceOf(const std::string& path) {
  TFreeSpaceQuery query;
  {
    std::lock_guard<std::mutex> guard(FreeSpaceLock());
    query = FreeSpaceQueryHook();
  }
  return query ? query(path) : foundation::GetFreeDiskSpace(path);
}

// A leftover temporary file of the same name is emptied and reused, because creation does not
// require that the name be free.
std::unique_ptr<platform::TFile> CreateShared(const std::string& path) {
  return platform::TFile::Open(path, platform::kGenericRead | platform::kGenericWrite,
                               platform::kFileShareRead | platform::kFileShareWrite,
                               platform::TCreation::kCreateAlways);
}

// The view points into the record's own buffer, so it must not be used after Finish has reset that
// buffer. A record without a body gives an empty view.
std::string_view BodyOf(const TGetRec& rec) {
  if (rec.Buffer == nullptr || rec.BufferEnd == nullptr) return {};
  return std::string_view(rec.Buffer.get(), static_cast<size_t>(rec.BufferEnd - rec.Buffer.get()));
}

// The free-space check before a page is created; false (and the low-disk
// stop reported for a project) when the page would not fit.
bool EnoughSpace(TDocumentCall& call) {
  TDocParseState& s = call.State;
  TDClass* project = s.Rec->Project;
  int64_t free = FreeSpaceOf(platform::FolderToOpen(s.DestFile));
  // The order of these two tests matters: an unknown size on a network path gets the assumed
  // figure and is still checked, while on other paths it lets the page through.
  if (free < 0 && StrStartsWith(s.DestFile, "\\\\")) free = kNetworkPathFreeSpace;
  if (free < 0) return true;
  // The limit is widened to 64 bits before the multiplication, since 2048 megabytes would already
  // overflow a 32-bit integer.
  const int64_t minimum = project != nullptr ? int64_t{Params().DSpaceLimit} * kMegabyte : 0;
  // The page is counted at 1.2 times its length, which leaves room for what rewriting adds. With a
  // limit of 100 and a DocLen of 1000000, the disk needs 1200000 + 104857600 = 106057600 free
  // bytes.
  const int64_t left = free - std::llround(static_cast<double>(s.DocLen) * 1.2) - minimum;
  if (left >= 0) return true;
  if (project != nullptr) {
    ReportDocumentText(
        call,
        kNotEnoughSpace + std::to_string(left) + " free, min " + std::to_string(minimum) + " required): " + s.DestFile,
        true);
    SetLowDiskNotice("Low disk space. Project \"" + s.Settings()->Caption + "\" stopped.", s.DestFile);
  }
  return false;
}

// A destination that is a folder becomes that folder's default page; the
// page then stands for the folder's URL, one level deeper.
void MoveIntoFolder(TDocParseState& s) {
  // With a DefaultPage of "index.htm", "dl/dir" becomes "dl/dir/index.htm" and the URL gains its
  // closing slash. SetPageParts comes last, after the destination, URL and depth have all changed.
  s.DestFile += "/" + Params().DefaultPage;
  s.Rec->URL += "/";
  ++s.Rec->Depth;
  SetPageParts(s);
}

// Corrects the statistics of a project whose very first document could not
// be saved because its folder is missing: the start counts as an error.
void CorrectFirstDocument(TDClass& project) {
  // The test and the changes happen under one lock, so no other holder of it can alter the
  // counters in between.
  std::lock_guard lock(EngineLocks().ProjectCounter);
  if (project.S200 == 1 && project.SPar == 1 && project.SSav == 1 && project.QueueCount == 0 &&
      project.ParseCount == 1) {
    project.S200 = 0;
    project.SErr = 1;
    project.SLast = 1000;
  }
}

// The text searched is lowercase, so `t` must be given in lowercase or it is not found.
bool LowHas(const TDocParseState& s, std::string_view t) {
  return s.LowText.find(t) != std::string::npos;
}
bool LowBegins(const TDocParseState& s, std::string_view t) {
  return StrStartsWith(s.LowText, t);
}

// "<!-- saved from url=(NNNN)URL -->": the URL as the record holds it, its
// file name ending in the case the description record keeps.
std::string OriginLine(const TGetRec& rec) {
  std::string url = rec.URL;
  TDescr3Rec description;
  if (!rec.RFile.empty() && ReadDescription(rec.Path, rec.RFile, description)) {
    std::string stored = description.FileName;
    // The stored name holds '@' where the URL has '?', so "Page.htm@a=1" is compared as
    // "page.htm?a=1".
    std::replace(stored.begin(), stored.end(), '@', '?');
    std::string lower = stored;
    for (char& c : lower) c = foundation::LowerAsciiChar(c);
    // The leading slash makes the whole last component match, so "page.htm" does not match a URL
    // ending in "mypage.htm". Lowercasing keeps the length, which lets the stored spelling replace
    // exactly the same number of characters.
    const std::string ending = "/" + lower;
    if (url.size() >= ending.size() && url.compare(url.size() - ending.size(), ending.size(), ending) == 0)
      url.replace(url.size() - stored.size(), stored.size(), stored);
  }
  char length[16];
  std::snprintf(length, sizeof length, "%04zu", url.size());
  return std::string("<!-- saved from url=(") + length + ")" + url + " -->\r\n";
}

// The header of a page saved without a project, so that a browser reads the
// local copy as HTML in the right character set.
void WriteLocalPageHeader(TDocParseState& s) {
  if (!(LowHas(s, "<html") || LowHas(s, "<frameset")) || StrStartsWith(s.OrigText, kStubPageStart)) return;
  std::string header;
  // Counts the characters at the start of the page that the header already contains. A page
  // beginning with "<!DOCTYPE html>" sets it to 15, and the scan position then moves past them so
  // that the tag is not written twice.
  size_t noted = 0;
  const bool beginsHtml = LowBegins(s, "<html");
  const bool beginsDoctype = LowBegins(s, "<!doctype html");
  if (!beginsHtml && !beginsDoctype) header = "<HTML>\r\n";
  const size_t doctype = s.LowText.find("<!doctype html");
  if (doctype != std::string::npos) {
    const size_t end = s.LowText.find('>', doctype);
    const std::string tag = s.LowText.substr(doctype, end == std::string::npos ? end : end - doctype + 1);
    header = tag + header;
    if (doctype == 0) noted = tag.size();
  }
  const std::string& mime = s.Rec->MIMEType;
  if (foundation::PosNoCase("utf-8", mime) > 0) {
    const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"" + mime + "\">";
    // Here the page opens directly with its html tag, so the meta tag has to go behind it. The tag
    // is taken from the original text to keep its spelling, and counted as already written.
    if (header.empty() && beginsHtml) {
      const size_t end = s.LowText.find('>');
      const std::string tag = s.OrigText.substr(0, end == std::string::npos ? end : end + 1);
      header = tag + meta;
      noted = tag.size();
    } else {
      header += meta;
    }
  }
  WriteOut(s, header);
  // The text's own opening tag now stands in the header.
  if (noted > 0) s.ScanPos = std::min(s.ScanPos + noted, s.DocLen);
}

// The blocks the project's patterns select, largest start first.
void BuildBlockList(TDocParseState& s, const std::vector<std::string>& patterns) {
  // Offsets found here are relative to the scan position, so the start markers must have been
  // applied first. With ScanPos at 500, "Block=120:30" becomes a block at 620 of length 30.
  std::vector<std::string> result;
  const std::string_view page = s.LowRange(s.ScanPos, s.TextEnd);
  for (const std::string& line : patterns)
    LocateBlocks(page, foundation::Base64Decode(line), kPageWriterDistanceLimit, kPageWriterBlockFlags, &result);
  auto blocks = std::make_unique<std::vector<TBlockRange>>();
  for (const std::string& line : result) {
    long long start = -1, length = -1;
    char tail = 0;
    // The extra %c catches trailing characters: "Block=120:30x" converts three values instead of
    // two and is dropped, as are negative numbers.
    if (std::sscanf(line.c_str(), "Block=%lld:%lld%c", &start, &length, &tail) != 2 || start < 0 || length < 0)
      continue;
    blocks->push_back({static_cast<int64_t>(s.ScanPos) + start, length});
  }
  // Without a usable block SkipRanges is left as it was, not set to an empty list.
  if (blocks->empty()) return;
  std::sort(blocks->begin(), blocks->end(),
            [](const TBlockRange& a, const TBlockRange& b) { return CompareBlockStarts(a, b) < 0; });
  s.SkipRanges = std::move(blocks);
}

}  // namespace

// An installed report function takes precedence and is the one that receives `stopAll`. The queue
// manager is used only when there is neither such a function nor a parser.
void ReportDocumentText(TDocumentCall& call, const std::string& text, bool stopAll) {
  if (call.State.Rec == nullptr || call.State.Rec->Project == nullptr) return;
  TParser* parser = call.State.Rec->Parser;
  const TDocumentReport& report = DocumentReport();
  if (report) {
    report(parser, text, stopAll);
  } else if (parser == nullptr && QueueManager != nullptr) {
    QueueManager->ReportStatus(nullptr, text, kStatusStop);
  }
}

void SetFreeSpaceQuery(TFreeSpaceQuery query) {
  std::lock_guard<std::mutex> guard(FreeSpaceLock());
  FreeSpaceQueryHook() = std::move(query);
}

std::string FileErrorCodeText(uint32_t code) {
  char hex[16];
  // Code 3 is written as "00000003", followed by its text.
  std::snprintf(hex, sizeof hex, "%08X", code);
  return std::string(" Error code=") + hex + " " + FileErrorText(static_cast<int32_t>(code));
}

// A path without attributes is neither a folder nor a file, so a false result here does not mean
// that a file exists.
bool IsExistingFolder(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0;
}

bool IsExistingFile(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) == 0;
}

// "dl/page.htm" gives "dl/%&page.htm". Staying in the same folder lets the later move be a plain
// rename.
std::string TemporaryNameBeside(const std::string& fileName) {
  return platform::FolderWithSeparator(fileName) + kTempPrefix + platform::NameOf(fileName);
}

bool PlaceFileBytes(const std::string& fileName, std::string_view bytes) {
  const std::string temp = TemporaryNameBeside(fileName);
  std::unique_ptr<platform::TFile> file = CreateShared(temp);
  if (file == nullptr) return false;
  // A short write counts as a failure, while empty content succeeds without a write and leaves an
  // empty file.
  const bool written = bytes.empty() || file->Write(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  // The file is closed before the rename, since an open handle can block it.
  file.reset();
  if (written && platform::MoveFile(temp, fileName, true)) return true;
  platform::DeleteFile(temp);
  return false;
}

void MarkFinalCopy(TGetRec& rec) {
  if (rec.RFile.empty()) return;
  TDescr3Rec description;
  // A record that already has the mark is not written again.
  if (!ReadDescription(rec.Path, rec.RFile, description) || description.NeedPrimary == 1) return;
  description.NeedPrimary = 1;
  WriteDescription(rec.Path, description);
}

bool CreatePageFile(TDocumentCall& call) {
  TDocParseState& s = call.State;
  TDClass* project = s.Rec->Project;
  if (!EnoughSpace(call)) return false;
  // This must come before the temporary name is formed, because it changes DestFile.
  if (IsExistingFolder(s.DestFile)) MoveIntoFolder(s);
  const std::string temp = TemporaryNameBeside(s.DestFile);
  std::unique_ptr<platform::TFile> file = CreateShared(temp);
  if (file == nullptr) {
    // The code is read at once, before another system call can replace it. It keeps the first
    // failure's value even when a retry succeeds.
    const uint32_t code = platform::GetLastError();
    std::string text = kErrorCreating + s.DestFile + FileErrorCodeText(code);
    int32_t attempts = 0;
    if (code == kErrorCannotMake) {
      while (file == nullptr && attempts < kCreateRetries) {
        ++attempts;
        file = CreateShared(temp);
      }
    }
    if (code == platform::kErrorDiskFull) text += kOverloaded;
    if (file != nullptr)
      text = kFileCreated + s.DestFile + " Attempts=" + std::to_string(attempts);
    else
      text += " Attempts=" + std::to_string(attempts);
    ReportDocumentText(call, text);
    if (code == platform::kErrorPathNotFound && project != nullptr) CorrectFirstDocument(*project);
    if (file == nullptr) return false;
  }
  // The call learns the temporary name only once the file is open, so Finish does not try to
  // delete a page that was never created.
  s.OutFile = std::move(file);
  call.TempFile = temp;
  return true;
}

void StartHtmlPage(TDocumentCall& call) {
  TDocParseState& s = call.State;
  TDClass* project = s.Rec->Project;
  if (project != nullptr) {
    // The text before the start markers is neither parsed nor written.
    const auto find = [&s](const std::string& marker) {
      std::string lower = marker;
      for (char& c : lower) c = foundation::LowerAsciiChar(c);
      return s.LowText.find(lower, s.ScanPos);
    };
    // The first marker stays in the page while the second is cut off with the text before it. For
    // an 8-character marker found at 100, the scan goes on from 100 in the first case and from 108
    // in the second. The second search starts where the first one ended, and a marker that is not
    // found changes nothing.
    if (!project->SkipParsingBefore.empty()) {
      const size_t at = find(project->SkipParsingBefore);
      if (at != std::string::npos) s.ScanPos = at;
    }
    if (!project->SkipParsingBefore2.empty()) {
      const size_t at = find(project->SkipParsingBefore2);
      if (at != std::string::npos) s.ScanPos = at + project->SkipParsingBefore2.size();
    }
  }
  if (s.Writable && project != nullptr && project->AddOriginalUrl) WriteOut(s, OriginLine(*s.Rec));
  if (s.Writable && project == nullptr) WriteLocalPageHeader(s);
  if (project != nullptr && !s.Settings()->EPattSkip) {
    // The list taken here stays whole while the main thread publishes
    // another (the automation interface may).
    if (const TDClass::TPatternList patterns = project->ExtractionPatterns()) BuildBlockList(s, *patterns);
  }
}

void FinishPage(TDocumentCall& call) {
  TDocParseState& s = call.State;
  TGetRec& rec = *s.Rec;
  TDClass* project = rec.Project;
  if (s.Writable && s.OutFile != nullptr) {
    // The remaining text must be copied and the output closed before the rename, or the final name
    // would receive an incomplete page. If the rename fails, TempFile stays set and Finish deletes
    // the file.
    CopyUpTo(s, s.DocLen);
    CloseOut(s);
    // The page takes its final name only once it is whole.
    if (!platform::MoveFile(call.TempFile, s.DestFile, true)) {
      const uint32_t code = platform::GetLastError();
      ReportDocumentText(call, kErrorSaving + s.DestFile + " " + FileErrorText(static_cast<int32_t>(code)));
    } else {
      call.TempFile.clear();
    }
  }
  // With LTMethod 2 a changed page is treated as unmodified, so it alone does not cause a primary
  // copy to be kept.
  const bool modified = s.PageModified && !(project != nullptr && s.Settings()->LTMethod == 2);
  const bool keepPrimary = project != nullptr && project->KeepPrimary;
  const std::string primary = s.DestFile + kPrimarySuffix;
  // A body held only in memory has to be saved here, because Finish frees the buffer.
  if (s.Writable && call.BodyInMemory && (modified || keepPrimary)) {
    PlaceFileBytes(primary, BodyOf(rec));
    if (rec.Temp == primary) rec.Temp.clear();
  }
  // The page itself serves as the original here, so a primary file beside it is removed and the
  // description gets its mark.
  if (project != nullptr && !keepPrimary && !modified) {
    if (!call.BodyInMemory && IsExistingFile(primary)) platform::DeleteFile(primary);
    MarkFinalCopy(rec);
  }
  Finish(call);
}

void Finish(TDocumentCall& call) {
  TDocParseState& s = call.State;
  // An unfinished page is deleted below: what it still holds is not written.
  s.OutBuffer.clear();
  // The handle is closed first so that the temporary file can be deleted.
  s.OutFile.reset();
  if (!call.TempFile.empty()) {
    platform::DeleteFile(call.TempFile);
    call.TempFile.clear();
  }
  ReleaseTexts(s);
  s.Substs.reset();
  s.Js.reset();
  s.ExploreDirList.reset();
  s.FormFields.reset();
  s.FormRec.reset();
  s.SkipRanges.reset();
  TGetRec& rec = *s.Rec;
  // A source ending in ".primary" survives DeleteTemp when the project keeps primaries, since it
  // is the copy to be kept.
  const bool keptPrimary =
      foundation::StrEndsWithNoCase(s.SourceFile, kPrimarySuffix) && rec.Project != nullptr && rec.Project->KeepPrimary;
  // The source is never the page just written.
  if (s.DeleteTemp && !s.SourceFile.empty() && !keptPrimary && s.SourceFile != s.DestFile)
    platform::DeleteFile(s.SourceFile);
  // The end and limit pointers are cleared together with the buffer so that they do not point into
  // freed memory.
  if (call.BodyInMemory) {
    rec.Buffer.reset();
    rec.BufferEnd = nullptr;
    rec.BufferLimit = nullptr;
  }
}

}  // namespace vt::engine
