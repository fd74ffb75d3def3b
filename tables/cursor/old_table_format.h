// The stored forms of table versions 0 to 4, as the upgrade to version 5
// reads them: the one place that knows them. Everything not drawn here is
// laid out as in version 5 (tables/storage/data_header.h, index_file.h,
// blob_file.h, blob_block.h). Integers are little-endian.
//
// Data header (127 bytes, every version): read are the BLOB block size (4),
// the version (8), the next record number (13), the record length (21), the
// field count (23), the BLOB field count (25), the encrypted flag (86) and
// password (87), the language and sort ids (103, 105).
//
// Field definitions: versions 3 and 4 use the 768-byte definition of version
// 5 (version 3 without the character-case byte); versions 0 to 2 a 265-byte
// one:
//   0   uint16  field number        2   31  name (short string)
//   33  51      description         84  type   85 subtype   86 size
//   87  uint8   decimals            88  uint16 record offset
//   90  uint8   required            92  51  minimum text
//   143 51      maximum text        194 51  default text
//
// Records: the first 9 bytes as in version 5. A BCD field holds a has-value
// byte and an 8-byte packed decimal; a BLOB field a has-value byte and a
// 4-byte byte offset into the BLOB file, followed in version 4 (only) by the
// 4-byte BLOB sequence number. Other fields as in version 5.
//
// Index header: versions 3 and 4 as in version 5 (4096 bytes); versions 0 to
// 2 use 2560 bytes: 0 change counter, 8 version, 9 next page, 13 secondary
// index count, then from 14 one 76-byte definition per index (primary first):
//   0   31  name                31  key size (1 byte)   32 descending
//   33  case-insensitive        34  unique              35 key field count
//   36  16 x uint16 field numbers                       68 root page
//   72  first free page
//
// BLOB file: header and blocks keep the version-5 layout, but its pointers
// (the header's first free and next block, each block's previous and next)
// are byte offsets: block n lies at 512 + (n - 1) x B.
//
// Nothing here trusts the files: every count and offset is checked against
// the sizes of the files before anything is converted, and each reader
// answers VTDB_HEADERCORRUPT rather than reading past what it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/expr/field_definition.h"
#include "tables/storage/data_header.h"
#include "tables/storage/index_file.h"

namespace vt::tables {

inline constexpr uint8_t kLastOldTableVersion = 4;
inline constexpr size_t kOldFieldDefinitionSize = 265;
inline constexpr size_t kOldIndexHeaderSize = 2560;
inline constexpr size_t kOldIndexDefinitionSize = 76;

// One field of an old table: its version-5 definition (physical size and new
// offset computed, value texts still as stored) and its bytes in the old
// record (none for an auto-increment field).
struct TOldField {
  TFieldDefinition definition;
  uint16_t oldOffset = 0;
  uint16_t oldWidth = 0;
};

// Block pointers of an old BLOB file: byte offsets that must name one of the
// file's blocks.
struct TOldBlobGeometry {
  uint32_t blockSize = 512;
  int32_t blockCount = 0;
  // The block number of offset x: 0 for x = 0, -1 when x is not
  // 512 + k x B for a block k of the file.
  int32_t BlockNumberOf(uint32_t offset) const;
};

struct TOldDataLayout {
  TDataHeader header;  // as stored
  uint8_t version = 0;
  uint16_t blobBlockSize = 512;  // 0 in the header reads as 512
  size_t definitionSize = 0;     // 768 or 265
  int32_t slotCount = 0;
  uint16_t oldRecordSize = 0;
  uint16_t newRecordSize = 0;
  std::vector<TOldField> fields;

  // Where the definitions end and the record slots begin.
  int64_t DefinitionsEnd() const;
  int64_t SlotOffset(int32_t k) const { return DefinitionsEnd() + int64_t{k - 1} * oldRecordSize; }
};

// The header of an old data file of `fileSize` bytes: VTDB_HEADERCORRUPT for
// a BLOB block size of 1 to 63 or above 65535, more than 1024 fields or 128
// BLOB fields, a record length below 9, or definitions and record slots that
// pass the end of the file. Fills the header values of `layout`.
TErrorCode ReadOldDataHeader(const uint8_t* header, int64_t fileSize, TOldDataLayout& layout);
// The field definitions (`layout.fields.size()` is set from the header's
// count; `bytes` holds count x definitionSize bytes, unscrambled):
// VTDB_HEADERCORRUPT for a field whose old bytes pass the old record, a BLOB
// field count unlike the header's, or a new record above 65535 bytes.
TErrorCode ReadOldFieldDefinitions(const uint8_t* bytes, TOldDataLayout& layout);

// The new record image of old slot k (newRecordSize bytes from an
// oldRecordSize image). BLOB fields of versions 0 to 3 get the sequence
// number (k - 1) x BLOB field count + j; references become block numbers,
// and one that names no block becomes 0 (no value): `droppedReferences`
// counts them.
void ConvertOldRecord(const TOldDataLayout& layout, const TOldBlobGeometry& blobs, int32_t k, const uint8_t* oldImage,
                      uint8_t* newImage, int& droppedReferences);

// An old index header: the definitions of slots 0..secondaryCount as version
// 5 holds them (key sizes from the new field definitions, no pages), the text
// index's key fields (versions 3 and 4) and whether the table keys its
// records internally.
struct TOldIndexHeader {
  int secondaryCount = 0;
  std::vector<TIndexDefinition> definitions;
  TIndexDefinition text;
  bool internalPrimary = false;
};

// `bytes` holds `size` bytes from the start of the index file (at least the
// header of the version, else VTDB_HEADERCORRUPT), as do more than 30
// secondary indexes or more than 16 key fields.
TErrorCode ReadOldIndexHeader(const uint8_t* bytes, size_t size, uint8_t version,
                              const std::vector<TFieldDefinition>& fields, TOldIndexHeader& header);

// The 512-byte header of an old BLOB file of `fileSize` bytes with blocks of
// `blockSize`: VTDB_HEADERCORRUPT when the next-block offset is not 512 + k x
// B or passes the end of the file. Fills the geometry.
TErrorCode ReadOldBlobHeader(const uint8_t* header, int64_t fileSize, uint32_t blockSize, TOldBlobGeometry& geometry);
// Turn the header's and a block's pointers into block numbers in place
// (version 5); each pointer that names no block becomes 0 and is counted.
void ConvertOldBlobHeader(const TOldBlobGeometry& geometry, uint8_t* header, int& droppedPointers);
void ConvertOldBlock(const TOldBlobGeometry& geometry, uint8_t* block, int& droppedPointers);

}  // namespace vt::tables
