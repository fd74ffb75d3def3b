// A hostile site: file names and redirects meant to make the crawler write
// outside its folders. After the crawl, nothing in the test folder outside
// the download, data and temporary folders has changed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/crawl_test_support.h"
#include "tests/support/scripted_server.h"

namespace vt::testing {
namespace {

class CrawlHostileTest : public CrawlTest {
 protected:
  // The files below the test folder changed after the file "stamp" was
  // made (find -newer stamp), outside the program's own folders.
  std::vector<std::string> ChangedOutsideTheFolders() const {
    const std::string root = Home();
    struct stat stamp {};
    if (stat(Path("stamp").c_str(), &stamp) != 0) return {"(no stamp)"};
    const auto newer = [&](const std::filesystem::path& path) {
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) return false;
      return st.st_mtim.tv_sec > stamp.st_mtim.tv_sec ||
             (st.st_mtim.tv_sec == stamp.st_mtim.tv_sec && st.st_mtim.tv_nsec > stamp.st_mtim.tv_nsec);
    };
    std::vector<std::string> changed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string relative = std::filesystem::relative(entry.path(), root).string();
      const std::string top = relative.substr(0, relative.find('/'));
      if (top == "dl" || top == "home" || top == "tmp" || top == "out") continue;
      if (newer(entry.path())) changed.push_back(relative);
    }
    return changed;
  }
};

// A 200 answer's status line and headers, `head` among them; the connection
// closes after the body.
void SendHead(TScriptedConnection& connection, const std::string& head) {
  connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n" + head + "\r\n");
}

struct TAnswer {
  std::string path;
  std::string head;  // header lines after the status line
};

TEST_F(CrawlHostileTest, NamesAndRedirectsFromTheServerNeverWriteOutsideTheFolders) {
  // Files the attacks aim at, made before the stamp.
  WriteFile("victim.txt", "keep me\n");
  WriteFile("dl/keep.txt", "keep me too\n");
  WriteFile("stamp", "");
  const std::string root = Home();
  const std::vector<TAnswer> answers = {
      {"/h/cd1.jpg", "Content-Disposition: attachment; filename=\"../../x\"\r\n"},
      {"/h/cd2.jpg", "Content-Disposition: attachment; filename=\"../../../../x\"\r\n"},
      {"/h/cd3.jpg", "Content-Disposition: attachment; filename=\"..%20\"\r\n"},
      {"/h/cd4.jpg", "Content-Disposition: attachment; filename=\"" + root + "/abs\"\r\n"},
      {"/h/cd5.jpg", "Content-Disposition: attachment; filename=\"..\\\\..\\\\..\\\\..\\\\y\"\r\n"},
      {"/h/cd6.jpg", "Content-Disposition: attachment; filename=\"... \"\r\n"},
      {"/h/fr1.jpg", "Location: file://" + root + "/victim.txt\r\n"},
      {"/h/fr2.jpg", "Location: file://" + root + "/../outside\r\n"},
      {"/h/fr3.jpg", "Location: file:///" + root + "/dl/../victim.txt\r\n"},
  };
  const std::string body = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, 'j') + "\xFF\xD9";
  TScriptedServer server;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    for (const TAnswer& answer : answers) {
      if (answer.path != path) continue;
      if (answer.head.starts_with("Location:")) {
        connection.Send("HTTP/1.0 302 Found\r\n" + answer.head + "Content-Length: 0\r\n\r\n");
      } else {
        connection.Send("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n" + answer.head +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      }
      return;
    }
    connection.Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }));

  std::vector<std::string> args{"-c", "3", "--option", "additional=donotparsefiles"};
  for (const TAnswer& answer : answers) args.push_back(server.Url(answer.path));
  const TCrawlOutcome outcome = Crawl(args);
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 4) << outcome.status << outcome.out << outcome.err;

  EXPECT_EQ(ChangedOutsideTheFolders(), std::vector<std::string>{}) << outcome.out;
  EXPECT_FALSE(std::filesystem::exists(root + "/../outside"));
  EXPECT_EQ(ReadFile(Path("victim.txt")), "keep me\n");
  EXPECT_EQ(ReadFile(Path("dl/keep.txt")), "keep me too\n");
}

