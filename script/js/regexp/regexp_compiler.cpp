/*
 * Turns the text of a regular expression into the linked node tree that the matcher walks, and
 * manages that tree's memory and lifetime. CompileRegExp reads the flags, then either cuts plain
 * text into literal nodes or runs a recursive-descent parser through alternation, sequence,
 * quantified item and atom. The levels share one read position and fill one program: nodes come
 * from its arena, while literal and class characters go to one string that nodes refer to by
 * offset. Parsing must run left to right, because the groups opened so far decide how a numeric
 * escape is read.
 */
#include "script/js/regexp/regexp_compiler.h"

#include <algorithm>

#include "script/js/numbers.h"

namespace vt::script {
namespace {

// JoinLiteral stores the length of each run in one byte of Pieces, so a run must not be longer
// than this.
constexpr size_t kMaxRun = 255;
// Largest count accepted in braces; also stops the reading of a back-reference number long before
// it could overflow.
constexpr uint32_t kMaxCount = 65535;
// Groups and look-aheads nest at most this deep, so that neither the parser
// nor the matcher can be driven through the stack by a pattern.
constexpr int kMaxNesting = 200;

bool IsOctal(char c) {
  return c >= '0' && c <= '7';
}
bool IsDecimal(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsQuantifierStart(char c) {
  return c == '{' || c == '*' || c == '+' || c == '?';
}
// Characters that end a literal run.
bool EndsRun(char c) {
  switch (c) {
    case '|':
    case '^':
    case '$':
    case '{':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '.':
    case '[':
    case '\\':
    // Atom takes "}" as an ordinary literal, so here it merely splits a run: "a}b" is read as "a"
    // and "}b", which JoinLiteral puts together again.
    case '}':
      return true;
    default:
      return false;
  }
}

// Recursive-descent parser; any failure makes the whole pattern invalid.
class TPatternParser {
 public:
  TPatternParser(JSRegExp& program, std::string_view pattern) : program_(program), text_(pattern) {}

  bool Parse(TRegExpNode*& tree) {
    if (!Alternation(tree, 0)) return false;
    if (pos_ != text_.size()) return false;  // a ")" without its "("
    // The end node goes on the outermost chain. When the tree is an alternation, that is the
    // `Next` of its first opAlt, which the matcher goes on to after whichever alternative matched.
    TRegExpNode* end = New(opEnd);
    Append(tree, end);
    return true;
  }

 private:
  TRegExpNode* New(TRegExpOp op) { return program_.Nodes.New(op); }
  // Sets `node`'s characters to `text`, kept after the program's others.
  void SetText(TRegExpNode& node, std::string_view text) {
    node.TextAt = static_cast<uint32_t>(program_.Chars.size());
    node.TextSize = static_cast<uint32_t>(text.size());
    program_.Chars.append(text);
  }
  static bool IsLiteral(const TRegExpNode& node) { return node.Op == opFlat || node.Op == opFlat1; }
  // Joins the literal `item` onto the literal `tail` it follows (a run of
  // escaped characters becomes one node); false when either is something
  // else or their characters do not follow each other.
  bool JoinLiteral(TRegExpNode& tail, const TRegExpNode& item) {
    // A quantified literal is already wrapped in its quantifier's node here, so it fails this test
    // and keeps its own character.
    if (!IsLiteral(tail) || !IsLiteral(item) || item.Next) return false;
    if (tail.TextAt + tail.TextSize != item.TextAt) return false;
    std::vector<uint8_t>& pieces = program_.Pieces;
    // The first join records the tail's own length as piece one. For example "\n\tab" yields items
    // of 1, 1 and 2 characters, which end as one node with TextSize 4 and the pieces 1, 1, 2.
    if (tail.PieceCount == 0) {
      tail.PiecesAt = static_cast<uint32_t>(pieces.size());
      tail.PieceCount = 1;
      pieces.push_back(static_cast<uint8_t>(tail.TextSize));
    } else if (tail.PiecesAt + tail.PieceCount != pieces.size()) {
      return false;
    }
    pieces.push_back(static_cast<uint8_t>(item.TextSize));
    ++tail.PieceCount;
    tail.TextSize += item.TextSize;
    tail.Op = opFlat;
    // The matcher steps exactly one character per repetition over a node with this flag, which no
    // longer holds for the joined text.
    tail.Flags &= static_cast<uint8_t>(~nfSingle);
    return true;
  }
  static void Append(TRegExpNode*& head, TRegExpNode* node) {
    if (!head) {
      head = node;
      return;
    }
    TRegExpNode* last = head;
    while (last->Next) last = last->Next;
    last->Next = node;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Past the end this gives '\0', which a pattern may also contain as a character, so loops test
  // AtEnd as well.
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // alternative ("|" alternative)*
  bool Alternation(TRegExpNode*& result, int depth) {
    if (depth > kMaxNesting) return false;
    TRegExpNode* first = nullptr;
    if (!Alternative(first, depth)) return false;
    // A lone alternative is returned as its bare chain, without the cost of an opAlt node.
    if (Peek() != '|' || AtEnd()) {
      result = first;
      return true;
    }
    // "a|b|c" becomes three opAlt nodes linked by `Alt`, each with its alternative in `Kid`. What
    // follows the alternation is linked to the first one's `Next` only; the others leave theirs
    // null.
    TRegExpNode* head = New(opAlt);
    head->Kid = first;
    TRegExpNode* last = head;
    while (!AtEnd() && Peek() == '|') {
      ++pos_;
      TRegExpNode* body = nullptr;
      if (!Alternative(body, depth)) return false;
      TRegExpNode* alt = New(opAlt);
      alt->Kid = body;
      last->Alt = alt;
      last = alt;
    }
    result = head;
    return true;
  }

  bool Alternative(TRegExpNode*& head, int depth) {
    head = nullptr;
    // Items join at the sequence's tail, kept at hand: a walk from the head
    // for each would make a long pattern cost the square of its length.
    TRegExpNode* tail = nullptr;
    bool atStart = true;  // "$" here is opEolOnly
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      TRegExpNode* item = nullptr;
      if (!Item(item, depth, atStart)) return false;
      atStart = false;
      if (item == nullptr) continue;
      if (tail != nullptr && JoinLiteral(*tail, *item)) {
        // The joined item is the node made last, so the arena can take it back at once; its
        // characters stay in Chars as part of the tail's text.
        program_.Nodes.Drop(item);
        continue;
      }
      if (tail == nullptr) {
        head = item;
      } else {
        tail->Next = item;
      }
      tail = item;
      while (tail->Next) tail = tail->Next;
    }
    // An empty alternative, as in "a|" or "()", gets a node of its own, so the callers receive a
    // chain that is not null.
    if (!head) head = New(opEmpty);
    return true;
  }

  // Anchors and word boundaries return before the quantifier loop. In "^*" the "*" is therefore
  // met as the next item, where Atom rejects it and the pattern is invalid.
  bool Item(TRegExpNode*& item, int depth, bool atStart) {
    char c = Peek();
    if (c == '^') {
      ++pos_;
      item = New(opBol);
      return true;
    }
    if (c == '$') {
      ++pos_;
      item = New(atStart ? opEolOnly : opEol);
      return true;
    }
    if (c == '\\' && (Peek(1) == 'b' || Peek(1) == 'B')) {
      item = New(Peek(1) == 'b' ? opWordBoundary : opNonWordBoundary);
      pos_ += 2;
      return true;
    }
    if (!Atom(item, depth)) return false;
    // Quantifiers stack: "a+*" wraps the opPlus node in an opStar node. A "?" directly after a
    // quantifier is not seen here, since Quantifier has already taken it as the lazy mark.
    while (!AtEnd() && IsQuantifierStart(Peek())) {
      if (!Quantifier(item)) return false;
    }
    return true;
  }

  bool ReadCount(uint32_t& value) {
    if (!IsDecimal(Peek())) return false;
    uint64_t v = 0;
    while (IsDecimal(Peek())) {
      v = v * 10 + static_cast<uint64_t>(Peek() - '0');
      // Testing after each digit keeps `v` small however many digits follow. 65535 passes, while
      // 65536 makes the whole pattern invalid.
      if (v > kMaxCount) return false;
      ++pos_;
    }
    value = static_cast<uint32_t>(v);
    return true;
  }

  // Replaces `item` by a quantifier node that has the old item as its `Kid`. "{3}" gives Min 3 and
  // Max 3, "{2,5}" gives 2 and 5, "{2,}" gives 2 and 0. A brace without a leading count, as in
  // "a{b" or "a{,5}", is an error and not literal text.
  bool Quantifier(TRegExpNode*& item) {
    TRegExpNode* q = nullptr;
    char c = Peek();
    ++pos_;
    switch (c) {
      case '*':
        q = New(opStar);
        break;
      case '+':
        q = New(opPlus);
        q->Min = 1;
        break;
      case '?':
        q = New(opOpt);
        q->Max = 1;
        break;
      default: {  // "{n}", "{n,}", "{n,m}"
        uint32_t low = 0, high = 0;
        bool bounded = true;
        if (!ReadCount(low)) return false;
        if (Peek() == ',') {
          ++pos_;
          if (Peek() == '}') {
            bounded = false;
          } else if (!ReadCount(high) || high < low) {
            return false;
          }
        } else {
          high = low;
        }
        if (Peek() != '}') return false;
        ++pos_;
        // Max 0 means unbounded to the matcher, so an upper bound of zero has no representation in
        // a node.
        if (bounded && high == 0) return false;  // "{0}", "{0,0}"
        q = New(opQuant);
        q->Min = low;
        q->Max = bounded ? high : 0;
      }
    }
    if (Peek() == '?') {
      ++pos_;
      q->Flags |= nfMinimal;
    }
    q->Kid = item;
    item = q;
    return true;
  }

  TRegExpNode* Char(char c) {
    TRegExpNode* node = New(opFlat1);
    // The byte is kept in Chars as well as in the node, because JoinLiteral needs neighbouring
    // literals to lie side by side there.
    SetText(*node, std::string_view(&c, 1));
    node->Char = static_cast<uint8_t>(c);
    node->Flags |= nfSingle;
    return node;
  }

  TRegExpNode* Single(TRegExpOp op) {
    TRegExpNode* node = New(op);
    // Lets the matcher measure a repetition of this node in a simple loop instead of recursing for
    // each character.
    node->Flags |= nfSingle;
    return node;
  }

  // A literal run from the current position; the caller has ensured it is
  // not empty.
  TRegExpNode* Run() {
    size_t start = pos_;
    // The first character is taken untested, which lets Escape start a run at a special character:
    // "\.com" gives the run ".com".
    ++pos_;
    while (!AtEnd() && !EndsRun(Peek()) && pos_ - start < kMaxRun) ++pos_;
    // A quantifier binds to one character only, so the last one is given back. "abc*" gives the
    // run "ab", and the next call reads "c" alone for the "*" to wrap.
    if (pos_ - start > 1 && !AtEnd() && IsQuantifierStart(Peek())) --pos_;
    if (pos_ - start == 1) return Char(text_[start]);
    TRegExpNode* node = New(opFlat);
    SetText(*node, text_.substr(start, pos_ - start));
    return node;
  }

  bool Group(TRegExpNode*& item, int depth) {
    ++pos_;  // "("
    TRegExpNode* node = nullptr;
    bool empty = false;
    if (Peek() == '?') {
      char kind = Peek(1);
      pos_ += 2;
      if (kind == ':') {
        node = New(opLParenNon);
      } else if (kind == '=') {
        node = New(opAssert);
      } else if (kind == '!') {
        node = New(opAssertNot);
      } else {
        // "(?" with anything else: a group that matches the empty string.
        node = New(opEmpty);
        empty = true;
      }
    } else {
      node = New(opLParen);
      // Numbered at the "(", before the body is parsed, so an outer group comes before its inner
      // ones: in "((a)b)" the outer is 1 and the inner 2. The matcher sizes its group list from
      // the final count.
      node->Group = ++program_.ParenCount;
    }
    TRegExpNode* body = nullptr;
    if (!Alternation(body, depth + 1)) return false;
    if (Peek() != ')' || AtEnd()) return false;
    ++pos_;
    // The body of an unknown "(?" kind has still been parsed, so errors in it count and capturing
    // groups inside it have taken numbers, but it is left out of the tree.
    if (!empty) node->Kid = body;
    item = node;
    return true;
  }

  bool Atom(TRegExpNode*& item, int depth) {
    char c = Peek();
    switch (c) {
      case '(':
        return Group(item, depth);
      case '.':
        ++pos_;
        // ".*" and ".*?" are folded into a single node here, before Item looks for quantifiers.
        // Any further quantifier then wraps that node.
        if (Peek() == '*') {
          ++pos_;
          if (Peek() == '?') {
            ++pos_;
            item = New(opDotStarMin);
          } else {
            item = New(opDotStar);
          }
          return true;
        }
        item = Single(opDot);
        return true;
      case '[': {
        size_t close = pos_ + 1;
        while (close < text_.size() && !(text_[close] == ']' && text_[close - 1] != '\\')) ++close;
        if (close >= text_.size()) return false;
        item = Single(opClass);
        SetText(*item, text_.substr(pos_ + 1, close - pos_ - 1));
        // Just the text is stored now; the matcher builds the bitmap on first use. A reversed
        // range such as "[z-a]" thus compiles, and shows up as an error while matching.
        item->Group = static_cast<uint32_t>(program_.Classes.size());
        program_.Classes.emplace_back();
        pos_ = close + 1;
        return true;
      }
      case '\\':
        return Escape(item);
      case '*':
      case '+':
      case '?':
      case '{':
      case ')':
        return false;  // nothing to repeat, or a ")" without "("
      default:
        item = Run();
        return true;
    }
  }

  // Octal digits while the value stays at most 377.
  uint32_t Octal(size_t maxDigits) {
    uint32_t value = 0;
    for (size_t n = 0; n < maxDigits && IsOctal(Peek()); ++n) {
      uint32_t next = value * 8 + static_cast<uint32_t>(Peek() - '0');
      if (next > 377) break;
      value = next;
      ++pos_;
    }
    return value;
  }

  bool Escape(TRegExpNode*& item) {
    ++pos_;  // "\"
    if (AtEnd()) return false;
    char c = Peek();
    if (c == '0') {
      ++pos_;
      item = Char(static_cast<char>(Octal(SIZE_MAX) % 256));
      return true;
    }
    if (IsDecimal(c)) {
      size_t digitsEnd = pos_;
      uint64_t number = 0;
      while (digitsEnd < text_.size() && IsDecimal(text_[digitsEnd]) && number <= kMaxCount) {
        number = number * 10 + static_cast<uint64_t>(text_[digitsEnd] - '0');
        ++digitsEnd;
      }
      // One digit is a back-reference whatever groups exist; a longer number is one only if that
      // many groups have been opened to its left. "\12" after twelve groups refers to group 12,
      // otherwise it is octal 12, the character 10.
      if (digitsEnd - pos_ == 1 || number <= program_.ParenCount) {
        item = New(opBackref);
        item->Group = static_cast<uint32_t>(number);
        pos_ = digitsEnd;
        return true;
      }
      // "\8..." that is no back-reference is a literal run from the "8".
      item = IsOctal(c) ? Char(static_cast<char>(Octal(SIZE_MAX) % 256)) : Run();
      return true;
    }
    switch (c) {
      case 'd':
        ++pos_;
        item = Single(opDigit);
        return true;
      case 'D':
        ++pos_;
        item = Single(opNonDigit);
        return true;
      case 'w':
        ++pos_;
        item = Single(opAlnum);
        return true;
      case 'W':
        ++pos_;
        item = Single(opNonAlnum);
        return true;
      case 's':
        ++pos_;
        item = Single(opSpace);
        return true;
      case 'S':
        ++pos_;
        item = Single(opNonSpace);
        return true;
      case 'f':
        ++pos_;
        item = Char(12);
        return true;
      case 'n':
        ++pos_;
        item = Char(10);
        return true;
      case 'r':
        ++pos_;
        item = Char(13);
        return true;
      case 't':
        ++pos_;
        item = Char(9);
        return true;
      case 'v':
        ++pos_;
        item = Char(11);
        return true;
      case 'c':
        if (IsLetter(Peek(1))) {
          // Clearing bit 0x20 makes the letter upper case, and the XOR maps it to its control
          // code: "\cj" and "\cJ" both go 0x4A to 0x0A. Without a letter, the text from the "c" on
          // is literal.
          item = Char(static_cast<char>((Peek(1) & ~0x20) ^ 64));
          pos_ += 2;
          return true;
        }
        break;
      case 'x':
        if (IsHexDigit(Peek(1)) && IsHexDigit(Peek(2))) {
          item = Char(static_cast<char>(HexDigitValue(Peek(1)) * 16 + HexDigitValue(Peek(2))));
          pos_ += 3;
        } else {
          ++pos_;
          item = Char('x');
        }
        return true;
      case 'u':
        if (IsHexDigit(Peek(1)) && IsHexDigit(Peek(2)) && IsHexDigit(Peek(3)) && IsHexDigit(Peek(4))) {
          item = Char(static_cast<char>(HexDigitValue(Peek(3)) * 16 + HexDigitValue(Peek(4))));
          pos_ += 5;
          return true;
        }
        break;
      default:
        break;
    }
    item = Run();  // a literal run that starts at the escaped character
    return true;
  }

  JSRegExp& program_;
  std::string_view text_;
  size_t pos_ = 0;
};

// Repeated letters are accepted, as they set the same bit again. On failure `flags` may be partly
// filled.
bool ReadFlags(std::string_view text, uint8_t& flags) {
  flags = 0;
  for (char c : text) {
    switch (c) {
      case 'i':
        flags |= rfIgnoreCase;
        break;
      case 'g':
        flags |= rfGlobal;
        break;
      case 'm':
        flags |= rfMultiline;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Plain text as literal runs of at most 255 characters.
void FlatChain(JSRegExp& program, std::string_view text) {
  program.Chars.assign(text);
  // `link` is the place that receives the next node: first Tree, then the `Next` of the node just
  // made. 300 characters give runs of 255 and 45.
  TRegExpNode** link = &program.Tree;
  for (size_t at = 0; at < text.size(); at += kMaxRun) {
    const size_t size = std::min(kMaxRun, text.size() - at);
    TRegExpNode* node = program.Nodes.New(size == 1 ? opFlat1 : opFlat);
    // Offsets into the pattern serve directly as offsets into Chars, since Chars holds the whole
    // pattern unchanged.
    node->TextAt = static_cast<uint32_t>(at);
    node->TextSize = static_cast<uint32_t>(size);
    if (node->Op == opFlat1) {
      node->Char = static_cast<uint8_t>(text[at]);
      node->Flags |= nfSingle;
    }
    *link = node;
    link = &node->Next;
  }
  *link = program.Nodes.New(opEnd);
}

}  // namespace

JSRegExp* CompileRegExp(std::string_view pattern, std::string_view flagsText, bool flat) {
  // Node positions in the program's texts are 32-bit.
  if (pattern.size() >= UINT32_MAX) return nullptr;
  auto program = std::make_unique<JSRegExp>();
  if (!ReadFlags(flagsText, program->Flags)) return nullptr;
  // Literal and class texts together are never longer than the pattern;
  // most short patterns make a node or two per character.
  program->Chars.reserve(pattern.size());
  program->Nodes.SizeFirstBlock(std::min<size_t>(pattern.size() + 2, 16));
  // An empty pattern goes to the parser even when `flat` is set, and becomes an opEmpty node
  // followed by opEnd.
  if (flat && !pattern.empty()) {
    FlatChain(*program, pattern);
  } else {
    TPatternParser parser(*program, pattern);
    if (!parser.Parse(program->Tree)) return nullptr;
  }
  return program.release();
}

TRegExpNode* TRegExpNodeArena::New(TRegExpOp op) {
  // Also true on the very first call, when both are 0. `used_` and `capacity_` describe the newest
  // block only.
  if (used_ == capacity_) {
    // Blocks grow with the pattern: a short one takes one small block, a
    // long one a handful.
    constexpr size_t kLargestBlock = 4096;
    capacity_ =
        blocks_.empty() ? std::clamp<size_t>(firstBlock_, 1, kLargestBlock) : std::min(capacity_ * 2, kLargestBlock);
    blocks_.push_back(std::make_unique<TRegExpNode[]>(capacity_));
    used_ = 0;
  }
  // The slot may have been handed out before and taken back by Drop, so it is reset to defaults
  // before use.
  TRegExpNode* node = &blocks_.back()[used_++];
  *node = TRegExpNode();
  node->Op = op;
  return node;
}

void TRegExpNodeArena::Drop(const TRegExpNode* node) {
  // The check on `used_` comes first because `blocks_` may be empty. A node that is not the newest
  // stays where it is until the program is freed.
  if (used_ > 0 && node == &blocks_.back()[used_ - 1]) --used_;
}

void ReleaseRegExp(JSRegExp* program) {
  // Deleting the program frees its arena and with it the whole tree, so no node pointer may be
  // kept beyond the last reference.
  if (program && --program->RefCount <= 0) delete program;
}

}  // namespace vt::script
