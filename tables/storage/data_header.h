// The stored form of a data file's header and field definitions: the one
// place that reads and writes them. All integers little-endian; texts are
// short strings (a length byte, then the characters, in a fixed field).
//
// File:    0     127          data header
//          127   768 x F      field definitions, field 1 first
//          127 + 768 x F      record slots of RecordSize bytes, slot 1 first
//
// Data header (127 bytes):
//   0   int32   ChangeCount        raised on every header write
//   4   uint32  BlobBlockSize      a 16-bit value; 0 reads as 512
//   8   uint8   Version            5
//   9   int32   FirstFreeRecord    head of the free-slot chain, 0 = none
//   13  int32   NextRecordNumber   slots + 1
//   17  int32   LastAutoInc
//   21  uint16  RecordSize
//   23  uint16  FieldCount         at most 1024
//   25  uint16  BlobFieldCount     fields of type 3, at most 128
//   27  double  LastUpdated        local day count - 693594
//   35  51      Description        short string, up to 50 (scrambled when encrypted)
//   86  uint8   Encrypted
//   87  16      Password           short string, up to 15 (scrambled)
//   103 uint16  LanguageId         0 = byte order
//   105 uint16  SortId
//   107 uint16  UserMajorVersion
//   109 uint16  UserMinorVersion
//   111 uint8   HeaderChanged      as held in memory when written; no meaning
//   112 int32   LastBlobSequence
//   116 int64   EngineVersionStamp 32600 on every write
//   124 3       reserved, zero
//
// Field definition (768 bytes; 248-767 belong to the cursors' field lists,
// stored as given; 252 is the hidden mark, 253 a sort field's descending
// mark):
//   0   uint16  FieldNumber        1-based position
//   2   31      FieldName          short string, up to 30
//   33  51      FieldDescription   short string, up to 50
//   84  uint8   DataType           85 SubType   86 Size   87 Decimals
//   88  uint8   PhysicalSize       89 PhysicalDecimals
//   90  uint16  Offset             the has-value byte in the record
//   92  uint8   Required           93 CharCase (0 keep, 1 lower, 2 upper)
//   94  51      MinValue           145 MaxValue   196 DefaultValue (short strings)
//   247 uint8   Calculated
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tables/expr/field_definition.h"

namespace vt::tables {

inline constexpr size_t kDataHeaderSize = 127;
inline constexpr size_t kFieldDefinitionSize = 768;
inline constexpr uint8_t kTableVersion = 5;
inline constexpr int64_t kEngineVersionStamp = 32600;
inline constexpr size_t kFieldPositionOffset = 357;  // in FindFieldBy* copies
inline constexpr size_t kFieldHiddenOffset = 252;
inline constexpr size_t kFieldDescendingOffset = 253;

using TDefinitionBlock = std::array<uint8_t, kFieldDefinitionSize>;

struct TDataHeader {
  int32_t ChangeCount = 0;
  uint32_t BlobBlockSize = 0;
  uint8_t Version = 0;
  int32_t FirstFreeRecord = 0;
  int32_t NextRecordNumber = 0;
  int32_t LastAutoInc = 0;
  uint16_t RecordSize = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  double LastUpdated = 0;
  std::string Description;  // as stored (scrambled when encrypted)
  uint8_t Encrypted = 0;
  std::string Password;  // as stored
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  uint8_t HeaderChanged = 0;
  int32_t LastBlobSequence = 0;
  int64_t EngineVersionStamp = 0;
};

// Texts longer than their fields are cut; a stored length byte larger than
// its field reads as the field's size.
void EncodeDataHeader(const TDataHeader& header, uint8_t* bytes);
TDataHeader DecodeDataHeader(const uint8_t* bytes);

// Writes bytes 0-247 (and the hidden and descending marks) of a block; the
// rest stays.
void EncodeFieldDefinition(const TFieldDefinition& field, uint8_t* block);
TFieldDefinition DecodeFieldDefinition(const uint8_t* block);
// A definition's data type and the offset of its has-value byte, as
// DecodeFieldDefinition reads them, without decoding its texts.
uint8_t FieldDataTypeOf(const uint8_t* block);
uint16_t FieldOffsetOf(const uint8_t* block);

// A field of type 6, sub type 29: no bytes of its own, its value is the
// record's AutoIncValue.
bool IsAutoIncField(const TFieldDefinition& field);
// A field name as names compare: trimmed of blanks, A-Z without case.
std::string FieldNameKey(std::string_view name);

// Short strings in fixed fields of `width` bytes (length byte included).
void PutShortString(uint8_t* field, size_t width, const std::string& text);
std::string GetShortString(const uint8_t* field, size_t width);

}  // namespace vt::tables