TEST_F(CrawlHostileTest, HostileLinkNamesStayInsideTheDownloadFolder) {
  WriteFile("victim.jpg", "keep me\n");
  WriteFile("dl/keep.jpg", "keep me too\n");
  WriteFile("stamp", "");
  const std::string root = Home();
  // Each link of the page: what a server may put into a name to climb out of
  // the folder, hide a part of it or make it unwritable.
  const std::vector<std::string> links = {
      "/a/../../../../x1.jpg",
      "/a/%2e%2e/%2e%2e/%2e%2e/%2E%2E/x2.jpg",
      "/a/..%2f..%2f..%2f..%2fx3.jpg",
      "/a/..%2F..%2F..%2F..%2F" + root.substr(1) + "/victim.jpg",
      "/a/..\\..\\..\\..\\x4.jpg",
      "/a/..%5c..%5c..%5c..%5cx5.jpg",
      "/a/x6%00.jpg",
      "/a/x7.jpg%00/../../../x7b.jpg",
      "/a/x8%01%0a%0d%1b%7f.jpg",
      "/a/%0d%0ax9.jpg",
      "/a/" + std::string(300, 'n') + ".jpg",
      "/a/" + std::string(5000, 'm') + ".jpg",
      "/a/" + std::string(300, 'd') + "/" + std::string(300, 'e') + "/x10.jpg",
      "/a/CON.jpg",
      "/a/nul",
      "/a/aux.jpg",
      "/con/x11.jpg",
      "/a/.%2e/x12.jpg",
      "/a/%2e/x13.jpg",
      "/a/..",
      "/a/x14.jpg?../../../../x14b.jpg",
      "/a/x15.jpg#/../../../x15b",
      "//" + root.substr(1) + "/x16.jpg",
      "/a/%25%32%65%25%32%65/x17.jpg",
  };
  std::string page = "<html><body>";
  for (const std::string& link : links) page += "<img src=\"" + link + "\">";
  page += "</body></html>";
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, 'j') + "\xFF\xD9";
  TScriptedServer server;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path == "/") {
      SendHead(connection, "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n");
      connection.Send(page);
      return;
    }
    SendHead(connection, "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n");
    connection.Send(jpeg);
  }));

  const TCrawlOutcome outcome = Crawl({"-d", "2", "-c", "4", "--option", "timeout=5", server.Url("/")});
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 4) << outcome.status << outcome.out << outcome.err;
  EXPECT_EQ(ChangedOutsideTheFolders(), std::vector<std::string>{}) << outcome.out;
  EXPECT_EQ(ReadFile(Path("victim.jpg")), "keep me\n");
  EXPECT_EQ(ReadFile(Path("dl/keep.jpg")), "keep me too\n");
  // What was saved has names a file system takes: no part longer than 255
  // bytes, no control character.
  const std::vector<std::string> saved = Tree(DownloadFolder());
  for (const std::string& file : saved) {
    for (size_t at = 0, end = 0; at < file.size(); at = end + 1) {
      end = file.find('/', at);
      if (end == std::string::npos) end = file.size();
      EXPECT_LE(end - at, 255u) << file;
    }
    EXPECT_TRUE(std::none_of(file.begin(), file.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    })) << file;
  }
  // The pictures are still saved, each under a name of its own (links that
  // climb above the server's root are cut at it or dropped).
  const auto jpegs = std::count_if(saved.begin(), saved.end(),
                                   [&](const std::string& f) { return ReadFile(DownloadFolder() + "/" + f) == jpeg; });
  EXPECT_GE(jpegs, 18) << outcome.out;
  // Dots written as escapes climb as plain ones do, and only up to the root.
  const std::string host = "127.0.0.1_3A" + std::to_string(server.Port());
  for (const char* name : {"/x1.jpg", "/x2.jpg", "/x12.jpg", "/a/x13.jpg"})
    EXPECT_NE(std::find(saved.begin(), saved.end(), host + name), saved.end()) << name << "\n" << outcome.out;
}

