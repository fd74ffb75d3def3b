// How the crawl engine reads HTML: the tag finder that walks a page from one
// tag-table entry to the next, the attribute finder and the small readers that
// locate and delimit attribute values, and the base-tag rule.
//
// Positions are offsets into the state's LowText (kNoPos is nil). Every
// search compares lower-case patterns against LowText; texts that are kept
// come from OrigText. No reader looks before the start of the text or past
// its end: a position outside the text reads as a zero byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/links/doc_parse_state.h"
#include "foundation/text/byte_blocks.h"

namespace vt::engine {

// Backspace, tab, line feed, carriage return or space.
constexpr bool IsBlankChar(char c) {
  return c == 8 || c == 9 || c == 10 || c == 13 || c == 32;
}
// "0" to "9" or "a" to "z" (the text is lower case).
constexpr bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// The index of the next tag-table entry matched at or after `p`, with that
// entry's Pos set to the match; a tag postponed by the attribute finder is
// reported once its position is reached. -1 when the text ends first.
int32_t FindNextTag(TDocParseState& state, size_t p);

// The position of attribute `name` within the tag that begins at `tagStart`,
// or kNoPos. May postpone the attribute behind an event handler standing
// before it in the tag (PendingTag, PendingTagEnd).
size_t FindAttr(TDocParseState& state, size_t tagStart, std::string_view name, bool ignoreQuotes, bool retry,
                bool stopAtLineBreak);
// Where a walk over a tag found an attribute name: at Pos, or at Postponed
// when it stands behind an event handler (FindAttr would postpone it).
struct TAttrHit {
  size_t Pos = kNoPos;
  size_t Postponed = kNoPos;
};
// What the walk of FindAttrPair for one pair of names stops at and acts on,
// made once per pair and kept: the tag table names few pairs, and every tag
// of a page is walked for one of them. Neither name may be empty or begin
// with '"' or '>'.
struct TAttrPairWalk {
  TAttrPairWalk() = default;
  TAttrPairWalk(std::string_view first, std::string_view second);
  std::array<std::string_view, 2> Names;
  // Whether an event handler postpones a name: one of them is a link's.
  bool WatchHandlers = false;
  // The bytes the walk acts on outside quotes: quotes, "<", ">", the zero
  // byte, the names' first bytes and, where handlers are watched, "o".
  std::array<bool, 256> Stops{};
  // Whether each name is told by its first two bytes standing together (it
  // has two, the second is no "=" and the first no byte the walk acts on in
  // every tag): then a tag where neither pair stands is passed over by a
  // look at its quotes and brackets alone.
  bool ByFirstTwo = false;
  // For that look, each name's first and second byte in every byte of a
  // block, and "o" where handlers are watched (else the zero byte): made
  // with the walk, not at every tag.
  foundation::TByteBlock First0{}, First1{}, Second0{}, Second1{}, HandlerO{};
};
// FindAttr for two names at once (quotes heeded, line breaks not ending
// quotes), in one walk over the tag: each hit is what FindAttr for that name
// alone reports, but nothing is postponed; the caller does that.
void FindAttrPair(const TDocParseState& state, size_t tagStart, const TAttrPairWalk& walk, TAttrHit& firstHit,
                  TAttrHit& secondHit);
void FindAttrPair(const TDocParseState& state, size_t tagStart, std::string_view first, std::string_view second,
                  TAttrHit& firstHit, TAttrHit& secondHit);
// Whether `name` stands from `from` on, before the first ">" (or zero
// byte), as the end of a longer word: after a byte other than a blank, a
// quote or "/". A cheap first look: the attribute finder decides. `from` is
// past the text's first byte.
bool NameEndsALongerOneAhead(const TDocParseState& state, size_t from, std::string_view name);
// Walks back from `p` to the nearest "<" and runs FindAttr from there.
size_t FindAttrInTag(TDocParseState& state, size_t p, std::string_view name, bool ignoreQuotes, bool retry,
                     bool stopAtLineBreak);

// `p` points at an attribute name: whether "=" follows the name (after
// blanks). On false `p` becomes kNoPos; SkipToValue also moves `p` behind
// the "=".
bool EqualsFollows(const TDocParseState& state, size_t& p, std::string_view name);
bool SkipToValue(const TDocParseState& state, size_t& p, std::string_view name);

// The end of the value of the attribute whose name starts at `p`; `p` moves
// to the value's first character. kNoPos (and `p` kNoPos) on failure.
size_t ValueBounds(const TDocParseState& state, size_t& p, bool stopAtLineBreak);

// The start of the "flashvars=" value in the tag from `p` (kNoPos when
// missing); `valueEnd` its end, kNoPos when the value is empty.
size_t FlashVarsValue(const TDocParseState& state, size_t p, size_t& valueEnd);

// Word readers walking back from `p` (kNoPos reads as "before the text": no
// word). A zero byte or a byte above 126 ends the walk.
bool WordBefore(const TDocParseState& state, size_t p, bool allowDot, std::string& word);
bool WordBeforeIs(const TDocParseState& state, size_t p, std::string_view name, bool allowDot);
bool LastWordBefore(const TDocParseState& state, size_t p, std::string& word);
// The word before the word before `p`, from OrigText (`downloadedCase`) or LowText.
bool SecondWordBefore(const TDocParseState& state, size_t p, bool downloadedCase, std::string& word);
// Reads forwards: the run of "/", "0"-"9", ":", "a"-"z" (and "." with allowDot) at `p`.
std::string UrlWordAt(const TDocParseState& state, size_t p, bool allowDot);
// Forwards from `p` over blanks and quotes: whether the first other byte is `ch`.
bool NextNonBlankIs(const TDocParseState& state, size_t p, char ch);
// Backwards from `p` over blanks and quotes: whether the first other byte is
// `ch` and the byte before it is a control character or space, a quote, a
// digit or a lower-case letter (the start of the text counts as a control
// character).
bool PrevNonBlankIs(const TDocParseState& state, size_t p, char ch);

// Every "\" as "/"; then, for a text beginning "/x2f" (any case), every
// "/x2f" as "/".
std::string ForwardSlashes(std::string_view text);

// The base-tag rule for the href value `value` as downloaded: sets BaseHref,
// BaseHrefFull, BaseScheme, BaseDir, BaseServer and BaseDepth.
void SetBaseHref(TDocParseState& state, std::string_view value);

}  // namespace vt::engine
