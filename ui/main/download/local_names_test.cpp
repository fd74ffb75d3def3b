#include "ui/main/download/local_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "tests/support/temp_folder.h"
#include "ui/main/store/download_session.h"

namespace vt::ui {
namespace {

class LocalNamesTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ResetDownloadSession();
    DownloadSession().MaskFileCounter = 0;
    ForgetCopyNames();
    project_.Caption = "Cats";
    WriteFile("projects/Cats.xml", "<project/>");
    settings_.BaseFolder = Path("projects/");
    settings_.Caption = "Cats";
    settings_.StartURL = "http://h/cats/";
    settings_.TempFolder = Path("tmp/");
  }
  void TearDown() override {
    ForgetLocalNameSettings(project_);
    ForgetCopyNames();
    TempFolderTest::TearDown();
  }

  // The name the hook gives the engine's `engineName` (below "dl/") for `url`.
  std::string Name(const std::string& engineName, const std::string& url = "http://h/x") {
    PublishLocalNameSettings(project_, settings_);
    return NameUnderSnapshot(engineName, url);
  }
  // The same under the snapshot published last.
  std::string NameUnderSnapshot(const std::string& engineName, const std::string& url = "http://h/x") {
    engine::TGetRec record;
    record.URL = url;
    std::string fileName = Path("dl/" + engineName);
    MakeLocalFileName(project_, record, fileName);
    return fileName;
  }

  engine::TDClass project_;
  TLocalNameSettings settings_;
};

TEST_F(LocalNamesTest, MaskNumbersFilesInTheProjectFolderAndAnExistingOneGetsATempName) {
  settings_.Mask = "<projectname>_<i>";
  settings_.Folder = Path("pictures");  // missing: made by the hook
  EXPECT_EQ(Name("h/a.jpg"), Path("pictures/Cats_1.jpg"));
  EXPECT_EQ(Name("h/b.png"), Path("pictures/Cats_2.png"));
  WriteFile("pictures/Cats_3.jpg", "earlier");
  EXPECT_EQ(Name("h/c.jpg"), Path("pictures/TempCats_3.jpg"));
  EXPECT_EQ(EarlierFileOfCopy(Path("pictures/TempCats_3.jpg")), Path("pictures/Cats_3.jpg"));
  EXPECT_EQ(EarlierFileOfCopy(Path("pictures/Cats_1.jpg")), std::nullopt);
  // The default page keeps its name, but still takes a number.
  EXPECT_EQ(Name("h/default.htm"), Path("dl/h/default.htm"));
  EXPECT_EQ(DownloadSession().MaskFileCounter, 4);

  // Without a "folder" element the names go beside the project's XML.
  settings_.Folder.reset();
  settings_.Mask = "&lt;filename&gt;-<i>";
  EXPECT_EQ(Name("h/d.gif"), Path("projects/d-5.gif"));
}

TEST_F(LocalNamesTest, ANameHandedOutIsTakenUntilItsFileIsSaved) {
  // Same-named files from different folders of the site, admitted before
  // any of them is saved: each gets a name of its own.
  settings_.Mask = "<filename>";
  settings_.Folder = Path("pictures");
  const std::string first = Name("h/a/pair.gif");
  const std::string second = Name("h/b/pair.gif");
  const std::string third = Name("h/c/pair.gif");
  EXPECT_EQ(first, Path("pictures/pair.gif"));
  EXPECT_EQ(second, Path("pictures/Temppair.gif"));
  EXPECT_EQ(third, Path("pictures/Temp2pair.gif"));
  for (const std::string& copy : {second, third}) EXPECT_EQ(EarlierFileOfCopy(copy), first);
  EXPECT_TRUE(AwaitsSave(first));
  // Saved, and the copy deleted as a duplicate: its name is free again.
  WriteFile("pictures/pair.gif", "one");
  NoteFileSaved(first);
  NoteFileSaved(second);
  EXPECT_FALSE(AwaitsSave(first));
  EXPECT_EQ(Name("h/d/pair.gif"), Path("pictures/Temppair.gif"));
  // A new run forgets what this one handed out.
  ForgetCopyNames();
  EXPECT_FALSE(AwaitsSave(third));
  EXPECT_EQ(Name("h/e/other.gif"), Path("pictures/other.gif"));
}

