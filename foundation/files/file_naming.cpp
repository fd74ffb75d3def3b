/*
 * Finds how a path is spelled on disk, picks names for copies and turns free text into a file
 * name. ExpandActualPathName first reduces the path to components in memory and then asks
 * FindActualName for each one, from the root down. Where the disk gives no answer, these lookups
 * keep the text as written and report no error. Both forms of SanitizeFileName use one template
 * with a fixed order of steps: remove schemes, replace characters, trim, then replace bare dots.
 */
#include "foundation/files/file_naming.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "foundation/files/wide_files.h"
#include "foundation/files/wide_paths.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/file_system.h"
#include "platform/folders.h"

namespace vt::foundation {

namespace {

// Shared by MakeTempTargetName, which inserts it, and RemoveTempMark, which takes it out, so the
// two stay in step.
constexpr std::u16string_view kTempMark = u"Temp";
constexpr std::u16string_view kUrlSchemes[] = {u"http://", u"https://", u"ftp://", u"file:///"};
constexpr std::u16string_view kUnsafeNameChars = u":*?\"><|\\/@";

std::u16string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  // If the current folder cannot be read, relative paths are resolved against the root.
  return error ? std::u16string(1, kWidePathDelim) : Utf8ToWide(current.string());
}

// `path` made absolute with "." and ".." resolved, as components below the root.
std::vector<std::u16string> AbsoluteComponents(const std::u16string& path) {
  std::u16string full = path;
  if (full.empty() || full[0] != kWidePathDelim) full = WideIncludeTrailingBackslash(CurrentFolder()) + full;
  std::vector<std::u16string> components;
  size_t start = 0;
  // The <= gives an empty last part its turn too; end + 1 then passes the size and ends the loop.
  while (start <= full.size()) {
    size_t end = full.find(kWidePathDelim, start);
    if (end == std::u16string::npos) end = full.size();
    const std::u16string part = full.substr(start, end - start);
    // Resolved in the text alone: /a/./b/../c gives a and c without a look at the disk, and a ".."
    // at the root is ignored.
    if (part == u"..") {
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != u".") {
      components.push_back(part);
    }
    start = end + 1;
  }
  return components;
}

bool IsTrimmed(char16_t c) {
  return c <= u' ';
}

}  // namespace

std::u16string FindActualName(const std::u16string& path) {
  const std::u16string name = WideExtractFileName(path);
  // An exact match is taken before the folder is listed, so a sibling that differs in letter case
  // cannot be chosen instead.
  if (name.empty() || WidePathExists(path)) return name;
  std::vector<platform::TFileInfo> entries;
  std::u16string folder = WideExtractFilePath(path);
  if (!platform::ListFolder(WideToUtf8(folder.empty() ? u"." : folder), &entries)) return name;
  const std::u16string wanted = WideLowerCase(name);
  for (const platform::TFileInfo& entry : entries) {
    const std::u16string candidate = Utf8ToWide(entry.name);
    // When several entries differ only in letter case, the first one listed wins.
    if (candidate.size() == name.size() && WideLowerCase(candidate) == wanted) return candidate;
  }
  return name;
}

std::u16string ExpandActualPathName(const std::u16string& path) {
  std::u16string result;
  for (const std::u16string& component : AbsoluteComponents(path)) {
    result += kWidePathDelim;
    // Each lookup is made below the part already corrected: for /photos/a.jpg the second one asks
    // for /Photos/a.jpg, as a disk that tells letter case apart requires.
    result += FindActualName(result + component);
  }
  return result.empty() ? std::u16string(1, kWidePathDelim) : result;
}

std::u16string MakeTempTargetName(const std::u16string& folder, const std::u16string& name, const std::u16string& ext) {
  const std::u16string plain = folder + name + ext;
  if (!WidePathExists(plain)) return plain;
  return folder + std::u16string(kTempMark) + name + ext;
}

std::u16string RemoveTempMark(const std::u16string& path) {
  std::u16string result = path;
  const size_t at = result.find(kTempMark);
  if (at != std::u16string::npos) result.erase(at, kTempMark.size());
  return result;
}

namespace {

// SanitizeFileName over units of either width: every character it looks at
// is ASCII, and no unit of a longer UTF-8 sequence is ASCII.
template <typename TChar>
std::basic_string<TChar> Sanitized(std::basic_string_view<TChar> text) {
  std::basic_string<TChar> name(text);
  for (std::u16string_view scheme : kUrlSchemes) {
    // The schemes are UTF-16 while the name may hold 8-bit units, hence a comparison of widened
    // values; a negative char widens to a large number and matches no ASCII character.
    const auto at = std::search(
        name.begin(), name.end(), scheme.begin(), scheme.end(),
        [](TChar unit, char16_t wanted) { return static_cast<uint32_t>(unit) == static_cast<uint32_t>(wanted); });
    if (at != name.end()) name.erase(at, at + static_cast<std::ptrdiff_t>(scheme.size()));
  }
  for (TChar& c : name) {
    // NUL would cut the name short at the operating system.
    if (c == TChar(0) || (static_cast<uint32_t>(c) < 0x80 &&
                          kUnsafeNameChars.find(static_cast<char16_t>(c)) != std::u16string_view::npos)) {
      c = TChar('_');
    }
  }
  const auto trimmed = [](TChar c) { return static_cast<uint32_t>(c) < 0x80 && IsTrimmed(static_cast<char16_t>(c)); };
  // Trimming follows the replacement, so a NUL at either end has already become "_" and is kept.
  size_t first = 0, last = name.size();
  while (first < last && trimmed(name[first])) ++first;
  while (last > first && trimmed(name[last - 1])) --last;
  name = name.substr(first, last - first);
  // "." and ".." would name the folder itself or its parent.
  const bool dots = !name.empty() && name.size() <= 2 &&
                    std::all_of(name.begin(), name.end(), [](TChar c) { return c == TChar('.'); });
  if (dots) name.assign(name.size(), TChar('_'));
  return name;
}

}  // namespace

std::u16string SanitizeFileName(std::u16string_view text) {
  return Sanitized(text);
}

std::string SanitizeFileName(std::string_view text) {
  // Bytes past ASCII go through UTF-16, as the wide form reads them (a byte
  // that is no UTF-8 becomes the replacement character there).
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The converted text is a temporary that lives until the end of the full expression, long enough
  // for the view; Sanitized returns a string of its own.
  if (!ascii) return WideToUtf8(Sanitized(std::u16string_view(Utf8ToWide(text))));
  // ASCII bytes equal their UTF-16 units, so working on them directly gives the same name without
  // converting.
  return Sanitized(text);
}

}  // namespace vt::foundation
