// The bookmarks menu built from fixture profile trees of every source in a
// temporary home, its places named in the test's own registry store.
#include "ui/main/bookmarks/bookmark_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "platform/registry.h"
#include "tests/support/temp_folder.h"
#include "ui/main/bookmarks/bookmark_files.h"

namespace vt::ui::bookmark_sources_test {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::TRegRoot;

// Fixture for both kinds of test here: Menu() runs the whole path from the registry store to the
// tree, Parsed() runs one reader on one file. Either way the tree is compared as text, where two
// blanks of indent mean one level, brackets a sub-menu and angle brackets an address.
class BookmarkSourcesTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // No source of the machine's own user can leak in: AppData is the fixture's.
    SetShellFolder("AppData", Path("appdata") + "/");
  }

  static void SetShellFolder(const std::string& name, const std::string& folder) {
    // ASSERT_TRUE returns from this helper only, so after a failure the calling test goes on and
    // fails at its own checks.
    ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, kShellFoldersKey, name, folder));
  }
  // The menu of the `browsers` sources as text (DumpBookmarkTree).
  static std::string Menu(uint32_t browsers, int maxItems = 0) {
    TBookmarkSourceOptions options;
    options.Browsers = browsers;
    // The default of 0 stands for no limit, so tests that pass nothing see each menu in one piece.
    options.Shape.MaxItemsPerMenu = maxItems;
    // The tree is a temporary that lives to the end of this statement, long enough for the dump to
    // be made.
    return DumpBookmarkTree(*BuildBookmarkTree(options));
  }
  // One reader's result on a fixture file.
  using TReader = bool (*)(const std::string&, TBookmarkLevel&, const TBookmarkImages&);
  std::string Parsed(TReader reader, const std::string& text) const {
    // Each call overwrites the same file, so log lines of several calls in one test name the same
    // path.
    WriteFile("store.txt", text);
    TBookmarkNode root;
    TMenuShape shape;
    TBookmarkLevel level(root, shape);
    // Demands success, so Parsed() suits only files that can be read; refused files are tested by
    // calling the reader directly.
    EXPECT_TRUE(reader(Path("store.txt"), level, {}));
    return DumpBookmarkTree(root);
  }
  // Lines of the trace log that contain `text`.
  static int LoggedLines(const std::string& text) {
    // The log may already hold lines from earlier calls, so tests take a count before the step and
    // compare it with the count after, unless the text contains a path that makes it unique.
    const std::string log = ReadFile(foundation::WideToUtf8(foundation::TraceLogPath()));
    int count = 0;
    // Counts occurrences of `text`, which equals the number of lines as long as a line contains it
    // once.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  // The section line is needed as well: an address counts only when "URL=" follows a line break.
  static std::string Shortcut(const std::string& url) { return "[InternetShortcut]\r\nURL=" + url + "\r\n"; }
  // Wraps `body` in the outer list of a bookmark file, so its entries belong to the top level of
  // the menu.
  static std::string NetscapeFile(const std::string& body) {
    return "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<DL><p>\n" + body + "</DL><p>\n";
  }
};

// --- captions and the continuation rule

TEST_F(BookmarkSourcesTest, CaptionsAreFittedAndEscapedAmpersandsShowOnce) {
  // 36 + 7 + 37 = 80 characters. Fitting keeps the first 36 and the last 37 with "..." between
  // them, 76 in all, so exactly the seven "m" disappear; the 75 characters of the next case stay
  // whole.
  const std::string eighty = std::string(36, 'a') + std::string(7, 'm') + std::string(37, 'z');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {eighty, std::string(36, 'a') + "..." + std::string(37, 'z')},
      {std::string(75, 'x'), std::string(75, 'x')},
      {"Tom &amp; Jerry", "Tom && Jerry"},
      {"&amp;&amp;", "&&&&"},
      // Characters, not bytes: 80 Cyrillic letters are cut between letters.
      {[] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "\xD0\x96";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 36; ++i) s += "\xD0\x96";
         s += "...";
         for (int i = 0; i < 37; ++i) s += "\xD0\x96";
         return s;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(FitCaption(c.in), c.out) << c.in;
}

TEST_F(BookmarkSourcesTest, MaxItemsPerMenuFollowsTheScreenAndTheMenuBar) {
  struct Case {
    int bar, screen, items;
  } cases[] = {
      {20, 800, 29},  // 800 / 24 - 4
      {25, 900, 26},  // 900 / 30 - 4
      {20, 160, 0},   // 160 / 24 - 4 = 2: too few, no continuation
      {20, 168, 3},  {0, 800, 0}, {20, 0, 0},
  };
  // The row with 168 marks the lower edge: 168 / 24 - 4 = 3 is kept, while the 2 of the row before
  // it becomes 0. A bar or screen height of 0 must give 0 as well, without a division by it.
  for (const Case& c : cases) EXPECT_EQ(ComputeMaxItemsPerMenu(c.bar, c.screen), c.items) << c.bar << " " << c.screen;
}

