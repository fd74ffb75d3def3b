// Path text of wide (UTF-16) file names: splitting, trailing separators and
// extensions. No operating-system calls; any thread may call these.
//
// Components are delimited by the platform's separator (kWidePathDelim);
// there are no drive letters on this platform, so ":" delimits nothing.
// Positions are 1-based, 0 meaning "none".
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace vt::foundation {

inline constexpr char16_t kWidePathDelim = static_cast<char16_t>(platform::kPathDelim);
inline constexpr std::u16string_view kWidePathDelimiters = u"/";

// 1-based index of the last character of `s` that is in `delimiters` (a NUL
// in `s` never counts); 0 when none.
int WideLastDelimiter(std::u16string_view delimiters, std::u16string_view s);
// True when 1-based `index` lies in `s` and the character there is the separator.
bool WideIsPathDelimiter(std::u16string_view s, int index);

// `s` with the separator appended unless it already ends with one; "" gives
// the separator alone.
std::u16string WideIncludeTrailingBackslash(std::u16string_view s);
std::u16string IncludeTrailingBackslashW(std::u16string_view s);
// `s` without one trailing separator.
std::u16string WideExcludeTrailingBackslash(std::u16string_view s);

// `s` up to and including the last separator; empty when there is none.
std::u16string WideExtractFilePath(std::u16string_view s);
// The same, but without that separator unless it is the first character or
// follows another separator (the root keeps it).
std::u16string WideExtractFileDir(std::u16string_view s);
// The part after the last separator; all of `s` when there is none.
std::u16string WideExtractFileName(std::u16string_view s);
// The part after the last "/"; all of `s` when there is none.
std::u16string WideExtractUrlFileName(std::u16string_view s);
// From the last "." after the last separator to the end, dot included; empty
// when there is none.
std::u16string WideExtractFileExt(std::u16string_view s);
// `WideExtractFileExt` of the text before its first "?", in lower case;
// `hadQuery` tells whether there was a "?".
std::u16string WideExtractUrlExt(std::u16string_view s, bool& hadQuery);
// The path with its extension (as `WideExtractUrlExt` measures it) replaced
// by `newExt` (dot included); a path without extension gets it appended.
std::u16string ReplaceFileExt(std::u16string_view path, std::u16string_view newExt);

}  // namespace vt::foundation
