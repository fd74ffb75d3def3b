// A crawl through Flash movies: a page embeds an uncompressed and a
// compressed movie whose actions and constant pools name further files.
// Every named file is fetched and saved, and each saved movie still parses:
// its tag and file lengths agree and its URLs are the saved files' relative
// names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_paths.h"

namespace vt::testing {
namespace {

// Builds two Flash movies with a Python script, serves them through nginx beside a page that
// embeds them, and crawls from that page. The result is judged from both ends: the access log
// shows what was fetched, the download folder what was saved. A second script reads the saved
// movies back, and its text output is searched for links. The server has to start first, because
// its port is part of the addresses written into the movies.
class CrawlMovieTest : public CrawlTest {
 protected:
  static std::string Script(const std::string& name) {
    return vt::testing::SourcePath("tests/integration/movies/") + name;
  }
  // The output is returned whether or not the script succeeded, so a caller can print it with a
  // failure; success itself goes to ok, which may be null.
  static std::string RunScript(const std::string& name, const std::vector<std::string>& args, bool* ok = nullptr) {
    std::vector<std::string> argv{RequireProgram("python3"), Script(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const bool done = RunProgram(argv, "", &output);
    if (ok != nullptr) *ok = done;
    return output;
  }

  TNginxServer nginx_;
};

TEST_F(CrawlMovieTest, EveryFileAMovieNamesIsSavedAndTheSavedMoviesStillParse) {
  ASSERT_TRUE(nginx_.Start(Path("site"),
                           "types { text/html htm html; application/x-shockwave-flash swf; "
                           "image/jpeg jpg; text/plain txt; }\n"));
  const std::string site = nginx_.Url("");
  const std::string root = site.substr(0, site.find('/', 7));
  std::filesystem::create_directories(Path("site/movies"));
  std::filesystem::create_directories(Path("site/files"));
  WriteFile("site/index.htm",
            "<html><body><embed src=\"movies/plain.swf\">\n"
            "<object data=\"movies/packed.swf\" type=\"application/x-shockwave-flash\"></object></body></html>\n");
  const std::vector<std::string> files{"a.htm", "b.jpg", "c.htm", "d.txt", "e.htm", "f.htm"};
  // These files hold no links and the page names just the two movies, so a request for one of them
  // has to come from a movie.
  for (const std::string& file : files) WriteFile("site/files/" + file, "<html>" + file + "</html>\n");
  bool built = false;
  RunScript("swf_build.py",
            {Path("site/movies/plain.swf"), "--geturl", root + "/files/a.htm", "--pool", root + "/files/b.jpg",
             "--sprite-geturl", root + "/files/c.htm", "--button-geturl", root + "/files/f.htm"},
            &built);
  ASSERT_TRUE(built);
  RunScript("swf_build.py",
            {Path("site/movies/packed.swf"), "--compress", "--pool", root + "/files/d.txt", "--geturl",
             root + "/files/e.htm"},
            &built);
  ASSERT_TRUE(built);

  const TCrawlOutcome outcome = Crawl({"-c", "2", "-d", "4", root + "/index.htm"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  std::vector<std::string> fetched;
  for (const TLogged& request : Requests(ReadFile(nginx_.ConfigFolder() + "/access.log"), 0))
    if (request.status == "200") fetched.push_back(request.path);
  const std::string server = "127.0.0.1_3A" + std::to_string(nginx_.Port());
  for (const std::string& file : files) {
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), "/files/" + file), fetched.end()) << file << outcome.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(DownloadFolder() + "/" + server + "/files/" + file)) << file;
  }

  // A movie's links are relative to the page that embeds it (as the player
  // resolves them), which lies in the server's folder.
  struct Saved {
    const char* movie;
    std::vector<std::string> urls;
  } saved[] = {
      {"plain.swf", {"files/a.htm", "files/b.jpg", "files/c.htm", "files/f.htm"}},
      {"packed.swf", {"files/e.htm", "files/d.txt"}},
  };
  for (const Saved& s : saved) {
    const std::string path = DownloadFolder() + "/" + server + "/movies/" + s.movie;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << s.movie;
    bool parsed = false;
    const std::string walked = RunScript("swf_walk.py", {path}, &parsed);
    EXPECT_TRUE(parsed) << s.movie << ": " << walked;
    EXPECT_EQ(walked.find(root), std::string::npos) << s.movie << " still names the server: " << walked;
    for (const std::string& url : s.urls) {
      const std::string link = "../" + server + "/" + url;
      // The opening quote is part of the match and the closing one is not, so the link must begin
      // a quoted string but may have text after it.
      EXPECT_NE(walked.find("\"" + link), std::string::npos) << s.movie << " lacks " << link << ": " << walked;
      EXPECT_TRUE(std::filesystem::is_regular_file(DownloadFolder() + "/" + server + "/" + link)) << link;
    }
  }
  // FWS is the signature of an uncompressed movie, CWS that of a zlib-compressed one, so the
  // packed movie is saved unpacked.
  EXPECT_EQ(ReadFile(DownloadFolder() + "/" + server + "/movies/packed.swf").substr(0, 3), "FWS");
}

}  // namespace
}  // namespace vt::testing
