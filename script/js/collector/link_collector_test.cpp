/*
 * Runs small scripts through TJSParser::Parse and compares the result code, the report and the
 * strings kept; the keep-or-drop rules are also fed straight to CollectString, with no script at
 * all. Where a loop has no end, the step limit stops it, and the script's own variables are then
 * read from Interpreter->Global to see how far it got. A parser carries globals and cached URL
 * parts from one run to the next, so table cases each build a new one, and a parser is reused only
 * where a second run on it is the point.
 */
#include "script/js/collector/link_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/js/collector/page_script_fixtures.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

using TList = std::vector<std::string>;

// Both outputs are filled beforehand, because an empty script returns before Parse touches them:
// the caller's old list and report must survive.
TEST(LinkCollectorTest, EmptyScriptRunsNothing) {
  TJSParser parser;
  TList list = {"kept"};
  std::string report = "as before";
  EXPECT_EQ(parser.Parse("", list, report), 0);
  EXPECT_EQ(list, TList{"kept"});
  EXPECT_EQ(report, "as before");
}

// Parse gives fixed texts for -1, -2 and -3 only. Results 0 and 1 share the report with stack
// depth and step count, so calling the unknown foo still counts as completed. The counts are
// exact: a change in the instructions compiled for "x = 1;" shows up here.
TEST(LinkCollectorTest, ResultCodesAndReports) {
  const struct {
    const char* script;
    int result;
    const char* report;
  } kCases[] = {
      {"try { a(); } catch (e) {}", -1, "Parsing Error"},  {"new 5;", -2, "Execution Error"},
      {"while (true) {}", -3, "Execution Steps Limit"},    {"x = 1;", 0, "Stack Depth = 0\r\nSteps = 5"},
      {"foo('a.gif')", 1, "Stack Depth = 0\r\nSteps = 5"},
  };
  for (const auto& c : kCases) {
    TJSParser parser;
    TList list;
    std::string report;
    EXPECT_EQ(parser.Parse(c.script, list, report), c.result) << c.script;
    EXPECT_EQ(report, c.report) << c.script;
  }
}

// Brackets nested 100000 deep must come back as a compile failure instead of exhausting the native
// stack. The endless recursion must end with 0, so neither a script error nor the step limit may
// be what stops it.
TEST(LinkCollectorTest, HostileNestingEndsWithAResultCode) {
  const struct {
    std::string script;
    int result;
  } kCases[] = {
      {std::string(100000, '('), -1},
      {std::string(100000, '{'), -1},
      {"function r() { r(); } r(); x = 'after/recursion.gif';", 0},
  };
  for (const auto& c : kCases) {
    TJSParser parser;
    TList list;
    std::string report;
    EXPECT_EQ(parser.Parse(c.script, list, report), c.result) << c.script.substr(0, 40);
  }
}

// The third script's 22 doublings of two bytes would come to 2 * 4194304 = 8388608 bytes, exactly
// kMaxCollectedBytes, which CollectString still accepts since it drops only what goes beyond. A
// copy under the name u is no growth of s, so it would need the same room again.
TEST(LinkCollectorTest, HugeTextsStayWithinBounds) {
  const char* kScripts[] = {
      // Every round reports a longer text that looks like a link.
      "var html = ''; for (;;) html += '<img src=\"pic.jpg\">' + html.length;",
      // Doubling a text.
      "var s = 'x.gif?'; for (;;) { s += s; t = s; }",
      // Reporting one big text over and over.
      "var s = 'a?'; for (var i = 0; i < 22; i++) s += s; for (;;) u = s;",
  };
  for (const char* script : kScripts) {
    TJSParser parser;
    TList list;
    std::string report;
    EXPECT_EQ(parser.Parse(script, list, report), -3) << script;
    size_t bytes = 0;
    for (const std::string& s : list) bytes += s.size();
    EXPECT_LE(bytes, TJSParser::kMaxCollectedBytes) << script;
    // Reaching the step limit must not cost the links found before it.
    EXPECT_FALSE(list.empty()) << script;
  }
}