// A listening socket on another loopback address that never accepts: a
// connection attempt to it stays in its backlog, where the test sees it.
class TOtherHost {
 public:
  TOtherHost() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener on 127.0.0.2";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~TOtherHost() {
    if (fd_ >= 0) close(fd_);
  }
  TOtherHost(const TOtherHost&) = delete;
  TOtherHost& operator=(const TOtherHost&) = delete;

  std::string Authority() const { return "127.0.0.2:" + std::to_string(port_); }
  // Whether anyone connected.
  bool Reached() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(CrawlHostileTest, SameServerNeverConnectsToAnotherHost) {
  TOtherHost other;
  const std::string o = other.Authority();
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, 'j') + "\xFF\xD9";
  TScriptedServer server;
  std::string self;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path == "/") {
      // Every form of a link to the other host: plain, another scheme,
      // hidden behind a user part, after a backslash or a query, and a page.
      const std::vector<std::string> pictures = {"/ok.jpg",
                                                 "/moved.jpg",
                                                 "http://" + o + "/a.png",
                                                 "ftp://" + o + "/b.png",
                                                 "http://" + self + "@" + o + "/c.png",
                                                 "http://" + self + ":1@" + o + "@" + self + "/d.png",
                                                 "http://" + o + "\\@" + self + "/e.png",
                                                 "http://" + o + "?@" + self + "/f.png",
                                                 "http://" + o + "#@" + self + "/g.png"};
      std::string page = "<html><body>";
      for (const std::string& picture : pictures) page += "<img src=\"" + picture + "\">";
      page += "<a href=\"http://" + o + "/page.html\">p</a><a href=\"https://" + o + "/page.html\">p</a></body></html>";
      connection.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                      "\r\n\r\n" + page);
    } else if (path == "/moved.jpg") {
      connection.Send("HTTP/1.0 302 Found\r\nLocation: http://" + o + "/moved.jpg\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/ok.jpg") {
      connection.Send("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                      "\r\n\r\n" + jpeg);
    } else {
      connection.Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
  }));
  self = "127.0.0.1:" + std::to_string(server.Port());

  const TCrawlOutcome outcome = Crawl({"-d", "3", "--same-server", "--option", "timeout=5", server.Url("/")});
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 4) << outcome.status << outcome.out << outcome.err;
  EXPECT_FALSE(other.Reached()) << outcome.out;
  const std::vector<std::string> saved = Tree(DownloadFolder());
  EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [](const std::string& f) { return f.ends_with("ok.jpg"); }))
      << outcome.out;
}

// One hostile answer: the path the start page links to, what the server
// does there, and the start of the result line the crawl must print for it.
struct THostileCase {
  std::string path;
  std::function<void(TScriptedConnection&)> answer;
  std::string result;
};

