/*
 * Checks how a project is stored and how it behaves in use: reading and writing its stream form,
 * numbering, settings shared between threads, URL mending, visited addresses, copying and the
 * choice of download folder. The stream tests feed text lines through ReadAs or a file and compare
 * fields, or compare the written lines with an expected list. Effects outside the project show up
 * in services_, which records saved maps and suspend files. NextIID and Params() live outside the
 * project objects, so the tests that depend on their exact values set them first.
 */
#include "engine/model/project.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/model/engine_test_support.h"
#include "foundation/files/byte_path_files.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using testing::EngineTest;

class ProjectTest : public EngineTest {};

std::vector<std::string> Lines(const std::string& text) {
  return SplitLines(text);
}

// The lines of a stream text without the locale-formatted times, which are
// written for people and never read.
std::vector<std::string> WithoutDisplayTimes(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (!line.starts_with("LastStarted=") && !line.starts_with("LastEnded=")) kept.push_back(line);
  }
  return kept;
}

// Reads the stored file, checks chosen fields, then writes the project out and compares the lines.
// The field checks matter because a key that is read wrongly and written back the same wrong way
// would pass the comparison alone.
TEST_F(ProjectTest, GoldenProjectWithEveryKeyReadsAndWritesBack) {
  const std::string golden = vt::testing::SourcePath("testdata/engine/project_all_keys.stream");
  std::vector<std::unique_ptr<foundation::TClass>> objects;
  {
    // The inner scope ends the reader before the same file is opened again for the comparison.
    TNewAStream in(golden, foundation::TAnStream::kRead);
    std::string error;
    ASSERT_TRUE(ReadEngineObjects(in, objects, error)) << error;
  }
  ASSERT_EQ(objects.size(), 1u);
  // Casting to a reference throws if the object is of another type, so the test fails here and
  // does not go on with a null pointer.
  auto& p = dynamic_cast<TDClass&>(*objects[0]);
  EXPECT_EQ(p.IID, 41);
  EXPECT_GT(NextIID, 41);
  EXPECT_EQ(p.URL, "http://h.example/\r\n#comment\r\nAdditional=collectemails=1");
  EXPECT_EQ(p.Dir, "/dl/every/");
  // 256 + 7: above the limit of 7, yet kept because bit 256 is set.
  EXPECT_EQ(p.Weekday, 263);
  EXPECT_EQ(p.Group(kText).Exts, "html\r\nhtm\r\n");
  EXPECT_TRUE(p.Group(kText).Skip && !p.Group(kText).Flag2);
  EXPECT_TRUE(p.Group(kArchive).HandOff);
  // The images are group 1, so these come from indexes 2 and 3 of FTSizes; a swap of the pair
  // would show up here.
  EXPECT_EQ(p.Group(kImages).MaxSize, 3);
  EXPECT_EQ(p.Group(kImages).MinSize, 4);
  EXPECT_EQ(p.Group(kOther).Scope, 4);
  EXPECT_FALSE(p.IgnoreLogout);
  EXPECT_FALSE(p.IgnoreErrors);
  EXPECT_EQ(p.RSrvsIn, (std::vector<std::string>{"a.example", "b.example", " oo"}));
  // Too large for 32 bits, so this fails if the total passes through a 32-bit integer on the way.
  EXPECT_EQ(p.SSiz.load(), 5000000000);
  // An exact comparison is right here: the time is stored as its eight bytes, and 45000.5 has an
  // exact binary form.
  EXPECT_EQ(p.LastStart, 45000.5);
  EXPECT_EQ(p.Descr, "Project notes\r\nline two");
  EXPECT_EQ(p.Substs, "http://old/=http://new/");
  EXPECT_EQ(p.ImgDim.MaxWidth, 800);
  ASSERT_NE(p.ExtractionPatterns(), nullptr);
  EXPECT_EQ(*p.ExtractionPatterns(), (std::vector<std::string>{"<div", "</div>"}));
  EXPECT_EQ(p.SkipURLs.Count(), 2u);

  const std::string out = Path("project.stream");
  {
    // The writer must be destroyed before the file is read back, so that its output is complete by
    // then.
    TNewAStream writer(out, foundation::TAnStream::kRewrite);
    writer.WriteCount(1);
    writer.WriteObject(p);
  }
  const auto written = Lines(ReadFile(out));
  EXPECT_EQ(WithoutDisplayTimes(written), WithoutDisplayTimes(Lines(ReadFile(golden))));
  // The display times depend on the locale, so only their presence is checked. "LastStarted=" is
  // 12 characters long, so a longer line has some text after the key; "LastEnded=" is shorter and
  // needs at least three characters of value.
  size_t times = 0;
  for (const std::string& line : written) {
    if (line.starts_with("LastStarted=") || line.starts_with("LastEnded=")) times += line.size() > 12 ? 1 : 0;
  }
  EXPECT_EQ(times, 2u);
  EXPECT_EQ(services_.savedMaps, std::vector<TDClass*>{&p});  // a project file saves the map
}

