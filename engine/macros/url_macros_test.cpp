/*
 * Checks macro expansion from the outside through two helpers, one for each mode, and the text
 * functions by direct calls. Tables pair a macro text with the exact texts expected, and the
 * helpers hand out the outcome for tests that look at the caps. Date names, clock and time zone
 * are shared by the whole process, so tests that change them depend on the fixture or on their own
 * last lines to put them back.
 */
#include "engine/macros/url_macros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/admission/admission_test_support.h"
#include "engine/macros/date_names.h"
#include "foundation/files/data_folder.h"
#include "platform/environment.h"
#include "platform/locale.h"

namespace vt::engine {
namespace {

using testing::EngineTest;
using testing::ProjectFromSettings;

class MacrosTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    LoadDateNames(platform::kUsEnglishLocaleId);
  }
  // Month names set by a macro outlive the call, so they are loaded again here for tests outside
  // this fixture.
  void TearDown() override {
    LoadDateNames(platform::kUsEnglishLocaleId);
    EngineTest::TearDown();
  }

  // Runs list mode and returns the texts alone. The object value 7 is arbitrary and shows that
  // each entry carries what the caller passed.
  static std::vector<std::string> List(const std::string& text, TDClass* project = nullptr,
                                       TMacroOutcome* outcome = nullptr) {
    TMacroTexts texts;
    std::string result;
    const TMacroOutcome o = ExpandUrlMacros(project, text, true, result, {}, 0, 7, &texts);
    if (outcome != nullptr) *outcome = o;
    std::vector<std::string> out;
    for (const TMacroText& t : texts) {
      EXPECT_EQ(t.Object, 7);
      out.push_back(t.Text);
    }
    return out;
  }
  static std::string Single(const std::string& text, TDClass* project = nullptr, const std::string& base = {},
                            platform::TDateTime date = 0, TMacroOutcome* outcome = nullptr) {
    std::string result;
    const TMacroOutcome o = ExpandUrlMacros(project, text, false, result, base, date, 0, nullptr);
    if (outcome != nullptr) *outcome = o;
    return result;
  }
  static platform::TDateTime Date(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    platform::TDateTimeParts parts{y, m, d, h, n, s, 0};
    platform::TDateTime date = 0;
    EXPECT_TRUE(platform::EncodeDateTime(parts, date));
    return date;
  }
};

using Texts = std::vector<std::string>;

// A step of 0 or -5 counts as 1, and the ends alone set the direction. In the row with all
// operators, "45,-6,2,1,4,4,4" is the value 4 followed by 4+1, 4-10, 4/2, the remainder of 4 by 3,
// twice the plain value for an operand of 0, and the value alone.
TEST_F(MacrosTest, SeriesInListMode) {
  struct {
    const char* text;
    Texts expected;
  } cases[] = {
      {"http://h/p{:1..3}.jpg", {"http://h/p1.jpg", "http://h/p2.jpg", "http://h/p3.jpg"}},
      {"{:01..03}", {"01", "02", "03"}},
      {"{:8..010}", {"008", "009", "010"}},
      {"{:10..1|3}", {"10", "7", "4", "1"}},
      {"{:1..3|0}", {"1", "2", "3"}},
      {"{:3..1|-5}", {"3", "2", "1"}},
      {"{:a..c}", {"a", "b", "c"}},
      {"{:c..a}", {"a", "b", "c"}},
      {"{:Y..b}", {"Y", "Z", "a", "b"}},
      {"{:roman:i..iv}", {"i", "ii", "iii", "iv"}},
      {"{:roman:I..IV}", {"I", "II", "III", "IV"}},
      {"{:x,y,1..2}", {"x", "y", "1", "2"}},
      {"{:,a}", {"", "a"}},
      {"{:1..3#n}/{:#n*10}", {"1/10", "2/20", "3/30"}},
      {"{:4..5#n}{:#n+1},{:#n-10},{:#n/2},{:#n\\3},{:#n/0},{:#n\\0},{:#n}", {"45,-6,2,1,4,4,4", "56,-5,2,2,5,5,5"}},
      {"{:x,y#n}{:#n*2}", {"xx", "yy"}},
      {"{:1..2}{:a..b}", {"1a", "1b", "2a", "2b"}},
      {"a{:b", {"a"}},
      {"plain", {"plain"}},
  };
  for (const auto& c : cases) EXPECT_EQ(List(c.text), c.expected) << c.text;
  // Only finished texts are listed: the three made by the first range on the way to these 3 * 4
  // are not.
  EXPECT_EQ(List("{:1..3}{:a..d}").size(), 12u);
}

