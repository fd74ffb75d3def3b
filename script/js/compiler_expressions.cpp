// Expressions: an operator-precedence loop with an explicit operator stack.
#include <vector>

#include "script/js/compiler.h"
#include "script/js/errors.h"

namespace vt::script {

namespace {

// Precedences. "&&" binds tighter than "||", and "&" tighter than "^" tighter
// than "|", as ECMAScript groups them: a || b && c is a || (b && c).
constexpr double kPrefix = 10;
// The lowest precedence in use, so a held-back assignment waits until all that binds tighter to
// its right is written. Expression ends by flushing with -1, which lies below even this.
constexpr double kAssign = 1;
constexpr double kLogicalOr = 1.4;
constexpr double kLogicalAnd = 1.5;

struct TBinary {
  TTokenCode Token;
  uint8_t Op;
  double Precedence;
};

// "&&", "||" and "?" have no row here because they need jumps, which Expression writes itself. "+"
// and "-" also stand in kPrefixes; whether an operand precedes the token decides which table is
// asked.
constexpr TBinary kBinaries[] = {
    {tkStar, oc_multiply, 9},
    {tkSlash, oc_divide, 9},
    {tkPercent, oc_modulo, 9},
    {tkPlus, oc_plus, 8},
    {tkMinus, oc_minus, 8},
    {tkShiftLeft, oc_leftshift, 7},
    {tkShiftRight, oc_rightshift, 7},
    {tkUnsignedShiftRight, oc_unsignedrightshift, 7},
    {tkGreater, oc_greaterthan, 6},
    {tkLess, oc_lessthan, 6},
    {tkLessEqual, oc_lessthanequal, 6},
    {tkGreaterEqual, oc_greaterthanequal, 6},
    {tkInstanceof, oc_instanceof, 6},
    {tkIn, oc_in, 6},
    {tkEqual, oc_equal, 5},
    {tkNotEqual, oc_notequal, 5},
    {tkStrictEqual, oc_strictequal, 5},
    {tkStrictNotEqual, oc_strictnotequal, 5},
    {tkBitAnd, oc_bitwiseand, 4.3},
    {tkBitXor, oc_bitwisexor, 4.2},
    {tkBitOr, oc_bitwiseor, 4.1},
};

// Op is an int so that -1 stays distinct from every uint8_t opcode; it travels on in TOpr::Extra.
struct TAssignment {
  TTokenCode Token;
  int Op;  // -1 for "="
};

constexpr TAssignment kAssignments[] = {
    {tkAssign, -1},
    {tkPlusAssign, oc_plus},
    {tkMinusAssign, oc_minus},
    {tkStarAssign, oc_multiply},
    {tkSlashAssign, oc_divide},
    {tkPercentAssign, oc_modulo},
    {tkShiftLeftAssign, oc_leftshift},
    {tkShiftRightAssign, oc_rightshift},
    {tkUnsignedShiftRightAssign, oc_unsignedrightshift},
    {tkAndAssign, oc_bitwiseand},
    {tkOrAssign, oc_bitwiseor},
    {tkXorAssign, oc_bitwisexor},
};

struct TPrefix {
  TTokenCode Token;
  uint8_t Op;
};

constexpr TPrefix kPrefixes[] = {
    {tkNot, oc_logicalnot}, {tkTilde, oc_bitwisenot}, {tkDelete, oc_delete},    {tkVoid, oc_void},
    {tkTypeof, oc_typeof},  {tkIncrement, oc_preinc}, {tkDecrement, oc_predec}, {tkPlus, oc_uplus},
    {tkMinus, oc_uminus},   {tkNew, oc_new},
};

const TBinary* FindBinary(TTokenCode code) {
  for (const auto& row : kBinaries)
    if (row.Token == code) return &row;
  return nullptr;
}
const TAssignment* FindAssignment(TTokenCode code) {
  for (const auto& row : kAssignments)
    if (row.Token == code) return &row;
  return nullptr;
}
const TPrefix* FindPrefix(TTokenCode code) {
  for (const auto& row : kPrefixes)
    if (row.Token == code) return &row;
  return nullptr;
}

}  // namespace

void CParser::EmitOperator(const TOpr& op) {
  switch (op.Op) {
    case oc_and:
    case oc_or:
      // The jump was written right after the left operand. Its target is known only now that the
      // right operand's code is complete.
      Code->Patch(op.Extra, Code->Here());
      Code->Emit(oc_getval);
      return;
    case oc_setvar:
      // "a += 2" becomes a, dup, 2, plus, setvar. The dup was written when the operator was read,
      // so one copy feeds the arithmetic and the other remains as the target.
      if (op.Extra >= 0) Code->Emit(static_cast<uint8_t>(op.Extra));
      Code->Emit(oc_setvar);
      return;
    case oc_new:
      // A "new" still pending here had no argument list, so its count is 0. With a list, as in
      // "new X(1)", the call branch of Expression has already taken it off the stack.
      Code->EmitJump(oc_new, 0);
      return;
    default:
      Code->Emit(op.Op);
  }
}

// Writes held-back operators from the top of the stack down to the given precedence. Inclusive
// also writes equals, which groups to the left: in a - b - c the second "-" forces out the first.
// Exclusive keeps equals, which groups to the right: in a = b = c both stay until c is written.
void CParser::EmitPending(TOprStack& ops, double precedence, bool inclusive) {
  while (!ops.empty() && (inclusive ? ops.back().Precedence >= precedence : ops.back().Precedence > precedence)) {
    // Copied before the pop, because back() refers into the stack itself.
    TOpr op = ops.back();
    ops.pop_back();
    EmitOperator(op);
  }
}

// Operands are written as they are read, operators when a weaker one or the end arrives.
// haveOperand tells which of the two may come next, and callable whether ".", "[" or "(" may
// extend the operand just read. The ending token is left for the caller, who must check it. An
// empty expression writes nothing and returns false, which "for (;;)" accepts and most callers
// turn into a failure.
bool CParser::Expression(const TExprFlags& flags) {
  TNestingGuard guard(*this);
  const int start = Code->Here();
  TOprStack ops;
  bool haveOperand = false;
  bool callable = false;
  for (;;) {
    const TTokenCode t = Token.Code;
    if (t == tkEnd || t == tkSemicolon) break;
    if (t == tkRightParen || t == tkColon || t == tkRightBracket || t == tkRightBrace) {
      const bool allowed = (t == tkRightParen && flags.ParenOK) || (t == tkColon && flags.ColonOK) ||
                           (t == tkRightBracket && flags.BracketOK) || (t == tkRightBrace && InBlock);
      if (!allowed) Fail();
      break;
    }
    // Must come before the binary table, which also holds "in". Parentheses start again with fresh
    // flags, so "in" works inside them even in a "for" head.
    if (t == tkIn && flags.NoIn) break;
    if (t == tkComma) {
      if (flags.NoComma) break;
      if (!haveOperand) Fail();
      // No precedence is below kAssign, so this empties the stack: the left side is complete
      // before its value is dropped.
      EmitPending(ops, kAssign, true);
      Code->Emit(oc_getval);
      Code->Emit(oc_drop);
      haveOperand = callable = false;
      Advance();
      continue;
    }

    if (haveOperand) {
      if (t == tkIncrement || t == tkDecrement) {
        if (Token.NewlineBefore) break;  // "x\n++y" is two statements
        // Written at once, ahead of any pending prefix: -x++ gives x, postinc, uminus.
        Code->Emit(t == tkIncrement ? oc_postinc : oc_postdec);
        callable = false;
        Advance();
        continue;
      }
      if (t == tkDot) {
        if (!callable) Fail();
        Advance();
        Expect(tkIdentifier);
        // The name goes out as a string literal, so o.x and o["x"] produce the same instructions.
        Code->EmitText(oc_literal, TokenText());
        Code->Emit(oc_memb);
        Advance();
        continue;
      }
      if (t == tkLeftBracket && callable) {
        Advance();
        TExprFlags index;
        index.BracketOK = true;
        if (!Expression(index)) Fail();
        if (Token.Code != tkRightBracket) throw EjsSyntaxError("parseExpr");
        Code->Emit(oc_memb);
        Advance();
        continue;
      }
      if (t == tkLeftParen && callable) {
        const int count = Arguments();
        // The first argument list after "new" belongs to it: "new a.b(1)" writes a, "b", memb,
        // then new with count 1. In "new f()()" the second list finds no pending "new" and becomes
        // a call. EmitJump carries the argument count here, not a distance.
        if (!ops.empty() && ops.back().Op == oc_new) {
          ops.pop_back();
          Code->EmitJump(oc_new, count);
        } else {
          Code->EmitJump(oc_call, count);
        }
        continue;
      }
      if (const TBinary* binary = FindBinary(t)) {
        // In a * b - c the "*" (9) is written before "-" (8) is pushed; in a - b * c the "-" stays
        // below the "*" and is written after it.
        EmitPending(ops, binary->Precedence, true);
        ops.push_back(TOpr{binary->Op, binary->Precedence, -1});
        haveOperand = callable = false;
        Advance();
        continue;
      }
      if (t == tkLogicalAnd || t == tkLogicalOr) {
        const double precedence = t == tkLogicalAnd ? kLogicalAnd : kLogicalOr;
        const uint8_t op = t == tkLogicalAnd ? oc_and : oc_or;
        EmitPending(ops, precedence, true);
        // The flush above has to come first, so that the left operand's code lies before the jump.
        // The jump's index waits in Extra for EmitOperator.
        ops.push_back(TOpr{op, precedence, Code->EmitJump(op, 0)});
        haveOperand = callable = false;
        Advance();
        continue;
      }
      if (t == tkQuestion) {
        // Completes the condition but leaves an assignment pending, so x = a ? b : c stores after
        // both branches have met.
        EmitPending(ops, kLogicalOr, true);
        const int toElse = Code->EmitJump(oc_if, 0);
        Advance();
        TExprFlags middle;
        middle.ColonOK = true;
        if (!Expression(middle)) Fail();
        if (Token.Code != tkColon) throw EjsSyntaxError("parseExpr");
        const int toEnd = Code->EmitJump(oc_jmp, 0);
        Code->Patch(toElse, Code->Here());
        Advance();
        // The last operand ends where the enclosing expression would, so
        // f(a ? b : c, d) passes two arguments.
        if (!Expression(flags)) Fail();
        Code->Patch(toEnd, Code->Here());
        Code->Emit(oc_getval);
        // The recursive call has read up to the ending token, so nothing is left for this loop.
        break;
      }
      if (const TAssignment* assignment = FindAssignment(t)) {
        if (flags.NoAssign) break;
        // Exclusive, so that an earlier "=" stays pending and chained assignments run from right
        // to left.
        EmitPending(ops, kAssign, false);
        if (assignment->Op >= 0) Code->Emit(oc_dup);
        ops.push_back(TOpr{oc_setvar, kAssign, assignment->Op});
        haveOperand = callable = false;
        Advance();
        continue;
      }
      // Anything else after an operand ends the expression on a new line.
      if (Token.NewlineBefore) break;
      Fail();
    }

    // An operand is expected.
    if (const TPrefix* prefix = FindPrefix(t)) {
      // Nothing is flushed: stacked prefixes come off in reverse, so !-x negates first and then
      // applies "!".
      ops.push_back(TOpr{prefix->Op, kPrefix, -1});
      Advance();
      continue;
    }
    callable = false;
    switch (t) {
      case tkIdentifier:
        Code->EmitText(oc_ident, TokenText());
        callable = true;
        Advance();
        break;
      case tkThis:
        Code->Emit(oc_this);
        callable = true;
        Advance();
        break;
      case tkNull:
      case tkTrue:
      case tkFalse:
        Code->Emit(t == tkNull ? oc_null : t == tkTrue ? oc_true : oc_false);
        Advance();
        break;
      case tkInteger:
      case tkNumber:
        Code->EmitConst(oc_literal, TVart::Number(NumberLiteral(TokenText())));
        Advance();
        break;
      case tkString:
        Code->EmitText(oc_literal, StringTokenText());
        Advance();
        break;
      case tkLeftParen:
        Condition();  // a parenthesised expression, as a statement's condition is
        callable = true;
        break;
      case tkLeftBracket:
        ArrayLiteral();
        callable = true;
        break;
      case tkLeftBrace:
        ObjectLiteral();
        callable = true;
        break;
      case tkFunction:
        FunctionLiteral(true);
        break;
      // Where an operand is expected, a slash opens a regular expression; after an operand it was
      // handled above as division. "/=" is one whose body starts with "=".
      case tkSlash:
      case tkSlashAssign:
        RegExpLiteral();
        callable = true;
        break;
      default:
        if (Token.NewlineBefore && Code->Here() != start) goto done;
        Fail();
    }
    haveOperand = true;
  }
done:
  // Code or operators without a final operand, as in "a +" or "a,", are an error; a wholly empty
  // expression is not.
  if (!haveOperand && (!ops.empty() || Code->Here() != start)) Fail();
  EmitPending(ops, -1, true);
  return Code->Here() != start;
}

// Expects "(" as the current token and goes past ")". The count returned becomes the operand of
// oc_call or oc_new.
int CParser::Arguments() {
  Advance();  // past "("
  int count = 0;
  if (Token.Code == tkRightParen) {
    Advance();
    return 0;
  }
  TExprFlags flags;
  flags.ParenOK = flags.NoComma = true;
  for (;;) {
    if (!Expression(flags)) Fail();  // also an empty argument after a comma
    ++count;
    if (Token.Code == tkComma) {
      Advance();
      continue;
    }
    // Expression can also stop at ";" or at the end of the text, so the ")" must still be checked.
    Expect(tkRightParen);
    Advance();
    return count;
  }
}

}  // namespace vt::script
