#include "engine/scheduler/queue.h"

#include <algorithm>
#include <stdexcept>

#include "engine/model/engine_streams.h"
#include "engine/model/project.h"
#include "engine/scheduler/connection.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/swap_files.h"
#include "foundation/text/string_scan.h"
#include "net/client/protocol_codes.h"
#include "platform/file_mapping.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace vt::engine {

namespace {

// The local command that hands a link to a running program; never fetched.
constexpr std::string_view kLocalHostPrefix = "http://127.0.0.1";
constexpr std::string_view kAddLinkCommand = "/addlink?a";
// A swap file is appended to only while it counts fewer records than this.
constexpr int32_t kAppendBelow = 1000;
// The server key's "/" is looked for from this (0-based) position on.
constexpr size_t kServerKeyFrom = 9;
// Separates URL and referer in a listing entry.
constexpr char kListingSeparator = '\1';

// Every record added asks, and a crawl of the local host has every URL start
// with the prefix: the command is looked for only at the URL's "?" marks.
bool IsAddLinkCommand(const std::string& url) {
  if (!foundation::StrStartsWithNoCase(url, kLocalHostPrefix)) return false;
  // The text from a NUL on is not part of the URL.
  const std::string_view text = std::string_view(url).substr(0, url.find('\0'));
  constexpr size_t kBeforeMark = kAddLinkCommand.find('?');
  for (size_t mark = text.find('?', kBeforeMark); mark != std::string_view::npos; mark = text.find('?', mark + 1)) {
    if (foundation::StrStartsWithNoCase(text.substr(mark - kBeforeMark), kAddLinkCommand)) return true;
  }
  return false;
}

bool IsStreamProtocol(int32_t protocol) {
  return protocol == net::kProtocolMms || protocol == net::kProtocolRtsp || protocol == net::kProtocolMmst ||
         protocol == net::kProtocolPnm;
}

// Sets the manager's Swapping for one swap operation.
class TSwapping {
 public:
  explicit TSwapping(TQueueHost& manager) : manager_(manager), was_(manager.Swapping) { manager.Swapping = true; }
  ~TSwapping() { manager_.Swapping = was_; }
  TSwapping(const TSwapping&) = delete;
  TSwapping& operator=(const TSwapping&) = delete;

 private:
  TQueueHost& manager_;
  bool was_;
};

// The engine stream with raw lines, for copying swap files into a section.
class TSectionStream : public TNewAStream {
 public:
  using TAnStream::WriteLine;
  using TNewAStream::TNewAStream;
  void WriteQueueDesc(TQueueDesc& desc) {
    WriteLine("[Object]");
    WriteInteger("Type", kTypeQueueDesc);
    desc.WriteToStream(*this);
  }
};

// The lines of a file (CR LF, LF or CR separated); false when unreadable.
bool ReadFileLines(const std::string& path, std::vector<std::string>& lines) {
  auto file = platform::TFile::Open(path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                                    platform::TCreation::kOpenExisting);
  if (file == nullptr) return false;
  const int64_t size = file->Size();
  if (size < 0) return false;
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0 && file->Read(text.data(), text.size()) != size) return false;
  lines = SplitLines(text);
  return true;
}

}  // namespace

TQueue::TQueue(TQueueHost& manager, TDClass& project) : Manager(&manager), Project(&project) {
  project.Queue = this;
}

TQueue::~TQueue() {
  Records.clear();
  Overflow.clear();
  DeleteSwapFiles();
  if (Project != nullptr && Project->Queue == this) Project->Queue = nullptr;
}

void TQueue::DeleteSwapFiles() {
  for (const TSwapFile& file : SwapFiles) platform::DeleteFile(file.FileName);
  SwapFiles.clear();
  SwappedCount = 0;
  ListingCache.clear();
  ListingFile = -1;
}

bool TQueue::Add(std::unique_ptr<TGetRec>& record, bool checkVisited, bool withPause, bool post) {
  if (record == nullptr) return false;
  if (Stopped != 0 || IsAddLinkCommand(record->URL)) {
    record.reset();
    return false;
  }
  Manager->RetryPendingConnectionCount();
  bool result = false;
  if (checkVisited && Project->IsVisited(record->URL)) {
    record.reset();
  } else {
    if (checkVisited) Project->MarkVisited(record->URL);
    Project->QueueAdded();
    TGetRec* placed = record.get();
    // Past the first chunk a record waits in Overflow (or went to disk with
    // it); the start request below is still due, or a start text of more
    // than a chunk of URLs would never begin.
    result = InsertRecord(record, checkVisited) || (!Overflow.empty() && Overflow.back().get() == placed);
  }
  if (post) Manager->PostStartNext(withPause);
  return result;
}

