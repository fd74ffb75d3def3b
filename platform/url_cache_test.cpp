/*
 * Exercises the cache through its three public routines, on real files below a temporary home
 * folder. Most tests create a file, commit it and look it up again, comparing the fields or
 * checking which files remain. The others pass hostile extensions, unsuitable files or a damaged
 * index, and one commits from several threads at once. The index itself is opened directly only to
 * damage it.
 */
#include "platform/url_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class UrlCacheTest : public vt::testing::TempFolderTest {
 protected:
  std::string Folder() const { return Path(kUrlCacheFolderName); }
};

TEST_F(UrlCacheTest, CommittedEntryIsReadBackWithItsFileTimesAndHeader) {
  // The tab would split the index line and "%20" would turn into a blank if either were stored
  // raw; the index holds "a%09b%2520c".
  const std::string url = "http://example.test/a\tb%20c";
  const std::string file = CreateUrlCacheEntry(Folder(), url, 5, "png");
  ASSERT_FALSE(file.empty());
  // Searching backwards from position 0 can match only there, so this means "starts with".
  EXPECT_EQ(file.rfind(Folder() + "/", 0), 0u);
  EXPECT_EQ(file.substr(file.size() - 4), ".png");
  // WriteFile is given a path relative to Home(), so the home folder and its slash are cut off.
  WriteFile(file.substr(Home().size() + 1), "hello");
  // Several CR LF pairs, which must fit into a single index line.
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n";
  ASSERT_TRUE(CommitUrlCacheEntry(Folder(), url, file, 2000, 1000, 5, header));

  TUrlCacheEntryInfo info;
  ASSERT_TRUE(GetUrlCacheEntryInfo(Folder(), url, info));
  EXPECT_EQ(info.url, url);
  EXPECT_EQ(info.localFile, file);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.expire, 2000u);
  EXPECT_EQ(info.lastModified, 1000u);
  EXPECT_EQ(info.entryType, 5u);
  EXPECT_EQ(info.header, header);
  EXPECT_FALSE(GetUrlCacheEntryInfo(Folder(), "http://example.test/other", info));
}

// Covers replacement and its limits: the old file of the URL goes, while another URL's entry and
// file stay.
TEST_F(UrlCacheTest, NewEntryOfTheSameUrlReplacesTheOldOneAndItsFile) {
  const std::string url = "http://example.test/page";
  const std::string first = CreateUrlCacheEntry(Folder(), url, 0, "html");
  const std::string second = CreateUrlCacheEntry(Folder(), url, 0, "html");
  ASSERT_NE(first, second);
  ASSERT_TRUE(CommitUrlCacheEntry(Folder(), url, first, 1, 1, 1, "a"));
  // `second` was created for `url` but is committed under another one: Create does not tie a file
  // to its URL.
  ASSERT_TRUE(CommitUrlCacheEntry(Folder(), "http://example.test/kept", second, 1, 1, 1, "k"));
  const std::string third = CreateUrlCacheEntry(Folder(), url, 0, "html");
  ASSERT_TRUE(CommitUrlCacheEntry(Folder(), url, third, 2, 2, 1, "b"));

  TUrlCacheEntryInfo info;
  ASSERT_TRUE(GetUrlCacheEntryInfo(Folder(), url, info));
  EXPECT_EQ(info.localFile, third);
  EXPECT_EQ(info.header, "b");
  // Invalid attributes show that the replaced file is gone from the disk.
  EXPECT_EQ(GetFileAttributes(first), kInvalidFileAttributes);
  ASSERT_TRUE(GetUrlCacheEntryInfo(Folder(), "http://example.test/kept", info));
  EXPECT_EQ(info.localFile, second);
}