// Compares the complete output of a new project, so an extra key, a missing one or a changed order
// fails the test. A new field whose default is written has to be added to the list.
TEST_F(ProjectTest, CreatedProjectWritesAlwaysKeysAndItsCreationDefaults) {
  TDClass p;
  p.IID = 3;
  const std::vector<std::string> expected = {
      "[Object]", "Type=0", "IID=3", "Caption=", "URL=",
      // creation defaults that differ from zero
      "LimTime=100",
      // the group flags, sizes and switches are always written
      "FTText.B=ooxooo", "FTImages.B=ooxooo", "FTVideo.B=ooxooo", "FTAudio.B=ooxooo", "FTArchive.B=ooxooo",
      "FTUDef.B=ooxooo", "FTOther.B=ooxooo", "FTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
      "NotIgnoreLogout=True", "RProt=-1", "LastStart=0:0:0:0:0:0:0:0:", "LastEnd=0:0:0:0:0:0:0:0:", "ImgDim=0,0,0,0",
      "ConvertRSS=True", "LIndexed=False", "IndexFiles=False"};
  EXPECT_EQ(WrittenLines(p), expected);
  EXPECT_TRUE(services_.savedMaps.empty());  // a settings text never saves the map
}

TEST_F(ProjectTest, IIDNumbering) {
  // Puts number 7 in use, which the first case relies on.
  AddRootFolder({7});
  NextIID = 20;
  struct TCase {
    int32_t read;
    int32_t expected;
    int32_t nextAfter;
  } cases[] = {
      {7, 20, 21},   // taken: the next free number
      {0, 21, 22},   // 0 always takes the next one
      {30, 30, 31},  // free: kept, and the counter moves past it
      {25, 25, 31},  // free and below the counter: kept, counter stays
  };
  // The cases share NextIID and must run in this order, since each expected number builds on the
  // counter left by the one before.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.read);
    auto p = ReadAs<TDClass>({"[Object]", "Type=0", "IID=" + std::to_string(c.read)});
    EXPECT_EQ(p->IID, c.expected);
    EXPECT_EQ(NextIID, c.nextAfter);
  }
}

// A pinned thread reads its project's settings as they were when it pinned
// them, whatever another thread publishes meanwhile; its own publishing and
// dropping move its pins; another project and other threads are not pinned.
TEST_F(ProjectTest, PinnedSettingsHoldForTheirThreadAndProject) {
  AddRootFolder({7});
  TDClass project;
  TDClass other;
  project.User = other.User = "ann";
  project.PublishSettings();
  other.PublishSettings();
  // Publishing happens on a separate thread because a pin follows the publishing of its own
  // thread. The join lets the captured references outlive the thread and keeps the accesses to
  // User from overlapping.
  const auto publishElsewhere = [](TDClass& p, const std::string& user) {
    std::thread([&p, &user] {
      p.User = user;
      p.PublishSettings();
    }).join();
  };
  {
    const TDClass::TPinnedSettings pin(&project);
    publishElsewhere(project, "bob");
    publishElsewhere(other, "bob");
    // The field User already holds "bob" at this point; only the pinned settings still say "ann".
    EXPECT_EQ(project.Settings()->User, "ann");
    EXPECT_EQ(other.Settings()->User, "bob");
    std::string seenElsewhere;
    // A pin belongs to the thread that made it, so a new thread gets the latest published
    // settings.
    std::thread([&] { seenElsewhere = project.Settings()->User; }).join();
    EXPECT_EQ(seenElsewhere, "bob");
    {
      // A second pin on the same project, to show that publishing moves the outer pin too: once
      // the inner one is gone the name is still "cid" and does not fall back to "ann".
      const TDClass::TPinnedSettings inner(&project);
      project.User = "cid";
      project.PublishSettings();
      EXPECT_EQ(project.Settings()->User, "cid");
    }
    EXPECT_EQ(project.Settings()->User, "cid");
    // Drops the published settings, so the next call to Settings() has to follow the fields. That
    // is why "dan" appears without a PublishSettings call.
    project.FreeCompiledFilters();
    project.User = "dan";
    EXPECT_EQ(project.Settings()->User, "dan");  // made from the fields, as without a pin
    // Pinning no project is allowed and leaves the outer pin as it was.
    const TDClass::TPinnedSettings none(nullptr);
    EXPECT_EQ(project.Settings()->User, "dan");
  }
  // The pin has ended with its scope, so what another thread publishes is visible here again.
  publishElsewhere(project, "eve");
  EXPECT_EQ(project.Settings()->User, "eve");
}