TEST_F(LocalNamesTest, AFilePlacedInAnOverflowFolderSettlesItsName) {
  // A full folder sends the file of a handed-out name on into an overflow
  // folder (nested ones too); folders that only look alike are no such place.
  settings_.Mask = "<filename>";
  settings_.Folder = Path("pictures");
  struct TCase {
    const char* Placed;
    const char* Copy;
    bool Overflow;
  };
  const TCase cases[] = {
      {"pictures/%&ovr0/pair.gif", "pictures/%&ovr1/Temppair.gif", true},
      {"pictures/%&ovr0/%&ovr0/pair.gif", "pictures/%&ovr0/Temppair.gif", true},
      {"pictures/%&OVR12/pair.gif", "pictures/Temppair.gif", true},
      {"pictures/%&ovrx/pair.gif", "pictures/%&ovr/Temppair.gif", false},
      {"pictures/sub/%&ovr0/pair.gif", "pictures/%&ovr0/sub/Temppair.gif", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Placed);
    ForgetCopyNames();
    const std::string first = Name("h/a/pair.gif");
    ASSERT_EQ(Name("h/b/pair.gif"), Path("pictures/Temppair.gif"));
    const std::string placed = Path(c.Placed);
    WriteFile(c.Placed, "one");
    EXPECT_EQ(NoteFileSaved(placed), std::nullopt);  // no copy
    EXPECT_EQ(AwaitsSave(first), !c.Overflow);
    EXPECT_EQ(SavedPlace(first), c.Overflow ? placed : first);
    const std::optional<std::string> earlier = EarlierFileOfCopy(Path(c.Copy));
    EXPECT_EQ(earlier, c.Overflow ? std::optional(placed) : std::nullopt);
    // Saved (then deleted as a duplicate): the note finds the same earlier
    // file.
    EXPECT_EQ(NoteFileSaved(Path(c.Copy)), earlier);
    if (c.Overflow) {
      // The name's file lies in the overflow folder: a third file of the
      // name is a copy too, never saved over it.
      EXPECT_EQ(Name("h/c/pair.gif"), Path("pictures/Temppair.gif"));
    }
    std::filesystem::remove_all(Path("pictures"));
  }
}

