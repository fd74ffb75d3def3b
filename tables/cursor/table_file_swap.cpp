#include "tables/cursor/table_file_swap.h"

#include <utility>
#include <vector>

#include "tables/files/file_handler.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/data_file.h"
#include "tables/storage/index_file.h"

namespace vt::tables {

namespace {

constexpr std::array<std::string_view, 3> kTableExtensions = {kDataFileExtension, kIndexFileExtension,
                                                              kBlobFileExtension};

class TFileMover {
 public:
  explicit TFileMover(const TTableFileSwap& swap) : swap_(swap) {}

  bool Exists(const std::string& name) const {
    TFileHandler file(swap_.list);
    file.fileName = name;
    file.inMemory = swap_.inMemory;
    return file.FileExists();
  }
  void Delete(const std::string& name) const {
    TFileHandler file(swap_.list);
    file.fileName = name;
    file.inMemory = swap_.inMemory;
    file.DeleteFile();
  }
  // Moves and remembers the move, so that Undo can take it back.
  void Move(const std::string& from, const std::string& to) {
    if (swap_.beforeMove) swap_.beforeMove(from, to);
    Rename(from, to);
    done_.emplace_back(from, to);
  }
  // Every move taken back, the last first. A move back that fails too is
  // passed over: the others still restore what they can, and the first
  // failure is the one reported.
  void Undo() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      try {
        Rename(it->second, it->first);
      } catch (...) {
      }
    }
    done_.clear();
  }

 private:
  void Rename(const std::string& from, const std::string& to) const {
    TFileHandler file(swap_.list);
    file.fileName = from;
    file.inMemory = swap_.inMemory;
    file.RenameFile(to);
  }

  const TTableFileSwap& swap_;
  std::vector<std::pair<std::string, std::string>> done_;
};

}  // namespace

std::string FreeTableBase(TFileList* list, bool inMemory, const std::string& tableBase) {
  TTableFileSwap probe;
  probe.list = list;
  probe.inMemory = inMemory;
  const TFileMover mover(probe);
  for (int n = 1;; ++n) {
    std::string base = tableBase + "~" + std::to_string(n);
    bool taken = false;
    for (std::string_view extension : kTableExtensions) taken = taken || mover.Exists(base + std::string(extension));
    if (!taken) return base;
  }
}

void SwapTableFiles(const TTableFileSwap& swap) {
  TFileMover mover(swap);
  // Whatever must go is first moved to a free name beside the table, and
  // deleted only once the new files are in: the old files when they are
  // not kept, an older backup when they are. A crash in between leaves
  // every file under some name, never overwritten.
  const std::string asideBase = FreeTableBase(swap.list, swap.inMemory, swap.tableBase);
  std::vector<std::string> toDelete;
  try {
    for (size_t i = 0; i < kTableExtensions.size(); ++i) {
      const std::string current = swap.tableBase + std::string(kTableExtensions[i]);
      const std::string aside = asideBase + std::string(kTableExtensions[i]);
      if (!swap.keepOld) {
        if (!mover.Exists(current)) continue;
        mover.Move(current, aside);
        toDelete.push_back(aside);
        continue;
      }
      const std::string backup = swap.tableBase + std::string(swap.oldExtensions[i]);
      if (mover.Exists(backup)) {
        mover.Move(backup, aside);
        toDelete.push_back(aside);
      }
      if (mover.Exists(current)) mover.Move(current, backup);
    }
    for (std::string_view extension : kTableExtensions) {
      const std::string replacement = swap.newBase + std::string(extension);
      if (mover.Exists(replacement)) mover.Move(replacement, swap.tableBase + std::string(extension));
    }
  } catch (...) {
    mover.Undo();
    throw;
  }
  for (const std::string& name : toDelete) {
    try {
      mover.Delete(name);
    } catch (...) {
    }
  }
}

}  // namespace vt::tables
