#include "script/js/regexp/regexp_matcher.h"

#include "script/js/char_table.h"
#include "script/js/numbers.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

// Each frame of the matcher holds little, but sanitizer builds and small
// thread stacks call for a margin; this many nested attempts stay far below
// a megabyte.
constexpr int kMaxDepth = 5000;
// Units of work (see TWorkMeter) of one visit to a node of the pattern: a
// visit is a call with its continuation and group bookkeeping, several
// times the cost of a character measured by a quantifier's run, so that a
// pattern that backtracks pays about what a script's instructions do for
// the same time.
constexpr uint64_t kNodeVisitUnits = 4;

bool IsLineBreak(uint8_t c) {
  return c == '\n' || c == '\r';
}

bool SameIgnoringCase(uint8_t a, uint8_t b) {
  if (a == b) return true;
  uint8_t ua = kLatinUpper[a], ub = kLatinUpper[b];
  return ua == ub || kLatinLower[ua] == kLatinLower[ub];
}

void SetBit(TRegExpClass& set, uint8_t c) {
  set.Bits[c >> 6] |= uint64_t{1} << (c & 63);
}
bool HasBit(const TRegExpClass& set, uint8_t c) {
  return (set.Bits[c >> 6] >> (c & 63)) & 1;
}

// Reads the members of a class text; each is a byte or a set of bytes.
class TClassReader {
 public:
  explicit TClassReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  void Skip() { ++pos_; }

