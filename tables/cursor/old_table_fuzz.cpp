// The readers of the old table layouts over arbitrary bytes: the input is
// taken as a data file (header, definitions, first record), as an index
// file of its version and as a BLOB file with its first block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/cursor/old_table_format.h"
#include "tables/storage/blob_file.h"

using namespace vt::tables;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kDataHeaderSize) return 0;
  const auto fileSize = static_cast<int64_t>(size);
  TOldDataLayout layout;
  std::vector<TFieldDefinition> fields;
  if (ReadOldDataHeader(data, fileSize, layout) == VTDB_NONE &&
      ReadOldFieldDefinitions(data + kDataHeaderSize, layout) == VTDB_NONE) {
    for (const TOldField& field : layout.fields) fields.push_back(field.definition);
    TOldBlobGeometry geometry;
    geometry.blockSize = layout.blobBlockSize;
    geometry.blockCount = 3;
    if (layout.slotCount > 0) {
      std::vector<uint8_t> record(layout.newRecordSize);
      int dropped = 0;
      ConvertOldRecord(layout, geometry, 1, data + layout.SlotOffset(1), record.data(), dropped);
    }
  }
  TOldIndexHeader index;
  ReadOldIndexHeader(data, size, data[8], fields, index);
  if (size >= kBlobHeaderSize) {
    const uint32_t blockSize = 64 + data[4];
    TOldBlobGeometry geometry;
    if (ReadOldBlobHeader(data, fileSize, blockSize, geometry) == VTDB_NONE) {
      std::vector<uint8_t> header(data, data + kBlobHeaderSize);
      int dropped = 0;
      ConvertOldBlobHeader(geometry, header.data(), dropped);
      if (geometry.blockCount > 0) {
        std::vector<uint8_t> block(data + kBlobHeaderSize, data + kBlobHeaderSize + blockSize);
        ConvertOldBlock(geometry, block.data(), dropped);
      }
    }
  }
  return 0;
}
