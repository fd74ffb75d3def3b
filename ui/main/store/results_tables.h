// TResultsTables: the results browser's two tables and the six table
// components behind them.
//
// The file map (one table per project, named after the project, in the
// projects folder) lists every saved file of the open project: URL, MIME
// type, size, picture dimensions, a stored thumbnail and the viewer's zoom
// and rotation. The path cache ("Cache" in the temporary folder) remembers
// which results-tree node stands for a folder, so that adding a file to a
// large tree costs one indexed lookup.
//
// Every file keeps its row, whatever its path's length: the engine's
// indexed strings hold 250 bytes, so a longer path is stored under a key
// no real path has ("~", the hex MD5 of the whole path, then the path's
// end, 250 bytes) with the whole path in the memo LongPathField; a longer
// URL keeps its first 250 bytes in URLField and the whole in LongURLField.
// Sizes are 64-bit. A table of the older layout (32-bit sizes, no memo
// fields) is brought to this layout once when it is activated; its rows
// stay.
//
// File map operations raise the engine's errors to their caller (the
// command that called them logs them); ActivateDB, DeactivateDB and the
// path cache catch theirs, log them and answer false (or -1).
//
// Main thread only: every component belongs to the session "FileSession"
// used by the thread that made the object. Kept entries are written by a
// writer thread of the object's own, on components of its own session over
// the same files; the main thread's components change the file map only
// once every group handed to the writer is committed, and its getters read
// it meanwhile, a path with entries on their way answered from them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/window.h"
#include "tables/dataset/params.h"

namespace vt::tables {
class TVTDBDatabase;
class TVTDBQuery;
class TVTDBSession;
class TVTDBTable;
}  // namespace vt::tables

namespace vt::ui {

inline constexpr char kFileSessionName[] = "FileSession";
inline constexpr char kPathCacheTable[] = "Cache";

// One saved file as the saved-file handling and the thumbnail cache store
// it. Empty texts and values not above 0 are "not given" when the row
// exists already (RotateAngle is always written).
struct TFileMapEntry {
  std::string URL;
  std::string Path;
  std::string MIME;
  int64_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // The thumbnail, saved to a stream as a bitmap file image; borrowed.
  const platform::TStreamPersist* Thumb = nullptr;
  double Scale = 0;
  double RotateAngle = 0;
};

// What a thumbnail request reads of a file's row.
struct TStoredThumbnail {
  std::string Thumb;       // the bitmap file image; empty for none
  double RotateAngle = 0;  // the viewer's rotation
};

class TResultsTables {
 public:
  // `tempFolder` is the program's temporary folder with its trailing
  // separator: the session's private folder and the path cache's home.
  // Makes the six components; opens nothing.
  explicit TResultsTables(std::string tempFolder);
  ~TResultsTables();
  TResultsTables(const TResultsTables&) = delete;
  TResultsTables& operator=(const TResultsTables&) = delete;

  // --- start and end -------------------------------------------------------
  // Opens the path cache: creates "Cache" in the temporary folder, or
  // empties it when it exists. False (logged) when it cannot be opened;
  // the cache operations then answer false / -1.
  bool OpenPathCache();
  // Closes the file map, and the cache, whose files it deletes.
  void Close();

  // --- the project's file map ---------------------------------------------
  // Opens the table `tableName` of `folder` as the file map: created when
  // missing; emptied when it exists and `keep` is not 1; a table of the
  // older layout is altered to the current one first. True when the file
  // map is open. On failure the file map stays closed, the line
  // "ActivateDB: activate DB failed" and the reason (naming the table's
  // files) go to the logs, LastError() holds the reason, and no file of a
  // damaged table is changed.
  bool ActivateDB(const std::string& folder, const std::string& tableName, int keep);
  // Closes the file map and disconnects its database, so its files may be
  // renamed, packed or deleted. Errors are logged, never raised.
  void DeactivateDB();
  bool FileMapActive() const;
  // The folder and table name of the last ActivateDB.
  const std::string& FileMapFolder() const { return folder_; }
  const std::string& FileMapName() const { return tableName_; }
  // Why the last ActivateDB failed; empty after a success.
  const std::string& LastError() const { return lastError_; }

