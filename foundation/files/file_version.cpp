#include "foundation/files/file_version.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/version_record.h"

namespace vt::foundation {

using platform::ReadBigEndian16;
using platform::ReadBigEndian24;
using platform::ReadBigEndian32;
using platform::ReadLittleEndian16;
using platform::ReadLittleEndian32;
using platform::ReadLittleEndian64;

namespace {

// Caps on what a damaged file can make us read.
constexpr uint64_t kMaxSectionTableBytes = 1 << 20;
constexpr uint64_t kMaxNameTableBytes = 1 << 20;
constexpr uint64_t kMaxVersionRecordBytes = 4096;
constexpr uint64_t kMaxResourceDirectoryEntries = 4096;
// A version block's length is a 16-bit number.
constexpr uint64_t kMaxVersionInfoBytes = 0xFFFF;

// Reads pieces of the file at given offsets; every piece is exactly as long
// as asked or the read fails.
class TPieceReader {
 public:
  explicit TPieceReader(platform::TFile& file) : file_(file), size_(file.Size()) {}

  bool Read(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
    if (size_ < 0 || offset > static_cast<uint64_t>(size_) || length > static_cast<uint64_t>(size_) - offset) {
      return false;
    }
    out.resize(length);
    if (length == 0) return true;
    return file_.Seek(static_cast<int64_t>(offset), platform::TSeekOrigin::kBegin) == static_cast<int64_t>(offset) &&
           file_.Read(out.data(), length) == static_cast<int64_t>(length);
  }

  std::optional<uint32_t> U32(uint64_t offset) {
    std::vector<uint8_t> bytes;
    if (!Read(offset, 4, bytes)) return std::nullopt;
    return ReadLittleEndian32(bytes.data());
  }

 private:
  platform::TFile& file_;
  int64_t size_;
};

// --- ELF: the version record section ---
//
// ELF64 little-endian header: section table offset u64 @0x28, entry size u16
// @0x3A, entry count u16 @0x3C, index of the section-name table u16 @0x3E.
// Section entry: name offset u32 @0, file offset u64 @0x18, size u64 @0x20.
constexpr uint64_t kElfHeaderBytes = 64;
constexpr uint64_t kElfSectionBytes = 64;

std::u16string ReadElfVersionRecord(TPieceReader& reader) {
  std::vector<uint8_t> header;
  if (!reader.Read(0, kElfHeaderBytes, header) || header[4] != 2 || header[5] != 1) return u"";
  const uint64_t tableOffset = ReadLittleEndian64(header.data() + 0x28);
  const uint64_t entryBytes = ReadLittleEndian16(header.data() + 0x3A);
  const uint64_t entryCount = ReadLittleEndian16(header.data() + 0x3C);
  const uint64_t namesIndex = ReadLittleEndian16(header.data() + 0x3E);
  if (entryBytes < kElfSectionBytes || namesIndex >= entryCount || entryBytes * entryCount > kMaxSectionTableBytes) {
    return u"";
  }
  std::vector<uint8_t> table;
  if (!reader.Read(tableOffset, entryBytes * entryCount, table)) return u"";
  const uint8_t* namesEntry = table.data() + namesIndex * entryBytes;
  const uint64_t namesSize = ReadLittleEndian64(namesEntry + 0x20);
  std::vector<uint8_t> names;
  if (namesSize > kMaxNameTableBytes || !reader.Read(ReadLittleEndian64(namesEntry + 0x18), namesSize, names)) {
    return u"";
  }
  const size_t wantedLength = std::strlen(platform::kVersionRecordSection);
  for (uint64_t i = 0; i < entryCount; ++i) {
    const uint8_t* entry = table.data() + i * entryBytes;
    const uint64_t nameOffset = ReadLittleEndian32(entry);
    if (nameOffset > names.size() || names.size() - nameOffset < wantedLength + 1 ||
        std::memcmp(names.data() + nameOffset, platform::kVersionRecordSection, wantedLength + 1) != 0) {
      continue;
    }
    const uint64_t recordSize = ReadLittleEndian64(entry + 0x20);
    std::vector<uint8_t> record;
    if (recordSize > kMaxVersionRecordBytes || !reader.Read(ReadLittleEndian64(entry + 0x18), recordSize, record)) {
      return u"";
    }
    // key NUL version NUL
    const std::string text(record.begin(), record.end());
    const std::string key = std::string(platform::kVersionRecordKey) + '\0';
    const size_t end = text.find('\0', key.size());
    if (text.compare(0, key.size(), key) != 0 || end == std::string::npos) return u"";
    return Utf8ToWide(text.substr(key.size(), end - key.size()));
  }
  return u"";
}

// --- PE: the version resource ---
//
// DOS header "MZ", offset of the PE header u32 @0x3C. PE header: "PE\0\0",
// then the file header (section count u16 @+6, optional header size u16
// @+20), the optional header (magic u16: 0x10B for 32-bit, 0x20B for 64-bit
// programs; data directory count u32 @92 or @108, the directories of 8 bytes
// from @96 or @112, the resource directory the third), then the section
// table of 40-byte entries (virtual size u32 @8, virtual address u32 @12, raw
// size u32 @16, raw offset u32 @20).
//
// The resource tree has three levels (type, name, language) of directories:
// 16 bytes with the named and numbered entry counts u16 @12 and @14, then
// 8-byte entries (name or number u32, offset u32 whose top bit marks a
// directory), offsets counted from the start of the resource section. A leaf
// holds the data's address (RVA) u32 @0 and size u32 @4.
constexpr uint32_t kVersionResourceType = 16;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;

struct TPeSection {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawOffset;
  uint32_t rawSize;
};

// File offset of the `length` bytes at address `rva`; nullopt when no section holds them all.
std::optional<uint64_t> FileOffsetOf(const std::vector<TPeSection>& sections, uint64_t rva, uint64_t length) {
  for (const TPeSection& s : sections) {
    const uint64_t extent = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress <= extent && length <= extent - (rva - s.virtualAddress) &&
        rva - s.virtualAddress + length <= s.rawSize) {
      return uint64_t{s.rawOffset} + (rva - s.virtualAddress);
    }
  }
  return std::nullopt;
}

// The first entry of the directory at `offset` in the resource section, or
// the one numbered `wanted` when it is given. Its offset field, or nullopt.
std::optional<uint32_t> ResourceEntry(TPieceReader& reader, uint64_t sectionOffset, uint64_t sectionSize,
                                      uint64_t offset, std::optional<uint32_t> wanted) {
  std::vector<uint8_t> directory;
  if (offset > sectionSize || sectionSize - offset < 16 || !reader.Read(sectionOffset + offset, 16, directory)) {
    return std::nullopt;
  }
  const uint64_t count =
      uint64_t{ReadLittleEndian16(directory.data() + 12)} + ReadLittleEndian16(directory.data() + 14);
  if (count == 0 || count > kMaxResourceDirectoryEntries || (sectionSize - offset - 16) / 8 < count) {
    return std::nullopt;
  }
  std::vector<uint8_t> entries;
  if (!reader.Read(sectionOffset + offset + 16, count * 8, entries)) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries.data() + i * 8;
    if (!wanted || ReadLittleEndian32(entry) == *wanted) return ReadLittleEndian32(entry + 4);
  }
  return std::nullopt;
}

