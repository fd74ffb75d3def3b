/*
 * Turns the text of an FTP LIST reply into an HTML page of links, and reads one file's length and
 * date out of such text. ListingToHtml cuts a chunk into lines and hands them to LineToHtml, which
 * splits a line into fields, works out which column holds the name and wraps it in an anchor built
 * with ListingHref and ListingText. GetLengthFromListing looks for the line naming a file and
 * picks its columns from the same kind of fields. Nothing is remembered between calls, so the
 * caller has to carry an unfinished line over to the next chunk.
 */
#include "net/ftp/ftp_listing.h"

#include <array>
#include <vector>

#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"

namespace vt::net {
namespace {

constexpr char kPageStart[] = "<HTML><PRE>\r\n";
constexpr char kAnchorStart[] = "<a href=\"";
constexpr char kAnchorMiddle[] = "\">";
constexpr char kAnchorEnd[] = "</a>";
constexpr char kLinkArrow[] = " ->";
constexpr std::string_view kDirMarker = "<DIR>";
// Must stay as long as kDirMarker: LineToHtml swaps the two in a copy of the line and then cuts
// that copy at offsets measured in the original.
constexpr std::string_view kDirShown = "[DIR]";
constexpr char kLastModified[] = "Last-Modified: Mon, ";
constexpr char kIfModifiedSince[] = "if-modified-since:";
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One field of a line: where it starts and its text.
struct TField {
  size_t Start;
  std::string_view Text;
};

// Blanks at either end produce no empty fields. The views point into `line`, which must outlive
// the result.
std::vector<TField> SplitFields(std::string_view line) {
  std::vector<TField> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    fields.push_back({start, line.substr(start, i - start)});
  }
  return fields;
}

// `text` begins with one character of each set in `sets`, in order.
bool StartsWithClasses(std::string_view text, std::initializer_list<std::string_view> sets) {
  // Keeps text[i++] below in range; characters after the tested prefix are ignored.
  if (text.size() < sets.size()) return false;
  size_t i = 0;
  for (const std::string_view set : sets) {
    if (set.find(text[i++]) == std::string_view::npos) return false;
  }
  return true;
}

bool IsUnixLengthLine(std::string_view line) {
  return StartsWithClasses(line, {"-dfl", "-r", "-w", "-xs", "-r", "-w", "-xs", "-r", "-w", "-xs"});
}

bool IsDosLengthLine(std::string_view line) {
  constexpr std::string_view kDigits = "0123456789";
  return StartsWithClasses(line, {"0123", kDigits, "-", "0123", kDigits, "-", kDigits, kDigits});
}

// Decimal value of a field; a field that is not a number gives 0.
int64_t FieldValue(std::string_view field) {
  // Eighteen digits fit an int64_t, so the sum below cannot overflow; a longer number counts as no
  // number.
  if (field.empty() || field.size() > 18) return 0;
  int64_t value = 0;
  for (const char c : field) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsMonth(std::string_view field) {
  for (const std::string_view month : kMonths) {
    if (field == month) return true;
  }
  return false;
}

// One line (without its line end) of a listing as HTML.
std::string LineToHtml(std::string_view line) {
  std::string shown(line);
  for (size_t at = shown.find(kDirMarker); at != std::string::npos; at = shown.find(kDirMarker, at)) {
    shown.replace(at, kDirMarker.size(), kDirShown);
  }
  // The fields come from the original line, not from `shown`, so that the folder test below can
  // still find "<DIR>".
  const std::vector<TField> fields = SplitFields(line);
  if (fields.empty() || !IsListingFirstField(fields[0].Text)) return shown;

  const char kind = fields[0].Text[0];
  bool folder = kind == 'd';
  const bool link = kind == 'l';
  // A full Unix line has mode, links, owner, group, size, month, day, time or year, and then the
  // name at index 8. A missing column moves everything left by one: a date found at index 6 puts
  // the name at 7, one at index 5 puts it at 6.
  size_t nameField = 8;
  if (kind >= '0' && kind <= '3') {
    // DOS: date, time, size or <DIR>, name.
    nameField = 3;
    folder = line.find(kDirMarker, fields[0].Start + fields[0].Text.size()) != std::string_view::npos;
  } else if (fields.size() > 6 && IsTimeOrYear(fields[6].Text)) {
    nameField = 7;  // no group column
  } else if (fields.size() > 5 && IsTimeOrYear(fields[5].Text)) {
    nameField = 6;  // neither owner nor group
  }
  if (fields.size() <= nameField) return shown;

  // The name is the rest of the line and not just one field, so "my file.txt" keeps its blank.
  const size_t nameStart = fields[nameField].Start;
  size_t nameEnd = line.size();
  if (link) {
    const size_t arrow = line.rfind(kLinkArrow);
    // The arrow must lie behind the name's start, so the name is never cut to nothing. For "www ->
    // pub" the anchor covers "www" and " -> pub" follows it as plain text.
    if (arrow != std::string_view::npos && arrow > nameStart) nameEnd = arrow;
  }
  const std::string_view name = line.substr(nameStart, nameEnd - nameStart);
  if (name == "." || name == "..") return shown;

  std::string html = shown.substr(0, nameStart);
  html += kAnchorStart;
  html += ListingHref(name);
  if (folder) html += '/';
  html += kAnchorMiddle;
  html += ListingText(name);
  html += kAnchorEnd;
  html += shown.substr(nameEnd);
  return html;
}

}  // namespace

std::string ListingHref(std::string_view name) {
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::string_view kEscaped = "/\\:?#%\"<>";
  std::string href;
  for (const char c : name) {
    // The shift and mask need an unsigned value: a plain char may be negative and would index
    // outside kHex. A quotation mark, 0x22, becomes "%22".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || kEscaped.find(c) != std::string_view::npos) {
      href += '%';
      href += kHex[byte >> 4];
      href += kHex[byte & 15];
    } else {
      href += c;
    }
  }
  return href;
}

