/*
 * Decodes the headers and definitions of old tables and rewrites their records and BLOB blocks for
 * the current layout, working only on buffers the caller has loaded. ReadOldDataHeader comes first
 * and sizes the field list, ReadOldFieldDefinitions then works out where each field lies in the
 * old and the new record, and ConvertOldRecord relies on both without checking again.
 * ReadOldBlobHeader yields the geometry through which byte offsets in records and blocks become
 * block numbers. ReadOldIndexHeader needs the new field definitions, because it computes key sizes
 * from them.
 */
#include "tables/cursor/old_table_format.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/base/numbers.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/data_file.h"

namespace vt::tables {
namespace {

using platform::ReadLittleEndian16;
using platform::ReadLittleEndian32;
using platform::ReadLittleEndian64;
using platform::WriteLittleEndian32;

constexpr uint32_t kMinBlobBlockSize = 64;
constexpr uint32_t kMaxBlobBlockSize = 65535;
constexpr uint32_t kDefaultBlobBlockSize = 512;
constexpr size_t kMaxRecordSize = 65535;
constexpr uint16_t kRecordFieldsStart = 9;
// Lies within the 9 leading bytes that are copied as a whole, so an auto-increment field needs no
// bytes of its own.
constexpr uint16_t kAutoIncOffset = 5;
constexpr size_t kBcdFormSize = 34;

// Old 265-byte field definition.
constexpr size_t kOldFieldNumber = 0;
constexpr size_t kOldFieldName = 2;
// Widths cover the whole slot: the name at 2 ends at 33, where the description starts, and 33 + 51
// = 84 is the type.
constexpr size_t kOldNameWidth = 31;
constexpr size_t kOldDescription = 33;
constexpr size_t kOldTextWidth = 51;
constexpr size_t kOldDataType = 84;
constexpr size_t kOldSubType = 85;
constexpr size_t kOldSize = 86;
constexpr size_t kOldDecimals = 87;
constexpr size_t kOldOffset = 88;
constexpr size_t kOldRequired = 90;
constexpr size_t kOldMinValue = 92;
constexpr size_t kOldMaxValue = 143;
constexpr size_t kOldDefaultValue = 194;

// Index headers.
constexpr size_t kIndexSecondaryCount = 13;
// The primary and 30 secondary definitions of 76 bytes end at 14 + 31 x 76 = 2370, within the 2560
// bytes of the old header.
constexpr size_t kIndexDefinitionsStart = 14;
// Lies beyond the end of a 2560-byte header, so it may be read for versions 3 and 4 only.
constexpr size_t kInternalPrimaryFlag = 3978;
// Old 76-byte index definition.
constexpr size_t kOldIndexName = 0;
constexpr size_t kOldIndexNameWidth = 31;
constexpr size_t kOldDescending = 32;
constexpr size_t kOldCaseInsensitive = 33;
constexpr size_t kOldUnique = 34;
constexpr size_t kOldKeyFieldCount = 35;
constexpr size_t kOldKeyFields = 36;

// BLOB header and block pointers.
constexpr size_t kBlobVersionByte = 8;
constexpr size_t kBlobFirstFree = 9;
constexpr size_t kBlobNextBlock = 13;
constexpr size_t kBlockPrevious = 0;
constexpr size_t kBlockNext = 4;

// The old offset is handed out separately because field.Offset is later set to the place in the
// new record. The physical size is not known yet; ReadOldFieldDefinitions computes it.
TFieldDefinition DecodeOldFieldDefinition(const uint8_t* block, uint16_t& oldOffset) {
  TFieldDefinition field;
  field.FieldNumber = static_cast<uint16_t>(ReadLittleEndian16(block + kOldFieldNumber));
  field.FieldName = GetShortString(block + kOldFieldName, kOldNameWidth);
  field.FieldDescription = GetShortString(block + kOldDescription, kOldTextWidth);
  field.DataType = block[kOldDataType];
  field.SubType = block[kOldSubType];
  field.Size = block[kOldSize];
  field.Decimals = block[kOldDecimals];
  oldOffset = static_cast<uint16_t>(ReadLittleEndian16(block + kOldOffset));
  field.Required = block[kOldRequired];
  field.MinValue = GetShortString(block + kOldMinValue, kOldTextWidth);
  field.MaxValue = GetShortString(block + kOldMaxValue, kOldTextWidth);
  field.DefaultValue = GetShortString(block + kOldDefaultValue, kOldTextWidth);
  return field;
}

// Bytes of a field in an old record of `version`.
uint16_t OldWidthOf(const TFieldDefinition& field, uint8_t version) {
  // Width 0 marks a field without bytes of its own; the later steps skip it by that.
  if (IsAutoIncField(field)) return 0;
  if (field.DataType == kFieldTypeBlob) return version == kLastOldTableVersion ? 9 : 5;
  if (field.DataType == kFieldTypeBcd) return 9;
  // The extra byte is the has-value byte. PhysicalSize must have been computed before this is
  // called.
  return static_cast<uint16_t>(field.PhysicalSize + 1);
}

// Key bytes of an index over the table's new field definitions; numbers
// that name no field add nothing (the repair drops them).
uint16_t KeySizeOf(const TIndexDefinition& index, int slot, const std::vector<TFieldDefinition>& fields) {
  // KeyFieldCount must already be checked against kMaxKeyFields, as it bounds the reads of
  // KeyFields. The sum is kept wide and capped at the end so that it cannot wrap in 16 bits.
  size_t sum = 0;
  for (int i = 0; i < index.KeyFieldCount; ++i) {
    const uint16_t number = index.KeyFields[static_cast<size_t>(i)];
    if (number == 0 || number > fields.size()) continue;
    sum += GetFieldKeySize(fields[number - 1]) + 1;
  }
  // Slot 0 is the primary index and gets no suffix. A non-unique secondary index over one field
  // with a 4-byte key takes 4 + 1 + 4 = 9 bytes; one without a valid field stays at 0.
  if (slot != 0 && index.Unique == 0 && sum > 0) sum += 4;
  return static_cast<uint16_t>(std::min<size_t>(sum, UINT16_MAX));
}

}  // namespace

// With 512-byte blocks, offset 512 is block 1 and 1536 is block 3, while 1000 gives -1 because it
// falls inside a block. With a block count of 2, 1536 gives -1 as well.
int32_t TOldBlobGeometry::BlockNumberOf(uint32_t offset) const {
  if (offset == 0) return 0;
  // Must precede the subtraction, which would wrap for an offset inside the header, and the
  // division by blockSize.
  if (offset < kBlobHeaderSize || blockSize == 0) return -1;
  const uint32_t distance = offset - static_cast<uint32_t>(kBlobHeaderSize);
  if (distance % blockSize != 0) return -1;
  const int64_t number = int64_t{distance / blockSize} + 1;
  return number <= blockCount ? static_cast<int32_t>(number) : -1;
}

int64_t TOldDataLayout::DefinitionsEnd() const {
  return static_cast<int64_t>(kDataHeaderSize) + static_cast<int64_t>(definitionSize) * header.FieldCount;
}

// `bytes` must hold the whole data header. The layout is usable only after VTDB_NONE; a failure
// leaves it partly filled.
TErrorCode ReadOldDataHeader(const uint8_t* bytes, int64_t fileSize, TOldDataLayout& layout) {
  layout = TOldDataLayout{};
  layout.header = DecodeDataHeader(bytes);
  const TDataHeader& header = layout.header;
  layout.version = header.Version;
  if (header.Version > kLastOldTableVersion) return VTDB_HEADERCORRUPT;
  const uint32_t blockSize = header.BlobBlockSize == 0 ? kDefaultBlobBlockSize : header.BlobBlockSize;
  if (blockSize < kMinBlobBlockSize || blockSize > kMaxBlobBlockSize) return VTDB_HEADERCORRUPT;
  layout.blobBlockSize = static_cast<uint16_t>(blockSize);
  if (header.FieldCount > kMaxFieldCount || header.BlobFieldCount > kMaxBlobFields) return VTDB_HEADERCORRUPT;
  layout.definitionSize = header.Version >= 3 ? kFieldDefinitionSize : kOldFieldDefinitionSize;
  // Tested before the caller fetches the definitions, so their bytes are known to lie within the
  // file.
  if (layout.DefinitionsEnd() > fileSize) return VTDB_HEADERCORRUPT;
  // Each record must hold the 9 leading bytes that ConvertOldRecord copies, and a next record
  // number below 1 would make the slot count negative.
  if (header.RecordSize < kRecordFieldsStart || header.NextRecordNumber < 1) return VTDB_HEADERCORRUPT;
  layout.oldRecordSize = header.RecordSize;
  layout.slotCount = header.NextRecordNumber - 1;
  if (layout.slotCount > kMaxRecordSlots) return VTDB_HEADERCORRUPT;
  // The slot after the last starts where the last one ends. Ten 265-byte definitions end at 127 +
  // 2650 = 2777; three 50-byte records then need a file of at least 2927 bytes.
  if (layout.SlotOffset(layout.slotCount + 1) > fileSize) return VTDB_HEADERCORRUPT;
  layout.fields.resize(header.FieldCount);
  return VTDB_NONE;
}

TErrorCode ReadOldFieldDefinitions(const uint8_t* bytes, TOldDataLayout& layout) {
  // Next free offset in the new record. Fields are packed in definition order: physical sizes 4
  // and 8 get offsets 9 and 14, and the record ends at 23.
  size_t next = kRecordFieldsStart;
  int blobFields = 0;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const uint8_t* block = bytes + i * layout.definitionSize;
    TOldField& old = layout.fields[i];
    if (layout.definitionSize == kFieldDefinitionSize) {
      old.definition = DecodeFieldDefinition(block);
      // Saved before Offset is overwritten with the new position below.
      old.oldOffset = old.definition.Offset;
      // The character case came with version 4; the marks of the cursors'
      // field lists never belong to a stored table.
      if (layout.version < kLastOldTableVersion) old.definition.CharCase = 0;
      old.definition.Hidden = 0;
      old.definition.Descending = 0;
    } else {
      old.definition = DecodeOldFieldDefinition(block, old.oldOffset);
    }
    TFieldDefinition& field = old.definition;
    // Has to run before OldWidthOf and the packing below, which both use PhysicalSize.
    ComputeFieldStoredSize(field);
    CopyFieldScale(field);
    old.oldWidth = OldWidthOf(field, layout.version);
    if (field.DataType == kFieldTypeBlob) ++blobFields;
    if (old.oldWidth == 0) {
      field.Offset = kAutoIncOffset;
      continue;
    }
    // ConvertOldRecord reads these bytes unchecked, so this test keeps it inside the old image.
    // The sum is formed in size_t because it can exceed 16 bits.
    if (old.oldOffset < kRecordFieldsStart || size_t{old.oldOffset} + old.oldWidth > layout.oldRecordSize)
      return VTDB_HEADERCORRUPT;
    field.Offset = static_cast<uint16_t>(next);
    next += field.PhysicalSize + 1u;
    // Checked after each field, so the casts of `next` to 16 bits lose nothing.
    if (next > kMaxRecordSize) return VTDB_HEADERCORRUPT;
  }
  // The sequence numbers made for older records multiply by the header's count; they are unique
  // only if it matches the fields.
  if (blobFields != layout.header.BlobFieldCount) return VTDB_HEADERCORRUPT;
  layout.newRecordSize = static_cast<uint16_t>(next);
  return VTDB_NONE;
}

