/*
 * Opens files by name and runs reads, writes, seeks and size queries on the handles, turning the
 * platform's negative results into false, -1, 0 or kInvalidLow32. The operations by name are built
 * from those on handles: they open the file, do their work and let the TFileHandle close it on
 * return. Mapping differs, since the file and the mapping pass to the caller, who releases both
 * through UnmapFile. The folder and text helpers further down take paths and need no handle.
 */
#include "foundation/files/byte_path_files.h"

#include <algorithm>
#include <vector>

#include "foundation/text/string_scan.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/folders.h"

namespace vt::foundation {
namespace {

constexpr uint32_t kShareAll = platform::kFileShareRead | platform::kFileShareWrite;
constexpr uint32_t kOpenFlags = platform::kFileAttributeArchive | platform::kFileFlagSequentialScan;

// The empty name is refused here, so the three openers and whatever is built on them get the null
// handle for it without asking the platform.
TFileHandle OpenWith(const std::string& fileName, uint32_t access, platform::TCreation creation) {
  if (fileName.empty()) return nullptr;
  return platform::TFile::Open(fileName, access, kShareAll, creation, kOpenFlags);
}

// A negative result becomes the one failure value; others lose their high half, so a size of
// 0x140000000 (5 GB) comes back as 0x40000000. Files of 4 GB and more need the 64-bit routines.
uint32_t Low32(int64_t value) {
  return value < 0 ? kInvalidLow32 : static_cast<uint32_t>(value);
}

}  // namespace

TFileHandle OpenFileForRead(const std::string& fileName) {
  return OpenWith(fileName, platform::kGenericRead, platform::TCreation::kOpenExisting);
}

TFileHandle OpenFileAlways(const std::string& fileName) {
  return OpenWith(fileName, platform::kGenericRead | platform::kGenericWrite, platform::TCreation::kOpenAlways);
}

TFileHandle CreateFileAlways(const std::string& fileName) {
  return OpenWith(fileName, platform::kGenericRead | platform::kGenericWrite, platform::TCreation::kCreateAlways);
}

bool FileReadExact(platform::TFile* handle, void* buffer, int64_t count) {
  int64_t bytesRead = 0;
  return FileReadCount(handle, buffer, count, bytesRead) && bytesRead == count;
}

bool FileReadCount(platform::TFile* handle, void* buffer, int64_t count, int64_t& bytesRead) {
  // Cleared before the checks, so a caller finds 0 and no stale count on each failing path.
  bytesRead = 0;
  // A negative count must stop here: the cast to size_t below would turn it into a huge length.
  if (handle == nullptr || count < 0) return false;
  const int64_t result = handle->Read(buffer, static_cast<size_t>(count));
  if (result < 0) return false;
  bytesRead = result;
  return true;
}

bool FileWriteExact(platform::TFile* handle, const void* buffer, int64_t count) {
  if (handle == nullptr || count < 0) return false;
  // count is not negative here, so one comparison catches both a short write and a negative error
  // result.
  return handle->Write(buffer, static_cast<size_t>(count)) == count;
}

uint32_t FileSeekCurrent(platform::TFile* handle, int32_t distance) {
  if (handle == nullptr) return kInvalidLow32;
  return Low32(handle->Seek(distance, platform::TSeekOrigin::kCurrent));
}

bool FileSeek64(platform::TFile* handle, int64_t position) {
  return handle != nullptr && handle->Seek(position, platform::TSeekOrigin::kBegin) >= 0;
}

uint32_t FileSeekEnd(platform::TFile* handle) {
  if (handle == nullptr) return kInvalidLow32;
  return Low32(handle->Seek(0, platform::TSeekOrigin::kEnd));
}

uint32_t FileSizeOfHandle(platform::TFile* handle) {
  if (handle == nullptr) return kInvalidLow32;
  return Low32(handle->Size());
}

int64_t FileSizeOfHandle64(platform::TFile* handle) {
  if (handle == nullptr) return 0;
  // A failed query is negative and is raised to 0, so this result alone cannot tell an unreadable
  // size from an empty file.
  return std::max<int64_t>(handle->Size(), 0);
}

uint32_t FileSizeByName(const std::string& fileName) {
  auto file = OpenFileForRead(fileName);
  return file == nullptr ? kInvalidLow32 : FileSizeOfHandle(file.get());
}

int64_t FileSizeByName64(const std::string& fileName) {
  auto file = OpenFileForRead(fileName);
  return file == nullptr ? -1 : FileSizeOfHandle64(file.get());
}

bool ReadFileHead(const std::string& fileName, void* buffer, int64_t count) {
  auto file = OpenFileForRead(fileName);
  return file != nullptr && FileReadExact(file.get(), buffer, count);
}

bool AppendToFile(const std::string& fileName, const void* buffer, int64_t count) {
  auto file = OpenFileAlways(fileName);
  // OpenFileAlways keeps the old content, so without this seek the write would land on the first
  // bytes of the file.
  if (file == nullptr || file->Seek(0, platform::TSeekOrigin::kEnd) < 0) return false;
  return FileWriteExact(file.get(), buffer, count);
}

bool FileStartsWith(const std::string& fileName, std::string_view text) {
  // Without this test an empty text would equal the empty head of any file that opens.
  if (text.empty()) return false;
  std::string head(text.size(), '\0');
  return ReadFileHead(fileName, head.data(), static_cast<int64_t>(head.size())) && head == text;
}

bool FileStartsWithAny(const std::string& fileName, std::span<const std::string_view> patterns) {
  auto file = OpenFileForRead(fileName);
  if (file == nullptr) return false;
  // One read serves all patterns, so it must be as long as the longest of them.
  size_t longest = 0;
  for (const auto pattern : patterns) longest = std::max(longest, pattern.size());
  std::string head(longest, '\0');
  int64_t bytesRead = 0;
  if (!FileReadCount(file.get(), head.data(), static_cast<int64_t>(longest), bytesRead)) return false;
  // Cuts off the zero padding behind a short read. With patterns of 2 and 30 bytes and a 4-byte
  // file, head shrinks from 30 to 4 bytes: the short pattern can still match, the long one cannot.
  head.resize(static_cast<size_t>(bytesRead));
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view pattern) { return StrStartsWith(head, pattern); });
}

