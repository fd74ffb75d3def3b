/*
 * Keeps a table's header and field definitions in memory, validates them at open, and writes them
 * back when they are marked changed. Opening reads and decodes the header, checks that the file's
 * structure matches it, and only then sizes the record cache and read-ahead from the record size.
 * Setters and counters change just the in-memory copy and raise a flag; WriteHeader and
 * WriteFieldDefinitions later act on those flags. The stored change counter lets HeaderChanged
 * notice that the file's header differs from the copy held here. Key comparison and the slot
 * arithmetic depend on the same header values, so LanguageId and SortId are copied whenever the
 * header is replaced.
 */
#include "tables/storage/data_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/base/numbers.h"
#include "tables/base/value_text.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {
namespace {

// Keys of the table scrambler: record images and definitions, and the
// description and password texts of the header.
constexpr uint8_t kImageKey1 = 0x5B;
constexpr uint8_t kImageKey2 = 0xC7;
constexpr uint8_t kTextKey1 = 0x2D;
constexpr uint8_t kTextKey2 = 0x91;

// The highest value of a signed 32-bit counter; the counters test for it before adding, because
// going past it would overflow.
constexpr int32_t kLastPositive = 2147483647;

// The length is narrowed to 16 bits, so a run must stay below 65536 bytes.
int CompareRun(const uint8_t* a, const uint8_t* b, size_t count) {
  return CompareBytes(a, b, static_cast<uint16_t>(count), false);
}

// Takes the text by value, so the caller's copy stays as it was. The header texts pass through
// here both when they are stored and when GetDescription and GetPassword read them back.
std::string ScrambleText(std::string text) {
  ScrambleBuffer(reinterpret_cast<uint8_t*>(text.data()), text.size(), kTextKey1, kTextKey2);
  return text;
}

}  // namespace

// An owner passed in is only borrowed and must outlive this object. With none, a standalone owner
// is made and held in ownOwner_, so owner_ can be used everywhere without a null test.
TDataFile::TDataFile(TStorageOwner* owner, TFileList* list) : TFileHandler(list), owner_(owner), stack_(this) {
  if (owner_ == nullptr) {
    ownOwner_ = std::make_unique<TStandaloneOwner>();
    owner_ = ownOwner_.get();
  }
}

// The class-qualified call runs this class's close while its cache and lock list still exist;
// cached changes are not written, so flush before destroying.
TDataFile::~TDataFile() {
  if (open) TDataFile::CloseFile();
}

TStorageOwner& TDataFile::Owner() const {
  return *owner_;
}

// Falls back to the file name, so that an error still names something when the owner has no table
// name.
std::string TDataFile::GetTableName() const {
  return owner_->TableName().empty() ? fileName : owner_->TableName();
}

std::string TDataFile::GetDirectoryName() const {
  return owner_->DirectoryName();
}

void TDataFile::RaiseError(TErrorCode code) const {
  RaiseEngineError(code, {}, {}, GetDirectoryName(), GetTableName());
}

// Each field takes one flag byte plus its key size, and the first field that differs decides. With
// key sizes 4 and 20 the fields start at 0 and 5, and the tail at 26.
int TDataFile::CompareKeys(const uint8_t* a, const uint8_t* b, bool withRest) const {
  size_t at = 0;
  for (const TFieldDefinition& field : KeyFields) {
    const size_t keySize = GetFieldKeySize(field);
    int result;
    if (LanguageId == 0) {
      result = CompareRun(a + at, b + at, keySize + 1);
    } else {
      // The flag byte decides first; the value bytes are compared only when both flags are equal.
      result = CompareRun(a + at, b + at, 1);
      if (result == 0 && field.DataType == kFieldTypeString) {
        std::string_view textA(reinterpret_cast<const char*>(a + at + 1), keySize);
        std::string_view textB(reinterpret_cast<const char*>(b + at + 1), keySize);
        result = CompareTexts(LanguageId, SortId, textA, false, keySize, textB);
        // A locale the platform cannot use still gives a total order.
        if (result == -2) result = CompareRun(a + at + 1, b + at + 1, keySize);
      } else if (result == 0) {
        result = CompareRun(a + at + 1, b + at + 1, keySize);
      }
      // Only the locale branch negates: without a locale the key bytes of a descending field are
      // already inverted, and negating would undo that.
      if (field.Descending != 0) result = -result;
    }
    if (result != 0) return result;
    at += keySize + 1;
  }
  // The tail is not negated for descending fields, so rows with equal fields stay in ascending
  // order of the tail.
  return withRest ? CompareRun(a + at, b + at, kKeyTailSize) : 0;
}

