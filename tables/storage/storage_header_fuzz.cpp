// Stored data and BLOB files come from disk as they are: opening, checking,
// verifying and reading a damaged file must end in its data or a clean
// engine error. The first input byte chooses the file kind (even: data
// file; odd: BLOB file, the second byte giving the block size in 64-byte
// steps); the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tables/errors/engine_error.h"
#include "tables/files/file_list.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/data_file.h"

namespace {

using namespace vt::tables;

// Discards the repair log.
class TQuietCursor : public TStorageCursor {
 public:
  bool TableChanged() override { return false; }
  void ReportRepairLog(std::string_view) override {}
};

void PutFile(TFileList& list, const std::string& name, const uint8_t* data, size_t size) {
  TAbstractFile* file = nullptr;
  int32_t id = list.CreateFile(name, true, false, file);
  if (size > 0) file->Write(id, data, static_cast<int64_t>(size));
  list.CloseFile(file, true, id);
}

void TryDataFile(TFileList& list, bool repairOpen, const uint8_t* data, size_t size) {
  PutFile(list, "F.DAT", data, size);
  TDataFile file(nullptr, &list);
  file.inMemory = true;
  file.fileName = "F.DAT";
  file.repairOpen = repairOpen;
  TQuietCursor cursor;
  try {
    file.OpenFile();
    bool refused = false;
    try {
      file.CheckHeader();
    } catch (const EVTDBEngineError&) {
      refused = true;
    }
    file.VerifyHeader(&cursor, true);
    // A refused header opens no table: its record size (perhaps 0) and slot
    // count are not read by anything, so neither are its records.
    if (refused || file.GetRecordSize() == 0) return;
    const int64_t whole = (file.GetFileSize() - file.DataOffset()) / file.GetRecordSize();
    for (int32_t n = 1; n <= std::min<int64_t>({whole, file.GetSlotCount(), 64}); ++n) {
      TRecord* record = nullptr;
      if (file.GetRecord(&cursor, n, TReadDirection::kForward, true, record)) file.ReleaseRecord(record);
    }
    TRecord* fresh = file.AllocateRecord(&cursor);
    file.FreeRecord(fresh);
    file.ReleaseRecord(fresh);
    file.FlushRecords();
  } catch (const EVTDBEngineError&) {
  }
}

void TryBlobFile(TFileList& list, uint16_t blockSize, const uint8_t* data, size_t size) {
  PutFile(list, "F.BLB", data, size);
  TBlobFile file(nullptr, &list);
  file.inMemory = true;
  file.fileName = "F.BLB";
  file.blockSize = blockSize;
  TQuietCursor cursor;
  try {
    file.OpenFile();
    try {
      file.CheckHeader();
    } catch (const EVTDBEngineError&) {
    }
    file.VerifyHeader(&cursor, true);
    const int64_t whole = (file.GetFileSize() - static_cast<int64_t>(kBlobHeaderSize)) / blockSize;
    for (int32_t n = 1; n <= std::min<int64_t>({whole, file.GetBlockCount(), 16}); ++n) {
      TBlock* block = nullptr;
      if (!file.GetBlock(&cursor, n, block, 1, false)) continue;
      const int32_t owner = block->Owner;
      file.ReleaseBlock(block);
      int32_t first = n;
      file.VerifyChain(&cursor, true, false, n, owner, first);
      try {
        file.FreeChain(&cursor, first, false, n, owner);
      } catch (const EVTDBEngineError&) {
      }
    }
    TBlock* fresh = file.AllocateBlock(&cursor);
    if (fresh != nullptr) file.ReleaseBlock(fresh);
    file.FlushBlocks();
  } catch (const EVTDBEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TFileList list;
  if (data[0] % 2 == 0) {
    TryDataFile(list, (data[0] & 2) != 0, data + 1, size - 1);
  } else {
    TryBlobFile(list, static_cast<uint16_t>(64 * (1 + data[1] % 64)), data + 2, size - 2);
  }
  return 0;
}
