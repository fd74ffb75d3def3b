// Forms and postbacks end to end: vistrel-crawl submits the forms of a page
// and follows the postback links of an ASP.NET-style page; the server's record
// of request lines and POST bodies shows what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/scripted_server.h"

namespace vt::testing {
namespace {

// Adds the pair zz=Z to a submitted form. It is the last control wherever it is used, so zz=Z ends
// the recorded body.
constexpr const char* kButton = "<input type=submit name=zz value=Z>";

// Takes the head by value because it lowers the copy: header names may come in any case. The line
// break in the search text ties the match to the start of a header line, so X-Content-Length is
// not taken for it. Without the header the result is 0 and no body is read.
size_t ContentLength(std::string head) {
  // The unsigned char matters: tolower is undefined for negative values, which a plain char may
  // hold.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t at = head.find("\r\ncontent-length:");
  // 17 is the length of the search text: 2 for the line break, 14 for the name, 1 for the colon.
  // atoll skips the space that follows and stops at the end of the line.
  return at == std::string::npos ? 0 : static_cast<size_t>(std::atoll(head.c_str() + at + 17));
}

// Serves the pages by path and records "METHOD path" and, for a POST,
// " BODY" followed by its body.
class TFormServer {
 public:
  bool Start() {
    return server_.Start([this](TScriptedConnection& connection) {
      const std::string head = connection.ReadRequest();
      if (head.empty()) return;
      // The second space ends the path. For "POST /f/sel.cgi HTTP/1.1" the spaces are at 4 and 15,
      // so the line becomes "POST /f/sel.cgi" and the path the 10 characters from 5.
      const size_t pathEnd = head.find(' ', head.find(' ') + 1);
      std::string line = head.substr(0, pathEnd);
      const bool post = head.starts_with("POST ");
      // ReadRequest gives the head; the body is read here by its announced length, before the lock
      // is taken, so a slow sender does not block the test's own calls.
      if (post) line += " BODY " + connection.ReadCount(ContentLength(head));
      const std::string path = head.substr(head.find(' ') + 1, pathEnd - head.find(' ') - 1);
      std::string page;
      {
        // Guards the record and the pages together. The page is copied out under the lock, since a
        // Serve call may move the list's storage, and is sent after the lock is released.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(line);
        // A page also answers for its address with a query: /f/start.htm serves /f/start.htm?x=1
        // but not /f/start.html. The first match wins, so serving a path a second time does not
        // replace its page.
        const auto it = std::find_if(pages_.begin(), pages_.end(),
                                     [&](const auto& p) { return path == p.first || path.starts_with(p.first + "?"); });
        // Unknown paths get a 200 as well, so the targets of forms need no page of their own.
        page = it != pages_.end() ? it->second : "<html>ok</html>";
      }
      connection.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                      "\r\n\r\n" + page);
    });
  }
  void Serve(const std::string& path, const std::string& page) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_.emplace_back(path, page);
  }
  // Returns a copy, so the caller can go through it while the server records more.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The recorded requests that begin with `prefix`.
  std::vector<std::string> Matching(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& r : Requests())
      if (r.starts_with(prefix)) found.push_back(r);
    // Requests may arrive in any order, so the result is sorted to compare equal from run to run.
    // Repeats are kept, which lets a test count them.
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  // The same server under another host name.
  std::string OtherHostUrl(const std::string& path) const {
    // Only the host name differs, so the crawler sees another host while the requests land in the
    // same record.
    return "http://localhost:" + std::to_string(server_.Port()) + path;
  }

 private:
  TScriptedServer server_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> pages_;
  std::vector<std::string> requests_;
};

// Each test registers its pages with Serve, crawls them through CrawlForms and then compares the
// server's record with Matching. The pages must be registered before the crawl, or the server
// answers with its stock page, which has no forms.
class CrawlFormsTest : public CrawlTest {
 protected:
  void SetUp() override {
    CrawlTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test crawls without a
    // server.
    ASSERT_TRUE(server_.Start());
  }

