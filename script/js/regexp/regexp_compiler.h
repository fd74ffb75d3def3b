// Regular-expression programs: the pattern compiler and the node tree that the
// matcher walks.
//
// A program is made by CompileRegExp with a reference count of 1; whoever
// uses it beside its owner raises `RefCount` and calls ReleaseRegExp when
// done. Programs are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::script {

enum TRegExpOp : uint8_t {
  opEmpty = 0,
  opAlt = 1,
  opBol = 2,
  opEol = 3,
  opWordBoundary = 4,
  opNonWordBoundary = 5,
  opQuant = 6,
  opStar = 7,
  opPlus = 8,
  opOpt = 9,
  opLParen = 10,
  opRParen = 11,
  opDot = 12,
  opClass = 13,
  opDigit = 14,
  opNonDigit = 15,
  opAlnum = 16,
  opNonAlnum = 17,
  opSpace = 18,
  opNonSpace = 19,
  opBackref = 20,
  opFlat = 21,
  opFlat1 = 22,
  opJump = 23,
  opDotStar = 24,
  opEolOnly = 26,
  opDotStarMin = 38,
  opLParenNon = 39,
  opRParenNon = 40,
  opAssert = 41,
  opAssertNot = 42,
  opEnd = 43,
};

// Node flags.
enum : uint8_t {
  nfSingle = 2,     // matches exactly one character
  nfMinimal = 128,  // lazy quantifier
};

// Program flags.
enum : uint8_t {
  rfIgnoreCase = 1,
  rfGlobal = 2,
  rfMultiline = 4,
};

// One node. Every node is followed by `Next` (none: the enclosing chain ends
// and its continuation follows). Nodes live in their program's arena and
// keep their characters in its `Chars`, so that a pattern of many items
// costs a few allocations, not one or two per item.
struct TRegExpNode {
  TRegExpOp Op = opEmpty;
  uint8_t Flags = 0;
  uint8_t Char = 0;  // opFlat1: its character, also kept in the program's Chars
  TRegExpNode* Next = nullptr;
  // The quantified atom, a group's or look-ahead's body, an alternative.
  TRegExpNode* Kid = nullptr;
  // opAlt: the next alternative.
  TRegExpNode* Alt = nullptr;
  // opQuant and its shorthands: counts; Max 0 is unbounded.
  uint32_t Min = 0;
  uint32_t Max = 0;
  // opLParen, opBackref: the group number from 1; opClass: the index of
  // its bitmap in the program's `Classes`.
  uint32_t Group = 0;
  // opFlat, opFlat1: the characters; opClass: the class text between "[" and
  // "]". Where they start in the program's `Chars`, and how many.
  uint32_t TextAt = 0;
  uint32_t TextSize = 0;
  // opFlat joined from literal items that followed each other in the
  // pattern (PieceCount of them, their lengths in the program's `Pieces`
  // from PiecesAt): matching it costs what matching the items apart did,
  // one visit each. 0 for a single item.
  uint32_t PiecesAt = 0;
  uint32_t PieceCount = 0;
};

// A class's set of member bytes, built on its first use.
struct TRegExpClass {
  bool Built = false;
  bool Bad = false;  // a range ends below its start
  uint64_t Bits[4] = {0, 0, 0, 0};
};

// Nodes allocated in blocks that never move, so that links between them
// stay valid while the program grows.
class TRegExpNodeArena {
 public:
  // The first block holds this many nodes (at most a block's largest size);
  // before the first New.
  void SizeFirstBlock(size_t count) { firstBlock_ = count; }
  TRegExpNode* New(TRegExpOp op);
  // Takes back `node` when it is the last one made (a literal joined onto
  // the one before it), so that its place serves the next.
  void Drop(const TRegExpNode* node);

 private:
  std::vector<std::unique_ptr<TRegExpNode[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t firstBlock_ = 16;
};

struct JSRegExp {
  int RefCount = 1;
  uint32_t ParenCount = 0;
  uint8_t Flags = 0;
  TRegExpNode* Tree = nullptr;
  TRegExpNodeArena Nodes;  // owns every node of Tree
  std::string Chars;
  std::vector<uint8_t> Pieces;
  std::vector<TRegExpClass> Classes;

  std::string_view Text(const TRegExpNode& node) const { return {Chars.data() + node.TextAt, node.TextSize}; }
};

// The program for `pattern`, or null when the pattern or a character of
// `flagsText` (each must be "g", "i" or "m") is invalid. With `flat`, a
// non-empty pattern is taken as plain text.
JSRegExp* CompileRegExp(std::string_view pattern, std::string_view flagsText, bool flat);
// Lowers the count and frees the program at 0. Null is ignored.
void ReleaseRegExp(JSRegExp* program);

// Holds one reference to a program for as long as it lives.
class TRegExpHold {
 public:
  // Adopts the reference `program` already carries (as CompileRegExp's).
  static TRegExpHold Adopt(JSRegExp* program) { return TRegExpHold(program); }
  // Takes a further reference.
  static TRegExpHold Share(JSRegExp* program) {
    if (program) ++program->RefCount;
    return TRegExpHold(program);
  }
  TRegExpHold(TRegExpHold&& other) noexcept : program_(other.program_) { other.program_ = nullptr; }
  TRegExpHold& operator=(TRegExpHold&&) = delete;
  TRegExpHold(const TRegExpHold&) = delete;
  ~TRegExpHold() { ReleaseRegExp(program_); }
  JSRegExp* Get() const { return program_; }

 private:
  explicit TRegExpHold(JSRegExp* program) : program_(program) {}
  JSRegExp* program_;
};

}  // namespace vt::script
