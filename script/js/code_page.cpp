/*
 * Converts text between UTF-16 and the engine's 8-bit code page and maps its letter case, using
 * the tables of char_table.h.
 */
#include "script/js/code_page.h"

#include "script/js/char_table.h"

namespace vt::script {

char16_t AnsiToWide(uint8_t c) {
  return kAnsiToWide[c];
}

bool WideToAnsi(char16_t c, uint8_t& byte) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    byte = static_cast<uint8_t>(c);
    return true;
  }
  // Only the bytes 0x80-0x9F differ from Latin-1.
  for (int b = 0x80; b < 0xA0; ++b) {
    if (kAnsiToWide[b] == c) {
      byte = static_cast<uint8_t>(b);
      return true;
    }
  }
  // The caller's byte is left unchanged on failure.
  return false;
}

std::string WideToAnsiText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // A zero unit ends the conversion, so the result can be shorter than the input.
    if (c == 0) break;
    uint8_t byte = 0;
    out.push_back(WideToAnsi(c, byte) ? static_cast<char>(byte) : '?');
  }
  return out;
}

namespace {

std::string MapBytes(std::string_view text, const uint8_t (&table)[256]) {
  std::string out(text);
  // Where char is signed, bytes from 0x80 up would be negative indexes without the cast.
  for (char& c : out) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
  return out;
}

}  // namespace

std::string AnsiUpperCase(std::string_view text) {
  return MapBytes(text, kAnsiUpper);
}

std::string AnsiLowerCase(std::string_view text) {
  return MapBytes(text, kAnsiLower);
}

}  // namespace vt::script
