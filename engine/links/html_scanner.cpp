#include "engine/links/html_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/model/get_rec.h"
#include "engine/storage/url_names.h"
#include "foundation/text/byte_blocks.h"
#include "foundation/text/string_scan.h"

namespace vt::engine {

using foundation::StrEndsWithNoCase;
using foundation::StrStartsWith;
using foundation::StrStartsWithNoCase;

namespace {

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}
bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// A byte that ends every backward walk of the word readers.
bool EndsWalk(char c) {
  return c == '\0' || static_cast<unsigned char>(c) > 126;
}

// The position before `p`; kNoPos at the start of the text (or for kNoPos).
size_t Before(size_t p) {
  return (p == 0 || p == kNoPos) ? kNoPos : p - 1;
}

bool StartsAt(const TDocParseState& state, size_t p, std::string_view text) {
  return StrStartsWith(state.LowFrom(p), text);
}

// The word end for the word readers: from `p` backwards over characters
// that are not in the word class. kNoPos when there is none.
template <typename InClass>
size_t SkipBackOutside(const TDocParseState& state, size_t p, InClass inClass) {
  if (p >= state.LowText.size()) {
    if (p == kNoPos || state.LowText.empty()) return kNoPos;
    p = state.LowText.size() - 1;
  }
  while (true) {
    const char c = state.LowText[p];
    if (EndsWalk(c)) return kNoPos;
    if (inClass(c)) return p;
    if (p == 0) return kNoPos;
    --p;
  }
}

// The first position of the run of `inClass` characters ending at `last`.
template <typename InClass>
size_t RunStart(const TDocParseState& state, size_t last, InClass inClass) {
  size_t start = last;
  while (start > 0 && inClass(state.LowText[start - 1])) --start;
  return start;
}

// The walk of WordBefore and WordBeforeIs: the last character of the word
// before `p`, which must end a word; kNoPos when there is none.
size_t WordEndBefore(const TDocParseState& state, size_t p) {
  const size_t last = SkipBackOutside(state, p, IsWordChar);
  if (last == kNoPos || IsWordChar(state.LowAt(last + 1))) return kNoPos;
  return last;
}

bool IsLastWordChar(char c) {
  return c == '.' || c == '_' || IsWordChar(c);
}

}  // namespace

