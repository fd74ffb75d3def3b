// The heuristic scan of script text: quoted strings and attribute-like values
// that look like links are handed to the attribute-value scanner, which
// writes their translation in place of the string.
//
// The scan is one forward pass. Every look-behind stops at the start of the
// block (and of the text): a position before it reads as a zero byte, so a
// block that starts at the text's first byte is never read before it. Every
// pass moves the cursor forward, whatever the input, so the scan ends.
#include "engine/scripts/script_strings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "engine/admission/site_values.h"
#include "engine/links/attr_value_scanner.h"
#include "engine/links/doc_parse_state.h"
#include "engine/model/get_rec.h"
#include "engine/scripts/script_links.h"
#include "foundation/text/byte_blocks.h"

namespace vt::engine {

namespace {

using TPos = std::ptrdiff_t;

constexpr std::string_view kPackedScript = "eval(function(p,a,c,k,e,";

// The openers the scan looks for (marker indexes) and the terminator each
// gives, without and with IsXml.
constexpr std::array<int, 14> kOpeners = {0, 1, 2, 3, 4, 5, 6, 11, 12, 14, 15, 16, 17, 18};
constexpr std::array<int, 14> kOpenerEnds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 13};
constexpr std::array<int, 15> kXmlOpeners = {0, 1, 2, 3, 4, 5, 6, 11, 12, 14, 15, 7, 16, 17, 18};
constexpr std::array<int, 15> kXmlOpenerEnds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 12, 13, 14};

// The markers that end a candidate inside a value: the 19 markers, then two
// of an image rollover list.
constexpr int kInnerCount = 21;
constexpr std::string_view InnerMarker(int i) {
  return i < 19 ? kScriptMarkers[i] : (i == 19 ? std::string_view(";image=") : std::string_view(";overimage="));
}

constexpr bool IsQuote(char c) {
  return c == '"' || c == '\'';
}
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsNbsp(char c) {
  return static_cast<unsigned char>(c) == 160;
}
constexpr bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 32;
}
constexpr bool OneOf(char c, std::string_view set) {
  return c != '\0' && set.find(c) != std::string_view::npos;
}

// The bytes of a string that reads as a plain word or words (a class name, an
// identifier): lower-case letters, digits, "_", "-" and blanks. None of them
// begins or ends a path, a query or a piece of code.
constexpr auto kWordBytes = [] {
  std::array<bool, 256> bytes{};
  for (char c = 'a'; c <= 'z'; ++c) bytes[static_cast<unsigned char>(c)] = true;
  for (char c = '0'; c <= '9'; ++c) bytes[static_cast<unsigned char>(c)] = true;
  for (const char c : {'_', '-', ' '}) bytes[static_cast<unsigned char>(c)] = true;
  return bytes;
}();

// The classes of bytes a tag of plain attributes is read by: its name's
// (lower-case letters and digits), its attributes' names' (those and "-")
// and its values' (kWordBytes).
constexpr uint8_t kTagNameByte = 1;
constexpr uint8_t kAttrNameByte = 2;
constexpr uint8_t kPlainWordByte = 4;
constexpr auto kPlainTagBytes = [] {
  std::array<uint8_t, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    bytes[static_cast<size_t>(c)] =
        static_cast<uint8_t>((letterOrDigit ? kTagNameByte : 0) | (letterOrDigit || c == '-' ? kAttrNameByte : 0) |
                             (kWordBytes[static_cast<size_t>(c)] ? kPlainWordByte : 0));
  }
  return bytes;
}();

// The bytes at `at` are those of `lit`.
inline bool SameBytes(const char* at, std::string_view lit) {
  for (size_t i = 0; i < lit.size(); ++i)
    if (at[i] != lit[i]) return false;
  return true;
}

// Whether the block from `from` up to `end` is a tag of plain attributes and
// nothing else: "<" and a name, then any number of ` name="words"` (the name
// of lower-case letters, digits and "-", the words of kWordBytes), and at
// most a closing ">". Most tags the scan is handed ("<span class=\"pre\">")
// are such, and leave no trace: the only opener in them is each value's
// double quote (no name is one that opens a value itself, " src=" and the
// like, and the block holds no other opening byte); each value ends at its
// closing quote, holds no inner marker, and is a candidate LeadsNowhere
// turns down (no ".", ":" or "(" anywhere, so no location assignment, no
// flash variables to read on, no packed script; no name ends in "href").
bool IsPlainTag(std::string_view low, size_t from, size_t end) {
  if (from >= end || end > low.size()) return false;
  const std::string_view text = low.substr(from, end - from);
  const size_t n = text.size();
  // Every tag of plain attributes is walked byte by byte: each byte's
  // class is read from one table.
  const auto is = [&text](size_t at, uint8_t cls) {
    return (kPlainTagBytes[static_cast<unsigned char>(text[at])] & cls) != 0;
  };
  if (n < 2 || text[0] != '<') return false;
  size_t p = 1;
  while (p < n && is(p, kTagNameByte)) ++p;
  if (p == 1) return false;
  while (p < n && text[p] == ' ') {
    const size_t name = ++p;
    while (p < n && is(p, kAttrNameByte)) ++p;
    const std::string_view attr = text.substr(name, p - name);
    if (attr.empty() || p + 1 >= n || text[p] != '=' || text[p + 1] != '"' || attr.ends_with("href")) return false;
    for (const std::string_view opener : {"src", "background", "code", "value"})
      if (attr == opener) return false;
    p += 2;
    while (p < n && is(p, kPlainWordByte)) ++p;
    if (p >= n || text[p] != '"') return false;
    ++p;
  }
  return p == n || (p + 1 == n && text[p] == '>');
}

