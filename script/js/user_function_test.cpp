#include "script/js/user_function.h"

#include <gtest/gtest.h>

#include <cmath>

#include "script/js/script_fixture.h"

namespace vt::script {
namespace {

TEST(UserFunctionTest, ArgumentsObjectAliasesTheParameters) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("function f(a, b) { return arguments.length; } r1 = f(1);\n"
                  "function g(a) { arguments[0] = 5; return a; } r2 = g(1);\n"
                  "function h() { return arguments[1]; } r3 = h(1, 2);\n"
                  "function k(a) { a = 7; return arguments[0]; } r4 = k(1);\n"
                  "function c() { return arguments.callee == c; } r5 = c();\n"
                  "function m(a, b) { return typeof b; } r6 = m(1);\n"),
            0);
  EXPECT_EQ(f.Num("r1"), 1);
  EXPECT_EQ(f.Num("r2"), 5);
  EXPECT_EQ(f.Num("r3"), 2);
  EXPECT_EQ(f.Num("r4"), 7);
  EXPECT_TRUE(f.Var("r5").Bool);
  EXPECT_EQ(f.Text("r6"), "undefined");
}

// A finished call's activation and arguments objects are freed unless a
// closure made during the call, or an arguments object read in it, may still
// reach them: a loop of calls keeps nothing, and what is kept still works.
TEST(UserFunctionTest, AFinishedCallKeepsOnlyWhatMayStillBeReached) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("function url(n) { var s = 'p' + n; return s + '.jpg'; } var u;"), 0);
  const size_t before = f.In.Objects.Count();
  ASSERT_EQ(f.Run("for (var i = 0; i < 1000; i++) u = url(i);"), 0);
  EXPECT_EQ(f.Text("u"), "p999.jpg");
  EXPECT_EQ(f.In.Objects.Count(), before);

  ASSERT_EQ(f.Run("function make(n) { var v = 'v' + n; return function () { return v; }; }\n"
                  "function args() { return arguments; }\n"
                  "function inner() { return function () { return w; }; }\n"
                  "function outer() { var w = 'w'; return inner(); }\n"
                  "function viaEval(n) { var e = 'e' + n; return eval('(function () { return e; })'); }\n"
                  "var a = make(1), b = make(2), c = args(7, 8), o = outer(), e = viaEval(3);\n"
                  "r = a() + b() + c[1] + c.length + o() + e();"),
            0);
  // a and b are the one function object, closed over the latest call's scope.
  EXPECT_EQ(f.Text("r"), "v2v282we3");
}

TEST(UserFunctionTest, AnErrorInsideAFunctionEndsOnlyThatFunction) {
  TScriptFixture f;
  EXPECT_EQ(f.Run("function f() { new 5; return 2; } var r = f(); var s = 3;"), 0);
  EXPECT_EQ(f.Var("r").Kind, vkUndefined);
  EXPECT_EQ(f.Num("s"), 3);
  // The caller's operands are intact after the callee stopped half-way.
  EXPECT_EQ(f.Run("function g() { x = 1 + (2 * new 5); } t = 'a' + g() + 'b';"), 0);
  EXPECT_EQ(f.Text("t"), "aundefinedb");
  EXPECT_EQ(f.In.Stack.Count(), 0u);
}

TEST(UserFunctionTest, OneFunctionExpressionIsOneObject) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("var fs = []; for (var i = 0; i < 3; i++) fs[i] = function () { return i; };\n"
                  "same = fs[0] === fs[1] && fs[1] === fs[2]; r = fs[0]();"),
            0);
  EXPECT_TRUE(f.Var("same").Bool);
  EXPECT_EQ(f.Num("r"), 3);
}

TEST(UserFunctionTest, DeclarationsSeeTheCallersScopesExpressionsTheirOwn) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("v = 'global';\n"
                  "function outer() { var v = 1; return inner(); } function inner() { return v; } r1 = outer();\n"
                  "inner2 = function () { return v; }; function outer2() { var v = 1; return inner2(); } "
                  "r2 = outer2();\n"
                  "function make() { var hidden = 'kept'; return function () { return hidden; }; } r3 = make()();\n"),
            0);
  EXPECT_EQ(f.Num("r1"), 1);
  EXPECT_EQ(f.Text("r2"), "global");
  EXPECT_EQ(f.Text("r3"), "kept");
}

TEST(UserFunctionTest, RecursionIsBoundedPerFunction) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("var fact = function f(n) { return n <= 1 ? 1 : n * f(n - 1); }; a = fact(5); b = fact(40);"), 0);
  EXPECT_EQ(f.Num("a"), 120);
  EXPECT_TRUE(std::isnan(f.Num("b")));
}

TEST(UserFunctionTest, FunctionConstructor) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("r = new Function('a', 'b', 'return a + b')(2, 3); e = Function()(); g = Function('return 4')();"),
            0);
  EXPECT_EQ(f.Num("r"), 5);
  EXPECT_EQ(f.Var("e").Kind, vkUndefined);
  EXPECT_EQ(f.Num("g"), 4);
  EXPECT_EQ(f.Run("new Function('return (')"), -2);
  EXPECT_EQ(f.ErrorOf(), "SyntaxError:JSFuncConstr");
  // The body cannot close the function early and add code after it.
  EXPECT_EQ(f.Run("new Function('}, x = 1, {')"), -2);
}

// A text made into a function again is not compiled again: the functions
// share their code, yet each is an object of its own with its own prototype,
// calls of one inside the other run side by side, and the second costs the
// steps the first did.
TEST(UserFunctionTest, FunctionsFromOneTextShareOnlyTheirCode) {
  TScriptFixture f;
  const std::string make = "new Function('n', 'return n > 0 ? next(n - 1) + n : 0')";
  ASSERT_EQ(f.Run("first = " + make + ";"), 0);
  const int steps = f.In.Steps;
  ASSERT_EQ(f.Run("next = " + make + ";"), 0);
  EXPECT_EQ(f.In.Steps, steps);
  ASSERT_EQ(f.Run("first.prototype.tag = 'first'; same = first === next;"
                  "sameProto = first.prototype === next.prototype; tag = new next(0).tag;"
                  "r = first(4); len = next.length;"),
            0);
  EXPECT_FALSE(f.Var("same").Bool);
  EXPECT_FALSE(f.Var("sameProto").Bool);
  EXPECT_EQ(f.Var("tag").Kind, vkUndefined);
  EXPECT_EQ(f.Num("r"), 10);  // first calls next, which calls itself: one code, three calls deep
  EXPECT_EQ(f.Num("len"), 1);
}

TEST(UserFunctionTest, Construction) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("function P() { this.x = 1; } var o = new P(); isP = o instanceof P; px = o.x;\n"
                  "function Q() { return {y: 2}; } q = new Q(); qy = q.y; qIsQ = q instanceof Q;\n"
                  "P.prototype.m = function () { return this.x + 1; }; pm = o.m();"),
            0);
  EXPECT_TRUE(f.Var("isP").Bool);
  EXPECT_EQ(f.Num("px"), 1);
  EXPECT_EQ(f.Num("qy"), 2);
  EXPECT_FALSE(f.Var("qIsQ").Bool);
  EXPECT_EQ(f.Num("pm"), 2);
}

}  // namespace
}  // namespace vt::script