void TDataFile::ScrambleImage(uint8_t* bytes, size_t length) {
  ScrambleBuffer(bytes, length, kImageKey1, kImageKey2);
}

void TDataFile::UnscrambleImage(uint8_t* bytes, size_t length) {
  UnscrambleBuffer(bytes, length, kImageKey1, kImageKey2);
}

int64_t TDataFile::DataOffset() const {
  return static_cast<int64_t>(kDataHeaderSize) + int64_t{kFieldDefinitionSize} * header_.FieldCount;
}

// Slots count from 1. With 3 fields the slots begin at 127 + 3 x 768 = 2431, so for records of 100
// bytes slot 5 starts at 2431 + 400 = 2831. The product is taken in 64 bits because a large table
// passes the 32-bit range.
int64_t TDataFile::SlotOffset(int32_t n) const {
  return DataOffset() + int64_t{n - 1} * header_.RecordSize;
}

// A stored 0 means the default of 512. The open refuses sizes above 65535, so the cast keeps the
// value of a header that passed it.
uint16_t TDataFile::GetBlobBlockSize() const {
  return header_.BlobBlockSize == 0 ? 512 : static_cast<uint16_t>(header_.BlobBlockSize);
}

// The tighter of the count and memory settings wins: 1048576 bytes with records of 2048 allow 512
// records, even if the count setting is 2000. A record size of 0 skips the division.
size_t TDataFile::CacheLimit() const {
  const TStorageSettings& settings = Owner().Settings();
  const uint16_t size = header_.RecordSize;
  size_t limit = settings.dataBufferCount;
  if (size != 0) limit = std::min<size_t>(settings.dataBufferMemory / size, limit);
  return limit;
}

// Must follow a change of header_.RecordSize, since three sizes derive from it. Records of 100
// bytes give 81 per buffer; records of 10000 give 0, raised to 1. The cache likewise holds at
// least one record, even when a single one exceeds the memory setting.
void TDataFile::ApplyRecordSize() {
  const uint16_t size = header_.RecordSize;
  recordsPerBuffer_ = size == 0 ? 1 : std::max(1, 8192 / size);
  cache_.SetCapacity(std::max<size_t>(CacheLimit(), 1));
  ahead_.SetUnitSize(size);
}

// ---------------------------------------------------------------------------
// Header and definitions

void TDataFile::OpenFile() {
  if (open) return;
  recordsPerBuffer_ = 1;
  definitions_.clear();
  TFileHandler::OpenFile();
  try {
    ReadHeader();
    CheckVersion();
    // The count is limited before CheckStructure uses it to size the definitions and the read.
    if (header_.FieldCount > kMaxFieldCount) RaiseError(VTDB_HEADERCORRUPT);
    CheckStructure();
    ApplyRecordSize();
    if (!repairOpen) CheckHeader();
  } catch (...) {
    // Closing here leaves no open handle or half-read definitions behind, so a later OpenFile
    // starts afresh instead of returning at its first line.
    CloseFile();
    throw;
  }
}

