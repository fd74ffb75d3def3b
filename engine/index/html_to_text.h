// Plain text of a saved page for the full-text index, made in place in the
// caller's buffer by two passes that never make the text longer.
//
// RemoveScriptsAndComments cuts out comments and script blocks; HtmlToText
// then drops the tags, collapses white space into single blanks, turns the
// known entities into blanks or bytes and skips the content of style and
// script elements. The text stays single-byte. Both need one writable byte
// after `end` (the zero that ends the text). Thread-safe (no shared state).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vt::engine {

// Removes every comment ("<!--" to "-->") and script block ("<script" to its
// "/script>") from [buffer, end) by moving the rest down, and writes a zero
// byte at the new end. A block without its end cuts the text at its start.
// Every "</script>" left afterwards becomes nine blanks. A null `end` means
// the first zero byte; with `pastZero` false a zero byte also stops the
// searches for the next block.
void RemoveScriptsAndComments(char* buffer, char*& end, bool pastZero);

// Turns [buffer, end) into text in place and ends it with a zero byte when
// it became shorter (otherwise the byte at `end` ends it). Returns the length
// of the text. A null `end` means the first zero byte; with `pastZero` false
// a zero byte ends the scan. Malformed markup never fails: an unmatched ">"
// is text and a "<" that opens no tag is dropped.
size_t HtmlToText(char* buffer, char* end, bool pastZero);

// The list lookup of the tag and entity tables: the first entry, in order,
// whose first byte equals the text's and whose following bytes agree with
// the text's as far as both go (so either may be a prefix of the other). The
// list is sorted: an entry whose first byte is greater than the text's ends
// the search. False for an empty text.
bool MatchPrefixList(std::string_view text, std::span<const std::string_view> list, int& index);

}  // namespace vt::engine
