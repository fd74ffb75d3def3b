#include "engine/document/document_processor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "engine/admission/site_values.h"
#include "engine/admission/url_admission.h"
#include "engine/document/page_writer.h"
#include "engine/links/found_links.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/description_files.h"
#include "engine/storage/overflow_folders.h"
#include "engine/storage/url_names.h"
#include "foundation/containers/gzip.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/system/masks.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace vt::engine {

namespace {

using foundation::StrEndsWithNoCase;
using foundation::StrStartsWith;
using foundation::StrStartsWithNoCase;

constexpr char kErrorReadingText[] = "Error reading from file: ";
constexpr char kTooLargeText[] = "Document too large to parse: ";
constexpr char kPrimarySuffix[] = ".primary";
constexpr char kOverflowMarker[] = "%&Ovrl.tmp";
constexpr char kOverflowPrefix[] = "%&ovr";
constexpr char kOriginalUrlLine[] = "\r\nOriginal URL=";

// Large RealAudio and QuickTime bodies carry no links worth the read.
constexpr int64_t kLargeMediaBody = 100001;
constexpr auto kSharingWait = std::chrono::milliseconds(250);
std::atomic<int64_t> sharingWaitMs{kSharingWait.count()};

// The magazine site whose photo-gallery XML files name their pictures
// relative to the referring page.
constexpr std::string_view kGalleryXmlSite = "http://magazine-site.invalid/";
constexpr std::string_view kGalleryXmlSuffix = "-photogallery.xml";

bool Has(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}

// The first place of `lowerSub` in `s` at or after `from`, ignoring the case
// of A-Z; npos when absent. Zero bytes are ordinary bytes here.
size_t FindNoCase(std::string_view s, std::string_view lowerSub, size_t from = 0) {
  if (lowerSub.empty() || from > s.size()) return std::string_view::npos;
  const auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), lowerSub.begin(), lowerSub.end(),
                              [](char a, char b) { return foundation::LowerAsciiChar(a) == b; });
  return it == s.end() ? std::string_view::npos : static_cast<size_t>(it - s.begin());
}

bool HasNoCase(std::string_view s, std::string_view lowerSub) {
  return FindNoCase(s, lowerSub) != std::string_view::npos;
}

// The first `limit` bytes of `s` (all when shorter).
std::string_view Head(std::string_view s, size_t limit) {
  return s.substr(0, std::min(limit, s.size()));
}

std::unique_ptr<platform::TFile> OpenForReading(const std::string& path) {
  return platform::TFile::Open(path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                               platform::TCreation::kOpenExisting, platform::kFileFlagSequentialScan);
}

// Slashes of `url` after its "://", up to the first "?" or "#".
int32_t CountRefererDepth(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return 0;
  int32_t depth = 0;
  for (size_t i = scheme + 3; i < url.size() && url[i] != '?' && url[i] != '#'; ++i)
    if (url[i] == '/' || url[i] == '\\') ++depth;
  return depth;
}

// A local path whose last folder is an overflow folder: "/%&ovr" and digits
// before the last separator.
bool LiesInOverflowFolder(const std::string& path) {
  const size_t last = path.find_last_of("/\\");
  if (last == std::string::npos || last == 0) return false;
  size_t p = last;
  while (p > 0 && path[p - 1] >= '0' && path[p - 1] <= '9') --p;
  if (p == last || p < 8) return false;
  const std::string_view before = std::string_view(path).substr(0, p);
  const size_t prefix = std::string_view(kOverflowPrefix).size() + 1;
  if (before.size() < prefix) return false;
  const std::string_view tail = before.substr(before.size() - prefix);
  return (tail[0] == '/' || tail[0] == '\\') && StrStartsWithNoCase(tail.substr(1), kOverflowPrefix);
}

// Snapshots of the web archive keep their links inside the archive: the
// prefix up to the snapshot's time stamp, and up to the archived scheme.
void SetArchivePrefixes(TDocParseState& state, const std::string& url) {
  if (!StrStartsWithNoCase(url, kWebArchiveSnapshotPrefix)) return;
  int32_t slashes = 0;
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (slashes >= 4 && c != '/' && !(c >= '0' && c <= '9')) break;
    if (c != '/') continue;
    ++slashes;
    if (slashes == 5) state.ArchivePrefix = url.substr(0, i + 1);
    if (slashes == 6) {
      state.ArchiveSchemePrefix = url.substr(0, i);
      break;
    }
  }
}