// What the code relies on before it touches a record: the definitions lie
// inside the file, the BLOB block size can hold a block header, and (outside
// repair) every field lies inside a record of the stated size.
void TDataFile::CheckStructure() {
  // Checked before the definitions are read, so that the read cannot run past the end of the file.
  if (GetFileSize() < DataOffset()) RaiseError(VTDB_HEADERCORRUPT);
  if (header_.BlobBlockSize > 0 && header_.BlobBlockSize < 64) RaiseError(VTDB_HEADERCORRUPT);
  if (header_.BlobBlockSize > 0xFFFF) RaiseError(VTDB_HEADERCORRUPT);
  // ReadFieldDefinitions takes its count from this vector, so it must have its full size first.
  definitions_.assign(header_.FieldCount, TDefinitionBlock{});
  ReadFieldDefinitions();
  if (repairOpen) return;
  if (header_.RecordSize < kRecordFieldsOffset) RaiseError(VTDB_HEADERCORRUPT);
  size_t length = kRecordFieldsOffset;
  for (const TDefinitionBlock& block : definitions_) {
    TFieldDefinition field = DecodeFieldDefinition(block.data());
    ComputeFieldStoredSize(field);
    if (IsAutoIncField(field)) {
      // The auto-increment value lives in the fixed part at the start of the record, so it adds
      // nothing to the length summed below.
      if (field.Offset != kRecordAutoIncOffset) RaiseError(VTDB_HEADERCORRUPT);
      continue;
    }
    if (field.Calculated != 0) continue;
    // A field needs a flag byte and its data: at offset 9 with a physical size of 4 it requires a
    // record of at least 14 bytes. The sum is taken in size_t, so large 16-bit values cannot wrap
    // round and pass.
    if (size_t{field.Offset} + 1 + field.PhysicalSize > header_.RecordSize || field.Offset < kRecordFieldsOffset) {
      RaiseError(VTDB_HEADERCORRUPT);
    }
    length += size_t{field.PhysicalSize} + 1;
  }
  // The bounds test alone would accept a record with spare bytes; the fixed part and all stored
  // fields must add up to exactly the record size.
  if (length != header_.RecordSize) RaiseError(VTDB_HEADERCORRUPT);
}

void TDataFile::CloseFile() {
  definitions_.clear();
  DropCache();
  ahead_.Release();
  // The record locks go with the handle: an in-memory file's lock list
  // would keep them after the close.
  UnlockAllRecords();
  // Forgets the locks even when an unlock failed, since the handle they belong to is about to
  // close.
  lockedRecords_.clear();
  TFileHandler::CloseFile();
}

// Header and definitions are built in locals, and the limits are checked before any member
// changes, so a refused layout leaves this object as it was.
void TDataFile::CreateFile(const TDataFileLayout& layout) {
  TDataHeader header;
  header.LanguageId = layout.languageId;
  header.SortId = layout.sortId;
  header.UserMajorVersion = layout.userMajorVersion;
  header.UserMinorVersion = layout.userMinorVersion;
  header.Encrypted = layout.encrypted ? 1 : 0;
  if (layout.encrypted) {
    // The text is cut to its stored width before it is scrambled. A password is kept only for an
    // encrypted table.
    header.Password = ScrambleText(layout.password.substr(0, 15));
    header.Description = ScrambleText(layout.description.substr(0, 50));
  } else {
    header.Description = layout.description.substr(0, 50);
  }
  header.FieldCount = static_cast<uint16_t>(layout.fields.size());
  header.BlobBlockSize = layout.blobBlockSize;
  // A block must hold its 18-byte header and data; the open refuses less.
  if (layout.blobBlockSize > 0 && layout.blobBlockSize < 64) RaiseError(VTDB_BLOBLIMIT);
  std::vector<TDefinitionBlock> blocks(layout.fields.size(), TDefinitionBlock{});
  size_t recordSize = kRecordFieldsOffset;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const TFieldDefinition& field = layout.fields[i];
    EncodeFieldDefinition(field, blocks[i].data());
    if (field.DataType == kFieldTypeBlob) {
      if (header.BlobFieldCount == kMaxBlobFields) RaiseError(VTDB_BLOBLIMIT);
      ++header.BlobFieldCount;
    }
    // The same sum as in CheckStructure, which will compare it with the stored record size at the
    // next open.
    if (!IsAutoIncField(field) && field.Calculated == 0) recordSize += size_t{field.PhysicalSize} + 1;
  }
  header.Version = kTableVersion;
  header.FirstFreeRecord = 0;
  header.NextRecordNumber = 1;
  header.LastAutoInc = 0;
  // Tested before the cast, which would otherwise silently keep only the low 16 bits.
  if (recordSize > 65535) RaiseError(VTDB_RECTOOBIG);
  header.RecordSize = static_cast<uint16_t>(recordSize);
  header.ChangeCount = 0;
  header.HeaderChanged = 1;

  // Images cached so far belong to the previous layout and must go before the header is replaced.
  DropCache();
  header_ = header;
  definitions_ = std::move(blocks);
  fieldDefinitionsChanged_ = true;
  LanguageId = header_.LanguageId;
  SortId = header_.SortId;
  TFileHandler::CreateFile();
  ApplyRecordSize();
}

