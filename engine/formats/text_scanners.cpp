/*
 * Seven scanners walk a document from ScanPos to TextEnd, each with a local cursor that moves
 * forward over its own patterns. A value is a half-open byte range passed to HandOverValue, and
 * the values of a document go out from left to right. Where the kind of link depends on the name,
 * UseEntry sets the tag entry just before the hand-over. Some scanners copy the remaining text
 * themselves through CopyUpTo, the others leave it behind ScanPos. ScanQuickTimeRef stands apart:
 * it reads the movie bytes it is given and builds link records itself.
 */
#include "engine/formats/text_scanners.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "engine/formats/format_scan.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/model/get_rec.h"
#include "foundation/text/string_scan.h"

namespace vt::engine {

namespace {

bool IsQuote(unsigned char c) {
  return c == '"' || c == '\'';
}

// A 0 byte counts as a line break, so a line cannot run on into what follows it.
bool IsLineBreak(unsigned char c) {
  return c == 0 || c == '\n' || c == '\r';
}

// The first line-break byte (0, line feed, carriage return) at or after `p`,
// or `end`.
size_t LineEnd(const TDocParseState& state, size_t p, size_t end) {
  while (p < end && !IsLineBreak(ByteAt(state, p))) ++p;
  return p;
}

// Makes `entry` the tag in force, placed at `pos`. Nothing here puts the former entry back, so a
// caller sets it anew for each value.
void UseEntry(TDocParseState& state, int32_t entry, size_t pos) {
  state.TagIndex = entry;
  state.TagTable[static_cast<size_t>(entry)].Pos = pos;
}

// The value step of a style sheet from `from`: skips blanks, quotes and "(",
// hands the value over and returns where the search goes on.
size_t StyleValue(TDocParseState& state, size_t from, size_t end) {
  size_t v = from;
  while (v < end) {
    const unsigned char c = ByteAt(state, v);
    // Bytes below "!" are blanks and control bytes, line breaks among them, so a value may start
    // on a later line.
    if (c >= '!' && !IsQuote(c) && c != '(') break;
    ++v;
  }
  if (v >= end) return end;
  // A quote counts only when it touches the value. In url(" a.gif") a blank precedes the "a", so
  // the unquoted rules apply, and the closing quote ends the value there too.
  const unsigned char before = v > 0 ? ByteAt(state, v - 1) : 0;
  const bool quoted = IsQuote(before);
  size_t e = v;
  if (quoted) {
    while (e < end) {
      const unsigned char c = ByteAt(state, e);
      // Blanks belong to a quoted value. A control byte ends it, so a quote left open reaches no
      // further than its line.
      if (c < 32 || c == before) break;
      ++e;
    }
  } else {
    // Counts parentheses inside the name. In url(d(1).gif) the first ")" brings `open` from 1 back
    // to 0, and the second finds 0 and ends the value. A ")" right before ";" ends it at any
    // depth.
    int32_t open = 0;
    while (e < end) {
      const unsigned char c = ByteAt(state, e);
      if (c < 33 || IsQuote(c) || c == ';') break;
      if (c == '(') ++open;
      if (c == ')') {
        if (open == 0 || ByteAt(state, e + 1) == ';') break;
        --open;
      }
      ++e;
    }
  }
  // An empty "url()" names nothing.
  if (ByteAt(state, v) != ')') HandOverValue(state, v, e);
  return std::max(e, v);
}

}  // namespace

void ScanStyleSheet(TDocParseState& state) {
  // The frame comes before TextEnd is read, because an unset TextEnd gets its meaning only while
  // the frame stands. The other scanners keep the same order.
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  size_t p = state.ScanPos;
  while (p < end) {
    size_t which = 0;
    const size_t at = FindFirstOf(state, {"url(", "@import"}, p, end, which);
    if (at == kNoPos) break;
    if (which == 0) {
      p = StyleValue(state, at + 4, end);
      continue;
    }
    // "@import": a quoted name is taken here; "@import url(...)" is met by
    // the "url(" search from the letter on.
    size_t q = at + 7;
    while (q < end) {
      const unsigned char c = ByteAt(state, q);
      if (c == 0 || (c >= 'a' && c <= 'z')) break;
      if (IsQuote(c)) {
        q = StyleValue(state, q, end);
        break;
      }
      ++q;
    }
    p = q;
  }
}

void ScanTocFile(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  size_t p = state.ScanPos;
  while (p < end) {
    const size_t at = FindBounded(state, "-t", p, end);
    if (at == kNoPos) break;
    size_t v = at + 2;
    while (v < end) {
      const unsigned char c = ByteAt(state, v);
      if (c >= '!' && !IsQuote(c) && c != '(') break;
      ++v;
    }
    size_t e = v;
    while (e < end) {
      const unsigned char c = ByteAt(state, e);
      // Unlike StyleValue this counts no nesting, and a blank ends the value even within quotes.
      if (c <= 32 || IsQuote(c) || c == '(' || c == ')' || c == ';') break;
      ++e;
    }
    if (e > v) {
      // The length test keeps e - 4 from reaching back before the value.
      const bool toc = e - v >= 4 && state.LowRange(e - 4, e) == ".toc";
      UseEntry(state, toc ? kTagFrame : kTagAnchor, v);
      HandOverValue(state, v, e);
    }
    p = std::max(e, at + 2);
  }
}

void ScanLineList(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  size_t p = state.ScanPos;
  if (ByteAt(state, p) == 237 && ByteAt(state, p + 1) == 171) {
    CopyUpTo(state, end);
    return;
  }
  while (p < end) {
    const size_t e = LineEnd(state, p, end);
    // In a text with carriage return and line feed the line ends at the first of them. The next
    // round then starts on the line feed and finds a line of length 0, which this length test
    // passes over.
    if (e - p >= 2 && ByteAt(state, p) != '#') HandOverValue(state, p, e);
    // A 0 byte ends the whole list, not just its line.
    if (e >= end || ByteAt(state, e) == 0) break;
    p = e + 1;
  }
}

void ScanAuthorwareMap(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  size_t p = state.ScanPos;
  while (p < end && ByteAt(state, p) != 0) {
    const size_t lineEnd = LineEnd(state, p, end);
    // Cut at the line's end, so a short line cannot borrow letters from the next one.
    const std::string_view head = state.LowRange(p, std::min(p + 3, lineEnd));
    if (head == "seg" || head == "bin") {
      // The third field: the second place where a blank or tab is followed
      // by a byte that starts a field.
      size_t v = kNoPos;
      int32_t fields = 0;
      // In the line: bin 1 "lib.u32", the blank before 1 makes `fields` 1 and the blank before the
      // quote makes it 2, so `v` lands on the quote. In a run of blanks only the last one counts,
      // as the others are followed by a blank.
      for (size_t q = p; q + 1 < lineEnd; ++q) {
        const unsigned char c = ByteAt(state, q);
        const unsigned char next = ByteAt(state, q + 1);
        if ((c == ' ' || c == '\t') && next != ' ' && next != '\t' && !IsLineBreak(next) && ++fields == 2) {
          v = q + 1;
          break;
        }
      }
      if (v != kNoPos) {
        if (IsQuote(ByteAt(state, v))) ++v;
        size_t e = v;
        while (e < lineEnd) {
          const unsigned char c = ByteAt(state, e);
          if (c == ' ' || c == '\t' || IsQuote(c)) break;
          ++e;
        }
        HandOverValue(state, v, e);
      }
    }
    p = lineEnd;
    while (p < end && (ByteAt(state, p) == '\n' || ByteAt(state, p) == '\r')) ++p;
  }
  CopyUpTo(state, end);
}

void ScanPdfLinks(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  static constexpr std::array<std::string_view, 8> kOpeners = {
      "\r(", "\r/f (", "\n(", "\n/f (", " obj<</f(", " obj<</uri(", "/a << /uri (", "/filespec /f ("};
  // These two are positions in kOpeners and must follow any change of its order.
  constexpr size_t kUriAction = 6;
  constexpr size_t kFileSpec = 7;
  // The next place of each opener, searched again only once passed.
  std::array<size_t, kOpeners.size()> next;
  next.fill(0);
  std::array<bool, kOpeners.size()> stale;
  stale.fill(true);
  size_t p = state.ScanPos;
  while (p < end) {
    size_t at = kNoPos;
    size_t which = 0;
    // The nearest opener wins. An opener whose next place is still ahead is not searched again,
    // and one that gave kNoPos is never searched again. The comparison needs kNoPos to be greater
    // than every real position.
    for (size_t i = 0; i < kOpeners.size(); ++i) {
      if (stale[i] || (next[i] != kNoPos && next[i] < p)) {
        next[i] = FindBounded(state, kOpeners[i], p, end, true);
        stale[i] = false;
      }
      if (next[i] < at) {
        at = next[i];
        which = i;
      }
    }
    if (at == kNoPos) break;
    const size_t v = at + kOpeners[which].size();
    size_t e = v;
    while (e < end) {
      const unsigned char c = ByteAt(state, e);
      // A blank ends a value except after "/filespec /f (", so "my doc.pdf" is taken whole there.
      if (c == ')' || c == 0 || (which != kFileSpec && c == ' ')) break;
      ++e;
    }
    const bool closed = e < end && ByteAt(state, e) == ')';
    // A value needs its closing parenthesis. The target of a URI action may end in anything, while
    // the other openers take only names ending in ".pdf".
    if (closed && (which == kUriAction || (e - v >= 4 && state.LowRange(e - 4, e) == ".pdf")))
      HandOverValue(state, v, e);
    p = std::max(e, v);
  }
  CopyUpTo(state, end);
}

void ScanProjectFile(TDocParseState& state) {
  TTextEndFrame frame(state);
  const size_t end = state.TextEnd;
  size_t p = state.ScanPos;
  while (p < end) {
    size_t which = 0;
    // Both markers are two bytes long, so the step of m + 2 below suits either.
    const size_t m = FindFirstOf(state, {"::", "\xff\xff"}, p, end, which);
    if (m == kNoPos) break;
    if (m >= 4 && m - 4 >= state.ScanPos && ByteAt(state, m - 4) == '.') {
      size_t slash = kNoPos;
      // Walks back to the nearest slash of either kind, but not past ScanPos, before which the
      // text is already dealt with. In "c:\proj\logo.gif::" this leaves "logo.gif"; a name without
      // a slash before it is passed over.
      for (size_t q = m; q > state.ScanPos; --q) {
        const unsigned char c = ByteAt(state, q - 1);
        if (c == '/' || c == '\\') {
          slash = q - 1;
          break;
        }
      }
      if (slash != kNoPos && slash + 1 < m) {
        const std::string_view ext = state.LowRange(m - 4, m);
        // The test for ".js" looks at three of the four bytes, so ".jsp" also counts as an inline
        // kind.
        const bool inlineKind =
            ext == ".gif" || ext == ".css" || ext == ".dbm" || ext == ".jpg" || ext.substr(0, 3) == ".js";
        UseEntry(state, inlineKind ? kTagImage : kTagAnchor, slash + 1);
        HandOverValue(state, slash + 1, m);
      }
    }
    p = m + 2;
  }
}

void ScanQuickTimeRef(TDocParseState& state, std::string_view movie) {
  if (movie.size() < 16 || movie.substr(4, 4) != "moov" || movie.substr(12, 4) != "rmra") return;
  static constexpr std::string_view kAbsolute[] = {"http://", "https://", "ftp://", "mms://",
                                                   "mmst://", "rtsp://",  "pnm://", "flex://"};
  // The length 5 is given because the 0 byte belongs to the marker; without it the view would end
  // before that byte.
  constexpr std::string_view kMarker(".mov\0", 5);
  for (size_t dot = movie.find(kMarker, 16); dot != std::string_view::npos; dot = movie.find(kMarker, dot + 1)) {
    const size_t last = dot + 3;  // the "v"
    // The length byte sits at most 255 bytes before the name's end; the
    // walk never leaves the movie. A ":" other than a scheme's "://" ends it.
    size_t found = kNoPos;
    // For "clip.mov" the length byte is 8 and lies 8 bytes before the "v", so a + c equals `last`.
    // The nearest byte that fits is taken.
    for (size_t a = dot; a > 0 && last - (a - 1) <= 255;) {
      --a;
      const unsigned char c = static_cast<unsigned char>(movie[a]);
      if (a + c == last) {
        found = a;
        break;
      }
      if (c == ':' && movie.substr(a, 3) != "://") break;
    }
    if (found == kNoPos) continue;
    // Starts behind the length byte and takes last - found bytes, which is just that byte's value.
    std::string url(movie.substr(found + 1, last - found));
    bool absolute = false;
    for (std::string_view scheme : kAbsolute) absolute = absolute || foundation::StrStartsWithNoCase(url, scheme);
    if (!absolute) url = state.PageScheme + state.PageDir + url;
    auto link = std::make_unique<TGetRec>();
    link->URL = std::move(url);
    AddFoundLink(state, link, false, false, false, false, false);
  }
}

}  // namespace vt::engine