void ConvertOldRecord(const TOldDataLayout& layout, const TOldBlobGeometry& blobs, int32_t k, const uint8_t* oldImage,
                      uint8_t* newImage, int& droppedReferences) {
  // The zeroed image is what leaves a field without a value wherever a case below breaks off
  // early.
  std::memset(newImage, 0, layout.newRecordSize);
  std::memcpy(newImage, oldImage, kRecordFieldsStart);
  const uint32_t blobCount = layout.header.BlobFieldCount;
  uint32_t j = 0;
  for (const TOldField& old : layout.fields) {
    if (old.oldWidth == 0) continue;
    const TFieldDefinition& field = old.definition;
    const uint8_t* source = oldImage + old.oldOffset;
    uint8_t* target = newImage + field.Offset;
    switch (field.DataType) {
      case kFieldTypeBlob: {
        // Counts BLOB fields from 1: in slot 3 of a table with two of them, the second gets (3 -
        // 1) x 2 + 2 = 6.
        ++j;
        // Sequence numbers only came with version 4; older records get the
        // numbers their slot and field position give, unique in the table.
        const uint32_t sequence = layout.version == kLastOldTableVersion
                                      ? ReadLittleEndian32(source + 5)
                                      : static_cast<uint32_t>(uint64_t(k - 1) * blobCount + j);
        int32_t block = blobs.BlockNumberOf(ReadLittleEndian32(source + 1));
        target[0] = source[0];
        // A stored offset of 0 gives block 0 and does not come here; it keeps its has-value byte
        // and is not counted.
        if (block < 0) {
          // Never guess a block: the value is lost rather than another
          // BLOB's blocks adopted.
          block = 0;
          target[0] = 0;
          ++droppedReferences;
        }
        WriteLittleEndian32(target + 1, static_cast<uint32_t>(block));
        WriteLittleEndian32(target + 5, sequence);
        break;
      }
      case kFieldTypeBcd: {
        if (source[0] == 0) break;
        const TCurrency value = PackedDecimalToCurrency(static_cast<int64_t>(ReadLittleEndian64(source + 1)));
        TBcd bcd;
        // The has-value byte is set only after this succeeds, so a value that cannot be converted
        // ends up as no value.
        if (!CurrencyToBcd(field.PhysicalDecimals, bcd, value)) break;
        target[0] = 1;
        target[1] = bcd.precision;
        target[2] = bcd.signSpecialPlaces;
        std::memcpy(target + 3, bcd.fraction.data(), std::min(bcd.fraction.size(), kBcdFormSize - 2));
        break;
      }
      default:
        // The width includes the has-value byte and is the same in both records for these types.
        std::memcpy(target, source, old.oldWidth);
        break;
    }
  }
}