// The tags of plain attributes a page holds are a few texts standing many
// times each ("<span class=\"pre\">" hundreds of times in a page of code):
// each thread keeps the last ones the walk found plain, and a text equal to
// one of them byte for byte is answered without the walk. Only plain texts
// are kept, so a kept text always answers true.
class TPlainTagMemo {
 public:
  bool Knows(std::string_view text) const {
    if (text.size() < kShortest || text.size() > kLongest) return false;
    const TSlot& slot = slots_[SlotOf(text)];
    const size_t n = text.size();
    if (slot.Size != n) return false;
    constexpr size_t kBlock = sizeof(foundation::TByteBlock);
    if (n < kBlock || n > 2 * kBlock) return std::memcmp(slot.Text, text.data(), n) == 0;
    // Most tags kept are 16 to 32 bytes long: their first and last sixteen
    // bytes, compared at once, cover them.
    foundation::TByteBlock head, keptHead, tail, keptTail;
    std::memcpy(&head, text.data(), kBlock);
    std::memcpy(&keptHead, slot.Text, kBlock);
    std::memcpy(&tail, text.data() + n - kBlock, kBlock);
    std::memcpy(&keptTail, slot.Text + n - kBlock, kBlock);
    return foundation::BitsOf((head == keptHead) & (tail == keptTail)) == 0xFFFF;
  }
  void Keep(std::string_view text) {
    if (text.size() < kShortest || text.size() > kLongest) return;
    TSlot& slot = slots_[SlotOf(text)];
    slot.Size = static_cast<uint8_t>(text.size());
    std::memcpy(slot.Text, text.data(), text.size());
  }

 private:
  static constexpr size_t kShortest = 4;
  static constexpr size_t kLongest = 48;
  static constexpr size_t kSlots = 32;
  // The texts kept differ mostly in their length and their value's last
  // bytes.
  static size_t SlotOf(std::string_view text) {
    const size_t n = text.size();
    return (n * 7 + static_cast<unsigned char>(text[n - 3]) * 3 + static_cast<unsigned char>(text[n - 4])) % kSlots;
  }
  struct TSlot {
    size_t Size = 0;  // zero while empty
    char Text[kLongest];
  };
  std::array<TSlot, kSlots> slots_{};
};

bool IsPlainTagKept(std::string_view low, size_t from, size_t end) {
  if (from >= end || end > low.size()) return false;
  thread_local TPlainTagMemo memo;
  const std::string_view text = low.substr(from, end - from);
  if (memo.Knows(text)) return true;
  if (!IsPlainTag(low, from, end)) return false;
  memo.Keep(text);
  return true;
}

// Reads LowText between the block's start and the text's end; anything
// outside reads as a zero byte and matches nothing.
class TText {
 public:
  TText(const TDocParseState& state, size_t blockStart)
      : text_(state.LowText), lo_(static_cast<TPos>(std::min(blockStart, state.LowText.size()))) {}

  TPos Lo() const { return lo_; }
  char At(TPos p) const {
    return p < lo_ || p >= static_cast<TPos>(text_.size()) ? '\0' : text_[static_cast<size_t>(p)];
  }
  // The texts compared are a few bytes long and most places differ in their
  // first or second byte: compared in line, byte by byte.
  bool Starts(TPos p, std::string_view lit) const {
    if (p < lo_ || lit.empty()) return false;
    const size_t at = static_cast<size_t>(p);
    return at + lit.size() <= text_.size() && SameBytes(text_.data() + at, lit);
  }
  bool StartsAny(TPos p, std::initializer_list<std::string_view> lits) const {
    for (const std::string_view lit : lits)
      if (Starts(p, lit)) return true;
    return false;
  }
  // The text just before `p` ends with `lit`.
  bool EndsBefore(TPos p, std::string_view lit) const { return Starts(p - static_cast<TPos>(lit.size()), lit); }
  // First start of `lit` lying wholly inside [from, to); -1 when none.
  TPos Find(TPos from, TPos to, std::string_view lit) const {
    from = std::max(from, lo_);
    to = std::min(to, static_cast<TPos>(text_.size()));
    if (lit.empty() || to - from < static_cast<TPos>(lit.size())) return -1;
    const size_t at =
        std::string_view(text_).substr(static_cast<size_t>(from), static_cast<size_t>(to - from)).find(lit);
    return at == std::string_view::npos ? -1 : from + static_cast<TPos>(at);
  }
  bool Contains(TPos from, TPos to, std::string_view lit) const { return Find(from, to, lit) >= 0; }
  // Copies [from, from + n) into `out`, leaving zero bytes where it lies
  // outside the block or the text.
  void CopyOut(TPos from, TPos n, char* out) const {
    const TPos first = std::max(from, lo_);
    const TPos last = std::min(from + n, static_cast<TPos>(text_.size()));
    if (first < last)
      std::memcpy(out + (first - from), text_.data() + static_cast<size_t>(first), static_cast<size_t>(last - first));
  }
  // The text from its start up to `to` (clamped), for block searches that
  // hand back offsets into the text.
  std::string_view Upto(TPos to) const {
    return std::string_view(text_).substr(
        0, static_cast<size_t>(std::clamp<TPos>(to, 0, static_cast<TPos>(text_.size()))));
  }
  // The bytes of [from, to) that lie inside the block and the text.
  std::string_view View(TPos from, TPos to) const {
    from = std::max(from, lo_);
    to = std::min(to, static_cast<TPos>(text_.size()));
    return from < to ? std::string_view(text_).substr(static_cast<size_t>(from), static_cast<size_t>(to - from))
                     : std::string_view();
  }
  TPos FindChar(TPos from, TPos to, char c) const {
    for (TPos p = std::max(from, lo_); p < to && p < static_cast<TPos>(text_.size()); ++p)
      if (text_[static_cast<size_t>(p)] == c) return p;
    return -1;
  }
  // The word (letters, digits and dots) that ends at or before `p` once
  // other bytes are passed over walking back; empty when none. The walk is
  // short (the names compared are short), so the scan stays linear.
  std::string_view WordBefore(TPos p) const {
    constexpr TPos kReach = 32;
    const auto wordChar = [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || c == '.'; };
    TPos last = p;
    while (last >= lo_ && p - last < kReach && At(last) != '\0' && !wordChar(At(last))) --last;
    if (last < lo_ || !wordChar(At(last))) return {};
    TPos first = last;
    while (first - 1 >= lo_ && last - first < kReach && wordChar(At(first - 1))) --first;
    return std::string_view(text_).substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  }

 private:
  const std::string& text_;
  TPos lo_;
};

// Texts looked for at one place, grouped by their first byte so that a
// place is compared only with the texts that begin with its byte. Each text
// carries an id; among several that match, the one listed first wins.
struct TStartEntry {
  std::string_view Text;
  int Id;
};

template <size_t N>
class TStartIndex {
 public:
  using TEntry = TStartEntry;