namespace {

using foundation::BitsOf;
using foundation::TByteBlock;

// The tag-table entries opening with "<" by their second and third bytes,
// and the bytes at which a tag or an event handler can begin.
struct TTagStarts {
  static_assert(kTagCount <= 64);
  // Per second byte that opens entries, its row (from 1; 0 where none
  // does); per row and third byte, the entries that can stand there as a
  // set of table indexes (an entry ending with the second byte stands
  // before every third byte). Walked from the lowest index, the set keeps
  // the table order, which decides between prefixes. Most "<" of a page
  // open tags the table does not hold, and one look turns them away.
  std::array<uint8_t, 256> RowOfSecond{};
  std::vector<std::array<uint64_t, 256>> EntriesAt;
  std::array<bool, 256> CanStart{};
  std::array<bool, 256> EventThird{};  // third bytes of the entries opening "on"
  // About half the "<" of a page open closing tags, and the table holds one
  // of them: the block scan passes over every "</" not followed by its
  // third byte. False when the table holds other closing tags.
  bool OneClosingTag = false;
  char ClosingThird = 0;
  // For the block scan: ClosingThird in every byte, and all ones in every
  // byte where every "</" is to be reported.
  TByteBlock ClosingThirds{};
  TByteBlock KeepClosing{};
};

// Hands `take` every position from `p` on, below `stop`, that holds "<"
// (not "</" followed by a byte other than `third`'s, unless `keepClosing`), a
// zero byte or "on", in order, while it answers false; the answer is the
// position `take` answered true for, or a position near `stop` where the
// scan can no longer take a whole block (the caller goes on byte by byte
// from there). A page holds many such places that begin no tag of the
// table: every place of a block is handed over from the one comparison of
// the block. `text` is readable up to `stop` and one byte beyond it (its
// closing zero byte at the latest).
template <typename TTake>
size_t ForEachTagStart(const char* text, size_t p, size_t stop, const TByteBlock& third, const TByteBlock& keepClosing,
                       TTake&& take) {
  using TBlock = TByteBlock;
  constexpr size_t kBlock = sizeof(TBlock);
  const auto splat = [](char c) { return TBlock{} + static_cast<unsigned char>(c); };
  const TBlock lt = splat('<');
  const TBlock slash = splat('/');
  const TBlock o = splat('o');
  const TBlock n = splat('n');
  const TBlock zero = TBlock{};
  // The block after the next byte reads two bytes beyond the block.
  while (p + kBlock + 1 <= stop) {
    TBlock here, next, after;
    std::memcpy(&here, text + p, kBlock);
    std::memcpy(&next, text + p + 1, kBlock);
    std::memcpy(&after, text + p + 2, kBlock);
    const auto opening = (here == lt) & ((next != slash) | (after == third) | keepClosing);
    for (uint32_t hits = BitsOf(opening | (here == zero) | ((here == o) & (next == n))); hits != 0; hits &= hits - 1) {
      const size_t at = p + static_cast<size_t>(__builtin_ctz(hits));
      if (take(at)) return at;
    }
    p += kBlock;
  }
  return p;
}

// The first position from `p` on, below `stop`, whose byte is one of
// `bytes`; a position near `stop` where the scan can no longer take a whole
// block (the caller goes on byte by byte from there). `text` is readable up
// to `stop`. Where a byte's place in the set does not matter the set may
// repeat a byte.
template <size_t K>
size_t SkipToAnyOf(const char* text, size_t p, size_t stop, const std::array<char, K>& bytes) {
  using TBlock = TByteBlock;
  constexpr size_t kBlock = sizeof(TBlock);
  std::array<TBlock, K> wanted;
  for (size_t i = 0; i < K; ++i) wanted[i] = TBlock{} + static_cast<unsigned char>(bytes[i]);
  while (p + kBlock <= stop) {
    TBlock here;
    std::memcpy(&here, text + p, kBlock);
    auto hit = here == wanted[0];
    for (size_t i = 1; i < K; ++i) hit |= here == wanted[i];
    if (const uint32_t hits = BitsOf(hit); hits != 0) return p + static_cast<size_t>(__builtin_ctz(hits));
    p += kBlock;
  }
  return p;
}

// Whether the tag text `tag` stands at `at`, whose first `known` bytes are
// known to match it. Tags are a few bytes long: a loop over them costs less
// than a library comparison per candidate. The text ends in a zero byte,
// which no tag holds, so the loop stops there at the latest.
inline bool TagTextAt(const char* at, std::string_view tag, size_t known) {
  for (size_t k = known; k < tag.size(); ++k) {
    if (at[k] != tag[k]) return false;
  }
  return true;
}

const TTagStarts& TagStarts() {
  static const TTagStarts starts = [] {
    TTagStarts result;
    const TTagTable& table = StaticTagTable();
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string_view tag = table[i].Tag;
      if (tag.size() < 2 || tag[0] != '<') continue;
      const auto second = static_cast<unsigned char>(tag[1]);
      if (result.RowOfSecond[second] == 0) {
        result.EntriesAt.emplace_back();
        result.EntriesAt.back().fill(0);
        result.RowOfSecond[second] = static_cast<uint8_t>(result.EntriesAt.size());
      }
      std::array<uint64_t, 256>& row = result.EntriesAt[result.RowOfSecond[second] - 1U];
      for (size_t third = 0; third < row.size(); ++third)
        if (tag.size() == 2 || static_cast<unsigned char>(tag[2]) == third) row[third] |= uint64_t{1} << i;
    }
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string_view tag = table[i].Tag;
      if (tag.size() >= 3 && tag.starts_with("on")) result.EventThird[static_cast<unsigned char>(tag[2])] = true;
    }
    int closing = 0;
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string_view tag = table[i].Tag;
      if (!tag.starts_with("</")) continue;
      ++closing;
      if (tag.size() >= 3) result.ClosingThird = tag[2];
    }
    result.OneClosingTag = closing == 1 && result.ClosingThird != 0;
    result.ClosingThirds = TByteBlock{} + static_cast<unsigned char>(result.ClosingThird);
    result.KeepClosing = result.OneClosingTag ? TByteBlock{} : ~TByteBlock{};
    result.CanStart['<'] = true;
    result.CanStart['o'] = true;
    result.CanStart[0] = true;
    return result;
  }();
  return starts;
}

}  // namespace

