/*
 * Builds the data, index and BLOB files as byte vectors in memory, and WriteOldTable then saves
 * them. BuildOldTable starts from zero-filled bytes, so whatever is not written reads as zero. It
 * fills the record slots first, appending BLOB chains as it meets them, because the headers need
 * totals known only afterwards. Scrambling comes last, since it works on finished bytes. Offsets
 * and record length both come from OldWidth, which keeps definitions and records in agreement.
 */
#include "tests/support/old_table_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/byte_order.h"

namespace vt::testing {
namespace {

using platform::WriteLittleEndian16;
using platform::WriteLittleEndian32;
using platform::WriteLittleEndian64;

constexpr uint8_t kBlob = 3;
constexpr uint8_t kBcd = 8;
constexpr uint8_t kInteger = 6;
constexpr uint8_t kAutoInc = 29;
constexpr size_t kHeaderSize = 127;
constexpr size_t kBlobHeaderSize = 512;
constexpr size_t kBlockHeaderSize = 18;
constexpr size_t kPageSize = 4096;

bool IsAutoInc(const TOldFieldLayout& field) {
  // Such a field takes no room among the record's values: its number sits in the slot's own first
  // 9 bytes.
  return field.type == kInteger && field.subType == kAutoInc;
}

// The stored size of a field's value, by its type.
size_t ValueSize(const TOldFieldLayout& field) {
  // Type 1 needs a length byte besides its text, so size 20 gives 21. For BLOB and BCD fields this
  // is not the width in an old record; OldWidth handles those itself.
  switch (field.type) {
    case 1:
      return field.size + 1u;
    case 2:
    case 6:
    case 10:
    case 13:
      return 4;
    case 3:
    case 7:
    case 11:
    case 18:
      return 8;
    case 4:
    case 5:
    case 12:
      return 2;
    case 8:
      return 34;
    case 14:
      return 10;
    default:
      return field.size;
  }
}

// Bytes of a field in an old record: a has-value byte and its value.
size_t OldWidth(const TOldFieldLayout& field, uint8_t version) {
  // Width 0 marks a field with no place of its own. A BLOB field takes the has-value byte and a
  // 4-byte offset, plus a 4-byte sequence number in version 4.
  if (IsAutoInc(field)) return 0;
  if (field.type == kBlob) return version == 4 ? 9 : 5;
  if (field.type == kBcd) return 9;
  return ValueSize(field) + 1;
}

// Writes a length byte and then the text, cut to width - 1 bytes: a width of 31 keeps 30. The rest
// of the room is left as it was, so the target must already be zeroed. The width must be at least
// 1.
void PutShort(uint8_t* at, size_t width, const std::string& text) {
  const size_t length = std::min(text.size(), width - 1);
  at[0] = static_cast<uint8_t>(length);
  std::memcpy(at + 1, text.data(), length);
}

// Wraps modulo 2^32, so -1 becomes 0xFFFFFFFF.
uint32_t U32(int64_t value) {
  return static_cast<uint32_t>(value);
}

void WriteFields(const TOldTableLayout& layout, const std::vector<uint16_t>& offsets, std::vector<uint8_t>& data) {
  const bool wide = layout.version >= 3;
  const size_t size = wide ? 768 : 265;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const TOldFieldLayout& f = layout.fields[i];
    uint8_t* d = &data[kHeaderSize + i * size];
    WriteLittleEndian16(d, static_cast<uint32_t>(i + 1));
    PutShort(d + 2, 31, f.name);
    d[84] = f.type;
    d[85] = f.subType;
    d[86] = f.size;
    d[87] = f.decimals;
    // OldFieldOffsets reports 0 for an auto-increment field, but the definition must point at byte
    // 5 of the slot, where BuildOldTable puts the number.
    const uint16_t offset = IsAutoInc(f) ? 5 : offsets[i];
    if (wide) {
      d[88] = static_cast<uint8_t>(ValueSize(f));
      d[89] = f.decimals;
      WriteLittleEndian16(d + 90, offset);
      d[92] = f.required;
      if (layout.version == 4) d[93] = f.charCase;
      PutShort(d + 94, 51, f.minValue);
      PutShort(d + 145, 51, f.maxValue);
      PutShort(d + 196, 51, f.defaultValue);
    } else {
      WriteLittleEndian16(d + 88, offset);
      d[90] = f.required;
      PutShort(d + 92, 51, f.minValue);
      PutShort(d + 143, 51, f.maxValue);
      PutShort(d + 194, 51, f.defaultValue);
    }
  }
}

// Appends a chain of blocks holding `bytes`; the byte offset of its first
// block.
uint32_t AppendChain(const std::string& bytes, uint32_t blockSize, int32_t owner, std::vector<uint8_t>& blobs) {
  // A block of 512 bytes carries 494, so 1000 bytes take three blocks with 494, 494 and 12. Empty
  // input would still take one block. The block size must be larger than the 18-byte block header.
  const size_t capacity = blockSize - kBlockHeaderSize;
  const size_t count = std::max<size_t>(1, (bytes.size() + capacity - 1) / capacity);
  const size_t firstAt = blobs.size();
  // All blocks are added at once, so the block pointers below stay valid while the chain is
  // filled.
  blobs.resize(blobs.size() + count * blockSize, 0);
  for (size_t b = 0; b < count; ++b) {
    uint8_t* block = &blobs[firstAt + b * blockSize];
    const size_t at = firstAt + b * blockSize;
    // A link of 0 means no neighbour, which is unambiguous because offset 0 belongs to the file
    // header. Three 512-byte blocks starting at 512 have previous links 0, 512, 1024 and next
    // links 1024, 1536, 0.
    WriteLittleEndian32(block, b == 0 ? 0 : U32(at - blockSize));
    WriteLittleEndian32(block + 4, b + 1 == count ? 0 : U32(at + blockSize));
    const size_t used = std::min(capacity, bytes.size() - b * capacity);
    WriteLittleEndian16(block + 8, static_cast<uint32_t>(used));
    WriteLittleEndian32(block + 10, U32(owner));
    // The total length stands in the first block only; the others hold 0 there.
    WriteLittleEndian32(block + 14, b == 0 ? U32(static_cast<int64_t>(bytes.size())) : 0);
    std::memcpy(block + kBlockHeaderSize, bytes.data() + b * capacity, used);
  }
  return U32(static_cast<int64_t>(firstAt));
}

std::vector<uint8_t> BuildIndex(const TOldTableLayout& layout) {
  const bool wide = layout.version >= 3;
  std::vector<uint8_t> index(wide ? kPageSize : 2560, 0);
  WriteLittleEndian32(index.data(), 7);
  index[8] = layout.version;
  WriteLittleEndian32(&index[9], 2);  // one page follows
  // The count leaves out the primary index. The test for an empty list keeps 0 - 1 from wrapping
  // to 255.
  index[13] = static_cast<uint8_t>(layout.indexes.empty() ? 0 : layout.indexes.size() - 1);
  for (size_t i = 0; i < layout.indexes.size(); ++i) {
    const TOldIndexLayout& x = layout.indexes[i];
    // The first index is stored as unique whatever its layout says.
    const bool unique = x.unique || i == 0;
    if (wide) {
      // There is room for 33 definitions: 14 + 120 x 33 = 3974, where the row count begins.
      uint8_t* d = &index[14 + 120 * i];
      PutShort(d, 31, x.name);
      WriteLittleEndian16(d + 31, 99);  // a key size that the upgrade recomputes
      d[33] = x.descending;
      d[34] = x.caseInsensitive;
      d[35] = unique;
      d[37] = static_cast<uint8_t>(x.fields.size());
      for (size_t k = 0; k < x.fields.size(); ++k) {
        // The layout has one direction for the whole index, so it is repeated for each key field.
        // The field numbers start 16 bytes further on, which leaves room for 16 fields.
        d[38 + k] = x.descending;
        WriteLittleEndian16(d + 54 + 2 * k, x.fields[k]);
      }
      WriteLittleEndian32(d + 86, 1);
    } else {
      uint8_t* d = &index[14 + 76 * i];
      PutShort(d, 31, x.name);
      d[31] = 99;
      d[32] = x.descending;
      d[33] = x.caseInsensitive;
      d[34] = unique;
      d[35] = static_cast<uint8_t>(x.fields.size());
      for (size_t k = 0; k < x.fields.size(); ++k) WriteLittleEndian16(d + 36 + 2 * k, x.fields[k]);
      WriteLittleEndian32(d + 68, 1);
    }
  }
  if (wide) {
    WriteLittleEndian32(&index[3974], static_cast<uint32_t>(layout.rows.size()));
    // Set when the primary index exists but names no fields.
    index[3978] = !layout.indexes.empty() && layout.indexes[0].fields.empty();
  }
  // A page the old trees used: nothing of it may reach the new file.
  index.resize(index.size() + kPageSize, 0xAB);
  return index;
}

}  // namespace