  // Crawls from `start` with a project that submits forms (and logs in with `login`).
  TCrawlOutcome CrawlForms(const std::string& start, const std::vector<std::string>& options = {}, bool login = false) {
    engine::TDClass project;
    project.ResetDefaults();
    project.Caption = "Forms";
    project.EnableForms = true;
    // The name and password are set in both cases; this value alone decides whether they go into
    // login forms.
    project.pswMethod = login ? 4 : 0;
    project.User = "ann";
    project.Psw = "secret";
    WriteFile("forms.txt", engine::SaveObjectToText(project));
    std::vector<std::string> args{"--project", Path("forms.txt"), "-d", "2"};
    for (const std::string& option : options) {
      args.push_back("--option");
      args.push_back(option);
    }
    args.push_back(start);
    const TCrawlOutcome outcome = Crawl(args);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome;
  }

  TFormServer server_;
};

TEST_F(CrawlFormsTest, FormsAreSubmittedAsTheServerRecordShows) {
  // Every choice of one select is combined with every choice of the other, so the numbers of
  // options multiply.
  std::string selects = "<form action=\"sel.cgi\" method=post><select name=c>";
  for (const char* c : {"red", "green", "blue"}) selects += std::string("<option value=") + c + ">" + c;
  selects += "</select><select name=s>";
  for (const char* s : {"1", "2", "3", "4"}) selects += std::string("<option value=") + s + ">" + s;
  selects += std::string("</select>") + kButton + "</form>";
  server_.Serve("/f/start.htm",
                std::string("<html><body>") + "<form action=\"text.cgi\" method=post><input type=text name=q>" +
                    kButton + "</form>" + selects +
                    "<form action=\"get.cgi?\" method=get><input type=hidden name=q value=1></form>"
                    "<form action=\"start.htm\" method=get><input type=hidden name=x value=1></form></body></html>");
  // The start address already carries ?x=1, exactly what the last form would ask for, so
  // submitting that form would show up as a second GET of the same address.
  CrawlForms(server_.Url("/f/start.htm?x=1"));

  // A form with a text input sends nothing.
  EXPECT_TRUE(server_.Matching("POST /f/text.cgi").empty());
  // 3 x 4 choices: 12 requests.
  const std::vector<std::string> selected = server_.Matching("POST /f/sel.cgi");
  EXPECT_EQ(selected.size(), 12u) << ::testing::PrintToString(server_.Requests());
  // One combination in full: the pairs follow the order of the controls, the button last.
  EXPECT_NE(std::find(selected.begin(), selected.end(), "POST /f/sel.cgi BODY c=green&s=3&zz=Z"), selected.end());
  // The query right after the action's "?".
  EXPECT_EQ(server_.Matching("GET /f/get.cgi"), std::vector<std::string>{"GET /f/get.cgi?q=1"});
  // The form that would only fetch the page again.
  EXPECT_EQ(server_.Matching("GET /f/start.htm"), std::vector<std::string>{"GET /f/start.htm?x=1"});
}

// Three forms with the same fields: from the start host to itself, from the start host to another
// host, and from the other host's page to its own host. Only the first may carry the login. The
// other two are still sent, with both fields empty, so a withheld login shows as empty values and
// not as a missing request.
TEST_F(CrawlFormsTest, LoginGoesOnlyFromAStartHostToAStartHost) {
  const std::string login = std::string("<input type=text name=username><input type=password name=password>") + kButton;
  server_.Serve("/f/start.htm", "<html><body><form action=\"login.cgi\" method=post>" + login +
                                    "</form><form action=\"" + server_.OtherHostUrl("/f/away.cgi") + "\" method=post>" +
                                    login + "</form><a href=\"" + server_.OtherHostUrl("/f/other.htm") +
                                    "\">other</a></body></html>");
  server_.Serve("/f/other.htm", "<html><form action=\"login2.cgi\" method=post>" + login + "</form></html>");
  CrawlForms(server_.Url("/f/start.htm"), {}, true);

  EXPECT_EQ(server_.Matching("POST /f/login.cgi"),
            std::vector<std::string>{"POST /f/login.cgi BODY username=ann&password=secret&zz=Z"});
  EXPECT_EQ(server_.Matching("POST /f/away.cgi"),
            std::vector<std::string>{"POST /f/away.cgi BODY username=&password=&zz=Z"});
  // Here page and action share a host, but it is not the start host, so the login stays out.
  EXPECT_EQ(server_.Matching("POST /f/login2.cgi"),
            std::vector<std::string>{"POST /f/login2.cgi BODY username=&password=&zz=Z"})
      << ::testing::PrintToString(server_.Requests());
}