namespace {

// The result of TagStartAt for a zero byte: the text ends there.
constexpr int32_t kTextEnds = -2;

// The tag-table entry that matches at `p`, whose byte can begin one, with
// that entry's Pos set to `p`; -1 when none does, kTextEnds at a zero byte.
[[gnu::always_inline]] inline int32_t TagStartAt(TDocParseState& state, const TTagStarts& starts, const char* text,
                                                 size_t p) {
  const char c = text[p];
  if (c == '\0') return kTextEnds;
  if (c == '<') {
    const auto second = static_cast<unsigned char>(text[p + 1]);
    const uint8_t row = starts.RowOfSecond[second];
    if (row == 0) return -1;
    // The text ends in a zero byte, which opens no entry: the third byte
    // is readable.
    const auto third = static_cast<unsigned char>(text[p + 2]);
    for (uint64_t entries = starts.EntriesAt[row - 1U][third]; entries != 0; entries &= entries - 1) {
      const auto i = static_cast<size_t>(__builtin_ctzll(entries));
      const std::string_view tag = state.TagTable[i].Tag;
      if (TagTextAt(text + p, tag, std::min<size_t>(tag.size(), 3))) {
        state.TagTable[i].Pos = p;
        return static_cast<int32_t>(i);
      }
    }
  } else if (text[p + 1] == 'n' && starts.EventThird[static_cast<unsigned char>(text[p + 2])]) {
    for (size_t i = state.TagTable.size(); i-- > 0 && state.TagTable[i].Tag.starts_with('o');) {
      if (TagTextAt(text + p, state.TagTable[i].Tag, 1)) {
        state.TagTable[i].Pos = p;
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

}  // namespace

int32_t FindNextTag(TDocParseState& state, size_t p) {
  const TTagStarts& starts = TagStarts();
  const char* text = state.LowText.c_str();
  const size_t size = state.LowText.size();
  for (;;) {
    const bool pending = state.PendingTag >= 0 && state.PendingTag < kTagCount && state.PendingTagEnd != kNoPos;
    if (pending && p >= state.PendingTagEnd) {
      const int32_t index = state.PendingTag;
      state.TagTable[static_cast<size_t>(index)].Pos = state.PendingTagEnd;
      state.PendingTag = -1;
      state.PendingTagEnd = kNoPos;
      return index;
    }
    if (p >= size) return -1;
    // This loop visits every byte of every page: bytes that cannot begin a
    // tag are passed over up to the end of a pending tag.
    const size_t stop = pending ? std::min(state.PendingTagEnd, size) : size;
    int32_t found = -1;
    p = ForEachTagStart(text, p, stop, starts.ClosingThirds, starts.KeepClosing, [&](size_t at) {
      found = TagStartAt(state, starts, text, at);
      return found != -1;
    });
    if (found == -1) {
      while (p < stop && !starts.CanStart[static_cast<unsigned char>(text[p])]) ++p;
      if (p >= stop) continue;
      found = TagStartAt(state, starts, text, p);
    }
    if (found == kTextEnds) return -1;
    if (found >= 0) return found;
    ++p;
  }
}

namespace {

bool IsLinkAttrName(std::string_view name) {
  return name == "src" || name == "href" || name == "action" || name == "background" || name == "style";
}

// Whether `name` matches the text at `p`; where the name holds "=", tabs and
// blanks in the text before that "=" are passed over.
bool NameMatchesAt(const TDocParseState& state, size_t p, std::string_view name) {
  size_t q = p;
  for (const char n : name) {
    if (n == '=') {
      while (state.LowAt(q) == ' ' || state.LowAt(q) == '\t') ++q;
    }
    if (state.LowAt(q) != n) return false;
    ++q;
  }
  return true;
}

// The bytes the walk of ScanTagForNames acts on whatever names it looks for.
constexpr std::array<bool, 256> kWalkActs = [] {
  std::array<bool, 256> acts{};
  for (const unsigned char c : {'\0', '"', '\'', '\n', '\r', '<', '>', 'o'}) acts[c] = true;
  return acts;
}();

// kWalkActs with the first bytes of a walk's names. The searches name few
// names: each thread keeps the tables of the last ones it used.
const std::array<bool, 256>& WalkStops(char first, char second) {
  struct TStops {
    uint16_t Key = 0;
    bool Made = false;
    std::array<bool, 256> Acts{};
  };
  thread_local std::array<TStops, 16> kept;
  const auto key = static_cast<uint16_t>(static_cast<unsigned char>(first) | static_cast<unsigned char>(second) << 8);
  TStops& stops = kept[(static_cast<unsigned>(first) * 7 + static_cast<unsigned>(second)) % kept.size()];
  if (!stops.Made || stops.Key != key) {
    stops.Acts = kWalkActs;
    stops.Acts[static_cast<unsigned char>(first)] = true;
    stops.Acts[static_cast<unsigned char>(second)] = true;
    stops.Key = key;
    stops.Made = true;
  }
  return stops.Acts;
}

// One walk over the tag at `tagStart` looking for every name of `names` at
// once: each hit is where a walk for that name alone would stop, since the
// walk's quote and event-handler state depends on the bytes alone. A name
// met behind an event handler is reported as postponed (nothing is set).
// `watchHandlers`: one of the names is a link's (IsLinkAttrName). `stops`:
// the bytes the walk acts on outside quotes, at least kWalkActs (less the
// line breaks where they do not end quotes, and "o" where handlers are not
// watched) and the names' first bytes. `walkFrom`: where the walk begins
// (kNoPos: behind the tag's "<").
template <size_t N>
[[gnu::always_inline]] inline void ScanTagForNames(const TDocParseState& state, size_t tagStart, size_t walkFrom,
                                                   const std::array<std::string_view, N>& names, bool watchHandlers,
                                                   const std::array<bool, 256>& stops, bool ignoreQuotes,
                                                   bool stopAtLineBreak, std::array<TAttrHit, N>& hits) {
  std::array<bool, N> open{};
  size_t left = 0;
  bool quoteNames = false;  // a name begins with a double quote
  for (size_t i = 0; i < N; ++i) {
    hits[i] = TAttrHit{};
    open[i] = !names[i].empty();
    if (!open[i]) continue;
    ++left;
    quoteNames = quoteNames || names[i].front() == '"';
  }
  if (left == 0) return;
  // The walk begins behind the tag's "<", or further on where a caller has
  // walked the bytes before `walkFrom` already (outside quotes there, no
  // event handler met).
  size_t p = walkFrom != kNoPos ? walkFrom : state.LowAt(tagStart) == '<' ? tagStart + 1 : tagStart;
  bool inDouble = false;
  bool inSingle = false;
  bool openedAfterEquals = false;  // of the quote now open
  bool doubleAfterAlt = false;     // the last double quote followed "alt="
  size_t eventHandler = kNoPos;
  // Every byte of a tag is looked at: the bytes no rule below acts on are
  // passed over in a tight loop. The text ends in a NUL byte.
  const char* const text = state.LowText.c_str();
  const size_t size = state.LowText.size();
  char firsts[N];
  // A name's second byte, where the text must hold it right behind the
  // first: most candidates are turned away by it ("s" of "class" for
  // "style"). Zero where blanks may stand between ("=") or the name is short.
  char seconds[N];
  for (size_t i = 0; i < N; ++i) {
    firsts[i] = open[i] ? names[i].front() : '\0';
    seconds[i] = open[i] && names[i].size() > 1 && names[i][1] != '=' ? names[i][1] : '\0';
  }
  // Every open name gets `pos` as its hit when `take` says so.
  const auto resolveAll = [&](auto take, size_t pos) {
    for (size_t i = 0; i < N; ++i)
      if (open[i] && take(names[i])) hits[i].Pos = pos;
  };
  // Within quotes only quotes, ">", line breaks (where they end quotes) and
  // the end of the text act: a quoted value is passed over sixteen bytes a
  // step (the zero byte stands in for a line break that does not act).
  const char lineBreak = stopAtLineBreak ? '\n' : '\0';
  const char carriageReturn = stopAtLineBreak ? '\r' : '\0';
  const std::array<char, 6> quotedStops = {'\0', '"', '\'', '>', lineBreak, carriageReturn};
  for (;; ++p) {
    if (p >= size) return;
    if (inDouble || inSingle) p = SkipToAnyOf(text, p, size, quotedStops);
    while (!stops[static_cast<unsigned char>(text[p])]) ++p;
    const char c = text[p];
    if (c == '\0') return;
    // `p` lies within the text here, so the byte before it is readable.
    if (c == '"') {
      if (quoteNames) {
        for (size_t i = 0; i < N; ++i) {
          if (open[i] && names[i].front() == '"') {
            hits[i].Pos = p;
            open[i] = false;
            --left;
          }
        }
        if (left == 0) return;
      }
      if (!ignoreQuotes && !inSingle) {
        inDouble = !inDouble;
        if (inDouble) openedAfterEquals = p > 0 && text[p - 1] == '=';
      }
      // Read only where line breaks end quotes.
      if (stopAtLineBreak) doubleAfterAlt = p >= 4 && state.LowRange(p - 4, p) == "alt=";
      continue;
    }
    if (c == '\'') {
      if (!ignoreQuotes && !inDouble) {
        inSingle = !inSingle;
        if (inSingle) openedAfterEquals = p > 0 && text[p - 1] == '=';
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (stopAtLineBreak && !doubleAfterAlt) inDouble = inSingle = false;
      continue;
    }
    const bool quoted = inDouble || inSingle;
    if (c == '<' && !quoted) return;
    if (c == '>' && !(quoted && openedAfterEquals)) {
      resolveAll([](std::string_view name) { return name.front() == '>'; }, p);
      return;
    }
    if (quoted) continue;
    if (c == 'o' && eventHandler == kNoPos && watchHandlers && text[p + 1] == 'n' &&
        (StartsAt(state, p, "onmouse") || StartsAt(state, p, "onclick") || StartsAt(state, p, "onsubmit")))
      eventHandler = p;
    for (size_t i = 0; i < N; ++i) {
      if (!open[i] || c != firsts[i] || (seconds[i] != '\0' && text[p + 1] != seconds[i]) ||
          !NameMatchesAt(state, p, names[i]))
        continue;
      // Behind a handler the handler is reported first; the tag loop then
      // comes back to the attribute at its own position.
      if (eventHandler != kNoPos && IsLinkAttrName(names[i]))
        hits[i].Postponed = p;
      else
        hits[i].Pos = p;
      open[i] = false;
      --left;
    }
    if (left == 0) return;
  }
}

size_t FindAttrOnce(TDocParseState& state, size_t tagStart, std::string_view name, bool ignoreQuotes,
                    bool stopAtLineBreak) {
  std::array<TAttrHit, 1> hits;
  const char first = name.empty() ? '\0' : name.front();
  ScanTagForNames<1>(state, tagStart, kNoPos, {name}, IsLinkAttrName(name), WalkStops(first, first), ignoreQuotes,
                     stopAtLineBreak, hits);
  if (hits[0].Postponed == kNoPos) return hits[0].Pos;
  state.PendingTagEnd = hits[0].Postponed;
  state.PendingTag = kTagVar;
  return kNoPos;
}

}  // namespace

size_t FindAttr(TDocParseState& state, size_t tagStart, std::string_view name, bool ignoreQuotes, bool retry,
                bool stopAtLineBreak) {
  if (tagStart == kNoPos) return kNoPos;
  const size_t found = FindAttrOnce(state, tagStart, name, ignoreQuotes, stopAtLineBreak);
  if (found == kNoPos && !ignoreQuotes && retry) return FindAttrOnce(state, tagStart, name, true, stopAtLineBreak);
  return found;
}

size_t FindAttrInTag(TDocParseState& state, size_t p, std::string_view name, bool ignoreQuotes, bool retry,
                     bool stopAtLineBreak) {
  if (p == kNoPos || state.LowText.empty()) return kNoPos;
  size_t q = std::min(p, state.LowText.size() - 1);
  while (state.LowText[q] != '<') {
    if (q == 0) return kNoPos;
    --q;
  }
  return FindAttr(state, q, name, ignoreQuotes, retry, stopAtLineBreak);
}

TAttrPairWalk::TAttrPairWalk(std::string_view first, std::string_view second)
    : Names{first, second}, WatchHandlers(IsLinkAttrName(first) || IsLinkAttrName(second)), Stops(kWalkActs) {
  // The pair's walk never ends quotes at line breaks.
  Stops['\n'] = Stops['\r'] = false;
  if (!WatchHandlers) Stops['o'] = false;
  for (const std::string_view name : Names)
    if (!name.empty()) Stops[static_cast<unsigned char>(name.front())] = true;
  // A name opening with a byte the walk acts on anyway is found by that
  // byte alone.
  ByFirstTwo = std::all_of(Names.begin(), Names.end(), [](std::string_view name) {
    return name.size() >= 2 && name[1] != '=' && std::string_view("\"'<>").find(name[0]) == std::string_view::npos &&
           name[0] != '\0';
  });
  if (ByFirstTwo) {
    const auto splat = [](char c) { return TByteBlock{} + static_cast<unsigned char>(c); };
    First0 = splat(Names[0][0]);
    First1 = splat(Names[0][1]);
    Second0 = splat(Names[1][0]);
    Second1 = splat(Names[1][1]);
    HandlerO = splat(WatchHandlers ? 'o' : '\0');
  }
}

namespace {

// kNoPos when the walk of FindAttrPair from `p` (past the tag's "<") ends
// before any place outside quotes where the first two bytes of one of the
// walk's names stand together: then it finds neither name. Most tags the
// walk is asked about hold neither ("<div class=...>" for "href" and
// "style"), and only the bytes that decide where the walk ends are looked
// at for them: quotes, "<", ">" and the zero byte, as the walk reads them,
// the rest sixteen bytes a step. Otherwise the place the walk itself is to
// go on from: the first such name place, which the walk reaches outside
// quotes and (where it watches event handlers) behind none, so it walks
// the bytes before it once only; or `p` where an "on" outside quotes before
// it may open a handler.
size_t FirstNamePlace(const char* text, size_t size, size_t p, const TAttrPairWalk& walk) {
  const size_t walkStart = p;
  bool inDouble = false;
  bool inSingle = false;
  bool openedAfterEquals = false;
  const char first0 = walk.Names[0][0];
  const char first1 = walk.Names[0][1];
  const char second0 = walk.Names[1][0];
  const char second1 = walk.Names[1][1];
  const bool handlers = walk.WatchHandlers;
  // The walk's answer at the byte at `at`: 1 the walk ends there, -1 a
  // name's first two bytes stand there, -2 an "on" outside quotes, 0 it
  // goes on.
  const auto step = [&](size_t at) {
    const char c = text[at];
    const bool quoted = inDouble || inSingle;
    if (!quoted && handlers && c == 'o' && text[at + 1] == 'n') return -2;
    // Within quotes the walk takes no name.
    if (!quoted && ((c == first0 && text[at + 1] == first1) || (c == second0 && text[at + 1] == second1))) return -1;
    switch (c) {
      case '\0':
        return 1;
      case '"':
        if (!inSingle) {
          inDouble = !inDouble;
          if (inDouble) openedAfterEquals = at > 0 && text[at - 1] == '=';
        }
        return 0;
      case '\'':
        if (!inDouble) {
          inSingle = !inSingle;
          if (inSingle) openedAfterEquals = at > 0 && text[at - 1] == '=';
        }
        return 0;
      case '<':
        return quoted ? 0 : 1;
      case '>':
        return quoted && openedAfterEquals ? 0 : 1;
      default:
        return 0;
    }
  };
  using foundation::BitsOf;
  using foundation::TByteBlock;
  constexpr size_t kBlock = sizeof(TByteBlock);
  const auto splat = [](char c) { return TByteBlock{} + static_cast<unsigned char>(c); };
  const TByteBlock zero{};
  const TByteBlock doubleQuote = splat('"');
  const TByteBlock singleQuote = splat('\'');
  const TByteBlock open = splat('<');
  const TByteBlock close = splat('>');
  const TByteBlock& a0 = walk.First0;
  const TByteBlock& a1 = walk.First1;
  const TByteBlock& b0 = walk.Second0;
  const TByteBlock& b1 = walk.Second1;
  // The "on" of a handler where the walk watches them, else nothing.
  const TByteBlock& o = walk.HandlerO;
  const TByteBlock n = splat('n');
  // The answer as the function gives it.
  const auto place = [walkStart](int answer, size_t at) {
    return answer == 1 ? kNoPos : answer == -1 ? at : walkStart;
  };
  // A block and the one a byte further on: the text's closing zero byte is
  // the last byte read.
  for (; p + kBlock <= size; p += kBlock) {
    TByteBlock here;
    TByteBlock next;
    std::memcpy(&here, text + p, kBlock);
    std::memcpy(&next, text + p + 1, kBlock);
    const auto doubles = here == doubleQuote;
    const auto acts = (here == zero) | doubles | (here == singleQuote) | (here == open) | (here == close) |
                      ((here == a0) & (next == a1)) | ((here == b0) & (next == b1)) | ((here == o) & (next == n));
    uint32_t hits = BitsOf(acts);
    // The double quotes before the block's first other byte the walk acts
    // on (most tags' values hold none) are taken together: their count
    // tells whether one is open behind them, and the last of them opened
    // it. Within single quotes they change nothing.
    const uint32_t quotes = BitsOf(doubles);
    const uint32_t others = hits & ~quotes;
    const uint32_t leading = quotes & (others != 0 ? (others & (0U - others)) - 1U : 0xFFFFU);
    if (leading != 0 && !inSingle) {
      if ((__builtin_popcount(leading) & 1) != 0) inDouble = !inDouble;
      if (inDouble) {
        const size_t last = p + 31U - static_cast<size_t>(__builtin_clz(leading));
        openedAfterEquals = last > 0 && text[last - 1] == '=';
      }
    }
    for (hits &= ~leading; hits != 0; hits &= hits - 1) {
      const size_t at = p + static_cast<size_t>(__builtin_ctz(hits));
      const int answer = step(at);
      if (answer != 0) return place(answer, at);
    }
  }
  for (; p <= size; ++p) {
    const int answer = step(p);
    if (answer != 0) return place(answer, p);
  }
  return kNoPos;
}

}  // namespace

void FindAttrPair(const TDocParseState& state, size_t tagStart, const TAttrPairWalk& walk, TAttrHit& firstHit,
                  TAttrHit& secondHit) {
  std::array<TAttrHit, 2> hits;
  if (tagStart != kNoPos) {
    const size_t from = state.LowAt(tagStart) == '<' ? tagStart + 1 : tagStart;
    size_t walkFrom = kNoPos;
    bool walks = true;
    if (walk.ByFirstTwo && from <= state.LowText.size()) {
      walkFrom = FirstNamePlace(state.LowText.c_str(), state.LowText.size(), from, walk);
      walks = walkFrom != kNoPos;
    }
    if (walks)
      ScanTagForNames<2>(state, tagStart, walkFrom, walk.Names, walk.WatchHandlers, walk.Stops, false, false, hits);
  }
  firstHit = hits[0];
  secondHit = hits[1];
}

void FindAttrPair(const TDocParseState& state, size_t tagStart, std::string_view first, std::string_view second,
                  TAttrHit& firstHit, TAttrHit& secondHit) {
  FindAttrPair(state, tagStart, TAttrPairWalk(first, second), firstHit, secondHit);
}

bool NameEndsALongerOneAhead(const TDocParseState& state, size_t from, std::string_view name) {
  if (name.size() < 2) return true;
  if (from == 0 || from > state.LowText.size()) return false;
  // The text ends in a zero byte, which ends the walk at the latest. A
  // candidate is the name's first two bytes: its first alone stands in most
  // values ("h" of ".html").
  const char* const text = state.LowText.c_str();
  const size_t size = state.LowText.size();
  constexpr size_t kBlock = sizeof(TByteBlock);
  const TByteBlock zero{};
  const TByteBlock close = zero + static_cast<unsigned char>('>');
  const TByteBlock first = zero + static_cast<unsigned char>(name[0]);
  const TByteBlock second = zero + static_cast<unsigned char>(name[1]);
  size_t p = from;
  while (true) {
    // Whole blocks while the byte after a block's last is in the text.
    while (p + kBlock < size) {
      TByteBlock here;
      TByteBlock next;
      std::memcpy(&here, text + p, kBlock);
      std::memcpy(&next, text + p + 1, kBlock);
      const uint32_t hits = BitsOf((here == zero) | (here == close) | ((here == first) & (next == second)));
      if (hits != 0) {
        p += static_cast<size_t>(__builtin_ctz(hits));
        break;
      }
      p += kBlock;
    }
    const char c = text[p];
    if (c == '\0' || c == '>') return false;
    if (c == name[0] && StartsAt(state, p, name)) {
      const char before = text[p - 1];
      if (!IsBlankChar(before) && !IsQuote(before) && before != '`' && before != '/') return true;
    }
    ++p;
  }
}

bool EqualsFollows(const TDocParseState& state, size_t& p, std::string_view name) {
  if (p == kNoPos) return false;
  size_t q = p + name.size();
  while (IsBlankChar(state.LowAt(q))) ++q;
  if (state.LowAt(q) == '=') return true;
  p = kNoPos;
  return false;
}

bool SkipToValue(const TDocParseState& state, size_t& p, std::string_view name) {
  if (p == kNoPos) return false;
  size_t q = p + name.size();
  while (IsBlankChar(state.LowAt(q))) ++q;
  if (state.LowAt(q) != '=') {
    p = kNoPos;
    return false;
  }
  p = q + 1;
  return true;
}

size_t ValueBounds(const TDocParseState& state, size_t& p, bool stopAtLineBreak) {
  if (p == kNoPos) return kNoPos;
  size_t q = p;
  while (IsWordChar(state.LowAt(q))) ++q;
  while (IsBlankChar(state.LowAt(q))) ++q;
  if (state.LowAt(q) != '=') {
    p = kNoPos;
    return kNoPos;
  }
  ++q;
  while (IsBlankChar(state.LowAt(q))) ++q;
  const char first = state.LowAt(q);
  const bool allowed = first == '"' || first == '#' || first == '\'' || first == '.' || first == '/' || first == '?' ||
                       first == '_' || (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z');
  if (!allowed) {
    p = kNoPos;
    return kNoPos;
  }
  char terminator = ' ';
  if (IsQuote(first)) {
    terminator = first;
    ++q;
  }
  p = q;
  // Values run to tens of bytes: they are passed over sixteen bytes a step
  // up to the last whole block, then byte by byte. The text ends in a zero
  // byte, which ends the walk at the latest (the zero byte also stands in
  // for a line break that does not end it).
  const char* const text = state.LowText.c_str();
  const size_t size = state.LowText.size();
  if (q >= size) return q;
  const char lineBreak = stopAtLineBreak ? '\n' : '\0';
  const char carriageReturn = stopAtLineBreak ? '\r' : '\0';
  q = SkipToAnyOf(text, q, size, std::array<char, 5>{'\0', '>', terminator, lineBreak, carriageReturn});
  for (;; ++q) {
    const char c = text[q];
    if (c == '\0' || c == '>' || c == terminator) return q;
    if (stopAtLineBreak && (c == '\n' || c == '\r')) return q;
  }
}

size_t FlashVarsValue(const TDocParseState& state, size_t p, size_t& valueEnd) {
  valueEnd = kNoPos;
  if (p == kNoPos) return kNoPos;
  size_t q = p;
  constexpr std::string_view kName = "flashvars=";
  while (state.LowAt(q) != '\0' && state.LowAt(q) != '>' && !StartsAt(state, q, kName)) ++q;
  if (!StartsAt(state, q, kName)) return kNoPos;
  q += kName.size();
  char terminator = ' ';
  if (IsQuote(state.LowAt(q))) {
    terminator = state.LowAt(q);
    ++q;
  }
  const size_t start = q;
  while (true) {
    const char c = state.LowAt(q);
    if (static_cast<unsigned char>(c) < 32 || c == '>' || c == terminator) break;
    ++q;
  }
  if (q > start) valueEnd = q;
  return start;
}

bool WordBefore(const TDocParseState& state, size_t p, bool allowDot, std::string& word) {
  word.clear();
  const size_t last = WordEndBefore(state, p);
  if (last == kNoPos) return false;
  const size_t start =
      RunStart(state, last, [allowDot](char c) { return IsWordChar(c) || c == ':' || (allowDot && c == '.'); });
  word.assign(state.LowRange(start, last + 1));
  return true;
}

bool WordBeforeIs(const TDocParseState& state, size_t p, std::string_view name, bool allowDot) {
  const size_t last = WordEndBefore(state, p);
  if (last == kNoPos) return false;
  const size_t start = RunStart(state, last, [allowDot](char c) { return IsWordChar(c) || (allowDot && c == '.'); });
  return state.LowRange(start, last + 1) == name;
}

bool LastWordBefore(const TDocParseState& state, size_t p, std::string& word) {
  word.clear();
  const size_t last = SkipBackOutside(state, p, IsLastWordChar);
  if (last == kNoPos) return false;
  word.assign(state.LowRange(RunStart(state, last, IsLastWordChar), last + 1));
  return true;
}

bool SecondWordBefore(const TDocParseState& state, size_t p, bool downloadedCase, std::string& word) {
  word.clear();
  const size_t firstLast = SkipBackOutside(state, p, IsLastWordChar);
  if (firstLast == kNoPos) return false;
  const size_t firstStart = RunStart(state, firstLast, IsLastWordChar);
  const size_t last = SkipBackOutside(state, Before(firstStart), IsLastWordChar);
  if (last == kNoPos) return false;
  const size_t start = RunStart(state, last, IsLastWordChar);
  word.assign(downloadedCase ? state.OrigRange(start, last + 1) : state.LowRange(start, last + 1));
  return true;
}

std::string UrlWordAt(const TDocParseState& state, size_t p, bool allowDot) {
  if (p == kNoPos) return {};
  size_t q = p;
  while (true) {
    const char c = state.LowAt(q);
    if (!(c == '/' || c == ':' || IsWordChar(c) || (allowDot && c == '.'))) break;
    ++q;
  }
  return std::string(state.LowRange(p, q));
}

bool NextNonBlankIs(const TDocParseState& state, size_t p, char ch) {
  if (p == kNoPos) return false;
  while (IsBlankChar(state.LowAt(p)) || IsQuote(state.LowAt(p))) ++p;
  return state.LowAt(p) == ch && ch != '\0';
}

bool PrevNonBlankIs(const TDocParseState& state, size_t p, char ch) {
  if (p == kNoPos || state.LowText.empty()) return false;
  if (p >= state.LowText.size()) p = state.LowText.size() - 1;
  while (IsBlankChar(state.LowText[p]) || IsQuote(state.LowText[p])) {
    if (p == 0) return false;
    --p;
  }
  if (state.LowText[p] != ch) return false;
  if (p == 0) return true;
  const char before = state.LowText[p - 1];
  return static_cast<unsigned char>(before) <= 32 || IsQuote(before) || IsWordChar(before);
}

std::string ForwardSlashes(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (!StrStartsWithNoCase(s, "/x2f")) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (StrStartsWithNoCase(std::string_view(s).substr(i), "/x2f")) {
      out += '/';
      i += 4;
    } else {
      out += s[i++];
    }
  }
  return out;
}

void SetBaseHref(TDocParseState& state, std::string_view value) {
  std::string base(value);
  if (StrStartsWithNoCase(base, "http://") || StrStartsWithNoCase(base, "https://")) {
    const size_t lastSlash = base.rfind('/');
    if (lastSlash == std::string::npos || lastSlash + 1 < 9) base += '/';
  }
  if (base.find("://") == std::string::npos) {
    for (const std::string_view domain : {".com", ".net", ".org", ".de", ".uk"}) {
      if (StrEndsWithNoCase(base, domain)) {
        base = "http://" + base + "/";
        break;
      }
    }
  }
  if (const size_t query = base.find('?'); query != std::string::npos) base.resize(query);
  if (const size_t port = base.find(":80/"); port != std::string::npos) base.erase(port, 3);
  if (StrStartsWith(base, "/")) base = state.PageServer + base;
  if (state.Rec != nullptr && StrStartsWithNoCase(state.Rec->URL, kWebArchiveSnapshotPrefix)) {
    state.BaseHref.clear();
    return;
  }
  state.BaseHrefFull = base;
  const size_t lastSeparator = base.find_last_of("/\\");
  base.resize(lastSeparator == std::string::npos ? 0 : lastSeparator + 1);
  state.BaseHref = base;

  // Directory levels: separators counted from the end back to the "//" after
  // the scheme, a doubled separator ending the count.
  int32_t depth = 1;
  for (size_t i = base.size(); i-- > 1;) {
    if (!IsSeparator(base[i])) continue;
    if (IsSeparator(base[i - 1])) break;
    ++depth;
  }
  state.BaseDepth = depth;
  std::string host;
  SplitUrl(state.BaseHref, state.BaseDir, state.BaseScheme, host, state.BaseServer);
  if (!state.BaseHref.empty() && state.BaseScheme + state.PageLocalName + "/" == state.BaseHref)
    state.PageLocalName += '/';
}

}  // namespace vt::engine