std::string Int32Cell(int32_t value) {
  std::string bytes(4, '\0');
  WriteLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
  return bytes;
}

std::string Int64Cell(int64_t value) {
  std::string bytes(8, '\0');
  WriteLittleEndian64(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint64_t>(value));
  return bytes;
}

std::string PackedDecimalCell(int64_t packed) {
  // The number is stored as passed. The caller has already attached the digit that counts the
  // decimals, so 12.34 arrives here as 12342.
  return Int64Cell(packed);
}

std::vector<uint16_t> OldFieldOffsets(const TOldTableLayout& layout) {
  std::vector<uint16_t> offsets;
  // Values start after the deleted byte, the 4-byte link and the 4-byte auto-increment number. In
  // version 2, an auto-increment field, a type 1 field of size 20 and a BLOB field get 0, 9 and
  // 31, and the record length is 36.
  size_t next = 9;
  for (const TOldFieldLayout& field : layout.fields) {
    const size_t width = OldWidth(field, layout.version);
    offsets.push_back(width == 0 ? 0 : static_cast<uint16_t>(next));
    next += width;
  }
  return offsets;
}

uint16_t OldRecordLength(const TOldTableLayout& layout) {
  size_t length = 9;
  for (const TOldFieldLayout& field : layout.fields) length += OldWidth(field, layout.version);
  return static_cast<uint16_t>(length);
}

