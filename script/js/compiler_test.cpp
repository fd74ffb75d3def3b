/*
 * Pins down which script texts the compiler accepts and what the accepted ones do when they run.
 * Apart from the test that decodes single literals, each test builds a TScriptFixture, then either
 * asks Compiles for a yes or no, or calls Run or Eval and inspects the outcome. Globals assigned
 * by a script stay in the fixture, which is how Num, Text and Var can read them back afterwards.
 * The last two tests feed in oversized input and expect an ordinary refusal.
 */
#include "script/js/compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>

#include "script/js/script_fixture.h"

namespace vt::script {
namespace {

// The rows that differ only in layout fix where a semicolon may be left out. A line break will do,
// so "x\ny" compiles and "x y" does not. A closing brace is not enough after a var statement,
// although an expression statement may end that way, as "{ q = 1 }" does further down. Jumps are
// resolved while compiling: "continue lbl" is refused when lbl names a plain block, because only a
// loop can be continued.
TEST(CompilerTest, WhatCompilesAndWhatDoesNot) {
  const struct {
    const char* text;
    bool compiles;
  } kCases[] = {
      {"try { a(); } catch (e) {}", false},
      {"throw 1;", false},
      {"if (a) x = 1 else y = 2", false},
      {"if (a) x = 1; else y = 2", true},
      {"if (a) x = 1\nelse y = 2", true},
      {"var x = 1", true},
      {"var x = 1 y = 2", false},
      {"var x = 1;", true},
      {"var x = 1\n", true},
      {"{ var x = 1}", false},
      {"'abc'.length", false},
      {"1..toString()", false},
      {"s.length", true},
      {"(1).toString()", true},
      {"x\n++y", true},
      {"x y", false},
      {"x\ny", true},
      {"continue;", false},
      {"break;", false},
      {"while (1) { break; }", true},
      {"switch (x) { case 1: break; }", true},
      {"lbl: { continue lbl; }", false},
      {"while (1) { break nolabel; }", false},
      {"a: for(;;) { b: for(;;) { continue a; } }", true},
      {"while (1) { switch (x) { case 1: continue; } }", true},
      {"switch (x) { default: a(); default: b(); }", false},
      {"switch (x) { foo: 1 }", false},
      {"f(a,)", false},
      {"f(,a)", false},
      {"f()", true},
      {"o = {a:1, 'b c':2, 3:4};", true},
      {"o = {if: 1};", false},
      {"o = {a 1};", false},
      {"a[1;", false},
      {"x = (1, 2);", true},
      {"x = ();", false},
      {"x = 1 +;", false},
      {"x = !;", false},
      {"function f(a, b) { return a + b; }", true},
      {"function f(a, 1) {}", false},
      {"function (a) {}", true},
      {"f = function g() {};", true},
      {"for (var k in o) {}", true},
      {"for (k in o) {}", true},
      {"for (o.k in o) {}", true},
      {"for (var i = 0, n = 2; i < n; i++) {}", true},
      {"for (;;) {}", true},
      {"for (i = 0; i < 2) {}", false},
      {"do x++; while (x < 3)", true},
      {"do x++ while (x < 3)", false},
      {"with (o) { x = 1; }", true},
      {"re = /a\\/b/gi;", true},
      {"x = a ? b : c;", true},
      {"x = a ? b;", false},
      {"x = [a ? 1 : 2, 3];", true},
      {"return x", true},
      {"}", false},
      {"if ()", false},
  };
  for (const auto& c : kCases) {
    // A fixture for each row keeps a refused text from influencing the rows after it.
    TScriptFixture f;
    EXPECT_EQ(f.Compiles(c.text), c.compiles) << c.text;
  }
}

// Many rows are chosen so that the wrong grouping gives another number. "6 ^ 3 & 1" is 6 ^ 1 = 7,
// while (6 ^ 3) & 1 would be 1; "1 << 2 + 1" is 1 << 3 = 8, while (1 << 2) + 1 would be 5.
TEST(CompilerTest, OperatorGroupingFollowsEcmaScript) {
  TScriptFixture f;
  const struct {
    const char* expression;
    double value;
  } kCases[] = {
      // "&&" binds tighter than "||": 1 || (0 && 0) is 1, (1 || 0) && 0 would be 0.
      {"1 || 0 && 0", 1},
      {"0 && 0 || 1", 1},
      // "&" tighter than "^" tighter than "|".
      {"1 | 2 & 0", 1},
      {"6 ^ 3 & 1", 7},
      {"1 | 6 ^ 2", 5},
      {"2 + 3 * 4", 14},
      {"10 - 4 - 3", 3},
      {"2 * 3 % 4", 2},
      {"1 + 2 == 3", 1},
      {"1 < 2 == true", 1},
      {"- -5", 5},
      {"-(-5)", 5},
      {"!!'x'", 1},
      {"1 << 2 + 1", 8},
      {"(1, 2, 3)", 3},
      {"true ? 1 : 0 ? 2 : 3", 1},
      {"false ? 1 : false ? 2 : 3", 3},
  };
  // ToNumber maps true to 1 and false to 0, which lets comparisons share the numeric column.
  for (const auto& c : kCases) EXPECT_EQ(ToNumber(f.Eval(c.expression)), c.value) << c.expression;
  // The inner typeof yields a string whatever the variable holds, so the outer one must say
  // "string" even though nothing has assigned it.
  EXPECT_EQ(ToString(f.Eval("typeof typeof a")), "string");
}

// In "x += y = 2" the right side runs first and its value 2 is then added, giving x = 1 + 2 = 3.
// The two compound steps on n give (5 - 2) * 3 = 9.
TEST(CompilerTest, AssignmentsGroupFromTheRight) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("c = 7; a = b = c; x = 1; x += y = 2; n = 5; n -= 2; n *= 3; s = 'a'; s += 'b';"), 0);
  EXPECT_EQ(f.Num("a"), 7);
  EXPECT_EQ(f.Num("b"), 7);
  EXPECT_EQ(f.Num("x"), 3);
  EXPECT_EQ(f.Num("y"), 2);
  EXPECT_EQ(f.Num("n"), 9);
  EXPECT_EQ(f.Text("s"), "ab");
}