bool TQueue::InsertRecord(std::unique_ptr<TGetRec>& record, bool frontAllowed) {
  const size_t chunk = static_cast<size_t>(std::max(Manager->ChunkSize, 1));
  if (!frontAllowed || !DepthFirst) {
    if (Records.size() < chunk && SwapFiles.empty() && Overflow.empty()) {
      Records.push_back(std::move(record));
      return true;
    }
    Overflow.push_back(std::move(record));
    if (Overflow.size() >= chunk) SwapOut();
    return false;
  }
  // Ahead of every waiting record, and ahead of records whose connection is
  // still waiting out its start delay (they have not really begun).
  auto waiting = std::find_if(Records.begin(), Records.end(), [](const std::unique_ptr<TGetRec>& r) {
    return r != nullptr && (!r->InProgress || (r->Client != nullptr && r->Client->Phase() == kConnectionPhaseDelay));
  });
  Records.insert(waiting, std::move(record));
  if (Records.size() >= 2 * chunk) {
    // The last chunk of waiting records goes to disk, ahead of Overflow. A
    // record being fetched is never moved: its connection still uses it.
    TRecordList moved;
    for (size_t i = Records.size(); i-- > 0 && moved.size() < chunk;) {
      if (Records[i] == nullptr || Records[i]->InProgress) continue;
      moved.push_front(std::move(Records[i]));
      Records.erase(Records.begin() + static_cast<std::ptrdiff_t>(i));
    }
    Overflow.insert(Overflow.begin(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    SwapOut();
  }
  return true;
}

void TQueue::SwapOut() {
  TSwapping swapping(*Manager);
  if (SwapFiles.size() >= 2 && SwapFiles.back().Count < kAppendBelow) {
    const int32_t written = WriteQueueFile(SwapFiles.back().FileName, &Overflow, true, true);
    if (written > 0) {
      SwapFiles.back().Count += written;
      SwappedCount += written;
      // A listing of that file no longer holds all its records.
      if (ListingFile == static_cast<int32_t>(SwapFiles.size()) - 1) {
        ListingCache.clear();
        ListingFile = -1;
      }
    }
    return;
  }
  const std::string folder = EngineQueueFolder();
  if (folder.empty()) return;
  const std::string name = NewEngineTempFile(folder, kQueueSwapPrefix);
  if (name.empty()) return;
  const int32_t written = WriteQueueFile(name, &Overflow, true, false);
  if (written <= 0) {
    platform::DeleteFile(name);
    return;
  }
  SwapFiles.push_back({name, written});
  SwappedCount += written;
}

void TQueue::Refill() {
  const int32_t chunk = std::max(Manager->ChunkSize, 1);
  if (static_cast<int32_t>(Records.size()) > chunk / 2) return;
  if (SwapFiles.empty()) {
    std::move(Overflow.begin(), Overflow.end(), std::back_inserter(Records));
    Overflow.clear();
    return;
  }
  TSwapping swapping(*Manager);
  while (static_cast<int32_t>(Records.size()) < chunk && !SwapFiles.empty()) {
    TSwapFile& file = SwapFiles.front();
    const int32_t taken = ReadSwapRecords(file.FileName, Records, chunk);
    // A file that gave fewer records than asked is used up (also a damaged
    // one): reading it again would give the same records twice.
    if (file.Count > chunk && taken >= chunk) {
      file.Count -= chunk;
      SwappedCount -= chunk;
    } else {
      platform::DeleteFile(file.FileName);
      SwappedCount -= file.Count;
      SwapFiles.erase(SwapFiles.begin());
    }
  }
  SwappedCount = std::max(SwappedCount, 0);
  ListingCache.clear();
  ListingFile = -1;
}

std::string TQueue::ServerKey(const std::string& url) {
  if (url.size() <= kServerKeyFrom) return {};
  const size_t slash = url.find('/', kServerKeyFrom);
  return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

int32_t TQueue::InProgressWithPrefix(const std::string& prefix, int32_t limit) const {
  int32_t count = 0;
  for (const auto& record : Records) {
    if (count >= limit) break;
    if (record != nullptr && record->InProgress && foundation::StrStartsWith(record->URL, prefix)) ++count;
  }
  return count;
}

bool TQueue::ServerIsFull(const std::string& url, std::string& fullServer) const {
  if (!fullServer.empty() && foundation::StrStartsWith(url, fullServer)) return true;
  const std::string key = ServerKey(url);
  if (key.empty() || InProgressWithPrefix(key, MaxPerServer) < MaxPerServer) return false;
  fullServer = key;
  return true;
}

TGetRec* TQueue::PickNext() {
  if (Paused || Stopped != 0) return nullptr;
  int32_t inProgress = 0;
  std::string fullServer;
  for (const auto& record : Records) {
    if (record == nullptr) continue;
    if (record->InProgress) {
      ++inProgress;
      if (MaxConnections > 0 && inProgress >= MaxConnections) return nullptr;
      continue;
    }
    if (MaxPerServer > 0 && ServerIsFull(record->URL, fullServer)) continue;
    return record.get();
  }
  if (MaxPerServer <= 0) return nullptr;
  // With a per-server limit a record further back may still be allowed.
  for (auto it = Overflow.begin(); it != Overflow.end(); ++it) {
    if (ServerIsFull((*it)->URL, fullServer)) continue;
    Records.push_back(std::move(*it));
    Overflow.erase(it);
    return Records.back().get();
  }
  return nullptr;
}

std::unique_ptr<TGetRec> TQueue::Remove(TGetRec& record, bool* released) {
  if (released != nullptr) *released = false;
  auto it = std::find_if(Records.begin(), Records.end(),
                         [&record](const std::unique_ptr<TGetRec>& r) { return r.get() == &record; });
  if (it == Records.end()) return nullptr;
  std::unique_ptr<TGetRec> owned = std::move(*it);
  Records.erase(it);
  TDClass* project = Project;
  TQueueHost* manager = Manager;
  if (project->QueueRemoved()) {
    // The run finished: the finish releases an empty queue that was not
    // stopped, so this queue may be gone now.
    if (released != nullptr) *released = project->Queue != this;
    return owned;
  }
  // A queue being stopped reads nothing back only to free it.
  if (Stopped == 0) Refill();
  manager->AfterRecordTakenOut();
  return owned;
}

void TQueue::RepickAfterDelay(TConnection& connection, bool& handled, bool& idle) {
  if (!DepthFirst) return;
  if (TGetRec* started = connection.OwnerData(); started != nullptr) {
    started->InProgress = false;
    if (started->Client == &connection) started->Client = nullptr;
  }
  connection.SetOwnerData(nullptr);
  handled = true;
  TGetRec* next = PickNext();
  if (next == nullptr) {
    idle = true;
    return;
  }
  // The pause is over: the front-most record starts now.
  connection.SetStartDelay(0);
  Manager->FetchRecord(*next, connection);
}

bool TQueue::Stop(bool finalizeStreams) {
  Stopped = 1;
  for (size_t i = 0; i < Records.size();) {
    TGetRec* record = Records[i].get();
    TConnection* connection = record != nullptr ? record->Client : nullptr;
    if (record == nullptr || !record->InProgress || connection == nullptr || !connection->Active()) {
      Records[i].reset();
      ++i;
      continue;
    }
    const bool finalize = Project->FinalizeAllFilesOnStop ||
                          (finalizeStreams && IsStreamProtocol(connection->Protocol()) && connection->StreamReceived());
    if (finalize) {
      connection->Finalize();
    } else {
      connection->Abort("");
    }
    // The completion has normally taken the record out, or left it without a
    // busy connection; the same position is looked at again. A connection
    // that is still busy with the record ignored the stop: looking again
    // would never end, so the record is let go of here.
    if (i < Records.size() && Records[i].get() == record && record->Client == connection && connection->Active()) {
      Manager->ReportQueueStatus("Connection " + std::to_string(connection->ConnectionIndex()) +
                                     " did not stop; its record was dropped: " + record->URL,
                                 kStatusStop);
      connection->DetachRecord();
      record->Client = nullptr;
      Records[i].reset();
      ++i;
    }
  }
  Records.erase(std::remove(Records.begin(), Records.end(), nullptr), Records.end());
  Overflow.clear();
  DeleteSwapFiles();
  Project->Stopped = true;
  Project->SAbr += Project->QueueCount;
  Project->ResetCounters(false);
  return ReleaseIfEmpty();
}

int32_t TQueue::GetCount() const {
  return static_cast<int32_t>(Records.size()) + SwappedCount + static_cast<int32_t>(Overflow.size());
}

void TQueue::GetItem(int32_t index, int32_t& iid, std::string& url) {
  iid = 0;
  url.clear();
  if (index < 0) return;
  if (index < static_cast<int32_t>(Records.size())) {
    const TGetRec* record = Records[static_cast<size_t>(index)].get();
    if (record == nullptr) return;
    url = record->URL;
    iid = record->Project != nullptr ? record->Project->IID : 0;
    return;
  }
  index -= static_cast<int32_t>(Records.size());
  if (index < SwappedCount) {
    for (size_t f = 0; f < SwapFiles.size(); ++f) {
      if (index >= SwapFiles[f].Count) {
        index -= SwapFiles[f].Count;
        continue;
      }
      LoadListing(static_cast<int32_t>(f));
      if (index < static_cast<int32_t>(ListingCache.size())) {
        const TListingEntry& entry = ListingCache[static_cast<size_t>(index)];
        url = entry.Text.substr(0, entry.Text.find(kListingSeparator));
        iid = entry.IID;
      }
      return;
    }
    return;
  }
  index -= SwappedCount;
  if (index < static_cast<int32_t>(Overflow.size())) {
    const TGetRec& record = *Overflow[static_cast<size_t>(index)];
    url = record.URL;
    iid = record.Project != nullptr ? record.Project->IID : 0;
  }
}

void TQueue::LoadListing(int32_t fileIndex) {
  if (ListingFile == fileIndex) return;
  ListingCache.clear();
  ListingFile = fileIndex;
  auto file =
      platform::TFile::Open(SwapFiles[static_cast<size_t>(fileIndex)].FileName, platform::kGenericRead,
                            platform::kFileShareRead | platform::kFileShareWrite, platform::TCreation::kOpenExisting);
  if (file == nullptr) return;
  auto view = platform::TFileMapping::Map(*file, false);
  if (view == nullptr) return;
  const std::string_view text(view->Data(), view->Size());

  // One entry per object, in file order. Objects blanked after a partial read
  // back are spaces, so the line of an object that follows them is trimmed.
  bool inObject = false, added = true, haveURL = false, haveReferer = false;
  TListingEntry entry;
  std::string url, referer;
  auto add = [&] {
    entry.Text = url + kListingSeparator + referer;
    ListingCache.push_back(entry);
    added = true;
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end;
    while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
    foundation::TAnStream::TrimStreamLine(line);
    if (!line.empty() && line[0] == '[') {
      if (inObject && !added) add();
      inObject = true;
      added = haveURL = haveReferer = false;
      entry = TListingEntry();
      url.clear();
      referer.clear();
      continue;
    }
    if (!inObject || added) continue;
    if (foundation::StrStartsWith(line, "IID=")) {
      entry.IID = std::atoi(line.c_str() + 4);
    } else if (foundation::StrStartsWith(line, "URL=")) {
      url = line.substr(4);
      haveURL = true;
    } else if (foundation::StrStartsWith(line, "Referer=")) {
      referer = line.substr(8);
      haveReferer = true;
    }
    if (haveURL && haveReferer) add();
  }
  if (inObject && !added) add();
}

int32_t TQueue::WriteQueueFile(const std::string& fileName, TRecordList* list, bool stopAfter, bool append,
                               bool* released, std::string* error) {
  if (released != nullptr) *released = false;
  if (Manager->Swapping) {
    return list != nullptr ? WriteSwapRecords(fileName, *list, Manager->ChunkSize, append) : -1;
  }
  const int32_t count = GetCount();
  try {
    TSectionStream stream(fileName, append ? foundation::TAnStream::kAppend : foundation::TAnStream::kRewrite);
    if (!stream.Opened()) return -1;
    if (!append) stream.WriteCount(1 + count);
    TQueueDesc desc;
    desc.Fill(*this);
    stream.WriteQueueDesc(desc);
    for (const auto& record : Records) {
      if (record != nullptr) stream.WriteObject(*record);
    }
    // Swap files go in as they are, header and "Count=" lines included: the
    // reader takes those lines as unknown keys of the object before them.
    for (const TSwapFile& file : SwapFiles) {
      std::vector<std::string> lines;
      // A swap file left out would lose its records once the stop deletes it.
      if (!ReadFileLines(file.FileName, lines)) throw std::runtime_error("cannot read the swap file " + file.FileName);
      for (const std::string& line : lines) stream.WriteLine(line);
    }
    for (const auto& record : Overflow) stream.WriteObject(*record);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return -1;
  }
  if (stopAfter) {
    const bool gone = Stop(true);
    if (released != nullptr) *released = gone;
  }
  return count;
}

bool TQueue::ReleaseIfEmpty() {
  if (!Records.empty() || !Overflow.empty() || !SwapFiles.empty()) return false;
  Manager->FreeEmptyQueue(*this);
  return true;
}

}  // namespace vt::engine
