/*
 * Keeps one slot of a data file as raw bytes in memory and edits its header values in place as
 * little-endian integers. Bytes come in through Load or LoadImage and go out through Store, and
 * the image held between them is unscrambled. Edits to the deleted flag, chain link,
 * auto-increment value or fields end in MarkChanged, which notes the record's number with the data
 * file once until the mark is cleared. Spare images go round through Push and Pop.
 */
#include "tables/storage/record.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/storage/data_file.h"

namespace vt::tables {
namespace {

constexpr size_t kGrowStep = 64;

// Rounds up to whole steps: a size of 31 gives a 64-byte buffer, 65 gives 128.
void GrowTo(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() >= size) return;
  buffer.resize((size + kGrowStep - 1) / kGrowStep * kGrowStep, 0);
}

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(p));
}

}  // namespace

TRecord::TRecord(TDataFile* dataFile) : DataFile(dataFile) {
  SetSize(dataFile != nullptr ? dataFile->GetRecordSize() : 0);
}

void TRecord::MarkChanged() {
  if (changed_) return;
  changed_ = true;
  if (DataFile != nullptr) DataFile->NoteChangedRecord(RecordNumber);
}

void TRecord::SetSize(uint16_t size) {
  if (size == ImageSize && Image.size() >= size) return;
  GrowTo(Image, size);
  ImageSize = size;
}

void TRecord::SetSortKeySize(uint16_t size) {
  if (size <= SortKeySize) return;
  GrowTo(SortKey, size);
  SortKeySize = size;
}

void TRecord::Clear(bool newAutoInc) {
  // The fill also covers the slack beyond ImageSize, so growing ImageSize within the buffer right
  // afterwards uncovers zeros.
  std::fill(Image.begin(), Image.end(), 0);
  if (ImageSize < kRecordFieldsOffset) return;
  if (newAutoInc && DataFile != nullptr) {
    platform::WriteLittleEndian32(&Image[kRecordAutoIncOffset], static_cast<uint32_t>(DataFile->NextAutoInc()));
  }
  platform::WriteLittleEndian32(&Image[kRecordNextFreeOffset], static_cast<uint32_t>(RecordNumber));
}

void TRecord::Load(uint8_t* bytes) {
  if (DataFile != nullptr && DataFile->IsEncrypted()) DataFile->UnscrambleImage(bytes, ImageSize);
  LoadImage(bytes);
}

void TRecord::LoadImage(const uint8_t* image) {
  std::memcpy(Image.data(), image, ImageSize);
  // A free slot keeps its stored link, or the chain of free slots would break here.
  if (ImageSize >= kRecordFieldsOffset && Image[kRecordDeletedOffset] == 0) {
    platform::WriteLittleEndian32(&Image[kRecordNextFreeOffset], static_cast<uint32_t>(RecordNumber));
  }
}

void TRecord::Store(uint8_t* destination) const {
  std::memcpy(destination, Image.data(), ImageSize);
  // Scrambling works on the copy, so Image itself stays readable.
  if (DataFile != nullptr && DataFile->IsEncrypted()) DataFile->ScrambleImage(destination, ImageSize);
}

void TRecord::SetDeleted(uint8_t value) {
  Image[kRecordDeletedOffset] = value;
  MarkChanged();
}

int32_t TRecord::GetNextFree() const {
  return IsDeleted() != 0 ? ReadInt32(&Image[kRecordNextFreeOffset]) : 0;
}

void TRecord::SetNextFree(int32_t recordNumber) {
  platform::WriteLittleEndian32(&Image[kRecordNextFreeOffset], static_cast<uint32_t>(recordNumber));
  MarkChanged();
}

int32_t TRecord::GetAutoIncValue() const {
  return ReadInt32(&Image[kRecordAutoIncOffset]);
}

void TRecord::SetAutoIncValue(int32_t value) {
  platform::WriteLittleEndian32(&Image[kRecordAutoIncOffset], static_cast<uint32_t>(value));
  MarkChanged();
}

void TRecord::SetRecordNumber(int32_t number) {
  if (number == RecordNumber) return;
  RecordNumber = number;
  // The data file finds a changed record by its number.
  if (changed_ && DataFile != nullptr) DataFile->NoteChangedRecord(number);
  if (ImageSize >= kRecordFieldsOffset && IsDeleted() == 0) {
    platform::WriteLittleEndian32(&Image[kRecordNextFreeOffset], static_cast<uint32_t>(number));
  }
}

void TRecord::Assign(const TRecord& other) {
  DataFile = other.DataFile;
  RecordNumber = other.RecordNumber;
  // Cleared only after file and number are copied: MarkChanged returns early on a set mark, and
  // the new number would then go unnoted.
  changed_ = false;
  if (other.changed_) MarkChanged();
  std::memcpy(Image.data(), other.Image.data(), std::min(ImageSize, other.ImageSize));
}

bool TRecord::SameAs(const uint8_t* bytes) const {
  return std::memcmp(Image.data(), bytes, ImageSize) == 0;
}

void TRecord::SetFieldData(const TRecord& other) {
  size_t end = std::min(ImageSize, other.ImageSize);
  // With 9 bytes or fewer there are no fields to copy, and for a smaller end the unsigned
  // subtraction below would wrap.
  if (end > kRecordFieldsOffset) {
    std::memcpy(&Image[kRecordFieldsOffset], &other.Image[kRecordFieldsOffset], end - kRecordFieldsOffset);
  }
  MarkChanged();
}

std::unique_ptr<TRecord> TRecordStack::Pop() {
  if (spares_.empty()) return std::make_unique<TRecord>(dataFile_);
  std::unique_ptr<TRecord> record = std::move(spares_.back());
  spares_.pop_back();
  // Clear writes the spare's old number into NextFree; RecordNumber itself stays until the caller
  // sets another.
  record->Clear(false);
  record->ClearPins();
  return record;
}

void TRecordStack::Push(std::unique_ptr<TRecord>& record) {
  if (!record) return;
  const size_t bytes = sizeof(TRecord) + record->Image.capacity() + record->SortKey.capacity();
  // The bound reckons every spare at this image's size: a 32000-byte image fits about 32 times
  // into 1 MiB, so the floor of 64 applies.
  if (spares_.size() < std::max(kCapacity, kSpareBytes / bytes)) {
    record->Newer = nullptr;
    record->Older = nullptr;
    spares_.push_back(std::move(record));
  }
  record.reset();
}

}  // namespace vt::tables
