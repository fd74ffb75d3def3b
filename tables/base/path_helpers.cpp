/*
 * Edits path and file names as plain text and finds free names for temporary files. The text
 * functions work on the characters alone and return new strings; those that deal with extensions
 * share one search for the dot, so a dot in a folder name does not count. MakeTempFileName joins
 * folder, thread digits and a counter, and tries counters until a claim succeeds. Without a claim
 * from the caller, creating the file is the claim, and errno from that attempt decides whether the
 * next counter is tried.
 */
#include "tables/base/path_helpers.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tables/base/collation.h"
#include "tables/base/text_helpers.h"

namespace vt::tables {
namespace {

constexpr size_t kThreadDigits = 5;
constexpr uint32_t kCounterLimit = 65536;

// Position of the extension's "." or npos when the name has none.
size_t ExtensionAt(std::string_view name) {
  size_t dot = name.rfind(kExtDelimiter);
  if (dot == std::string_view::npos) return dot;
  size_t delimiter = name.rfind(kPathDelimiter);
  // A dot at the very start still counts, so ".profile" is all extension and RemoveFileExt makes
  // it "".
  return delimiter != std::string_view::npos && delimiter > dot ? std::string_view::npos : dot;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return CompareTexts(0, 0, a, true, 0, b) == 0;
}

// Creates the file exclusively; false when it exists (or cannot be made).
bool ClaimOnDisk(const std::string& name) {
  // O_EXCL makes the test for existence and the creation one step in the kernel; a separate check
  // first would let two callers both find the name free.
  int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  // MakeTempFileName reads errno after this returns false, so nothing that may change it belongs
  // on this path.
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

std::string NormalizePathDelimiters(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == kAltPathDelimiter) c = kPathDelimiter;
  }
  return out;
}

std::string RemoveFileExt(std::string_view name, std::string_view extension) {
  size_t dot = ExtensionAt(name);
  if (dot == std::string_view::npos) return std::string(name);
  // The compared part starts at the dot, so "DAT" without its dot does not match "a.dat".
  if (!extension.empty() && !SameIgnoringCase(name.substr(dot), extension)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

std::string ChangeOrAddFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt) {
  std::string_view trimmed = TrimBlanks(name);
  size_t dot = ExtensionAt(trimmed);
  if (dot != std::string_view::npos && SameIgnoringCase(trimmed.substr(dot), oldExt)) {
    return std::string(trimmed.substr(0, dot)) + std::string(newExt);
  }
  return std::string(trimmed) + std::string(newExt);
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string out(TrimBlanks(path));
  // An empty path stays empty; adding the delimiter would turn "no folder" into the root folder.
  if (!out.empty() && out.back() != kPathDelimiter) out += kPathDelimiter;
  return out;
}

std::string RemoveTrailingBackslash(std::string_view path) {
  std::string_view out = TrimBlanks(path);
  if (!out.empty() && out.back() == kPathDelimiter) out.remove_suffix(1);
  return std::string(out);
}

std::string RemoveLeadingBackslash(std::string_view path) {
  std::string_view out = TrimBlanks(path);
  if (!out.empty() && out.front() == kPathDelimiter) out.remove_prefix(1);
  return std::string(out);
}

std::string RemoveTrailingBackslashes(std::string_view path) {
  std::string_view out = TrimBlanks(path);
  while (!out.empty() && out.back() == kPathDelimiter) out.remove_suffix(1);
  return std::string(out);
}

std::string RemoveLeadingBackslashes(std::string_view path) {
  std::string_view out = TrimBlanks(path);
  while (!out.empty() && out.front() == kPathDelimiter) out.remove_prefix(1);
  return std::string(out);
}

std::string TrimBackslashes(std::string_view path) {
  // The inner call's string lives until the whole expression is done, so the view passed on stays
  // valid. A path of delimiters only is already empty when the outer call gets it.
  return RemoveLeadingBackslashes(RemoveTrailingBackslashes(path));
}

bool ContainsPath(std::string_view text) {
  return text.empty() || text.find(kDriveDelimiter) != std::string_view::npos ||
         text.find(kPathDelimiter) != std::string_view::npos;
}

std::string ExtractBareFileName(std::string_view name, std::string_view extension) {
  size_t delimiter = name.rfind(kPathDelimiter);
  std::string_view file = delimiter == std::string_view::npos ? name : name.substr(delimiter + 1);
  return RemoveFileExt(file, extension);
}

std::string MakeTempFileName(std::string_view directory, std::string_view extension, const TNameClaim& claim) {
  return MakeTempFileName(directory, extension, claim, static_cast<int64_t>(syscall(SYS_gettid)));
}

std::string MakeTempFileName(std::string_view directory, std::string_view extension, const TNameClaim& claim,
                             int64_t threadId) {
  // Cutting to five digits lets threads share a prefix: 1234567 and 1234589 both give "12345".
  // Uniqueness therefore rests on the claim, not on the thread id.
  std::string prefix = AddTrailingBackslash(directory) + std::to_string(std::llabs(threadId)).substr(0, kThreadDigits);
  for (uint32_t counter = 0; counter < kCounterLimit; ++counter) {
    std::string name = prefix + std::to_string(counter) + std::string(extension);
    // A caller's claim that answers false just moves on to the next counter; errno plays no part
    // then.
    if (claim ? claim(name) : ClaimOnDisk(name)) return name;
    // Only an existing name is worth the next counter; a folder that cannot
    // be written fails the same way for every one.
    if (!claim && errno != EEXIST) return {};
  }
  return {};
}

}  // namespace vt::tables
