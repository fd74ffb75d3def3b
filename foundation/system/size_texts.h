// Size and number texts of the user interface, in the user's number format
// (UserFormatSettings) with the unit names of the UI string table. The table
// must be filled before these are called; a missing unit text throws
// std::out_of_range as UIText does.
#pragma once

#include <string>

namespace vt::foundation {

// The size with its unit: two decimals and the TB, GB, MB or KB unit from
// 1024 of it up, else a whole number of bytes ("1.50 KByte(s)", "0 Byte(s)").
std::u16string FormatSizeText(double size);

// The value rounded to a whole number, with thousands separators.
std::u16string FormatNumberText(double value);

}  // namespace vt::foundation
