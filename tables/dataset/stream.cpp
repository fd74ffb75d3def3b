/*
 * Builds the all-or-throw transfers, Size and CopyFrom on the virtual Read, Write and Seek, and
 * implements the memory stream over a byte vector with one position. Reads and writes start at
 * that position and advance it.
 */
#include "tables/dataset/stream.h"

#include <algorithm>
#include <cstring>

namespace vt::platform {
namespace {

constexpr char kReadError[] = "Stream read error";
constexpr char kWriteError[] = "Stream write error";
constexpr int64_t kCopyChunk = 65536;

}  // namespace

// The size is found by seeking to the end, so the old position is saved first and restored
// afterwards.
int64_t TStream::Size() {
  int64_t position = Position();
  int64_t size = Seek(0, TStreamOrigin::soEnd);
  SetPosition(position);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EStreamError(kReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EStreamError(kWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is never larger than one chunk: 65540 bytes are copied as 65536 and then 4. A
  // source that ends early throws after the earlier chunks were already written.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(std::max<int64_t>(count, 0), kCopyChunk)));
  int64_t left = count;
  while (left > 0) {
    int64_t part = std::min(left, kCopyChunk);
    source.ReadBuffer(chunk.data(), part);
    WriteBuffer(chunk.data(), part);
    left -= part;
  }
  return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  auto size = static_cast<int64_t>(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  // A position past the end makes the vector grow over the gap with zeros: with size 5 and
  // position 12, writing one byte gives size 13.
  if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TStreamOrigin origin) {
  int64_t base = origin == TStreamOrigin::soBeginning ? 0
                 : origin == TStreamOrigin::soCurrent ? position_
                                                      : static_cast<int64_t>(data_.size());
  // Only the lower bound is clamped; a position beyond the end is allowed, and Read returns 0
  // there.
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t size = source.Size();
  data_.resize(static_cast<size_t>(size));
  position_ = 0;
  source.ReadBuffer(data_.data(), size);
}

void TMemoryStream::SaveToStream(TStream& target) {
  target.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

}  // namespace vt::platform
