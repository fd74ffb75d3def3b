// The stream a table engine dataset hands out for a BLOB, memo or graphic
// field: reads and writes the field's BLOB in the record buffer of the
// dataset's state through the cursor's open BLOB buffers, which hold the
// changes until the record is posted or cancelled.
//
// A stream made without a record buffer stays closed: reads give 0 bytes,
// writes are ignored. Seek checks no bounds; a read past the end gives 0
// bytes, and a position before the start reads and writes nothing (a read
// answers 0 bytes, a write raises 9998). Engine failures arrive as
// EVTDBEngineError with the field's name. Used by the dataset's thread.
#pragma once

#include <cstdint>

#include "tables/base/byte_room.h"
#include "tables/dataset/field.h"
#include "tables/dataset/stream.h"

namespace vt::tables {

class TVTDBDataSet;

class TVTDBBlobStream : public platform::TStream {
 public:
  // bmWrite empties the BLOB, so that writing replaces the whole content.
  // Write modes: "Field %s cannot be modified." for a read-only field,
  // "Table is not in edit or insert mode." outside edit and insert.
  // `dataSet` is the field's data set.
  TVTDBBlobStream(TVTDBDataSet& dataSet, platform::TBlobField& field, platform::TBlobStreamMode mode);
  ~TVTDBBlobStream() override;
  TVTDBBlobStream(const TVTDBBlobStream&) = delete;
  TVTDBBlobStream& operator=(const TVTDBBlobStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, platform::TStreamOrigin origin) override;
  // Cuts the BLOB at `size` (the position stays).
  void SetSize(int64_t size) override;

  // Cuts the BLOB at the position.
  void Truncate();
  int64_t GetSize();
  // Reads the whole BLOB from its start: `room` is asked for place for its
  // size, and once more with the bytes read when fewer arrived.
  void ReadWhole(TByteRoom room);
  // ReadWhole of a read stream on the field, for a value the stream would
  // open from the record's stored chain: read straight from there, without
  // a stream or an open BLOB buffer. False, room not asked, for any other
  // value and when the read fails (a stream then reports the failure).
  static bool ReadStoredWhole(TVTDBDataSet& dataSet, platform::TBlobField& field, TByteRoom room);

 private:
  void CutAt(int64_t length);
  void CheckResult(uint16_t code) const;

  platform::TBlobField& field_;
  TVTDBDataSet& dataSet_;
  uint8_t* record_ = nullptr;
  int fieldNo_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  int64_t position_ = 0;
  // The size the BLOB had when this stream opened it; -1 when the stream
  // works on a buffer opened before it.
  int64_t openedSize_ = -1;
};

}  // namespace vt::tables
