// The saved files of a project that the window runs: the engine's
// file-saved event (FileDone) describes each file in the project's map and
// hands it to the saved-file check by a message; the check (CheckCRC)
// settles a re-download against the earlier file, adds the file to the
// results tree and writes its file map row.
//
// A re-download is a copy the local-name hook named "Temp" + the earlier
// file's name in this run (EarlierFileOfCopy); no other path is taken for
// one, whatever "Temp" its folders or name hold. A copy equal to the earlier
// file is deleted; a different one is kept beside it under the first free
// numbered name (a.jpg, a1.jpg, ... a2.jpg). A copy that cannot be read yet
// (another process holds it) is looked at again every 250 ms, 13 looks in
// all; one still unreadable after that is kept under a numbered name, so
// nothing is lost.
//
// The file map rows are handed on as they come (StoreFileMapEntry) and the
// parts are asked to write them out kFlushIntervalMs after the first row
// not yet written (WriteFileMap: the write may end later, away from the
// main thread), and at once and to the end by HandlePosted (FlushFileMap):
// the parts may write them in groups. Whether the map knew a file already
// is answered by the write of its row (one look-up a file): a file it did
// not know joins the results tree and the window's counts then, the files
// of one write together (by one message when the write ends later), in the
// order they were saved.
//
// The saved files wait in one list for one message: FileDone posts it only
// when the list was empty, and its handler takes the whole list, so a burst
// of files costs one message and one update of the results tree. The other
// messages carry their texts by number: the texts are kept here until their
// message is handled, and freed with the object otherwise.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"
#include "ui/main/store/results_tables.h"

namespace vt::engine {
class TGetRec;
}

namespace vt::ui {

// The window's parts that the saved-file handling updates. Each may be empty.
struct TSavedFilesParts {
  // The project's file map: handing on a file's row, and writing out the
  // rows handed on so far. `written` (when given) is to be called once the
  // row is written, with whether the map had the one row of its path just
  // before (a file the map knew already); with false when it is not written
  // or there is no map, at once then. Empty: no map.
  using TWrittenNote = std::function<void(bool hadRow)>;
  std::function<void(TFileMapEntry entry, TWrittenNote written)> StoreFileMapEntry;
  // Writes out the rows handed on and tells their notes before it returns.
  std::function<void()> FlushFileMap;
  // Starts writing out the rows handed on; their notes may come later, on
  // the main thread. Empty: FlushFileMap.
  std::function<void()> WriteFileMap;
  // Adds saved files to the results tree, in their order, and repaints it.
  std::function<void(const std::vector<std::string>& paths)> AddToResultsTree;
  // Refreshes the statistics labels from the selected project (once for
  // the files one message handles).
  std::function<void()> RefreshStatistics;
  // A copy was settled: `kept` is the path that now stands for it (the
  // earlier file when the copy was deleted). For tests and the trace.
  std::function<void(const std::string& copy, const std::string& kept)> Settled;
};

// The descriptor line of a saved file in the project's map: the trimmed
// name, the MIME type, the referer of a script file or "/" for a URL that
// ends with "/", "A=" and the link level, "FS=" and the size, separated by
// two TABs; the trimmed name alone when the MIME type is blank.
std::string DescriptorLine(const engine::TGetRec& record, int64_t size);

// The first of folder/name1.ext, name2.ext, ... that does not exist.
std::string NumberedName(const std::string& path);

class TSavedFiles {
 public:
  // Interval between two looks at a copy that cannot be read, and the looks
  // a copy gets at most.
  static constexpr uint32_t kRetryIntervalMs = 250;
  static constexpr int kMostLooks = 13;
  // The longest a row waits for FlushFileMap (a saved file for the tree).
  static constexpr uint32_t kFlushIntervalMs = 250;

  explicit TSavedFiles(TSavedFilesParts parts);
  ~TSavedFiles();
  TSavedFiles(const TSavedFiles&) = delete;
  TSavedFiles& operator=(const TSavedFiles&) = delete;

  // The handler of the queue manager's file-saved event (`size` -1: the
  // file existed already).
  void FileDone(engine::TGetRec& record, int64_t size);

  // Handles now, in their order, the messages posted so far (each finds
  // nothing when it comes) and asks for the rows to be written out. Run
  // when a run ends, before the end is told: every file the run saved then
  // has its row, whatever waits in the message queue or for the timer. A
  // copy that cannot be read yet keeps its later looks.
  void HandlePosted();

  // Looks taken at copies so far (the checksum of a copy computed).
  int Looks() const { return looks_; }
  // Messages and retries not handled yet.
  size_t Pending() const { return payloads_.size(); }

 private:
  // A file FileDone announced, as its message's handler checks it.
  struct TSavedFile {
    std::string Path;
    int64_t Size = 0;
    std::string URL, MIME;
  };
  struct TPayload {
    std::string Text;
    // The message posted with it; 0 for a copy waiting for its next look.
    uint32_t Msg = 0;
    int Retries = 0;
  };
  void HandleMessage(platform::TMessage& message);
  void Handle(uint32_t msg, uint64_t id);
  // Writes out the rows (to the end when `wait`) and delivers the files
  // that joined.
  void Flush(bool wait);
  uint64_t Keep(std::string text);
  // False when the message could not be posted (its text is dropped).
  bool Post(uint32_t msg, std::string text);
  void HandleSaved();
  void CheckCRC(TSavedFile file);
  // A file the map did not know: it joins the tree at the next Deliver.
  void Joined(const std::string& path, int64_t size);
  void Deliver();
  void DeleteTempFiles(uint64_t id);
  void PDeleteFileMessage(const std::string& path);
  uint32_t LookAt(const std::string& copy);
  // The row's URL and MIME type are taken over.
  void StoreRow(std::string url, const std::string& path, std::string mime, int64_t size,
                TSavedFilesParts::TWrittenNote written = nullptr);

  TSavedFilesParts parts_;
  platform::TWindowHandle window_ = platform::kNoWindow;
  std::map<uint64_t, TPayload> payloads_;
  // The files announced and not handled yet, in their order, and whether a
  // message for them is posted (its payload's text is empty).
  std::vector<TSavedFile> saved_;
  bool savedPosted_ = false;
  // Files whose rows were new, for the tree, and whether a message to
  // deliver them is posted.
  std::vector<std::string> joining_;
  bool joinedPosted_ = false;
  // Lives as long as the object: a row's note written after it finds it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t nextId_ = 1;  // 0 is the flush timer's
  bool flushDue_ = false;
  int looks_ = 0;
};

}  // namespace vt::ui
