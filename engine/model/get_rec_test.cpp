#include "engine/model/get_rec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <type_traits>

#include "engine/model/engine_test_support.h"
#include "platform/file_system.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using testing::EngineTest;

static_assert(!std::is_copy_constructible_v<TGetRec> && std::is_move_constructible_v<TGetRec>);

class GetRecTest : public EngineTest {};

TEST_F(GetRecTest, GoldenRecordWithEveryKeyReadsAndWritesBack) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  const std::string golden = vt::testing::SourcePath("testdata/engine/record_all_keys.stream");
  std::vector<std::unique_ptr<foundation::TClass>> objects;
  {
    TNewAStream in(golden, foundation::TAnStream::kRead);
    std::string error;
    ASSERT_TRUE(ReadEngineObjects(in, objects, error)) << error;
  }
  ASSERT_EQ(objects.size(), 1u);
  auto& rec = dynamic_cast<TGetRec&>(*objects[0]);
  EXPECT_EQ(rec.Project, &project);
  EXPECT_EQ(rec.PFT, &project.Group(kVideo));
  EXPECT_EQ(rec.Header, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
  EXPECT_EQ(rec.URLPsw, "user:secret");
  EXPECT_EQ(rec.Retries, 4);
  EXPECT_TRUE(rec.SubD && rec.NeedPrimary);
  EXPECT_EQ(rec.OLen, 12345);
  EXPECT_EQ(rec.LinkKind, 7);
  EXPECT_FALSE(rec.InProgress);
  EXPECT_EQ(rec.FileHandle, nullptr);

  const std::string out = Path("record.stream");
  {
    TNewAStream writer(out, foundation::TAnStream::kRewrite);
    writer.WriteCount(1);
    writer.WriteObject(rec);
  }
  EXPECT_EQ(ReadFile(out), ReadFile(golden));
}

TEST_F(GetRecTest, DefaultRecordWritesOnlyTheAlwaysKeys) {
  Params().Retries = -3;  // a negative option gives records no retries
  TGetRec rec;
  EXPECT_EQ(rec.Retries, 0);
  const std::vector<std::string> expected = {
      "[Object]", "Type=2", "IID=0", "URL=", "FName=", "LName=", "Temp=", "Path=", "RFile=", "PFT=Other"};
  EXPECT_EQ(WrittenLines(rec), expected);
}

TEST_F(GetRecTest, StreamEdgeCases) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  struct TCase {
    const char* name;
    std::vector<std::string> lines;
    bool attached;
    int32_t group;  // -1: no group
    bool restoredFields;
  } cases[] = {
      {"restored gates its keys",
       {"[Object]", "Type=2", "IID=5", "SubD=True", "Modf=m", "OLen=9", "NeedPrimary=True"},
       true,
       -1,
       false},
      {"restored keys read after Restored",
       {"[Object]", "Type=2", "IID=5", "Restored=True", "SubD=True", "Modf=m", "OLen=9", "NeedPrimary=True"},
       true,
       -1,
       true},
      {"PFT names a group", {"[Object]", "Type=2", "IID=5", "PFT=Archive"}, true, kArchive, false},
      {"PFT Other", {"[Object]", "Type=2", "IID=5", "PFT=Other"}, true, kOther, false},
      {"PFT is case-sensitive", {"[Object]", "Type=2", "IID=5", "PFT=images"}, true, -1, false},
      {"unknown IID: no project, no PFT", {"[Object]", "Type=2", "IID=77", "PFT=Images"}, false, -1, false},
      {"DID keeps the record without project",
       {"[Object]", "Type=2", "IID=5", "DID=1", "PFT=Images"},
       false,
       -1,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = ReadAs<TGetRec>(c.lines);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Project, c.attached ? &project : nullptr);
    EXPECT_EQ(rec->PFT, c.group < 0 ? nullptr : &project.Group(c.group));
    EXPECT_EQ(rec->SubD, c.restoredFields);
    EXPECT_EQ(rec->OLen, c.restoredFields ? 9 : 0);
    EXPECT_EQ(rec->Modf, c.restoredFields ? "m" : "");
  }
}

