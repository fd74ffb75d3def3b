// Forms and postbacks run through the document processor with the extractors
// the engine registers; the records a form makes are taken at the sink.
#include "engine/forms/form_collector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/document/document_test_support.h"
#include "engine/forms/form_extractors.h"
#include "engine/model/get_rec.h"
#include "engine/scripts/script_links.h"

namespace vt::engine {
namespace {

using testing::DocumentTest;
using testing::kDocPage;

// What is kept of a record at the sink. The sink gets the record by unique_ptr and frees it on
// return, so the strings and the flag are copied out for the checks that follow.
struct TSent {
  std::string Url;
  std::string Post;
  bool SkipDuplicates = false;
};

// Fixture that routes form records into `sent_` instead of a queue. A form's requests are read
// from `sent_`, while postback requests and plain links are read from the base fixture's
// collector, so a test has to look in the right place.
class FormTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    InstallScriptExtractors();
    InstallFormExtractors();
    onExtractor_ = RegisteredExtractors();
    // The sink is shared state and this lambda captures the fixture, so it must not outlive the
    // test; TearDown unsets it for that reason.
    FormRecordSink() = [this](TDocParseState&, std::unique_ptr<TGetRec> r, bool skip) {
      sent_.push_back({r->URL, r->PostData, skip});
    };
    // Form submission is on for the tests here unless one turns it off. The user and password
    // serve the login test, which also has to set `pswMethod`.
    project_->EnableForms = true;
    project_->User = "walter";
    project_->Psw = "s3cret";
  }
  void TearDown() override {
    // Clears the sink first, as it points into this object, then empties the four extractor slots
    // so that tests outside this fixture do not run with them.
    FormRecordSink() = nullptr;
    for (const TExtractor kind :
         {TExtractor::kForm, TExtractor::kPostback, TExtractor::kScript, TExtractor::kFlashVars})
      SetExtractor(kind, {});
    DocumentTest::TearDown();
  }

  // One string per record, in order of arrival: the bare URL for a GET, and the URL, " POST " and
  // the data for a POST. Expected values in the tests use this form.
  std::vector<std::string> SentUrls() const {
    std::vector<std::string> urls;
    for (const TSent& s : sent_) urls.push_back(s.Url + (s.Post.empty() ? "" : " POST " + s.Post));
    return urls;
  }
  // Records found-link processing took (accepted or refused) with their POST data.
  std::vector<std::string> FoundPosts() const {
    // Reads both lists, so a test of how a request is built does not depend on whether it was
    // admitted. Records without PostData are passed over, which keeps plain links out of the
    // counts.
    std::vector<std::string> posts;
    for (const auto* list : {&collector_->Found, &collector_->Refused})
      for (const auto& r : *list)
        if (!r->PostData.empty()) posts.push_back(r->URL + " POST " + r->PostData);
    return posts;
  }

  // Grows over all Process calls of a test; a test that processes several pages clears it between
  // them.
  std::vector<TSent> sent_;
};

// One field that needs typing holds back the whole form, even when a submit button is present. An
// input without a type counts as a text input, and a form with no button still gives one request
// when its other fields allow it.
TEST_F(FormTest, OnlyFormsTheCrawlerCanFillAreSubmitted) {
  struct TCase {
    const char* what;
    const char* fields;
    size_t requests;
  };
  const TCase cases[] = {
      {"hidden field and a button", "<input type=hidden name=a value=1><input type=submit name=go value=Go>", 1},
      {"a text input", "<input type=text name=q><input type=submit name=go value=Go>", 0},
      {"an input without a type", "<input name=q><input type=submit name=go value=Go>", 0},
      {"a text area", "<input type=hidden name=a value=1><textarea name=t></textarea>", 0},
      {"no submit button: the form itself", "<input type=hidden name=a value=1><input type=checkbox name=c value=y>",
       1},
  };
  for (const TCase& c : cases) {
    sent_.clear();
    Process(std::string("<html><form action=\"find.cgi\" method=get>") + c.fields + "</form></html>");
    EXPECT_EQ(sent_.size(), c.requests) << c.what;
  }
}

