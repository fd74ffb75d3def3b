// The built-in functions as scripts see them: each snippet runs in a fresh
// interpreter under the page step limit, and its value is compared in a
// compact form (numbers "#n", strings as they are, arrays "[...]" with their
// string elements quoted, holes "_", failures "!Kind:message", "!limit").
#include <gtest/gtest.h>

#include <string>

#include "script/js/array.h"
#include "script/js/collector/link_collector.h"
#include "script/js/numbers.h"
#include "script/js/script_fixture.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

// Scalars return from inside the switch; objects leave it through the default branch, where arrays
// are spelled out by recursion and other objects go through ToString. A string outside an array
// carries no marks, so the string "true" and the boolean true show alike, while the number 5
// ("#5") and the string "5" stay apart.
std::string Show(const TVart& v, bool inArray = false) {
  switch (v.Kind) {
    case vkUndefined:
      return "undefined";
    case vkNull:
      return "null";
    case vkBoolean:
      return v.Bool ? "true" : "false";
    case vkNumber:
      // Zero's sign is tested first so that rows can tell the two zeros apart, which a script's ==
      // cannot do: Math.max(0, -0) must show "#0" and Math.min(0, -0) "#-0".
      return (inArray ? "" : "#") + (IsNegativeZero(v.Num) ? "-0" : NumberToString(v.Num));
    case vkString:
      // The quotes keep element borders visible: ('a,b').split(',') shows ['a','b'] and
      // ('a,b').split() shows ['a,b'], which would look the same without them.
      return inArray ? "'" + v.Str.Get() + "'" : v.Str.Get();
    default:
      break;
  }
  // The test is on the object's C++ type, not on a length property, so an array-like object such
  // as {length: 2, 0: 'a'} is shown through ToString and not in brackets.
  if (!dynamic_cast<JSArray*>(v.Obj)) return ToString(v);
  TVart length;
  // The length is read once, and the loop below then visits every index up to it. Rows that make
  // arrays with lengths like 4e9 therefore return chosen elements or a joined text instead of the
  // array itself.
  v.Obj->Get("length", length);
  std::string out = "[";
  for (uint32_t i = 0; i < ToUint32(length); ++i) {
    if (i > 0) out += ",";
    // The test for presence comes before the read because a missing element and a stored undefined
    // must show differently: sorting [undefined, 2, 1] ends in "undefined", while an array of
    // length 4 with two elements sorts to [1,2,_,_].
    if (!v.Obj->HasProperty(std::to_string(i))) {
      out += "_";
      continue;
    }
    TVart element;
    v.Obj->Get(std::to_string(i), element);
    // An element that is itself an array gets its own brackets, and its elements follow the same
    // rules. Nothing stops the recursion on an array that contains itself, so a row must not
    // return one.
    out += Show(element, true);
  }
  return out + "]";
}

// One row of a table. The fields point at text that must outlive the RunTable call, which string
// literals do. Being plain C strings, they cannot carry a zero byte in the script or in the
// expected value.
struct TSnippet {
  const char* setup;  // statements run first
  // Has to be a single expression, since RunTable puts it in parentheses and assigns it to __r.
  // Variables and functions from the setup are visible in it, because both belong to the same
  // script text.
  const char* expression;
  // The value in the form Show gives it, or a failure starting with "!". For an error the part
  // after the colon is the name of the native body that raised it, so renaming such a body breaks
  // rows here.
  const char* expected;
};

// Runs the rows one after the other. A mismatch is reported without stopping, so a single run of
// the test lists all the rows of a table that fail.
void RunTable(const std::vector<TSnippet>& table) {
  for (const TSnippet& s : table) {
    // A fixture for each row keeps changes to shared objects apart: a row that writes
    // Array.prototype[1] or leaves a lastIndex behind cannot alter the next one.
    TScriptFixture f;
    // Without this the run would have the interpreter's own limit, and the "!limit" rows would
    // have to use up that one first.
    f.In.StepLimit = TJSParser::kStepLimit;
    // The line break ends the setup even where it has no final semicolon, as after "function f()
    // {}". The parentheses make an expression that begins with a brace an object literal and not a
    // block.
    const std::string text = std::string(s.setup) + "\n__r = (" + s.expression + ");";
    const int rc = f.Run(text);
    std::string got;
    // The step limit has a return code of its own, -3. It has to be tested before the general
    // check for negative codes, which would take it for a script error and ask the fixture for an
    // error text.
    if (rc == -3) {
      got = "!limit";
    } else if (rc < 0) {
      got = "!" + f.ErrorOf();
    } else {
      // The variable is read only after a run that succeeded; after a failure the assignment to
      // __r may not have been reached.
      got = Show(f.Var("__r"));
    }
    // The table's rows share this one line, so the setup and expression are added to the message
    // to tell which row failed.
    EXPECT_EQ(got, s.expected) << s.setup << " " << s.expression;
  }
}

