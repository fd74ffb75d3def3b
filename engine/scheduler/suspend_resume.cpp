#include "engine/scheduler/suspend_resume.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/admission/url_filters.h"
#include "engine/fetch/fetch.h"
#include "engine/model/engine_locks.h"
#include "engine/model/engine_streams.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scheduler/queue_services.h"
#include "engine/scheduler/record_paths.h"
#include "engine/scheduler/swap_files.h"
#include "engine/scheduler/visited_sets_file.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/message_loop.h"

namespace vt::engine {

namespace {

constexpr std::string_view kTempKey = "Temp=";
// The project's run was resumed in this call; TAG holds it until the end.
constexpr int32_t kTagResumed = 11;
constexpr int32_t kStateResumed = 5;

// A record file being written: objects through the engine stream, copied
// swap files as raw lines.
class TRecordFileWriter : public TNewAStream {
 public:
  using TNewAStream::TNewAStream;

  // Copies the text of `fileName` line for line; `onLine` sees each line
  // first. False when the file cannot be read.
  template <typename TOnLine>
  bool CopyLines(const std::string& fileName, TOnLine onLine) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      onLine(line);
      WriteLine(line);
    }
    return true;
  }
};

// What one resume has collected so far; AttachVisitedSet reaches it here.
struct TResumeState {
  std::vector<TLoadedVisitedSet> sets;
  std::set<const TDClass*> met;  // projects whose compiled filters were dropped
};

TResumeState* activeResume = nullptr;

void WriteVisitedSet(TVisitedSetsWriter& sets, const TDClass& project) {
  std::lock_guard lock(EngineLocks().VisitedSet);
  try {
    sets.Add(project.IID, project.Visited.get());
  } catch (...) {
    // A set that cannot be written only costs the resumed run some repeats.
  }
}

// True when `record` waits in memory in its project's queue (not swapped
// out to a file, where its object is gone).
bool StillQueued(const TGetRec& record) {
  const TQueue* queue = record.Project != nullptr ? TQueueManager::QueueOf(*record.Project) : nullptr;
  if (queue == nullptr) return false;
  auto same = [&record](const std::unique_ptr<TGetRec>& r) { return r.get() == &record; };
  return std::any_of(queue->Records.begin(), queue->Records.end(), same) ||
         std::any_of(queue->Overflow.begin(), queue->Overflow.end(), same);
}

}  // namespace

// How long the suspend waits for a message while parser threads run or
// savings wait for their file operations.
constexpr int kParserWaitStepMs = 20;

std::string DamagedFileText(const std::string& fileName, const std::string& what) {
  return "Damaged file " + fileName + ": " + what;
}

// A document a parser thread works on has left the parse queue, and its
// links reach the project queues only when the thread hands them over: a
// suspend serves the running threads to their end so that its file holds them.
// A fetched file whose placement runs on a file-operation worker has left its
// queue too: the suspend waits until it is saved and announced (or handed to
// parsing, which the file then holds), so that a process ending after the
// suspend loses no saved file's event.
void TQueueManager::WaitForRunningWork() {
  while (ParserCount() > 0 || WaitingSaveCount() > 0) {
    platform::TMessageLoop::Current().WaitAndDispatch(kParserWaitStepMs);
  }
}

// A suspend writes its record file and companion file under temporary names
// beside them, flushes both to the disk and only then renames them over the
// earlier pair: a crash or a failure on the way leaves the earlier pair whole.
class TSuspendFiles {
 public:
  explicit TSuspendFiles(const std::string& fileName)
      : fileName_(fileName),
        tempName_(fileName + kTempSuffix),
        tempSets_(VisitedSetsFileName(fileName) + kTempSuffix) {}
  ~TSuspendFiles() {
    if (committed_) return;
    platform::DeleteFile(tempName_);
    platform::DeleteFile(tempSets_);
  }
  TSuspendFiles(const TSuspendFiles&) = delete;
  TSuspendFiles& operator=(const TSuspendFiles&) = delete;

  const std::string& TempName() const { return tempName_; }
  const std::string& TempSets() const { return tempSets_; }
  // Flushes both files and renames them into place; throws when it cannot.
  void Commit() {
    for (const std::string* name : {&tempSets_, &tempName_}) {
      auto file = platform::TFile::Open(*name, platform::kGenericWrite, platform::kFileShareRead,
                                        platform::TCreation::kOpenExisting);
      if (file == nullptr || !file->Flush()) throw std::runtime_error("cannot flush " + *name + " to the disk");
    }
    if (!platform::MoveFile(tempSets_, VisitedSetsFileName(fileName_), true) ||
        !platform::MoveFile(tempName_, fileName_, true)) {
      throw std::runtime_error("cannot replace the file");
    }
    committed_ = true;
  }

