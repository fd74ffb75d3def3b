// A hostile site: file names and redirects meant to make the crawler write
// outside its folders. After the crawl, nothing in the test folder outside
// the download, data and temporary folders has changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/crawl_test_support.h"
#include "tests/support/scripted_server.h"

namespace vt::testing {
namespace {

using CrawlHostileTest = CrawlTest;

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

  // find <root> -newer stamp, outside the program's own folders.
  struct stat stamp {};
  ASSERT_EQ(stat(Path("stamp").c_str(), &stamp), 0);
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
  EXPECT_EQ(changed, std::vector<std::string>{}) << outcome.out;
  EXPECT_FALSE(std::filesystem::exists(root + "/../outside"));
  EXPECT_EQ(ReadFile(Path("victim.txt")), "keep me\n");
  EXPECT_EQ(ReadFile(Path("dl/keep.txt")), "keep me too\n");
}

}  // namespace
}  // namespace vt::testing
