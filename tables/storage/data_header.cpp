/*
 * Turns a table's data header and its field definitions into their stored bytes and back, at fixed
 * offsets that the encoding and decoding functions share, so a change to one side needs the same
 * change to the other. Integers go through the little-endian helpers, texts through PutShortString
 * and GetShortString, and single bytes are copied as they are. The functions keep no state and
 * check no buffer size: the caller supplies a buffer that reaches past the highest offset touched.
 * Two small helpers beside them decide when a field counts as auto-increment and how field names
 * compare.
 */
#include "tables/storage/data_header.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace vt::tables {
namespace {

using platform::ReadLittleEndian16;
using platform::ReadLittleEndian32;
using platform::ReadLittleEndian64;
using platform::WriteLittleEndian16;
using platform::WriteLittleEndian32;
using platform::WriteLittleEndian64;

// Data header offsets.
constexpr size_t kChangeCount = 0;
constexpr size_t kBlobBlockSize = 4;
constexpr size_t kVersion = 8;
// The one-byte version at 8 puts the integers that follow at odd offsets (9, 13, 17, 21), so a
// plain struct laid over the bytes would be padded and miss them.
constexpr size_t kFirstFree = 9;
constexpr size_t kNextRecord = 13;
constexpr size_t kLastAutoInc = 17;
constexpr size_t kRecordSize = 21;
constexpr size_t kFieldCount = 23;
constexpr size_t kBlobFieldCount = 25;
constexpr size_t kLastUpdated = 27;
constexpr size_t kDescription = 35;
// Counts the length byte, so 50 characters fit and the field ends at 35 + 51 = 86, where the next
// one starts.
constexpr size_t kDescriptionWidth = 51;
constexpr size_t kEncrypted = 86;
constexpr size_t kPassword = 87;
constexpr size_t kPasswordWidth = 16;
constexpr size_t kLanguageId = 103;
constexpr size_t kSortId = 105;
constexpr size_t kUserMajor = 107;
constexpr size_t kUserMinor = 109;
constexpr size_t kHeaderChanged = 111;
constexpr size_t kLastBlobSequence = 112;
constexpr size_t kEngineVersion = 116;

// Field definition offsets.
constexpr size_t kFieldNumber = 0;
constexpr size_t kFieldName = 2;
constexpr size_t kNameWidth = 31;
constexpr size_t kFieldDescription = 33;
constexpr size_t kTextWidth = 51;
constexpr size_t kDataType = 84;
constexpr size_t kSubType = 85;
constexpr size_t kSize = 86;
constexpr size_t kDecimals = 87;
constexpr size_t kPhysicalSize = 88;
constexpr size_t kPhysicalDecimals = 89;
constexpr size_t kOffset = 90;
constexpr size_t kRequired = 92;
constexpr size_t kCharCase = 93;
constexpr size_t kMinValue = 94;
constexpr size_t kMaxValue = 145;
constexpr size_t kDefaultValue = 196;
constexpr size_t kCalculated = 247;

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(ReadLittleEndian32(p));
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(ReadLittleEndian16(p));
}

}  // namespace

bool IsAutoIncField(const TFieldDefinition& field) {
  // Both parts have to match: an integer field with another sub type is an ordinary integer.
  return field.DataType == kFieldTypeInteger && field.SubType == kSubTypeAutoInc;
}

