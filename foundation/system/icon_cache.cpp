#include "foundation/system/icon_cache.h"

#include <string_view>

#include "foundation/files/wide_paths.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/shell.h"

namespace vt::foundation {

namespace {

constexpr char16_t kCacheSeparator = u'\t';
constexpr size_t kMaxTypeNameLength = 80;
constexpr char16_t kProjectKey[] = u"project";
constexpr char16_t kFolderKey[] = u"folder";

int ParseIndex(std::u16string_view digits) {
  if (digits.empty() || digits.size() > 9) return 0;
  int value = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

int GetFileIconIndex(const std::u16string& fileName, TIconCache& cache, std::u16string& typeKey) {
  bool hadQuery = false;
  const std::u16string ext = WideExtractUrlExt(fileName, hadQuery);
  const std::u16string key = WideLowerCase(typeKey);
  for (const std::u16string& line : cache) {
    const size_t tab = line.find(kCacheSeparator);
    // Looked at in place: a saved file's icon is asked of every line.
    const std::u16string_view name = std::u16string_view(line).substr(0, tab);
    // A line for files without an extension answers only a name without one,
    // and an empty key answers nothing: otherwise that line would give its
    // icon to every file and the "project" look-up alike.
    const bool extMatches = name == ext && (!ext.empty() || key.empty());
    const bool keyMatches = !key.empty() && name == key;
    if (extMatches || keyMatches) {
      return tab == std::u16string::npos ? 0 : ParseIndex(std::u16string_view(line).substr(tab + 1));
    }
  }
  // The shell tells the type by the name's end, so a URL's query must not reach it.
  const platform::TShellFileType type =
      platform::ShellFileTypeOfName(WideToUtf8(fileName.substr(0, fileName.find(u'?'))));
  if (!key.empty()) return type.iconIndex;
  typeKey = Utf8ToWide(type.typeName).substr(0, kMaxTypeNameLength);
  std::u16string line = ext;
  line += kCacheSeparator;
  for (const char c : std::to_string(type.iconIndex)) line += static_cast<char16_t>(c);
  bool known = false;
  for (const std::u16string& existing : cache) known = known || existing == line;
  if (!known) cache.push_back(line);
  return type.iconIndex;
}

int GetProjectIconIndex(TIconCache& cache) {
  std::u16string key = kProjectKey;
  return GetFileIconIndex(u"", cache, key);
}

int GetFolderIconIndex(TIconCache& cache) {
  std::u16string key = kFolderKey;
  return GetFileIconIndex(u"", cache, key);
}

}  // namespace vt::foundation
