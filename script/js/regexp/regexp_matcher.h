// The backtracking matcher over a compiled program's node tree.
//
// Bytes are read as Latin-1. Every step of the matcher is counted on the
// work meter, and its recursion is capped: a match that would go deeper
// spends the meter (ending the run as the step limit does) instead of
// exhausting the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "script/js/regexp/regexp_compiler.h"

namespace vt::script {

class TWorkMeter;

struct TGroupSpan {
  bool Set = false;  // false: the group took no part in the match
  size_t Start = 0;
  size_t Length = 0;
};

struct TMatchState {
  size_t Start = 0;  // of the match
  size_t End = 0;
  // False when the search was stopped by a class with an inverted range or a
  // back-reference to a group not set yet; there is no match then.
  bool Ok = true;
  uint32_t GroupsSet = 0;
  std::vector<TGroupSpan> Groups;  // group i at index i - 1
};

// Tries every position from `start` (at most the input's length) to the end
// of the input inclusive; true with the first match in `state`.
bool SearchRegExp(JSRegExp& program, std::string_view input, size_t start, TWorkMeter& meter, TMatchState& state);

}  // namespace vt::script
