// The project archive: its layout as an independent reader (unzip) sees it,
// the ".bak" protocol, busy parts, crafted member names, damaged archives and
// a packing killed midway, and the rename of a project's files.
#include "ui/main/store/project_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "platform/zip_archive.h"
#include "tests/support/child_process.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// What an independent reader says of an archive: each member's name and
// compression method, in the order of the central directory.
struct TListedMember {
  std::string Name;
  std::string Method;
};

std::vector<TListedMember> ListWithUnzip(const std::string& archive) {
  const std::string text = testing::CommandOutput("unzip -Z -v '" + archive + "' 2>&1");
  std::vector<TListedMember> members;
  std::istringstream lines(text);
  std::string line;
  int nameLineIn = -1;  // counts down to the line that holds the name
  while (std::getline(lines, line)) {
    if (line.rfind("Central directory entry #", 0) == 0) {
      nameLineIn = 3;  // dashes, blank line, name
      continue;
    }
    if (nameLineIn > 0 && --nameLineIn == 0) {
      members.push_back({line.substr(line.find_first_not_of(' ')), ""});
    }
    const size_t method = line.find("compression method:");
    if (method != std::string::npos && !members.empty()) {
      members.back().Method = line.substr(line.find_first_not_of(' ', method + 19));
    }
  }
  return members;
}

std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

std::string AsciiLowerForTest(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class ProjectArchiveTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    CreateSessionLog();
    fs::create_directories(Path("p"));
    savedLogFolder_ = foundation::LogFolder();
    foundation::SetLogFolder(foundation::Utf8ToWide(Path("log/")));
    fs::create_directories(Path("log"));
  }
  void TearDown() override {
    foundation::SetLogFolder(savedLogFolder_);
    FreeSessionLog();
    TempFolderTest::TearDown();
  }
  std::u16string savedLogFolder_;
  std::string Archive() const { return Path("p/Cats.vtp"); }
  std::string Part(const char* extension) const { return Path("p/Cats") + extension; }
  // Every part of project Cats, each with its own content.
  void WriteAllParts(const std::string& tag = "") {
    for (const char* extension : kProjectMemberExtensions) {
      WriteFile(std::string("p/Cats") + extension, std::string("part ") + extension + tag);
    }
  }
  bool SessionLogHas(const std::string& text) const {
    for (const std::string& line : SessionLog()->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // An archive with the given members (name, content), written directly.
  void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    platform::TZipWriter writer(path);
    std::string error;
    for (size_t i = 0; i < members.size(); ++i) {
      const std::string source = Path("src" + std::to_string(i));
      WriteFile("src" + std::to_string(i), members[i].second);
      ASSERT_TRUE(writer.AddFile(members[i].first, source, &error)) << error;
    }
    ASSERT_TRUE(writer.Commit(&error)) << error;
  }
};

TEST_F(ProjectArchiveTest, PartsAreStoredUnderBareNamesInTheirOrderAndTheBakKeepsThePreviousArchive) {
  WriteAllParts();
  ZipProject(Archive(), false);
  const std::vector<TListedMember> members = ListWithUnzip(Archive());
  ASSERT_EQ(members.size(), std::size(kProjectMemberExtensions));
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].Name, std::string("Cats") + kProjectMemberExtensions[i]);
    EXPECT_EQ(members[i].Method, "none (stored)") << members[i].Name;
  }
  EXPECT_NE(testing::CommandOutput("unzip -tq '" + Archive() + "'").find("No errors detected"), std::string::npos);
  EXPECT_FALSE(fs::exists(Part(".bak")));
  // Packing without deleting keeps the loose parts in use.
  for (const char* extension : kProjectMemberExtensions) EXPECT_TRUE(fs::exists(Part(extension))) << extension;

  // A second packing: the ".bak" is the first archive, the new one holds the
  // new contents.
  const std::string first = ReadFile(Archive());
  WriteFile("p/Cats.xml", "second xml");
  ZipProject(Archive(), false);
  EXPECT_EQ(ReadFile(Part(".bak")), first);
  EXPECT_EQ(testing::CommandOutput("unzip -p '" + Archive() + "' Cats.xml"), "second xml");
  // Only the parts present go in, no temporary file stays behind.
  fs::remove(Part(".jpg"));
  fs::remove(Part(".qnq"));
  ZipProject(Archive(), false);
  std::vector<std::string> names;
  for (const TListedMember& member : ListWithUnzip(Archive())) names.push_back(member.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cats.blb", "Cats.dat", "Cats.idx", "Cats.xml", "Cats.qnqh"}));
  EXPECT_EQ(FilesBelow(Path("p")), (std::set<std::string>{"Cats.vtp", "Cats.bak", "Cats.blb", "Cats.dat", "Cats.idx",
                                                          "Cats.xml", "Cats.qnqh"}));
}

