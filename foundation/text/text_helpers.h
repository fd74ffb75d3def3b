// Small text operations beside the scanners: case mapping and replacement in
// wide strings, splitting, the host of a URL, shortening for display, bounded
// copies of byte buffers, hexadecimal parsing, quotes, the one-line form of a
// multi-line text, and flag and number arrays as text.
//
// Positions are 1-based. Nothing raises: bad digits read as 0, missing fields
// as 0 or empty. Stateless: any thread may call these routines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace vt::foundation {

// Whether the wide operating-system calls are used. This platform always
// takes the wide (Unicode) path, so the answer is fixed.
constexpr bool IsNTPlatform() {
  return true;
}

// A copy with "A" to "Z" lowered and every other byte kept, whatever the
// locale: the case folding of URLs, file extensions and protocol words.
using platform::LowerAscii;
// The same with "a" to "z" raised.
std::string UpperAscii(std::string_view s);
// `s` without the blanks and control characters (bytes up to 32) at either
// end; a view into `s`.
std::string_view TrimBlanks(std::string_view s);
// `s` without the bytes of `chars` at either end; a view into `s`.
using platform::TrimChars;

// `pattern` with its "%s" marks replaced by `values` in order; marks left
// over stay, values left over are dropped. A value's own "%s" is never
// replaced.
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values);

// Case-mapped copies that keep every position of the original.
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

// Flags of WideStringReplace.
inline constexpr int kReplaceAll = 1;
inline constexpr int kIgnoreCase = 2;

// `s` with `oldPattern` replaced by `newPattern`: the first occurrence, or
// every one with kReplaceAll; kIgnoreCase compares upper-cased copies but
// keeps the text of `s`. An empty `oldPattern` leaves `s` unchanged.
std::u16string WideStringReplace(std::u16string_view s, std::u16string_view oldPattern, std::u16string_view newPattern,
                                 int flags);

// Appends each part of `s` between `delimiter`s to `parts`, empty parts
// included; an empty `s` gives one empty part.
void WideSplit(std::u16string_view s, char16_t delimiter, std::vector<std::u16string>& parts);

// The text between "://" and the next "/" (all the rest without one); `url`
// unchanged when it holds no "://".
std::u16string WideExtractHost(std::u16string_view url);

// `s` when it has at most `maximum` characters; otherwise exactly `maximum`
// characters with "..." in the middle, starting at character (maximum - 3) / 2
// and keeping the end of `s`.
std::u16string WideShortenMiddle(std::u16string_view s, int maximum);

// The bytes of `buffer` up to its first NUL, at most `maximum` of them; empty
// for a maximum of 0 or less.
std::string CopyBufToStr(std::string_view buffer, int maximum);

// A new buffer of `newSize` bytes holding the first `size` bytes of `old`
// (which is freed); `size` becomes the new size. The buffer never shrinks:
// a `newSize` below `size` keeps `size`.
std::unique_ptr<uint8_t[]> GrowByteBuffer(std::unique_ptr<uint8_t[]> old, int64_t& size, int64_t newSize);

// The value of "0" to "9", "a" to "f" (and "A" to "F"); 0 for any other byte.
int HexDigitValue(char c);
// The byte spelled by the first two characters (either case); 0 when either is
// not a hexadecimal digit or `s` is shorter than 2.
uint8_t HexPairToByte(std::string_view s);
// `s` read as up to 8 hexadecimal digits (filled with "0" on the left), a
// pair that is not hexadecimal counting as 0; `fallback` for an empty `s`.
uint32_t HexToCardinal(std::string_view s, uint32_t fallback = 0);

// Trims blanks and control characters from both ends, then removes every
// leading and trailing double or single quote.
void StripQuotes(std::string& s);
// Drops trailing "0"s after a "." and then a trailing "."; unchanged without ".".
std::string TrimTrailingZeros(std::string_view s);

// The one-line form of a multi-line text: LF becomes the byte 1, CR the byte 2.
std::string EncodeLineBreaks(std::string_view s);
// Back to lines: "[1]" -> CR LF, byte 1 -> LF, byte 2 -> CR, byte 15 "!" -> LF,
// byte 15 '"' -> CR, and with `pairedBlanks` two blanks -> CR LF.
std::string DecodeLineBreaks(std::string_view s, bool pairedBlanks);

// Flags as text, "x" set and "o" clear, one character each.
std::string BoolArrayToStr(const std::vector<bool>& flags);
// Element i becomes true when character i + 1 is "x"; the rest false.
void StrToBoolArray(std::string_view s, std::vector<bool>& flags);
// "1,2,3"; empty for no values.
std::string IntArrayToStr(std::span<const int32_t> values);
// Fills `values` in order from the ","-separated fields; a missing or
// non-numeric field gives 0, fields beyond the array are ignored.
void StrToIntArray(std::string_view s, std::span<int32_t> values);

}  // namespace vt::foundation