// A loop that writes one long text over and over has it judged once; the
// repeats are only compared, and every report still costs its bytes.
TEST(LinkCollectorTest, AnUnchangedTextIsJudgedOnce) {
  TJSParser parser;
  TList list;
  std::string report;
  // Doubling from one byte passes 1e6 at 2^20 = 1048576. The counter n rises after the assignment,
  // so it counts finished rounds; (n|0) makes the first, still undefined n a 0.
  EXPECT_EQ(parser.Parse("s = 'x'; while (s.length < 1e6) s += s; o = {}; for (;;) { o.p = s; n = (n|0) + 1; }", list,
                         report),
            -3);
  constexpr size_t kText = 1 << 20;
  // Texts of up to three bytes are not judged, so the doublings add 4 + 8 + ... + 1048576 =
  // 2097148 bytes. The bound of 3145728 leaves room for one more judging of the full text, not for
  // one in each round.
  EXPECT_LT(parser.JudgedBytes, 3 * kText);  // the doublings (2 MB in all) once each, the loop adds nothing
  TVart rounds;
  parser.Interpreter->Global->Get("n", rounds);
  // At least two rounds are needed, or the bound on JudgedBytes would say nothing about repeats.
  EXPECT_GE(rounds.Num, 2);
  EXPECT_LE(rounds.Num, TJSParser::kStepLimit / (kText / TInterpreterLink::kTextBytesPerStep));
}

// A loop growing a text piece by piece copies all of it every round, and the
// collector judges every longer version: both are paid for by the byte, so
// the bytes built and judged stay within what the step limit buys.
TEST(LinkCollectorTest, GrowingATextPaysForEveryByteCopied) {
  TJSParser parser;
  TList list;
  std::string report;
  EXPECT_EQ(parser.Parse("var html = ''; for (;;) html += '<img src=\"pic.jpg\">';", list, report), -3);
  constexpr double kPaidBytes = double{TJSParser::kStepLimit} * TWorkMeter::kTextBytesPerStep;
  EXPECT_LE(static_cast<double>(parser.JudgedBytes), kPaidBytes);
  TVart html;
  parser.Interpreter->Global->Get("html", html);
  const double rounds = static_cast<double>(html.Str.size()) / 19;  // 19 bytes a round
  EXPECT_GE(rounds, 10);
  // Version k of html has 19 * k bytes, so r rounds build 19 * r * (r + 1) / 2 bytes: 1045 for ten
  // rounds. Growth without a charge by the byte would break this bound.
  EXPECT_LE(rounds * (rounds + 1) / 2 * 19, kPaidBytes);  // every version of html built once
  EXPECT_FALSE(list.empty());
}

// A text grown under one name keeps only its longest version, which holds
// every shorter one; a text built from another name's is kept beside it.
TEST(LinkCollectorTest, AGrowingTextKeepsItsLongestVersion) {
  const struct {
    const char* script;
    TList kept;
  } kCases[] = {
      {"var html = ''; for (var i = 1; i <= 3; i++) html += '<img src=\"t' + i + '.jpg\">';",
       {"<img src=\"t1.jpg\"><img src=\"t2.jpg\"><img src=\"t3.jpg\">"}},
      {"var s = 'b.gif'; s = 'a/' + s; s = '../' + s;", {"../a/b.gif"}},
      {"var base = 'http://x.test/'; var full = base + 'a.jpg';", {"http://x.test/", "http://x.test/a.jpg"}},
      // Another text between the versions ends the growth.
      {"var h = 'a.gif'; x = 'c.png'; h += '?x';", {"a.gif", "c.png", "a.gif?x"}},
  };
  for (const auto& c : kCases) {
    TJSParser parser;
    TList list;
    std::string report;
    EXPECT_EQ(parser.Parse(c.script, list, report), 0) << c.script;
    EXPECT_EQ(list, c.kept) << c.script;
  }
  // A loop without end keeps one text however long it grew.
  TJSParser parser;
  TList list;
  std::string report;
  EXPECT_EQ(parser.Parse("var html = ''; for (;;) html += '<img src=\"pic.jpg\">';", list, report), -3);
  TVart html;
  parser.Interpreter->Global->Get("html", html);
  ASSERT_EQ(list.size(), 1u);
  // The kept text may be one round behind the variable. CollectString charges its steps before it
  // changes Collected, so a charge that reaches the limit ends the run with the newest version not
  // kept.
  EXPECT_GE(list[0].size() + 19, html.Str.size());
}

