// A record image of a table's data file as it is held in memory.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::tables {

class TDataFile;

// A plain holder: the data file owns and recycles its records.
struct TRecord {
  TDataFile* DataFile = nullptr;  // the file the record belongs to
  int32_t RecordNumber = 0;       // the slot's number
  std::vector<uint8_t> Image;     // the record slot's bytes
  // The record's key while a sort runs: per key field its flag byte and key
  // form, then the record-number tail.
  std::vector<uint8_t> SortKey;
};

// The number that orders the data file's record lists.
inline int32_t BufferNumber(const TRecord& record) {
  return record.RecordNumber;
}

}  // namespace vt::tables