void TDataFile::ReadHeader() {
  uint8_t bytes[kDataHeaderSize];
  {
    TFileSection section(*this);
    Seek(0, 0);
    ReadBuffer(bytes, kDataHeaderSize, false);
  }
  header_ = DecodeDataHeader(bytes);
  LanguageId = header_.LanguageId;
  SortId = header_.SortId;
}

// The change counter is the first four bytes of the stored header, so a peek at them is enough.
// When no peek is possible the answer is kUnseen, which tells nothing either way.
TStoredCount TDataFile::StoredCount() {
  uint8_t lead[4];
  if (!PeekStoredLead(lead)) return TStoredCount::kUnseen;
  const auto stored = static_cast<int32_t>(platform::ReadLittleEndian32(lead));
  return stored == header_.ChangeCount ? TStoredCount::kSame : TStoredCount::kMoved;
}

// Only kSame ends the check early; both other answers lead to a full read and a second comparison.
// Taking over the stored header discards unwritten changes to the one held here.
bool TDataFile::HeaderChanged() {
  if (StoredCount() == TStoredCount::kSame) return false;
  uint8_t bytes[kDataHeaderSize];
  {
    TFileSection section(*this);
    Seek(0, 0);
    ReadBuffer(bytes, kDataHeaderSize, false);
  }
  TDataHeader stored = DecodeDataHeader(bytes);
  if (stored.ChangeCount == header_.ChangeCount) return false;
  header_ = stored;
  LanguageId = header_.LanguageId;
  SortId = header_.SortId;
  return true;
}

void TDataFile::WriteAt(int64_t offset, const uint8_t* bytes, size_t count) {
  TFileSection section(*this);
  Seek(0, offset);
  WriteBuffer(bytes, static_cast<int64_t>(count));
}

bool TDataFile::WriteHeader(bool force) {
  if (!force && header_.HeaderChanged == 0) return false;
  // Raised before encoding, so the stored counter differs from the one other users of the file
  // hold and their HeaderChanged notices. Only a difference matters: after MarkHeaderChanged, a
  // write raises it a second time.
  header_.ChangeCount += 1;
  header_.EngineVersionStamp = kEngineVersionStamp;
  header_.LastUpdated = Owner().LocalNow() - kDateDelta;
  uint8_t bytes[kDataHeaderSize];
  EncodeDataHeader(header_, bytes);
  WriteAt(0, bytes, kDataHeaderSize);
  Owner().MarkWritten();
  // A captured write has not reached the file yet, so the header stays marked until MarkFlushed.
  if (capture == nullptr) header_.HeaderChanged = 0;
  return true;
}

// Writes nothing itself; the flag makes the next WriteHeader do it.
void TDataFile::MarkHeaderChanged() {
  header_.ChangeCount += 1;
  header_.HeaderChanged = 1;
  Owner().MarkWritten();
}

void TDataFile::ReceiveHeader(const TReplyParamReader& next) {
  const std::string image = next();
  if (image.size() != kDataHeaderSize) RaiseError(VTDB_HEADERCORRUPT);
  TDataHeader header = DecodeDataHeader(reinterpret_cast<const uint8_t*>(image.data()));
  // Limits how many definitions the loop below allocates and asks the reply for.
  if (header.FieldCount > kMaxFieldCount) RaiseError(VTDB_HEADERCORRUPT);
  std::vector<TDefinitionBlock> definitions(header.FieldCount);
  for (TDefinitionBlock& block : definitions) {
    const std::string bytes = next();
    if (bytes.size() != kFieldDefinitionSize) RaiseError(VTDB_HEADERCORRUPT);
    std::memcpy(block.data(), bytes.data(), kFieldDefinitionSize);
  }
  // Nothing is replaced until every part has arrived with the right size.
  header_ = header;
  definitions_ = std::move(definitions);
  LanguageId = header_.LanguageId;
  SortId = header_.SortId;
}