  // Inserts the entry's row, or updates every row of its path with the
  // values given.
  void StoreFileMapEntry(const TFileMapEntry& entry);
  // The rotation a stored row gets from an entry, given the row's own.
  using TRotationOf = std::function<double(const TFileMapEntry& entry, double stored)>;
  // Stores each entry as StoreFileMapEntry does, all in one transaction, so
  // that the file map's files are written once for the group. An entry that
  // fails is left out and handed to `failed` with the reason; a failing
  // transaction is raised and stores none of them. With `rotation`, a row
  // that exists gets the rotation it answers instead of RotateAngle (read
  // and written in the one visit of the row).
  void StoreFileMapEntries(const std::vector<TFileMapEntry>& entries,
                           const std::function<void(const TFileMapEntry&, const std::string& reason)>& failed,
                           const TRotationOf& rotation = nullptr);
  // Keeps the entry (given without a thumbnail) to be stored with the
  // others kept, at the next FlushFileMapEntries, in one transaction: a
  // burst of saved files writes the table's files once, not once a file.
  // The getters of one path (has-path, thumbnail, MIME type, size, URL,
  // dimensions, scale, rotation) answer what the map holds once the kept
  // and handed-over entries are written, without writing them or waiting
  // for the writer; every other file map operation flushes first. A kill
  // loses at most the rows kept since the last flush; the next run of the
  // project writes them again when it meets the files on disk.
  // `written`, when given, is called once the entry's group is written, in
  // the order the entries were kept, with whether exactly one row had the
  // path just before the entry was stored (FileMapHasPath's answer then: the
  // one look-up of the store answers it); with false when the entry was not
  // stored. Entries kept when the object goes are neither stored nor told.
  using TWrittenNote = std::function<void(bool hadRow)>;
  void StoreFileMapEntryLater(TFileMapEntry entry, TWrittenNote written = nullptr);
  // Stores the kept entries (StoreFileMapEntries) and those handed to the
  // writer before, and tells their notes before it returns. Never raises:
  // an entry that fails, or the whole group when the transaction fails, is
  // logged and dropped, as a failing store of one file is.
  void FlushFileMapEntries();
  // Hands the kept entries to the writer thread as one group and returns at
  // once: the group's transaction and its commit cost the main thread
  // nothing. Its notes are told on the main thread once it is committed
  // (by a message, or by the next FlushFileMapEntries), in their order.
  void WriteFileMapEntries();
  // As StoreFileMapEntries, but kept after the entries kept so far and
  // handed to the writer with them as one group, returning at once. Each
  // entry's thumbnail is copied first. The rotation `rotation` answers for
  // an entry whose path has one row is settled now, from the rotation the
  // getters answer (a path of several rows gets the entry's own). The
  // getters answer the entries as they will be written; an entry that
  // fails is logged once its group is told.
  void WriteFileMapEntries(const std::vector<TFileMapEntry>& entries, const TRotationOf& rotation);
  // Entries kept or handed to the writer, whose notes are not told yet.
  size_t KeptFileMapEntries() const;
  // The stored thumbnail's bytes (a bitmap file image); empty unless
  // exactly one row holds a non-empty one.
  std::string LoadFileMapThumb(const std::string& path);
  // The stored thumbnail and the rotation in one lookup, as LoadFileMapThumb
  // and GetFileMapRotateAngle answer them (empty and 0 unless exactly one
  // row).
  TStoredThumbnail LoadFileMapThumbAndAngle(const std::string& path);
  // (-1, -1) unless exactly one row.
  void GetFileMapDimensions(const std::string& path, int32_t& width, int32_t& height);
  void SetFileMapDimensions(const std::string& path, int32_t width, int32_t height);
  // Empty unless exactly one row.
  std::string GetFileMapMIME(const std::string& path);
  // 0 unless exactly one row.
  int64_t GetFileMapSize(const std::string& path);
  // The whole URL; empty unless exactly one row.
  std::string GetFileMapURL(const std::string& path);
  void SetFileMapURL(const std::string& path, const std::string& url);
  // 1.0 unless exactly one row.
  double GetFileMapScale(const std::string& path);
  void SetFileMapScale(const std::string& path, double scale);
  // 0 unless exactly one row.
  double GetFileMapRotateAngle(const std::string& path);
  void SetFileMapRotateAngle(const std::string& path, double angle);
  // Moves every row of `oldPath` to `newPath`.
  void SetFileMapPath(const std::string& oldPath, const std::string& newPath);
  // Always true.
  bool DeleteFileMapEntry(const std::string& path);
  // True when exactly one row has the path.
  bool FileMapHasPath(const std::string& path);
  // Every row's whole path, in the order of the stored paths. Read from the
  // table once after ActivateDB (none for a map it made or emptied); from
  // then on answered from the rows this object wrote, put in the index's
  // order, until an operation that may change paths other than by
  // appending rows (a move, a delete, a statement, the components handed
  // out) makes it read again. The same map closed and opened again with
  // its files as they were keeps its paths. A run's end thus shows the
  // results without reading every row.
  std::vector<std::string> FileMapPaths();
  // The same of the file map `tableName` in `folder`, read through its own
  // query while the open file map stays as it is. Raises the engine's error
  // when the table cannot be read.
  std::vector<std::string> FileMapPathsOf(const std::string& folder, const std::string& tableName);
  // Every row whose path is `oldPath` or lies below it (case-sensitive)
  // takes `newPath` in place of that beginning; the path cache forgets
  // each old path.
  void RenameFileMapPaths(const std::string& oldPath, const std::string& newPath);

