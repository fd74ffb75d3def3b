// The heuristic string scan over real scripts (a JavaScript library and a
// documentation set's scripts, installed by the system's packages): the links
// it takes are pinned in testdata and the saved copy keeps the script's
// length wherever no link was translated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scripts/script_links.h"
#include "engine/scripts/script_scan_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

namespace fs = std::filesystem;

const std::string kExpected = vt::testing::SourcePath("engine/scripts/testdata/script_links.txt");
// Setting this variable makes the test write the expected list instead of
// comparing (review it by reading before committing).
constexpr const char* kUpdateVariable = "VT_UPDATE_SCRIPT_LINKS";
constexpr const char* kScriptPage = "http://docs.example.test/3.11/_static/";

std::vector<std::string> Scripts() {
  std::vector<std::string> files;
  if (fs::exists("/usr/share/javascript/jquery/jquery.js")) files.push_back("/usr/share/javascript/jquery/jquery.js");
  const std::string docs = "/usr/share/doc/python3.11/html/_static";
  if (fs::exists(docs)) {
    std::vector<std::string> more;
    for (const auto& entry : fs::directory_iterator(docs))
      if (entry.is_regular_file() && entry.path().extension() == ".js") more.push_back(entry.path().string());
    std::sort(more.begin(), more.end());
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScriptStringsGoldenTest : public testing::ScriptScanTest {};

TEST_F(ScriptStringsGoldenTest, RealScriptsGiveThePinnedLinks) {
  const std::vector<std::string> scripts = Scripts();
  if (scripts.size() < 2) GTEST_SKIP() << "libjs-jquery and python3.11-doc are not installed";
  std::string list;
  for (const std::string& script : scripts) {
    const std::string name = fs::path(script).filename().string();
    rec_.URL = std::string(kScriptPage) + name;
    rec_.FName = name;
    rec_.MIMEType = "application/javascript";
    const std::string text = ReadAll(script);
    const testing::TScanResult result =
        Run(text, kTagScript, 0, kNoPos, [](TDocParseState& state) { ScanScriptStrings(state, false, 0, kNoPos); });
    ASSERT_FALSE(result.Page.empty()) << name;
    if (result.Links.empty()) {
      EXPECT_EQ(result.Page, text) << name;
    }
    for (const std::string& url : result.Urls()) list += name + "\t" + url + "\n";
  }
  if (std::getenv(kUpdateVariable) != nullptr) {
    std::ofstream(kExpected, std::ios::binary) << list;
    GTEST_SKIP() << "expected list written: " << kExpected;
  }
  EXPECT_EQ(list, ReadAll(kExpected));
}

}  // namespace
}  // namespace vt::engine
