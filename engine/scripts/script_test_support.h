// Escaped-HTML script blocks for the tests: the three forms a page may hide
// its HTML in, built from the HTML they decode to.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vt::engine::testing {

// Every byte as "%HH".
inline std::string EscapeAll(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

// A key of 70 distinct bytes: position k (from 1) decodes to position 70 - k,
// so a byte at position m is written as the byte at position 69 - m (the last
// byte of the key cannot be written).
inline constexpr std::string_view kTestScriptKey =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./_-:;!~";
static_assert(kTestScriptKey.size() == 70);

// The keyed form (without the script tags): "function decode()" with the
// encoded string, then the key.
inline std::string KeyedBlock(std::string_view html) {
  std::string data;
  for (const char c : html) {
    const size_t m = kTestScriptKey.find(c);
    if (c == '"')
      data += "\\\"";
    else if (m == std::string_view::npos || m + 1 >= kTestScriptKey.size())
      data += c;
    else
      data += kTestScriptKey[kTestScriptKey.size() - 2 - m];
  }
  return "function decode() { d(\"" + data + "\") } var key = \"" + std::string(kTestScriptKey) + "\";";
}

// The shifted form: the string of "_x(" is escaped, and its bytes are
// alternately one lower and one higher than the HTML's.
inline std::string ShiftedBlock(std::string_view html) {
  std::string shifted(html);
  for (size_t i = 0; i < shifted.size(); ++i) shifted[i] = static_cast<char>(shifted[i] + (i % 2 == 0 ? -1 : 1));
  return "eval(unescape(\"%76%61%72\")); _c=\"1\"; _c+=\"2\"; eval(unescape(\"_c\")); _x(\"" + EscapeAll(shifted) +
         "\");";
}

// The escaped form written by "document.write(unescape(".
inline std::string EscapedWriteBlock(std::string_view html) {
  return "document.write(unescape(\"" + EscapeAll(html) + "\"));";
}

}  // namespace vt::engine::testing
