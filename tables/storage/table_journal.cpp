#include "tables/storage/table_journal.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/base/os_files.h"
#include "tables/errors/engine_error.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {
namespace {

constexpr char kHeadMagic[] = "VTJRNL01";
constexpr char kTailMagic[] = "VTJEND01";
// Put over the head mark once a group reached its files whole: the kept
// file then holds nothing to replay, and is re-used without emptying it
// (emptying a file costs the file system several times a small write). A
// program that does not know the mark finds no head and removes the file.
constexpr char kDoneMagic[] = "VTJDONE1";
constexpr size_t kMagicSize = 8;
constexpr size_t kEntryHead = 1 + 1 + 8 + 4;
static_assert(kEntryHead == 14, "an entry head fits one element of heads_");
constexpr size_t kTrailerSize = 8 + 4 + kMagicSize;
constexpr size_t kSingleWriteBytes = 4096;
// The kept file's length follows its groups (see KeptLength): it grows in
// steps of this many bytes, and a run of groups pads up to kPadBudget bytes
// before it is looked at again. Cutting a file written through a mapping
// costs the system as much as copying and summing over a megabyte of
// padding, and growing it a system call.
constexpr uint64_t kGrowStep = 256;
constexpr uint64_t kPadBudget = 1024 * 1024;
// Spilled bytes go back from the journal to their files in reads of this
// size at most.
constexpr size_t kCopyBytes = 1 << 20;
// Room a mapping of the kept journal takes beyond the group it is made
// for, so that a journal growing a little is not mapped anew each time.
constexpr size_t kViewSlack = 64 * 1024;

std::atomic<size_t> pieceBytes{size_t{8} << 20};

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

// CRC-32 as zlib computes it (every journal carries it), several times
// faster than zlib's own where the processor multiplies without carries.
uint32_t Checksum(const uint8_t* bytes, size_t count, uint32_t start = 0) {
  return libdeflate_crc32(start, bytes, count);
}

bool ReadFully(int descriptor, uint8_t* bytes, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t got = ::pread(descriptor, bytes, count, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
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

// Writes the pieces one after the other from `offset` on, in as few calls
// as the system takes; `pieces` is used up on the way.
bool WriteGathered(int descriptor, std::vector<iovec>& pieces, off_t offset) {
  size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t written = ::pwritev(descriptor, &pieces[first], count, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    offset += written;
    for (auto left = static_cast<size_t>(written); left > 0;) {
      iovec& piece = pieces[first];
      const size_t step = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + step;
      piece.iov_len -= step;
      left -= step;
      if (piece.iov_len == 0) ++first;
    }
    while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
  }
  return true;
}

uint64_t GatheredLength(const std::vector<iovec>& pieces) {
  uint64_t length = 0;
  for (const iovec& piece : pieces) length += piece.iov_len;
  return length;
}

uint32_t GatheredChecksum(const std::vector<iovec>& pieces, uint32_t start) {
  uint32_t crc = start;
  for (const iovec& piece : pieces) crc = Checksum(static_cast<const uint8_t*>(piece.iov_base), piece.iov_len, crc);
  return crc;
}

iovec PieceOf(const void* bytes, size_t count) {
  return {const_cast<void*>(bytes), count};
}

// The order in which a group's writes reach their files, put into `order`: each file's header
// (the write at offset 0) first, then the rest as captured. A group cut
// short by a kill so always leaves a changed header behind, and readers that
// find every header as they last read it need not look for a journal. A
// group that cuts a file below its header keeps the order it was captured in.
template <typename TEntry, typename TLength>
const std::vector<size_t>& ApplyOrder(const std::vector<TEntry>& entries, const TLength& length,
                                      std::vector<size_t>& order) {
  order.clear();
  order.reserve(entries.size());
  auto header = [](const TEntry& entry) { return !entry.cut && entry.offset == 0; };
  bool keep = false;
  for (const TEntry& cut : entries) {
    if (!cut.cut) continue;
    for (const TEntry& entry : entries)
      keep = keep || (header(entry) && entry.file == cut.file && cut.offset < static_cast<int64_t>(length(entry)));
  }
  for (size_t i = 0; i < entries.size(); ++i)
    if (keep || header(entries[i])) order.push_back(i);
  if (!keep)
    for (size_t i = 0; i < entries.size(); ++i)
      if (!header(entries[i])) order.push_back(i);
  return order;
}

size_t BytesOf(const TCapturedWrite& write) {
  return write.bytes.size();
}

// The write a group's padding repeats: its last in the order applied, or
// its longest when no other write of the group touches the bytes that one
// covers (a cut below their end counts), so that the replay writing it
// again after all the others leaves what the group left. A long write
// makes few repeats where the last may be a few bytes (a changed count).
const TCapturedWrite& PadSource(const std::vector<TCapturedWrite>& writes, const std::vector<size_t>& order) {
  const TCapturedWrite& last = writes[order.back()];
  const TCapturedWrite* longest = &last;
  for (const TCapturedWrite& write : writes)
    if (!write.cut && write.bytes.size() > longest->bytes.size()) longest = &write;
  if (longest == &last) return last;
  const int64_t first = longest->offset;
  const int64_t end = first + static_cast<int64_t>(longest->bytes.size());
  for (const TCapturedWrite& write : writes) {
    if (&write == longest || write.file != longest->file) continue;
    const int64_t writeEnd = write.offset + static_cast<int64_t>(write.bytes.size());
    if (write.offset < end && (write.cut || writeEnd > first)) return last;
  }
  return *longest;
}

struct TDescriptor {
  int value = -1;
  ~TDescriptor() {
    if (value >= 0) ::close(value);
  }
};

}  // namespace

void TTableJournal::SetNames(std::string fileName, std::string directory, std::string table) {
  if (fileName != fileName_) {
    CloseKept();
    mapAllowed_ = mapRefused_ = false;
  }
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

size_t TTableJournal::PieceBytes() {
  return pieceBytes.load(std::memory_order_relaxed);
}

void TTableJournal::SetPieceBytes(size_t bytes) {
  pieceBytes.store(std::max<size_t>(bytes, 1), std::memory_order_relaxed);
}

int TTableJournal::OpenForGroup(uint64_t& length) {
  struct stat status {};
  length = 0;
  // Looked up under the write lock still held: nothing changed it since.
  const bool looked = looked_;
  looked_ = false;
  if (keptFile_ >= 0) {
    // Another process may have replayed and removed the file since (the
    // caller holds the write lock, so nobody changes it now).
    bool found = false;
    if (sole_) {
      found = true;
      status.st_dev = static_cast<dev_t>(keptDevice_);
      status.st_ino = static_cast<ino_t>(keptInode_);
      status.st_size = static_cast<off_t>(keptLength_);
    } else if (looked) {
      found = lookedFound_;
      status = lookedStatus_;
    } else {
      found = ::stat(fileName_.c_str(), &status) == 0;
    }
    if (found && static_cast<uint64_t>(status.st_dev) == keptDevice_ &&
        static_cast<uint64_t>(status.st_ino) == keptInode_) {
      // A file that holds a finished group (or nothing) is written over: the
      // new group covers its whole length. Bytes a failed group left go
      // first, or its head would stand over the new group's half-written
      // bytes.
      if (status.st_size == 0 || keptFinished_) {
        length = static_cast<uint64_t>(status.st_size);
        return keptFile_;
      }
      if (::ftruncate(keptFile_, 0) == 0) {
        keptFinished_ = true;
        keptLength_ = 0;
        return keptFile_;
      }
    }
    CloseKept();
  }
  keptFile_ = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (keptFile_ < 0) return -1;
  if (::fstat(keptFile_, &status) != 0) {
    CloseKept();
    return -1;
  }
  keptDevice_ = static_cast<uint64_t>(status.st_dev);
  keptInode_ = static_cast<uint64_t>(status.st_ino);
  keptLength_ = 0;
  keptFinished_ = true;
  return keptFile_;
}

void TTableJournal::Finish(int descriptor) {
  if (keptView_ != nullptr && descriptor == keptFile_) {
    // After the group's writes, which are calls the compiler keeps in place.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(keptView_, kDoneMagic, kMagicSize);
    keptFinished_ = true;
    return;
  }
  if (WriteFully(descriptor, reinterpret_cast<const uint8_t*>(kDoneMagic), kMagicSize, 0)) {
    keptFinished_ = true;
    return;
  }
  if (::ftruncate(descriptor, 0) == 0) {
    keptFinished_ = true;
    keptLength_ = 0;
    return;
  }
  // Not emptied: the file goes, or the next lock holder replays the group
  // again, which does no harm.
  CloseKept();
  if (::unlink(fileName_.c_str()) != 0) Raise(VTDB_WRITEERR);
}

bool TTableJournal::HeldDone(int descriptor) {
  char head[kMagicSize] = {};
  return ReadFully(descriptor, reinterpret_cast<uint8_t*>(head), kMagicSize, 0) &&
         std::memcmp(head, kDoneMagic, kMagicSize) == 0;
}

bool TTableJournal::KeptHeldDone() const {
  // The caller found the file not empty, so its first page is there.
  if (keptView_ != nullptr) return std::memcmp(keptView_, kDoneMagic, kMagicSize) == 0;
  return HeldDone(keptFile_);
}

bool TTableJournal::MapKept(uint64_t fileLength, uint64_t length) {
  if (mapRefused_ || keptFile_ < 0) return false;
  if (!mapAllowed_) {
    // The journal's name stays in one folder, and so on one file system.
    if (!OverwritesInPlace(keptFile_)) {
      mapRefused_ = true;
      return false;
    }
    mapAllowed_ = true;
  }
  if (fileLength < length) {
    // The room is taken before any store: a store into a page the file
    // system finds no room for would end the process instead of failing.
    if (::fallocate(keptFile_, 0, static_cast<off_t>(fileLength), static_cast<off_t>(length - fileLength)) != 0) {
      if (errno == EOPNOTSUPP || errno == ENOSYS) mapRefused_ = true;
      return false;
    }
  }
  if (keptView_ != nullptr && keptViewBytes_ >= length) return true;
  if (keptView_ != nullptr) ::munmap(keptView_, keptViewBytes_);
  keptView_ = nullptr;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // A journal that keeps growing (commits of ever more rows) is mapped anew
  // a few times, not at every group.
  const size_t want = std::max(static_cast<size_t>(length) + kViewSlack, 2 * keptViewBytes_);
  const size_t bytes = (want + page - 1) / page * page;
  void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, keptFile_, 0);
  if (view == MAP_FAILED) {
    mapRefused_ = true;
    return false;
  }
  keptView_ = static_cast<uint8_t*>(view);
  keptViewBytes_ = bytes;
  return true;
}

void TTableJournal::StoreGathered() {
  uint8_t* to = keptView_ + kMagicSize;
  for (const iovec& piece : pieces_) {
    std::memcpy(to, piece.iov_base, piece.iov_len);
    to += piece.iov_len;
  }
  // The head mark goes last, as with writes: the bytes before it are in
  // the file's pages whenever it is (a kill stops the stores in order).
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(keptView_, kHeadMagic, kMagicSize);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pieces_.clear();
}

bool TTableJournal::IsKeptFile(const struct stat& status) const {
  return keptFile_ >= 0 && static_cast<uint64_t>(status.st_dev) == keptDevice_ &&
         static_cast<uint64_t>(status.st_ino) == keptInode_;
}

void TTableJournal::CloseKept() {
  if (keptView_ != nullptr) ::munmap(keptView_, keptViewBytes_);
  keptView_ = nullptr;
  keptViewBytes_ = 0;
  if (keptFile_ >= 0) ::close(keptFile_);
  keptFile_ = -1;
  keptDevice_ = keptInode_ = keptLength_ = 0;
  keptFinished_ = false;
  looked_ = false;
  padded_ = paddedGroups_ = longestSinceGrown_ = 0;
}

void TTableJournal::Release(bool remove) {
  if (keptFile_ < 0) return;
  struct stat status {};
  if (remove && ::stat(fileName_.c_str(), &status) == 0 && IsKeptFile(status) &&
      (status.st_size == 0 || KeptHeldDone())) {
    ::unlink(fileName_.c_str());
  }
  CloseKept();
}

void TTableJournal::CloseSpill() {
  if (spillFile_ >= 0) ::close(spillFile_);
  spillFile_ = -1;
  spillLength_ = 0;
  spillCrc_ = 0;
  spilled_.clear();
}

void TTableJournal::Begin() {
  CloseSpill();
}

void TTableJournal::Abandon() {
  if (spillFile_ < 0) return;
  CloseSpill();
  looked_ = false;
  ::unlink(fileName_.c_str());
}

void TTableJournal::Gather(const std::vector<TCapturedWrite>& writes, uint64_t at,
                           std::vector<TSpilledWrite>* spilled) {
  // The heads are all written before the pieces point into them.
  heads_.resize(writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    const TCapturedWrite& write = writes[i];
    uint8_t* head = heads_[i].data();
    head[0] = write.file;
    head[1] = write.cut ? 1 : 0;
    platform::WriteLittleEndian32(head + 2, static_cast<uint32_t>(static_cast<uint64_t>(write.offset)));
    platform::WriteLittleEndian32(head + 6, static_cast<uint32_t>(static_cast<uint64_t>(write.offset) >> 32));
    platform::WriteLittleEndian32(head + 10, static_cast<uint32_t>(write.bytes.size()));
  }
  at += GatheredLength(pieces_);
  for (size_t i = 0; i < writes.size(); ++i) {
    const TCapturedWrite& write = writes[i];
    pieces_.push_back(PieceOf(heads_[i].data(), kEntryHead));
    at += kEntryHead;
    if (spilled != nullptr)
      spilled->push_back({write.file, write.cut, write.offset, static_cast<uint32_t>(write.bytes.size()), at});
    if (!write.bytes.empty()) pieces_.push_back(PieceOf(write.bytes.data(), write.bytes.size()));
    at += write.bytes.size();
  }
}

void TTableJournal::Spill(const std::vector<TCapturedWrite>& writes) {
  if (writes.empty()) return;
  pieces_.clear();
  if (spillFile_ < 0) {
    // A journal left behind was replayed under the lock the caller holds, or
    // is this table's own of a failed group. The kept file, if any, is the
    // one cut here and removed after the group: it is let go.
    CloseKept();
    spillFile_ = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (spillFile_ < 0) Raise(VTDB_WRITEERR);
    pieces_.push_back(PieceOf(kHeadMagic, kMagicSize));
    spillCrc_ = Checksum(nullptr, 0);
  }
  Gather(writes, spillLength_, &spilled_);
  const uint64_t length = GatheredLength(pieces_);
  spillCrc_ = GatheredChecksum(pieces_, spillCrc_);
  if (!WriteGathered(spillFile_, pieces_, static_cast<off_t>(spillLength_))) {
    // Nothing reached the table files; an incomplete journal is ignored.
    CloseSpill();
    ::unlink(fileName_.c_str());
    Raise(VTDB_WRITEERR);
  }
  spillLength_ += length;
  pieces_.clear();
}

void TTableJournal::ApplyPieces(const std::vector<TCapturedWrite>& writes, TFileHandler* const* files, size_t fileCount,
                                bool osFlush) {
  struct TClose {
    TTableJournal& journal;
    ~TClose() { journal.CloseSpill(); }
  } close{*this};
  Spill(writes);
  image_.clear();
  Put64(image_, spillLength_);
  Put32(image_, spillCrc_);
  image_.insert(image_.end(), kTailMagic, kTailMagic + kMagicSize);
  if (!WriteFully(spillFile_, image_.data(), image_.size(), static_cast<off_t>(spillLength_))) {
    ::unlink(fileName_.c_str());
    Raise(VTDB_WRITEERR);
  }
  if (osFlush && ::fdatasync(spillFile_) != 0) Raise(VTDB_WRITEERR);
  // The journal is complete: a failed write from here on leaves it for the
  // next lock holder, and the caches' buffers changed for the next flush.
  std::vector<uint8_t> copy;
  for (const size_t at : ApplyOrder(
           spilled_, [](const TSpilledWrite& entry) { return entry.length; }, order_)) {
    const TSpilledWrite& entry = spilled_[at];
    TFileHandler& file = *files[entry.file];
    TFileSection section(file);
    if (entry.cut) {
      file.Seek(0, entry.offset);
      file.WriteBuffer(nullptr, 0);
      continue;
    }
    for (uint32_t done = 0; done < entry.length;) {
      const auto step = static_cast<uint32_t>(std::min<size_t>(kCopyBytes, entry.length - done));
      copy.resize(step);
      if (!ReadFully(spillFile_, copy.data(), step, static_cast<off_t>(entry.at + done))) Raise(VTDB_WRITEERR);
      file.Seek(0, entry.offset + done);
      file.WriteBuffer(copy.data(), step);
      done += step;
    }
  }
  if (osFlush) {
    for (size_t i = 0; i < fileCount; ++i) {
      if (files[i] != nullptr && files[i]->open) files[i]->FlushBuffers();
    }
  }
  if (::unlink(fileName_.c_str()) != 0) Empty(spillFile_);
}

void TTableJournal::Apply(const std::vector<TCapturedWrite>& writes, TFileHandler* const* files, size_t fileCount,
                          bool osFlush) {
  for (const TCapturedWrite& write : writes) {
    if (write.file >= fileCount || files[write.file] == nullptr) Raise(VTDB_WRITEERR);
  }
  for (const TSpilledWrite& write : spilled_) {
    if (write.file >= fileCount || files[write.file] == nullptr) Raise(VTDB_WRITEERR);
  }
  if (spillFile_ >= 0) return ApplyPieces(writes, files, fileCount, osFlush);
  if (writes.empty()) return;
  // One small write reaches its file whole on its own.
  if (writes.size() == 1 && !writes.front().cut && writes.front().bytes.size() <= kSingleWriteBytes) {
    WriteAll(*files[writes.front().file], writes.front());
    if (osFlush) files[writes.front().file]->FlushBuffers();
    return;
  }
  // The journal is written from the captured bytes where they lie.
  const std::vector<size_t>& order = ApplyOrder(writes, BytesOf, order_);
  uint64_t length = kMagicSize + kTrailerSize;
  for (const TCapturedWrite& write : writes) length += kEntryHead + write.bytes.size();
  // A journal left behind was replayed under the lock the caller holds, or
  // is this table's own of a failed group, whose writes are all part of
  // this one.
  uint64_t fileLength = 0;
  int journal = OpenForGroup(fileLength);
  if (journal < 0) Raise(VTDB_WRITEERR);
  pieces_.clear();
  pieces_.push_back(PieceOf(kHeadMagic, kMagicSize));
  Gather(writes, 0, nullptr);
  // The file is cut where it is much longer than its groups lately. Its head
  // holds no group to replay (see OpenForGroup), and the bytes left before
  // the cut are all written over.
  auto cut = [&](uint64_t to) {
    if (::ftruncate(journal, static_cast<off_t>(to)) == 0) {
      fileLength = to;
    } else {
      CloseKept();
      journal = OpenForGroup(fileLength);
      if (journal < 0) Raise(VTDB_WRITEERR);
    }
    keptLength_ = fileLength;
  };
  const uint64_t target = KeptLength(length, fileLength);
  if (target < fileLength) cut(target);
  // No write to repeat: the file is cut to the group's length instead.
  if (!Pad(PadSource(writes, order), length, std::max(target, fileLength)) && fileLength > length) cut(length);
  length = GatheredLength(pieces_) + kTrailerSize;
  const uint32_t crc = GatheredChecksum(pieces_, 0);
  image_.clear();
  Put64(image_, length - kTrailerSize);
  Put32(image_, crc);
  image_.insert(image_.end(), kTailMagic, kTailMagic + kMagicSize);
  pieces_.push_back(PieceOf(image_.data(), image_.size()));

  // The head mark goes last: a kill half-way through leaves no head over
  // the new bytes.
  pieces_.erase(pieces_.begin());
  keptFinished_ = false;
  if (journal == keptFile_ && MapKept(fileLength, length)) {
    StoreGathered();
  } else if (!WriteGathered(journal, pieces_, kMagicSize) ||
             !WriteFully(journal, reinterpret_cast<const uint8_t*>(kHeadMagic), kMagicSize, 0)) {
    // Nothing reached the table files; an incomplete journal is ignored.
    CloseKept();
    ::unlink(fileName_.c_str());
    Raise(VTDB_WRITEERR);
  }
  pieces_.clear();
  keptLength_ = std::max(keptLength_, length);
  if (osFlush && ::fdatasync(journal) != 0) Raise(VTDB_WRITEERR);
  // A failed write leaves the journal for the next lock holder, and the
  // caches' buffers changed for the next flush of this table.
  for (const size_t at : order) WriteAll(*files[writes[at].file], writes[at]);
  if (osFlush) {
    for (size_t i = 0; i < fileCount; ++i) {
      if (files[i] != nullptr && files[i]->open) files[i]->FlushBuffers();
    }
  }
  // The group is whole in the files: nothing is pending any more.
  Finish(journal);
}

uint64_t TTableJournal::KeptLength(uint64_t length, uint64_t fileLength) {
  auto step = [](uint64_t bytes) { return (bytes + kGrowStep - 1) / kGrowStep * kGrowStep; };
  if (length >= fileLength) {
    // A little more than the group, so that groups a few bytes longer each
    // time do not grow the file each time; the groups after it start a new
    // run.
    padded_ = 0;
    paddedGroups_ = 0;
    longestSinceGrown_ = 0;
    return step(length);
  }
  longestSinceGrown_ = std::max(longestSinceGrown_, length);
  padded_ += fileLength - length;
  ++paddedGroups_;
  if (padded_ <= kPadBudget) return fileLength;
  // The run padded its budget: a file half as long again as the longest of
  // its groups (left by a large group, or a transaction) is cut to that; one
  // whose groups vary about its length is kept.
  const uint64_t longest = std::min(step(longestSinceGrown_), fileLength);
  const bool cut = 3 * longest <= 2 * fileLength;
  padded_ = 0;
  paddedGroups_ = 0;
  longestSinceGrown_ = 0;
  return cut ? longest : fileLength;
}

bool TTableJournal::Pad(const TCapturedWrite& last, uint64_t length, uint64_t fileLength) {
  if (fileLength <= length) return true;
  // Repeats of the head of a write that may be applied again after the
  // whole group (see PadSource), so a replay writes its bytes again where
  // they already are. Each carries a
  // byte at least: an empty write would read as a cut.
  const size_t most = last.bytes.size();
  uint64_t pad = fileLength - length;
  if (last.cut || most == 0) return false;
  const uint64_t count = (pad + kEntryHead + most - 1) / (kEntryHead + most);
  pad = std::max(pad, count * (kEntryHead + 1));
  uint64_t bytes = pad - count * kEntryHead;
  padHeads_.resize(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const auto take = static_cast<size_t>(std::min<uint64_t>(most, bytes - (count - 1 - i)));
    bytes -= take;
    uint8_t* head = padHeads_[static_cast<size_t>(i)].data();
    head[0] = last.file;
    head[1] = 0;
    platform::WriteLittleEndian32(head + 2, static_cast<uint32_t>(static_cast<uint64_t>(last.offset)));
    platform::WriteLittleEndian32(head + 6, static_cast<uint32_t>(static_cast<uint64_t>(last.offset) >> 32));
    platform::WriteLittleEndian32(head + 10, static_cast<uint32_t>(take));
    pieces_.push_back(PieceOf(head, kEntryHead));
    pieces_.push_back(PieceOf(last.bytes.data(), take));
  }
  return true;
}

bool TTableJournal::Pending(bool writeLocked) const {
  struct stat status {};
  if (fileName_.empty()) return false;
  const bool found = ::stat(fileName_.c_str(), &status) == 0;
  if (writeLocked) {
    looked_ = true;
    lookedFound_ = found;
    lookedStatus_ = status;
  }
  if (!found || status.st_size == 0) return false;
  // Without the write lock a writer of another process may empty the file
  // under us: a read of the mapping past its end would end the process,
  // where a read just comes back short.
  if (IsKeptFile(status)) return writeLocked || sole_ ? !KeptHeldDone() : !HeldDone(keptFile_);
  TDescriptor journal;
  journal.value = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
  return journal.value < 0 || !HeldDone(journal.value);
}

bool TTableJournal::Recover(TFileHandler* const* files, size_t fileCount) {
  if (!Pending()) return false;
  // The file is replayed and removed (or emptied) below.
  looked_ = false;
  TDescriptor journal;
  journal.value = ::open(fileName_.c_str(), O_RDWR | O_CLOEXEC);
  if (journal.value < 0) return false;
  struct stat status {};
  if (::fstat(journal.value, &status) != 0) return false;
  // This object's own kept file is removed or emptied below.
  if (IsKeptFile(status)) CloseKept();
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
    // A cut carries no bytes: one that does is damage, not a write of ours.
    if (length > body - at || (write.cut && length != 0) || write.offset < 0 || write.file >= fileCount ||
        files[write.file] == nullptr || !files[write.file]->open) {
      complete = false;
      break;
    }
    write.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(at),
                       image.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    writes.push_back(std::move(write));
  }
  if (complete) {
    std::vector<size_t> order;
    for (const size_t at : ApplyOrder(writes, BytesOf, order)) WriteAll(*files[writes[at].file], writes[at]);
  }
  if (::unlink(fileName_.c_str()) != 0) Empty(journal.value);
  return complete && !writes.empty();
}

void TTableJournal::Delete() {
  CloseKept();
  if (!fileName_.empty()) ::unlink(fileName_.c_str());
}

}  // namespace vt::tables