 private:
  static constexpr char kTempSuffix[] = ".writing";
  std::string fileName_, tempName_, tempSets_;
  bool committed_ = false;
};

std::string SuspendFailedText(const std::string& fileName, const std::string& what) {
  return "Suspend to " + fileName + " failed: " + what + "; nothing was stopped or deleted";
}

bool TQueueManager::SuspendToFile(const std::string& fileName, TRecordList* list, bool noParse) {
  if (Swapping) return list != nullptr && WriteSwapRecords(fileName, *list, kParseChunk, false) >= 0;
  ++Busy;
  bool ok = true;
  try {
    WaitForRunningWork();
    if (!noParse) ParseAllNow();
    TSuspendFiles files(fileName);
    // Bodies of parse-queue records, deleted once the file is in place: the
    // parse will start again from the saved file.
    std::vector<std::string> bodies;
    auto keepBody = [&bodies](const std::string& temp) {
      if (!temp.empty()) bodies.push_back(temp);
    };
    {
      TVisitedSetsWriter sets(files.TempSets());
      if (!sets.Opened()) throw std::runtime_error("cannot create " + files.TempSets());
      TRecordFileWriter writer(files.TempName(), foundation::TAnStream::kRewrite);
      if (!writer.Opened()) throw std::runtime_error("cannot create " + files.TempName());
      {
        std::lock_guard lock(EngineLocks().ParserList);
        for (auto& record : ParseList) {
          keepBody(record->Temp);
          writer.WriteObject(*record);
        }
        for (const TSwapFile& swap : ParseSwapFiles) {
          const bool read = writer.CopyLines(swap.FileName, [&keepBody](const std::string& line) {
            if (line.starts_with(kTempKey)) keepBody(line.substr(kTempKey.size()));
          });
          if (!read) throw std::runtime_error("cannot read the swap file " + swap.FileName);
        }
        for (auto& record : ParseOverflow) {
          keepBody(record->Temp);
          writer.WriteObject(*record);
        }
      }
      std::set<const TDClass*> written;
      for (size_t i = Queues.size(); i-- > 0;) {
        TQueue& queue = *Queues[i];
        if (written.insert(queue.Project).second) WriteVisitedSet(sets, *queue.Project);
        std::string error;
        if (queue.WriteQueueFile(files.TempName(), nullptr, false, true, nullptr, &error) < 0) {
          throw std::runtime_error(error.empty() ? "cannot write the queue of a project" : error);
        }
      }
    }
    files.Commit();

    // Everything waiting is in the file: the parse queue and the project
    // queues let go of it.
    {
      std::lock_guard lock(EngineLocks().ParserList);
      ParseList.clear();
      RecountParseMemory();
      ParseSwapFiles.clear();  // the files stay on disk for the stale-file clean-up
      ParseOverflow.clear();
    }
    for (const std::string& body : bodies) {
      if (platform::GetFileAttributes(body) != platform::kInvalidFileAttributes) platform::DeleteFile(body);
    }
    for (size_t i = Queues.size(); i-- > 0;) {
      // Each stop may free its queue; earlier positions stay where they are.
      if (i >= Queues.size()) continue;
      TQueue& queue = *Queues[i];
      queue.Project->SuspendFile = fileName;
      queue.Stop(true);
    }
  } catch (const std::exception& e) {
    ok = false;
    ReportStatus(this, SuspendFailedText(fileName, e.what()), kStatusStop);
  }
  --Busy;
  StartAllIdle(true);
  return ok;
}

bool TQueueManager::SuspendProject(const std::string& fileName, TDClass& project, bool stopAfter) {
  ++Busy;
  bool ok = true;
  try {
    WaitForRunningWork();
    ParseAllNow();
    if (TQueue* queue = QueueOf(project)) {
      TSuspendFiles files(fileName);
      {
        TVisitedSetsWriter sets(files.TempSets());
        if (!sets.Opened()) throw std::runtime_error("cannot create " + files.TempSets());
        WriteVisitedSet(sets, project);
      }
      std::string error;
      if (queue->WriteQueueFile(files.TempName(), nullptr, false, false, nullptr, &error) < 0) {
        throw std::runtime_error(error.empty() ? "cannot write the queue" : error);
      }
      files.Commit();
      project.SuspendFile = fileName;
      if (stopAfter) queue->Stop(true);
    }
  } catch (const std::exception& e) {
    ok = false;
    ReportStatus(this, SuspendFailedText(fileName, e.what()), kStatusStop);
  }
  --Busy;
  StartAllIdle(true);
  return ok;
}

