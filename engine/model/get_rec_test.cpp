/*
 * Checks the stream form of records, the attaching of projects by IID, the file deletion in the
 * destructor and the list of records waiting for credentials. Most stream tests first add a root
 * folder with project 5, since reading looks the project up in the tree and resolves PFT only
 * against an attached project. A record is then read from lines or a file and compared by field,
 * by pointer or by the lines it writes again. The one-walk reader and the key-by-key reader are
 * run on the same blocks and must agree.
 */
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

// A record holds its memory buffers through unique owners, so it can be handed on but not
// duplicated; AssignFrom is the way to share fields.
static_assert(!std::is_copy_constructible_v<TGetRec> && std::is_move_constructible_v<TGetRec>);

class GetRecTest : public EngineTest {};

TEST_F(GetRecTest, GoldenRecordWithEveryKeyReadsAndWritesBack) {
  // Must exist before the file is read: with no project of IID 5 in the tree, Project and PFT
  // would both stay null.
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
    // The scope ends the writer before its file is read back for the comparison.
    TNewAStream writer(out, foundation::TAnStream::kRewrite);
    writer.WriteCount(1);
    writer.WriteObject(rec);
  }
  // Comparing whole files also catches a key written in another place or form, which the field
  // checks above would miss.
  EXPECT_EQ(ReadFile(out), ReadFile(golden));
}

TEST_F(GetRecTest, DefaultRecordWritesOnlyTheAlwaysKeys) {
  Params().Retries = -3;  // a negative option gives records no retries
  TGetRec rec;
  EXPECT_EQ(rec.Retries, 0);
  // Retries is written only when not 0, so an option of 3 would add a "Retries=3" line here.
  // Without a project the IID is written as 0, and a null PFT as "Other".
  const std::vector<std::string> expected = {
      "[Object]", "Type=2", "IID=0", "URL=", "FName=", "LName=", "Temp=", "Path=", "RFile=", "PFT=Other"};
  EXPECT_EQ(WrittenLines(rec), expected);
}

// The four keys behind Restored are skipped unless it was read as true, so "OLen=9" alone leaves
// OLen at 0. With IID 77 no project is found, and "PFT=Images" then has no groups to be matched
// against.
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

// A stream that gives no block lines, so a record is read key by key.
class TKeyByKeyStream : public TStringsStream {
 public:
  using TStringsStream::TStringsStream;
  const std::vector<std::string>* BlockLines() const override { return nullptr; }
};

TEST_F(GetRecTest, ABlockReadInOneWalkGivesWhatReadingKeyByKeyGives) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  // In the first block URL comes after LinkKind, so the search for its key runs to the end of the
  // table and starts again at the top. A repeated key makes TLineValues::Index return false, and
  // ReadFromStream falls back to asking the stream, so those two blocks check the fallback. Fields
  // are filled in table order, not line order: a PFT line ahead of the IID line still finds its
  // project.
  struct TCase {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"keys out of write order",
       {"LinkKind=3", "URL=http://h/x", "Restored=True", "OLen=5", "SubD=True", "IID=5", "PFT=Images", "Lev=2"}},
      {"a key twice, read from the last hit on",
       {"IID=5", "Lev=1", "URL=u", "Img=True", "Lev=2", "FName=first", "FName=second"}},
      {"a key twice, before and after the keys read between",
       {"IID=5", "Depth=4", "URL=u", "Depth=5", "LName=l", "Referer=r"}},
      {"keys that begin or end like others, and other cases",
       {"IID=5", "URLPsw=p", "URL=u", "AbsLev=4", "Lev=3", "LevX=9", "lev=8", "url=x", "FNames=n"}},
      {"blanks and values that do not convert",
       {"IID= 5 ", "Lev= 7 ", "AbsLev=x", "Depth=99999999999", "Retries=", "Img= True ", "IsImage=true", "FName= a b ",
        "NotHTML=True "}},
      {"lines without a key", {"IID=5", "garbage", "=x", "URL=a=b", "Type=2", "[Object]"}},
      {"DID anywhere keeps the record without project", {"URL=u", "PFT=Video", "DID=", "IID=5"}},
      {"restored keys are read only after Restored", {"IID=5", "SubD=True", "Modf=m", "OLen=9", "NeedPrimary=True"}},
      {"the header's line breaks",
       {"IID=5",
        "Header=A\x01\x02"
        "B",
        "Header2=x", "Cookie=c"}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> block = {"[Object]", "Type=2"};
    block.insert(block.end(), c.lines.begin(), c.lines.end());
    auto oneWalk = ReadAs<TGetRec>(block);
    ASSERT_NE(oneWalk, nullptr);
    std::vector<std::string> copy = block;
    TKeyByKeyStream stream(copy, foundation::TAnStream::kRead);
    std::unique_ptr<foundation::TClass> object;
    stream.ReadObject(object);
    auto* keyByKey = dynamic_cast<TGetRec*>(object.get());
    ASSERT_NE(keyByKey, nullptr);
    EXPECT_EQ(oneWalk->Project, keyByKey->Project);
    // Compared as pointers because the written lines cannot tell the cases apart: a null PFT and
    // the project's Other group both come out as "PFT=Other".
    EXPECT_EQ(oneWalk->PFT, keyByKey->PFT);
    EXPECT_EQ(oneWalk->Header, keyByKey->Header);
    EXPECT_EQ(WrittenLines(*oneWalk), WrittenLines(*keyByKey));
  }
  // A few values as they must read, whichever way.
  auto rec = ReadAs<TGetRec>({"[Object]", "Type=2", "IID= 5 ", "Lev= 7 ", "LevX=9", "URL=a=b", "FName= a b ",
                              "Img= True ", "IsImage=true", "Depth=99999999999", "URL2=x"});
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Project, &project);
  EXPECT_EQ(rec->Lev, 7);
  // The first "=" ends the key; later ones belong to the value.
  EXPECT_EQ(rec->URL, "a=b");
  // Blanks around a text are kept, while those around a number or a flag are ignored.
  EXPECT_EQ(rec->FName, " a b ");
  EXPECT_TRUE(rec->Img);
  // Only the exact spelling "True" counts, so "true" reads as false.
  EXPECT_FALSE(rec->IsImage);
  // 99999999999 does not fit in 32 bits and gives 0, not the largest value.
  EXPECT_EQ(rec->Depth, 0);
}