  constexpr explicit TStartIndex(const std::array<TEntry, N>& entries) {
    for (const TEntry& e : entries) ++first_[Byte(e.Text[0]) + 1];
    for (size_t b = 1; b < first_.size(); ++b) first_[b] += first_[b - 1];
    std::array<uint16_t, 257> next = first_;
    for (const TEntry& e : entries) entries_[next[Byte(e.Text[0])]++] = e;
  }

  bool MayStart(char c) const { return first_[Byte(c)] != first_[Byte(c) + 1]; }
  // How many bytes begin a text, and those bytes, for a block search.
  constexpr size_t StartCount() const {
    size_t count = 0;
    for (size_t b = 0; b < 256; ++b) count += first_[b] != first_[b + 1] ? 1 : 0;
    return count;
  }
  template <size_t K>
  constexpr std::array<char, K> Starts() const {
    std::array<char, K> bytes{};
    size_t n = 0;
    for (size_t b = 0; b < 256; ++b)
      if (first_[b] != first_[b + 1]) bytes[n++] = static_cast<char>(b);
    return bytes;
  }
  // The first entry that `s` (non-empty) starts with; null when none.
  const TEntry* Prefix(std::string_view s) const {
    const unsigned char b = Byte(s[0]);
    for (size_t i = first_[b]; i < first_[b + 1]; ++i)
      if (s.starts_with(entries_[i].Text)) return &entries_[i];
    return nullptr;
  }
  // The first entry that starts at `p`; null when none.
  const TEntry* At(const TText& x, TPos p) const {
    const unsigned char b = Byte(x.At(p));
    for (size_t i = first_[b]; i < first_[b + 1]; ++i)
      if (x.Starts(p, entries_[i].Text)) return &entries_[i];
    return nullptr;
  }

 private:
  static constexpr unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

  std::array<uint16_t, 257> first_{};
  std::array<TEntry, N> entries_{};
};

// The openers in the order they are tried, each with its place in the list.
template <size_t N>
constexpr TStartIndex<N> OpenerIndex(const std::array<int, N>& openers) {
  std::array<TStartEntry, N> entries{};
  for (size_t k = 0; k < N; ++k) entries[k] = {kScriptMarkers[openers[k]], static_cast<int>(k)};
  return TStartIndex<N>(entries);
}
constexpr auto kOpenerIndex = OpenerIndex(kOpeners);
constexpr auto kXmlOpenerIndex = OpenerIndex(kXmlOpeners);
constexpr auto kOpenerStarts = kOpenerIndex.Starts<kOpenerIndex.StartCount()>();
constexpr auto kXmlOpenerStarts = kXmlOpenerIndex.Starts<kXmlOpenerIndex.StartCount()>();

// The inner markers, all of them or without the ones a second search leaves
// out, each with its marker index.
template <size_t N>
constexpr TStartIndex<N> InnerIndex(bool reduced) {
  std::array<TStartEntry, N> entries{};
  size_t n = 0;
  for (int k = 0; k < kInnerCount; ++k)
    if (!reduced || (k != 9 && k <= 16)) entries[n++] = {InnerMarker(k), k};
  return TStartIndex<N>(entries);
}
constexpr auto kInnerIndex = InnerIndex<kInnerCount>(false);
constexpr auto kReducedInnerIndex = InnerIndex<16>(true);

// Pieces of code that no link holds anywhere in it.
constexpr auto kInsideCodeIndex = [] {
  constexpr std::string_view kPieces[] = {
      "if(", "substring(", ");", ";}", "&&(", ";=", ":@", ":<", ":?", "?=", "http://:", "};"};
  std::array<TStartEntry, std::size(kPieces)> entries{};
  for (size_t n = 0; n < entries.size(); ++n) entries[n] = {kPieces[n], 0};
  return TStartIndex<std::size(kPieces)>(entries);
}();

// The texts that mark a string as code where they begin it.
constexpr auto kCodeStartIndex = [] {
  constexpr std::string_view kWords[] = {"0&&!",        "&&!",       "(.*\\",
                                         "\\/\\/[",     "?(",        "?[",
                                         "??",          "?<",        "?this.",
                                         "_over.src",   "_on.src",   "_off.src",
                                         "command:",    "else ",     "function(",
                                         "height:",     "hi.src",    "if(",
                                         "javascript:", "location.", "mozilla/",
                                         "kestrune/",   "on.src",    "off.src",
                                         "o.c++",       "this.",     "text/javascript\"",
                                         "window.",     "width:"};
  constexpr size_t kCount = std::size(kWords) + kNotLinkScriptAddresses.size();
  std::array<TStartEntry, kCount> entries{};
  size_t n = 0;
  for (const std::string_view word : kWords) entries[n++] = {word, 0};
  for (const std::string_view address : kNotLinkScriptAddresses) entries[n++] = {address, 0};
  return TStartIndex<kCount>(entries);
}();

// The bytes around one place of the text, copied once, read as TText reads
// them (zero bytes outside the block and the text): the rules below compare
// against them without bounds checks.
class TNear {
 public:
  static constexpr TPos kReach = 16;

  TNear(const TText& x, TPos at) { x.CopyOut(at - kReach, 2 * kReach, bytes_.data()); }
  char At(TPos off) const { return bytes_[static_cast<size_t>(kReach + off)]; }
  // `lit` (non-empty) lies within reach of the place at `off`.
  bool Starts(TPos off, std::string_view lit) const { return SameBytes(bytes_.data() + kReach + off, lit); }

 private:
  std::array<char, 2 * kReach> bytes_{};
};

// A text at a fixed distance from the candidate's start or end that marks it
// as script code.
struct TCodeMark {
  int8_t Off;
  std::string_view Text;
};

constexpr TCodeMark kStartMarks[] = {
    {-3, "+ '?highlight="},  {-7, "xmlns=\""},      {-9, "xmlns:h=\""},  {1, ".globaleval("},
    {-1, "|\\\\"},           {-1, ":/input"},       {-1, "\"/\"+\"/\""}, {-3, "==\"/\""},
    {-3, "!=\"/\""},         {-6, "//xsl:"},        {-2, "':"},          {-2, ":\"/\","},
    {-8, "mozilla:"},        {-8, "search(\"/\")"}, {0, "/*"},           {-16, "awmlibrarypath="},
    {-15, "awmimagespath="}, {-2, "+\"/\"+"},       {-2, "||"},          {-4, "of('/"},
    {-4, "of(\"/"},          {-5, "of (\"/"},       {-3, "+ '/' + "},    {-3, "/\\'/"},
};