std::string ListingText(std::string_view name) {
  std::string text;
  // One pass over the source characters, so the "&" of an entity just written is not escaped
  // again.
  for (const char c : name) {
    if (c == '<') {
      text += "&lt;";
    } else if (c == '>') {
      text += "&gt;";
    } else if (c == '&') {
      text += "&amp;";
    } else {
      text += c;
    }
  }
  return text;
}

bool IsListingFirstField(std::string_view field) {
  if (field.size() != 8 && field.size() != 10) return false;
  // Digits are accepted at every position, which is what lets the DOS date "01-31-03" through the
  // same test as "-rw-r--r--".
  const auto allowed = [](char c, std::string_view letters) {
    return IsDigit(c) || letters.find(c) != std::string_view::npos;
  };
  if (!allowed(field[0], "-dfl")) return false;
  for (size_t i = 1; i < field.size(); ++i) {
    if (!allowed(field[i], "-rswx")) return false;
  }
  return true;
}

bool IsTimeOrYear(std::string_view f) {
  if (f.size() == 5) return IsDigit(f[0]) && IsDigit(f[1]) && f[2] == ':' && IsDigit(f[3]) && IsDigit(f[4]);
  return f.size() == 4 && (f[0] == '1' || f[0] == '2') && (f[1] == '9' || f[1] == '0') &&
         std::string_view("8901").find(f[2]) != std::string_view::npos && IsDigit(f[3]);
}

size_t ListingToHtml(std::string& chunk, bool firstChunk) {
  const size_t lastEnd = chunk.find_last_of("\r\n");
  // One past the last line end, or 0 without one. Every line before this point is complete, so the
  // search for `end` in the loop cannot fail.
  const size_t converted = lastEnd == std::string::npos ? 0 : lastEnd + 1;
  std::string html = firstChunk ? kPageStart : "";
  size_t from = 0;
  while (from < converted) {
    size_t end = chunk.find_first_of("\r\n", from);
    html += LineToHtml(std::string_view(chunk).substr(from, end - from));
    // The line end as it came: CR, LF or both.
    const size_t next = chunk.find_first_not_of("\r\n", end);
    // A whole run of line ends is copied at once, which keeps blank lines. If CR ended the
    // previous chunk and this one starts with LF, the line before that LF is empty and only the LF
    // is written.
    const size_t stop = next == std::string::npos || next > converted ? converted : next;
    html.append(chunk, end, stop - end);
    from = stop;
  }
  const size_t held = chunk.size() - converted;
  html.append(chunk, converted, held);
  // Replaced only now, because the loop reads its lines as views into the old `chunk`.
  chunk = std::move(html);
  return held;
}

