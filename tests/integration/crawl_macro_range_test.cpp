// vistrel-crawl over a start URL whose macro range names 50 pictures on
// nginx: every picture saved where the naming rules put it, described, and a
// second run that only asks whether each changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"

namespace vt::testing {
namespace {

// The types the pictures and pages of the test sites are served as.
constexpr char kMacroTypes[] = "types { image/jpeg jpg; image/gif gif; text/html html htm; }";

// The HTTP date of a file's modification time, as nginx sends Last-Modified.
std::string HttpDateOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  std::tm parts{};
  gmtime_r(&st.st_mtime, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// The status codes of the access log's lines from line `from` on.
std::vector<std::string> Statuses(const std::string& log, size_t from) {
  std::vector<std::string> statuses;
  const std::vector<std::string> lines = TextLines(log);
  for (size_t i = from; i < lines.size(); ++i) {
    const size_t quote = lines[i].find("\" ");
    if (quote != std::string::npos) statuses.push_back(lines[i].substr(quote + 2, 3));
  }
  return statuses;
}

using CrawlMacroRangeTest = CrawlTest;

TEST_F(CrawlMacroRangeTest, SavesTheComputedTreeAndASecondRunOnlyRevalidates) {
  TNginxServer nginx;
  ASSERT_TRUE(nginx.Start(Path("site"), kMacroTypes));
  const std::vector<std::string> site =
      Lines(Python("crawl_site.py", {"range", Path("site"), std::to_string(nginx.Port()), "50"}));
  ASSERT_EQ(site.size(), 52u);
  const std::string start = site[0];
  const std::vector<std::string> expected(site.begin() + 1, site.end());
  const std::vector<std::string> args{"-c", "4", "--option", "additional=donotparsefiles", start};

  const TCrawlOutcome first = Crawl(args);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(Tree(DownloadFolder()), expected);
  EXPECT_EQ(Statistic(first.out, "Files saved"), 50) << first.out;
  EXPECT_EQ(Statistic(first.out, "Errors"), 0);

  // Each picture is described with its type, length and Last-Modified.
  const std::string pics = DownloadFolder() + "/127.0.0.1_3A" + std::to_string(nginx.Port()) + "/pics";
  const std::vector<engine::TDescr3Rec> records = Descriptions(pics);
  ASSERT_EQ(records.size(), 50u);
  for (const engine::TDescr3Rec& record : records) {
    const std::string served = Path("site/pics/" + record.FileName);
    SCOPED_TRACE(record.FileName);
    EXPECT_EQ(record.MIMEType, "image/jpeg");
    EXPECT_EQ(record.OLen, static_cast<int32_t>(ReadFile(served).size()));
    EXPECT_EQ(record.Modf, HttpDateOf(served));
  }

  const auto stamps = Stamps(DownloadFolder());
  const size_t logLines = Lines(ReadFile(nginx.ConfigFolder() + "/access.log")).size();
  const TCrawlOutcome second = Crawl({"--mode", "0", "-c", "4", "--option", "additional=donotparsefiles", start});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(Statistic(second.out, "Not modified"), 50) << second.out;
  EXPECT_EQ(Statistic(second.out, "Files saved"), 0);
  EXPECT_EQ(Stamps(DownloadFolder()), stamps);
  EXPECT_EQ(Statuses(ReadFile(nginx.ConfigFolder() + "/access.log"), logLines), std::vector<std::string>(50, "304"));
}

}  // namespace
}  // namespace vt::testing
