// Path helpers on short-string names, and unique temporary table names.
//
// The path delimiter is the platform's (platform::kPathDelim); the other
// slash is its alternative, which NormalizePathDelimiters turns into it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace vt::tables {

inline constexpr char kPathDelimiter = platform::kPathDelim;
inline constexpr char kAltPathDelimiter = kPathDelimiter == '/' ? '\\' : '/';
inline constexpr char kDriveDelimiter = ':';
inline constexpr char kExtDelimiter = '.';

std::string NormalizePathDelimiters(std::string_view path);
// Cuts the extension (from the last "." that follows the last delimiter);
// with `extension` given ("." included) only when it is that one, ignoring
// case.
std::string RemoveFileExt(std::string_view name, std::string_view extension = {});
// Trims the name; changes an extension equal to `oldExt` (ignoring case) to
// `newExt`, otherwise appends `newExt`.
std::string ChangeOrAddFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt);
// Trims blanks; a non-empty path without a trailing delimiter gets one.
std::string AddTrailingBackslash(std::string_view path);
// Trim blanks and remove one, or every, delimiter at the end or the start.
std::string RemoveTrailingBackslash(std::string_view path);
std::string RemoveLeadingBackslash(std::string_view path);
std::string RemoveTrailingBackslashes(std::string_view path);
std::string RemoveLeadingBackslashes(std::string_view path);
std::string TrimBackslashes(std::string_view path);
// True for an empty text and for one holding a delimiter or ":".
bool ContainsPath(std::string_view text);
// The name after the last delimiter, without its extension (RemoveFileExt).
std::string ExtractBareFileName(std::string_view name, std::string_view extension = {});

// Claims a candidate name: true when the name was free and is now taken.
using TNameClaim = std::function<bool(const std::string& name)>;

// Forms directory + the first 5 digits of the thread id's decimal text + a
// counter from 0 + extension, and returns the first name that `claim` takes.
// Without a claim the name is taken on disk by creating the file exclusively
// (an empty file the caller then opens), so two threads or processes never
// get the same name. "" when all 65,536 counters are taken or the folder
// cannot be written.
std::string MakeTempFileName(std::string_view directory, std::string_view extension, const TNameClaim& claim = {});
// The same for a given thread id.
std::string MakeTempFileName(std::string_view directory, std::string_view extension, const TNameClaim& claim,
                             int64_t threadId);

}  // namespace vt::tables