// Every occurrence of `from` (any case) in `text` replaced by `to`.
void ReplaceAllNoCase(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  const std::string lowerFrom = foundation::LowerAscii(from);
  std::string out;
  size_t done = 0;
  bool replaced = false;
  for (size_t pos = FindNoCase(text, lowerFrom); pos != std::string::npos; pos = FindNoCase(text, lowerFrom, done)) {
    out.append(text, done, pos - done);
    out.append(to);
    done = pos + from.size();
    replaced = true;
  }
  if (!replaced) return;
  out.append(text, done, std::string::npos);
  text.swap(out);
}

// Sizes `s` to `size` bytes whose contents are about to be overwritten: a
// page no longer than the last takes the kept room as it stands, and room too
// small is let go rather than copied into a larger one.
void SizeForOverwrite(std::string& s, size_t size) {
  if (size > s.capacity()) std::string().swap(s);
  s.resize(size);
}

// Copies `in` to `orig` (unless they are the same bytes) and its lower-case
// form to `low`, sixteen bytes a step, both sized by the caller to
// `in.size()`. A zero byte becomes `zeroAs` in `low` and, with
// `blankOrig`, in `orig` too. The result tells whether `in` held a zero byte.
bool CopyTexts(std::string_view in, char* orig, char* low, char zeroAs, bool blankOrig) {
  using TBlock = unsigned char __attribute__((vector_size(16)));
  using TSigned = signed char __attribute__((vector_size(16)));
  constexpr size_t kBlock = sizeof(TBlock);
  const char* const src = in.data();
  const size_t size = in.size();
  const TBlock zero = TBlock{};
  const TBlock blank = TBlock{} + static_cast<unsigned char>(zeroAs);
  // Moved up by 128 - 'A', the letters A-Z are the 26 smallest signed bytes:
  // one signed comparison finds them (the bytes above 127 stay as they are).
  const TBlock shift = TBlock{} + static_cast<unsigned char>(0x80 - 'A');
  const TSigned pastZ = TSigned{} + static_cast<signed char>(-128 + 26);
  const TBlock toLower = TBlock{} + static_cast<unsigned char>('a' - 'A');
  TBlock zeros = zero;
  size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    TBlock c;
    std::memcpy(&c, src + i, kBlock);
    const TBlock isZero = c == zero;
    zeros |= isZero;
    const TBlock blanked = c | (isZero & blank);
    std::memcpy(orig + i, blankOrig ? &blanked : &c, kBlock);
    const TBlock letter = reinterpret_cast<TBlock>(reinterpret_cast<TSigned>(blanked + shift) < pastZ);
    const TBlock lowered = blanked | (letter & toLower);
    std::memcpy(low + i, &lowered, kBlock);
  }
  uint64_t zeroHalves[2];
  std::memcpy(zeroHalves, &zeros, kBlock);
  bool hadZero = (zeroHalves[0] | zeroHalves[1]) != 0;
  for (; i < size; ++i) {
    char c = src[i];
    if (c == '\0') {
      hadZero = true;
      c = zeroAs;
    }
    orig[i] = blankOrig ? c : src[i];
    low[i] = foundation::LowerAsciiChar(c);
  }
  return hadZero;
}

// `body` into `orig` and its lower-case form into `low` (a zero byte read
// as `zeroAs` there), in one pass and without clearing any byte first: the
// part the room's strings already hold is overwritten in place, the rest is
// made a chunk at a time on the stack and appended. The result tells whether
// `body` held a zero byte.
bool CopyBody(std::string_view body, std::string& orig, std::string& low, char zeroAs) {
  constexpr size_t kChunk = 4096;
  for (std::string* s : {&orig, &low}) {
    if (body.size() > s->capacity()) {
      std::string().swap(*s);
      s->reserve(body.size());
    }
  }
  const size_t inPlace = std::min({body.size(), orig.size(), low.size()});
  orig.resize(inPlace);
  low.resize(inPlace);
  bool hadZero = CopyTexts(body.substr(0, inPlace), orig.data(), low.data(), zeroAs, false);
  char origChunk[kChunk];
  char lowChunk[kChunk];
  for (size_t at = inPlace; at < body.size(); at += kChunk) {
    const std::string_view part = body.substr(at, kChunk);
    hadZero |= CopyTexts(part, origChunk, lowChunk, zeroAs, false);
    orig.append(origChunk, part.size());
    low.append(lowChunk, part.size());
  }
  return hadZero;
}

