#include "script/js/interpreter.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/js/script_fixture.h"
#include "script/js/wrappers.h"

namespace vt::script {
namespace {

TEST(InterpreterTest, RunResults) {
  const struct {
    const char* text;
    int result;
  } kCases[] = {
      {"x = 1; y = x + 1;", 0},
      {"foo('a.gif')", 1},
      {"if (", -1},
      {"new 5;", -2},
      {"x = undefinedName; y = typeof alsoUndefined;", 0},
      {"var a = null; x = a.b;", 0},
      {"", 0},
  };
  for (const auto& c : kCases) {
    TScriptFixture f;
    EXPECT_EQ(f.Run(c.text), c.result) << c.text;
  }
}

TEST(InterpreterTest, CallingANonFunctionReportsItsArguments) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("foo('a.gif', null, undefined, 5)"), 1);
  ASSERT_EQ(f.Reports.size(), 2u);
  EXPECT_EQ(f.Reports[0], (std::pair<std::string, std::string>{"HostFunction", "a.gif"}));
  EXPECT_EQ(f.Reports[1].second, "5");
  // The mark belongs to one run.
  EXPECT_EQ(f.Run("x = 1;"), 0);
}

TEST(InterpreterTest, ScriptErrorsBecomeErrorObjects) {
  TScriptFixture f;
  EXPECT_EQ(f.Run("x = 1; new 5; x = 2;"), -2);
  EXPECT_EQ(f.ErrorOf(), "TypeError:oc_new");
  EXPECT_EQ(f.Num("x"), 1);
  EXPECT_EQ(f.Run("'a' in 'b';"), -2);
  EXPECT_EQ(f.ErrorOf(), "TypeError:oc_in");
  EXPECT_EQ(f.Run("1 = 2;"), -2);
  EXPECT_EQ(f.ErrorOf(), "ReferenceError:PutValue");
}

// Only the engine's own failures are script errors; running out of memory
// or a fault of the host is not something the script did.
TEST(InterpreterTest, ForeignExceptionsPassThroughRun) {
  TScriptFixture f;
  f.In.OnString = [](TInterpret&, const std::string&, const std::string&) { throw std::bad_alloc(); };
  EXPECT_THROW(f.Run("x = 'a.gif';"), std::bad_alloc);
  f.In.OnString = [](TInterpret&, const std::string&, const std::string&) { throw std::logic_error("fault"); };
  EXPECT_THROW(f.Run("function g() { y = 'b.gif'; } g();"), std::logic_error);
  // The engine's own errors still end the run as script errors.
  f.In.OnString = nullptr;
  EXPECT_EQ(f.Run("new 5;"), -2);
  EXPECT_EQ(f.ErrorOf(), "TypeError:oc_new");
}

TEST(InterpreterTest, NullBaseReadsTheGlobalObject) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("b = 'global b'; var a = null; x = a.b;"), 0);
  EXPECT_EQ(f.Text("x"), "global b");
}

TEST(InterpreterTest, StepLimitStopsAfterExactlyTheLimit) {
  TScriptFixture f;
  f.In.StepLimit = 50000;
  EXPECT_EQ(f.Run("while(true){}"), -3);
  EXPECT_EQ(f.In.Steps, 50000);
  // The counter starts again with each run.
  EXPECT_EQ(f.Run("x = 1;"), 0);
  EXPECT_LT(f.In.Steps, 10);
  // A limit reached inside a function ends the run too.
  EXPECT_EQ(f.Run("function spin() { for (;;) {} } spin(); after = 1;"), -3);
  EXPECT_EQ(f.Var("after").Kind, vkUndefined);
}

TEST(InterpreterTest, NativeWorkCountsAgainstTheStepLimit) {
  TScriptFixture f;
  f.In.StepLimit = 50000;
  EXPECT_EQ(f.Run("before = 1; s = new Array(100000000).join('x'); after = 1;"), -3);
  EXPECT_GE(f.In.Steps, 50000);
  EXPECT_EQ(f.Var("after").Kind, vkUndefined);
  EXPECT_EQ(f.Run("function f() { return new Array(100000000).join('x'); } f(); after = 1;"), -3);
  EXPECT_EQ(f.Var("after").Kind, vkUndefined);
}