// Three colours times four sizes give 12 records. The value "dark blue" is sent as dark+blue, and
// the third option has no value attribute, so its text "green" is sent instead.
TEST_F(FormTest, TwoSelectListsOfThreeAndFourGiveTwelveRequests) {
  Process(
      "<form action=\"/cgi/list\" method=post>"
      "<select name=colour><option value=red>Red<option value=\"dark blue\">Blue<option>green</select>"
      "<select name=size><option value=1>1<option value=2>2<option value=3>3<option value=4>4</select>"
      "<input type=submit name=go value=Show></form>");
  ASSERT_EQ(sent_.size(), 12u) << ::testing::PrintToString(SentUrls());
  std::vector<std::string> posts;
  for (const TSent& s : sent_) {
    EXPECT_EQ(s.Url, "http://site.example/cgi/list");
    posts.push_back(s.Post);
  }
  // All 12 combinations are looked up among exactly 12 records, so each occurs once; the order in
  // which expansion produces them is left open.
  for (const char* colour : {"red", "dark+blue", "green"}) {
    for (const char* size : {"1", "2", "3", "4"}) {
      const std::string post = std::string("colour=") + colour + "&size=" + size + "&go=Show";
      EXPECT_NE(std::find(posts.begin(), posts.end(), post), posts.end()) << post;
    }
  }
}

// A radio group multiplies like a select list: 3 options times 2 buttons give 6 records. The
// entity in "x&amp;y" is decoded first and the resulting "&" is sent as %26, since a bare one
// would start a new field.
TEST_F(FormTest, SelectAndRadioGroupGiveSixRequests) {
  Process(
      "<form action=\"q.cgi\" method=post><select name=s><option value=a><option value=b><option value=c></select>"
      "<input type=radio name=r value=\"x&amp;y\"><input type=radio name=r value=z>"
      "<input type=submit name=go value=Go></form>");
  const std::vector<std::string> expected = {
      "http://site.example/dir/q.cgi POST s=a&r=x%26y&go=Go", "http://site.example/dir/q.cgi POST s=b&r=x%26y&go=Go",
      "http://site.example/dir/q.cgi POST s=a&r=z&go=Go",     "http://site.example/dir/q.cgi POST s=c&r=x%26y&go=Go",
      "http://site.example/dir/q.cgi POST s=b&r=z&go=Go",     "http://site.example/dir/q.cgi POST s=c&r=z&go=Go"};
  std::vector<std::string> urls = SentUrls();
  // Both lists are sorted before comparing, because the order of expanded records is not part of
  // what is tested.
  std::sort(urls.begin(), urls.end());
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(urls, sorted);
}

// The query gets exactly one "?": an action that ends in one gets no second, and an action without
// one has it added. The second form has no method and is treated as a GET.
TEST_F(FormTest, GetQueryFollowsTheActionsQuestionMarkDirectly) {
  Process("<form action=\"find.cgi?\" method=get><input type=hidden name=q value=\"two words\"></form>");
  EXPECT_EQ(SentUrls(), std::vector<std::string>{"http://site.example/dir/find.cgi?q=two+words"});
  sent_.clear();
  Process("<form action=\"find.cgi\"><input type=hidden name=q value=1></form>");
  EXPECT_EQ(SentUrls(), std::vector<std::string>{"http://site.example/dir/find.cgi?q=1"});
}

// The first form resolves to page.htm?q=1, the address of the page being processed, and gives no
// record. The second differs only in the value of q and is kept, so the comparison includes the
// query.
TEST_F(FormTest, TheRequestOfThePageItselfIsDropped) {
  rec_->URL = "http://site.example/dir/page.htm?q=1";
  Process(
      "<form action=\"page.htm\" method=get><input type=hidden name=q value=1></form>"
      "<form action=\"page.htm\" method=get><input type=hidden name=q value=2></form>");
  EXPECT_EQ(SentUrls(), std::vector<std::string>{"http://site.example/dir/page.htm?q=2"});
}