TEST_F(MacrosTest, SingleModeAndVariables) {
  auto project = ProjectFromSettings("URL=http://s.example/\nCaption=My {:1..9} {{::x}");
  // Ranges have no meaning in single mode: the name is looked up as a variable, and none has it.
  EXPECT_EQ(Single("a{:1..3}b"), "ab");
  EXPECT_EQ(Single("{:k=v}x{:k}", project.get()), "xv");
  // "{:K}" finds the k defined by the call before, so names ignore case and the project keeps its
  // variables between calls.
  EXPECT_EQ(Single("{:j=w}{:K}{:j}", project.get()), "vw");
  EXPECT_EQ(Single("{:k=v2}{:k}", project.get()), "v2");
  // Two, k and j: defining k again replaced its value.
  EXPECT_EQ(project->MacroVariables.Count(), 2u);
  EXPECT_EQ(Single("{:unknown}"), "");
  EXPECT_EQ(Single("a{:b"), "a");
  EXPECT_EQ(Single("{:projectname}", project.get()), "My {1..9} {{x}");
  EXPECT_EQ(Single("{:iid}", project.get()), std::to_string(project->IID));
  EXPECT_EQ(Single("{:mapfile}", project.get()),
            foundation::DataFolder() + platform::kPathDelim + std::to_string(project->IID) + ".map");
  EXPECT_EQ(Single("{:dd}", project.get()), project->DownloadFolder());
  // Without a project the variables last for the call only.
  EXPECT_EQ(Single("{:k=1}{:k}"), "1");
  // The k of the call before is gone, since no project held it.
  EXPECT_EQ(Single("{:k}"), "");
}

TEST_F(MacrosTest, UrlPartsFromTheBaseUrlAndTheStartLists) {
  const std::string base = "http://img.Site.example/a/b.html";
  EXPECT_EQ(Single("{:server}|{:domain}|{:dir}|{:filename}", nullptr, base),
            "img.Site.example|Site.example|/a/|b.html");
  EXPECT_EQ(Single("{:server}"), "");
  // A page address cannot start macros of its own.
  EXPECT_EQ(Single("{:dir}{:filename}", nullptr, "http://h/{:x=1}/{:file=/etc/passwd}"), "/{x=1}/{file=/etc/passwd}");

  auto project = ProjectFromSettings("URL=http://a.example/one/x.html|http://b.example/two/");
  EXPECT_EQ(List("{:server}", project.get()), (Texts{"a.example", "b.example", "www.a.example", "www.b.example"}));
  EXPECT_EQ(List("{:domain}", project.get()), (Texts{"example", "example", "a.example", "b.example"}));
  // The folders bring their own slashes, so the "/" before the macro is doubled.
  EXPECT_EQ(List("/{:dir}", project.get()), (Texts{"//one/", "//two/"}));
  // The order is that of the start list, not of the addresses: the default name belongs to the
  // second address, which names no file.
  EXPECT_EQ(List("{:filename}", project.get()), (Texts{"default.htm", "x.html"}));
}

TEST_F(MacrosTest, FilesOfValues) {
  // Holds all three kinds of line end and a last line without one.
  WriteFile("values.txt", "one\r\ntwo words\nthree\rfour");
  const std::string path = Path("values.txt");
  EXPECT_EQ(List("x/{:file=" + path + "}"), (Texts{"x/one", "x/two words", "x/three", "x/four"}));
  EXPECT_EQ(List("q={:fileurlencode=" + path + "}"), (Texts{"q%3Done", "q%3Dtwo+words", "q%3Dthree", "q%3Dfour"}));
  EXPECT_EQ(Single("x/{:file=" + path + "}"), "x/one");
  // A missing file is a series without values, so list mode makes no text at all. In single mode
  // just the macro vanishes.
  EXPECT_EQ(List("x/{:file=" + Path("missing.txt") + "}"), Texts{});
  EXPECT_EQ(Single("x/{:file=" + Path("missing.txt") + "}"), "x/");
}

