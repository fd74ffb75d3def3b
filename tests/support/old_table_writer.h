// Writes tables of the old table versions 0 to 4 for the upgrade tests, byte
// by byte from the old layouts, without any of the engine's own code:
//
//   data file   127-byte header; field definitions of 265 bytes (versions
//               0-2: number 0, name 2, description 33, type 84, subtype 85,
//               size 86, decimals 87, offset 88, required 90, minimum 92,
//               maximum 143, default 194) or 768 bytes (versions 3-4, the
//               current layout; character case only in version 4); record
//               slots where a BCD field holds an 8-byte packed decimal and a
//               BLOB field a byte offset into the BLOB file, followed by a
//               sequence number in version 4 only.
//   index file  2560-byte header with 76-byte definitions (versions 0-2) or
//               the 4096-byte header with 120-byte ones (3-4), and one page
//               of filler that an upgrade must not carry over.
//   BLOB file   512-byte header and blocks whose pointers are byte offsets.
//
// An encrypted table stores its definitions (one run), each record image,
// the index header and the BLOB header and blocks scrambled; the test hands
// in the scrambler, so that the writer needs none of the engine's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt::testing {

struct TOldFieldLayout {
  std::string name;
  uint8_t type = 1;
  uint8_t subType = 0;
  uint8_t size = 0;
  uint8_t decimals = 0;
  uint8_t required = 0;
  uint8_t charCase = 0;  // stored by version 4 only
  std::string minValue;
  std::string maxValue;
  std::string defaultValue;
};

struct TOldIndexLayout {
  std::string name;  // empty for the primary index (the first one)
  std::vector<uint16_t> fields;
  bool unique = false;
  bool descending = false;
  bool caseInsensitive = false;
};

// One record slot. A cell per field: no value, or for a BLOB field its
// bytes, for a BCD field the 8-byte packed decimal (PackedDecimalCell), for
// any other field its stored bytes (cut or zero-filled to the field). The
// auto-increment field's cell is ignored: `autoInc` is its value.
struct TOldRow {
  std::vector<std::optional<std::string>> cells;
  int32_t autoInc = 0;
  bool deleted = false;
};

// The parts of an encrypted table that are stored scrambled.
enum class TOldScrambledPart { kDefinitions, kRecord, kIndexHeader, kBlobHeader, kBlobBlock };
using TOldScrambler = std::function<void(TOldScrambledPart part, uint8_t* bytes, size_t length)>;

struct TOldTableLayout {
  uint8_t version = 2;
  uint16_t blobBlockSize = 512;
  uint16_t languageId = 0;
  uint16_t sortId = 0;
  std::string description;
  std::vector<TOldFieldLayout> fields;
  std::vector<TOldIndexLayout> indexes;  // the primary first
  std::vector<TOldRow> rows;
  // Version 4 stores sequence numbers: row k's BLOB field j gets
  // firstSequence + (k - 1) x BLOB fields + j - 1, and its blocks that owner.
  int32_t firstSequence = 1000;
  // An encrypted table: the header's password bytes (87-102) as the engine
  // stores them, and the scrambler of every other scrambled part. The
  // description should stay empty (it would be scrambled too).
  bool encrypted = false;
  std::string storedPassword;
  TOldScrambler scramble;
};

struct TOldTableFiles {
  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
  std::vector<uint8_t> blobs;  // empty for a table without BLOB fields
};

TOldTableFiles BuildOldTable(const TOldTableLayout& layout);
// NAME.DAT, NAME.IDX and (with BLOB fields) NAME.BLB in `folder`.
void WriteOldTable(const std::string& folder, const std::string& name, const TOldTableLayout& layout);

// Cell helpers: little-endian integers and the old packed decimal (a number
// whose last decimal digit counts the decimals of the digits before it).
std::string Int32Cell(int32_t value);
std::string Int64Cell(int64_t value);
std::string PackedDecimalCell(int64_t packed);
// Where the old record layout puts each field's has-value byte (0 for an
// auto-increment field), and the record length.
std::vector<uint16_t> OldFieldOffsets(const TOldTableLayout& layout);
uint16_t OldRecordLength(const TOldTableLayout& layout);

}  // namespace vt::testing
