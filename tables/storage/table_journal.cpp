#include "tables/storage/table_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "platform/byte_order.h"
#include "tables/errors/engine_error.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {
namespace {

constexpr char kHeadMagic[] = "VTJRNL01";
constexpr char kTailMagic[] = "VTJEND01";
constexpr size_t kMagicSize = 8;
constexpr size_t kEntryHead = 1 + 1 + 8 + 4;
constexpr size_t kTrailerSize = 8 + 4 + kMagicSize;
constexpr size_t kSingleWriteBytes = 4096;

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  platform::WriteLittleEndian32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void Put64(std::vector<uint8_t>& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}

uint32_t Get32(const uint8_t* p) {
  return platform::ReadLittleEndian32(p);
}

uint64_t Get64(const uint8_t* p) {
  return uint64_t{Get32(p)} | uint64_t{Get32(p + 4)} << 32;
}

uint32_t Checksum(const uint8_t* bytes, size_t count) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (count > 0) {
    const uInt step = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    crc = crc32(crc, bytes, step);
    bytes += step;
    count -= step;
  }
  return static_cast<uint32_t>(crc);
}

bool WriteFully(int descriptor, const uint8_t* bytes, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t written = ::pwrite(descriptor, bytes, count, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

struct TDescriptor {
  int value = -1;
  ~TDescriptor() {
    if (value >= 0) ::close(value);
  }
};

}  // namespace

void TTableJournal::SetNames(std::string fileName, std::string directory, std::string table) {
  fileName_ = std::move(fileName);
  directory_ = std::move(directory);
  table_ = std::move(table);
}

void TTableJournal::Raise(TErrorCode code) const {
  RaiseEngineError(code, {}, {}, directory_, table_);
}

void TTableJournal::WriteAll(TFileHandler& file, const TCapturedWrite& write) {
  TFileSection section(file);
  file.Seek(0, write.offset);
  file.WriteBuffer(write.cut ? nullptr : write.bytes.data(), static_cast<int64_t>(write.bytes.size()));
}

void TTableJournal::Empty(int descriptor) const {
  if (::ftruncate(descriptor, 0) != 0) Raise(VTDB_WRITEERR);
}

void TTableJournal::Apply(const std::vector<TCapturedWrite>& writes, TFileHandler* const* files, size_t fileCount,
                          bool osFlush) {
  if (writes.empty()) return;
  for (const TCapturedWrite& write : writes) {
    if (write.file >= fileCount || files[write.file] == nullptr) Raise(VTDB_WRITEERR);
  }
  // One small write reaches its file whole on its own.
  if (writes.size() == 1 && !writes.front().cut && writes.front().bytes.size() <= kSingleWriteBytes) {
    WriteAll(*files[writes.front().file], writes.front());
    if (osFlush) files[writes.front().file]->FlushBuffers();
    return;
  }
  image_.clear();
  image_.insert(image_.end(), kHeadMagic, kHeadMagic + kMagicSize);
  for (const TCapturedWrite& write : writes) {
    image_.push_back(write.file);
    image_.push_back(write.cut ? 1 : 0);
    Put64(image_, static_cast<uint64_t>(write.offset));
    Put32(image_, static_cast<uint32_t>(write.bytes.size()));
    image_.insert(image_.end(), write.bytes.begin(), write.bytes.end());
  }
  const uint64_t length = image_.size();
  const uint32_t crc = Checksum(image_.data(), image_.size());
  Put64(image_, length);
  Put32(image_, crc);
  image_.insert(image_.end(), kTailMagic, kTailMagic + kMagicSize);

  // Created new for every group: a journal left behind was replayed under
  // the lock the caller holds, or is this table's own of a failed group,
  // whose writes are all part of this one.
  TDescriptor journal;
  journal.value = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (journal.value < 0) Raise(VTDB_WRITEERR);
  if (!WriteFully(journal.value, image_.data(), image_.size(), 0)) {
    // Nothing reached the table files; an incomplete journal is ignored.
    ::unlink(fileName_.c_str());
    Raise(VTDB_WRITEERR);
  }
  if (osFlush && ::fdatasync(journal.value) != 0) Raise(VTDB_WRITEERR);
  // A failed write leaves the journal for the next lock holder, and the
  // caches' buffers changed for the next flush of this table.
  for (const TCapturedWrite& write : writes) WriteAll(*files[write.file], write);
  if (osFlush) {
    for (size_t i = 0; i < fileCount; ++i) {
      if (files[i] != nullptr && files[i]->open) files[i]->FlushBuffers();
    }
  }
  // The group is whole in the files: nothing is pending any more.
  if (::unlink(fileName_.c_str()) != 0) Empty(journal.value);
}

bool TTableJournal::Pending() const {
  struct stat status {};
  return !fileName_.empty() && ::stat(fileName_.c_str(), &status) == 0 && status.st_size > 0;
}

bool TTableJournal::Recover(TFileHandler* const* files, size_t fileCount) {
  if (!Pending()) return false;
  TDescriptor journal;
  journal.value = ::open(fileName_.c_str(), O_RDWR | O_CLOEXEC);
  if (journal.value < 0) return false;
  struct stat status {};
  if (::fstat(journal.value, &status) != 0) return false;
  const auto size = static_cast<size_t>(status.st_size);
  std::vector<uint8_t> image(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t step = ::pread(journal.value, image.data() + got, size - got, static_cast<off_t>(got));
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    got += static_cast<size_t>(step);
  }
  // A complete journal: both marks, the length and the check sum agree.
  bool complete = got == size && size >= kMagicSize + kTrailerSize &&
                  std::memcmp(image.data(), kHeadMagic, kMagicSize) == 0 &&
                  std::memcmp(image.data() + size - kMagicSize, kTailMagic, kMagicSize) == 0;
  const size_t body = size - kTrailerSize;
  complete =
      complete && Get64(image.data() + body) == body && Get32(image.data() + body + 8) == Checksum(image.data(), body);
  std::vector<TCapturedWrite> writes;
  for (size_t at = kMagicSize; complete && at < body;) {
    if (body - at < kEntryHead) {
      complete = false;
      break;
    }
    TCapturedWrite write;
    write.file = image[at];
    write.cut = image[at + 1] != 0;
    write.offset = static_cast<int64_t>(Get64(image.data() + at + 2));
    const uint32_t length = Get32(image.data() + at + 10);
    at += kEntryHead;
    if (length > body - at || write.offset < 0 || write.file >= fileCount || files[write.file] == nullptr ||
        !files[write.file]->open) {
      complete = false;
      break;
    }
    write.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(at),
                       image.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    writes.push_back(std::move(write));
  }
  if (complete) {
    for (const TCapturedWrite& write : writes) WriteAll(*files[write.file], write);
  }
  if (::unlink(fileName_.c_str()) != 0) Empty(journal.value);
  return complete && !writes.empty();
}

void TTableJournal::Delete() {
  if (!fileName_.empty()) ::unlink(fileName_.c_str());
}

}  // namespace vt::tables