TErrorCode ReadOldIndexHeader(const uint8_t* bytes, size_t size, uint8_t version,
                              const std::vector<TFieldDefinition>& fields, TOldIndexHeader& header) {
  header = TOldIndexHeader{};
  const bool current = version >= 3;
  // This one test covers the fixed offsets read below, together with the limit on the secondary
  // count.
  if (size < (current ? kIndexHeaderSize : kOldIndexHeaderSize)) return VTDB_HEADERCORRUPT;
  header.secondaryCount = bytes[kIndexSecondaryCount];
  if (header.secondaryCount > kMaxSecondaryIndexes) return VTDB_HEADERCORRUPT;
  // Slot 0 is the primary, so the list holds at least one definition once the loop is done.
  for (int slot = 0; slot <= header.secondaryCount; ++slot) {
    TIndexDefinition index;
    if (current) {
      index = TIndexDefinition::Decode(bytes + kIndexDefinitionsStart + kIndexDefinitionSize * size_t(slot));
    } else {
      const uint8_t* p = bytes + kIndexDefinitionsStart + kOldIndexDefinitionSize * size_t(slot);
      index.IndexName = GetShortString(p + kOldIndexName, kOldIndexNameWidth);
      index.Descending = p[kOldDescending];
      // The old form has one direction for the whole index, so each key field takes it over.
      index.KeyFieldDescending.fill(index.Descending);
      index.CaseInsensitive = p[kOldCaseInsensitive];
      index.Unique = p[kOldUnique];
      index.KeyFieldCount = p[kOldKeyFieldCount];
      for (int i = 0; i < kMaxKeyFields; ++i)
        index.KeyFields[size_t(i)] = static_cast<uint16_t>(ReadLittleEndian16(p + kOldKeyFields + 2 * size_t(i)));
    }
    // Must come before KeySizeOf, which runs through KeyFields up to this count.
    if (index.KeyFieldCount > kMaxKeyFields) return VTDB_HEADERCORRUPT;
    // No page of the old file is carried over: the indexes start empty and
    // the repair that ends the upgrade rebuilds them.
    index.RootPage = index.FreePage = index.DataRootPage = 0;
    index.RemoveMark = index.TemporaryIndex = 0;
    index.KeySize = KeySizeOf(index, slot, fields);
    header.definitions.push_back(index);
  }
  if (current) {
    header.internalPrimary = bytes[kInternalPrimaryFlag] != 0;
    header.text = TIndexDefinition::Decode(bytes + kIndexDefinitionsStart + kIndexDefinitionSize * kTextIndex);
    if (header.text.KeyFieldCount > kMaxKeyFields) return VTDB_HEADERCORRUPT;
  } else {
    // The older header has no such flag; a primary index without key fields tells the same.
    header.internalPrimary = header.definitions[0].KeyFieldCount == 0;
  }
  return VTDB_NONE;
}