bool ReadPeVersionInfo(TPieceReader& reader, std::vector<uint8_t>& info) {
  const auto peOffset = reader.U32(0x3C);
  std::vector<uint8_t> fileHeader;
  if (!peOffset || !reader.Read(*peOffset, 24, fileHeader) || std::memcmp(fileHeader.data(), "PE\0\0", 4) != 0) {
    return false;
  }
  const uint32_t sectionCount = ReadLittleEndian16(fileHeader.data() + 6);
  const uint32_t optionalBytes = ReadLittleEndian16(fileHeader.data() + 20);
  std::vector<uint8_t> optional;
  if (optionalBytes < 2 || !reader.Read(uint64_t{*peOffset} + 24, optionalBytes, optional)) return false;
  const uint32_t magic = ReadLittleEndian16(optional.data());
  if (magic != 0x10B && magic != 0x20B) return false;
  const uint64_t countAt = magic == 0x10B ? 92 : 108;
  const uint64_t resourceAt = countAt + 4 + kResourceDirectoryIndex * 8;
  if (optional.size() < resourceAt + 8 || ReadLittleEndian32(optional.data() + countAt) <= kResourceDirectoryIndex) {
    return false;
  }
  const uint32_t resourceRva = ReadLittleEndian32(optional.data() + resourceAt);
  const uint32_t resourceSize = ReadLittleEndian32(optional.data() + resourceAt + 4);

  std::vector<uint8_t> table;
  if (!reader.Read(uint64_t{*peOffset} + 24 + optionalBytes, uint64_t{sectionCount} * 40, table)) return false;
  std::vector<TPeSection> sections;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t* entry = table.data() + i * 40;
    sections.push_back({ReadLittleEndian32(entry + 12), ReadLittleEndian32(entry + 8), ReadLittleEndian32(entry + 20),
                        ReadLittleEndian32(entry + 16)});
  }
  const auto sectionOffset = FileOffsetOf(sections, resourceRva, resourceSize);
  if (!sectionOffset || resourceSize == 0) return false;

  // Type 16 (version) and its first name lead to directories; the first
  // language's entry is the leaf.
  uint64_t offset = 0;
  for (std::optional<uint32_t> wanted : {std::optional<uint32_t>(kVersionResourceType), std::optional<uint32_t>()}) {
    const auto next = ResourceEntry(reader, *sectionOffset, resourceSize, offset, wanted);
    if (!next || (*next & kSubdirectoryBit) == 0) return false;
    offset = *next & ~kSubdirectoryBit;
  }
  const auto leafField = ResourceEntry(reader, *sectionOffset, resourceSize, offset, std::nullopt);
  std::vector<uint8_t> leaf;
  if (!leafField || (*leafField & kSubdirectoryBit) != 0 || *leafField > resourceSize ||
      resourceSize - *leafField < 8 || !reader.Read(*sectionOffset + *leafField, 8, leaf)) {
    return false;
  }
  const uint32_t dataRva = ReadLittleEndian32(leaf.data());
  const uint32_t dataSize = ReadLittleEndian32(leaf.data() + 4);
  if (dataSize < 6 || dataSize > kMaxVersionInfoBytes) return false;
  const auto dataOffset = FileOffsetOf(sections, dataRva, dataSize);
  return dataOffset && reader.Read(*dataOffset, dataSize, info);
}