TEST_F(ProjectArchiveTest, ABusyPartIsLeftOutAndKeptWhileTheOthersArePackedAndDeleted) {
  WriteAllParts();
  {
    // Held open elsewhere: it cannot be opened exclusively.
    auto holder = foundation::WideCreateFile(foundation::Utf8ToWide(Part(".xml")), platform::kGenericRead,
                                             platform::kFileShareRead, platform::TCreation::kOpenExisting);
    ASSERT_NE(holder, nullptr);
    ZipProject(Archive(), true);
  }
  std::vector<std::string> names;
  for (const TListedMember& member : ListWithUnzip(Archive())) names.push_back(member.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cats.blb", "Cats.dat", "Cats.idx", "Cats.jpg", "Cats.qnq", "Cats.qnqh"}));
  EXPECT_EQ(FilesBelow(Path("p")), (std::set<std::string>{"Cats.vtp", "Cats.xml"}));
  EXPECT_TRUE(SessionLogHas("ZipProject: File " + Part(".xml") + " is busy"));

  // Unpacking puts each part back with its content; a busy loose part is
  // kept as it is.
  WriteFile("p/Cats.dat", "newer loose table");
  {
    auto holder = foundation::WideCreateFile(foundation::Utf8ToWide(Part(".dat")), platform::kGenericRead,
                                             platform::kFileShareRead, platform::TCreation::kOpenExisting);
    UnZipProject(Archive());
  }
  EXPECT_EQ(ReadFile(Part(".dat")), "newer loose table");
  for (const char* extension : {".blb", ".idx", ".jpg", ".qnq", ".qnqh"}) {
    EXPECT_EQ(ReadFile(Part(extension)), std::string("part ") + extension);
  }
  EXPECT_EQ(ReadFile(Part(".xml")), "part .xml");
}

TEST_F(ProjectArchiveTest, UnpackingPutsMembersBackByExtensionReplacingLooseFilesAndRestoresTheBak) {
  // Written by another program: other base names, upper case, a read-only part.
  WriteArchive(Archive(), {{"Other.xml", "xml of other"}, {"Other.DAT", "table"}, {"Cats.jpg", "picture"}});
  WriteFile("p/Cats.xml", "stale");
  fs::permissions(Part(".xml"), fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
  // The archive is missing but its ".bak" is there.
  fs::rename(Archive(), Part(".bak"));
  UnZipProject(Archive());
  EXPECT_TRUE(fs::exists(Archive()));
  EXPECT_FALSE(fs::exists(Part(".bak")));
  EXPECT_EQ(ReadFile(Part(".xml")), "xml of other");
  EXPECT_EQ(ReadFile(Part(".DAT")), "table");
  EXPECT_EQ(ReadFile(Part(".jpg")), "picture");
  EXPECT_EQ(foundation::WideGetFileAttributes(foundation::Utf8ToWide(Part(".xml"))) & platform::kFileAttributeReadOnly,
            0u);
  EXPECT_EQ(FilesBelow(Path("p")), (std::set<std::string>{"Cats.vtp", "Cats.xml", "Cats.DAT", "Cats.jpg"}));

  // Neither archive nor ".bak": nothing happens.
  UnZipProject(Path("p/None.vtp"));
  EXPECT_EQ(FilesBelow(Path("p")).size(), 4u);
}

TEST_F(ProjectArchiveTest, PartsAreFoundWhateverTheCaseOfTheirNames) {
  // The table engine writes its files with upper-case extensions.
  WriteFile("p/Cats.DAT", "table");
  WriteFile("p/Cats.IDX", "index");
  WriteFile("p/Cats.xml", "xml");
  ZipProject(Archive(), true);
  std::vector<std::string> names;
  for (const TListedMember& member : ListWithUnzip(Archive())) names.push_back(member.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cats.DAT", "Cats.IDX", "Cats.xml"}));
  EXPECT_EQ(FilesBelow(Path("p")), std::set<std::string>{"Cats.vtp"});

  // Unpacking replaces the part of whatever spelling is there: no second
  // spelling of the table appears beside the engine's.
  WriteFile("p/Cats.DAT", "made anew meanwhile");
  UnZipProject(Archive());
  EXPECT_EQ(FilesBelow(Path("p")), (std::set<std::string>{"Cats.vtp", "Cats.DAT", "Cats.IDX", "Cats.xml"}));
  EXPECT_EQ(ReadFile(Part(".DAT")), "table");

  // Two spellings of one part: which is meant cannot be told, so neither is
  // touched nor packed.
  WriteFile("p/Cats.dat", "another table");
  UnZipProject(Archive());
  EXPECT_EQ(ReadFile(Part(".DAT")), "table");
  EXPECT_EQ(ReadFile(Part(".dat")), "another table");
  EXPECT_TRUE(SessionLogHas("differ only in case"));
  ZipProject(Archive(), true);
  EXPECT_EQ(FilesBelow(Path("p")), (std::set<std::string>{"Cats.vtp", "Cats.bak", "Cats.DAT", "Cats.dat"}));
}

TEST_F(ProjectArchiveTest, AnOpenFileMapIsLeftOutAndOnceClosedIsPackedAndOpensAgain) {
  fs::create_directories(Path("temp"));
  auto tables = std::make_unique<TResultsTables>(Path("temp/"));
  ASSERT_TRUE(tables->ActivateDB(Path("p"), "Cats", 1)) << tables->LastError();
  TFileMapEntry entry;
  entry.Path = "/home/me/pictures/a.jpg";
  entry.URL = "http://example.org/a.jpg";
  entry.Size = 12345;
  tables->StoreFileMapEntry(entry);
  WriteFile("p/Cats.xml", "<project/>");
  // The open table's files are busy: left out and kept.
  ZipProject(Archive(), false);
  std::vector<std::string> names;
  for (const TListedMember& member : ListWithUnzip(Archive())) names.push_back(member.Name);
  EXPECT_EQ(names, std::vector<std::string>{"Cats.xml"});

  tables->DeactivateDB();
  ZipProject(Archive(), true);
  names.clear();
  for (const TListedMember& member : ListWithUnzip(Archive())) names.push_back(AsciiLowerForTest(member.Name));
  EXPECT_NE(std::find(names.begin(), names.end(), "cats.dat"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "cats.idx"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "cats.xml"), names.end());
  EXPECT_EQ(FilesBelow(Path("p")), (std::set<std::string>{"Cats.vtp", "Cats.bak"}));

  UnZipProject(Archive());
  ASSERT_TRUE(tables->ActivateDB(Path("p"), "Cats", 1)) << tables->LastError();
  EXPECT_TRUE(tables->FileMapHasPath(entry.Path));
  EXPECT_EQ(tables->GetFileMapSize(entry.Path), 12345);
  tables.reset();
}

TEST_F(ProjectArchiveTest, ANonAsciiProjectPacksAndUnpacksWhole) {
  const std::string base = Path("p/Übersicht/Kätzchen 猫");
  WriteFile("p/Übersicht/Kätzchen 猫.xml", "<project/>");
  WriteFile("p/Übersicht/Kätzchen 猫.dat", "table");
  ZipProject(base + ".vtp", true);
  EXPECT_FALSE(fs::exists(base + ".xml"));
  std::string error;
  auto reader = platform::TZipReader::Open(base + ".vtp", &error);
  ASSERT_NE(reader, nullptr) << error;
  ASSERT_EQ(reader->Count(), 2u);
  EXPECT_EQ(reader->Name(0), "Kätzchen 猫.dat");
  EXPECT_EQ(reader->Name(1), "Kätzchen 猫.xml");
  reader.reset();
  UnZipProject(base + ".vtp");
  EXPECT_EQ(ReadFile(base + ".xml"), "<project/>");
  EXPECT_EQ(ReadFile(base + ".dat"), "table");
}

TEST_F(ProjectArchiveTest, CraftedMemberNamesWriteNothingOutsideTheProject) {
  const std::string outside = Path("outside/evil.dat");
  WriteArchive(Archive(), {{"x.a/../../evil", "1"},
                           {"../x.xml", "xml from a parent name"},
                           {outside, "absolute"},
                           {"../../outside/evil.exe", "3"},
                           {"noextension", "4"},
                           {"Cats.vtp", "5"},
                           {"sub/Cats.bak", "6"}});
  fs::create_directories(Path("outside"));
  const std::set<std::string> before = FilesBelow(Home());
  UnZipProject(Archive());
  std::set<std::string> added;
  for (const std::string& file : FilesBelow(Home())) {
    if (file.rfind("log/", 0) == 0) continue;
    if (before.count(file) == 0) added.insert(file);
  }
  // Only the two members whose extension is a project part come out, under
  // the project's own name; the archive itself is untouched.
  EXPECT_EQ(added, (std::set<std::string>{"p/Cats.xml", "p/Cats.dat"}));
  EXPECT_EQ(ReadFile(Part(".xml")), "xml from a parent name");
  EXPECT_EQ(ReadFile(Part(".dat")), "absolute");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(SessionLogHas("Member x.a/../../evil of " + Archive() + " is no project part; skipped"));
  std::string error;
  EXPECT_NE(platform::TZipReader::Open(Archive(), &error), nullptr) << error;
}

TEST_F(ProjectArchiveTest, ADamagedArchiveIsNamedAndNoFileIsTouched) {
  WriteAllParts();
  ZipProject(Archive(), false);
  const std::string good = ReadFile(Archive());
  WriteAllParts(" loose");
  // The stored XML's bytes, to flip one inside the member's data.
  const size_t xmlData = good.find("part .xml");
  ASSERT_NE(xmlData, std::string::npos);
  std::string flipped = good;
  flipped[xmlData] ^= 0x20;
  const struct {
    const char* Name;
    std::string Content;
  } cases[] = {
      {"not a zip", "<?xml version=\"1.0\"?><project/>"},
      {"empty file", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"checksum mismatch", flipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("p/Cats.vtp", c.Content);
    std::set<std::string> before = FilesBelow(Path("p"));
    try {
      UnZipProject(Archive());
      ADD_FAILURE() << "no error";
    } catch (const EProjectArchiveError& error) {
      EXPECT_NE(std::string(error.what()).find(Archive()), std::string::npos) << error.what();
    }
    EXPECT_EQ(FilesBelow(Path("p")), before);
    for (const char* extension : kProjectMemberExtensions) {
      EXPECT_EQ(ReadFile(Part(extension)), std::string("part ") + extension + " loose");
    }
    EXPECT_EQ(ReadFile(Archive()), c.Content);
  }
}

TEST_F(ProjectArchiveTest, AnArchiveThatCannotBeWrittenRaisesAndDeletesNothing) {
  WriteAllParts();
  // A folder stands where the archive would go.
  fs::create_directories(Archive());
  EXPECT_THROW(ZipProject(Archive(), true), EProjectArchiveError);
  for (const char* extension : kProjectMemberExtensions) EXPECT_TRUE(fs::exists(Part(extension))) << extension;
  EXPECT_TRUE(fs::is_directory(Archive()));
  EXPECT_EQ(FilesBelow(Path("p")).size(), std::size(kProjectMemberExtensions));

  // Without any part nothing is written and nothing is raised: the old
  // archive is only moved to the ".bak".
  fs::remove(Archive());
  WriteFile("p/Dogs.vtp", "old archive");
  EXPECT_NO_THROW(ZipProject(Path("p/Dogs.vtp"), true));
  EXPECT_FALSE(fs::exists(Path("p/Dogs.vtp")));
  EXPECT_EQ(ReadFile(Path("p/Dogs.bak")), "old archive");
}

TEST_F(ProjectArchiveTest, APackingKilledMidwayLeavesAWholeArchiveOrTheBak) {
  // Parts large enough that a packing takes a while.
  const std::string table(8 << 20, 't');
  WriteAllParts();
  WriteFile("p/Cats.dat", table);
  ZipProject(Archive(), false);
  for (int round = 0; round < 4; ++round) {
    vt::testing::TChildProcess child;
    ASSERT_TRUE(child.Start([this](vt::testing::TChildProcess& self) {
      for (;;) {
        ZipProject(Archive(), false);
        if (!self.Send('p')) return 1;
      }
    }));
    // Killed somewhere inside a later packing.
    for (int packed = 0; packed <= round; ++packed) ASSERT_EQ(child.Receive(120000), 'p');
    child.Kill(SIGKILL);
    child.Wait();
    // Either archive a reader finds is whole.
    const std::string found = fs::exists(Archive()) ? Archive() : Part(".bak");
    EXPECT_NE(testing::CommandOutput("unzip -tq '" + found + "'").find("No errors detected"), std::string::npos)
        << found;
    EXPECT_EQ(testing::CommandOutput("unzip -p '" + found + "' Cats.dat"), table);
  }
  // A reader recovers the archive and unpacks it whole; the next packing
  // clears what the killed ones left.
  UnZipProject(Archive());
  EXPECT_EQ(ReadFile(Part(".dat")), table);
  ZipProject(Archive(), false);
  std::set<std::string> expected = {"Cats.vtp", "Cats.bak"};
  for (const char* extension : kProjectMemberExtensions) expected.insert(std::string("Cats") + extension);
  EXPECT_EQ(FilesBelow(Path("p")), expected);
}

TEST_F(ProjectArchiveTest, ARenameMovesTheArchiveItsBakAndItsPartsToTheNewName) {
  struct {
    std::string to;
    // A file of another project already named so.
    std::string taken;
  } cases[] = {{"Dogs", ""}, {"CATS", ""}, {"Dogs", "Dogs.vtp"}, {"Dogs", "Dogs.bak"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " " + c.taken);
    fs::remove_all(Path("p"));
    fs::create_directories(Path("p"));
    WriteAllParts("old");
    ZipProject(Archive(), false);
    WriteAllParts();
    if (!c.taken.empty()) WriteFile("p/" + c.taken, "another project's");
    std::set<std::string> before = FilesBelow(Path("p"));
    const std::string newArchive = Path("p/" + c.to + ".vtp");
    if (!c.taken.empty()) {
      if (c.taken.ends_with(".vtp")) {
        EXPECT_THROW(RenameProjectArchive(Archive(), newArchive), EProjectArchiveError);
        // Nothing of either project is lost: the old one is back as it was,
        // its archive packed afresh beside the ".bak" of the one before.
        before.insert("Cats.bak");
        EXPECT_EQ(FilesBelow(Path("p")), before);
        EXPECT_EQ(ReadFile(Path("p/") + c.taken), "another project's");
        for (const char* extension : kProjectMemberExtensions) {
          EXPECT_EQ(ReadFile(Part(extension)), std::string("part ") + extension) << extension;
        }
        continue;
      }
    }
    RenameProjectArchive(Archive(), newArchive);
    std::set<std::string> expected{c.to + ".vtp", c.to + ".bak"};
    for (const char* extension : kProjectMemberExtensions) expected.insert(c.to + extension);
    if (!c.taken.empty()) {
      // Another project's backup is kept; the old backup stays beside it
      // under its own name rather than replace it.
      expected.insert("Cats.bak");
    }
    EXPECT_EQ(FilesBelow(Path("p")), expected);
    for (const char* extension : kProjectMemberExtensions) {
      EXPECT_EQ(ReadFile(Path("p/" + c.to) + extension), std::string("part ") + extension) << extension;
    }
    if (c.taken.empty()) {
      EXPECT_NE(ReadFile(Path("p/" + c.to + ".bak")).find("part .xmlold"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vt::ui
