// Doubles of the shared table and the cursor for the storage files' tests,
// and small builders of field definitions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tables/expr/field_definition.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/storage_owner.h"

namespace vt::tables::testing {

class TOwnerDouble : public TStorageOwner {
 public:
  const TStorageSettings& Settings() const override { return settings; }
  std::string TableName() const override { return "T"; }
  std::string DirectoryName() const override { return "D"; }
  void MarkWritten() override { written = true; }
  bool Written() const override { return written; }
  bool Exclusive() const override { return exclusive; }
  bool WriteLocked() const override { return writeLocked; }
  bool TransactionLocked() const override { return transactionLocked; }
  bool InternalPrimary() const override { return internalPrimary; }
  double LocalNow() const override { return now; }

  TStorageSettings settings;
  bool written = false;
  bool exclusive = false;
  bool writeLocked = false;
  bool transactionLocked = false;
  bool internalPrimary = false;
  double now = 693594.5;  // LastUpdated 0.5
};

class TCursorDouble : public TStorageCursor {
 public:
  bool TableChanged() override {
    ++changeChecks;
    return changed;
  }
  void ReportRepairLog(std::string_view line) override { log.emplace_back(line); }

  bool changed = false;
  int changeChecks = 0;
  std::vector<std::string> log;
};

// A field with its stored size computed; offsets are laid out by LayOut.
inline TFieldDefinition Field(const std::string& name, uint8_t type, uint8_t size = 0, uint8_t subType = 0) {
  TFieldDefinition field;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  field.SubType = subType;
  ComputeFieldStoredSize(field);
  CopyFieldScale(field);
  return field;
}

// Numbers the fields and gives each its offset: auto-increment fields 5,
// the others one after another from 9.
inline std::vector<TFieldDefinition> LayOut(std::vector<TFieldDefinition> fields) {
  uint16_t offset = 9;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& field = fields[i];
    field.FieldNumber = static_cast<uint16_t>(i + 1);
    if (field.DataType == kFieldTypeInteger && field.SubType == kSubTypeAutoInc) {
      field.Offset = 5;
    } else {
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + field.PhysicalSize + 1);
    }
  }
  return fields;
}

// The bytes a hand-drawn dump describes: "length N", then lines of
// "offset: hex bytes" (the offset decimal, a sum allowed), "#" starting a
// comment; bytes not listed are zero. Empty when the file cannot be read.
inline std::vector<uint8_t> ReadHexDump(const std::string& path) {
  std::ifstream in(path);
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.rfind("length", 0) == 0) {
      bytes.assign(std::stoul(line.substr(6)), 0);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t offset = 0;
    std::stringstream sum(line.substr(0, colon));
    for (std::string term; std::getline(sum, term, '+');) offset += std::stoul(term);
    std::stringstream hex(line.substr(colon + 1));
    for (std::string byte; hex >> byte; ++offset)
      bytes.at(offset) = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
  }
  return bytes;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The five fields of the golden data file.
inline std::vector<TFieldDefinition> FiveFields() {
  return LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 20),
                 Field("FILESIZE", kFieldTypeLargeInt), Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo),
                 Field("ADDED", kFieldTypeTimestamp)});
}

// Stores `data` as a chain of fresh blocks owned by `owner`; the first
// block's number.
inline int32_t StoreBlob(TBlobFile& file, const std::string& data, int32_t owner) {
  const size_t capacity = file.GetDataCapacity();
  int32_t first = 0;
  TBlock* previous = nullptr;
  size_t at = 0;
  do {
    TBlock* block = file.AllocateBlock(nullptr);
    const size_t count = std::min(capacity, data.size() - at);
    block->WriteData(0, static_cast<int>(count), reinterpret_cast<const uint8_t*>(data.data() + at));
    block->SetUsed(static_cast<uint16_t>(count));
    block->SetOwner(owner);
    if (previous == nullptr) {
      first = block->BlockNumber;
      block->SetTotalLength(static_cast<int32_t>(data.size()));
    } else {
      previous->SetNext(block->BlockNumber);
      block->SetPrevious(previous->BlockNumber);
      file.ReleaseBlock(previous);
    }
    previous = block;
    at += count;
  } while (at < data.size());
  file.ReleaseBlock(previous);
  return first;
}

// A BLOB file that counts its reads (a batch's pieces each, and the
// batches apart) and writes.
class TCountingBlobFile : public TBlobFile {
 public:
  using TBlobFile::TBlobFile;
  int64_t ReadBuffer(void* buffer, int64_t count, bool allowShort) override {
    ++reads;
    return TBlobFile::ReadBuffer(buffer, count, allowShort);
  }
  void ReadPieces(std::span<TReadPiece> pieces) override {
    reads += static_cast<int>(pieces.size());
    ++batches;
    TBlobFile::ReadPieces(pieces);
  }
  int batches = 0;
  void WriteBuffer(const void* buffer, int64_t count) override {
    ++writes;
    TBlobFile::WriteBuffer(buffer, count);
  }
  int reads = 0;
  int writes = 0;
};

// The used bytes of each block of a sound chain, in chain order.
inline std::vector<int> ChainUse(TBlobFile& file, int32_t first) {
  std::vector<int> used;
  for (int32_t number = first; number != 0;) {
    TBlock* block = nullptr;
    file.GetBlock(nullptr, number, block, 1, false);
    used.push_back(block->Used);
    number = block->Next;
    file.ReleaseBlock(block);
  }
  return used;
}

}  // namespace vt::tables::testing