// The entries of each level of a ">>" chain, the chain followed to its end.
std::vector<int> ChainSizes(const TBookmarkNode& level) {
  // Gives one number per level of the chain, so a test can see both how full each menu is and that
  // no entry was lost. The ">>" entries themselves are not counted.
  std::vector<int> sizes;
  for (const TBookmarkNode* at = &level; at != nullptr;) {
    const TBookmarkNode* next = nullptr;
    int entries = 0;
    for (const auto& child : at->Children) {
      if (child->Caption == kMoreCaption) {
        // A non-fatal check, since ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(child.get(), at->Children.back().get()) << "\">>\" comes last";
        next = child.get();
      } else {
        ++entries;
      }
    }
    // The last level has no ">>" child, so `next` stays null and the loop ends after its count is
    // stored.
    sizes.push_back(entries);
    at = next;
  }
  return sizes;
}

TEST_F(BookmarkSourcesTest, AHundredShortcutsAtTwentyFivePerMenuChainOnThroughContinuations) {
  SetShellFolder("Favorites", Path("fav"));
  // The numbers are padded to three digits so that sorting by name gives the numeric order the
  // checks below rely on.
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "fav/Site %03d.url", i);
    WriteFile(name, Shortcut("http://example.org/" + std::to_string(i)));
  }
  TBookmarkSourceOptions options;
  options.Browsers = tbMSIE;
  // Of the 25 places ">>" takes one, which leaves 24 shortcuts a level: four full levels hold 96
  // and the fifth the remaining 4.
  options.Shape.MaxItemsPerMenu = 25;
  const auto tree = BuildBookmarkTree(options);
  // Fatal, because the next line would otherwise index into an empty list.
  ASSERT_EQ(tree->Children.size(), 1u);
  const TBookmarkNode& ie = *tree->Children[0];
  EXPECT_EQ(ie.Caption, "MS IE Favorites");
  EXPECT_EQ(ChainSizes(ie), (std::vector<int>{24, 24, 24, 24, 4}));
  // In order, nothing lost: the first level ends at 023, the next starts at 024.
  EXPECT_EQ(ie.Children[23]->Caption, "Site 023");
  // Children[24] is the ">>" entry behind the 24 shortcuts, and its first child continues the
  // list.
  EXPECT_EQ(ie.Children[24]->Children[0]->Caption, "Site 024");

  // MaxItemsPerMenu is still 25 here, so this shows that the switch alone turns the splitting off.
  options.Shape.SplitLongMenus = false;
  EXPECT_EQ(ChainSizes(*BuildBookmarkTree(options)->Children[0]), (std::vector<int>{100}));
}

// --- favourites folder

TEST_F(BookmarkSourcesTest, FavouritesListFoldersThenShortcutsSortedOnceEachWithoutCase) {
  // Names differ in case, in extension and in whether they have a usable address, so that each
  // rule of the folder reader decides at least one file.
  SetShellFolder("Favorites", Path("fav"));
  struct File {
    const char* path;
    std::string text;
  } files[] = {
      {"fav/beta.url", Shortcut("http://b.example/")},
      {"fav/Alpha.url", "[InternetShortcut]\nurl=http://a.example/x?y=1\n"},
      {"fav/ALPHA.URL", Shortcut("http://other.example/")},       // the same name but for case
      {"fav/nourl.url", "[InternetShortcut]\nIconFile=x.ico\n"},  // no url= line
      {"fav/blank.url", "[InternetShortcut]\nURL=\n"},            // nothing after it
      {"fav/firstline.url", "URL=http://first.example/\n"},       // not after a line break
      {"fav/nul.url", "[X]\r\nURL=http://nul.example/\0rest\n"s},
      {"fav/notes.txt", Shortcut("http://txt.example/")},  // not a shortcut
      {"fav/zeta/inner.url", Shortcut("http://inner.example/")},
      {"fav/Mid/deep/leaf.url", Shortcut("http://leaf.example/")},
      {"fav/.hidden/secret.url", Shortcut("http://hidden.example/")},
  };
  // "Alpha.url" and "ALPHA.URL" can lie side by side only on a file system that tells case apart,
  // which this test needs.
  for (const File& f : files) WriteFile(f.path, f.text);
  // A folder without shortcuts still appears in the menu.
  fs::create_directories(Path("fav/empty"));
  // "empty" before "Mid" shows sorting without case, as plain byte order would put the capital
  // first. Of the two alphas only "ALPHA" remains, with its own address. The address of "nul" ends
  // at the zero byte. Files without an address after a line break, the text file and the hidden
  // folder are absent.
  EXPECT_EQ(Menu(tbMSIE),
            "[MS IE Favorites]\n"
            "  [empty]\n"
            "  [Mid]\n"
            "    [deep]\n"
            "      leaf <http://leaf.example/>\n"
            "  [zeta]\n"
            "    inner <http://inner.example/>\n"
            "  ALPHA <http://other.example/>\n"
            "  beta <http://b.example/>\n"
            "  nul <http://nul.example/>\n");
}

TEST_F(BookmarkSourcesTest, AMissingFavouritesFolderAddsNothing) {
  // Two ways to have no folder: here the store has no value at all, below it has one that names
  // nothing on disk.
  EXPECT_EQ(Menu(tbMSIE), "");
  SetShellFolder("Favorites", Path("nowhere"));
  EXPECT_EQ(Menu(tbMSIE), "");
}