bool PathExists(const std::string& path) {
  return !path.empty() && platform::GetFileAttributes(path) != platform::kInvalidFileAttributes;
}

int64_t GetFreeDiskSpace(const std::string& path) {
  if (path.empty() || path.front() != platform::kPathDelim) return -1;
  return platform::DiskFreeSpace(path);
}

namespace {

// Takes over the opened file, null included, and fills the caller's three variables. They may
// still hold an earlier mapping, which is released first.
char* MapWhole(TFileHandle opened, bool writable, TFileHandle& file, std::unique_ptr<platform::TFileMapping>& mapping,
               int64_t& size) {
  // The old mapping goes before the assignment below closes the file it was made from, the same
  // order as in UnmapFile.
  mapping.reset();
  file = std::move(opened);
  size = 0;
  if (file == nullptr) return nullptr;
  const int64_t fileSize = file->Size();
  if (fileSize >= 0) mapping = platform::TFileMapping::Map(*file, writable);
  // Reached with null both when the size query failed and when Map refused, so one exit serves
  // both: file and mapping null, size 0.
  if (mapping == nullptr) {
    file.reset();
    return nullptr;
  }
  size = fileSize;
  return mapping->Data();
}

}  // namespace

const char* MapFileReadOnly(const std::string& fileName, TFileHandle& file,
                            std::unique_ptr<platform::TFileMapping>& mapping, int64_t& size) {
  return MapWhole(OpenFileForRead(fileName), false, file, mapping, size);
}

char* MapFileReadWrite(const std::string& fileName, TFileHandle& file, std::unique_ptr<platform::TFileMapping>& mapping,
                       int64_t& size) {
  return MapWhole(OpenFileAlways(fileName), true, file, mapping, size);
}

void UnmapFile(TFileHandle& file, std::unique_ptr<platform::TFileMapping>& mapping, const char* /*view*/) {
  mapping.reset();
  file.reset();
}

void CreateFoldersOfPath(const std::string& path, std::string& folder) {
  // Goes from left to right, so a parent exists before its child is made: "/a/b/f" gives ""
  // (skipped), "/a", then "/a/b". The part behind the last separator is not created.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != platform::kPathDelim) continue;
    folder = path.substr(0, i);
    if (!folder.empty()) platform::CreateDirectory(folder);
  }
}

std::string GetProgramFolder() {
  return platform::ProgramFolder();
}

void ListFolderEntries(const std::string& folder, std::vector<TFolderEntry>& list, bool withSizes) {
  std::vector<platform::TFileInfo> entries;
  if (!platform::ListFolder(IncludeTrailingSlashA(folder), &entries)) return;
  for (const auto& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
      list.push_back({entry.name, 1});
    } else {
      list.push_back({withSizes ? entry.name + "\t" + std::to_string(entry.size) : entry.name, 0});
    }
  }
}

std::string SlashesToBackslashes(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '/', platform::kPathDelim);
  return result;
}

std::string IncludeTrailingSlashA(std::string_view path) {
  std::string result(path);
  // The test for empty comes first because back() needs a character; it also keeps an empty path
  // from turning into the root.
  if (!result.empty() && result.back() != '/' && result.back() != '\\') result += platform::kPathDelim;
  return result;
}

std::string ExtractUrlFileExt(std::string_view url) {
  size_t start = std::string_view::npos;
  size_t end = 0;
  for (; end < url.size(); ++end) {
    const char c = url[end];
    if (c == '?' || c == '#') break;
    if (c == '.') start = end + 1;
    if (c == '/' || c == '\\') start = std::string_view::npos;
  }
  // With a dot as the last character start equals end, so "name." gives the same empty result as a
  // name without a dot.
  return start == std::string_view::npos ? std::string() : std::string(url.substr(start, end - start));
}

}  // namespace vt::foundation
