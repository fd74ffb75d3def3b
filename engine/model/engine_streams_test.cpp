/*
 * Checks the engine's object streams from both sides: input is spelled out as plain lines, read
 * through a file or a string list, and judged by the classes created, by single fields and by the
 * lines an object writes back. What a list gives serves as the expected result for a file with the
 * same blocks. Engine services and the folder list are shared state, set before reading and undone
 * by the fixture. An inner scope closes each file writer before its file is looked at.
 */
#include "engine/model/engine_streams.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"

namespace vt::engine {
namespace {

using testing::EngineTest;

class EngineStreamsTest : public EngineTest {
 protected:
  // A stream file of `lines` (CR LF after each).
  std::string StreamFile(const std::vector<std::string>& lines) {
    // The name is the same on each call, so a second call within a test replaces the first file.
    // The stream that maps it must be gone by then, as in the nesting test, where each pass
    // destroys its own.
    const std::string path = Path("in.stream");
    WriteFile("in.stream", JoinLines(lines));
    return path;
  }
};

// A queue description stand-in, so that type 3 has a class to create.
struct TFakeQueueDesc : foundation::TClass {};
// Creating and recognising agree on TFakeQueueDesc, so an object made for type 3 on reading is
// known again on writing and gets 3 back.
struct TQueueDescServices : testing::TRecordingServices {
  std::unique_ptr<foundation::TClass> CreateQueueDesc() override { return std::make_unique<TFakeQueueDesc>(); }
  bool IsQueueDesc(const foundation::TClass& object) override {
    return dynamic_cast<const TFakeQueueDesc*>(&object) != nullptr;
  }
};

TEST_F(EngineStreamsTest, TypeNumbersOnReadAndWrite) {
  TQueueDescServices services;
  // The pointer is to a local of this test, so the fixture's own services are put back at the end;
  // should an ASSERT leave early, TearDown clears the pointer.
  SetEngineServices(&services);
  std::vector<std::string> lines = {"Stream 1.2 File", "Count=7"};
  for (const char* type : {"0", "1", "2", "3", "32767", "65535", "12345"}) {
    lines.push_back("[Object]");
    lines.push_back(std::string("Type=") + type);
  }
  std::vector<std::unique_ptr<foundation::TClass>> objects;
  TNewAStream in(StreamFile(lines), foundation::TAnStream::kRead);
  std::string error;
  ASSERT_TRUE(ReadEngineObjects(in, objects, error)) << error;
  ASSERT_EQ(objects.size(), 6u);  // 12345 creates nothing
  EXPECT_NE(dynamic_cast<TDClass*>(objects[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<TDContainer*>(objects[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<TGetRec*>(objects[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<TFakeQueueDesc*>(objects[3].get()), nullptr);
  EXPECT_NE(dynamic_cast<TDClass*>(objects[4].get()), nullptr);
  // A cast would succeed for any object here, since all derive from TClass; only typeid tells a
  // plain one.
  EXPECT_EQ(typeid(*objects[5]), typeid(foundation::TClass));

  // Written: each class its number; a queue description is 3 in a file and
  // 32767 in a string list, and a plain object 32767.
  const std::string out = Path("out.stream");
  {
    TNewAStream writer(out, foundation::TAnStream::kRewrite);
    for (auto& object : objects) writer.WriteObject(*object);
  }
  std::vector<std::string> types;
  for (const std::string& line : SplitLines(ReadFile(out))) {
    if (line.starts_with("Type=")) types.push_back(line.substr(5));
  }
  // The fifth object was read from 32767 as a TDClass and so is written as 0: the number read is
  // not kept. The sixth came from 65535, which is never written, and leaves as 32767.
  EXPECT_EQ(types, (std::vector<std::string>{"0", "1", "2", "3", "0", "32767"}));
  TFakeQueueDesc desc;
  EXPECT_EQ(WrittenLines(desc), (std::vector<std::string>{"[Object]", "Type=32767"}));

  // A string list never creates a queue description.
  std::vector<std::string> text = {"[Object]", "Type=3"};
  TStringsStream list(text, foundation::TAnStream::kRead);
  std::unique_ptr<foundation::TClass> object;
  list.ReadObject(object);
  EXPECT_EQ(object, nullptr);
  SetEngineServices(&services_);
}

TEST_F(EngineStreamsTest, SettingsTextRoundTrip) {
  TDClass p;
  p.ResetDefaults();
  p.IID = 12;
  p.Caption = "Gallery";
  // Written as it is, the line break would split the value in two, and the second part would look
  // like a key of its own.
  p.SetURL("http://g.example/\r\ndepth=3");
  p.RPathEx = {"/private/", " o"};
  p.Descr = "notes";
  const auto text = WrittenLines(p);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text[0], "[Object]");
  EXPECT_EQ(text[1], "Type=0");
  EXPECT_EQ(text[2], "IID=12");

  auto back = ReadAs<TDClass>(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->IID, 12);
  EXPECT_EQ(WrittenLines(*back), text);
}

TEST_F(EngineStreamsTest, ListLinesEndBlocksInAnyCase) {
  // With blanks and ">" taken off the front, the fourth line is "[OBJECT]" and must end the first
  // record's block. The first line is spelled exactly, because the header search accepts only that
  // form.
  std::vector<std::string> text = {"[Object]",       "Type=2",   "URL=http://a/",
                                   " >  > [OBJECT]", "  Type=2", ">URL=http://b/"};
  TStringsStream stream(text, foundation::TAnStream::kRead);
  std::vector<std::unique_ptr<foundation::TClass>> objects;
  std::string error;
  ASSERT_TRUE(ReadEngineObjects(stream, objects, error)) << error;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(dynamic_cast<TGetRec&>(*objects[0]).URL, "http://a/");
  EXPECT_EQ(dynamic_cast<TGetRec&>(*objects[1]).URL, "http://b/");
}

TEST_F(EngineStreamsTest, EmptyAndBadHeaders) {
  std::vector<std::string> none;
  TStringsStream empty(none, foundation::TAnStream::kRead);
  EXPECT_TRUE(empty.NoMoreObjects());

  std::vector<std::string> bad = {"Count=many", "[Object]", "Type=0"};
  // The header is read in the constructor, so the bad Count throws before any object is asked for.
  EXPECT_THROW(TStringsStream(bad, foundation::TAnStream::kRead), foundation::EConvertError);
}

// A record block in a file is read from the file's bytes in place; blocks
// that are not plainly one record are read from copied lines. Either way a
// file must give what the same lines give from a list, whatever the file's
// line ends and indentation.
TEST_F(EngineStreamsTest, BlocksInAFileReadAsTheSameLinesFromAList) {
  // The project with IID 5 has to be in FolderList before any block is read, as records are tied
  // to their project during reading.
  TDClass& project = ProjectAt(AddRootFolder({5}), 0);
  // The Header literal is split in two because a hex escape takes all hex digits that follow:
  // \x01B in one piece would be the single character 0x1B. The bytes 2 and 1 are expected back as
  // CR LF, as checked at the end.
  const std::vector<std::vector<std::string>> blocks = {
      {"Type=2", "IID=5", "URL=http://h/a", "PFT=Images", "Lev=2", "FName= a b ",
       "Header=A\x02\x01"
       "B",
       "Restored=True", "OLen=9", "NeedPrimary=False"},
      // A key twice: which line counts depends on the lines read before.
      {"Type=2", "IID=5", "URL=http://h/dup", "FName=first", "Lev=1", "FName=second", "Lev=3"},
      // Two Type lines, and Type after other keys.
      {"IID=5", "Type=2", "URL=http://h/types", "Type=2", "PFT=Video"},
      {"Type=1", "Count=0"},
      {"Type=12345", "URL=http://h/nothing"},
      {"Type= 2 ", "DID=1", "IID=5", "URL=a=b", "garbage", "=v", "Img= True ", "Depth=x"},
      {"Type=2", "IID=77", "URL=http://h/unknown", "PFT=Images"},
      {"Type=2"},
      {"Type=2", "IID=5", "URL=http://h/last", "LinkKind=4"},
  };
  std::vector<std::string> list;
  for (const auto& block : blocks) {
    list.push_back("[Object]");
    list.insert(list.end(), block.begin(), block.end());
  }
  std::vector<std::unique_ptr<foundation::TClass>> expected;
  {
    // Reading takes lines out of the list it is given, and `list` is needed whole to build the
    // files below.
    std::vector<std::string> copy = list;
    TStringsStream stream(copy, foundation::TAnStream::kRead);
    std::string error;
    ASSERT_TRUE(ReadEngineObjects(stream, expected, error)) << error;
  }
  // Nine blocks give eight objects. From the sixth block on, an object's index is therefore one
  // less than its block's: the last block, index 8, is expected[7].
  ASSERT_EQ(expected.size(), blocks.size() - 1);  // type 12345 creates nothing

  struct TShape {
    const char* name;
    std::string before;  // before each line
    std::string after;   // after each line but the last
    bool lowerCaseObjectLines;
    bool lastLineEnded;
  } shapes[] = {
      {"CR LF", "", "\r\n", false, true},
      {"LF", "", "\n", false, true},
      {"CR", "", "\r", false, false},
      {"indented, blank lines between", " \t> >", "\r\n\r\n  \r\n", false, true},
      {"lower-case block lines", "", "\r\n", true, false},
  };
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::vector<std::string> lines = {"Stream 1.2 File", "Count=" + std::to_string(expected.size())};
    lines.insert(lines.end(), list.begin(), list.end());
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += shape.before;
      text += shape.lowerCaseObjectLines && lines[i] == "[Object]" ? "[object]" : lines[i];
      // Where lastLineEnded is false, the file stops right after the 4 of LinkKind=4, so the end
      // of the file has to end the value.
      if (i + 1 < lines.size() || shape.lastLineEnded) text += shape.after;
    }
    WriteFile("shaped.stream", text);
    TNewAStream in(Path("shaped.stream"), foundation::TAnStream::kRead);
    std::vector<std::unique_ptr<foundation::TClass>> objects;
    std::string error;
    ASSERT_TRUE(ReadEngineObjects(in, objects, error)) << error;
    ASSERT_EQ(objects.size(), expected.size());
    for (size_t i = 0; i < objects.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(typeid(*objects[i]), typeid(*expected[i]));
      auto* record = dynamic_cast<TGetRec*>(objects[i].get());
      if (record == nullptr) continue;
      auto& want = dynamic_cast<TGetRec&>(*expected[i]);
      // Compares addresses, not content: both reads must find the one project in FolderList, or
      // both none.
      EXPECT_EQ(record->Project, want.Project);
      EXPECT_EQ(record->PFT, want.PFT);
      EXPECT_EQ(record->Header, want.Header);
      EXPECT_EQ(record->Retries, want.Retries);
      EXPECT_EQ(WrittenLines(*record), WrittenLines(want));
    }
  }
  // A few values as they must read.
  auto& first = dynamic_cast<TGetRec&>(*expected[0]);
  EXPECT_EQ(first.Project, &project);
  EXPECT_EQ(first.PFT, &project.Group(kImages));
  EXPECT_EQ(first.FName, " a b ");
  EXPECT_EQ(first.Header, "A\r\nB");
  EXPECT_EQ(first.OLen, 9);
  EXPECT_EQ(dynamic_cast<TGetRec&>(*expected[1]).FName, "second");
  EXPECT_EQ(dynamic_cast<TGetRec&>(*expected[2]).PFT, &project.Group(kVideo));
  EXPECT_EQ(dynamic_cast<TGetRec&>(*expected[4]).Project, nullptr);
  EXPECT_EQ(dynamic_cast<TGetRec&>(*expected[4]).URL, "a=b");
  EXPECT_EQ(dynamic_cast<TGetRec&>(*expected[7]).LinkKind, 4);
}

// Folder blocks nested `depth` deep, each holding the next, with a record
// after the deepest one.
std::vector<std::string> NestedFolders(int depth) {
  // Count is 1 because the outermost folder holds all the rest. Depth 255 gives 2 + 3 * 255 + 2 =
  // 769 lines.
  std::vector<std::string> lines = {"Stream 1.2 File", "Count=1"};
  for (int i = 0; i < depth; ++i) {
    for (const char* line : {"[Object]", "Type=1", "Count=1"}) lines.push_back(line);
  }
  lines.push_back("[Object]");
  lines.push_back("Type=2");
  return lines;
}

TEST_F(EngineStreamsTest, NestingBeyondTheLimitIsDamageAndKeepsWhatWasRead) {
  // 255 folders and the record make 256 levels, the most allowed; with 266 folders the 257th is
  // refused.
  for (int depth : {kMaxNesting - 1, kMaxNesting + 10}) {
    SCOPED_TRACE(depth);
    TNewAStream in(StreamFile(NestedFolders(depth)), foundation::TAnStream::kRead);
    std::vector<std::unique_ptr<foundation::TClass>> objects;
    std::string error;
    const bool ok = ReadEngineObjects(in, objects, error);
    EXPECT_EQ(ok, depth < kMaxNesting);
    ASSERT_EQ(objects.size(), 1u);
    int levels = 0;
    for (auto* folder = dynamic_cast<TDContainer*>(objects[0].get()); folder != nullptr; ++levels) {
      // With depth 255 the walk ends at the record, which is no TDContainer; with 266 it ends at
      // the 256th folder, which has no children.
      folder = folder->Children.empty() ? nullptr : dynamic_cast<TDContainer*>(folder->Children[0].get());
    }
    EXPECT_EQ(levels, std::min(depth, kMaxNesting));
    if (!ok) {
      EXPECT_NE(error.find("256"), std::string::npos) << error;
    }
  }
}

TEST_F(EngineStreamsTest, FileStreamsAreOwnerOnly) {
  const std::string out = Path("secret.stream");
  WriteFile("secret.stream", "old");
  // The file exists beforehand and is open to everyone, so the test covers narrowing an old file's
  // access and not just creating a new file.
  std::filesystem::permissions(out, std::filesystem::perms::all);
  {
    TNewAStream writer(out, foundation::TAnStream::kRewrite);
    TDClass p;
    p.Psw = "pa55";
    writer.WriteObject(p);
  }
  const auto perms = std::filesystem::status(out).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(ReadFile(out).find("Psw=pa55"), std::string::npos);
}

}  // namespace
}  // namespace vt::engine
