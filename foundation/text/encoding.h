// Conversions between the program's two text forms (8-bit in the system code
// page, which is UTF-8 here, and UTF-16) and the encodings texts arrive in:
// UTF-8, numbered code pages, Base64, percent escapes, the byte text of a
// double, and the program's own stored-name encoding.
//
// Nothing raises: a conversion that cannot be made returns its input or an
// empty text as each routine states. Stateless: any thread may call these.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vt::foundation {

// UTF-16 to UTF-8; empty in, empty out.
std::string WideToUtf8(std::u16string_view s);
// UTF-8 to UTF-16; invalid sequences become U+FFFD, as the system converter does.
std::u16string Utf8ToWide(std::string_view s);

// `s` (UTF-8) in the user's default ANSI code page. `s` itself when it is not
// valid UTF-8, when the result holds a byte below 32, or when the result is
// blank after trimming.
std::string Utf8ToAnsiText(std::string_view s);
// `s` (in `codePage`) as UTF-8, under the same three conditions as
// Utf8ToAnsiText; `s` itself also for an unknown code page.
std::string CodePageToUtf8(int codePage, std::string_view s);

// The UTF-16 text of `byteLength` bytes at `text` (memory order) in the code
// page its characters suggest: more than 10 Greek, Cyrillic, Hebrew, Arabic
// or Thai characters choose 1253, 1251, 1255, 1256 or 874, else the user's
// default ANSI code page. The result is NUL-terminated with 90 spare bytes;
// `outLength` is the number of text bytes. Null `text`: null, and `outLength`
// equals `byteLength`.
std::unique_ptr<char[]> WideBufToGuessedCodePage(const void* text, int byteLength, int& outLength);

// The 8 bytes of a double, lowest first, each in decimal followed by ":".
std::string DoubleToByteText(double value);
// Up to eight ":"-separated decimal fields, the first the lowest byte; a
// missing or non-numeric field gives 0, each keeps its low 8 bits.
double ByteTextToDouble(std::string_view s);

// Standard Base64 with "=" padding, one line.
std::string Base64Encode(std::string_view bytes);
// Groups of four characters; a group gives 3 bytes, 2 when its fourth
// character is missing or "=", 1 when its third is as well. Characters outside
// the alphabet spoil their group's bytes but are not rejected.
std::string Base64Decode(std::string_view text);

// The program's own Base64-shaped encoding of fixed texts, over an alphabet
// of its own. Decoding drops zero bytes that a short last group leaves.
std::string EncodeStoredName(std::string_view plain);
std::string DecodeStoredName(std::string_view encoded);

// Every "%" and the two characters after it become the byte they spell (0
// for a non-hexadecimal pair; a "%" with fewer than two characters after it
// yields 0 and ends the text). "+" stays.
std::string UrlPercentDecode(std::string_view s);
// Every blank becomes "%20".
std::string EncodeSpaces(std::string_view s);
// Blank becomes "+", and ' ( ) , < = > [ ] their "%XX" escapes; "%" and "&" stay.
std::string FormEncodeValue(std::string_view s);

}  // namespace vt::foundation
