/*
 * Splits and joins path text without touching the disk. Most functions find the last separator
 * through LastDelim and cut the text around it; the URL name function looks for "/" itself. Public
 * positions are 1-based with 0 for none, while LastDelim turns them into 0-based indexes with npos
 * for none, so the two must not be mixed. Results are new strings, independent of the views passed
 * in.
 */
#include "foundation/files/wide_paths.h"

#include "foundation/text/text_helpers.h"

namespace vt::foundation {

namespace {

// 0-based index of the last separator, or npos.
size_t LastDelim(std::u16string_view s) {
  const int at = WideLastDelimiter(kWidePathDelimiters, s);
  // In "/a/b" the last separator has position 3 and so index 2.
  return at == 0 ? std::u16string_view::npos : static_cast<size_t>(at - 1);
}

}  // namespace

int WideLastDelimiter(std::u16string_view delimiters, std::u16string_view s) {
  // Counting i down from the size and reading s[i - 1] lets the unsigned counter stop at 0 without
  // wrapping, and makes i the 1-based answer.
  for (size_t i = s.size(); i > 0; --i) {
    const char16_t c = s[i - 1];
    if (c != u'\0' && delimiters.find(c) != std::u16string_view::npos) return static_cast<int>(i);
  }
  return 0;
}

bool WideIsPathDelimiter(std::u16string_view s, int index) {
  // The range tests come first, so a negative, zero or too large index is answered with false
  // before the text is read.
  return index >= 1 && static_cast<size_t>(index) <= s.size() && s[static_cast<size_t>(index - 1)] == kWidePathDelim;
}

std::u16string WideIncludeTrailingBackslash(std::u16string_view s) {
  std::u16string result(s);
  if (result.empty() || result.back() != kWidePathDelim) result += kWidePathDelim;
  return result;
}

std::u16string IncludeTrailingBackslashW(std::u16string_view s) {
  return WideIncludeTrailingBackslash(s);
}

std::u16string WideExcludeTrailingBackslash(std::u16string_view s) {
  // Only one separator goes: "/a//" becomes "/a/", and "/" becomes empty.
  if (!s.empty() && s.back() == kWidePathDelim) s.remove_suffix(1);
  return std::u16string(s);
}

std::u16string WideExtractFilePath(std::u16string_view s) {
  const size_t at = LastDelim(s);
  return at == std::u16string_view::npos ? std::u16string() : std::u16string(s.substr(0, at + 1));
}

std::u16string WideExtractFileDir(std::u16string_view s) {
  const size_t at = LastDelim(s);
  if (at == std::u16string_view::npos) return {};
  // For "/a//b" the last separator is at index 3 and another stands at 2, so it is kept and the
  // result is "/a//". For "/home/u/a.jpg" it is dropped, giving "/home/u".
  const bool keep = at == 0 || s[at - 1] == kWidePathDelim;
  return std::u16string(s.substr(0, keep ? at + 1 : at));
}

std::u16string WideExtractFileName(std::u16string_view s) {
  const size_t at = LastDelim(s);
  return std::u16string(at == std::u16string_view::npos ? s : s.substr(at + 1));
}

std::u16string WideExtractUrlFileName(std::u16string_view s) {
  const size_t at = s.rfind(u'/');
  return std::u16string(at == std::u16string_view::npos ? s : s.substr(at + 1));
}

std::u16string WideExtractFileExt(std::u16string_view s) {
  const size_t dot = s.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  const size_t delim = LastDelim(s);
  // In "/my.folder/file" the dot is at 3 and the last separator at 10, so the dot belongs to a
  // folder.
  if (delim != std::u16string_view::npos && delim > dot) return {};
  return std::u16string(s.substr(dot));
}

std::u16string WideExtractUrlExt(std::u16string_view s, bool& hadQuery) {
  const size_t query = s.find(u'?');
  hadQuery = query != std::u16string_view::npos;
  // The query is cut off before the dot is looked for; otherwise "PIC.JPG?size=2.5" would give
  // ".5". Without a "?" the count is npos and substr takes the whole text.
  return WideLowerCase(WideExtractFileExt(s.substr(0, query)));
}

std::u16string ReplaceFileExt(std::u16string_view path, std::u16string_view newExt) {
  bool hadQuery = false;
  // Only the length of the lower-cased extension is used, so the kept part retains its case:
  // "/x/page.HTML" has 12 characters, 5 of them extension, and the first 7 stay.
  const size_t extLength = WideExtractUrlExt(path, hadQuery).size();
  std::u16string result(path.substr(0, path.size() - std::min(extLength, path.size())));
  result += newExt;
  return result;
}

}  // namespace vt::foundation