// Blanks go at the ends but count inside, so " Order no " becomes "ORDER NO". Bytes outside a-z
// are kept as they are, which makes the key independent of the locale. A blank or empty name gives
// an empty key.
std::string FieldNameKey(std::string_view name) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::string key(name.substr(first, name.find_last_not_of(' ') - first + 1));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// A text too long for the field is cut to width - 1 bytes: with width 31, a 40-byte text is stored
// with length 30. The width must be 1 to 256, since width - 1 would wrap at 0 and the length has
// to fit one byte. Clearing first leaves zeros after the text, so nothing of an earlier, longer
// one stays behind it.
void PutShortString(uint8_t* field, size_t width, const std::string& text) {
  size_t length = std::min(text.size(), width - 1);
  std::memset(field, 0, width);
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

std::string GetShortString(const uint8_t* field, size_t width) {
  // A stored length of 200 in a 51-byte field yields 50 characters, so the copy stays inside the
  // field whatever the byte holds.
  size_t length = std::min<size_t>(field[0], width - 1);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

void EncodeDataHeader(const TDataHeader& header, uint8_t* bytes) {
  // Covers the reserved bytes 124 to 126 as well, which no line below writes.
  std::memset(bytes, 0, kDataHeaderSize);
  WriteLittleEndian32(bytes + kChangeCount, static_cast<uint32_t>(header.ChangeCount));
  WriteLittleEndian32(bytes + kBlobBlockSize, header.BlobBlockSize);
  bytes[kVersion] = header.Version;
  WriteLittleEndian32(bytes + kFirstFree, static_cast<uint32_t>(header.FirstFreeRecord));
  WriteLittleEndian32(bytes + kNextRecord, static_cast<uint32_t>(header.NextRecordNumber));
  WriteLittleEndian32(bytes + kLastAutoInc, static_cast<uint32_t>(header.LastAutoInc));
  WriteLittleEndian16(bytes + kRecordSize, header.RecordSize);
  WriteLittleEndian16(bytes + kFieldCount, header.FieldCount);
  WriteLittleEndian16(bytes + kBlobFieldCount, header.BlobFieldCount);
  uint64_t updated = 0;
  // Copies the bits of the double into an integer of the same size, so its bytes can be stored in
  // little-endian order without converting the value.
  std::memcpy(&updated, &header.LastUpdated, sizeof updated);
  WriteLittleEndian64(bytes + kLastUpdated, updated);
  PutShortString(bytes + kDescription, kDescriptionWidth, header.Description);
  bytes[kEncrypted] = header.Encrypted;
  PutShortString(bytes + kPassword, kPasswordWidth, header.Password);
  WriteLittleEndian16(bytes + kLanguageId, header.LanguageId);
  WriteLittleEndian16(bytes + kSortId, header.SortId);
  WriteLittleEndian16(bytes + kUserMajor, header.UserMajorVersion);
  WriteLittleEndian16(bytes + kUserMinor, header.UserMinorVersion);
  bytes[kHeaderChanged] = header.HeaderChanged;
  WriteLittleEndian32(bytes + kLastBlobSequence, static_cast<uint32_t>(header.LastBlobSequence));
  WriteLittleEndian64(bytes + kEngineVersion, static_cast<uint64_t>(header.EngineVersionStamp));
}

TDataHeader DecodeDataHeader(const uint8_t* bytes) {
  TDataHeader header;
  header.ChangeCount = Int32At(bytes + kChangeCount);
  header.BlobBlockSize = ReadLittleEndian32(bytes + kBlobBlockSize);
  header.Version = bytes[kVersion];
  header.FirstFreeRecord = Int32At(bytes + kFirstFree);
  header.NextRecordNumber = Int32At(bytes + kNextRecord);
  header.LastAutoInc = Int32At(bytes + kLastAutoInc);
  header.RecordSize = Word(bytes + kRecordSize);
  header.FieldCount = Word(bytes + kFieldCount);
  header.BlobFieldCount = Word(bytes + kBlobFieldCount);
  uint64_t updated = ReadLittleEndian64(bytes + kLastUpdated);
  std::memcpy(&header.LastUpdated, &updated, sizeof updated);
  header.Description = GetShortString(bytes + kDescription, kDescriptionWidth);
  header.Encrypted = bytes[kEncrypted];
  header.Password = GetShortString(bytes + kPassword, kPasswordWidth);
  header.LanguageId = Word(bytes + kLanguageId);
  header.SortId = Word(bytes + kSortId);
  header.UserMajorVersion = Word(bytes + kUserMajor);
  header.UserMinorVersion = Word(bytes + kUserMinor);
  header.HeaderChanged = 0;  // cleared on every read
  header.LastBlobSequence = Int32At(bytes + kLastBlobSequence);
  header.EngineVersionStamp = static_cast<int64_t>(ReadLittleEndian64(bytes + kEngineVersion));
  return header;
}

void EncodeFieldDefinition(const TFieldDefinition& field, uint8_t* block) {
  // Clears bytes 0 to 247 and leaves the rest of the block, which belongs to others. The hidden
  // and descending marks lie outside that range, at 252 and 253, and are set on their own below,
  // so the block needs at least 254 bytes.
  std::memset(block, 0, kCalculated + 1);
  WriteLittleEndian16(block + kFieldNumber, field.FieldNumber);
  PutShortString(block + kFieldName, kNameWidth, field.FieldName);
  PutShortString(block + kFieldDescription, kTextWidth, field.FieldDescription);
  block[kDataType] = field.DataType;
  block[kSubType] = field.SubType;
  block[kSize] = field.Size;
  block[kDecimals] = field.Decimals;
  block[kPhysicalSize] = field.PhysicalSize;
  block[kPhysicalDecimals] = field.PhysicalDecimals;
  WriteLittleEndian16(block + kOffset, field.Offset);
  block[kRequired] = field.Required;
  block[kCharCase] = field.CharCase;
  PutShortString(block + kMinValue, kTextWidth, field.MinValue);
  PutShortString(block + kMaxValue, kTextWidth, field.MaxValue);
  PutShortString(block + kDefaultValue, kTextWidth, field.DefaultValue);
  block[kCalculated] = field.Calculated;
  block[kFieldHiddenOffset] = field.Hidden;
  block[kFieldDescendingOffset] = field.Descending;
}

uint8_t FieldDataTypeOf(const uint8_t* block) {
  return block[kDataType];
}

uint16_t FieldOffsetOf(const uint8_t* block) {
  return Word(block + kOffset);
}

TFieldDefinition DecodeFieldDefinition(const uint8_t* block) {
  TFieldDefinition field;
  field.FieldNumber = Word(block + kFieldNumber);
  field.FieldName = GetShortString(block + kFieldName, kNameWidth);
  field.FieldDescription = GetShortString(block + kFieldDescription, kTextWidth);
  field.DataType = block[kDataType];
  field.SubType = block[kSubType];
  field.Size = block[kSize];
  field.Decimals = block[kDecimals];
  field.PhysicalSize = block[kPhysicalSize];
  field.PhysicalDecimals = block[kPhysicalDecimals];
  field.Offset = Word(block + kOffset);
  field.Required = block[kRequired];
  field.CharCase = block[kCharCase];
  field.MinValue = GetShortString(block + kMinValue, kTextWidth);
  field.MaxValue = GetShortString(block + kMaxValue, kTextWidth);
  field.DefaultValue = GetShortString(block + kDefaultValue, kTextWidth);
  field.Calculated = block[kCalculated];
  field.Hidden = block[kFieldHiddenOffset];
  field.Descending = block[kFieldDescendingOffset];
  return field;
}

}  // namespace vt::tables
