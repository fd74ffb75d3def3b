/*
 * Checks the text functions against fixed inputs and the temporary names against real files. The
 * naming tests pass the thread id in, so that the expected names can be written down. The last
 * test lets four threads and a second process compete for names under one prefix, then uses the
 * next free counter to prove how many were taken.
 */
#include "tables/base/path_helpers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

TEST(PathHelpersTest, Table) {
  // The expected texts here and below assume a platform whose delimiter is "/".
  EXPECT_EQ(NormalizePathDelimiters("a\\b/c"), "a/b/c");
  struct {
    const char* name;
    const char* extension;
    const char* expected;
  } removes[] = {
      {"/x.y/name", ".DAT", "/x.y/name"},  // the last "." stands before the last delimiter
      {"/x/a.dat", ".DAT", "/x/a"},       {"/x/a.idx", ".DAT", "/x/a.idx"}, {"/x/a.idx", "", "/x/a"}, {"a", "", "a"},
  };
  // An empty extension means "cut whichever is there", so "/x/a.idx" loses ".idx" with "" but
  // keeps it with ".DAT".
  for (const auto& c : removes) EXPECT_EQ(RemoveFileExt(c.name, c.extension), c.expected);
  EXPECT_EQ(ChangeOrAddFileExt("a.dat", ".DAT", ".IBK"), "a.IBK");
  EXPECT_EQ(ChangeOrAddFileExt(" A ", ".DAT", ".IBK"), "A.IBK");
  EXPECT_EQ(ChangeOrAddFileExt("A.IDX", ".DAT", ".IBK"), "A.IDX.IBK");
  EXPECT_EQ(AddTrailingBackslash(" /db "), "/db/");
  EXPECT_EQ(AddTrailingBackslash("/db/"), "/db/");
  EXPECT_EQ(AddTrailingBackslash("  "), "");
  // The blank goes first, which exposes the last slash; only that one is removed.
  EXPECT_EQ(RemoveTrailingBackslash("/db// "), "/db/");
  EXPECT_EQ(RemoveLeadingBackslash("//db"), "/db");
  EXPECT_EQ(RemoveTrailingBackslashes("/db//"), "/db");
  EXPECT_EQ(RemoveLeadingBackslashes("//db"), "db");
  EXPECT_EQ(TrimBackslashes(" //db// "), "db");
  EXPECT_TRUE(ContainsPath(""));
  EXPECT_TRUE(ContainsPath("c:x"));
  EXPECT_TRUE(ContainsPath("a/b"));
  EXPECT_FALSE(ContainsPath("urls"));
  EXPECT_EQ(ExtractBareFileName("/db/URLs.dat"), "URLs");
  EXPECT_EQ(ExtractBareFileName("/db.d/URLs", ".DAT"), "URLs");
}

class TempNameTest : public vt::testing::TempFolderTest {};

TEST_F(TempNameTest, NamesFollowTheThreadAndCounter) {
  std::string first = MakeTempFileName(Home(), ".DAT", {}, 1234567);
  EXPECT_EQ(first, Path("123450.DAT"));
  EXPECT_EQ(ReadFile(first), "");  // created, empty
  // The file of the first call still exists, so counter 0 is refused and 1 is used.
  EXPECT_EQ(MakeTempFileName(Home(), ".DAT", {}, 1234567), Path("123451.DAT"));
  EXPECT_EQ(MakeTempFileName(Home(), ".DAT", {}, -42), Path("420.DAT"));
  // A claim of the caller's own (an in-memory file list) decides instead.
  std::set<std::string> taken = {Path("991.DAT")};
  // insert reports false for a name already in the set, so looking up and taking are one step.
  auto claim = [&](const std::string& name) { return taken.insert(name).second; };
  EXPECT_EQ(MakeTempFileName(Home(), ".DAT", claim, 99), Path("990.DAT"));
  // Counter 0 went to the call before and 1 was in the set from the start, which leaves 2.
  EXPECT_EQ(MakeTempFileName(Home(), ".DAT", claim, 99), Path("992.DAT"));
  // Opening fails for want of the folder, not because the name exists, so the search stops at the
  // first counter.
  EXPECT_EQ(MakeTempFileName(Path("missing"), ".DAT", {}, 1), "");
}

// Threads and processes that share a thread-id prefix never get one name.
TEST_F(TempNameTest, ConcurrentCallersGetDistinctNames) {
  vt::testing::TChildProcess child;
  std::string childName;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    // Waits for the parent's message, so that the child's calls overlap with those of the threads.
    self.Receive();
    for (int i = 0; i < 50; ++i) MakeTempFileName(Home(), ".tmp", {}, 77);
    return 0;
  }));
  std::mutex lock;
  std::set<std::string> names;
  int total = 0;
  std::vector<std::thread> threads;
  child.Send('g');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::string name = MakeTempFileName(Home(), ".tmp", {}, 77);
        // Taken only after the name is made: holding it during the call would line the threads up
        // and hide a clash.
        std::lock_guard<std::mutex> guard(lock);
        names.insert(name);
        ++total;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(child.Wait(), 0);
  // The set swallows duplicates, so 200 entries from 200 calls mean that no name came twice.
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(total, 200);
  // The child's 50 took names of their own: 250 files in all.
  EXPECT_EQ(MakeTempFileName(Home(), ".tmp", {}, 77), Path("77250.tmp"));
}

}  // namespace
}  // namespace vt::tables