// Parsing stops at the first character that does not fit and keeps what came before. A leading 0
// selects octal unless a radix is given: '010' is 8, with radix 10 it is 10, and '08' is 0 because
// 8 is no octal digit. A radix outside 2 to 36 gives NaN, and '99999999999' shows that the result
// is not cut to 32 bits.
TEST(BuiltInScriptTest, GlobalFunctions) {
  // In these rows escape turns "&amp;" into a bare "&" and "&nbsp;" into "%A0", but only with the
  // semicolon: '<&amp' becomes "%3C%26amp". Strings hold code-page bytes, so '%80' reads back as
  // character code 8364 (0x20AC), and '%u4E2D', which has no byte, becomes "?". Note the two
  // spellings: "\xE9" puts the raw byte in the script, "\\xE9" a script escape.
  RunTable({
      {"", "parseInt('0x1A')", "#26"},
      {"", "parseInt('010')", "#8"},
      {"", "parseInt('010', 10)", "#10"},
      {"", "parseInt('08')", "#0"},
      {"", "parseInt('-12px')", "#-12"},
      {"", "parseInt(' +7')", "#7"},
      {"", "parseInt('\\t\\n 42')", "#42"},
      {"", "parseInt('z', 36)", "#35"},
      {"", "parseInt('Ff', 16)", "#255"},
      {"", "parseInt('0xff', 16)", "#255"},
      {"", "parseInt('0x')", "#NAN"},
      {"", "parseInt('12', 1)", "#NAN"},
      {"", "parseInt('12', 37)", "#NAN"},
      {"", "parseInt('')", "#NAN"},
      {"", "parseInt('  ')", "#NAN"},
      {"", "parseInt('-')", "#NAN"},
      {"", "parseInt('3.9')", "#3"},
      {"", "parseInt('1e3')", "#1"},
      {"", "parseInt('99999999999')", "#99999999999"},
      {"", "parseFloat('  12.5em')", "#12.5"},
      {"", "parseFloat('-1')", "#-1"},
      {"", "parseFloat('-' + '1.5')", "#-1.5"},
      {"", "parseFloat('+2')", "#2"},
      {"", "parseFloat('1e3')", "#1000"},
      {"", "parseFloat('-.5e-1x')", "#-0.05"},
      {"", "parseFloat('1e')", "#1"},
      {"", "parseFloat('1.2.3')", "#1.2"},
      {"", "parseFloat('.5')", "#0.5"},
      {"", "parseFloat('3.14abc')", "#3.14"},
      {"", "parseFloat('.')", "#NAN"},
      {"", "parseFloat('')", "#NAN"},
      {"", "parseFloat('x1')", "#NAN"},
      {"", "parseFloat('-Infinity')", "#-INF"},
      {"", "isNaN('abc')", "true"},
      {"", "isNaN('12')", "false"},
      {"", "isNaN()", "true"},
      {"", "isFinite(1/0)", "false"},
      {"", "isFinite(null)", "true"},
      {"", "escape('a b&amp;c&nbsp;')", "a%20b&c%A0"},
      {"", "escape('\"@*_+-./')", "\"@*_+-./"},
      {"", "escape('<&amp')", "%3C%26amp"},
      {"", "escape('\xE9')", "%E9"},
      {"", "escape(String.fromCharCode(0x20AC))", "%u20AC"},
      {"", "unescape('%41%u0042%')", "AB%"},
      {"", "unescape('a%4')", "a%4"},
      {"", "unescape('%zz%u12')", "%zz%u12"},
      {"", "unescape('%80').charCodeAt(0)", "#8364"},
      {"", "unescape('%u4E2D')", "?"},
      {"", "unescape('a%00b')", "a"},
      {"", "escape(unescape('%u20AC'))", "%u20AC"},
      // Bytes above 127 are their code-page characters, never the markers.
      {"", "escape('\\x80&amp;\\x9F&nbsp')", "%u20AC&%u0178%26nbsp"},
      {"", "escape('\\xE9&amp;')", "%E9&"},
      {"", "unescape('%E9%u00e9\\x80%\\xC1\\xC1')", "\xE9\xE9\x80%\xC1\xC1"},
  });
}

// Most error rows call a prototype method on a wrong this value. Some methods share a body, and
// the error then carries the shared name: Boolean.prototype.valueOf reports bi_bptoString and
// Number.prototype.valueOf reports bi_nptoString, while String.prototype.valueOf, in a later
// table, has a name of its own.
TEST(BuiltInScriptTest, ObjectBooleanNumberAndFunctionPrototypes) {
  // The apply rows accept an array or no list at all and refuse a string or an arguments object.
  // With o.x = 1, g.call(o, 2, 3) gives 1 + 2 + 3 = 6; g.apply(o) leaves a and b undefined, so the
  // sum is NaN. A null this becomes the global object, the number 5 becomes an object, and the
  // holes of new Array(3) still count as three arguments.
  RunTable({
      {"", "Object.prototype.toString.call([])", "[object Array]"},
      {"", "({}).toString()", "[object Object]"},
      {"", "({}).toLocaleString()", "[object Object]"},
      {"", "Math.toString()", "[object Math]"},
      {"var o = {};", "o.valueOf() == o", "true"},
      {"", "({a: 1}).hasOwnProperty('a')", "true"},
      {"", "({}).hasOwnProperty('toString')", "false"},
      {"", "Object.prototype.isPrototypeOf({})", "true"},
      {"", "Array.prototype.isPrototypeOf([])", "true"},
      {"", "Array.prototype.isPrototypeOf(Array.prototype)", "false"},
      {"", "Object.prototype.isPrototypeOf(1)", "false"},
      {"", "({a: 1}).propertyIsEnumerable('a')", "true"},
      {"", "[].propertyIsEnumerable('length')", "false"},
      {"", "(true).toString()", "true"},
      {"", "new Boolean(false).valueOf()", "false"},
      {"", "Boolean.prototype.toString.call(1)", "!TypeError:bi_bptoString"},
      {"", "Boolean.prototype.valueOf.call('x')", "!TypeError:bi_bptoString"},
      {"", "(5).toString(2)", "5"},
      {"", "(255).valueOf()", "#255"},
      {"", "(1234.5).toLocaleString()", "1234.50"},
      {"", "(12).toLocaleString()", "12.00"},
      {"", "(NaN).toLocaleString()", "NAN"},
      {"", "(-1/0).toLocaleString()", "-INF"},
      {"", "(1e15).toLocaleString()", "1E15"},
      {"", "Number.prototype.toString.call('x')", "!TypeError:bi_nptoString"},
      {"", "Number.prototype.valueOf.call('x')", "!TypeError:bi_nptoString"},
      {"", "Number.prototype.toLocaleString.call('x')", "!TypeError:bi_nptoLocaleString"},
      {"", "Math.max.toString()", "\r\nfunction max() {\r\n  [native code]\r\n}"},
      {"", "Function.prototype.toString.call({})", "!TypeError:bi_fptoString"},
      {"function f() {}", "f.apply(null, 'x')", "!TypeError:bi_fpapply"},
      {"function f() {} var args; function g() { args = arguments; } g(1);", "f.apply(null, args)",
       "!TypeError:bi_fpapply"},
      {"", "Function.prototype.apply.call({}, null)", "!TypeError:bi_fpapply"},
      {"", "Math.max.apply(null, [1, 5, 3])", "#5"},
      {"", "Math.max.call(null, 1, 7)", "#7"},
      {"", "Array.prototype.join.apply([1, 2], ['-'])", "1-2"},
      {"function g(a, b) { return this.x + a + b; } var o = {x: 1};", "g.call(o, 2, 3)", "#6"},
      {"function g(a, b) { return this.x + a + b; } var o = {x: 1};", "g.apply(o, [2, 3])", "#6"},
      {"function g(a, b) { return this.x + a + b; } var o = {x: 1};", "g.apply(o)", "#NAN"},
      {"function g() { return this; } var self = g.call(null);", "self.isNaN == isNaN", "true"},
      {"function g() { return typeof this; }", "g.call(5)", "object"},
      {"function g() { return arguments.length; }", "g.apply(null, new Array(3))", "#3"},
  });
}