TEST_F(BookmarkSourcesTest, FavouritesNestedTooDeepEndAtTheDepthLimitWithOneLogLine) {
  SetShellFolder("Favorites", Path("fav"));
  std::string folder = "fav";
  // Puts one page into each of 70 nested folders, its address numbered by the depth of its folder,
  // so the dump shows exactly where reading stopped.
  for (int i = 0; i < 70; ++i) {
    folder += "/d";
    WriteFile(folder + "/page.url", Shortcut("http://level" + std::to_string(i + 1) + ".example/"));
  }
  const int before = LoggedLines("nested deeper than 64 levels");
  const std::string menu = Menu(tbMSIE);
  // Level 64 is the last one shown and 65 the first one skipped, which pins the limit from both
  // sides.
  EXPECT_NE(menu.find("<http://level64.example/>"), std::string::npos);
  EXPECT_EQ(menu.find("<http://level65.example/>"), std::string::npos);
  EXPECT_EQ(LoggedLines("nested deeper than 64 levels skipped in " + Path("fav")), 1);
  // Six levels lie beyond the limit, but the log gains only one line for the whole folder.
  EXPECT_EQ(LoggedLines("nested deeper than 64 levels"), before + 1);
}

TEST_F(BookmarkSourcesTest, FavouriteLinksBackToTheirOwnFoldersAreLeftOut) {
  SetShellFolder("Favorites", Path("fav"));
  WriteFile("fav/top.url", Shortcut("http://top.example/"));
  WriteFile("fav/sub/inner.url", Shortcut("http://inner.example/"));
  WriteFile("shared/common.url", Shortcut("http://common.example/"));
  // Two links to the root and one to the parent would make the menu double at every level.
  fs::create_directory_symlink(Path("fav"), Path("fav/sub/root1"));
  // Beside the first link to the root, so that the loops branch; a reader that followed them would
  // visit both again on every level.
  fs::create_directory_symlink(Path("fav"), Path("fav/sub/root2"));
  fs::create_directory_symlink(Path("fav/sub"), Path("fav/sub/self"));
  // A link to a folder outside the tree is an ordinary folder, also when seen twice.
  fs::create_directory_symlink(Path("shared"), Path("fav/shared1"));
  fs::create_directory_symlink(Path("shared"), Path("fav/sub/shared2"));
  const int before = LoggedLines("3 folder link(s) back into the tree left out of " + Path("fav"));
  // The three links back are missing altogether, without an empty sub-menu in their place, while
  // both links to "shared" list its content.
  EXPECT_EQ(Menu(tbMSIE),
            "[MS IE Favorites]\n"
            "  [shared1]\n"
            "    common <http://common.example/>\n"
            "  [sub]\n"
            "    [shared2]\n"
            "      common <http://common.example/>\n"
            "    inner <http://inner.example/>\n"
            "  top <http://top.example/>\n");
  // All three links are reported together in one line.
  EXPECT_EQ(LoggedLines("3 folder link(s) back into the tree left out of " + Path("fav")), before + 1);
}

// --- bookmark files

TEST_F(BookmarkSourcesTest, ABookmarkFileGivesFoldersBookmarksAndSeparators) {
  const std::string eighty(80, 'T');
  // The addresses come in double quotes, in single quotes with a blank inside, bare and ended by a
  // blank, and with blanks around "=". An empty address is kept as a bookmark, while an anchor
  // without ">" is not.
  const std::string text = NetscapeFile(
      "    <DT><H3 ADD_DATE=\"1\" FOLDED>News &amp; Views</H3>\n"
      "    <DL><p>\n"
      "        <DT><A HREF=\"http://news.example/\" ADD_DATE=\"2\">Daily</A>\n"
      "        <DT><H3>Empty</H3>\n"
      "        <DL><p>\n"
      "        </DL><p>\n"
      "    </DL><p>\n"
      "    <HR>\n"
      "    <DT><A HREF='http://single.example/a b' ICON=\"x\">Single quoted</A>\r\n"
      "    <DT><A HREF=http://bare.example/ LAST_VISIT=3>Bare</A>\n"
      "    <DT><A HREF = \"http://spaced.example/\">Spaced</A>\n"
      "    <DT><A HREF=\"http://long.example/\">" +
      eighty +
      "</A>\n"
      "    <DT><A HREF=\"\">Nowhere</A>\n"
      "    <DT><A HREF=\"http://untitled.example/\"\n"  // no ">" after the address: no bookmark
      "    <DT><a href=\"http://lower.example/\">lower case tags</a>\n"
      "    <DD>A description line\n");
  // The appended anchor lies behind the closing tag and has no line break after it. The expected
  // text has no entry for it, nor for the lower-case anchor.
  EXPECT_EQ(Parsed(&ParseBookmarkFile, text + "<DT><A HREF=\"http://after-last-break.example/\">X</A>"),
            "[News && Views]\n"
            "  Daily <http://news.example/>\n"
            "  [Empty]\n"
            "Single quoted <http://single.example/a b>\n"
            "Bare <http://bare.example/>\n"
            "Spaced <http://spaced.example/>\n" +
                std::string(36, 'T') + "..." + std::string(37, 'T') + " <http://long.example/>\n" + "Nowhere <>\n");
}