// Tests both sides of the limit: 201 characters are cut to 197 and three dots, 200 are left alone.
// A project without a caption takes its URL.
TEST_F(ProjectTest, CaptionLimitAndEmptyCaption) {
  const std::string long201(201, 'c');
  const std::string long200(200, 'c');
  EXPECT_EQ(ReadAs<TDClass>({"[Object]", "Type=0", "Caption=" + long201})->Caption, std::string(197, 'c') + "...");
  EXPECT_EQ(ReadAs<TDClass>({"[Object]", "Type=0", "Caption=" + long200})->Caption, long200);
  EXPECT_EQ(ReadAs<TDClass>({"[Object]", "Type=0", "URL=http://u/"})->Caption, "http://u/");
}

TEST_F(ProjectTest, FilterListVersion) {
  TDClass p;
  EXPECT_EQ(JoinLines(WrittenLines(p)).find("MVer="), std::string::npos);
  // One entry in a single list is enough for MVer to be written.
  p.RFileEx = {"*.tmp", " o"};
  EXPECT_NE(JoinLines(WrittenLines(p)).find("MVer=5\r\n"), std::string::npos);

  // Old lists (no MVer) gain their flag line unless their filter is in mode 2.
  auto old = ReadAs<TDClass>({"[Object]", "Type=0",
                              "RSrvsIn=a\x02\x01"
                              "b\x02\x01",
                              "RPathBx=2", "RPathIn=p\x02\x01", "RFileIn=f\x02\x01 x\x02\x01"});
  // Two entries give two flags. The excluded list is absent from the input and still gains its
  // flag line, a blank with no flags after it.
  EXPECT_EQ(old->RSrvsIn, (std::vector<std::string>{"a", "b", " oo"}));
  EXPECT_EQ(old->RSrvsEx, (std::vector<std::string>{" "}));
  EXPECT_EQ(old->RPathIn, (std::vector<std::string>{"p"}));
  // The last entry " x" is taken for a flag line and replaced, not counted as a second entry.
  EXPECT_EQ(old->RFileIn, (std::vector<std::string>{"f", " o"}));
  auto current =
      ReadAs<TDClass>({"[Object]", "Type=0", "MVer=5", "RSrvsIn=a\x02\x01", "RSrvsEx=", "RPathIn=", "RFileIn="});
  // With MVer at 5 the list is taken as it stands, although it has no flag line.
  EXPECT_EQ(current->RSrvsIn, (std::vector<std::string>{"a"}));
}

TEST_F(ProjectTest, OlderKeysAndReadRules) {
  // The Substs literal is split because a hex escape takes in every hex digit that follows:
  // "\x01c" would be read as one escape and swallow the "c".
  auto p = ReadAs<TDClass>({"[Object]", "Type=0", "URL=http://u/", "LTranslate=True", "LTMethod=1", "KeepPrimary=True",
                            "Hour=25", "Minute=61", "Weekday=8", "Day=32", "LimTSize=0", "Dir= /dl /sub ", "SubstsB= ",
                            "Substs=a=b\x02\x01"
                            "c=d"});
  // LTranslate overrides the LTMethod=1 given beside it.
  EXPECT_EQ(p->LTMethod, 2);
  EXPECT_EQ(p->URL, "http://u/\r\nAdditional=KeepPrimary");
  // 25, 61, 8 and 32 each lie just above their limit and must all become 0.
  EXPECT_EQ(p->Hour + p->Minute + p->Weekday + p->Day, 0);
  EXPECT_EQ(p->LimTSize, 10000);
  EXPECT_EQ(p->LimNumber, 5000);
  EXPECT_EQ(p->LimTime, 100);  // absent: kept
  // Blanks around each part of the path are removed and a closing slash is added.
  EXPECT_EQ(p->Dir, "/dl/sub/");
  // SubstsB holds just a blank, so the older Substs line is used.
  EXPECT_EQ(p->Substs, "a=b\r\nc=d");
  // Without FTText.Exts the groups keep what they had.
  EXPECT_EQ(p->Group(kImages).Exts, "");
}