// On failure the block count stays 0, and BlockNumberOf then accepts no offset but 0.
TErrorCode ReadOldBlobHeader(const uint8_t* header, int64_t fileSize, uint32_t blockSize, TOldBlobGeometry& geometry) {
  geometry = TOldBlobGeometry{};
  geometry.blockSize = blockSize;
  if (blockSize == 0 || fileSize < static_cast<int64_t>(kBlobHeaderSize)) return VTDB_HEADERCORRUPT;
  const uint32_t next = ReadLittleEndian32(header + kBlobNextBlock);
  // A file that never held a block may name none.
  if (next == 0) return VTDB_NONE;
  // The next-block offset is the end of the last block: 2048 with 512-byte blocks means (2048 -
  // 512) / 512 = 3 blocks. The first comparison keeps the unsigned subtraction from wrapping.
  if (next < kBlobHeaderSize || (next - kBlobHeaderSize) % blockSize != 0) return VTDB_HEADERCORRUPT;
  const int64_t count = (next - kBlobHeaderSize) / blockSize;
  if (count > kMaxBlobBlocks || static_cast<int64_t>(kBlobHeaderSize) + count * blockSize > fileSize)
    return VTDB_HEADERCORRUPT;
  geometry.blockCount = static_cast<int32_t>(count);
  return VTDB_NONE;
}