// Covers the branches of Power, Round and Extreme. Math.max() returns Extreme's start value, minus
// infinity. Power must answer before std::pow for pow(1, NaN) and pow(1, 1/0), where C gives 1 and
// the script needs NaN. For Round, -2.5 has the floor -3 and a distance of 0.5, so the result is
// -3 + 1 = -2; 0.49999999999999994 has the floor 0 and a distance below 0.5, so it stays 0.
TEST(BuiltInScriptTest, MathSpecialValues) {
  // In the row with valueOf, the counter stays 0 because Extreme returns at the NaN before it
  // converts the next argument. Expected numbers have at most 15 significant digits, with trailing
  // zeros dropped, as in 1.5707963267949. That is why 4503599627370497, which has 16 digits, is
  // compared inside the script and not by its text.
  RunTable({
      {"", "Math.max()", "#-INF"},
      {"", "Math.min()", "#INF"},
      {"", "Math.max(0, -0)", "#0"},
      {"", "Math.max(-0, 0)", "#0"},
      {"", "Math.min(0, -0)", "#-0"},
      {"", "Math.max(1, '3', 2)", "#3"},
      {"", "Math.min(1, NaN, 0)", "#NAN"},
      {"var n = 0; var o = {valueOf: function() { n++; return 1; }};", "Math.max(NaN, o) + ':' + n", "NAN:0"},
      {"", "Math.round(-0.4)", "#-0"},
      {"", "Math.round(-0.5)", "#-0"},
      {"", "Math.round(2.5)", "#3"},
      {"", "Math.round(-2.5)", "#-2"},
      {"", "Math.round(0.49999999999999994)", "#0"},
      {"", "Math.round(4503599627370497) == 4503599627370497", "true"},
      {"", "Math.floor(3e9 + 0.5)", "#3000000000"},
      {"", "Math.floor(-0.5)", "#-1"},
      {"", "Math.ceil(-0.5)", "#-0"},
      {"", "Math.ceil(1.1)", "#2"},
      {"", "Math.abs(-3)", "#3"},
      {"", "Math.pow(NaN, 0)", "#1"},
      {"", "Math.pow(1, 1/0)", "#NAN"},
      {"", "Math.pow(-1, -1/0)", "#NAN"},
      {"", "Math.pow(1, NaN)", "#NAN"},
      {"", "Math.pow(-8, 1/3)", "#NAN"},
      {"", "Math.pow(2, 10)", "#1024"},
      {"", "Math.pow(-0, -3)", "#-INF"},
      {"", "Math.pow(-0, 3)", "#-0"},
      {"", "Math.pow(-1/0, 3)", "#-INF"},
      {"", "Math.pow(0.5, -1/0)", "#INF"},
      {"", "Math.atan2(0, -0)", "#3.14159265358979"},
      {"", "Math.atan2(-0, 0)", "#-0"},
      {"", "Math.atan2(1, 0)", "#1.5707963267949"},
      {"", "Math.atan2(-1/0, -1/0)", "#-2.35619449019234"},
      {"", "Math.acos(2)", "#NAN"},
      {"", "Math.asin(1)", "#1.5707963267949"},
      {"", "Math.log(0)", "#-INF"},
      {"", "Math.log(-1)", "#NAN"},
      {"", "Math.log(1)", "#0"},
      {"", "Math.exp(-1/0)", "#0"},
      {"", "Math.sqrt(-0)", "#-0"},
      {"", "Math.sqrt(-1)", "#NAN"},
      {"", "Math.sin(1/0)", "#NAN"},
      {"", "Math.tan(-0)", "#-0"},
      {"var r = Math.random();", "r >= 0 && r < 1", "true"},
  });
}

// The methods treat positions differently. A negative start counts from the end for slice, so
// slice(-2) of 'abcdef' is "ef", but is taken as 0 by substr and substring, so substr(-2, 2) is
// "ab". substring also swaps its ends when they are reversed: (4, 1) reads positions 1 to 3,
// "bcd". An empty search text is expected to give -1.
TEST(BuiltInScriptTest, StringMethods) {
  // fromCharCode keeps the low 16 bits of a code, so 65601 = 65536 + 65 gives "A"; a code of 0
  // ends the text, and a character outside the code page becomes "?". Case changes follow the code
  // page too: byte E9 becomes C9, and FF has its capital at 9F, not at a fixed distance.
  RunTable({
      {"", "('abc').indexOf('')", "#-1"},
      {"", "('abcabc').indexOf('c', 3)", "#5"},
      {"", "('abc').indexOf('c', -5)", "#2"},
      {"", "('abc').indexOf('a', 9)", "#-1"},
      {"", "('abcabc').lastIndexOf('bc')", "#4"},
      {"", "('abcabc').lastIndexOf('bc', 4)", "#1"},
      {"", "('abcabc').lastIndexOf('bc', 5)", "#1"},
      {"", "('abcabc').lastIndexOf('bc', NaN)", "#4"},
      {"", "('abc').lastIndexOf('')", "#-1"},
      {"", "('abcdef').substr(-2, 2)", "ab"},
      {"", "('abcdef').substr(2)", "cdef"},
      {"", "('abcdef').substr(1, 100)", "bcdef"},
      {"", "('abcdef').slice(-2)", "ef"},
      {"", "('abcdef').slice(2, -1)", "cde"},
      {"", "('abcdef').slice(4, 2)", ""},
      {"", "('abcdef').substring(4, 1)", "bcd"},
      {"", "('abc').substring(-1, 2)", "ab"},
      {"", "('abc').charAt(1)", "b"},
      {"", "('abc').charAt(-1)", ""},
      {"", "('abc').charAt(3)", ""},
      {"", "('abc').charCodeAt(0)", "#97"},
      {"", "('abc').charCodeAt(5)", "#NAN"},
      {"", "('\\x80').charCodeAt(0)", "#8364"},
      {"", "('a').concat(1, null, 'b')", "a1nullb"},
      {"", "('AbC\xE9').toLowerCase()", "abc\xE9"},
      {"", "('AbC\xE9\xFF').toUpperCase()", "ABC\xC9\x9F"},
      {"", "('ab').toLocaleUpperCase()", "AB"},
      {"", "String.fromCharCode(72, 105)", "Hi"},
      {"", "String.fromCharCode(65, 0, 66)", "A"},
      {"", "String.fromCharCode(65601)", "A"},
      {"", "String.fromCharCode(0x20AC).charCodeAt(0)", "#8364"},
      {"", "String.fromCharCode(0x4E2D)", "?"},
      {"", "String.fromCharCode()", ""},
      {"", "new String('ab').toString()", "ab"},
      {"", "new String('ab').valueOf()", "ab"},
      {"", "String.prototype.toString.call(1)", "!TypeError:bi_sptoString"},
      {"", "String.prototype.valueOf.call({})", "!TypeError:bi_spvalueOf"},
      {"", "String.prototype.charAt.call(123, 1)", "2"},
  });
}