constexpr TCodeMark kEndMarks[] = {
    {-10, "/.x-dlg-"}, {-2, "()"},      {-2, "(&"},           {-2, ":/<"},     {-1, ":\"\""},    {-1, "):"},
    {-4, ".lnk||"},    {-5, ".src="},   {-6, ".type="},       {0, ":"},        {0, "<="},        {0, ">="},
    {-6, "&nbsp;"},    {-6, "((t.dd"},  {-11, "this.pm.sfo"}, {-5, ".top="},   {-5, ".left"},    {-4, ".top"},
    {-7, "mouse.x"},   {-7, "mouse.y"}, {-7, ").style"},      {-7, "(.*)/, "}, {-8, "mouse.x "}, {-8, "mouse.y "},
};

template <size_t N>
constexpr bool MarksWithinReach(const TCodeMark (&marks)[N]) {
  for (const TCodeMark& mark : marks)
    if (mark.Text.empty() || mark.Off < -TNear::kReach ||
        mark.Off + static_cast<TPos>(mark.Text.size()) > TNear::kReach)
      return false;
  return true;
}
static_assert(MarksWithinReach(kStartMarks) && MarksWithinReach(kEndMarks));

// Some mark lies at its distance from the place `near` was copied around.
template <size_t N>
bool HasMark(const TNear& near, const TCodeMark (&marks)[N]) {
  for (const TCodeMark& mark : marks)
    if (near.Starts(mark.Off, mark.Text)) return true;
  return false;
}

// A table of marks with, for each distance a mark lies at, the bytes a mark
// there begins with: the marks are compared only when some byte of `near`
// can begin a mark at its distance, which most places never do.
template <size_t N>
class TMarkTable {
 public:
  constexpr explicit TMarkTable(const TCodeMark (&marks)[N]) : marks_(marks) {
    std::array<bool, 2 * TNear::kReach> used{};
    for (const TCodeMark& mark : marks) {
      const auto slot = static_cast<size_t>(mark.Off + TNear::kReach);
      if (!used[slot]) {
        used[slot] = true;
        slots_[slotCount_++] = static_cast<int8_t>(mark.Off);
      }
      begins_[slot][static_cast<unsigned char>(mark.Text[0])] = true;
    }
  }

  bool Any(const TNear& near) const {
    for (size_t k = 0; k < slotCount_; ++k) {
      const TPos off = slots_[k];
      if (begins_[static_cast<size_t>(off + TNear::kReach)][static_cast<unsigned char>(near.At(off))])
        return HasMark(near, marks_);
    }
    return false;
  }

 private:
  const TCodeMark (&marks_)[N];
  std::array<int8_t, N> slots_{};
  size_t slotCount_ = 0;
  std::array<std::array<bool, 256>, 2 * TNear::kReach> begins_{};
};

constexpr TMarkTable kStartMarkTable(kStartMarks);
constexpr TMarkTable kEndMarkTable(kEndMarks);

class TStringScan {
 public:
  TStringScan(TDocParseState& state, bool siteForce, size_t blockStart, size_t scriptTagEnd, bool shortcuts)
      : s_(state),
        x_(state, blockStart),
        end_(static_cast<TPos>(std::min(state.TextEnd, state.LowText.size()))),
        scriptTagEnd_(scriptTagEnd == kNoPos ? -1 : static_cast<TPos>(scriptTagEnd)),
        siteForce_(siteForce),
        shortcuts_(shortcuts) {}

  void Run() {
    const TPos from = static_cast<TPos>(s_.ScanPos);
    if (from >= end_ || x_.Contains(from, end_, kPackedScript)) return;
    TPos c = from;
    if (x_.Starts(c, "javascript:")) c += 11;
    fpGenerated_ = x_.Starts(x_.Lo(), "<script fp_generated=\"true\"");
    while (c < end_) {
      TPos next = Pass(c);
      if (next < 0) return;
      if (next <= c) next = c + 1;  // a pass always moves on
      c = next;
    }
  }

 private:
  TPos ScanPos() const { return static_cast<TPos>(s_.ScanPos); }
  bool ScriptFile(TPos w) const { return scriptTagEnd_ >= 0 && w < scriptTagEnd_; }
  void WriteUpTo(TPos p) { CopyUpTo(s_, static_cast<size_t>(p)); }

  // One pass from the cursor: the next value and its candidates. The next
  // cursor, or -1 when the scan ends.
  TPos Pass(TPos c) {
    force_ = siteForce_;
    if (fpGenerated_ && x_.Starts(c, ">\r\nredirecttoframe(\"") && c + 3 >= ScanPos()) {
      // A generated frame redirect is kept in the page as a comment.
      WriteUpTo(c + 3);
      WriteOut(s_, "//");
      c += 3;
    }
    TPos r = -1;
    int t = -1;
    if (x_.Starts(c, "src=")) {
      r = c + 3;
      t = 4;
    } else if (x_.Starts(c, "href=")) {
      r = c + 4;
      t = 5;
    } else if (!FindOpener(c, r, t)) {
      return -1;
    }
    if (r >= end_) return -1;
    if (x_.At(r) == ':') {
      if (x_.At(r + 1) == ' ' && IsQuote(x_.At(r + 2))) return r + 2;
      if (IsQuote(x_.At(r + 1))) return r + 1;
      if (x_.Starts(r - 4, "http://")) {
        r -= 5;
        if (x_.At(r) == '"')
          t = 1;
        else if (x_.At(r) == '\'')
          t = 6;
      }
    }
    if ((x_.At(r) == '|' && x_.At(r + 1) == '|') || (x_.At(r) == ':' && x_.At(r - 1) == ' ' && x_.At(r + 1) == ' '))
      return r + 2;
    TPos s = r + 1;
    if ((t == 4 || t == 5) && IsQuote(x_.At(s))) {
      t = x_.At(s) == '"' ? 1 : 6;
      ++s;
    }
    TPos e = ValueEnd(s, t);
    if (e < 0 || e >= end_) return -1;
    if (x_.At(e) == '\'' && x_.At(e - 1) == '\\' && x_.At(e + 1) == '\'') ++e;
    if (x_.At(e) == '\n' || x_.At(e) == '\r') {
      if (x_.At(s) == '"') return e + 1;
      const TPos q = x_.FindChar(s, e, '?');
      return q >= 0 ? q - 1 : e + 1;
    }
    const TPos n = e - s - ((t == 4 || t == 5) ? 0 : static_cast<TPos>(kScriptMarkers[t].size()) - 1);
    if (n <= 0) return e + 1;
    TPos w = s;
    int u = t;
    while (true) {
      TPos d = e;
      TPos o = e;
      int i = -1;
      FindInner(w, e, d, o, i);
      Candidate(w, d, u);
      if (i < 0 || o >= e) break;
      w = o + 1;
      u = i;
    }
    return e + 1;
  }

