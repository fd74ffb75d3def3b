/*
 * Checks that a project survives being written as settings text and read back, that unreadable
 * files give a reason, and that options change the project while absent ones leave it alone. The
 * reading tests work on files in a temporary folder; the option tests start from DefaultProject
 * and compare fields after ApplyCrawlOptions has run.
 */
#include "apps/vistrel-crawl/crawl_project.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "tests/support/temp_folder.h"

namespace vt::crawl {
namespace {

using engine::TDClass;

class CrawlProjectTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    // The override replaces the base version, so that one is called by hand, and first; otherwise
    // its own preparation would not run.
    TempFolderTest::SetUp();
    engine::InitParams();
  }
};

TEST_F(CrawlProjectTest, ASettingsTextReadsBackAsTheProjectItWasWrittenFrom) {
  TDClass original;
  original.ResetDefaults();
  original.Caption = "Pictures";
  original.URL = "http://a.example/\r\n";
  original.Lev = 4;
  original.User = "ann";
  original.MSIECache = true;
  original.Group(engine::kVideo).Skip = true;
  WriteFile("p.txt", engine::SaveObjectToText(original));
  std::string reason;
  std::unique_ptr<TDClass> read = ReadProjectFile(Path("p.txt"), reason);
  ASSERT_NE(read, nullptr) << reason;
  EXPECT_EQ(read->Caption, "Pictures");
  EXPECT_EQ(read->URL, original.URL);
  EXPECT_EQ(read->Lev, 4);
  EXPECT_EQ(read->User, "ann");
  EXPECT_TRUE(read->MSIECache);
  EXPECT_TRUE(read->Group(engine::kVideo).Skip);
}

TEST_F(CrawlProjectTest, UnreadableFilesSayWhy) {
  std::string reason;
  EXPECT_EQ(ReadProjectFile(Path("missing.txt"), reason), nullptr);
  // This is the system's message for a missing file: the directory check lets the name through and
  // the failed open sets errno.
  EXPECT_EQ(reason, "No such file or directory");
  WriteFile("plain.txt", "just some words\r\n");
  EXPECT_EQ(ReadProjectFile(Path("plain.txt"), reason), nullptr);
  EXPECT_FALSE(reason.empty());
  // Writing a file inside it makes "folder" a directory, which ReadProjectFile refuses before
  // trying to open it.
  WriteFile("folder/x", "");
  EXPECT_EQ(ReadProjectFile(Path("folder"), reason), nullptr);
  EXPECT_EQ(reason, "Is a directory");
}

TEST_F(CrawlProjectTest, OptionsShapeTheProject) {
  TCrawlOptions o;
  o.OutputDir = "out";
  // Zero is a given value, not an absent one: ApplyCrawlOptions tests whether the optional is set,
  // so the depth becomes 0 and the default is lost.
  o.Depth = 0;
  o.BelowStart = true;
  // The capital letter and the blank after the comma show that names are trimmed and compared in
  // lower case; "Pictures" is another name for the images group.
  o.Kinds = "Pictures, video";
  o.Extensions = ".RAW,cr2";
  o.MinSizeKB = 2;
  o.MaxSizeKB = 100;
  o.MaxWidth = 640;
  o.MaxFiles = 5;
  o.MaxTotalKB = 64;
  o.Mode = 3;
  o.OptionLines = {"additional=donotparsefiles"};
  o.Urls = {"http://a.example/p{:1..3}.jpg"};
  std::unique_ptr<TDClass> p = DefaultProject();
  // A line the project already has, to show that it is kept in front of the added ones.
  p->URL = "level=2\r\n";
  std::string error;
  ASSERT_TRUE(ApplyCrawlOptions(o, "/work/here", *p, error)) << error;
  EXPECT_EQ(p->Dir, "/work/here/out/");
  EXPECT_EQ(p->Lev, 0);
  EXPECT_EQ(p->RSrvsBx, 1);
  EXPECT_EQ(p->RPathBx, 1);
  EXPECT_FALSE(p->Group(engine::kImages).Skip);
  EXPECT_FALSE(p->Group(engine::kVideo).Skip);
  EXPECT_FALSE(p->Group(engine::kUDef).Skip);  // --ext takes the user-defined group
  EXPECT_TRUE(p->Group(engine::kText).Skip);
  EXPECT_TRUE(p->Group(engine::kAudio).Skip);
  EXPECT_TRUE(p->Group(engine::kOther).Skip);
  EXPECT_EQ(p->Group(engine::kUDef).Exts, "raw\r\ncr2\r\n");
  // The size limits reach these groups even where --kinds skips them, as it does audio and archive
  // here.
  for (int32_t g : {engine::kImages, engine::kVideo, engine::kAudio, engine::kArchive, engine::kUDef}) {
    EXPECT_TRUE(p->Group(g).MinOn && p->Group(g).MaxOn) << g;
    EXPECT_EQ(p->Group(g).MinSize, 2);
    EXPECT_EQ(p->Group(g).MaxSize, 100);
  }
  EXPECT_FALSE(p->Group(engine::kText).MaxOn);  // pages are followed whatever their size
  EXPECT_EQ(p->ImgDim.MaxWidth, 640);
  EXPECT_TRUE(p->ImgDim.DimsEnabled);
  EXPECT_TRUE(p->DimLimits);
  EXPECT_TRUE(p->LimBNumber);
  EXPECT_EQ(p->LimNumber, 5);
  EXPECT_TRUE(p->LimBTSize);
  EXPECT_EQ(p->LimTSize, 64);
  EXPECT_EQ(p->FMGroup, 3);
  // The project's own lines, then the option lines, then the URLs.
  EXPECT_EQ(p->URL, "level=2\r\nadditional=donotparsefiles\r\nhttp://a.example/p{:1..3}.jpg");
}

TEST_F(CrawlProjectTest, AbsentOptionsKeepTheProjectsSettings) {
  std::unique_ptr<TDClass> p = DefaultProject();
  p->Dir = "/keep/";
  // Differs from the default depth of 1, so a reset to the defaults would be noticed.
  p->Lev = 7;
  p->Group(engine::kAudio).Skip = true;
  TCrawlOptions o;
  std::string error;
  ASSERT_TRUE(ApplyCrawlOptions(o, "/x", *p, error));
  EXPECT_EQ(p->Dir, "/keep/");
  EXPECT_EQ(p->Lev, 7);
  EXPECT_TRUE(p->Group(engine::kAudio).Skip);
  EXPECT_FALSE(p->Group(engine::kImages).Skip);
  EXPECT_FALSE(p->ImgDim.DimsEnabled);
  EXPECT_FALSE(p->LimBNumber);
}

TEST_F(CrawlProjectTest, AnUnknownKindIsAnError) {
  std::unique_ptr<TDClass> p = DefaultProject();
  TCrawlOptions o;
  // The valid first name does not save the list, and the message names only the item that failed.
  o.Kinds = "images,fonts";
  std::string error;
  EXPECT_FALSE(ApplyCrawlOptions(o, "/x", *p, error));
  EXPECT_EQ(error, "unknown kind 'fonts' in --kinds");
}

}  // namespace
}  // namespace vt::crawl
