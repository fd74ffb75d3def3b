// Real pages through the whole processor: the rewritten copies of about
// twenty documentation pages are pinned byte for byte, and hostile pages
// write nothing outside the download folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/document/document_test_support.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

namespace fs = std::filesystem;
using testing::DocumentTest;

const std::string kTestData = vt::testing::SourcePath("engine/document/testdata");
constexpr const char* kSiteRoot = "http://docs.example.test/3.11/";

// Setting this variable makes the test write the expected files instead of
// comparing (review them by reading before committing).
constexpr const char* kUpdateVariable = "VT_UPDATE_DOCUMENT_PAGES";

std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

class PageGoldenTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    project_->SetURL(std::string(kSiteRoot) + "index.html");
    project_->Lev = 99;
    rec_->Lev = 99;
  }

  // Processes `text` as the page at `url`, saved as "dl/<relative>".
  std::string ProcessAt(const std::string& url, const std::string& relative, const std::string& text) {
    rec_->URL = url;
    rec_->FName = fs::path(relative).filename().string();
    fs::create_directories(fs::path(Path("dl/" + relative)).parent_path());
    fs::create_directories(fs::path(Path("src/" + relative)).parent_path());
    return Process(text, relative);
  }
};

TEST_F(PageGoldenTest, DocumentationPagesAreRewrittenAsPinned) {
  const std::vector<std::string> pages = FilesBelow(kTestData + "/pages");
  ASSERT_GE(pages.size(), 20u);
  const bool update = std::getenv(kUpdateVariable) != nullptr;
  for (const std::string& relative : pages) {
    const std::string written = ProcessAt(kSiteRoot + relative, relative, ReadFile(kTestData + "/pages/" + relative));
    const std::string expectedFile = kTestData + "/expected/" + relative;
    if (update) {
      fs::create_directories(fs::path(expectedFile).parent_path());
      WriteFile("expected.tmp", written);
      fs::copy_file(Path("expected.tmp"), expectedFile, fs::copy_options::overwrite_existing);
      continue;
    }
    EXPECT_EQ(written, ReadFile(expectedFile)) << relative;
  }
}

TEST_F(PageGoldenTest, HostilePagesWriteNothingOutsideTheDownloadFolder) {
  const std::vector<std::string> before = FilesBelow(Path(""));
  const std::string hostile[] = {
      "<a href=\"..%20/..%20/..%20/escape.htm\">a</a><img src=\"..%20/..%20/x.gif\">",
      "<a href=\"\\..\\..\\..\\escape.htm\">b</a><a href=\"..\\..\\..\\..\\..\\etc\\x.htm\">c</a>",
      "<a href=\"file:///etc/passwd\">d</a><img src=\"file:///etc/shadow\">",
      "<a href=\"\\\\server\\share\\x.htm\">e</a><a href=\"//server/share/y.htm\">f</a>",
      "<base href=\"http://other.example/../../\"><a href=\"../../../escape.htm\">g</a><img src=\"/..%2f..%2fz.gif\">",
  };
  int n = 0;
  for (const std::string& page : hostile) {
    const std::string name = "hostile" + std::to_string(n++) + ".htm";
    ProcessAt(std::string(kSiteRoot) + "sub/" + name, name, page);
  }
  // Every new file lies in the download folder or is a downloaded source.
  const std::vector<std::string> after = FilesBelow(Path(""));
  const std::set<std::string> old(before.begin(), before.end());
  for (const std::string& file : after) {
    if (old.count(file) != 0) continue;
    EXPECT_TRUE(file.rfind("dl/", 0) == 0 || file.rfind("src/", 0) == 0) << file;
  }
  // Every record made from a link names a file inside the download folder.
  const std::string root = fs::weakly_canonical(Path("dl")).string() + "/";
  for (const auto* list : {&collector_->Found, &collector_->Refused}) {
    for (const auto& record : *list) {
      if (record->FName.empty()) continue;
      const std::string name = fs::weakly_canonical(fs::path(record->FName)).string();
      EXPECT_EQ(name.rfind(root, 0), 0u) << record->URL << " -> " << record->FName;
    }
  }
}

}  // namespace
}  // namespace vt::engine