TEST_F(ProjectTest, AddAdditionalFlag) {
  struct TCase {
    std::string url;
    std::string expected;
  } cases[] = {
      {"http://u/", "http://u/\r\nAdditional=KeepPrimary"},
      {"http://u/\r\nadditional=a=1", "http://u/\r\nadditional=a=1;KeepPrimary"},
      {"http://u/\r\nAdditional=keepprimary", "http://u/\r\nAdditional=keepprimary"},
  };
  // An existing Additional line is found whatever its case and extended after a semicolon; an
  // option already there in another case is not added twice.
  for (const TCase& c : cases) {
    TDClass p;
    p.URL = c.url;
    p.AddAdditionalFlag("KeepPrimary");
    EXPECT_EQ(p.URL, c.expected);
  }
}

TEST_F(ProjectTest, SetURLMendsLines) {
  struct TCase {
    std::string text;
    std::string expected;
  } cases[] = {
      {"http://host", "http://host/"},
      {"  HTTPS://Host  ", "HTTPS://Host/"},
      {"http://ftp://files.example/a", "ftp://files.example/a"},
      {"http://http://h/", "http://h/"},
      {"http://h/p\r\n  depth=2  \r\n#note\r\nftp://f", "http://h/p\r\ndepth=2\r\n#note\r\nftp://f/"},
      {"gopher://h", "gopher://h"},
      {"HTTP://http://h/", "HTTP://http://h/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TDClass p;
    p.SetURL(c.text);
    EXPECT_EQ(p.URL, c.expected);
  }
}

// A line ends at CR LF, CR or LF; an empty line between two breaks stays a
// line, and a text's last break opens no line of its own.
TEST_F(ProjectTest, SplitLinesEndsLinesAtEveryBreakForm) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\nc", {"a", "b", "c"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\n\nb\r\n\r\nc", {"a", "", "b", "", "c"}},
      {"\r\n", {""}},
      {"\nx", {"", "x"}},
      {"lf\nthen\r\ncrlf\rcr\nmixed", {"lf", "then", "crlf", "cr", "mixed"}},
  };
  // Only CR followed by LF counts as one break. In "a\n\rb" the order is reversed, so there are
  // two breaks with an empty line between them.
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(SplitLines(text), lines) << ::testing::PrintToString(text);
  }
}

TEST_F(ProjectTest, VisitedForms) {
  TDClass p;
  EXPECT_FALSE(p.IsVisited("http://h/a%20b.html"));  // no set yet
  p.MarkVisited("http://h/a%20b.html");
  // The marked address must be found with the escape or a real blank, in another case, and with a
  // fragment after "#".
  for (const char* form : {"http://h/a%20b.html", "http://h/a b.html", "HTTP://H/A B.HTML", "http://h/a b.html#top"}) {
    EXPECT_TRUE(p.IsVisited(form)) << form;
  }
  EXPECT_FALSE(p.IsVisited("http://h/a_b.html"));

  // Only a whole "%20" stands for a blank; other escapes keep their form.
  struct TCase {
    const char* marked;
    const char* asked;
    bool visited;
  };
  // In "%2520" the characters "%20" do not occur, so it matches only its own spelling; "%%20" does
  // contain them and equals "% ". Case is folded for ASCII letters only, which is why the bytes C4
  // and E4 stay different.
  const TCase cases[] = {
      {"http://h/%20%20x", "http://h/  X", true},   {"http://h/x%20", "http://h/x ", true},
      {"http://h/%%20", "http://h/% ", true},       {"http://h/%2520", "http://h/%25 ", false},
      {"http://h/%2520", "http://h/%2520", true},   {"http://h/a%2", "http://h/a ", false},
      {"http://h/a%2", "http://H/A%2", true},       {"http://h/%2F", "http://h/%2f", true},
      {"http://h/\xC4%20", "http://h/\xC4 ", true}, {"http://h/\xC4", "http://h/\xE4", false},
  };
  for (const TCase& c : cases) {
    // A new project for each case, so that an address marked earlier cannot answer for a later
    // one.
    TDClass fresh;
    fresh.MarkVisited(c.marked);
    EXPECT_EQ(fresh.IsVisited(c.asked), c.visited) << c.marked << " / " << c.asked;
  }
}

