// Statements, by recursive descent: loops, jumps with their pending list,
// "switch", "with", "var" and blocks.
#include <string>

#include "script/js/compiler.h"
#include "script/js/errors.h"

namespace vt::script {

// Compiles one statement and leaves Token on the first token after it. Labels from labelMark
// upwards belong to this statement: a loop pops its own in TLoop::End, any other statement pops
// them at the bottom here.
void CParser::Statement() {
  TNestingGuard guard(*this);
  const size_t labelMark = Labels.size();
  // An identifier may also start an expression, so the colon is looked for with Peek before
  // anything is consumed. The loop accepts several labels in a row, as in "a: b: while".
  while (Token.Code == tkIdentifier) {
    TToken next;
    Lexer->Peek(next);
    if (next.Code != tkColon) break;
    // The depths recorded are those outside the statement. JumpStatement subtracts them from the
    // current ones to know what a jump to this label must unwind.
    Labels.push_back(TLabl{TokenText(), Code->Here(), false, false, WithDepth, ForInDepth});
    Advance();
    Advance();
  }
  bool loop = false;
  switch (Token.Code) {
    case tkIf:
      IfStatement();
      break;
    case tkWhile:
      WhileStatement(labelMark);
      loop = true;
      break;
    case tkDo:
      DoStatement(labelMark);
      loop = true;
      break;
    case tkFor:
      ForStatement(labelMark);
      loop = true;
      break;
    case tkContinue:
      JumpStatement(0);
      break;
    case tkBreak:
      JumpStatement(1);
      break;
    case tkReturn:
      ReturnStatement();
      break;
    case tkWith:
      WithStatement();
      break;
    case tkSwitch:
      SwitchStatement();
      break;
    case tkVar:
      VarList(false);
      // The end of the text ends the statement as a line break would, so
      // eval('var q = 5') declares q.
      if (Token.Code == tkSemicolon) {
        Advance();
      } else if (!Token.NewlineBefore && Token.Code != tkEnd) {
        Fail();
      }
      break;
    case tkFunction:
      FunctionLiteral(false);
      break;
    case tkLeftBrace: {
      const bool savedInBlock = InBlock;
      // Lets "}" end an expression, so {x = 1} needs no semicolon. The old value comes back
      // afterwards because blocks nest.
      InBlock = true;
      Advance();
      StatementList();
      Expect(tkRightBrace);
      Advance();
      InBlock = savedInBlock;
      break;
    }
    case tkSemicolon:
      Advance();
      break;
    default:
      // Also reached when a statement is missing, as in "if (a)" at the end of the text: the
      // expression is empty and the compile fails.
      if (!Expression(TExprFlags{})) Fail();
      Code->Emit(oc_setval);
      Code->Emit(oc_drop);
      if (Token.Code == tkSemicolon) Advance();
  }
  if (!loop) {
    // A labelled statement that is not a loop: "break label" leaves it.
    while (Labels.size() > labelMark) {
      // The statement has just ended, so Here() is the first instruction after it. In "a: { break
      // a; }" the jump lands behind the block.
      PatchPending(0, Labels.back().Name, Code->Here(), Labels.back().Position, true);
      Labels.pop_back();
    }
  }
}

// Stops at "}" or at the end of the text without consuming either; the caller's check for "}"
// turns an unclosed block into a failure.
void CParser::StatementList() {
  while (Token.Code != tkRightBrace && Token.Code != tkEnd) {
    Statement();
    while (Token.Code == tkSemicolon) Advance();
  }
}

void CParser::Condition() {
  Expect(tkLeftParen);
  Advance();
  ExpressionBefore(tkRightParen);
}

// In "case a ? b : c:" the conditional takes the first colon itself and its last operand stops at
// the second, which is the one consumed here.
void CParser::ExpressionBefore(TTokenCode closing) {
  TExprFlags flags;
  flags.ParenOK = closing == tkRightParen;
  flags.ColonOK = closing == tkColon;
  if (!Expression(flags)) Fail();
  // Expression may also have stopped at ";", at the end of the text or at a block's "}".
  Expect(closing);
  Advance();
}

void CParser::IfStatement() {
  Advance();
  Condition();
  const int toElse = Code->EmitJump(oc_if, 0);
  Statement();
  // The innermost "if" still being compiled sees "else" first, so the "else" goes to the nearest
  // one.
  if (Token.Code == tkElse) {
    const int toEnd = Code->EmitJump(oc_jmp, 0);
    Code->Patch(toElse, Code->Here());
    Advance();
    Statement();
    Code->Patch(toEnd, Code->Here());
  } else {
    Code->Patch(toElse, Code->Here());
  }
  if (Token.Code == tkSemicolon) Advance();
}

// Must be built before the body is compiled. pendingMark_ separates jumps written inside the loop
// from those already waiting for an outer statement, and the two depths make an unlabelled jump
// close just the "with" scopes opened inside.
CParser::TLoop::TLoop(CParser& parser, size_t labelMark)
    : parser_(parser),
      labelMark_(labelMark),
      pendingMark_(parser.Pending.size()),
      savedBreakWithDepth_(parser.BreakWithDepth),
      savedContinueWithDepth_(parser.ContinueWithDepth) {
  // JumpStatement refuses "continue" to a label without this mark.
  for (size_t i = labelMark; i < parser.Labels.size(); ++i) parser.Labels[i].IsLoop = true;
  ++parser.LoopDepth;
  parser.BreakWithDepth = parser.WithDepth;
  parser.ContinueWithDepth = parser.WithDepth;
}

// Runs on a syntax error too, whereas LoopDepth and the labels are put back by End, which a failed
// compile doesn't reach; the whole state is discarded then.
CParser::TLoop::~TLoop() {
  parser_.BreakWithDepth = savedBreakWithDepth_;
  parser_.ContinueWithDepth = savedContinueWithDepth_;
}

// Nested loops have already resolved their own unlabelled jumps, so the ones left since the mark
// are this loop's. Jumps naming an outer label stay pending for that label's statement.
void CParser::TLoop::End(int breakTarget, int continueTarget) {
  parser_.PatchPending(pendingMark_, "", breakTarget, continueTarget, true);
  while (parser_.Labels.size() > labelMark_) {
    parser_.PatchPending(pendingMark_, parser_.Labels.back().Name, breakTarget, continueTarget, true);
    parser_.Labels.pop_back();
  }
  --parser_.LoopDepth;
}

// Resolves matching jumps from pendingMark on and closes the gaps in place, keeping the order of
// the rest. For a "switch" (empty label, continues false), the list break, continue, "break a" has
// its first entry patched and shrinks to the other two.
void CParser::PatchPending(size_t pendingMark, const std::string& label, int breakTarget, int continueTarget,
                           bool continues) {
  size_t kept = pendingMark;
  for (size_t i = pendingMark; i < Pending.size(); ++i) {
    const TAbr& jump = Pending[i];
    const bool mine = jump.Label == label && (jump.Kind == 1 || continues);
    if (mine) {
      Code->Patch(jump.JumpIndex, jump.Kind == 1 ? breakTarget : continueTarget);
    } else {
      Pending[kept++] = jump;
    }
  }
  Pending.resize(kept);
}

// The condition lies at `top`, so both the jump back and "continue" test it again.
void CParser::WhileStatement(size_t labelMark) {
  TLoop loop(*this, labelMark);
  Advance();
  const int top = Code->Here();
  Condition();
  LoopBody(loop, top, Code->EmitJump(oc_if, 0));
}

void CParser::LoopBody(TLoop& loop, int top, int exitJump) {
  Statement();
  EmitJumpTo(oc_jmp, top);
  const int end = Code->Here();
  // The end is taken after the jump back, so a failed test and a "break" both land outside the
  // loop.
  Code->Patch(exitJump, end);
  loop.End(end, top);
}

void CParser::DoStatement(size_t labelMark) {
  TLoop loop(*this, labelMark);
  Advance();
  const int top = Code->Here();
  Statement();
  Expect(tkWhile);
  Advance();
  // "continue" comes here rather than to `top`, so the condition is still tested before the next
  // round.
  const int condition = Code->Here();
  Condition();
  EmitJumpTo(oc_ifnot, top);
  loop.End(Code->Here(), condition);
  if (Token.Code == tkSemicolon) Advance();
}

void CParser::ForStatement(size_t labelMark) {
  TLoop loop(*this, labelMark);
  Advance();
  Expect(tkLeftParen);
  Advance();

  // Compile the first clause on trial, only to see whether "in" follows.
  const TToken first = Token;
  const int mark = Code->Here();
  const bool isVar = Token.Code == tkVar;
  TExprFlags trial;
  trial.NoIn = trial.NoComma = true;
  if (isVar) {
    Advance();
  } else {
    trial.NoAssign = true;
  }
  Expression(trial);
  const bool forIn = Token.Code == tkIn;
  // Takes back the trial's instructions, then returns to the first token with the lexer just past
  // it. The trial skips "var" without declaring anything, so the names are added once, by the real
  // pass.
  Code->Count = mark;
  Token = first;
  Lexer->Pos = first.Start + first.Length;

  if (forIn) {
    // Tells JumpStatement that a jump to one of these labels must leave this loop's own iterator
    // in place.
    for (size_t i = labelMark; i < Labels.size(); ++i) Labels[i].IsForIn = true;
    ForInLoop(loop);
    return;
  }

  if (isVar) {
    VarList(true);
  } else if (Expression(TExprFlags{})) {
    Code->Emit(oc_drop);
  }
  Expect(tkSemicolon);
  Advance();
  // The update is read before the body but runs after it, so jumps restore the order. The code
  // lies as condition, exit test, jump to body, update, jump to condition, body, jump to update.
  const int conditionStart = Code->Here();
  // Stays -1 for an empty condition; there is then no exit test to patch.
  int exit = -1;
  if (Expression(TExprFlags{})) exit = Code->EmitJump(oc_if, 0);
  Expect(tkSemicolon);
  Advance();
  const int toBody = Code->EmitJump(oc_jmp, 0);
  const int update = Code->Here();
  TExprFlags updateFlags;
  updateFlags.ParenOK = true;
  if (Expression(updateFlags)) Code->Emit(oc_drop);
  EmitJumpTo(oc_jmp, conditionStart);
  Expect(tkRightParen);
  Advance();
  Code->Patch(toBody, Code->Here());
  Statement();
  EmitJumpTo(oc_jmp, update);
  const int end = Code->Here();
  if (exit >= 0) Code->Patch(exit, end);
  loop.End(end, update);
}

// The code lies as object, forin, target, next, body, jump back to the target, droplist.
// ForStatement has already rewound to the first token of the head.
void CParser::ForInLoop(TLoop& loop) {
  TExprFlags target;
  target.NoIn = target.NoAssign = target.NoComma = true;
  TExprFlags object;
  object.ParenOK = true;
  int top = 0;
  if (Token.Code == tkVar) {
    Advance();
    Expect(tkIdentifier);
    const std::string name = TokenText();
    Code->AddVar(name);
    TToken next;
    Lexer->Peek(next);
    if (next.Code == tkAssign) {
      // The expression starts at the name itself, so "var i = 0 in o" compiles i = 0 as an
      // ordinary assignment and stops before "in".
      TExprFlags init;
      init.NoIn = init.NoComma = true;
      Expression(init);
      Code->Emit(oc_drop);
    } else {
      Advance();
    }
    Expect(tkIn);
    Advance();
    if (!Expression(object)) Fail();
    Expect(tkRightParen);
    Advance();
    Code->Emit(oc_forin);
    top = Code->Here();
    Code->EmitText(oc_ident, name);
  } else {
    // The target is compiled where the loop assigns each name: skip it now,
    // come back to it after the object, then go on with the body.
    const TToken lhs = Token;
    const int mark = Code->Here();
    if (!Expression(target)) Fail();
    Code->Count = mark;
    Expect(tkIn);
    Advance();
    if (!Expression(object)) Fail();
    Expect(tkRightParen);
    Advance();
    const TToken body = Token;
    Code->Emit(oc_forin);
    top = Code->Here();
    // Goes back to the target's text now that the object is compiled. Its code lies after `top`,
    // so a target such as o[k] is evaluated again for each name.
    Token = lhs;
    Lexer->Pos = lhs.Start + lhs.Length;
    Expression(target);
    Token = body;
    Lexer->Pos = body.Start + body.Length;
  }
  // Raised after the object is compiled, as the iterator exists only from oc_forin on. Jumps and
  // returns in the body count on it.
  ++ForInDepth;
  LoopBody(loop, top, Code->EmitJump(oc_next, 0));
  // LoopBody sent both the normal exit and each "break" to this instruction, so the iterator is
  // dropped on either way out.
  Code->Emit(oc_droplist);
  --ForInDepth;
}

// Leaves a jump with target 0 in Pending, for the enclosing statement to patch. Before it come the
// instructions that undo what the jump skips.
void CParser::JumpStatement(int kind) {
  TToken next;
  Lexer->Peek(next);
  const bool unlabelled =
      next.NewlineBefore || next.Code == tkEnd || next.Code == tkRightBrace || next.Code == tkSemicolon;
  if (unlabelled) {
    if (LoopDepth == 0 && (kind == 0 || SwitchDepth == 0)) Fail();
    // In "while (a) with (b) switch (c) { case 1: continue; }" WithDepth is 1 and
    // ContinueWithDepth 0, so one scope is popped. A "break" there has BreakWithDepth 1 and pops
    // none, since it stays inside the "with".
    const int pops = WithDepth - (kind == 0 ? ContinueWithDepth : BreakWithDepth);
    for (int i = 0; i < pops; ++i) Code->Emit(oc_popscope);
    Pending.push_back(TAbr{kind, "", Code->EmitJump(oc_jmp, 0)});
    Advance();
  } else {
    Advance();
    Expect(tkIdentifier);
    const std::string name = TokenText();
    const TLabl* label = nullptr;
    // Searched from the innermost label outwards, so the nearest of two equal names wins.
    for (auto it = Labels.rbegin(); it != Labels.rend(); ++it) {
      if (it->Name == name) {
        label = &*it;
        break;
      }
    }
    if (!label || (kind == 0 && !label->IsLoop)) Fail();
    // The labelled "for"-"in" loop keeps its own iterator: a continue needs
    // it, and its end drops it after a break.
    const int drops = ForInDepth - label->ForInDepth - (label->IsForIn ? 1 : 0);
    // In "a: for (x in p) for (y in q) break a;" the depth is 2, the label's is 0 and it marks a
    // "for"-"in": 2 - 0 - 1 drops one iterator, the inner one.
    for (int i = 0; i < drops; ++i) Code->Emit(oc_droplist);
    for (int i = 0; i < WithDepth - label->WithDepth; ++i) Code->Emit(oc_popscope);
    Pending.push_back(TAbr{kind, name, Code->EmitJump(oc_jmp, 0)});
    Advance();
  }
  if (Token.Code == tkSemicolon) Advance();
}

void CParser::ReturnStatement() {
  if (InFunction) {
    // A return skips the droplist at the end of each enclosing loop, so the iterators go here.
    // ForInDepth itself stays, because the code that follows is still inside those loops.
    for (int i = 0; i < ForInDepth; ++i) Code->Emit(oc_droplist);
    Advance();
    bool produced = false;
    if (!Token.NewlineBefore) produced = Expression(TExprFlags{});
    if (!produced) Code->Emit(oc_undefined);
    // Popped after the value is computed, so that in "with (o) return x;" the expression runs with
    // the scope still pushed.
    for (int i = 0; i < WithDepth; ++i) Code->Emit(oc_popscope);
    Code->Emit(oc_return);
  } else {
    // At the top level "return" evaluates its value and the script goes on.
    Advance();
    if (!Token.NewlineBefore && Expression(TExprFlags{})) Code->Emit(oc_drop);
  }
  if (Token.Code == tkSemicolon) Advance();
}

// WithDepth counts the scopes open at the current point. A jump or return out of the body bypasses
// the final popscope and uses this count to write its own.
void CParser::WithStatement() {
  Advance();
  Condition();
  Code->Emit(oc_pushscope);
  ++WithDepth;
  Statement();
  --WithDepth;
  Code->Emit(oc_popscope);
}

// The value stays on the stack while the cases are tested, and each way into a body drops it
// first. For two cases the code lies as value, jump to test 1, test 1, drop, body 1, jump to body
// 2, test 2, drop, body 2, jump to end.
void CParser::SwitchStatement() {
  const int savedBreakWithDepth = BreakWithDepth;
  const bool savedInBlock = InBlock;
  ++SwitchDepth;
  InBlock = true;
  // ContinueWithDepth is left alone, because "continue" inside a "switch" belongs to the enclosing
  // loop.
  BreakWithDepth = WithDepth;
  const size_t pendingMark = Pending.size();
  Advance();
  Condition();
  Expect(tkLeftBrace);
  Advance();
  int failJump = Code->EmitJump(oc_jmp, 0);
  int fallJump = -1;
  int defaultEntry = -1;
  auto body = [&] {
    // The preceding body falls through to here, past this case's test and its drop, as the value
    // is already gone.
    if (fallJump >= 0) Code->Patch(fallJump, Code->Here());
    while (Token.Code != tkCase && Token.Code != tkDefault && Token.Code != tkRightBrace && Token.Code != tkEnd) {
      Statement();
      while (Token.Code == tkSemicolon) Advance();
    }
    fallJump = Code->EmitJump(oc_jmp, 0);
    if (Token.Code == tkSemicolon) Advance();
  };
  while (Token.Code != tkRightBrace && Token.Code != tkEnd) {
    if (Token.Code == tkCase) {
      // The previous failed test, or the entry jump for the first case, continues here.
      Code->Patch(failJump, Code->Here());
      Code->Emit(oc_dup);
      Advance();
      ExpressionBefore(tkColon);
      Code->Emit(oc_equal);
      failJump = Code->EmitJump(oc_if, 0);
      Code->Emit(oc_drop);
      body();
    } else if (Token.Code == tkDefault) {
      if (defaultEntry >= 0) Fail();
      Advance();
      Expect(tkColon);
      Advance();
      // failJump isn't patched here: a failed test must first try the cases after "default",
      // wherever it stands. The last failure comes back to this entry.
      defaultEntry = Code->Here();
      Code->Emit(oc_drop);
      body();
    } else {
      Fail();
    }
  }
  Expect(tkRightBrace);
  if (defaultEntry < 0) {
    // Without a "default" the value is still on the stack when the last test fails. Breaks and the
    // last body's jump land behind this drop.
    Code->Patch(failJump, Code->Here());
    Code->Emit(oc_drop);
  } else {
    Code->Patch(failJump, defaultEntry);
  }
  if (fallJump >= 0) Code->Patch(fallJump, Code->Here());
  // Passing false leaves "continue" jumps pending for the enclosing loop, so the continue target
  // of 0 goes unused.
  PatchPending(pendingMark, "", Code->Here(), 0, false);
  Advance();
  if (Token.Code == tkSemicolon) Advance();
  --SwitchDepth;
  InBlock = savedInBlock;
  BreakWithDepth = savedBreakWithDepth;
}

// Entered with "var" as the current token and left on the token after the list, whose validity the
// caller checks.
void CParser::VarList(bool noIn) {
  for (;;) {
    Advance();  // past "var" or ","
    Expect(tkIdentifier);
    Code->AddVar(TokenText());
    TToken next;
    Lexer->Peek(next);
    if (next.Code == tkAssign) {
      TExprFlags flags;
      // The comma is kept for this loop, so "var a = 1, b" declares two names.
      flags.NoComma = true;
      flags.NoIn = noIn;
      // Starts at the name, so the initialiser compiles as a plain assignment whose value is then
      // dropped.
      Expression(flags);
      Code->Emit(oc_drop);
    } else {
      Advance();
    }
    if (Token.Code != tkComma) return;
  }
}

}  // namespace vt::script
