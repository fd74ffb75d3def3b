// The engine's 8-bit code page: script texts are bytes of Windows-1252, and
// the functions that speak UTF-16 (escape, unescape, String.fromCharCode,
// charCodeAt) convert through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::script {

char16_t AnsiToWide(uint8_t c);
// False when the code page has no byte for `c`.
bool WideToAnsi(char16_t c, uint8_t& byte);
// Each code unit in the code page, "?" for those it lacks. A code unit 0 ends
// the text.
std::string WideToAnsiText(std::u16string_view text);

std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

}  // namespace vt::script