  // The first opener from `c` on: `r` at its last byte, `t` the terminator it
  // gives. Only the places holding a byte an opener begins with are looked
  // up, sixteen places a step.
  bool FindOpener(TPos c, TPos& r, int& t) const {
    const auto find = [&](const auto& index, const auto& starts, const auto& ends) {
      const TPos from = std::max(c, x_.Lo());
      if (from >= end_) return false;
      bool found = false;
      foundation::ForEachByteOf(x_.Upto(end_), static_cast<size_t>(from), starts, [&](size_t at) {
        const TStartEntry* opener = index.At(x_, static_cast<TPos>(at));
        if (opener == nullptr) return true;
        r = static_cast<TPos>(at) + static_cast<TPos>(opener->Text.size()) - 1;
        t = ends[static_cast<size_t>(opener->Id)];
        found = true;
        return false;
      });
      return found;
    };
    return s_.IsXml ? find(kXmlOpenerIndex, kXmlOpenerStarts, kXmlOpenerEnds)
                    : find(kOpenerIndex, kOpenerStarts, kOpenerEnds);
  }

  // The value's end from `s`: the terminator, a line break, or a blank, ">"
  // or "<" that ends the value; -1 when none before the block's end.
  TPos ValueEnd(TPos s, int t) const {
    const std::string_view marker = kScriptMarkers[t];
    const std::array<char, 6> stops = {marker[0], '\n', '\r', ' ', '>', '<'};
    TPos from = s;
    while (from < end_) {
      TPos e = -1;
      bool markerHit = false;
      // Places before the block read as zero bytes: neither stops there.
      foundation::ForEachByteOf(x_.Upto(end_), static_cast<size_t>(std::max(from, x_.Lo())), stops, [&](size_t at) {
        const auto p = static_cast<TPos>(at);
        if (x_.Starts(p, marker)) {
          e = p;
          markerHit = true;
          return false;
        }
        const char ch = x_.At(p);
        if (ch == '\n' || ch == '\r' || ch == ' ' || ch == '>' || ch == '<') {
          e = p;
          return false;
        }
        return true;
      });
      if (e < 0) return -1;
      const char ch = x_.At(e);
      if (t == 0 && markerHit) return e;
      if (x_.Starts(e, " href=") || x_.Starts(e, " src=")) return e;
      if ((t == 4 || t == 5 || t == 7 || t == 8) && (ch == ' ' || ch == '>')) return e;
      if (IsQuote(ch) && x_.At(e - 1) == '\\' && !x_.EndsBefore(e - 1, "href=") && !x_.EndsBefore(e - 1, "src=")) {
        from = e + 1;
        continue;
      }
      if (markerHit) return e;
      if (ch == ' ' || ch == '>' || (ch == '<' && (e == from || t == 1 || t == 6))) {
        from = e + 1;
        continue;
      }
      return e;
    }
    return -1;
  }

  void FindInner(TPos w, TPos e, TPos& d, TPos& o, int& i) const {
    if (SearchInner(w, e, d, o, i, false)) {
      const bool redo = (i == 10 && !ShortExtBefore(s_, static_cast<size_t>(x_.Lo()), static_cast<size_t>(d))) ||
                        (i == 17 && (x_.Starts(d, "://") || x_.FindChar(w, e + 1, '?') >= 0));
      if (redo && !SearchInner(w, e, d, o, i, true)) {
        d = o = e;
        i = -1;
      }
    }
  }

  bool SearchInner(TPos w, TPos e, TPos& d, TPos& o, int& i, bool reduced) const {
    for (TPos p = w; p <= e && p < end_; ++p) {
      const char ch = x_.At(p);
      if (!kInnerIndex.MayStart(ch)) continue;
      const TStartEntry* marker = reduced ? kReducedInnerIndex.At(x_, p) : kInnerIndex.At(x_, p);
      if (marker != nullptr) {
        d = p;
        o = p + static_cast<TPos>(marker->Text.size()) - 1;
        i = marker->Id;
        return true;
      }
    }
    d = o = e;
    i = -1;
    return false;
  }