// Every text a step reads, searches, copies or builds costs its bytes, so a
// loop over long texts ends after few rounds: each case counts its rounds in
// n until the step limit ends it.
TEST(InterpreterTest, TextWorkCountsAgainstTheStepLimit) {
  const char* kSetup =
      "var n = 0; var s = 'x'; while (s.length < 16384) s += s; var a = ['p', 'q'];"
      "var k1 = 'k'; while (k1.length < 1024) k1 += k1; var o = {};"
      "for (var i = 0; i < 100; i++) o[k1 + i] = 1;"
      "var hay = 'a'; while (hay.length < 4096) hay += hay; var near = 'a'; while (near.length < 64) near += near;"
      "near += 'b'; var xs = s.substring(0, 1024); var code = 'x=1;'; while (code.length < 4096) code += code;";
  const struct {
    const char* body;
    double rounds;  // at most
  } kCases[] = {
      {"s.length", 50000 / 16},         // reading a 16 KB variable: 16 steps
      {"t = s", 50000 / 32},            // ... and handing it to the host as well
      {"for (var k in o) break", 100},  // copying 100 names of 1 KB
      {"a.join(s)", 500},               // building 16 KB
      {"hay.indexOf(near)", 50},        // near-misses: 4096 x 65 bytes compared
      {"xs.replace(/x/g, '$`')", 20},   // building 512 KB from a 1 KB text
      {"hay.lastIndexOf(near, 4000)", 50},
      {"[s, s + 'a', s].sort()", 200},  // comparing 16 KB texts
      {"new Function(code)", 50},       // compiling 4 KB of script: 1024 steps
      {"eval('if (0) {' + code + '}')", 50},
  };
  for (const auto& c : kCases) {
    TScriptFixture f;
    f.In.StepLimit = 50000;
    ASSERT_EQ(f.Run(kSetup), 0);
    EXPECT_EQ(f.Run(std::string("for (;;) { ") + c.body + "; n++; }"), -3) << c.body;
    EXPECT_LE(f.Num("n"), c.rounds) << c.body;
  }
}

// A packed page unpacks its code with one eval of 50 to 100 KB and still has
// most of its steps left; compiling beyond that costs a step a byte, so a
// loop compiling a long text again and again ends after its first round.
TEST(InterpreterTest, CompiledTextIsCheapOnlyOnceARun) {
  TScriptFixture f;
  f.In.StepLimit = 50000;
  ASSERT_EQ(f.Run("var code = 'x=1;'; while (code.length < 65536) code += code; var n = 0;"), 0);
  EXPECT_EQ(f.Run("eval('function unpacked() {' + code + code.substring(0, 30000) + '}'); done = 1;"), 0);
  EXPECT_LT(f.In.Steps, 30000);
  EXPECT_EQ(f.Num("done"), 1);
  EXPECT_EQ(f.Run("for (;;) { new Function(code); n++; }"), -3);
  EXPECT_EQ(f.Num("n"), 1);
  // The allowance is the run's: the next run may unpack again.
  EXPECT_EQ(f.Run("eval('function unpacked() {' + code + '}'); done = 2;"), 0);
  EXPECT_EQ(f.Num("done"), 2);
}

// Compiling a short text costs far more than running a statement does: each
// compile pays for the objects it makes, its bytes and the instructions it
// writes, so a loop compiling short texts over and over (the same text or a
// new one each round) ends after a few hundred rounds. Each case counts its
// rounds in n until the step limit ends it.
TEST(InterpreterTest, CompilingShortTextsOverAndOverEndsEarly) {
  const char* kSetup =
      "var n = 0; var s = 'x=1;'; while (s.length < 63) s += s;"
      "var blank = ';'; while (blank.length < 64) blank += blank;";
  const struct {
    const char* body;
    double rounds;  // at most
  } kCases[] = {
      {"new Function(s)", 320},  // 64 bytes, 64 instructions
      {"new Function(s + n)", 320},
      {"new Function(blank)", 520},  // 64 bytes, no instructions
      {"new Function('')", 1600},
      {"new Function('a', 'b', 'return a + b')", 1000},
      {"eval(s)", 320},
      {"eval(blank)", 520},
  };
  for (const auto& c : kCases) {
    TScriptFixture f;
    f.In.StepLimit = 50000;
    ASSERT_EQ(f.Run(kSetup), 0);
    EXPECT_EQ(f.Run(std::string("for (;;) { ") + c.body + "; n++; }"), -3) << c.body;
    EXPECT_LE(f.Num("n"), c.rounds) << c.body;
    EXPECT_GT(f.Num("n"), c.rounds / 2) << c.body << ": a page may still compile short texts now and then";
  }
}

// Copying a value shares its text: variables, arguments and String wrappers
// hold the one text a script built.
TEST(InterpreterTest, CopiesShareTheirText) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("var s = 'x'; while (s.length < 4096) s += s; t = s; function id(v) { return v; } u = id(t);"
                  "w = new String(s);"),
            0);
  const TVart s = f.Var("s");
  EXPECT_TRUE(f.Var("t").Str.Shares(s.Str));
  EXPECT_TRUE(f.Var("u").Str.Shares(s.Str));
  EXPECT_TRUE(static_cast<JSString*>(f.Var("w").Obj)->Value.Shares(s.Str));
}

