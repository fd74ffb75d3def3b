/*
 * Writes dates by a format and recognises texts written that way. Both directions first split the
 * format with Pieces, so they agree on what each letter means. The reverse test searches for a
 * reading of the text and accepts one only if Format turns it back into the same text, which lets
 * the search itself stay loose.
 */
#include "engine/storage/kept_copy_dates.h"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/macros/date_names.h"
#include "platform/ascii.h"

namespace vt::engine {
namespace {

// One piece of a format: a macro date format ("yyyy", "mm", ...) or literal text.
struct TPiece {
  // Empty marks a literal piece; Format and TReader tell the two kinds apart by this.
  std::string Format;
  std::string Literal;
};

using platform::LowerAsciiChar;

std::string Repeat(char c, size_t count) {
  return std::string(count, c);
}

std::vector<TPiece> Pieces(std::string_view format) {
  std::vector<TPiece> pieces;
  bool afterHour = false;
  // Neighbouring literal text joins one piece; a new piece starts only after a date format.
  const auto literal = [&pieces](std::string_view text) {
    if (pieces.empty() || !pieces.back().Format.empty()) pieces.push_back({});
    pieces.back().Literal.append(text);
  };
  for (size_t i = 0; i < format.size();) {
    const char c = LowerAsciiChar(format[i]);
    if (c == '\'' || c == '"') {
      // Only the same quote character closes the text; without one, the rest of the format is
      // literal.
      const size_t end = format.find(format[i], i + 1);
      literal(format.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    if (std::string_view("ymdhns").find(c) == std::string_view::npos) {
      literal(format.substr(i, 1));
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < format.size() && LowerAsciiChar(format[i + run]) == c) ++run;
    i += run;
    std::string token;
    switch (c) {
      case 'y':
        token = run >= 3 ? "yyyy" : "yy";
        break;
      case 'm':
        // In "hh-mm" the "mm" becomes "nn", minutes; "mmm" after an hour is still a month name.
        token = afterHour && run <= 2 ? Repeat('n', run) : Repeat('m', std::min<size_t>(run, 4));
        break;
      case 'd':
        token = Repeat('d', std::min<size_t>(run, 4));
        break;
      default:  // h, n, s
        token = Repeat(c, std::min<size_t>(run, 2));
        break;
    }
    // Literals continue before this line, so separators between hour and minutes keep the flag.
    afterHour = c == 'h';
    pieces.push_back({token, {}});
  }
  return pieces;
}

std::string Format(const std::vector<TPiece>& pieces, platform::TDateTime date) {
  std::string text;
  for (const TPiece& piece : pieces) text += piece.Format.empty() ? piece.Literal : FormatMacroDate(piece.Format, date);
  // Runs over the whole text, so separators from quoted text and names are replaced too.
  for (char& c : text) {
    if (c == '/' || c == '\\') c = '-';
  }
  return text;
}

// Reads the pieces from `at` on into `parts`, trying every way the variable
// widths and names allow; true when one reading formats back to `text`.
class TReader {
 public:
  TReader(const std::vector<TPiece>& pieces, std::string_view text)
      : pieces_(pieces), text_(text), names_(CurrentDateNames()) {}
  bool Read(size_t piece, size_t at, platform::TDateTimeParts parts) {
    // Counts over the whole search; past the bound every branch fails and the text is taken as no
    // date.
    if (++steps_ > kMaxSteps) return false;
    if (piece == pieces_.size()) {
      platform::TDateTime date = 0;
      // Formatting back catches what the search skipped: literal characters and weekday names that
      // do not fit the date.
      return at == text_.size() && platform::EncodeDateTime(parts, date) && Format(pieces_, date) == text_;
    }
    const TPiece& p = pieces_[piece];
    if (p.Format.empty()) {
      // The separators were written as "-"; the text is compared in the final check.
      return at + p.Literal.size() <= text_.size() && Read(piece + 1, at + p.Literal.size(), parts);
    }
    const std::string& f = p.Format;
    if (f == "mmm" || f == "mmmm" || f == "ddd" || f == "dddd") {
      const bool month = f[0] == 'm';
      const std::span<const std::string> list =
          month ? std::span<const std::string>(f.size() == 3 ? names_.ShortMonths : names_.LongMonths)
                : std::span<const std::string>(f.size() == 3 ? names_.ShortDays : names_.LongDays);
      for (size_t n = 0; n < list.size(); ++n) {
        const std::string& name = list[n];
        // A match does not end the loop, since one name may begin another.
        if (name.empty() || text_.compare(at, name.size(), name) != 0) continue;
        platform::TDateTimeParts next = parts;
        // A weekday sets no field; the final comparison checks it.
        if (month) next.Month = static_cast<int>(n) + 1;
        if (Read(piece + 1, at + name.size(), next)) return true;
      }
      return false;
    }
    // Zero means a single letter, which may stand for one or two digits.
    const size_t fixed = f == "yyyy" ? 4 : f.size() == 2 ? 2 : 0;
    // For "d-m" and "12-3", width 1 takes day 1 and fails at the "-" where the month should be;
    // width 2 then gives day 12, month 3.
    for (size_t width = fixed != 0 ? fixed : 1; width <= (fixed != 0 ? fixed : 2); ++width) {
      if (at + width > text_.size()) break;
      int value = 0;
      bool digits = true;
      for (size_t k = 0; k < width; ++k) {
        const char c = text_[at + k];
        digits = digits && c >= '0' && c <= '9';
        value = value * 10 + (c - '0');
      }
      if (!digits) break;
      // Each try changes its own copy, so a failed branch leaves nothing behind.
      platform::TDateTimeParts next = parts;
      switch (f[0]) {
        case 'y':
          next.Year = f == "yyyy" ? value : 2000 + value;
          break;
        case 'm':
          next.Month = value;
          break;
        case 'd':
          next.Day = value;
          break;
        case 'h':
          next.Hour = value;
          break;
        case 'n':
          next.Minute = value;
          break;
        default:
          next.Second = value;
          break;
      }
      if (Read(piece + 1, at + width, next)) return true;
    }
    return false;
  }

 private:
  // Names make the search branch; no real format comes near this bound.
  static constexpr int kMaxSteps = 100000;
  // Held by reference: the pieces must outlive the reader.
  const std::vector<TPiece>& pieces_;
  std::string_view text_;
  TDateNames names_;
  int steps_ = 0;
};

}  // namespace

std::string FormatCopyDate(std::string_view format, platform::TDateTime date) {
  return Format(Pieces(format), date);
}

bool IsCopyDateText(std::string_view format, std::string_view text) {
  const std::vector<TPiece> pieces = Pieces(format);
  TReader reader(pieces, text);
  // Fields the format leaves out take a day that exists in every month.
  platform::TDateTimeParts start;
  // A leap year, so 29 February passes when the format has no year.
  start.Year = 2000;
  start.Month = 1;
  start.Day = 1;
  return reader.Read(0, 0, start);
}

}  // namespace vt::engine