void TDataFile::ReadFieldDefinitions() {
  const size_t total = kFieldDefinitionSize * definitions_.size();
  if (total == 0) return;
  GrowIoBuffer(readBuffer_, total);
  {
    TFileSection section(*this);
    Seek(0, kDataHeaderSize);
    ReadBuffer(readBuffer_.data(), static_cast<int64_t>(total), false);
  }
  // Unscrambles all definitions in one call, the same span that WriteFieldDefinitions scrambles in
  // one call.
  if (IsEncrypted()) UnscrambleImage(readBuffer_.data(), total);
  for (size_t i = 0; i < definitions_.size(); ++i) {
    std::memcpy(definitions_[i].data(), &readBuffer_[i * kFieldDefinitionSize], kFieldDefinitionSize);
  }
}

bool TDataFile::WriteFieldDefinitions() {
  if (!fieldDefinitionsChanged_) return false;
  const size_t total = kFieldDefinitionSize * definitions_.size();
  if (total > 0) {
    GrowIoBuffer(writeBuffer_, total);
    for (size_t i = 0; i < definitions_.size(); ++i) {
      std::memcpy(&writeBuffer_[i * kFieldDefinitionSize], definitions_[i].data(), kFieldDefinitionSize);
    }
    // Only the copy in the write buffer is scrambled; definitions_ stays readable.
    if (IsEncrypted()) ScrambleImage(writeBuffer_.data(), total);
    WriteAt(kDataHeaderSize, writeBuffer_.data(), total);
    if (Owner().Settings().forceBufferFlush) FlushBuffers();
    Owner().MarkWritten();
  }
  fieldDefinitionsChanged_ = false;
  return true;
}

void TDataFile::CutFileAt(int64_t size) {
  {
    TFileSection section(*this);
    Seek(0, size);
    // A write of zero bytes at this position is what makes it the new end of the file.
    WriteBuffer(nullptr, 0);
  }
  if (Owner().Settings().forceBufferFlush) FlushBuffers();
}

// The file is cut at once, but the reset header reaches it only at the next WriteHeader, which
// stores a change count of 1. NextRecordNumber 1 means no slots; the BLOB sequence keeps its
// value.
void TDataFile::Empty() {
  // Cached images would name slots that no longer exist.
  DropCache();
  CutFileAt(DataOffset());
  header_.ChangeCount = 0;
  header_.FirstFreeRecord = 0;
  header_.LastAutoInc = 0;
  header_.NextRecordNumber = 1;
  header_.HeaderChanged = 1;
}

std::array<uint8_t, kDataHeaderSize> TDataFile::CopyHeader() const {
  std::array<uint8_t, kDataHeaderSize> bytes{};
  EncodeDataHeader(header_, bytes.data());
  return bytes;
}

TFieldDefinition TDataFile::GetFieldDefinition(int position) const {
  return DecodeFieldDefinition(GetFieldDefinitionBlock(position).data());
}

const TDefinitionBlock& TDataFile::GetFieldDefinitionBlock(int position) const {
  // Positions count from 1, so 0 is refused as well as anything past the last definition.
  if (position < 1 || static_cast<size_t>(position) > definitions_.size()) RaiseError(VTDB_HEADERCORRUPT);
  return definitions_[static_cast<size_t>(position) - 1];
}

bool TDataFile::FindFieldByNumber(uint16_t number, TDefinitionBlock& out) const {
  for (size_t i = 0; i < definitions_.size(); ++i) {
    if (DecodeFieldDefinition(definitions_[i].data()).FieldNumber != number) continue;
    out = definitions_[i];
    // The position is written into the caller's copy only; the stored definition is unchanged. The
    // first match wins, and index 0 gives position 1.
    platform::WriteLittleEndian16(&out[kFieldPositionOffset], static_cast<uint32_t>(i + 1));
    return true;
  }
  return false;
}