// A PDF keeps its zero bytes; in every other text they read as blanks.
bool BlanksZeros(std::string_view text) {
  return !StrStartsWithNoCase(text, "%pdf-");
}

// The processor's run over one record.
class TDocumentRun {
 public:
  TDocumentRun(TGetRec& rec, const std::string& sourceFile, const std::string& destFile, bool writable, bool deleteTemp,
               bool refiling, TDBURLs2* urlTable)
      : rec_(rec), project_(rec.Project), s_(call_.State) {
    s_.Rec = &rec;
    s_.SourceFile = sourceFile;
    s_.DestFile = destFile;
    s_.Writable = writable;
    s_.DeleteTemp = deleteTemp;
    s_.Refiling = refiling;
    s_.UrlTable = urlTable;
    call_.BodyInMemory = rec.Buffer != nullptr && rec.BufferEnd != nullptr;
  }

  // Runs the whole call; the result is the final DeleteTemp.
  bool Run() {
    SetUp();
    if (!ReadDocument()) {
      Finish(call_);
      return s_.DeleteTemp;
    }
    // DecideType and Prepare end the call themselves when they return false.
    if (DecideType() && Prepare()) Dispatch();
    return s_.DeleteTemp;
  }

 private:
  const std::string& Mime() const { return rec_.MIMEType; }
  bool MimeHas(std::string_view t) const { return Has(rec_.MIMEType, t); }
  bool NameEnds(std::string_view suffix) const { return StrEndsWithNoCase(rec_.FName, suffix); }
  bool Begins(std::string_view prefix) const { return StrStartsWith(text_, prefix); }
  bool BeginsNoCase(std::string_view prefix) const { return StrStartsWithNoCase(text_, prefix); }

  void SetUp() {
    if (project_ == nullptr) s_.InOverflowFolder = LiesInOverflowFolder(rec_.URL);
    s_.SourceIsPrimary = StrEndsWithNoCase(s_.SourceFile, kPrimarySuffix) || call_.BodyInMemory;
    const std::string lowerMime = foundation::LowerAscii(Mime());
    s_.IsXml = Has(lowerMime, "xml") || Has(lowerMime, "xsl") || Has(lowerMime, "wap.wml");
    s_.IsWml = s_.IsXml && Has(lowerMime, "wap.wml");
    // The whole document is read with the settings taken here.
    const TRunSettings* settings = s_.Settings();
    s_.ScriptsEnabled = settings == nullptr || settings->EnableScript;
    SetArchivePrefixes(s_, rec_.URL);
    if (settings != nullptr) {
      s_.ExploreSSMaps = settings->ExploreSSMaps;
      if (!settings->Substs.empty()) s_.Substs = BuildSubstitutionRules(project_, rec_.Referer);
      if (settings->ExploreDirs) s_.ExploreDirList = std::make_unique<TSortedStrings>();
      TDescr3Rec description;
      s_.MovedIntoFolder = ReadDescriptionOfPath(rec_.FName, description) && description.SubD == 1;
    }
    SetPageParts(s_);
    s_.RefererDepth = CountRefererDepth(rec_.Referer);
  }

  // --- Reading ---

  bool ReadDocument() {
    TakeTextRoom(text_, lowRoom_);
    if (!s_.Refiling && call_.BodyInMemory) {
      const size_t size = static_cast<size_t>(rec_.BufferEnd - rec_.Buffer.get());
      if (TooLarge(static_cast<int64_t>(size), s_.DestFile)) return false;
      // The copy and its lower-case form are made in one pass; they serve
      // unless the text changes before it is parsed (see MutableText).
      const std::string_view body(rec_.Buffer.get(), size);
      const bool blankZeros = BlanksZeros(body);
      zeroInText_ = CopyBody(body, text_, lowRoom_, blankZeros ? ' ' : '\0') && blankZeros;
      lowMade_ = true;
      return true;
    }
    std::string name = s_.SourceFile;
    std::unique_ptr<platform::TFile> file = OpenSource(name);
    if (file == nullptr) {
      const uint32_t code = platform::GetLastError();
      std::string shown = s_.SourceFile;
      if (shown.empty()) shown = "(" + std::to_string(project_ != nullptr ? project_->IID : 0) + ") " + rec_.URL;
      ReportDocumentText(call_, kErrorReadingText + shown + FileErrorCodeText(code));
      return false;
    }
    const int64_t size = file->Size();
    if (size < 0) return false;
    if ((MimeHas("audio/x-pn-realaudio") || MimeHas("video/quicktime")) && size >= kLargeMediaBody) {
      CopySourceToDest(name);
      return false;
    }
    if (TooLarge(size, name)) {
      CopySourceToDest(name);
      return false;
    }
    SizeForOverwrite(text_, static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
      const int64_t n = file->Read(text_.data() + done, static_cast<size_t>(size - done));
      if (n <= 0) break;
      done += n;
    }
    text_.resize(static_cast<size_t>(done));
    return true;
  }

