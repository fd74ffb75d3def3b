// vistrel-crawl as a user meets it: exit statuses, progress on a terminal
// and none in a pipe, the URL cache, and answers that are retried.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "platform/clock.h"
#include "platform/url_cache.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/test_paths.h"

namespace vt::testing {
namespace {

// Runs the crawl program against local servers and checks its exit status, its output and the
// files it leaves. The sites of pictures and pages come from nginx. The retry test instead uses a
// scripted server that counts requests per path, which tells one attempt from two, and later puts
// Squid in front of it. The nginx tests share this type table; the IPv6 test appends a second
// listen directive to it.
constexpr char kTypes[] = "types { image/jpeg jpg; image/gif gif; text/html html; }";

class CrawlProgramTest : public CrawlTest {
 protected:
  // nginx over a site of three pictures.
  void ServeThreePictures() {
    ASSERT_TRUE(nginx_.Start(Path("site"), kTypes));
    // The script is given nginx's port, so the server must be running before it is called. The
    // first of its five output lines is the address the crawls start from.
    const std::vector<std::string> site =
        Lines(Python("crawl_site.py", {"range", Path("site"), std::to_string(nginx_.Port()), "3"}));
    ASSERT_EQ(site.size(), 5u);
    start_ = site[0];
  }

  TNginxServer nginx_;
  std::string start_;
};

TEST_F(CrawlProgramTest, ExitStatuses) {
  ServeThreePictures();
  struct TCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error
  };
  const std::string missing = Path("missing.txt");
  // Status 2 stands for a bad option, a bad value, an unreadable project file or a URL outside the
  // chosen kinds; 4 for a crawl in which a URL failed, here with a 404; 0 for one that saved what
  // it was asked for.
  const TCase cases[] = {
      {{"--bogus", start_}, 2, "vistrel-crawl: unknown option '--bogus'"},
      {{"-c", "0", start_}, 2, "vistrel-crawl: bad value '0' for -c"},
      {{"--project", missing},
       2,
       "vistrel-crawl: cannot read project file '" + missing + "': No such file or directory"},
      {{"--kinds", "images", nginx_.Url("/a.zip")}, 2, ""},
      {{"--option", "additional=donotparsefiles", nginx_.Url("/pics/none.jpg")}, 4, ""},
      {{"--option", "additional=donotparsefiles", start_}, 0, ""},
  };
  for (const TCase& c : cases) {
    const TCrawlOutcome outcome = Crawl(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[0] << "\n" << outcome.out << outcome.err;
    // The message is compared as a prefix, so further text on standard error does not matter.
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
  }
}

TEST_F(CrawlProgramTest, ATerminalShowsConnectionsAndAPipeOnlyResults) {
  ServeThreePictures();
  const std::vector<std::string> args{"--option", "additional=donotparsefiles", start_};
  const TCrawlOutcome piped = Crawl(args);
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_EQ(piped.out.find("HTTP1 "), std::string::npos) << piped.out;
  // An escape character would begin a terminal control sequence, which must not end up in a pipe
  // or a log.
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(Statistic(piped.out, "Files saved"), 3) << piped.out;
  // One line per file before the statistics, each saying what became of it.
  const std::vector<std::string> lines = Lines(piped.out.substr(0, piped.out.find("Files saved:")));
  EXPECT_EQ(lines.size(), 3u) << piped.out;
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("Saved ")) << line;
  const TCrawlOutcome missing = Crawl({"-o", Path("dl3"), nginx_.Url("/pics/none.jpg")});
  EXPECT_EQ(Lines(missing.out.substr(0, missing.out.find("Files saved:"))),
            std::vector<std::string>{"Failed " + nginx_.Url("/pics/none.jpg") + ": HTTP status 404 Not Found"})
      << missing.out;