// A text given in place of a regular expression is read in two ways: replace and split take it
// literally, while match and search compile it as a pattern. So replace('.', 'x') changes the dot
// of 'a.b', but match('.') finds "a", and match('(') is a syntax error.
TEST(BuiltInScriptTest, MatchReplaceSearchAndSplit) {
  RunTable({
      {"", "('a-b-c').replace('-', '+')", "a+b-c"},
      {"", "('a.b').replace('.', 'x')", "axb"},
      {"", "('a.b').match('.')", "['a']"},
      {"", "('x1y2').replace(/(\\d)/g, '[$1]')", "x[1]y[2]"},
      {"", "('abc').replace(/b/, '$$')", "a$c"},
      {"", "('abc').replace(/b/, \"$`$'\")", "aacc"},
      {"", "('abc').replace(/b/, '[$&]')", "a[b]c"},
      {"", "('abcd').replace(/(b)(c)/, '$+')", "acd"},
      {"", "('abc').replace(/(b)/, '$2')", "a$2c"},
      {"", "('abc').replace(/(b)/, '$01')", "abc"},
      {"", "('abc').replace(/(b)/, '$0')", "a$0c"},
      {"", "('abc').replace(/(b)/, '$10')", "ab0c"},
      {"", "('abc').replace(/b/, '$')", "a$c"},
      {"", "('abc').replace(/b/, '$x')", "a$xc"},
      {"", "('abcdefghijkl').replace(/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)/, '$12-$1')", "l-a"},
      {"", "('ab').replace(/(a)/, '$1$1')", "aab"},
      {"", "('aaa').replace(/a/g, '')", ""},
      {"", "('abc').replace(/x/g, 'y')", "abc"},
      {"", "('abc').replace(/x*/g, '-')", "-a-b-c-"},
      {"", "('aBc').replace(/b/gi, 'x')", "axc"},
      {"", "('a1b22').replace(/\\d+/g, function(m) { return '<' + m + '>'; })", "a<1>b<22>"},
      {"", "('x-y').replace(/(\\w)-(\\w)/, function(m, a, b, at, s) { return b + a + at + s; })", "yx0x-y"},
      {"", "('ab').replace(/(a)(x)?/, function(m, a, x) { return typeof x; })", "stringb"},
      {"", "('abc').replace('b', function() { return 1; })", "a1c"},
      {"", "('a').replace('a', function() { return typeof this; })", "object"},
      {"var re = /o/g; re.lastIndex = 2;", "('foo').replace(re, '0') + re.lastIndex", "f000"},
      {"", "('aXbX').match(/X/g)", "['X','X']"},
      {"", "('ab').match(/x/g)", "null"},
      {"", "('ab').match(/x/)", "null"},
      {"", "('ab').match(/(a)(b)/)", "['ab','a','b']"},
      {"", "('xab').match(/a/).index", "#1"},
      {"", "('xab').match(/a/).input", "xab"},
      {"", "('abc').match(/(?:)/g).length", "#4"},
      {"", "('ab').search(/b/g)", "#1"},
      {"var re = /b/g; re.lastIndex = 1;", "('ab').search(re) + ',' + re.lastIndex", "1,1"},
      {"", "('ab').search('x')", "#-1"},
      {"", "('a.b').search('.')", "#0"},
      {"", "('a').match('(')", "!SyntaxError:bi_spmatch"},
      {"", "('a,b,,c').split(',')", "['a','b','','c']"},
      {"", "('ab,').split(',')", "['ab','']"},
      {"", "(',a').split(',')", "['','a']"},
      {"", "('abc').split('')", "['a','b','c']"},
      {"", "('abc').split('', 2)", "['a','b']"},
      {"", "('').split(',')", "['']"},
      {"", "('').split('')", "[]"},
      {"", "('a,b').split()", "['a,b']"},
      {"", "('a,b').split(undefined, 5)", "['a,b']"},
      {"", "('a,b,c').split(',', 2)", "['a','b']"},
      {"", "('a,b').split(',', 0)", "[]"},
      {"", "('a::b::c').split('::')", "['a','b','c']"},
      {"", "('a1b2c').split(/(\\d)/)", "['a','1','b','2','c']"},
      {"", "('a1b2c').split(/(\\d)/, 2)", "['a','1']"},
      {"", "('abc').split(/x*/)", "['a','b','c']"},
      {"", "('a b  c').split(/\\s+/)", "['a','b','c']"},
      {"", "('test').split(/t/)", "['','es','']"},
      {"", "('ab').split(/(x)?b/)", "['a','','']"},
      {"", "('a,b').split(',').length", "#2"},
  });
}