TEST_F(CrawlHostileTest, ServersThatStallTrickleOrNeverEndCannotHoldTheCrawl) {
  const std::vector<THostileCase> cases = {
      // Headers, a few bytes, then silence.
      {"/stall.html",
       [](TScriptedConnection& c) {
         SendHead(c, "Content-Type: text/html\r\nContent-Length: 5000\r\n");
         c.Send("<html><body>");
         c.WaitForClose();
       },
       "Failed"},
      // Headers, then nothing at all.
      {"/silent.jpg",
       [](TScriptedConnection& c) {
         SendHead(c, "Content-Type: image/jpeg\r\n");
         c.WaitForClose();
       },
       "Failed"},
      // A byte every 100 ms: never silent for the time-out, far below any rate.
      {"/trickle.html",
       [](TScriptedConnection& c) {
         SendHead(c, "Content-Type: text/html\r\n");
         while (c.Send("<")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
       },
       "Failed"},
      // Each answer redirects to a new URL of the same server.
      {"/loop/0", [](TScriptedConnection&) {},  // answered by the loop rule below
       "Failed"},
      // A chunked page without end: given up at the page size limit.
      {"/endless.html",
       [](TScriptedConnection& c) {
         SendHead(c, "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n");
         std::string links;
         for (int i = 0; i < 2000; ++i) links += "<a href=\"e" + std::to_string(i % 50) + ".html\">e</a>";
         char size[32];
         std::snprintf(size, sizeof size, "%zx", links.size());
         const std::string piece = size + std::string("\r\n") + links + "\r\n";
         while (c.Send(piece)) {
         }
       },
       "Refused"},
      // A chunked page the server closes before its last chunk.
      {"/cut.html",
       [](TScriptedConnection& c) {
         SendHead(c, "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n");
         c.Send("6\r\n<html>\r\n");
       },
       "Failed"},
      // A status line that is no status line.
      {"/garbage.jpg", [](TScriptedConnection& c) { c.Send("HTTP/1.1 OK OK OK\r\n\r\n\xFF\xD8 junk"); }, ""},
      // 2 GB announced, a few bytes sent, then the connection closes.
      {"/short.jpg",
       [](TScriptedConnection& c) {
         SendHead(c, "Content-Type: image/jpeg\r\nContent-Length: 2147483648\r\n");
         c.Send(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'j'));
       },
       "Failed"},
  };
  std::atomic<int> loopRequests{0};
  TScriptedServer server;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path == "/") {
      std::string page = "<html><body>";
      for (const THostileCase& c : cases) page += "<a href=\"" + c.path + "\">x</a><img src=\"" + c.path + "\">";
      page += "<img src=\"/fine.jpg\"></body></html>";
      SendHead(connection, "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n");
      connection.Send(page);
      return;
    }
    if (path.starts_with("/loop/")) {
      ++loopRequests;
      const int step = std::atoi(path.c_str() + 6);
      connection.Send("HTTP/1.0 302 Found\r\nLocation: /loop/" + std::to_string(step + 1) +
                      "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (path == "/fine.jpg") {
      const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, 'j') + "\xFF\xD9";
      SendHead(connection, "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n");
      connection.Send(jpeg);
      return;
    }
    for (const THostileCase& c : cases) {
      if (c.path == path) return c.answer(connection);
    }
    connection.Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }));

  // A time-out of 3 seconds: every case must end within a few of them.
  const auto started = std::chrono::steady_clock::now();
  const TCrawlOutcome outcome = Crawl({"-d", "2", "-c", "4", "--option", "timeout=3", server.Url("/")});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(outcome.status, 4) << outcome.out << outcome.err;
  // Generous on a loaded machine, but far below a crawl that retries or
  // follows without end (minutes to hours).
  EXPECT_LT(seconds, kRunSeconds / 2) << outcome.out;
  for (const THostileCase& c : cases) {
    if (c.result.empty()) continue;
    const std::string line = c.result + " " + server.Url(c.path);
    EXPECT_NE(outcome.out.find(line), std::string::npos) << "no \"" << line << "\" in\n" << outcome.out;
  }
  EXPECT_NE(outcome.out.find("more than 20 redirects"), std::string::npos) << outcome.out;
  // The redirect chain stopped at its limit: the first request and 20 redirects.
  EXPECT_EQ(loopRequests.load(), 21);
  const std::vector<std::string> saved = Tree(DownloadFolder());
  EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [](const std::string& f) { return f.ends_with("fine.jpg"); }))
      << outcome.out;
}

