// The date texts in the names of kept copies: a project's copy-date format
// ("yyyy-mm-dd hh-nn-ss" and the like) applied to a file's date, and the
// reverse test of whether a text is such a date.
//
// Format letters, in any case: yy and yyyy (a single y or three count as yy
// and yyyy), d to dddd, m to mmmm (m and mm right after an hour are minutes),
// h, hh, n, nn, s, ss; text in single or double quotes and every other
// character stand as they are. A path separator in the result becomes "-", so
// a copy's name never leaves its folder. Month and day names are those of the
// start-URL macros. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vt::engine {

// `date` written in `format`.
std::string FormatCopyDate(std::string_view format, platform::TDateTime date);

// True when `text` is exactly what FormatCopyDate(format, d) gives for some
// valid date d.
bool IsCopyDateText(std::string_view format, std::string_view text);

}  // namespace vt::engine