// lastIndex matters only with the g flag. There a failed match, or a start outside the text such
// as 7 or -1, resets it to 0; without the flag a value of 5 is ignored and left as it is. The exec
// loop over 'foo' records 1:2 and 2:3, then ends on null with lastIndex back at 0.
TEST(BuiltInScriptTest, RegExpObjects) {
  // A bad pattern or flag text is reported when the object is first used, not when it is built:
  // new RegExp('[a') passes in the setup, and the error names bi_retest or bi_reexec. The last row
  // compiles the same text for i = 0 and i = 2 with a different one between them, and 'x.' must
  // match in just those two rounds.
  RunTable({
      {"", "(/a/g).toString()", "/a/g"},
      {"", "new RegExp('a', 'mig').toString()", "/a/gim"},
      {"", "new RegExp('a/b').source", "a/b"},
      {"var re = /o/g; var r = []; var m; while ((m = re.exec('foo')) != null) r.push(m.index + ':' + re.lastIndex);",
       "r.join(',') + ';' + re.lastIndex", "1:2,2:3;0"},
      {"var re = /a/g; re.lastIndex = 7;", "re.exec('a') + ',' + re.lastIndex", "null,0"},
      {"var re = /a/g; re.lastIndex = -1;", "re.test('a') + ',' + re.lastIndex", "false,0"},
      {"var re = /a/; re.lastIndex = 5;", "re.test('a') + ',' + re.lastIndex", "true,5"},
      {"var re = /a/g; re.exec('a');", "re.propertyIsEnumerable('lastIndex')", "false"},
      {"", "(/a/).test('xa')", "true"},
      {"", "(/(\\d)(x)?/).exec('a1b')", "['1','1','']"},
      {"", "(/(\\d)(x)?/).exec('a1b').index", "#1"},
      {"", "(/a/).exec('b')", "null"},
      {"", "(/(a)|(b)/).exec('b')", "['b','','b']"},
      {"", "(/a{2,3}/).exec('aaaa')[0]", "aaa"},
      {"", "(/a{2,3}?/).exec('aaaa')[0]", "aa"},
      {"", "(/^b/m).exec('a\\nb').index", "#2"},
      {"", "(/^b/).exec('a\\nb')", "null"},
      {"", "(/a.*c/).exec('abc\\nxyzc')[0]", "abc"},
      {"", "(/\\x41\\u0042/).test('AB')", "true"},
      {"", "(/\\u4E2D/).exec('a-')[0]", "-"},
      {"", "(/[z-a]/).test('a')", "false"},
      {"", "(/\\w+/).exec('caf\xE9!')[0]", "caf\xE9"},
      {"", "(/\\xC9/i).test('\xE9')", "true"},
      {"", "(/a{0}/).source", "a{0}"},
      {"", "new RegExp('a{0}').test('a')", "!SyntaxError:bi_retest"},
      {"", "new RegExp('a', 'x').exec('a')", "!SyntaxError:bi_reexec"},
      {"var re = /a/g;", "RegExp(re) == re", "true"},
      {"var re = /a/g; var copy = new RegExp(re);", "(copy == re) + ',' + copy.source + ',' + copy.global",
       "false,a,true"},
      {"", "new RegExp(/a/, 'i')", "!TypeError:JSRegExpConstr"},
      {"", "RegExp.prototype.exec.call({}, 'a')", "!TypeError:bi_reexec"},
      {"", "RegExp.prototype.test.call(1)", "!TypeError:bi_retest"},
      {"", "RegExp.prototype.toString.call({})", "!TypeError:bi_retoString"},
      {"", "(/(a*)*b/).test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", "!limit"},
      {"var s = ''; for (var i = 0; i < 5000; i++) s += 'ab';", "(/^(?:ab)*$/).test(s)", "!limit"},
      // A text compiled again as it was last time shares that program: each
      // object keeps its own flags and lastIndex, and a text searched for as
      // it is never takes the program of the same text as a pattern.
      {"var a = new RegExp('a', 'g'); var b = new RegExp('a', 'g'); a.exec('aa');", "a.lastIndex + ',' + b.lastIndex",
       "1,0"},
      {"var a = new RegExp('a', 'g'); var b = new RegExp('a');", "('aaa').replace(a, 'b') + ('aaa').replace(b, 'b')",
       "bbbbaa"},
      {"var r = new RegExp('.');", "('a.b').replace('.', 'X') + r.test('q')", "aXbtrue"},
      {"var t = ('a.b').replace('.', 'X');", "new RegExp('.').exec('q') + t", "qaXb"},
      {"var r = new RegExp('[a');", "new RegExp('[a]').test('a')", "true"},
      {"var r = new RegExp('[a');", "new RegExp('[a').test('a')", "!SyntaxError:bi_retest"},
      {"var r = new RegExp('[a', 'g');", "new RegExp('[a]', 'g').test('a')", "true"},
      {"var r = new RegExp('a');", "new RegExp('a', 'x').test('a')", "!SyntaxError:bi_retest"},
      {"var n = 0; for (var i = 0; i < 3; i++) if (new RegExp('(x)\\.' + (i == 1 ? 'y' : '')).test('x.')) n++;", "n",
       "#2"},
  });
}