TEST_F(BookmarkSourcesTest, ASeparatorCountsAndStartsAContinuationGroup) {
  // Goes through the Navigator source instead of Parsed(), which always uses the default shape and
  // so cannot set a limit of entries.
  WriteFile("nav/bookmark.htm", NetscapeFile("<DT><A HREF=\"http://1.example/\">one</A>\n"
                                             "<DT><A HREF=\"http://2.example/\">two</A>\n<HR>\n"
                                             "<DT><A HREF=\"http://3.example/\">three</A>\n"));
  ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, "Software\\Netscape\\Netscape Navigator\\Bookmark List",
                                     "File Location", Path("nav/bookmark.htm")));
  // Three entries a level: the separator is the third and opens the group.
  EXPECT_EQ(Menu(tbNavigator, 3),
            "[Navigator Favorites]\n"
            "  one <http://1.example/>\n"
            "  two <http://2.example/>\n"
            "  ---\n"
            "  [>>]\n"
            "    three <http://3.example/>\n");
}

TEST_F(BookmarkSourcesTest, TenThousandNestedFoldersLoadShowingSixtyFourLevelsAndWhatFollows) {
  std::string body;
  // Each folder holds a bookmark too, so the skipped levels have content that must go with them.
  for (int i = 0; i < 10000; ++i) body += "<DT><H3>f</H3>\n<DL><p>\n<DT><A HREF=\"http://deep.example/\">d</A>\n";
  // Every folder is closed again, which puts the bookmark that follows back on the top level.
  for (int i = 0; i < 10000; ++i) body += "</DL><p>\n";
  body += "<DT><A HREF=\"http://after.example/\">after</A>\n";
  const int before = LoggedLines("nested deeper than 64 levels");
  const std::string menu = Parsed(&ParseBookmarkFile, NetscapeFile(body));
  int folders = 0;
  // Folders print as "[f]", so counting that text counts the folders that reached the menu.
  for (size_t at = menu.find("[f]"); at != std::string::npos; at = menu.find("[f]", at + 1)) ++folders;
  // Equality checks both directions: no level beyond the limit is shown and none below it is lost.
  EXPECT_EQ(folders, kMaxBookmarkDepth);
  // The level after the skipped folders is read as before.
  EXPECT_NE(menu.find("\nafter <http://after.example/>\n"), std::string::npos);
  // 9,936 folders are skipped here, yet the file gets a single line.
  EXPECT_EQ(LoggedLines("nested deeper than 64 levels"), before + 1);
}

TEST_F(BookmarkSourcesTest, UnreadableOrEmptyBookmarkFilesAddNothing) {
  TBookmarkNode root;
  TMenuShape shape;
  // One level serves all the attempts, so the last check catches an entry added by any of them.
  TBookmarkLevel level(root, shape);
  EXPECT_FALSE(ParseBookmarkFile(Path("missing.htm"), level, {}));
  WriteFile("empty.htm", "");
  // An empty file can be read but still counts as a failure for this reader.
  EXPECT_FALSE(ParseBookmarkFile(Path("empty.htm"), level, {}));
  fs::create_directories(Path("folder.htm"));
  // A store grown beyond any real list is not read, and the log says so.
  WriteFile("huge.htm", NetscapeFile("<DT><A HREF=\"http://huge.example/\">huge</A>\n"));
  // One byte above the limit, the smallest size that is refused; a file of exactly
  // kMaxBookmarkStoreSize would still be read. The valid bookmark at its start must not show up
  // either.
  fs::resize_file(Path("huge.htm"), kMaxBookmarkStoreSize + 1);
  const int before = LoggedLines(Path("huge.htm") + " left out");
  EXPECT_FALSE(ParseBookmarkFile(Path("huge.htm"), level, {}));
  EXPECT_EQ(LoggedLines(Path("huge.htm") + " left out"), before + 1);
  // The path exists but is a folder, so an existence test alone would not be enough to refuse it.
  EXPECT_FALSE(ParseBookmarkFile(Path("folder.htm"), level, {}));
  EXPECT_TRUE(root.Children.empty());
}

TEST_F(BookmarkSourcesTest, MalformedFilesKeepWhatTheyCouldReadAndLogTheRest) {
  // Each text has exactly one fault, at its end, because the check below looks for a count of 1.
  // Being counted as malformed does not always mean being lost: the open folder and the favourite
  // without an address are still in the menu.
  struct Case {
    const char* what;
    TReader reader;
    std::string text;
    std::string menu;
  } cases[] = {
      {"an anchor cut short", &ParseBookmarkFile,
       NetscapeFile("<DT><A HREF=\"http://ok.example/\">ok</A>\n<DT><A HREF=\"http://cut.example/\"\n"),
       "ok <http://ok.example/>\n"},
      {"a folder never closed", &ParseBookmarkFile,
       "<DL><p>\n<DT><H3>Open</H3>\n<DL><p>\n<DT><A HREF=\"http://in.example/\">in</A>\n",
       "[Open]\n  in <http://in.example/>\n"},
      {"a hot-list block cut by the end", &ParseOperaHotList,
       "#URL\n\tNAME=ok\n\tURL=http://ok.example/\n\n#URL\n\tID=9", "ok <http://ok.example/>\n"},
      {"a favourite cut by the end", &ParseMsnFavorites,
       "<favorite><title>ok</title><href>http://ok.example/</href></favorite><favorite><title>cut</title>",
       "ok <http://ok.example/>\ncut <>\n"},
      {"a folder without a title", &ParseMsnFavorites,
       "<favorite><title>ok</title><href>http://ok.example/</href></favorite><favfolder id=\"1\">",
       "ok <http://ok.example/>\n"},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, since all of them write "store.txt" and log the same line.
    const int before = LoggedLines("1 malformed entry left out of " + Path("store.txt"));
    EXPECT_EQ(Parsed(c.reader, c.text), c.menu) << c.what;
    EXPECT_EQ(LoggedLines("1 malformed entry left out of " + Path("store.txt")), before + 1) << c.what;
  }
  // A sound file logs nothing.
  const int before = LoggedLines("malformed");
  Parsed(&ParseBookmarkFile, NetscapeFile("<DT><A HREF=\"http://ok.example/\">ok</A>\n"));
  EXPECT_EQ(LoggedLines("malformed"), before);
}