// --- version-information blocks ---
//
// Block: length u16 (the whole block with its children), value length u16
// (in 16-bit units for text values, type 1; in bytes otherwise), type u16,
// the key as NUL-terminated UTF-16, padding to 4 bytes, the value, padding to
// 4 bytes, the child blocks, each starting on a 4-byte boundary.
struct TBlock {
  size_t begin = 0;
  size_t end = 0;
  std::u16string key;
  size_t valueBegin = 0;
  size_t valueEnd = 0;
  size_t childrenBegin = 0;
};

size_t AlignFour(size_t offset) {
  return (offset + 3) & ~size_t{3};
}

// The block at `begin`, which must end by `limit`.
std::optional<TBlock> ParseBlock(const std::vector<uint8_t>& bytes, size_t begin, size_t limit) {
  if (begin > limit || limit - begin < 6) return std::nullopt;
  const size_t length = ReadLittleEndian16(bytes.data() + begin);
  if (length < 6 || length > limit - begin) return std::nullopt;
  TBlock block;
  block.begin = begin;
  block.end = begin + length;
  size_t at = begin + 6;
  for (;;) {
    if (block.end - at < 2) return std::nullopt;
    const char16_t c = static_cast<char16_t>(ReadLittleEndian16(bytes.data() + at));
    at += 2;
    if (c == 0) break;
    block.key += c;
  }
  const bool text = ReadLittleEndian16(bytes.data() + begin + 4) == 1;
  const size_t valueBytes = size_t{ReadLittleEndian16(bytes.data() + begin + 2)} * (text ? 2 : 1);
  block.valueBegin = std::min(AlignFour(at), block.end);
  block.valueEnd = block.valueBegin + std::min(valueBytes, block.end - block.valueBegin);
  block.childrenBegin = std::min(AlignFour(block.valueEnd), block.end);
  return block;
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::u16string TextOf(const std::vector<uint8_t>& value) {
  std::u16string text;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(ReadLittleEndian16(value.data() + i));
    if (c == 0) break;
    text += c;
  }
  return text;
}

std::u16string FileVersionOf(const std::vector<uint8_t>& info) {
  std::vector<uint8_t> translation;
  std::u16string query = u"FileVersion";
  if (QueryVersionValue(info, u"\\VarFileInfo\\Translation", translation) && translation.size() >= 4) {
    const uint32_t first = ReadLittleEndian32(translation.data());
    char table[16];
    std::snprintf(table, sizeof(table), "%04x%04x", first & 0xFFFF, first >> 16);
    query = u"\\StringFileInfo\\" + Utf8ToWide(table) + u"\\FileVersion";
  }
  std::vector<uint8_t> value;
  return QueryVersionValue(info, query, value) ? TextOf(value) : u"";
}

}  // namespace

bool QueryVersionValue(const std::vector<uint8_t>& block, const std::u16string& query, std::vector<uint8_t>& value) {
  auto current = ParseBlock(block, 0, block.size());
  if (!current) return false;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find(u'\\', start);
    if (end == std::u16string::npos) end = query.size();
    const std::u16string key = query.substr(start, end - start);
    start = end + 1;
    if (key.empty()) continue;
    std::optional<TBlock> found;
    for (size_t at = current->childrenBegin; at < current->end && !found;) {
      const auto child = ParseBlock(block, at, current->end);
      if (!child) return false;
      if (SameKey(child->key, key)) found = child;
      at = AlignFour(child->end);
    }
    if (!found) return false;
    current = found;
  }
  value.assign(block.begin() + static_cast<std::ptrdiff_t>(current->valueBegin),
               block.begin() + static_cast<std::ptrdiff_t>(current->valueEnd));
  return true;
}

std::u16string ReadFileVersion(const std::u16string& path) {
  const auto file =
      WideCreateFile(path, platform::kGenericRead, platform::kFileShareRead, platform::TCreation::kOpenExisting);
  if (file == nullptr) return u"";
  TPieceReader reader(*file);
  std::vector<uint8_t> magic;
  if (!reader.Read(0, 4, magic)) return u"";
  if (std::memcmp(magic.data(),
                  "\x7F"
                  "ELF",
                  4) == 0)
    return ReadElfVersionRecord(reader);
  std::vector<uint8_t> info;
  if (magic[0] == 'M' && magic[1] == 'Z' && ReadPeVersionInfo(reader, info)) return FileVersionOf(info);
  return u"";
}

}  // namespace vt::foundation
