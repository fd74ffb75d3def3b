/*
 * Tests the page search from query splitting up to whole files. Small literal pages pin down
 * terms, snippets and checksums, temporary files cover reading and the size limit, and installed
 * HTML manual pages supply real markup. The helpers gather all outputs of a search in one
 * comparable value, so that a search from memory, from a file or on another thread can be checked
 * against another as a whole. The manual tests need those pages on the machine.
 */
#include "script/search/page_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/system/checksums.h"
#include "tests/support/temp_folder.h"

namespace vt::script {
namespace {

// HTML manual pages that the libffi-dev package installs (scripts/deps/feeds.txt).
constexpr const char* kManualFolder = "/usr/share/doc/libffi8/html";

// Equality covers the snippets and the checksum as well as the answer, so comparing two results
// compares everything a search gives back.
struct TResult {
  bool found = false;
  std::string after, match, before;
  uint32_t checksum = 0;
  bool operator==(const TResult&) const = default;
};

// A non-null buffer means the empty file name is never opened. This holds for an empty literal
// too, whose data pointer is not null.
TResult SearchBuffer(std::string_view content, std::string_view query, bool allTerms = true, bool isText = false) {
  TResult result;
  result.found = SearchTextInFile("", content.data(), static_cast<int64_t>(content.size()), isText, result.after,
                                  result.match, result.before, result.checksum, allTerms, query);
  return result;
}

// The null buffer selects the file; the length of 0 is then ignored.
TResult SearchFile(const std::string& path, std::string_view query, bool allTerms = true) {
  TResult result;
  result.found = SearchTextInFile(path, nullptr, 0, false, result.after, result.match, result.before, result.checksum,
                                  allTerms, query);
  return result;
}

std::vector<std::string> ManualPages() {
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(kManualFolder)) {
    if (entry.path().extension() == ".html") pages.push_back(entry.path().string());
  }
  // The directory iterator promises no order, so sorting keeps runs alike.
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps line ends as stored, which the checksum comparison relies on.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(PageSearchTest, QueryTerms) {
  const struct {
    const char* query;
    std::vector<std::string> terms;
  } cases[] = {
      {"cat \"big dog\"", {"cat", "big dog"}},
      {"cat \"big dog", {"cat"}},
      {"  cat   dog  ", {"cat", "dog"}},
      {"\" edge spaces \" x", {" edge spaces ", "x"}},
      {"\"   \" x", {"x"}},
      {"ab\"cd\"", {"cd"}},
      {"\"cd\"ef gh", {"cd", "ef", "gh"}},
      {"say \"\"hi\"\" now", {"say", "\"hi\"", "now"}},
      {"\"a \"\"quoted\"\" word\"", {"a \"quoted\" word"}},
      {"", {}},
  };
  // In the case with "quoted", the first quote opens a phrase, each doubled quote adds one literal
  // quote without closing it, and the single last quote ends it.
  for (const auto& c : cases) EXPECT_EQ(SplitQueryTerms(c.query), c.terms) << c.query;
}

TEST(PageSearchTest, AllAndAnyTerms) {
  // The first term matches inside "concatenate", and the capitals of the query make no difference.
  TResult result = SearchBuffer("<p>concatenate</p><p>the big dog</p>", "Cat \"big DOG\"");
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.match, "cat");

  // The phrase never closes and is dropped, so "cat" is the only term required.
  result = SearchBuffer("<p>concatenate</p>", "cat \"big dog", true);
  EXPECT_TRUE(result.found);

  // A query without terms is satisfied when all must occur, but not when any one must.
  result = SearchBuffer("some text", "");
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.match + result.before + result.after, "");
  EXPECT_FALSE(SearchBuffer("some text", "", false).found);

  // The first term's snippets stay when a later term is missing.
  result = SearchBuffer("one two three", "two four");
  EXPECT_FALSE(result.found);
  EXPECT_EQ(result.match, "two");