// --- profiles

TEST_F(BookmarkSourcesTest, ProfileListsResolveRelativeAndAbsolutePaths) {
  const std::string bookmarks = NetscapeFile("<DT><A HREF=\"http://fx.example/\">fx</A>\n");
  WriteFile("appdata/Mozilla/FireFox/Profiles/rel.default/bookmarks.html", bookmarks);
  WriteFile("appdata/Mozilla/FireFox/Profiles/upper/bookmarks.html", bookmarks);
  WriteFile("elsewhere/abs/bookmarks.html", bookmarks);
  // The sections cover a relative path, other letter case and order of keys, an absolute path, a
  // relative path without "IsRelative=1" and a missing file. "IsRelative" stands before the line
  // that completes name and path, as the reader requires.
  WriteFile("appdata/Mozilla/FireFox/profiles.ini",
            "[General]\nStartWithLastProfile=1\n\n"
            "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/rel.default\n\n"
            "[Profile1]\nISRELATIVE=1\nname=Shouting\nPATH=Profiles/upper\n\n"
            "[Profile2]\nName=absolute\nPath=" +
                Path("elsewhere/abs") +
                "\n\n"
                "[Profile3]\nName=relative but written absolute\nPath=Profiles/upper\n\n"
                "[Profile4]\nName=gone\nIsRelative=1\nPath=Profiles/missing\n");
  // The fourth profile is missing although its folder exists below the base: without
  // "IsRelative=1" its path is taken as written and not joined to the base.
  EXPECT_EQ(Menu(tbFireFox),
            "[Mozilla FireFox Favorites]\n"
            "  [default]\n    fx <http://fx.example/>\n"
            "  [Shouting]\n    fx <http://fx.example/>\n"
            "  [absolute]\n    fx <http://fx.example/>\n");

  // The same list in the other family's folder, under its own caption.
  fs::create_directories(Path("appdata/Netscape"));
  // The parent folder has to exist before the rename. Moving the whole folder takes the list and
  // the relative profiles along together.
  fs::rename(Path("appdata/Mozilla/FireFox"), Path("appdata/Netscape/NSB"));
  EXPECT_EQ(Menu(tbFireFox), "");
  // The caption line is 23 characters long with its line break; only it is compared, as the
  // profiles were checked above.
  EXPECT_EQ(Menu(tbNetscape8).substr(0, 23), "[Netscape 8 Favorites]\n");
}

TEST_F(BookmarkSourcesTest, OlderNetscapeProfilesComeFromTheStoreAndTheProfileRegistries) {
  const std::string bookmarks = NetscapeFile("<DT><A HREF=\"http://ns.example/\">ns</A>\n");
  WriteFile("users/jane/bookmark.htm", bookmarks);
  WriteFile("users/mary_ann_lee/bookmark.htm", bookmarks);
  WriteFile("n6/Profiles/john_smith/x1y2.slt/bookmarks.html", bookmarks);
  const std::string users = "Software\\Netscape\\Netscape Navigator\\Users";
  // The caption of a user from the store is the name of the key, "Jane", not that of the folder.
  ASSERT_TRUE(platform::RegSetString(TRegRoot::kLocalMachine, users + "\\Jane", "DirRoot", Path("users/jane")));
  // This folder does not exist, so the user must be left out without disturbing the others.
  ASSERT_TRUE(platform::RegSetString(TRegRoot::kLocalMachine, users + "\\Nobody", "DirRoot", Path("users/none")));
  // The profile registry names Jane's folder again (listed once) and Mary Ann's.
  SetShellFolder("Windows", Path("windows"));
  // The first key starts at 5 and is 15 long, so the search for the folder begins at 20, passes
  // two zero bytes and finds it at 22. The second key is in capitals and has one zero byte, which
  // tests both the lower-case search and the varying gap.
  WriteFile("windows/nsreg.dat", "head\0ProfileLocation\0\0"s + Path("users/jane") + "\0PROFILELOCATION\0"s +
                                     Path("users/mary_ann_lee") + "\0tail"s);
  // The absolute path counts because a zero byte comes right before its slash. "C:\Nowhere\x" is
  // recognized by its drive letter, but has no bookmark file and adds nothing.
  WriteFile("appdata/Mozilla/registry.dat",
            "\0\0name\0"s + Path("n6/Profiles/john_smith/x1y2.slt") + "\0C:\\Nowhere\\x\0"s);
  // Jane appears once although both places name her folder. The Netscape 6 caption comes from
  // "john_smith", the folder above "x1y2.slt".
  EXPECT_EQ(Menu(tbCommunicator | tbNetscape6),
            "[Communicator Users Favorites]\n"
            "  [Jane]\n    ns <http://ns.example/>\n"
            "  [Mary Ann Lee]\n    ns <http://ns.example/>\n"
            "[Netscape 6 - 7 Users Favorites]\n"
            "  [John Smith]\n    ns <http://ns.example/>\n");
  // Each member reads only its own part.
  EXPECT_EQ(Menu(tbNetscape6).find("Communicator"), std::string::npos);
}

