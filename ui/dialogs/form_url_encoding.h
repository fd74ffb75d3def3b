// Form and URL percent-encoding of 8-bit text, as web forms and search
// addresses carry it, and the hexadecimal reader it decodes with.
//
// No state, no Qt: safe on any thread (the local-name hook decodes file
// names on parser threads).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::ui {

// Letters A-Z, a-z and digits are kept; a blank becomes "+" with
// `blankAsPlus`, else "%20"; every other byte (punctuation, bytes above 127)
// becomes "%" and two upper-case hexadecimal digits.
std::string FormUrlEncode(std::string_view text, bool blankAsPlus);

// Left to right: "%" and the next two characters give the byte of that
// hexadecimal value (HexTextToInt64, so a pair that is no hexadecimal number
// gives the byte 0); "+" gives a blank; anything else is copied. A "%" with
// fewer than two characters after it gives the byte 0 and ends the text.
// The result may therefore hold NUL bytes: callers that make file names of
// it drop them.
std::string FormUrlDecode(std::string_view text);

// The value of hexadecimal digits (either case), most significant first,
// after one trailing "H" or "h" is dropped. Any other character makes the
// whole result 0; so does an empty text. Digits beyond 64 bits wrap.
int64_t HexTextToInt64(std::string_view text);

}  // namespace vt::ui