  // Any term: the leftmost occurrence, the earlier term first at one place.
  result = SearchBuffer("alpha beta gamma", "gamma beta", false);
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.match, "beta");
  // Both terms match at the same place, and the one listed first wins although it is shorter.
  result = SearchBuffer("alpha beta gamma", "be beta", false);
  EXPECT_EQ(result.match, "be");
  EXPECT_FALSE(SearchBuffer("alpha", "beta gamma", false).found);

  // In text mode the content is searched as it stands, up to a NUL.
  EXPECT_TRUE(SearchBuffer("<b>x</b>", "<b>", true, true).found);
  // The explicit length of 14 carries the zero byte and the text behind it into the string; a
  // plain literal would end at "visible".
  EXPECT_FALSE(SearchBuffer(std::string("visible\0hidden", 14), "hidden", true, true).found);
  EXPECT_FALSE(SearchBuffer("<script>secret()</script><!-- secret -->shown", "secret").found);
}

TEST(PageSearchTest, Snippets) {
  // Going back from "five", the fourth space is the one before "two", and it is kept in the
  // snippet; going forward, the fourth is the one after "eight", and it is left out. The phrase "e
  // f" has only two spaces before it, so its snippet starts at the beginning of the text.
  const std::string text = "one two three four five six seven eight nine";
  const struct {
    const char* query;
    const char* before;
    const char* match;
    const char* after;
  } cases[] = {
      {"five", " two three four ", "five", " six seven eight"}, {"nine", " six seven eight ", "nine", ""},
      {"eight", " five six seven ", "eight", " nine"},          {"one", "", "one", " two three four"},
      {"\"e f\"", "one two thre", "e f", "our five six seven"},
  };
  for (const auto& c : cases) {
    const TResult result = SearchBuffer(text, c.query, true, true);
    EXPECT_TRUE(result.found) << c.query;
    EXPECT_EQ(result.before, c.before) << c.query;
    EXPECT_EQ(result.match, c.match) << c.query;
    EXPECT_EQ(result.after, c.after) << c.query;
  }
  // The match is the text as it stands, in its own letter case.
  EXPECT_EQ(SearchBuffer("<p>Hello <b>World</b></p>", "world").match, "World");
}

TEST(PageSearchTest, ChecksumOfTheRawContent) {
  EXPECT_EQ(SearchBuffer("abc", "x").checksum, 1366u);
  EXPECT_EQ(SearchBuffer("", "x").checksum, 1u);
  const std::string html = "<p>Hello&nbsp;World</p>";
  // Tags and the entity count as raw bytes here, because the checksum is taken before conversion.
  EXPECT_EQ(SearchBuffer(html, "x").checksum, foundation::GetFileCRC(html.data(), html.size()));
  // The top bit wraps round to bit 0 while bit 0 moves to bit 1, giving 3.
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 3u);
}

TEST(PageSearchTest, BufferIsLeftUnchanged) {
  // Script, entity and comment each make the conversion rewrite bytes, so work done on the
  // caller's buffer would show.
  const std::string html = "<script>x</script><p>a&amp;b</p><!-- c -->";
  const std::string copy = html;
  SearchBuffer(html, "a");
  EXPECT_EQ(html, copy);
}

class PageSearchFileTest : public vt::testing::TempFolderTest {};

TEST_F(PageSearchFileTest, FilesAreReadWhole) {
  WriteFile("page.htm", "<html><body><p>first</p>\n<p>second &amp; third</p></body></html>");
  // The entity becomes a space and merges with the spaces around it, so the phrase matches across
  // it.
  const TResult result = SearchFile(Path("page.htm"), "\"second third\"");
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.before, " first ");
  EXPECT_EQ(result.after, " ");

  // The preset values would change if a failed read went on to the checksum or to clearing the
  // snippets.
  TResult untouched;
  untouched.after = "kept";
  untouched.checksum = 7;
  for (const std::string& path : {Path("missing.htm"), Home()}) {
    untouched.found = SearchTextInFile(path, nullptr, 0, false, untouched.after, untouched.match, untouched.before,
                                       untouched.checksum, false, "first");
    EXPECT_FALSE(untouched.found) << path;
    EXPECT_EQ(untouched.after, "kept");
    EXPECT_EQ(untouched.checksum, 7u);
  }
}

