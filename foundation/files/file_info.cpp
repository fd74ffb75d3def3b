#include "foundation/files/file_info.h"

#include <chrono>
#include <iterator>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "foundation/text/encoding.h"
#include "platform/environment.h"
#include "platform/file_entry.h"
#include "platform/files.h"

namespace vt::foundation {

namespace {

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// Day number of 1 January 1970 in date-time numbers (day 0 is 30 December 1899).
constexpr double kUnixEpochDateTime = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

int64_t UnixSecondsOf(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
}

double NowLocalDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return kUnixEpochDateTime + static_cast<double>(now + local.tm_gmtoff) / kSecondsPerDay;
}

// Opens the file as the creation-time routines require: reading, others may only read.
bool CanOpenForReading(const std::string& path) {
  return platform::TFile::Open(path, platform::kGenericRead, platform::kFileShareRead,
                               platform::TCreation::kOpenExisting) != nullptr;
}

// The attribute bits in the order their letters and names are listed.
constexpr uint32_t kListedAttributes[] = {platform::kFileAttributeReadOnly, platform::kFileAttributeHidden,
                                          platform::kFileAttributeSystem, platform::kFileAttributeArchive,
                                          platform::kFileAttributeDirectory};
constexpr char kAttributeLetters[] = "RHSAD";

}  // namespace

std::string WideFileAttrLetters(const std::u16string& path) {
  platform::TFileEntry entry;
  // A missing path has no attributes; its all-bits-set error value is no answer.
  if (!platform::GetFileEntry(WideToUtf8(path), entry)) return "";
  std::string letters;
  for (size_t i = 0; i < std::size(kListedAttributes); ++i) {
    if ((entry.attributes & kListedAttributes[i]) != 0) letters += kAttributeLetters[i];
  }
  return letters;
}

int64_t WideGetFileSize(const std::u16string& path) {
  const auto file = platform::TFile::Open(WideToUtf8(path), platform::kGenericRead, platform::kFileShareRead,
                                          platform::TCreation::kOpenExisting);
  return file == nullptr ? -1 : file->Size();
}

std::u16string WideGetFileVersion(const std::u16string& /*path*/) { return u""; }

std::string FileTimeToText(uint64_t fileTime) {
  using namespace std::chrono;
  const sys_seconds moment{seconds{UnixSecondsOf(fileTime)}};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{moment - day};
  char text[64];
  std::snprintf(text, sizeof(text), "%02u.%02u.%d %02d:%02d:%02d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

bool GetFileCreationFileTime(const std::u16string& path, uint64_t& fileTime) {
  fileTime = 0;
  const std::string utf8 = WideToUtf8(path);
  platform::TFileEntry entry;
  if (!CanOpenForReading(utf8) || !platform::GetFileEntry(utf8, entry)) return false;
  fileTime = entry.creation;
  return true;
}

double GetFileCreationTime(const std::u16string& path) {
  uint64_t fileTime = 0;
  if (!GetFileCreationFileTime(path, fileTime)) return NowLocalDateTime();
  return kUnixEpochDateTime + static_cast<double>(UnixSecondsOf(fileTime)) / kSecondsPerDay;
}

void AddFolderSize(const std::u16string& folder, int64_t& total) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(WideToUtf8(folder), error), end; !error && it != end; it.increment(error)) {
    const std::u16string name = Utf8ToWide(it->path().filename().string());
    const std::string entryPath = it->path().string();
    platform::TFileEntry entry;
    if (!platform::GetFileEntry(entryPath, entry)) continue;
    if (entry.isDirectory) {
      AddFolderSize(folder + name + static_cast<char16_t>(platform::kPathDelim), total);
    } else {
      total += entry.size;
    }
  }
}

}  // namespace vt::foundation