  // One candidate [w, d) opened by marker `u`.
  void Candidate(TPos w, TPos d, int u) {
    if (d <= w) return;
    if ((u == 4 || u == 5 || (u >= 12 && u <= 15)) && x_.At(w - 1) == '=' &&
        (x_.At(w) == '/' || IsDigit(x_.At(w)) || (x_.At(w) >= 'a' && x_.At(w) <= 'z'))) {
      for (TPos p = w; p < d; ++p) {
        const char ch = x_.At(p);
        if (ch == '\0' || ch == '\n' || ch == '\r' || ch == ' ' || ch == ';') {
          if (ch == ';' && u == 15) force_ = true;
          d = p;
          break;
        }
      }
      if (u == 14) return HandAppletClass(w, d);
    }
    if (u == 14) return;
    if (x_.Starts(w, "\\t")) w += 2;
    if (s_.Writable && x_.WordBefore(w - 1) == "document.domain") {
      // The page must not set its domain to the site's: the copy names the
      // local host instead.
      if (w < ScanPos() || d < w) return;
      WriteUpTo(w);
      WriteOut(s_, "127.0.0.1");
      s_.ScanPos = static_cast<size_t>(d);
      return;
    }
    if (x_.Starts(w, "mms://")) force_ = true;
    if (x_.EndsBefore(w, "flashvars:\"") && x_.Starts(w, "file=")) {
      w += 5;
      const TPos amp = x_.FindChar(w, d + 1, '&');
      if (amp >= 0) d = amp;
    } else if (x_.EndsBefore(w, "flashvars=\"")) {
      TPos h = x_.Find(w, d, "http://");
      if (h < 0) h = x_.Find(w, d, "../");
      if (h >= 0) {
        w = h;
        const TPos amp = x_.FindChar(w, d, '&');
        if (amp >= 0) d = amp;
      }
    }
    if (d <= w) return;
    if (!force_ && shortcuts_ && LeadsNowhere(w, d)) return;
    if (!force_ && !Accepted(w, d)) return;
    if (HoldsCode(w, d)) return;
    Adjust(w, d);
    if (d <= w) return;
    if (!force_ && x_.At(w) == '/' && PlusBefore(s_, static_cast<size_t>(x_.Lo()), static_cast<size_t>(w - 1), '+')) {
      // A path joined to a script variable: not a link of its own.
      if (s_.Rec != nullptr && s_.Rec->Project != nullptr) return;
      if (w < ScanPos()) return;
      WriteUpTo(w);
      WriteUpTo(d);
      return;
    }
    if (s_.ScriptPageGuess && x_.WordBefore(w - 7) == "base") {
      // A base address set by a script is left out of the copy.
      if (w - 6 < ScanPos()) return;
      WriteUpTo(w - 6);
      s_.ScanPos = static_cast<size_t>(IsQuote(x_.At(d)) && x_.At(d) == x_.At(w - 1) ? d + 1 : d);
      return;
    }
    const bool httpAddress = x_.Starts(w, "http://") || x_.Starts(w, "http:\\x2f\\x2f");
    const bool reportsName = x_.Starts(w, kStandardsReportsFolder) && s_.Rec != nullptr && s_.Rec->FName.size() >= 4 &&
                             s_.Rec->FName.ends_with(".xsl");
    if (!force_ && (!httpAddress || d - w < 8 || reportsName)) {
      if (d - w >= 8 &&
          x_.StartsAny(w, {"ftp://", "mms://", "mmst://", "https://", "rtsp://", "pnm://", "flex://", "http:\\/\\/"}))
        return HandOver(w, d);
      const bool climbs = x_.Starts(w, "../") && x_.At(w + 3) != '@';
      const bool rooted = x_.At(w) == '/' && d - w != 1 && !x_.EndsBefore(w, ".replace(/'") && x_.At(w + 1) != '/' &&
                          x_.At(w + 1) != '>';
      if (!climbs && !rooted) Relative(w, d);
      return;
    }
    HandOver(w, d);
  }

  // Whether the unforced candidate [w, d) ends without a trace whatever the
  // rules decide: plain words hold nothing the steps after acceptance take
  // up (a dot, a slash, a query, a colon), so the relative-string test turns
  // them down, and they leave the page guess as they found it (false, with no
  // "href=" before them). The byte after a candidate begins a marker or ends
  // the value, so the adjustments never read on into one ("background:"
  // with the colon after the word is refused by the end marks). What could
  // still make a word a link is looked at here: a location assignment before
  // it (which forces the string) and a single-quoted string that the
  // relative-string test runs on past a blank.
  bool LeadsNowhere(TPos w, TPos d) const {
    if (s_.ScriptPageGuess) return false;
    const std::string_view text = x_.View(w, d);
    if (text.size() != static_cast<size_t>(d - w)) return false;
    for (const char c : text)
      if (!kWordBytes[static_cast<unsigned char>(c)]) return false;
    const char after = x_.At(d);
    if (x_.At(w - 1) == '\'' && (after == ' ' || IsNbsp(after) || x_.At(d - 1) == ' ')) return false;
    const TPos quoteless = IsQuote(x_.At(w - 1)) ? w - 1 : w;
    return !x_.EndsBefore(quoteless, ".location=") && !x_.EndsBefore(quoteless, ".location = ") &&
           !x_.Starts(w - 6, "href=");
  }

  bool HoldsCode(TPos w, TPos d) const {
    const std::string_view text = x_.View(w, d);
    for (size_t i = 0; i < text.size(); ++i)
      if (kInsideCodeIndex.MayStart(text[i]) && kInsideCodeIndex.Prefix(text.substr(i)) != nullptr) return true;
    return false;
  }

  void HandAppletClass(TPos w, TPos d) {
    if (w < ScanPos() || d <= w) return;
    WriteUpTo(w);
    const bool inTable = s_.TagIndex >= 0 && s_.TagIndex < kTagCount;
    TTagEntry& entry = s_.TagTable[inTable ? static_cast<size_t>(s_.TagIndex) : 0];
    const int32_t kind = entry.Kind;
    entry.Kind = kKindApplet;
    ScanAttrValue(s_, s_.ScanPos, static_cast<size_t>(d), true, ScriptFile(w), false, false);
    entry.Kind = kind;
  }

  bool Accepted(TPos w, TPos d) const {
    return ScriptStringAccepted(s_, static_cast<size_t>(x_.Lo()), static_cast<size_t>(w), static_cast<size_t>(d));
  }

  void Adjust(TPos& w, TPos& d) {
    if (x_.Starts(w, "background:")) {
      w = std::min(w + 11, d);
      while (w < d && x_.At(w) == ' ') ++w;
    }
    if ((x_.Starts(w, "\\/\\/") || x_.Starts(w, "\\x2f")) && x_.EndsBefore(w, "http:")) w -= 5;
    if (x_.Starts(w, "url(")) {
      w += 4;
      if (d > w && x_.At(d - 1) == ';') --d;
      if (d > w && x_.At(d - 1) == ')') --d;
    }
    s_.ScriptPageGuess = w - ScanPos() >= 6 && x_.Starts(w - 6, "href=");
    if (x_.Starts(w, "href=")) {
      s_.ScriptPageGuess = true;
      w += 5;
    }
    if (x_.Starts(w, "external:") || x_.Starts(w, "internal:")) w += 9;
    if (x_.At(w) == '/' && d - 1 > w && x_.At(d - 1) == '/') force_ = true;
  }

  void HandOver(TPos w, TPos d) {
    if (w < ScanPos()) return;
    WriteUpTo(w);
    if (IsQuote(x_.At(d)) && x_.At(d - 1) == '\\') --d;
    if (x_.At(ScanPos() - 1) == '=') {
      const TPos blank = x_.FindChar(ScanPos(), d + 1, ' ');
      if (blank >= 0) d = blank;
    }
    while (d > ScanPos() && (x_.At(d - 1) == ' ' || x_.At(d - 1) == ';')) --d;
    if (d > ScanPos()) ScanAttrValue(s_, s_.ScanPos, static_cast<size_t>(d), true, ScriptFile(w), false, false);
    force_ = false;
  }