// "s += piece" may lengthen the variable's own text where nothing else can
// see it; every other holder of the text keeps the text it had.
TEST(InterpreterTest, AppendingToATextLeavesItsOtherHoldersAlone) {
  const struct {
    const char* script;
    const char* result;
  } kCases[] = {
      {"var s = 'a' + 'b'; var t = s; s += 'c'; r = t + '|' + s;", "ab|abc"},
      {"function f(p) { var q = p; p += 'c'; return q + '|' + p; } r = f('a' + 'b');", "ab|abc"},
      {"var o = {}; o.s = 'a' + 'b'; var k = o.s; o.s += 'c'; r = k + '|' + o.s;", "ab|abc"},
      {"var a = ['a' + 'b']; var k = a[0]; a[0] += 'c'; r = k + '|' + a[0];", "ab|abc"},
      {"var s = 'a' + 'b'; s += s; s += 1; r = s;", "abab1"},
      {"var s = 'a' + 'b'; var p = s.split(); s += 'c'; r = p[0] + '|' + s;", "ab|abc"},
      {"var s = 'a' + 'b'; var m = s.match(/b/); s += 'c'; r = m.input + '|' + s.replace(/b/, '$`');", "ab|aac"},
      // The completion value of eval's text still holds the text it had.
      {"var s = 'a' + 'b'; r = eval(\"s; var z = (s += 'c');\") + '|' + s;", "ab|abc"},
      {"var s = 'a' + 'b'; var u = (s += 'c') + (s += 'd'); r = u + '|' + s;", "abcabcd|abcd"},
      {"var s = ''; for (var i = 0; i < 300; i++) { s += 'xy'; } r = s.length + s.substring(596);", "600xyxy"},
  };
  for (const auto& c : kCases) {
    TScriptFixture f;
    ASSERT_EQ(f.Run(c.script), 0) << c.script;
    EXPECT_EQ(f.Text("r"), c.result) << c.script;
  }
  // Texts the host keeps from the reports are the texts reported.
  TScriptFixture f;
  std::vector<TText> kept;
  f.In.OnString = [&](TInterpret&, const std::string&, const TText& value) { kept.push_back(value); };
  ASSERT_EQ(f.Run("var s = 'a' + 'b'; for (var i = 0; i < 3; i++) s += 'c';"), 0);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], "ab");
  EXPECT_EQ(kept[1], "abc");
  EXPECT_EQ(kept[3], "abccc");
}

TEST(InterpreterTest, EvalRunsInTheCurrentScope) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("r = eval('1+2'); eval('var q = 5'); s = q; t = eval(7); u = eval('');"), 0);
  EXPECT_EQ(f.Num("r"), 3);
  EXPECT_EQ(f.Num("s"), 5);
  EXPECT_EQ(f.Num("t"), 7);
  EXPECT_EQ(f.Var("u").Kind, vkUndefined);
  ASSERT_EQ(f.Run("function g() { eval('var local = 1'); return local; } v = g(); w = typeof local;"), 0);
  EXPECT_EQ(f.Num("v"), 1);
  EXPECT_EQ(f.Text("w"), "undefined");
  EXPECT_EQ(f.Run("eval('if(')"), -2);
  EXPECT_EQ(f.ErrorOf(), "SyntaxError:eval");
  // A failure inside eval text stops the calling code too.
  EXPECT_EQ(f.Run("z = 1; eval('new 5'); z = 2;"), -2);
  EXPECT_EQ(f.Num("z"), 1);
}

TEST(InterpreterTest, ForInOrderAndDeletion) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("function P() {} P.prototype.inh1 = 1; P.prototype.inh2 = 2;\n"
                  "o = new P(); o.b = 1; o.a = 2; o.c = 3;\n"
                  "seen = ''; for (k in o) seen += k + ',';\n"
                  "skip = ''; for (k in o) { if (k == 'a') delete o.c; skip += k + ','; }\n"),
            0);
  // Inherited names first (the last found in front), then own names in the
  // order of the property list (sorted by name).
  EXPECT_EQ(f.Text("seen"), "inh2,inh1,a,b,c,");
  EXPECT_EQ(f.Text("skip"), "inh2,inh1,a,b,");
  EXPECT_EQ(f.In.Stack.Count(), 0u);
}

TEST(InterpreterTest, ForInVisitsNamesAddedByTheBody) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("o = {a: 1}; n = ''; for (k in o) { n += k; if (k == 'a') o.z = 1; }"), 0);
  EXPECT_EQ(f.Text("n"), "az");
}

