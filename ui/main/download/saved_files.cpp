#include "ui/main/download/saved_files.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "foundation/containers/map_strings.h"
#include "foundation/files/wide_files.h"
#include "foundation/system/checksums.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/environment.h"
#include "ui/dialogs/form_url_encoding.h"
#include "ui/main/download/local_names.h"
#include "ui/main/main_form.h"
#include "ui/main/session_log.h"
#include "ui/main/store/download_session.h"
#include "ui/main/websearch/search_links.h"

namespace vt::ui {

namespace {

constexpr char kFieldSeparator[] = "\t\t";
constexpr char kThumbnailIdMark[] = "q=tbn:";
constexpr char kFullSizeURLPrefix[] = "big:";
// The timer of WriteFileMap; copies' looks use their payloads' numbers.
constexpr uint64_t kFlushTimer = 0;
// Files joined after their write ended away from the main thread: the
// message that delivers them (this object's window only).
constexpr uint32_t kJoinedMessage = platform::WM_USER + 64;

std::string Trimmed(const std::string& text) {
  return std::string(foundation::TrimChars(text, " \t\r\n"));
}

std::vector<std::string> SplitAtTabs(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
    parts.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The payload's field `index`, "" when it has fewer.
const std::string& Field(const std::vector<std::string>& parts, size_t index) {
  static const std::string empty;
  return index < parts.size() ? parts[index] : empty;
}

// A decimal size; 0 for a text that is no number.
int64_t SizeOf(const std::string& text) {
  try {
    size_t used = 0;
    const int64_t value = std::stoll(text, &used);
    return used == text.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::u16string Wide(const std::string& path) {
  return foundation::Utf8ToWide(path);
}

bool Exists(const std::string& path) {
  return foundation::WidePathExists(Wide(path));
}

void RenameLogged(const std::string& from, const std::string& to, const std::string& routine) {
  if (!foundation::WideRenameFile(Wide(from), Wide(to))) LogFailure(routine + "rename " + from + " failed");
}

struct TNumbered {
  std::string Base, Ext;  // Base holds the folder and the name
};

TNumbered SplitNumbered(const std::string& path) {
  const size_t slash = path.rfind(platform::kPathDelim);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {path, ""};
  return {path.substr(0, dot), path.substr(dot)};
}

// The full-size picture of a thumbnail search's thumbnail: "big:" and its
// URL when the search found the thumbnail's id, else the thumbnail's URL.
std::string RecordedURL(const std::string& url) {
  const std::string trimmed = Trimmed(url);
  if (DownloadSession().ProjectMode != kThumbnailSearchProject) return trimmed;
  std::string id = trimmed;
  if (const size_t mark = id.find(kThumbnailIdMark); mark != std::string::npos) {
    id.erase(0, mark + sizeof(kThumbnailIdMark) - 1);
  }
  id = id.substr(0, id.find(':'));
  if (const std::optional<std::string> picture = SearchLinkPicture(id)) {
    const std::string recorded = kFullSizeURLPrefix + *picture;
    return picture->find("%25") != std::string::npos ? FormUrlDecode(recorded) : recorded;
  }
  return trimmed;
}

// The routine's enter and exit lines in the session log.
struct TRoutineLines {
  explicit TRoutineLines(const char* routine) : Routine(routine) {
    if (TSessionLog* log = SessionLog()) log->Enter(Routine);
  }
  ~TRoutineLines() {
    if (TSessionLog* log = SessionLog()) log->Exit(Routine);
  }
  const char* Routine;
};

}  // namespace

std::string DescriptorLine(const engine::TGetRec& record, int64_t size) {
  // The map splits a path at its own separator, as the engine's entries
  // are written: a name with this system's delimiter would stay one part,
  // outside every folder the map and its finder know.
  std::string name = Trimmed(record.FName);
  std::replace(name.begin(), name.end(), platform::kPathDelim, foundation::TMapStringsA::kComponentSeparator);
  const std::string mime = Trimmed(record.MIMEType);
  if (mime.empty()) return name;
  std::string line = name + kFieldSeparator + record.MIMEType;
  if (record.ScriptFile) {
    line += kFieldSeparator + record.Referer;
  } else if (record.URL.ends_with('/')) {
    line += std::string(kFieldSeparator) + "/";
  }
  line += std::string(kFieldSeparator) + "A=" + std::to_string(record.AbsLev);
  line += std::string(kFieldSeparator) + "FS=" + std::to_string(size);
  return line;
}

std::string NumberedName(const std::string& path) {
  const TNumbered parts = SplitNumbered(path);
  for (int64_t number = 1;; ++number) {
    std::string candidate = parts.Base + std::to_string(number) + parts.Ext;
    if (!Exists(candidate)) return candidate;
  }
}

TSavedFiles::TSavedFiles(TSavedFilesParts parts) : parts_(std::move(parts)) {
  window_ = platform::CreateMessageWindow([this](platform::TMessage& message) { HandleMessage(message); });
}

TSavedFiles::~TSavedFiles() {
  platform::DestroyWindow(window_);
}

void TSavedFiles::FileDone(engine::TGetRec& record, int64_t size) {
  engine::TDClass* project = record.Project;
  if (record.KeywordsNotFound && (project == nullptr || (project->CFFlags & 1) == 0)) return;
  if (record.PFT != nullptr && record.PFT->Skip && !record.SingleURL) return;
  if (Tracing()) Trace("Referer for " + record.URL + " is " + record.Referer);
  if (DownloadSession().ProjectMode == kTempDownloadProject) {
    if (project != nullptr) project->AddToMap(DescriptorLine(record, size));
    DownloadSession().FullSizeFileList.push_back(record.FName);
    DownloadSession().FullSizeURLs[record.FName] = Trimmed(record.URL);
    return;
  }
  saved_.push_back({record.FName, size, record.URL, record.MIMEType});
  // The message takes every file announced until it is handled.
  if (!savedPosted_) savedPosted_ = Post(WM_FILE_SAVED, {});
  if (project != nullptr) project->AddToMap(DescriptorLine(record, size));
}

uint64_t TSavedFiles::Keep(std::string text) {
  const uint64_t id = nextId_++;
  payloads_[id].Text = std::move(text);
  return id;
}

bool TSavedFiles::Post(uint32_t msg, std::string text) {
  const uint64_t id = Keep(std::move(text));
  payloads_[id].Msg = msg;
  if (platform::PostMessage(window_, msg, id)) return true;
  payloads_.erase(id);
  return false;
}

void TSavedFiles::HandlePosted() {
  // Handling may post more (a copy equal to its earlier file is deleted by
  // a message): those are handled too.
  for (uint64_t last = 0;;) {
    auto next = payloads_.upper_bound(last);
    while (next != payloads_.end() && next->second.Msg == 0) ++next;
    if (next == payloads_.end()) break;
    last = next->first;
    Handle(next->second.Msg, last);
  }
  // Files whose message could not be posted.
  HandleSaved();
  Flush(true);
}

void TSavedFiles::Flush(bool wait) {
  if (flushDue_) platform::KillTimer(window_, kFlushTimer);
  flushDue_ = false;
  if (!wait && parts_.WriteFileMap) {
    parts_.WriteFileMap();
  } else if (parts_.FlushFileMap) {
    parts_.FlushFileMap();
  }
  // Also the rows another reader of the map had written before.
  Deliver();
}

void TSavedFiles::HandleMessage(platform::TMessage& message) {
  const uint64_t id = message.WParam;
  if (message.Msg == platform::WM_TIMER) {
    platform::KillTimer(window_, id);
    if (id == kFlushTimer) {
      Flush(false);
      return;
    }
    // A copy's next look is due.
    if (payloads_.contains(id)) DeleteTempFiles(id);
    return;
  }
  if (message.Msg == kJoinedMessage) {
    joinedPosted_ = false;
    Deliver();
    return;
  }
  Handle(message.Msg, id);
}

void TSavedFiles::Handle(uint32_t msg, uint64_t id) {
  const auto found = payloads_.find(id);
  // Handled already (HandlePosted), or a copy's look that is not a message.
  if (found == payloads_.end() || found->second.Msg != msg) return;
  const std::string text = std::move(found->second.Text);
  payloads_.erase(found);
  if (msg == WM_FILE_SAVED) {
    HandleSaved();
    return;
  }
  try {
    if (msg == WM_DELETE_SAVED) PDeleteFileMessage(text);
  } catch (const std::exception& error) {
    LogFailure(std::string("CheckCRC: ") + error.what());
  }
}

void TSavedFiles::HandleSaved() {
  savedPosted_ = false;
  if (saved_.empty()) return;
  std::vector<TSavedFile> files = std::exchange(saved_, {});
  // One pair of lines for the files of one message: a crawl saves hundreds
  // a second, and the session log keeps every line for the whole run.
  const TRoutineLines lines("CheckCRC");
  for (TSavedFile& file : files) {
    try {
      CheckCRC(std::move(file));
    } catch (const std::exception& error) {
      // An error must not leave the message loop, nor stop the files after it.
      LogFailure(std::string("CheckCRC: ") + error.what());
    }
  }
  // Rows answered at once (no map).
  Deliver();
}

void TSavedFiles::Joined(const std::string& path, int64_t size) {
  joining_.push_back(path);
  // Told by a write that ended later: the files of its group go to the
  // tree together, by one message (a flush that waits delivers them first).
  if (!joinedPosted_) joinedPosted_ = platform::PostMessage(window_, kJoinedMessage);
  TDownloadSession& session = DownloadSession();
  if (session.CountSavedInWindow) {
    session.WindowSavedFiles += 1;
    session.WindowSavedBytes += size;
  }
}

void TSavedFiles::Deliver() {
  if (joining_.empty()) return;
  const std::vector<std::string> paths = std::exchange(joining_, {});
  if (parts_.AddToResultsTree) parts_.AddToResultsTree(paths);
  if (parts_.RefreshStatistics) parts_.RefreshStatistics();
}

uint32_t TSavedFiles::LookAt(const std::string& copy) {
  ++looks_;
  return foundation::GetFileCRC(copy);
}

void TSavedFiles::CheckCRC(TSavedFile file) {
  Trace("Entering CheckCRC");
  std::string path = std::move(file.Path);
  const int64_t size = file.Size;
  const std::string& url = file.URL;
  const std::string& mime = file.MIME;

  if (const std::optional<std::string> earlier = NoteFileSaved(path)) {
    const std::string copy = path;
    path = *earlier;
    // An earlier file of this run that is not saved yet is compared once it is.
    const bool earlierAwaited = AwaitsSave(path);
    Trace("CheckCRC:Checking CRC for " + path);
    const uint32_t earlierCRC = earlierAwaited ? 0 : foundation::GetFileCRC(path);
    Trace("CheckCRC:Checking CRC for " + copy);
    const uint32_t copyCRC = earlierAwaited ? 0 : LookAt(copy);
    if (copyCRC == 0) {
      // Held by another process: looked at again later.
      // The earlier file travels with the copy: a new run forgets this
      // run's copy names before the last look.
      const uint64_t id = Keep(url + "\t" + copy + "\t" + mime + "\t" + std::to_string(size) + "\t" + path);
      platform::SetTimer(window_, id, kRetryIntervalMs);
      Trace("CheckCRC:CRC for " + copy + " is zero");
    } else if (copyCRC == earlierCRC) {
      Trace("CheckCRC:TCRC=OCRC");
      Post(WM_DELETE_SAVED, copy);
      if (parts_.Settled) parts_.Settled(copy, path);
    } else {
      Trace("CheckCRC:TCRC<>OCRC");
      path = NumberedName(path);
      RenameLogged(copy, path, "CheckCRC:");
      if (parts_.Settled) parts_.Settled(copy, path);
    }
  }

  Trace("CheckCRC:saving values to database");
  // A file the map knew already (a copy settled against its earlier file,
  // a file saved again) neither joins the tree nor counts again.
  StoreRow(RecordedURL(url), path, std::move(file.MIME), size,
           [alive = std::weak_ptr<bool>(alive_), this, path, size](bool hadRow) {
             if (alive.expired() || hadRow) return;
             Joined(path, size);
           });
  Trace("Exiting from CheckCRC");
}

void TSavedFiles::DeleteTempFiles(uint64_t id) {
  TPayload& payload = payloads_.at(id);
  const std::vector<std::string> parts = SplitAtTabs(payload.Text);
  const std::string url = Field(parts, 0);
  const std::string copy = Field(parts, 1);
  const std::string mime = Field(parts, 2);
  const int64_t size = SizeOf(Field(parts, 3));
  const int retries = payload.Retries;
  const std::string& handedOut = Field(parts, 4);
  if (!Exists(copy) || handedOut.empty()) {
    payloads_.erase(id);
    return;
  }
  if (AwaitsSave(handedOut)) {
    // The earlier file is still on its way: no look is counted.
    platform::SetTimer(window_, id, kRetryIntervalMs);
    return;
  }
  // Saved meanwhile, perhaps in an overflow folder of its name's folder.
  const std::optional<std::string> earlier = SavedPlace(handedOut);
  if (!Exists(*earlier)) {
    // The earlier file went meanwhile: the copy takes its name.
    payloads_.erase(id);
    RenameLogged(copy, *earlier, "DeleteTempFiles: ");
    if (parts_.Settled) parts_.Settled(copy, *earlier);
    return;
  }
  const uint32_t copyCRC = LookAt(copy);
  if (copyCRC == 0 && retries < kMostLooks - 2) {
    payload.Retries = retries + 1;
    platform::SetTimer(window_, id, kRetryIntervalMs);
    return;
  }
  payloads_.erase(id);
  if (copyCRC == foundation::GetFileCRC(*earlier)) {
    Post(WM_DELETE_SAVED, copy);
    if (parts_.Settled) parts_.Settled(copy, *earlier);
    return;
  }
  const std::string numbered = NumberedName(*earlier);
  const TNumbered base = SplitNumbered(*earlier);
  const std::string first = base.Base + "1" + base.Ext;
  if (numbered != first) {
    // Equal to the highest numbered copy: that one stands for it.
    const std::string numberText =
        numbered.substr(base.Base.size(), numbered.size() - base.Base.size() - base.Ext.size());
    const std::string highest = base.Base + std::to_string(std::stoll(numberText) - 1) + base.Ext;
    if (copyCRC == foundation::GetFileCRC(highest)) {
      Post(WM_DELETE_SAVED, copy);
      if (parts_.Settled) parts_.Settled(copy, highest);
      return;
    }
  }
  RenameLogged(copy, numbered, "DeleteTempFiles: ");
  StoreRow(Trimmed(url), numbered, mime, size);
  if (parts_.Settled) parts_.Settled(copy, numbered);
}

void TSavedFiles::PDeleteFileMessage(const std::string& path) {
  if (!Exists(path)) return;
  if (!foundation::WideDeleteFile(Wide(path))) LogFailure("PDeleteFileMessage: delete " + path + " failed");
}

void TSavedFiles::StoreRow(std::string url, const std::string& path, std::string mime, int64_t size,
                           TSavedFilesParts::TWrittenNote written) {
  if (!parts_.StoreFileMapEntry) {
    if (written) written(false);
    return;
  }
  TFileMapEntry entry;
  entry.URL = std::move(url);
  entry.Path = Trimmed(path);
  entry.MIME = std::move(mime);
  entry.Size = size;
  entry.Width = -1;
  entry.Height = -1;
  entry.Scale = 1.0;
  entry.RotateAngle = 0;
  parts_.StoreFileMapEntry(std::move(entry), std::move(written));
  if (!flushDue_ && parts_.FlushFileMap) flushDue_ = platform::SetTimer(window_, kFlushTimer, kFlushIntervalMs);
}

}  // namespace vt::ui