TEST_F(MacrosTest, EndlessMacrosStopAtTheCaps) {
  TMacroOutcome outcome;
  // A variable holding its own macro: every pass brings it back.
  auto project = ProjectFromSettings("URL=http://s.example/");
  // The first macro is "{:v={:v}", which defines v as "{:v". From then on each "{:v}" uses up one
  // "}" and puts "{:v" back. Twice as many braces as the cap allows make sure that the cap ends
  // the loop, not a lack of braces.
  Single("{:v={:v}{:v}" + std::string(2 * kMaxMacroReplacements, '}'), project.get(), {}, 0, &outcome);
  EXPECT_EQ(outcome.Stop, TMacroStop::kReplacements);
  EXPECT_FALSE(outcome.Describe().empty());
  // A file whose line names the file itself, in both modes.
  WriteFile("self.txt", "a{:file=" + Path("self.txt") + "}\n");
  Single("{:file=" + Path("self.txt") + "}", nullptr, {}, 0, &outcome);
  EXPECT_EQ(outcome.Stop, TMacroStop::kReplacements);
  // Each text here has a single macro, so the cap is reached because every series hands its count
  // on to the next.
  EXPECT_EQ(List("{:file=" + Path("self.txt") + "}", nullptr, &outcome), Texts{});
  EXPECT_EQ(outcome.Stop, TMacroStop::kReplacements);

  // Multiplying ranges: the texts made before the cap are kept.
  const Texts many = List("{:1..1000}{:1..1001}", nullptr, &outcome);
  EXPECT_EQ(outcome.Stop, TMacroStop::kTexts);
  // The first level's texts count too: 998 full rows of 1001 and 3 more.
  EXPECT_EQ(many.size(), 998u * 1001u + 3u);
  EXPECT_EQ(many.front(), "11");

  // One text past 64 KiB, from a value or from a file's line.
  const std::string big(40000, 'a');
  // One value of 40000 bytes fits under 65536. The second insertion makes 80000 and stops the
  // call.
  Single("{:x=" + big + "}{:x}{:x}", nullptr, {}, 0, &outcome);
  EXPECT_EQ(outcome.Stop, TMacroStop::kTextSize);
  WriteFile("huge.txt", std::string(3 * kMaxMacroTextSize, 'b') + "\nsmall\n");
  // The long line is cut one byte over the cap and refused, and the stop ends the call before
  // "small" could be reached.
  EXPECT_EQ(List("{:file=" + Path("huge.txt") + "}", nullptr, &outcome), Texts{});
  EXPECT_EQ(outcome.Stop, TMacroStop::kTextSize);
  Single("{:file=" + Path("huge.txt") + "}", nullptr, {}, 0, &outcome);
  EXPECT_EQ(outcome.Stop, TMacroStop::kTextSize);
  // A file without line ends that never ends.
  List("{:file=/dev/zero}", nullptr, &outcome);
  EXPECT_EQ(outcome.Stop, TMacroStop::kTextSize);

  // Huge steps and bounds stay within 32-bit numbers and 64-bit counting.
  EXPECT_EQ(List("{:2147483646..2147483647|2147483647}", nullptr, &outcome), Texts{"2147483646"});
  // The second end does not fit in 32 bits and counts as 0, so the range runs down from 1 to 0.
  EXPECT_EQ(List("{:1..99999999999}"), (Texts{"1", "0"}));
  EXPECT_EQ(ApplyMacroArithmetic("{:#n*2147483647}", "9223372036854775807", "{:#n"), "9223372036854775807");
}