  // The same crawl under a pseudo-terminal, into a fresh folder.
  std::vector<std::string> argv{RequireProgram("python3"), vt::testing::SourcePath("tests/support/run_in_pty.py"),
                                Path("out/pty.txt")};
  // The arguments are joined by hand because the Python wrapper, not the crawl, is the program
  // started here. What the crawl shows on its terminal is read from pty.txt; the wrapper's own
  // output goes to pty.out and pty.err.
  const std::vector<std::string> command = Command({"-o", Path("dl2")});
  argv.insert(argv.end(), command.begin(), command.end());
  argv.insert(argv.end(), args.begin(), args.end());
  TProgramRun run;
  ASSERT_TRUE(run.Start(argv, Environment(), Path("out/pty.out"), Path("out/pty.err")));
  EXPECT_EQ(run.Wait(kRunSeconds), 0) << ReadFile(Path("out/pty.err"));
  const std::string screen = ReadFile(Path("out/pty.txt"));
  EXPECT_NE(screen.find("HTTP1 "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Files saved:   3"), std::string::npos) << screen;
  // Three pictures plus one file that the statistic of saved files does not count.
  EXPECT_EQ(Tree(Path("dl2")).size(), 4u);
}

TEST_F(CrawlProgramTest, AProjectWithTheURLCacheRegistersEachFileFor100Days) {
  ServeThreePictures();
  engine::TDClass project;
  project.ResetDefaults();
  project.MSIECache = true;
  WriteFile("cache.txt", engine::SaveObjectToText(project));
  // The moment of registration is not known, so the clock is read on both sides of the crawl and
  // the expiry must lie between the two readings plus 100 days.
  const platform::TFileTime before = platform::GetSystemTimeAsFileTime();
  const TCrawlOutcome outcome =
      Crawl({"--project", Path("cache.txt"), "--option", "additional=donotparsefiles", start_});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const platform::TFileTime after = platform::GetSystemTimeAsFileTime();
  platform::TUrlCacheEntryInfo info;
  const std::string url = nginx_.Url("/pics/img02.jpg");
  ASSERT_TRUE(platform::GetUrlCacheEntryInfo(Path("home/data/UrlCache"), url, info));
  EXPECT_EQ(ReadFile(info.localFile), ReadFile(Path("site/pics/img02.jpg")));
  // 24 * 60 * 60 seconds of 10,000,000 units each make 864,000,000,000.
  constexpr platform::TFileTime kDay = 864000000000ULL;  // 100-ns units
  EXPECT_GE(info.expire, before + 100 * kDay);
  EXPECT_LE(info.expire, after + 100 * kDay);
}

// A server whose answers follow a script per path and attempt: the first
// attempts get `failures` (whole answers), later ones `success`.
class TRetryServer {
 public:
  struct TScript {
    std::vector<std::string> failures;
    std::string success;
  };
  // The scripts are stored before the server starts, so the handler can read them without seeing
  // them change. A connection gets one answer to one request, and an empty request is dropped
  // without counting as an attempt.
  bool Start(std::map<std::string, TScript> scripts) {
    scripts_ = std::move(scripts);
    return server_.Start([this](TScriptedConnection& connection) {
      const std::string request = connection.ReadRequest();
      if (request.empty()) return;
      // Through a proxy the request line holds the whole URL.
      const size_t start = request.find(' ') + 1;
      // The target lies between the first two spaces: "GET /r/busy.gif HTTP/1.0" has them at 3 and
      // 15, which gives 11 characters from position 4.
      std::string path = request.substr(start, request.find(' ', start) - start);
      if (const size_t host = path.find("://"); host != std::string::npos) path = path.substr(path.find('/', host + 3));
      std::string answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      {
        // Counting an attempt and choosing its answer happen under one lock, so two connections
        // for a path cannot both take the same attempt number. The answer is copied out and sent
        // after the lock is released.
        std::lock_guard<std::mutex> lock(mutex_);
        const int attempt = attempts_[path]++;
        if (auto it = scripts_.find(path); it != scripts_.end()) {
          const TScript& script = it->second;
          // Attempts count from 0: with one failure listed, attempt 0 gets it and attempt 1 the
          // success. An empty list gives the success at once.
          answer = attempt < static_cast<int>(script.failures.size()) ? script.failures[static_cast<size_t>(attempt)]
                                                                      : script.success;
        }
      }
      connection.Send(answer);
    });
  }
  // A path that was not requested gives 0. The count is final once the crawl has ended.
  int Attempts(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_[path];
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  // The server's folder below a download folder.
  std::string Folder() const { return "127.0.0.1_3A" + std::to_string(server_.Port()); }

 private:
  TScriptedServer server_;
  std::mutex mutex_;
  std::map<std::string, TScript> scripts_;
  std::map<std::string, int> attempts_;
};

// Without a length the client can take only the closing of the connection as the end of the body,
// so it cannot tell from the headers that a page was cut.
std::string Answer(const std::string& status, const std::string& type, const std::string& body, bool withLength) {
  return "HTTP/1.0 " + status + "\r\nContent-Type: " + type + "\r\n" +
         (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) + "\r\n" + body;
}

TEST_F(CrawlProgramTest, AnswersWorthRetryingAreRetried) {
  const std::string gif = std::string("GIF89a\x02\x00\x02\x00\x00\x00\x00", 13) + std::string(40, 'g') + "\x00\x3B";
  // A page cut short the same way twice: the second cut agrees with the first.
  const std::string page = "<html><body>" + std::string(3000, 'p');
  TRetryServer server;
  ASSERT_TRUE(server.Start({
      {"/r/busy.gif",
       {{Answer("503 Service Unavailable", "text/plain", "busy", true)}, Answer("200 OK", "image/gif", gif, true)}},
      {"/r/broken.gif",
       {{Answer("500 Internal Server Error", "text/plain", "oops", true)}, Answer("200 OK", "image/gif", gif, true)}},
      {"/r/cut.html", {{}, Answer("200 OK", "text/html", page, false)}},
      {"/r/proxied.gif",
       {{Answer("500 Internal Server Error", "text/plain", "oops", true)}, Answer("200 OK", "image/gif", gif, true)}},
  }));
  // The expected attempts are 2, 1 and 2: the 503 is retried, the 500 is not, and the page without
  // its end is fetched again for comparison.
  const TCrawlOutcome direct = Crawl({"--option", "additional=donotparsefiles", server.Url("/r/busy.gif"),
                                      server.Url("/r/broken.gif"), server.Url("/r/cut.html")});
  // A 500 is final without a proxy: one URL failed.
  EXPECT_EQ(direct.status, 4) << direct.out << direct.err;
  EXPECT_EQ(server.Attempts("/r/busy.gif"), 2);
  EXPECT_EQ(server.Attempts("/r/broken.gif"), 1);
  EXPECT_EQ(server.Attempts("/r/cut.html"), 2);
  const std::string folder = DownloadFolder() + "/" + server.Folder() + "/r/";
  EXPECT_EQ(ReadFile(folder + "busy.gif"), gif);
  EXPECT_EQ(ReadFile(folder + "cut.html"), page);
  // The 503 that a second attempt made good does not count as an error.
  EXPECT_EQ(Statistic(direct.out, "Errors"), 1) << direct.out;

  // Through an HTTP proxy a 500 is worth another attempt.
  TSquidServer squid;
  ASSERT_TRUE(squid.Start());
  // The proxied picture has a path of its own that the direct crawl did not request, so its count
  // starts at 0 here.
  const TCrawlOutcome proxied = Crawl({"-o", Path("dl2"), "--option", "proxy=127.0.0.1:" + std::to_string(squid.Port()),
                                       "--option", "additional=donotparsefiles", server.Url("/r/proxied.gif")});
  EXPECT_EQ(proxied.status, 0) << proxied.out << proxied.err;
  EXPECT_EQ(server.Attempts("/r/proxied.gif"), 2);
  EXPECT_EQ(ReadFile(Path("dl2/" + server.Folder() + "/r/proxied.gif")), gif);
}

TEST_F(CrawlProgramTest, AServerAtAnIPv6LiteralIsCrawled) {
  // nginx answers on [::1] too; the page's relative links stay on that host.
  const int port6 = FreeLoopbackPort();
  ASSERT_TRUE(nginx_.Start(Path("site"), std::string(kTypes) + "\n    listen [::1]:" + std::to_string(port6) + ";"));
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, 'j') + "\xFF\xD9";
  WriteFile("site/six/index.html", "<html><body><img src=\"a.jpg\"><a href=\"/six/more.html\">m</a></body></html>");
  WriteFile("site/six/more.html", "<html><body><img src=\"b.jpg\"></body></html>");
  WriteFile("site/six/a.jpg", jpeg);
  WriteFile("site/six/b.jpg", jpeg);
  // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
  // the port.
  const std::string start = "http://[::1]:" + std::to_string(port6) + "/six/index.html";
  // The second picture is reached through more.html, so a crawl that lost the host on the link
  // "/six/more.html" would miss it.
  const TCrawlOutcome outcome = Crawl({"-d", "2", start});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::vector<std::string> saved = Tree(DownloadFolder());
  // The pictures are found by the end of their path, which leaves open how the folder of an IPv6
  // host is named.
  for (const char* name : {"/six/a.jpg", "/six/b.jpg"}) {
    const auto found =
        std::find_if(saved.begin(), saved.end(), [&](const std::string& f) { return f.ends_with(name); });
    ASSERT_NE(found, saved.end()) << name << "\n" << outcome.out;
    EXPECT_EQ(ReadFile(DownloadFolder() + "/" + *found), jpeg) << name;
  }
  // Every request reached the server over IPv6.
  const std::string log = ReadFile(nginx_.ConfigFolder() + "/access.log");
  // Two pages and two pictures, each requested once.
  EXPECT_EQ(Requests(log, 0).size(), 4u) << log;
  for (const std::string& line : TextLines(log)) EXPECT_TRUE(line.starts_with("::1 ")) << line;
}

}  // namespace
}  // namespace vt::testing