TOldTableFiles BuildOldTable(const TOldTableLayout& layout) {
  TOldTableFiles files;
  const std::vector<uint16_t> offsets = OldFieldOffsets(layout);
  const size_t recordLength = OldRecordLength(layout);
  const size_t definitionSize = layout.version >= 3 ? 768 : 265;
  const size_t slotsStart = kHeaderSize + definitionSize * layout.fields.size();
  int blobFields = 0;
  for (const TOldFieldLayout& field : layout.fields) blobFields += field.type == kBlob ? 1 : 0;

  std::vector<uint8_t>& data = files.data;
  data.assign(slotsStart + recordLength * layout.rows.size(), 0);
  // Without BLOB fields the vector stays empty, and WriteOldTable then writes no BLOB file. With
  // them the header must be in place first, so that the first chain starts at 512.
  if (blobFields > 0) files.blobs.assign(kBlobHeaderSize, 0);
  int32_t lastAutoInc = 0;
  int32_t firstFree = 0;
  for (size_t r = 0; r < layout.rows.size(); ++r) {
    const TOldRow& row = layout.rows[r];
    const int32_t k = static_cast<int32_t>(r + 1);
    uint8_t* record = &data[slotsStart + r * recordLength];
    record[0] = row.deleted;
    // A live slot stores its own number, a deleted one the number of the deleted slot before it.
    // With rows 2 and 4 deleted, slot 2 holds 0, slot 4 holds 2, and the header's free list starts
    // at 4.
    WriteLittleEndian32(record + 1, U32(row.deleted ? firstFree : k));
    if (row.deleted) firstFree = k;
    WriteLittleEndian32(record + 5, U32(row.autoInc));
    // Deleted rows count towards the maximum too.
    lastAutoInc = std::max(lastAutoInc, row.autoInc);
    int j = 0;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
      const TOldFieldLayout& field = layout.fields[i];
      if (IsAutoInc(field)) continue;
      uint8_t* at = record + offsets[i];
      const std::optional<std::string>& cell = i < row.cells.size() ? row.cells[i] : std::nullopt;
      if (field.type == kBlob) {
        // j advances for a BLOB field even when its cell is empty, so numbers depend on position
        // alone. Row 3 of a table with two BLOB fields and first sequence 1000 gets 1004 and 1005.
        const int32_t sequence = layout.firstSequence + (k - 1) * blobFields + j++;
        // An empty cell is stored like a missing one: has-value byte and block offset stay 0,
        // though version 4 still writes the sequence number.
        if (cell && !cell->empty()) {
          at[0] = 1;
          const int32_t owner = layout.version == 4 ? sequence : 0;
          WriteLittleEndian32(at + 1, AppendChain(*cell, layout.blobBlockSize, owner, files.blobs));
        }
        if (layout.version == 4) WriteLittleEndian32(at + 5, U32(sequence));
        continue;
      }
      if (!cell) continue;
      at[0] = 1;
      // The has-value byte is not part of the room for the value. A longer cell is cut, and a
      // shorter one leaves zeros behind it.
      const size_t width = OldWidth(field, layout.version) - 1;
      std::memcpy(at + 1, cell->data(), std::min(width, cell->size()));
    }
  }

  WriteLittleEndian32(&data[0], 3);
  WriteLittleEndian32(&data[4], layout.blobBlockSize);
  data[8] = layout.version;
  WriteLittleEndian32(&data[9], U32(firstFree));
  WriteLittleEndian32(&data[13], U32(static_cast<int64_t>(layout.rows.size()) + 1));
  WriteLittleEndian32(&data[17], U32(lastAutoInc));
  WriteLittleEndian16(&data[21], static_cast<uint32_t>(recordLength));
  WriteLittleEndian16(&data[23], static_cast<uint32_t>(layout.fields.size()));
  WriteLittleEndian16(&data[25], static_cast<uint32_t>(blobFields));
  PutShort(&data[35], 51, layout.description);
  WriteLittleEndian16(&data[103], layout.languageId);
  WriteLittleEndian16(&data[105], layout.sortId);
  WriteFields(layout, offsets, data);

  if (blobFields > 0) {
    WriteLittleEndian32(&files.blobs[0], 5);
    files.blobs[8] = layout.version;
    // The size is final only after the row loop has appended every chain.
    WriteLittleEndian32(&files.blobs[13], U32(static_cast<int64_t>(files.blobs.size())));
  }
  files.index = BuildIndex(layout);
  // Encryption needs a callable scrambler; an empty std::function would throw here. The data
  // header itself stays readable, with the flag at byte 86 and up to 16 password bytes after it.
  if (layout.encrypted) {
    data[86] = 1;
    std::memcpy(&data[87], layout.storedPassword.data(), std::min<size_t>(16, layout.storedPassword.size()));
    layout.scramble(TOldScrambledPart::kDefinitions, &data[kHeaderSize], slotsStart - kHeaderSize);
    for (size_t r = 0; r < layout.rows.size(); ++r)
      layout.scramble(TOldScrambledPart::kRecord, &data[slotsStart + r * recordLength], recordLength);
    // The header only: the page behind it is filler.
    layout.scramble(TOldScrambledPart::kIndexHeader, files.index.data(), layout.version >= 3 ? kPageSize : 2560);
    if (blobFields > 0) {
      layout.scramble(TOldScrambledPart::kBlobHeader, files.blobs.data(), kBlobHeaderSize);
      // The file is its header plus whole blocks, so stepping by the block size reaches each block
      // once, whichever chain it belongs to.
      for (size_t at = kBlobHeaderSize; at + layout.blobBlockSize <= files.blobs.size(); at += layout.blobBlockSize)
        layout.scramble(TOldScrambledPart::kBlobBlock, &files.blobs[at], layout.blobBlockSize);
    }
  }
  return files;
}

void WriteOldTable(const std::string& folder, const std::string& name, const TOldTableLayout& layout) {
  const TOldTableFiles files = BuildOldTable(layout);
  auto write = [&](const std::string& extension, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder + "/" + name + extension, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name + extension);
  };
  write(".DAT", files.data);
  write(".IDX", files.index);
  if (!files.blobs.empty()) write(".BLB", files.blobs);
}

}  // namespace vt::testing
