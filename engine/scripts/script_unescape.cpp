// Escaped-HTML scripts: pages that write their whole content through a script
// from an escaped or encoded string, so that the markup holds no link at all.
// The block is rewritten in place, in both texts and at the same offsets, as
//
//   "</script>" + 14 blanks                 (23 bytes; "--></script>" + 11
//                                            blanks when the script opened
//                                            with "<!--")
//   the decoded HTML                         (as many bytes as it decodes to)
//   "<script language='javascript'>"         (30 bytes)
//   blanks up to the end of the stretch      (or up to a "</script" met first)
//
// so that the tag loop closes the script at once, reads the decoded HTML as
// page text and finds an empty script after it. The text keeps its length:
// a block whose decoded text would not fit in the stretch it replaces is left
// as downloaded and scanned as an ordinary script.
#include <array>
#include <string>
#include <string_view>

#include "engine/admission/url_text.h"
#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_links.h"

namespace vt::engine {

namespace {

// The forms, by the text that stands first in the script.
constexpr std::string_view kKeyedForm = "function decode() { d(\"";
constexpr std::string_view kEscapedWrite = "document.write(unescape(";
constexpr std::string_view kEscapedCall = "hp_d00(unescape(";
constexpr std::string_view kShiftedForm = "eval(unescape(";
// A shifted script holds these, in this order, after its start; its string
// is the argument of the last.
constexpr std::array<std::string_view, 4> kShiftedMarks = {"_c=\"", "_c+=\"", "eval(unescape(\"", "_x(\""};

constexpr std::string_view kClose = "</script>              ";
constexpr std::string_view kCommentClose = "--></script>           ";
constexpr std::string_view kReopen = "<script language='javascript'>";
static_assert(kClose.size() == 23 && kCommentClose.size() == 23 && kReopen.size() == 30);

// The key maps position k (from 1) to position KeyHalf + kKeyShift - k.
constexpr int kKeyShift = 35;

enum class TForm { kKeyed, kEscaped, kShifted };

bool IsLeadFiller(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '!' || c == '-' || c == '<' || c == '>';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte two hexadecimal digits give; -1 when either is not one.
int HexPair(char high, char low) {
  const int h = HexDigit(high);
  const int l = HexDigit(low);
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

// "\xHH" and "%HH" (not "%uHHHH") decoded; everything else copied.
std::string DecodeEscapes(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size();) {
    if (data[i] == '\\' && i + 3 < data.size() && data[i + 1] == 'x') {
      const int value = HexPair(data[i + 2], data[i + 3]);
      if (value >= 0) {
        out.push_back(static_cast<char>(value));
        i += 4;
        continue;
      }
    } else if (data[i] == '%' && i + 2 < data.size() && data[i + 1] != 'u') {
      const int value = HexPair(data[i + 1], data[i + 2]);
      if (value >= 0) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(data[i]);
    ++i;
  }
  return out;
}

// Every byte of `data` found in `key` (at position k from 1, its first
// occurrence) becomes the key's byte at KeyHalf + 35 - k; a position outside
// the key leaves the byte as it is, so nothing outside the key is read.
std::string DecodeKeyed(std::string_view data, std::string_view key) {
  std::string out(data);
  const int half = static_cast<int>(key.size() / 2);
  for (char& c : out) {
    const size_t found = key.find(c);
    if (found == std::string_view::npos) continue;
    const int target = half + kKeyShift - static_cast<int>(found + 1);
    if (target >= 1 && target <= static_cast<int>(key.size())) c = key[static_cast<size_t>(target - 1)];
  }
  return out;
}

// Where the script's string is sought from, and its quote.
struct TEscapedStart {
  TForm Form = TForm::kEscaped;
  size_t From = kNoPos;
  char Quote = '"';
};

bool Recognise(const TDocParseState& state, size_t start, size_t end, TEscapedStart& found) {
  const std::string_view low = state.LowRange(start, end);
  const auto quoteAt = [&](size_t offset) {
    const char c = state.LowAt(start + offset);
    return start + offset < end && (c == '"' || c == '\'') ? c : '\0';
  };
  if (low.starts_with(kKeyedForm)) {
    found = {TForm::kKeyed, start + 20, '"'};
  } else if (low.starts_with(kEscapedWrite)) {
    // A variable handed to unescape is no escaped text of the page.
    found = {TForm::kEscaped, start + 22, quoteAt(kEscapedWrite.size())};
  } else if (low.starts_with(kEscapedCall)) {
    found = {TForm::kEscaped, start + 14, quoteAt(kEscapedCall.size())};
  } else if (low.starts_with(kShiftedForm)) {
    size_t at = 0;
    for (const std::string_view mark : kShiftedMarks) {
      at = low.find(mark, at);
      if (at == std::string_view::npos) return false;
    }
    found = {TForm::kShifted, start + at, '"'};
  } else {
    return false;
  }
  return found.Quote != '\0';
}

// The string at the first quote from `from`: segments joined by quote, "+",
// quote, each ending at a quote without a backslash before it. `after` is set
// behind the string.
std::string ReadJoinedString(const TDocParseState& state, size_t from, size_t end, char quote, size_t& after) {
  std::string data;
  const size_t open = state.LowRange(from, end).find(quote);
  if (open == std::string_view::npos) {
    after = end;
    return data;
  }
  size_t segment = from + open + 1;
  for (size_t q = segment; q < end; ++q) {
    if (state.OrigText[q] != quote || state.OrigText[q - 1] == '\\') continue;
    data.append(state.OrigRange(segment, q));
    if (q + 2 < end && state.OrigText[q + 1] == '+' && state.OrigText[q + 2] == quote) {
      segment = q + 3;
      q = q + 2;
      continue;
    }
    after = q + 1;
    return data;
  }
  // Unterminated: the string runs to the end of the block.
  data.append(state.OrigRange(segment, end));
  after = end;
  return data;
}

}  // namespace

std::string ScriptKeyValue(std::string_view block) {
  const size_t at = FindNoCase(block, "key =");
  if (at == std::string_view::npos) return {};
  size_t p = at + 5;
  while (p < block.size() &&
         (block[p] == '\t' || block[p] == '\n' || block[p] == '\r' || block[p] == ' ' || block[p] == '"'))
    ++p;
  const size_t close = block.find('"', p);
  if (close == std::string_view::npos) return {};
  return std::string(block.substr(p, close - p));
}

std::string QuotedArg(std::string_view text, size_t& p) {
  const size_t from = p;
  while (p < text.size() && text[p] != '\0' && text[p] != '"' && text[p] != '\'') ++p;
  return from < text.size() ? std::string(text.substr(from, p - from)) : std::string();
}

bool UnescapeScriptBlock(TDocParseState& state, size_t p, size_t end) {
  end = std::min(end, state.DocLen);
  if (p == kNoPos || p >= end || !state.LowRange(p, end).starts_with("<script")) return false;
  const size_t tagEnd = state.LowText.find('>', p);
  if (tagEnd == std::string::npos || tagEnd >= end) return false;
  size_t start = tagEnd + 1;
  while (start < end && IsLeadFiller(state.LowText[start])) ++start;

  TEscapedStart form;
  if (!Recognise(state, start, end, form)) return false;
  const bool hasComment = state.LowRange(tagEnd + 1, form.From).find("<!--") != std::string_view::npos;
  std::string key;
  if (form.Form == TForm::kKeyed) {
    key = ScriptKeyValue(state.OrigRange(form.From, end));
    if (key.empty()) return false;
  }
  size_t after = end;
  const std::string data = ReadJoinedString(state, form.From, end, form.Quote, after);
  if (data.empty()) return false;

  std::string decoded;
  size_t stretchEnd = end;
  switch (form.Form) {
    case TForm::kKeyed:
      decoded = DecodeKeyed(data, key);
      break;
    case TForm::kEscaped:
      decoded = DecodeEscapes(data);
      stretchEnd = after;
      while (stretchEnd < end) {
        const char c = state.LowText[stretchEnd];
        if (c != '"' && c != '\'' && c != ')' && c != ';') break;
        ++stretchEnd;
      }
      break;
    case TForm::kShifted: {
      decoded = DecodeEscapes(data);
      int step = 1;
      for (char& c : decoded) {
        c = static_cast<char>(static_cast<unsigned char>(c) + step);
        step = -step;
      }
      break;
    }
  }
  // Escaped quotes lose their backslash; the text keeps its length.
  std::string html;
  html.reserve(decoded.size());
  size_t dropped = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == '\\' && i + 1 < decoded.size() && decoded[i + 1] == form.Quote) {
      ++dropped;
      continue;
    }
    // A zero byte would end every later search and copy: the page holds
    // blanks where the download held zero bytes, and so does decoded text.
    html.push_back(decoded[i] == '\0' ? ' ' : decoded[i]);
  }
  html.append(dropped, ' ');

  if (kClose.size() + html.size() + kReopen.size() > stretchEnd - start) return false;
  ReplaceInBothTexts(state, start, hasComment ? kCommentClose : kClose);
  ReplaceInBothTexts(state, start + kClose.size(), html);
  const size_t reopen = start + kClose.size() + html.size();
  ReplaceInBothTexts(state, reopen, kReopen);
  const size_t blanks = reopen + kReopen.size();
  const size_t closing = state.LowRange(blanks, stretchEnd).find("</script");
  const size_t blankEnd = closing == std::string_view::npos ? stretchEnd : blanks + closing;
  if (blankEnd > blanks) ReplaceInBothTexts(state, blanks, std::string(blankEnd - blanks, ' '));
  return true;
}

}  // namespace vt::engine