namespace {

// Overwrites the offset with the number in place, so a buffer may be converted only once: a second
// pass would take block numbers for offsets.
void ConvertPointer(const TOldBlobGeometry& geometry, uint8_t* at, int& droppedPointers) {
  int32_t number = geometry.BlockNumberOf(ReadLittleEndian32(at));
  if (number < 0) {
    number = 0;
    ++droppedPointers;
  }
  WriteLittleEndian32(at, static_cast<uint32_t>(number));
}

}  // namespace

void ConvertOldBlobHeader(const TOldBlobGeometry& geometry, uint8_t* header, int& droppedPointers) {
  header[kBlobVersionByte] = kTableVersion;
  ConvertPointer(geometry, header + kBlobFirstFree, droppedPointers);
  // Set from the count, since the stored offset lies one past the last block and BlockNumberOf
  // would reject it. Three blocks give 4, and a file without blocks gives 1.
  WriteLittleEndian32(header + kBlobNextBlock, static_cast<uint32_t>(geometry.blockCount + 1));
}

// Only the two chain pointers in the first 8 bytes change; the rest of the block stays as it is.
void ConvertOldBlock(const TOldBlobGeometry& geometry, uint8_t* block, int& droppedPointers) {
  ConvertPointer(geometry, block + kBlockPrevious, droppedPointers);
  ConvertPointer(geometry, block + kBlockNext, droppedPointers);
}

}  // namespace vt::tables