  // The whole document is held twice while it is parsed; beyond the limit it
  // is only placed, so one huge body cannot exhaust the process.
  bool TooLarge(int64_t size, const std::string& name) {
    if (size <= Params().MaxParseSize) return false;
    ReportDocumentText(call_, kTooLargeText + name);
    if (call_.BodyInMemory && !s_.Refiling && s_.Writable) {
      PlaceFileBytes(s_.DestFile,
                     std::string_view(rec_.Buffer.get(), static_cast<size_t>(rec_.BufferEnd - rec_.Buffer.get())));
    }
    return true;
  }

  // Opens the source, trying the folder's default page, the other download
  // folder and its overflow folders, and waiting out another program's
  // exclusive hold. `name` receives the file actually opened.
  std::unique_ptr<platform::TFile> OpenSource(std::string& name) {
    std::unique_ptr<platform::TFile> file = OpenForReading(name);
    if (file != nullptr) return file;
    uint32_t code = platform::GetLastError();
    if (code == platform::kErrorAccessDenied && IsExistingFolder(name)) {
      const std::string page = name + "/" + Params().DefaultPage;
      if (!IsExistingFile(page)) return nullptr;
      file = OpenForReading(page);
      if (file != nullptr) {
        name = page;
        // The page stands for the folder's URL: its links are relative to it.
        const std::string url = rec_.URL;
        rec_.URL += "/";
        SetPageParts(s_);
        rec_.URL = url;
      }
      return file;
    }
    if (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound) {
      const std::string other = OtherDownloadFolderFile(name);
      if (other.empty()) return nullptr;
      name = other;
      return OpenForReading(other);
    }
    if (code != platform::kErrorSharingViolation) return nullptr;
    // Another program holds the file: it is given time to let go.
    for (int32_t attempt = 0; attempt < kSharingRetries; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(sharingWaitMs.load()));
      file = OpenForReading(name);
      if (file != nullptr || platform::GetLastError() != platform::kErrorSharingViolation) break;
    }
    return file;
  }

  // The same relative path below the project's other download folder, or in
  // the first of that folder's overflow folders that holds it; empty when
  // none does (the last error then says file not found).
  std::string OtherDownloadFolderFile(const std::string& name) {
    if (project_ == nullptr || project_->OtherDownloadDir.empty()) return {};
    const std::string own = foundation::IncludeTrailingSlashA(s_.Settings()->DownloadFolder);
    if (!StrStartsWith(name, own)) return {};
    const std::string relative = name.substr(own.size());
    const std::string otherRoot = foundation::IncludeTrailingSlashA(project_->OtherDownloadDir);
    const std::string candidate = otherRoot + relative;
    if (IsExistingFile(candidate)) return candidate;
    const size_t slash = candidate.find_last_of('/');
    const std::string folder = candidate.substr(0, slash);
    const std::string file = candidate.substr(slash + 1);
    if (IsExistingFile(folder + "/" + kOverflowMarker)) {
      for (int32_t n = 0;; ++n) {
        const std::string overflow = OverflowSubfolder(folder, n);
        if (!IsExistingFolder(overflow)) break;
        if (IsExistingFile(overflow + "/" + file)) return overflow + "/" + file;
      }
    }
    platform::SetLastError(platform::kErrorFileNotFound);
    return {};
  }

  void CopySourceToDest(const std::string& source) {
    if (!s_.Writable || source.empty() || source == s_.DestFile) return;
    const std::string temp = TemporaryNameBeside(s_.DestFile);
    if (platform::CopyFile(source, temp, false) && platform::MoveFile(temp, s_.DestFile, true)) {
      s_.DeleteTemp = true;
    } else {
      platform::DeleteFile(temp);
    }
  }

  // A body kept in memory placed whole at the destination, or the source
  // copied there.
  void PlaceBodyOrCopy() {
    if (!s_.Writable || s_.SourceFile == s_.DestFile) return;
    if (s_.SourceFile.empty()) {
      if (call_.BodyInMemory)
        PlaceFileBytes(s_.DestFile,
                       std::string_view(rec_.Buffer.get(), static_cast<size_t>(rec_.BufferEnd - rec_.Buffer.get())));
      return;
    }
    CopySourceToDest(s_.SourceFile);
  }

  void PlaceText() {
    if (s_.Writable) PlaceFileBytes(s_.DestFile, text_);
  }

  bool RunExtractor(TExtractor kind, std::string& text) {
    // An extractor may rewrite the text it is handed.
    if (&text == &text_) MutableText();
    const TExtractorHook& hook = DocumentExtractors();
    return hook ? hook(kind, s_, text) : false;
  }
  bool RunExtractor(TExtractor kind) {
    std::string unused;
    return RunExtractor(kind, unused);
  }

  // --- Type decision: documents that are only copied ---

  // False when the call has ended.
  bool DecideType() {
    if (StrStartsWith(foundation::LowerAscii(Head(text_, 256)), "<!doctype xmlpage")) s_.IsXml = true;
    if (s_.Writable && MimeHas("model/vrml") && Begins("\x1f\x8b")) {
      std::unique_ptr<char[]> unpacked;
      const int32_t length = foundation::GunzipBuffer(text_.data(), static_cast<int64_t>(text_.size()), unpacked);
      if (length > 0) MutableText().assign(unpacked.get(), static_cast<size_t>(length));
    }
    if (MimeHas("application/x-bittorrent") && NameEnds(".torrent")) {
      PlaceText();
      auto link = std::make_unique<TGetRec>();
      link->URL = "bttp://" + rec_.FName;
      AddFoundLink(s_, link, false, false, false, false, false);
      return EndCall();
    }
    if (rec_.JavaClass || (MimeHas("application/octet-stream") && NameEnds(".class"))) {
      RunExtractor(TExtractor::kJavaClass, text_);
      PlaceText();
      return EndCall();
    }
    const bool flashLike = MimeHas("application/x-shockwave-flash") || MimeHas("application/x-director") ||
                           NameEnds(".swf") || Has(rec_.URL, ".swf");
    if (flashLike && (Begins("FWS") || Begins("CWS") || Begins("FWC") || Begins("XFIR") || Begins("RIFX"))) {
      s_.UseAltLocalName = true;
      if (Begins("XFIR") || Begins("RIFX")) {
        if (call_.BodyInMemory) PlaceText();
        RunExtractor(TExtractor::kDirector);
      } else {
        RunExtractor(TExtractor::kFlash, text_);
      }
      PlaceText();
      return EndCall();
    }
    if (Begins(".RMF") || Begins("\x30\x26\xB2\x75") || Begins("RIFF")) {
      PlaceText();
      const std::string primary = s_.DestFile + kPrimarySuffix;
      if (IsExistingFile(primary)) {
        platform::DeleteFile(primary);
        MarkFinalCopy(rec_);
      }
      return EndCall();
    }
    return true;
  }

  bool EndCall() {
    Finish(call_);
    return false;
  }

  // --- Preparation ---

  bool Prepare() {
    if (project_ != nullptr && !project_->SkipParsingAfter.empty()) {
      const size_t at = FindNoCase(text_, foundation::LowerAscii(project_->SkipParsingAfter));
      if (at != std::string::npos) MutableText().resize(at);
    }
    if (MimeHas("video/quicktime")) {
      RunExtractor(TExtractor::kQuickTime, text_);
      PlaceBodyOrCopy();
      return EndCall();
    }
    if (text_.size() > 5 && static_cast<unsigned char>(text_[0]) == 0xFF &&
        static_cast<unsigned char>(text_[1]) == 0xFE && text_[3] == 0 && text_[5] == 0)
      ConvertUtf16();
    if (project_ != nullptr && s_.Settings()->ConvertRSS && HasNoCase(Head(text_, 20), "<?xml") &&
        HasNoCase(Head(text_, 200), "<rss") && RunExtractor(TExtractor::kFeed, text_)) {
      // The feed is now an HTML page: its links are found by the tag loop.
      s_.IsXml = false;
      s_.IsWml = false;
    }
    ApplyContentSubstitutions();
    // The text moves into OrigText, so the document is held only twice.
    s_.OrigText = std::move(text_);
    s_.LowText.swap(lowRoom_);
    if (!lowMade_) {
      const bool blankZeros = BlanksZeros(s_.OrigText);
      SizeForOverwrite(s_.LowText, s_.OrigText.size());
      CopyTexts(s_.OrigText, s_.OrigText.data(), s_.LowText.data(), blankZeros ? ' ' : '\0', blankZeros);
    } else if (zeroInText_) {
      std::replace(s_.OrigText.begin(), s_.OrigText.end(), '\0', ' ');
    }
    s_.DocLen = s_.OrigText.size();
    s_.ScanPos = 0;
    s_.TextEnd = s_.DocLen;
    if (s_.Writable && !CreatePageFile(call_)) return EndCall();
    return true;
  }

  // The text for a change: the lower-case form made with the copy no longer
  // matches it.
  std::string& MutableText() {
    lowMade_ = false;
    return text_;
  }

  void ConvertUtf16() {
    int length = 0;
    const int byteLength = static_cast<int>(text_.size() - 2);
    std::unique_ptr<char[]> converted = foundation::WideBufToGuessedCodePage(text_.data() + 2, byteLength, length);
    if (converted == nullptr) return;
    MutableText().assign(converted.get(), static_cast<size_t>(length));
    // The declaration would make a reader take the 8-bit page for UTF-16.
    const size_t at = text_.find("UTF-16");
    if (at != std::string::npos) text_.replace(at, 6, "      ");
  }

  void ApplyContentSubstitutions() {
    if (s_.Substs == nullptr) return;
    for (const std::string& line : *s_.Substs) {
      if (!foundation::StrEndsWith(line, "\tT")) continue;
      int32_t kind = 0;
      std::string mask, from, to;
      SplitSubstitutionLine(line, kind, mask, from, to);
      if (kind == 3 && foundation::MatchMask(rec_.URL, mask)) ReplaceAllNoCase(MutableText(), from, to);
    }
  }

  // --- Dispatch ---

  bool LowHas(std::string_view t) const { return s_.LowText.find(t) != std::string::npos; }
  bool LowBegins(std::string_view t) const { return StrStartsWith(s_.LowText, t); }

  // Runs an extractor on tag entry `entry` with ScanPos as its position;
  // the links of playlists and metalinks count on the page's own level.
  void OnEntry(TExtractor kind, int32_t entry, bool ownLevel) {
    s_.TagIndex = entry;
    TTagEntry& tag = s_.TagTable[static_cast<size_t>(entry)];
    tag.Pos = s_.ScanPos;
    const bool levelStep = tag.LevelStep;
    if (ownLevel) tag.LevelStep = false;
    RunExtractor(kind);
    tag.LevelStep = levelStep;
  }

  bool IsPlaylistDocument() const {
    const std::string name = foundation::LowerAscii(rec_.FName);
    return LowBegins("<asx") || MimeHas("video/x-ms-asf") || MimeHas("audio/x-ms-wax") || MimeHas("audio/x-wvx") ||
           MimeHas("video/x-ms-wvx") || MimeHas("video/x-ms-wmv") || NameEnds(".asx") ||
           ((Has(name, ".asx@") || Has(name, ".rpm@")) && !LowHas("<html>")) || NameEnds(".ram") ||
           MimeHas("audio/x-pn-realaudio") || MimeHas("audio/x-scpls") || (MimeHas("text/plain") && NameEnds(".wma")) ||
           ((MimeHas("application/smil") || NameEnds(".smil")) && LowBegins("rtsp://"));
  }

  bool IsScriptDocument() {
    if (rec_.ScriptFile) return true;
    if ((NameEnds(".js") && MimeHas("text/html") && !LowHas("<html>")) ||
        (MimeHas("text/html") && LowBegins("document.writeln("))) {
      rec_.ScriptFile = true;
      return true;
    }
    return MimeHas("javascript") || MimeHas("model/vrml") || NameEnds(".ivr") ||
           ((NameEnds(".ssi") || NameEnds(".xsl")) && MimeHas("text/plain")) || MimeHas("text/xml") ||
           MimeHas("application/xml") || MimeHas("svg+xml") || MimeHas("vnd.rn-realtext") || s_.IsXml ||
           (MimeHas("application/octet-stream") && (NameEnds(".js") || NameEnds(".dtd")));
  }

  void Dispatch() {
    if (MimeHas("application/metalink")) {
      s_.TextEnd = kNoPos;
      OnEntry(TExtractor::kMetalink, kTagAnchor, true);
    } else if (IsPlaylistDocument()) {
      s_.IsPlaylist = true;
      s_.TextEnd = kNoPos;
      if (LowHas("<asx ")) {
        s_.UseAltLocalName = false;
        s_.ScriptBaseIsReferer = false;
        SetAltBase(true);
        OnEntry(TExtractor::kScript, kTagScript, true);
      } else {
        OnEntry(TExtractor::kPlaylist, kTagAnchor, true);
      }
    } else if (IsScriptDocument()) {
      ScriptDocument();
    } else if (NameEnds(".m3u") || NameEnds(".rpm") || MimeHas("audio/x-mpegurl")) {
      s_.TextEnd = kNoPos;
      OnEntry(TExtractor::kM3u, kTagAnchor, false);
    } else if ((NameEnds(".pdf") || StrEndsWithNoCase(rec_.URL, ".pdf")) && LowBegins("%pdf-")) {
      s_.TextEnd = s_.DocLen;
      OnEntry(TExtractor::kPdf, kTagAnchor, false);
    } else if (NameEnds(".css") || MimeHas("text/css")) {
      s_.TextEnd = kNoPos;
      OnEntry(TExtractor::kStyleSheet, kTagStyle, false);
    } else if (StrEndsWithNoCase(s_.DestFile, ".toc") && MimeHas("application/octet-stream")) {
      s_.TextEnd = kNoPos;
      OnEntry(TExtractor::kToc, kTagFrame, false);
    } else if (MimeHas("application/x-dmbproject")) {
      s_.TextEnd = kNoPos;
      OnEntry(TExtractor::kProjectList, kTagImage, false);
    } else if (NameEnds(".aam") && (MimeHas("application/octet-stream") || MimeHas("application/x-authorware-map") ||
                                    MimeHas("text/plain"))) {
      s_.TextEnd = kNoPos;
      OnEntry(TExtractor::kAuthorware, kTagFrame, false);
    } else if (NameEnds(".nsc") && ((LowHas("[address]") && LowHas("unicast url=")) || !MimeHas("text/html"))) {
      NscDocument();
    } else {
      s_.TextEnd = s_.DocLen;
      RunExtractor(TExtractor::kSiteRules);
      StartHtmlPage(call_);
      RunTagLoop(call_);
    }
    FinishPage(call_);
  }

  void NscDocument() {
    if (!(LowHas("[address]") && LowHas("unicast url="))) return;
    s_.TextEnd = kNoPos;
    s_.TagIndex = kTagFrame;
    s_.TagTable[kTagFrame].Pos = s_.ScanPos;
    std::string url;
    RunExtractor(TExtractor::kNsc, url);
    CopyUpTo(s_, s_.DocLen);
    if (!url.empty()) WriteOut(s_, kOriginalUrlLine + url + "\r\n");
  }

  // The base URL of a script or XML document: its own URL, or the
  // referring page's.
  void SetAltBase(bool fromReferer) {
    const std::string& base = fromReferer && !rec_.Referer.empty() ? rec_.Referer : rec_.URL;
    SplitUrl(base, s_.AltDir, s_.AltScheme, s_.AltHost, s_.AltServer);
    if (s_.AltScheme.empty()) s_.AltScheme = "http://";
  }

  void ScriptDocument() {
    s_.TextEnd = kNoPos;
    const bool xslOrIvr = NameEnds(".xsl") || NameEnds(".ivr");
    const bool xmlKind = s_.IsXml || MimeHas("text/xml") || MimeHas("video/x-ms-asf") || MimeHas("vnd.rn-realtext") ||
                         MimeHas("vnd.rn-rmadriver") || MimeHas("application/smil") || NameEnds(".smil");
    bool relativeToReferer = true;
    if (!xslOrIvr && !rec_.ScriptFile && xmlKind) relativeToReferer = rec_.UseRefererForXML;
    s_.UseAltLocalName = relativeToReferer;
    s_.ScriptBaseIsReferer = relativeToReferer;
    s_.TagIndex = kTagScript;
    s_.TagTable[kTagScript].Pos = s_.ScanPos;
    if (StrStartsWithNoCase(rec_.URL, kGalleryXmlSite) && StrEndsWithNoCase(rec_.URL, kGalleryXmlSuffix))
      s_.UseAltLocalName = true;
    if (s_.IsXml && StrEndsWithNoCase(rec_.Referer, ".swf")) s_.UseAltLocalName = true;
    const bool ownBase = (MimeHas("model/vrml") || MimeHas("text/xml") || s_.IsXml) && !rec_.UseRefererForXML &&
                         !foundation::StrEndsWith(rec_.FName, ".xsl") && !StrEndsWithNoCase(rec_.Referer, ".swf");
    SetAltBase(!rec_.Referer.empty() && !ownBase);
    const TDClass::TPatternList patterns = project_ != nullptr ? project_->ExtractionPatterns() : nullptr;
    const bool blocks = patterns != nullptr && !patterns->empty() && !s_.Settings()->EPattSkip;
    if (project_ == nullptr || (s_.Settings()->EnableScript && !blocks)) RunExtractor(TExtractor::kScript);
  }

  TGetRec& rec_;
  TDClass* project_;
  TDocumentCall call_;
  TDocParseState& s_;
  std::string text_;         // the document until it becomes the state's two texts
  std::string lowRoom_;      // room kept for the lower-case text until it is made
  bool lowMade_ = false;     // lowRoom_ holds text_ in lower case, made with the copy
  bool zeroInText_ = false;  // text_ still holds zero bytes that become blanks
};

}  // namespace