// Both names go through FieldNameKey before they are compared. 0 means no such field, which cannot
// clash with a position.
int TDataFile::FieldPositionByName(const std::string& name) const {
  for (size_t i = 0; i < definitions_.size(); ++i) {
    if (FieldNameKey(DecodeFieldDefinition(definitions_[i].data()).FieldName) == FieldNameKey(name))
      return static_cast<int>(i + 1);
  }
  return 0;
}

bool TDataFile::FindFieldByName(const std::string& name, TDefinitionBlock& out) const {
  int position = FieldPositionByName(name);
  if (position == 0) return false;
  out = definitions_[static_cast<size_t>(position) - 1];
  platform::WriteLittleEndian16(&out[kFieldPositionOffset], static_cast<uint32_t>(position));
  return true;
}

// Starts from the stored definition and overwrites only descriptive attributes, so type, size and
// offset, and with them the layout of existing records, stay the same. Texts are cut to their
// stored widths.
void TDataFile::SetFieldAttributes(int position, const TFieldDefinition& field) {
  // Borrows the range check of the const getter; the cast is allowed because this method is not
  // const and owns the block.
  TDefinitionBlock& block = const_cast<TDefinitionBlock&>(GetFieldDefinitionBlock(position));
  TFieldDefinition stored = DecodeFieldDefinition(block.data());
  stored.FieldNumber = field.FieldNumber;
  stored.FieldName = field.FieldName.substr(0, 30);
  stored.SubType = field.SubType;
  stored.FieldDescription = field.FieldDescription.substr(0, 50);
  stored.Required = field.Required;
  stored.MinValue = field.MinValue.substr(0, 50);
  stored.MaxValue = field.MaxValue.substr(0, 50);
  stored.DefaultValue = field.DefaultValue.substr(0, 50);
  EncodeFieldDefinition(stored, block.data());
  fieldDefinitionsChanged_ = true;
}

// The password is ignored unless the table is already encrypted; this call does not switch
// encryption on or off.
void TDataFile::SetTableAttributes(const std::string& password, const std::string& description, uint16_t userMajor,
                                   uint16_t userMinor, int32_t lastAutoInc) {
  if (IsEncrypted()) {
    header_.Password = ScrambleText(password.substr(0, 15));
    header_.Description = ScrambleText(description.substr(0, 50));
  } else {
    header_.Description = description.substr(0, 50);
  }
  header_.UserMajorVersion = userMajor;
  header_.UserMinorVersion = userMinor;
  header_.LastAutoInc = lastAutoInc;
  header_.HeaderChanged = 1;
}

std::string TDataFile::GetDescription() const {
  return IsEncrypted() ? ScrambleText(header_.Description) : header_.Description;
}

// An unencrypted table gives an empty text.
std::string TDataFile::GetPassword() const {
  return IsEncrypted() ? ScrambleText(header_.Password) : std::string();
}

// ---------------------------------------------------------------------------
// Counters

int32_t TDataFile::NextAutoInc() {
  if (header_.LastAutoInc == kLastPositive) header_.LastAutoInc = 0;
  header_.LastAutoInc += 1;
  header_.HeaderChanged = 1;
  return header_.LastAutoInc;
}

void TDataFile::SetLastAutoInc(int32_t value) {
  // Setting the same value leaves the header unmarked and so saves a write.
  if (header_.LastAutoInc == value) return;
  header_.LastAutoInc = value;
  header_.HeaderChanged = 1;
}

// Wraps as NextAutoInc does: after 2147483647 the counter drops to 0 and the increment gives 1, so
// 0 is not handed out.
int32_t TDataFile::NextBlobSequence() {
  if (header_.LastBlobSequence == kLastPositive) header_.LastBlobSequence = 0;
  header_.LastBlobSequence += 1;
  header_.HeaderChanged = 1;
  return header_.LastBlobSequence;
}

}  // namespace vt::tables
