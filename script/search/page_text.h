// HTML to searchable text, in place: scripts and comments are cut out, tags
// become word breaks (or nothing, for inline tags such as <b>), the text of
// style blocks is dropped, white space is folded and the common entities
// are decoded.
//
// Both routines work on a block [begin, end) that the caller owns, with a
// NUL at *end, and only ever move bytes left: the result is never longer
// than the input, so no second copy is made. Stateless: any thread may call
// them on its own block.
#pragma once

#include <span>
#include <string_view>

namespace vt::script {

// Kinds of the tag table.
enum class TTagKind { kBreak, kSkip, kInline };

struct TPrefixEntry {
  std::string_view text;
  TTagKind kind;
};

// The tag and entity tables, lower case, sorted by first byte.
std::span<const TPrefixEntry> TagTable();
std::span<const TPrefixEntry> EntityTable();

// The first entry whose first byte equals the text's and which agrees with
// the text on every further byte up to the end of the shorter of the two;
// the walk stops at the first entry whose first byte is greater. Null when
// none (and for an empty text): "b>" matches "b>" and "b>x", not "br>".
const TPrefixEntry* FindSortedPrefix(std::span<const TPrefixEntry> table, std::string_view text);

// Removes every comment ("<!--" through "-->") and script ("<script>" or
// "<script " through the next "/script>" that does not stand in a script
// string, that is after a backslash or after "write('<"), letter case
// ignored. A comment or script that is never closed cuts the content at its
// start. Then every remaining "</script>" becomes nine spaces. Returns the
// new end, where a NUL is written.
char* StripScriptsAndComments(char* begin, char* end);

// Converts HTML to text: the text between tags is copied with tabs and line
// breaks as single spaces (dropped after a space or after "-", which joins a
// word broken after a hyphen), runs of spaces as one, NUL bytes dropped and
// entities decoded; a tag leaves a word break unless it is inline; a style
// block's text is dropped. Returns the end of the text, where a NUL is
// written.
char* HTMLToText(char* begin, char* end);

}  // namespace vt::script