TEST_F(UrlCacheTest, ExtensionFromOutsideNeverLeavesTheFolder) {
  struct TCase {
    const char* ext;
    const char* suffix;
  };
  // The last case has 26 letters, of which the first 16, "a" to "p", are kept. An empty extension
  // leaves no dot behind.
  for (const TCase& c : {TCase{"../../evil", ".evil"}, TCase{"/etc/passwd", ".etcpasswd"}, TCase{"", ""},
                         TCase{"a.b c", ".abc"}, TCase{"abcdefghijklmnopqrstuvwxyz", ".abcdefghijklmnop"}}) {
    const std::string file = CreateUrlCacheEntry(Folder(), "http://example.test/", 0, c.ext);
    ASSERT_FALSE(file.empty()) << c.ext;
    // The search starts behind the slash that follows the folder, so any further slash would mean
    // a subfolder.
    EXPECT_EQ(file.find('/', Folder().size() + 1), std::string::npos) << c.ext;
    const std::string name = file.substr(Folder().size() + 1);
    const std::string suffix = c.suffix;
    // 16 is the length of the unique part, eight random and eight counter digits.
    EXPECT_EQ(name.size(), 16 + suffix.size()) << c.ext;
    EXPECT_EQ(name.substr(16), suffix) << c.ext;
  }
}

TEST_F(UrlCacheTest, CommitRefusesFilesOutsideTheCacheAndMissingFiles) {
  WriteFile("outside.txt", "x");
  EXPECT_FALSE(CommitUrlCacheEntry(Folder(), "http://example.test/", Path("outside.txt"), 1, 1, 1, ""));
  // The name passes the folder check here; the refusal comes from the file not existing.
  EXPECT_FALSE(CommitUrlCacheEntry(Folder(), "http://example.test/", Folder() + "/missing.txt", 1, 1, 1, ""));
  // This path leads to an existing file, but its folder part ends in "/.." and so differs from the
  // cache folder.
  EXPECT_FALSE(CommitUrlCacheEntry(Folder(), "http://example.test/", Folder() + "/../outside.txt", 1, 1, 1, ""));
  const std::string file = CreateUrlCacheEntry(Folder(), "http://example.test/", 0, "");
  // The file is a proper one, so the empty URL alone causes the refusal.
  EXPECT_FALSE(CommitUrlCacheEntry(Folder(), "", file, 1, 1, 1, ""));
  TUrlCacheEntryInfo info;
  EXPECT_FALSE(GetUrlCacheEntryInfo(Folder(), "http://example.test/", info));
}

TEST_F(UrlCacheTest, DamagedIndexLinesAreSkipped) {
  const std::string url = "http://example.test/good";
  const std::string file = CreateUrlCacheEntry(Folder(), url, 0, "");
  ASSERT_TRUE(CommitUrlCacheEntry(Folder(), url, file, 7, 8, 1, "h"));
  const std::string index = ReadFile(Folder() + "/index");
  // Each added line breaks one rule: a single field instead of six, a file name with a slash, an
  // expiry "1x" that is no number, and a header ending in the cut escape "%4". The good entry
  // before them must survive.
  WriteFile(std::string(kUrlCacheFolderName) + "/index",
            index + "broken line\nhttp://x\t../f\t1\t1\t1\th\nhttp://y\tf\t1x\t1\t1\th\nhttp://z\tf\t1\t1\t1\t%4\n");
  TUrlCacheEntryInfo info;
  EXPECT_TRUE(GetUrlCacheEntryInfo(Folder(), url, info));
  EXPECT_EQ(info.expire, 7u);
  for (const char* bad : {"http://x", "http://y", "http://z"}) EXPECT_FALSE(GetUrlCacheEntryInfo(Folder(), bad, info));
}

// Each of the 90 commits (6 threads with 15 each) rewrites the whole index. If reading and writing
// were not under one lock, a thread would write back an older list and lose entries.
TEST_F(UrlCacheTest, EntriesCommittedFromSeveralThreadsAreAllKept) {
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string url = "http://example.test/" + std::to_string(t) + "/" + std::to_string(i);
        const std::string file = CreateUrlCacheEntry(Folder(), url, 0, "bin");
        EXPECT_TRUE(CommitUrlCacheEntry(Folder(), url, file, 1, 1, 1, url));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const std::string url = "http://example.test/" + std::to_string(t) + "/" + std::to_string(i);
      TUrlCacheEntryInfo info;
      ASSERT_TRUE(GetUrlCacheEntryInfo(Folder(), url, info)) << url;
      // Each header repeats its URL, so a record mixed up with another would show.
      EXPECT_EQ(info.header, url);
    }
  }
}

}  // namespace
}  // namespace vt::platform