// The source gets values of both kinds, settings and run state, so the checks can tell which ones
// Assign takes over.
TEST_F(ProjectTest, AssignCopiesSettingsNotRunState) {
  TDClass source;
  source.ResetDefaults();
  source.Caption = "S";
  source.IID = 9;
  source.Lev = 5;
  source.Group(kImages).MinSize = 7;
  source.Group(kOther).Exts = "odd";
  source.RSrvsIn = {"a"};
  source.LastEnd = 3;
  source.LFiles = 4;
  source.RunMode = 2;
  source.EnableScript = false;
  source.SkipURLs.Add("http://x/");
  source.OnStateChange = [](TDClass&, int32_t, int32_t) {};

  TDClass target;
  target.ResetDefaults();
  target.SetExtractionPatterns(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"keep"}));
  target.Assign(source);
  EXPECT_EQ(target.Caption, "S");
  EXPECT_EQ(target.IID, 9);
  EXPECT_EQ(target.Lev, 5);
  EXPECT_EQ(target.Group(kImages).MinSize, 7);
  // The extensions of kOther are not copied, just as WriteToStream does not store them.
  EXPECT_EQ(target.Group(kOther).Exts, "");
  EXPECT_EQ(target.RSrvsIn, source.RSrvsIn);
  EXPECT_TRUE(target.SkipURLs.Contains("http://x/"));
  // From here on the target must show its own defaults: times, counters, run mode, script switch
  // and callback do not come from the source.
  EXPECT_EQ(target.LastEnd, 0);
  EXPECT_EQ(target.LFiles, 0);
  EXPECT_EQ(target.RunMode, -1);
  EXPECT_TRUE(target.EnableScript);
  EXPECT_FALSE(target.OnStateChange);
  EXPECT_EQ(*target.ExtractionPatterns(), std::vector<std::string>{"keep"});  // the source has none
}

// The project's own folder comes first, then that of its containing folder, then the default from
// Params().
TEST_F(ProjectTest, DownloadFolderResolution) {
  Params().DDir = "/default/";
  TDContainer folder;
  folder.Dir = "/folder/";
  struct TCase {
    std::string dir;
    bool inFolder;
    std::string expected;
  } cases[] = {
      {"/rooted/", false, "/rooted/"},
      {"", true, "/folder/"},
      {"", false, "/default/"},
      {"./rel/", false, foundation::GetProgramFolder() + "/rel/"},
      {".\\rel\\", false, foundation::GetProgramFolder() + "/rel\\"},
  };
  // A leading "./" or ".\" is replaced by the program folder and a slash. The rest stays as
  // written, so the second relative case keeps its closing backslash.
  for (const TCase& c : cases) {
    TDClass p;
    p.Dir = c.dir;
    if (c.inFolder) p.Folder = &folder;
    EXPECT_EQ(p.DownloadFolder(), c.expected) << c.dir;
  }
  // A container without a folder of its own falls back to the same default.
  folder.Dir.clear();
  EXPECT_EQ(folder.Directory(), "/default/");
}

TEST_F(ProjectTest, RunHelpers) {
  TDClass p;
  // Names are claimed without regard to case, so the second spelling counts as taken.
  EXPECT_TRUE(p.ClaimName("Photo.JPG"));
  EXPECT_FALSE(p.ClaimName("photo.jpg"));

  // Three calls but only two recorded files: this first one finds no SuspendToFileOnLimit option
  // and does nothing. The option name matches in any case, and ".qnq" is appended unless the file
  // name already ends in it, again in any case.
  p.SuspendOnLimit();
  p.Additional = "x=1;SuspendToFileOnLimit=/q/run;y=2";
  p.SuspendOnLimit();
  p.Additional = "suspendtofileonlimit=/q/run.QNQ";
  p.SuspendOnLimit();
  EXPECT_EQ(services_.suspendedTo, (std::vector<std::string>{"/q/run.qnq", "/q/run.QNQ"}));

  // Run modes -1 and 4 give way to the project's FMGroup, which is 2 here; 0, 3 and 7 are used as
  // they are.
  const std::pair<int32_t, int32_t> modes[] = {{-1, 2}, {0, 0}, {3, 3}, {4, 2}, {7, 7}};
  p.FMGroup = 2;
  for (const auto& [run, effective] : modes) {
    p.RunMode = run;
    EXPECT_EQ(p.EffectiveMode(), effective) << run;
  }
}

}  // namespace
}  // namespace vt::engine