// A body that adds a name for each name it visits has the new names found
// by one look over the property list per round of looks, not one look per
// name: the steps grow with the names, not with their square.
TEST(InterpreterTest, ForInFindsAddedNamesInOneLookARound) {
  const auto steps = [](int names) {
    TScriptFixture f;
    f.In.StepLimit = 10000000;
    const std::string count = std::to_string(names);
    EXPECT_EQ(f.Run("var o = {}; for (var i = 0; i < " + count +
                    "; i++) o['k' + i] = 1; var n = 0;"
                    "for (var k in o) { n++; if (k.charAt(0) == 'k') o['z' + k] = 1; }"),
              0);
    EXPECT_EQ(f.Num("n"), 2 * names);
    return static_cast<double>(f.In.Steps);
  };
  EXPECT_LT(steps(4000) / steps(1000), 5.0);
}

TEST(InterpreterTest, WithPutsAnObjectOnTheScopeChain) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("o = {p: 'in o'}; with (o) { r = p; p = 'changed'; }"), 0);
  EXPECT_EQ(f.Text("r"), "in o");
  TVart p;
  f.Var("o").Obj->Get("p", p);
  EXPECT_EQ(p.Str, "changed");
  EXPECT_EQ(f.In.Scopes.Count(), 1u);
}

TEST(InterpreterTest, PropertyWritesReachTheStringHook) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("img = new Image(); img.src = 'pic.jpg'; location = 'next.html'; n = 5;"), 0);
  const std::vector<std::pair<std::string, std::string>> expected = {{"src", "pic.jpg"},
                                                                     {"window.location.href", "next.html"}};
  EXPECT_EQ(f.Reports, expected);
}

TEST(InterpreterTest, HostQueriesAnswerStringsAndNumbers) {
  TScriptFixture f;
  f.In.OnHostQuery = [](TInterpret&, const std::string& name, std::string& text, double& number, uint8_t& kind) {
    if (name == "window.document.title") {
      text = "Title";
      kind = 3;
    } else if (name == "window.screen.width") {
      number = 800;
      kind = 4;
    } else {
      kind = 8;
    }
  };
  ASSERT_EQ(f.Run("t = document.title; w = screen.width; u = typeof document.nothing;"), 0);
  EXPECT_EQ(f.Text("t"), "Title");
  EXPECT_EQ(f.Num("w"), 800);
  EXPECT_EQ(f.Text("u"), "undefined");
}

TEST(InterpreterTest, GlobalsPersistAndTheStackIsLeftAsItIs) {
  TScriptFixture f;
  ASSERT_EQ(f.Run("function add(a, b) { return a + b; } base = 10;"), 0);
  ASSERT_EQ(f.Run("r = add(base, 5);"), 0);
  EXPECT_EQ(f.Num("r"), 15);
  EXPECT_EQ(f.In.Stack.Count(), 0u);
}

TEST(InterpreterTest, TraceListsTheCodeAndEachStep) {
  TScriptFixture f;
  std::ostringstream out;
  f.In.Trace = true;
  f.In.TraceOut = &out;
  ASSERT_EQ(f.Run("x = 'a'; if (x) f(1);"), 1);
  const std::string text = out.str();
  EXPECT_NE(text.find("   0  oc_ident = x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("oc_literal = string = \"a\""), std::string::npos);
  EXPECT_NE(text.find("oc_if step to"), std::string::npos);
  EXPECT_NE(text.find("oc_call with 1 arguments"), std::string::npos);
  EXPECT_NE(text.find("ip = 0  oc_ident  [0]... \n"), std::string::npos);
  EXPECT_NE(text.find("ip = 2  oc_setvar  [2]... ref= x; str= a; \n"), std::string::npos);
}

TEST(InterpreterTest, HostileScriptsEndWithAResultCode) {
  const struct {
    std::string text;
    int result;
  } kCases[] = {
      // Distinct functions calling each other: the depth bound ends the chain.
      {"function mk(n) { return new Function('x', 'return x > 0 ? f' + (n + 1) + '(x - 1) : 0;'); }"
       "for (i = 0; i < 400; i++) this['f' + i] = mk(i); r = f0(300); done = 1;",
       0},
      // Nested eval.
      {"function deep(n) { return n ? eval('deep(' + (n - 1) + ')') : 0; } deep(1000); done = 1;", 0},
      {"function r() { r(); } r(); done = 1;", 0},
      {"a = []; while (1) a[a.length] = a;", -3},
  };
  for (const auto& c : kCases) {
    TScriptFixture f;
    f.In.StepLimit = 50000;
    EXPECT_EQ(f.Run(c.text), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(f.Num("done"), 1) << c.text;
    }
  }
}

}  // namespace
}  // namespace vt::script