// With `EnableForms` off, `pswMethod` 4 alone lets a login form through in spite of its text
// field. The user and password are filled in only if both the page and the action are on the start
// host; otherwise the request is still made, with both values empty.
TEST_F(FormTest, LoginFieldsAreFilledOnlyBetweenStartHosts) {
  project_->EnableForms = false;
  project_->pswMethod = 4;
  struct TCase {
    const char* what;
    const char* page;
    const char* action;
    const char* post;
  };
  const TCase cases[] = {
      {"start host to start host", kDocPage, "login.cgi", "username=walter&password=s3cret&go=In"},
      {"another host's page", "http://other.example/dir/page.htm", "login.cgi", "username=&password=&go=In"},
      {"towards another host", kDocPage, "http://other.example/login.cgi", "username=&password=&go=In"},
  };
  for (const TCase& c : cases) {
    sent_.clear();
    // Set for each case, because the second case moves the page to another host and the third
    // needs the start host again.
    rec_->URL = c.page;
    Process(std::string("<form method=post action=\"") + c.action +
            "\"><input type=text name=username><input type=password name=password>"
            "<input type=submit name=go value=In></form>");
    ASSERT_EQ(sent_.size(), 1u) << c.what;
    EXPECT_EQ(sent_[0].Post, c.post) << c.what;
  }
}

// The sink's third argument follows the project's setting in both states, so the receiver can
// decide about duplicates without reading the project again.
TEST_F(FormTest, TheProjectsDuplicateRuleGoesWithEachRecord) {
  for (const bool skip : {true, false}) {
    sent_.clear();
    project_->SkipFormDuplicates = skip;
    Process("<form action=a.cgi><input type=hidden name=x value=1></form>");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].SkipDuplicates, skip);
  }
}

// Besides sending nothing, the pass must leave the saved page byte for byte as it was.
TEST_F(FormTest, FormsAreLeftAloneWhenTheProjectDoesNotSubmitThem) {
  project_->EnableForms = false;
  const std::string page = "<form action=a.cgi><input type=hidden name=x value=1><input type=submit></form>";
  const std::string saved = Process(page);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(saved, page);
}

// With method=link the button makes no form record; the action is resolved against the page's
// address and goes through found-link processing like an ordinary href.
TEST_F(FormTest, LinkMethodMakesTheActionAPlainLink) {
  Process("<form action=\"next.htm\" method=link><input type=submit name=go value=Go></form>");
  EXPECT_TRUE(sent_.empty());
  const std::vector<std::string> found = FoundUrls();
  EXPECT_NE(std::find(found.begin(), found.end(), "http://site.example/dir/next.htm"), found.end());
}

// Three fields of 20 values would make 8000 records. A copy is still added while the list holds
// exactly 5000, so it ends at 5001.
TEST_F(FormTest, ExpansionAddsNoCopiesPastTheLimit) {
  std::string post;
  for (const char* field : {"a", "b", "c"}) {
    post += std::string(post.empty() ? "" : "&") + field + "=";
    for (int i = 0; i < 20; ++i) post += std::to_string(i) + "\t";
  }
  auto record = std::make_unique<TGetRec>();
  record->URL = "http://site.example/q";
  record->PostData = post;
  std::vector<std::unique_ptr<TGetRec>> list;
  ExpandFormAlternatives(list, std::move(record), true);
  EXPECT_EQ(list.size(), kMaxFormRecords + 1);
  // Reaching the limit stops the copying, not the resolving: every record in the list is still
  // reduced to one value per field, with no tab left in its text.
  for (const auto& r : list) EXPECT_EQ(r->PostData.find('\t'), std::string::npos) << r->PostData;
  EXPECT_EQ(list.front()->PostData, "a=0&b=0&c=0");
}