  // --- the path cache ------------------------------------------------------
  // Empties the cache (briefly exclusive).
  void ClearPathCache();
  bool AddToPathCache(const std::string& folder, const std::string& name, int64_t parent);
  // The folder's node handle; -1 unless exactly one distinct one is known.
  int64_t GetPathCacheParent(const std::string& folder);
  // Only when the folder is known; true when the delete ran.
  bool DeleteFromPathCache(const std::string& folder);
  // The old folder's rows take the new folder, name and handle; only when
  // the old folder is known; true when the update ran.
  bool UpdatePathCache(const std::string& oldFolder, const std::string& newFolder, int64_t parent,
                       const std::string& name);
  bool PathCacheOpen() const;

  // The components, for the commands that maintain the tables' files (the
  // kept entries stored first; what the caller changes is not known).
  tables::TVTDBSession& FileSession() {
    FlushFileMapEntries();
    known_.reset();
    return *fileSession_;
  }
  tables::TVTDBDatabase& FileDB() {
    FlushFileMapEntries();
    known_.reset();
    return *fileDB_;
  }
  tables::TVTDBTable& FileMap() {
    FlushFileMapEntries();
    known_.reset();
    return *fileMap_;
  }
  tables::TVTDBTable& CacheTable() { return *cacheTable_; }

 private:
  class TWriter;
  // A group of kept entries handed to the writer, with its notes; `Rows`
  // and `Failures` are the writer's until it sets `Done`.
  struct TGroup {
    std::vector<TFileMapEntry> Entries;  // their Thumb in Images
    std::vector<std::unique_ptr<platform::TStreamPersist>> Images;
    std::vector<TWrittenNote> Notes;
    std::vector<int> Rows;  // each entry's rows before; -1: not stored
    std::vector<std::string> Failures;
    std::atomic<bool> Done{false};
  };
  // StoreFileMapEntry on `rows` (a cursor on the file map in ByPath order),
  // an existing row's rotation from `rotation` when given. The rows the
  // entry's path had before (0: a row was appended).
  static int StoreEntry(tables::TVTDBTable& rows, const TFileMapEntry& entry, const TRotationOf& rotation);
  // StoreFileMapEntries on `rows`, noting each stored entry's rows before
  // in `rowsBefore` (left as it is for an entry that failed).
  static void StoreEntries(tables::TVTDBTable& rows, const std::vector<TFileMapEntry>& entries,
                           const std::function<void(const TFileMapEntry&, const std::string& reason)>& failed,
                           const TRotationOf& rotation, std::vector<int>* rowsBefore);
  // Hands the kept entries to the writer as one group (none: nothing).
  void HandOver();
  // Tells the notes of the groups the writer has committed, in order.
  void TellWritten();
  // Waits until the writer has committed every group, then tells them.
  void WaitForWriter();
  // Refuses (EFileMapRefused-like error naming `files`) a table that cannot
  // be read or is no file map; alters one of the older layout.
  void CheckFileMapLayout(const std::string& files);
  // A new query on the file map's folder holding `sql`.
  // On `folder` when one is given.
  std::unique_ptr<tables::TVTDBQuery> NewQuery(const std::string& sql, bool paramCheck,
                                               const std::string& folder = {}) const;
  // Executes a statement without rows; `setParams` (or nullptr) sets its
  // parameters.
  template <typename TSetParams>
  void Execute(const std::string& sql, TSetParams setParams);
  // The values of a row the getters answer (the thumbnail aside).
  struct TRowValues {
    std::string URL;
    std::string MIME;
    int64_t Size = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    double Scale = 0;
    double RotateAngle = 0;
  };
  // A kept entry (its Thumb unset) and a copy of its thumbnail's image.
  struct TKeptEntry {
    TFileMapEntry Entry;
    std::shared_ptr<const std::string> Image;
  };
  // The row `kept` leaves when StoreEntry stores it, its thumbnail `thumb`
  // included: appended when the path had none (`exists` false, then true),
  // else updated.
  static void ApplyEntry(TRowValues& values, std::string& thumb, bool& exists, const TKeptEntry& kept);
  // Keeps `entry` with its image and note.
  void Keep(TFileMapEntry entry, std::shared_ptr<const std::string> image, TWrittenNote written);
  // Hands `readRow` the path's one row (it may have seen the first of
  // several when false); for a path with kept entries, hands `readValues`
  // the row's values as they will be once the entries are written, and the
  // row's thumbnail when `thumb` is set (entries carry none: empty for a
  // row yet to be appended). False unless exactly one row has the path, or
  // will have it.
  template <typename TReadRow, typename TReadValues>
  bool ReadPathRow(const std::string& path, TReadRow readRow, TReadValues readValues, bool thumb = false);
  // Walks the rows whose whole path is `path` on the path cursor (the file
  // map in ByPath order), handing each to `visit` while it stands on it;
  // answers how many there were. The cursor stays open between calls, so
  // a lookup costs one index descent and no statement.
  template <typename TVisit>
  int VisitPathRows(const std::string& path, TVisit visit);
  template <typename TVisit>
  static int VisitPathRows(tables::TVTDBTable& rows, const std::string& path, TVisit visit);
  // Edits every row of `path`: `setFields` sets the new values, each row is
  // posted on its own.
  template <typename TSetFields>
  void EditPathRows(const std::string& path, TSetFields setFields);
  void OpenPathRows();
  void ClosePathRows();
  // Runs `work` on the open path cache table. False (with `failure` and the
  // error logged, an unfinished edit cancelled) when the cache is closed or
  // `work` fails.
  template <typename TWork>
  bool WithPathCache(TWork work, const std::string& failure);
  // Hands `visit` each cache row of the stored folder key `key` while the
  // cursor stands on it, until `visit` answers false.
  template <typename TVisit>
  void VisitCacheRows(tables::TVTDBTable& cache, const std::string& key, TVisit visit);

