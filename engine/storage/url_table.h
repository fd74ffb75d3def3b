// The URL table: pairs of (local file name, URL) for the local names that
// cannot be turned back into their URL by rule.
//
// One set of table files in the data folder serves every project and run:
// "URL2s.dat" (with ".idx" and ".blb" beside it) and, once a file of the
// current table has reached the roll-over size, "URL2s1.dat", "URL2s2.dat"
// and so on; a name missing from the current table is looked up in the
// older ones. The table of the earlier format "URLs" is moved to "URL2s" and
// upgraded once. Each table has the fields "FN" (string 250, the lower-cased
// local name) and "URL" (memo), one unnamed primary index on "FN" that
// ignores letter case, and is made with locale 1033. The first table carries
// a marker row whose "FN" is kUrlTableMarkerName and whose "URL" is its
// creation day as decimal text.
//
// Access goes through a TDBURLs2 handle: one process-wide handle for the
// main thread (no session name; the default session) and one per parser
// thread, with its own session named "TS_<thread id>". Parser-thread handles
// share a cache of at most 1001 pairs, emptied whole when a pair is added
// while it holds more than 1000.
//
// No operation raises. Every operation accepts a null handle and then does
// nothing (results below). A handle is used by one thread at a time; the
// table engine's shared tables let handles of several threads and processes
// see each other's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/storage/url_names.h"

namespace vt::tables {
class TVTDBSession;
class TVTDBTable;
}  // namespace vt::tables

namespace vt::engine {

// The marker row's key, a backslash path kept byte for byte: it is a key,
// not a file name of this machine.
inline constexpr char kUrlTableMarkerName[] = "c:\\download\\Local Files\\default2.html";
// The first table's file name, made with this letter case; existing files
// are found whatever the case of their names.
inline constexpr char kFirstUrlTableName[] = "URL2s.dat";

class TDBURLs2 {
 public:
  TDBURLs2() = default;
  // Closes what is still open (as CloseUrlTable).
  ~TDBURLs2();
  TDBURLs2(const TDBURLs2&) = delete;
  TDBURLs2& operator=(const TDBURLs2&) = delete;

  // The open table component, or null.
  std::unique_ptr<tables::TVTDBTable> Table;
  // The handle's own session (parser-thread handles), or null.
  std::unique_ptr<tables::TVTDBSession> Session;
  // Folder the table is opened in; set by the open.
  std::string DatabaseName;
  // File name of the current table: "URL2s.dat" or "URL2s<n>.dat".
  std::string TableName;
  // OpenUrlTable has run since InitUrlTable or CloseUrlTable.
  bool Opened = false;
  // "TS_<thread id>" for a parser thread's handle; empty for the
  // process-wide one.
  std::string SessionName;
};

// Whether the handle is a parser thread's (its session name begins with
// "TS_"); only those use the shared cache.
bool IsParserUrlTable(const TDBURLs2& handle);

// Resets the handle (not opened, no table, no folder or table name) and
// gives it `sessionName`; a non-empty name gets an active local session of
// that name, made under the URL-table lock. A failure making the session is
// swallowed and leaves Session as far as it got.
void InitUrlTable(TDBURLs2* handle, const std::string& sessionName);

// Migrates the old table once, chooses the current table (rolling over),
// creates, repairs or recreates it and opens it; Table stays null when that
// fails. Sets Opened first. StoreUrlRow and FindUrlByFileName call it on
// first use; it may run again after CloseUrlTable.
void OpenUrlTable(TDBURLs2* handle);

// Records (lower-cased `fileName`, `url`) unless the name is known.
// False when the pair is recorded or known, and always false for a
// parser-thread handle; true for a null handle and, for the process-wide
// handle, when no table could be opened or the write failed: true means the
// table cannot give this name back. A key over 250 bytes is never written:
// the field would cut it, and names with one beginning would share a row.
bool StoreUrlRow(const std::string& fileName, const std::string& url, TDBURLs2* handle);

// Looks up the URL of a local name (lower-cased, backslashes read as
// slashes) in the cache, the current table and then the older tables. On
// success `name` becomes the URL and the result is true; otherwise `name`
// is unchanged and the result false (also for a null handle and for a key
// over 250 bytes, which only the cache can know).
bool FindUrlByFileName(std::string& name, TDBURLs2* handle);

// The URL-table hooks the naming functions call to record names that cannot
// be read back by rule, bound to `handle` (may be null: every name then
// counts as not recorded).
TUrlTableHooks UrlTableHooksOf(TDBURLs2* handle);

// Under the URL-table lock: not opened, table and session closed and freed.
// The handle object itself stays for its owner to free.
void CloseUrlTable(TDBURLs2* handle);

// Process-wide settings of the URL table. Set them before any handle opens;
// they are read without a lock.
struct TUrlTableSettings {
  // A table whose ".dat", ".idx" or ".blb" file has reached this many bytes
  // is full: the open goes on to the next table.
  int64_t RollOverSize = 1800000000;
  // How often one open deletes and creates afresh a table that keeps
  // failing as damaged; after that the handle works without a table.
  int MaxRecreateRounds = 3;
  // Runs just before a table component opens, with the data file's path.
  std::function<void(const std::string& dataFile)> BeforeOpen;
  // Receives the line written when the URL table is given up; by default
  // the trace log takes it when logging is on.
  std::function<void(const std::string& line)> Log;
};
TUrlTableSettings& UrlTableSettings();

// The number of pairs in the shared cache.
size_t UrlTableCacheCount();
// Forgets the process's URL-table state: empties the shared cache and
// makes the next open the process's first again (marker check, the give-up
// line). For engine teardown and tests; no handle may be in use.
void ResetUrlTableState();

}  // namespace vt::engine