TEST_F(GetRecTest, NilGroupAndHeaderSurviveARoundTrip) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  TGetRec rec;
  rec.Project = &project;
  rec.Header = "HTTP/1.0 200 OK\r\nA: b\r\n\r\n";
  auto back = ReadAs<TGetRec>(WrittenLines(rec));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->PFT, &project.Group(kOther));
  EXPECT_EQ(back->Header, rec.Header);
}

TEST_F(GetRecTest, FreedProjectIsNoLongerTheCachedProject) {
  TDContainer& folder = AddRootFolder({5});
  auto first = ReadAs<TGetRec>({"[Object]", "Type=2", "IID=5"});
  ASSERT_NE(first->Project, nullptr);
  EXPECT_EQ(LastProjectByIID, first->Project);
  first->Project = nullptr;
  folder.Children.clear();  // frees the project
  EXPECT_EQ(LastProjectByIID, nullptr);

  auto replacement = std::make_unique<TDClass>();
  replacement->IID = 5;
  TDClass* expected = replacement.get();
  folder.AddChild(std::move(replacement));
  auto second = ReadAs<TGetRec>({"[Object]", "Type=2", "IID=5"});
  EXPECT_EQ(second->Project, expected);
}

TEST_F(GetRecTest, DestroyDeletesCopyFromOnlyInsideItsFolders) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  project.Dir = Path("downloads") + "/";
  WriteFile("downloads/keep.txt", "x");
  const std::string temp = Params().TempDir;
  const std::string outside = Path("outside.txt");
  struct TCase {
    std::string copyFrom;
    std::string copyTo;
    bool withProject;
    bool deleted;
  } cases[] = {
      {temp + "body.gz", "x", false, true},
      {Path("downloads/page.gz"), "x", true, true},
      {Path("downloads/page.gz"), "x", false, false},
      {outside, "x", true, false},
      {temp + "../" + "escape.txt", "x", false, false},
      {temp + "only-from.gz", "", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.copyFrom);
    {
      std::ofstream(c.copyFrom) << "data";
      ASSERT_TRUE(foundation::PathExists(c.copyFrom));
      TGetRec rec;
      rec.CopyFrom = c.copyFrom;
      rec.CopyTo = c.copyTo;
      if (c.withProject) rec.Project = &project;
    }
    EXPECT_EQ(!foundation::PathExists(c.copyFrom), c.deleted);
    platform::DeleteFile(c.copyFrom);
  }
  EXPECT_TRUE(foundation::PathExists(Path("downloads/keep.txt")));
}

TEST_F(GetRecTest, AssignFromCopiesTheSharedFields) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  TGetRec source;
  source.URL = "http://h/";
  source.Project = &project;
  source.Lev = 3;
  source.PostData = "a=1";
  source.FName = "/f";
  source.MIMEType = "text/html";
  source.Temp = "/t";
  TGetRec copy;
  copy.AssignFrom(source);
  EXPECT_EQ(copy.URL, "http://h/");
  EXPECT_EQ(copy.Project, &project);
  EXPECT_EQ(copy.Lev, 3);
  EXPECT_EQ(copy.PostData, "a=1");
  EXPECT_EQ(copy.FName, "/f");
  EXPECT_EQ(copy.MIMEType, "");
  EXPECT_EQ(copy.Temp, "");
}

TEST_F(GetRecTest, AskPasswordTakesRecordsOnlyWithAHandler) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  TAskPassword list;
  auto rec = std::make_unique<TGetRec>();
  EXPECT_FALSE(list.Add(rec));
  EXPECT_NE(rec, nullptr);
  list.OnAskPassword = [](TGetRec&) {};
  rec->Project = &project;
  EXPECT_TRUE(list.Add(rec));
  EXPECT_EQ(rec, nullptr);
  auto other = std::make_unique<TGetRec>();
  EXPECT_TRUE(list.Add(other));
  list.RemoveProject(&project);
  EXPECT_EQ(list.Waiting.size(), 1u);
  list.Clear();
  EXPECT_TRUE(list.Waiting.empty());
}

}  // namespace
}  // namespace vt::engine