TEST(LinkCollectorTest, StepLimitKeepsWhatWasCollected) {
  TJSParser parser;
  TList list;
  std::string report;
  EXPECT_EQ(parser.Parse("var first = 'a/b/c/d';\nwhile (true) {}", list, report), -3);
  // The count is exact because the script calls no function; nested calls may each add a step
  // beyond the limit.
  EXPECT_EQ(parser.Interpreter->Steps, TJSParser::kStepLimit);
  // Three slashes are the fewest that make a path without an extension a link.
  EXPECT_EQ(list, TList{"a/b/c/d"});
}

TEST(LinkCollectorTest, HtmlCommentOpenerAtALineStart) {
  TJSParser parser;
  TList list;
  std::string report;
  // The opener stands at position 1, so Parse overwrites "<!" with "//" and the word "hide" falls
  // into a comment. Left alone, it would be read as code.
  EXPECT_EQ(parser.Parse("<!-- hide\nvar u = 'a.gif';\n// -->", list, report), 0);
  EXPECT_EQ(list, TList{"a.gif"});
  // Elsewhere the lexer skips the four characters alone.
  EXPECT_EQ(parser.Parse("x = 1; <!-- y = 'b.gif';\n", list, report), 0);
  // Only the second run's string is here, since Parse replaces the list on every call.
  EXPECT_EQ(list, TList{"b.gif"});
}