TEST_F(FormTest, ExpansionOfAUrlAndAFieldWithoutName) {
  auto record = std::make_unique<TGetRec>();
  // The tab after the 2 ends an alternative and does not start an empty one: a has two values and
  // b has two, which gives four URLs.
  record->URL = "http://site.example/q?a=1\t2\t&b=x\ty";
  std::vector<std::unique_ptr<TGetRec>> list;
  ExpandFormAlternatives(list, std::move(record), false);
  std::vector<std::string> urls;
  for (const auto& r : list) urls.push_back(r->URL);
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://site.example/q?a=1&b=x", "http://site.example/q?a=1&b=y",
                                            "http://site.example/q?a=2&b=x", "http://site.example/q?a=2&b=y"}));
  record = std::make_unique<TGetRec>();
  // Text without "=" has no field to expand, so the record stays single in spite of its tab.
  record->PostData = "no\tfield";
  list.clear();
  ExpandFormAlternatives(list, std::move(record), true);
  EXPECT_EQ(list.size(), 1u);
}

// --- postbacks ---

const char* const kAspNetForm =
    "<form name=\"aspnetForm\" method=\"post\" action=\"list.aspx?id=4\" id=\"aspnetForm\">"
    "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"dDw+MTA=\">";

// In the POST data "$" is sent as %24, and "+" and "=" of the state value as %2B and %3D. The
// saved link encodes once more and writes "_" for "%", so %24 becomes _2524; it carries target and
// argument but not the state value.
TEST_F(FormTest, PostbackTargetAndArgumentKeepTheirDollarSigns) {
  const std::string saved = Process(std::string("<html>") + kAspNetForm +
                                    "<a href=\"javascript:__doPostBack('ctl00$Grid','Page$2')\">2</a></form></html>");
  const std::vector<std::string> expected = {
      "http://site.example/dir/list.aspx?id=4 POST __EVENTTARGET=ctl00%24Grid&__EVENTARGUMENT=Page%242"
      "&__VIEWSTATE=dDw%2BMTA%3D"};
  EXPECT_EQ(FoundPosts(), expected);
  EXPECT_NE(saved.find("<a href=\"list.aspx?id=4@__EVENTTARGET=ctl00_2524Grid&__EVENTARGUMENT=Page_25242\">2</a>"),
            std::string::npos)
      << saved;
}

// The page's own script turns "$" into ":" before posting, so the request must do the same:
// ctl00$Grid is sent as ctl00%3AGrid and saved as ctl00_253AGrid. An empty argument still appears
// as a field.
TEST_F(FormTest, PostbackTargetSplitByThePageBecomesColons) {
  const std::string saved = Process(
      std::string("<html><script>theform.__EVENTTARGET.value = eventTarget.split(\"$\").join(\":\");</script>") +
      kAspNetForm + "<a href=\"javascript:__doPostBack('ctl00$Grid','')\">2</a></form></html>");
  ASSERT_EQ(FoundPosts().size(), 1u);
  EXPECT_NE(FoundPosts()[0].find("__EVENTTARGET=ctl00%3AGrid&__EVENTARGUMENT=&"), std::string::npos) << FoundPosts()[0];
  EXPECT_NE(saved.find("@__EVENTTARGET=ctl00_253AGrid&"), std::string::npos) << saved;
}