// Default sorting compares elements as strings, so 10 comes before 9. Undefined values go behind
// all others without being passed to the comparison function, and holes go behind those. A
// comparison function that contradicts itself, like one that returns 1 for all pairs, may leave
// any order, so that row checks only that all eight elements are still there.
TEST(BuiltInScriptTest, ArrayMethods) {
  // Only real arrays are spread by concat, so {length: 1, 0: 'a'} arrives as a single element. In
  // the row of 30 elements the joined digits count 10 + 20 * 2 = 50, twice over 100. After the
  // sort at length 4e9, 'b', 'x' and the stored undefined sit at 0, 1 and 2, and the old places 5,
  // 7 and 3e9 are empty.
  RunTable({
      {"var a = new Array(3); a[0] = 1; a[2] = 3;", "a.join()", "1,,3"},
      {"", "[null, undefined, 0].join('-')", "--0"},
      {"", "[1, 2].join(null)", "1null2"},
      {"", "[1, [2, 3]].join(';')", "1;2,3"},
      {"", "[1, 2].toString()", "1,2"},
      {"", "[1, 2].toLocaleString()", "1.00; 2.00"},
      {"", "[null, 'a', 1].toLocaleString()", "; [object String]; 1.00"},
      {"", "Array.prototype.toString.call({})", "!TypeError:bi_aptoString"},
      {"", "Array.prototype.toLocaleString.call({})", "!TypeError:bi_aptoLocaleString"},
      {"var o = {toLocaleString: 1};", "[o].toLocaleString()", "!TypeError:bi_aptoLocaleString"},
      {"", "[1, 2].concat([3, 4], 5)", "[1,2,3,4,5]"},
      {"", "[1, 2].concat([3, 4], 5).length", "#5"},
      {"var a = new Array(2); a[1] = 9; var b = [].concat(a);", "b", "[_,9]"},
      {"", "[].concat(1, 'x')", "[1,'x']"},
      // Holes stay holes unless the prototype holds the element; more
      // elements than a small property list holds keep their order.
      {"Array.prototype[1] = 'p'; var b = [0, , 2].concat([, 'y']); delete Array.prototype[1];", "b",
       "[0,'p',2,_,'y']"},
      {"var a = []; for (var i = 0; i < 30; i++) a[i] = i; var b = a.concat(a);",
       "b.length + ':' + b[0] + b[29] + b[30] + b[59] + ':' + b.join('').length", "60:029029:100"},
      {"var b = [5, 6].concat([7], {length: 1, 0: 'a'}); var s = ''; for (var k in b) s += k;",
       "s + ':' + b.length + ':' + b[3][0]", "0123:4:a"},
      {"", "[3, 1, 2].sort()", "[1,2,3]"},
      {"", "[10, 9, 1].sort()", "[1,10,9]"},
      {"", "['b', 'a', 'C'].sort()", "['C','a','b']"},
      {"", "[undefined, 2, 1].sort()", "[1,2,undefined]"},
      {"var a = new Array(4); a[1] = 2; a[3] = 1; a.sort();", "a", "[1,2,_,_]"},
      {"", "[3, 1, 2].sort(function(a, b) { return b - a; })", "[3,2,1]"},
      {"var n = 0; var a = [2, undefined, 1]; a.sort(function(x, y) { if (x == undefined || y == undefined) n++; "
       "return x - y; });",
       "n + ':' + a.join()", "0:1,2,"},
      {"", "[1, 2, 3, 4].splice(1, 2, 'a')", "[2,3]"},
      {"var a = [1, 2, 3, 4]; a.splice(1, 2, 'a');", "a", "[1,'a',4]"},
      {"var a = [1, 2, 3]; var r = a.splice(1);", "r.length + ',' + a", "0,1,2,3"},
      {"var a = [1, 2, 3]; a.splice(1, 0, 'x', 'y');", "a", "[1,'x','y',2,3]"},
      {"var a = [1, 2, 3]; a.splice(-1, 1);", "a", "[1,2]"},
      {"var a = [1, 2, 3]; var r = a.splice(0, 9);", "r + ':' + a.length", "1,2,3:0"},
      {"", "[1, 2, 3].slice(-2)", "[2,3]"},
      {"", "[1, 2, 3].slice(1, 2)", "[2]"},
      {"", "[1, 2, 3].slice(2, 1)", "[]"},
      {"", "[].pop()", "undefined"},
      {"var a = []; a.pop();", "a.length", "#0"},
      {"var a = [1, 2]; var x = a.pop();", "x + ',' + a.length", "2,1"},
      {"", "[1, 2].unshift(0)", "#3"},
      {"var a = [1, 2]; a.unshift(0, 9);", "a", "[0,9,1,2]"},
      {"var a = [1]; var n = a.push(2, 3);", "n + ':' + a", "3:1,2,3"},
      {"var a = [1, 2, 3]; var x = a.shift();", "x + ':' + a + ':' + a.length", "1:2,3:2"},
      {"", "[].shift()", "undefined"},
      {"", "[1, 2, 3].reverse()", "[3,2,1]"},
      {"var a = new Array(3); a[0] = 1; a.reverse();", "a", "[_,_,1]"},
      {"var o = {length: 2, 0: 'a', 1: 'b'};", "Array.prototype.join.call(o, '+')", "a+b"},
      {"var o = {length: 0}; Array.prototype.push.call(o, 'x');", "o.length + o[0]", "1x"},
      {"var o = {length: 3, 0: 'c', 1: 'a', 2: 'b'}; Array.prototype.sort.call(o);", "o[0] + o[1] + o[2]", "abc"},
      {"", "new Array(4294967295).join()", "!limit"},
      // A sort visits the elements that exist, not every index of the length.
      {"var a = []; a.length = 4e9; a[7] = 'x'; a[3e9] = 'b'; a[5] = undefined; a.sort();",
       "a[0] + a[1] + a[2] + a[5] + a[7] + a[3e9] + a.length", "bxundefinedundefinedundefinedundefined4000000000"},
      {"var a = [3, 1, 2]; Array.prototype[4] = 0; a.length = 6; a.sort(); delete Array.prototype[4];", "a.join()",
       "0,1,2,3,,"},
      {"", "[5, 1, 4, 1, 5, 9, 2, 6].sort(function(x, y) { return 1; }).length", "#8"},
      {"var a = []; a.length = 4e9;", "a.reverse()", "!limit"},
      {"var a = []; a[4294967294] = 1;", "a.shift()", "!limit"},
      {"var a = []; a.length = 4294967295;", "[].concat(a)", "!limit"},
  });
}

// An element written at or beyond the length moves it to one past the
// index; one below it, or a name that is no index, leaves it. Arrays filled
// in index order, backwards and in jumps keep every element and the length.
TEST(BuiltInScriptTest, ElementStoresKeepTheLength) {
  // The largest index is 4294967294, which makes the length 4294967295; one more is an ordinary
  // property name and leaves the length at 0. '07' is no index either, as it is not how the number
  // 7 is written. In the row with steps of 7 the last index is 294, hence the length 295.
  RunTable({
      {"var a = [1, 2, 3]; a[1] = 9;", "a.length + ':' + a", "3:1,9,3"},
      {"var a = []; a[5] = 1;", "a.length", "#6"},
      {"var a = new Array(10); a[3] = 1;", "a.length", "#10"},
      {"var a = [1, 2, 3]; a.length = 1; a[4] = 'x';", "a", "[1,_,_,_,'x']"},
      {"var a = []; a['07'] = 1; a['x'] = 2; a[-1] = 3;", "a.length", "#0"},
      {"var a = []; a[4294967295] = 1;", "a.length", "#0"},
      {"var a = []; a[4294967294] = 1;", "a.length", "#4294967295"},
      {"var a = []; a[2] = 'b'; a[10] = 'c'; a[1] = 'a';", "a.length + ':' + a[1] + a[2] + a[10]", "11:abc"},
      {"var a = []; for (var i = 0; i < 300; i++) a[i] = i;", "a.length + ':' + a[0] + ':' + a[10] + ':' + a[299]",
       "300:0:10:299"},
      {"var a = []; for (var i = 299; i >= 0; i--) a[i] = i;", "a.length + ':' + a[0] + ':' + a[100] + ':' + a[299]",
       "300:0:100:299"},
      {"var a = []; for (var i = 0; i < 300; i += 7) a[i] = i; a[1] = 1;", "a.length + ':' + a[1] + ':' + a[294]",
       "295:1:294"},
      {"var s = 'abcde'; var a = s.split(''); a[7] = 'h';", "a", "['a','b','c','d','e',_,_,'h']"},
  });
}

// A shorter length deletes the elements beyond it, whether there are fewer
// indices to look at than properties (looked up one by one) or more (the
// properties walked); a longer one deletes nothing.
TEST(BuiltInScriptTest, ShorterLengthsDeleteTheElementsBeyond) {
  // Several rows lengthen the array again or read an element back, because a short length alone
  // would hide elements that were not deleted. With a[4000000000] and a[1], shortening to 2 leaves
  // about four billion indices but two elements to look at. The named property x has to survive
  // the shortening.
  RunTable({
      {"var a = [0, 1, 2, 3, 4]; a.length = 2;", "a", "[0,1]"},
      {"var a = [0, 1, 2, 3, 4]; a.x = 'x'; a.length = 2;", "a.x + ':' + a", "x:0,1"},
      {"var a = [0, 1, 2, 3]; a.length--; a.length--;", "a.length + ':' + a", "2:0,1"},
      {"var a = [0, 1, 2]; a.length = 5; a.length = 1;", "a", "[0]"},
      {"var a = []; a[4000000000] = 'far'; a[1] = 'near'; a.length = 2; a.length = 4000000001;",
       "a[4000000000] + ':' + a[1]", "undefined:near"},
      {"var a = [0, 1, 2]; a.length = 4000000000; a.length = 3;", "a", "[0,1,2]"},
      {"var a = [0, 1, 2]; var n = a.push(3); a.pop(); a.pop();", "n + ':' + a", "4:0,1"},
  });
}

