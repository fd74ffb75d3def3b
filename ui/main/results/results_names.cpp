/*
 * Sorts saved names by their extension, with no look at the files themselves. Each table test
 * reduces the name with NameExtension and searches a constant table for an exact match.
 * CaptionNamesFile builds on this to tell files from folders and host names, and FileKindOfName
 * chains the tests into one kind, where the first match decides.
 */
#include "ui/main/results/results_names.h"

#include <algorithm>
#include <array>

#include "foundation/files/wide_paths.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "ui/main/results/thumbnail_cache.h"

namespace vt::ui {

namespace {

// Entries in these tables are lower case and without a dot, the form NameExtension returns; an
// entry written otherwise would never match.
constexpr std::array<std::string_view, 10> kPictureExtensions = {"jpeg", "jpe", "jpg",  "gif", "bmp",
                                                                 "dib",  "tif", "tiff", "rle", "png"};
constexpr std::array<std::string_view, 8> kAudioExtensions = {"mp3", "wav", "wma", "mpa", "ogg", "ac3", "cda", "rm"};
constexpr std::array<std::string_view, 8> kVideoExtensions = {"avi", "mpg",  "mpeg", "asf",
                                                              "wmv", "divx", "ogm",  "xvid"};

constexpr std::array<std::string_view, 11> kNewerMediaExtensions = {"mp4", "m4v",  "mov",  "mkv", "webm", "m4a",
                                                                    "aac", "flac", "opus", "oga", "ogv"};

constexpr std::array<std::string_view, 14> kGenericSuffixes = {"com", "edu",  "gov",  "net", "tv",   "org", "info",
                                                               "mil", "shop", "firm", "web", "arts", "rec", "nom"};
// The country codes: each first letter with the second letters that occur
// with it.
constexpr std::array<std::pair<char, std::string_view>, 25> kCountryCodes = {{
    {'A', "DEFGILMNOQRSTUWZ"},
    {'B', "ABDEFGHIJMNORSTVWYZ"},
    {'C', "ACFGHIKLMNORUVXYZ"},
    {'D', "EJKMOZ"},
    {'E', "CEGHRST"},
    {'F', "IJKMORX"},
    {'G', "ADEFGHILMNPQRSTUWY"},
    {'H', "KMNRTU"},
    {'I', "DELMNOQRST"},
    {'J', "EMOP"},
    {'K', "EGHIMNPRWYZ"},
    {'L', "ABCIKRSTUVY"},
    {'M', "ACDGHKLMNOPQRSTUVWXYZ"},
    {'N', "ACEFGILOPRUZ"},
    {'O', "M"},
    {'P', "AEFGHKLNRTWY"},
    {'Q', "A"},
    {'R', "EOUW"},
    {'S', "ABCDEGHIJKLMNORTUVYZ"},
    {'T', "CDFGHJKMNOPRTVWZ"},
    {'U', "AGKMSYZ"},
    {'V', "ACEGINU"},
    {'W', "FS"},
    {'Y', "ETU"},
    {'Z', "AMRW"},
}};

template <size_t N>
bool InTable(const std::string& extension, const std::array<std::string_view, N>& table) {
  return !extension.empty() && std::find(table.begin(), table.end(), extension) != table.end();
}

}  // namespace

std::string NameExtension(std::string_view name) {
  // The name is cut in wide form and turned back to UTF-8. "Photo.JPG" gives ".JPG", then ".jpg",
  // then "jpg"; "name." gives "." and ends up empty.
  const std::string dotted = foundation::WideToUtf8(foundation::WideExtractFileExt(foundation::Utf8ToWide(name)));
  std::string extension = foundation::LowerAscii(foundation::TrimBlanks(dotted));
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension;
}

bool IsPictureExtension(std::string_view name) {
  return InTable(NameExtension(name), kPictureExtensions);
}

bool IsAudioExtension(std::string_view name) {
  return InTable(NameExtension(name), kAudioExtensions);
}

bool IsVideoExtension(std::string_view name) {
  return InTable(NameExtension(name), kVideoExtensions);
}

bool IsDomainSuffix(std::string_view name) {
  const std::string extension = NameExtension(name);
  if (InTable(extension, kGenericSuffixes)) return true;
  // Country codes have two letters, so other lengths are settled here and the indexing below stays
  // in range.
  if (extension.size() != 2) return false;
  // Shifts a lower-case letter to the table's upper case. For "bbc.co.uk" the extension "uk"
  // becomes 'U' and 'K', and the entry for 'U' holds a 'K', so the result is true. A character
  // outside a to z lands outside A to Z and matches nothing.
  const char first = static_cast<char>(extension[0] - 'a' + 'A');
  const char second = static_cast<char>(extension[1] - 'a' + 'A');
  return std::any_of(kCountryCodes.begin(), kCountryCodes.end(), [&](const auto& entry) {
    return entry.first == first && entry.second.find(second) != std::string_view::npos;
  });
}

bool CaptionNamesFile(std::string_view caption) {
  return !NameExtension(caption).empty() && !IsDomainSuffix(caption);
}

std::string FileURLToPath(std::string_view text) {
  constexpr std::string_view kMarker = "///";
  const size_t marker = text.find(kMarker);
  // The third slash is the path's own leading separator.
  std::string path(marker != std::string_view::npos ? text.substr(marker + 2)
                                                    : text.substr(std::min<size_t>(1, text.size())));
  // none
  constexpr std::string_view kBlank = "%20";
  for (size_t at = path.find(kBlank); at != std::string::npos; at = path.find(kBlank, at + 1)) {
    path.replace(at, kBlank.size(), " ");
  }
  return path;
}

bool IsNewerMediaExtension(std::string_view name) {
  return InTable(NameExtension(name), kNewerMediaExtensions);
}

// Tests documents before archives and programs; a name that none of the three accepts is unknown.
TFileKind PlaceholderKindOfName(std::string_view name) {
  const std::string text(name);
  if (IsDocumentFile(text)) return TFileKind::kDocument;
  if (IsArchiveFile(text)) return TFileKind::kArchive;
  if (IsProgramFile(text)) return TFileKind::kProgram;
  return TFileKind::kUnknown;
}

// The order settles a name that more than one test accepts. The newer media table is not
// consulted, so a caller that cares about those formats asks IsNewerMediaExtension itself.
TFileKind FileKindOfName(std::string_view name) {
  const std::string text(name);
  if (IsPictureExtension(name)) return TFileKind::kPicture;
  if (IsAudioExtension(name)) return TFileKind::kAudio;
  if (IsVideoExtension(name)) return TFileKind::kVideo;
  if (IsFLVFile(text)) return TFileKind::kFlv;
  if (IsFlashFile(text)) return TFileKind::kFlash;
  return PlaceholderKindOfName(name);
}

}  // namespace vt::ui