  // One member: a byte (true, in `c`) or a set escape (false, `set` its letter).
  bool Member(uint8_t& c, char& set) {
    set = 0;
    char first = text_[pos_++];
    if (first != '\\' || AtEnd()) {
      c = static_cast<uint8_t>(first);
      return true;
    }
    char e = text_[pos_++];
    switch (e) {
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
        set = e;
        return false;
      case 'b':
        c = 8;
        return true;
      case 'f':
        c = 12;
        return true;
      case 'n':
        c = 10;
        return true;
      case 'r':
        c = 13;
        return true;
      case 't':
        c = 9;
        return true;
      case 'v':
        c = 11;
        return true;
      case 'c':
        if ((Peek() >= 'a' && Peek() <= 'z') || (Peek() >= 'A' && Peek() <= 'Z')) {
          c = static_cast<uint8_t>((text_[pos_++] & ~0x20) ^ 64);
        } else {
          c = 'c';
        }
        return true;
      case 'x':
        if (IsHexDigit(Peek()) && IsHexDigit(Peek(1))) {
          c = static_cast<uint8_t>(HexDigitValue(Peek()) * 16 + HexDigitValue(Peek(1)));
          pos_ += 2;
        } else {
          c = 'x';
        }
        return true;
      case 'u':
        if (IsHexDigit(Peek()) && IsHexDigit(Peek(1)) && IsHexDigit(Peek(2)) && IsHexDigit(Peek(3))) {
          c = static_cast<uint8_t>(HexDigitValue(Peek(2)) * 16 + HexDigitValue(Peek(3)));
          pos_ += 4;
        } else {
          c = 'u';
        }
        return true;
      default:
        if (e >= '0' && e <= '7') {
          uint32_t value = static_cast<uint32_t>(e - '0');
          for (int n = 1; n < 3 && Peek() >= '0' && Peek() <= '7'; ++n) {
            uint32_t next = value * 8 + static_cast<uint32_t>(Peek() - '0');
            if (next > 377) break;
            value = next;
            ++pos_;
          }
          c = static_cast<uint8_t>(value % 256);
        } else {
          c = static_cast<uint8_t>(e);
        }
        return true;
    }
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool InSet(char set, uint8_t c) {
  switch (set) {
    case 'd':
      return HasCharFlag(c, kCharDigit);
    case 'D':
      return !HasCharFlag(c, kCharDigit);
    case 's':
      return HasCharFlag(c, kCharSpace);
    case 'S':
      return !HasCharFlag(c, kCharSpace);
    case 'w':
      return HasCharFlag(c, kCharWord);
    default:
      return !HasCharFlag(c, kCharWord);  // 'W'
  }
}

// Builds the bitmap of a class from its text on its first use.
void BuildClass(TRegExpClass& bitmap, std::string_view text, bool ignoreCase) {
  bitmap.Built = true;
  TClassReader reader(text);
  bool negated = false;
  if (reader.Peek() == '^' && !reader.AtEnd()) {
    negated = true;
    reader.Skip();
  }
  bool members[256] = {};
  auto add = [&](uint8_t c) {
    members[c] = true;
    if (ignoreCase) {
      members[kLatinUpper[c]] = true;
      members[kLatinLower[kLatinUpper[c]]] = true;
    }
  };
  while (!reader.AtEnd()) {
    uint8_t low = 0;
    char set = 0;
    if (!reader.Member(low, set)) {
      for (int c = 0; c < 256; ++c) {
        if (InSet(set, static_cast<uint8_t>(c))) members[c] = true;
      }
      continue;
    }
    // "a-b" is a range unless the "-" is the last character.
    if (reader.Peek() == '-' && !reader.AtEnd()) {
      reader.Skip();
      if (reader.AtEnd()) {
        add(low);
        add('-');
        continue;
      }
      uint8_t high = 0;
      if (!reader.Member(high, set)) {
        // "a-\d": the "-" stands for itself.
        add(low);
        add('-');
        for (int c = 0; c < 256; ++c) {
          if (InSet(set, static_cast<uint8_t>(c))) members[c] = true;
        }
        continue;
      }
      if (high < low) {
        bitmap.Bad = true;
        return;
      }
      for (int c = low; c <= high; ++c) add(static_cast<uint8_t>(c));
      continue;
    }
    add(low);
  }
  for (int c = 0; c < 256; ++c) {
    if (members[c] != negated) SetBit(bitmap, static_cast<uint8_t>(c));
  }
}

enum class TContKind { kSequence, kCloseGroup, kRepeat, kAssertEnd };

// What follows the end of a chain: the rest of an enclosing chain, the end of
// a group, another repetition, or the end of a look-ahead.
struct TCont {
  TContKind Kind;
  TRegExpNode* Node;  // the group, quantifier or node to go on with
  const TCont* Up;
  uint32_t Count = 0;    // kRepeat: repetitions done, this one included
  size_t IterStart = 0;  // kRepeat: where this repetition began
};

class TMatcher {
 public:
  TMatcher(JSRegExp& program, std::string_view input, TWorkMeter& meter, TMatchState& state)
      : program_(program),
        input_(input),
        meter_(meter),
        state_(state),
        ignoreCase_(program.Flags & rfIgnoreCase),
        multiline_(program.Flags & rfMultiline) {}

  bool At(size_t pos) {
    state_.GroupsSet = 0;
    for (TGroupSpan& g : state_.Groups) g = TGroupSpan();
    if (!Run(program_.Tree, pos, nullptr)) return false;
    state_.Start = pos;
    return true;
  }

 private:
  class TDepth {
   public:
    explicit TDepth(TMatcher& m) : m_(m) {
      if (++m_.depth_ > kMaxDepth) m_.meter_.Exhaust("RegExp");
    }
    ~TDepth() { --m_.depth_; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

   private:
    TMatcher& m_;
  };

  uint8_t At8(size_t pos) const { return static_cast<uint8_t>(input_[pos]); }
  bool IsWordAt(size_t pos) const { return pos < input_.size() && HasCharFlag(At8(pos), kCharWord); }

  // Whether the single-character node matches the byte at `pos`.
  bool One(TRegExpNode& node, size_t pos) {
    if (pos >= input_.size()) return false;
    uint8_t c = At8(pos);
    switch (node.Op) {
      case opDot:
      case opDotStar:
      case opDotStarMin:
        return !IsLineBreak(c);
      case opDigit:
        return HasCharFlag(c, kCharDigit);
      case opNonDigit:
        return !HasCharFlag(c, kCharDigit);
      case opAlnum:
        return HasCharFlag(c, kCharWord);
      case opNonAlnum:
        return !HasCharFlag(c, kCharWord);
      case opSpace:
        return HasCharFlag(c, kCharSpace);
      case opNonSpace:
        return !HasCharFlag(c, kCharSpace);
      case opFlat1:
        return ignoreCase_ ? SameIgnoringCase(c, node.Char) : c == node.Char;
      case opClass: {
        TRegExpClass& set = program_.Classes[node.Group];
        if (!set.Built) BuildClass(set, program_.Text(node), ignoreCase_);
        if (set.Bad) {
          state_.Ok = false;
          return false;
        }
        return HasBit(set, c);
      }
      default:
        return false;
    }
  }

  bool Text(std::string_view text, size_t pos) const {
    if (input_.size() - pos < text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      uint8_t a = At8(pos + i), b = static_cast<uint8_t>(text[i]);
      if (ignoreCase_ ? !SameIgnoringCase(a, b) : a != b) return false;
    }
    return true;
  }

  // Where a literal node matched at `pos` ends; npos when it does not match.
  // A node joined from several items costs a visit for each item reached,
  // as the items cost apart.
  size_t Flat(const TRegExpNode& node, size_t pos) {
    std::string_view text = program_.Text(node);
    if (node.PieceCount == 0) return Text(text, pos) ? pos + text.size() : std::string_view::npos;
    for (uint32_t i = 0; i < node.PieceCount; ++i) {
      if (i > 0) meter_.Add(kNodeVisitUnits);
      const std::string_view piece = text.substr(0, program_.Pieces[node.PiecesAt + i]);
      if (!Text(piece, pos)) return std::string_view::npos;
      pos += piece.size();
      text.remove_prefix(piece.size());
    }
    return pos;
  }

  // Runs the chain from `node`, then the continuations `k`.
  bool Run(TRegExpNode* node, size_t pos, const TCont* k) {
    TDepth depth(*this);
    for (;;) {
      meter_.Add(kNodeVisitUnits);
      if (!state_.Ok) return false;
      if (!node) {
        if (!k) {
          state_.End = pos;
          return true;
        }
        switch (k->Kind) {
          case TContKind::kSequence:
            node = k->Node;
            k = k->Up;
            continue;
          case TContKind::kCloseGroup:
            return CloseGroup(*k, pos);
          case TContKind::kRepeat:
            // A repetition that consumed nothing ends the repeating.
            if (pos == k->IterStart) return Run(k->Node->Next, pos, k->Up);
            return Repeat(*k->Node, k->Count, pos, k->Up);
          case TContKind::kAssertEnd:
            return true;
        }
      }
      TRegExpNode& n = *node;
      switch (n.Op) {
        case opEmpty:
        case opJump:
        case opEnd:
        case opLParenNon:
        case opRParenNon:
        case opRParen:
          if (n.Op == opLParenNon && n.Kid) {
            TCont after{TContKind::kSequence, n.Next, k};
            return Run(n.Kid, pos, &after);
          }
          break;
        case opBol:
          if (!(pos == 0 || (multiline_ && IsLineBreak(At8(pos - 1))))) return false;
          break;
        case opEol:
        case opEolOnly:
          if (!(pos == input_.size() || (multiline_ && IsLineBreak(At8(pos))))) return false;
          break;
        case opWordBoundary:
        case opNonWordBoundary: {
          bool before = pos > 0 && IsWordAt(pos - 1);
          bool differ = before != IsWordAt(pos);
          if (differ != (n.Op == opWordBoundary)) return false;
          break;
        }
        case opFlat:
          pos = Flat(n, pos);
          if (pos == std::string_view::npos) return false;
          break;
        case opBackref: {
          if (n.Group > state_.GroupsSet || n.Group > state_.Groups.size()) {
            state_.Ok = false;
            return false;
          }
          const TGroupSpan& g = state_.Groups[n.Group - 1];
          if (g.Set) {
            if (!Text(input_.substr(g.Start, g.Length), pos)) return false;
            pos += g.Length;
          }
          break;
        }
        case opAlt:
          return Alternatives(n, pos, k);
        case opLParen:
          return OpenGroup(n, pos, k);
        case opAssert:
        case opAssertNot: {
          uint32_t savedSet = state_.GroupsSet;
          TCont end{TContKind::kAssertEnd, nullptr, nullptr};
          bool found = Run(n.Kid, pos, &end);
          if (!state_.Ok) return false;
          if (found != (n.Op == opAssert)) return false;
          if (!found) state_.GroupsSet = savedSet;
          break;
        }
        case opDotStar:
        case opDotStarMin:
          return Run1(n, 0, 0, n.Op == opDotStarMin, pos, k);
        case opStar:
        case opPlus:
        case opOpt:
        case opQuant:
          if (n.Kid->Flags & nfSingle && !n.Kid->Next) {
            return Run1(*n.Kid, n.Min, n.Max, n.Flags & nfMinimal, pos, k, n.Next);
          }
          return Repeat(n, 0, pos, k);
        default:
          if (!One(n, pos)) return false;
          ++pos;
      }
      node = n.Next;
    }
  }

  bool Alternatives(TRegExpNode& first, size_t pos, const TCont* k) {
    TCont after{TContKind::kSequence, first.Next, k};
    for (TRegExpNode* alt = &first; alt; alt = alt->Alt) {
      uint32_t savedSet = state_.GroupsSet;
      if (Run(alt->Kid, pos, &after)) return true;
      if (!state_.Ok) return false;
      state_.GroupsSet = savedSet;
    }
    return false;
  }

  bool OpenGroup(TRegExpNode& group, size_t pos, const TCont* k) {
    TGroupSpan& g = state_.Groups[group.Group - 1];
    TGroupSpan saved = g;
    uint32_t savedSet = state_.GroupsSet;
    g.Start = pos;
    if (state_.GroupsSet < group.Group) state_.GroupsSet = group.Group;
    TCont close{TContKind::kCloseGroup, &group, k};
    if (Run(group.Kid, pos, &close)) return true;
    state_.Groups[group.Group - 1] = saved;
    state_.GroupsSet = savedSet;
    return false;
  }

  bool CloseGroup(const TCont& close, size_t pos) {
    TGroupSpan& g = state_.Groups[close.Node->Group - 1];
    TGroupSpan saved = g;
    g.Set = true;
    g.Length = pos - g.Start;
    if (Run(close.Node->Next, pos, close.Up)) return true;
    state_.Groups[close.Node->Group - 1] = saved;
    return false;
  }

  // Repetitions of a quantifier's atom after `done` of them, at `pos`.
  bool Repeat(TRegExpNode& q, uint32_t done, size_t pos, const TCont* k) {
    bool more = q.Max == 0 || done < q.Max;
    TCont again{TContKind::kRepeat, &q, k, done + 1, pos};
    if (done < q.Min) return Run(q.Kid, pos, &again);
    if (q.Flags & nfMinimal) {
      if (Run(q.Next, pos, k)) return true;
      if (!state_.Ok || !more) return false;
      return Run(q.Kid, pos, &again);
    }
    if (more && Run(q.Kid, pos, &again)) return true;
    if (!state_.Ok) return false;
    return Run(q.Next, pos, k);
  }

  // A quantifier over one character: the run is measured once and the
  // continuation tried at each length, longest first (or shortest first
  // when minimal), without recursing per character.
  bool Run1(TRegExpNode& atom, uint32_t min, uint32_t max, bool minimal, size_t pos, const TCont* k,
            TRegExpNode* next = nullptr) {
    if (atom.Op == opDotStar || atom.Op == opDotStarMin) next = atom.Next;
    size_t limit = max == 0 ? input_.size() - pos : std::min<size_t>(max, input_.size() - pos);
    size_t count = 0;
    while (count < limit && One(atom, pos + count)) {
      ++count;
      meter_.Add();
    }
    // ".*?" may also stop right at the first line break.
    if (!state_.Ok || count < min) return false;
    if (minimal) {
      for (size_t c = min; c <= count; ++c) {
        if (Run(next, pos + c, k)) return true;
        if (!state_.Ok) return false;
      }
      return false;
    }
    for (size_t c = count + 1; c-- > min;) {
      if (Run(next, pos + c, k)) return true;
      if (!state_.Ok) return false;
    }
    return false;
  }

  JSRegExp& program_;
  std::string_view input_;
  TWorkMeter& meter_;
  TMatchState& state_;
  bool ignoreCase_;
  bool multiline_;
  int depth_ = 0;
};

}  // namespace

bool SearchRegExp(JSRegExp& program, std::string_view input, size_t start, TWorkMeter& meter, TMatchState& state) {
  state = TMatchState();
  state.Groups.resize(program.ParenCount);
  TMatcher matcher(program, input, meter, state);
  for (size_t pos = std::min(start, input.size()); pos <= input.size(); ++pos) {
    if (matcher.At(pos)) return true;
    if (!state.Ok) return false;
  }
  return false;
}

}  // namespace vt::script
