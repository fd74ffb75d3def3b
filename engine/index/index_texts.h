// The small texts of the full-text index: documents' dates, project-ID lists
// and the separators that become blanks before a text is indexed.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::engine {

// A file time (100-nanosecond units since 1601-01-01 UTC) as whole seconds
// since 1970-01-01 UTC, truncated toward zero.
int32_t FileTimeToUnixTime(uint64_t fileTime);

// The items of both lists ("," followed by each item and ","), without empty
// items and duplicates, sorted as text without regard to case (so "12" comes
// before "3"), as such a list; "," when there are none.
std::string MergeIdLists(std::string_view a, std::string_view b);

// The ID list of one project.
std::string IdList(int32_t projectId);

// Turns every separator byte (quotes, slashes, punctuation, brackets and the
// like) of buffer[0..length) into a blank, stopping at the first zero byte.
void SeparatorsToBlanks(char* buffer, size_t length);

// A document's name in the index: the file name with A to Z in lower case.
std::string IndexDocumentName(std::string_view fileName);

// UTF-8 text as the library takes it (UTF-16); bytes that do not decode
// become U+FFFD.
std::u16string IndexText(std::string_view text);

}  // namespace vt::engine