void ProcessDocument(TGetRec& rec, const std::string& sourceFile, const std::string& destFile, bool writable,
                     bool& deleteTemp, bool refiling, TDBURLs2* urlTable) {
  const TDClass::TPinnedSettings pin(rec.Project);
  TDocumentRun run(rec, sourceFile, destFile, writable, deleteTemp, refiling, urlTable);
  deleteTemp = run.Run();
}

TDocumentReport& DocumentReport() {
  static TDocumentReport report;
  return report;
}

TExtractorHook& DocumentExtractors() {
  static TExtractorHook hook;
  return hook;
}

namespace {
struct TRegistered {
  TExtractorFn Fn;
  TPassOverFn PassOver = nullptr;
};
std::array<TRegistered, static_cast<size_t>(TExtractor::kImageMap) + 1>& ExtractorTable() {
  static std::array<TRegistered, static_cast<size_t>(TExtractor::kImageMap) + 1> table;
  return table;
}
// The hook RegisteredExtractors() makes: a type of its own, so that the
// installed hook can be told apart from any other.
struct TRegisteredHook {
  bool operator()(TExtractor kind, TDocParseState& state, std::string& text) const {
    const TExtractorFn& fn = ExtractorTable()[static_cast<size_t>(kind)].Fn;
    return fn ? fn(state, text) : false;
  }
};
}  // namespace