TEST_F(GetRecTest, NilGroupAndHeaderSurviveARoundTrip) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  TGetRec rec;
  rec.Project = &project;
  // Line breaks are written as bytes 1 and 2, which keeps the header on a single line of the
  // block.
  rec.Header = "HTTP/1.0 200 OK\r\nA: b\r\n\r\n";
  auto back = ReadAs<TGetRec>(WrittenLines(rec));
  ASSERT_NE(back, nullptr);
  // The null group does not come back as null: it is written as "Other", which names a real group
  // of the attached project.
  EXPECT_EQ(back->PFT, &project.Group(kOther));
  EXPECT_EQ(back->Header, rec.Header);
}

TEST_F(GetRecTest, FreedProjectIsNoLongerTheCachedProject) {
  TDContainer& folder = AddRootFolder({5});
  auto first = ReadAs<TGetRec>({"[Object]", "Type=2", "IID=5"});
  ASSERT_NE(first->Project, nullptr);
  EXPECT_EQ(LastProjectByIID, first->Project);
  // The record does not own its project, so the pointer is dropped before the project goes.
  first->Project = nullptr;
  folder.Children.clear();  // frees the project
  EXPECT_EQ(LastProjectByIID, nullptr);

  auto replacement = std::make_unique<TDClass>();
  // The same IID again, on purpose: AttachProject looks at LastProjectByIID before it searches the
  // tree, so a pointer left from the freed project would be read here in place of finding the new
  // one.
  replacement->IID = 5;
  TDClass* expected = replacement.get();
  folder.AddChild(std::move(replacement));
  auto second = ReadAs<TGetRec>({"[Object]", "Type=2", "IID=5"});
  EXPECT_EQ(second->Project, expected);
}

TEST_F(GetRecTest, DestroyDeletesCopyFromOnlyInsideItsFolders) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  project.Dir = Path("downloads") + "/";
  // std::ofstream does not create folders, so "downloads" has to be there before the loop. The
  // file also shows at the end that only CopyFrom is deleted, not its neighbours.
  WriteFile("downloads/keep.txt", "x");
  const std::string temp = Params().TempDir;
  const std::string outside = Path("outside.txt");
  // Deletion needs both paths set and CopyFrom inside an allowed folder. The download folder is
  // known only through Project, so the same page.gz goes with a project and stays without one. The
  // "../escape.txt" path begins with the temporary folder's text, but ".." is resolved before the
  // folders are compared, which puts it outside.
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
      // Without this, a file that was never created would pass for a deleted one.
      ASSERT_TRUE(foundation::PathExists(c.copyFrom));
      // Lives in the inner scope so that its destructor has run before the check below.
      TGetRec rec;
      rec.CopyFrom = c.copyFrom;
      rec.CopyTo = c.copyTo;
      if (c.withProject) rec.Project = &project;
    }
    EXPECT_EQ(!foundation::PathExists(c.copyFrom), c.deleted);
    // Removes what the record left, so the next case, which may use the same path, starts without
    // it.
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
  // MIMEType and Temp are not among the fields AssignFrom copies, so the copy keeps its own empty
  // values.
  EXPECT_EQ(copy.MIMEType, "");
  EXPECT_EQ(copy.Temp, "");
}

TEST_F(GetRecTest, AskPasswordTakesRecordsOnlyWithAHandler) {
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  TAskPassword list;
  auto rec = std::make_unique<TGetRec>();
  EXPECT_FALSE(list.Add(rec));
  // A refused record is not moved from; the caller can go on using it, as the lines below do.
  EXPECT_NE(rec, nullptr);
  // Add tests only whether a handler is assigned and does not call it, so an empty one will do.
  list.OnAskPassword = [](TGetRec&) {};
  rec->Project = &project;
  EXPECT_TRUE(list.Add(rec));
  EXPECT_EQ(rec, nullptr);
  auto other = std::make_unique<TGetRec>();
  EXPECT_TRUE(list.Add(other));
  // Takes out the first record alone; the other has a null Project, which does not match.
  list.RemoveProject(&project);
  EXPECT_EQ(list.Waiting.size(), 1u);
  list.Clear();
  EXPECT_TRUE(list.Waiting.empty());
}

}  // namespace
}  // namespace vt::engine