TEST_F(MacrosTest, DatesInTheUsersLocale) {
  // Month, minute and second have one digit, so the plain and the zero-filled macros must differ.
  const platform::TDateTime date = Date(2024, 2, 29, 13, 5, 9);
  struct {
    const char* macro;
    const char* expected;
  } cases[] = {
      {"{:day}", "29"},   {"{:0day}", "29"},       {"{:shortday}", "Thu"},   {"{:longday}", "Thursday"},
      {"{:month}", "2"},  {"{:0month}", "02"},     {"{:shortmonth}", "Feb"}, {"{:longmonth}", "February"},
      {"{:year}", "24"},  {"{:longyear}", "2024"}, {"{:week}", "9"},         {"{:0week}", "09"},
      {"{:hour}", "13"},  {"{:0hour}", "13"},      {"{:minute}", "5"},       {"{:0minute}", "05"},
      {"{:second}", "9"}, {"{:0second}", "09"},    {"{:DAY}", "29"},
  };
  for (const auto& c : cases) EXPECT_EQ(Single(c.macro, nullptr, {}, date), c.expected) << c.macro;
  // ISO weeks belong to the year of their Thursday: Sunday 3 January 2021 is still in week 53 of
  // 2020, and Monday 30 December 2024 is already in week 1 of 2025.
  EXPECT_EQ(Single("{:week}", nullptr, {}, Date(2021, 1, 3)), "53");
  EXPECT_EQ(Single("{:week}", nullptr, {}, Date(2024, 12, 30)), "1");

  EXPECT_EQ(
      Single("{:#longmonths:Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec,extra}{:longmonth}", nullptr, {}, date),
      "Feb");
  // The twelfth name takes all that is left, further commas included.
  EXPECT_EQ(CurrentDateNames().LongMonths[11], "Dec,extra");
  SetShortMonthNames("x");
  // A list of one name replaces January and leaves the other months as they were.
  EXPECT_EQ(Single("{:shortmonth}", nullptr, {}, Date(2024, 1, 5)), "x");
  EXPECT_EQ(Single("{:shortmonth}", nullptr, {}, date), "Feb");
}

TEST_F(MacrosTest, SetDateAndJulianDayFollowTheClock) {
  const char* oldTz = std::getenv("TZ");
  // Copied, because setenv may overwrite the text that getenv points to.
  const std::string savedTz = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  // 31 January 2024, 12:00 UTC.
  platform::TManualClock clock(platform::UnixTimeToFileTime(1706702400));
  platform::TClock* previous = platform::SetClock(&clock);
  // Far from the clock's date, so a result in 2024 must come from the clock and one in 2000 from
  // this argument.
  const platform::TDateTime date = Date(2000, 6, 15);
  EXPECT_EQ(Single("{:setdate=date}{:longyear}-{:0month}-{:0day}", nullptr, {}, date), "2024-01-31");
  EXPECT_EQ(Single("{:setdate=date+1}{:0month}{:0day}", nullptr, {}, date), "0201");
  EXPECT_EQ(Single("{:setdate=date-31}{:0month}{:0day}", nullptr, {}, date), "1231");
  EXPECT_EQ(Single("{:setdate=time+90}{:0hour}{:0minute}", nullptr, {}, date), "1330");
  // A month shift to a missing day lands on the month's last day.
  EXPECT_EQ(Single("{:setdate=date+1M}{:0month}{:0day}{:0hour}", nullptr, {}, date), "022900");
  // Two months back from 31 January is 31 November, which becomes the 30th.
  EXPECT_EQ(Single("{:setdate=date-2m}{:longyear}{:0month}{:0day}", nullptr, {}, date), "20231130");
  EXPECT_EQ(Single("{:setdate=bogus}{:longyear}", nullptr, {}, date), "2000");
  EXPECT_EQ(Single("{:julian}"), "2460341");
  EXPECT_EQ(Single("{:julian+2}"), "2460343");
  EXPECT_EQ(Single("{:julian-1}"), "2460340");
  // The date set in a line holds for its series too.
  EXPECT_EQ(List("{:setdate=date+1}{:1..2}{:0day}"), (Texts{"101", "201"}));
  // The clock is a local object, so the former one must be back before this test returns.
  platform::SetClock(previous);
  if (oldTz != nullptr) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(MacrosTest, Helpers) {
  EXPECT_EQ(DomainOf("www.site.example"), "site.example");
  EXPECT_EQ(DomainOf("localhost"), "localhost");
  EXPECT_EQ(PadWithZeros("7", 3), "007");
  EXPECT_EQ(PadWithZeros("1234", 3), "1234");
  EXPECT_TRUE(IsIntegerText("-12"));
  EXPECT_FALSE(IsIntegerText(""));
  EXPECT_FALSE(IsIntegerText("1a"));
  EXPECT_EQ(ApplyMacroArithmetic("{:#n*3}", "x", "{:#n"), "x");
  EXPECT_EQ(ApplyMacroArithmetic("{:#n*3}", "4", ""), "{:#n*3}");
  // Without a closing "}" the marker is left as it is.
  EXPECT_EQ(ApplyMacroArithmetic("a{:#n*3", "4", "{:#n"), "a{:#n*3");
  EXPECT_EQ(NeutralizeMacros("{{::x}{:y}"), "{{x}{y}");
}

}  // namespace
}  // namespace vt::engine
