// Roman numerals in both directions (numbered items of the user interface).
// No state: any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace vt::foundation {

// The numeral of 1 to 3999 with the subtractive forms IV, IX, XL, XC, CD and CM;
// "Invalid" for any other number.
std::string IntToRoman(int number);

// The value of a numeral written in either letter case; -1 when the text is not
// a valid numeral. Any length of input is safe: a text too long to be a numeral
// gives -1.
int RomanToInt(std::string_view text);

}  // namespace vt::foundation
