/*
 * Collects size, date, attribute and media facts about a path and adds up the file sizes in a
 * folder tree. The fill routines query the platform with the UTF-8 form of the path and write to
 * the caller's record only after both queries succeed. File times pass through UnixSecondsOf, from
 * which date texts and date-time numbers are made. The two folder totals share one recursive walk
 * and differ in the callback; the notifying one also posts heap copies of the total, which the
 * receiver must give to TakeFolderSizeText.
 */
#include "foundation/files/file_info.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

#include "foundation/files/file_version.h"
#include "foundation/files/wide_files.h"
#include "foundation/media/media_file.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/date_format.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/file_times.h"
#include "platform/files.h"

namespace vt::foundation {

namespace {

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// Day number of 1 January 1970 in date-time numbers (day 0 is 30 December 1899).
constexpr double kUnixEpochDateTime = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// Dividing while the value is still unsigned keeps the quotient within int64_t, and the fraction
// of a second is dropped. 128803647099999999 becomes 12880364709 and then 1235891109. Times before
// 1970 come out negative.
int64_t UnixSecondsOf(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
}

double NowLocalDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is the zone's offset in seconds east of UTC, so adding it before the division moves
  // the number to local time; one hour east, Unix time 0 gives 25569 + 3600 / 86400.
  return kUnixEpochDateTime + static_cast<double>(now + local.tm_gmtoff) / kSecondsPerDay;
}

// Opens the file as the creation-time routines require: reading, others may only read.
bool CanOpenForReading(const std::u16string& path) {
  return WideCreateFile(path, platform::kGenericRead, platform::kFileShareRead, platform::TCreation::kOpenExisting) !=
         nullptr;
}

// The attribute bits in the order their letters and names are listed.
constexpr uint32_t kListedAttributes[] = {platform::kFileAttributeReadOnly, platform::kFileAttributeHidden,
                                          platform::kFileAttributeSystem, platform::kFileAttributeArchive,
                                          platform::kFileAttributeDirectory};
// Indexed in step with kListedAttributes, so a new attribute needs its letter at the same place
// here and its UI text at the same distance from kFirstAttributeText.
constexpr char kAttributeLetters[] = "RHSAD";
constexpr size_t kFolderSizeTextSpare = 10;
// UI texts naming the attributes, in the order of kListedAttributes; the last
// one also names the folder type.
constexpr int kFirstAttributeText = 79;
constexpr int kFolderTypeText = 83;

std::string UITextUtf8(int number) {
  return WideToUtf8(UIText(number));
}

}  // namespace

std::string WideFileAttrLetters(const std::u16string& path) {
  const uint32_t attributes = WideGetFileAttributes(path);
  // A missing path has no attributes; the all-bits-set error value is no answer.
  if (attributes == platform::kInvalidFileAttributes) return "";
  std::string letters;
  for (size_t i = 0; i < std::size(kListedAttributes); ++i) {
    if ((attributes & kListedAttributes[i]) != 0) letters += kAttributeLetters[i];
  }
  return letters;
}

void FillFileInfo(const std::u16string& path, TFileInfo& info) {
  const std::string utf8 = WideToUtf8(path);
  platform::TFileInfo entry;
  platform::TFileTimes times;
  if (!platform::GetFileInfo(utf8, &entry) || !platform::GetFileTimes(utf8, times)) return;
  info.size = entry.size;
  info.modified = FileTimeToText(times.lastWrite);
  info.opened = platform::FormatUserDateTime(std::time(nullptr));
  info.created = FileTimeToText(times.creation);
  for (size_t i = 0; i < std::size(kListedAttributes); ++i) {
    // Appends, so text the caller already had stays in front. The list position picks the name:
    // read-only gives 79, archive 79 + 3 = 82.
    if ((entry.attributes & kListedAttributes[i]) != 0) info.attributes += UITextUtf8(kFirstAttributeText + int(i));
  }
  std::string mimeType = MimeTypeOfFile(path);
  TMediaSize size;
  if (GetMediaDimensions(path, mimeType, size)) {
    info.width = size.width;
    info.height = size.height;
  }
  info.mimeType = mimeType;
}