TListingLength GetLengthFromListing(std::string_view listing, std::string_view path, std::string_view requestText,
                                    int currentYear) {
  TListingLength result;
  const size_t slash = path.find_last_of("/\\");
  const std::string name = foundation::LowerAscii(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // An empty name would be found in any line; a path ending in "/" therefore tells nothing.
  if (name.empty()) return result;

  int counted = 0;
  std::string_view matched;
  bool found = false;
  size_t from = 0;
  while (from < listing.size() && !found) {
    size_t end = listing.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view line = listing.substr(from, end - from);
    from = end + 1;
    // CR LF leaves an empty piece between its two characters, which must not count as an entry.
    if (line.empty()) continue;
    ++counted;
    const size_t at = foundation::LowerAscii(line).find(name);
    if (at == std::string::npos) continue;
    // `at` was found in the lower-cased copy but indexes `line`, so both must have equal length.
    // Looking for "a.zip" in "data.zip" hits behind a "t", so that line is passed over.
    if (at > 0 && (line[at - 1] == '.' || IsAlnum(line[at - 1]))) continue;
    matched = line;
    found = true;
  }
  // The loop stops at the match, so lines after it are not counted, while a "total 8" line before
  // it makes this true.
  result.ManyEntries = counted > 1;
  if (!found) return result;

  const std::vector<TField> fields = SplitFields(matched);
  if (IsDosLengthLine(matched)) {
    // "01-31-03  10:15AM   <DIR>   name": a folder gives 0.
    if (fields.size() > 2) result.Length = FieldValue(fields[2].Text);
    return result;
  }
  if (!IsUnixLengthLine(matched) || fields.size() <= 4) return result;
  if (IsMonth(fields[3].Text)) return result;  // "-rw-r--r-- 1 1234 Mar 05 2004 a.zip": columns missing
  size_t sizeField = 4;
  int64_t length = FieldValue(fields[4].Text);
  // Without a group column, field 4 is the month and reads as 0, while field 3 holds the size.
  // Moving sizeField along keeps the month, day and year lookups below on the right columns.
  if (length == 0 && FieldValue(fields[3].Text) > 0) {
    // "-rw-r--r-- 1 owner 1234 Mar 05 2004 a.zip": no group column.
    sizeField = 3;
    length = FieldValue(fields[3].Text);
  }
  result.Length = length;
  if (fields.size() > sizeField + 3) {
    const std::string_view month = fields[sizeField + 1].Text;
    const std::string_view day = fields[sizeField + 2].Text;
    const std::string_view timeOrYear = fields[sizeField + 3].Text;
    std::string header = std::string(kLastModified) + std::string(day) + " " + std::string(month) + " ";
    // A time means the line carries no year, so currentYear fills in: "Jun 7 12:30" with 2026
    // gives "7 Jun 2026 12:30:00".
    if (timeOrYear.find(':') != std::string_view::npos) {
      header += std::to_string(currentYear) + " " + std::string(timeOrYear) + ":00 GMT\r\n";
    } else {
      header += std::string(timeOrYear) + " 00:00:00 GMT\r\n";
    }
    result.ExtraHeaders = header;
    const std::string since = foundation::GetKeywordValue(requestText, kIfModifiedSince);
    // Compares text, not dates: the weekday in kLastModified is fixed, so this matches a client
    // that sends back the very date it got from here.
    if (!since.empty() && "Last-Modified: " + since + "\r\n" == header) result.Length = kListingNotModified;
  }
  // The size on a link's line belongs to the link, not to its target. Only positive values are
  // replaced, so kListingNotModified survives.
  if (matched[0] == 'l' && result.Length > 0) result.Length = -1;
  return result;
}

}  // namespace vt::net