TEST(CompilerTest, ConditionalArgumentsStaySeparate) {
  TScriptFixture f;
  // If the last branch of a conditional swallowed the comma as an operator, the call would pass
  // one argument and b would be undefined, and the array would hold the single element 3. The
  // expected "z", first element 2 and length 2 rule that out.
  ASSERT_EQ(f.Run("function two(a, b) { return b; } r = two(1 ? 'x' : 'y', 'z'); v = [0 ? 1 : 2, 3];"), 0);
  EXPECT_EQ(f.Text("r"), "z");
  TVart first, length;
  f.Var("v").Obj->Get("0", first);
  f.Var("v").Obj->Get("length", length);
  EXPECT_EQ(first.Num, 2);
  EXPECT_EQ(length.Num, 2);
}

TEST(CompilerTest, ArrayAndObjectLiterals) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("a = [1,,3]; b = [,]; c = [1,]; d = []; o = {a:1, 'b c':2, 3:'x'};\n{ q = 1 }"), 0);
  TVart a = f.Var("a");
  TVart v;
  a.Obj->Get("length", v);
  EXPECT_EQ(v.Num, 3);
  EXPECT_TRUE(a.Obj->HasProperty("0"));
  // A skipped element is a hole: the length counts it, but no property of that name exists.
  // Reading it could not tell a hole from a stored undefined, hence HasProperty.
  EXPECT_FALSE(a.Obj->HasProperty("1"));
  EXPECT_TRUE(a.Obj->HasProperty("2"));
  // A trailing comma counts as one more element here, so both "[,]" and "[1,]" have length 2.
  for (const auto& [name, length] : {std::pair{"b", 2}, {"c", 2}, {"d", 0}}) {
    f.Var(name).Obj->Get("length", v);
    EXPECT_EQ(v.Num, length) << name;
  }
  TVart o = f.Var("o");
  o.Obj->Get("b c", v);
  EXPECT_EQ(v.Num, 2);
  o.Obj->Get("3", v);
  EXPECT_EQ(v.Str, "x");
  EXPECT_EQ(f.Num("q"), 1);  // a statement that starts with "{" is a block

  // Quoted keys decode their escapes as every other string literal does.
  ASSERT_EQ(f.Run(R"(k = {"a\x41": 1, 'b\u0042': 2, "c\\d": 3, 'e\'f': 4};)"), 0);
  TVart k = f.Var("k");
  for (const auto& [name, value] : {std::pair{"aA", 1}, {"bB", 2}, {"c\\d", 3}, {"e'f", 4}}) {
    ASSERT_TRUE(k.Obj->HasProperty(name)) << name;
    k.Obj->Get(name, v);
    EXPECT_EQ(v.Num, value) << name;
  }
  // The key must exist only in its decoded form, not under the raw spelling as well.
  EXPECT_FALSE(k.Obj->HasProperty("a\\x41"));
}