void FillDirInfo(const std::u16string& path, TDirInfo& info) {
  const std::string utf8 = WideToUtf8(path);
  platform::TFileInfo entry;
  platform::TFileTimes times;
  if (!platform::GetFileInfo(utf8, &entry) || !platform::GetFileTimes(utf8, times)) return;
  // Assigned, not added: a total that AddFolderSizeNotify has gathered in the same record would be
  // lost if this ran after it.
  info.size = entry.size;
  info.created = FileTimeToText(times.creation);
  info.typeText = UITextUtf8(kFolderTypeText);
}

int64_t WideGetFileSize(const std::u16string& path) {
  const auto file =
      WideCreateFile(path, platform::kGenericRead, platform::kFileShareRead, platform::TCreation::kOpenExisting);
  return file == nullptr ? -1 : file->Size();
}

std::u16string WideGetFileVersion(const std::u16string& path) {
  return ReadFileVersion(path);
}

std::string FileTimeToText(uint64_t fileTime) {
  using namespace std::chrono;
  const sys_seconds moment{seconds{UnixSecondsOf(fileTime)}};
  // floor rounds towards the past, which matters before 1970: one second before the epoch is day
  // -1 at 23:59:59, where truncation would give day 0 and a negative time.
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
  // Cleared before the checks, so a failed call leaves 0 and not the caller's old value.
  fileTime = 0;
  const std::string utf8 = WideToUtf8(path);
  platform::TFileTimes times;
  if (!CanOpenForReading(path) || !platform::GetFileTimes(utf8, times)) return false;
  fileTime = times.creation;
  return true;
}

double GetFileCreationTime(const std::u16string& path) {
  uint64_t fileTime = 0;
  if (!GetFileCreationFileTime(path, fileTime)) return NowLocalDateTime();
  // 1235891109 seconds are 14304 days and 25509 seconds, giving about 39873.2952.
  return kUnixEpochDateTime + static_cast<double>(UnixSecondsOf(fileTime)) / kSecondsPerDay;
}

namespace {

// Calls `added(size)` for every file below `folder`, depth first.
template <typename TAdded>
void WalkFolderFiles(const std::string& folder, const TAdded& added) {
  std::vector<platform::TFileInfo> entries;
  // A folder that cannot be listed adds nothing, and the walk goes on with its siblings.
  if (!platform::ListFolder(folder, &entries)) return;
  for (const platform::TFileInfo& entry : entries) {
    // The names are simply joined, so the folder must end in the separator; the recursive call
    // below adds it for that reason.
    const std::string path = folder + entry.name;
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
      std::error_code ignored;
      // With an error_code, is_symlink reports a failed check as false and does not throw for it.
      if (!std::filesystem::is_symlink(path, ignored)) WalkFolderFiles(path + platform::kPathDelim, added);
    } else {
      added(entry.size);
    }
  }
}

}  // namespace

void AddFolderSize(const std::u16string& folder, int64_t& total) {
  WalkFolderFiles(WideToUtf8(folder), [&](int64_t size) { total += size; });
}

void AddFolderSizeNotify(const std::u16string& folder, platform::TWindowHandle window, TDirInfo& info) {
  WalkFolderFiles(WideToUtf8(folder), [&](int64_t size) {
    info.size += size;
    const std::string text = std::to_string(info.size);
    // Room for ten more digits, as the receiver may expect.
    char* copy = new char[text.size() + 1 + kFolderSizeTextSpare]();
    // std::string::copy writes no terminator; the zero-initialised array supplies it.
    text.copy(copy, text.size());
    // A successful post hands the copy to the receiver, so it is freed here only when the post
    // fails.
    if (!platform::PostMessage(window, kFolderSizeMessage, reinterpret_cast<platform::TWParam>(copy), 0)) {
      delete[] copy;
    }
  });
}

std::string TakeFolderSizeText(platform::TWParam copy) {
  // The array form matches the new char[] in AddFolderSizeNotify. A second call with the same
  // value would free the copy twice.
  const std::unique_ptr<char[]> owned(reinterpret_cast<char*>(copy));
  return owned == nullptr ? std::string() : std::string(owned.get());
}

}  // namespace vt::foundation
