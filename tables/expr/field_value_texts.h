// The minimum, maximum and default value texts of field definitions: which
// texts a field type accepts, and the rewriting of texts that older table
// versions stored in the machine's regional formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::tables {

struct TFormatSettings;

// Keywords that stand for the moment a record is written (any case).
inline constexpr std::string_view kCurrentDateKeyword = "CURRENT_DATE";
inline constexpr std::string_view kCurrentTimeKeyword = "CURRENT_TIME";
inline constexpr std::string_view kCurrentTimestampKeyword = "CURRENT_TIMESTAMP";

// True when `text` is acceptable for the field type: always for texts,
// bytes and empty texts; otherwise a value in the engine's text form of the
// type (or a fitting keyword for dates and times). Never raises.
bool IsValidValueText(std::string_view text, uint8_t fieldType);

// The text in the engine's current form: dates, times, timestamps, floats
// and BCD amounts written in the machine's regional formats become engine
// texts, and the old keywords DATE, TIME and NOW the CURRENT_ ones. Other
// types and texts that do not read stay as they are, except that a float or
// BCD text that is not a number raises EConvertError.
std::string UpgradeValueText(std::string_view text, uint8_t fieldType);
// The same with the formats of a given locale (a table's own) in place of
// the machine's.
std::string UpgradeValueText(std::string_view text, uint8_t fieldType, const TFormatSettings& regional);

}  // namespace vt::tables
