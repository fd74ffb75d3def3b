// The link funnel against an independent account: Python's HTML parser
// harvests the plain link values of real documentation pages and its URL
// joiner gives their absolute URLs (testdata/harvest_links.py); the probe's
// "values" command must make the same URL for each, and the local link it
// writes, resolved against the page's local name, must name the file the
// project stores that URL as.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/engine_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

const std::string kHarvestScript = vt::testing::SourcePath("engine/links/testdata/harvest_links.py");
constexpr const char* kSiteHost = "http://docs.example.test/";

struct THarvested {
  std::string PageUrl, Tag, Attr, Value, Expected;
};

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The value of `name=` in a TAB-separated probe line.
std::string Field(const std::string& line, const std::string& name) {
  for (const std::string& part : SplitOn(line, '\t')) {
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
  }
  return "<missing " + name + ">";
}

// The tag-table entry that reads the attribute of `tag`.
int EntryOf(const std::string& tag) {
  if (tag == "img") return 0;
  if (tag == "a") return 2;
  if (tag == "link") return 11;
  return -1;
}

class LinkOracleTest : public testing::ProbeTest {};

TEST_F(LinkOracleTest, ProbeUrlsAndLocalLinksAgreeWithPythonOnDocumentationPages) {
  std::string harvest;
  ASSERT_EQ(Run(std::string("python3 '") + kHarvestScript + "' --pages 40", harvest), 0)
      << "the harvest needs the packages python3.11-doc and debian-handbook (scripts/install-deps.sh)";
  std::vector<THarvested> values;
  for (const std::string& line : SplitOn(harvest, '\n')) {
    const std::vector<std::string> f = SplitOn(line, '\t');
    ASSERT_EQ(f.size(), 5u) << line;
    values.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  ASSERT_GT(values.size(), 1000u) << "too few values harvested";

  WriteFile("project.txt", "[Object]\r\nType=0\r\nMVer=5\r\nCaption=Oracle\r\nURL=" + std::string(kSiteHost) +
                               "\r\nDir=" + Path("dl") + "/\r\nLev=99\r\n");
  const std::string project = " --project '" + Path("project.txt") + "' ";

  // The values of each page and tag, in harvest order, go to the probe in
  // one run, each group behind its "@page" line.
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> groups;
  for (size_t i = 0; i < values.size(); ++i) groups[{values[i].PageUrl, values[i].Tag}].push_back(i);
  std::vector<std::string> written(values.size());
  std::vector<size_t> order;
  std::string lines;
  for (const auto& [key, members] : groups) {
    const int entry = EntryOf(key.second);
    ASSERT_GE(entry, 0) << key.second;
    lines += "@page " + key.first + "\t" + std::to_string(entry) + "\n";
    for (size_t i : members) {
      lines += "<" + values[i].Tag + " " + values[i].Attr + "=\"[[" + values[i].Value + "]]\">\n";
      order.push_back(i);
    }
  }
  WriteFile("values.txt", lines);
  std::string out;
  ASSERT_EQ(Run(Probe() + " values --url '" + kSiteHost + "'" + project + "'" + Path("values.txt") + "'", out), 0);
  const std::vector<std::string> results = SplitOn(out, '\n');
  ASSERT_EQ(results.size(), order.size());
  int urlMismatches = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const THarvested& v = values[order[k]];
    const std::string url = Field(results[k], "url");
    if (url != v.Expected && ++urlMismatches <= 20) {
      ADD_FAILURE() << "page " << v.PageUrl << " <" << v.Tag << " " << v.Attr << "=\"" << v.Value << "\">: probe "
                    << url << ", Python " << v.Expected;
    }
    written[order[k]] = Field(results[k], "written");
  }
  EXPECT_EQ(urlMismatches, 0);

  // The stored names of the pages and of the expected URLs.
  std::string names;
  std::vector<std::string> asked;
  for (const THarvested& v : values) {
    asked.push_back(v.PageUrl);
    asked.push_back(v.Expected);
  }
  std::string urlLines;
  for (const std::string& url : asked) urlLines += url + "\n";
  WriteFile("urls.txt", urlLines);
  ASSERT_EQ(Run(Probe() + " localname" + project + "< '" + Path("urls.txt") + "'", names), 0);
  const std::vector<std::string> nameLines = SplitOn(names, '\n');
  ASSERT_EQ(nameLines.size(), asked.size());
  std::map<std::string, std::string> stored;
  for (size_t i = 0; i < asked.size(); ++i) stored[asked[i]] = Field(nameLines[i], "stored");

  int linkMismatches = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const THarvested& v = values[i];
    // The written line is `<tag attr="link">`.
    const std::string& line = written[i];
    const size_t open = line.find("=\"");
    const size_t close = line.rfind('"');
    ASSERT_TRUE(open != std::string::npos && close > open + 1) << line;
    std::string link = line.substr(open + 2, close - open - 2);
    link = link.substr(0, link.find('#'));
    const std::filesystem::path page(stored[v.PageUrl]);
    const std::string resolved = (page.parent_path() / link).lexically_normal().string();
    if (resolved != stored[v.Expected] && ++linkMismatches <= 20) {
      ADD_FAILURE() << "page " << v.PageUrl << " value " << v.Value << ": written " << line << " resolves to "
                    << resolved << ", stored as " << stored[v.Expected];
    }
  }
  EXPECT_EQ(linkMismatches, 0);
}

}  // namespace
}  // namespace vt::engine