// Both links carry the same tail of state, text field and validation value. Unlike in a submitted
// form, the text input does not block the request; its preset value "a+b:c" is sent along.
TEST_F(FormTest, ValidationAndTextFieldsAreReadOncePerPage) {
  Process(std::string("<html>") + kAspNetForm +
          "<input type=\"text\" name=\"q\" value=\"a+b:c\">"
          "<input type=\"hidden\" name=\"__EVENTVALIDATION\" value=\"/wEW=+\">"
          "<a href=\"javascript:__doPostBack('one','')\">1</a>"
          "<a href=\"javascript:__doPostBack('two','')\">2</a></form></html>");
  const std::vector<std::string> posts = FoundPosts();
  ASSERT_EQ(posts.size(), 2u);
  for (const std::string& post : posts) {
    const std::string tail = "&__VIEWSTATE=dDw%2BMTA%3D&q=a%2Bb%3Ac&__EVENTVALIDATION=%2FwEW%3D%2B";
    EXPECT_TRUE(post.ends_with(tail)) << post;
    // First and last occurrence agree only if the field is there once, so this catches a second
    // link appending the validation value again.
    EXPECT_EQ(post.find("__EVENTVALIDATION"), post.rfind("__EVENTVALIDATION")) << post;
  }
}

// Without an ASP.NET form address there is nothing to post to, so no POST record is made and the
// location assignment in the same value is still found as a link.
TEST_F(FormTest, PostbackWithoutAnAspNetFormGoesToTheScriptExtractor) {
  Process("<html><a href=\"javascript:__doPostBack('x','');location='next.htm'\">n</a></html>");
  EXPECT_TRUE(FoundPosts().empty());
  const std::vector<std::string> found = FoundUrls();
  EXPECT_NE(std::find(found.begin(), found.end(), "http://site.example/dir/next.htm"), found.end())
      << ::testing::PrintToString(found);
}

// The anchor is edited in place at equal length: "href" becomes "aref", and the seven characters
// of "onclick" become three spaces and "href". The postback call then stands in the tag's only
// href and is handled like any other.
TEST_F(FormTest, PostbackAnchorsOfAspNetPagesBecomeLinks) {
  const std::string saved = Process(std::string("<html>") + kAspNetForm +
                                    "<a href=\"#\" onclick=\"__doPostBack('next','')\">n</a></form></html>");
  ASSERT_EQ(FoundPosts().size(), 1u);
  EXPECT_NE(FoundPosts()[0].find("__EVENTTARGET=next&"), std::string::npos);
  EXPECT_NE(saved.find("<a aref=\"#\"    href=\"list.aspx?id=4@__EVENTTARGET=next&__EVENTARGUMENT=\">n</a>"),
            std::string::npos)
      << saved;
}

TEST_F(FormTest, AnchorsArePassedOverOnlyWherePostbackRulesCannotChangeThem) {
  // The test is given out while the registered extractors are installed.
  struct TInstalled {
    // The member initializer runs before the constructor body, so this holds the hook from before
    // the test. The destructor puts it back even when an ASSERT leaves the test early.
    TExtractorHook saved = DocumentExtractors();
    TInstalled() { DocumentExtractors() = RegisteredExtractors(); }
    ~TInstalled() { DocumentExtractors() = saved; }
  } installed;
  const TPassOverFn passOver = RegisteredPassOver(TExtractor::kPostback);
  ASSERT_NE(passOver, nullptr);
  TDocParseState state;
  state.SetText("<p><a href=\"x.htm\" onclick=\"go()\">x</a>");
  state.TagIndex = kTagAnchor;
  // "<p>" fills offsets 0 to 2, so the anchor starts at 3.
  state.TagTable[kTagAnchor].Pos = 3;
  EXPECT_TRUE(passOver(state));
  // A page with a postback form action has its anchors rewritten.
  state.AspNetAction = "list.aspx";
  EXPECT_FALSE(passOver(state));
  // A value inside the tag (text written past its start) is a script link.
  state.AspNetAction.clear();
  // Offset 9 lies within the word "href", past the tag's start at 3. The form address was cleared
  // just before, so only this position can change the answer.
  state.ScanPos = 9;
  EXPECT_FALSE(passOver(state));
}