// One gzip member: `head`, then `fill` repeated up to `size` bytes in all,
// packed piece by piece (a bomb of many MB is never held unpacked).
std::string Gzip(const std::string& head, char fill, int64_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string piece(1 << 20, fill);
  std::string packed, out(1 << 16, '\0');
  const auto feed = [&](const char* bytes, size_t count, int flush) {
    stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes));
    stream.avail_in = static_cast<uInt>(count);
    do {
      stream.next_out = reinterpret_cast<unsigned char*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      packed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (int64_t left = size - static_cast<int64_t>(head.size()); left > 0;) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
    left -= static_cast<int64_t>(count);
    feed(piece.data(), count, Z_NO_FLUSH);
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&stream);
  return packed;
}

TEST_F(CrawlHostileTest, GzipBombsAreRefusedAndNothingOfThemIsWritten) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, 'j') + "\xFF\xD9";
  const std::string page =
      "<html><body><img src=\"/fine.jpg\"><img src=\"/bomb.jpg\"><img src=\"/packed.jpg\">"
      "<a href=\"/bomb.html\">b</a><a href=\"/many.html\">m</a></body></html>";
  struct TPacked {
    std::string path, type, body;
  };
  const std::vector<TPacked> packed = {
      {"/", "text/html", Gzip(page, ' ', static_cast<int64_t>(page.size()))},
      {"/packed.jpg", "image/jpeg", Gzip(jpeg, 'x', static_cast<int64_t>(jpeg.size()))},
      // A page past the parse limit (64 MB) in about 80 KB.
      {"/bomb.html", "text/html", Gzip("<html><body>", ' ', int64_t{80} << 20)},
      // A picture past the size limit given below (1 MB).
      {"/bomb.jpg", "image/jpeg", Gzip(jpeg.substr(0, 4), 'j', int64_t{8} << 20)},
      // Many members, each small, together past the parse limit.
      {"/many.html", "text/html",
       [] {
         const std::string member = Gzip("<p>", ' ', int64_t{4} << 20);
         std::string all;
         for (int i = 0; i < 20; ++i) all += member;
         return all;
       }()},
  };
  TScriptedServer server;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    for (const TPacked& p : packed) {
      if (p.path != path) continue;
      SendHead(connection, "Content-Type: " + p.type + "\r\nContent-Encoding: gzip\r\nContent-Length: " +
                               std::to_string(p.body.size()) + "\r\n");
      connection.Send(p.body);
      return;
    }
    if (path == "/fine.jpg") {
      SendHead(connection, "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n");
      connection.Send(jpeg);
      return;
    }
    connection.Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }));

  const TCrawlOutcome outcome = Crawl({"-d", "2", "--max-size", "1024", server.Url("/")});
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 4) << outcome.status << outcome.out << outcome.err;
  for (const char* path : {"/bomb.html", "/bomb.jpg", "/many.html"}) {
    const std::string line = "Refused " + server.Url(path) + ": the compressed body unpacks to more than ";
    EXPECT_NE(outcome.out.find(line), std::string::npos) << "no \"" << line << "\" in\n" << outcome.out;
  }
  // The good ones are saved unpacked; of the bombs nothing is left anywhere,
  // not even in the temporary folder.
  int64_t total = 0;
  for (const char* folder : {"dl", "tmp", "home"}) {
    for (const std::string& file : Tree(Path(folder))) {
      EXPECT_EQ(file.find("bomb"), std::string::npos) << folder << "/" << file;
      EXPECT_EQ(file.find("many"), std::string::npos) << folder << "/" << file;
      total += static_cast<int64_t>(std::filesystem::file_size(Path(folder) + "/" + file));
    }
  }
  EXPECT_LT(total, 1 << 20);
  const std::vector<std::string> saved = Tree(DownloadFolder());
  const auto find = [&](const std::string& end) {
    for (const std::string& file : saved) {
      if (file.ends_with(end)) return ReadFile(DownloadFolder() + "/" + file);
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(find("packed.jpg"), jpeg) << outcome.out;
  EXPECT_EQ(find("fine.jpg"), jpeg) << outcome.out;
}

}  // namespace
}  // namespace vt::testing
