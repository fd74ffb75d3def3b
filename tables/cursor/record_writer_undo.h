// What the record writer keeps of a write under way, so that a write that
// fails half-way can be undone. Used by the writer's files only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tables/cursor/data_cursor.h"

namespace vt::tables {

// Runs one undo step on its own: one that fails too leaves the rest to
// repair rather than hiding the first error.
template <typename TStep>
void AttemptUndoStep(TStep&& step) {
  try {
    step();
  } catch (...) {
  }
}

// The BLOB buffers' chains and sequence numbers, and the images of every
// block the save may overwrite: the old chains of the modified buffers and
// as many blocks from the head of the free chain as the new data takes
// beyond the old chains' blocks, which the save writes over first. A
// save of no data (every modified buffer emptied, as in a delete) takes no
// block, so the released chains keep their data: their release notes each
// block's link and owner instead, as it walks the chain.
struct TDataCursor::TBlobUndo {
  struct TBufferState {
    int32_t handle = 0;
    int32_t firstBlock = 0;
    int32_t sequence = 0;
    bool modified = false;
  };
  std::vector<TBufferState> buffers;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> blocks;
  bool logReleases = false;
  std::vector<TBlobFile::TReleasedBlock> released;
  int32_t firstFree = 0;
  int32_t blockCount = 0;
  bool taken = false;
};

struct TDataCursor::TAppendUndo {
  std::vector<std::pair<int, std::vector<uint8_t>>> insertedKeys;
  TRecord* slot = nullptr;  // pinned while the append fills it
  bool slotTaken = false;
  bool newSlot = false;
  int32_t oldSlotAutoInc = 0;
  bool counted = false;
  std::vector<TWordChange> words;
  TBlobUndo blobs;
  int32_t lastAutoInc = 0;
  int32_t firstFree = 0;
};

}  // namespace vt::tables