// --- hot lists

TEST_F(BookmarkSourcesTest, HotListBlocksBecomeFoldersAndBookmarks) {
  // The dump puts a blank between caption and address, and a missing field is itself one blank:
  // "Lonely < >" has no address, "[ ]" no name. A name that follows the address is not taken up,
  // so that bookmark has a blank caption. A last block with neither gives no entry.
  struct Case {
    const char* what;
    std::string text;
    std::string menu;
  } cases[] = {
      {"folders, bookmarks and a closing line",
       "Opera Hotlist version 2.0\n\n#FOLDER\n\tID=1\n\tNAME=Tools\n\tCREATED=1\n\n"
       "#URL\n\tNAME=Search\n\tURL=http://search.example/\n\n-\n\n#url\n\tname=Top\n\turl=http://top.example/\n",
       "[Tools]\n  Search <http://search.example/>\nTop <http://top.example/>\n"},
      {"the address before the name", "#URL\n\tURL=http://first.example/\n\tNAME=Late\n",
       "  <http://first.example/>\n"},
      {"a name without an address", "#URL\n\tNAME=Lonely\n\tID=3\n\n#URL\n\tNAME=Next\n\tURL=http://n.example/\n",
       "Lonely < >\nNext <http://n.example/>\n"},
      {"a folder without a name", "#FOLDER\n\tID=2\n\n#URL\n\tNAME=In\n\tURL=http://in.example/\n",
       "[ ]\n  In <http://in.example/>\n"},
      {"a folder closed at once", "#FOLDER\n-\n#URL\n\tNAME=Out\n\tURL=http://out.example/\n",
       "[ ]\nOut <http://out.example/>\n"},
      {"only an empty folder", "#FOLDER\n\tNAME=Nothing here\n\n-\n", "[Nothing here]\n"},
      {"escaped ampersand", "#URL\n\tNAME=A &amp; B\n\tURL=http://ab.example/\n", "A && B <http://ab.example/>\n"},
      {"a name cut by the end", "#URL\n\tNAME=Cut", "Cut < >\n"},
      {"a block cut by the end", "#URL\n\tID=1", ""},
      {"no blocks", "Opera Hotlist version 2.0\nOptions: encoding = utf8\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(&ParseOperaHotList, c.text), c.menu) << c.what;
}

TEST_F(BookmarkSourcesTest, DeeplyNestedHotListsAndFavoritesFilesLoad) {
  std::string hotList;
  for (int i = 0; i < 10000; ++i) hotList += "#FOLDER\n\tNAME=f\n\n";
  // One closing line for each folder, skipped ones included, so the last bookmark belongs to the
  // top level.
  for (int i = 0; i < 10000; ++i) hotList += "-\n";
  hotList += "#URL\n\tNAME=after\n\tURL=http://after.example/\n";
  std::string favorites;
  for (int i = 0; i < 10000; ++i) favorites += "<favfolder title=\"f\">";
  for (int i = 0; i < 10000; ++i) favorites += "</favfolder>";
  favorites += "<favorite><title>after</title><href>http://after.example/</href></favorite>";
  const int before = LoggedLines("nested deeper than 64 levels");
  // Both readers have the same signature, so the two pairs share one type and can stand in one
  // list.
  for (const auto& [reader, text] :
       {std::pair{&ParseOperaHotList, hotList}, std::pair{&ParseMsnFavorites, favorites}}) {
    const std::string menu = Parsed(reader, text);
    int folders = 0;
    for (size_t at = menu.find("[f]"); at != std::string::npos; at = menu.find("[f]", at + 1)) ++folders;
    EXPECT_EQ(folders, kMaxBookmarkDepth);
    // The line break before "after" shows that it has no indent, which means the reader was back
    // on the top level.
    EXPECT_NE(menu.find("\nafter <http://after.example/>\n"), std::string::npos) << menu.substr(menu.size() - 80);
  }
  // Two files were read, and each adds one line.
  EXPECT_EQ(LoggedLines("nested deeper than 64 levels"), before + 2);
}

TEST_F(BookmarkSourcesTest, EachOperaVersionFindsItsHotList) {
  const std::string hotList = "#URL\n\tNAME=Hot\n\tURL=http://hot.example/\n";
  const std::string operaKey = "Software\\Opera Software";
  struct Case {
    const char* what;
    uint32_t member;
    // Run just before its case and not when the table is built, so each version starts from places
    // emptied after the one before.
    std::function<void()> seed;
  } cases[] = {
      {"ini in the Windows folder", tbOpera,
       [&] {
         // "[Adv User Prefs]" contains the wanted section name and comes first, so a search for
         // part of the name would pick the wrong section. The right section and its key are in
         // mixed case.
         SetShellFolder("Windows", Path("win"));
         WriteFile("win/opera.ini",
                   "[Adv User Prefs]\nX=1\n[User Prefs]\nHot List File Ver2=" + Path("h/a.adr") + "\n");
         WriteFile("h/a.adr", hotList);
       }},
      {"ini in the last directory", tbOpera5,
       [&] {
         // Stored without a separator at the end here and with one in the next case; both have to
         // lead to the ini file.
         platform::RegSetString(TRegRoot::kCurrentUser, operaKey, "Last Directory", Path("o5"));
         WriteFile("o5/opera.ini", "[User Prefs]\nHot List File Ver2=" + Path("h/b.adr") + "\n");
         WriteFile("h/b.adr", hotList);
       }},
      {"opera6.ini in the last directory", tbOpera6,
       [&] {
         platform::RegSetString(TRegRoot::kCurrentUser, operaKey, "Last Directory", Path("o6") + "/");
         WriteFile("o6/opera6.ini", "[User Prefs]\nHot List File Ver2=" + Path("h/c.adr") + "\n");
         WriteFile("h/c.adr", hotList);
       }},
      {"version 7 in AppData", tbOpera7, [&] { WriteFile("appdata/Opera/Opera7/profile/opera6.adr", hotList); }},
      {"version 7 in Last Directory2", tbOpera7,
       [&] {
         // "Last Directory3" is not in the store, so the older value is used, and the list lies
         // directly in the folder, the last of the four places tried.
         platform::RegSetString(TRegRoot::kCurrentUser, operaKey, "Last Directory2", Path("o7"));
         WriteFile("o7/opera6.adr", hotList);
       }},
      {"version 8 beta in AppData", tbOpera8,
       [&] { WriteFile("appdata/Opera/Opera 8 Beta/profile/opera6.adr", hotList); }},
      {"version 8 in the AppData folder itself", tbOpera8, [&] { WriteFile("appdata/profile/opera6.adr", hotList); }},
  };
  for (const Case& c : cases) {
    c.seed();
    // The same result is expected for each version, since the caption does not say which one the
    // list came from.
    EXPECT_EQ(Menu(c.member), "[Opera Favorites]\n  Hot <http://hot.example/>\n") << c.what;
    // Every version's places emptied for the next case.
    fs::remove_all(Path("h"));
    // Needed for more than tidiness: version 7 tries AppData first, so a list left there would let
    // the "Last Directory2" case pass without using that value.
    fs::remove_all(Path("appdata"));
    platform::RegDeleteKey(TRegRoot::kCurrentUser, operaKey);
  }
  // Without a folder in the store nothing is looked up in the working folder.
  const fs::path working = fs::current_path();
  // Both files have the names that would result from joining an empty folder with the relative
  // paths, so a mistake there would find one of them.
  fs::create_directories(Path("cwd/profile"));
  WriteFile("cwd/profile/opera6.adr", hotList);
  WriteFile("cwd/opera6.adr", hotList);
  fs::current_path(Path("cwd"));
  const std::string fromWorkingFolder = Menu(tbOpera7);
  // Restored before the check, so the process is back in its own folder whatever the result is.
  fs::current_path(working);
  EXPECT_EQ(fromWorkingFolder, "");
  // The ninth version's member selects nothing.
  WriteFile("appdata/Opera/Opera7/profile/opera6.adr", hotList);
  // Version 7's list is in place at this point, so an empty menu comes from the member and not
  // from a lack of files.
  EXPECT_EQ(Menu(tbOpera9), "");
}

TEST_F(BookmarkSourcesTest, AnOperaHotListWithoutEntriesAddsNoSubMenu) {
  // The file exists and is read, but its only block is neither a folder nor an address, so it is
  // the empty result that keeps the sub-menu away.
  WriteFile("appdata/Opera/Opera7/profile/opera6.adr", "Opera Hotlist version 2.0\n\n#DELETED\n\tNAME=x\n");
  EXPECT_EQ(Menu(tbOpera7), "");
}

// --- MSN

TEST_F(BookmarkSourcesTest, MsnUsersAreCaptionedByTheirNamesOrTheirFolders) {
  // The two favourites give title and address in opposite order, and both must come out the same
  // way.
  const std::string favorites =
      "<?xml version=\"1.0\"?><favorites>"
      "<favfolder title=\"Work\"><favorite><title>Mail</title><href>http://mail.example/</href></favorite></favfolder>"
      "<favorite><href>http://top.example/</href><title>Top &amp; more</title></favorite>"
      "</favorites>";
  WriteFile("appdata/MSN6/UserData/u1/favorites.xml", favorites);
  WriteFile("appdata/MSN6/UserData/u1/localsettings.xml",
            "<s><k i=\"FirstName\">Ada</k><k i=\"LastName\">Byron</k></s>");
  // This user has no settings file, so the folder name is the caption, just as it is written on
  // disk.
  WriteFile("appdata/MSN6/UserData/plainuser/favorites.xml", favorites);
  // A user with a name but no favourites must not appear at all.
  WriteFile("appdata/MSN6/UserData/nofavs/localsettings.xml", "<s><k i=\"FirstName\">No</k></s>");
  const std::string menu = Menu(tbMSN);
  // Indented by four blanks, since the entries lie below both the group and the user.
  const std::string user = "    [Work]\n      Mail <http://mail.example/>\n    Top && more <http://top.example/>\n";
  // Folders come in the order the system lists them.
  EXPECT_TRUE(menu == "[MSN Favorites]\n  [Ada Byron]\n" + user + "  [plainuser]\n" + user ||
              menu == "[MSN Favorites]\n  [plainuser]\n" + user + "  [Ada Byron]\n" + user)
      << menu;
}

TEST_F(BookmarkSourcesTest, EverySourceTakesItsPlaceInTheMenu) {
  const std::string bookmarks = NetscapeFile("<DT><A HREF=\"http://b.example/\">b</A>\n");
  SetShellFolder("Favorites", Path("fav"));
  WriteFile("fav/ie.url", Shortcut("http://ie.example/"));
  WriteFile("nav/bookmark.htm", bookmarks);
  ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, "Software\\Netscape\\Netscape Navigator\\Bookmark List",
                                     "File Location", Path("nav/bookmark.htm")));
  WriteFile("users/jane/bookmark.htm", bookmarks);
  ASSERT_TRUE(platform::RegSetString(TRegRoot::kLocalMachine, "Software\\Netscape\\Netscape Navigator\\Users\\Jane",
                                     "DirRoot", Path("users/jane")));
  WriteFile("n6/p/x.slt/bookmarks.html", bookmarks);
  // The zero byte in front makes the slash of the path count as its start.
  WriteFile("appdata/Mozilla/registry.dat", "\0"s + Path("n6/p/x.slt") + "\0"s);
  for (const char* family : {"Netscape/NSB", "Mozilla/FireFox"}) {
    WriteFile("appdata/" + std::string(family) + "/p/bookmarks.html", bookmarks);
    WriteFile("appdata/" + std::string(family) + "/profiles.ini", "[Profile0]\nName=p\nIsRelative=1\nPath=p\n");
  }
  WriteFile("appdata/Opera/Opera7/profile/opera6.adr", "#URL\n\tNAME=o\n\tURL=http://o.example/\n");
  WriteFile("appdata/MSN6/UserData/u/favorites.xml",
            "<favorite><title>m</title><href>http://m.example/</href></favorite>");

  TBookmarkSourceOptions options;
  // Includes the member that selects nothing, which must not add a ninth entry.
  options.Browsers = kAllBrowserBookmarks;
  const auto tree = BuildBookmarkTree(options);
  std::vector<std::string> captions;
  for (const auto& child : tree->Children) captions.push_back(child->Caption);
  // Compared as a whole list, so an extra, missing or misplaced source fails here, before the
  // positions are used as indexes below.
  EXPECT_EQ(captions,
            (std::vector<std::string>{"MS IE Favorites", "Navigator Favorites", "Communicator Users Favorites",
                                      "Netscape 6 - 7 Users Favorites", "Netscape 8 Favorites", "Opera Favorites",
                                      "Mozilla FireFox Favorites", "MSN Favorites"}));
  // Each family's pictures, as the main window numbers them.
  struct Case {
    // `source` is the position in the captions above and `path` leads down from there to a
    // bookmark: {0} where bookmarks lie directly in the sub-menu, {0, 0} where a profile or user
    // comes between.
    size_t source;
    std::vector<size_t> path;
    int image;
  } cases[] = {{0, {0}, 27}, {1, {0}, 24}, {2, {0, 0}, 24}, {5, {0}, 63}, {6, {0, 0}, 28}, {7, {0, 0}, 92}};
  for (const Case& c : cases) {
    const TBookmarkNode* node = tree->Children[c.source].get();
    // at() throws when an entry is missing, which fails the test instead of reading past the end.
    for (const size_t index : c.path) node = node->Children.at(index).get();
    EXPECT_EQ(node->ImageIndex, c.image) << captions[c.source];
  }
  // Members left out of the set leave their sources unread.
  options.Browsers = kDefaultBrowserBookmarks & ~tbMSIE & ~tbOpera7;
  // Eight sources gave entries above; without Internet Explorer and Opera 7, the only Opera
  // version with a list here, six remain.
  EXPECT_EQ(BuildBookmarkTree(options)->Children.size(), 6u);
}

TEST_F(BookmarkSourcesTest, ProfileFolderNamesBecomeCaptions) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"jane", "Jane"}, {"mary_ann", "Mary Ann"}, {"x__y", "X  Y"}, {"", ""}};
  // Each "_" gives a blank of its own, so "x__y" keeps two between its words, and an empty name
  // stays empty.
  for (const Case& c : cases) EXPECT_EQ(ProfileCaption(c.in), c.out) << c.in;
}

}  // namespace vt::ui::bookmark_sources_test