// An extension's dot is sought among the last six characters without the final one: "x.tooln" has
// it at index 1 of 7 and stays, "file.toolong" has it at index 4 while the search starts at 6. The
// browser's own name is dropped by its prefix, as its ending ".1)" would pass for an extension. In
// "a\101b.gif" the octal 101 is 65, the letter A.
TEST(LinkCollectorTest, WhatIsKept) {
  const struct {
    std::string value;
    std::string kept;  // empty: dropped
  } kCases[] = {
      {"a.c", ""},  // at most three characters
      {"ab.c", "ab.c"},
      {"a.gif", "a.gif"},
      {"12.50", ""},
      {"index", ""},
      {"/images/", "/images/"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", ""},
      {"img\\\\x.jpg", "img\\x.jpg"},
      {"  http://host/x  ", "http://host/x"},
      {"HTTPS://HOST", "HTTPS://HOST"},
      {"mailto:me@host", "mailto:me@host"},
      {"page?x=1", "page?x=1"},
      {"<IMG SRC=x>", "<IMG SRC=x>"},
      {"javascript:go()", "javascript:go()"},
      {"../up", "../up"},
      {"3,200.00", ""},
      {"10-2.5", ""},
      {"photo.jpeg", "photo.jpeg"},
      {"a.b.html", "a.b.html"},
      {"x/y/z/w", "x/y/z/w"},
      {"x/y/z", ""},
      {"file.toolong", ""},
      {"name.", ""},
      {"a\\101b.gif", "aAb.gif"},
      {"a\\nb.gif", "a\r\nb.gif"},
      {"pic\\.gif\\", "pic.gif\\"},
      {"x.tooln", "x.tooln"},
      {"pic.jpeg.", "pic.jpeg."},
      {"1.2.3.4", ""},
      {"12/34/56/78", "12/34/56/78"},
      {"v1.2/abcdef", ""},
      {std::string(5000, 'a') + ".gif", std::string(5000, 'a') + ".gif"},
      {std::string(5000, 'a') + ".gif7xy", ""},
      {std::string(5000, '1') + "/2/3/a", std::string(5000, '1') + "/2/3/a"},
  };
  for (const auto& c : kCases) {
    TJSParser parser;
    // Each text meets a new parser, so it is judged afresh and never taken for a repeat or a
    // longer version of the one before.
    parser.CollectString(*parser.Interpreter, "", c.value);
    if (!c.kept.empty()) {
      EXPECT_EQ(parser.Collected, TList{c.kept}) << c.value;
    } else {
      EXPECT_TRUE(parser.Collected.empty()) << c.value;
    }
  }
}

TEST(LinkCollectorTest, HostQueriesAnswerFromThePageUrl) {
  const struct {
    const char* url;
    const char* expression;
    const char* answer;
  } kCases[] = {
      {"http://www.host.com:8080/dir/page.html?x=1", "location.search", "?x=1"},
      {"http://www.host.com:8080/dir/page.html?x=1", "location.pathname", "/dir/page.html?x=1"},
      {"http://www.host.com:8080/dir/page.html?x=1", "location.host", "www.host.com:8080"},
      {"http://www.host.com:8080/dir/page.html?x=1", "location.href", "http://www.host.com:8080/dir/page.html?x=1"},
      {"http://www.host.com:8080/dir/page.html?x=1", "document.title", "50/50"},
      {"https://host.com", "location.pathname", "/"},
      {"https://host.com", "location.host", "host.com"},
      {"https://host.com", "location.search", ""},
      {"http://u@host.com/", "location.search", "@host.com/"},
      {"http://host.com/", "location.hostname", ""},
      {"http://host.com/", "navigator.appName", "Microsoft Internet Explorer"},
      {"http://host.com/", "navigator.appVersion", "4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
  };
  for (const auto& c : kCases) {
    // HostCache and PathCache are filled once and not cleared when PageURL changes, so every URL
    // needs its own parser.
    TJSParser parser;
    parser.PageURL = c.url;
    TList list;
    std::string report;
    ASSERT_EQ(parser.Parse(std::string("answer = ") + c.expression + ";", list, report), 0) << c.expression;
    TVart answer;
    parser.Interpreter->Global->Get("answer", answer);
    EXPECT_EQ(answer.Kind, vkString) << c.expression;
    EXPECT_EQ(answer.Str, c.answer) << c.url << " " << c.expression;
  }
  TJSParser parser;
  std::string text;
  double number = 0;
  uint8_t kind = 0;
  for (const char* name : {"window.frames", "window.document.layers"}) {
    parser.AnswerHostQuery(*parser.Interpreter, name, text, number, kind);
    // AnswerHostQuery first sets the kind to 3, so the 8 left by the first name cannot satisfy the
    // check for the second.
    EXPECT_EQ(kind, 8) << name;
  }
}

TEST(LinkCollectorTest, GlobalsCarryOverToTheNextScriptOfThePage) {
  TJSParser parser;
  TList list;
  std::string report;
  ASSERT_EQ(parser.Parse("function big(n) { return 'large/' + n + '.jpg'; }", list, report), 0);
  // Defining the function does not run its body, so nothing is reported until the next script
  // calls it.
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(parser.Parse("var shown = big(7);", list, report), 0);
  EXPECT_EQ(list, (TList{"large/7.jpg"}));
}

TEST(LinkCollectorTest, PageScriptFixtures) {
  ASSERT_GE(PageScriptFixtures().size(), 20u);
  for (const TPageScriptFixture& fixture : PageScriptFixtures()) {
    TJSParser parser;
    parser.PageURL = "http://example.com/gallery/index.html";
    TList list;
    std::string report;
    const int result = parser.Parse(fixture.Script, list, report);
    // A fixture may fail to compile, as the one with try does, but a script error (-2) or the step
    // limit (-3) is a failure.
    EXPECT_GE(result, -1) << fixture.Name;
    // Order and repeats count: a text reported twice must be listed twice.
    EXPECT_EQ(list, fixture.Links) << fixture.Name << " (" << report << ")";
  }
}

}  // namespace
}  // namespace vt::script