// Hexadecimal numbers are read as signed 32-bit values, so 0xFFFFFFFF is -1. Leading zeros do not
// use up digits: 0x000000001 is still 1. A leading zero means base 8 only if the digits allow it:
// "017" is 1 * 8 + 7 = 15, but "019" stays decimal 19.
TEST(CompilerTest, NumberAndStringLiterals) {
  const struct {
    const char* text;
    double value;
  } kNumbers[] = {
      {"0xFFFFFFFF", -1}, {"0x10", 16}, {"0x000000001", 1}, {"017", 15}, {"0", 0},
      {"019", 19},        {"1.5", 1.5}, {"1e3", 1000},      {".5", 0.5},
  };
  for (const auto& c : kNumbers) EXPECT_EQ(NumberLiteral(c.text), c.value) << c.text;
  // NaN never equals itself, so these two cannot be rows of the table. The first has nine
  // significant digits, one more than 32 bits hold; the second has none.
  EXPECT_TRUE(std::isnan(NumberLiteral("0x123456789")));
  EXPECT_TRUE(std::isnan(NumberLiteral("0x")));

  const struct {
    const char* body;
    // A std::string with an explicit length, because the "\0" row expects one NUL byte, which a C
    // string could not carry.
    std::string text;
  } kStrings[] = {
      {"plain", "plain"},
      {R"(a\x41b)", "aAb"},
      {R"(\u0141)", "A"},
      {R"(\0)", std::string(1, '\0')},
      {R"(\101)", "A"},
      {R"(\'\"\\)", "'\"\\"},
      {R"(\b\f\n\r\t\v)", "\b\f\n\r\t\v"},
      {R"(\q)", "q"},
      {R"(\xZZ)", "\\xZZ"},
      {R"(\u12)", "\\u12"},
  };
  for (const auto& c : kStrings) EXPECT_EQ(StringLiteral(c.body), c.text) << c.body;
}

// A literal's constructor that runs out of memory says nothing about the
// text: the failure reaches the caller instead of a "does not compile".
TEST(CompilerTest, ForeignExceptionsPassThroughTheCompile) {
  class TFailingConstr : public JSConstr {
   public:
    using JSConstr::JSConstr;
    void Construct(TArgs&, TVart&) override { throw std::bad_alloc(); }
  };
  TScriptFixture f;
  JSConstr* regExp = f.In.Global->RegExpConstructor;
  // Regular expression literals are constructed during compilation through this pointer, so
  // replacing it makes the compile itself throw, also for literals inside function bodies that are
  // never called.
  f.In.Global->RegExpConstructor = NewObject<TFailingConstr>(f.In.Objects, f.In.Global, 0, 0, "RegExp");
  for (const char* text : {"x = /a/;", "function f() { return /a/; }", "g = function() { return [/a/]; };"}) {
    EXPECT_THROW(f.Compiles(text), std::bad_alloc) << text;
  }
  // With the real constructor back, the same fixture must still tell good text from bad, which
  // shows that the exceptions left no half-finished compile behind.
  f.In.Global->RegExpConstructor = regExp;
  EXPECT_TRUE(f.Compiles("function f() { return /a/; }"));
  EXPECT_FALSE(f.Compiles("function f() { return /a/; "));
}

