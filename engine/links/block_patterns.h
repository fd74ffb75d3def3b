// Block patterns: a project may restrict link following to blocks of a page
// (a results table, a gallery area). A pattern holds no page text, only the
// page's tag structure: the sequence of "<table", "</table", "<td", "</td",
// "<div" and "</div" tags (any case, each matching any tag that begins so),
// coded 1 to 6 in that order. LocateBlocks checks that a page still has the
// structure the patterns were made from and finds, for each pattern, the
// element its structure context names.
//
// Pattern text (lines):
//   IntegrityData=<encoded signature of the page the patterns were made from>
//   pattern=<encoded fragment A>TAB<encoded fragment B>     (any number)
// A is the signature up to and including the block's opening tag, B the
// signature after its closing tag. Encoding: codes packed two per byte, the
// first in the high nibble (an odd count leaves the last low nibble 0, which
// decoding drops), then Base64.
//
// Result lines (added to the caller's list):
//   "Blocks=<n>"                       inserted first when the patterns ran
//   "Block=<start>:<length>"           one per block found (offsets in page)
//   "Error=<pattern line>"             a pattern that yields no block
//   "Warning=Page structure has been changed."
//   "Warning=Number of structure differencies ... Exiting..." (no blocks)
//
// Thread rule: plain functions over their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/links/doc_parse_state.h"  // TBlockRange

namespace vt::engine {

// LocateBlocks flags.
inline constexpr int32_t kBlockExactCheck = 1;
inline constexpr int32_t kBlockBase64 = 2;  // always applied
inline constexpr int32_t kBlockPacked = 4;
inline constexpr int32_t kBlockByPosition = 8;
inline constexpr int32_t kBlockDistanceCheck = 16;
// What the page writer passes.
inline constexpr int32_t kPageWriterBlockFlags = 29;
inline constexpr int32_t kPageWriterDistanceLimit = 90;

// Adds the result lines for `page` (the lower-cased page text) and one
// pattern text to `result`. Nothing is done for an empty page or pattern
// text or a null list (false). The result says whether the patterns ran
// (false when the distance limit stopped them).
bool LocateBlocks(std::string_view page, std::string_view patternText, int32_t distanceLimit, int32_t flags,
                  std::vector<std::string>* result);

// The structure signature of `page`: one code byte (1 to 6) per structure
// tag, left to right.
std::string StructureSignature(std::string_view page);

// A signature in the stored form (packed, Base64), as pattern texts hold it.
std::string EncodeStructureSignature(std::string_view codes);

// The edit distance between two signatures (an insertion, a deletion or a
// substitution of one code each costs 1). Memory linear in the shorter one,
// time its length over 64 times the longer one's.
int64_t StructureDistance(std::string_view a, std::string_view b);

// Orders blocks by start, the largest first: negative when `a` goes first.
int CompareBlockStarts(const TBlockRange& a, const TBlockRange& b);

}  // namespace vt::engine