// Shortening an array pays a unit for each index or property it looks at,
// so a loop that lengthens and shortens an array of many properties over
// and over ends at the step limit instead of walking them all each round.
TEST(BuiltInScriptTest, ShorteningALongArrayPaysForWhatItLooksAt) {
  // The script text is built from this number, and the lower bound in steps is derived from it. It
  // has to stay well above kUnitsPerStep, or the bound rounds down to zero and the comparisons
  // prove nothing.
  constexpr int kCount = 6400;
  const int units = kCount / static_cast<int>(TWorkMeter::kUnitsPerStep);
  // Fills an array in one run and changes its length in a second one in the same interpreter, then
  // returns the step count. The tests use the difference between two such counts with the same
  // fill and scripts of similar shape, one of which does not shorten the array, so that the cost
  // of filling and of the statements themselves cancels out.
  auto stepsOf = [&](const std::string& fill, const std::string& script) {
    TScriptFixture f;
    EXPECT_EQ(f.Run("var a = []; for (var i = 0; i < " + std::to_string(kCount) + "; i++) " + fill + ";"), 0);
    EXPECT_EQ(f.Run(script), 0);
    return f.In.Steps;
  };
  // Names that are no index: the properties are walked.
  EXPECT_GE(stepsOf("a['k' + i] = 1", "a.length = 1e9; a.length = 0;") -
                stepsOf("a['k' + i] = 1", "a.length = 1e9; a.length = 1e9;"),
            units);
  // Elements: looked up index by index.
  EXPECT_GE(stepsOf("a[i] = i", "a.length = 0;") - stepsOf("a[i] = i", "a.length = " + std::to_string(kCount) + ";"),
            units);
}

// A pattern compiled from a text costs its bytes, as a text built by native
// code does, so a loop compiling a long pattern over and over ends at the
// step limit. A literal in the script's own text compiles for free, also in
// a script that follows one which reached the limit.
TEST(BuiltInScriptTest, PatternsCompiledFromTextsPayForTheirBytes) {
  // Long enough that the charge for compiling stands out against the few steps of the statements
  // around it.
  constexpr int kBytes = 3200;
  const int steps = kBytes / static_cast<int>(TWorkMeter::kBuiltBytesPerStep);
  // Doubles s until it reaches the wanted size (1, 2, 4 and so on to 4096) and cuts it to exactly
  // kBytes. The text t stays one byte long, so that searching it costs little and the extra steps
  // come from compiling s.
  auto stepsOf = [](const std::string& script) {
    TScriptFixture f;
    EXPECT_EQ(f.Run("var s = 'a'; while (s.length < " + std::to_string(kBytes) + ") s += s; s = s.substring(0, " +
                    std::to_string(kBytes) + "); var t = 'b';" + script),
              0)
        << script;
    return f.In.Steps;
  };
  // The baseline builds the same texts and copies s without compiling it; subtracting it leaves
  // the cost of the pattern.
  const int plain = stepsOf("var r = s;");
  // These are the ways a script can turn a text into a pattern: the constructor, the plain call,
  // and the string methods that compile their argument. Here s holds nothing but the letter a, so
  // for replace too the charge is the same whether it is read literally or as a pattern.
  for (const char* script : {"var r = new RegExp(s);", "var r = RegExp(s);", "var r = t.search(s);",
                             "var r = t.match(s);", "var r = t.replace(s, 'c');"}) {
    EXPECT_GE(stepsOf(script) - plain, steps * 9 / 10) << script;  // a few pushes of s less
  }
  // The same length as above, now written as a literal. The endless loop first drives this
  // interpreter to its limit of 1000 steps; the second run must still succeed, which shows that
  // the spent limit does not carry over to compiling a literal.
  const std::string pattern(kBytes, 'a');
  TScriptFixture f;
  f.In.StepLimit = 1000;
  EXPECT_EQ(f.Run("for (;;);"), -3);
  EXPECT_EQ(f.Run("var re = /" + pattern + "/; x = re.test('" + pattern + "');"), 0);
  // The return code alone would not show that the pattern was compiled whole; matching it against
  // the very text it was made from does.
  EXPECT_TRUE(f.Var("x").Bool);
}

// escape and unescape look at every byte of their text and pay for it, also
// where they build little or nothing from it (a text that unescapes to
// nothing, one of "&amp;" that escapes to a fifth of its length).
TEST(BuiltInScriptTest, EscapeAndUnescapePayForTheBytesTheyRead) {
  // "%00" and "&amp;" doubled 14 and 13 times.
  constexpr int kUnescaped = 3 << 14, kEscaped = 5 << 13;
  // Two rates apply: bytes that are read and bytes that are built. The bounds below combine them,
  // since unescape is expected to build nothing here while escape does produce some output.
  const int perStep = static_cast<int>(TWorkMeter::kTextBytesPerStep);
  const int perBuiltStep = static_cast<int>(TWorkMeter::kBuiltBytesPerStep);
  // Both long texts are built in every script, even if it uses just one of them, so that their
  // cost is the same in the baseline. Doubling gives 3 * 16384 = 49152 bytes for s and 5 * 8192 =
  // 40960 bytes for t.
  auto stepsOf = [](const std::string& script) {
    TScriptFixture f;
    EXPECT_EQ(f.Run("var s = '%00'; for (var i = 0; i < 14; i++) s += s; var t = '&amp;';"
                    "for (var i = 0; i < 13; i++) t += t;" +
                    script),
              0)
        << script;
    return f.In.Steps;
  };
  // The plain script pushes a long text once more than the calls do.
  const int plain = stepsOf("var r = s; r = t;");
  // The output is empty, so this whole charge is for reading. The factor 3/4 is the margin for the
  // push that the baseline has in addition; the division runs first, so the bound is in whole
  // steps.
  EXPECT_GE(stepsOf("var r = unescape(s); r = t;") - plain, kUnescaped / perStep * 3 / 4);
  // Each "&amp;" of five bytes becomes a single "&", so the result has 40960 / 5 = 8192 bytes,
  // charged at the rate for built text on top of the reading.
  EXPECT_GE(stepsOf("var r = s; r = escape(t);") - plain, kEscaped / perStep * 3 / 4 + kEscaped / 5 / perBuiltStep);
}

