// Text made safe to stand as plain text inside HTML or XML.
//
// Header-only, so that a companion library that links nothing of ours can
// use it too. Stateless: any thread.
#pragma once

#include <string>
#include <string_view>

namespace vt::foundation {

enum class TQuotes {
  kKeep,    // quotes stay: element text whose reader compares them as written
  kEscape,  // quotes written as references: safe in attribute values too
};

// `text` with "&", "<" and ">" written as character references, and with
// TQuotes::kEscape double and single quotes too ("&quot;" and "&#39;").
// Every other byte stays, UTF-8 sequences included.
inline std::string EscapeMarkup(std::string_view text, TQuotes quotes) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == TQuotes::kEscape ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes == TQuotes::kEscape ? "&#39;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vt::foundation
