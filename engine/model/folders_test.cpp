/*
 * Builds small folder trees and checks the IID search, the stream round trip of a folder with its
 * children, and the joining of local paths. The fixture's helpers make root folders holding one
 * project per given IID, so the search sees them through FolderList. The stream test goes the
 * other way: it writes a free-standing folder to lines, reads those back and compares both the
 * objects and the text.
 */
#include "engine/model/folders.h"

#include <gtest/gtest.h>

#include "engine/model/engine_test_support.h"

namespace vt::engine {
namespace {

using testing::EngineTest;

class FoldersTest : public EngineTest {};

TEST_F(FoldersTest, FindProjectByIIDWalksDepthFirst) {
  TDContainer& first = AddRootFolder({1});
  auto inner = std::make_unique<TDContainer>();
  auto deep = std::make_unique<TDClass>();
  deep->IID = 3;
  TDClass* deepProject = deep.get();
  inner->AddChild(std::move(deep));
  // The project already in `first` is child 0, so this folder becomes child 1, the index used
  // below.
  first.AddChild(std::move(inner));
  TDContainer& second = AddRootFolder({3, 4});

  EXPECT_EQ(FindProjectByIID(3), deepProject);  // the nested one comes first
  EXPECT_EQ(FindProjectByIID(4), &ProjectAt(second, 1));
  EXPECT_EQ(deepProject->Folder, dynamic_cast<TDContainer*>(first.Children[1].get()));
  EXPECT_EQ(FindProjectByIID(9), nullptr);
  // A project really holds -1 now, so a null result shows that the value is refused and not merely
  // absent.
  ProjectAt(first, 0).IID = -1;
  EXPECT_EQ(FindProjectByIID(-1), nullptr);
  EXPECT_TRUE(IIDInUse(4));
  EXPECT_FALSE(IIDInUse(5));
}

TEST_F(FoldersTest, FolderStreamRoundTripAndIdentity) {
  TDContainer folder;
  folder.Caption = "Pictures";
  folder.Dir = "/pics/";
  folder.Expanded = true;
  folder.Descr = "holiday";
  folder.AddChild(std::make_unique<TDContainer>());
  auto project = std::make_unique<TDClass>();
  project->ResetDefaults();
  project->IID = 50;
  project->RSrvsIn = {"a.example", " o"};  // current-format lists read back unchanged
  folder.AddChild(std::move(project));

  const auto text = WrittenLines(folder);
  auto back = ReadAs<TDContainer>(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Caption, "Pictures");
  EXPECT_TRUE(back->Expanded);
  EXPECT_EQ(back->Descr, "holiday");
  ASSERT_EQ(back->Children.size(), 2u);
  EXPECT_EQ(dynamic_cast<TDClass&>(*back->Children[1]).Folder, back.get());
  EXPECT_EQ(WrittenLines(*back), text);
  // Every folder has its own identity, whatever its address.
  EXPECT_NE(back->Serial(), folder.Serial());

  auto dir = ReadAs<TDContainer>({"[Object]", "Type=1", "Dir= /a /b", "Count=5", "[Object]", "Type=0"});
  EXPECT_EQ(dir->Dir, "/a/b/");
  EXPECT_EQ(dir->Children.size(), 1u);  // the stream ended before Count children
}

TEST_F(FoldersTest, JoinLocalPath) {
  Params().DefaultPage = "default.htm";
  // Positions count from 1 in `path`. For "/host//a.html" with "/dl/", 9 points at the dot: the
  // prefix moves it to 13 and two dropped separators bring it to 11. Position 7 is a dropped
  // separator itself, so it ends at 10, on the "a" that follows.
  struct TCase {
    std::string path, prefix;
    int32_t pos1, pos2;
    std::string expected;
    int32_t expected1, expected2;
  } cases[] = {
      {"host/dir/", "/dl/", 0, 0, "/dl/host/dir/default.htm", 0, 0},
      {"host\\a.html", "/dl\\", 6, 0, "/dl/host/a.html", 10, 0},
      {"/host//a.html", "/dl/", 7, 9, "/dl/host/a.html", 10, 11},
      {"//server/share/a", "", 3, 0, "//server/share/a", 3, 0},
      {"a///b", "", 5, 1, "a/b", 3, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.prefix + c.path);
    std::string path = c.path;
    int32_t pos1 = c.pos1, pos2 = c.pos2;
    JoinLocalPath(path, c.prefix, pos1, pos2);
    EXPECT_EQ(path, c.expected);
    EXPECT_EQ(pos1, c.expected1);
    EXPECT_EQ(pos2, c.expected2);
  }
}

}  // namespace
}  // namespace vt::engine