TEST_F(FormTest, QuotedAddressInAClickHandlerBecomesTheHref) {
  const std::string saved = Process(std::string("<html>") + kAspNetForm +
                                    "<a href=\"#\" onclick=\"javascript:submitformpost(\"http:\\u002f\\u002fsite."
                                    "example\\u002fx.htm\")\">x</a></form></html>");
  EXPECT_EQ(saved.find("onclick"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("href=\"#\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<a     "), std::string::npos) << saved;
}

// The search for the closing "&quot;" has to stop at the tag's end, or the edit would run on into
// the link text. The second anchor differs by having it inside the tag and is rewritten, which
// shows that its position decides.
TEST_F(FormTest, RewritesThatWouldLeaveTheTagAreNotMade) {
  // The closing "&quot;" stands only after the tag.
  const std::string open = "<a href=\"#\" onclick=\"javascript:refreshpageto(event, &quot;http://site.example/y.htm\">";
  EXPECT_EQ(Process(std::string("<html>") + kAspNetForm + open + "y &quot;</a></form></html>").find("window.location"),
            std::string::npos);
  const std::string closed =
      "<a href=\"#\" onclick=\"javascript:refreshpageto(event, &quot;http://site.example/y.htm&quot;)\">";
  EXPECT_NE(Process(std::string("<html>") + kAspNetForm + closed + "y</a></form></html>")
                .find("href=\"javascript:window.location='"),
            std::string::npos);
}

TEST_F(FormTest, CatalogueRulesReadOnlyInsideTheirValue) {
  const std::string used(kCarCatalogueUsed);
  const std::string bikes(kBikeCatalogueSearch);
  // `request` and `written` are compared as beginnings only, so the rest of a long query is not
  // pinned down.
  struct TCase {
    const char* what;
    std::string page;
    std::string value;
    std::string request;  // empty: no request
    std::string written;
  };
  // The call's argument is combined with the page's own query: jumpPage('40') puts
  // summary_offset=40 in front of maker=3&model=9. The code '1' is too short to be used, so that
  // value stays as written. Saved links have "@" where the request has "?".
  const TCase cases[] = {
      {"maker search", used + "maker_search_w.cgi?baitai=goo&maker_cd=1010",
       "javascript:makerSearchLinkSubmit('10101234')",
       used + "summary_w.cgi?pref_c=&maker_cd=1010&car_cd=10101234&price1=", "summary_w.cgi@pref_c=&maker_cd=1010"},
      {"car code cut short by the value's end", used + "maker_search_w.cgi?baitai=goo&maker_cd=1010",
       "javascript:makerSearchLinkSubmit('1')", "", "javascript:makerSearchLinkSubmit('1')"},
      {"bike detail", bikes + "search_result.cgi?maker=3&model=9", "javascript:submitStep5('A12')",
       bikes + "spread.cgi?A12+", "spread.cgi@A12+"},
      {"bike result page", bikes + "search_result.cgi?maker=3&model=9", "javascript:jumpPage('40')",
       bikes + "search_result.cgi?summary_offset=40&maker=3&model=9", "search_result.cgi@summary_offset=40&maker=3"},
  };
  for (const TCase& c : cases) {
    // Both lists are emptied for each case, since a record left from the case before could satisfy
    // the search below.
    collector_->Found.clear();
    collector_->Refused.clear();
    rec_->URL = c.page;
    const std::string saved = Process("<html><a href=\"" + c.value + "\">n</a></html>");
    std::vector<std::string> urls;
    for (const auto* list : {&collector_->Found, &collector_->Refused})
      for (const auto& r : *list) urls.push_back(r->URL);
    // Every string starts with the empty string, so without the test for an empty `request` any
    // link at all would count as a match in the case that expects none.
    const bool made = std::any_of(urls.begin(), urls.end(),
                                  [&](const std::string& u) { return !c.request.empty() && u.starts_with(c.request); });
    EXPECT_EQ(made, !c.request.empty()) << c.what << ::testing::PrintToString(urls);
    EXPECT_NE(saved.find("<a href=\"" + c.written), std::string::npos) << c.what << saved;
  }
}

}  // namespace
}  // namespace vt::engine