TEST_F(LocalNamesTest, NamesFromMasksAndURLsStayInsideTheirFolder) {
  struct TCase {
    const char* what;
    int32_t mode;
    const char* mask;
    const char* startURL;
    const char* url;
    const char* expected;  // below the temporary folder
  } cases[] = {
      // Placeholder values lose their separators.
      {"start URL in the mask", kOrdinaryProject, "<projecturl><i>", "http://h/../../etc/", "http://h/a.jpg",
       "dl/h_.._.._etc_1.jpg"},
      {"mask with a separator", kOrdinaryProject, "../<i>", "", "http://h/a.jpg", "dl/..2.jpg"},
      {"mask that leaves nothing", kOrdinaryProject, "..", "", "http://h/a.jpg", "dl/h/a.jpg"},
      // Names decoded from URLs.
      {"twice encoded blank", kThumbnailSearchProject, "", "", "http://h/img%2520x.jpg", "dl/h/img x.jpg"},
      {"encoded parent", kThumbnailSearchProject, "", "", "http://h/%2e%2e%2f", "dl/h/engine.jpg"},
      {"encoded separator", kThumbnailSearchProject, "", "", "http://h/a%2Fb.jpg", "dl/h/ab.jpg"},
      {"encoded NUL", kThumbnailSearchProject, "", "", "http://h/x%00y.jpg", "dl/h/xy.jpg"},
      {"bad escape", kThumbnailSearchProject, "", "", "http://h/a%zzb.jpg", "dl/h/ab.jpg"},
      {"encoded parents and folders", kThumbnailSearchProject, "", "", "http://h/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
       "dl/h/....etcpasswd"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetCopyNames();  // each case a run of its own: no name is taken yet
    settings_.Mode = c.mode;
    settings_.Mask = c.mask;
    settings_.StartURL = c.startURL;
    settings_.Folder = Path("dl");
    const std::string engineName = c.mode == kThumbnailSearchProject ? "h/engine.jpg" : "h/a.jpg";
    // Masked names go to the "folder" element; the others stay where the
    // engine put them.
    EXPECT_EQ(Name(engineName, c.url), Path(c.expected));
  }

  // A "TempDownload" project (no XML of its own) names its pictures in the
  // temporary folder; a parent named by its URL keeps the engine's name.
  settings_.Caption = "TempDownload";
  settings_.Mode = kTempDownloadProject;
  settings_.Mask.clear();
  EXPECT_EQ(Name("h/a.jpg", "http://h/big%20one.jpg"), Path("tmp/big one.jpg"));
  EXPECT_EQ(Name("h/a.jpg", "http://h/%2e%2e"), Path("dl/h/a.jpg"));
  // Any other project without XML keeps the engine's name.
  settings_.Mode = kOrdinaryProject;
  EXPECT_EQ(Name("h/a.jpg", "http://h/big.jpg"), Path("dl/h/a.jpg"));
}

TEST_F(LocalNamesTest, PicturesOfOneNameInOneSearchRunGetNumberedNames) {
  // The engine fetches one file per name: a second picture of a name
  // admitted before the first was saved needs a name of its own.
  settings_.Mode = kThumbnailSearchProject;
  EXPECT_EQ(Name("h/engine.jpg", "http://h/q=tbn:1:http://a/cat.jpg"), Path("dl/h/cat.jpg"));
  EXPECT_EQ(Name("h/engine.jpg", "http://h/q=tbn:2:http://b/cat.jpg"), Path("dl/h/cat1.jpg"));
  WriteFile("dl/h/cat2.jpg", "earlier");
  EXPECT_EQ(Name("h/engine.jpg", "http://h/q=tbn:3:http://c/cat.jpg"), Path("dl/h/cat3.jpg"));

  settings_.Caption = "TempDownload";
  settings_.Mode = kTempDownloadProject;
  EXPECT_EQ(Name("h/a.jpg", "http://a/lion.jpg"), Path("tmp/lion.jpg"));
  EXPECT_EQ(Name("h/a.jpg", "http://b/lion.jpg"), Path("tmp/lion1.jpg"));
  // A new run starts afresh.
  ForgetCopyNames();
  EXPECT_EQ(Name("h/a.jpg", "http://b/lion.jpg"), Path("tmp/lion.jpg"));
}

TEST_F(LocalNamesTest, AtSignEndsTheFileNameOnly) {
  EXPECT_EQ(Name("ftp@h/a.jpg@123"), Path("dl/ftp@h/a.jpg"));
  EXPECT_EQ(Name("ftp@h/@b.jpg"), Path("dl/ftp@h/@b.jpg"));  // nothing would be left
  EXPECT_EQ(Name("https@h/c.jpg"), Path("dl/https@h/c.jpg"));
}

// A run's snapshot lasts for all its files: a project XML missing when the
// first files are named (a project started before its XML is written) is
// looked for again with each file, until it is there.
TEST_F(LocalNamesTest, AProjectFileWrittenDuringTheRunIsSeenByTheSameSnapshot) {
  std::filesystem::remove(Path("projects/Cats.xml"));
  settings_.Mask = "<filename>";
  settings_.Folder = Path("pictures");
  PublishLocalNameSettings(project_, settings_);
  EXPECT_EQ(NameUnderSnapshot("h/a.jpg"), Path("dl/h/a.jpg"));
  EXPECT_EQ(NameUnderSnapshot("h/b.jpg"), Path("dl/h/b.jpg"));
  WriteFile("projects/Cats.xml", "<project/>");
  EXPECT_EQ(NameUnderSnapshot("h/c.jpg"), Path("pictures/c.jpg"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("pictures")));
  EXPECT_EQ(NameUnderSnapshot("k/c.jpg"), Path("pictures/Tempc.jpg"));
}

TEST_F(LocalNamesTest, WithoutSnapshotTheEngineNameStays) {
  engine::TGetRec record;
  record.URL = "http://h/a.jpg";
  std::string fileName = Path("dl/h/a.jpg");
  MakeLocalFileName(project_, record, fileName);
  EXPECT_EQ(fileName, Path("dl/h/a.jpg"));
}

}  // namespace
}  // namespace vt::ui