TEST(CompilerTest, LabelsBreakAndContinue) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("n = 0; a: for (i = 0; i < 3; i++) { for (j = 0; j < 3; j++) { if (j == 1) continue a; n++; } }\n"
                  "m = 0; b: { m = 1; break b; m = 2; }\n"
                  "w = 0; k = 0; while (k < 4) { k++; switch (k) { case 2: continue; default: w += k; } }\n"
                  "s = ''; switch ('b') { case 'a': s += 'a'; case 'b': s += 'b'; case 'c': s += 'c'; break; "
                  "default: s += 'd'; }\n"
                  "t = ''; switch (9) { case 1: t = 'one'; default: t += 'dflt'; case 2: t += 'two'; }\n"),
            0);
  // Each of the three outer passes counts only j = 0 before jumping on. Continuing the inner loop
  // instead would give 6.
  EXPECT_EQ(f.Num("n"), 3);
  EXPECT_EQ(f.Num("m"), 1);
  // The continue for k = 2 passes through the switch to the while loop, so 2 is not added.
  EXPECT_EQ(f.Num("w"), 1 + 3 + 4);
  EXPECT_EQ(f.Text("s"), "bc");
  // Nothing matches 9, so control enters at default and falls through into the case written after
  // it.
  EXPECT_EQ(f.Text("t"), "dflttwo");
}

TEST(CompilerTest, LabelledJumpsOutOfForInKeepTheStackBalanced) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("o = {a:1, b:2, c:3}; n = 0;\n"
                  "outer: for (k in o) { for (q in o) { n++; continue outer; } }\n"
                  "found = ''; look: for (k in o) { for (q in o) { if (q == 'b') { found = q; break look; } } }\n"),
            0);
  EXPECT_EQ(f.Num("n"), 3);
  EXPECT_EQ(f.Text("found"), "b");
  // The jumps leave for-in loops early, one of them two at once. Anything a loop had put on the
  // value stack must be gone by the end of the run.
  EXPECT_EQ(f.In.Stack.Count(), 0u);
}

TEST(CompilerTest, TopLevelReturnGoesOn) {
  TScriptFixture f;
  // A return outside a function still evaluates its expression, so x becomes 2, but it does not
  // end the script.
  ASSERT_EQ(f.Run("x = 1; return x = 2; y = 3;"), 0);
  EXPECT_EQ(f.Num("x"), 2);
  EXPECT_EQ(f.Num("y"), 3);
}

// Each opening leads the compiler into a different kind of nesting. The texts are never closed
// either, so what matters is that Compiles returns at all instead of exhausting the native stack.
TEST(CompilerTest, DeepNestingFailsToCompileInsteadOfOverflowing) {
  for (const char* open : {"(", "[", "{", "if(1)", "function f(){", "a={b:", "!(", "x?y:"}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    TScriptFixture f;
    EXPECT_FALSE(f.Compiles(text)) << open;
  }
  // Nesting that real pages use compiles.
  std::string nested = "x = ";
  // A limit on nesting must leave room for at least these 40 levels.
  for (int i = 0; i < 40; ++i) nested += "(";
  nested += "1";
  for (int i = 0; i < 40; ++i) nested += ")";
  TScriptFixture f;
  EXPECT_TRUE(f.Compiles(nested + ";"));
}

TEST(CompilerTest, OperandsBeyondTheByteCodeFailTheCompile) {
  // More constants than the operand can address (numbers are never pooled).
  std::string constants = "x = 0";
  // Together with the leading 0 this makes 70001 separate constants.
  for (int i = 0; i < 70000; ++i) constants += "+1";
  // A jump longer than a signed 16-bit offset.
  std::string jump = "if (x) {";
  for (int i = 0; i < 7000; ++i) jump += "y=y;";
  TScriptFixture f;
  EXPECT_FALSE(f.Compiles(constants + ";"));
  EXPECT_FALSE(f.Compiles(jump + "}"));
  // The cut falls between statements: 8 characters of "if (x) {" and 998 statements of 4
  // characters make 4000. Another length could split a statement and fail for the wrong reason.
  EXPECT_TRUE(f.Compiles(jump.substr(0, 4000) + "}"));
}

}  // namespace
}  // namespace vt::script
