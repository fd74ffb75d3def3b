/*
 * Checks the text-only path helpers against tables of paths with their expected parts, and walks
 * one path up folder by folder until nothing is left.
 */
#include "platform/path_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vt::platform {
namespace {

TEST(PathPartsTest, SplitsAtTheLastSeparator) {
  struct TCase {
    std::string_view path, separators;
    std::string_view withSeparator, folder, name;
  };
  const TCase cases[] = {
      {"/a/b/c.jpg", "/", "/a/b/", "/a/b", "c.jpg"},
      {"a/b/", "/", "a/b/", "a/b", ""},
      {"c.jpg", "/", "", "", "c.jpg"},
      {"/c.jpg", "/", "/", "", "c.jpg"},
      {"", "/", "", "", ""},
      {"a\\b/c\\d.jpg", "/", "a\\b/", "a\\b", "c\\d.jpg"},      // a backslash is a letter in our names
      {"a\\b/c\\d.jpg", "/\\", "a\\b/c\\", "a\\b/c", "d.jpg"},  // and a separator where asked
      {"C:\\d.jpg", "/\\", "C:\\", "C:", "d.jpg"},
      {"a/b\\c", "\\/", "a/b\\", "a/b", "c"},  // the set in either order
      {"a/", "/\\", "a/", "a", ""},
      {"/a/b", "", "", "", "/a/b"},  // no separator asked for: no folder
  };
  for (const TCase& c : cases) {
    // Names the case in a failure message, since the checks below share the same lines for all
    // rows.
    SCOPED_TRACE(std::string(c.path) + " with " + std::string(c.separators));
    EXPECT_EQ(FolderWithSeparator(c.path, c.separators), c.withSeparator);
    EXPECT_EQ(FolderOf(c.path, c.separators), c.folder);
    EXPECT_EQ(NameOf(c.path, c.separators), c.name);
  }
}

TEST(PathPartsTest, TheFolderOfTheFolderEndsOnEmpty) {
  std::string folder = "/a/b/c.jpg";
  int steps = 0;
  // The first step is taken before counting, so "/a/b" counts 1, "/a" counts 2 and the empty text
  // ends the loop; the bound of 10 stops a folder that never shrinks.
  for (folder = FolderOf(folder); !folder.empty() && steps < 10; folder = FolderOf(folder)) ++steps;
  EXPECT_EQ(steps, 2);  // "/a/b", "/a"
}

TEST(PathPartsTest, FolderToOpenIsNeverEmpty) {
  // A path without "/" gives ".", and one with only a backslash counts as such.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b/c.jpg", "/a/b"}, {"/c.jpg", "/"}, {"c.jpg", "."}, {"", "."}, {"a/", "a"}, {"a\\b", "."},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(FolderToOpen(path), folder) << path;
}

}  // namespace
}  // namespace vt::platform
