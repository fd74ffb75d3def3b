// Putting the files of a table built beside another table in that table's
// place: the last step of every operation that rebuilds a table into new
// files (a restructure, an upgrade).
//
// The order is what keeps the old table safe: its files are first moved
// aside (to the backup names, or to free names next to it), then the new
// files take the table's names, and only then is anything deleted: the old
// files when no backup is kept, an older backup when one is. A move that
// fails puts every file already moved back where it was, so the old table
// (and an older backup) is whole again and the new files stand under their
// own names. Files that do not exist (a table without a BLOB file) are
// skipped.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace vt::tables {

class TFileList;

struct TTableFileSwap {
  // The open-file list the files belong to (null: the process's).
  TFileList* list = nullptr;
  bool inMemory = false;
  // Full names without extension: folder and table name (in-memory tables:
  // the bare name).
  std::string tableBase;
  std::string newBase;
  // With `keepOld` the old files are renamed to the table's name with these
  // extensions (data, index, BLOB file), replacing an older file of such a
  // name; without it they are deleted once the new files are in.
  bool keepOld = false;
  std::array<std::string_view, 3> oldExtensions{};
  // Test seam: called before each move with both full names; a throw there
  // acts as a failure of that move.
  std::function<void(const std::string& from, const std::string& to)> beforeMove;
};

// Raises the engine error of the move that failed, after every file has
// been put back. Deleting the old files after a complete swap is not
// reported when it fails: the table is already replaced, and a file left
// behind under a free name harms nothing.
void SwapTableFiles(const TTableFileSwap& swap);

// The table's name with the first number appended ("URLS~1", "URLS~2", ...)
// for which none of the data, index and BLOB files exists.
std::string FreeTableBase(TFileList* list, bool inMemory, const std::string& tableBase);

}  // namespace vt::tables
