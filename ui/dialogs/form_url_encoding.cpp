/*
 * Turns 8-bit text into percent-encoded text and back one byte at a time, without looking at UTF-8
 * sequences. The decoder hands the two characters after a "%" to the hexadecimal reader, so that
 * reader's rules also decide what a malformed escape becomes.
 */
#include "ui/dialogs/form_url_encoding.h"

namespace vt::ui {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string FormUrlEncode(std::string_view text, bool blankAsPlus) {
  std::string encoded;
  // Three characters per byte is the worst case, so the string need not grow while encoding.
  encoded.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so that bytes above 127 give table indexes of 0 to 15: 0xC3 gives 12 and 3, hence
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c)) {
      encoded += ch;
    } else if (c == ' ' && blankAsPlus) {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHexDigits[c >> 4];
      encoded += kHexDigits[c & 0x0F];
    }
  }
  return encoded;
}

std::string FormUrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) {
        // Cut short: a NUL stands for the lost byte and the text ends.
        decoded += '\0';
        break;
      }
      // The reader drops a trailing "H" here too, so "%4H" gives the byte 4.
      decoded += static_cast<char>(static_cast<unsigned char>(HexTextToInt64(text.substr(i + 1, 2))));
      i += 2;
    } else if (c == '+') {
      decoded += ' ';
    } else {
      decoded += c;
    }
  }
  return decoded;
}

int64_t HexTextToInt64(std::string_view text) {
  if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) text.remove_suffix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    }
    if (digit < 0) return 0;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return static_cast<int64_t>(value);
}

}  // namespace vt::ui
