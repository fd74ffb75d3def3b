#include "engine/admission/url_admission.h"

#include <gtest/gtest.h>

#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/admission/admission_test_support.h"
#include "engine/admission/url_filters.h"
#include "engine/admission/url_text.h"
#include "engine/model/get_rec.h"
#include "foundation/containers/hash_strings.h"

namespace vt::engine {
namespace {

using testing::EngineTest;
using testing::ProjectFromSettings;

class AdmissionTest : public EngineTest {
 protected:
  struct TResult {
    bool admitted;
    std::string url, anchor;
    int32_t flags;
  };
  static TResult Admit(const std::string& url, bool climb = false, bool keepAmp = false, std::string referer = {},
                       TDClass* project = nullptr, bool start = false) {
    TGetRec record;
    record.URL = url;
    record.Referer = std::move(referer);
    record.Project = project;
    record.StartingURL = start;
    std::string anchor, last;
    const bool admitted = AdmitUrl(record, anchor, climb, keepAmp, last, nullptr, false);
    return {admitted, record.URL, anchor, record.LinkFlags};
  }
};

TEST_F(AdmissionTest, NormalisesUrls) {
  struct {
    const char* in;
    bool climb, keepAmp;
    const char* url;
    const char* anchor;
  } cases[] = {
      {"HTTP://MyHost:80?a=1#top", false, false, "HTTP://myhost/?a=1", "#top"},
      {"http://host/x/../y", false, false, "http://host/y", ""},
      {"http://host/../y", false, false, "http://host/y", ""},
      // A host is never climbed over, whatever ClimbAtHost says.
      {"http://a.com/../b.jpg", true, false, "http://a.com/b.jpg", ""},
      {"https://a.com/x/../../../b", true, false, "https://a.com/b", ""},
      {"http://host/a/./b/.../c", false, false, "http://host/c", ""},
      // Dots written as escapes are dot-segments all the same; other
      // segments that hold them are names.
      {"http://host/a/%2e%2e/%2E%2e/%2e%2E/x.jpg", false, false, "http://host/x.jpg", ""},
      {"http://host/a/b/.%2e/%2e./%2e/c", false, false, "http://host/c", ""},
      {"http://host/a/%2e%2e%2e/x%2e/%2e%2ex/b", false, false, "http://host/a/%2e%2e%2e/x%2e/%2e%2ex/b", ""},
      {"http://host/a/%2e%2e/b?q=/%2e%2e/", false, false, "http://host/b?q=/%2e%2e/", ""},
      {"http://host/a/%252e%252e/b", false, false, "http://host/a/%252e%252e/b", ""},
      {"ftp://host/a#b", false, false, "ftp://host/a#b", ""},
      {"http://Host\\a\\b?q\\r", false, false, "http://host/a/b?q\\r", ""},
      {"  http://ho st/a\tb\r\nc  ", false, false, "http://host/abc", ""},
      {"http:////host/a", false, false, "http://host/a", ""},
      {"http://host", false, false, "http://host/", ""},
      // URLs that hold one thing to mend, and nothing else.
      {"http://HOST:80", false, false, "http://host/", ""},
      {"http://host?x", false, false, "http://host/?x", ""},
      {"http://host/a/b/..", false, false, "http://host/a/", ""},
      {"http://host/x/%2E/y", false, false, "http://host/x/y", ""},
      {"http://host/x/\ty", false, false, "http://host/x/y", ""},
      {"https://host:443/x", false, false, "https://host/x", ""},
      {"http://host:8080/x", false, false, "http://host:8080/x", ""},
      {"http://host/a?x=1&amp;y=2&#38;z", false, false, "http://host/a?x=1&y=2&z", ""},
      {"http://host/a?x=1&amp;y=2", false, true, "http://host/a?x=1&y=2", ""},
      {"http://host/sm&oslash;r", false, false, "http://host/sm\xC3\xB8r", ""},
      {"http://host/%7euser/%2Dx?q=%7E", false, false, "http://host/~user/-x?q=~", ""},
      {"http://host/a\"b\"", false, false, "http://host/a%22b", ""},
      {"http://host/a&quot;b", false, false, "http://host/a\"b", ""},
      {"http://host/x.WAY_BACK_STUB/y", false, false, "http://host/x/y", ""},
      // Numeric references: below 128 the byte, above it the UTF-8 form of
      // the code point; five digits past 65535 keep their plane; surrogates
      // and a bare "&#" give nothing.
      {"http://host/&#65;&#0233;&#233;", false, false, "http://host/A\xC3\xA9\xC3\xA9", ""},
      {"http://host/&#70000;", false, false, "http://host/\xF0\x91\x85\xB0", ""},
      {"http://host/a&#55357;b&#x41;", false, false, "http://host/abx41;", ""},
      {"http://host/a&#38;#66;", false, false, "http://host/aB", ""},
      {"http://host/a&#10;b", false, false, "http://host/ab", ""},
      // A reference that spells a byte another step acts on is acted on
      // like the byte written out.
      {"http://host/a&#35;b", false, false, "http://host/a", "#b"},
      {"http://host/a/&#37;2e&#37;2e/b", false, false, "http://host/b", ""},
      {"http://host/&#37;7euser", false, false, "http://host/~user", ""},
      {"http://host&#92;a&#92;b", false, false, "http://host/a/b", ""},
      {"http://host/a&#34;b&#34;", false, false, "http://host/a%22b", ""},
      {"http://host/x.way&#95;back&#95;stub/y", false, false, "http://host/x/y", ""},
      {"http://ho&#32;st&#63;q", false, false, "http://host/?q", ""},
      {"http://host/a&#09;b", false, false, "http://host/ab", ""},
      // Dot segments are looked for where a "/" stood before a "." in the
      // URL as it came, or where a pass wrote one beside the other: the
      // cleaning, a reference, a user name taken out of the host.
      {"http://h/./x", false, false, "http://h/x", ""},
      {"http://host.example/ab/../c", false, false, "http://host.example/c", ""},
      {"http://host.example/abcdefghijklm/./../e", false, false, "http://host.example/e", ""},
      {"http://host.example/abcdefghijklmnopqrstuvwxyz/..", false, false, "http://host.example/", ""},
      {"http://host/a/b\\..\\c", false, false, "http://host/a/c", ""},
      {"http://host/a/b/\t../c", false, false, "http://host/a/c", ""},
      {"http://host/a/b&#47;../c", false, false, "http://host/a/c", ""},
      {"http://u@...host/a", false, false, "http://../..host/a", ""},
      {"http://host/a#/../b", false, false, "http://host/a", "#/../b"},
  };
  for (const auto& c : cases) {
    const TResult r = Admit(c.in, c.climb, c.keepAmp);
    EXPECT_TRUE(r.admitted) << c.in;
    EXPECT_EQ(r.url, c.url) << c.in;
    EXPECT_EQ(r.anchor, c.anchor) << c.in;
  }
  // A zero byte does not end the search for bytes to mend.
  using namespace std::string_literals;
  EXPECT_EQ(Admit("http://host/a\0b\tc"s).url, "http://host/a\0bc"s);
  EXPECT_EQ(Admit("http://host/a\0b&amp;c"s).url, "http://host/a\0b&c"s);
}

TEST_F(AdmissionTest, UserAndPasswordLeaveTheUrl) {
  TGetRec record;
  record.URL = "http://anna:pa55@Host.Example/x";
  std::string anchor, last;
  ASSERT_TRUE(AdmitUrl(record, anchor, false, false, last, nullptr, false));
  EXPECT_EQ(record.URLPsw, "anna:pa55");
  EXPECT_EQ(record.URL, "http://host.example/x");
  EXPECT_EQ(last, "http://host.example/x");
  EXPECT_EQ(record.Depth, 1);
}

TEST_F(AdmissionTest, SchemesAndLocalFiles) {
  struct {
    const char* url;
    const char* referer;
    bool start;
    bool admitted;
    int32_t flags;
  } cases[] = {
      {"gopher://host/x", "", false, false, kUnknownScheme},
      {"javascript:go()", "", false, false, kUnknownScheme},
      {"file:///etc/passwd", "http://site.example/page.html", false, false, kProtocolRefused},
      {"FILE:///etc/passwd", "", false, false, kProtocolRefused},
      {"file:///home/u/b.jpg", "file:///home/u/page.html", false, true, kAdmitted},
      {"file:///home/u/page.html", "http://site.example/", true, true, kAdmitted},
      {"file:///home/u/a/../b.jpg", "file:///home/u/x.html", false, true, kAdmitted},
      {"http:///", "", false, false, kAdmitted},
      // "http://" is told from its first eight bytes at once: its letters in
      // any case, and only those.
      {"hTtP://host/x", "", false, true, kAdmitted},
      {"http:/host/x", "", false, false, kUnknownScheme},
      {"http\x1A//host/x", "", false, false, kUnknownScheme},
      {"http:\x0F/host/x", "", false, false, kUnknownScheme},
      {"htt\x10://host/x", "", false, false, kUnknownScheme},
      {"Https://host/x", "", false, true, kAdmitted},
  };
  for (const auto& c : cases) {
    const TResult r = Admit(c.url, false, false, c.referer, nullptr, c.start);
    EXPECT_EQ(r.admitted, c.admitted) << c.url;
    EXPECT_EQ(r.flags, c.flags) << c.url;
  }
  EXPECT_EQ(Admit("file:///home/u/a/../b.jpg", false, false, "file:///x").url, "file://home/u/b.jpg");
  EXPECT_EQ(Admit("file:///C:/../../x", false, false, "file:///x").url, "file://C:/x");
}

// A local-name service that puts every URL at one file of the test folder.
class TFixedLocalName : public testing::TRecordingServices {
 public:
  std::string LocalName(TDClass&, const std::string&, int32_t, bool, const std::string&, int32_t,
                        const std::string&) override {
    return name;
  }
  std::string name;
};

TEST_F(AdmissionTest, KeptFileIsFoundInAnOverflowFolder) {
  TFixedLocalName services;
  services.name = Path("dl/img/a.jpg");
  SetEngineServices(&services);
  WriteFile("dl/img/%&OVRL.TMP", "");
  WriteFile("dl/img/%&ovr0/b.jpg", "x");
  WriteFile("dl/img/%&ovr1/a.jpg", "data");
  auto project = ProjectFromSettings("URL=http://host/");
  project->OldFiles = std::make_unique<foundation::THashStrings>();
  TGetRec record;
  record.URL = "http://host/img/a.jpg";
  record.Project = project.get();
  std::string anchor, last;
  ASSERT_TRUE(AdmitUrl(record, anchor, false, false, last, nullptr, false));
  EXPECT_TRUE(record.RFileExists);
  EXPECT_EQ(record.Path, Path("dl/img/%&ovr1"));
  EXPECT_EQ(record.RFile, "a.jpg");
  EXPECT_TRUE(project->OldFiles->Contains(Path("dl/img/%&ovr1/a.jpg")));
  SetEngineServices(&services_);
}

TEST_F(AdmissionTest, RulesCannotTurnALinkIntoALocalFile) {
  auto project = ProjectFromSettings("URL=http://site.example/");
  project->Substs = "*\t\tfile:///etc/passwd";
  auto rules = BuildSubstitutionRules(project.get(), "");
  TGetRec record;
  record.URL = "http://site.example/a.jpg";
  record.Referer = "http://site.example/";
  record.Project = project.get();
  std::string anchor, last;
  EXPECT_FALSE(AdmitUrl(record, anchor, true, false, last, rules.get(), true));
  EXPECT_EQ(record.LinkFlags, kProtocolRefused);
}

// Filters that fail on a URL, however they fail, refuse it with a reason of
// their own, also a single URL: a fault never lets a URL past the user's
// exclusions. The next URL is judged afresh.
TEST_F(AdmissionTest, FiltersThatFailRefuseTheUrl) {
  auto project = ProjectFromSettings("URL=http://host/");
  const struct {
    const char* name;
    TUrlFilter filter;
  } kCases[] = {
      {"an error", [](TDClass&, TGetRec&) -> bool { throw std::runtime_error("filter list unreadable"); }},
      {"no memory", [](TDClass&, TGetRec&) -> bool { throw std::bad_alloc(); }},
      {"a foreign exception", [](TDClass&, TGetRec&) -> bool { throw 42; }},
  };
  auto admit = [&project](bool single) {
    TGetRec record;
    record.URL = "http://host/img/a.jpg";
    record.Project = project.get();
    record.SingleURL = single;
    std::string anchor, last;
    const bool admitted = AdmitUrl(record, anchor, false, false, last, nullptr, false);
    return std::make_tuple(admitted, record.LinkFlags, record.FName);
  };
  for (const auto& c : kCases) {
    for (const bool single : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (single ? ", single URL" : ""));
      const TUrlFilter previous = ReplaceUrlFilter(c.filter);
      const auto [admitted, flags, name] = admit(single);
      ReplaceUrlFilter(previous);
      EXPECT_FALSE(admitted);
      EXPECT_EQ(flags, kFilterFailed);
      EXPECT_EQ(name, "");
      EXPECT_TRUE(std::get<0>(admit(single)));
    }
  }
}

TEST_F(AdmissionTest, LoopGuardRefusesRepeatedSegments) {
  auto project = ProjectFromSettings("URL=http://host/");
  ASSERT_TRUE(project->IgnoreErrors);
  struct {
    const char* url;
    bool admitted;
  } cases[] = {{"http://host/a/a/a/", false},  {"http://host/a/a/", true},      {"http://host/a/b/a/b/a/b/", false},
               {"http://host/a/b/a/b/", true}, {"http://host/a/a/b/b/", false}, {"http://host/x?p=/a/a/a/", true}};
  for (const auto& c : cases) {
    const auto outcome = Admit(c.url, false, false, {}, project.get());
    EXPECT_EQ(outcome.admitted, c.admitted) << c.url;
    EXPECT_EQ(outcome.flags, c.admitted ? kAdmitted : kLoopingPath) << c.url;
  }
  project->IgnoreErrors = false;
  EXPECT_TRUE(Admit("http://host/a/a/a/", false, false, {}, project.get()).admitted);
}

TEST_F(AdmissionTest, DepthAndLoopGuardReadEverySeparatorBeforeTheQuery) {
  // Each path is tried with its separators moved across the scan's block
  // edges by a first segment of every length.
  auto project = ProjectFromSettings("URL=http://host/");
  ASSERT_TRUE(project->IgnoreErrors);
  const struct {
    const char* rest;  // behind "http://host/" and the first segment
    int32_t depth;
    bool admitted;
  } cases[] = {
      {"/b/c/d.htm", 4, true},    {"/b//c/d.htm", 4, true}, {"/b\\c\\d.htm", 4, true}, {"/b/c?q=/e/f/g/", 3, true},
      {"/a/a/a/x.htm", 5, false}, {"/a/a/?/a/", 4, true},   {"/b/", 3, true},          {"", 1, true},
  };
  for (const auto& c : cases) {
    for (size_t length = 1; length < 40; ++length) {
      TGetRec record;
      record.Project = project.get();
      record.URL = "http://host/" + std::string(length, 'x') + c.rest;
      std::string anchor, last;
      EXPECT_EQ(AdmitUrl(record, anchor, false, false, last, nullptr, false), c.admitted) << record.URL;
      EXPECT_EQ(record.Depth, c.depth) << record.URL;
    }
  }
}

// With a project the parts the filters read and the depth are found in one
// pass over the URL: they must answer as the depth count without a project
// and the filters' own search of the parts do, for URLs whose marks stand
// across the pass's block edges.
TEST_F(AdmissionTest, OnePassPartsAndDepthAnswerAsTheirOwnPasses) {
  auto project = ProjectFromSettings(
      "URL=http://host/\nFTText.Exts=htm|html\nFTImages.Exts=gif|jpg\nFTArchive.Exts=zip\n"
      "FTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  project->IgnoreErrors = false;
  project->PublishSettings();
  const char* urls[] = {"ftp://host/S/a#b/c/d.zip", "ftp://host/S/b.jpg#x/y",        "ftp://host/S#/a/b",
                        "http://host/S//b/c.htm",   "http://host\\S\\b.gif",         "http://host/S?b/c.jpg",
                        "http://host?S/y.jpg",      "http:///host/S/a.jpg",          "http://////S.zip",
                        "https://h:443/S/y/z.gif",  "http://u:p@host/S/b/c.htm?q#f", "mms://host/S/b.htm",
                        "http://host/S/b/\\c.zip",  "http://host/S?x#y/z.gif",       "http://\\host/S/a.jpg"};
  for (const char* pattern : urls) {
    for (size_t length = 1; length < 34; ++length) {
      std::string url = pattern;
      url.replace(url.find('S'), 1, std::string(length, 's'));
      TGetRec plain;
      plain.URL = url;
      std::string anchor, last;
      const bool plainAdmitted = AdmitUrl(plain, anchor, false, false, last, nullptr, false);
      TGetRec judged;
      judged.URL = url;
      judged.Project = project.get();
      last.clear();
      const bool admitted = AdmitUrl(judged, anchor, false, false, last, nullptr, false);
      EXPECT_EQ(judged.URL, plain.URL) << url;
      if (admitted && plainAdmitted) {
        EXPECT_EQ(judged.Depth, plain.Depth) << url;
      }
      TGetRec again;
      again.URL = judged.URL;
      again.Project = project.get();
      FilterUrl(*project, again);
      EXPECT_EQ(judged.PFT, again.PFT) << url;
    }
  }
}

TEST_F(AdmissionTest, SubstitutionRules) {
  struct {
    std::vector<std::string> rules;
    bool onlyMarked, applyAll;
    const char* url;
    const char* expected;
  } cases[] = {
      {{"*\t.jpg$\t.jpeg"}, false, false, "http://h/A.JPG", "http://h/A.jpeg"},
      {{"*\ta\tb\tX", "*\th\tH"}, false, false, "http://h/a", "http://h/a"},
      {{"*\ta\tb\tX", "*\th/\tg/"}, false, true, "http://h/a", "http://g/a"},
      {{"*\ta\tb\tX"}, true, false, "http://h/a", "http://h/b"},
      {{"^http://x\tfoo\tbar"}, false, true, "http://h/foo", "http://h/foo"},
      {{"*\t\thttp://fixed/"}, false, false, "http://h/a", "http://fixed/"},
      {{"*\t$\t?x=1"}, false, false, "http://h/a", "http://h/a?x=1"},
      {{"^http://h/\t/old/*.jpg\t/new/*.png"}, false, false, "http://h/old/cat.jpg", "http://h/new/cat.png"},
      {{"*\t/img/*\t/pics/*"}, false, false, "http://h/IMG/a.gif", "http://h/pics/a.gif"},
      {{"*\t*\thttp://proxy/?u=*"}, false, false, "http://h/a", "http://proxy/?u=http://h/a"},
      {{"*\t/u/***/*\t/users/***/*"}, false, false, "http://h/u/joe/pic.jpg", "http://h/users/joe/pic.jpg"},
      {{"*\ty=2\ty=3"}, false, false, "http://h/a?x=1&amp;y=2#f", "http://h/a?x=1&amp;y=3#f"},
      {{"  *  \t  a  \t  b  "}, false, false, "http://h/a", "http://h/  b  "},
      {{"*\ta\t  b  \t"}, true, false, "http://h/a", "http://h/a"},
      {{"^http://\thttp://\thttp://translate.invalid/translate?u=http://"},
       false,
       false,
       "http://translate.invalid/translate?u=http://h/",
       "http://translate.invalid/translate?u=http://h/"},
  };
  for (const auto& c : cases) {
    std::string url = c.url;
    ApplySubstitutions(url, c.rules, c.onlyMarked, c.applyAll);
    EXPECT_EQ(url, c.expected) << c.rules[0];
  }
}

// Rules whose replacement repeats the URL cannot grow it without bound, and
// masks full of "*" cost linear time.
TEST_F(AdmissionTest, RulesStayBounded) {
  std::string url = "http://h/a";
  ApplySubstitutions(url, std::vector<std::string>(40, "*\t*\t********"), false, true);
  EXPECT_LE(url.size(), 16u * 1024);
  EXPECT_EQ(url.substr(0, 10), "http://h/a");
  std::string capture = "http://h/" + std::string(5000, 'a');
  ApplySubstitutions(capture, {"*\t" + std::string(200, 'a') + "***" + std::string(40, '*') + "b\tx***"}, false, true);
  EXPECT_EQ(capture, "http://h/" + std::string(5000, 'a'));
  EXPECT_EQ(FindMaskNoCase("http://h/xAbyb", "a*b"), 10u);
  EXPECT_EQ(FindMaskNoCase("abc", "*c", 1), 1u);
  EXPECT_EQ(FindMaskNoCase("abc", "a*d"), std::string::npos);
}

TEST_F(AdmissionTest, FindsEitherOfTwoBytes) {
  struct {
    std::string_view text;
    size_t from, first, last;  // last: FindLastEither up to `from`
  } cases[] = {
      {"", 0, std::string::npos, std::string::npos},
      {"abc", 0, std::string::npos, std::string::npos},
      {"a/b\\c", 0, 1, std::string::npos},
      {"a/b\\c", 2, 3, 1},
      {"a/b\\c", 4, std::string::npos, 3},
      {"/", 0, 0, 0},
      {"a/b\\c", std::string::npos, std::string::npos, 3},
      // The second byte before the first, and each more than once.
      {"x\\y/z\\w/v", 0, 1, std::string::npos},
      {"x\\y/z\\w/v", 4, 5, 3},
      {"x\\y/z\\w/v", 6, 7, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindEither(c.text, '/', '\\', c.from == std::string::npos ? c.text.size() : c.from),
              c.text.find_first_of("/\\", c.from == std::string::npos ? c.text.size() : c.from))
        << c.text << " " << c.from;
    if (c.from != std::string::npos) {
      EXPECT_EQ(FindEither(c.text, '/', '\\', c.from), c.first) << c.text;
    }
    EXPECT_EQ(FindLastEither(c.text, '/', '\\', c.from), c.last) << c.text << " " << c.from;
    EXPECT_EQ(FindLastEither(c.text, '/', '\\', c.from), c.text.find_last_of("/\\", c.from)) << c.text;
  }
  // Texts around the block sizes of the search, with either byte at every
  // place, another behind it and none, searched up to every position.
  for (size_t size = 1; size <= 40; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      for (const char c : {'/', '\\'}) {
        std::string text(size, 'x');
        if (at < size) text[at] = c;
        if (at + 3 < size) text[at + 3] = '/';
        for (size_t from = 0; from <= size; ++from)
          ASSERT_EQ(FindLastEither(text, '/', '\\', from), text.find_last_of("/\\", from)) << text << " " << from;
        ASSERT_EQ(FindLastEither(text, '/', '\\'), text.find_last_of("/\\")) << text;
      }
    }
  }
}

// The eight-byte look answers as the byte-by-byte comparison: every case of
// the letters, each byte of the prefix changed in its 0x20 bit, and texts
// shorter than, as long as and longer than a word.
TEST_F(AdmissionTest, HttpPrefixAnswersAsTheComparisonInAnyCase) {
  std::vector<std::string> texts = {"",
                                    "h",
                                    "http:/",
                                    "http://",
                                    "HTTP://",
                                    "http://x",
                                    "http:///",
                                    "https://x",
                                    "http:/x/",
                                    "xhttp://",
                                    "http://docs.example.test/a.html"};
  for (int letters = 0; letters < 16; ++letters) {
    std::string text = "http://host/";
    for (size_t i = 0; i < 4; ++i)
      if ((letters >> i & 1) != 0) text[i] = static_cast<char>(text[i] - 32);
    texts.push_back(text);
  }
  for (size_t i = 0; i < 7; ++i) {
    std::string text = "http://host/";
    text[i] = static_cast<char>(text[i] ^ 0x20);
    texts.push_back(text);
    texts.push_back(text.substr(0, 7));
  }
  for (const std::string& text : texts) EXPECT_EQ(StartsWithHttp(text), StartsWithNoCase(text, "http://")) << text;
}

TEST_F(AdmissionTest, FindsTextInEitherCase) {
  struct {
    std::string_view text, sub;
    size_t from, at;
  } cases[] = {
      {"http://Site.Example/A.HTML", "site", 0, 7},
      {"http://site.example/a.html", "SITE", 0, 7},
      {"aAaA", "aa", 1, 1},
      {"aAaA", "aa", 3, std::string::npos},  // too little text left
      {"x/.Way_Back_Stub/y", "/.way_back_stub/", 0, 1},
      {"123-456", "-4", 0, 3},
      {"\xC3\xB8\xC3\x98", "\xC3\x98", 0, 2},  // bytes above 127 compare as written
      {"abc", "", 2, 2},
      {"abc", "", 4, std::string::npos},
      {"ab", "abc", 0, std::string::npos},
      {"@@", "@", 5, std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(FindNoCase(c.text, c.sub, c.from), c.at) << c.text << " " << c.sub;
}

TEST_F(AdmissionTest, RefererPartsCannotInjectMacros) {
  auto project = ProjectFromSettings("URL=http://site.example/");
  WriteFile("secret.txt", "top secret\r\n");
  project->Substs = "*\tx\t{:refserver}{:refdir}{:reffilename}";
  const std::string referer = "http://evil.example/{:file=" + Path("secret.txt") + "}/{:1..99999}{:v=1}{:x}.html";
  auto rules = BuildSubstitutionRules(project.get(), referer);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].find("top secret"), std::string::npos);
  EXPECT_EQ((*rules)[0].find("{:"), std::string::npos);
  EXPECT_NE((*rules)[0].find("{file="), std::string::npos);
  EXPECT_EQ(project->MacroVariables.Count(), 0u);

  // The project's own macros still expand.
  project->Substs = "*\t{:refserver}\t{:iid}";
  rules = BuildSubstitutionRules(project.get(), "http://Ref.example:80/a/b.html");
  EXPECT_EQ((*rules)[0], "*\tRef.example\t" + std::to_string(project->IID));
  rules = BuildSubstitutionRules(project.get(), "");
  EXPECT_EQ((*rules)[0], "*\t\t" + std::to_string(project->IID));
}

TEST_F(AdmissionTest, ViewStateAndDoubledSchemes) {
  const std::pair<const char*, const char*> viewStates[] = {
      {"a?x=1&__VIEWSTATE=abc&y=2", "a?x=1&y=2"},
      {"a?x=1&__VIEWSTATE=abc", "a?x=1"},
      {"a?x=1&__viewstate=abc&y=2", "a?x=1&__viewstate=abc&y=2"},
  };
  for (const auto& [in, out] : viewStates) {
    std::string s = in;
    StripViewState(s);
    EXPECT_EQ(s, out);
  }
  const std::pair<const char*, const char*> schemes[] = {
      {"http://http://host/a", "http://host/a"},          {"HTTP://https://host/a", "https://host/a"},
      {"https://http://host/", "http://host/"},           {"http://host/http://x/", "http://host/http://x/"},
      {"http://hostname:8080/", "http://hostname:8080/"}, {"http://a", "http://a"},
  };
  for (const auto& [in, out] : schemes) {
    std::string s = in;
    RemoveDoubledScheme(s);
    EXPECT_EQ(s, out) << in;
  }
}

// Hostile URLs built from pieces: whatever admission makes of them, an
// admitted URL has a lower-case host, no TAB, CR or LF, and no file: URL
// passes without a file: referer or a start record.
TEST_F(AdmissionTest, HostileUrlsKeepTheInvariants) {
  const char* schemes[] = {"http://", "HTTPS://", "ftp://", "file://", "FiLe:///", "mms://", "bttp://"};
  const char* pieces[] = {"Ho\tST", "A.B.Example", "\r\n",     "@",     "user:pw@",  ":80",    "/",
                          "\\",     "/../",        "/..",      "/...",  "?",         "#",      "&#10;",
                          "&#9;",   "&#13;",       "&#65;",    "&amp;", "&#38;#10;", " ",      "%7E",
                          "\"",     "{:x}",        "&#70000;", "C|",    "..",        "&quot;", "\x80\xff"};
  const char* referers[] = {"", "http://Site.example/", "file:///home/u/p.html", "FILE:x"};
  std::mt19937 random(34);
  for (int i = 0; i < 4000; ++i) {
    std::string url = schemes[random() % std::size(schemes)];
    const size_t count = 1 + random() % 8;
    for (size_t k = 0; k < count; ++k) url += pieces[random() % std::size(pieces)];
    const std::string referer = referers[random() % std::size(referers)];
    TGetRec record;
    record.URL = url;
    record.Referer = referer;
    std::string anchor, last;
    if (!AdmitUrl(record, anchor, (i & 1) != 0, (i & 2) != 0, last, nullptr, false)) continue;
    const std::string& out = record.URL;
    EXPECT_EQ(out.find_first_of("\t\r\n"), std::string::npos) << url;
    const size_t scheme = out.find("://");
    ASSERT_NE(scheme, std::string::npos) << url;
    if (StartsWithNoCase(out, "file:")) {
      EXPECT_TRUE(StartsWithNoCase(referer, "file:")) << url;
      continue;
    }
    const std::string host = out.substr(scheme + 3, out.find('/', scheme + 3) - scheme - 3);
    EXPECT_EQ(host.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << url << " -> " << out;
  }
}

}  // namespace
}  // namespace vt::engine
