/*
 * Pins down what TJSParser gets from page scripts: the result code, the report and the list of
 * strings kept as possible links. Scripts go in through Parse, with PageURL set first where
 * answers depend on the address; CollectString and AnswerHostQuery are also called directly.
 * Globals live on in a parser between calls, so table cases build a new one each time. List
 * comparisons cover order and repeats as well as content.
 */
#include "script/js/link_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::script {
namespace {

using TList = std::vector<std::string>;

// An empty script returns 0 without touching list or report. A script that runs replaces the list
// instead, as the second Parse in the HTML comment test shows.
TEST(LinkCollectorTest, EmptyScriptRunsNothing) {
  TJSParser parser;
  TList list = {"kept"};
  std::string report = "as before";
  EXPECT_EQ(parser.Parse("", list, report), 0);
  EXPECT_EQ(list, TList{"kept"});
  EXPECT_EQ(report, "as before");
}

// A script that does not compile gives -1, one that fails while running -2, and one that runs too
// long -3. Completed runs report an exact step count, so a change in what a statement costs breaks
// these strings. The result 1 is not a count of links: other tests here collect one and get 0.
TEST(LinkCollectorTest, ResultCodesAndReports) {
  const struct {
    const char* script;
    int result;
    const char* report;
  } kCases[] = {
      {"try { a(); } catch (e) {}", -1, "Parsing Error"},
      {"new 5;", -2, "Execution Error"},
      {"while (true) {}", -3, "Execution Steps Limit"},
      {"x = 1;", 0, "Stack Depth = 0\r\nSteps = 5"},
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

// Nesting this deep must come back as a parsing error instead of exhausting the native stack.
// Endless recursion inside a script counts neither as an execution error nor as the step limit:
// the result is 0.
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

TEST(LinkCollectorTest, StepLimitKeepsWhatWasCollected) {
  TJSParser parser;
  TList list;
  std::string report;
  // The first statement runs before the endless loop, and its string has three slashes, enough to
  // be kept without an extension. Parse must fill the list although it returns -3.
  EXPECT_EQ(parser.Parse("var first = 'a/b/c/d';\nwhile (true) {}", list, report), -3);
  EXPECT_EQ(parser.Interpreter->Steps, TJSParser::kStepLimit);
  EXPECT_EQ(list, TList{"a/b/c/d"});
}

TEST(LinkCollectorTest, HtmlCommentOpenerAtALineStart) {
  TJSParser parser;
  TList list;
  std::string report;
  // Neither the opener with its trailing word nor the closing "// -->" may stop the assignment
  // between them.
  EXPECT_EQ(parser.Parse("<!-- hide\nvar u = 'a.gif';\n// -->", list, report), 0);
  EXPECT_EQ(list, TList{"a.gif"});
  // Elsewhere the lexer skips the four characters alone.
  EXPECT_EQ(parser.Parse("x = 1; <!-- y = 'b.gif';\n", list, report), 0);
  // Only the new link is there, so a second Parse replaces what the list held.
  EXPECT_EQ(list, TList{"b.gif"});
}

TEST(LinkCollectorTest, WhatIsKept) {
  // Shows filtering and unescaping together. Three slashes are enough without an extension, two
  // are not, though "/images/" passes. A four-letter extension passes, a seven-letter one does
  // not. Blanks at the ends go, \101 is octal for 65 and becomes "A", \n becomes CR LF, the
  // backslash of "\." is dropped, and one at the very end stays. The C++ literals double each
  // backslash, so "a\\101b.gif" holds only one.
  const struct {
    std::string value;
    const char* kept;  // null: dropped
  } kCases[] = {
      {"a.c", nullptr},  // at most three characters
      {"ab.c", "ab.c"},
      {"a.gif", "a.gif"},
      {"12.50", nullptr},
      {"index", nullptr},
      {"/images/", "/images/"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", nullptr},
      {"img\\\\x.jpg", "img\\x.jpg"},
      {"  http://host/x  ", "http://host/x"},
      {"HTTPS://HOST", "HTTPS://HOST"},
      {"mailto:me@host", "mailto:me@host"},
      {"page?x=1", "page?x=1"},
      {"<IMG SRC=x>", "<IMG SRC=x>"},
      {"javascript:go()", "javascript:go()"},
      {"../up", "../up"},
      {"3,200.00", nullptr},
      {"10-2.5", nullptr},
      {"photo.jpeg", "photo.jpeg"},
      {"a.b.html", "a.b.html"},
      {"x/y/z/w", "x/y/z/w"},
      {"x/y/z", nullptr},
      {"file.toolong", nullptr},
      {"name.", nullptr},
      {"a\\101b.gif", "aAb.gif"},
      {"a\\nb.gif", "a\r\nb.gif"},
      {"pic\\.gif\\", "pic.gif\\"},
  };
  for (const auto& c : kCases) {
    TJSParser parser;
    parser.CollectString(*parser.Interpreter, "", c.value);
    if (c.kept) {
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
    // Asked without a script because the check is on the kind handed back; text and number are not
    // compared.
    parser.AnswerHostQuery(*parser.Interpreter, name, text, number, kind);
    EXPECT_EQ(kind, 8) << name;
  }
}

TEST(LinkCollectorTest, GlobalsCarryOverToTheNextScriptOfThePage) {
  TJSParser parser;
  TList list;
  std::string report;
  // Defining the function collects nothing; a link appears once the second script calls it. The
  // half-built "large/7" is not listed, only the finished string.
  ASSERT_EQ(parser.Parse("function big(n) { return 'large/' + n + '.jpg'; }", list, report), 0);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(parser.Parse("var shown = big(7);", list, report), 0);
  EXPECT_EQ(list, (TList{"large/7.jpg"}));
}

// Scripts of the kinds real pages carry, each run in a fresh page, with the
// links the crawl engine gets from them.
TEST(LinkCollectorTest, PageScriptFixtures) {
  // Repeats are kept. The popup address appears once for the call and once for window.open. In the
  // concatenation loop, html is listed as it stands after each of two passes and again when
  // written, giving three entries. In the slide show, cur becomes (0 + 1) % 3 = 1, so "s/2.jpg"
  // follows the three array arguments.
  const struct {
    const char* name;
    // What happens to code held in a string depends on the call: eval runs it, so the concatenated
    // link appears, while the argument of setTimeout is listed as written and "page2.html" on its
    // own is not.
    const char* script;
    TList links;
  } kFixtures[] = {
      {"write img tag", R"(document.write('<img src="pics/a.jpg" width=100>');)", {R"(<img src="pics/a.jpg" width=100>)"}},
      {"write a tag", R"(document.write('<a href="gallery/page2.html">Next</a>');)",
       {R"(<a href="gallery/page2.html">Next</a>)"}},
      {"rollover preload",
       "var imgs = new Array();\n"
       "imgs[0] = new Image(); imgs[0].src = 'img/btn_on.gif';\n"
       "imgs[1] = new Image(); imgs[1].src = 'img/btn_off.gif';\n",
       {"img/btn_on.gif", "img/btn_off.gif"}},
      {"preload loop",
       "var names = ['home', 'about', 'contact']; var pre = [];\n"
       "for (var i = 0; i < 3; i++) { pre[i] = new Image(); pre[i].src = 'nav/' + names[i] + '_over.png'; }\n",
       {"nav/home_over.png", "nav/about_over.png", "nav/contact_over.png"}},
      {"Dreamweaver preload",
       "function MM_preloadImages() { var d=document; if(d.images){ if(!d.MM_p) d.MM_p=new Array();\n"
       "  var i,j=d.MM_p.length,a=MM_preloadImages.arguments; for(i=0; i<a.length; i++)\n"
       "  if (a[i].indexOf(\"#\")!=0){ d.MM_p[j]=new Image; d.MM_p[j++].src=a[i];}}}\n"
       "MM_preloadImages('images/nav1_over.gif','images/nav2_over.gif');\n",
       {"images/nav1_over.gif", "images/nav2_over.gif"}},
      {"popup window",
       "function popup(u) { window.open(u, 'win', 'width=400,height=300'); }\n"
       "popup('large/photo1.jpg');\n",
       {"large/photo1.jpg", "large/photo1.jpg"}},
      {"location href", "location.href = 'http://example.com/next.html';", {"http://example.com/next.html"}},
      {"location assigned", "window.location = '/cgi-bin/redirect.cgi?id=5';", {"/cgi-bin/redirect.cgi?id=5"}},
      {"location replace", "top.location.replace('http://example.com/moved.html');",
       {"http://example.com/moved.html"}},
      {"eval-built url", R"js(eval("var u = 'photos/' + 'img' + 12 + '.jpg';");)js", {"photos/img12.jpg"}},
      {"eval of a call", R"js(var n = 3; eval("show('pic" + "' + n + '.png')");)js", {"pic3.png"}},
      {"concatenation in a loop",
       "var html = '';\n"
       "for (var i = 1; i <= 2; i++) { html += '<img src=\"thumbs/t' + i + '.jpg\">'; }\n"
       "document.write(html);\n",
       {R"(<img src="thumbs/t1.jpg">)", R"(<img src="thumbs/t1.jpg"><img src="thumbs/t2.jpg">)",
        R"(<img src="thumbs/t1.jpg"><img src="thumbs/t2.jpg">)"}},
      {"gallery url function",
       "function galleryUrl(n) { return 'gallery/image_' + n + '.jpg'; }\n"
       "for (var i = 1; i <= 2; i++) document.write('<a href=\"' + galleryUrl(i) + '\">' + i + '</a>');\n",
       {R"(<a href="gallery/image_1.jpg">1</a>)", R"(<a href="gallery/image_2.jpg">2</a>)"}},
      {"timer with code", R"(setTimeout("location.href='page2.html'", 1000);)", {"location.href='page2.html'"}},
      {"javascript: url", "showPic('big/pic3.jpg')", {"big/pic3.jpg"}},
      {"commented-out block", "<!--\nvar bg = 'images/bg.gif';\n//-->", {"images/bg.gif"}},
      {"browser sniffing",
       "if (navigator.appName == 'Microsoft Internet Explorer') {\n"
       "  document.write('<link rel=\"stylesheet\" href=\"ie.css\">');\n"
       "} else {\n"
       "  document.write('<link rel=\"stylesheet\" href=\"other.css\">');\n"
       "}\n",
       {R"(<link rel="stylesheet" href="ie.css">)"}},
      {"split script tag", R"(document.write('<scr' + 'ipt src="http://ads.example.com/ad.js?zone=3"></scr' + 'ipt>');)",
       {R"(<script src="http://ads.example.com/ad.js?zone=3"></script>)"}},
      {"image swap",
       "function swap(name, src) { document.images[name].src = src; }\n"
       "swap('logo', 'img/logo_hover.png');\n",
       {"img/logo_hover.png", "img/logo_hover.png"}},
      {"slide show",
       "var slides = new Array('s/1.jpg', 's/2.jpg', 's/3.jpg'); var cur = 0;\n"
       "function next() { cur = (cur + 1) % slides.length; document.getElementById('show').src = slides[cur]; }\n"
       "next();\n",
       {"s/1.jpg", "s/2.jpg", "s/3.jpg", "s/2.jpg"}},
      {"escaped slashes", R"(var base = "http:\/\/media.example.com\/"; var file = base + "clip.wmv";)",
       {"http://media.example.com/", "http://media.example.com/clip.wmv"}},
      {"stream", "var player = 'mms://stream.example.com/live.asf';", {"mms://stream.example.com/live.asf"}},
      {"form action", "document.forms[0].action = 'search.php?q=cats';", {"search.php?q=cats"}},
      {"numbers and words", "var price = '3,200.00'; var ratio = '1.5'; var label = 'index';", {}},
      {"user agent copy", "var ua = navigator.userAgent;", {}},
      {"object of links",
       "var links = {home: 'index.html', news: 'news/latest.html'};\n"
       "for (var k in links) document.write('<a href=\"' + links[k] + '\">' + k + '</a>');\n",
       {"index.html", "news/latest.html", R"(<a href="index.html">home</a>)",
        R"(<a href="news/latest.html">news</a>)"}},
      {"script with try", "try { document.write('<img src=\"x.gif\">'); } catch (e) {}", {}},
  };
  for (const auto& fixture : kFixtures) {
    TJSParser parser;
    // The address does not show in the expected links: relative ones stay as the script wrote
    // them.
    parser.PageURL = "http://example.com/gallery/index.html";
    TList list;
    std::string report;
    const int result = parser.Parse(fixture.script, list, report);
    // -1 is let through for the fixture with try, which does not compile and expects an empty
    // list; an execution error or the step limit fails.
    EXPECT_GE(result, -1) << fixture.name;
    EXPECT_EQ(list, fixture.links) << fixture.name << " (" << report << ")";
  }
}

}  // namespace
}  // namespace vt::script