  // The relative-string test: whether [w, d) reads as a file name or a page
  // with a query rather than as a word, a number or code.
  void Relative(TPos w, TPos d) {
    if (x_.Starts(w, "//@unpath")) {
      const TPos r = x_.FindChar(w, end_, '>');
      const TPos l = x_.FindChar(w, end_, '<');
      const TPos t = x_.FindChar(w, end_, '.');
      if (r >= 0 && l >= 0 && t >= 0 && r - w < 15 && r < l && 1 < l - t && l - t < 6 && l - t < l - r &&
          r + 1 >= ScanPos()) {
        WriteUpTo(r + 1);
        ScanAttrValue(s_, s_.ScanPos, static_cast<size_t>(l), true, ScriptFile(w), false, false);
      }
      return;
    }
    const TPos quoteless = IsQuote(x_.At(w - 1)) ? w - 1 : w;
    if (w - ScanPos() > 14 && (x_.EndsBefore(quoteless, ".location=") || x_.EndsBefore(quoteless, ".location = ")))
      force_ = true;
    while (d > w && (x_.At(d - 1) == ' ' || x_.At(d - 1) == ';' || IsNbsp(x_.At(d - 1)))) --d;
    if (x_.At(w - 1) == '\'' && (x_.At(d) == ' ' || IsNbsp(x_.At(d)))) {
      for (TPos k = 1; k <= 10 && d + k < end_; ++k)
        if (x_.At(d + k) == '\'') {
          d += k;
          break;
        }
    }
    if (x_.Contains(w, d + 1, ".nsf/")) force_ = true;
    TPos qk = (x_.At(w) == '?' || x_.At(w) == '@') ? d - w : 0;
    if (d <= w || x_.At(w) == '+') return;
    bool numeric = true, onlyDots = true, hasControl = false, hasColon = false, hasEquals = false, hasQuery = false;
    int amps = 0, dollars = 0;
    for (TPos k = 1; d - k >= w; ++k) {
      const TPos cp = d - k;
      const char c = x_.At(cp);
      if (c == '/' || c == '\\' || cp == w) {
        if (c == '/' && qk >= 1 && OneOf(x_.At(d - qk), "&?@") && cp - ScanPos() > 3 && !hasControl) {
          force_ = true;
          numeric = false;
        } else if (x_.Contains(w, d + 1, ".asp")) {
          force_ = true;
          numeric = false;
        } else if (!x_.Starts(cp, "\\u00")) {
          if (qk < 1 || !OneOf(x_.At(d - qk), "#&?@")) return;
        }
      }
      if (c == '=')
        hasEquals = true;
      else if (c == ':')
        hasColon = true;
      else if (c == '$')
        ++dollars;
      else if (c == '#')
        qk = k;
      if ((c == '+' && x_.At(cp - 1) == ' ' && x_.At(cp + 1) == ' ') || (c == '&' && x_.At(cp - 1) == '&') ||
          x_.Starts(cp, "&nbsp;"))
        return;
      if (c == '&' || c == '?' || c == '@') {
        const char next = x_.At(cp + 1);
        if (!IsControl(next) && next != ' ' && next != ')' && next != '<' && !IsNbsp(next) &&
            !x_.StartsAny(cp, {"&lt;", "&gt;", "&amp;", "&#", "?(&"})) {
          if (c == '?' && (x_.At(cp - 1) == ')' || x_.At(cp - 1) == '*' || hasColon)) return;
          hasQuery = true;
          if (c == '&') {
            ++amps;
            dollars = 0;
          }
          if (dollars > 3) return;
          qk = k;
          if ((x_.At(w) == '/' || (c != '&' && (amps > 0 || hasEquals))) && !hasControl) return Link(w, d);
        }
      }
      if (c == '.' || force_) return AtDot(w, d, cp, k, qk, numeric, onlyDots, hasControl, hasColon, hasQuery);
      numeric = numeric && (OneOf(c, " !\"$);") || IsDigit(c) || IsNbsp(c));
      onlyDots = onlyDots && (IsControl(c) || c == ' ' || c == '.' || IsNbsp(c));
      hasControl = hasControl || IsControl(c);
    }
  }

  void AtDot(TPos w, TPos d, TPos cp, TPos k, TPos qk, bool numeric, bool onlyDots, bool hasControl, bool hasColon,
             bool hasQuery) {
    if (hasQuery && hasColon) return;
    const char c = x_.At(cp);
    if (c == '.' && (x_.EndsBefore(cp + 1, "this.") || x_.EndsBefore(cp + 1, "document.") ||
                     (x_.At(cp - 1) == '.' && x_.At(cp - 2) == '.')))
      return;
    if (!force_) {
      const char a = x_.At(cp + 1);
      if (OneOf(a, " &)*<=") || IsNbsp(a)) return;
      if (k == 1 || onlyDots || hasControl) return;
      if (IsDigit(a) && x_.At(cp + 2) == '<') return;
      const char b = x_.At(cp + 2);
      if (IsDigit(a) && (b == ' ' || IsDigit(b) || IsNbsp(b)) && x_.At(cp + 3) == '<') return;
    }
    if ((k > 1 || x_.At(d - 1) == ')') && numeric) {
      force_ = false;
      return;
    }
    if (!force_ && !(k - qk > 0 && k - qk <= 6)) return;
    force_ = false;
    for (TPos p = w; p < d; ++p) {
      if (x_.At(p) != ':') continue;
      const char next = x_.At(p + 1);
      if (next != '/' && !IsDigit(next) && next != '\\') {
        w = p + 1;
        break;
      }
    }
    if (x_.Starts(w - 5, "http:\\x2f\\x2f")) w -= 5;
    if (EndsInPoints(w, d) || x_.Contains(ScanPos(), d, " if(")) return;
    const TPos playlist = x_.Find(ScanPos(), d, "&playlistpath=");
    if (playlist >= 0) {
      WriteUpTo(playlist + 14);
      if (w < ScanPos()) w = ScanPos();
    }
    Link(w, d);
  }

