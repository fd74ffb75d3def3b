// The stream form of an expression tree: how filters and stored field
// expressions travel between a remote session's client and server.
//
// Layout of one node record: every item is a 32-bit little-endian length
// followed by that many bytes, in this order:
//
//   item            bytes   content
//   Text            n       the characters, no terminator
//   Kind            1
//   Code            1
//   OptLevel        1
//   ColumnName      n       the characters, no length byte
//   FieldNo         2       little-endian
//   DataSize        4       little-endian, signed
//   Value           n       `DataSize` bytes of the value buffer (0 if below 1)
//   IsNull          1
//   PartialLength   4
//   NoCase          1
//   DataType        1
//   SubType         1
//   Scale           1
//   LeftOffset      4       absolute position of the left sub-tree, 0 none
//   RightOffset     4       absolute position of the right sub-tree, 0 none
//   then, argument form:  argument count (4), ArgsOffset (4)
//         linked form:    ThirdOffset (4)
//
// A tree is laid out depth first from position 0, each node's record before
// its sub-trees: left, right, then the arguments one after another (or, in
// the linked form, the third sub-tree). Offsets only mark presence; a reader
// reads the sub-trees in sequence. An empty argument entry is written as a
// record of kind 0 and read back as an empty entry (no node has kind 0).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tables/expr/exp_token.h"

namespace vt::tables {

// Writes the argument form of the tree at the start of `buffer`, growing it
// when it is too small (it never shrinks); sets the offsets and `WritePos`
// of every node. Returns the bytes written, 0 for no tree.
int32_t WriteExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer);

// The same in the linked form, which peers before engine version 3.04 read;
// the caller first turns arguments into operand links with
// LinkExpressionArguments.
int32_t WriteLinkedExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer);

// Builds a tree of pooled tokens from the argument form at the start of
// `buffer` and stores it in `root` (a tree held there before is released).
// Returns the number of bytes read. The bytes may come from a remote peer:
// a length, count or offset that does not fit the buffer, or nesting deeper
// than kMaxStreamDepth, raises VTDB_REMOTEINVREQUEST and leaves `root` null.
int32_t ReadExpressionTree(std::span<const uint8_t> buffer, TExpToken*& root);

inline constexpr int kMaxStreamDepth = 256;

// Moves the arguments of every function and predicate of the tree into
// `Left`, `Right` and `Third` links (and chains through `Right`) as the
// linked form expects, emptying `Args`.
void LinkExpressionArguments(TExpToken* root);

}  // namespace vt::tables