void SetSharingRetryWait(std::chrono::milliseconds wait) {
  sharingWaitMs = wait.count() > 0 ? wait.count() : kSharingWait.count();
}

void SetExtractor(TExtractor kind, TExtractorFn fn, TPassOverFn passOver) {
  TRegistered& entry = ExtractorTable()[static_cast<size_t>(kind)];
  entry.PassOver = fn ? passOver : nullptr;
  entry.Fn = std::move(fn);
}

TExtractorHook RegisteredExtractors() {
  return TRegisteredHook();
}

TPassOverFn RegisteredPassOver(TExtractor kind) {
  if (DocumentExtractors().target<TRegisteredHook>() == nullptr) return nullptr;
  return ExtractorTable()[static_cast<size_t>(kind)].PassOver;
}

void SplitSubstitutionLine(const std::string& line, int32_t& kind, std::string& field1, std::string& field2,
                           std::string& field3) {
  std::string_view rest = line;
  bool more = true;
  for (std::string* field : {&field1, &field2, &field3}) {
    field->clear();
    if (!more) continue;
    const size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) {
      field->assign(rest);
      rest = {};
      more = false;
    } else {
      field->assign(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
  }
  if (!more || rest.empty())
    kind = 0;
  else if (rest == "T")
    kind = 3;
  else if (rest == "D")
    kind = 2;
  else
    kind = 1;
}

}  // namespace vt::engine