  // A size such as "1.5pt".
  bool EndsInPoints(TPos w, TPos d) const {
    if (d - w < 3 || !x_.Starts(d - 2, "pt")) return false;
    TPos p = d - 3;
    while (p >= w && IsDigit(x_.At(p))) --p;
    return p >= w && x_.At(p) == '.';
  }

  void Link(TPos w, TPos d) {
    if (w < ScanPos()) return;
    WriteUpTo(w);
    if (d > w && (x_.At(d - 1) == '<' || x_.At(d - 1) == '>')) --d;
    bool noPageGuess = false;
    for (TPos p = ScanPos() - 2; p >= x_.Lo(); --p) {
      if (x_.Starts(p, "<frame")) {
        noPageGuess = true;
        break;
      }
      if (OneOf(x_.At(p), "<>(\"'")) break;
    }
    if (d > ScanPos()) ScanAttrValue(s_, s_.ScanPos, static_cast<size_t>(d), true, ScriptFile(w), noPageGuess, false);
  }

  TDocParseState& s_;
  TText x_;
  TPos end_;
  TPos scriptTagEnd_;
  bool siteForce_;
  bool shortcuts_;
  bool force_ = false;
  bool fpGenerated_ = false;
};

}  // namespace

bool IsNotLinkString(const TDocParseState& state, size_t blockStart, size_t s, size_t end) {
  const TText x(state, blockStart);
  const TPos p = static_cast<TPos>(s);
  const char c = x.At(p);
  if (OneOf(c, "),;<=]}")) return true;
  if (c == '/' && (x.StartsAny(p - 1, {"\"//\"", ":/i,"}) || x.StartsAny(p, {"/\"&&", "/>", "/^", "/webkit|"}) ||
                   x.Starts(p - 3, "+=\"/\"") || x.Starts(p - 2, "+\"/\"")))
    return true;
  if (kCodeStartIndex.At(x, p) != nullptr) return true;
  if (x.Starts(p, "event.") && !x.Starts(p, "event.js")) return true;
  return x.Contains(p, static_cast<TPos>(end) + 1, "===");
}

bool ScriptStringAccepted(const TDocParseState& state, size_t blockStart, size_t s, size_t end) {
  const TText x(state, blockStart);
  const TPos w = static_cast<TPos>(s);
  const TPos d = static_cast<TPos>(end);
  const TNear a(x, w);
  const TNear z(x, d);
  // The one-byte tests first, then the marks, then the scans over the string.
  const char first = a.At(0);
  const char last = z.At(-1);
  if (OneOf(last, "(+,?{[]") || (z.At(-2) == '<' && IsDigit(last)) || (last == '=' && OneOf(z.At(-2), " +=")))
    return false;
  const bool slash = first == '/';
  if (slash) {
    if (a.At(-1) == '\'' && (a.At(-2) == '+' || a.At(-2) == '=') && a.At(1) == '\'' && OneOf(a.At(2), "+:?"))
      return false;
    if (a.At(-1) == '>' && a.At(-2) == '*') return false;
    if (d == w + 1 &&
        (a.Starts(-7, "split(") || ((a.Starts(-3, "+ ") || a.Starts(-3, "+=")) && OneOf(z.At(1), "\n\r;"))))
      return false;
    if (a.At(-1) == '"') {
      for (const std::string_view flags : {"g", "ig", "igm", "i", "im", "gm", "m", "gi"})
        if (a.Starts(1, flags) && OneOf(a.At(1 + static_cast<TPos>(flags.size())), ",;")) return false;
    }
  }
  if ((first == '.' || first == '@') && (z.Starts(-4, ".com") || z.Starts(-4, ".net") || z.Starts(-4, "org")))
    return false;
  if (kStartMarkTable.Any(a) || kEndMarkTable.Any(z)) return false;
  if (a.Starts(0, "document.") && !a.Starts(0, "document.css")) return false;
  if (w - static_cast<TPos>(state.ScanPos) > 8 && (a.Starts(-8, "select=") || a.Starts(-7, "match="))) return false;
  return !IsNotLinkString(state, blockStart, s, end);
}

bool PlusBefore(const TDocParseState& state, size_t blockStart, size_t p, char ch) {
  const TText x(state, blockStart);
  TPos q = p == kNoPos ? -1 : static_cast<TPos>(p);
  while (q >= x.Lo() && (x.At(q) == ' ' || IsQuote(x.At(q)))) --q;
  return q >= x.Lo() && x.At(q) != '\0' && x.At(q) == ch;
}

bool ShortExtBefore(const TDocParseState& state, size_t blockStart, size_t p) {
  const TText x(state, blockStart);
  for (TPos q = static_cast<TPos>(p) - 1; q >= static_cast<TPos>(p) - 5 && q >= x.Lo(); --q) {
    const char c = x.At(q);
    if (c == '.') return true;
    if (static_cast<unsigned char>(c) <= 45) return false;
  }
  return false;
}

namespace {

void ScanStrings(TDocParseState& state, bool siteForce, size_t blockStart, size_t scriptTagEnd, bool shortcuts) {
  if (state.TextEnd == kNoPos) return;
  if (shortcuts && ScanLeavesPlainTag(state, siteForce, blockStart)) return;
  TStringScan(state, siteForce, std::min(blockStart, state.ScanPos), scriptTagEnd, shortcuts).Run();
}

}  // namespace

bool ScanLeavesPlainTag(const TDocParseState& state, bool siteForce, size_t blockStart) {
  // The scan's own conditions for passing a word over (LeadsNowhere), and a
  // block that begins where the scan does, so that nothing before the tag
  // is read.
  if (siteForce || state.ScriptPageGuess || state.IsXml || state.TextEnd == kNoPos || state.ScanPos > blockStart)
    return false;
  return IsPlainTagKept(state.LowText, state.ScanPos, std::min(state.TextEnd, state.LowText.size()));
}

void ScanScriptStrings(TDocParseState& state, bool siteForce, size_t blockStart, size_t scriptTagEnd) {
  ScanStrings(state, siteForce, blockStart, scriptTagEnd, true);
}

void ScanScriptStringsFully(TDocParseState& state, bool siteForce, size_t blockStart, size_t scriptTagEnd) {
  ScanStrings(state, siteForce, blockStart, scriptTagEnd, false);
}

}  // namespace vt::engine