// Each element concat copies costs a step, as a script's own store would.
TEST(BuiltInScriptTest, ConcatPaysAStepForEachElementItCopies) {
  // The array's elements are strings made in the loop, and both scripts that are compared build
  // them, so the filling drops out of the difference.
  constexpr int kCount = 3200;
  auto stepsOf = [](const std::string& script) {
    TScriptFixture f;
    EXPECT_EQ(f.Run("var a = []; for (var i = 0; i < " + std::to_string(kCount) + "; i++) a[i] = 'e' + i;" + script), 0)
        << script;
    return f.In.Steps;
  };
  // concat copies the array twice and then the single 'x', 3200 + 3200 + 1 = 6401 elements, so a
  // step for each gives at least 2 * kCount.
  EXPECT_GE(stepsOf("var b = a.concat(a, ['x']);") - stepsOf("var b = a;"), 2 * kCount);
}

// The regular-expression depth cap spends every step that is left, also
// under the interpreter's own largest limit.
TEST(BuiltInScriptTest, ExhaustedWorkEndsARunWithoutALimitOfItsOwn) {
  // StepLimit is left as the fixture sets it, unlike in RunTable. The text has 10000 bytes and the
  // group would have to repeat 5000 times, which is deeper than the matcher goes.
  TScriptFixture f;
  EXPECT_EQ(f.Run("var s = ''; for (var i = 0; i < 5000; i++) s += 'ab'; x = (/^(?:ab)*$/).test(s);"), -3);
  // Equality matters, not just the return code: the remaining steps must be spent exactly, without
  // the counter passing the limit.
  EXPECT_EQ(f.In.Steps, f.In.StepLimit);
}

// An element probe looks in every object of the prototype chain and pays a
// unit for each, so a sparse array under a deep chain cannot probe 64 times
// per step.
TEST(BuiltInScriptTest, ProbesPayForThePrototypeChainTheyWalk) {
  // With no elements stored, join has to probe all 640 indices, and each probe fails only after it
  // has walked the whole chain.
  constexpr int kLength = 640;
  constexpr int kDepth = 300;
  // Builds a chain in which each new object has the previous one as its prototype and gives the
  // last one a length, then joins it. A depth of 0 leaves a plain object and serves as the
  // baseline, so the difference is the price of the longer chain: 640 * 300 = 192000 units, turned
  // into steps.
  auto stepsOfJoin = [&](int depth) {
    TScriptFixture f;
    EXPECT_EQ(f.Run("var p = {}; for (var i = 0; i < " + std::to_string(depth) +
                    "; i++) { var F = function() {}; F.prototype = p; p = new F(); } p.length = " +
                    std::to_string(kLength) + ";"),
              0);
    EXPECT_EQ(f.Run("Array.prototype.join.call(p);"), 0);
    return f.In.Steps;
  };
  EXPECT_GE(stepsOfJoin(kDepth) - stepsOfJoin(0), kLength * kDepth / static_cast<int>(TWorkMeter::kUnitsPerStep));
  // A sort visits only the elements that exist, not every index up to a huge
  // sparse length: under such a chain it ends long before the limit.
  TScriptFixture f;
  // Small enough that probing a length of 4e9 index by index would hit it at once, but with room
  // to build the chain of 300 objects.
  f.In.StepLimit = 50000;
  EXPECT_EQ(f.Run("var p = {}; for (var i = 0; i < 300; i++) { var F = function() {}; F.prototype = p; p = new F(); }"
                  "p[3e9] = 'b'; p[7] = 'a'; p.length = 4e9; Array.prototype.sort.call(p); after = p[0] + p[1];"),
            0);
  // The elements at 7 and 3e9 must have moved to 0 and 1 in sorted order; a sort that missed the
  // far one would not give "ab".
  EXPECT_EQ(f.Var("after").Str, "ab");
  // Half the limit leaves a margin, so the test fails when the cost grows a lot and not only when
  // the run is cut off.
  EXPECT_LT(f.In.Steps, f.In.StepLimit / 2);
}

// Page scripts that build links with the string, array and regular-expression
// functions hand the finished URLs to the collector.
TEST(BuiltInScriptTest, UrlBuildingScriptsYieldTheirLinks) {
  // These scripts run through TJSParser, as a page's would, and not through the fixture. Their
  // links leave in different ways: an image's src, an assignment to location.href, window.open and
  // document.write. In the second one the group (\w+) takes "photo7" from the thumbnail's name,
  // and '/full/$1.jpg' puts it into the new path.
  const struct {
    const char* script;
    // Links that must turn up among the collected ones; others may be collected as well without
    // failing the case.
    std::vector<std::string> links;
  } kCases[] = {
      {"var ids = ('101,102').split(',');"
       "for (var i = 0; i < ids.length; i++) { var img = new Image();"
       " img.src = ['http://example.com/pics', 'img_' + ids[i] + '.jpg'].join('/'); }",
       {"http://example.com/pics/img_101.jpg", "http://example.com/pics/img_102.jpg"}},
      {"var thumb = 'http://example.com/thumbs/t_photo7.jpg';"
       "var big = thumb.replace(/\\/thumbs\\/t_(\\w+)\\.jpg$/, '/full/$1.jpg');"
       "location.href = big;",
       {"http://example.com/full/photo7.jpg"}},
      {"var parts = ('movie|clip 01|mp4').split('|');"
       "var name = escape(parts[1]).toLowerCase();"
       "var url = 'http://example.com/' + parts[0] + '/' + name + '.' + parts[2];"
       "var a = []; a.push(url); window.open(a.join(''));",
       {"http://example.com/movie/clip%2001.mp4"}},
      {"var m = (/id=(\\d+)/).exec('view.php?id=42&x=1');"
       "document.write('<img src=\"' + 'http://example.com/img/' + m[1] + '.png' + '\">');",
       {"http://example.com/img/42.png"}},
  };
  for (const auto& c : kCases) {
    // Parser, list and report are new for each script, so a link left by an earlier one cannot
    // satisfy a later case.
    TJSParser parser;
    std::vector<std::string> list;
    std::string report;
    // A negative result means that the script failed. The check does not stop the loop, so the
    // links below are still looked up and reported.
    EXPECT_GE(parser.Parse(c.script, list, report), 0) << c.script;
    for (const std::string& link : c.links) {
      bool found = false;
      // The link is searched for inside the entry, so an entry may hold more text than the bare
      // URL. Once found stays true, the entries that follow cannot reset it.
      for (const std::string& kept : list) found = found || kept.find(link) != std::string::npos;
      EXPECT_TRUE(found) << link << " in " << c.script;
    }
  }
}

}  // namespace
}  // namespace vt::script