TEST_F(PageSearchFileTest, FilesAboveTheLimitAreNotRead) {
  // 4096 bytes plus the 7 of " needle" make 4103, just above the limit set below.
  WriteFile("big.txt", std::string(4096, 'x') + " needle");
  const int64_t saved = SearchFileSizeLimit();
  EXPECT_EQ(saved, kDefaultSearchFileSizeLimit);
  SetSearchFileSizeLimit(4096);
  const TResult limited = SearchFile(Path("big.txt"), "needle");
  // The limit is shared by the whole process, so it is put back before the last search and for
  // later tests.
  SetSearchFileSizeLimit(saved);
  EXPECT_FALSE(limited.found);
  // Searched content never gives 0, so 0 shows that the file was turned away before its checksum.
  EXPECT_EQ(limited.checksum, 0u);
  EXPECT_TRUE(SearchFile(Path("big.txt"), "needle").found);
}

TEST(PageSearchManualTest, ConvertsRealPages) {
  const std::string introduction = std::string(kManualFolder) + "/Introduction.html";
  // A phrase that the page breaks over a line inside an inline tag.
  TResult result = SearchFile(introduction, "\"the calling convention is also sometimes called\"");
  EXPECT_TRUE(result.found);
  result = SearchFile(introduction, "\"the abi or\"");
  // Later checks read the snippets of this match, so the test stops here without one.
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.match, "the ABI or");
  EXPECT_EQ(result.before, " also sometimes called ");
  EXPECT_EQ(result.after, " Application Binary Interface.");
  // The licence sits in a comment and the style rules in a style block.
  EXPECT_FALSE(SearchFile(introduction, "merchantability").found);
  EXPECT_FALSE(SearchFile(introduction, "copiable-anchor").found);
  // Any term: the navigation line comes first, after the page title. A
  // closing link tag breaks words, so the comma after it stands apart.
  result = SearchFile(introduction, "interpreter next:", false);
  EXPECT_EQ(result.match, "Next:");
  EXPECT_EQ(result.before, " function interface library) ");
  EXPECT_EQ(result.after, " Using libffi ,");
}

TEST(PageSearchManualTest, ChecksumMatchesTheFileChecksum) {
  const std::vector<std::string> pages = ManualPages();
  // Keeps the loop from passing with few or no pages to check.
  ASSERT_GE(pages.size(), 10u);
  for (const std::string& page : pages) {
    const std::string bytes = ReadAll(page);
    ASSERT_FALSE(bytes.empty()) << page;
    const TResult result = SearchFile(page, "libffi", false);
    EXPECT_TRUE(result.found) << page;
    EXPECT_EQ(result.checksum, foundation::GetFileCRC(bytes.data(), bytes.size())) << page;
    // The same content from memory gives the same answer.
    EXPECT_EQ(SearchBuffer(bytes, "libffi", false), result) << page;
  }
}

TEST(PageSearchManualTest, SeveralThreadsSearchAtOnce) {
  const std::vector<std::string> pages = ManualPages();
  const char* queries[] = {"closure", "\"ffi_call\" cif", "struct union enum", "\"foreign function\""};
  // Results of a single thread serve as the reference for the parallel runs.
  std::vector<TResult> expected;
  for (const std::string& page : pages) {
    // Only the query starting with "s" runs in any-term mode; the others need all their terms.
    for (const char* query : queries) expected.push_back(SearchFile(page, query, query[0] != 's'));
  }
  constexpr int kThreads = 8;
  // Each thread fills its own slot, and the outer vector is sized before the threads start, so no
  // lock is needed.
  std::vector<std::vector<TResult>> found(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Only the last round is left for comparison; the earlier ones add overlap between
        // threads.
        found[t].clear();
        for (const std::string& page : pages) {
          for (const char* query : queries) found[t].push_back(SearchFile(page, query, query[0] != 's'));
        }
      }
    });
  }
  // All threads must have finished before their slots are read.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[t], expected) << "thread " << t;
  // Equal results would prove little if no search had found anything.
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const TResult& r) { return r.found; }));
}

}  // namespace
}  // namespace vt::script
