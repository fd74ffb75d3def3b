// Code pages: converting 8-bit texts of a numbered code page to and from
// UTF-16, over ICU.
//
// Code pages are named by their Windows numbers (1250 to 1258, 866, 874,
// 20866 for KOI8-R, 65001 for UTF-8 ...), because stored texts and the rest
// of the system speak of them that way. On this platform the system 8-bit
// code page, and the user's default ANSI code page, are UTF-8, so file names
// and 8-bit texts round-trip; a text in an explicitly named code page is
// converted as that code page.
//
// All routines are stateless and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vt::platform {

inline constexpr int kCodePageUtf8 = 65001;

// The code page of the system's 8-bit texts: always kCodePageUtf8 here.
int SystemCodePage();

// The default ANSI code page of the current user's locale: kCodePageUtf8 here.
int UserDefaultAnsiCodePage();

// True when `codePage` names a code page this platform can convert.
bool IsKnownCodePage(int codePage);

// How a conversion treats bytes or characters that have no counterpart.
enum class TInvalidInput {
  kSubstitute,  // U+FFFD when decoding, "?" when encoding, as the system does
  kFail,        // the conversion fails
};

// Decodes `bytes` of `codePage` into `out`. False (and `out` empty) for an
// unknown code page, or for invalid input with TInvalidInput::kFail.
bool CodePageToWide(int codePage, std::string_view bytes, std::u16string& out,
                    TInvalidInput invalid = TInvalidInput::kSubstitute);

// Encodes `text` into `codePage`. False (and `out` empty) for an unknown code
// page, or for unmappable characters with TInvalidInput::kFail.
bool WideToCodePage(int codePage, std::u16string_view text, std::string& out,
                    TInvalidInput invalid = TInvalidInput::kSubstitute);

// Upper- and lower-case copies by the simple (one character to one
// character) Unicode mapping, so that the copy keeps every position of the
// original: callers search the copy and cut the original.
std::u16string WideToUpper(std::u16string_view text);
std::u16string WideToLower(std::u16string_view text);

}  // namespace vt::platform
