#include "platform/date_format.h"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace vt::platform {

namespace {

std::string Format(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle, UDate moment) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle));
  if (format == nullptr) return "";
  icu::UnicodeString text;
  format->format(moment, text);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

}  // namespace

std::string FormatUserDateTime(std::time_t moment) {
  const UDate when = static_cast<UDate>(moment) * 1000.0;
  // Date and time apart, so that the locale's own joining words stay out.
  return Format(icu::DateFormat::kShort, icu::DateFormat::kNone, when) + " " +
         Format(icu::DateFormat::kNone, icu::DateFormat::kMedium, when);
}

}  // namespace vt::platform
