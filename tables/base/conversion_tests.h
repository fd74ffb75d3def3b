// Tests whether a text converts to a type (true) or not (false, never an
// error), and the date parts of EXTRACT.
#pragma once

#include <string_view>

#include "tables/base/format_settings.h"
#include "tables/base/value_text.h"

namespace vt::tables {

// Decimal integers with optional blanks around them and an optional sign.
bool IsWordText(std::string_view text);      // 0 to 65,535
bool IsIntegerText(std::string_view text);   // 32-bit
bool IsSmallIntText(std::string_view text);  // -32,768 to 32,767
bool IsLargeIntText(std::string_view text);  // 64-bit
// By the engine's own text forms.
bool IsBooleanText(std::string_view text);
bool IsFloatText(std::string_view text);
bool IsCurrencyText(std::string_view text);
bool IsDateText(std::string_view text);
bool IsTimeText(std::string_view text);
bool IsDateTimeText(std::string_view text);
// By a locale's short date and time forms (the user's by default).
bool IsLocalDateText(std::string_view text, const TFormatSettings& settings = UserFormatSettings());
bool IsLocalTimeText(std::string_view text, const TFormatSettings& settings = UserFormatSettings());
bool IsLocalDateTimeText(std::string_view text, const TFormatSettings& settings = UserFormatSettings());

// Monday 1 to Sunday 7.
int IsoDayOfWeek(TDateTime date);
// 1 January is 1.
int DayOfYear(TDateTime date);
// The Monday that starts ISO week 1 of the year.
TDateTime IsoWeekOneStart(int year);
// ISO week number (1 to 53) of the date.
int IsoWeekNumber(TDateTime date);

}  // namespace vt::tables
