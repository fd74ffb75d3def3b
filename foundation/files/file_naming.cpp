#include "foundation/files/file_naming.h"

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

constexpr std::u16string_view kTempMark = u"Temp";
constexpr std::u16string_view kUrlSchemes[] = {u"http://", u"https://", u"ftp://", u"file:///"};
constexpr std::u16string_view kUnsafeNameChars = u":*?\"><|\\/@";

std::u16string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::u16string(1, kWidePathDelim) : Utf8ToWide(current.string());
}

// `path` made absolute with "." and ".." resolved, as components below the root.
std::vector<std::u16string> AbsoluteComponents(const std::u16string& path) {
  std::u16string full = path;
  if (full.empty() || full[0] != kWidePathDelim) full = WideIncludeTrailingBackslash(CurrentFolder()) + full;
  std::vector<std::u16string> components;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find(kWidePathDelim, start);
    if (end == std::u16string::npos) end = full.size();
    const std::u16string part = full.substr(start, end - start);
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
  if (name.empty() || WidePathExists(path)) return name;
  std::vector<platform::TFileInfo> entries;
  std::u16string folder = WideExtractFilePath(path);
  if (!platform::ListFolder(WideToUtf8(folder.empty() ? u"." : folder), &entries)) return name;
  const std::u16string wanted = WideLowerCase(name);
  for (const platform::TFileInfo& entry : entries) {
    const std::u16string candidate = Utf8ToWide(entry.name);
    if (candidate.size() == name.size() && WideLowerCase(candidate) == wanted) return candidate;
  }
  return name;
}

std::u16string ExpandActualPathName(const std::u16string& path) {
  std::u16string result;
  for (const std::u16string& component : AbsoluteComponents(path)) {
    result += kWidePathDelim;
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

std::u16string SanitizeFileName(std::u16string_view text) {
  std::u16string name(text);
  for (std::u16string_view scheme : kUrlSchemes) {
    const size_t at = name.find(scheme);
    if (at != std::u16string::npos) name.erase(at, scheme.size());
  }
  for (char16_t& c : name) {
    // NUL would cut the name short at the operating system.
    if (c == u'\0' || kUnsafeNameChars.find(c) != std::u16string_view::npos) c = u'_';
  }
  size_t first = 0, last = name.size();
  while (first < last && IsTrimmed(name[first])) ++first;
  while (last > first && IsTrimmed(name[last - 1])) --last;
  name = name.substr(first, last - first);
  // "." and ".." would name the folder itself or its parent.
  if (name == u"." || name == u"..") name.assign(name.size(), u'_');
  return name;
}

}  // namespace vt::foundation