  std::string tempFolder_;
  std::string folder_;
  std::string tableName_;
  std::string lastError_;
  std::unique_ptr<tables::TVTDBSession> fileSession_;
  std::unique_ptr<tables::TVTDBDatabase> fileDB_;
  std::unique_ptr<tables::TVTDBTable> fileMap_;
  // The per-file lookups and changes: a second component on the file map,
  // in ByPath order, open while the file map is.
  std::unique_ptr<tables::TVTDBTable> pathRows_;
  std::unique_ptr<tables::TVTDBDatabase> cacheDB_;
  std::unique_ptr<tables::TVTDBTable> cacheTable_;
  // StoreFileMapEntryLater's entries.
  std::vector<TFileMapEntry> kept_;
  std::vector<TWrittenNote> keptNotes_;                         // one for each of kept_
  std::vector<std::shared_ptr<const std::string>> keptImages_;  // one for each of kept_
  // The entries kept or handed to the writer and not told yet, by path, in
  // their order: what the path cursor may not show yet. A group's entries
  // leave once it is told, when the cursor has been refreshed past its
  // commit.
  std::unordered_map<std::string, std::vector<TKeptEntry>> keptRows_;
  // The groups handed to the writer whose notes are not told yet, in order.
  std::deque<std::shared_ptr<TGroup>> groups_;
  // Groups were handed over since the main thread's components last
  // looked for their commits.
  bool unseen_ = false;
  // The open file map's paths as FileMapPaths answers them: each row's
  // stored key (empty when it is the path itself) and whole path, those
  // read in the index's order, those appended since after them. Unset
  // while they are not known.
  struct TKnownPath {
    std::string Key;
    std::string Path;
  };
  struct TKnownPaths {
    std::vector<TKnownPath> Rows;
    size_t Ordered = 0;  // the first rows, in the index's order
  };
  std::optional<TKnownPaths> known_;
  // The known paths of the map DeactivateDB closed, with the stamps its
  // files had then: the same map opened again (keep 1) with its files as
  // they were has the same paths.
  struct TParkedPaths {
    std::string Folder, TableName;
    std::vector<std::pair<std::string, platform::TFileStamp>> Files;
    TKnownPaths Paths;
  };
  std::optional<TParkedPaths> parked_;
  // The stamps of the files of the map `tableName` in `folder` that exist.
  static std::vector<std::pair<std::string, platform::TFileStamp>> MapFileStamps(const std::string& folder,
                                                                                 const std::string& tableName);
  // A row of `path` was appended (`rowsBefore` 0) to the open file map.
  void NoteStored(const std::string& path, int rowsBefore);
  // As NoteStored, taking the path over.
  void NoteStored(std::string&& path, int rowsBefore);
  // The known paths in the index's order; false when they cannot be put in
  // it (the table's locale cannot be used).
  bool OrderKnownPaths();
  std::unique_ptr<TWriter> writer_;
  // Receives the writer's message that a group is committed.
  platform::TWindowHandle window_ = platform::kNoWindow;
};

}  // namespace vt::ui