void TQueueManager::AttachVisitedSet(TDClass& project) {
  if (activeResume == nullptr) return;
  if (activeResume->met.insert(&project).second) project.PublishSettings();
  std::lock_guard lock(EngineLocks().VisitedSet);
  if (project.Visited != nullptr) return;
  auto& sets = activeResume->sets;
  for (auto it = sets.begin(); it != sets.end(); ++it) {
    if (it->IID != project.IID) continue;
    project.Visited = std::move(it->Set);
    sets.erase(it);
    break;
  }
  project.SuspendFile.clear();
}

int32_t TQueueManager::ResumeFromFile(const std::string& fileName, TRecordList* list, int32_t maxCount) {
  if (Swapping) {
    if (list == nullptr) return 0;
    std::string damage;
    const int32_t taken = ReadSwapRecords(fileName, *list, maxCount, &damage);
    if (!damage.empty()) ReportStatus(this, DamagedFileText(fileName, damage), kStatusStop);
    return taken;
  }

  auto queueChange = [this](TGetRec* record, int32_t kind) {
    if (OnQueueChange) OnQueueChange(this, record, 0, "", kind);
  };
  LastProjectByIID = nullptr;
  queueChange(nullptr, kQueueChangeResumeStart);
  ++Busy;

  TResumeState state;
  activeResume = &state;
  std::map<int32_t, std::unique_ptr<TQueueDesc>> descs;
  std::vector<TDClass*> resumed;
  // The subject of the closing event: the last record queued, while it is
  // still in memory (a record swapped out with others is gone).
  TGetRec* last = nullptr;
  int32_t queued = 0;
  try {
    std::string damage;
    if (!ReadVisitedSets(VisitedSetsFileName(fileName), state.sets, damage)) {
      ReportStatus(this, DamagedFileText(VisitedSetsFileName(fileName), damage), kStatusStop);
    }
    // The stream would create a missing file; there is nothing to resume.
    if (platform::GetFileAttributes(fileName) == platform::kInvalidFileAttributes) {
      throw std::runtime_error("the file cannot be found");
    }
    TNewAStream reader(fileName, foundation::TAnStream::kRead);
    while (!reader.NoMoreObjects()) {
      std::unique_ptr<foundation::TClass> object;
      reader.ReadObject(object);
      if (auto* desc = dynamic_cast<TQueueDesc*>(object.get())) {
        if (!descs.contains(desc->IID)) {
          object.release();
          descs.emplace(desc->IID, std::unique_ptr<TQueueDesc>(desc));
        }
        continue;
      }
      auto* read = dynamic_cast<TGetRec*>(object.get());
      if (read == nullptr || read->Project == nullptr) continue;
      object.release();
      std::unique_ptr<TGetRec> record(read);
      TDClass& project = *record->Project;
      record->InProgress = false;
      AttachVisitedSet(project);
      if (!FilterUrl(project, *record)) continue;
      record->FName.clear();
      ClearForeignPaths(*record);
      {
        std::lock_guard lock(EngineLocks().ProjectCounter);
        ++project.QueueCount;
      }
      queueChange(record.get(), kQueueChangeAdded);
      if (project.TAG != kTagResumed) {
        project.TAG = kTagResumed;
        resumed.push_back(&project);
        project.Stopped = false;
        project.Running = true;
      }
      TQueue& queue = EnsureQueue(project);
      last = record.get();
      queue.InsertRecord(record, false);
      ++queued;
      if (auto desc = descs.find(project.IID); desc != descs.end()) {
        desc->second->Apply(queue);
        descs.erase(desc);
      }
    }
    if (reader.Damaged()) ReportStatus(this, DamagedFileText(fileName, reader.Damage()), kStatusStop);
  } catch (const std::exception& e) {
    ReportStatus(this, DamagedFileText(fileName, e.what()), kStatusStop);
  }
  activeResume = nullptr;
  if (last != nullptr && !StillQueued(*last)) last = nullptr;
  for (TDClass* project : resumed) {
    project->TAG = 0;
    project->LSize = 0;
    project->RaiseStateChange(kStateResumed, 0);
  }
  --Busy;
  queueChange(last, kQueueChangeResumeEnd);
  StartAllIdle(true);
  return queued;
}

void TQueueServices::SuspendProjectToFile(TDClass& project, const std::string& fileName) {
  if (QueueManager != nullptr) QueueManager->SuspendProject(fileName, project, true);
}

}  // namespace vt::engine