// Both pages hold the same form with the same values, so submitting each gives two equal POSTs to
// /d/dup.cgi. With skipformduplicates one is recorded, with allowformduplicates both.
TEST_F(CrawlFormsTest, DuplicateFormRequestsFollowTheProjectsRule) {
  const std::string form =
      std::string("<form action=\"dup.cgi\" method=post><input type=hidden name=a value=1>") + kButton + "</form>";
  server_.Serve("/d/start.htm", "<html>" + form + "<a href=\"second.htm\">2</a></html>");
  server_.Serve("/d/second.htm", "<html>" + form + "</html>");
  CrawlForms(server_.Url("/d/start.htm"), {"additional=skipformduplicates"});
  EXPECT_EQ(server_.Matching("POST /d/dup.cgi").size(), 1u) << ::testing::PrintToString(server_.Requests());

  // A second server starts with an empty record, so the first crawl's POST is not counted again.
  TFormServer again;
  ASSERT_TRUE(again.Start());
  again.Serve("/d/start.htm", "<html>" + form + "<a href=\"second.htm\">2</a></html>");
  again.Serve("/d/second.htm", "<html>" + form + "</html>");
  // Empties the download folder so that files of the first crawl cannot affect the second.
  std::filesystem::remove_all(Path("dl"));
  std::filesystem::create_directories(Path("dl"));
  CrawlForms(again.Url("/d/start.htm"), {"additional=allowformduplicates"});
  EXPECT_EQ(again.Matching("POST /d/dup.cgi").size(), 2u) << ::testing::PrintToString(again.Requests());
}

// The postback sends the two arguments of the link's call and the view state, percent-encoded: $
// becomes %24, + becomes %2B and = becomes %3D. The plain submission sends the view state as it
// stands, with zz.
TEST_F(CrawlFormsTest, PostbackLinksArePostedToTheFormsAction) {
  server_.Serve("/a/list.aspx",
                std::string("<html><form name=\"aspnetForm\" method=\"post\" action=\"list.aspx?id=4\" "
                            "id=\"aspnetForm\"><input type=\"hidden\" name=\"__VIEWSTATE\" value=\"dDw+MTA=\">"
                            "<a href=\"javascript:__doPostBack('ctl00$Grid','Page$2')\">2</a>") +
                    "<input type=hidden name=zz value=Z></form></html>");
  CrawlForms(server_.Url("/a/list.aspx"));
  // The form itself is submitted too (it has no button: its fields alone).
  const std::vector<std::string> expected = {
      "POST /a/list.aspx?id=4 BODY __EVENTTARGET=ctl00%24Grid&__EVENTARGUMENT=Page%242&__VIEWSTATE=dDw%2BMTA%3D",
      "POST /a/list.aspx?id=4 BODY __VIEWSTATE=dDw+MTA=&zz=Z"};
  // Matching sorts, so __EVENTTARGET comes before __VIEWSTATE. The server answers both POSTs with
  // the same page again, so exactly two entries also show that its form and link are not sent
  // anew.
  EXPECT_EQ(server_.Matching("POST /a/list.aspx"), expected) << ::testing::PrintToString(server_.Requests());
}

}  // namespace
}  // namespace vt::testing
